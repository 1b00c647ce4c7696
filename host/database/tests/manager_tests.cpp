// The manager: the first-run build over two drives, the scan filters and the scope test, the
// opening cases, a backup killed midway, and the re-entry guard.
#include "host/database/tests/manager_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "host/core/firstrun/firstrun_logic.h"
#include "host/core/strings/host_strings.h"
#include "host/database/first_run_database.h"
#include "host/database/settings_dialog.h"
#include "host/database/tests/agreeing_monitor.h"
#include "platform/base/waits_end.h"
#include "testing/child.h"

namespace orbi::db::testing {
namespace {

class DbManager : public ManagerFixture {};

struct NoWindow : orbi::host::firstrun::CChecklistWindow {
    void Show() override {}
    void MarkStep(int) override {}
    void Close() override {}
};

TEST_F(DbManager, FirstRunIndexesEveryFileOfBothDrivesOnceAndLogsTheWalk)
{
    orbi::host::WriteSettingInt("DBLogging", 1);
    Orb(c + "/Orb/Piano.orb", {"Grand Piano"});
    Orb(d + "/deep/a/b/Strings.orb", {"Violins", "Cellos"});
    Wave(c + "/waves/kick.wav");
    Wave(c + "/waves/nested/snare.WAV");
    Wave(d + "/hats.wav");
    Text(c + "/notes.txt");
    Text(d + "/deep/readme.doc");
    // A folder nobody may read (root reads it anyway), and a link back up the tree.
    Wave(c + "/locked/hidden.wav");
    ::chmod((c + "/locked").c_str(), 0);
    std::filesystem::create_directory_symlink(c, c + "/waves/nested/loop");
    std::filesystem::create_symlink(c + "/waves/kick.wav", c + "/waves/alias.wav");

    PathSet expected = TypedFiles(c);
    const PathSet onD = TypedFiles(d);
    expected.insert(onD.begin(), onD.end());
    if (::access((c + "/locked").c_str(), R_OK | X_OK) != 0)
        expected.erase(c + "/locked/hidden.wav");

    orbi::host::firstrun::SetSoundDatabaseMaker(FirstRunDatabaseMaker(&dialogs));
    NoWindow window;
    orbi::host::firstrun::ChecklistSeams seams;
    seams.window = &window;
    seams.makeDatabase = orbi::host::firstrun::SoundDatabaseMaker();
    EXPECT_TRUE(orbi::host::firstrun::RunStartupChecklist(seams));
    orbi::host::firstrun::SetSoundDatabaseMaker({});
    ::chmod((c + "/locked").c_str(), 0700);

    EXPECT_EQ(Held(), expected);
    EXPECT_EQ(Rows(), expected.size());
    EXPECT_EQ(PromptsOfMode(2), 1u);
    EXPECT_EQ(dialogs_script.dialogsAlive, 0);
    EXPECT_TRUE(boxes.empty());
    const std::string log = LogText();
    for (const char* line : {"============ Begining HD Scan\r\n", "============ Finished HD Scan\r\n",
                             "Attempting to add this Directory to Database:\r\n\t",
                             "Attempting to Add Files from this Directory to Database:\r\n\t"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_NE(log.find("Attempting to Add File to Database:\r\n\t" + c + "/Orb/Piano.orb\r\n"), std::string::npos);
    EXPECT_EQ(log.find("/loop/"), std::string::npos);
}

// One table of filter cases: what a scan of every drive indexes, and IsPathInScope agreeing
// with it for every file on the drives.
// A walk takes record numbers in blocks and commits in batches: it leaves the counter at the
// largest number held, everything committed, and never hands out numbers another holder took
// meanwhile.
TEST_F(DbManager, AWalkLeavesTheCounterAtItsLastNumberAndNeverReusesAnothersNumbers)
{
    for (int i = 0; i < 40; ++i) {
        Wave(c + "/w/" + std::to_string(i % 4) + "/t" + std::to_string(i) + ".wav");
        Wave(c + "/x/" + std::to_string(i % 3) + "/u" + std::to_string(i) + ".wav");
    }
    CSoundseekDatabase& m = Manager();
    ASSERT_EQ(m.Store().Open(true), 0);
    m.LoadScanFilters();
    const std::string counter = CSoundseekDatabase::CounterPath();
    const auto counterValue = [&] {
        const rb::Bytes b = rb::ReadBytes(counter);
        return b.size() == 4 ? b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24 : 0u;
    };
    const auto largestHeld = [&] {
        return std::stoul(Column("SELECT max(n) FROM (SELECT max(UID & 4294967295) AS n FROM fpo UNION ALL SELECT "
                                 "max(UID & 4294967295) FROM dro UNION ALL SELECT max(KeywordID & 4294967295) FROM kwo)")
                              .at(0));
    };
    ASSERT_EQ(m.AddFolderTree((c + "/w").c_str(), false, nullptr), 0);
    EXPECT_EQ(Rows(), 40u);
    EXPECT_EQ(counterValue(), largestHeld());

    // Another holder takes 1,000 numbers while the next walk runs.
    std::uint32_t taken = 0;
    dialogs_script.answer = [&](const std::string& call, const std::string&) {
        if (call == "ReportFile" && taken == 0) {
            taken = counterValue() + 1000;
            rb::WriteBytes(counter, rb::U32(taken));
        }
        return 0;
    };
    RecordingProgress progress(dialogs_script);
    ASSERT_EQ(m.AddFolderTree((c + "/x").c_str(), false, &progress), 0);
    EXPECT_EQ(Rows(), 80u);
    EXPECT_GE(counterValue(), taken);
    EXPECT_GT(static_cast<std::uint32_t>(m.NextRecordNumber()), taken);
}

TEST_F(DbManager, ScanFiltersDecideTheWalkAndTheScopeTestAlike)
{
    const std::string t = c + "/t";
    const std::string n = MapDrive('N', "n", DRIVE_REMOTE);
    const PathSet all = {
        Wave(t + "/top.wav"),           Wave(t + "/SAMPLES/a.wav"), Wave(t + "/SAMPLES/sub/b.wav"),
        Wave(t + "/SAMPLES2/c.wav"),    Wave(t + "/TEMP/d.wav"),    Wave(t + "/TEMP/in/d2.wav"),
        Wave(t + "/TEMPO/e.wav"),       Wave(t + "/temp/f.wav"),    Wave(d + "/g.wav"),
        Wave(d + "/sub/h.wav"),         Wave(n + "/net.wav"),
    };
    const std::string orb = Orb(t + "/SAMPLES/x.orb", {"X"});
    const auto except = [&](std::initializer_list<std::string> out) {
        PathSet s = all;
        s.insert(orb);
        s.erase(n + "/net.wav");
        for (const std::string& p : out)
            s.erase(p);
        return s;
    };
    struct Case {
        const char* name;
        std::map<std::string, std::string> db;        // DataBase values
        std::map<std::string, std::string> settings;  // Settings strings
        DWORD allowNet = 0;
        int boxAnswer = IDYES;
        std::function<void(int)> onPrompt;
        PathSet expected;
        std::size_t boxes = 0;
        const char* mode;  // DBFilterDirMode afterwards
    };
    const std::string samples = t + "/SAMPLES";
    const std::vector<Case> cases = {
        {"include SAMPLES", {{"DBFilterDirMode", "Include"}, {"DBFilterDirIncl", samples + "|"}}, {}, 0, IDYES, {},
         {t + "/SAMPLES/a.wav", t + "/SAMPLES/sub/b.wav", orb}, 0, "Include"},
        {"exclude TEMP", {{"DBFilterDirMode", "exclude"}, {"DBFilterDirExcl", t + "/TEMP|"}}, {}, 0, IDYES, {},
         except({t + "/TEMP/d.wav", t + "/TEMP/in/d2.wav"}), 0, "exclude"},
        {"exclude D's folder", {{"DBFilterDirMode", "Exclude"}, {"DBFilterDirExcl", d + "/|"}}, {}, 0, IDYES, {},
         except({d + "/g.wav", d + "/sub/h.wav"}), 0, "Exclude"},
        {"no wave files", {{"DBFilterTypes", "wav"}}, {}, 0, IDYES, {}, {orb}, 0, "All"},
        {"D excluded", {}, {{"ExcludeDrives", "d"}}, 0, IDYES, {}, except({d + "/g.wav", d + "/sub/h.wav"}), 0, "All"},
        {"network drive", {}, {}, 1, IDYES, {}, [&] { PathSet s = except({}); s.insert(n + "/net.wav"); return s; }(), 0,
         "All"},
        {"include without folders, yes", {{"DBFilterDirMode", "Include"}}, {}, 0, IDYES, {}, except({}), 1, "All"},
        {"include without folders, no",
         {{"DBFilterDirMode", "Include"}},
         {},
         0,
         IDNO,
         [&](int mode) {
             if (mode == 4)
                 reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", samples);
         },
         {t + "/SAMPLES/a.wav", t + "/SAMPLES/sub/b.wav", orb},
         1,
         "Include"},
        {"exclude without folders", {{"DBFilterDirMode", "Exclude"}}, {}, 0, IDOK, {}, except({}), 1, "All"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        db.reset();
        RegDeleteTree(HKEY_CURRENT_USER, kDataBaseKey);
        orbi::host::WriteSettingString("ExcludeDrives", "");
        DeleteSetting("AllowNetScan");
        for (const auto& [name, value] : k.db)
            reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, name, value);
        for (const auto& [name, value] : k.settings)
            orbi::host::WriteSettingString(name, value);
        if (k.allowNet)
            orbi::host::WriteSettingInt("AllowNetScan", k.allowNet);
        ::unlink(CSoundseekStore::DatabasePath().c_str());
        boxes.clear();
        boxAnswer = k.boxAnswer;
        dialogs_script = {};
        dialogs_script.onPrompt = k.onPrompt;
        CSoundseekDatabase& m = Manager();
        ASSERT_EQ(m.Store().Open(true), 0);
        m.ScanAllDrives();
        EXPECT_EQ(Held(), k.expected);
        EXPECT_EQ(boxes.size(), k.boxes);
        EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All"), k.mode);
        PathSet everything = all;
        everything.insert(orb);
        for (const std::string& path : everything)
            EXPECT_EQ(m.IsPathInScope(path.c_str()), k.expected.count(path) != 0) << path;
        const bool netWalked = k.expected.count(n + "/net.wav") != 0;
        const auto& calls = dialogs_script.calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Excluded " + n + "/"), netWalked ? 0 : 1);
    }
}

// ---------------------------------------------------------------------------
// Opening.

void Damage(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    const std::string junk(4096, 'x');
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
    ::close(fd);
}

// Every page after the first two overwritten: the header and the schema read, the tables not.
void DamagePages(const std::string& path)
{
    const auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 3 * 4096u) << path;
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    const std::string junk(static_cast<std::size_t>(size) - 2 * 4096, '\xA5');
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 2 * 4096), static_cast<ssize_t>(junk.size()));
    ::close(fd);
}

TEST_F(DbManager, OpeningCases)
{
    const std::string kept = Wave(c + "/kept.wav");
    const std::string later = c + "/later.wav";
    const std::string dbFile = CSoundseekStore::DatabasePath();
    const std::string back = StateFolder("db") + "/back/soundseek.db";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool ask;
        std::vector<std::string> boxes;
        std::size_t rebuilds;  // full-scan prompts
        int result;            // 0, or any failure (-1)
        bool keptHeld;         // the backup's file (restored) rather than a fresh build
        int buildAnswer = 1;   // the full-scan prompt's answer: 0 cancels the build
    };
    const std::string v = "Your database version is old and will not work with this program, Rebuild?";
    const std::string e = "Error Opening Database, Rebuild?";
    const std::string f = "Database could not be opened.";
    const std::string restored = orbi::host::HostString(orbi::host::IDS_DB_DAMAGED_RESTORED);
    const std::string rebuilt = orbi::host::HostString(orbi::host::IDS_DB_DAMAGED_REBUILT);
    const std::vector<Case> cases = {
        {"minor version 5", [] { orbi::host::WriteSettingInt("DBMinorVer", 5); }, true, {v}, 1, 0, false},
        {"major version 2", [] { orbi::host::WriteSettingInt("DBMajorVer", 2); }, true, {v}, 1, 0, false},
        {"damaged file", [&] { Damage(dbFile); }, true, {restored}, 0, 0, true},
        {"damaged pages, header whole", [&] { DamagePages(dbFile); }, true, {restored}, 0, 0, true},
        {"damaged file and backup", [&] { Damage(dbFile); Damage(back); }, true, {rebuilt}, 1, 0, false},
        {"damaged file and backup, the build cancelled", [&] { Damage(dbFile); Damage(back); }, true,
         {orbi::host::HostString(orbi::host::IDS_DB_DAMAGED_EMPTY)}, 1, 0, false, 0},
        {"db folder cannot be written",
         [&] {
             std::filesystem::remove_all(StateFolder("db"));
             rb::WriteBytes(HomeDirectory() + "/db", rb::Bytes{'x'});
         },
         true, {e, f}, 0, -1, false},
        {"StopDBCopy", [&] { Damage(dbFile); orbi::host::WriteSettingInt("StopDBCopy", 1); }, false, {}, 1, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        db.reset();
        if (std::filesystem::is_regular_file(HomeDirectory() + "/db"))
            std::filesystem::remove(HomeDirectory() + "/db");
        std::filesystem::remove_all(StateFolder("db"));
        DeleteSetting("StopDBCopy");
        ::unlink(later.c_str());
        dialogs_script = {};
        // A database holding `kept`, backed up; then `later` indexed after the backup.
        {
            CSoundseekDatabase& m = Manager();
            ASSERT_EQ(m.OpenDatabase(true, true), 0);
            EXPECT_EQ(Held(), PathSet{kept});
            m.Backup();
            Wave(later);
            EXPECT_EQ(m.AddFile(later.c_str()), kStatusAdded);
            db.reset();
        }
        k.arrange();
        boxes.clear();
        dialogs_script = {};
        dialogs_script.promptAnswer[2] = k.buildAnswer;
        // A rebuild deletes the change log: one here before the call, one again at each box.
        WriteLog(Line(orbi::filespy::kOpDeleted, "/nowhere.wav"));
        std::size_t logsDeleted = 0;
        onBox = [&](const std::string&) {
            logsDeleted += !std::filesystem::exists(ChangeLog());
            WriteLog(Line(orbi::filespy::kOpDeleted, "/nowhere.wav"));
        };
        const int r = Manager().OpenDatabase(k.ask, true);
        onBox = nullptr;
        EXPECT_EQ(boxes, k.boxes);
        EXPECT_EQ(PromptsOfMode(2), k.rebuilds);
        if (k.result == 0) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(db->IsStoreOpen());
            EXPECT_EQ(Held(), (k.buildAnswer == 0 ? PathSet{} : k.keptHeld ? PathSet{kept} : PathSet{kept, later}));
        } else {
            EXPECT_NE(r, 0);
            EXPECT_FALSE(db->IsStoreOpen());
            // One rebuild was tried (before the first box), none after the answer Yes.
            EXPECT_EQ(logsDeleted, 1u);
            EXPECT_TRUE(std::filesystem::exists(ChangeLog()));
        }
        ::unlink(ChangeLog().c_str());
    }
    if (std::filesystem::is_regular_file(HomeDirectory() + "/db"))
        std::filesystem::remove(HomeDirectory() + "/db");
}

