// The navigation pane, the morph pane host and the navigation morph on Qt's offscreen platform,
// with the test component libraries.
#include "host/core/comp/navigation.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/app/host_events.h"
#include "host/core/app/host_globals.h"
#include "host/core/comp/tests/comp_test.h"
#include "host/core/ui/skin.h"
#include "host/core/util/settings.h"
#include "testing/components/test_component.h"

namespace {

using namespace orbi::comp;
using orbi::comp::testing::RegisterTestComponent;
using orbi::comp::testing::TestComponentPath;
using orbi::testing::TestComponentEntries;

// A built-in panel that counts the WM_HOST_RESTORE_TAB it receives.
class Panel final : public QWidget {
public:
    explicit Panel(QWidget* parent) : QWidget(parent) {}
    // Counts the restore messages; event() reports them as handled, so they don't reach QWidget's
    // own handling.
    int restores = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == orbi::host::kEventRestoreTab) {
            ++restores;
            return true;
        }
        return QWidget::event(e);
    }
};

// The default 0xFFFFFFFF stands for a value that isn't there, since SetUp deletes the settings
// key. A test that expects it checks that nothing was written.
DWORD CurrentPaneValue() { return orbi::host::ReadSettingInt(kCurrentPaneValue, 0xFFFFFFFF); }

// Shared setting for the navigation tests. A test first registers components and writes settings
// or startup flags, then calls Make, because the list is built and the start view is picked there.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The component registry, the settings key and the startup flags outlive a single test, so
        // they are put back to a known state before each one.
        orbi::comp::testing::ClearComponentRegistry();
        RegDeleteTree(HKEY_CURRENT_USER, orbi::host::kSettingsKey);
        orbi::host::SetStartupFlags(0);
    }
    void TearDown() override
    {
        // The morph goes first because it was built on a plain pointer to the item list. The main
        // window goes last and takes the pane host with it as its child.
        morph.reset();
        items.reset();  // components given back before their windows' parents go
        main.reset();
        orbi::host::SetStartupFlags(0);
        orbi::comp::testing::ClearComponentRegistry();
    }

    // The main window's two columns: the navigation morph on the left, the morph pane host.
    void Make()
    {
        main = std::make_unique<QWidget>();
        main->resize(800, 600);
        // Owned by the main window through Qt's parent link; the fixture keeps a plain pointer.
        host = new CMorphPaneHost(main.get());
        host->setGeometry(200, 0, 600, 600);
        NavListConfig config;
        // Stands in for the program's built-in views: each panel is recorded under its view id, so
        // a test can look up, say, panels[0x10120] and ask whether it is visible.
        config.panels = [this](int viewId, QWidget* parent) {
            auto* panel = new Panel(parent);
            panels[viewId] = panel;
            return panel;
        };
        items = std::make_unique<CNavItemList>(config);
        morph = std::make_unique<CNavigationMorph>(items.get(), main.get());
        morph->setGeometry(0, 0, 200, 600);
        // The window is on screen before Fill picks the start view. QWidget::isVisible is false
        // while a parent is hidden, so the visibility checks need this order.
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        morph->Fill();
    }
    CNavigationListBox* List() const { return morph->Pane()->ListBox(); }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (int row = 0; row < List()->count(); ++row)
            names.push_back(List()->item(row)->text().toStdString());
        return names;
    }
    // A click on an entry, as the user chooses it.
    void Choose(int row)
    {
        // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to
        // the list widget itself.
        const QRect r = List()->visualItemRect(List()->item(row));
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
    // Gives -1 for a name that isn't listed, which is also the list's current row when nothing is
    // selected.
    int RowNamed(const std::string& name) const
    {
        for (int row = 0; row < List()->count(); ++row)
            if (List()->item(row)->text().toStdString() == name)
                return row;
        return -1;
    }

    std::unique_ptr<QWidget> main;
    CMorphPaneHost* host = nullptr;
    std::unique_ptr<CNavItemList> items;
    std::unique_ptr<CNavigationMorph> morph;
    std::map<int, Panel*> panels;
};

