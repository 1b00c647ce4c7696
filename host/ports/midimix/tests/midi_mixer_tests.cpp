// The MIDI mixer page's logic against a recording engine.
#include <gtest/gtest.h>

#include "host/core/app/panel_notify.h"
#include "host/ports/midimix/midi_mixer.h"
#include "host/ports/midimix/tests/fake_engine.h"

using namespace orbi::host::midimix;
using namespace orbi::host::midimix::testing;

namespace {

// Drives the mixer page's logic with keys, mouse presses, popups and panel notifications, then
// checks three outputs: the short MIDI messages the engine records, the flat row-by-channel cells
// both sides share, and the drawing operations a recording painter collects. A move goes out as
// MIDI and is usually mirrored in the cells; notification 6 brings the cells and note-on bytes
// back into the controls and meters. Reading the messages with Take also empties the record, so a
// check sees only what was sent since the previous Take. The last tests run the logic without an
// engine, with registered panels, and with an engine whose bytes have moved.
struct MixerFixture : ::testing::Test {
    RecordingEngine engine;
    BeepHost host;
    DocumentSpy document;
    std::unique_ptr<CMidiMixerLogic> mixer;
    // The mixer sits on port 1, which is why messages are expected on port 1 and the port lookup
    // finds it there.
    void SetUp() override { mixer = std::make_unique<CMidiMixerLogic>(1, &engine, &host); }
    // The cells are one flat array of 16 channels per row: volume row 7 on channel 3 is 7 * 16 + 3
    // = 115.
    int Cell(int row, int channel) const { return engine.cells[static_cast<std::size_t>(row * 16 + channel)]; }
    // A point inside a rectangle of the page (no scrolling).
    static std::pair<int, int> Inside(const Rect& r) { return {r.left + r.Width() / 2, r.top + r.Height() / 2}; }
};

}  // namespace

TEST_F(MixerFixture, StartsAtTheDefaultsWithoutSendingAndRegistersItsPort)
{
    EXPECT_TRUE(engine.sent.empty());
    EXPECT_EQ(MidiMixerOfPort(1), mixer.get());
    for (int s = 0; s < 16; ++s) {
        EXPECT_EQ(mixer->Control(s, kFader).row, 7);
        EXPECT_EQ(mixer->Control(s, kFader).value, 0);
        EXPECT_EQ(mixer->Control(s, kUpperSlider).row, 121);
        EXPECT_EQ(mixer->Control(s, kUpperSlider).value, 64);
        EXPECT_EQ(mixer->Control(s, kLowerSlider).row, 10);
        EXPECT_EQ(mixer->Control(s, kLowerSlider).value, 64);
        EXPECT_EQ(mixer->Control(s, kFader).cell, 7 * 16 + s);
    }
    EXPECT_EQ(mixer->DecayStep(), 12);
    // The fourth constructor argument changes how far a meter falls per tick: 250 gives 14 where
    // the default gives 12.
    EXPECT_EQ(CMidiMixerLogic(2, nullptr, nullptr, 250).DecayStep(), 14);
    // Destroying the logic must also take it out of the port table, or the lookup would return a
    // dangling pointer.
    mixer.reset();
    EXPECT_EQ(MidiMixerOfPort(1), nullptr);
}

TEST_F(MixerFixture, SetValueSendsMirrorsAndSkipsAnUnchangedValue)
{
    mixer->SetFader(3, 100, true);
    ASSERT_EQ(engine.sent.size(), 1u);
    EXPECT_EQ(engine.sent[0].port, 1);
    // The status byte is a control change, 0xB0, plus the zero-based channel: strip 3 gives 0xB3.
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB3, 7, 100}}));
    EXPECT_EQ(Cell(7, 3), 100);
    EXPECT_EQ(mixer->Control(3, kFader).value, 100);
    // Repeating the stored value sends nothing, so the check after it depends on the previous Take
    // having emptied the record.
    mixer->SetFader(3, 100, true);
    EXPECT_TRUE(engine.Take().empty());
    mixer->SetFader(3, 400, true);  // clamped
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB3, 7, 127}}));
    mixer->SetFader(16, 5, true);  // no such strip
    mixer->SetFader(-1, 5, true);
    EXPECT_TRUE(engine.Take().empty());
}

