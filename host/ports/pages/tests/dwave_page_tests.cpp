// The Distributed Wave page's logic against a recording engine host (with a real loaded-wave
// list over a single-wave engine double), view and keyboard.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/core/strings/host_strings.h"
#include "host/ports/pages/dwave_page.h"
#include "host/ports/pages/dwc_file.h"
#include "host/ports/pages/tests/pages_fakes.h"
#include "platform/base/base.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::pages;
using namespace orbi::host::pages::testing;

// Runs the page's logic over its two lists: the palette, which the logic owns, and the loaded
// waves, which belong to the engine. LoadCollection fills both, Add copies from the loaded waves
// to the palette, Delete and New work on the palette, and Reset empties the loaded waves. Notify
// brings in numbered messages such as a channel choice or the meter tick, and the logic answers
// through view, keyboard and engine. The view fake supplies selections and row counts and logs the
// commands it gets. The logic is the last member because it is built from the others.
struct Page {
    FakePagesEngine engine;
    FakeDWaveView view;
    FakeKeyboard keyboard;
    ScriptedPrompts prompts;
    CDistributedWaveLogic logic{2, &engine, &keyboard, view, &prompts};
};

std::string Home(const std::string& name) { return PathJoin(HomeDirectory(), name); }

TEST(DWavePage, ACollectionWithKeysOutsideTheRangeLoadsOnFreeKeysWhileThePaletteKeepsItsKeys)
{
    Page p;
    const std::string file = Home("outside.dwc");
    // Keys from 0 to 119 are usable, so all three entries lie outside: one below and two above.
    ASSERT_EQ(WriteDwcFile(file, {{-1, "/w/a.wav"}, {200, "/w/b.wav"}, {120, "/w/c.wav"}}), DwcStatus::kOk);
    p.engine.waves.AddWave("/w/old.wav", 5, true);  // cleared by the load
    // Drops the calls made by the AddWave above, so that the list compared below belongs to the
    // load alone.
    p.engine.waveEngine.calls.clear();

    ASSERT_TRUE(p.logic.LoadCollection(file));
    // Cleared first, then the three waves downloaded together with the last one.
    EXPECT_EQ(p.engine.waveEngine.calls,
              (std::vector<std::string>{"free", "create", "download /w/a.wav 0", "download /w/b.wav 1",
                                        "download /w/c.wav 2"}));
    const auto& loaded = p.engine.waves.Waves();
    ASSERT_EQ(loaded.size(), 3u);
    // Each outside key is replaced by the lowest free one in file order: -1 becomes 0, 200 becomes
    // 1 because 0 is taken, and 120 becomes 2.
    EXPECT_EQ(loaded[0].key, 0);
    EXPECT_EQ(loaded[1].key, 1);
    EXPECT_EQ(loaded[2].key, 2);
    const auto& palette = p.logic.Palette();
    ASSERT_EQ(palette.size(), 3u);
    // The palette shows the keys as the file has them, so the same wave can have different keys in
    // the two lists.
    EXPECT_EQ(palette[0].key, -1);
    EXPECT_EQ(palette[1].key, 200);
    EXPECT_EQ(palette[2].key, 120);
    EXPECT_TRUE(palette[0].downloaded);
    EXPECT_EQ(p.logic.FileName(), file);
    EXPECT_TRUE(p.logic.ButtonEnabled(kDWaveSave));
    EXPECT_TRUE(p.logic.ButtonEnabled(kDWaveSort));
    EXPECT_EQ(p.view.Count("fill palette"), 1);
}

TEST(DWavePage, AWaveThatFailsToDownloadLeavesTheLoadedWavesButStaysInThePalette)
{
    Page p;
    const std::string file = Home("fails.dwc");
    ASSERT_EQ(WriteDwcFile(file, {{10, "/w/good.wav"}, {11, "/w/bad.wav"}}), DwcStatus::kOk);
    p.engine.waveEngine.failing.insert("/w/bad.wav");
    ASSERT_TRUE(p.logic.LoadCollection(file));
    // The failed wave drops out of the loaded list while the load as a whole still succeeds. The
    // lists can therefore differ in length, and an index into one must not be used for the other.
    EXPECT_EQ(p.engine.waves.GetCount(), 1);
    EXPECT_EQ(p.logic.Palette().size(), 2u);
}

