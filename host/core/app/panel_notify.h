// The main program's host messages (WM_HOST_*) and the panel notification codes the panels'
// broadcast entries take, with the list of panels that receive them. Plain C++: the windows'
// Qt-free logic includes it too. User-interface thread only.
#pragma once

#include "platform/base/base.h"

namespace orbi::host {

// Window messages of the main program (the engine control library's WM_KX_NOTIFY is 0x84C).
// As Qt events they are custom event types (host_events.h).
inline constexpr UINT WM_HOST_RESTORE_TAB = 0x8B0;     // to the panel that becomes current: select tab `CurrentTab`
inline constexpr UINT WM_HOST_COMPONENT_LOAD = 0x8BA;  // to the frame: wParam 1 = free others; lParam title or null
inline constexpr UINT WM_HOST_METER_TICK = 0x8C4;      // to the frame: refresh the visible panels' meters
inline constexpr UINT WM_HOST_NEXT_TAB = 0x8CE;        // to the current panel: next tab, wrapping
inline constexpr UINT WM_HOST_RESUME_METERS = 0x8D8;   // to the frame: loading ended, meters resume

// First argument of the panels' broadcast entry; the second is an int.
enum PanelNotifyCode : int {
    kPanelNotifyReload = 1,            // -1: configuration or engine state reloaded, re-read everything
    kPanelNotifyInstrumentLoaded = 3,  // channel: an instrument was loaded onto it
    kPanelNotifyInstrumentFreed = 4,   // 0: an instrument was freed
    kPanelNotifyChannelsFreed = 5,     // channel mask: the instrument of these channels was freed
    kPanelNotifyMeterTick = 6,         // -1 (DSP station: 0): refresh meters; visible panels and pages only
    kPanelNotifyChannelSelected = 7,   // channel: selected channel changed (a port panel's own windows)
    kPanelNotifyProgramChange = 8,     // channel (DSP station: the whole notification value)
    kPanelNotifyAfterReset = 9,        // -1: channel assignments are gone (DSP station)
    kPanelNotifyPageShown = 10,        // -1
    kPanelNotifyPageHidden = 11,       // -1
    kPanelNotifyWavesChanged = 12,     // -1: loaded waves changed (current port's panel)
    kPanelNotifyWaveStart = 13,        // -1: wave start point changed (all port panels)
    kPanelNotifySectionsApplied = 14,  // -1: port linkage, controller assignments, labels: reload them
    kPanelNotifyRoutingChanged = 15,   // channel (DSP station: -1): MIDI channel routing of a port changed
    kPanelNotifyMetersResumed = 16,    // 0
    kPanelNotifyFreeingOthers = 17,    // 0: instruments no queued request names are about to be freed
    kPanelNotifyOthersFreed = 18,      // 0: those instruments were freed
};

// A window that takes panel notifications: the port panels, the DSP station panel, the
// status pane, the settings panel. Each registers itself while it exists.
class CPanelNotify {
public:
    virtual ~CPanelNotify() = default;
    // The panel's broadcast entry (CPortPanel::BroadcastUpdate, CDSPStationPanel::BroadcastUpdate,
    // CStatusPane::OnPanelNotify, the settings panel's entry).
    virtual void BroadcastUpdate(int code, int argument) = 0;
    // Whether its window exists and is visible (meter ticks go to visible panels only).
    virtual bool IsPanelVisible() const = 0;
};

// The panels by place.
enum class HostPanel : int {
    Port1 = 0,
    Port2 = 1,
    Port3 = 2,
    Port4 = 3,
    DspStation = 4,
    StatusPane = 5,
    Settings = 6,
};
inline constexpr int kHostPanelCount = 7;

// Registration: a panel sets itself when made and clears (null) when it goes. Registering
// another panel in an occupied place replaces it.
void RegisterPanel(HostPanel place, CPanelNotify* panel);
// Clears the place only when `panel` is the one registered there.
void UnregisterPanel(HostPanel place, CPanelNotify* panel);
CPanelNotify* GetPanel(HostPanel place);
// Port panel 0-3; null outside.
CPanelNotify* GetPortPanel(int port);

// Which panels a broadcast reaches (bits may be combined).
enum PanelSet : unsigned {
    kPanelsPorts = 1,       // the four port panels, in order
    kPanelsDspStation = 2,  // then the DSP station panel
    kPanelsStatus = 4,      // then the status pane
    kPanelsSettings = 8,    // then the settings panel
    kPanelsAll = 3,         // "all panels": the four port panels, then the DSP station panel
};

// Sends `code` with `argument` to each registered panel of `panels` (skipping places that are
// empty and, with `visibleOnly`, panels that are not visible). Returns how many received it.
int BroadcastToPanels(unsigned panels, int code, int argument, bool visibleOnly = false);

}  // namespace orbi::host
