// The Inputs page's logic over a plain memory block: layout and scroll range, linked faders,
// Shift snaps, mute and solo, aux cells, keys, labels, instrument lists, insert slots, outputs.
#include <cstring>

#include <gtest/gtest.h>

#include "host/core/strings/host_strings.h"
#include "host/ports/dsp/input_labels.h"
#include "host/ports/dsp/input_strips.h"
#include "host/ports/dsp/tests/dsp_fakes.h"

namespace orbi::dsp {
namespace {

using host::HostString;
using testing::FakeEditors;
using testing::FakeEngine;
using testing::FakeHost;

// A page of sixteen stereo strips over 32 channels, visible and laid out before each test. Strip n
// covers channels 2n (left) and 2n + 1 (right), and strips start linked with the left side shown.
struct InputsFixture : ::testing::Test {
    FakeEngine engine;
    FakeHost host;
    FakeEditors editors;
    CEffectInstanceModel instances;
    // Declared after the four objects it points to, so it is built after them and destroyed before
    // them.
    CInputStrips page{&engine, &host, &editors, &instances};
    int repaints = 0;

    void SetUp() override
    {
        instances.SetCreated(true);
        page.repaint = [this] { ++repaints; };
        page.SetVisible(true);
        // A width of 1000 is less than the 1824 pixels of sixteen strips, so tests start with
        // scrolling in effect.
        page.Layout(1000, 460);
        // The config notice makes the page take its strips from the engine, so later steps can
        // rely on strip(n).
        page.OnPanelNotify(kNotifyConfig, 0);
    }
    kx::tagVChannel& Ch(int n) { return engine.channels[std::size_t(n)]; }
    // A press and release in the middle of a rectangle.
    PopupRequest Click(const Rect& r, int dx = -1)
    {
        // A dx of 0 or more counts pixels from the left edge, so a test can aim at one part of a
        // cell.
        const int x = dx < 0 ? (r.left + r.right) / 2 : r.left + dx;
        const int y = (r.top + r.bottom) / 2;
        page.Press(x, y, {});
        return page.Release(x, y);
    }
};

TEST_F(InputsFixture, ThirtyTwoChannelsGiveSixteenStripsAndTheScrollRange)
{
    ASSERT_EQ(page.count(), 16);
    // Sixteen strips of 114 pixels make 1824; the bar's maximum is the last position, 1823.
    EXPECT_EQ(page.scroller().total(), 1824);
    const ScrollBarState bar = page.ScrollBar();
    EXPECT_TRUE(bar.enabled);
    EXPECT_EQ(bar.min, 0);
    EXPECT_EQ(bar.max, 1823);
    EXPECT_EQ(bar.page, 1000);
    // Strips side by side with the standard skin's positions.
    const InputStrip& s3 = page.strip(3);
    // Strip 3 starts at 3 * 114 = 342. Insert slots are 20 high, so slot 3 starts at 1 + 3 * 20 =
    // 61. Aux cells lie in two columns with rows 22 high, so cell 7 is in the right column at 81 +
    // 3 * 22 = 147.
    EXPECT_EQ(s3.strip, (Rect{342, 0, 456, 460}));
    EXPECT_EQ(s3.inserts[0], (Rect{343, 1, 455, 21}));
    EXPECT_EQ(s3.inserts[3], (Rect{343, 61, 455, 81}));
    EXPECT_EQ(s3.aux[0], (Rect{344, 81, 397, 103}));
    EXPECT_EQ(s3.aux[7], (Rect{401, 147, 454, 169}));
    EXPECT_EQ(s3.selector.top, 171);
    EXPECT_EQ(s3.buttons.top, 187);
    EXPECT_EQ(s3.panL.top, 204);
    EXPECT_EQ(s3.faderL, (Rect{342 + 18, 215, 342 + 18 + 35, 375}));
    EXPECT_EQ(s3.meterR.left, 342 + 68);
    EXPECT_EQ(s3.meterR.top, 221);
    EXPECT_EQ(s3.output.top, 392);
    EXPECT_EQ(s3.plate, (Rect{342, 414, 456, 435}));
    // The fader area is 160 high and the travel 138, which leaves 11 pixels at each end; the Shift
    // test below uses that 11 to reach both limits.
    EXPECT_EQ(page.faderTravel(), 138);
    EXPECT_EQ(page.panTravel(), 41);
    // Paging stays inside 0 .. total - client.
    for (int i = 0; i < 10; ++i)
        page.ScrollPageRight();
    // The furthest offset is 1824 - 1000 = 824. One step back is a strip's width: 824 - 114 = 710.
    EXPECT_EQ(page.scroller().offset(), 824);
    page.ScrollPageLeft();
    EXPECT_EQ(page.scroller().offset(), 710);
    // A client wider than the strips: no bar, offset 0.
    page.Layout(2000, 460);
    EXPECT_FALSE(page.ScrollBar().enabled);
    EXPECT_EQ(page.scroller().offset(), 0);
}

TEST_F(InputsFixture, NoMixerNoStrips)
{
    FakeEngine none;
    // With no mixer the page has no strips, so presses, keys and releases must cope with an empty
    // list and open nothing.
    none.mixer = false;
    CInputStrips empty(&none, &host, &editors, &instances);
    empty.Layout(800, 460);
    empty.OnPanelNotify(kNotifyConfig, 0);
    EXPECT_EQ(empty.count(), 0);
    empty.Press(10, 300, {});
    empty.KeyDown(Key::Up, {});
    EXPECT_EQ(empty.Release(10, 300).kind, PopupKind::None);
}

TEST_F(InputsFixture, LinkedFaderMovesTheOtherSideByTheChangeClamped)
{
    Ch(0).volume.value = 100;
    Ch(1).volume.value = 120;
    page.SetVolume(0, 110, false);
    EXPECT_EQ(Ch(0).volume.value, 110);
    // The other side moves by the same +10, but 120 + 10 = 130 is cut to 127. The next step of -10
    // starts from there and gives 117, so the original distance of 20 is not restored.
    EXPECT_EQ(Ch(1).volume.value, 127);
    page.SetVolume(0, 100, false);
    EXPECT_EQ(Ch(0).volume.value, 100);
    EXPECT_EQ(Ch(1).volume.value, 117);
    // Unlinked: the other side stays; out-of-range strips are ignored.
    page.Link(0);
    page.SetVolume(0, 50, false);
    EXPECT_EQ(Ch(1).volume.value, 117);
    page.SetVolume(16, 10, false);
    page.SetVolume(-1, 10, false);
    EXPECT_EQ(Ch(0).volume.value, 50);
}

TEST_F(InputsFixture, ShiftSnapsFadersTo96AndPansTo64)
{
    // Unlinked so that the left fader moves channel 4 on its own.
    page.Link(2);
    const InputStrip& st = page.strip(2);
    // These flags prove that the sweep really reached both edges of the snap band; without them
    // the comparisons could pass while missing a boundary.
    bool saw86 = false, saw114 = false;
    // The sweep runs 5 pixels past both ends, so positions that clamp to 127 and 0 are compared
    // too.
    for (int y = st.faderL.top - 5; y < st.faderL.bottom + 5; ++y) {
        page.Press(st.faderL.left + 5, st.faderL.top + 5, {});
        page.Drag(st.faderL.left + 5, y, {});
        const int plain = Ch(4).volume.value;
        // The same point is dragged twice, first plain and then with Shift, so the unsnapped value
        // decides what the snapped one must be.
        page.Drag(st.faderL.left + 5, y, {.shift = true});
        const int snapped = Ch(4).volume.value;
        page.Release(st.faderL.left + 5, y);
        saw86 = saw86 || plain == 86;
        saw114 = saw114 || plain == 114;
        // The band is not symmetric about 96: it reaches 10 below and 18 above. A plain 86 snaps
        // to 96, while 85 stays 85.
        if (plain >= 86 && plain <= 114)
            EXPECT_EQ(snapped, 96) << "y " << y << " plain " << plain;
        else
            EXPECT_EQ(snapped, plain) << "y " << y;
    }
    EXPECT_TRUE(saw86 && saw114);
    // The top of the travel is 127, the bottom 0.
    page.Press(st.faderL.left + 5, st.faderL.top + 5, {});
    page.Drag(st.faderL.left + 5, st.faderL.top + 11, {});
    EXPECT_EQ(Ch(4).volume.value, 127);
    page.Drag(st.faderL.left + 5, st.faderL.top + 11 + 138, {});
    EXPECT_EQ(Ch(4).volume.value, 0);
    page.Release(0, 0);

    bool saw46 = false, saw74 = false;
    for (int x = st.panR.left - 3; x < st.panR.right + 3; ++x) {
        page.Press(st.panR.left + 1, st.panR.top + 1, {});
        page.Drag(x, st.panR.top + 1, {});
        const int plain = Ch(5).pan.value;
        page.Drag(x, st.panR.top + 1, {.shift = true});
        const int snapped = Ch(5).pan.value;
        page.Release(x, st.panR.top + 1);
        saw46 = saw46 || plain == 46;
        saw74 = saw74 || plain == 74;
        // For pans the longer side is the lower one: 18 below 64 and 10 above, so 46 and 74 both
        // snap while 45 and 75 do not.
        if (plain >= 46 && plain <= 74)
            EXPECT_EQ(snapped, 64) << "x " << x;
        else
            EXPECT_EQ(snapped, plain) << "x " << x;
    }
    EXPECT_TRUE(saw46 && saw74);
    // Channel 4 started at pan 0 as a left channel, so a stray write during the right pan's sweep
    // would show here.
    EXPECT_EQ(Ch(4).pan.value, 0) << "a pan never follows Link";
}

TEST_F(InputsFixture, MuteWritesZeroKeepsTheKnobsAndUnmuteWritesBack)
{
    Ch(2).volume.value = 90;
    Ch(3).volume.value = 80;
    page.Mute(1);
    // Muting is done by writing 0 into the volume registers. The levels move into the strip, where
    // FaderValue reads them, while ValueText shows the register as three digits.
    EXPECT_EQ(Ch(2).volume.value, 0);
    EXPECT_EQ(Ch(3).volume.value, 0);
    EXPECT_EQ(page.FaderValue(1, false), 90);
    EXPECT_EQ(page.FaderValue(1, true), 80);
    EXPECT_EQ(page.ValueText(1, false), "000");
    EXPECT_EQ(page.ValueText(1, true), "000");
    page.Mute(1);
    EXPECT_EQ(Ch(2).volume.value, 90);
    EXPECT_EQ(Ch(3).volume.value, 80);
    EXPECT_EQ(page.ValueText(1, false), "090");

    // Muted, a fader drag writes the register at once.
    page.Mute(1);
    const InputStrip& st = page.strip(1);
    page.Press(st.faderL.left + 5, st.faderL.top + 5, {});
    page.Drag(st.faderL.left + 5, st.faderL.top + 11, {});
    page.Release(0, 0);
    // The strip is still muted here, yet the register holds the dragged level and not 0.
    EXPECT_EQ(Ch(2).volume.value, 127);
}

TEST_F(InputsFixture, ARebuildKeepsAMutedStripsSavedVolumes)
{
    Ch(2).volume.value = 90;
    Ch(3).volume.value = 80;
    page.Mute(1);
    // The registers hold 0 at this point, so a rebuild that took its levels from them would lose
    // 90 and 80. The final unmute proves that the saved levels survived.
    page.OnPanelNotify(kNotifyConfig, 0);  // same mixer: the strips stay
    ASSERT_EQ(page.count(), 16);
    EXPECT_TRUE(page.strip(1).mute);
    page.Mute(1);
    EXPECT_EQ(Ch(2).volume.value, 90);
    EXPECT_EQ(Ch(3).volume.value, 80);
}

// The engine went away, and another came with a block of its own: the faders write neither the
// gone engine's controls nor, once it is back, anything but the new engine's.
TEST_F(InputsFixture, FadersWriteOnlyTheControlsOfTheEngineThatServesNow)
{
    std::vector<kx::tagVChannel> gone = engine.channels;
    // Swapping vectors exchanges their buffers without moving elements. Pointers the page took
    // earlier now lead into gone and remain valid, so a late write through them shows up as a
    // changed value there.
    std::swap(gone, engine.channels);  // `gone` holds the controls the strips were built on
    engine.mixer = false;
    page.OnPanelNotify(kNotifyConfig, 0);
    page.SetVolume(0, 50, false, false);
    EXPECT_EQ(gone[0].volume.value, 96) << "written while no engine served";
    // With no mixer the level reads 0, although the old block still holds 96.
    EXPECT_EQ(page.FaderValue(0, false), 0) << "a level shown while no engine served";

    engine.mixer = true;  // a new engine: its controls are engine.channels
    page.OnPanelNotify(kNotifyConfig, 0);
    ASSERT_EQ(page.count(), 16);
    // Channel 0 exists in both blocks, so reading both afterwards tells which one the page is
    // bound to now.
    page.SetVolume(0, 70, false, false);
    EXPECT_EQ(engine.channels[0].volume.value, 70);
    EXPECT_EQ(gone[0].volume.value, 96) << "written into the gone engine's controls";
}

TEST_F(InputsFixture, SoloSequence)
{
    auto muted = [&](int s) { return page.strip(s).mute; };
    page.Mute(7);  // muted by hand first
    // The first solo mutes all other strips, including strip 7, which was muted already.
    page.Solo(2);
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(muted(s), s != 2) << s;
    // A second solo adds to the first: 2 and 5 are both audible.
    page.Solo(5);
    EXPECT_FALSE(muted(5));
    EXPECT_FALSE(muted(2));
    EXPECT_EQ(Ch(10).volume.value, 96) << "strip 5 audible again";
    // Pressing solo again takes strip 2 out; it is muted because strip 5 is still soloed.
    page.Solo(2);
    EXPECT_TRUE(muted(2));
    EXPECT_EQ(Ch(4).volume.value, 0);
    // Ending the last solo unmutes all strips. Strip 7 is included, so its earlier mute by hand
    // does not come back.
    page.Solo(5);
    for (int s = 0; s < 16; ++s) {
        EXPECT_FALSE(muted(s)) << s;
        EXPECT_EQ(Ch(2 * s).volume.value, 96) << s;
    }
}

TEST_F(InputsFixture, AuxCellSwitchesAndDrags)
{
    InputStrip& st = page.strip(0);
    // Off: a click switches it on with its last level (0 the first time); both sides (Link).
    Click(st.aux[2], 5);
    EXPECT_EQ(Ch(0).send[2].value, 0);
    EXPECT_EQ(Ch(1).send[2].value, 0);
    EXPECT_EQ(page.AuxText(0, 2), "000");
    // Written directly to both channels, so the next switch off has a level to remember and the
    // following switch on brings back 100, not 0.
    Ch(0).send[2].value = 100;
    Ch(1).send[2].value = 100;
    Click(st.aux[2], 5);
    EXPECT_EQ(Ch(0).send[2].value, 255);
    EXPECT_EQ(page.AuxText(0, 2), HostString(host::IDS_DSP_AUX));
    Click(st.aux[2], 5);
    EXPECT_EQ(Ch(0).send[2].value, 100);

    // Drags: 30 pixels above the cell from 100 -> 127; 30 below its bottom -> 70.
    const Rect cell = st.aux[2];
    page.Press(cell.left + 5, cell.top + 5, {});
    page.Drag(cell.left + 5, cell.top + 5, {});  // inside: the start value
    EXPECT_EQ(Ch(0).send[2].value, 100);
    // Distance counts from the cell's edge, one step per pixel: 100 + 30 = 130, cut to 127.
    page.Drag(cell.left + 5, cell.top - 30, {});
    EXPECT_EQ(Ch(0).send[2].value, 127);
    EXPECT_EQ(Ch(1).send[2].value, 127);
    page.Drag(cell.left + 5, cell.bottom + 30, {});
    // Works from the level at the press, not from the 127 just reached: 100 - 30 = 70.
    EXPECT_EQ(Ch(0).send[2].value, 70);
    EXPECT_EQ(page.Release(cell.left + 5, cell.bottom + 30).kind, PopupKind::None);
    EXPECT_EQ(Ch(0).send[2].value, 70) << "the release after a drag switches nothing";

    // The cell's last 15 pixels open the level popup for a send that is on.
    const PopupRequest r = Click(cell, cell.width() - 5);
    EXPECT_EQ(r.kind, PopupKind::SendLevel);
    EXPECT_EQ(r.index, 2);

    // Unlinked, with the right side shown, only the right channel switches.
    page.Link(0);
    page.ToggleSide(0);
    Click(st.aux[4], 5);
    EXPECT_EQ(Ch(1).send[4].value, 0);
    // The left channel's send was off from the start and stays at 255, since the switch went to
    // the side shown.
    EXPECT_EQ(Ch(0).send[4].value, 255);
}

TEST_F(InputsFixture, EndWithLinkOffStepsTheShownSideOnly)
{
    Ch(6).volume.value = 70;
    Ch(7).volume.value = 50;
    // Keys act on the selected strip, and pressing its name plate selects it.
    page.Press(page.strip(3).plate.left + 5, page.strip(3).plate.top + 5, {});  // select strip 3
    page.Release(0, 0);
    ASSERT_EQ(page.selected(), 3);
    page.Link(3);
    // Now the right side is shown, so the keys below must change channel 7 and leave channel 6 at
    // 70.
    page.ToggleSide(3);
    host.modified = 0;
    page.KeyDown(Key::End, {});
    EXPECT_EQ(Ch(7).volume.value, 0);
    EXPECT_EQ(Ch(6).volume.value, 70);
    EXPECT_GT(host.modified, 0);
    page.KeyDown(Key::Home, {.shift = true});
    EXPECT_EQ(Ch(7).volume.value, 96);
    page.KeyDown(Key::Up, {});
    EXPECT_EQ(Ch(7).volume.value, 97);
    page.KeyDown(Key::PageUp, {});
    // Channel 7 already starts at pan 127, so this checks the upper limit; the Left key then steps
    // down to 126.
    EXPECT_EQ(Ch(7).pan.value, 127);
    page.KeyDown(Key::Left, {});
    EXPECT_EQ(Ch(7).pan.value, 126);
    page.KeyDown(Key::M, {.ctrl = true});
    EXPECT_TRUE(page.strip(3).mute);
}

TEST_F(InputsFixture, TabWrapsAndScrollsToKeepTheSelectedStripVisible)
{
    // Going back from strip 0 wraps to strip 15, which spans 1710 to 1824. Its right edge fits a
    // client of 1000 at offset 1824 - 1000 = 824.
    page.KeyDown(Key::Tab, {.shift = true});
    EXPECT_EQ(page.selected(), 15);
    EXPECT_EQ(page.scroller().offset(), 824);
    page.KeyDown(Key::Tab, {});
    EXPECT_EQ(page.selected(), 0);
    EXPECT_EQ(page.scroller().offset(), 0);
}

TEST_F(InputsFixture, LabelsHoldSixtyFourCharacters)
{
    for (int i = 0; i < 64; ++i)
        page.Char(char('a' + i % 26));
    EXPECT_EQ(page.strip(0).label.size(), 64u);
    EXPECT_TRUE(page.strip(0).labelMode);
    EXPECT_EQ(host.beeps, 0);
    page.Char('z');
    EXPECT_EQ(host.beeps, 1);
    EXPECT_EQ(page.strip(0).label.size(), 64u);
    EXPECT_EQ(page.PlateText(0), page.strip(0).label);
    page.Char('\b');
    EXPECT_EQ(page.strip(0).label.size(), 63u);
    // Return has two meanings: while a label is being edited it ends the edit, otherwise it
    // switches label mode.
    page.Char('\r');  // ends editing
    EXPECT_FALSE(page.editingLabel());
    page.Char('\r');  // toggles label mode
    EXPECT_FALSE(page.strip(0).labelMode);
    EXPECT_EQ(page.PlateText(0), HostString(host::IDS_DSP_EMPTY));
    // F2 on an empty label: editing shows nothing; elsewhere "<<Type Here>>".
    page.KeyDown(Key::Tab, {});
    page.KeyDown(Key::F2, {});
    EXPECT_EQ(page.PlateText(1), "");
    // Losing the focus ends the edit, so the still empty label goes back to showing its prompt.
    page.FocusLost();
    EXPECT_EQ(page.PlateText(1), HostString(host::IDS_DSP_TYPE_HERE));
}

TEST_F(InputsFixture, TwoInstrumentsOnAStripShowMultiAndListBoth)
{
    engine.instruments[{0, 2}] = "Grand Piano";
    engine.instruments[{3, 15}] = "Strings";
    engine.instruments[{1, 4}] = "Elsewhere";
    // The routing value names the strip, so port 0 channel 2 and port 3 channel 15 both land on
    // strip 3. Port 2 channel 9 does too, but has no instrument and must not be listed.
    engine.routing[0][2] = 3;
    engine.routing[3][15] = 3;
    engine.routing[1][4] = 5;
    engine.routing[2][9] = 3;  // no instrument on it
    page.OnPanelNotify(kNotifyLoaded, 0);
    EXPECT_EQ(page.PlateText(3), HostString(host::IDS_DSP_MULTI_INSTR));
    EXPECT_TRUE(page.PlateArrow(3));
    // Entries come in port order, with zero-based numbers and a tab before the name.
    EXPECT_EQ(page.InstrumentMenu(3), (std::vector<std::string>{"Port: 0, Chan: 2\tGrand Piano", "Port: 3, Chan: 15\tStrings"}));
    EXPECT_EQ(page.PlateText(5), "Elsewhere");
    EXPECT_FALSE(page.PlateArrow(5));
    const PopupRequest menu = [&] {
        const Rect& plate = page.strip(3).plate;
        page.Press(plate.right - 5, plate.top + 5, {});
        return page.Release(plate.right - 5, plate.top + 5);
    }();
    (void)menu;
    // Instruments and routing in the engine are unchanged here, so the empty plate comes from the
    // page dropping its own list on reset.
    page.OnPanelNotify(kNotifyReset, 0);
    EXPECT_EQ(page.PlateText(3), HostString(host::IDS_DSP_EMPTY));
}

TEST_F(InputsFixture, InsertSlotsAreAStackAndEveryChangeMarksTheDocument)
{
    engine.Install(256, "Reverb");
    engine.Install(257, "Chorus");
    editors.Add(256);
    editors.Add(257);
    const StageRef ch0{StageKind::Input, 0};
    auto items = [&](int slot) { return BuildEffectChoice(&engine, &editors, ch0, slot, PageVariant::Inputs); };
    // Picks the item by effect id from a freshly built list, as a user would from the menu.
    // Without a match nothing is applied, and the call log would show that.
    auto choose = [&](int slot, int id) {
        for (const EffectChoiceItem& item : items(slot))
            if (item.data == kChoiceEffect && engine.EffectId(item.effect) == id)
                page.ApplyEffectChoice(0, slot, item);
    };
    host.modified = 0;
    choose(0, 256);
    EXPECT_EQ(host.modified, 1) << "an insert added marks the document";
    choose(1, 257);
    // The strip is linked, yet only the left channel, input 0, receives the effects: inserts go to
    // the side shown.
    ASSERT_EQ(engine.calls, (std::vector<std::string>{"add I0 256", "add I0 257"}));
    EXPECT_EQ(page.SlotText(0, 0), "Reverb");
    EXPECT_EQ(page.SlotText(0, 2), HostString(host::IDS_DSP_EFFECT_EMPTY_SLOT));

    // Slot 1 is not the last: a choice for it changes nothing.
    choose(0, 257);
    EXPECT_EQ(engine.calls.size(), 2u);
    // The held effect chosen again: nothing.
    choose(1, 257);
    EXPECT_EQ(engine.calls.size(), 2u);
    // Another effect for the last slot: removed, then added.
    host.modified = 0;
    choose(1, 256);
    // The engine can only remove the top of a stack, so replacing takes two calls. The document is
    // still marked once for the whole change.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"add I0 256", "add I0 257", "remove I0", "add I0 256"}));
    EXPECT_EQ(host.modified, 1);
    // Remove.
    host.modified = 0;
    page.ApplyEffectChoice(0, 1, EffectChoiceItem{kChoiceRemove, nullptr, ""});
    EXPECT_EQ(engine.calls.back(), "remove I0");
    EXPECT_EQ(host.modified, 1);
    // No change for 0 and -2.
    page.ApplyEffectChoice(0, 0, EffectChoiceItem{kChoiceNone, nullptr, ""});
    page.ApplyEffectChoice(0, 0, EffectChoiceItem{kChoiceLastInsertOnly, nullptr, ""});
    EXPECT_EQ(engine.calls.size(), 5u);

    // A slot's left part opens the effect choice; its Edit part the editor.
    const PopupRequest r = Click(page.strip(0).inserts[0], 10);
    EXPECT_EQ(r.kind, PopupKind::EffectChoice);
    EXPECT_EQ(r.index, 0);
    EXPECT_TRUE(r.anchorLeft);
    // The slot is 112 wide: 10 pixels in falls on the part that opens the choice, 95 on the Edit
    // part.
    Click(page.strip(0).inserts[0], 95);
    ASSERT_EQ(instances.Entries(0).size(), 1u);
    // Labels count from one: channel 0 becomes "Ch:1" and slot 0 becomes the final 1.
    EXPECT_EQ(instances.Entries(0)[0]->label, "Ch:1, Reverb 1");
    EXPECT_TRUE(instances.PopupVisible());
    // Removing the effect removes its entry.
    page.ApplyEffectChoice(0, 0, EffectChoiceItem{kChoiceRemove, nullptr, ""});
    EXPECT_TRUE(instances.Entries(0).empty());
    EXPECT_FALSE(instances.PopupVisible());
}

TEST_F(InputsFixture, EffectLabelsNameTheChannelShownAndTheSlot)
{
    engine.Install(256, "Reverb");
    engine.Install(300, "Phaser");
    editors.Add(256);
    editors.Add(300);
    // Filled directly in the engine, bypassing the page, so labels are tested without the choice
    // logic.
    engine.Insert({StageKind::Input, 5}, 256);
    engine.Insert({StageKind::Input, 5}, 300);
    page.ToggleSide(2);  // strip 2's right side: channel 5, number 6
    page.OpenEffectForEditing(2, 0);
    page.OpenEffectForEditing(2, 1);
    page.OpenEffectForEditing(2, 1);  // twice: one entry
    ASSERT_EQ(instances.Entries(0).size(), 2u);
    EXPECT_EQ(instances.Entries(0)[0]->label, "Ch:6, Reverb 1");
    EXPECT_EQ(instances.Entries(0)[1]->label, "Ch:6, Phaser 2");
    // The icon is the effect id less 256: 300 - 256 = 44.
    EXPECT_EQ(instances.Entries(0)[1]->icon, 44);
    // No component for the effect: nothing.
    engine.Insert({StageKind::Input, 0}, 257);
    page.OpenEffectForEditing(0, 0);
    EXPECT_EQ(instances.Entries(0).size(), 2u);
}

TEST_F(InputsFixture, OutputsOfTheEnabledPairs)
{
    // An output number counts enabled pairs only. With pairs 0 and 2 on, output 0 is "Outputs 1,2"
    // and output 1 is pair 2, "Outputs 5,6".
    engine.enableMap[0] = 1;
    engine.enableMap[2] = 1;
    engine.outputs[{0, 0}] = 1;
    EXPECT_EQ(page.OutputText(0), "Outputs 5,6");
    // Nothing was stored for strip 1, so the engine reports 0, the first enabled pair.
    EXPECT_EQ(page.OutputText(1), "Outputs 1,2");
    host.modified = 0;
    page.SetStripOutput(1, 1);
    // Both channels of the linked strip receive the new output, but the document is marked once.
    EXPECT_EQ(engine.GetOutput({StageKind::Input, 2}), 1u);
    EXPECT_EQ(engine.GetOutput({StageKind::Input, 3}), 1u);
    EXPECT_EQ(host.modified, 1);
    // The index equal to the count is refused.
    page.SetStripOutput(1, 2);
    EXPECT_EQ(host.messages, (std::vector<UINT>{host::IDS_DSP_INVALID_OUTPUT}));
    EXPECT_EQ(engine.GetOutput({StageKind::Input, 2}), 1u);
    engine.refuseOutput = true;
    page.SetStripOutput(1, 0);
    EXPECT_EQ(host.messages.back(), host::IDS_DSP_OUTPUT_NOT_SET);
    // Without the engine host there is no enable map to name the pairs from, so the text is empty.
    engine.engineHost = false;
    EXPECT_EQ(page.OutputText(0), "");
}

TEST_F(InputsFixture, SavedChangesMarkTheDocumentModified)
{
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases run in order on one page and keep their effects. The counter is cleared before
    // each, so each one must mark the document itself.
    const std::vector<Case> cases = {
        {"linked level", [&] { page.SetVolume(0, 50, false); }},
        {"unlinked level", [&] { page.Link(1); page.SetVolume(1, 50, true); }},
        {"pan", [&] { page.SetPan(0, 30, false); }},
        {"send switch", [&] { page.SwitchSend(0, 0); }},
        {"mute", [&] { page.Mute(4); }},
        {"label", [&] { page.Char('x'); }},
    };
    for (const Case& c : cases) {
        host.modified = 0;
        c.change();
        EXPECT_GT(host.modified, 0) << c.what;
    }
    // Page state only: nothing.
    host.modified = 0;
    // Link, the side shown and the DSP toggle are view state, so changing them must not make the
    // document look edited.
    page.Link(2);
    page.ToggleSide(2);
    page.ToggleDsp(2);
    EXPECT_EQ(host.modified, 0);
}

TEST_F(InputsFixture, MeterPollRedrawsOnlyWhatChanged)
{
    // The first tick stores the readings to compare with, and Painted clears what is waiting to be
    // drawn. The quiet tick that follows must then ask for nothing.
    page.OnPanelNotify(kNotifyMeterTick, 0);  // takes the first readings
    page.Painted();
    repaints = 0;
    page.OnPanelNotify(kNotifyMeterTick, 0);
    EXPECT_EQ(repaints, 0);
    EXPECT_EQ(page.mask(), 0);
    // Channel 9 is the right side of strip 4 (9 = 2 * 4 + 1), so the mask names only right-hand
    // parts and strip 3 stays clean.
    Ch(9).meter = 77;
    page.OnPanelNotify(kNotifyMeterTick, 0);
    EXPECT_EQ(repaints, 1);
    EXPECT_EQ(page.mask(), kDrawMeterR | kDrawFaderR);
    EXPECT_TRUE(page.strip(4).dirty);
    EXPECT_FALSE(page.strip(3).dirty);
    EXPECT_EQ(page.strip(4).cachedMeterR, 77);
}

TEST_F(InputsFixture, RightPressOpensAutomationForTheControlsRegisters)
{
    const InputStrip& st = page.strip(1);
    PopupRequest r = page.RightPress(st.faderR.left + 3, st.faderR.top + 3);
    EXPECT_EQ(r.kind, PopupKind::Automation);
    // The press was on the right fader, but a linked strip offers both registers with the left one
    // first.
    EXPECT_EQ(r.first.reg, &Ch(2).volume) << "linked: the left channel first";
    EXPECT_EQ(r.second.reg, &Ch(3).volume);
    // Unlinked, the pressed side alone is offered and the second register is null.
    page.Link(1);
    r = page.RightPress(st.panR.left + 3, st.panR.top + 3);
    EXPECT_EQ(r.first.reg, &Ch(3).pan);
    EXPECT_EQ(r.second.reg, nullptr);
    // An aux cell whose send is off is switched on first.
    r = page.RightPress(st.aux[6].left + 3, st.aux[6].top + 3);
    EXPECT_EQ(r.first.reg, &Ch(2).send[6]);
    EXPECT_EQ(Ch(2).send[6].value, 0);
}

TEST_F(InputsFixture, HelpIdsOfTheAreas)
{
    const InputStrip& st = page.strip(0);
    // Inside a strip the result is 0x70000 plus the control's id. At x = 5000, beyond the last
    // strip, it is 0x60000 plus the id passed in.
    EXPECT_EQ(page.HelpHit(st.inserts[1].left + 2, st.inserts[1].top + 2, 62051), 0x70000u + 62106);
    EXPECT_EQ(page.HelpHit(st.buttons.left + 60, st.buttons.top + 2, 62051), 0x70000u + 62111);
    EXPECT_EQ(page.HelpHit(st.plate.left + 2, st.plate.top + 2, 62051), 0x70000u + 62118);
    EXPECT_EQ(page.HelpHit(5000, 10, 62051), 0x60000u + 62051);
}

}  // namespace
}  // namespace orbi::dsp

