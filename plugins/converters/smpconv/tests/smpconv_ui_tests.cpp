// Smpconv.so offscreen: registered through its own DllRegisterComponent (as the registration
// tool calls it) and loaded by the navigation list into the program's loader pane over
// simulated drive D holding a three-partition Akai disc, clicked as a user clicks; and the
// component called directly on a tree of the test's own with a host that records what it is
// asked: the settings page, the walk over free channels, drops, the overwrite question, the
// instrument editor started per file, the temporary folder and a disc released mid-run.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>

#include "host/core/comp/nav_items.h"
#include "host/core/comp/navigation.h"
#include "host/core/doc/main_view.h"
#include "host/core/settings/settings_panel.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/database/ui/folder_list_dialog.h"
#include "platform/registry/registry.h"
#include "plugins/converters/kit/aspi_request.h"
#include "plugins/converters/orbconv/tests/view_helpers.h"
#include "plugins/converters/smpconv/tests/loader_disc.h"
#include "testing/build_paths.h"
#include "testing/component_host_double.h"
#include "testing/converter_fixture.h"
#include "testing/folder_files.h"
#include "testing/qt_modal.h"

namespace smpconv_test {
namespace {

namespace fs = std::filesystem;
namespace rt = orbi::testing;
using orbi::host::ui::FindControl;
using orbi::orbconv::testing::ChildNamed;
using orbi::orbconv::testing::Click;
using orbi::orbconv::testing::Rows;
using orbi::orbconv::testing::Text;

constexpr const char* kName = "Corvane S1000/S3000 Converter";
constexpr const char* kSettings = "Software\\Corvane\\OrbiStudio\\Settings";

std::vector<std::string> Children(QAbstractItemModel* model, const QModelIndex& parent)
{
    std::vector<std::string> names;
    for (int r = 0; r < model->rowCount(parent); ++r)
        names.push_back(Text(model->index(r, 0, parent)).toStdString());
    return names;
}

std::string Cell(QTreeView* list, int row, int column)
{
    return list->model()->index(row, column).data().toString().toStdString();
}

QPoint RowCenter(QTreeView* list, int row)
{
    return list->visualRect(list->model()->index(row, 0)).center();
}

void ContextMenuOn(QAbstractItemView* view, const QPoint& at)
{
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &e);
}

// The entries of an open popup menu: enabled and checked, by text.
struct Entry {
    bool enabled;
    bool checked;
};
using Entries = std::map<std::string, Entry>;

Entries OpenEntries()
{
    Entries entries;
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            entries[a->text().toStdString()] = {a->isEnabled(), a->isChecked()};
    return entries;
}

// Opens a menu with `open`, keeps its entries, then picks `pick` (or dismisses it).
Entries Menu(const std::function<void()>& open, const char* pick = nullptr)
{
    Entries seen;
    bool done = false;
    rt::WhileModal(open, [&] {
        if (done)
            return true;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return false;
        seen = OpenEntries();
        done = true;
        if (!pick || !rt::PickMenuEntry(pick))
            QTest::keyClick(menu, Qt::Key_Escape);
        return true;
    });
    return seen;
}

orbi::db::ui::CFolderBrowser* OpenBrowser()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<orbi::db::ui::CFolderBrowser*>(w); b && b->isVisible())
            return b;
    return nullptr;
}

class SmpconvUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        ASSERT_TRUE(library.Loaded()) << ::dlerror();
        image = orbi::testing::scsi::PrivatePath("akai3.img");
        ASSERT_TRUE(LoaderDisc().WriteFile(image));
        disc = InstallDriveD(image);
        home = orbi::HomeDirectory();
    }
    void TearDown() override
    {
        SetAspiDrives(nullptr);
        orbi::ReplaceDriveTable({});
    }
    orbi::testing::ConverterLibrary library{SMPCONV_LIBRARY};
    rt::PromptRecorder prompts;
    std::string image, home;
    std::shared_ptr<orbi::testing::scsi::Disc> disc;
};

