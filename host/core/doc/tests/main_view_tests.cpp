// The main view: its panes and their Settings, hiding and showing, commands routed to the
// loader pane and the navigation, the capture window made once.
#include <gtest/gtest.h>

#include <QTest>

#include "host/core/doc/main_doc.h"
#include "host/core/doc/main_view.h"
#include "host/core/doc/tests/doc_fakes.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splitter.h"
#include "host/core/util/settings.h"

namespace {

using namespace orbi::host;

class MainView : public ::testing::Test {
protected:
    // Stores a known layout before the view is made, because other tests in this program write the
    // same settings. The lambdas record what the view asks for, so the tests can check the routing
    // without a real loader pane or navigation.
    void SetUp() override
    {
        WriteMainViewLayout({450, 214, 95, 918});
        parts.loaderExecute = [this](int code) { loaderCodes.push_back(code); };
        // The answer is a pair of bits: 1 enables the command and 2 checks it. Code 10 gives 3,
        // enabled and checked; code 1 gives 1, enabled without a check; other codes give 0,
        // disabled.
        parts.loaderState = [](int code) { return code == 10 ? 3 : code == 1 ? 1 : 0; };
        parts.showView = [this](DWORD id) { shown.push_back(id); };
        // This is the id that command 32838 shows, so that view command must appear checked and
        // its neighbours must not.
        parts.currentViewId = [] { return DWORD{0x10160}; };
        parts.fillNavigation = [this] { ++fills; };
        parts.makeCaptureWindow = [this](QWidget* parent) {
            ++captures;
            // With Qt::Window the widget is a window of its own, yet the parent still owns and
            // deletes it, so the test keeps no pointer.
            auto* w = new QWidget(parent, Qt::Window);
            return w;
        };
        view = std::make_unique<CMainView>(parts);
        view->resize(1100, 700);
        ASSERT_TRUE(view->Create());
    }

