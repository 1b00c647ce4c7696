#include "engine/effects/fxcore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orbi::kxfx {
namespace {

struct LineFixture {
    std::vector<std::int32_t> mem = std::vector<std::int32_t>(kLineSamples + kLineGuardSamples);
    Stage s;
    LineFixture(std::uint32_t length, std::int32_t g0, std::int32_t g1)
    {
        s.line = mem.data();
        s.w = 5000 + length;  // anywhere in the ring
        s.r = 5000;
        s.g0 = g0;
        s.g1 = g1;
    }
    // Impulse response (as fractions of the impulse) over n samples.
    std::vector<double> impulse(std::size_t n)
    {
        constexpr std::int32_t kAmp = 1 << 24;
        std::vector<double> y(n);
        for (std::size_t i = 0; i < n; ++i) {
            refreshGuard(s.line);
            y[i] = stagePlain(s, i == 0 ? kAmp : 0) / double(kAmp);
        }
        return y;
    }
};

TEST(FxCore, StageImpulseIsTheOneSampleDelayedAllPass)
{
    struct Case {
        std::uint32_t length;
        std::int32_t g;
    };
    for (const Case c : {Case{35, 21935}, Case{691, 18720}, Case{1359, -18566}, Case{8008, 26000}, Case{3, 11660}}) {
        SCOPED_TRACE(c.length);
        LineFixture f(c.length, c.g, c.g);
        const std::size_t n = 400 * c.length + 2;
        const std::vector<double> y = f.impulse(n);
        const double g = c.g / 32768.0;
        // First tap g one sample late, then 1 - g^2, -g(1 - g^2), g^2(1 - g^2), ... every L samples.
        EXPECT_EQ(y[0], 0.0);
        EXPECT_NEAR(y[1], g, 1e-4);
        double expected = 1 - g * g;
        double energy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            energy += y[i] * y[i];
            if (i >= 2 && (i - 1) % c.length == 0 && std::fabs(expected) > 1e-3) {
                EXPECT_NEAR(y[i], expected, 1e-3) << "sample " << i;
                expected *= -g;
            } else if (i >= 2 && (i - 1) % c.length != 0) {
                ASSERT_NEAR(y[i], 0.0, 1e-6) << "sample " << i;
            }
        }
        EXPECT_NEAR(energy, 1.0, 0.01);
    }
}

TEST(FxCore, StageWithoutGainsIsAPureDelayOfLengthPlusOne)
{
    for (std::uint32_t length : {0u, 1u, 35u, 9946u}) {
        LineFixture f(length, 0, 0);
        const std::vector<double> y = f.impulse(length + 10);
        for (std::size_t i = 0; i < y.size(); ++i)
            EXPECT_EQ(y[i], i == length + 1 ? 1.0 : 0.0) << "length " << length << " sample " << i;
    }
}

TEST(FxCore, GlideMovesOneSampleAndLengtheningBlends)
{
    LineFixture f(10, 0, 0);
    f.mem[4999] = 100;
    f.mem[5000] = 300;
    EXPECT_TRUE(glideLine(f.s, 11, true));
    EXPECT_EQ(f.s.length(), 11u);
    EXPECT_EQ(f.mem[4999], 200);  // mean of itself and its successor
    EXPECT_TRUE(glideLine(f.s, 5, false));
    EXPECT_EQ(f.s.length(), 10u);
    EXPECT_FALSE(glideLine(f.s, 10, false));
    // A length of the whole ring can never be reached; targets are clamped below it.
    EXPECT_LT(kMaxLineLength, kLineSamples);
}

TEST(FxCore, OscillatorStaysWithinItsDepthAndRunsAtItsStep)
{
    struct Case {
        std::uint32_t depth, step;
    };
    for (const Case c : {Case{0x100000, 124240}, Case{409u << 15, 168150}, Case{128u << 22, 1024}}) {
        Oscillator o;
        o.depth = c.depth;
        o.step = c.step;
        const std::int32_t maxOffset = static_cast<std::int32_t>(c.depth >> 16);
        std::int32_t lo = INT32_MAX, hi = INT32_MIN;
        std::size_t turns = 0, firstTurn = 0, lastTurn = 0;
        std::uint32_t dir = 0;
        const std::size_t n = std::size_t(6) * (0xFFFFFFFFull / c.step);
        for (std::size_t i = 0; i < n; ++i) {
            o.advance();
            lo = std::min(lo, o.offset);
            hi = std::max(hi, o.offset);
            ASSERT_GE(o.frac, 0);
            ASSERT_LE(o.frac, 32767);
            if (o.direction != dir) {
                dir = o.direction;
                if (turns++ == 0)
                    firstTurn = i;
                lastTurn = i;
            }
        }
        EXPECT_EQ(lo, 0);
        EXPECT_LE(hi, maxOffset);
        EXPECT_GE(hi, maxOffset - 1);
        // A full triangle period is two sweeps of the 32-bit phase.
        const double period = 2.0 * (lastTurn - firstTurn) / double(turns - 1);
        EXPECT_NEAR(period, 2.0 * 4294967296.0 / c.step, 2.0);
    }
}

