/*
 * Ties one client object to the engine's shared block and passes its calls on to port objects, the
 * mixer, the settings, the mailbox and the Riverlink control functions. Bind creates the helpers,
 * and values read straight from the block are taken only after IsLive, so that a dead engine's
 * leftovers are not reported as current. Results of commands go into m_lastError, which GetError
 * turns into text, whereas GetLastError reads the wave manager's download state. Loop ownership
 * and the connection count are kept outside the object: a loop owned by another connection cannot
 * be stopped here, and the last connection to close frees the loaded instruments.
 */
#include "enginectl/kx_connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"
#include "enginectl/kx_request.h"
#include "enginectl/kx_settings.h"
#include "enginectl/kxctl_state.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/midi_loop.h"
#include "enginectl/mixer.h"
#include "enginectl/mport.h"
#include "instfile/instrument.h"
#include "instfile/voxfile.h"
#include "platform/midi/midi.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

constexpr const char* kNoInstrument = "No Instrument";
constexpr int kInstrumentSlots = 129;  // programs 0-127 and the drum kit
constexpr auto kFreeRetry = std::chrono::seconds(10);  // a busy mailbox's frees offered again

bool GoodChannel(int channel) { return channel >= 0 && channel < static_cast<int>(kx::kChannels); }

// Copies a field from a byte offset. memcpy is used because the offset need not be aligned for T.
// The block is not checked for null, so callers test IsLive first.
template <typename T>
T Raw(const kx::tagKXGlobal_Objs* block, std::size_t offset)
{
    T v{};
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(block) + offset, sizeof v);
    return v;
}

// A name that fills its whole field has no terminator; strnlen stops at the field's end.
std::string Bounded(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// The GUIDs of the instruments of an instrument file; false when it cannot be read as one.
bool InstrumentGuids(const std::string& path, std::vector<GUID>& guids)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;  // only a regular file is opened (a FIFO would hang the read)
    // An Orb file: its instrument headers alone. Any other regular file (a SoundFont) is
    // loaded whole.
    if (CVoxFile::ReadInstrumentGuids(path.c_str(), guids))
        return true;
    CVoxFile file;
    if (!file.Load(path.c_str(), nullptr, nullptr))
        return false;
    // GUIDs are appended in file order, and an index without an instrument is skipped.
    for (int i = 0; i < file.GetInstrumentCount(); ++i)
        if (const CVoxInstrument* instrument = file.GetInstrument(i))
            guids.push_back(instrument->GetGuid());
    return true;
}

}  // namespace

// A failed Bind is not reported here. The object stays usable with m_block null, and its methods
// then answer as for a missing engine.
CKx::CKx(bool withMixer, bool withSettings, const char* portDriverName)
{
    m_id = static_cast<int>(KxctlTakeId());
    Bind(withMixer, withSettings, portDriverName);
}

CKx::CKx() : CKx(false, false, nullptr) {}

bool CKx::Bind(bool withMixer, bool withSettings, const char* portDriverName)
{
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    // Nothing has been allocated or counted yet, so an unbound object has nothing to undo.
    if (!block)
        return false;
    m_block = block;
    auto* bytes = reinterpret_cast<std::uint8_t*>(block);
    m_waveManager = &block->waveManager;
    m_engineBlock = bytes + 16;
    m_capabilities = bytes + offsetof(kx::tagKXGlobal_Objs, gmPlayerWord);
    m_gmEffects = bytes + offsetof(kx::tagKXGlobal_Objs, gmEffectPresets);
    m_loaded = new CLoadedInstruments(m_waveManager);
    const std::uint32_t count = block->portCount;  // packed: read by value
    // The count comes from shared memory and is capped so that the loop stays inside m_ports.
    // Entries beyond it get no port object, which is why the port calls below test for null.
    const std::uint32_t ports = std::min<std::uint32_t>(count, kx::kPorts);
    for (std::uint32_t i = 0; i < ports; ++i)
        m_ports[i] = new CMPort(static_cast<int>(i), block);
    // Matched by the -1 in the destructor, which runs only for an object that did bind.
    KxctlCountConnection(+1);
    if (withMixer)
        m_mixer = new CMixer;
    if (withSettings)
        m_settings = new CKXSettings(portDriverName);
    return true;
}

bool CKx::IsLive() const { return m_block && KxEngineLive(m_block); }

