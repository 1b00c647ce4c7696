/*
 * Turns Qt events into calls on the page logic and shows what the logic draws. A press, key or
 * scroll goes to the logic, which answers through return values and redraw flags; the repaint that
 * follows lets it paint into an off-screen image only if flags are set, then copies that image at
 * the scroll offset. List popups work the same way over their own logic and close themselves once
 * it says it is no longer shown. Both pages borrow one Keyboard widget by reparenting it when
 * shown, so the code checks that it is still their child before touching it.
 */
#include "host/ports/midimix/ui/midimix_views.h"

#include <QAbstractSlider>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/util/settings.h"
#include "host/ports/panel/panel_views.h"

namespace orbi::host::midimix {

namespace {

// Goes through width and height because right and bottom lie just outside a Rect, while QRect's
// two-corner constructor would count that corner as inside and come out one pixel too large.
QRect ToQRect(const Rect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// Unpacks 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0. Bits above the low 24 are ignored.
QColor ToColor(std::uint32_t rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Line breaks stay in a label's text but are not drawn.
QString Drawable(const std::string& text)
{
    // The text is read as UTF-8. "Lead\nVox" comes out as "LeadVox": the two parts are joined
    // without a space.
    QString s = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    s.remove(QLatin1Char('\n'));
    s.remove(QLatin1Char('\r'));
    return s;
}

// Gives no value for a key the pages have no use for. `shift` is written in either case, so
// callers may read it without checking the result.
std::optional<PageKey> MapKey(const QKeyEvent* e, bool& shift)
{
    shift = (e->modifiers() & Qt::ShiftModifier) != 0;
    const bool keypad = (e->modifiers() & Qt::KeypadModifier) != 0;
    switch (e->key()) {
    case Qt::Key_Tab: return PageKey::Tab;
    // Qt reports Shift+Tab as a key of its own, so it is folded back into Tab with shift set.
    case Qt::Key_Backtab: shift = true; return PageKey::Tab;
    case Qt::Key_Up: return PageKey::Up;
    case Qt::Key_Down: return PageKey::Down;
    case Qt::Key_Left: return PageKey::Left;
    case Qt::Key_Right: return PageKey::Right;
    case Qt::Key_Home: return PageKey::Home;
    case Qt::Key_End: return PageKey::End;
    case Qt::Key_PageUp: return PageKey::PageUp;
    case Qt::Key_PageDown: return PageKey::PageDown;
    // Only the keypad's plus and minus are page keys. Those of the main keyboard fall through to
    // no value, which leaves them free to be typed into a control surface label.
    case Qt::Key_Plus: if (keypad) return PageKey::KeypadPlus; break;
    case Qt::Key_Minus: if (keypad) return PageKey::KeypadMinus; break;
    case Qt::Key_M: return PageKey::M;
    case Qt::Key_S: return PageKey::S;
    case Qt::Key_C: return PageKey::C;
    default: break;
    }
    return std::nullopt;
}

std::unique_ptr<CMidiMixHost> ProgramHost()
{
    return std::make_unique<CProgramMidiMixHost>([] { ui::Beep(); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Painter

void CSkinPagePainter::TileBitmap(int bitmap, const Rect& area)
{
    // Without a skin, or when the skin lacks this bitmap, nothing is drawn and the area keeps what
    // it had.
    const QPixmap* pix = m_skin ? m_skin->GetMemDC(bitmap) : nullptr;
    if (pix)
        TilePixmap(m_painter, ToQRect(area), *pix);
}

void CSkinPagePainter::DrawBitmap(int bitmap, int srcX, int srcY, const Rect& dest)
{
    const QPixmap* pix = m_skin ? m_skin->GetMemDC(bitmap) : nullptr;
    // The source rectangle takes its size from `dest`, so the bitmap is copied one to one and
    // never scaled.
    if (pix)
        m_painter.drawPixmap(ToQRect(dest), *pix, QRect(srcX, srcY, dest.Width(), dest.Height()));
}

void CSkinPagePainter::VerticalLine(int x, int top, int bottom, std::uint32_t rgb)
{
    m_painter.setPen(ToColor(rgb));
    // drawLine includes both end points while `bottom` is exclusive, hence the minus one: top 10
    // and bottom 20 paint rows 10 to 19.
    m_painter.drawLine(x, top, x, bottom - 1);
}

// Static and free of any painter, so the font and text DrawText will use can be worked out without
// drawing. With no skin or no such font, Qt's default font is the starting point.
CSkinPagePainter::Shown CSkinPagePainter::Prepare(const CSkinBitmaps* skin, const Rect& box, const std::string& text,
                                                  int font, unsigned flags)
{
    Shown shown;
    if (const QFont* f = skin ? skin->GetFont(font) : nullptr)
        shown.font = *f;
    shown.text = Drawable(text);
    if (flags & kTextFit) {
        // Down to 7 pixels; a text still too wide then is cut (with the ellipsis flag).
        for (int size = shown.font.pixelSize(); size > 7; --size) {
            // Measured afresh on each pass, as the font has just changed. A 10 pixel font is tried
            // at 10, 9 and 8; if 8 is still too big it is set to 7 and the loop ends without
            // measuring again. A font sized in points reports a pixel size of -1 and is left as it
            // is.
            const QFontMetrics metrics(shown.font);
            // The height may exceed the box by one pixel before the font is made smaller; the
            // width may not exceed it at all.
            if (metrics.horizontalAdvance(shown.text) <= box.Width() && metrics.height() <= box.Height() + 1)
                break;
            shown.font.setPixelSize(size - 1);
        }
    }
    // Comes after the fitting, so that the cut is measured with the final font and a text that
    // fits once made smaller stays whole.
    if (flags & kTextEllipsis)
        shown.text = QFontMetrics(shown.font).elidedText(shown.text, Qt::ElideRight, box.Width());
    return shown;
}

void CSkinPagePainter::DrawText(const Rect& box, const std::string& text, int font, std::uint32_t rgb, unsigned flags)
{
    const Shown shown = Prepare(m_skin, box, text, font, flags);
    m_painter.setFont(shown.font);
    m_painter.setPen(ToColor(rgb));
    const int align = ((flags & kTextMiddle) ? Qt::AlignVCenter : Qt::AlignTop) |
                      ((flags & kTextCentre) ? Qt::AlignHCenter : Qt::AlignLeft);
    m_painter.drawText(ToQRect(box), align | Qt::TextSingleLine, shown.text);
}

// ---------------------------------------------------------------------------------------------
// List popup

CListPopupWnd::CListPopupWnd(CListPopupLogic& logic, QWidget* owner, std::function<void()> applied)
    : QFrame(owner, Qt::Tool | Qt::FramelessWindowHint), m_logic(logic), m_applied(std::move(applied))
{
    setFrameShape(QFrame::Box);
    resize(290, 220);
    m_list = new QListWidget(this);
    ui::SetControlId(m_list, kListId);
    m_list->setGeometry(2, 14, 286, 204);
    // The list holds the focus and receives the keys, so the popup has to watch it to see Enter,
    // the arrows and the loss of focus.
    m_list->installEventFilter(this);
    // Filling and clearing the list also change its current row. Those changes, and the row -1 of
    // an empty list, must not reach the logic as a choice by the user.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_filling || row < 0)
            return;
        m_logic.OnSelectionChange(row);
        Sync();
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        m_logic.OnDoubleClick();
        Sync();
    });
    hide();
}

// Rebuilds the list each time it opens, so it follows the logic's entries and selection of that
// moment. The logic must have been set up for this opening beforehand.
void CListPopupWnd::ShowAt(const QPoint& globalPos)
{
    m_filling = true;
    m_list->clear();
    for (const std::string& e : m_logic.Entries())
        m_list->addItem(QString::fromStdString(e));
    if (m_logic.Selection() >= 0)
        m_list->setCurrentRow(m_logic.Selection());
    else
        // No entry current, as the view's own: a list taking the focus without one would make
        // its first entry current, and that would apply it as if the user had chosen it.
        m_list->setCurrentIndex(QModelIndex());
    m_filling = false;
    move(globalPos);
    show();
    raise();
    activateWindow();
    // The list itself takes the focus, not the frame: the arrows work at once, and a later click
    // elsewhere reaches the event filter as a focus loss.
    m_list->setFocus();
}

// Called after logic calls that may end the popup. While the logic is still shown it does nothing;
// otherwise it closes the window, empties the list and tells the owner, whether or not an entry
// was chosen.
void CListPopupWnd::Sync()
{
    if (m_logic.IsShown())
        return;
    hide();
    m_filling = true;
    m_list->clear();
    m_filling = false;
    if (m_applied)
        m_applied();
}

bool CListPopupWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                // The logic hears of the arrow before the list moves. The event is then passed on,
                // so the list changes its row and the row handler follows with the new selection.
                m_logic.OnUpDownKey();
            } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_logic.OnEnter();
                Sync();
                // Enter is consumed here, so the list does not act on it as well after the popup
                // has been handled.
                return true;
            }
        } else if (event->type() == QEvent::FocusOut && isVisible()) {
            // The visibility test above keeps a focus change of a hidden popup from reaching the
            // logic.
            m_logic.OnFocusLost();
            Sync();
        }
    }
    return QFrame::eventFilter(watched, event);
}

