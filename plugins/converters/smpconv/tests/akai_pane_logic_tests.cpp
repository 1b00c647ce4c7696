// The Akai pane's logic without windows: the command table and menus with their enabling
// rules, the settings page's 10 x 3 table and its inverse, the settings' defaults, the
// column sort, the batch list's duplicate test, the walk over free channels and the
// cleaning of the temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "plugins/converters/kit/aspi_request.h"
#include "plugins/converters/smpconv/akai_pane_logic.h"

namespace {

using namespace orbi::smpconv;
namespace fs = std::filesystem;

// The byte positions checked here are a layout contract: code that holds a plain item pointer
// reads the same memory as this record, so the order and size of the leading fields are fixed.
TEST(AkaiPaneLogic, TheNodeRecordBeginsWithTheHostsItemRecord)
{
    // The sum is zero only when head comes first in the record and item comes first in head. The
    // cast below depends on that.
    EXPECT_EQ(offsetof(AkaiNodeRecord, head) + offsetof(orbi::conv::ConverterNodeHead, item), 0u);
    AkaiNodeRecord r;
    r.head.item.image = 7;
    r.SetName("PROG A");
    const auto* item = reinterpret_cast<const LoaderItemRecord*>(&r);
    EXPECT_EQ(item->image, 7);
    EXPECT_STREQ(item->name, "PROG A");
    // The pointer is taken before the fields are set. Reading an object through unsigned char is
    // allowed by the language, so the later checks see the new values.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    r.head.kind = kKindVolume;
    r.partition = 2;
    r.volume = 9;
    r.program = 4;
    // Kind, partition, volume and program sit in four neighbouring bytes from 92 on. A field added
    // before them, or an item record of another size, shifts them and fails here.
    EXPECT_EQ(bytes[92], 'v');
    EXPECT_EQ(bytes[93], 2);
    EXPECT_EQ(bytes[94], 9);
    EXPECT_EQ(bytes[95], 4);
}

TEST(AkaiPaneLogic, TheCommandTableHoldsEveryMenuItemWithItsText)
{
    // id, menu, text: the table as the menus show it.
    const std::vector<std::tuple<int, MenuId, std::string>> expected = {
        {32782, kMenuProgram, "&Import Waves"},          {32781, kMenuProgram, "Con&vert to Orb"},
        {32780, kMenuProgram, "Com&bine to Orb"},        {32825, kMenuProgram, "Import -> Piano"},
        {32809, kMenuProgram, "Conv2Orb -> 1stAvailChan"}, {32820, kMenuProgram, "Comb2Orb -> 1stAvailChan"},
        {32821, kMenuProgram, "Conv2Orb -> Orbiedit"},   {32822, kMenuProgram, "Comb2Orb -> Orbiedit"},
        {32779, kMenuProgram, "&Add to Batch"},          {32804, kMenuProgram, "Set Prgm DblClick Operation"},
        {32812, kMenuProgram, "Merge Left/Right"},       {32824, kMenuProgram, "Clean Temp Dir"},
        {32774, kMenuBatch, "&Import Waves"},            {32773, kMenuBatch, "Con&vert to Orb"},
        {32772, kMenuBatch, "Com&bine to Orb"},          {32827, kMenuBatch, "Import -> Piano"},
        {32808, kMenuBatch, "Conv2Orb -> 1stAvailChan"}, {32814, kMenuBatch, "Comb2Orb -> 1stAvailChan"},
        {32815, kMenuBatch, "Conv2Orb -> Orbiedit"},     {32816, kMenuBatch, "Comb2Orb -> Orbiedit"},
        {32775, kMenuBatch, "&Remove from Batch"},       {32771, kMenuBatch, "&Clear Batch"},
        {32806, kMenuBatch, "Set Batch Dbl Click Operation"}, {32811, kMenuBatch, "Merge Left/Right"},
        {32826, kMenuBatch, "Clean Temp Dir"},           {32803, kMenuOther, "&Import Waves"},
        {32785, kMenuOther, "Con&vert to Orb"},          {32784, kMenuOther, "Com&bine to Orb"},
        {32828, kMenuOther, "Import -> Piano"},          {32810, kMenuOther, "Conv2Orb -> 1stAvailChan"},
        {32818, kMenuOther, "Comb2Orb -> 1stAvailChan"}, {32817, kMenuOther, "Conv2Orb -> Orbiedit"},
        {32819, kMenuOther, "Comb2Orb -> Orbiedit"},     {32783, kMenuOther, "&Add to Batch"},
        {32807, kMenuOther, "Set NonProg Dbl Click Operation"}, {32813, kMenuOther, "Merge Left/Right"},
        {32823, kMenuOther, "Clean Temp Dir"},
    };
    // The size is asserted first because the loop indexes Commands() by position. It also catches
    // a command added without a row in the table above.
    ASSERT_EQ(Commands().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [id, menu, text] = expected[i];
        const CommandDef* c = FindCommand(id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(c->menu, menu) << id;
        EXPECT_EQ(c->text, text) << id;
        // The lookup by id would succeed in whatever order the commands stood, so the position is
        // compared separately.
        EXPECT_EQ(Commands()[i].id, id) << "menu order";
    }
    // The three menus split the table without overlap: 12 + 13 + 12 = 37 rows, the batch menu
    // having one more for clearing the list.
    EXPECT_EQ(MenuItems(kMenuProgram).size(), 12u);
    EXPECT_EQ(MenuItems(kMenuBatch).size(), 13u);
    EXPECT_EQ(MenuItems(kMenuOther).size(), 12u);
    EXPECT_STREQ(MenuName(kMenuOther), "Volume Context");
}

TEST(AkaiPaneLogic, MenusEnableByRowCountSelectionAndKind)
{
    // The batch menu: one program row offers the per-program editor start, two the combined one.
    MenuState one = BatchMenuState(1, kKindProgram, true, 32806);
    // The enabled and checked members are sets of command ids, so count() gives 1 for an item in
    // the set and 0 for a grey or unchecked one.
    EXPECT_TRUE(one.enabled.count(32815));
    EXPECT_FALSE(one.enabled.count(32816));
    EXPECT_FALSE(one.enabled.count(32772)) << "nothing to combine with one program";
    MenuState two = BatchMenuState(2, kKindProgram, false, 32773);
    EXPECT_FALSE(two.enabled.count(32815));
    EXPECT_TRUE(two.enabled.count(32816));
    EXPECT_TRUE(two.enabled.count(32772) && two.enabled.count(32814));
    EXPECT_EQ(two.checked, (std::set<int>{32773})) << "merge off: only the operation is checked";
    // With merging on, the merge item 32811 is checked beside the current double-click operation.
    // Both check marks come from the arguments, not from the row count.
    EXPECT_EQ(one.checked, (std::set<int>{32811, 32806}));
    // A single volume row is enough for the combined commands, where a single program row is not,
    // since a volume can hold several programs.
    MenuState volume = BatchMenuState(1, kKindVolume, false, 32806);
    EXPECT_TRUE(volume.enabled.count(32816) && volume.enabled.count(32772));

    // A volume on the context list, nothing selected: its combined editor start is grey.
    MenuState tree = OtherMenuState(0, kKindVolume, true, 32807);
    EXPECT_FALSE(tree.enabled.count(32819));
    EXPECT_FALSE(tree.enabled.count(32817));
    EXPECT_TRUE(tree.enabled.count(32783) && tree.enabled.count(32823));
    // The same volume with one row selected gets its combined editor start back, while a partition
    // does not, so both the count and the kind decide.
    EXPECT_TRUE(OtherMenuState(1, kKindVolume, true, 32807).enabled.count(32819));
    EXPECT_FALSE(OtherMenuState(1, kKindPartition, true, 32807).enabled.count(32819));

    // One selected program enables the converting editor start 32821 and leaves the combining
    // items grey. Two selected programs turn this round.
    MenuState prog1 = ProgramMenuState(1, false, 32804);
    EXPECT_TRUE(prog1.enabled.count(32821));
    EXPECT_FALSE(prog1.enabled.count(32822) || prog1.enabled.count(32780) || prog1.enabled.count(32820));
    MenuState prog2 = ProgramMenuState(2, false, 32804);
    EXPECT_FALSE(prog2.enabled.count(32821));
    EXPECT_TRUE(prog2.enabled.count(32822) && prog2.enabled.count(32780) && prog2.enabled.count(32820));

    // Whole sets are compared, so an extra id fails as well as a missing one. The combining items
    // and the editor starts are left out of all three menus, and the batch menu also lacks its
    // remove item, whereas the other two keep "Add to Batch".
    EXPECT_EQ(OperationMenuState(kMenuBatch, 32774).enabled, (std::set<int>{32808, 32774, 32827, 32773, 32806}));
    EXPECT_EQ(OperationMenuState(kMenuProgram, 32782).enabled,
              (std::set<int>{32782, 32825, 32781, 32809, 32779, 32804}));
    // Operation 0, the value for acting like a single click, still yields the full enabled set of
    // its menu.
    EXPECT_EQ(OperationMenuState(kMenuOther, 0).enabled, (std::set<int>{32810, 32803, 32828, 32785, 32783, 32807}));
    EXPECT_EQ(OperationMenuState(kMenuProgram, 32782).checked, (std::set<int>{32782}));
}

TEST(AkaiPaneLogic, TheOperationTableAndItsInverseForEveryId)
{
    // A row is the index of an operation on the settings page, and the columns follow the kinds
    // array below: program, other, batch. Row 0, for example, holds the three ids of "Convert to
    // Orb". The two must be kept in the same order.
    const int table[10][3] = {{32781, 32785, 32773}, {32780, 32784, 32772}, {32782, 32803, 32774},
                              {32809, 32810, 32808}, {32820, 32818, 32814}, {32825, 32828, 32827},
                              {32821, 32817, 32815}, {32822, 32819, 32816}, {32779, 32783, 32775},
                              {0, 0, 0}};
    // The control ids do not rise with the index: index 9 has 1022, while index 3 already has
    // 1023. An index therefore has to be looked up and cannot be computed by subtraction.
    const int controls[10] = {1013, 1014, 1016, 1023, 1024, 1025, 1026, 1027, 1028, 1022};
    const RowKind kinds[3] = {RowKind::Program, RowKind::Other, RowKind::Batch};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(kOperationControls[i], controls[i]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(OperationFromIndex(i, kinds[k]), table[i][k]) << i << "," << k;
            // This is the round trip of the line above. For row 9 it means that a stored 0 leads
            // back to index 9, the single click.
            EXPECT_EQ(IndexFromOperation(table[i][k], kinds[k]), i) << table[i][k];
        }
    }
    for (RowKind k : kinds) {
        // Indexes just outside 0 to 9 give 0, the same value as row 9, so a page without a
        // selection stores a single click.
        EXPECT_EQ(OperationFromIndex(-1, k), 0);
        EXPECT_EQ(OperationFromIndex(10, k), 0);
    }
    // Every command id of another kind's column, or unknown, reads as single click.
    for (const CommandDef& c : Commands())
        for (int k = 0; k < 3; ++k) {
            // The search covers one column at a time, because an id can be valid for one kind and
            // foreign to another. Ids found in no column, such as 32811 for merging, go through
            // the check for all three kinds.
            bool inColumn = false;
            for (int i = 0; i < 10; ++i)
                inColumn = inColumn || table[i][k] == c.id;
            if (!inColumn) {
                EXPECT_EQ(IndexFromOperation(c.id, kinds[k]), kSingleClickIndex) << c.id;
            }
        }
    // A fixed example of the loop above: 32785 is row 0 of the other kind's column, and for a
    // program it must not turn into index 0.
    EXPECT_EQ(IndexFromOperation(32785, RowKind::Program), kSingleClickIndex);
    EXPECT_STREQ(kOperationTexts[9], "Act Like Single Click");
}

TEST(AkaiPaneLogic, DoubleClickOperationsPerRowKind)
{
    // The action counts only in cases that expect Run. In the others Action{} just fills the field
    // and is not compared.
    struct Case {
        int op;
        RowKind kind;
        DoubleClick what;
        Action action;
    };
    // More ids run here than the settings page offers: 32771, which clears the batch, is in no row
    // of the 10 x 3 table but still runs on a batch row.
    const Case cases[] = {
        {32782, RowKind::Program, DoubleClick::Run, Action::ImportWaves},
        {32779, RowKind::Program, DoubleClick::Run, Action::AddToBatch},
        {32804, RowKind::Program, DoubleClick::SelectTreeItem, Action{}},
        {32821, RowKind::Program, DoubleClick::Nothing, Action{}},  // the editor starts do nothing
        {32785, RowKind::Program, DoubleClick::Nothing, Action{}},  // another kind's id
        {32810, RowKind::Other, DoubleClick::Run, Action::ConvertLoad},
        {32807, RowKind::Other, DoubleClick::SelectTreeItem, Action{}},
        {32819, RowKind::Other, DoubleClick::Nothing, Action{}},
        {32771, RowKind::Batch, DoubleClick::Run, Action::ClearBatch},
        {32775, RowKind::Batch, DoubleClick::Run, Action::RemoveFromBatch},
        {32806, RowKind::Batch, DoubleClick::SelectTreeItem, Action{}},
        {32811, RowKind::Batch, DoubleClick::Nothing, Action{}},
        {0, RowKind::Batch, DoubleClick::Nothing, Action{}},
    };
    for (const Case& c : cases) {
        // The action starts with a defined value, since the cases that run nothing make no demand
        // on what the call leaves in it.
        Action a{};
        EXPECT_EQ(DoubleClickOf(c.op, c.kind, a), c.what) << c.op;
        if (c.what == DoubleClick::Run) {
            EXPECT_EQ(a, c.action) << c.op;
        }
    }
}

TEST(AkaiPaneLogic, SettingsDefaultsAndColumns)
{
    const std::map<std::string, DWORD> expected = {
        {"SmpconvCfg_AutoClnTmpDir", 1}, {"SmpconvCfg_DblClkApply", 0}, {"SmpconvCfg_MergeLR", 8},
        {"SmpconvCfg_FilterOn", 8},      {"SmpconvCfg_DblClkOptPrg", 0}, {"SmpconvCfg_DblClkOptVol", 0},
        {"SmpconvCfg_DblClkOptBch", 0}};
    // Collecting the defaults in a map makes the comparison independent of their order in
    // kSettingDefaults.
    std::map<std::string, DWORD> got;
    for (const SettingDefault& d : kSettingDefaults)
        got[d.name] = d.value;
    EXPECT_EQ(got, expected);
    // Values left in the registry by earlier tests would hide the defaults, so the whole key goes
    // before the reads below.
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    for (const auto& [name, value] : expected)
        EXPECT_EQ(ReadSetting(name.c_str()), value) << name << ": its default when absent";
    // The stored value is 0 while the default is 8. Reading 0 back shows that a stored zero counts
    // as a value and is not taken for a missing one.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, orbi::conv::kSettingsKey, "SmpconvCfg_MergeLR", 0));
    EXPECT_EQ(ReadSetting("SmpconvCfg_MergeLR"), 0u);
    EXPECT_STREQ(OperationSetting(RowKind::Other), "SmpconvCfg_DblClkOptVol");

    // The last member of each tuple tells whether the column is aligned to the right, as the two
    // numeric columns are.
    const std::tuple<std::string, int, bool> columns[] = {
        {"ProgName", 150, false}, {"Type", 70, false}, {"Num KGrps", 150, true}, {"Key Range", 150, true}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(kListColumns[i].title, std::get<0>(columns[i]));
        EXPECT_EQ(kListColumns[i].width, std::get<1>(columns[i]));
        EXPECT_EQ(kListColumns[i].right, std::get<2>(columns[i]));
    }
    // The image indexes go up in steps of two from disc to program, so the kind cannot be used as
    // an index without this mapping.
    EXPECT_EQ(ListImageOf(kKindDisc), 0);
    EXPECT_EQ(ListImageOf(kKindPartition), 2);
    EXPECT_EQ(ListImageOf(kKindVolume), 4);
    EXPECT_EQ(ListImageOf(kKindProgram), 6);
    AkaiNodeRecord p;
    p.head.kind = kKindProgram;
    p.info.keygroupCount = 4;
    p.info.lowKey = 24;
    p.info.highKey = 127;
    EXPECT_EQ(ColumnText(p, 1), "Program");
    EXPECT_EQ(ColumnText(p, 2), "4");
    EXPECT_EQ(ColumnText(p, 3), "24-127");
    // Only the kind changes here. The key group count of 4 is still in the record, and the empty
    // column 2 shows that it is not displayed for a disc.
    p.head.kind = kKindDisc;
    EXPECT_EQ(ColumnText(p, 1), "Akai CD-ROM");
    EXPECT_EQ(ColumnText(p, 2), "");
}

// Builds a list row for the sorting and duplicate tests. The numbers are narrowed to a byte each,
// so arguments have to stay within 0 to 255; partition and volume keep the record's initial
// values.
AkaiNodeRecord Row(char kind, const char* name, int groups = 0, int low = 0, int high = 0, int program = 0)
{
    AkaiNodeRecord r;
    r.head.kind = kind;
    r.SetName(name);
    r.info.keygroupCount = static_cast<BYTE>(groups);
    r.info.lowKey = static_cast<BYTE>(low);
    r.info.highKey = static_cast<BYTE>(high);
    r.program = static_cast<BYTE>(program);
    return r;
}

TEST(AkaiPaneLogic, ColumnSortOrders)
{
    std::vector<AkaiNodeRecord> rows = {Row('p', "bass", 2, 10, 20), Row('v', "VOL"), Row('p', "Alto", 5, 30, 40),
                                        Row('r', "PARTITION  A"), Row('p', "cello", 1, 30, 50)};
    // Sorts a fresh copy on each call, so one result does not become the input of the next.
    // CompareRows returns a signed result, and below zero means that a comes before b.
    const auto order = [&](int column, bool reversed) {
        std::vector<AkaiNodeRecord> s = rows;
        std::stable_sort(s.begin(), s.end(), [&](const AkaiNodeRecord& a, const AkaiNodeRecord& b) {
            return CompareRows(a, b, column, reversed) < 0;
        });
        // Joining the names into one string lets a single comparison check the complete order.
        std::string names;
        for (const AkaiNodeRecord& r : s)
            names += r.Name() + ";";
        return names;
    };
    // The first direction of column 0 is Z to A (the sort at creation); a click reverses it.
    EXPECT_EQ(order(0, false), "cello;bass;Alto;PARTITION  A;VOL;");
    // Reversing mirrors the entire list: the volume and the partition move ahead of the programs
    // rather than staying at the end.
    EXPECT_EQ(order(0, true), "VOL;PARTITION  A;Alto;bass;cello;");
    // The counts are 5, 2 and 1 for the programs. VOL precedes the partition in the input but
    // follows it here, so their order comes from the comparison and not from the stable sort.
    EXPECT_EQ(order(2, false), "Alto;bass;cello;PARTITION  A;VOL;") << "most key groups first";
    // The programs cello and Alto share the low key 30, so the high keys 50 and 40 decide. bass
    // with its low key of 10 follows them.
    EXPECT_EQ(order(3, false), "cello;Alto;bass;PARTITION  A;VOL;") << "higher low key, then higher high key";
}

TEST(AkaiPaneLogic, BatchDuplicatesCompareKindPartitionVolumeAndProgram)
{
    // These two rows differ in name and tree pointer but agree in kind and in the three numbers,
    // which makes them the same entry.
    AkaiNodeRecord a = Row('v', "VOL A"), b = Row('v', "other name");
    a.head.treeItem = &a;  // pointers and padding differ
    EXPECT_TRUE(SameBatchEntry(a, b));
    b.volume = 1;
    EXPECT_FALSE(SameBatchEntry(a, b));
    AkaiNodeRecord p = Row('p', "P", 0, 0, 0, 1), q = Row('p', "P", 0, 0, 0, 2);
    EXPECT_FALSE(SameBatchEntry(p, q));
    // With the program numbers equal again, the differing key group counts, 0 and 9, must not
    // matter.
    q.program = 1;
    q.info.keygroupCount = 9;
    EXPECT_TRUE(SameBatchEntry(p, q));
    EXPECT_FALSE(SameBatchEntry(p, Row('r', "P", 0, 0, 0, 1)));
}

TEST(AkaiPaneLogic, TheChannelWalk)
{
    // The first index is the port and the second the channel, four ports of sixteen. The walk
    // treats them as one ring of 64 positions.
    bool free[4][16] = {};
    // Port 1 channel 15 free, port 2 channel 0 busy, channels 1 and 2 free.
    free[1][15] = free[2][1] = free[2][2] = true;
    // Three files from port 1 channel 15 take that channel, cross into port 2, skip its busy
    // channel 0 and take the next two.
    EXPECT_EQ(PlanChannelWalk(free, {1, 15}, 3),
              (std::vector<ChannelPosition>{{1, 15}, {2, 1}, {2, 2}}));
    // Past the last free channel: round to the start, then the rest at the start untested.
    EXPECT_EQ(PlanChannelWalk(free, {1, 15}, 5),
              (std::vector<ChannelPosition>{{1, 15}, {2, 1}, {2, 2}, {1, 15}, {1, 15}}));
    // Wraps from port 3 to port 0.
    bool wrap[4][16] = {};
    wrap[3][15] = wrap[0][0] = true;
    // Position 3 * 16 + 15 = 63 is the last of the ring, so the second file lands on port 0
    // channel 0.
    EXPECT_EQ(PlanChannelWalk(wrap, {3, 15}, 2), (std::vector<ChannelPosition>{{3, 15}, {0, 0}}));
    // No free channel: every file on the drop channel.
    bool none[4][16] = {};
    // The plan has one position per file even when nothing is free: three files give the drop
    // channel three times.
    EXPECT_EQ(PlanChannelWalk(none, {2, 7}, 3), (std::vector<ChannelPosition>{{2, 7}, {2, 7}, {2, 7}}));
    // The current port's channel 0 (no known port) stays the fallback.
    EXPECT_EQ(PlanChannelWalk(none, {-1, 0}, 2), (std::vector<ChannelPosition>{{-1, 0}, {-1, 0}}));

    ChannelPosition start{};
    // The result arrives in start, and the return value tells whether the port was usable. A
    // channel outside 0 to 15 is replaced by 0, but a port outside 0 to 3 is refused.
    ASSERT_TRUE(WalkStartFrom(2, -1, start));
    EXPECT_EQ(start, (ChannelPosition{2, 0})) << "below the last channel row: the port's channel 0";
    // 255 is what -1 becomes in an unsigned byte, and it is treated like -1.
    ASSERT_TRUE(WalkStartFrom(3, 255, start));
    EXPECT_EQ(start, (ChannelPosition{3, 0}));
    ASSERT_TRUE(WalkStartFrom(1, 9, start));
    EXPECT_EQ(start, (ChannelPosition{1, 9}));
    EXPECT_FALSE(WalkStartFrom(-1, -1, start));
    // Port 4 is the first one past the end. The valid channel 0 does not rescue it.
    EXPECT_FALSE(WalkStartFrom(4, 0, start));
}

void Touch(const fs::path& p)
{
    // An output stream does not create folders, so the parents come first. The unnamed stream
    // closes at the end of its statement, which leaves the file complete for the caller.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(AkaiPaneLogic, CleaningTheTempFolderKeepsReadOnlyFilesAndNeverFollowsLinks)
{
    // The setting will name root, while cleaning works on its Temp child. The outside folder
    // stands beside root, where only the link can lead to it.
    const fs::path root = fs::path(orbi::HomeDirectory()) / "tmproot";
    const fs::path outside = fs::path(orbi::HomeDirectory()) / "outside";
    // Leftovers of an interrupted run would distort the checks, so both trees are removed before
    // they are built.
    fs::remove_all(root);
    fs::remove_all(outside);
    Touch(outside / "keep.txt");
    Touch(root / "Temp" / "a.orb");
    Touch(root / "Temp" / "prog" / "x.wav");
    Touch(root / "Temp" / "locked" / "ro.wav");
    // The writable neighbour of the read-only file shows that one file that stays does not stop
    // the cleaning of its folder.
    Touch(root / "Temp" / "locked" / "rw.wav");
    Touch(root / "sibling.txt");
    ::chmod((root / "Temp" / "locked" / "ro.wav").c_str(), 0444);
    fs::create_directory_symlink(outside, root / "Temp" / "link");
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, orbi::conv::kSettingsKey, kTmpDirSetting, root.string()));

