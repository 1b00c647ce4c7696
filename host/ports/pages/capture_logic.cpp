/*
 * Runs audio takes into wave files: it picks the target, works out how many bytes may be written,
 * drives the capture device and turns its counters into readout text. For a new take Record calls
 * ChooseTarget, completes m_config and passes it to the device with Configure before Start; after
 * Reset it reuses the same file and budget. Refresh is more than a display update, as it also
 * notices that the sequencer has stopped and ends the take. m_stopped and m_resetPending carry the
 * effect of Stop and Reset into the next Record.
 */
#include "host/ports/pages/capture_logic.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/statvfs.h>
#include <unistd.h>

#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "platform/base/base.h"

namespace orbi::host::pages {

namespace {

// These strings are the keys of the stored settings, so renaming one loses the user's saved value.
// kView holds the readout mode.
constexpr const char* kView = "AudioCaptureView";
constexpr const char* kViewTop = "AudioCaptureViewTop";
constexpr const char* kViewLeft = "AudioCaptureViewLeft";
constexpr const char* kBitDepth = "AudioCaptureBitDepth";
constexpr const char* kSyncToMidi = "AudioCaptureSyncToMidiStart";
constexpr const char* kBufferSize = "AudioCaptureBufferSize";
constexpr const char* kAutoNumber = "AudioCaptureAutoNumber";
constexpr const char* kAutoDir = "AudioCaptureAutoDir";

bool IsFolder(const std::string& path)
{
    std::error_code ec;
    // The error_code form does not throw for a path that cannot be examined; such a path counts as
    // no folder.
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string NameWithoutExtension(const std::string& path)
{
    const std::string ext = PathExtension(path);
    // The extra 1 removes the dot, which the extension does not include: "/a/take.wav" has 11
    // characters, less 3 and 1 leaves "/a/take".
    return ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
}

// The first component of an absolute path ("/" for "/home/a.wav").
std::string DriveRoot(const std::string& path)
{
    return !path.empty() && path[0] == '/' ? std::string("/") : std::string();
}

}  // namespace

bool CaptureBudget(std::uint64_t freeKb, std::uint32_t& budget)
{
    // Exactly 10,240 KB passes and yields a budget of 0. On failure the budget is left untouched.
    if (freeKb < kCaptureReserveKb)
        return false;
    const std::uint64_t bytes = (freeKb - kCaptureReserveKb) * 1024u;
    // The product is 64-bit and is clamped before the cast, which would otherwise wrap. With
    // 5,242,880 KB free it is 5,358,223,360 bytes, so the budget becomes 4,294,967,257.
    budget = static_cast<std::uint32_t>(std::min(bytes, kRiffWaveMaxDataBytes));
    return true;
}

std::string CaptureTimeText(std::uint64_t seconds)
{
    char text[64];
    const auto h = static_cast<unsigned long long>(seconds / 3600);
    // Minutes are reduced to the hour: 3,725 seconds give 1, 2 and 5, shown as "01:02:05", while
    // 3,599 stay "59:59".
    const auto m = static_cast<unsigned>(seconds / 60 % 60);
    const auto s = static_cast<unsigned>(seconds % 60);
    if (h == 0)
        std::snprintf(text, sizeof text, "%02u:%02u", m, s);
    else
        std::snprintf(text, sizeof text, "%02llu:%02u:%02u", h, m, s);
    return text;
}

int CapturePercent(std::uint64_t captured, std::uint64_t budget)
{
    if (budget == 0)
        return 0;
    // Half the budget is added to round to nearest: 1 of 3 gives 101 / 3 = 33 and 2 of 3 gives 201
    // / 3 = 67.
    const std::uint64_t p = (captured * 100 + budget / 2) / budget;  // both below 2^32: no overflow
    return static_cast<int>(std::min<std::uint64_t>(p, 100));
}

std::uint32_t CaptureRingBytes(DWORD setting)
{
    switch (setting) {
    case 0:
        return 512u * 1024;
    case 2:
        return 2u * 1024 * 1024;
    case 3:
        return 4u * 1024 * 1024;
    default:
        return 1024u * 1024;
    }
}

std::uint32_t CaptureRingFor(DWORD setting, std::uint32_t rate, unsigned bitDepth)
{
    // The final 2 is for two channels. At 44,100 Hz and 16 bits this is 705,600 bytes, so setting
    // 0 (524,288) is doubled once; at 192,000 Hz and 24 bits it is 4,608,000, and even 4 MB grows
    // to 8 MB.
    const std::uint64_t wanted = std::uint64_t{kCaptureRingSeconds} * rate * (bitDepth / 8) * 2;
    std::uint64_t ring = CaptureRingBytes(setting);
    // The starting sizes are powers of two, and doubling keeps them so. The second condition ends
    // the growth at 64 MB even if more is wanted.
    while (ring < wanted && ring < (64u << 20))
        ring *= 2;
    return static_cast<std::uint32_t>(ring);
}

unsigned DriveKindFromMounts(const std::string& folder)
{
    // The table is read afresh on each call, so a drive mounted meanwhile is seen. If it cannot be
    // opened, the text is empty.
    std::ifstream in("/proc/self/mounts");
    const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DriveTypeOfFolder(CanonicalPath(folder), table);
}

bool FreeKilobytesOf(const std::string& folder, std::uint64_t& kb)
{
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return false;
    // f_bavail counts the blocks an ordinary user may fill, in units of f_frsize. Widening both
    // first keeps the product from overflowing where those types are 32-bit.
    kb = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize) / 1024u;
    return true;
}

CAudioCaptureLogic::CAudioCaptureLogic(CCaptureDevice* capture, CPagesEngine* engine, CCaptureSystem& system,
                                       CPromptSeam* prompt)
    : m_capture(capture), m_engine(engine), m_system(system), m_prompt(prompt),
      m_caption(HostString(IDS_CAPTURE_CAPTION))
{
    // Restores the mode that Close stored. An unknown value is put back to 0 by Refresh once there
    // is a budget.
    m_mode = static_cast<int>(ReadSettingInt(kView, 0));
}

CAudioCaptureLogic::~CAudioCaptureLogic()
{
    // The device is stopped but not deleted, so it must still exist when this object is destroyed.
    if (m_capture && m_capture->GetStatus() != kCaptIdle)
        m_capture->Stop();
}

namespace {

// Why the server could not create the capture's file, in words.
std::string StartFailure(DWORD systemError)
{
    switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "its folder does not exist";
    case ERROR_ACCESS_DENIED: return "the file may not be written there";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "the file exists";
    case ERROR_NOT_READY: return "the capture was not ready";
    default: {
        char text[48];
        std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(systemError));
        return text;
    }
    }
}

}  // namespace

