// What the loaded instruments page, the Distributed Wave page, its builder and the capture
// window need of the engine host, as narrow seams: CPagesEngine (the engine host's loaded
// instruments, channels, single-wave instrument and load queue) and CCaptureDevice (the
// capture object). CEngineHostPages and CCaptureObject serve them from the real objects;
// tests give recording doubles. A page given no engine (null) does nothing with the engine.
// All on the user-interface thread.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "enginectl/capture.h"
#include "platform/base/base.h"

class CCapture;

namespace orbi::host {
class CEngineHost;
class CLoadedWaveList;
class CFaderLabelList;
}  // namespace orbi::host

namespace orbi::host::pages {

inline constexpr int kPorts = 4;
inline constexpr int kChannels = 16;

// One loaded instrument as the engine lists it.
struct PagesInstrument {
    DWORD handle = 0;
    std::string name;
    std::string path;
    long bank = -1;
    long program = -1;
    GUID guid{};
    std::array<DWORD, kPorts> channels{};  // attached channels of each port (bit n: channel n)
};

inline bool IsNullGuid(const GUID& g)
{
    static const GUID zero{};
    return std::memcmp(&g, &zero, sizeof g) == 0;
}

class CPagesEngine {
public:
    virtual ~CPagesEngine() = default;
    // The instruments loaded now, in engine order.
    virtual std::vector<PagesInstrument> LoadedInstruments() = 0;
    // What the engine's list holds now, cheap to read: equal answers mean the same
    // instruments on the same channels. Empty when the engine cannot tell (then every
    // refill reads the list again).
    virtual std::vector<DWORD> LoadedListStamp() { return {}; }
    virtual bool IsChannelFree(int port, int channel) = 0;
    virtual bool SetChannelBank(int port, int channel, DWORD bank) = 0;
    virtual bool ProgramChange(int port, int channel, int program) = 0;
    virtual bool DeleteInstrument(DWORD handle) = 0;
    virtual bool Reset(DWORD mask) = 0;
    virtual void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank,
                                     int program) = 0;
    virtual void StartInstrumentLoads() = 0;
    // The single-wave instrument's waves and the fader labels; null when there are none.
    virtual CLoadedWaveList* LoadedWaves() = 0;
    virtual CFaderLabelList* FaderLabels() = 0;
    // 128 bytes, non-zero where a key sounds; null without engine.
    virtual const BYTE* NoteOnMonitor() = 0;
    virtual bool IsUsingSynthFilters() = 0;
    virtual void UseSynthFilters(bool on) = 0;
    // The rate the engine's output runs at now, in Hz; 0 when unknown.
    virtual std::uint32_t OutputRate() = 0;
};

// The engine host's answers.
class CEngineHostPages : public CPagesEngine {
public:
    explicit CEngineHostPages(CEngineHost& host) : m_host(host) {}
    std::vector<PagesInstrument> LoadedInstruments() override;
    std::vector<DWORD> LoadedListStamp() override;
    bool IsChannelFree(int port, int channel) override;
    bool SetChannelBank(int port, int channel, DWORD bank) override;
    bool ProgramChange(int port, int channel, int program) override;
    bool DeleteInstrument(DWORD handle) override;
    bool Reset(DWORD mask) override;
    void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank,
                             int program) override;
    void StartInstrumentLoads() override;
    CLoadedWaveList* LoadedWaves() override;
    CFaderLabelList* FaderLabels() override;
    const BYTE* NoteOnMonitor() override;
    bool IsUsingSynthFilters() override;
    void UseSynthFilters(bool on) override;
    std::uint32_t OutputRate() override;

private:
    CEngineHost& m_host;
};

// The capture object's calls (CCapture).
class CCaptureDevice {
public:
    virtual ~CCaptureDevice() = default;
    virtual int GetStatus() = 0;
    virtual bool Configure(const tagCaptConfig& config) = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual bool Reset() = 0;
    virtual int GetLastError() = 0;
    // Why a start failed with kCaptNotStarted: the system error of the file's creation.
    virtual DWORD GetStartError() = 0;
    virtual DWORD GetNumBytesCaptured() = 0;
    // Bytes of the take the writer lost (the file lacks them).
    virtual DWORD GetNumBytesLost() = 0;
};

// The engine host's capture object as it is at each call: the host makes it anew when its
// server is started again and has none while no engine runs (then nothing is captured, the
// status is idle and the last error says there is no engine).
class CCaptureObject : public CCaptureDevice {
public:
    explicit CCaptureObject(CEngineHost& host) : m_host(host) {}
    int GetStatus() override;
    bool Configure(const tagCaptConfig& config) override;
    bool Start() override;
    bool Stop() override;
    bool Reset() override;
    int GetLastError() override;
    DWORD GetStartError() override;
    DWORD GetNumBytesCaptured() override;
    DWORD GetNumBytesLost() override;

private:
    CCapture* Capture() const;

    CEngineHost& m_host;
};

}  // namespace orbi::host::pages
