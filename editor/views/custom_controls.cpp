/*
 * Paints and drives four small widgets by hand: a flat caption button, a line edit and a slider
 * that can look mixed, and a spin button with arrows and a drag zone. Colours come from the
 * widget's palette through shared helpers, while the geometry of clicks, drags and zones is worked
 * out by functions declared elsewhere. In the spin button, mouse events and a repeat timer work
 * out a new position, and one path clamps it, shows it in the buddy edit, emits the signal and
 * notifies the owner. A press records the state that later moves, timer ticks and the release
 * depend on.
 */
#include "editor/views/custom_controls.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

#include "editor/models/region_notify.h"
#include "host/core/ui/kit.h"

namespace orbiedit {

namespace ui = orbi::host::ui;

namespace {

// These four read the palette at every paint, so nothing here has to be refreshed when the palette
// changes.
QColor ButtonFace(const QWidget* w) { return w->palette().color(QPalette::Button); }
QColor Highlight3d(const QWidget* w) { return w->palette().color(QPalette::Light); }
QColor Shadow3d(const QWidget* w) { return w->palette().color(QPalette::Mid); }
QColor DarkShadow3d(const QWidget* w) { return w->palette().color(QPalette::Shadow); }

// A one-pixel frame: top and left in one colour, bottom and right in the other.
void Draw3dRect(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    // The top and left strips stop one pixel short, so the top right and bottom left corners take
    // the bottom-right colour.
    p.fillRect(r.left(), r.top(), r.width() - 1, 1, topLeft);
    p.fillRect(r.left(), r.top(), 1, r.height() - 1, topLeft);
    p.fillRect(r.right(), r.top(), 1, r.height(), bottomRight);
    p.fillRect(r.left(), r.bottom(), r.width(), 1, bottomRight);
}

// A push button face: raised, or pressed in.
void DrawPushFace(QPainter& p, const QWidget* w, const QRect& r, bool sunken)
{
    p.fillRect(r, ButtonFace(w));
    if (r.width() < 2 || r.height() < 2)
        return;
    if (sunken) {
        Draw3dRect(p, r, Shadow3d(w), Shadow3d(w));
    } else {
        // Raised is two frames deep: light and dark outside, face colour and mid shadow inside.
        // Pressed in has a single frame of one colour.
        Draw3dRect(p, r, Highlight3d(w), DarkShadow3d(w));
        Draw3dRect(p, r.adjusted(1, 1, -1, -1), ButtonFace(w), Shadow3d(w));
    }
}

// The standard acceleration of an up-down control: the step after so many seconds held.
int AcceleratedStep(qint64 heldMs)
{
    // The longest time is tested first: 1999 ms held gives 1, 2000 ms gives 5, and 5000 ms or more
    // gives 20.
    if (heldMs >= 5000)
        return 20;
    if (heldMs >= 2000)
        return 5;
    return 1;
}

// The timer starts with the delay, and OnRepeat switches it to the shorter interval at the first
// tick.
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 80;

}  // namespace

// ---------------------------------------------------------------------------
// CCaptionButton

CCaptionButton::CCaptionButton(QWidget* parent) : CCaptionButton(QString(), parent) {}

CCaptionButton::CCaptionButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    setFont(font);
    // Without tracking, moves arrive only while a button is held, and the parent would miss plain
    // hovering over the caption.
    setMouseTracking(true);
}

void CCaptionButton::SetDropArrow(bool on)
{
    m_dropArrow = on;
    update();
}

void CCaptionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    const bool pressed = isDown();
    p.fillRect(r, ButtonFace(this));
    Draw3dRect(p, r, pressed ? Shadow3d(this) : Highlight3d(this), Shadow3d(this));

    // Pressing shifts arrow and text by one pixel right and down. Unpressed, o is 3, the arrow
    // spans x 5 to 17 and the text starts at 24; pressed, the text starts at 25.
    const int o = pressed ? 4 : 3;
    int textLeft = o;
    if (m_dropArrow) {
        const QPolygon arrow({QPoint(o + 2, o + 1), QPoint(o + 14, o + 1), QPoint(o + 8, o + 7)});
        p.setPen(m_textColour);
        p.setBrush(Qt::white);
        p.drawPolygon(arrow);
        textLeft = o + 21;
    }
    const int textTop = pressed ? 2 : 1;
    const QRect textRect(textLeft, textTop, std::max(0, r.width() - textLeft), std::max(0, r.height() - textTop));
    p.setFont(font());
    p.setPen(m_textColour);
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
}

void CCaptionButton::mouseMoveEvent(QMouseEvent* event)
{
    QPushButton::mouseMoveEvent(event);
    if (QWidget* parent = parentWidget()) {
        // The position is passed on untranslated, so the parent must not take it for its own
        // coordinates. sendEvent returns only after the parent has handled the event, so a local
        // object is enough.
        QMouseEvent forwarded(QEvent::MouseMove, event->position(), event->scenePosition(), event->globalPosition(),
                              event->button(), event->buttons(), event->modifiers());
        QCoreApplication::sendEvent(parent, &forwarded);
        event->accept();  // the parent has it once, in the button's coordinates
    }
}

// ---------------------------------------------------------------------------
// CMixedEdit

CMixedEdit::CMixedEdit(QWidget* parent) : QLineEdit(parent), m_plain(palette()) {}

void CMixedEdit::SetMixed(bool mixed)
{
    // This return also protects m_plain: a second SetMixed(true) would otherwise save the grey
    // palette as the plain one, and the edit would stay grey after the mixed state ends.
    if (mixed == m_mixed)
        return;
    if (mixed)
        m_plain = palette();
    m_mixed = mixed;
    ApplyColours();
    update();
}

// QLineEdit claims the Undo key for itself at the ShortcutOverride stage. Returning true without
// accepting the event skips that claim when there is nothing to undo here.
bool CMixedEdit::event(QEvent* event)
{
    // Left unaccepted, the key goes on to the shortcuts.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Undo) &&
        !isUndoAvailable())
        return true;
    return QLineEdit::event(event);
}

void CMixedEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    // setPalette in ApplyColours sends a change event straight back into this method; the flag
    // ends that nested call at once.
    if (m_applying)
        return;
    // The mixed background depends on both the enabled and the read-only state, so either change
    // needs the colours again.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::ReadOnlyChange)
        ApplyColours();
}

void CMixedEdit::ApplyColours()
{
    m_applying = true;
    if (!m_mixed) {
        setPalette(m_plain);
    } else {
        QPalette pal = m_plain;
        const QColor background = (isReadOnly() || !isEnabled()) ? m_plain.color(QPalette::Button)
                                                                  : m_plain.color(QPalette::Base);
        // All three groups are set because Qt picks one by window activity and enabled state; a
        // group left out would show plain text in that state.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            pal.setColor(group, QPalette::Text, QColor(192, 192, 192));
            pal.setColor(group, QPalette::Base, background);
        }
        setPalette(pal);
    }
    m_applying = false;
}

// ---------------------------------------------------------------------------
// CMixedSlider

CMixedSlider::CMixedSlider(QWidget* parent) : CMixedSlider(Qt::Horizontal, parent) {}

CMixedSlider::CMixedSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void CMixedSlider::SetMixed(bool mixed)
{
    if (mixed == m_mixed)
        return;
    m_mixed = mixed;
    repaint();
}

bool CMixedSlider::event(QEvent* event)
{
    if (event->type() == ui::NotifyEvent::EventType()) {
        // Only this one code is consumed here; notices with other codes go on to QSlider.
        const auto* notice = static_cast<ui::NotifyEvent*>(event);
        if (notice->Code() == kNoticeSliderMoved) {
            SetMixed(notice->Argument() != 0);
            event->accept();
            return true;
        }
    }
    return QSlider::event(event);
}

