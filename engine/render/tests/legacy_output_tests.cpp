// The legacy synthesis output path: bus groups and saturation with the feedback network off
// and on, mono, treble emphasis, doubling at 44,100 Hz with the direct buffers, the synth
// reverb, and the output path's part of the engine reset.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/render/legacy_output.h"
#include "testing/kx_render_rig.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::RenderRig;

struct OutputTest : ::testing::Test {
    RenderRig rig;
    KxLegacyBuses& buses() { return rig.ctx().render.buses; }
    tagKXGlobal_Objs& block() { return rig.engine.block(); }

    void SetBus(unsigned bus, std::int16_t value) { std::fill(std::begin(buses().bus[bus]), std::end(buses().bus[bus]), value); }
    // Mixes the buses as it stands into the ring at the cursor; returns the frames.
    std::vector<std::int16_t> Mix(unsigned frames = 32)
    {
        const std::uint32_t start = rig.ring.offset + rig.cursor;
        const std::uint32_t next = KxLegacyOutputBlock(rig.ctx(), start);
        const bool mono = block().streamMode != 0;
        EXPECT_EQ(next, start + frames * (mono ? 2 : 4));
        if (!mono)
            return rig.Take(frames);
        return rig.Take(frames / 2);  // mono frames are 2 bytes: read as half as many stereo frames
    }
};

TEST_F(OutputTest, WithoutTheNetworkEveryGroupIsSummedAndDoubledWithSaturation)
{
    SetBus(7, 32767);  // centre, full send
    auto f = Mix();
    EXPECT_EQ(f[0], 32767);
    EXPECT_EQ(f[1], 32767);

    buses() = KxLegacyBuses{};
    struct Case { unsigned bus; std::int16_t left, right; };
    // Left groups reach the left side, right groups the right side, centre groups both.
    for (const Case c : {Case{0, 2000, 0}, Case{3, 2000, 0}, Case{6, 2000, 0}, Case{9, 2000, 0}, Case{1, 2000, 2000},
                         Case{4, 2000, 2000}, Case{10, 2000, 2000}, Case{2, 0, 2000}, Case{8, 0, 2000},
                         Case{11, 0, 2000}}) {
        buses() = KxLegacyBuses{};
        SetBus(c.bus, 1000);
        f = Mix();
        EXPECT_EQ(f[0], c.left) << "bus " << c.bus;
        EXPECT_EQ(f[1], c.right) << "bus " << c.bus;
    }
    // The sum inside a group wraps (30,000 + 30,000 = -5,536); the dry sum then saturates.
    // Had the group saturated instead, the side would read 2 x (32,767 - 30,000).
    buses() = KxLegacyBuses{};
    SetBus(0, 30000);
    SetBus(3, 30000);
    SetBus(9, -30000);
    f = Mix();
    EXPECT_EQ(f[0], -32768);
}

TEST_F(OutputTest, MonoOutputCarriesEveryGroup)
{
    block().streamMode = 1;
    for (unsigned bus : {0u, 1u, 2u, 9u, 10u, 11u}) {
        buses() = KxLegacyBuses{};
        SetBus(bus, 1000);
        const auto f = Mix();
        EXPECT_EQ(f[0], 2000) << "bus " << bus;
        EXPECT_EQ(f[1], 2000) << "bus " << bus << ", next mono frame";
    }
}

TEST_F(OutputTest, WithTheNetworkTheDrySignalComesOutOneAndAHalfTimesAndEmphasisLiftsChanges)
{
    block().synthEffectsOn = 1;
    SetBus(1, 1000);
    auto f = Mix();
    EXPECT_EQ(f[0], 1500);
    EXPECT_EQ(f[1], 1500);
    SetBus(1, 30000);
    f = Mix();
    EXPECT_EQ(f[0], 32767) << "saturated";

    // Emphasis: 2L - L_prev before the 1.5 gain; a step of 1,000 to 3,000.
    rig.ctx().render.output.emphasis = true;
    buses() = KxLegacyBuses{};
    SetBus(9, 1000);
    Mix();
    SetBus(9, 3000);
    f = Mix();
    EXPECT_EQ(f[0], (2 * 3000 - 1000) * 3 / 2) << "the step's first sample";
    EXPECT_EQ(f[2], 3000 * 3 / 2) << "then the level";
    EXPECT_EQ(f[1], 0) << "bus 9 is left only";
}

TEST_F(OutputTest, DoublingLagsOneBlockRepeatsEverySampleAndAddsTheDirectBuffers)
{
    block().engineFlags = 0;  // not sampler mode
    block().streamSampleRate = 44100;
    for (unsigned i = 0; i < 32; ++i)
        buses().bus[7][i] = static_cast<std::int16_t>(100 * i);
    auto f = Mix(64);
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](auto s) { return s == 0; })) << "the first block: the empty half";

    buses() = KxLegacyBuses{};
    std::fill_n(buses().direct(1), kDirectSamples, std::int16_t{5});
    buses().directPresent[1] = 1;
    buses().directAny = 1;
    f = Mix(64);
    for (unsigned i = 0; i < 32; ++i)
        for (unsigned twice = 0; twice < 2; ++twice) {
            ASSERT_EQ(f[4 * i + 2 * twice], 200 * i + 5) << i;
            ASSERT_EQ(f[4 * i + 2 * twice + 1], 200 * i + 5) << "the centre direct buffer reaches both sides";
        }

    // With sampler mode set the 44,100 Hz output is not doubled.
    block().engineFlags = kEngineSamplerMode;
    Mix(32);
}

