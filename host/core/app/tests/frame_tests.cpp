// The main frame and the application object on Qt's offscreen platform: the frame's bars and
// resources, the skin in its client area, engine notifications through its window endpoint,
// progress, reset levels, meters on the user-interface timer, closing while a tracked program
// runs; the application's start-up decisions (unclean exit, diagnostic mode, a file on the
// command line, the default performance, a second instance) without an engine.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QTimer>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "host/core/app/app_dialogs.h"
#include "host/core/app/host_app.h"
#include "host/core/app/help_topics.h"
#include "host/core/app/host_events.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_runner.h"
#include "host/core/app/tests/program_harness.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/coolmenu.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/menubar.h"
#include "host/core/ui/rules/skin_table.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/splash.h"
#include "host/core/ui/tests/gui_test.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "testing/desktop_opener.h"
#include "testing/xvfb_server.h"
#include "testing/build_paths.h"
#include "testing/child.h"

namespace {

using namespace orbi::host;
using orbi::host::ui::testing::PromptRecorder;
namespace rt = orbi::testing;

// Upper bound in milliseconds for waits on events and child processes. A wait ends as soon as its
// condition holds, so only a failing test spends the full time.
constexpr int kWaitMs = 20000;

// Events pumped until `done` holds (bounded).
bool WaitFor(const std::function<bool()>& done, int ms = kWaitMs)
{
    return orbi::host::testing::PumpUntil(done, ms);
}

// Stands in for a panel: it occupies one place from construction to destruction and keeps each
// broadcast as a (code, argument) pair. The tests declare it before the frame, so it is destroyed
// after the frame and the frame never broadcasts to a dead panel.
struct FakePanel : CPanelNotify {
    // The members are set before the body runs, so the object is complete by the time it is
    // registered.
    explicit FakePanel(HostPanel p, bool visible = true) : place(p), shown(visible) { RegisterPanel(place, this); }
    ~FakePanel() override { UnregisterPanel(place, this); }
    void BroadcastUpdate(int code, int argument) override { calls.emplace_back(code, argument); }
    bool IsPanelVisible() const override { return shown; }
    // Counts by code alone; the argument is ignored, and tests that care about it look at the
    // recorded pairs.
    int Count(int code) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c.first == code;
        return n;
    }
    HostPanel place;
    bool shown;
    std::vector<std::pair<int, int>> calls;
};

// A document that records what the application asks of it.
struct RecordingDocument : CHostDocument {
    // Installs itself as the one host document for its lifetime. The destructor sets null and does
    // not bring back an earlier document, so two of these must not overlap.
    RecordingDocument() { SetHostDocument(this); }
    ~RecordingDocument() override { SetHostDocument(nullptr); }
    bool NewDocument() override
    {
        log.push_back("new");
        return true;
    }
    // True lets the caller go on, false stops it. With keep set the answer is false, as when the
    // user presses Cancel.
    bool SaveModified() override
    {
        // Logged before the answer is worked out, so a refused close leaves an "ask" just as an
        // accepted one does.
        log.push_back("ask");
        return !keep;
    }
    bool OpenDocument(const std::string& path) override
    {
        log.push_back("open " + path);
        return true;
    }
    bool SaveDocument(const std::string& path) override
    {
        log.push_back("save " + path);
        return true;
    }
    std::vector<std::string> log;
    bool keep = false;  // the user keeps the program (Cancel)
};

// A skin for the frame's tests (the application makes its own).
struct SkinScope {
    // Fills the global skin pointer and loads the bitmaps. Declare it before the frame: locals are
    // destroyed in reverse order, so the frame goes first and cannot paint from deleted bitmaps.
    SkinScope()
    {
        g_pSkinBitmaps = new CSkinBitmaps;
        g_pSkinBitmaps->Load();
    }
    ~SkinScope()
    {
        delete g_pSkinBitmaps;
        // The pointer is cleared after the delete so that later code sees no skin and not a
        // dangling address.
        g_pSkinBitmaps = nullptr;
    }
};

// ---------------------------------------------------------------------------------------------
// The frame

