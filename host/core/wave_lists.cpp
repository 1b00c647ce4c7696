/*
 * Keeps wave files assigned to the keys of one engine instrument, and fader label records
 * converted to and from a fixed byte layout. AddWave queues a wave; DownloadPending settles its
 * key through FindFreeSlot and IsSlotFree. The engine is borrowed and must outlive the wave list,
 * whose destructor hands the instrument back to it. The label list owns its records.
 */
#include "host/core/wave_lists.h"

#include <algorithm>
#include <cstring>

namespace orbi::host {

CLoadedWaveList::~CLoadedWaveList()
{
    Clear();
}

void CLoadedWaveList::Clear()
{
    if (m_instrument) {
        m_engine.FreeWaveInstrument(m_instrument);
        m_instrument = nullptr;
    }
    m_waves.clear();
}

bool CLoadedWaveList::AddWave(const std::string& path, int key, bool downloadNow)
{
    if (key < 0 || key >= kWaveKeys)
        key = kWaveAnyKey;
    // Entries queued while no instrument could be made are dropped before another is requested. If
    // creation fails again, the new wave is still queued and DownloadPending erases it.
    if (!m_instrument) {
        Clear();
        m_instrument = m_engine.CreateWaveInstrument();
    }
    m_waves.push_back(LoadedWave{path, key, false});
    if (downloadNow)
        DownloadPending();
    return true;
}

void CLoadedWaveList::DownloadPending()
{
    for (auto it = m_waves.begin(); it != m_waves.end();) {
        if (it->downloaded) {
            ++it;
            continue;
        }
        int key = it->key;
        // With key 60 taken, the search starts at 60 and may give 61; it does not wrap round to
        // lower keys.
        if (key == kWaveAnyKey || !IsSlotFree(key))
            key = FindFreeSlot(key == kWaveAnyKey ? 0 : key);
        // FindFreeSlot answers 119 even when that key is taken, so the slot is tested again here.
        if (IsSlotFree(key) && m_instrument && m_engine.DownloadWave(m_instrument, it->path, key)) {
            it->key = key;
            it->downloaded = true;
            ++it;
        } else {
            it = m_waves.erase(it);
        }
    }
}

int CLoadedWaveList::FindFreeSlot(int start) const
{
    if (start < 0 || start >= kWaveKeys)
        start = 0;
    for (int key = start; key < kWaveLastKey; ++key)
        if (IsSlotFree(key))
            return key;
    return kWaveLastKey;
}

bool CLoadedWaveList::IsSlotFree(int key) const
{
    if (key < 0 || key >= 128)
        return false;
    // Waiting waves reserve nothing; only downloaded ones occupy a key.
    return std::none_of(m_waves.begin(), m_waves.end(),
                        [key](const LoadedWave& w) { return w.downloaded && w.key == key; });
}

void WriteFaderLabelRecord(const FaderLabelRecord& record, std::uint8_t out[kFaderLabelRecordBytes])
{
    // The record is packed, so the GUID is copied to an aligned local before a reference to it is
    // passed on.
    const GUID guid = record.instrument;
    orbi::GuidToBytes(guid, out);
    for (std::size_t f = 0; f < kFaderLabels; ++f)
        std::memcpy(out + 16 + f * kFaderLabelBytes, record.labels[f], kFaderLabelBytes);
}

bool ReadFaderLabelRecord(const std::uint8_t* bytes, std::size_t size, FaderLabelRecord& record)
{
    if (!bytes || size < kFaderLabelRecordBytes)
        return false;
    record.instrument = orbi::GuidFromBytes(bytes);
    for (std::size_t f = 0; f < kFaderLabels; ++f) {
        std::memcpy(record.labels[f], bytes + 16 + f * kFaderLabelBytes, kFaderLabelBytes);
        record.labels[f][kFaderLabelBytes - 1] = 0;
    }
    return true;
}

void SetFaderLabel(FaderLabelRecord& record, std::size_t fader, const std::string& text)
{
    if (fader >= kFaderLabels)
        return;
    // Clearing first removes the tail of a longer old label and leaves the last byte as
    // terminator.
    std::memset(record.labels[fader], 0, kFaderLabelBytes);
    std::memcpy(record.labels[fader], text.data(), std::min(text.size(), kFaderLabelBytes - 1));
}

FaderLabelRecord* CFaderLabelList::Find(const GUID& instrument) const
{
    for (const auto& r : m_records) {
        const GUID g = r->instrument;
        if (g == instrument)
            return r.get();
    }
    return nullptr;
}

bool CFaderLabelList::Add(std::unique_ptr<FaderLabelRecord> record)
{
    if (record)
        m_records.push_back(std::move(record));
    return false;
}

bool CFaderLabelList::Remove(const GUID& instrument)
{
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        const GUID g = (*it)->instrument;
        if (g == instrument) {
            m_records.erase(it);
            return true;
        }
    }
    return false;
}

const FaderLabelRecord* CFaderLabelList::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_records[static_cast<std::size_t>(index)].get() : nullptr;
}

}  // namespace orbi::host
