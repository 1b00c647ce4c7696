/*
 * Puts the program's main window together from parts defined elsewhere. InstallProgramWindows
 * registers makers for the panels and port pages, sets the hooks between modules and hands
 * MakeFrameContent to the application. The panels and pages come into being later, when a maker is
 * called, so the makers look up the engine host at that moment. Panels and the document borrow raw
 * pointers to objects held in the function-local statics of Objects() and Perf(). MakeFrameContent
 * ties the main view, document, loader pane and navigation column together; the effect editors are
 * collected once the navigation has been filled, because they need the station panel.
 */
#include "shared/kx_mixer.h"
#include "host/ports/dsp/dsp_engine_host.h"
#include "host/ports/dsp/input_labels.h"
#include "host/ports/dsp/mixer_popups.h"
#include "host/ports/dsp/ui/dsp_station_panel.h"
#include "host/core/firstrun/firstrun_windows.h"

#include "host/core/app/program_windows.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <memory>
#include <optional>

#include "host/core/app/frame_logic.h"
#include "host/core/app/host_app.h"
#include "host/core/app/host_events.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/panel_notify.h"
#include "host/core/comp/comp_program.h"
#include "host/core/comp/host_services.h"
#include "host/core/comp/nav_items.h"
#include "host/core/comp/navigation.h"
#include "host/core/diag/diag_panel.h"
#include "host/core/doc/doc_dialogs.h"
#include "host/core/doc/main_view.h"
#include "host/core/engine_host.h"
#include "host/core/settings/settings_logic.h"
#include "host/core/settings/settings_panel.h"
#include "host/core/ui/menubar.h"
#include "host/database/database.h"
#include "host/database/first_run_database.h"
#include "host/database/refresh_prompt.h"
#include "host/database/ui/database_component.h"
#include "host/database/ui/program_database.h"
#include "host/database/ui/soundseek_dialogs.h"
#include "host/core/ui/status_pane.h"
#include "host/database/ui/loader_pane.h"
#include "host/ports/midimix/midi_controller_table.h"
#include "host/ports/midimix/page_sections.h"
#include "host/ports/midimix/ui/midimix_views.h"
#include "host/ports/pages/pages_engine.h"
#include "host/ports/pages/ui/capture_window.h"
#include "host/ports/pages/ui/dwave_tab.h"
#include "host/ports/pages/ui/loaded_tab.h"
#include "host/ports/panel/panel_views.h"
#include "host/ports/panel/port_panel_logic.h"
#include "host/ports/panel/wave_start_point.h"

