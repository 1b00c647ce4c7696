// The mixer path end to end: notes through the MIDI ring, render calls as the station makes
// them, the voice loop, the mixer and its card writer, the capture tap; and inserts and
// removals from another thread while rendering.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/mixer/tests/probe_effect.h"
#include "engine/mixer/tests/stress.h"
#include "shared/fixedpoint.h"
#include "engine/mixer/tests/mixer_path_rig.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::kx::test;
using orbi::testing::RenderRig;
using orbi::testing::RigInstrument;

bool AllZero(const std::vector<std::int16_t>& v) { return std::all_of(v.begin(), v.end(), [](auto s) { return s == 0; }); }

// A DC note through the whole mixer path. The card must follow the channel buffers as a
// probe at the first insert stage sees them (default strips: unity), during and after the
// note; the capture must hold every card frame.
//
// Strip gains start at 0 when the mixer starts and reach their targets at once only at a
// control update that finds the pair idle; an active pair ramps (8,192 samples from 0 to
// unity). So the engine first renders silence with the pair idle, and the probe, whose
// insert keeps its pair active, goes in once the strips have settled at unity.
class MixerPathEndToEnd : public ::testing::TestWithParam<unsigned> {};

TEST_P(MixerPathEndToEnd, ANoteReachesTheCardThroughTheChannelsAndFadesAfterItsRelease)
{
    const unsigned engineModel = GetParam();
    const bool writesChannels = engineModel == 0;  // the high-quality family (10)
    MixerPathRig rig;
    ASSERT_TRUE(rig.ok);
    RigInstrument inst(rig, std::vector<std::int16_t>(32768, 16384), engineModel);
    inst.Params().art.eg1ReleaseTime = -6000 * 65536;
    EXPECT_TRUE(AllZero(rig.Calls(3))) << "silence before the note";
    const KxGain* strip = KxMixerOf(rig.ctx())->pairGains[0];
    ASSERT_EQ(strip[0].current, kUnityGain) << "the idle pair's strip took its target at once";
    ASSERT_EQ(strip[3].current, kUnityGain);
    rig.engine.block().capturePosition = 0;
    rig.engine.block().captureByteCount = 0;

    Probe tap;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), tap.Ops()), 0);
    std::vector<std::int32_t> left, right;
    tap.action = [&](const ProbeCall&, std::int32_t* x) {
        left.insert(left.end(), x, x + kMixBlock);
        right.insert(right.end(), x + kMixBufferSamples, x + kMixBufferSamples + kMixBlock);
    };
    ASSERT_EQ(InsertProbe(rig.ctx(), kProbeId, false, 0), 0);

    std::vector<std::int16_t> card = rig.Calls(1);
    EXPECT_TRUE(AllZero(card)) << "the probe alone adds nothing";
    ASSERT_TRUE(rig.NoteOn(60));
    const std::vector<std::int16_t> held = rig.Calls(40);
    ASSERT_NE(rig.Sounding(), nullptr);
    if (writesChannels) {
        EXPECT_FALSE(AllZero(held)) << "the voice reaches the card";
        const std::vector<std::int16_t> tail(held.end() - 64, held.end());
        EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [&](auto s) { return s == tail[0]; })) << "and holds steady";
    } else {
        EXPECT_TRUE(AllZero(held)) << "16-bit kernels write the legacy buses only";
    }
    card.insert(card.end(), held.begin(), held.end());
    ASSERT_TRUE(rig.NoteOff(60));
    for (int c = 0; c < 200 && rig.Sounding() != nullptr; ++c) {
        const auto f = rig.Call();
        card.insert(card.end(), f.begin(), f.end());
    }
    EXPECT_EQ(rig.Sounding(), nullptr) << "freed when the release has faded";
    const auto after = rig.Calls(2);
    EXPECT_TRUE(AllZero(after)) << "silence after the voice is freed";
    card.insert(card.end(), after.begin(), after.end());

    const std::size_t frames = card.size() / 2;
    ASSERT_EQ(left.size(), frames) << "one probe call per block";
    for (std::size_t k = 0; k < frames; ++k) {
        ASSERT_EQ(card[2 * k], static_cast<std::int16_t>(fx::shlSat32(left[k], 2) >> 16)) << k;
        ASSERT_EQ(card[2 * k + 1], static_cast<std::int16_t>(fx::shlSat32(right[k], 2) >> 16)) << k;
    }
    ASSERT_LE(4 * frames, kCaptureBytes);
    EXPECT_EQ(rig.Captured(frames), card) << "the capture tap holds what the card got";
    EXPECT_EQ(+rig.engine.block().captureByteCount, 4 * frames);
}

// The 16-bit families render on the legacy path only; family 10 writes the channel buffers
// on the mixer path.
INSTANTIATE_TEST_SUITE_P(SixteenBitFamily, MixerPathEndToEnd, ::testing::Values(3u));
INSTANTIATE_TEST_SUITE_P(HighQualityFamily, MixerPathEndToEnd, ::testing::Values(0u));

TEST(MixerPathStress, TenThousandInsertsAndRemovalsWhileRendering)
{
    MixerPathRig rig(40u << 20);
    ASSERT_TRUE(rig.ok);
    rig.engine.block().inputChannelCount = 32;
    for (tagVChannel& c : rig.engine.block().channels)
        c.send[0].value = c.send[7].value = 64;
    RigInstrument inst(rig, std::vector<std::int16_t>(4096, 9000), 3, 1024, 2048);
    Probe probe, big;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(kStressSmall, false), probe.Ops()), 0);
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(kStressBig, true, 734744), big.Ops()), 0);
    ASSERT_TRUE(rig.NoteOn(60));

    std::uint32_t cursor = 0;
    const StressRun run = RunWhileRendering(rig.ctx(), [&] {
        KxRender(rig.ctx(), rig.ring.offset + cursor, 128);
        cursor = (cursor + 512) % RenderRig::kRingBytes;
    });
    EXPECT_GT(run.inserted, 2000u);
    EXPECT_GT(run.renderCalls, 100u) << "rendering went on all the while";
    EXPECT_FALSE(probe.calls.empty()) << "inserts were processed";
    ::testing::Test::RecordProperty("renderCalls", static_cast<int>(run.renderCalls));
    KxMixerSetDefaults(rig.ctx());
    EXPECT_EQ(KxMixerReclaim(rig.ctx(), 0), 0u);
    EXPECT_EQ(KxMixerOf(rig.ctx())->heap.usedBytes(), 0u) << "every instance freed";
}

}  // namespace
