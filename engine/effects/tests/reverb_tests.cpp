#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/effects/modfx.h"
#include "engine/effects/presets.h"
#include "engine/effects/tests/fxtest.h"

namespace orbi::kxfx {
namespace {

using test::Effect;

constexpr double kRate = 44100.0;

KxModFxBlock block(Effect& e)
{
    return loadRecord<KxModFxBlock>(e.inst());
}

std::uint32_t lineLength(const KxModFxBlock& p, unsigned line)
{
    return ((p.writeIndex[line - 1] - p.readIndex[line - 1]) >> 2) & kLineMask;
}

// Runs silence until the network has settled: no line glides, no output smoothing.
void settle(Effect& e)
{
    for (int i = 0; i < 400; ++i) {
        e.silence(32 * 64);
        const std::uint32_t flags = block(e).flags;
        if ((flags & (kFlagSmoothing | kFlagRowSelected | kFlagTankGliding | kFlagDiffuserGliding)) == 0 &&
            (flags & kFlagRowLoaded))
            break;
    }
    e.clearOutput();
}

// Decay time the settings imply: the slowest of the network's recirculating loops, each
// losing -20 log10(loop gain) dB per trip around its delay.
double impliedDecaySeconds(Effect& e)
{
    const KxModFxBlock p = block(e);
    auto dampGain = [](std::uint32_t s, int leak) {
        if (s == 0)
            return 1.0;
        const double a = std::ldexp(1.0, -int(s > 31 ? 31 : s)), b = std::ldexp(1.0, -leak);
        return a / (a + b);
    };
    double slowest = 0;  // dB per sample, as a positive rate: smaller is slower
    double best = 1e9;
    for (unsigned k = 1; k <= 10; ++k) {
        const double g1 = std::fabs(static_cast<std::int16_t>(p.gains[k - 1].g1High >> 16) / 32768.0);
        const double loop = g1 * dampGain(static_cast<std::uint32_t>(p.dampShift[k - 1].a), 8);
        const double len = lineLength(p, k);
        if (loop <= 0 || len == 0)
            continue;
        best = std::min(best, -20 * std::log10(loop) / len);
    }
    // Outer feedback from stage 8 back ahead of stage 5: a quarter, low-passed.
    const double mLoop = 0.25 * dampGain(p.tapShift[3], 6);
    double mLen = 0;
    for (unsigned k = 5; k <= 8; ++k)
        mLen += lineLength(p, k) + 1;
    best = std::min(best, -20 * std::log10(mLoop) / mLen);
    slowest = best;
    return 60.0 / slowest / kRate;
}

// Measured decay: slope of the backward-integrated energy between -5 and -35 dB.
double measuredDecaySeconds(const std::vector<std::int32_t>& y)
{
    std::vector<double> edc(y.size() + 1, 0.0);
    for (std::size_t i = y.size(); i-- > 0;)
        edc[i] = edc[i + 1] + double(y[i]) * y[i];
    const double total = edc[0];
    std::size_t t5 = 0, t35 = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double db = 10 * std::log10(edc[i] / total + 1e-300);
        if (t5 == 0 && db <= -5)
            t5 = i;
        if (db <= -35) {
            t35 = i;
            break;
        }
    }
    if (t35 == 0)
        return 1e9;
    return 2.0 * double(t35 - t5) / kRate;
}

TEST(Reverb, ImpulseDecaysWithinTheTimeItsDecaySettingImplies)
{
    struct Case {
        unsigned row;
        std::uint8_t decay;
    };
    for (const Case c : {Case{0, 127}, Case{0, 40}, Case{1, 127}, Case{3, 100}, Case{9, 123}, Case{17, 123},
                         Case{22, 127}, Case{2, 64}}) {
        Effect e(kReverbId, kContextModeBus);
        e.reg(kRegRow) = static_cast<std::uint8_t>(c.row);
        settle(e);
        e.reg(kRegDecay) = c.decay;
        settle(e);
        const double implied = impliedDecaySeconds(e);
        const std::size_t n = static_cast<std::size_t>(std::min(3.0 * implied, 30.0) * kRate);
        e.run(n, [](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{i == 0 ? 1 << 28 : 0, 0}; });
        const double measured = measuredDecaySeconds(e.outL);
        std::printf("row %u decay %u implied %.3f measured %.3f\n", c.row, c.decay, implied, measured);
        EXPECT_NEAR(measured, implied, 0.2 * implied) << "row " << c.row << " decay " << int(c.decay);
    }
}

}  // namespace
}  // namespace orbi::kxfx
