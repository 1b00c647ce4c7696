/*
 * Builds the ordered list of views the main window can show, and takes it apart again. Build
 * appends the built-in panels, then an item for each component library that loads, then the system
 * panels. A component item keeps its module, the interface object got from it and the windows that
 * object made; on the way out the object goes first, then the windows, then the module. Panels
 * come from the configured factory or from registered makers, so makers have to be registered
 * before Build. CreateComponentViews walks the loaded items and therefore comes after it.
 */
#include "host/core/comp/nav_items.h"

#include <sys/stat.h>

#include <map>
#include <new>

#include "host/core/app/host_globals.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"

namespace orbi::comp {

namespace {

// A local static is built on first use, so an area may register its maker during static
// initialisation, whatever the order of the source files.
std::map<int, NavPanelMaker>& PanelMakers()
{
    static std::map<int, NavPanelMaker> makers;
    return makers;
}

// True only for a regular file: a directory of that name or a failed stat counts as absent.
bool FileExists(const std::string& path)
{
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct PanelSpec {
    int viewId;
    const char* text;
    int controlId;
};

constexpr PanelSpec kBuiltInPanels[] = {
    {kViewPort1, "Port 1", kIdPortPanel1},     {kViewPort2, "Port 2", kIdPortPanel1 + 1},
    {kViewPort3, "Port 3", kIdPortPanel1 + 2}, {kViewPort4, "Port 4", kIdPortPanel1 + 3},
    {kViewDspStation, "DSP Station", kIdDspStationPanel},
};
// Created in the order Diagnostics, Help, Settings; listed Settings, Diagnostics, Help.
constexpr PanelSpec kSystemPanels[] = {
    {kViewSettings, "Settings", kIdSettingsPanel},
    {kViewDiagnostics, "Diagnostics", kIdDiagnosticsPanel},
    {kViewHelp, "Help", kIdHelpPanel},
};

}  // namespace

// The result indexes NavItem::holders. The first category gives 0 and the one a step above it 1;
// an unknown code is turned away before the division, which would map it to some index.
int CategoryIndex(int category)
{
    if (!IsComponentCategory(category))
        return -1;
    return (category - kComponentFirstCategory) / kComponentCategoryStep;
}

void CComponentInterfaceHolder::Hold(CComponentInterface* component, CComponentModule* module)
{
    // An object held before is given back first, since overwriting the pointers would lose the
    // means to free it.
    Release();
    m_interface = component;
    m_module = module;
}

void CComponentInterfaceHolder::Release()
{
    if (m_interface && m_module)
        m_module->FreeComponentInterface(m_interface);
    // With both pointers cleared a second call does nothing, such as the one from the holder's
    // destructor after ~NavItem has released it.
    m_interface = nullptr;
    m_module = nullptr;
}

NavItem::~NavItem()
{
    current = nullptr;
    // Released here rather than left to the holders' own destructors, which run only after this
    // body and so after the windows below are deleted.
    for (auto& holder : holders)
        holder.Release();
    // Windows a component left behind go before its library's module.
    if (module) {
        // The QPointers are null for windows already deleted, and deleting null does nothing.
        // Built-in panels have no module and are left to m_panels.
        delete mainWindow.data();
        delete viewWindow.data();
    }
}

CConverterComponent* NavItem::Converter() const
{
    // The cast is not checked at run time; it relies on id being the category for which the
    // interface was requested.
    return (id == kComponentSampleConverters && isComponent) ? static_cast<CConverterComponent*>(current) : nullptr;
}

CEffectEditorComponent* NavItem::EffectEditor() const
{
    return (id == kComponentEffects && isComponent) ? static_cast<CEffectEditorComponent*>(current) : nullptr;
}

CNavItemList::CNavItemList(NavListConfig config) : m_config(std::move(config)) {}

CNavItemList::~CNavItemList()
{
    // The process-wide place still names this list while its items go, and is cleared afterwards
    // only if no other list has taken it.
    DestroyAll();
    if (GetNavItemList() == this)
        orbi::host::SetHostObject(orbi::host::HostObject::NavItemList, nullptr);
}

void CNavItemList::Build(QWidget* morphHost)
{
    if (m_built)
        return;
    // DestroyAll does not reset this, so Build will not fill an emptied list again.
    m_built = true;
    CreateBuiltInPanels(morphHost);
    LoadComponents(morphHost);
    CreateSystemPanels(morphHost);
}

void CNavItemList::AppendPanel(QWidget* morphHost, int viewId, const char* text, int controlId)
{
    auto item = std::make_unique<NavItem>();
    item->id = viewId;
    item->ready = true;
    item->name = text;
    QWidget* panel = nullptr;
    // A configured factory replaces the registered makers altogether: when it answers null, they
    // are not asked.
    if (m_config.panels) {
        panel = m_config.panels(viewId, morphHost);
    } else {
        const auto it = PanelMakers().find(viewId);
        if (it != PanelMakers().end() && it->second)
            panel = it->second(morphHost);
    }
    // Without a panel the item still joins the list and FindById finds it, but its null mainWindow
    // keeps it out of the navigation pane's rows.
    if (panel) {
        panel->setParent(morphHost);  // a child, hidden
        panel->hide();
        if (morphHost)
            panel->setGeometry(morphHost->rect());
        panel->setWindowTitle(QString::fromUtf8(text));
        orbi::host::ui::SetControlId(panel, controlId);
        // The morph pane host, as parent, may delete the panel first; the QPointer is then null
        // and DestroyAll has nothing left to delete.
        m_panels.emplace_back(panel);
        item->mainWindow = panel;
    }
    m_items.push_back(std::move(item));
}

void CNavItemList::CreateBuiltInPanels(QWidget* morphHost)
{
    for (const PanelSpec& spec : kBuiltInPanels)
        AppendPanel(morphHost, spec.viewId, spec.text, spec.controlId);
}

void CNavItemList::CreateSystemPanels(QWidget* morphHost)
{
    for (const PanelSpec& spec : kSystemPanels)
        AppendPanel(morphHost, spec.viewId, spec.text, spec.controlId);
}

void CNavItemList::LoadComponents(QWidget* morphHost)
{
    if (NoComponents())
        return;
    CComponentHost* services = Services();
    for (int category = kComponentFirstCategory; category <= kComponentLastCategory;
         category += kComponentCategoryStep) {
        const int count = m_config.registry.count(category);
        if (count <= 0)
            continue;
        std::vector<tagTLXComponent> records;
        try {
            records.resize(static_cast<std::size_t>(count) + 1);
        } catch (const std::bad_alloc&) {
            continue;
        }
        // A failed enumeration ends the loading of the later categories too, while a zero count or
        // a failed allocation skips just its own.
        if (!m_config.registry.enumerate(category, records.data(), static_cast<int>(records.size())))
            break;
        for (const tagTLXComponent& record : records) {
            // The length is bounded by the field, so a path that fills the array without a
            // terminator is not read past its end.
            const std::string path(record.path, strnlen(record.path, sizeof record.path));
            if (!FileExists(path) && !FileExists(PathBesideProgram(path)))
                continue;  // not installed any more: skipped without notice
            auto item = std::make_unique<NavItem>();
            item->name.assign(record.name, strnlen(record.name, sizeof record.name));
            item->id = category;
            item->module = std::make_unique<CComponentModule>();
            if (!item->module->Load(path)) {
                LogComponentWarning("component \"" + item->name + "\" (" + path +
                                    ") skipped: " + item->module->LoadError());
                continue;
            }
            // Items of the other categories, and those whose library gives no interface, are still
            // listed, but stay not ready and have no pane.
            const bool wantsInterface = category == kComponentWaveEditors ||
                                        category == kComponentSampleConverters || category == kComponentEffects;
            if (wantsInterface) {
                CComponentInterface* component = item->module->GetComponentInterface(category);
                if (component) {
                    item->holders[static_cast<std::size_t>(CategoryIndex(category))].Hold(component,
                                                                                            item->module.get());
                    item->current = component;
                    item->ready = true;
                    item->isComponent = true;
                }
            }
            if (item->HasInterface()) {
                CComponentInterface* component = item->current;
                // Effects are only handed the services. For the others the pane is made first, so
                // CreatePane runs before SetHost.
                if (category == kComponentEffects) {
                    component->SetHost(services);
                } else {
                    const int caps = component->GetCaps();
                    // Without a morph pane host a pane would become a window of its own.
                    if ((caps & kComponentHasPane) && category != kComponentSampleConverters && morphHost) {
                        if (QWidget* pane = component->CreatePane(morphHost)) {
                            if (pane->parentWidget() != morphHost)
                                pane->setParent(morphHost);
                            item->mainWindow = pane;
                            component->ShowPane(false);
                            pane->hide();
                        }
                    }
                    component->SetHost(services);
                }
            }
            m_items.push_back(std::move(item));
        }
    }
}

void CNavItemList::CreateComponentViews(CFolderTabMorph* tabHost)
{
    if (NoComponents() || !tabHost)
        return;
    for (const auto& item : m_items) {
        if (!item->HasInterface())
            continue;
        QWidget* view = item->current->CreateView(tabHost);
        if (!view)
            continue;
        if (view->parentWidget() != tabHost)
            view->setParent(tabHost);
        view->hide();
        item->current->ShowView(false);
        // The tab host is the view's parent and may delete it first; the QPointer then turns null
        // and ~NavItem skips it.
        item->viewWindow = view;
        tabHost->AddPage(view, true);
    }
}

void CNavItemList::DestroyAll()
{
    for (auto& item : m_items) {
        if (item->mainWindow)
            item->mainWindow->hide();
        item.reset();  // interface given back, leftover windows, then the module
    }
    m_items.clear();
    for (auto& panel : m_panels)
        delete panel.data();
    m_panels.clear();
}

NavItem* CNavItemList::FindById(int viewId) const
{
    // Components of one category share an id, so this gives the first of them in list order.
    for (const auto& item : m_items)
        if (item->id == viewId)
            return item.get();
    return nullptr;
}

NavItem* CNavItemList::FindEffectEditor(int effectId) const
{
    // EffectEditor is null for everything but effects with an interface, so only those are asked
    // for their effect id.
    for (const auto& item : m_items)
        if (CEffectEditorComponent* editor = item->EffectEditor())
            if (editor->GetEffectId() == effectId)
                return item.get();
    return nullptr;
}

bool CNavItemList::NoComponents() const
{
    return m_config.noComponents || (orbi::host::GetStartupFlags() & orbi::host::kStartupNoComponents);
}

CComponentHost* CNavItemList::Services() const
{
    return m_config.services ? m_config.services
                             : orbi::host::GetHostObjectAs<CComponentHost>(orbi::host::HostObject::ComponentHost);
}

void RegisterNavPanelMaker(int viewId, NavPanelMaker maker)
{
    if (maker)
        PanelMakers()[viewId] = std::move(maker);
    else
        PanelMakers().erase(viewId);
}

CNavItemList* GetNavItemList()
{
    return orbi::host::GetHostObjectAs<CNavItemList>(orbi::host::HostObject::NavItemList);
}

}  // namespace orbi::comp
