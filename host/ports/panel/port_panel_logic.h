// The port panel's logic: which of its windows a notification reaches (a meter tick only the
// first visible page, then the channel window and the keyboard; anything else every page
// too), the selected channel it keeps, what showing and hiding the panel tells its windows,
// and the tab restore and next-tab messages. Plain C++.
#pragma once

#include <array>

namespace orbi::host::ports {

// A window that takes the panel's notifications: a page, the channel window, the keyboard.
class IPanelWindow {
public:
    virtual ~IPanelWindow() = default;
    virtual int OnPanelNotify(int code, int argument) = 0;
    virtual bool IsPanelWindowVisible() const = 0;
};

// The folder tab morph that holds the pages.
class IPageMorph {
public:
    virtual ~IPageMorph() = default;
    virtual int PageCount() const = 0;
    virtual int CurrentPage() const = 0;
    // `save`: the index is written to the Settings value CurrentTab.
    virtual void SelectPage(int index, bool save) = 0;
};

// The four pages, in the order they are added to the morph and notified.
enum PortPageSlot : int {
    kPageMidiMixer = 0,
    kPageLoadedInstruments = 1,
    kPageControlSurface = 2,
    kPageDistributedWave = 3,
    kPortPageSlots = 4,
};

class CPortPanelLogic {
public:
    explicit CPortPanelLogic(int port) : m_port(port) {}

    // Absent windows are null.
    void SetPage(int slot, IPanelWindow* page);
    void SetChannelWindow(IPanelWindow* window) { m_channelWindow = window; }
    void SetKeyboard(IPanelWindow* keyboard) { m_keyboard = keyboard; }
    void SetMorph(IPageMorph* morph) { m_morph = morph; }

    int BroadcastUpdate(int code, int argument);
    // WM_SHOWWINDOW.
    void OnShow(bool shown);
    // WM_HOST_RESTORE_TAB and WM_HOST_NEXT_TAB; both answer 1.
    int RestoreTab();
    int NextTab();

    int Port() const { return m_port; }
    int SelectedChannel() const { return m_selected; }
    IPanelWindow* Page(int slot) const;

private:
    int m_port;
    int m_selected = 0;
    std::array<IPanelWindow*, kPortPageSlots> m_pages{};
    IPanelWindow* m_channelWindow = nullptr;
    IPanelWindow* m_keyboard = nullptr;
    IPageMorph* m_morph = nullptr;
};

}  // namespace orbi::host::ports
