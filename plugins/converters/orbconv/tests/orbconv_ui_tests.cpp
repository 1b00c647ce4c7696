// Orbconv.so in the program's loader pane, offscreen and without an engine ("-nohw", "-nodb"):
// registered through its own entry point and loaded by the navigation list, drive G a CD-ROM
// drive over a folder standing in for the disc. The list's headers, rows and menus are
// clicked as a user clicks them; the import dialog is filled in and its progress window runs.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <algorithm>
#include <dlfcn.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/comp/component.h"
#include "host/core/comp/component_registry.h"
#include "host/core/host_seams.h"
#include "host/core/ui/kit.h"
#include "host/database/ui/folder_list_dialog.h"
#include "host/database/ui/loader_pane.h"
#include "platform/registry/registry.h"
#include "plugins/converters/orbconv/native_files.h"
#include "plugins/converters/orbconv/tests/view_helpers.h"
#include "testing/build_paths.h"
#include "testing/converter_fixture.h"
#include "testing/qt_modal.h"

namespace {

using namespace orbi::host;
namespace fs = std::filesystem;
namespace rt = orbi::testing;
using namespace orbi::orbconv::testing;

struct Prompts : CPromptSeam {
    int Ask(const HostPrompt&) override { return IDNO; }
};

void ClickHeader(QTreeView* list, int column)
{
    QHeaderView* h = list->header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(column) + 10, h->height() / 2));
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class OrbconvWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        SetStartupFlags(0);
        WriteFile(m_disc / "small.orb", std::string(10, 'o'));
        WriteFile(m_disc / "big.wav", std::string(300, 'w'));
        WriteFile(m_disc / "Mid.hlp", std::string(50, 'h'));
        WriteFile(m_disc / "Alpha/a.orb", "alpha orb");
        WriteFile(m_disc / "Alpha/inner/deep.wav", "deep wave");
        WriteFile(m_disc / "Alpha/gm.dls", "DLS ");
        WriteFile(m_disc / "beta/readme.hlp", "beta help");
        WriteFile(m_disc / "Chm/only.chm", "chm");
        {
            const rt::ConverterLibrary library(ORBCONV_LIBRARY);
            ASSERT_TRUE(library.Loaded()) << ::dlerror();
            ASSERT_TRUE(library.Register(orbi::orbconv::kComponentName));
        }
        ASSERT_EQ(GetComponentCount(kComponentSampleConverters), 1);
        orbi::SetDriveEntry('G', {m_disc.string(), DRIVE_CDROM, "T DISC", "sr0"});
        orbi::SetDriveEntry('C', {"/", DRIVE_FIXED, "", ""});
        orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            m_asked.push_back(r.text);
            return IDYES;
        });
    }
    void TearDown() override
    {
        orbi::SetPromptHandler({});
        orbi::SetDriveEntry('G', {});
        orbi::SetDriveEntry('C', {});
        fs::remove_all(m_disc);
        fs::remove_all(m_out);
    }

    // The program's windows started and drive G's item clicked in the loader tree.
    void StartAndClickDriveG(CHostApp& app, CLoaderPane*& pane, QModelIndex& g)
    {
        app.SetPromptSeam(&m_prompts);
        InstallProgramWindows(app);
        ASSERT_TRUE(app.InitInstance());
        app.MainFrame()->resize(1100, 800);
        app.MainFrame()->show();
        pane = GetLoaderPane();
        ASSERT_NE(pane, nullptr);
        QAbstractItemModel* model = pane->Tree()->model();
        g = ChildNamed(model, model->index(0, 0), QStringLiteral("G:\\ (T-Import CDRom)"));
        ASSERT_TRUE(g.isValid());
        Click(pane->Tree(), g);
    }

    fs::path m_disc = fs::path(orbi::HomeDirectory()) / "disc";
    fs::path m_out = fs::path(orbi::HomeDirectory()) / "imported";
    std::vector<std::string> m_asked;
    Prompts m_prompts;
};

