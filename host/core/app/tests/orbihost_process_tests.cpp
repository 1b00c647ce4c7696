// Orbihost as real processes: it starts and quits with exit code 0; a second start hands
// "activate" to the running one and ends; a killed instance blocks no later start; a stop
// signal ends it while its first run asks; --help prints its options. End to end
// with the message server on the WAV-file card: the application starts in a process of its
// own, its engine host binds, the server's download notifications reach the frame and its
// panels, and with the editor holding the engine "No" at exit leaves the engine as it is; with
// the program's windows, an Orb file opened through the document shows in the port panel; a
// stop signal ends it while its server does not answer, and so does its window closed by the
// user (Alt+F4 through the window manager); a close or a New with a changed performance asks
// whether to save it; a server killed and started again gets the performance's file opened
// again; a stop signal during the first database build cuts its walk, and one during the
// diagnostics report cuts the report.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "enginectl/kx_connection.h"
#include "enginectl/kx_tool.h"
#include "enginectl/kxctl_state.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mport.h"
#include "host/core/engine_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

#include "host/core/app/app_logic.h"
#include "host/core/app/help_mode.h"
#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/app/tests/program_harness.h"
#include "host/core/comp/nav_items.h"
#include "host/core/comp/navigation.h"
#include "host/core/doc/main_doc.h"
#include "host/core/doc/main_view_rules.h"
#include "host/database/database.h"
#include "host/ports/dsp/ui/dsp_station_panel.h"
#include "host/ports/pages/capture_logic.h"
#include "host/ports/pages/ui/capture_window.h"
#include "host/ports/pages/tests/test_waves.h"
#include "host/ports/midimix/ui/midimix_views.h"
#include "host/ports/panel/panel_views.h"
#include "host/core/ui/status_pane.h"
#include "platform/storage/storage.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/menubar.h"
#include "platform/drives/drives.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/desktop_opener.h"
#include "testing/folder_files.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/x_screens.h"
#include "testing/xvfb_server.h"

namespace {

using namespace orbi::host;
namespace rt = orbi::testing;

constexpr int kWaitMs = 30000;
// A start of the program with its engine, panels and window: a sanitized build took 25 s on
// a loaded machine (load average about 45 on 8 cores). The bound only catches a hang.
constexpr int kStartMs = 120000;
const std::vector<std::string> kNoEngine{"-nohw", "-nodb", "-nocomp"};

// The running instance's socket accepts a connection (it holds the lock and listens).
bool InstanceListens()
{
    return rt::UnixSocketAccepts(orbi::PathJoin(orbi::RuntimeDirectory(), std::string(kInstanceName) + ".sock"));
}

bool WaitUntil(const std::function<bool()>& done, int ms = kWaitMs)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(Orbihost, StartsAndQuitsASecondStartActivatesItAndAKilledOneBlocksNoStart)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    orbi::Process first;
    ASSERT_TRUE(first.Start(ORBIHOST_PROGRAM, kNoEngine));
    ASSERT_TRUE(WaitUntil(InstanceListens));
    // The second start is answered by the running one (only then does it end with 0).
    orbi::ProcessExit second = orbi::RunProcess(ORBIHOST_PROGRAM, kNoEngine, kWaitMs);
    EXPECT_TRUE(second.Succeeded()) << second.kind << " " << second.code;
    // The instance listens before its start writes the setting: the second can end first.
    EXPECT_TRUE(WaitUntil([] { return GetProfileInt("GracefulExit", 1) == 0; })) << "the first does not run";

    // Killed: the kernel drops its lock; its socket file stays behind.
    ::kill(first.Pid(), SIGKILL);
    orbi::ProcessExit killed = first.Wait(kWaitMs);
    EXPECT_EQ(killed.kind, orbi::ProcessExit::kSignaled);
    EXPECT_FALSE(InstanceListens());

    orbi::Process next;
    ASSERT_TRUE(next.Start(ORBIHOST_PROGRAM, kNoEngine));
    ASSERT_TRUE(WaitUntil(InstanceListens)) << "the next start was blocked";
    second = orbi::RunProcess(ORBIHOST_PROGRAM, kNoEngine, kWaitMs);
    EXPECT_TRUE(second.Succeeded()) << "the next start runs as the instance";

    // SIGTERM closes the frame: a clean exit.
    ::kill(next.Pid(), SIGTERM);
    const orbi::ProcessExit quit = next.Wait(kWaitMs);
    EXPECT_TRUE(quit.Succeeded()) << quit.kind << " " << quit.code;
    EXPECT_EQ(GetProfileInt("GracefulExit", 0), 1);
    EXPECT_EQ(GetProfileInt("AppHWND", -1), 0);
    EXPECT_FALSE(InstanceListens());
}

// A stop signal at any stage of the start ends the program: here on a first run, the first-run
// checklist with its database question and its wizard are what the start waits on. The
// signal comes once the start has begun (GracefulExit written 0); no main window is made.
TEST(Orbihost, AStopSignalDuringTheFirstRunQuestionsEndsTheProgram)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (int signal : {SIGTERM, SIGINT}) {
        ASSERT_TRUE(WriteProfileInt("FirstTimeFlag", 1));
        ASSERT_TRUE(WriteProfileInt("GracefulExit", 1));
        orbi::Process program;
        ASSERT_TRUE(program.Start(ORBIHOST_PROGRAM, {"-nohw", "-nocomp"}));
        ASSERT_TRUE(WaitUntil([] { return GetProfileInt("GracefulExit", 1) == 0; })) << "the start did not begin";
        QElapsedTimer clock;
        clock.start();
        ::kill(program.Pid(), signal);
        const orbi::ProcessExit end = program.Wait(kWaitMs);
        EXPECT_TRUE(end.Succeeded()) << strsignal(signal) << ": " << end.kind << " " << end.code;
        std::printf("%s ended the start in %lld ms\n", strsignal(signal), static_cast<long long>(clock.elapsed()));
        EXPECT_EQ(GetProfileInt("GracefulExit", 0), 1) << strsignal(signal);
        EXPECT_EQ(GetProfileInt("AppHWND", -1), 0) << strsignal(signal) << ": a main window was made";
        EXPECT_EQ(GetProfileInt("FirstTimeFlag", 0), 1) << strsignal(signal) << ": the cut first run counts as done";
        EXPECT_FALSE(InstanceListens());
    }
    WriteProfileInt("FirstTimeFlag", 0);
}

// --help prints the options and ends, without a display and without starting the program.
TEST(Orbihost, HelpPrintsTheOptionsAndEnds)
{
    ASSERT_TRUE(WriteProfileInt("GracefulExit", 7));  // a start writes 0, its end 1
    const char* saved = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = saved ? saved : "";
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::testing::internal::CaptureStdout();
    const orbi::ProcessExit help = orbi::RunProcess(ORBIHOST_PROGRAM, {"--help"}, kWaitMs);
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (saved)
        ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    EXPECT_TRUE(help.Succeeded()) << help.kind << " " << help.code;
    for (const char* option : {"Usage: Orbihost", "-nohw", "-nodb", "-nocomp", "-diag", "Msgpump32"})
        EXPECT_NE(text.find(option), std::string::npos) << option << " missing from:\n" << text;
    EXPECT_EQ(GetProfileInt("GracefulExit", 0), 7) << "the program started";
    WriteProfileInt("GracefulExit", 1);
}

// ---------------------------------------------------------------------------------------------
// End to end

struct RecordingPanel : CPanelNotify {
    explicit RecordingPanel(HostPanel p) : place(p) { RegisterPanel(place, this); }
    ~RecordingPanel() override { UnregisterPanel(place, this); }
    void BroadcastUpdate(int code, int argument) override { calls.emplace_back(code, argument); }
    bool IsPanelVisible() const override { return true; }
    bool Has(int code, int argument) const
    {
        for (const auto& c : calls)
            if (c.first == code && c.second == argument)
                return true;
        return false;
    }
    HostPanel place;
    std::vector<std::pair<int, int>> calls;
};

using orbi::host::testing::AnswerNo;
using orbi::host::testing::OffscreenApplication;
using orbi::host::testing::PumpUntil;

// args: an Orb file with one instrument.
ORBI_TEST_CHILD(app_end_to_end)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        app.SetPromptSeam(&prompts);
        CHECK_OR(app.InitInstance(), 2, "the start failed");
        CEngineHost* host = GetEngineHost();
        CHECK_OR(host && host->IsRunning() && !IsDiagnosticMode(), 3, "no engine host");
        CHECK_OR(prompts.asked.empty(), 4, "asked %u", prompts.asked.empty() ? 0 : prompts.asked[0]);
        CMainFrame* frame = app.MainFrame();
        CHECK_OR(frame && frame->NotificationWindow() != 0, 5, "the frame has no notification window");
        CHECK_OR(GetNoteOnBuffer() != nullptr, 5, "no note-on buffer");

        // The server downloads and posts its notifications to the frame's window.
        RecordingPanel port1(HostPanel::Port1), dsp(HostPanel::DspStation);
        CInstrumentLoadRequest request;
        request.path = args.at(0);
        request.instrument = 0;
        request.channel = 3;
        request.port = 0;
        CHECK_OR(host->DownloadInstrument(request), 6, "the download failed");
        CHECK_OR(PumpUntil([&] { return port1.Has(kPanelNotifyInstrumentLoaded, 3); }), 7,
                 "the loaded notification did not reach the panels (%d notifications)", frame->NotificationsReceived());
        CHECK_OR(dsp.Has(kPanelNotifyInstrumentLoaded, 3), 8, "not to the station panel");
        CHECK_OR(frame->GetProgress() >= 100, 9, "the download's progress did not reach the frame: %d",
                 frame->GetProgress());
        std::string instrument;
        CHECK_OR(host->GetInstrumentName(0, &instrument, 3) && instrument == "Sine", 10, "channel 3 holds '%s'",
                 instrument.c_str());

        // The editor holds the engine; "No" at exit leaves the engine as it is.
        CKXTool editor;
        CHECK_OR(editor.OpenInterface(), 11, "the editor interface did not open: %u", editor.GetLastError());
        CHECK_OR(app.ExitInstance() == 0, 12, "exit");
        CHECK_OR(prompts.asked == std::vector<UINT>{IDS_APP_RESET_ON_EXIT}, 13, "not asked");
        instrument.clear();
        CHECK_OR(host->GetInstrumentName(0, &instrument, 3) && instrument == "Sine", 14,
                 "the engine was reset: channel 3 holds '%s'", instrument.c_str());
        editor.CloseInterface();
    }
    return 0;
}