TEST(MainFrame, BarsProgressAndTheSkinBackgroundInItsClientArea)
{
    SkinScope skin;
    CMainFrame frame(nullptr);
    // The constructor alone makes the frame reachable through both global getters; Create has not
    // run yet.
    EXPECT_EQ(GetMainFrame(), &frame);
    EXPECT_EQ(GetFrameServices(), &frame);
    ASSERT_TRUE(frame.Create());
    EXPECT_FALSE(frame.isVisible()) << "the application shows the frame";

    EXPECT_EQ(ui::ControlId(frame.StatusBar()), 0xE801);
    QProgressBar* progress = frame.StatusBar()->Progress();
    EXPECT_EQ(ui::ControlId(progress), 62050);
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 200);
    EXPECT_FALSE(progress->isVisible());

    ASSERT_NE(frame.CoolBar(), nullptr);
    EXPECT_EQ(ui::ControlId(frame.CoolBar()), CMainFrame::kCoolBarId);
    EXPECT_EQ(frame.CoolBar()->GetReBarCtrl()->GetBandCount(), 2);
    ASSERT_NE(frame.MenuBarWidget()->GetMenu(), nullptr);
    EXPECT_EQ(frame.MenuBarWidget()->GetButtonCount(), 4) << "File, View, Tools, Help";
    CTLXFlatToolBar* bar = frame.ToolBar();
    ASSERT_NE(bar, nullptr);
    for (int command : {57600, 57601, 57603, 32785, 32786, 32788, 32790, 32802, 57664, 57669})
        EXPECT_GE(bar->CommandToIndex(command), 0) << command;
    // The Reset button gets its drop-down menu only when the common controls version is above 470,
    // so the check depends on the version reported.
    if (GetComCtlVersion() > 470) {
        EXPECT_EQ(bar->DropDownMenuOf(kCmdReset), kResetMenu);
    }
    EXPECT_GT(frame.CoolMenus()->ImageCount(), 0);
    EXPECT_GE(frame.CoolMenus()->ImageIndexOf(kCmdFileOpen), 0);

    // The size has to leave the client area wider than the background tile plus 20 and taller than
    // 40, which the assertions below confirm before any pixel is read.
    frame.resize(800, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.ShowProgress(true);
    frame.SetProgress(150);
    EXPECT_TRUE(progress->isVisible());
    // The position is in the parent's coordinates: the progress bar starts 100 pixels from the
    // left edge.
    EXPECT_EQ(progress->geometry().left(), 100);
    EXPECT_EQ(frame.GetProgress(), 150);

    // The client area shows the skin's background tile from its origin, wrapped past the
    // tile's width.
    QWidget* client = frame.centralWidget();
    ASSERT_NE(client, nullptr);
    // Both images are brought to the same 32-bit format, so that pixel() values can be compared
    // directly.
    const QImage shot = frame.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage tile = g_pSkinBitmaps->GetMemDC(kSkinTileMain)->toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_GT(client->width(), tile.width() + 20);
    ASSERT_GT(client->height(), 40);
    // The picture is of the whole frame, bars included, so a client position must be shifted by
    // the client area's origin before it is looked up.
    const QPoint origin = client->mapTo(&frame, QPoint(0, 0));
    // On a scaled display the picture has more pixels than the widget has units. With a ratio of
    // 2, the unit (3, 4) past the origin lies 6 and 8 pixels further on.
    const double dpr = frame.grab().devicePixelRatio();
    int differing = 0, probes = 0;
    // The third probe lies past the tile's right edge: x = width + 5 wraps to column 5. If the
    // background were stretched or drawn only once, this probe would be the one to show it.
    for (const QPoint at : {QPoint(3, 4), QPoint(17, 21), QPoint(tile.width() + 5, 11), QPoint(tile.width() / 2, 30)}) {
        const QPoint shotAt = (origin + at) * dpr;
        const QPoint tileAt(at.x() % tile.width(), at.y() % tile.height());
        ++probes;
        // The comparison adds 1 for a mismatch and 0 for a match, so one failure message covers
        // the whole set of probes.
        differing += shot.pixel(shotAt) != tile.pixel(tileAt);
    }
    EXPECT_EQ(differing, 0) << "of " << probes << " probes";
    // The tile is no flat colour: the probes tell it apart.
    EXPECT_NE(tile.pixel(3, 4), tile.pixel(17, 21));
}

// The lock keys as the X server holds them (set there by another client, as the keyboard
// does): the indicators at the bar's right end show CAP, NUM and SCRL while each is on.
TEST(MainFrame, TheStatusBarIndicatorsShowTheLockKeysOfTheDesktop)
{
    // A real X server is needed here because the offscreen platform has no lock keys to set.
    // DISPLAY points at it from before the frame is made until after the frame is gone.
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    ASSERT_TRUE(x.SetLocks(false, false, false));
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    {
        // The inner block destroys the frame and the skin before DISPLAY is removed and before the
        // server object ends.
        SkinScope skin;
        CMainFrame frame(nullptr);
        ASSERT_TRUE(frame.Create());
        frame.resize(1280, 960);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        CStatusBarWithProgress* bar = frame.StatusBar();
        const int ids[] = {CStatusBarWithProgress::kIndicatorCaps, CStatusBarWithProgress::kIndicatorNum,
                           CStatusBarWithProgress::kIndicatorScroll};
        const char* names[] = {"CAP", "NUM", "SCRL"};
        int left = 0;
        for (int id : ids) {
            QLabel* pane = bar->Indicator(id);
            ASSERT_NE(pane, nullptr) << std::hex << id;
            EXPECT_TRUE(pane->isVisible());
            // The left edge starts at 0 and moves on with each pane, so the strict comparison
            // checks the order and also keeps the first pane off the bar's left edge.
            EXPECT_GT(pane->geometry().left(), left) << "the indicators stand in order, left to right";
            EXPECT_LE(pane->geometry().right(), bar->width());
            left = pane->geometry().left();
        }
        // Each key alone shows that the panes are not mixed up; then all three on, then all off,
        // which shows that a text is cleared again.
        const struct {
            bool caps, num, scroll;
        } cases[] = {{true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}, {false, false, false}};
        for (const auto& c : cases) {
            ASSERT_TRUE(x.SetLocks(c.caps, c.num, c.scroll));
            // QTest delivers the click inside Qt, so the server's lock state stays exactly as the
            // case set it. The click is there to give the frame a key event.
            QTest::keyClick(&frame, Qt::Key_CapsLock);  // the key reaches the frame
            const bool on[] = {c.caps, c.num, c.scroll};
            // A key that is off leaves its pane in place with an empty text; the pane is not
            // hidden. An empty QString compares equal to a default-made one.
            const auto shown = [&] {
                for (int i = 0; i < 3; ++i)
                    if (bar->Indicator(ids[i])->text() != (on[i] ? QString::fromLatin1(names[i]) : QString()))
                        return false;
                return true;
            };
            EXPECT_TRUE(WaitFor(shown))
                << c.caps << c.num << c.scroll << " shows '" << bar->Indicator(ids[0])->text().toStdString() << "' '"
                << bar->Indicator(ids[1])->text().toStdString() << "' '" << bar->Indicator(ids[2])->text().toStdString()
                << "'";
        }
    }
    ::unsetenv("DISPLAY");
}

