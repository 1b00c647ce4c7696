// The program's windows put together: the application started as Orbihost starts it shows
// the navigation list with its built-in panels, each panel can be shown, a port panel holds
// its pages, the host services reach the windows through their hooks, and it ends cleanly.
// Saving the default performance over an existing one keeps the old file when the save fails.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "shared/kx_mixer.h"
#include "host/ports/dsp/mixer_popups.h"
#include "host/ports/dsp/ui/dsp_station_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/app/app_dialogs.h"
#include "host/core/app/app_logic.h"
#include "host/core/app/host_app.h"
#include "host/core/app/frame_logic.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/strings/ids_app.h"
#include "host/core/comp/comp_program.h"
#include "host/core/comp/nav_items.h"
#include "host/core/comp/navigation.h"
#include "host/core/diag/diag_panel.h"
#include "host/core/doc/main_doc.h"
#include "host/core/doc/main_view.h"
#include "host/core/firstrun/firstrun_windows.h"
#include "host/core/settings/settings_panel.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/menubar.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/small_controls.h"
#include "host/core/ui/splitter.h"
#include "host/core/ui/status_pane.h"
#include "host/database/ui/build_dialog.h"
#include "host/database/ui/folder_list_dialog.h"
#include "host/database/ui/settings_dialog.h"
#include "host/database/ui/soundseek_dialogs.h"
#include "host/database/ui/tests/modal_wait.h"
#include "host/ports/midimix/midi_controller_table.h"
#include "host/ports/midimix/ui/midimix_views.h"
#include "host/ports/pages/ui/dwave_tab.h"
#include "host/ports/pages/ui/capture_window.h"
#include "host/ports/pages/ui/loaded_tab.h"
#include "host/ports/panel/panel_views.h"
#include "host/ports/panel/port_panel_logic.h"
#include "host/ports/panel/wave_start_point.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace {

using namespace orbi::host;
namespace comp = orbi::comp;

// Stands in for the message boxes: Ask returns `answer` at once and notes the string id, so a test
// never waits for a user and can check afterwards which questions came, in order. The answer is
// IDNO until a test changes it.
struct AppPrompts : CPromptSeam {
    int answer = IDNO;
    std::vector<UINT> asked;
    int Ask(const HostPrompt& prompt) override
    {
        asked.push_back(prompt.stringId);
        return answer;
    }
};

// Reads the rows from top to bottom, so a comparison with a list of names checks their order and
// their number as well. ItemAt is dereferenced unchecked, which holds for rows below count().
std::vector<std::string> ListedNames(comp::CNavigationListBox* list)
{
    std::vector<std::string> names;
    for (int row = 0; row < list->count(); ++row)
        names.push_back(list->ItemAt(row)->name);
    return names;
}

