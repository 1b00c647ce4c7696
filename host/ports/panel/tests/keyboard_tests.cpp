// The port keyboard's logic against a recording engine.
#include <gtest/gtest.h>

#include "host/core/util/settings.h"
#include "host/ports/panel/panel_codes.h"
#include "host/ports/panel/tests/panel_fakes.h"
#include "host/ports/panel/wave_start_point.h"

namespace {

using namespace orbi::host;
using namespace orbi::host::ports;
using namespace orbi::host::ports::testing;

// Keyboards are made at a width of 1000 unless a test says otherwise, which puts the first key at
// x = 80. The wave start point is not part of the fixture: it is reached through free functions
// and shared by all keyboards, so tests that depend on it set it first.
struct KeyboardTest : ::testing::Test {
    RecordingEngine engine;
    RecordingKeyboardHost host;

    std::unique_ptr<CKeyboardLogic> Make(int port = 0, int width = 1000)
    {
        auto k = std::make_unique<CKeyboardLogic>(port, &engine, host);
        k->Layout(width, CKeyboardLogic::kHeight);
        return k;
    }
    static std::pair<int, int> WhiteCentre(const CKeyboardLogic& k, int key)
    {
        const PanelRect& r = k.WhiteKey(key);
        // Six pixels in is about the middle of a 13-pixel key. Black keys end at y = 34, so 50 can
        // hit only a white one.
        return {r.left + 6, 50};  // below the black keys
    }
    static std::pair<int, int> BlackCentre(const CKeyboardLogic& k, int key)
    {
        const PanelRect& r = k.BlackKey(key);
        // At y = 20 the black key lies over the white ones and must win the hit test.
        return {r.left + 4, 20};
    }
    // The white key of a note (-1 for a black note).
    static int WhiteOf(int note)
    {
        for (int k = 0; k < CKeyboardLogic::kWhiteKeys; ++k)
            if (CKeyboardLogic::WhiteNote(k) == note)
                return k;
        return -1;
    }
};

TEST_F(KeyboardTest, KeyNotesCoverTenOctaves)
{
    // Whole table: every note 0-119 is exactly one key.
    std::vector<int> seen(120, 0);
    // Counting, rather than marking, shows a note that two keys share as well as one that is
    // missing.
    for (int k = 0; k < CKeyboardLogic::kWhiteKeys; ++k)
        ++seen[static_cast<std::size_t>(CKeyboardLogic::WhiteNote(k))];
    for (int k = 0; k < CKeyboardLogic::kBlackKeys; ++k)
        ++seen[static_cast<std::size_t>(CKeyboardLogic::BlackNote(k))];
    EXPECT_EQ(seen, std::vector<int>(120, 1));
    const int whites[7] = {0, 2, 4, 5, 7, 9, 11};
    // Seven white keys make an octave: key 12 is 12 * 1 + 9 = 21.
    for (int k = 0; k < 14; ++k)
        EXPECT_EQ(CKeyboardLogic::WhiteNote(k), 12 * (k / 7) + whites[k % 7]);
    EXPECT_EQ(CKeyboardLogic::WhiteNote(69), 119);
    EXPECT_EQ(CKeyboardLogic::BlackNote(49), 118);
}

TEST_F(KeyboardTest, TheKeyboardIsCentredInAWideWindowAndCutByANarrowOne)
{
    auto k = Make(0, 1000);
    // The keys take 70 * 12 = 840 pixels, so (1000 - 840) / 2 = 80 is left on each side.
    EXPECT_EQ(k->Left(), 80);
    EXPECT_EQ(k->KeyboardRect(), (PanelRect{80, 2, 920, 61}));
    EXPECT_EQ(k->WhiteKey(0), (PanelRect{80, 2, 93, 60}));
    // Keys start 12 pixels apart but are 13 wide, so neighbours share a border column. Key 69
    // starts at 69 * 12 = 828.
    EXPECT_EQ(k->WhiteKey(69), (PanelRect{80 + 828, 2, 80 + 841, 60}));
    EXPECT_EQ(k->BlackKey(0), (PanelRect{80 + 9, 2, 80 + 18, 34}));
    // Black key 7 is the third of the second octave: 84 for the first octave, 48 for four white
    // keys, less 3 so that it straddles the border.
    EXPECT_EQ(k->BlackKey(7), (PanelRect{80 + 84 + 48 - 3, 2, 80 + 84 + 48 + 6, 34}));

    k->Layout(700, 63);
    // The left edge stops at 0 instead of going negative, so a narrow window loses keys on the
    // right only.
    EXPECT_EQ(k->Left(), 0);
    EXPECT_GT(k->WhiteKey(69).left, 700) << "cut";
    k->Layout(840, 63);
    EXPECT_EQ(k->Left(), 0);
}

TEST_F(KeyboardTest, ClicksPlayTheKeyUnderThePointerOnTheSelectedChannel)
{
    auto k = Make(2, 1000);
    // The channel goes into the low digit of the MIDI status byte: 0x93 is a note-on and 0x83 a
    // note-off on channel 3.
    k->Notify(kNotifySelectedChannel, 3);
    struct Case {
        bool black;
        int key;
        int note;
    } cases[] = {{false, 0, 0}, {true, 0, 1}, {false, 69, 119}, {false, 35, 60}, {true, 49, 118}};
    for (const auto& c : cases) {
        engine.calls.clear();
        host.events.clear();
        const auto [x, y] = c.black ? BlackCentre(*k, c.key) : WhiteCentre(*k, c.key);
        k->MouseDown(x, y);
        k->MouseUp(true);
        char on[40], off[40];
        std::snprintf(on, sizeof on, "midi 2 93 %d 127", c.note);
        std::snprintf(off, sizeof off, "midi 2 83 %d 0", c.note);
        EXPECT_EQ(engine.Calls("midi"), (std::vector<std::string>{on, off})) << "note " << c.note;
        EXPECT_EQ(host.events, (std::vector<std::string>{"capture", "release"}));
    }
    // The first pixel of the keyboard is not inside it; a click outside captures nothing.
    engine.calls.clear();
    host.events.clear();
    // The left edge itself, the right edge at 840 and a point below the bottom at 61 all count as
    // outside.
    k->MouseDown(k->Left(), 50);
    k->MouseDown(k->Left() + 840, 50);
    k->MouseDown(k->Left() + 100, 62);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_TRUE(host.events.empty());
}

TEST_F(KeyboardTest, SlidingOntoASilentKeyEndsTheNoteAndSlidingBackSoundsItAgain)
{
    auto k = Make();
    // These pin the key numbers used below to their notes. 20 and 109 are silent, while the click
    // test plays 0, 1, 118 and 119, so being silent is not a matter of lying outside a range.
    ASSERT_EQ(CKeyboardLogic::WhiteNote(12), 21);
    ASSERT_EQ(CKeyboardLogic::BlackNote(8), 20);
    ASSERT_EQ(CKeyboardLogic::BlackNote(45), 109);
    const auto [x21, y21] = WhiteCentre(*k, 12);
    const auto [x20, y20] = BlackCentre(*k, 8);
    k->MouseDown(x21, y21);
    k->MouseMove(x20, y20, true);
    EXPECT_EQ(k->SoundingNote(), -1) << "nothing sounds on 20";
    // Moving on within the silent key sends nothing more.
    k->MouseMove(x20 + 1, y20, true);
    k->MouseMove(x21, y21, true);
    EXPECT_EQ(k->SoundingNote(), 21);
    // Still on the same key, so the note is not struck again.
    k->MouseMove(x21 + 1, y21, true);
    const auto [x22, y22] = WhiteCentre(*k, 13);  // 23
    k->MouseMove(x22, y22, true);
    k->MouseUp(true);
    // Every note is ended before the next begins. The first pair ends on reaching the silent key,
    // the second when sliding on to 23, and the last when the button is released.
    EXPECT_EQ(engine.Calls("midi"), (std::vector<std::string>{"midi 0 90 21 127", "midi 0 80 21 0", "midi 0 90 21 127",
                                                              "midi 0 80 21 0", "midi 0 90 23 127", "midi 0 80 23 0"}));

    // Released on a silent key: no note-off for a note that does not sound.
    engine.calls.clear();
    const auto [x109, y109] = BlackCentre(*k, 45);
    k->MouseDown(x109, y109);
    k->MouseUp(true);
    EXPECT_TRUE(engine.Calls("midi").empty());
    // Moves without the capture play nothing.
    k->MouseMove(x21, y21, false);
    EXPECT_TRUE(engine.Calls("midi").empty());
}

TEST_F(KeyboardTest, WithoutAnEngineHostTheKeyboardPlaysNothingAndShowsNoState)
{
    CKeyboardLogic k(0, nullptr, host);
    k.Layout(1000, 63);
    k.MouseDown(85, 50);
    k.MouseUp(true);
    EXPECT_EQ(k.SoundingNote(), -1);
    k.Notify(kNotifySelectedChannel, 2);
    // The selection is kept even without an engine; only the tables stay zero.
    EXPECT_EQ(k.SelectedChannel(), 2);
    k.Notify(kNotifyMeterTick, -1);
    EXPECT_EQ(k.WaveTable(), (std::array<BYTE, kKeyTableBytes>{}));
    RecordingPainter painter;
    k.Paint(painter);
    EXPECT_FALSE(painter.ops.empty()) << "it still draws";
}

TEST_F(KeyboardTest, RightClickOnAWhiteKeySetsTheWaveStartPointForEveryPanel)
{
    auto k = Make();
    // A known start other than 48, so the click below makes a real change.
    SetWaveStartPoint(24);
    const int key48 = 28;  // 48 = 4 * 12: white key 28
    ASSERT_EQ(CKeyboardLogic::WhiteNote(key48), 48);
    const auto [x, y] = WhiteCentre(*k, key48);
    k->RightDown(x, y);
    EXPECT_EQ(GetWaveStartPoint(), 48);
    EXPECT_EQ(host.events, std::vector<std::string>{"all 13 -1"});

    // A point on no white key changes nothing.
    host.events.clear();
    k->RightDown(k->Left() + 5, 62);
    EXPECT_EQ(GetWaveStartPoint(), 48);
    EXPECT_TRUE(host.events.empty());

    // After a left click on a black key, the right button does nothing.
    const auto [bx, by] = BlackCentre(*k, 3);
    // The right button depends on what the last left click hit, so this step has to come before
    // the next right click.
    k->MouseDown(bx, by);
    k->MouseUp(true);
    host.events.clear();
    // Two white keys further right is note 52, which would change the start point if the button
    // worked.
    k->RightDown(x + 24, y);
    EXPECT_EQ(GetWaveStartPoint(), 48);
    EXPECT_TRUE(host.events.empty());
    // A left click on a white key lets it work again.
    k->MouseDown(x, y);
    k->MouseUp(true);
    k->RightDown(WhiteCentre(*k, 0).first, y);
    EXPECT_EQ(GetWaveStartPoint(), 0);
    EXPECT_EQ(host.events.back(), "all 13 -1");
    // From 0 to 0 tells nobody.
    host.events.clear();
    // The point is already 0, and an unchanged value is not broadcast.
    k->RightDown(WhiteCentre(*k, 0).first, y);
    EXPECT_TRUE(host.events.empty());
}

TEST_F(KeyboardTest, TheWaveStartPointLivesInTheSettingsBetweenKeyboards)
{
    ASSERT_TRUE(WriteSettingInt(kSettingWaveStartPoint, 36));
    {
        auto k = Make();
        EXPECT_EQ(GetWaveStartPoint(), 36);
        SetWaveStartPoint(50);
    }
    // Read after the closing brace, because the keyboard writes the setting when it is destroyed.
    EXPECT_EQ(ReadSettingInt(kSettingWaveStartPoint, 0), 50u) << "written by the destructor";
}

TEST_F(KeyboardTest, TheSelectedChannelsTablesComeFromItsInstrument)
{
    auto k = Make(1);
    PortInstrument normal;
    // A GUID that is not zero makes this an ordinary instrument, whose waves are looked up by
    // GUID; a zero GUID takes the single-instrument path.
    normal.guid.Data1 = 5;
    engine.instruments[1 * 16 + 4] = normal;
    engine.instruments[1 * 16 + 6] = PortInstrument{};  // the palette instrument: GUID zero
    engine.waves[60] = 1;
    engine.keyFlags[62] = CKeyboardLogic::kFlagLayer;
    engine.waveInstrument[30] = 1;

    k->Notify(kNotifySelectedChannel, 4);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"dims 4 1", "waves guid"}));
    EXPECT_EQ(k->WaveTable()[60], 1);
    EXPECT_EQ(k->KeyFlags()[62], CKeyboardLogic::kFlagLayer);

    engine.calls.clear();
    k->Notify(kNotifySelectedChannel, 6);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"waves single"});
    EXPECT_EQ(k->WaveTable()[30], 1);
    // The tables are replaced and not merged: entries of the previous channel's instrument must be
    // gone.
    EXPECT_EQ(k->WaveTable()[60], 0);
    EXPECT_EQ(k->KeyFlags()[62], 0);

    engine.calls.clear();
    k->Notify(kNotifySelectedChannel, 7);
    EXPECT_TRUE(engine.calls.empty()) << "no instrument: tables clear";
    EXPECT_EQ(k->WaveTable()[30], 0);

    // Notifications about other channels leave the tables alone.
    engine.calls.clear();
    k->Notify(kNotifyInstrumentLoaded, 3);
    k->Notify(kNotifyProgramChange, 8);
    // The argument is a bit mask: 0x0040 is channel 6, while 7 is selected. 0x0080 further down is
    // channel 7 and causes the reread.
    k->Notify(kNotifyChannelsFreed, 0x0040);
    EXPECT_TRUE(engine.calls.empty());
    engine.instruments[1 * 16 + 7] = normal;
    k->Notify(kNotifyChannelsFreed, 0x0080);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"dims 7 1", "waves guid"}));
}

