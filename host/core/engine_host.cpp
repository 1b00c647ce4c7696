/*
 * Connects the program to the engine server and passes its calls on: configuration, MIDI,
 * instruments, single waves and the mixer. Start makes the hardware object and takes the
 * connection, mixer and settings pointers from it, then reads the configuration. FollowEngine is
 * meant to be called again and again: it drops these objects when the server ends, makes them anew
 * when one is back, and restores the wanted MIDI loop and the kept routing. Without an engine most
 * calls answer false, zero or null, but a few throw bad_ptr. Errors of the hardware, the
 * connection and the host are merged into one code, from which the message text is made.
 */
#include "host/core/engine_host.h"

#include <algorithm>
#include <cstring>

#include "enginectl/capture.h"
#include "enginectl/kx_connection.h"
#include "enginectl/kx_file.h"
#include "enginectl/kx_wave.h"
#include "enginectl/kxctl_state.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mixer.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "host/core/util/utilities.h"
#include "hwlayer/tlxhw.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"

namespace orbi::host {

namespace {

// A plain pointer that owns nothing: whoever sets it has to clear it before the host is destroyed.
CEngineHost* g_engineHost = nullptr;

constexpr const char* kSynthSettingsKey = "Software\\Halden\\Kestrel\\Settings";
constexpr int kMasterAttenuationLoopOff = 5;
constexpr char kServerMutexName[] = "KXMsgpump32";  // held by the message server from its start
constexpr WORD kRiverlinkLegacyControl = 9;
// The size counts the ending zero, so the longest folder that Start accepts has 259 characters.
constexpr std::size_t kInstallDirectoryBytes = 260;

}  // namespace

CEngineHost* GetEngineHost() { return g_engineHost; }
void SetEngineHost(CEngineHost* host) { g_engineHost = host; }

// ---------------------------------------------------------------------------------------------
// Errors

DWORD CombineHostErrors(DWORD hardwareError, DWORD connectionError, DWORD hostError)
{
    // Hardware errors come first and move to the high word, so one code can tell the source:
    // hardware error 5 becomes 0x50000. Connection errors stay in the low word, and a host error
    // shows only when the other two are zero.
    if (hardwareError != 0)
        return hardwareError << 16;
    if (connectionError != 0)
        return connectionError;
    return hostError != 0 ? (hostError | kHostErrorBit) : 0;
}

UINT ErrorStringId(DWORD code)
{
    if (code & kHostErrorBit)
        return IDS_UNKNOWN_ERROR;
    UINT id = IDS_FILE_PROBLEM;
    switch (code & 0xFFFF) {
    case 10: id = IDS_SYNTH_NOT_LOADED; break;
    case 272: id = IDS_DRIVERS_NOT_INITIALIZED; break;
    case 0x1001: id = IDS_FILE_NOT_VALID; break;
    case 0x1002: id = IDS_FILE_TOO_OLD; break;
    case 0x1003: id = IDS_FILE_NOT_FOUND; break;
    case 0x1004: id = IDS_NO_MEMORY_FOR_INSTRUMENT; break;
    case 0x1005: id = IDS_FILE_TOO_NEW; break;
    default: break;
    }
    // Looked at after the low word, so a known hardware error replaces the text chosen above. For
    // 0x50000 the low word is 0 and leaves the general file text, then 5 selects the missing
    // hardware file.
    switch (code >> 16) {
    case 3: id = IDS_HW_NOT_RESPONDING; break;
    case 4: id = IDS_HW_NOT_ENABLED; break;
    case 5: id = IDS_HW_FILE_MISSING; break;
    case 6: id = IDS_HW_NO_CARD; break;
    case 0x101: id = IDS_HW_IN_USE_RESET; break;
    case 0x102: id = IDS_HW_CORRUPTED; break;
    default: break;
    }
    return id;
}

std::string ErrorText(DWORD code, UINT* helpId)
{
    const UINT id = ErrorStringId(code);
    if (helpId)
        *helpId = id;
    const unsigned value = code;
    // A host error is worded as a warning, the rest as errors. The temporary string lives until
    // the call has returned, so its pointer stays valid while the text is formatted.
    return FormatHostString((code & kHostErrorBit) ? IDS_WARNING_CODE : IDS_ERROR_CODE, value, HostString(id).c_str());
}

DWORD CEngineHost::GetLastError() const
{
    const DWORD hardware = m_hardware ? m_hardware->GetLastError() : 0;
    const DWORD connection = m_kx ? m_kx->GetLastError() : 0;
    return CombineHostErrors(hardware, connection, m_hostError);
}

std::string CEngineHost::GetErrorText(UINT* helpId)
{
    const DWORD code = GetLastError();
    // A load found no engine (no connection, or the server behind it has died, which the
    // connection tells as 272): the cause is the server, not a code to look up.
    if (m_loadFoundNoEngine.exchange(false) && (code == 0 || code == kxctl::kKxEngineNotLoaded)) {
        if (helpId)
            *helpId = IDS_LOAD_SERVER_NOT_RUNNING;
        return HostString(IDS_LOAD_SERVER_NOT_RUNNING);
    }
    // A host error is reported once: making its text clears it. The code was read before, so the
    // text below still shows it. Hardware and connection errors are left to their own objects.
    if (code & kHostErrorBit)
        m_hostError = 0;
    return ErrorText(code, helpId);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

CEngineHost::CEngineHost(const HostSeams& seams) : m_seams(seams)
{
    // MarkDocumentModified uses this object without a null check, so it has to be there from
    // construction on.
    if (!m_seams.ui)
        m_seams.ui = std::make_shared<CUiCalls>();
}

CEngineHost::~CEngineHost()
{
    // The loop is stopped while the connection still exists; further down the pointer is gone.
    if (m_kx && m_running)
        m_kx->MidiLoop(0);
    m_running = false;
    // The queue first: a batch still running is cancelled and ends while the engine is here.
    m_queue.reset();
    m_waves.reset();
    m_faders.reset();
    m_wave.reset();
    m_capture.reset();
    m_hardware.reset();
    // These three were taken from the hardware object, so they are set to null and not deleted.
    m_kx = nullptr;
    m_settings = nullptr;
    m_mixer = nullptr;
}

int CEngineHost::Ask(UINT stringId, std::string text, UINT style, UINT helpId)
{
    return AskUser(m_seams.prompt, MakePrompt(stringId, std::move(text), style, helpId));
}

void CEngineHost::ShowErrorText(UINT style)
{
    UINT help = 0;
    // Fetched in a statement of its own because it also fills in the help id. Inside the argument
    // list of Ask the id could be read before it was set, as C++ leaves the order of arguments
    // open.
    std::string text = GetErrorText(&help);
    Ask(help, std::move(text), style, help);
}

bool CEngineHost::Start()
{
    // With a connection present a further call repeats the earlier result. After a failed
    // validation the connection is kept, so the next call answers false without trying again.
    if (m_kx)
        return m_running;
    m_wave = std::make_unique<CKXWave>();
    m_waves = std::make_unique<CLoadedWaveList>(*this);
    m_faders = std::make_unique<CFaderLabelList>();

    // A folder that does not fit the setting's field is not used (never cut).
    std::string folder = ReadSettingString("InstallDirectory", "");
    m_installDirectory = folder.size() < kInstallDirectoryBytes ? std::move(folder) : std::string();

    MakeEngineObjects();
    if (!ValidateSystem())
        return false;

    // Set before LoadConfig, which returns at once while the host is not running.
    m_running = true;
    m_queue = std::make_unique<CInstrumentLoadQueue>(*this, m_seams);
    LoadConfig();
    // Takes the first record of the routing, which FollowEngine needs if the server ends later.
    KeepRouting();

    m_capture = std::make_unique<CCapture>();
    if (m_capture->GetLastError() == kCaptNoEngine) {
        Ask(IDS_CAPTURE_NOT_INITIALIZED, HostString(IDS_CAPTURE_NOT_INITIALIZED), MB_OK | MB_ICONWARNING,
            IDS_CAPTURE_NOT_INITIALIZED);
        m_running = false;
        return false;
    }
    return true;
}

void CEngineHost::MakeEngineObjects()
{
    m_hardware = std::make_unique<CTLXHardware>(m_installDirectory.c_str(), kHostPortDriverBaseName);
    m_kx = m_hardware->GetKX();
    // The hardware object stays in its member when this throws, but no connection is set, so a
    // later Start would begin from the top.
    if (!m_kx)
        throw bad_ptr("CEngineHost::Start: no engine connection");
    m_mixer = m_kx->GetMixer();
    m_settings = m_kx->GetSettings();
}

// Lets go of all that belongs to one server. m_running, m_loopWanted and the kept routing stay as
// they are, since FollowEngine restores a new engine from them.
void CEngineHost::DropEngineObjects()
{
    m_capture.reset();
    m_wave.reset();
    m_kx = nullptr;
    m_settings = nullptr;
    m_mixer = nullptr;
    m_hardware.reset();
    m_midiInLoop = false;
    // What was loaded went with the engine.
    if (m_waves)
        m_waves->Clear();
    if (m_faders)
        m_faders->Clear();
}

// Each call reports at most one step. The call that finds the server dead answers Gone, and a
// later one, finding no connection, tries to attach and answers Back.
EngineChange CEngineHost::FollowEngine()
{
    if (!m_running)
        return EngineChange::None;
    if (m_kx) {
        if (!m_kx->IsBound() || m_kx->IsLive())
            return EngineChange::None;
        // A batch still loading ends first: its calls now answer that there is no engine.
        if (m_queue)
            m_queue->Cancel();
        // Cancel may return before the batch has ended, and the batch still uses the engine
        // objects, so dropping them waits until it is no longer running.
        if (m_queue && m_queue->IsRunning())
            return EngineChange::None;  // looked at again at the next call
        DropEngineObjects();
        return EngineChange::Gone;
    }
    // The engine library opens the new server's sections too, so the program counts among
    // its clients (another client's end then leaves the program's instruments loaded).
    if (IsEngineServing() == 0 || KxctlAttachEngineAgain() == 0)
        return EngineChange::None;
    m_wave = std::make_unique<CKXWave>();
    MakeEngineObjects();
    // The server can end again between the attach and this point. Dropping the objects leaves the
    // host as it was before, so the next call makes a new attempt.
    if (!m_kx->IsBound()) {
        DropEngineObjects();
        return EngineChange::None;
    }
    m_capture = std::make_unique<CCapture>();
    // The new engine has no port open for the program: its windows play through the loop.
    if (m_loopWanted)
        SetMidiLoop(true);
    // Its mixer routes as the program last had it (its output set-up above gave it the inputs);
    // what it refused stays as it has it, and the record follows.
    if (m_routingKept)
        for (int port = 0; port < kRoutedPorts; ++port)
            SetMidiChannelRouting(port, m_routing[static_cast<std::size_t>(port)].data());
    KeepRouting();
    return EngineChange::Back;
}

bool CEngineHost::ValidateSystem()
{
    if (!m_hardware)
        return false;
    // An unbound connection has no settings object: the engine is not loaded (272).
    if (m_hardware->ValidateHardware() && m_settings && m_settings->ValidateSystem())
        return CheckLegacyStreaming();
    // Without the server the hardware layer finds no card; the user needs to hear of the server.
    if (orbi::ipc::MutexOwner(kServerMutexName) <= 0) {
        Ask(IDS_ENGINE_SERVER_NOT_RUNNING, HostString(IDS_ENGINE_SERVER_NOT_RUNNING), MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL,
            IDS_ENGINE_SERVER_NOT_RUNNING);
        return false;
    }
    ShowErrorText(MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL);
    return false;
}

bool CEngineHost::CheckLegacyStreaming()
{
    // Nothing has to be settled if the legacy mode is off or both interfaces work side by side.
    if (!m_kx || !m_kx->IsLegacyRiverlinkEnabled() || m_kx->AreBothIFSupported())
        return true;
    // The legacy mode is switched off; nothing here needs a restart of the system.
    if (Ask(IDS_LEGACY_RIVERLINK, HostString(IDS_LEGACY_RIVERLINK), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
            IDS_LEGACY_RIVERLINK) == IDYES)
        m_kx->SetRiverlinkControl(kRiverlinkLegacyControl, 0, 0);
    // False after either answer: even when the user agrees to switch the mode off, this start does
    // not go on.
    return false;
}

// The three records are read independently: a failure is shown and the next one is still tried.
// The result is false only when the host is not running or the legacy mode stands in the way, so
// true does not mean that every record was read.
bool CEngineHost::LoadConfig()
{
    if (!m_running)
        return false;
    const UINT warn = MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL;
    if (!m_settings || !m_settings->GetSynthConfig(&m_synth))
        ShowErrorText(warn);
    if (!m_settings || !m_settings->GetMidiPorts(&m_ports))
        ShowErrorText(warn);
    if (!m_hardware || !m_hardware->GetOutputConfig(&m_output))
        ShowErrorText(warn);
    if (m_kx && m_kx->IsLegacyRiverlinkEnabled()) {
        if (ReadSettingInt("FirstTimeFlag", 0) != 0)
            WriteSettingInt("InstallState", 1);
        if (!m_kx->AreBothIFSupported())
            return CheckLegacyStreaming();
    }
    return true;
}

void CEngineHost::SetDefaultConfig()
{
    if (!m_running)
        return;
    const UINT warn = MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL;
    if (!m_settings || !m_settings->SetDefaultPortConfig(&m_ports))
        ShowErrorText(warn);
    if (!m_hardware || !m_hardware->SetDefaultOutputConfig(&m_output))
        ShowErrorText(warn);
    // Written straight to the registry; m_synth keeps the value it held.
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kSynthSettingsKey, "MasterAttenuation", 1);
}

bool CEngineHost::ApplyConfig(bool refreshPanels)
{
    if (!m_running)
        return false;
    // Asked before the first write, so a refusal leaves the engine's whole configuration as it
    // was.
    if (m_hardware && m_hardware->IsSamplerOpenExternally()) {
        Ask(IDS_SAMPLER_IN_USE, HostString(IDS_SAMPLER_IN_USE), MB_OK | MB_ICONWARNING, IDS_SAMPLER_IN_USE);
        return false;
    }
    const UINT warn = MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL;
    if (!m_settings || !m_settings->SetSynthConfig(&m_synth))
        ShowErrorText(warn);
    if (!m_settings || !m_settings->SetMidiPorts(&m_ports))
        ShowErrorText(warn);
    if (m_hardware)
        m_hardware->ResynchZRIF();
    if (m_hardware && m_hardware->SetOutputConfig(&m_output))
        m_hardware->GetOutputConfig(&m_output);
    else
        ShowErrorText(warn);
    // Comes last, so that panels which read the records again find the new values.
    if (refreshPanels && m_seams.frame)
        m_seams.frame->NotifyPanels(kPanelConfigChanged, -1, true);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Records

int CEngineHost::GetMaxPolyphony() const
{
    const int max = m_kx ? m_kx->GetMaxPolyphony() : -1;
    return max > 0 ? max : kHostPolyphonyWithoutEngine;
}

int CEngineHost::GetPolyphony() const
{
    // The limit applies on reading too, as the stored figure may come from elsewhere: a record of
    // 128 with an engine limit of 64 gives 64, while the record keeps 128.
    return std::min(static_cast<int>(m_synth.polyphony), GetMaxPolyphony());
}

void CEngineHost::SetPolyphony(int voices)
{
    m_synth.polyphony = std::min(voices, GetMaxPolyphony());
}

void CEngineHost::SetTransitionVoices(int voices)
{
    // Too large a number is replaced by the default and not cut to the limit. With a polyphony of
    // 64, 32 is kept and 33 gives the default, so the polyphony has to be set first.
    m_synth.transitionVoices = voices <= GetPolyphony() / 2 ? voices : kHostDefaultTransitionVoices;
}

int CEngineHost::GetSequencerPriority() const
{
    return std::min(static_cast<int>(m_synth.sequencerPriority), kHostMaxSequencerPriority);
}

void CEngineHost::SetSequencerPriority(int priority)
{
    m_synth.sequencerPriority = std::min(priority, kHostMaxSequencerPriority);
}

std::string CEngineHost::GetMidiInDriverName() const
{
    return m_running ? m_ports.inputNames[0].str() : std::string();
}

// ---------------------------------------------------------------------------------------------
// MIDI loop and notifications

bool CEngineHost::StartMidiLoop()
{
    SetMidiLoop(true);
    return true;
}

bool CEngineHost::SetMidiLoop(bool on)
{
    // Noted before the connection is looked at, so the wish outlasts a missing engine. The call
    // answers true without one, and FollowEngine starts the loop when an engine is back.
    m_loopWanted = on;
    if (!m_kx)
        return true;
    if (m_kx->IsMidiLoopRunning() == on) {
        // A loop that another program runs is still asked for: the connection then holds it,
        // so that it runs on while this program does, whoever else ends.
        if (on)
            m_kx->MidiLoop(1);
        return true;
    }
    const bool done = m_kx->MidiLoop(on ? 1 : 0);
    m_midiInLoop = on;
    if (!on)
        m_synth.masterAttenuation = kMasterAttenuationLoopOff;
    return done;
}

bool CEngineHost::IsMidiLoopRunning() const { return m_kx && m_kx->IsMidiLoopRunning(); }

bool CEngineHost::SetMidiInLoop(bool on)
{
    // Unlike SetMidiLoop, no wish is kept here: without a connection the request is refused and
    // forgotten.
    if (!m_kx)
        return false;
    m_midiInLoop = on;
    return m_kx->MidiInLoop(on);
}

bool CEngineHost::IsMidiInDeviceAvailable(int device) const
{
    return m_kx && m_kx->IsMidiInDeviceAvailable(device);
}

// The bits can be combined: 1 resets the engine and empties the wave and fader lists, 2 resets the
// hardware and 4 the mixer, so 5 means engine and mixer.
bool CEngineHost::Reset(DWORD mask)
{
    if (!m_kx)
        return false;
    if (mask & 1) {
        m_kx->Reset();
        if (m_waves)
            m_waves->Clear();
        if (m_faders)
            m_faders->Clear();
    }
    if ((mask & 2) && m_hardware)
        m_hardware->Reset();
    if ((mask & 4) && m_mixer)
        m_mixer->Reset(0);
    // A reset may change the routing. With the old record kept, FollowEngine would later bring
    // back the routing from before it.
    KeepRouting();
    return true;
}

bool CEngineHost::RegisterNotification(HWND window, BYTE** noteOnBuffer)
{
    if (!m_kx)
        return false;
    // Filled in before registering, so the caller gets the buffer even if the registration fails.
    // Without a connection the pointer is left untouched.
    if (noteOnBuffer)
        *noteOnBuffer = m_kx->GetNoteOnBuffer();
    return m_kx->RegisterNotification(window) != 0;
}

bool CEngineHost::ReleaseNotification(HWND window)
{
    return m_kx && m_kx->ReleaseNotification(window) != 0;
}

BYTE* CEngineHost::GetNoteOnBuffer(int port) const
{
    if (!m_kx || port < 0 || port > 3)
        return nullptr;
    BYTE* buffer = m_kx->GetNoteOnBuffer();
    // Each port has 16 bytes in one shared buffer: port 2 starts at offset 32. The memory belongs
    // to the connection, so the pointer must not be kept once the engine has gone.
    return buffer ? buffer + 16 * port : nullptr;
}

BYTE* CEngineHost::GetNoteOnMonitorBuffer() const
{
    return m_kx ? m_kx->GetNoteOnMonitorBuffer() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Instruments

CMPort* CEngineHost::Port(int port) const
{
    // The calls for a single port go through here. The number is passed on unchecked, so callers
    // have to test the result for null.
    return m_kx ? m_kx->GetPort(port) : nullptr;
}

void CEngineHost::MarkDocumentModified(bool modified)
{
    if (m_seams.ui->OnUiThread())
        SetDocumentModified(modified);
    else
        m_seams.ui->Post([modified] { SetDocumentModified(modified); });
}

bool CEngineHost::GetInstrumentName(int port, std::string* name, int channel) const
{
    if (!name)
        throw bad_ptr("CEngineHost::GetInstrumentName: null name");
    CMPort* p = Port(port);
    return p && p->GetInstrumentName(*name, channel);
}

bool CEngineHost::GetInstrumentName(int port, char* buffer, std::size_t size, int channel) const
{
    if (!buffer)
        throw bad_ptr("CEngineHost::GetInstrumentName: null buffer");
    std::string name;
    // Without room for the ending zero nothing can be written, so size 0 is refused. On false the
    // buffer is left untouched.
    if (size == 0 || !GetInstrumentName(port, &name, channel))
        return false;
    // A long name is cut to leave room for the zero: "Piano" in a buffer of 4 becomes "Pia".
    const std::size_t n = std::min(name.size(), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    return true;
}

bool CEngineHost::DownloadInstrument(const CInstrumentLoadRequest& request)
{
    // Marked before the load, so a load that fails leaves the document modified too.
    MarkDocumentModified(true);
    CMPort* p = Port(request.port);
    // Set anew by each load, so a failure that nobody asked about does not colour the message of
    // the next one.
    m_loadFoundNoEngine = !m_kx;
    const bool loaded = p && p->DownloadInstrument(request.path, request.channel, request.instrument, request.program);
    // The server may have died since the program last looked (the connection is still held
    // until the frame follows the engine's end): the load found no engine either.
    if (!loaded && m_kx && (!m_kx->IsLive() || orbi::ipc::MutexOwner(kServerMutexName) <= 0))
        m_loadFoundNoEngine = true;
    return loaded;
}

void CEngineHost::QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank,
                                      int program)
{
    if (m_queue)
        m_queue->AddRequest(path, instrument, channel, port, bank, program);
}

void CEngineHost::StartInstrumentLoads(bool optionFlag, bool freeOthers, const std::string& title, HWND notifyWindow)
{
    if (m_queue)
        m_queue->Start(optionFlag, freeOthers, title, notifyWindow);
}

CLoadedInstruments* CEngineHost::GetLoadedInstruments()
{
    CLoadedInstruments* list = m_kx ? m_kx->GetLoadedInstruments() : nullptr;
    // Callers may use the result without a null check; in return they have to be ready for the
    // exception.
    if (!list)
        throw bad_ptr("CEngineHost::GetLoadedInstruments: no engine");
    return list;
}

CLoadedInstruments* CEngineHost::GetLoadedInstrument(int port, int channel)
{
    CLoadedInstruments* list = m_kx ? m_kx->GetLoadedInstrument(port, channel) : nullptr;
    if (!list)
        throw bad_ptr("CEngineHost::GetLoadedInstrument: no engine");
    return list;
}

bool CEngineHost::DeleteInstrument(DWORD handle)
{
    CLoadedInstruments* list = m_kx ? m_kx->GetLoadedInstruments() : nullptr;
    if (!handle || !list)
        throw bad_ptr("CEngineHost::DeleteInstrument: null instrument or no list");
    MarkDocumentModified(true);
    // The list answers 0 for success, hence the comparison. The document has been marked by then,
    // even if the deletion is refused.
    return list->DeleteInstrument(handle) == 0;
}

bool CEngineHost::ProgramChange(int port, int channel, int program)
{
    CMPort* p = Port(port);
    // The port is checked before the document is marked, so a program change without an engine
    // leaves the document unmodified.
    if (!p)
        return false;
    MarkDocumentModified(true);
    return p->ProgramChange(channel, program);
}

bool CEngineHost::SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2)
{
    CMPort* p = Port(port);
    return p && p->SendShortMidiCommand(status, data1, data2);
}

int CEngineHost::GetMidiVolume(int port, int channel) const
{
    CMPort* p = Port(port);
    // A missing port reads as volume 0 and so cannot be told from a channel that is turned down.
    return p ? p->GetMidiVolume(channel) : 0;
}

bool CEngineHost::IsChannelFree(int port, int channel) const
{
    CMPort* p = Port(port);
    return p && p->IsChannelFree(channel);
}

bool CEngineHost::SetChannelControl(int port, int channel, DWORD bits, bool set)
{
    CMPort* p = Port(port);
    return p && p->SetChannelControl(channel, bits, set);
}

DWORD CEngineHost::GetChannelControl(int port, int channel) const
{
    CMPort* p = Port(port);
    return p ? p->GetChannelControl(channel) : 0;
}

bool CEngineHost::SetChannelBank(int port, int channel, DWORD bank)
{
    CMPort* p = Port(port);
    return p && p->SetChannelBank(channel, bank);
}

bool CEngineHost::IsPortOpen(int port) const
{
    CMPort* p = Port(port);
    return p && p->IsOpen();
}

orbi::kx::tagCCData* CEngineHost::GetControllerTable(int port) const
{
    CMPort* p = Port(port);
    return p ? p->GetControllerTable() : nullptr;
}

bool CEngineHost::SetControllerTable(int port, const orbi::kx::tagCCData* snapshot, int firstChannel)
{
    CMPort* p = Port(port);
    if (!p)
        return false;
    p->SetControllerTable(snapshot, firstChannel);
    return true;
}

bool CEngineHost::SetMidiChannelRouting(int port, const BYTE* routing)
{
    CMPort* p = Port(port);
    if (!p || !routing || !p->SetMidiChannelRouting(routing))
        return false;
    // The bytes as given: a read back could already see a stopping server's reset.
    if (m_routingKept && port >= 0 && port < kRoutedPorts)
        std::copy_n(routing, kChannelsRouted, m_routing[static_cast<std::size_t>(port)].begin());
    else
        KeepRouting();
    return true;
}

void CEngineHost::KeepRouting()
{
    // Read into a local copy first: if one port cannot be read, the earlier record stays whole and
    // is not mixed with new values.
    decltype(m_routing) now{};
    for (int port = 0; port < kRoutedPorts; ++port)
        if (!GetMidiChannelRouting(port, now[static_cast<std::size_t>(port)].data()))
            return;
    m_routing = now;
    m_routingKept = true;
}

bool CEngineHost::GetMidiChannelRouting(int port, BYTE* routing) const
{
    CMPort* p = Port(port);
    return p && routing && p->GetMidiChannelRouting(routing);
}

// Takes the channel before the port, while the list it asks takes the port first; swapped
// arguments would compile without a word.
bool CEngineHost::GetInstrumentGuid(int channel, int port, GUID* guid)
{
    CLoadedInstruments* list = m_kx ? m_kx->GetLoadedInstruments() : nullptr;
    // The lookup also selects the entry that GetIGuid then reads, so it has to come directly
    // before it. An answer of 0 means that the channel has no instrument.
    if (!list || !guid || list->GetLoadedInstrument(port, channel) == 0)
        return false;
    *guid = list->GetIGuid();
    return true;
}

bool CEngineHost::GetDimensionControllers(int channel, int port, BYTE* keyFlags, BYTE* controllers)
{
    CLoadedInstruments* list = m_kx ? m_kx->GetLoadedInstruments() : nullptr;
    if (!list || !keyFlags || !controllers || list->GetLoadedInstrument(port, channel) == 0)
        return false;
    return list->GetDimensionControllers(keyFlags, controllers);
}

bool CEngineHost::GetWaveAssignments(const GUID* guid, orbi::kx::tagKXWave* waveInstrument, BYTE* buffer)
{
    if (!buffer)
        return false;
    // With a GUID the engine's own instruments are asked and waveInstrument is ignored; without
    // one the single-wave object answers.
    if (guid)
        return m_kx && m_kx->GetWaveAssignments(buffer, guid);
    return m_wave && m_wave->GetWaveAssignments(waveInstrument, buffer);
}

bool CEngineHost::ReadInstrument(const std::string& path, int index, std::string& name, GUID& guid)
{
    // Cleared first, so that a file which cannot be opened does not leave an old GUID with the
    // caller.
    guid = GUID_NULL;
    if (index < 0) {
        // Every instrument of the file: named after the file, matched by no single GUID.
        name = orbi::PathName(path);
        return true;
    }
    CKXFile file(path.c_str());
    if (!file.IsValid())
        return false;
    // Both reads are made before the results are combined, so the caller may get the name even
    // when the GUID fails and the answer is false.
    const bool named = file.GetInstrumentName(index, name);
    const bool identified = file.GetInstrumentGUID(index, guid);
    return named && identified;
}

std::vector<LoadedInstrumentInfo> CEngineHost::LoadedInstruments()
{
    std::vector<LoadedInstrumentInfo> out;
    CLoadedInstruments* list = m_kx ? m_kx->GetLoadedInstruments() : nullptr;
    if (!list)
        return out;
    // The list works as a cursor: GetKX gives the first handle and GetNext moves on. The getters
    // below describe the current entry, so its data must be copied before the next step.
    for (DWORD handle = list->GetKX(); handle != 0; handle = list->GetNext()) {
        LoadedInstrumentInfo li;
        li.handle = handle;
        li.path = list->GetFilePath();
        li.guid = list->GetIGuid();
        li.program = list->GetInstNumber();
        out.push_back(std::move(li));
        // Bounds the walk if the list never answers 0. The test follows the push, so at most 4097
        // entries are returned.
        if (out.size() > 4096)
            break;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Single-wave instrument and lists

orbi::kx::tagKXWave* CEngineHost::CreateWaveInstrument()
{
    return m_wave ? m_wave->CreateWaveInstrument() : nullptr;
}

bool CEngineHost::DownloadWave(orbi::kx::tagKXWave* instrument, const std::string& path, int key)
{
    return m_wave && m_wave->DownloadWave(instrument, path.c_str(), key);
}

bool CEngineHost::FreeWaveInstrument(orbi::kx::tagKXWave* instrument)
{
    return m_wave && m_wave->FreeWaveInstrument(instrument);
}

bool CEngineHost::IsUsingSynthFilters() const { return m_wave && m_wave->AreSynthFiltersUsed() != 0; }

bool CEngineHost::UseSynthFilters(bool on)
{
    if (!m_wave)
        return false;
    m_wave->UseSynthFilters(on ? 1 : 0);
    return true;
}

bool CEngineHost::AddWave(const std::string& path, int key, bool downloadNow)
{
    return m_waves && m_waves->AddWave(path, key, downloadNow);
}

orbi::kx::tagKXWave* CEngineHost::GetWaveInstrument() const
{
    return m_waves ? m_waves->GetWaveInstrument() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Engine state and mixer

int CEngineHost::GetPercentageAvail() const { return m_kx ? m_kx->GetPercentageAvail() : 0; }

bool CEngineHost::GetProfilingReadings(tagRealTimeCalc* reading) const
{
    if (!m_kx || !reading)
        return false;
    m_kx->GetProfilingReadings(reading);
    return true;
}

BYTE* CEngineHost::GetPortTrafficBuffer() const { return m_kx ? m_kx->GetPortTrafficBuffer() : nullptr; }

bool CEngineHost::GetPortLinkage(BYTE* linkage) const { return m_kx && m_kx->GetPortLinkage(linkage); }

bool CEngineHost::SetPortLinkage(const BYTE* linkage) { return m_kx && m_kx->SetPortLinkage(linkage); }

int CEngineHost::GetNumMixerInputs() const
{
    // Starts zeroed, and a missing mixer or a failed read gives 0 inputs.
    tagMIXSettings settings{};
    return m_mixer && m_mixer->GetSettings(&settings) ? settings.inputChannels : 0;
}

bool CEngineHost::GetMixerState(void* buffer, DWORD* size)
{
    return m_mixer && size && m_mixer->GetMixerState(buffer, size) != 0;
}

bool CEngineHost::SetMixerState(const void* blob, DWORD size)
{
    if (!m_mixer || !blob)
        return false;
    // The result is held back until the routing has been recorded, which happens after a refused
    // state as well.
    const bool set = m_mixer->SetMixerState(blob, size) != 0;
    KeepRouting();  // the state holds the routing
    return set;
}

}  // namespace orbi::host
