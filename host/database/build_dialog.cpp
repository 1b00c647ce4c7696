/*
 * Drives the progress window of a database build: it turns reports from the running work into
 * control texts, running counts and timings. OnInitDialog reads which statistics are wanted, and
 * the later calls obey those two flags. File reports are timed between StartTiming and StopTiming,
 * while change reports measure from the latest step marked as a start. Both end in AddTicks, which
 * rewrites one statistics line. Cancelling only stores an answer that the report calls return, so
 * the worker has to check their results and stop by itself.
 */
#include "host/database/build_dialog.h"

#include <cctype>
#include <chrono>
#include <cstdio>

#include "host/core/strings/host_strings.h"
#include "host/database/keywords.h"
#include "platform/base/base.h"
#include "platform/base/waits_end.h"
#include "platform/registry/registry.h"

namespace orbi::db {

namespace {

constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";
// Stands in for the average when nothing was counted, avoiding a division by zero. At a frequency
// of 1000000000 it is shown as 10.00 usec.
constexpr double kEmptyAverageTicks = 9999.99;
// Repainting for each file would slow the work, so the frequent reports pump the window once in
// this many calls.
constexpr unsigned kPumpEvery = 26;

constexpr const char* kCancelText =
    "You have decided to cancel the Soundseek Database\n"
    "creation.  You can rebuild it later by right-mouse\n"
    "clicking on a the Soundseek 'LocalSampler' and\n"
    "selecting 'Rebuild Entire Soundseek Database'\n\n"
    "Please confirm this decision:\n"
    "   YES     - Quit, and run Orbihost with what I have so far\n"
    "   NO       - Continue building Database\n";

constexpr const char* kZeroTail = " Files: 0 files at 0 sec/file (0 sec tot)";

// The change lines' first texts; the lines not named start empty.
struct StartText {
    int control;
    const char* text;
};
constexpr StartText kChangeStartTexts[] = {
    {1423, "Add Files: 0 files at 0 sec/file (0 sec tot)"},
    {1425, "Delete Files: 0 files at 0 sec/file (0 sec tot)"},
    {1426, "Rename Files: 0 files at 0 sec/file (0 sec tot)"},
    {1427, "Delete Dirs: 0 dirs at 0 sec/dir (0 sec tot)"},
    {1433, "Rename Dirs: 0 dirs at 0 sec/dir (0 sec tot)"},
    {1435, "Del Old Dirs: 0 dirs at 0 sec/dir (0 sec tot)"},
    {1443, "Re-Add Files: 0 files at 0 sec/file (0 sec tot)"},
    {1439, "Err Files: 0 files at 0 sec/file (0 sec tot)"},
};

// The name each file line's first text shows (the errors line's is "Err").
constexpr const char* kFileStartNames[kFileLines] = {"Orb", "Wav", "Art", "Zrp", "Crv", "Prf",
                                                     "All", "NonCorvaneType", "Err"};

// How one reported change kind is handled. `start` restarts the clock; the other steps read it.
// `typeLines` also counts the elapsed time on the line of the file's type, and `lines` are indexes
// into the change statistics.
struct ChangeStep {
    int kind;
    const char* command;
    bool start;
    bool typeLines;
    std::vector<int> lines;
};
// The table is built on the first call and lives until the program ends, so ReportChange can keep
// a pointer to one of its entries.
const std::vector<ChangeStep>& ChangeSteps()
{
    static const std::vector<ChangeStep> steps{
        {kChangeAddFile, "Add File to Database", true, false, {}},
        {kChangeRemoveFile, "Remove File from Database", true, false, {}},
        {kChangeDeleteDir, "Deleting Directory - Removing Dir from Database", true, false, {}},
        {kChangeRebuildTree, "Rebuilding the Soundseek TreeView", true, false, {}},
        {kChangeAddFinished, "Add File - Finished", false, true, {kLineAdd, kLineOverall}},
        {kChangeRemoveFinished, "Remove File - Finished", false, true, {kLineDelete, kLineOverall}},
        {kChangeRenameDeleteOld, "Rename File - Delete Old Filename", true, false, {}},
        {kChangeRenameAddNew, "Rename File - Adding New Filename", false, true, {kLineDelOldFile}},
        {kChangeRenameFinished, "Rename File - Finished", false, true, {kLineReAddFile, kLineOverall, kLineRename}},
        {kChangeDeleteDirFinished, "Deleting Directory - Finished", false, false, {kLineDeleteDirs}},
        {kChangeRenameDirRemoveOld, "Renaming Directory - Removing Old Dir from Database", true, false, {}},
        {kChangeRenameDirAddNew, "Renaming Directory - Add New Directory Name To Database", false, false,
         {kLineDelOldDir}},
        {kChangeRenameDirFinished, "Renaming Directory - Finished", false, false,
         {kLineReAddDir, kLineRenameDirs, kLineOverall}},
        {kChangeFinished, "Finished", false, false, {kLineFixTree, kLineOverall}},
    };
    return steps;
}

// Case is ignored, and any other text, including an empty one, counts as off.
bool IsOn(const std::string& value)
{
    return AsciiLower(value) == "on";
}

// The name part of a path (after its last "/").
std::string NamePart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The drive letter of a path: the drive map's, or an old "X:" form's.
char DriveLetterOf(const std::string& path)
{
    if (const char letter = LetterOfPath(path))
        return letter;
    // "c:/waves" gives 'C'. The casts keep isalpha and toupper defined for bytes above 127.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return 0;
}

}  // namespace

// Ticks are nanoseconds of the steady clock, which does not jump when the system time is changed,
// so differences between two readings stay meaningful.
TickCounter MonotonicCounter()
{
    return {1'000'000'000, [] {
                return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     std::chrono::steady_clock::now().time_since_epoch())
                                                     .count());
            }};
}