TEST_F(SmpconvUiTest, TheLoaderPaneBrowsesTheDiscAndItsMenusFollowTheRows)
{
    ASSERT_TRUE(library.Register(kName));
    rt::LoaderProgram program;
    CLoaderPane* pane = program.Start();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(program.Drive(false), QStringLiteral("D:\\ (S1000 CDRom)"));
    CLoaderTreeCtrl* tree = pane->Tree();
    QAbstractItemModel* model = tree->model();
    const QModelIndex d = model->index(0, 0, model->index(0, 0));
    EXPECT_EQ(Children(model, d), (std::vector<std::string>{"PARTITION  A", "PARTITION  B", "PARTITION  C"}));
    const QModelIndex a = model->index(0, 0, d);
    EXPECT_EQ(Children(model, a), (std::vector<std::string>{"CONV", "ALPHA"})) << "table order";
    EXPECT_EQ(Children(model, model->index(1, 0, d)), std::vector<std::string>{"P2 VOL"});
    EXPECT_EQ(Children(model, model->index(2, 0, d)), std::vector<std::string>{"LAST"});

    auto* top = pane->Morph()->findChild<CDataListCtrl*>(QStringLiteral("Top"));
    auto* batch = pane->Morph()->findChild<CDataListCtrl*>(QStringLiteral("Bot"));
    ASSERT_TRUE(top && batch);
    QWidget* window = pane->Morph()->findChild<QWidget*>(QStringLiteral("ProgramWindow"));
    ASSERT_NE(window, nullptr);
    const QModelIndex conv = model->index(0, 0, a);
    Click(tree, conv);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Rows(top), (std::vector<std::string>{"PROG A", "PROG B", "PROG C"}))
        << "the first volume, selected by the drive's attaching, is listed at once";
    Click(tree, a);
    EXPECT_EQ(Rows(top), (std::vector<std::string>{"CONV", "ALPHA"}));
    EXPECT_EQ(Cell(top, 0, 1), "Volume");
    Click(tree, conv);
    ASSERT_EQ(Rows(top), (std::vector<std::string>{"PROG A", "PROG B", "PROG C"}));
    EXPECT_EQ(Cell(top, 0, 1), "Program");
    EXPECT_EQ(Cell(top, 1, 2), "4");
    EXPECT_EQ(Cell(top, 1, 3), "24-72");
    // In a list wider than its columns the Key Range column keeps its own width: its cells
    // stand under its title, not stretched to the list's right edge.
    const QSize before = top->size();
    top->resize(1200, before.height());
    int natural = 0;
    for (int column = 0; column < 4; ++column)
        natural += std::max(150, top->header()->sectionSizeHint(column));
    ASSERT_GT(top->viewport()->width(), natural + 40);
    for (int column = 0; column < 4; ++column) {
        const QRect cell = top->visualRect(top->model()->index(1, column));
        EXPECT_LE(cell.width(), std::max(150, top->header()->sectionSizeHint(column))) << "column " << column;
    }
    top->resize(before);
    const std::string shots = SMPCONV_SHOTS_DIR;
    fs::create_directories(shots);
    program.Drive(false);
    pane->grab().save(QString::fromStdString(shots + "/smpconv_loader_pane.png"));

    // Column 0 first sorts A to Z (creation counted as its first sort); column 2 most key groups first.
    QHeaderView* header = top->header();
    const auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    };
    clickHeader(0);
    EXPECT_EQ(Rows(top), (std::vector<std::string>{"PROG A", "PROG B", "PROG C"}));
    clickHeader(0);
    EXPECT_EQ(Rows(top), (std::vector<std::string>{"PROG C", "PROG B", "PROG A"}));
    clickHeader(2);
    EXPECT_EQ(Rows(top), (std::vector<std::string>{"PROG B", "PROG A", "PROG C"}));

    // A volume right-clicked in the tree: menu 136 on the context list, its combined editor
    // start grey; added to the batch twice, one row.
    const auto treeMenu = [&] { ContextMenuOn(tree, tree->visualRect(conv).center()); };
    Entries volumeMenu = Menu(treeMenu, "&Add to Batch");
    EXPECT_FALSE(volumeMenu["Comb2Orb -> Orbiedit"].enabled);
    EXPECT_TRUE(volumeMenu["Com&bine to Orb"].enabled);
    EXPECT_TRUE(volumeMenu["Merge Left/Right"].checked) << "the reader merges by default";
    Menu(treeMenu, "&Add to Batch");
    EXPECT_EQ(Rows(batch), std::vector<std::string>{"CONV"});
    const auto batchMenu = [&](int row) { return [&, row] { ContextMenuOn(batch, RowCenter(batch, row)); }; };
    Menu(batchMenu(0), "&Clear Batch");
    EXPECT_TRUE(Rows(batch).empty());

    // One program row in the batch: the per-program editor start; two rows: the combined one.
    const auto rowMenu = [&](int row) { return [&, row] { ContextMenuOn(top, RowCenter(top, row)); }; };
    top->clearSelection();
    Menu(rowMenu(1), "&Add to Batch");  // PROG A
    EXPECT_EQ(Rows(batch), std::vector<std::string>{"PROG A"});
    Entries one = Menu(batchMenu(0));
    EXPECT_TRUE(one["Conv2Orb -> Orbiedit"].enabled);
    EXPECT_FALSE(one["Comb2Orb -> Orbiedit"].enabled);
    top->clearSelection();
    Menu(rowMenu(0), "&Add to Batch");  // PROG B
    Entries two = Menu(batchMenu(0));
    EXPECT_FALSE(two["Conv2Orb -> Orbiedit"].enabled);
    EXPECT_TRUE(two["Comb2Orb -> Orbiedit"].enabled);
    EXPECT_TRUE(two["Set Batch Dbl Click Operation"].checked) << "the batch operation: a single click";
    window->grab().save(QString::fromStdString(shots + "/smpconv_batch.png"));

    // "&Import Waves" chosen as the programs' double click: a double click imports (the folder
    // browser opens; cancelled, the drive is unlocked again).
    top->clearSelection();
    int step = 0;
    rt::WhileModal(rowMenu(0), [&] {
        if (step == 0 && rt::PickMenuEntry("Set Prgm DblClick Operation"))
            step = 1;
        else if (step == 1 && OpenEntries().count("Act Like SingleClick") && rt::PickMenuEntry("&Import Waves"))
            step = 2;
        return step == 2;
    });
    ASSERT_EQ(step, 2);
    const auto doubleClickBrowses = [&] {
        bool browsed = false;
        rt::WhileModal([&] { QTest::mouseDClick(top->viewport(), Qt::LeftButton, {}, RowCenter(top, 2)); },
                       [&] {
                           if (auto* b = OpenBrowser()) {
                               browsed = true;
                               b->reject();
                           }
                           return browsed;
                       });
        return browsed;
    };
    EXPECT_TRUE(doubleClickBrowses());
    EXPECT_EQ(disc->LockCount(), 0) << "a cancelled folder choice unlocks the drive";
    // The operation menu dismissed: the operation before it stays.
    step = 0;
    rt::WhileModal(rowMenu(0), [&] {
        if (step == 0 && rt::PickMenuEntry("Set Prgm DblClick Operation"))
            step = 1;
        else if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                 step == 1 && menu && OpenEntries().count("Act Like SingleClick")) {
            EXPECT_TRUE(OpenEntries()["&Import Waves"].checked);
            QTest::keyClick(menu, Qt::Key_Escape);
            step = 2;
        }
        return step == 2;
    });
    EXPECT_TRUE(doubleClickBrowses());
    EXPECT_EQ(disc->LockCount(), 0);
    EXPECT_EQ(program.Exit(), 0);
}

