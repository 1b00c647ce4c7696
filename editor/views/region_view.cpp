/*
 * Builds the region editor's pane: a keyboard graph on top, a dimension grid, case grids and a
 * scrolled articulation sheet below it, and a row of buttons at the bottom. The children report
 * through Send and Post; layout and macro commands are handled in the view, other notices go to a
 * mediator, which works on the children's models and calls back into the view for window work.
 * Construction must run from children to mediator to editing commands to stored settings, since
 * each uses the one before. The destructor saves those settings while their owners still exist.
 */
#include "editor/views/region_view.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSlider>
#include <QToolButton>

#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/models/kbgraph_display.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_pages.h"
#include "editor/views/editor_shell.h"
#include "editor/views/grid_case_grid.h"
#include "editor/views/grid_dimension_grid.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/main_frame.h"
#include "editor/views/region_cmds_dialogs.h"
#include "enginectl/kx_connection.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "instfile/region.h"
#include "platform/registry/registry.h"

namespace orbiedit {

namespace {

constexpr int kButtonHeight = 23;
constexpr int kCaseGridHeight = 48;  // the case grid placeholders' height
constexpr int kFormWidth = 627;      // form 141 in pixels
constexpr int kFormHeight = 396;
// The sheet's window takes at least this much of a smaller view, and leaves the keyboard graph
// and the grids at least their own share of a larger one.
constexpr int kSheetWidth = 440;
constexpr int kSheetHeight = 330;
constexpr int kMinGridsWidth = 200;
constexpr int kMinGraphHeight = 100;

// The pictures of the two buttons: envelope graphics off (243) and on (244), the three
// select-lock modes (245-247).
QImage PaintButtonBitmap(int id) {
  // The same 22 by 16 as the icon size set in BitmapButton, so the picture is shown unscaled.
  QImage image(22, 16, QImage::Format_ARGB32);
  image.fill(QColor(212, 208, 200));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  if (id == kBitmapEnvOff || id == kBitmapEnvOn) {
    p.setPen(QPen(id == kBitmapEnvOn ? QColor(0, 0, 160) : QColor(128, 128, 128), 1.5));
    const QPointF env[] = {{2, 14}, {6, 3}, {10, 7}, {16, 7}, {20, 14}};
    p.drawPolyline(env, 5);
    if (id == kBitmapEnvOff) {
      p.setPen(QPen(QColor(160, 0, 0), 1.5));
      p.drawLine(3, 2, 19, 14);
    }
  } else {
    // The lock pictures have consecutive ids, so the offset is the mode: 247 - 245 = 2.
    const int mode = id - kBitmapLock0;
    p.setPen(Qt::black);
    p.setBrush(mode == 0 ? QColor(255, 255, 255) : QColor(250, 210, 60));
    p.drawRect(5, 7, 12, 8);
    p.setBrush(Qt::NoBrush);
    // Open shackle for mode 0; one or two bars inside for the stereo and whole-grid locks.
    p.drawArc(QRectF(7, mode == 0 ? 0 : 2, 8, 10), 0, mode == 0 ? 150 * 16 : 180 * 16);
    // Mode 0 draws no bar, mode 1 one at x = 8, and mode 2 bars at x = 8 and 12.
    for (int i = 0; i < mode; ++i) p.drawLine(8 + 4 * i, 9, 8 + 4 * i, 13);
  }
  return image;
}

// The view's bitmaps go to the kit once; the buttons load them from there.
void RegisterRegionViewBitmaps() {
  // The static initialiser runs on the first call only, so later views and icon changes reuse the
  // registered pictures.
  static const bool done = [] {
    // Relies on the ids being consecutive: from 243 to 245 + 2 = 247 gives all five pictures.
    for (int id = kBitmapEnvOff; id <= kBitmapLock0 + 2; ++id) ::RegisterBitmapResource(id, PaintButtonBitmap(id));
    return true;
  }();
  (void)done;
}

QToolButton* BitmapButton(QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setIconSize(QSize(22, 16));
  b->resize(28, kButtonHeight);
  return b;
}

// Reads the per-user values that the destructor writes: EditTab, VelGridEnv, DisplayParam and
// DragMethod.
DWORD Read(const char* value, DWORD fallback) {
  return orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, value, fallback);
}

}  // namespace