// Picks the unit that keeps the number readable: 0.0005 becomes 500 usec, 90 becomes 1.5 min and
// 7200 becomes 2 hrs.
ScaledTime ScaleSeconds(double seconds)
{
    if (seconds < 1.0) {
        static const char* const kSmall[] = {"msec", "usec", "nsec", "psec"};
        double value = seconds * 1000.0;
        int unit = 0;
        // Stops at psec, the last entry of the table, so a zero duration ends there as 0 psec
        // instead of looping on.
        while (value < 1.0 && unit < 3) {
            value *= 1000.0;
            ++unit;
        }
        return {value, kSmall[unit]};
    }
    if (seconds < 60.0)
        return {seconds, "sec"};
    const double minutes = seconds / 60.0;
    if (minutes < 60.0)
        return {minutes, "min"};
    const double hours = minutes / 60.0;
    if (hours < 24.0)
        return {hours, "hrs"};
    return {hours / 24.0, "days"};
}

// Four files in 2000000000 ticks at a frequency of 1000000000 under the name "Wav" give "Wav
// Files: 4 files at 500.00 msec/file (2.00 sec tot)". The average and the total choose their units
// separately.
std::string StatisticsLine(std::string_view name, int count, std::int64_t totalTicks, std::int64_t frequency,
                           std::string_view unitWord)
{
    // A frequency of zero or less would break the division, so ticks are then taken as seconds.
    const double perSecond = frequency > 0 ? static_cast<double>(frequency) : 1.0;
    const double averageTicks = count > 0 ? static_cast<double>(totalTicks) / count : kEmptyAverageTicks;
    const ScaledTime average = ScaleSeconds(averageTicks / perSecond);
    const ScaledTime total = ScaleSeconds(static_cast<double>(totalTicks) / perSecond);
    const std::string n(name), unit(unitWord);
    // snprintf cuts an overlong name to fit and still terminates the text.
    char text[512];
    std::snprintf(text, sizeof text, "%s Files: %d %ss at %3.2f %s/%s (%3.2f %s tot)", n.c_str(), count, unit.c_str(),
                  average.value, average.unit, unit.c_str(), total.value, total.unit);
    return text;
}

