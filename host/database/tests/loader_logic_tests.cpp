// The loader pane's rules over a scripted tree, scripted converters and a scripted drive
// table: one test per case of the table below, the command table whole, and the history
// after nodes are deleted.
#include "host/database/loader_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/core/util/settings.h"
#include "host/database/tests/script_tree.h"
#include "platform/registry/registry.h"

namespace {

using namespace orbi::db;
using orbi::db::testing::ScriptTree;

// A converter that takes the discs of the letters it is given and records what it is asked.
class ScriptConverter final : public LoaderConverterPort {
public:
    // The tree is held by reference and must outlive the converter, since AttachTree inserts into
    // it.
    ScriptConverter(std::string name, std::string letters, ScriptTree& tree)
        : m_name(std::move(name)), m_letters(std::move(letters)), m_tree(tree)
    {
    }
    // The address of a member serves as identity: it differs for each live object, so a node's
    // owner can be matched to one converter.
    void* Owner() const override { return const_cast<int*>(&m_token); }
    void Prepare() override { calls.push_back("Prepare"); }
    // The address is recorded as a signed number so that an unknown one, passed as the unsigned
    // form of -1, reads "-1" in the call text. Acceptance depends on the first letter of the root
    // alone.
    bool ProbeDrive(const char* root, std::uint32_t address) override
    {
        calls.push_back(std::string("Probe ") + root + " " + std::to_string(static_cast<int>(address)));
        return m_letters.find(root[0]) != std::string::npos;
    }
    std::string Name() override { return m_name; }
    void AttachTree(LoaderItem driveItem) override
    {
        calls.push_back("Attach");
        // One node of its own under the drive: the drive's slot, this converter as owner.
        auto node = std::make_unique<LoaderItemRecord>();
        *node = {};
        node->owner = Owner();
        node->driveIndex = m_tree.Data(driveItem)->driveIndex;
        node->image = 9;
        std::snprintf(node->name, sizeof node->name, "%s program", m_name.c_str());
        // The converter owns the record and the tree gets a plain pointer. Because the vector
        // holds unique_ptrs, a record keeps its address when the vector grows, and ownNodes may be
        // cleared only once the tree has dropped the nodes.
        ownNodes.push_back(std::move(node));
        m_tree.Insert(driveItem, ownNodes.back().get());
    }
    void DetachTree() override { calls.push_back("Detach"); }
    void ShowPane(bool show) override
    {
        shown = show;
        calls.push_back(show ? "Show" : "Hide");
    }
    void SizePane() override {}
    void OnTreeSelect(LoaderItemRecord* node) override { calls.push_back(std::string("Select ") + node->name); }
    bool OnTreeRightClick(LoaderItemRecord*, int, int) override { return true; }
    // The offset shows who answered: code 5 gives 105 from a converter and 205 from the database,
    // so a result cannot be mistaken for the other source's or for the model's own 0.
    int ExecuteCommand(int code) override
    {
        calls.push_back("Execute " + std::to_string(code));
        return 100 + code;
    }
    // Search is accepted; other codes give 0 to 3, so the command table also sees whether states
    // above 1 come through unchanged. This query is not recorded in calls.
    int GetCommandState(int code) override { return code == kLoaderAcceptsSearch ? 1 : (code % 4); }

