/*
 * Implements a list and a tree control whose items store only a data key; the text and image are
 * asked from a display callback each time the view needs them. Each control is a view over its own
 * model, and changes its rows between the model's begin and end calls so that selection and
 * indexes stay correct. The list keeps its rows in one vector and finds them by key or by mouse
 * position. The tree owns linked nodes under a hidden root and hands out node pointers as item
 * handles, which stay valid until the item or one of its ancestors is deleted.
 */
#include "host/core/ui/data_controls.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>
#include <vector>

// A model whose owner control changes its rows.
template <typename Base>
class RowEditingModel : public Base {
public:
    using Base::Base;
    using Base::beginInsertRows;
    using Base::beginRemoveRows;
    using Base::beginResetModel;
    using Base::endInsertRows;
    using Base::endRemoveRows;
    using Base::endResetModel;
};

// ---------------------------------------------------------------------------
// List.

class CDataListModel : public RowEditingModel<QAbstractTableModel> {
public:
    // The indent is a level and not a width; data() turns it into leading spaces.
    struct Row {
        DataKey data;
        int indent;
    };

    CDataListModel(CDataListCtrl* owner, int extraColumns) : RowEditingModel(owner), m_owner(owner), m_extra(extraColumns) {}

    // The table is flat: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(m_rows.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1 + m_extra; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
            return {};
        const Row& row = m_rows[static_cast<std::size_t>(index.row())];
        // Alignment is answered before the callback is looked at, so it works without one.
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Alignment(index.column()) | Qt::AlignVCenter);
        if (role != Qt::DisplayRole && role != Qt::DecorationRole)
            return {};
        if (!m_callback)
            return {};
        // The callback receives key, row, column and selection state, and fills in text and image.
        // It runs once for each text or image request, so it has to be quick and must not change
        // the rows.
        DataDisplayInfo info;
        info.data = row.data;
        info.row = index.row();
        info.column = index.column();
        info.selected = m_owner->selectionModel() && m_owner->selectionModel()->isSelected(index);
        m_callback(info);
        if (role == Qt::DisplayRole) {
            // The limit applies to the callback's text alone and the indent comes on top: level 2
            // adds 8 spaces in front of the first column.
            QString text = info.text.left(kDataTextLimit);
            if (index.column() == 0 && row.indent > 0)
                text.prepend(QString(row.indent * 4, QLatin1Char(' ')));
            return text;
        }
        // Only the first column shows an image; an index outside the image list means no image.
        if (index.column() == 0 && info.image >= 0 && info.image < m_owner->m_images.size())
            return m_owner->m_images[info.image];
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_titles.size())
            return m_titles[section];
        if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Alignment(section) | Qt::AlignVCenter);
        return {};
    }

    Qt::Alignment Alignment(int column) const
    {
        // Columns whose format was never set are left aligned.
        return column >= 0 && column < static_cast<int>(m_alignments.size()) ? m_alignments[static_cast<std::size_t>(column)]
                                                                             : Qt::AlignLeft;
    }

    std::vector<Row> m_rows;
    std::vector<Qt::Alignment> m_alignments;
    DataDisplayCallback m_callback;
    QStringList m_titles;

private:
    CDataListCtrl* m_owner;
    int m_extra;
};

// The view is the model's parent object and so deletes it. There is always at least one column: a
// negative extraColumns counts as 0.
CDataListCtrl::CDataListCtrl(QWidget* parent, int extraColumns)
    : QTreeView(parent), m_model(new CDataListModel(this, std::max(0, extraColumns)))
{
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Move events must arrive with no button held too, as viewportEvent records the position that
    // the cursor queries use.
    setMouseTracking(true);
}

CDataListCtrl::~CDataListCtrl() { EndDragImage(); }

void CDataListCtrl::SetDisplayCallback(DataDisplayCallback callback)
{
    m_model->m_callback = std::move(callback);
    RedrawItems();
}

void CDataListCtrl::SetColumnTitles(const QStringList& titles)
{
    m_model->m_titles = titles;
    Q_EMIT m_model->headerDataChanged(Qt::Horizontal, 0, m_model->columnCount({}) - 1);
}