CSoundseekBuildDlg::CSoundseekBuildDlg(IBuildDialogWindow* window, TickCounter counter)
    : m_window(window),
      m_counter(std::move(counter)),
      m_files{{{"Orb", 1416, "file"},
               {"Wav", 1419, "file"},
               {"Art", 1418, "file"},
               {"Zrp", 1417, "file"},
               {"Crv", 1420, "file"},
               {"Prf", 1421, "file"},
               {"All", 1414, "file"},
               {"NonCorvaneType", 1415, "file"},
               {"Errs", 1422, "file"}}},
      m_changes{{{"Add", 1423, "file"},
                 {"Delete", 1425, "file"},
                 {"Rename", 1426, "file"},
                 {"Del Old", 1441, "file"},
                 {"Re-Add", 1443, "file"},
                 {"Delete Dirs", 1427, "file"},
                 {"Rename Dirs", 1433, "file"},
                 {"Del Old", 1435, "file"},
                 {"Re-Add", 1436, "file"},
                 {"Fix Tree", 1448, "fix"},
                 {"Overall", 1445, "file"},
                 {"Errs", 1439, "file"}}}
{
    // A counter without a function or with no positive frequency is replaced as a whole, so later
    // code can call `now` and divide by the frequency without testing them.
    if (!m_counter.now || m_counter.frequency <= 0)
        m_counter = MonotonicCounter();
}

