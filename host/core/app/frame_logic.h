// The main frame's decisions without windows: reset levels and the Reset command's steps,
// engine notifications turned into panel notifications and download progress, the meters'
// pause and resume. The frame supplies the actions; tests record them.
#pragma once

#include <string>

#include "host/core/app/panel_notify.h"
#include "platform/base/base.h"

namespace orbi::host {

// Reset levels (the Settings value ResetLevels, also the mask of the engine reset).
inline constexpr int kResetInstruments = 1;
inline constexpr int kResetHardware = 2;
inline constexpr int kResetMixer = 4;
inline constexpr int kResetDefaultPerformance = 8;
inline constexpr int kResetAll = 15;
inline constexpr int kDefaultResetLevels = 9;
inline constexpr int kDefaultUpdateTimerMs = 125;
inline constexpr int kFirstMeterTickMs = 1000;
inline constexpr int kEngineWatchMs = 250;  // how often the frame looks whether the engine went or came

// Frame commands.
inline constexpr UINT kCmdReset = 32785;
inline constexpr UINT kCmdLaunchEditor = 32786;
inline constexpr UINT kCmdLaunchSequencer = 32788;
inline constexpr UINT kCmdLaunchWaveEditor = 32790;
inline constexpr UINT kCmdResetInstruments = 32816;
inline constexpr UINT kCmdResetHardware = 32817;
inline constexpr UINT kCmdResetMixer = 32818;
inline constexpr UINT kCmdResetAll = 32819;
inline constexpr UINT kCmdResetDefaultPerformance = 32825;
inline constexpr UINT kCmdSaveDefaultPerformance = 32824;
inline constexpr UINT kCmdFileNew = 57600;
inline constexpr UINT kCmdFileOpen = 57601;
inline constexpr UINT kCmdFileSave = 57603;
inline constexpr UINT kCmdFileSaveAs = 57604;
inline constexpr UINT kCmdPrintSetup = 57606;
inline constexpr UINT kCmdAppAbout = 57664;
inline constexpr UINT kCmdAppExit = 57665;
// The class library's help commands: Help Topics, the context-help mode (Shift+F1 and the tool
// bar's button), the help key F1 (help on the window with the focus) and the default help.
inline constexpr UINT kCmdHelpFinder = 57667;
inline constexpr UINT kCmdContextHelp = 57669;
inline constexpr UINT kCmdHelp = 57670;
inline constexpr UINT kCmdDefaultHelp = 57671;
inline constexpr UINT kResetMenu = 176;
inline constexpr UINT kMainResource = 107;


// The levels after a reset-level command (32816-32818, 32825 toggle bits 0-3; 32819 "All":
// 15 becomes 1, anything else 15); other commands leave them.
int NextResetLevels(int levels, UINT command);
// Whether a reset-level command's menu item is checked at these levels.
bool ResetLevelChecked(int levels, UINT command);

// The download progress on the 0-200 range: phase base (0 while loading, 100 while checking)
// plus the percentage clamped to 0-100.
class CDownloadProgress {
public:
    // KXN_DOWNLOAD_BEGIN: base 0, position 0; KXN_DOWNLOAD_LOADING: base 100, position 100;
    // KXN_PROGRESS: base + the percentage clamped to 0-100.
    // Returns the new position, or -1 for other codes.
    int OnNotify(DWORD code, DWORD value);
    int Base() const { return m_base; }

private:
    int m_base = 0;
};

// What the frame's logic does through its window.
class CFrameActions {
public:
    virtual ~CFrameActions() = default;
    // A panel notification to `panels` (PanelSet); with `visibleOnly` only to visible ones.
    virtual void PanelCall(unsigned panels, int code, int argument, bool visibleOnly = false) = 0;
    // The load queue's progress display (0-200).
    virtual void ShowDownloadProgress(int position) = 0;
    virtual int Prompt(UINT stringId, const std::string& text, UINT style, UINT helpId) = 0;
    virtual void ClearDocumentModified() = 0;
    // The application's reset-under-way flag set, then File New to the main window.
    virtual void NewDocumentWithoutReset() = 0;
    // The engine host's reset with this mask; false without an engine host.
    virtual bool EngineReset(DWORD mask) = 0;
    virtual bool StatusPaneVisible() = 0;
    virtual void OpenDefaultPerformance() = 0;
    // The short pause before a program change is passed on.
    virtual void PauseBeforeProgramChange() = 0;
    // Registers (true) or releases (false) the frame for engine notifications.
    virtual void SetNotifications(bool on) = 0;
};

class CFrameLogic {
public:
    // `actions` outlives the logic.
    CFrameLogic(CFrameActions& actions, int resetLevels, int updateTimerMs);

    int ResetLevels() const { return m_levels; }
    int UpdateTimerMs() const { return m_updateTimerMs; }
    void SetUpdateTimerMs(int ms) { m_updateTimerMs = ms; }

    // A reset-level command: the new levels (the caller stores them).
    int OnResetLevelCommand(UINT command);
    // The Reset command's steps.
    void OnReset(bool engineHostExists);

    // WM_KX_NOTIFY (codes KXN_*, shared/kx_requests.h): program changes, loaded and freed
    // instruments to the panels, download progress, a failed file check's message.
    void OnKxNotify(DWORD code, DWORD value);
    bool SuppressFreed() const { return m_suppressFreed; }
    int PhaseBase() const { return m_progress.Base(); }

    // Meters: PauseMeters sets the pause flag and releases the notifications; ResumeMeters
    // (with `updateTimerMs` read again now) resumes and tells the panels (16), unless the period
    // is 0 or less: then the meters stay paused. True when the meters run afterwards.
    void PauseMeters();
    bool ResumeMeters(int updateTimerMs);
    bool MetersPaused() const { return m_paused; }

    // A meter tick: notification 6 to the visible port panels (-1), the status pane (-1) and
    // the DSP station panel (0). Nothing while paused.
    void OnMeterTick();
    // The engine went away or a new one serves: every panel and the status pane read it
    // afresh, and the DSP station forgets its channel assignments.
    void OnEngineChanged();

private:
    CFrameActions& m_actions;
    int m_levels;
    int m_updateTimerMs;
    bool m_paused = false;
    bool m_suppressFreed = false;
    CDownloadProgress m_progress;
};

}  // namespace orbi::host
