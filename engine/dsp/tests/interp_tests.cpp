/*
 * Checks the interpolators and the block routines against values worked out independently in the
 * tests. Single calls cover the wrapping sum and the rounding; whole blocks cover the gain ramp,
 * ring wrap, block splitting, unaligned data and the one-slot delay of the floating-point form.
 * Many expectations rely on row 0 of the full-band tables having tap 3 as its only non-zero
 * weight, which reduces the eight-tap sum to one product.
 */
#include "engine/dsp/interp.h"

#include <cfenv>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/tests/test_support.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::test;

// The fixed seed makes a run repeatable. The range is -amplitude - 1 to amplitude, so the default
// covers all 16-bit values, including -32,768.
std::vector<std::int16_t> Noise(std::size_t count, unsigned seed, int amplitude = 32767)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude - 1, amplitude);
    std::vector<std::int16_t> s(count);
    for (auto& x : s)
        x = static_cast<std::int16_t>(d(rng));
    return s;
}

TEST(Interpolation, SixteenBitSums)
{
    // With samples of -32,768 each product is 2^30: two add up to 2^31, which wraps to INT32_MIN,
    // and eight to 2^33, which wraps to 0.
    const TapRow16 extreme = {{-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768}};
    // The row 512 value comes from its tap sum, 2 x (19,200 - 4,763 + 1,443 - 270) = 31,220, times
    // 1,000. The impulse case reads back a single weight, which shows that the taps are applied in
    // address order.
    const struct {
        const char* what;
        std::vector<std::int16_t> samples;
        const TapRow16& row;
        std::int32_t expected;
    } cases[] = {
        {"zero fraction picks tap 3", {9, -9, 9, 1234, 9, -9, 9, -9}, kFullBand16[0], 31239 * 1234},
        {"constant input at row 0", {-700, -700, -700, -700, -700, -700, -700, -700}, kFullBand16[0], -700 * 31239},
        {"constant input at row 512", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, kFullBand16[512], 31220000},
        {"impulse on tap 6", {0, 0, 0, 0, 0, 0, 1, 0}, kQuarterBand16[256], 1042},
        {"sum wraps at 32 bits", {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768}, extreme, 0},
        {"pair wraps at 32 bits", {-32768, -32768, 0, 0, 0, 0, 0, 0}, extreme, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Interpolate16(SampleBytes(c.samples).data(), c.row), c.expected) << c.what;
}

TEST(Interpolation, RoundHalfEvenIgnoresTheRoundingMode)
{
    const struct {
        double in;
        // Ties go to the even neighbour on both sides of zero: 1.5 truncates to 1, which is odd,
        // and moves up to 2, while 2.5 truncates to 2 and stays. 1e9 + 0.5 is exact in a double,
        // so it tests a true tie at a large magnitude.
        std::int32_t out;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                 {2.4999, 2}, {2.5001, 3}, {-2.5001, -3}, {-7.0, -7}, {1e9 + 0.5, 1000000000}};
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    // The rounding mode belongs to the thread and would leak into later tests, such as the one
    // that uses nearbyint. The loop uses EXPECT, not ASSERT, so a failed case still reaches the
    // restore below.
    const int saved = std::fegetround();
    for (int mode : modes) {
        std::fesetround(mode);
        for (const auto& c : cases)
            EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in << " in mode " << mode;
    }
    std::fesetround(saved);
}

// At whole-sample positions the full-band 16-bit table passes sample n + 3 scaled by 31,239;
// the gain word of sample j is (gain - (j + 1) x slope) >> 16.
TEST(Interpolation, UnfilteredBlockAtWholeSamples)
{
    // The last output starts at sample 5 + 39 = 44 and reads up to sample 51, within the 64.
    const auto samples = Noise(64, 1);
    const auto bytes = SampleBytes(samples);
    HqVoiceSignal v = TestVoice(5 * kPositionOne, kPositionOne, 0x7FFF0000, 0x00123456);
    std::int32_t out[40];
    HqUnfiltered16(v, bytes.data(), kFullBand16, out, 40);
    for (int j = 0; j < 40; ++j) {
        const std::int32_t s = 31239 * samples[5 + j + kTapCentre];
        // j + 1 because this form steps the gain before it uses it: the first sample already has
        // one slope taken off.
        const std::int32_t g = (0x7FFF0000 - (j + 1) * 0x00123456) >> 16;
        ASSERT_EQ(out[j], (s >> 16) * g) << j;
    }
    EXPECT_EQ(v.position, 45u * kPositionOne);
    EXPECT_EQ(v.gain, 0x7FFF0000 - 40 * 0x00123456);
    EXPECT_EQ(v.eg2Out, 0);  // unfiltered blocks leave the cutoff alone
}

// A ring of 64 samples followed by the seven guard samples a read from its last sample
// needs, and nothing else (the sanitizer build catches any read further): reads that start
// in the last seven samples come from the guard, and the position wraps to the ring start.
TEST(Interpolation, RingWrapReadsTheGuard)
{
    constexpr std::uint32_t kRingSamples = 64;
    // A read from the last sample takes 2 bytes from the ring and 14 from the guard, so the
    // allocation ends exactly where the furthest read does.
    constexpr std::uint32_t kGuardUsed = kTapReadBytes - 2;
    const auto samples = Noise(kRingSamples, 2);
    auto ring = std::make_unique<std::uint8_t[]>(2 * kRingSamples + kGuardUsed);
    std::memcpy(ring.get(), samples.data(), 2 * kRingSamples);
    std::memcpy(ring.get() + 2 * kRingSamples, samples.data(), kGuardUsed);

    // Starts at sample 55.25 and moves about 1.04 samples per output. The third output, at sample
    // 57, is the first to reach the guard, and the extra 0x155 moves the tap row along as well.
    HqVoiceSignal v = TestVoice(55 * kPositionOne + (256 << kRowShift), kPositionOne + 0x155, 0x7FFF0000);
    // 64 samples x 8,192 position units = 2^19, so the mask keeps 19 bits and the position wraps
    // by a plain AND.
    v.ringPosMask = kRingSamples * 2 * 4096 - 1;
    constexpr int kCount = 20;
    std::int32_t out[kCount];
    HqUnfiltered16(v, ring.get(), kFullBand16, out, kCount);

    std::uint32_t pos = 55 * kPositionOne + (256 << kRowShift);
    for (int j = 0; j < kCount; ++j) {
        const std::uint32_t n = pos >> 13;
        std::int64_t s = 0;
        // The reference wraps the sample index by modulo, not through the guard, and sums in 64
        // bits. The weights of row 512 add up to 51,352 in magnitude, so even full-scale samples
        // stay below 2^31 there and the 32-bit sum agrees.
        for (int k = 0; k < kTapsPerRow; ++k)
            s += samples[(n + k) % kRingSamples] * kFullBand16[TapRowIndex(pos)].tap[k];
        ASSERT_EQ(out[j], std::int32_t(s >> 16) * 32767) << j;
        pos = (pos + v.pitchStep) & v.ringPosMask;
    }
    EXPECT_EQ(v.position, pos);
    EXPECT_LT(v.position, 16u * kPositionOne);  // wrapped
}

// Every routine gives the same samples and state whether a run is rendered at once or in
// blocks of any lengths, including runs longer than the longest render block.
TEST(Interpolation, BlockSplitsGiveTheSameSamples)
{
    const auto bytes = SampleBytes(Noise(1024, 3, 20000));
    // Fraction, slopes, damping and pending product are all non-zero, so a field lost or reset at
    // a block boundary changes the output or the final state. The 300 outputs advance about 331
    // samples, well within the 1,024 supplied.
    HqVoiceSignal start = TestVoice(7 * kPositionOne + 0x0ABC, 0x2345, 0x7FFF0000, 0x00020000);
    start.eg2Out = 0x30000000;
    start.eg2Slope = 0x00011111;
    start.resonanceRamp = 3000;
    start.pendingOut = 77;

    using Render = void (*)(HqVoiceSignal&, const std::uint8_t*, std::int32_t*, unsigned);
    // Captureless lambdas bring the different signatures, tables and filter types down to one
    // function pointer type, so the same split check runs on them all.
    const struct {
        const char* name;
        Render render;
    } routines[] = {
        {"unfiltered", [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* o, unsigned n) {
             HqUnfiltered16(v, d, kReducedBand16, o, n);
         }},
        {"low-pass", [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* o, unsigned n) {
             HqFiltered16(v, FilterType::LowPass, d, kReducedBand16, o, n);
         }},
        {"band-pass", [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* o, unsigned n) {
             HqFiltered16(v, FilterType::BandPass, d, kReducedBand16, o, n);
         }},
        {"high-pass", [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* o, unsigned n) {
             HqFiltered16(v, FilterType::HighPass, d, kReducedBand16, o, n);
         }},
        {"band-reject", [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* o, unsigned n) {
             HqFiltered16(v, FilterType::BandReject, d, kReducedBand16, o, n);
         }},
        {"two-stage", [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* o, unsigned n) {
             HqTwoStageLowPass16(v, d, kReducedBand16, o, n);
         }},
        {"float", [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* o, unsigned n) {
             HqFloat(v, d, kReducedBandFloat, o, n);
         }},
    };
    constexpr unsigned kTotal = 300;
    // Adds up to 300, with block boundaries after 1, 32, 64 and 164 samples.
    const unsigned splits[] = {1, 31, 32, 100, 136};
    for (const auto& r : routines) {
        HqVoiceSignal once = start;
        std::vector<std::int32_t> whole(kTotal);
        r.render(once, bytes.data(), whole.data(), kTotal);

        HqVoiceSignal pieces = start;
        std::vector<std::int32_t> parts(kTotal);
        unsigned at = 0;
        for (unsigned n : splits) {
            r.render(pieces, bytes.data(), parts.data() + at, n);
            at += n;
        }
        ASSERT_EQ(at, kTotal);
        EXPECT_EQ(whole, parts) << r.name;
        // A byte compare works because the struct holds only 32-bit integers and so has no
        // padding. It also catches changes to fields a routine should leave alone.
        EXPECT_EQ(std::memcmp(&once, &pieces, sizeof once), 0) << r.name;
        // Holds for both gain orders: stepping before or after the sample still takes one slope
        // off per output.
        EXPECT_EQ(once.gain, start.gain - std::int32_t(kTotal) * start.gainSlope) << r.name;
    }
}

TEST(Interpolation, MisalignedSampleDataGivesTheSameSamples)
{
    const auto samples = Noise(200, 4);
    const auto aligned = SampleBytes(samples);
    std::vector<std::uint8_t> shifted(aligned.size() + 1);
    // Puts the same samples one byte further on, so 16-bit loads fall on odd addresses; LoadSample
    // copies bytes and needs no alignment.
    std::memcpy(shifted.data() + 1, aligned.data(), aligned.size());
    HqVoiceSignal a = TestVoice(0x1357, 0x3001, 0x40000000);
    a.eg2Out = 0x20000000;
    a.resonanceRamp = 2000;
    HqVoiceSignal b = a;
    std::int32_t x[100], y[100];
    HqFiltered16(a, FilterType::BandPass, aligned.data(), kReducedBand16, x, 100);
    HqFiltered16(b, FilterType::BandPass, shifted.data() + 1, kReducedBand16, y, 100);
    // Compared before the float run below reuses both arrays.
    EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);
    // Only the position is rewound. Gain and filter state carry on from the first run, which is
    // fine as both voices hold the same values.
    a.position = b.position = 0x1357;
    HqFloat(a, aligned.data(), kFullBandFloat, x, 60);
    HqFloat(b, shifted.data() + 1, kFullBandFloat, y, 60);
    EXPECT_EQ(std::memcmp(x, y, 60 * sizeof x[0]), 0);
}

