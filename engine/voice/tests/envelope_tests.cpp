// Envelopes and LFOs: output slopes per block, rate scaling, the note-start conversion of
// times and levels (stage timings in blocks, missing stages, the rate limits), the triangle
// LFO and the per-call LFO update of sampler and General MIDI voices.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/core/voice_params.h"
#include "engine/voice/envelope.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxTestEngine;

constexpr std::int32_t TimeCents(std::int32_t tc) { return tc * 65536; }

// ---------------------------------------------------------------------------
// Output slope

// Runs EG1 for `blocks` blocks of 32 samples as the voice loop does between stage changes.
void RunBlocks(tagKXVoice& v, unsigned blocks, std::int32_t* lowest = nullptr, std::int32_t* highest = nullptr)
{
    for (unsigned b = 0; b < blocks; ++b) {
        KxEnvelopeTarget(v, v.eg1Rate);
        for (int s = 0; s < 32; ++s) {
            v.gain -= v.gainSlope;
            if (lowest)
                *lowest = std::min(*lowest, v.gain);
            if (highest)
                *highest = std::max(*highest, v.gain);
        }
        v.eg1Level -= 32 * v.eg1Rate;
    }
}

TEST(KxEnvelopeTarget, OutputSettlesOnLevelTimesMultiplierWithoutOvershoot)
{
    struct Case { std::int32_t level, gain; std::uint16_t multiplier; };
    const Case cases[] = {{0x40000000, 0, 8192}, {0x40000000, 0x7FFF0000, 4096}, {0x10000000, 0x20000000, 16000},
                          {0, 0x7FFF0000, 8192}, {0x7FFF0000, 0, 8192}};
    for (const Case& c : cases) {
        tagKXVoice v{};
        v.eg1Level = c.level;
        v.gain = c.gain;
        v.volumeRamp = c.multiplier;
        v.state = kStateSustain;
        std::int32_t lowest = INT32_MAX, highest = INT32_MIN;
        RunBlocks(v, 200, &lowest, &highest);
        const double target = std::min(double(c.level) * c.multiplier / 8192, double(kFullScale));
        EXPECT_NEAR(v.gain, target, std::max(target * 0.01, 65536.0)) << c.level << " " << c.gain;
        EXPECT_GE(lowest, 0) << "never below zero";
        EXPECT_LE(static_cast<std::uint32_t>(highest), 0x7FFF0000u) << "never above full scale";
    }
}

TEST(KxEnvelopeTarget, AttackIsHeldBelowItsCeilingAndDecayReachesZero)
{
    tagKXVoice v{};
    v.state = kStateAttack;
    v.eg1Level = 0x7F000000;
    v.volumeRamp = 8192;
    std::int32_t highest = INT32_MIN;
    RunBlocks(v, 300, nullptr, &highest);
    EXPECT_NEAR(v.gain, kAttackCeiling, 0x00100000) << "the attack aims at its ceiling, not at the level";
    EXPECT_LE(highest, kFullScale) << "the smoothed approach may pass the ceiling, never full scale";

    // A fast decay to zero within a block: the output lands at zero, not below.
    v.state = kStateRelease;
    v.eg1Level = 0x00100000;
    v.eg1Rate = 0x10000;
    std::int32_t lowest = INT32_MAX;
    RunBlocks(v, 60, &lowest);
    EXPECT_GE(lowest, 0);
    EXPECT_LT(v.gain, 0x00200000);
}

TEST(KxEnvelopeTarget, ShortBlocksDivideAndEg2SmoothsMoreLightly)
{
    tagKXVoice v{};
    v.eg1Level = 0x20000000;
    v.volumeRamp = 8192;
    v.gain = 0;
    KxEnvelopeTarget(v, 0, 21);
    const std::int32_t inc = -0x20000000 / 21;
    EXPECT_EQ(v.gainSlope, (inc >> 3)) << "smoothed from a zero slope";

    v.eg2Level = 0x20000000;
    v.cutoffRamp = 8192;
    v.eg2Out = 0;
    v.eg2Slope = 0;
    KxEnvelope2Target(v, 0, 21);
    EXPECT_EQ(v.eg2Slope, (inc >> 2)) << "EG2: a quarter of the step on short blocks";
    KxEnvelope2Target(v, 0, 32);
    EXPECT_EQ(v.eg2Slope, ((-0x20000000 >> 5) >> 3) + 7 * ((inc >> 2) >> 3));
}