TEST(MainFrame, EngineNotificationsReachThePanelsThroughTheFramesWindow)
{
    // Two ports and the station are watched because the same notification reaches them with
    // different arguments.
    FakePanel port1(HostPanel::Port1), port4(HostPanel::Port4), dsp(HostPanel::DspStation);
    CMainFrame frame(nullptr);
    ASSERT_TRUE(frame.Create());
    frame.StartMeters();
    const DWORD window = frame.NotificationWindow();
    ASSERT_NE(window, 0u);

    // A program change on channel 10 as the engine posts it, from another thread.
    const DWORD value = 1u << 24 | 64u << 16 | 5u << 8 | 0xC9;
    // The word is 0x014005C9. Its low byte 0xC9 is the MIDI status: C for a program change, 9 for
    // channel 10 counted from 0; the next byte holds program 5. Joining at once keeps the captured
    // locals valid and ensures that the post has been made before the wait starts.
    std::thread([&] { orbi::ipc::PostWindowMessage(window, kWmKxNotify, 0, static_cast<LPARAM>(value)); }).join();
    ASSERT_TRUE(WaitFor([&] { return port4.Count(kPanelNotifyProgramChange) == 1; }));
    // The port is given just the channel, 0xC9 & 0x0F = 9, while the station is given the whole
    // word. Both are read right after the wait on the other port, so the test relies on one
    // notification reaching the panels together.
    EXPECT_EQ(port1.calls.back(), std::make_pair(8, 9));
    EXPECT_EQ(dsp.calls.back(), std::make_pair(8, static_cast<int>(value)));

    // Download progress: 4, 3 (50), 5, 3 (100) shows 0, 50, 100, 200.
    std::vector<int> shown;
    // Code 4 starts the first half at 0 and code 5 the second half at 100; code 3 adds its
    // percentage to the current half. So 5 then 3 with 100 gives 100 + 100 = 200, and 3 with 150
    // is held at the bar's maximum of 200.
    for (auto [code, v] : {std::pair<DWORD, DWORD>{4, 0}, {3, 50}, {5, 0}, {3, 100}, {3, 150}}) {
        orbi::ipc::PostWindowMessage(window, kWmKxNotify, code, static_cast<LPARAM>(v));
        // The count is taken before events are pumped, so a rise means that this message has been
        // handled. Sending one message at a time keeps the recorded values in step with the list.
        const int before = frame.NotificationsReceived();
        ASSERT_TRUE(WaitFor([&] { return frame.NotificationsReceived() > before; }));
        shown.push_back(frame.GetProgress());
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 50, 100, 200, 200}));
}

TEST(MainFrame, ResetLevelCommandsAreStoredAndResetRunsWithoutAnEngine)
{
    FakePanel port1(HostPanel::Port1), dsp(HostPanel::DspStation);
    RecordingDocument document;
    CMainFrame frame(nullptr);
    ASSERT_TRUE(frame.Create());
    // 9 is 8 + 1, the levels in force before any command has changed them.
    EXPECT_EQ(frame.ResetLevels(), 9);
    ui::CCommandRouter* router = frame.Router();
    // The command toggles: from 9 it sets the four level bits, 1 + 2 + 4 + 8 = 15; from 15 it
    // falls back to 1 and not to the earlier 9. Each change is stored at once.
    ASSERT_TRUE(router->Execute(kCmdResetAll));
    EXPECT_EQ(GetProfileInt("ResetLevels", 0), 15);
    ASSERT_TRUE(router->Execute(kCmdResetAll));
    EXPECT_EQ(GetProfileInt("ResetLevels", 0), 1);
    for (int command : {kCmdResetInstruments, kCmdResetAll, kCmdLaunchSequencer})
        router->Action(command);  // as the menu makes them
    // The actions have to exist before this call, since it refreshes their checked and enabled
    // states. At level 1 the instruments entry is checked and the "all" entry is not.
    router->UpdateAll();
    EXPECT_TRUE(router->Action(kCmdResetInstruments)->isChecked());
    EXPECT_FALSE(router->Action(kCmdResetAll)->isChecked());
    EXPECT_FALSE(router->Action(kCmdLaunchSequencer)->isEnabled()) << "no sequencer set";

    // Reset at level 1 with no engine host: the ports reload; the station hears of the reset.
    ASSERT_TRUE(router->Execute(kCmdReset));
    // The whole list is compared, so this also shows that the two level changes above sent nothing
    // to the panels.
    EXPECT_EQ(port1.calls, (std::vector<std::pair<int, int>>{{1, -1}}));
    EXPECT_EQ(dsp.calls, (std::vector<std::pair<int, int>>{{9, -1}}));

    // A new frame reads the stored levels.
    CMainFrame second(nullptr);
    // The levels are read in the constructor: this frame is never created as a window, yet it
    // already has the stored 1.
    EXPECT_EQ(second.ResetLevels(), 1);
}

