// The navigation items: the views the main window can show in its morph pane host, in the
// order the navigation pane lists them: the four port panels and the DSP station, the
// registered components (by category, then in registry order), Settings, Diagnostics, Help.
// CNavItemList builds them once, loads the component libraries and their interface objects,
// and gives everything back at the end. User-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/comp/component.h"
#include "host/core/comp/component_module.h"

class CFolderTabMorph;

namespace orbi::comp {

// View ids (NavigationViewId); a component's item has its category as its id.
enum NavigationViewId : int {
    kViewHelp = 0x10100,
    kViewDiagnostics = 0x10110,
    kViewPort1 = 0x10120,
    kViewPort2 = 0x10130,
    kViewPort3 = 0x10140,
    kViewPort4 = 0x10150,
    kViewDspStation = 0x10160,
    kViewUnused = 0x10170,  // known to the icon table only
    kViewSettings = 0x10180,
};

// Control ids of the built-in panels.
inline constexpr int kIdPortPanel1 = 62040;  // 62040-62043 ports 1-4
inline constexpr int kIdDspStationPanel = 62044;
inline constexpr int kIdDiagnosticsPanel = 62005;
inline constexpr int kIdHelpPanel = 62006;
inline constexpr int kIdSettingsPanel = 62008;

// The view id of port 0-3's panel.
constexpr int PortViewId(int port) { return kViewPort1 + port * 0x10; }

// Holds one interface object and gives it back through its module when it goes.
class CComponentInterfaceHolder {
public:
    CComponentInterfaceHolder() = default;
    ~CComponentInterfaceHolder() { Release(); }
    CComponentInterfaceHolder(const CComponentInterfaceHolder&) = delete;
    CComponentInterfaceHolder& operator=(const CComponentInterfaceHolder&) = delete;

    void Hold(CComponentInterface* component, CComponentModule* module);
    void Release();
    CComponentInterface* Get() const { return m_interface; }

private:
    CComponentInterface* m_interface = nullptr;
    CComponentModule* m_module = nullptr;
};

// One entry of the list.
struct NavItem {
    NavItem() = default;
    ~NavItem();
    NavItem(const NavItem&) = delete;
    NavItem& operator=(const NavItem&) = delete;

    // The module goes last (declared first): the holders give their objects back through it.
    std::unique_ptr<CComponentModule> module;  // null for built-in panels
    QPointer<QWidget> mainWindow;              // the panel, or the component's pane
    QPointer<QWidget> viewWindow;              // the component's settings page
    int id = 0;                                // NavigationViewId, or the component's category
    bool ready = false;                        // every built-in, and every component with an interface
    bool isComponent = false;                  // a component with an interface
    std::string name;                          // at most 259 characters
    std::array<CComponentInterfaceHolder, kComponentCategoryCount> holders;
    CComponentInterface* current = nullptr;

    bool HasInterface() const { return isComponent && current; }
    // The interface as its category's form; null for items of other categories.
    CConverterComponent* Converter() const;
    CEffectEditorComponent* EffectEditor() const;
};

// Makes the built-in panel of a view id as a child of `parent`; null when the program has
// none. The list owns what it answers.
using NavPanelFactory = std::function<QWidget*(int viewId, QWidget* parent)>;
// The panel of one view id, registered by the area that owns the panel (the port panels, the
// DSP station, Settings, Diagnostics, Help); a list without a factory of its own asks these.
using NavPanelMaker = std::function<QWidget*(QWidget* parent)>;
void RegisterNavPanelMaker(int viewId, NavPanelMaker maker);  // an empty maker removes it

// Where the component list comes from (the registry functions; tests may fail them).
struct ComponentRegistrySource {
    std::function<int(int category)> count = [](int category) { return GetComponentCount(category); };
    std::function<bool(int category, tagTLXComponent* records, int capacity)> enumerate =
        [](int category, tagTLXComponent* records, int capacity) {
            return EnumComponents(category, records, capacity);
        };
};

struct NavListConfig {
    bool noComponents = false;           // also when the start-up flags say "-nocomp"
    CComponentHost* services = nullptr;  // handed to every component; null: the program's
    NavPanelFactory panels;              // empty: the registered panel makers
    ComponentRegistrySource registry;
};

class CNavItemList {
public:
    explicit CNavItemList(NavListConfig config = {});
    ~CNavItemList();
    CNavItemList(const CNavItemList&) = delete;
    CNavItemList& operator=(const CNavItemList&) = delete;

    // The built-in panels as children of the morph pane host, the components, the system
    // panels. Once per run (a second call does nothing).
    void Build(QWidget* morphHost);
    void CreateBuiltInPanels(QWidget* morphHost);
    // Loads every registered component of the categories. A library that cannot be loaded is
    // skipped with a logged warning; the rest still load.
    void LoadComponents(QWidget* morphHost);
    void CreateSystemPanels(QWidget* morphHost);
    // Each component's settings view becomes a page of the settings panel's tab host.
    void CreateComponentViews(CFolderTabMorph* tabHost);
    // Gives every interface back, then deletes the items, their modules and the panels.
    void DestroyAll();

    bool IsBuilt() const { return m_built; }
    const std::vector<std::unique_ptr<NavItem>>& Items() const { return m_items; }
    NavItem* FindById(int viewId) const;
    // The item whose effect editor serves that engine effect id; null when none.
    NavItem* FindEffectEditor(int effectId) const;

private:
    bool NoComponents() const;
    CComponentHost* Services() const;
    void AppendPanel(QWidget* morphHost, int viewId, const char* text, int controlId);

    NavListConfig m_config;
    std::vector<std::unique_ptr<NavItem>> m_items;
    std::vector<QPointer<QWidget>> m_panels;  // the built-in panels, owned
    bool m_built = false;
};

// The program's navigation item list (the process-wide place NavItemList; null while none).
CNavItemList* GetNavItemList();

// The index of a category among the six (0-5); -1 for another code.
int CategoryIndex(int category);

}  // namespace orbi::comp
