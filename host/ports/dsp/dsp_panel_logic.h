// The DSP station panel's routing of notifications to its three pages (Inputs, Aux Busses,
// Master): a meter tick to the first visible page only, every other code to all three;
// shown and hidden to the current page only; the current page kept in the Settings value
// "CurrentTab"; the next tab.
#pragma once

#include <functional>

#include "host/ports/dsp/dsp_engine.h"

namespace orbi::dsp {

class CDspPageSink {
public:
    virtual ~CDspPageSink() = default;
    virtual void OnPanelNotify(int code, long argument) = 0;
    virtual bool IsPageVisible() const = 0;
};

inline constexpr int kDspPageCount = 3;
inline constexpr const char* kCurrentTabValue = "CurrentTab";

class CDspPanelRouter {
public:
    explicit CDspPanelRouter(CDspHost* host) : m_host(host) {}

    // The pages (null when not created: the base window failed).
    void SetPages(CDspPageSink* inputs, CDspPageSink* aux, CDspPageSink* master)
    {
        m_pages[0] = inputs;
        m_pages[1] = aux;
        m_pages[2] = master;
    }
    bool HasPages() const { return m_pages[0] || m_pages[1] || m_pages[2]; }

    void BroadcastUpdate(int code, long argument);
    // WM_SHOWWINDOW: notification 10 or 11 to the current page; when shown, CurrentTab.
    void OnShow(bool shown);
    // WM_HOST_NEXT_TAB: the page to select.
    int NextTab() const { return m_current + 1 >= kDspPageCount ? 0 : m_current + 1; }
    // WM_HOST_RESTORE_TAB: the stored page when below the page count, else -1.
    int RestoreTab() const;

    // The morph's current page, kept by the panel window.
    int current() const { return m_current; }
    void SetCurrent(int page) { m_current = page; }

private:
    CDspHost* m_host;
    CDspPageSink* m_pages[kDspPageCount] = {nullptr, nullptr, nullptr};
    int m_current = 0;
};

}  // namespace orbi::dsp
