// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "enginectl/kx_connection.h"
#include "enginectl/kx_tool.h"

#include "editor/views/main_frame.h"

#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QShowEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QAbstractSpinBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QScopeGuard>
#include <QScreen>
#include <QEventLoop>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <thread>

#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/models/inst_tree_ops.h"
#include "editor/views/macro_dialogs.h"
#include "editor/views/xfade_dlg.h"
#include "editor/views/zr_frame.h"
#include "host/core/ui/virtual_keys.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/splash.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

using orbi::host::ui::CCommandRouter;
using orbi::host::ui::CommandState;
using orbi::host::ui::ControlId;
using orbi::host::ui::SetControlId;

namespace orbiedit {
namespace {

constexpr char kCaption[] = "Orbiedit";
constexpr char kTitle[] = "OrbiStudio (tm) Instrument Editor";
constexpr char kServerSilentText[] = "The OrbiSampler does not answer.  The instrument was not loaded.";
constexpr char kServerStalledText[] = "The OrbiSampler does not answer: waiting for it";
constexpr char kServerSilentLoopText[] = "The OrbiSampler does not answer.  The MIDI loop was not changed.";

QString Q(const std::string& s) { return QString::fromStdString(s); }

int Prompt(const std::string& text, UINT style = MB_OK | MB_ICONEXCLAMATION)
{
    return orbi::UserPrompt(text, kCaption, style);
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ".orb", ".dls" and ".sf2" files open as documents.
bool IsDocumentFile(const std::string& path)
{
    const std::string lower = Lower(path);
    for (const char* extension : {".orb", ".dls", ".sf2"})
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, extension) == 0)
            return true;
    return false;
}

}  // namespace

CMainFrame::CMainFrame(EditorSettings& settings, bool verifyCrcs)
    : m_settings(settings), m_verifyCrcs(verifyCrcs), m_dialogs(this), m_picker(this, WorkspaceFolder())
{
    SetControlId(this, 102);
    setWindowTitle(QString::fromUtf8(kTitle));
    setWindowIcon(orbi::host::ui::EditorIcon());
    setAcceptDrops(true);
    m_mdi = new QMdiArea(this);
    m_mdi->setViewMode(QMdiArea::SubWindowView);
    setCentralWidget(m_mdi);
    m_progress = new CProgressDlg(this);

    // The palette: the skin's colours with the editor's own at the end.
    m_palette = SkinPalette256();
    for (std::size_t i = 0; i < kPaletteTail.size(); ++i) {
        const auto& c = kPaletteTail[i];
        m_palette[m_palette.size() - static_cast<int>(kPaletteTail.size()) + static_cast<int>(i)] = qRgb(c[0], c[1], c[2]);
    }

    m_macroMask = orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "MacroApplyMask", kMacroAllPages);
    m_previousWaiter = SetRequestWaiter([this](const std::function<bool()>& done) { WaitForRequest(done); });
    StartEngine();
    m_slots.ResetPending();
    BuildCommands();
    BuildMenus();

    // Status panes: the prompt (stretching), then 200, 200, 115 and 125 wide.
    const int widths[kStatusPanes] = {100, 200, 200, 115, 125};
    for (int i = 0; i < kStatusPanes; ++i) {
        m_panes[static_cast<std::size_t>(i)] = new QLabel(this);
        m_panes[static_cast<std::size_t>(i)]->setMinimumWidth(widths[i]);
        if (i == 0)
            statusBar()->addWidget(m_panes[0], 1);
        else
            statusBar()->addPermanentWidget(m_panes[static_cast<std::size_t>(i)]);
    }
    SetPane(0, QStringLiteral("Ready"));
    SetPane(4, Q(CommittedText(0)));
    UpdateTempStatus();
    PlaceWindow();
    LoadMacroList();
    // Macro hot keys are looked for in every key press of the program.
    qApp->installEventFilter(this);
    orbi::host::ui::SetPromptOwner(this);
    CSplashWnd::ShowSplashScreen(this);
}

CMainFrame::~CMainFrame()
{
    SetRequestWaiter(std::move(m_previousWaiter));
    qApp->removeEventFilter(this);
    m_ended = true;
    RefuseHandOvers();
    // The commands are not updated while the frame goes.
    disconnect(qApp, nullptr, this, nullptr);
    QApplication::clipboard()->disconnect(this);
    m_mdi->disconnect(this);
    SaveMacroList();
    // The documents go before the engine they use, their windows (open or closed) before them.
    for (auto* children : {&m_docs, &m_closed})
        for (auto& child : *children) {
            if (child->window)
                child->window->removeEventFilter(this);
            if (child->frame)
                child->frame->Detach();
            delete child->window.data();
        }
    m_closed.clear();
    m_docs.clear();
    if (m_facade)
        m_facade->Kx()->MidiLoop(0);  // stops only a loop this connection started
    m_engine.reset();
}

