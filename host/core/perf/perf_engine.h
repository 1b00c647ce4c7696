// What a performance file needs of the engine side: the loaded instruments with their
// channels, the load queue, the port linkage, the controller snapshots, the mixer state and
// its effects, the fader label list and the channel a performance is dropped onto. The
// program's engine host gives it (CPerfEngineHost); without one every answer is empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/base.h"

class CEffectsPlugin;

namespace orbi::host {
class CEngineHost;
class CFaderLabelList;
}  // namespace orbi::host

namespace orbi::host::perf {

// A loaded instrument as the Instruments section stores it.
struct PerfLoadedInstrument {
    std::string path;
    std::string name;
    GUID guid{};
    std::uint32_t bank = 0;
    std::int32_t number = -1;                   // the engine's instrument (program) number
    std::array<std::uint32_t, 4> channelMasks{};  // the channels it is attached to, per port
};

// An effect in an insert slot of the mixer.
struct PerfMixerEffect {
    int effectId = 0;
    CEffectsPlugin* effect = nullptr;
};

class CPerfEngine {
public:
    virtual ~CPerfEngine() = default;
    // Whether the program has an engine host.
    virtual bool IsPresent() const = 0;
    // The channel a performance was dropped onto (0-15), -1 when none.
    virtual int TargetChannel() const = 0;

    // In the engine's list order into `out`; false (`out` empty) when the engine could not
    // be asked (none, gone, or not answering), unlike an engine with nothing loaded.
    virtual bool LoadedInstruments(std::vector<PerfLoadedInstrument>& out) = 0;
    // Whether the engine answers a request now; false without an engine host.
    virtual bool Answering() = 0;
    // The index of the instrument with that GUID in an Orb file (searched from the last);
    // -1 when the file is not valid or holds none.
    virtual int FindInstrumentInFile(const std::string& path, const GUID& guid) = 0;
    virtual void QueueInstrumentLoad(const std::string& path, int index, int channel, int port, int bank,
                                     int program) = 0;

    virtual bool GetPortLinkage(BYTE linkage[4]) = 0;
    virtual bool SetPortLinkage(const BYTE linkage[4]) = 0;
    // The port's 2,048-byte controller snapshot; false when the port has none.
    virtual bool GetControllerTable(int port, std::uint8_t table[2048]) = 0;
    virtual bool SetControllerTable(int port, const std::uint8_t table[2048], int firstChannel) = 0;
    // With a null buffer: the blob's size (true when not 0); else the blob into `buffer` of
    // *size bytes.
    virtual bool GetMixerState(void* buffer, DWORD* size) = 0;
    virtual bool SetMixerState(const void* blob, DWORD size) = 0;
    // The effects in the insert slots of every input channel, then every aux bus.
    virtual std::vector<PerfMixerEffect> MixerEffects() = 0;
    // Null without an engine host.
    virtual CFaderLabelList* FaderLabels() = 0;
};

// Over the program's engine host (null: none).
class CPerfEngineHost : public CPerfEngine {
public:
    explicit CPerfEngineHost(CEngineHost* host) : m_host(host) {}

    bool IsPresent() const override { return m_host != nullptr; }
    int TargetChannel() const override;
    bool LoadedInstruments(std::vector<PerfLoadedInstrument>& out) override;
    bool Answering() override;
    int FindInstrumentInFile(const std::string& path, const GUID& guid) override;
    void QueueInstrumentLoad(const std::string& path, int index, int channel, int port, int bank,
                             int program) override;
    bool GetPortLinkage(BYTE linkage[4]) override;
    bool SetPortLinkage(const BYTE linkage[4]) override;
    bool GetControllerTable(int port, std::uint8_t table[2048]) override;
    bool SetControllerTable(int port, const std::uint8_t table[2048], int firstChannel) override;
    bool GetMixerState(void* buffer, DWORD* size) override;
    bool SetMixerState(const void* blob, DWORD size) override;
    std::vector<PerfMixerEffect> MixerEffects() override;
    CFaderLabelList* FaderLabels() override;

private:
    CEngineHost* m_host;
};

}  // namespace orbi::host::perf