TEST_F(Navigation, WithoutCurrentPanePortOneIsShown)
{
    Make();
    ASSERT_NE(host->CurrentItem(), nullptr);
    EXPECT_EQ(host->CurrentViewId(), 0x10120);
    EXPECT_TRUE(panels[0x10120]->isVisible());
    // The shown panel fills the whole host: both rectangles start at 0,0 in the host's
    // coordinates.
    EXPECT_EQ(panels[0x10120]->geometry(), host->rect());
    EXPECT_EQ(panels[0x10120]->restores, 1);
    EXPECT_EQ(host->windowTitle(), "Port 1");
    EXPECT_EQ(List()->currentRow(), 0);
    EXPECT_EQ(CurrentPaneValue(), 0xFFFFFFFFu);  // filling writes nothing
    // The views that were not chosen exist already but stay hidden and get no restore message.
    for (int id : {0x10130, 0x10160, 0x10180, 0x10110, 0x10100}) {
        EXPECT_FALSE(panels[id]->isVisible()) << id;
        EXPECT_EQ(panels[id]->restores, 0) << id;
    }
}

TEST_F(Navigation, CurrentPaneNamesTheViewShownAtStart)
{
    // Written before Make, since the start view is settled while the list is filled.
    orbi::host::WriteSettingInt(kCurrentPaneValue, 0x10160);
    Make();
    EXPECT_EQ(host->CurrentViewId(), 0x10160);
    EXPECT_TRUE(panels[0x10160]->isVisible());
    EXPECT_FALSE(panels[0x10120]->isVisible());
    EXPECT_EQ(List()->currentRow(), RowNamed("DSP Station"));
}

// Components with a pane sit between the DSP station and Settings; converters, effect editors
// and components without a pane are not listed.
TEST_F(Navigation, EntriesAndTheirOrder)
{
    // Four components are registered, but just the first one appears among the nine expected
    // names.
    for (const char* name : {"TestWaveEditor", "TestWaveEditorNoPane", "TestConverter", "TestEffectEditor"})
        RegisterTestComponent(name);
    Make();
    const std::vector<std::string> expected = {"Port 1",           "Port 2",   "Port 3",      "Port 4", "DSP Station",
                                               "Test Wave Editor", "Settings", "Diagnostics", "Help"};
    EXPECT_EQ(Entries(), expected);
    // One icon index per row, in the order of the names above: the ports share 0, the DSP station
    // has 5, the component 2, then Settings 4, Diagnostics 1 and Help 3.
    const std::vector<int> icons = {0, 0, 0, 0, 5, 2, 4, 1, 3};
    for (int row = 0; row < List()->count(); ++row)
        EXPECT_EQ(List()->item(row)->data(CNavigationListBox::kIconRole).toInt(), icons[static_cast<std::size_t>(row)])
            << row;
}

TEST_F(Navigation, ChoosingAComponentShowsItsPaneAndLeavingHidesIt)
{
    RegisterTestComponent("TestWaveEditor");
    Make();
    const TestComponentEntries editor(TestComponentPath("TestWaveEditor"));
    // Drops the calls recorded while the list was being made, so the strings compared below hold
    // just what the choices cause.
    editor.ResetCalls();
    NavItem* item = items->FindById(0x11000);
    ASSERT_TRUE(item && item->mainWindow);

    Choose(RowNamed("Test Wave Editor"));
    EXPECT_EQ(host->CurrentItem(), item);
    EXPECT_TRUE(item->mainWindow->isVisible());
    EXPECT_EQ(item->mainWindow->geometry(), host->rect());
    EXPECT_FALSE(panels[0x10120]->isVisible());
    EXPECT_EQ(editor.Calls(), "ShowPane(1)");
    EXPECT_EQ(CurrentPaneValue(), 0x11000u);

    Choose(RowNamed("Port 2"));
    // The record grows from call to call: leaving adds ShowPane(0) and then ShowView(0) to the
    // earlier ShowPane(1).
    EXPECT_EQ(editor.Calls(), "ShowPane(1);ShowPane(0);ShowView(0)");
    EXPECT_FALSE(item->mainWindow->isVisible());
    EXPECT_TRUE(panels[0x10130]->isVisible());
    EXPECT_EQ(CurrentPaneValue(), 0x10130u);
    EXPECT_EQ(host->windowTitle(), "Port 2");

    // Choosing the current entry again changes nothing.
    Choose(RowNamed("Port 2"));
    // The same string as before the second click shows that the component wasn't called again.
    EXPECT_EQ(editor.Calls(), "ShowPane(1);ShowPane(0);ShowView(0)");
}

