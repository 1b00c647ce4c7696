// The database component's rules over a database of the test's own and a scripted tree:
// drive nodes (fixed C, network N, CD-ROM E), folder numbers and paths of every kind, the
// command table, refreshes while the list shows tree records, a damaged folder tree, and
// searches within the selected folder.
#include "host/database/database_component.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "host/core/util/settings.h"
#include "host/database/tests/database_fixture.h"
#include "host/database/tests/script_tree.h"
#include "host/database/tests/vector_rows.h"

namespace orbi::db {
namespace {

using testing::ScriptTree;
using testing::VectorRows;

// SetUp stores three Orb files in a real database, and Make then lays a component over a scripted
// tree and a list held in memory, with drive types, labels and conversion answered by lambdas.
// Selecting a tree node calls back into OnTreeSelect, which fills the list, so a test acts by
// selecting nodes or running commands and reads the names back from tree and list. Make is
// separate from SetUp so that a test can first change a setting or the stored folders. The
// expected node images are offsets from this base.
constexpr int kBase = 10;

// The list side of the component, over rows a test can read. The rows must stay declared before
// the model, because members are built in declaration order and the model is constructed from
// them.
class Rows final : public ComponentListPort {
public:
    Rows() : model(rows, {}) {}
    CResultListModel& Model() override { return model; }
    void SetFirstColumnMode(int mode) override { model.SetFirstColumnMode(mode); }
    // Focus alone is not enough; a row must be selected as well.
    bool HasFocusAndSelection() override { return focused && model.SelectedCount() > 0; }
    VectorRows rows;
    CResultListModel model;
    bool focused = false;
};

class Component : public testing::DatabaseFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the paths and the drive mapping used below come from
        // it.
        DatabaseFixture::SetUp();
        net = Map('N', "net");
        // Removes settings left by an earlier test, so that the toggles start from their defaults.
        RegDeleteTree(HKEY_CURRENT_USER, orbi::host::kSettingsKey);
        std::filesystem::create_directories(c + "/Piano/Grand");
        std::filesystem::create_directories(c + "/Strings");
        ASSERT_TRUE(testing::WriteOrb(c + "/Piano/Grand/grand piano.orb", {"Concert"}));
        ASSERT_TRUE(testing::WriteOrb(c + "/Piano/upright piano.orb", {"Upright"}));
        ASSERT_TRUE(testing::WriteOrb(c + "/Strings/violin.orb", {"Violin"}));
        Open();
        // The tree these files give is Piano with a subfolder Grand, and Strings; each folder
        // holds one file of its own.
        for (const char* path : {"/Piano/Grand/grand piano.orb", "/Piano/upright piano.orb", "/Strings/violin.orb"})
            ASSERT_EQ(db->AddFile((c + path).c_str()), kStatusAdded) << path;
        // The handle is dropped, so a test starts from what was stored and not from an object
        // still in use.
        db.reset();
    }
    void TearDown() override
    {
        // The component writes a setting as it goes, so it is destroyed before the base fixture
        // takes down its surroundings.
        component.reset();
        DatabaseFixture::TearDown();
    }