TEST(KxEnvelopeTarget, EveryBlockLengthRoundsAFallingStepTowardZero)
{
    // A level 37 above a multiple of 128: the step's division leaves a remainder (rounding it
    // down instead shows through the smoothing shifts at 64 and 128 samples).
    const std::int32_t level = 0x01000000 + 37;
    for (unsigned n : {1u, 2u, 16u, 21u, 48u, 64u, 128u}) {
        const std::int64_t inc = -std::int64_t{level} / n;  // toward zero
        tagKXVoice v{};
        v.eg1Level = level;
        v.volumeRamp = 8192;
        KxEnvelopeTarget(v, 0, n);
        EXPECT_EQ(v.gainSlope, inc >> 3) << n << " samples";

        v.eg2Level = level;
        v.cutoffRamp = 8192;
        KxEnvelope2Target(v, 0, n);
        EXPECT_EQ(v.eg2Slope, inc >> 2) << n << " samples";
    }
}

// ---------------------------------------------------------------------------
// Rate scaling

TEST(KxScaleRate, CodesByStageWithVelocityAndControllerSources)
{
    tagKXPortState ps{};
    ps.byteRows[kRowModWheel][2] = 100;
    ps.pan[2] = 50;
    struct Case { std::uint32_t word; KxEgStage stage; std::uint16_t velocity; std::int32_t rate, want; };
    const std::int32_t r = 131000;
    const Case cases[] = {
        {0xFF | (3u << 9), KxEgStage::Attack, 127, r, static_cast<std::int32_t>(std::int64_t{r} * 128 / (4064 + 128))},
        {0xFF | (3u << 9), KxEgStage::Attack, 127, -r, static_cast<std::int32_t>(-std::int64_t{r} * 128 / (4064 + 128))},
        {0xFE | (3u << 9), KxEgStage::Attack, 127, r, r},  // bit 0 clear: off
        {0xFF | (1u << 9), KxEgStage::Attack, 64, r, static_cast<std::int32_t>(std::int64_t{r} * 128 / (256 + 128))},
        {0xFF | (2u << 9), KxEgStage::Attack, 64, r, static_cast<std::int32_t>(std::int64_t{r} * 128 / (1024 + 128))},
        {0xFF | (3u << 9), KxEgStage::DecaySustain, 127, r, r},  // the attack code only
        {0xFF | (2u << 11), KxEgStage::DecaySustain, 127, r, static_cast<std::int32_t>(std::int64_t{r} * 128 / (508 + 128))},
        {0xFF | (3u << 13), KxEgStage::Release, 10, r, static_cast<std::int32_t>(std::int64_t{r} * 128 / (80 + 128))},
        {0xFF | 0x100 | (1u << 13), KxEgStage::Release, 127, r, r},  // inverted velocity 127 -> 0
        {1 | (1u << 1) | (1u << 11), KxEgStage::DecaySustain, 0, r, static_cast<std::int32_t>(std::int64_t{r} * 128 / (200 + 128))},
        {1 | (31u << 1) | (1u << 11), KxEgStage::DecaySustain, 0, r, static_cast<std::int32_t>(std::int64_t{r} * 128 / (100 + 128))},
        {1 | (27u << 1) | (1u << 11), KxEgStage::DecaySustain, 0, r, r},  // a word row: source 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(KxScaleRateFor(c.word, false, c.stage, c.velocity, &ps, 2, c.rate), c.want) << std::hex << c.word;
    // EG2 reads the high half of the word.
    EXPECT_EQ(KxScaleRateFor((0xFFu | (3u << 9)) << 16, true, KxEgStage::Attack, 127, &ps, 2, r), cases[0].want);
    EXPECT_EQ(KxScaleRateFor(0xFFu | (3u << 9), true, KxEgStage::Attack, 127, &ps, 2, r), r);
    EXPECT_EQ(KxScaleRateFor(1 | (1u << 1) | (1u << 11), false, KxEgStage::DecaySustain, 0, nullptr, 2, r), r)
        << "no channel state: a controller source reads 0";
}

TEST(KxScaleRate, VoiceStageSelectsTheCode)
{
    KxTestEngine engine;
    tagParameters p = DefaultParameters();
    p.art.envModulation = 0xFF | (3u << 9) | (1u << 13);  // EG1: attack code 3, release code 1
    p.art.envModulation |= (0xFFu | (2u << 11)) << 16;    // EG2: decay code 2
    tagKXVoice& v = engine.voice(0);
    v.articulation = engine.arena.New<tagParameters>();
    engine.arena.At<tagParameters>(v.articulation) = p;
    v.velocity = 127;
    v.state = kStateAttack;
    EXPECT_EQ(KxScaleRate(engine.ctx, v, 4192), 128);
    v.state = kStateSustain;
    EXPECT_EQ(KxScaleRate(engine.ctx, v, 4192), 4192);
    v.state = kStateRelease;
    EXPECT_EQ(KxScaleRate(engine.ctx, v, 382), 128);
    v.eg2State = kStateDecay;
    EXPECT_EQ(KxScaleRate2(engine.ctx, v, 636), 128);
    v.articulation = KernelAddr(8);  // does not resolve: unscaled
    EXPECT_EQ(KxScaleRate(engine.ctx, v, 636), 636);
}

// ---------------------------------------------------------------------------
// Note start

KxEgSetup Eg1(const tagParameters& p, std::uint32_t fLevel = 127, std::uint32_t fTime = 127,
                std::uint32_t multiplier = 8192, std::uint32_t rate = 44100)
{
    return KxSetupEnvelope(p, false, fLevel, fTime, multiplier, rate, 100, nullptr, 0);
}

// Blocks of 32 samples for a stage at its per-sample rate to cover `distance` of level.
std::uint32_t Blocks(std::int64_t distance, std::int64_t perSample)
{
    return static_cast<std::uint32_t>((distance + 32 * perSample - 1) / (32 * perSample));
}

TEST(KxSetupEnvelope, AttackTimesInBlocksDoubleWithEveryOctaveOfTimeCents)
{
    tagParameters p = DefaultParameters();
    p.art.eg1PreAttackLevel = 0;
    std::uint32_t previous = 0;
    for (std::int32_t tc : {-2400, -1200, 0, 1200, 2400}) {
        p.art.eg1AttackTime = TimeCents(tc);
        const KxEgSetup e = Eg1(p);
        ASSERT_EQ(e.state, kStateAttack) << tc;
        EXPECT_EQ(e.level, 0);
        EXPECT_EQ(e.peakLevel, (127u * 0x6FFF) >> 7);
        EXPECT_EQ(e.rate & 1, 1) << "bit 0 set";
        const std::uint32_t blocks = Blocks(std::int64_t{e.peakLevel} << 16, -std::int64_t{e.rate});
        if (tc == 0) {
            EXPECT_NEAR(blocks, 896, 2) << "0 time cents: 65,024 per sample at velocity 127";
        }
        if (previous != 0) {
            EXPECT_NEAR(blocks, 2.0 * previous, 2.0) << tc;
        }
        previous = blocks;
        const std::int64_t k = std::llround(1024 * std::exp2(-tc / 1200.0));  // 0x4000000 / (8 x T(tc))
        EXPECT_EQ(e.attackWord, static_cast<std::int16_t>(-((k * 127) >> 1) >> 8)) << tc;
    }
    // At half the engine rate every rate doubles: half the blocks.
    p.art.eg1AttackTime = 0;
    EXPECT_EQ(Eg1(p, 127, 127, 8192, 22050).rate, (Eg1(p).rate & ~1) * 2 | 1);
}

TEST(KxSetupEnvelope, MissingStagesAndTheSustainHold)
{
    tagParameters p = DefaultParameters();
    // Nothing set: the voice starts in release.
    p.art.eg1Decay2Time = kTimeNotSet;
    KxEgSetup e = Eg1(p);
    EXPECT_EQ(e.state, kStateRelease);
    EXPECT_EQ(e.decayWord, kNoStage);
    EXPECT_EQ(e.sustainWord, kNoStage);
    EXPECT_EQ(e.level, (127 << 24) + 0x800000);

    // Decay 2 infinite: sustain held (rate word 0), first stage sustain.
    p.art.eg1Decay2Time = kTimeInfinite;
    e = Eg1(p);
    EXPECT_EQ(e.state, kStateSustain);
    EXPECT_EQ(e.sustainWord, 0);
    EXPECT_EQ(e.rate, 0);

    // Decay 1 set, decay 2 missing: decay first, then release (no sustain stage).
    p.art.eg1Decay1Time = 0;
    p.art.eg1Decay2Time = kTimeNotSet;
    p.art.eg1SustainLevel = 50 * kPercentUnit;
    e = Eg1(p);
    EXPECT_EQ(e.state, kStateDecay);
    EXPECT_EQ(e.sustainWord, kNoStage);
    const std::int64_t b = (0x3F20000 - 50 * kPercentUnit) >> 10;
    const std::int64_t l = (((1024 * 127) >> 1) * b) >> 16;
    EXPECT_EQ(e.rate, l);
    EXPECT_EQ(e.decayWord, l >> 6);
    EXPECT_EQ(e.sustainLevel, (((500 * 32) & 0xFFFF) * 127) >> 7);

    // Decay 2 set: its word; release set: its word; both halve per octave of time.
    p.art.eg1Decay2Time = TimeCents(1200);
    p.art.eg1ReleaseTime = TimeCents(1200);
    e = Eg1(p);
    const std::int64_t x = 512 * 127;
    EXPECT_EQ(e.sustainWord, (x >> 6) + (x >> 7));
    EXPECT_EQ(e.releaseWord, (512 * 127) >> 7);
    p.art.eg1ReleaseTime = TimeCents(2400);
    EXPECT_EQ(Eg1(p).releaseWord, (256 * 127) >> 7);
    p.art.eg1ReleaseTime = kTimeNotSet;
    EXPECT_EQ(Eg1(p).releaseWord, kNoStage);
}

TEST(KxSetupEnvelope, PreAttackLevelAtOrAbovePeakDropsTheAttack)
{
    tagParameters p = DefaultParameters();
    p.art.eg1AttackTime = 0;
    p.art.eg1PreAttackLevel = 50 * kPercentUnit;  // 500 x 28 = 14000
    KxEgSetup e = Eg1(p, 127, 127);
    EXPECT_EQ(e.state, kStateAttack);
    EXPECT_EQ(e.level, ((14000 * 127) >> 7) << 16);
    e = Eg1(p, 40, 127);  // peak 40 x 0x6FFF >> 7 = 8959, below the start: no attack
    EXPECT_NE(e.state, kStateAttack);
    EXPECT_EQ(e.level, (41 << 24) + 0x800000);
}

TEST(KxSetupEnvelope, RateLimitsNeverDivideByZeroAndSaturate)
{
    tagParameters p = DefaultParameters();
    // Longest time: the rate base falls to 0, nothing divides by it.
    p.art.eg1AttackTime = INT32_MAX - 5;
    p.art.eg1Decay1Time = TimeCents(32767);
    p.art.eg1Decay2Time = TimeCents(32767);
    p.art.eg1ReleaseTime = TimeCents(32767);
    KxEgSetup e = Eg1(p);
    EXPECT_EQ(KxTimeRate(TimeCents(32767)), 0);
    EXPECT_EQ(e.state, kStateAttack);
    EXPECT_EQ(e.releaseWord, 0);
    EXPECT_EQ(e.sustainWord, 0);

    // Shortest time: the attack base is capped, the stored words saturate.
    p.art.eg1AttackTime = INT32_MIN + 1;
    p.art.eg1Decay1Time = TimeCents(-32767);  // (-32768 x 65536 is the "not set" pattern)
    p.art.eg1Decay2Time = TimeCents(-32767);
    p.art.eg1ReleaseTime = TimeCents(-32767);
    e = Eg1(p);
    EXPECT_EQ(e.rate | 1, -((0x7F00 * 127) >> 1) | 1);
    EXPECT_EQ(e.decayWord, (0xFFFF * 640) >> 16) << "after an attack: the fastest factor times the decay distance";
    p.art.eg1AttackTime = kTimeNotSet;
    EXPECT_EQ(Eg1(p).decayWord, kNoStage) << "as the first stage: beyond the word";
    p.art.eg1AttackTime = INT32_MIN + 1;
    EXPECT_EQ(e.sustainWord, kNoStage);
    EXPECT_EQ(e.releaseWord, kNoStage);
    EXPECT_EQ(e.attackWord, static_cast<std::int16_t>(-((0x7F00 * 127) >> 1) >> 8));

    // A slow engine rate scales the attack word beyond 16 bits: it saturates.
    EXPECT_EQ(Eg1(p, 127, 127, 8192, 4000).attackWord, INT16_MIN);
    // The output at start saturates at full scale.
    p.art.eg1AttackTime = kTimeNotSet;
    EXPECT_EQ(Eg1(p, 127, 127, 0xFFFF).output, kFullScale);
}

TEST(KxSetupEnvelope, AttackWithoutTimeFromRateScaling)
{
    tagParameters p = DefaultParameters();
    p.art.envModulation = 0xFF | (1u << 9);  // velocity source, attack code 1
    KxEgSetup e = KxSetupEnvelope(p, false, 127, 127, 8192, 44100, 11, nullptr, 0);
    EXPECT_EQ(e.state, kStateAttack);
    e = KxSetupEnvelope(p, false, 127, 127, 8192, 44100, 10, nullptr, 0);
    EXPECT_NE(e.state, kStateAttack) << "source value below 11";
    p.art.envModulation = 0xFF;
    e = KxSetupEnvelope(p, false, 127, 127, 8192, 44100, 127, nullptr, 0);
    EXPECT_NE(e.state, kStateAttack) << "no attack code";
}

TEST(KxLfoRate, FrequencyToStepPerBlock)
{
    EXPECT_EQ(KxLfoRate(kTimeNotSet, 44100), 0);
    EXPECT_EQ(KxLfoRate(0, 44100), 8192 / 86);
    EXPECT_EQ(KxLfoRate(TimeCents(1200), 44100), 16384 / 86);
    EXPECT_EQ(KxLfoRate(0, 22050), 2 * (8192 / 86));
    EXPECT_EQ(KxLfoRate(TimeCents(32767), 44100), 0xFFFF) << "saturates";
}

// ---------------------------------------------------------------------------
// LFOs

TEST(KxStepLfo, TriangleTurnsAtBothEnds)
{
    struct Case { std::int16_t value; std::uint8_t down; std::uint16_t rate; unsigned blocks; std::int16_t want; std::uint8_t wantDown; };
    const Case cases[] = {
        {32000, 0, 1000, 1, 32535, 1},      // turns at the top
        {32000, 0, 250, 4, 32535, 1},       // rate x blocks
        {0, 0, 1000, 1, 1000, 0},
        {-32000, 1, 1000, 1, -32536, 0},    // reflected about -32768
        {100, 1, 300, 1, -200, 1},
        {32767, 1, 32767, 2, 32767, 0},     // rate x blocks wraps to 16 bits (-2): overflow, turns
    };
    for (const Case& c : cases) {
        std::int16_t v = c.value;
        std::uint8_t d = c.down;
        KxStepLfo(v, d, c.rate, c.blocks);
        EXPECT_EQ(v, c.want) << c.value << " by " << c.rate << " x " << c.blocks;
        EXPECT_EQ(d, c.wantDown) << c.value;
    }
    // A full period stays within range and comes back.
    std::int16_t v = 0;
    std::uint8_t d = 0;
    int turns = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::uint8_t before = d;
        KxStepLfo(v, d, 1000, 1);
        turns += before != d;
    }
    EXPECT_GE(turns, 7);
}