CRegionFormView::CRegionFormView(CZrDoc& doc, ParamDisplayTable& table, CMainFrame* main, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_main(main) {
  setObjectName("RegionFormView");
  resize(kFormWidth, kFormHeight);

  // The bottom row, left to right, then the right-aligned macro controls.
  m_stereoMono = new QPushButton("Stereo/Mono", this);
  // Only x and the size count here; Layout sets y from the view's bottom edge. The macro controls
  // get just a size, because Layout also places them from the right.
  m_stereoMono->setGeometry(6, 0, 90, kButtonHeight);
  m_lockLabel = new QLabel("Select lock", this);
  m_lockLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_lockLabel->setGeometry(100, 0, 70, kButtonHeight);
  m_lock = BitmapButton(this);
  m_lock->move(174, 0);
  m_envLabel = new QLabel("Env graphs", this);
  m_envLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_envLabel->setGeometry(208, 0, 70, kButtonHeight);
  m_env = BitmapButton(this);
  m_env->move(280, 0);
  m_envTime = new QSlider(Qt::Horizontal, this);
  m_envTime->setTickPosition(QSlider::NoTicks);
  m_envTime->setGeometry(314, 0, 110, kButtonHeight - 2);
  // The range comes before the value, since a slider clamps its value to the current range. The
  // signal is connected further down, so the start value does not reach the mediator as a user's
  // move.
  m_envTime->setRange(kEnvTrackbarMin, kEnvTrackbarMax);
  m_envTime->setPageStep(1000);
  m_envTime->setValue(kEnvTrackbarStart);
  m_macroLabel = new QLabel("Macros:", this);
  m_macroLabel->resize(56, kButtonHeight);
  m_macroApply = new QPushButton("Apply >", this);
  m_macroApply->resize(60, kButtonHeight);
  m_macroSave = new QPushButton("Save", this);
  m_macroSave->resize(50, kButtonHeight);
  m_macroEdit = new QPushButton("Edit", this);
  m_macroEdit->resize(50, kButtonHeight);
  for (QWidget* w : {static_cast<QWidget*>(m_lock), static_cast<QWidget*>(m_env)}) w->installEventFilter(this);

  // Steps 2-6: the children over their areas.
  const bool envelopes = Read("VelGridEnv", 0) != 0;
  m_graph = new CKeyboardGraph(table, *this, this);
  m_graph->setObjectName("KeyboardGraph");
  m_graph->setFocusPolicy(Qt::StrongFocus);
  m_dim = new CDimensionGrid(this, this);
  m_dim->setObjectName("DimensionGrid1");
  m_dim->SetDocument(&m_doc);
  for (std::size_t i = 0; i < m_grids.size(); ++i) {
    m_grids[i] = new CCaseGrid(this, this);
    m_grids[i]->setObjectName("SmallGrid2");
    m_grids[i]->SetCaptionId(kCaseGridFirstCaptionId + static_cast<int>(i));
    m_grids[i]->SetDocument(&m_doc);
  }
  std::array<CaseGridModel*, kCaseGridCount> models{};
  std::array<const void*, kCaseGridCount> senders{};
  // Both arrays share one index per grid: the model is what the mediator works on, the widget's
  // address is what identifies that grid as the sender of a notice.
  for (std::size_t i = 0; i < m_grids.size(); ++i) {
    models[i] = &m_grids[i]->Model();
    senders[i] = m_grids[i];
  }
  m_sheetArea = new QScrollArea(this);
  m_sheetArea->setObjectName("SheetArea");
  m_sheetArea->setFrameShape(QFrame::NoFrame);
  // The sheet keeps its own size and the area scrolls over it. Layout depends on this, because it
  // reads the sheet's width and height as the full size wanted.
  m_sheetArea->setWidgetResizable(false);
  m_sheet = new CArticulationSheet(m_doc, this, static_cast<int>(Read("EditTab", 0)), nullptr, nullptr, nullptr, m_main);
  // The sheet takes the size its largest page needs; the grids and the graph take what its
  // window leaves.
  for (int page = 0; page < kArtPageCount; ++page) m_sheet->Page(page)->MakeWindow();
  // expandedTo takes the larger value in each direction: a hint of 400 by 300 and a minimum of 380
  // by 320 give 400 by 320.
  m_sheet->resize(m_sheet->sizeHint().expandedTo(m_sheet->minimumSizeHint()));
  m_sheetArea->setWidget(m_sheet);
  // The mediator is handed the widgets' own models, so the graph and the grids must be built
  // first.
  m_mediator = std::make_unique<RegionViewMediator>(static_cast<IRegionViewWidgets&>(*this), m_graph->Model(), m_dim->Model(), models);
  m_mediator->SetSenders(m_graph, m_dim, senders, m_sheet);
  m_mediator->SetDocument(&m_doc);
  m_graph->SetDocument(&m_doc, false);
  m_graph->SetCurrentCase(0, true);
  m_dim->ResetSelection();
  m_dim->SetSheet(this);

  // The editing commands and their keys.
  m_editCommands = std::make_unique<RegionViewCommands>(m_doc, *m_graph, *m_dim,
                                                        std::vector<QWidget*>(m_grids.begin(), m_grids.end()), *this,
                                                        m_main ? m_main->Progress() : nullptr);
  // The context is fetched on each query, so the states follow the present selection.
  // PaneCommandState uses the same function, which keeps both answers alike.
  m_graph->SetCommandState([this](int command) { return RegionCommandStateFor(command, m_editCommands->Context()); });

  // Steps 7-9: the buttons' pictures, the trackbar, the layout.
  m_mediator->SetEnvelopeGraphics(envelopes);
  m_mediator->SetSelectLock(m_dim->GetSelectLock(), false);
  // From here resizeEvent lays the children out. Earlier resizes were skipped, so Layout is called
  // once by hand.
  m_mediator->SetInitialised();
  Layout();

  // Steps 10-12: the stored parameter and drag method, the first refresh, the monitor.
  m_mediator->SetDisplayParam(CorrectDisplayParam(static_cast<int>(Read("DisplayParam", kDefaultDisplayParam))));
  m_mediator->SetDragMethod(CorrectDragMethod(static_cast<int>(Read("DragMethod", kDefaultDragMethod))));
  m_mediator->OnUpdate();

  connect(m_lock, &QToolButton::clicked, this, [this] { m_mediator->CycleSelectLock(); });
  connect(m_env, &QToolButton::clicked, this, [this] { m_mediator->ToggleEnvelopeGraphics(); });
  connect(m_envTime, &QSlider::valueChanged, this, [this](int v) { m_mediator->EnvelopeTrackbarMoved(v); });
  m_monitor.setInterval(kMonitorPeriodMs);
  connect(&m_monitor, &QTimer::timeout, this, [this] { m_mediator->MonitorTick(); });
  // Stays null unless the main frame, its facade and the connection all exist; SetNoteMonitor then
  // leaves the timer stopped.
  const std::uint8_t* monitor = nullptr;
  if (m_main && m_main->Facade() && m_main->Facade()->Kx())
    monitor = reinterpret_cast<const std::uint8_t*>(m_main->Facade()->Kx()->GetNoteOnMonitorBuffer());
  SetNoteMonitor(monitor);
  ConnectDimsCommands();
}

CRegionFormView::~CRegionFormView() {
  // The timer's tick calls the mediator, so it is stopped before anything is taken down.
  m_monitor.stop();
  m_dim->SetSheet(nullptr);
  // The active page must be read while the sheet still exists, so the settings are written before
  // the delete below.
  if (m_sheet) orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "EditTab", static_cast<DWORD>(m_sheet->ActivePage()));
  orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "DisplayParam", static_cast<DWORD>(m_mediator->DisplayParam()));
  orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "DragMethod", static_cast<DWORD>(m_mediator->DragMethod()));
  orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "VelGridEnv", m_mediator->EnvelopeGraphics() ? 1u : 0u);
  // The sheet goes first, hidden: taking a page down shows the next one, whose refresh would
  // ask a half-destroyed view (and its document) for the selections.
  if (m_sheet) m_sheet->hide();
  // The sheet is a child of the scroll area. Deleting a child takes it out of its parent, so the
  // area does not delete it again.
  delete m_sheet;
  // LoadCase, RefreshPages, EnableSheet and IsSheetVisible test this pointer, so calls to them
  // during the rest of the teardown do nothing.
  m_sheet = nullptr;
}