TEST_F(OrbconvWindows, TheComponentAnswersForDiscsThroughTheirDrivesFolders)
{
    const fs::path chm = fs::path(orbi::HomeDirectory()) / "chm";
    WriteFile(chm / "docs/manual.chm", "chm");
    WriteFile(chm / "song.orbx", "not an Orb file by its name");
    orbi::SetDriveEntry('H', {chm.string(), DRIVE_CDROM, "CHM", "sr1"});
    const rt::ConverterLibrary library(ORBCONV_LIBRARY);
    ASSERT_TRUE(library.Loaded()) << ::dlerror();
    auto get = library.Entry<TLXGetComponentInterfaceProc>("TLXGetComponentInterface");
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(kComponentEffects), nullptr);
    const auto component = library.Create();
    CConverterComponent* c = component.get();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetCaps(), 3);
    EXPECT_EQ(c->CreateView(nullptr), nullptr);
    EXPECT_TRUE(c->ShowView(false));
    char name[64] = {};
    EXPECT_TRUE(c->GetName(name, sizeof name));
    EXPECT_STREQ(name, "T-Import CDRom");
    EXPECT_FALSE(c->ProbeDrive("H:\\", 0)) << ".chm files only";
    EXPECT_TRUE(c->ProbeDrive("G:\\", 0));
    EXPECT_FALSE(c->ProbeDrive("K:\\", 0)) << "a letter without a folder";
    WriteFile(chm / "docs/deep/er/readme.HLP", "help");
    EXPECT_TRUE(c->ProbeDrive("H:\\", 0)) << "one help file deep down";
    orbi::SetDriveEntry('H', {});
}

TEST_F(OrbconvWindows, TheListSortsByItsHeadersAndAFolderImportsThroughTheDialog)
{
    CHostApp app({"-nohw", "-nodb"});
    CLoaderPane* pane = nullptr;
    QModelIndex g;
    ASSERT_NO_FATAL_FAILURE(StartAndClickDriveG(app, pane, g));
    CLoaderTreeCtrl* tree = pane->Tree();
    QWidget* right = pane->Morph()->findChild<QWidget*>(QStringLiteral("Orbconv-RightSideWindow"));
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(right->isVisible());
    auto* top = right->findChild<QTreeView*>(QStringLiteral("Top"));
    ASSERT_NE(top, nullptr);
    auto* context = right->findChild<QTreeView*>(QStringLiteral("CmpntMgr"));
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->isVisible());
    QStringList titles;
    for (int c = 0; c < top->model()->columnCount(); ++c)
        titles << top->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{"Folder Contents", "Item Description", "Item Size", ""}));

    // The disc's children, in reverse tree order (the tree sorts by name).
    EXPECT_EQ(Rows(top), (std::vector<std::string>{"small.orb", "Mid.hlp", "big.wav", "beta", "Alpha"}));
    EXPECT_EQ(Text(top->model()->index(2, 1)), QStringLiteral("Wav File"));
    EXPECT_EQ(Text(top->model()->index(2, 2)), QStringLiteral("300"));
    EXPECT_EQ(Text(top->model()->index(4, 1)), QStringLiteral("Folder"));
    EXPECT_EQ(Text(top->model()->index(4, 2)), QStringLiteral("0"));

    using V = std::vector<std::string>;
    ClickHeader(top, 0);
    EXPECT_EQ(Rows(top), (V{"Alpha", "beta", "big.wav", "Mid.hlp", "small.orb"})) << "folders first, A to Z";
    ClickHeader(top, 0);
    EXPECT_EQ(Rows(top), (V{"small.orb", "Mid.hlp", "big.wav", "beta", "Alpha"})) << "folders last, Z to A";
    ClickHeader(top, 2);
    ASSERT_EQ(Rows(top).size(), 5u);
    EXPECT_EQ((V{Rows(top)[0], Rows(top)[1], Rows(top)[2]}), (V{"big.wav", "Mid.hlp", "small.orb"})) << "largest first";
    right->grab().save(QString::fromLatin1(ORBCONV_SHOTS_DIR) + "/orbconv_sorted_by_size.png");

    // A double click on a folder row selects it in the tree, which lists it.
    const QModelIndex alphaRow = ChildNamed(top->model(), {}, QStringLiteral("Alpha"));
    QTest::mouseDClick(top->viewport(), Qt::LeftButton, {}, top->visualRect(alphaRow).center());
    EXPECT_EQ(Text(tree->currentIndex()), QStringLiteral("Alpha"));
    EXPECT_EQ(Rows(top), (V{"inner", "gm.dls", "a.orb"}));

    // The folder's menu in the tree: "Import Native Files ...", the dialog filled and OK.
    const QModelIndex alpha = tree->currentIndex();
    m_asked.clear();  // the start's own questions (the CD-ROM layer's) are not this test's
    int stage = 0;
    bool enabledRight = false;
    std::string browserSaw, browsed, chosen;
    // The folder browser that "..." opens, handled by a poll of its own while the click waits.
    QTimer browserPoll;
    browserPoll.setInterval(20);
    QObject::connect(&browserPoll, &QTimer::timeout, [&] {
        if (stage != 2)
            return;
        auto* browser = qobject_cast<orbi::db::ui::CFolderBrowser*>(QApplication::activeModalWidget());
        if (!browser)
            return;
        QApplication::processEvents();
        browserSaw = browser->windowTitle().toStdString() + "|" +
                     (browser->AcceptButton()->isEnabled() ? "enabled" : "disabled") + " on the disc";
        const QString home = QString::fromStdString(orbi::HomeDirectory());
        browser->setDirectory(home);
        browser->selectFile(home);
        QApplication::processEvents();
        if (!browser->AcceptButton()->isEnabled()) {
            browserSaw += " and on the home folder";
            browser->reject();  // the check below fails; the dialog goes on
            stage = 3;
            return;
        }
        stage = 3;
        chosen = browser->Candidate();
        QTest::mouseClick(browser->AcceptButton(), Qt::LeftButton);
    });
    rt::WhileModal(
        [&] { RightClick(tree, alpha); },
        [&] {
            if (stage == 0) {
                if (rt::PickMenuEntry("Import Native Files ..."))
                    stage = 1;
                return false;
            }
            if (stage != 1)
                return false;
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || ui::ControlId(dialog) != 147)
                return false;
            stage = 2;
            auto box = [&](int id) { return qobject_cast<QCheckBox*>(ui::FindControl(dialog, id)); };
            enabledRight = dialog->windowTitle() == QStringLiteral("Native File Importer") && box(1029)->isEnabled() &&
                           box(1031)->isEnabled() && box(1034)->isEnabled() && !box(1030)->isEnabled() &&
                           !box(1037)->isEnabled() && box(1039)->isEnabled() && !box(1035)->isEnabled();
            QTest::mouseClick(box(1034), Qt::LeftButton);  // DownloadableSound Files off
            auto* folder = qobject_cast<QLineEdit*>(ui::FindControl(dialog, 1040));
            folder->setText(QString::fromStdString(m_disc.string()));
            browserPoll.start();
            QTest::mouseClick(ui::FindControl(dialog, 1028), Qt::LeftButton);  // "..."
            browserPoll.stop();
            browsed = folder->text().toStdString();
            folder->setText(QString::fromStdString(m_out.string()));
            dialog->grab().save(QString::fromLatin1(ORBCONV_SHOTS_DIR) + "/orbconv_import_dialog.png");
            QTest::mouseClick(qobject_cast<QPushButton*>(ui::FindControl(dialog, 1)), Qt::LeftButton);
            stage = 4;
            return true;
        });
    EXPECT_EQ(browserSaw, "Select a directory to import the library into....|disabled on the disc")
        << "a CD-ROM folder is not a destination";
    EXPECT_FALSE(chosen.empty());
    EXPECT_EQ(browsed, chosen) << "the chosen folder becomes the text";
    EXPECT_EQ(stage, 4);
    EXPECT_TRUE(enabledRight) << "the boxes follow the selection's kinds";
    EXPECT_EQ(m_asked, (std::vector<std::string>{"Directory,\n   " + m_out.string() +
                                                 "\nDoes not Exist.\nWould you like to create it?"}));
    std::vector<std::string> copied;
    for (auto& e : fs::recursive_directory_iterator(m_out))
        if (e.is_regular_file())
            copied.push_back(fs::relative(e.path(), m_out).string());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (V{"Alpha/a.orb", "Alpha/inner/deep.wav"}));
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Settings", "Orbconv_ImpDls", 9), 0u);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialogs closed";
    EXPECT_EQ(app.ExitInstance(), 0);
}

