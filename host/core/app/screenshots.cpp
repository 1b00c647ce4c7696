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
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <fstream>
#include <QTest>
#include <cstdio>
#include <functional>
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
#include "host/core/ui/kit.h"
#include "host/core/ui/menubar.h"
#include "host/core/firstrun/firstrun_logic.h"
#include "host/core/util/settings.h"
#include "host/database/ui/build_dialog.h"
#include "host/database/ui/database_component.h"
#include "host/database/ui/folder_list_dialog.h"
#include "host/database/ui/loader_pane.h"
#include "host/database/ui/search_combo.h"
#include "host/database/ui/settings_dialog.h"
#include "host/database/ui/soundseek_dialogs.h"
#include "host/ports/pages/dwc_file.h"
#include "host/ports/pages/tests/test_waves.h"
#include "host/ports/pages/ui/build_dialog.h"
#include "host/ports/pages/ui/dwave_tab.h"
#include "host/ports/pages/ui/pages_dialogs.h"
#include "host/ports/panel/panel_views.h"
#include "host/ports/panel/port_panel_logic.h"
#include "hwlayer/aspi.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "testing/akai_image.h"
#include "testing/build_paths.h"
#include "testing/cd_audio.h"
#include "testing/components/test_component.h"
#include "testing/qt_modal.h"
#include "testing/msgpump_fixture.h"
#include "testing/private_folders.h"
#include "testing/window_shots.h"

namespace {

using namespace orbi::host;
using orbi::host::testing::PumpUntil;
namespace comp = orbi::comp;
namespace rt = orbi::testing;

// Message boxes are answered with their default button and listed.
struct LoggedPrompts : CPromptSeam {
    // No window is shown: the text goes to stderr and the answer follows from the prompt's style,
    // so a message box cannot stop the unattended run.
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
    // Menus are left out because they run modally and are drawn by ShootModalMenu. The result is a
    // snapshot, so callers may hide widgets while they walk through it.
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
    // Gives the hiding time to take effect, so that the next picture does not show a popup on its
    // way out.
    Settle(50);
}

// A click on a page; the popup it opened is shot (and hidden again).
void ShootPopup(Shots& shots, const QString& name, QWidget* frame, QWidget* page, QPoint at,
                Qt::MouseButton button = Qt::LeftButton)
{
    // Popups left over from an earlier step are hidden first; otherwise front() below could pick
    // one of them instead of the popup this click opens.
    HidePopups(frame);
    QTest::mousePress(page, button, {}, at);
    QTest::mouseRelease(page, button, {}, at);
    Settle();
    const std::vector<QWidget*> popups = Popups(frame);
    // When the click opened nothing, null is passed under the same name in place of a widget.
    shots.Take(name, popups.empty() ? nullptr : popups.front());
    HidePopups(frame);
}

// Runs `open` (it opens a popup menu modally) and shoots the menu, then closes it.
void ShootModalMenu(Shots& shots, const QString& name, const std::function<void()>& open)
{
    // `open` does not return while its menu is up, so the picture is taken from the second
    // callable, which answers false until a menu is active. The flag tells afterwards whether that
    // happened.
    bool shot = false;
    orbi::testing::WhileModal(open, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return false;
        // Drawn before close(), since a closed menu is no longer there to draw; closing it lets
        // `open` return.
        shots.Take(name, menu);
        menu->close();
        shot = true;
        return true;
    });
    if (!shot)
        shots.Fail(name, "did not open");
}