void CMainFrame::StartEngine()
{
    auto engine = std::make_unique<EngineSwitch>();
    m_switch = engine.get();
    m_engine = std::move(engine);
    m_probe = std::make_unique<ServerProbe>();
    m_engineWatch = new QTimer(this);
    m_engineWatch->setInterval(kEngineWatchMs);
    connect(m_engineWatch, &QTimer::timeout, this, [this] {
        // A request under way uses the engine: it is looked at once the request has ended.
        if (m_requestWaits > 0)
            return;
        if (m_facade && !m_relinking && !m_facade->EngineLive())
            EngineWentAway();
        else if (m_facade && m_facade->WritesWaiting())
            m_facade->WriteWaiting();
    });
    m_engineWatch->start();
    // A server that answers links here, before the first document opens; one that does not
    // answer at once (held, stopped, hung), or none running yet, links later, and the window
    // shows meanwhile.
    if (ServerRuns() && EngineServes()) {
        m_probe->Start();
        QElapsedTimer asked;
        asked.start();
        while (m_probe->Poll() == ServerProbe::State::kWaiting && asked.elapsed() < kServerAnswerMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (TryLinkEngine(false))
        return;
    // A server still starting: the window shows now, the engine links once the server serves.
    WaitForEngine();
}

void CMainFrame::WaitForRequest(const std::function<bool()>& done)
{
    ++m_requestWaits;
    const auto over = qScopeGuard([this] { --m_requestWaits; });
    QEventLoop loop;
    QTimer look;
    look.setInterval(kRequestLookMs);
    // While the server is stopped the status bar says what the request waits for.
    const QString ready = PaneText(0);
    bool told = false;
    const auto tell = [&](bool waiting) {
        if (waiting != told)
            SetPane(0, waiting ? QString::fromLatin1(kServerStalledText) : ready);
        told = waiting;
    };
    const auto toldBack = qScopeGuard([&] { tell(false); });
    connect(&look, &QTimer::timeout, &loop, [&] {
        tell(!done() && ServerStopped());
        if (done())
            loop.quit();
    });
    look.start();
    // Under a save (a download of the saved file) nothing may reach the document: the window
    // repaints but takes no input, as under the save's progress.
    const bool saving = std::any_of(m_docs.begin(), m_docs.end(),
                                    [](const std::unique_ptr<Child>& child) { return child->doc->IsSaving(); });
    while (!done()) {
        // An application that quits ends every event loop at once: the events still run.
        if (saving || loop.exec() != 0)
            QCoreApplication::processEvents(saving ? QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents
                                                   : QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

bool CMainFrame::IsOpen(const CZrFrame* frame) const
{
    return frame && std::any_of(m_docs.begin(), m_docs.end(),
                                [frame](const std::unique_ptr<Child>& child) { return child->frame == frame; });
}

void CMainFrame::WaitForEngine()
{
    if (!m_engineWait) {
        m_engineWait = new QTimer(this);
        m_engineWait->setInterval(kEngineWaitTickMs);
        connect(m_engineWait, &QTimer::timeout, this, [this] { EngineWaitTick(); });
    }
    m_engineWaitClock.start();
    m_engineWait->start();
}

void CMainFrame::ShareNoteMonitor()
{
    const std::uint8_t* monitor = nullptr;
    if (m_facade && m_facade->Kx())
        monitor = reinterpret_cast<const std::uint8_t*>(m_facade->Kx()->GetNoteOnMonitorBuffer());
    for (auto& child : m_docs)
        if (auto* region = child->frame ? dynamic_cast<IZrRegionPane*>(child->frame->RegionPane()) : nullptr)
            region->SetNoteMonitor(monitor);
}

void CMainFrame::EngineWentAway()
{
    for (auto& child : m_docs)
        child->doc->DropLiveLink();
    m_facade = nullptr;
    ShareNoteMonitor();
    m_switch->Set(nullptr);
    m_relinking = true;
    m_probe->Reset();
    WaitForEngine();
    if (m_router)
        m_router->UpdateAll();
}

bool CMainFrame::TryRelinkEngine()
{
    // The server is asked from another thread first: the link's requests would hold this one.
    if (!ServerRuns() || !EngineServes() || !ServerAnswered())
        return false;
    if (!m_facade) {
        if (!AttachNewEngine())
            return false;
        m_switch->Set(CreateDocEngine());
        m_facade = dynamic_cast<EngineFacade*>(m_switch->Current());
        if (!m_facade)
            return false;
    }
    CKx* kx = m_facade->Kx();
    kx->MidiLoop(1);  // starts the loop, or holds the one another program runs
    CKXTool* tool = m_facade->Tool();
    if (!tool->IsInterfaceOpen() && !tool->OpenInterface())
        return false;  // up but not streaming yet
    m_relinking = false;
    return true;
}

bool CMainFrame::EngineWaiting() const { return m_engineWait && m_engineWait->isActive(); }

void CMainFrame::LoadWhenLinked(CZrFrame* frame) { m_loadWhenLinked.emplace_back(frame); }

void CMainFrame::LoadWhenServerAnswers(CZrFrame* frame)
{
    // One load at a time: another one's request waits for the server below this call.
    if (m_requestWaits > 0) {
        WhenIdle([this, frame = QPointer<CZrFrame>(frame)] {
            if (IsOpen(frame))
                LoadWhenServerAnswers(frame);
        });
        return;
    }
    if (EngineWaiting()) {
        // With no server running (none yet, or the engine went away) the load says at once why it cannot be done.
        if (!ServerRuns() && !EngineStandIn())
            frame->LoadDocument();
        else
            LoadWhenLinked(frame);
        return;
    }
    // Without a link or a serving server the load's requests are refused at once.
    if (!m_facade || !ServerRuns() || !EngineServes()) {
        frame->LoadDocument();
        return;
    }
    if (std::find(m_loadsWaiting.begin(), m_loadsWaiting.end(), frame) == m_loadsWaiting.end())
        m_loadsWaiting.emplace_back(frame);
    if (!m_loadWait) {
        m_loadProbe = std::make_unique<ServerProbe>();
        m_loadWait = new QTimer(this);
        m_loadWait->setInterval(kEngineWaitTickMs);
        connect(m_loadWait, &QTimer::timeout, this, [this] { LoadWaitTick(); });
    }
    if (m_loadWait->isActive())
        return;  // the server is being asked already
    m_loadProbe->Reset();
    m_loadProbe->Start();
    QElapsedTimer asked;
    asked.start();
    while (m_loadProbe->Poll() == ServerProbe::State::kWaiting && asked.elapsed() < kServerAnswerMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!LoadWaitTick())
        m_loadWait->start();
}

bool CMainFrame::LoadWaitTick()
{
    const ServerProbe::State state = m_loadProbe->Poll();
    if (m_requestWaits > 0)
        return false;  // another load's request is under way: looked at again
    if (state == ServerProbe::State::kWaiting)
        return false;
    m_loadWait->stop();
    m_loadProbe->Reset();
    std::vector<QPointer<CZrFrame>> frames;
    frames.swap(m_loadsWaiting);
    if (state != ServerProbe::State::kAnswered) {
        Prompt(kServerSilentText);
        return true;
    }
    for (const QPointer<CZrFrame>& frame : frames)
        if (frame)
            frame->LoadDocument();
    if (m_router)
        UpdateCommands();
    return true;
}

bool CMainFrame::ServerAnswered()
{
    switch (m_probe->Poll()) {
    case ServerProbe::State::kAnswered:
        m_probe->Reset();  // each later try asks again
        return true;
    case ServerProbe::State::kWaiting:
        return false;
    default:
        m_probe->Start();
        return false;
    }
}

bool CMainFrame::TryLinkEngine(bool last)
{
    // A server that holds its lock may still be starting: linking before its engine is up
    // would leave this process without one for its life. A serving one is asked first from
    // another thread: the requests of the link would hold this one while it does not answer.
    const bool wait = !last && ServerRuns();
    if (!last && !wait && !EngineStandIn())
        return false;  // no server yet: the loop starts once one answers
    if (wait && EngineServes() && !ServerAnswered())
        return false;
    if (!m_facade) {
        if (wait && !EngineServes())
            return false;
        m_switch->Set(CreateDocEngine());
        m_facade = dynamic_cast<EngineFacade*>(m_switch->Current());
    }
    if (m_facade) {
        m_facade->Kx()->MidiLoop(1);  // starts the loop, or holds the one another program runs
    }
    CKXTool* tool = m_facade ? m_facade->Tool() : nullptr;
    if (tool && (tool->IsInterfaceOpen() || tool->OpenInterface()))
        return true;
    const bool inactive = !tool || tool->GetLastError() == 263;
    // Up but not serving yet: the loop and the interface are tried again.
    if (wait && inactive && m_facade)
        return false;
    const std::string failure = inactive ? "Failed to start MIDI loop" : "Failed to open OrbiSampler interface";
    // Said over the main window: from the start it waits until the window shows.
    if (isVisible())
        Prompt(failure);
    else
        QTimer::singleShot(0, this, [failure] { Prompt(failure); });
    return true;
}

void CMainFrame::EngineWaitTick()
{
    // The wait is bounded for a server that does not come to serve, from when it is first
    // seen; one that serves is waited for as long as it does not answer, and none at all is
    // waited for as long as none runs.
    if (!ServerRuns() && !EngineStandIn()) {
        m_engineWaitClock.restart();
        return;
    }
    const bool last = m_engineWaitClock.elapsed() >= kEngineStartWaitMs && !(ServerRuns() && EngineServes());
    if (!(m_relinking ? TryRelinkEngine() : TryLinkEngine(last)))
        return;
    m_engineWait->stop();
    ShareNoteMonitor();
    std::vector<QPointer<CZrFrame>> frames;
    frames.swap(m_loadWhenLinked);
    for (const QPointer<CZrFrame>& frame : frames)
        if (frame)
            frame->LoadDocument();
    if (m_router)
        UpdateCommands();
}

void CMainFrame::BuildCommands()
{
    m_router = new CCommandRouter(this, this);
    m_router->SetHandler(kCmdNew, [this] { OnNew(); });
    m_router->SetHandler(kCmdOpen, [this] { OnOpen(); });
    m_router->SetHandler(kCmdClose, [this] {
        if (QMdiSubWindow* sub = m_mdi->activeSubWindow())
            sub->close();
    });
    m_router->SetUpdateHook(kCmdClose, [this](CommandState& s) { s.enabled = m_mdi->activeSubWindow() != nullptr; });
    m_router->SetHandler(kCmdPrintSetup, [this] {
        QPrinter printer;
        QPageSetupDialog(&printer, this).exec();
    });
    m_router->SetHandler(kCmdExit, [this] { close(); });
    m_router->SetHandler(kCmdAbout, [this] { OnAbout(); });
    m_router->SetHandler(kCmdPreferences, [this] { OnPreferences(); });
    m_router->SetHandler(kCmdCrossfadeEditor, [this] { OnCrossfadeEditor(); });
    m_router->SetHandler(kCmdEditMacros, [this] { EditMacros(); });
    m_router->SetHandler(kCmdMidiLoop, [this] { OnMidiLoop(); });
    m_router->SetUpdateHook(kCmdMidiLoop, [this](CommandState& s) {
        // The menu's mnemonic is L, as long as no other item of the Tools menu takes it.
        s.text = MidiLoopText().replace(QStringLiteral("loop"), QStringLiteral("&loop"));
        s.enabled = m_facade != nullptr;
    });
    m_router->SetHandler(kCmdChannelStatus, [this] { OnChannelStatus(); });
    m_router->SetHandler(kCmdToolBar, [this] { m_toolBar->setVisible(!m_toolBar->isVisible()); });
    m_router->SetUpdateHook(kCmdToolBar, [this](CommandState& s) { s.checked = m_toolBar && m_toolBar->isVisible(); });
    m_router->SetHandler(kCmdTutorial, [this] { OnTutorial(); });
    for (int command : {kCmdUndo, kCmdNewInstrument, kCmdInstrumentProperties, kCmdFileInfo, kCmdLoadFile, kCmdSave,
                        kCmdSaveAs, kCmdSaveLimited, kCmdMergeFile, kCmdLoadArtFile, kCmdSaveArtFile, kCmdTreeCut,
                        kCmdTreeCopy, kCmdTreePaste, kCmdTreeDelete}) {
        m_router->SetHandler(command, [this, command] { ForwardToActiveFrame(command); });
        m_router->SetUpdateHook(command, [this, command](CommandState& s) {
            CZrFrame* frame = ActiveFrame();
            s.enabled = false;
            if (!frame)
                return;
            if (!m_frameCommandsUpdated)
                frame->Router()->UpdateAll();
            QAction* action = frame->Router()->Action(command);
            s.enabled = action->isEnabled() && !frame->Doc().IsEngineLoading();
            // Undo's texts name no mnemonic: the menu's item gets its first letter (U or R).
            if (command == kCmdUndo)
                s.text = action->text().contains(QLatin1Char('&')) ? action->text() : QLatin1Char('&') + action->text();
        });
    }
}

void CMainFrame::ForwardToActiveFrame(int command)
{
    if (CZrFrame* frame = ActiveFrame())
        frame->ExecuteCommand(command);
}

void CMainFrame::BuildMenus()
{
    const auto add = [this](QMenu* menu, int command, const char* text, const QKeySequence& keys = {}) {
        QAction* action = m_router->Action(command);
        action->setText(QString::fromUtf8(text));
        if (!keys.isEmpty()) {
            action->setShortcut(keys);
            m_shortcutActions.push_back(action);
        }
        menu->addAction(action);
        return action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, kCmdNew, "&New", QKeySequence::New);
    add(file, kCmdOpen, "&Open...", QKeySequence::Open);
    add(file, kCmdClose, "&Close");
    add(file, kCmdSave, "&Save", QKeySequence::Save);
    add(file, kCmdSaveAs, "Save &As...");
    add(file, kCmdSaveLimited, "Save &Limited...");
    file->addSeparator();
    add(file, kCmdMergeFile, "&Merge file...");
    add(file, kCmdLoadArtFile, "Loa&d articulation file...");
    add(file, kCmdSaveArtFile, "Sa&ve articulation file...");
    file->addSeparator();
    add(file, kCmdPrintSetup, "P&rint Setup...");
    file->addSeparator();
    QAction* recentPlace = file->addSeparator();
    add(file, kCmdExit, "E&xit");
    // The recent files (ids 57616 on), listed before Exit each time the menu opens.
    connect(file, &QMenu::aboutToShow, this, [this, file, recentPlace] {
        for (QAction* a : file->actions())
            if (a->data().toInt() >= kCmdRecentFirst && a->data().toInt() < kCmdRecentFirst + kRecentFileCount) {
                file->removeAction(a);
                a->deleteLater();
            }
        QAction* before = recentPlace;
        for (int i = kRecentFileCount - 1; i >= 0; --i) {
            const std::string& path = m_settings.recentFiles[static_cast<std::size_t>(i)];
            if (path.empty())
                continue;
            auto* action = new QAction(QString::asprintf("&%d ", i + 1) + Q(path), file);
            action->setData(kCmdRecentFirst + i);
            connect(action, &QAction::triggered, this, [this, path] { OpenDocument(path); });
            file->insertAction(before, action);
            before = action;
        }
    });
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    add(edit, kCmdUndo, "&Undo", QKeySequence::Undo);
    edit->addSeparator();
    // The keys belong to the panes (their own shortcuts); the menu shows them as the panes'
    // popups do.
    add(edit, kCmdTreeCut, "Cu&t\tCtrl+X");
    add(edit, kCmdTreeCopy, "&Copy\tCtrl+C");
    add(edit, kCmdTreePaste, "&Paste\tCtrl+V");
    add(edit, kCmdTreeDelete, "&Delete\tDel");
    edit->addSeparator();
    add(edit, kCmdNewInstrument, "&New instrument");
    add(edit, kCmdInstrumentProperties, "Instrument pr&operties...");
    add(edit, kCmdFileInfo, "File &info...", QKeySequence(Qt::CTRL | Qt::Key_I));
    add(edit, kCmdLoadFile, "&Load file");
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    add(view, kCmdToolBar, "&Toolbar")->setCheckable(true);
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    add(tools, kCmdPreferences, "P&references");
    add(tools, kCmdCrossfadeEditor, "Cr&ossfade editor");
    add(tools, kCmdChannelStatus, "&Channel status");
    add(tools, kCmdEditMacros, "Edit &macros");
    add(tools, kCmdMidiLoop, "Start MIDI &loop")->setStatusTip(QStringLiteral("Start/stop the MIDI loop"));
    QMenu* window = menuBar()->addMenu(QStringLiteral("&Window"));
    window->addAction(QStringLiteral("&Cascade"), m_mdi, &QMdiArea::cascadeSubWindows);
    window->addAction(QStringLiteral("&Tile"), m_mdi, &QMdiArea::tileSubWindows);
    QAction* documentsPlace = window->addSeparator();
    // The open documents, numbered, the active one checked; each brings its window forward.
    connect(window, &QMenu::aboutToShow, this, [this, window, documentsPlace] {
        for (QAction* a : window->actions())
            if (a->property("document").toBool()) {
                window->removeAction(a);
                a->deleteLater();
            }
        const QList<QMdiSubWindow*> windows = m_mdi->subWindowList();
        documentsPlace->setVisible(!windows.isEmpty());
        for (int i = 0; i < windows.size(); ++i) {
            QMdiSubWindow* sub = windows[i];
            // Digits 1 to 9 are the documents' mnemonics; a tenth would repeat the first.
            const QString number = i < 9 ? QString::asprintf("&%d ", i + 1) : QString::asprintf("%d ", i + 1);
            auto* action = new QAction(number + sub->windowTitle(), window);
            action->setProperty("document", true);
            action->setCheckable(true);
            action->setChecked(sub == m_mdi->activeSubWindow());
            connect(action, &QAction::triggered, this, [this, sub = QPointer<QMdiSubWindow>(sub)] {
                if (sub)
                    m_mdi->setActiveSubWindow(sub);
            });
            window->addAction(action);
        }
    });
    // The document windows' own keys: Ctrl+F6 the next window, Ctrl+Shift+F6 the one before,
    // Ctrl+F4 closes the active one.
    auto* nextWindow = new QAction(this);
    nextWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(nextWindow, &QAction::triggered, m_mdi, &QMdiArea::activateNextSubWindow);
    auto* previousWindow = new QAction(this);
    previousWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6));
    connect(previousWindow, &QAction::triggered, m_mdi, &QMdiArea::activatePreviousSubWindow);
    auto* closeWindow = new QAction(this);
    closeWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));
    connect(closeWindow, &QAction::triggered, this, [this] { ExecuteCommand(kCmdClose); });
    addActions({nextWindow, previousWindow, closeWindow});
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    add(help, kCmdTutorial, "&Tutorial")->setStatusTip(QStringLiteral("Run the Tutorial"));
    help->addSeparator();
    add(help, kCmdAbout, "&About Orbiedit...");
    for (QMenu* menu : {file, edit, view, tools, window, help})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            RemoveConvertItem(menu);
            UpdateCommands(menu);
        });

    m_toolBar = addToolBar(QStringLiteral("Toolbar"));
    SetControlId(m_toolBar, 102);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    for (int command : {kCmdNew, kCmdOpen, kCmdChannelStatus, kCmdAbout})
        m_toolBar->addAction(m_router->Action(command));
    UpdateCommands();
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] { ScheduleCommandUpdate(); });
    connect(qApp, &QApplication::focusChanged, this, [this] { ScheduleCommandUpdate(); });
    connect(QApplication::clipboard(), &QClipboard::changed, this, [this] { ScheduleCommandUpdate(); });
}

