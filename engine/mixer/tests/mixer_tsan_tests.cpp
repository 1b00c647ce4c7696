// The insert/remove stress under ThreadSanitizer: a render thread runs the mixer's blocks
// inside render calls while the control thread inserts and removes effects 10,000 times.
// Built with -fsanitize=thread together with the mixer's sources; a data race fails the test.
#include <gtest/gtest.h>

#include "engine/mixer/tests/mix_rig.h"
#include "engine/mixer/tests/probe_effect.h"
#include "engine/mixer/tests/stress.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::test;

TEST(MixerStressThreads, TenThousandInsertsAndRemovalsWhileTheMixerRenders)
{
    MixRig rig(HwSetup{}, 40u << 20);
    ASSERT_TRUE(rig.ok);
    rig.block().inputChannelCount = 32;
    for (tagVChannel& c : rig.block().channels)
        c.send[0].value = c.send[7].value = 64;
    Probe probe, big;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(kStressSmall, false), probe.Ops()), 0);
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(kStressBig, true, 734744), big.Ops()), 0);

    // One render call: four mixer blocks, as the block frame hands them over.
    KxMixer& m = rig.mixer();
    std::uint32_t out = rig.hw().rings[0].offset;
    std::uint32_t offset = 0;
    const StressRun run = RunWhileRendering(rig.ctx(), [&] {
        const KxRenderInFlight inCall(rig.ctx().render);
        for (unsigned b = 0; b < 4; ++b) {
            for (unsigned k = 0; k < kMixPairs; ++k)
                m.pairActive[k] = 1;
            for (unsigned c = 0; c < kMixInputs; ++c)
                for (unsigned i = 0; i < kMixBlock; ++i)
                    m.buffers.channels[c][offset / 4 + i] = static_cast<std::int32_t>((c + 1) * 1000 * (i + 1));
            out = KxMixerProcess(rig.ctx(), out, offset);
            offset = (offset + 128) & kMixAreaMask;
        }
    });
    EXPECT_GT(run.inserted, 2000u);
    EXPECT_GT(run.renderCalls, 100u) << "rendering went on all the while";
    EXPECT_FALSE(probe.calls.empty());
    KxMixerSetDefaults(rig.ctx());
    EXPECT_EQ(KxMixerReclaim(rig.ctx(), 0), 0u);
    EXPECT_EQ(rig.mixer().heap.usedBytes(), 0u);
}

}  // namespace
