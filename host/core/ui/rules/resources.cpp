/*
 * Stores menus, tool bars and accelerator tables by number, with one mutex-guarded map per kind
 * behind the Register and Find functions. Registering moves the value into shared storage, and
 * finding returns a plain pointer into it that the caller does not own.
 */
#include "host/core/ui/rules/resources.h"

#include <map>
#include <memory>
#include <mutex>

namespace orbi::host {

namespace {

// Entries are never replaced in place: a resource found stays valid while the program runs.
template <typename T>
class ResourceMap {
public:
    void Add(UINT id, T value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items[id] = std::make_shared<const T>(std::move(value));
        // Registering the same number again replaces the map entry, but this second reference
        // keeps the old object alive, so pointers Find gave out earlier stay valid.
        m_kept.push_back(m_items[id]);
    }
    const T* Find(UINT id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_items.find(id);
        return it == m_items.end() ? nullptr : it->second.get();
    }

private:
    std::mutex m_mutex;
    std::map<UINT, std::shared_ptr<const T>> m_items;
    std::vector<std::shared_ptr<const T>> m_kept;
};

ResourceMap<MenuTemplate>& Menus()
{
    // A function-local static is constructed on first use, so registration also works from static
    // initialisers in other source files.
    static ResourceMap<MenuTemplate> map;
    return map;
}

ResourceMap<ToolBarTemplate>& ToolBars()
{
    static ResourceMap<ToolBarTemplate> map;
    return map;
}

ResourceMap<AcceleratorTable>& Accelerators()
{
    static ResourceMap<AcceleratorTable> map;
    return map;
}

}  // namespace

void RegisterMenuResource(UINT id, MenuTemplate menu) { Menus().Add(id, std::move(menu)); }
void RegisterToolBarResource(UINT id, ToolBarTemplate toolBar) { ToolBars().Add(id, std::move(toolBar)); }
void RegisterAcceleratorResource(UINT id, AcceleratorTable table) { Accelerators().Add(id, std::move(table)); }

const MenuTemplate* FindMenuResource(UINT id) { return Menus().Find(id); }
const ToolBarTemplate* FindToolBarResource(UINT id) { return ToolBars().Find(id); }
const AcceleratorTable* FindAcceleratorResource(UINT id) { return Accelerators().Find(id); }

}  // namespace orbi::host