    MainViewParts parts;
    std::vector<int> loaderCodes;
    std::vector<DWORD> shown;
    int fills = 0, captures = 0;
    std::unique_ptr<CMainView> view;
};

TEST_F(MainView, PanesFollowTheSettingsAndEveryResizeIsKept)
{
    EXPECT_EQ(g_pMainView, view.get());
    EXPECT_EQ(view->MainSplitter()->objectName(), QStringLiteral("MainSplitter"));
    EXPECT_EQ(ui::ControlId(view->LoaderPane()), kLoaderPaneId);
    EXPECT_EQ(view->MainSplitter()->GetPane(0), view->NavSplitter());
    EXPECT_EQ(view->MainSplitter()->GetPane(1), view->LoaderPane());
    EXPECT_EQ(view->NavSplitter()->GetPane(0), view->NavigationMorph());
    EXPECT_EQ(view->NavSplitter()->GetPane(1), view->MorphPaneHost());
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // 700 high: 696 shared, 450 above, 239 for the loader pane.
    EXPECT_EQ(view->MainSplitter()->GetPaneSize(0), 450);
    EXPECT_EQ(view->MainSplitter()->GetPaneSize(1), 696 - 450 - 7);
    EXPECT_EQ(view->NavSplitter()->GetPaneSize(0), 95);
    // The seeded 214 does not survive the first layout: the pane gets what is left of the height,
    // 696 - 450 - 7 = 239, and that figure is stored.
    EXPECT_EQ(ReadSettingInt("LoaderPane", 0), 239u);
    EXPECT_EQ(ReadSettingInt("NavMorphSplitter", 0), 450u);
    EXPECT_EQ(ReadSettingInt("NavMorph", 0), 95u);
    EXPECT_EQ(ReadSettingInt("MorphPane", 0), static_cast<DWORD>(view->NavSplitter()->GetPaneSize(1)));

    // The upper pane and the navigation column keep their sizes, and the other pane of each
    // splitter takes the change: 596 - 450 - 7 = 139 high and 1000 - 95 - 7 = 898 wide.
    view->resize(1000, 600);
    EXPECT_EQ(ReadSettingInt("LoaderPane", 0), static_cast<DWORD>(596 - 450 - 7));
    EXPECT_EQ(ReadSettingInt("MorphPane", 0), static_cast<DWORD>(1000 - 95 - 7));

    // Hide the loader pane and show it again: its height comes back.
    const int loaderHeight = view->LoaderPane()->height();
    ASSERT_TRUE(view->OnCommand(ID_VIEW_LOADER));
    EXPECT_FALSE(view->IsLoaderShown());
    EXPECT_EQ(view->MainSplitter()->GetPaneSize(1), 0);
    ASSERT_TRUE(view->OnCommand(ID_VIEW_LOADER));
    EXPECT_TRUE(view->IsLoaderShown());
    EXPECT_EQ(view->LoaderPane()->height(), loaderHeight);

    // The navigation column the same way.
    ASSERT_TRUE(view->OnCommand(ID_VIEW_NAVIGATION));
    EXPECT_EQ(view->NavSplitter()->GetPaneSize(0), 0);
    ui::CommandState state;
    ASSERT_TRUE(view->UpdateCommand(ID_VIEW_NAVIGATION, state));
    EXPECT_FALSE(state.checked);
    ASSERT_TRUE(view->OnCommand(ID_VIEW_NAVIGATION));
    EXPECT_EQ(view->NavSplitter()->GetPaneSize(0), 95);
}

TEST_F(MainView, CommandsReachTheLoaderAndTheNavigation)
{
    // Both ends of the unchecked run, codes 1 and 9, and of the checked run, codes 10 and 17.
    for (UINT c : {32773u, 32781u, 32791u, 32828u})
        EXPECT_TRUE(view->OnCommand(c));
    EXPECT_EQ(loaderCodes, (std::vector<int>{1, 9, 10, 17}));
    EXPECT_TRUE(view->OnCommand(32838));
    EXPECT_TRUE(view->OnCommand(32841));
    EXPECT_EQ(shown, (std::vector<DWORD>{0x10160, 0x10100}));
    // An id that the view does not handle must be answered with false and not swallowed.
    EXPECT_FALSE(view->OnCommand(57603));

    ui::CommandState s;
    view->UpdateCommand(32791, s);  // code 10: enabled and checked
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.checked);
    ui::CommandState folder;
    // Cleared beforehand, so that the later check does not depend on the default of a fresh state.
    folder.checked = false;
    view->UpdateCommand(32773, folder);  // code 1: enabled, no check
    EXPECT_TRUE(folder.enabled);
    EXPECT_FALSE(folder.checked);
    ui::CommandState none;
    // Command 32804 is code 11, for which the loader state is 0, so the item is disabled.
    view->UpdateCommand(32804, none);
    EXPECT_FALSE(none.enabled);
    ui::CommandState dsp, port1;
    view->UpdateCommand(32838, dsp);
    view->UpdateCommand(32834, port1);
    EXPECT_TRUE(dsp.checked);
    EXPECT_FALSE(port1.checked);

    // Through the router the same.
    ui::CCommandRouter router;
    view->RegisterCommands(router);
    EXPECT_TRUE(router.Execute(32835));
    EXPECT_EQ(shown.back(), 0x10130u);
    {
        // Save As reaches the document, which asks for a name.
        orbi::host::testing::FakeSaveDialog dialog;
        DocServices services;
        services.saveDialog = &dialog;
        // The document is handed neither to the view nor to the router; it only has to exist while
        // the command runs. The dialog and the services are declared before it and so outlive it.
        CMainDoc doc(services);
        EXPECT_TRUE(router.Execute(ID_FILE_SAVE_AS));
        EXPECT_EQ(dialog.asked.size(), 1u);
    }
    QAction* dspAction = router.Action(32838);
    QAction* loaderAction = router.Action(ID_VIEW_LOADER);
    // The actions were fetched before the update, so this also shows that the router changes the
    // same objects it handed out.
    router.UpdateAll();
    EXPECT_TRUE(dspAction->isChecked());
    EXPECT_TRUE(loaderAction->isChecked());
}

