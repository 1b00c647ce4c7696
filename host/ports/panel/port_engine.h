// What the port windows need of the engine host, as one narrow interface: instrument names
// and loads, program changes and banks, channel routing, the mixer input's output and the
// hardware's enabled outputs, the loaded instruments, notes, the keyboard's key tables and
// the engine's note-on monitor. CEngineHostPortEngine answers it from the program's engine
// host; tests give a recording double. User-interface thread only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/base.h"

namespace orbi::host {
class CEngineHost;
}

namespace orbi::host::ports {

inline constexpr int kPortCount = 4;
inline constexpr int kChannelCount = 16;
inline constexpr int kOutputPairs = 32;       // entries of the hardware's channel enable map
inline constexpr int kKeyTableBytes = 160;    // the engine's key queries may touch this many
inline constexpr int kControllerBytes = 128;
inline constexpr int kNoteOnMonitorBytes = 128;
inline constexpr int kDetachProgram = 255;    // a program change that leaves the channel empty

// One load request with named fields (the engine host takes them in the order path,
// instrument, channel, port, bank, program).
struct PortLoadRequest {
    std::string path;
    int instrument = -1;  // index in the file, -1 every instrument
    int channel = 0;
    int port = 0;
    int bank = 0;         // 0 leaves the channel's bank
    int program = -1;     // -1 keeps the file's program
    bool operator==(const PortLoadRequest&) const = default;
};

// An instrument loaded in the engine.
struct PortInstrument {
    DWORD handle = 0;
    long program = -1;
    long bank = -1;
    std::string name;
    std::string path;
    GUID guid{};
};

class IPortEngine {
public:
    virtual ~IPortEngine() = default;

    virtual bool GetInstrumentName(int port, int channel, std::string* name) = 0;
    virtual void QueueInstrumentLoad(const PortLoadRequest& request) = 0;
    // Starts the queued loads with no options and no caption.
    virtual void StartInstrumentLoads() = 0;
    virtual bool ProgramChange(int port, int channel, int program) = 0;
    virtual bool IsChannelFree(int port, int channel) = 0;
    virtual long GetChannelBank(int port, int channel) = 0;  // -1 when unknown
    virtual bool SetChannelBank(int port, int channel, DWORD bank) = 0;
    virtual bool GetMidiChannelRouting(int port, BYTE* routing16) = 0;
    virtual bool SetMidiChannelRouting(int port, const BYTE* routing16) = 0;
    virtual int GetNumMixerInputs() = 0;
    // The output index of mixer input channel `input`; -1 without a mixer or such an input.
    virtual int GetMixerInputOutput(int input) = 0;
    // The hardware's channel enable map and adapter name; false without hardware.
    virtual bool GetOutputEnableMap(std::array<DWORD, kOutputPairs>* map, std::string* adapter) = 0;
    virtual std::optional<PortInstrument> GetLoadedInstrument(int port, int channel) = 0;
    // In the engine's list order.
    virtual std::vector<PortInstrument> GetLoadedInstruments() = 0;
    virtual bool SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2) = 0;
    // 160 key-flag bytes and 128 controller bytes of the instrument on (port, channel).
    virtual bool GetDimensionControllers(int channel, int port, BYTE* keyFlags, BYTE* controllers) = 0;
    // 160 bytes: the instrument with that GUID, or with none the single-wave instrument.
    virtual bool GetWaveAssignments(const GUID* guid, BYTE* buffer) = 0;
    // The engine's 128-byte note-on monitor; null without engine.
    virtual const BYTE* GetNoteOnMonitorBuffer() = 0;
};

// The interface over the program's engine host (which must outlive it).
class CEngineHostPortEngine : public IPortEngine {
public:
    explicit CEngineHostPortEngine(CEngineHost& host) : m_host(host) {}

    bool GetInstrumentName(int port, int channel, std::string* name) override;
    void QueueInstrumentLoad(const PortLoadRequest& request) override;
    void StartInstrumentLoads() override;
    bool ProgramChange(int port, int channel, int program) override;
    bool IsChannelFree(int port, int channel) override;
    long GetChannelBank(int port, int channel) override;
    bool SetChannelBank(int port, int channel, DWORD bank) override;
    bool GetMidiChannelRouting(int port, BYTE* routing16) override;
    bool SetMidiChannelRouting(int port, const BYTE* routing16) override;
    int GetNumMixerInputs() override;
    int GetMixerInputOutput(int input) override;
    bool GetOutputEnableMap(std::array<DWORD, kOutputPairs>* map, std::string* adapter) override;
    std::optional<PortInstrument> GetLoadedInstrument(int port, int channel) override;
    std::vector<PortInstrument> GetLoadedInstruments() override;
    bool SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2) override;
    bool GetDimensionControllers(int channel, int port, BYTE* keyFlags, BYTE* controllers) override;
    bool GetWaveAssignments(const GUID* guid, BYTE* buffer) override;
    const BYTE* GetNoteOnMonitorBuffer() override;

private:
    CEngineHost& m_host;
};

// The interface over the program's engine host; null while there is none.
std::unique_ptr<IPortEngine> MakeProgramPortEngine();

}  // namespace orbi::host::ports
