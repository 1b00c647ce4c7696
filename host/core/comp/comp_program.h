// How the program wires the components in: the host services' window side over the program's
// windows (CHostServiceWindows), the hooks the port and DSP station areas register for it, the
// makers of the two process-wide objects the application creates (the navigation item list
// and the host-services object), and the effect editors the performance file refreshes.
// User-interface thread only.
#pragma once

#include <QPoint>
#include <functional>
#include <optional>

#include "host/core/comp/host_services.h"
#include "host/core/perf/perf_sections.h"

namespace orbi::comp {

// What the port and DSP station areas answer for the host services. Each area sets its own
// hooks while its windows exist (an empty function clears one); unset, the services answer as
// without the window.
struct HostServiceHooks {
    // The port panel's selected channel; nothing when the port has no panel.
    std::function<std::optional<int>(int port)> selectedChannel;
    // The channel row of the port's channel list under a point of that list; -1 for none.
    std::function<int(int port, const QPoint& pointInList)> channelFromPoint;
    // The keyboard's shared wave start point (GetWaveStartPoint).
    std::function<int()> waveStartPoint;
    // CEffectInstanceWnd::HideAll of the DSP station panel.
    std::function<void()> hideEffectWindow;
};
// The port area's hooks.
void SetPortChannelHooks(std::function<std::optional<int>(int port)> selectedChannel,
                         std::function<int(int port, const QPoint& pointInList)> channelFromPoint);
void SetWaveStartPointHook(std::function<int()> waveStartPoint);
// The DSP station area's hook.
void SetHideEffectWindowHook(std::function<void()> hideEffectWindow);
const HostServiceHooks& GetHostServiceHooks();
void ClearHostServiceHooks();

// The host services' view of the program's windows: the current port, the keyboard's
// modifiers, the main frame (WM_HOST_COMPONENT_LOAD), the port panels' notifications, the
// window under a point by its control id, the morph pane host's current view.
class CHostServiceWindows final : public CServicesWindows {
public:
    int CurrentPort() override;
    std::optional<int> SelectedChannel(int port) override;
    bool AltHeld() override;
    bool ShiftHeld() override;
    void StartComponentLoads() override;
    int WaveStartPoint() override;
    void NotifyPortPanel(int port, UINT code, long argument) override;
    void ShowMessage(const std::string& text) override;
    void HideEffectWindow() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    DropWindow WindowAt(QWidget* source, ComponentPoint& point, bool resolve) override;
    int ChannelFromPoint(int port, const ComponentPoint& point) override;
    int CurrentViewId() override;
};

// Installs the makers of the process-wide NavItemList and ComponentHost places, which the
// application's ToggleGlobalObjects creates and destroys (the host services over the engine
// host that exists then). Call once before the application starts.
void InstallComponentObjects();

// The performance file's effect editors: every effect editor component whose effect id is
// the effect's refreshes that effect's automation.
class CNavEffectEditors final : public orbi::host::perf::CPerfEffectEditors {
public:
    void RefreshAutomation(int effectId, CEffectsPlugin* effect) override;
};

}  // namespace orbi::comp