// Stands outside the fixture because the hidden start has to be set in the parts before the view
// is built, and the fixture builds its view in SetUp.
TEST(MainViewStart, ALoaderPaneStartedHiddenKeepsItsStoredHeightsAndShowsOnCommand)
{
    WriteMainViewLayout({450, 214, 95, 918});
    MainViewParts parts;
    parts.startLoaderHidden = true;
    CMainView view(parts);
    view.resize(1100, 700);
    ASSERT_TRUE(view.Create());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.IsLoaderShown());
    EXPECT_EQ(view.MainSplitter()->GetPaneSize(1), 0) << "the panels take the whole height";
    view.resize(1000, 650);
    EXPECT_EQ(ReadSettingInt("NavMorphSplitter", 0), 450u) << "a hidden pane's size is not stored";
    EXPECT_EQ(ReadSettingInt("LoaderPane", 0), 214u);
    ASSERT_TRUE(view.OnCommand(ID_VIEW_LOADER));
    EXPECT_TRUE(view.IsLoaderShown());
    // No hide came before this show, so the 450 has to come from the stored layout and not from a
    // size remembered at hiding.
    EXPECT_EQ(view.MainSplitter()->GetPaneSize(0), 450);
}

TEST_F(MainView, CaptureWindowIsMadeOnceAndInitialUpdateRunsOnce)
{
    EXPECT_TRUE(view->OnCommand(ID_CAPTURE_TO_WAVE));
    ASSERT_NE(view->CaptureWindow(), nullptr);
    EXPECT_TRUE(view->CaptureWindow()->isVisible());
    // Hidden but not destroyed: the second command has to show this same window, which the count
    // of 1 proves.
    view->CaptureWindow()->hide();
    EXPECT_TRUE(view->OnCommand(ID_CAPTURE_TO_WAVE));
    EXPECT_EQ(captures, 1);
    EXPECT_TRUE(view->CaptureWindow()->isVisible());

    view->OnInitialUpdate();
    view->OnInitialUpdate();
    EXPECT_EQ(fills, 1);
}

TEST_F(MainView, RefreshWithoutEngineHostDoesNothing)
{
    int refreshed = 0;
    parts.loaderRefreshSelection = [&] { return ++refreshed; };
    // The fixture's view was built before the refresh callback was set, so a second view is made
    // from the changed parts.
    CMainView other(parts);
    ASSERT_TRUE(other.Create());
    // The command counts as handled even though the guard stops the refresh, as no engine host is
    // given.
    EXPECT_TRUE(other.OnCommand(ID_REFRESH_RECENT));
    EXPECT_EQ(refreshed, 0);
}

}  // namespace

#include <QFileDialog>
#include <QTimer>
#include <filesystem>

#include "host/core/doc/doc_dialogs.h"

namespace {

// Answers the next modal file dialog with `name` typed into it (or cancels it).
void AnswerFileDialog(const QString& name, bool accept)
{
    // Has to be queued before the dialog is asked, since that call blocks. The zero timer then
    // fires inside the dialog's own event loop. The values are captured by copy because this
    // function has returned by then.
    QTimer::singleShot(0, [name, accept] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (!accept) {
            dialog->reject();
            return;
        }
        dialog->selectFile(name);
        // QFileDialog declares accept as protected while QDialog has it public. The call through
        // the base still reaches the file dialog's override, as the function is virtual.
        static_cast<QDialog*>(dialog)->accept();
    });
}

TEST(PerformanceSaveDialog, NewNamesGetTheExtensionAndCancelIsEmpty)
{
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // array. A new, empty directory also means that "fresh" cannot exist yet and no question about
    // overwriting comes up.
    char pattern[] = "/tmp/orbi_save_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    QWidget owner;
    CPerformanceSaveDialog dialog(&owner);
    AnswerFileDialog(QString::fromStdString(dir + "/fresh"), true);
    EXPECT_EQ(dialog.AskSaveName("Untitled.zrp", dir), dir + "/fresh.zrp");
    AnswerFileDialog(QString(), false);
    EXPECT_EQ(dialog.AskSaveName("Untitled.zrp", dir), "");
    std::filesystem::remove_all(dir);
}

}  // namespace