TEST_F(Navigation, AnUnregisteredCurrentPaneShowsNothingUntilChosen)
{
    orbi::host::WriteSettingInt(kCurrentPaneValue, 0x11000);  // a wave editor, no longer registered
    Make();
    EXPECT_EQ(host->CurrentItem(), nullptr);
    // With no matching entry there is neither a current item nor a selected row, and no fallback
    // to Port 1.
    EXPECT_EQ(List()->currentRow(), -1);
    for (const auto& [id, panel] : panels)
        EXPECT_FALSE(panel->isVisible()) << id;
    Choose(RowNamed("Help"));
    EXPECT_EQ(host->CurrentViewId(), 0x10100);
    EXPECT_TRUE(panels[0x10100]->isVisible());
    EXPECT_EQ(CurrentPaneValue(), 0x10100u);
}

// The View menu's commands select and show a view but leave CurrentPane as it is.
TEST_F(Navigation, ShowViewLeavesCurrentPane)
{
    Make();
    morph->ShowView(0x10140);
    EXPECT_EQ(host->CurrentViewId(), 0x10140);
    // The list follows a view shown by command, so the selection and the host agree.
    EXPECT_EQ(List()->currentRow(), RowNamed("Port 3"));
    EXPECT_TRUE(panels[0x10140]->isVisible());
    EXPECT_EQ(CurrentPaneValue(), 0xFFFFFFFFu);
    morph->ShowView(0x11000);  // no such entry: nothing
    EXPECT_EQ(host->CurrentViewId(), 0x10140);
    // The keyboard moves the selection as a choice does.
    List()->setFocus();
    // Down moves from Port 3 to Port 4 (0x10150). Unlike ShowView, this does write the setting.
    QTest::keyClick(List(), Qt::Key_Down);
    EXPECT_EQ(host->CurrentViewId(), 0x10150);
    EXPECT_EQ(CurrentPaneValue(), 0x10150u);
}

TEST_F(Navigation, DiagnosticModeShowsDiagnostics)
{
    // A different pane is stored on purpose, to show that the diagnostic flag wins over it.
    orbi::host::WriteSettingInt(kCurrentPaneValue, 0x10130);
    orbi::host::SetStartupFlags(orbi::host::kStartupDiagnostic);
    Make();
    EXPECT_EQ(host->CurrentViewId(), 0x10110);
    EXPECT_TRUE(panels[0x10110]->isVisible());
    EXPECT_EQ(panels[0x10110]->restores, 1);
    EXPECT_FALSE(panels[0x10130]->isVisible());
    EXPECT_EQ(List()->currentRow(), RowNamed("Diagnostics"));
}

TEST_F(Navigation, LayoutOfTheColumnAndTheHost)
{
    Make();
    // Made without a parent; SetStatusPane makes it a child of the morph, as the next check
    // confirms.
    auto* status = new QWidget;
    morph->SetStatusPane(status);
    EXPECT_EQ(status->parentWidget(), morph.get());
    // The status pane keeps 108 pixels at the bottom, so at a height of 600 the list pane gets 492
    // and the status starts at y 492.
    EXPECT_EQ(morph->Pane()->geometry(), QRect(0, 0, 200, 600 - 108));
    EXPECT_EQ(status->geometry(), QRect(0, 600 - 108, 200, 108));
    // The list box is 20 pixels taller than its pane, 512 against 492; Qt clips a child to its
    // parent, so those last rows aren't seen.
    EXPECT_EQ(List()->geometry(), QRect(0, 0, 200, 600 - 108 + 20));
    morph->resize(180, 500);
    EXPECT_EQ(morph->Pane()->geometry(), QRect(0, 0, 180, 500 - 108));
    EXPECT_EQ(status->geometry(), QRect(0, 500 - 108, 180, 108));

    // A resized host passes its new size on to the panel it shows.
    host->resize(500, 400);
    EXPECT_EQ(panels[0x10120]->geometry(), QRect(0, 0, 500, 400));
}

