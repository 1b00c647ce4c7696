// Orbihost as a real process under X with its database's folder on a full disk: a small file
// system of the test's own (in a mount namespace of its own) filled to the byte. Files added
// under an included folder are logged by the file monitor in the message server; F5, and a
// start of the program, apply the change log, whose writes fail: each time the failure is told
// and every change is kept, and once room is made the next F5 brings every added file in. A start
// on the full disk after a clean close is told and changes nothing; the next start with room
// applies the change log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "host/core/util/settings.h"
#include "host/database/database.h"
#include "host/database/tests/manager_fixture.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "shared/filespy_log.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/xvfb_server.h"

namespace orbi::db::testing {
namespace {

namespace fs = std::filesystem;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;    // catches a hang only
constexpr int kStartMs = 120000;  // a start of the program on a loaded machine; catches a hang only

std::string Text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes `path` until the file system holding it has no byte left; false when it never fills.
bool FillToTheByte(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string chunk(1 << 20, 'x');
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
        while (::write(fd, chunk.data(), size) > 0) {
        }
    struct statvfs st {};
    const bool full = ::fstatvfs(fd, &st) == 0 && st.f_bavail == 0;
    ::close(fd);
    return full;
}

PathSet Held()
{
    const std::vector<std::string> paths = FilePathsIn(CSoundseekStore::DatabasePath());
    return PathSet(paths.begin(), paths.end());
}

// Orbihost under X in a mount namespace of its own, its database's folder a 4 MiB file system
// holding a database of the included folder's files, the server's monitor watching that folder.
class SmallDiskRig {
public:
    explicit SmallDiskRig(const std::string& top) : sounds(top + "/sounds"), m_top(top) {}
    SmallDiskRig(const SmallDiskRig&) = delete;
    SmallDiskRig& operator=(const SmallDiskRig&) = delete;

    // Prepared and the program started, its window shown with the focus: 0, or the child's
    // exit code, all ended (77: no mount namespace can be made).
    int Prepare()
    {
        int rc = PrepareIn();
        if (rc == 0 && !StartWithFocus()) {
            std::fprintf(stderr, "the program's window did not show with the focus\n");
            rc = 7;
        }
        return rc == 0 || rc == 77 ? rc : End(rc);
    }
    // The program started, its window shown with the focus.
    bool StartWithFocus() { return Start() && x.WaitForFocus(main.id, kWaitMs); }

    static std::string Wave(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        rt::WriteBytes(path, WaveBytes({{"INAM", "Take"}}));
        return path;
    }
    // The monitor logged a change of `path`.
    bool Logged(const std::string& path) const
    {
        return Text(log).find(*orbi::filespy::FormatLine(orbi::filespy::kOpChanged, path)) != std::string::npos;
    }
    // The program started and its window shown.
    bool Start()
    {
        return Launch() && (main = x.WaitForWindow("Untitled - OrbiStudio", kStartMs)).id != 0;
    }
    bool Launch() { return program.Start(ORBIHOST_PROGRAM, {}); }
    // A clean close, as the desktop asks for one.
    void Stop()
    {
        if (!program.Running())
            return;
        ::kill(program.Pid(), SIGTERM);
        program.Wait(kWaitMs);
        if (program.Running()) {
            ::kill(program.Pid(), SIGKILL);
            program.Wait(kWaitMs);
        }
    }
    int End(int code)
    {
        Stop();
        if (m_serving)
            server.Stop();
        if (m_mounted)
            ::umount2(dbFolder.c_str(), MNT_DETACH);
        return code;
    }

    std::string dbFolder;
    const std::string sounds;  // included
    const std::string log = orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName());
    rt::XvfbServer x;
    rt::MsgpumpServer server;
    orbi::Process program;
    rt::XvfbServer::Window main;