// Shows the device's last error to the user and returns true if there was one, which Record uses
// to give up after Configure. The caller must have checked that m_capture is not null.
bool CAudioCaptureLogic::ReportError()
{
    // Indexed by the error code, 1 to 5, so the order must follow the codes. Entry 0 only fills
    // the place of "no error".
    static constexpr UINT kTexts[] = {0, IDS_CAPTURE_ALREADY_RUNNING, IDS_CAPTURE_CONFIG_PROBLEM,
                                      IDS_CAPTURE_NOT_INSTALLED, IDS_CAPTURE_FILE_EXISTS, IDS_CAPTURE_NO_DISK_SPACE};
    const int error = m_capture->GetLastError();
    // Handled before the table because its text needs a second code, the system error from
    // GetStartError.
    if (error == kCaptNotStarted) {
        const std::string text = FormatHostString(IDS_CAPTURE_NOT_STARTED, StartFailure(m_capture->GetStartError()).c_str());
        AskUser(m_prompt, MakePrompt(IDS_CAPTURE_NOT_STARTED, text, MB_OK | MB_ICONWARNING, 0));
        return true;
    }
    if (error < 1 || error > 5)
        return false;
    const UINT id = kTexts[error];
    AskUser(m_prompt, MakePrompt(id, HostString(id), MB_OK | MB_ICONWARNING, 0));
    return true;
}

