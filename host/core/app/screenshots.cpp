// orbihost-screenshots: the main program put together as Orbihost puts it, against the message
// server on the WAV card, both in private folders; every panel, page, popup and dialog is
// opened in turn and drawn into one PNG file each in the folder given. Ends with 0 when every
// window opened and drew something (more than one colour), 1 otherwise.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "shared/kx_mixer.h"
#include "host/core/engine_host.h"
#include "host/ports/dsp/ui/dsp_popups.h"
#include "host/ports/dsp/ui/dsp_station_panel.h"

#include <dlfcn.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <cstdio>
#include <functional>
#include <dlfcn.h>
#include <set>
#include <sys/stat.h>

#include "host/core/app/app_dialogs.h"
#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/app/tests/program_harness.h"
#include "host/core/comp/nav_items.h"
#include "host/core/comp/navigation.h"
#include "host/core/diag/diag_panel.h"
#include "host/core/doc/main_doc.h"
#include "host/core/doc/main_view.h"
#include "host/core/doc/main_view_rules.h"
#include "host/core/firstrun/firstrun_windows.h"
#include "host/core/settings/settings_panel.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/menubar.h"
#include "host/database/ui/build_dialog.h"
#include "host/database/ui/folder_list_dialog.h"
#include "host/database/ui/loader_pane.h"
#include "host/database/ui/settings_dialog.h"
#include "host/database/ui/soundseek_dialogs.h"
#include "host/ports/pages/dwc_file.h"
#include "host/ports/pages/tests/test_waves.h"
#include "host/ports/pages/ui/build_dialog.h"
#include "host/ports/pages/ui/dwave_tab.h"
#include "host/ports/pages/ui/pages_dialogs.h"
#include "host/ports/panel/panel_views.h"
#include "host/ports/panel/port_panel_logic.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "testing/components/test_component.h"
#include "testing/msgpump_fixture.h"
#include "testing/private_folders.h"
#include "testing/qt_modal.h"
#include "testing/window_shots.h"

namespace {

using namespace orbi::host;
using orbi::host::testing::PumpUntil;
namespace comp = orbi::comp;
namespace rt = orbi::testing;

// Message boxes are answered with their default button and listed.
struct LoggedPrompts : CPromptSeam {
    int Ask(const HostPrompt& prompt) override
    {
        std::fprintf(stderr, "message box: %s\n", prompt.text.c_str());
        return orbi::PromptDefaultAnswer(prompt.style);
    }
};

using rt::Settle;
using Shots = rt::WindowShots;

// The visible top-level windows other than the frame (popups and dialogs).
std::vector<QWidget*> Popups(QWidget* frame)
{
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != frame && w->isVisible() && !qobject_cast<QMenu*>(w))
            shown.push_back(w);
    return shown;
}

void HidePopups(QWidget* frame)
{
    for (QWidget* w : Popups(frame))
        w->hide();
    Settle(50);
}

// A click on a page; the popup it opened is shot (and hidden again).
void ShootPopup(Shots& shots, const QString& name, QWidget* frame, QWidget* page, QPoint at,
                Qt::MouseButton button = Qt::LeftButton)
{
    HidePopups(frame);
    QTest::mousePress(page, button, {}, at);
    QTest::mouseRelease(page, button, {}, at);
    Settle();
    const std::vector<QWidget*> popups = Popups(frame);
    shots.Take(name, popups.empty() ? nullptr : popups.front());
    HidePopups(frame);
}

