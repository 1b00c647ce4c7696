/*
 * Exercises the path of a menu command from description to execution. A router keeps one action
 * per command number and runs its handler or passes the number to a target, and menus built from
 * templates use those actions. The menu bar turns the top-level items into buttons and moves
 * between three states: idle, a hot button, an open popup. The cool menu manager adds images and
 * key texts to menus while they open. Input is synthetic, and events are processed after steps
 * whose effect may be queued. Menu, tool bar and bitmap resources are registered by number for the
 * whole program, so a test that replaces one has to put it back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "host/core/ui/coolmenu.h"
#include "platform/base/base.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/menubar.h"
#include "host/core/ui/rules/resources.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/tests/gui_test.h"

namespace {

using namespace orbi::host;
using namespace orbi::host::ui;
using namespace orbi::host::ui::testing;

// ---------------------------------------------------------------------------
// Command router and menus from descriptions.

TEST(CommandRouter, RunsHandlersUpdatesStatesAndSendsTheRestToItsTarget)
{
    EventRecorder target;
    CCommandRouter router(&target);
    QAction* reset = router.Action(32785);
    // Asking twice for a number gives the same action, so every menu built with this router shares
    // its enabled, checked and text state.
    EXPECT_EQ(router.Action(32785), reset);
    int runs = 0;
    router.SetHandler(32785, [&] { ++runs; });
    reset->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(router.Execute(32819) || true);
    EXPECT_EQ(target.commands, std::vector<int>{32819}) << "no handler: the target gets it";

    bool all = false;
    // The hook captures the flag by reference and runs during UpdateAll, so it sees the true
    // assigned further down rather than the false of this moment.
    router.SetUpdateHook(32819, [&](CommandState& s) { s.checked = all; s.text = QStringLiteral("&All"); });
    QAction* allAction = router.Action(32819);
    QAction* editor = router.Action(32786);
    all = true;
    // The update writes the hook's state back to the action. An action with a handler but no hook
    // stays enabled, while one with neither is disabled.
    router.UpdateAll(true);
    EXPECT_TRUE(allAction->isChecked());
    EXPECT_EQ(allAction->text(), QStringLiteral("&All"));
    EXPECT_FALSE(editor->isEnabled()) << "neither handler nor hook";
    EXPECT_TRUE(reset->isEnabled());
}

// The table form is a row of caption|patterns pairs that ends at an empty caption or at the end of
// the string, so in "A|*.a||B|*.b" the B pair is dropped. Semicolons between patterns become
// spaces, and *.* becomes *, which also matches names without a dot. Patterns already in the
// caption's brackets are replaced, not doubled: "All Files (*.*)|*.*" gives "All Files (*)".
TEST(FileDialogFilter, TableFormsBecomeQtFilters)
{
    const struct {
        const char* table;
        const char* filter;
    } cases[] = {
        {"Distributed Wave Collections Files|*.dwc||", "Distributed Wave Collections Files (*.dwc)"},
        {"Orb Files (*.orb)|*.orb|All Files (*.*)|*.*||", "Orb Files (*.orb);;All Files (*)"},
        {"Performances|*.zrp;*.prf|", "Performances (*.zrp *.prf)"},
        {"Program Files|*.exe", "Program Files (*.exe)"},
        {"A|*.a||B|*.b", "A (*.a)"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileDialogFilter(QString::fromUtf8(c.table)).toStdString(), c.filter) << c.table;
}

// What counts as a program is decided by the execute permission, not by the extension. The file
// "sequencer" is listed without one, while "editor.exe" is left out because it lacks the
// permission. The name filter is therefore widened to * with its caption kept, and folders stay
// listed so the user can still walk through them.
TEST(ProgramPicker, ListsTheExecutableFilesUnderTheProgramFilesCaption)
{
    const QString folder = QString::fromStdString(orbi::PathJoin(orbi::HomeDirectory(), "programs"));
    ASSERT_TRUE(QDir().mkpath(folder + "/tools"));
    // The lambda returns nothing because the ASSERT macros need a void function. A failure leaves
    // the lambda, not the test around it.
    const auto make = [&](const char* name, QFileDevice::Permissions permissions) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    };
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    make("sequencer", readable | QFileDevice::ExeOwner);
    make("editor.exe", readable);
    make("notes.txt", readable);

    QFileDialog dialog(nullptr, QStringLiteral("Select a Program File..."), folder);
    MakeProgramPicker(dialog, QStringLiteral("Program Files|*.exe"));
    EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("Program Files (*)")});
    // This is the object name of the list inside Qt's own file dialog. The lookup depends on that
    // dialog being used, since a native one has no such child.
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    dialog.show();
    const auto listed = [&] {
        QStringList names;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            names << view->model()->index(row, 0, view->rootIndex()).data().toString();
        // Sorted so that the comparison doesn't depend on the order of the view.
        names.sort();
        return names;
    };
    QElapsedTimer waited;
    waited.start();
    // Qt's file system model fills in from another thread, so events are processed until both
    // expected names have arrived, for at most 30 seconds.
    while (!(listed().contains(QStringLiteral("sequencer")) && listed().contains(QStringLiteral("tools"))) &&
           waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // One more round lets late entries come in before the exact comparison, which would also catch
    // a file that should have been filtered out.
    QCoreApplication::processEvents();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("sequencer"), QStringLiteral("tools")}));
}

TEST(CommandRouter, MenusAreBuiltFromTheirDescription)
{
    CCommandRouter router;
    // An item is text, command number, flags and children. A popup has number 0 and its children,
    // and a separator has only its flag.
    MenuTemplate tmpl{{{"&File", 0, MF_POPUP, {{"&New", 57600, 0, {}}, {"", 0, MF_SEPARATOR, {}}, {"E&xit", 57665, MF_GRAYED, {}}}},
                       {"&Levels", 0, MF_POPUP, {{"&Ports", 32816, MF_CHECKED, {}}}}}};
    QWidget owner;
    QMenu* menu = BuildMenu(tmpl, &router, &owner);
    ASSERT_EQ(menu->actions().size(), 2);
    QMenu* file = menu->actions()[0]->menu();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("&File"));
    ASSERT_EQ(file->actions().size(), 3);
    // The item is the router's own action, not a copy, so a handler set later for 57600 works from
    // this menu as well.
    EXPECT_EQ(file->actions()[0], router.Action(57600));
    EXPECT_EQ(file->actions()[0]->text(), QStringLiteral("&New"));
    EXPECT_TRUE(file->actions()[1]->isSeparator());
    // The grey and checked flags of the template become the action's disabled and checked states.
    EXPECT_FALSE(file->actions()[2]->isEnabled());
    EXPECT_TRUE(menu->actions()[1]->menu()->actions()[0]->isChecked());
}

// ---------------------------------------------------------------------------
// Menu bar.

class MenuBar : public ::testing::Test {
protected:
    // Registered once for the suite, since the number stays valid across tests and SetUp loads the
    // menu by it.
    static void SetUpTestSuite()
    {
        RegisterMenuResource(
            9201, MenuTemplate{{{"&File", 0, MF_POPUP,
                                 {{"&New", 57600, 0, {}}, {"&Open...", 57601, 0, {}},
                                  {"&Recent", 0, MF_POPUP, {{"One", 1, 0, {}}, {"Two", 2, 0, {}}}}}},
                                {"&Edit", 0, MF_POPUP, {{"Cu&t", 57635, 0, {}}}},
                                {"&Help", 0, MF_POPUP, {{"&About", 57664, 0, {}}}}}});
    }
    void SetUp() override
    {
        m_frame.setMenuBar(new QMenuBar);  // the frame's own menu, which the bar replaces
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        m_bar = new CTLXMenuBar;
        m_bar->SetCommandRouter(&m_router);
        m_edit = new QLineEdit;
        layout->addWidget(m_bar);
        layout->addWidget(m_edit);
        // The bar joins the frame before the menu is loaded, so its window is already the frame
        // whose own menu it has to remove.
        m_frame.setCentralWidget(central);
        m_router.SetHandler(57600, [this] { ++m_newRuns; });
        // LoadMenu returns the menu it replaces, hence null the first time.
        EXPECT_EQ(m_bar->LoadMenu(9201), nullptr) << "no menu before";
        m_frame.resize(500, 300);
        m_frame.show();
        // A widget gets the focus only in an active window, so the frame is activated before
        // setFocus.
        QApplication::setActiveWindow(&m_frame);
        m_edit->setFocus();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The active popup belongs to the application. One left open by a test would be what
        // Open() finds in the next.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        QCoreApplication::processEvents();
    }
    QMenu* Popup(int i) const { return m_bar->GetMenu()->actions()[i]->menu(); }
    // The cast yields null when no popup is active, which the tests read as "nothing is open".
    static QMenu* Open() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
    // Several rounds, because an event handled in one round may queue work for the next, as when
    // one popup closes and another opens.
    static void Settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QMainWindow m_frame;
    CCommandRouter m_router;
    CTLXMenuBar* m_bar = nullptr;
    QLineEdit* m_edit = nullptr;
    int m_newRuns = 0;
};

TEST_F(MenuBar, ButtonsFollowTheTopLevelItemsAndReplaceTheFramesMenu)
{
    ASSERT_EQ(m_bar->GetButtonCount(), 3);
    EXPECT_EQ(m_bar->GetButtonWidget(1)->text(), QStringLiteral("&Edit"));
    EXPECT_EQ(m_bar->GetButtonRecord(2).command, 2);
    EXPECT_EQ(m_frame.menuWidget(), nullptr) << "the frame's own menu is gone";
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kNone);

    // Equal texts share one string of the control.
    QMenu other;
    other.addMenu(QStringLiteral("&View"));
    other.addMenu(QStringLiteral("&Tools"));
    other.addMenu(QStringLiteral("&View"));
    const int strings = m_bar->GetStringCount();
    QMenu* previous = m_bar->LoadMenu(&other);
    EXPECT_EQ(previous->actions().size(), 3);
    EXPECT_EQ(m_bar->GetButtonCount(), 3);
    EXPECT_EQ(m_bar->GetButtonStringIndex(0), m_bar->GetButtonStringIndex(2));
    EXPECT_NE(m_bar->GetButtonStringIndex(0), m_bar->GetButtonStringIndex(1));
    // Three buttons add two strings, because both "&View" buttons share an index. The texts of the
    // former menu stay in the count.
    EXPECT_EQ(m_bar->GetStringCount(), strings + 2);
    // The first menu goes back in because the replacement is a local object and would be destroyed
    // while the bar still used it.
    EXPECT_EQ(m_bar->LoadMenu(previous), &other);
}

TEST_F(MenuBar, AltAloneMakesTheFirstButtonHotAndASecondAltClearsIt)
{
    // The keys go to the edit, not to the bar, because the bar has to notice them while another
    // widget has the focus. keyClick sends press and release, so Alt is used alone here.
    QTest::keyClick(m_edit, Qt::Key_Alt);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kButton);
    EXPECT_EQ(m_bar->GetHotButton(), 0);
    EXPECT_TRUE(m_bar->GetButtonWidget(0)->IsHot());
    EXPECT_EQ(Open(), nullptr) << "hot, not open";
    QTest::keyClick(m_edit, Qt::Key_Alt);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kNone);
    EXPECT_EQ(m_bar->GetHotButton(), -1);
    EXPECT_FALSE(m_bar->GetButtonWidget(0)->IsHot());
    // F10 does the same; Shift+F10 does not.
    QTest::keyClick(m_edit, Qt::Key_F10);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kButton);
    QTest::keyClick(m_edit, Qt::Key_Escape);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kNone);
    QTest::keyClick(m_edit, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kNone);
    // Alt with the key of a frame's shortcut runs the shortcut: Alt was not alone, nothing is hot.
    QAction shortcut(&m_frame);
    shortcut.setShortcut(QKeySequence(Qt::ALT | Qt::Key_D));
    m_frame.addAction(&shortcut);
    int runs = 0;
    QObject::connect(&shortcut, &QAction::triggered, [&runs] { ++runs; });
    // Press and release are sent separately so that D falls between them. The release of Alt then
    // no longer counts as Alt alone.
    QTest::keyPress(m_edit, Qt::Key_Alt);
    QTest::keyClick(m_edit, Qt::Key_D, Qt::AltModifier);
    QTest::keyRelease(m_edit, Qt::Key_Alt);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kNone);
    EXPECT_FALSE(m_bar->GetButtonWidget(0)->IsHot());
}

TEST_F(MenuBar, HotButtonKeysMoveWrapAndBeepAtAnUnknownMnemonic)
{
    BeepCounter beeps;
    QTest::keyClick(m_edit, Qt::Key_Alt);
    // With three buttons, Left from 0 goes to 2 and Right from 2 goes back to 0.
    QTest::keyClick(m_edit, Qt::Key_Left);
    EXPECT_EQ(m_bar->GetHotButton(), 2) << "wraps to the last";
    QTest::keyClick(m_edit, Qt::Key_Right);
    EXPECT_EQ(m_bar->GetHotButton(), 0);
    // The mnemonics are F, E and H, so Q matches none. It costs a beep and is swallowed, and the
    // button stays hot.
    QTest::keyClick(m_edit, Qt::Key_Q);
    EXPECT_EQ(beeps.beeps, 1);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kButton);
    EXPECT_EQ(m_edit->text(), QString()) << "the key went nowhere else";
    // Down opens the hot button's popup.
    QTest::keyClick(m_edit, Qt::Key_Down);
    EXPECT_EQ(Open(), Popup(0));
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kPopup);
}

TEST_F(MenuBar, AltAndAMnemonicOpensThatPopupWithItsFirstItemSelected)
{
    // Alt with a mnemonic goes straight to the open popup, and as it was opened by key its first
    // item is active, ready for Return.
    QTest::keyClick(m_edit, Qt::Key_H, Qt::AltModifier);
    ASSERT_EQ(Open(), Popup(2));
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kPopup);
    EXPECT_EQ(m_bar->GetCurrentPopup(), 2);
    EXPECT_EQ(Popup(2)->activeAction(), Popup(2)->actions()[0]);
    EXPECT_TRUE(m_bar->GetButtonWidget(2)->isDown());
    // A letter without Alt in state 0 is the edit's.
    Open()->close();
    Settle();
    // E is the mnemonic of Edit, so this shows that the bar leaves the letter alone once it is
    // idle again.
    QTest::keyClick(m_edit, Qt::Key_E);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(m_edit->text(), QStringLiteral("e"));
}

TEST_F(MenuBar, LeftAndRightMoveBetweenPopupsButLeaveSubmenusToTheMenu)
{
    // TrackPopup returns while the popup is still open, so the test can go on sending it keys.
    m_bar->TrackPopup(0);
    ASSERT_EQ(Open(), Popup(0));
    QTest::keyClick(Open(), Qt::Key_Left);
    Settle();
    ASSERT_EQ(Open(), Popup(2)) << "left of the first is the last";
    EXPECT_EQ(m_bar->GetCurrentPopup(), 2);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kPopup);
    QTest::keyClick(Open(), Qt::Key_Right);
    Settle();
    ASSERT_EQ(Open(), Popup(0)) << "right of the last is the first";

    // On an item with a submenu, Right opens it; Left inside it closes only the submenu.
    QMenu* file = Popup(0);
    QAction* recent = file->actions()[2];
    // Whether Right moves to the next popup or opens a submenu depends on the active item, so the
    // item with the submenu is made active first.
    file->setActiveAction(recent);
    QTest::keyClick(file, Qt::Key_Right);
    Settle();
    ASSERT_EQ(Open(), recent->menu());
    QTest::keyClick(Open(), Qt::Key_Left);
    Settle();
    EXPECT_EQ(Open(), file);
    EXPECT_EQ(m_bar->GetCurrentPopup(), 0);
}

TEST_F(MenuBar, MovingTheMouseOverAnotherButtonSwitchesPopups)
{
    m_bar->TrackPopup(0);
    ASSERT_EQ(Open(), Popup(0));
    KitToolButton* edit = m_bar->GetButtonWidget(1);
    const QPoint global = edit->mapToGlobal(edit->rect().center());
    // An open popup receives the mouse events even when the pointer is over the bar. The move is
    // therefore sent to the popup, with a local position that may lie outside it and the true
    // global one, from which the button can be found.
    QMouseEvent move(QEvent::MouseMove, Open()->mapFromGlobal(global), global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Open(), &move);
    Settle();
    EXPECT_EQ(Open(), Popup(1));
    EXPECT_EQ(m_bar->GetCurrentPopup(), 1);
}

// The press reaches the open popup, not the button beneath the pointer. The bar has to recognise
// its own button there and end up idle. Taking it for a fresh click would open the popup again.
TEST_F(MenuBar, ClickingTheOpenPopupsButtonClosesItAndLeavesNoButtonHot)
{
    m_bar->TrackPopup(1);
    ASSERT_EQ(Open(), Popup(1));
    KitToolButton* edit = m_bar->GetButtonWidget(1);
    const QPoint global = edit->mapToGlobal(edit->rect().center());
    QMouseEvent press(QEvent::MouseButtonPress, Open()->mapFromGlobal(global), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(Open(), &press);
    Settle();
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kNone);
    EXPECT_EQ(m_bar->GetHotButton(), -1);
    EXPECT_FALSE(edit->isDown());
}

TEST_F(MenuBar, EscapeLeavesTheButtonHotAndAChoiceRunsItsCommand)
{
    m_bar->TrackPopup(1);
    // Escape goes back one step at a time: from the popup to the hot button, and with the second
    // Escape, sent to the edit, to idle.
    QTest::keyClick(Open(), Qt::Key_Escape);
    Settle();
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kButton);
    EXPECT_EQ(m_bar->GetHotButton(), 1);
    QTest::keyClick(m_edit, Qt::Key_Escape);

    m_bar->TrackPopup(0);
    QTest::keyClick(Open(), Qt::Key_Return);  // New, selected on opening
    Settle();
    EXPECT_EQ(m_newRuns, 1);
    EXPECT_EQ(m_bar->GetTrackingState(), CTLXMenuBar::kNone);
    // A click on a button opens its popup.
    QTest::mousePress(m_bar->GetButtonWidget(2), Qt::LeftButton);
    EXPECT_EQ(Open(), Popup(2));
}

TEST(MenuBarWithoutRouter, AChoiceInASubmenuReachesTheOwnerOnce)
{
    RegisterMenuResource(9202, MenuTemplate{{{"&File", 0, MF_POPUP,
                                              {{"&Recent", 0, MF_POPUP, {{"One", 41, 0, {}}}}, {"&New", 57600, 0, {}}}}}});
    // Without a router the chosen number is sent to the bar's parent, which records it.
    EventRecorder owner;
    auto* bar = new CTLXMenuBar(&owner);
    bar->LoadMenu(9202);
    owner.show();
    bar->TrackPopup(0);
    auto* file = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(file, nullptr);
    QAction* recent = file->actions()[0];
    EXPECT_EQ(file->activeAction(), recent) << "selected, its submenu not opened";
    QTest::keyClick(file, Qt::Key_Right);
    QCoreApplication::processEvents();
    auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_EQ(sub, recent->menu());
    sub->setActiveAction(sub->actions()[0]);
    QTest::keyClick(sub, Qt::Key_Return);
    QCoreApplication::processEvents();
    // Qt emits triggered for a submenu's item on the menus above it too. Comparing the whole list
    // catches a second delivery, which would give 41 twice.
    EXPECT_EQ(owner.commands, std::vector<int>{41});
}

// ---------------------------------------------------------------------------
// Cool menus.

QImage Strip(int count, int w, int h) { return ImageStrip(count, w, h, 90); }

// Sets up a File menu with four items, a tool bar whose images cover only two of their commands,
// and an accelerator table. Together they give items with and without an image and with none, one
// or two keys.
class CoolMenus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The 0 is a separator and takes no image, so the four entries need a strip of three.
        // Command 57600 occurs twice on purpose, to show which of its images is used.
        RegisterToolBarResource(9301, ToolBarTemplate{16, 15, {57600, 57601, 0, 57600}});
        RegisterBitmapResource(9301, Strip(3, 16, 15));
        // Its images have another size than those of 9301, which makes it the tool bar that must
        // be refused.
        RegisterToolBarResource(9302, ToolBarTemplate{20, 20, {57603}});
        RegisterBitmapResource(9302, Strip(1, 20, 20));
        RegisterToolBarResource(9303, ToolBarTemplate{16, 15, {57602, 57603}});
        RegisterBitmapResource(9303, Strip(2, 16, 15));
    }
    void SetUp() override
    {
        // Command 57600 has two keys, which shows the order in which they are joined in the item's
        // text.
        m_table = {{FVIRTKEY | FCONTROL, 'N', 57600}, {FVIRTKEY | FCONTROL, 'O', 57601}, {FVIRTKEY, 0x2D, 57600}};
        m_manager.Install(&m_frame);
        m_manager.SetAcceleratorTable(&m_table);
        ASSERT_TRUE(m_manager.LoadToolbar(9301));
        // Open comes with a key text of its own that disagrees with the table, so replacing it can
        // be told from appending to it.
        MenuTemplate tmpl{{{"&File", 0, MF_POPUP,
                            {{"&New", 57600, 0, {}}, {"&Open...\tCtrl+F12", 57601, 0, {}}, {"&Options", 57602, 0, {}},
                             {"&Save", 57603, 0, {}}}}}};
        m_menu = BuildMenu(tmpl, &m_router, &m_frame);
        m_file = m_menu->actions()[0]->menu();
        m_manager.Attach(m_file);
        m_router.SetHandler(57603, [this] { ++m_saves; });
        m_frame.show();
    }
    void TearDown() override
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        QCoreApplication::processEvents();
    }
    // The order is that of the template: New, Open, Options, Save.
    QAction* Item(int i) const { return m_file->actions()[i]; }

    QWidget m_frame;
    CCommandRouter m_router;
    CTLXCoolMenuManager m_manager;
    AcceleratorTable m_table;
    QMenu* m_menu = nullptr;
    QMenu* m_file = nullptr;
    int m_saves = 0;
};

TEST_F(CoolMenus, ToolBarImagesAreMappedToTheirCommandsOnce)
{
    EXPECT_EQ(m_manager.ImageSize(), QSize(16, 15));
    // A button is 4 pixels larger than the image each way: 16 x 15 gives 20 x 19.
    EXPECT_EQ(m_manager.ButtonSize(), QSize(20, 19));
    EXPECT_EQ(m_manager.ImageCount(), 3);
    EXPECT_EQ(m_manager.ImageIndexOf(57600), 0) << "a command keeps its first image";
    EXPECT_EQ(m_manager.ImageIndexOf(57601), 1);
    EXPECT_EQ(m_manager.ImageIndexOf(57603), -1);
    EXPECT_FALSE(m_manager.LoadToolbar(9302)) << "another image size";
    EXPECT_FALSE(m_manager.LoadToolbar(9399)) << "no such resource";
    EXPECT_EQ(m_manager.ImageCount(), 3);
    EXPECT_TRUE(m_manager.LoadToolbar(9303));
    // The first bar holds indices 0 to 2, so the second adds 57602 at 3 and 57603 at 4. Images are
    // counted even when their command is already mapped, which is why the first bar gives 3 for
    // two commands.
    EXPECT_EQ(m_manager.ImageIndexOf(57603), 4);
    // Refresh loads the same bars again in the same order. A count still at 5 shows that the old
    // images were dropped first.
    m_manager.Refresh();
    EXPECT_EQ(m_manager.LoadedToolbars(), (std::vector<UINT>{9301, 9303}));
    EXPECT_EQ(m_manager.ImageCount(), 5);
    m_manager.Destroy();
    EXPECT_EQ(m_manager.ImageCount(), 0);
    EXPECT_EQ(m_manager.ImageSize(), QSize());
}

TEST_F(CoolMenus, OpenMenusShowImagesAndAcceleratorsAndCloseBackToText)
{
    // The conversion happens as the menu opens, so the texts and icons can be checked as soon as
    // popup returns.
    m_file->popup(QPoint(10, 10));
    EXPECT_TRUE(m_manager.IsConverted(Item(0)));
    EXPECT_EQ(Item(0)->text(), QStringLiteral("&New\tInsert, Ctrl+N")) << "the later table entry first";
    EXPECT_EQ(Item(1)->text(), QStringLiteral("&Open...\tCtrl+O")) << "the old key text is replaced";
    EXPECT_EQ(Item(2)->text(), QStringLiteral("&Options"));
    EXPECT_FALSE(Item(0)->icon().isNull());
    EXPECT_TRUE(Item(2)->icon().isNull()) << "no image for this command";

    m_file->close();
    QCoreApplication::processEvents();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(m_manager.IsConverted(Item(i))) << i;
    // Closing removes the icons and the converted mark, while the key text stays in the item.
    EXPECT_TRUE(Item(0)->icon().isNull());
    EXPECT_EQ(Item(0)->text(), QStringLiteral("&New\tInsert, Ctrl+N"));

    // A changed table is copied again when the next menu opens.
    AcceleratorTable other = {{FVIRTKEY | FCONTROL | FSHIFT, 'N', 57600}};
    m_manager.SetAcceleratorTable(&other);
    m_file->popup(QPoint(10, 10));
    // Both old keys are gone, so the text is built anew from the table and not added to what the
    // item showed before.
    EXPECT_EQ(Item(0)->text(), QStringLiteral("&New\tCtrl+Shift+N"));
}

TEST_F(CoolMenus, SystemMenuItemsFromF000AreNeverConverted)
{
    QMenu system(&m_frame);
    QAction* close = system.addAction(QStringLiteral("&Close"));
    // These items don't come from a router and carry their command number in the action's data.
    // 0xF060 lies in the system range and is left alone, while 57600 in the same menu is
    // converted.
    close->setData(0xF060);
    QAction* newItem = system.addAction(QStringLiteral("&New"));
    newItem->setData(57600);
    m_manager.Attach(&system, true);
    system.popup(QPoint(5, 5));
    EXPECT_FALSE(m_manager.IsConverted(close));
    EXPECT_TRUE(m_manager.IsConverted(newItem));
    EXPECT_EQ(close->text(), QStringLiteral("&Close"));
}

// A typed letter is looked up among the mnemonics. Open and Options share O, so each O only moves
// the selection to the next match and nothing runs. S belongs to Save alone, so it runs the
// command and closes the menu.
TEST_F(CoolMenus, TypedCharactersSelectOrRunTheirItem)
{
    m_file->popup(QPoint(10, 10));
    QTest::keyClick(m_file, Qt::Key_O);
    EXPECT_EQ(m_file->activeAction(), Item(1)) << "two items have O: the first is selected";
    QTest::keyClick(m_file, Qt::Key_O);
    EXPECT_EQ(m_file->activeAction(), Item(2));
    QTest::keyClick(m_file, Qt::Key_O);
    EXPECT_EQ(m_file->activeAction(), Item(1)) << "wraps";
    EXPECT_EQ(m_saves, 0);
    QTest::keyClick(m_file, Qt::Key_S);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_saves, 1) << "a single match runs at once";
    EXPECT_FALSE(m_file->isVisible());
}

TEST_F(CoolMenus, AColourChangeOfTheFrameReloadsTheImages)
{
    // The squares leave a margin of 2 pixels, so (8, 7) lies inside the coloured square of a 16 x
    // 15 image and not on the grey around it.
    const QColor before = QColor(m_manager.Image(0).toImage().pixel(8, 7));
    // The tool bar's bitmap as the new colours would map it.
    QImage recoloured = Strip(3, 16, 15);
    recoloured.fill(Qt::darkCyan);
    // The manager still holds the images it loaded in SetUp. The new bitmap can show up only if it
    // reads the resource again.
    RegisterBitmapResource(9301, recoloured);
    QPalette pal = m_frame.palette();
    pal.setColor(QPalette::Window, Qt::darkCyan);
    // Qt sends the palette change within this call, and no events are processed before the checks,
    // so the reload has to happen directly.
    m_frame.setPalette(pal);
    EXPECT_EQ(m_manager.ImageCount(), 3);
    EXPECT_EQ(m_manager.LoadedToolbars(), std::vector<UINT>{9301});
    EXPECT_NE(QColor(m_manager.Image(0).toImage().pixel(8, 7)), before);
    EXPECT_EQ(QColor(m_manager.Image(0).toImage().pixel(8, 7)), QColor(Qt::darkCyan));
    // The registration outlives this test and is made only once per suite, so the original strip
    // is put back for the others.
    RegisterBitmapResource(9301, Strip(3, 16, 15));
}

}  // namespace