namespace orbi::dsp {
namespace {

TEST(InputLabelsProvider, LabelsGoToThePerformanceFileAndBack)
{
    testing::FakeEngine engine;
    testing::FakeHost host;
    // The label functions need neither editors nor instances, so both may be null here.
    CInputStrips page(&engine, &host, nullptr, nullptr);
    page.OnPanelNotify(kNotifyConfig, 0);
    CInputLabelsProvider labels(&page);
    ASSERT_TRUE(labels.HasInputPage());
    EXPECT_EQ(labels.GetStripCount(), 16);
    host::perf::PerfInputLabel full{};
    // A full label uses all 64 places, so reading it must stop at the array's size and not look
    // for a zero.
    full.fill('x');  // 64 characters, no terminator
    labels.SetLabel(2, full);
    EXPECT_EQ(page.strip(2).label, std::string(64, 'x'));
    EXPECT_TRUE(page.strip(2).labelMode);
    EXPECT_EQ(labels.GetLabel(2), full);
    host::perf::PerfInputLabel piano{};
    // The array was zeroed first, so the byte after "Piano" ends the label.
    std::memcpy(piano.data(), "Piano", 5);
    labels.SetLabel(3, piano);
    EXPECT_EQ(page.PlateText(3), "Piano");
    labels.ClearLabel(3);
    // Clearing gives an array of zeros and also leaves label mode, so the plate no longer shows a
    // label.
    EXPECT_EQ(labels.GetLabel(3), host::perf::PerfInputLabel{});
    EXPECT_FALSE(page.strip(3).labelMode);
    // Valid strips are 0 to 15. Writing to 16 is ignored, and reading it returns an empty label.
    labels.SetLabel(16, piano);  // no such strip
    EXPECT_EQ(labels.GetLabel(16), host::perf::PerfInputLabel{});
    EXPECT_FALSE(CInputLabelsProvider(nullptr).HasInputPage());
}

}  // namespace
}  // namespace orbi::dsp
