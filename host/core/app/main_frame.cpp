#include "host/core/engine_host.h"

#include "host/core/app/main_frame.h"

#include <QApplication>
#include <QMenu>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <filesystem>

#include "host/core/app/help_mode.h"
#include "host/core/app/help_topics.h"
#include "host/core/app/host_app.h"
#include "host/core/app/host_events.h"
#include "host/core/app/notify_bridge.h"
#include "host/core/app/program_runner.h"
#include "host/core/settings/settings_logic.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/coolmenu.h"
#include "host/core/ui/key_locks.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/menubar.h"
#include "host/core/ui/rules/resources.h"
#include "host/core/ui/skin.h"
#include "host/core/util/utilities.h"
#include "platform/base/waits_end.h"

using namespace orbi::host;
namespace ui = orbi::host::ui;

namespace {

CMainFrame* g_mainFrame = nullptr;

}  // namespace

CMainFrame* GetMainFrame() { return g_mainFrame; }

static QKeySequence AcceleratorKeys(const AccelEntry& entry)
{
    int key = entry.key;
    if (entry.flags & FVIRTKEY) {
        if (key >= 0x70 && key <= 0x87)
            key = Qt::Key_F1 + (key - 0x70);
        else if (key == 0x09)
            key = Qt::Key_Tab;
        else if (key == 0x1B)
            key = Qt::Key_Escape;
        else if (key == 0x2D)
            key = Qt::Key_Insert;
        else if (key == 0x2E)
            key = Qt::Key_Delete;
    }
    Qt::KeyboardModifiers modifiers;
    if (entry.flags & FALT)
        modifiers |= Qt::AltModifier;
    if (entry.flags & FCONTROL)
        modifiers |= Qt::ControlModifier;
    if (entry.flags & FSHIFT)
        modifiers |= Qt::ShiftModifier;
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(key)));
}

// ---------------------------------------------------------------------------------------------
// CStatusBarWithProgress

CStatusBarWithProgress::CStatusBarWithProgress(int progressWidth, QWidget* parent)
    : QStatusBar(parent), m_progress(new QProgressBar(this)), m_width(progressWidth)
{
    ui::SetControlId(this, kStatusBarId);
    ui::SetControlId(m_progress, kProgressId);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(0, 0, m_width, 10);
    m_progress->hide();
    // The indicators, each as wide as its text, sunken; blank while the lock is off.
    const std::pair<int, const char*> indicators[] = {
        {kIndicatorCaps, "CAP"}, {kIndicatorNum, "NUM"}, {kIndicatorScroll, "SCRL"}};
    for (int i = 0; i < 3; ++i) {
        auto* pane = new QLabel(this);
        ui::SetControlId(pane, indicators[i].first);
        pane->setProperty("indicatorText", QString::fromLatin1(indicators[i].second));
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QString::fromLatin1(indicators[i].second)) + 12);
        addPermanentWidget(pane);
        m_indicators[i] = pane;
    }
    m_indicatorTimer = new QTimer(this);
    connect(m_indicatorTimer, &QTimer::timeout, this, &CStatusBarWithProgress::UpdateIndicators);
    m_indicatorTimer->start(kIndicatorPollMs);
    qApp->installEventFilter(this);
    UpdateIndicators();
}

QLabel* CStatusBarWithProgress::Indicator(int id) const
{
    for (QLabel* pane : m_indicators)
        if (ui::ControlId(pane) == id)
            return pane;
    return nullptr;
}

void CStatusBarWithProgress::UpdateIndicators()
{
    const ui::KeyLockState locks = ui::ReadKeyLocks();
    const bool on[3] = {locks.caps, locks.num, locks.scroll};
    for (int i = 0; i < 3; ++i) {
        const QString text = on[i] ? m_indicators[i]->property("indicatorText").toString() : QString();
        if (m_indicators[i]->text() != text)
            m_indicators[i]->setText(text);
    }
}

bool CStatusBarWithProgress::eventFilter(QObject* watched, QEvent* event)
{
    // A lock key pressed in any of the program's windows shows at once.
    if (event->type() == QEvent::KeyRelease || event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock)
            QTimer::singleShot(0, this, &CStatusBarWithProgress::UpdateIndicators);
    }
    return QStatusBar::eventFilter(watched, event);
}