// args: an Orb file with one instrument. The program's windows against the server: the
// navigation lists the panels, and an Orb file opened through the document is loaded on the
// current port's first free channel and shown by that port panel's channel window.
ORBI_TEST_CHILD(windows_end_to_end)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        CHECK_OR(orbi::host::testing::StartProgramWithEngine(app, prompts), 2, "the start failed");
        CEngineHost* host = GetEngineHost();
        CHECK_OR(!IsDiagnosticMode(), 3, "diagnostic mode");
        orbi::comp::CNavItemList* items = orbi::comp::GetNavItemList();
        CHECK_OR(items, 4, "no navigation items");
        const int views[] = {orbi::comp::kViewPort1, orbi::comp::kViewPort2, orbi::comp::kViewPort3,
                             orbi::comp::kViewPort4, orbi::comp::kViewDspStation, orbi::comp::kViewSettings,
                             orbi::comp::kViewHelp};
        for (int id : views) {
            orbi::comp::NavItem* item = items->FindById(id);
            CHECK_OR(item && item->mainWindow, 5, "view %x has no panel", id);
        }
        orbi::comp::CMorphPaneHost* morph = orbi::comp::GetMorphPaneHost();
        CHECK_OR(morph && morph->CurrentViewId() == orbi::comp::kViewPort1, 6, "Port 1 is not shown");
        ports::CPortPanel* panel = ports::GetPortPanelWindow(0);
        CHECK_OR(panel && panel->ChannelWindow(), 7, "no channel window on port 1");
        CHECK_OR(host->IsChannelFree(0, 0), 8, "channel 1 is not free");

        CHECK_OR(GetMainDoc() && !GetMainDoc()->OpenDocumentFile(args.at(0)), 9, "the Orb file replaced the document");
        std::string instrument;
        CHECK_OR(PumpUntil([&] { return host->GetInstrumentName(0, &instrument, 0) && instrument == "Sine"; }), 10,
                 "channel 1 holds '%s'", instrument.c_str());
        CHECK_OR(PumpUntil([&] { return panel->ChannelWindow()->Logic().Row(0).name == "Sine"; }), 11,
                 "the channel window shows '%s'", panel->ChannelWindow()->Logic().Row(0).name.c_str());
        CHECK_OR(app.ExitInstance() == 0, 12, "exit");
    }
    return 0;
}

// No message server runs: the start says so and how to start it (not that the card is
// missing), then offers diagnostic mode; "No" ends the start.
ORBI_TEST_CHILD(start_without_server)
{
    const std::unique_ptr<QApplication> qt = OffscreenApplication();
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        app.SetPromptSeam(&prompts);
        CHECK_OR(!app.InitInstance(), 2, "the start went on without an engine");
        CHECK_OR((prompts.asked == std::vector<UINT>{IDS_ENGINE_SERVER_NOT_RUNNING, IDS_APP_INIT_FAILED}), 3,
                 "asked %zu questions, the first %u", prompts.asked.size(), prompts.asked.empty() ? 0 : prompts.asked[0]);
        const std::string& text = HostString(IDS_ENGINE_SERVER_NOT_RUNNING);
        CHECK_OR(text.find("Msgpump32") != std::string::npos && text.find("tools/run-system") != std::string::npos, 4,
                 "the text names neither the server nor how to start it: %s", text.c_str());
        app.ExitInstance();
    }
    return 0;
}

// The server on the WAV card, its take in a folder of the test's home.
bool StartOnTheWavCard(rt::MsgpumpServer& server)
{
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "card");
    return (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) &&
           server.Start({.wavFile = orbi::PathJoin(folder, "out.wav")});
}

// A file named on the command line by a name relative to the folder it was typed in loads,
// though the server runs from another folder and the start moves to the install folder.
TEST(OrbihostEndToEnd, AFileNamedRelativeToTheUsersFolderLoadsItsInstruments)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "typed-here");
    const std::string install = orbi::PathJoin(orbi::HomeDirectory(), "installed");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(install.c_str(), 0700), 0);
    ASSERT_TRUE(orbi::host::testing::WriteSineOrb(orbi::PathJoin(folder, "mid.orb")));
    ASSERT_TRUE(WriteProfileString("InstallDirectory", install.c_str()));
    rt::MsgpumpServer server;
    ASSERT_TRUE(StartOnTheWavCard(server)) << server.Output();
    ASSERT_NE(orbi::CanonicalPath("."), orbi::CanonicalPath(folder)) << "the server must run from another folder";

    orbi::Process program;
    ASSERT_TRUE(program.Start(ORBIHOST_PROGRAM, {"-nodb", "-nocomp", "mid.orb"}, folder));
    CKx kx;
    std::string name;
    const bool loaded = WaitUntil(
        [&] { return kx.IsBound() && kx.GetPort(0) && kx.GetPort(0)->GetInstrumentName(name, 0) && name == "Sine"; },
        kStartMs);
    CLoadedInstruments* list = kx.GetLoadedInstruments();
    std::string from;
    if (list) {
        list->UpdateHeadPosition(0, false);
        from = list->HowManyLoaded() == 1 ? list->GetFilePath() : "";
    }
    ::kill(program.Pid(), SIGTERM);
    const orbi::ProcessExit end = program.Wait(kStartMs);
    EXPECT_TRUE(loaded) << "channel 1 holds '" << name << "'";
    EXPECT_EQ(from, orbi::CanonicalPath(orbi::PathJoin(folder, "mid.orb")));
    EXPECT_TRUE(end.Succeeded()) << end.kind << " " << end.code;
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

TEST(OrbihostEndToEnd, WithoutTheServerTheStartSaysTheServerIsNotRunning)
{
    EXPECT_EQ(rt::RunChild("start_without_server", {}), 0);
}

