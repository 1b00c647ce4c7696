#pragma once
// What a dimension-grid cell shows: its sample's name, the display parameter's value as text and
// bar, and the small envelope drawing, as numbers for the widget to paint.

#include <cstdint>
#include <string>
#include <vector>

#include "editor/models/grid_geometry.h"
#include "instfile/subregion.h"

class CVoxFile;

namespace orbiedit {

// The name a cell shows for its wave index: the pool wave's name, "Not mapped" for -1,
// "Bad index" for another negative index or one past the pool.
std::string CellSampleName(const CVoxFile& file, int waveIndex);

// The value text of display parameter `param`.
std::string CellValueText(int param, double value, const std::string& unit);

// Length of the value bar in pixels: |scale x value / maximum| of the cell width, at most the
// width (0 when the maximum is 0).
int CellBarLength(double scale, double value, double maximum, int cellWidth);

// The envelope parameters drawn (display parameters 1-6 draw EG1, 9-14 EG2).
bool IsEnvelopeParam(int param);

// Stage times in hundredths of a second; 2,000,000 s or more counts as 2,000,000,000.
std::int64_t EnvelopeHundredths(double seconds);

struct GridSegment {
  GridPoint from;
  GridPoint to;
  bool operator==(const GridSegment&) const = default;
};

struct EnvelopeDrawing {
  std::vector<GridSegment> gridLines;  // grey: one per whole second, level lines
  std::vector<GridPoint> curve;        // the envelope, clipped to the time window
  std::vector<GridSegment> cutMarks;   // red: two when the release did not fit
};

// The drawing of `env` in `area` (pixels) over a time window of `windowMs` thousandths of a
// second and levels 0-100 %.
EnvelopeDrawing DrawEnvelope(const CVoxSubregion::Envelope& env, int windowMs, const GridRect& area);

}  // namespace orbiedit
