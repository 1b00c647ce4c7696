/*
 * Shows the document's instruments as a two-level tree of banks and instruments, and carries out
 * editing commands, clipboard, drag and drop, mouse and keys on it. The nodes form a tree under
 * the model's root, and each leaf points at an instrument of the document. Marks and caret live in
 * m_sel; handlers change them there and then call Sync, which copies them to Qt's selection and
 * reports a new caret to the document and the window. Deletions take the node out before the
 * document deletes its instrument, so that no node is painted with a dead pointer.
 */
#include "editor/views/inst_tree_view.h"
#include "editor/views/tree_view_parts.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <optional>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/views/inst_data_source.h"
#include "host/core/ui/skin.h"

namespace orbiedit {

namespace {

QString Mime(clip::Format format) { return QString::fromStdString(clip::FormatMime(format)); }

// The text is shown for commands the window handles, and for the tree's own when CommandState
// returns an empty text.
struct PopupEntry {
    int command;
    const char* text;
};
// Menu 130's "Instrument" popup; 0 is a separator.
constexpr PopupEntry kInstrumentPopup[] = {
    {kCmdInstProperties, "Properties"},  {kCmdNewInstrument, "New instrument"},
    {0, nullptr},                        {kCmdTreeCut, "Cut"},
    {kCmdTreeCopy, "Copy"},              {kCmdTreePaste, "Paste"},
    {kCmdTreeDelete, "Delete"},          {0, nullptr},
    {kCmdInstrumentWizard, "Instrument wizard"}, {kCmdCombine, "Combine instruments"},
    {kCmdCrossfadeEditor, "Crossfade editor"}, {0, nullptr},
    {kCmdMoveUp, "Move up"},             {kCmdMoveDown, "Move down"},
};
// Used when the caret is on a bank; these commands are all the tree's own.
constexpr PopupEntry kBankPopup[] = {
    {kCmdTreeCut, "Cut"}, {kCmdTreeCopy, "Copy"}, {kCmdTreePaste, "Paste"}, {kCmdTreeDelete, "Delete"}};

// Divides the popup between the view and its window: a command listed here goes to CommandState
// and OnCommand, another one to the frame's FrameCommand. Keep the list in step with the cases of
// those two methods.
bool IsTreeCommand(int command)
{
    switch (command) {
    case kCmdInstProperties: case kCmdTreeCut: case kCmdTreeCopy: case kCmdTreePaste: case kCmdTreeDelete:
    case kCmdCombine: case kCmdMoveUp: case kCmdMoveDown:
        return true;
    default:
        return false;
    }
}

}  // namespace

// --- Model -------------------------------------------------------------------------------

InstTreeNode* InstTreeModel::NodeOf(const QModelIndex& index) const
{
    // The pointer was put there by index or IndexOf, so an index kept past the removal of its node
    // must not be passed in.
    return index.isValid() ? static_cast<InstTreeNode*>(index.internalPointer()) : nullptr;
}

// An invalid parent stands for the hidden root, whose children are the banks. A row out of range
// or a column other than 0 gives an invalid index.
QModelIndex InstTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const InstTreeNode* p = parent.isValid() ? NodeOf(parent) : &m_root;
    if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size()))
        return {};
    return createIndex(row, 0, p->children[static_cast<std::size_t>(row)].get());
}

// Searches the parent's children, because a node does not store its row; the answer therefore
// stays right after insertions and removals. The root and null give an invalid index.
QModelIndex InstTreeModel::IndexOf(const InstTreeNode* node) const
{
    if (!node || node == &m_root || !node->parent)
        return {};
    const auto& siblings = node->parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node)
            return createIndex(static_cast<int>(i), 0, const_cast<InstTreeNode*>(node));
    return {};
}

// A bank's parent is the root, for which IndexOf gives the invalid index that Qt expects above the
// top level.
QModelIndex InstTreeModel::parent(const QModelIndex& child) const
{
    const InstTreeNode* n = NodeOf(child);
    return n ? IndexOf(n->parent) : QModelIndex();
}

int InstTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    const InstTreeNode* p = parent.isValid() ? NodeOf(parent) : &m_root;
    return static_cast<int>(p->children.size());
}

QVariant InstTreeModel::data(const QModelIndex& index, int role) const
{
    const InstTreeNode* n = NodeOf(index);
    // While the view is frozen the answer comes before the instrument pointer is read, so painting
    // during a document reload does not touch the instruments.
    if (!n || m_view.Frozen())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(n->bank ? BankLabel(n->bankKey) : InstrumentLabel(*n->instrument));
    case Qt::EditRole:
        // A bank's label is derived from its key and has no text to edit.
        return n->bank ? QVariant() : QVariant(QString::fromUtf8(n->instrument->GetName()));
    case Qt::DecorationRole:
        return m_view.Image(n->bank ? BankImage(n->bankKey)
                                    : InstrumentImage(*n->instrument, m_view.Document().File()));
    // The drop target is painted with the highlight colour through this role; Qt's own drop
    // indicator is switched off in the view's constructor.
    case Qt::BackgroundRole:
        if (n == m_view.DropHighlight())
            return QApplication::palette().highlight();
        return {};
    default:
        return {};
    }
}

// Commits a label edit. Only an instrument's edit role is accepted, and the name is cut to
// kInstrumentNameChars here as well, so the limit does not depend on the edit box.
bool InstTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    InstTreeNode* n = NodeOf(index);
    if (!n || n->bank || role != Qt::EditRole)
        return false;
    const std::string name = value.toString().left(kInstrumentNameChars).toStdString();
    n->instrument->SetName(name.c_str());
    m_view.Document().SetModified(1, 0, 0);
    Changed(n);
    return true;
}

Qt::ItemFlags InstTreeModel::flags(const QModelIndex& index) const
{
    const InstTreeNode* n = NodeOf(index);
    // The empty area below the items accepts drops too; a paste there has no target node.
    if (!n)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (!n->bank)
        f |= Qt::ItemIsEditable;
    return f;
}

// All changes to the nodes that are not announced row by row belong inside `change`: Qt drops its
// indexes around the call, and these hold raw node pointers.
void InstTreeModel::Reset(const std::function<void()>& change)
{
    beginResetModel();
    change();
    endResetModel();
}