void CStatusBarWithProgress::SetProgressVisible(bool visible)
{
    m_visible = visible;
    if (visible)
        m_progress->setGeometry(ProgressRect());
    m_progress->setVisible(visible);
}

QRect CStatusBarWithProgress::ProgressRect() const
{
    // The first pane spans the bar's height; inset by one pixel at top and bottom.
    return QRect(kProgressLeft, 1, m_width, std::max(1, height() - 2));
}

void CStatusBarWithProgress::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    if (m_visible)
        m_progress->setGeometry(ProgressRect());
}

// ---------------------------------------------------------------------------------------------
// CFrameBackground

CFrameBackground::CFrameBackground(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CFrameBackground::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QBrush* brush = g_pSkinBitmaps ? g_pSkinBitmaps->GetBackgroundBrush(0) : nullptr;
    if (brush)
        painter.fillRect(event->rect(), *brush);  // the pattern tiles from the window's origin
    else
        painter.fillRect(event->rect(), palette().color(QPalette::Window));
}

// ---------------------------------------------------------------------------------------------
// CMainCoolBar

CMainCoolBar::CMainCoolBar(ui::CCommandRouter* router, QWidget* parent) : CTLXCoolBar(parent), m_router(router) {}

bool CMainCoolBar::OnCreateBands()
{
    m_menuBar = new CTLXMenuBar;
    m_menuBar->SetCommandRouter(m_router);
    m_menuBar->LoadMenu(kMainResource);
    if (!m_menuBar->GetMenu())
        return false;
    const QSize menuSize = m_menuBar->CalcFixedLayout(false, true);
    const int firstHeight = m_menuBar->GetButtonCount() > 0 ? m_menuBar->GetItemRect(0).height() : menuSize.height();
    if (!InsertBand(m_menuBar, menuSize.width(), firstHeight, 2047, QString()))
        return false;

    m_toolBar = new CTLXFlatToolBar;
    m_toolBar->SetCommandRouter(m_router);
    if (!m_toolBar->LoadToolBar(kMainResource))
        return false;
    const QSize barSize = m_toolBar->CalcFixedLayout(false, true);
    if (!InsertBand(m_toolBar, 380, barSize.height(), 0x7FFF, QString()))
        return false;
    GetReBarCtrl()->MaximizeBand(1);
    return true;
}

// ---------------------------------------------------------------------------------------------
// CMainFrame

CMainFrame::CMainFrame(CEngineHost* engineHost)
    : m_engineHost(engineHost),
      m_logic(*this, GetProfileInt("ResetLevels", kDefaultResetLevels),
              GetProfileInt("UpdateTimer", kDefaultUpdateTimerMs)),
      m_router(new ui::CCommandRouter(this, this))
{
    g_mainFrame = this;
    SetFrameServices(this);
    m_meterTimer.setSingleShot(false);
    connect(&m_meterTimer, &QTimer::timeout, this, &CMainFrame::OnMeterTick);
    connect(&m_engineWatch, &QTimer::timeout, this, &CMainFrame::WatchEngine);
    BuildCommands();
}

CMainFrame::~CMainFrame()
{
    m_meterTimer.stop();
    m_engineWatch.stop();
    SetNotifications(false);
    if (GetFrameServices() == this)
        SetFrameServices(nullptr);
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
}

