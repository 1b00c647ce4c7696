// The loaded instruments page's logic against a recording engine host, and the patch-name
// export's bytes.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ports/pages/loaded_page.h"
#include "host/ports/pages/tests/pages_fakes.h"
#include "platform/base/base.h"

namespace {

using namespace orbi;
using namespace orbi::host::pages;
using namespace orbi::host::pages::testing;

// Drives the loaded instruments page without a window or a real engine. Each page test puts
// instruments into the fake engine's list, lets the page read them through Fill or Notify, and
// then checks the rows, the returned list action or the calls the fake recorded. Rows are
// addressed by their position in the current sort order, so the tests that act on a row depend on
// the column clicked before. The last test covers the patch-name text by itself, first as a string
// and then as a file.
std::vector<std::string> Names(const CLoadedInstrumentsLogic& l)
{
    std::vector<std::string> n;
    for (const auto& r : l.Rows())
        n.push_back(r.name);
    return n;
}

TEST(LoadedPage, CellsShowBankProgramAndTheAttachedChannelsOfEachPort)
{
    FakePagesEngine engine;
    // The four masks stand for the four ports, with bit 0 as channel 1. Bits 0, 1 and 15 of the
    // third mask therefore read "1, 2, 16" in column 5, as the port columns start at 3.
    engine.loaded = {Instrument(1, "Strings", 2, 40, {0, 0, (1u << 0) | (1u << 1) | (1u << 15), 0})};
    CLoadedInstrumentsLogic page(0, &engine);
    page.Fill();
    ASSERT_EQ(page.Rows().size(), 1u);
    EXPECT_EQ(page.CellText(0, 0), "Strings");
    EXPECT_EQ(page.CellText(0, 1), "2");
    EXPECT_EQ(page.CellText(0, 2), "40");
    EXPECT_EQ(page.CellText(0, 3), "");
    EXPECT_EQ(page.CellText(0, 5), "1, 2, 16");
    EXPECT_EQ(page.CellText(0, 7), "Invalid Column");
    EXPECT_EQ(CLoadedInstrumentsLogic::ColumnHeader(0), "Instrument Name");
    EXPECT_EQ(CLoadedInstrumentsLogic::ColumnHeader(2), "Instrument #");
    EXPECT_EQ(CLoadedInstrumentsLogic::ColumnHeader(6), "Port 4: Channels");
}

TEST(LoadedPage, SortingComparesNumbersAsNumbersAndFlipsOnTheSameColumn)
{
    FakePagesEngine engine;
    // Compared as text, the banks would run 10, 100, 9 and give b, a, c; as numbers they run 9,
    // 10, 100 and give c, b, a.
    engine.loaded = {Instrument(1, "b", 10, 1), Instrument(2, "c", 9, 2), Instrument(3, "a", 100, 3),
                     Instrument(1, "b", 10, 1)};  // listed once
    CLoadedInstrumentsLogic page(0, &engine);
    page.Fill();
    ASSERT_EQ(page.Rows().size(), 3u);
    page.ClickColumn(0);  // the initial click: column 0 is already the sort column
    EXPECT_TRUE(page.Descending());
    EXPECT_EQ(Names(page), (std::vector<std::string>{"c", "b", "a"}));
    // A click on another column starts ascending again, whatever the direction was before.
    page.ClickColumn(1);
    EXPECT_FALSE(page.Descending());
    EXPECT_EQ(Names(page), (std::vector<std::string>{"c", "b", "a"}));  // banks 9, 10, 100
    page.ClickColumn(1);
    EXPECT_EQ(Names(page), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LoadedPage, DoubleClickAssignsToTheSelectedChannelAndShiftToTheFirstFreeOne)
{
    FakePagesEngine engine;
    engine.loaded = {Instrument(1, "Piano", 1, 5)};
    CLoadedInstrumentsLogic page(2, &engine);
    page.Fill();
    // Code 7 selects a channel, counted from 0. It is the target of a double click without Shift.
    page.Notify(7, 9);
    ASSERT_TRUE(page.DoubleClick(0, false));
    // Pairs of port and channel. With 0 and 1 taken on port 2, the first free channel is 2.
    engine.busy = {{2, 0}, {2, 1}};
    ASSERT_TRUE(page.DoubleClick(0, true));
    for (int c = 0; c < 16; ++c)
        engine.busy.insert({2, c});
    ASSERT_TRUE(page.DoubleClick(0, true));  // all busy: the selected channel
    // The bank goes out before the program, since a MIDI bank select takes effect with the program
    // change that follows it.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"bank 2 9 1", "pc 2 9 5", "bank 2 2 1", "pc 2 2 5",
                                                      "bank 2 9 1", "pc 2 9 5"}));
    // Channels run from 0 to 15, and the list has only row 0; anything beyond is refused with
    // false.
    EXPECT_TRUE(page.Assign(0, 15));
    EXPECT_FALSE(page.Assign(0, 16));
    EXPECT_FALSE(page.Assign(1, 0));
}

