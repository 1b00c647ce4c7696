// MIDI ports and the DSP station link: open counts, output start and stop through the
// station double, start errors, client mode and its ring DPC, render calls through the
// engine's entry tokens, and the station's effect plug-ins.
#include <cstdio>
#include <cstring>

#include "engine/driver/tests/driver_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::Val;
using orbi::testing::KxDriverTest;
using orbi::testing::KxProbe;
namespace station = orbi::testing::station;

class PortsTest : public KxDriverTest {
protected:
    void SetUp() override
    {
        KxDriverTest::SetUp();
        StartEngine();
        KxProbe().recordRender();
    }
    std::uint32_t Count(unsigned port) const { return block->ports[port].openCount; }
};

TEST_F(PortsTest, TwoStationOpensStartOutputOnceAndTheLastCloseStopsIt)
{
    block->peakVoices = 9;
    block->renderTiming = 5;
    block->blockCycles = 6;
    EXPECT_EQ(OpenPort(0, kOpenStationMode), 0u);
    EXPECT_EQ(OpenPort(0, kOpenStationMode), 0u);
    EXPECT_EQ(Count(0), 2u);
    EXPECT_EQ(StationLog().runStarts, 1u);
    EXPECT_EQ(StationLog().outputRunning, 1u);
    EXPECT_EQ(block->outputFlags & kOutputStationRunning, kOutputStationRunning);
    EXPECT_EQ(block->engineFlags & (kEngineMixerPath | kEngineSamplerMode), kEngineMixerPath | kEngineSamplerMode);
    EXPECT_EQ(Val(block->peakVoices), 0u);
    EXPECT_EQ(KxProbe().state().openFlags, kOpenStationMode);
    EXPECT_EQ(KxProbe().state().activePolyphony, 64u);

    EXPECT_EQ(ClosePort(0), 0u);
    EXPECT_EQ(Count(0), 1u);
    EXPECT_EQ(StationLog().runStops, 0u);
    EXPECT_EQ(Val(block->renderTiming), 5u);
    EXPECT_EQ(ClosePort(0), 0u);
    EXPECT_EQ(Count(0), 0u);
    EXPECT_EQ(StationLog().runStops, 1u);
    EXPECT_EQ(block->outputFlags & kOutputStationRunning, 0u);
    EXPECT_EQ(Val(block->renderTiming), 0u);
    EXPECT_EQ(Val(block->blockCycles), 0u);
    EXPECT_EQ(block->engineFlags & kEngineSamplerMode, kEngineSamplerMode);  // stays set while the engine runs
}

TEST_F(PortsTest, AFurtherPortOnlyCountsWithoutAReset)
{
    ASSERT_EQ(OpenPort(0, kOpenStationMode), 0u);
    const auto resets = KxProbe().renderLog().stateResets;
    block->midiWriteIndex = 3;  // a reset would clear it
    EXPECT_EQ(OpenPort(1, 0), 0u);
    EXPECT_EQ(Count(1), 1u);
    EXPECT_EQ(Val(block->midiWriteIndex), 3);
    EXPECT_EQ(KxProbe().renderLog().stateResets, resets);
    EXPECT_EQ(StationLog().runStarts, 1u);
    EXPECT_EQ(ClosePort(0), 0u);
    EXPECT_EQ(StationLog().runStops, 0u);  // port 1 still open
    EXPECT_EQ(ClosePort(1), 0u);
    EXPECT_EQ(StationLog().runStops, 1u);
}

// A start error is the open's status; the port stays uncounted, the station-running bit
// is cleared again, and the next open retries the start.
TEST_F(PortsTest, AStationStartErrorLeavesThePortUncountedAndTheNextOpenRetries)
{
    struct Case {
        std::uint32_t outputs, error, expected;
    };
    for (Case c : {Case{0, 0, kStationNoOutput}, Case{1, 0x1F, 0x1F}}) {
        ConfigureStation(c.outputs, c.error);
        EXPECT_EQ(OpenPort(0, kOpenStationMode), c.expected);
        EXPECT_EQ(Count(0), 0u);
        EXPECT_EQ(block->outputFlags & kOutputStationRunning, 0u);
    }
    ConfigureStation(1, 0);
    EXPECT_EQ(OpenPort(0, kOpenStationMode), 0u);
    EXPECT_EQ(Count(0), 1u);
    EXPECT_EQ(StationLog().runStarts, 3u);
    EXPECT_EQ(block->outputFlags & kOutputStationRunning, kOutputStationRunning);
}