// The database component over a drive D of Orb and wave files that the first-run step indexed:
// a folder's files, a search's hits, the tree's menu and the list's menu.
void ShootDatabase(Shots& shots, LoggedPrompts& prompts)
{
    // Needs a first-run step of its own: files are written, the folder is mapped as drive D, the
    // database is built by the program's maker, and only then is the application started on it.
    // The mapping and the excluded drives are put back at the end.
    const std::string d = orbi::PathJoin(orbi::HomeDirectory(), "drive-d");
    for (const char* folder : {"/Piano/Grand", "/Strings"})
        QDir().mkpath(QString::fromStdString(d + folder));
    orbi::host::testing::WriteSineOrb(d + "/Piano/grand piano.orb", "Grand", 1);
    orbi::host::testing::WriteSineOrb(d + "/Piano/Grand/concert piano.orb", "Concert", 2);
    orbi::host::testing::WriteSineOrb(d + "/Strings/violin.orb", "Violin", 3);
    pages::testing::WriteSineWav(d + "/Piano/soft piano.wav", 1, 100, 4410);
    orbi::drives::MapFolder('D', d);
    // The drive map is read again and applied after MapFolder, so that the new letter D is known
    // before the database is built.
    orbi::drives::ApplyDriveMap(orbi::drives::LoadDriveMap());
    std::string others;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (letter != 'D')
            others += letter;
    // The string holds the 25 letters other than D ("ABCEFG" and so on up to "Z"), so the index
    // covers the small test drive and not the drives of the machine.
    WriteSettingString("ExcludeDrives", others);
    {
        // The startup flags are global and ShootLoader ran before with -nodb. Left in place, that
        // flag would make ProgramHasDatabase() false.
        SetStartupFlags(0);
        CHostApp app({"-nohw"});
        app.SetPromptSeam(&prompts);
        InstallProgramWindows(app);
        // The first-run step: the program's maker, its refresh prompt answered OK.
        orbi::testing::WhileModal(
            [] {
                // The maker was set by InstallProgramWindows just above. An empty one is skipped,
                // and the run then goes on without the indexing step.
                if (const firstrun::DatabaseMaker& maker = firstrun::SoundDatabaseMaker())
                    maker()->OpenDatabase(false, true);
            },
            [] {
                // Answers false while another dialog or none is active, so it is asked again until
                // the refresh prompt is up. Accepting the prompt lets OpenDatabase go on.
                auto* prompt = qobject_cast<orbi::db::ui::CRefreshPromptDialog*>(QApplication::activeModalWidget());
                if (!prompt)
                    return false;
                prompt->accept();
                return true;
            });
        if (!app.InitInstance()) {
            shots.Fail("loader-database", "the program did not start");
            return;
        }
        CMainFrame* frame = app.MainFrame();
        frame->setGeometry(0, 0, 1280, 960);
        CLoaderPane* pane = GetLoaderPane();
        // Null both without a loader pane and with a pane that has no database component; the
        // check below covers the two.
        CSoundseekComponent* component = pane ? pane->Morph()->Database() : nullptr;
        if (!component) {
            shots.Fail("loader-database", "has no database component");
            app.ExitInstance();
            return;
        }
        CLoaderTreeCtrl* tree = pane->Tree();
        const QAbstractItemModel* model = tree->model();
        // Finds the first child whose text starts with `start`, so text after "D:\" does not
        // matter. Gives an invalid index when no row fits.
        const auto child = [&](const QModelIndex& parent, const QString& start) {
            for (int row = 0; row < model->rowCount(parent); ++row)
                if (model->index(row, 0, parent).data().toString().startsWith(start))
                    return model->index(row, 0, parent);
            return QModelIndex();
        };
        const QModelIndex drive = child(model->index(0, 0), QStringLiteral("D:\\"));
        // Expanded before "Piano" is clicked: a row under a collapsed parent has no place on
        // screen, and visualRect() would give an empty rectangle.
        tree->expand(drive);
        const QModelIndex piano = child(drive, QStringLiteral("Piano"));
        // Brings the row into the viewport; the click below goes to the centre of its visible
        // rectangle.
        tree->scrollTo(piano);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(piano).center());
        shots.Take("loader-database-folder", pane);
        pane->Search("piano");
        shots.Take("loader-database-search", pane);
        // The search box typed into: the hits popup above it; then the favourites dropped down.
        if (CSearchComboBox* box = pane->CoolBar()->SearchBox()) {
            // The click gives the line edit the focus before the keys are typed into it.
            QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
            QTest::keyClicks(box->lineEdit(), "pia*");
            // The popup comes up some time after the typing, so its appearance is waited for. A
            // wait that runs out is listed as a failure and the run goes on.
            if (PumpUntil([&] { return box->Popup() && box->Popup()->IsShown(); }))
                shots.Take("loader-database-search-bar", frame);
            else
                shots.Fail("loader-database-search-bar", "the hits popup did not show");
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            box->showPopup();
            Settle();
            // The drop-down list of a combo box lives in a window of its own, so that window is
            // drawn, not the frame.
            shots.Take("loader-database-search-favourites", box->view()->window());
            box->hidePopup();
            // Selects the folder again, which takes the focus away from the search box before the
            // menus are opened.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(piano).center());
        }
        const QPoint rootAt = tree->visualRect(model->index(0, 0)).center();
        ShootModalMenu(shots, "loader-database-tree-menu", [&] {
            // QTest's mouse clicks on a widget do not produce a context menu event, so one is sent
            // by hand, with the viewport position and the same point on the screen.
            QContextMenuEvent event(QContextMenuEvent::Mouse, rootAt, tree->viewport()->mapToGlobal(rootAt));
            QApplication::sendEvent(tree->viewport(), &event);
        });
        CSoundseekResultList* list = component->ResultList();
        // Row 0 of the result list; the menu is opened on an entry, not on empty space.
        const QPoint rowAt = list->visualRect(list->model()->index(0, 0)).center();
        ShootModalMenu(shots, "loader-database-list-menu", [&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, rowAt, list->viewport()->mapToGlobal(rowAt));
            QApplication::sendEvent(list->viewport(), &event);
        });
        // Called before the application object goes out of scope, and before drive D is taken away
        // below.
        app.ExitInstance();
    }
    // Undoes the mapping and the excluded drives, so that the converters' pictures start without
    // this drive.
    orbi::drives::ForgetLetter('D');
    WriteSettingString("ExcludeDrives", "");
}

