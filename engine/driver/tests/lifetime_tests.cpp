// Engine lifetime: the start values of init read back at their offsets, the registry
// settings, a failure at each acquisition of init, reset, the GM-synth effect tables,
// and teardown with the station still running.
#include <atomic>
#include <cstring>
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

constexpr const char* kSettings = "SOFTWARE\\Halden\\Kestrel\\Settings";

std::uint32_t Read(const void* block, std::size_t offset, unsigned width)
{
    std::uint32_t v = 0;
    std::memcpy(&v, static_cast<const std::uint8_t*>(block) + offset, width);
    return v;
}

class LifetimeTest : public KxDriverTest {
protected:
    void TearDown() override
    {
        RegDeleteTree(HKEY_LOCAL_MACHINE, kSettings);
        KxDriverTest::TearDown();
    }
};

TEST_F(LifetimeTest, InitWritesTheStartValuesAtTheirOffsets)
{
    KxProbe().recordMixer(0);
    ASSERT_EQ(Init(), 0u);
    EXPECT_EQ(KxProbe().mixerLog().inits, 1u);       // the mixer's init, then the reset's configuration
    EXPECT_EQ(KxProbe().mixerLog().lastFlags, KXMIX_OUTPUT_SETUP);
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    const std::uint32_t self = Read(block, 12, 4);
    EXPECT_NE(self, 0u);
    EXPECT_EQ(orbi::testing::KxBytes(self, kBlockBytes), reinterpret_cast<std::uint8_t*>(block));
    struct Field {
        std::size_t offset;
        unsigned width;
        std::uint32_t value;
    };
    const Field fields[] = {
        {0, 4, 88831},     {4, 4, 59747},     {16, 2, 25288},   {24, 2, 0},        {36, 2, 1},
        {38, 2, 257},      {40, 1, 63},       {41, 2, 257},     {45, 2, 64},       {47, 2, 10},
        {49, 2, 64},       {53, 2, 64},       {57, 2, 0},       {61, 2, 1},        {610, 4, self + 59763},
        {614, 4, 160},     {618, 1, 0},       {25250, 2, 128},  {25252, 2, 22050}, {25254, 2, 0},
        {47917, 1, 0},     {47918, 1, 0},     {47919, 1, 0},    {48062, 2, 128},   {48064, 2, 22050},
        {48066, 2, 0},     {48196, 1, 1},     {48197, 1, 16},   {48198, 2, 1},     {48272, 2, 118},
        {48274, 4, 0},     {48278, 2, 0},     {48280, 2, 0},    {48282, 2, 0},     {48284, 2, 0},
        {48299, 2, 0x6000}, {48301, 2, 0x6000}, {48303, 2, 257}, {48305, 2, 257},   {48309, 1, 1},
        {48388, 2, 1},     {50459, 1, 1},     {50460, 1, 2},    {50461, 1, 4},     {50462, 1, 8},
        {50463, 4, 4},
    };
    for (const Field& f : fields)
        EXPECT_EQ(Read(block, f.offset, f.width), f.value) << "+" << f.offset;
    EXPECT_EQ(Read(block, 59731, 4) & kFlagsEngineUp, kFlagsEngineUp);
    EXPECT_EQ(Read(block, 18, 2) & kEngineGmSynth, 0u);
    EXPECT_EQ(Read(block, 18, 2) & kEngineDitherOff, 0u);

    // Satellites: the output block, each port's state and watch table, the voice table in
    // the engine and in the initialising process, the engine's 16-entry table.
    std::vector<std::uint32_t> satellites = {Read(block, 88827, 4), Read(block, 47479, 4), Read(block, 48390, 4)};
    for (unsigned p = 0; p < kPorts; ++p) {
        satellites.push_back(Read(block, 50467 + 2268 * p + 20, 4));
        satellites.push_back(Read(block, 50467 + 2268 * p + 2264, 4));
    }
    for (std::size_t i = 0; i < satellites.size(); ++i) {
        EXPECT_NE(satellites[i], 0u) << i;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(satellites[i], satellites[j]);
    }
    EXPECT_EQ(Read(block, 47483, 4), Read(block, 47479, 4));  // arena views keep the address
    EXPECT_EQ(KxProbe().holdings(getpid()).views, 2u);        // the voice table and the block map

    // After the reset of init: every voice free, with its own index; the ring empty.
    const auto* voices = orbi::testing::KxBytes(Read(block, 47479, 4), kVoiceTableBytes);
    ASSERT_NE(voices, nullptr);
    for (unsigned v = 0; v < kVoices; ++v) {
        EXPECT_EQ(Read(voices, v * kVoiceBytes + 36, 2), 3u);
        EXPECT_EQ(Read(voices, v * kVoiceBytes + 50, 2), 1u);
        EXPECT_EQ(Read(voices, v * kVoiceBytes + 78, 2), v);
    }
    EXPECT_EQ(Read(block, 654, 2), 0u);
    EXPECT_EQ(Read(block, 656, 2), 0u);
    EXPECT_EQ(KxProbe().state().engineUp, 1u);
}