TEST(DWavePage, SavingAnEmptyPaletteWritesEightBytesAndLoadingItEmptiesBothLists)
{
    Page p;
    const std::string file = Home("empty.dwc");
    ASSERT_TRUE(p.logic.SaveCollection(file));
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without entries the file is just its header, whose first four bytes hold the entry count.
    EXPECT_EQ(bytes, std::string(8, '\0'));

    // Both lists get an entry first, so that finding them empty afterwards is the work of the
    // load.
    p.logic.MutablePalette().push_back({"/w/x.wav", 3, true});
    p.engine.waves.AddWave("/w/y.wav", 4, true);
    ASSERT_TRUE(p.logic.LoadCollection(file));
    EXPECT_TRUE(p.logic.Palette().empty());
    EXPECT_EQ(p.engine.waves.GetCount(), 0);
}

TEST(DWavePage, TheNameMustEndInDwcInAnyCase)
{
    Page p;
    const std::string upper = Home("LOUD.DWC");
    ASSERT_EQ(WriteDwcFile(upper, {{40, "/w/a.wav"}}), DwcStatus::kOk);
    EXPECT_TRUE(p.logic.LoadCollection(upper));
    EXPECT_FALSE(p.prompts.Showed(IDS_DWAVE_NOT_A_COLLECTION));
    EXPECT_EQ(p.logic.Palette().size(), 1u);

    const std::string shortName = Home("file.dw");
    // The content is valid, so the refusal can come from the name alone.
    ASSERT_EQ(WriteDwcFile(shortName, {{41, "/w/b.wav"}}), DwcStatus::kOk);
    EXPECT_FALSE(p.logic.LoadCollection(shortName));
    ASSERT_EQ(p.prompts.shown.size(), 1u);
    EXPECT_EQ(p.prompts.shown[0].text, "This is not a valid Distributed Wave Collection file.");
    // The palette still holds the wave of the earlier load: the name is checked before anything is
    // cleared.
    ASSERT_EQ(p.logic.Palette().size(), 1u);
    EXPECT_EQ(p.logic.Palette()[0].path, "/w/a.wav");
}

TEST(DWavePage, AHostileOrMissingFileLeavesBothListsAsTheyWere)
{
    Page p;
    p.logic.MutablePalette().push_back({"/w/keep.wav", 3, true});
    p.engine.waves.AddWave("/w/loaded.wav", 4, true);
    const std::string hostile = Home("hostile.dwc");
    // The length is passed explicitly because the bytes include zeros. The count is stored low
    // byte first and no entries follow it, so the file has to be rejected before either list is
    // emptied or sized by the count.
    std::ofstream(hostile, std::ios::binary).write("\xff\xff\xff\x7f\0\0\0\0", 8);  // 2^31-1 entries
    EXPECT_FALSE(p.logic.LoadCollection(hostile));
    EXPECT_TRUE(p.prompts.Showed(IDS_DWAVE_NOT_A_COLLECTION));
    EXPECT_FALSE(p.logic.LoadCollection(Home("missing.dwc")));
    EXPECT_EQ(p.prompts.shown.size(), 1u);  // a missing file ends the load silently
    ASSERT_EQ(p.logic.Palette().size(), 1u);
    EXPECT_EQ(p.engine.waves.GetCount(), 1);
}

TEST(DWavePage, AFailedSaveKeepsTheFileNameAndSaysSo)
{
    Page p;
    // A path of 301 characters, which makes the write fail.
    p.logic.MutablePalette().push_back({"/" + std::string(300, 'x'), 3, true});
    EXPECT_FALSE(p.logic.SaveCollection(Home("long.dwc")));
    EXPECT_TRUE(p.prompts.Showed(IDS_DWAVE_SAVE_FAILED));
    // The shown name changes after a successful save, not before the attempt.
    EXPECT_EQ(p.logic.FileName(), "No File Loaded...");
}

