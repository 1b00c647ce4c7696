/*
 * Connects the region editing commands to Qt's clipboard, modal dialogs and shortcut keys. A key
 * press triggers an action that ends in Command, which passes the id and a freshly taken context
 * to RegionCommands. That object is given the clipboard, the dialogs and this view's host
 * interface when it is made, and works through them. A region set goes out as a CInstDataSource
 * and comes back as plain bytes with an instance token.
 */
#include "editor/views/region_cmds_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QListWidget>
#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "editor/document/editor_strings.h"
#include "editor/models/region_cmds_raw.h"
#include "editor/document/zr_doc.h"
#include "editor/views/grid_dimension_grid.h"
#include "editor/views/inst_data_source.h"
#include "editor/views/kbgraph_region_dlg.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/region_dialogs.h"
#include "editor/views/zr_frame.h"
#include "host/core/ui/kit.h"

namespace orbiedit {

using orbi::host::ui::SetControlId;

CRawCaseDlg::CRawCaseDlg(const CVoxSubregion& cell, QWidget* parent) : QDialog(parent) {
  SetControlId(this, 152);
  setWindowTitle(QStringLiteral("Subregion parameters - raw mode"));
  auto* layout = new QVBoxLayout(this);
  m_list = new QListWidget(this);
  SetControlId(m_list, kRawCaseListId);
  m_list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  for (const std::string& line : RawCaseLines(cell)) m_list->addItem(QString::fromStdString(line));
  m_list->setMinimumSize(520, 420);
  layout->addWidget(m_list);
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(ok);
}

// --- Clipboard ---------------------------------------------------------------------------------

bool RegionClipboard::OffersRegionSet() const {
  // Only the format is looked for, not the bytes, so a later FetchRegionSet can still fail.
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return data && data->hasFormat(QString::fromStdString(clip::FormatMime(clip::Format::RegionSet)));
}

void RegionClipboard::PutRegionSet(CZrDoc& doc, CVoxInstrument& regions) {
  auto* source = new CInstDataSource(m_progress);
  // When caching fails, a fresh source with nothing cached takes its place, so the clipboard's
  // earlier content is replaced in either case.
  if (!source->CacheInstrument(&doc, &regions, clip::Format::RegionSet, false)) {
    delete source;
    source = new CInstDataSource(m_progress);
  }
  // The clipboard takes ownership of the source, so it must not be deleted after this call.
  QApplication::clipboard()->setMimeData(source);
}

bool RegionClipboard::FetchRegionSet(CZrDoc& target, std::vector<std::uint8_t>& payload, clip::InstanceToken& token) {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!data) return false;
  QByteArray bytes;
  {
    // The scope names the target's file just while the payload is asked for and ends with the
    // braces. On failure `payload` keeps its old content.
    PasteTargetScope scope(&target.File());
    if (!ClipboardPayload(data, clip::Format::RegionSet, bytes, token)) return false;
  }
  payload.assign(bytes.begin(), bytes.end());
  return true;
}

// --- Dialogs -----------------------------------------------------------------------------------

RegionCmdDialogs::RegionCmdDialogs(QWidget* parent)
    : m_parent(parent), m_properties(std::make_unique<RegionPropertiesDialogPrompt>(parent)) {}

// Defined here because the header only forward-declares RegionPropertiesDialogPrompt, and the
// unique_ptr needs the complete type to delete it.
RegionCmdDialogs::~RegionCmdDialogs() = default;

int RegionCmdDialogs::Prompt(const std::string& text, UINT style) {
  return orbi::UserPrompt(text, EditorString(IDS_EDITOR_TITLE), style);
}

std::optional<IRegionCmdDialogs::Transposition> RegionCmdDialogs::Transpose() {
  CTransposeDlg dialog(m_parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return Transposition{dialog.HalfSteps(), dialog.Cents()};
}

void RegionCmdDialogs::RawCase(const CVoxSubregion& cell) {
  CRawCaseDlg dialog(cell, m_parent);
  dialog.exec();
}

IRegionPropertiesPrompt& RegionCmdDialogs::RegionProperties() { return *m_properties; }

// --- In the region view ------------------------------------------------------------------------

RegionViewCommands::RegionViewCommands(CZrDoc& doc, CKeyboardGraph& graph, CDimensionGrid& dim,
                                       const std::vector<QWidget*>& grids, QWidget& view, IProgressSink* progress)
    : m_doc(doc), m_graph(graph), m_dim(dim), m_view(view), m_clipboard(progress), m_dialogs(&view) {
  // The base IRegionCmdHost is private, so the conversion must be made here, inside the class;
  // make_unique could not do it. m_commands is the last member and is destroyed first, while the
  // clipboard and dialogs it was given still exist.
  m_commands = std::make_unique<RegionCommands>(doc, graph.Model(), m_clipboard, m_dialogs,
                                              static_cast<IRegionCmdHost&>(*this));
  const std::pair<int, QList<QKeySequence>> keys[] = {
      {kCmdCopy, {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}},
      {kCmdCut, {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}},
      {kCmdPaste, {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}},
      {kCmdDeleteRegions, {QKeySequence(Qt::Key_Delete)}},
      {kCmdRawCase, {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)}},
  };
  std::vector<QWidget*> owners = grids;
  owners.push_back(&graph);
  owners.push_back(&dim);
  for (const auto& [command, sequences] : keys) {
    auto* action = new QAction(&view);
    action->setShortcuts(sequences);
    // With Qt::WidgetShortcut a key acts only while a widget holding the action has the focus, so
    // the one action is added to every owner; an owner left out would not react to the keys.
    action->setShortcutContext(Qt::WidgetShortcut);
    action->setData(command);
    for (QWidget* owner : owners) owner->addAction(action);
    QObject::connect(action, &QAction::triggered, &view, [this, command] { Command(command); });
  }
}

RegionViewCommands::~RegionViewCommands() = default;

bool RegionViewCommands::Command(int command) {
  if (!RegionCommands::Handles(command)) return false;
  m_commands->Execute(command, m_commands->Context());
  return true;
}

int RegionViewCommands::CurrentSample() const {
  // The frame lies some levels above the view, so the parents are climbed until one is a CZrFrame;
  // without one the answer is -1.
  for (QWidget* w = m_view.parentWidget(); w; w = w->parentWidget())
    if (auto* frame = qobject_cast<CZrFrame*>(w)) return frame->CurrentSample();
  return -1;
}

int RegionViewCommands::CurrentCase() const {
  const CVoxRegion* region = m_doc.GetCurrentRegion();
  return region ? static_cast<int>(m_dim.GetCurrentCase()) : -1;
}

// The sheet is refreshed only when the dimension grid has a region and it is the document's
// current one. The first test matters because two null regions would also compare equal.
void RegionViewCommands::Repaint() {
  m_graph.update();
  m_dim.update();
  m_view.update();
  // The sheet shows the case as the command left it (a transposed unity note, a pasted region).
  if (m_dim.Model().Region() && m_dim.Model().Region() == m_doc.GetCurrentRegion()) m_dim.ShowCurrentCaseInSheet();
}

void RegionViewCommands::UpdateOtherViews() { m_doc.UpdateAllViews(&m_view); }

}  // namespace orbiedit
