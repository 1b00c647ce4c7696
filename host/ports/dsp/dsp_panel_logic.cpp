/*
 * Forwards panel notifications to the page pointers in m_pages and saves or reads the tab index
 * through the host's profile; either the host or a page may be null.
 */
#include "host/ports/dsp/dsp_panel_logic.h"

#include "host/ports/dsp/dsp_common.h"

namespace orbi::dsp {

void CDspPanelRouter::BroadcastUpdate(int code, long argument)
{
    if (code == kNotifyMeterTick) {
        for (CDspPageSink* page : m_pages)
            if (page && page->IsPageVisible()) {
                page->OnPanelNotify(code, argument);
                return;
            }
        return;
    }
    for (CDspPageSink* page : m_pages)
        if (page)
            page->OnPanelNotify(code, argument);
}

void CDspPanelRouter::OnShow(bool shown)
{
    if (m_current >= 0 && m_current < kDspPageCount && m_pages[m_current])
        m_pages[m_current]->OnPanelNotify(shown ? kNotifyShown : kNotifyHidden, -1);
    if (shown && m_host)
        m_host->WriteProfileInt(kCurrentTabValue, m_current);
}

int CDspPanelRouter::RestoreTab() const
{
    const int stored = m_host ? m_host->GetProfileInt(kCurrentTabValue, 0) : 0;
    // An index outside the page count, such as a stored 3 with three pages, gives -1 instead of a
    // tab.
    return stored >= 0 && stored < kDspPageCount ? stored : -1;
}

}  // namespace orbi::dsp
