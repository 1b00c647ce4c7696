/*
 * Turns articulation parameters into what the keyboard graph shows: the display range, the axis
 * ticks and the value texts, plus the widths of keys. The table keeps one row per parameter id,
 * and ComputeDisplayRange snaps such a row to a round range that AxisTicks then divides and
 * labels. Ranges and ticks stay in raw integer units; the scale is applied only when a label is
 * made. The key functions work from the width ladder alone and hold no state.
 */
#include "editor/models/kbgraph_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "instfile/vox.h"

namespace orbiedit {

namespace {

struct RowGroup {
  std::vector<int> ids;
  ParamDisplayRow row;
};

const std::vector<RowGroup>& InitialRows() {
  static const std::vector<RowGroup> groups = {
      {{0}, {0, 2400, 100, 9600, 100, "dB"}},
      {{1, 4, 9, 12}, {0, 1000, 10, 1000, 10, "%"}},
      {{2, 3, 6, 7, 8, 10, 11, 14, 15, 16}, {0, 1000, 100, 6000, 100, "sec"}},
      {{5, 13}, {0, 1000, 100, 6100, 100, "sec"}},
      {{17, 18, 21, 22, 24, 25, 27, 28}, {-1200, 1200, 100, 1200, 1, "cents"}},
      {{19}, {0, 1000, 100, 1000, 100, "sec"}},
      {{20, 23, 26}, {10, 1000, 100, 1000, 100, "Hz"}},
      {{29}, {0, 100, 10, 1000, 1, "units"}},
      {{30}, {1, 127, 127, 127, 1, "vel"}},
      {{31, 32, 33, 34, 36, 37}, {0, 127, 127, 127, 1, " "}},
      {{35}, {-64, 64, 64, 64, 1, " "}},
      {{38}, {-1200, 50, 50, 1200, 1, "cents"}},
      {{39, 40, 41, 42}, {0, 127, 127, 127, 1, "vel"}},
  };
  return groups;
}

// Left and right widening per key width of the ladder, white keys C D E F G A B.
constexpr int kWideningLeft[7][7] = {
    {0, 1, 1, 0, 1, 1, 1}, {0, 1, 2, 0, 1, 1, 2}, {0, 2, 3, 0, 2, 2, 2}, {0, 3, 3, 0, 3, 3, 3},
    {0, 5, 5, 0, 5, 5, 5}, {0, 6, 6, 0, 6, 6, 6}, {0, 7, 7, 0, 7, 7, 7},
};
// The zero columns pair up: E and B do not widen to the right, nor F and C to the left, because no
// black key lies between them.
constexpr int kWideningRight[7][7] = {
    {1, 1, 0, 1, 1, 1, 0}, {1, 0, 0, 1, 1, 0, 0}, {2, 1, 0, 2, 2, 2, 0}, {2, 2, 0, 2, 2, 2, 0},
    {4, 4, 0, 4, 4, 4, 0}, {5, 5, 0, 5, 5, 5, 0}, {6, 6, 0, 6, 6, 6, 0},
};

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// These ids snap in steps of 1, so a maximum of 127 stays 127 instead of dropping to 120.
bool Granular(int param) { return (param >= 30 && param <= 36) || (param >= 39 && param <= 42); }

}  // namespace

// The groups together cover ids 0-42. The array has no other initial values, so an id missing from
// the groups would be left uninitialised.
ParamDisplayTable::ParamDisplayTable() {
  for (const RowGroup& group : InitialRows())
    for (const int id : group.ids) m_rows[static_cast<std::size_t>(id)] = group.row;
}

ParamDisplayRow& ParamDisplayTable::Row(int param) {
  return m_rows[static_cast<std::size_t>(param >= 0 && param < kKbParamCount ? param : 0)];
}

const ParamDisplayRow& ParamDisplayTable::Row(int param) const {
  return m_rows[static_cast<std::size_t>(param >= 0 && param < kKbParamCount ? param : 0)];
}

DisplayRange ComputeDisplayRange(int param, const ParamDisplayRow& row) {
  const int minimum = row.minimum < 0 ? -row.maximum : row.minimum;
  int d = 1;
  if (!Granular(param)) {
    // The step shrinks while it exceeds the maximum, so a small maximum does not snap to 0: scale
    // 1000 with maximum 100 ends at step 100.
    d = std::max(static_cast<int>(row.scale), 10);
    while (row.maximum < d && d > 1) d /= 10;
  }
  DisplayRange range;
  range.minimum = minimum - minimum % d;
  range.maximum = row.maximum - row.maximum % d;
  range.zoomMaximum = row.zoomMaximum;
  range.scale = row.scale;
  range.unit = row.unit;
  return range;
}

// Grows in powers of ten until at most ten steps fit, then adjusts: a span of 2400 reaches 1000,
// holds only two steps and is halved to 500. An empty span gives 1, so the result can be divided
// by.
int AxisTickStep(int minimum, int maximum) {
  const int t = maximum - minimum;
  int v = 1;
  if (t > 10)
    while (t / v > 10) v *= 10;
  if (t / v > 7) v *= 5;
  if (t / v < 3 && v > 1) v /= 2;
  return v;
}

std::vector<AxisTick> AxisTicks(const DisplayRange& range) {
  std::vector<AxisTick> ticks;
  const int v = AxisTickStep(range.minimum, range.maximum);
  // The remainder truncates toward zero, so -1200 with step 500 starts at -1000, inside the range.
  // A minimum of 0 or more moves on one step, which leaves the bottom of the axis without a tick.
  int tick = range.minimum - range.minimum % v;
  if (range.minimum >= 0) tick += v;
  for (; tick <= range.maximum; tick += v)
    ticks.push_back({tick, tick != range.maximum, AxisLabel(tick / range.scale)});
  return ticks;
}

std::string AxisLabel(double value) {
  const double magnitude = std::fabs(value);
  return Format(magnitude >= 100 ? "%.0f" : magnitude >= 1 ? "%.1f" : "%.2f", value);
}

int ValidKeyWidth(int keyWidth) {
  return std::find(kKeyWidthLadder.begin(), kKeyWidthLadder.end(), keyWidth) != kKeyWidthLadder.end() ? keyWidth : 7;
}

int StepKeyWidth(int keyWidth, bool zoomIn) {
  const auto at = std::find(kKeyWidthLadder.begin(), kKeyWidthLadder.end(), keyWidth);
  if (at == kKeyWidthLadder.end()) return ValidKeyWidth(keyWidth);
  if (zoomIn) return at + 1 == kKeyWidthLadder.end() ? keyWidth : *(at + 1);
  return at == kKeyWidthLadder.begin() ? keyWidth : *(at - 1);
}

bool IsBlackKey(int note) {
  const int k = ((note % 12) + 12) % 12;
  return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

// Finds the table row by ladder position and the column by white key: width 7 and note 62 (D) give
// 3 left and 2 right.
KeyWidening WhiteKeyWidening(int keyWidth, int note) {
  static constexpr int kWhiteIndex[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
  const auto at = std::find(kKeyWidthLadder.begin(), kKeyWidthLadder.end(), keyWidth);
  const int white = kWhiteIndex[((note % 12) + 12) % 12];
  if (at == kKeyWidthLadder.end() || white < 0) return {0, 0};
  const auto w = static_cast<std::size_t>(at - kKeyWidthLadder.begin());
  return {kWideningLeft[w][white], kWideningRight[w][white]};
}

std::string BarValueText(int param, double value) {
  switch (param) {
    case 5:
    case 13:
      // At full zoom these two ids reach 61 (6100 / 100), so the end of their scale reads as
      // endless.
      if (value > 60) return "Infinite";
      return Format("%.3f", value);
    case 2:
    case 3:
    case 6:
    case 10:
    case 11:
    case 14:
    case 19:
      return Format("%.3f", value);
    case 37: {
      char name[16] = "";
      CVoxWave::NotenumToString(static_cast<int>(std::lround(value)), name, sizeof name);
      return std::string(name) + "  ";
    }
    default:
      return Format("%.2f", value);
  }
}

}  // namespace orbiedit