TEST_F(DbManager, BackupWithStopDBCopyCopiesNothingAndAKilledBackupLeavesTheOldOneWhole)
{
    const std::string first = Wave(c + "/first.wav");
    const std::string second = Wave(c + "/second.wav");
    const std::string back = StateFolder("db") + "/back";
    {
        CSoundseekDatabase& m = Manager();
        ASSERT_EQ(m.Store().Open(true), 0);
        ASSERT_EQ(m.AddFile(first.c_str()), kStatusAdded);
        m.Backup();
        EXPECT_TRUE(m.IsStoreOpen());
        // Enough rows that the copy takes several steps.
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ(m.AddFile(Wave(c + "/many/w" + std::to_string(i) + ".wav").c_str()), kStatusAdded);
        ASSERT_EQ(m.AddFile(second.c_str()), kStatusAdded);
        orbi::host::WriteSettingInt("StopDBCopy", 1);
        const rb::Bytes before = rb::ReadBytes(back + "/soundseek.db");
        m.Backup();
        EXPECT_EQ(rb::ReadBytes(back + "/soundseek.db"), before);
        orbi::host::WriteSettingInt("StopDBCopy", 0);
        db.reset();
    }
    const rb::Bytes counterBefore = rb::ReadBytes(back + "/crvnum.dat");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSoundseekDatabase m;
        int steps = 0;
        m.SetBackupStepHook([&] {
            if (++steps == 1)
                ::raise(SIGKILL);
        });
        m.Backup();
        ::_exit(3);  // not killed: the copy was too small to test anything
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // The old backup opens whole and holds what it held.
    const auto backupPaths = [&] { return FilePathsIn(back + "/soundseek.db"); };
    EXPECT_EQ(backupPaths(), std::vector<std::string>{first});
    EXPECT_EQ(rb::ReadBytes(back + "/crvnum.dat"), counterBefore);
    // The next backup replaces it whole.
    Manager().Backup();
    EXPECT_EQ(backupPaths().size(), 402u);
}

