// The watched folders as a tree: each root holds its full path, each folder below its
// name and parent, so paths follow renames of any folder above without any update.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/filespy/sources.h"

namespace orbi::filespy {

class FolderTree {
public:
    NodeId AddRoot(const std::string& path);
    // The child named `name`, made when there is none.
    NodeId AddChild(NodeId parent, const std::string& name);
    NodeId Find(NodeId parent, std::string_view name) const;
    void Move(NodeId node, NodeId newParent, const std::string& newName);
    // Removes `node` and everything below it; `each` sees every removed folder.
    void Remove(NodeId node, const std::function<void(NodeId)>& each);
    void Clear();

    bool Alive(NodeId node) const
    {
        const std::size_t i = Slot(node);
        return i < m_nodes.size() && m_nodes[i].alive && m_nodes[i].generation == Generation(node);
    }
    bool IsRoot(NodeId node) const { return Alive(node) && m_nodes[Slot(node)].parent == kNoNode; }
    std::string Path(NodeId node) const;
    std::size_t Size() const { return m_alive; }

private:
    struct Node {
        NodeId parent = kNoNode;
        std::string name;  // a root's: its full path
        std::vector<NodeId> children;
        std::uint32_t generation = 0;
        bool alive = false;
    };
    static std::size_t Slot(NodeId node) { return static_cast<std::uint32_t>(node); }
    static std::uint32_t Generation(NodeId node) { return static_cast<std::uint32_t>(node >> 32); }
    Node& At(NodeId node) { return m_nodes[Slot(node)]; }
    const Node& At(NodeId node) const { return m_nodes[Slot(node)]; }
    static std::string Key(NodeId parent, std::string_view name);
    NodeId Allocate();
    void Unlink(NodeId node);

    std::vector<Node> m_nodes;
    std::vector<std::uint32_t> m_free;  // slots
    std::unordered_map<std::string, NodeId> m_byName;  // Key(parent, name) -> child
    std::size_t m_alive = 0;
};

}  // namespace orbi::filespy
