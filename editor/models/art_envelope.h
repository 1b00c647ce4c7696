#pragma once
// The envelope graph without its window: five break points from an envelope, the mapping
// between points and pixels, the grid, and the drag of a point back into envelope values.
// Also the envelope pages' own steps around it (the Apply's rounding, what the graph's
// notice hands the page).

#include <array>
#include <cstdint>

#include "editor/models/art_sheet_model.h"

namespace orbiedit {

// The block a page and its graph exchange (seconds and percent); hold is carried unchanged.
struct EnvelopeBlock {
  double attack = 0, decay1 = 0, sustain = 0, release = 0, decay2 = 0, preAttack = 0;
  int hold = 0;
};

struct EnvelopePoint {
  int timeMs = 0;
  int level = 0;  // percent
  bool operator==(const EnvelopePoint&) const = default;
};
using EnvelopePoints = std::array<EnvelopePoint, 5>;

// P0 (0, pre-attack), P1 (attack, 100), P2 (+decay 1, sustain), P3 (+decay 2 or +1 s when
// infinite, sustain), P4 (+release, 0); times truncated to milliseconds.
EnvelopePoints ComputeEnvelopePoints(const EnvelopeBlock& envelope, bool infinite);

// Vertical grid step: 10 ms, times 10 while the range holds more than 50 steps.
int GridStepMs(int rangeMs);

// One drawn segment of the curve: from a to b in (ms, %) as doubles.
struct EnvelopeSegment {
  double t0, l0, t1, l1;
  bool dotted;  // decay 2 while infinite
};
// The visible curve: the segments up to the range's end, the last one cut there.
int VisibleSegments(const EnvelopePoints& points, bool infinite, int rangeMs, std::array<EnvelopeSegment, 4>& out);

class EnvelopeGraphModel {
 public:
  void SetEnvelope(const EnvelopeBlock& envelope, bool infinite);
  void SetTimeRange(int ms) { m_rangeMs = ms; }
  void SetSize(int width, int height) {
    m_width = width;
    m_height = height;
  }
  // Returns whether it changed.
  bool SetMixed(bool mixed);

  const EnvelopeBlock& Envelope() const { return m_envelope; }
  bool Infinite() const { return m_infinite; }
  const EnvelopePoints& Points() const { return m_points; }
  int TimeRangeMs() const { return m_rangeMs; }
  bool Mixed() const { return m_mixed; }
  int DraggedPoint() const { return m_dragged; }
  bool FineHorizontal() const { return m_fineH; }
  bool FineVertical() const { return m_fineV; }

  // Client pixels: time 0 and 100 % at (1, 1), the range's end and 0 % at (width, height).
  double TimeToX(double ms) const;
  double LevelToY(double level) const;
  double XToTime(int x) const;
  double YToLevel(int y) const;
  // The point whose handle square (3 pixels each side) holds the pixel, P4 first; -1 none.
  int HitTest(int x, int y) const;

  // Button down: picks the hit point (none with the left button still captures). Returns
  // whether the page is to be notified (a point was picked up).
  bool Press(int x, int y, bool right);
  // A move while a point is dragged: moves it and recomputes the envelope. True when moved.
  bool Move(int x, int y);
  void Release();

 private:
  void MovePointTo(int index, int timeMs, int level);

  EnvelopeBlock m_envelope;
  bool m_infinite = false;
  EnvelopePoints m_points{};
  int m_rangeMs = 10000;
  int m_width = 1, m_height = 1;
  bool m_mixed = false;
  int m_dragged = -1;
  int m_lastX = 0, m_lastY = 0;
  bool m_fineH = false, m_fineV = false;
};

// --- Envelope page steps -----------------------------------------------------------------------

// The page's set of changed and mixed fields and its two target boxes.
struct ArtPageState {
  std::uint32_t changed = 0;
  std::uint32_t mixed = 0;
  bool entire = false;
  bool similar = false;
  void MarkChanged(std::uint32_t bits) {
    changed |= bits;
    mixed &= ~bits;
  }
};

// The page's values as the graph takes them.
EnvelopeBlock EnvelopeOf(const ArtEgLfoValues& values);
// Notice 0x800B: the graph's envelope into the page (decay 2 = 60 when infinite; hold kept).
void TakeGraphEnvelope(const EnvelopeGraphModel& graph, ArtEgLfoValues& values);
// Apply steps 2 and 3 of EG/LFO1 and EG/LFO2: decay 1 at least 0.005, then the rounding.
void PrepareEgLfoApply(ArtEgLfoValues& values);
// Enter's first step: a decay 2 above 60 becomes 60.
void CapDecay2(ArtEgLfoValues& values);
// The Apply's rounding of EG/LFO3.
void PrepareEg3Apply(ArtEg3Values& values);

}  // namespace orbiedit