CKx::~CKx()
{
    if (!m_block)
        return;
    for (CMPort*& p : m_ports) {
        delete p;
        p = nullptr;
    }
    // A destroyed owner leaves the loop running, and to anyone to stop.
    KxctlReleaseLoopOwner(static_cast<std::uint32_t>(m_id));
    // Must run before m_loaded is deleted, because FreeAllInstruments still updates that list.
    if (KxctlCountConnection(-1) == 0)
        FreeAllInstruments();
    delete m_loaded;
    delete m_mixer;
    delete m_settings;
}

// --- MIDI loop ----------------------------------------------------------------------------------

bool CKx::IsMidiLoopRunning() const
{
    if (!IsLive())
        return false;
    // One open port is enough to count as running, even when the streaming bit is clear.
    for (const kx::tagKXPortBlock& p : m_block->ports)
        if (p.openCount != 0)
            return true;
    return (KxStatus(m_block) & kx::kWmStreaming) != 0;
}

bool CKx::RunMidiLoop(int mode)
{
    return Answer(static_cast<WORD>(RLIF_MidiLoop(mode)));
}

// Starting a loop that already runs takes a hold on it without becoming its owner. Stopping is
// refused with kKxLoopOwned while another connection owns the loop; with no owner on record, any
// connection may stop it. Stopping an idle loop succeeds.
bool CKx::MidiLoop(int start)
{
    const auto me = static_cast<std::uint32_t>(m_id);
    if (start) {
        if (IsMidiLoopRunning()) {
            // The loop runs for another program: it now runs for this process too, until the
            // last of them ends.
            RLIF_MidiLoop(kMidiLoopHold);
            return Answer(0);
        }
        if (!RunMidiLoop(kMidiLoopStart))
            return false;
        // Ownership is recorded only after the start succeeded, so a failed start does not keep
        // others from stopping the loop.
        KxctlSetLoopOwner(me);
        return true;
    }
    if (!IsMidiLoopRunning())
        return Answer(0);
    const std::uint32_t owner = KxctlLoopOwner();  // a dead owner reads as none
    if (owner != 0 && owner != me)
        return Answer(kKxLoopOwned);
    if (!RunMidiLoop(kMidiLoopStop))
        return false;
    KxctlReleaseLoopOwner(me);
    return true;
}

// The return value is fixed, 1 here and 0 in ResumeMidiLoop, and does not tell whether there was a
// block to hold. Both calls must pass the same hold bits, or part of the hold would remain.
int CKx::SuspendMidiLoop()
{
    ::SetRiverlinkControl(RLC_STREAM_SYNC, 0, 0);
    if (m_block)
        KxHoldEngine(kx::kHoldEngineWord | kx::kHoldSuspended, true);
    return 1;
}

int CKx::ResumeMidiLoop()
{
    ::SetRiverlinkControl(RLC_STREAM_SYNC, 0, 0);
    if (m_block)
        KxHoldEngine(kx::kHoldEngineWord | kx::kHoldSuspended, false);
    return 0;
}

bool CKx::IsSuspended() const { return IsLive() && (KxStatus(m_block) & kx::kWmSuspended) != 0; }

bool CKx::MidiInLoop(bool on)
{
    CKXReg reg;
    BYTE status[4] = {};
    reg.GetProfileBinary("MidiInPortsStatus", status, sizeof status, HKEY_CURRENT_USER);
    // The stored count is clamped to 4, the size of the status array indexed below.
    const int inputs = std::clamp(reg.GetProfileIntA(nullptr, "NumMidiInDrv", 0, HKEY_CURRENT_USER), 0, 4);
    bool allStarted = true, anyRunning = false;
    for (int i = 0; i < inputs; ++i) {
        // 0 and 0xFF both count as not started. With two inputs and status {1, 0}, allStarted is
        // false and anyRunning true, so turning on and turning off each send a request. With no
        // inputs neither does, and the call simply succeeds.
        allStarted = allStarted && status[i] != 0 && status[i] != 0xFF;
        anyRunning = anyRunning || status[i] == 1;
    }
    m_lastError = 0;
    if (on && !allStarted)
        return RunMidiLoop(kMidiLoopInputsOn);
    if (!on && anyRunning)
        return RunMidiLoop(kMidiLoopInputsOff);
    return true;
}