    void Make()
    {
        ComponentEnvironment env;
        // Asked again on each call, which lets a test mount drive F later by changing one flag.
        env.driveType = [this](const char* root) -> UINT {
            switch (root[0]) {
            case 'C': return DRIVE_FIXED;
            case 'N': return DRIVE_REMOTE;
            case 'E': return DRIVE_CDROM;
            case 'F': return mountedLater ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
            default: return DRIVE_NO_ROOT_DIR;
            }
        };
        env.volumeLabel = [](char letter) { return letter == 'C' ? std::string("System") : std::string(); };
        // Nothing is converted: the path and mode are noted for the test, and the call reports
        // success.
        env.upgrade = [this](const std::string& path, int mode) {
            upgrades.emplace_back(path, mode);
            return true;
        };
        component = std::make_unique<CSoundseekComponentModel>(tree, list, env);
        // Set before AttachTree, which makes the drive nodes whose images count from this base.
        component->SetImageBase(kBase);
        std::strcpy(rootNode.name, "Local Sampler");
        // The root begins as a node of another owner; AttachTree later puts the database's own
        // record in its place.
        rootNode.owner = &morphToken;
        rootNode.driveIndex = -1;
        root = tree.Insert(nullptr, &rootNode);
        // Selections of nodes with a foreign record are passed over, since the component can only
        // handle records it owns.
        tree.onSelect = [this](LoaderItemRecord* node) {
            if (component->IsOwn(node))
                component->OnTreeSelect(node);
        };
        component->AttachTree(root);
    }
    // Looks among the direct children only and returns null when no name matches. Tests call it
    // again after a refresh, because nodes found earlier may no longer exist.
    LoaderItem Child(LoaderItem parent, const std::string& name)
    {
        for (LoaderItem item = tree.FirstChild(parent); item; item = tree.NextSibling(item))
            if (tree.Data(item) && name == tree.Data(item)->name)
                return item;
        return nullptr;
    }
    LoaderItem DriveC() { return Child(root, "C:\\ (System)"); }

    std::string net;
    ScriptTree tree;
    Rows list;
    LoaderItemRecord rootNode{};
    // Only the address matters: it serves as an owner mark that differs from the component's.
    int morphToken = 0;
    LoaderItem root = nullptr;
    std::unique_ptr<CSoundseekComponentModel> component;
    std::vector<std::pair<std::string, int>> upgrades;
    bool mountedLater = false;  // drive F
};

TEST_F(Component, DriveNodesForFixedAndNetworkDrivesOnlyAndTheNetworkDriveStaysAfterARefresh)
{
    Make();
    EXPECT_EQ(tree.ChildNames(root), "C:\\ (System),N:\\");  // E is a CD-ROM drive
    // The cast from the tree's record to the folder record relies on the common part lying at its
    // start.
    const auto* c = reinterpret_cast<SoundseekFolderRecord*>(tree.Data(DriveC()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->item.image, kBase + 1);
    EXPECT_EQ(c->item.selectedImage, kBase + 1);
    EXPECT_EQ(c->subKind, kSubKindFixedDrive);
    EXPECT_EQ(c->item.owner, component->Owner());
    EXPECT_EQ(c->item.driveIndex, -1);
    const auto* n = reinterpret_cast<SoundseekFolderRecord*>(tree.Data(Child(root, "N:\\")));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->item.image, kBase + 2);
    EXPECT_EQ(n->subKind, kSubKindOtherDrive);
    // Only folders become tree nodes; the Orb files appear in the list.
    EXPECT_EQ(tree.ChildNames(DriveC()), "Piano,Strings");
    LoaderItem piano = Child(DriveC(), "Piano");
    EXPECT_EQ(tree.ChildNames(piano), "Grand");
    // A folder has two images, one for its normal state and one for when it is selected, unlike a
    // drive, which uses the same for both.
    EXPECT_EQ(tree.Data(piano)->image, kBase + 5);
    EXPECT_EQ(tree.Data(piano)->selectedImage, kBase + 6);
    // The root keeps the old node's name and images but is the database's root record now.
    EXPECT_STREQ(tree.Data(root)->name, "Local Sampler");
    EXPECT_EQ(reinterpret_cast<SoundseekRecord*>(tree.Data(root))->kind, kKindRoot);

    component->RefreshTree();
    EXPECT_EQ(tree.ChildNames(root), "C:\\ (System),N:\\");
    EXPECT_EQ(tree.ChildNames(Child(DriveC(), "Piano")), "Grand");
    // The refresh leaves the selection on the root.
    EXPECT_EQ(tree.SelectedName(), "Local Sampler");
}

