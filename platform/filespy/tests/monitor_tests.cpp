// The watcher with each of its sources: the lines it writes for what happens on disk, and
// a reader applying them that ends with the files on disk.
#include "platform/filespy/monitor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include "platform/base/base.h"
#include "platform/filespy/sources.h"
#include "platform/filespy/tests/spy_fixture.h"
#include "shared/filespy_log.h"
#include "testing/child.h"

namespace {

using namespace orbi::filespy;
using namespace orbi::filespy::testing;

// Runs the monitor against real scratch folders, once with inotify and once with fanotify, and
// compares the lines in its log with those the changes should give. Start builds a monitor for
// drive E on root; a test then changes files, waits until the log has the lines it expects and
// mostly compares the whole log, so an extra line fails as surely as a missing one. Since a worker
// thread writes the log, a change that must stay silent is followed by one that must be logged,
// and the wait is for that one. A derived fixture repeats the setup for inotify alone to test its
// watch limit and queue overflow.
constexpr std::uint32_t kDriveE = 1u << 4;
constexpr std::uint32_t kDriveF = 1u << 5;

// Making the source is not proof enough: the mark on a file system can still be refused, so
// Accepts is asked as well.
bool FanotifyPermitted()
{
    auto source = MakeFanotifySource(nullptr);
    return source && source->Accepts(orbi::HomeDirectory());
}

class MonitorTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still follows, with monitor
        // null.
        if (GetParam() == Backend::Fanotify && !FanotifyPermitted())
            GTEST_SKIP() << "this process may not use fanotify filesystem marks";
        root = ScratchFolder("root");
        outside = ScratchFolder("outside");
        // The log gets a folder of its own outside root, so that writing it causes no events in
        // the watched tree.
        log = ScratchFolder("log") + "/scope";
        orbi::SetDriveFolder('E', root);
    }

    void TearDown() override
    {
        // Ends the monitor before the drive folders are taken away and while diagLock and
        // diagnostics, which its callback uses, still exist.
        monitor.reset();
        orbi::SetDriveFolder('E', "");
        orbi::SetDriveFolder('F', "");
    }

    // Sets drives and types before Enable, so watching starts with both in place. The backend
    // check makes sure the test runs on the source it is named for and not on a substitute. A
    // maxWatches of 0 leaves the system's limit.
    Monitor& Start(std::size_t maxWatches = 0, const char* types = ".ORB;.WAV;")
    {
        MonitorOptions options;
        options.backend = GetParam();
        options.maxWatches = maxWatches;
        options.diagnostic = [this](const std::string& line) {
            // The callback may run on the worker while the test thread reads the list.
            std::lock_guard lock(diagLock);
            diagnostics.push_back(line);
        };
        monitor = std::make_unique<Monitor>(std::move(options));
        EXPECT_EQ(monitor->SetDrives(kDriveE), kDriveE);
        monitor->SetTypes(types);
        std::uint32_t watched = 0;
        EXPECT_TRUE(monitor->Enable(log, &watched));
        EXPECT_EQ(watched, kDriveE);
        EXPECT_EQ(monitor->Stats().backend, GetParam());
        return *monitor;
    }

    // Returns copies, so the caller can look at them without the lock while the worker goes on
    // adding.
    std::vector<std::string> Diagnostics(const std::string& containing)
    {
        std::lock_guard lock(diagLock);
        std::vector<std::string> found;
        for (const auto& d : diagnostics)
            if (d.find(containing) != std::string::npos)
                found.push_back(d);
        return found;
    }

    // Writes a file and waits for the log to reach `lines` lines.
    void Sentinel(const std::string& name, std::size_t lines)
    {
        WriteFile(root + "/" + name);
        // lines is the total in the log, the line of this file included. A failure leaves this
        // helper but not the calling test.
        ASSERT_TRUE(WaitForLines(log, lines)) << ::testing::PrintToString(LogLines(log));
    }

    std::string root, outside, log;
    // Declared ahead of diagLock and diagnostics and so destroyed after them; TearDown must reset
    // it first, or a late diagnostic would reach members that are gone.
    std::unique_ptr<Monitor> monitor;
    std::mutex diagLock;
    std::vector<std::string> diagnostics;
};