TEST(NavigationIcons, TableByViewId)
{
    const std::pair<int, int> table[] = {
        {0x10120, 0}, {0x10130, 0}, {0x10140, 0}, {0x10150, 0}, {0x10110, 1}, {0x11010, 1},
        {0x11000, 2}, {0x10100, 3}, {0x11020, 3}, {0x11030, 3}, {0x11040, 3}, {0x10180, 4},
        {0x10160, 5}, {0x10170, 7},
    };
    for (const auto& [id, icon] : table)
        EXPECT_EQ(NavIconIndex(id), icon) << std::hex << id;
}

// The list's drawing, probed in a grab with the skin loaded.
TEST_F(Navigation, ListDrawing)
{
    CSkinBitmaps skin;
    skin.Load();
    // The global points at a local object, so it is set before the list is drawn and cleared
    // straight after the grab, while the skin still exists.
    g_pSkinBitmaps = &skin;
    Make();
    // No row is selected, so the DSP station is probed in its unselected look.
    List()->setCurrentRow(-1);
    const QImage image = List()->grab().toImage();
    g_pSkinBitmaps = nullptr;
    const QRect dsp = List()->visualItemRect(List()->item(RowNamed("DSP Station")));
    const QImage icons = skin.GetMemDC(kSkinNavIcons)->toImage();
    const QImage strip = skin.GetMemDC(kSkinNavStrip)->toImage();
    const QImage edge = skin.GetMemDC(kSkinNavEdge)->toImage();
    // The DSP station's icon (cell 5) at (left + 2, top + 2).
    int iconMismatches = 0;
    // The icon cells are 23 pixels wide and lie side by side, so cell 5 starts at x 115.
    // Mismatches are counted over the 529 pixels, which gives one result instead of a failure per
    // pixel.
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 23; ++x)
            iconMismatches += image.pixel(dsp.topLeft() + QPoint(2 + x, 2 + y)) != icons.pixel(5 * 23 + x, y);
    EXPECT_EQ(iconMismatches, 0);
    // The right-edge strip: bitmap 28 from x 40, the entry's rows.
    const int right = dsp.left() + dsp.width();
    int stripMismatches = 0;
    // The strip covers the entry's last 20 columns and is taken from the same rows of the bitmap
    // as the entry has in the list, so it runs on from entry to entry.
    for (int dy = 0; dy < 30; ++dy)
        for (int dx = 0; dx < 20; ++dx)
            stripMismatches += image.pixel(right - 20 + dx, dsp.top() + dy) != strip.pixel(40 + dx, dsp.top() + dy);
    EXPECT_EQ(stripMismatches, 0);
    // The list colour between the name and the strip.
    EXPECT_EQ(QColor(image.pixel(right - 30, dsp.top() + 26)), NavigationColour());
    // Below the last entry: the edge on the left, the list colour, the rest of the strip.
    const QRect last = List()->visualItemRect(List()->item(List()->count() - 1));
    // top plus height is the first row past the entry, since QRect::bottom() is one less; the
    // probe lies five rows further down.
    const int below = last.top() + last.height() + 5;
    ASSERT_LT(below, image.height());
    // The edge bitmap repeats downwards, hence the remainder by its height.
    EXPECT_EQ(image.pixel(1, below), edge.pixel(1, below % edge.height()));
    EXPECT_EQ(QColor(image.pixel(100, below)), NavigationColour());
    // The strip isn't repeated, so it is compared just where the bitmap reaches down to this row.
    if (below < strip.height()) {
        EXPECT_EQ(image.pixel(right - 20 + 7, below), strip.pixel(40 + 7, below));
    }
}

}  // namespace
