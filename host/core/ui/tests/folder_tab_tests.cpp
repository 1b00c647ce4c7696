/*
 * Drives the folder tab control and the tabbed page container built on it with synthetic clicks,
 * and reads back geometry, pixels, notifications and the saved setting. The fixtures share a skin
 * whose pixmap is the controls' background, so the skin must be loaded before a control is built.
 * In the control, the selection decides each tab's kind and outline. In the container, a tab click
 * becomes a page selection, which shows the page, hides the previous one and can store the index
 * under "CurrentTab". EventRecorder serves both as the parent that receives notifications and as
 * the pages that receive scrolls and commands.
 */
#include <gtest/gtest.h>

#include <QProxyStyle>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <memory>

#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/tests/gui_test.h"
#include "host/core/util/settings.h"

namespace {

using namespace orbi::host;
using namespace orbi::host::ui;
using namespace orbi::host::ui::testing;

using Recorder = EventRecorder;

class FolderTabFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Background() dereferences m_skin, which is null until here, so a derived SetUp has to
        // call this one before it builds a control.
        m_skin = std::make_unique<CSkinBitmaps>();
        m_skin->Load();
    }
    const QPixmap* Background() const { return m_skin->GetMemDC(kSkinTileSecond); }

    // As a member of the base fixture it is destroyed after the members of the derived ones, so
    // the pixmap behind Background() outlives the parent widgets declared there.
    std::unique_ptr<CSkinBitmaps> m_skin;
};

// ---------------------------------------------------------------------------
// Tab control.

class FolderTabCtrl : public FolderTabFixture {
protected:
    void SetUp() override
    {
        FolderTabFixture::SetUp();
        m_parent.resize(600, 40);
        m_tabs = new CTLXFolderTabCtrl(Background());
        // The last argument switches the frame edges, off here and on in
        // AFramedControlDrawsItsEdges. The height equals that of a horizontal scroll bar, and the
        // layout test expects the tab rectangles to fill it.
        m_tabs->Create(&m_parent, QRect(0, 0, 600, HorizontalScrollBarHeight()), 7, 0);
        for (const char* t : {"Alpha", "Beta", "Gamma"})
            m_tabs->AddTab(QString::fromLatin1(t));
        // The middle tab is selected so that the tests have a plain tab on either side of it. The
        // layout comes afterwards because rectangles, kinds and outlines are worked out around the
        // selection.
        m_tabs->SelectTab(1);
        m_tabs->RecalcLayout();
        m_parent.show();
    }

    Recorder m_parent;
    CTLXFolderTabCtrl* m_tabs = nullptr;
};

// Every tab here is measured in the bold font, selected or not, so selecting a tab doesn't change
// its width. A width is the text's advance plus 20, and the next tab starts 8 pixels before the
// end of the previous one. With a text 40 pixels wide, the first tab is 60 wide and the second
// starts at x = 52.
TEST_F(FolderTabCtrl, KindsAndOutlinesFollowTheSelectedTab)
{
    ASSERT_EQ(m_tabs->GetTabCount(), 3);
    const int h = HorizontalScrollBarHeight();
    const QFontMetrics bold(m_tabs->BoldFont());
    int x = 0;
    // Kind 1 stands left of the selected tab, 0 is the selected tab itself and 2 stands right of
    // it. The selected outline has four points, the plain ones five.
    const int kinds[] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
        const CFolderTab* tab = m_tabs->GetTab(i);
        const int w = bold.horizontalAdvance(tab->text) + 20;
        EXPECT_EQ(tab->rect, QRect(x, 0, w, h)) << i;
        EXPECT_EQ(tab->kind, kinds[i]) << i;
        EXPECT_EQ(tab->polygon.size(), kinds[i] == 0 ? 4 : 5) << i;
        x += w - 8;
    }
    // QRect::right() is left + width - 1, hence the 1 added to get a width. The overlaps are
    // already contained in the last tab's position.
    EXPECT_EQ(m_tabs->GetTotalWidth(), m_tabs->GetTab(2)->rect.right() + 1);
    // An index outside 0 to 2 yields null rather than the nearest tab.
    EXPECT_EQ(m_tabs->GetTab(3), nullptr);
    EXPECT_EQ(m_tabs->GetTab(-1), nullptr);
    EXPECT_EQ(m_tabs->BoldFont().weight(), QFont::Bold);
    EXPECT_EQ(m_tabs->NormalFont().weight(), QFont::Normal);
    EXPECT_EQ(m_tabs->HelpHitTest(), 0x60000);
}