bool CAudioCaptureLogic::ChooseTarget()
{
    std::string proposed;
    // A numbered name needs a base, so the first file is always named by hand.
    if (m_chosenBefore && ReadSettingInt(kAutoNumber, 0) == 1) {
        char number[16];
        // Base "/takes/song" with number 2 proposes "/takes/song002.wav". Numbers above 999 simply
        // get longer, and the buffer holds any int.
        std::snprintf(number, sizeof number, "%03d.wav", m_autoNumber);
        proposed = m_baseName + number;
    }
    const std::string autoDir = ReadSettingString(kAutoDir, "");
    std::string chosen;
    // The stored folder is offered only if it still exists. Cancelling returns before the number
    // or the flags change.
    if (!m_system.AskSaveFile(HostString(IDS_CAPTURE_SELECT_FILE), HostString(IDS_CAPTURE_FILTER),
                              IsFolder(autoDir) ? autoDir : std::string(), proposed, chosen) ||
        chosen.empty())
        return false;
    // The number moves on only after a stopped take and after the proposal was made from the old
    // value. A first take named by hand is thus followed by a proposal with 001, and accepting
    // that sets up 002.
    if (m_stopped) {
        if (ReadSettingInt(kAutoNumber, 0) == 1)
            ++m_autoNumber;
        m_stopped = false;
    }
    chosen = CanonicalPath(chosen);
    const std::string folder = PathFolder(chosen);
    // Only a local disk holds a capture: removable media, network and optical drives do not.
    const unsigned kind = m_system.DriveKind(folder);
    if (kind != DRIVE_FIXED && kind != DRIVE_RAMDISK) {
        AskUser(m_prompt, MakePrompt(IDS_CAPTURE_NOT_FIXED_DRIVE, HostString(IDS_CAPTURE_NOT_FIXED_DRIVE),
                                     MB_OK | MB_ICONWARNING, 0));
        return false;
    }
    // Stored only after the drive check, so the next dialog does not start on a drive that was
    // refused.
    WriteSettingString(kAutoDir, folder);
    std::error_code ec;
    // The old file goes first because a start can fail on an existing file. Doing it before free
    // space is measured also lets the space it releases count towards the budget.
    if (std::filesystem::exists(chosen, ec) && !std::filesystem::remove(chosen, ec)) {
        AskUser(m_prompt, MakePrompt(IDS_CAPTURE_CANNOT_WRITE, HostString(IDS_CAPTURE_CANNOT_WRITE),
                                     MB_OK | MB_ICONWARNING, 0));
        return false;
    }
    // An accepted proposal must not become the new base, or "song" would grow to "song001" and
    // then "song001002". Only the file name is compared, not the folder.
    if (proposed.empty() || chosen != CanonicalPath(PathJoin(folder, PathName(proposed))))
        m_baseName = NameWithoutExtension(chosen);
    m_chosenBefore = true;
    if (!CopyPathToField(m_config.path, sizeof m_config.path, chosen)) {
        AskUser(m_prompt, MakePrompt(IDS_CAPTURE_CANNOT_WRITE, HostString(IDS_CAPTURE_CANNOT_WRITE),
                                     MB_OK | MB_ICONWARNING, 0));
        return false;
    }
    m_caption = FormatHostString(IDS_CAPTURE_CAPTION_FILE, "", DriveRoot(chosen).c_str(), PathName(chosen).c_str());
    std::uint64_t kb = 0;
    std::uint32_t budget = 0;
    if (!m_system.FreeKilobytes(folder, kb) || !CaptureBudget(kb, budget)) {
        // A budget of 0 is also what makes Refresh show the "no file" text.
        m_config.maxBytes = 0;
        AskUser(m_prompt, MakePrompt(IDS_CAPTURE_DISK_TOO_FULL, HostString(IDS_CAPTURE_DISK_TOO_FULL),
                                     MB_OK | MB_ICONWARNING, 0));
        return false;
    }
    m_config.maxBytes = budget;
    return true;
}

void CAudioCaptureLogic::Record()
{
    if (!m_capture || m_capture->GetStatus() != kCaptIdle)
        return;
    const bool restart = m_resetPending;  // into the same file, with its configuration
    // Cleared at once, so a Reset affects one Record only.
    m_resetPending = false;
    if (!restart) {
        if (!ChooseTarget())
            return;
        // Depth and MIDI sync are fixed per target file: a restart after Reset keeps those of the
        // take before, whatever the settings say now.
        m_config.bitDepth = ReadSettingInt(kBitDepth, 0) != 0 ? 24 : 16;
        m_config.waitForMidi = ReadSettingInt(kSyncToMidi, 0) == 1 ? 1 : 0;
    }
    // A take has the rate the engine's output runs at when it starts.
    const std::uint32_t rate = EngineRate();
    // The device still has its configuration after Reset. Only a changed output rate calls for a
    // new one, because the ring size depends on the rate.
    if (!restart || rate != m_config.sampleRate) {
        m_config.sampleRate = rate;
        m_config.ringBytes = CaptureRingFor(ReadSettingInt(kBufferSize, 1), rate, m_config.bitDepth);
        m_capture->Configure(m_config);
        if (ReportError())
            return;
    }
    m_stopped = false;
    // Must be false before the device starts waiting, or Refresh would take the wait for the
    // sequencer's first start as its stop and end the take.
    m_synced = false;
    // Set only by a successful start and not cleared again; until then Refresh ignores the
    // device's counters.
    if (m_capture->Start())
        m_ownTake = true;
    ReportError();
    Refresh();
}

