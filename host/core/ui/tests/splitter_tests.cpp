// The pane splitter as a window: panes placed, bars dragged and double-clicked, orientation kept.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "host/core/ui/splitter.h"
#include "host/core/ui/tests/gui_test.h"

namespace {

// Each test gets a fresh 600 by 300 window filled by one splitter, so splitter coordinates equal
// window coordinates. The splitter and the panes it accepts are Qt children and are deleted along
// with `top`.
class SplitterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        splitter = new CPaneSplitter(&top);
        top.resize(600, 300);
        splitter->setGeometry(0, 0, 600, 300);
    }
    QWidget top;
    CPaneSplitter* splitter = nullptr;
};

TEST_F(SplitterTest, ColumnPanesArePlacedAndPaintedBarsBetween)
{
    auto* a = new QWidget;
    auto* b = new QWidget;
    ASSERT_TRUE(splitter->AddColumnPane(200, 50, a));
    ASSERT_TRUE(splitter->AddColumnPane(0, 50, b));
    EXPECT_EQ(a->parentWidget(), splitter);
    // A pane of size 200 covers x 0 to 201, the bar takes the 7 pixels 202 to 208, and the next
    // pane begins at 209. So x 205 is the middle of the bar, the point the drag tests press.
    EXPECT_EQ(a->geometry(), QRect(0, 0, 202, 300));
    EXPECT_EQ(b->geometry(), QRect(209, 0, 393, 300));
    EXPECT_EQ(splitter->GetPaneSize(1), 393);
    EXPECT_EQ(splitter->HitTest(QPoint(205, 150)), 201);
    splitter->SetPaneSize(0, 300);
    EXPECT_EQ(b->geometry().left(), 309);
    // The bar is filled with the button face; its top-left edge is the highlight.
    top.show();
    // With the panes hidden, the image shows only what the splitter paints. The bar now covers x
    // 302 to 308, so the samples are its middle, left edge and right edge.
    a->hide();
    b->hide();
    const QImage image = orbi::host::ui::testing::Grab(*splitter);
    // QColor compares its stored form as well as its value; going through rgb() puts the palette
    // colour in the same form as the pixel.
    EXPECT_EQ(QColor(image.pixel(305, 150)), QColor(QApplication::palette().color(QPalette::Button).rgb()));
    EXPECT_EQ(QColor(image.pixel(302, 150)), QColor(QApplication::palette().color(QPalette::Light).rgb()));
    EXPECT_EQ(QColor(image.pixel(308, 150)), QColor(QApplication::palette().color(QPalette::Dark).rgb()));
}

TEST_F(SplitterTest, MixedOrientationIsRefused)
{
    QWidget oldParent;
    // `row` starts under another parent, so the test can see that a refused pane is left where it
    // was.
    auto* row = new QWidget(&oldParent);
    auto* column = new QWidget;
    ASSERT_TRUE(splitter->AddColumnPane(100, 0, column));
    EXPECT_FALSE(splitter->AddRowPane(100, 0, row));
    EXPECT_EQ(row->parentWidget(), &oldParent);
    EXPECT_FALSE(splitter->AddColumnPane(100, 0, nullptr));
    EXPECT_EQ(splitter->GetPaneCount(), 1);

    CPaneSplitter rows;
    ASSERT_TRUE(rows.AddRowPane(100, 0, new QWidget));
    EXPECT_FALSE(rows.AddColumnPane(100, 0, row));
    EXPECT_EQ(row->parentWidget(), &oldParent);
}

