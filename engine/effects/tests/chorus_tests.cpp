/*
 * Tests the chorus by writing registers, rendering blocks of 32 samples and then reading the
 * instance memory or the captured output. Most tests start from chorusOn, which selects a row,
 * waits for its glides to end and drops the output made so far. Register writes are followed by a
 * render before anything is read back, since the state is examined as the rendering left it. The
 * first test works without an instance, running one stage and one oscillator on its own memory.
 * Expected values come from closed formulas, from the model tables or from comparing two renders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/effects/modfx.h"
#include "engine/effects/presets.h"
#include "engine/effects/tests/fxtest.h"

namespace orbi::kxfx {
namespace {

using test::Effect;

KxModFxBlock block(Effect& e)
{
    // The block is returned by value, so it is a snapshot: callers fetch it again after every
    // render they want to observe.
    return loadRecord<KxModFxBlock>(e.inst());
}

ModFxPrivate priv(Effect& e)
{
    return loadRecord<ModFxPrivate>(e.inst() + kModFxPrivateOffset);
}

std::int32_t g0(const KxModFxBlock& p, unsigned stage)
{
    // Stages count from 1 while the array counts from 0. The gain is the signed upper half of the
    // word, in Q15: 0x80010000 gives 0x8001, which is -32767, or just above -1.0.
    return static_cast<std::int16_t>(p.gains[stage - 1].g0High >> 16);
}
std::int32_t g1(const KxModFxBlock& p, unsigned stage)
{
    return static_cast<std::int16_t>(p.gains[stage - 1].g1High >> 16);
}

std::unique_ptr<Effect> chorusOn(unsigned row, std::uint32_t mode = kContextModeBus)
{
    // The wait is bounded: at most 100 rounds of 2048 samples, after which the effect is returned
    // even if a flag is still set.
    auto e = std::make_unique<Effect>(kChorusId, mode);
    e->silence(32);
    e->reg(kRegRow) = static_cast<std::uint8_t>(row);
    for (int i = 0; i < 100; ++i) {
        e->silence(32 * 64);
        const std::uint32_t f = block(*e).flags;
        // Clear glide flags alone are not enough; the row must also be marked as loaded before the
        // wait may end.
        if ((f & (kFlagRowSelected | kFlagSmoothing | kFlagTankGliding | kFlagDiffuserGliding)) == 0 && (f & kFlagRowLoaded))
            break;
    }
    // Drops the samples captured while settling, so index 0 of the output matches index 0 of the
    // caller's next input.
    e->clearOutput();
    return e;
}

std::vector<std::int32_t> noise(std::size_t n, unsigned seed)
{
    std::vector<std::int32_t> v(n);
    std::uint32_t s = seed;
    for (auto& x : v) {
        // The unsigned product wraps modulo 2^32 by definition, so a seed gives the same sequence
        // on every run. The shift by 4 keeps samples within -2^27 to 2^27 - 1, leaving headroom
        // for gain in the effect.
        s = s * 1664525u + 1013904223u;
        x = static_cast<std::int32_t>(s) >> 4;
    }
    return v;
}

TEST(Chorus, ModulatedReadStaysWithinTheSetDepth)
{
    // A stage with no gains read at R + offset: each impulse leaves after L + 1 - offset samples.
    std::vector<std::int32_t> mem(kLineSamples + kLineGuardSamples);
    Stage s;
    s.line = mem.data();
    // Write and read positions lie 600 apart, which makes L = 600 and the unmodulated delay 601
    // samples.
    s.w = 600;
    s.r = 0;
    Oscillator o;
    o.depth = 409u << 15;  // row 0's depth register (105) at speed 15, modulation mode 2
    o.step = 168150;
    // 409 << 15 over 65536 is 204.5 samples, so delays should run from about 396.5 up to 601.
    const double maxOffset = o.depth / 65536.0;
    double lo = 1e9, hi = -1e9;
    std::vector<double> y;
    for (std::size_t n = 0; n < 200000; ++n) {
        if (n % 32 == 0)
            refreshGuard(mem.data());
        o.advance();
        // The impulse spacing of 997 exceeds the longest delay of 601, so a response ends before
        // the next impulse enters and each window holds just one.
        y.push_back(stageInterp(s, n % 997 == 0 ? 1 << 24 : 0, o.offset, o.frac) / double(1 << 24));
    }
    for (std::size_t start = 0; start + 997 < y.size(); start += 997) {
        double sum = 0, moment = 0;
        for (std::size_t i = start + 1; i < start + 997; ++i) {
            sum += y[i];
            // Interpolation splits an impulse over neighbouring samples, so the delay is their
            // centre of mass. Parts of 0.25 at 500 and 0.75 at 501 give 500.75. Dividing by the
            // sum removes the small gain error of the moving read.
            moment += y[i] * double(i - start);
        }
        // The read position moves between the two samples that carry an impulse (Doppler).
        constexpr double kMovingReadTolerance = 0.02;
        ASSERT_NEAR(sum, 1.0, kMovingReadTolerance) << start;
        const double delay = moment / sum;
        lo = std::min(lo, delay);
        hi = std::max(hi, delay);
    }
    EXPECT_GE(lo, 601 - maxOffset - 1);
    EXPECT_LE(hi, 601.0);
    EXPECT_LT(lo, 601 - 0.9 * maxOffset);  // the sweep covers the depth
}

TEST(Chorus, OscillatorsFollowTheDepthAndSpeedLaws)
{
    struct Case {
        unsigned row;  // row 0: modulation mode 2, no depth scale; row 1: mode 1
        std::uint8_t depth, speed;
        std::uint32_t depth1, depth2, step1;
    };
    for (const Case c : {Case{0, 105, 15, 409u << 15, 409u << 14, 16 * 11210}, Case{0, 96, 5, 386u << 15, 386u << 14, 6 * 11210},
                         Case{1, 127, 9, 510u << 20, 510u << 19, 10 * 80 + 944}}) {
        auto e = chorusOn(c.row);
        e->reg(kRegModDepth) = c.depth;
        e->reg(kRegModSpeed) = c.speed;
        e->silence(32 * 2);
        const std::uint32_t start = block(*e).osc[0].depth;
        std::int32_t hi = 0, lo = INT32_MAX;
        for (int b = 0; b < 10000; ++b) {
            e->silence(32);
            const KxModFxBlock p = block(*e);
            // The first half is left for the glide. From zero, a depth of 409 << 15 takes 104704
            // samples at 128 each, or 3272 calls, so it has settled before the extremes are
            // gathered.
            if (b > 5000) {
                // The shift by 2 brings the stored offset to the scale of depth >> 16, which is
                // 204 for the first case.
                hi = std::max<std::int32_t>(hi, static_cast<std::int32_t>(p.osc[0].offset >> 2));
                lo = std::min<std::int32_t>(lo, static_cast<std::int32_t>(p.osc[0].offset >> 2));
            }
        }
        const KxModFxBlock p = block(*e);
        EXPECT_EQ(p.depthTarget[0], c.depth1);
        EXPECT_EQ(p.depthTarget[1], c.depth2);
        EXPECT_LE(std::abs(static_cast<std::int64_t>(p.osc[0].step) - c.step1), 512);
        // Depths glide 128 per sample; once there, the offsets sweep 0 to depth / 65536.
        const std::uint64_t travelled = std::uint64_t(128) * 32 * 10000;
        // The travel is 40960000. The row 0 targets, 13402112 and 12648448, lie within it, whereas
        // 510 << 20 is 534773760 and is still being approached unless the start was already close.
        // Then only the exact glide distance can be checked.
        if (c.depth1 > start + travelled) {
            EXPECT_EQ(p.osc[0].depth, start + travelled);
        } else {
            EXPECT_EQ(p.osc[0].depth, c.depth1);
            EXPECT_LE(hi, static_cast<std::int32_t>(c.depth1 >> 16));
            EXPECT_GE(hi, static_cast<std::int32_t>(c.depth1 >> 16) - 2);
            EXPECT_LE(lo, 2);
        }
    }
}

TEST(Chorus, SlowSpeedsOnTheFirstSpeedLawKeepOscillator2Moving)
{
    // On these rows oscillator 2's step target is (speed + 1) x 80: below 512 at speeds
    // 0-2, so the step glides down past 512 and then alternates round the target.
    for (unsigned row : {1u, 5u, 7u, 9u, 14u}) {
        for (std::uint8_t speed : {0, 1, 2}) {
            auto e = chorusOn(row);
            const std::uint32_t target = (speed + 1u) * 80;
            // Read before the speed register is written, so it holds the step that the row itself
            // settled on.
            const std::uint32_t from = block(*e).osc[1].step;
            ASSERT_GT(from, 512u) << "row " << row;
            e->reg(kRegModSpeed) = speed;
            bool below = false, above = false;
            std::uint64_t travel = 0;
            std::uint32_t phase = block(*e).osc[1].phase;
            constexpr int kCalls = 200;
            for (int b = 0; b < kCalls; ++b) {
                e->silence(32);
                const KxModFxBlock p = block(*e);
                // The step is unsigned: a glide that went below zero would wrap to a huge value
                // and fail here.
                ASSERT_LE(p.osc[1].step, from) << "row " << row << " speed " << int(speed) << " call " << b;
                if (b >= kCalls / 2) {
                    below |= p.osc[1].step < target;
                    above |= p.osc[1].step > target;
                    // The unsigned difference taken as signed survives a phase wrap: from
                    // 0xFFFFFF00 to 0x100 gives 512.
                    travel += static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(
                        static_cast<std::int32_t>(p.osc[1].phase - phase))));
                }
                // Updated in the uncounted half too, so the first counted difference spans one
                // call only.
                phase = p.osc[1].phase;
            }
            EXPECT_TRUE(below && above) << "row " << row << " speed " << int(speed) << ": round the target";
            // Steps of 0 and 512 in turn: 256 a sample on average.
            EXPECT_GE(travel, std::uint64_t{kCalls / 2} * 32 * 256 * 9 / 10) << "row " << row << " speed " << int(speed);
        }
    }
}

// Largest gain a stage can give any signal: (D + |g0|) / (1 - |g1| D), D the DC gain of
// its damping filter.
double stageBound(const KxModFxBlock& p, unsigned stage, double* recursion)
{
    const std::int32_t s = p.dampShift[stage - 1].a;
    // With m = 2^-s the filter's DC gain is m / (m + 1/256): 1 for shift 0, 0.5 for shift 8. The
    // exponent is capped at 31.
    const double d = s == 0 ? 1.0 : std::ldexp(1.0, -std::min(s, 31)) / (std::ldexp(1.0, -std::min(s, 31)) + 1 / 256.0);
    *recursion = std::fabs(g1(p, stage) / 32768.0) * d;
    // Valid only while the recursion is below 1, which the caller asserts for all ten stages
    // first. With D = 0.5 and both gains at 0.5 in size, the recursion is 0.25 and the bound 1 /
    // 0.75, about 1.33.
    return (d + std::fabs(g0(p, stage) / 32768.0)) / (1 - *recursion);
}

TEST(Chorus, EveryLoopGainStaysBelowUnityAtEverySetting)
{
    double worstRaw = 0;
    unsigned worstRow = 0, guarded = 0, settings = 0;
    std::uint8_t worstFeedback = 0, worstDecay = 0;
    for (unsigned row = 0; row < 16; ++row) {
        auto e = chorusOn(row);
        for (std::uint8_t decay : {0, 40, 63, 64, 100, 127}) {
            for (unsigned fb = 0; fb < 128; ++fb) {
                e->reg(kRegDecay) = decay;
                e->reg(kRegChorusFeedback) = static_cast<std::uint8_t>(fb);
                e->silence(32);
                const KxModFxBlock p = block(*e);
                double recursion = 0;
                for (unsigned stage = 1; stage <= 10; ++stage) {
                    stageBound(p, stage, &recursion);
                    ASSERT_LT(recursion, 1.0) << "row " << row << " stage " << stage;
                }
                const double m = std::ldexp(1.0, -std::min<int>(p.tapShift[3], 31));
                double r5, r8;
                // The outer loop's bound multiplies a fixed 0.25, the tap filter's DC gain and the
                // bounds of stages 5 and 8. A tap shift of 6 makes the filter factor 0.5.
                const double raw = 0.25 * m / (m + 1 / 64.0) * stageBound(p, 5, &r5) * stageBound(p, 8, &r8);
                const std::uint32_t guard = priv(*e).loopGuardShift;
                // Each guard step halves the loop gain, so a raw 3.0 needs a shift of 2 to reach
                // 0.75. The cast comes before the minus because negating the unsigned shift would
                // wrap.
                ASSERT_LT(raw * std::ldexp(1.0, -static_cast<int>(guard)), 1.0)
                    << "row " << row << " feedback " << fb << " decay " << int(decay);
                ++settings;
                guarded += guard != 0;
                // The worst case is ranked by the gain before the guard, so the impulse run below
                // tests the setting that leans on it hardest.
                if (raw > worstRaw) {
                    worstRaw = raw;
                    worstRow = row;
                    worstFeedback = static_cast<std::uint8_t>(fb);
                    worstDecay = decay;
                }
            }
        }
    }
    EXPECT_GT(guarded, 0u);  // the outer loop does need its guard at some settings
    EXPECT_LT(guarded, settings / 2);

    // At the worst setting found, an impulse still dies away.
    auto e = chorusOn(worstRow);
    e->reg(kRegDecay) = worstDecay;
    e->reg(kRegChorusFeedback) = worstFeedback;
    e->silence(32 * 100);
    e->clearOutput();
    e->run(44100 * 4, [](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{i == 0 ? 1 << 28 : 0, i == 0 ? 1 << 28 : 0}; });
    double early = 0, late = 0;
    for (std::size_t i = 0; i < e->outR.size(); ++i) {
        const double v = double(e->outR[i]) * e->outR[i];
        // Compares the energy of the first half second with that of the last of four seconds;
        // samples between them count for neither. The ratio of 1e-6 is a drop of 60 dB.
        if (i < 22050)
            early += v;
        else if (i >= 3 * 44100)
            late += v;
    }
    EXPECT_LT(late, early * 1e-6) << "row " << worstRow << " feedback " << int(worstFeedback);
}

TEST(Chorus, FeedbackScalesTheModelGains)
{
    for (unsigned row = 0; row < 16; ++row) {
        auto e = chorusOn(row);
        // Makes sure the register changes at least once before the gains are read: a row that
        // already has 64 goes to 63 and back, any other row moves to 64 here.
        e->reg(kRegChorusFeedback) = 64 == e->reg(kRegChorusFeedback) ? 63 : 64;
        e->silence(32);
        e->reg(kRegChorusFeedback) = 64;
        e->silence(32);
        const KxModFxBlock p = block(*e);
        const ModelRecord& m = kChorusModels[kChorusRows[row].model];
        for (unsigned stage = 1; stage <= 10; ++stage) {
            EXPECT_EQ(g0(p, stage), modelG0(m, stage)) << "row " << row << " stage " << stage;
            // A g1 of -32768 would be exactly -1.0, and with undamped D = 1 the stage recursion
            // would reach unity, hence the floor of -32767.
            EXPECT_EQ(g1(p, stage), std::max(modelG1(m, stage), -32767)) << "row " << row << " stage " << stage;
        }
    }
    // Models without feedback bounds: feedback 0 silences every stage gain.
    for (unsigned row : {4u, 12u}) {
        auto e = chorusOn(row);
        e->reg(kRegChorusFeedback) = 0;
        e->silence(32);
        const KxModFxBlock p = block(*e);
        for (unsigned stage = 1; stage <= 10; ++stage) {
            EXPECT_EQ(g0(p, stage), 0);
            EXPECT_EQ(g1(p, stage), 0);
        }
    }
}

TEST(Chorus, InputSelectionAndChainEnables)
{
    const std::vector<std::int32_t> a = noise(32 * 400, 1), b = noise(32 * 400, 2);
    auto render = [&](std::uint8_t input, std::uint8_t wet, const std::vector<std::int32_t>& left,
                      const std::vector<std::int32_t>& right) {
        // A fresh effect for each render gives all of them the same history, so differences come
        // from the registers and inputs alone.
        auto e = chorusOn(0, 1);
        e->reg(kRegInputSelect) = input;
        e->reg(kRegWetOutput) = wet;
        e->run(left.size(), [&](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{left[i], right[i]}; });
        return std::make_pair(e->outL, e->outR);
    };
    const std::vector<std::int32_t> zero(a.size(), 0);
    // Left input only: the left contour also feeds the right chain, whatever the right input.
    const auto leftOnly = render(0x20, 0x60, a, zero);
    EXPECT_NE(leftOnly.second, std::vector<std::int32_t>(a.size(), 0));
    // Right input only: the right contour also feeds the left chain.
    const auto rightOnly = render(0x40, 0x60, zero, b);
    EXPECT_NE(rightOnly.first, std::vector<std::int32_t>(a.size(), 0));
    // Right chain off: the right side is its dry signal alone, untouched by the left.
    const auto noRight1 = render(0x60, 0x20, a, b);
    const auto noRight2 = render(0x60, 0x20, b, b);
    // The two renders differ only in their left input: equal right outputs show that nothing leaks
    // across, and the differing left outputs below show that the change did reach the effect.
    EXPECT_EQ(noRight1.second, noRight2.second);
    EXPECT_NE(noRight1.second, std::vector<std::int32_t>(a.size(), 0));
    EXPECT_NE(noRight1.first, noRight2.first);
}

TEST(Chorus, RowCopiesAndDampingChangeNothing)
{
    const std::vector<std::int32_t> a = noise(32 * 300, 5);
    auto render = [&](unsigned row, std::uint8_t damping) {
        Effect e(kChorusId, kContextModeBus);
        e.silence(32);
        e.reg(kRegRow) = 5;  // both histories alike: another row first, then the one under test
        e.silence(32 * 100);
        e.reg(kRegRow) = static_cast<std::uint8_t>(row);
        e.reg(kRegDamping) = damping;
        // A fixed settling time, unlike the flag wait in chorusOn, lets the noise start after the
        // same number of samples in every render, as an exact comparison needs.
        e.silence(32 * 1000);
        e.clearOutput();
        // The right input is the left one reversed in time, so the two sides carry different
        // signals.
        e.run(a.size(), [&](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{a[i], a[a.size() - 1 - i]}; });
        return e.outL;
    };
    const std::vector<std::int32_t> row0 = render(0, 0);
    EXPECT_EQ(render(16, 0), row0);
    EXPECT_EQ(render(32, 0), row0);
    EXPECT_EQ(render(48, 0), row0);
    EXPECT_EQ(render(0, 127), row0);
    // The counter-check: a row with other settings must differ, or the equalities above would
    // prove nothing.
    EXPECT_NE(render(1, 0), row0);
}

}  // namespace
}  // namespace orbi::kxfx