// The mediator and the graph must watch the same buffer, so both are set here together. The view
// only borrows it: the buffer has to stay valid until another pointer, or null, is set.
void CRegionFormView::SetNoteMonitor(const std::uint8_t* monitor) {
  m_mediator->SetMonitor(monitor);
  m_graph->SetNoteMonitor(monitor);
  if (monitor)
    m_monitor.start();
  else
    m_monitor.stop();
}

// Gives null for an id that is not one of these controls, so callers need to test the result.
QWidget* CRegionFormView::Control(int id) const {
  switch (id) {
    case kIdStereoMono: return m_stereoMono;
    case kIdSelectLock: return m_lock;
    case kIdEnvGraphs: return m_env;
    case kIdEnvTrackbar: return m_envTime;
    case kIdMacroApply: return m_macroApply;
    case kIdMacroSave: return m_macroSave;
    case kIdMacroEdit: return m_macroEdit;
    default: return nullptr;
  }
}

// --- Layout ------------------------------------------------------------------------------------

void CRegionFormView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize can arrive while the constructor is still running, when Layout would use children
  // that do not exist yet.
  if (m_mediator && m_mediator->Initialised()) Layout();
}

// Works from the bottom up: the button row fixes the lower limit, the sheet's area takes the
// bottom right corner, the grids share what is left beside it and the graph gets the strip above.
void CRegionFormView::Layout() {
  const int cx = width(), cy = height();
  const auto bottomAt = [](QWidget* w, int bottom) { w->move(w->x(), bottom - w->height()); };
  bottomAt(m_envTime, cy - 7);
  for (QWidget* w : {static_cast<QWidget*>(m_envLabel), static_cast<QWidget*>(m_lockLabel), static_cast<QWidget*>(m_env),
                     static_cast<QWidget*>(m_lock), static_cast<QWidget*>(m_stereoMono)})
    bottomAt(w, cy - 5);
  int right = cx - 6;
  // Placed from right to left with gaps of 5. At a width of 627 Edit starts at 571, Save at 516,
  // Apply at 451 and the label at 390.
  for (QWidget* w : {static_cast<QWidget*>(m_macroEdit), static_cast<QWidget*>(m_macroSave),
                     static_cast<QWidget*>(m_macroApply), static_cast<QWidget*>(m_macroLabel)}) {
    w->move(right - w->width(), cy - 5 - w->height());
    right = w->x() - 5;
  }
  // The sheet's window: the sheet's size where the view has room, else scrolled.
  const int bottom = m_macroLabel->y() - 1;
  // The larger of the two limits wins. A view 1000 wide gives the sheet up to 800 and the grids
  // 200; one 627 wide gives it 440, which leaves the grids only 187.
  const int roomW = std::max(kSheetWidth, cx - kMinGridsWidth), roomH = std::max(kSheetHeight, bottom - kMinGraphHeight);
  const int bar = m_sheetArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  int w = std::min(m_sheet->width(), roomW), h = std::min(m_sheet->height(), roomH);
  // A scroll bar eats into the other direction, so that side grows by the bar's thickness if there
  // is room. A sheet of 500 by 300 in a room of 440 by 330 with a bar of 15 gets 440 by 315, and
  // its full height stays in sight.
  if (w < m_sheet->width()) h = std::min(h + bar, roomH);
  if (h < m_sheet->height()) w = std::min(w + bar, roomW);
  // In a view smaller than the sheet's minimum share the area is cut to the view. The inner max
  // matters because std::clamp requires its upper bound to be no less than its lower one.
  w = std::clamp(w, 0, cx);
  h = std::clamp(h, 0, std::max(bottom, 0));
  m_sheetArea->setGeometry(cx - w, bottom - h, w, h);
  const int L = m_sheetArea->x(), T = m_sheetArea->y();
  // The dimension grid gets 55 percent of the width left of the sheet, rounded down: 187 gives
  // 102.
  const int split = L * 55 / 100;
  const int lower = cy - m_stereoMono->height() - 12;
  const int top = T + 9;
  m_dim->setGeometry(1, top, std::max(split - 1, 0), std::max(lower - top, 0));
  const int c = (lower - kCaseGridHeight) - top;
  for (int i = 0; i < kCaseGridCount; ++i) {
    // The tops are spread evenly over c. With top 46 and lower 361, c is 267 and the grids start
    // at 46, 112, 179, 246 and 313. Multiplying before dividing keeps the rounding error below one
    // pixel.
    const int y = i == kCaseGridCount - 1 ? lower - kCaseGridHeight : top + i * c / 4;
    m_grids[static_cast<std::size_t>(i)]->setGeometry(split + 6, y, std::max(L - split - 6, 0), kCaseGridHeight - 1);
  }
  m_graph->setGeometry(1, 1, std::max(cx - 1, 0), std::max(T - 1, 0));
}