// A drive mounted or gone while the program runs: the database makes the drive nodes again.
TEST_F(Component, ADriveMountedLaterGetsItsNodeWhenTheDrivesChange)
{
    Make();
    CSoundseekDatabase& database = Open();
    // The database reaches the tree through the attached component, so DrivesChanged is called
    // only after this.
    database.AttachComponent(component.get());
    const std::string f = Map('F', "f");
    mountedLater = true;
    database.DrivesChanged();
    // F stands between C and N: the nodes are ordered by letter and not by when they were mounted.
    EXPECT_EQ(tree.ChildNames(root), "C:\\ (System),F:\\,N:\\");
    mountedLater = false;
    database.DrivesChanged();
    EXPECT_EQ(tree.ChildNames(root), "C:\\ (System),N:\\");
    // Detached while both objects still live, because TearDown destroys the component before the
    // base fixture finishes.
    database.AttachComponent(nullptr);
}

TEST_F(Component, FolderNumbersAndPathsOfEveryKind)
{
    Make();
    const std::int32_t cId = [&] {
        CSoundseekDatabase& d = component->Database();
        return d.FindFolderOfPath((c + "/").c_str());
    }();
    const std::int32_t pianoId = component->Database().FindFolderOfPath((c + "/Piano/").c_str());
    ASSERT_NE(cId, kNone);
    ASSERT_NE(pianoId, kNone);
    tree.Select(Child(DriveC(), "Piano"));
    // Files come before subfolders in the list.
    ASSERT_EQ(list.rows.Names(), "upright piano.orb,Grand");
    auto* file = static_cast<SoundseekFileRecord*>(list.rows.At(0));
    ASSERT_EQ(file->children.size(), 1u);
    // Carries a valid folder number under a foreign owner, so the expected kNone shows that the
    // owner decides and not the number.
    SoundseekFolderRecord stranger;
    stranger.item.owner = &morphToken;
    stranger.id = pianoId;
    // The reverse case: the right owner, but no file from which to take a path or folder.
    SoundseekInstrumentRecord orphan;
    orphan.item.owner = component->Owner();

    struct Case {
        const char* what;
        const LoaderItemRecord* record;
        std::int32_t number;
        std::string path;
    };
    // Folder paths end in a slash and file paths do not. A file gives the number of the folder
    // holding it, and an instrument gives the number and path of its file. The root has a number
    // but an empty path.
    const Case cases[] = {
        {"root", tree.Data(root), kRootNumber, ""},
        {"drive", tree.Data(DriveC()), cId, c + "/"},
        {"folder", tree.Data(Child(DriveC(), "Piano")), pianoId, c + "/Piano/"},
        {"file", &file->item, pianoId, c + "/Piano/upright piano.orb"},
        {"instrument", &file->children[0]->item, pianoId, c + "/Piano/upright piano.orb"},
        {"instrument without file", &orphan.item, kNone, ""},
        {"another owner's", &stranger.item, kNone, ""},
        {"the morph's root node", &rootNode, kNone, ""},
        {"null", nullptr, kNone, ""},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(component->FolderNumberOf(k.record), k.number) << k.what;
        EXPECT_EQ(component->FolderPathOf(k.record), k.path) << k.what;
    }
    EXPECT_EQ(component->FindFolderItem(root, pianoId, false), Child(DriveC(), "Piano"));
    // kNone matches no node, so a record without a folder cannot lead to a wrong item.
    EXPECT_EQ(component->FindFolderItem(root, kNone, false), nullptr);
}