TEST_F(LifetimeTest, SettingsComeFromTheRegistryWithDefaultsAndLimits)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, DWORD>> dwords;
        const char* polyphonyText;  // a REG_SZ where the DWORD belongs
        std::uint16_t polyphony, transition, attenuation;
        bool ditherOff, ditherType1;
    };
    const std::vector<Case> cases = {
        {"no key", {}, nullptr, 64, 10, 1, false, false},
        {"polyphony", {{"Polyphony", 100}}, nullptr, 100, 10, 1, false, false},
        {"transition", {{"TransitionVoices", 20}}, nullptr, 64, 20, 1, false, false},
        {"dither off", {{"DitherEnable", 0}}, nullptr, 64, 10, 1, true, false},
        {"dither type", {{"DitherType", 1}}, nullptr, 64, 10, 1, false, true},
        {"attenuation", {{"MasterAttn", 7}}, nullptr, 64, 10, 7, false, false},
        {"string polyphony", {}, "100", 64, 10, 1, false, false},
        {"polyphony above 160", {{"Polyphony", 500}}, nullptr, 160, 10, 1, false, false},
        {"polyphony cut to 16 bits", {{"Polyphony", 0x10040}}, nullptr, 160, 10, 1, false, false},
        {"transition above half", {{"TransitionVoices", 200}}, nullptr, 64, 32, 1, false, false},
        {"attenuation above 16", {{"MasterAttn", 40}}, nullptr, 64, 10, 16, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTree(HKEY_LOCAL_MACHINE, kSettings);
        for (auto& [name, value] : c.dwords) {
            ASSERT_TRUE(orbi::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, name, value));
        }
        if (c.polyphonyText) {
            ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, kSettings, "Polyphony", c.polyphonyText));
        }
        ASSERT_EQ(Init(), 0u);
        tagKXGlobal_Objs* block = MapBlock();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Read(block, 45, 2), c.polyphony);
        EXPECT_EQ(Read(block, 49, 2), c.polyphony);
        EXPECT_EQ(Read(block, 53, 2), c.polyphony);
        EXPECT_EQ(Read(block, 47, 2), c.transition);
        EXPECT_EQ(Read(block, 36, 2), c.attenuation);
        EXPECT_EQ((Read(block, 18, 2) & 0x80) != 0, c.ditherOff);
        EXPECT_EQ((Read(block, 19, 1) & 0x01) != 0, c.ditherType1);
        Shutdown();
    }
}

// A failure at any acquisition of init (each allocation, the voice-table mapping) frees
// everything init obtained and reports failure; the next init succeeds.
TEST_F(LifetimeTest, AFailureAtEachAcquisitionOfInitFreesEverything)
{
    const auto arenaBlocks = orbi::kh::HostArena().Stats().blockCount;
    const std::uint32_t before = KxProbe().acquisitions();
    ASSERT_EQ(Init(), 0u);
    const std::uint32_t steps = KxProbe().acquisitions() - before;
    Shutdown();
    const std::uint32_t attached = StationLog().attachBlockCalls;  // attach and the detach of teardown
    EXPECT_GE(steps, 14u);  // block, output block, 4 x 2 port tables, voice table, engine table, effect heap, mapping
    for (std::uint32_t n = 1; n <= steps; ++n) {
        SCOPED_TRACE(n);
        KxProbe().failAcquisition(n);
        EXPECT_EQ(Init(), kInitNoMemory);
        KxProbe().failAcquisition(0);
        EXPECT_EQ(MapBlock(), nullptr);
        const auto h = KxProbe().holdings(-1);
        EXPECT_EQ(h.engine + h.views, 0u);
        EXPECT_EQ(orbi::kh::HostArena().Stats().blockCount, arenaBlocks);
        EXPECT_EQ(StationLog().attachBlockCalls, attached);  // a failed init connects nothing
        EXPECT_EQ(KxProbe().state().engineUp, 0u);
    }
    ASSERT_EQ(Init(), 0u);
    EXPECT_NE(MapBlock(), nullptr);
}