TEST(DWavePage, SortGivesConsecutiveKeysFromTheStartPointAndNeverAbove119)
{
    Page p;
    for (int i = 0; i < 25; ++i)
        p.logic.MutablePalette().push_back({"/w/" + std::to_string(i) + ".wav", 0, true});
    // From 100, entries 0 to 19 get the keys 100 to 119, and the last five all stay on 119.
    p.keyboard.startPoint = 100;
    p.logic.Sort();
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(p.logic.Palette()[static_cast<std::size_t>(i)].key, std::min(100 + i, 119)) << i;

    // Without keyboard the keys start at 0.
    CDistributedWaveLogic bare(0, nullptr, nullptr, p.view);
    // The old keys 50 and 9 run against the list order, so the result shows that Sort numbers by
    // position in the palette and not by key.
    bare.MutablePalette() = {{"/a.wav", 50, true}, {"/b.wav", 9, true}};
    bare.Sort();
    EXPECT_EQ(bare.Palette()[0].key, 0);
    EXPECT_EQ(bare.Palette()[1].key, 1);
}

TEST(DWavePage, AddCopiesSelectedLoadedWavesUnlessThePaletteHasTheSameFile)
{
    Page p;
    const std::string folder = Home("waves");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    p.engine.waves.AddWave(folder + "/a.wav", 10, false);
    p.engine.waves.AddWave(folder + "/A.wav", 11, false);
    p.engine.waves.AddWave(folder + "/b.wav", 12, true);
    // The palette already holds a.wav, written another way.
    p.logic.MutablePalette().push_back({folder + "/./sub/../a.wav", 1, true});
    // Rows in key order: a (10), A (11), b (12).
    p.view.loadedSelection = {0, 1, 2};
    p.logic.Add();
    const auto& palette = p.logic.Palette();
    // One entry was there and two are added: a.wav is recognised as the same file despite the
    // "./sub/.." in its path, although no folder "sub" is created here.
    ASSERT_EQ(palette.size(), 3u);
    EXPECT_EQ(palette[1].path, folder + "/A.wav");  // letter case counts
    EXPECT_EQ(palette[1].key, 11);
    EXPECT_EQ(palette[2].path, folder + "/b.wav");
    EXPECT_TRUE(p.logic.ButtonEnabled(kDWaveSave));
    EXPECT_TRUE(p.logic.ButtonEnabled(kDWaveSort));
}

TEST(DWavePage, DeleteNewAndResetEmptyWhatTheySay)
{
    Page p;
    p.logic.MutablePalette() = {{"/a.wav", 5, true}, {"/b.wav", 0, true}, {"/c.wav", 9, true}};
    // Each entry goes to the row of its key or the end: a, then b before it, then c.
    EXPECT_EQ(DWaveRows(p.logic.Palette()), (std::vector<int>{1, 0, 2}));
    // Selections are rows of the list, not palette indexes. With the row order above, rows 0 and 2
    // are b and c, so a remains.
    p.view.paletteSelection = {0, 2};
    p.logic.Delete();
    ASSERT_EQ(p.logic.Palette().size(), 1u);
    EXPECT_EQ(p.logic.Palette()[0].path, "/a.wav");

    p.logic.New();
    EXPECT_TRUE(p.logic.Palette().empty());
    EXPECT_EQ(p.logic.FileName(), "No File Loaded...");
    EXPECT_FALSE(p.logic.ButtonEnabled(kDWaveSave));

    p.engine.waves.AddWave("/w.wav", 3, true);
    p.logic.MutablePalette().push_back({"/kept.wav", 3, true});
    p.logic.Reset();
    EXPECT_EQ(p.engine.waves.GetCount(), 0);
    EXPECT_EQ(p.logic.Palette().size(), 1u);  // the palette stays
    // Reset also sends the keyboard message 7, here with the value 0.
    EXPECT_EQ(p.keyboard.told.back(), "7 0");
}