TEST(OrbihostEndToEnd, TheEngineHostBindsAndTheServersNotificationsReachTheFrame)
{
    const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sine.orb");
    ASSERT_TRUE(orbi::host::testing::WriteSineOrb(orb));

    rt::MsgpumpServer server;
    ASSERT_TRUE(StartOnTheWavCard(server)) << server.Output();
    EXPECT_EQ(rt::RunChild("app_end_to_end", {orb}), 0);
    EXPECT_EQ(rt::RunChild("windows_end_to_end", {orb}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// A server that does not answer (stopped with SIGSTOP) keeps no program told to stop: the
// program's way out (its engine reset, the MIDI loop stopped, its connection closed) waits on
// the server only for a while after the signal, and the program ends cleanly.
TEST(OrbihostEndToEnd, AStopSignalEndsTheProgramWhileItsServerDoesNotAnswer)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    rt::MsgpumpServer server;
    ASSERT_TRUE(StartOnTheWavCard(server)) << server.Output();
    ASSERT_TRUE(WriteProfileInt("AppHWND", 0));
    orbi::Process program;
    ASSERT_TRUE(program.Start(ORBIHOST_PROGRAM, {"-nodb", "-nocomp"}));
    // Its main window is made once its engine host runs.
    ASSERT_TRUE(WaitUntil([&] { return GetProfileInt("AppHWND", 0) == program.Pid(); }, kStartMs))
        << "the program did not start";

    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    ::kill(program.Pid(), SIGTERM);
    const orbi::ProcessExit end = program.Wait(kWaitMs);
    const long long took = clock.elapsed();
    ::kill(server.pid(), SIGCONT);
    EXPECT_TRUE(end.Succeeded()) << "end " << end.kind << ", code " << end.code << ", " << took << " ms after SIGTERM";
    if (end.Succeeded())
        std::printf("the program ended %lld ms after SIGTERM\n", took);
    EXPECT_EQ(GetProfileInt("AppHWND", -1), 0) << "the program's exit did not run";
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// The user closes the window (Alt+F4, which the window manager turns into a close request to
// the top-level window) while the server does not answer (SIGSTOP): the program's way out
// waits on the server only for a while and it ends cleanly. The server, let go on, serves the
// next start: the file that start opens loads on port 1's first channel, and its close asks
// whether to save the performance so changed.
TEST(OrbihostUnderX, ClosingTheWindowEndsTheProgramWhileItsServerDoesNotAnswer)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    ASSERT_TRUE(x.StartWindowManager()) << "no window manager to turn Alt+F4 into a close request";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string orb = orbi::PathJoin(orbi::HomeDirectory(), "sine.orb");
    ASSERT_TRUE(orbi::host::testing::WriteSineOrb(orb));
    rt::MsgpumpServer server;
    ASSERT_TRUE(StartOnTheWavCard(server)) << server.Output();
    ASSERT_TRUE(WriteProfileInt("AppHWND", 0));

    // The program's window shown and with the focus (its start is over): empty when it is,
    // else what went wrong.
    const auto focused = [&] {
        const rt::XvfbServer::Window main = x.WaitForWindow("Untitled - OrbiStudio", kStartMs);
        if (main.id == 0)
            return "its window did not show";
        return x.WaitForFocus(main.id, kWaitMs) ? "" : "its window did not take the focus";
    };
    // Closed by the user with Alt+F4: true when it ended cleanly within `ms`.
    const auto closeByUser = [&](orbi::Process& program, int ms, long long* took) {
        QElapsedTimer clock;
        clock.start();
        if (!x.Keys("alt+F4"))
            return false;
        const orbi::ProcessExit end = program.Wait(ms);
        *took = clock.elapsed();
        return end.Succeeded();
    };

    orbi::Process program;
    ASSERT_TRUE(program.Start(ORBIHOST_PROGRAM, {"-nodb", "-nocomp"}));
    ASSERT_STREQ(focused(), "");
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    long long took = 0;
    // Far past the short bound of the way out, far short of the server's own long bounds.
    const bool ended = closeByUser(program, 60000, &took);
    ::kill(server.pid(), SIGCONT);
    if (!ended) {
        ::kill(program.Pid(), SIGKILL);
        program.Wait(kWaitMs);
    }
    ASSERT_TRUE(ended) << "the program did not end cleanly within 60 s of Alt+F4";
    std::printf("the program ended %lld ms after Alt+F4\n", took);
    EXPECT_EQ(GetProfileInt("AppHWND", -1), 0) << "the program's exit did not run";

    orbi::Process next;
    ASSERT_TRUE(next.Start(ORBIHOST_PROGRAM, {"-nodb", "-nocomp", orb}));
    CKx kx;
    std::string name;
    EXPECT_TRUE(WaitUntil(
        [&] { return kx.IsBound() && kx.GetPort(0) && kx.GetPort(0)->GetInstrumentName(name, 0) && name == "Sine"; },
        kStartMs))
        << "the next start did not load its file: channel 1 holds '" << name << "'";
    EXPECT_STREQ(focused(), "");
    // The file it loaded changed the performance: the close asks first; No drops it.
    ASSERT_TRUE(x.Keys("alt+F4"));
    ASSERT_NE(x.WaitForFocusedWindow("OrbiStudio", kWaitMs).id, 0u) << "the close did not ask about the loaded file";
    ASSERT_TRUE(x.Keys("n"));
    const orbi::ProcessExit end = next.Wait(kWaitMs);
    EXPECT_TRUE(end.Succeeded()) << "the next start did not end cleanly: " << end.kind << " " << end.code;
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// The window manager's close button at the right end of the title bar over `window`: a click.
bool ClickCloseButton(rt::XvfbServer& x, const rt::XvfbServer::Window& window)
{
    const rt::XvfbServer::Picture bar = x.TitleBar(window);
    return bar.height > 0 && x.Click(window.x + window.width - bar.height / 2, window.y - bar.height / 2);
}

// The display (Xvfb with a window manager) and a folder "performances" holding sine.orb, the
// last folder a save used: empty when ready, else what failed.
std::string PerformanceDesk(rt::XvfbServer& x, std::string& folder, std::string& orb)
{
    if (!x.Start())
        return "Xvfb did not start";
    if (!x.StartWindowManager())
        return "no window manager";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    folder = orbi::PathJoin(orbi::HomeDirectory(), "performances");
    orb = orbi::PathJoin(folder, "sine.orb");
    if ((::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || !orbi::host::testing::WriteSineOrb(orb))
        return "no folder with the bank";
    return WriteProfileString("LastOpenSaveDirectory", folder.c_str()) ? "" : "the last save folder was not set";
}

// A changed performance is not dropped by a close: the close button of the window's title bar
// and File > Exit ask "Save changes?" (a box captioned "OrbiStudio"): Cancel (Escape) keeps
// the program, No ends it, Yes saves the performance (Save As, for it has no file yet) and
// ends it, and the saved performance opens with its bank; a stop signal while the close asks
// ends the program all the same. A change after a New answered No is
// asked about at the next New. Real X input to the program's windows; the change is a step of
// the DSP station's first input fader (a click on its page, then Down).
TEST(OrbihostUnderX, ClosingOrANewAsksToSaveAChangedPerformanceAndYesSavesIt)
{
    rt::XvfbServer x;
    std::string folder, orb;
    ASSERT_EQ(PerformanceDesk(x, folder, orb), "");
    rt::MsgpumpServer server;
    ASSERT_TRUE(StartOnTheWavCard(server)) << server.Output();

    // The program started with `args`: its window, shown with the focus.
    const auto start = [&](orbi::Process& program, const std::vector<std::string>& args, const char* title) {
        rt::XvfbServer::Window main;
        if (program.Start(ORBIHOST_PROGRAM, args)) {
            main = x.WaitForWindow(title, kStartMs);
            if (main.id != 0 && !x.WaitForFocus(main.id, kWaitMs))
                main = {};
        }
        return main;
    };
    const auto holdsSine = [](int ms) {
        CKx kx;
        std::string name;
        return WaitUntil(
            [&] { return kx.IsBound() && kx.GetPort(0) && kx.GetPort(0)->GetInstrumentName(name, 0) && name == "Sine"; },
            ms);
    };
    const auto asked = [&] { return x.WaitForFocusedWindow("OrbiStudio", kWaitMs).id != 0; };
    const auto change = [&](const rt::XvfbServer::Window& main) {
        return x.Keys("alt+d") && x.Click(main.x + main.width / 2, main.y + main.height * 3 / 4) && x.Keys("Down");
    };
    // The program's end (killed past the bound, so that no run outlives the test).
    const auto ending = [](orbi::Process& program) {
        const orbi::ProcessExit end = program.Wait(kWaitMs);
        if (program.Running()) {
            ::kill(program.Pid(), SIGKILL);
            program.Wait(kWaitMs);
        }
        return end;
    };
    const auto answer = [&](const char* key, const rt::XvfbServer::Window& main) {
        return x.Keys(key) && x.WaitForFocus(main.id, kWaitMs);
    };

    orbi::Process first;
    rt::XvfbServer::Window main = start(first, {"-nodb", "-nocomp"}, "Untitled - OrbiStudio");
    ASSERT_NE(main.id, 0u) << "the program's window did not show";
    // A New asks; answered No, the next change is asked about at the next New.
    ASSERT_TRUE(change(main));
    ASSERT_TRUE(x.Keys("ctrl+n"));
    ASSERT_TRUE(asked()) << "the New did not ask about the changed performance";
    ASSERT_TRUE(answer("n", main));
    ASSERT_TRUE(change(main));
    ASSERT_TRUE(x.Keys("ctrl+n"));
    ASSERT_TRUE(asked()) << "a change after a New answered No was not asked about";
    ASSERT_TRUE(answer("n", main));
    // The close button asks; Cancel keeps the program.
    ASSERT_TRUE(change(main));
    ASSERT_TRUE(ClickCloseButton(x, main));
    ASSERT_TRUE(asked()) << "the close button did not ask about the changed performance";
    ASSERT_TRUE(answer("Escape", main));
    EXPECT_EQ(first.Wait(0).kind, orbi::ProcessExit::kTimedOut) << "Cancel did not keep the program";
    // File > Exit asks; No ends the program.
    ASSERT_TRUE(x.Keys("alt+f") && x.Keys("x"));
    ASSERT_TRUE(asked()) << "File > Exit did not ask about the changed performance";
    ASSERT_TRUE(x.Keys("n"));
    orbi::ProcessExit end = ending(first);
    EXPECT_TRUE(end.Succeeded()) << "No did not end the program: " << end.kind << " " << end.code;

    // With a bank loaded, the close button's question answered Yes: the performance is saved
    // under the name Save As proposes, in the last folder used, and the program ends.
    const std::string saved = orbi::PathJoin(folder, "Untitled.zrp");
    orbi::Process second;
    main = start(second, {"-nodb", "-nocomp", orb}, "Untitled - OrbiStudio");
    ASSERT_NE(main.id, 0u) << "the program's window did not show";
    ASSERT_TRUE(holdsSine(kStartMs)) << "the bank was not loaded";
    ASSERT_TRUE(ClickCloseButton(x, main));
    ASSERT_TRUE(asked()) << "the close button did not ask about the loaded bank";
    ASSERT_TRUE(x.Keys("y"));
    ASSERT_NE(x.WaitForFocusedWindow("Save As", kWaitMs).id, 0u) << "Yes did not ask for a name";
    ASSERT_TRUE(x.Keys("Return"));
    end = ending(second);
    EXPECT_TRUE(end.Succeeded()) << "the save did not end the program: " << end.kind << " " << end.code;
    ASSERT_TRUE(std::filesystem::is_regular_file(saved)) << "nothing saved at " << saved;
    EXPECT_FALSE(holdsSine(0)) << "the exit left the bank in the engine";

    // A stop signal while the close asks ends the program, saving nothing.
    orbi::Process stopped;
    main = start(stopped, {"-nodb", "-nocomp"}, "Untitled - OrbiStudio");
    ASSERT_NE(main.id, 0u) << "the program's window did not show";
    ASSERT_TRUE(change(main));
    ASSERT_TRUE(ClickCloseButton(x, main));
    ASSERT_TRUE(asked()) << "the close button did not ask about the changed performance";
    ::kill(stopped.Pid(), SIGTERM);
    end = ending(stopped);
    EXPECT_TRUE(end.Succeeded()) << "SIGTERM under the question: " << end.kind << " " << end.code;
    EXPECT_EQ(GetProfileInt("GracefulExit", 0), 1);

    // The saved performance opens with its bank; a stop signal ends the program unasked.
    orbi::Process third;
    main = start(third, {"-nodb", "-nocomp", saved}, "Untitled.zrp - OrbiStudio");
    ASSERT_NE(main.id, 0u) << "the saved performance did not open";
    EXPECT_TRUE(holdsSine(kStartMs)) << "the saved performance opened without its bank";
    ::kill(third.Pid(), SIGTERM);
    end = ending(third);
    EXPECT_TRUE(end.Succeeded()) << "SIGTERM: " << end.kind << " " << end.code;
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// The program told to stop (SIGTERM), and killed past the bound so that no run outlives the
// test: how it ended.
orbi::ProcessExit EndBySigterm(orbi::Process& program)
{
    ::kill(program.Pid(), SIGTERM);
    const orbi::ProcessExit end = program.Wait(kWaitMs);
    if (program.Running()) {
        ::kill(program.Pid(), SIGKILL);
        program.Wait(kWaitMs);
    }
    return end;
}

// The program started on the bank in `orb` and, once it holds it, saved by Ctrl+S under Save
// As's proposed name ("Untitled.zrp"): empty with its window focused, else what failed.
std::string StartAndSaveTheBank(rt::XvfbServer& x, orbi::Process& program, const std::string& orb,
                                rt::XvfbServer::Window& main)
{
    if (!program.Start(ORBIHOST_PROGRAM, {"-nodb", "-nocomp", orb}))
        return "the program did not start";
    main = x.WaitForWindow("Untitled - OrbiStudio", kStartMs);
    if (main.id == 0 || !x.WaitForFocus(main.id, kWaitMs))
        return "the program's window did not show";
    CKx kx;
    std::string name;
    if (!WaitUntil(
            [&] { return kx.IsBound() && kx.GetPort(0) && kx.GetPort(0)->GetInstrumentName(name, 0) && name == "Sine"; },
            kStartMs))
        return "the bank was not loaded";
    // The load's progress may hold the focus a while after the engine has the bank.
    if (!x.WaitForFocus(main.id, kWaitMs))
        return "the program's window did not take the focus back after the load";
    // The first file dialog of a sanitized build can take long to come: the bound only
    // catches a hang.
    if (!x.Keys("ctrl+s") || x.WaitForFocusedWindow("Save As", kStartMs).id == 0)
        return "Ctrl+S did not ask for a name";
    if (!x.Keys("Return") || x.WaitForWindow("Untitled.zrp - OrbiStudio", kWaitMs).id == 0)
        return "the performance was not saved";
    return x.WaitForFocus(main.id, kWaitMs) ? "" : "the window did not take the focus back";
}

// A step of the DSP station's first input fader: a click on its page, then Down.
bool ChangeAFader(rt::XvfbServer& x, const rt::XvfbServer::Window& main)
{
    return x.Keys("alt+d") && x.Click(main.x + main.width / 2, main.y + main.height * 3 / 4) && x.Keys("Down");
}

// A save the engine cannot answer (its server killed) fails with its box and keeps the file:
// Ctrl+S, and the close question answered Yes, which then keeps the program and the changed
// performance (the next close asks again); a stop signal still ends it unasked. Real X input
// to the program's windows.
TEST(OrbihostUnderX, ASaveWithTheServerGoneFailsSaysSoKeepsTheFileAndTheProgram)
{
    rt::XvfbServer x;
    std::string folder, orb;
    ASSERT_EQ(PerformanceDesk(x, folder, orb), "");
    const std::string saved = orbi::PathJoin(folder, "Untitled.zrp");
    rt::MsgpumpServer server;
    ASSERT_TRUE(StartOnTheWavCard(server)) << server.Output();

    orbi::Process program;
    rt::XvfbServer::Window main;
    ASSERT_EQ(StartAndSaveTheBank(x, program, orb, main), "");
    const std::string bytes = rt::FileBytes(saved);
    const std::vector<std::string> names = rt::FolderNames(folder);

    ::kill(server.pid(), SIGKILL);
    server.Wait();
    // A box of its own (not the question before it) has the focus; Return answers it and the
    // program goes on.
    const auto failed = [&](unsigned long question) {
        unsigned long box = 0;
        return WaitUntil([&] { return (box = x.WaitForFocusedWindow("OrbiStudio", 100).id) != 0 && box != question; },
                         kWaitMs) &&
               x.Keys("Return") && x.WaitForFocus(main.id, kWaitMs);
    };
    ASSERT_TRUE(ChangeAFader(x, main));
    ASSERT_TRUE(x.Keys("ctrl+s"));
    ASSERT_TRUE(failed(0)) << "Ctrl+S without the server said nothing";
    EXPECT_EQ(rt::FileBytes(saved), bytes) << "Ctrl+S without the server changed the file";
    ASSERT_TRUE(x.Keys("alt+F4"));
    const unsigned long question = x.WaitForFocusedWindow("OrbiStudio", kWaitMs).id;
    ASSERT_NE(question, 0u) << "the close did not ask about the change";
    ASSERT_TRUE(x.Keys("y"));
    ASSERT_TRUE(failed(question)) << "the close's save without the server said nothing";
    EXPECT_EQ(rt::FileBytes(saved), bytes) << "the close's save without the server changed the file";
    EXPECT_EQ(rt::FolderNames(folder), names);
    // The program goes on with the change unsaved: the next close asks again (Escape keeps it).
    ASSERT_TRUE(x.Keys("alt+F4"));
    EXPECT_NE(x.WaitForFocusedWindow("OrbiStudio", kWaitMs).id, 0u) << "a failed save ended the program or dropped the change";
    ASSERT_TRUE(x.Keys("Escape") && x.WaitForFocus(main.id, kWaitMs));

    const orbi::ProcessExit end = EndBySigterm(program);
    EXPECT_TRUE(end.Succeeded()) << "SIGTERM: " << end.kind << " " << end.code;
    EXPECT_EQ(rt::FileBytes(saved), bytes);
}

// The instrument file paths the Instruments section of a saved performance names.
std::vector<std::string> SavedInstrumentPaths(const std::string& performance)
{
    constexpr std::size_t kSectionHeader = 56, kRecord = 552;
    orbi::storage::StorageFile file;
    std::vector<std::string> paths;
    std::uint8_t head[kSectionHeader + 12];
    if (!file.OpenStorage(performance, true) || !file.Open("100", orbi::storage::kModeRead) ||
        file.Read(head, sizeof head) != sizeof head)
        return paths;
    std::uint32_t count = 0;
    std::memcpy(&count, head + kSectionHeader + 4, sizeof count);
    std::vector<char> record(kRecord);
    for (std::uint32_t i = 0; i < count && file.Read(record.data(), kRecord) == kRecord; ++i)
        paths.emplace_back(record.data(), ::strnlen(record.data(), 260));
    return paths;
}

// The server killed under a changed performance that has a file, then started again: the
// program opens the file again into the new engine, which then holds its bank; it says once
// that the changes went with the server; a save then keeps the file's instruments.
TEST(OrbihostUnderX, AServerStartedAgainGetsThePerformanceFileOpenedAgainAndASaveKeepsItsInstruments)
{
    rt::XvfbServer x;
    std::string folder, orb;
    ASSERT_EQ(PerformanceDesk(x, folder, orb), "");
    const std::string saved = orbi::PathJoin(folder, "Untitled.zrp");
    auto server = std::make_unique<rt::MsgpumpServer>();
    ASSERT_TRUE(StartOnTheWavCard(*server)) << server->Output();
    orbi::Process program;
    rt::XvfbServer::Window main;
    ASSERT_EQ(StartAndSaveTheBank(x, program, orb, main), "");
    ASSERT_EQ(SavedInstrumentPaths(saved), std::vector<std::string>{orbi::CanonicalPath(orb)});
    ASSERT_TRUE(ChangeAFader(x, main));

    ::kill(server->pid(), SIGKILL);
    server->Wait();
    server = std::make_unique<rt::MsgpumpServer>();
    ASSERT_TRUE(StartOnTheWavCard(*server)) << server->Output();
    ASSERT_TRUE(WaitUntil([] { return KxctlAttachEngineAgain() != 0; })) << "the test never attached to the new server";
    CKx kx;
    std::string name;
    EXPECT_TRUE(WaitUntil(
        [&] { return kx.IsBound() && kx.GetPort(0) && kx.GetPort(0)->GetInstrumentName(name, 0) && name == "Sine"; },
        kStartMs))
        << "the new engine did not get the performance: channel 1 holds '" << name << "'";
    ASSERT_NE(x.WaitForFocusedWindow("OrbiStudio", kWaitMs).id, 0u) << "the lost change was not told";
    ASSERT_TRUE(x.Keys("Return") && x.WaitForFocus(main.id, kWaitMs));
    EXPECT_NE(x.WaitForWindow("Untitled.zrp - OrbiStudio", 0).id, 0u);

    const std::string bytes = rt::FileBytes(saved);
    ASSERT_TRUE(x.Keys("ctrl+s"));
    ASSERT_TRUE(WaitUntil([&] { return rt::FileBytes(saved) != bytes; })) << "Ctrl+S wrote nothing";
    EXPECT_EQ(SavedInstrumentPaths(saved), std::vector<std::string>{orbi::CanonicalPath(orb)});

    const orbi::ProcessExit end = EndBySigterm(program);
    EXPECT_TRUE(end.Succeeded()) << "SIGTERM: " << end.kind << " " << end.code;
    EXPECT_EQ(server->Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server->Output();
}

namespace {

// Notes the keys released in the program.
class KeyReleases : public QObject {
public:
    KeyReleases() { qApp->installEventFilter(this); }
    ~KeyReleases() override { qApp->removeEventFilter(this); }
    bool Seen(int key) const { return m_keys.contains(key); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            m_keys.insert(static_cast<QKeyEvent*>(event)->key());
        return false;
    }

private:
    QSet<int> m_keys;
};

}  // namespace

// The program's child `child` on a virtual X server of the test's own with a window manager, the
// message server on the WAV card.
void RunUnderXWithTheServer(const char* child)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    ASSERT_TRUE(x.StartWindowManager()) << "no window manager";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    rt::MsgpumpServer server;
    ASSERT_TRUE(StartOnTheWavCard(server)) << server.Output();
    EXPECT_EQ(rt::RunChild(child, {}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// The program's help document, beside it.
QString HelpDocument() { return QCoreApplication::applicationDirPath() + QStringLiteral("/help/Orbihost.html"); }

// The address of the part `topic` of the help document.
std::string HelpPart(const char* topic)
{
    QUrl url = QUrl::fromLocalFile(HelpDocument());
    url.setFragment(QString::fromLatin1(topic));
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// A part of the document is opened through a page that leads the browser there: the address
// the page leads to, read as the browser reads it (its refresh).
std::string LeadsTo(const std::string& page)
{
    std::ifstream in(page);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t from = text.find("content=\"0; url=");
    const std::size_t to = from == std::string::npos ? from : text.find('"', from + 16);
    return to == std::string::npos ? "(no page at " + page + ")" : text.substr(from + 16, to - from - 16);
}

// The program's application on the display of DISPLAY (Qt's xcb platform).
std::unique_ptr<QApplication> ProgramOnTheDisplay() { return rt::XcbApplication(std::getenv("DISPLAY")); }

// The program started with its engine, its window shown where the program knows it is (the
// window manager has placed it: a click on one of its controls lands there) and with the
// focus: empty when it is, else what went wrong.
const char* StartedWithTheFocus(CHostApp& app, CPromptSeam& prompts, rt::XvfbServer& x)
{
    if (!orbi::host::testing::StartProgramWithEngine(app, prompts))
        return "the start failed";
    rt::XvfbServer::Window main;
    if (!orbi::host::testing::PumpUntil(
            [&] {
                main = x.WaitForWindow("Untitled - OrbiStudio", 0);
                return main.id != 0 && app.MainFrame() &&
                       app.MainFrame()->geometry() == QRect(main.x, main.y, main.width, main.height);
            },
            kWaitMs))
        return "the window did not show where the program knows it is";
    if (!orbi::host::testing::PumpUntil([&] { return x.WaitForFocus(main.id, 0); }, kWaitMs))
        return "the window did not take the focus";
    return "";
}

// The program's help, as a user asks for it on a virtual X server with a window manager (keys
// and clicks through XTest to the program's window): F1 opens the help document at the part
// about the view shown, Help > Help Topics opens it from its start; the tool bar's context-help
// button turns the next click into a question, so a click on a DSP station fader opens the part
// about the faders and does nothing else there; Shift+F1 then Escape leaves the mode, and the
// next click acts as usual. The desktop's opener stands in for the browser.
ORBI_TEST_CHILD(help_under_x)
{
    const std::unique_ptr<QApplication> qt = ProgramOnTheDisplay();
    rt::XvfbServer x;
    CHECK_OR(x.Attach(std::getenv("DISPLAY")), 2, "no X server to send input to");
    rt::DesktopOpenerDouble opener;
    const std::string document = HelpDocument().toStdString();
    const auto part = HelpPart;
    const auto leadsTo = LeadsTo;
    const auto pump = [](const std::function<bool()>& done) { return orbi::host::testing::PumpUntil(done, kWaitMs); };
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        const char* started = StartedWithTheFocus(app, prompts, x);
        CHECK_OR(!*started, 3, "%s", started);
        CMainFrame* frame = app.MainFrame();
        const auto opened = [&](std::size_t count) {
            pump([&] { return opener.Opened().size() >= count; });
            return opener.Opened();
        };
        const auto click = [&](QWidget* w, QPoint at) {
            const QPoint global = w->mapToGlobal(at);
            return x.Click(global.x(), global.y());
        };
        // The menu bar's buttons as they are drawn with no menu open and none hot, the pointer
        // away from them: the text of the first that is drawn otherwise now, else empty.
        CTLXMenuBar* menus = frame->MenuBarWidget();
        const auto looks = [menus] {
            std::vector<QImage> shown;
            for (int i = 0; i < menus->GetButtonCount(); ++i)
                shown.push_back(menus->GetButtonWidget(i)->grab().toImage());
            return shown;
        };
        const std::vector<QImage> plain = looks();
        const auto drawnOtherwise = [&] {
            const std::vector<QImage> now = looks();
            for (std::size_t i = 0; i < now.size(); ++i)
                if (now[i] != plain[i])
                    return menus->GetButtonWidget(static_cast<int>(i))->text().toStdString();
            return std::string();
        };
        KeyReleases released;

        // F1 on Port 1, then on the DSP station (Alt+D): each view's own part.
        CHECK_OR(x.Keys("F1"), 5, "no F1 key");
        std::vector<std::string> seen = opened(1);
        CHECK_OR(seen.size() == 1 && leadsTo(seen[0]) == part("ports"), 6, "F1 on Port 1 opened '%s'",
                 seen.empty() ? "nothing" : leadsTo(seen[0]).c_str());
        CHECK_OR(x.Keys("alt+d"), 5, "no Alt+D");
        orbi::dsp::CDSPStationPanel* dsp = orbi::dsp::g_pDSPStationPanel;
        CHECK_OR(dsp && pump([&] { return dsp->inputs()->isVisible() && dsp->inputs()->logic().count() > 1; }), 7,
                 "the DSP station's inputs did not show with strips");
        // Alt was not pressed alone: once it is up, the menu bar is as it was.
        CHECK_OR(pump([&] { return released.Seen(Qt::Key_Alt); }), 7, "the Alt key's release did not arrive");
        CHECK_OR(menus->GetTrackingState() == CTLXMenuBar::kNone && drawnOtherwise().empty(), 23,
                 "after Alt+D the menu bar is in state %d, '%s' drawn otherwise", int(menus->GetTrackingState()),
                 drawnOtherwise().c_str());
        CHECK_OR(x.Keys("F1"), 5, "no F1 key");
        seen = opened(2);
        CHECK_OR(seen.size() == 2 && leadsTo(seen[1]) == part("dsp"), 8, "F1 on the DSP station opened '%s'",
                 seen.size() > 1 ? leadsTo(seen[1]).c_str() : "nothing");

        // Help > Help Topics: the document from its start.
        CHECK_OR(x.Keys("alt+h"), 5, "no Alt+H");
        CHECK_OR(pump([] { return QApplication::activePopupWidget() != nullptr; }), 9, "the Help menu did not open");
        CHECK_OR(x.Keys("h"), 5, "no H");
        seen = opened(3);
        CHECK_OR(seen.size() == 3 && seen[2] == document, 10, "Help Topics opened '%s'",
                 seen.size() > 2 ? seen[2].c_str() : "nothing");
        CHECK_OR(menus->GetTrackingState() == CTLXMenuBar::kNone && drawnOtherwise().empty(), 24,
                 "after Help Topics from the keyboard '%s' is drawn otherwise", drawnOtherwise().c_str());

        // The context-help button, then a click on the second strip's left fader.
        CTLXFlatToolBar* bar = frame->ToolBar();
        const int button = bar->CommandToIndex(kCmdContextHelp);
        CHECK_OR(button >= 0, 11, "no context-help button");
        CHECK_OR(click(bar, bar->GetItemRect(button).center()), 12, "the click on the button did not arrive");
        CContextHelpMode* mode = frame->HelpMode();
        CHECK_OR(pump([&] { return mode->Active(); }), 13, "the button did not start the help mode");
        CHECK_OR(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WhatsThisCursor, 14,
                 "no what's-this cursor");
        orbi::dsp::CInputsPanel* inputs = dsp->inputs();
        const int selected = inputs->logic().selected();
        const int strip = selected == 1 ? 2 : 1;
        const auto fader = [&](int s, bool right) {
            const orbi::dsp::Rect r = right ? inputs->logic().strip(s).faderR : inputs->logic().strip(s).faderL;
            return QPoint((r.left + r.right) / 2 - inputs->logic().scroller().offset(), (r.top + r.bottom) / 2);
        };
        CHECK_OR(click(inputs, fader(strip, false)), 12, "the click on the fader did not arrive");
        seen = opened(4);
        CHECK_OR(seen.size() == 4 && leadsTo(seen[3]) == part("dsp-input-faders"), 15, "the fader's help opened '%s'",
                 seen.size() > 3 ? leadsTo(seen[3]).c_str() : "nothing");
        CHECK_OR(pump([&] { return !mode->Active() && !QApplication::overrideCursor(); }), 16, "the mode did not end");
        CHECK_OR(inputs->logic().selected() == selected, 17, "the help click also selected strip %d",
                 inputs->logic().selected());

        // Shift+F1, then Escape: the next click (on the other fader) selects the strip, and asks
        // nothing.
        CHECK_OR(x.Keys("shift+F1"), 5, "no Shift+F1");
        CHECK_OR(pump([&] { return mode->Active(); }), 18, "Shift+F1 did not start the help mode");
        CHECK_OR(x.Keys("Escape"), 5, "no Escape");
        CHECK_OR(pump([&] { return !mode->Active() && !QApplication::overrideCursor(); }), 19, "Escape did not end it");
        CHECK_OR(click(inputs, fader(strip, true)), 12, "the click on the fader did not arrive");
        CHECK_OR(pump([&] { return inputs->logic().selected() == strip; }), 20,
                 "the click after Escape did not select the strip");
        CHECK_OR(opener.Opened().size() == 4, 21, "the click after Escape opened '%s'", opener.Opened().back().c_str());

        // Help > Help Topics with the mouse: a click on Help, then on the item. With the menu
        // closed and the pointer where the item was, the bar is drawn as it was.
        KitToolButton* helpButton = nullptr;
        for (int i = 0; i < menus->GetButtonCount(); ++i)
            if (menus->GetButtonWidget(i)->text() == QStringLiteral("&Help"))
                helpButton = menus->GetButtonWidget(i);
        CHECK_OR(helpButton, 25, "no Help on the menu bar");
        const QPoint onHelp = helpButton->mapToGlobal(helpButton->rect().center());
        CHECK_OR(x.ClickWith(onHelp.x(), onHelp.y(), 1), 12, "no click on Help");
        QMenu* popup = nullptr;
        CHECK_OR(pump([&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }), 9,
                 "the Help menu did not open");
        QAction* topics = nullptr;
        for (QAction* item : popup->actions())
            if (item->data().toInt() == kCmdHelpFinder)
                topics = item;
        CHECK_OR(topics, 25, "no Help Topics in the Help menu");
        const QPoint onTopics = popup->mapToGlobal(popup->actionGeometry(topics).center());
        CHECK_OR(x.ClickWith(onTopics.x(), onTopics.y(), 1), 12, "no click on Help Topics");
        seen = opened(5);
        CHECK_OR(seen.size() == 5 && seen[4] == document, 10, "Help Topics by the mouse opened '%s'",
                 seen.size() > 4 ? seen[4].c_str() : "nothing");
        CHECK_OR(pump([] { return QApplication::activePopupWidget() == nullptr; }), 9, "the Help menu did not close");
        CHECK_OR(menus->GetTrackingState() == CTLXMenuBar::kNone && drawnOtherwise().empty(), 26,
                 "after Help Topics by the mouse '%s' is drawn otherwise", drawnOtherwise().c_str());
        CHECK_OR(app.ExitInstance() == 0, 22, "exit");
    }
    return 0;
}

TEST(OrbihostUnderX, TheHelpKeyHelpTopicsAndTheContextHelpModeOpenTheHelpDocument)
{
    RunUnderXWithTheServer("help_under_x");
}

// Tab and Shift+Tab pressed on each page of the DSP station (Inputs, Aux Busses, Master),
// keys through XTest to the program's window: the selected strip moves to the next and the
// previous one, wrapping at both ends, and the keyboard focus stays on the page.
namespace {

// Counts the Tab and Shift+Tab keys released in the program.
class TabReleases : public QObject {
public:
    TabReleases() { qApp->installEventFilter(this); }
    ~TabReleases() override { qApp->removeEventFilter(this); }
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Taken once: where the keyboard focus is (a key a window ignores goes on to its parent).
        if (event->type() == QEvent::KeyRelease && watched == QApplication::focusWidget()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            m_count += !key->isAutoRepeat() && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab);
        }
        return false;
    }

private:
    int m_count = 0;
};

const char* FocusName()
{
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->metaObject()->className() : "nothing";
}

// On `page`, shown: a click on strip 0's left fader (it selects the strip, gives the page the
// focus and moves nothing), then Tab once per strip and Shift+Tab as often. 0 when each key
// selected the strip it should and the focus stayed on the page.
template <class Page>
int TabThroughTheStrips(rt::XvfbServer& x, Page* page, const char* name)
{
    const auto pump = [](const std::function<bool()>& done) { return orbi::host::testing::PumpUntil(done, kWaitMs); };
    auto& logic = page->logic();
    const int count = logic.count();
    CHECK_OR(count > 0, 30, "the %s page has no strips", name);
    const orbi::dsp::Rect fader = logic.strip(0).faderL;
    const QPoint at = page->mapToGlobal(
        QPoint((fader.left + fader.right) / 2 - logic.scroller().offset(), (fader.top + fader.bottom) / 2));
    CHECK_OR(x.Click(at.x(), at.y()), 31, "the click on the %s page did not arrive", name);
    CHECK_OR(pump([&] { return logic.selected() == 0 && QApplication::focusWidget() == page; }), 32,
             "the click on the %s page left strip %d selected, the focus on %s", name, logic.selected(), FocusName());
    TabReleases released;
    const auto press = [&](const char* keys, int want, int n) {
        const int before = released.Count();
        if (!x.Keys(keys))
            return 5;
        if (!pump([&] { return released.Count() > before; })) {
            std::fprintf(stderr, "%s %d on the %s page did not arrive\n", keys, n, name);
            return 33;
        }
        if (logic.selected() != want || QApplication::focusWidget() != page || !page->isVisible()) {
            std::fprintf(stderr, "%s %d on the %s page: strip %d selected, not %d; the focus on %s\n", keys, n, name,
                         logic.selected(), want, FocusName());
            return 34;
        }
        return 0;
    };
    for (int n = 1; n <= count; ++n)
        if (const int failed = press("Tab", n % count, n))
            return failed;
    for (int n = 1; n <= count; ++n)
        if (const int failed = press("shift+Tab", (count - n) % count, n))
            return failed;
    return 0;
}

}  // namespace

ORBI_TEST_CHILD(dsp_tab_under_x)
{
    const std::unique_ptr<QApplication> qt = ProgramOnTheDisplay();
    rt::XvfbServer x;
    CHECK_OR(x.Attach(std::getenv("DISPLAY")), 2, "no X server to send input to");
    const auto pump = [](const std::function<bool()>& done) { return orbi::host::testing::PumpUntil(done, kWaitMs); };
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        const char* started = StartedWithTheFocus(app, prompts, x);
        CHECK_OR(!*started, 3, "%s", started);
        CHECK_OR(x.Keys("alt+d"), 5, "no Alt+D");
        orbi::dsp::CDSPStationPanel* dsp = orbi::dsp::g_pDSPStationPanel;
        CHECK_OR(dsp && pump([&] { return dsp->inputs()->isVisible() && dsp->inputs()->logic().count() > 1; }), 7,
                 "the DSP station's inputs did not show with strips");
        if (const int failed = TabThroughTheStrips(x, dsp->inputs(), "Inputs"))
            return failed;
        // Ctrl+Tab: the next page.
        CHECK_OR(x.Keys("ctrl+Tab"), 5, "no Ctrl+Tab");
        CHECK_OR(pump([&] { return dsp->aux()->isVisible(); }), 8, "Ctrl+Tab did not show the Aux Busses page");
        if (const int failed = TabThroughTheStrips(x, dsp->aux(), "Aux Busses"))
            return failed;
        CHECK_OR(x.Keys("ctrl+Tab"), 5, "no Ctrl+Tab");
        CHECK_OR(pump([&] { return dsp->master()->isVisible(); }), 8, "Ctrl+Tab did not show the Master page");
        if (const int failed = TabThroughTheStrips(x, dsp->master(), "Master"))
            return failed;
        CHECK_OR(app.ExitInstance() == 0, 22, "exit");
    }
    return 0;
}

TEST(OrbihostUnderX, TabAndShiftTabSelectTheNextAndPreviousStripOnEachDspStationPage)
{
    RunUnderXWithTheServer("dsp_tab_under_x");
}

// Help in the program's windows of their own, as a user asks for it (keys and clicks through
// XTest): with the focus in the Audio Capture window, F1 opens the part about that window,
// Shift+F1 starts the context-help mode there and the next click (on Record) opens that part
// and does nothing else: no file is asked for, nothing records. A click in the help mode on the
// channel info popup opens the part about the channel window. The desktop's opener stands in
// for the browser.
ORBI_TEST_CHILD(help_in_windows_of_their_own_under_x)
{
    const std::unique_ptr<QApplication> qt = ProgramOnTheDisplay();
    rt::XvfbServer x;
    CHECK_OR(x.Attach(std::getenv("DISPLAY")), 2, "no X server to send input to");
    rt::DesktopOpenerDouble opener;
    const auto pump = [](const std::function<bool()>& done) { return orbi::host::testing::PumpUntil(done, kWaitMs); };
    const auto opened = [&](std::size_t count) {
        pump([&] { return opener.Opened().size() >= count; });
        return opener.Opened();
    };
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        const char* started = StartedWithTheFocus(app, prompts, x);
        CHECK_OR(!*started, 3, "%s", started);
        CMainFrame* frame = app.MainFrame();
        CContextHelpMode* mode = frame->HelpMode();

        // The tool bar's Capture to Wave: the capture window shows and takes the focus.
        CTLXFlatToolBar* bar = frame->ToolBar();
        const int button = bar->CommandToIndex(ID_CAPTURE_TO_WAVE);
        CHECK_OR(button >= 0, 11, "no Capture to Wave button");
        const QPoint onButton = bar->mapToGlobal(bar->GetItemRect(button).center());
        CHECK_OR(x.Click(onButton.x(), onButton.y()), 12, "the click on Capture to Wave did not arrive");
        orbi::host::pages::CAudioCaptureWindow* capture = nullptr;
        CHECK_OR(pump([&] {
                     for (QWidget* w : QApplication::topLevelWidgets())
                         if (auto* c = qobject_cast<orbi::host::pages::CAudioCaptureWindow*>(w); c && c->isVisible())
                             capture = c;
                     return capture != nullptr;
                 }),
                 13, "the capture window did not show");
        const std::string title = capture->windowTitle().toStdString();
        CHECK_OR(pump([&] {
                     return x.WaitForFocusedWindow(title, 0).id != 0 && QApplication::activeWindow() == capture;
                 }),
                 13, "the capture window did not take the focus");

        CHECK_OR(x.Keys("F1"), 5, "no F1 key");
        std::vector<std::string> seen = opened(1);
        CHECK_OR(seen.size() == 1 && LeadsTo(seen[0]) == HelpPart("capture"), 14, "F1 in the capture window opened '%s'",
                 seen.empty() ? "nothing" : LeadsTo(seen[0]).c_str());

        CHECK_OR(x.Keys("shift+F1"), 5, "no Shift+F1");
        CHECK_OR(pump([&] { return mode->Active(); }), 15, "Shift+F1 in the capture window did not start the help mode");
        // Any modal window that opens from here on (Record's file dialog) is noted and closed.
        bool modalOpened = false;
        QTimer modalWatch;
        modalWatch.setInterval(20);
        QObject::connect(&modalWatch, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modalOpened = true;
                modal->close();
            }
        });
        modalWatch.start();
        QWidget* record = capture->findChild<QToolBar*>()->widgetForAction(capture->Action(orbi::host::pages::kCmdRecord));
        CHECK_OR(record, 16, "no Record button");
        const QPoint onRecord = record->mapToGlobal(record->rect().center());
        CHECK_OR(x.Click(onRecord.x(), onRecord.y()), 12, "the click on Record did not arrive");
        seen = opened(2);
        CHECK_OR(seen.size() == 2 && LeadsTo(seen[1]) == HelpPart("capture"), 17,
                 "the help click on Record opened '%s'", seen.size() > 1 ? LeadsTo(seen[1]).c_str() : "nothing");
        // A key after the click: once it is seen, the click's release has come too.
        KeyReleases released;
        CHECK_OR(x.Keys("shift"), 5, "no Shift");
        CHECK_OR(pump([&] { return released.Seen(Qt::Key_Shift) && !mode->Active(); }), 18,
                 "the key after the help click did not arrive, or the mode did not end");
        CHECK_OR(!modalOpened, 19, "the help click on Record also asked for a file");
        modalWatch.stop();

        // The channel info popup of Port 1's first row, opened by a click on the row's marker;
        // then Shift+F1 in the main window and a click on the popup.
        CHECK_OR(x.Keys("Escape"), 5, "no Escape");  // the capture window hides
        const unsigned long main = x.WaitForWindow("Untitled - OrbiStudio", 0).id;
        CHECK_OR(pump([&] {
                     return !capture->isVisible() && x.WaitForFocus(main, 0) && QApplication::activeWindow() == frame;
                 }),
                 20, "Escape did not close the capture window and give the main window the focus back");
        orbi::host::ports::CPortPanel* port = orbi::host::ports::GetPortPanelWindow(0);
        CHECK_OR(port && pump([&] { return port->isVisible(); }), 21, "Port 1 is not shown");
        orbi::host::ports::CChannelWindow* channels = port->ChannelWindow();
        const auto row = channels->Logic().Row(0).rect;
        const QPoint onMarker = channels->mapToGlobal(QPoint(row.right - 10, (row.top + row.bottom) / 2));
        CHECK_OR(x.Click(onMarker.x(), onMarker.y()), 12, "the click on the row's marker did not arrive");
        orbi::host::ports::CChannelInfoPopup* popup = channels->Popup();
        CHECK_OR(pump([&] { return popup->isVisible() && QApplication::activeWindow() != nullptr; }), 22,
                 "the channel info popup did not open");
        CHECK_OR(x.Keys("shift+F1"), 5, "no Shift+F1");
        CHECK_OR(pump([&] { return mode->Active(); }), 15, "Shift+F1 did not start the help mode");
        const QPoint onPopup = popup->mapToGlobal(QPoint(popup->width() / 2, popup->height() / 2));
        CHECK_OR(x.Click(onPopup.x(), onPopup.y()), 12, "the click on the popup did not arrive");
        seen = opened(3);
        CHECK_OR(seen.size() == 3 && LeadsTo(seen[2]) == HelpPart("channel-window"), 23,
                 "the help click on the channel info popup opened '%s'",
                 seen.size() > 2 ? LeadsTo(seen[2]).c_str() : "nothing");
        CHECK_OR(app.ExitInstance() == 0, 24, "exit");
    }
    return 0;
}

TEST(OrbihostUnderX, HelpInTheCaptureWindowAndOnTheChannelInfoPopupOpensTheirParts)
{
    RunUnderXWithTheServer("help_in_windows_of_their_own_under_x");
}

// The program's message boxes take Enter on the button their style names as default, pressed
// (XTest) with the box up and with the focus: the first when the style names none. Each shows
// the icon its style names.
ORBI_TEST_CHILD(prompt_default_under_x)
{
    const std::unique_ptr<QApplication> qt = ProgramOnTheDisplay();
    rt::XvfbServer x;
    CHECK_OR(x.Attach(std::getenv("DISPLAY")), 2, "no X server to send input to");
    orbi::host::ui::InstallPromptDialogs();  // the boxes as the program shows them
    const struct {
        UINT style;
        int answer;
        QMessageBox::Icon icon;
    } cases[] = {
        {MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, IDNO, QMessageBox::Warning},
        {MB_YESNO | MB_ICONQUESTION, IDYES, QMessageBox::Question},
        {MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2, IDNO, QMessageBox::Warning},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL, QMessageBox::NoIcon},
        {MB_YESNOCANCEL, IDYES, QMessageBox::NoIcon},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL, QMessageBox::NoIcon},
        {MB_OK | MB_ICONSTOP, IDOK, QMessageBox::Critical},
        {MB_OK | MB_ICONINFORMATION, IDOK, QMessageBox::Information},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string caption = "Default Answer " + std::to_string(++n);
        bool pressed = false;
        int icon = -1;
        QTimer enter;
        enter.setInterval(20);
        QObject::connect(&enter, &QTimer::timeout, [&] {
            if (pressed || x.WaitForFocusedWindow(caption, 0).id == 0 || !QApplication::activeModalWidget() ||
                QApplication::activeWindow() != QApplication::activeModalWidget())
                return;
            if (const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                icon = box->icon();
            pressed = x.Keys("Return");
        });
        enter.start();
        const int answer = orbi::UserPrompt("Replace the original file with it?", caption.c_str(), c.style);
        enter.stop();
        CHECK_OR(pressed, 3, "style %#x: the box ended before Enter", c.style);
        CHECK_OR(answer == c.answer, 4, "style %#x: Enter answered %d, not %d", c.style, answer, c.answer);
        CHECK_OR(icon == c.icon, 5, "style %#x: the box showed icon %d, not %d", c.style, icon, int(c.icon));
    }
    return 0;
}

// args: the change ("mixer", "surface" or "link"). A change to a value the performance keeps,
// made by real X input to the program's window (port 1's MIDI mixer fader 1 Up, its control
// surface fader 1 Up, port 3 linked by its light in the status pane), then Alt+F4: the close
// asks, Yes and Save As's proposed name save the performance, and the saved file holds the
// value.
ORBI_TEST_CHILD(kept_change_under_x)
{
    const std::unique_ptr<QApplication> qt = ProgramOnTheDisplay();
    rt::XvfbServer x;
    CHECK_OR(x.Attach(std::getenv("DISPLAY")), 2, "no X server to send input to");
    orbi::host::ui::InstallPromptDialogs();
    const auto pump = [](const std::function<bool()>& done) { return PumpUntil(done, kWaitMs); };
    const auto click = [&](QWidget* w, QPoint p) {
        const QPoint g = w->mapToGlobal(p);
        return x.Click(g.x(), g.y());
    };
    const std::string change = args.at(0);
    std::string stream;
    std::size_t at = 56;  // past the section header
    int expected = -1;
    bool asked = false, named = false;
    AnswerNo prompts;
    {
        CHostApp app({"-nodb", "-nocomp"});
        const char* started = StartedWithTheFocus(app, prompts, x);
        CHECK_OR(!*started, 3, "%s", started);
        ports::CPortPanel* panel = ports::GetPortPanelWindow(0);
        CHECK_OR(panel, 4, "no port 1 panel");
        if (change == "mixer") {
            auto* mixer = qobject_cast<midimix::CMidiMixerTab*>(panel->Page(ports::kPageMidiMixer));
            CHECK_OR(mixer && pump([&] { return mixer->isVisible(); }), 5, "the MIDI mixer did not show");
            const auto name = mixer->Logic().Strip(0).name;
            expected = mixer->Logic().Strip(0).controls[0].value + 1;
            CHECK_OR(click(mixer, QPoint(name.left + 30, name.top + 3)) && x.Keys("Up"), 6, "no input");
            CHECK_OR(pump([&] { return mixer->Logic().Strip(0).controls[0].value == expected; }), 7,
                     "the fader did not move");
            stream = "300";
            at += midimix::kRowVolume * 16;
        } else if (change == "surface") {
            auto* surface = qobject_cast<midimix::CControlSurfaceTab*>(panel->Page(ports::kPageControlSurface));
            CHECK_OR(surface, 5, "no control surface");
            for (int i = 0; i < 4 && !surface->isVisible(); ++i)
                CHECK_OR(x.Keys("ctrl+Tab") && (pump([&] { return surface->isVisible(); }) || true), 5, "no Ctrl+Tab");
            CHECK_OR(surface->isVisible(), 5, "the control surface did not show");
            const auto thumb = surface->Logic().Thumb(0);
            CHECK_OR(click(surface, QPoint(thumb.left + thumb.Width() / 2, thumb.top + thumb.Height() / 2)) &&
                         x.Keys("Up"),
                     6, "no input");
            CHECK_OR(pump([&] { return surface->Logic().Fader(0).value[0] == 1; }), 7, "the fader did not move");
            expected = 1;
            stream = "300";
            at += 1 * 16;  // "Mod", channel 1
        } else {
            CStatusPane* pane = g_pStatusPane;
            CHECK_OR(pane && pump([&] { return pane->isVisible(); }), 5, "no status pane");
            const KitPoint light = StatusPortLightAt(2);
            CHECK_OR(click(pane, QPoint(light.x + 6, light.y + 7)), 6, "no input");
            BYTE linkage[4] = {};
            CHECK_OR(pump([&] { return GetEngineHost()->GetPortLinkage(linkage) && linkage[2] == 5; }), 7,
                     "the click did not link port 3");
            expected = 5;
            stream = "200";
            at += 2;
        }
        // The close asks; Yes, then Save As's proposed name.
        QTimer answers;
        answers.setInterval(20);
        QObject::connect(&answers, &QTimer::timeout, [&] {
            if (!asked && x.WaitForFocusedWindow("OrbiStudio", 0).id != 0)
                asked = x.Keys("y");
            else if (asked && !named && x.WaitForFocusedWindow("Save As", 0).id != 0)
                named = x.Keys("Return");
        });
        answers.start();
        CHECK_OR(x.Keys("alt+F4"), 8, "no Alt+F4");
        CHECK_OR(pump([&] { return named && !app.MainFrame()->isVisible(); }), 9,
                 asked ? "the close did not end after Yes" : "the close did not ask about the change");
        answers.stop();
        CHECK_OR(app.ExitInstance() == 0, 10, "exit");
    }
    orbi::storage::StorageFile file;
    const std::string saved = orbi::PathJoin(GetProfileString("LastOpenSaveDirectory"), "Untitled.zrp");
    CHECK_OR(file.OpenStorage(saved, true) && file.Open(stream, orbi::storage::kModeRead), 11, "no stream %s in %s",
             stream.c_str(), saved.c_str());
    std::vector<std::uint8_t> bytes(at + 1);
    CHECK_OR(file.Read(bytes.data(), bytes.size()) == bytes.size() && bytes[at] == expected, 12,
             "the saved performance holds %d, not %d", bytes[at], expected);
    return 0;
}

// A change to each kind of value the performance keeps is asked about at the close, and Yes
// keeps it in the saved file.
TEST(OrbihostUnderX, ACloseAsksAboutEveryKeptChangeAndYesSavesIt)
{
    rt::XvfbServer x;
    std::string folder, orb;
    ASSERT_EQ(PerformanceDesk(x, folder, orb), "");
    rt::MsgpumpServer server;
    ASSERT_TRUE(StartOnTheWavCard(server)) << server.Output();
    for (const char* change : {"mixer", "surface", "link"}) {
        std::filesystem::remove(orbi::PathJoin(folder, "Untitled.zrp"));
        EXPECT_EQ(rt::RunChild("kept_change_under_x", {change}), 0) << change;
    }
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

TEST(OrbihostUnderX, EnterAnswersABoxWithTheButtonItsStyleNamesAsDefault)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    ASSERT_TRUE(x.StartWindowManager()) << "no window manager";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    EXPECT_EQ(rt::RunChild("prompt_default_under_x", {}), 0);
}

// The files the sound database holds (its file table), read once the program has ended; -1
// when it cannot be read.
int StoredFiles()
{
    const std::string path = orbi::PathJoin(orbi::StateFolder("db"), "soundseek.db");
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM fpo", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// A stop signal while the first database build asks its question, or while it walks the disk:
// the program ends (cleanly) and the next start asks the build question again. Drive D of the
// test, full of wave files, is the only drive the database covers; the build's walk is held
// (SIGSTOP) with its window up while the signal is sent, so that it is under way when the
// signal comes. The signal cuts the walk: the program ends with files of the drive not
// stored and the build's marker kept, however long the walk would take (a walk that ran to
// its end, however fast the program then ended, stores them all). The walk cut keeps the
// files it stored, so the start after it first offers to complete the build (Return: yes),
// then asks the question; its walk is cut by SIGINT likewise.
TEST(OrbihostUnderX, AStopSignalAtTheFirstBuildsQuestionOrDuringItsWalkEndsTheProgramAndTheNextStartAsksAgain)
{
    namespace fs = std::filesystem;
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    ASSERT_TRUE(x.StartWindowManager()) << "no window manager";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    rt::MsgpumpServer server;
    ASSERT_TRUE(StartOnTheWavCard(server)) << server.Output();

    constexpr int kFolders = 40, kFilesPerFolder = 100;
    const std::string d = orbi::CanonicalPath(orbi::PathJoin(orbi::TempDirectory(), "drive-d-" + std::to_string(::getpid())));
    fs::remove_all(d);
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string sub = d + "/set " + std::to_string(folder);
        fs::create_directories(sub);
        for (int file = 0; file < kFilesPerFolder; ++file)
            ASSERT_TRUE(orbi::host::pages::testing::WriteSineWav(sub + "/tone " + std::to_string(file) + ".wav", 1,
                                                                 50 + file, 64));
    }
    ASSERT_TRUE(orbi::drives::MapFolder('D', d));
    std::string others;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (letter != 'D')
            others += letter;
    ASSERT_TRUE(WriteProfileString("ExcludeDrives", others.c_str()));
    const std::string marker = orbi::db::CSoundseekDatabase::BuildMarkerPath();
    ASSERT_FALSE(fs::exists(orbi::PathJoin(orbi::StateFolder("db"), "soundseek.db"))) << "the home is not fresh";

    constexpr int kEndMs = 120000;  // catches a hang only
    const auto question = [&] { return x.WaitForWindow("Update Soundseek Database", kWaitMs); };
    const auto stopWith = [&](orbi::Process& program, int signal) {
        ::kill(program.Pid(), signal);
        const orbi::ProcessExit end = program.Wait(kEndMs);
        if (program.Running()) {
            ::kill(program.Pid(), SIGKILL);
            program.Wait(kWaitMs);
        }
        return end.Succeeded();
    };
    // The question answered Yes; the walk held with its window up, then `signal`: the walk
    // was cut (empty) or what went wrong.
    const auto cutWalk = [&](orbi::Process& program, int signal) -> std::string {
        const rt::XvfbServer::Window asked = question();
        if (asked.id == 0 || !x.WaitForFocus(asked.id, kWaitMs) || !x.Keys("Return"))
            return "the build question was not asked";
        if (x.WaitForWindow("Soundseek Database Creation", kWaitMs).id == 0)
            return "the build did not begin";
        ::kill(program.Pid(), SIGSTOP);
        if (x.WaitForWindow("Soundseek Database Creation", 0).id == 0) {
            ::kill(program.Pid(), SIGCONT);
            return "the walk ended before it could be stopped";
        }
        ::kill(program.Pid(), signal);
        ::kill(program.Pid(), SIGCONT);
        if (!stopWith(program, signal))
            return std::string("the program did not end cleanly after ") + strsignal(signal) + " during the walk";
        if (!fs::exists(marker))
            return "the cut build counts as finished";
        const int stored = StoredFiles();
        if (stored < 0 || stored >= kFolders * kFilesPerFolder)
            return "the walk was not cut: " + std::to_string(stored) + " files stored";
        std::printf("%s cut the walk with %d of %d files stored\n", strsignal(signal), stored,
                    kFolders * kFilesPerFolder);
        return {};
    };

    // SIGTERM at the question.
    orbi::Process first;
    ASSERT_TRUE(first.Start(ORBIHOST_PROGRAM, {}));
    ASSERT_NE(question().id, 0u) << "the first start did not ask the build question";
    EXPECT_TRUE(stopWith(first, SIGTERM)) << "the program did not end cleanly after SIGTERM at the question";
    EXPECT_EQ(GetProfileInt("GracefulExit", 0), 1);

    // The next start asks again; answered, its walk is cut by SIGTERM.
    orbi::Process second;
    ASSERT_TRUE(second.Start(ORBIHOST_PROGRAM, {}));
    ASSERT_EQ(cutWalk(second, SIGTERM), "") << "the start after SIGTERM at the question";

    // The start after the cut walk offers to complete it, then asks the build question; that
    // walk is cut by SIGINT.
    orbi::Process third;
    ASSERT_TRUE(third.Start(ORBIHOST_PROGRAM, {}));
    ASSERT_NE(x.WaitForFocusedWindow("OrbiStudio", kWaitMs).id, 0u) << "no offer to complete the build";  // a box's caption
    ASSERT_TRUE(x.Keys("Return"));
    ASSERT_EQ(cutWalk(third, SIGINT), "") << "the start after the walk SIGTERM cut";

    // And once more: the offer to complete, then the question.
    orbi::Process fourth;
    ASSERT_TRUE(fourth.Start(ORBIHOST_PROGRAM, {}));
    ASSERT_NE(x.WaitForFocusedWindow("OrbiStudio", kWaitMs).id, 0u) << "no offer to complete the build";
    ASSERT_TRUE(x.Keys("Return"));
    EXPECT_NE(question().id, 0u) << "the start after the cut walk did not ask the build question";
    EXPECT_TRUE(stopWith(fourth, SIGTERM));

    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    orbi::drives::ForgetLetter('D');
    fs::remove_all(d);
}

}  // namespace

