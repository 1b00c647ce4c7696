// What the MIDI mixer and control surface pages need of the engine, as one narrow seam: the
// engine host answers it in the program (CHostMidiMixEngine), a recording double in tests.
// A page given no engine draws and moves on screen only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/base.h"

namespace orbi::host {
class CEngineHost;
class CFaderLabelList;
}  // namespace orbi::host

namespace orbi::host::midimix {

inline constexpr int kChannels = 16;
inline constexpr int kSnapshotBytes = 128 * kChannels;  // the port's controller snapshot
inline constexpr int kDimensionKeyBytes = 160;          // the per-key buffer the engine may write

class CMidiMixEngine {
public:
    virtual ~CMidiMixEngine() = default;
    virtual bool SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2) = 0;
    // The port's controller snapshot, [row * 16 + channel], 2,048 bytes; null without one.
    virtual BYTE* GetControllerCells(int port) = 0;
    // The port's 16 note-on bytes; null without one.
    virtual BYTE* GetNoteOnBuffer(int port) = 0;
    virtual bool SetChannelControl(int port, int channel, DWORD bits, bool set) = 0;
    virtual DWORD GetChannelControl(int port, int channel) = 0;
    virtual int GetMidiVolume(int port, int channel) = 0;
    virtual std::string GetInstrumentName(int port, int channel) = 0;
    virtual bool GetMidiChannelRouting(int port, BYTE routing[kChannels]) = 0;
    virtual bool SetMidiChannelRouting(int port, const BYTE routing[kChannels]) = 0;
    virtual int GetNumMixerInputs() = 0;
    // keyFlags: 160 bytes; controllers: 128 bytes, non-zero for each dimension controller.
    virtual bool GetDimensionControllers(int channel, int port, BYTE* keyFlags, BYTE* controllers) = 0;
    virtual bool GetInstrumentGuid(int channel, int port, GUID* guid) = 0;
    // The fader label list the control surface's labels live in; null without one.
    virtual CFaderLabelList* GetFaderLabels() = 0;
};

// The seam over the program's engine host.
class CHostMidiMixEngine : public CMidiMixEngine {
public:
    explicit CHostMidiMixEngine(CEngineHost& host) : m_host(host) {}
    bool SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2) override;
    BYTE* GetControllerCells(int port) override;
    BYTE* GetNoteOnBuffer(int port) override;
    bool SetChannelControl(int port, int channel, DWORD bits, bool set) override;
    DWORD GetChannelControl(int port, int channel) override;
    int GetMidiVolume(int port, int channel) override;
    std::string GetInstrumentName(int port, int channel) override;
    bool GetMidiChannelRouting(int port, BYTE routing[kChannels]) override;
    bool SetMidiChannelRouting(int port, const BYTE routing[kChannels]) override;
    int GetNumMixerInputs() override;
    bool GetDimensionControllers(int channel, int port, BYTE* keyFlags, BYTE* controllers) override;
    bool GetInstrumentGuid(int channel, int port, GUID* guid) override;
    CFaderLabelList* GetFaderLabels() override;

private:
    CEngineHost& m_host;
};

// The seam over the program's engine host; null while there is none.
std::unique_ptr<CMidiMixEngine> ProgramEngine();

// What the pages tell the rest of the program: the port panel and DSP station panel about a
// new routing, the beep of a full label. Defaults do nothing.
class CMidiMixHost {
public:
    virtual ~CMidiMixHost() = default;
    // The mixer changed strip `strip`'s routing on `port`.
    virtual void RoutingChanged(int /*port*/, int /*strip*/) {}
    virtual void Beep() {}
};

// The program's: a new routing goes to the port's panel (notification 15 with the strip)
// and to the DSP station panel (15 with -1); the beep is the window's.
class CProgramMidiMixHost : public CMidiMixHost {
public:
    explicit CProgramMidiMixHost(std::function<void()> beep = {}) : m_beep(std::move(beep)) {}
    void RoutingChanged(int port, int strip) override;
    void Beep() override
    {
        if (m_beep)
            m_beep();
    }

private:
    std::function<void()> m_beep;
};

}  // namespace orbi::host::midimix
