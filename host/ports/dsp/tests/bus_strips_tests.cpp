// The Aux Busses and Master pages' logic over plain memory.
#include <gtest/gtest.h>

#include <cstring>

#include "host/ports/dsp/bus_strips.h"
#include "host/ports/dsp/tests/dsp_fakes.h"

namespace orbi::dsp {
namespace {

using testing::FakeEditors;
using testing::FakeEngine;
using testing::FakeHost;

// The page keeps pointers to the four objects declared above it, so they must stay declared first:
// they are then built before the page and destroyed after it.
struct BusFixture : ::testing::Test {
    FakeEngine engine;
    FakeHost host;
    FakeEditors editors;
    CEffectInstanceModel instances;
    CAuxBusStrips page{&engine, &host, &editors, &instances};
    void SetUp() override
    {
        instances.SetCreated(true);
        page.SetVisible(true);
        page.Layout(700, 340);
        // The config notification builds the strips from the engine's busses, so tests can use
        // strip indices straight away.
        page.OnPanelNotify(kNotifyConfig, 0);
    }
    // Returns a reference into the engine's memory, so a test can set a level behind the page's
    // back and read what the page wrote.
    kx::tagABus& Bus(int b) { return engine.busses[std::size_t(b)]; }
};

TEST_F(BusFixture, EightBussesEightStripsNumberedOneToEight)
{
    ASSERT_EQ(page.count(), 8);
    // 912 is 8 strips of 114. Strip 2 therefore begins at 228 and its link button at 230. The
    // total exceeds the 700 laid out, hence the scroller.
    EXPECT_EQ(page.scroller().total(), 912);
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(page.PlateText(b), "Aux Bus " + std::to_string(b + 1));
    const AuxBusStrip& s = page.strip(2);
    EXPECT_EQ(s.link, (Rect{230, 83, 256, 98}));
    EXPECT_EQ(s.faderL.top, 100);
    EXPECT_EQ(s.output.top, 280);
    EXPECT_EQ(s.plate.top, 306);
}

TEST_F(BusFixture, UpOnAnUnlinkedStripLinksItAndRaisesBoth)
{
    Bus(0).returnLeft.value = 50;
    Bus(0).returnRight.value = 60;
    // Strips start linked and Link toggles, so this call unlinks.
    page.Link(0);
    ASSERT_FALSE(page.strip(0).linked);
    page.OnPanelNotify(kNotifyMeterTick, 0);  // the poll reads the levels
    host.modified = 0;
    page.KeyDown(Key::Up, {});
    EXPECT_TRUE(page.strip(0).linked);
    EXPECT_EQ(Bus(0).returnLeft.value, 51);
    EXPECT_EQ(Bus(0).returnRight.value, 61);
    EXPECT_GT(host.modified, 0);
    // End lowers both sides by the same amount until the lower one reaches 0: 51 and 61 become 0
    // and 10, keeping the difference.
    page.KeyDown(Key::End, {});
    EXPECT_EQ(Bus(0).returnLeft.value, 0);
    EXPECT_EQ(Bus(0).returnRight.value, 10);
}

TEST_F(BusFixture, ShiftSnapsTo96)
{
    page.Link(1);
    const AuxBusStrip& st = page.strip(1);
    bool seen = false;
    // Each pass drags to the same y twice, first without and then with Shift, so the plain level
    // tells what the snap started from. Levels 86 to 114 become 96, while 85 and 115 stay.
    for (int y = st.faderR.top; y < st.faderR.bottom; ++y) {
        page.Press(st.faderR.left + 3, st.faderR.top + 3);
        page.Drag(0, y, {});
        const int plain = Bus(1).returnRight.value;
        page.Drag(0, y, {.shift = true});
        const int snapped = Bus(1).returnRight.value;
        page.Release(0, y);
        seen = seen || plain == 86;
        EXPECT_EQ(snapped, plain >= 86 && plain <= 114 ? 96 : plain) << y;
    }
    // Proves the sweep really hit 86, the lower edge of the snap range; otherwise the loop could
    // pass without testing that edge.
    EXPECT_TRUE(seen);
    EXPECT_EQ(Bus(1).returnLeft.value, 96) << "unlinked";
}

TEST_F(BusFixture, EffectsOnABus)
{
    engine.Install(256, "Reverb");
    engine.Install(257, "Chorus");
    editors.Add(256);
    // Rebuilds the list on every call because it depends on what the slot holds. With the slot
    // empty, item 0 is Reverb; once filled, item 0 is the removal and Reverb moves to item 1.
    // Chorus is not offered, as no editor was added for 257.
    auto choice = [&](int slot) { return BuildEffectChoice(&engine, &editors, {StageKind::Bus, 1}, slot, PageVariant::AuxBusses); };
    page.ApplyEffectChoice(1, 0, choice(0).at(0));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"add B1 256"}));
    // The held effect chosen again changes nothing.
    page.ApplyEffectChoice(1, 0, choice(0).at(1));
    EXPECT_EQ(engine.calls.size(), 1u);
    // Opened from bus 2 (index 1), slot 1: labelled 3 and 1, on page 1.
    page.OpenEffectForEditing(1, 0);
    ASSERT_EQ(instances.Entries(1).size(), 1u);
    EXPECT_EQ(instances.Entries(1)[0]->label, "Ch:3, Reverb 1");
    EXPECT_EQ(instances.ShownPage(), 1);
    // Hidden page with the popup showing page 1: hidden and remembered; shown again: back.
    page.OnPanelNotify(kNotifyHidden, -1);
    EXPECT_FALSE(instances.PopupVisible());
    EXPECT_TRUE(instances.remembered[1]);
    page.OnPanelNotify(kNotifyShown, -1);
    EXPECT_TRUE(instances.PopupVisible());
    // Reset so that the count below belongs to the removal alone.
    host.modified = 0;
    page.ApplyEffectChoice(1, 0, choice(0).at(0));  // Remove....
    EXPECT_EQ(engine.calls.back(), "remove B1");
    EXPECT_EQ(host.modified, 1);
    EXPECT_FALSE(instances.PopupVisible());
    // A rebuild clears page 1.
    page.OpenEffectForEditing(1, 0);
    page.OnPanelNotify(kNotifyConfig, 0);
    EXPECT_TRUE(instances.Entries(1).empty());
}