TEST_F(PortsTest, PortNumbersAboveThreeAreRefused)
{
    EXPECT_EQ(OpenPort(4, kOpenStationMode), kPortRefused);
    EXPECT_EQ(ClosePort(7), kPortRefused);
    for (unsigned p = 0; p < kPorts; ++p)
        EXPECT_EQ(Count(p), 0u);
    EXPECT_EQ(StationLog().runStarts, 0u);
}

TEST_F(PortsTest, ClientModeSetsTheRingBlockFromTheStreamingRate)
{
    struct Case {
        std::uint16_t rate;
        std::uint32_t block, threshold;
    };
    for (Case c : {Case{44100, 512, 4096}, Case{22050, 256, 2048}, Case{48000, 256, 2048}}) {
        block->streamSampleRate = c.rate;
        block->engineFlags = static_cast<std::uint16_t>(block->engineFlags | kEngineMixerPath);
        EXPECT_EQ(OpenPort(0, 0), 0u);
        EXPECT_EQ(KxProbe().state().ringBlock, c.block);
        EXPECT_EQ(KxProbe().state().ringThreshold, c.threshold);
        EXPECT_EQ(Count(0), 0u);
        EXPECT_EQ(block->engineFlags & kEngineMixerPath, 0u);
        EXPECT_EQ(block->outputFlags & kOutputStationRunning, 0u);
    }
    EXPECT_EQ(StationLog().runStarts, 0u);
}

// The ring DPC renders one ring block while the ring holds no more than the threshold.
TEST_F(PortsTest, TheRingDpcRendersUntilTheRingHoldsMoreThanTheThreshold)
{
    ASSERT_EQ(OpenPort(0, 0), 0u);  // 256 samples per run, threshold 2,048
    const auto before = KxProbe().renderLog().calls;
    for (int i = 0; i < 12; ++i)
        KxProbe().runRingDpc();
    const auto log = KxProbe().renderLog();
    EXPECT_EQ(log.calls - before, 9u);  // fill 0, 256, ..., 2,048 render; 2,304 does not
    EXPECT_EQ(log.lastSamples, 128u);   // stereo frames
    EXPECT_EQ(log.lastPosition, 2048u);
    EXPECT_EQ(KxProbe().state().ringWrite, 2304u);
    EXPECT_EQ(KxProbe().state().renderCredit, -9);
}

// Render calls reach the engine through the entry token the station resolved at attach:
// ring base plus position, 128 samples; the fall-behind call (0, 0) passes through.
TEST_F(PortsTest, TheStationCallsTheRenderEntryForEveryBlock)
{
    EXPECT_EQ(StationRender(2), 0u);  // no output running: the station calls nothing
    ASSERT_EQ(OpenPort(0, kOpenStationMode), 0u);
    auto* hw = orbi::testing::KxAt<tagKXHwOutput>(block->hwOutput.offset);
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->outputRate, 44100u);
    EXPECT_EQ(hw->activeOutputs, 1u);
    EXPECT_EQ(hw->enableMap[0], 1u);
    EXPECT_EQ(hw->ringMask, 8191u);
    const std::uint32_t base = hw->rings[0].offset;
    ASSERT_NE(base, 0u);
    EXPECT_EQ(StationRender(17), 17u);
    auto log = KxProbe().renderLog();
    EXPECT_EQ(log.calls, 17u);
    EXPECT_EQ(log.lastSamples, 128u);
    EXPECT_EQ(log.lastPosition, base + (16 * 512) % 8192);  // 2 channels x 128 samples x 2 bytes per block
    EXPECT_EQ(StationRender(0, true), 1u);
    log = KxProbe().renderLog();
    EXPECT_EQ(log.lastPosition, 0u);
    EXPECT_EQ(log.lastSamples, 0u);
    EXPECT_EQ(log.callsWhileDown, 0u);
}

