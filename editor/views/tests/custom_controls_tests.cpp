// The editor's custom controls on the offscreen platform: the spin button's drag, double-click
// jump and right-click step with the notices its owner receives, the mixed slider's press, and
// pixel probes of the mixed edit and the caption button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <tuple>
#include <vector>

#include "editor/models/region_notify.h"
#include "editor/views/custom_controls.h"
#include "host/core/ui/kit.h"

namespace {

using namespace orbiedit;
namespace ui = orbi::host::ui;

// The owner: records every notice with the sending control's id.
class Owner : public QWidget {
public:
    std::vector<std::tuple<int, int, int>> notices;  // control id, code, argument

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == ui::NotifyEvent::EventType()) {
            auto* n = static_cast<ui::NotifyEvent*>(e);
            notices.emplace_back(n->ControlId(), n->Code(), n->Argument());
            return true;
        }
        return QWidget::event(e);
    }
};

// Mouse events with the times and screen points a test chooses, so a double click is one by
// its timestamps and not by how fast the machine runs.
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint local, QPoint global, quint64 time)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(local), QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : button,
                  type == QEvent::MouseMove ? Qt::MouseButtons(Qt::LeftButton) : held, Qt::NoModifier);
    e.setTimestamp(time);
    QApplication::sendEvent(w, &e);
}

struct SpinRig {
    Owner owner;
    QLineEdit* buddy;
    CAccelSpinButton* spin;
    QPoint middle;

    SpinRig(int lower, int upper, int position)
    {
        owner.resize(200, 100);
        buddy = new QLineEdit(&owner);
        buddy->setGeometry(10, 10, 60, 40);
        spin = new CAccelSpinButton(true, &owner);
        ui::SetControlId(spin, 1042);
        spin->setGeometry(70, 10, 20, 40);
        spin->SetBuddy(buddy);
        spin->SetRange(lower, upper);
        spin->SetPosition(position);
        spin->SetNotifyMessage(kNoticeSpinValueChanged);
        const SpinZones zones = spin->Zones();
        middle = QPoint(8, (zones.z1 + zones.z2) / 2);
        owner.show();
        owner.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&owner));
    }
    // A press and release of the middle zone at one point, at time t.
    void Click(quint64 t)
    {
        SendMouse(spin, QEvent::MouseButtonPress, Qt::LeftButton, middle, QPoint(500, 300), t);
        SendMouse(spin, QEvent::MouseButtonRelease, Qt::LeftButton, middle, QPoint(500, 300), t + 20);
    }
    int Count(int code) const
    {
        int n = 0;
        for (const auto& [id, c, arg] : owner.notices)
            n += c == code ? 1 : 0;
        return n;
    }
};

TEST(AccelSpinButton, MiddleDoubleClickJumpsFromTheLowerLimitToTheUpperAndBack)
{
    SpinRig rig(0, 127, 0);
    ASSERT_EQ(rig.spin->Zones().z1, 18);  // a 40-pixel spin: a 4-pixel middle zone at 18..22
    rig.Click(1000);
    EXPECT_EQ(rig.spin->Position(), 0);  // a single click of the middle changes nothing
    rig.Click(1100);                      // within the double-click time of the last release
    EXPECT_EQ(rig.spin->Position(), 127);
    EXPECT_EQ(rig.buddy->text(), QStringLiteral("127"));
    EXPECT_TRUE(rig.buddy->hasFocus()) << "focus goes to the buddy";
    const auto& last = rig.owner.notices.back();
    EXPECT_EQ(last, std::make_tuple(1042, static_cast<int>(kNoticeSpinReleased), 0));
    EXPECT_EQ(rig.owner.notices[rig.owner.notices.size() - 2],
              std::make_tuple(1042, static_cast<int>(kNoticeSpinValueChanged), 127));

    rig.Click(5000);  // long after: a single click again
    EXPECT_EQ(rig.spin->Position(), 127);
    rig.Click(5100);
    EXPECT_EQ(rig.spin->Position(), 0);
    EXPECT_EQ(rig.Count(kNoticeSpinReleased), 4);
    EXPECT_EQ(rig.spin->PressState(), 0);
}

