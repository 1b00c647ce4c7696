// Orbihost as a real process under X with its database's folder on a full disk: a small file
// system of the test's own (in a mount namespace of its own) filled to the byte. Files added
// under an included folder are logged by the file monitor in the message server; F5, and a
// start of the program, apply the change log, whose writes fail: each time the failure is told
// and every change is kept, and once room is made the next F5 brings every added file in.
#include <gtest/gtest.h>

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

// In a mount namespace of its own: the database's folder is a 4 MiB file system, holding a
// database of the included folder's files. The program runs; the file system is filled; a new
// folder of waves and 300 waves are added under the included folder and logged by the server's
// monitor; F5, then a new start, on the full disk; room is made; F5. Exit 77: no mount namespace can be made.
ORBI_TEST_CHILD(full_disk_refresh)
{
    const std::string top = args.at(0);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    const std::string dbFolder = StateFolder("db");
    CHECK_OR(!dbFolder.empty(), 2, "no database folder");
    CHECK_OR(::mount("tmpfs", dbFolder.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0, 2, "tmpfs: %s",
             std::strerror(errno));
    const std::string sounds = top + "/sounds";  // included
    const auto wave = [](const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        rt::WriteBytes(path, WaveBytes({{"INAM", "Take"}}));
        return path;
    };
    const PathSet before{wave(sounds + "/kick.wav"), wave(sounds + "/snare.wav")};

    rt::XvfbServer x;
    CHECK_OR(x.Start() && x.StartWindowManager(), 3, "no X server with a window manager");
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    CHECK_OR(drives::MapFolder('D', top), 3, "no letter for %s", top.c_str());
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

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.startSettings = false;
    const std::string card = PathJoin(HomeDirectory(), "card");
    fs::create_directories(card);
    options.wavFile = PathJoin(card, "out.wav");
    CHECK_OR(server.Start(options), 4, "the server did not start: %s", server.Output().c_str());
    const std::string log = orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName());
    const auto logged = [&](const std::string& path) {
        return Text(log).find(*orbi::filespy::FormatLine(orbi::filespy::kOpChanged, path)) != std::string::npos;
    };
    // The monitor watches the included folder once a file written there is logged.
    CHECK_OR(rt::WaitUntil([&] { return logged(wave(sounds + "/snare.wav")); }, kWaitMs), 5,
             "nothing in %s was logged: %s", sounds.c_str(), server.Output().c_str());

    // The database as a walk made it; nothing waits in the change log.
    {
        CSoundseekDatabase db;
        CHECK_OR(db.Store().Open(true) == 0, 6, "the database could not be made");
        db.LoadScanFilters();
        CHECK_OR(db.AddFolderTree(sounds.c_str(), false, nullptr) == 0, 6, "the walk stopped");
    }
    fs::remove(log);
    CHECK_OR(Held() == before, 6, "the walk did not index %s", sounds.c_str());

    orbi::Process program;
    rt::XvfbServer::Window main;
    // The program started and its window shown.
    const auto start = [&] {
        return program.Start(ORBIHOST_PROGRAM, {}) && (main = x.WaitForWindow("Untitled - OrbiStudio", kStartMs)).id != 0;
    };
    const auto stop = [&] {
        ::kill(program.Pid(), SIGTERM);
        program.Wait(kWaitMs);
        if (program.Running()) {
            ::kill(program.Pid(), SIGKILL);
            program.Wait(kWaitMs);
        }
    };
    const auto end = [&](int code) {
        stop();
        server.Stop();
        ::umount2(dbFolder.c_str(), MNT_DETACH);
        return code;
    };
    if (!start() || !x.WaitForFocus(main.id, kWaitMs)) {
        std::fprintf(stderr, "the program's window did not show with the focus\n");
        return end(7);
    }

    const std::string filler = dbFolder + "/filler";
    if (!FillToTheByte(filler)) {
        std::fprintf(stderr, "the database's disk did not fill\n");
        return end(8);
    }
    // A new folder with waves (its line walks it), then 300 waves beside it.
    const std::string folder = sounds + "/new takes";
    const std::string folderLine = *orbi::filespy::FormatLine(orbi::filespy::kOpFolder, folder, folder);
    fs::create_directories(folder);
    PathSet inFolder;
    for (int i = 0; i < 40; ++i)
        inFolder.insert(wave(folder + "/take " + std::to_string(i) + ".wav"));
    PathSet added;
    for (int i = 0; i < 300; ++i)
        added.insert(wave(sounds + "/take " + std::to_string(i) + ".wav"));
    // Every added file's change, and the new folder's, are in `text`.
    const auto holdsAll = [&](const std::string& text) {
        for (const std::string& path : added)
            if (text.find(*orbi::filespy::FormatLine(orbi::filespy::kOpChanged, path)) == std::string::npos)
                return false;
        return text.find(folderLine) != std::string::npos;
    };
    if (!rt::WaitUntil([&] { return holdsAll(Text(log)); }, kWaitMs)) {
        std::fprintf(stderr, "the added files were not logged: %s\n", Text(log).substr(0, 2000).c_str());
        return end(9);
    }

    // The change log applied on the full disk: the failure is told in a box of the program's
    // caption; closed, every change still waits. Empty when so, else what went wrong.
    const auto toldAndKept = [&]() -> std::string {
        const rt::XvfbServer::Window box = x.WaitForFocusedWindow("OrbiStudio", kWaitMs);
        if (box.id == 0 || box.id == main.id)
            return "the failure was not told";
        x.Keys("Return");
        // The box and the build dialog gone, the spy scan is over.
        const auto over = [&] {
            return x.WaitForWindow("OrbiStudio", 0, main.id).id == 0 &&
                   x.WaitForWindow("Soundseek Database Creation", 0).id == 0;
        };
        if (!rt::WaitUntil(over, kWaitMs))
            return "the box did not close";
        const std::string kept = Text(log + std::string(orbi::filespy::kTakenOverSuffix));
        return holdsAll(kept) ? "" : "changes were lost: " + kept.substr(0, 2000);
    };
    // F5 to the program's window (a click on its status bar gives it the focus when it has not).
    const auto pressF5 = [&] {
        if (!x.WaitForFocus(main.id, 0) && !x.Click(main.x + main.width - 4, main.y + main.height - 4))
            return false;
        return x.WaitForFocus(main.id, kWaitMs) && x.Keys("F5");
    };
    // By F5, and at a start.
    if (!pressF5()) {
        std::fprintf(stderr, "no F5 key\n");
        return end(10);
    }
    if (const std::string wrong = toldAndKept(); !wrong.empty()) {
        std::fprintf(stderr, "F5: %s\n", wrong.c_str());
        return end(11);
    }
    stop();
    if (!start()) {
        std::fprintf(stderr, "the program's window did not show at its second start\n");
        return end(12);
    }
    if (const std::string wrong = toldAndKept(); !wrong.empty()) {
        std::fprintf(stderr, "a start: %s\n", wrong.c_str());
        return end(13);
    }

    // Room made, the next F5 finds every added file.
    fs::remove(filler);
    if (!pressF5()) {
        std::fprintf(stderr, "no F5 key to the program's window\n");
        return end(14);
    }
    PathSet all = before;
    all.insert(added.begin(), added.end());
    all.insert(inFolder.begin(), inFolder.end());
    if (!rt::WaitUntil([&] { return Held() == all; }, kWaitMs)) {
        std::fprintf(stderr, "the refresh after room was made did not find every added file (%zu of %zu held)\n",
                     Held().size(), all.size());
        return end(15);
    }
    return end(0);
}

TEST(SoundDatabaseFullDisk, F5OnAFullDiskSaysSoKeepsTheChangesAndTheNextF5FindsEveryAddedFile)
{
    const std::string top = CanonicalPath(PathJoin(TempDirectory(), "drive-full-db-" + std::to_string(getpid())));
    fs::remove_all(top);
    fs::create_directories(top);
    const int rc = rt::RunChild("full_disk_refresh", {top});
    fs::remove_all(top);
    drives::ForgetLetter('D');
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace can be made here (not root)";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace orbi::db::testing