TEST_F(DbManager, UpdateDriveAsksForAnExcludedDriveAndPurgesWhatIsGone)
{
    const std::string onC = Wave(c + "/c.wav");
    const std::string gone = Wave(d + "/sub/gone.wav");
    const std::string fresh = d + "/sub/fresh.wav";
    struct Case {
        const char* name;
        int answer;
        PathSet held;
        std::string excludeAfter;
        std::size_t prompts;
    };
    const std::vector<Case> cases = {
        {"No: nothing walked", IDNO, {onC, gone}, "Cd", 0},
        {"Yes: D walked, its missing file purged", IDYES, {onC, fresh}, "C", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        db.reset();
        std::filesystem::remove_all(StateFolder("db"));
        Wave(gone);
        ::unlink(fresh.c_str());
        CSoundseekDatabase& m = Manager();
        ASSERT_EQ(m.Store().Open(true), 0);
        ASSERT_EQ(m.AddFile(onC.c_str()), kStatusAdded);
        ASSERT_EQ(m.AddFile(gone.c_str()), kStatusAdded);
        std::filesystem::remove(gone);
        Wave(fresh);
        orbi::host::WriteSettingString("ExcludeDrives", "Cd");
        boxes.clear();
        boxAnswer = k.answer;
        dialogs_script = {};
        m.UpdateDrive("D:\\");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Drive 'D:\\' is currently Excluded from Soundseek's Database search.\n\nWould you like to "
                            "add it now? (select 'YES')\n\nSelect 'NO' to abort updating this drive.");
        EXPECT_EQ(Held(), k.held);
        EXPECT_EQ(orbi::host::ReadSettingString("ExcludeDrives", ""), k.excludeAfter);
        EXPECT_EQ(PromptsOfMode(2), k.prompts);
    }
    // No drive: everything is rebuilt (C still left out).
    dialogs_script = {};
    db->UpdateDrive(nullptr);
    EXPECT_EQ(PromptsOfMode(2), 1u);
    EXPECT_EQ(Held(), PathSet{fresh});
}