// The row must lie between 0 and the number of children. The returned pointer stays good until the
// node is removed, since the children are held by unique_ptr and only the pointers move when the
// vector grows.
InstTreeNode* InstTreeModel::Insert(InstTreeNode* parent, int row, std::unique_ptr<InstTreeNode> node)
{
    InstTreeNode* raw = node.get();
    // Set before the row is announced as inserted, because views then ask for the node's parent
    // and index.
    node->parent = parent;
    beginInsertRows(parent == &m_root ? QModelIndex() : IndexOf(parent), row, row);
    parent->children.insert(parent->children.begin() + row, std::move(node));
    endInsertRows();
    return raw;
}

// Destroys the node together with its children, so callers must first drop every pointer to them;
// DeleteNode does this. The row is looked up before the removal is announced.
void InstTreeModel::Remove(InstTreeNode* node)
{
    InstTreeNode* parent = node->parent;
    const QModelIndex index = IndexOf(node);
    if (!parent || !index.isValid())
        return;
    beginRemoveRows(parent == &m_root ? QModelIndex() : IndexOf(parent), index.row(), index.row());
    parent->children.erase(parent->children.begin() + index.row());
    endRemoveRows();
}

// Makes the views ask for the label, image and background again. Null or the root has no valid
// index and does nothing.
void InstTreeModel::Changed(const InstTreeNode* node)
{
    const QModelIndex index = IndexOf(node);
    if (index.isValid())
        Q_EMIT dataChanged(index, index);
}

// --- View --------------------------------------------------------------------------------

CInstTreeView::CInstTreeView(CZrDoc& doc, IInstTreeFrame* frame, QWidget* parent, IInstTreeDialogs* dialogs)
    : QTreeView(parent), m_doc(doc), m_frame(frame), m_model(*this)
{
    // Without dialogs from the caller the view makes and owns the standard ones; dialogs passed in
    // stay the caller's and must outlive the view.
    if (!dialogs) {
        m_ownDialogs = std::make_unique<InstTreeDialogs>(this);
        dialogs = m_ownDialogs.get();
    }
    m_dialogs = dialogs;
    setModel(&m_model);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    // Lets Qt show several selected rows. Which ones they are is decided by m_sel and written by
    // Sync.
    setSelectionMode(QAbstractItemView::MultiSelection);
    // Qt starts no edit by itself; the label edit begins only through the explicit edit calls of
    // the timer and of F2.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view does not take ownership of a delegate, so the delegate gets the view as its parent.
    setItemDelegate(new LimitedLabelDelegate(kInstrumentNameChars, this));
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setIconSize(QSize(kTreeImageWidth, kTreeImageWidth));
    setUniformRowHeights(true);
    resize(300, 600);
    m_editTimer.setSingleShot(true);
    // Runs once the double-click time has passed after a press that asked for a label edit. The
    // edit starts only if the caret is still on that item and no other edit is open.
    connect(&m_editTimer, &QTimer::timeout, this, [this] {
        if (m_editItem && m_editItem == Caret() && state() != QAbstractItemView::EditingState)
            edit(m_model.IndexOf(m_editItem));
        m_editItem = nullptr;
    });
    // Closing a bank that holds the caret moves the caret to the bank, as the control does.
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        // Without this the caret would stay on an item that is no longer visible. Sync then
        // reports the bank, which leaves the document with no selected instrument.
        InstTreeNode* bank = m_model.NodeOf(index);
        if (InstTreeNode* caret = Caret(); bank && caret && caret->parent == bank) {
            m_sel.SetCaret(Id(bank));
            Sync();
        }
    });
    m_images = CutTreeImages(PaintInstTreeImages(), kTreeImageCount, kTreeImageWidth);
}

CInstTreeView::~CInstTreeView() = default;

QPixmap CInstTreeView::Image(int index) const { return TreeImageAt(m_images, index); }

// Selects the instrument playing on the window's channel before the rebuild, because Rebuild
// places the caret on the document's current instrument.
void CInstTreeView::OnInitialUpdate(IInstTreeFrame* frame)
{
    if (frame)
        m_frame = frame;
    if (m_frame)
        m_frame->InstrumentPaneWidth(width());
    if (m_frame)
        if (CVoxInstrument* playing = m_doc.GetInstrumentOnChannel(m_frame->Channel(), m_frame->Port()))
            m_doc.SelectInstrument(playing);
    Rebuild();
}

// Changes the view made itself are already in its nodes; rebuilding for them would lose the marks
// and the open banks. This is why the commands pass `this` to UpdateAllViews.
void CInstTreeView::OnUpdate(const void* sender)
{
    if (sender != this)
        Rebuild();
}

// While frozen, data returns nothing and the rows paint empty. Ending the freeze only repaints;
// the nodes are not renewed here.
void CInstTreeView::DocumentReload(bool starting)
{
    m_frozen = starting;
    viewport()->update();
}

// Throws all nodes away and makes them again from the file, then selects the document's current
// instrument. Node pointers held by a caller are dead afterwards.
void CInstTreeView::Rebuild()
{
    // Keeps CaretChanged quiet if the reset makes the view emit signals. The flag is cleared
    // before the final SelectItem, so the new caret is reported.
    m_rebuilding = true;
    m_model.Reset([this] {
        // Everything that refers to a node is cleared in the same step as the nodes, or it would
        // point at freed memory.
        m_model.Root().children.clear();
        m_sel.Clear();
        m_reported = nullptr;
        m_dropHighlight = nullptr;
        m_pressed = nullptr;
        m_editItem = nullptr;
    });
    m_rebuilding = false;
    CVoxFile& file = m_doc.File();
    InstTreeNode* current = nullptr;
    // The first pass takes the melodic instruments and the second the drums, each in file order.
    for (int pass = 0; pass < 2; ++pass) {
        InstTreeNode* bank = nullptr;
        for (int i = 0; i < file.GetInstrumentCount(); ++i) {
            CVoxInstrument* inst = file.GetInstrument(i);
            if ((inst->IsDrums() != 0) != (pass == 1))
                continue;
            // Instruments of one bank that follow each other skip the lookup. When a bank turns up
            // again later, BankItem finds the existing node, so no bank appears twice.
            if (!bank || bank->bankKey != inst->GetBank()) {
                bank = BankItem(inst->GetBank());
            }
            auto item = std::make_unique<InstTreeNode>();
            item->instrument = inst;
            InstTreeNode* added = m_model.Insert(bank, static_cast<int>(bank->children.size()), std::move(item));
            if (inst == m_doc.GetCurrentInstrument())
                current = added;
        }
    }
    // With no current instrument the caret goes to the first instrument of the first bank. In an
    // empty file `current` stays null.
    if (!current && !m_model.Root().children.empty()) {
        current = m_model.Root().children.front().get();
        if (!current->children.empty())
            current = current->children.front().get();
    }
    SelectItem(current);
}