void CDataListCtrl::SetColumnFormat(int column, int width, Qt::Alignment alignment)
{
    if (column < 0 || column >= m_model->columnCount({}))
        return;
    // The vector grows only as far as needed: setting column 3 first creates four entries, of
    // which 0 to 2 are left aligned.
    if (m_model->m_alignments.size() <= static_cast<std::size_t>(column))
        m_model->m_alignments.resize(static_cast<std::size_t>(column) + 1, Qt::AlignLeft);
    // Vertical bits are dropped here because the model adds its own vertical centring.
    m_model->m_alignments[static_cast<std::size_t>(column)] = alignment & Qt::AlignHorizontal_Mask;
    Q_EMIT m_model->headerDataChanged(Qt::Horizontal, column, column);
    // Never narrower than the header needs for its title (and sort mark), as the style draws it.
    header()->resizeSection(column, std::max(width, header()->sectionSizeHint(column)));
    RedrawItems();
}

Qt::Alignment CDataListCtrl::ColumnAlignment(int column) const { return m_model->Alignment(column); }

void CDataListCtrl::BeginDragImage(int row, const QPoint& globalPoint)
{
    // Only one drag image exists at a time; the previous one goes even when the new row turns out
    // to be invalid.
    EndDragImage();
    if (row < 0 || row >= GetItemCount())
        return;
    // The row's cells across the visible columns, as the list draws them now.
    QRect area;
    for (int c = 0; c < m_model->columnCount({}); ++c)
        area |= visualRect(m_model->index(row, c));
    // Only what is on screen can be grabbed. A row scrolled out of view leaves an empty area, and
    // no image is made.
    area &= viewport()->rect();
    if (area.isEmpty())
        return;
    // Created without a parent, so it is a window of its own that this control must delete;
    // EndDragImage does so, also from the destructor.
    auto* image = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Without this the image under the pointer would take the mouse events meant for the windows
    // below it.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    image->setAttribute(Qt::WA_ShowWithoutActivating);
    image->setObjectName(QStringLiteral("DragImage"));
    image->setPixmap(viewport()->grab(area));
    image->setFixedSize(area.size());
    image->setWindowOpacity(0.75);
    m_dragImage = image;
    // Placed before it is shown, so that it does not appear elsewhere first.
    MoveDragImage(globalPoint);
    image->show();
}

void CDataListCtrl::MoveDragImage(const QPoint& globalPoint)
{
    if (m_dragImage)
        m_dragImage->move(globalPoint);
}

void CDataListCtrl::EndDragImage()
{
    delete m_dragImage;
    m_dragImage = nullptr;
}

QWidget* CDataListCtrl::DragImage() const { return m_dragImage; }

int CDataListCtrl::InsertDataItem(DataKey data, int index)
{
    return InsertIndentedItem(data, index, 0);
}

int CDataListCtrl::InsertIndentedItem(DataKey data, int index, int indent)
{
    const int count = GetItemCount();
    // A negative or too large index appends: with 3 rows, both -1 and 7 insert at 3. The row
    // actually used is returned.
    if (index < 0 || index > count)
        index = count;
    m_model->beginInsertRows({}, index, index);
    m_model->m_rows.insert(m_model->m_rows.begin() + index, CDataListModel::Row{data, indent});
    m_model->endInsertRows();
    return index;
}

int CDataListCtrl::DeleteDataItem(DataKey data)
{
    // Removes the first row with this key; further rows with the same key stay. The result is the
    // row it had before removal, or -1 when none matched.
    const int row = FindDataItem(data);
    if (row < 0)
        return -1;
    m_model->beginRemoveRows({}, row, row);
    m_model->m_rows.erase(m_model->m_rows.begin() + row);
    m_model->endRemoveRows();
    return row;
}

int CDataListCtrl::FindDataItem(DataKey data) const
{
    for (std::size_t i = 0; i < m_model->m_rows.size(); ++i)
        if (m_model->m_rows[i].data == data)
            return static_cast<int>(i);
    return -1;
}

DataKey CDataListCtrl::GetItemDataAt(int row) const
{
    // 0 is the answer for a row out of range, so a stored key of 0 cannot be told from no item.
    if (row < 0 || row >= GetItemCount())
        return 0;
    return m_model->m_rows[static_cast<std::size_t>(row)].data;
}

int CDataListCtrl::GetItemCount() const
{
    return static_cast<int>(m_model->m_rows.size());
}

void CDataListCtrl::DeleteAllItems()
{
    m_model->beginResetModel();
    m_model->m_rows.clear();
    m_model->endResetModel();
}