TEST(ProgramWindows, TheNavigationListsTheBuiltInPanelsEachShowsAndAPortPanelHoldsItsPages)
{
    // The startup flags belong to the process, not to the app object, so they are cleared before
    // the start and again at the end of the test.
    SetStartupFlags(0);
    AppPrompts prompts;
    {
        // The app lives in an inner block so that the checks after the block run once its
        // destructor is through as well as ExitInstance.
        CHostApp app({"-nohw", "-nodb", "-nocomp"});
        app.SetPromptSeam(&prompts);
        // The prompt seam and the program's windows have to be in place before InitInstance,
        // because the frame, the main view and the document are expected to exist as soon as it
        // returns.
        InstallProgramWindows(app);
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.MainFrame();
        // ASSERT is used where later lines dereference the pointer and would crash on null; EXPECT
        // is used where the test can still go on usefully.
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(g_pMainView, nullptr);
        EXPECT_EQ(frame->centralWidget(), g_pMainView);
        ASSERT_NE(GetMainDoc(), nullptr) << "the frame content made the document";
        // The cast turns the document pointer into its CHostDocument base first, so both sides of
        // the comparison are addresses of the same base part of the object.
        EXPECT_EQ(GetHostDocument(), static_cast<CHostDocument*>(GetMainDoc()));

        auto* navigation = qobject_cast<comp::CNavigationMorph*>(g_pMainView->NavigationMorph());
        ASSERT_NE(navigation, nullptr);
        EXPECT_NE(qobject_cast<CStatusPane*>(navigation->StatusPane()), nullptr);
        // The panel table holds the notify interface and not the widget, so the status pane is
        // cast across to that interface before the two addresses are compared.
        EXPECT_EQ(GetPanel(HostPanel::StatusPane), dynamic_cast<CPanelNotify*>(navigation->StatusPane()));
        ASSERT_EQ(comp::GetMorphPaneHost(), g_pMainView->MorphPaneHost());
        EXPECT_EQ(ListedNames(navigation->Pane()->ListBox()),
                  (std::vector<std::string>{"Port 1", "Port 2", "Port 3", "Port 4", "DSP Station", "Settings", "Diagnostics",
                                            "Help"}));
        EXPECT_EQ(comp::GetMorphPaneHost()->CurrentViewId(), comp::kViewPort1) << "Port 1 by default";

        comp::CNavItemList* items = comp::GetNavItemList();
        ASSERT_NE(items, nullptr);
        // Port 1 is the view already showing, so it comes last: each ShowView in the loop then
        // makes a real change, and the walk ends on the view it began with.
        const int views[] = {comp::kViewDspStation, comp::kViewSettings, comp::kViewDiagnostics, comp::kViewHelp,
                             comp::kViewPort4,      comp::kViewPort3,    comp::kViewPort2,       comp::kViewPort1};
        for (int id : views) {
            SCOPED_TRACE(id);
            navigation->ShowView(id);
            comp::NavItem* item = items->FindById(id);
            ASSERT_TRUE(item && item->mainWindow);
            EXPECT_EQ(comp::GetMorphPaneHost()->CurrentViewId(), id);
            EXPECT_TRUE(item->mainWindow->isVisible());
            // Exactly one of the eight panels may show at a time. The first round already reads
            // the windows of views not shown so far, so each item's mainWindow has to exist before
            // its panel is first chosen.
            for (int other : views) {
                if (other != id) {
                    EXPECT_FALSE(items->FindById(other)->mainWindow->isVisible()) << other;
                }
            }
        }
        EXPECT_NE(dynamic_cast<orbi::dsp::CDSPStationPanel*>(items->FindById(comp::kViewDspStation)->mainWindow.data()),
                  nullptr);
        EXPECT_NE(qobject_cast<settings::CSettingsPanel*>(items->FindById(comp::kViewSettings)->mainWindow), nullptr);
        EXPECT_NE(qobject_cast<settings::CHelpPanel*>(items->FindById(comp::kViewHelp)->mainWindow), nullptr);
        auto* diagnostics = qobject_cast<diag::CDiagnosticsPanel*>(items->FindById(comp::kViewDiagnostics)->mainWindow);
        ASSERT_NE(diagnostics, nullptr);
        EXPECT_EQ(orbi::host::ui::ControlId(diagnostics), comp::kIdDiagnosticsPanel);
        ASSERT_NE(diagnostics->Page(), nullptr);
        // The panel's own page must be the very window its tab host has current, not merely a
        // second object of the same kind.
        EXPECT_EQ(diagnostics->Morph()->GetCurrentPageWindow(), diagnostics->Page());

        // Ports count from 0 here while the list's names count from 1, so port 0 is the row "Port
        // 1" and port 3 is "Port 4".
        for (int port = 0; port < 4; ++port) {
            SCOPED_TRACE(port);
            ports::CPortPanel* panel = ports::GetPortPanelWindow(port);
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(items->FindById(comp::PortViewId(port))->mainWindow, panel);
            EXPECT_NE(panel->ChannelWindow(), nullptr);
            EXPECT_NE(panel->Keyboard(), nullptr);
            EXPECT_NE(dynamic_cast<midimix::CMidiMixerTab*>(panel->Page(ports::kPageMidiMixer)), nullptr);
            EXPECT_NE(dynamic_cast<midimix::CControlSurfaceTab*>(panel->Page(ports::kPageControlSurface)), nullptr);
            EXPECT_NE(qobject_cast<pages::CLoadedInstrumentsTab*>(panel->Page(ports::kPageLoadedInstruments)), nullptr);
            EXPECT_NE(qobject_cast<pages::CDistributedWaveTab*>(panel->Page(ports::kPageDistributedWave)), nullptr);
        }

        // The host services reach the windows.
        const comp::HostServiceHooks& hooks = comp::GetHostServiceHooks();
        // All four hooks must be set before some are called below, as an empty one cannot be
        // called. channelFromPoint is checked for presence only.
        ASSERT_TRUE(hooks.selectedChannel && hooks.channelFromPoint && hooks.waveStartPoint && hooks.hideEffectWindow);
        EXPECT_EQ(hooks.selectedChannel(1), ports::GetPortPanelWindow(1)->SelectedChannel());
        EXPECT_EQ(hooks.waveStartPoint(), ports::GetWaveStartPoint());
        // Called just to show that it runs in this state; no result is compared.
        hooks.hideEffectWindow();
        // The popup's list has one row more than the controller table, at its front. Table row 0
        // is therefore compared with item 1, table row 1 with item 2, and so on; item 0 is left
        // unchecked.
        const std::vector<std::string> items_ = orbi::dsp::CMidiAutomationPopup::ControllerItems();
        ASSERT_EQ(items_.size(), midimix::MidiControllerTable.size() + 1);
        for (std::size_t row = 0; row < midimix::MidiControllerTable.size(); ++row)
            EXPECT_EQ(items_[row + 1], midimix::MidiControllerTable[row].longName) << row;

        // The capture command opens the audio capture window once and shows it again after.
        EXPECT_EQ(g_pMainView->CaptureWindow(), nullptr);
        ASSERT_TRUE(g_pMainView->OnCommand(ID_CAPTURE_TO_WAVE));
        auto* capture = qobject_cast<pages::CAudioCaptureWindow*>(g_pMainView->CaptureWindow());
        ASSERT_NE(capture, nullptr);
        EXPECT_TRUE(capture->isVisible());
        // Hiding the window must not lose it: the second command has to bring back the same
        // object, which the pointer comparison below proves.
        capture->hide();
        ASSERT_TRUE(g_pMainView->OnCommand(ID_CAPTURE_TO_WAVE));
        EXPECT_EQ(g_pMainView->CaptureWindow(), capture);
        EXPECT_TRUE(capture->isVisible());

        EXPECT_EQ(app.ExitInstance(), 0);
    }
    // The globals must be null once the app is gone, or the next test in this process would start
    // with pointers to destroyed objects.
    EXPECT_EQ(g_pMainView, nullptr);
    EXPECT_EQ(GetMainDoc(), nullptr);
    EXPECT_EQ(comp::GetNavItemList(), nullptr);
    SetStartupFlags(0);
}

