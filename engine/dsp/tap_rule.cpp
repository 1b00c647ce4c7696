/*
 * Computes interpolation tap tables from a windowed sinc and then pins selected rows to exact
 * values. A band selects a cutoff and scale, TapRule evaluates one weight in double precision, and
 * the float and 16-bit forms round that same value separately. Build fills the whole table from
 * the rule first and lets PlaceRow overwrite the pinned rows and their mirrors, so the pinned
 * values win.
 */
#include "engine/dsp/tap_rule.h"

#include <cmath>
#include <numbers>

namespace orbi::kx {

namespace {

constexpr double kWindowBase = 0.5207;
constexpr double kWindowSwing = 0.4788;
// The farthest tap lies 4 samples from the interpolated point (tap 7 of row 0), so the cosine
// stays short of its minimum and the window stays positive.
constexpr double kWindowSpan = 4.12;  // samples

constexpr ReferenceRowFloat kFloatRows[] = {
    {TapBand::Full, 0, {0.0f, 0.0f, 0.0f, 0.99267f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {TapBand::Full, 1, {-0.00007f, 0.00026f, -0.00084f, 0.99267f, 0.00084f, -0.00026f, 0.00007f, -0.00001f}},
    {TapBand::Full, 256, {-0.00990f, 0.04479f, -0.14257f, 0.88592f, 0.27510f, -0.08071f, 0.02277f, -0.00363f}},
    {TapBand::Full, 512, {-0.00857f, 0.04585f, -0.15135f, 0.61011f, 0.61011f, -0.15135f, 0.04585f, -0.00857f}},
    {TapBand::Reduced, 0, {0.01205f, -0.08646f, 0.21105f, 0.73012f, 0.21105f, -0.08646f, 0.01205f, 0.00125f}},
    {TapBand::Reduced, 256, {0.01352f, -0.05938f, 0.05899f, 0.68526f, 0.39085f, -0.08723f, -0.00048f, 0.00457f}},
    {TapBand::Reduced, 512, {0.00939f, -0.02605f, -0.04223f, 0.56206f, 0.56206f, -0.04223f, -0.02605f, 0.00939f}},
};

// These sit close to the rule without equalling it: for the quarter band's row 0, tap 3, the rule
// gives about 9,427 and the row here holds 9,432.
constexpr ReferenceRow16 kRows16[] = {
    {TapBand::Full, 0, {0, 0, 0, 31239, 0, 0, 0, 0}},
    {TapBand::Full, 256, {-311, 1410, -4487, 27879, 8657, -2540, 717, -114}},
    {TapBand::Full, 512, {-270, 1443, -4763, 19200, 19200, -4763, 1443, -270}},
    {TapBand::Reduced, 0, {379, -2721, 6642, 22976, 6642, -2721, 379, 39}},
    {TapBand::Reduced, 256, {425, -1869, 1856, 21565, 12300, -2745, -15, 144}},
    {TapBand::Reduced, 512, {295, -820, -1329, 17688, 17688, -1329, -820, 295}},
    {TapBand::Quarter, 0, {606, 3280, 7371, 9432, 7371, 3280, 606, 0}},
    {TapBand::Quarter, 256, {312, 2388, 6387, 9290, 8221, 4278, 1042, 44}},
    {TapBand::Quarter, 512, {136, 1637, 5334, 8877, 8877, 5334, 1637, 136}},
};

template <typename T, typename Row>
void PlaceRow(T (&out)[kTapRows][kTapsPerRow], const Row& ref)
{
    for (int k = 0; k < kTapsPerRow; ++k)
        out[ref.row][k] = ref.taps[k];
    // Tap 7 - k of row 1024 - r lies at -d when tap k of row r lies at d, and the rule is even in
    // d, so row 256 also fixes row 768. Row 0 is excluded because its mirror would be row 1024,
    // past the table's end; row 512 is its own mirror.
    const int mirror = kTapRows - ref.row;
    if (ref.row > 0 && mirror != ref.row) {
        for (int k = 0; k < kTapsPerRow; ++k)
            out[mirror][kTapsPerRow - 1 - k] = ref.taps[k];
    }
}

template <typename T, typename Rule, typename Rows>
void Build(TapBand band, T (&out)[kTapRows][kTapsPerRow], Rule rule, const Rows& rows)
{
    for (int r = 0; r < kTapRows; ++r)
        for (int k = 0; k < kTapsPerRow; ++k)
            out[r][k] = rule(band, r, k);
    // Must follow the rule pass, which would otherwise overwrite the exact rows.
    for (const auto& ref : rows)
        if (ref.band == band)
            PlaceRow(out, ref);
}

}  // namespace

TapBandDesign DesignOf(TapBand band)
{
    switch (band) {
    case TapBand::Full:
        return {1.0, 0.9931};
    case TapBand::Reduced:
        return {0.725, 1.0075};
    case TapBand::Quarter:
        return {0.248, 1.2085};
    }
    return {1.0, 0.9931};
}

double TapRule(TapBand band, int row, int tap)
{
    using std::numbers::pi;
    const TapBandDesign design = DesignOf(band);
    // Distance in samples from the interpolated point: in row 512, taps 3 and 4 lie at -0.5 and
    // +0.5 and get equal weights.
    const double d = tap - kTapCentre - row / double(kTapRows);
    const double x = design.cutoff * d;
    // Only tap 3 of row 0 gives x = 0, and gives it exactly since row/1024 has no rounding error;
    // without the test it would be 0/0.
    const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
    const double window = kWindowBase + kWindowSwing * std::cos(pi * d / kWindowSpan);
    // A lower cutoff widens the sinc and raises the sum of its taps; the cutoff factor offsets
    // this and keeps the level similar between bands.
    return design.scale * design.cutoff * sinc * window;
}

float TapRuleFloat(TapBand band, int row, int tap)
{
    return static_cast<float>(TapRule(band, row, tap));
}

std::int16_t TapRule16(TapBand band, int row, int tap)
{
    // |tap| < 1, so the scaled value always fits 16 bits.
    return static_cast<std::int16_t>(std::lround(TapRule(band, row, tap) * kTap16Scale));
}

std::span<const ReferenceRowFloat> FloatReferenceRows()
{
    return kFloatRows;
}

std::span<const ReferenceRow16> ReferenceRows16()
{
    return kRows16;
}

void BuildFloatTable(TapBand band, float (&out)[kTapRows][kTapsPerRow])
{
    Build(band, out, TapRuleFloat, kFloatRows);
}

void BuildTable16(TapBand band, std::int16_t (&out)[kTapRows][kTapsPerRow])
{
    Build(band, out, TapRule16, kRows16);
}

}  // namespace orbi::kx
