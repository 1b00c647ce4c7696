// The region view's dimension layout commands, sample drops, articulation copy and paste and
// macros: the window side of editor/models/region_dim_cmds.h, region_drop.h and region_macro.h.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>

#include "editor/document/zr_doc.h"
#include "editor/models/region_drop.h"
#include "editor/models/region_macro.h"
#include "editor/views/grid_case_grid.h"
#include "editor/views/grid_dimension_grid.h"
#include "editor/views/inst_data_source.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/main_frame.h"
#include "editor/views/region_dialogs.h"
#include "editor/views/region_view.h"
#include "instfile/region.h"

namespace orbiedit {

namespace {

// One drag record of a format, when the data carries it whole with the writer's token.
std::optional<clip::IndexPayload> ReadIndex(const QMimeData* data, clip::Format format, const CZrDoc& doc,
                                            bool& fromDoc) {
  QByteArray bytes;
  clip::InstanceToken token{};
  // The tests run in order, and the first that fails ends the read: no data, then no payload in
  // this format. Like a block that fails to decode, this gives nullopt and leaves fromDoc as the
  // caller had it.
  if (!data || !ClipboardPayload(data, format, bytes, token)) return std::nullopt;
  const std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
  clip::IndexPayload index;
  if (!clip::DecodeIndex(block, index)) return std::nullopt;
  // Only a record that decoded gets this far, so fromDoc means something only when the returned
  // optional holds a value.
  fromDoc = clip::IsSameDocument(token, index.source, &doc);
  return index;
}

// Reads the two formats independently, so one drag can fill the wave, the group, both or neither.
// It keeps nothing between calls; each drag move and the drop itself read the data again.
DropData ReadDrop(const QMimeData* data, const CZrDoc& doc) {
  DropData d;
  d.wave = ReadIndex(data, clip::Format::WaveIndex, doc, d.waveFromThisDocument);
  d.group = ReadIndex(data, clip::Format::WavegroupIndex, doc, d.groupFromThisDocument);
  return d;
}

// The macro items of the popups: enabled with a current instrument and region.
std::vector<MacroMenuItem> CurrentMacroItems(CZrDoc& doc, CMainFrame* main) {
  // Stands in for the macro list when the view has no main frame, so the items are then built from
  // an empty list.
  static const MacroList none;
  const bool canApply = doc.GetCurrentInstrument() && doc.GetCurrentRegion();
  return MacroMenuItems(main ? main->Macros() : none, canApply);
}

}  // namespace

// Runs last in the constructor, because the buttons, the grids and the mediator that DimsCommand
// reaches through EditParts must exist by then.
void CRegionFormView::ConnectDimsCommands() {
  setAcceptDrops(true);
  connect(m_stereoMono, &QPushButton::clicked, this, [this] { DimsCommand(kCmdStereoMono); });
  connect(m_macroApply, &QPushButton::clicked, this, [this] { DimsCommand(kIdMacroApply); });
  connect(m_macroSave, &QPushButton::clicked, this, [this] { DimsCommand(kIdMacroSave); });
  connect(m_macroEdit, &QPushButton::clicked, this, [this] { DimsCommand(kIdMacroEdit); });
  // The grids' "Apply macro" submenus list what the "Apply >" popup lists.
  const GridMacroItems items = [this] { return CurrentMacroItems(m_doc, m_main); };
  // The grids get a function, not a finished list, so each call reads the macros and the current
  // instrument and region as they are then.
  m_dim->SetMacroItems(items);
  for (CCaseGrid* grid : m_grids) grid->SetMacroItems(items);
}

// Gathers pointers to the models and the mediator for one command. The result owns none of them
// and must not outlive the view, so each command builds its own.
RegionEditParts CRegionFormView::EditParts() {
  RegionEditParts p;
  p.doc = &m_doc;
  p.mediator = m_mediator.get();
  p.graph = &m_graph->Model();
  p.dim = &m_dim->Model();
  for (std::size_t i = 0; i < m_grids.size(); ++i) p.grids[i] = &m_grids[i]->Model();
  p.widgets = this;
  // The frame is looked up when the callback runs. Without a main frame, or a frame for this
  // document, it does nothing.
  p.updateInstrumentItem = [this] {
    if (CZrFrame* frame = m_main ? m_main->FrameOf(&m_doc) : nullptr) frame->UpdateInstrumentItem();
  };
  return p;
}

// Returns true once the id is known here, even if nothing was done, as with a cancelled dialog or
// a missing main frame. False lets Command go on to its other ids and Send go on to the mediator.
bool CRegionFormView::DimsCommand(int command) {
  DimCommand dimCommand{};
  int grid = -1;
  RegionEditParts parts = EditParts();
  if (DimCommandOf(command, dimCommand, grid)) {
    // EditDimension picks the target and calls the lambda for the user's choice. The lambda
    // dereferences the current instrument, so it may run only while the document has one.
    EditDimension(parts, dimCommand, grid, m_applyToAll,
                  [this](CVoxRegion& region, const DimTarget& t, bool applyToAll) -> std::optional<DimChoice> {
                    CDimensionDlg dialog(m_doc, *m_doc.GetCurrentInstrument(), region, t.slot, t.others, applyToAll,
                                         t.fixed, this);
                    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
                    // The model is a member of the local dialog, so the choice is built from it
                    // before the dialog goes out of scope.
                    DimensionDlgModel& m = dialog.Model();
                    return DimChoice{m.Resolution(), m.Controller(), m.KeepLower(), m.Description(), m.StateNames(),
                                     dialog.ApplyToAll()};
                  });
  } else if (command == kCmdCopyArticulation) {
    // The clipboard belongs to the main frame, not to this view. It is marked full only after a
    // successful copy; a failed one leaves the mark alone.
    if (m_main && CopyArticulation(parts, m_main->ArtClipboard())) m_main->SetArtClipboardFull();
  } else if (command == kCmdPasteArticulation) {
    if (m_main && m_main->ArtClipboardFull()) PasteArticulation(parts, m_main->ArtClipboard());
  } else if (command == kCmdMapToNullSample) {
    MapToNullSample(parts);
  } else if (command == kIdMacroSave) {
    if (m_main) m_main->SaveMacro(m_dim->GetCurrentSubregion());
  } else if (command == kIdMacroEdit) {
    if (m_main) m_main->EditMacros();
  } else if (command == kIdMacroApply) {
    MacroPopup();
  } else if (command >= kCmdApplyMacroFirst && command <= kCmdApplyMacroLast) {
    // The offset from the first id is the index in the macro list: the first id plus 2 applies
    // entry 2.
    ApplyMacro(command - kCmdApplyMacroFirst);
  } else {
    return false;
  }
  return true;
}

// --- Macros --------------------------------------------------------------------------------------

void CRegionFormView::ApplyMacro(int macro) {
  // The id range is fixed while the list varies in length, so an index past its end is dropped
  // silently.
  if (!m_main || macro < 0 || macro >= static_cast<int>(m_main->Macros().size())) return;
  ApplyArtMacro(*m_main->Macros()[static_cast<std::size_t>(macro)]);
}

bool CRegionFormView::MacroFocusOk() const {
  // Asks the window for its focus widget, which Qt remembers even while the window is inactive.
  const QWidget* focus = window()->focusWidget();
  if (!focus) return false;
  // isAncestorOf is false for the widget itself, hence the separate equality test.
  const auto within = [focus](const QWidget* w) { return w == focus || w->isAncestorOf(focus); };
  if (within(m_graph) || within(m_dim)) return true;
  for (const CCaseGrid* g : m_grids)
    if (within(g)) return true;
  return false;
}

bool CRegionFormView::ApplyArtMacro(const CArtMacro& macro) {
  RegionEditParts parts = EditParts();
  // The qualifier is needed: inside the class the member ApplyMacro(int) hides the free function.
  // The message runs modally, so the free function waits until it closes.
  return orbiedit::ApplyMacro(parts, macro, MacroFocusOk(), [this](const std::string& caption, const std::string& text) {
    CTimedMessageDlg message(this);
    message.SetCaption(QString::fromStdString(caption));
    message.SetText(QString::fromStdString(text));
    message.exec();
  });
}

void CRegionFormView::MacroPopup() {
  QMenu menu(m_main ? static_cast<QWidget*>(m_main) : this);
  for (const MacroMenuItem& item : CurrentMacroItems(m_doc, m_main)) {
    QAction* action = menu.addAction(QString::fromStdString(item.text));
    action->setData(item.id);
    action->setEnabled(item.enabled);
  }
  // Points at a local menu, so it is set only while exec runs and cleared before the menu is
  // destroyed.
  m_macroMenu = &menu;
  QAction* chosen = menu.exec(m_macroApply->mapToGlobal(m_macroApply->rect().bottomLeft()));
  m_macroMenu = nullptr;
  // The command runs once the popup has gone and the keyboard graph holds the focus.
  m_graph->setFocus(Qt::OtherFocusReason);
  // Null means the popup closed without a choice. With the focus on the graph MacroFocusOk is
  // true; on the Apply button it would be false.
  if (chosen) DimsCommand(chosen->data().toInt());
}

// --- Drops of samples and sample groups ----------------------------------------------------------

bool CRegionFormView::DragAcceptable(const QDropEvent* event) const {
  // The event's position is relative to this view, so it is mapped to the grid before the
  // comparison with the grid's rectangle.
  const QPoint p = m_dim->mapFrom(this, event->position().toPoint());
  return AcceptDragOver(m_doc, ReadDrop(event->mimeData(), m_doc), m_dim->ClientRect().contains(p));
}

void CRegionFormView::dragEnterEvent(QDragEnterEvent* event) {
  // Entering is always taken, so that the moves over the grid are seen.
  event->setDropAction(DragAcceptable(event) ? Qt::CopyAction : Qt::IgnoreAction);
  event->accept();
}

void CRegionFormView::dragMoveEvent(QDragMoveEvent* event) {
  if (DragAcceptable(event)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void CRegionFormView::dropEvent(QDropEvent* event) {
  const QPoint p = m_dim->mapFrom(this, event->position().toPoint());
  RegionEditParts parts = EditParts();
  // Drop gets the position in grid coordinates and does the edit. Any result but Accepted is
  // ignored, so the drag source is not told of a copy.
  if (Drop(parts, ReadDrop(event->mimeData(), m_doc), m_dim->rect().contains(p), p.x(), p.y()) == DropResult::Accepted) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace orbiedit
