// End to end: the message server Msgpump32 runs the file monitor filespy.so on drive E (a
// folder of the test mapped to E); files and folders on E are made, renamed, moved and
// deleted; a spy scan then brings the database to exactly the typed files on E.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/core/util/settings.h"
#include "host/database/database.h"
#include "host/database/tests/manager_fixture.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/registry/registry.h"
#include "shared/filespy_log.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"

namespace orbi::db::testing {
namespace {

namespace fs = std::filesystem;
namespace rt = orbi::testing;

PathSet Held()
{
    const std::vector<std::string> paths = FilePathsIn(CSoundseekStore::DatabasePath());
    return PathSet(paths.begin(), paths.end());
}

std::string Text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Copy(const std::string& from, const std::string& to)
{
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

TEST(SoundDatabaseEndToEnd, ASpyScanAppliesWhatTheMonitorInTheServerSaw)
{
    const std::string e = CanonicalPath(PathJoin(TempDirectory(), "drive-e-db-" + std::to_string(getpid())));
    const std::string outside = e + "-outside";
    const std::string work = e + "-work";
    for (const std::string& f : {e, outside, work}) {
        fs::remove_all(f);
        fs::create_directories(f);
    }
    // Templates made away from E, copied in (one write each).
    const std::string orb = work + "/t.orb";
    ASSERT_TRUE(WriteOrb(orb, {"Grand"}));
    const std::string wav = work + "/t.wav";
    rt::WriteBytes(wav, WaveBytes({{"INAM", "Tone"}}));

    // E before the server starts, indexed by a walk.
    Copy(orb, e + "/keep/piano.orb");
    Copy(wav, e + "/keep/kick.wav");
    Copy(wav, e + "/ren/a.wav");
    Copy(orb, e + "/across/from/x.orb");
    Copy(wav, e + "/out/leave.wav");
    Copy(wav, e + "/del/gone.wav");
    Copy(wav, e + "/olddir/in/w.wav");
    Copy(orb, e + "/olddir/o.orb");
    Copy(wav, e + "/treeout/t.wav");
    Copy(wav, e + "/treedel/sub/u.wav");
    Copy(wav, outside + "/treein/v.wav");
    rt::WriteBytes(e + "/keep/readme.txt", rt::Bytes{'x'});

    ASSERT_TRUE(drives::MapFolder('E', e));
    drives::ApplyDriveMap(drives::LoadDriveMap());
    ASSERT_EQ(GetDriveType("E:\\"), static_cast<UINT>(DRIVE_FIXED));
    rt::WriteMsgpumpStartSettings();
    const char* kDb = "Software\\Corvane\\DataBase";
    reg::WriteDword(HKEY_CURRENT_USER, kDb, "ScopeOn", 1);
    reg::WriteDword(HKEY_CURRENT_USER, kDb, "ScopeFilterDrives", 1u << ('E' - 'A'));
    reg::WriteString(HKEY_CURRENT_USER, kDb, "DBFilterTypes", "");
    orbi::host::WriteSettingString("ExcludeDrives", "");

    auto db = std::make_unique<CSoundseekDatabase>();
    ASSERT_EQ(db->Store().Open(true), 0);
    db->LoadScanFilters();
    ASSERT_EQ(db->AddFolderTree(e.c_str(), false, nullptr), 0);
    ASSERT_EQ(Held(), TypedFiles(e));
    db.reset();

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.startSettings = false;
    ASSERT_TRUE(server.Start(options)) << server.Output();
    const std::string log = orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName());
    const auto logged = [&](const std::string& line) {
        return rt::WaitUntil([&] { return Text(log).find(line) != std::string::npos; }, 60000);
    };
    // The monitor watches E once a file written there is logged.
    Copy(wav, e + "/probe.wav");
    ASSERT_TRUE(logged(*orbi::filespy::FormatLine(orbi::filespy::kOpChanged, e + "/probe.wav"))) << server.Output();

    Copy(orb, e + "/new/made.orb");                           // a new folder, then a file in it
    Copy(wav, e + "/keep/new.wav");                           // a new file
    fs::rename(e + "/ren/a.wav", e + "/ren/b.wav");           // renamed within its folder
    fs::rename(e + "/across/from/x.orb", e + "/across/y.orb");  // moved across folders
    fs::rename(e + "/out/leave.wav", outside + "/leave.wav");  // moved out
    fs::remove(e + "/del/gone.wav");                           // deleted
    fs::rename(e + "/olddir", e + "/newdir");                  // a folder renamed
    fs::rename(e + "/treeout", outside + "/treeout");          // a folder moved out
    fs::remove_all(e + "/treedel");                            // a folder deleted
    fs::rename(outside + "/treein", e + "/treein");            // a folder moved in
    Copy(orb, e + "/keep/piano.orb");                          // rewritten
    Copy(wav, e + "/end.wav");
    ASSERT_TRUE(logged(*orbi::filespy::FormatLine(orbi::filespy::kOpChanged, e + "/end.wav"))) << Text(log);

    ASSERT_NE(Held(), TypedFiles(e));
    db = std::make_unique<CSoundseekDatabase>();
    ASSERT_EQ(db->Store().Open(true), 0);
    db->LoadScanFilters();
    db->SpyScan(false, nullptr);
    EXPECT_EQ(Held(), TypedFiles(e)) << Text(log);
    EXPECT_FALSE(fs::exists(log + ".tmp"));
    db.reset();

    EXPECT_EQ(server.Stop(), 0) << server.Output();
    drives::ForgetLetter('E');
    for (const std::string& f : {e, outside, work})
        fs::remove_all(f);
}

// A first build over two copies of one bank, the monitor in the server watching them: the
// duplicate-GUID repair rewrites one copy in place; that write is the database's own, so the
// change log asks nothing afterwards and nothing of it is left.
TEST(SoundDatabaseEndToEnd, AFirstBuildAsksNothingForItsOwnWrites)
{
    const std::string e = CanonicalPath(PathJoin(TempDirectory(), "drive-e-dup-" + std::to_string(getpid())));
    fs::remove_all(e);
    fs::create_directories(e + "/banks");
    const std::string one = e + "/banks/one.orb";
    const std::string two = e + "/banks/two.orb";
    ASSERT_TRUE(WriteOrb(one, {"Grand", "Upright", "Electric"}));
    Copy(one, two);
    const rt::Bytes original = rt::ReadBytes(one);
    // Closed after an open for writing once the build is done, unchanged: its line is the last
    // the monitor writes of what came before it, and changes nothing either.
    const std::string marker = e + "/marker.wav";
    rt::WriteBytes(marker, WaveBytes({{"INAM", "Marker"}}));

    ASSERT_TRUE(drives::MapFolder('E', e));
    drives::ApplyDriveMap(drives::LoadDriveMap());
    rt::WriteMsgpumpStartSettings();
    const char* kDb = "Software\\Corvane\\DataBase";
    reg::WriteDword(HKEY_CURRENT_USER, kDb, "ScopeOn", 1);
    reg::WriteDword(HKEY_CURRENT_USER, kDb, "ScopeFilterDrives", 1u << ('E' - 'A'));
    reg::WriteString(HKEY_CURRENT_USER, kDb, "DBFilterTypes", "");
    // The build walks E only.
    std::string others;
    for (int i = 0; i < 26; ++i)
        if ((GetLogicalDrives() & (1u << i)) && i != 'E' - 'A')
            others += static_cast<char>('A' + i);
    orbi::host::WriteSettingString("ExcludeDrives", others);

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.startSettings = false;
    ASSERT_TRUE(server.Start(options)) << server.Output();
    const std::string log = orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName());
    const auto logged = [&](const std::string& path) {
        const std::string line = *orbi::filespy::FormatLine(orbi::filespy::kOpChanged, path);
        return rt::WaitUntil([&] { return Text(log).find(line) != std::string::npos; }, 60000);
    };
    // The monitor watches E once a file written there is logged.
    Copy(one, e + "/probe.orb");
    ASSERT_TRUE(logged(e + "/probe.orb")) << server.Output();
    fs::remove(e + "/probe.orb");
    fs::remove(log);