    PathSet before;  // the files the database holds at first

private:
    int PrepareIn()
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        dbFolder = StateFolder("db");
        CHECK_OR(!dbFolder.empty(), 2, "no database folder");
        CHECK_OR(::mount("tmpfs", dbFolder.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0, 2, "tmpfs: %s",
                 std::strerror(errno));
        m_mounted = true;
        before = {Wave(sounds + "/kick.wav"), Wave(sounds + "/snare.wav")};
        CHECK_OR(x.Start() && x.StartWindowManager(), 3, "no X server with a window manager");
        ::setenv("DISPLAY", x.Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);

        CHECK_OR(drives::MapFolder('D', m_top), 3, "no letter for %s", m_top.c_str());
        drives::ApplyDriveMap(drives::LoadDriveMap());
        std::string others;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            if (letter != 'D')
                others += letter;
        rt::WriteMsgpumpStartSettings();
        orbi::host::WriteSettingString("ExcludeDrives", others);
        reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1);
        reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", 1u << ('D' - 'A'));
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "");
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", sounds);

        rt::MsgpumpOptions options;
        options.startSettings = false;
        const std::string card = PathJoin(HomeDirectory(), "card");
        fs::create_directories(card);
        options.wavFile = PathJoin(card, "out.wav");
        CHECK_OR(server.Start(options), 4, "the server did not start: %s", server.Output().c_str());
        m_serving = true;
        // The monitor watches the included folder once a file written there is logged.
        const std::string probe = *before.begin();
        CHECK_OR(rt::WaitUntil([&] { return Logged(Wave(probe)); }, kWaitMs), 5, "nothing in %s was logged: %s",
                 sounds.c_str(), server.Output().c_str());

        // The database as a walk made it, and its backup; nothing waits in the change log.
        {
            CSoundseekDatabase db;
            CHECK_OR(db.Store().Open(true) == 0, 6, "the database could not be made");
            db.LoadScanFilters();
            CHECK_OR(db.AddFolderTree(sounds.c_str(), false, nullptr) == 0, 6, "the walk stopped");
            db.Backup();
        }
        fs::remove(log);
        CHECK_OR(Held() == before, 6, "the walk did not index %s", sounds.c_str());
        CHECK_OR(fs::exists(dbFolder + "/back/soundseek.db"), 6, "no backup was made");
        return 0;
    }

    std::string m_top;
    bool m_mounted = false;
    bool m_serving = false;
};