// Lists the items top to bottom as they appear on screen: a closed bank adds itself but not its
// instruments. The selection logic works on this list, so opening or closing a bank changes what a
// range can cover.
VisibleTreeItems CInstTreeView::Visible() const
{
    VisibleTreeItems out;
    for (const auto& bank : m_model.Root().children) {
        out.push_back({Id(bank.get()), TreeItemKind::Folder});
        if (!isExpanded(m_model.IndexOf(bank.get())))
            continue;
        for (const auto& inst : bank->children)
            out.push_back({Id(inst.get()), TreeItemKind::Leaf});
    }
    return out;
}

// The nodes are valid only until the next removal or rebuild. The list handed to the selection
// contains no instruments of closed banks.
std::vector<InstTreeNode*> CInstTreeView::MarkedInstruments() const
{
    std::vector<InstTreeNode*> out;
    for (TreeItemId id : m_sel.MarkedLeaves(Visible()))
        out.push_back(FromId(id));
    return out;
}

InstTreeNode* CInstTreeView::NodeAt(const QPoint& viewportPos) const { return m_model.NodeOf(indexAt(viewportPos)); }

InstTreeNode* CInstTreeView::BankNode(ULONG bankKey) const
{
    for (const auto& bank : m_model.Root().children)
        if (bank->bankKey == bankKey)
            return bank.get();
    return nullptr;
}

// Finds the bank or inserts an empty one before the first bank that BankBefore does not place
// ahead of it. The caller is expected to fill a new bank.
InstTreeNode* CInstTreeView::BankItem(ULONG bankKey)
{
    if (InstTreeNode* bank = BankNode(bankKey))
        return bank;
    auto node = std::make_unique<InstTreeNode>();
    node->bank = true;
    node->bankKey = bankKey;
    const auto& banks = m_model.Root().children;
    int row = 0;
    while (row < static_cast<int>(banks.size()) && BankBefore(banks[static_cast<std::size_t>(row)]->bankKey, bankKey))
        ++row;
    return m_model.Insert(&m_model.Root(), row, std::move(node));
}

// Compares pointers, so two instruments with the same name, bank and patch are still told apart.
InstTreeNode* CInstTreeView::NodeOf(const CVoxInstrument* instrument) const
{
    for (const auto& bank : m_model.Root().children)
        for (const auto& inst : bank->children)
            if (inst->instrument == instrument)
                return inst.get();
    return nullptr;
}

TreeCaret CInstTreeView::CaretKind() const
{
    const InstTreeNode* caret = Caret();
    if (!caret)
        return TreeCaret::None;
    return caret->bank ? TreeCaret::Bank : TreeCaret::Instrument;
}

// Decides whether copy, cut and delete act on the marked instruments or on the caret alone. With
// the caret on a bank the answer is false even in multiple selection.
bool CInstTreeView::Several() const { return m_sel.MultiSelection() && CaretKind() == TreeCaret::Instrument; }

// Must follow every change to m_sel. It rebuilds Qt's selection from the marks, moves Qt's current
// index, and reports the caret when it differs from the one reported last.
void CInstTreeView::Sync()
{
    QItemSelection marked;
    for (const auto& bank : m_model.Root().children) {
        if (m_sel.IsMarked(Id(bank.get())))
            marked.select(m_model.IndexOf(bank.get()), m_model.IndexOf(bank.get()));
        for (const auto& inst : bank->children)
            if (m_sel.IsMarked(Id(inst.get())))
                marked.select(m_model.IndexOf(inst.get()), m_model.IndexOf(inst.get()));
    }
    selectionModel()->select(marked, QItemSelectionModel::ClearAndSelect);
    InstTreeNode* caret = Caret();
    // NoUpdate keeps this call from changing the selection that was just written.
    selectionModel()->setCurrentIndex(m_model.IndexOf(caret), QItemSelectionModel::NoUpdate);
    viewport()->update();
    // A missing caret is not reported and leaves m_reported alone, so parking the caret does not
    // deselect the document's instrument.
    if (caret && caret != m_reported) {
        // Set before the report, so a nested Sync does not report the same caret again.
        m_reported = caret;
        CaretChanged(caret);
    }
}

// Makes the document, the engine and the region view follow the caret. A bank deselects the
// current instrument and plays nothing.
void CInstTreeView::CaretChanged(InstTreeNode* caret)
{
    if (m_rebuilding || !m_frame)
        return;
    if (caret->bank) {
        m_doc.SelectInstrument(nullptr);
    } else {
        m_doc.SelectInstrument(caret->instrument);
        // Both values must be replaced by the lookup; if either is still -1, no program is
        // selected on the channel.
        int bank = -1, program = -1;
        m_doc.FindEngineBankPatch(caret->instrument, bank, program);
        if (bank != -1 && program != -1)
            m_frame->SelectProgram(bank, program);
    }
    m_frame->RefreshRegionView();
}

// --- Operations --------------------------------------------------------------------------

void CInstTreeView::SelectOnly()
{
    m_sel.SelectOnly(Visible());
    Sync();
}