TEST_F(KeyboardTest, MeterTicksRepaintOnlyWhenTheMonitorChanged)
{
    auto k = Make();
    k->Notify(kNotifySelectedChannel, 3);
    RecordingPainter painter;
    // Uses up the first paint, so later redraw flags come from the meter alone.
    k->Paint(painter);
    painter.ops.clear();
    host.invalid.clear();
    k->Notify(kNotifyMeterTick, -1);
    EXPECT_TRUE(host.invalid.empty()) << "an unchanged monitor repaints nothing";

    engine.monitor[61] = 1;
    // A hidden keyboard must not take over the new monitor state, or the change would be lost: the
    // tick after it becomes visible still has to find a difference.
    host.visible = false;
    k->Notify(kNotifyMeterTick, -1);
    EXPECT_TRUE(host.invalid.empty()) << "hidden";
    host.visible = true;
    k->Notify(kNotifyMeterTick, -1);
    ASSERT_EQ(host.invalid.size(), 1u);
    EXPECT_EQ(host.invalid[0], Grown(k->KeyboardRect(), 2)) << "the keys, not the background";
    EXPECT_EQ(k->RedrawFlags(), CKeyboardLogic::kRedrawKeys);
    k->Notify(kNotifyMeterTick, -1);
    EXPECT_EQ(host.invalid.size(), 1u) << "copied: the next tick sees no change";

    k->Paint(painter);
    // Five black keys make an octave, so key 25 is the first of the sixth: 5 * 12 + 1 = 61.
    const PanelRect black = k->BlackKey(25);  // note 61
    EXPECT_EQ(painter.With(Str(black)), std::vector<std::string>{"fill " + Str(black) + " 3800FF"});
}

