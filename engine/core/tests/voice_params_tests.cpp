/*
 * Checks the integer arithmetic that turns articulation, channel and controller values into a
 * voice's level, filter, pan and mixer fields. The tables are tested first, by formula or by their
 * ends and slopes, because later tests take expected values from them. The voice tests fill zeroed
 * records, call one function and compare the fields it wrote. Several tests call a function
 * repeatedly on the same voice, so their steps depend on what the earlier ones left behind and
 * cannot be reordered freely.
 */
#include "engine/core/voice_params.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "engine/core/kx_tables.h"

namespace {

using namespace orbi;
using namespace orbi::kx;

// Halves go up, and the cast to unsigned means the argument must not be negative.
std::uint32_t RoundHalfUp(long double x) { return static_cast<std::uint32_t>(std::floor(x + 0.5L)); }

// ---------------------------------------------------------------------------
// Tables

TEST(KxTables, ComputedTablesFollowTheirFormulas)
{
    for (int c = -1200; c <= 1200; ++c)
        ASSERT_EQ(kCentsTable[c + 1200], RoundHalfUp(8192.0L * std::exp2l(c / 1200.0L))) << "cents " << c;
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ(kKeyTrackingTable[n], RoundHalfUp(8.0L * std::exp2l(n / 12.0L))) << "key " << n;
    // A step of 0.8 dB is a factor of 10^(-0.8 / 20), hence the 0.04. Step 112 comes to about 0.54
    // and rounds to 1, step 113 to about 0.49 and rounds to 0.
    for (int n = 0; n < 120; ++n)
        ASSERT_EQ(kAttenuationTable[n], RoundHalfUp(16384.0L * std::pow(10.0L, -0.04L * n))) << "step " << n;
    // The top entry, 36 semitones up, would be 8192 x 8 = 65536, one more than 16 bits hold, so it
    // is capped at 65535.
    for (int i = 0; i <= 108; ++i)
        ASSERT_EQ(kSemitoneTable[i], std::min<std::uint32_t>(65535, RoundHalfUp(8192.0L * std::exp2l((i - 72) / 12.0L))))
            << "semitone " << i;
    // Flat up to resonance 50, then 522 less per step: at 127 that is 65535 - 522 x 77 = 25341.
    for (int r = 27; r <= 127; ++r)
        ASSERT_EQ(kResonanceGainTable[r - 26], r <= 50 ? 65535 : 65535 - 522 * (r - 50)) << "resonance " << r;

    // Values the definitions state.
    EXPECT_EQ(kKeyTrackingTable[36], 64);
    EXPECT_EQ(kAttenuationTable[0], 16384);
    EXPECT_EQ(kAttenuationTable[1], 14942);
    EXPECT_EQ(kAttenuationTable[2], 13628);
    EXPECT_EQ(kAttenuationTable[112], 1);
    EXPECT_EQ(kAttenuationTable[113], 0);
    EXPECT_EQ(kSemitoneTable[72], 8192);
    EXPECT_EQ(kSemitoneTable[108], 65535);
    EXPECT_EQ(kResonanceGainTable[51 - 26], 65013);
    EXPECT_EQ(kResonanceGainTable[127 - 26], 25341);
}

TEST(KxTables, ListedTablesHoldTheirEndsAndShapes)
{
    // These tables have no formula to compare with, so only their end values and their direction
    // are tested.
    EXPECT_EQ(kDampingLimitTable[0], 883);
    EXPECT_EQ(kDampingLimitTable[127], 10333);
    EXPECT_EQ(kCrossfadeCurve[0], 960);
    EXPECT_EQ(kCrossfadeCurve[127], 0);
    EXPECT_EQ(kVolumeCurve[0], 0);
    EXPECT_EQ(kVolumeCurve[127], 19000);
    EXPECT_EQ(kPanTable[0], 0);
    EXPECT_EQ(kPanTable[127], 23241);
    // Entry 1 is unity at 32768. Entry 0 would be 65536 for a doubling and is held to 65535.
    const std::uint16_t master[17] = {65535, 32768, 29204, 26028, 23197, 20675, 18426, 16384, 14636,
                                      13045, 11626, 10362, 9235, 8231, 7336, 6538, 5827};
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(kMasterTable[i], master[i]) << i;
    // Starts at 1 because entries are compared with their predecessor. Equal neighbours are
    // allowed, and the crossfade curve falls because it holds attenuation, not gain.
    for (std::size_t i = 1; i < 128; ++i) {
        EXPECT_GE(kDampingLimitTable[i], kDampingLimitTable[i - 1]) << i;
        EXPECT_GE(kVolumeCurve[i], kVolumeCurve[i - 1]) << i;
        EXPECT_GE(kPanTable[i], kPanTable[i - 1]) << i;
        EXPECT_LE(kCrossfadeCurve[i], kCrossfadeCurve[i - 1]) << i;
    }
    for (const auto& curve : kVelocityCurves)
        for (std::uint8_t v : curve)
            EXPECT_LE(v, 127);
    // The curve value tests at the end of the file rely on C6 being the identity.
    for (int v = 0; v < 128; ++v) {
        EXPECT_EQ(kVelocityCurves[6][v], v) << "C6 is the identity";
        EXPECT_EQ(kVelocityCurves[10][v], 127) << "C10 is flat";
    }
}

// ---------------------------------------------------------------------------
// Cents to ratio

TEST(KxCentsToRatio, StatedValuesAndLimits)
{
    struct Case { std::int32_t cents; std::uint32_t ratio; };
    // Beyond one octave the table value is shifted by whole octaves, with the remainder keeping
    // the sign of the input: -1201 is one octave down and -1 cent, so 8187 >> 1 = 4093. Seventeen
    // octaves up is 2^13 x 2^17 = 2^30, where the ratio is held. Far below, the shift would leave
    // 0, so the result is held at 1.
    const Case cases[] = {
        {0, 8192}, {1200, 16384}, {2400, 32768}, {-1200, 4096}, {-13200, 4},
        {1, 8197}, {-1, 8187},
        {1201, 8197u << 1}, {-1201, 8187u >> 1}, {-2400, 2048}, {3600, 65536},
        {20400, 1u << 30},                     // 17 octaves: the largest ratio
        {20401, 1u << 30}, {32767, 1u << 30}, {INT32_MAX, 1u << 30}, {40000, 1u << 30},
        {-32768, 1}, {-100000, 1}, {INT32_MIN, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KxCentsToRatio(c.cents), c.ratio) << c.cents << " cents";
}

// The doubling check starts at 0 cents, since below unity the right shift drops bits, and stops at
// 19200 because one octave more is 20400, the last value before the limit. Its stride of 97 shares
// no factor with 1200, so the cents within the octave keep changing.
TEST(KxCentsToRatio, MonotoneAndNeverZeroOverTheWholeRange)
{
    std::uint32_t previous = KxCentsToRatio(-40000);
    EXPECT_EQ(previous, 1u);
    for (std::int32_t c = -39999; c <= 40000; ++c) {
        const std::uint32_t r = KxCentsToRatio(c);
        ASSERT_GE(r, previous) << c << " cents";
        ASSERT_GE(r, 1u) << c << " cents";
        previous = r;
    }
    // Above unity one octave up doubles the ratio exactly.
    for (std::int32_t c = 0; c <= 19200; c += 97)
        EXPECT_EQ(KxCentsToRatio(c + 1200), 2 * KxCentsToRatio(c)) << c << " cents";
}

// ---------------------------------------------------------------------------
// Fixtures

struct VoiceFixture : ::testing::Test {
    // All four records start zeroed and are made anew for each test, so a test sets just the
    // fields it needs. Channel 0 is therefore the default, and no crossfade window is set.
    tagKXVoice voice{};
    tagParameters art{};
    tagKXPortState ports{};
    tagGlobalParms globals{};
};

// ---------------------------------------------------------------------------
// Attenuation control

using KxAttenuationControlTest = VoiceFixture;

TEST_F(KxAttenuationControlTest, CrossfadeWindowByVelocity)
{
    art.art.lfoControlWord = 0xFF00;  // source 255: velocity
    // Four bytes, lowest first: fade in from 20 to 40, full up to 80, fade out to 100.
    art.crossfade = 20u | 40u << 8 | 80u << 16 | 100u << 24;
    struct Case { std::uint16_t velocity; std::uint32_t x; };
    // Velocity 30 is 10 of 20 steps into the fade: 10 x 127 / 20 = 63.5, cut to 63. Velocity 90 is
    // as far into the fade out and gives 127 - 63 = 64, so the two slopes differ by one at their
    // middle.
    const Case cases[] = {
        {30, 63}, {90, 64}, {20, 0}, {100, 0},  // the stated points
        {10, 0}, {40, 127}, {60, 127}, {80, 127}, {127, 0},
        {0x8000 | 30, 63},                      // a release-trigger mark is not part of the velocity
    };
    for (const Case& c : cases) {
        voice.velocity = c.velocity;
        // The curve is in 0.1 dB and the sum carries 16 fraction bits, so 1 dB is 10 x 65536 =
        // 655360.
        EXPECT_EQ(KxAttenuationControl(1000, voice, art, ports), 1000 + (std::int32_t{kCrossfadeCurve[c.x]} << 16))
            << "velocity " << (c.velocity & 0x7F);
    }

    // Inversion mirrors the finished window value, 63 to 64, rather than the velocity.
    art.art.lfoControlWord |= kLfoAttenInvert;
    voice.velocity = 30;
    EXPECT_EQ(KxAttenuationControl(0, voice, art, ports), std::int32_t{kCrossfadeCurve[127 - 63]} << 16);
}

TEST_F(KxAttenuationControlTest, SourcesFloorAndLimits)
{
    art.art.lfoControlWord = 0;
    EXPECT_EQ(KxAttenuationControl(-5, voice, art, ports), -5) << "no source: unchanged";

    // No window: the source value itself indexes the curve.
    voice.channel = 3;
    ports.byteRows[kRowModWheel][3] = 90;
    art.art.lfoControlWord = kLfoAttenOn | (1u << 9);  // code 1: modulation wheel
    EXPECT_EQ(KxAttenuationControl(0, voice, art, ports), std::int32_t{kCrossfadeCurve[90]} << 16);

    // The source still gives 90, so the floor of 100 decides the index.
    art.art.attenThreshold = 100;  // floor
    EXPECT_EQ(KxAttenuationControl(0, voice, art, ports), std::int32_t{kCrossfadeCurve[100]} << 16);
    art.art.attenThreshold = 0;

    ports.pan[3] = 0xFF;  // code 31 reads the pan row, masked to 7 bits
    art.art.lfoControlWord = kLfoAttenOn | (31u << 9);
    EXPECT_EQ(KxAttenuationControl(0, voice, art, ports), std::int32_t{kCrossfadeCurve[127]} << 16);

    // Without a controller value the index is 0, where the curve holds its strongest attenuation,
    // 960 or 96 dB.
    art.art.lfoControlWord = kLfoAttenOn | (27u << 9);  // a word row: no controller value
    EXPECT_EQ(KxAttenuationControl(0, voice, art, ports), std::int32_t{kCrossfadeCurve[0]} << 16);

    voice.channel = 0xFFFF;  // a stored channel out of range reads channel 15
    ports.byteRows[kRowModWheel][15] = 5;
    art.art.lfoControlWord = kLfoAttenOn | (1u << 9);
    EXPECT_EQ(KxAttenuationControl(0, voice, art, ports), std::int32_t{kCrossfadeCurve[5]} << 16);

    // The control word still selects the modulation wheel at value 5, so there is an attenuation
    // to add and the sum would pass INT32_MAX.
    EXPECT_EQ(KxAttenuationControl(INT32_MAX - 1, voice, art, ports), INT32_MAX) << "the sum saturates";
}

// ---------------------------------------------------------------------------
// Filter

using KxFilterTest = VoiceFixture;

TEST_F(KxFilterTest, ControllerValueInvertedAndRaisedToTheMinimum)
{
    // Inversion must come before the minimum: raising 120 first would leave it at 120 and then
    // give 7 x 64 = 448, below the minimum.
    art.art.filterWordA = kFilterAInvert | (30u << kFilterAMinimumShift);
    KxFilterController(120, voice, art);
    EXPECT_EQ(voice.cutoffBase, 1920) << "127 - 120 = 7, raised to 30, x 64";
    KxFilterController(0, voice, art);
    EXPECT_EQ(voice.cutoffBase, 127 * 64);
    KxFilterController(0x1FF, voice, art);  // only 7 bits count
    EXPECT_EQ(voice.cutoffBase, 1920);
}

TEST_F(KxFilterTest, KeyTrackingAroundTheBreakpoint)
{
    art.art.filterWordB = kFilterBKeyTracking | (60u << kFilterBBreakpointShift);
    struct Case { std::uint16_t key; std::uint32_t cutoff; std::uint16_t base; };
    // With K the key tracking table, keys above the breakpoint give cutoff x 8 x K[distance] and
    // keys below give cutoff x 512 / K[distance]. An octave is K[12] = 16, so cutoff 20 becomes
    // 2560 going up and 640 going down. The limit of 8128 is 127 x 64.
    const Case cases[] = {
        {60, 20, 20 * 64},          // at the breakpoint: as without tracking
        {72, 20, 20 * 128},         // an octave up doubles
        {48, 20, 20 * 32},          // an octave down halves
        {127, 127, 8128},           // limited
        {0, 127, 127 * 512 / 256},  // 60 keys down: divided by K[60] = 256
        {0x80 | 72, 20, 20 * 128},  // the key is taken to 7 bits
    };
    for (const Case& c : cases) {
        voice.key = c.key;
        KxFilterAtStart(c.cutoff, voice, art);
        EXPECT_EQ(voice.cutoffBase, c.base) << "key " << c.key;
    }
}

TEST_F(KxFilterTest, ResonanceTargetGainAndLevel)
{
    voice.volumeBeforeResonance = 20000;
    // Filled with ones so that the reset at note start can be seen.
    voice.filterScratch = 0xFFFFFFFF;
    art.art.filterWordB = 127;  // resonance 127
    KxFilterAtStart(1, voice, art);  // cutoff 64: step 1
    const std::uint32_t h = kDampingLimitTable[1];
    // Damping falls from 0x7FFF towards the table's limit as resonance rises. Resonance 127 covers
    // 127/128 of the way, so it stops just short of the limit.
    EXPECT_EQ(voice.resonanceTarget, 0x7FFFu - (((0x7FFFu - h) * 127) >> 7));
    EXPECT_EQ(voice.resonanceGain, 25341);
    // 20000 x 25341 / 65536 gives 7733, down from 20000, so strong resonance lowers the level.
    EXPECT_EQ(voice.volume, (20000u * 25341u) >> 16);
    EXPECT_EQ(voice.filterScratch, 0u);
    // At note start the ramps are set to their targets, so the voice begins at its final values
    // without a glide.
    EXPECT_EQ(voice.cutoffRamp, 64);
    EXPECT_EQ(voice.resonanceRamp, voice.resonanceTarget);
    EXPECT_EQ(voice.volumeRamp, voice.volume);

    // The controller path uses only even damping steps and leaves the ramps alone.
    voice.cutoffRamp = 1;
    // Marker values that no target here produces, so a write to a ramp by the controller path
    // would show.
    voice.resonanceRamp = 2;
    voice.volumeRamp = 3;
    KxFilterController(1, voice, art);
    // Cutoff 1 is damping step 1, which this path takes down to the even entry 0.
    EXPECT_EQ(voice.resonanceTarget, 0x7FFFu - (((0x7FFFu - kDampingLimitTable[0]) * 127) >> 7));
    EXPECT_EQ(voice.cutoffRamp, 1);
    EXPECT_EQ(voice.resonanceRamp, 2u);
    EXPECT_EQ(voice.volumeRamp, 3);

    // Resonance 26 would index the table's unused entry 0, so full gain must come from the range
    // test and not from the table.
    art.art.filterWordB = 26;  // at or below 26: no compensation
    KxFilterController(64, voice, art);
    EXPECT_EQ(voice.resonanceGain, 0xFFFF);
    EXPECT_EQ(voice.volume, (20000u * 0xFFFFu) >> 16);
    art.art.filterWordB = 0;
    KxFilterController(64, voice, art);
    EXPECT_EQ(voice.resonanceTarget, 0x7FFFu);
}

// ---------------------------------------------------------------------------
// Level

TEST(KxLevel, MasterAttenuation)
{
    // The product is divided by 32768 and cut, so setting 0 gives 1000 x 65535 / 32768 = 1999
    // rather than 2000.
    EXPECT_EQ(KxMasterGain(1000, 1), 1000u) << "1 keeps the gain";
    EXPECT_EQ(KxMasterGain(1000, 0), 1999u) << "0 doubles it";
    EXPECT_EQ(KxMasterGain(1000, 7), 500u) << "7 halves it";
    EXPECT_EQ(KxMasterGain(32768, 16), 5827u);
    EXPECT_EQ(KxMasterGain(32768, 17), 5827u) << "above 16 counts as 16";
    EXPECT_EQ(KxMasterGain(32768, 0xFFFF), 5827u);
}

TEST(KxLevel, AttenuationSumAndSteps)
{
    // The first argument is in dB, 655360 units each, and a fixed 0x3C0000 is added, which is 6
    // dB.
    EXPECT_EQ(KxBaseAttenuation(0, 0), 0x3C0000);
    EXPECT_EQ(KxBaseAttenuation(2, 100), 2 * 655360 + 100 + 0x3C0000);
    EXPECT_EQ(KxBaseAttenuation(-1, 100), -655360 + 100 + 0x3C0000);
    EXPECT_EQ(KxBaseAttenuation(1, -100), 655360 - 100 + 0x3C0000);
    EXPECT_EQ(KxBaseAttenuation(-1, -100), -655360 + 0x3C0000) << "both negative: the case is left out";
    // One INT32_MAX times 655360 already needs more than 32 bits, so the limit has to be applied
    // to a wider sum.
    EXPECT_EQ(KxBaseAttenuation(INT32_MAX, INT32_MAX), INT32_MAX);
    EXPECT_EQ(KxBaseAttenuation(INT32_MIN, -1), INT32_MIN);

    EXPECT_EQ(KxAttenuatedGain(1000, -1), 1000u) << "negative: unchanged";
    EXPECT_EQ(KxAttenuatedGain(16384, 0), 16384u);
    // One table step is 0.8 dB, or 8 x 65536 = 1 << 19 units. Lower bits are dropped, as the added
    // 5 in the next check shows.
    EXPECT_EQ(KxAttenuatedGain(16384, 7 << 19), kAttenuationTable[7]);
    EXPECT_EQ(KxAttenuatedGain(16384, (118 << 19) + 5), kAttenuationTable[118]);
    EXPECT_EQ(KxAttenuatedGain(16384, 119 << 19), 0u);
    // This would be step 4095 of a table with 120 entries, so the step must be tested before the
    // table is read.
    EXPECT_EQ(KxAttenuatedGain(16384, INT32_MAX), 0u);
}

using KxVoiceLevelTest = VoiceFixture;

TEST_F(KxVoiceLevelTest, ChannelLevelToVoiceVolume)
{
    voice.resonanceGain = 0xFFFF;
    KxVoiceLevel(voice, 127, art, globals, 1, ports);
    // Level 127 gives 19000 and master setting 1 keeps it. The 6 dB bias falls in step 7, as 6 /
    // 0.8 = 7.5 is cut, and the result is 9970.
    const std::uint32_t gain = (19000u * kAttenuationTable[0x3C0000 >> 19]) >> 14;
    EXPECT_EQ(voice.volumeBeforeResonance, gain);
    EXPECT_EQ(voice.volume, (gain * 0xFFFF) >> 16);
    EXPECT_EQ(voice.attenGain, 0) << "only stereo-pair voices keep the unfolded gain";

    KxVoiceLevel(voice, 300, art, globals, 1, ports);  // a level above 127 counts as 127
    EXPECT_EQ(voice.volumeBeforeResonance, gain);

    // Together with the bias this is 102 dB, or step 127, which lies past the end of the
    // attenuation table.
    globals.attenuation = 96;  // 96 dB: silent
    KxVoiceLevel(voice, 127, art, globals, 1, ports);
    EXPECT_EQ(voice.volumeBeforeResonance, 0);
}

TEST_F(KxVoiceLevelTest, BoostIsHeldTo15BitsAndPairsFoldTheirPan)
{
    voice.resonanceGain = 0x8000;
    globals.attenuation = -6;  // cancels the 0x3C0000 bias exactly
    // Master setting 0 gives 19000 x 65535 / 32768 = 37999, above the cap of 32767.
    KxVoiceLevel(voice, 127, art, globals, 0, ports);  // 19000 doubled would need 16 bits
    EXPECT_EQ(voice.volumeBeforeResonance, 0x7FFF);
    EXPECT_EQ(voice.volume, 0x7FFF / 2);

    // For a voice of a pair the pan target is multiplied into the level, with 16384 as unity:
    // 19000 x 8192 / 16384 = 9500 for the left.
    voice.voiceFlags = kVoicePairLevel;
    voice.panTargetL = 8192;
    voice.panTargetR = 16384;
    KxVoiceLevel(voice, 127, art, globals, 1, ports);
    EXPECT_EQ(voice.attenGain, 19000);
    EXPECT_EQ(voice.volumeBeforeResonance, 9500) << "left voice: half";
    voice.playFlags = kPlayNoteOnSecond;
    KxVoiceLevel(voice, 127, art, globals, 0, ports);
    // This field holds the gain before pan and before the 15-bit cap, here 37999.
    EXPECT_EQ(voice.attenGain, (19000u * 65535u) >> 15);
    EXPECT_EQ(voice.volumeBeforeResonance, 0x7FFF) << "right voice at full gain, capped";
}

// ---------------------------------------------------------------------------
// Pan

TEST(KxPan, PanLawPositions)
{
    struct Case { std::uint32_t code; std::uint32_t pan; std::uint32_t d; };
    // Codes up to 62 add to the pan, and codes 64 to 126 subtract the code less 64, as in 64 - 6 =
    // 58. Code 63 doubles the pan, and 127 doubles it and takes off 127, so 64 gives 128 - 127 =
    // 1. Results are held to 0-127.
    const Case cases[] = {
        {0, 64, 64}, {10, 64, 74}, {62, 100, 127},
        {63, 30, 60}, {63, 64, 127},
        {64, 64, 64}, {70, 64, 58}, {70, 3, 0}, {126, 127, 65},
        {127, 64, 1}, {127, 30, 0}, {127, 127, 127},
        {128, 40, 40}, {255, 40, 40},     // larger codes leave the pan
        {0, 200, 72},                     // the pan is taken to 7 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(KxPanLawPosition(c.code, c.pan), c.d) << "code " << c.code << " pan " << c.pan;
}

TEST_F(KxVoiceLevelTest, PanLawSetsBothTargets)
{
    art.art.keyboardWord = 10u << kKeyboardPanShift;
    KxPanLaw(voice, art, 64);
    EXPECT_EQ(voice.panTargetR, kPanTable[74]);
    EXPECT_EQ(voice.panTargetL, kPanTable[127 - 74]);
    art.art.keyboardWord = 127u << kKeyboardPanShift;
    // Code 127 with pan 0 ends at position 0: nothing on the right and the last table entry on the
    // left.
    KxPanLaw(voice, art, 0);
    EXPECT_EQ(voice.panTargetR, 0);
    EXPECT_EQ(voice.panTargetL, kPanTable[127]);
}

struct KxPanPositionTest : VoiceFixture {
    std::unique_ptr<tagKXGlobal_Objs> block = std::make_unique<tagKXGlobal_Objs>();
    void SetUp() override
    {
        // A side's offset counts relative to this value: low moves a shift by 1 - 2 = -1 and high
        // by 5 - 2 = +3.
        block->masterAttenuation = 2;
        block->panOffsetLow = 1;
        block->panOffsetHigh = 5;
        block->panMode = 63;
        voice.outShift = 5;
        voice.eg1DecayRate = 6;
        voice.kernelIndex = KernelIndex(kKernelFamilyHighQuality, false, 0);
    }
};

TEST_F(KxPanPositionTest, OffsetsBySideOfTheChannelPan)
{
    ports.pan[0] = 30;  // at or below 45: the low offset
    KxPanPosition(voice, art, *block, ports);
    // Calls add up on the same voice: 5 - 1 = 4 here, then 4 + 3 = 7 for the high side below.
    EXPECT_EQ(voice.outShift, 4);
    EXPECT_EQ(voice.kernelIndex, 240);

    ports.pan[0] = 100;  // above 82: the high offset
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.outShift, 7);

    ports.pan[0] = 64;  // between, mode 63: the master word, no change
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.outShift, 7);
    EXPECT_EQ(voice.kernelIndex, 240);
    EXPECT_EQ(voice.eg1DecayRate, 6) << "the one-shot shift is not touched on a melodic channel";
}

TEST_F(KxPanPositionTest, ModeSelectsASideOnlyForVoicesWithoutOne)
{
    // Pan 64 lies between the two sides, so the mode decides: 20 acts as left and 100 further down
    // as right.
    ports.pan[0] = 64;
    block->panMode = 20;
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.kernelIndex, 244) << "left";
    EXPECT_EQ(voice.outShift, 4);

