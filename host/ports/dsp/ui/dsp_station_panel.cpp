/*
 * Shows the DSP station as a tab set of three strip pages and turns Qt events into calls on each
 * page's strip logic. Mouse and key handlers translate positions and keys, then the logic marks
 * what changed and calls its repaint hook, which leads to RedrawDirty; that fills an off-screen
 * bitmap, and paintEvent copies the scrolled part to the screen. On the Inputs and Aux pages a
 * press or release can hand back a popup request, which the page's Open turns into a dialog. Host
 * notifications enter at the panel, pass through its router and reach the pages. The pages share
 * one scroll bar, so a page writes its range and position there on becoming visible.
 */
#include "host/ports/dsp/ui/dsp_station_panel.h"
#include "host/core/app/host_events.h"
#include "host/core/app/host_globals.h"
#include "host/core/host_seams.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/rules/kit_geometry.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/small_controls.h"
#include "host/core/util/utilities.h"
#include "host/ports/dsp/ui/qt_skin_painter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>

namespace orbi::dsp {

CDSPStationPanel* g_pDSPStationPanel = nullptr;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Reduces Qt's modifiers to the two flags the strip logic takes; Alt and the others are dropped
// here.
KeyMods Mods(const QInputEvent* event)
{
    return {.shift = (event->modifiers() & Qt::ShiftModifier) != 0,
            .ctrl = (event->modifiers() & Qt::ControlModifier) != 0};
}

// Backtab, which Qt sends for Shift+Tab, becomes plain Tab here, so the key handlers must set the
// shift flag again from the Qt key or the backward direction is lost. Keys without a case become
// Key::Other, which the handlers treat as not being a command.
Key KeyOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return Key::Tab;
    case Qt::Key_Up: return Key::Up;
    case Qt::Key_Down: return Key::Down;
    case Qt::Key_Left: return Key::Left;
    case Qt::Key_Right: return Key::Right;
    case Qt::Key_Home: return Key::Home;
    case Qt::Key_End: return Key::End;
    case Qt::Key_PageUp: return Key::PageUp;
    case Qt::Key_PageDown: return Key::PageDown;
    case Qt::Key_F2: return Key::F2;
    case Qt::Key_M: return Key::M;
    case Qt::Key_S: return Key::S;
    case Qt::Key_K: return Key::K;
    default: return Key::Other;
    }
}

}  // namespace

// --- Host ------------------------------------------------------------------------------------------

void CDspProgramHost::SetDocumentModified() { ::SetDocumentModified(true); }

void CDspProgramHost::Beep() { QApplication::beep(); }

void CDspProgramHost::Message(UINT stringId)
{
    // The prompt also carries 0x60000 plus the string id, so string 5 gives 0x60005; event() uses
    // the same base for a page's control id.
    host::AskUser(nullptr, host::MakePrompt(stringId, host::HostString(stringId), MB_OK, 0x60000 + stringId));
}

int CDspProgramHost::GetProfileInt(const char* name, int fallback) { return host::GetProfileInt(name, fallback); }

void CDspProgramHost::WriteProfileInt(const char* name, int value) { host::WriteProfileInt(name, value); }

// --- Page base -----------------------------------------------------------------------------------