TEST_F(FolderTabCtrl, PixelsShowPlainTabsFilledAndTheSelectedOneOpen)
{
    const QImage image = Grab(*m_tabs);
    // The tile is brought to the format Grab returns, so raw pixel values can be compared. Both
    // images are read at the same coordinates, which holds only while the control paints the tile
    // from its own top left corner.
    const QImage tile = Background()->toImage().convertToFormat(QImage::Format_RGB32);
    const QColor face = m_tabs->palette().color(QPalette::Button);
    const CFolderTab* a = m_tabs->GetTab(0);
    const CFolderTab* b = m_tabs->GetTab(1);
    const CFolderTab* c = m_tabs->GetTab(2);
    // Left of the texts, inside the outlines: plain tabs are filled with the face colour, the
    // selected one shows the background tile.
    EXPECT_EQ(PixelOf(image, a->rect.left() + 9, 3), face);
    EXPECT_EQ(PixelOf(image, c->rect.right() - 12, 3), face);
    EXPECT_EQ(image.pixel(b->rect.left() + 9, 3), tile.pixel(b->rect.left() + 9, 3));
    // The top line is black beside the selected tab and open under it.
    EXPECT_EQ(PixelOf(image, 2, 0), QColor(Qt::black));
    // The control is 600 wide, so x = 590 checks that the line runs on past the last tab towards
    // the right edge.
    EXPECT_EQ(PixelOf(image, 590, 0), QColor(Qt::black));
    EXPECT_EQ(image.pixel(b->rect.center().x(), 0), tile.pixel(b->rect.center().x(), 0));
    // Outline bottoms are one pixel above the polygon's bottom: the last row of the rectangle.
    EXPECT_EQ(PixelOf(image, a->rect.left() + 12, a->rect.bottom()), QColor(Qt::black));
    // Right of the last tab: the background.
    EXPECT_EQ(image.pixel(c->rect.right() + 20, 5), tile.pixel(c->rect.right() + 20, 5));
}

