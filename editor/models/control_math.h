#pragma once
// What the editor's custom controls compute, without a window: the accelerated spin button's
// zones, drag, double-click jump and right-click step, and the mixed slider's click position.

#include <optional>

namespace orbiedit {

// The spin button's parts along its axis: the first arrow covers [0, z1), the middle zone
// [z1, z2], the second arrow (z2, end].
struct SpinZones {
  int z1 = 0;
  int z2 = 0;
};
enum class SpinPart { kFirst, kMiddle, kSecond };

// Zones for an axis of `length` pixels: margin m = 5 with the drag zone, 1 without; the
// middle zone is then narrowed a pixel from each side at a time until it is at most m wide.
SpinZones ComputeSpinZones(int length, bool dragZone);
SpinPart HitSpinPart(const SpinZones& zones, int coordinate);

// The position while dragging the middle zone: one unit per pixel from the press, upwards
// positive on a vertical spin, clamped to [lower, upper] (in either order).
int SpinDragPosition(int pressPosition, int pressCoordinate, int coordinate, bool vertical, int lower,
                     int upper);
// A double click on the middle zone: from one limit to the other; between them, to the
// nearer limit (upper when half way).
int SpinDoubleClickPosition(int position, int lower, int upper);
// A right click: up by `step` in the first arrow, down in the second, clamped.
int SpinRightClickPosition(int position, int step, SpinPart part, int lower, int upper);

// A press on a mixed slider at x: the fraction of the channel between the thumb's half widths,
// clamped to 0..1, gives lower + (upper - lower) * fraction (truncated). No position when the
// channel leaves no width.
std::optional<int> MixedSliderClickPosition(int x, int channelLeft, int channelRight, int thumbHalfWidth,
                                            int lower, int upper);

}  // namespace orbiedit