CStripPageView::CStripPageView(const QString& title, int controlId, QWidget* parent) : QWidget(parent)
{
    setWindowTitle(title);
    host::ui::SetControlId(this, controlId);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is held, so the mouseMoveEvent
    // handlers can treat each move as a drag.
    setMouseTracking(false);
    // Qt no longer clears the background before a paint, so paintEvent has to cover the whole page
    // itself; an area it left out would show stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The bitmap holds all strips at their unscrolled positions, so scrolling needs no redraw by the
// logic, just another copy. It is as wide as the strips or the page, whichever is larger: strips
// of 900 in a page of 600 give 900, strips of 400 give 600. The height is kept at 1 or more so
// that the pixmap can be painted on.
void CStripPageView::RedrawDirty()
{
    const int total = kStripWidth * StripCount();
    const QSize size(std::max(width(), total), std::max(1, height()));
    if (m_bitmap.size() != size) {
        m_bitmap = QPixmap(size);
        m_bitmap.fill(Qt::black);
    }
    {
        // The inner block ends the painter before Painted and update; a pixmap should not be drawn
        // from while a painter is still active on it.
        QPainter p(&m_bitmap);
        CQtSkinPainter painter(p);
        Paint(painter, size.width(), size.height() - PaintTop());
        // The caret is kept out of the bitmap and stored in strip coordinates. paintEvent adds it,
        // shifted by the scroll offset, and just while the page has the focus.
        m_caret = painter.caret;
    }
    // Tells the logic that its marks have been drawn; calling it before Paint would lose what was
    // marked.
    Painted();
    update();
}

void CStripPageView::UpdateScrollBar()
{
    if (!m_bar)
        return;
    // The scroller learns the new sizes even while the page is hidden, but a hidden page must
    // leave the bar alone, because the bar is shared and may be showing another page's range.
    Scroller().SetSizes(width(), StripCount());
    const ScrollBarState bar = isVisible() ? Scroller().Bar() : ScrollBarState{};
    if (!isVisible())
        return;
    // The bar state counts its maximum as the last position of the content, while Qt wants the
    // last position the slider can reach. With min 0, max 899 and page 600 the range becomes 0 to
    // 300; content smaller than the page gives an empty range at min. The range is set before the
    // value because Qt clamps a value to the current range.
    m_bar->setRange(bar.min, std::max(bar.min, bar.max - bar.page + 1));
    m_bar->setPageStep(bar.page);
    m_bar->setValue(bar.position);
    m_bar->setEnabled(bar.enabled);
}

// The request's anchor is in strip coordinates. PlacePopup gets the scroll offset and the sizes of
// page and popup, and its answer is taken as a point in the page, then mapped to the screen.
QPoint CStripPageView::PopupPoint(const PopupRequest& r, const QSize& popup)
{
    const int anchorX = r.anchorLeft ? r.anchor.left : r.anchor.right;
    const PopupPlace place = PlacePopup(anchorX, r.anchor.bottom, Scroller().offset(), width(), height(), popup.width(),
                                        popup.height());
    return mapToGlobal(QPoint(place.x, place.y));
}

bool CStripPageView::event(QEvent* event)
{
    if (event->type() == host::ui::HelpHitTestEvent::EventType()) {
        // The area under the point; the page as a whole (its control id) outside every strip.
        auto* test = static_cast<host::ui::HelpHitTestEvent*>(event);
        // Without a point the answer is 0x60000 plus the control id: for the Inputs page, 62051 is
        // 0xF263, so the answer is 0x6F263.
        test->SetAnswer(test->Point() ? HelpHit(*test->Point()) : 0x60000u + UINT(host::ui::ControlId(this)));
        return true;
    }
    if (event->type() == host::ui::ScrollEvent::EventType()) {
        auto* scroll = static_cast<host::ui::ScrollEvent*>(event);
        if (scroll->Orientation() == Qt::Horizontal) {
            switch (scroll->Action()) {
            case QAbstractSlider::SliderPageStepSub: Scroller().PageLeft(); break;
            case QAbstractSlider::SliderPageStepAdd: Scroller().PageRight(); break;
            case QAbstractSlider::SliderMove: Scroller().Track(scroll->Position()); break;
            // Other slider actions, and vertical scrolling as a whole, count as handled but change
            // nothing.
            default: return true;
            }
            // The scroller decides the final offset, so the bar is set from it and not from the
            // requested position.
            if (m_bar)
                m_bar->setValue(Scroller().offset());
            update();
        }
        return true;
    }
    return QWidget::event(event);
}

void CStripPageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Until the first RedrawDirty there is no bitmap, and the page is plain black.
    if (m_bitmap.isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    const int offset = Scroller().offset();
    const int top = PaintTop();
    // A header above the strips (Master) does not scroll.
    if (top > 0)
        p.drawPixmap(QRect(0, 0, width(), top), m_bitmap, QRect(0, 0, width(), top));
    // Copies a window of the bitmap one to one: with offset 300 and a page 600 wide, bitmap
    // columns 300 to 899 land at 0 to 599.
    p.drawPixmap(QRect(0, top, width(), height() - top), m_bitmap, QRect(offset, top, width(), height() - top));
    if (m_caret.width() > 0 && hasFocus())
        p.fillRect(QRect(m_caret.left - offset, m_caret.top, m_caret.width(), m_caret.height()), Qt::black);
}

void CStripPageView::resizeEvent(QResizeEvent*)
{
    // The logic lays out its strips for the new size first, then the scroll bar is worked out from
    // the result.
    Resized(width(), height());
    UpdateScrollBar();
}

// --- Inputs ----------------------------------------------------------------------------------------

CInputsPanel::CInputsPanel(CDspEngine* engine, CDspHost* host, CDspEditorList* editors, CEffectInstanceWnd* instances,
                           QWidget* parent)
    : CStripPage(Q(host::HostString(host::IDS_DSP_TAB_INPUTS)), kControlId, parent, engine, host, editors,
                 instances ? &instances->model() : nullptr),
      m_engine(engine),
      m_editors(editors)
{
    m_effectChoice = new CEffectChoiceDlg(this);
    m_sendLevel = new CAuxSendLevelDlg(this);
    m_sendLevel->logic().host = host;
    m_automation = new CMidiAutomationDlg(this);
    m_automation->logic().host = host;
    m_output = new COutputSelectDlg(this);
    // Wiring comes after both dialogs exist, since it stores the callbacks that carry their
    // choices back to the strip logic.
    WireEffectAndOutput(m_effectChoice, m_output);
}

void CInputsPanel::OnPanelNotify(int code, long argument)
{
    // The logic takes the change first, because the scroll bar is computed from its strip count.
    // showEvent sends its notification straight to the logic and updates the bar itself.
    m_logic.OnPanelNotify(code, argument);
    if (code == kNotifyConfig)
        UpdateScrollBar();
}

// Opens the dialog for a request from RightPress or Release. An empty request or a negative strip
// does nothing, which also keeps the strip lookup below from getting a negative index. The choice
// lists are built anew at each opening, so they show the engine's current state.
void CInputsPanel::Open(const PopupRequest& r)
{
    if (r.kind == PopupKind::None || r.strip < 0)
        return;
    const InputStrip& st = m_logic.strip(r.strip);
    switch (r.kind) {
    case PopupKind::EffectChoice:
        m_effectChoice->Open(BuildEffectChoice(m_engine, m_editors, st.shownStage(), r.index, PageVariant::Inputs), r.strip,
                             r.index, PopupPoint(r, m_effectChoice->size()));
        break;
    case PopupKind::SendLevel:
        m_sendLevel->Open(st.shown(), st.left, st.right, r.index, st.link, PopupPoint(r, m_sendLevel->size()));
        break;
    case PopupKind::Automation:
        m_automation->Open(m_engine, r.first, r.second, PopupPoint(r, m_automation->size()));
        break;
    case PopupKind::Output:
        // With no engine the current output is passed as 0. The flag after it tells the dialog
        // whether the strip has a shown block.
        m_output->Open(BuildOutputChoice(m_engine), r.strip,
                       m_engine ? m_engine->GetOutput(st.shownStage()) : 0, st.shown() != nullptr,
                       PopupPoint(r, m_output->size()));
        break;
    default: break;
    }
}

// A right press can open a popup at once, while the popups of a left click wait for the release.
// The right end of a strip's plate is a third case, which shows the instrument list.
void CInputsPanel::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = PagePoint(event->position());
    if (event->button() == Qt::RightButton) {
        Open(m_logic.RightPress(p.x(), p.y()));
        return;
    }
    const int s = StripAtX(p.x(), m_logic.count());
    // The last 20 pixels of the plate act as a button: with its right edge at 100, a press from x
    // 80 on opens the menu. Press still runs first, so the logic sees this click like any other.
    if (s >= 0 && m_logic.strip(s).plate.contains(p.x(), p.y()) && p.x() >= m_logic.strip(s).plate.right - 20) {
        m_logic.Press(p.x(), p.y(), Mods(event));
        const InputStrip& st = m_logic.strip(s);
        CTitledMenu menu(this);
        menu.SetTitle(Q(host::HostString(host::IDS_DSP_INSTRUMENTS_TITLE)));
        for (const std::string& line : m_logic.InstrumentMenu(s))
            menu.addAction(Q(line))->setEnabled(false);
        // The plate is in strip coordinates, so the offset is taken off before mapping to the
        // screen: an edge at 700 with offset 300 opens at x 400 of the page. exec blocks until the
        // menu closes; its entries are disabled and serve for reading only.
        menu.exec(mapToGlobal(QPoint(st.plate.right - Scroller().offset(), st.plate.top + 4)));
        return;
    }
    m_logic.Press(p.x(), p.y(), Mods(event));
    if (!hasFocus())
        setFocus();
}

