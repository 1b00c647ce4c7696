#include "editor/views/editor_app.h"
#include "editor/views/region_view.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <thread>

#include "editor/views/inst_data_source.h"
#include "editor/views/main_frame.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/base/base.h"

namespace orbiedit {

namespace {
constexpr unsigned kEditorSplashPicture = 122;
constexpr int kSplashMs = 2500;
constexpr int kModalRetryMs = 100;
}  // namespace

CEditorApp::CEditorApp(std::vector<std::string> args) : m_args(std::move(args))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kModalRetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] { ServeRequests(); });
}

CEditorApp::~CEditorApp()
{
    if (qApp)
        qApp->removeEventFilter(this);
    m_frame.reset();
    if (m_panesInstalled)
        CZrFrame::SetPaneFactory(std::move(m_previousPanes));
}

bool CEditorApp::HandToRunningEditor()
{
    orbi::ipc::CInstanceLock::Outcome outcome = orbi::ipc::CInstanceLock::Outcome::Failed;
    m_instance = orbi::ipc::CInstanceLock::Acquire(kInstanceName, std::string(), &outcome, nullptr);
    if (outcome != orbi::ipc::CInstanceLock::Outcome::Busy)
        return false;  // this start is the editor (or there is no runtime folder to share)
    m_primary = false;
    std::string request = orbi::ipc::kActivateRequest;
    if (!m_line.file.empty()) {
        WriteFileOpen(m_line.file);
        HandOver handOver;
        handOver.channel = m_line.channel;
        handOver.port = m_line.port;
        handOver.download = m_line.download;
        handOver.instrumentIndex = m_line.instrumentIndex;
        handOver.path = m_line.file;
        request = EncodeHandOver(handOver);
    }
    std::string answer;
    const bool answered = orbi::ipc::CInstanceLock::Send(
        kInstanceName, request, answer,
        m_line.file.empty() ? orbi::ipc::kInstanceAnswerWaitMs : kHandOverAnswerWaitMs);
    if (answered && answer == kHandOverTaken)
        return true;
    // A running editor that is ending (it said so, or went without an answer and listens no
    // more) leaves this start to be the editor once it has gone.
    const bool ending = answered ? answer == kHandOverRefused : !orbi::ipc::CInstanceLock::Listens(kInstanceName);
    if (BecomeEditor(ending ? kEndingEditorWaitMs : 0)) {
        m_primary = true;
        if (!m_line.file.empty())
            TakeFileOpen();  // this start's own, not a request any more
        return false;
    }
    m_exitCode = 1;
    if (ending)
        std::fprintf(stderr, "Orbiedit: the running editor is ending and did not end within %d s\n",
                     kEndingEditorWaitMs / 1000);
    else
        std::fprintf(stderr, "Orbiedit: the running editor did not take the request\n");
    return true;
}

bool CEditorApp::BecomeEditor(int waitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        orbi::ipc::CInstanceLock::Outcome outcome = orbi::ipc::CInstanceLock::Outcome::Failed;
        m_instance = orbi::ipc::CInstanceLock::Acquire(kInstanceName, std::string(), &outcome, nullptr);
        if (outcome == orbi::ipc::CInstanceLock::Outcome::First)
            return true;
        m_instance.reset();
        if (outcome != orbi::ipc::CInstanceLock::Outcome::Busy || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kEndingEditorLookMs));
    }
}

void CEditorApp::ApplySettings()
{
    m_settings = ReadEditorSettings();
    CVoxWave::SetMiddleCOctave(m_settings.middleCOctave);
    CVoxWave::SetUnityNoteAdjust(m_settings.unityNoteAdjust);
    CVoxWave::SetUseInternalNames(m_settings.intWaveNames ? 1 : 0);
    if (!m_settings.tempDir.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(m_settings.tempDir, ec))
            CVoxFile::SetTempDir(m_settings.tempDir.c_str());
        else
            orbi::UserPrompt("The temp directory is invalid; please check the Preferences.", "Orbiedit",
                             MB_OK | MB_ICONEXCLAMATION);
    }
}