// The list takes the clicks on itself, so only those on the frame around it arrive here, mainly
// the 14 pixel strip on top with the close box. The logic decides what the position means.
void CListPopupWnd::mousePressEvent(QMouseEvent* event)
{
    m_logic.OnClick(event->position().toPoint().x(), event->position().toPoint().y());
    Sync();
}

void CListPopupWnd::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    PaintSkinGlyph(p, QRect(272, 1, 12, 12), SkinGlyph::Close, Qt::black);
}

// ---------------------------------------------------------------------------------------------
// Shared page window

CStripPageWnd::CStripPageWnd(CStripPageLogic& logic, QWidget* keyboard, QWidget* parent)
    : CPaneWnd(parent), m_base(logic), m_keyboard(keyboard), m_keyboardHome(keyboard ? keyboard->parentWidget() : nullptr)
{
    // The logic is a member of the page class, made after this base: only its address is kept.
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is held, so the pages' move
    // handlers see drags and not plain hovering.
    setMouseTracking(false);
}

// A Keyboard left as a child would be deleted along with this page. It goes back only if it is
// still here, since another page may have borrowed it meanwhile.
CStripPageWnd::~CStripPageWnd()
{
    if (m_keyboard && m_keyboard->parentWidget() == this) {
        m_keyboard->hide();
        m_keyboard->setParent(m_keyboardHome);
    }
}

