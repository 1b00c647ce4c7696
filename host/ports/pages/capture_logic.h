// The audio capture window's logic (CAudioCaptureLogic): the target file with automatic
// numbering, the disk budget, Record, Stop and Reset through the capture object, the error
// report, the readout (state, rate, depth, progress and its text) and the window position,
// all in the Settings values of the window. Sizes and budgets are 64-bit; the budget is
// clamped to what a RIFF wave file can hold. Its Qt view (CAudioCaptureWindow) shows the
// tool bar, progress bar and status panes. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "enginectl/capture.h"
#include "host/core/host_seams.h"
#include "host/ports/pages/pages_engine.h"

namespace orbi::host::pages {

// Commands of the tool bar.
inline constexpr int kCmdRecord = 32787;
inline constexpr int kCmdStop = 32789;
inline constexpr int kCmdReset = 32795;
inline constexpr int kCmdAutoNumber = 32792;
inline constexpr int kCmdSyncMidi = 32794;
inline constexpr int kCmdReadout = 32798;

// Free space kept on the drive (KB) and the most data a wave file's RIFF form can hold:
// its size field counts "WAVE", the 26-byte format chunk and the data chunk's header.
inline constexpr std::uint64_t kCaptureReserveKb = 10240;
inline constexpr std::uint64_t kRiffWaveMaxDataBytes = 0xFFFFFFFFull - 4 - (8 + 18) - 8;

// The byte budget for `freeKb` free kilobytes: (free - 10,240 KB) x 1,024, at most
// kRiffWaveMaxDataBytes; false when less than 10,240 KB are free.
bool CaptureBudget(std::uint64_t freeKb, std::uint32_t& budget);
// "%02d:%02d" below an hour, else "%02d:%02d:%02d".
std::string CaptureTimeText(std::uint64_t seconds);
// captured x 100 / budget, rounded, at most 100; 0 without budget.
int CapturePercent(std::uint64_t captured, std::uint64_t budget);
// The ring size of AudioCaptureBufferSize (0-3: 512 KB to 4 MB, else 1 MB).
std::uint32_t CaptureRingBytes(DWORD setting);
// Seconds of the take the ring holds at least, whatever the setting: the writer may be held
// up that long (a busy machine, a load on the server's thread) without losing time.
inline constexpr std::uint32_t kCaptureRingSeconds = 4;
// The ring a take gets: the setting's, or the smallest power of two that holds
// kCaptureRingSeconds at this rate and depth when that is larger (64 MB at most).
std::uint32_t CaptureRingFor(DWORD setting, std::uint32_t rate, unsigned bitDepth);

// What the window asks of the desktop and the disk.
class CCaptureSystem {
public:
    virtual ~CCaptureSystem() = default;
    // The save dialog: title, filter, the folder it starts in and the name it proposes;
    // false on Cancel.
    virtual bool AskSaveFile(const std::string& title, const std::string& filter, const std::string& folder,
                             const std::string& proposed, std::string& chosen) = 0;
    // DRIVE_* of the drive holding `folder` (from the mount table).
    virtual unsigned DriveKind(const std::string& folder) = 0;
    // Free kilobytes of that drive; false when unknown.
    virtual bool FreeKilobytes(const std::string& folder, std::uint64_t& kb) = 0;
};

// The real system: the dialog is the view's; kinds from /proc/self/mounts, space from statvfs.
unsigned DriveKindFromMounts(const std::string& folder);
bool FreeKilobytesOf(const std::string& folder, std::uint64_t& kb);

struct CaptureReadout {
    std::string state;      // status pane 0
    std::string rate;       // pane 1
    std::string depth;      // pane 2
    int percent = 0;        // progress bar
    std::string text;       // progress bar text
    bool barChanged = false;
};

class CAudioCaptureLogic {
public:
    // `capture` null: there is no capture object (no engine host); every command does nothing.
    CAudioCaptureLogic(CCaptureDevice* capture, CPagesEngine* engine, CCaptureSystem& system,
                       CPromptSeam* prompt = nullptr);
    ~CAudioCaptureLogic();  // stops a capture still running

    // Commands and their states.
    void Record();
    void Stop();
    void Reset();
    void ToggleAutoNumber();
    void ToggleSyncToMidi();
    void NextReadoutMode();
    bool Enabled(int command);
    bool Checked(int command) const;

    // Chooses the target (the save dialog and its checks); false when it failed.
    bool ChooseTarget();
    // Refreshes the readout (every timer tick and after commands).
    const CaptureReadout& Refresh();
    const CaptureReadout& Readout() const { return m_readout; }
    // The close: the position stored, a running capture stopped.
    void Close(int x, int y);
    // The stored position; false when none (both -1).
    static bool StoredPosition(int& x, int& y);

    const tagCaptConfig& Config() const { return m_config; }
    const std::string& Caption() const { return m_caption; }
    int AutoNumber() const { return m_autoNumber; }
    int ReadoutMode() const { return m_mode; }
    bool StoppedFlag() const { return m_stopped; }
    bool ResetPending() const { return m_resetPending; }

private:
    bool ReportError();
    // The rate the engine's output runs at now (44,100 Hz when the engine cannot say).
    std::uint32_t EngineRate();

    CCaptureDevice* m_capture;
    CPagesEngine* m_engine;
    CCaptureSystem& m_system;
    CPromptSeam* m_prompt;
    tagCaptConfig m_config{};
    std::string m_baseName;  // folder and name without extension
    std::string m_caption;
    int m_autoNumber = 1;
    bool m_stopped = false;
    bool m_resetPending = false;
    bool m_synced = false;
    bool m_chosenBefore = false;
    bool m_ownTake = false;  // this window started a take: the engine's counts are of its takes
    int m_mode = 0;
    bool m_blink = false;
    CaptureReadout m_readout;
};

}  // namespace orbi::host::pages