TEST(MainFrame, MetersTickOnTheUserInterfaceThreadAndAPeriodOfZeroKeepsThemPaused)
{
    // The period is written before the meters start, because it is read from the profile when they
    // start or resume.
    ASSERT_TRUE(WriteProfileInt("UpdateTimer", 20));
    FakePanel port2(HostPanel::Port2), hidden(HostPanel::Port3, false);
    CMainFrame frame(nullptr);
    ASSERT_TRUE(frame.Create());
    QElapsedTimer since;
    // The clock starts before the meters do, so the measured time includes the whole initial
    // delay. Only a lower bound is checked, which a slow machine cannot break.
    since.start();
    frame.StartMeters();
    ASSERT_TRUE(WaitFor([&] { return port2.Count(kPanelNotifyMeterTick) >= 3; }));
    EXPECT_GE(since.elapsed(), 1000) << "the first tick comes after one second";
    EXPECT_TRUE(frame.MetersRunning());
    // A panel that reports itself as not visible is passed over, even though it is registered.
    EXPECT_EQ(hidden.Count(kPanelNotifyMeterTick), 0);

    frame.PauseMeters();
    EXPECT_FALSE(frame.MetersRunning());
    ASSERT_TRUE(WriteProfileInt("UpdateTimer", 0));
    // The event must come from new: the queue takes ownership and deletes it after delivery.
    QCoreApplication::postEvent(&frame, new HostEvent(WM_HOST_RESUME_METERS));
    QCoreApplication::processEvents();
    // With a period of 0 the resume request is handled but the meters stay paused, and the panels
    // are not told that they resumed.
    EXPECT_TRUE(frame.MetersPaused());
    EXPECT_FALSE(frame.MetersRunning());
    EXPECT_EQ(port2.Count(kPanelNotifyMetersResumed), 0);

    ASSERT_TRUE(WriteProfileInt("UpdateTimer", 20));
    // The meters are stopped at this point, so a higher count later can come only from the second
    // resume.
    const int ticks = port2.Count(kPanelNotifyMeterTick);
    QCoreApplication::postEvent(&frame, new HostEvent(WM_HOST_RESUME_METERS));
    ASSERT_TRUE(WaitFor([&] { return port2.Count(kPanelNotifyMeterTick) > ticks; }));
    EXPECT_EQ(port2.Count(kPanelNotifyMetersResumed), 1);
}

TEST(MainFrame, ClosingWhileTheSequencerRunsIsRefusedAndASecondCopyIsNotStarted)
{
    // This path is the signal between the test and the program it starts: the program creates the
    // file once it runs and ends after the file is removed. The environment variable must be set
    // before the launch so that the child inherits it.
    const std::string running = orbi::PathJoin(orbi::HomeDirectory(), "sequencer.run");
    ::setenv("ORBI_TEST_PROGRAM_FILE", running.c_str(), 1);
    ASSERT_TRUE(WriteProfileString("Sequencer", TEST_SEQUENCER));
    // The runner is declared outside the frame's block and unset only after it, so the frame can
    // ask about running programs for as long as it exists.
    CProgramRunner runner;
    SetProgramRunner(&runner);
    PromptRecorder prompts;
    {
        CMainFrame frame(nullptr);
        ASSERT_TRUE(frame.Create());
        frame.Router()->UpdateAll();
        EXPECT_TRUE(frame.Router()->Action(kCmdLaunchSequencer)->isEnabled());
        frame.show();
        ASSERT_TRUE(frame.Router()->Execute(kCmdLaunchSequencer));
        ASSERT_TRUE(WaitFor([&] { return ::access(running.c_str(), F_OK) == 0; }));
        EXPECT_EQ(runner.GetRunningProgram(), TEST_SEQUENCER);

        frame.Router()->Execute(kCmdLaunchSequencer);
        // The size is asserted before the element is read; with no prompt recorded, the index
        // would be out of range.
        ASSERT_EQ(prompts.prompts.size(), 1u);
        EXPECT_EQ(prompts.prompts[0].text, FormatHostString(IDS_APP_ONE_COPY, TEST_SEQUENCER));
        // The refused second launch left the first process alone and added none.
        EXPECT_EQ(runner.RunningProcessIds().size(), 1u);

        // close() returns false when the frame rejects the close event, and the window then stays
        // visible.
        EXPECT_FALSE(frame.close());
        EXPECT_TRUE(frame.isVisible());
        ASSERT_EQ(prompts.prompts.size(), 2u);
        EXPECT_EQ(prompts.prompts[1].text, FormatHostString(IDS_APP_PROGRAM_RUNNING, TEST_SEQUENCER));
        EXPECT_NE(prompts.prompts[1].style & MB_ICONWARNING, 0u);
        // The placement was stored all the same.
        EXPECT_EQ(GetProfileInt("WndAppShow", 0), 1);

        ::unlink(running.c_str());
        // The frame must not be closed again until the runner has seen the program end, or it
        // would still count as running and the close would be refused a second time.
        ASSERT_TRUE(runner.WaitAllEnded(kWaitMs));
        EXPECT_TRUE(frame.close());
        // Still two: the successful close asks nothing.
        EXPECT_EQ(prompts.prompts.size(), 2u);
    }
    SetProgramRunner(nullptr);
    ::unsetenv("ORBI_TEST_PROGRAM_FILE");
}

TEST(MainFrame, ClosingAsksTheDocumentAndCancelKeepsTheFrame)
{
    RecordingDocument document;
    CMainFrame frame(nullptr);
    ASSERT_TRUE(frame.Create());
    frame.show();
    int closed = 0;
    // The signal is tied to a close that really happens, so a refused one leaves the counter at 0.
    QObject::connect(&frame, &CMainFrame::frameClosed, [&] { ++closed; });
    document.keep = true;
    EXPECT_FALSE(frame.close());
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(closed, 0);
    document.keep = false;
    EXPECT_TRUE(frame.close());
    EXPECT_EQ(closed, 1);
    // One question for each attempt: the refused close and the accepted one.
    EXPECT_EQ(document.log, (std::vector<std::string>{"ask", "ask"}));
}