TEST(DWavePage, TheMeterTickSetsTheButtonsAndFollowsTheLowestSoundingKey)
{
    Page p;
    p.engine.waves.AddWave("/w/low.wav", 40, false);
    p.engine.waves.AddWave("/w/high.wav", 70, true);
    // Clears the flags left by the setup, so that the single repaint counted below comes from the
    // tick.
    p.logic.ClearRepaintFlags();
    // The buttons follow the view's row counts and selections: New and Sort are enabled although
    // the logic's palette is empty, and Delete stays off because no palette row is selected.
    p.view.paletteRows = 2;
    p.view.loadedRows = 2;
    p.view.loadedSelection = {1};
    p.engine.monitor[70] = 1;
    // Key 90 sounds too but has no loaded wave; the lower key 70 is in row 1.
    p.engine.monitor[90] = 1;
    p.logic.Notify(6, 0);
    EXPECT_TRUE(p.logic.ButtonEnabled(kDWaveNew));
    EXPECT_TRUE(p.logic.ButtonEnabled(kDWaveSort));
    EXPECT_FALSE(p.logic.ButtonEnabled(kDWaveDelete));
    EXPECT_TRUE(p.logic.ButtonEnabled(kDWaveAdd));
    EXPECT_TRUE(p.logic.ButtonEnabled(kDWaveReset));
    EXPECT_EQ(p.logic.Highlighted(), 1);
    // Key 70 is 5 x 12 + 10, which reads as A#5.
    EXPECT_EQ(p.logic.LoadedStripText(), "A#5 - /w/high.wav");
    EXPECT_EQ(p.view.Count("select 1"), 1);
    EXPECT_EQ(p.view.Count("repaint"), 1);  // flags were clear before

    // Key 70 is still sounding, so the move to row 0 shows that the lower key wins.
    p.engine.monitor[40] = 1;
    p.logic.Notify(6, 0);
    EXPECT_EQ(p.logic.Highlighted(), 0);
    EXPECT_EQ(p.view.Count("select 0"), 1);

    std::fill(std::begin(p.engine.monitor), std::end(p.engine.monitor), BYTE{0});
    p.logic.Notify(6, 0);
    // With every key silent the highlight is -1 and the strip returns to its placeholder text.
    EXPECT_EQ(p.logic.Highlighted(), -1);
    EXPECT_EQ(p.logic.LoadedStripText(), "No Wave File...");
}

TEST(DWavePage, TheWaveInstrumentGoesToTheSelectedChannelUnlessThisPortHasItAlready)
{
    Page p;
    GUID zero{};
    // The wave instrument is recognised by its all-zero GUID; its bank 5 and patch 12 are what has
    // to be sent.
    p.engine.loaded = {Instrument(7, "Piano", 0, 3), Instrument(9, "Waves", 5, 12, {}, zero)};
    // Message 7 selects channel 4 first, since message 12 sends to the channel selected at that
    // moment.
    p.logic.Notify(7, 4);
    p.logic.Notify(12, 0);
    // Bank before program: a MIDI bank select takes effect with the program change that follows
    // it.
    EXPECT_EQ(p.engine.calls, (std::vector<std::string>{"bank 2 4 5", "pc 2 4 12"}));
    EXPECT_EQ(p.keyboard.told.back(), "7 4");

    p.engine.calls.clear();
    // The channels are one bit mask per port, and this page is on port 2. Bit 9 there means the
    // instrument is already on this port, so nothing is sent.
    p.engine.loaded[1].channels[2] = 1u << 9;  // on channel 10 of this port
    p.logic.Notify(12, 0);
    EXPECT_TRUE(p.engine.calls.empty());
    // A bit in port 0's mask does not count, so bank and program change go out again.
    p.engine.loaded[1].channels = {1u, 0, 0, 0};  // on another port only
    p.logic.Notify(12, 0);
    EXPECT_EQ(p.engine.calls.size(), 2u);
}