TEST_F(LifetimeTest, ASecondInitIsRefusedAndShutdownFreesEverything)
{
    const auto arenaBlocks = orbi::kh::HostArena().Stats().blockCount;
    ASSERT_EQ(Init(), 0u);
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    block->polyphony = 33;
    EXPECT_EQ(Init(), kInitAlreadyUp);
    EXPECT_EQ(MapBlock(), block);
    EXPECT_EQ(Val(block->polyphony), 33);
    // An effect still inserted goes with the mixer, before the memory it lives in.
    const std::uint32_t insert[4] = {KXOBJ_ADD_EFFECT, kEffectChorus, 1, 2};
    std::uint32_t inserted = 0;
    Send(IOCTL_KX_OBJECT_SERVICE, insert, sizeof insert, &inserted, 4);
    EXPECT_EQ(inserted, 1u);
    Shutdown();
    EXPECT_EQ(MapBlock(), nullptr);
    EXPECT_EQ(KxProbe().holdings(-1).engine, 0u);
    EXPECT_EQ(KxProbe().holdings(-1).views, 0u);
    EXPECT_EQ(orbi::kh::HostArena().Stats().blockCount, arenaBlocks);
    ASSERT_EQ(Init(), 0u);  // and up again
}

// The first port open resets voices, ring and queues; a station output start resets too.
TEST_F(LifetimeTest, ResetReturnsTheEngineToSilence)
{
    ASSERT_EQ(Init(), 0u);
    KxProbe().recordRender();
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    auto* voices = orbi::testing::KxBytes(block->voiceTable.offset, kVoiceTableBytes);
    ASSERT_NE(voices, nullptr);
    std::memset(voices, 0x77, kVoiceTableBytes);
    block->midiWriteIndex = 5;
    block->midiReadIndex = 2;
    block->legacyEventCount = 9;
    block->midiRing[3].status = 0x90;
    block->programQueueCount = 4;
    block->programQueue[1].program = 12;
    block->pendingProgramChanges[3] = 2;
    block->voiceLimitCountdown = 5;
    block->ports[1].ccData.rows[7][2] = 3;  // volume snapshot of port 1, channel 2

    ASSERT_EQ(OpenPort(0, kOpenStationMode), 0u);
    for (unsigned v = 0; v < kVoices; ++v) {
        EXPECT_EQ(Read(voices, v * kVoiceBytes + 36, 2), 3u);
        EXPECT_EQ(Read(voices, v * kVoiceBytes + 50, 2), 1u);
        EXPECT_EQ(Read(voices, v * kVoiceBytes + 78, 2), v);
        EXPECT_EQ(Read(voices, v * kVoiceBytes + 0, 4), 0u);
    }
    EXPECT_EQ(Val(block->midiWriteIndex), 0);
    EXPECT_EQ(Val(block->midiReadIndex), 0);
    EXPECT_EQ(Val(block->legacyEventCount), 0);
    EXPECT_EQ(Val(block->midiRing[3].status), 0);
    EXPECT_EQ(Val(block->programQueueCount), 0u);
    EXPECT_EQ(Val(block->programQueue[1].program), 0u);
    EXPECT_EQ(Val(block->pendingProgramChanges[3]), 0);
    EXPECT_EQ(Val(block->voiceLimitCountdown), 0);
    EXPECT_EQ(Val(block->ports[1].ccData.rows[7][2]), 90);
    // The open's own reset and the one the station makes at the output start.
    EXPECT_EQ(StationLog().resetCalls, 1u);
    EXPECT_EQ(KxProbe().renderLog().stateResets, 2u);
}