// Null when the page does not sit directly in a folder tab morph; the page then works without a
// scroll bar.
QScrollBar* CStripPageWnd::MorphScrollBar() const
{
    auto* morph = qobject_cast<CFolderTabMorph*>(parentWidget());
    return morph ? morph->GetScrollBar(0) : nullptr;
}

void CStripPageWnd::UpdateScrollBar()
{
    const ScrollBarSetup bar = m_base.SetupScroll();
    QScrollBar* sb = MorphScrollBar();
    if (!sb)
        return;
    if (bar.enabled) {
        // The logic's maximum is the last visible unit, while Qt's is the highest position. With
        // maximum 911 and page 600 the bar may go up to 312, where units 312 to 911 are in view.
        sb->setRange(bar.minimum, bar.maximum - bar.page + 1);
        sb->setPageStep(bar.page);
        sb->setValue(bar.position);
        sb->setEnabled(true);
    } else {
        sb->setRange(0, 0);
        sb->setEnabled(false);
    }
}

// The popup is a window of its own, so the page's rectangle is given in screen coordinates and the
// resulting place is used as a screen position.
void CStripPageWnd::ShowPopup(CListPopupWnd* popup, const Rect& anchor)
{
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const Rect page{{origin.x(), origin.y(), origin.x() + width(), origin.y() + height()}};
    const Point at = PlacePopup(page, anchor, popup->width(), popup->height());
    popup->ShowAt(QPoint(at.x, at.y));
}