// Takes the result of FormatLine without a check, so it is meant for paths that fit a line.
// Leaving p2 out gives the form with one path, such as that of a deleted folder.
std::string Line(std::string_view op, const std::string& p1 = {}, const std::string& p2 = {})
{
    return FormatLine(op, p1, p2).value();
}

TEST_P(MonitorTest, EveryChangeGivesItsLineInOrderAndAReaderEndsWithTheFilesOnDisk)
{
    PrepareScenario(root, outside);
    SpyReader reader(log, {root}, kScenarioTypes);
    reader.files = DiskFiles({root}, kScenarioTypes);  // the database as a scan left it
    Start();

    const auto expected = RunScenario(root, outside, log);
    // Checked before the scan, which takes the log away from this path.
    EXPECT_EQ(LogLines(log), expected);

    ASSERT_TRUE(reader.Scan());
    EXPECT_EQ(reader.badLines, std::vector<std::string>{});
    EXPECT_EQ(reader.lines, expected);
    EXPECT_EQ(reader.files, DiskFiles({root}, kScenarioTypes));
    EXPECT_EQ(monitor->Stats().tooLong, 0u);
}

// Names that imitate the log's own syntax must come through as plain names, and paths too long for
// a line must be counted without asking for a rebuild.
TEST_P(MonitorTest, CraftedNamesCannotInjectLinesAndOverlongPathsAreCounted)
{
    WriteFile(root + "/keep.orb");
    // Deep folders made before the monitor starts, so that only the file below them is new.
    std::string deep = root;
    // Each name stays under the usual limit of 255 bytes, yet together they add 502 to the path.
    // With the 9 of "/long.orb" that is 511 plus the length of root, which the assertion below
    // requires to pass 520.
    for (char c : {'a', 'b'}) {
        deep += "/" + std::string(250, c);
        MakeFolder(deep);
    }
    SpyReader reader(log, {root}, kScenarioTypes);
    reader.files = DiskFiles({root}, kScenarioTypes);
    Start();

    // The names contain the star that separates fields, line breaks, a complete AAA line, a Del
    // line and percent signs. One already looks like an escaped star and must still read back
    // unchanged.
    const std::vector<std::string> names = {
        "a*b.orb",
        "c\nAAA**\nd.orb",
        "e\rDel*keep.orb*\n.wav",
        "Dir**x.orb",
        "100%.orb",
        "x%2A.orb",
    };
    std::vector<std::string> expected;
    for (const auto& name : names) {
        WriteFile(root + "/" + name);
        expected.push_back(Line(kOpChanged, root + "/" + name));
    }
    ASSERT_TRUE(WaitForLines(log, expected.size()));

    const std::string longPath = deep + "/long.orb";
    ASSERT_GT(longPath.size(), 520u);
    WriteFile(longPath);  // no line can hold it
    // The old path fits neither a Ren line nor a Del line, so what remains of the rename is the
    // ORW line for the new name.
    Rename(longPath, root + "/short.orb");
    expected.push_back(Line(kOpChanged, root + "/short.orb"));  // the half of the rename that fits
    WriteFile(root + "/end.orb");
    expected.push_back(Line(kOpChanged, root + "/end.orb"));
    ASSERT_TRUE(WaitForLines(log, expected.size()));

    EXPECT_EQ(LogLines(log), expected);
    const MonitorStats stats = monitor->Stats();
    EXPECT_EQ(stats.tooLong, 2u);  // the new file, then its rename
    EXPECT_EQ(stats.rebuilds, 0u);
    // Two lines were left out, but the diagnostic log mentions it once.
    EXPECT_EQ(Diagnostics("too long").size(), 1u);

    ASSERT_TRUE(reader.Scan());
    EXPECT_EQ(reader.badLines, std::vector<std::string>{});
    EXPECT_EQ(reader.rebuilds, 0u);
    for (const auto& name : names)
        EXPECT_EQ(reader.files.count(root + "/" + name), 1u) << name;
    EXPECT_EQ(reader.files, DiskFiles({root}, kScenarioTypes));
}