void CInputsPanel::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = PagePoint(event->position());
    m_logic.Drag(p.x(), p.y(), Mods(event));
    // The drag cursor while an aux cell is dragged.
    if (m_logic.captured() && m_logic.hot() >= kHotAux1 && m_logic.hot() < kHotAux1 + 8)
        setCursor(Qt::SizeVerCursor);
}

void CInputsPanel::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = PagePoint(event->position());
    // Drops the drag cursor that mouseMoveEvent may have set, before a popup can open over the
    // page.
    unsetCursor();
    Open(m_logic.Release(p.x(), p.y()));
}

// Qt sends this in place of the second press and still sends a release afterwards, so Release runs
// after DoubleClick too.
void CInputsPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint p = PagePoint(event->position());
    m_logic.DoubleClick(p.x(), p.y());
    setFocus();
}

void CInputsPanel::keyPressEvent(QKeyEvent* event)
{
    const Key key = KeyOf(event->key());
    const KeyMods mods = Mods(event);
    // M, S and K are commands only with Ctrl, since without it they may be letters of a label:
    // plain M goes on to Char as text, Ctrl+M goes to KeyDown. The other mapped keys are commands
    // with or without Ctrl.
    const bool command = key != Key::Other && (key != Key::M && key != Key::S && key != Key::K ? true : mods.ctrl);
    // Tab is held back while a label is being edited. It then fails the printable test below as
    // well, so it ends in the base class and changes no strip.
    if (command && !(m_logic.editingLabel() && key == Key::Tab)) {
        m_logic.KeyDown(key, {.shift = mods.shift || event->key() == Qt::Key_Backtab, .ctrl = mods.ctrl});
        // A key may have scrolled the strips, so the shared bar is brought to the scroller's
        // offset.
        if (m_bar)
            m_bar->setValue(Scroller().offset());
        update();
        return;
    }
    // Enter, Escape and Backspace are passed as fixed control characters and other text as single
    // characters from 32 to 126. Anything else, such as an accented letter, goes to the base
    // class.
    const QString text = event->text();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        m_logic.Char('\r');
    else if (event->key() == Qt::Key_Escape)
        m_logic.Char(27);
    else if (event->key() == Qt::Key_Backspace)
        m_logic.Char('\b');
    else if (text.size() == 1 && text[0].unicode() >= 32 && text[0].unicode() < 127)
        m_logic.Char(char(text[0].unicode()));
    else
        QWidget::keyPressEvent(event);
}