// --- Notices and commands ----------------------------------------------------------------------

std::intptr_t CRegionFormView::Send(const void* sender, RegionNoticeCode code, std::intptr_t wparam,
                                    std::intptr_t lparam) {
  // Commands handled here never reach the mediator. The children are given this view as their
  // target before the mediator is built, so a notice sent that early is answered with 0.
  if (code == kNoticeCommand && DimsCommand(static_cast<int>(wparam))) return 0;
  return m_mediator ? m_mediator->Send(sender, code, wparam, lparam) : 0;
}

void CRegionFormView::Post(const void* sender, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) {
  if (m_mediator) m_mediator->Post(sender, code, wparam, lparam);
}

// The view keeps no copy of the selection: regions come from the graph's model and cases from the
// dimension grid, so the answer follows those two.
RegionSelection CRegionFormView::GetRegionSelection() const { return m_graph->Model().Selection(); }
std::uint32_t CRegionFormView::GetCaseMask() const { return m_dim->GetCaseMask(); }

void CRegionFormView::RegionNotice(int code) {
  // Goes straight to the mediator with no sender, past the command check in Send.
  m_mediator->Send(nullptr, static_cast<RegionNoticeCode>(code), 0, 0);
}

bool CRegionFormView::Command(int command) {
  // The order decides who gets an id: editing commands first, then layout and macro commands, then
  // the view's own settings. False means that nobody took it.
  if (m_editCommands && m_editCommands->Command(command)) return true;
  if (DimsCommand(command)) return true;
  // Display parameters count from 0 but drag methods from 1: the first id of each range gives 0
  // and 1 respectively.
  if (command >= kCmdFirstParam && command <= kCmdLastParam)
    m_mediator->SetDisplayParam(command - kCmdFirstParam);
  else if (command >= kCmdFirstDragMethod && command <= kCmdLastDragMethod)
    m_mediator->SetDragMethod(command - kCmdFirstDragMethod + 1);
  else if (command == kCmdStereoLock)
    m_mediator->StereoLockCommand();
  else if (command == kIdSelectLock)
    m_mediator->CycleSelectLock();
  else if (command == kCmdShowEnvelopes || command == kIdEnvGraphs)
    m_mediator->ToggleEnvelopeGraphics();
  else
    return false;
  return true;
}

