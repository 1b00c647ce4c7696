/*
 * Checks the cool bar, the rebar and the flat tool bar by creating real widgets, sending mouse
 * events and comparing geometry, pixels and recorded commands. The two small derived classes
 * supply the bands that creation asks for. The ToolBars fixture registers one tool bar, its images
 * and a menu once, then gives each test a fresh bar inside a parent that records the commands it
 * receives.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QTest>
#include <memory>

#include "host/core/ui/bars.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/rules/kit_geometry.h"
#include "host/core/ui/rules/resources.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/tests/gui_test.h"

namespace {

using namespace orbi::host;
using namespace orbi::host::ui;
using namespace orbi::host::ui::testing;

// Images side by side, one colour each, on the button face.
QImage StripOf(int count, int w, int h) { return ImageStrip(count, w, h, 60); }

// Lets a test make band creation fail, and counts height changes while still passing them to the
// base class, which does the real work.
class TestCoolBar : public CTLXCoolBar {
public:
    bool createBands = true;
    int heightChanges = 0;

protected:
    bool OnCreateBands() override
    {
        if (!createBands)
            return false;
        return InsertBand(new QLabel(QStringLiteral("menu")), 100, 20, 200, QString());
    }
    void OnHeightChange(const QRect& r) override
    {
        ++heightChanges;
        CTLXCoolBar::OnHeightChange(r);
    }
};

TEST(CoolBar, ANewRowOfBandsPushesTheFramesViewDown)
{
    QMainWindow frame;
    auto* view = new QWidget;
    frame.setCentralWidget(view);
    auto* bar = new TestCoolBar;
    ASSERT_TRUE(bar->Create(&frame, 0, 0x2000, CTLXCoolBar::kStandardToolBarId));
    // The style passed in is kept, and kHideInPlace is added for the standard tool bar id.
    EXPECT_EQ(bar->GetBarStyle(), 0x2000u | CTLXCoolBar::kHideInPlace);
    // Of the three bits in the mask 0x4C, 0x40 and 0x08 must be set and 0x04 clear.
    EXPECT_EQ(bar->GetWindowStyle() & 0x4C, 0x48u);
    EXPECT_EQ(ControlId(bar), CTLXCoolBar::kStandardToolBarId);
    frame.resize(600, 400);
    frame.show();
    QCoreApplication::processEvents();
    const int top = view->geometry().top();
    // Creating and showing the bar may already have changed its height, so only changes after this
    // count are judged.
    const int changes = bar->heightChanges;

    // The final true starts a new row. The view must move down by that row's full height: the
    // 30-pixel child plus a border above and below it.
    EXPECT_TRUE(bar->InsertBand(new QLabel(QStringLiteral("tools")), 80, 30, 0, QString(), -1, true));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->heightChanges, changes + 1);
    EXPECT_EQ(view->geometry().top(), top + 30 + 2 * kRebarBandBorder);

    // Index 1 is the band just added; removing it gives its row back to the view.
    EXPECT_TRUE(bar->GetReBarCtrl()->DeleteBand(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->geometry().top(), top);

    // Layout answers: a stretched bar is as long as can be.
    EXPECT_EQ(bar->CalcFixedLayout(true, true), QSize(32767, bar->height()));
    EXPECT_EQ(bar->CalcFixedLayout(true, false), QSize(bar->width(), 32767));
    EXPECT_EQ(bar->CalcFixedLayout(false, true), bar->size());
    EXPECT_EQ(bar->CalcDynamicLayout(-1, LM_STRETCH | LM_HORZ), QSize(32767, bar->height()));
}

TEST(CoolBar, CreationFailsWhenTheBandsFail)
{
    QMainWindow frame;
    auto* bar = new TestCoolBar;
    bar->createBands = false;
    EXPECT_FALSE(bar->Create(&frame, 0, 0, 0xE801));
    EXPECT_EQ(bar->GetBarStyle() & CTLXCoolBar::kHideInPlace, 0u) << "not the standard tool bar id";
    // A bar whose creation failed must not be left docked in the frame.
    EXPECT_EQ(frame.toolBarArea(bar), Qt::NoToolBarArea);
    delete bar;
}

TEST(Rebar, BandsTakeTheirWidthTheirRowsAndTheirBackground)
{
    CSkinBitmaps skin;
    skin.Load();
    CRebarCtrl rebar;
    rebar.resize(500, 60);
    auto* first = new QLabel;
    auto* second = new QLabel;
    EXPECT_FALSE(rebar.InsertBand(nullptr, 10, 10, 0, QString(), -1, false));
    EXPECT_TRUE(rebar.InsertBand(first, 100, 20, 150, QString(), -1, false));
    EXPECT_TRUE(rebar.InsertBand(second, 60, 20, 0, QString(), -1, false));
    // The first band has its requested width of 150, and the row is 24 high: the 20-pixel child
    // plus 2 pixels above and below.
    EXPECT_EQ(rebar.GetBandRect(0), QRect(0, 0, 150, 24));
    EXPECT_EQ(rebar.GetBandRect(1), QRect(150, 0, 350, 24)) << "the last band takes the rest";
    EXPECT_EQ(first->parentWidget(), &rebar);
    // The child starts after the gripper and a 2-pixel border and ends 2 pixels before the band
    // does, which is why 4 comes off the width besides the gripper.
    EXPECT_EQ(first->geometry(), QRect(CRebarCtrl::kGripperWidth + 2, 2, 150 - CRebarCtrl::kGripperWidth - 4, 20));
    EXPECT_EQ(rebar.sizeHint().height(), 24);

    // Dragging the second band's gripper gives the first band more room.
    QTest::mousePress(&rebar, Qt::LeftButton, {}, QPoint(152, 10));
    QTest::mouseMove(&rebar, QPoint(182, 10));
    QTest::mouseRelease(&rebar, Qt::LeftButton, {}, QPoint(182, 10));
    EXPECT_EQ(rebar.GetBandRect(0).width(), 180);

    // A fixed background bitmap is tiled from the rebar's origin behind every band.
    const QPixmap* tile = skin.GetMemDC(kSkinTileSecond);
    rebar.SetBandBackground(0, tile);
    rebar.SetBandBackground(1, tile);
    // The hidden label leaves the band's background bare at the point (100, 12) compared below.
    first->hide();
    const QImage image = Grab(rebar);
    const QImage source = tile->toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(6, 1), source.pixel(6, 1));
    EXPECT_EQ(image.pixel(100, 12), source.pixel(100, 12));
    // x = 186 lies in the second band, which now starts at 180. Finding the bitmap's own pixel 186
    // there, not pixel 6, shows that the tiling does not start afresh at each band.
    EXPECT_EQ(image.pixel(186, 1), source.pixel(186, 1));
    // The row of bands ends at y = 24, so y = 30 shows the plain window colour.
    EXPECT_EQ(PixelOf(image, 202, 30), rebar.palette().color(QPalette::Window)) << "below the bands";
}

class TestRebar : public CTLXRebar {
protected:
    bool OnCreateBands() override { return InsertBand(new QLabel(QStringLiteral("search")), 120, 22, 0, QString(), -1, false); }
};

TEST(Rebar, APlainRebarWindowCreatesItsBands)
{
    QWidget pane;
    TestRebar rebar;
    ASSERT_TRUE(rebar.Create(&pane, 62100));
    EXPECT_EQ(rebar.parentWidget(), &pane);
    EXPECT_EQ(ControlId(&rebar), 62100);
    EXPECT_EQ(rebar.GetBandCount(), 1);
    rebar.resize(300, rebar.sizeHint().height());
    // 22 for the child and 2 for each border.
    EXPECT_EQ(rebar.GetHeight(), 26);
    rebar.setParent(nullptr);
}

// ---------------------------------------------------------------------------
// Tool bars.

class ToolBars : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The 0 in the list is a separator. It has no image, so four entries need a strip of only
        // three cells.
        RegisterToolBarResource(9101, ToolBarTemplate{16, 15, {100, 101, 0, 102}});
        RegisterBitmapResource(9101, StripOf(3, 16, 15));
        RegisterMenuResource(9102, MenuTemplate{{{"Reset", 0, MF_POPUP, {{"&Engine", 200, 0, {}}, {"&Mixer", 201, 0, {}}}}}});
    }
    void SetUp() override
    {
        m_parent.resize(400, 100);
        // The bar is a child of the recording parent, which therefore receives its commands and
        // also deletes it.
        m_bar = new CTLXFlatToolBar(&m_parent);
        ASSERT_TRUE(m_bar->LoadToolBar(9101));
        m_bar->resize(m_bar->sizeHint());
        m_parent.show();
    }

    EventRecorder m_parent;
    CTLXFlatToolBar* m_bar = nullptr;
};

TEST_F(ToolBars, LoadingMakesButtonsFromTheResourceAndItsImages)
{
    ASSERT_EQ(m_bar->GetButtonCount(), 4);
    EXPECT_EQ(m_bar->GetButtonRecord(2).style, TBSTYLE_SEP);
    // A separator counts as an item with an index, but has no widget.
    EXPECT_EQ(m_bar->GetButtonWidget(2), nullptr);
    EXPECT_EQ(m_bar->ImageSizeCache(), QSize(16, 15));
    EXPECT_EQ(m_bar->ButtonSizeCache(), QSize(23, 22));
    // Three buttons of 23 and a separator of 8 give a width of 77; the last button therefore
    // starts at 23 * 2 + 8 = 54.
    EXPECT_EQ(m_bar->sizeHint(), QSize(3 * 23 + 8, 22));
    EXPECT_EQ(m_bar->GetItemRect(3), QRect(23 * 2 + 8, 0, 23, 22));
    EXPECT_TRUE(m_bar->GetButtonWidget(0)->autoRaise());
    EXPECT_FALSE(m_bar->LoadToolBar(9199));
    EXPECT_EQ(m_bar->GetButtonCount(), 4) << "a missing resource changes nothing";
    // The image of the third button is the third cell, its face transparent.
    const QImage icon = m_bar->GetButtonWidget(3)->icon().pixmap(16, 15).toImage();
    // Item 3 uses image cell 2, since the separator before it takes no cell; that cell's colour
    // has hue 120.
    EXPECT_EQ(QColor(icon.pixel(8, 7)).rgb(), QColor::fromHsv(120, 200, 200).rgb());
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
}

TEST_F(ToolBars, ButtonsSendTheirCommandToTheOwnerOrThroughTheRouter)
{
    QTest::mouseClick(m_bar->GetButtonWidget(1), Qt::LeftButton);
    EXPECT_EQ(m_parent.commands, std::vector<int>{101});

    CCommandRouter router;
    int ran = 0;
    router.SetHandler(100, [&] { ++ran; });
    router.SetUpdateHook(102, [](CommandState& s) { s.enabled = false; });
    CTLXFlatToolBar routed(&m_parent);
    routed.SetCommandRouter(&router);
    ASSERT_TRUE(routed.LoadToolBar(9101));
    routed.show();
    QTest::mouseClick(routed.GetButtonWidget(0), Qt::LeftButton);
    EXPECT_EQ(ran, 1);
    // The update hook has not reached the button yet; the command's state is applied when
    // UpdateAll runs.
    EXPECT_TRUE(routed.GetButtonWidget(3)->isEnabled());
    router.UpdateAll();
    EXPECT_FALSE(routed.GetButtonWidget(3)->isEnabled()) << "buttons follow the commands' state";
    // Still only the click on the first bar: a command handled by the router is not also sent to
    // the parent.
    EXPECT_EQ(m_parent.commands.size(), 1u);
}

TEST_F(ToolBars, ANarrowBarWrapsAtItsSeparatorAndAVerticalOneStacks)
{
    // Within 50 pixels two buttons fit (46), but not the whole row of 77. The separator becomes an
    // 8-pixel gap between two rows, so the last button starts at y = 22 + 8 = 30 and the total
    // height is 52.
    const QSize one = m_bar->CalcDynamicLayout(50, LM_HORZ | LM_COMMIT);
    EXPECT_EQ(one, QSize(46, 22 + 8 + 22));
    EXPECT_EQ(m_bar->GetItemRect(3).topLeft(), QPoint(0, 30));

    m_bar->SetBarStyle(0x1000);  // docked at the left
    EXPECT_EQ(m_bar->GetItemRect(0).topLeft(), QPoint(0, 0));
    EXPECT_EQ(m_bar->GetItemRect(1).topLeft(), QPoint(0, 22));
    // Stacked, the last button lies below two buttons and the separator: 44 + 8 = 52.
    EXPECT_EQ(m_bar->GetItemRect(3).topLeft(), QPoint(0, 22 * 2 + 8));
    EXPECT_EQ(m_bar->sizeHint(), QSize(23, 3 * 22 + 8));
    // Going back to a horizontal style must undo the stacking and restore the single row.
    m_bar->SetBarStyle(0x2000);
    EXPECT_EQ(m_bar->GetItemRect(3).topLeft(), QPoint(23 * 2 + 8, 0));
}

TEST_F(ToolBars, DropDownButtonsOpenTheFirstSubmenuOfTheirMenu)
{
    // Menu 9999 is not registered, yet the call succeeds; the second call for the same button
    // replaces the record rather than adding one.
    EXPECT_TRUE(m_bar->AddDropDownButton(101, 9999, true));
    EXPECT_TRUE(m_bar->AddDropDownButton(101, 9102, true));
    EXPECT_EQ(m_bar->DropDownCount(), 1) << "one record, the latest menu";
    EXPECT_EQ(m_bar->DropDownMenuOf(101), 9102u);
    EXPECT_TRUE(m_bar->GetButtonRecord(1).style & TBSTYLE_DROPDOWN);
    KitToolButton* button = m_bar->GetButtonWidget(1);
    EXPECT_GT(button->width(), 23) << "room for the arrow";

    // The button itself still sends its command; its arrow drops the menu down.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_EQ(m_parent.commands, std::vector<int>{101});
    QStyleOptionToolButton option;
    option.initFrom(button);
    // Three pixels in from the right edge is on the arrow, whereas the click at x = 5 was on the
    // button proper.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(button->width() - 3, 10));
    QMenu* menu = m_bar->OpenDropDown();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("&Mixer"));
    // The menu opens with its top at the button's lower edge.
    EXPECT_EQ(menu->pos().y(), button->mapToGlobal(QPoint(0, button->height())).y());
    // A command chosen in the menu goes to the same owner as the buttons' own commands.
    menu->actions()[1]->trigger();
    EXPECT_EQ(m_parent.commands, (std::vector<int>{101, 201}));
    menu->close();
    QCoreApplication::processEvents();

    // A drop-down whose record names no menu does nothing.
    m_bar->AddDropDownButton(102, 0, false);
    // With false as the last argument there is no separate arrow, so a press anywhere on the
    // button asks for the menu. No menu opens and no command is sent.
    QTest::mousePress(m_bar->GetButtonWidget(3), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(m_bar->OpenDropDown(), nullptr);
    EXPECT_EQ(m_parent.commands.size(), 2u);
}

TEST_F(ToolBars, AMovedFreeBarLeavesNoTraceBehind)
{
    m_parent.setAutoFillBackground(true);
    QPalette pal = m_parent.palette();
    pal.setColor(QPalette::Window, QColor(10, 200, 30));
    m_parent.setPalette(pal);
    m_bar->move(10, 10);
    Grab(m_parent);
    // The bar first covered (20, 20) and now lies well clear of it, so that point must show the
    // parent's colour again.
    m_bar->move(200, 50);
    QCoreApplication::processEvents();
    const QImage image = Grab(m_parent);
    EXPECT_EQ(PixelOf(image, 20, 20), QColor(10, 200, 30));
    EXPECT_FALSE(m_bar->IsInRebar());
    CRebarCtrl rebar;
    auto* inBand = new CTLXFlatToolBar;
    rebar.InsertBand(inBand, 50, 22, 0, QString(), -1, false);
    EXPECT_TRUE(inBand->IsInRebar());
    // The rebar has no parent and so is its own top-level window; a bar in a band takes that
    // window as its owner.
    EXPECT_EQ(inBand->Owner(), rebar.window());
}

}  // namespace