// A linked strip offers both registers, left first, whichever fader is pressed. Unlinked, the same
// press on the right fader gives that register alone and a null second.
TEST_F(BusFixture, RightPressGivesTheLevelRegisters)
{
    const AuxBusStrip& st = page.strip(3);
    PopupRequest r = page.RightPress(st.faderR.left + 2, st.faderR.top + 2);
    EXPECT_EQ(r.kind, PopupKind::Automation);
    EXPECT_EQ(r.first.reg, &Bus(3).returnLeft);
    EXPECT_EQ(r.second.reg, &Bus(3).returnRight);
    page.Link(3);
    r = page.RightPress(st.faderR.left + 2, st.faderR.top + 2);
    EXPECT_EQ(r.first.reg, &Bus(3).returnRight);
    EXPECT_EQ(r.second.reg, nullptr);
}

// --- Master --------------------------------------------------------------------------------------
struct MasterFixture : ::testing::Test {
    FakeEngine engine;
    FakeHost host;
    CMasterStrips page{&engine, &host};
    // Sets both inputs of the strip count: the enabled pairs and the number of active outputs,
    // here one per pair. Entry k stands for outputs 2k+1 and 2k+2, so 2 means 5,6.
    void Enable(std::initializer_list<int> pairs)
    {
        for (int k : pairs)
            engine.enableMap[std::size_t(k)] = 1;
        engine.hw.activeOutputs = std::uint32_t(pairs.size());
    }
    // Sends no config notification, since each test must first enable its pairs and then have the
    // strips built.
    void SetUp() override
    {
        page.SetVisible(true);
        page.Layout(800, 300);
    }
    // Writes meter n as raw bytes, four per meter from offset 540. Strip s reads meters 2s and
    // 2s+1.
    void SetMeter(int n, std::uint32_t v) { std::memcpy(reinterpret_cast<std::uint8_t*>(&engine.hw) + 540 + 4 * n, &v, 4); }
};

TEST_F(MasterFixture, PairsOneTwoAndFiveSixGiveTwoStrips)
{
    Enable({0, 2});
    page.OnPanelNotify(kNotifyConfig, 0);
    ASSERT_EQ(page.count(), 2);
    EXPECT_EQ(page.strip(0).plateText, " Outputs 1,2");
    EXPECT_EQ(page.strip(1).plateText, " Outputs 5,6");
    auto* base = reinterpret_cast<std::uint8_t*>(&engine.hw);
    EXPECT_EQ(page.strip(0).levelL, base + 284 + 0);
    EXPECT_EQ(page.strip(0).levelR, base + 284 + 8);
    // Registers follow the strip's position, not its output numbers: strip 1 shows outputs 5,6 but
    // uses level registers 2 and 3, eight bytes each, at 284 + 16 and 284 + 24.
    EXPECT_EQ(page.strip(1).levelL, base + 284 + 16);
    EXPECT_EQ(page.strip(1).levelR, base + 284 + 24);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(page.strip(1).meterRValue), base + 540 + 12);
    EXPECT_EQ(page.strip(0).link, (Rect{0, 56, 26, 71}));
    EXPECT_EQ(page.strip(1).faderL.top, 79);
    EXPECT_EQ(page.strip(1).meterL.top, 85);
    EXPECT_EQ(page.strip(1).plate.top, 261);
    page.SetLevel(1, 100, true);
    EXPECT_EQ(engine.hw.outputLevel[3].value, 100);
}

