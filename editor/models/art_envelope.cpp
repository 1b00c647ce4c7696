/*
 * Converts an envelope in seconds and percent into five break points, maps them to pixels, and
 * turns a dragged point back into envelope values. SetEnvelope computes the points; Press picks
 * one, Move translates the mouse position, and MovePointTo updates points and envelope together so
 * that they agree. The size and time range must be set before the pixel mapping means anything.
 * The functions at the end carry values between a page and the graph and tidy them for Apply.
 */
#include "editor/models/art_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "editor/models/art_values.h"

namespace orbiedit {

// Times add up from left to right: attack 0.5, decay 1 of 1, decay 2 of 2 and release 0.25 put the
// points at 0, 500, 1500, 3500 and 3750 ms. When infinite, the last two lie at 2500 and 2750.
EnvelopePoints ComputeEnvelopePoints(const EnvelopeBlock& e, bool infinite) {
  EnvelopePoints p;
  const double t1 = e.attack * 1000.0;
  const double t2 = t1 + e.decay1 * 1000.0;
  const double t3 = t2 + (infinite ? 1000.0 : e.decay2 * 1000.0);
  const double t4 = t3 + e.release * 1000.0;
  p[0] = {0, static_cast<int>(e.preAttack)};
  p[1] = {static_cast<int>(t1), 100};
  p[2] = {static_cast<int>(t2), static_cast<int>(e.sustain)};
  p[3] = {static_cast<int>(t3), static_cast<int>(e.sustain)};
  p[4] = {static_cast<int>(t4), 0};
  return p;
}

int GridStepMs(int rangeMs) {
  int g = 10;
  while (rangeMs / g > 50) g *= 10;
  return g;
}

int VisibleSegments(const EnvelopePoints& p, bool infinite, int rangeMs, std::array<EnvelopeSegment, 4>& out) {
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    EnvelopeSegment s{double(p[i].timeMs), double(p[i].level), double(p[i + 1].timeMs), double(p[i + 1].level),
                      infinite && i == 2};
    if (s.t0 >= rangeMs) break;
    if (s.t1 > rangeMs) {
      // Linear interpolation at the cut: a rise from 0 to 100 % over 1000 ms ends at 25 % with a
      // range of 250. The divisor is positive, because the segment starts before the range's end
      // and finishes after it.
      s.l1 = s.l0 + (s.l1 - s.l0) * (rangeMs - s.t0) / (s.t1 - s.t0);
      s.t1 = rangeMs;
      out[n++] = s;
      break;
    }
    out[n++] = s;
  }
  return n;
}

void EnvelopeGraphModel::SetEnvelope(const EnvelopeBlock& envelope, bool infinite) {
  m_envelope = envelope;
  m_infinite = infinite;
  m_points = ComputeEnvelopePoints(envelope, infinite);
}

bool EnvelopeGraphModel::SetMixed(bool mixed) {
  const bool changed = mixed != m_mixed;
  m_mixed = mixed;
  return changed;
}

// With width 101 and range 10000, 5000 ms lands on x = 51, and XToTime(51) gives 5000 back.
double EnvelopeGraphModel::TimeToX(double ms) const {
  return m_rangeMs > 0 ? 1.0 + ms * (m_width - 1) / m_rangeMs : 1.0;
}
double EnvelopeGraphModel::LevelToY(double level) const { return 1.0 + (100.0 - level) * (m_height - 1) / 100.0; }
double EnvelopeGraphModel::XToTime(int x) const {
  return m_width > 1 ? double(x - 1) * m_rangeMs / (m_width - 1) : 0.0;
}
double EnvelopeGraphModel::YToLevel(int y) const {
  return m_height > 1 ? 100.0 - double(y - 1) * 100.0 / (m_height - 1) : 0.0;
}

int EnvelopeGraphModel::HitTest(int x, int y) const {
  for (int i = 4; i >= 0; --i) {
    const int px = static_cast<int>(std::lround(TimeToX(m_points[i].timeMs)));
    const int py = static_cast<int>(std::lround(LevelToY(m_points[i].level)));
    if (std::abs(x - px) <= 3 && std::abs(y - py) <= 3) return i;
  }
  return -1;
}

// A right press on empty space changes nothing, while a left one there drops the picked point.
bool EnvelopeGraphModel::Press(int x, int y, bool right) {
  if (m_rangeMs <= 0) return false;
  const int hit = HitTest(x, y);
  if (right && hit < 0) return false;
  m_dragged = hit;
  m_lastX = x;
  m_lastY = y;
  if (right) {
    // Fine mode is used where a pixel spans more than one unit; each pixel of movement then counts
    // as 1 ms or 1 %.
    m_fineH = m_width < m_rangeMs;
    m_fineV = m_height < 100;
  }
  return hit >= 0;
}