    // Matches a whole recorded entry, not a part of one, so a probe has to be named with its root
    // and address.
    bool Saw(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    std::vector<std::string> calls;
    std::vector<std::unique_ptr<LoaderItemRecord>> ownNodes;
    bool shown = false;

private:
    int m_token = 0;
    std::string m_name, m_letters;
    ScriptTree& m_tree;
};

class ScriptDatabase final : public LoaderDatabasePort {
public:
    void* Owner() const override { return const_cast<int*>(&m_token); }
    void OnTreeSelect(LoaderItemRecord*) override {}
    bool OnTreeRightClick(LoaderItemRecord*, int, int) override { return false; }
    void Show(bool show) override { shown = show; }
    int ExecuteCommand(int code) override
    {
        executed.push_back(code);
        return 200 + code;
    }
    // The formula differs from the converter's so that the two sources can be told apart: code 17
    // gives 3 here and 1 there. Code 9 is the one that reports 0.
    int GetCommandState(int code) override { return code == 9 ? 0 : (code % 3) + 1; }
    std::vector<int> executed;
    bool shown = false;

private:
    int m_token = 0;
};

class ScriptWindows final : public LoaderWindowsPort {
public:
    void ShowList(bool show) override { list = show; }
    void ShowNoCd(bool show) override { noCd = show; }
    void EnableSearch(bool enable) override { search = enable; }
    void Message(const std::string& text) override { messages.push_back(text); }
    bool list = false, noCd = false, search = false;
    std::vector<std::string> messages;
};

// Gives each letter its own address, so a probe with the wrong drive's address shows up. For E, 69
// << 24 plus 65536 plus 2 is 1157693442.
int Packed(char letter) { return letter << 24 | 1 << 16 | 2; }

// A model over CD drives at the letters given; converters in order.
struct Rig {
    // Builds a started model: converters first, then the environment, the model, and last the
    // drive scan. On return the drives have been probed and bound, and the calls made on the way
    // are already in the converters' lists.
    explicit Rig(std::string cdLetters, std::vector<std::pair<std::string, std::string>> converters = {})
    {
        for (auto& [name, letters] : converters)
            owned.push_back(std::make_unique<ScriptConverter>(name, letters, tree));
        LoaderEnvironment env;
        // The letters are captured by value because the model keeps using the function after this
        // constructor's parameter is gone. CD letters are tested first; of the rest, C is fixed, U
        // removable, and other letters have no drive.
        env.driveType = [cdLetters](const char* root) {
            if (cdLetters.find(root[0]) != std::string::npos)
                return DRIVE_CDROM;
            return root[0] == 'C' ? DRIVE_FIXED : root[0] == 'U' ? DRIVE_REMOVABLE : DRIVE_NO_ROOT_DIR;
        };
        env.scsiAddress = [](char letter) { return Packed(letter); };
        model = std::make_unique<LoaderMorphModel>(tree, windows, env);
        // The tree needs its way back to the model before the scan, since selections made in the
        // tree have to reach the model.
        tree.model = model.get();
        std::vector<LoaderConverterPort*> ports;
        for (auto& c : owned)
            ports.push_back(c.get());
        // The converters must be in place before InitDrives, which offers them the discs it finds.
        model->SetConverters(ports);
        model->InitDrives();
    }
    std::string Name(int slot) const { return model->DriveNode(slot)->item.name; }
    // Slots follow the letters of the CD drives: with "EF", slot 0 is E and slot 1 is F.
    void SelectSlot(int slot) { tree.Select(model->DriveItem(slot)); }
    void SelectRoot() { tree.Select(model->RootItem()); }
    ScriptConverter& Conv(std::size_t i) { return *owned[i]; }