// The loader pane with a CD-ROM drive E and the test converter: the drive list, the
// converter's drive, a drive without a known disc, and the options menu of the tool bar.
void ShootLoader(Shots& shots, LoggedPrompts& prompts)
{
    const std::string converter = std::string(TEST_COMPONENT_DIR) + "/TestConverter.so";
    if (void* library = ::dlopen(converter.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (auto reg = reinterpret_cast<DllRegisterComponentProc>(::dlsym(library, "DllRegisterComponent")))
            reg();
        ::dlclose(library);
    } else {
        std::fprintf(stderr, "the test converter did not load: %s\n", ::dlerror());
    }
    orbi::SetDriveEntry('E', orbi::DriveEntry{"", DRIVE_CDROM, "", "sr0"});
    orbi::SetDriveEntry('F', orbi::DriveEntry{"", DRIVE_CDROM, "", "sr1"});
    {
        SetStartupFlags(0);  // the flags of the run before are not this one's
        CHostApp app({"-nodb", "-nohw"});
        app.SetPromptSeam(&prompts);
        InstallProgramWindows(app);
        if (!app.InitInstance()) {
            shots.Fail("loader", "the program did not start");
            return;
        }
        CMainFrame* frame = app.MainFrame();
        frame->setGeometry(0, 0, 1280, 960);
        CLoaderPane* pane = GetLoaderPane();
        if (!pane) {
            shots.Fail("loader", "has no loader pane");
            app.ExitInstance();
            return;
        }
        CLoaderTreeCtrl* tree = pane->Tree();
        const QModelIndex root = tree->model()->index(0, 0);
        const auto click = [&](const QModelIndex& index) {
            tree->scrollTo(index);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
        };
        click(root);
        shots.Take("loader-drive-list", pane);

        click(tree->model()->index(0, 0, root));
        tree->expandAll();
        shots.Take("loader-converter-drive", pane);
        click(tree->model()->index(1, 0, root));
        shots.Take("loader-no-cd", pane);
        shots.Take("loader-frame", frame);
        CTLXFlatToolBar* bar = pane->CoolBar()->ToolBar();
        if (KitToolButton* audition = bar->GetButtonWidget(bar->CommandToIndex(kLoaderAuditionCommand))) {
            Q_EMIT audition->dropDownPressed();  // as a press on its arrow
            Settle();
            shots.Take("loader-search-options-menu", bar->OpenDropDown());
            if (bar->OpenDropDown())
                bar->OpenDropDown()->close();
        }
        app.ExitInstance();
    }
    orbi::SetDriveEntry('E', orbi::DriveEntry{});
    orbi::SetDriveEntry('F', orbi::DriveEntry{});
}

// TQE3.so beside the program's build folder, registered as the registration tool would.
bool RegisterTqe3()
{
    const std::string path = orbi::PathJoin(orbi::PathFolder(orbi::ModuleDirectory()), "plugins/TQE3.so");
    void* lib = ::dlopen(path.c_str(), RTLD_NOW);
    auto reg = lib ? reinterpret_cast<int (*)()>(::dlsym(lib, "DllRegisterComponent")) : nullptr;
    if (!reg || reg() != 1) {
        std::fprintf(stderr, "TQE3 could not be registered from %s\n", path.c_str());
        return false;
    }
    return true;
}


// The tap delay editor TQE3 on input 1's first insert, in the effect instance window.
void ShootTqe3(Shots& shots, QWidget* frame, orbi::dsp::CDSPStationPanel* station)
{
    station->morph()->SelectPage(0, false);
    HidePopups(frame);
    QTest::mouseClick(station->inputs(), Qt::LeftButton, {}, QPoint(20, 10));
    Settle();
    orbi::dsp::CListPopupDlg* choice = nullptr;
    for (QWidget* w : Popups(frame))
        if (auto* c = dynamic_cast<orbi::dsp::CListPopupDlg*>(w))
            choice = c;
    QListWidget* list = choice ? choice->list() : nullptr;
    const auto found = list ? list->findItems("Tap", Qt::MatchContains) : QList<QListWidgetItem*>();
    if (found.isEmpty()) {
        shots.Fail("tqe3-editor", "has no tap delay to insert");
        HidePopups(frame);
        return;
    }
    list->setCurrentItem(found.front());
    QTest::keyClick(list, Qt::Key_Return);
    Settle();
    station->inputs()->logic().OpenEffectForEditing(0, 0);
    Settle(400);
    QWidget* window = station->instances();
    QWidget* view = window->findChild<QWidget*>("Corvane FX3");
    QWidget* midi = view ? view->findChild<QWidget*>("FXMidiControl") : nullptr;
    QWidget* mixer = view ? view->findChild<QWidget*>("StereoDryMixer") : nullptr;
    QWidget* block = view ? view->findChild<QWidget*>("FXBlockChange") : nullptr;
    if (!view || !midi || !mixer || !block) {
        shots.Fail("tqe3-editor", "did not open");
        return;
    }
    shots.Take("tqe3-editor", window);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(150, 18));
    shots.Take("tqe3-preset-chooser", window);
    if (QWidget* chooser = view->findChild<QWidget*>("Choose Reverb Preset"))
        chooser->hide();
    QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(98 + 22 + 11, 30));  // tap 2
    QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(215, 80));
    QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(215, 80));
    QTest::keyClicks(midi, "250");
    shots.Take("tqe3-msec-entry", window);
    QTest::keyClick(midi, Qt::Key_Return);
    QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(160, 150));
    shots.Take("tqe3-depth-slider", window);
    if (QWidget* slider = view->findChild<QWidget*>("Depth Slider"))
        QTest::keyClick(slider, Qt::Key_Escape);
    rt::WhileModal([&] { QTest::mouseClick(mixer, Qt::RightButton, {}, QPoint(98, 120)); },
               [&] {
                   if (rt::PickMenuEntry("Configure Automation..."))
                       return false;
                   auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                   if (!d)
                       return false;
                   shots.Take("tqe3-automation-dialog", d);
                   d->reject();
                   return true;
               });
    rt::WhileModal([&] { QTest::mouseClick(mixer, Qt::RightButton, {}, QPoint(98, 120)); },
               [&] {
                   if (rt::PickMenuEntry("Display Controller Selection..."))
                       return false;
                   auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                   if (!d)
                       return false;
                   shots.Take("tqe3-controller-selections", d);
                   d->reject();
                   return true;
               });
    rt::WhileModal([&] { QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(457, 16)); },
               [&] {
                   auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                   if (!d)
                       return false;
                   shots.Take("tqe3-save-dialog", d);
                   d->reject();
                   return true;
               });
    HidePopups(frame);
}

