// The build progress dialog's logic: the unit ladder, the statistics lines, the line a type
// text chooses, the spy-scan steps, the statistics switches and the stop answer.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/database/build_dialog.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace orbi::db {
namespace {

// A hand-moved counter and a window that only records let these tests drive the build dialog's
// logic with exact times and no real window. A typical test writes the two statistics switches,
// builds the dialog, calls OnInitDialog, reports files or changes, and then reads back the
// counters, the texts by control number and the returned answer. The switches stay in the registry
// from one test to the next, so a test whose result depends on them writes both before it builds
// its dialog.
constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";

// A counter moved by hand.
struct ManualCounter {
    // Time stands still unless a test adds to this, so each expected duration is exact and not a
    // range.
    std::int64_t ticks = 0;
    // The returned counter holds a pointer to this object, so the ManualCounter must outlive the
    // dialog and must not move; the tests declare it before the dialog for that reason. The
    // frequency is in ticks per second: at 1000, one tick is a millisecond.
    TickCounter Counter(std::int64_t frequency)
    {
        return {frequency, [this] { return ticks; }};
    }
};

// Takes the place of the real window and keeps what the dialog sends to it. Arrangements and
// errors are appended in call order, while a text replaces the earlier one for the same control.
class RecordingWindow : public IBuildDialogWindow {
public:
    void Arrange(bool files, bool changes) override { arranged.emplace_back(files, changes); }
    void ShowAndPaint() override { ++shown; }
    void SetText(int control, const std::string& text) override { texts[control] = text; }
    void AddError(const std::string& text) override { errors.push_back(text); }
    void Pump() override { ++pumps; }

    // A list and not just the last pair, so that a test can also check that the window was
    // arranged exactly once.
    std::vector<std::pair<bool, bool>> arranged;
    int shown = 0;
    int pumps = 0;
    // Reading a control that was never written yields an empty string, which is how the tests
    // recognise a line that was left blank.
    std::map<int, std::string> texts;
    std::vector<std::string> errors;
};

// The first switch governs the file lines and the second the change lines. Call it before
// OnInitDialog, since the window's arrangement and first texts follow from these values.
void SetStatistics(const char* files, const char* changes)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", files);
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateSpyStats", changes);
}

TEST(BuildDialogTimes, UnitLadderAcrossEveryBoundary)
{
    struct Case {
        double seconds;
        double value;
        const char* unit;
    };
    // Each unit is used from 1 upwards. 0.0010001 s is 1.0001 msec, but 0.0009999 s would be
    // 0.9999 msec and so drops to 999.9 usec. Below a picosecond there is no smaller unit, so
    // 2e-15 s stays 0.002 psec. Upwards the steps are 60, 3600 and 86400 s: 3599 s is still
    // 59.9833 min, and 900000 / 86400 gives 10.4167 days.
    const Case cases[] = {
        {0.5, 500, "msec"},          {0.0010001, 1.0001, "msec"},   {0.0009999, 999.9, "usec"},
        {1.0001e-6, 1.0001, "usec"}, {0.9999e-6, 999.9, "nsec"},    {1.0001e-9, 1.0001, "nsec"},
        {0.9999e-9, 999.9, "psec"},  {2e-15, 0.002, "psec"},        {0.0, 0.0, "psec"},
        {0.9999, 999.9, "msec"},     {1.0, 1.0, "sec"},             {59.99, 59.99, "sec"},
        {60.0, 1.0, "min"},          {90.0, 1.5, "min"},            {3599.0, 59.9833, "min"},
        {3600.0, 1.0, "hrs"},        {86399.0, 23.9997, "hrs"},     {86400.0, 1.0, "days"},
        {900000.0, 10.4167, "days"},
    };
    for (const Case& c : cases) {
        const ScaledTime t = ScaleSeconds(c.seconds);
        EXPECT_STREQ(t.unit, c.unit) << c.seconds;
        // The relative part allows for the table's values being rounded to four decimals. The
        // small constant keeps the allowed difference above zero when the expected value is 0.
        EXPECT_NEAR(t.value, c.value, std::abs(c.value) * 1e-4 + 1e-9) << c.seconds;
    }
}