TEST(DWavePage, AProgramChangeLabelsTheWaveInstrumentsFaders)
{
    Page p;
    auto record = std::make_unique<FaderLabelRecord>();
    *record = FaderLabelRecord{};
    // The list takes ownership of the record, so it is looked up again by its zero GUID for the
    // checks.
    p.engine.faders.Add(std::move(record));
    p.logic.Notify(8, 0);
    const FaderLabelRecord* r = p.engine.faders.Find(GUID{});
    ASSERT_NE(r, nullptr);
    const char* expected[] = {"FILTER CUTOFF", "FILTER LFO", "AMPL. LFO", "AMPL. ENV.", "FILTER ENV.", "FILTER RESO."};
    for (int f = 0; f < 6; ++f)
        EXPECT_STREQ(r->labels[f], expected[f]);
    // Six faders are labelled and the seventh keeps the empty text it had.
    EXPECT_STREQ(r->labels[6], "");
}

TEST(DWavePage, MenuStatesAndWithoutEngineHostNothingReachesTheEngine)
{
    Page p;
    EXPECT_FALSE(p.logic.CanBuildFromPalette());
    EXPECT_FALSE(p.logic.CanBuildFromLoaded());
    EXPECT_TRUE(p.logic.SynthFiltersChecked());
    p.logic.ToggleSynthFilters();
    // The filters start out checked, so the first toggle turns them off in the engine.
    EXPECT_EQ(p.engine.calls.back(), "filters off");
    p.engine.waves.AddWave("/w.wav", 3, true);
    EXPECT_TRUE(p.logic.CanBuildFromLoaded());

    FakeDWaveView view;
    CDistributedWaveLogic bare(1, nullptr, nullptr, view);
    const std::string file = Home("bare.dwc");
    ASSERT_EQ(WriteDwcFile(file, {{3, "/w/a.wav"}}), DwcStatus::kOk);
    EXPECT_TRUE(bare.LoadCollection(file));  // the palette still shows the collection
    EXPECT_EQ(bare.Palette().size(), 1u);
    // The loaded waves live in the engine host, so without one the list reads as empty while the
    // palette is filled.
    EXPECT_TRUE(bare.LoadedWaves().empty());
    // Reset and the wave instrument message must both return without reaching for the missing
    // engine or keyboard.
    bare.Reset();
    bare.Notify(12, 0);
    EXPECT_FALSE(bare.CanBuildFromLoaded());
}

TEST(DWavePage, RowTextsAndLayout)
{
    // The octave is the key divided by 12 and the remainder picks the note: 61 is 5 x 12 + 1, so
    // C#5.
    EXPECT_EQ(DWaveRowText({"/w/a.wav", 61, true}), "C#5 - /w/a.wav");
    // An empty path leaves out the dash as well.
    EXPECT_EQ(DWaveRowText({"", 0, true}), "C0");
    // The strips take 2 x 20 and the keyboard 63 pixels; the rest is shared by the two lists: (403
    // - 103) / 2 = 150.
    const DWaveLayout l = DWaveLayoutFor(600, 403);  // h = 150
    EXPECT_EQ(l.paletteList, (DWaveRect{0, 20, 600, 170}));
    EXPECT_EQ(l.loadedStrip, (DWaveRect{0, 170, 600, 190}));
    EXPECT_EQ(l.loadedList, (DWaveRect{0, 190, 600, 340}));
    EXPECT_EQ(l.keyboard, (DWaveRect{0, 340, 600, 403}));
    // The buttons checked here are 54 wide and sit inside their list's strip, so the loaded
    // buttons start at y 170 and move with the height.
    EXPECT_EQ(l.paletteButtons[4], (DWaveRect{356, 0, 410, 20}));
    EXPECT_EQ(l.loadedButtons[1], (DWaveRect{184, 170, 238, 190}));
}

}  // namespace