void CMainFrame::UpdateCommands(QMenu* menu)
{
    m_commandUpdatePending = false;
    if (CZrFrame* frame = ActiveFrame())
        frame->Router()->UpdateAll();
    m_frameCommandsUpdated = true;
    if (menu)
        m_router->UpdateMenu(menu);
    else
        m_router->UpdateAll();
    m_frameCommandsUpdated = false;
}

void CMainFrame::ScheduleCommandUpdate()
{
    if (m_commandUpdatePending || !m_router)
        return;
    m_commandUpdatePending = true;
    QMetaObject::invokeMethod(this, [this] {
        if (m_commandUpdatePending)
            UpdateCommands();
    }, Qt::QueuedConnection);
}

void CMainFrame::RemoveConvertItem(QMenu* menu)
{
    const QList<QAction*> actions = menu->actions();
    for (int i = 2; i < actions.size(); ++i) {
        if (actions[i]->isSeparator() || actions[i]->data().toInt() != kCmdConvertWavePool)
            continue;
        menu->removeAction(actions[i]);
        if (actions[i - 1]->isSeparator())
            menu->removeAction(actions[i - 1]);
        return;
    }
}

QRect FitInsideScreen(const QRect& window, const QMargins& frame, const QRect& screen)
{
    const int width = std::max(1, std::min(window.width(), screen.width() - frame.left() - frame.right()));
    const int height = std::max(1, std::min(window.height(), screen.height() - frame.top() - frame.bottom()));
    const int leftMost = screen.left() + frame.left(), topMost = screen.top() + frame.top();
    const int left = std::max(leftMost, std::min(window.left(), screen.right() + 1 - frame.right() - width));
    const int top = std::max(topMost, std::min(window.top(), screen.bottom() + 1 - frame.bottom() - height));
    return QRect(left, top, width, height);
}