TEST_F(MixerFixture, TuneRowsSendTheirParameterAndFollowTheEngine)
{
    mixer->SetUpperSlider(2, 100, true);
    // Row 121 goes out as a registered parameter: controllers 100 and 101 select parameter 1, then
    // controller 6 carries the value. The order matters, because data entry applies to whichever
    // parameter is selected at that moment.
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB2, 100, 1}, {0xB2, 101, 0}, {0xB2, 6, 100}}));
    EXPECT_EQ(mixer->Control(2, kUpperSlider).value, 64);  // not stored
    EXPECT_EQ(Cell(121, 2), 0);                             // not written
    engine.cells[121 * 16 + 2] = 100;                       // the engine's data entry
    // A tune slider moves only when a meter tick reads the engine's cell, here 121 * 16 + 2 =
    // 1938. Until then it keeps 64 although 100 was sent.
    mixer->OnNotify(6, 0);
    EXPECT_EQ(mixer->Control(2, kUpperSlider).value, 100);

    mixer->Assign(kLowerSlider, 2, 122);
    // Row 122 is registered parameter 2, in semitones around 64. Its range is 52 to 76, twelve
    // either way, so 10 becomes 52.
    mixer->SetLowerSlider(2, 10, true);  // clamped to 52
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB2, 100, 2}, {0xB2, 101, 0}, {0xB2, 6, 52}}));
    mixer->Assign(kFader, 2, 120);
    mixer->SetFader(2, 9, true);
    // Row 120 goes out as a program change, which has one data byte, so the third byte stays 0.
    // Unlike the tune rows, this row is mirrored in the cells at once.
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xC2, 9, 0}}));
    EXPECT_EQ(Cell(120, 2), 9);
}

TEST_F(MixerFixture, ShiftHomeOnPanSweepsToItsDefaultSendingEachValue)
{
    mixer->Assign(kFader, 0, 10);
    ASSERT_EQ(mixer->Control(0, kFader).value, 0);
    EXPECT_TRUE(mixer->OnKey(PageKey::Home, true, false));
    const auto sent = engine.Take();
    // The sweep starts from 0 and sends each step up to 64 and not 0 itself, which makes 64
    // messages.
    ASSERT_EQ(sent.size(), 64u);
    for (int v = 1; v <= 64; ++v)
        EXPECT_EQ(sent[static_cast<std::size_t>(v - 1)], (ShortMidi{0xB0, 10, static_cast<std::uint8_t>(v)}));
    EXPECT_EQ(mixer->Control(0, kFader).value, 64);
    EXPECT_EQ(mixer->Mode(), kModeFader);

    // Shift+End from above also stops at the default; Home without Shift goes to 127.
    mixer->SetFader(0, 70, true);
    engine.Take();
    mixer->OnKey(PageKey::End, true, false);
    // From 70 the sweep sends 69, 68, 67, 66, 65 and 64: six messages, the start value left out.
    EXPECT_EQ(engine.Take().size(), 6u);
    EXPECT_EQ(mixer->Control(0, kFader).value, 64);
    mixer->OnKey(PageKey::Home, false, false);
    // From 64 to 127 is 63 steps.
    EXPECT_EQ(engine.Take().size(), 63u);
    EXPECT_EQ(mixer->Control(0, kFader).value, 127);
    // Volume's default is 0: Shift+End goes to the minimum.
    mixer->OnKey(PageKey::Tab, false, false);
    mixer->SetFader(1, 3, true);
    engine.Take();
    mixer->OnKey(PageKey::End, true, false);
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB1, 7, 2}, {0xB1, 7, 1}, {0xB1, 7, 0}}));
}

TEST_F(MixerFixture, KeysMoveTheirControlsAndStrips)
{
    // The second argument is Shift, which turns Tab backwards; from strip 0 it goes round to the
    // last strip.
    mixer->OnKey(PageKey::Tab, true, false);  // wraps to 15
    EXPECT_EQ(mixer->CurrentStrip(), 15);
    mixer->OnKey(PageKey::Tab, false, false);
    EXPECT_EQ(mixer->CurrentStrip(), 0);
    mixer->OnKey(PageKey::Up, false, false);
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB0, 7, 1}}));
    mixer->OnKey(PageKey::Right, false, false);
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB0, 10, 65}}));
    EXPECT_EQ(mixer->Mode(), kModeLower);
    // With the third argument set, Left moves the upper slider instead of the lower one. It sits
    // on fine tune, so a single step takes three messages.
    mixer->OnKey(PageKey::Left, false, true);
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB0, 100, 1}, {0xB0, 101, 0}, {0xB0, 6, 63}}));
    EXPECT_EQ(mixer->Mode(), kModeUpper);
    mixer->OnKey(PageKey::KeypadPlus, false, false);
    // The result is 65 and not 64: the 63 sent before was not stored, because a tune slider waits
    // for the engine's cell. The step therefore starts from 64 again.
    EXPECT_EQ(engine.Take().back(), (ShortMidi{0xB0, 6, 65}));
    mixer->OnKey(PageKey::PageDown, false, false);  // lower slider 65 -> 0
    // The lower slider had been moved to 65 by the Right key, so the way down to 0 takes 65
    // messages.
    EXPECT_EQ(engine.Take().size(), 65u);
    mixer->OnKey(PageKey::PageUp, true, false);  // back to Pan's default
    EXPECT_EQ(engine.Take().size(), 64u);
    EXPECT_EQ(mixer->Control(0, kLowerSlider).value, 64);
    // A key the page has no use for returns false, which lets the caller tell handled keys from
    // the rest.
    EXPECT_FALSE(mixer->OnKey(PageKey::Other, false, false));
}

