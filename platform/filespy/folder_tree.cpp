/*
 * Keeps folders in a vector of reusable slots and hands out ids that join a slot with its
 * generation, so an id from before a removal stops matching. Children are looked up in one map
 * keyed by parent id and name, which has to stay in step with each parent's child list. AddChild,
 * Move and Path index the slot directly and need live ids, while Remove ignores a dead one.
 */
#include "platform/filespy/folder_tree.h"

#include <algorithm>
#include <cstring>

namespace orbi::filespy {

// The parent's bytes have a fixed length and come first, so different parents or names never give
// the same key.
std::string FolderTree::Key(NodeId parent, std::string_view name)
{
    std::string key(sizeof parent, '\0');
    std::memcpy(key.data(), &parent, sizeof parent);
    key += name;
    return key;
}

NodeId FolderTree::Allocate()
{
    std::uint32_t slot;
    if (!m_free.empty()) {
        slot = m_free.back();
        m_free.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(m_nodes.size());
        m_nodes.emplace_back();
    }
    Node& n = m_nodes[slot];
    const std::uint32_t generation = n.generation + 1;
    n = Node{};
    n.generation = generation;
    n.alive = true;
    ++m_alive;
    // Slot 5 first gives 0x100000005 and, once freed and used again, 0x200000005.
    return (NodeId(generation) << 32) | slot;
}

NodeId FolderTree::AddRoot(const std::string& path)
{
    const NodeId id = Allocate();
    At(id).name = path;
    return id;
}

NodeId FolderTree::AddChild(NodeId parent, const std::string& name)
{
    if (NodeId found = Find(parent, name); found != kNoNode)
        return found;
    // May grow m_nodes and move its nodes, so references from At are taken only afterwards.
    const NodeId id = Allocate();
    At(id).parent = parent;
    At(id).name = name;
    At(parent).children.push_back(id);
    m_byName.emplace(Key(parent, name), id);
    return id;
}

NodeId FolderTree::Find(NodeId parent, std::string_view name) const
{
    auto it = m_byName.find(Key(parent, name));
    return it == m_byName.end() ? kNoNode : it->second;
}

void FolderTree::Unlink(NodeId node)
{
    Node& n = At(node);
    if (n.parent == kNoNode)
        return;
    m_byName.erase(Key(n.parent, n.name));
    auto& siblings = At(n.parent).children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
}

void FolderTree::Move(NodeId node, NodeId newParent, const std::string& newName)
{
    // The children's keys hold this node's id, not its name, so a whole subtree moves without
    // touching them.
    Unlink(node);
    Node& n = At(node);
    n.parent = newParent;
    n.name = newName;
    At(newParent).children.push_back(node);
    m_byName[Key(newParent, newName)] = node;
}

void FolderTree::Remove(NodeId node, const std::function<void(NodeId)>& each)
{
    if (!Alive(node))
        return;
    Unlink(node);
    std::vector<NodeId> stack{node};
    while (!stack.empty()) {
        const NodeId id = stack.back();
        stack.pop_back();
        Node& n = At(id);
        for (NodeId child : n.children) {
            m_byName.erase(Key(id, At(child).name));
            stack.push_back(child);
        }
        // The id is still alive here, but parents are reset before their children, so Path works
        // only for the topmost folder. The callback must not add folders, as n is used again
        // below.
        if (each)
            each(id);
        const std::uint32_t generation = n.generation;
        n = Node{};
        n.generation = generation;
        m_free.push_back(static_cast<std::uint32_t>(Slot(id)));
        --m_alive;
    }
}

void FolderTree::Clear()
{
    // Slots keep their generations: numbers handed out before never come back.
    m_free.clear();
    for (std::size_t slot = m_nodes.size(); slot-- > 0;) {
        const std::uint32_t generation = m_nodes[slot].generation;
        m_nodes[slot] = Node{};
        m_nodes[slot].generation = generation;
        m_free.push_back(static_cast<std::uint32_t>(slot));
    }
    m_byName.clear();
    m_alive = 0;
}

std::string FolderTree::Path(NodeId node) const
{
    std::vector<NodeId> chain;
    for (NodeId id = node; id != kNoNode; id = At(id).parent)
        chain.push_back(id);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // A root of "/" already ends with the separator: "/" and "home" give "/home", not
        // "//home".
        if (it != chain.rbegin() && path.back() != '/')
            path += '/';
        path += At(*it).name;
    }
    return path;
}

}  // namespace orbi::filespy