void CMainFrame::PlaceWindow()
{
    int l = 0, t = 0, r = 0, b = 0;
    const std::string position = orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "FramePosition", "");
    if (std::sscanf(position.c_str(), "%d, %d, %d, %d", &l, &t, &r, &b) == 4 && r > l && b > t) {
        // On the screen it was on (the one under its middle), else the primary one: a screen
        // smaller than the one it was stored on takes it whole.
        const QRect stored(l, t, r - l, b - t);
        QScreen* on = QGuiApplication::screenAt(stored.center());
        if (!on)
            on = QGuiApplication::primaryScreen();
        setGeometry(on ? FitInsideScreen(stored, QMargins(), on->availableGeometry()) : stored);
        m_frameFit = new QTimer(this);
        m_frameFit->setInterval(kFrameFitTickMs);
        connect(m_frameFit, &QTimer::timeout, this, [this] {
            if (FitStoredPlacement())
                m_frameFit->stop();
        });
        return;
    }
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1024, 768);
    const int width = screen.width() < 600 ? screen.width() * 39 / 40 : screen.width() * 9 / 10;
    const int height = screen.height() * 9 / 10;
    setGeometry(screen.x() + (screen.width() - width) / 2, screen.y() + (screen.height() - height) / 2, width, height);
}

bool CMainFrame::FitStoredPlacement()
{
    if (isMaximized() || isMinimized() || isFullScreen() || !windowHandle())
        return true;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull() && m_frameFitClock.elapsed() < kFrameFitWaitMs)
        return false;
    QScreen* on = windowHandle()->screen();
    if (!on)
        return true;
    const QRect fitted = FitInsideScreen(geometry(), frame, on->availableGeometry());
    if (fitted != geometry())
        setGeometry(fitted);
    return true;
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The first show of a stored placement: the frame the window manager puts around it is
    // known only once the window is mapped.
    if (m_frameFit && !m_frameFitClock.isValid()) {
        m_frameFitClock.start();
        m_frameFit->start();
    }
}

