// The loader pane in the program's windows as Orbihost builds them (offscreen, "-nodb"): the
// test converter registered, the drive map read from fixture tables with a CD-ROM drive E, and
// a scripted SCSI drive behind E. Clicked as a user clicks; device changes come through a
// scripted feed and the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/comp/component.h"
#include "host/core/comp/nav_items.h"
#include "host/core/doc/main_view.h"
#include "host/core/host_seams.h"
#include "host/core/settings/settings_logic.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splitter.h"
#include "host/database/ui/loader_pane.h"
#include "host/database/ui/search_combo.h"
#include "hwlayer/aspi.h"
#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "testing/build_paths.h"
#include "testing/components/test_component.h"
#include "testing/scsi_script.h"
#include "testing/qt_modal.h"

namespace {

namespace fs = std::filesystem;
using namespace orbi::host;
using orbi::testing::TestComponentEntries;

// Two tests drive a whole CHostApp. SetUp puts the drive map, the SCSI script and the component
// registration into process-wide state before the app exists; InstallProgramWindows and
// InitInstance then bring up the pane on top of it, and TearDown takes the replaced parts out
// again. The first test is one long session whose stages start from the selection, history and
// disc state left by the stage before, so they cannot be reordered. It checks both the widgets and
// the call log kept by the converter. The second test runs without components.
std::string ConverterPath() { return std::string(TEST_COMPONENT_DIR) + "/TestConverter.so"; }

// Answers No to whatever the host asks, so no question waits for a user.
struct Prompts : CPromptSeam {
    int Ask(const HostPrompt&) override { return IDNO; }
};

// Callers assert the result: a text that never appears then stops the test instead of letting
// later checks run on an old tree.
bool PumpUntil(const std::function<bool()>& done) { return orbi::testing::PumpUntil(done, 30000); }

// The drive map from fixture tables: "/" and an optical drive sr0 kept under the letter E.
class LoaderPaneTest : public ::testing::Test {
protected:
    // The order matters: the registry branch is wiped first, the letter E is written before
    // LoadDriveMap reads it, and the feed factory is in place before a test creates the app.
    void SetUp() override
    {
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        SetStartupFlags(0);
        // The process id keeps runs going on side by side out of each other's directories; a
        // leftover directory with the same id is removed next.
        m_root = fs::path(orbi::TempDirectory()) / ("loader_pane_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "sys/block/sda/sda1");
        fs::create_directories(m_root / "sys/block/sr0");
        std::ofstream(m_root / "sys/block/sda/removable") << "0\n";
        std::ofstream(m_root / "sys/block/sr0/removable") << "1\n";
        // One mount, in the layout of the kernel's mountinfo: "/" on sda1, whose disk is marked
        // not removable above. sr0 has no mount line, so E can come only from the registry value
        // written below.
        std::ofstream(m_root / "mountinfo") << "20 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        m_sources.mountinfo = (m_root / "mountinfo").string();
        m_sources.sysRoot = (m_root / "sys").string();
        m_sources.diskRoot = (m_root / "disk").string();
        ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, orbi::drives::kDrivesKey, "E", "cd:sr0"));
        orbi::drives::LoadDriveMap(m_sources);
        // Stops here if the map did not take E as an optical drive, since the tests' expectations
        // about the tree rest on it.
        ASSERT_EQ(GetDriveType("E:\\"), DRIVE_CDROM);

        // The 3 given to At() comes back as the lowest byte of the address that the first test
        // expects in ProbeDrive.
        m_script.drives = {{'E', orbi::scsi::Kind::CdRom, orbi::testing::scsi::At(0, 3, 0)}};
        SetAspiDrives(std::make_unique<orbi::testing::scsi::ScriptDrives>(m_script));

        // RTLD_NOW resolves the library's symbols at load, so an unresolved function fails here
        // with dlerror's text and not at some later call.
        void* library = ::dlopen(ConverterPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<DllRegisterComponentProc>(::dlsym(library, "DllRegisterComponent"));
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg(), 1);
        ::dlclose(library);

