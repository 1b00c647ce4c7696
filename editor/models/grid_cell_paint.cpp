/*
 * Converts the data of one dimension-grid cell into text, a bar length and line coordinates,
 * without painting anything. The envelope drawing first turns stage times into whole hundredths of
 * a second, then maps them to pixels inside the given area. A release that would run past the time
 * window is brought into view by shortening the flat stage before it, and cut marks show that this
 * happened.
 */
#include "editor/models/grid_cell_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "instfile/voxfile.h"
#include "instfile/wave.h"

namespace orbiedit {

std::string CellSampleName(const CVoxFile& file, int waveIndex) {
  if (waveIndex == -1) return "Not mapped";
  const CVoxWave* wave = file.GetWave(waveIndex);
  if (waveIndex < 0 || !wave) return "Bad index";
  return wave->GetName();
}

std::string CellValueText(int param, double value, const std::string& unit) {
  char text[96];
  switch (param) {
    case ARTPARAM_UPPER_VELOCITY:
      std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
      return text;
    case ARTPARAM_PAN:
      if (value > 0) std::snprintf(text, sizeof text, "%.0f right", value);
      else if (value < 0) std::snprintf(text, sizeof text, "%.0f left", value);
      else return "center";
      return text;
    case ARTPARAM_UNITY_NOTE:
      CVoxWave::NotenumToString(static_cast<int>(value), text, sizeof text);  // "*" off the keyboard
      return text;
    default:
      break;
  }
  // Tested apart from the switches because it depends on the value too: exactly 60 still prints as
  // a number.
  if ((param == ARTPARAM_EG1_DECAY2 || param == ARTPARAM_EG2_DECAY2) && value > 60) return "infinite";
  switch (param) {
    case ARTPARAM_EG1_ATTACK: case ARTPARAM_EG1_DECAY1: case ARTPARAM_EG1_DECAY2: case ARTPARAM_EG1_RELEASE:
    case ARTPARAM_EG2_ATTACK: case ARTPARAM_EG2_DECAY1: case ARTPARAM_EG2_DECAY2: case ARTPARAM_EG2_RELEASE:
    case ARTPARAM_EG3_ATTACK:
      std::snprintf(text, sizeof text, "%.3f %s", value, unit.c_str());
      return text;
    default:
      std::snprintf(text, sizeof text, "%.2f %s", value, unit.c_str());
      return text;
  }
}

int CellBarLength(double scale, double value, double maximum, int cellWidth) {
  if (maximum == 0 || cellWidth <= 0) return 0;
  const double fraction = std::fabs(scale * value / maximum);
  // The negated test sends NaN to the full width as well, so it never reaches the cast to int.
  // Scale 1, value 64, maximum 127 and width 50 give 25.
  if (!(fraction < 1.0)) return cellWidth;  // also NaN
  return static_cast<int>(fraction * cellWidth);
}

bool IsEnvelopeParam(int param) {
  return (param >= ARTPARAM_EG1_PREATTACK && param <= ARTPARAM_EG1_RELEASE) ||
         (param >= ARTPARAM_EG2_PREATTACK && param <= ARTPARAM_EG2_RELEASE);
}

// Zero, negative and NaN times become 0. The upper limit keeps the stage sums and the later
// multiplication by the pixel width well within 64 bits.
std::int64_t EnvelopeHundredths(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 2000000.0) return 2000000000;
  return std::llround(seconds * 100.0);
}

namespace {

struct Level {
  std::int64_t t;  // hundredths of a second
  double level;    // percent
};

}  // namespace

EnvelopeDrawing DrawEnvelope(const CVoxSubregion::Envelope& env, int windowMs, const GridRect& area) {
  EnvelopeDrawing out;
  const std::int64_t window = windowMs / 10;
  // Last pixel offsets, not sizes: level 100 falls on area.top and level 0 on area.bottom - 1.
  const int w = area.Width() - 1, h = area.Height() - 1;
  if (window <= 0 || w < 1 || h < 1) return out;
  auto x = [&](std::int64_t t) { return area.left + static_cast<int>(t * w / window); };
  auto y = [&](double level) { return area.bottom - 1 - static_cast<int>(std::lround(level * h / 100.0)); };

  for (std::int64_t t = 100; t < window; t += 100) out.gridLines.push_back({{x(t), area.top}, {x(t), area.bottom - 1}});
  const int quarter = h * 25 / 100;
  // Fewer level lines as the area gets lower: h = 40 gives a line per 25 %, h = 16 one per 50 %,
  // and h = 6 only the lines at 0 and 100.
  const int step = quarter <= 1 ? 100 : quarter < 5 ? 50 : 25;
  for (int level = 0; level <= 100; level += step) out.gridLines.push_back({{area.left, y(level)}, {area.right - 1, y(level)}});

  const std::int64_t a = EnvelopeHundredths(env.attack), d1 = EnvelopeHundredths(env.decay1);
  const std::int64_t d2 = EnvelopeHundredths(env.decay2), r = EnvelopeHundredths(env.release);
  const double sustain = std::clamp(env.sustain, 0.0, 100.0), pre = std::clamp(env.preAttack, 0.0, 100.0);
  std::int64_t flatEnd = a + d1 + d2;
  if (window - flatEnd < r) {
    // With window 500, attack 10, decay1 20, decay2 500 and release 100, the flat stage ends at
    // 400 instead of 530 and the release ends exactly at the edge. The second operand keeps a flat
    // piece of a twentieth of the window when the release is too long even for that.
    flatEnd = std::max(window - r, a + d1 + window / 20);
    // Marks beyond the window would not be seen.
    if (const std::int64_t t = flatEnd - window / 40; t <= window) {
      const int mark = x(t);
      for (int dx : {-1, 1}) out.cutMarks.push_back({{mark + dx, y(sustain - 5)}, {mark + dx, y(sustain + 5)}});
    }
  }
  const Level points[] = {{0, pre}, {a, 100}, {a + d1, sustain}, {flatEnd, sustain}, {flatEnd + r, 0}};
  out.curve.push_back({x(0), y(pre)});
  for (std::size_t i = 1; i < std::size(points); ++i) {
    const Level& p = points[i - 1];
    const Level& q = points[i];
    if (q.t <= window) {
      out.curve.push_back({x(q.t), y(q.level)});
      continue;
    }
    // The segment leaves the window: it ends at the window's edge.
    const double level = p.level + (q.level - p.level) * static_cast<double>(window - p.t) / static_cast<double>(q.t - p.t);
    out.curve.push_back({x(window), y(level)});
    break;
  }
  return out;
}

}  // namespace orbiedit
