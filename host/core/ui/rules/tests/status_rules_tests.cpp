// The status pane's readings, redraw bits, lights and clicks against an engine double, and
// the engine host without an engine.
#include <gtest/gtest.h>

#include <cstring>

#include "host/core/engine_host.h"
#include "host/core/ui/rules/status_rules.h"
#include "host/core/ui/rules/tests/fake_status_engine.h"

namespace orbi::host {
namespace {

using testing::FakeStatusEngine;

TEST(StatusPane, BoxTexts)
{
    EXPECT_EQ(StatusBoxText(0, false), "");
    EXPECT_EQ(StatusBoxText(-3, true), "");
    EXPECT_EQ(StatusBoxText(5, false), "  5");
    EXPECT_EQ(StatusBoxText(123, false), "123");
    EXPECT_EQ(StatusBoxText(5, true), "5%");
    EXPECT_EQ(StatusBoxText(100, true), "100%");
}

TEST(StatusPane, TickSetsTheBitsOfWhatChanged)
{
    FakeStatusEngine engine;
    CStatusPaneState state(&engine);
    EXPECT_EQ(state.RedrawMask(), kStatusRedrawAll);
    state.ClearRedraw();

    engine.midiInLoop = true;
    state.OnPanelNotify(kStatusNotifyMeterTick, 0);
    // Nothing changed: the readings are still 0, the load 0, the MIDI-input light steady.
    EXPECT_EQ(state.RedrawMask(), 0u);
    EXPECT_EQ(state.MidiInCounter(), -1);
    state.ClearRedraw();

    engine.load = 12.75f;
    engine.counter2 = 7;
    engine.avail = 60;
    state.Tick();
    EXPECT_EQ(state.RedrawMask(), kStatusRedrawReading1 | kStatusRedrawReading2 | kStatusRedrawLoad);
    EXPECT_EQ(state.Reading1(), 12);
    EXPECT_EQ(state.Reading2(), 7);
    EXPECT_EQ(state.Load(), 40);
    state.ClearRedraw();

    engine.load = 12.0f;  // same integer, no fraction: unchanged
    engine.counter3 = 3;
    state.Tick();
    EXPECT_EQ(state.RedrawMask(), kStatusRedrawReading3);
    EXPECT_EQ(state.Reading3(), 3);
    state.ClearRedraw();

    // Refresh reads the ports again; linkage changes redraw the lights.
    engine.open[1] = true;
    state.OnPanelNotify(kStatusNotifyRefresh, 0);
    EXPECT_TRUE(state.PortOpen(1));
    EXPECT_EQ(state.RedrawMask(), kStatusRedrawReading3 | kStatusRedrawPorts);
    state.ClearRedraw();
    state.OnPanelNotify(kStatusNotifyLinkage, -1);
    EXPECT_EQ(state.RedrawMask(), kStatusRedrawPorts);
    state.ClearRedraw();
    state.OnPanelNotify(99, 0);
    EXPECT_EQ(state.RedrawMask(), 0u);
}

TEST(StatusPane, MidiInLightBlinksWhileTheLoopIsOff)
{
    FakeStatusEngine engine;
    engine.midiInLoop = true;
    CStatusPaneState state(&engine);
    state.Tick();
    engine.midiInLoop = false;
    std::vector<int> counters, rows;
    for (int i = 0; i < 33; ++i) {
        state.ClearRedraw();
        state.Tick();
        EXPECT_TRUE(state.RedrawMask() & kStatusRedrawMidiIn);
        counters.push_back(state.MidiInCounter());
        rows.push_back(state.MidiInRow());
    }
    EXPECT_EQ(counters[0], 0);
    EXPECT_EQ(counters[14], 14);
    EXPECT_EQ(counters[30], 30);
    EXPECT_EQ(counters[31], 0);
    EXPECT_EQ(rows[14], 12);
    EXPECT_EQ(rows[15], 0);
    EXPECT_EQ(rows[31], 12);
    engine.midiInLoop = true;
    state.Tick();
    EXPECT_EQ(state.MidiInRow(), 0);
}

TEST(StatusPane, LightRowsFollowOpenLinkedAndTraffic)
{
    FakeStatusEngine engine;  // ports 1 and 3 open
    engine.linkage[2] = 4 | 1;  // port 3 linked to port 1
    engine.linkage[0] = 1 | 4;
    CStatusPaneState state(&engine);
    EXPECT_EQ(state.LightRows(), (std::array<int, 4>{kLightRowLinked, kLightRowClosed, kLightRowLinked, kLightRowClosed}));
    engine.linkage[2] = 4;
    engine.linkage[0] = 1;
    EXPECT_EQ(state.LightRows(), (std::array<int, 4>{kLightRowAlone, kLightRowClosed, kLightRowAlone, kLightRowClosed}));

    // Traffic on port 3 between two ticks lights it for one tick.
    engine.traffic[2] = 0x90;
    state.ClearRedraw();
    state.Tick();
    EXPECT_TRUE(state.RedrawMask() & kStatusRedrawPorts);
    EXPECT_EQ(state.LightRows()[2], kLightRowTraffic);
    EXPECT_EQ(engine.traffic[2], 0);  // taken
    state.ClearRedraw();
    state.Tick();
    EXPECT_TRUE(state.RedrawMask() & kStatusRedrawPorts);
    EXPECT_EQ(state.LightRows()[2], kLightRowAlone);
    state.ClearRedraw();
    state.Tick();
    EXPECT_FALSE(state.RedrawMask() & kStatusRedrawPorts);
    // Traffic on a closed port does not light it.
    engine.traffic[1] = 0x80;
    state.Tick();
    EXPECT_EQ(state.LightRows()[1], kLightRowClosed);
}

TEST(StatusPane, ClicksLinkPortsAndSwitchTheMidiInLoop)
{
    FakeStatusEngine engine;
    CStatusPaneState state(&engine);
    std::vector<std::pair<int, long>> told;
    state.onLinkageChanged = [&](int code, long arg) { told.emplace_back(code, arg); };

    // The first light: nothing.
    state.Press({12, 90});
    EXPECT_EQ(state.Pressed(), 1);
    state.Release({12, 90});
    EXPECT_EQ(engine.linkageWrites, 0);
    EXPECT_TRUE(told.empty());

    // The third light links port 3 to port 1, then unlinks it.
    state.Press({10 + 2 * 19 + 5, 90});
    EXPECT_EQ(state.Pressed(), 3);
    state.Release({10 + 2 * 19 + 5, 90});
    EXPECT_EQ(engine.linkage[2], 4 | 1);
    EXPECT_EQ(engine.linkage[0], 1 | 4);
    EXPECT_EQ(state.Pressed(), 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (std::pair<int, long>{14, -1}));
    state.Press({50, 90});
    state.Release({50, 90});
    EXPECT_EQ(engine.linkage[2], 4);
    EXPECT_EQ(engine.linkage[0], 1);

    // Released right of the pressed quarter: nothing.
    state.Press({35, 90});  // port 2
    state.Release({70, 90});
    EXPECT_EQ(engine.linkage[1], 2);
    // Released outside the pane's areas: nothing.
    state.Press({35, 90});
    state.Release({35, 120});
    EXPECT_EQ(engine.linkageWrites, 2);

    // The MIDI-input light switches the loop.
    state.Press({20, 75});
    EXPECT_EQ(state.Pressed(), 5);
    state.Release({20, 75});
    EXPECT_TRUE(engine.midiInLoop);
    state.Press({20, 75});
    state.Release({20, 75});
    EXPECT_FALSE(engine.midiInLoop);
    // Elsewhere: no item.
    state.Press({5, 5});
    EXPECT_EQ(state.Pressed(), 0);
}

TEST(StatusPane, WithoutEngineTicksChangeNothing)
{
    CStatusPaneState none(nullptr);
    none.ClearRedraw();
    none.Tick();
    none.Press({50, 90});
    none.Release({50, 90});
    EXPECT_EQ(none.RedrawMask(), 0u);
    EXPECT_EQ(none.LightRows()[0], kLightRowClosed);
}

TEST(StatusPane, EngineHostWithoutEngineChangesNothing)
{
    CEngineHost host;  // never started: no engine
    CEngineHostStatus engine(host);
    EXPECT_FALSE(engine.IsConnected());
    CStatusPaneState state(&engine);
    state.ClearRedraw();
    for (int i = 0; i < 3; ++i)
        state.OnPanelNotify(kStatusNotifyMeterTick, 0);
    EXPECT_EQ(state.RedrawMask(), 0u);
    EXPECT_EQ(state.Load(), 0);
    EXPECT_EQ(state.Reading1(), 0);
    EXPECT_EQ(state.LightRows(), (std::array<int, 4>{kLightRowClosed, kLightRowClosed, kLightRowClosed, kLightRowClosed}));
}

TEST(StatusPane, TrafficIsTakenWithoutLosingBytes)
{
    // Aligned and odd places both leave zeros and give every byte.
    alignas(8) BYTE block[12] = {};
    for (BYTE* at : {block, block + 3}) {
        at[0] = 0x90;
        at[3] = 0xB0;
        const std::uint32_t value = TakePortTraffic(at);
        BYTE bytes[4];
        std::memcpy(bytes, &value, 4);
        EXPECT_EQ(bytes[0], 0x90);
        EXPECT_EQ(bytes[3], 0xB0);
        EXPECT_EQ(at[0] | at[1] | at[2] | at[3], 0);
    }
    EXPECT_EQ(TakePortTraffic(nullptr), 0u);
}

}  // namespace
}  // namespace orbi::host
