#pragma once
// The keyboard graph's value scale: the display table of the articulation parameters, the
// range a parameter is shown over, the value axis' ticks and labels, the texts beside a
// dragged bar, the key-width ladder and the widening of white keys under a playing note.

#include <array>
#include <string>
#include <vector>

namespace orbiedit {

inline constexpr int kKbParamCount = 43;  // ARTPARAM ids 0-42

// One parameter's row: raw units are displayed units x scale.
struct ParamDisplayRow {
  int minimum;
  int maximum;  // changed by the zoom trackbar
  int zoomMinimum;
  int zoomMaximum;
  double scale;
  const char* unit;
};

// The display table of every parameter. The application owns one for all its graphs (the
// trackbar's maximum is seen by every graph of the process); it is never saved.
class ParamDisplayTable {
 public:
  ParamDisplayTable();  // the initial rows
  // Ids outside 0-42 read row 0.
  ParamDisplayRow& Row(int param);
  const ParamDisplayRow& Row(int param) const;

 private:
  std::array<ParamDisplayRow, kKbParamCount> m_rows;
};

// The range the graph shows, in raw units.
struct DisplayRange {
  int minimum = 0;
  int maximum = 100;
  int zoomMaximum = 100;
  double scale = 1.0;
  std::string unit;
  bool operator==(const DisplayRange&) const = default;
};
// The row's range snapped to the parameter's granularity.
DisplayRange ComputeDisplayRange(int param, const ParamDisplayRow& row);

struct AxisTick {
  int raw;            // value in raw units
  bool mark;          // a 4-pixel mark (every tick but the maximum)
  std::string label;  // raw / scale
};
// The tick step of a range (raw units).
int AxisTickStep(int minimum, int maximum);
std::vector<AxisTick> AxisTicks(const DisplayRange& range);
// "%.0f" from 100 up (absolute), "%.1f" from 1, else "%.2f".
std::string AxisLabel(double value);

// The text beside a dragged bar's handle.
std::string BarValueText(int param, double value);

// The key widths a user zooms through, narrowest first.
inline constexpr std::array<int, 7> kKeyWidthLadder = {2, 3, 5, 7, 10, 12, 14};
// A width of the ladder as given; anything else 7.
int ValidKeyWidth(int keyWidth);
// The next width up (in) or down the ladder; the same width at its ends.
int StepKeyWidth(int keyWidth, bool zoomIn);

bool IsBlackKey(int note);
// How far the lower part of a white key reaches past its semitone slot, left and right, in
// pixels (0 and 0 for black keys and widths outside the ladder).
struct KeyWidening {
  int left;
  int right;
  bool operator==(const KeyWidening&) const = default;
};
KeyWidening WhiteKeyWidening(int keyWidth, int note);

}  // namespace orbiedit
