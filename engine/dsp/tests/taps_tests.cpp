#include "engine/dsp/taps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/interp.h"
#include "engine/dsp/tests/test_support.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::test;

const char* Name(TapBand b)
{
    return b == TapBand::Full ? "full" : b == TapBand::Reduced ? "reduced" : "quarter";
}

TEST(TapTables, RuleMatchesReferenceRowsWithinTolerance)
{
    for (const auto& ref : FloatReferenceRows())
        for (int k = 0; k < kTapsPerRow; ++k)
            EXPECT_NEAR(TapRuleFloat(ref.band, ref.row, k), ref.taps[k], kFloatTapTolerance)
                << Name(ref.band) << " float row " << ref.row << " tap " << k;
    for (const auto& ref : ReferenceRows16())
        for (int k = 0; k < kTapsPerRow; ++k)
            EXPECT_LE(std::abs(TapRule16(ref.band, ref.row, k) - ref.taps[k]), kTap16Tolerance)
                << Name(ref.band) << " 16-bit row " << ref.row << " tap " << k << ": "
                << TapRule16(ref.band, ref.row, k) << " vs " << ref.taps[k];
}

// The compiled tables: reference rows exact, their mirrors exact, everything else within
// the rule's tolerance, and row 1024 - r the reverse of row r.
TEST(TapTables, CompiledTablesHoldReferenceRowsAndFollowTheRule)
{
    const struct {
        TapBand band;
        const TapRowFloat* table;
    } floats[] = {{TapBand::Full, kFullBandFloat}, {TapBand::Reduced, kReducedBandFloat}};
    for (const auto& t : floats) {
        for (int r = 0; r < kTapRows; ++r)
            for (int k = 0; k < kTapsPerRow; ++k)
                ASSERT_NEAR(t.table[r].tap[k], TapRule(t.band, r, k), kFloatTapTolerance)
                    << Name(t.band) << " float row " << r << " tap " << k;
        for (int r = 1; r < kTapRows; ++r)
            for (int k = 0; k < kTapsPerRow; ++k)
                ASSERT_EQ(t.table[kTapRows - r].tap[kTapsPerRow - 1 - k], t.table[r].tap[k])
                    << Name(t.band) << " float mirror of row " << r;
        for (const auto& ref : FloatReferenceRows())
            if (ref.band == t.band) {
                for (int k = 0; k < kTapsPerRow; ++k)
                    EXPECT_EQ(t.table[ref.row].tap[k], ref.taps[k]) << ref.row;
            }
    }

    const struct {
        TapBand band;
        const TapRow16* table;
    } ints[] = {{TapBand::Full, kFullBand16}, {TapBand::Reduced, kReducedBand16}, {TapBand::Quarter, kQuarterBand16}};
    for (const auto& t : ints) {
        for (int r = 0; r < kTapRows; ++r)
            for (int k = 0; k < kTapsPerRow; ++k)
                ASSERT_LE(std::abs(t.table[r].tap[k] - TapRule(t.band, r, k) * kTap16Scale), kTap16Tolerance + 0.5)
                    << Name(t.band) << " 16-bit row " << r << " tap " << k;
        const int mirrorSlack = t.band == TapBand::Full ? 0 : 1;
        for (int r = 1; r < kTapRows; ++r)
            for (int k = 0; k < kTapsPerRow; ++k)
                ASSERT_LE(std::abs(t.table[kTapRows - r].tap[kTapsPerRow - 1 - k] - t.table[r].tap[k]), mirrorSlack)
                    << Name(t.band) << " 16-bit mirror of row " << r;
        for (const auto& ref : ReferenceRows16())
            if (ref.band == t.band) {
                for (int k = 0; k < kTapsPerRow; ++k)
                    EXPECT_EQ(t.table[ref.row].tap[k], ref.taps[k]) << ref.row;
            }
    }
}

// Row sums (the DC gain of each phase) stay at the band's level over all rows.
TEST(TapTables, RowSumsStayAtTheBandLevel)
{
    const struct {
        const char* name;
        const TapRowFloat* table;
        double sum;
    } floats[] = {{"full", kFullBandFloat, 0.992}, {"reduced", kReducedBandFloat, 1.005}};
    for (const auto& t : floats)
        for (int r = 0; r < kTapRows; ++r) {
            double sum = 0;
            for (float c : t.table[r].tap)
                sum += c;
            ASSERT_NEAR(sum, t.sum, 0.002) << t.name << " row " << r;
        }

    const struct {
        const char* name;
        const TapRow16* table;
        double sum;  // before the 16-bit scaling
    } ints[] = {{"full", kFullBand16, 0.992}, {"reduced", kReducedBand16, 1.005}, {"quarter", kQuarterBand16, 1.015}};
    for (const auto& t : ints)
        for (int r = 0; r < kTapRows; ++r) {
            int sum = 0;
            for (int c : t.table[r].tap)
                sum += c;
            ASSERT_NEAR(sum / kTap16Scale, t.sum, 0.003) << t.name << " row " << r;
        }
}

