// List and tree controls keyed by item data: a row or node is known only by the pointer or
// number stored with it, and every text and image comes on demand from the owning window's
// display callback; the controls never copy texts. Item data is pointer-sized.
// User-interface thread only.
#pragma once

#include <QIcon>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/base.h"

using DataKey = std::uintptr_t;

// What the display callback fills for one cell: the text (at most 259 characters are shown)
// and the image index into the control's image list (-1 none).
struct DataDisplayInfo {
    DataKey data = 0;
    int row = -1;     // list rows; -1 in trees
    int column = 0;
    bool selected = false;
    QString text;
    int image = -1;
};
using DataDisplayCallback = std::function<void(DataDisplayInfo&)>;

inline constexpr int kDataTextLimit = 259;  // a text buffer of 260 with its terminator

// Hit-test flags.
inline constexpr UINT LVHT_NOWHERE = 0x01;
inline constexpr UINT LVHT_ONITEMICON = 0x02;
inline constexpr UINT LVHT_ONITEMLABEL = 0x04;
inline constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL;

// Extended list styles the control follows.
inline constexpr DWORD LVS_EX_GRIDLINES = 0x01;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;

struct DataHitTest {
    QPoint point;
    UINT flags = LVHT_NOWHERE;
    int row = -1;
    int subItem = -1;
};

class CDataListModel;

class CDataListCtrl : public QTreeView {
    Q_OBJECT
public:
    // `extraColumns`: sub-item columns beyond the first, each a callback text.
    explicit CDataListCtrl(QWidget* parent = nullptr, int extraColumns = 0);
    ~CDataListCtrl() override;

    void SetDisplayCallback(DataDisplayCallback callback);
    void SetColumnTitles(const QStringList& titles);
    // A column's width, widened where its title would be cut, and the alignment of its cells
    // and title (left, right or centred).
    void SetColumnFormat(int column, int width, Qt::Alignment alignment);
    Qt::Alignment ColumnAlignment(int column) const;

    // The drag image of a row (a picture of its cells as drawn) shown at `globalPoint` above
    // every window, until EndDragImage; MoveDragImage places it again.
    void BeginDragImage(int row, const QPoint& globalPoint);
    void MoveDragImage(const QPoint& globalPoint);
    void EndDragImage();
    // The image while a drag shows one (null otherwise).
    QWidget* DragImage() const;
    QList<QIcon>& ImageList() { return m_images; }

    // The new row's index (-1 at the end).
    int InsertDataItem(DataKey data, int index);
    int InsertIndentedItem(DataKey data, int index, int indent);
    // The row that held the data, or -1 when none did.
    int DeleteDataItem(DataKey data);
    int FindDataItem(DataKey data) const;
    DataKey GetItemDataAt(int row) const;  // 0 when the row does not exist
    int GetItemCount() const;
    void DeleteAllItems();
    // Asks the callback again for the rows' texts and images.
    void RedrawItems();

    // The hit-test record at the position of the last mouse event the control handled, or at
    // a point; points are in the coordinates of the rows' area (the view's viewport).
    DataHitTest HitTestCursor() const;
    DataHitTest HitTestPoint(const QPoint& point) const;
    DataKey GetDataUnderCursor() const;
    DataKey GetDataAtPoint(const QPoint& point) const;
    bool IsCursorOnIcon() const;

    // With rows: selects and focuses row 0 and takes the keyboard focus.
    void SelectFirstItem();
    void SelectItem(int row);
    void AddExtendedStyle(DWORD bits);
    DWORD ExtendedStyle() const { return m_extendedStyle; }
    int HelpHitTest() const { return 0; }

protected:
    bool viewportEvent(QEvent* event) override;

private:
    friend class CDataListModel;
    CDataListModel* m_model;
    QList<QIcon> m_images;
    DWORD m_extendedStyle = 0;
    QPoint m_lastPosition{-1, -1};
    QWidget* m_dragImage = nullptr;
};

// ---------------------------------------------------------------------------
struct CDataTreeNode;
using HDATATREEITEM = CDataTreeNode*;

class CDataTreeModel;

class CDataTreeCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CDataTreeCtrl(QWidget* parent = nullptr);
    ~CDataTreeCtrl() override;

    void SetDisplayCallback(DataDisplayCallback callback);
    QList<QIcon>& ImageList() { return m_images; }

    // Inserts a child of `parent` (null: at the root) in the order of the callback's texts.
    HDATATREEITEM InsertDataItem(HDATATREEITEM parent, DataKey data);
    // Inserts a child of `parent` after its last child (the caller's own order).
    HDATATREEITEM InsertDataItemAtEnd(HDATATREEITEM parent, DataKey data);
    bool DeleteItem(HDATATREEITEM item);
    void DeleteAllItems();
    // Depth first: the start node, its subtree, then its following siblings and their
    // subtrees; never its earlier siblings or its parent. Null when none or no start.
    HDATATREEITEM FindItemByData(HDATATREEITEM start, DataKey data) const;

    DataKey GetItemData(HDATATREEITEM item) const;
    void SetItemData(HDATATREEITEM item, DataKey data);
    // Shows or hides the item's children.
    void ExpandItem(HDATATREEITEM item, bool expand);
    void CollapseItem(HDATATREEITEM item) { ExpandItem(item, false); }
    // Redraw off while many items change, on again after (the view repaints then).
    void SetRedraw(bool on);
    HDATATREEITEM GetRootItem() const;
    HDATATREEITEM GetChildItem(HDATATREEITEM item) const;
    HDATATREEITEM GetNextSiblingItem(HDATATREEITEM item) const;
    HDATATREEITEM GetParentItem(HDATATREEITEM item) const;
    void SelectDataItem(HDATATREEITEM item);
    HDATATREEITEM GetSelectedItem() const;
    int HelpHitTest() const { return 0; }

private:
    friend class CDataTreeModel;
    CDataTreeModel* m_model;
    QList<QIcon> m_images;
};
