// End to end: the message server Msgpump32 runs the file monitor filespy.so on drive E (a
// folder of the test mapped to E); files and folders on E are made, renamed, moved and
// deleted; a spy scan then brings the database to exactly the typed files on E.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <fcntl.h>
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

}  // namespace
}  // namespace orbi::db::testing