TEST_F(OutputTest, SynthReverbAnswersAnImpulseAndOutputShiftsZeroAndOneAgree)
{
    // Bind nine lines and a preset; an impulse into the reverb send must come back later.
    const auto runImpulse = [&](std::uint16_t outShift) {
        RenderRig r;
        tagKXGlobal_Objs& b = r.engine.block();
        for (unsigned i = 0; i < kReverbLines; ++i)
            b.gmEffectBuffers[i] = r.engine.arena.Allocate(kReverbLineBytes[i]);
        std::uint16_t words[kReverbParamWords] = {};
        const std::uint16_t delays[kReverbLines] = {1200, 1500, 900, 300, 200, 260, 340, 420, 600};
        for (unsigned i = 0; i < kReverbLines; ++i)
            words[kReverbWriteWord + i] = delays[i];  // reads start at 0: the delay is the write position
        words[kReverbShiftAB] = 2;
        words[kReverbShiftEGHI] = 1;
        words[kReverbCombGain] = 0x5000;
        words[kReverbOutShift] = outShift;
        b.gmEffectPreset = 3;
        std::memcpy(b.gmEffectPresets[2], words, sizeof words);
        b.gmSynthEffects = 1;
        b.synthEffectsOn = 1;
        KxRenderReset(r.ctx());
        EXPECT_TRUE(r.ctx().render.reverb.ready);
        EXPECT_EQ(r.ctx().render.reverb.params[0], 1200) << "sampler mode: write positions not halved";
        std::vector<std::int16_t> out;
        for (int block = 0; block < 80; ++block) {
            r.ctx().render.buses = KxLegacyBuses{};
            if (block == 0)
                r.ctx().render.buses.bus[6][0] = 20000;
            KxLegacyOutputBlock(r.ctx(), r.ring.offset + r.cursor);
            const auto f = r.Take(32);
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    };
    const auto zero = runImpulse(0);
    const auto one = runImpulse(1);
    EXPECT_EQ(zero, one);
    const auto two = runImpulse(2);
    EXPECT_NE(zero, two);
    // After the dry impulse (frame 0) the reverb answers later, on both sides, differently.
    bool wetLeft = false, sidesDiffer = false;
    for (std::size_t i = 2 * 100; i < zero.size(); i += 2) {
        wetLeft = wetLeft || zero[i] != 0;
        sidesDiffer = sidesDiffer || zero[i] != zero[i + 1];
    }
    EXPECT_TRUE(wetLeft);
    EXPECT_TRUE(sidesDiffer);
}

TEST_F(OutputTest, ResetClearsTheNetworkAndEmphasisAndLoadsTheReverbPreset)
{
    KxLegacyOutput& out = rig.ctx().render.output;
    out.feedbackRing[100] = 123;
    out.feedbackWrite = 0x222;
    out.feedbackY = 77;
    out.emphasis = true;
    out.emphasisPrevLeft = 5;
    out.doublingHalf = 1;
    block().gmSynthEffects = 1;
    block().gmEffectPreset = 1;
    for (unsigned i = 0; i < kReverbLines; ++i) {
        block().gmEffectBuffers[i] = rig.engine.arena.Allocate(kReverbLineBytes[i]);
        rig.engine.arena.base()[block().gmEffectBuffers[i].offset + 10] = 9;
    }
    for (unsigned w = 0; w < kReverbParamWords; ++w)
        block().gmEffectPresets[0][2 * w] = static_cast<std::uint8_t>(w + 100);
    block().engineFlags = 0;  // no station output yet: the write positions are halved
    KxRenderReset(rig.ctx());
    EXPECT_EQ(out.feedbackRing[100], 0);
    EXPECT_FALSE(out.emphasis);
    EXPECT_EQ(out.emphasisPrevLeft, 0);
    EXPECT_EQ(out.feedbackWrite, 0x222) << "kept";
    EXPECT_EQ(out.feedbackY, 77) << "kept";
    EXPECT_EQ(out.doublingHalf, 1) << "kept";
    const KxSynthReverb& r = rig.ctx().render.reverb;
    EXPECT_TRUE(r.ready);
    EXPECT_EQ(r.params[0], 100 >> 1);
    EXPECT_EQ(r.params[8], 108 >> 1);
    EXPECT_EQ(r.params[9], 109) << "read positions as stored";
    EXPECT_EQ(r.lines[0][10], 0) << "lines cleared";

    // A line that does not resolve leaves the reverb silent instead of reading anywhere.
    block().gmEffectBuffers[4] = KernelAddr(0xFFFFFF00u);
    KxRenderReset(rig.ctx());
    EXPECT_FALSE(rig.ctx().render.reverb.ready);
    const KxStereoSample s = KxSynthReverbSample(rig.ctx().render.reverb, 10000);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.right, 0);
}

}  // namespace