// Reset with the GM-synth effects on: the bound effect buffers are cleared and the
// selected preset row becomes the active parameters, 42 bytes of it, halved in part
// while no station output has started; the word after the area keeps its value.
TEST_F(LifetimeTest, ResetLoadsTheGmEffectPresetWithoutOverrunningItsArea)
{
    ASSERT_EQ(Init(), 0u);
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    KxAllocRequest alloc{90112, MakeTag("Old ")};
    KxAllocReply buffers{};
    Send(IOCTL_KX_ALLOC_SHARED_MEMORY, &alloc, sizeof alloc, &buffers, sizeof buffers);
    ASSERT_NE(buffers.kernel.offset, 0u);
    std::uint8_t* memory = orbi::testing::KxBytes(buffers.kernel.offset, 90112);
    std::memset(memory, 0xAA, 90112);
    for (unsigned i = 0; i < 9; ++i)
        block->gmEffectBuffers[i] = KernelAddr(buffers.kernel.offset + (i < 2 ? 16384 * i : 32768 + 8192 * (i - 2)));
    for (unsigned b = 0; b < 44; ++b)
        block->gmEffectPresets[1][b] = static_cast<std::uint8_t>(0x10 + b);
    block->gmEffectPreset = 2;
    block->effectQuality = 0x1234;
    block->gmSynthEffects = 1;
    Send(IOCTL_KX_SET_GM_EFFECT_TABLES, nullptr, 0, nullptr, 0);
    EXPECT_EQ(KxProbe().state().gmBound, 1u);

    ASSERT_EQ(OpenPort(0, 0), 0u);  // a client-mode first open resets
    for (std::size_t i = 0; i < 90112; i += 512)
        ASSERT_EQ(memory[i], 0) << i;
    for (unsigned w = 0; w < 21; ++w) {
        const std::uint32_t raw = Read(block->gmEffectPresets[1], 2 * w, 2);
        EXPECT_EQ(Read(block->gmEffectParams, 2 * w, 2), w < 9 ? raw >> 1 : raw) << w;
    }
    EXPECT_EQ(Val(block->effectQuality), 0x1234);

    // A preset number out of range copies nothing.
    std::memset(block->gmEffectParams, 0x33, sizeof block->gmEffectParams);
    block->gmEffectPreset = 9;
    ClosePort(0);
    ASSERT_EQ(OpenPort(0, 0), 0u);
    EXPECT_EQ(Val(block->gmEffectParams[0]), 0x33);
}

// Teardown with output running: the station is stopped and detached first; no render call
// reaches the engine once it is down, also with the station calling from another thread.
TEST_F(LifetimeTest, TeardownStopsAndDetachesTheStationFirst)
{
    ASSERT_EQ(Init(), 0u);
    KxProbe().recordRender();
    ASSERT_EQ(OpenPort(0, kOpenStationMode), 0u);
    EXPECT_EQ(StationRender(3), 3u);
    EXPECT_EQ(KxProbe().renderLog().calls, 3u);

    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> calls{0};
    HANDLE stationHandle = station;
    std::thread renderer([&] {
        while (!stop.load()) {
            orbi::testing::station::RenderRequest r{4, 0};
            std::uint8_t buffer[8];
            std::memcpy(buffer, &r, 8);
            orbi::testing::KxSend(stationHandle, orbi::testing::station::kRender, buffer, 8, buffer, 8);
            std::uint32_t made;
            std::memcpy(&made, buffer, 4);
            calls += made;
        }
    });
    while (calls.load() < 20)
        std::this_thread::yield();
    Shutdown();
    const auto log = StationLog();
    EXPECT_EQ(log.runStops, 1u);
    EXPECT_EQ(log.outputRunning, 0u);
    EXPECT_EQ(log.callbacksAttached, 0u);
    EXPECT_EQ(log.blockAttached, 0u);
    const std::uint32_t reached = KxProbe().renderLog().calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(StationLog().renderCalls, log.renderCalls);  // the station calls nothing any more
    stop = true;
    renderer.join();
    const auto render = KxProbe().renderLog();
    EXPECT_EQ(render.calls, reached);
    EXPECT_GE(render.calls, 20u);
    // A call that began while the engine was up may see it go down; none ran without the block.
    EXPECT_EQ(render.callsWithoutBlock, 0u);
}

}  // namespace