struct LfoTest : ::testing::Test {
    KxTestEngine engine;
    tagKXVoice& Sampler(unsigned i)
    {
        tagKXVoice& v = engine.voice(i);
        v.playFlags = kPlaySampler;
        v.state = kStateSustain;
        v.pitchBase = 8192;
        v.lfo3Shift = v.lfo2Shift = v.lfo1Shift = 16;
        v.voiceFlags = kVoiceLfo3DelayOver | kVoiceLfo2DelayOver | kVoiceLfo1DelayOver;
        return v;
    }
};

TEST_F(LfoTest, PitchLfoDepthAndEg3DelayPhase)
{
    tagKXVoice& v = Sampler(0);
    KxUpdateLfos(engine.ctx, 4);
    EXPECT_EQ(v.pitchStep, 8192u) << "shift 16: unmodulated";

    // EG3 phase: starts at +32767 descending with its own shift and rate; when it crosses
    // zero the vibrato's shift and rate take over.
    v.voiceFlags &= ~kVoiceLfo3DelayOver;
    v.lfo3Value = 32767;
    v.lfo3Down = 1;
    v.lfo3Shift = 3;
    v.lfo3Rate = 4000;
    v.lfo3ShiftAfterDelay = 9;
    v.lfo3RateAfterDelay = 100;
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(v.lfo3Value, 28767);
    EXPECT_EQ(v.pitchStep, ((8192u >> 1) * static_cast<std::uint16_t>((28767 >> 3) + 0x4000)) >> 13);
    EXPECT_EQ(v.lfo3Shift, 3);
    int calls = 1;
    while (!(v.voiceFlags & kVoiceLfo3DelayOver) && calls < 20) {
        KxUpdateLfos(engine.ctx, 1);
        ++calls;
    }
    EXPECT_EQ(calls, 9) << "32767 / 4000: zero crossed on the ninth step";
    EXPECT_LE(v.lfo3Value, 0);
    EXPECT_EQ(v.lfo3Shift, 9);
    EXPECT_EQ(v.lfo3Rate, 100);

    // Depth 1 -> shift 11: +-16 of 0x4000 at the peaks.
    v.lfo3Value = 32767;
    v.lfo3Down = 1;
    v.lfo3Shift = 11;
    v.lfo3Rate = 0;
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(v.pitchStep, (4096u * (0x4000 + (32767 >> 11))) >> 13);
}

