// CKx: the engine connection, the object through which a program reaches the synthesis engine.
// It binds to the engine's shared block, makes one CMPort per engine port, optionally a mixer
// and a settings object, and a list of the loaded instruments; it owns the MIDI loop while it
// has started it, registers the windows that receive engine notifications, downloads and
// frees instruments through the mailbox, and answers the engine's state.
//
// All connections of all processes share one engine and one set of loaded instruments; the
// library's shared state counts the bound connections of live processes, and the last one
// destroyed frees every loaded instrument.
//
// A connection is used from one thread. Unbound (no engine, or a block of another layout),
// it owns nothing and answers empty values, with 272 from GetLastError. Once the engine it
// was bound to has gone (also when another server has started since), it answers as without
// an engine: the old block is neither read nor written.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"

class CMPort;
class CMixer;
class CKXSettings;
class CLoadedInstruments;
struct tagMIXSettings;

// A profiling reading.
struct tagRealTimeCalc {
    float load;            // engine load in percent
    std::uint32_t cycles;  // cycle counter
    std::uint32_t voices;  // voices playing
};

class KXCTL_API CKx {
public:
    CKx(bool withMixer, bool withSettings, const char* portDriverName);
    CKx();
    virtual ~CKx();
    CKx(const CKx&) = delete;
    CKx& operator=(const CKx&) = delete;

    int GetId() const { return m_id; }
    bool IsBound() const { return m_block != nullptr; }
    // Bound, and the engine it was bound to still serves (one look at the server process).
    bool IsLive() const;
    CMPort* GetPort(int n) const { return n >= 0 && n < 4 ? m_ports[n] : nullptr; }
    CMixer* GetMixer() const { return m_mixer; }
    CKXSettings* GetSettings() const { return m_settings; }
    // The result of the last operation (engine result code; 0 = none).
    WORD GetResult() const { return m_lastError.load(std::memory_order_relaxed); }

    // --- MIDI loop ---------------------------------------------------------------------------
    bool IsMidiLoopRunning() const;
    // Start: when the loop is not running, starts it and, when that succeeded, this connection
    // owns it. Stop: only the owner stops a running loop; another connection gets 0x1101.
    // True when the result is 0.
    bool MidiLoop(int start);
    int SuspendMidiLoop();  // silences the engine and holds it; 1
    int ResumeMidiLoop();   // 0
    bool IsSuspended() const;
    bool MidiInLoop(bool on);
    bool IsMidiInDeviceAvailable(int device);
    // The mixer size to the mixer; the loop restarted (or started) when this connection owns it.
    bool ReconfigureHardware(const tagMIXSettings* settings);

    // --- Notifications -----------------------------------------------------------------------
    int RegisterNotification(HWND window);  // 1; 0 with 0xFFFF when all five slots are taken
    int ReleaseNotification(HWND window);   // 1; 0 with 0xFFFF when the window is not registered

    // --- Instruments -------------------------------------------------------------------------
    // Every instrument of the file (or the one with that index) onto port 0, the channel given.
    bool DownloadInstrument(const std::string& path, int channel);
    bool DownloadInstrument(const std::string& path, int channel, int instrument);
    // Frees the file's instruments that are loaded. False when the file cannot be read, or
    // when a free was refused (a busy mailbox is tried again for up to 10 s), the last error
    // then being the refusal.
    bool UnloadFile(const std::string& path);
    int UnloadInstrument(int) { return 0; }
    CLoadedInstruments* GetLoadedInstruments();
    CLoadedInstruments* GetLoadedInstrument(int port, int channel);
    // 160 entries: 1 where the instrument with that GUID has a region list.
    bool GetWaveAssignments(BYTE* buffer, const GUID* guid);
    // 129 names by program (128 = the drum kit); "No Instrument" where none. 18 when an
    // instrument lies outside the General MIDI banks (left out), 21 for a null array, 272 (every
    // entry "No Instrument") when there is no engine (unbound, or its engine gone).
    WORD GetInstrumentArray(std::string* names);
    // bank << 8 | program of port 0's instrument on the channel; 0xFFFF with 259 when none,
    // with 272 when there is no engine.
    bool GetInstrumentBankPatch(WORD* out, int channel);
    // The name of port 0's instrument on the channel ("unused" for a channel of 16 or more):
    // false with 259 when none, with 272 when there is no engine (unbound, or its engine gone).
    bool GetInstrumentName(std::string& name, int channel);
    bool IsChannelFree(int channel) const;

    // --- Port 0 ------------------------------------------------------------------------------
    BOOL SetChannelControl(int channel, DWORD bits, bool set);
    DWORD GetChannelControl(int channel) const;
    BOOL SetChannelBank(int channel, DWORD bank);
    bool SendShortMidiCommand(BYTE status, BYTE data1, BYTE data2);
    bool SetMidiVolume(int channel, int value);
    bool ProgramChange(int channel, int program);
    int GetMidiVolume(int channel) const;

    // --- Engine state --------------------------------------------------------------------------
    int GetMaxPolyphony() const;
    int GetCurVoices() const;
    int GetPercentageAvail() const;
    int GetChannelLevel() const;
    bool SetChannelLevel(int level);
    int GetMaxChannelLevels() const { return 4; }
    bool GetMultiMode() const;
    void SetMultiMode(bool on);
    bool GetPortLinkage(BYTE* linkage) const;
    bool SetPortLinkage(const BYTE* linkage);
    BYTE* GetPortTrafficBuffer() const;
    BYTE* GetNoteOnBuffer() const;
    BYTE* GetNoteOnMonitorBuffer() const;
    void GetProfilingReadings(tagRealTimeCalc* reading) const;
    WORD GetLastError() const;  // the engine's last error; 272 when unbound or its engine is gone
    std::string GetError() const;
    bool IsLegacyRiverlinkEnabled() const;
    bool AreBothIFSupported() const;
    WORD SetRiverlinkControl(WORD code, WORD value, DWORD argument);
    WORD GetRiverlinkControl(WORD code, WORD value, void* data);
    std::string GetVersion();
    std::string GetStatus();
    // "N bytes": the memory the engine holds for loaded instruments and their samples.
    std::string GetMemoryAllocated();
    std::string GetActiveKX();
    bool GetLevelUsage(BYTE, DWORD*) { return false; }
    // Clears the channels' controls and banks, resets the controllers and frees every
    // instrument; false with 272, doing nothing, when there is no engine.
    bool Reset();

protected:
    void NotifyApp(WORD code, DWORD value, bool post);
    // Stores `result` as the last error; true when it is 0.
    bool Answer(WORD result);
    void FreeAllInstruments();
    void QueryKX();

private:
    bool Bind(bool withMixer, bool withSettings, const char* portDriverName);
    bool RunMidiLoop(int mode);

    int m_id = 0;
    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    std::uint8_t* m_engineBlock = nullptr;
    std::uint8_t* m_capabilities = nullptr;
    std::uint8_t* m_gmEffects = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    CMPort* m_ports[4] = {};
    CMixer* m_mixer = nullptr;
    CKXSettings* m_settings = nullptr;
    std::uint32_t m_statusFlags = 0;
    std::uint16_t m_statusWord = 0;
    std::uint16_t m_statusLoaded = 0;
    std::atomic<WORD> m_lastError{0};  // set from the UI thread and load workers alike
    CLoadedInstruments* m_loaded = nullptr;
};