// The loader pane with a CD-ROM drive E and the test converter: the drive list, the
// converter's drive, a drive without a known disc, and the options menu of the tool bar.
void ShootLoader(Shots& shots, LoggedPrompts& prompts)
{
    const std::string converter = std::string(TEST_COMPONENT_DIR) + "/TestConverter.so";
    // The library is needed just for the registration call and is closed straight after it. If it
    // cannot be loaded a line goes to stderr and the pictures are still taken.
    if (void* library = ::dlopen(converter.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (auto reg = reinterpret_cast<DllRegisterComponentProc>(::dlsym(library, "DllRegisterComponent")))
            reg();
        ::dlclose(library);
    } else {
        std::fprintf(stderr, "the test converter did not load: %s\n", ::dlerror());
    }
    // Two CD-ROM drives are entered in the drive table, one for the converter and one without a
    // known disc. They must exist before InitInstance, when the loader pane is made.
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
        // Scrolls first, because the click needs a rectangle inside the viewport.
        const auto click = [&](const QModelIndex& index) {
            tree->scrollTo(index);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
        };
        click(root);
        shots.Take("loader-drive-list", pane);

        // Row 0 under the root is the converter's drive and row 1, clicked further down, the one
        // without a disc. The rows are addressed by position, so another drive in front of them
        // would change both pictures.
        click(tree->model()->index(0, 0, root));
        tree->expandAll();
        shots.Take("loader-converter-drive", pane);
        click(tree->model()->index(1, 0, root));
        shots.Take("loader-no-cd", pane);
        shots.Take("loader-frame", frame);
        CTLXFlatToolBar* bar = pane->CoolBar()->ToolBar();
        if (KitToolButton* audition = bar->GetButtonWidget(bar->CommandToIndex(kLoaderAuditionCommand))) {
            // The signal is emitted directly instead of aiming a click at the small arrow of the
            // button.
            Q_EMIT audition->dropDownPressed();  // as a press on its arrow
            Settle();
            // The drop-down is looked up again before it is closed, as it may be gone after the
            // picture.
            shots.Take("loader-search-options-menu", bar->OpenDropDown());
            if (bar->OpenDropDown())
                bar->OpenDropDown()->close();
        }
        app.ExitInstance();
    }
    // An empty entry takes the letter out of use again; the later functions rely on their own
    // drive being the first one listed.
    orbi::SetDriveEntry('E', orbi::DriveEntry{});
    orbi::SetDriveEntry('F', orbi::DriveEntry{});
}

// A component library beside the program's build folder (plugins/<file>), registered as the
// registration tool would.
bool RegisterPlugin(const char* file)
{
    // With the program in "build/bin" this gives "build/plugins/TQE3.so": PathFolder drops the
    // last folder and "plugins/" is put beside it.
    const std::string path = orbi::PathJoin(orbi::PathFolder(orbi::ModuleDirectory()), std::string("plugins/") + file);
    // Left open on purpose of the registration: nothing closes this handle, so the library stays
    // loaded for the rest of the run.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW);
    auto reg = lib ? reinterpret_cast<int (*)()>(::dlsym(lib, "DllRegisterComponent")) : nullptr;
    // A library that did not load, one without the entry point and a registration that answers
    // something other than 1 all end here.
    if (!reg || reg() != 1) {
        std::fprintf(stderr, "%s could not be registered from %s\n", file, path.c_str());
        return false;
    }
    return true;
}

bool RegisterTqe3() { return RegisterPlugin("TQE3.so"); }

// Finds a dialog by its object name, which is how the probes below reach dialogs they hold no
// pointer to. Null until the dialog is visible, so a probe can simply ask again.
QWidget* VisibleTopLevel(const char* objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(objectName))
            return w;
    return nullptr;
}

// The program without engine or database, its loader pane's first drive clicked, then `shoot`.
using LoaderShot = std::function<void(CLoaderPane*, CLoaderTreeCtrl*, const QModelIndex&)>;
// Runs a complete program for one picture series: start, select the first drive, call `shoot`,
// exit. The drive table and the ASPI drives must be set up by the caller beforehand.
void ShootInLoader(Shots& shots, const LoaderShot& shoot)
{
    SetStartupFlags(0);
    CHostApp app({"-nodb", "-nohw"});
    LoggedPrompts prompts;
    app.SetPromptSeam(&prompts);
    InstallProgramWindows(app);
    if (!app.InitInstance()) {
        shots.Fail("converters", "the program did not start");
        return;
    }
    app.MainFrame()->setGeometry(0, 0, 1280, 960);
    app.MainFrame()->show();
    CLoaderPane* pane = GetLoaderPane();
    CLoaderTreeCtrl* tree = pane ? pane->Tree() : nullptr;
    // The first row under the first top-level row, which is the first drive. Without a loader pane
    // the index stays invalid and the next check reports it.
    const QModelIndex drive = tree ? tree->model()->index(0, 0, tree->model()->index(0, 0)) : QModelIndex();
    if (!drive.isValid()) {
        // No early return here, so ExitInstance still runs.
        shots.Fail("converters", "the loader pane shows no drive");
    } else {
        tree->scrollTo(drive);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(drive).center());
        shoot(pane, tree, drive);
    }
    app.ExitInstance();
}