void CInputsPanel::focusOutEvent(QFocusEvent* event)
{
    m_logic.FocusLost();
    QWidget::focusOutEvent(event);
}

// The logic must know it is visible before it gets the shown notification. Qt has already marked
// the widget visible at this point, so UpdateScrollBar does take over the shared bar, and the
// bitmap is redrawn before the first paint.
void CInputsPanel::showEvent(QShowEvent* event)
{
    m_logic.SetVisible(true);
    m_logic.OnPanelNotify(kNotifyShown, -1);
    UpdateScrollBar();
    RedrawDirty();
    QWidget::showEvent(event);
}

void CInputsPanel::hideEvent(QHideEvent* event)
{
    // The reverse order of showEvent: the notification arrives while the logic still counts as
    // visible.
    m_logic.OnPanelNotify(kNotifyHidden, -1);
    m_logic.SetVisible(false);
    QWidget::hideEvent(event);
}

// --- Aux busses ------------------------------------------------------------------------------------

CAuxBusPanel::CAuxBusPanel(CDspEngine* engine, CDspHost* host, CDspEditorList* editors, CEffectInstanceWnd* instances,
                           QWidget* parent)
    : CStripPage(Q(host::HostString(host::IDS_DSP_TAB_AUX)), kControlId, parent, engine, host, editors,
                 instances ? &instances->model() : nullptr),
      m_engine(engine),
      m_editors(editors)
{
    m_effectChoice = new CEffectChoiceDlg(this);
    m_automation = new CMidiAutomationDlg(this);
    m_automation->logic().host = host;
    m_output = new COutputSelectDlg(this);
    WireEffectAndOutput(m_effectChoice, m_output);
}

