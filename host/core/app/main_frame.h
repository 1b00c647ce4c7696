// CMainFrame: the main program's one frame window: the status bar with its progress control,
// the cool bar holding the menu bar and the main tool bar, the menus' images, the engine's
// notifications turned into panel notifications, the meters on a user-interface timer, the
// Reset command with its reset levels, the outside programs, and the window placement saved
// when it closes. User-interface thread only; other threads post events (host_events.h).
#pragma once

#include <QMainWindow>
#include <QMenu>  // bars.h reads a QPointer<QMenu> inline
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <memory>
#include <string>

#include "host/core/app/frame_logic.h"
#include "host/core/app/host_globals.h"
#include "host/core/host_seams.h"
#include "host/core/ui/bars.h"

class QLabel;
class QProgressBar;
class CTLXMenuBar;
class CTLXCoolMenuManager;
class CContextHelpMode;

namespace orbi::host {
class CEngineHost;
class CInstrumentLoadQueue;
class CNotifyBridge;
}
namespace orbi::host::ui {
class CCommandRouter;
}
namespace orbi::host {
// Registers the frame's menus, tool bar, images and accelerators (once).
void RegisterFrameResources();
}

// A status bar with a smooth progress control (id 62050, range set by the frame) placed in its
// first pane from x = 100 while visible, and the CAP, NUM and SCRL indicators of the lock keys
// at its right, each showing its text while its lock is on (read again every 250 ms and at
// every key press or release in the program).
class CStatusBarWithProgress : public QStatusBar {
    Q_OBJECT
public:
    static constexpr int kProgressId = 62050;
    static constexpr int kStatusBarId = 0xE801;
    static constexpr int kProgressLeft = 100;
    static constexpr int kIndicatorCaps = 0xE701;
    static constexpr int kIndicatorNum = 0xE702;
    static constexpr int kIndicatorScroll = 0xE703;
    static constexpr int kIndicatorPollMs = 250;

    explicit CStatusBarWithProgress(int progressWidth = 100, QWidget* parent = nullptr);

    QProgressBar* Progress() const { return m_progress; }
    void SetProgressVisible(bool visible);
    bool IsProgressVisible() const { return m_visible; }
    // The progress control's place for the bar's current size (first pane, x 100 to 100 + width,
    // one pixel inside the pane's top and bottom).
    QRect ProgressRect() const;
    // The indicator pane of a control id (kIndicator*), null for another id.
    QLabel* Indicator(int id) const;
    // Reads the lock keys and shows them.
    void UpdateIndicators();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QProgressBar* m_progress;
    int m_width;
    bool m_visible = false;
    QLabel* m_indicators[3] = {};
    QTimer* m_indicatorTimer = nullptr;
};