// Adds a node for an instrument that the document already holds, making its bank if needed. It
// does not move the caret.
InstTreeNode* CInstTreeView::InsertInstrument(CVoxInstrument* instrument)
{
    if (!instrument)
        return nullptr;
    InstTreeNode* bank = BankItem(instrument->GetBank());
    // After the last instrument whose patch is not greater.
    int row = 0;
    // The loop goes through to the end, so the last match counts. With patches 3, 5, 5, 9, a new 5
    // gets row 3, behind its equals; a new 1 matches nothing and stays at row 0.
    for (int i = 0; i < static_cast<int>(bank->children.size()); ++i)
        if (bank->children[static_cast<std::size_t>(i)]->instrument->GetPatch() <= instrument->GetPatch())
            row = i + 1;
    auto item = std::make_unique<InstTreeNode>();
    item->instrument = instrument;
    return m_model.Insert(bank, row, std::move(item));
}

// Opens the bank first, so that the item is visible when the view scrolls to it. Null is allowed
// and leads to no scrolling.
void CInstTreeView::SelectItem(InstTreeNode* item)
{
    if (item && item->parent && item->parent != &m_model.Root())
        expand(m_model.IndexOf(item->parent));
    m_sel.SelectItem(Id(item));
    if (item)
        scrollTo(m_model.IndexOf(item));
    Sync();
}

void CInstTreeView::RefreshCaretImage()
{
    if (InstTreeNode* caret = Caret(); caret && !caret->bank)
        m_model.Changed(caret);
}

// The two results differ on a bank: `item` receives the bank's node while the return value is
// null.
CVoxInstrument* CInstTreeView::GetSelectedInstrument(InstTreeNode** item) const
{
    InstTreeNode* caret = Caret();
    if (item)
        *item = caret;
    return caret && !caret->bank ? caret->instrument : nullptr;
}

// Takes the caret away while a question or the Combine dialog is up. RestoreCaret is the
// counterpart on Cancel, and needs the former caret saved before this call.
void CInstTreeView::ParkCaret()
{
    m_sel.ParkCaret();
    Sync();
    // repaint draws at once, whereas update would wait for the event loop, which may by then
    // belong to the dialog.
    viewport()->repaint();
}

// Does nothing if the caret has meanwhile been placed elsewhere. The former node must still exist.
void CInstTreeView::RestoreCaret(InstTreeNode* former)
{
    if (former && m_sel.Caret() == kNoTreeItem) {
        m_sel.SetCaret(Id(former));
        m_reported = former;  // the document's current instrument never changed
        Sync();
    }
}

// Picks the item that gets the caret when `node` goes: the next sibling, else the previous one,
// else the bank. Of three instruments, row 1 gives row 2 and row 2 gives row 1. The last remaining
// bank has no successor.
InstTreeNode* CInstTreeView::Successor(const InstTreeNode* node) const
{
    InstTreeNode* parent = node->parent;
    const QModelIndex index = m_model.IndexOf(node);
    if (!parent || !index.isValid())
        return nullptr;
    const std::size_t row = static_cast<std::size_t>(index.row());
    if (row + 1 < parent->children.size())
        return parent->children[row + 1].get();
    if (row > 0)
        return parent->children[row - 1].get();
    return parent == &m_model.Root() ? nullptr : parent;
}

// Removes the node from the tree only; the document's instrument is the caller's to delete, or to
// keep as OnProperties does. The successor is found while the node still has its place, references
// are dropped next, and the caret moves last. `node` is dead on return, and so is its bank if that
// was emptied and dropped.
void CInstTreeView::DeleteNode(InstTreeNode* node, bool dropEmptyBank)
{
    InstTreeNode* bank = node->bank ? nullptr : node->parent;
    const bool wasCaret = Caret() == node;
    InstTreeNode* next = wasCaret ? Successor(node) : nullptr;
    // The only instrument of a bank has the bank as its successor. If that bank is to go as well,
    // the caret must go to the bank's own neighbour.
    if (bank && bank->children.size() == 1 && dropEmptyBank && next == bank)
        next = Successor(bank);
    // Ids are made from nodes, so the children are forgotten before Remove destroys them.
    for (const auto& child : node->children)
        m_sel.Forget(Id(child.get()));
    m_sel.Forget(Id(node));
    // A stale pointer here could equal the address of a node made later, and Sync would then skip
    // its report.
    if (m_reported == node || (m_reported && m_reported->parent == node))
        m_reported = nullptr;
    if (m_dropHighlight == node)
        m_dropHighlight = nullptr;
    if (m_editItem == node)
        m_editItem = nullptr;
    m_model.Remove(node);
    // Removing the child left the bank node itself in place, so its child count can still be read.
    if (bank && dropEmptyBank && bank->children.empty()) {
        m_sel.Forget(Id(bank));
        if (m_reported == bank)
            m_reported = nullptr;
        m_model.Remove(bank);
    }
    // This reports the successor to the document while the removed node's instrument still exists,
    // as the callers delete it afterwards.
    if (wasCaret)
        SelectItem(next);
}

// --- Commands ------------------------------------------------------------------------------

TreeCommandState CInstTreeView::CommandState(int command) const
{
    // Gives the text and enabled state for the popup, and the enabled state for the accelerators.
    // A command that is not the tree's is disabled with an empty text.
    switch (command) {
    case kCmdTreeCut:
    case kCmdTreeCopy:
    case kCmdTreeDelete:
        return EditCommandState(command, CaretKind(), Several());
    case kCmdTreePaste: {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        // The clipboard may have no data object, hence the null test. Paste is judged by the
        // offered formats alone; the contents are not read until PasteData.
        const auto offers = [&](clip::Format f) { return data && data->hasFormat(Mime(f)); };
        return PasteCommandState(offers(clip::Format::Instrument), offers(clip::Format::InstrumentSet),
                                 offers(clip::Format::InstrumentBank));
    }
    case kCmdInstProperties:
        return {"Properties", CaretKind() == TreeCaret::Instrument};
    case kCmdCombine: {
        // The same condition as in OnCombine, which checks again and shows a message.
        const std::size_t marked = MarkedInstruments().size();
        return {"Combine instruments", marked == 2 || marked == 4};
    }
    case kCmdMoveUp:
        return {"Move up", MoveNeighbour(-1) != nullptr};
    case kCmdMoveDown:
        return {"Move down", MoveNeighbour(+1) != nullptr};
    default:
        return {"", false};
    }
}

