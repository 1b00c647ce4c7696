// The editor program's decisions without windows: the command line, the settings, the
// hand-over request a second start sends, the engine channel slots of the instrument
// frames, the committed size against the temporary space, and the tutorial's search.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbiedit {

// --- Command line ------------------------------------------------------------------------
struct EditorCommandLine {
    int channel = 0;          // 0-15
    int port = 0;             // 0-3
    bool download = false;    // load the file into the engine once it is open
    bool noSplash = false;
    bool fineStartOffset = false;
    bool log = false;         // the instrument file library's chunk log
    bool verify = false;      // CRC verification at open
    int instrumentIndex = -1; // the instrument made current once the file is open; -1 none
    std::string file;         // absolute; "" when none
    bool help = false;        // "--help"
    bool splash = true;       // the splash screen shows
};
// A switch begins with "-" ("/" begins a path); every other argument names the file (the
// first one wins), made absolute against the current folder.
EditorCommandLine ParseEditorCommandLine(const std::vector<std::string>& args);
std::string EditorHelpText();

// --- Settings ------------------------------------------------------------------------------
inline constexpr char kProfileKey[] = "Software\\Corvane\\OrbiSampler Instrument Designer";
inline constexpr char kPreferencesKey[] = "Software\\Corvane\\OrbiSampler Instrument Designer\\Preferences";
inline constexpr char kGeneralKey[] = "Software\\Corvane\\OrbiSampler Instrument Designer\\General";
inline constexpr char kRecentFilesKey[] = "Software\\Corvane\\OrbiSampler Instrument Designer\\Recent File List";
inline constexpr char kWorkspaceKey[] = "Software\\Corvane\\OrbiSampler\\Settings";
inline constexpr int kRecentFileCount = 4;

struct EditorSettings {
    // "Preferences"
    std::string audioEditor;
    bool retuneOnDrag = false;
    bool updateAfterEdit = false;
    bool updateAfterReplace = false;
    std::string tempDir;
    bool warnOnReload = true;
    bool warnOnFullSave = true;
    int middleCOctave = 0;  // default: the library's current value
    int unityGuessMethod = 0;
    bool fileNameOverrides = false;
    int unityNoteAdjust = 0;
    int defaultSplits = 0;  // 0-5: 1, 2, 4, 8, 16, 32 splits
    bool defaultStereo = false;
    bool intWaveNames = false;
    // "General"
    bool maximizeChildren = true;
    bool noQWarning = false;
    bool noCRCWarning = false;
    bool frameMaximized = false;
    // "Recent File List": File1 .. File4, most recent first; "" for none.
    std::array<std::string, kRecentFileCount> recentFiles;
};
EditorSettings ReadEditorSettings();
// Every value the start reads, but FrameMaximized (the main frame writes it); true when
// all were written.
bool WriteEditorSettings(const EditorSettings& settings);
// Puts `path` at the top of the recent files (an equal entry moves up).
void AddRecentFile(EditorSettings& settings, const std::string& path);
// The file dialogs' first folder (HKCU "Software\Corvane\OrbiSampler\Settings"
// ZRWrkSpcDefault, at most 259 characters); "" when not set.
std::string WorkspaceFolder();
// "General" FileOpen: read it and write it back as "".
std::string TakeFileOpen();
bool WriteFileOpen(const std::string& path);

// --- Hand-over ----------------------------------------------------------------------------
inline constexpr std::uint32_t kEditorOpenFileMessage = 0x801B;
inline constexpr char kInstanceName[] = "Orbiedit";
// The running editor's answers to a later start: its request taken (the file opens), or
// refused because the editor is ending; a later start told so waits (at most
// kEndingEditorWaitMs, looking every kEndingEditorLookMs) to be the editor itself.
inline constexpr char kHandOverTaken[] = "ok";
inline constexpr char kHandOverRefused[] = "ending";
inline constexpr int kEndingEditorWaitMs = 30000;
// A file's hand-over is answered once no load, save or other long operation is under way: the
// later start waits that long, within a bound that only stops a hang.
inline constexpr int kHandOverAnswerWaitMs = 120000;
inline constexpr int kEndingEditorLookMs = 50;
// What a second start asks of the running editor: the message, then channel, port, the
// download flag and the instrument index as little-endian 32-bit words, then the absolute
// path (no terminating zero; empty when none).
struct HandOver {
    int channel = 0;
    int port = 0;
    bool download = false;
    int instrumentIndex = -1;
    std::string path;
};
inline constexpr std::size_t kHandOverHeadBytes = 20;
inline constexpr std::size_t kHandOverPathMax = 4096;
std::string EncodeHandOver(const HandOver& request);
// False for anything that is not a whole request: another message, a short head, a path
// too long or holding a zero byte.
bool DecodeHandOver(const std::string& bytes, HandOver& request);
// A channel 0-15 and a port 0-3 as given, anything else 0.
int ClampChannel(int channel);
int ClampPort(int port);