void CAuxBusPanel::OnPanelNotify(int code, long argument)
{
    m_logic.OnPanelNotify(code, argument);
    // Shown is included here because showEvent sends its notification through this method, and the
    // shared bar must then take this page's range.
    if (code == kNotifyConfig || code == kNotifyShown)
        UpdateScrollBar();
}

void CAuxBusPanel::Open(const PopupRequest& r)
{
    if (r.kind == PopupKind::None || r.strip < 0)
        return;
    // The engine is addressed by the strip's bus, not by the strip's position on the page.
    const StageRef stage{StageKind::Bus, m_logic.strip(r.strip).bus};
    switch (r.kind) {
    case PopupKind::EffectChoice:
        m_effectChoice->Open(BuildEffectChoice(m_engine, m_editors, stage, r.index, PageVariant::AuxBusses), r.strip,
                             r.index, PopupPoint(r, m_effectChoice->size()));
        break;
    case PopupKind::Automation:
        m_automation->Open(m_engine, r.first, r.second, PopupPoint(r, m_automation->size()));
        break;
    case PopupKind::Output:
        m_output->Open(BuildOutputChoice(m_engine), r.strip, m_engine ? m_engine->GetOutput(stage) : 0,
                       m_logic.strip(r.strip).block != nullptr, PopupPoint(r, m_output->size()));
        break;
    default: break;
    }
}

void CAuxBusPanel::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = PagePoint(event->position());
    if (event->button() == Qt::RightButton) {
        Open(m_logic.RightPress(p.x(), p.y()));
        return;
    }
    m_logic.Press(p.x(), p.y());
    // Press has just updated the hot item. A press on the output field leaves the focus where it
    // is; other presses bring it to the page so that keys work.
    if (m_logic.hot() != kHotOutput && !hasFocus())
        setFocus();
}

void CAuxBusPanel::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = PagePoint(event->position());
    m_logic.Drag(p.x(), p.y(), Mods(event));
}

void CAuxBusPanel::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = PagePoint(event->position());
    Open(m_logic.Release(p.x(), p.y()));
}

// This page passes no text to its logic, so keys without a mapping go to the base class, which
// leaves them for the parent widget.
void CAuxBusPanel::keyPressEvent(QKeyEvent* event)
{
    const Key key = KeyOf(event->key());
    if (key == Key::Other) {
        QWidget::keyPressEvent(event);
        return;
    }
    KeyMods mods = Mods(event);
    mods.shift = mods.shift || event->key() == Qt::Key_Backtab;
    m_logic.KeyDown(key, mods);
    if (m_bar)
        m_bar->setValue(Scroller().offset());
    update();
}