namespace orbi::host {
namespace {

using comp::GetNavItemList;

// The loader pane makes the sound database's component (and with it the database) unless the
// program runs with -nodb or -nocomp.
bool ProgramHasDatabase()
{
    // Either flag alone makes this false. The flags are read afresh at each call, so they must be
    // settled before the first maker runs; a change in between would give one panel the database
    // and another none.
    return (GetStartupFlags() & (kStartupNoDatabase | kStartupNoComponents)) == 0;
}

// Looks the station up through the navigation list at each call instead of keeping a pointer,
// since the panel may not exist yet or may have been made again. Null when there is no list, no
// station item, no window or a window of another type, so callers must check.
dsp::CDSPStationPanel* StationPanel()
{
    comp::CNavItemList* items = GetNavItemList();
    comp::NavItem* item = items ? items->FindById(comp::kViewDspStation) : nullptr;
    return item ? dynamic_cast<dsp::CDSPStationPanel*>(item->mainWindow.data()) : nullptr;
}

// The objects the panels borrow; made with the panels, kept until the process ends (the
// panels go with the navigation item list before).
struct PanelObjects {
    // Replaced whenever the DSP station panel is made; the panel holds a raw pointer to it.
    std::unique_ptr<dsp::CDspEngineHost> dspEngine;
    dsp::CDspProgramHost dspHost;
    // Emptied when the station panel is made and filled by CollectEffectEditors afterwards. The
    // panel holds its address, so the object stays in place and its contents change.
    dsp::CComponentEditorList effectEditors;
    // Null when there was no engine host at the time the settings panel was made.
    std::unique_ptr<settings::EngineHostSettings> settingsEngine;
    std::unique_ptr<pages::CEngineHostPages> pagesEngine;
    std::unique_ptr<pages::CCaptureObject> capture;
};
PanelObjects& Objects()
{
    static PanelObjects objects;
    return objects;
}

// Makes the adapter at the first call that finds an engine host and hands out the same one
// afterwards. Without a host the answer is null, even if the adapter was made before.
pages::CPagesEngine* PagesEngine()
{
    PanelObjects& o = Objects();
    if (CEngineHost* host = GetEngineHost()) {
        if (!o.pagesEngine)
            o.pagesEngine = std::make_unique<pages::CEngineHostPages>(*host);
        return o.pagesEngine.get();
    }
    return nullptr;
}

// The engine host's capture object for the audio capture window (null without one). The
// window keeps it: it asks the host for its capture object at each call, so a server started
// again is captured from and a killed one's object is never used.
pages::CCaptureDevice* CaptureDevice()
{
    PanelObjects& o = Objects();
    CEngineHost* host = GetEngineHost();
    // Made once, when a host and its capture object are both there; later calls return the same
    // adapter.
    if (host && host->GetCapture() && !o.capture)
        o.capture = std::make_unique<pages::CCaptureObject>(*host);
    return o.capture.get();
}

// The port keyboard as the Distributed Wave page's keyboard; lives as long as the page.
class CPortDWaveKeyboard : public QObject, public pages::CDWaveKeyboard {
public:
    CPortDWaveKeyboard(ports::CKeyboardTab* keyboard, QObject* parent) : QObject(parent), m_keyboard(keyboard) {}
    int GetWaveStartPoint() override { return ports::GetWaveStartPoint(); }
    void Notify(int code, long argument) override
    {
        // The keyboard can be destroyed before the page. The QPointer is null then and the notice
        // is dropped.
        if (m_keyboard)
            m_keyboard->OnPanelNotify(code, int(argument));
    }

private:
    QPointer<ports::CKeyboardTab> m_keyboard;
};

// The DSP station's Inputs page as the performance file sees it (none while the panel is not made).
class CStationInputLabels final : public perf::CPerfInputLabels {
public:
    // These calls go through a provider that Page() builds on the spot, so no state is kept here
    // and a station panel made again is picked up by the next call.
    bool HasInputPage() const override { return Page().HasInputPage(); }
    int GetStripCount() const override { return Page().GetStripCount(); }
    perf::PerfInputLabel GetLabel(int strip) const override { return Page().GetLabel(strip); }
    void SetLabel(int strip, const perf::PerfInputLabel& label) override { Page().SetLabel(strip, label); }
    void ClearLabel(int strip) override { Page().ClearLabel(strip); }
    void OnPanelNotify(UINT code, long argument) override { Page().OnPanelNotify(code, argument); }

private:
    static dsp::CInputLabelsProvider Page()
    {
        dsp::CDSPStationPanel* panel = StationPanel();
        // The logic belongs to the station's Inputs page. The provider is built on null when the
        // panel or that page does not exist.
        return dsp::CInputLabelsProvider(panel && panel->inputs() ? &panel->inputs()->logic() : nullptr);
    }
};

// The panels the performance file tells after reading, through the program's panel list.
class CPanelListPanels final : public perf::CPerfPanels {
public:
    void OnPanelNotify(perf::PerfPanel panel, UINT code, long argument) override
    {
        // The status set is the fallback: a panel kind other than the settings panel and the DSP
        // station ends up there.
        unsigned set = kPanelsStatus;
        if (panel == perf::PerfPanel::SettingsPanel)
            set = kPanelsSettings;
        else if (panel == perf::PerfPanel::DspStation)
            set = kPanelsDspStation;
        BroadcastToPanels(set, int(code), int(argument));
    }
};

// The performance file's view of the windows.
struct PerfObjects {
    CStationInputLabels inputLabels;
    CPanelListPanels panels;
    comp::CNavEffectEditors effectEditors;
    // The result holds raw pointers into this object, so the object must outlive whoever keeps the
    // result. The static in Perf() gives it that lifetime.
    perf::PerfProviders Providers()
    {
        perf::PerfProviders p;
        p.midiMixers = &midimix::MidiMixerSections();
        p.controlSurfaces = &midimix::ControlSurfaceSections();
        p.inputLabels = &inputLabels;
        p.panels = &panels;
        p.effectEditors = &effectEditors;
        // Without the database the instruments are found by their paths alone.
        if (ProgramHasDatabase())
            p.database = &db::ui::ProgramSoundDatabase().Performance();
        return p;
    }
};
PerfObjects& Perf()
{
    static PerfObjects objects;
    return objects;
}

// The frame's content: the document and the main view; goes with the view. The frame's
// title names the document, and the File menu lists the recent files above Exit.
class CFrameContent : public QObject {
public:
    CFrameContent(CMainView* view, CMainFrame* frame) : QObject(view), m_frame(frame), m_store(Perf().Providers())
    {
        MainDocumentParts parts;
        parts.owner = frame;
        // Asked at the time of use rather than copied, so the paths come from the application then
        // running; without one they are empty.
        parts.gmLibrary = [] { return GetHostApp() ? GetHostApp()->GMLibrary() : GMLibraryPaths{}; };
        parts.performance = &m_store;
        if (ProgramHasDatabase())
            parts.database = &db::ui::ProgramSoundDatabase().Document();
        m_document = std::make_unique<CProgramDocument>(parts);
        // The callback can be set only after the document exists, so the title the document
        // already has is shown by the direct call below.
        m_document->Document().onTitleChanged = [this] { ShowTitle(); };
        ShowTitle();
        if (QMenu* file = FileMenu()) {
            connect(file, &QMenu::aboutToShow, this, [this, file] { FillRecentFiles(file); });
            FillRecentFiles(file);
        }
    }
    // The callback captures this object. The members, the document among them, are destroyed after
    // this body, so a title change during that teardown would otherwise reach an object that is
    // half gone.
    ~CFrameContent() override { m_document->Document().onTitleChanged = nullptr; }

private:
    void ShowTitle()
    {
        // A document titled "Strings" gives the window title "Strings - OrbiStudio".
        m_frame->setWindowTitle(QString::fromStdString(m_document->Document().GetTitle()) +
                                QStringLiteral(" - OrbiStudio"));
    }