// Starts with "-diag" in place of "-nohw" and expects the first view to be Diagnostics, with both
// panel and page visible, where the other start opens on Port 1.
TEST(ProgramWindows, DiagnosticModeOpensOnTheDiagnosticsPanel)
{
    AppPrompts prompts;
    {
        CHostApp app({"-diag", "-nodb", "-nocomp"});
        app.SetPromptSeam(&prompts);
        InstallProgramWindows(app);
        ASSERT_TRUE(app.InitInstance());
        ASSERT_TRUE(IsDiagnosticMode());
        comp::CNavItemList* items = comp::GetNavItemList();
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(comp::GetMorphPaneHost()->CurrentViewId(), comp::kViewDiagnostics);
        auto* panel = qobject_cast<diag::CDiagnosticsPanel*>(items->FindById(comp::kViewDiagnostics)->mainWindow);
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(panel->Page()->isVisible());
        EXPECT_FALSE(items->FindById(comp::kViewPort1)->mainWindow->isVisible());
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    // Diagnostic mode is read from process-wide flags, so it is cleared here to keep it from
    // reaching the tests that run after this one.
    SetStartupFlags(0);
}

// A document whose other operations succeed but whose save fails. It makes itself the host
// document while it lives and takes itself out when destroyed, so the app finds it through the
// global and no stale pointer stays behind.
struct FailingDocument : CHostDocument {
    FailingDocument() { SetHostDocument(this); }
    ~FailingDocument() override { SetHostDocument(nullptr); }
    bool NewDocument() override { return true; }
    bool SaveModified() override { return true; }
    bool OpenDocument(const std::string&) override { return true; }
    // Notes the path it was asked for and reports failure without touching the disk, so whatever
    // happens to the old file is the caller's doing.
    bool SaveDocument(const std::string& path) override
    {
        saved.push_back(path);
        return false;
    }
    std::vector<std::string> saved;
};

// Runs the save command on an app that never went through InitInstance: there is no frame and no
// main document, only the failing document registered as host document.
TEST(ProgramWindows, AFailedSaveOfTheDefaultPerformanceKeepsTheOldOne)
{
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "install-save");
    ::mkdir(folder.c_str(), 0700);
    // The install folder setting decides where the default performance goes, so it is pointed at a
    // folder of the test's own under the home directory.
    ASSERT_TRUE(WriteProfileString("InstallDirectory", folder.c_str()));
    const std::string path = orbi::PathJoin(folder, kDefaultPerformanceName);
    // The temporary stream is closed at the end of this statement, so the old text is complete on
    // disk before the app looks for the file.
    std::ofstream(path) << "old performance";
    CHostApp app({"-nohw", "-nodb", "-nocomp"});
    AppPrompts prompts;
    // The file already exists, so the app asks before replacing it. Yes lets the command go on to
    // the save, which is the step that has to fail here.
    prompts.answer = IDYES;
    app.SetPromptSeam(&prompts);
    FailingDocument document;
    app.OnSaveDefaultPerformance();
    EXPECT_EQ(prompts.asked, std::vector<UINT>{IDS_APP_DEFAULT_PERF_EXISTS});
    // Exactly one save is expected, and to the final path as the document sees it. The old text
    // read back below shows that the failure left the earlier file as it was.
    EXPECT_EQ(document.saved, std::vector<std::string>{path});
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old performance");
}

// The program started for the user: its frame shown and active (accelerators need that).
struct RunningProgram {
    // Members are destroyed in reverse order, so prompts stands before app: the app is given its
    // address and must not outlive it.
    AppPrompts prompts;
    CHostApp app{{"-nohw", "-nodb", "-nocomp"}};
    CMainFrame* frame = nullptr;
    comp::CNavigationMorph* navigation = nullptr;
    // Brings the program up and returns false at the first step that fails, so callers must assert
    // the result before they use frame, navigation, View or Current.
    bool Start()
    {
        SetStartupFlags(0);
        app.SetPromptSeam(&prompts);
        InstallProgramWindows(app);
        if (!app.InitInstance())
            return false;
        frame = app.MainFrame();
        navigation = qobject_cast<comp::CNavigationMorph*>(g_pMainView->NavigationMorph());
        frame->activateWindow();
        // Activation comes from the window system some time after the request, so this waits for
        // it and gives false if it does not come within Qt's time limit.
        return navigation && QTest::qWaitForWindowActive(frame);
    }
    // Shuts the program down however the test ends, also when an ASSERT returns early, so the next
    // test can start its own program in the same process.
    ~RunningProgram()
    {
        app.ExitInstance();
        SetStartupFlags(0);
    }
    // Works only while the program runs and for ids in the navigation list, since neither the list
    // nor the found item is checked for null.
    QWidget* View(int id) const { return comp::GetNavItemList()->FindById(id)->mainWindow; }
    int Current() const { return comp::GetMorphPaneHost()->CurrentViewId(); }
    // Sends the key where a real key press would go, to the focused widget, and to the frame if
    // nothing has focus. Focus is looked up at each press because the previous one may have moved
    // it to another panel.
    void Press(int key, Qt::KeyboardModifiers modifiers)
    {
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : frame;
        QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
    }
};

// A build-tree run (no install folder): the save writes the performance into the state folder.
TEST(ProgramWindows, WithoutAnInstallFolderTheDefaultPerformanceIsWrittenIntoTheStateFolder)
{
    // The failed-save test leaves this setting pointing at its own folder. With that value still
    // there, the save would go to that folder and not to the state folder.
    ASSERT_TRUE(WriteProfileString("InstallDirectory", nullptr));
    const std::string kept = orbi::PathJoin(orbi::HomeDirectory(), kDefaultPerformanceName);
    // A file left from an earlier run would bring up the question about replacing it, and its
    // content could pass for what this save writes.
    std::remove(kept.c_str());
    RunningProgram program;
    ASSERT_TRUE(program.Start());
    program.app.OnSaveDefaultPerformance();
    EXPECT_EQ(program.prompts.asked, std::vector<UINT>{}) << "a box came";
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(kept, ec), 0u) << ec.message();
    // The path the app would open at its next start must be the same one it has just written.
    EXPECT_EQ(program.app.DefaultPerformance().open, kept);
    // Left there, every later start in this process would open it.
    std::remove(kept.c_str());
}