// The host the component is given here: channels free by a table, the first free channel
// found, a drop target answered, and every load and wave kept.
class RecordingHost final : public rt::NullComponentHost {
public:
    struct Load {
        std::string path;
        int port;
        int channel;
        bool start;
    };
    bool free[4][16] = {};
    bool found = false;
    int foundPort = 0, foundChannel = 0;
    bool dropOnChannel = false;
    int dropPort = -1, dropChannel = -1;
    std::vector<Load> loads;

    std::vector<std::pair<std::string, bool>> waves;

    bool LoadInstrument(ComponentLoadRequest* r, bool start) override
    {
        loads.push_back({r->path, r->port, r->channel, start});
        return true;
    }
    bool AddWave(ComponentWaveRequest* r, bool downloadNow) override
    {
        waves.emplace_back(r->path, downloadNow);
        return true;
    }
    bool DropTargetFromPoint(ComponentDropQuery* q, bool) override
    {
        return dropOnChannel && q->kind == kDropInstrument;
    }
    bool ResolveDropTarget(ComponentDropQuery* q) override
    {
        if (!dropOnChannel || q->kind != kDropInstrument)
            return false;
        q->port = dropPort;
        q->channel = dropChannel;
        return true;
    }
    bool FindFreeChannel(ComponentLoadRequest* r) override
    {
        if (!found)
            return false;
        r->port = static_cast<std::uint8_t>(foundPort);
        r->channel = static_cast<std::uint8_t>(foundChannel);
        return true;
    }
    bool IsChannelFree(ComponentLoadRequest* r) override { return r->port < 4 && r->channel < 16 && free[r->port][r->channel]; }
};

// The component on a tree of the test's own, drive D attached, the first volume listed.
struct AttachedComponent {
    explicit AttachedComponent(const rt::ConverterLibrary& library) : component(library.Create())
    {
        parent.resize(900, 700);
        tree = new CDataTreeCtrl(&parent);
        tree->setGeometry(0, 0, 200, 700);
        tree->SetDisplayCallback([](DataDisplayInfo& info) {
            if (const auto* r = reinterpret_cast<const LoaderItemRecord*>(info.data))
                info.text = QString::fromLatin1(r->name);
        });
        std::snprintf(drive.name, sizeof drive.name, "D:\\ (S1000 CDRom)");
        drive.owner = &owner;
        driveItem = tree->InsertDataItem(nullptr, reinterpret_cast<DataKey>(&drive));
        parent.show();
        component->SetHost(&host);
        pane = component->CreatePane(&parent);
        pane->setGeometry(200, 0, 700, 700);
        component->SetImage(0, &owner);
    }
    bool Attach()
    {
        if (!component->ProbeDrive("D:\\", orbi::conv::PackScsiAddress('D', 0, 0, 1)) ||
            !component->AttachTree(tree, driveItem))
            return false;
        pane->show();
        HDATATREEITEM a = tree->GetChildItem(driveItem);
        component->OnTreeSelect(Record(a));
        component->OnTreeSelect(Record(tree->GetChildItem(a)));
        top = pane->findChild<CDataListCtrl*>(QStringLiteral("Top"));
        QCoreApplication::processEvents();
        return top && top->GetItemCount() == 3 && top->isVisible();
    }
    LoaderItemRecord* Record(HDATATREEITEM item) { return reinterpret_cast<LoaderItemRecord*>(tree->GetItemData(item)); }
    Entries MenuOnRow(int row, const char* pick = nullptr)
    {
        return Menu([&] { ContextMenuOn(top, RowCenter(top, row)); }, pick);
    }
    int owner = 0;
    QWidget parent;
    CDataTreeCtrl* tree = nullptr;
    LoaderItemRecord drive{};
    HDATATREEITEM driveItem = nullptr;
    RecordingHost host;
    std::unique_ptr<CConverterComponent, std::function<void(CConverterComponent*)>> component;
    QWidget* pane = nullptr;
    CDataListCtrl* top = nullptr;
};

// "Convert to Orb" from a tree item's menu, into `out` chosen in the folder browser.
bool ConvertFromTreeMenu(AttachedComponent& c, HDATATREEITEM item, const fs::path& out)
{
    int browsed = 0;
    rt::WhileModal(
        [&] {
            const QPoint at = c.tree->mapToGlobal(c.tree->visualRect(c.tree->model()->index(0, 0)).center());
            c.component->OnTreeRightClick(c.Record(item), at.x(), at.y());
        },
        [&] {
            if (browsed == 0 && rt::PickMenuEntry("Con&vert to Orb"))
                browsed = 1;
            else if (auto* b = browsed == 1 ? OpenBrowser() : nullptr) {
                b->setDirectory(QString::fromStdString(out.string()));
                QApplication::processEvents();
                b->accept();
                browsed = 2;
            }
            return browsed == 2;
        });
    return browsed == 2;
}

