// The build progress dialog 364 without its window: what long database work shows (command,
// drives, folder, file), the timing statistics per file type and per change kind of a spy
// scan, and the stop answer the user's Cancel confirmation sets. The window (host/database/ui)
// draws the texts; tests read them here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/database/progress.h"

namespace orbi::db {

// Control ids of dialog 364.
enum BuildDialogControl : int {
    kBuildCommandLabel = 1452,
    kBuildCommandText = 1407,
    kBuildExcludedDrives = 1402,
    kBuildIncludedDrives = 1403,
    kBuildDirectory = 1404,
    kBuildFile = 1405,
    kBuildCancelLower = 1296,
    kBuildCancelUpper = 1297,
    kBuildErrorList = 1424,
    kBuildFileGroup = 1434,    // "OrbiStudio File Type Statistics"
    kBuildChangeGroup = 1453,  // "File Monitor Transfer"
};

// Spy-scan steps of ReportChange.
enum ChangeKind : int {
    kChangeAddFinished = 0,
    kChangeRemoveFinished = 1,
    kChangeRenameDeleteOld = 2,
    kChangeRenameAddNew = 3,
    kChangeRenameFinished = 4,
    kChangeDeleteDirFinished = 5,
    kChangeRenameDirRemoveOld = 6,
    kChangeRenameDirAddNew = 7,
    kChangeRenameDirFinished = 8,
    kChangeFinished = 9,
    kChangeAddFile = 4096,
    kChangeRemoveFile = 4097,
    kChangeDeleteDir = 4101,
    kChangeRebuildTree = 4105,
};

// The clock the statistics are timed with: ticks and ticks per second.
struct TickCounter {
    std::int64_t frequency = 1;
    std::function<std::int64_t()> now;
};
// The monotonic clock in nanoseconds.
TickCounter MonotonicCounter();

// A time in the largest unit that fits: below 1 s "msec", "usec", "nsec", "psec" (each 1000
// times smaller, the first that reaches 1, psec at most); from 60 s "min", from 60 min "hrs",
// from 24 hrs "days"; otherwise "sec".
struct ScaledTime {
    double value;
    const char* unit;
};
ScaledTime ScaleSeconds(double seconds);

// One statistics line: "%s Files: %d %ss at %3.2f %s/%s (%3.2f %s tot)". The average of a line
// without counts is 9999.99 ticks.
std::string StatisticsLine(std::string_view name, int count, std::int64_t totalTicks, std::int64_t frequency,
                           std::string_view unitWord);

struct StatisticsEntry {
    const char* name;
    int control;
    const char* unitWord;
    int count = 0;
    std::int64_t totalTicks = 0;
};

// File lines, in their table order.
enum FileLine : int { kLineOrb, kLineWav, kLineArt, kLineZrp, kLineCrv, kLinePrf, kLineAll, kLineNonType, kLineErrs };
inline constexpr int kFileLines = 9;
// Change lines, in their table order.
enum ChangeLine : int {
    kLineAdd,
    kLineDelete,
    kLineRename,
    kLineDelOldFile,
    kLineReAddFile,
    kLineDeleteDirs,
    kLineRenameDirs,
    kLineDelOldDir,
    kLineReAddDir,
    kLineFixTree,
    kLineOverall,
    kLineChangeErrs,
};
inline constexpr int kChangeLines = 12;

// What the dialog's window does for it.
class IBuildDialogWindow {
public:
    virtual ~IBuildDialogWindow() = default;
    // Shows the groups the statistics switches ask for, resizing the window.
    virtual void Arrange(bool fileStatistics, bool changeStatistics) = 0;
    virtual void ShowAndPaint() = 0;
    virtual void SetText(int control, const std::string& text) = 0;
    // Adds a text to the error list and selects it.
    virtual void AddError(const std::string& text) = 0;
    // Handles the events waiting (the Cancel buttons answer here).
    virtual void Pump() = 0;
};

class CSoundseekBuildDlg : public ISoundseekProgress {
public:
    // `window` may be null (no window: texts are only kept).
    explicit CSoundseekBuildDlg(IBuildDialogWindow* window = nullptr, TickCounter counter = MonotonicCounter());

    // Empties the texts, reads DBCreateStats and DBCreateSpyStats and arranges the window.
    void OnInitDialog();

    void ShowNow() override;
    void AddIncludedDrive(const std::string& path) override;
    void AddExcludedDrive(const std::string& path) override;
    int ShowDirectory(const std::string& path) override;
    int ShowCommand(const std::string& text) override;
    int ReportFile(const std::string& path) override;
    int ReportError(const std::string& path, const std::string& message) override;
    void StartTiming() override;
    void StopTiming() override;
    int ReportChange(int kind, const std::string& path) override;
    void SetChangeTotal(int total) override;

    // Cancel (either button, or closing the window): asks for confirmation; YES stops (1), NO
    // goes on (2); DBCanRefresh becomes "no" either way. Once the program is told to stop it
    // stops (1) without asking or writing.
    void OnCancel();
    int StopAnswer() const { return m_stop; }

    // Counts `ticks` on the line a type text chooses: empty NonCorvaneType, 1-3 characters the
    // type line of that name (none when no name matches), 4 or more an error text (Errs, and
    // the error list); then the All line.
    void CountFile(std::string_view typeText, std::int64_t ticks);

    bool FileStatistics() const { return m_fileStats; }
    bool ChangeStatistics() const { return m_changeStats; }
    // A control's text as last set ("" when never).
    const std::string& Text(int control) const;
    const std::vector<std::string>& Errors() const { return m_errors; }
    const StatisticsEntry& File(int line) const { return m_files[line]; }
    const StatisticsEntry& Change(int line) const { return m_changes[line]; }

private:
    void SetText(int control, const std::string& text);
    void Pump();
    // The report calls' stop answer: the user's, or stop once the program is told to stop.
    int Answer() const;
    void ShowFileAndFolder(const std::string& path);
    void AddTicks(StatisticsEntry& line, std::int64_t ticks);
    bool PumpThisTime();
    std::int64_t FileTicks() const;

    IBuildDialogWindow* m_window;
    TickCounter m_counter;
    int m_stop = kProgressGoOn;
    bool m_fileStats = false;
    bool m_changeStats = false;
    std::string m_included, m_excluded;
    std::array<StatisticsEntry, kFileLines> m_files;
    std::array<StatisticsEntry, kChangeLines> m_changes;
    std::int64_t m_fileStart = 0, m_fileStop = 0;
    bool m_fileStarted = false;  // a file's time is counted only from a start stamp
    bool m_fileStopped = false;
    std::int64_t m_changeStart = 0;
    int m_changeTotal = 0;  // lines of the log being applied, 0 when unknown
    int m_changeDone = 0;   // of them begun
    std::string m_changeType;
    unsigned m_fileCalls = 0;
    std::map<int, std::string> m_texts;
    std::vector<std::string> m_errors;
};

}  // namespace orbi::db
