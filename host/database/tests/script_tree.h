// A loader tree of plain nodes for the loader's and the database component's tests: Select
// tells the loader model (or `onSelect`) as the tree control does, deleting the selected item
// selects its parent.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/database/database_component.h"
#include "host/database/loader_logic.h"

namespace orbi::db::testing {

// A LoaderItem here is the address of a Node owned by its parent's children. It stays good while
// siblings come and go, since the vector moves the pointers and not the nodes, and ends when
// DeleteItem or DeleteChildren frees the node. The hidden m_top owns the top level; callers pass
// or get null in its place.
class ScriptTree final : public ComponentTreePort {
public:
    struct Node {
        LoaderItemRecord* data = nullptr;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        bool expanded = false;
    };

    LoaderMorphModel* model = nullptr;
    // Told of a selection when there is no model.
    std::function<void(LoaderItemRecord*)> onSelect;
    int repaints = 0;

    LoaderItem Insert(LoaderItem parent, LoaderItemRecord* node) override
    {
        Node* p = parent ? static_cast<Node*>(parent) : &m_top;
        auto n = std::make_unique<Node>();
        n->data = node;
        n->parent = p;
        Node* raw = n.get();
        // The new node goes in before the first sibling whose name is greater by strcmp, so equal
        // names keep their order of insertion and capitals come before small letters: B before a.
        auto at = std::find_if(p->children.begin(), p->children.end(), [&](const auto& c) {
            return c->data && std::strcmp(c->data->name, node->name) > 0;
        });
        p->children.insert(at, std::move(n));
        return raw;
    }
    void DeleteChildren(LoaderItem item) override
    {
        Node* n = static_cast<Node*>(item);
        // A selection below the item would dangle once the children are freed, so it is dropped
        // first, without telling the model. The item itself may stay selected.
        if (Contains(n, m_selected) && m_selected != n)
            m_selected = nullptr;
        n->children.clear();
    }
    LoaderItem FirstChild(LoaderItem item) const override
    {
        const Node* n = static_cast<Node*>(item);
        return n && !n->children.empty() ? n->children.front().get() : nullptr;
    }
    LoaderItem NextSibling(LoaderItem item) const override
    {
        const Node* n = static_cast<Node*>(item);
        if (!n || !n->parent)
            return nullptr;
        auto& s = n->parent->children;
        // Ends one short of the last child, which has no next sibling, so i + 1 stays in range.
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            if (s[i].get() == n)
                return s[i + 1].get();
        return nullptr;
    }
    LoaderItem Parent(LoaderItem item) const override
    {
        const Node* n = static_cast<Node*>(item);
        // m_top stays hidden: a top-level item reports null as its parent.
        return n && n->parent != &m_top ? n->parent : nullptr;
    }
    LoaderItem Selected() const override { return m_selected; }
    void Select(LoaderItem item) override
    {
        if (item == m_selected)
            return;
        // Set before the callbacks run, so one that asks for Selected gets the new item. Selecting
        // the present item again returns above and records nothing; clearing the selection records
        // an empty name and tells no one.
        m_selected = static_cast<Node*>(item);
        selections.push_back(m_selected && m_selected->data ? m_selected->data->name : "");
        if (model && m_selected)
            model->OnTreeSelChanged(m_selected->data);
        else if (onSelect && m_selected)
            onSelect(m_selected->data);
    }
    void EnsureVisible(LoaderItem) override {}
    void Expand(LoaderItem item) override
    {
        if (item)
            static_cast<Node*>(item)->expanded = true;
    }
    LoaderItemRecord* Data(LoaderItem item) const override { return item ? static_cast<Node*>(item)->data : nullptr; }
    LoaderItem Find(const LoaderItemRecord* node) const override { return FindIn(&m_top, node); }
    void Repaint() override { ++repaints; }
    void DeleteItem(LoaderItem item) override
    {
        Node* n = static_cast<Node*>(item);
        if (!n || !n->parent)
            return;
        if (Contains(n, m_selected)) {
            // The control moves the selection to the parent, which it tells.
            m_selected = nullptr;
            // An item at the top level has no parent to take over, so the selection ends up empty
            // and no one is told.
            if (n->parent != &m_top)
                Select(n->parent);
        }
        // The position is looked up after Select, because what Select calls may change this list.
        auto& s = n->parent->children;
        s.erase(std::find_if(s.begin(), s.end(), [n](const auto& c) { return c.get() == n; }));
    }
    void SetData(LoaderItem item, LoaderItemRecord* node) override { static_cast<Node*>(item)->data = node; }
    void Collapse(LoaderItem item) override
    {
        if (item)
            static_cast<Node*>(item)->expanded = false;
    }
    // The names of the item's children (or the top level's), "," between.
    std::string ChildNames(LoaderItem item) const
    {
        const Node* n = item ? static_cast<Node*>(item) : &m_top;
        std::string names;
        for (const auto& c : n->children)
            names += (names.empty() ? "" : ",") + std::string(c->data ? c->data->name : "<null>");
        return names;
    }
    LoaderItem Top() const { return m_top.children.empty() ? nullptr : m_top.children.front().get(); }

    std::vector<std::string> selections;
    std::string SelectedName() const
    {
        return m_selected && m_selected->data ? m_selected->data->name : "<none>";
    }
    std::size_t ChildCount(LoaderItem item) const { return static_cast<Node*>(item)->children.size(); }

private:
    static bool Contains(const Node* root, const Node* n)
    {
        // Walks up from n, so root counts as containing itself and a null n gives false.
        for (; n; n = n->parent)
            if (n == root)
                return true;
        return false;
    }
    Node* FindIn(const Node* at, const LoaderItemRecord* data) const
    {
        for (const auto& c : at->children) {
            // Tests a node before its children; the first match wins if a record is in the tree
            // twice.
            if (c->data == data)
                return c.get();
            if (Node* found = FindIn(c.get(), data))
                return found;
        }
        return nullptr;
    }
    Node m_top;
    Node* m_selected = nullptr;
};

}  // namespace orbi::db::testing