TEST_F(KeyboardTest, PaintingFillsWithTheCommonColourAndMarksKeys)
{
    auto k = Make();
    engine.instruments[0] = PortInstrument{1, 0, 0, "x", "x", GUID{1}};
    // Ten notes with waves are below the 45 from which the light colour becomes the base.
    for (int n = 0; n < 10; ++n)
        engine.waves[40 + n] = 1;
    engine.keyFlags[62] = CKeyboardLogic::kFlagLayer;
    engine.keyFlags[64] = CKeyboardLogic::kFlagKeySwitch;
    engine.keyFlags[66] = CKeyboardLogic::kFlagKeySwitch;  // black
    k->Notify(kNotifyReloadAll, -1);
    SetWaveStartPoint(48);
    RecordingPainter painter;
    k->Paint(painter);
    EXPECT_EQ(painter.ops[0], "tile 6 0,0,1000,63");
    EXPECT_EQ(painter.ops[1], "fill 78,0,922,63 000000");
    // The colour most keys need is laid down in one fill, and only the keys that differ are filled
    // again.
    EXPECT_EQ(painter.ops[2], "fill 80,2,920,61 A5A5A5") << "few keys carry waves";
    // White keys of notes 40-49 carry waves: light; the others keep the background.
    const PanelRect w41 = k->WhiteKey(24);  // 41
    ASSERT_EQ(CKeyboardLogic::WhiteNote(24), 41);
    EXPECT_EQ(painter.With(Str(Grown(w41, -1))), std::vector<std::string>{"fill " + Str(Grown(w41, -1)) + " DEDEDE"});
    EXPECT_TRUE(painter.With(Str(Grown(k->WhiteKey(30), -1))).empty()) << "52: the background's colour";
    EXPECT_EQ(painter.With("FF00FF").size(), 1u) << "the white key-switch key";
    EXPECT_EQ(painter.With("800080").size(), 1u) << "the black key-switch key";
    const PanelRect in62 = Grown(k->WhiteKey(36), -1);
    // White key 36 is note 62, which has the layer flag. Its mark is a line three pixels above the
    // inner bottom edge.
    EXPECT_EQ(painter.With("line " + std::to_string(in62.left + 1) + "-" + std::to_string(in62.right - 1) + "@" +
                           std::to_string(in62.bottom - 3) + " A5A5A5")
                  .size(),
              1u);
    EXPECT_EQ(painter.With("text 0").size(), 2u);
    EXPECT_EQ(painter.With("'i' FF0000").size(), 1u);
    // White key 28 is note 48, the wave start point set above.
    EXPECT_EQ(painter.With("'6' 007F00"), std::vector<std::string>{"text 0 " +
                                                                   Str({k->WhiteKey(28).left - 2, -3,
                                                                        k->WhiteKey(28).right - 2, 50}) +
                                                                   " '6' 007F00 2"});

    // From 45 wave-carrying notes the light colour is the background.
    for (int n = 0; n < 50; ++n)
        engine.waves[n] = 1;
    k->Notify(kNotifyReloadAll, -1);
    painter.ops.clear();
    k->Paint(painter);
    // It is the second operation here and was the third before, as this repaint has one step fewer
    // ahead of it than the first full paint.
    EXPECT_EQ(painter.ops[1], "fill 80,2,920,61 DEDEDE");
    // Note 41 now has the base colour and needs no fill of its own.
    EXPECT_TRUE(painter.With(Str(Grown(w41, -1))).empty());
}

}  // namespace
