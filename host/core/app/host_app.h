// CHostApp: the main program's application object. It runs the start-up sequence, owns the
// process-wide objects (engine host, navigation item list, skin, host-services object), opens
// the default performance and a file named on the command line, finds the General MIDI
// library, starts outside programs, and shuts the program down. One per process (GetHostApp).
// User-interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/app/app_logic.h"
#include "host/core/app/program_runner.h"
#include "host/core/host_seams.h"

class CMainFrame;
class CLoadProgressWindows;
class CSkinBitmaps;

namespace orbi::host {
class CEngineHost;
class CInstanceLock;
}

class CHostApp : public QObject {
    Q_OBJECT
public:
    // `args` are the program's arguments after its name.
    explicit CHostApp(std::vector<std::string> args, QObject* parent = nullptr);
    // Destroys what exists of the global objects.
    ~CHostApp() override;

    // The start-up sequence; false when the program must end (ExitInstance follows).
    bool InitInstance();
    // The exit sequence; the process's exit code.
    int ExitInstance();
    // For the program's own exit (the process ends after it): once the exit's questions are
    // answered, no wait of the process on the engine server lasts past kStopSignalWaitsMs, so
    // a server that does not answer (stopped, hung) does not keep the program.
    void SetExitEndsWaits(bool on) { m_exitEndsWaits = on; }

    // Creates the global objects when absent, destroys them when present.
    void ToggleGlobalObjects();

    // Commands.
    void OnFileOpen();
    void OnFileNew();
    void OnSaveDefaultPerformance();
    void OpenDefaultPerformance();
    // Where the default performance is saved and which one a start opens.
    orbi::host::DefaultPerformanceFiles DefaultPerformance() const;
    bool FindGMLibrary();

    // Starts an outside program (an argument vector); false when it was missing (reported),
    // refused (a tracked copy runs, reported) or failed to start.
    bool LaunchProgram(const std::string& path, const std::vector<std::string>& args, const std::string& directory,
                       bool track);
    // The first tracked program still running, or empty.
    std::string GetRunningProgram() const;

    bool IsResetUnderWay() const { return m_resetUnderWay; }
    void SetResetUnderWay(bool on) { m_resetUnderWay = on; }

    const orbi::host::GMLibraryPaths& GMLibrary() const { return m_gm; }
    const orbi::host::StartupCommandLine& CommandLine() const { return m_commandLine; }
    CMainFrame* MainFrame() const;
    // The instrument load progress dialogs the engine host shows.
    CLoadProgressWindows* LoadProgress() const { return m_loadProgress.get(); }
    orbi::host::CProgramRunner& Runner() { return *m_runner; }

    // Message boxes go through this seam (null: the platform's prompt).
    void SetPromptSeam(orbi::host::CPromptSeam* seam) { m_prompt = seam; }
    int Ask(UINT stringId, const std::string& text, UINT style, UINT helpId);

    // What the document template makes inside the frame once it exists (the main view with the
    // navigation, panels and components); false ends the start.
    using FrameContent = std::function<bool(CMainFrame&)>;
    void SetFrameContent(FrameContent content) { m_frameContent = std::move(content); }

    // The first-run checklist the program runs on a first run, after the engine host has
    // started and before the main window exists; false ends the start. Unset: none runs.
    using FirstRunChecklist = std::function<bool()>;
    void SetFirstRunChecklist(FirstRunChecklist run) { m_firstRun = std::move(run); }

    // Whether this start found another instance running (and handed it "activate").
    bool SecondInstance() const { return m_secondInstance; }

    // How many "activate" requests of later starts this instance took.
    int ActivationCount() const { return m_activations; }

private:
    class Seams;
    bool CheckSingleInstance();
    void PlaceMainWindow();
    void OnActivateRequest();

    std::vector<std::string> m_args;
    orbi::host::StartupCommandLine m_commandLine;
    orbi::host::GMLibraryPaths m_gm;
    std::unique_ptr<orbi::host::CProgramRunner> m_runner;
    std::unique_ptr<orbi::host::CInstanceLock> m_instance;
    std::unique_ptr<CMainFrame> m_frame;
    orbi::host::CPromptSeam* m_prompt = nullptr;
    FrameContent m_frameContent;
    FirstRunChecklist m_firstRun;
    std::unique_ptr<Seams> m_seams;
    std::unique_ptr<CLoadProgressWindows> m_loadProgress;
    std::shared_ptr<orbi::host::CUiCalls> m_uiCalls;
    int m_activations = 0;
    bool m_resetUnderWay = false;
    bool m_secondInstance = false;
    bool m_initialised = false;
    bool m_exitEndsWaits = false;
};

// The application object (null while none exists).
CHostApp* GetHostApp();
// The process's skin (null while none exists).
CSkinBitmaps* GetSkin();