// Every tab of a tab host lies inside the tab strip, which shows; a click on each selects it.
void ExpectEveryTabReachable(CFolderTabMorph* morph, const std::vector<QString>& captions)
{
    CTLXFolderTabCtrl* tabs = morph->GetTabCtrl();
    // The count is settled first because both loops index `captions` by tab number. The ASSERT
    // leaves only this helper, so the calling test still goes on after a mismatch.
    ASSERT_EQ(tabs->GetTabCount(), int(captions.size()));
    EXPECT_TRUE(tabs->isVisible());
    for (int i = 0; i < tabs->GetTabCount(); ++i) {
        SCOPED_TRACE(captions[std::size_t(i)].toStdString());
        EXPECT_EQ(tabs->GetTab(i)->text, captions[std::size_t(i)]);
        const QRect tab = tabs->GetTab(i)->rect;
        // The whole tab must lie in the strip. For example, in a strip 200 wide a tab from 180 to
        // 240 fails, although its left part could still be clicked.
        EXPECT_TRUE(tabs->rect().contains(tab)) << "tab " << i << " is cut by the strip of width " << tabs->width();
        EXPECT_GE(tab.width(), tabs->fontMetrics().horizontalAdvance(captions[std::size_t(i)]));
    }
    // Clicks from the last tab to the first, so four tabs are visited as 3, 2, 1, 0. The host is
    // left on page 0, which the Ctrl+Tab walk after the settings check counts on.
    for (int i = tabs->GetTabCount() - 1; i >= 0; --i) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetTab(i)->rect.center());
        EXPECT_EQ(morph->GetCurrentPage(), i);
        EXPECT_TRUE(morph->GetCurrentPageWindow()->isVisible());
    }
}

TEST(ProgramWindows, EverySettingsHelpAndDiagnosticsTabIsReachedByClickAndSettingsPagesByCtrlTab)
{
    RunningProgram program;
    ASSERT_TRUE(program.Start());
    program.navigation->ShowView(comp::kViewSettings);
    auto* settings = qobject_cast<settings::CSettingsPanel*>(program.View(comp::kViewSettings));
    ASSERT_NE(settings, nullptr);
    auto* settingsTabs = settings->findChild<CFolderTabMorph*>();
    ASSERT_NE(settingsTabs, nullptr);
    ExpectEveryTabReachable(settingsTabs, {"General", "Sampler", "Hardware/Routing", "Soundseek"});
    // Ctrl+Tab walks the pages and wraps.
    for (int expected : {1, 2, 3, 0}) {
        // The walk starts from page 0, where the clicks above ended: three presses reach pages 1,
        // 2 and 3, and the fourth goes round to 0.
        program.Press(Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(settingsTabs->GetCurrentPage(), expected);
    }

    program.navigation->ShowView(comp::kViewHelp);
    ExpectEveryTabReachable(program.View(comp::kViewHelp)->findChild<CFolderTabMorph*>(), {"General"});
    program.navigation->ShowView(comp::kViewDiagnostics);
    ExpectEveryTabReachable(program.View(comp::kViewDiagnostics)->findChild<CFolderTabMorph*>(), {"Status"});
}

TEST(ProgramWindows, TheSoundseekPagesAdvancedOpensTheAdvancedConfiguration)
{
    RunningProgram program;
    ASSERT_TRUE(program.Start());
    program.navigation->ShowView(comp::kViewSettings);
    auto* panel = qobject_cast<settings::CSettingsPanel*>(program.View(comp::kViewSettings));
    ASSERT_NE(panel, nullptr);
    // Page 3 is the Soundseek page, the fourth in the list of captions that the tab test checks.
    panel->Morph()->SelectPage(3, false);
    auto* advanced = panel->Soundseek()->Control<QAbstractButton>(1296);
    ASSERT_NE(advanced, nullptr);
    EXPECT_TRUE(advanced->isEnabled());
    EXPECT_FALSE(panel->Soundseek()->Control<QAbstractButton>(1263)->isEnabled());  // no database manager yet
    bool opened = false;
    // The handler has to be set up before the click, because the click does not return while the
    // modal window is open. The handler runs inside that wait and presses Cancel, which lets the
    // click return.
    orbi::db::ui::testing::WhenModal<orbi::db::ui::CSettingsWindow>([&](orbi::db::ui::CSettingsWindow* dialog) {
        opened = true;
        QTest::mouseClick(dialog->Control(orbi::db::kSettingsCancel), Qt::LeftButton);
    });
    QTest::mouseClick(advanced, Qt::LeftButton);
    // Without this flag the test would also pass if the button opened nothing and the handler
    // never ran.
    EXPECT_TRUE(opened);
}

TEST(ProgramWindows, EachAcceleratorReachesItsCommand)
{
    RunningProgram program;
    ASSERT_TRUE(program.Start());
    // Port 1 shows at the start, so its key comes last and each press has to change the view.
    // Ending on Port 1 also matters to the next step, which sends Ctrl+Tab to that panel.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int view;
    } views[] = {{Qt::Key_D, Qt::AltModifier, comp::kViewDspStation}, {Qt::Key_2, Qt::AltModifier, comp::kViewPort2},
                 {Qt::Key_S, Qt::AltModifier, comp::kViewSettings},   {Qt::Key_3, Qt::AltModifier, comp::kViewPort3},
                 {Qt::Key_4, Qt::AltModifier, comp::kViewPort4},      {Qt::Key_1, Qt::AltModifier, comp::kViewPort1}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.view);
        program.Press(v.key, v.modifiers);
        EXPECT_EQ(program.Current(), v.view);
        EXPECT_TRUE(program.View(v.view)->isVisible());
    }

    // Ctrl+Tab: the port panel's next page.
    ports::CPortPanel* port = ports::GetPortPanelWindow(0);
    const int page = port->Morph()->GetCurrentPage();
    program.Press(Qt::Key_Tab, Qt::ControlModifier);
    // The remainder makes the last page lead back to the first: with 4 pages, page 3 gives (3 + 1)
    // % 4 = 0.
    EXPECT_EQ(port->Morph()->GetCurrentPage(), (page + 1) % port->Morph()->GetPageCount());

    // Alt+F1 hides and shows the navigation column, Alt+F2 the loader pane.
    const int navigation = g_pMainView->NavSplitter()->GetPaneSize(0);
    // The column must be open to begin with, or the size of 0 expected after Alt+F1 would prove
    // nothing.
    ASSERT_GT(navigation, 0);
    program.Press(Qt::Key_F1, Qt::AltModifier);
    EXPECT_EQ(g_pMainView->NavSplitter()->GetPaneSize(0), 0);
    program.Press(Qt::Key_F1, Qt::AltModifier);
    EXPECT_EQ(g_pMainView->NavSplitter()->GetPaneSize(0), navigation);
    const int loader = g_pMainView->MainSplitter()->GetPaneSize(0);
    program.Press(Qt::Key_F2, Qt::AltModifier);
    // The loader pane may start open or closed, so the test asks only that the first press changes
    // its size and the second brings the old size back.
    EXPECT_NE(g_pMainView->MainSplitter()->GetPaneSize(0), loader);
    program.Press(Qt::Key_F2, Qt::AltModifier);
    EXPECT_EQ(g_pMainView->MainSplitter()->GetPaneSize(0), loader);

    // F5 runs the refresh command (its handler counted in place of the database's refresh).
    int refreshes = 0;
    program.frame->Router()->SetHandler(32829, [&] { ++refreshes; });
    program.Press(Qt::Key_F5, Qt::NoModifier);
    // One press must run the command exactly once; a key bound in two places would count 2.
    EXPECT_EQ(refreshes, 1);
}