namespace {

// SIGTERM and SIGINT wait while the editor starts: the instance socket a later start (or a
// stop) finds is there before the frame that closes on them.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stops, &m_previous);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous;
};

}  // namespace

bool CEditorApp::InitInstance()
{
    const StopSignalsHeld held;
    m_line = ParseEditorCommandLine(m_args);
    if (HandToRunningEditor())
        return false;

    ApplySettings();
    CSplashWnd::SetOptions({kEditorSplashPicture, kSplashMs, true});
    CSplashWnd::EnableSplashScreen(m_line.splash);
    CVoxFile::m_bLogRequested = m_line.log ? 1 : 0;
    qApp->installEventFilter(this);

    m_previousPanes = InstallRegionView();
    m_panesInstalled = true;
    m_frame = std::make_unique<CMainFrame>(m_settings, m_line.verify);
    m_frame->SetFineStartOffset(m_line.fineStartOffset);
    m_frame->Slots().SetPending(m_line.channel, m_line.port);
    m_frame->Slots().SetPendingDownload(m_line.download);
    if (!m_line.file.empty() && !m_frame->OpenDocument(m_line.file, m_line.instrumentIndex)) {
        m_exitCode = 1;
        return false;
    }
    if (m_settings.frameMaximized)
        m_frame->showMaximized();
    else
        m_frame->show();
    m_frame->Slots().SetPendingDownload(false);
    // SIGTERM and SIGINT close the frame from here on.
    orbi::host::ui::CloseOnStopSignals(m_frame.get());

    if (m_instance && m_instance->ListenFd() >= 0) {
        m_notifier = new QSocketNotifier(static_cast<qintptr>(m_instance->ListenFd()), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { ServeRequests(); });
    }
    return true;
}

void CEditorApp::ServeRequests()
{
    if (!m_instance || !m_notifier)
        return;
    // A modal window (a dialog, the progress of a long library call), or a long operation
    // letting the events run before its progress shows, holds the requests back.
    if (m_frame && m_frame->OperationUnderWay()) {
        m_notifier->setEnabled(false);
        m_retry.start();
        return;
    }
    m_notifier->setEnabled(true);
    m_served += m_instance->AcceptRequests([this](orbi::ipc::CInstanceRequest request) { Serve(std::move(request)); });
}

void CEditorApp::Serve(orbi::ipc::CInstanceRequest request)
{
    CMainFrame* frame = m_frame.get();
    if (!frame)
        return;
    HandOver handOver;
    const bool activate = request.Text() == orbi::ipc::kActivateRequest;
    if (!activate && !DecodeHandOver(request.Text(), handOver))
        return;  // not answered
    if (frame->Ended()) {
        request.Answer(kHandOverRefused);
        return;
    }
    if (activate) {
        request.Answer(kHandOverTaken);
        frame->WhenIdle([frame] { frame->BringForward(); });
        return;
    }
    // Answered once the frame has decided: just before the file opens (the frame comes
    // forward with it), or refused when the frame ends first.
    auto waiting = std::make_shared<orbi::ipc::CInstanceRequest>(std::move(request));
    frame->TakeHandOver(handOver,
                        [waiting](bool opens) { waiting->Answer(opens ? kHandOverTaken : kHandOverRefused); });
}

bool CEditorApp::eventFilter(QObject* watched, QEvent* event)
{
    if (CSplashWnd::PreTranslateAppMessage(event))
        return true;
    return QObject::eventFilter(watched, event);
}

int CEditorApp::ExitInstance()
{
    if (!m_primary)
        return m_exitCode;
    m_frame.reset();
    // Later starts that asked while the editor ended are told, so that one may be the next.
    if (m_instance)
        m_instance->TakeRequests([](const std::string&) { return std::string(kHandOverRefused); });
    m_settings.tempDir = CVoxFile::GetTempDir();
    WriteEditorSettings(m_settings);
    if (QGuiApplication::instance())
        ReleaseClipboardAtExit(QGuiApplication::clipboard());
    return m_exitCode;
}

}  // namespace orbiedit
