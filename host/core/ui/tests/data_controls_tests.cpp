/*
 * Checks a list and a tree whose rows carry a pointer-sized value and whose texts come from a
 * display callback. The list tests cover inserting, finding and deleting rows by value, selection
 * and hit testing; the tree tests cover sorted and appended children and the reach of a search.
 * The tests own the shown objects or names and change them directly to see what the controls ask
 * for.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <map>
#include <memory>

#include "host/core/ui/data_controls.h"

namespace {

// Objects the controls show, owned by the test as a window would own them.
struct Thing {
    QString name;
};

// The object's address serves as the row's value. The callbacks cast it back, so an object must
// outlive any row whose text may still be asked for.
DataKey Key(const Thing& t) { return reinterpret_cast<DataKey>(&t); }

TEST(DataList, RowsAreInsertedFoundAndDeletedByTheirData)
{
    std::vector<std::unique_ptr<Thing>> things;
    for (int i = 0; i < 7; ++i)
        things.push_back(std::make_unique<Thing>(Thing{QStringLiteral("thing %1").arg(i)}));
    CDataListCtrl list(nullptr, 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.InsertDataItem(Key(*things[static_cast<std::size_t>(i)]), -1), i);
    EXPECT_EQ(list.InsertDataItem(Key(*things[5]), -1), 5) << "-1 into 5 rows puts the row at 5";
    // Inserted at row 1, this item moves the later ones down by one, so things[5] is found at row
    // 6 afterwards.
    EXPECT_EQ(list.InsertIndentedItem(Key(*things[6]), 1, 2), 1);
    EXPECT_EQ(list.GetItemCount(), 7);
    EXPECT_EQ(list.GetItemDataAt(1), Key(*things[6]));
    // An index past the end or below zero gives 0 instead of a row's value.
    EXPECT_EQ(list.GetItemDataAt(7), 0u);
    EXPECT_EQ(list.GetItemDataAt(-1), 0u);
    EXPECT_EQ(list.FindDataItem(Key(*things[5])), 6);

    // Deleting a value no row holds changes nothing.
    Thing stranger;
    EXPECT_EQ(list.DeleteDataItem(Key(stranger)), -1);
    EXPECT_EQ(list.GetItemCount(), 7);
    // Deleting returns the row the item had, and things[1] moves back up to row 1.
    EXPECT_EQ(list.DeleteDataItem(Key(*things[6])), 1);
    EXPECT_EQ(list.FindDataItem(Key(*things[6])), -1);
    EXPECT_EQ(list.GetItemDataAt(1), Key(*things[1]));
}

TEST(DataList, ItemDataHoldsAWholePointer)
{
    CDataListCtrl list;
    // The value is 0x7FFF1234ABCD0001, and the second row holds only its low half, 0xABCD0001.
    // Were values cut to 32 bits, both rows would look alike and the search would stop at row 0.
    const DataKey high = (DataKey{0x7FFF1234} << 32) | 0xABCD0001u;
    EXPECT_EQ(list.InsertDataItem(high, -1), 0);
    EXPECT_EQ(list.InsertDataItem(high & 0xFFFFFFFFu, -1), 1);
    EXPECT_EQ(list.GetItemDataAt(0), high);
    EXPECT_EQ(list.FindDataItem(high & 0xFFFFFFFFu), 1) << "two values alike in their low half are two rows";
}

TEST(DataList, TextsAndImagesComeFromTheCallback)
{
    Thing a{QStringLiteral("Piano")}, b{QString(300, QLatin1Char('x'))};
    CDataListCtrl list(nullptr, 2);
    list.ImageList().append(QIcon());
    int calls = 0;
    list.SetDisplayCallback([&](DataDisplayInfo& info) {
        ++calls;
        const Thing* t = reinterpret_cast<const Thing*>(info.data);
        info.text = info.column == 0 ? t->name : QStringLiteral("col %1").arg(info.column);
    });
    list.InsertDataItem(Key(a), -1);
    list.InsertIndentedItem(Key(b), -1, 1);
    QAbstractItemModel* model = list.model();
    // Built with 2, the list has three columns: the first and two more.
    EXPECT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), QStringLiteral("Piano"));
    EXPECT_EQ(model->data(model->index(0, 2)).toString(), QStringLiteral("col 2"));
    EXPECT_GT(calls, 0);
    // Texts are asked again, never kept: the owner's change shows at once.
    a.name = QStringLiteral("Organ");
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), QStringLiteral("Organ"));
    // A long text is cut to the buffer the callback writes into; the indent comes first.
    const QString shown = model->data(model->index(1, 0)).toString();
    // The 300-character name comes back as 259. The indent is made of leading spaces, so they are
    // trimmed off before counting.
    EXPECT_EQ(shown.trimmed().size(), 259);
    EXPECT_TRUE(shown.startsWith(QLatin1Char(' ')));
}

TEST(DataList, SelectFirstItemNeedsARow)
{
    QWidget window;
    auto* list = new CDataListCtrl(&window);
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    window.resize(200, 200);
    list->resize(200, 150);
    window.show();
    // A widget gets the keyboard focus only in the active window, so the window is activated
    // before the focus is checked.
    QApplication::setActiveWindow(&window);
    // Focus is put elsewhere first, so that an empty list taking it would be noticed.
    other->setFocus();
    list->SelectFirstItem();
    EXPECT_FALSE(list->selectionModel()->hasSelection());
    EXPECT_FALSE(list->hasFocus());

    Thing t{QStringLiteral("one")};
    list->InsertDataItem(Key(t), -1);
    // With a row present the call does three things: selects row 0, makes it current and moves the
    // focus to the list.
    list->SelectFirstItem();
    EXPECT_TRUE(list->selectionModel()->isRowSelected(0, {}));
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_TRUE(list->hasFocus());
}

TEST(DataList, HitTestsFindTheRowWhereTheMouseWas)
{
    Thing a{QStringLiteral("first")}, b{QStringLiteral("second")};
    CDataListCtrl list;
    list.SetDisplayCallback([](DataDisplayInfo& info) { info.text = reinterpret_cast<const Thing*>(info.data)->name; });
    list.InsertDataItem(Key(a), -1);
    list.InsertDataItem(Key(b), -1);
    list.resize(200, 200);
    list.show();
    const QRect second = list.visualRect(list.model()->index(1, 0));
    // The click sets the position that the cursor queries below work from; GetDataAtPoint and
    // HitTestPoint take a point of their own.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(list.GetDataUnderCursor(), Key(b));
    EXPECT_EQ(list.HitTestCursor().row, 1);
    EXPECT_EQ(list.HitTestCursor().flags, LVHT_ONITEMLABEL);
    EXPECT_FALSE(list.IsCursorOnIcon());
    EXPECT_EQ(list.GetDataAtPoint(list.visualRect(list.model()->index(0, 0)).center()), Key(a));
    // The point is inside the 200-pixel-high list but below its two rows.
    EXPECT_EQ(list.GetDataAtPoint(QPoint(5, 190)), 0u) << "no row there";
    EXPECT_EQ(list.HitTestPoint(QPoint(5, 190)).flags, LVHT_NOWHERE);

    list.AddExtendedStyle(LVS_EX_FULLROWSELECT);
    EXPECT_EQ(list.ExtendedStyle(), LVS_EX_FULLROWSELECT);
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list.HelpHitTest(), 0);
}

// ---------------------------------------------------------------------------
// Tree.

class DataTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A key without a name gets an empty text, because operator[] adds a missing entry.
        m_tree.SetDisplayCallback([this](DataDisplayInfo& info) { info.text = m_names[info.data]; });
    }
    HDATATREEITEM Add(HDATATREEITEM parent, DataKey key, const char* name)
    {
        // The name is stored before the insertion, since sorting the new item needs its text.
        m_names[key] = QString::fromLatin1(name);
        return m_tree.InsertDataItem(parent, key);
    }

    // Declared before the tree, so the names are destroyed after it and the callback can use them
    // for as long as the tree lives.
    std::map<DataKey, QString> m_names;
    CDataTreeCtrl m_tree;
};

TEST_F(DataTree, ChildrenAreSortedByTheirText)
{
    HDATATREEITEM root = Add(nullptr, 1, "Drives");
    Add(root, 2, "cdrom");
    Add(root, 3, "Banks");
    Add(root, 4, "apple");
    HDATATREEITEM c = m_tree.GetChildItem(root);
    std::vector<DataKey> order;
    for (; c; c = m_tree.GetNextSiblingItem(c))
        order.push_back(m_tree.GetItemData(c));
    // The order is apple, Banks, cdrom, so case is ignored; comparing character codes would put
    // the capital B first.
    EXPECT_EQ(order, (std::vector<DataKey>{4, 3, 2}));
    EXPECT_EQ(m_tree.GetParentItem(m_tree.GetChildItem(root)), root);
    EXPECT_EQ(m_tree.GetParentItem(root), nullptr);
    EXPECT_EQ(m_tree.model()->data(m_tree.model()->index(0, 0)).toString(), QStringLiteral("Drives"));
}

TEST_F(DataTree, ChildrenInsertedAtTheEndKeepTheCallersOrder)
{
    HDATATREEITEM root = Add(nullptr, 1, "Drive");
    Add(root, 2, "middle");
    for (const auto& [key, name] : {std::pair<DataKey, const char*>{3, "zulu"}, {4, "alpha"}}) {
        m_names[key] = QString::fromLatin1(name);
        // Sorted insertion would put alpha before middle; at the end it stays behind zulu.
        m_tree.InsertDataItemAtEnd(root, key);
    }
    Add(root, 5, "beta");  // sorted among the others
    std::vector<DataKey> order;
    for (HDATATREEITEM c = m_tree.GetChildItem(root); c; c = m_tree.GetNextSiblingItem(c))
        order.push_back(m_tree.GetItemData(c));
    // beta goes in front of middle, the first sibling whose text is greater. The children appended
    // out of order are left as they are.
    EXPECT_EQ(order, (std::vector<DataKey>{5, 2, 3, 4}));
    m_tree.SetRedraw(false);
    EXPECT_FALSE(m_tree.updatesEnabled());
    m_tree.SetRedraw(true);
    EXPECT_TRUE(m_tree.updatesEnabled());
}

TEST_F(DataTree, FindingSearchesTheSubtreeAndLaterSiblingsOnly)
{
    // r
    // |- a (10)        a1 (11), a2 (12)
    // |- b (20)        b1 (21)
    // |- c (30)        c1 (31) - c11 (32)
    HDATATREEITEM r = Add(nullptr, 1, "r");
    HDATATREEITEM a = Add(r, 10, "a");
    HDATATREEITEM b = Add(r, 20, "b");
    HDATATREEITEM c = Add(r, 30, "c");
    Add(a, 11, "a1");
    Add(a, 12, "a2");
    Add(b, 21, "b1");
    HDATATREEITEM c1 = Add(c, 31, "c1");
    HDATATREEITEM c11 = Add(c1, 32, "c11");

    // The start item is itself part of the search. From b the search covers b, b1, then c with
    // everything below it.
    EXPECT_EQ(m_tree.FindItemByData(b, 20), b) << "the start itself";
    EXPECT_EQ(m_tree.GetItemData(m_tree.FindItemByData(b, 21)), 21u) << "its subtree";
    EXPECT_EQ(m_tree.FindItemByData(b, 32), c11) << "a later sibling's subtree";
    EXPECT_EQ(m_tree.FindItemByData(b, 10), nullptr) << "never an earlier sibling";
    EXPECT_EQ(m_tree.FindItemByData(b, 12), nullptr) << "nor its subtree";
    EXPECT_EQ(m_tree.FindItemByData(b, 1), nullptr) << "nor the parent";
    // Starting at c1 leaves out its parent c, although c holds the value.
    EXPECT_EQ(m_tree.FindItemByData(c1, 30), nullptr);
    EXPECT_EQ(m_tree.FindItemByData(r, 32), c11);
    EXPECT_EQ(m_tree.FindItemByData(nullptr, 1), nullptr);
    EXPECT_EQ(m_tree.FindItemByData(r, 99), nullptr);

    // A long flat list is walked without deep recursion.
    HDATATREEITEM big = Add(r, 40, "z");
    for (DataKey k = 0; k < 3000; ++k)
        m_tree.InsertDataItem(big, 100000 + k);  // empty texts keep insertion order
    // 102999 is the last of the 3000 children. Starting from a, the search passes b and c before
    // it reaches z, which sorts after them.
    EXPECT_EQ(m_tree.GetItemData(m_tree.FindItemByData(a, 102999)), 102999u);

    EXPECT_TRUE(m_tree.DeleteItem(b));
    // Deleting b took its child b1 along, so 21 can no longer be found.
    EXPECT_EQ(m_tree.FindItemByData(a, 21), nullptr);
    EXPECT_FALSE(m_tree.DeleteItem(nullptr));
}

}  // namespace