TEST_F(DbManager, NothingReentersWhileADialogWaits)
{
    Wave(c + "/a.wav");
    Wave(c + "/b.wav");
    CSoundseekDatabase& m = Manager();
    ASSERT_EQ(m.Store().Open(true), 0);
    std::vector<int> answers;
    CSoundseekSearch search;
    dialogs_script.answer = [&](const std::string& call, const std::string&) {
        if (call == "ReportFile") {
            answers.push_back(m.AddFile((c + "/b.wav").c_str()));
            answers.push_back(m.RemoveFile((c + "/a.wav").c_str()));
            answers.push_back(m.OpenDatabase(false, true));
            answers.push_back(m.RebuildDatabase(false));
            answers.push_back(m.RunSearch(search) == nullptr ? -1 : 0);
            answers.push_back(m.IsPathInScope((c + "/b.wav").c_str()) ? 1 : -1);
            m.SpyScan(false, nullptr);
            m.Refresh(true);
        }
        return 0;
    };
    m.ScanAllDrives();
    ASSERT_FALSE(answers.empty());
    for (std::size_t i = 0; i < answers.size(); i += 6)
        EXPECT_EQ(std::vector<int>(answers.begin() + i, answers.begin() + i + 6),
                  (std::vector<int>{kManagerBusy, kManagerBusy, kManagerBusy, kManagerBusy, -1, -1}));
    EXPECT_EQ(Held(), (PathSet{c + "/a.wav", c + "/b.wav"}));
    // Outside the dialog the same calls run.
    EXPECT_EQ(m.RemoveFile((c + "/a.wav").c_str()), kStatusRemoved);
}

// ---------------------------------------------------------------------------
// Another process holding the file's lock; a build killed before its end.

// A process of its own holding the database's write lock until it is killed.
ORBI_TEST_CHILD(database_lock_holder)
{
    sqlite3* handle = nullptr;
    CHECK_OR(sqlite3_open_v2(CSoundseekStore::DatabasePath().c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) ==
                 SQLITE_OK,
             2, "open");
    CHECK_OR(sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, 3, "lock");
    std::ofstream(args.at(0)) << "locked";
    for (;;)
        ::pause();
}

class LockHolder {
public:
    explicit LockHolder(const std::string& ready)
    {
        std::filesystem::remove(ready);
        m_pid = orbi::testing::SpawnChild("database_lock_holder", {ready});
        // Bounded by the test's timeout, never by a sleep's length.
        while (m_pid > 0 && !std::filesystem::exists(ready)) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            ::usleep(10000);
        }
    }
    ~LockHolder() { Release(); }
    bool Holding() const { return m_pid > 0; }
    void Release()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        orbi::testing::WaitChild(m_pid);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