    // Members are destroyed in reverse order, so the model goes first, while the tree, windows and
    // converters it refers to still exist. Keep it declared last.
    ScriptTree tree;
    ScriptWindows windows;
    std::vector<std::unique_ptr<ScriptConverter>> owned;
    std::unique_ptr<LoaderMorphModel> model;
};

// The unit mask has one bit per letter with A at bit 0, so E is 1 << 4, or 16.
DeviceVolumeEvent Media(char letter) { return {kDeviceTypeVolume, 1u << (letter - 'A'), kVolumeFlagMedia}; }

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. A failed ASSERT inside run leaves just that function.
struct Case {
    const char* name;
    std::function<void()> run;
};

const Case kCases[] = {
    {"TwoDrivesOneConverterTheLowerLetterBinds",
     [] {
         // The converter would accept both discs, but it serves one drive at a time. E is scanned
         // first and takes it, so F stays at "(No CD)" even though its disc would be recognised.
         Rig rig("EF", {{"Akai", "EF"}});
         ASSERT_EQ(rig.model->DriveCount(), 2);
         EXPECT_EQ(rig.Name(0), "E:\\ (Akai)");
         EXPECT_EQ(rig.Name(1), "F:\\ (No CD)");
         EXPECT_TRUE(rig.model->IsBound(0));
         EXPECT_FALSE(rig.model->IsBound(1));
         EXPECT_TRUE(rig.Conv(0).Saw("Probe E:\\ " + std::to_string(Packed('E'))));
         EXPECT_FALSE(rig.Conv(0).Saw("Probe F:\\ " + std::to_string(Packed('F')))) << "bound elsewhere: not probed";
         // Selecting F must neither move the converter over from E nor change F's name; the pane
         // for a drive without a disc appears instead.
         rig.SelectSlot(1);
         EXPECT_EQ(rig.model->ShowMode(), kShowNoCd);
         EXPECT_TRUE(rig.windows.noCd);
         EXPECT_FALSE(rig.windows.list);
         EXPECT_EQ(rig.Name(1), "F:\\ (No CD)");
         rig.SelectSlot(0);
         EXPECT_EQ(rig.model->ShowMode(), kShowConverter);
         EXPECT_TRUE(rig.Conv(0).shown);
         EXPECT_FALSE(rig.windows.noCd);
     }},
    {"ConverterBoundElsewhereIsRefusedWithTheBox",
     [] {
         Rig rig("EF", {{"Akai", "EF"}});
         // A node of the converter that names drive F while the converter serves E.
         LoaderItemRecord stray{};
         stray.owner = rig.Conv(0).Owner();
         stray.driveIndex = 1;
         std::snprintf(stray.name, sizeof stray.name, "stray");
         LoaderItem item = rig.tree.Insert(rig.model->DriveItem(1), &stray);
         rig.tree.Select(item);  // records the converter's item for F
         EXPECT_TRUE(rig.windows.messages.empty());
         // Leaving for the root makes the next Select a real change of selection. The first visit
         // recorded the converter's item for F without a box; coming back to it runs into the
         // binding to E.
         rig.SelectRoot();
         rig.tree.Select(item);
         ASSERT_EQ(rig.windows.messages.size(), 1u);
         EXPECT_EQ(rig.windows.messages[0], "OrbiStudio only supports one instance of 'Akai' at a time");
         EXPECT_EQ(rig.model->ShowMode(), kShowNoCd);
         // The refusal leaves the existing binding to E as it was.
         EXPECT_TRUE(rig.model->IsBound(0));
     }},
    {"BackAfterThreeSelectionsSelectsTheSecondForwardTheThird",
     [] {
         Rig rig("EFG");
         // root (start), then E, F, G.
         rig.SelectSlot(0);
         rig.SelectSlot(1);
         rig.SelectSlot(2);
         // The history is now root, E, F, G with G current. Back steps to F and leaves G ahead,
         // which turns Forward on; going forward uses G up and turns it off again.
         EXPECT_EQ(rig.model->GetCommandState(kLoaderBack), 1);
         EXPECT_EQ(rig.model->GetCommandState(kLoaderForward), 0);
         EXPECT_EQ(rig.model->ExecuteCommand(kLoaderBack), 0);
         EXPECT_EQ(rig.tree.SelectedName(), "F:\\ (No CD)");
         EXPECT_EQ(rig.model->GetCommandState(kLoaderForward), 1);
         rig.model->ExecuteCommand(kLoaderForward);
         EXPECT_EQ(rig.tree.SelectedName(), "G:\\ (No CD)");
         EXPECT_EQ(rig.model->GetCommandState(kLoaderForward), 0);
     }},
    {"BackIsDisabledWithOneNode",
     [] {
         Rig rig("E");
         // The starting root counts as an entry, so a depth of 1 means there is nothing to go back
         // to. Running the command in spite of its disabled state leaves the selection alone.
         EXPECT_EQ(rig.model->BackDepth(), 1u);
         EXPECT_EQ(rig.model->GetCommandState(kLoaderBack), 0);
         rig.model->ExecuteCommand(kLoaderBack);
         EXPECT_EQ(rig.tree.SelectedName(), "Local Sampler");
     }},
    {"UpIsDisabledOnTheRootAndSelectsTheParentElsewhere",
     [] {
         Rig rig("E");
         EXPECT_EQ(rig.model->GetCommandState(kLoaderUp), 0);
         rig.SelectSlot(0);
         EXPECT_EQ(rig.model->GetCommandState(kLoaderUp), 1);
         rig.model->ExecuteCommand(kLoaderUp);
         EXPECT_EQ(rig.tree.SelectedName(), "Local Sampler");
         EXPECT_EQ(rig.model->ShowMode(), kShowList);
     }},
    {"ArrivalOnACdLetterIsProbedAgain",
     [] {
         // With an empty letter list the converter refuses every disc, which gives "(Unknown
         // Format)" rather than "(No CD)".
         Rig rig("E", {{"Akai", ""}});
         // Drops the probe made while the rig was built, so the one found below can only come from
         // the arrival.
         rig.Conv(0).calls.clear();
         rig.model->OnDeviceChange(kDeviceArrival, Media('E'));
         EXPECT_EQ(rig.Name(0), "E:\\ (Unknown Format)");
         EXPECT_TRUE(rig.Conv(0).Saw("Probe E:\\ " + std::to_string(Packed('E'))));
         EXPECT_EQ(rig.tree.SelectedName(), "Local Sampler") << "the saved selection comes back";
     }},
    {"AfterADeviceChangeAnUnknownDiscShowsTheNoCdPane",
     [] {
         Rig rig("E", {{"Akai", ""}});
         rig.model->OnDeviceChange(kDeviceArrival, Media('E'));
         ASSERT_EQ(rig.tree.SelectedName(), "Local Sampler");
         // The device change saves the selection and puts it back. If the saved item were still
         // held afterwards, this selection could be turned back to the root.
         rig.SelectSlot(0);
         EXPECT_EQ(rig.tree.SelectedName(), "E:\\ (Unknown Format)") << "no stale saved selection";
         EXPECT_EQ(rig.model->ShowMode(), kShowNoCd);
     }},
    {"ArrivalOfAKnownDiscBindsIt",
     [] {
         Rig rig("E", {{"Akai", "E"}});
         // The drive is bound from the start, so it is released first; otherwise the arrival would
         // prove nothing.
         rig.model->OnDeviceChange(kDeviceRemoveComplete, Media('E'));
         ASSERT_FALSE(rig.model->IsBound(0));
         rig.model->OnDeviceChange(kDeviceArrival, Media('E'));
         EXPECT_EQ(rig.Name(0), "E:\\ (Akai)");
         EXPECT_TRUE(rig.model->IsBound(0));
         // A single child shows that the node from the first binding went with the disc and that
         // the new binding attached its tree once.
         EXPECT_EQ(rig.tree.ChildCount(rig.model->DriveItem(0)), 1u);
     }},
    {"RemoveCompleteOfABoundDriveReleasesIt",
     [] {
         Rig rig("E", {{"Akai", "E"}});
         // The drive is selected when its disc goes, so the model must also move the selection off
         // it: the root and the list pane end up shown.
         rig.SelectSlot(0);
         ASSERT_EQ(rig.tree.ChildCount(rig.model->DriveItem(0)), 1u);
         rig.model->OnDeviceChange(kDeviceRemoveComplete, Media('E'));
         EXPECT_TRUE(rig.Conv(0).Saw("Detach"));
         EXPECT_FALSE(rig.model->IsBound(0));
         EXPECT_EQ(rig.Name(0), "E:\\ (No CD)");
         EXPECT_EQ(rig.tree.ChildCount(rig.model->DriveItem(0)), 0u);
         EXPECT_EQ(rig.tree.SelectedName(), "Local Sampler");
         EXPECT_EQ(rig.model->ShowMode(), kShowList);
     }},
    {"RemovableDiskOrOtherEventsChangeNothing",
     [] {
         Rig rig("E", {{"Akai", "E"}});
         const std::string before = rig.Name(0);
         // A copy of the calls so far; comparing whole lists afterwards catches any extra probe,
         // detach or pane call.
         const auto calls = rig.Conv(0).calls;
         // Each of the five events misses one condition: a drive with a slot, the media flag, the
         // volume type, a handled event code, a unit bit. Bit 4 is E, the bound drive, so a
         // skipped check would release it.
         rig.model->OnDeviceChange(kDeviceArrival, Media('U'));                                // a USB disk
         rig.model->OnDeviceChange(kDeviceRemoveComplete, {kDeviceTypeVolume, 1u << 4, 0});   // no media flag
         rig.model->OnDeviceChange(kDeviceRemoveComplete, {5, 1u << 4, kVolumeFlagMedia});    // not a volume
         rig.model->OnDeviceChange(0x8003, Media('E'));                                       // another event
         rig.model->OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, 0, kVolumeFlagMedia});  // no unit
         EXPECT_EQ(rig.Name(0), before);
         EXPECT_EQ(rig.Conv(0).calls, calls);
         EXPECT_TRUE(rig.model->IsBound(0));
     }},
    {"RefreshSelectionOnTheRootResetsEverySlot",
     [] {
         Rig rig("EF", {{"Akai", "E"}, {"Audio", "F"}});
         ASSERT_TRUE(rig.model->IsBound(0));
         ASSERT_TRUE(rig.model->IsBound(1));
         rig.SelectRoot();
         // The result tells the cases apart: false for the root, where all slots are reset, and
         // true for a drive, where that slot alone is.
         EXPECT_FALSE(rig.model->RefreshSelection());
         EXPECT_TRUE(rig.Conv(0).Saw("Detach"));
         EXPECT_TRUE(rig.Conv(1).Saw("Detach"));
         // Each drive is selected anew, so each is probed again and binds again.
         EXPECT_EQ(rig.Name(0), "E:\\ (Akai)");
         EXPECT_EQ(rig.Name(1), "F:\\ (Audio)");
         EXPECT_EQ(rig.tree.SelectedName(), "Local Sampler");
     }},
    {"RefreshSelectionOnADriveResetsOnlyThatSlot",
     [] {
         Rig rig("EF", {{"Akai", "E"}, {"Audio", "F"}});
         // F is selected, so its converter must detach while the one serving E is left untouched.
         rig.SelectSlot(1);
         EXPECT_TRUE(rig.model->RefreshSelection());
         EXPECT_TRUE(rig.Conv(1).Saw("Detach"));
         EXPECT_FALSE(rig.Conv(0).Saw("Detach"));
     }},
    {"NocompShowsTheRootAndTheDrivesOnly",
     [] {
         // Built by hand because Rig has no way to set noComponents. The order is the same: model
         // into tree, converters, then InitDrives.
         ScriptTree tree;
         ScriptWindows windows;
         ScriptConverter conv("Akai", "E", tree);
         LoaderEnvironment env;
         env.driveType = [](const char* root) { return root[0] == 'E' ? DRIVE_CDROM : DRIVE_FIXED; };
         // The converter would accept E, yet with this flag it receives no call at all, not even
         // Prepare, and the drive keeps the name it has without a disc.
         env.noComponents = true;
         LoaderMorphModel model(tree, windows, env);
         tree.model = &model;
         model.SetConverters({&conv});
         model.InitDrives();
         EXPECT_TRUE(conv.calls.empty());
         EXPECT_EQ(model.DriveCount(), 1);
         EXPECT_STREQ(model.DriveNode(0)->item.name, "E:\\ (No CD)");
         EXPECT_EQ(model.DriveNode(0)->kind, kKindCdDrive);
         EXPECT_EQ(model.DriveNode(0)->subKind, kKindCdDrive);
         EXPECT_EQ(model.ShowMode(), kShowList);
         EXPECT_TRUE(windows.list);
     }},
    {"CdRomDebuggingWritesTheBreadcrumbs",
     [] {
         ScriptTree tree;
         ScriptWindows windows;
         ScriptConverter conv("Akai", "", tree);
         // Declared before the model because the breadcrumb function writes to it by reference and
         // the model holds that function.
         std::vector<std::string> steps;
         LoaderEnvironment env;
         env.driveType = [](const char* root) { return root[0] == 'E' ? DRIVE_CDROM : DRIVE_FIXED; };
         // Stands for a drive whose address cannot be found; the -1 is handed on to the
         // converter's probe as it is.
         env.scsiAddress = [](char) { return -1; };
         env.cdRomDebug = [] { return true; };
         env.breadcrumb = [&](const std::string& text) { steps.push_back(text); };
         LoaderMorphModel model(tree, windows, env);
         tree.model = &model;
         model.SetConverters({&conv});
         model.InitDrives();
         // The scan writes one line per letter, so the index is the letter's distance from A: D is
         // 3, E is 4. That fills 0 to 25, and the probe of the one CD drive adds the 27th at index
         // 26.
         ASSERT_EQ(steps.size(), 27u);
         EXPECT_EQ(steps[3], "LoaderMorph(Init) Drive D is not CDROM");
         EXPECT_EQ(steps[4], "LoaderMorph(Init) Drive E is CDROM");
         EXPECT_EQ(steps[26], "LoaderMorph(InitComponents) Getting LUN...");
         EXPECT_TRUE(conv.Saw("Probe E:\\ -1")) << "an unknown drive's address is -1";
         // The drive is still unbound, so selecting it probes it again, and the breadcrumb names
         // the selection rather than the start as the place.
         tree.Select(model.DriveItem(0));
         EXPECT_EQ(steps.back(), "LoaderMorph(SelectionChanged) Getting LUN...");
     }},
    {"BackSkipsANodeThatWasDeleted",
     [] {
         Rig rig("EF", {{"Akai", "E"}});
         rig.SelectSlot(0);
         // The converter's own node under E, then F.
         LoaderItem own = rig.tree.FirstChild(rig.model->DriveItem(0));
         // The history becomes root, E, the converter's node, and then F. The node in the middle
         // is the one that disappears.
         rig.tree.Select(own);
         EXPECT_TRUE(rig.Conv(0).Saw("Select Akai program"));
         rig.SelectSlot(1);
         // The disc goes: the node is deleted; a new record may take its address.
         rig.model->OnDeviceChange(kDeviceRemoveComplete, Media('E'));
         // Frees the records after the tree has dropped their nodes, so a history entry for the
         // node no longer has a live record behind it.
         rig.Conv(0).ownNodes.clear();
         rig.SelectSlot(1);
         // Back has to pass over the deleted entry and still land on an existing item; the test
         // leaves open which one.
         rig.model->ExecuteCommand(kLoaderBack);
         EXPECT_NE(rig.tree.SelectedName(), "Akai program");
         EXPECT_NE(rig.tree.Selected(), nullptr);
     }},
};

