#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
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
    // Tap T1 (line 4, low-passed) back through the echo buffers (unity at DC) and after
    // stage 1 (a sixteenth), around the pre-delay, the diffusers and the tap's age.
    const double t1Loop = dampGain(p.tapShift[0], 5) * (1.0 + 1.0 / 16);
    const std::uint32_t line0 = ((p.word12 & 0xFFFF) - (p.word12 >> 16)) >> 2 & kLineMask;
    const std::uint32_t age = (lineLength(p, 4) - (p.taps[0] >> 2)) & kLineMask;
    double t1Len = line0 + age;
    for (unsigned k = 1; k <= 4; ++k)
        t1Len += lineLength(p, k) + 1;
    for (unsigned k = 0; k < 3; ++k)  // the echo buffers spread a pass over their mean delay
        t1Len += (((p.echoIndex[2 * k] - p.echoIndex[2 * k + 1]) >> 2) & kEchoMask) / 2.0;
    best = std::min(best, -20 * std::log10(t1Loop) / t1Len);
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

// A reverb on a bus (fully wet), settled on a row with one register changed.
std::unique_ptr<Effect> reverbOn(unsigned row)
{
    auto e = std::make_unique<Effect>(kReverbId, kContextModeBus);
    e->silence(32);  // the first call settles the row selection
    e->reg(kRegRow) = static_cast<std::uint8_t>(row);
    settle(*e);
    return e;
}

std::vector<std::int32_t> impulseResponse(Effect& e, std::size_t n)
{
    e.clearOutput();
    e.run(n, [](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{i == 0 ? 1 << 28 : 0, 0}; });
    return e.outL;
}

TEST(Reverb, ImpulseDecaysWithinTheTimeItsDecaySettingImplies)
{
    struct Case {
        unsigned row;
        std::uint8_t decay;
    };
    for (const Case c : {Case{0, 127}, Case{0, 40}, Case{1, 127}, Case{3, 100}, Case{9, 123}, Case{17, 123},
                         Case{19, 60}, Case{22, 127}, Case{2, 64}, Case{11, 0}}) {
        auto e = reverbOn(c.row);
        e->reg(kRegDecay) = c.decay;
        settle(*e);
        const double implied = impliedDecaySeconds(*e);
        const std::size_t n = static_cast<std::size_t>(std::min(2.5 * implied, 20.0) * kRate);
        const double measured = measuredDecaySeconds(impulseResponse(*e, n));
        EXPECT_NEAR(measured, implied, 0.2 * implied) << "row " << c.row << " decay " << int(c.decay);
    }
}

TEST(Reverb, EveryRowLoadsItsModelAndRegisters)
{
    for (unsigned row = 0; row < kRowCount; ++row) {
        SCOPED_TRACE(row);
        auto e = reverbOn(row);
        const KxModFxBlock p = block(*e);
        const KxEffectRow& r = kReverbRows[row];
        const ModelRecord& m = kReverbModels[r.model];
        EXPECT_EQ((p.flags >> kFlagRowShift) & 0x7F, row);
        EXPECT_TRUE(p.flags & kFlagRowLoaded);
        EXPECT_EQ(e->reg(kRegWetLevel), r.values[0]);
        EXPECT_EQ(e->reg(kRegRoomSize), r.values[1]);
        EXPECT_EQ(e->reg(kRegDecay), r.values[3]);
        EXPECT_EQ(e->reg(kRegCrossover), r.values[10]);
        EXPECT_EQ(p.modeWord & ~kModeClip, m[kModelModeWord]);
        EXPECT_EQ(p.wetTarget, kLevelTable[r.values[0]]);
        // Lines 1-4 stand at the diffusion law's lengths, lines 5-10 at the room-size law's.
        const std::uint32_t diffusion = r.values[5] < 1 ? 1 : r.values[5];
        for (unsigned line = 1; line <= 4; ++line)
            EXPECT_EQ(lineLength(p, line), modelLineLength(m, line) * (128 + 2 * diffusion) >> 8) << line;
        const std::int32_t factor =
            mapBounds(4 * r.values[1], (m[kModelShiftWord] >> 8) & 127, (m[kModelShiftWord] >> 16) & 127);
        for (unsigned line = 5; line <= 10; ++line)
            EXPECT_EQ(lineLength(p, line), std::min<std::uint32_t>(modelLineLength(m, line) * factor >> 8, kMaxLineLength))
                << line;
        // And the room rings down: a second of tail well below its first second.
        const std::vector<std::int32_t> y = impulseResponse(*e, 5 * 44100);
        double early = 0, late = 0;
        for (std::size_t i = 0; i < y.size(); ++i)
            (i < 44100 ? early : i >= 4 * 44100 ? late : early) += (i < 44100 || i >= 4 * 44100) ? double(y[i]) * y[i] : 0;
        EXPECT_GT(early, 0);
        EXPECT_LT(late, early * 1e-3);
    }
}