TEST_F(LfoTest, PitchBaseAboveSixteenBitsIsHeldNotWrapped)
{
    tagKXVoice& v = Sampler(0);
    v.pitchBase = 0x30000;  // 24 samples per sample
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(v.pitchStep, (0xFFFFu * 0x4000) >> 13);
    v.oneShot = 1;
    v.pitchStep = 5;
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(v.pitchStep, 5u) << "one-shot sampler voices step their LFO3 only";
}

TEST_F(LfoTest, FilterAndAmplitudeTargets)
{
    tagKXVoice& v = Sampler(1);
    v.cutoffBase = 4000;
    v.volume = 20000;
    v.lfo2On = 1;
    v.lfo2Shift = 1;
    v.lfo2Value = 16000;
    v.lfo2Rate = 0;
    v.lfo1On = 1;
    v.lfo1Shift = 2;
    v.lfo1Value = 8000;
    v.lfo1Rate = 0;
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(v.cutoffTarget, (4000 * (0x4000 + 8000)) >> 14);
    EXPECT_EQ(v.volumeTarget, (20000 * (0x4000 + 2000)) >> 14);
    v.lfo1Down = 1;  // the tremolo sits at its lowest point while descending
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(v.volumeTarget, (20000 * (0x4000 + (-32767 >> 2))) >> 14);
    v.lfo2On = v.lfo1On = 0;
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(v.cutoffTarget, 4000);
    EXPECT_EQ(v.volumeTarget, 20000);

    // Depth 1 (shift 0) may drive the factor below zero: the target stays at 0.
    v.lfo1On = 1;
    v.lfo1Shift = 0;
    v.lfo1Down = 1;
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(v.volumeTarget, 0);
}