    QMenu* FileMenu() const
    {
        QMenu* bar = m_frame->MenuBarWidget() ? m_frame->MenuBarWidget()->GetMenu() : nullptr;
        // The File menu is recognised by its position alone: the first entry of the menu bar that
        // has a submenu. Another menu put before it would receive the recent files instead.
        for (QAction* action : bar ? bar->actions() : QList<QAction*>{})
            if (action->menu())
                return action->menu();
        return nullptr;
    }

    // The recent files ("&1 name" ...) before the separator above Exit; a grey "Recent File"
    // while there are none.
    void FillRecentFiles(QMenu* file)
    {
        // Deleting a QAction also takes it out of the menu. One that the menu has already
        // destroyed reads as null through its QPointer, and deleting null does nothing.
        for (QAction* action : m_recentActions)
            delete action;
        m_recentActions.clear();
        const QList<QAction*> actions = file->actions();
        // Looked up after the old entries are gone, because their removal shifts the positions.
        // indexOf gives -1 when Exit is not in the menu, and at 0 there is nothing in front of it
        // to insert before; in both cases the menu is left without recent files.
        const qsizetype exit = actions.indexOf(m_frame->Router()->Action(int(kCmdAppExit)));
        if (exit < 1)
            return;
        QAction* before = actions[exit - 1];
        const std::vector<std::string>& entries = m_document->Document().RecentFiles().Entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Index 0 becomes "&1 name" and index 1 "&2 name". From the tenth entry on the text
            // starts with "&10", so the access key is 1 again.
            auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QString::fromStdString(entries[i])), file);
            // Copied, because the list can change between this fill and the click, which would
            // leave a reference into it dangling.
            const std::string path = entries[i];
            const int index = int(i);
            connect(action, &QAction::triggered, this, [this, path, index] { OpenRecentFile(path, index); });
            file->insertAction(before, action);
            m_recentActions.push_back(action);
        }
        if (entries.empty()) {
            // Kept in m_recentActions like a real entry, so that the next fill removes it.
            auto* none = new QAction(QStringLiteral("Recent File"), file);
            none->setEnabled(false);
            file->insertAction(before, none);
            m_recentActions.push_back(none);
        }
        // The separator is remembered as well; otherwise each opening of the menu would leave one
        // more behind.
        m_recentActions.push_back(file->insertSeparator(before));
    }

    void OpenRecentFile(const std::string& path, int index)
    {
        CMainDoc& document = m_document->Document();
        // The index is the position at the last fill. It still fits the list at the click because
        // the menu is refilled just before it opens.
        if (!QFileInfo(QString::fromStdString(path)).isFile()) {
            document.RecentFiles().Remove(index);  // a file that is gone leaves the list
            return;
        }
        document.OpenDocumentFile(path);
    }

    CMainFrame* m_frame;
    // Declared before m_document, which borrows it, so it is built first and destroyed last.
    CPerformanceFileStore m_store;
    std::unique_ptr<CProgramDocument> m_document;
    std::vector<QPointer<QAction>> m_recentActions;
};

