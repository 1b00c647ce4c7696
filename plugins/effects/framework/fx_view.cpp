/*
 * Draws the skinned windows and runs the editor around them, from the component the host talks to,
 * through the frame, down to the view and its panes. A timer in the view asks EditorState what
 * changed in the engine and passes the answer to the panes as redraw masks, which they keep until
 * their next paint. Edits go the other way, from the panes into the state's current record. The
 * state is set up at the view's first paint, and timer steps before that leave it alone. The
 * component owns the effect instance, and the view's state borrows it, so the instance has to
 * outlive the view.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cstring>

#include "enginectl/effects_plugin.h"
#include "host/core/ui/kit.h"
#include "platform/process/process.h"
#include "plugins/effects/framework/fx_ui.h"

namespace orbi::fxed {

// ---- drawing base ----------------------------------------------------------------------------------

const QColor FxSkinnedWnd::kText(255, 255, 255);
const QColor FxSkinnedWnd::kHighlight(0, 255, 255);

// The size is in pixels, not points, so the text keeps its fit with the bitmap art whatever the
// screen's resolution setting.
QFont FxSkinnedWnd::SkinFont()
{
    QFont f("Liberation Sans");
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    return f;
}

// The layout is read from the spec once, here, through the view's identity. Panes can be built
// inside the view's constructor body because m_id is already set by then. The position in `rect`
// doubles as the offset into the background picture.
FxSkinnedWnd::FxSkinnedWnd(CEffectEditorView* view, QWidget* parent, const char* name, int id, QRect rect)
    : QWidget(parent), m_view(view), m_layout(view->identity().spec->Layout()), m_origin(rect.topLeft())
{
    setObjectName(QString::fromLatin1(name));
    // paintEvent covers the whole widget from the buffer, so Qt need not erase it first, which
    // would flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    orbi::host::ui::SetControlId(this, id);
    setGeometry(rect);
    setFont(SkinFont());
}

// Masks add up until the next paint: Invalidate(2) followed by Invalidate(8) leaves 10, and a
// single paint draws both parts.
void FxSkinnedWnd::Invalidate(unsigned mask)
{
    m_mask |= mask;
    update();
}

// Any change redraws the whole pane, since the old highlight must go as well as the new one
// appear. A negative control clears the highlight without taking the keyboard focus.
void FxSkinnedWnd::SetFocusControl(int control)
{
    if (m_focus == control)
        return;
    m_focus = control;
    Invalidate(1);
    if (control >= 0)
        setFocus(Qt::TabFocusReason);
}

// The buffer survives between paints, so a paint with no pending parts, as when the window is
// uncovered, just copies it to the screen.
void FxSkinnedWnd::paintEvent(QPaintEvent*)
{
    // A new pixmap has undefined contents, so a first paint or a size change forces a full redraw,
    // background included.
    if (m_buffer.size() != size()) {
        m_buffer = QPixmap(size());
        m_mask = 1;
    }
    if (m_mask) {
        QPainter p(&m_buffer);
        p.setFont(font());
        if (m_mask & 1)
            DrawBackground(p, rect());
        // Bit 1 is widened to all bits, so Draw need only test its own parts: a mask of 8 arrives
        // as 8, while 9 arrives with every bit set.
        Draw(p, m_mask & 1 ? ~0u : m_mask);
        m_mask = 0;
    }
    QPainter screen(this);
    screen.drawPixmap(0, 0, m_buffer);
}

// `area` is in pane coordinates, while bitmap 185 covers the view. For a pane at (100, 30), the
// area starting at (10, 5) is copied from (110, 35) in the bitmap, so the pane blends into its
// surroundings.
void FxSkinnedWnd::DrawBackground(QPainter& p, QRect area)
{
    p.drawPixmap(area.topLeft(), Art(185), area.translated(m_origin));
}

void FxSkinnedWnd::DrawText(QPainter& p, QRect r, const QString& text, bool highlight, int flags)
{
    p.setPen(highlight ? kHighlight : kText);
    // A text wider than its box (a free column kept on each side) is drawn in a smaller size,
    // never cut.
    const QFont font = p.font();
    QFont fitted = font;
    // A font set in points reports a pixel size of -1 and is left alone. Otherwise the size drops
    // a pixel at a time: in a box 60 wide, a 13-pixel font shrinks until the text measures 58 or
    // less, or the size reaches 7.
    if (fitted.pixelSize() > 0)
        while (fitted.pixelSize() > kSmallestTextPixels && QFontMetrics(fitted).horizontalAdvance(text) > r.width() - 2)
            fitted.setPixelSize(fitted.pixelSize() - 1);
    p.setFont(fitted);
    p.drawText(r, flags, text);
    // The painter goes on to draw other texts, which must not inherit the reduced size.
    p.setFont(font);
}

void FxSkinnedWnd::keyPressEvent(QKeyEvent* e)
{
    // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier; both step backwards.
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
        m_view->FocusRing(this, e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier));
        return;
    }
    // The event goes along with the translated key because FxKey::Digit does not say which digit
    // was pressed.
    OnKey(KeyOf(e), e);
}

void FxSkinnedWnd::BeginHostDrag(QPoint global)
{
    m_dragging = true;
    m_dragStart = global;
}

// The start moves up to the current point after every step, so each call passes on just the latest
// distance. A press at x 100 followed by moves to 110 and 125 shifts the window by 10 and then 15.
// Global coordinates are needed because local ones would change as the window itself moves. A
// false result leaves the move to the caller.
bool FxSkinnedWnd::HostDragMove(QPoint global)
{
    if (!m_dragging)
        return false;
    m_view->DragHostWindow(m_dragStart, global);
    m_dragStart = global;
    return true;
}

// This is the live record, not a copy, so a pane's write is at once visible to the state and the
// other panes.
FxRecord& FxSkinnedWnd::Record() { return m_view->state().Current(); }
// Null until an instance has been bound, so callers must check it before adding an offset.
std::uint8_t* FxSkinnedWnd::Block() { return m_view->state().Block(); }

// Plus and minus count as step keys on the numeric keypad alone, while digits count from either
// place. The digit test relies on Qt numbering Key_0 to Key_9 consecutively.
FxKey KeyOf(const QKeyEvent* e)
{
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    switch (e->key()) {
    case Qt::Key_PageUp:
        return FxKey::PageUp;
    case Qt::Key_PageDown:
        return FxKey::PageDown;
    case Qt::Key_Up:
        return FxKey::Up;
    case Qt::Key_Down:
        return FxKey::Down;
    case Qt::Key_Plus:
        return keypad ? FxKey::Plus : FxKey::Other;
    case Qt::Key_Minus:
        return keypad ? FxKey::Minus : FxKey::Other;
    case Qt::Key_Tab:
        return FxKey::Tab;
    case Qt::Key_Backtab:
        return FxKey::BackTab;
    case Qt::Key_Escape:
        return FxKey::Escape;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return FxKey::Enter;
    case Qt::Key_Backspace:
        return FxKey::Backspace;
    default:
        return e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9 ? FxKey::Digit : FxKey::Other;
    }
}

// ---- the view -----------------------------------------------------------------------------------------

CEffectEditorView::CEffectEditorView(const EditorIdentity& id, FxServices services, QWidget* frame)
    : QWidget(frame), m_id(id), m_state(*id.spec, std::move(services))
{
    // The identity is kept by reference and its spec has already been dereferenced at this point,
    // so the spec must not be null and the identity must outlive the view.
    setObjectName(QString::fromLatin1(id.viewName));
    orbi::host::ui::SetControlId(this, 61446);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(0, 0, kWidth, kHeight);
    setFont(FxSkinnedWnd::SkinFont());
    // TimerTick starts the timer again when its work is done, so the 300 ms run from the end of
    // one step and slow steps cannot pile up.
    m_timer.setSingleShot(true);
    m_timer.setInterval(kTimerMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { TimerTick(); });

    // The panes read the view's identity while they are built, so this comes after the members are
    // set. Either factory may be absent, which is why loops over m_panes test for null.
    m_panes[kPaneMixer] = new CStereoDryMixer(this, this);
    m_panes[kPaneContour] = new CFXContour(this, this);
    m_panes[kPaneMidiControl] = id.makeMidiControl ? id.makeMidiControl(this) : nullptr;
    m_panes[kPaneBlockChange] = id.makeBlockChange ? id.makeBlockChange(this) : nullptr;
    m_popup = id.popupSlider ? new CPopupSlider(this) : nullptr;
    m_chooser = new CPresetChooser(this);
    setFocus();
    StartTimer();
}

// Qt deletes the child widgets in the QWidget base destructor, after m_state is gone, so a child's
// destructor must not reach back into the view's state.
CEffectEditorView::~CEffectEditorView() { m_timer.stop(); }

// Starting a running timer restarts its countdown and does not add a second one, so repeated calls
// are harmless.
bool CEffectEditorView::StartTimer()
{
    m_timer.start();
    if (!m_timer.isActive()) {
        orbi::UserPrompt("ERROR: Set Timer Failed", "", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

// Stopping first drops a pending timeout, so a direct call does not lead to two steps in quick
// succession.
void CEffectEditorView::TimerTick()
{
    m_timer.stop();
    if (m_state.Initialised()) {
        const RedrawMasks masks = m_state.Tick();
        for (int p = 0; p < kPaneCount; ++p)
            if (masks.pane[p] && m_panes[p])
                m_panes[p]->Invalidate(masks.pane[p]);
        // The redraw masks cover the panes but not the program name, so the name is compared with
        // the one last painted.
        if (m_state.ProgramName() != m_shownName)
            RepaintTopBar();
    }
    StartTimer();
}

// A failed bind keeps the previous binding, so nothing needs repainting.
void CEffectEditorView::BindPanes(FxInstance* instance)
{
    if (!m_state.Bind(instance))
        return;
    for (FxSkinnedWnd* pane : m_panes)
        if (pane)
            pane->Invalidate(1);
    RepaintTopBar();
}

void CEffectEditorView::ApplyPreset(const FxRecord& record)
{
    m_state.ApplyPreset(record);
    for (FxSkinnedWnd* pane : m_panes)
        if (pane)
            pane->Invalidate(1);
    RepaintTopBar();
}

// Unlike TimerTick, this does not count a tick or check the program name; it just reads the engine
// and marks the panes that differ.
void CEffectEditorView::SyncFromEngine()
{
    const RedrawMasks masks = m_state.SyncFromEngine();
    for (int p = 0; p < kPaneCount; ++p)
        if (masks.pane[p] && m_panes[p])
            m_panes[p]->Invalidate(masks.pane[p]);
}

void CEffectEditorView::MarkEdited()
{
    // The bar is repainted when the state changes, not on every call, so dragging a slider does
    // not repaint it at each step.
    if (m_state.CompareState() != 1) {
        m_state.MarkEdited();
        RepaintTopBar();
    }
}

void CEffectEditorView::ClearEdited()
{
    if (m_state.CompareState() != 0) {
        m_state.ClearEdited();
        RepaintTopBar();
    }
}

void CEffectEditorView::SetParamValue(int value, int code) { m_state.SetParamValue(value, code); }

// The pane is redrawn whole for any code, so the code itself plays no part.
void CEffectEditorView::CodeChanged(int code)
{
    if (m_panes[kPaneBlockChange])
        m_panes[kPaneBlockChange]->Invalidate(1);
    (void)code;
}

// Moves the top-level window holding the frame's parent by the difference of the two points.
// Callers must pass the step since their last call, not the distance since the press. Without a
// frame or a parent for it, nothing moves.
void CEffectEditorView::DragHostWindow(QPoint start, QPoint now)
{
    QWidget* frame = parentWidget();
    QWidget* host = frame ? frame->parentWidget() : nullptr;
    if (!host)
        return;
    QWidget* top = host->window();
    top->move(top->pos() + (now - start));
}

// The ring is a flat list of pane and control pairs, rebuilt on each call. With the default order,
// a three-control mixer fills places 0 to 2 and the block change pane's controls follow.
void CEffectEditorView::FocusRing(FxSkinnedWnd* from, bool backwards)
{
    std::vector<std::pair<FxSkinnedWnd*, int>> ring;
    if (m_id.focusRing.empty()) {
        // Mixer Dry, Effect, Input; block change; midi control; contour split, H, M, L.
        for (FxPane p : {kPaneMixer, kPaneBlockChange, kPaneMidiControl, kPaneContour})
            if (m_panes[p])
                for (int c = 0; c < m_panes[p]->ControlCount(); ++c)
                    ring.push_back({m_panes[p], c});
    } else {
        for (const auto& [p, c] : m_id.focusRing)
            if (m_panes[p])
                ring.push_back({m_panes[p], c});
    }
    if (ring.empty())
        return;
    // -1 means `from` has no current control in the ring; the search then tries place 0 itself
    // before stepping on.
    int at = -1;
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (ring[i].first == from && ring[i].second == from->FocusControl())
            at = int(i);
    const int n = int(ring.size());
    int next = at < 0 ? 0 : at;
    for (int step = 0; step < n; ++step) {
        // Adding n - 1 is a step back without a negative remainder: in a ring of 9, place 0 goes
        // to (0 + 8) % 9 = 8. From a known place, n steps lead back to it, so the search ends even
        // when no control is enabled.
        if (at >= 0 || step > 0)
            next = (next + (backwards ? n - 1 : 1)) % n;
        if (ring[std::size_t(next)].first->ControlEnabled(ring[std::size_t(next)].second))
            break;
    }
    // The old pane gives up its highlight before the new one takes focus, so two panes do not show
    // one at once.
    if (ring[std::size_t(next)].first != from)
        from->SetFocusControl(-1);
    ring[std::size_t(next)].first->SetFocusControl(ring[std::size_t(next)].second);
}

// The search starts at `w` itself, and a null `w` gives the defaults. Those have a null spec, so a
// caller that may be outside a view must not use the spec unchecked.
const EditorIdentity& IdentityOf(const QWidget* w)
{
    static const EditorIdentity defaults;
    for (; w; w = w->parentWidget())
        if (auto* view = dynamic_cast<const CEffectEditorView*>(w))
            return view->identity();
    return defaults;
}

bool CEffectEditorView::ConfigureParam(std::size_t bindingOffset, std::uint32_t registerOffset)
{
    std::uint8_t* block = m_state.Block();
    FxRecord& record = m_state.Current();
    // The dialog works on a copy, and the record takes it over only when a change is reported.
    // Without a block, the register pointer is passed as null, not as a bare offset.
    tagFXBinding binding = RecordBinding(record, bindingOffset);
    const bool changed = ConfigureAutomation(binding, block ? block + registerOffset : nullptr,
                                             [this](AutomationDialogModel& model) { RunAutomationDialog(model, this); });
    if (changed) {
        SetRecordBinding(record, bindingOffset, binding);
        MarkEdited();
        for (FxSkinnedWnd* pane : m_panes)
            if (pane)
                pane->Invalidate(1);
        update();
    }
    return changed;
}

void CEffectEditorView::ShowControllerSelections()
{
    ControllerSelectionModel model(m_id.spec->SelectionRows(m_state.Current()), m_id.spec->ResetOrder(m_state.Current()));
    RunControllerSelections(model, m_state.Current(), this);
    // The dialog has the current record in hand and may change any binding in it, so every pane is
    // redrawn.
    for (FxSkinnedWnd* pane : m_panes)
        if (pane)
            pane->Invalidate(1);
}

QRect CEffectEditorView::ButtonRect(int button)
{
    switch (button) {
    case kLoad:
        return QRect(376, 7, 54, 18);
    case kSave:
        return QRect(430, 7, 54, 18);
    case kHelp:
        return QRect(541, 10, 17, 14);
    case kClose:
        return QRect(558, 10, 17, 14);
    default:
        return {};
    }
}

// The rectangles of Load and Save touch without overlapping: Load covers x 376 to 429, so x 430 is
// already Save. No hit gives kNone, which is 0, so the result can be tested as a condition.
int CEffectEditorView::ButtonAt(QPoint p)
{
    for (int b : {kLoad, kSave, kHelp, kClose})
        if (ButtonRect(b).contains(p))
            return b;
    return kNone;
}

// Waiting until the first paint gives the host time to attach an effect after creating the pane.
// The invalidations just schedule paints, so they are allowed from within paintEvent.
void CEffectEditorView::FirstPaint()
{
    m_state.Initialise();
    for (FxSkinnedWnd* pane : m_panes)
        if (pane)
            pane->Invalidate(1);
}

void CEffectEditorView::paintEvent(QPaintEvent*)
{
    if (!m_state.Initialised())
        FirstPaint();
    // Just the top 30 rows are painted here. The view is marked opaque, so Qt clears nothing below
    // them and that area depends on the panes covering it.
    QPainter p(this);
    p.drawPixmap(0, 0, Art(185), 0, 0, kWidth, 30);
    p.setFont(font());
    p.setPen(FxSkinnedWnd::kText);
    m_shownName = m_state.ProgramName();
    p.drawText(NameRect(), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(m_shownName));
    p.drawPixmap(300, 10, Art(216), 0, m_state.CompareState() == 1 ? 15 : 0, 40, 15);
    // The pressed picture lies to the right of the normal one and the buttons are stacked: Save
    // pressed is taken from (54, 21), Load at rest from (0, 0).
    p.drawPixmap(376, 7, Art(215), m_pressed == kLoad ? 54 : 0, 0, 54, 21);
    p.drawPixmap(430, 7, Art(215), m_pressed == kSave ? 54 : 0, 21, 54, 21);
    p.drawPixmap(537, 10, Art(223), m_pressed == kHelp ? 17 : 0, 0, 17, 14);
    p.drawPixmap(554, 10, Art(223), m_pressed == kClose ? 17 : 0, 14, 17, 14);
}

// The order decides what a click means: button, name box, compare switch, and whatever is left
// drags the host window.
void CEffectEditorView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pt = e->position().toPoint();
    if (int b = ButtonAt(pt)) {
        m_pressed = b;
        // The grab brings the release here even when the pointer has left the button;
        // mouseReleaseEvent undoes it.
        grabMouse();
        RepaintTopBar();
        return;
    }
    if (NameRect().contains(pt)) {
        OpenChooser();
        return;
    }
    if (m_state.CompareClick(pt.x(), pt.y())) {
        for (FxSkinnedWnd* pane : m_panes)
            if (pane)
                pane->Invalidate(1);
        RepaintTopBar();
        return;
    }
    m_pressed = kDragHost;
    m_dragOrigin = e->globalPosition().toPoint();
    grabMouse();
}

void CEffectEditorView::mouseMoveEvent(QMouseEvent* e)
{
    if (m_pressed == kDragHost) {
        const QPoint now = e->globalPosition().toPoint();
        DragHostWindow(m_dragOrigin, now);
        m_dragOrigin = now;
    }
}

// A button acts on release, and only if the pointer is still over it, so sliding off cancels the
// click. The grab and m_pressed are cleared before the action because Save and Load open modal
// dialogs that need the mouse.
void CEffectEditorView::mouseReleaseEvent(QMouseEvent* e)
{
    if (m_pressed == kNone)
        return;
    releaseMouse();
    const int pressed = m_pressed;
    m_pressed = kNone;
    RepaintTopBar();
    if (pressed == kDragHost || !ButtonRect(pressed).contains(e->position().toPoint()))
        return;
    switch (pressed) {
    case kClose:
        OnClose();
        break;
    case kHelp:
        OnHelp();
        break;
    case kSave:
        OnSave();
        break;
    case kLoad:
        OnLoad();
        break;
    default:
        break;
    }
}

// When the view gets the focus while the popup slider is open, or when the block change pane asks
// for it, that pane takes the keyboard back.
void CEffectEditorView::focusInEvent(QFocusEvent*)
{
    FxSkinnedWnd* program = m_panes[kPaneBlockChange];
    if (program && ((m_popup && m_popup->isVisible()) || program->TakesViewFocus()))
        program->setFocus();
}

void CEffectEditorView::OpenChooser()
{
    if (m_chooser)
        m_chooser->Open();
}

// The host is asked to hide the window, and the timer stops so that a closed editor no longer
// polls the engine. ShowPane(true) starts it again.
void CEffectEditorView::OnClose()
{
    CFxEditorComponent* c = CurrentComponent();
    if (!c)
        return;
    if (c->host())
        c->host()->HideEffectWindow();
    StopTimer();
}

void CEffectEditorView::OnHelp()
{
    CFxEditorComponent* c = CurrentComponent();
    // GetHelpFile writes up to kComponentTextChars, so the buffer must be that large. If it finds
    // no path, the click does nothing; a file that cannot be read or opened is reported.
    char path[kComponentTextChars];
    if (!c || !c->GetHelpFile(path))
        return;
    if (::access(path, R_OK) != 0 || !orbi::ShellOpen(path))
        orbi::UserPrompt("The help file " + std::string(path) + " could not be opened.", "", MB_OK | MB_ICONEXCLAMATION);
}

void CEffectEditorView::OnSave()
{
    // The state decides what is saved and when the dialog runs; the view contributes just the
    // dialog.
    m_state.Save([this](FxRecord& record) { return RunSaveDialog(m_state.Store(), record, this); });
    update();
}

void CEffectEditorView::OnLoad()
{
    m_state.Load([this](FxRecord& record) { return RunLoadDialog(m_state.Store(), record, this); });
    for (FxSkinnedWnd* pane : m_panes)
        if (pane)
            pane->Invalidate(1);
    update();
}

// ---- the frame -------------------------------------------------------------------------------------------

bool CEffectEditorFrame::CreateFrame(const EditorIdentity& id, QWidget* parent)
{
    SetTipTable(&Texts());
    if (!Create(kWsChild | kWsVisible, QRect(QPoint(0, 0), id.frameSize), parent, 200))
        return false;
    setObjectName(QString::fromLatin1(id.frameName));
    QFont f("Liberation Sans");
    f.setPixelSize(14);
    setFont(f);
    setWindowTitle(QString::fromLatin1(id.frameText));
    return true;
}

// A second call keeps the existing view and ignores the services passed in.
bool CEffectEditorFrame::CreateView(const EditorIdentity& id, FxServices services)
{
    if (m_view)
        return true;
    m_view = new CEffectEditorView(id, std::move(services), this);
    m_view->show();
    return true;
}

// Binding comes first, because the sync reads from the block the state is bound to.
void CEffectEditorFrame::Attach(FxInstance* instance)
{
    if (m_view && instance) {
        m_view->BindPanes(instance);
        m_view->SyncFromEngine();
    }
}

// ---- the component ------------------------------------------------------------------------------------------

namespace {

// Not an owning pointer. The first component built claims it, CreatePane and AttachEffect move it
// to the one in use, and that component's destructor clears it without passing it to another.
CFxEditorComponent* g_current = nullptr;

// Holds the effect without owning it, so the effect must outlive the adapter.
class PluginInstance final : public FxInstance {
public:
    explicit PluginInstance(CEffectsPlugin* effect) : m_effect(effect) {}
    std::uint8_t* Block() override { return static_cast<std::uint8_t*>(m_effect->GetInterface()); }
    bool ReadInstanceWord(std::uint32_t offset, std::uint32_t* value) override
    {
        return m_effect->ReadInstanceWord(offset, value);
    }
    bool GetBypass() override { return m_effect->GetBypassMode(); }
    void SetBypass(bool bypass) override { m_effect->SetBypassMode(bypass); }
    int AddAutomation(void* reg, int port, int channel, int controller) override
    {
        // Values are narrowed to a byte: 0 to 255 pass unchanged, while 256 would become 0 and -1
        // would become 255.
        return int(m_effect->AddAutomation(reg, BYTE(port), BYTE(channel), BYTE(controller)));
    }
    int RemoveAutomation(void* reg) override { return int(m_effect->RemoveAutomation(reg)); }
    int IsAutomated(void* reg) override { return int(m_effect->IsAutomated(reg)); }
    bool RefreshAutomation(void* reg) override { return m_effect->RefreshAutomation(reg) != 0; }

private:
    CEffectsPlugin* m_effect;
};

}  // namespace

std::unique_ptr<FxInstance> MakePluginInstance(CEffectsPlugin* effect)
{
    return effect ? std::make_unique<PluginInstance>(effect) : nullptr;
}

CFxEditorComponent* CurrentComponent() { return g_current; }

// Looking up this function's own address finds the library that contains it, not the host program.
// This works because each editor library has its own hidden copy. The result is empty when the
// lookup fails.
std::string LibraryPath()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&LibraryPath), &info) || !info.dli_fname)
        return {};
    return orbi::CanonicalPath(info.dli_fname);
}

// "/opt/fx/TapDelay.so" becomes "/opt/fx/tapdelay.html": the folder keeps its case, which matters
// on a case-sensitive file system.
std::string HelpPathOf(const std::string& libraryPath)
{
    if (libraryPath.empty())
        return {};
    const std::string folder = orbi::PathFolder(libraryPath);
    const std::string name = orbi::AsciiLower(orbi::PathName(orbi::PathWithExtension(libraryPath, "html")));
    return folder.empty() ? name : orbi::PathJoin(folder, name);
}

CFxEditorComponent::CFxEditorComponent(const EditorIdentity& id) : m_id(id)
{
    if (!g_current)
        g_current = this;
}

CFxEditorComponent::~CFxEditorComponent()
{
    if (g_current == this)
        g_current = nullptr;
    // If the parent window has already deleted the frame, the QPointer is null and this does
    // nothing. Otherwise the frame and its view go now, before m_instance, which is destroyed
    // after this body and which the view still points to.
    delete m_frame.data();
}

FxServices CFxEditorComponent::Services()
{
    FxServices s;
    // The component is looked up at each call instead of being captured, so the function holds no
    // pointer that could outlast it. On failure `rate` is left untouched.
    s.engineRate = [](std::uint32_t* rate) {
        CFxEditorComponent* c = CurrentComponent();
        ComponentEngineInfo info{8, 0};
        if (!c || !c->host() || !c->host()->GetEngineInfo(&info, sizeof info) || info.sampleRate == 0)
            return false;
        *rate = info.sampleRate;
        return true;
    };
    // Blocks the calling thread for at least `ms`, in naps of 10: a wait of 25 takes three naps,
    // about 30 ms. Zero returns at once.
    s.sleep = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QThread::msleep(10);
    };
    s.beep = [] { QApplication::beep(); };
    // Qt stacks override cursors, so each call with true needs a matching one with false.
    s.waitCursor = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    return s;
}

int CFxEditorComponent::GetCaps() { return kComponentHasPane | kComponentHasHelp; }

char* CFxEditorComponent::GetHelpFile(char* buffer)
{
    if (!buffer)
        return nullptr;
    // Clearing the start makes the buffer read as an empty string if no help path can be found.
    std::memset(buffer, 0, 4);
    const std::string help = HelpPathOf(LibraryPath());
    if (help.empty() || !orbi::CopyPathToField(buffer, kComponentTextChars, help))
        return nullptr;
    return buffer;
}

// While a frame exists it is returned as it is and the new parent is ignored. If Qt has deleted it
// with its parent, m_frame is null and a new one is built.
QWidget* CFxEditorComponent::CreatePane(QWidget* parent)
{
    if (m_frame)
        return m_frame;
    m_parent = parent;
    auto* frame = new CEffectEditorFrame();
    g_current = this;
    if (!frame->CreateFrame(m_id, parent)) {
        delete frame;
        return nullptr;
    }
    m_frame = frame;
    frame->CreateView(m_id, Services());
    // This prepares the instance but does not bind it to the view; AttachEffect does that once the
    // frame exists.
    if (m_effect && !m_instance)
        m_instance = MakePluginInstance(m_effect);
    return m_frame;
}

QWidget* CFxEditorComponent::CreateView(QWidget* parent)
{
    m_parent = parent;
    return nullptr;
}

// A hidden editor stops polling the engine. The answer is true even when there is no frame.
bool CFxEditorComponent::ShowPane(bool show)
{
    if (m_frame) {
        m_frame->setVisible(show);
        if (CEffectEditorView* v = m_frame->view()) {
            if (show)
                v->StartTimer();
            else
                v->StopTimer();
        }
    }
    return true;
}

bool CFxEditorComponent::ShowView(bool) { return true; }

void CFxEditorComponent::SetHost(CComponentHost* host) { m_host = host; }

int CFxEditorComponent::GetEffectId() { return m_id.spec->EffectId(); }

void CFxEditorComponent::AttachEffect(CEffectsPlugin* effect)
{
    if (!effect)
        return;
    // Attaching the same effect again keeps its instance but still rebinds and syncs the view. An
    // effect that arrives before the pane is remembered.
    if (effect != m_effect || !m_instance) {
        m_effect = effect;
        m_instance = MakePluginInstance(effect);
    }
    if (!m_frame)
        return;
    g_current = this;
    m_frame->Attach(m_instance.get());
}

// Needs no window: a temporary adapter serves the call, and the attached effect and instance stay
// as they are.
void CFxEditorComponent::RefreshAutomation(CEffectsPlugin* effect)
{
    if (!effect)
        return;
    PluginInstance instance(effect);
    EditorState::RefreshAutomation(*m_id.spec, &instance);
}

// The caller owns the result and must return it through FreeComponentInterface. The component
// refers to `id`, which therefore has to outlive it.
CComponentInterface* GetComponentInterface(const EditorIdentity& id, int category)
{
    if (category != kComponentEffects)
        return nullptr;
    return new CFxEditorComponent(id);
}

void FreeComponentInterface(CComponentInterface* component)
{
    // The cast is unchecked, so the pointer must have come from GetComponentInterface; null is
    // harmless.
    delete static_cast<CFxEditorComponent*>(component);
}

int RegisterComponent(const EditorIdentity& id)
{
    const std::string path = LibraryPath();
    // A path exactly as long as the limit is refused too, since the terminating null needs a
    // place.
    if (path.empty() || path.size() >= kComponentTextChars) {
        orbi::UserPrompt(id.registerFailure, "", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    RegisterEffects(id.displayName, path.c_str());
    return 1;
}

int UnregisterComponent(const EditorIdentity& id)
{
    UnregisterEffects(id.displayName, LibraryPath().c_str());
    return 1;
}

}  // namespace orbi::fxed