void CMixedSlider::paintEvent(QPaintEvent* event)
{
    if (!m_mixed) {
        QSlider::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), ButtonFace(this));
    const int y = height() / 2;
    // These corners are inclusive: a slider 100 wide and 20 high gets its groove from x 7 to 92,
    // dark on row 8 and light on row 9.
    p.fillRect(QRect(QPoint(7, y - 2), QPoint(width() - 8, y - 2)), DarkShadow3d(this));
    p.fillRect(QRect(QPoint(7, y - 1), QPoint(width() - 8, y - 1)), Highlight3d(this));

    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // Right and bottom as exclusive edges, two pixels in; left and top one pixel in.
    const QRect box(QPoint(thumb.left() + 1, thumb.top() + 1), QPoint(thumb.right() + 1 - 2 - 1, thumb.bottom() + 1 - 2 - 1));
    // A thumb from x 10 to 20 gives a box from 11 to 18. The box is three pixels narrower than the
    // thumb, so a thumb of three pixels or less leaves nothing valid to draw.
    if (box.isValid()) {
        p.fillRect(box, ButtonFace(this));
        Draw3dRect(p, box, Highlight3d(this), DarkShadow3d(this));
    }
}

void CMixedSlider::mousePressEvent(QMouseEvent* event)
{
    if (m_mixed && event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect channel = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        const bool horizontal = orientation() == Qt::Horizontal;
        const int along = horizontal ? event->position().toPoint().x() : event->position().toPoint().y();
        const int start = horizontal ? channel.left() : channel.top();
        // QRect's right and bottom are inclusive, so one is added to get an exclusive end.
        const int end = horizontal ? channel.right() + 1 : channel.bottom() + 1;
        const int half = (horizontal ? thumb.width() : thumb.height()) / 2;
        // A vertical slider runs from its maximum at the top.
        const bool inverted = horizontal ? invertedAppearance() : !invertedAppearance();
        // The value at the start of the channel is passed before the value at its end. A vertical
        // slider from 0 to 100 without inverted appearance passes 100 for the top and 0 for the
        // bottom. An empty result leaves the value alone.
        if (const auto position = MixedSliderClickPosition(along, start, end, half, inverted ? maximum() : minimum(),
                                                           inverted ? minimum() : maximum()))
            setValue(*position);
        // The mixed state ends even when no position was found. During setValue above it is still
        // on, so a directly connected valueChanged slot sees IsMixed() true.
        m_mixed = false;
        repaint();
    }
    // The base class runs last, so its own hit test already sees the handle at the new value.
    QSlider::mousePressEvent(event);
}

// ---------------------------------------------------------------------------
// CAccelSpinButton

CAccelSpinButton::CAccelSpinButton(bool dragZone, QWidget* parent) : QWidget(parent), m_dragZone(dragZone)
{
    // Tracking lets the cursor change over the middle zone before any button is pressed.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    m_repeat.setSingleShot(false);
    connect(&m_repeat, &QTimer::timeout, this, &CAccelSpinButton::OnRepeat);
}

CAccelSpinButton::~CAccelSpinButton()
{
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
}

void CAccelSpinButton::SetRange(int lower, int upper)
{
    // The limits are kept in the order given, since a reversed range turns the arrows' direction
    // round; clamping therefore sorts them each time. The buddy's text is not rewritten here.
    m_lower = lower;
    m_upper = upper;
    m_position = std::clamp(m_position, std::min(lower, upper), std::max(lower, upper));
}

int CAccelSpinButton::Position() const
{
    // A number typed into the buddy outranks m_position. With a range of 0 to 127, the text "200"
    // answers 127, while empty or non-numeric text falls back to the stored position.
    if (m_buddyInteger) {
        if (const auto* edit = qobject_cast<const QLineEdit*>(m_buddy.data())) {
            bool ok = false;
            const int shown = edit->text().trimmed().toInt(&ok);
            if (ok)
                return std::clamp(shown, std::min(m_lower, m_upper), std::max(m_lower, m_upper));
        }
    }
    return m_position;
}