bool CMainFrame::Create()
{
    RegisterFrameResources();
    // Made below the visible desktop at its size; the application moves it into place.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        setGeometry(0, desk.height(), desk.width(), desk.height());
    }
    setCentralWidget(new CFrameBackground);
    m_statusBar = new CStatusBarWithProgress(100, this);
    setStatusBar(m_statusBar);

    m_coolBar = new CMainCoolBar(m_router, this);
    if (!m_coolBar->Create(this, 0, 0x2000, kCoolBarId))
        return false;
    const QPalette pal = palette();
    m_coolBar->SetColors(pal.color(QPalette::ButtonText), pal.color(QPalette::Button));
    static const QPixmap background = QPixmap::fromImage(LoadBitmapResource(111));
    m_coolBar->SetBackgroundBitmap(background.isNull() ? nullptr : &background);
    m_coolBar->Invalidate(true);

    if (GetComCtlVersion() > 470)
        ToolBar()->AddDropDownButton(kCmdReset, kResetMenu, true);

    m_coolMenus = std::make_unique<CTLXCoolMenuManager>();
    m_coolMenus->Install(this);
    m_coolMenus->LoadToolbar(kMainResource);
    m_coolMenus->SetAcceleratorTable(FindAcceleratorResource(kMainResource));
    if (QMenu* menu = MenuBarWidget()->GetMenu())
        m_coolMenus->Attach(menu);

    // The accelerators work wherever the focus is inside the frame, the help keys (F1, Shift+F1)
    // in every window of the program that no modal window blocks; a disabled command is not run.
    if (const AcceleratorTable* table = FindAcceleratorResource(kMainResource))
        for (const AccelEntry& entry : *table) {
            auto* shortcut = new QShortcut(AcceleratorKeys(entry), this);
            const int command = entry.command;
            const bool help = command == int(kCmdHelp) || command == int(kCmdContextHelp);
            shortcut->setContext(help ? Qt::ApplicationShortcut : Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, command] {
                m_router->UpdateAll();
                if (m_router->Action(command)->isEnabled())
                    m_router->Execute(command);
            });
        }

    m_statusBar->Progress()->setRange(0, 200);

    m_patchEditor = GetProfileString("PatchEditor", "");
    m_sequencer = GetProfileString("Sequencer", "");
    m_waveEditor = GetProfileString("WaveEditor", "");
    return true;
}

CTLXMenuBar* CMainFrame::MenuBarWidget() const { return m_coolBar ? m_coolBar->MenuBar() : nullptr; }
CTLXFlatToolBar* CMainFrame::ToolBar() const { return m_coolBar ? m_coolBar->ToolBar() : nullptr; }

void CMainFrame::BuildCommands()
{
    m_router->SetHandler(kCmdReset, [this] { OnReset(); });
    for (UINT command : {kCmdResetInstruments, kCmdResetHardware, kCmdResetMixer, kCmdResetDefaultPerformance,
                         kCmdResetAll}) {
        m_router->SetHandler(static_cast<int>(command), [this, command] {
            WriteProfileInt("ResetLevels", m_logic.OnResetLevelCommand(command));
        });
        m_router->SetUpdateHook(static_cast<int>(command), [this, command](ui::CommandState& state) {
            state.checked = ResetLevelChecked(m_logic.ResetLevels(), command);
        });
    }
    // The editors start without arguments and are not tracked; the sequencer is tracked.
    m_router->SetHandler(kCmdLaunchEditor, [this] { LaunchUntracked(m_patchEditor, {}); });
    m_router->SetHandler(kCmdLaunchSequencer, [this] { LaunchSequencer(); });
    m_router->SetHandler(kCmdLaunchWaveEditor, [this] { LaunchUntracked(m_waveEditor, {}); });
    m_router->SetUpdateHook(kCmdLaunchEditor, [this](ui::CommandState& s) { s.enabled = !m_patchEditor.empty(); });
    m_router->SetUpdateHook(kCmdLaunchSequencer, [this](ui::CommandState& s) { s.enabled = !m_sequencer.empty(); });
    m_router->SetUpdateHook(kCmdLaunchWaveEditor, [this](ui::CommandState& s) { s.enabled = !m_waveEditor.empty(); });

    // Help: the document from its start, the part about the window with the focus (F1), or the
    // part about the window the next click lands on (the context-help mode).
    for (UINT command : {kCmdHelpFinder, kCmdDefaultHelp})
        m_router->SetHandler(static_cast<int>(command), [this] { OpenHelp(std::string()); });
    m_router->SetHandler(kCmdHelp, [this] {
        QWidget* about = QApplication::focusWidget();
        if (!about)
            about = QApplication::activeWindow();
        OpenHelp(HelpTopicFor(ui::HelpContextsAt(about ? about : this, std::nullopt)));
    });
    m_helpMode = new CContextHelpMode(
        [this](QWidget* clicked, QPoint global) { OpenHelp(HelpTopicFor(ui::HelpContextsAt(clicked, global))); }, this);
    m_router->SetHandler(kCmdContextHelp, [this] { m_helpMode->Enter(); });
}