TEST_F(MixerFixture, ScrollingStopsAtTheStripsRightEdge)
{
    mixer->OnSize(600, 400, false);
    const ScrollBarSetup bar = mixer->SetupScroll();
    // Sixteen strips of 57 pixels make 912, so the range runs from 0 to 911 with a page of 600.
    EXPECT_EQ(bar, (ScrollBarSetup{true, 0, 911, 600, 0}));
    int last = -1;
    for (int i = 0; i < 10; ++i) {
        // Ten steps of 57 overshoot on purpose: 57, 114, 171, 228, 285, then 312, which is 912 -
        // 600 and the furthest offset.
        mixer->LineRight();
        last = mixer->ScrollOffset();
    }
    EXPECT_EQ(last, 312);
    mixer->LineLeft();
    // A step back is a full 57 from the clamped offset, 312 - 57 = 255, so it does not return to
    // the earlier multiple, 285.
    EXPECT_EQ(mixer->ScrollOffset(), 255);
    mixer->ThumbTrack(5000);
    EXPECT_EQ(mixer->ScrollOffset(), 312);
    // A wider page shrinks the offset; one wide enough disables the bar.
    mixer->OnSize(700, 400, false);
    // The offset 312 would leave a gap on the right of a 700 pixel page, so it is cut to 912 - 700
    // = 212.
    EXPECT_EQ(mixer->SetupScroll().position, 212);
    mixer->OnSize(1000, 400, false);
    EXPECT_EQ(mixer->SetupScroll(), ScrollBarSetup{});
    EXPECT_EQ(mixer->ScrollOffset(), 0);
}

TEST_F(MixerFixture, KeyboardGoesBelowTheStripsWhenThereIsRoom)
{
    const int bottom = mixer->StripBottom();
    EXPECT_EQ(bottom, 282);
    // The Keyboard is 63 rows tall, so 62 rows below the strips are not enough and it stays
    // hidden.
    EXPECT_FALSE(mixer->OnSize(900, bottom + 62, true).visible);
    const KeyboardPlace place = mixer->OnSize(900, bottom + 100, true);
    EXPECT_TRUE(place.visible);
    // The Keyboard sits against the bottom of the page: with 100 rows to spare its top is at 100 -
    // 63 = 37 below the strips. The same line ends the area left for drawing the strips.
    EXPECT_EQ(place.rect, (Rect{0, bottom + 37, 900, bottom + 100}));
    EXPECT_EQ(place.drawingBottom, bottom + 37);
    // The last argument asks for the Keyboard; without it the room makes no difference.
    EXPECT_FALSE(mixer->OnSize(900, bottom + 100, false).visible);
}

// A taller page: the faders and meters grow (in whole tick and lamp bands) until the strips
// end just above the Keyboard; the readout keeps its window and the thumb stays below it.
TEST_F(MixerFixture, FadersTakeTheHeightAboveTheKeyboard)
{
    // These sizes are taken before the first OnSize and serve as the base for growth, because
    // later calls change the strip rectangles.
    const int natural = mixer->StripBottom();
    const Rect track0 = mixer->Control(0, kFader).track;
    const Rect meter0 = mixer->Strip(0).meter;
    for (int cy : {natural + 100, 600, 800, 2000}) {
        SCOPED_TRACE(cy);
        const KeyboardPlace place = mixer->OnSize(912, cy, true);
        ASSERT_TRUE(place.visible);
        const int growth = mixer->StripBottom() - natural;
        EXPECT_EQ(growth % kFaderGrowStep, 0);
        EXPECT_LE(growth, kMaxFaderGrowth);
        EXPECT_LE(mixer->StripBottom(), place.drawingBottom - 2);
        // Below the cap the growth must be the largest that fits: one more step would cross the
        // two rows kept free above the Keyboard.
        if (growth < kMaxFaderGrowth) {
            EXPECT_GT(mixer->StripBottom() + kFaderGrowStep, place.drawingBottom - 2);
        }
        for (int s : {0, 15}) {
            const Rect track = mixer->Control(s, kFader).track;
            EXPECT_EQ(track.Height(), track0.Height() + growth);
            EXPECT_EQ(mixer->Strip(s).meter.Height(), meter0.Height() + growth);
            EXPECT_EQ(mixer->Strip(s).valueText, FaderReadout(track));
        }
        mixer->SetFader(0, 127, false);
        // At the maximum the thumb is at its highest, the one place where it could run into the
        // readout.
        EXPECT_GE(mixer->FaderThumb(0).top, mixer->Strip(0).valueText.bottom);
        mixer->SetFader(0, 0, false);
        EXPECT_EQ(mixer->FaderThumb(0).bottom, mixer->Control(0, kFader).track.bottom);
        // The track and a half-lit meter are drawn row for row, each row once.
        engine.noteOn[0] = 64;
        mixer->OnNotify(6, 0);
        RecordingPainter painter;
        mixer->Paint(painter, 912, cy);
        const Rect track = mixer->Control(0, kFader).track;
        const Rect meter = mixer->Strip(0).meter;
        int trackRows = 0, meterRows = 0;
        for (const auto& op : painter.ops) {
            if (op.kind != 'B')
                continue;
            // Only blits from the track's bitmap that lie inside this track are counted. Their
            // heights add up to the track's height, so a skipped row or a row drawn twice would
            // change the sum.
            if (op.bitmap == 0 && op.rect.left == track.left && op.rect.top >= track.top && op.rect.bottom <= track.bottom)
                trackRows += op.rect.Height();
            if (op.bitmap == 4 && op.rect.left == meter.left && op.rect.top >= meter.top && op.rect.bottom <= meter.bottom)
                meterRows += op.rect.Height();
        }
        EXPECT_EQ(trackRows, track.Height());
        EXPECT_EQ(meterRows, meter.Height());
    }
    // Without room for the Keyboard nothing grows.
    mixer->OnSize(912, natural + 62, true);
    EXPECT_EQ(mixer->StripBottom(), natural);
}

