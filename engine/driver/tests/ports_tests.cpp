// MIDI ports and the DSP station link: open counts, output start and stop through the
// station double, start errors, client mode and its ring DPC, render calls through the
// engine's entry tokens, and the station's effect plug-ins.
#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "engine/driver/tests/driver_fixture.h"
#include "platform/registry/registry.h"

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

// In client mode the ring timer runs the ring DPC, which renders one ring block while the
// ring holds no more than the threshold; the client's reads make room, and the last close
// stops the timer.
TEST_F(PortsTest, TheRingTimerRendersWhileTheRingHoldsNoMoreThanTheThreshold)
{
    const KxDMusCallbackFn client = orbi::testing::KxClientCallback();
    const KernelAddr destination = orbi::kh::HostArena().Allocate(4096, MakeTag("Dest"), 0);
    KxDmusReadAudio read{destination.offset, 1024};
    const auto before = KxProbe().renderLog().calls;
    const auto rendered = [&] { return KxProbe().renderLog().calls - before; };

    ASSERT_EQ(OpenPort(0, 0), 0u);  // 256 samples per run, threshold 2,048
    ASSERT_TRUE(orbi::testing::WaitUntil([&] { return rendered() >= 9; }));
    for (int i = 0; i < 3; ++i)
        KxProbe().runRingDpc();
    EXPECT_EQ(rendered(), 9u);  // fill 0, 256, ..., 2,048 render; 2,304 does not
    const auto log = KxProbe().renderLog();
    EXPECT_EQ(log.lastSamples, 512u);        // bytes: one ring block
    EXPECT_EQ(log.lastPosition, 2 * 2048u);  // bytes into the ring
    EXPECT_EQ(KxProbe().state().ringWrite, 2304u);
    EXPECT_EQ(KxProbe().state().renderCredit, -9);

    // A read of 1,024 frames leaves 256 samples: eight blocks more.
    ASSERT_EQ(client(KXDMUS_READ_AUDIO, &read, nullptr), 0u);
    ASSERT_TRUE(orbi::testing::WaitUntil([&] { return rendered() >= 17; }));
    EXPECT_EQ(KxProbe().state().ringWrite, 2304u + 2048u);

    ASSERT_EQ(ClosePort(0), 0u);
    ASSERT_EQ(client(KXDMUS_READ_AUDIO, &read, nullptr), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rendered(), 17u) << "the last close stops the timer";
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

// Tests with the engine's own render entry and mixer: the station's hardware settings
// (machine root) as the double reads them, cleared after each test.
class StationOutputTest : public KxDriverTest {
protected:
    static constexpr const char* kHardware = "Software\\Corvane\\Hardware\\Settings";
    void SetUp() override
    {
        KxDriverTest::SetUp();
        StartEngine();
    }
    void TearDown() override
    {
        RegDeleteTree(HKEY_LOCAL_MACHINE, kHardware);
        KxDriverTest::TearDown();
    }
    void Hardware(std::uint32_t channelsPerOut, std::uint32_t bitWidth, std::initializer_list<unsigned> outputs)
    {
        ASSERT_TRUE(orbi::reg::WriteDword(HKEY_LOCAL_MACHINE, kHardware, "ChannelsPerOut", channelsPerOut));
        ASSERT_TRUE(orbi::reg::WriteDword(HKEY_LOCAL_MACHINE, kHardware, "BitWidth", bitWidth));
        std::uint32_t map[32] = {};
        for (unsigned k : outputs)
            map[k] = 1;
        ASSERT_TRUE(orbi::reg::WriteBinary(HKEY_LOCAL_MACHINE, kHardware, "EnableMap0", map, sizeof map));
    }
    std::uint32_t AddPlugin(std::uint32_t id, bool asObject, std::uint32_t paramSize = 256)
    {
        station::PluginPlan plan{id, 1, 4096, paramSize, {}, asObject ? 1u : 0u};
        std::snprintf(plan.name, sizeof plan.name, "Plug %u", id);
        std::uint8_t buffer[sizeof plan];
        std::memcpy(buffer, &plan, sizeof plan);
        orbi::testing::KxSend(station, station::kAddPlugin, buffer, sizeof buffer, buffer, sizeof buffer);
        station::PluginReply reply;
        std::memcpy(&reply, buffer, sizeof reply);
        return reply.effectCount;
    }
    std::uint32_t RemovePlugin(std::uint32_t number)
    {
        std::uint8_t buffer[4];
        std::memcpy(buffer, &number, 4);
        orbi::testing::KxSend(station, station::kRemovePlugin, buffer, 4, buffer, 4);
        std::uint32_t status;
        std::memcpy(&status, buffer, 4);
        return status;
    }
};

// A render call that finds the render lock busy, or the engine held by a download, writes
// silence for its block into every card ring, addressed as the output stage addresses them,
// instead of leaving the ring to replay; rendering resumes when the lock is free.
TEST_F(StationOutputTest, ABusyRenderLockWritesSilenceIntoEveryCardRing)
{
    struct Case {
        const char* what;
        std::uint32_t channelsPerOut, bitWidth;
        std::initializer_list<unsigned> outputs;
        unsigned rings, frameBytes;
    };
    for (const Case& c : {Case{"one interleaved 16-bit ring", 2, 16, {0}, 1, 4},
                          Case{"two outputs, a ring per channel, 32-bit samples", 1, 24, {0, 2}, 4, 4}}) {
        SCOPED_TRACE(c.what);
        Hardware(c.channelsPerOut, c.bitWidth, c.outputs);
        ASSERT_EQ(OpenPort(0, kOpenStationMode), 0u);
        auto* hw = orbi::testing::KxAt<tagKXHwOutput>(block->hwOutput.offset);
        ASSERT_NE(hw, nullptr);
        const std::uint32_t ringBytes = hw->ringMask + 1;
        std::vector<std::uint8_t*> rings;
        for (unsigned r = 0; r < c.rings; ++r) {
            rings.push_back(orbi::testing::KxBytes(hw->rings[r].offset, ringBytes));
            ASSERT_NE(rings.back(), nullptr);
            std::memset(rings.back(), 0x5A, ringBytes);
        }
        const std::uint32_t skipped = KxProbe().state().renderSkipped;
        const std::uint32_t callBytes = 128 * c.frameBytes;
        KxProbe().holdRenderLock(1);
        EXPECT_EQ(StationRender(2), 2u);
        KxProbe().holdRenderLock(0);
        EXPECT_EQ(KxProbe().state().renderSkipped - skipped, 2u);
        for (unsigned r = 0; r < c.rings; ++r) {
            SCOPED_TRACE(r);
            EXPECT_TRUE(std::all_of(rings[r], rings[r] + 2 * callBytes, [](std::uint8_t b) { return b == 0; }));
            EXPECT_TRUE(std::all_of(rings[r] + 2 * callBytes, rings[r] + ringBytes, [](std::uint8_t b) { return b == 0x5A; }));
        }
        EXPECT_EQ(StationRender(1), 1u);  // rendered: dither noise where the pattern was
        for (std::uint32_t at = 2 * callBytes; at < 3 * callBytes; at += 4) {
            std::uint32_t word;
            std::memcpy(&word, rings[0] + at, 4);
            ASSERT_NE(word, 0x5A5A5A5Au) << at;
        }
        EXPECT_EQ(KxProbe().state().renderSkipped - skipped, 2u);

        // A download holding the engine: silence too, not the ring's old contents.
        for (unsigned r = 0; r < c.rings; ++r)
            std::memset(rings[r] + 3 * callBytes, 0x5A, callBytes);
        block->hold = 1;
        EXPECT_EQ(StationRender(1), 1u);
        block->hold = 0;
        for (unsigned r = 0; r < c.rings; ++r)
            EXPECT_TRUE(std::all_of(rings[r] + 3 * callBytes, rings[r] + 4 * callBytes,
                                    [](std::uint8_t b) { return b == 0; })) << "held, ring " << r;
        ASSERT_EQ(ClosePort(0), 0u);
    }
}

// A mixer reset from user mode that asks for the output set-up (which resets the render
// positions) runs only while no render call can: it waits for the render lock. The other
// flags are safe while rendering and do not wait.
TEST_F(StationOutputTest, AMixerResetWithTheOutputSetUpWaitsForTheRenderLock)
{
    ASSERT_EQ(OpenPort(0, kOpenStationMode), 0u);
    KxProbe().holdRenderLock(1);
    EXPECT_EQ(ObjectWord(KXOBJ_MIXER_RESET, {0x5C3}), 1u);
    auto reset = std::async(std::launch::async, [&] { return ObjectWord(KXOBJ_MIXER_RESET, {0x5C3 | KXMIX_OUTPUT_SETUP}); });
    EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    KxProbe().holdRenderLock(0);
    EXPECT_EQ(reset.get(), 1u);
    EXPECT_EQ(StationRender(2), 2u);
    EXPECT_EQ(KxProbe().state().renderSkipped, 0u);
    EXPECT_EQ(ClosePort(0), 0u);
}

// A format the engine cannot serve (here three channels per ring) fails the output start
// where the station chose it: the open reports it, the port stays closed, no card starts;
// once the settings are fixed the next open starts output.
TEST_F(StationOutputTest, AnOutputFormatTheEngineRefusesFailsTheStart)
{
    Hardware(3, 16, {0});
    EXPECT_EQ(OpenPort(0, kOpenStationMode), kStationFormatRefused);
    EXPECT_EQ(Val(block->ports[0].openCount), 0u);
    EXPECT_EQ(block->outputFlags & kOutputStationRunning, 0u);
    EXPECT_EQ(StationLog().resetCalls, 1u);
    EXPECT_EQ(StationLog().outputRunning, 0u);
    EXPECT_EQ(StationRender(1), 0u) << "no card runs";

    Hardware(2, 16, {0});
    EXPECT_EQ(OpenPort(0, kOpenStationMode), 0u);
    EXPECT_EQ(Val(block->ports[0].openCount), 1u);
    EXPECT_EQ(StationLog().outputRunning, 1u);
    EXPECT_EQ(ClosePort(0), 0u);
}

// Outside plug-ins go through the engine's effect registry: appended after the built-in
// effects with the engine's own tokens, their create and process operations called through
// the plug-in's tokens, withdrawn with their inserts removed and their entries left in
// place (never moved), and appended again when a new engine attaches.
TEST_F(StationOutputTest, StationPlugInsAreAppendedCalledAndWithdrawnThroughTheEngine)
{
    EXPECT_EQ(Val(block->effectCount), 4u) << "the built-in effects";
    EXPECT_EQ(AddPlugin(300, false), 5u);
    EXPECT_EQ(AddPlugin(301, true), 6u);
    EXPECT_EQ(AddPlugin(302, false), 7u);
    EXPECT_EQ(AddPlugin(303, false, 8192), 7u) << "a parameter block larger than the instance is refused";
    const tagKXEffectDescriptor second = block->effects[5];
    EXPECT_EQ(Val(second.id), 301u);
    EXPECT_STREQ(second.name, "Plug 301");
    EXPECT_EQ(Val(second.instanceSize), 4096u);
    EXPECT_NE(Val(second.createToken), 0u);
    EXPECT_NE(Val(second.processToken), 0u);

    ASSERT_EQ(ObjectWord(KXOBJ_ADD_EFFECT, {302, 3, 1}), 1u);
    const tagKXEffectSlot slot = block->channels[3].slots[0];
    EXPECT_EQ(slot.flags & kSlotIndexMask, 6u);
    const auto* instance = orbi::testing::KxBytes(slot.instance.offset, 4096);
    ASSERT_NE(instance, nullptr);
    std::uint32_t created;
    std::memcpy(&created, instance, 4);
    EXPECT_EQ(created, 302u) << "the plug-in's create ran";
    ASSERT_EQ(OpenPort(0, kOpenStationMode), 0u);
    StationRender(3);
    EXPECT_EQ(StationLog().pluginCalls, 12u) << "one process call per block";

    EXPECT_EQ(RemovePlugin(2), 0u);  // the middle one: nothing moves
    EXPECT_EQ(Val(block->effectCount), 7u);
    EXPECT_EQ(Val(block->effects[5].id), 0u);
    EXPECT_EQ(Val(block->effects[6].id), 302u);
    EXPECT_EQ(ObjectWord(KXOBJ_ADD_EFFECT, {301, 4, 1}), 0u) << "a withdrawn effect cannot be inserted";

    EXPECT_EQ(RemovePlugin(3), 0u);  // in use: its insert goes with it
    EXPECT_EQ(Val(block->channels[3].slots[0].flags), 0u);
    EXPECT_EQ(Val(block->effectCount), 5u) << "the count drops past the dead entries at the end";
    StationRender(2);
    EXPECT_EQ(StationLog().pluginCalls, 12u) << "never called again";
    EXPECT_NE(RemovePlugin(3), 0u) << "holds no entry any more";
    ASSERT_EQ(ClosePort(0), 0u);

    Shutdown();
    StartEngine();
    EXPECT_EQ(Val(block->effectCount), 5u) << "the plug-in the station still holds, appended again";
    EXPECT_EQ(Val(block->effects[4].id), 300u);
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