    block->panMode = 100;
    // The index is family x 24, plus 12 with the send, plus 4 for left or 8 for right. Setting a
    // side must therefore leave the 12 in place.
    voice.kernelIndex = KernelIndex(3, true, 0);
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.kernelIndex, 3 * 24 + 12 + 8) << "right, send kept";

    voice.kernelIndex = KernelIndex(10, false, 2);  // a stereo half keeps its side
    block->panMode = 20;
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.kernelIndex, 248);

    // 288 would be family 12. It becomes the high-quality family's 240, plus 4 for the left side
    // that mode 20 selects.
    voice.kernelIndex = 24 * 12;  // a family outside the table renders as high quality
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.kernelIndex, 244);
}

TEST_F(KxPanPositionTest, DrumsAndLegacyKindsMoveTheOneShotShift)
{
    // On the drum channel the side comes from the articulation's drum pan with its own bounds, not
    // from the channel pan, and the one-shot shift moves instead of the output shift.
    voice.channel = 9;
    art.drumPan = 20;  // at or below 33
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.eg1DecayRate, 5);
    EXPECT_EQ(voice.outShift, 5);

    art.drumPan = 90;  // between 33 and 95 on the drum channel
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.eg1DecayRate, 5);

    // Off the drum channel, legacy kind 2 still moves the one-shot shift but takes the side from
    // the channel pan: 120 is high, so 5 + 3 = 8.
    voice.channel = 1;
    art.legacyKind = 2;
    ports.pan[1] = 120;
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.eg1DecayRate, 8);

    art.legacyKind = 0;
    // The low side would take 0 to -1, which could not be used as a shift count.
    voice.outShift = 0;
    ports.pan[1] = 0;
    KxPanPosition(voice, art, *block, ports);
    EXPECT_EQ(voice.outShift, 0) << "a shift never goes below 0";
}