std::uint32_t CAudioCaptureLogic::EngineRate()
{
    // A missing engine and a rate of 0 both lead to 44,100. Refresh divides by a figure derived
    // from this rate, so it must not be 0.
    const std::uint32_t rate = m_engine ? m_engine->OutputRate() : 0;
    return rate != 0 ? rate : 44100;
}

void CAudioCaptureLogic::Stop()
{
    if (!m_capture)
        return;
    m_capture->Stop();
    // This flag enables the Reset command and lets ChooseTarget move the automatic number on.
    m_stopped = true;
    Refresh();
}

// Only prepares a restart; recording begins with the next Record, which then skips the file
// dialog.
void CAudioCaptureLogic::Reset()
{
    if (!m_capture)
        return;
    m_capture->Reset();
    // Disables Reset again and keeps the automatic number where it is, since the same file is used
    // once more.
    m_stopped = false;
    m_resetPending = true;
    Refresh();
}

void CAudioCaptureLogic::ToggleAutoNumber()
{
    const bool on = ReadSettingInt(kAutoNumber, 0) != 1;
    WriteSettingInt(kAutoNumber, on ? 1 : 0);
    // Switching off starts the count over; switching on leaves it alone.
    if (!on)
        m_autoNumber = 1;
}

void CAudioCaptureLogic::ToggleSyncToMidi()
{
    // Affects the next new file. A take already configured keeps its own waitForMidi.
    WriteSettingInt(kSyncToMidi, ReadSettingInt(kSyncToMidi, 0) != 0 ? 0 : 1);
}

void CAudioCaptureLogic::NextReadoutMode()
{
    // Steps past 3 on purpose: Refresh turns 4 back into 0 when it builds the text.
    ++m_mode;
    Refresh();
}

bool CAudioCaptureLogic::Enabled(int command)
{
    const int status = m_capture ? m_capture->GetStatus() : kCaptIdle;
    switch (command) {
    case kCmdRecord:
        return m_capture && status == kCaptIdle;
    case kCmdStop:
        return m_capture && status != kCaptIdle;
    case kCmdReset:
        // Idle alone is not enough: there must have been a stop since the last start or reset.
        return m_capture && status == kCaptIdle && m_stopped;
    default:
        return true;
    }
}

bool CAudioCaptureLogic::Checked(int command) const
{
    if (command == kCmdAutoNumber)
        return ReadSettingInt(kAutoNumber, 0) == 1;
    if (command == kCmdSyncMidi)
        return ReadSettingInt(kSyncToMidi, 0) != 0;
    return false;
}