TEST(ProgramWindows, TheTitleNamesTheDocumentAndTheFileMenuListsTheRecentFiles)
{
    const std::string saved = orbi::PathJoin(orbi::HomeDirectory(), "recent-take.zrp");
    RunningProgram program;
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(program.frame->windowTitle(), "Untitled - OrbiStudio");
    CMainDoc* document = GetMainDoc();
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->DoSave(saved, true));
    // The title carries the file name without its folder, while the menu entry checked below
    // carries the full path.
    EXPECT_EQ(program.frame->windowTitle(), "recent-take.zrp - OrbiStudio");

    QMenu* file = nullptr;
    // The File menu is taken to be the first entry of the menu bar that has a submenu.
    for (QAction* action : program.frame->MenuBarWidget()->GetMenu()->actions())
        if (action->menu() && !file)
            file = action->menu();
    ASSERT_NE(file, nullptr);
    // Raises the menu's aboutToShow signal by name, which brings the recent entries up to date
    // without opening the menu, then looks for the entry numbered 1. It returns null when there is
    // none, and is called again after each change so as not to use an old action.
    const auto recent = [&]() -> QAction* {
        QMetaObject::invokeMethod(file, "aboutToShow");
        for (QAction* action : file->actions())
            if (action->text().startsWith("&1 "))
                return action;
        return nullptr;
    };
    QAction* first = recent();
    ASSERT_NE(first, nullptr) << "no recent file in the File menu";
    EXPECT_EQ(first->text(), QString::fromStdString("&1 " + saved));
    const QList<QAction*> actions = file->actions();
    // The recent files must stand above Exit in the menu.
    EXPECT_LT(actions.indexOf(first), actions.indexOf(program.frame->Router()->Action(int(kCmdAppExit))));

    // Chosen, it opens the file again; a file that is gone leaves the list.
    ASSERT_TRUE(document->OnNewDocument());
    EXPECT_EQ(program.frame->windowTitle(), "Untitled - OrbiStudio");
    // A new, untitled document was made first, so the file's name coming back in the title can
    // only be the work of this entry.
    first->trigger();
    EXPECT_EQ(program.frame->windowTitle(), "recent-take.zrp - OrbiStudio");
    // The file is removed behind the program's back, so choosing its entry must fail to open it
    // and drop it from both the menu and the document's list.
    ASSERT_EQ(::unlink(saved.c_str()), 0);
    recent()->trigger();
    EXPECT_EQ(recent(), nullptr);
    EXPECT_TRUE(document->RecentFiles().Entries().empty());
}