TEST(MainFrame, TheInstrumentEditorGetsTheFileAsOneArgumentWithChannelAndPort)
{
    const std::string running = orbi::PathJoin(orbi::HomeDirectory(), "editor.run");
    ::setenv("ORBI_TEST_PROGRAM_FILE", running.c_str(), 1);
    ASSERT_TRUE(WriteProfileString("PatchEditor", TEST_SEQUENCER));
    // The spaces and quotation marks would be split or stripped if the command line were put
    // together as text. The name has to reach the editor unchanged as a single argument.
    const std::string file = orbi::PathJoin(orbi::HomeDirectory(), "a \"b\" c.orb");
    CProgramRunner runner;
    SetProgramRunner(&runner);
    {
        CMainFrame frame(nullptr);
        ASSERT_TRUE(frame.Create());
        EXPECT_FALSE(frame.EditInstrument(file, 2, 9)) << "the file is missing";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the editor is started.
        std::ofstream(file) << "orb";
        ASSERT_TRUE(frame.EditInstrument(file, 2, 9));
        ASSERT_TRUE(WaitFor([&] { return ::access(running.c_str(), F_OK) == 0; }));
        std::ifstream in(running);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // The started program writes its arguments one to a line. The call passes port 2 and then
        // channel 9, while the command line has the channel first: -c9, then -p2.
        EXPECT_EQ(lines, (std::vector<std::string>{file, "-c9", "-p2", "-d"}));
        EXPECT_EQ(runner.GetRunningProgram(), "") << "the editor is not tracked";
        ::unlink(running.c_str());
    }
    SetProgramRunner(nullptr);
    ::unsetenv("ORBI_TEST_PROGRAM_FILE");
}

// Every part the help commands lead to is in the help document beside the program; without the
// document, Help Topics says so and opens nothing.
TEST(MainFrame, TheHelpDocumentHoldsEveryPartTheHelpCommandsLeadTo)
{
    const QString document = QCoreApplication::applicationDirPath() + QStringLiteral("/help/Orbihost.html");
    std::ifstream in(document.toStdString());
    // The extra parentheses stop this from being read as a function declaration. If the document
    // cannot be opened the text comes out empty, which the next assertion catches.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << document.toStdString();
    const std::vector<std::string> topics = HelpTopics();
    // Guards the loop below, which would pass without checking anything if the list were empty.
    EXPECT_GT(topics.size(), 30u);
    for (const std::string& topic : topics)
        EXPECT_NE(text.find("id=\"" + topic + "\""), std::string::npos) << topic << " is not in the document";

    orbi::testing::DesktopOpenerDouble opener;
    PromptRecorder prompts;
    CMainFrame frame(nullptr);
    ASSERT_TRUE(frame.Create());
    const QString moved = document + QStringLiteral(".away");
    // This moves the real document beside the program, so it is moved back straight after the
    // command, before an assertion could leave the test early.
    ASSERT_TRUE(QFile::rename(document, moved));
    frame.Router()->Execute(kCmdHelpFinder);
    QFile::rename(moved, document);
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.prompts[0].text, HostString(IDS_LINK_OPEN_FAILED));
    frame.Router()->Execute(kCmdHelpFinder);
    // Exactly one opened path is expected, which shows that the attempt without the document
    // opened nothing.
    EXPECT_EQ(opener.WaitForOpened(1), std::vector<std::string>{document.toStdString()});
}

TEST(AppDialogs, TheDitherWarningShowsOnceTheUserSuppressesIt)
{
    // A return of 0 means that no box was shown. The warning needs both more than 16 bits and
    // dither switched on.
    EXPECT_EQ(ShowDitherWarning(16, true), 0) << "16 bits: no warning";
    EXPECT_EQ(ShowDitherWarning(24, false), 0) << "dither off: no warning";
    // The box is answered as the user would: first OK alone, then with the check box.
    bool check = false;
    QString shown;
    // Must be called before the warning is shown, because the warning blocks in its own event
    // loop. The zero timer fires inside that loop, when the dialog is the active modal widget.
    auto answer = [&] {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CDitherWarningDlg*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shown = qobject_cast<QLabel*>(ui::FindControl(dialog, CDitherWarningDlg::kTextId))->text();
            dialog->SuppressBox()->setChecked(check);
            dialog->accept();
        });
    };
    answer();
    EXPECT_EQ(ShowDitherWarning(24, true), IDOK);
    EXPECT_EQ(shown.toStdString(), FormatHostString(IDS_APP_DITHER_WARNING, 24));
    // OK without the check box leaves the setting at 0, so the warning comes up again next time.
    EXPECT_EQ(GetProfileInt("SupressDitherWarning", 0), 0);
    check = true;
    answer();
    EXPECT_EQ(ShowDitherWarning(32, true), CDitherWarningDlg::kSuppressId);
    EXPECT_EQ(GetProfileInt("SupressDitherWarning", 0), 1);
    // No answer is queued for this call: it has to return 0 without opening a box.
    EXPECT_EQ(ShowDitherWarning(32, true), 0) << "suppressed";
}

// ---------------------------------------------------------------------------------------------
// The application

// Answers the application's prompts with `answer` and records them.
struct AppPrompts : CPromptSeam {
    int answer = IDNO;
    std::vector<UINT> asked;
    int Ask(const HostPrompt& prompt) override
    {
        asked.push_back(prompt.stringId);
        return answer;
    }
};

std::string InstallFolderWithDefaultPerformance()
{
    // The result of mkdir is ignored, so a folder left from an earlier call is simply used again.
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "install");
    ::mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/ZRDefault.zrp") << "performance";
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function returning a
    // string does not allow.
    EXPECT_TRUE(WriteProfileString("InstallDirectory", folder.c_str()));
    return folder;
}

// The start-up flags are global. They are cleared once the application object is made and again
// before it is destroyed, so the arguments of one start do not carry over into the next.
struct AppScope {
    explicit AppScope(std::vector<std::string> args) : app(std::move(args)) { SetStartupFlags(0); }
    ~AppScope() { SetStartupFlags(0); }
    CHostApp app;
};