bool CStripPageWnd::event(QEvent* event)
{
    if (event->type() == ui::HelpHitTestEvent::EventType()) {
        auto* test = static_cast<ui::HelpHitTestEvent*>(event);
        // With a point the answer is the help context there; without one it stands for the page as
        // a whole, built from its control id.
        test->SetAnswer(test->Point() ? quint32(HelpAt(*test->Point())) : kHelpControl + quint32(ui::ControlId(this)));
        return true;
    }
    if (event->type() == ui::ScrollEvent::EventType()) {
        auto* scroll = static_cast<ui::ScrollEvent*>(event);
        if (scroll->Orientation() == Qt::Horizontal) {
            // Single steps go to the logic as line moves. Every other action, page steps included,
            // is taken as a jump to the position the event carries.
            if (scroll->Action() == QAbstractSlider::SliderSingleStepAdd)
                m_base.LineRight();
            else if (scroll->Action() == QAbstractSlider::SliderSingleStepSub)
                m_base.LineLeft();
            else
                m_base.ThumbTrack(scroll->Position());
            // Reads the position back from the logic, so the bar shows where the page really is.
            UpdateScrollBar();
            update();
        }
        return true;
    }
    return CPaneWnd::event(event);
}

void CStripPageWnd::resizeEvent(QResizeEvent* event)
{
    CPaneWnd::resizeEvent(event);
    // The logic is told whether the Keyboard is here, because its place and the bottom of the
    // strips' drawing come out of the same call.
    const bool owned = m_keyboard && m_keyboard->parentWidget() == this;
    const KeyboardPlace place = m_base.OnSize(width(), height(), owned);
    if (owned) {
        if (place.visible) {
            m_keyboard->setGeometry(ToQRect(place.rect));
            m_keyboard->show();
        } else {
            m_keyboard->hide();
        }
    }
    // At least as wide as all strips, so a narrower window can scroll over the finished image, and
    // at least one pixel high, as an empty QImage cannot be painted on. The fresh image stays
    // black until a paint finds redraw flags set.
    m_image = QImage(std::max(kStripsWidth, width()), std::max(1, place.drawingBottom), QImage::Format_RGB32);
    m_image.fill(Qt::black);
    UpdateScrollBar();
}

// Takes the Keyboard from whichever window has it. Reparenting hides a widget, and the layout
// below is what places it and shows it again.
void CStripPageWnd::showEvent(QShowEvent* event)
{
    CPaneWnd::showEvent(event);
    if (m_keyboard && m_keyboard->parentWidget() != this)
        m_keyboard->setParent(this);
    // Qt need not send a resize when a page is shown at its old size, so one is made here to lay
    // out the page with the Keyboard now in it.
    QResizeEvent resize(size(), size());
    resizeEvent(&resize);
    update();
}

// The Keyboard is only hidden and stays a child until another page takes it or this one is
// destroyed. If it has already moved on, it is left alone so that the other page does not lose it.
void CStripPageWnd::hideEvent(QHideEvent* event)
{
    CPaneWnd::hideEvent(event);
    if (m_keyboard && m_keyboard->parentWidget() == this)
        m_keyboard->hide();
}

void CStripPageWnd::paintEvent(QPaintEvent*)
{
    // With no flags set the image is still current and is only copied, which keeps plain exposures
    // and scrolling cheap. The inner block ends the painter on the image before the image is drawn
    // to the window.
    if (m_base.RedrawFlags() != 0 && !m_image.isNull()) {
        QPainter off(&m_image);
        CSkinPagePainter painter(off, g_pSkinBitmaps);
        m_base.Paint(painter, width(), m_image.height());
    }
    QPainter p(this);
    // At scroll offset 100 the image is drawn at x = -100, so its column 100 lands on the window's
    // left edge.
    p.drawImage(QPoint(-m_base.ScrollOffset(), 0), m_image);
}

int CStripPageWnd::OnPanelNotify(int code, int argument)
{
    m_base.OnNotify(code, argument);  // the repaint hook asks for the paint
    return 0;
}

int CStripPageWnd::HelpAt(const QPoint& point) const
{
    return m_base.HelpContext(point.x(), point.y());
}

// ---------------------------------------------------------------------------------------------
// MIDI mixer

CMidiMixerTab::CMidiMixerTab(int port, QWidget* keyboard, CMidiMixEngine* engine, CMidiMixHost* host, QWidget* parent)
    : CMidiMixerTab(port, keyboard, nullptr, engine, host, parent)
{
}

// Passes ownership of the program's engine, which may be null. The null host makes the page fall
// back to the program's host.
CMidiMixerTab::CMidiMixerTab(int port, QWidget* keyboard, QWidget* parent)
    : CMidiMixerTab(port, keyboard, ProgramEngine(), nullptr, nullptr, parent)
{
}