// A right click on the served drive's own item opens the disc's menu (popup "Folder"): its
// import entry opens the import dialog for the whole disc, every kind the disc holds enabled.
TEST_F(OrbconvWindows, TheDriveItemsMenuImportsTheWholeDisc)
{
    CHostApp app({"-nohw", "-nodb"});
    CLoaderPane* pane = nullptr;
    QModelIndex g;
    ASSERT_NO_FATAL_FAILURE(StartAndClickDriveG(app, pane, g));
    CLoaderTreeCtrl* tree = pane->Tree();

    bool picked = false, opened = false, boxes = false;
    rt::WhileModal(
        [&] { RightClick(tree, g); },
        [&] {
            if (!picked) {
                picked = rt::PickMenuEntry("Import Native Files ...");
                return false;
            }
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || ui::ControlId(dialog) != 147)
                return false;
            opened = true;
            auto box = [&](int id) { return qobject_cast<QCheckBox*>(ui::FindControl(dialog, id)); };
            // Orb, help, wave and DLS files lie on the disc (the help files outside Alpha); the
            // folder flag enables the recursive box; no performance file is there.
            boxes = box(1029)->isEnabled() && box(1030)->isEnabled() && box(1031)->isEnabled() &&
                    box(1034)->isEnabled() && box(1039)->isEnabled() && !box(1032)->isEnabled();
            dialog->reject();
            return true;
        });
    EXPECT_TRUE(picked) << "the drive item's right click opened no menu with the folder's entry";
    EXPECT_TRUE(opened) << "the import dialog did not open";
    EXPECT_TRUE(boxes) << "the dialog's kinds are not the disc's";
    EXPECT_EQ(app.ExitInstance(), 0);
}

