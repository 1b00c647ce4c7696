#pragma once
// Plain geometry and colours the case grids and the dimension grid share with their widgets.

#include <cstdint>
#include <utility>

#include "editor/models/editor_ids.h"
#include "host/core/ui/rules/kit_geometry.h"

namespace orbiedit {

// Client pixels; a rectangle's right and bottom are exclusive.
using GridPoint = orbi::host::KitPoint;
using GridRect = orbi::host::KitRect;

inline bool GridContains(const GridRect& r, GridPoint p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline bool GridIntersects(const GridRect& a, const GridRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
// Left/top and right/bottom swapped where a band was dragged up or left.
inline GridRect GridNormalized(GridRect r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

using GridRgb = std::uint32_t;  // 0xRRGGBB
constexpr GridRgb GridColour(int r, int g, int b) {
  return (static_cast<GridRgb>(r) << 16) | (static_cast<GridRgb>(g) << 8) | static_cast<GridRgb>(b);
}

inline constexpr GridRgb kGridCurrentCase = GridColour(155, 185, 145);
inline constexpr GridRgb kGridSelectedCase = GridColour(205, 220, 200);
inline constexpr GridRgb kGridUnselectedCase = GridColour(255, 255, 255);
inline constexpr GridRgb kGridTickBar = GridColour(220, 220, 220);
inline constexpr GridRgb kGridEmptyFocused = GridColour(159, 175, 167);
inline constexpr GridRgb kGridEmptyUnfocused = GridColour(170, 180, 175);
inline constexpr GridRgb kGridValueBar = GridColour(255, 255, 40);
inline constexpr GridRgb kGridAxisStrip = GridColour(220, 220, 220);
inline constexpr GridRgb kGridPlayedVelocity = GridColour(135, 175, 175);
inline constexpr GridRgb kGridEnvelopeLines = GridColour(192, 192, 192);
inline constexpr GridRgb kGridEnvelopeCurrent = GridColour(35, 35, 224);
inline constexpr GridRgb kGridCaptionUnassigned = GridColour(92, 92, 92);


// What a press asks of the widget.
enum class GridPress {
  Ignored,     // nothing happened
  Beep,        // refused while the document is being saved
  Done,        // handled; nothing to track
  TrackBand,   // handled; track a rubber band from the press point, then call EndBand
  DragBound,   // a velocity-boundary drag began: capture and confine the pointer
};

}  // namespace orbiedit