void CAccelSpinButton::SetPosition(int position)
{
    m_position = std::clamp(position, std::min(m_lower, m_upper), std::max(m_lower, m_upper));
    if (m_buddyInteger)
        if (auto* edit = qobject_cast<QLineEdit*>(m_buddy.data()))
            edit->setText(QString::number(m_position));
}

void CAccelSpinButton::SetBuddy(QWidget* buddy, bool showsInteger)
{
    m_buddy = buddy;
    m_buddyInteger = showsInteger;
    // Attaching an integer buddy overwrites its text with the current position at once.
    if (showsInteger)
        SetPosition(m_position);
}

void CAccelSpinButton::SetHorizontal(bool horizontal)
{
    m_horizontal = horizontal;
    updateGeometry();
    update();
}

QObject* CAccelSpinButton::Owner() const
{
    // m_owner is a QPointer, so a destroyed owner reads as null and the parent takes over.
    if (m_owner)
        return m_owner;
    return parentWidget();
}

// The horizontal axis leaves out the last four pixels, which paintEvent leaves unpainted too, so
// hit testing and drawing share the same zones.
int CAccelSpinButton::AxisLength() const { return m_horizontal ? width() - 4 : height(); }

SpinZones CAccelSpinButton::Zones() const { return ComputeSpinZones(AxisLength(), m_dragZone); }

QSize CAccelSpinButton::sizeHint() const { return m_horizontal ? QSize(36, 16) : QSize(20, 22); }

int CAccelSpinButton::AxisCoordinate(const QPoint& local) const { return m_horizontal ? local.x() : local.y(); }

int CAccelSpinButton::ScreenAxis(const QPointF& global) const
{
    // A drag is measured in screen coordinates, so it does not depend on where the widget itself
    // lies.
    return m_horizontal ? qRound(global.x()) : qRound(global.y());
}

void CAccelSpinButton::Notify(int code, int argument)
{
    if (QObject* owner = Owner()) {
        // The event is delivered synchronously: the owner's handler has finished when this
        // returns.
        ui::NotifyEvent notice(ui::ControlId(this), code, argument);
        QCoreApplication::sendEvent(owner, &notice);
    }
}

void CAccelSpinButton::ChangePosition(int position, bool notify)
{
    const int before = m_position;
    SetPosition(position);
    // The signal needs a changed m_position, but the notice does not: a drag held against a limit
    // still notifies on each move.
    if (m_position != before)
        Q_EMIT positionChanged(m_position);
    if (notify && m_notifyCode != 0)
        Notify(m_notifyCode, m_position);
}

void CAccelSpinButton::Step(int delta)
{
    // Stepping starts from Position(), so a number just typed into the buddy counts. The sum is
    // made in 64 bits so that it cannot overflow before it is clamped; at a limit the value stops
    // and does not wrap.
    const long long moved = static_cast<long long>(Position()) + delta;
    ChangePosition(static_cast<int>(std::clamp<long long>(moved, std::min(m_lower, m_upper), std::max(m_lower, m_upper))),
                   false);
}

void CAccelSpinButton::OnRepeat()
{
    // Only a held arrow repeats. The pointer's place is not checked, so stepping goes on when it
    // slides off the arrow.
    if (m_state != 1 && m_state != 2) {
        m_repeat.stop();
        return;
    }
    m_repeat.setInterval(kRepeatIntervalMs);
    Step(m_repeatDirection * AcceleratedStep(QDateTime::currentMSecsSinceEpoch() - m_repeatStart));
}

