// CEngineHost: the main program's one door to the engine. It owns the hardware layer (and
// through it the engine connection with its mixer and settings), the single-wave instrument
// and capture objects, the instrument load queue and the loaded-wave and fader-label lists;
// it keeps the three configuration records the settings pages edit (output settings, MIDI
// port configuration, synthesizer settings), and answers every operation with a fixed value
// when the object it needs is missing (no engine).
//
// Threads: the user-interface thread, and the load queue's worker for DownloadInstrument,
// ProgramChange, SetChannelBank, SetChannelControl, the loaded instruments and the error
// text (the engine serialises them through its mailbox). Message boxes go through the prompt
// seam on the user-interface thread.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "enginectl/kx_settings.h"
#include "host/core/host_seams.h"
#include "host/core/load_queue.h"
#include "host/core/wave_lists.h"
#include "platform/base/base.h"
#include "shared/hw_settings.h"

class CKx;
class CMPort;
class CKXSettings;
class CKXWave;
class CTLXHardware;
class CMixer;
class CCapture;
class CLoadedInstruments;
struct tagRealTimeCalc;

namespace orbi::kx {
struct tagCCData;
}

namespace orbi::host {

inline constexpr int kHostPolyphonyWithoutEngine = 16;
inline constexpr int kHostDefaultTransitionVoices = 6;
inline constexpr int kHostMaxSequencerPriority = 16;
inline constexpr const char* kHostPortDriverBaseName = "Corvane MidiOut: Port 1";
inline constexpr DWORD kHostErrorBit = 0x80000000u;  // GetLastError: the host's own code

// The error code and text table.
// The code GetLastError answers from the three sources.
DWORD CombineHostErrors(DWORD hardwareError, DWORD connectionError, DWORD hostError);
// The string (and help) id of an error code.
UINT ErrorStringId(DWORD code);
// "Error Code %x: %s", or for a host code "Warning Code %x: %s", with the id's text.
std::string ErrorText(DWORD code, UINT* helpId);

// What FollowEngine saw.
enum class EngineChange { None, Gone, Back };

class CEngineHost : public CLoadEngine, public CWaveEngine {
public:
    explicit CEngineHost(const HostSeams& seams = {});
    ~CEngineHost() override;
    CEngineHost(const CEngineHost&) = delete;
    CEngineHost& operator=(const CEngineHost&) = delete;

    // --- Life cycle and configuration ----------------------------------------------------------
    // Makes the engine objects and reads the configuration; false when the system is not
    // usable (its error shown). Throws bad_ptr when an object cannot be made.
    bool Start();
    bool IsRunning() const { return m_running; }
    // Follows the server under a running host: when its engine went away (the server killed
    // or stopped) the engine objects go, and the host answers as without an engine (Gone);
    // when a server serves again, the host links to it and makes them anew (Back). The
    // user-interface thread calls it from time to time; one look at the server when nothing
    // changed.
    EngineChange FollowEngine();
    bool ValidateSystem();
    bool CheckLegacyStreaming();
    bool LoadConfig();
    void SetDefaultConfig();
    // Applies the three records in order; refused while another program holds the sampler.
    bool ApplyConfig(bool refreshPanels);

    tagHWSettings& OutputSettings() { return m_output; }
    tagMIDIPortConfig& PortConfig() { return m_ports; }
    tagKXSettings& SynthSettings() { return m_synth; }
    int GetMaxPolyphony() const;
    int GetPolyphony() const;
    void SetPolyphony(int voices);
    int GetTransitionVoices() const { return m_synth.transitionVoices; }
    void SetTransitionVoices(int voices);
    int GetSequencerPriority() const;
    void SetSequencerPriority(int priority);
    bool GetDitherEnable() const { return m_synth.ditherEnable != 0; }
    void SetDitherEnable(bool on) { m_synth.ditherEnable = on ? 1 : 0; }
    int GetDitherType() const { return m_synth.ditherType; }
    void SetDitherType(int type) { m_synth.ditherType = static_cast<std::uint16_t>(type); }
    int GetMasterAttenuation() const { return m_synth.masterAttenuation; }
    void SetMasterAttenuation(int value) { m_synth.masterAttenuation = value; }
    std::string GetMidiInDriverName() const;
    const std::string& GetInstallDirectory() const { return m_installDirectory; }

    // --- Errors --------------------------------------------------------------------------------
    DWORD GetLastError() const;
    // The text of GetLastError and its help id; a host code is cleared by it.
    std::string GetErrorText(UINT* helpId) override;
    void SetHostError(DWORD error) { m_hostError = error; }

    // --- MIDI loop and notifications ------------------------------------------------------------
    bool StartMidiLoop();
    bool SetMidiLoop(bool on);
    bool IsMidiLoopRunning() const;
    bool SetMidiInLoop(bool on);
    bool GetMidiInLoop() const { return m_midiInLoop; }
    bool IsMidiInDeviceAvailable(int device) const;
    // Bit 0: the engine (and both lists cleared); bit 1: the hardware; bit 2: the mixer.
    bool Reset(DWORD mask);
    bool RegisterNotification(HWND window, BYTE** noteOnBuffer);
    bool ReleaseNotification(HWND window);
    BYTE* GetNoteOnBuffer(int port) const;  // the port's 16 bytes; null for a port outside 0-3
    BYTE* GetNoteOnMonitorBuffer() const;

