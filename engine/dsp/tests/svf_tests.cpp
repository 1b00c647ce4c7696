#include "engine/dsp/svf.h"
#include "engine/core/kx_tables.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/tests/test_support.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::test;

TEST(VoiceFilter, Mul15)
{
    const struct {
        std::int32_t v;
        std::int32_t c;
        std::int32_t expected;
    } cases[] = {
        {0x10000, 0x4000, 0x8000},          // 65,536 x 0.5
        {1000, 32767, 998},                 // truncates: 999.97 -> 2 x 499
        {1001, 32767, 998},                 // the lowest bit of v is ignored
        {-1000, 16384, -500},
        {-1, 32767, -2},                    // 2 x (-32767 + ((32767 x 32767) >> 15))
        {INT32_MAX, 32767, 2147418110},
        {INT32_MIN, 32767, -2147418112},
        {INT32_MIN, -32768, INT32_MIN},     // the doubled sum wraps
        {123456789, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Mul15(c.v, c.c), c.expected) << c.v << " x " << c.c;

    // The one-product form against the two 16 x 16-bit products it stands for, over every
    // 16-bit coefficient with the edge and random values of v.
    auto twoProducts = [](std::int32_t v, std::int32_t c) {
        const std::int64_t high = std::int64_t{v >> 16} * c;
        const std::int64_t low = (std::int64_t{(v & 0xFFFF) >> 1} * c) >> 15;
        return orbi::fx::wrap32(2 * std::int64_t{orbi::fx::wrap32(high + low)});
    };
    std::mt19937 rng(3);
    std::vector<std::int32_t> values = {0, 1, -1, 2, -2, 0xFFFF, 0x10000, -0x10000, 0x7FFF, -0x8000,
                                        INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
    for (int n = 0; n < 64; ++n)
        values.push_back(std::int32_t(rng()));
    for (std::int32_t c = -32768; c <= 32767; ++c)
        for (std::int32_t v : values)
            ASSERT_EQ(Mul15(v, c), twoProducts(v, c)) << v << " x " << c;
}

TEST(VoiceFilter, TypeFromVoiceFlags)
{
    EXPECT_EQ(FilterTypeFromVoiceFlags(0x804), FilterType::LowPass);
    EXPECT_EQ(FilterTypeFromVoiceFlags(0x1000), FilterType::BandPass);
    EXPECT_EQ(FilterTypeFromVoiceFlags(0x2000), FilterType::HighPass);
    EXPECT_EQ(FilterTypeFromVoiceFlags(0x4000), FilterType::BandReject);
    EXPECT_EQ(FilterTypeFromVoiceFlags(0x1800), FilterType::LowPass);    // low-pass wins
    EXPECT_EQ(FilterTypeFromVoiceFlags(0x6000), FilterType::HighPass);
    EXPECT_EQ(FilterTypeFromVoiceFlags(0x200004), FilterType::LowPass);  // none set
}

// With f = 0 from cleared state nothing integrates: band-reject (L + h) passes the input.
TEST(VoiceFilter, BandRejectWithZeroCutoffPassesTheInput)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> d(-(1 << 28), 1 << 28);
    SvfState s;
    for (int n = 0; n < 1000; ++n) {
        const std::int32_t x = d(rng);
        ASSERT_EQ(SvfStep<FilterType::BandReject>(s, x, 0, 1500, 32767), Mul15(x, 32767)) << n;
        ASSERT_EQ(s.band, 0);
        ASSERT_EQ(s.low, 0);
    }
}

TEST(VoiceFilter, ResonanceSetup)
{
    const struct {
        std::int32_t cutoffIndex;
        std::uint32_t filterWordB;
        std::uint16_t volumeBefore;
        std::uint16_t target;
        std::uint16_t gain;
        std::uint16_t volume;
    } cases[] = {
        {127, 127, 1000, 10509, 25341, 386},
        {0, 127, 1000, 1133, 25341, 386},
        {-1, 127, 1000, 1133, 25341, 386},    // a negative cutoff level counts as index 0
        {-128, 127, 1000, 1133, 25341, 386},
        {64, 0, 30000, 0x7FFF, 0xFFFF, 29999},
        {64, 26, 30000, 27364, 0xFFFF, 29999},
        {64, 27, 30000, 27157, 0xFFFF, 29999},
        {64, 51, 30000, 22169, 65013, 29760},
        {64, 0xABCD00 | 0x80 | 51, 30000, 22169, 65013, 29760},  // only bits 0-6 count
    };
    for (const auto& c : cases) {
        const FilterResonance r = KxFilterResonance(c.cutoffIndex, c.filterWordB, c.volumeBefore);
        EXPECT_EQ(r.resonanceTarget, c.target) << c.cutoffIndex << "/" << c.filterWordB;
        EXPECT_EQ(r.resonanceGain, c.gain) << c.cutoffIndex << "/" << c.filterWordB;
        EXPECT_EQ(r.volume, c.volume) << c.cutoffIndex << "/" << c.filterWordB;
    }
    // Full resonance lands just above the damping limit at every cutoff.
    for (int i = 0; i <= kCutoffIndexMax; ++i) {
        EXPECT_GE(ResonanceTarget(i, 127), kDampingLimitTable[i]) << i;
        EXPECT_LE(ResonanceTarget(i, 127), kDampingLimitTable[i] + (kCoefMax - kDampingLimitTable[i]) / 128 + 1) << i;
    }
}

constexpr std::int32_t kGainFull = 0x7FFF0000;

// Filter response to a tone at w (radians per sample), played through the full-band table
// at whole-sample positions, relative to the filter input level S >> 3.
double FilterResponse(FilterType type, bool twoStage, std::int32_t f, std::int32_t q, double w)
{
    constexpr int kSettle = 16384;
    constexpr int kMeasure = 8192;
    constexpr double kAmplitude = 1000;
    const auto bytes = SampleBytes(Tone(kSettle + kMeasure + kTapsPerRow, kAmplitude, w));
    HqVoiceSignal v = TestVoice(0, kPositionOne, kGainFull);
    v.eg2Out = f << 16;
    v.resonanceRamp = std::uint32_t(q);
    std::vector<std::int32_t> out(kSettle + kMeasure);
    if (twoStage)
        HqTwoStageLowPass16(v, bytes.data(), kFullBand16, out.data(), unsigned(out.size()));
    else
        HqFiltered16(v, type, bytes.data(), kFullBand16, out.data(), unsigned(out.size()));
    out.erase(out.begin(), out.begin() + kSettle);
    const double inputLevel = kAmplitude * 31239 / 8 * 32767 / 32768;
    return AmplitudeAt(out, w) / inputLevel;
}

double FilterResponseDb(FilterType type, bool twoStage, std::int32_t f, std::int32_t q, double w)
{
    return Db(FilterResponse(type, twoStage, f, q, w));
}

const char* const kTypeNames[] = {"low-pass", "band-pass", "high-pass", "band-reject"};

// Without resonance (q = 0x7FFF) the filter is a second-order section with Q = 0.707 whose
// cutoff is f / sqrt(2) radians per sample (f / 32,768); with full resonance the low-pass
// and band-pass peak at the cutoff, over 20 dB up.
TEST(VoiceFilter, ResponsesAtCutoffAndAnOctaveAway)
{
    constexpr std::int32_t kF = 2048;
    const std::int32_t qResonant = ResonanceTarget(kF >> 8, 127);
    const double w0 = kF / 32768.0 / std::numbers::sqrt2;
    const struct {
        FilterType type;
        std::int32_t q;
        double ratio;  // of the cutoff
        double lowDb;
        double highDb;
    } cases[] = {
        {FilterType::LowPass, kCoefMax, 0.125, -0.1, 0.1},
        {FilterType::LowPass, kCoefMax, 0.5, -0.7, 0.0},
        {FilterType::LowPass, kCoefMax, 1.0, -3.5, -2.5},
        {FilterType::LowPass, kCoefMax, 2.0, -13.0, -11.5},
        {FilterType::HighPass, kCoefMax, 0.5, -13.0, -11.5},
        {FilterType::HighPass, kCoefMax, 1.0, -3.5, -2.5},
        {FilterType::HighPass, kCoefMax, 2.0, -0.5, 0.5},
        {FilterType::BandPass, kCoefMax, 0.5, -3.8, -2.7},
        {FilterType::BandPass, kCoefMax, 1.0, -0.5, 0.5},
        {FilterType::BandPass, kCoefMax, 2.0, -3.8, -2.7},
        {FilterType::BandReject, kCoefMax, 0.5, -3.3, -2.3},
        {FilterType::BandReject, kCoefMax, 1.0, -200.0, -25.0},
        {FilterType::BandReject, kCoefMax, 2.0, -3.3, -2.3},
        {FilterType::LowPass, qResonant, 1.0, 20.0, 30.0},
        {FilterType::LowPass, qResonant, 2.0, -13.0, -8.0},
        {FilterType::BandPass, qResonant, 1.0, 20.0, 30.0},
        {FilterType::HighPass, qResonant, 1.0, 20.0, 30.0},
        {FilterType::HighPass, qResonant, 0.5, -13.0, -8.0},
    };
    for (const auto& c : cases) {
        const double db = FilterResponseDb(c.type, false, kF, c.q, c.ratio * w0);
        EXPECT_GE(db, c.lowDb) << kTypeNames[int(c.type)] << " q " << c.q << " at " << c.ratio << " x cutoff";
        EXPECT_LE(db, c.highDb) << kTypeNames[int(c.type)] << " q " << c.q << " at " << c.ratio << " x cutoff";
    }
}

// z-domain model of one filter step (f and q as fractions of 32,768):
// L z = L / z + f B and B z = B + f (X - L - q B), with the taps L, B, h = X - L - q B and
// L + h taken before the update.
std::complex<double> ModelResponse(FilterType type, double f, double q, double w)
{
    const std::complex<double> z = std::polar(1.0, w);
    const std::complex<double> low = f * f / ((z - 1.0 / z) * (z - 1.0 + f * q) + f * f);
    const std::complex<double> band = low * (z - 1.0 / z) / f;
    switch (type) {
    case FilterType::LowPass:
        return low;
    case FilterType::BandPass:
        return band;
    case FilterType::HighPass:
        return 1.0 - low - q * band;
    case FilterType::BandReject:
        return 1.0 - q * band;
    }
    return {};
}

// Over the whole cutoff range, with and without resonance, every type follows the step's
// own transfer function (at high cutoffs it departs far from a textbook filter).
TEST(VoiceFilter, ResponsesFollowTheStepAtEveryCutoff)
{
    for (std::int32_t f : {1024, 4096, 16384, 24576, 32767})
        for (std::int32_t q : {std::int32_t{kCoefMax}, std::int32_t{ResonanceTarget(f >> 8, 127)}})
            for (FilterType type : {FilterType::LowPass, FilterType::BandPass, FilterType::HighPass,
                                    FilterType::BandReject})
                for (double ratio : {0.5, 1.0, 2.0}) {
                    const double w = ratio * f / 32768.0 / std::numbers::sqrt2;
                    const double model = std::abs(ModelResponse(type, f / 32768.0, q / 32768.0, w));
                    const double measured = FilterResponse(type, false, f, q, w);
                    EXPECT_NEAR(measured, model, 0.01 * model + 0.002)
                        << kTypeNames[int(type)] << " f " << f << " q " << q << " at " << ratio << " x cutoff";
                }
}

// The two-stage low-pass is the single stage squared, at 1/16 of its level (24.1 dB down):
// stage 1 takes S >> 5 and stage 2 a quarter of stage 1's low value.
TEST(VoiceFilter, TwoStageLowPassIsTheSingleStageSquared)
{
    constexpr std::int32_t kF = 4096;
    const double w0 = kF / 32768.0 / std::numbers::sqrt2;
    const double level = Db(1.0 / 16);
    for (std::int32_t q : {std::int32_t{kCoefMax}, std::int32_t{8000}})
        for (double ratio : {0.125, 0.5, 1.0, 2.0, 4.0}) {
            const double one = FilterResponseDb(FilterType::LowPass, false, kF, q, ratio * w0);
            const double two = FilterResponseDb(FilterType::LowPass, true, kF, q, ratio * w0);
            EXPECT_NEAR(two, level + 2 * one, 0.3) << "q " << q << " at " << ratio << " x cutoff";
        }
}

// Full resonance at every cutoff: a long loud noise burst keeps the state within a fixed
// multiple of the input, and after it the ringing dies away.
TEST(VoiceFilter, StableAtFullResonanceOverTheWholeCutoffRange)
{
    constexpr int kBurst = 16384;
    constexpr int kSilence = 65536;
    constexpr int kWindow = 1024;
    constexpr int kBlock = 32;
    constexpr int kAmplitude = 16384;
    std::vector<std::int16_t> samples(kBurst + kSilence, 0);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(-kAmplitude, kAmplitude);
    for (int n = 0; n < kBurst; ++n)
        samples[n] = std::int16_t(d(rng));
    const auto bytes = SampleBytes(samples);
    const double inputPeak = double(kAmplitude) * 31239 / 8;
    constexpr double kBoundOverInput = 16;

    for (int i = 0; i <= kCutoffIndexMax; ++i)
        for (std::int32_t f : {i * 256 + 128, i * 256 + 255}) {
            HqVoiceSignal v = TestVoice(0, kPositionOne, kGainFull);
            v.eg2Out = f << 16;
            v.resonanceRamp = ResonanceTarget(i, 127);
            std::int32_t out[kBlock];
            double peak = 0, firstQuiet = 0, lastQuiet = 0;
            for (int at = 0; at < kBurst + kSilence; at += kBlock) {
                HqFiltered16(v, FilterType::LowPass, bytes.data(), kFullBand16, out, kBlock);
                double m = std::max({std::abs(double(v.stage1.low)), std::abs(double(v.stage1.band)),
                                     std::abs(double(v.stage1.lowPrev))});
                for (std::int32_t y : out)
                    m = std::max(m, std::abs(double(y)));
                peak = std::max(peak, m);
                if (at >= kBurst && at < kBurst + kWindow)
                    firstQuiet = std::max(firstQuiet, m);
                if (at >= kBurst + kSilence - kWindow)
                    lastQuiet = std::max(lastQuiet, m);
            }
            ASSERT_LT(peak, kBoundOverInput * inputPeak) << "index " << i << " f " << f;
            ASSERT_LT(lastQuiet, firstQuiet / 4) << "index " << i << " f " << f;
        }
}

}  // namespace