TEST_F(MasterFixture, NeverMoreStripsThanTheRegistersHold)
{
    for (int k = 0; k < 32; ++k)
        engine.enableMap[std::size_t(k)] = 1;
    engine.hw.activeOutputs = 32;
    page.OnPanelNotify(kNotifyConfig, 0);
    EXPECT_EQ(page.count(), 16);
    auto* end = reinterpret_cast<std::uint8_t*>(&engine.hw) + sizeof engine.hw;
    // The last right meter is number 31, at 540 + 124, and its four bytes must still lie inside
    // the block.
    EXPECT_LE(reinterpret_cast<std::uint8_t*>(page.strip(15).meterRValue) + 4, end);
    // The 32 level registers fill 284 to 540, where the meters begin, so a 17th strip would take
    // meter bytes for levels.
    EXPECT_LE(page.strip(15).levelR, reinterpret_cast<std::uint8_t*>(&engine.hw) + 540);
    // Fewer active outputs than enabled entries: as many as the block serves.
    engine.hw.activeOutputs = 3;
    page.OnPanelNotify(kNotifyConfig, 0);
    EXPECT_EQ(page.count(), 3);
    // With the block unmapped, a rebuild must drop the three strips it had, as their pointers lead
    // into that block.
    engine.hwMapped = false;
    page.OnPanelNotify(kNotifyConfig, 0);
    EXPECT_EQ(page.count(), 0);
}

TEST_F(MasterFixture, ShiftSnapsTo127AndEveryChangeMarks)
{
    Enable({0});
    page.OnPanelNotify(kNotifyConfig, 0);
    page.Link(0);
    const MasterOutputStrip& st = page.strip(0);
    bool saw116 = false, saw115 = false;
    for (int y = st.faderL.top; y < st.faderL.bottom; ++y) {
        page.Press(st.faderL.left + 2, st.faderL.top + 2);
        page.Drag(0, y, {});
        const int plain = engine.hw.outputLevel[0].value;
        page.Drag(0, y, {.shift = true});
        const int snapped = engine.hw.outputLevel[0].value;
        page.Release(0, y);
        saw116 = saw116 || plain == 116;
        saw115 = saw115 || plain == 115;
        EXPECT_EQ(snapped, plain >= 116 && plain <= 126 ? 127 : plain) << y;
    }
    // Both sides of the lower edge must occur in the sweep: 115 stays 115, 116 becomes 127.
    EXPECT_TRUE(saw116 && saw115);
    host.modified = 0;
    page.SetLevel(0, 40, false);  // unlinked
    EXPECT_EQ(host.modified, 1);
    EXPECT_EQ(engine.hw.outputLevel[1].value, 0) << "unlinked: the right stays";
}

TEST_F(MasterFixture, AMeterThatFallsToZeroIsRedrawn)
{
    Enable({0, 1});
    page.OnPanelNotify(kNotifyConfig, 0);
    // Clears the dirty marks left by the rebuild, so those checked below come from the meter tick.
    page.Painted();
    // Meters 2 and 3 are strip 1's left and right; strip 0's are unchanged and must not cause a
    // redraw.
    SetMeter(2, 90);
    SetMeter(3, 500);  // out of range: drawn as 127
    page.OnPanelNotify(kNotifyMeterTick, 0);
    EXPECT_TRUE(page.strip(1).dirty);
    EXPECT_FALSE(page.strip(0).dirty);
    EXPECT_EQ(page.MeterLevel(1, true), 127);
    page.Painted();
    EXPECT_EQ(page.strip(1).drawnMeterL, 90);
    SetMeter(2, 0);
    SetMeter(3, 0);
    page.OnPanelNotify(kNotifyMeterTick, 0);
    EXPECT_TRUE(page.strip(1).dirty) << "the fall to 0 is drawn";
    page.Painted();
    EXPECT_EQ(page.strip(1).drawnMeterL, 0);
    // The level still equals the one last painted, so another tick at 0 asks for no redraw.
    page.OnPanelNotify(kNotifyMeterTick, 0);
    EXPECT_FALSE(page.strip(1).dirty);
}

TEST_F(MasterFixture, UpLinksAndHeaderNamesTheAdapter)
{
    Enable({0});
    page.OnPanelNotify(kNotifyConfig, 0);
    page.Link(0);
    engine.hw.outputLevel[0].value = 10;
    engine.hw.outputLevel[1].value = 20;
    // No meter tick comes between writing the levels and the key, so the step must start from the
    // registers' current values.
    page.KeyDown(Key::Up, {});
    EXPECT_EQ(engine.hw.outputLevel[0].value, 11);
    EXPECT_EQ(engine.hw.outputLevel[1].value, 21);
    EXPECT_EQ(page.HeaderText(), "ZRIF Compatible (Test Card)");
    EXPECT_TRUE(page.HeaderLampLit());
}

}  // namespace
}  // namespace orbi::dsp