TEST(BuildDialogTimes, StatisticsLines)
{
    // 90 s in one file; an empty line's average is 9999.99 ticks in the smallest unit that
    // reaches 1.
    EXPECT_EQ(StatisticsLine("Orb", 1, 90'000, 1000, "file"), "Orb Files: 1 files at 1.50 min/file (1.50 min tot)");
    // Average and total choose their units separately: 90 s over two files is 45.00 sec each,
    // while the total is shown as 1.50 min.
    EXPECT_EQ(StatisticsLine("Wav", 2, 90'000, 1000, "file"), "Wav Files: 2 files at 45.00 sec/file (1.50 min tot)");
    // With no files there is no division by zero: 9999.99 ticks at 1e9 per second are 9.99999
    // usec, printed as 10.00. The total of 0 falls through to the smallest unit.
    EXPECT_EQ(StatisticsLine("All", 0, 0, 1'000'000'000, "file"),
              "All Files: 0 files at 10.00 usec/file (0.00 psec tot)");
    EXPECT_EQ(StatisticsLine("All", 0, 0, 1000, "file"), "All Files: 0 files at 10.00 sec/file (0.00 psec tot)");
    EXPECT_EQ(StatisticsLine("All", 0, 0, 1'000'000, "file"), "All Files: 0 files at 10.00 msec/file (0.00 psec tot)");
    // At 1e12 ticks per second a tick is one picosecond, so 3 ticks over 3 fixes average 1.00
    // psec. The plural is the unit with an "s" added, hence "fixs".
    EXPECT_EQ(StatisticsLine("Fix Tree", 3, 3, 1'000'000'000'000LL, "fix"),
              "Fix Tree Files: 3 fixs at 1.00 psec/fix (3.00 psec tot)");
}

TEST(BuildDialog, TheLineATypeTextChooses)
{
    SetStatistics("On", "Off");
    struct Case {
        const char* type;
        int line;  // -1: no type line
        bool error;
    };
    // The match ignores case, as "wav" shows. An unknown type such as "Foo" has no line of its own
    // but still counts in the total, and "BadFile" is counted as an error and also added to the
    // error list.
    const Case cases[] = {
        {"", kLineNonType, false},  {"Orb", kLineOrb, false}, {"wav", kLineWav, false},
        {"Foo", -1, false},         {"BadFile", kLineErrs, true},
    };
    for (const Case& c : cases) {
        RecordingWindow window;
        CSoundseekBuildDlg dlg(&window, MonotonicCounter());
        dlg.OnInitDialog();
        // The ticks are passed in directly, so the real counter supplies only its frequency: 2000
        // ticks shown as 2.00 usec means 1e9 ticks per second.
        dlg.CountFile(c.type, 2000);
        for (int line = 0; line < kFileLines; ++line) {
            // The total line grows for each type and at most one other line with it; the remaining
            // lines must stay at zero.
            const int expected = line == kLineAll || line == c.line ? 1 : 0;
            EXPECT_EQ(dlg.File(line).count, expected) << c.type << " line " << line;
            EXPECT_EQ(dlg.File(line).totalTicks, 2000 * expected) << c.type << " line " << line;
        }
        EXPECT_EQ(window.texts[1414], "All Files: 1 files at 2.00 usec/file (2.00 usec tot)") << c.type;
        // The type text itself becomes the error entry, and only in the case marked as an error.
        EXPECT_EQ(dlg.Errors(), c.error ? std::vector<std::string>{c.type} : std::vector<std::string>{}) << c.type;
        EXPECT_EQ(window.errors, dlg.Errors()) << c.type;
    }
}

TEST(BuildDialog, ReportFileAndReportErrorTimeTheFileAndPumpEvery26thCall)
{
    SetStatistics("On", "On");
    ManualCounter clock;
    RecordingWindow window;
    CSoundseekBuildDlg dlg(&window, clock.Counter(1000));
    dlg.OnInitDialog();
    // 10 ticks lie between start and stop and 1000 follow the stop. If ReportFile measured up to
    // its own call, the average would be 1010 msec and not 10.
    for (int i = 0; i < 52; ++i) {
        dlg.StartTiming();
        clock.ticks += 10;
        dlg.StopTiming();
        clock.ticks += 1000;  // after the stop: not counted
        EXPECT_EQ(dlg.ReportFile("/data/Sounds/piano " + std::to_string(i) + ".ORB"), kProgressGoOn);
    }
    // 52 calls are two full rounds of 26, so the window's messages are pumped twice.
    EXPECT_EQ(window.pumps, 2);
    EXPECT_EQ(dlg.Text(kBuildFile), "Current File: piano 51.ORB");
    EXPECT_EQ(dlg.Text(1416), "Orb Files: 52 files at 10.00 msec/file (520.00 msec tot)");

    // There is no StopTiming here, so the span ends when ReportError is called: 30 ticks, or 30
    // msec.
    dlg.StartTiming();
    clock.ticks += 30;
    dlg.ReportError("/data/bad.wav", "Not a valid file");
    EXPECT_EQ(dlg.Errors(), std::vector<std::string>{"Not a valid file: /data/bad.wav"});
    EXPECT_EQ(dlg.Text(1422), "Errs Files: 1 files at 30.00 msec/file (30.00 msec tot)");
    // The 52 good files and the bad one: an error counts in the total as well as on its own line.
    EXPECT_EQ(dlg.File(kLineAll).count, 53);
    // A file of a type left out counts as NonCorvaneType.
    dlg.ReportFile("");
    EXPECT_EQ(dlg.File(kLineNonType).count, 1);

    // Without a start stamp a file counts no time.
    ManualCounter late;
    // A high starting value makes a missing start stamp visible: measured from zero, a file would
    // be charged 1,000,000 ticks.
    late.ticks = 1'000'000;
    // The dialog also works with a null window; its counters and texts live in the dialog itself.
    CSoundseekBuildDlg fresh(nullptr, late.Counter(1000));
    fresh.OnInitDialog();
    fresh.ReportError("/data/bad.wav", "Not a valid file");
    fresh.ReportFile("/data/a.wav");
    EXPECT_EQ(fresh.File(kLineAll).count, 2);
    EXPECT_EQ(fresh.File(kLineAll).totalTicks, 0);
}

TEST(BuildDialog, EveryChangeKindShowsItsCommandAndGrowsItsLines)
{
    SetStatistics("On", "on");
    struct Case {
        int kind;
        const char* path;
        const char* command;
        std::set<int> fileLines;
        std::set<int> changeLines;
    };
    // Steps that only announce work grow nothing. A finishing step grows the lines of the work it
    // ends, and a middle step closes the one before it: kChangeRenameAddNew books the time of
    // deleting the old name. The two sets name the lines that grow by one; all others must stay at
    // zero.
    const Case cases[] = {
        {kChangeAddFile, "/d/a.wav", "Add File to Database", {}, {}},
        {kChangeRemoveFile, "/d/a.wav", "Remove File from Database", {}, {}},
        {kChangeDeleteDir, "/d/old", "Deleting Directory - Removing Dir from Database", {}, {}},
        {kChangeRebuildTree, "", "Rebuilding the Soundseek TreeView", {}, {}},
        {kChangeAddFinished, "/d/a.wav", "Add File - Finished", {kLineWav, kLineAll}, {kLineAdd, kLineOverall}},
        {kChangeRemoveFinished, "/d/a.wav", "Remove File - Finished", {kLineWav, kLineAll}, {kLineDelete, kLineOverall}},
        {kChangeRenameDeleteOld, "/d/a.wav", "Rename File - Delete Old Filename", {}, {}},
        {kChangeRenameAddNew, "/d/a.wav", "Rename File - Adding New Filename", {kLineWav, kLineAll}, {kLineDelOldFile}},
        {kChangeRenameFinished, "/d/a.wav", "Rename File - Finished", {kLineWav, kLineAll},
         {kLineReAddFile, kLineOverall, kLineRename}},
        {kChangeDeleteDirFinished, "/d/old", "Deleting Directory - Finished", {}, {kLineDeleteDirs}},
        {kChangeRenameDirRemoveOld, "/d/old", "Renaming Directory - Removing Old Dir from Database", {}, {}},
        {kChangeRenameDirAddNew, "/d/old", "Renaming Directory - Add New Directory Name To Database", {},
         {kLineDelOldDir}},
        {kChangeRenameDirFinished, "/d/new", "Renaming Directory - Finished", {}, {kLineReAddDir, kLineRenameDirs,
                                                                                  kLineOverall}},
        {kChangeFinished, "", "Finished", {}, {kLineFixTree, kLineOverall}},
    };
    for (const Case& c : cases) {
        ManualCounter clock;
        RecordingWindow window;
        CSoundseekBuildDlg dlg(&window, clock.Counter(1000));
        dlg.OnInitDialog();
        // The type comes from the step that started the change.
        dlg.ReportChange(kChangeRenameDeleteOld, "/d/a.wav");
        // Only one earlier step has been reported, so a step line and the overall line both get
        // the same 250 ticks.
        clock.ticks += 250;
        EXPECT_EQ(dlg.ReportChange(c.kind, c.path), kProgressGoOn);
        EXPECT_EQ(dlg.Text(kBuildCommandText), c.command) << c.kind;
        EXPECT_EQ(dlg.Text(kBuildCommandLabel), "Current Command:") << c.kind;
        for (int line = 0; line < kFileLines; ++line)
            EXPECT_EQ(dlg.File(line).count, c.fileLines.count(line) ? 1 : 0) << c.kind << " file line " << line;
        for (int line = 0; line < kChangeLines; ++line) {
            const int grown = c.changeLines.count(line) ? 1 : 0;
            EXPECT_EQ(dlg.Change(line).count, grown) << c.kind << " change line " << line;
            EXPECT_EQ(dlg.Change(line).totalTicks, 250 * grown) << c.kind << " change line " << line;
        }
    }

    // An added file of no database type counts as NonCorvaneType; the fix line's unit is "fix".
    ManualCounter clock;
    CSoundseekBuildDlg dlg(nullptr, clock.Counter(1000));
    dlg.OnInitDialog();
    // The start of the change supplies the start time; the finish two ticks later books 2.00 msec
    // on the add line.
    dlg.ReportChange(kChangeAddFile, "/d/readme.txt");
    clock.ticks += 2;
    dlg.ReportChange(kChangeAddFinished, "/d/readme.txt");
    EXPECT_EQ(dlg.File(kLineNonType).count, 1);
    EXPECT_EQ(dlg.Text(1423), "Add Files: 1 files at 2.00 msec/file (2.00 msec tot)");
    dlg.ReportChange(kChangeRebuildTree, "");
    clock.ticks += 1500;
    dlg.ReportChange(kChangeFinished, "");
    EXPECT_EQ(dlg.Text(1448), "Fix Tree Files: 1 fixs at 1.50 sec/fix (1.50 sec tot)");
}

TEST(BuildDialog, AnAddedFileOfADatabaseTypeShowsItsFileAndFolder)
{
    SetStatistics("Off", "Off");
    RecordingWindow window;
    CSoundseekBuildDlg dlg(&window);
    dlg.OnInitDialog();
    // With both statistics switches off the current file and folder are still shown. The path is
    // split at its last slash, and the folder is shown without it.
    dlg.ReportChange(kChangeAddFile, "/mnt/music/Strings/Violin.Orb");
    EXPECT_EQ(dlg.Text(kBuildFile), "Current File: Violin.Orb");
    EXPECT_EQ(dlg.Text(kBuildDirectory), "Current Directory: /mnt/music/Strings");
    dlg.ReportChange(kChangeAddFile, "/mnt/music/notes.txt");
    EXPECT_EQ(dlg.Text(kBuildFile), "Current File: Violin.Orb");  // not a database type: not shown
    dlg.ReportChange(kChangeDeleteDir, "/mnt/music/Old");
    // A directory step shows its whole path as the folder and empties the file name, so that no
    // file of an earlier step appears to belong to it.
    EXPECT_EQ(dlg.Text(kBuildDirectory), "Current Directory: /mnt/music/Old");
    EXPECT_EQ(dlg.Text(kBuildFile), "Current File: ");
}

TEST(BuildDialog, StatisticsSwitchesArrangeTheWindowAndSetTheFirstTexts)
{
    struct Case {
        const char* files;
        const char* changes;
        bool fileLines, changeLines;
    };
    const Case cases[] = {
        {"Off", "Off", false, false},
        {"Off", "On", false, false},  // the change lines need both
        {"On", "Off", true, false},
        {"ON", "on", true, true},
    };
    for (const Case& c : cases) {
        SetStatistics(c.files, c.changes);
        ManualCounter clock;
        RecordingWindow window;
        CSoundseekBuildDlg dlg(&window, clock.Counter(1000));
        dlg.OnInitDialog();
        ASSERT_EQ(window.arranged.size(), 1u);
        EXPECT_EQ(window.arranged[0], std::make_pair(c.fileLines, c.changeLines)) << c.files << c.changes;
        // The first text is not what StatisticsLine gives for no files: it reads "0 sec" without
        // decimals. With the file lines off nothing is written to the control.
        EXPECT_EQ(window.texts[1414], c.fileLines ? "All Files: 0 files at 0 sec/file (0 sec tot)" : "");
        // This first text says "Err", while the line written after a counted error says "Errs" on
        // the same control.
        EXPECT_EQ(window.texts[1422], c.fileLines ? "Err Files: 0 files at 0 sec/file (0 sec tot)" : "");
        EXPECT_EQ(window.texts[1427], c.changeLines ? "Delete Dirs: 0 dirs at 0 sec/dir (0 sec tot)" : "");
        // This control starts blank even when both groups of lines are shown.
        EXPECT_EQ(window.texts[1445], "");
        dlg.ReportChange(kChangeAddFile, "/d/a.orb");
        dlg.ReportChange(kChangeAddFinished, "/d/a.orb");
        // A text appears exactly when its group is shown. With "On" and "Off" only the Orb line at
        // 1416 is written; with "Off" and "On" neither is.
        EXPECT_EQ(window.texts[1423].empty(), !c.changeLines) << c.files << c.changes;
        EXPECT_EQ(window.texts[1416].empty(), !c.fileLines) << c.files << c.changes;
    }
}

TEST(BuildDialog, DrivesAreLetteredByTheDriveMap)
{
    const std::string folder = CanonicalPath(TempDirectory());
    // The drive map is shared beyond this test, so both entries are kept and put back at the end.
    const auto savedC = DriveEntryOf('C');
    const auto savedD = DriveEntryOf('D');
    // The temporary folder lies below C's root as well as being D's own, so the expected "D" shows
    // that the closer entry wins over "/".
    SetDriveEntry('C', DriveEntry{"/", DRIVE_FIXED, {}, {}});
    SetDriveEntry('D', DriveEntry{folder, DRIVE_FIXED, {}, {}});
    SetStatistics("Off", "Off");
    CSoundseekBuildDlg dlg;
    dlg.OnInitDialog();
    dlg.AddIncludedDrive(folder);
    dlg.AddIncludedDrive("/");
    dlg.AddExcludedDrive(folder);
    // Letters follow the order of the calls, not the alphabet, each with a space after it.
    EXPECT_EQ(dlg.Text(kBuildIncludedDrives), "Included Drives: D C ");
    EXPECT_EQ(dlg.Text(kBuildExcludedDrives), "Excluded Drives: D ");
    // The last included drive sets the current directory; excluding a drive afterwards leaves it
    // alone.
    EXPECT_EQ(dlg.Text(kBuildDirectory), "Current Directory: /");
    // A letter that had no entry before gets a default one.
    SetDriveEntry('C', savedC.value_or(DriveEntry{}));
    SetDriveEntry('D', savedD.value_or(DriveEntry{}));
}

TEST(BuildDialog, CancelConfirmationSetsTheStopAnswer)
{
    for (const int answer : {IDYES, IDNO}) {
        // Starts as "yes", so the "no" read at the end must have been written during this pass.
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
        std::vector<std::string> texts;
        // The handler refers to this pass's locals, so the old one has to be back in place before
        // they go out of scope.
        const PromptHandler old = SetPromptHandler([&](const PromptRequest& r) {
            texts.push_back(r.text);
            return answer;
        });
        ManualCounter clock;
        CSoundseekBuildDlg dlg(nullptr, clock.Counter(1000));
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.ShowCommand("Scanning"), kProgressGoOn);
        dlg.OnCancel();
        SetPromptHandler(old);
        // Answering No does not return to kProgressGoOn: it gives kProgressContinue, and each
        // later report returns the chosen answer too.
        const int expected = answer == IDYES ? kProgressStop : kProgressContinue;
        EXPECT_EQ(dlg.StopAnswer(), expected);
        EXPECT_EQ(dlg.ShowDirectory("/"), expected);
        EXPECT_EQ(dlg.ReportFile("/a.orb"), expected);
        EXPECT_EQ(dlg.ReportChange(kChangeFinished, ""), expected);
        ASSERT_EQ(texts.size(), 1u);
        // A search limited to position 0 tests for a prefix, so the rest of the message may change
        // freely.
        EXPECT_EQ(texts[0].rfind("You have decided to cancel the Soundseek Database\n", 0), 0u);
        // Asking is enough to write "no"; it happens for both answers.
        EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", ""), "no");
    }
}

}  // namespace
}  // namespace orbi::db