        // The caller owns the feed; m_feed is a borrowed pointer to the latest one, good only
        // while that owner keeps it.
        SetLoaderDriveFeedFactory([this] {
            auto feed = std::make_unique<orbi::drives::ScriptedChangeFeed>();
            m_feed = feed.get();
            return feed;
        });
    }
    void TearDown() override
    {
        // The factory captures this fixture, so it must not stay installed after the fixture is
        // gone.
        SetLoaderDriveFeedFactory(nullptr);
        SetAspiDrives(nullptr);
        orbi::ReplaceDriveTable({});
        fs::remove_all(m_root);
    }

    // The pane's tree: the top-level item's index, and the children's texts.
    static QModelIndex RootIndex(CLoaderTreeCtrl* tree) { return tree->model()->index(0, 0); }
    static QModelIndex ChildIndex(CLoaderTreeCtrl* tree, QModelIndex parent, int row)
    {
        return tree->model()->index(row, 0, parent);
    }
    static QString Text(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }
    // The item's parents must be expanded: visualRect() is empty for an item under a collapsed
    // one, and the click would miss. Scrolling comes first because the rectangle is in viewport
    // coordinates and has to lie inside the viewport.
    static void Click(CLoaderTreeCtrl* tree, const QModelIndex& index)
    {
        tree->scrollTo(index);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    }
    static QString Selected(CLoaderTreeCtrl* tree) { return Text(tree->currentIndex()); }

    fs::path m_root;
    orbi::drives::Sources m_sources;
    orbi::testing::scsi::Script m_script;
    // Stays null until the factory runs, which is why the test asserts it before pushing changes.
    orbi::drives::ScriptedChangeFeed* m_feed = nullptr;
    Prompts m_prompts;
};

// The calls among `wanted`, in the order the converter received them.
std::vector<std::string> CallsAmong(const std::string& calls, const std::vector<std::string>& wanted)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    // The <= allows one empty last piece. For "SetHost;CreatePane;" (19 characters) the pieces
    // start at 0, 8 and 19; the one at 19 is empty and matches no name, and the next start, 20,
    // ends the loop. Text without a final semicolon is read to its end through the min().
    while (at <= calls.size()) {
        const std::size_t end = std::min(calls.find(';', at), calls.size());
        const std::string call = calls.substr(at, end - at);
        // Matching by prefix lets "SetImage" find "SetImage(8)" with its argument kept. A call is
        // added once per matching name, so no wanted name may be a prefix of another.
        for (const std::string& w : wanted)
            if (call.rfind(w, 0) == 0)
                out.push_back(call);
        at = end + 1;
    }
    return out;
}