TEST_F(DbManager, ALockedDatabaseAnswersAtOnceSaysSoOnceAndKeepsTheChangesForTheNextRefresh)
{
    // The user-interface thread waits no longer than this for another process's lock, per call.
    static_assert(kLockWaitMs <= 2000);
    const std::string held = Wave(c + "/held.wav");
    {
        CSoundseekDatabase& m = Manager();
        ASSERT_EQ(m.Store().Open(true), 0);
        ASSERT_EQ(m.AddFile(held.c_str()), kStatusAdded);
    }
    const std::string added = Wave(c + "/added.wav");
    const std::string more = Wave(c + "/more.wav");
    const std::string locked = orbi::host::FormatHostString(orbi::host::IDS_DB_WRITE_LOCKED, 1, added.c_str());
    CSoundseekDatabase& m = Manager();
    ASSERT_EQ(m.OpenDatabase(true, true), 0);
    boxes.clear();
    LockHolder holder(HomeDirectory() + "/lock-held");
    ASSERT_TRUE(holder.Holding());
    // Reads go on; one write answers that it failed, says so once, and leaves its line.
    EXPECT_EQ(m.FindFileByPath(held.c_str()), m.FindFileByPath(held.c_str()));
    EXPECT_NE(m.FindFileByPath(held.c_str()), kNone);
    EXPECT_TRUE(IsLockedCode(m.AddFile(added.c_str())));
    EXPECT_EQ(boxes, std::vector<std::string>{locked});
    EXPECT_EQ(ReadText(ChangeLog()), Line(orbi::filespy::kOpChanged, added));
    // A change log applied meanwhile: every line kept, one box for all of them.
    ::unlink(ChangeLog().c_str());
    WriteLog(Line(orbi::filespy::kOpChanged, added) + Line(orbi::filespy::kOpChanged, more) +
             Line(orbi::filespy::kOpDeleted, held));
    boxes.clear();
    m.SpyScan(false, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], orbi::host::FormatHostString(orbi::host::IDS_DB_WRITE_LOCKED, 3, added.c_str()));
    EXPECT_EQ(ReadText(ChangeLog()), Line(orbi::filespy::kOpChanged, added) + Line(orbi::filespy::kOpChanged, more) +
                                         Line(orbi::filespy::kOpDeleted, held));
    EXPECT_EQ(Held(), PathSet{held});
    // The lock gone, the next refresh brings every change in.
    holder.Release();
    boxes.clear();
    m.SpyScan(false, nullptr);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Held(), (PathSet{added, more}));
    EXPECT_FALSE(std::filesystem::exists(ChangeLog()));
}

// A folder the advanced settings newly include while the refresh question is up (through its
// "Advanced ..." button) is walked once the question is answered: the manager is busy with the
// question meanwhile.
TEST_F(DbManager, AFolderIncludedFromTheRefreshQuestionIsWalkedAfterIt)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old");
    const std::string old = Wave(c + "/old/a.wav");
    const std::string there = Wave(c + "/new/b.wav");
    CSoundseekDatabase& m = Manager();
    ASSERT_EQ(m.Store().Open(true), 0);
    m.LoadScanFilters();
    ASSERT_EQ(m.AddFile(old.c_str()), kStatusAdded);
    const timespec later[2] = {{0, UTIME_OMIT}, {1800000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), later, 0), 0);
    WriteLog(Line(orbi::filespy::kOpChanged, old));
    AgreeingMonitor monitor;
    dialogs_script.onPrompt = [&](int mode) {
        if (mode != 1)
            return;
        CSoundseekSettingsDlg settings;
        settings.OnInitDialog();
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old|" + c + "/new");
        settings.Save(monitor);
    };
    const int made = dialogs_script.dialogsMade;
    m.ApplyWaitingChanges(false);
    EXPECT_EQ(dialogs_script.prompts.size(), 1u);
    EXPECT_NE(m.FindFileByPath(there.c_str()), kNone);
    EXPECT_GE(dialogs_script.dialogsMade, made + 2);  // the walk's build dialog, then the refresh's
    EXPECT_FALSE(std::filesystem::exists(ChangeLog()));
}

// The walk of a folder newly included at a save is killed half way: the next open offers to
// complete it, as it does a killed build, and Yes brings in what the walk did not reach.
TEST_F(DbManager, AWalkOfANewlyIncludedFolderKilledHalfWayIsOfferedAtTheNextOpen)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old");
    PathSet all{Wave(c + "/old/a.wav")};
    for (int i = 0; i < 12; ++i)
        all.insert(Wave(c + "/new/f" + std::to_string(i / 4) + "/w" + std::to_string(i) + ".wav"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Manager().OpenDatabase(false, true);  // no database yet: built over the old folder
        int files = 0;
        dialogs_script.answer = [&](const std::string& call, const std::string&) {
            if (call == "ReportFile" && ++files == 6)
                ::raise(SIGKILL);
            return 0;
        };
        CSoundseekSettingsDlg settings;
        settings.OnInitDialog();
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old|" + c + "/new");
        AgreeingMonitor monitor;
        settings.Save(monitor);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_LT(Rows(), all.size());
    EXPECT_TRUE(std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath()));
    CSoundseekDatabase& m = Manager();
    EXPECT_EQ(m.OpenDatabase(true, true), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{orbi::host::HostString(orbi::host::IDS_DB_BUILD_UNFINISHED)});
    EXPECT_EQ(Held(), all);
    EXPECT_FALSE(std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath()));
}