// --- Engine channel slots -----------------------------------------------------------------
inline constexpr int kSlotChannels = 16;
inline constexpr int kSlotPorts = 4;
// 16 channels x 4 ports, each held by at most one frame; a frame holds at most one slot.
class ChannelSlots {
public:
    using Frame = const void*;
    // Where the next frame sits and whether it loads its document into the engine.
    void SetPending(int channel, int port);  // clamped
    void SetPendingDownload(bool download) { m_pendingDownload = download; }
    int PendingChannel() const { return m_pendingChannel; }
    int PendingPort() const { return m_pendingPort; }
    bool PendingDownload() const { return m_pendingDownload; }
    // Forgets the pending values (no frame was made for them).
    void ResetPending();

    // The frame takes the pending slot: fails when another frame holds it; the pending
    // values return to 0 and 0.
    bool ClaimPendingSlot(Frame frame, int& channel, int& port);
    // Channel -1 only removes the frame from every slot; else as ClaimPendingSlot for the
    // given slot (a slot outside the table fails).
    bool ClaimSlot(Frame frame, int channel, int port);
    void ReleaseSlots(Frame frame);
    Frame At(int channel, int port) const;
    // The slot a frame holds; false when none.
    bool SlotOf(Frame frame, int& channel, int& port) const;

private:
    std::array<Frame, kSlotChannels * kSlotPorts> m_slots{};
    int m_pendingChannel = 0;
    int m_pendingPort = 0;
    bool m_pendingDownload = false;
};

// --- Committed size and temporary space ---------------------------------------------------
inline constexpr std::uint32_t kFreeUnknown = 0xFFFFFFFFu;
// The open documents' estimated sizes against the temporary drive's free space.
class CommittedSpace {
public:
    // The free space as the status shows it: the query's bytes, kFreeUnknown when the query
    // failed or 4 GiB or more are free.
    void SetFree(std::optional<std::uint64_t> bytes);
    std::uint32_t Free() const { return m_free; }
    std::uint64_t FreeBytes() const { return m_freeBytes; }  // as the query gave them
    bool FreeKnown() const { return m_freeKnown; }
    // Adds a signed delta (never below 0); true when the warning is due now: the sum went
    // above 95 % of the free bytes ((free / 100) x 95) while the warning was clear. At or
    // below that the warning clears, so it comes again at the next crossing.
    bool Add(std::int64_t delta);
    // The rule again for the present sum (after the free space changed).
    bool Check();
    std::uint64_t Committed() const { return m_committed; }

private:
    std::uint64_t m_committed = 0;
    std::uint32_t m_free = kFreeUnknown;
    std::uint64_t m_freeBytes = 0;
    bool m_freeKnown = false;
    bool m_warned = false;
};
std::string TempDirectoryText(const std::string& directory);  // "Temp directory: %s"
std::string TempFreeText(const CommittedSpace& space);         // "Temp free: %.1f MB" or "<error>"
std::string CommittedText(std::uint64_t bytes);                // "Committed: %.1f MB"
inline constexpr char kSpaceWarning[] = "WARNING: this file may exceed available space on the temp device.";

// The temporary directory a Preferences value names may be used: an existing directory
// that is no drive root ("/").
bool IsUsableTempDirectory(const std::string& directory);

// --- Tutorial -----------------------------------------------------------------------------
inline constexpr char kTutorialFile[] = "TUTORIAL.HLP";
enum class TutorialSearch { NoCdrom, NotFound, Found };
// The CD-ROM drives C to Z in order, each searched at its root for the tutorial file (any
// case); `path` and `folder` name the first found.
TutorialSearch FindTutorial(std::string& path, std::string& folder);

}  // namespace orbiedit
