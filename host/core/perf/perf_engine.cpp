/*
 * Answers a performance file's questions from the program's engine host and passes its settings
 * back to that host. The forwarding methods test m_host first, so without a host they give false,
 * null, -1 or an empty list, and a queued load is dropped. LoadedInstruments and Answering both go
 * through ReadList, which asks the engine anew on each call, so their answers hold for that
 * moment. FindInstrumentInFile needs no host: it opens the instrument file itself.
 */
#include "host/core/perf/perf_engine.h"

#include <cstring>

#include "enginectl/effects_plugin.h"
#include "enginectl/kx_file.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mixer.h"
#include "host/core/engine_host.h"
#include "shared/kx_block.h"

namespace orbi::host::perf {

namespace {
// A list longer than this is not believed (the engine holds far fewer).
constexpr std::size_t kMaxListed = 4096;

// The host's list of loaded instruments, rebuilt from the engine; null when it has none or
// the engine did not give its list.
CLoadedInstruments* ReadList(CEngineHost* host)
{
    if (!host || !host->GetKx())
        return nullptr;
    CLoadedInstruments* list = nullptr;
    try {
        list = host->GetLoadedInstruments();
    } catch (const bad_ptr&) {
        return nullptr;
    }
    // The rebuild has to come before ListRead, whose answer separates an engine with nothing
    // loaded from one that gave no list. Without that test both would look like an empty list.
    list->UpdateHeadPosition(0, true);
    return list->ListRead() ? list : nullptr;
}
}  // namespace

int CPerfEngineHost::TargetChannel() const
{
    CInstrumentLoadQueue* queue = m_host ? m_host->GetLoadQueue() : nullptr;
    return queue ? queue->GetMergeTargetChannel() : -1;
}

bool CPerfEngineHost::LoadedInstruments(std::vector<PerfLoadedInstrument>& out)
{
    out.clear();
    CLoadedInstruments* list = ReadList(m_host);
    if (!list)
        return false;
    // GetKX and GetNext move the list's position and the getters below take no handle, so an entry
    // must be copied in full before the next step. The walk ends at handle 0 or after kMaxListed
    // entries.
    for (DWORD handle = list->GetKX(); handle != 0 && out.size() < kMaxListed; handle = list->GetNext()) {
        PerfLoadedInstrument li;
        li.path = list->GetFilePath();
        li.name = list->GetName();
        li.guid = list->GetIGuid();
        li.bank = static_cast<std::uint32_t>(list->GetBankNumber());
        li.number = static_cast<std::int32_t>(list->GetInstNumber());
        for (int port = 0; port < 4; ++port)
            li.channelMasks[static_cast<std::size_t>(port)] = list->GetAttachedChannel(port);
        out.push_back(std::move(li));
    }
    return true;
}

bool CPerfEngineHost::Answering() { return ReadList(m_host) != nullptr; }

int CPerfEngineHost::FindInstrumentInFile(const std::string& path, const GUID& guid)
{
    CKXFile file(path.c_str());
    if (!file.IsValid())
        return -1;
    // Counting down makes the last of several instruments with the same GUID win: with matches at
    // 0 and 2 the answer is 2.
    for (int i = file.HowManyInstruments() - 1; i >= 0; --i) {
        GUID g{};
        if (file.GetInstrumentGUID(i, g) && g == guid)
            return i;
    }
    return -1;
}

void CPerfEngineHost::QueueInstrumentLoad(const std::string& path, int index, int channel, int port, int bank,
                                          int program)
{
    if (m_host)
        m_host->QueueInstrumentLoad(path, index, channel, port, bank, program);
}

bool CPerfEngineHost::GetPortLinkage(BYTE linkage[4]) { return m_host && m_host->GetPortLinkage(linkage); }

bool CPerfEngineHost::SetPortLinkage(const BYTE linkage[4]) { return m_host && m_host->SetPortLinkage(linkage); }

bool CPerfEngineHost::GetControllerTable(int port, std::uint8_t table[2048])
{
    const orbi::kx::tagCCData* cc = m_host ? m_host->GetControllerTable(port) : nullptr;
    if (!cc)
        return false;
    // The length comes from rows, not from the parameter, whose array bound the language does not
    // enforce. The caller's buffer must therefore hold all 2,048 bytes.
    std::memcpy(table, cc->rows, sizeof cc->rows);
    return true;
}

bool CPerfEngineHost::SetControllerTable(int port, const std::uint8_t table[2048], int firstChannel)
{
    if (!m_host)
        return false;
    // Zeroed first, so whatever the structure holds besides rows reaches the host as zero.
    orbi::kx::tagCCData cc{};
    std::memcpy(cc.rows, table, sizeof cc.rows);
    return m_host->SetControllerTable(port, &cc, firstChannel);
}

bool CPerfEngineHost::GetMixerState(void* buffer, DWORD* size)
{
    if (!m_host || !size)
        return false;
    if (buffer)
        return m_host->GetMixerState(buffer, size);
    // The size alone: the mixer answers it with "too small".
    *size = 0;
    // The result is ignored because the sizing call is expected to fail; a size still 0 afterwards
    // means there is no state to fetch.
    m_host->GetMixerState(nullptr, size);
    return *size != 0;
}

bool CPerfEngineHost::SetMixerState(const void* blob, DWORD size) { return m_host && m_host->SetMixerState(blob, size); }

std::vector<PerfMixerEffect> CPerfEngineHost::MixerEffects()
{
    std::vector<PerfMixerEffect> out;
    CMixer* mixer = m_host ? m_host->GetMixer() : nullptr;
    if (!mixer)
        return out;
    const auto collect = [&out](CMixerStage* stage) {
        // A null stage ends the loop at once and empty slots add nothing. The collected pointers
        // are borrowed: the returned list does not keep an effect alive.
        for (int slot = 0; stage && slot < static_cast<int>(orbi::kx::kSlotsPerStage); ++slot)
            if (CEffectsPlugin* e = stage->GetEffect(slot))
                out.push_back({e->GetID(), e});
    };
    for (int i = 0; i < mixer->GetNumInputChannels(); ++i)
        collect(mixer->GetInputChannel(i));
    for (int i = 0; i < mixer->GetNumAuxBusses(); ++i)
        collect(mixer->GetAuxBus(i));
    return out;
}

CFaderLabelList* CPerfEngineHost::FaderLabels() { return m_host ? m_host->GetFaderLabels() : nullptr; }

}  // namespace orbi::host::perf