// Asks in two ways: an input named in the settings is judged by its stored status, and any other
// device by trying to open it.
bool CKx::IsMidiInDeviceAvailable(int device)
{
    if (device < 0 || static_cast<UINT>(device) >= midiInGetNumDevs())
        return false;
    MIDIINCAPS caps{};
    if (midiInGetDevCaps(static_cast<UINT>(device), &caps, sizeof caps) != MMSYSERR_NOERROR)
        return false;
    if (m_settings) {
        tagMIDIPortConfig config;
        if (m_settings->GetMidiPorts(&config)) {
            // Preset to 0xFF, so that a status value which cannot be read makes a configured input
            // read as unavailable.
            BYTE status[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            CKXReg().GetProfileBinary("MidiInPortsStatus", status, sizeof status, HKEY_CURRENT_USER);
            // The unary plus turns the field into a temporary int, which matches the literal 4 and
            // which std::min can take by reference.
            for (int i = 0; i < std::min(+config.inputDrivers, 4); ++i)
                if (config.inputNames[i] == caps.szPname)
                    return status[i] != 0xFF;
        }
    }
    // Reached without settings, or when no configured input has this name. The device is closed
    // again at once, so the test does not keep it busy.
    HMIDIIN in = nullptr;
    if (midiInOpen(&in, static_cast<UINT>(device), 0, 0, 0) != MMSYSERR_NOERROR)
        return false;
    midiInClose(in);
    return true;
}

bool CKx::ReconfigureHardware(const tagMIXSettings* settings)
{
    if (m_mixer && settings)
        m_mixer->SetSettings(settings);
    // Only the loop's owner restarts it; for any other connection the new settings go to the mixer
    // and the loop is left alone. The outcome of the restart shows in m_lastError, not in the
    // return value.
    if (m_block && KxctlLoopOwner() == static_cast<std::uint32_t>(m_id))
        RunMidiLoop(IsMidiLoopRunning() ? kMidiLoopRestart : kMidiLoopStart);
    return true;
}

// --- Notifications ----------------------------------------------------------------------------

int CKx::RegisterNotification(HWND window)
{
    if (!IsLive()) {
        m_lastError = kKxEngineNotLoaded;
        return 0;
    }
    // A zero entry marks a free slot, so window 0 cannot be registered; it skips the loop and ends
    // in kKxSlotProblem, as does a full table. A window registered twice takes two slots and needs
    // two releases.
    for (unsigned i = 0; i < 5 && window != 0; ++i) {
        if (m_waveManager->notifyWindows[i] == 0) {
            m_waveManager->notifyWindows[i] = window;
            // Set after the slot is filled. The bit stays on until ReleaseNotification finds all
            // five slots empty.
            KxSetStatusBits(m_block, kx::kWmNotify, true);
            m_lastError = 0;
            return 1;
        }
    }
    m_lastError = kKxSlotProblem;
    return 0;
}

int CKx::ReleaseNotification(HWND window)
{
    if (!IsLive()) {
        m_lastError = kKxEngineNotLoaded;
        return 0;
    }
    for (unsigned i = 0; i < 5 && window != 0; ++i) {
        if (m_waveManager->notifyWindows[i] != window)
            continue;
        m_waveManager->notifyWindows[i] = 0;
        // The other slots are checked again because the notify bit serves all registered windows
        // and may go only with the last one.
        bool empty = true;
        for (unsigned j = 0; j < 5; ++j)
            empty = empty && m_waveManager->notifyWindows[j] == 0;
        if (empty)
            KxSetStatusBits(m_block, kx::kWmNotify, false);
        m_lastError = 0;
        return 1;
    }
    m_lastError = kKxSlotProblem;
    return 0;
}

void CKx::NotifyApp(WORD code, DWORD value, bool)
{
    // A dead engine's windows are not this engine's.
    if (IsLive())
        KxNotifyWindows(m_block, code, value);
}

// --- Instruments ------------------------------------------------------------------------------

bool CKx::DownloadInstrument(const std::string& path, int channel) { return DownloadInstrument(path, channel, -1); }

bool CKx::DownloadInstrument(const std::string& path, int channel, int instrument)
{
    if (!m_block) {
        m_lastError = kKxEngineNotLoaded;
        return false;
    }
    if (!KxDownloadPathFits(path)) {
        m_lastError = kKxBadArgument;  // nothing is sent
        return false;
    }
    // A negative index loads the whole file: -1 sends the all flag 1 with index 0, while 3 sends
    // flag 0 with index 3.
    const bool all = instrument < 0;
    // The program byte says "keep the file's": left as it was, the last request's override
    // (another process's, or 0 in a fresh block) would renumber this instrument.
    const WORD result = KxSendDownloadRequest(m_block, path, all ? 1 : 0, 0, static_cast<BYTE>(channel),
                                              static_cast<BYTE>(all ? 0 : instrument), 0xFF);
    NotifyApp(static_cast<WORD>(kx::KXN_INSTRUMENT_LOADED), static_cast<DWORD>(channel), true);
    return Answer(result);
}

// Reads the GUIDs from the file, looks each one up among the loaded instruments and asks the
// server to free those it finds. GUIDs that are not loaded are skipped, so a file with nothing
// loaded counts as unloaded. One refusal does not stop the remaining frees.
bool CKx::UnloadFile(const std::string& path)
{
    std::vector<GUID> guids;
    if (!InstrumentGuids(path, guids))
        return false;
    // Without an engine nothing is unloaded: the answer says so, whatever the file holds.
    if (!KxEngineLive(m_block)) {
        m_lastError = kKxEngineNotLoaded;
        return false;
    }
    WORD refused = 0;
    for (const GUID& guid : guids) {
        kx::tagKXWave* view = KxFindInstrumentByGuid(&guid);
        if (!view)
            continue;
        // Copied before the release, because the view must not be read once it has been given
        // back.
        const DWORD server = view->handle.offset;
        KxReleaseInstrument(view);
        // Another writer holds the mailbox for as long as its command runs: the free is
        // offered again for a while before it counts as refused.
        const auto giveUp = std::chrono::steady_clock::now() + kFreeRetry;
        auto pause = std::chrono::milliseconds(1);
        WORD result = 0;
        for (;;) {
            result = CKxRequest(m_block).Send(kx::KXCMD_FREE_INSTRUMENT, server, 0);
            // Only a busy mailbox is worth another try; any other result, a dead engine or the end
            // of the ten seconds leaves the loop.
            if (result != kKxBusy || !KxEngineLive(m_block) || std::chrono::steady_clock::now() >= giveUp)
                break;
            std::this_thread::sleep_for(pause);
            // The wait doubles up to a limit: 1, 2, 4, 8, 16 and 32 ms, then 50 ms each time.
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
        m_lastError = result;
        if (result != 0)
            refused = result;
    }
    // Failure when any free was refused; the last error is that refusal.
    if (refused)
        m_lastError = refused;
    return refused == 0;
}

// Called by Reset and, for the last connection, by the destructor. The list is updated after the
// request so that it follows what the server now holds.
void CKx::FreeAllInstruments()
{
    CKxRequest(m_block).Send(kx::KXCMD_FREE_ALL_INSTRUMENTS, 0, 0);
    if (m_loaded)
        m_loaded->UpdateHeadPosition(0, true);
}

// This and GetLoadedInstrument return the same object. The connection owns it and deletes it in
// its destructor, so callers must neither delete it nor keep it longer than the connection.
CLoadedInstruments* CKx::GetLoadedInstruments()
{
    if (m_loaded)
        m_loaded->UpdateHeadPosition(0, true);
    return m_loaded;
}

CLoadedInstruments* CKx::GetLoadedInstrument(int port, int channel)
{
    if (m_loaded)
        m_loaded->GetLoadedInstrument(port, channel);
    return m_loaded;
}

bool CKx::GetWaveAssignments(BYTE* buffer, const GUID* guid) { return KxWaveAssignmentsByGuid(buffer, guid); }

// names must have room for 129 strings; all of them are filled with the placeholder before the
// engine is checked, so the array is usable even after an error.
WORD CKx::GetInstrumentArray(std::string* names)
{
    if (!names) {
        m_lastError = kKxBadArgument;
        return m_lastError;
    }
    WORD result = 0;
    std::fill(names, names + kInstrumentSlots, kNoInstrument);
    // The walk would list whatever engine serves now, not this connection's.
    if (!IsLive()) {
        m_lastError = kKxEngineNotLoaded;
        return m_lastError;
    }
    for (kx::tagKXWave* view = KxGetFirstInstrument(); view;) {
        // The drum flag is masked off before the bank is compared. Bank 0 program 40 goes to
        // names[40] and bank 1 program 0 to names[128]; bank 1 program 5 is left out and sets the
        // result, but the walk goes on. When two instruments share a place, the later one stays.
        const std::uint32_t bank = view->bank & ~kx::kBankDrum;
        const std::uint32_t program = view->program;
        if (bank == 0 && program <= 127)
            names[program] = Bounded(view->name, sizeof view->name);
        else if (bank == 1 && program == 0)
            names[128] = Bounded(view->name, sizeof view->name);
        else
            result = kKxBusy;  // 18: outside the General MIDI banks, left out
        // The next view is fetched while the current one is still held, since the walk continues
        // from it.
        kx::tagKXWave* next = KxGetNextInstrument(view);
        KxReleaseInstrument(view);
        view = next;
    }
    m_lastError = result;
    return result;
}

bool CKx::GetInstrumentBankPatch(WORD* out, int channel)
{
    if (!IsLive()) {
        m_lastError = kKxEngineNotLoaded;
        if (out)
            *out = 0xFFFF;
        return false;
    }
    if (!GoodChannel(channel)) {
        m_lastError = kKxBadArgument;
        if (out)
            *out = 0xFFFF;
        return false;
    }
    // 0xFFFF in the low word stands for no instrument, the same value that the failing paths above
    // store in *out. A null out still gets the error code.
    const WORD word = static_cast<WORD>(KxGetPortBankPatch(0, static_cast<DWORD>(channel)) & 0xFFFF);
    if (out)
        *out = word;
    return Answer(word == 0xFFFF ? kKxNoInstrument : 0);
}

bool CKx::GetInstrumentName(std::string& name, int channel)
{
    m_lastError = 0;
    // A channel out of range is not an error here: the name becomes "unused" and the call
    // succeeds.
    if (!GoodChannel(channel)) {
        name = "unused";
        return true;
    }
    // A dead engine's block still names what was on the channel: nothing is mapped from it.
    if (!IsLive()) {
        name = "empty";
        m_lastError = kKxEngineNotLoaded;
        return false;
    }
    const DWORD handle = m_ports[0] ? m_ports[0]->GetInstrumentHandle(channel) : 0;
    kx::tagKXWave* view = KxMapInstrument(handle);
    if (!view) {
        name = "empty";
        m_lastError = kKxNoInstrument;
        return false;
    }
    name = Bounded(view->name, sizeof view->name);
    // An instrument with a blank name also reads "empty", but with success; the return value and
    // m_lastError tell it from a channel without one.
    if (name.empty())
        name = "empty";
    // The name has been copied by now; the view must not be used after this.
    KxUnmapObject(handle, view, kx::kWaveRecordBytes);
    return true;
}

bool CKx::IsChannelFree(int channel) const { return m_ports[0] && m_ports[0]->IsChannelFree(channel); }

// --- Port 0 ------------------------------------------------------------------------------------

BOOL CKx::SetChannelControl(int channel, DWORD bits, bool set)
{
    // This and the neighbouring channel calls serve port 0 alone. Without that port object they
    // answer with FALSE, 0, false or -1.
    return m_ports[0] ? m_ports[0]->SetChannelControl(channel, bits, set) : FALSE;
}

DWORD CKx::GetChannelControl(int channel) const { return m_ports[0] ? m_ports[0]->GetChannelControl(channel) : 0; }

BOOL CKx::SetChannelBank(int channel, DWORD bank) { return m_ports[0] ? m_ports[0]->SetChannelBank(channel, bank) : FALSE; }

bool CKx::SendShortMidiCommand(BYTE status, BYTE data1, BYTE data2)
{
    return Answer(static_cast<WORD>(::SendRiverlinkMidi(0, status, data1, data2)));
}

bool CKx::SetMidiVolume(int channel, int value)
{
    if (!GoodChannel(channel)) {
        m_lastError = kKxBadArgument;
        return false;
    }
    // The channel is merged into the low four bits of the status byte, so channel 9 gives 0xB9;
    // the range check above keeps it from altering the command bits. Controller 7 is the channel
    // volume. The value is only cut to a byte, so callers keep it within 0 to 127.
    return SendShortMidiCommand(static_cast<BYTE>(0xB0 | channel), 7, static_cast<BYTE>(value));
}

bool CKx::ProgramChange(int channel, int program)
{
    if (!GoodChannel(channel)) {
        m_lastError = kKxBadArgument;
        return false;
    }
    // A program change has a single data byte, so the second one is sent as 0.
    return SendShortMidiCommand(static_cast<BYTE>(0xC0 | channel), static_cast<BYTE>(program), 0);
}

int CKx::GetMidiVolume(int channel) const { return m_ports[0] ? m_ports[0]->GetMidiVolume(channel) : -1; }

// --- Engine state --------------------------------------------------------------------------------

// Reads and writes of the block answer for a missing engine once the engine it belongs to has
// gone: a dead engine's bytes are nobody's.

int CKx::GetMaxPolyphony() const { return IsLive() ? static_cast<int>(m_block->portPolyphonyCap) : -1; }

int CKx::GetCurVoices() const { return IsLive() ? m_block->activeVoices : 0; }

int CKx::GetPercentageAvail() const { return IsLive() ? m_waveManager->percentFree : 0; }

int CKx::GetChannelLevel() const { return IsLive() ? m_block->controlChannelLevel : -1; }

bool CKx::SetChannelLevel(int level)
{
    if (!IsLive())
        return Answer(kKxEngineNotLoaded);
    // Levels from 0 to GetMaxChannelLevels() - 1 are accepted; the check also keeps the cast to 16
    // bits from turning a negative level into a large one.
    if (level < 0 || level >= GetMaxChannelLevels())
        return false;
    m_block->controlChannelLevel = static_cast<std::uint16_t>(level);
    return true;
}

bool CKx::GetMultiMode() const { return IsLive() && (m_block->engineFlags & kx::kEngineMultiMode) != 0; }

void CKx::SetMultiMode(bool on)
{
    if (IsLive())
        KxSetEngineFlags(m_block, kx::kEngineMultiMode, on);
    else
        Answer(kKxEngineNotLoaded);
}

bool CKx::GetPortLinkage(BYTE* linkage) const
{
    if (!linkage || !IsLive())
        return false;
    // No length is passed, so the caller's buffer must hold at least as many bytes as portRouting.
    std::memcpy(linkage, m_block->portRouting, sizeof m_block->portRouting);
    return true;
}

bool CKx::SetPortLinkage(const BYTE* linkage)
{
    if (!IsLive())
        return Answer(kKxEngineNotLoaded);
    if (!linkage)
        return false;
    // The running engine's routing is changed in any case; the stored route map follows only when
    // this connection has settings that can be read.
    std::memcpy(m_block->portRouting, linkage, sizeof m_block->portRouting);
    tagMIDIPortConfig config;
    if (m_settings && m_settings->GetMidiPorts(&config)) {
        // A linked port takes over port 0's route, and an unlinked one without a route gets 0xFF.
        // With linkage {0, 1, 0, 0}, the map {5, 2, 0, 3} becomes {5, 5, 0xFF, 3}.
        for (unsigned p = 1; p < 4; ++p) {
            if (linkage[p] & 1)
                config.routeMap[p] = config.routeMap[0];
            else if (config.routeMap[p] == 0)
                config.routeMap[p] = 0xFF;
        }
        CKXReg().WriteProfileBinary("RouteMap", config.routeMap, sizeof config.routeMap, HKEY_CURRENT_USER);
    }
    return true;
}

// This and the two getters below return pointers into the shared block, not copies. The contents
// can change at any time, and the pointer says nothing about whether the engine is still alive
// later.
BYTE* CKx::GetPortTrafficBuffer() const { return IsLive() ? m_block->lastStatus : nullptr; }

BYTE* CKx::GetNoteOnBuffer() const { return IsLive() ? &m_block->channelActivity[0][0] : nullptr; }

BYTE* CKx::GetNoteOnMonitorBuffer() const { return IsLive() ? m_block->keyActivity : nullptr; }

void CKx::GetProfilingReadings(tagRealTimeCalc* reading) const
{
    if (!reading || !IsLive())
        return;
    const auto period = Raw<std::uint32_t>(m_block, 25288);
    const auto busy = Raw<std::uint32_t>(m_block, 25292);
    // A period of 1000 with a busy value of 100 gives a load of 40. The test for zero avoids a
    // division by zero while there is no measurement yet.
    reading->load = period != 0 && busy != 0 ? static_cast<float>(busy) * 4.0f / static_cast<float>(period) * 100.0f : 0.0f;
    reading->cycles = Raw<std::uint32_t>(m_block, 25296);
    reading->voices = m_block->activeVoices;
}

WORD CKx::GetLastError() const
{
    // The low 16 bits of the engine's download state, not this object's m_lastError, so the code
    // here and the text from GetError can differ.
    return IsLive() ? static_cast<WORD>(m_waveManager->downloadState & 0xFFFF) : kKxEngineNotLoaded;
}

std::string CKx::GetError() const { return KxErrorText(m_lastError.load(std::memory_order_relaxed)); }

// Stores the code and turns it into the bool that the commands return. Relaxed order is enough
// because no other data is published along with the code.
bool CKx::Answer(WORD result)
{
    m_lastError.store(result, std::memory_order_relaxed);
    return result == 0;
}

bool CKx::IsLegacyRiverlinkEnabled() const
{
    // Starts at 0, so a call that fails without writing to it reads as not enabled.
    WORD state = 0;
    ::GetRiverlinkControl(RLC_LEGACY_STATE, 0, &state);
    return state != 0;
}

bool CKx::AreBothIFSupported() const { return IsLive() && (m_block->gmPlayerFlags & 0x40) != 0; }

// The leading :: selects the global function; without it this member would call itself.
WORD CKx::SetRiverlinkControl(WORD code, WORD value, DWORD argument) { return ::SetRiverlinkControl(code, value, argument); }

WORD CKx::GetRiverlinkControl(WORD code, WORD value, void* data) { return ::GetRiverlinkControl(code, value, data); }

void CKx::QueryKX()
{
    RlcStatus status{};
    // After a failed query the fields are cleared, so GetStatus reports "Disabled, Inactive"
    // instead of an earlier state.
    if (::GetRiverlinkControl(RLC_QUERY_STATUS, 0, &status) != 0)
        status = RlcStatus{};
    m_statusFlags = status.waveManagerFlags;
    m_statusWord = status.layoutVersion;
    m_statusLoaded = status.loadedInstruments;
}

std::string CKx::GetVersion()
{
    QueryKX();
    return std::string("v") + "7.54.00.00";
}

std::string CKx::GetStatus()
{
    QueryKX();
    // Flags of 0x1 give "Initialized, Inactive", and 0x3 gives "Initialized, Active".
    std::string text = (m_statusFlags & 0x1) ? "Initialized" : "Disabled";
    text += (m_statusFlags & 0x2) ? ", Active" : ", Inactive";
    return text;
}

std::string CKx::GetMemoryAllocated()
{
    QueryKX();
    // What the wave manager has taken for loaded instruments and their samples.
    const auto bytes = IsLive() ? Raw<std::uint32_t>(m_block, offsetof(kx::tagKXGlobal_Objs, waveManager) +
                                                                 offsetof(kx::tagKXWaveManager, sampleInUse))
                               : 0u;
    return std::to_string(bytes) + " bytes";
}

std::string CKx::GetActiveKX()
{
    QueryKX();
    // The count comes from the query just made and is 0 when that failed.
    return std::to_string(m_statusLoaded) + " instruments";
}

bool CKx::Reset()
{
    // Done before the engine check, so the shared field is cleared even when the reset itself is
    // refused.
    if (KxctlSharedState* shared = KxctlShared())
        shared->reserved = 0;
    if (!IsLive()) {
        m_lastError = kKxEngineNotLoaded;
        return false;
    }
    m_lastError = 0;
    // Clears the value that GetLastError reads; the line above clears only this object's own code.
    m_waveManager->downloadState = 0;
    ::SetRiverlinkControl(RLC_STREAM_SYNC, 0, 0);
    for (unsigned p = 0; p < kx::kPorts; ++p) {
        if (!m_ports[p])
            continue;
        // Flags and banks are cleared directly in the block, and the controller table through the
        // port object. Ports without an object are passed over.
        for (unsigned c = 0; c < kx::kChannels; ++c) {
            m_block->ports[p].channelFlags[c] = 0;
            m_block->ports[p].channelBank[c] = 0;
        }
        m_ports[p]->ResetControllerTable();
    }
    // The engine is held while the instruments are freed and the key activity is wiped. A return
    // added between here and ResumeMidiLoop would leave it suspended.
    SuspendMidiLoop();
    FreeAllInstruments();
    std::memset(m_block->keyActivity, 0, sizeof m_block->keyActivity);
    ResumeMidiLoop();
    return true;
}