// The converters Audconv and Diskimport in the loader pane: drive G holding a simulated audio
// disc (the track list, the settings dialog, the progress dialog; E is the test converter's),
// then drive F a folder
// standing in for disc 1 of a library (the pane, the import dialog at its insert prompt).
void ShootConverters(Shots& shots)
{
    // The names are tried in order and the second library is not touched when the first fails.
    // Without both, the whole series counts as one failure.
    if (!RegisterPlugin("Audconv.so") || !RegisterPlugin("Diskimport.so")) {
        shots.Fail("converters", "are not registered");
        return;
    }
    const std::string home = orbi::HomeDirectory();
    const std::string out = orbi::PathJoin(home, "rips");
    ::mkdir(out.c_str(), 0700);
    const char* settings = "Software\\Corvane\\OrbiStudio\\Settings";
    // Written before the program starts, so the converter's dialog opens with a file prefix and
    // the private "rips" folder instead of a folder of the user.
    orbi::reg::WriteString(HKEY_CURRENT_USER, settings, "ConversionFilePrefix", "Take");
    orbi::reg::WriteString(HKEY_CURRENT_USER, settings, "ConversionDirectory", out);
    auto audio = std::make_shared<rt::scsi::Disc>();
    rt::cd::InsertAudio(*audio, {13500, 28, 5000});
    // The simulated drive and the drive table entry below must carry the same letter: the entry
    // makes the loader show G, the simulated drive supplies its disc.
    SetAspiDrives(std::make_unique<rt::scsi::DiscDrives>(std::vector<rt::scsi::DiscDrive>{{'G', {0, 0, 1, 0}, audio}}));
    orbi::SetDriveEntry('G', orbi::DriveEntry{"", DRIVE_CDROM, "", "sr0"});
    const auto run = [&](const LoaderShot& shoot) { ShootInLoader(shots, shoot); };
    run([&](CLoaderPane* pane, CLoaderTreeCtrl* tree, const QModelIndex& drive) {
        shots.Take("audconv-track-list", pane);
        // Progress of the probe: 0 waits for the context menu, 1 for the settings dialog, 2 for
        // the progress dialog, 3 is done. A value below 3 at the end means that one of them did
        // not come up.
        int step = 0;
        rt::WhileModal(
            [&] {
                const QPoint at = tree->visualRect(drive).center();
                QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
                // Opens the menu modally; this call returns after the menu and the dialogs that
                // follow from it are finished.
                QCoreApplication::sendEvent(tree->viewport(), &menu);
            },
            [&] {
                // The step advances only when the entry was found, so a menu that is not up yet is
                // tried again.
                if (step == 0 && rt::PickMenuEntry("Convert CD to Wave...")) {
                    step = 1;
                } else if (QWidget* dialog = step == 1 ? VisibleTopLevel("WaveFileConversion") : nullptr) {
                    shots.Take("audconv-settings", dialog);
                    // Set before the click, because the click can open the next dialog before it
                    // returns. With the step still at 1 the probe would look for the settings
                    // dialog again.
                    step = 2;
                    if (auto* ok = qobject_cast<QPushButton*>(orbi::host::ui::FindControl(dialog, IDOK)))
                        ok->click();
                } else if (QWidget* progress = step == 2 ? VisibleTopLevel("AudioDiskConversion") : nullptr) {
                    shots.Take("audconv-progress", progress);
                    step = 3;
                    // The conversion is cancelled once its dialog has been drawn; the picture is
                    // all that is wanted.
                    if (auto* cancel = qobject_cast<QPushButton*>(orbi::host::ui::FindControl(progress, IDCANCEL)))
                        cancel->click();
                }
                return step == 3;
            });
        if (step != 3)
            shots.Fail("audconv-dialogs", "did not open");
    });

    const std::string disc1 = orbi::PathJoin(home, "disc1");
    ::mkdir(disc1.c_str(), 0700);
    {
        // The temporary streams close at the end of their statements, so both files are complete
        // before the drive is shown. The ";1" endings are the version numbers file names carry on
        // an ISO 9660 disc.
        std::ofstream(orbi::PathJoin(disc1, "zrimport.ini;1"))
            << "[ZRVersion1]\nnInputDiskCount=3\nnOutputFileSizeMB=1\nsOutputFileName=Strings.orb\n"
               "sOutputDisplayName=Grand Strings\nsDisk1=strings1.or!\nsDisk2=strings2.or!\nsDisk3=strings3.or!\n";
        // The description names three discs and just the first one's file is written, so the
        // import has to ask for the next disc. That question is the moment the picture is taken.
        std::ofstream(orbi::PathJoin(disc1, "STRINGS1.OR!;1")) << std::string(100000, 'a');
    }
    // Replaces the drives of the first series. F gets a disc object without contents; its files
    // come from the folder in the drive table entry.
    SetAspiDrives(std::make_unique<rt::scsi::DiscDrives>(
        std::vector<rt::scsi::DiscDrive>{{'F', {0, 0, 1, 0}, std::make_shared<rt::scsi::Disc>()}}));
    // G must go, because ShootInLoader clicks the first drive listed, and that has to be F now.
    orbi::SetDriveEntry('G', orbi::DriveEntry{});
    orbi::SetDriveEntry('F', orbi::DriveEntry{disc1, DRIVE_CDROM, "", "sr1"});
    run([&](CLoaderPane* pane, CLoaderTreeCtrl*, const QModelIndex&) {
        shots.Take("diskimport-pane", pane);
        QWidget* info = pane->Morph()->findChild<QWidget*>(QStringLiteral("LibraryInfoPane"));
        auto* import = info ? qobject_cast<QPushButton*>(orbi::host::ui::FindControl(info, 2009)) : nullptr;
        if (!import) {
            shots.Fail("diskimport-dialog", "no Import button");
            return;
        }
        bool shot = false;
        // Takes the place of the message box that asks for the next disc: at that point the import
        // dialog is up and can be drawn. The answer IDCANCEL ends the import.
        const orbi::PromptHandler previous = orbi::SetPromptHandler([&](const orbi::PromptRequest&) {
            shots.Take("diskimport-dialog", VisibleTopLevel("MultiDiskImport"));
            shot = true;
            return IDCANCEL;
        });
        bool browsed = false;
        // The second callable answers false throughout, so it goes on watching for the folder
        // browser until click() itself returns.
        rt::WhileModal([&] { import->click(); },
                       [&] {
                           for (QWidget* w : QApplication::topLevelWidgets())
                               if (auto* b = qobject_cast<orbi::db::ui::CFolderBrowser*>(w); b && b->isVisible() && !browsed) {
                                   // The browser is answered once; without the flag a later call
                                   // would set the folder and accept a second time while it is
                                   // still visible.
                                   browsed = true;
                                   b->setDirectory(QString::fromStdString(out));
                                   // Lets the browser handle the new folder before it is accepted.
                                   QApplication::processEvents();
                                   b->accept();
                               }
                           return false;
                       });
        // The handler above captures local variables by reference, so it must not stay installed
        // after this function.
        orbi::SetPromptHandler(previous);
        if (!shot)
            shots.Fail("diskimport-dialog", "did not open");
    });
    orbi::SetDriveEntry('F', orbi::DriveEntry{});
    SetAspiDrives(nullptr);
}