// Ten thousand files put some twenty thousand events into inotify's queue, so it may overflow if
// the worker falls behind. The test accepts that, provided an AAA line says so.
TEST_P(MonitorTest, ABurstOfTenThousandFilesIsLoggedWhole)
{
    MakeFolder(root + "/burst");
    SpyReader reader(log, {root}, kScenarioTypes);
    Start();
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(root + "/burst/f" + std::to_string(i) + ".wav", "x");
    WriteFile(root + "/end.orb");
    const std::string last = Line(kOpChanged, root + "/end.orb");
    // Waits for the last file's line and not for a number of lines, since after an overflow the
    // number is unknown.
    ASSERT_TRUE(WaitForLine(log, last, 60000));

    ASSERT_TRUE(reader.Scan());
    EXPECT_EQ(reader.badLines, std::vector<std::string>{});
    std::size_t logged = 0;
    // rfind with position 0 matches only at the start of the line, and the comparison adds 1 or 0.
    for (const auto& line : reader.lines)
        logged += line.rfind("ORW*" + root + "/burst/", 0) == 0;
    if (reader.rebuilds == 0) {
        EXPECT_EQ(logged, static_cast<std::size_t>(kFiles));  // nothing lost, or an AAA line stands for it
    }
    // Holds in both cases, whether the reader got a line per file or was told to rebuild.
    EXPECT_EQ(reader.files, DiskFiles({root}, kScenarioTypes));
    std::printf("[ info ] %s: %zu of %d files logged, %zu rebuild lines\n", BackendName(GetParam()), logged, kFiles,
                reader.rebuilds);
}

TEST_P(MonitorTest, SettingsTakeEffectWhileRunning)
{
    const std::string other = ScratchFolder("other");
    orbi::SetDriveFolder('F', other);
    Start();
    std::vector<std::string> expected;

    WriteFile(root + "/a.art");  // not a watched type yet
    // Its line has to be the first in the log, which shows that a.art gave none.
    WriteFile(root + "/a.orb");
    expected.push_back(Line(kOpChanged, root + "/a.orb"));
    ASSERT_TRUE(WaitForLines(log, expected.size()));
    // The new list is in lower case and its second entry has neither dot nor final semicolon; both
    // spellings must be understood.
    monitor->SetTypes(".orb;art");
    WriteFile(root + "/b.art");
    expected.push_back(Line(kOpChanged, root + "/b.art"));
    ASSERT_TRUE(WaitForLines(log, expected.size()));

    // Adds F while the monitor runs. The answer leaves out G, so the mask returned is 48 and not
    // 112.
    EXPECT_EQ(monitor->SetDrives(kDriveE | kDriveF | (1u << 6)), kDriveE | kDriveF);  // G: has no folder
    WriteFile(other + "/c.orb");
    expected.push_back(Line(kOpChanged, other + "/c.orb"));
    ASSERT_TRUE(WaitForLines(log, expected.size()));

    EXPECT_EQ(monitor->SetDrives(kDriveF), kDriveF);  // E: no longer watched, and no line says so
    WriteFile(root + "/d.orb");
    monitor->Disable();
    EXPECT_FALSE(monitor->Stats().enabled);
    // Written while disabled. Enabling again does not catch up on it, so no line may appear for
    // it.
    WriteFile(other + "/e.orb");
    std::uint32_t watched = 0;
    ASSERT_TRUE(monitor->Enable(log, &watched));
    // The drives chosen before Disable are still in effect, without another SetDrives.
    EXPECT_EQ(watched, kDriveF);
    WriteFile(other + "/f.orb");
    expected.push_back(Line(kOpChanged, other + "/f.orb"));
    ASSERT_TRUE(WaitForLines(log, expected.size()));
    // The whole log is compared, which also proves that a.art, d.orb and e.orb left no line.
    EXPECT_EQ(LogLines(log), expected);
}

