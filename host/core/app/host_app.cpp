/*
 * Builds the program up and takes it down around the Qt event loop. The constructor only wires
 * callbacks; InitInstance then checks for a running instance, creates and starts the engine host,
 * makes the main window and opens a performance, and any step may end the start. ExitInstance
 * records a clean exit and resets the engine, and the destructor deletes what still exists, the
 * window before the engine host. The global engine host pointer can be null at almost any time
 * (diagnostic start, failed start, teardown), so code here looks it up at each use instead of
 * keeping it.
 */
#include "enginectl/kx_tool.h"
#include "host/core/engine_host.h"

#include "host/core/app/host_app.h"

#include <QApplication>
#include <QMenu>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <filesystem>
#include <unistd.h>

#include "host/core/app/app_dialogs.h"
#include "host/core/load_queue.h"
#include "host/core/app/main_frame.h"
#include "host/core/firstrun/firstrun_logic.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/splash.h"
#include "platform/base/waits_end.h"
#include "shared/boot_diag_log.h"

using namespace orbi::host;

namespace {

// Set by the constructor and cleared by the destructor; the seams below find the application
// through it.
CHostApp* g_app = nullptr;

// Whether the tool interface is open. The start then leaves out its engine reset, and the exit
// asks before doing one.
bool EditorHoldsEngine()
{
    CKXTool tool;
    return tool.IsInterfaceOpen();
}

// Queries the keyboard's present state rather than the state at the last event received, which
// matters during the start, before the event loop has run.
bool ShiftHeld() { return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0; }

// The directory part of a path (before its last '/').
std::string FolderOf(const std::string& path)
{
    // "/home/a/x" gives "/home/a"; a name without a slash, and a file directly under the root,
    // both give an empty string.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// What the engine host is given of the windows: the frame's hooks reach the frame once it
// exists (it is made after the engine host), message boxes go through the application.
class CHostApp::Seams : public CHostFrame, public CPromptSeam {
public:
    // Reads m_prompt at each call, so a prompt seam set after construction still takes effect.
    int Ask(const HostPrompt& prompt) override
    {
        CHostApp* app = GetHostApp();
        return AskUser(app ? app->m_prompt : nullptr, prompt);
    }
    void PauseMeters() override
    {
        if (CMainFrame* f = GetMainFrame())
            f->PauseMeters();
    }
    void ResumeMeters() override
    {
        if (CMainFrame* f = GetMainFrame())
            f->ResumeMeters();
    }
    void EnableMainWindow(bool enable) override
    {
        if (CMainFrame* f = GetMainFrame())
            f->EnableMainWindow(enable);
    }
    bool WindowExists(HWND window) override
    {
        CMainFrame* f = GetMainFrame();
        // Without a frame no window counts as existing.
        return f && f->WindowExists(window);
    }
    void SendCommand(HWND window, UINT command) override
    {
        if (CMainFrame* f = GetMainFrame())
            f->SendCommand(window, command);
    }
    void NotifyPanels(UINT code, long argument, bool statusPane) override
    {
        // The status pane's bit is added only on request; the other panels are told either way.
        BroadcastToPanels(kPanelsAll | (statusPane ? kPanelsStatus : 0u), static_cast<int>(code),
                          static_cast<int>(argument));
    }
    bool RunProgram(const std::string& program, const std::vector<std::string>& args) override
    {
        CHostApp* app = GetHostApp();
        // Passes an empty directory and asks for tracking, so a second start of the same program
        // is refused while the first still runs.
        return app && app->LaunchProgram(program, args, std::string(), true);
    }
};

CHostApp* GetHostApp() { return g_app; }
CSkinBitmaps* GetSkin() { return g_pSkinBitmaps; }

CHostApp::CHostApp(std::vector<std::string> args, QObject* parent)
    : QObject(parent), m_args(std::move(args))
{
    // Comes first so that anything called during the rest of the construction can already find the
    // application.
    g_app = this;
    m_seams = std::make_unique<Seams>();
    // Looked up at each call because the engine host is created later than these windows and may
    // be deleted before them.
    const auto loadQueue = [] {
        CEngineHost* host = GetEngineHost();
        return host ? host->GetLoadQueue() : nullptr;
    };
    // The first callback cancels the queued loads, the second passes engine notifications on to
    // the queue; both do nothing without an engine host.
    m_loadProgress = std::make_unique<CLoadProgressWindows>(
        [loadQueue] {
            if (CInstrumentLoadQueue* queue = loadQueue())
                queue->Cancel();
        },
        [loadQueue](DWORD code, DWORD value) {
            if (CInstrumentLoadQueue* queue = loadQueue())
                queue->OnEngineNotify(code, value);
        });
    // Calls a worker hands to this thread run from the event loop.
    m_uiCalls = std::make_shared<CUiCalls>();
    QPointer<CHostApp> uiTarget(this);
    // The wakeup is stored inside the object it refers to, so a shared pointer here would be a
    // cycle that keeps the object alive for good.
    std::weak_ptr<CUiCalls> weakCalls = m_uiCalls;
    m_uiCalls->SetWakeup([uiTarget, weakCalls] {
        if (uiTarget)
            QMetaObject::invokeMethod(
                uiTarget.data(),
                [weakCalls] {
                    // The object may have gone between the posting of this call and its turn in
                    // the event loop.
                    if (auto calls = weakCalls.lock())
                        calls->Pump();
                },
                Qt::QueuedConnection);
    });
    CProgramRunner::Hooks hooks;
    hooks.midiLoopRunning = [] {
        CEngineHost* host = GetEngineHost();
        return host && host->IsMidiLoopRunning();
    };
    hooks.setMidiInLoop = [](bool on) {
        if (CEngineHost* host = GetEngineHost())
            host->SetMidiInLoop(on);
    };
    QPointer<CHostApp> self(this);
    // Queued, so the call runs later from the event loop and not inside the runner's own code.
    hooks.post = [self](std::function<void()> call) {
        if (self)
            QMetaObject::invokeMethod(self.data(), std::move(call), Qt::QueuedConnection);
    };
    m_runner = std::make_unique<CProgramRunner>(std::move(hooks));
    // Registers a plain pointer; the destructor must withdraw it before the runner goes.
    SetProgramRunner(m_runner.get());
}

CHostApp::~CHostApp()
{
    // The frame was constructed with the engine host's pointer, so it goes while that host still
    // exists.
    m_frame.reset();
    // Everything that still exists goes, in the creation order (the engine host stops the
    // MIDI loop and ends its engine connection).
    if (CEngineHost* host = GetEngineHost()) {
        // Cleared before the delete, so code that runs during the host's destruction finds null
        // and not a half-destroyed object.
        SetEngineHost(nullptr);
        delete host;
    }
    DestroyGlobalObject(HostObject::NavItemList);
    delete g_pSkinBitmaps;
    g_pSkinBitmaps = nullptr;
    DestroyGlobalObject(HostObject::ComponentHost);
    // Withdrawn only if it is still this application's runner, so another one registered since
    // stays in place.
    if (GetProgramRunner() == m_runner.get())
        SetProgramRunner(nullptr);
    m_runner.reset();
    if (g_app == this)
        g_app = nullptr;
}

// The result is the button chosen, which callers compare with IDYES or IDNO.
int CHostApp::Ask(UINT stringId, const std::string& text, UINT style, UINT helpId)
{
    return AskUser(m_prompt, MakePrompt(stringId, text, style, helpId));
}

CMainFrame* CHostApp::MainFrame() const { return m_frame.get(); }

// Only Activated and Busy stop the start. With any other outcome, including Failed, the program
// goes on, if need be without a lock object and so without hearing later starts.
bool CHostApp::CheckSingleInstance()
{
    CInstanceLock::Outcome outcome = CInstanceLock::Outcome::Failed;
    m_instance = CInstanceLock::Acquire(kInstanceName, &outcome);
    if (outcome == CInstanceLock::Outcome::Activated || outcome == CInstanceLock::Outcome::Busy) {
        m_secondInstance = true;
        return false;
    }
    if (m_instance && m_instance->ListenFd() >= 0) {
        // Reports later starts through the event loop; as a child of the application it is
        // destroyed with it.
        auto* notifier = new QSocketNotifier(static_cast<qintptr>(m_instance->ListenFd()), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { OnActivateRequest(); });
    }
    return true;
}

void CHostApp::OnActivateRequest()
{
    // One wakeup may stand for several requests, or for none.
    const int requests = m_instance ? m_instance->TakeActivateRequests() : 0;
    if (requests == 0)
        return;
    m_activations += requests;
    // A request that arrives before the frame exists is counted, but there is no window to bring
    // forward.
    if (CMainFrame* frame = m_frame.get()) {
        if (frame->isMinimized())
            frame->showNormal();
        frame->raise();
        frame->activateWindow();
    }
}

// Each object is switched by its own presence, not by a common state. With kStartupNoEngine, for
// example, a first call makes the item list and skin but no engine host, and a second call
// destroys those two and still makes no host.
void CHostApp::ToggleGlobalObjects()
{
    ReadUseSystemColors();
    if (CEngineHost* host = GetEngineHost()) {
        SetEngineHost(nullptr);
        delete host;
    } else if (!(GetStartupFlags() & kStartupNoEngine)) {
        // The prompt, progress and frame seams are plain pointers to objects the application owns.
        // They outlive the host because the destructor deletes it before the members go.
        HostSeams seams;
        seams.prompt = m_seams.get();
        seams.progress = m_loadProgress.get();
        seams.frame = m_seams.get();
        seams.ui = m_uiCalls;
        // Only constructed here; InitInstance calls Start later, when the skin has been loaded.
        SetEngineHost(new CEngineHost(seams));
    }
    if (GetHostObject(HostObject::NavItemList))
        DestroyGlobalObject(HostObject::NavItemList);
    else
        CreateGlobalObject(HostObject::NavItemList);
    if (g_pSkinBitmaps) {
        delete g_pSkinBitmaps;
        g_pSkinBitmaps = nullptr;
    } else {
        g_pSkinBitmaps = new CSkinBitmaps;
    }
    if (GetHostObject(HostObject::ComponentHost))
        DestroyGlobalObject(HostObject::ComponentHost);
    else if (!(GetStartupFlags() & kStartupNoComponents))
        CreateGlobalObject(HostObject::ComponentHost);
}

// The order of the steps matters: shared settings are not written before the instance check, and
// the engine host is settled before the frame that receives its pointer. After a false return
// ExitInstance still has to run.
bool CHostApp::InitInstance()
{
    if (CBootDiagLog::IsCdRomDebugOn())
        CBootDiagLog::Init();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor on every way out of the function, the early returns included.
    struct CursorOff {
        ~CursorOff() { QApplication::restoreOverrideCursor(); }
    } cursorOff;

    // Another instance runs: it was told to come forward; this start ends without a window
    // and leaves every shared setting to it.
    if (!CheckSingleInstance())
        return false;
    // Set only after the instance check, so that ExitInstance writes nothing for a second start.
    m_initialised = true;
    // A stop signal during the start (see CStartStopWatch) ends it at the next step.
    const auto stopped = [] {
        if (!ui::CStartStopWatch::StopSignalled())
            return false;
        CSplashWnd::HideSplashScreen();
        return true;
    };

    m_commandLine = ParseStartupCommandLine(m_args);
    // Added to the flags already set, not put in their place.
    SetStartupFlags(GetStartupFlags() | m_commandLine.flags);

    CSplashWnd::EnableSplashScreen(m_commandLine.showSplash);
    CSplashWnd::ShowSplashScreen();

    const std::string install = GetProfileString("InstallDirectory", "");
    // The error code keeps an unreadable or vanished directory from throwing; the start then goes
    // on in the current directory.
    std::error_code ec;
    if (!install.empty() && std::filesystem::is_directory(install, ec))
        std::filesystem::current_path(install, ec);

    // ExitInstance writes 1, so any other value means the last run did not get that far. The
    // default of 1 keeps a first start from asking.
    if (GetProfileInt("GracefulExit", 1) != 1) {
        if (Ask(IDS_APP_UNCLEAN_EXIT, HostString(IDS_APP_UNCLEAN_EXIT), MB_YESNO | MB_ICONQUESTION,
                IDS_APP_UNCLEAN_EXIT) == IDYES)
            SetStartupFlags(kStartupDiagnostic);
        // Done whatever the answer: after an unclean exit PlaceMainWindow opens the window
        // maximized.
        WriteProfileInt("WndAppShow", 3);
    }
    if (stopped())
        return false;
    // From here until ExitInstance the setting stays 0, so a crash makes the next start ask.
    WriteProfileInt("GracefulExit", 0);

    ToggleGlobalObjects();
    if (g_pSkinBitmaps)
        g_pSkinBitmaps->Load();

    if (CEngineHost* host = GetEngineHost()) {
        bool started = false;
        // An exception counts as a failed start, just like a false result.
        try {
            started = host->Start();
        } catch (const std::exception&) {
            started = false;
        }
        if (!started) {
            // The failed host is withdrawn before the question is shown, so nothing that runs
            // during the message box can use it. Unless the user answers No, the start continues
            // in diagnostic mode with no engine host, and the later steps skip their engine part.
            SetEngineHost(nullptr);
            delete host;
            const int answer = Ask(IDS_APP_INIT_FAILED, HostString(IDS_APP_INIT_FAILED), MB_YESNO | MB_ICONQUESTION,
                                   IDS_APP_INIT_FAILED);
            SetStartupFlags(kStartupDiagnostic);
            if (answer == IDNO) {
                CSplashWnd::HideSplashScreen();
                return false;
            }
        }
    }

    // Checked before the first-run questions, so a stop signal that came during the engine start
    // does not open them.
    if (stopped())
        return false;
    if (!IsDiagnosticMode()) {
        // The checklist and the wizard with its file dialogs are the user's now: the splash,
        // which stays above other windows, goes first.
        const bool firstRun = m_firstRun && firstrun::IsFirstRun();
        if (firstRun)
            CSplashWnd::HideSplashScreen();
        if (firstRun && !m_firstRun())
            return false;
        if (stopped()) {
            if (firstRun)  // its questions were cut short: the next start asks them again
                WriteProfileInt("FirstTimeFlag", 1);
            return false;
        }
        // The MIDI loop starts only after the checklist has passed, and not at all in diagnostic
        // mode.
        if (CEngineHost* host = GetEngineHost())
            host->StartMidiLoop();
    }

    // The host may be null here, in a diagnostic start or after a failed one.
    m_frame = std::make_unique<CMainFrame>(GetEngineHost());
    if (!m_frame->Create()) {
        m_frame.reset();
        return false;
    }
    ui::CCommandRouter* router = m_frame->Router();
    router->SetHandler(kCmdFileNew, [this] { OnFileNew(); });
    router->SetHandler(kCmdFileOpen, [this] { OnFileOpen(); });
    router->SetHandler(kCmdSaveDefaultPerformance, [this] { OnSaveDefaultPerformance(); });
    router->SetHandler(kCmdAppAbout, [this] {
        CAboutDlg about(m_frame.get());
        about.exec();
    });
    // Exit closes the frame, so it takes the same way as closing the window by hand.
    router->SetHandler(kCmdAppExit, [this] {
        if (m_frame)
            m_frame->close();
    });
    // The content is made first and the stop signal checked after it; either failure drops the
    // frame, so no partly filled window is left.
    if ((m_frameContent && !m_frameContent(*m_frame)) || stopped()) {
        m_frame.reset();
        return false;
    }

    // Where a later start finds the running instance: this process.
    WriteProfileInt("AppHWND", static_cast<int>(::getpid()));

    if (CEngineHost* host = GetEngineHost()) {
        // The reset is left out while the tool interface is open, but the panels reload in both
        // cases.
        if (!EditorHoldsEngine())
            host->Reset(5);
        BroadcastToPanels(kPanelsAll, kPanelNotifyReload, -1);
    }
    FindGMLibrary();
    m_frame->StartMeters();
    m_frame->setAcceptDrops(true);
    // The splash goes before PlaceMainWindow shows the frame, which by then has its meters and
    // file drops set up.
    CSplashWnd::HideSplashScreen(m_frame.get());
    PlaceMainWindow();

    if (!IsDiagnosticMode()) {
        // A file named on the command line takes the place of the default performance; the two are
        // not both opened.
        if (!m_commandLine.file.empty()) {
            if (CHostDocument* document = GetHostDocument())
                document->OpenDocument(m_commandLine.file);
        } else {
            OpenDefaultPerformance();
        }
    }
    return true;
}

void CHostApp::PlaceMainWindow()
{
    // Used only when the platform reports no primary screen.
    QRect desk(0, 0, 1024, 768);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        desk = screen->availableGeometry();
    // The settings hold edges, not sizes: left 100 and right 900 make a width of 800. Stored edges
    // that are equal or reversed would give zero or less, so the size is held to at least 1.
    const int left = GetProfileInt("WndAppLeft", desk.left());
    const int right = GetProfileInt("WndAppRight", desk.left() + desk.width());
    const int top = GetProfileInt("WndAppTop", desk.top());
    const int bottom = GetProfileInt("WndAppBot", desk.top() + desk.height());
    const int show = GetProfileInt("WndAppShow", 3);
    // Set before showing, so a maximized window has a normal size to return to.
    m_frame->setGeometry(left, top, std::max(1, right - left), std::max(1, bottom - top));
    if (show == 3)
        m_frame->showMaximized();
    else
        m_frame->showNormal();
}

int CHostApp::ExitInstance()
{
    // A start that found another instance leaves everything to that one.
    if (!m_initialised)
        return 0;
    WriteProfileInt("GracefulExit", 1);
    CEngineHost* host = GetEngineHost();
    // Without an open tool interface the engine is reset unasked; with one, any answer but No
    // resets it.
    bool reset = host != nullptr;
    if (host && EditorHoldsEngine())
        reset = Ask(IDS_APP_RESET_ON_EXIT, HostString(IDS_APP_RESET_ON_EXIT), MB_YESNO | MB_ICONQUESTION,
                    IDS_APP_RESET_ON_EXIT) != IDNO;
    // Nothing is asked from here on: the way out (the engine reset, the teardown after it)
    // waits on the server only for a while.
    if (m_exitEndsWaits)
        orbi::EndWaitsBy(std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(orbi::host::ui::kStopSignalWaitsMs));
    // True only when a host exists, so the pointer needs no check of its own.
    if (reset)
        host->Reset(5);
    WriteProfileInt("AppHWND", 0);
    // Makes a second call return at once, without asking or resetting again.
    m_initialised = false;
    return 0;
}

void CHostApp::OnFileOpen()
{
    const std::string last = GetProfileString("LastOpenSaveDirectory", "");
    std::error_code ec;
    // A remembered folder that no longer exists gives an empty start folder instead of a bad path.
    const std::string start = !last.empty() && std::filesystem::is_directory(last, ec) ? last : std::string();
    CPerformanceFileDialog dialog(m_frame.get(), QString::fromStdString(start),
                                  QString::fromStdString(HostString(IDS_APP_OPEN_FILTER)));
    if (dialog.exec() != QDialog::Accepted || dialog.ChosenPath().isEmpty())
        return;
    const std::string path = dialog.ChosenPath().toStdString();
    if (CHostDocument* document = GetHostDocument())
        document->OpenDocument(path);
    // Written after a choice whether or not a document existed to open it; cancelling leaves the
    // old folder.
    WriteProfileString("LastOpenSaveDirectory", FolderOf(path).c_str());
}

// m_resetUnderWay tells this command to leave out the engine reset. It holds for one call: every
// way out clears it, so the next New command resets as usual.
void CHostApp::OnFileNew()
{
    CHostDocument* document = GetHostDocument();
    if (!document) {
        m_resetUnderWay = false;
        return;
    }
    // Kept by the user (Cancel to saving it): the engine keeps what the performance holds.
    if (!document->NewDocument()) {
        m_resetUnderWay = false;
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!m_resetUnderWay) {
        if (CEngineHost* host = GetEngineHost()) {
            host->Reset(7);
            // All panels reload first, and only then is the DSP station told that a reset has
            // taken place.
            BroadcastToPanels(kPanelsAll, kPanelNotifyReload, -1);
            BroadcastToPanels(kPanelsDspStation, kPanelNotifyAfterReset, -1);
        }
    }
    QApplication::restoreOverrideCursor();
    m_resetUnderWay = false;
}

orbi::host::DefaultPerformanceFiles CHostApp::DefaultPerformance() const
{
    return FindDefaultPerformance(GetProfileString("InstallDirectory", ""), orbi::HomeDirectory());
}

void CHostApp::OpenDefaultPerformance()
{
    // Holding Shift during the start skips the default performance.
    if (ShiftHeld())
        return;
    const std::string path = DefaultPerformance().open;
    CHostDocument* document = GetHostDocument();
    if (path.empty() || !document)
        return;
    document->OpenDocument(path);
    // Opening is followed by a new document, with the flag set so that OnFileNew does not reset
    // the engine. Without it, Reset(7) would come straight after the performance was opened.
    m_resetUnderWay = true;
    OnFileNew();
}

void CHostApp::OnSaveDefaultPerformance()
{
    // The save path is separate from the open path that OpenDefaultPerformance uses, so the two
    // may name different files.
    const std::string path = DefaultPerformance().save;
    std::error_code ec;
    // If the check itself fails, the file counts as absent and the save goes ahead without a
    // question.
    if (std::filesystem::exists(path, ec)) {
        if (Ask(IDS_APP_DEFAULT_PERF_EXISTS, HostString(IDS_APP_DEFAULT_PERF_EXISTS), MB_YESNO | MB_ICONQUESTION,
                IDS_APP_DEFAULT_PERF_EXISTS) == IDNO)
            return;
    }
    // The document saves beside the file and renames over it: a failed save keeps the old one.
    if (CHostDocument* document = GetHostDocument())
        document->SaveDocument(path);
}

bool CHostApp::FindGMLibrary()
{
    // The result is kept for GMLibrary(), so a later call replaces what an earlier one found.
    m_gm = FindGMLibraryIn(GetRegistryString(kLibrariesKey, "GMLibrary", ""));
    return m_gm.present;
}

bool CHostApp::LaunchProgram(const std::string& path, const std::vector<std::string>& args,
                             const std::string& directory, bool track)
{
    // Missing and AlreadyRunning show a message here; StartFailed only returns false, so a caller
    // that wants the user to know must tell them.
    switch (m_runner->Launch(path, args, directory, track)) {
    case CProgramRunner::Result::Started: return true;
    case CProgramRunner::Result::Missing:
        Ask(IDS_APP_PROGRAM_MISSING, FormatHostString(IDS_APP_PROGRAM_MISSING, path.c_str()), MB_OK | MB_ICONWARNING,
            IDS_APP_PROGRAM_MISSING);
        return false;
    case CProgramRunner::Result::AlreadyRunning:
        Ask(IDS_APP_ONE_COPY, FormatHostString(IDS_APP_ONE_COPY, path.c_str()), MB_OK, 0);
        return false;
    case CProgramRunner::Result::StartFailed: return false;
    }
    // Reached only by a value outside the four results.
    return false;
}

std::string CHostApp::GetRunningProgram() const { return m_runner->GetRunningProgram(); }