// The frame's client area until the main view takes it: the skin's background pattern.
class CFrameBackground : public QWidget {
    Q_OBJECT
public:
    explicit CFrameBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The frame's cool bar: band 0 the menu bar (menu 107), band 1 the flat tool bar 107.
class CMainCoolBar : public CTLXCoolBar {
    Q_OBJECT
public:
    explicit CMainCoolBar(orbi::host::ui::CCommandRouter* router, QWidget* parent = nullptr);
    CTLXMenuBar* MenuBar() const { return m_menuBar; }
    CTLXFlatToolBar* ToolBar() const { return m_toolBar; }

protected:
    bool OnCreateBands() override;

private:
    orbi::host::ui::CCommandRouter* m_router;
    CTLXMenuBar* m_menuBar = nullptr;
    CTLXFlatToolBar* m_toolBar = nullptr;
};

class CMainFrame : public QMainWindow, public orbi::host::CFrameServices, public orbi::host::CHostFrame,
                   private orbi::host::CFrameActions {
    Q_OBJECT
public:
    static constexpr int kCoolBarId = 0xE800;

    // Reads UpdateTimer and ResetLevels, keeps the engine host (may be null), publishes the
    // frame (GetMainFrame, GetFrameServices).
    explicit CMainFrame(orbi::host::CEngineHost* engineHost);
    ~CMainFrame() override;

    // The frame's creation: status bar, cool bar with its bands, the Reset button's drop-down,
    // the cool menus, the progress range and the outside program paths. False when the status
    // bar cannot be made. The frame stays hidden.
    bool Create();

    // Registers for the engine's notifications and starts the meters (first tick after 1 s,
    // then every UpdateTimer ms).
    void StartMeters();

    // --- CFrameServices -------------------------------------------------------------------------
    void ShowProgress(bool show) override;
    void SetProgress(int position) override;
    int GetProgress() const override;
    void PauseMeters() override;
    void ResumeMeters() override;
    bool MetersPaused() const override { return m_logic.MetersPaused(); }
    void NotifyPanels(unsigned panels, int code, int argument) override;
    bool EditInstrument(const std::string& path, int port, int channel) override;

    // --- CHostFrame (the engine host's hooks) ---------------------------------------------------
    void EnableMainWindow(bool enable) override;
    bool WindowExists(HWND window) override;
    void SendCommand(HWND window, UINT command) override;
    void NotifyPanels(UINT code, long argument, bool statusPane) override;
    bool RunProgram(const std::string& program, const std::vector<std::string>& args) override;

    // --- Engine notifications -------------------------------------------------------------------
    // WM_KX_NOTIFY: returns 0.
    int OnKxNotify(DWORD code, DWORD value);
    // The frame's notification window id (0 before StartMeters or without an engine).
    DWORD NotificationWindow() const;
    // The notifications that reached the frame since it was made (any code).
    int NotificationsReceived() const { return m_notificationsReceived; }

    // --- Commands -------------------------------------------------------------------------------
    void OnReset();
    int ResetLevels() const { return m_logic.ResetLevels(); }
    int UpdateTimerMs() const { return m_logic.UpdateTimerMs(); }
    bool MetersRunning() const { return m_meterTimer.isActive(); }
    orbi::host::ui::CCommandRouter* Router() const { return m_router; }
    CStatusBarWithProgress* StatusBar() const { return m_statusBar; }
    CMainCoolBar* CoolBar() const { return m_coolBar; }
    CTLXMenuBar* MenuBarWidget() const;
    CTLXFlatToolBar* ToolBar() const;
    CTLXCoolMenuManager* CoolMenus() const { return m_coolMenus.get(); }
    CContextHelpMode* HelpMode() const { return m_helpMode; }
    const std::string& PatchEditorPath() const { return m_patchEditor; }
    const std::string& SequencerPath() const { return m_sequencer; }
    const std::string& WaveEditorPath() const { return m_waveEditor; }

Q_SIGNALS:
    // The frame accepted a close: the program ends.
    void frameClosed();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // CFrameActions
    void PanelCall(unsigned panels, int code, int argument, bool visibleOnly) override;
    void ShowDownloadProgress(int position) override;
    int Prompt(UINT stringId, const std::string& text, UINT style, UINT helpId) override;
    void ClearDocumentModified() override;
    void NewDocumentWithoutReset() override;
    bool EngineReset(DWORD mask) override;
    bool StatusPaneVisible() override;
    void OpenDefaultPerformance() override;
    void PauseBeforeProgramChange() override;
    void SetNotifications(bool on) override;

    void OnMeterTick();
    void WatchEngine();
    // Opens the performance's file again into a new engine once no box or load is under way.
    void ReopenWhenIdle();
    void BuildCommands();
    // The program's help document, at the part `topic` names (empty: from its start; a part
    // through a page of the runtime folder that leads there); a missing document is told.
    void OpenHelp(const std::string& topic);
    void LaunchSequencer();
    bool LaunchUntracked(const std::string& program, const std::vector<std::string>& args);

    orbi::host::CEngineHost* m_engineHost;
    orbi::host::CFrameLogic m_logic;
    orbi::host::ui::CCommandRouter* m_router;
    CStatusBarWithProgress* m_statusBar = nullptr;
    CMainCoolBar* m_coolBar = nullptr;
    std::unique_ptr<CTLXCoolMenuManager> m_coolMenus;
    std::unique_ptr<orbi::host::CNotifyBridge> m_bridge;
    CContextHelpMode* m_helpMode = nullptr;
    QTimer m_meterTimer;
    QTimer m_engineWatch;  // the engine gone or back
    bool m_metersStarted = false;
    bool m_tellReopened = false;  // the reopened performance's lost changes are still to be told
    int m_notificationsReceived = 0;
    int m_routingCommand = 0;  // the command event being routed (not routed again)
    std::string m_patchEditor, m_sequencer, m_waveEditor;
};

// The frame while it exists; null otherwise.
CMainFrame* GetMainFrame();
