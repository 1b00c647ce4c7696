// The rule the interpolation tap tables are built from, and the rows fixed exactly.
// Used by the table generator at build time and by the tests; not on the render path.
#pragma once

#include <cstdint>
#include <span>

#include "engine/dsp/dsp_constants.h"

namespace orbi::kx {

// The three pass bands of the tables. The floating-point form has no quarter band.
enum class TapBand : std::uint8_t { Full, Reduced, Quarter };

struct TapBandDesign {
    double cutoff;  // relative to half the sample rate
    double scale;   // gain applied to every tap
};

TapBandDesign DesignOf(TapBand band);

// Tap k of row r: scale x cutoff x sinc(cutoff x d) x w(d), d = k - 3 - r/1024, with the
// raised-cosine window w(d) = 0.5207 + 0.4788 cos(pi d / 4.12).
double TapRule(TapBand band, int row, int tap);
float TapRuleFloat(TapBand band, int row, int tap);      // rounded to float
std::int16_t TapRule16(TapBand band, int row, int tap);  // x 31,469.4, rounded

// Rows whose values are fixed exactly; every other tap follows the rule within
// kFloatTapTolerance / kTap16Tolerance.
struct ReferenceRowFloat {
    TapBand band;
    int row;
    float taps[kTapsPerRow];
};
struct ReferenceRow16 {
    TapBand band;
    int row;
    std::int16_t taps[kTapsPerRow];
};
std::span<const ReferenceRowFloat> FloatReferenceRows();
std::span<const ReferenceRow16> ReferenceRows16();

// A complete table: the rule, then the reference rows and their mirror images
// (row 1024 - r is row r with its taps reversed).
void BuildFloatTable(TapBand band, float (&out)[kTapRows][kTapsPerRow]);
void BuildTable16(TapBand band, std::int16_t (&out)[kTapRows][kTapsPerRow]);

}  // namespace orbi::kx