// The floating-point form emits each product one slot late: slot 0 gets what the voice
// held, and the block's last product stays in pendingOut. Its gain steps after the sample.
TEST(Interpolation, FloatFormRunsOneSlotLate)
{
    const auto samples = Noise(64, 5);
    const auto bytes = SampleBytes(samples);
    HqVoiceSignal v = TestVoice(2 * kPositionOne, kPositionOne, 0x60000000, 0x00300000);
    // A value easy to recognise, standing for a product left by an earlier block.
    v.pendingOut = -4242;
    std::int32_t out[32];
    HqFloat(v, bytes.data(), kFullBandFloat, out, 32);

    auto product = [&](int j) {
        // At whole-sample positions row 0 applies, where the other seven products are zero, so one
        // multiplication gives the full sum.
        const double p = double(samples[2 + j + kTapCentre]) * double(kFullBandFloat[0].tap[kTapCentre]);
        // j, not j + 1 as in the 16-bit test: here the first sample uses the starting gain.
        const double x = p * double((0x60000000 - j * 0x00300000) >> 16) * 0.25;
        return std::int32_t(std::nearbyint(x));  // default rounding: to nearest, ties to even
    };
    EXPECT_EQ(out[0], -4242);
    for (int j = 1; j < 32; ++j)
        ASSERT_EQ(out[j], product(j - 1)) << j;
    // The 32 slots emit the old value and products 0 to 30, which leaves product 31 waiting.
    EXPECT_EQ(v.pendingOut, product(31));
    EXPECT_EQ(v.gain, 0x60000000 - 32 * 0x00300000);
    EXPECT_EQ(v.position, 34u * kPositionOne);

    // A new voice in the same record starts with an empty slot, not the old voice's product.
    ASSERT_NE(v.pendingOut, 0);
    // Clears the filter stages and the pending product only, so the test sets position and gain
    // again itself; pitch step and slope keep their values.
    HqResetAtVoiceStart(v);
    v.position = 2 * kPositionOne;
    v.gain = 0x60000000;
    HqFloat(v, bytes.data(), kFullBandFloat, out, 32);
    EXPECT_EQ(out[0], 0);
    // The first product of the new voice arrives in slot 1, so the delay still applies after the
    // reset.
    EXPECT_EQ(out[1], product(0));
}

}  // namespace