    CleanTempDirectory();
    EXPECT_TRUE(fs::exists(root / "Temp" / "locked" / "ro.wav")) << "a read-only file stays";
    EXPECT_FALSE(fs::exists(root / "Temp" / "locked" / "rw.wav"));
    EXPECT_FALSE(fs::exists(root / "Temp" / "a.orb"));
    // The folder goes together with its file; locked, by contrast, has to remain because it is not
    // empty.
    EXPECT_FALSE(fs::exists(root / "Temp" / "prog"));
    EXPECT_FALSE(fs::is_symlink(root / "Temp" / "link")) << "the link itself is removed";
    EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "never through the link";
    // This file lies in root beside Temp, so it shows that the cleaning is limited to Temp and
    // does not take the whole configured folder.
    EXPECT_TRUE(fs::exists(root / "sibling.txt"));

    // Nothing outside the confining folder is touched, and a linked Temp is not followed.
    EXPECT_FALSE(DeleteDirectoryTree(outside.string(), (root / "Temp").string()));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    ::chmod((root / "Temp" / "locked" / "ro.wav").c_str(), 0644);
    // The read-only file kept Temp alive through the first cleaning. The name has to be free
    // before a link can be created under it.
    fs::remove_all(root / "Temp");
    fs::create_directory_symlink(outside, root / "Temp");
    CleanTempDirectory();
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    // This removes the link and not its target, and leaves Temp missing for the next check.
    fs::remove(root / "Temp");

    // Temp made when missing; an empty setting gives no folder.
    EXPECT_EQ(TempFolder(root.string() + "/"), (root / "Temp").string());
    // The setting passed above ended in a slash, and the result still has a single separator
    // before Temp.
    EXPECT_TRUE(fs::is_directory(root / "Temp"));
    EXPECT_EQ(TempFolder(""), "");
    // Only the Temp level is created. If the configured folder itself does not exist, the result
    // is empty.
    EXPECT_EQ(TempFolder((root / "missing").string()), "");
    fs::remove_all(root);
    fs::remove_all(outside);
}

}  // namespace
