// The editor's application object: the command line, one running copy per user with the
// hand-over of a later start's file, the settings read at start and written at exit by the
// running copy, the splash, and the main frame. User-interface thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "editor/views/editor_shell.h"
#include "editor/views/zr_frame.h"
#include "platform/ipc/ipc.h"

class QSocketNotifier;

namespace orbiedit {

class CMainFrame;

class CEditorApp final : public QObject {
    Q_OBJECT
public:
    explicit CEditorApp(std::vector<std::string> args);
    ~CEditorApp() override;

    // Start-up. False when this start handed its request to a running editor (Primary()
    // false; ExitCode() says whether it was answered), or the main frame or its file failed.
    bool InitInstance();
    // Writes the settings (the running copy only) and lets go of the clipboard.
    int ExitInstance();
    bool Primary() const { return m_primary; }
    int ExitCode() const { return m_exitCode; }
    CMainFrame* MainFrame() const { return m_frame.get(); }
    const EditorCommandLine& CommandLine() const { return m_line; }
    EditorSettings& Settings() { return m_settings; }
    // Serves the waiting requests of later starts, unless a modal window is up (then again
    // once none is).
    void ServeRequests();
    // Requests served so far.
    int Served() const { return m_served; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool HandToRunningEditor();
    // Takes the instance lock once the editor holding it has gone, within `waitMs`; true when
    // this start is the editor now.
    bool BecomeEditor(int waitMs);
    void ApplySettings();
    void Serve(orbi::ipc::CInstanceRequest request);

    std::vector<std::string> m_args;
    EditorCommandLine m_line;
    EditorSettings m_settings;
    std::unique_ptr<orbi::ipc::CInstanceLock> m_instance;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_retry;
    std::unique_ptr<CMainFrame> m_frame;
    // The instrument windows' pane factory before the application set its own.
    CZrFrame::PaneFactory m_previousPanes;
    bool m_panesInstalled = false;
    bool m_primary = true;
    int m_exitCode = 0;
    int m_served = 0;
};

}  // namespace orbiedit