// ---------------------------------------------------------------------------
// Mixer slot

using KxMixerSlotTest = VoiceFixture;

TEST_F(KxMixerSlotTest, PairFromRoutingAndChannelOffset)
{
    auto port = std::make_unique<tagKXPortBlock>();
    struct Case { std::uint8_t routing; std::uint32_t offset; std::uint32_t count; std::uint32_t input; };
    // A routing byte names a pair, so the input is twice the byte plus the channel offset: 2 x 3 +
    // 9 = 15. The offset is dropped when the sum reaches count - 1, as with 30 + 1 = 31 of 32. A
    // pair outside the inputs in use falls back to input 0.
    const Case cases[] = {
        {3, 0, 32, 6}, {3, 1, 32, 7}, {3, 9, 32, 15},
        {15, 1, 32, 30},     // would reach the last input: stays on the pair
        {3, 1, 8, 6},        // 7 reaches count - 1
        {0, 0, 2, 0}, {0, 1, 2, 0},
        {200, 0, 32, 0},     // a routing byte outside the pairs
        {5, 0, 4, 0},        // a pair beyond the inputs in use
        {1, 0, 0, 0},        // a count below 2 counts as 2
        {15, 0, 1000, 30},   // a count above 32 counts as 32
        {2, 63, 32, 4},
    };
    for (const Case& c : cases) {
        port->channelRouting[7] = c.routing;
        voice.channel = 7;
        art.art.outputWord = c.offset << kOutputChannelOffsetShift;
        KxSetMixerSlot(voice, art, *port, c.count);
        EXPECT_EQ(voice.mixerPair, c.input >> 1) << int(c.routing) << "/" << c.offset << "/" << c.count;
        // Mixer slots lie 2080 bytes apart per input, not per pair, so an odd input keeps its own
        // slot although the pair number is halved.
        EXPECT_EQ(voice.mixerOffset, c.input * 2080) << int(c.routing) << "/" << c.offset << "/" << c.count;
    }
}