// No panel is made here; a maker runs when its view is wanted. The port and station makers delete
// the panel and return null when Create fails, so no half-made panel is left under the parent.
void RegisterPanels()
{
    // The port number is captured by value, so the four makers keep 0 to 3 after the loop has
    // ended.
    for (int port = 0; port < 4; ++port) {
        comp::RegisterNavPanelMaker(comp::PortViewId(port), [port](QWidget* parent) -> QWidget* {
            auto* panel = new ports::CPortPanel(port);
            if (!panel->Create(parent, parent ? parent->rect() : QRect(0, 0, 900, 400))) {
                delete panel;
                return nullptr;
            }
            return panel;
        });
    }
    comp::RegisterNavPanelMaker(comp::kViewDspStation, [](QWidget* parent) -> QWidget* {
        PanelObjects& o = Objects();
        // Takes the engine host of this moment. The assignment destroys the former adapter, so a
        // station panel that borrowed it must be gone by now.
        o.dspEngine = std::make_unique<dsp::CDspEngineHost>(GetEngineHost());
        o.effectEditors = dsp::CComponentEditorList();  // a former run's components are gone
        auto* panel = new dsp::CDSPStationPanel(o.dspEngine.get(), &o.dspHost, &o.effectEditors, parent);
        if (!panel->Create(parent ? parent->rect() : QRect(0, 0, 900, 400))) {
            delete panel;
            return nullptr;
        }
        return panel;
    });
    comp::RegisterNavPanelMaker(comp::kViewSettings, [](QWidget* parent) -> QWidget* {
        PanelObjects& o = Objects();
        CEngineHost* host = GetEngineHost();
        o.settingsEngine = host ? std::make_unique<settings::EngineHostSettings>(*host) : nullptr;
        // The Soundseek page's "Advanced ...": the refresh prompt in mode 4 (the advanced
        // configuration).
        settings::SoundDatabaseCalls calls;
        // "Rebuild Entire Soundseek Database" while the program runs with its database.
        if (ProgramHasDatabase())
            calls.rebuild = [] { db::ui::RebuildProgramDatabase(); };
        // The dialogs object is a temporary that lives until RunRefreshPrompt has returned. The
        // active window is looked up at the click, not when the panel is made.
        calls.advanced = [] { db::ui::CSoundseekDialogs(QApplication::activeWindow()).RunRefreshPrompt(4, ""); };
        calls.watched = [] { return db::WatchedFoldersLine(db::ReadWatchScope()); };
        calls.watchedDetail = [] { return db::WatchedFoldersText(); };
        settings::SetSoundDatabaseCalls(std::move(calls));
        auto* panel = new settings::CSettingsPanel(o.settingsEngine.get(), parent);
        // The components' settings views (a converter's settings) are pages of their own
        // after the panel's four; the components are loaded by now.
        if (comp::CNavItemList* items = GetNavItemList()) {
            items->CreateComponentViews(panel->Morph());
            panel->Morph()->SetTabAreaWidth(-1);  // room for their tabs
        }
        return panel;
    });
    comp::RegisterNavPanelMaker(comp::kViewDiagnostics, [](QWidget* parent) -> QWidget* {
        auto* panel = new diag::CDiagnosticsPanel();
        panel->Create(QStringLiteral("Diagnostics"), kWsChild, parent ? parent->rect() : QRect(0, 0, 900, 400), parent,
                      comp::kIdDiagnosticsPanel);
        return panel;
    });
    comp::RegisterNavPanelMaker(comp::kViewHelp, [](QWidget* parent) -> QWidget* {
        return new settings::CHelpPanel(QCoreApplication::applicationDirPath(), parent);
    });
}