void CMainFrame::SavePlacement()
{
    const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    char text[64];
    std::snprintf(text, sizeof text, "%d, %d, %d, %d", normal.left(), normal.top(), normal.left() + normal.width(),
                  normal.top() + normal.height());
    orbi::reg::WriteString(HKEY_CURRENT_USER, kGeneralKey, "FramePosition", text);
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "FrameMaximized", isMaximized() ? 1 : 0);
}

void CMainFrame::SetPane(int pane, const QString& text)
{
    if (pane >= 0 && pane < kStatusPanes && m_panes[static_cast<std::size_t>(pane)])
        m_panes[static_cast<std::size_t>(pane)]->setText(text);
}

QString CMainFrame::PaneText(int pane) const
{
    return pane >= 0 && pane < kStatusPanes && m_panes[static_cast<std::size_t>(pane)]
               ? m_panes[static_cast<std::size_t>(pane)]->text()
               : QString();
}

void CMainFrame::UpdateTempStatus()
{
    std::string directory;
    CVoxFile::GetTempDir(directory);
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    SetPane(2, Q(TempDirectoryText(directory)));
    std::uint64_t free = 0;
    m_space.SetFree(orbi::FreeDiskBytes(directory, free) ? std::optional<std::uint64_t>(free) : std::nullopt);
    SetPane(3, Q(TempFreeText(m_space)));
}

void CMainFrame::AddCommittedSize(std::int64_t delta)
{
    UpdateTempStatus();
    const bool warn = m_space.Add(delta);
    SetPane(4, Q(CommittedText(m_space.Committed())));
    if (warn)
        Prompt(kSpaceWarning, MB_OK | MB_ICONWARNING);
}

bool CMainFrame::IsCommandKey(const QKeyEvent& event) const
{
    const QKeySequence pressed(event.keyCombination());
    for (const QAction* action : m_shortcutActions)
        for (const QKeySequence& keys : action->shortcuts())
            if (keys.matches(pressed) == QKeySequence::ExactMatch)
                return true;
    return false;
}

bool CMainFrame::ExecuteCommand(int command)
{
    UpdateCommands();
    QAction* action = m_router->Action(command);
    if (!action->isEnabled())
        return false;
    return m_router->Execute(command);
}

QString CMainFrame::MidiLoopText() const
{
    const bool running = m_facade && m_facade->Kx()->IsMidiLoopRunning();
    return running ? QStringLiteral("Stop MIDI loop") : QStringLiteral("Start MIDI loop");
}

AboutEngineTexts CMainFrame::AboutTexts() const
{
    AboutEngineTexts texts;
    if (!m_facade)
        return texts;
    CKx* kx = m_facade->Kx();
    texts.connected = true;
    texts.loopRunning = kx->IsMidiLoopRunning();
    texts.version = kx->GetVersion();
    texts.status = kx->GetStatus();
    texts.memory = kx->GetMemoryAllocated();
    texts.active = kx->GetActiveKX();
    return texts;
}

// ---------------------------------------------------------------------------------------------
// Documents

DocServices CMainFrame::Services()
{
    DocServices services;
    services.host = this;
    services.picker = &m_picker;
    services.progress = m_progress;
    services.dialogs = &m_dialogs;
    services.engine = m_engine.get();
    services.preferences = DocumentPreferences();
    return services;
}

DocPreferences CMainFrame::DocumentPreferences() const
{
    DocPreferences preferences;
    preferences.verifyCrcs = m_verifyCrcs;
    preferences.unityGuessMethod = m_settings.unityGuessMethod;
    preferences.fileNameOverrides = m_settings.fileNameOverrides;
    preferences.warnOnReload = m_settings.warnOnReload;
    preferences.warnOnFullSave = m_settings.warnOnFullSave;
    return preferences;
}