void CDataListCtrl::RedrawItems()
{
    // The signal needs a valid first and last index, which an empty list does not have. It changes
    // no rows; the view asks the callback again for what it shows.
    if (GetItemCount() > 0)
        Q_EMIT m_model->dataChanged(m_model->index(0, 0), m_model->index(GetItemCount() - 1, m_model->columnCount({}) - 1));
}

// Finds the cell under a viewport point and tells its icon from its label. Outside the items only
// the point is filled in.
DataHitTest CDataListCtrl::HitTestPoint(const QPoint& point) const
{
    DataHitTest hit;
    hit.point = point;
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return hit;
    hit.row = index.row();
    hit.subItem = index.column();
    const QRect cell = visualRect(index);
    const int iconWidth = iconSize().isValid() ? iconSize().width() : style()->pixelMetric(QStyle::PM_SmallIconSize);
    // Asking the model for the image runs the display callback, so a hit test has the cost of one
    // callback in the first column.
    const bool hasIcon = index.column() == 0 && !m_model->data(index, Qt::DecorationRole).isNull();
    // The icon zone is the icon's width plus 4 pixels: with 16 pixel icons and a cell starting at
    // 0, x = 19 hits the icon and x = 20 the label.
    hit.flags = hasIcon && point.x() < cell.left() + iconWidth + 4 ? LVHT_ONITEMICON : LVHT_ONITEMLABEL;
    return hit;
}

DataHitTest CDataListCtrl::HitTestCursor() const
{
    // Uses the position of the last mouse event the viewport received and not the live cursor, so
    // a handler sees where its click happened.
    return HitTestPoint(m_lastPosition);
}

DataKey CDataListCtrl::GetDataUnderCursor() const
{
    return GetItemDataAt(HitTestCursor().row);
}

DataKey CDataListCtrl::GetDataAtPoint(const QPoint& point) const
{
    return GetItemDataAt(HitTestPoint(point).row);
}

bool CDataListCtrl::IsCursorOnIcon() const
{
    return (HitTestCursor().flags & LVHT_ONITEMICON) != 0;
}

void CDataListCtrl::SelectFirstItem()
{
    if (GetItemCount() > 0)
        SelectItem(0);
}

void CDataListCtrl::SelectItem(int row)
{
    if (row < 0 || row >= GetItemCount())
        return;
    const QModelIndex index = m_model->index(row, 0);
    // The Rows flag selects the whole row even while the mouse selects single cells.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setFocus();
}

void CDataListCtrl::AddExtendedStyle(DWORD bits)
{
    // Bits are only ever added. Full row select switches the selection from cells to rows, and the
    // focus mark then spans all columns as well.
    m_extendedStyle |= bits;
    if (m_extendedStyle & LVS_EX_FULLROWSELECT)
        setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus((m_extendedStyle & LVS_EX_FULLROWSELECT) != 0);
}

bool CDataListCtrl::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // Recorded before the base class handles the event, so that handlers it calls for a click
        // already find the new position. These are viewport coordinates, as indexAt expects.
        m_lastPosition = static_cast<QMouseEvent*>(event)->position().toPoint();
        break;
    default:
        break;
    }
    return QTreeView::viewportEvent(event);
}

// ---------------------------------------------------------------------------
// Tree.

struct CDataTreeNode {
    DataKey data = 0;
    // Null only for the hidden root and for a node not yet inserted.
    CDataTreeNode* parent = nullptr;
    // Children are held by pointer, so a growing vector moves the pointers and not the nodes. Item
    // handles and the pointers inside model indexes rely on these fixed addresses.
    std::vector<std::unique_ptr<CDataTreeNode>> children;
};

class CDataTreeModel : public RowEditingModel<QAbstractItemModel> {
public:
    explicit CDataTreeModel(CDataTreeCtrl* owner) : RowEditingModel(owner), m_owner(owner) {}

    const CDataTreeNode* NodeOf(const QModelIndex& index) const
    {
        // An invalid index stands for the hidden root, as Qt uses it for the parent of top-level
        // items. A valid one carries its node's address.
        return index.isValid() ? static_cast<const CDataTreeNode*>(index.internalPointer()) : &m_root;
    }
    CDataTreeNode* NodeOf(const QModelIndex& index)
    {
        return index.isValid() ? static_cast<CDataTreeNode*>(index.internalPointer()) : &m_root;
    }

    // Searches the siblings, so the cost grows with their number. The node must have a parent; the
    // root must not be passed.
    int RowOf(const CDataTreeNode* node) const
    {
        const CDataTreeNode* parent = node->parent;
        for (std::size_t i = 0; i < parent->children.size(); ++i)
            if (parent->children[i].get() == node)
                return static_cast<int>(i);
        return -1;
    }