// A walk of newly included folders that ends leaves no mark of an unfinished build, and keeps
// the mark of a build that was left unfinished before it.
TEST_F(DbManager, AWalkOfNewlyIncludedFoldersMarksOnlyItself)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old");
    Wave(c + "/old/a.wav");
    const std::string there = Wave(c + "/new/b.wav");
    CSoundseekDatabase& m = Manager();
    ASSERT_EQ(m.OpenDatabase(false, true), 0);
    bool markedMeanwhile = false;
    dialogs_script.answer = [&](const std::string& call, const std::string&) {
        if (call == "ReportFile")
            markedMeanwhile = std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath());
        return 0;
    };
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", c + "/old|" + c + "/new");
    m.IndexFolders({c + "/new"});
    EXPECT_NE(m.FindFileByPath(there.c_str()), kNone);
    EXPECT_TRUE(markedMeanwhile);
    EXPECT_FALSE(std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath()));
    std::ofstream(CSoundseekDatabase::BuildMarkerPath()) << "";
    m.IndexFolders({c + "/new"});
    EXPECT_TRUE(std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath()));
}

// The disk full for the database while it lives: this process's files cannot grow past `room`
// bytes more than the largest file of the database's folder holds now (its file size limit).
class FullDisk {
public:
    explicit FullDisk(std::uintmax_t room = 64 * 1024)
    {
        std::uintmax_t largest = 0;
        for (const auto& entry : std::filesystem::directory_iterator(StateFolder("db")))
            largest = std::max(largest, entry.is_regular_file() ? entry.file_size() : 0);
        m_set = ::getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        m_previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit full = m_before;
        full.rlim_cur = static_cast<rlim_t>(largest + room);
        m_set = m_set && ::setrlimit(RLIMIT_FSIZE, &full) == 0;
        EXPECT_TRUE(m_set) << "no file size limit";
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_previous);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit m_before{};
    void (*m_previous)(int) = SIG_DFL;
    bool m_set = false;
};

template <typename Work>
void OnAFullDisk(Work&& work)
{
    FullDisk full;
    work();
}

bool TellsAWriteFailure(const std::vector<std::string>& boxes)
{
    return boxes.size() == 1 && boxes[0].find("could not be written") != std::string::npos;
}