void CMainFrame::ShareDocumentPreferences()
{
    for (auto& child : m_docs)
        child->doc->SetPreferences(DocumentPreferences());
}

void CMainFrame::KeepPreferences(const DocPreferences& preferences)
{
    m_settings.warnOnReload = preferences.warnOnReload;
    m_settings.warnOnFullSave = preferences.warnOnFullSave;
    ShareDocumentPreferences();
}

CZrDoc* CMainFrame::Document(int index) const
{
    return index >= 0 && index < DocumentCount() ? m_docs[static_cast<std::size_t>(index)]->doc.get() : nullptr;
}

CMainFrame::Child* CMainFrame::Find(const CZrDoc* doc)
{
    for (auto& child : m_docs)
        if (child->doc.get() == doc)
            return child.get();
    return nullptr;
}

const CMainFrame::Child* CMainFrame::Find(const CZrDoc* doc) const
{
    for (const auto& child : m_docs)
        if (child->doc.get() == doc)
            return child.get();
    return nullptr;
}

QMdiSubWindow* CMainFrame::ChildOf(const CZrDoc* doc) const
{
    const Child* child = Find(doc);
    return child ? child->window.data() : nullptr;
}

CZrDoc* CMainFrame::ActiveDocument() const
{
    QMdiSubWindow* active = m_mdi->activeSubWindow();
    for (const auto& child : m_docs)
        if (child->window == active)
            return child->doc.get();
    return nullptr;
}

CZrFrame* CMainFrame::FrameOf(const CZrDoc* doc) const
{
    const Child* child = Find(doc);
    return child ? child->frame.data() : nullptr;
}

CZrFrame* CMainFrame::ActiveFrame() const
{
    QMdiSubWindow* active = m_mdi->activeSubWindow();
    for (const auto& child : m_docs)
        if (child->window && child->window == active)
            return child->frame.data();
    return nullptr;
}

bool CMainFrame::LiveIcon(const CZrDoc* doc) const
{
    const CZrFrame* frame = FrameOf(doc);
    return frame && frame->IsLive();
}

void CMainFrame::ShowChild(Child& child)
{
    if (child.frame)
        child.frame->RefreshPanes();
}

CMainFrame::Child& CMainFrame::AddChild(std::unique_ptr<CZrDoc> doc)
{
    auto child = std::make_unique<Child>();
    child->doc = std::move(doc);
    // The instrument window claims its channel slot as it is made.
    auto* frame = new CZrFrame(*this, *child->doc, m_mdi->viewport()->size());
    child->frame = frame;
    child->window = frame;
    m_mdi->addSubWindow(frame);
    frame->installEventFilter(this);
    m_docs.push_back(std::move(child));
    Child& added = *m_docs.back();
    // Shown as the setting says; the pending download loads the document here.
    frame->Activate();
    return added;
}

CZrDoc* CMainFrame::OpenDocument(const std::string& path, int instrumentIndex)
{
    for (auto& child : m_docs)
        if (!child->doc->GetPathName().empty() && IsSameFile(child->doc->GetPathName(), path)) {
            // Already open: brought forward; the pending slot was for a new child.
            m_slots.ResetPending();
            if (child->window)
                m_mdi->setActiveSubWindow(child->window);
            return child->doc.get();
        }
    auto doc = std::make_unique<CZrDoc>(Services());
    if (!doc->OnOpenDocument(path)) {
        m_slots.ResetPending();
        return nullptr;
    }
    doc->SetPathName(path);
    // Current before the window is made, so that its panes (the tree's caret too) start there.
    if (instrumentIndex >= 0 && instrumentIndex < doc->File().GetInstrumentCount())
        doc->SelectInstrument(doc->File().GetInstrument(instrumentIndex));
    Child& added = AddChild(std::move(doc));
    AddToRecentFiles(path);

    CZrDoc* opened = added.doc.get();
    if (Child* again = Find(opened))
        ShowChild(*again);
    return opened;
}

void CMainFrame::HandOverFile(const HandOver& request)
{
    m_slots.SetPending(request.channel, request.port);
    // A value a start of an older kind left is taken and cleared too; the request's own
    // path wins.
    const std::string stored = TakeFileOpen();
    const std::string path = request.path.empty() ? stored : request.path;
    if (path.empty()) {
        m_slots.ResetPending();
        return;
    }
    m_slots.SetPendingDownload(request.download);
    OpenDocument(path, request.instrumentIndex);
    m_slots.SetPendingDownload(false);
}

void CMainFrame::TakeHandOver(const HandOver& request, std::function<void(bool opens)> answer)
{
    m_handOvers.push_back({request, std::move(answer)});
    if (m_ended)
        RefuseHandOvers();
    else
        WhenIdle([this] { RunHandOvers(); });
}

void CMainFrame::RunHandOvers()
{
    if (m_handOvers.empty())
        return;
    if (m_ended) {
        RefuseHandOvers();
        return;
    }
    // A close may end the frame first: the requests wait for its outcome.
    if (!m_closeWaiting && !orbi::host::ui::StopSignalPending()) {
        const WaitingHandOver next = std::move(m_handOvers.front());
        m_handOvers.erase(m_handOvers.begin());
        next.answer(true);
        HandOverFile(next.request);
        BringForward();
    }
    if (!m_handOvers.empty())
        WhenIdle([this] { RunHandOvers(); });
}