    QModelIndex IndexOf(CDataTreeNode* node) const
    {
        // The root must never get an index of its own, or top-level items would appear to have a
        // visible parent.
        if (!node || node == &m_root)
            return {};
        return createIndex(RowOf(node), 0, node);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        const CDataTreeNode* p = NodeOf(parent);
        if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size()))
            return {};
        return createIndex(row, 0, p->children[static_cast<std::size_t>(row)].get());
    }

    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid())
            return {};
        return IndexOf(static_cast<CDataTreeNode*>(child.internalPointer())->parent);
    }

    int rowCount(const QModelIndex& parent) const override { return static_cast<int>(NodeOf(parent)->children.size()); }
    int columnCount(const QModelIndex&) const override { return 1; }

    // Used both for display and for sorting on insertion, where the node is not yet in the tree;
    // that is why it takes a node and not an index, and leaves row and column unset.
    DataDisplayInfo Info(const CDataTreeNode* node, bool selected) const
    {
        DataDisplayInfo info;
        info.data = node->data;
        info.selected = selected;
        if (m_callback)
            m_callback(info);
        return info;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::DecorationRole))
            return {};
        const bool selected = m_owner->selectionModel() && m_owner->selectionModel()->isSelected(index);
        const DataDisplayInfo info = Info(NodeOf(index), selected);
        if (role == Qt::DisplayRole)
            return info.text.left(kDataTextLimit);
        if (info.image >= 0 && info.image < m_owner->m_images.size())
            return m_owner->m_images[info.image];
        return {};
    }

    CDataTreeNode m_root;
    DataDisplayCallback m_callback;

private:
    CDataTreeCtrl* m_owner;
};

CDataTreeCtrl::CDataTreeCtrl(QWidget* parent) : QTreeView(parent), m_model(new CDataTreeModel(this))
{
    setModel(m_model);
    setHeaderHidden(true);
    setUniformRowHeights(true);
}

CDataTreeCtrl::~CDataTreeCtrl() = default;

void CDataTreeCtrl::SetDisplayCallback(DataDisplayCallback callback)
{
    // Items already inserted keep their places: a new callback does not sort them again.
    m_model->m_callback = std::move(callback);
}