// An Akai S1000 disc of two partitions: "STRINGS" (programs "VIOLINS" and "CELLOS") and
// "BRASS" in partition A, "DRUMS" in partition B.
bool WriteAkaiDisc(const std::string& path)
{
    namespace ak = rt::akai;
    // Built in memory and written out at the end. Partitions, volumes and directory entries are
    // counted from 0.
    ak::Image im;
    im.Signature();
    im.Partitions(2, 100);
    // The 10 given for "STRINGS" is the block the DirEntry calls below use, which is what places
    // the two programs in this volume.
    im.Volume(0, 0, "STRINGS", 1, 10);
    im.Volume(0, 1, "BRASS", 1, 11);
    im.Volume(1, 0, "DRUMS", 1, 10);
    const ak::Program programs[] = {{"VIOLINS", {{36, 59, {{"VN C3"}}}, {60, 84, {{"VN C5"}}}}},
                                    {"CELLOS", {{24, 47, {{"VC C2"}}}}}};
    // First block of the first program. Each program advances it by the number of blocks it takes:
    // if "VIOLINS" fills n blocks, "CELLOS" starts at 20 + n and the two cannot overlap.
    std::uint16_t block = 20;
    unsigned entry = 0;
    for (const ak::Program& p : programs) {
        const auto bytes = ak::Image::ProgramBytes(p, 150);
        // Written with the start block before `block` is advanced; entry counts 0, 1 and gives
        // each program a directory slot of its own.
        im.DirEntry(0, 10, entry++, p.name, 'p', static_cast<std::uint32_t>(bytes.size()), block);
        const auto blocks = ak::Image::Consecutive(block, bytes.size());
        im.File(0, blocks, bytes);
        block = static_cast<std::uint16_t>(block + blocks.size());
    }
    // Partition 2 would be the third one, so the byte before its first block is the last byte of
    // partition B. Writing it makes the image span both partitions although B holds no files.
    im.Put8(im.BlockOffset(2, 0) - 1, 0);
    return im.WriteFile(path);
}

// The Akai converter Smpconv in the loader pane: drive G holding an Akai disc, the volume's
// programs with one of them in the batch list.
void ShootSmpconv(Shots& shots)
{
    const std::string image = orbi::PathJoin(orbi::HomeDirectory(), "akai.img");
    // The disc image is written only if the registration succeeded; either failure ends the series
    // here.
    if (!RegisterPlugin("Smpconv.so") || !WriteAkaiDisc(image)) {
        shots.Fail("smpconv", "is not registered or has no disc");
        return;
    }
    auto disc = std::make_shared<rt::scsi::Disc>();
    disc->Insert(image);
    SetAspiDrives(std::make_unique<rt::scsi::DiscDrives>(std::vector<rt::scsi::DiscDrive>{{'G', {0, 0, 1, 0}, disc}}));
    orbi::SetDriveEntry('G', orbi::DriveEntry{"", DRIVE_CDROM, "", "sr0"});
    ShootInLoader(shots, [&](CLoaderPane* pane, CLoaderTreeCtrl* tree, const QModelIndex& drive) {
        QAbstractItemModel* model = tree->model();
        // Two levels below the drive: its first child is partition A, and the first child of that
        // is the volume "STRINGS".
        const QModelIndex volume = model->index(0, 0, model->index(0, 0, drive));
        tree->expand(drive);
        // The parent is expanded first, since a row under a collapsed parent has no rectangle to
        // click on.
        const auto click = [&](const QModelIndex& i) {
            tree->expand(i.parent());
            tree->scrollTo(i);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(i).center());
            Settle();
        };
        if (!volume.isValid()) {
            shots.Fail("smpconv", "the loader pane shows no Akai volume");
            return;
        }
        click(volume);  // the first volume, selected at attach, is read when selected again
        click(volume.parent());
        click(volume);
        // The test component's pane has the same window name: Smpconv's holds the "Top" list.
        CDataListCtrl* top = nullptr;
        // Goes through the panes with this name and keeps the one that has a "Top" list.
        for (QWidget* w : pane->Morph()->findChildren<QWidget*>(QStringLiteral("ProgramWindow")))
            if (auto* list = w->findChild<CDataListCtrl*>(QStringLiteral("Top")))
                top = list;
        // An empty list is treated like none, because the menu below is opened on row 0.
        if (!top || top->GetItemCount() == 0) {
            shots.Fail("smpconv-pane", "lists no program");
            return;
        }
        top->selectAll();
        bool added = false;
        rt::WhileModal(
            [&] {
                const QPoint at = top->visualRect(top->model()->index(0, 0)).center();
                QContextMenuEvent menu(QContextMenuEvent::Mouse, at, top->viewport()->mapToGlobal(at));
                QCoreApplication::sendEvent(top->viewport(), &menu);
            },
            [&] { return added = rt::PickMenuEntry("&Add to Batch"); });
        Settle();
        shots.Take("smpconv-pane", pane);
        if (!added)
            shots.Fail("smpconv-batch", "the program menu did not open");
    });
    orbi::SetDriveEntry('G', orbi::DriveEntry{});
    SetAspiDrives(nullptr);
}