// The program runs; the file system is filled; a new folder of waves and 300 waves are added
// under the included folder and logged by the server's monitor; F5, then a new start, on the
// full disk; room is made; F5. Exit 77: no mount namespace can be made.
ORBI_TEST_CHILD(full_disk_refresh)
{
    SmallDiskRig rig(args.at(0));
    if (const int rc = rig.Prepare(); rc != 0)
        return rc;
    const std::string& sounds = rig.sounds;
    const PathSet& before = rig.before;
    rt::XvfbServer& x = rig.x;
    const std::string& log = rig.log;

    const std::string filler = rig.dbFolder + "/filler";
    if (!FillToTheByte(filler)) {
        std::fprintf(stderr, "the database's disk did not fill\n");
        return rig.End(8);
    }
    // A new folder with waves (its line walks it), then 300 waves beside it.
    const std::string folder = sounds + "/new takes";
    const std::string folderLine = *orbi::filespy::FormatLine(orbi::filespy::kOpFolder, folder, folder);
    fs::create_directories(folder);
    PathSet inFolder;
    for (int i = 0; i < 40; ++i)
        inFolder.insert(rig.Wave(folder + "/take " + std::to_string(i) + ".wav"));
    PathSet added;
    for (int i = 0; i < 300; ++i)
        added.insert(rig.Wave(sounds + "/take " + std::to_string(i) + ".wav"));
    // Every added file's change, and the new folder's, are in `text`.
    const auto holdsAll = [&](const std::string& text) {
        for (const std::string& path : added)
            if (text.find(*orbi::filespy::FormatLine(orbi::filespy::kOpChanged, path)) == std::string::npos)
                return false;
        return text.find(folderLine) != std::string::npos;
    };
    if (!rt::WaitUntil([&] { return holdsAll(Text(log)); }, kWaitMs)) {
        std::fprintf(stderr, "the added files were not logged: %s\n", Text(log).substr(0, 2000).c_str());
        return rig.End(9);
    }

    // The change log applied on the full disk: the failure is told in a box of the program's
    // caption; closed, every change still waits. Empty when so, else what went wrong.
    const auto toldAndKept = [&]() -> std::string {
        const rt::XvfbServer::Window box = x.WaitForFocusedWindow("OrbiStudio", kWaitMs);
        if (box.id == 0 || box.id == rig.main.id)
            return "the failure was not told";
        x.Keys("Return");
        // The box and the build dialog gone, the spy scan is over.
        const auto over = [&] {
            return x.WaitForWindow("OrbiStudio", 0, rig.main.id).id == 0 &&
                   x.WaitForWindow("Soundseek Database Creation", 0).id == 0;
        };
        if (!rt::WaitUntil(over, kWaitMs))
            return "the box did not close";
        const std::string kept = Text(log + std::string(orbi::filespy::kTakenOverSuffix));
        return holdsAll(kept) ? "" : "changes were lost: " + kept.substr(0, 2000);
    };
    // F5 to the program's window (a click on its status bar gives it the focus when it has not).
    const auto pressF5 = [&] {
        const rt::XvfbServer::Window& main = rig.main;
        if (!x.WaitForFocus(main.id, 0) && !x.Click(main.x + main.width - 4, main.y + main.height - 4))
            return false;
        return x.WaitForFocus(main.id, kWaitMs) && x.Keys("F5");
    };
    // By F5, and at a start.
    if (!pressF5()) {
        std::fprintf(stderr, "no F5 key\n");
        return rig.End(10);
    }
    if (const std::string wrong = toldAndKept(); !wrong.empty()) {
        std::fprintf(stderr, "F5: %s\n", wrong.c_str());
        return rig.End(11);
    }
    rig.Stop();
    if (!rig.Start()) {
        std::fprintf(stderr, "the program's window did not show at its second start\n");
        return rig.End(12);
    }
    if (const std::string wrong = toldAndKept(); !wrong.empty()) {
        std::fprintf(stderr, "a start: %s\n", wrong.c_str());
        return rig.End(13);
    }

    // Room made, the next F5 finds every added file.
    fs::remove(filler);
    if (!pressF5()) {
        std::fprintf(stderr, "no F5 key to the program's window\n");
        return rig.End(14);
    }
    PathSet all = before;
    all.insert(added.begin(), added.end());
    all.insert(inFolder.begin(), inFolder.end());
    if (!rt::WaitUntil([&] { return Held() == all; }, kWaitMs)) {
        std::fprintf(stderr, "the refresh after room was made did not find every added file (%zu of %zu held)\n",
                     Held().size(), all.size());
        return rig.End(15);
    }
    return rig.End(0);
}

// The database's files and the change log, byte for byte ("" for a missing file).
std::vector<std::string> Snapshot(const SmallDiskRig& rig)
{
    std::vector<std::string> bytes;
    for (const std::string& path : {rig.dbFolder + "/soundseek.db", rig.dbFolder + "/crvnum.dat",
                                    rig.dbFolder + "/back/soundseek.db", rig.dbFolder + "/back/crvnum.dat", rig.log})
        bytes.push_back(fs::exists(path) ? Text(path) : std::string());
    return bytes;
}

