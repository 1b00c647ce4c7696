// The main view's command tables, layout values, pane toggles and refresh guard.
#include <gtest/gtest.h>

#include "host/core/doc/main_view_rules.h"
#include "host/core/util/settings.h"
#include "platform/registry/registry.h"

namespace orbi::host {
namespace {

// Loader codes run 1 to 17 without a gap while the command ids jump about, so the mapping is a
// lookup and not an offset: 32791 gives 10, but the higher 32804 gives 11 and the lower 32796
// gives 12.
TEST(MainViewRules, LoaderCommandTable)
{
    const std::vector<std::pair<UINT, int>> table = {
        {32773, 1},  {32774, 2},  {32775, 3},  {32776, 4},  {32777, 5},  {32778, 6},
        {32779, 7},  {32780, 8},  {32781, 9},  {32791, 10}, {32804, 11}, {32796, 12},
        {32822, 13}, {32823, 14}, {32803, 15}, {32827, 16}, {32828, 17},
    };
    for (auto [command, code] : table) {
        EXPECT_EQ(LoaderCommandCode(command), code) << command;
        // Codes 1 to 9 sit on ids up to 32781 and carry no check mark; codes 10 to 17 all have
        // higher ids and do.
        EXPECT_EQ(LoaderCommandChecks(command), command > 32781) << command;
    }
    // These ids lie just outside the runs or in their gaps. 32834 belongs to the view commands, so
    // the two tables must not overlap.
    for (UINT other : {32772u, 32782u, 32820u, 32829u, 32802u, 32834u})
        EXPECT_EQ(LoaderCommandCode(other), 0) << other;
}

TEST(MainViewRules, ViewCommandTable)
{
    const std::vector<std::pair<UINT, DWORD>> table = {
        {32834, 0x10120}, {32835, 0x10130}, {32836, 0x10140}, {32837, 0x10150},
        {32838, 0x10160}, {32839, 0x10180}, {32840, 0x10110}, {32841, 0x10100},
    };
    for (auto [command, view] : table)
        EXPECT_EQ(ViewIdForCommand(command), view) << command;
    EXPECT_EQ(ViewIdForCommand(32833), 0u);
    EXPECT_EQ(ViewIdForCommand(32842), 0u);
}

TEST(MainViewRules, LayoutValuesDefaultAndPersist)
{
    // Read before this test writes a layout, so the expected figures hold while no other layout is
    // stored.
    const MainViewLayout defaults = ReadMainViewLayout();
    EXPECT_EQ(defaults.navMorphSplitter, 450);
    EXPECT_EQ(defaults.loaderPane, 214);
    EXPECT_EQ(defaults.navMorph, 95);
    EXPECT_EQ(defaults.morphPane, 918);
    WriteMainViewLayout({300, 120, 80, 700});
    EXPECT_EQ(ReadSettingInt("NavMorphSplitter", 0), 300u);
    EXPECT_EQ(ReadSettingInt("LoaderPane", 0), 120u);
    const MainViewLayout read = ReadMainViewLayout();
    EXPECT_EQ(read.navMorph, 80);
    EXPECT_EQ(read.morphPane, 700);
}

TEST(MainViewRules, HidingKeepsTheSizeForShowing)
{
    PaneToggle toggle;
    // Toggle takes the current size and the full size and returns the size to set. Hiding at 450
    // of 2000 returns 2000 and remembers 450, which the next call returns.
    EXPECT_EQ(toggle.Toggle(450, 2000), 2000);
    EXPECT_FALSE(toggle.shown);
    EXPECT_EQ(toggle.Toggle(2000, 2000), 450);
    EXPECT_TRUE(toggle.shown);
}

TEST(MainViewRules, RefreshGuard)
{
    int refreshed = 0, scanned = 0;
    RefreshServices s;
    // The comma expression counts the call and then answers 0, the result that lets the database
    // step run.
    s.refreshSelection = [&] { return ++refreshed, 0; };
    s.databaseStep = [&] { ++scanned; };
    EXPECT_FALSE(RefreshWithRecentChanges(s));  // no engine host
    s.engineHost = true;
    s.voicesPlaying = 2;
    EXPECT_FALSE(RefreshWithRecentChanges(s));  // voices playing
    EXPECT_EQ(refreshed + scanned, 0);
    s.voicesPlaying = 0;
    orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCanRefresh", "no");
    // A stored "no" does not hold the refresh back, and the run leaves "yes" behind.
    EXPECT_TRUE(RefreshWithRecentChanges(s));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(scanned, 1);
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCanRefresh", ""), "yes");
    // "Never" in any case stays; a tree refresh that answers non-zero skips the database.
    orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCanRefresh", "NeVer");
    s.refreshSelection = [&] { return ++refreshed, 1; };
    // The call still counts as done when the database step is skipped, so true does not mean that
    // a scan took place.
    EXPECT_TRUE(RefreshWithRecentChanges(s));
    EXPECT_EQ(scanned, 1);
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBCanRefresh", ""), "NeVer");
}

}  // namespace
}  // namespace orbi::host