// Runs the command without looking at its enabled state; the accelerators check CommandState
// beforehand. False means that the command is not the tree's.
bool CInstTreeView::OnCommand(int command)
{
    switch (command) {
    case kCmdInstProperties:
        OnProperties();
        return true;
    case kCmdTreeCut:
        OnCut();
        return true;
    case kCmdTreeCopy:
        OnCopy();
        return true;
    case kCmdTreePaste:
        PasteData(QApplication::clipboard()->mimeData(), Caret());
        return true;
    case kCmdTreeDelete:
        OnDelete();
        return true;
    case kCmdCombine:
        OnCombine();
        return true;
    case kCmdMoveUp:
        OnMove(-1);
        return true;
    case kCmdMoveDown:
        OnMove(+1);
        return true;
    default:
        return false;
    }
}

// Builds the popup for the caret's kind and gives it to the caller, or null when there is no
// caret. The states are fixed at this moment, so a menu should be built just before it is shown.
std::unique_ptr<QMenu> CInstTreeView::BuildPopup()
{
    const TreeCaret kind = CaretKind();
    if (kind == TreeCaret::None)
        return nullptr;
    auto menu = std::make_unique<QMenu>(m_frame ? m_frame->MainWindow() : this);
    const auto add = [&](const PopupEntry& e) {
        if (!e.command) {
            menu->addSeparator();
            return;
        }
        // The tree's own commands take their state from CommandState, the others from the window;
        // without a window these are disabled.
        const bool own = IsTreeCommand(e.command);
        const TreeCommandState state = own ? CommandState(e.command) : TreeCommandState{e.text, false};
        // The edit commands carry their texts from the table; their keys stay in the table.
        QString text = QString::fromStdString(state.text.empty() ? e.text : state.text);
        QAction* action = menu->addAction(text);
        action->setData(e.command);
        action->setEnabled(own ? state.enabled : (m_frame && m_frame->FrameCommandEnabled(e.command)));
        const int command = e.command;
        connect(action, &QAction::triggered, this, [this, command] {
            if (IsTreeCommand(command))
                OnCommand(command);
            else if (m_frame)
                m_frame->FrameCommand(command);
        });
    };
    if (kind == TreeCaret::Instrument)
        for (const PopupEntry& e : kInstrumentPopup)
            add(e);
    else
        for (const PopupEntry& e : kBankPopup)
            add(e);
    return menu;
}

// Runs the properties dialog and, if bank or patch changed, moves the item to its new sorted place
// without reselecting the instrument in the document.
void CInstTreeView::OnProperties()
{
    InstTreeNode* caret = Caret();
    if (!caret || caret->bank || !m_frame)
        return;
    SelectOnly();
    CVoxInstrument* inst = caret->instrument;
    // Saved before the dialog, as the dialog writes to the instrument itself.
    const ULONG bank = inst->GetBank(), patch = inst->GetPatch();
    m_frame->RunInstrumentProperties(*inst);
    // A new bank or patch, even from an Apply before Cancel: the item moves to its place.
    if (inst->GetBank() == bank && inst->GetPatch() == patch)
        return;
    // The tree may have been rebuilt while the dialog ran, so the node is looked up by its
    // instrument and the earlier caret pointer is not used again.
    InstTreeNode* node = NodeOf(inst);
    if (!node)
        return;
    // The caret leaves quietly: the instrument stays the current one.
    m_sel.SetCaret(kNoTreeItem);
    // Since the caret was cleared first, DeleteNode sees no caret here and selects no neighbour,
    // which would change the document's current instrument.
    DeleteNode(node, true);
    InstTreeNode* moved = InsertInstrument(inst);
    // Marks the new node as already reported, so the SelectItem below causes no program change.
    m_reported = moved;
    SelectItem(moved);
    m_sel.SelectOnly(Visible());
    Sync();
}

// Copies the marked instruments as a set, or else the caret's bank or instrument. If the source
// could not be made, the clipboard keeps what it had.
void CInstTreeView::OnCopy()
{
    IProgressSink* progress = m_frame ? m_frame->CopyProgress() : nullptr;
    auto* source = new CInstDataSource(progress);
    bool made = false;
    if (Several()) {
        // The set is passed through selection marks on the instruments. The marks are cleared on
        // the whole file first, or leftovers from an earlier copy would be included.
        CVoxFile& file = m_doc.File();
        for (int i = 0; i < file.GetInstrumentCount(); ++i)
            file.GetInstrument(i)->SetSelectionMark(0);
        for (InstTreeNode* n : MarkedInstruments())
            n->instrument->SetSelectionMark(1);
        made = source->CacheInstrumentSet(&m_doc, clip::Format::InstrumentSet, false);
    } else if (InstTreeNode* caret = Caret()) {
        made = caret->bank ? source->CacheBank(&m_doc, caret->bankKey, clip::Format::InstrumentBank, false)
                           : source->CacheInstrument(&m_doc, caret->instrument, clip::Format::Instrument, false);
    }
    // The clipboard takes ownership of the source; if nothing was made, it is still ours to
    // delete.
    if (made)
        QApplication::clipboard()->setMimeData(source);
    else
        delete source;
}

void CInstTreeView::OnCut()
{
    // Marked instruments go through OnDelete and its question, so the answer No leaves them in
    // place with the copy already on the clipboard. A single instrument is cut without a question.
    if (Several()) {
        OnCopy();
        OnDelete();
        return;
    }
    InstTreeNode* caret = Caret();
    if (!caret)
        return;
    OnCopy();
    if (!caret->bank) {
        // Saved because DeleteNode destroys the node that holds the pointer.
        CVoxInstrument* inst = caret->instrument;
        DeleteNode(caret, true);
        m_doc.DeleteInstrument(inst);
        m_doc.UpdateAllViews(this);
    }
    m_doc.UpdateCommittedSize();
}