TEST_F(PortsTest, TheStationClearsTheMixerHoldAndMarksClientCallbacks)
{
    block->engineFlags = static_cast<std::uint16_t>(block->engineFlags | kEngineMixerHold);
    orbi::testing::KxSend(station, station::kFormatChange, nullptr, 0, nullptr, 0);
    EXPECT_EQ(block->engineFlags & kEngineMixerHold, 0u);
    std::uint32_t reg = 1;
    orbi::testing::KxSend(station, station::kClientCallback, &reg, 4, nullptr, 0);
    EXPECT_EQ(block->flags & kFlagsStationClients, kFlagsStationClients);
    reg = 0;
    orbi::testing::KxSend(station, station::kClientCallback, &reg, 4, nullptr, 0);
    EXPECT_EQ(block->flags & kFlagsStationClients, 0u);
}

// Outside plug-ins are appended with their operation tokens; removing one takes its
// entry out (later entries move down), refused while a slot uses it or a later entry.
TEST_F(PortsTest, StationPlugInsAreAppendedAndRemovedWithTheirEntries)
{
    auto add = [&](std::uint32_t id, bool asObject) {
        station::PluginSpec spec{id, 1, 4096, 256, {}, asObject ? 1u : 0u};
        std::snprintf(spec.name, sizeof spec.name, "Plug %u", id);
        std::uint8_t buffer[sizeof spec];
        std::memcpy(buffer, &spec, sizeof spec);
        orbi::testing::KxSend(station, station::kAddPlugin, buffer, sizeof buffer, buffer, sizeof buffer);
        station::PluginReply reply;
        std::memcpy(&reply, buffer, sizeof reply);
        return reply;
    };
    auto remove = [&](std::uint32_t number) {
        std::uint8_t buffer[4];
        std::memcpy(buffer, &number, 4);
        orbi::testing::KxSend(station, station::kRemovePlugin, buffer, 4, buffer, 4);
        std::uint32_t status;
        std::memcpy(&status, buffer, 4);
        return status;
    };
    EXPECT_EQ(add(300, false).effectCount, 1u);
    EXPECT_EQ(add(301, true).effectCount, 2u);
    EXPECT_EQ(add(302, false).effectCount, 3u);
    const tagKXEffectDescriptor second = block->effects[1];
    EXPECT_EQ(Val(second.id), 301u);
    EXPECT_STREQ(second.name, "Plug 301");
    EXPECT_EQ(Val(second.instanceSize), 4096u);
    EXPECT_NE(Val(second.createToken), 0u);
    EXPECT_NE(Val(second.processToken), 0u);

    // A slot on the last entry blocks removing the first (it would move); one on the
    // first entry blocks it too.
    block->channels[3].slots[1].flags = kSlotInserted | kSlotActive | 2;
    EXPECT_NE(remove(1), 0u);
    EXPECT_EQ(Val(block->effectCount), 3u);
    block->channels[3].slots[1].flags = 0;
    block->buses[2].slots[0].flags = kSlotInserted | kSlotOnBus | 0;
    EXPECT_NE(remove(1), 0u);
    block->buses[2].slots[0].flags = 0;

    EXPECT_EQ(remove(2), 0u);  // the middle one
    EXPECT_EQ(Val(block->effectCount), 2u);
    EXPECT_EQ(Val(block->effects[0].id), 300u);
    EXPECT_EQ(Val(block->effects[1].id), 302u);
    EXPECT_EQ(Val(block->effects[2].id), 0u);
    EXPECT_NE(remove(2), 0u);  // gone already
    EXPECT_EQ(Val(block->effectCount), 2u);
}

class NoStationTest : public KxDriverTest {
protected:
    void SetUp() override { StartDriver(false); }
};

TEST_F(NoStationTest, StationModeOpensCountWithoutOutput)
{
    StartEngine();
    EXPECT_EQ(KxProbe().state().stationConnected, 0u);
    EXPECT_EQ(OpenPort(2, kOpenStationMode), 0u);
    EXPECT_EQ(Val(block->ports[2].openCount), 1u);
    EXPECT_EQ(ClosePort(2), 0u);
    EXPECT_EQ(Val(block->ports[2].openCount), 0u);
}

}  // namespace