void RegisterPages()
{
    midimix::RegisterMidiMixPages();
    ports::RegisterPortPage(ports::kPageLoadedInstruments,
                            [](int port, ports::CKeyboardTab* keyboard, QWidget* parent) -> QWidget* {
                                // PagesEngine() is called when the page is made, not at
                                // registration, which comes before the application has started.
                                return new pages::CLoadedInstrumentsTab(port, PagesEngine(), keyboard, parent);
                            });
    ports::RegisterPortPage(ports::kPageDistributedWave,
                            [](int port, ports::CKeyboardTab* keyboard, QWidget* parent) -> QWidget* {
                                // The page's constructor needs the keyboard, yet the page is to
                                // own it. So the keyboard first gets the common parent and is
                                // moved under the page once that exists; it is then destroyed with
                                // the page.
                                auto* dwave = new CPortDWaveKeyboard(keyboard, parent);
                                auto* page = new pages::CDistributedWaveTab(port, PagesEngine(), dwave, keyboard, parent);
                                dwave->setParent(page);
                                if (ProgramHasDatabase())
                                    page->SetDatabase(&db::ui::ProgramSoundDatabase().Pages());
                                return page;
                            });
}

void SetHooks()
{
    comp::SetPortChannelHooks(
        [](int port) -> std::optional<int> {
            if (ports::CPortPanel* panel = ports::GetPortPanelWindow(port))
                return panel->SelectedChannel();
            // A port without a panel has no selected channel to report. The hit test below tells
            // the same case with -1.
            return std::nullopt;
        },
        [](int port, const QPoint& point) {
            ports::CPortPanel* panel = ports::GetPortPanelWindow(port);
            return panel ? panel->ChannelFromPoint(point) : -1;
        });
    comp::SetWaveStartPointHook([] { return ports::GetWaveStartPoint(); });
    comp::SetHideEffectWindowHook([] {
        if (dsp::CDSPStationPanel* panel = StationPanel(); panel && panel->instances())
            panel->instances()->model().HideAll();
    });
    dsp::CMidiAutomationPopup::controllerNames = [] {
        std::vector<std::string> names;
        for (const midimix::MidiControllerRecord& record : midimix::MidiControllerTable)
            names.emplace_back(record.longName);
        return names;
    };
}

