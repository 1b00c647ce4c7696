#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "engine/effects/modfx.h"
#include "engine/effects/tests/fxtest.h"

namespace orbi::kxfx {
namespace {

using test::Effect;

KxModFxBlock block(Effect& e)
{
    return loadRecord<KxModFxBlock>(e.inst());
}

std::unique_ptr<Effect> eq(std::uint8_t high, std::uint8_t mid, std::uint8_t low, std::uint8_t crossover,
                           std::uint8_t level = 127)
{
    auto e = std::make_unique<Effect>(kContourEqId);
    e->silence(64);  // defaults load, then once more after the first selection
    e->reg(kRegHigh) = high;
    e->reg(kRegMid) = mid;
    e->reg(kRegLow) = low;
    e->reg(kRegCrossover) = crossover;
    e->reg(kRegWetLevel) = level;
    e->silence(32 * 2000);  // band gains ramp 65536 per sample, the level 1 per sample
    e->clearOutput();
    return e;
}

double bandGain(std::uint8_t v)
{
    return kLevelTable[v > 8 ? v - 8 : v] / 4096.0;
}

TEST(ContourEq, EqualBandGainsPassTheInputExactlyWhateverTheCrossover)
{
    const int shift = 5;  // input level 64: 3 + 2
    for (std::uint8_t g : {40, 64, 72, 100, 127}) {
        std::vector<std::int32_t> reference;
        for (std::uint8_t crossover : {0, 30, 64, 105, 127}) {
            auto e = eq(g, g, g, crossover, 100);
            e->run(32 * 200, [](std::size_t i) {
                const auto s = static_cast<std::int32_t>(std::lround(3e8 * std::sin(0.05 * i) + 1e8 * std::sin(2.9 * i)));
                return std::pair<std::int32_t, std::int32_t>{s, -s};
            });
            if (reference.empty())
                reference = e->outL;
            EXPECT_EQ(e->outL, reference) << int(g) << " " << int(crossover);
            // Each sample is the input times g / 4096 x level / 32768 x 8 >> s, to rounding:
            // the input shift, the product's upper half (times 16) and the level product
            // each round down once.
            const double level = kLevelTable[100] / 32768.0;
            const double rounding = 8 * level * (bandGain(g) + 16) + 8;
            for (std::size_t i = 0; i < e->outL.size(); ++i) {
                const double x = std::lround(3e8 * std::sin(0.05 * i) + 1e8 * std::sin(2.9 * i));
                const double expected = x / (1 << shift) * bandGain(g) * level * 8;
                ASSERT_NEAR(e->outL[i], expected, rounding) << i;
                ASSERT_NEAR(e->outR[i], -expected, rounding) << i;
            }
        }
    }
}

// Steady-state gain of the EQ for a tone (or DC) on both sides.
double measuredGain(Effect& e, double omega)
{
    const double amp = 1 << 24;
    auto in = [&](std::size_t i) { return omega == 0 ? amp : amp * std::cos(omega * double(i)); };
    e.run(32 * 600, [&](std::size_t i) {
        const auto s = static_cast<std::int32_t>(std::lround(in(i)));
        return std::pair<std::int32_t, std::int32_t>{s, s};
    });
    double num = 0, den = 0;
    for (std::size_t i = e.outL.size() / 2; i < e.outL.size(); ++i) {
        num += double(e.outL[i]) * e.outL[i];
        den += in(i) * in(i);
    }
    return std::sqrt(num / den);
}

TEST(ContourEq, EachBandGainHoldsAtItsCentre)
{
    using C = std::complex<double>;
    const double scale = (32767 / 32768.0) * 8 / 32;  // output level 127, input shift 5
    auto lowPass = [](int k, double omega) {
        const double a = std::ldexp(1.0, -k), leak = 1 / 256.0;
        return a / (C(1) - (1 - a - leak) * std::exp(C(0, -omega)));
    };
    struct Case {
        const char* band;
        double omega;  // the band's centre
    };
    for (std::uint8_t v : {30, 56, 64, 90, 110}) {
        // Low band at DC (its one-pole low-pass gives 256 / (256 + 2^(8 - k)) there).
        for (std::uint8_t crossover : {2, 40, 105}) {
            auto e = eq(0, 0, v, crossover);
            const int k = static_cast<int>(crossoverShift(crossover));
            const double expected = bandGain(v) * std::abs(lowPass(k, 0)) * scale;
            EXPECT_NEAR(20 * std::log10(measuredGain(*e, 0) / expected), 0.0, 0.5) << "low " << int(v);
        }
        // High band at fs / 6, where the first difference has unity gain.
        {
            auto e = eq(v, 0, 0, 105);
            const double expected = bandGain(v) * scale;
            EXPECT_NEAR(20 * std::log10(measuredGain(*e, M_PI / 3) / expected), 0.0, 0.5) << "high " << int(v);
        }
        // Mid band (delayed input less the low band) at fs / 4, far above the crossover.
        {
            auto e = eq(0, v, 0, 127);
            const double omega = M_PI / 2;
            const double mid = std::abs(std::exp(C(0, -omega)) - lowPass(12, omega));
            const double expected = bandGain(v) * mid * scale;
            EXPECT_NEAR(20 * std::log10(measuredGain(*e, omega) / expected), 0.0, 0.5) << "mid " << int(v);
        }
    }
    // Band values 1-8 and 9-16 share table entries, so 8 is louder than 9.
    auto e8 = eq(0, 0, 8, 2), e9 = eq(0, 0, 9, 2);
    EXPECT_GT(measuredGain(*e8, 0), measuredGain(*e9, 0));
}

TEST(ContourEq, BandProcessingAndInputSelection)
{
    auto input = [](std::size_t i) {
        return std::pair<std::int32_t, std::int32_t>{static_cast<std::int32_t>((i * 7919) % 4001) << 16,
                                                     static_cast<std::int32_t>((i * 104729) % 3001) << 16};
    };
    // Right band processing off: the right side passes untouched.
    auto a = eq(100, 64, 30, 80);
    a->reg(kRegWetOutput) = 0x20;
    a->run(32 * 50, input);
    for (std::size_t i = 0; i < a->outR.size(); ++i)
        ASSERT_EQ(a->outR[i], input(i).second);
    EXPECT_NE(a->outL[100], input(100).first);
    // Left input only: the equalised left signal reaches both sides.
    auto b = eq(100, 64, 30, 80);
    b->reg(kRegInputSelect) = 0x20;
    b->run(32 * 50, input);
    EXPECT_EQ(b->outL, b->outR);
    EXPECT_NE(b->outL, std::vector<std::int32_t>(b->outL.size(), 0));
    // No input selected: silence where the bands are on.
    auto c = eq(100, 64, 30, 80);
    c->reg(kRegInputSelect) = 0;
    c->run(32 * 50, input);
    EXPECT_EQ(c->outL, std::vector<std::int32_t>(c->outL.size(), 0));
}

TEST(ContourEq, DefaultsLoadAndReloadOnRequest)
{
    Effect e(kContourEqId);
    EXPECT_EQ(e.field<std::uint32_t>(0), 4u);
    EXPECT_EQ(e.reg(kRegInputSelect), 96);
    e.silence(32);
    EXPECT_EQ(e.reg(kRegWetLevel), 127);
    EXPECT_EQ(e.reg(kRegCrossover), 105);
    EXPECT_EQ(e.reg(kRegHigh), 64);
    EXPECT_TRUE(block(e).flags & kFlagRowSelected);
    EXPECT_FALSE(block(e).flags & kFlagRowLoaded);  // a second load follows
    e.silence(32);
    EXPECT_TRUE(block(e).flags & kFlagRowLoaded);
    EXPECT_EQ(block(e).shiftWord & 0xF0, crossoverShift(105) << 4);
    // User mode asks for the defaults again but keeps its registers.
    e.reg(kRegHigh) = 20;
    e.setField<std::uint32_t>(0, (block(e).flags & ~kFlagRowLoaded) | kFlagKeepRegisters);
    e.silence(32);
    EXPECT_EQ(e.reg(kRegHigh), 20);
    EXPECT_EQ(block(e).contourTarget[0], bandGainTarget(20));
    EXPECT_EQ(block(e).contourGain[0], 8600 * 65536 - 32 * 65536);  // fresh from the defaults, ramping
}

TEST(ContourEq, SaturationSetsTheClipIndicatorForAWhile)
{
    auto e = eq(127, 127, 127, 64);
    e->run(32 * 4, [](std::size_t) { return std::pair<std::int32_t, std::int32_t>{INT32_MAX, INT32_MIN}; });
    EXPECT_EQ(e->outL.back(), INT32_MAX);
    EXPECT_EQ(e->outR.back(), INT32_MIN);
    EXPECT_TRUE(block(*e).modeWord & kModeClip);
    e->silence(32 * 5000);
    EXPECT_FALSE(block(*e).modeWord & kModeClip);
}

}  // namespace
}  // namespace orbi::kxfx