bool EnvelopeGraphModel::Move(int x, int y) {
  if (m_dragged < 0) return false;
  const EnvelopePoint& at = m_points[m_dragged];
  int time, level;
  if (m_fineH) {
    time = at.timeMs + (x - m_lastX);
  } else {
    time = static_cast<int>(XToTime(std::clamp(x, 1, std::max(m_width, 1))));
  }
  if (m_fineV) {
    // Pixel rows grow downwards, so moving down lowers the level.
    level = at.level - (y - m_lastY);
  } else {
    level = static_cast<int>(std::lround(YToLevel(std::clamp(y, 1, std::max(m_height, 1)))));
  }
  m_lastX = x;
  m_lastY = y;
  MovePointTo(m_dragged, time, level);
  return true;
}

// Moves one point within its limits and shifts the later ones by the same time, which keeps their
// durations. In the example above, P2 dragged from 1500 to 2000 makes decay 1 1.5 s and moves P3
// to 4000, with decay 2 still 2 s.
void EnvelopeGraphModel::MovePointTo(int index, int time, int level) {
  if (index == 0) time = 0;
  if (index == 1) level = 100;
  if (index == 4) level = 0;
  if (index > 0) time = std::max(time, m_points[index - 1].timeMs);
  level = std::max(level, 0);
  m_mixed = false;
  // Taken before the point is overwritten, as the shift needs its old time.
  const int delta = time - m_points[index].timeMs;
  m_points[index] = {time, level};
  for (int i = index + 1; i < 5; ++i) m_points[i].timeMs += delta;
  EnvelopeBlock& e = m_envelope;
  switch (index) {
    case 0:
      e.preAttack = level;
      break;
    case 1:
      e.attack = time / 1000.0;
      break;
    case 2:
      e.sustain = level;
      // P2 and P3 are the two ends of the sustain level, so changing one must change the other.
      m_points[3].level = level;
      e.decay1 = (m_points[2].timeMs - m_points[1].timeMs) / 1000.0;
      break;
    case 3:
      e.sustain = level;
      m_points[2].level = level;
      e.decay2 = (m_points[3].timeMs - m_points[2].timeMs) / 1000.0;
      break;
    case 4:
      e.release = (m_points[4].timeMs - m_points[3].timeMs) / 1000.0;
      break;
    default:
      break;
  }
}

void EnvelopeGraphModel::Release() {
  m_dragged = -1;
  m_fineH = m_fineV = false;
}

EnvelopeBlock EnvelopeOf(const ArtEgLfoValues& v) {
  // The order must match EnvelopeBlock's fields, where release comes before decay 2; a swap of two
  // doubles would still compile.
  return {v.attack, v.decay1, v.sustain, v.release, v.decay2, v.preAttack, v.hold};
}

void TakeGraphEnvelope(const EnvelopeGraphModel& graph, ArtEgLfoValues& v) {
  const EnvelopeBlock& e = graph.Envelope();
  v.attack = e.attack;
  v.decay1 = e.decay1;
  v.sustain = e.sustain;
  v.release = e.release;
  v.preAttack = e.preAttack;
  v.infinite = graph.Infinite();
  // While infinite, P3's distance is only a drawn length that a drag may have changed, so it is
  // not taken over.
  v.decay2 = v.infinite ? 60.0 : e.decay2;
}

void PrepareEgLfoApply(ArtEgLfoValues& v) {
  // Raised before rounding, so that a tiny decay ends at 0.005 and not at zero.
  if (v.decay1 < 0.005) v.decay1 = 0.005;
  v.preAttack = RoundToDecimals(v.preAttack, 2);
  v.sustain = RoundToDecimals(v.sustain, 2);
  v.attack = RoundToDecimals(v.attack, 3);
  v.decay1 = RoundToDecimals(v.decay1, 3);
  v.decay2 = RoundToDecimals(v.decay2, 3);
  v.release = RoundToDecimals(v.release, 3);
  v.frequency = RoundToDecimals(v.frequency, 2);
  v.internalDepth = RoundToDecimals(v.internalDepth, 0);
  v.controlDepth = RoundToDecimals(v.controlDepth, 0);
}

// Separate from PrepareEgLfoApply, which rounds decay 2 but sets no upper limit.
void CapDecay2(ArtEgLfoValues& v) {
  if (v.decay2 > 60.0) v.decay2 = 60.0;
}

void PrepareEg3Apply(ArtEg3Values& v) {
  v.attack = RoundToDecimals(v.attack, 3);
  v.frequency = RoundToDecimals(v.frequency, 2);
  v.internalDepth = RoundToDecimals(v.internalDepth, 0);
  v.controlDepth = RoundToDecimals(v.controlDepth, 0);
}

}  // namespace orbiedit