TEST_F(LfoTest, GeneralMidiVoicesFollowTheGlobalLfos)
{
    tagKXVoice& gm = engine.voice(2);
    gm.state = kStateSustain;
    gm.pitchBase = 8192;
    gm.lfo3Source = 2;
    gm.lfo3Shift = 4;
    engine.ctx.globalLfos[2].value = 3200;
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(engine.ctx.globalLfos[2].value, 3200) << "global LFOs step only in General MIDI synthesis";
    EXPECT_EQ(gm.pitchStep, (4096u * (0x4000 + (3200 >> 5))) >> 13) << "source 2 adds one to the shift";

    engine.block().engineFlags |= kEngineGmSynth;
    KxUpdateLfos(engine.ctx, 2);
    EXPECT_EQ(engine.ctx.globalLfos[0].value, 2 * 157);
    EXPECT_EQ(engine.ctx.globalLfos[1].value, 2 * 400);
    EXPECT_EQ(engine.ctx.globalLfos[2].value, 3200 + 2 * 972);

    gm.lfo3Source = 7;  // out of range: source 0
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(gm.pitchStep, (4096u * (0x4000 + ((3 * 157) >> 4))) >> 13);
    gm.oneShot = 1;
    gm.pitchStep = 1;
    KxUpdateLfos(engine.ctx, 1);
    EXPECT_EQ(gm.pitchStep, 1u) << "one-shot General MIDI voices are not bent";
}

}  // namespace