TEST(Reverb, RowValuesAbove63SelectValueMinus64)
{
    auto a = reverbOn(9);
    auto b = reverbOn(9 + 64);
    EXPECT_EQ((block(*b).flags >> kFlagRowShift) & 0x7F, 9u);
    EXPECT_EQ(impulseResponse(*a, 20000), impulseResponse(*b, 20000));
}

TEST(Reverb, ModulationRegistersActOnlyInModulationModes)
{
    for (unsigned row : {9u, 13u}) {  // plate without modulation; plate with modulation mode 1
        auto a = reverbOn(row);
        auto b = reverbOn(row);
        b->reg(kRegModDepth) = 100;
        b->reg(kRegModSpeed) = 90;
        b->silence(32 * 4000);  // depth ramps toward its new target
        a->silence(32 * 4000);
        const bool same = impulseResponse(*a, 30000) == impulseResponse(*b, 30000);
        EXPECT_EQ(same, row == 9u) << row;
    }
}

TEST(Reverb, DiffusionZeroBehavesLikeOne)
{
    auto a = reverbOn(0);
    auto b = reverbOn(0);
    a->reg(kRegDiffusion) = 0;
    b->reg(kRegDiffusion) = 1;
    settle(*a);
    settle(*b);
    for (unsigned line = 1; line <= 4; ++line) {
        EXPECT_EQ(lineLength(block(*a), line), modelLineLength(kReverbModels[0], line) * 130 >> 8);
        EXPECT_EQ(lineLength(block(*a), line), lineLength(block(*b), line));
    }
}

TEST(Reverb, PreDelayMovesTheWetOnset)
{
    auto onset = [](std::uint8_t preDelay) {
        auto e = reverbOn(0);
        e->reg(kRegPreDelay) = preDelay;
        e->silence(32 * 2000);  // the pre-delay glides eight samples per call
        settle(*e);
        EXPECT_EQ(block(*e).word12 & 0xFFFF, ((block(*e).word12 >> 16) + preDelay * 128u * 4) & 0xFFFC);
        const std::vector<std::int32_t> y = impulseResponse(*e, 20000);
        std::size_t first = 0;
        while (first < y.size() && y[first] == 0)
            ++first;
        return first;
    };
    EXPECT_EQ(onset(20), onset(0) + 20 * 128);
}

TEST(Reverb, ChannelSlotKeepsTheDrySignalBusSlotIsFullyWet)
{
    Effect channel(kReverbId, 1), bus(kReverbId, kContextModeBus);
    EXPECT_EQ(channel.reg(kRegDryLevel), 65);
    EXPECT_EQ(bus.reg(kRegDryLevel), 0);
    for (std::uint32_t reg : {kRegInputSelect, kRegWetOutput, kRegDryOutput})
        EXPECT_EQ(channel.reg(reg), 96);
    EXPECT_EQ(channel.reg(kRegInputLevel), 64);
    EXPECT_EQ(channel.field<std::uint32_t>(0), 4u);
    for (Effect* e : {&channel, &bus}) {
        e->silence(32 * 3000);
        e->clearOutput();
        e->run(32, [](std::size_t) { return std::pair<std::int32_t, std::int32_t>{1 << 24, 1 << 24}; });
    }
    // The wet signal has not arrived yet within the first block: only the dry path sounds.
    EXPECT_NE(channel.outL[5], 0);
    EXPECT_EQ(bus.outL[5], 0);
}