    // --- Instruments ----------------------------------------------------------------------------
    // Throws bad_ptr for a null name or buffer.
    bool GetInstrumentName(int port, std::string* name, int channel) const;
    // Copied and terminated within `size` bytes (size 0: nothing written).
    bool GetInstrumentName(int port, char* buffer, std::size_t size, int channel) const;
    bool DownloadInstrument(const CInstrumentLoadRequest& request) override;
    void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank, int program);
    void StartInstrumentLoads(bool optionFlag, bool freeOthers, const std::string& title, HWND notifyWindow);
    CLoadedInstruments* GetLoadedInstruments();  // throws bad_ptr without engine
    CLoadedInstruments* GetLoadedInstrument(int port, int channel);
    bool DeleteInstrument(DWORD handle) override;  // throws bad_ptr for a null handle or no list
    bool ProgramChange(int port, int channel, int program) override;
    bool SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2);
    int GetMidiVolume(int port, int channel) const;
    bool IsChannelFree(int port, int channel) const;
    bool SetChannelControl(int port, int channel, DWORD bits, bool set) override;
    DWORD GetChannelControl(int port, int channel) const;
    bool SetChannelBank(int port, int channel, DWORD bank) override;
    bool IsPortOpen(int port) const;
    orbi::kx::tagCCData* GetControllerTable(int port) const;
    bool SetControllerTable(int port, const orbi::kx::tagCCData* snapshot, int firstChannel);
    bool SetMidiChannelRouting(int port, const BYTE* routing);
    bool GetMidiChannelRouting(int port, BYTE* routing) const;
    bool GetInstrumentGuid(int channel, int port, GUID* guid);
    bool GetDimensionControllers(int channel, int port, BYTE* keyFlags, BYTE* controllers);
    bool GetWaveAssignments(const GUID* guid, orbi::kx::tagKXWave* waveInstrument, BYTE* buffer);

    // --- Load queue seam ------------------------------------------------------------------------
    bool ReadInstrument(const std::string& path, int index, std::string& name, GUID& guid) override;
    std::vector<LoadedInstrumentInfo> LoadedInstruments() override;

    // --- Single-wave instrument and the two lists ----------------------------------------------
    orbi::kx::tagKXWave* CreateWaveInstrument() override;
    bool DownloadWave(orbi::kx::tagKXWave* instrument, const std::string& path, int key) override;
    bool FreeWaveInstrument(orbi::kx::tagKXWave* instrument) override;
    bool IsUsingSynthFilters() const;
    bool UseSynthFilters(bool on);
    bool AddWave(const std::string& path, int key, bool downloadNow);
    orbi::kx::tagKXWave* GetWaveInstrument() const;
    CLoadedWaveList* GetLoadedWaves() const { return m_waves.get(); }
    CFaderLabelList* GetFaderLabels() const { return m_faders.get(); }

    // --- Engine state and mixer ----------------------------------------------------------------
    int GetPercentageAvail() const;
    bool GetProfilingReadings(tagRealTimeCalc* reading) const;
    BYTE* GetPortTrafficBuffer() const;
    bool GetPortLinkage(BYTE* linkage) const;
    bool SetPortLinkage(const BYTE* linkage);
    CMixer* GetMixer() const { return m_mixer; }
    int GetNumMixerInputs() const;
    bool GetMixerState(void* buffer, DWORD* size);
    bool SetMixerState(const void* blob, DWORD size);

    CKx* GetKx() const { return m_kx; }
    CTLXHardware* GetHardware() const { return m_hardware.get(); }
    CCapture* GetCapture() const { return m_capture.get(); }
    CInstrumentLoadQueue* GetLoadQueue() const { return m_queue.get(); }
    CUiCalls& UiCalls() const { return *m_seams.ui; }

private:
    int Ask(UINT stringId, std::string text, UINT style, UINT helpId);
    void ShowErrorText(UINT style);
    void MarkDocumentModified(bool modified);
    CMPort* Port(int port) const;
    void MakeEngineObjects();
    void DropEngineObjects();

    HostSeams m_seams;
    tagHWSettings m_output{};
    tagMIDIPortConfig m_ports{};
    tagKXSettings m_synth{};
    CKx* m_kx = nullptr;
    CKXSettings* m_settings = nullptr;
    std::unique_ptr<CKXWave> m_wave;
    std::unique_ptr<CTLXHardware> m_hardware;
    std::unique_ptr<CInstrumentLoadQueue> m_queue;
    CMixer* m_mixer = nullptr;
    std::unique_ptr<CCapture> m_capture;
    std::string m_installDirectory;
    DWORD m_hostError = 0;
    // The last download found no connection to the engine (GetErrorText says so once).
    std::atomic<bool> m_loadFoundNoEngine{false};
    bool m_running = false;
    std::unique_ptr<CLoadedWaveList> m_waves;
    std::unique_ptr<CFaderLabelList> m_faders;
    bool m_midiInLoop = false;
    // The program asked for the MIDI loop (ports open for its windows): a server started again
    // gets it too.
    bool m_loopWanted = false;
    // Each port's mixer routing (the output pair of each MIDI channel) as the program last set
    // it: read at the start and after each of its own calls that change it (resets, a mixer
    // state, a routing written), so a server started again gets it back. Never read when the
    // engine goes: a server that stops sets every channel back to outputs 1, 2 first.
    static constexpr int kRoutedPorts = 4;
    static constexpr std::size_t kChannelsRouted = 16;
    std::array<std::array<BYTE, kChannelsRouted>, kRoutedPorts> m_routing{};
    bool m_routingKept = false;
    // Reads every port's routing from the engine into m_routing (m_routingKept once it could).
    void KeepRouting();
};

// The program's engine host (null while there is none).
CEngineHost* GetEngineHost();
void SetEngineHost(CEngineHost* host);

}  // namespace orbi::host
