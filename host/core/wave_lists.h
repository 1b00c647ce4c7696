// Two small lists the engine host owns: the wave files put into the engine's single-wave
// instrument, one per MIDI key (CLoadedWaveList), and the sixteen fader labels of the MIDI
// control surface per loaded instrument (CFaderLabelList), which performance files store.
// Both are used on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/base.h"

namespace orbi::kx {
struct tagKXWave;
}

namespace orbi::host {

// What the wave list needs of the engine (the engine host gives it; tests give a double).
class CWaveEngine {
public:
    virtual ~CWaveEngine() = default;
    // The new single-wave instrument, null when none could be made.
    virtual orbi::kx::tagKXWave* CreateWaveInstrument() = 0;
    virtual bool DownloadWave(orbi::kx::tagKXWave* instrument, const std::string& path, int key) = 0;
    virtual bool FreeWaveInstrument(orbi::kx::tagKXWave* instrument) = 0;
};

inline constexpr int kWaveAnyKey = -1;
inline constexpr int kWaveKeys = 120;     // keys 0-119 take waves
inline constexpr int kWaveLastKey = 119;  // what FindFreeSlot answers when no key below is free

struct LoadedWave {
    std::string path;
    int key = kWaveAnyKey;  // -1: the first free key
    bool downloaded = false;
};

class CLoadedWaveList {
public:
    explicit CLoadedWaveList(CWaveEngine& engine) : m_engine(engine) {}
    ~CLoadedWaveList();
    CLoadedWaveList(const CLoadedWaveList&) = delete;
    CLoadedWaveList& operator=(const CLoadedWaveList&) = delete;

    // Frees the wave instrument and forgets every wave.
    void Clear();
    // Queues a wave for `key` (outside 0-119: the first free key), making the wave instrument
    // first when there is none; with `downloadNow` the waiting waves are downloaded at once.
    bool AddWave(const std::string& path, int key, bool downloadNow);
    // Each wave not yet downloaded goes to its key, or to the next free key when its key is
    // taken (from 0 for any key); a wave that finds no free key or fails is dropped.
    void DownloadPending();
    // The first free key from `start` (0 when start is 120 or more) up to 118; 119 when none.
    int FindFreeSlot(int start) const;
    // True when no downloaded wave uses the key; false for a key outside 0-127.
    bool IsSlotFree(int key) const;

    orbi::kx::tagKXWave* GetWaveInstrument() const { return m_instrument; }
    const std::vector<LoadedWave>& Waves() const { return m_waves; }
    int GetCount() const { return static_cast<int>(m_waves.size()); }

private:
    CWaveEngine& m_engine;
    orbi::kx::tagKXWave* m_instrument = nullptr;
    std::vector<LoadedWave> m_waves;
};

// One instrument's fader labels, as performance files store it (528 bytes).
inline constexpr std::size_t kFaderLabels = 16;
inline constexpr std::size_t kFaderLabelBytes = 32;  // terminated; at most 12 characters are typed

#pragma pack(push, 1)
struct FaderLabelRecord {
    GUID instrument;                               // +0
    char labels[kFaderLabels][kFaderLabelBytes];   // +16
};
#pragma pack(pop)
static_assert(sizeof(FaderLabelRecord) == 528);
static_assert(offsetof(FaderLabelRecord, instrument) == 0 && offsetof(FaderLabelRecord, labels) == 16);

inline constexpr std::size_t kFaderLabelRecordBytes = sizeof(FaderLabelRecord);

// The record's stored bytes, field by field (the GUID in its stored little-endian form).
void WriteFaderLabelRecord(const FaderLabelRecord& record, std::uint8_t out[kFaderLabelRecordBytes]);
// Reads stored bytes; false when fewer than 528 are given. A label without terminator in
// its 32 bytes is cut to 31.
bool ReadFaderLabelRecord(const std::uint8_t* bytes, std::size_t size, FaderLabelRecord& record);

// A label of `record` set from text: at most 31 bytes kept, the rest of the field zero.
void SetFaderLabel(FaderLabelRecord& record, std::size_t fader, const std::string& text);

class CFaderLabelList {
public:
    CFaderLabelList() = default;
    ~CFaderLabelList() = default;
    CFaderLabelList(const CFaderLabelList&) = delete;
    CFaderLabelList& operator=(const CFaderLabelList&) = delete;

    bool Contains(const GUID& instrument) const { return Find(instrument) != nullptr; }
    FaderLabelRecord* Find(const GUID& instrument) const;
    // Takes the record (a null one is ignored); answers false either way.
    bool Add(std::unique_ptr<FaderLabelRecord> record);
    // Removes and deletes the record of that instrument; false when none matches.
    bool Remove(const GUID& instrument);
    void Clear() { m_records.clear(); }
    int GetCount() const { return static_cast<int>(m_records.size()); }
    const FaderLabelRecord* GetAt(int index) const;

private:
    std::vector<std::unique_ptr<FaderLabelRecord>> m_records;
};

}  // namespace orbi::host