// The other constructors end here. An owned engine wins over the borrowed one, and both may be
// null. The engine and host members are declared before the logic because it is given their raw
// pointers: they are built first and destroyed last.
CMidiMixerTab::CMidiMixerTab(int port, QWidget* keyboard, std::unique_ptr<CMidiMixEngine> ownEngine,
                             CMidiMixEngine* engine, CMidiMixHost* host, QWidget* parent)
    : CStripPageWnd(m_logic, keyboard, parent),
      m_ownEngine(std::move(ownEngine)),
      m_ownHost(ProgramHost()),
      m_logic(port, m_ownEngine ? m_ownEngine.get() : engine, host ? host : m_ownHost.get(),
              static_cast<int>(ReadSettingInt("UpdateTimer", 30))),
      m_controllerPopup(new CListPopupWnd(m_logic.ControllerPopup(), this, [this] { update(); })),
      m_routingPopup(new CListPopupWnd(m_logic.RoutingPopup(), this, [this] { update(); }))
{
    ui::SetControlId(this, kMidiMixerControlId);
    // Lets the logic ask for a repaint on its own, for instance after a panel notification, when
    // no event handler here would call update().
    m_logic.SetRepaintHook([this] { update(); });
    setWindowTitle(QString::fromStdString(HostString(IDS_MIDIMIX_MIXER_TITLE)));
}

CMidiMixerTab::~CMidiMixerTab()
{
    // The popups work on the logic, which goes before the base's children.
    delete m_controllerPopup;
    delete m_routingPopup;
}

void CMidiMixerTab::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    // The answer names the popup to open: zero for none, kRouting for the routing list, any other
    // value for the controller list.
    const int popup = m_logic.OnButtonDown(p.x(), p.y());
    if (popup == kRouting)
        ShowPopup(m_routingPopup, m_logic.PopupAnchor());
    else if (popup != 0)
        ShowPopup(m_controllerPopup, m_logic.PopupAnchor());
    update();
}

void CMidiMixerTab::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    m_logic.OnMouseMove(p.x(), p.y(), (event->modifiers() & Qt::ShiftModifier) != 0);
    update();
}

void CMidiMixerTab::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    m_logic.OnButtonUp(p.x(), p.y());
    update();
}

// Tab gets here because focusNextPrevChild is overridden to refuse moving the focus. Keys the
// logic does not use go on to the base class.
void CMidiMixerTab::keyPressEvent(QKeyEvent* event)
{
    bool shift = false;
    const auto key = MapKey(event, shift);
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    if (key && m_logic.OnKey(*key, shift, ctrl)) {
        update();
        return;
    }
    CStripPageWnd::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Control surface

CControlSurfaceTab::CControlSurfaceTab(int port, QWidget* keyboard, CMidiMixEngine* engine, CMidiMixHost* host,
                                       QWidget* parent)
    : CControlSurfaceTab(port, keyboard, nullptr, engine, host, parent)
{
}

CControlSurfaceTab::CControlSurfaceTab(int port, QWidget* keyboard, QWidget* parent)
    : CControlSurfaceTab(port, keyboard, ProgramEngine(), nullptr, nullptr, parent)
{
}

// Same order of construction as the MIDI mixer page: engine and host, then the logic using them,
// then the popup working on the logic.
CControlSurfaceTab::CControlSurfaceTab(int port, QWidget* keyboard, std::unique_ptr<CMidiMixEngine> ownEngine,
                                       CMidiMixEngine* engine, CMidiMixHost* host, QWidget* parent)
    : CStripPageWnd(m_logic, keyboard, parent),
      m_ownEngine(std::move(ownEngine)),
      m_ownHost(ProgramHost()),
      m_logic(port, m_ownEngine ? m_ownEngine.get() : engine, host ? host : m_ownHost.get()),
      m_popup(new CListPopupWnd(m_logic.ControllerPopup(), this, [this] { update(); }))
{
    ui::SetControlId(this, kControlSurfaceControlId);
    m_logic.SetRepaintHook([this] { update(); });
    setWindowTitle(QString::fromStdString(HostString(IDS_MIDIMIX_SURFACE_TITLE)));
}

CControlSurfaceTab::~CControlSurfaceTab()
{
    // Deleted by hand because it refers to the logic, a member that is gone by the time the base
    // class deletes its children.
    delete m_popup;
}

// The caret is drawn straight onto the window after the image is copied, so it never enters the
// image and vanishes with the next repaint.
void CControlSurfaceTab::paintEvent(QPaintEvent* event)
{
    CStripPageWnd::paintEvent(event);
    const CControlSurfaceLogic::CaretPlace caret = m_logic.Caret();
    if (!caret.shown || !hasFocus())
        return;
    const QFont* font = g_pSkinBitmaps ? g_pSkinBitmaps->GetFont(5) : nullptr;
    const int textWidth = QFontMetrics(font ? *font : this->font()).horizontalAdvance(Drawable(caret.lastLine));
    QPainter p(this);
    // The caret follows the last line's text and is shifted by the scroll offset like the image.
    // With caret.x 40, a text 30 wide and offset 20 it stands at x = 52.
    p.fillRect(caret.x + textWidth + 2 - m_logic.ScrollOffset(), caret.y + 2, 2, 12, Qt::black);
}

void CControlSurfaceTab::showEvent(QShowEvent* event)
{
    // Set before the base class lays out the page, so the logic already counts as visible when
    // OnSize reaches it.
    m_logic.SetVisible(true);
    CStripPageWnd::showEvent(event);
}

void CControlSurfaceTab::hideEvent(QHideEvent* event)
{
    m_logic.SetVisible(false);
    CStripPageWnd::hideEvent(event);
}

void CControlSurfaceTab::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    // Unlike the mixer there is just one popup, so the answer only says whether to open it.
    if (m_logic.OnButtonDown(p.x(), p.y()))
        ShowPopup(m_popup, m_logic.PopupAnchor());
    update();
}