TEST(ProgramWindows, TheEffectInstanceWindowOpensWhollyOnScreen)
{
    RunningProgram program;
    ASSERT_TRUE(program.Start());
    program.navigation->ShowView(comp::kViewDspStation);
    auto* station = dynamic_cast<orbi::dsp::CDSPStationPanel*>(program.View(comp::kViewDspStation));
    ASSERT_TRUE(station && station->instances());
    station->instances()->model().ShowPage(orbi::dsp::ShowCommand::Show, 0);
    ASSERT_TRUE(station->instances()->isVisible());
    const QRect work = program.frame->screen()->availableGeometry();
    // The window's frame geometry takes in its title bar and borders, and the available area
    // leaves out the space the desktop keeps for its own bars, so the window has to fit with its
    // decoration.
    EXPECT_TRUE(work.contains(station->instances()->frameGeometry()))
        << "at " << station->instances()->x() << "," << station->instances()->y() << " on a screen of "
        << work.width() << "x" << work.height();
}

// What a control shows of its text: a label's own '&' shows unless it has a buddy.
QString ShownText(QWidget* w)
{
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Rich text gives an empty string, which makes the caller skip the label: its markup would
        // be measured as if it were shown.
        if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            return {};
        text = label->text();
        if (!label->buddy())
            return text;
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        text = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        text = group->title();
    }
    // Doubled ampersands are put aside as a control character before the single ones are removed,
    // and come back as one '&'. "A && &B" so becomes "A & B"; removing the single ones first would
    // lose both kinds.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Every visible control with text under `root`: its text fits its rectangle, a label's '&'
// is a mnemonic (it has a buddy), and no two such controls of one parent overlap.
void ExpectTextFits(QWidget* root, const std::string& where)
{
    // Controls are grouped by parent because geometry() is given in the parent's coordinates, so
    // only rectangles of siblings can be compared.
    std::map<QWidget*, std::vector<QWidget*>> byParent;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    // findChildren leaves out the widget it is called on, so the root is added by hand.
    all.prepend(root);
    for (QWidget* w : all) {
        // isVisible is also false for a child of a hidden parent, so the controls on tab pages not
        // selected drop out here.
        if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w)))
            continue;
        const QString text = ShownText(w);
        if (text.trimmed().isEmpty())
            continue;
        const std::string name = where + ": \"" + text.toStdString() + "\"";
        const QFontMetrics metrics(w->font());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QString raw = label->text();
            EXPECT_FALSE(!label->buddy() && raw.contains(QLatin1Char('&')) && !raw.contains(QStringLiteral("&&")))
                << name << " shows its '&'";
            // The room for the text is the contents rectangle less the label's margin on each
            // side: 100 wide with a margin of 4 leaves 92.
            const QRect inside = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
            if (label->wordWrap()) {
                // A wrapped text is laid out in the label's width, so only the height it then
                // takes can be too much.
                const QRect needed = metrics.boundingRect(inside, Qt::TextWordWrap | int(label->alignment()), text);
                EXPECT_LE(needed.height(), inside.height() + 1) << name << " needs " << needed.height() << " rows of pixels";
            } else {
                // Without wrapping, the widest line decides the width and the number of line
                // breaks plus one the height. Two lines of 14 pixels need 28, which passes from an
                // inner height of 26 because of the slack of 2.
                int width = 0;
                for (const QString& line : text.split(QLatin1Char('\n')))
                    width = std::max(width, metrics.horizontalAdvance(line));
                EXPECT_LE(width, inside.width() + 1) << name << " is " << width << " wide in " << inside.width();
                EXPECT_LE(metrics.height() * int(text.count(QLatin1Char('\n')) + 1), inside.height() + 2)
                    << name << " is cut at the bottom";
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // The size hint covers the button's icon and padding along with its text, so it asks
            // for more than the bare text width.
            EXPECT_LE(button->sizeHint().width(), button->width() + 1)
                << name << " wants " << button->sizeHint().width() << " of " << button->width();
            EXPECT_LE(metrics.height(), button->height() + 2) << name << " is cut at the bottom";
            byParent[w->parentWidget()].push_back(w);
            continue;
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            // A title needs 16 pixels beyond its own text, so one 84 wide passes in a box of 100
            // and fails in a box of 99.
            EXPECT_LE(metrics.horizontalAdvance(text) + 16, group->width()) << name << " title is cut";
            continue;  // a group box encloses the controls beside it
        }
        byParent[w->parentWidget()].push_back(w);
    }
    for (CSkinListBox* list : root->findChildren<CSkinListBox*>()) {
        if (list->isVisible()) {
            // The rows have a fixed height whatever the font, so a font taller than that would be
            // cut in each row.
            EXPECT_LE(QFontMetrics(list->font()).height(), CSkinListBox::kItemHeight) << where << ": a list's rows cut its text";
        }
    }
    // Each pair of siblings is compared once, as j starts after i. Rectangles that only touch do
    // not intersect: one covering 0 to 9 and a neighbour starting at 10 pass.
    for (const auto& [parent, controls] : byParent)
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                    << where << ": \"" << ShownText(controls[i]).toStdString() << "\" overlaps \""
                    << ShownText(controls[j]).toStdString() << "\"";
}

// The texts a strip page paints (readouts, labels, names): each fits its box in the font the
// page draws it with, and none lies under a meter, a thumb or a label's arrow painted in the
// same pass. The faders stand at both ends of their travel.
struct PaintedTexts : orbi::host::midimix::CPagePainter {
    using Rect = orbi::host::midimix::Rect;
    struct Text {
        Rect box;
        std::string text;
        int font;
        unsigned flags;
    };
    std::vector<Text> texts;
    std::vector<std::pair<int, Rect>> bitmaps;
    // Tiled areas and lines are not recorded, so they never count as covering a text; only images
    // and texts are kept.
    void TileBitmap(int, const Rect&) override {}
    void DrawBitmap(int bitmap, int, int, const Rect& dest) override { bitmaps.push_back({bitmap, dest}); }
    void VerticalLine(int, int, int, std::uint32_t) override {}
    void DrawText(const Rect& box, const std::string& text, int font, std::uint32_t, unsigned flags) override
    {
        texts.push_back({box, text, font, flags});
    }
};