bool CRegionFormView::event(QEvent* e) {
  // The type test makes the cast valid. A command that Command refuses goes on to the default
  // handling.
  if (e->type() == orbi::host::ui::CommandEvent::EventType())
    return Command(static_cast<orbi::host::ui::CommandEvent*>(e)->Command()) || QWidget::event(e);
  return QWidget::event(e);
}

bool CRegionFormView::eventFilter(QObject* watched, QEvent* e) {
  // A double click on either picture button is one more click.
  if (e->type() == QEvent::MouseButtonDblClick && (watched == m_lock || watched == m_env)) {
    // Returning true keeps the event from the button, which would otherwise take it as another
    // press. Two quick clicks thus move the lock on by two modes.
    static_cast<QToolButton*>(watched)->click();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

bool CRegionFormView::PaneCommandState(int command, bool& enabled, std::string& text) const {
  // On false the caller's enabled and text are left untouched.
  if (!m_editCommands || !RegionCommands::Handles(command)) return false;
  const RegionCommandState state = RegionCommandStateFor(command, m_editCommands->Context());
  enabled = state.enabled;
  text = state.text;
  return true;
}

void CRegionFormView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_fitted) return;
  // Set before the call is queued, so hiding and showing the view again never resizes the window a
  // second time.
  m_fitted = true;
  // The first showing, once the window has laid out its panes.
  QMetaObject::invokeMethod(this, [this] { FitFrameToForm(); }, Qt::QueuedConnection);
}