namespace {

// A page of the runtime folder that leads the browser on to `url`, a part of the help document:
// the desktop's opener hands a local file's address on without its part (or refuses one with
// a part), but opens a file of its own as it is. Empty when it cannot be written.
std::string HelpPartPage(const QUrl& url)
{
    const std::string folder = orbi::RuntimeDirectory();
    if (folder.empty())
        return {};
    const QString path = QString::fromStdString(orbi::PathJoin(folder, "Orbihost-help.html"));
    const QString to = url.toString(QUrl::FullyEncoded).toHtmlEscaped();
    QSaveFile page(path);
    if (!page.open(QIODevice::WriteOnly))
        return {};
    page.write(QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                              "<meta http-equiv=\"refresh\" content=\"0; url=%1\"><title>Orbihost help</title>"
                              "</head>\n<body><p><a href=\"%1\">Orbihost help</a></p></body></html>\n")
                   .arg(to)
                   .toUtf8());
    return page.commit() ? path.toStdString() : std::string();
}

}  // namespace

void CMainFrame::OpenHelp(const std::string& topic)
{
    const std::string document = settings::HelpTarget(settings::HelpLinks().front(),
                                                      QCoreApplication::applicationDirPath().toStdString());
    bool opened = false;
    if (QFileInfo(QString::fromStdString(document)).isFile()) {
        QUrl part = QUrl::fromLocalFile(QString::fromStdString(document));
        part.setFragment(QString::fromStdString(topic));
        const std::string page = topic.empty() ? std::string() : HelpPartPage(part);
        opened = ui::DesktopOpen(page.empty() ? document : page);
    }
    if (!opened) {
        ui::Beep();
        Prompt(IDS_LINK_OPEN_FAILED, HostString(IDS_LINK_OPEN_FAILED), MB_OK | MB_ICONSTOP, IDS_LINK_OPEN_FAILED);
    }
}

bool CMainFrame::LaunchUntracked(const std::string& program, const std::vector<std::string>& args)
{
    if (CHostApp* app = GetHostApp())
        return app->LaunchProgram(program, args, std::string(), false);
    CProgramRunner* runner = GetProgramRunner();
    return runner && runner->Launch(program, args, std::string(), false) == CProgramRunner::Result::Started;
}

void CMainFrame::LaunchSequencer()
{
    // Read again: the settings page may have changed it.
    m_sequencer = GetProfileString("Sequencer", "");
    RunProgram(m_sequencer, {});
}

// --- Progress ------------------------------------------------------------------------------

void CMainFrame::ShowProgress(bool show)
{
    if (m_statusBar)
        m_statusBar->SetProgressVisible(show);
}

void CMainFrame::SetProgress(int position)
{
    if (m_statusBar)
        m_statusBar->Progress()->setValue(position);
}

int CMainFrame::GetProgress() const { return m_statusBar ? m_statusBar->Progress()->value() : 0; }

// --- Meters --------------------------------------------------------------------------------

void CMainFrame::StartMeters()
{
    SetNotifications(true);
    m_metersStarted = true;
    m_engineWatch.start(kEngineWatchMs);
    // The first tick after one second, then every UpdateTimer ms.
    m_meterTimer.stop();
    QTimer::singleShot(kFirstMeterTickMs, this, [this] {
        if (!m_logic.MetersPaused() && m_logic.UpdateTimerMs() > 0)
            m_meterTimer.start(m_logic.UpdateTimerMs());
        OnMeterTick();
    });
}

void CMainFrame::PauseMeters()
{
    m_logic.PauseMeters();
    m_meterTimer.stop();
}

void CMainFrame::ResumeMeters()
{
    if (!m_logic.ResumeMeters(GetProfileInt("UpdateTimer", kDefaultUpdateTimerMs)))
        return;
    if (m_metersStarted)
        m_meterTimer.start(m_logic.UpdateTimerMs());
}

void CMainFrame::OnMeterTick()
{
    m_logic.OnMeterTick();
}

void CMainFrame::WatchEngine()
{
    if (!m_engineHost)
        return;
    const EngineChange change = m_engineHost->FollowEngine();
    if (change != EngineChange::None) {
        if (change == EngineChange::Back)
            SetNotifications(true);  // the new engine knows no window yet
        else
            SetNoteOnBuffer(nullptr);
        m_logic.OnEngineChanged();
        if (CHostDocument* document = GetHostDocument())
            change == EngineChange::Back ? document->EngineBack() : document->EngineGone();
    }
    ReopenWhenIdle();
}