TEST_F(SplitterTest, DraggingABarResizesAndBelowTheMinimumHides)
{
    auto* a = new QLineEdit;
    auto* b = new QWidget;
    ASSERT_TRUE(splitter->AddColumnPane(200, 50, a));
    ASSERT_TRUE(splitter->AddColumnPane(0, 50, b));
    top.show();
    top.activateWindow();
    // Qt reports a focus widget only within the active window, so without this wait the focus
    // checks would depend on timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&top));
    a->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), a);

    // A click on the bar that does not move it leaves the size.
    QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(205, 150));
    EXPECT_TRUE(splitter->IsTracking());
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(205, 150));
    EXPECT_FALSE(splitter->IsTracking());
    EXPECT_EQ(splitter->GetPaneSize(0), 200);

    // Dragged to x = 300: the tracker's left is 298, the pane 298 - 1 - 2 wide.
    QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(205, 150));
    // The event is built by hand so that its button state says the left button is held; a move
    // without it ends the drag, as the tracker test shows.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 150), splitter->mapToGlobal(QPointF(300, 150)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(splitter, &move);
    EXPECT_EQ(splitter->TrackerRect().left(), 298);
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(300, 150));
    // The same sum explains the plain click above: x 205 puts the tracker at 203, and 203 - 1 - 2
    // = 200 is the old size.
    EXPECT_EQ(splitter->GetPaneSize(0), 295);
    EXPECT_EQ(splitter->PaneSizes()[0].ideal, 295);
    EXPECT_EQ(QApplication::focusWidget(), a);  // the focus went back

    // Dragged to 40 pixels into pane 0: below its minimum of 50, the pane hides.
    QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(300, 150));
    QMouseEvent left(QEvent::MouseMove, QPointF(45, 150), splitter->mapToGlobal(QPointF(45, 150)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(splitter, &left);
    // The tracker's left is 43, which would leave 43 - 1 - 2 = 40 pixels. The size becomes 0 and
    // is not held at the minimum, so the bar moves to the left edge and b starts at 2 + 7 = 9.
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(45, 150));
    EXPECT_EQ(splitter->PaneSizes()[0].ideal, 0);
    EXPECT_EQ(splitter->GetPaneSize(0), 0);
    EXPECT_EQ(b->geometry().left(), 9);
}

TEST_F(SplitterTest, TrackerStaysInsideItsLimitOutsideTheWindow)
{
    ASSERT_TRUE(splitter->AddColumnPane(200, 0, new QWidget));
    ASSERT_TRUE(splitter->AddColumnPane(0, 0, new QWidget));
    top.show();
    QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(205, 150));
    const QRect limit = splitter->LimitRect();
    // Two points lie far outside on opposite corners; the third is one pixel left of the window.
    for (const QPointF p : {QPointF(-400, -50), QPointF(2000, 900), QPointF(-1, 150)}) {
        QMouseEvent move(QEvent::MouseMove, p, splitter->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(splitter, &move);
        const QRect t = splitter->TrackerRect();
        EXPECT_GE(t.left(), limit.left());
        EXPECT_LE(t.left(), limit.right() + 1);
        EXPECT_LE(t.right(), splitter->width() - 2);
    }
    // Moved without the button: the drag ends and nothing changes.
    QMouseEvent lost(QEvent::MouseMove, QPointF(100, 100), splitter->mapToGlobal(QPointF(100, 100)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(splitter, &lost);
    // Had the move to x 100 counted, pane 0 would now be 98 - 1 - 2 = 95 wide instead of 200.
    EXPECT_FALSE(splitter->IsTracking());
    EXPECT_EQ(splitter->GetPaneSize(0), 200);
}

TEST_F(SplitterTest, DoubleClickOnARowBarCollapsesThePaneAbove)
{
    // This splitter lives on the stack as a child of `top`. It is destroyed first and leaves its
    // parent's child list, so it is not deleted twice.
    CPaneSplitter rows(&top);
    rows.setGeometry(0, 0, 400, 400);
    ASSERT_TRUE(rows.AddRowPane(150, 0, new QWidget));
    ASSERT_TRUE(rows.AddRowPane(0, 0, new QWidget));
    top.show();
    // The bar begins at y 2 + 150 = 152, and 3 more is the middle of its 7 pixels.
    const QPoint onBar(100, 2 + 150 + 3);
    ASSERT_EQ(rows.HitTest(onBar), 101);
    QTest::mouseDClick(&rows, Qt::LeftButton, {}, onBar);
    EXPECT_FALSE(rows.IsTracking());
    EXPECT_EQ(rows.GetPaneSize(0), 0);
    EXPECT_EQ(rows.GetPaneSize(1), 396 - 7);
}

}  // namespace