TEST(TapTables, ChoiceByPitchStep)
{
    const struct {
        std::uint32_t step;
        const TapRow16* int16;
        const TapRowFloat* flt;
    } cases[] = {
        {0, kFullBand16, kFullBandFloat},
        {0x2000, kFullBand16, kFullBandFloat},
        {0x20F5, kFullBand16, kFullBandFloat},
        {0x20F6, kReducedBand16, kReducedBandFloat},
        {0x40FF, kReducedBand16, kReducedBandFloat},
        {0x4100, kQuarterBand16, kReducedBandFloat},
        {0xFFFFFFFF, kQuarterBand16, kReducedBandFloat},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Table16ForStep(c.step), c.int16) << std::hex << c.step;
        EXPECT_EQ(TableFloatForStep(c.step), c.flt) << std::hex << c.step;
    }
}

std::int32_t Interpolate(const std::uint8_t* s, const TapRow16& row)
{
    return Interpolate16(s, row);
}
double Interpolate(const std::uint8_t* s, const TapRowFloat& row)
{
    return InterpolateFloat(s, row);
}

// A tone played at one sample per output sample through one fixed row: the output is the
// same tone scaled by the row's response at its frequency. Relative to the row's DC gain.
template <typename Row>
double RowResponseDb(const Row& row, double cyclesPerSample)
{
    constexpr int kCount = 4096;
    constexpr double kAmplitude = 20000;
    const double w = 2 * std::numbers::pi * cyclesPerSample;
    const auto tone = SampleBytes(Tone(kCount + kTapsPerRow, kAmplitude, w));
    std::vector<double> out(kCount);
    for (int n = 0; n < kCount; ++n)
        out[n] = Interpolate(tone.data() + 2 * n, row);
    const std::vector<std::int16_t> dc(kTapsPerRow, std::int16_t(kAmplitude));
    const double dcGain = Interpolate(SampleBytes(dc).data(), row);
    return Db(AmplitudeAt(out, w) / dcGain);
}

// Band design: full band flat to 0.3 cycles per sample; the reduced band (cut-off 0.725 of
// half the rate, 0.3625 cycles per sample) flat to 0.2 and about half amplitude at its
// cut-off; the quarter band (0.248, 0.124 cycles per sample) rounded by the short window:
// a few dB down at its cut-off, then falling steeply.
TEST(TapTables, FrequencyResponseFollowsTheBandDesign)
{
    constexpr double kFlatDb = 0.2;
    struct Point {
        double cycles;
        double lowDb;
        double highDb;
    };
    const std::vector<Point> full = {{0.02, -kFlatDb, kFlatDb}, {0.1, -kFlatDb, kFlatDb}, {0.2, -kFlatDb, kFlatDb},
                                     {0.25, -kFlatDb, kFlatDb}, {0.3, -kFlatDb, kFlatDb}};
    const std::vector<Point> reduced = {{0.05, -0.3, 0.3}, {0.2, -0.5, 0.0}, {0.3, -3.5, -1.5},
                                        {0.3625, -7.0, -5.0}, {0.45, -100.0, -12.0}};
    const std::vector<Point> quarter = {{0.02, -0.3, 0.0}, {0.05, -1.2, -0.3}, {0.124, -6.0, -3.0},
                                        {0.25, -100.0, -18.0}, {0.3, -100.0, -30.0}};
    const int rows[] = {0, 1, 128, 256, 333, 512, 768, 1023};

    auto check = [&](const char* name, const auto* table, const std::vector<Point>& points) {
        for (int r : rows) {
            double previous = 1.0;
            for (const Point& p : points) {
                const double db = RowResponseDb(table[r], p.cycles);
                EXPECT_GE(db, p.lowDb) << name << " row " << r << " at " << p.cycles;
                EXPECT_LE(db, p.highDb) << name << " row " << r << " at " << p.cycles;
                if (p.highDb < 0) {  // past the pass band the response keeps falling
                    EXPECT_LT(db, previous) << name << " row " << r << " at " << p.cycles;
                }
                previous = db;
            }
        }
    };
    check("full float", kFullBandFloat, full);
    check("full 16-bit", kFullBand16, full);
    check("reduced float", kReducedBandFloat, reduced);
    check("reduced 16-bit", kReducedBand16, reduced);
    check("quarter 16-bit", kQuarterBand16, quarter);
}

// The double tables hold the float tables' values exactly (the float form's products are the
// same whichever it reads), and no float row's taps add up, in magnitude, to 2 or more: a
// product X = P x g / 4 then stays below 2^29 and fits every integer conversion the float
// form uses.
TEST(TapTables, DoubleTablesAreTheFloatTablesExactlyAndRowsStayBounded)
{
    const struct {
        const TapRowFloat* floats;
        const TapRowDouble* doubles;
        TapBand band;
    } tables[] = {{kFullBandFloat, kFullBandDouble, TapBand::Full}, {kReducedBandFloat, kReducedBandDouble, TapBand::Reduced}};
    for (const auto& t : tables) {
        EXPECT_EQ(TableDouble(t.band), t.doubles);
        EXPECT_EQ(TableDoubleOf(t.floats), t.doubles);
        double largest = 0;
        for (int r = 0; r < kTapRows; ++r) {
            double magnitude = 0;
            for (int k = 0; k < kTapsPerRow; ++k) {
                ASSERT_EQ(t.doubles[r].tap[k], static_cast<double>(t.floats[r].tap[k])) << "row " << r << " tap " << k;
                magnitude += std::abs(static_cast<double>(t.floats[r].tap[k]));
            }
            largest = std::max(largest, magnitude);
        }
        EXPECT_LT(largest, 2.0);
        EXPECT_GT(largest, 1.0);
    }
}

}  // namespace