// An instrument counts as unmapped only when all four port masks are zero, so a check that stopped
// before the fourth would delete "Port4" too.
TEST(LoadedPage, UnloadUnmappedKeepsAnInstrumentAttachedOnlyOnPort4)
{
    FakePagesEngine engine;
    engine.loaded = {Instrument(1, "Free", 0, 1), Instrument(2, "Port4", 0, 2, {0, 0, 0, 1u << 3}),
                     Instrument(3, "Port1", 0, 3, {1u, 0, 0, 0})};
    CLoadedInstrumentsLogic page(0, &engine);
    page.Fill();
    page.UnloadUnmapped();
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"delete 1"}));
    EXPECT_EQ(page.Rows().size(), 2u);

    engine.calls.clear();
    // The order decides which instrument row 1 is: by program it is Port1 with id 3, by name it
    // would be Port4 with id 2.
    page.ClickColumn(2);  // by program: Port4 (2), Port1 (3)
    page.UnloadSelected({1});
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"delete 3"}));
    page.UnloadAll();
    EXPECT_EQ(engine.calls.back(), "reset 1");
    EXPECT_TRUE(page.Rows().empty());
}

TEST(LoadedPage, MenuStatesEditTargetAndHelpFile)
{
    FakePagesEngine engine;
    engine.loaded = {Instrument(1, "Nowhere", 0, 1), Instrument(2, "Attached", 0, 2, {0, 1u << 4 | 1u << 7, 1u, 0})};
    const std::string orb = PathJoin(HomeDirectory(), "with.orb");
    engine.loaded[1].path = orb;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // page looks for it.
    std::ofstream(PathJoin(HomeDirectory(), "with.hlp")) << "help";
    CLoadedInstrumentsLogic page(0, &engine);
    // Sorting by program puts "Nowhere" in row 0; by name "Attached" would come first. The column
    // chosen before Fill stays in force for the rows it reads.
    page.ClickColumn(2);
    page.Fill();
    int port = 0, channel = 0;
    page.EditTarget(0, port, channel);
    EXPECT_EQ(port, -1);
    EXPECT_EQ(channel, -1);
    // The first port with an attached channel wins, and on it the lowest channel: bits 4 and 7 of
    // the second mask give port 1, channel 4, both counted from 0.
    page.EditTarget(1, port, channel);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(channel, 4);
    EXPECT_EQ(InstrumentHelpFile(orb), PathJoin(HomeDirectory(), "with.hlp"));
    // With both help files present, the .chm is preferred to the .hlp.
    std::ofstream(PathJoin(HomeDirectory(), "with.chm")) << "help";
    EXPECT_EQ(InstrumentHelpFile(orb), PathJoin(HomeDirectory(), "with.chm"));
    EXPECT_TRUE(page.MenuState(1).help);
    EXPECT_FALSE(page.MenuState(0).help);
    // Row -1 means no row is hit: commands on a single instrument are off, those on the whole list
    // stay on.
    const LoadedMenuState outside = page.MenuState(-1);
    EXPECT_FALSE(outside.edit || outside.help || outside.unloadSelected);
    EXPECT_TRUE(outside.unloadAll && outside.exportNames);
    // A page without an engine must survive Fill and stay empty, which also turns the whole-list
    // commands off.
    CLoadedInstrumentsLogic empty(0, nullptr);
    empty.Fill();
    EXPECT_FALSE(empty.MenuState(-1).unloadAll || empty.MenuState(-1).exportNames);
}