// Inserts the effect whose choice reads `effect` into input `strip`'s first slot through the
// effect choice popup and opens it in the effect instance window; the editor's view there.
QWidget* OpenOnInput(Shots& shots, QWidget* frame, orbi::dsp::CDSPStationPanel* station, int strip, const char* effect,
                     const char* viewName, const char* shot)
{
    // Page 0 is the Inputs page; the click below goes to its widget, which must be the visible
    // one.
    station->morph()->SelectPage(0, false);
    HidePopups(frame);
    // Strip 0 is clicked at x = 20, strip 1 at 20 + kStripWidth and strip 2 at 20 + 2 *
    // kStripWidth; y = 10 is the first effect slot.
    QTest::mouseClick(station->inputs(), Qt::LeftButton, {}, QPoint(20 + orbi::dsp::kStripWidth * strip, 10));
    Settle();
    orbi::dsp::CListPopupDlg* choice = nullptr;
    for (QWidget* w : Popups(frame))
        if (auto* c = dynamic_cast<orbi::dsp::CListPopupDlg*>(w))
            choice = c;
    QListWidget* list = choice ? choice->list() : nullptr;
    // A part of the name is enough to match, and the first match is taken. An empty result covers
    // a popup that did not open as well as an effect that is not registered.
    const auto found = list ? list->findItems(effect, Qt::MatchContains) : QList<QListWidgetItem*>();
    if (found.isEmpty()) {
        shots.Fail(shot, (std::string("has no ") + effect + " to insert").c_str());
        HidePopups(frame);
        return nullptr;
    }
    list->setCurrentItem(found.front());
    QTest::keyClick(list, Qt::Key_Return);
    Settle();
    // Choosing the effect only inserts it; its editor is opened separately, for slot 0 of the
    // strip.
    station->inputs()->logic().OpenEffectForEditing(strip, 0);
    Settle(400);
    // The editor is found by its object name inside the instance window. Null is returned when it
    // is not there or not visible, and the failure is then already listed, so callers just skip
    // their pictures.
    QWidget* view = station->instances()->findChild<QWidget*>(viewName);
    if (!view || !view->isVisible()) {
        shots.Fail(shot, "did not open");
        return nullptr;
    }
    return view;
}

// The reverb (TQE1) and chorus/flanger (TQE2) editors on inputs 2 and 3: each editor, the
// reverb's chooser, its chorus-part slider shown by the pad's programs with a chorus part,
// and the chorus editor's controller menu and automation dialog.
void ShootModFx(Shots& shots, QWidget* frame, orbi::dsp::CDSPStationPanel* station)
{
    // The one instance window hosts the editors, so the pictures are taken of it and the clicks go
    // to the view inside it. Strips 1 and 2 below are inputs 2 and 3.
    QWidget* window = station->instances();
    if (QWidget* view = OpenOnInput(shots, frame, station, 1, "Reverb", "Corvane FX1", "tqe1-editor")) {
        shots.Take("tqe1-editor", window);
        // This and the other fixed points are pixels in the editor's own layout; a changed layout
        // needs them changed too.
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(150, 18));
        shots.Take("tqe1-preset-chooser", window);
        // The chooser would otherwise cover the controls used next.
        if (QWidget* chooser = view->findChild<QWidget*>("Choose Reverb Preset"))
            chooser->hide();
        if (QWidget* rows = view->findChild<QWidget*>("FXMidiControl")) {
            QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(330, 41 + 10));
            QTest::keyClick(rows, Qt::Key_Tab);
        }
        shots.Take("tqe1-row-focused", window);
        // Program 5 (a hall with a chorus part) by the pad's up arrow; its Depth slider.
        if (QWidget* pad = view->findChild<QWidget*>("FXBlockChange")) {
            // One program per click: five clicks lead from program 0 to program 5.
            for (int i = 0; i < 5; ++i)
                QTest::mouseClick(pad, Qt::LeftButton, {}, QPoint(110, 40));
            Settle(800);
            shots.Take("tqe1-chorus-part", window);
            QTest::mouseClick(pad, Qt::LeftButton, {}, QPoint(167, 152));
            shots.Take("tqe1-depth-slider", window);
            // Escape puts the slider away before the next effect is inserted.
            if (QWidget* slider = view->findChild<QWidget*>("Depth Slider"))
                QTest::keyClick(slider, Qt::Key_Escape);
        }
    }
    if (QWidget* view = OpenOnInput(shots, frame, station, 2, "Chorus", "Corvane FX2", "tqe2-editor")) {
        shots.Take("tqe2-editor", window);
        QWidget* rows = view->findChild<QWidget*>("FXMidiControl");
        // Two windows follow each other in one modal call: the menu, whose entry opens a dialog,
        // and then that dialog. The probe answers false after the menu so that it is asked again
        // for the dialog.
        rt::WhileModal([&] { QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(210, 47)); },
                       [&] {
                           if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                               shots.Take("tqe2-control-menu", menu);
                               rt::PickMenuEntry("Choose Controller...");
                               return false;
                           }
                           auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                           if (!d)
                               return false;
                           shots.Take("tqe2-select-controller", d);
                           // Rejected, so the controller assignment stays as it was.
                           d->reject();
                           return true;
                       });
    }
    HidePopups(frame);
}