// F5 in the frame with a volume of the disc selected: the drive is read again, its first
// volume selected and listed without another click.
TEST_F(SmpconvUiTest, AfterF5TheFirstVolumeSelectedAgainIsListed)
{
    ASSERT_TRUE(library.Register(kName));
    rt::LoaderProgram program;
    CLoaderPane* pane = program.Start();
    ASSERT_NE(pane, nullptr);
    // F5 does nothing without an engine host; one that never started plays no voice.
    using orbi::host::GetEngineHost;
    using orbi::host::SetEngineHost;
    ASSERT_EQ(GetEngineHost(), nullptr);
    SetEngineHost(new orbi::host::CEngineHost(orbi::host::HostSeams{}));
    struct EngineHostGone {
        ~EngineHostGone()
        {
            delete orbi::host::GetEngineHost();
            orbi::host::SetEngineHost(nullptr);
        }
    } engineHostGone;
    QWidget* frame = pane->window();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    CLoaderTreeCtrl* tree = pane->Tree();
    QAbstractItemModel* model = tree->model();
    const QModelIndex d = model->index(0, 0, model->index(0, 0));
    auto* top = pane->Morph()->findChild<CDataListCtrl*>(QStringLiteral("Top"));
    ASSERT_NE(top, nullptr);
    const std::vector<std::string> firstVolume{"PROG A", "PROG B", "PROG C"};
    // Another volume selected and listed.
    Click(tree, model->index(0, 0, model->index(1, 0, d)));
    ASSERT_EQ(Text(tree->currentIndex()).toStdString(), "P2 VOL");
    ASSERT_NE(Rows(top), firstVolume);

    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : frame, Qt::Key_F5);
    const QModelIndex a = model->index(0, 0, model->index(0, 0, model->index(0, 0)));
    ASSERT_EQ(Text(a).toStdString(), "PARTITION  A") << "the drive was read again";
    EXPECT_EQ(Text(tree->currentIndex()).toStdString(), "CONV") << "its first volume selected";
    EXPECT_EQ(Rows(top), firstVolume);
    // A click on the selected volume keeps its list.
    Click(tree, tree->currentIndex());
    EXPECT_EQ(Rows(top), firstVolume);
}

TEST_F(SmpconvUiTest, TheComponentsEntriesAndItsSettingsPage)
{
    EXPECT_EQ(library.Entry<TLXGetComponentInterfaceProc>("TLXGetComponentInterface")(0x11040), nullptr);
    EXPECT_EQ(library.Entry<DllRegisterComponentProc>("DllUnregisterComponent")(), 1);
    {
        const auto component = library.Create();
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->GetCaps(), 3);
        char name[64];
        ASSERT_TRUE(component->GetName(name, sizeof name));
        EXPECT_STREQ(name, "S1000 CDRom");
        EXPECT_EQ(component->ExecuteCommand(18), 0);
        EXPECT_EQ(component->GetCommandState(18), 0);
        EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_TmpDirPath", "(none)"),
                  orbi::ModuleDirectory())
            << "written at construction from the install folder (missing: the program's folder)";
    }
    struct Case {
        DWORD apply, program, other, batch;
        int checked;  // control id, 0: none
    };
    const Case cases[] = {
        {0, 32782, 32785, 0, 0},         // All, differing: nothing selected
        {0, 32809, 32810, 32808, 1023},  // All, the same button
        {2, 32785, 0, 0, 1022},          // another kind's id: single click
        {1, 32782, 32803, 0, 1016},      // NonPrograms: the other rows' operation
        {2, 32809, 32803, 0, 1023},      // Programs
        {3, 0, 0, 32827, 1025},          // Batch Items
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checked);
        orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_DblClkApply", c.apply);
        orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_DblClkOptPrg", c.program);
        orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_DblClkOptVol", c.other);
        orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_DblClkOptBch", c.batch);
        const auto component = library.Create();
        QWidget parent;
        QWidget* view = component->CreateView(&parent);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->windowTitle(), QStringLiteral("Smpconv"));
        EXPECT_FALSE(view->isVisible());
        std::vector<int> checked;
        for (int id : {1013, 1014, 1016, 1023, 1024, 1025, 1026, 1027, 1028, 1022})
            if (auto* b = qobject_cast<QAbstractButton*>(FindControl(view, id)); b && b->isChecked())
                checked.push_back(id);
        EXPECT_EQ(checked, c.checked ? std::vector<int>{c.checked} : std::vector<int>{});
    }

    // "All" with differing operations: Apply stores a single click for all three.
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_DblClkApply", 0);
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_DblClkOptPrg", 32782);
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_DblClkOptVol", 32785);
    const auto component = library.Create();
    QWidget parent;
    parent.resize(500, 480);
    QWidget* view = component->CreateView(&parent);
    component->ShowView(true);
    parent.show();
    auto* apply = qobject_cast<QPushButton*>(FindControl(view, 1));
    auto* merge = qobject_cast<QCheckBox*>(FindControl(view, 1010));
    ASSERT_TRUE(apply && merge);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(merge->isChecked());
    QTest::mouseClick(merge, Qt::LeftButton);
    EXPECT_TRUE(apply->isEnabled());
    const std::string shots = SMPCONV_SHOTS_DIR;
    fs::create_directories(shots);
    view->grab().save(QString::fromStdString(shots + "/smpconv_settings.png"));
    QTest::mouseClick(apply, Qt::LeftButton);
    for (const char* value : {"SmpconvCfg_DblClkOptPrg", "SmpconvCfg_DblClkOptVol", "SmpconvCfg_DblClkOptBch"})
        EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kSettings, value, 99), 0u) << value;
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_MergeLR", 99), 0u);
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_FilterOn", 99), 8u);
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_AutoClnTmpDir", 99), 1u);
    EXPECT_FALSE(apply->isEnabled());

    // A cancelled Browse keeps the folder: Apply never stores an empty one.
    auto* path = qobject_cast<QLineEdit*>(FindControl(view, 1017));
    ASSERT_NE(path, nullptr);
    const QString before = path->text();
    bool browsed = false;
    rt::WhileModal([&] { QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(view, 1018)), Qt::LeftButton); },
                   [&] {
                       if (auto* b = OpenBrowser()) {
                           browsed = true;
                           b->reject();
                       }
                       return browsed;
                   });
    EXPECT_TRUE(browsed);
    EXPECT_EQ(path->text(), before);
    EXPECT_FALSE(before.isEmpty());
}

