/*
 * Turns mouse presses and tree operations into changes of one shared state: the caret, the anchor
 * that a Shift range starts from, the set of marked ids and two flags. The tree control is not
 * touched here; the caller passes the visible items in and reads the caret, the marks and the
 * press result back. The caret normally moves through SetCaret, which unmarks the item it leaves,
 * so code that wants that item to stay selected marks it again afterwards. The walks cover visible
 * items only, so a mark on a hidden item survives them, and MarkedLeaves does not report it.
 */
#include "editor/models/inst_tree_selection.h"

#include <algorithm>

namespace orbiedit {

void TreeSelection::Mark(TreeItemId item, bool marked)
{
    if (item == kNoTreeItem)
        return;
    if (marked)
        m_marked.insert(item);
    else
        m_marked.erase(item);
}

void TreeSelection::SetCaret(TreeItemId item)
{
    Mark(m_caret, false);
    m_caret = item;
    Mark(m_caret, true);
}

TreeItemKind TreeSelection::KindOf(TreeItemId item, const VisibleTreeItems& visible) const
{
    for (const VisibleTreeItem& v : visible)
        if (v.id == item)
            return v.kind;
    // An item out of sight is never marked as a leaf.
    return TreeItemKind::Folder;
}

void TreeSelection::UnmarkAllBut(TreeItemId keep, const VisibleTreeItems& visible)
{
    for (const VisibleTreeItem& v : visible)
        if (v.id != keep)
            Mark(v.id, false);
}

void TreeSelection::UnmarkFolders(const VisibleTreeItems& visible)
{
    for (const VisibleTreeItem& v : visible)
        if (v.kind == TreeItemKind::Folder)
            Mark(v.id, false);
}

TreePressResult TreeSelection::LeftPress(TreeItemId item, TreeItemKind kind, TreeModifier modifier, bool onLabel,
                                         const VisibleTreeItems& visible)
{
    TreePressResult result;
    if (item == kNoTreeItem)
        return result;
    result.handled = true;
    if (kind == TreeItemKind::Folder) {
        for (const VisibleTreeItem& v : visible)
            if (v.kind == TreeItemKind::Leaf)
                Mark(v.id, false);
        SetCaret(item);
        if (onLabel)
            m_anchor = item;
        return result;
    }

    UnmarkFolders(visible);
    // KindOf also answers Folder for a caret that is out of sight, so from here on the caret is a
    // visible leaf or nothing.
    if (m_caret != kNoTreeItem && KindOf(m_caret, visible) == TreeItemKind::Folder)
        SetCaret(kNoTreeItem);
    const TreeItemId oldCaret = m_caret;

    switch (modifier) {
    case TreeModifier::Shift: {
        // An anchor that is hidden or unset gives the range no start. The pressed item then
        // becomes the anchor, and the press ends as a single selection.
        if (m_anchor == kNoTreeItem || std::none_of(visible.begin(), visible.end(), [&](const VisibleTreeItem& v) {
                return v.id == m_anchor;
            }))
            m_anchor = item;
        if (item == m_anchor) {
            UnmarkAllBut(item, visible);
            m_multi = false;
            SetCaret(item);
            break;
        }
        SetCaret(item);
        // The first end met opens the range and the second closes it, so the anchor may lie above
        // or below the item. With leaves 1 to 5, anchor 2 and a press on 4, the walk marks 2, 3
        // and 4 and unmarks 1 and 5. The anchor stays, so another Shift press starts from 2 again.
        bool inside = false;
        for (const VisibleTreeItem& v : visible) {
            const bool end = v.id == m_anchor || v.id == item;
            if (end && !inside) {
                inside = true;
                Mark(v.id, v.kind == TreeItemKind::Leaf);
                continue;
            }
            Mark(v.id, inside && v.kind == TreeItemKind::Leaf);
            if (end)
                inside = false;
        }
        m_multi = true;
        break;
    }
    case TreeModifier::Ctrl:
        if (item != oldCaret)
            m_multi = true;
        if (!IsMarked(item)) {
            SetCaret(item);
        } else if (m_multi) {
            // The item loses its mark below either way. If it was not the caret, SetCaret unmarks
            // the old caret too, which is why that one is marked again after this block.
            if (m_caret == item)
                m_caret = kNoTreeItem;
            else
                SetCaret(kNoTreeItem);
            Mark(item, false);
        }
        // The old caret stays in the selection, unless the click took it out.
        if (oldCaret != kNoTreeItem && oldCaret != item && KindOf(oldCaret, visible) == TreeItemKind::Leaf)
            Mark(oldCaret, true);
        m_anchor = item;
        break;
    case TreeModifier::None:
        UnmarkAllBut(item, visible);
        m_multi = false;
        if (item == oldCaret)
            result.startLabelEdit = BeginLabelEdit(kind);
        SetCaret(item);
        m_anchor = item;
        // Moving to another leaf drops a pending refusal, so the next plain click on that leaf can
        // start an edit.
        if (item != oldCaret)
            m_focusLost = false;
        break;
    }
    return result;
}

void TreeSelection::RightPress(TreeItemId item, TreeItemKind kind, const VisibleTreeItems& visible)
{
    if (item == kNoTreeItem)
        return;
    if (m_multi && kind == TreeItemKind::Leaf && IsMarked(item)) {
        if (item == m_caret)
            return;
        // Kept because SetCaret unmarks the old caret, which has to remain part of the
        // multi-selection.
        const TreeItemId previous = m_caret;
        SetCaret(item);
        m_anchor = item;
        Mark(previous, true);
        return;
    }
    if (m_multi)
        UnmarkAllBut(item, visible);
    SetCaret(item);
    m_anchor = item;
}

void TreeSelection::SelectOnly(const VisibleTreeItems& visible)
{
    UnmarkAllBut(m_caret, visible);
    Mark(m_caret, true);
    m_anchor = m_caret;
    m_multi = false;
}

void TreeSelection::SelectItem(TreeItemId item)
{
    SetCaret(item);
    if (item != kNoTreeItem)
        m_anchor = item;
}

void TreeSelection::ParkCaret()
{
    // Remembered first, since SetCaret both forgets and unmarks it. Without a caret the final Mark
    // does nothing.
    const TreeItemId former = m_caret;
    SetCaret(kNoTreeItem);
    Mark(former, true);
}

void TreeSelection::Forget(TreeItemId item)
{
    m_marked.erase(item);
    if (m_caret == item)
        m_caret = kNoTreeItem;
    if (m_anchor == item)
        m_anchor = kNoTreeItem;
}

void TreeSelection::Clear()
{
    m_marked.clear();
    m_caret = kNoTreeItem;
    m_anchor = kNoTreeItem;
}

bool TreeSelection::BeginLabelEdit(TreeItemKind kind)
{
    if (kind != TreeItemKind::Leaf)
        return false;
    if (m_focusLost) {
        m_focusLost = false;
        return false;
    }
    return true;
}

std::vector<TreeItemId> TreeSelection::MarkedLeaves(const VisibleTreeItems& visible) const
{
    std::vector<TreeItemId> out;
    for (const VisibleTreeItem& v : visible)
        if (v.kind == TreeItemKind::Leaf && IsMarked(v.id))
            out.push_back(v.id);
    return out;
}

}  // namespace orbiedit