    DialogScript script;
    ScriptedDialogs dialogs(script);
    auto db = std::make_unique<CSoundseekDatabase>();
    db->SetDialogs(&dialogs);
    ASSERT_EQ(db->RebuildDatabase(false), 0);
    ASSERT_EQ(Held(), (PathSet{one, two, marker}));
    // One copy was rewritten with GUIDs of its own, and the monitor logged that write.
    const std::string rewritten = rt::ReadBytes(one) != original ? one : two;
    ASSERT_NE(rt::ReadBytes(rewritten), original);
    ASSERT_TRUE(logged(rewritten)) << Text(log);
    ::close(::open(marker.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(logged(marker)) << Text(log);

    db->ApplyWaitingChanges(false);
    std::size_t refreshPrompts = 0;
    for (const auto& prompt : script.prompts)
        refreshPrompts += prompt.first == 1;
    EXPECT_EQ(refreshPrompts, 0u);
    EXPECT_FALSE(fs::exists(log)) << Text(log);
    EXPECT_FALSE(fs::exists(log + ".tmp"));
    EXPECT_EQ(Held(), (PathSet{one, two, marker}));
    db.reset();

    EXPECT_EQ(server.Stop(), 0) << server.Output();
    drives::ForgetLetter('E');
    fs::remove_all(e);
}

// In a mount namespace of its own, the database including two folders and the server's monitor
// running: a file system is mounted at one included folder, a lettered one inside the other.
// Files written on them are logged and the refresh from the change log finds them, as a rebuild
// does; a file system without a letter inside an included folder stays out of both. Unmounted,
// the folders beneath are watched again. Exit 77: no mount namespace can be made.
ORBI_TEST_CHILD(mount_at_included_folder)
{
    const std::string top = args.at(0);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    const std::string sounds = top + "/sounds";  // included; a folder is bound onto it
    const std::string more = top + "/more";      // included
    const std::string disk = more + "/disk";     // a lettered file system is mounted here
    const std::string ram = more + "/ram";       // a file system without a letter, from the start
    const std::string source = top + "/source";
    for (const std::string& f : {sounds, disk, ram, source})
        fs::create_directories(f);
    CHECK_OR(::mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=1m") == 0, 2, "tmpfs: %s", std::strerror(errno));
    CHECK_OR(drives::MapFolder('X', disk), 3, "no letter for %s", disk.c_str());
    drives::ApplyDriveMap(drives::LoadDriveMap());
    rt::WriteMsgpumpStartSettings();
    const char* kDb = "Software\\Corvane\\DataBase";
    reg::WriteDword(HKEY_CURRENT_USER, kDb, "ScopeOn", 1);
    // The drives as the settings saved them before anything was mounted.
    reg::WriteDword(HKEY_CURRENT_USER, kDb, "ScopeFilterDrives", GetLogicalDrives() & ~(1u << ('X' - 'A')));
    reg::WriteString(HKEY_CURRENT_USER, kDb, "DBFilterTypes", "");
    reg::WriteString(HKEY_CURRENT_USER, kDb, "DBFilterDirMode", "Include");
    reg::WriteString(HKEY_CURRENT_USER, kDb, "DBFilterDirIncl", sounds + "|" + more);
    orbi::host::WriteSettingString("ExcludeDrives", "");
    const std::string log = orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName());
    const auto logged = [&](const std::string& path) {
        return Text(log).find(*orbi::filespy::FormatLine(orbi::filespy::kOpChanged, path)) != std::string::npos;
    };
    const auto write = [](const std::string& path) { rt::WriteBytes(path, WaveBytes({{"INAM", "Take"}})); };
    // Files are written into `folder` until one is logged; then `name`, which must be logged.
    int probe = 0;
    const auto watched = [&](const std::string& folder, const std::string& name) {
        const bool any = rt::WaitUntil(
            [&] {
                const std::string path = folder + "/probe" + std::to_string(probe++) + ".wav";
                write(path);
                return logged(path);
            },
            60000);
        write(folder + "/" + name);
        return any && rt::WaitUntil([&] { return logged(folder + "/" + name); }, 60000);
    };
    // The refresh from the change log (F5), or a rebuild, in a database of this process.
    const auto update = [](bool rebuild) {
        DialogScript script;
        ScriptedDialogs dialogs(script);
        CSoundseekDatabase db;
        db.SetDialogs(&dialogs);
        if (db.Store().Open(true) != 0)
            return PathSet{};
        db.LoadScanFilters();
        if (rebuild)
            db.RebuildDatabase(false);
        else
            db.ApplyWaitingChanges(false);
        return Held();
    };

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.startSettings = false;
    CHECK_OR(server.Start(options), 4, "the server did not start: %s", server.Output().c_str());
    CHECK_OR(watched(more, "plain.wav"), 5, "nothing in %s was logged: %s", more.c_str(), server.Output().c_str());

    CHECK_OR(::mount(source.c_str(), sounds.c_str(), nullptr, MS_BIND, nullptr) == 0, 6, "bind mount: %s",
             std::strerror(errno));
    CHECK_OR(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") == 0, 7, "tmpfs: %s", std::strerror(errno));
    drives::ApplyDriveMap(drives::LoadDriveMap());
    const char letter = LetterOfPath(sounds + "/x.wav");
    CHECK_OR(letter >= 'D' && letter <= 'Z' && letter != 'X', 8, "the mount at %s got no letter", sounds.c_str());
    CHECK_OR(LetterOfPath(disk + "/x.wav") == 'X' && GetDriveType("X:\\") == DRIVE_FIXED, 9, "X is no fixed drive");

    CHECK_OR(watched(sounds, "on-mount.wav"), 10, "nothing on the mount at %s was logged: %s", sounds.c_str(),
             Text(log).c_str());
    CHECK_OR(watched(disk, "inside.wav"), 11, "nothing on the mount at %s was logged: %s", disk.c_str(),
             Text(log).c_str());
    write(ram + "/left-out.wav");
    CHECK_OR(watched(more, "marker.wav"), 12, "%s/marker.wav was not logged", more.c_str());
    CHECK_OR(!logged(ram + "/left-out.wav"), 13, "a file system without a letter was watched: %s", Text(log).c_str());
    // The refresh finds what the scan of a rebuild finds.
    for (const bool rebuild : {false, true}) {
        const PathSet held = update(rebuild);
        for (const std::string& path : {sounds + "/on-mount.wav", disk + "/inside.wav", more + "/marker.wav"})
            CHECK_OR(held.count(path), 14, "the %s did not find %s", rebuild ? "rebuild" : "refresh", path.c_str());
        CHECK_OR(!held.count(ram + "/left-out.wav"), 15, "the %s found a file outside what is searched",
                 rebuild ? "rebuild" : "refresh");
    }

    // Unmounted: the folders beneath are watched again.
    CHECK_OR(::umount2(sounds.c_str(), 0) == 0 && ::umount2(disk.c_str(), 0) == 0, 16, "unmount: %s",
             std::strerror(errno));
    drives::ApplyDriveMap(drives::LoadDriveMap());
    CHECK_OR(watched(sounds, "beneath.wav"), 17, "nothing in %s was logged after the unmount: %s", sounds.c_str(),
             Text(log).c_str());
    CHECK_OR(watched(disk, "beneath.wav"), 18, "nothing in %s was logged after the unmount: %s", disk.c_str(),
             Text(log).c_str());
    const PathSet held = update(false);
    for (const std::string& path : {sounds + "/beneath.wav", disk + "/beneath.wav"})
        CHECK_OR(held.count(path), 19, "the refresh did not find %s", path.c_str());

    CHECK_OR(server.Stop() == 0, 20, "the server did not stop: %s", server.Output().c_str());
    ::umount2(ram.c_str(), MNT_DETACH);
    return 0;
}

TEST(SoundDatabaseEndToEnd, AFileSystemMountedAtOrInsideAnIncludedFolderIsWatchedAndFound)
{
    const std::string top = CanonicalPath(PathJoin(TempDirectory(), "drive-mount-db-" + std::to_string(getpid())));
    fs::remove_all(top);
    fs::create_directories(top);
    const int rc = rt::RunChild("mount_at_included_folder", {top});
    fs::remove_all(top);
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace can be made here (not root)";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace orbi::db::testing
