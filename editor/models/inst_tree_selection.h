// The multi-selection of the editor's two-level trees (folders over leaves: banks over
// instruments, sample groups over waves), kept apart from the tree control, which selects
// one item only. The control's own selection is the caret; the items the tree set itself
// are marked. Moving the caret unmarks the old caret and marks the new one, as the control
// does. Only leaves are marked as part of a multi-selection. Items are the caller's opaque
// ids (0 is none); the visible items come top to bottom with each call that walks them.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace orbiedit {

using TreeItemId = std::uintptr_t;
inline constexpr TreeItemId kNoTreeItem = 0;

enum class TreeItemKind { Folder, Leaf };

struct VisibleTreeItem {
    TreeItemId id = kNoTreeItem;
    TreeItemKind kind = TreeItemKind::Leaf;
};
using VisibleTreeItems = std::vector<VisibleTreeItem>;

enum class TreeModifier { None, Shift, Ctrl };

// What a left press asks of the control after the selection rules ran.
struct TreePressResult {
    bool handled = false;       // an item was hit
    bool startLabelEdit = false; // a plain click on the caret leaf, the guard passed
};

class TreeSelection {
public:
    // --- Mouse --------------------------------------------------------------------------
    // A left press on `item` (kNoTreeItem: empty space). `onLabel`: the press hit a folder
    // item's icon or label, which then becomes the anchor.
    TreePressResult LeftPress(TreeItemId item, TreeItemKind kind, TreeModifier modifier, bool onLabel,
                              const VisibleTreeItems& visible);
    // A right press: the caret moves to the item, keeping a multi-selection it belongs to.
    void RightPress(TreeItemId item, TreeItemKind kind, const VisibleTreeItems& visible);

    // --- Operations ---------------------------------------------------------------------
    // Every visible item but the caret unmarked, the caret marked and made the anchor; the
    // multi-selection ends.
    void SelectOnly(const VisibleTreeItems& visible);
    // The caret moves to `item`; a real item also becomes the anchor.
    void SelectItem(TreeItemId item);
    // The caret goes, the former caret item stays marked.
    void ParkCaret();
    // Moves the caret the way the control does (old caret unmarked, new one marked).
    void SetCaret(TreeItemId item);
    // The item is gone: it leaves the marks, the caret and the anchor.
    void Forget(TreeItemId item);
    // Everything forgotten (the tree was emptied); the focus-lost flag stays.
    void Clear();

    // --- Label edits ----------------------------------------------------------------------
    // The focus went elsewhere: the next label edit is refused.
    void FocusLost() { m_focusLost = true; }
    // Whether a label edit on the item may start: leaves only, and not right after the focus
    // came back (that refusal clears the flag).
    bool BeginLabelEdit(TreeItemKind kind);

    // --- State ----------------------------------------------------------------------------
    TreeItemId Caret() const { return m_caret; }
    TreeItemId Anchor() const { return m_anchor; }
    bool IsMarked(TreeItemId item) const { return item != kNoTreeItem && m_marked.count(item) != 0; }
    void Mark(TreeItemId item, bool marked);
    bool MultiSelection() const { return m_multi; }
    void SetMultiSelection(bool multi) { m_multi = multi; }
    bool FocusLostFlag() const { return m_focusLost; }
    // The marked visible leaves, top to bottom.
    std::vector<TreeItemId> MarkedLeaves(const VisibleTreeItems& visible) const;

private:
    void UnmarkAllBut(TreeItemId keep, const VisibleTreeItems& visible);
    void UnmarkFolders(const VisibleTreeItems& visible);
    TreeItemKind KindOf(TreeItemId item, const VisibleTreeItems& visible) const;

    TreeItemId m_caret = kNoTreeItem;
    TreeItemId m_anchor = kNoTreeItem;
    bool m_multi = false;
    bool m_focusLost = false;
    std::unordered_set<TreeItemId> m_marked;
};

}  // namespace orbiedit
