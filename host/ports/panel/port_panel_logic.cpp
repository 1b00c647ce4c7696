/*
 * Routes each notification to the registered windows and returns the answer of the last one
 * called, so the keyboard's answer outranks the channel window's, and that one outranks the
 * pages'. Window pointers are checked for null before use, so windows may be set in any order or
 * left out. Tab changes ask the morph not to save; the current tab is stored when the panel is
 * shown.
 */
#include "host/ports/panel/port_panel_logic.h"

#include "host/core/app/host_globals.h"
#include "host/core/util/settings.h"
#include "host/ports/panel/panel_codes.h"

namespace orbi::host::ports {

void CPortPanelLogic::SetPage(int slot, IPanelWindow* page)
{
    if (slot >= 0 && slot < kPortPageSlots)
        m_pages[static_cast<std::size_t>(slot)] = page;
}

IPanelWindow* CPortPanelLogic::Page(int slot) const
{
    return slot >= 0 && slot < kPortPageSlots ? m_pages[static_cast<std::size_t>(slot)] : nullptr;
}

int CPortPanelLogic::BroadcastUpdate(int code, int argument)
{
    int result = 0;
    if (code == kNotifyMeterTick) {
        for (IPanelWindow* page : m_pages)
            if (page && page->IsPanelWindowVisible()) {
                result = page->OnPanelNotify(code, argument);
                break;
            }
    } else {
        for (IPanelWindow* page : m_pages)
            if (page)
                result = page->OnPanelNotify(code, argument);
    }
    if (m_channelWindow)
        result = m_channelWindow->OnPanelNotify(code, argument);
    if (m_keyboard)
        result = m_keyboard->OnPanelNotify(code, argument);
    // Stored after the windows were told, so a window that reads SelectedChannel() while handling
    // this code still gets the previous channel.
    if (code == kNotifySelectedChannel)
        m_selected = argument;
    return result;
}

void CPortPanelLogic::OnShow(bool shown)
{
    if (!shown) {
        if (m_channelWindow)
            m_channelWindow->OnPanelNotify(kNotifyPageHidden, -1);
        return;
    }
    SetCurrentPort(m_port);
    for (int slot : {kPageLoadedInstruments, kPageControlSurface, kPageDistributedWave})
        if (IPanelWindow* page = m_pages[static_cast<std::size_t>(slot)])
            page->OnPanelNotify(kNotifyPageShown, -1);
    if (m_channelWindow)
        m_channelWindow->OnPanelNotify(kNotifyPageShown, -1);
    if (m_morph && m_morph->CurrentPage() >= 0)
        WriteSettingInt(kSettingCurrentTab, static_cast<DWORD>(m_morph->CurrentPage()));
}

int CPortPanelLogic::RestoreTab()
{
    const int tab = static_cast<int>(ReadSettingInt(kSettingCurrentTab, 0));
    // A stored index past the present pages is ignored and the morph keeps its tab.
    if (m_morph && tab >= 0 && tab < m_morph->PageCount())
        m_morph->SelectPage(tab, false);
    return 1;
}

int CPortPanelLogic::NextTab()
{
    if (m_morph && m_morph->PageCount() > 0) {
        const int next = m_morph->CurrentPage() + 1;
        // With four pages, tab 3 gives 4 and wraps to 0.
        m_morph->SelectPage(next >= m_morph->PageCount() ? 0 : next, false);
    }
    return 1;
}

}  // namespace orbi::host::ports
