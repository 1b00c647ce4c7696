// The mixer's idle path: blocks in which nothing sounds into the strips skip the send passes
// and, without bus inserts, the returns' mixing; the card must get exactly what the full path
// gives, through a note, its release, a reverb tail, silence with controls moving, and a note
// after it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mixer/tests/mixer_path_rig.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::test;
using orbi::testing::RigInstrument;

constexpr std::uint32_t kReverbId = 256;

struct Played {
    std::vector<std::int16_t> card;
    std::vector<std::int16_t> afterRelease;  // the frames once the first voice was freed
    std::vector<std::uint8_t> meters;        // channel meters, then output meters
    std::uint32_t idleBlocks = 0;
    std::uint32_t freedAtCall = 0;
};

Played Play(bool reverb, bool idleSkip)
{
    Played run;
    MixerPathRig rig;
    EXPECT_TRUE(rig.ok);
    tagKXGlobal_Objs& b = rig.engine.block();
    b.engineFlags &= static_cast<std::uint16_t>(~kEngineDitherOff);  // the dither runs on through silence
    KxMixerSetIdleSkip(rig.ctx(), idleSkip);
    std::vector<std::int16_t> wave(32768);
    for (std::size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<std::int16_t>((static_cast<int>(i * 997) % 20000) - 10000);
    RigInstrument inst(rig, wave, 0);
    inst.Params().art.eg1ReleaseTime = -6000 * 65536;
    for (unsigned c : {0u, 1u})
        b.channels[c].send[0].value = kUnityLevel;
    if (reverb) {
        EXPECT_EQ(KxMixerInsertEffect(rig.ctx(), kReverbId, 0, kContextBus), 1u);
    }

    const auto take = [&](unsigned calls) {
        const auto f = rig.Calls(calls);
        run.card.insert(run.card.end(), f.begin(), f.end());
        return f;
    };
    take(4);
    EXPECT_TRUE(rig.NoteOn(60));
    take(30);
    EXPECT_TRUE(rig.NoteOff(60));
    for (unsigned c = 0; c < 400 && rig.Sounding() != nullptr; ++c, ++run.freedAtCall)
        take(1);
    EXPECT_EQ(rig.Sounding(), nullptr);
    run.afterRelease = take(60);
    // Controls move while nothing sounds: the strip, send and return gains ramp on idle blocks.
    b.buses[0].returnLeft.value = 40;
    b.channels[0].pan.value = 30;
    b.channels[1].send[0].value = 50;
    b.channels[0].volume.value = 70;
    take(100);
    EXPECT_TRUE(rig.NoteOn(64));
    take(20);
    EXPECT_TRUE(rig.NoteOff(64));
    take(40);

    for (unsigned c = 0; c < 2; ++c)
        run.meters.push_back(b.channels[c].meter);
    for (unsigned c = 0; c < 2; ++c)
        run.meters.push_back(static_cast<std::uint8_t>(rig.Hw().meters[c]));
    run.idleBlocks = KxMixerOf(rig.ctx())->stats.idleBlocks;
    return run;
}

TEST(KxMixerIdlePath, SilentBlocksTakeTheIdlePathAndTheCardGetsExactlyWhatTheFullPathGives)
{
    for (const bool reverb : {true, false}) {
        SCOPED_TRACE(reverb ? "reverb on bus 0" : "no insert");
        const Played full = Play(reverb, false);
        const Played idle = Play(reverb, true);
        EXPECT_EQ(full.idleBlocks, 0u);
        // The silence after the first voice and its tail: 160 calls of four blocks, at least.
        EXPECT_GE(idle.idleBlocks, 4u * 160u);
        ASSERT_EQ(idle.freedAtCall, full.freedAtCall);
        ASSERT_EQ(idle.card.size(), full.card.size());
        for (std::size_t i = 0; i < full.card.size(); ++i)
            ASSERT_EQ(idle.card[i], full.card[i]) << "sample " << i;
        EXPECT_EQ(idle.meters, full.meters);
        // The dither alone moves the card by a step at most; the reverb's tail goes on well
        // after the voice ended.
        const auto loudest = [](const std::vector<std::int16_t>& v) {
            int most = 0;
            for (const std::int16_t s : v)
                most = std::max(most, std::abs(static_cast<int>(s)));
            return most;
        };
        if (reverb)
            EXPECT_GT(loudest(idle.afterRelease), 8);
        else
            EXPECT_LE(loudest(idle.afterRelease), 1);
    }
}

}  // namespace