TEST_F(Component, TheCommandTableWhole)
{
    // Written before Make, so that the component starts with expansion off.
    orbi::host::WriteSettingInt("DBShowExpanded", 0);
    Make();
    // 0 is unavailable, 1 available and off, 3 available and on. Recursive search and showing all
    // instruments are therefore on by default.
    const std::map<int, int> states = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {8, 0}, {9, 0}, {10, 3}, {11, 3},
                                       {12, 1}, {13, 0}, {14, 0}, {15, 1}, {16, 0}, {17, 1}, {18, 0}};
    for (const auto& [code, state] : states)
        EXPECT_EQ(component->GetCommandState(code), state) << code;

    // 9: the list with the focus and a selected row.
    tree.Select(Child(DriveC(), "Piano"));
    // The focus without a selected row still leaves command 9 unavailable.
    list.focused = true;
    EXPECT_EQ(component->GetCommandState(9), 0);
    list.rows.Select({0});
    EXPECT_EQ(component->GetCommandState(9), 1);

    struct Toggle {
        int code;
        const char* setting;
    };
    for (const Toggle& t : {Toggle{10, "DBRecursiveSearch"}, Toggle{11, "DBShowAllInst"}, Toggle{12, "DBShowExpanded"}}) {
        const int before = component->GetCommandState(t.code);
        EXPECT_EQ(component->ExecuteCommand(t.code), 0);
        EXPECT_NE(component->GetCommandState(t.code), before) << t.code;
        // The fallback 7 is a value no toggle writes, so a setting that was never stored would
        // fail here. A toggle that was on (3) stores 0; one that was off (1) stores 1.
        EXPECT_EQ(orbi::host::ReadSettingInt(t.setting, 7), before == 3 ? 0u : 1u) << t.setting;
    }
    // 12 expanded the Orb rows of the list.
    EXPECT_EQ(list.rows.Names(), "upright piano.orb,>Upright,Grand");
    component->ExecuteCommand(12);
    EXPECT_EQ(list.rows.Names(), "upright piano.orb,Grand");
    // 15 is written when the component goes.
    component->ExecuteCommand(15);
    EXPECT_EQ(component->GetCommandState(15), 3);
    // Getting the fallback back shows that the new state is so far held only in the component.
    EXPECT_EQ(orbi::host::ReadSettingInt("DBAuditionMode", 7), 7u);
    component.reset();
    EXPECT_EQ(orbi::host::ReadSettingInt("DBAuditionMode", 7), 1u);
}

TEST_F(Component, ARefreshWhileTheListShowsFoldersLeavesNoRowOnAFreedRecord)
{
    Make();
    tree.Select(DriveC());
    // These rows are records of the tree itself, which the refresh is about to replace.
    ASSERT_EQ(list.rows.Names(), "Piano,Strings");
    component->RefreshTree();
    // Every row is read: under the sanitizer a freed record would be reported here.
    EXPECT_EQ(list.rows.Names(), "C:\\ (System),N:\\");
    for (int row = 0; row < list.rows.Count(); ++row)
        EXPECT_EQ(list.rows.At(row)->item.owner, component->Owner());
    // Fills the list again, so that the rebuild has rows to drop.
    tree.Select(Child(DriveC(), "Piano"));
    // RebuildTree empties both sides: no rows stay in the list and no drive nodes below the root.
    component->RebuildTree();
    EXPECT_EQ(list.rows.Count(), 0);
    EXPECT_EQ(tree.ChildNames(root), "");
}

TEST_F(Component, AFolderTreeThatLoopsIsWalkedOnce)
{
    {
        Open();
        const std::int32_t drive = db->FindFolderOfPath((c + "/").c_str());
        const std::int32_t grand = db->FindFolderOfPath((c + "/Piano/Grand/").c_str());
        // Closed before the file is edited through a separate SQLite connection.
        db.reset();
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(CSoundseekStore::DatabasePath().c_str(), &handle), SQLITE_OK);
        // The drive's folder hangs below its own grandchild.
        const std::string sql =
            "UPDATE drc SET ParentID = " + std::to_string(grand) + " WHERE DirID = " + std::to_string(drive);
        EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // If no row had changed, the tree would be sound and the test would pass without meeting a
        // loop.
        EXPECT_EQ(sqlite3_changes(handle), 1);
        sqlite3_close(handle);
    }
    Make();
    LoaderItem piano = Child(DriveC(), "Piano");
    EXPECT_EQ(tree.ChildNames(piano), "Grand");
    // The walk ends at Grand, whose child would be the drive already visited.
    EXPECT_EQ(tree.ChildNames(Child(piano, "Grand")), "");
}