// Deletes the marked instruments, the caret's bank or the caret's instrument, after a question in
// each case. The node leaves the tree before the document deletes what it stood for.
void CInstTreeView::OnDelete()
{
    InstTreeNode* caret = Caret();
    if (Several()) {
        const std::vector<InstTreeNode*> marked = MarkedInstruments();
        if (marked.empty())
            return;
        // The caret is parked for the question and stays off during the deletions, so DeleteNode
        // does not select and report a successor after each one.
        ParkCaret();
        if (TreePrompt(FormatEditorString(3021, static_cast<int>(marked.size())), MB_YESNO | MB_ICONQUESTION) !=
            IDYES) {
            RestoreCaret(caret);
            return;
        }
        // Painting is held back until all marked items are gone.
        setUpdatesEnabled(false);
        m_frozeDeletion = true;
        for (InstTreeNode* n : marked) {
            CVoxInstrument* inst = n->instrument;
            DeleteNode(n, true);
            m_doc.DeleteInstrument(inst);
            // Stays true only if updates were still disabled after each deletion.
            m_frozeDeletion = m_frozeDeletion && !updatesEnabled();
        }
        setUpdatesEnabled(true);
        m_sel.SetMultiSelection(false);
    } else if (caret && caret->bank) {
        // The key is copied because the node no longer exists when DeleteBank needs it.
        const ULONG key = caret->bankKey;
        // The flag is masked out for the message: drum bank 2 is shown as 2, with text 3025 in
        // place of 3024.
        const int number = static_cast<int>(key & ~kDrumFlag);
        if (TreePrompt(FormatEditorString((key & kDrumFlag) ? 3025 : 3024, number), MB_YESNO | MB_ICONQUESTION) !=
            IDYES)
            return;
        // The node is the bank itself and takes its instruments' nodes along, so there is no
        // parent bank to drop.
        DeleteNode(caret, false);
        m_doc.DeleteBank(key);
    } else if (caret) {
        CVoxInstrument* inst = caret->instrument;
        if (TreePrompt(FormatEditorString(3026, inst->GetName()), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        DeleteNode(caret, true);
        m_doc.DeleteInstrument(inst);
    } else {
        return;
    }
    m_doc.UpdateAllViews(this);
    m_doc.UpdateCommittedSize();
}

void CInstTreeView::OnCombine()
{
    const std::vector<InstTreeNode*> marked = MarkedInstruments();
    // The number of marks is checked here too, since OnCommand does not test the enabled state.
    if (marked.size() != 2 && marked.size() != 4) {
        TreePrompt(kCombineCountMessage, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Kept in tree order, which is the order the dialog expects.
    std::vector<CVoxInstrument*> instruments;
    for (InstTreeNode* n : marked)
        instruments.push_back(n->instrument);
    InstTreeNode* former = Caret();
    ParkCaret();
    CombineRequest request;
    if (!m_dialogs->Combine(instruments, m_doc.File(), request)) {
        RestoreCaret(former);
        return;
    }
    bool stereo = false;
    // `stereo` is an extra result for the message below and is tested separately from `made`,
    // which is null when no instrument came out.
    CVoxInstrument* made = CombineInstruments(m_doc.File(), request, stereo);
    if (stereo)
        TreePrompt(kStereoMergeMessage, MB_OK | MB_ICONEXCLAMATION);
    if (!made) {
        RestoreCaret(former);
        return;
    }
    // The new instrument is already in the file; only its node is missing. It becomes the caret
    // and the only marked item.
    InstTreeNode* node = InsertInstrument(made);
    SelectItem(node);
    m_sel.SelectOnly(Visible());
    Sync();
    m_doc.SetModified(1, 1, 1);
    m_doc.UpdateAllViews(this);
    m_doc.UpdateCommittedSize();
}

// Only a sibling with the same bank and patch counts, so a move cannot disturb the order by patch.
// With patches 4, 4, 7, row 0 can move down to row 1, but row 1 cannot move further down.
InstTreeNode* CInstTreeView::MoveNeighbour(int delta) const
{
    const InstTreeNode* caret = Caret();
    if (!caret || caret->bank)
        return nullptr;
    const QModelIndex index = m_model.IndexOf(caret);
    const int row = index.row() + delta;
    const auto& siblings = caret->parent->children;
    if (row < 0 || row >= static_cast<int>(siblings.size()))
        return nullptr;
    InstTreeNode* other = siblings[static_cast<std::size_t>(row)].get();
    const bool same = other->instrument->GetBank() == caret->instrument->GetBank() &&
                      other->instrument->GetPatch() == caret->instrument->GetPatch();
    return same ? other : nullptr;
}

void CInstTreeView::OnMove(int delta)
{
    InstTreeNode* caret = Caret();
    InstTreeNode* other = MoveNeighbour(delta);
    if (!other)
        return;
    // The document and the nodes are swapped alike. The nodes keep their places and exchange their
    // instruments, so no rows are moved and no indexes change.
    m_doc.SwapInstruments(caret->instrument, other->instrument);
    std::swap(caret->instrument, other->instrument);
    // The caret follows the moved instrument, which stays current.
    m_sel.SelectItem(Id(other));
    // `other` now holds the moved instrument, which is still the current one, so it counts as
    // already reported.
    m_reported = other;
    Sync();
    // Both labels and images have to be read again, since each node now shows a different
    // instrument.
    m_model.Changed(caret);
    m_model.Changed(other);
    m_doc.SetModified(1, 1, 0);
}

// --- Paste and drop ------------------------------------------------------------------------

void CInstTreeView::PasteData(const QMimeData* data, InstTreeNode* target)
{
    if (!data)
        return;
    const PasteTargetKind kind =
        !target ? PasteTargetKind::None : target->bank ? PasteTargetKind::Bank : PasteTargetKind::Instrument;
    // An instrument as target stands for its bank. Without a target the key is 0, and `kind` tells
    // this apart from a real bank 0.
    const ULONG targetBank = !target ? 0 : target->bank ? target->bankKey : target->instrument->GetBank();
    // The first offered format in this order is the one used. If it cannot be read or adds
    // nothing, the paste ends without trying the next.
    const clip::Format order[] = {clip::Format::Instrument, clip::Format::InstrumentSet, clip::Format::InstrumentBank};
    for (clip::Format format : order) {
        if (!data->hasFormat(Mime(format)))
            continue;
        QByteArray payload;
        clip::InstanceToken token{};
        bool readable = false;
        {
            // The scope covers only the reading of the payload and ends before the document is
            // changed.
            PasteTargetScope scope(&m_doc.File());
            readable = ClipboardPayload(data, format, payload, token);
        }
        if (!readable)
            return;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.constData());
        const auto size = static_cast<std::size_t>(payload.size());
        const PasteLocation where = PasteLocationFor(m_doc.File(), kind, targetBank);
        if (format == clip::Format::Instrument) {
            // The dialogs are passed along for bank and instrument conflicts. An empty `added`
            // means that nothing was pasted, and the tree stays as it is.
            const PasteResult r = PasteOneInstrument(m_doc, bytes, size, token, where, *m_dialogs);
            if (r.added.empty())
                return;
            SelectItem(InsertInstrument(r.added.front()));
            m_doc.UpdateAllViews(this);
        } else {
            // A bank paste takes no location, so the target matters only for instruments and sets.
            const PasteResult r = format == clip::Format::InstrumentSet
                                      ? PasteInstrumentSet(m_doc, bytes, size, token, where, *m_dialogs)
                                      : PasteInstrumentBank(m_doc, bytes, size, token, *m_dialogs);
            if (r.added.empty())
                return;
            m_doc.UpdateAllViews(this);
            // Several instruments may have arrived in several banks, so the tree is made anew.
            // UpdateAllViews skips this view as the sender and cannot do it.
            Rebuild();
            // Looked up after the rebuild, because nodes from before it no longer exist.
            if (r.bank)
                SelectItem(BankNode(r.bankKey));
        }
        m_doc.UpdateCommittedSize();
        return;
    }
}

// Returns a source that the caller owns, or null if there is no item or the source could not be
// made.
QMimeData* CInstTreeView::DragData(InstTreeNode* item)
{
    if (!item)
        return nullptr;
    auto* source = new CInstDataSource(m_frame ? m_frame->CopyProgress() : nullptr);
    bool made = false;
    if (item->bank) {
        made = source->CacheBank(&m_doc, item->bankKey, clip::Format::InstrumentBank, true);
    } else {
        // The link first: the delayed instrument is the source's own format.
        made = source->CacheInstrumentLink(&m_doc, item->instrument) &&
               source->CacheInstrument(&m_doc, item->instrument, clip::Format::Instrument, true);
    }
    if (!made) {
        delete source;
        return nullptr;
    }
    return source;
}

void CInstTreeView::StartDrag(InstTreeNode* item)
{
    QMimeData* data = DragData(item);
    if (!data)
        return;
    // The drag gets the view as its parent and takes over the data, so neither is deleted here.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The image is read from the item before exec, which runs its own event loop during which the
    // tree may change.
    drag->setPixmap(Image(item->bank ? BankImage(item->bankKey)
                                     : InstrumentImage(*item->instrument, m_doc.File())));
    // Copy only: the dragged item stays where it is.
    drag->exec(Qt::CopyAction);
}

// The member is changed before either row is refreshed, because data compares each row with it:
// the old row then loses its colour and the new one gains it.
void CInstTreeView::SetDropHighlight(InstTreeNode* node)
{
    if (node == m_dropHighlight)
        return;
    InstTreeNode* old = m_dropHighlight;
    m_dropHighlight = node;
    if (old)
        m_model.Changed(old);
    if (node)
        m_model.Changed(node);
}

namespace {

// Copy with Ctrl, move without, as far as the source allows.
Qt::DropAction DropActionFor(const QDropEvent* event)
{
    // Without Ctrl a move is wanted, but a source that offers only copying, as the tree's own
    // drags do, gets a copy.
    const Qt::DropAction wanted = (event->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
    return (event->possibleActions() & wanted) ? wanted : Qt::CopyAction;
}

// One of the three formats is enough; null data offers nothing.
bool OffersTreeData(const QMimeData* data)
{
    return data && (data->hasFormat(Mime(clip::Format::Instrument)) ||
                    data->hasFormat(Mime(clip::Format::InstrumentSet)) ||
                    data->hasFormat(Mime(clip::Format::InstrumentBank)));
}

}  // namespace

void CInstTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!OffersTreeData(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(DropActionFor(event));
    event->accept();
}

void CInstTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!OffersTreeData(data)) {
        event->ignore();
        return;
    }
    // A bank is pasted without regard to the item under the pointer, so none is highlighted. If
    // the data also offers an instrument or a set, the item counts.
    const bool bankOnly = !data->hasFormat(Mime(clip::Format::Instrument)) &&
                          !data->hasFormat(Mime(clip::Format::InstrumentSet));
    SetDropHighlight(bankOnly ? nullptr : NodeAt(event->position().toPoint()));
    event->setDropAction(DropActionFor(event));
    event->accept();
}

void CInstTreeView::dragLeaveEvent(QDragLeaveEvent* event)
{
    SetDropHighlight(nullptr);
    event->accept();
}

void CInstTreeView::dropEvent(QDropEvent* event)
{
    // The highlighted node is the target, so it is taken before the highlight is cleared. The drop
    // thus lands on the item the user last saw marked.
    InstTreeNode* target = m_dropHighlight;
    SetDropHighlight(nullptr);
    if (!OffersTreeData(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(DropActionFor(event));
    event->accept();
    PasteData(event->mimeData(), target);
}

// --- Mouse and keys ------------------------------------------------------------------------

void CInstTreeView::mousePressEvent(QMouseEvent* event)
{
    // Any press ends a pending label edit; one while the edit box is open ends the edit
    // (kept) first.
    m_editTimer.stop();
    m_editItem = nullptr;
    // The open edit box is committed before the press is handled, since the press may move the
    // caret to another item.
    if (state() == QAbstractItemView::EditingState)
        if (QWidget* editor = indexWidget(currentIndex())) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    InstTreeNode* node = m_model.NodeOf(index);
    // The rectangle starts right of the indentation, so a position left of it on a bank's row is
    // the expand button.
    const QRect rect = visualRect(index);
    // The right press only sets caret and marks; the popup opens on release and is built from the
    // caret set here.
    if (event->button() == Qt::RightButton) {
        m_sel.RightPress(Id(node), node && node->bank ? TreeItemKind::Folder : TreeItemKind::Leaf, Visible());
        Sync();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Remembered as a possible drag source; on empty space it is null and no drag can start.
    m_pressed = node;
    m_pressPos = pos;
    if (!node)
        return;
    // A press on the expand button left of the item opens or closes the bank.
    if (node->bank && pos.x() < rect.left()) {
        setExpanded(index, !isExpanded(index));
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const TreeModifier modifier = (mods & Qt::ShiftModifier)     ? TreeModifier::Shift
                                  : (mods & Qt::ControlModifier) ? TreeModifier::Ctrl
                                                                 : TreeModifier::None;
    // The position matters as well as the modifier: the selection is told whether the press was on
    // the item itself or elsewhere in its row.
    const TreePressResult r = m_sel.LeftPress(Id(node), node->bank ? TreeItemKind::Folder : TreeItemKind::Leaf,
                                              modifier, rect.contains(pos), Visible());
    Sync();
    if (r.startLabelEdit) {
        // The edit waits for the double-click time, so that a second click can stop it and open
        // the properties instead.
        m_editItem = node;
        m_editTimer.start(QApplication::doubleClickInterval());
    }
}

void CInstTreeView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_pressed)
        return;
    // Small movements during a click do not start a drag.
    if ((event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    InstTreeNode* item = m_pressed;
    // Cleared before the drag, which runs its own event loop; one press therefore starts at most
    // one drag.
    m_pressed = nullptr;
    StartDrag(item);
}

void CInstTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = nullptr;
    if (event->button() != Qt::RightButton)
        return;
    std::unique_ptr<QMenu> menu = BuildPopup();
    if (!menu)
        return;
    menu->exec(event->globalPosition().toPoint());
    // The caret is asked for again, because the chosen command may have deleted the node it was
    // on.
    if (InstTreeNode* caret = Caret())
        m_sel.Mark(Id(caret), true);
    Sync();
}

// Stops the label edit that the first click may have started. A bank opens or closes; for an
// instrument, OnProperties acts on the caret, which the first click has placed.
void CInstTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_editTimer.stop();
    m_editItem = nullptr;
    InstTreeNode* node = NodeAt(event->position().toPoint());
    if (node && node->bank) {
        const QModelIndex index = m_model.IndexOf(node);
        setExpanded(index, !isExpanded(index));
    } else if (node) {
        OnProperties();
    }
    event->accept();
}

namespace {

// The editor's accelerators of the tree's commands; 0 for another key.
int AcceleratorCommand(const QKeyEvent* event)
{
    // Other modifiers are masked out, so the keys of the numeric pad, which carry their own
    // modifier, work as well.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = event->key();
    if (mods == Qt::ControlModifier) {
        if (key == Qt::Key_X)
            return kCmdTreeCut;
        if (key == Qt::Key_C || key == Qt::Key_Insert)
            return kCmdTreeCopy;
        if (key == Qt::Key_V)
            return kCmdTreePaste;
    }
    if (mods == Qt::ShiftModifier) {
        if (key == Qt::Key_Delete)
            return kCmdTreeCut;
        if (key == Qt::Key_Insert)
            return kCmdTreePaste;
    }
    if (mods == Qt::NoModifier && key == Qt::Key_Delete)
        return kCmdTreeDelete;
    return 0;
}

}  // namespace

void CInstTreeView::keyPressEvent(QKeyEvent* event)
{
    // An accelerator of the tree is used up here even when its command is disabled, so it does not
    // reach Qt's own key handling.
    if (const int command = AcceleratorCommand(event)) {
        if (CommandState(command).enabled)
            OnCommand(command);
        return;
    }
    if (event->key() == Qt::Key_F2) {
        // F2 edits without the timer's delay, if the selection logic allows it for this kind of
        // item.
        if (InstTreeNode* caret = Caret(); caret && m_sel.BeginLabelEdit(caret->bank ? TreeItemKind::Folder
                                                                                          : TreeItemKind::Leaf))
            edit(m_model.IndexOf(caret));
        return;
    }
    // Translates the key for moveCursor; an empty result means that the key does not move the
    // caret.
    const auto cursor = [&]() -> std::optional<CursorAction> {
        switch (event->key()) {
        case Qt::Key_Up: return MoveUp;
        case Qt::Key_Down: return MoveDown;
        case Qt::Key_Home: return MoveHome;
        case Qt::Key_End: return MoveEnd;
        case Qt::Key_PageUp: return MovePageUp;
        case Qt::Key_PageDown: return MovePageDown;
        case Qt::Key_Left: return MoveLeft;
        case Qt::Key_Right: return MoveRight;
        default: return std::nullopt;
        }
    }();
    if (!cursor) {
        // Typing moves the caret to the item found; the marks stay the tree's own.
        QTreeView::keyPressEvent(event);
        // Qt's search moves its own current index, so the caret is taken over from there. The Sync
        // below then writes the tree's marks over Qt's selection.
        if (InstTreeNode* found = m_model.NodeOf(currentIndex()); found && found != Caret())
            m_sel.SetCaret(Id(found));
        Sync();
        return;
    }
    // Qt works out the target item without moving to it, so only the caret changes and the marks
    // stay.
    const QModelIndex next = moveCursor(*cursor, event->modifiers());
    if (InstTreeNode* node = m_model.NodeOf(next); node && node != Caret()) {
        // The keys move the control's caret alone.
        m_sel.SetCaret(Id(node));
        scrollTo(next);
        Sync();
    } else if (*cursor == MoveLeft || *cursor == MoveRight) {
        // When Left or Right leads to no other item, Qt handles the key, which opens or closes a
        // bank.
        QTreeView::keyPressEvent(event);
    }
}

// A pending label edit is dropped, so no edit box opens after the focus has gone elsewhere.
void CInstTreeView::focusOutEvent(QFocusEvent* event)
{
    m_editTimer.stop();
    m_editItem = nullptr;
    m_sel.FocusLost();
    QTreeView::focusOutEvent(event);
}

void CInstTreeView::resizeEvent(QResizeEvent* event)
{
    // Qt lays out the view first; then the window learns the new width and can fit itself to it.
    QTreeView::resizeEvent(event);
    if (m_frame)
        m_frame->InstrumentPaneWidth(width());
}

}  // namespace orbiedit