void CRegionFormView::FitFrameToForm() {
  QMdiSubWindow* frame = nullptr;
  // Climbs to the nearest MDI window. A view placed anywhere else finds none and keeps its size.
  for (QWidget* w = parentWidget(); w && !frame; w = w->parentWidget()) frame = qobject_cast<QMdiSubWindow*>(w);
  if (!frame) return;
  // The panes share what the window gains: a few rounds until this one has the form's size.
  for (int round = 0; round < 4; ++round) {
    // Only missing pixels count, so the window grows and never shrinks. A pane 400 wide asks for
    // 227 more; if it receives only half, the next round asks for the rest.
    const int dw = std::max(kFormWidth - width(), 0), dh = std::max(kFormHeight - height(), 0);
    if (!dw && !dh) break;
    frame->resize(frame->width() + dw, frame->height() + dh);
    // Layout requests are normally handled later by the event loop. Delivering them now makes
    // width() and height() current for the next round.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
}

int CRegionFormView::HelpIdAt(const QPoint& point) const {
  std::array<HelpRect, kHelpRectCount> rects{};
  // The position in this list is the index in the rectangle array, so the order must stay in step
  // with what the free HelpIdAt expects.
  const QWidget* parts[kHelpRectCount] = {m_graph,     m_dim,      m_grids[0], m_grids[1],   m_grids[2],
                                          m_grids[3],  m_grids[4], m_stereoMono, m_lock,     m_env,
                                          m_envTime,   m_macroApply, m_macroSave, m_macroEdit};
  for (int i = 0; i < kHelpRectCount; ++i) {
    const QWidget* w = parts[i];
    // A hidden control leaves an empty rectangle in its slot, so those after it keep their index.
    // This happens to the trackbar when ShowEnvelopeTrackbar hides it.
    if (!w->isVisibleTo(this)) continue;
    const QRect r = w->geometry();
    // Right and bottom lie one past the last pixel, unlike QRect::right(): left 6 and width 90
    // give 96, not 95.
    rects[static_cast<std::size_t>(i)] = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  return orbiedit::HelpIdAt(rects, point.x(), point.y());
}

// --- Window work for the mediator --------------------------------------------------------------

QWidget* CRegionFormView::ChildWidget(RegionChild child) const {
  switch (child) {
    case RegionChild::Graph: return m_graph;
    case RegionChild::DimGrid: return m_dim;
    case RegionChild::Sheet: return m_sheet;
    // Needs the case grid values of RegionChild to be consecutive from CaseGrid0, as the
    // difference is used directly as the index.
    default: return m_grids[static_cast<std::size_t>(static_cast<int>(child) - static_cast<int>(RegionChild::CaseGrid0))];
  }
}

void CRegionFormView::Repaint(RegionChild child) { ChildWidget(child)->update(); }
void CRegionFormView::Focus(RegionChild child) { ChildWidget(child)->setFocus(Qt::OtherFocusReason); }
void CRegionFormView::InvalidateRegionBar(int region) { m_graph->InvalidateRegionBar(region); }
void CRegionFormView::RefreshKeyboard() { m_graph->RefreshKeyboard(); }
void CRegionFormView::MonitorNote(int note) { m_graph->OnMonitorNote(note); }

void CRegionFormView::SetCaseGridCaption(int grid, const std::string& text, bool assigned) {
  m_grids[static_cast<std::size_t>(grid)]->SetCaption(QString::fromStdString(text), assigned);
}

void CRegionFormView::SetStatusText(const std::string& text) {
  // Stored first, so the view holds the latest text even without a main frame to show it.
  m_status = QString::fromStdString(text);
  if (m_main) m_main->SetStatusText(m_status);
}

void CRegionFormView::SetButtonBitmap(int control, int bitmap) {
  auto* button = control == kIdSelectLock ? m_lock : m_env;
  // Must come before the load, which looks the picture up by its id. Only the first call does any
  // work.
  RegisterRegionViewBitmaps();
  button->setIcon(QIcon(QPixmap::fromImage(::LoadBitmapResource(static_cast<UINT>(bitmap)))));
  button->setProperty("bitmap", bitmap);
}

void CRegionFormView::ShowEnvelopeTrackbar(bool show) { m_envTime->setVisible(show); }
void CRegionFormView::GraphDisplayParam(int param) { m_graph->SetDisplayParam(param); }
void CRegionFormView::GraphDragMethod(int method) { m_graph->SetDragMethod(method); }

void CRegionFormView::WakePosted() {
  // Several posts before the event loop runs again share one wake-up.
  if (m_wakePending) return;
  m_wakePending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the run, so a wake asked for by the posted work itself is queued anew.
        // Cleared afterwards, that request would be dropped.
        m_wakePending = false;
        m_mediator->RunPosted();
      },
      Qt::QueuedConnection);
}