TEST(HostApp, AnUncleanExitOffersDiagnosticModeAndMaximisesTheWindow)
{
    // 0 is what a run leaves behind when it never reached ExitInstance; the next start takes it
    // for an unclean exit.
    ASSERT_TRUE(WriteProfileInt("GracefulExit", 0));
    ASSERT_TRUE(WriteProfileInt("WndAppShow", 1));
    int components = 0;
    static int componentHost = 0;
    // The object handed out is a static int, so its address stays valid and the release function
    // has nothing to do.
    SetGlobalObjectMaker(
        HostObject::ComponentHost, [&] { ++components; return static_cast<void*>(&componentHost); }, [](void*) {});
    const std::string install = InstallFolderWithDefaultPerformance();
    RecordingDocument document;
    AppPrompts prompts;
    {
        AppScope scope({"-nohw", "-nodb"});
        scope.app.SetPromptSeam(&prompts);
        ASSERT_TRUE(scope.app.InitInstance());
        EXPECT_EQ(prompts.asked, (std::vector<UINT>{IDS_APP_UNCLEAN_EXIT}));
        EXPECT_EQ(GetProfileInt("WndAppShow", 0), 3);
        // The default passed here is 1, so a missing key would fail the check as surely as a wrong
        // value.
        EXPECT_EQ(GetProfileInt("GracefulExit", 1), 0) << "0 while the program runs";
        EXPECT_EQ(GetStartupFlags(), kStartupNoEngine | kStartupNoDatabase) << "No: not in diagnostic mode";
        EXPECT_EQ(GetEngineHost(), nullptr);
        EXPECT_EQ(components, 1);
        EXPECT_EQ(GetHostObject(HostObject::ComponentHost), &componentHost);
        ASSERT_NE(GetSkin(), nullptr);
        EXPECT_NE(GetSkin()->GetMemDC(0), nullptr) << "loaded";
        ASSERT_NE(scope.app.MainFrame(), nullptr);
        EXPECT_TRUE(scope.app.MainFrame()->isVisible());
        EXPECT_TRUE(scope.app.MainFrame()->isMaximized());
        EXPECT_EQ(GetProfileInt("AppHWND", 0), static_cast<int>(::getpid()));
        // The default performance was opened, then a new document took over without a reset.
        EXPECT_EQ(document.log, (std::vector<std::string>{"open " + install + "/ZRDefault.zrp", "new"}));
        EXPECT_FALSE(scope.app.IsResetUnderWay());
        EXPECT_EQ(scope.app.ExitInstance(), 0);
        EXPECT_EQ(GetProfileInt("GracefulExit", 0), 1);
        EXPECT_EQ(GetProfileInt("AppHWND", -1), 0);
    }
    // Checked after the block because the application object must be gone: the skin and the
    // component host go with it.
    EXPECT_EQ(GetSkin(), nullptr);
    EXPECT_EQ(GetHostObject(HostObject::ComponentHost), nullptr);
    // The maker refers to a local counter, so it is taken out before the test returns.
    SetGlobalObjectMaker(HostObject::ComponentHost, nullptr, nullptr);

    // A clean run asks nothing; "Yes" after an unclean one means diagnostic mode.
    prompts.asked.clear();
    {
        AppScope scope({"-nohw", "-nodb", "-nocomp"});
        scope.app.SetPromptSeam(&prompts);
        ASSERT_TRUE(scope.app.InitInstance());
        // The ExitInstance above stored 1, so this start sees a clean exit.
        EXPECT_TRUE(prompts.asked.empty());
        scope.app.ExitInstance();
    }
    ASSERT_TRUE(WriteProfileInt("GracefulExit", 0));
    prompts.answer = IDYES;
    {
        AppScope scope({"-nohw"});
        scope.app.SetPromptSeam(&prompts);
        ASSERT_TRUE(scope.app.InitInstance());
        EXPECT_TRUE(IsDiagnosticMode());
        scope.app.ExitInstance();
    }
}

TEST(HostApp, DiagnosticModeMakesNoEngineNoHostServicesAndOpensNoPerformance)
{
    // The default performance is there to be opened, so the empty log below is the effect of
    // diagnostic mode and not of a missing file.
    InstallFolderWithDefaultPerformance();
    int components = 0;
    SetGlobalObjectMaker(
        HostObject::ComponentHost, [&] { ++components; return static_cast<void*>(&components); }, [](void*) {});
    RecordingDocument document;
    AppPrompts prompts;
    AppScope scope({"-diag"});
    scope.app.SetPromptSeam(&prompts);
    ASSERT_TRUE(scope.app.InitInstance());
    // 15 is 8 + 4 + 2 + 1: the one argument -diag sets four flags.
    EXPECT_EQ(GetStartupFlags(), 15u);
    EXPECT_TRUE(IsDiagnosticMode());
    EXPECT_EQ(GetEngineHost(), nullptr);
    EXPECT_EQ(components, 0);
    EXPECT_EQ(GetHostObject(HostObject::ComponentHost), nullptr);
    EXPECT_TRUE(document.log.empty());
    EXPECT_TRUE(prompts.asked.empty());
    scope.app.ExitInstance();
    SetGlobalObjectMaker(HostObject::ComponentHost, nullptr, nullptr);
}