// The database's folders narrow what is watched: its included folders, every folder but its
// excluded ones, the home folder in place of a root file system; what it covers and cannot be
// watched is named once.
TEST_P(MonitorTest, TheDatabasesFoldersDecideWhatIsWatched)
{
    for (const char* folder : {"/in", "/in/deep", "/out", "/other"})
        MakeFolder(root + folder);
    Start();
    std::vector<std::string> expected;
    // Writes a file that must be logged and waits for its line. Lines keep the order of the
    // changes, so anything wrongly logged before it would show in the final comparison.
    const auto logged = [&](const std::string& path) {
        WriteFile(path);
        expected.push_back(Line(kOpChanged, path));
        ASSERT_TRUE(WaitForLines(log, expected.size())) << ::testing::PrintToString(LogLines(log));
    };

    // From here on only /in and what lies beneath it counts; the three changes that follow lie
    // outside and must stay silent, the new folder included.
    monitor->SetFolders({DatabaseFolders::Mode::Include, {root + "/in", root + "/missing"}});
    WriteFile(root + "/top.orb");
    WriteFile(root + "/other/a.orb");
    MakeFolder(root + "/other/new");
    logged(root + "/in/deep/b.orb");
    EXPECT_EQ(Diagnostics(root + "/missing").size(), 1u);

    // Replaces the included folders instead of adding to them: /other is watched again, and /out
    // is left out with its subfolders.
    monitor->SetFolders({DatabaseFolders::Mode::Exclude, {root + "/out"}});
    WriteFile(root + "/out/c.orb");
    MakeFolder(root + "/out/sub");
    WriteFile(root + "/out/sub/d.orb");
    logged(root + "/other/e.orb");
    // A folder made after the choice is covered too. It gives its own line, and the file written
    // into it afterwards gives another.
    MakeFolder(root + "/later");
    expected.push_back(Line(kOpFolder, root + "/later", root + "/later"));
    ASSERT_TRUE(WaitForLines(log, expected.size()));
    logged(root + "/later/f.orb");

    // A drive on the root file system: its home folder only.
    const std::string home = ScratchFolder("home");
    const char* oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer. oldHome itself is still tested at the end,
    // to tell a variable that was unset from an empty one.
    const std::string keptHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    orbi::SetDriveFolder('F', "/");
    // Drops the exclusion of /out, which the line for /out/j.orb further down depends on.
    monitor->SetFolders({});
    EXPECT_EQ(monitor->SetDrives(kDriveF), kDriveF);
    // The hidden folder, the folder in it and its file must all stay silent, and so must g.orb,
    // which lies outside the home folder.
    MakeFolder(home + "/.cache");
    MakeFolder(home + "/.cache/made");
    WriteFile(home + "/.cache/i.orb");
    WriteFile(outside + "/g.orb");
    logged(home + "/h.orb");
    // Another drive's folder on the root file system is still watched whole.
    EXPECT_EQ(monitor->SetDrives(kDriveE | kDriveF), kDriveE | kDriveF);
    logged(root + "/out/j.orb");
    monitor->SetDrives(kDriveF);
    // F was chosen three times by now, yet the narrowing to the home folder is reported once.
    EXPECT_EQ(Diagnostics("root file system").size(), 1u);
    if (oldHome)
        ::setenv("HOME", keptHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_EQ(LogLines(log), expected);
}

// A watch follows the folder itself and not its path, so writing late.orb after the move can still
// queue an event for the old folder. That event must be dropped, not reported as a file in /new.
TEST_P(MonitorTest, EventsQueuedForAFolderThatLeftAreNotPinnedOnTheNextOne)
{
    MakeFolder(root + "/old");
    Start();
    monitor->HoldEvents(true);  // all three are read together
    Rename(root + "/old", outside + "/old");
    MakeFolder(root + "/new");  // made in the slot the old folder leaves
    WriteFile(outside + "/old/late.orb");
    monitor->HoldEvents(false);
    // Three lines: the old folder leaving, the new one and this file. A line for late.orb would
    // take the place of one of them and fail the comparison.
    Sentinel("end.orb", 3);
    EXPECT_EQ(LogLines(log), (std::vector<std::string>{Line(kOpFolder, root + "/old"), Line(kOpFolder, root + "/new", root + "/new"),
                                                        Line(kOpChanged, root + "/end.orb")}));
}

// Each append to the log is itself a watched file being written and closed. If it were reported,
// the line would cause another append, and so on without end.
TEST_P(MonitorTest, TheLogItselfIsNotReported)
{
    log = root + "/scope.wav";  // a log inside the watched folder, of a watched type
    Start();
    WriteFile(root + "/a.orb");
    ASSERT_TRUE(WaitForLines(log, 1));
    WriteFile(root + "/b.orb");
    // By the time this second file is logged, a line about the first append would have shown up.
    ASSERT_TRUE(WaitForLines(log, 2));
    EXPECT_EQ(LogLines(log), (std::vector<std::string>{Line(kOpChanged, root + "/a.orb"), Line(kOpChanged, root + "/b.orb")}));
}

TEST_P(MonitorTest, AWatchedFolderThatGoesAwayIsReportedOnce)
{
    MakeFolder(root + "/drive");
    const std::string drive = root + "/drive";
    // Replaces the folder from SetUp with one inside root, so that the drive's own folder can be
    // moved away. It must come before Start, which chooses the drives.
    orbi::SetDriveFolder('E', drive);
    Start();
    Rename(drive, outside + "/drive");
    ASSERT_TRUE(WaitForLines(log, 1));
    // The one-path form, as for a folder deleted: its new place is not watched, so there is no new
    // path to give.
    EXPECT_EQ(LogLines(log), std::vector<std::string>{Line(kOpFolder, drive)});
    // Waited for, not just read, since the log line may be there before the figures change.
    EXPECT_TRUE(WaitUntil([&] { return monitor->Stats().drivesWatched == 0; }));
    EXPECT_EQ(Diagnostics("no longer watched").size(), 1u);
    EXPECT_EQ(monitor->Stats().folders, 0u);
}

// In a mount namespace of its own (exit 77 where none can be made): drives E (args[1]) and F,
// a folder in E, watched whole with the source args[0]. A file system mounted in E with no
// drive letter, there before the watching starts, is left out; one mounted at F's folder while
// it runs is watched from there. Unmounted, both folders beneath are watched again.
ORBI_TEST_CHILD(monitor_mounts_inside)
{
    const Backend backend = args.at(0) == BackendName(Backend::Fanotify) ? Backend::Fanotify : Backend::Inotify;
    const std::string root = args.at(1), log = args.at(2);
    // Making the mounts private keeps those made below from spreading to the namespace this
    // process came from.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    const std::string drive = root + "/drive", other = root + "/other";
    MakeFolder(drive);
    MakeFolder(other);
    // Mounted before the monitor exists, so its first walk already has to stop here.
    CHECK_OR(::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m") == 0, 2, "tmpfs: %s", std::strerror(errno));
    orbi::SetDriveFolder('E', root);
    orbi::SetDriveFolder('F', drive);
    MonitorOptions options;
    options.backend = backend;
    Monitor monitor(options);
    monitor.SetTypes(".ORB;");
    CHECK_OR(monitor.SetDrives(kDriveE | kDriveF) == (kDriveE | kDriveF), 3, "the drives are not in effect");
    CHECK_OR(monitor.Enable(log), 4, "no watcher");
    // Searches the whole log, because the number of probe files, and so the place of a line,
    // varies from run to run.
    const auto logged = [&](const std::string& path) {
        const auto lines = LogLines(log);
        return std::find(lines.begin(), lines.end(), Line(kOpChanged, path)) != lines.end();
    };
    // Files are written into `folder` until one is logged.
    int probe = 0;
    const auto watched = [&](const std::string& folder) {
        return WaitUntil(
            [&] {
                // The counter runs on from call to call, so a line logged before a mount or an
                // unmount can never pass for a new one.
                const std::string path = folder + "/probe" + std::to_string(probe++) + ".orb";
                WriteFile(path);
                return logged(path);
            },
            60000);
    };

    // Written ahead of the probe in E, so that its absence means something once the probe has been
    // logged.
    WriteFile(other + "/left-out.orb");
    CHECK_OR(watched(root), 5, "nothing in E was logged");
    CHECK_OR(!logged(other + "/left-out.orb"), 6, "a file system mounted inside E without a letter was watched");
    // Covers a folder that is already being watched. The path stays the same but now leads to the
    // new file system, and the monitor has to notice this from the mount table.
    CHECK_OR(::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=1m") == 0, 7, "tmpfs: %s", std::strerror(errno));
    CHECK_OR(watched(drive), 8, "nothing on the file system mounted at F's folder was logged");

    // Without flags an unmount fails while a file system is in use, so success also shows that the
    // monitor keeps nothing open on either.
    for (const std::string& at : {drive, other})
        CHECK_OR(::umount2(at.c_str(), 0) == 0, 9, "unmount: %s", std::strerror(errno));
    // This folder lay hidden under the mount when watching began, so it was never watched before;
    // now it is an ordinary folder of E.
    CHECK_OR(watched(other), 10, "nothing in %s was logged after the unmount", other.c_str());
    CHECK_OR(watched(drive), 11, "nothing in %s was logged after the unmount", drive.c_str());
    CHECK_OR(monitor.Stats().drivesWatched == (kDriveE | kDriveF), 12, "the drives watched changed");
    return 0;
}

TEST_P(MonitorTest, FileSystemsMountedInsideAreWatchedFromTheirOwnDriveOrLeftOut)
{
    // Needs a process of its own because it changes its mount namespace. The exit code tells which
    // step failed, with 77 kept for a namespace that cannot be made.
    const int rc = orbi::testing::RunChild("monitor_mounts_inside", {BackendName(GetParam()), root, log});
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace can be made here (not root)";
    EXPECT_EQ(rc, 0);
}

// The backend's name becomes part of the test's name, where GoogleTest accepts no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Sources, MonitorTest, ::testing::Values(Backend::Inotify, Backend::Fanotify),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

// --- inotify only: its limits ------------------------------------------------------------

class InotifyLimits : public MonitorTest {};

TEST_P(InotifyLimits, TheWatchLimitIsNamedOnceAndAsksForNoRebuild)
{
    // Root and four folders would need five watches, so a limit of 3 leaves two folders out. The
    // expectation about w.orb needs /d to be one of them.
    for (const char* name : {"/a", "/b", "/c", "/d"})
        MakeFolder(root + name);
    WriteFile(root + "/d/x.orb");
    SpyReader reader(log, {root}, kScenarioTypes);
    Start(3);  // root and two folders
    EXPECT_EQ(monitor->Stats().folders, 3u);

    WriteFile(root + "/y.orb");
    // Its line is still written, because the event comes from root, which is watched; what goes
    // unseen is what happens inside /e.
    MakeFolder(root + "/e");  // cannot be watched either: named no second time
    WriteFile(root + "/z.orb");
    WriteFile(root + "/d/w.orb");  // in a folder not watched: not seen
    const std::vector<std::string> expected = {Line(kOpChanged, root + "/y.orb"),
                                               Line(kOpFolder, root + "/e", root + "/e"), Line(kOpChanged, root + "/z.orb")};
    ASSERT_TRUE(WaitForLines(log, expected.size()));
    EXPECT_EQ(LogLines(log), expected);
    EXPECT_EQ(Diagnostics("watch limit").size(), 1u);
    const MonitorStats stats = monitor->Stats();
    EXPECT_EQ(stats.rebuilds, 0u);
    EXPECT_GE(stats.unwatched, 2u);

    ASSERT_TRUE(reader.Scan());
    EXPECT_EQ(reader.rebuilds, 0u);
    // The reader started out empty and no rebuild was asked for, so it does not learn of /d/x.orb,
    // which was there before. A gap in coverage stays a gap.
    EXPECT_EQ(reader.files, (std::set<std::string>{root + "/y.orb", root + "/z.orb"}));

    // Each enable names the gap again, once.
    monitor->Disable();
    std::uint32_t watched = 0;
    ASSERT_TRUE(monitor->Enable(log, &watched));
    MakeFolder(root + "/f");
    WriteFile(root + "/g.orb");
    ASSERT_TRUE(WaitForLine(log, Line(kOpChanged, root + "/g.orb")));
    // One for each enable: that /f cannot be watched either adds no third.
    EXPECT_EQ(Diagnostics("watch limit").size(), 2u);
    EXPECT_EQ(monitor->Stats().rebuilds, 0u);
}

TEST_P(InotifyLimits, AnOverflowedQueueAsksForARebuildAndWatchingGoesOn)
{
    // Stays 0 when the setting cannot be read. Both that and a limit needing more than about
    // 100000 files skip the test.
    std::size_t queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued == 0 || queued > 200000)
        GTEST_SKIP() << "the event queue holds " << queued << " events";
    MakeFolder(root + "/many");
    SpyReader reader(log, {root}, kScenarioTypes);
    Start();
    // With the worker not reading, the queue has to fill up, whatever the speed of the machine.
    monitor->HoldEvents(true);
    // A limit of 16384, for instance, gives 8292 files and 16584 events, 200 more than the queue
    // holds.
    const std::size_t files = queued / 2 + 100;  // two events each: created, written
    for (std::size_t i = 0; i < files; ++i)
        WriteFile(root + "/many/f" + std::to_string(i) + ".orb", "x");
    monitor->HoldEvents(false);
    ASSERT_TRUE(WaitForLine(log, Line(kOpRebuild), 60000));

    // Shows that watching outlives the overflow: the new folder is reported, and so is a file
    // written inside it.
    MakeFolder(root + "/later");
    ASSERT_TRUE(WaitForLine(log, Line(kOpFolder, root + "/later", root + "/later")));
    WriteFile(root + "/later/g.orb");
    ASSERT_TRUE(WaitForLine(log, Line(kOpChanged, root + "/later/g.orb")));
    const MonitorStats stats = monitor->Stats();
    // However many events were dropped, they count as one overflow, one AAA line and one
    // diagnostic.
    EXPECT_EQ(stats.overflows, 1u);
    EXPECT_EQ(stats.rebuilds, 1u);
    EXPECT_EQ(Diagnostics("overflowed").size(), 1u);

    ASSERT_TRUE(reader.Scan());
    EXPECT_EQ(reader.badLines, std::vector<std::string>{});
    // Files whose events were dropped have no line of their own; the reader can know them only
    // through the rebuild.
    EXPECT_EQ(reader.files, DiskFiles({root}, kScenarioTypes));
}

// Inotify alone, since these tests rely on maxWatches and on the length of inotify's queue.
INSTANTIATE_TEST_SUITE_P(Sources, InotifyLimits, ::testing::Values(Backend::Inotify),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