// Uses isHidden and not isVisible, so the sheet counts as shown even while the window around it is
// off screen.
bool CRegionFormView::IsSheetVisible() const { return m_sheet && !m_sheet->isHidden(); }
void CRegionFormView::EnableSheet(bool enable) {
  if (m_sheet) m_sheet->setEnabled(enable);
}

void CRegionFormView::LoadCase(int caseIndex, CVoxWave* wave) {
  // Without a region the sheet is still called, with a null subregion, so that it does not go on
  // holding the previous case.
  const CVoxRegion* region = m_dim->Model().Region();
  if (m_sheet) m_sheet->LoadCase(region ? region->GetSubregion(caseIndex) : nullptr, wave);
}

void CRegionFormView::RefreshPages() {
  if (m_sheet) m_sheet->RefreshPages();
}

// --- In the instrument window ------------------------------------------------------------------

CZrFrame::PaneFactory InstallRegionView() {
  // One table serves all region views made by the factory; being static, it outlives this call.
  static ParamDisplayTable table;
  // The setter returns the factory it replaces, so setting null is the way to fetch the current
  // one before it is wrapped.
  CZrFrame::PaneFactory previous = CZrFrame::SetPaneFactory(nullptr);
  CZrFrame::SetPaneFactory([previous](CZrFrame& frame) {
    // The earlier factory runs first, so its panes are in place before the region pane is set.
    if (previous) previous(frame);
    frame.SetRegionPane(new CRegionFormView(frame.Doc(), table, &frame.Main()));
  });
  // Returned so that the caller can put the earlier factory back.
  return previous;
}

}  // namespace orbiedit