TEST(LoadedPage, NotificationsRefillClearAndFollowTheSelectedChannel)
{
    FakePagesEngine engine;
    engine.loaded = {Instrument(1, "A", 0, 1)};
    CLoadedInstrumentsLogic page(0, &engine);
    for (int code : {1, 3, 4, 10, 16, 18})
        EXPECT_EQ(page.Notify(code, 0), LoadedListAction::kRefill) << code;
    // For code 5 the value decides: 0x10000 leaves the list alone, 0x8000 refills it.
    EXPECT_EQ(page.Notify(5, 0x10000), LoadedListAction::kNone);
    EXPECT_EQ(page.Notify(5, 0x8000), LoadedListAction::kRefill);
    engine.loaded[0].channels[0] = 1u << 4;  // a program change attached it to channel 5
    EXPECT_EQ(page.Notify(8, 4), LoadedListAction::kRepaint);
    ASSERT_EQ(page.Rows().size(), 1u);
    EXPECT_EQ(page.Rows()[0].channels[0], 1u << 4) << "the repaint shows the attachments as they are now";
    // The engine still lists the instrument here, so the rows are emptied without reading it
    // again.
    EXPECT_EQ(page.Notify(17, 0), LoadedListAction::kClear);
    EXPECT_TRUE(page.Rows().empty());
    EXPECT_EQ(page.Notify(7, 12), LoadedListAction::kNone);
    EXPECT_EQ(page.SelectedChannel(), 12);
}

// A program change's notice comes before the engine attaches the instrument: the meter
// ticks after it look again until the list shows the change.
TEST(LoadedPage, AProgramChangeAppliedAfterItsNoticeIsShownAtALaterMeterTick)
{
    FakePagesEngine engine;
    engine.stamped = true;
    engine.loaded = {Instrument(1, "A", 0, 1)};
    CLoadedInstrumentsLogic page(0, &engine);
    page.Fill();
    EXPECT_EQ(page.Notify(6, -1), LoadedListAction::kNone) << "no program change waited for: a tick reads nothing";
    // The notice repaints at once, although the mask is still 0, and makes the following ticks
    // (code 6) look at the engine.
    EXPECT_EQ(page.Notify(8, 1), LoadedListAction::kRepaint);
    EXPECT_EQ(page.Rows()[0].channels[0], 0u);
    EXPECT_EQ(page.Notify(6, -1), LoadedListAction::kNone) << "not applied yet";
    engine.loaded[0].channels[0] = 1u << 1;  // the engine attaches it to channel 2
    // The first tick that finds the new mask refills the rows and ends the waiting.
    EXPECT_EQ(page.Notify(6, -1), LoadedListAction::kRefill);
    EXPECT_EQ(page.Rows()[0].channels[0], 1u << 1);
    engine.loaded[0].channels[0] = 1u << 2;  // a change no program change announced
    EXPECT_EQ(page.Notify(6, -1), LoadedListAction::kNone) << "the ticks stop looking once the change is shown";
}

TEST(PatchNameExport, BanksInOrderWithNamesByProgramInCrlfLines)
{
    // Bank 1 comes first and the trailing spaces of "Five  " are kept in the input, so the
    // expected text shows both the sorting and the trimming. A blank line separates banks but does
    // not follow the last one.
    const std::vector<PagesInstrument> loaded{Instrument(1, "Five  ", 1, 5), Instrument(2, "Three", 0, 3),
                                              Instrument(3, "One", 0, 1)};
    const std::string expected =
        "Bank 0\r\n============\r\nOne\r\nThree\r\n\r\nBank 1\r\n============\r\nFive\r\n";
    EXPECT_EQ(PatchNameText(loaded), expected);
    // Equal bank and program: the one collected later first.
    EXPECT_EQ(PatchNameText({Instrument(1, "Early", 0, 1), Instrument(2, "Late", 0, 1)}),
              "Bank 0\r\n============\r\nLate\r\nEarly\r\n");
    EXPECT_EQ(PatchNameText({}), "");

    const std::string path = PathJoin(HomeDirectory(), "patches.txt");
    std::ofstream(path) << "an older, longer export that must go entirely";
    ASSERT_TRUE(ExportPatchNames(path, loaded));
    // Binary mode keeps the CR LF pairs as they are on disk for the comparison.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), expected);
    EXPECT_FALSE(ExportPatchNames(PathJoin(HomeDirectory(), "no/such/dir.txt"), loaded));
}

}  // namespace