TEST(Reverb, DamagedStateIsCleanedAndCounted)
{
    auto e = reverbOn(0);
    std::mt19937 rng(3);
    for (std::uint32_t off = 4; off < kModFxFirstReg; off += 4)
        e->setField<std::uint32_t>(off, rng());
    e->reg(kRegRow) = 0xFF;
    e->run(32 * 200, [](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{(i % 50) << 20, 0}; });
    EXPECT_GT(EffectBadValues(e->inst(), kReverbId), 0u);
    const KxModFxBlock p = block(*e);
    for (unsigned k = 0; k < 10; ++k) {
        EXPECT_EQ(p.writeIndex[k] & ~0xFFFCu, 0u);
        EXPECT_EQ(p.readIndex[k] & ~0xFFFCu, 0u);
    }
}

TEST(Reverb, SaturationSetsTheClipIndicatorForAWhile)
{
    Effect e(kReverbId, 1);
    e.reg(kRegDryLevel) = 127;
    e.silence(32 * 3000);
    e.run(32 * 10, [](std::size_t) { return std::pair<std::int32_t, std::int32_t>{INT32_MAX, INT32_MAX}; });
    EXPECT_TRUE(block(e).modeWord & kModeClip);
    e.silence(32 * 5000);
    EXPECT_FALSE(block(e).modeWord & kModeClip);
}

TEST(Reverb, ContourOnlyModeIsTheEqualiserWithoutTheNetwork)
{
    auto e = reverbOn(0);
    for (std::uint32_t reg : {kRegHigh, kRegMid, kRegLow})
        e->reg(reg) = 72;  // one gain for all bands: 7300 / 4096
    e->silence(32 * 1000);  // band gains ramp 65536 per sample
    KxModFxBlock p = block(*e);
    p.modeWord |= kModeContourOnly;
    storeRecord(e->inst(), p);
    const std::vector<std::int32_t> y = impulseResponse(*e, 32 * 400);
    // The impulse comes back at once (contour, then the input shift), with no tail.
    const double expected = double(1 << 28) * 7300 / 4096 / (1 << (p.shiftWord & 15)) * (p.wetLevel / 32768.0) * 8;
    EXPECT_NEAR(y[0], expected, 1e-4 * expected);
    for (std::size_t i = 1; i < y.size(); ++i)
        ASSERT_EQ(y[i], 0) << i;
}

TEST(Reverb, OverlongLinesAreClampedSoTheirGlideEnds)
{
    // Without a room high bound the size law doubles the tank at 127: line 7 would need
    // 19737 samples of a 16384-sample ring.
    auto e = reverbOn(0);
    KxModFxBlock p = block(*e);
    p.shiftWord &= ~(127u << 16);
    storeRecord(e->inst(), p);
    e->reg(kRegRoomSize) = 127;
    for (int i = 0; i < 5000 && (block(*e).flags & kFlagTankGliding) == 0; ++i)
        e->silence(32);
    for (int i = 0; i < 20000 && (block(*e).flags & kFlagTankGliding) != 0; ++i)
        e->silence(32);
    EXPECT_EQ(block(*e).flags & kFlagTankGliding, 0u);
    EXPECT_EQ(lineLength(block(*e), 7), kMaxLineLength);
    EXPECT_EQ(lineLength(block(*e), 5), 3465u * 508 >> 8);
}

}  // namespace
}  // namespace orbi::kxfx