TEST(AccelSpinButton, DragMovesOneUnitPerPixelAndStopsAtTheLimit)
{
    SpinRig rig(0, 127, 100);
    SendMouse(rig.spin, QEvent::MouseButtonPress, Qt::LeftButton, rig.middle, QPoint(500, 300), 1000);
    EXPECT_EQ(rig.spin->PressState(), 3);
    EXPECT_EQ(rig.spin->cursor().shape(), Qt::SizeVerCursor);
    SendMouse(rig.spin, QEvent::MouseMove, Qt::NoButton, rig.middle, QPoint(500, 290), 1010);  // 10 up
    EXPECT_EQ(rig.spin->Position(), 110);
    EXPECT_EQ(rig.buddy->text(), QStringLiteral("110"));
    SendMouse(rig.spin, QEvent::MouseMove, Qt::NoButton, rig.middle, QPoint(500, 250), 1020);  // past the top
    EXPECT_EQ(rig.spin->Position(), 127);
    SendMouse(rig.spin, QEvent::MouseMove, Qt::NoButton, rig.middle, QPoint(500, 100), 1030);
    EXPECT_EQ(rig.spin->Position(), 127);
    SendMouse(rig.spin, QEvent::MouseMove, Qt::NoButton, rig.middle, QPoint(500, 305), 1040);  // back below the press
    EXPECT_EQ(rig.spin->Position(), 95);
    SendMouse(rig.spin, QEvent::MouseButtonRelease, Qt::LeftButton, rig.middle, QPoint(500, 800), 1050);
    EXPECT_EQ(rig.spin->Position(), 0);  // the release sets it from where the pointer ended
    const std::vector<std::tuple<int, int, int>> expected = {
        {1042, kNoticeSpinValueChanged, 110}, {1042, kNoticeSpinValueChanged, 127},
        {1042, kNoticeSpinValueChanged, 127}, {1042, kNoticeSpinValueChanged, 95},
        {1042, kNoticeSpinReleased, 0}};
    EXPECT_EQ(rig.owner.notices, expected);

    // A horizontal spin drags to the right.
    rig.spin->SetHorizontal(true);
    rig.spin->setGeometry(70, 10, 44, 20);
    rig.spin->SetPosition(50);
    const SpinZones zones = rig.spin->Zones();
    const QPoint middle((zones.z1 + zones.z2) / 2, 10);
    SendMouse(rig.spin, QEvent::MouseButtonPress, Qt::LeftButton, middle, QPoint(500, 300), 9000);
    SendMouse(rig.spin, QEvent::MouseMove, Qt::NoButton, middle, QPoint(507, 0), 9010);
    EXPECT_EQ(rig.spin->Position(), 57);
}

TEST(AccelSpinButton, ArrowsStepAndRightClicksStepByTheOwnersStep)
{
    SpinRig rig(0, 127, 60);
    rig.spin->SetRightClickStep(12);
    const QPoint top(8, 3), bottom(8, 36);
    SendMouse(rig.spin, QEvent::MouseButtonPress, Qt::RightButton, top, QPoint(0, 0), 100);
    SendMouse(rig.spin, QEvent::MouseButtonRelease, Qt::RightButton, top, QPoint(0, 0), 110);
    EXPECT_EQ(rig.spin->Position(), 72);
    SendMouse(rig.spin, QEvent::MouseButtonPress, Qt::RightButton, bottom, QPoint(0, 0), 200);
    SendMouse(rig.spin, QEvent::MouseButtonRelease, Qt::RightButton, bottom, QPoint(0, 0), 210);
    SendMouse(rig.spin, QEvent::MouseButtonPress, Qt::RightButton, bottom, QPoint(0, 0), 300);
    EXPECT_EQ(rig.spin->Position(), 48);
    // The left arrows step by one: up at the top, down at the bottom; no value notice.
    SendMouse(rig.spin, QEvent::MouseButtonPress, Qt::LeftButton, top, QPoint(0, 0), 400);
    EXPECT_EQ(rig.spin->PressState(), 1);
    SendMouse(rig.spin, QEvent::MouseButtonRelease, Qt::LeftButton, top, QPoint(0, 0), 410);
    EXPECT_EQ(rig.spin->Position(), 49);
    SendMouse(rig.spin, QEvent::MouseButtonPress, Qt::LeftButton, bottom, QPoint(0, 0), 500);
    EXPECT_EQ(rig.spin->PressState(), 2);
    SendMouse(rig.spin, QEvent::MouseButtonRelease, Qt::LeftButton, bottom, QPoint(0, 0), 510);
    EXPECT_EQ(rig.spin->Position(), 48);
    const std::vector<std::tuple<int, int, int>> expected = {
        {1042, kNoticeSpinValueChanged, 72}, {1042, kNoticeSpinValueChanged, 60}, {1042, kNoticeSpinValueChanged, 48},
        {1042, kNoticeSpinReleased, 0},      {1042, kNoticeSpinReleased, 0}};
    EXPECT_EQ(rig.owner.notices, expected);
    // At the limit a right click stays there; a number typed into the buddy is where steps start.
    rig.buddy->setText(QStringLiteral("125"));
    SendMouse(rig.spin, QEvent::MouseButtonPress, Qt::RightButton, top, QPoint(0, 0), 600);
    EXPECT_EQ(rig.spin->Position(), 127);
}