// Has to run before the reports: it sets the two statistics flags and gives each control its first
// text. The window is arranged last, when both flags are known.
void CSoundseekBuildDlg::OnInitDialog()
{
    for (int control : {kBuildCommandLabel, kBuildCommandText, kBuildIncludedDrives, kBuildExcludedDrives,
                        kBuildDirectory, kBuildFile})
        SetText(control, "");
    m_fileStats = IsOn(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", "Off"));
    const bool spy = IsOn(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateSpyStats", "Off"));
    // Change statistics need both settings on; the spy setting alone shows nothing.
    m_changeStats = m_fileStats && spy;
    // All change lines are emptied first, because the start texts cover only some of them.
    for (const StatisticsEntry& line : m_changes)
        SetText(line.control, "");
    if (m_changeStats)
        for (const StartText& start : kChangeStartTexts)
            SetText(start.control, start.text);
    for (int i = 0; i < kFileLines; ++i)
        SetText(m_files[i].control, m_fileStats ? std::string(kFileStartNames[i]) + kZeroTail : std::string());
    if (m_window)
        m_window->Arrange(m_fileStats, m_changeStats);
}

void CSoundseekBuildDlg::ShowNow()
{
    if (m_window)
        m_window->ShowAndPaint();
}

void CSoundseekBuildDlg::AddIncludedDrive(const std::string& path)
{
    // Letters collect over the calls, so drives C and D read "C D ". A path without a letter
    // leaves the list as it was.
    if (const char letter = DriveLetterOf(path)) {
        m_included += letter;
        m_included += ' ';
    }
    SetText(kBuildIncludedDrives, "Included Drives: " + m_included);
    SetText(kBuildDirectory, "Current Directory: " + path);
}

void CSoundseekBuildDlg::AddExcludedDrive(const std::string& path)
{
    if (const char letter = DriveLetterOf(path)) {
        m_excluded += letter;
        m_excluded += ' ';
    }
    SetText(kBuildExcludedDrives, "Excluded Drives: " + m_excluded);
}

int CSoundseekBuildDlg::ShowDirectory(const std::string& path)
{
    SetText(kBuildDirectory, "Current Directory: " + path);
    Pump();
    return Answer();
}

int CSoundseekBuildDlg::ShowCommand(const std::string& text)
{
    SetText(kBuildCommandLabel, "Current Command:");
    SetText(kBuildCommandText, text);
    Pump();
    return Answer();
}

// Shows the file name, and with statistics on counts the file by the last three characters of its
// path: "Kick.WAV" counts as "WAV".
int CSoundseekBuildDlg::ReportFile(const std::string& path)
{
    SetText(kBuildFile, "Current File: " + NamePart(path));
    if (PumpThisTime())
        Pump();
    if (m_fileStats)
        CountFile(path.size() <= 3 ? std::string_view(path) : std::string_view(path).substr(path.size() - 3),
                  FileTicks());
    return Answer();
}

// The message and path are joined into a text longer than a type name, which is how CountFile
// tells an error from a file type.
int CSoundseekBuildDlg::ReportError(const std::string& path, const std::string& message)
{
    if (m_fileStats)
        CountFile(message + ": " + path, FileTicks());
    return Answer();
}

// Begins a new measurement and forgets the previous stop. Without file statistics the clock is not
// read at all.
void CSoundseekBuildDlg::StartTiming()
{
    if (!m_fileStats)
        return;
    m_fileStart = m_counter.now();
    m_fileStarted = true;
    m_fileStopped = false;
}

void CSoundseekBuildDlg::StopTiming()
{
    if (!m_fileStats)
        return;
    m_fileStop = m_counter.now();
    m_fileStopped = true;
}

// The length of `typeText` decides its meaning: empty is a file of no known type, up to three
// characters is a type name, and anything longer is an error message, which is also kept and
// passed to the window.
void CSoundseekBuildDlg::CountFile(std::string_view typeText, std::int64_t ticks)
{
    StatisticsEntry* line = nullptr;
    if (typeText.empty()) {
        line = &m_files[kLineNonType];
    } else if (typeText.size() <= 3) {
        // Case is ignored. A short text that matches no type leaves `line` null, so the file
        // counts only in the overall line.
        for (int i = kLineOrb; i <= kLinePrf; ++i)
            if (AsciiLower(typeText) == AsciiLower(m_files[i].name))
                line = &m_files[i];
    } else {
        line = &m_files[kLineErrs];
        const std::string error(typeText);
        m_errors.push_back(error);
        if (m_window)
            m_window->AddError(error);
    }
    if (line)
        AddTicks(*line, ticks);
    // Errors and unknown types are included in the overall count too.
    AddTicks(m_files[kLineAll], ticks);
}

// Handles one step of a change. A start step stores the time and, for file changes, the type; a
// later step charges the time since then to its lines. Steps of one change must therefore arrive
// in order, with no other start between them.
int CSoundseekBuildDlg::ReportChange(int kind, const std::string& path)
{
    const ChangeStep* step = nullptr;
    for (const ChangeStep& s : ChangeSteps())
        if (s.kind == kind)
            step = &s;
    // An unknown kind changes no text and no count; the caller still learns whether to stop.
    if (!step)
        return Answer();
    // A line of the log begins with one of these: how far the log is goes beside the command.
    const bool lineBegins = kind == kChangeAddFile || kind == kChangeRemoveFile || kind == kChangeRenameDeleteOld ||
                            kind == kChangeRenameDirRemoveOld;
    // The count stops at the total, so the label cannot read "change 13 of 12". With no total set
    // it stays at zero and the label shows no numbers.
    if (lineBegins && m_changeDone < m_changeTotal)
        ++m_changeDone;
    SetText(kBuildCommandLabel, m_changeTotal > 0 ? "Current Command (change " + std::to_string(m_changeDone) +
                                                        " of " + std::to_string(m_changeTotal) + "):"
                                                  : std::string("Current Command:"));
    SetText(kBuildCommandText, step->command);
    if (step->start) {
        m_changeStart = m_counter.now();
        if (kind == kChangeAddFile || kind == kChangeRemoveFile || kind == kChangeRenameDeleteOld) {
            const std::string extension = PathExtension(path);
            // Kept for the finishing step, which does not look at its own path. An extension of no
            // known type is stored as empty, which CountFile puts on the line for files of no
            // type.
            m_changeType = TypeOfExtension(extension) != 0 ? extension : std::string();
        }
        if (kind == kChangeAddFile || kind == kChangeRemoveFile) {
            // Files of no known type leave the shown file and folder unchanged.
            if (!m_changeType.empty())
                ShowFileAndFolder(path);
            if (PumpThisTime())
                Pump();
            return Answer();
        }
        if (kind == kChangeDeleteDir) {
            SetText(kBuildDirectory, "Current Directory: " + path);
            SetText(kBuildFile, "Current File: ");
        }
        Pump();
        return Answer();
    }
    // The start is not reset here. If a rename starts at 0, adds the new name at 3 and finishes at
    // 10, "Del Old" receives 3 and "Rename" the whole 10.
    const std::int64_t ticks = m_counter.now() - m_changeStart;
    if (step->typeLines && m_fileStats)
        CountFile(m_changeType, ticks);
    // The type lines above need only file statistics; these lines need the change statistics as
    // well.
    if (m_changeStats)
        for (int line : step->lines)
            AddTicks(m_changes[line], ticks);
    // A file's line is short work: the window is drawn at the pump's pace, not after each one.
    if (kind != kChangeAddFinished && kind != kChangeRemoveFinished)
        Pump();
    else if (PumpThisTime())
        Pump();
    return Answer();
}

// Begins a new log: the progress count returns to zero, and a negative total is treated as none.
void CSoundseekBuildDlg::SetChangeTotal(int total)
{
    m_changeTotal = total > 0 ? total : 0;
    m_changeDone = 0;
}

void CSoundseekBuildDlg::OnCancel()
{
    // The program is stopping (a stop signal rejects the dialogs): the work stops unasked, and
    // the next start is not kept from offering the build again.
    if (orbi::StopRequested()) {
        m_stop = kProgressStop;
        return;
    }
    const int answer = UserPrompt(kCancelText, orbi::host::HostString(orbi::host::IDS_APP_CAPTION), MB_YESNO | MB_ICONQUESTION);
    // The choice is only stored here; the work sees it when its next report returns. Answering No
    // sets the state back to continue. The stop request is read again because it may arrive while
    // the question is open.
    m_stop = answer == IDYES || orbi::StopRequested() ? kProgressStop : kProgressContinue;
    if (orbi::StopRequested())  // a stop signal while the question was up
        return;
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "no");
}

const std::string& CSoundseekBuildDlg::Text(int control) const
{
    // An unknown control gets this static string, so the returned reference never points at a
    // temporary.
    static const std::string kEmpty;
    const auto it = m_texts.find(control);
    return it == m_texts.end() ? kEmpty : it->second;
}

void CSoundseekBuildDlg::SetText(int control, const std::string& text)
{
    // The text is stored even without a window, so Text can answer in either case.
    m_texts[control] = text;
    if (m_window)
        m_window->SetText(control, text);
}

void CSoundseekBuildDlg::Pump()
{
    if (m_window)
        m_window->Pump();
}

int CSoundseekBuildDlg::Answer() const
{
    // Told to stop (a stop signal), the program does not wait for the work to end.
    return orbi::StopRequested() ? kProgressStop : m_stop;
}

std::int64_t CSoundseekBuildDlg::FileTicks() const
{
    // Before the first StartTiming there is no start to subtract, so files count with zero time.
    if (!m_fileStarted)
        return 0;
    // While the timing still runs, the time up to now is used.
    return (m_fileStopped ? m_fileStop : m_counter.now()) - m_fileStart;
}

bool CSoundseekBuildDlg::PumpThisTime()
{
    // The counter is shared by file reports and the frequent change reports, so the pace covers
    // both together.
    return ++m_fileCalls % kPumpEvery == 0;
}

void CSoundseekBuildDlg::ShowFileAndFolder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    SetText(kBuildFile, "Current File: " + NamePart(path));
    // "/waves/Kick.wav" shows the directory "/waves"; a path without a slash shows an empty one.
    SetText(kBuildDirectory, "Current Directory: " + (slash == std::string::npos ? std::string() : path.substr(0, slash)));
}

void CSoundseekBuildDlg::AddTicks(StatisticsEntry& line, std::int64_t ticks)
{
    ++line.count;
    // A negative difference adds no time but is still counted, so the total never shrinks.
    line.totalTicks += ticks < 0 ? 0 : ticks;
    SetText(line.control, StatisticsLine(line.name, line.count, line.totalTicks, m_counter.frequency, line.unitWord));
}

}  // namespace orbi::db