TEST_F(LoaderPaneTest, TheConvertersDriveShowsItsPaneAndTheHistoryMovesByToolBarAndCommands)
{
    CHostApp app({"-nohw", "-nodb"});
    app.SetPromptSeam(&m_prompts);
    InstallProgramWindows(app);
    ASSERT_TRUE(app.InitInstance());
    CLoaderPane* pane = GetLoaderPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(g_pMainView, nullptr);
    EXPECT_EQ(g_pMainView->LoaderPane(), pane) << "the main view holds the loader pane";
    EXPECT_TRUE(g_pMainView->IsLoaderShown()) << "a CD-ROM drive gives it something to show";
    // isVisible() is true only when the parents are shown too, and the clicks need laid-out items,
    // so the frame gets a fixed size and is shown before the checks.
    app.MainFrame()->resize(1000, 760);
    app.MainFrame()->show();
    CLoaderTreeCtrl* tree = pane->Tree();
    EXPECT_EQ(orbi::host::ui::ControlId(pane->Splitter()), kLoaderSplitterId);
    EXPECT_EQ(pane->Splitter()->objectName(), QStringLiteral("LoadSplitter"));
    EXPECT_EQ(pane->Splitter()->GetPane(0), tree);
    EXPECT_EQ(pane->Splitter()->GetPane(1), pane->Morph());

    // Opened by the same path that was registered, so that Calls() reports what the host's
    // converter received.
    const TestComponentEntries converter(ConverterPath());
    ASSERT_TRUE(converter.Loaded());
    const QModelIndex root = RootIndex(tree);
    EXPECT_EQ(Text(root), QStringLiteral("Local Sampler"));
    ASSERT_EQ(tree->model()->rowCount(root), 1);
    const QModelIndex e = ChildIndex(tree, root, 0);
    EXPECT_EQ(Text(e), QStringLiteral("E:\\ (Test CDRom)"));
    EXPECT_EQ(Selected(tree), QStringLiteral("Local Sampler"));
    EXPECT_TRUE(pane->Morph()->List()->isVisible()) << "the root shows the drive list";
    EXPECT_EQ(pane->Morph()->List()->GetItemCount(), 1);

    CTLXFlatToolBar* bar = pane->CoolBar()->ToolBar();
    auto button = [&](int command) { return bar->GetButtonWidget(bar->CommandToIndex(command)); };
    ASSERT_NE(button(32773), nullptr);
    EXPECT_FALSE(button(32773)->isEnabled()) << "one node in the history";
    EXPECT_FALSE(button(32774)->isEnabled());
    EXPECT_FALSE(button(32775)->isEnabled()) << "the root is selected";

    Click(tree, e);
    ASSERT_EQ(Selected(tree), Text(e));
    QWidget* converterPane = pane->Morph()->findChild<QWidget*>(QStringLiteral("ProgramWindow"));
    ASSERT_NE(converterPane, nullptr) << "the converter's pane lives in the morph";
    EXPECT_TRUE(converterPane->isVisible());
    EXPECT_FALSE(pane->Morph()->List()->isVisible());
    EXPECT_FALSE(pane->Morph()->NoCdPane()->isVisible());
    EXPECT_EQ(converterPane->size(), pane->Morph()->size());
    EXPECT_TRUE(pane->SearchEnabled()) << "the converter accepts searches";
    EXPECT_TRUE(pane->CoolBar()->SearchBox()->isEnabled());

    // The child has to be on view before it can be clicked; see Click().
    tree->expand(e);
    const QModelIndex program = ChildIndex(tree, e, 0);
    ASSERT_EQ(Text(program), QStringLiteral("Test Program"));
    Click(tree, program);
    ASSERT_EQ(Selected(tree), QStringLiteral("Test Program"));
    // The drive letter sits in the top byte and the 3 from the script in the lowest: 'E' is 0x45,
    // so the value is 0x45000003, or 1157627907 in the log's decimal text.
    const int address = 'E' << 24 | 0 << 16 | 0 << 8 | 3;
    // The whole list is compared, so a repeated, missing or reordered call fails. Two nodes were
    // clicked, yet just one OnTreeSelect is expected, after AttachTree.
    EXPECT_EQ(CallsAmong(converter.Calls(), {"CreatePane", "SetHost", "SetImage", "ProbeDrive", "AttachTree",
                                             "OnTreeSelect"}),
              (std::vector<std::string>{"SetHost", "CreatePane", "SetHost", "SetImage(8)",
                                        "ProbeDrive(E:\\," + std::to_string(address) + ")", "AttachTree",
                                        "OnTreeSelect"}))
        << converter.Calls();

    // A right click on the converter's node goes to the converter.
    {
        // The event is sent by hand because a simulated right click from QTest does not produce a
        // context menu event. Its position is in viewport coordinates, with the global one derived
        // from it.
        const QPoint at = tree->visualRect(program).center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(tree->viewport(), &menu);
        EXPECT_NE(converter.Calls().find("OnTreeRightClick"), std::string::npos);
    }

    // The tool bar: Previous folder, Next folder, Up.
    EXPECT_TRUE(button(32773)->isEnabled());
    // The history is now root, E, program with the last one current, so there is nothing to go
    // forward to.
    EXPECT_FALSE(button(32774)->isEnabled());
    QTest::mouseClick(button(32773), Qt::LeftButton);
    EXPECT_EQ(Selected(tree), Text(e));
    EXPECT_TRUE(button(32774)->isEnabled());
    QTest::mouseClick(button(32774), Qt::LeftButton);
    EXPECT_EQ(Selected(tree), QStringLiteral("Test Program"));
    // Up selects the parent, and this counts as a new history step, as the commands below show.
    QTest::mouseClick(button(32775), Qt::LeftButton);
    EXPECT_EQ(Selected(tree), Text(e));
    // The main view's commands.
    ASSERT_TRUE(g_pMainView->OnCommand(32775));
    EXPECT_EQ(Selected(tree), QStringLiteral("Local Sampler"));
    ui::CommandState up;
    g_pMainView->UpdateCommand(32775, up);
    EXPECT_FALSE(up.enabled) << "Up on the root";
    // Two Ups have made the history root, E, program, E, root. Previous therefore gives E, and
    // Next gives the root again; had Up not been recorded, Next would lead to the program.
    g_pMainView->OnCommand(32773);
    EXPECT_EQ(Selected(tree), Text(e));
    g_pMainView->OnCommand(32774);
    EXPECT_EQ(Selected(tree), QStringLiteral("Local Sampler"));
    EXPECT_TRUE(pane->Morph()->List()->isVisible());
    EXPECT_FALSE(converterPane->isVisible());

    // The skinned colours: the background, and navy behind the selected item.
    Click(tree, e);
    // Lets pending repaints run, so the grab shows the new selection.
    QApplication::processEvents();
    const QImage shot = tree->viewport()->grab().toImage();
    const QRect selected = tree->visualRect(tree->currentIndex());
    bool background = false, navy = false;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            // pixel() returns alpha in the top byte; the mask drops it so that the value can be
            // compared with a plain RGB constant.
            const QRgb c = shot.pixel(x, y) & 0xFFFFFF;
            background = background || c == kLoaderBackground;
            // Navy counts only inside the selected item's rectangle, while the background colour
            // may be found anywhere in the viewport.
            navy = navy || (c == kLoaderSelected && selected.contains(x, y));
        }
    EXPECT_TRUE(background);
    EXPECT_TRUE(navy);

    // The settings page's options reach the pane.
    const int hits = pane->GetCommandState(13);
    orbi::host::settings::SoundseekPageModel page;
    page.Init();
    orbi::host::settings::SoundseekValues values{};
    page.OptionChanged(1387, values);
    EXPECT_EQ(pane->GetCommandState(13), hits ^ 2);

    // The disc goes and comes back: through the feed and the event loop.
    ASSERT_NE(m_feed, nullptr);
    auto disc = converter.Entry<void (*)(int)>("TestConverterDisc");
    ASSERT_NE(disc, nullptr);
    // Makes the converter stop recognising the disc. It is set before the change is pushed,
    // because the drive is looked at again when the event loop delivers that change.
    disc(0);
    m_feed->Push({'E', false});
    // The child is looked up afresh on each check: a plain QModelIndex such as e must not be kept
    // across changes to the model's rows.
    ASSERT_TRUE(PumpUntil([&] { return Text(ChildIndex(tree, root, 0)) == QStringLiteral("E:\\ (No CD)"); }));
    EXPECT_EQ(tree->model()->rowCount(ChildIndex(tree, root, 0)), 0) << "its nodes are gone";
    EXPECT_NE(converter.Calls().find("DetachTree"), std::string::npos);
    // A disc is reported while the converter still refuses it, which gives "Unknown Format" and
    // not "No CD".
    m_feed->Push({'E', true});
    ASSERT_TRUE(PumpUntil([&] { return Text(ChildIndex(tree, root, 0)) == QStringLiteral("E:\\ (Unknown Format)"); }));
    // No converter knows the disc: the selection goes back to where it was (the root).
    EXPECT_EQ(Selected(tree), QStringLiteral("Local Sampler"));
    EXPECT_TRUE(pane->Morph()->List()->isVisible());
    disc(1);
    // No removal is pushed in between: a second arrival alone must make the drive be examined
    // again, now with the converter accepting the disc.
    m_feed->Push({'E', true});
    ASSERT_TRUE(PumpUntil([&] { return Text(ChildIndex(tree, root, 0)) == QStringLiteral("E:\\ (Test CDRom)"); }));
    EXPECT_TRUE(converterPane->isVisible());

    // The selection has moved from the root back to the drive without a click.
    EXPECT_EQ(Selected(tree), Text(ChildIndex(tree, root, 0)));
    // The saved selection was used up: a drive no converter knows now shows the no-CD pane.
    disc(0);
    m_feed->Push({'E', false});
    // Both changes are queued before the loop runs. The text was "Test CDRom" until now, so the
    // wait below cannot be met by an old "Unknown Format".
    m_feed->Push({'E', true});
    ASSERT_TRUE(PumpUntil([&] { return Text(ChildIndex(tree, root, 0)) == QStringLiteral("E:\\ (Unknown Format)"); }));
    // Going through the root makes the next click a change of selection, whatever the disc change
    // left selected.
    Click(tree, root);
    Click(tree, ChildIndex(tree, root, 0));
    EXPECT_TRUE(pane->Morph()->NoCdPane()->isVisible());
    EXPECT_EQ(app.ExitInstance(), 0);
}

