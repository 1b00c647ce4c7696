/*
 * Drives the small controls with synthetic clicks and checks what they send and what they paint.
 * Recorders made at the start of a link case catch the opened targets, prompts and beeps, and a
 * recording parent widget collects the commands of the strip and the click static. Painting is
 * checked on grabbed images at points chosen to miss the text. The list box cases depend on the
 * process-wide system colours switch, so each sets it before building its box.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWidgetAction>
#include <memory>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/small_controls.h"
#include "host/core/ui/tests/gui_test.h"
#include "host/core/util/settings.h"

namespace {

using namespace orbi::host;
using namespace orbi::host::ui;
using namespace orbi::host::ui::testing;

using CommandRecorder = EventRecorder;

// ---------------------------------------------------------------------------
// Static link.

TEST(StaticLink, AnEmptyLinkDoesNothing)
{
    // Opening would succeed here, so an empty target list means that no attempt was made: neither
    // a link nor a text is set.
    OpenRecorder opens(true);
    PromptRecorder prompts;
    BeepCounter beeps;
    CStaticLink link;
    link.resize(100, 20);
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_TRUE(opens.targets.empty());
    EXPECT_TRUE(prompts.prompts.empty());
    EXPECT_EQ(beeps.beeps, 0);
}

TEST(StaticLink, AFailedOpenBeepsShowsTheTextAndStaysBlue)
{
    OpenRecorder opens(false);
    PromptRecorder prompts;
    BeepCounter beeps;
    // The link and the shown text differ, and the recorded target has to be the link. The text is
    // used only when no link was given, as the next case shows.
    CStaticLink link(QStringLiteral("/no/such/help.html"));
    link.setText(QStringLiteral("Help"));
    link.resize(100, 20);
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_EQ(opens.targets, std::vector<std::string>{"/no/such/help.html"});
    EXPECT_EQ(beeps.beeps, 1);
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.prompts[0].text, "Unable to find specified path.");
    // The mask leaves only the icon bits, so the buttons of the prompt do not matter here.
    EXPECT_EQ(prompts.prompts[0].style & MB_ICONMASK, MB_ICONSTOP);
    EXPECT_EQ(link.CurrentColour(), QColor(0, 0, 255));
}

TEST(StaticLink, AnOpenedLinkTurnsPurpleAndTheTextIsTheLinkWhenNoneIsGiven)
{
    OpenRecorder opens(true);
    CStaticLink link;
    link.setText(QStringLiteral("https://example.org/orbi"));
    link.resize(200, 20);
    // Taken before the click, so that the same text can be compared in both colours.
    const QImage before = Grab(link);
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_EQ(opens.targets, std::vector<std::string>{"https://example.org/orbi"});
    EXPECT_EQ(link.CurrentColour(), QColor(128, 0, 128));
    // The text is drawn in the link colour.
    auto count = [](const QImage& image, QColor colour) {
        // Only exact matches count. Smoothed glyph edges are blends with the background, so the
        // limits below are low compared with the length of the text.
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += QColor(image.pixel(x, y)) == colour;
        return n;
    };
    const QImage after = Grab(link);
    EXPECT_GT(count(before, QColor(0, 0, 255)), 10);
    EXPECT_GT(count(after, QColor(128, 0, 128)), 10);
    EXPECT_EQ(count(after, QColor(0, 0, 255)), 0);
}

// ---------------------------------------------------------------------------
// Skinned list box.

TEST(SkinListBox, SixteenPixelItemsOnTheSkinBrush)
{
    // Set before the box is built, since an earlier case may have left the switch on.
    SetUseSystemColors(false);
    CSkinListBox box;
    box.addItems({QStringLiteral("Out 1"), QStringLiteral("Out 2")});
    box.resize(120, 60);
    EXPECT_TRUE(box.HasSkinBrush());
    EXPECT_EQ(box.sizeHintForRow(0), 16);
    // Rows are 16 pixels high without a gap, so row 1 starts at 1 * 16 = 16.
    EXPECT_EQ(box.visualItemRect(box.item(1)).top(), 16);
    const QImage image = Grab(box);
    const QPoint inside = box.viewport()->mapTo(&box, QPoint(100, 5));
    EXPECT_EQ(PixelOf(image, inside.x(), inside.y()), QColor(102, 137, 143));
    // Past the items, the list's own background is the brush too.
    const QPoint below = box.viewport()->mapTo(&box, QPoint(100, 40));
    EXPECT_EQ(PixelOf(image, below.x(), below.y()), QColor(102, 137, 143));
}

TEST(SkinListBox, UseSystemColorsKeepsTheSystemColours)
{
    // This goes the whole way from the stored setting to the box instead of setting the switch
    // directly.
    ASSERT_TRUE(WriteSettingInt("UseSystemColors", 1));
    ReadUseSystemColors();
    CSkinListBox box;
    box.addItems({QStringLiteral("Out 1")});
    box.resize(120, 40);
    EXPECT_FALSE(box.HasSkinBrush());
    const QImage image = Grab(box);
    const QPoint inside = box.viewport()->mapTo(&box, QPoint(100, 5));
    EXPECT_EQ(PixelOf(image, inside.x(), inside.y()), box.palette().color(QPalette::Base));
    // Without this the check above would prove nothing on a system whose base colour happens to
    // equal the skin's.
    EXPECT_NE(box.palette().color(QPalette::Base), QColor(102, 137, 143));
    // The switch outlives the case, and later controls in this process expect the skin.
    SetUseSystemColors(false);
}

// ---------------------------------------------------------------------------
// Button strip.

class ButtonStripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_skin = std::make_unique<CSkinBitmaps>();
        m_skin->Load();
        ButtonStripLayout layout;
        // The layout takes pointers to pixmaps owned by m_skin, so the skin has to be loaded first
        // and has to outlive the strip.
        layout.buttonImages = m_skin->GetMemDC(31);
        layout.background = m_skin->GetMemDC(kSkinTileMain);
        layout.buttonWidth = 54;
        layout.buttonHeight = 20;
        layout.imagesPerRow = 10;
        // The sheet has the on images in its first row and the off images 20 pixels lower. Image 7
        // in state 0 is therefore cut from x = 7 * 54 = 378, y = 20.
        layout.onRowY = 0;
        layout.offRowY = 20;
        m_strip = new CSkinButtonStrip(layout, &m_parent);
        m_strip->setGeometry(0, 0, 200, 24);
        // The arguments are image number, command and state. The second button starts in state 0,
        // so the cases have an off button to work with.
        m_strip->AddButton(6, 32832, 1);
        m_strip->AddButton(7, 32831, 0);
        m_strip->AddButton(8, 32830, 1);
        m_parent.resize(220, 40);
        m_parent.show();
    }

    // Members are destroyed in reverse order: m_parent goes first and deletes its child m_strip,
    // and only then does m_skin release the pixmaps.
    std::unique_ptr<CSkinBitmaps> m_skin;
    CommandRecorder m_parent;
    CSkinButtonStrip* m_strip = nullptr;
};

TEST_F(ButtonStripTest, ButtonsSitAtTheirCellsAndShowTheirRow)
{
    // The grab has to come before the rectangles are read, because the first paint lays the
    // buttons out. They then stand 64 apart, 54 for the button and 10 of background.
    const QImage image = Grab(*m_strip);
    EXPECT_EQ(m_strip->GetButton(0)->rect, QRect(0, 0, 54, 20));
    EXPECT_EQ(m_strip->GetButton(1)->rect, QRect(64, 0, 54, 20));
    EXPECT_EQ(m_strip->GetButton(2)->rect, QRect(128, 0, 54, 20));
    EXPECT_EQ(m_strip->GetButton(3), nullptr);
    const QImage sheet = m_skin->GetMemDC(31)->toImage().convertToFormat(QImage::Format_RGB32);
    const QImage tile = m_skin->GetMemDC(kSkinTileMain)->toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(1, 1), QPoint(27, 10), QPoint(50, 18)}) {
        EXPECT_EQ(image.pixel(p), sheet.pixel(6 * 54 + p.x(), p.y())) << "on row";
        EXPECT_EQ(image.pixel(p + QPoint(64, 0)), sheet.pixel(7 * 54 + p.x(), 20 + p.y())) << "off row";
        EXPECT_EQ(image.pixel(p + QPoint(128, 0)), sheet.pixel(8 * 54 + p.x(), p.y()));
    }
    // Between the buttons and below them: the background tile.
    EXPECT_EQ(image.pixel(58, 5), tile.pixel(58, 5));
    EXPECT_EQ(image.pixel(30, 22), tile.pixel(30, 22));
}

TEST_F(ButtonStripTest, OnlyButtonsInAnOnStateSendTheirCommand)
{
    Grab(*m_strip);  // laid out by its first paint
    // x = 80 falls in the second button, which covers 64 to 117.
    QTest::mouseClick(m_strip, Qt::LeftButton, {}, QPoint(80, 10));
    EXPECT_TRUE(m_parent.commands.empty()) << "state 0";
    EXPECT_TRUE(m_strip->SetButtonState(32831, 1));
    // The result tells whether the state changed, not whether the command was found.
    EXPECT_FALSE(m_strip->SetButtonState(32831, 1)) << "no change";
    QTest::mouseClick(m_strip, Qt::LeftButton, {}, QPoint(80, 10));
    EXPECT_EQ(m_parent.commands, std::vector<int>{32831});
    QTest::mouseClick(m_strip, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(m_strip, Qt::LeftButton, {}, QPoint(60, 10));  // between buttons
    EXPECT_EQ(m_parent.commands, (std::vector<int>{32831, 32832}));

    // A state that is neither 0 nor on is not drawn: the background shows.
    m_strip->SetButtonState(32830, 2);
    const QImage image = Grab(*m_strip);
    const QImage tile = m_skin->GetMemDC(kSkinTileMain)->toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(150, 10), tile.pixel(150, 10));
    // The undrawn third button covers 128 to 181, so this click hits its cell and still sends
    // nothing.
    QTest::mouseClick(m_strip, Qt::LeftButton, {}, QPoint(150, 10));
    EXPECT_EQ(m_parent.commands.size(), 2u);
    // A null button is refused with -1 instead of an index.
    EXPECT_EQ(m_strip->AddButton(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Titled menu and click static.

TEST(TitledMenu, TheTitleIsADisabledFirstItem)
{
    CTitledMenu menu;
    // Added before the title on purpose: SetTitle has to put the title in front of items already
    // there.
    menu.addAction(QStringLiteral("Mute"));
    menu.SetTitle(QStringLiteral("Channel 10"));
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions().first(), menu.TitleAction());
    EXPECT_FALSE(menu.TitleAction()->isEnabled());
    EXPECT_EQ(menu.TitleAction()->data().toInt(), 0);
    // The expected size is worked out from the bold application font: check mark width, text width
    // and 10 across, text height and 2 down.
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    auto* widget = static_cast<QWidgetAction*>(menu.TitleAction())->defaultWidget();
    EXPECT_EQ(widget->size(), QSize(MenuCheckMarkWidth() + metrics.horizontalAdvance(QStringLiteral("Channel 10")) + 10,
                                    metrics.height() + 2));
    const QImage image = Grab(*widget);
    // Column 1 is left of the text, so only the background is sampled. The highlight stops short
    // of the last line, which keeps the menu's window colour.
    EXPECT_EQ(PixelOf(image, 1, 1), widget->palette().color(QPalette::Highlight));
    EXPECT_EQ(PixelOf(image, 1, image.height() - 1), widget->palette().color(QPalette::Window));
}

TEST(ClickStatic, AClickSendsItsCommandToTheParent)
{
    CommandRecorder parent;
    // Owned by parent, which also receives its command.
    auto* stat = new CClickStatic(&parent);
    stat->resize(20, 20);
    stat->SetCommand(1280);
    QTest::mouseClick(stat, Qt::LeftButton);
    EXPECT_EQ(parent.commands, std::vector<int>{1280});
    CClickStatic orphan;
    orphan.resize(20, 20);
    QTest::mouseClick(&orphan, Qt::LeftButton);  // no parent: nothing to send to
    EXPECT_EQ(parent.commands.size(), 1u);
}

}  // namespace