void ExpectPaintedTextFits(orbi::host::midimix::CStripPageLogic& page, QWidget* window, const std::string& where)
{
    using orbi::host::midimix::CSkinPagePainter;
    // The page is laid out for the window's size before it paints, because the recorded boxes come
    // from that layout.
    page.OnSize(window->width(), window->height(), true);
    PaintedTexts painted;
    page.Paint(painted, window->width(), window->height());
    // A page that painted no text would go through the loop below without a single check.
    ASSERT_FALSE(painted.texts.empty()) << where;
    for (const auto& t : painted.texts) {
        if (t.text.empty())
            continue;
        // Prepare gives the text and the font for this box, and the checks measure those instead
        // of the text the page passed in.
        const CSkinPagePainter::Shown shown = CSkinPagePainter::Prepare(g_pSkinBitmaps, t.box, t.text, t.font, t.flags);
        const QFontMetrics metrics(shown.font);
        const std::string name = where + ": \"" + shown.text.toStdString() + "\" at " + std::to_string(t.box.left) + "," +
                                 std::to_string(t.box.top);
        EXPECT_LE(metrics.horizontalAdvance(shown.text), t.box.Width()) << name << " is wider than its box";
        EXPECT_LE(metrics.height(), t.box.Height() + 1) << name << " is taller than its box";
        for (const auto& [bitmap, rect] : painted.bitmaps) {
            // Only these four image numbers count as covering a text; a text drawn over another
            // image is accepted.
            const bool covers = bitmap == 2 || bitmap == 4 || bitmap == 9 || bitmap == 11;  // thumbs, meters, arrows
            // Two rectangles overlap only if they do so in both directions. With strict
            // comparisons a shared edge is allowed: a box from 10 to 20 beside an image from 20 to
            // 30 passes, since 20 < 20 is false.
            EXPECT_FALSE(covers && t.box.left < rect.right && rect.left < t.box.right && t.box.top < rect.bottom &&
                         rect.top < t.box.bottom)
                << name << " lies under skin image " << bitmap << " at " << rect.left << "," << rect.top;
        }
    }
}