TEST(StretchedSkin, KeepsTopAndBottomAndRepeatsTheBand)
{
    // The source is 10 rows high: rows 0 to 2 stay on top, rows 3 and 4 are the repeating band,
    // and the last 4 rows, 6 to 9, stay at the bottom.
    const StretchSpec spec{10, 3, 2, 4};
    const struct {
        int height, y, row;
    } cases[] = {{10, 0, 0}, {10, 9, 9}, {14, 2, 2},  {14, 3, 3},  {14, 4, 4},   {14, 5, 3},
                 {14, 9, 3}, {14, 10, 6}, {14, 13, 9}, {8, 7, 7},  {100, 95, 3}, {100, 96, 6}};
    // At height 14 the bottom begins at row 10, so rows 3 to 9 repeat the band: row 5 gives 3
    // again and row 9 gives 3. At height 8, below the source height, rows map to themselves.
    for (const auto& c : cases)
        EXPECT_EQ(StretchedRow(spec, c.height, c.y), c.row) << c.height << " " << c.y;
    RecordingPainter painter;
    // Only rows 2 to 11 of the 14 are asked for, which is 22 up to 32 on the page.
    DrawStretched(painter, 0, 5, spec, Rect{{1, 20, 11, 34}}, 2, 12);
    std::vector<std::pair<int, int>> runs;  // source row, rows
    for (const auto& op : painter.ops)
        runs.push_back({op.srcY, op.rect.Height()});
    // Neighbouring source rows are joined into one blit: rows 2, 3 and 4 go out together, then the
    // band twice in full and once cut to a single row, then two rows of the bottom. That is 3 + 2
    // + 2 + 1 + 2 = 10 rows.
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{2, 3}, {3, 2}, {3, 2}, {3, 1}, {6, 2}}));
    EXPECT_EQ(painter.ops.front().rect.top, 22);
    EXPECT_EQ(painter.ops.back().rect.bottom, 32);
}

TEST_F(MixerFixture, MuteAndSolo)
{
    mixer->ToggleMute(4);
    // Muting sends controller 123, all notes off, so that held notes stop, and sets bit 0 of the
    // channel's control word. Unmuting only clears the bit.
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB4, 123, 0}}));
    EXPECT_EQ(engine.channelControl[4] & 1, 1u);
    mixer->ToggleMute(4);
    EXPECT_TRUE(engine.Take().empty());
    EXPECT_EQ(engine.channelControl[4] & 1, 0u);

    mixer->ToggleSolo(3);
    for (int s = 0; s < 16; ++s) {
        EXPECT_EQ(mixer->Strip(s).muted, s != 3) << s;
        EXPECT_EQ((engine.channelControl[static_cast<std::size_t>(s)] & 1) != 0, s != 3) << s;
    }
    EXPECT_TRUE(mixer->Strip(3).soloed);
    // Taking away the last solo unmutes the other strips; otherwise the page would stay silent
    // with nothing soloed.
    mixer->ToggleSolo(3);
    for (int s = 0; s < 16; ++s) {
        EXPECT_FALSE(mixer->Strip(s).muted) << s;
        EXPECT_EQ(engine.channelControl[static_cast<std::size_t>(s)] & 1, 0u) << s;
    }

    // Two soloed strips: un-soloing one mutes it; C clears everything.
    mixer->ToggleSolo(1);
    mixer->ToggleSolo(2);  // muted by the first solo: unmuted, then soloed
    EXPECT_FALSE(mixer->Strip(2).muted);
    EXPECT_TRUE(mixer->Strip(0).muted);
    // Strip 2 is still soloed here, so strip 1 joins the muted strips instead of simply losing its
    // solo.
    mixer->ToggleSolo(1);
    EXPECT_TRUE(mixer->Strip(1).muted);
    EXPECT_FALSE(mixer->Strip(1).soloed);
    mixer->OnKey(PageKey::C, false, false);
    for (int s = 0; s < 16; ++s) {
        EXPECT_FALSE(mixer->Strip(s).muted) << s;
        EXPECT_FALSE(mixer->Strip(s).soloed) << s;
    }
}