void CAccelSpinButton::UpdateCursor(const QPoint& local)
{
    // The resize cursor stays for the whole drag, even when the pointer leaves the middle zone.
    const bool overMiddle = m_dragZone && HitSpinPart(Zones(), AxisCoordinate(local)) == SpinPart::kMiddle;
    if (m_state == 3 || overMiddle)
        setCursor(m_horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    else
        unsetCursor();
}

void CAccelSpinButton::mousePressEvent(QMouseEvent* event)
{
    const QPoint local = event->position().toPoint();
    const SpinPart part = HitSpinPart(Zones(), AxisCoordinate(local));
    if (event->button() == Qt::RightButton) {
        if (part != SpinPart::kMiddle) {
            // Notifying is switched off in this call because the notice is sent below, after the
            // repaint; passing true would send it twice. A right click sets no press state and
            // starts no repeat.
            ChangePosition(SpinRightClickPosition(Position(), m_rightStep, part, m_lower, m_upper), false);
            repaint();
            if (m_notifyCode != 0)
                Notify(m_notifyCode, m_position);
        }
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (part == SpinPart::kMiddle) {
        if (m_dragZone) {
            m_state = 3;
            // The range is frozen for the drag, so a SetRange from a handler does not shift the
            // drag's arithmetic. SetPosition still clamps the result to the current range.
            m_dragLower = m_lower;
            m_dragUpper = m_upper;
            m_pressPosition = Position();
            m_pressCoordinate = ScreenAxis(event->globalPosition());
            UpdateCursor(local);
        }
    } else {
        m_state = part == SpinPart::kFirst ? 1 : 2;
        // The top arrow counts up; a horizontal control counts up to the right.
        const bool up = m_horizontal ? part == SpinPart::kSecond : part == SpinPart::kFirst;
        // The up arrow moves towards m_upper, whichever limit is larger. With SetRange(0, 100) it
        // gives 1; with SetRange(100, 0) it gives -1 and the number falls towards 0.
        m_repeatDirection = (up == (m_upper >= m_lower)) ? 1 : -1;
        m_repeatStart = QDateTime::currentMSecsSinceEpoch();
        // The first step comes with the press itself, so a short click moves the value once before
        // the timer fires.
        Step(m_repeatDirection);
        m_repeat.start(kRepeatDelayMs);
    }
    repaint();
    event->accept();
}

void CAccelSpinButton::mouseMoveEvent(QMouseEvent* event)
{
    if (m_state == 3) {
        // Each move is worked out afresh from the press point and not from the previous move, so
        // no error builds up along the way.
        const int position = SpinDragPosition(m_pressPosition, m_pressCoordinate, ScreenAxis(event->globalPosition()),
                                              !m_horizontal, m_dragLower, m_dragUpper);
        ChangePosition(position, true);
    }
    UpdateCursor(event->position().toPoint());
    event->accept();
}

void CAccelSpinButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // A right release gives the focus to the buddy but sends no release notice.
        m_state = 0;
        repaint();
        if (m_buddy)
            m_buddy->setFocus(Qt::OtherFocusReason);
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (m_state == 3) {
        const quint64 now = event->timestamp();
        // The times are unsigned, so the order is checked before subtracting; an earlier time
        // would wrap to a huge difference. With an interval of 400 ms, middle zone releases at
        // 1000 and 1300 make a double click, and one at 1500 then starts a new pair.
        const bool doubleClick = m_haveLastRelease && now >= m_lastDragRelease &&
                                 now - m_lastDragRelease <= static_cast<quint64>(QApplication::doubleClickInterval());
        if (doubleClick) {
            ChangePosition(SpinDoubleClickPosition(Position(), m_dragLower, m_dragUpper), true);
            m_haveLastRelease = false;  // the next click starts a new pair
        } else {
            // The final drag position goes out without the notification message; the owner gets
            // the release notice below instead.
            ChangePosition(SpinDragPosition(m_pressPosition, m_pressCoordinate, ScreenAxis(event->globalPosition()),
                                            !m_horizontal, m_dragLower, m_dragUpper),
                           false);
            m_haveLastRelease = true;
            m_lastDragRelease = now;
        }
        m_pressCoordinate = m_pressPosition = m_dragLower = m_dragUpper = 0;
    }
    // Timer, press state and focus are settled before the release notice goes out, so a handler
    // that asks PressState() gets 0.
    m_repeat.stop();
    m_state = 0;
    UpdateCursor(event->position().toPoint());
    repaint();
    if (m_buddy)
        m_buddy->setFocus(Qt::OtherFocusReason);
    Notify(kNoticeSpinReleased, 0);
    event->accept();
}

void CAccelSpinButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like any other: the release decides.
    mousePressEvent(event);
}