TEST(ProgramWindows, EveryControlsTextFitsAndNoTwoControlsOverlap)
{
    RunningProgram program;
    ASSERT_TRUE(program.Start());
    // A fixed size keeps the measurements from depending on the size the frame happens to open
    // with.
    program.frame->resize(1280, 960);
    const auto check = [&](QWidget* window, const std::string& where) {
        // Pending layout, resize and show events must run first, or the check would read
        // rectangles from before the change.
        QCoreApplication::processEvents();
        SCOPED_TRACE(where);
        ExpectTextFits(window, where);
    };
    for (int port = 0; port < 4; ++port) {
        program.navigation->ShowView(comp::PortViewId(port));
        ports::CPortPanel* panel = ports::GetPortPanelWindow(port);
        for (int page = 0; page < panel->Morph()->GetPageCount(); ++page) {
            panel->Morph()->SelectPage(page, false);
            check(program.frame, "port " + std::to_string(port + 1) + " page " + std::to_string(page));
        }
    }
    ports::CPortPanel* port1 = ports::GetPortPanelWindow(0);
    // The loop above ended on the fourth port, so the first is brought back before its pages are
    // measured.
    program.navigation->ShowView(comp::kViewPort1);

    // The MIDI mixer and the control surface: painted texts, faders at both ends.
    port1->Morph()->SelectPage(ports::kPageMidiMixer, false);
    QCoreApplication::processEvents();
    auto* mixer = dynamic_cast<midimix::CMidiMixerTab*>(port1->Page(ports::kPageMidiMixer));
    ASSERT_NE(mixer, nullptr);
    // Even strips go to 0 and odd ones to 127, so a single painting shows thumbs at both ends of
    // their travel.
    for (int s = 0; s < 16; ++s)
        mixer->Logic().SetFader(s, s % 2 ? 127 : 0, false);
    ExpectPaintedTextFits(mixer->Logic(), mixer, "MIDI mixer");
    // It uses its height: the strips end within one growth step above the Keyboard.
    ASSERT_TRUE(port1->Keyboard()->isVisible());
    // Fails when the strips could have grown by another step. With a step of 20 and the Keyboard
    // at 400, for instance, the strips must end at 379 or lower on the screen: 379 + 22 is 401,
    // while 378 + 22 is only 400.
    EXPECT_GT(mixer->Logic().StripBottom() + midimix::kFaderGrowStep + 2, port1->Keyboard()->y())
        << "the strips end at " << mixer->Logic().StripBottom() << " over a Keyboard at " << port1->Keyboard()->y();
    port1->Morph()->SelectPage(ports::kPageControlSurface, false);
    QCoreApplication::processEvents();
    auto* surface = dynamic_cast<midimix::CControlSurfaceTab*>(port1->Page(ports::kPageControlSurface));
    ASSERT_NE(surface, nullptr);
    for (int f = 0; f < 16; ++f)
        surface->Logic().SetValue(0, f, f % 2 ? 127 : 0, false);
    ExpectPaintedTextFits(surface->Logic(), surface, "control surface");
    EXPECT_GT(surface->Logic().StripBottom() + midimix::kFaderGrowStep + 2, port1->Keyboard()->y())
        << "the faders end at " << surface->Logic().StripBottom() << " over a Keyboard at " << port1->Keyboard()->y();
    port1->Morph()->SelectPage(ports::kPageMidiMixer, false);

    port1->ChannelWindow()->OpenPopup(0);
    check(port1->ChannelWindow()->Popup(), "channel info popup");
    // The routing popup is opened from the channel popup, so that one has to be up first.
    port1->ChannelWindow()->Popup()->OpenRoutingPopup();
    check(port1->ChannelWindow()->Popup()->Routing(), "routing popup");
    // The routing popup stays off the frame's bars above the Channel Window.
    const int channelTop = port1->ChannelWindow()->mapToGlobal(QPoint(0, 0)).y();
    // The routing popup's position is taken as a screen position, so the Channel Window's top edge
    // is mapped to the screen before the two are compared.
    EXPECT_GE(port1->ChannelWindow()->Popup()->Routing()->geometry().top(), channelTop)
        << "the routing popup reaches above the Channel Window";
    port1->ChannelWindow()->Popup()->hide();

    program.navigation->ShowView(comp::kViewDspStation);
    auto* station = dynamic_cast<orbi::dsp::CDSPStationPanel*>(program.View(comp::kViewDspStation));
    for (int page = 0; page < 3; ++page) {
        station->morph()->SelectPage(page, false);
        check(program.frame, "DSP station page " + std::to_string(page));
    }
    program.navigation->ShowView(comp::kViewSettings);
    auto* settingsTabs = program.View(comp::kViewSettings)->findChild<CFolderTabMorph*>();
    for (int page = 0; page < settingsTabs->GetPageCount(); ++page) {
        settingsTabs->SelectPage(page, false);
        check(program.frame, "settings page " + std::to_string(page));
    }
    for (int id : {comp::kViewHelp, comp::kViewDiagnostics}) {
        program.navigation->ShowView(id);
        check(program.frame, "view " + std::to_string(id));
    }
    g_pMainView->OnCommand(ID_CAPTURE_TO_WAVE);
    check(g_pMainView->CaptureWindow(), "audio capture");
    g_pMainView->CaptureWindow()->hide();

    CLoadProgressWindows* progress = program.app.LoadProgress();
    // Both progress dialogs are measured with the same texts. Shown() is asked for after each
    // Open, so that the check gets the dialog just opened.
    for (int dialog : {CLoadProgressSink::kSingleDialog, CLoadProgressSink::kBatchDialog}) {
        progress->Open(dialog);
        progress->SetText(CLoadProgressSink::kTextTitle, "Performance.zrp");
        progress->SetText(CLoadProgressSink::kTextCurrent, "(2 of 4) Grand Piano ");
        check(progress->Shown(), "load progress " + std::to_string(dialog));
    }
    progress->Close();
    {
        // Shown without a modal loop, so the test runs on, and kept in its own block, so it is
        // gone before the next window is measured.
        CAboutDlg about(program.frame);
        about.show();
        check(&about, "about");
    }
    {
        firstrun::CCustomConfigWizardPS wizard(nullptr, program.frame);
        wizard.show();
        for (int page = 0; page < wizard.PageCount(); ++page) {
            // Pages are chosen from 0 but named from 1 in the failure text.
            wizard.SetActivePage(page);
            check(&wizard, "wizard page " + std::to_string(page + 1));
        }
        // The welcome page shows its picture.
        wizard.SetActivePage(0);
        QCoreApplication::processEvents();
        // A visible label counts as the picture only if its image is at least 100 pixels high, so
        // a small icon does not satisfy the check.
        bool picture = false;
        for (QLabel* label : wizard.findChildren<QLabel*>())
            if (label->isVisible() && !label->pixmap().isNull() && label->pixmap().height() >= 100)
                picture = true;
        EXPECT_TRUE(picture) << "the welcome page has no picture";
    }
    {
        firstrun::CConfigSheet sheet(nullptr, program.frame);
        sheet.show();
        check(&sheet, "configuration sheet");
    }
    // The sound database's dialogs.
    for (const char* statistics : {"On", "Off"}) {
        // The settings are written before the dialog is made, so each round measures it under its
        // own statistics value.
        orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCreateStats", statistics);
        orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCreateSpyStats", "On");
        orbi::db::ui::CBuildProgressDialog build(program.frame);
        build.ShowNow();
        build.ShowCommand("Rebuilding the Soundseek TreeView");
        // The drive and the error are reported so that the dialog is measured with content in it
        // and not just as it first opens.
        build.AddIncludedDrive("/");
        build.ReportError("/some/folder/file.orb", "Not a valid file");
        check(&build, std::string("build progress, statistics ") + statistics);
    }
    for (int mode : {0, 1}) {
        orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCanRefresh", "yes");
        orbi::reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBPromptOff", 0);
        orbi::db::ui::CRefreshPromptDialog prompt(mode, "", program.frame);
        // Prepare may decide that no prompt is needed, so the two settings above are written first
        // and the test stops unless it answers that the prompt is to be shown.
        ASSERT_EQ(prompt.Prepare(), orbi::db::CSoundseekRefreshDlg::Start::kShow);
        prompt.show();
        check(&prompt, "refresh prompt, mode " + std::to_string(mode));
    }
    {
        orbi::db::ui::CSettingsWindow advanced("", program.frame);
        advanced.show();
        check(&advanced, "advanced configuration");
        orbi::db::ui::CFolderListWindow folders({"Soundseek: Folders to Include in Search",
                                                 "Folders to Include in Soundseek Database",
                                                 "Software\\Corvane\\DataBase", "DBFilterDirIncl", "C"},
                                                program.frame);
        folders.show();
        check(&folders, "search folder list");
    }
}

}  // namespace