// The settings view is a page of the program's Settings: the navigation list's "Settings"
// clicked, then the converter's tab; what it applies is stored.
TEST_F(SmpconvUiTest, TheSettingsViewOpensAsAPageOfTheProgramsSettings)
{
    ASSERT_TRUE(library.Register(kName));
    rt::LoaderProgram program;
    ASSERT_NE(program.Start(), nullptr);
    auto* navigation = qobject_cast<orbi::comp::CNavigationMorph*>(g_pMainView->NavigationMorph());
    ASSERT_NE(navigation, nullptr);
    QListWidget* list = navigation->Pane()->ListBox();
    int row = 0;
    while (row < list->count() && list->item(row)->text() != QStringLiteral("Settings"))
        ++row;
    ASSERT_LT(row, list->count()) << "no Settings in the navigation list";
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    auto* panel = qobject_cast<orbi::host::settings::CSettingsPanel*>(
        orbi::comp::GetNavItemList()->FindById(orbi::comp::kViewSettings)->mainWindow);
    ASSERT_TRUE(panel && panel->isVisible());

    CFolderTabMorph* morph = panel->Morph();
    CTLXFolderTabCtrl* tabs = morph->GetTabCtrl();
    int tab = 0;
    while (tab < tabs->GetTabCount() && tabs->GetTab(tab)->text != QStringLiteral("Smpconv"))
        ++tab;
    ASSERT_LT(tab, tabs->GetTabCount()) << "no tab of the converter's settings";
    EXPECT_EQ(tab, 4) << "the converter's page after General, Sampler, Hardware/Routing and Soundseek";
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->GetTab(tab)->rect.center());
    QWidget* view = morph->GetCurrentPageWindow();
    ASSERT_TRUE(view && view->isVisible()) << "the tab click did not show a page";
    EXPECT_EQ(view->objectName(), QStringLiteral("Smpconv"));
    EXPECT_GT(view->width(), 300);
    const std::string shots = SMPCONV_SHOTS_DIR;
    fs::create_directories(shots);
    panel->grab().save(QString::fromStdString(shots + "/smpconv_settings_page.png"));

    auto* merge = qobject_cast<QCheckBox*>(FindControl(view, 1010));
    auto* apply = qobject_cast<QPushButton*>(FindControl(view, 1));
    ASSERT_TRUE(merge && apply && merge->isVisible());
    const bool merged = merge->isChecked();
    QTest::mouseClick(merge, Qt::LeftButton);
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_MergeLR", 99), merged ? 0u : 8u);
}