int Run(const QString& folder)
{
    const std::string home = orbi::HomeDirectory();
    const std::string card = orbi::PathJoin(home, "card");
    ::mkdir(card.c_str(), 0700);
    rt::MsgpumpServer server;
    if (!server.Start({.wavFile = orbi::PathJoin(card, "out.wav")})) {
        std::fprintf(stderr, "the message server did not start:\n%s\n", server.Output().c_str());
        return 1;
    }
    const std::string orb = orbi::PathJoin(home, "sine.orb");
    orbi::host::testing::WriteSineOrb(orb, "Sine Pad");
    const std::string wav = orbi::PathJoin(home, "a.wav");
    orbi::host::pages::testing::WriteSineWav(wav, 1, 100, 4410);
    const std::string dwc = orbi::PathJoin(home, "palette.dwc");
    orbi::host::pages::WriteDwcFile(dwc, {{60, wav}});

    Shots shots(folder);
    LoggedPrompts prompts;
    {
        const bool tqe3 = RegisterTqe3();
        CHostApp app(tqe3 ? std::vector<std::string>{"-nodb"} : std::vector<std::string>{"-nodb", "-nocomp"});
        app.SetPromptSeam(&prompts);
        InstallProgramWindows(app);
        if (!app.InitInstance()) {
            std::fprintf(stderr, "the program did not start\n");
            return 1;
        }
        CMainFrame* frame = app.MainFrame();
        frame->setGeometry(0, 0, 1280, 960);
        auto* navigation = qobject_cast<comp::CNavigationMorph*>(g_pMainView->NavigationMorph());
        comp::CNavItemList* items = comp::GetNavItemList();
        const auto view = [&](int id) -> QWidget* { return items->FindById(id)->mainWindow; };
        CEngineHost* host = GetEngineHost();
        if (!navigation || !items || !host) {
            std::fprintf(stderr, "no navigation or engine host\n");
            return 1;
        }

        // An instrument on channel 1 and a wave palette, so the pages have something to show.
        GetMainDoc()->OpenDocumentFile(orb);
        std::string name;
        if (!PumpUntil([&] { return host->GetInstrumentName(0, &name, 0) && !name.empty(); }))
            std::fprintf(stderr, "the instrument did not load\n");

        static const char* const kPortPages[] = {"midi-mixer", "loaded-instruments", "control-surface",
                                                 "distributed-wave"};
        for (int port = 0; port < 4; ++port) {
            navigation->ShowView(comp::PortViewId(port));
            ports::CPortPanel* panel = ports::GetPortPanelWindow(port);
            for (int page = 0; page < (port == 0 ? 4 : 1); ++page) {
                panel->Morph()->SelectPage(page, false);
                if (port == 0 && page == ports::kPageDistributedWave) {
                    orbi::host::pages::SetFileDialogHandler([&](const orbi::host::pages::FileDialogRequest&, QString& c) {
                        c = QString::fromStdString(dwc);
                        return true;
                    });
                    auto* dwave = qobject_cast<orbi::host::pages::CDistributedWaveTab*>(panel->Page(page));
                    dwave->ClickButton(orbi::host::pages::kDWaveLoad);
                    orbi::host::pages::SetFileDialogHandler({});
                }
                shots.Take(QStringLiteral("port%1-%2").arg(port + 1).arg(kPortPages[page]), frame);
            }
        }
        navigation->ShowView(comp::kViewPort1);
        ports::CPortPanel* port1 = ports::GetPortPanelWindow(0);
        port1->ChannelWindow()->OpenPopup(0);
        shots.Take("channel-info-popup", port1->ChannelWindow()->Popup());
        port1->ChannelWindow()->Popup()->OpenRoutingPopup();
        shots.Take("routing-popup", port1->ChannelWindow()->Popup()->Routing());
        HidePopups(frame);

        navigation->ShowView(comp::kViewDspStation);
        auto* station = dynamic_cast<orbi::dsp::CDSPStationPanel*>(view(comp::kViewDspStation));
        static const char* const kDspPages[] = {"inputs", "aux-busses", "master-outputs"};
        for (int page = 0; page < 3; ++page) {
            station->morph()->SelectPage(page, false);
            shots.Take(QStringLiteral("dsp-%1").arg(kDspPages[page]), frame);
        }
        station->morph()->SelectPage(0, false);
        Settle();
        ShootPopup(shots, "dsp-effect-choice-popup", frame, station->inputs(), QPoint(20, 10));
        QTest::mouseClick(station->inputs(), Qt::LeftButton, {}, QPoint(20, 92));  // send 1 on
        ShootPopup(shots, "dsp-aux-send-popup", frame, station->inputs(), QPoint(48, 92));
        ShootPopup(shots, "dsp-output-popup", frame, station->inputs(), QPoint(57, 402));
        ShootPopup(shots, "dsp-automation-popup", frame, station->inputs(), QPoint(35, 300), Qt::RightButton);
        station->instances()->model().ShowPage(orbi::dsp::ShowCommand::Show, 0);
        shots.Take("effect-instance-window", station->instances());
        HidePopups(frame);
        if (tqe3)
            ShootTqe3(shots, frame, station);
        else
            shots.Fail("tqe3-editor", "TQE3 is not registered");

        navigation->ShowView(comp::kViewSettings);
        auto* settingsTabs = view(comp::kViewSettings)->findChild<CFolderTabMorph*>();
        static const char* const kSettingsPages[] = {"general", "sampler", "hardware-routing", "soundseek"};
        for (int page = 0; page < settingsTabs->GetPageCount() && page < 4; ++page) {
            settingsTabs->SelectPage(page, false);
            shots.Take(QStringLiteral("settings-%1").arg(kSettingsPages[page]), frame);
        }
        navigation->ShowView(comp::kViewHelp);
        shots.Take("help", frame);
        navigation->ShowView(comp::kViewDiagnostics);
        shots.Take("diagnostics", frame);
        navigation->ShowView(comp::kViewPort1);

        g_pMainView->OnCommand(ID_CAPTURE_TO_WAVE);
        shots.Take("audio-capture", g_pMainView->CaptureWindow());
        HidePopups(frame);

        CLoadProgressWindows* progress = app.LoadProgress();
        progress->Open(CLoadProgressSink::kSingleDialog);
        progress->SetText(CLoadProgressSink::kTextCurrent, "Sine Pad");
        progress->SetPosition(CLoadProgressSink::kBarCurrent, 120);
        shots.Take("load-progress-single", progress->Shown());
        progress->Open(CLoadProgressSink::kBatchDialog);
        progress->SetText(CLoadProgressSink::kTextTitle, orb);
        progress->SetRange(CLoadProgressSink::kBarOverall, 0, 4);
        progress->SetPosition(CLoadProgressSink::kBarOverall, 1);
        progress->SetText(CLoadProgressSink::kTextCurrent, "(2 of 4) Sine Pad ");
        progress->SetPosition(CLoadProgressSink::kBarCurrent, 60);
        shots.Take("load-progress-batch", progress->Shown());
        progress->Close();

        {
            CAboutDlg about(frame);
            about.show();
            shots.Take("about", &about);
        }
        {
            orbi::host::pages::CBuildOrbDialog build({{wav, 60, true}}, nullptr, nullptr, frame);
            build.show();
            shots.Take("build-orb-dialog", &build);
        }
        {
            // The sound database's dialogs, over this machine's drives as Orbihost reads them.
            orbi::drives::LoadDriveMap();
            orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCreateStats", "On");
            orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCreateSpyStats", "On");
            orbi::db::ui::CBuildProgressDialog build(frame);
            build.ShowNow();
            build.ShowCommand("Add File - Finished");
            build.AddIncludedDrive("/");
            build.ReportChange(orbi::db::kChangeAddFile, "/sounds/Sine Pad.orb");
            build.ReportChange(orbi::db::kChangeAddFinished, "/sounds/Sine Pad.orb");
            build.ReportError("/sounds/broken.orb", "Not a valid file");
            shots.Take("database-build-progress", &build);
            orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCanRefresh", "yes");
            orbi::reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBPromptOff", 0);
            orbi::db::ui::CRefreshPromptDialog prompt(0, "", frame);
            prompt.Prepare();
            prompt.show();
            shots.Take("database-refresh-prompt", &prompt);
            orbi::db::ui::CSettingsWindow advanced("", frame);
            advanced.show();
            shots.Take("database-advanced-configuration", &advanced);
            orbi::db::ui::CFolderListWindow folders({"Soundseek: Folders to Include in Search",
                                                     "Folders to Include in Soundseek Database",
                                                     "Software\\Corvane\\DataBase", "DBFilterDirIncl", "C"},
                                                    frame);
            folders.show();
            shots.Take("database-folder-list", &folders);
        }
        {
            firstrun::StartupDialog checklist(frame);
            checklist.Show();
            checklist.MarkStep(0);
            shots.Take("startup-checklist", &checklist);
        }
        {
            firstrun::CCustomConfigWizardPS wizard(host, frame);
            wizard.show();
            for (int page = 0; page < wizard.PageCount(); ++page) {
                wizard.SetActivePage(page);
                shots.Take(QStringLiteral("wizard-page%1").arg(page + 1), &wizard);
            }
            wizard.hide();
        }
        {
            firstrun::CConfigSheet sheet(host, frame);
            sheet.show();
            shots.Take("configuration-sheet", &sheet);
        }
        {
            CDitherWarningDlg warning(QStringLiteral("Dither is on while the output is 24 bits."), frame);
            warning.show();
            shots.Take("dither-warning", &warning);
        }
        shots.Take("frame", frame);
        app.ExitInstance();
    }
    ShootLoader(shots, prompts);
    server.Stop(rt::MsgpumpStop::ShutdownMessage);
    std::printf("%d windows drawn, %d failed\n", shots.Taken(), shots.Failed());
    return shots.Failed() == 0 && shots.Taken() > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return orbi::testing::ScreenshotsMain(argc, argv, "OrbiStudio", Run);
}