TEST(HostApp, TheFirstRunChecklistRunsOnAFirstRunBeforeTheMainWindowAndCanEndTheStart)
{
    // One row per start: the stored first-run flag, the arguments, what the checklist answers, how
    // often it should run and whether the start should succeed.
    struct Case {
        int flag;
        std::vector<std::string> args;
        bool answer;
        int runs;
        bool started;
    } cases[] = {
        {1, {"-nohw", "-nodb", "-nocomp"}, true, 1, true},
        {0, {"-nohw", "-nodb", "-nocomp"}, true, 0, true},
        {1, {"-nohw", "-nodb", "-nocomp"}, false, 1, false},
        {1, {"-diag"}, true, 0, true},  // diagnostic mode runs no checklist
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteProfileInt("FirstTimeFlag", c.flag));
        int runs = 0;
        // Starts as true so that only a checklist that really ran can turn it to false; it is
        // looked at only when the count is above 0.
        bool frameExisted = true;
        AppScope scope(c.args);
        bool splashAbove = false;
        // The checklist has to be set before InitInstance, which runs it. Returning false makes
        // InitInstance fail without making a main window.
        scope.app.SetFirstRunChecklist([&] {
            ++runs;
            frameExisted = scope.app.MainFrame() != nullptr;
            // The splash stays above every window: it must not cover the checklist, the
            // wizard or their file dialogs.
            splashAbove = CSplashWnd::Current() && CSplashWnd::Current()->isVisible();
            return c.answer;
        });
        EXPECT_EQ(scope.app.InitInstance(), c.started) << c.flag << c.answer;
        EXPECT_EQ(runs, c.runs);
        if (runs) {
            EXPECT_FALSE(frameExisted) << "the checklist ran after the main window was made";
            EXPECT_FALSE(splashAbove) << "the splash stands over the checklist";
        }
        EXPECT_EQ(scope.app.MainFrame() != nullptr, c.started);
        // Called after a refused start as well, so it has to cope with there being no main frame.
        scope.app.ExitInstance();
    }
    WriteProfileInt("FirstTimeFlag", 0);
}

// The dialog's notifications reach its operations: shown once, OK (which may refuse and
// keep it open), folder and selection changes.
struct WatchedFileDialog : CPerformanceFileDialog {
    using CPerformanceFileDialog::CPerformanceFileDialog;
    std::vector<std::string> ops;
    bool refuse = true;
    bool OnFileNameOK(const QString& path) override
    {
        // Logs the chosen path as it stands during the call: it is already stored when this
        // operation is asked, and a refusal empties it again.
        ops.push_back("ok " + QFileInfo(path).fileName().toStdString() + " stored " +
                      QFileInfo(ChosenPath()).fileName().toStdString());
        // Refuses once: exchange returns the old true and stores false, so the first call gives
        // false. The second gets the stored false and gives true.
        return !std::exchange(refuse, false);
    }
    void OnFolderChange(const QString& folder) override { ops.push_back("folder " + QFileInfo(folder).fileName().toStdString()); }
    void OnFileNameChange(const QString& path) override { ops.push_back("selection " + QFileInfo(path).fileName().toStdString()); }
    void OnInitDone() override { ops.push_back("init"); }
};

TEST(HostApp, FileOpenChoosesAPerformanceInItsDialog)
{
    const QString folder = QString::fromStdString(orbi::PathJoin(orbi::HomeDirectory(), "sets"));
    ASSERT_TRUE(QDir().mkpath(folder + "/inner"));
    for (const char* name : {"/live.zrp", "/old.prf", "/inner/deep.zrp"})
        std::ofstream((folder + name).toStdString()) << "x";
    {
        WatchedFileDialog dialog(nullptr, folder, QString::fromStdString(HostString(IDS_APP_OPEN_FILTER)));
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.defaultSuffix(), "zrp");
        ASSERT_EQ(dialog.nameFilters().size(), 3);
        EXPECT_TRUE(dialog.nameFilters()[0].contains("*.zrp"));
        EXPECT_TRUE(dialog.nameFilters()[1].contains("*.prf"));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* box = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        QPushButton* open = box->button(QDialogButtonBox::Open);
        ASSERT_NE(open, nullptr);
        // The file's name typed where the dialog takes it.
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        QTest::keyClicks(name, QStringLiteral("live.zrp"));
        // Open is enabled only after the dialog has recognised the typed name, which takes some
        // turns of the event loop.
        ASSERT_TRUE(WaitFor([&] { return open->isEnabled(); })) << dialog.selectedFiles().join(",").toStdString();
        open->click();
        EXPECT_TRUE(dialog.isVisible()) << "the operation refused the file";
        EXPECT_TRUE(dialog.ChosenPath().isEmpty());
        open->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.ChosenPath(), folder + "/live.zrp");
        ASSERT_GE(dialog.ops.size(), 3u);
        EXPECT_EQ(dialog.ops.front(), "init");
        EXPECT_EQ(std::count(dialog.ops.begin(), dialog.ops.end(), "init"), 1);
        // Two OK notifications, the refused one and the accepted one, each with the path already
        // stored.
        EXPECT_EQ(std::count(dialog.ops.begin(), dialog.ops.end(), "ok live.zrp stored live.zrp"), 2);
    }

    // File Open in the program: the dialog starts in the last folder; the file chosen opens as
    // the document and its folder is remembered.
    ASSERT_TRUE(WriteProfileString("LastOpenSaveDirectory", (folder + "/inner").toStdString().c_str()));
    RecordingDocument document;
    AppScope scope({"-nohw", "-nodb", "-nocomp"});
    ASSERT_TRUE(scope.app.InitInstance());
    // The start may have logged something of its own; only what File Open does should remain.
    document.log.clear();
    QString started;
    int polls = 0;
    // Execute does not return while the dialog is open, so the second function is polled
    // meanwhile. It returns false to be called again and true once it has pressed Open.
    rt::WhileModal([&] { scope.app.MainFrame()->Router()->Execute(kCmdFileOpen); },
                   [&] {
                       auto* d = qobject_cast<CPerformanceFileDialog*>(QApplication::activeModalWidget());
                       if (!d || !d->isVisible())
                           return false;
                       started = d->directory().absolutePath();
                       auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                       // The poll runs many times; the name is typed only while the field is
                       // empty, or it would be appended again on each turn.
                       if (name->text().isEmpty())
                           QTest::keyClicks(name, QStringLiteral("deep.zrp"));
                       QPushButton* open = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
                       // The counter moves only while Open is disabled. After 499 such turns the
                       // 500th goes on regardless, so the poll comes to an end.
                       if (!open->isEnabled() && ++polls < 500)
                           return false;
                       open->click();
                       return true;
                   });
    EXPECT_EQ(started, folder + "/inner");
    EXPECT_EQ(document.log, (std::vector<std::string>{"open " + (folder + "/inner/deep.zrp").toStdString()}));
    EXPECT_EQ(GetProfileString("LastOpenSaveDirectory", ""), (folder + "/inner").toStdString());
    scope.app.ExitInstance();
}

