/*
 * Tracks which effect instances are open on two pages and which component pane is on view.
 * AddEditor stores an entry, SelectEditor makes it current and ShowPage opens the popup on its
 * page, so opening an editor takes the three calls in that order. Entries are owned by m_entries
 * while m_current holds bare pointers into them, so code that drops an entry must reset m_current
 * too. State changes end in Changed(), through which the window catches up.
 */
#include "host/ports/dsp/effect_instances.h"

#include <algorithm>

namespace orbi::dsp {

int CEffectInstanceModel::IndexOf(int page, const EffectEditorEntry* entry) const
{
    const auto& list = m_entries[page];
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == entry)
            return int(i);
    return -1;
}

void CEffectInstanceModel::AddEditor(CDspEditorItem* component, EffectRef instance, const std::string& label,
                                     int icon, int page)
{
    if (!ValidPage(page))
        return;
    auto& list = m_entries[page];
    // An instance gets one entry per page; adding it again keeps the old label and icon.
    for (const auto& e : list)
        if (e->instance == instance)
            return;
    auto entry = std::make_unique<EffectEditorEntry>();
    entry->component = component;
    entry->instance = instance;
    entry->label = label.substr(0, kLabelChars);
    entry->icon = icon;
    list.push_back(std::move(entry));
    if (m_created) {
        if (component) {
            component->AttachEffect(instance);
            component->CreatePaneWindow();
        }
        // Only the list row moves here, to 2 for a third entry; m_current waits for SelectEditor.
        m_selection[page] = int(list.size()) - 1;
    }
    Changed();
}

void CEffectInstanceModel::SelectEditor(CDspEditorItem* component, EffectRef instance, int page)
{
    if (!ValidPage(page) || m_entries[page].empty())
        return;
    EffectEditorEntry* chosen = nullptr;
    for (const auto& e : m_entries[page])
        if (e->instance == instance)
            chosen = e.get();
    if (!chosen)
        return;
    EffectEditorEntry* current = m_current[page];
    // A pane is shared by the instances of its component, so moving between two of them only
    // reattaches it and hides nothing.
    if (current && current->component != chosen->component) {
        if (current->component)
            current->component->ShowPane(false);
        // The chosen entry's window is hidden before it is shown again below.
        if (chosen->component && chosen->component->HasPaneWindow())
            chosen->component->SetPaneWindowVisible(false);
    }
    if (chosen->component) {
        chosen->component->AttachEffect(instance);
        const bool alreadyShown = chosen->component == component && chosen->component->HasPaneWindow() &&
                                  chosen->component->PaneWindowVisible();
        if (!alreadyShown)
            chosen->component->ShowPane(true);
    }
    m_current[page] = chosen;
    m_selection[page] = IndexOf(page, chosen);
    Changed();
}

void CEffectInstanceModel::OnSelectEntry(const EffectEditorEntry* entry)
{
    if (!entry || entry == m_current[m_shownPage])
        return;
    SelectEditor(entry->component, entry->instance, m_shownPage);
}

void CEffectInstanceModel::RemoveEditor(EffectRef instance, int page)
{
    if (!ValidPage(page))
        return;
    auto& list = m_entries[page];
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e->instance == instance; });
    if (it == list.end())
        return;
    // The entry is moved out before the erase so that its component can still be reached to hide
    // the pane.
    std::unique_ptr<EffectEditorEntry> entry = std::move(*it);
    list.erase(it);
    if (entry->component)
        entry->component->ShowPane(false);
    entry.reset();
    for (const auto& e : list)
        if (e->component && e->component->HasPaneWindow())
            e->component->SetPaneWindowVisible(false);
    // m_current may point at the entry just destroyed, and SelectEditor would read it if it were
    // not cleared first.
    m_current[page] = nullptr;
    m_selection[page] = -1;
    if (list.empty()) {
        ShowPage(ShowCommand::Hide, m_shownPage);
        return;
    }
    SelectEditor(list.front()->component, list.front()->instance, page);
}

void CEffectInstanceModel::ClearPage(int page)
{
    if (!ValidPage(page))
        return;
    m_visible = false;
    for (const auto& e : m_entries[page])
        if (e->component && e->component->HasPaneWindow()) {
            e->component->SetPaneWindowVisible(false);
            e->component->ShowPane(false);
        }
    m_entries[page].clear();
    m_current[page] = nullptr;
    m_selection[page] = -1;
    // Cleared so that OwnerShown does not reopen a page that has just been emptied.
    remembered[page] = false;
    Changed();
}

void CEffectInstanceModel::ShowPage(ShowCommand command, int page)
{
    if (!ValidPage(page))
        return;
    if (command != ShowCommand::Show) {
        m_shownPage = page;
        m_visible = false;
        Changed();
        return;
    }
    const int other = 1 - page;
    m_listVisible[other] = false;
    m_listVisible[page] = true;
    // The other page (1 - 0 = 1, 1 - 1 = 0) is put away first: when both pages use the same
    // component, hiding it later would hide the pane just shown.
    if (EffectEditorEntry* old = m_current[other]; old && old->component) {
        old->component->ShowPane(false);
        if (old->component->HasPaneWindow())
            old->component->SetPaneWindowVisible(false);
    }
    if (EffectEditorEntry* now = m_current[page]; now && now->component) {
        now->component->AttachEffect(now->instance);
        now->component->ShowPane(true);
        if (now->component->HasPaneWindow())
            now->component->SetPaneWindowVisible(true);
        m_selection[page] = IndexOf(page, now);
    }
    m_shownPage = page;
    m_visible = true;
    Changed();
}

int CEffectInstanceModel::HideAll()
{
    // Hiding also sets m_shownPage, so page 1 is the shown page afterwards.
    ShowPage(ShowCommand::Hide, 0);
    ShowPage(ShowCommand::Hide, 1);
    return 1;
}

void CEffectInstanceModel::OwnerShown(int page)
{
    if (ValidPage(page) && remembered[page]) {
        remembered[page] = false;
        ShowPage(ShowCommand::Show, page);
    }
}

void CEffectInstanceModel::OwnerHidden(int page)
{
    // Only a popup showing this page is remembered, so one that was already closed stays closed
    // when the owner returns.
    if (ValidPage(page) && m_visible && m_shownPage == page) {
        ShowPage(ShowCommand::Hide, page);
        remembered[page] = true;
    }
}

}  // namespace orbi::dsp