// The DSP station's effect editors: every effect editor component of the navigation list,
// its pane in the station's effect instance window.
void CollectEffectEditors()
{
    // Needs the list and a station panel that has already been made, hence the call after Fill()
    // in MakeFrameContent. Without either of them nothing is collected.
    comp::CNavItemList* items = GetNavItemList();
    dsp::CDSPStationPanel* panel = StationPanel();
    if (!items || !panel)
        return;
    dsp::CComponentEditorList& editors = Objects().effectEditors;
    // The first component for an effect id wins. A later one with the same id is passed over,
    // because the list is searched by id.
    for (const auto& item : items->Items())
        if (CEffectEditorComponent* editor = item->EffectEditor(); editor && !editors.FindForEffect(editor->GetEffectId()))
            editors.Add(editor, panel->instances());
}

// The changes the file monitor logged while the program was not running: applied with the
// refresh prompt and the build progress dialog once the main window shows, never before it.
class ChangesAfterShow final : public QObject {
public:
    explicit ChangesAfterShow(CMainFrame& frame) : QObject(&frame), m_frame(frame)
    {
        // Set in the constructor, which MakeFrameContent runs before it touches the database, so
        // nothing done there can apply the logged changes too early.
        db::CSoundseekDatabase::HoldChangeLog(true);
        frame.installEventFilter(this);
    }
    // Covers a frame destroyed before it was shown, which would otherwise leave the log held for
    // the next run in this process. After a normal show it repeats the release already made.
    ~ChangesAfterShow() override { db::CSoundseekDatabase::HoldChangeLog(false); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &m_frame || event->type() != QEvent::Show)
            return false;
        // One show is enough; a frame hidden and shown again must not start the work twice.
        m_frame.removeEventFilter(this);
        // The zero timer lets the show event finish first, so the dialogs come up over a visible
        // window. With this object as its context the call is dropped if the object is destroyed
        // before.
        QTimer::singleShot(0, this, [this] {
            db::CSoundseekDatabase::HoldChangeLog(false);
            if (db::CSoundseekDatabase* db = db::CSoundseekDatabase::Current())
                db->ApplyWaitingChanges(true);
            deleteLater();
        });
        return false;
    }

private:
    CMainFrame& m_frame;
};