// A build whose writes fail (the disk full) stops there and says so, and stays unfinished for
// the next start to complete, as its box says: the start that made it does not offer it.
TEST_F(DbManager, ABuildThatCannotWriteStopsSaysSoAndStaysUnfinished)
{
    PathSet all;
    for (int i = 0; i < 400; ++i)
        all.insert(Wave(c + "/f" + std::to_string(i / 20) + "/w" + std::to_string(i) + ".wav"));
    {
        CSoundseekDatabase& m = Manager();
        ASSERT_EQ(m.Store().Open(true), 0);  // its empty tables, to size the room left
    }
    db.reset();
    OnAFullDisk([&] {
        std::filesystem::remove(CSoundseekStore::DatabasePath());
        EXPECT_EQ(Manager().OpenDatabase(true, true), 0);  // no database: built
    });
    EXPECT_TRUE(TellsAWriteFailure(boxes)) << (boxes.empty() ? std::string("no box") : boxes.back());
    EXPECT_TRUE(!boxes.empty() && boxes[0].find("The next start of OrbiStudio offers to complete the build.") !=
                                      std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath()));
    EXPECT_LT(Held().size(), all.size()) << "the disk did not run full";
    // Nor does another open of this run (the first run's build, then the component's open).
    boxes.clear();
    EXPECT_EQ(Manager().OpenDatabase(true, true), 0);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    db.reset();
    // The next start (a process of its own) offers it, and completes it.
    const pid_t next = ::fork();
    ASSERT_GE(next, 0);
    if (next == 0) {
        const bool opened = Manager().OpenDatabase(true, true) == 0;
        const bool offered =
            boxes == std::vector<std::string>{orbi::host::HostString(orbi::host::IDS_DB_BUILD_UNFINISHED)};
        ::_exit(!opened ? 1 : !offered ? 2 : Held() != all ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the next start: 1 did not open, 2 did not offer the build, 3 did not complete it (" << status << ")";
    EXPECT_EQ(Held(), all);
}

// A change log applied on a full disk (new files, and a new folder's line first or not): the
// pass stops, says so once with where room is needed, and keeps every line it did not store as
// it was written; once room is made, the next refresh brings every file in.
TEST_F(DbManager, AChangeLogThatCannotBeWrittenIsToldAndKeptForTheNextRefresh)
{
    using orbi::filespy::kOpChanged;
    using orbi::filespy::kOpFolder;
    for (const bool folderFirst : {false, true}) {
        SCOPED_TRACE(folderFirst ? "a new folder's line first" : "new files' lines");
        const std::string top = c + (folderFirst ? "/second" : "/first");
        const PathSet before{Wave(top + "/old.wav")};
        CSoundseekDatabase& m = Manager();
        ASSERT_EQ(m.Store().Open(true), 0);
        ASSERT_EQ(m.AddFile(before.begin()->c_str()), kStatusAdded);
        m.LoadScanFilters();
        PathSet all = before;
        std::string log;
        if (folderFirst) {
            for (int i = 0; i < 60; ++i)
                all.insert(Wave(top + "/made/sub/v" + std::to_string(i) + ".wav"));
            log += Line(kOpFolder, "", top + "/made");
        }
        for (int i = 0; i < 300; ++i) {
            const std::string wave = Wave(top + "/new/w" + std::to_string(i) + ".wav");
            all.insert(wave);
            log += Line(kOpChanged, wave);
        }
        const auto scan = [&] {
            std::unique_ptr<ISoundseekProgress> dialog = dialogs.CreateBuildDialog();
            m.SpyScan(true, dialog.get());
        };
        for (int press = 0; press < 2; ++press) {
            SCOPED_TRACE(press);
            if (press == 0)
                WriteLog(log);
            boxes.clear();
            OnAFullDisk(scan);
            EXPECT_TRUE(TellsAWriteFailure(boxes)) << (boxes.empty() ? std::string("no box") : boxes.back());
            EXPECT_TRUE(!boxes.empty() && boxes[0].find(StateFolder("db")) != std::string::npos &&
                        boxes[0].find("(F5)") != std::string::npos);
            const std::string kept = ReadText(ChangeLog() + ".tmp");
            const PathSet held = Held();
            for (const std::string& path : all) {
                if (path.find("/made/") == std::string::npos && before.count(path) == 0 && held.count(path) == 0) {
                    EXPECT_NE(kept.find(Line(kOpChanged, path)), std::string::npos) << path << " is lost";
                }
            }
            if (folderFirst) {
                EXPECT_NE(kept.find(Line(kOpFolder, "", top + "/made")), std::string::npos) << kept.substr(0, 200);
            }
            EXPECT_LT(held.size(), all.size()) << "the disk did not run full";
        }
        boxes.clear();
        scan();
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        EXPECT_EQ(Held(), all);
        EXPECT_FALSE(std::filesystem::exists(ChangeLog() + ".tmp"));
        db.reset();
        std::filesystem::remove_all(top);
        std::filesystem::remove_all(StateFolder("db"));
    }
}

// A disk that runs full after the pass committed a batch of its lines: only the lines from the
// first not committed are kept, as they were written, and the next refresh brings in the rest.
TEST_F(DbManager, AChangeLogThatRunsOutOfRoomMidwayKeepsOnlyWhatWasNotCommitted)
{
    CSoundseekDatabase& m = Manager();
    ASSERT_EQ(m.Store().Open(true), 0);
    m.LoadScanFilters();
    std::vector<std::string> lines;
    PathSet all;
    for (int i = 0; i < 2200; ++i) {
        const std::string wave = Wave(c + "/w" + std::to_string(i / 100) + "/t" + std::to_string(i) + ".wav");
        all.insert(wave);
        lines.push_back(Line(orbi::filespy::kOpChanged, wave));
    }
    std::string log;
    for (const std::string& line : lines)
        log += line;
    WriteLog(log);
    // The disk runs full once more lines are read than a batch holds (a batch is committed).
    std::optional<FullDisk> full;
    int added = 0;
    dialogs_script.answer = [&](const std::string& call, const std::string&) {
        if (call == "Change 0" && ++added == 2100)
            full.emplace(0);
        return 0;
    };
    std::unique_ptr<ISoundseekProgress> dialog = dialogs.CreateBuildDialog();
    m.SpyScan(false, dialog.get());
    full.reset();
    EXPECT_TRUE(TellsAWriteFailure(boxes)) << boxes.size() << " boxes";
    const std::string kept = ReadText(ChangeLog() + ".tmp");
    const PathSet held = Held();
    EXPECT_FALSE(held.empty()) << "nothing was committed";
    EXPECT_LT(held.size(), all.size()) << "the disk did not run full";
    // A tail of the log, whole lines, none of them held; every line before it held.
    ASSERT_TRUE(kept.size() < log.size() && log.compare(log.size() - kept.size(), kept.size(), kept) == 0)
        << kept.substr(0, 200);
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); at += lines[i].size(), ++i) {
        const std::string path = c + "/w" + std::to_string(i / 100) + "/t" + std::to_string(i) + ".wav";
        if (at < log.size() - kept.size()) {
            ASSERT_TRUE(held.count(path)) << path << " is neither held nor kept";
        } else if (at == log.size() - kept.size()) {
            EXPECT_FALSE(held.count(path)) << "the kept lines begin after the first not committed";
        }
    }
    boxes.clear();
    dialogs_script.answer = nullptr;
    m.SpyScan(false, dialog.get());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Held(), all);
}

// A drive update whose waiting changes cannot be written says so once and walks nothing.
TEST_F(DbManager, ADriveUpdateWhoseChangesCannotBeWrittenSaysSoOnce)
{
    const std::string old = Wave(c + "/old.wav");
    CSoundseekDatabase& m = Manager();
    ASSERT_EQ(m.Store().Open(true), 0);
    ASSERT_EQ(m.AddFile(old.c_str()), kStatusAdded);
    std::string log;
    for (int i = 0; i < 300; ++i)
        log += Line(orbi::filespy::kOpChanged, Wave(c + "/new/w" + std::to_string(i) + ".wav"));
    WriteLog(log);
    dialogs_script.calls.clear();
    OnAFullDisk([&] { m.UpdateDrive("C:\\"); });
    EXPECT_TRUE(TellsAWriteFailure(boxes)) << boxes.size() << " boxes";
    EXPECT_TRUE(!boxes.empty() && boxes[0].find("(F5)") != std::string::npos);
    const std::string walked = "Included " + CSoundseekFileServices::DriveRoot('C');
    EXPECT_EQ(std::count(dialogs_script.calls.begin(), dialogs_script.calls.end(), walked), 0) << "the drive was walked";
    EXPECT_EQ(ReadText(ChangeLog() + ".tmp"), log);
    EXPECT_EQ(Held(), PathSet{old});
}