TEST_F(SmpconvUiTest, OperationsPlaceFilesAskBeforeOverwritingStartTheEditorAndStopWhenTheDiscGoes)
{
    const std::string root = orbi::PathJoin(home, "tmproot");
    fs::remove_all(root);
    fs::create_directories(root);
    orbi::reg::WriteString(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_TmpDirPath", root);
    AttachedComponent c(library);
    ASSERT_TRUE(c.Attach());
    EXPECT_EQ(rt::scsi::Disc::kSector, 2048u);

    // Three files from port 1 channel 15 with port 2 channel 0 busy: 1/15, 2/1, 2/2.
    c.host.found = true;
    c.host.foundPort = 1;
    c.host.foundChannel = 15;
    c.host.free[1][15] = c.host.free[2][1] = c.host.free[2][2] = true;
    c.top->selectAll();
    ASSERT_FALSE(c.MenuOnRow(0, "Conv2Orb -> 1stAvailChan").empty()) << "no menu on the row";
    ASSERT_EQ(c.host.loads.size(), 3u) << (prompts.texts.empty() ? "" : prompts.texts.back());
    const int expected[3][2] = {{1, 15}, {2, 1}, {2, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.host.loads[i].port, expected[i][0]) << i;
        EXPECT_EQ(c.host.loads[i].channel, expected[i][1]) << i;
        EXPECT_EQ(c.host.loads[i].start, i == 2) << i;
        EXPECT_EQ(fs::path(c.host.loads[i].path).parent_path(), fs::path(root) / "Temp");
    }
    EXPECT_EQ(disc->LockCount(), 0);

    // "Import -> Piano": the program's waves written into Temp and given to the keyboard, the
    // last one told.
    c.top->clearSelection();
    c.MenuOnRow(2, "Import -> Piano");  // PROG C: one sample
    ASSERT_FALSE(c.host.waves.empty());
    for (std::size_t i = 0; i < c.host.waves.size(); ++i) {
        const fs::path wave(c.host.waves[i].first);
        EXPECT_EQ(wave.extension(), ".wav");
        EXPECT_EQ(wave.parent_path(), fs::path(root) / "Temp" / "PROG C") << "the program's own folder";
        EXPECT_TRUE(fs::exists(wave));
        EXPECT_EQ(c.host.waves[i].second, i + 1 == c.host.waves.size());
    }
    c.top->selectAll();

    // Dropped on a channel row while no channel is free: every file there. The files are in
    // Temp already: "No" overwrites all after one question.
    c.host.loads.clear();
    std::memset(c.host.free, 0, sizeof c.host.free);
    c.host.found = false;
    c.host.dropOnChannel = true;
    c.host.dropPort = 2;
    c.host.dropChannel = 7;
    int questions = 0;
    prompts.answer = [&](const std::string& text) {
        if (text.rfind("You are about to overwrite the file:", 0) == 0) {
            ++questions;
            return IDNO;
        }
        return IDOK;
    };
    QWidget* v = c.top->viewport();
    const QPoint from = RowCenter(c.top, 0);
    const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButton b, Qt::MouseButtons bs) {
        QMouseEvent e(type, QPointF(at), QPointF(v->mapToGlobal(at)), b, bs, Qt::NoModifier);
        QApplication::sendEvent(v, &e);
    };
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPoint(0, 40), Qt::NoButton, Qt::LeftButton);
    // The row's picture follows the pointer, 15 pixels below it, while the drag runs.
    QWidget* image = c.top->DragImage();
    ASSERT_TRUE(image && image->isVisible()) << "the dragged row shows no drag image";
    EXPECT_EQ(image->pos(), v->mapToGlobal(from + QPoint(0, 55)));
    EXPECT_EQ(image->height(), c.top->visualRect(c.top->model()->index(0, 0)).height());
    EXPECT_GE(image->width(), c.top->header()->sectionSize(0));
    mouse(QEvent::MouseButtonRelease, from + QPoint(0, 60), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(c.top->DragImage(), nullptr) << "the drag image outlives the drag";
    EXPECT_EQ(questions, 1);
    ASSERT_EQ(c.host.loads.size(), 3u);
    for (const auto& l : c.host.loads)
        EXPECT_TRUE(l.port == 2 && l.channel == 7) << l.port << "/" << l.channel;
    c.top->clearSelection();
    c.MenuOnRow(1, "&Add to Batch");
    c.pane->grab().save(QString::fromStdString(std::string(SMPCONV_SHOTS_DIR) + "/smpconv_pane.png"));

    // "Comb2Orb -> Orbiedit" on two selected rows: one file, one editor start with the file as
    // its one argument.
    const std::string install = orbi::PathJoin(home, "install");
    fs::create_directories(install);
    {
        std::ofstream script(install + "/Orbiedit");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" \"$PWD\" >> \"" << install << "/args.txt\"\n";
    }
    ::chmod((install + "/Orbiedit").c_str(), 0700);
    orbi::reg::WriteString(HKEY_CURRENT_USER, kSettings, "InstallDirectory", install);
    c.top->clearSelection();
    for (int row : {0, 1})
        c.top->selectionModel()->select(c.top->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    c.MenuOnRow(0, "Comb2Orb -> Orbiedit");
    const std::string args = install + "/args.txt";
    const auto lines = [&] {
        const std::string bytes = rt::FileBytes(args);
        return std::count(bytes.begin(), bytes.end(), '\n');
    };
    ASSERT_TRUE(rt::PumpUntil([&] { return lines() >= 3; }, 30000)) << "the editor did not record its arguments";
    const std::vector<std::string> orbs = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(install + "/Temp"))
            if (e.path().extension() == ".orb")
                found.push_back(e.path().filename().string());
        return found;
    }();
    EXPECT_EQ(orbs, std::vector<std::string>{"PROG A.orb"}) << "combined once";
    EXPECT_EQ(rt::FileBytes(args), "1\n" + install + "/Temp/PROG A.orb\n" + install + "\n");

    // The disc converted from its own menu into a chosen folder: the disc's folder is named
    // after the converter, partitions without programs convert nothing and the run goes on.
    const fs::path out = fs::path(home) / "out";
    fs::create_directories(out);
    ASSERT_TRUE(ConvertFromTreeMenu(c, c.driveItem, out));
    const fs::path discFolder = out / "S1000 CDRom";
    EXPECT_TRUE(fs::exists(discFolder / "PARTITION  A" / "CONV" / "PROG A.orb"));
    EXPECT_TRUE(fs::exists(discFolder / "PARTITION  A" / "CONV" / "PROG C.orb"));
    EXPECT_TRUE(fs::is_directory(discFolder / "PARTITION  C" / "LAST")) << "the run went past the empty partitions";
    EXPECT_EQ(disc->LockCount(), 0);

    // Merge unchecked on the settings page: stored 0, the menus lose their check mark.
    // The menus' toggle flips the reader's own merge flag, and the check mark shows it.
    const bool merging = c.MenuOnRow(0)["Merge Left/Right"].checked;
    c.MenuOnRow(0, "Merge Left/Right");
    EXPECT_EQ(c.MenuOnRow(0)["Merge Left/Right"].checked, !merging);
    if (merging)
        c.MenuOnRow(0, "Merge Left/Right");
    EXPECT_TRUE(c.MenuOnRow(0)["Merge Left/Right"].checked);
    QWidget* view = c.component->CreateView(&c.parent);
    QTest::mouseClick(qobject_cast<QCheckBox*>(FindControl(view, 1010)), Qt::LeftButton);
    QTest::mouseClick(qobject_cast<QPushButton*>(FindControl(view, 1)), Qt::LeftButton);
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_MergeLR", 99), 0u);
    EXPECT_FALSE(c.MenuOnRow(0)["Merge Left/Right"].checked);

    // The disc released while a run goes on: the run ends with a message, the release follows
    // it, Temp stays ("SmpconvCfg_AutoClnTmpDir" 1).
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_AutoClnTmpDir", 1);
    c.host.loads.clear();
    c.host.dropOnChannel = false;
    struct ReleaseOnShow : QObject {
        std::function<void()> release;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Show && o->objectName() == QLatin1String("ConversionProgress") && release) {
                auto r = std::move(release);
                release = nullptr;
                r();
            }
            return false;
        }
    } filter;
    filter.release = [&] {
        disc->Eject();
        c.component->DetachTree();
    };
    qApp->installEventFilter(&filter);
    prompts.texts.clear();
    c.MenuOnRow(0, "Conv2Orb -> 1stAvailChan");
    qApp->removeEventFilter(&filter);
    EXPECT_FALSE(filter.release) << "the run started";
    EXPECT_NE(std::find(prompts.texts.begin(), prompts.texts.end(),
                        "The disc was released during the conversion: the conversion has stopped."),
              prompts.texts.end());
    EXPECT_TRUE(c.host.loads.empty());
    EXPECT_EQ(c.tree->GetChildItem(c.driveItem), nullptr) << "released once the run ended";
    EXPECT_EQ(c.top->GetItemCount(), 0);
    EXPECT_TRUE(fs::exists(fs::path(root) / "Temp" / "PROG A.orb")) << "Temp is emptied only by the menu";
    EXPECT_EQ(disc->LockCount(), 0);
}

