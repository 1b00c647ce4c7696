/*
 * Turns mouse coordinates into positions for spin controls and sliders. ComputeSpinZones divides
 * the control, HitSpinPart names the part hit, and the position functions clamp their results,
 * using wider arithmetic to avoid int overflow.
 */
#include "editor/models/control_math.h"

#include <algorithm>
#include <cstdlib>

namespace orbiedit {

namespace {

// Clamps to [lower, upper] given in either order; wide enough for a step past the int range.
int ClampToRange(long long value, int lower, int upper) {
  return static_cast<int>(std::clamp<long long>(value, std::min(lower, upper), std::max(lower, upper)));
}

}  // namespace

// Narrows the middle from both ends until it is at most m wide: length 30 with a drag zone ends at
// 13 and 17. Short controls skip this; length 12 gives 5 and 7.
SpinZones ComputeSpinZones(int length, bool dragZone) {
  const int m = dragZone ? 5 : 1;
  SpinZones zones{m, length - m};
  if (m < length - 2 * m) {
    while (zones.z2 - zones.z1 > m) {
      ++zones.z1;
      --zones.z2;
    }
  }
  return zones;
}

SpinPart HitSpinPart(const SpinZones& zones, int coordinate) {
  if (coordinate < zones.z1) return SpinPart::kFirst;
  if (coordinate <= zones.z2) return SpinPart::kMiddle;
  return SpinPart::kSecond;
}

int SpinDragPosition(int pressPosition, int pressCoordinate, int coordinate, bool vertical, int lower,
                     int upper) {
  // Coordinates grow downwards, so dragging up raises the position.
  const long long d = vertical ? static_cast<long long>(pressCoordinate) - coordinate
                               : static_cast<long long>(coordinate) - pressCoordinate;
  return ClampToRange(pressPosition + d, lower, upper);
}

int SpinDoubleClickPosition(int position, int lower, int upper) {
  if (position == lower) return upper;
  if (position == upper) return lower;
  const long long toUpper = std::abs(static_cast<long long>(upper) - position);
  const long long toLower = std::abs(static_cast<long long>(position) - lower);
  // Jumps to the nearer end, ties going up: in 0-100, 30 gives 0 and 50 gives 100.
  return toUpper <= toLower ? upper : lower;
}

int SpinRightClickPosition(int position, int step, SpinPart part, int lower, int upper) {
  if (part == SpinPart::kMiddle) return position;
  const long long moved =
      part == SpinPart::kFirst ? static_cast<long long>(position) + step : static_cast<long long>(position) - step;
  return ClampToRange(moved, lower, upper);
}

std::optional<int> MixedSliderClickPosition(int x, int channelLeft, int channelRight, int thumbHalfWidth,
                                            int lower, int upper) {
  const int start = channelLeft + thumbHalfWidth;
  const int width = channelRight - thumbHalfWidth - start - 2;
  // Too narrow a channel has no position, and this also prevents division by zero.
  if (width <= 0) return std::nullopt;
  const double fraction = std::clamp(static_cast<double>(x - start) / width, 0.0, 1.0);
  return lower + static_cast<int>((static_cast<double>(upper) - lower) * fraction);
}

}  // namespace orbiedit