TEST_F(MixerFixture, MeterTakesNoteOnsAndDecays)
{
    engine.noteOn[0] = 50;
    engine.noteOn[1] = 200;  // not a velocity: left alone
    mixer->OnNotify(6, 0);
    EXPECT_EQ(mixer->Strip(0).meterLevel, 50);
    // Taking the byte sets it back to 0, so one note-on raises the meter once and the next ticks
    // can let it fall.
    EXPECT_EQ(engine.noteOn[0], 0);
    EXPECT_EQ(engine.noteOn[1], 200);
    EXPECT_EQ(mixer->Strip(1).meterLevel, 0);
    // The tick that took 50 did not lower it. Each later one subtracts the decay step of 12: 38,
    // 26, 14, 2, and then 0 instead of -10.
    const int expected[] = {38, 26, 14, 2, 0};
    for (int level : expected) {
        mixer->OnNotify(6, 0);
        EXPECT_EQ(mixer->Strip(0).meterLevel, level);
    }
    // Controls follow the snapshot the engine writes.
    engine.cells[7 * 16 + 5] = 99;
    mixer->OnNotify(6, 0);
    EXPECT_EQ(mixer->Control(5, kFader).value, 99);
    // A byte outside the row's limits (any process may write the block) is taken clamped.
    mixer->Assign(kLowerSlider, 5, 122);
    engine.cells[122 * 16 + 5] = 200;
    engine.cells[7 * 16 + 5] = 255;
    mixer->OnNotify(6, 0);
    // Each row has its own limits: 200 on the coarse tune row becomes 76, while 255 on the volume
    // row becomes 127.
    EXPECT_EQ(mixer->Control(5, kLowerSlider).value, 76);
    EXPECT_EQ(mixer->Control(5, kFader).value, 127);
}

TEST_F(MixerFixture, ControllerPopupAppliesOnlyAChange)
{
    mixer->OpenPopup(kFader, 6);
    CListPopupLogic& popup = mixer->ControllerPopup();
    ASSERT_TRUE(popup.IsShown());
    // The list has one entry for each of the rows 0 to 122, so an entry's index is also its row
    // number.
    ASSERT_EQ(popup.Entries().size(), 123u);
    EXPECT_EQ(popup.Entries()[7], "7 Channel Volume");
    EXPECT_EQ(popup.Entries()[122], "Coarse Tune (Semitones)");
    EXPECT_EQ(popup.Selection(), 7);
    popup.OnEnter();  // the assigned row again
    EXPECT_FALSE(popup.IsShown());
    EXPECT_EQ(document.modifiedCalls, 0);
    EXPECT_EQ(mixer->Control(6, kFader).row, 7);

    // Up/Down only move; focus loss without a choice keeps the row.
    mixer->OpenPopup(kFader, 6);
    // The key call must come before the selection change: it marks the change as mere movement, so
    // the popup stays open. A selection change without it counts as a choice and closes the popup.
    popup.OnUpDownKey();
    popup.OnSelectionChange(8);
    EXPECT_TRUE(popup.IsShown());
    popup.OnFocusLost();
    EXPECT_FALSE(popup.IsShown());
    EXPECT_EQ(mixer->Control(6, kFader).row, 7);
    EXPECT_EQ(document.modifiedCalls, 0);

    mixer->OpenPopup(kUpperSlider, 6);
    popup.OnSelectionChange(1);
    EXPECT_FALSE(popup.IsShown());
    EXPECT_EQ(mixer->Control(6, kUpperSlider).row, 1);
    // The new row moves the control to another cell at once: row 1 on channel 6 is 1 * 16 + 6 =
    // 22.
    EXPECT_EQ(mixer->Control(6, kUpperSlider).cell, 1 * 16 + 6);
    EXPECT_TRUE(document.modified);

    mixer->OpenPopup(kLowerSlider, 6);
    popup.OnClick(280, 5);  // close box
    EXPECT_FALSE(popup.IsShown());
    // Closing empties the list, and OpenPopup fills it again next time, so entries must not be
    // read after a close.
    EXPECT_TRUE(popup.Entries().empty());
}

TEST_F(MixerFixture, RoutingPopupWritesTheRoutingAndTellsThePanels)
{
    engine.routing[5] = 1;
    // Notification 15 makes the page read the engine's routing again; the popup then opens on pair
    // 1, the second entry.
    mixer->OnNotify(15, -1);
    mixer->OpenPopup(kRouting, 5);
    CListPopupLogic& popup = mixer->RoutingPopup();
    EXPECT_EQ(popup.Entries(), (std::vector<std::string>{"Mixer Inputs 1, 2", "Mixer Inputs 3, 4", "Mixer Inputs 5, 6",
                                                         "Mixer Inputs 7, 8"}));
    EXPECT_EQ(popup.Selection(), 1);
    popup.OnDoubleClick();  // the same pair: nothing written
    EXPECT_TRUE(engine.routingWrites.empty());
    mixer->OpenPopup(kRouting, 5);
    popup.OnSelectionChange(3);
    ASSERT_EQ(engine.routingWrites.size(), 1u);
    // A write hands over the routing table indexed by channel, so the new pair is looked up at
    // channel 5.
    EXPECT_EQ(engine.routingWrites[0][5], 3);
    // The host is told the port and the channel whose routing changed.
    EXPECT_EQ(host.routed, (std::vector<std::pair<int, int>>{{1, 5}}));
    EXPECT_EQ(RoutingPopupEntries(0), (std::vector<std::string>{"Mixer Inputs 1, 2"}));
}