// Each call advances state, so it is not a plain getter: it flips the blink and may stop the
// device. The view calls it on every timer tick and the commands call it too.
const CaptureReadout& CAudioCaptureLogic::Refresh()
{
    CaptureReadout r;
    const int status = m_capture ? m_capture->GetStatus() : kCaptIdle;
    switch (status) {
    case kCaptFlowing:
        m_blink = !m_blink;
        r.state = m_blink ? HostString(IDS_CAPTURE_RECORDING) : std::string();
        // Data flowing in a take that waits for MIDI means that the sequencer has started.
        if (m_config.waitForMidi)
            m_synced = true;
        break;
    case kCaptWaitingForMidi:
        r.state = HostString(IDS_CAPTURE_WAIT_SEQUENCER);
        // Waiting again after data has flowed means that the sequencer stopped. The status was
        // read before this stop, so the pane still shows the waiting text until the next call.
        if (m_synced && m_capture) {
            // The sequencer's stop ended the take.
            m_capture->Stop();
            m_stopped = true;
            m_synced = false;
        }
        break;
    case kCaptStalled:
        r.state = HostString(IDS_CAPTURE_WAIT_MIDI_LOOP);
        break;
    default:
        r.state = HostString(IDS_CAPTURE_STOPPED);
        break;
    }

    const std::uint32_t rate = m_config.sampleRate != 0 ? m_config.sampleRate : EngineRate();
    // The general form divides by 1,000 and drops the rest, which would show this rate as 44 kHz.
    if (rate == 44100) {
        r.rate = "44.1 kHz";
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%u kHz", rate / 1000);
        r.rate = text;
    }
    const bool wide = ReadSettingInt(kBitDepth, 0) != 0;
    r.depth = HostString(wide ? IDS_CAPTURE_24_BITS : IDS_CAPTURE_16_BITS);

    // The engine's counts are of the last take anyone started: another program's until this
    // window starts one (the server clears them then).
    const bool counts = m_capture && m_ownTake;
    const std::uint64_t captured = counts ? m_capture->GetNumBytesCaptured() : 0;
    const std::uint64_t budget = m_config.maxBytes;
    r.percent = CapturePercent(captured, budget);
    const std::uint64_t bytesPerSample = wide ? 3 : 2;
    // Bytes per second of stereo sound: 176,400 at 44,100 Hz and 16 bits, 288,000 at 48,000 Hz and
    // 24 bits.
    const std::uint64_t perSecond = std::uint64_t{rate} * bytesPerSample * 2;
    if (budget == 0) {
        r.text = HostString(IDS_CAPTURE_NO_FILE);
    } else if (m_mode == 1) {
        // The comparison keeps the unsigned difference from wrapping when more than the budget was
        // captured. With 141,120,000 bytes left at 176,400 a second the text shows 13:20.
        r.text = HostString(IDS_CAPTURE_TIME_AVAIL) + CaptureTimeText((budget > captured ? budget - captured : 0) / perSecond);
    } else if (m_mode == 2) {
        r.text = HostString(IDS_CAPTURE_SAMPLES_REC) + std::to_string(captured / (bytesPerSample * 2));
    } else if (m_mode == 3) {
        r.text = HostString(IDS_CAPTURE_BYTES_REC) + std::to_string(captured / 1024) + " kb";
    } else {
        // Reached by mode 0 and by any value beyond 3, which is how the cycle closes.
        m_mode = 0;
        r.text = HostString(IDS_CAPTURE_TIME_REC) + CaptureTimeText(captured / perSecond);
    }
    // Time the writer lost is never silent: the readout says how much (whole seconds, a part
    // counted as one), and so does the state once the take has stopped.
    const std::uint64_t lost = counts ? m_capture->GetNumBytesLost() : 0;
    if (lost > 0) {
        // Rounds up, so a single lost byte already shows as one second; at 176,400 a second,
        // 176,401 bytes show as two.
        const std::string lostTime = CaptureTimeText((lost + perSecond - 1) / perSecond);
        if (budget != 0)
            r.text += FormatHostString(IDS_CAPTURE_LOST, lostTime.c_str());
        if (status == kCaptIdle)
            r.state = FormatHostString(IDS_CAPTURE_LOST_STATE, lostTime.c_str());
    }
    // Has to be worked out before m_readout is overwritten. It covers the percentage and bar text
    // only, not the three panes.
    r.barChanged = r.percent != m_readout.percent || r.text != m_readout.text;
    m_readout = r;
    return m_readout;
}

void CAudioCaptureLogic::Close(int x, int y)
{
    // x is kept under kViewTop and y under kViewLeft; StoredPosition reads them back the same way,
    // so the two methods must change together.
    WriteSettingInt(kViewTop, static_cast<DWORD>(x));
    WriteSettingInt(kViewLeft, static_cast<DWORD>(y));
    WriteSettingInt(kView, static_cast<DWORD>(m_mode));
    if (m_capture && m_capture->GetStatus() != kCaptIdle) {
        m_capture->Stop();
        m_stopped = true;
    }
}

bool CAudioCaptureLogic::StoredPosition(int& x, int& y)
{
    // The default 0xFFFFFFFF becomes -1 in the cast. Only -1 in both means that nothing is stored,
    // so a window at x = -1 with another y is still restored.
    x = static_cast<int>(ReadSettingInt(kViewTop, 0xFFFFFFFFu));
    y = static_cast<int>(ReadSettingInt(kViewLeft, 0xFFFFFFFFu));
    return !(x == -1 && y == -1);
}

}  // namespace orbi::host::pages