void CMainFrame::BringForward()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void CMainFrame::RefuseHandOvers()
{
    std::vector<WaitingHandOver> refused;
    refused.swap(m_handOvers);
    for (const WaitingHandOver& waiting : refused)
        waiting.answer(false);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && MacroKeyPress(watched, static_cast<QKeyEvent*>(event)))
        return true;
    // Before a key of this window is matched against the shortcuts, the commands get their
    // states, so that a key works whenever its menu item would be enabled (also when a
    // change came in the same turn of the event loop as the key).
    if (event->type() == QEvent::ShortcutOverride) {
        // The focus widget of this window gets it, or the window itself without one.
        const auto* widget = qobject_cast<QWidget*>(watched);
        const bool here = widget ? widget->window() == this : watched == windowHandle();
        if (here && IsCommandKey(*static_cast<QKeyEvent*>(event)))
            UpdateCommands();
    }
    // What a key or a click changed (a selection above all) is in the commands' states
    // before the next key comes.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonRelease)
        ScheduleCommandUpdate();
    if (event->type() != QEvent::Close)
        return QMainWindow::eventFilter(watched, event);
    for (std::size_t i = 0; i < m_docs.size(); ++i) {
        Child& child = *m_docs[i];
        if (child.window != watched)
            continue;
        // A document loading into the engine closes once the request under way has ended: the
        // load goes no further.
        if (child.doc->IsEngineLoading()) {
            child.doc->AbandonEngineLoad();
            WhenIdle([window = QPointer<QMdiSubWindow>(child.window)] {
                if (window)
                    window->close();
            });
            event->ignore();
            return true;
        }
        if (!child.doc->CanCloseFrame() || !child.doc->SaveModified()) {
            event->ignore();
            return true;
        }
        CloseChild(i);
        return false;  // the window closes (hidden until Reap deletes it)
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::CloseChild(std::size_t index)
{
    Child& child = *m_docs[index];
    if (child.frame) {
        child.frame->SaveGeometry();
        child.frame->Detach();
    }
    child.doc->OnCloseDocument();
    m_slots.ReleaseSlots(child.window.data());
    if (child.window)
        child.window->removeEventFilter(this);
    // A load the window asked for is not run for it any more.
    const auto gone = [&child](const QPointer<CZrFrame>& frame) { return !frame || frame == child.frame; };
    std::erase_if(m_loadWhenLinked, gone);
    std::erase_if(m_loadsWaiting, gone);
    if (m_closed.empty())
        WhenIdle([this] { Reap(); });
    m_closed.push_back(std::move(m_docs[index]));
    m_docs.erase(m_docs.begin() + static_cast<std::ptrdiff_t>(index));
}

void CMainFrame::Reap()
{
    std::vector<std::unique_ptr<Child>> closed;
    closed.swap(m_closed);
    for (auto& child : closed)
        delete child->window.data();
    closed.clear();  // the documents, after every window
}

bool CMainFrame::OperationUnderWay() const
{
    return m_requestWaits > 0 || (m_progress && m_progress->RunningEvents()) || QApplication::activeModalWidget() ||
           QApplication::activePopupWidget() || QThread::currentThread()->loopLevel() > 1;
}

void CMainFrame::WhenIdle(std::function<void()> work)
{
    m_whenIdle.push_back(std::move(work));
    if (!m_idle) {
        m_idle = new QTimer(this);
        m_idle->setSingleShot(true);
        connect(m_idle, &QTimer::timeout, this, [this] { RunWhenIdle(); });
    }
    if (!m_idle->isActive())
        m_idle->start(0);
}

void CMainFrame::RunWhenIdle()
{
    if (OperationUnderWay()) {
        m_idle->start(kIdleRetryMs);
        return;
    }
    std::vector<std::function<void()>> work;
    work.swap(m_whenIdle);
    for (auto& run : work)
        run();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // A close that comes while a long operation lets the events run, or while a document
    // loads or saves (a stop signal meanwhile), comes again once it has ended.
    const bool busy = std::any_of(m_docs.begin(), m_docs.end(),
                                  [](const std::unique_ptr<Child>& child) { return !child->doc->CanCloseFrame(); });
    if (busy || m_progress->RunningEvents()) {
        for (auto& child : m_docs)
            child->doc->AbandonEngineLoad();  // the close comes once the request under way has ended
        event->ignore();
        m_closeWaiting = true;
        WhenIdle([this] { close(); });
        return;
    }
    m_closeWaiting = false;
    // Every document may refuse (its save question); the frame stays then.
    while (!m_docs.empty()) {
        QMdiSubWindow* window = m_docs.back()->window;
        const std::size_t before = m_docs.size();
        if (!window || !window->close() || m_docs.size() == before) {
            if (!window)
                m_docs.pop_back();
            else {
                event->ignore();
                return;
            }
        }
    }
    SavePlacement();
    SaveMacroList();
    event->accept();
    m_ended = true;
    RefuseHandOvers();
    Q_EMIT frameClosed();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile() && IsDocumentFile(url.toLocalFile().toStdString()))
            OpenDocument(url.toLocalFile().toStdString());
    event->acceptProposedAction();
}

// IDocHost

void CMainFrame::UpdateAllViews(CZrDoc& doc, const void* sender)
{
    ScheduleCommandUpdate();
    if (Child* child = Find(&doc)) {
        if (child->frame)
            child->frame->UpdateViews(sender);
        ShowChild(*child);
    }
}

void CMainFrame::DocumentReload(CZrDoc& doc, bool starting)
{
    if (CZrFrame* frame = FrameOf(&doc))
        frame->DocumentReload(starting);
    if (!starting)
        UpdateAllViews(doc, nullptr);
}

void CMainFrame::SetSizeIcon(CZrDoc& doc, bool resized, bool unsynced)
{
    ScheduleCommandUpdate();
    if (CZrFrame* frame = FrameOf(&doc))
        frame->SetSizeIcon(resized, unsynced);
}

void CMainFrame::SetLiveIcon(CZrDoc& doc, bool on)
{
    ScheduleCommandUpdate();
    if (CZrFrame* frame = FrameOf(&doc))
        frame->SetLiveIcon(on);
}

void CMainFrame::ChangeCommittedTotal(std::int64_t delta) { AddCommittedSize(delta); }

bool CMainFrame::IsPathOpenInOtherDocument(const std::string& path, const CZrDoc& doc)
{
    for (const auto& child : m_docs)
        if (child->doc.get() != &doc && !child->doc->GetPathName().empty() && IsSameFile(child->doc->GetPathName(), path))
            return true;
    return false;
}

void CMainFrame::AddToRecentFiles(const std::string& path) { AddRecentFile(m_settings, path); }

void CMainFrame::DocumentClosing(CZrDoc& doc)
{
    if (m_xfade)
        m_xfade->OnDocumentClosed(&doc);
    if (Child* child = Find(&doc))
        m_slots.ReleaseSlots(child->window.data());
}

// ---------------------------------------------------------------------------------------------
// Commands

void CMainFrame::OnOpen()
{
    FileDialogRequest request;
    request.title = "Open Instrument File";
    // Every kind the editor opens (SoundFont 2 and DLS files are imported), and all files.
    request.filter = "Instrument files (*.orb;*.sf2;*.dls);;OrbiStudio files (*.orb);;SoundFont 2 files (*.sf2);;"
                     "DLS files (*.dls);;All files (*)";
    request.hideReadOnly = true;
    request.promptOverwrite = true;
    if (const auto path = m_picker.Open(request))
        OpenDocument(*path);
}