// The order matters: the change log is held first, the callbacks are collected in `parts`, then
// the view is built from them, and commands and the initial update follow once Create has
// succeeded.
bool MakeFrameContent(CMainFrame& frame)
{
    if (ProgramHasDatabase())
        new ChangesAfterShow(frame);
    MainViewParts parts;
    // The callbacks share one slot that the maker fills later. Until then, and again after the
    // widget is destroyed, the QPointer is null and the callbacks do nothing. The shared pointer
    // keeps the slot alive after this function returns.
    auto navigationRef = std::make_shared<QPointer<comp::CNavigationMorph>>();
    parts.makeMorphPaneHost = [](QWidget* parent) -> QWidget* { return new comp::CMorphPaneHost(parent); };
    // The loader pane: the source tree with the sound database, the CD-ROM drives and their
    // converters. Without the database a machine without CD-ROM drives gives it nothing to
    // show: then it starts hidden, so the port panels' keyboards show.
    auto loaderRef = std::make_shared<QPointer<CLoaderPane>>();
    parts.makeLoaderPane = [loaderRef, &frame](QWidget* parent) -> QWidget* {
        auto* pane = new CLoaderPane(parent);
        if (!pane->Create()) {
            delete pane;
            return nullptr;
        }
        pane->SetCommandRouter(frame.Router());
        pane->WatchDrives(OpenLoaderDriveFeed());
        *loaderRef = pane;
        return pane;
    };
    parts.loaderExecute = [loaderRef](int code) {
        if (*loaderRef)
            (*loaderRef)->ExecuteCommand(code);
    };
    parts.loaderState = [loaderRef](int code) { return *loaderRef ? (*loaderRef)->GetCommandState(code) : 0; };
    parts.loaderInitialUpdate = [loaderRef] {
        if (*loaderRef)
            (*loaderRef)->OnInitialUpdate();
    };
    parts.loaderRefreshSelection = [loaderRef] { return *loaderRef && (*loaderRef)->RefreshSelection() ? 1 : 0; };
    if (ProgramHasDatabase()) {
        parts.databaseRefresh = [&frame] {
            db::ui::CSoundseekDialogs dialogs(&frame);
            db::ui::RefreshDatabaseWithRecentChanges(dialogs);
        };
        // The host services reach the program's database.
        if (auto* services = dynamic_cast<comp::CComponentHostServices*>(comp::GetComponentHost()))
            services->SetDatabase(&db::ui::ProgramSoundDatabase().Services());
    }
    SetDroppedPerformanceProviders(Perf().Providers());
    settings::SetLoaderCommandSink([loaderRef](int code) {
        if (*loaderRef)
            (*loaderRef)->ExecuteCommand(code);
    });
    bool cdDrives = false;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const char root[4] = {letter, ':', '\\', 0};
        // cdDrives is tested first, so GetDriveType is not called again once a CD-ROM drive is
        // found. The root passed has the form "D:\".
        cdDrives = cdDrives || GetDriveType(root) == DRIVE_CDROM;
    }
    parts.startLoaderHidden = !cdDrives && !ProgramHasDatabase();
    parts.makeNavigationMorph = [navigationRef](QWidget* parent) -> QWidget* {
        auto* morph = new comp::CNavigationMorph(GetNavItemList(), parent);
        morph->SetStatusPane(new CStatusPane(morph));
        *navigationRef = morph;
        return morph;
    };
    parts.fillNavigation = [navigationRef] {
        if (*navigationRef) {
            (*navigationRef)->Fill();
            // Must follow Fill(): the effect editor components and the station's instance window
            // are found through the navigation items.
            CollectEffectEditors();
        }
    };
    parts.showView = [navigationRef](DWORD viewId) {
        if (*navigationRef)
            (*navigationRef)->ShowView(int(viewId));
    };
    parts.makeCaptureWindow = [](QWidget* parent) -> QWidget* {
        return new pages::CAudioCaptureWindow(CaptureDevice(), PagesEngine(), parent);
    };
    parts.currentViewId = [] {
        comp::CMorphPaneHost* host = comp::GetMorphPaneHost();
        return DWORD(host ? host->CurrentViewId() : 0);
    };
    parts.nextTab = [] {
        comp::CMorphPaneHost* host = comp::GetMorphPaneHost();
        comp::CNavItemList* items = GetNavItemList();
        comp::NavItem* item = host && items ? items->FindById(host->CurrentViewId()) : nullptr;
        if (item && item->mainWindow) {
            // sendEvent delivers before it returns and does not take the event over, so it can
            // live on the stack.
            HostEvent next(WM_HOST_NEXT_TAB);
            QCoreApplication::sendEvent(item->mainWindow.data(), &next);
        }
    };
    auto* view = new CMainView(parts);
    // Owned by the view, its QObject parent, so no variable is kept. Made before view->Create(),
    // so the document exists while the view builds its panes.
    new CFrameContent(view, &frame);
    frame.setCentralWidget(view);
    // The frame owns the view since setCentralWidget, so a failed Create needs no delete here.
    if (!view->Create())
        return false;
    view->RegisterCommands(*frame.Router());
    view->OnInitialUpdate();
    return true;
}

}  // namespace

void InstallProgramWindows(CHostApp& app)
{
    comp::InstallComponentObjects();
    RegisterPanels();
    RegisterPages();
    SetHooks();
    app.SetFrameContent(MakeFrameContent);
    app.SetFirstRunChecklist([] { return firstrun::RunStartupChecklist(); });
    // The first run builds the sound database through the real dialogs.
    static db::ui::CSoundseekDialogs firstRunDialogs;
    // The maker gets the address of the dialogs, so they are static and stay valid after this
    // function has returned.
    firstrun::SetSoundDatabaseMaker(db::FirstRunDatabaseMaker(&firstRunDialogs));
}

}  // namespace orbi::host