void CAuxBusPanel::showEvent(QShowEvent* event)
{
    m_logic.SetVisible(true);
    OnPanelNotify(kNotifyShown, -1);
    RedrawDirty();
    QWidget::showEvent(event);
}

void CAuxBusPanel::hideEvent(QHideEvent* event)
{
    m_logic.OnPanelNotify(kNotifyHidden, -1);
    m_logic.SetVisible(false);
    QWidget::hideEvent(event);
}

// --- Master ----------------------------------------------------------------------------------------

CMasterOutputsPanel::CMasterOutputsPanel(CDspEngine* engine, CDspHost* host, QWidget* parent)
    : CStripPage(Q(host::HostString(host::IDS_DSP_TAB_MASTER)), kControlId, parent, engine, host)
{
}

void CMasterOutputsPanel::OnPanelNotify(int code, long argument)
{
    m_logic.OnPanelNotify(code, argument);
    if (code == kNotifyConfig || code == kNotifyShown)
        UpdateScrollBar();
}

void CMasterOutputsPanel::mousePressEvent(QMouseEvent* event)
{
    // Other buttons go to the base class, so a right press does nothing in the strips.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPoint p = PagePoint(event->position());
    m_logic.Press(p.x(), p.y());
    setFocus();
}

void CMasterOutputsPanel::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = PagePoint(event->position());
    m_logic.Drag(p.x(), p.y(), Mods(event));
}

void CMasterOutputsPanel::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = PagePoint(event->position());
    m_logic.Release(p.x(), p.y());
}

void CMasterOutputsPanel::keyPressEvent(QKeyEvent* event)
{
    const Key key = KeyOf(event->key());
    if (key == Key::Other)
        return QWidget::keyPressEvent(event);
    KeyMods mods = Mods(event);
    mods.shift = mods.shift || event->key() == Qt::Key_Backtab;
    m_logic.KeyDown(key, mods);
    update();
}

void CMasterOutputsPanel::showEvent(QShowEvent* event)
{
    m_logic.SetVisible(true);
    // Goes through this page's own OnPanelNotify, not straight to the logic, so that the scroll
    // bar is updated too.
    OnPanelNotify(kNotifyShown, -1);
    QWidget::showEvent(event);
}

// --- Panel -----------------------------------------------------------------------------------------

CDSPStationPanel::CDSPStationPanel(CDspEngine* engine, CDspHost* host, CComponentEditorList* editors, QWidget* parent)
    : CPaneWnd(parent), m_engine(engine), m_host(host), m_editors(editors), m_router(host)
{
    g_pDSPStationPanel = this;
    host::RegisterPanel(host::HostPanel::DspStation, this);
}

// Takes things down in order of use: the router forgets the pages before they are deleted, and the
// pages go before the instance window because their logic was given a pointer to its model.
CDSPStationPanel::~CDSPStationPanel()
{
    m_router.SetPages(nullptr, nullptr, nullptr);
    delete m_morph;  // with the pages in it
    m_morph = nullptr;
    m_inputs = nullptr;
    m_aux = nullptr;
    m_master = nullptr;
    m_instances.reset();
    // Cleared only if it still points here, so that a panel made later keeps its entry.
    if (g_pDSPStationPanel == this)
        g_pDSPStationPanel = nullptr;
    host::UnregisterPanel(host::HostPanel::DspStation, this);
}