TEST(MixedSlider, PressHalfwayPutsTheThumbInTheMiddleAndEndsTheMixedState)
{
    QWidget host;
    host.resize(260, 40);
    auto* slider = new CMixedSlider(Qt::Horizontal, &host);
    slider->setGeometry(10, 5, 220, 24);
    slider->setRange(0, 200);
    slider->setValue(10);
    slider->SetMixed(true);
    host.show();
    const QImage mixed = slider->grab().toImage();

    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = 0;
    option.maximum = 200;
    const QRect channel = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(channel.center().x(), slider->height() / 2));
    EXPECT_NEAR(slider->value(), 100, 6);
    EXPECT_FALSE(slider->IsMixed());
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(channel.center().x(), slider->height() / 2));
    EXPECT_NEAR(slider->value(), 100, 6);
    EXPECT_NE(slider->grab().toImage(), mixed);

    // The owner's 0x800F sets the state again.
    ui::NotifyEvent notice(0, kNoticeSliderMoved, 1);
    QApplication::sendEvent(slider, &notice);
    EXPECT_TRUE(slider->IsMixed());
}

// The darkest pixel's grey level inside a rectangle.
int DarkestLevel(const QImage& image, const QRect& area)
{
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

TEST(MixedEdit, ReadOnlyMixedPaintsGreyTextOnTheButtonFace)
{
    QWidget host;
    host.resize(200, 40);
    auto* edit = new CMixedEdit(&host);
    edit->setGeometry(5, 5, 150, 26);
    edit->setText(QStringLiteral("WWWW 8888"));
    edit->setReadOnly(true);
    host.show();
    const QColor face = edit->palette().color(QPalette::Button);
    const QColor window = edit->palette().color(QPalette::Base);
    ASSERT_NE(face, window);
    const QRect inside(6, 6, 60, 12);

    QImage plain = edit->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(DarkestLevel(plain, inside), 100) << "plain text is dark";

    edit->SetMixed(true);
    QImage image = edit->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(image.pixel(edit->width() - 8, edit->height() / 2)), face);
    EXPECT_EQ(DarkestLevel(image, inside), 192) << "the text is RGB(192,192,192)";

    edit->setReadOnly(false);  // editable: the window colour behind the grey text
    image = edit->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(image.pixel(edit->width() - 8, edit->height() / 2)), window);

    edit->SetMixed(false);
    image = edit->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(DarkestLevel(image, inside), 100);
}

// The first column from the left holding a pixel darker than `level` within rows [top, bottom].
int FirstInkColumn(const QImage& image, int from, int top, int bottom, int level = 128)
{
    for (int x = from; x < image.width(); ++x)
        for (int y = top; y <= bottom; ++y)
            if (qGray(image.pixel(x, y)) < level)
                return x;
    return -1;
}

TEST(CaptionButton, TextStartsThreePixelsInOrAfterTheDropArrow)
{
    Owner host;
    host.resize(220, 40);
    auto* button = new CCaptionButton(QStringLiteral("Hello"), &host);
    button->setGeometry(0, 0, 200, 22);
    host.show();

    // Where the font puts a glyph's first ink when its text starts at x = 0.
    QImage reference(60, 22, QImage::Format_RGB32);
    reference.fill(Qt::white);
    {
        QPainter p(&reference);
        p.setFont(button->font());
        p.setPen(Qt::black);
        p.drawText(QRect(0, 1, 60, 21), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Hello"));
    }
    const int bearing = FirstInkColumn(reference, 0, 0, 21);
    ASSERT_GE(bearing, 0);
    EXPECT_EQ(button->font().pixelSize(), 14);

    QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(FirstInkColumn(image, 1, 2, 19), 3 + bearing);

    button->SetDropArrow(true);
    image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(FirstInkColumn(image, 1, 2, 19), 5) << "the arrow's outline from o + 2";
    EXPECT_EQ(QColor(image.pixel(11, 5)), QColor(Qt::white)) << "the arrow is filled white";
    EXPECT_EQ(FirstInkColumn(image, 19, 2, 19), 24 + bearing);

    // Moves over the button reach the parent in the button's coordinates.
    struct MoveCatcher : QObject {
        std::vector<QPoint> seen;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseMove)
                seen.push_back(static_cast<QMouseEvent*>(e)->position().toPoint());
            return false;
        }
    } catcher;
    host.installEventFilter(&catcher);
    button->move(30, 10);
    SendMouse(button, QEvent::MouseMove, Qt::NoButton, QPoint(17, 6), QPoint(417, 306), 100);
    EXPECT_EQ(catcher.seen, std::vector<QPoint>{QPoint(17, 6)});
}

}  // namespace