void CMainFrame::ReopenWhenIdle()
{
    // Not under a box or dialog, nor while a batch loads, nor once a stop signal ends the run:
    // the next watch looks again.
    const CInstrumentLoadQueue* queue = m_engineHost ? m_engineHost->GetLoadQueue() : nullptr;
    if (orbi::StopRequested() || QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
        (queue && queue->IsRunning()))
        return;
    CHostDocument* document = GetHostDocument();
    if (document && document->ReopenPending()) {
        if (document->ReopenFile())
            m_tellReopened = true;  // told once the file's instruments are loaded
        return;
    }
    if (m_tellReopened) {
        m_tellReopened = false;
        Prompt(IDS_APP_ENGINE_BACK_REOPENED, HostString(IDS_APP_ENGINE_BACK_REOPENED), MB_OK | MB_ICONWARNING,
               IDS_APP_ENGINE_BACK_REOPENED);
    }
}

void CMainFrame::SetNotifications(bool on)
{
    if (on) {
        // The window engine notifications reach the frame through; the engine host registers it.
        if (!m_bridge)
            m_bridge = std::make_unique<CNotifyBridge>(this);
        BYTE* noteOn = nullptr;
        if (m_engineHost && m_bridge->Id() != 0 && m_engineHost->RegisterNotification(m_bridge->Id(), &noteOn))
            SetNoteOnBuffer(noteOn);
    } else if (m_engineHost && m_bridge && m_bridge->Id() != 0) {
        m_engineHost->ReleaseNotification(m_bridge->Id());
    }
}

DWORD CMainFrame::NotificationWindow() const { return m_bridge ? m_bridge->Id() : 0; }

// --- Panels --------------------------------------------------------------------------------

void CMainFrame::NotifyPanels(unsigned panels, int code, int argument)
{
    BroadcastToPanels(panels, code, argument, false);
}

void CMainFrame::NotifyPanels(UINT code, long argument, bool statusPane)
{
    BroadcastToPanels(kPanelsAll | (statusPane ? kPanelsStatus : 0u), static_cast<int>(code),
                      static_cast<int>(argument), false);
}

void CMainFrame::PanelCall(unsigned panels, int code, int argument, bool visibleOnly)
{
    BroadcastToPanels(panels, code, argument, visibleOnly);
}

// --- Engine notifications ------------------------------------------------------------------

int CMainFrame::OnKxNotify(DWORD code, DWORD value)
{
    ++m_notificationsReceived;
    m_logic.OnKxNotify(code, value);
    return 0;
}

void CMainFrame::ShowDownloadProgress(int position)
{
    if (position < 0)
        return;
    if (m_engineHost)
        if (CInstrumentLoadQueue* queue = m_engineHost->GetLoadQueue())
            queue->SetProgress(position);
    SetProgress(position);
}

int CMainFrame::Prompt(UINT stringId, const std::string& text, UINT style, UINT helpId)
{
    if (CHostApp* app = GetHostApp())
        return app->Ask(stringId, text, style, helpId);
    return AskUser(nullptr, MakePrompt(stringId, text, style, helpId));
}

void CMainFrame::PauseBeforeProgramChange() { QThread::msleep(5); }

// --- Reset ---------------------------------------------------------------------------------

void CMainFrame::OnReset()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_logic.OnReset(m_engineHost != nullptr);
    QApplication::restoreOverrideCursor();
}

void CMainFrame::ClearDocumentModified() { SetDocumentModified(false); }

void CMainFrame::NewDocumentWithoutReset()
{
    if (CHostApp* app = GetHostApp())
        app->SetResetUnderWay(true);
    m_router->Execute(kCmdFileNew);
}

bool CMainFrame::EngineReset(DWORD mask) { return m_engineHost && m_engineHost->Reset(mask); }

bool CMainFrame::StatusPaneVisible()
{
    CPanelNotify* pane = GetPanel(HostPanel::StatusPane);
    return pane && pane->IsPanelVisible();
}

void CMainFrame::OpenDefaultPerformance()
{
    if (CHostApp* app = GetHostApp())
        app->OpenDefaultPerformance();
}

