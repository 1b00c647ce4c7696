// The effect instance window's logic: two pages (0 the Inputs page's instances, 1 the Aux
// Busses page's) of opened effect instances, one entry per instance, the selected entry's
// component pane shown, one pane per component shared by every instance it edits. The
// window (Qt) mirrors this state: popup shown or hidden, the page's list, its selection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ports/dsp/dsp_engine.h"

namespace orbi::dsp {

struct EffectEditorEntry {
    CDspEditorItem* component = nullptr;
    EffectRef instance = nullptr;
    std::string label;  // at most 63 characters
    int icon = 0;       // effect id - 256: 0 reverb, 1 chorus, 2 tap delay, 3 EQ
};

enum class ShowCommand { Hide, Show };

class CEffectInstanceModel {
public:
    static constexpr int kLabelChars = 63;

    // The window's list boxes exist (the window was created): only then do entries reach the
    // lists and components get their panes.
    void SetCreated(bool created) { m_created = created; }

    void AddEditor(CDspEditorItem* component, EffectRef instance, const std::string& label, int icon, int page);
    void SelectEditor(CDspEditorItem* component, EffectRef instance, int page);
    void OnSelectEntry(const EffectEditorEntry* entry);
    void RemoveEditor(EffectRef instance, int page);
    void ClearPage(int page);
    void ShowPage(ShowCommand command, int page);
    int HideAll();
    // The owning page was shown: its page comes back when it was remembered.
    void OwnerShown(int page);
    // The owning page was hidden: the popup showing its page is hidden and remembered.
    void OwnerHidden(int page);

    // State the window shows.
    bool PopupVisible() const { return m_visible; }
    int ShownPage() const { return m_shownPage; }
    bool ListVisible(int page) const { return ValidPage(page) && m_listVisible[page]; }
    const std::vector<std::unique_ptr<EffectEditorEntry>>& Entries(int page) const { return m_entries[Page(page)]; }
    const EffectEditorEntry* Current(int page) const { return ValidPage(page) ? m_current[page] : nullptr; }
    int ListSelection(int page) const { return ValidPage(page) ? m_selection[page] : -1; }

    // Remembered visibility: set by a page that hid the popup because it was hidden itself.
    bool remembered[2] = {false, false};

    // Called after every change of the state above (the window syncs itself).
    std::function<void()> changed;

private:
    static bool ValidPage(int page) { return page == 0 || page == 1; }
    static int Page(int page) { return ValidPage(page) ? page : 0; }
    int IndexOf(int page, const EffectEditorEntry* entry) const;
    void Changed()
    {
        if (changed)
            changed();
    }

    bool m_created = false;
    bool m_visible = false;
    int m_shownPage = 0;
    bool m_listVisible[2] = {true, false};
    int m_selection[2] = {-1, -1};
    EffectEditorEntry* m_current[2] = {nullptr, nullptr};
    std::vector<std::unique_ptr<EffectEditorEntry>> m_entries[2];
};

}  // namespace orbi::dsp