TEST_F(LoaderPaneTest, WithoutComponentsTheRootAndTheDriveShowTheDriveList)
{
    // SetUp has still registered the converter; -nocomp keeps it out, so the same scripted drive
    // reads "No CD" below.
    CHostApp app({"-nohw", "-nodb", "-nocomp"});
    app.SetPromptSeam(&m_prompts);
    InstallProgramWindows(app);
    ASSERT_TRUE(app.InitInstance());
    CLoaderPane* pane = GetLoaderPane();
    ASSERT_NE(pane, nullptr);
    app.MainFrame()->resize(1000, 760);
    app.MainFrame()->show();
    CLoaderTreeCtrl* tree = pane->Tree();
    const QModelIndex root = RootIndex(tree);
    EXPECT_EQ(tree->model()->rowCount(), 1);
    ASSERT_EQ(tree->model()->rowCount(root), 1);
    EXPECT_EQ(Text(ChildIndex(tree, root, 0)), QStringLiteral("E:\\ (No CD)"));
    EXPECT_TRUE(pane->Morph()->List()->isVisible());
    EXPECT_EQ(pane->Morph()->List()->GetItemCount(), 1);
    // A double click on the list's row selects the drive in the tree.
    CLoaderListCtrl* list = pane->Morph()->List();
    const QModelIndex row = list->model()->index(0, 0);
    EXPECT_EQ(row.data().toString(), QStringLiteral("E:\\ (No CD)"));
    // The rectangle comes from the list's own viewport, so the double click lands on the row whose
    // text was just checked.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    // The list and the tree stay in step: opening the row moves the tree's selection, and that in
    // turn swaps the list for the no-CD pane.
    EXPECT_EQ(Selected(tree), QStringLiteral("E:\\ (No CD)"));
    EXPECT_TRUE(pane->Morph()->NoCdPane()->isVisible());
    EXPECT_FALSE(pane->Morph()->List()->isVisible());
    // With no converter behind the selected drive there is nothing to search, so both the pane's
    // state and the box itself must be off.
    EXPECT_FALSE(pane->SearchEnabled());
    EXPECT_FALSE(pane->CoolBar()->SearchBox()->isEnabled());
    // The bands: "Search:" with the box, then the tool bar.
    CLoaderCoolBar* bar = pane->CoolBar();
    ASSERT_EQ(bar->GetBandCount(), 2);
    EXPECT_TRUE(bar->GetBandRect(0).contains(bar->SearchBox()->geometry()));
    EXPECT_GE(bar->SearchBox()->width(), 250);
    EXPECT_TRUE(bar->GetBandRect(1).contains(bar->ToolBar()->geometry()));
    // Far wider than the 1000 given to the frame, so this is the width set for the band and not
    // the space it takes on screen.
    EXPECT_EQ(bar->GetBandWidth(1), 32767);
    EXPECT_EQ(app.ExitInstance(), 0);
}

}  // namespace