TEST(FxCore, ContourBandsSumExactlyToTheInputWhenFlat)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> sample(-(1 << 28), 1 << 28);
    for (std::int32_t level : {4096, 4600, 7300, 32767}) {
        const std::int32_t g = level * 65536;
        for (int k : {0, 4, 9, 12}) {
            std::int32_t prev = 0, state = 0;
            for (int i = 0; i < 2000; ++i) {
                const std::int32_t x = sample(rng);
                const std::int64_t sum = contour(x, prev, state, k, ContourGains{g, g, g});
                ASSERT_EQ(sum, ((std::int64_t(x) * g) >> 32) * 16) << "k " << k;
            }
        }
    }
}

TEST(FxCore, ContourWeighsItsBands)
{
    // A DC input settles in the low band only, a Nyquist tone is mostly high band.
    const ContourGains onlyLow{0, 4096 * 65536, 0}, onlyHigh{4096 * 65536, 0, 0};
    std::int32_t prev = 0, state = 0;
    std::int64_t y = 0;
    for (int i = 0; i < 20000; ++i)
        y = contour(1 << 20, prev, state, 0, onlyLow);
    // Low-pass with shift 0 and leak 8: DC gain 256 / 257.
    EXPECT_NEAR(double(y) / (1 << 20), 256.0 / 257.0, 1e-3);
    prev = state = 0;
    for (int i = 0; i < 100; ++i)
        y = contour(i % 2 ? (1 << 20) : -(1 << 20), prev, state, 12, onlyHigh);
    EXPECT_NEAR(double(y) / (1 << 20), 2.0, 1e-3);  // first difference at Nyquist
}

TEST(FxCore, ParameterLaws)
{
    // Crossover: the five-bit groups of the law.
    const std::pair<int, std::uint32_t> xover[] = {{0, 0},    {1, 0},    {2, 1},    {13, 1},   {14, 2},
                                                   {37, 3},   {38, 4},   {63, 5},   {64, 6},   {79, 6},
                                                   {80, 7},   {96, 8},   {104, 9},  {110, 10}, {116, 11},
                                                   {122, 12}, {127, 12}, {255, 12}};
    for (auto [v, k] : xover)
        EXPECT_EQ(crossoverShift(static_cast<std::uint8_t>(v)), k) << v;
    // Band gains: values 1-8 and 9-16 map to the same entries, so 8 is louder than 9.
    EXPECT_EQ(bandGainTarget(8), kLevelTable[8] * 65536);
    EXPECT_EQ(bandGainTarget(16), kLevelTable[8] * 65536);
    EXPECT_GT(bandGainTarget(8), bandGainTarget(9));
    EXPECT_EQ(bandGainTarget(64), 4600 * 65536);
    // Input level: five steps around a base shift, never below 0.
    EXPECT_EQ(inputShift(3, 48), 5u);
    EXPECT_EQ(inputShift(3, 80), 4u);
    EXPECT_EQ(inputShift(3, 96), 3u);
    EXPECT_EQ(inputShift(3, 112), 2u);
    EXPECT_EQ(inputShift(3, 127), 1u);
    EXPECT_EQ(inputShift(1, 127), 0u);
    // Bounds: 64 stays unity, the ends land on 4 x low and 4 x high.
    EXPECT_EQ(mapBounds(256, 55, 96), 256);
    EXPECT_EQ(mapBounds(0, 55, 96), 220);
    EXPECT_EQ(mapBounds(508, 55, 96), 382);
    EXPECT_EQ(mapBounds(100, 55, 0), 100);
}

TEST(FxCore, ArithmeticIsDefinedEverywhere)
{
    EXPECT_NEAR(mul16(1 << 24, 16384), 1 << 23, 2);
    EXPECT_EQ(mul16(INT32_MIN, -32768), INT32_MIN);  // wraps, never traps
    std::int32_t state = 0;
    for (int i = 0; i < 5000; ++i)
        lp(state, 1 << 24, 4, 8);
    EXPECT_NEAR(state / double(1 << 24), 256.0 / 272.0, 1e-3);
    state = INT32_MAX;
    lp(state, INT32_MIN, 40, 99);  // shift counts clamp
    std::uint32_t bad = 0;
    EXPECT_EQ(cleanIndex(0x12345, 0xFFFC, bad), 0x2344u);
    EXPECT_EQ(cleanShift(77, bad), 31);
    EXPECT_EQ(bad, 2u);
}

}  // namespace
}  // namespace orbi::kxfx