// Faults on the disc are said, once each, never shown as empty items without a word:
// partitions the disc names but does not hold, a partition that cannot be read, a volume whose
// directory lies outside its partition (when it is opened) and a program whose block chain is
// broken (when it is converted).
TEST_F(SmpconvUiTest, FaultsOnTheDiscAreSaidOnceEach)
{
    const std::string root = orbi::PathJoin(home, "tmproot");
    fs::remove_all(root);
    fs::create_directories(root);
    orbi::reg::WriteString(HKEY_CURRENT_USER, kSettings, "SmpconvCfg_TmpDirPath", root);
    const akaiimg::Image good = LoaderDisc();
    const struct {
        const char* name;
        std::function<void(akaiimg::Image&)> damage;
        std::function<void(AttachedComponent&)> use;  // after the disc is listed
        const char* said;                              // the one message, in part
    } cases[] = {
        {"partitions named but not held", [](akaiimg::Image& im) { im.Partitions(5, kPartSize); }, {},
         "The disc names 5 partition(s), but partition(s) D, E could not be read from it (Can't read from the CD)"},
        {"a volume's directory outside its partition",
         [](akaiimg::Image& im) { im.Volume(1, 0, "P2 VOL", 1, kPartSize + 5); },
         [](AttachedComponent& c) {
             HDATATREEITEM b = c.tree->GetNextSiblingItem(c.tree->GetChildItem(c.driveItem));
             c.component->OnTreeSelect(c.Record(c.tree->GetChildItem(b)));
         },
         "The volume P2 VOL could not be read (Bad volume directory block); its programs are not listed."},
        {"a program's block chain broken",
         [](akaiimg::Image& im) { im.Fat(0, 100, 7680); },  // PROG A, a one-block program, chained on
         [](AttachedComponent& c) {
             c.host.found = true;
             c.host.free[0][0] = true;
             c.top->clearSelection();
             c.MenuOnRow(0, "Conv2Orb -> 1stAvailChan");
         },
         "Invalid 2nd Program Block Index Encountered: 1E00"},
        {"a partition that cannot be read",
         [&](akaiimg::Image& im) { disc->SetUnreadable(static_cast<std::uint32_t>(im.BlockOffset(1, 0) / 2048)); }, {},
         "The disc names 3 partition(s), but partition(s) B could not be read from it (Can't read from the CD)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        akaiimg::Image im = good;
        c.damage(im);
        ASSERT_TRUE(im.WriteFile(image));
        prompts.texts.clear();
        AttachedComponent attached(library);
        ASSERT_TRUE(attached.Attach());
        if (c.use) {
            EXPECT_TRUE(prompts.texts.empty()) << prompts.texts.front();
            c.use(attached);
        }
        EXPECT_EQ(prompts.texts.size(), 1u) << (prompts.texts.empty() ? "nothing said" : prompts.texts.back());
        if (!prompts.texts.empty()) {
            EXPECT_NE(prompts.texts[0].find(c.said), std::string::npos) << prompts.texts[0];
        }
        EXPECT_EQ(disc->LockCount(), 0);
    }
}

// "Convert to Orb" on a partition goes past what it cannot convert: a volume that cannot be read
// and a broken program are skipped, everything else is converted, and one message names what
// was converted and what was not; a program none of whose samples is on the disc wrote no file
// and is among the ones not converted. No folder is left for the unreadable volume.
TEST_F(SmpconvUiTest, AConversionGoesPastWhatItCannotReadAndSaysSo)
{
    const fs::path out = fs::path(home) / "past";
    // Partition A's "Convert to Orb" from its tree item's menu, into `out`.
    const auto convertPartition = [&](AttachedComponent& c) {
        EXPECT_TRUE(c.component->ProbeDrive("D:\\", orbi::conv::PackScsiAddress('D', 0, 0, 1)));
        EXPECT_TRUE(c.component->AttachTree(c.tree, c.driveItem));
        c.pane->show();
        QCoreApplication::processEvents();
        fs::remove_all(out);
        fs::create_directories(out);
        return ConvertFromTreeMenu(c, c.tree->GetChildItem(c.driveItem), out);
    };
    // The run's closing messages (the instrument files' upgrade may say more).
    const auto runReports = [&] {
        std::vector<std::string> reports;
        for (const std::string& t : prompts.texts)
            if (t.find("Not converted") != std::string::npos)
                reports.push_back(t);
        return reports;
    };
    akaiimg::Image im = LoaderDisc({ProgramA(), ProgramB(), ProgramC(), ProgramWithoutSamples()});
    im.Volume(0, 0, "BROKEN", 1, kPartSize + 5);  // its directory lies outside the partition
    im.Volume(0, 1, "CONV", 1, kDirBlock);
    im.Fat(0, 101, 7680);  // PROG B (from block 101) chained on into nothing
    ASSERT_TRUE(im.WriteFile(image));
    {
        AttachedComponent c(library);
        prompts.texts.clear();
        ASSERT_TRUE(convertPartition(c));
        const fs::path part = out / "PARTITION  A";
        EXPECT_TRUE(fs::exists(part / "CONV" / "PROG A.orb"));
        EXPECT_TRUE(fs::exists(part / "CONV" / "PROG C.orb")) << "the run went past the broken program";
        EXPECT_FALSE(fs::exists(part / "CONV" / "PROG B.orb"));
        EXPECT_FALSE(fs::exists(part / "CONV" / "NO SAMPLES.orb"));
        EXPECT_EQ(rt::FileBytes(part / "CONV" / "CONV.txt"), "NO SAMPLES\r\n") << "the list file names it";
        EXPECT_FALSE(fs::exists(part / "BROKEN")) << "no folder for a volume that could not be read";
        const std::vector<std::string> reports = runReports();
        ASSERT_EQ(reports.size(), 1u) << (prompts.texts.empty() ? "nothing said" : prompts.texts.back());
        const std::string& said = reports[0];
        for (const char* named : {"PROG A", "PROG C", "BROKEN", "Bad volume directory block", "PROG B",
                                  "Invalid 2nd Program Block Index Encountered", "NO SAMPLES (CONV)"})
            EXPECT_NE(said.find(named), std::string::npos) << named << " not in: " << said;
        const auto converted = said.find("Converted"), notConverted = said.find("Not converted");
        ASSERT_NE(converted, std::string::npos) << said;
        ASSERT_NE(notConverted, std::string::npos) << said;
        EXPECT_LT(said.find("PROG A"), notConverted) << said;
        EXPECT_LT(said.find("PROG C"), notConverted) << said;
        EXPECT_GT(said.find("PROG B"), notConverted) << said;
        EXPECT_GT(said.find("BROKEN"), notConverted) << said;
        EXPECT_GT(said.find("NO SAMPLES"), notConverted) << said;
        EXPECT_EQ(disc->LockCount(), 0);
    }

    // Nothing of the partition readable: no folder is left for it either.
    akaiimg::Image none = LoaderDisc();
    none.Volume(0, 0, "BROKEN", 1, kPartSize + 5);
    none.Volume(0, 5, "GONE", 1, kPartSize + 9);
    ASSERT_TRUE(none.WriteFile(image));
    AttachedComponent d(library);
    prompts.texts.clear();
    ASSERT_TRUE(convertPartition(d));
    EXPECT_FALSE(fs::exists(out / "PARTITION  A")) << "an empty folder was left";
    ASSERT_EQ(runReports().size(), 1u) << (prompts.texts.empty() ? "nothing said" : prompts.texts.back());
    // The disc's attach lists its first volume, which says it cannot be read; then only the
    // run's closing message.
    ASSERT_EQ(prompts.texts.size(), 2u) << prompts.texts.back();
    EXPECT_NE(prompts.texts[0].find("The volume BROKEN could not be read"), std::string::npos) << prompts.texts[0];
    EXPECT_EQ(prompts.texts[1], runReports()[0]);
    const std::string said = runReports()[0];
    EXPECT_NE(said.find("BROKEN"), std::string::npos) << said;
    EXPECT_NE(said.find("GONE"), std::string::npos) << said;
    EXPECT_EQ(said.find("Converted"), std::string::npos) << "nothing was converted: " << said;
    EXPECT_EQ(disc->LockCount(), 0);
}

}  // namespace
}  // namespace smpconv_test