TEST_F(MixerFixture, MouseDragsFadersAndSlidersAndPressesButtons)
{
    const int s = 2;
    const int x0 = s * 57;
    // At 912 pixels all sixteen strips fit, so nothing is scrolled and strip rectangles can be
    // used directly as mouse positions.
    mixer->OnSize(912, 400, false);
    // A press on another strip makes it current; on the thumb it starts a drag.
    const Rect thumb = mixer->FaderThumb(s);
    EXPECT_EQ(mixer->OnButtonDown(thumb.left + 2, thumb.top + 2), 0);
    EXPECT_EQ(mixer->CurrentStrip(), s);
    EXPECT_EQ(mixer->Mode(), kModeFader);
    const Rect track = mixer->Control(s, kFader).track;
    const Rect slide = FaderSlide(track);  // the thumb travels below the readout
    mixer->OnMouseMove(x0 + 20, track.top, false);  // above the travel: the maximum
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB2, 7, 127}}));
    // The pointer stands for the middle of the 22 row thumb, so its travel starts 11 rows below
    // the top and is 22 rows shorter than the slide. Half of that travel gives 64.
    mixer->OnMouseMove(x0 + 20, slide.top + 11 + (slide.Height() - 22) / 2, false);  // half way
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB2, 7, 64}}));
    // The release is at the top of the track yet sends nothing: it ends the drag without setting a
    // value.
    mixer->OnButtonUp(x0 + 20, track.top);
    EXPECT_EQ(mixer->Mode(), kModeNone);
    mixer->OnMouseMove(x0 + 20, track.bottom, false);
    EXPECT_TRUE(engine.Take().empty());

    // Pan slider with Shift snaps near its default.
    const Rect pan = mixer->SliderThumb(s, kLowerSlider);
    mixer->OnButtonDown(pan.left + 1, pan.top + 1);
    EXPECT_EQ(mixer->Mode(), kModeLower);
    const Rect ptrack = mixer->Control(s, kLowerSlider).track;
    // The slider's travel is 41 pixels, starting 7 from the left edge. The offset 41 * 70 / 127 is
    // 22, about value 68, which is near enough to 64 for Shift to pull it there.
    mixer->OnMouseMove(ptrack.left + 7 + 41 * 70 / 127, ptrack.top, true);
    EXPECT_EQ(mixer->Control(s, kLowerSlider).value, 64);
    // The far end of the travel is out of the snap's reach, so 127 is kept even with Shift.
    mixer->OnMouseMove(ptrack.left + 7 + 41, ptrack.top, true);
    EXPECT_EQ(mixer->Control(s, kLowerSlider).value, 127);
    mixer->OnButtonUp(0, 0);

    // Mute: pressed and released in its half toggles; released elsewhere does not.
    const Rect b = mixer->Strip(s).buttons;
    // One rectangle holds both buttons, mute in the left half and solo in the right. The half that
    // was pressed sets the mode, and the release has to be in the same half.
    mixer->OnButtonDown(b.left + 3, b.top + 3);
    EXPECT_EQ(mixer->Mode(), kModeMute);
    mixer->OnButtonUp(b.right - 3, b.top + 3);
    EXPECT_FALSE(mixer->Strip(s).muted);
    mixer->OnButtonDown(b.left + 3, b.top + 3);
    mixer->OnButtonUp(b.left + 4, b.top + 4);
    EXPECT_TRUE(mixer->Strip(s).muted);
    mixer->OnButtonDown(b.right - 3, b.top + 3);
    EXPECT_EQ(mixer->Mode(), kModeSolo);
    mixer->OnButtonUp(b.right - 3, b.top + 3);
    EXPECT_TRUE(mixer->Strip(s).soloed);

    // Labels open the popups.
    const Rect label = mixer->Control(s, kFader).label;
    // A press on a label returns the slot whose list it opened, and the label's rectangle becomes
    // the popup's anchor.
    EXPECT_EQ(mixer->OnButtonDown(label.left + 3, label.top + 3), kFader);
    EXPECT_TRUE(mixer->ControllerPopup().IsShown());
    EXPECT_EQ(mixer->PopupAnchor(), label);
    const Rect outputs = mixer->Strip(s).outputs;
    EXPECT_EQ(mixer->OnButtonDown(outputs.left + 3, outputs.top + 3), kRouting);
    EXPECT_TRUE(mixer->RoutingPopup().IsShown());
}

