// The trees' multi-selection as click tables: each case runs presses on a small tree and
// checks the marks, the caret, the anchor and the multi-selection flag.
#include "editor/models/inst_tree_selection.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orbiedit {
namespace {

// Bank 10 over instruments 11-13, bank 20 over 21-22.
const VisibleTreeItems kTree = {
    {10, TreeItemKind::Folder}, {11, TreeItemKind::Leaf},   {12, TreeItemKind::Leaf}, {13, TreeItemKind::Leaf},
    {20, TreeItemKind::Folder}, {21, TreeItemKind::Leaf},   {22, TreeItemKind::Leaf},
};

// Derives the kind from the numbering of kTree, where banks are the multiples of ten: 20 gives
// Folder, 21 gives Leaf. An item added to kTree must follow it, or the presses and the expected
// leaf count would use the wrong kind.
TreeItemKind Kind(TreeItemId id) { return id % 10 == 0 ? TreeItemKind::Folder : TreeItemKind::Leaf; }

struct Press {
    TreeItemId item;
    TreeModifier modifier = TreeModifier::None;
    bool right = false;
};

// One row of the table: the state expected after the last press, since nothing is checked between
// presses. A caret of 0 matches no item of kTree.
struct Case {
    const char* name;
    std::vector<Press> presses;
    std::set<TreeItemId> marked;
    TreeItemId caret;
    TreeItemId anchor;
    bool multi;
};

// Asks for each item of kTree in turn, so a mark on an id outside the tree would go unnoticed
// here.
std::set<TreeItemId> Marked(const TreeSelection& s)
{
    std::set<TreeItemId> out;
    for (const VisibleTreeItem& v : kTree)
        if (s.IsMarked(v.id))
            out.insert(v.id);
    return out;
}

TEST(TreeSelection, ClickTables)
{
    using M = TreeModifier;
    // Shift moves the caret and leaves the anchor: 22, then Shift on 12, marks 12, 13, 21 and 22
    // but not bank 20 between them. Ctrl moves the anchor to the pressed item even when it takes
    // the mark away, and then leaves no caret. The flag is not a count of marks: Ctrl on the caret
    // of 11 and 13 leaves one mark and the flag still set.
    const Case cases[] = {
        {"plain click", {{12}}, {12}, 12, 12, false},
        {"plain click moves", {{12}, {21}}, {21}, 21, 21, false},
        {"shift range downwards", {{11}, {13, M::Shift}}, {11, 12, 13}, 13, 11, true},
        {"shift range upwards over a bank", {{22}, {12, M::Shift}}, {12, 13, 21, 22}, 12, 22, true},
        {"shift again keeps the anchor", {{12}, {22, M::Shift}, {11, M::Shift}}, {11, 12}, 11, 12, true},
        {"shift on the anchor ends the range", {{12}, {13, M::Shift}, {12, M::Shift}}, {12}, 12, 12, false},
        {"shift without an anchor", {{12, M::Shift}}, {12}, 12, 12, false},
        {"ctrl adds, old caret marked", {{11}, {13, M::Ctrl}}, {11, 13}, 13, 13, true},
        {"ctrl adds a third", {{11}, {13, M::Ctrl}, {21, M::Ctrl}}, {11, 13, 21}, 21, 21, true},
        {"ctrl removes a marked item", {{11}, {13, M::Ctrl}, {21, M::Ctrl}, {11, M::Ctrl}}, {13, 21}, 0, 11, true},
        {"ctrl on the caret of a multi-selection", {{11}, {13, M::Ctrl}, {13, M::Ctrl}}, {11}, 0, 13, true},
        {"ctrl on the lone caret keeps it", {{11}, {11, M::Ctrl}}, {11}, 11, 11, false},
        {"bank click clears instrument marks", {{11}, {13, M::Shift}, {20}}, {20}, 20, 20, true},
        {"instrument after a bank drops the bank caret", {{20}, {21, M::Ctrl}}, {21}, 21, 21, true},
        {"shift from a bank anchor marks only instruments", {{10}, {12, M::Shift}}, {11, 12}, 12, 10, true},
        {"right press on a marked item keeps the marks", {{11}, {13, M::Shift}, {12, M::None, true}}, {11, 12, 13},
         12, 12, true},
        {"right press outside the marks drops them", {{11}, {12, M::Shift}, {22, M::None, true}}, {22}, 22, 22, true},
        {"right press on the caret changes nothing", {{11}, {12, M::Shift}, {12, M::None, true}}, {11, 12}, 12, 11,
         true},
        {"right press without a multi-selection", {{11}, {21, M::None, true}}, {21}, 21, 21, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeSelection s;
        for (const Press& p : c.presses) {
            // RightPress takes no modifier; the M::None in those rows is there just to reach the
            // third member of Press.
            if (p.right)
                s.RightPress(p.item, Kind(p.item), kTree);
            else
                s.LeftPress(p.item, Kind(p.item), p.modifier, true, kTree);
        }
        EXPECT_EQ(Marked(s), c.marked);
        EXPECT_EQ(s.Caret(), c.caret);
        EXPECT_EQ(s.Anchor(), c.anchor);
        EXPECT_EQ(s.MultiSelection(), c.multi);
        // Banks don't count as leaves: after the bank click the marked set is {20} and the
        // expected number is 0.
        EXPECT_EQ(s.MarkedLeaves(kTree).size(),
                  static_cast<std::size_t>(std::count_if(c.marked.begin(), c.marked.end(),
                                                         [](TreeItemId id) { return Kind(id) == TreeItemKind::Leaf; })));
    }
}

TEST(TreeSelection, BankClickAwayFromItsLabelSetsNoAnchor)
{
    TreeSelection s;
    s.LeftPress(12, TreeItemKind::Leaf, TreeModifier::None, true, kTree);
    // The false argument is what sets this press apart: the caret moves to 20 while the anchor
    // stays on 12.
    s.LeftPress(20, TreeItemKind::Folder, TreeModifier::None, false, kTree);
    EXPECT_EQ(s.Caret(), 20u);
    EXPECT_EQ(s.Anchor(), 12u);
    // A press on no item is reported as not handled and must leave the caret where it was.
    EXPECT_FALSE(s.LeftPress(kNoTreeItem, TreeItemKind::Leaf, TreeModifier::None, true, kTree).handled);
    EXPECT_EQ(s.Caret(), 20u);
}

TEST(TreeSelection, RenameGuardRefusesTheFirstClickAfterTheFocusCameBack)
{
    TreeSelection s;
    EXPECT_FALSE(s.LeftPress(12, TreeItemKind::Leaf, TreeModifier::None, true, kTree).startLabelEdit);
    // A second click on the caret renames.
    EXPECT_TRUE(s.LeftPress(12, TreeItemKind::Leaf, TreeModifier::None, true, kTree).startLabelEdit);
    s.FocusLost();
    // The first click on the caret after the focus loss is used up clearing the flag; the next one
    // renames again.
    EXPECT_FALSE(s.LeftPress(12, TreeItemKind::Leaf, TreeModifier::None, true, kTree).startLabelEdit);
    EXPECT_FALSE(s.FocusLostFlag());
    EXPECT_TRUE(s.LeftPress(12, TreeItemKind::Leaf, TreeModifier::None, true, kTree).startLabelEdit);
    // Coming back on another item clears the flag at once.
    s.FocusLost();
    s.LeftPress(13, TreeItemKind::Leaf, TreeModifier::None, true, kTree);
    EXPECT_FALSE(s.FocusLostFlag());
    EXPECT_TRUE(s.LeftPress(13, TreeItemKind::Leaf, TreeModifier::None, true, kTree).startLabelEdit);
    // Banks are never renamed.
    s.LeftPress(20, TreeItemKind::Folder, TreeModifier::None, true, kTree);
    EXPECT_FALSE(s.BeginLabelEdit(TreeItemKind::Folder));
}

TEST(TreeSelection, SelectOnlyParkAndForget)
{
    TreeSelection s;
    s.LeftPress(11, TreeItemKind::Leaf, TreeModifier::None, true, kTree);
    s.LeftPress(13, TreeItemKind::Leaf, TreeModifier::Shift, true, kTree);
    // Takes the caret away but leaves the marks of the Shift range.
    s.ParkCaret();
    EXPECT_EQ(s.Caret(), kNoTreeItem);
    EXPECT_EQ(Marked(s), (std::set<TreeItemId>{11, 12, 13}));
    // SelectOnly takes no item and keeps the caret, so the parked caret must be set again first.
    s.SelectItem(12);
    s.SelectOnly(kTree);
    EXPECT_EQ(Marked(s), std::set<TreeItemId>{12});
    EXPECT_EQ(s.Anchor(), 12u);
    EXPECT_FALSE(s.MultiSelection());
    // 12 is caret, anchor and sole mark at this point, so one call has to clear all three.
    s.Forget(12);
    EXPECT_EQ(s.Caret(), kNoTreeItem);
    EXPECT_EQ(s.Anchor(), kNoTreeItem);
    EXPECT_TRUE(Marked(s).empty());
    s.SelectItem(kNoTreeItem);
    EXPECT_EQ(s.Anchor(), kNoTreeItem);
}

}  // namespace
}  // namespace orbiedit