// F5 in the frame (the refresh with recent changes) reads the selected disc again: its tree and
// its list come back at once. With the root selected it reads every drive again, without the
// database ("-nodb") too.
TEST_F(OrbconvWindows, F5ReadsTheDiscAgainAndItsListFillsWithoutAnotherClick)
{
    CHostApp app({"-nohw", "-nodb"});
    app.SetPromptSeam(&m_prompts);
    InstallProgramWindows(app);
    ASSERT_TRUE(app.InitInstance());
    // F5 does nothing without an engine host; one that never started plays no voice.
    ASSERT_EQ(GetEngineHost(), nullptr);
    SetEngineHost(new CEngineHost(HostSeams{}));
    struct EngineHostGone {
        ~EngineHostGone()
        {
            delete GetEngineHost();
            SetEngineHost(nullptr);
        }
    } engineHostGone;
    app.MainFrame()->resize(1100, 800);
    app.MainFrame()->show();
    app.MainFrame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.MainFrame()));
    CLoaderPane* pane = GetLoaderPane();
    ASSERT_NE(pane, nullptr);
    CLoaderTreeCtrl* tree = pane->Tree();
    QAbstractItemModel* model = tree->model();
    const QModelIndex root = model->index(0, 0);
    const QString gName = QStringLiteral("G:\\ (T-Import CDRom)");
    auto g = [&] { return ChildNamed(model, root, gName); };
    ASSERT_TRUE(g().isValid());
    Click(tree, g());
    QWidget* right = pane->Morph()->findChild<QWidget*>(QStringLiteral("Orbconv-RightSideWindow"));
    ASSERT_NE(right, nullptr);
    auto* top = right->findChild<QTreeView*>(QStringLiteral("Top"));
    ASSERT_NE(top, nullptr);
    using V = std::vector<std::string>;
    const V disc{"small.orb", "Mid.hlp", "big.wav", "beta", "Alpha"};
    ASSERT_EQ(Rows(top), disc);
    // F5 as the window system gives it: to the focus widget of the active frame.
    auto f5 = [&] {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : app.MainFrame(), Qt::Key_F5);
    };

    // The disc selected; a file added to it: F5 shows it in the tree and the list.
    WriteFile(m_disc / "added.wav", "added");
    f5();
    ASSERT_TRUE(g().isValid()) << Text(model->index(0, 0, root)).toStdString();
    EXPECT_EQ(tree->currentIndex(), g());
    EXPECT_TRUE(right->isVisible());
    V rows = Rows(top);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (V{"Alpha", "Mid.hlp", "added.wav", "beta", "big.wav", "small.orb"}));

    // A folder of the disc selected: F5 reads the disc again and selects it, listed.
    Click(tree, ChildNamed(model, g(), QStringLiteral("Alpha")));
    ASSERT_EQ(Rows(top), (V{"inner", "gm.dls", "a.orb"}));
    fs::remove(m_disc / "added.wav");
    f5();
    EXPECT_EQ(tree->currentIndex(), g());
    EXPECT_TRUE(right->isVisible());
    EXPECT_EQ(Rows(top), disc);
    // Selected again by the user: the folder lists at the first click.
    Click(tree, ChildNamed(model, g(), QStringLiteral("Alpha")));
    EXPECT_EQ(Rows(top), (V{"inner", "gm.dls", "a.orb"}));

    // The root selected: F5 reads every drive again; the disc's new file is in its tree.
    Click(tree, root);
    ASSERT_TRUE(pane->Morph()->List()->isVisible());
    WriteFile(m_disc / "later.orb", "later");
    f5();
    EXPECT_EQ(tree->currentIndex(), model->index(0, 0)) << "the root stays selected";
    EXPECT_TRUE(pane->Morph()->List()->isVisible());
    ASSERT_TRUE(g().isValid());
    EXPECT_TRUE(ChildNamed(model, g(), QStringLiteral("later.orb")).isValid());
    EXPECT_EQ(app.ExitInstance(), 0);
}

}  // namespace