// --- Outside programs ----------------------------------------------------------------------

bool CMainFrame::EditInstrument(const std::string& path, int port, int channel)
{
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec) || m_patchEditor.empty())
        return false;
    return LaunchUntracked(m_patchEditor, EditInstrumentArguments(path, port, channel));
}

bool CMainFrame::RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    if (CHostApp* app = GetHostApp())
        return app->LaunchProgram(program, args, std::string(), true);
    CProgramRunner* runner = GetProgramRunner();
    if (!runner)
        return false;
    switch (runner->Launch(program, args, std::string(), true)) {
    case CProgramRunner::Result::Started: return true;
    case CProgramRunner::Result::Missing:
        Prompt(IDS_APP_PROGRAM_MISSING, FormatHostString(IDS_APP_PROGRAM_MISSING, program.c_str()),
               MB_OK | MB_ICONWARNING, 0);
        return false;
    case CProgramRunner::Result::AlreadyRunning:
        Prompt(IDS_APP_ONE_COPY, FormatHostString(IDS_APP_ONE_COPY, program.c_str()), MB_OK, 0);
        return false;
    case CProgramRunner::Result::StartFailed: return false;
    }
    return false;
}

// --- The engine host's other hooks ---------------------------------------------------------

void CMainFrame::EnableMainWindow(bool enable)
{
    setEnabled(enable);
    if (enable) {
        activateWindow();
        setFocus();
    }
}

bool CMainFrame::WindowExists(HWND window) { return window == 0 || window == NotificationWindow(); }

void CMainFrame::SendCommand(HWND /*window*/, UINT command) { m_router->Execute(static_cast<int>(command)); }

// --- Events --------------------------------------------------------------------------------

bool CMainFrame::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == kEventKxNotify) {
        const auto* e = static_cast<KxNotifyEvent*>(event);
        e->SetResult(OnKxNotify(e->Code(), e->Value()));
        return true;
    }
    if (type == kEventMeterTick) {
        OnMeterTick();
        static_cast<HostEvent*>(event)->SetResult(1);
        return true;
    }
    if (type == kEventResumeMeters) {
        ResumeMeters();
        return true;
    }
    if (type == kEventComponentLoad) {
        const auto* e = static_cast<ComponentLoadEvent*>(event);
        if (!m_engineHost) {
            e->SetResult(0);
            return true;
        }
        const std::string title =
            e->HasTitle() ? e->Title().toStdString() : HostString(IDS_APP_COMPONENT_DOWNLOAD);
        m_engineHost->StartInstrumentLoads(false, e->FreeOthers(), title, 0);
        e->SetResult(1);
        return true;
    }
    if (type == ui::CommandEvent::EventType()) {
        // A command another window sends the frame runs through the router; one the router
        // hands back (it has no handler) ends here.
        const int command = static_cast<ui::CommandEvent*>(event)->Command();
        if (command != m_routingCommand) {
            const int outer = m_routingCommand;
            m_routingCommand = command;
            const bool handled = m_router->Execute(command);
            m_routingCommand = outer;
            if (handled)
                return true;
        }
    }
    return QMainWindow::event(event);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The placement of the normal window.
    const QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
    WriteProfileInt("WndAppLeft", r.left());
    WriteProfileInt("WndAppRight", r.left() + r.width());
    WriteProfileInt("WndAppTop", r.top());
    WriteProfileInt("WndAppBot", r.top() + r.height());
    WriteProfileInt("WndAppShow", (isMaximized() || isMinimized()) ? 3 : 1);

    // A stop signal ends the program without asking anything.
    if (!orbi::StopRequested()) {
        if (CProgramRunner* runner = GetProgramRunner()) {
            const std::string running = runner->GetRunningProgram();
            if (!running.empty()) {
                Prompt(IDS_APP_PROGRAM_RUNNING, FormatHostString(IDS_APP_PROGRAM_RUNNING, running.c_str()),
                       MB_OK | MB_ICONWARNING, IDS_APP_PROGRAM_RUNNING);
                event->ignore();
                return;
            }
        }
        // The performance: saved, or dropped, as the user answers; Cancel keeps the program.
        CHostDocument* document = GetHostDocument();
        if (document && !document->SaveModified() && !orbi::StopRequested()) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT frameClosed();
}