namespace {

// The program's user-interface thread (its first) waits in the open of `path` (a FIFO that
// no one writes): the call and its file name as the kernel shows them.
bool WaitsOpening(pid_t pid, const std::string& path)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall";
    std::FILE* file = std::fopen(task.c_str(), "r");
    if (!file)
        return false;
    long call = -1;
    unsigned long long folder = 0, name = 0;
    const bool read = std::fscanf(file, "%ld %llx %llx", &call, &folder, &name) == 3;
    std::fclose(file);
    if (!read || call != SYS_openat)
        return false;
    char text[PATH_MAX] = {};
    iovec local{text, sizeof text - 1};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)), sizeof text - 1};
    const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    return n > 0 && std::string(text, ::strnlen(text, static_cast<std::size_t>(n))) == path;
}

}  // namespace

// A stop signal while the Diagnostics page's Run Diagnostics makes its report ends the program
// cleanly before the report's later steps run. In diagnostic mode (no engine) the page is up;
// Alt+R runs the report. Two FIFOs stand where it reads: the message server's mutex file,
// which the report opens to find the server's folder (after the processor, system, drives and
// devices), and the engine's log crvdiag.log, the report's last step. The open of the first
// holds the user-interface thread; the signal is sent to that thread, so it takes the signal
// before it goes on, and only then is the FIFO's other end opened. A reader of the log's FIFO
// shows the report went on to its last step (the walk of every fixed drive before it took
// seconds to minutes); it is let go on (an empty log) so that such a program still ends.
TEST(OrbihostUnderX, AStopSignalWhileTheDiagnosticsReportRunsCutsTheReportAndEndsTheProgram)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    ASSERT_TRUE(x.StartWindowManager()) << "no window manager";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string held = orbi::PathJoin(orbi::RuntimeDirectory(), "mutex-KXMsgpump32");
    const std::string log = orbi::PathJoin(orbi::WindowsDirectory(), "crvdiag.log");
    constexpr int kEndMs = 120000;  // catches a hang only

    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        for (const std::string& fifo : {held, log}) {
            ::unlink(fifo.c_str());
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo << ": " << std::strerror(errno);
        }
        orbi::Process program;
        ASSERT_TRUE(program.Start(ORBIHOST_PROGRAM, {"-diag"}));
        const rt::XvfbServer::Window main = x.WaitForWindow("OrbiStudio", kStartMs);
        ASSERT_NE(main.id, 0u) << "its window did not show";
        ASSERT_TRUE(x.WaitForFocus(main.id, kWaitMs)) << "its window did not take the focus";
        ASSERT_TRUE(x.Keys("alt+r"));
        ASSERT_TRUE(WaitUntil([&] { return WaitsOpening(program.Pid(), held); }, kStartMs))
            << "the report did not reach the server's folder";
        ASSERT_EQ(::syscall(SYS_tgkill, program.Pid(), program.Pid(), signal), 0);
        // The thread leaves the open for the signal's handler and opens again: the other end
        // is opened once it waits there again.
        int gate = -1;
        bool lastStep = false;
        orbi::ProcessExit end;
        WaitUntil(
            [&] {
                if (gate < 0)
                    gate = ::open(held.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (const int fd = ::open(log.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
                    lastStep = true;
                    ::close(fd);
                }
                end = program.Wait(0);
                return end.kind != orbi::ProcessExit::kTimedOut;
            },
            kEndMs);
        if (gate >= 0)
            ::close(gate);
        if (program.Running()) {
            program.Kill();
            FAIL() << "the program did not end";
        }
        EXPECT_FALSE(lastStep) << "the report went on to its last step after the signal";
        EXPECT_TRUE(end.Succeeded()) << end.kind << " " << end.code;
        EXPECT_EQ(GetProfileInt("GracefulExit", 0), 1) << "the next start would ask about an unclean exit";
    }
    ::unlink(held.c_str());
    ::unlink(log.c_str());
}