TEST_F(MixerFixture, NotificationsReloadAndRename)
{
    engine.volume[4] = 90;
    engine.channelControl[6] = 1;
    engine.instruments[2] = {orbi::host::midimix::testing::MakeGuid(1), "A very long instrument name", {}};
    mixer->Assign(kFader, 4, 11);
    // A reload puts the default row back in place of the assigned 11, takes the fader from the
    // engine's channel volume and the mute from bit 0 of the control word. It sends nothing back.
    mixer->OnNotify(1, -1);
    EXPECT_EQ(mixer->Control(4, kFader).row, 7);
    EXPECT_EQ(mixer->Control(4, kFader).value, 90);
    EXPECT_TRUE(mixer->Strip(6).muted);
    // The strip keeps 12 characters of a name, here including the trailing space.
    EXPECT_STREQ(mixer->Strip(2).instrument, "A very long ");
    EXPECT_TRUE(engine.sent.empty());

    engine.instruments[3] = {orbi::host::midimix::testing::MakeGuid(2), "Strings", {}};
    RecordingPainter painter;
    // Painting clears the redraw flags, so the check after the rename sees only what that
    // notification asked for.
    mixer->Paint(painter, 912, 400);
    EXPECT_TRUE(mixer->OnNotify(4, 3));
    EXPECT_STREQ(mixer->Strip(3).instrument, "Strings");
    EXPECT_EQ(mixer->RedrawFlags(), unsigned(kDrawNames));
    EXPECT_FALSE(mixer->OnNotify(99, 0));
}

TEST_F(MixerFixture, PaintsValueTextsThumbsAndMeters)
{
    mixer->SetUpperSlider(0, 127, false);  // tune: follows the engine
    engine.cells[121 * 16 + 0] = 127;
    mixer->OnNotify(6, 0);
    engine.noteOn[1] = 127;
    mixer->OnNotify(6, 0);
    // The fader is set after the ticks because a tick loads the volume cells into the faders.
    mixer->SetFader(1, 127, false);
    RecordingPainter painter;
    mixer->Paint(painter, 912, 400);
    EXPECT_EQ(mixer->RedrawFlags(), 0u);
    // Background tiled over the strips, two lines per strip.
    EXPECT_EQ(painter.ops[0].kind, 'T');
    EXPECT_EQ(painter.ops[0].rect, (Rect{0, 0, 912, 400}));
    // Fader value texts: strip 1 at 127, strip 0 at 0.
    const auto texts0 = painter.Texts(mixer->Strip(0).valueText);
    ASSERT_EQ(texts0.size(), 1u);
    EXPECT_EQ(texts0[0].text, "000");
    // The fader thumb at the top of the travel for 127, the bottom for 0.
    EXPECT_EQ(mixer->FaderThumb(1).top, FaderSlide(mixer->Control(1, kFader).track).top);
    EXPECT_EQ(mixer->FaderThumb(0).bottom, mixer->Control(0, kFader).track.bottom);
    // Strip 1's meter is lit whole.
    bool litWhole = false;
    // The meter's bitmap is 4 and its lit lamps start at source column 10; a full level needs one
    // blit over the whole meter.
    for (const auto& op : painter.ops)
        if (op.kind == 'B' && op.bitmap == 4 && op.rect == mixer->Strip(1).meter && op.srcX == 10)
            litWhole = true;
    EXPECT_TRUE(litWhole);
    // In slider mode the value box shows the upper slider's fine tune.
    mixer->OnKey(PageKey::KeypadMinus, false, false);  // current strip 0, mode 2
    engine.Take();
    RecordingPainter again;
    mixer->Paint(again, 912, 400);
    const auto texts = again.Texts(mixer->Strip(0).valueText);
    ASSERT_EQ(texts.size(), 1u);
    // The minus key's step is sent but not stored, so the slider is still at 127, which reads as
    // +100.
    EXPECT_EQ(texts[0].text, "+100");
    // Labels: the current strip's arrow glyph row 11, others row 22, short names.
    mixer->Invalidate();
    RecordingPainter labels;
    mixer->Paint(labels, 912, 400);
    int current = 0, other = 0;
    for (const auto& op : labels.ops)
        if (op.kind == 'B' && op.bitmap == 11)
            (op.srcY == 11 ? current : other) += 1;
    // There are four glyphs per strip: 4 for the current one and 15 * 4 = 60 for the others.
    EXPECT_EQ(current, 4);
    EXPECT_EQ(other, 60);
    const auto outputs = labels.Texts({mixer->Strip(0).outputs.left, mixer->Strip(0).outputs.top - 1,
                                       mixer->Strip(0).outputs.right, mixer->Strip(0).outputs.bottom});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].text, "1, 2");
}