HDATATREEITEM CDataTreeCtrl::InsertDataItem(HDATATREEITEM parent, DataKey data)
{
    // A null parent means the top level.
    CDataTreeNode* p = parent ? parent : &m_model->m_root;
    auto node = std::make_unique<CDataTreeNode>();
    node->data = data;
    // Set before the text is asked. The callback must be in place by now: without one all texts
    // are the same, and items simply end up in order of insertion.
    node->parent = p;
    // Sorted by the callback's text, without regard to case; equal texts keep their order.
    const QString text = m_model->Info(node.get(), false).text;
    std::size_t at = 0;
    // Stops at the first sibling with a greater text: "Beta" put into "alpha", "beta", "gamma"
    // passes two and lands at 2. This presumes sorted siblings; after InsertDataItemAtEnd has put
    // "zeta" before "alpha", "beta" would stop at 0.
    while (at < p->children.size() &&
           QString::compare(m_model->Info(p->children[at].get(), false).text, text, Qt::CaseInsensitive) <= 0)
        ++at;
    // Taken before the move below, which empties the owning pointer.
    CDataTreeNode* raw = node.get();
    m_model->beginInsertRows(m_model->IndexOf(p), static_cast<int>(at), static_cast<int>(at));
    p->children.insert(p->children.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    m_model->endInsertRows();
    return raw;
}

// Keeps the order of the calls and never asks the callback for text, so it is also cheaper than
// the sorted insert.
HDATATREEITEM CDataTreeCtrl::InsertDataItemAtEnd(HDATATREEITEM parent, DataKey data)
{
    CDataTreeNode* p = parent ? parent : &m_model->m_root;
    auto node = std::make_unique<CDataTreeNode>();
    node->data = data;
    node->parent = p;
    CDataTreeNode* raw = node.get();
    const int at = static_cast<int>(p->children.size());
    m_model->beginInsertRows(m_model->IndexOf(p), at, at);
    p->children.push_back(std::move(node));
    m_model->endInsertRows();
    return raw;
}

void CDataTreeCtrl::SetRedraw(bool on)
{
    setUpdatesEnabled(on);
    if (on)
        viewport()->update();
}

bool CDataTreeCtrl::DeleteItem(HDATATREEITEM item)
{
    // The hidden root cannot be deleted; DeleteAllItems clears what is under it.
    if (!item || item == &m_model->m_root || !item->parent)
        return false;
    const int row = m_model->RowOf(item);
    m_model->beginRemoveRows(m_model->IndexOf(item->parent), row, row);
    // Erasing the owning pointer frees the item with its whole subtree, so handles to any of them
    // must not be used afterwards.
    item->parent->children.erase(item->parent->children.begin() + row);
    m_model->endRemoveRows();
    return true;
}

void CDataTreeCtrl::DeleteAllItems()
{
    m_model->beginResetModel();
    m_model->m_root.children.clear();
    m_model->endResetModel();
}

// Searches from an item onward, each item before its children. With top-level items A, B and C, a
// search from B visits B, everything below B, then C, but not A.
HDATATREEITEM CDataTreeCtrl::FindItemByData(HDATATREEITEM start, DataKey data) const
{
    if (!start || !start->parent)
        return nullptr;
    // Walk without recursion: (parent, next child index) pairs, the start's own level at the
    // bottom so that only the start and its later siblings are visited there.
    std::vector<std::pair<CDataTreeNode*, std::size_t>> pending;
    pending.emplace_back(start->parent, static_cast<std::size_t>(m_model->RowOf(start)));
    while (!pending.empty()) {
        auto& [parent, next] = pending.back();
        if (next >= parent->children.size()) {
            pending.pop_back();
            continue;
        }
        // The index is advanced before a child level is pushed, so the walk resumes at the next
        // sibling. The push can move the vector's storage, so parent and next must not be touched
        // after it.
        CDataTreeNode* node = parent->children[next++].get();
        if (node->data == data)
            return node;
        if (!node->children.empty())
            pending.emplace_back(node, 0);
    }
    return nullptr;
}

DataKey CDataTreeCtrl::GetItemData(HDATATREEITEM item) const
{
    return item ? item->data : 0;
}

void CDataTreeCtrl::SetItemData(HDATATREEITEM item, DataKey data)
{
    if (!item || item == &m_model->m_root)
        return;
    // The item is repainted but keeps its place, even if its new text would sort elsewhere.
    item->data = data;
    const QModelIndex index = m_model->IndexOf(item);
    Q_EMIT m_model->dataChanged(index, index);
}

void CDataTreeCtrl::ExpandItem(HDATATREEITEM item, bool expand)
{
    const QModelIndex index = item ? m_model->IndexOf(item) : QModelIndex();
    if (index.isValid())
        setExpanded(index, expand);
}

HDATATREEITEM CDataTreeCtrl::GetRootItem() const
{
    // This is the first top-level item, not the hidden root, which callers never receive.
    return m_model->m_root.children.empty() ? nullptr : m_model->m_root.children.front().get();
}

HDATATREEITEM CDataTreeCtrl::GetChildItem(HDATATREEITEM item) const
{
    if (!item || item->children.empty())
        return nullptr;
    return item->children.front().get();
}

HDATATREEITEM CDataTreeCtrl::GetNextSiblingItem(HDATATREEITEM item) const
{
    if (!item || !item->parent)
        return nullptr;
    // The row is searched for on each call, so stepping through many siblings this way costs time
    // with the square of their number.
    const int row = m_model->RowOf(item);
    const auto& siblings = item->parent->children;
    if (row < 0 || row + 1 >= static_cast<int>(siblings.size()))
        return nullptr;
    return siblings[static_cast<std::size_t>(row + 1)].get();
}

HDATATREEITEM CDataTreeCtrl::GetParentItem(HDATATREEITEM item) const
{
    // A top-level item answers null, so the hidden root does not leak out as a handle.
    if (!item || !item->parent || item->parent == &m_model->m_root)
        return nullptr;
    return item->parent;
}

void CDataTreeCtrl::SelectDataItem(HDATATREEITEM item)
{
    // A null item gives an invalid index, and the selection then stays as it is.
    const QModelIndex index = m_model->IndexOf(item);
    if (index.isValid())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

HDATATREEITEM CDataTreeCtrl::GetSelectedItem() const
{
    // Reads the view's current index, which SelectDataItem sets together with the selection.
    const QModelIndex index = currentIndex();
    return index.isValid() ? static_cast<CDataTreeNode*>(index.internalPointer()) : nullptr;
}