// The tap delay editor TQE3 on input 1's first insert, in the effect instance window.
void ShootTqe3(Shots& shots, QWidget* frame, orbi::dsp::CDSPStationPanel* station)
{
    // Works through one editor in a fixed order, as later clicks build on what earlier ones left.
    // It goes on only when the view and its three parts were found.
    QWidget* view = OpenOnInput(shots, frame, station, 0, "Tap", "Corvane FX3", "tqe3-editor");
    QWidget* window = station->instances();
    QWidget* midi = view ? view->findChild<QWidget*>("FXMidiControl") : nullptr;
    QWidget* mixer = view ? view->findChild<QWidget*>("StereoDryMixer") : nullptr;
    QWidget* block = view ? view->findChild<QWidget*>("FXBlockChange") : nullptr;
    if (!view || !midi || !mixer || !block)
        return;
    shots.Take("tqe3-editor", window);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(150, 18));
    shots.Take("tqe3-preset-chooser", window);
    // The object name is the same one the reverb's chooser has; the search is limited to this
    // view.
    if (QWidget* chooser = view->findChild<QWidget*>("Choose Reverb Preset"))
        chooser->hide();
    // 98 + 22 + 11 = 131: one column of 22 pixels past x = 98 and half a column further, the
    // middle of the second one.
    QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(98 + 22 + 11, 30));  // tap 2
    QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(215, 80));
    QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(215, 80));
    QTest::keyClicks(midi, "250");
    // Drawn before Return is pressed, while the typed value is still being entered.
    shots.Take("tqe3-msec-entry", window);
    QTest::keyClick(midi, Qt::Key_Return);
    QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(160, 150));
    shots.Take("tqe3-depth-slider", window);
    if (QWidget* slider = view->findChild<QWidget*>("Depth Slider"))
        QTest::keyClick(slider, Qt::Key_Escape);
    rt::WhileModal([&] { QTest::mouseClick(mixer, Qt::RightButton, {}, QPoint(98, 120)); },
               [&] {
                   // Picking the entry and drawing the dialog are separate calls of the probe: a
                   // successful pick answers false, and the dialog is looked for the next time.
                   if (rt::PickMenuEntry("Configure Automation..."))
                       return false;
                   auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                   if (!d)
                       return false;
                   shots.Take("tqe3-automation-dialog", d);
                   d->reject();
                   return true;
               });
    // The menu is opened a second time because the first pick closed it; one opening serves one
    // entry.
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
                   // Left by reject(), so the save is not confirmed.
                   d->reject();
                   return true;
               });
    HidePopups(frame);
}