void CMainFrame::OnNew()
{
    auto doc = std::make_unique<CZrDoc>(Services());
    if (!doc->OnNewDocument())
        return;
    AddChild(std::move(doc));
}

void CMainFrame::OnPreferences()
{
    EditorSettings values = m_settings;
    values.tempDir = CVoxFile::GetTempDir();
    values.middleCOctave = CVoxWave::GetMiddleCOctave();
    values.unityNoteAdjust = CVoxWave::GetUnityNoteAdjust();
    values.intWaveNames = CVoxWave::GetUseInternalNames() != 0;
    CPreferencesDlg dialog(values, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_settings = dialog.Values();
    CVoxWave::SetMiddleCOctave(m_settings.middleCOctave);
    CVoxWave::SetUnityNoteAdjust(m_settings.unityNoteAdjust);
    CVoxWave::SetUseInternalNames(m_settings.intWaveNames ? 1 : 0);
    CVoxFile::SetTempDir(m_settings.tempDir.c_str());
    UpdateTempStatus();
    ShareDocumentPreferences();
}

void CMainFrame::StopEngineMidiLoop()
{
    if (m_facade && m_facade->Kx()->IsMidiLoopRunning())
        m_facade->Kx()->MidiLoop(0);
}

void CMainFrame::OnMidiLoop()
{
    if (!m_facade)
        return;
    // Starting or stopping the loop is a request to the server: one that does not answer
    // would hold the window, and carry out the request later behind the documents' backs.
    if (!m_facade->Answers()) {
        Prompt(kServerSilentLoopText);
        return;
    }
    CKx* kx = m_facade->Kx();
    if (!kx->IsMidiLoopRunning()) {
        if (!kx->MidiLoop(1))
            Prompt(kx->GetError());
        return;
    }
    // A loop another program owns is not stopped: the documents keep their links then.
    if (!kx->MidiLoop(0)) {
        Prompt(kx->GetError());
        return;
    }
    for (auto& child : m_docs)
        child->doc->DetachEngineRegions();
}

void CMainFrame::OnChannelStatus()
{
    // Each channel's instrument is a request to the server: one that does not answer would
    // hold the window for every channel. The dialog then shows none, as without an engine.
    CChannelStatusDlg dialog(m_facade && m_facade->Answers() ? m_facade->Kx() : nullptr, this);
    dialog.exec();
}

void CMainFrame::OnTutorial()
{
    for (;;) {
        std::string path, folder;
        switch (FindTutorial(path, folder)) {
        case TutorialSearch::NoCdrom:
            Prompt("Unable to find CD-ROM drive.");
            return;
        case TutorialSearch::Found:
            orbi::ShellOpen(path);
            return;
        case TutorialSearch::NotFound:
            if (Prompt(std::string("Unable to find ") + kTutorialFile + ".  Please insert the OrbiSampler CD-ROM.",
                       MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY)
                return;
            break;
        }
    }
}

void CMainFrame::OnCrossfadeEditor()
{
    if (!m_xfade) {
        m_xfade = new CCrossfadeDlg(this);
        // Where the window system lets it.
        m_xfade->setGeometry(ReadXfadeToolPos());
    }
    m_xfade->show();
    m_xfade->raise();
    CZrDoc* doc = ActiveDocument();
    if (doc && doc->GetCurrentInstrument())
        m_xfade->ActivateInstrument(0, doc->GetCurrentInstrument(), doc);
}

void CMainFrame::OnAbout()
{
    CAboutDlg dialog(AboutTexts(), this);
    dialog.exec();
}

// ---------------------------------------------------------------------------------------------
// Articulation macros

void CMainFrame::LoadMacroList()
{
    m_macroPath = MacroFilePath();
    if (!m_macroPath.empty())
        LoadMacros(m_macroPath, m_macros);
}

void CMainFrame::SaveMacroList()
{
    if (m_macrosSaved)
        return;
    m_macrosSaved = true;
    if (!m_macroPath.empty())
        SaveMacros(m_macroPath, m_macros);
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "MacroApplyMask", m_macroMask);
}

bool CMainFrame::SaveMacro(const CVoxSubregion* cell)
{
    if (!cell)
        return false;
    CSaveMacroDlg dialog(m_macros, std::string(), m_macroMask, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    StoreMacro(m_macros, dialog.Input(), *cell);
    m_macroMask = dialog.Input().includeMask;
    return true;
}

bool CMainFrame::EditMacros()
{
    MacroList working = CopyMacroList(m_macros);
    CMacroListDlg dialog(working, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    m_macros = std::move(working);
    return true;
}

bool CMainFrame::DispatchMacroKey(std::uint16_t virtualKey, std::uint16_t chord)
{
    const int index = MatchHotKey(m_macros, virtualKey, chord);
    if (index < 0)
        return false;
    QMdiSubWindow* active = m_mdi->activeSubWindow();
    // The instrument window itself, or (a plain child) the widget it holds.
    auto* target = active ? dynamic_cast<IMacroTarget*>(active) : nullptr;
    if (!target && active)
        target = dynamic_cast<IMacroTarget*>(active->widget());
    return target && target->ApplyMacro(*m_macros[static_cast<std::size_t>(index)]);
}

bool CMainFrame::MacroKeyPress(QObject* watched, QKeyEvent* event)
{
    // Once per press: where the focus is (or the window, without one), in this frame only.
    QWidget* focus = QApplication::focusWidget();
    if (watched != (focus ? static_cast<QObject*>(focus) : static_cast<QObject*>(QApplication::activeWindow())) ||
        QApplication::activeWindow() != this || m_macros.empty())
        return false;
    std::uint16_t chord = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        chord |= kHotShift;
    if (event->modifiers() & Qt::ControlModifier)
        chord |= kHotCtrl;
    if (event->modifiers() & Qt::AltModifier)
        chord |= kHotAlt;
    const bool textField = focus && (focus->inherits("QLineEdit") || focus->inherits("QTextEdit") ||
                                     focus->inherits("QPlainTextEdit") || focus->inherits("QAbstractSpinBox"));
    if (!HotKeyMayFire(QApplication::activeModalWidget() != nullptr, textField, chord))
        return false;
    const auto press = orbi::host::ui::VirtualKeyFromQt(event->key(), (event->modifiers() & Qt::KeypadModifier) != 0);
    return press.key != 0 && DispatchMacroKey(press.key, chord);
}

}  // namespace orbiedit
