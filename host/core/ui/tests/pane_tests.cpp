// The page and pane bases: creation styles, the page font over the template's, tips by
// control number, frame accelerators from inside a page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include "host/core/ui/kit.h"
#include "host/core/ui/panes.h"
#include "host/core/ui/tests/gui_test.h"

using orbi::host::ui::ControlId;
using orbi::host::ui::FindControl;
using orbi::host::ui::SetControlId;

namespace {

// Known to the page code only while a PageTest case runs: SetUp registers it and TearDown removes
// it, so no registration leaks into other cases.
constexpr UINT kTemplate = 4711;

// A template naming a font of its own, with two buttons (1023 has a text, 1024 none).
bool ForeignFontTemplate(CDialogPageWnd& page)
{
    // The page and button 1023 get the foreign font explicitly, while 1024 and 1025 set none. The
    // font test therefore covers both controls with a font of their own and controls without one.
    page.setFont(QFont(QStringLiteral("DejaVu Serif"), 14));
    auto* a = new QPushButton(QStringLiteral("A"), &page);
    a->setFont(QFont(QStringLiteral("DejaVu Serif"), 14));
    SetControlId(a, 1023);
    a->setGeometry(5, 5, 60, 20);
    auto* b = new QPushButton(QStringLiteral("B"), &page);
    SetControlId(b, 1024);
    b->setGeometry(80, 5, 60, 20);
    auto* edit = new QLineEdit(&page);
    SetControlId(edit, 1025);
    edit->setGeometry(5, 40, 100, 20);
    return true;
}

class PageTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterPageTemplate(kTemplate, ForeignFontTemplate); }
    void TearDown() override { UnregisterPageTemplate(kTemplate); }
};

// Its hook turns creation down, which has to make Create return false before the template has
// added any control.
class RefusingPage : public CDialogPageWnd {
protected:
    bool PreCreateWindow(PageCreateStruct&) override { return false; }
};

TEST_F(PageTest, StyleZeroMakesAVisibleBorderedChildWithoutCaption)
{
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    auto* page = new CDialogPageWnd;
    // A set bit above the low 16 is dropped for the template lookup but kept in the control
    // number: 0x10000 + 4711 gives TemplateName 4711 and ControlId 70247. Create also hands the
    // page to parent, which deletes it at the end of the case.
    ASSERT_TRUE(page->Create(0, QRect(10, 20, 200, 100), &parent, 0x10000 + kTemplate));
    // Style 0 is replaced by child 0x40000000, visible 0x10000000 and border 0x00800000, together
    // 0x50800000. The dialog frame bit would turn the border into a caption, so it is checked to
    // be clear.
    EXPECT_EQ(page->Style(), 0x50800000u);
    EXPECT_EQ(page->Style() & kWsDlgFrame, 0u);
    EXPECT_EQ(page->TemplateName(), kTemplate);
    EXPECT_EQ(ControlId(page), static_cast<int>(0x10000 + kTemplate));
    EXPECT_EQ(page->parentWidget(), &parent);
    EXPECT_EQ(page->geometry(), QRect(10, 20, 200, 100));
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->CreationContext(), nullptr);
    // The border is painted.
    const QImage image = orbi::host::ui::testing::Grab(*page);
    EXPECT_EQ(QColor(image.pixel(0, 50)), QColor(Qt::black));

    // A requested caption and client edge are kept; a hidden style stays hidden.
    auto* second = new CDialogPageWnd;
    // A style other than 0 is not given the visible bit, so the page stays hidden although its
    // parent is shown.
    ASSERT_TRUE(second->Create(kWsChild | kWsCaption, QRect(0, 0, 50, 50), &parent, kTemplate, kWsExClientEdge));
    EXPECT_EQ(second->Style() & kWsCaption, kWsCaption);
    EXPECT_EQ(second->ExStyle(), kWsExClientEdge);
    EXPECT_FALSE(second->isVisible());
}

TEST_F(PageTest, CreationFailsWithoutTemplateOrWhenTheHookRefuses)
{
    QWidget parent;
    // Both pages live on the stack after parent, so they are destroyed first and parent never
    // deletes them.
    CDialogPageWnd missing(&parent);
    EXPECT_FALSE(missing.Create(0, QRect(0, 0, 10, 10), &parent, 999));
    RefusingPage refused;
    EXPECT_FALSE(refused.Create(0, QRect(0, 0, 10, 10), &parent, kTemplate));
    EXPECT_EQ(FindControl(&refused, 1023), nullptr);
}

TEST_F(PageTest, ForeignTemplateFontGivesWayToThePageFont)
{
    QWidget parent;
    auto* page = new CDialogPageWnd;
    ASSERT_TRUE(page->Create(0, QRect(0, 0, 200, 100), &parent, kTemplate));
    // TemplateFont has to report the 8 point face too, not the 14 point serif that the template
    // function set.
    EXPECT_EQ(page->TemplateFont().family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(page->TemplateFont().pointSize(), 8);
    const QFont pageFont = PageFont();
    EXPECT_EQ(pageFont.family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(page->font(), pageFont);
    for (int id : {1023, 1024, 1025}) {
        QWidget* control = FindControl(page, id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->font(), pageFont) << id;
    }
}

TEST_F(PageTest, ControlTipIsTheTextOfItsNumber)
{
    orbi::StringTable table{{1023, "Play the selected instrument"}};
    QWidget parent;
    parent.resize(300, 200);
    auto* page = new CDialogPageWnd;
    // The page holds a pointer to the table. The table is declared before parent, so it is still
    // there when parent deletes the page.
    page->SetTipTable(&table);
    ASSERT_TRUE(page->Create(0, QRect(0, 0, 200, 100), &parent, kTemplate));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    QWidget* a = FindControl(page, 1023);
    QWidget* b = FindControl(page, 1024);
    // The help event is sent by hand, which avoids waiting for a real hover. The global point is
    // mapped from the button, so the window has to be on screen first.
    QHelpEvent onA(QEvent::ToolTip, QPoint(3, 3), a->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(a, &onA);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Play the selected instrument"));
    QHelpEvent onB(QEvent::ToolTip, QPoint(3, 3), b->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(b, &onB);
    EXPECT_FALSE(onB.isAccepted());
    // Number 1024 has no entry, so the tip left from button A has to go. Qt hides tips from a
    // timer, hence the polling instead of a single check.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
    EXPECT_TRUE(page->TipFor(b).isEmpty());
}

TEST_F(PageTest, FrameAcceleratorsReachTheFrameFromAPageControl)
{
    QMainWindow frame;
    auto* central = new QWidget;
    frame.setCentralWidget(central);
    int triggered = 0;
    auto* action = new QAction(QStringLiteral("File"), &frame);
    action->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F));
    // Being the action's parent is not enough: Qt matches a shortcut only for widgets the action
    // was added to.
    frame.addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
    auto* page = new CDialogPageWnd;
    ASSERT_TRUE(page->Create(0, QRect(0, 0, 200, 100), central, kTemplate));
    frame.resize(300, 200);
    frame.show();
    // Window shortcuts fire only in the active window, so the case waits for activation before it
    // sends Alt+F.
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    // The cast relies on the template making control 1025 a QLineEdit.
    auto* edit = static_cast<QLineEdit*>(FindControl(page, 1025));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(triggered, 1);
    // Plain keys still reach the control.
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));
}

TEST(PaneTest, EveryPaneIsAHelpTarget)
{
    // No parent, window or template is needed: a bare pane already answers a nonzero help number.
    CPaneWnd pane;
    EXPECT_NE(pane.HelpHitTest(), 0u);
}

}  // namespace