// A change made by the user is reported twice, as a notification to the parent and as the
// tabChanged signal. A click on the tab that is already selected must produce neither, so both are
// watched.
TEST_F(FolderTabCtrl, ClicksOnAnotherTabSelectAndNotifyButNotOnTheSelectedOne)
{
    QSignalSpy spy(m_tabs, &CTLXFolderTabCtrl::tabChanged);
    const CFolderTab* b = m_tabs->GetTab(1);
    QTest::mouseClick(m_tabs, Qt::LeftButton, {}, QPoint(b->rect.center().x(), 5));
    EXPECT_TRUE(m_parent.notifications.empty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(m_tabs->GetSelectedTab(), 1);

    const CFolderTab* c = m_tabs->GetTab(2);
    QTest::mouseClick(m_tabs, Qt::LeftButton, {}, QPoint(c->rect.center().x(), 5));
    ASSERT_EQ(m_parent.notifications.size(), 1u);
    // The pair is code and argument as EventRecorder stores them: code 1, with the argument equal
    // to the index of the newly selected tab.
    EXPECT_EQ(m_parent.notifications[0], std::make_pair(1, 2));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(m_tabs->GetSelectedTab(), 2);
    EXPECT_EQ(m_tabs->GetTab(1)->kind, 1) << "laid out again around the new selection";

    // Outside every outline (right of the tabs): nothing.
    QTest::mouseClick(m_tabs, Qt::LeftButton, {}, QPoint(580, 5));
    EXPECT_EQ(m_parent.notifications.size(), 1u);
}

// The return value is the index now selected, not the one before: SelectTab(0) gives 0 although
// tab 1 was selected. Out of range gives -1. Unlike a click, the call doesn't notify the parent,
// so code may set the selection without hearing its own change back.
TEST_F(FolderTabCtrl, SelectTabChecksItsRangeAndSendsNothing)
{
    EXPECT_EQ(m_tabs->SelectTab(3), -1);
    EXPECT_EQ(m_tabs->SelectTab(-1), -1);
    EXPECT_EQ(m_tabs->SelectTab(1), 1);
    EXPECT_EQ(m_tabs->SelectTab(0), 0);
    EXPECT_TRUE(m_parent.notifications.empty());
}

TEST_F(FolderTabCtrl, ANarrowControlStopsAtTheFirstTabPastItsEdge)
{
    // Gamma selected and beyond the edge: Alpha and Beta drawn, Gamma not reached.
    m_tabs->SelectTab(2);
    m_tabs->RecalcLayout();
    const CFolderTab* b = m_tabs->GetTab(1);
    const CFolderTab* c = m_tabs->GetTab(2);
    // The edge falls 20 pixels into Gamma, so part of its rectangle is still inside the control
    // and would show if it were painted.
    m_tabs->resize(c->rect.left() + 20, m_tabs->height());
    const QImage image = Grab(*m_tabs);
    const QImage tile = Background()->toImage().convertToFormat(QImage::Format_RGB32);
    const QColor face = m_tabs->palette().color(QPalette::Button);
    EXPECT_EQ(PixelOf(image, m_tabs->GetTab(0)->rect.left() + 9, 3), face);
    // Beta's right part is a plain fill; past Beta, where Gamma would start, the background.
    EXPECT_EQ(PixelOf(image, b->rect.left() + 9, 3), face);
    // Neighbours overlap by 8 pixels, so Beta's last column is Gamma's left + 7. Left + 12 is
    // therefore past Beta, inside Gamma's rectangle and still within the narrowed width.
    const int x = c->rect.left() + 12;
    ASSERT_GT(x, b->rect.right());
    EXPECT_EQ(image.pixel(x, 6), tile.pixel(x, 6));
}

// LoadTabs splits one table entry at its line breaks and does the layout itself, so no
// RecalcLayout follows here. An unknown number returns false and leaves the existing tabs as they
// were.
TEST_F(FolderTabCtrl, LoadTabsAddsOneTabPerLine)
{
    CTLXFolderTabCtrl tabs(Background());
    tabs.Create(nullptr, QRect(0, 0, 300, 16), 1, 0);
    orbi::StringTable table{{5000, "Channels\nKeyboard"}, {5001, "One"}};
    EXPECT_TRUE(tabs.LoadTabs(5000, &table));
    ASSERT_EQ(tabs.GetTabCount(), 2);
    EXPECT_EQ(tabs.GetTab(0)->text, QStringLiteral("Channels"));
    EXPECT_EQ(tabs.GetTab(1)->text, QStringLiteral("Keyboard"));
    EXPECT_GT(tabs.GetTab(1)->rect.width(), 0) << "laid out";
    EXPECT_FALSE(tabs.LoadTabs(5002, &table));
    EXPECT_FALSE(tabs.LoadTabs(5002)) << "the program's own table has no such text";
    EXPECT_EQ(tabs.GetTabCount(), 2);
}

TEST_F(FolderTabCtrl, AFramedControlDrawsItsEdges)
{
    CTLXFolderTabCtrl framed(Background());
    framed.Create(nullptr, QRect(0, 0, 300, HorizontalScrollBarHeight()), 1, 1);
    framed.AddTab(QStringLiteral("One"));
    framed.RecalcLayout();
    const QImage image = Grab(framed);
    // Column 299 is the last of a control 300 wide. Row 8 keeps clear of the black top line, which
    // would be found without a frame too. The unframed control is sampled the same way at its last
    // column, 599.
    EXPECT_EQ(PixelOf(image, 299, 8), QColor(Qt::black));
    EXPECT_EQ(PixelOf(image, 200, image.height() - 1), QColor(Qt::black));
    const QImage plain = Grab(*m_tabs);
    EXPECT_NE(PixelOf(plain, 599, 8), QColor(Qt::black));
}

// ---------------------------------------------------------------------------
// Tab morph.

// Scroll bars of a known width.
class ScrollBar16 : public QProxyStyle {
public:
    ScrollBar16() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    // The one metric is fixed at 16 and the rest go to Fusion, so the morph's geometry can be
    // checked against plain numbers.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return 16;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

class FolderTabMorphTest : public FolderTabFixture {
protected:
    void SetUp() override
    {
        FolderTabFixture::SetUp();
        // Installed before the morph is made, so metrics read while it is being built are already
        // the fixed ones. QApplication takes ownership of the style.
        QApplication::setStyle(new ScrollBar16);
        m_window.resize(500, 300);
        m_morph = new CFolderTabMorph(Background());
        m_morph->Create(&m_window, QRect(0, 0, 500, 300), 62045);
        for (const char* title : {"General", "Sampler", "Routing"}) {
            auto* page = new Recorder;
            // As a Qt child the page is deleted along with the morph, so m_pages holds plain
            // pointers. The window title is set before AddPage because it becomes the text of the
            // page's tab.
            page->setParent(m_morph);
            page->setWindowTitle(QString::fromLatin1(title));
            m_pages.push_back(page);
            m_morph->AddPage(page, true);
        }
        m_window.show();
    }
    // The style belongs to the whole application, so it is put back for later tests. Setting a new
    // one also deletes the ScrollBar16.
    void TearDown() override { QApplication::setStyle(QStringLiteral("Fusion")); }

    QWidget m_window;
    CFolderTabMorph* m_morph = nullptr;
    std::vector<Recorder*> m_pages;
};

TEST_F(FolderTabMorphTest, TabAreaWidthKeepsTheScrollBarReserve)
{
    ASSERT_EQ(VerticalScrollBarWidth(), 16);
    // A request wider than the view is cut so that 64 pixels remain for the scroll bar: 500 - 64 =
    // 436. The bottom row is 16 high, so it starts at 300 - 16 = 284 and the page gets the 284
    // rows above it.
    m_morph->SetTabAreaWidth(1000);
    EXPECT_EQ(m_morph->GetTabAreaWidth(), 436);
    EXPECT_EQ(m_morph->GetTabCtrl()->geometry(), QRect(0, 284, 436, 16));
    EXPECT_EQ(m_morph->GetScrollBar(0)->geometry(), QRect(436, 284, 64, 16));
    EXPECT_EQ(m_pages[0]->geometry(), QRect(0, 0, 500, 284));
    EXPECT_EQ(m_morph->GetScrollBar(2), nullptr);
    EXPECT_TRUE(m_morph->GetScrollBar(1)->isHidden());

    // -1: as wide as the tabs.
    m_morph->SetTabAreaWidth(-1);
    EXPECT_EQ(m_morph->GetTabAreaWidth(), m_morph->GetTabCtrl()->GetTotalWidth());
    EXPECT_FALSE(m_morph->GetTabCtrl()->isHidden());
}

// The width is -2 until SetTabAreaWidth is called, which means no bottom row at all: the page gets
// the full 300 rows instead of 284. Adding pages selects none of them, so the first SelectPage(0)
// still counts as a change and returns true.
TEST_F(FolderTabMorphTest, WithoutATabAreaThePageFillsTheView)
{
    EXPECT_EQ(m_morph->GetTabAreaWidth(), -2);
    EXPECT_TRUE(m_morph->GetTabCtrl()->isHidden());
    EXPECT_TRUE(m_morph->GetScrollBar(0)->isHidden());
    EXPECT_TRUE(m_morph->GetSizeBox()->isHidden());
    EXPECT_TRUE(m_morph->SelectPage(0, false));
    EXPECT_EQ(m_pages[0]->geometry(), QRect(0, 0, 500, 300));
    EXPECT_FALSE(m_pages[0]->isHidden());
    EXPECT_TRUE(m_pages[1]->isHidden());
}

TEST_F(FolderTabMorphTest, SelectingWritesCurrentTabOnceAndShowsThePage)
{
    m_morph->SetTabAreaWidth(-1);
    EXPECT_TRUE(m_morph->SelectPage(1, true));
    EXPECT_EQ(ReadSettingInt("CurrentTab", 99), 1u);
    EXPECT_EQ(m_morph->GetCurrentPage(), 1);
    EXPECT_EQ(m_morph->GetCurrentPageWindow(), m_pages[1]);
    EXPECT_EQ(m_morph->GetTabCtrl()->GetSelectedTab(), 1);
    // Selecting the current page again writes nothing.
    ASSERT_TRUE(WriteSettingInt("CurrentTab", 7));
    EXPECT_FALSE(m_morph->SelectPage(1, true));
    EXPECT_EQ(ReadSettingInt("CurrentTab", 99), 7u);
    EXPECT_FALSE(m_morph->SelectPage(3, true));
    EXPECT_TRUE(m_morph->SelectPage(2, false));
    EXPECT_EQ(ReadSettingInt("CurrentTab", 99), 7u) << "without the save flag";
    EXPECT_TRUE(m_pages[1]->isHidden());
    EXPECT_FALSE(m_pages[2]->isHidden());
}

TEST_F(FolderTabMorphTest, ATabClickSelectsItsPageAndSavesIt)
{
    m_morph->SetTabAreaWidth(-1);
    // Page 0 is made current without saving, so the 2 found in the setting later can come only
    // from the click.
    m_morph->SelectPage(0, false);
    CTLXFolderTabCtrl* tabs = m_morph->GetTabCtrl();
    const CFolderTab* third = tabs->GetTab(2);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(third->rect.center().x(), 6));
    EXPECT_EQ(m_morph->GetCurrentPage(), 2);
    EXPECT_EQ(ReadSettingInt("CurrentTab", 99), 2u);
    EXPECT_FALSE(m_pages[2]->isHidden());
}

// With false as its second argument AddPage creates the tab but leaves its rectangle empty. The
// next SelectPage lays out the whole row, even when it picks a different page. A null page is
// refused and adds no tab.
TEST_F(FolderTabMorphTest, APageAddedWithoutRelayoutShowsItsTabAfterTheNextLayout)
{
    auto* page = new Recorder;
    page->setParent(m_morph);
    page->setWindowTitle(QStringLiteral("Soundseek"));
    EXPECT_FALSE(m_morph->AddPage(nullptr, true));
    EXPECT_TRUE(m_morph->AddPage(page, false));
    EXPECT_EQ(m_morph->GetTabCtrl()->GetTabCount(), 4);
    EXPECT_TRUE(m_morph->GetTabCtrl()->GetTab(3)->rect.isEmpty());
    m_morph->SelectPage(0, false);
    EXPECT_FALSE(m_morph->GetTabCtrl()->GetTab(3)->rect.isEmpty());
    EXPECT_EQ(m_morph->GetTabCtrl()->GetTab(3)->text, QStringLiteral("Soundseek"));
}

TEST_F(FolderTabMorphTest, ScrollsAndCommandsGoToTheCurrentPageFirst)
{
    m_morph->SetTabAreaWidth(100);
    m_morph->SelectPage(1, false);
    // triggerAction emits its signal directly, so the page has recorded the scroll by the time the
    // call returns.
    m_morph->GetScrollBar(0)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_EQ(m_pages[1]->scrolls.size(), 1u);
    EXPECT_EQ(m_pages[1]->scrolls[0], QAbstractSlider::SliderSingleStepAdd);
    EXPECT_TRUE(m_pages[0]->scrolls.empty());

    EXPECT_TRUE(SendCommand(m_morph, 32830));
    EXPECT_EQ(m_pages[1]->commands, std::vector<int>{32830});
    // The recorder still notes the command but leaves the event unaccepted, and SendCommand
    // reports that as false.
    m_pages[1]->acceptCommands = false;
    EXPECT_FALSE(SendCommand(m_morph, 32831)) << "the page did not handle it, nor did the morph";
}

}  // namespace