TEST_F(DbManager, ABuildKilledBeforeItsEndIsOfferedAtTheNextOpen)
{
    PathSet all;
    for (int i = 0; i < 12; ++i)
        all.insert(Wave(c + "/f" + std::to_string(i / 4) + "/w" + std::to_string(i) + ".wav"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int files = 0;
        dialogs_script.answer = [&](const std::string& call, const std::string&) {
            if (call == "ReportFile" && ++files == 6)
                ::raise(SIGKILL);
            return 0;
        };
        Manager().OpenDatabase(false, true);  // no database yet: built
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath()));
    const std::string question = orbi::host::HostString(orbi::host::IDS_DB_BUILD_UNFINISHED);
    // Asked once; Yes completes it over what was built.
    const std::size_t before = Rows();
    EXPECT_LT(before, all.size());
    CSoundseekDatabase& m = Manager();
    EXPECT_EQ(m.OpenDatabase(true, true), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{question});
    EXPECT_EQ(PromptsOfMode(2), 1u);
    EXPECT_EQ(Held(), all);
    EXPECT_EQ(Rows(), all.size());
    EXPECT_FALSE(std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath()));
    // Opened again: nothing to offer.
    boxes.clear();
    EXPECT_EQ(Manager().OpenDatabase(true, true), 0);
    EXPECT_TRUE(boxes.empty());
    // Stopped by the user (YES in the cancel box), it is no unfinished build.
    dialogs_script.answer = [](const std::string& call, const std::string&) {
        return call == "ReportFile" ? kProgressStop : 0;
    };
    Manager().RebuildDatabase(false);
    EXPECT_FALSE(db->BuildUnfinished());
    // No: rebuilt from nothing.
    std::ofstream(CSoundseekDatabase::BuildMarkerPath()) << "";
    dialogs_script = {};
    boxes.clear();
    boxAnswer = IDNO;
    EXPECT_EQ(Manager().OpenDatabase(true, true), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{question});
    EXPECT_EQ(PromptsOfMode(2), 1u);
    EXPECT_EQ(Held(), all);
}

// A rebuild whose build is left for later (the question's Cancel) or stopped by the user leaves
// fewer files than the backup made before it: the refresh after it, and the next start, keep
// that backup as it was. A build left for later is offered again at the next start (a process
// of its own), one the user stopped is not.
TEST_F(DbManager, ABuildLeftForLaterOrStoppedNeverReplacesTheBackupWithLess)
{
    PathSet all;
    for (int i = 0; i < 12; ++i)
        all.insert(Wave(c + "/f" + std::to_string(i / 4) + "/w" + std::to_string(i) + ".wav"));
    const std::string back = StateFolder("db") + "/back/soundseek.db";
    struct Case {
        const char* name;
        std::function<void()> script;  // the rebuild's answers
        std::size_t offeredNext;       // build questions at the next start
    };
    const std::vector<Case> cases = {
        {"Build Later", [&] { dialogs_script.promptAnswer[2] = 0; }, 1},
        {"stopped by the user",
         [&] {
             dialogs_script.answer = [](const std::string& call, const std::string&) {
                 return call == "ReportFile" ? kProgressStop : 0;
             };
         },
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        db.reset();
        std::filesystem::remove_all(StateFolder("db"));
        dialogs_script = {};
        {
            CSoundseekDatabase& m = Manager();
            ASSERT_EQ(m.OpenDatabase(false, true), 0);  // no database yet: built
            ASSERT_EQ(Held(), all);
            m.Backup();
        }
        const std::string backed = ReadText(back);
        ASSERT_FALSE(backed.empty());
        k.script();
        db->RebuildDatabase(false);
        db->Refresh(false);
        EXPECT_LT(Held().size(), all.size());
        EXPECT_TRUE(ReadText(back) == backed) << "the backup was replaced";
        db.reset();
        const pid_t next = ::fork();
        ASSERT_GE(next, 0);
        if (next == 0) {
            dialogs_script = {};
            dialogs_script.promptAnswer[2] = 0;
            CSoundseekDatabase& m = Manager();
            const bool opened = m.OpenDatabase(true, true) == 0;
            m.Backup();
            ::_exit(!opened ? 1 : PromptsOfMode(2) != k.offeredNext ? 2 : ReadText(back) != backed ? 3 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(next, &status, 0), next);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the next start: 1 did not open, 2 did not offer the build as it should, 3 replaced the backup ("
            << status << ")";
    }
}

// A stop signal closes the offer to complete a cut build (its box answers No, the build
// question after it is not answered, as rejected boxes do): nothing is rebuilt or deleted, and
// the next open offers it again.
TEST_F(DbManager, AStopSignalAtTheOfferToCompleteACutBuildKeepsWhatWasBuilt)
{
    PathSet all;
    for (int i = 0; i < 12; ++i)
        all.insert(Wave(c + "/f" + std::to_string(i / 4) + "/w" + std::to_string(i) + ".wav"));
    ASSERT_EQ(Manager().OpenDatabase(false, true), 0);
    ASSERT_EQ(Held(), all);
    std::ofstream(CSoundseekDatabase::BuildMarkerPath()) << "";  // as a cut walk leaves it
    const std::string question = orbi::host::HostString(orbi::host::IDS_DB_BUILD_UNFINISHED);

    // Told to stop in a child of its own: the stop lasts as long as its process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        onBox = [](const std::string&) { orbi::RequestStop(); };
        boxAnswer = IDNO;
        dialogs_script.promptAnswer[2] = 0;
        Manager().OpenDatabase(true, true);
        ::_exit(boxes == std::vector<std::string>{question} ? 0 : 4);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the offer was not asked once: " << status;
    EXPECT_EQ(Held(), all);
    EXPECT_TRUE(std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath()));

    EXPECT_EQ(Manager().OpenDatabase(true, true), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{question});
    EXPECT_EQ(Held(), all);
    EXPECT_FALSE(std::filesystem::exists(CSoundseekDatabase::BuildMarkerPath()));
}

}  // namespace
}  // namespace orbi::db::testing