// The program closed cleanly (SQLite's side files gone with it); 5 waves added and logged by the
// monitor; the disk filled to the byte; a start: the open fails for want of room, which is told
// once, and the database, its backup and the change log stay as they were; the program closed
// again, room made, the next start finds every added file.
ORBI_TEST_CHILD(full_disk_start)
{
    SmallDiskRig rig(args.at(0));
    if (const int rc = rig.Prepare(); rc != 0)
        return rc;
    const std::string live = rig.dbFolder + "/soundseek.db";
    rig.Stop();
    if (fs::exists(live + "-wal") || fs::exists(live + "-shm")) {
        std::fprintf(stderr, "the program's close left the database's side files\n");
        return rig.End(8);
    }
    PathSet added;
    for (int i = 0; i < 5; ++i)
        added.insert(rig.Wave(rig.sounds + "/late " + std::to_string(i) + ".wav"));
    if (!rt::WaitUntil([&] { return std::all_of(added.begin(), added.end(), [&](auto& p) { return rig.Logged(p); }); },
                       kWaitMs)) {
        std::fprintf(stderr, "the added files were not logged: %s\n", Text(rig.log).substr(0, 2000).c_str());
        return rig.End(9);
    }
    // The disk full to the byte, or made read-only.
    const bool readOnly = args.at(1) == "read-only";
    const std::string filler = rig.dbFolder + "/filler";
    if (readOnly ? ::mount(nullptr, rig.dbFolder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0
                 : !FillToTheByte(filler)) {
        std::fprintf(stderr, "the database's disk did not fill or turn read-only\n");
        return rig.End(10);
    }
    const std::vector<std::string> kept = Snapshot(rig);

    // The start on the full disk: a box of the program's caption says so before anything else
    // (a build's question, or its progress, is the open taken for damage).
    if (!rig.Launch()) {
        std::fprintf(stderr, "the program did not start\n");
        return rig.End(11);
    }
    rt::XvfbServer::Window box;
    const auto shown = [&] {
        box = rig.x.WaitForFocusedWindow("OrbiStudio", 0);
        return box.id != 0 || rig.x.WaitForWindow("Soundseek", 0).id != 0;
    };
    if (!rt::WaitUntil(shown, kStartMs) || box.id == 0) {
        std::fprintf(stderr, "the start did not tell the full disk: %s\n",
                     rig.x.WaitForWindow("Soundseek", 0).id != 0 ? "a build was offered" : "nothing was shown");
        return rig.End(12);
    }
    rig.x.Keys("Return");
    // Told once: the main window shows and takes the focus, with no other box beside it.
    if ((rig.main = rig.x.WaitForWindow("Untitled - OrbiStudio", kStartMs)).id == 0 ||
        !rig.x.WaitForFocus(rig.main.id, kWaitMs) || rig.x.WaitForWindow("OrbiStudio", 0, rig.main.id).id != 0) {
        std::fprintf(stderr, "the main window did not take the focus after the box\n");
        return rig.End(13);
    }
    rig.Stop();
    if (Snapshot(rig) != kept) {
        std::fprintf(stderr, "the database, its backup or the change log changed on the full disk\n");
        return rig.End(14);
    }

    // Room made, the next start applies the change log.
    if (readOnly ? ::mount(nullptr, rig.dbFolder.c_str(), nullptr, MS_REMOUNT, "size=4m,mode=0700") != 0
                 : !fs::remove(filler)) {
        std::fprintf(stderr, "no room could be made\n");
        return rig.End(17);
    }
    if (!rig.Start()) {
        std::fprintf(stderr, "the program's window did not show with room\n");
        return rig.End(15);
    }
    PathSet all = rig.before;
    all.insert(added.begin(), added.end());
    if (!rt::WaitUntil([&] { return Held() == all; }, kWaitMs)) {
        std::fprintf(stderr, "the start with room did not find every added file (%zu of %zu held)\n", Held().size(),
                     all.size());
        return rig.End(16);
    }
    return rig.End(0);
}

int RunOnOwnDrive(const char* child, const std::string& how = {})
{
    const std::string top = CanonicalPath(PathJoin(TempDirectory(), "drive-full-db-" + std::to_string(getpid())));
    fs::remove_all(top);
    fs::create_directories(top);
    const int rc = how.empty() ? rt::RunChild(child, {top}) : rt::RunChild(child, {top, how});
    fs::remove_all(top);
    drives::ForgetLetter('D');
    return rc;
}

TEST(SoundDatabaseFullDisk, F5OnAFullDiskSaysSoKeepsTheChangesAndTheNextF5FindsEveryAddedFile)
{
    const int rc = RunOnOwnDrive("full_disk_refresh");
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace can be made here (not root)";
    EXPECT_EQ(rc, 0);
}

TEST(SoundDatabaseFullDisk, AStartOnAFullOrReadOnlyDiskSaysSoChangesNothingAndTheNextStartFindsEveryAddedFile)
{
    for (const char* how : {"full", "read-only"}) {
        SCOPED_TRACE(how);
        const int rc = RunOnOwnDrive("full_disk_start", how);
        if (rc == 77)
            GTEST_SKIP() << "no mount namespace can be made here (not root)";
        EXPECT_EQ(rc, 0);
    }
}

}  // namespace
}  // namespace orbi::db::testing