TEST_F(Component, SearchesRunInTheSelectedFolderAndAnEmptyTextShowsItAgain)
{
    Make();
    tree.Select(Child(DriveC(), "Piano"));
    // Recursive: the folder and below, full paths.
    const std::vector<QueryItemPtr>* report = component->Search("piano");
    ASSERT_NE(report, nullptr);
    ASSERT_FALSE(report->empty());
    EXPECT_EQ(list.model.FirstColumnMode(), 1);
    EXPECT_EQ(list.rows.Names(), "grand piano.orb,upright piano.orb");
    // Another folder runs the search there.
    tree.Select(Child(Child(DriveC(), "Piano"), "Grand"));
    EXPECT_EQ(list.rows.Names(), "grand piano.orb");
    // Not recursive: the folder's own matches, by name.
    component->ExecuteCommand(kDbRecursive);
    tree.Select(Child(DriveC(), "Piano"));
    EXPECT_EQ(list.model.FirstColumnMode(), 0);
    EXPECT_EQ(list.rows.Names(), "upright piano.orb");
    tree.Select(Child(DriveC(), "Strings"));
    // The search is still active, and violin.orb does not match "piano", so the list is empty and
    // not the folder's content.
    EXPECT_EQ(list.rows.Names(), "");
    // An empty text shows the folder's files again.
    EXPECT_EQ(component->Search(""), nullptr);
    EXPECT_EQ(list.rows.Names(), "violin.orb");
}

TEST_F(Component, RebuildWritesCanRefreshFirstAndConvertRescansTheFolder)
{
    Make();
    // Set to "no" first, so the "yes" below can only come from the rebuild command.
    orbi::reg::WriteString(HKEY_CURRENT_USER, testing::kDataBaseKey, "DBCanRefresh", "no");
    component->RunTreeCommand(tree.Data(root), kCmdRebuildDatabase);
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, testing::kDataBaseKey, "DBCanRefresh", ""), "yes");
    EXPECT_EQ(tree.ChildNames(root), "C:\\ (System),N:\\");

    // Convert: refused for the root, run for a folder with its path, then the folder rescanned.
    EXPECT_FALSE(component->ConvertEnabled(tree.Data(root)));
    // Run although it is disabled for the root: the command itself must refuse, not just the menu
    // state.
    component->RunTreeCommand(tree.Data(root), kCmdConvertTree);
    EXPECT_TRUE(upgrades.empty());
    // Added after SetUp filled the database, so only the rescan that follows the conversion can
    // bring it in.
    std::filesystem::create_directories(c + "/Strings/Cello");
    ASSERT_TRUE(testing::WriteOrb(c + "/Strings/Cello/cello.orb", {"Cello"}));
    LoaderItem strings = Child(DriveC(), "Strings");
    ASSERT_TRUE(component->ConvertEnabled(tree.Data(strings)));
    component->RunTreeCommand(tree.Data(strings), kCmdConvertTree);
    ASSERT_EQ(upgrades.size(), 1u);
    // The converter receives the folder's real path with its closing slash, not the name shown in
    // the tree.
    EXPECT_EQ(upgrades[0], std::make_pair(c + "/Strings/", kUpgradeFolderTree));
    EXPECT_NE(component->Database().FindFileByPath((c + "/Strings/Cello/cello.orb").c_str()), kNone);
    // Strings is looked up afresh, as the rescan may have replaced its node.
    EXPECT_EQ(tree.ChildNames(Child(DriveC(), "Strings")), "Cello");
}

}  // namespace
}  // namespace orbi::db