TEST(HostApp, AFileOnTheCommandLineReplacesTheDefaultPerformance)
{
    InstallFolderWithDefaultPerformance();
    RecordingDocument document;
    const std::string file = orbi::PathJoin(orbi::HomeDirectory(), "my set.zrp");
    AppScope scope({"-nohw", "-nodb", "-nocomp", file});
    ASSERT_TRUE(scope.app.InitInstance());
    // A single entry: neither the default performance, which is in place here, nor a new document
    // follows the file from the command line.
    EXPECT_EQ(document.log, (std::vector<std::string>{"open " + file}));
    scope.app.ExitInstance();
}

// Without an install folder the default performance lives in the state folder: the save goes
// there and a start opens it from there.
TEST(HostApp, WithoutAnInstallFolderTheDefaultPerformanceIsSavedAndOpenedInTheStateFolder)
{
    ASSERT_TRUE(WriteProfileString("InstallDirectory", nullptr));
    const std::string kept = orbi::PathJoin(orbi::HomeDirectory(), kDefaultPerformanceName);
    // A file left from an earlier run would be opened at the first start. That it may not exist is
    // fine, so the result is ignored.
    std::remove(kept.c_str());
    RecordingDocument document;
    {
        AppScope scope({"-nohw", "-nodb", "-nocomp"});
        ASSERT_TRUE(scope.app.InitInstance());
        EXPECT_EQ(document.log, std::vector<std::string>{}) << "nothing to open yet";
        scope.app.OnSaveDefaultPerformance();
        EXPECT_EQ(document.log, std::vector<std::string>{"save " + kept});
        scope.app.ExitInstance();
    }
    // The recording document only logs the save and writes nothing, so the test makes the file
    // itself before the second start.
    std::ofstream(kept) << "performance";
    document.log.clear();
    AppScope scope({"-nohw", "-nodb", "-nocomp"});
    ASSERT_TRUE(scope.app.InitInstance());
    // The new document after the default performance is opened is the same sequence as with an
    // install folder.
    EXPECT_EQ(document.log, (std::vector<std::string>{"open " + kept, "new"}));
    scope.app.ExitInstance();
}

TEST(HostApp, TheGeneralMidiLibraryIsFoundThroughTheLibrariesKey)
{
    const std::string lib = orbi::PathJoin(orbi::HomeDirectory(), "gmlib");
    ::mkdir(lib.c_str(), 0700);
    std::ofstream(lib + "/GMLibrary.ini") << "[General]\nGMOrb=gm.orb\nDrumsOrb=drums.orb\n";
    std::ofstream(lib + "/gm.orb") << "x";
    std::ofstream(lib + "/drums.orb") << "x";
    // The key has to be written before InitInstance, by the end of which the library has been
    // looked up.
    ASSERT_TRUE(WriteRegistryString(kLibrariesKey, "GMLibrary", lib.c_str()));
    AppScope scope({"-nohw", "-nodb", "-nocomp"});
    ASSERT_TRUE(scope.app.InitInstance());
    EXPECT_TRUE(scope.app.GMLibrary().present);
    // The ini file names the file without a folder; the result is that name joined to the
    // library's folder.
    EXPECT_EQ(scope.app.GMLibrary().gmOrb, lib + "/gm.orb");
    scope.app.ExitInstance();
}

// The second start of the real program while this process runs the first.
TEST(HostApp, ASecondStartBringsTheRunningInstanceForwardAndEndsWithoutAWindow)
{
    AppScope scope({"-nohw", "-nodb", "-nocomp"});
    ASSERT_TRUE(scope.app.InitInstance());
    CMainFrame* frame = scope.app.MainFrame();
    frame->showMinimized();
    // The minimised state is confirmed first, so the later check shows a real restore.
    ASSERT_TRUE(WaitFor([&] { return frame->isMinimized(); }));

    orbi::Process second;
    ASSERT_TRUE(second.Start(ORBIHOST_PROGRAM, {"-nohw", "-nodb", "-nocomp"}));
    // The running instance answers while its event loop runs.
    ASSERT_TRUE(WaitFor([&] { return scope.app.ActivationCount() == 1; }));
    // Waited for only after the activation was counted: the second start needs an answer from this
    // process, which it gives while pumping events.
    const orbi::ProcessExit exit = second.Wait(kWaitMs);
    EXPECT_TRUE(exit.Succeeded()) << exit.kind << " " << exit.code;
    EXPECT_FALSE(frame->isMinimized()) << "restored";
    // Still 0: had the second process run the normal exit, it would have stored 1 and a later
    // crash of this instance would look like a clean end.
    EXPECT_EQ(GetProfileInt("GracefulExit", 1), 0) << "the second start leaves the running one's state";
    EXPECT_EQ(GetProfileInt("AppHWND", 0), static_cast<int>(::getpid()));
    scope.app.ExitInstance();
}

}  // namespace