void CAccelSpinButton::DrawArrow(QPainter& p, const QRect& part, bool first, bool sunken) const
{
    // A filled triangle centred in its part, its base about three eighths of the part's
    // breadth with the breadth's parity, made smaller until it fits.
    const int breadth = m_horizontal ? part.height() : part.width();
    const int depthRoom = (m_horizontal ? part.width() : part.height()) - 4;
    // A breadth of 16 gives base 6 and depth 3; a breadth of 17 gives 6, raised to 7 for parity,
    // and depth 4. Shrinking by two keeps the parity, and a part with no room ends at base 0 and
    // gets no arrow.
    int base = breadth * 3 / 8;
    if ((base & 1) != (breadth & 1))
        ++base;
    while (base > 1 && (base / 2 + 1 > depthRoom || base > breadth - 4))
        base -= 2;
    if (base < 1 || depthRoom < 1)
        return;
    const int depth = (base + 1) / 2;
    // A pressed arrow moves one pixel right and down with its face.
    const QPointF centre = QRectF(part).center() + (sunken ? QPointF(1, 1) : QPointF(0, 0));
    const double half = base / 2.0;
    const double d = depth / 2.0;
    QPolygonF triangle;
    if (m_horizontal) {
        // The first arrow points left or up, the second right or down.
        const double tip = first ? centre.x() - d : centre.x() + d;
        const double back = first ? centre.x() + d : centre.x() - d;
        triangle << QPointF(tip, centre.y()) << QPointF(back, centre.y() - half) << QPointF(back, centre.y() + half);
    } else {
        const double tip = first ? centre.y() - d : centre.y() + d;
        const double back = first ? centre.y() + d : centre.y() - d;
        triangle << QPointF(centre.x(), tip) << QPointF(centre.x() - half, back) << QPointF(centre.x() + half, back);
    }
    const QColor glyph = isEnabled() ? palette().color(QPalette::ButtonText)
                                     : palette().color(QPalette::Disabled, QPalette::ButtonText);
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawPolygon(triangle);
}

void CAccelSpinButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const SpinZones zones = Zones();
    const int drawnWidth = std::max(0, width() - 4);
    const int length = m_horizontal ? drawnWidth : height();
    auto partRect = [&](int from, int to) {  // [from, to) along the axis
        return m_horizontal ? QRect(from, 0, to - from, height()) : QRect(0, from, drawnWidth, to - from);
    };
    const QRect first = partRect(0, zones.z1);
    // z2 is the last pixel of the middle zone, hence the + 1 for the exclusive end here and for
    // the start of the second part.
    const QRect middle = partRect(zones.z1, zones.z2 + 1);
    const QRect second = partRect(zones.z2 + 1, length);
    // Dragging the middle zone shows all three parts pressed in.
    const bool firstDown = m_state == 1 || m_state == 3;
    const bool secondDown = m_state == 2 || m_state == 3;
    if (first.isValid()) {
        DrawPushFace(p, this, first, firstDown);
        DrawArrow(p, first, true, firstDown);
    }
    if (second.isValid()) {
        DrawPushFace(p, this, second, secondDown);
        DrawArrow(p, second, false, secondDown);
    }
    if (middle.isValid()) {
        const int breadth = m_horizontal ? middle.width() : middle.height();
        // A middle zone under four pixels is drawn as a plain bar at half the face's brightness,
        // for example 240 becomes 120, in place of a framed face.
        if (breadth < 4) {
            const QColor face = ButtonFace(this);
            p.fillRect(middle, QColor(face.red() / 2, face.green() / 2, face.blue() / 2));
        } else {
            DrawPushFace(p, this, middle, m_state == 3);
        }
    }
}

}  // namespace orbiedit