void CControlSurfaceTab::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    m_logic.OnMouseMove(p.x(), p.y(), (event->modifiers() & Qt::ShiftModifier) != 0);
    update();
}

void CControlSurfaceTab::mouseReleaseEvent(QMouseEvent*)
{
    m_logic.OnButtonUp();
    update();
}

void CControlSurfaceTab::keyPressEvent(QKeyEvent* event)
{
    bool shift = false;
    const auto key = MapKey(event, shift);
    // The key is offered as a command first; the result decides below whether a printable
    // character may still be typed.
    const bool handled = key && m_logic.OnKey(*key, shift);
    // Characters type the current fader's label (Tab only redraws the labels).
    char ch = 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: ch = '\r'; break;
    case Qt::Key_Backspace: ch = '\b'; break;
    case Qt::Key_Escape: ch = 0x1B; break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: ch = '\t'; break;
    default: {
        const QString text = event->text();
        // Only printable ASCII, 0x20 to 0x7E, is typed, and only if the key was not a command: an
        // M the logic acts on leaves no "m" in the label. Enter, Backspace, Escape and Tab above
        // are passed on even when handled.
        if (!handled && text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() < 0x7F)
            ch = static_cast<char>(text[0].unicode());
        break;
    }
    }
    if (ch)
        m_logic.OnChar(ch);
    // A key that was neither a command nor a character goes to the base class, so that a parent
    // window can still use it.
    if (handled || ch) {
        update();
        return;
    }
    CStripPageWnd::keyPressEvent(event);
}

void CControlSurfaceTab::focusOutEvent(QFocusEvent* event)
{
    CStripPageWnd::focusOutEvent(event);
    m_logic.OnFocusLost();
    // Repaints without the caret, which is drawn only while the page has the focus.
    update();
}

// ---------------------------------------------------------------------------------------------
// The port panel's pages

void RegisterMidiMixPages()
{
    using ports::CKeyboardTab;
    // Registers a factory, not a page: the window is made when a panel asks for it, and belongs to
    // the given parent. The three arguments pick the constructor that uses the program's own
    // engine and host.
    ports::RegisterPortPage(ports::kPageMidiMixer, [](int port, CKeyboardTab* keyboard, QWidget* parent) -> QWidget* {
        return new CMidiMixerTab(port, keyboard, parent);
    });
    ports::RegisterPortPage(ports::kPageControlSurface,
                            [](int port, CKeyboardTab* keyboard, QWidget* parent) -> QWidget* {
                                return new CControlSurfaceTab(port, keyboard, parent);
                            });
}

}  // namespace orbi::host::midimix