// ---------------------------------------------------------------------------
// Velocity curves

TEST(KxVelocityCurves, CurveTypeSelectsPerUse)
{
    struct Case { std::uint32_t type; int eg1, time, eg2, gm; };
    // Types without an entry of their own, such as 17, fall back to the curves of type 0. Types 15
    // and 16 change only the first envelope's level, and the last column leaves C0 only for types
    // 1 to 3.
    const Case cases[] = {
        {0, 1, 5, 0, 0},    {1, 2, 2, 2, 2},    {2, 3, 3, 3, 3},    {3, 5, 5, 5, 4},
        {4, 4, 4, 4, 0},    {5, 6, 6, 6, 0},    {9, 10, 10, 10, 0}, {10, 13, 13, 13, 0},
        {13, 16, 16, 16, 0}, {14, 1, 5, 0, 0},  {15, 11, 5, 0, 0},  {16, 12, 5, 0, 0},
        {17, 1, 5, 0, 0},   {0xFFFFFFFF, 1, 5, 0, 0},
    };
    for (const Case& c : cases) {
        // Comparing addresses shows which curve was chosen even if two curves held equal values,
        // and requires the function to return a reference into the table rather than a copy.
        EXPECT_EQ(&KxVelocityCurve(KxCurveUse::Eg1Level, c.type), &kVelocityCurves[c.eg1]) << c.type;
        EXPECT_EQ(&KxVelocityCurve(KxCurveUse::TimeFactor, c.type), &kVelocityCurves[c.time]) << c.type;
        EXPECT_EQ(&KxVelocityCurve(KxCurveUse::Eg2Level, c.type), &kVelocityCurves[c.eg2]) << c.type;
        EXPECT_EQ(&KxVelocityCurve(KxCurveUse::GeneralMidi, c.type), &kVelocityCurves[c.gm]) << c.type;
    }
    // Type 5 selects C6, the identity, so the result shows directly which velocity was used as the
    // index.
    EXPECT_EQ(KxCurveValue(KxCurveUse::Eg1Level, 5, 100), 100);
    EXPECT_EQ(KxCurveValue(KxCurveUse::Eg1Level, 5, 0x8000 | 100), 100) << "the release-trigger mark is dropped";
    EXPECT_EQ(KxCurveValue(KxCurveUse::Eg1Level, 5, 0xFFFF), 127);
}

}  // namespace