TEST_F(MixerFixture, HelpContexts)
{
    const MixerStrip& s = mixer->Strip(0);
    EXPECT_EQ(mixer->HelpContext(s.name.left + 20, s.name.top + 2), 0x70000 + 62096);
    EXPECT_EQ(mixer->HelpContext(s.buttons.left + 2, s.buttons.top + 2), 0x70000 + 62097);
    EXPECT_EQ(mixer->HelpContext(s.buttons.right - 2, s.buttons.top + 2), 0x70000 + 62098);
    EXPECT_EQ(mixer->HelpContext(s.controls[1].label.left + 2, s.controls[1].label.top + 2), 0x70000 + 62099);
    EXPECT_EQ(mixer->HelpContext(s.controls[2].label.left + 2, s.controls[2].label.top + 2), 0x70000 + 62100);
    EXPECT_EQ(mixer->HelpContext(s.controls[0].label.left + 2, s.controls[0].label.top + 2), 0x70000 + 62101);
    EXPECT_EQ(mixer->HelpContext(s.outputs.left + 2, s.outputs.top + 2), 0x70000 + 62102);
    // This point is below the strips, which end at 282, so the page's own context is returned in
    // place of a strip's.
    EXPECT_EQ(mixer->HelpContext(5, 390), 0x60000 + 62036);
}

TEST(MidiMixerWithoutEngine, MovesOnScreenOnly)
{
    CMidiMixerLogic mixer(0, nullptr, nullptr);
    mixer.SetFader(0, 50, true);
    EXPECT_EQ(mixer.Control(0, kFader).value, 50);
    // Without an engine there is no cell to point at, and -1 marks that.
    EXPECT_EQ(mixer.Control(0, kFader).cell, -1);
    mixer.SetUpperSlider(0, 127, true);
    // No engine will echo the tune row, so here the slider keeps its own value instead of waiting
    // for a tick.
    EXPECT_EQ(mixer.Control(0, kUpperSlider).value, 127);
    mixer.ToggleSolo(0);
    EXPECT_TRUE(mixer.Strip(1).muted);
    mixer.OpenPopup(kRouting, 0);
    EXPECT_EQ(mixer.RoutingPopup().Entries().size(), 1u);
    mixer.OnNotify(6, 0);
}

namespace {

// Keeps the code and argument of each broadcast in order of arrival, so a test can see which
// panels were told and what.
class PanelSpy : public orbi::host::CPanelNotify {
public:
    void BroadcastUpdate(int code, int argument) override { got.push_back({code, argument}); }
    bool IsPanelVisible() const override { return true; }
    std::vector<std::pair<int, int>> got;
};

}  // namespace

TEST(MidiMixerInTheProgram, ANewRoutingReachesThePortAndStationPanels)
{
    using orbi::host::HostPanel;
    RecordingEngine engine;
    PanelSpy port2, other, station;
    orbi::host::RegisterPanel(HostPanel::Port2, &port2);
    orbi::host::RegisterPanel(HostPanel::Port1, &other);
    orbi::host::RegisterPanel(HostPanel::DspStation, &station);
    int beeps = 0;
    CProgramMidiMixHost host([&] { ++beeps; });
    CMidiMixerLogic mixer(1, &engine, &host);
    mixer.Assign(kRouting, 9, 2);
    // The mixer's port number counts from zero, so port 1 belongs to panel Port2. That panel gets
    // the channel, 9, while the station panel gets -1 and Port1 hears nothing.
    EXPECT_EQ(port2.got, (std::vector<std::pair<int, int>>{{15, 9}}));
    EXPECT_EQ(station.got, (std::vector<std::pair<int, int>>{{15, -1}}));
    EXPECT_TRUE(other.got.empty());
    host.Beep();
    EXPECT_EQ(beeps, 1);
    // The spies are local objects registered by address; they have to be taken out before they go
    // out of scope.
    orbi::host::UnregisterPanel(HostPanel::Port2, &port2);
    orbi::host::UnregisterPanel(HostPanel::Port1, &other);
    orbi::host::UnregisterPanel(HostPanel::DspStation, &station);
}

TEST_F(MixerFixture, AReloadTakesTheControllerAndNoteOnBytesOfTheEngineThatServesThen)
{
    engine.cells[7 * 16 + 0] = 90;
    mixer->OnNotify(orbi::host::kPanelNotifyMeterTick, 0);
    EXPECT_EQ(mixer->Control(0, kFader).value, 90);
    // The server was started again: its engine keeps its bytes elsewhere.
    engine.restarted = true;
    engine.restartedCells[7 * 16 + 0] = 100;
    engine.restartedNoteOn[0] = 64;
    // The reload fetches the engine's byte arrays anew. It has to come before the tick, which
    // would otherwise still read the old arrays.
    mixer->OnNotify(orbi::host::kPanelNotifyReload, -1);
    mixer->OnNotify(orbi::host::kPanelNotifyMeterTick, 0);
    EXPECT_EQ(mixer->Control(0, kFader).value, 100);
    EXPECT_EQ(mixer->Strip(0).meterLevel, 64);
    EXPECT_EQ(engine.restartedNoteOn[0], 0);
    mixer->SetFader(0, 50, true);
    EXPECT_EQ(engine.restartedCells[7 * 16 + 0], 50);
    // The old array keeps 90: after the reload the fader's value is mirrored only in the new one.
    EXPECT_EQ(engine.cells[7 * 16 + 0], 90);
}