class LoaderLogic : public ::testing::TestWithParam<Case> {};

TEST_P(LoaderLogic, Case)
{
    // Clears what is stored under this key, so that a case does not start from values another one
    // left behind.
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    GetParam().run();
}

// Turns each row into a test of its own, named after the row, so a single case can be picked out
// by name.
INSTANTIATE_TEST_SUITE_P(Table, LoaderLogic, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every code 1-18 in every show mode: who handles it and what state it reports.
TEST(LoaderCommands, TableWhole)
{
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    Rig rig("EF", {{"Akai", "E"}});
    ScriptDatabase database;
    // The database is reached by its owner identity: dbNode below carries the same Owner() value,
    // and selecting it is what brings up the database pane. Its drive index of -1 names no slot.
    rig.model->SetDatabase(&database);
    LoaderItemRecord dbNode{};
    dbNode.owner = database.Owner();
    dbNode.driveIndex = -1;
    std::snprintf(dbNode.name, sizeof dbNode.name, "Sounds");
    LoaderItem dbItem = rig.tree.Insert(rig.model->RootItem(), &dbNode);

    // The position in the array is the expected show mode: list, converter, database, no CD. Slot
    // 1 is F, which the converter refuses, so it gives the last one. The ASSERT on ShowMode checks
    // this pairing.
    const std::function<void()> enter[4] = {
        [&] { rig.SelectRoot(); }, [&] { rig.SelectSlot(0); }, [&] { rig.tree.Select(dbItem); },
        [&] { rig.SelectSlot(1); }};
    for (int mode = 0; mode < 4; ++mode) {
        // Starting from the root gives each mode the same way in, whatever the previous round left
        // selected.
        rig.SelectRoot();
        enter[mode]();
        ASSERT_EQ(rig.model->ShowMode(), mode);
        EXPECT_EQ(rig.windows.list, mode == kShowList);
        EXPECT_EQ(rig.windows.noCd, mode == kShowNoCd);
        EXPECT_EQ(database.shown, mode == kShowDatabase);
        EXPECT_EQ(rig.Conv(0).shown, mode == kShowConverter);
        // Back, Forward and Up are checked separately below, as are the four codes skipped here,
        // because they do not follow the rule that the shown source answers.
        for (int code = 4; code <= 18; ++code) {
            if (code == kLoaderShowHits || code == kLoaderVerbose || code == kLoaderComplete ||
                code == kLoaderClearFavourites)
                continue;
            SCOPED_TRACE("mode " + std::to_string(mode) + " code " + std::to_string(code));
            // Emptied for each code, so the comparisons below demand exactly one entry. Reading
            // the state in between adds none, as neither scripted source records that query.
            rig.Conv(0).calls.clear();
            database.executed.clear();
            const int result = rig.model->ExecuteCommand(code);
            const int state = rig.model->GetCommandState(code);
            if (mode == kShowConverter) {
                EXPECT_EQ(result, 100 + code);
                EXPECT_EQ(rig.Conv(0).calls, std::vector<std::string>{"Execute " + std::to_string(code)});
                EXPECT_EQ(state, rig.Conv(0).GetCommandState(code));
            } else if (mode == kShowDatabase) {
                EXPECT_EQ(result, 200 + code);
                EXPECT_EQ(database.executed, std::vector<int>{code});
                EXPECT_EQ(state, database.GetCommandState(code));
            } else {
                // With the list or the no-CD pane shown there is no source to ask: the result and
                // the state are both 0, and neither source hears of the command.
                EXPECT_EQ(result, 0);
                EXPECT_EQ(state, 0);
                EXPECT_TRUE(rig.Conv(0).calls.empty());
                EXPECT_TRUE(database.executed.empty());
            }
        }
        // The search bar's codes (its own options and Clear Favorites) reach no source; the
        // state of Clear Favorites is the shown source's.
        rig.Conv(0).calls.clear();
        database.executed.clear();
        for (int code : {kLoaderShowHits, kLoaderVerbose, kLoaderComplete, kLoaderClearFavourites})
            EXPECT_EQ(rig.model->ExecuteCommand(code), 0);
        EXPECT_TRUE(rig.Conv(0).calls.empty());
        EXPECT_TRUE(database.executed.empty());
        // The two sources answer differently for code 17, 1 from the converter and 3 from the
        // database, so a state taken from the wrong one is noticed.
        const int favourites = mode == kShowConverter ? rig.Conv(0).GetCommandState(17)
                               : mode == kShowDatabase ? database.GetCommandState(17)
                                                       : 0;
        EXPECT_EQ(rig.model->GetCommandState(kLoaderClearFavourites), favourites);
        // The morph's own codes never reach a source.
        rig.Conv(0).calls.clear();
        database.executed.clear();
        // Masking out the lowest bit leaves 0 just for the states 0 and 1. A state of 2 or 3,
        // which the scripted sources can return, would fail.
        for (int code : {kLoaderBack, kLoaderForward, kLoaderUp})
            EXPECT_EQ(rig.model->GetCommandState(code) & ~1, 0);
        EXPECT_TRUE(database.executed.empty());
        // rfind with position 0 tests whether the entry starts with "Execute", so other calls are
        // allowed here.
        EXPECT_TRUE(std::none_of(rig.Conv(0).calls.begin(), rig.Conv(0).calls.end(),
                                 [](const std::string& c) { return c.rfind("Execute", 0) == 0; }));
        // Entered from the root each time: only a converter or the database accept searches.
        EXPECT_EQ(rig.model->SearchAvailable(), mode == kShowConverter || mode == kShowDatabase);
        // The search bar must follow the model's answer, so it is compared with SearchAvailable
        // and not with the mode again.
        EXPECT_EQ(rig.windows.search, rig.model->SearchAvailable());
    }
    // The database is declared after the rig and is destroyed before it, so the model must let go
    // of the pointer first.
    rig.model->SetDatabase(nullptr);
}

}  // namespace