// Starts the server, writes the files, runs the program once with its engine for the main
// pictures, then lets the four Shoot functions start programs of their own. The result is the
// process's exit code; a server or program that does not start ends it early with 1.
int Run(const QString& folder)
{
    const std::string home = orbi::HomeDirectory();
    const std::string card = orbi::PathJoin(home, "card");
    ::mkdir(card.c_str(), 0700);
    rt::MsgpumpServer server;
    // The server must be up before the application starts, since the engine connects to it. Its
    // output goes to a file on the private card folder.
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
        // Registered before the application is made, because the components are loaded while it
        // starts.
        const bool tqe3 = RegisterTqe3();
        const bool modfx = RegisterPlugin("TQE1.so") && RegisterPlugin("TQE2.so");
        // The components are loaded when TQE3 was registered and left out otherwise. The database
        // is off in both cases; ShootDatabase has a run of its own for it.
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
        // Looks the item up again at each call; the id must be in the list.
        const auto view = [&](int id) -> QWidget* { return items->FindById(id)->mainWindow; };
        CEngineHost* host = GetEngineHost();
        if (!navigation || !items || !host) {
            std::fprintf(stderr, "no navigation or engine host\n");
            return 1;
        }

        // An instrument on channel 1 and a wave palette, so the pages have something to show.
        GetMainDoc()->OpenDocumentFile(orb);
        std::string name;
        // The instrument loads in the server after OpenDocumentFile has returned, so its name on
        // channel 1 is waited for. Running out of time is printed and does not count as a failed
        // picture.
        if (!PumpUntil([&] { return host->GetInstrumentName(0, &name, 0) && !name.empty(); }))
            std::fprintf(stderr, "the instrument did not load\n");

        static const char* const kPortPages[] = {"midi-mixer", "loaded-instruments", "control-surface",
                                                 "distributed-wave"};
        for (int port = 0; port < 4; ++port) {
            navigation->ShowView(comp::PortViewId(port));
            ports::CPortPanel* panel = ports::GetPortPanelWindow(port);
            // The first port is drawn with its four pages, the other three with page 0 only: seven
            // pictures, from "port1-midi-mixer" to "port4-midi-mixer".
            for (int page = 0; page < (port == 0 ? 4 : 1); ++page) {
                panel->Morph()->SelectPage(page, false);
                if (port == 0 && page == ports::kPageDistributedWave) {
                    // Answers the file dialog with the palette written above, so that the load
                    // button works without a window waiting for input.
                    orbi::host::pages::SetFileDialogHandler([&](const orbi::host::pages::FileDialogRequest&, QString& c) {
                        c = QString::fromStdString(dwc);
                        return true;
                    });
                    auto* dwave = qobject_cast<orbi::host::pages::CDistributedWaveTab*>(panel->Page(page));
                    dwave->ClickButton(orbi::host::pages::kDWaveLoad);
                    // An empty handler ends the substitution; the lambda refers to locals of this
                    // function.
                    orbi::host::pages::SetFileDialogHandler({});
                }
                shots.Take(QStringLiteral("port%1-%2").arg(port + 1).arg(kPortPages[page]), frame);
            }
        }
        navigation->ShowView(comp::kViewPort1);
        ports::CPortPanel* port1 = ports::GetPortPanelWindow(0);
        // Channels count from 0 here, so this is channel 1, the one the instrument was loaded on.
        port1->ChannelWindow()->OpenPopup(0);
        shots.Take("channel-info-popup", port1->ChannelWindow()->Popup());
        port1->ChannelWindow()->Popup()->OpenRoutingPopup();
        shots.Take("routing-popup", port1->ChannelWindow()->Popup()->Routing());
        // The routing popup was opened from the channel popup; both are hidden before the view
        // changes.
        HidePopups(frame);

        navigation->ShowView(comp::kViewDspStation);
        auto* station = dynamic_cast<orbi::dsp::CDSPStationPanel*>(view(comp::kViewDspStation));
        static const char* const kDspPages[] = {"inputs", "aux-busses", "master-outputs"};
        for (int page = 0; page < 3; ++page) {
            station->morph()->SelectPage(page, false);
            shots.Take(QStringLiteral("dsp-%1").arg(kDspPages[page]), frame);
        }
        // The loop above ended on the master outputs. The clicks below are aimed at the Inputs
        // page, so it is brought back first.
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
        // TQE3 uses strip 0 and the other two effects strips 1 and 2, so the editors do not
        // displace each other.
        if (tqe3)
            ShootTqe3(shots, frame, station);
        else
            shots.Fail("tqe3-editor", "TQE3 is not registered");
        if (modfx)
            ShootModFx(shots, frame, station);
        else
            shots.Fail("tqe1-editor", "TQE1 or TQE2 is not registered");

        navigation->ShowView(comp::kViewSettings);
        auto* settingsTabs = view(comp::kViewSettings)->findChild<CFolderTabMorph*>();
        static const char* const kSettingsPages[] = {"general", "sampler", "hardware-routing", "soundseek"};
        // Stops at four because the components' own settings views follow the panel's four pages
        // and kSettingsPages has no names for them.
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
        // Nothing is loading: the progress windows are driven by hand through the calls a load
        // would make.
        progress->Open(CLoadProgressSink::kSingleDialog);
        progress->SetText(CLoadProgressSink::kTextCurrent, "Sine Pad");
        progress->SetPosition(CLoadProgressSink::kBarCurrent, 120);
        shots.Take("load-progress-single", progress->Shown());
        progress->Open(CLoadProgressSink::kBatchDialog);
        progress->SetText(CLoadProgressSink::kTextTitle, orb);
        progress->SetRange(CLoadProgressSink::kBarOverall, 0, 4);
        // Matches the text below: with a range of 0 to 4, position 1 means one file is finished
        // and the second is under way, "(2 of 4)".
        progress->SetPosition(CLoadProgressSink::kBarOverall, 1);
        progress->SetText(CLoadProgressSink::kTextCurrent, "(2 of 4) Sine Pad ");
        progress->SetPosition(CLoadProgressSink::kBarCurrent, 60);
        shots.Take("load-progress-batch", progress->Shown());
        progress->Close();

        {
            CAboutDlg about(frame);
            // Shown with show(), not exec(), so control returns and the picture can be taken. The
            // block's end destroys the dialog; the ones below work the same way.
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
            // The registry values are written before the dialog they concern is built or prepared;
            // here that is the progress dialog, further down the refresh prompt.
            orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCreateStats", "On");
            orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCreateSpyStats", "On");
            orbi::db::ui::CBuildProgressDialog build(frame);
            build.ShowNow();
            // No database is built: the lines, changes and the error are made up to give the
            // dialog contents, and their paths need not exist.
            build.ShowCommand("Add File - Finished");
            build.AddIncludedDrive("/");
            build.ReportChange(orbi::db::kChangeAddFile, "/sounds/Sine Pad.orb");
            build.ReportChange(orbi::db::kChangeAddFinished, "/sounds/Sine Pad.orb");
            build.ReportError("/sounds/broken.orb", "Not a valid file");
            shots.Take("database-build-progress", &build);
            orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCanRefresh", "yes");
            orbi::reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBPromptOff", 0);
            orbi::db::ui::CRefreshPromptDialog prompt(0, "", frame);
            // Prepare() comes before show(), after the two values above have been written.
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
            // The page count is taken from the wizard, so an added page gets its picture without a
            // change here. Page index 0 becomes "wizard-page1".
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
        // Ends this application before the functions below start theirs; the block's end then
        // destroys it.
        app.ExitInstance();
    }
    // Order counts: these runs use the same drive table, registry and startup flags, and each
    // function sets up its own drives and takes them away again.
    ShootLoader(shots, prompts);
    ShootDatabase(shots, prompts);
    ShootConverters(shots);
    ShootSmpconv(shots);
    // Stopped after the last program has exited, so no engine loses its server while it runs.
    server.Stop(rt::MsgpumpStop::ShutdownMessage);
    std::printf("%d windows drawn, %d failed\n", shots.Taken(), shots.Failed());
    // A run without any picture also counts as failed, so an empty result cannot pass as success.
    return shots.Failed() == 0 && shots.Taken() > 0 ? 0 : 1;
}

}  // namespace

// ScreenshotsMain gets the arguments and calls Run with the folder for the pictures.
int main(int argc, char** argv)
{
    return orbi::testing::ScreenshotsMain(argc, argv, "OrbiStudio", Run);
}