// The instance window comes first because the Inputs and Aux pages take its model in their
// constructors. If it cannot be made, the method stops before the morph and pages exist, so the
// other methods have to cope with null members.
bool CDSPStationPanel::Create(const QRect& rect, bool fail)
{
    if (fail)
        return false;
    setGeometry(rect);
    m_instances = std::make_unique<CEffectInstanceWnd>();
    if (!m_instances->Create(this)) {
        m_instances.reset();
        return false;
    }
    m_instances->SetHost(m_host, m_engine);
    if (m_editors)
        m_editors->SetPaneParent(m_instances.get());
    m_instances->model().ShowPage(ShowCommand::Hide, 1);
    m_morph = new CFolderTabMorph(g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(6) : nullptr, this);
    m_morph->Create(this, QRect(QPoint(0, 0), rect.size()), kMorphId);
    m_inputs = new CInputsPanel(m_engine, m_host, m_editors, m_instances.get(), m_morph);
    m_aux = new CAuxBusPanel(m_engine, m_host, m_editors, m_instances.get(), m_morph);
    m_master = new CMasterOutputsPanel(m_engine, m_host, m_morph);
    // One bar serves all three pages. They start hidden, and SelectPage below picks the first to
    // show.
    for (CStripPageView* page : {static_cast<CStripPageView*>(m_inputs), static_cast<CStripPageView*>(m_aux),
                                 static_cast<CStripPageView*>(m_master)}) {
        page->SetScrollBar(m_morph->GetScrollBar(0));
        page->hide();
    }
    // The order of adding gives the tab indexes: 0 Inputs, 1 Aux, 2 Master. SetPages takes the
    // pages in the same order, and the router is given these indexes as they are, so both lists
    // must change together.
    m_morph->AddPage(m_inputs, false);
    m_morph->AddPage(m_aux, false);
    m_morph->AddPage(m_master, true);
    m_morph->SetTabAreaWidth(host::kTabAreaTabsWidth);
    m_morph->SelectPage(0, false);
    m_router.SetPages(m_inputs, m_aux, m_master);
    // Connected after the first SelectPage, so the router is told about page 0 by hand below.
    QObject::connect(m_morph->GetTabCtrl(), &CTLXFolderTabCtrl::tabChanged, this,
                     [this](int index) { m_router.SetCurrent(index); });
    m_router.SetCurrent(0);
    return true;
}

void CDSPStationPanel::BroadcastUpdate(int code, int argument)
{
    m_router.BroadcastUpdate(code, argument);
    // Follows the router's broadcast, so the pages have been notified before the instance window
    // takes its copies. The pointer is null until Create succeeds.
    if (code == kNotifyConfig && m_instances)
        m_instances->TakeParamCopies();
}

void CDSPStationPanel::RestoreTab()
{
    const int page = m_router.RestoreTab();
    // A negative page means there is nothing to restore. The router's current page changes only if
    // the morph accepted the selection, which keeps the two in step.
    if (page >= 0 && m_morph && m_morph->SelectPage(page, false))
        m_router.SetCurrent(page);
}

int CDSPStationPanel::NextTab()
{
    if (!m_morph)
        return 1;
    // The router works out the next tab from its own current page, so it is first set to what the
    // morph really shows. The result is 1 even when there is no morph to switch.
    m_router.SetCurrent(m_morph->GetCurrentPage());
    const int next = m_router.NextTab();
    m_morph->SelectPage(next, false);
    m_router.SetCurrent(next);
    return 1;
}

bool CDSPStationPanel::event(QEvent* event)
{
    if (event->type() == host::kEventRestoreTab) {
        RestoreTab();
        return true;
    }
    if (event->type() == host::kEventNextTab) {
        NextTab();
        return true;
    }
    return CPaneWnd::event(event);
}

void CDSPStationPanel::resizeEvent(QResizeEvent* event)
{
    // A resize can arrive before Create has made the morph.
    if (m_morph) {
        m_morph->setGeometry(0, 0, width(), height());
        m_morph->update();
    }
    CPaneWnd::resizeEvent(event);
}

void CDSPStationPanel::showEvent(QShowEvent* event)
{
    // The router is matched to the visible tab before OnShow, so that showing is handled for the
    // page the user sees; hideEvent does the same.
    if (m_morph)
        m_router.SetCurrent(m_morph->GetCurrentPage());
    m_router.OnShow(true);
    CPaneWnd::showEvent(event);
}

void CDSPStationPanel::hideEvent(QHideEvent* event)
{
    if (m_morph)
        m_router.SetCurrent(m_morph->GetCurrentPage());
    m_router.OnShow(false);
    CPaneWnd::hideEvent(event);
}

}  // namespace orbi::dsp
