/*
 * Keeps the selection, geometry and mouse state of a grid that shows a region's velocity states
 * upwards and its stereo states across. A full case index is a grid part, held in m_gridCase and
 * m_gridMask, combined with an outer part that SetOuterCase supplies. Input changes the grid part,
 * then the lock is applied, the grid repainted, the articulation sheet updated and the selection
 * sent to the sink; after a left press the sending waits for EndBand. Velocity boundaries follow a
 * separate path: MouseMove arms a drag, LeftPress starts it, DragTo writes the bounds and
 * LeftRelease marks the document modified.
 */
#include "editor/models/grid_dim_model.h"

#include <algorithm>
#include <cmath>

#include "editor/document/zr_doc.h"
#include "editor/models/grid_case_sheet.h"
#include "instfile/instrument.h"
#include "instfile/region.h"
#include "instfile/voxfile.h"

namespace orbiedit {

CVoxRegion* RegionFromNotice(const CZrDoc& doc, std::intptr_t index) {
  const CVoxInstrument* inst = doc.GetCurrentInstrument();
  // The range is checked on the full-width value before the cast to int. An index of -1, which
  // DragTo posts when it has no instrument, therefore yields null.
  if (!inst || index < 0 || index >= inst->GetRegionCount()) return nullptr;
  return inst->GetRegion(static_cast<int>(index));
}

DimGridModel::DimGridModel(IRegionNoticeSink* sink, const void* owner)
    : m_sink(sink), m_owner(owner ? owner : this) {}

// --- Region and selection ---------------------------------------------------------------------

void DimGridModel::SetRegion(CVoxRegion* region, bool show) {
  m_region = region;
  // Cleared before the search, so that a null region or one without these dimensions leaves no
  // bits of the previous region behind.
  m_velDim = m_stereoDim = -1;
  m_velBits = m_velFirst = m_stereoBits = m_stereoFirst = 0;
  m_velMask = m_stereoMask = 0;
  if (region) {
    for (int d = 0; d < kRegionDimensions; ++d) {
      const orbi::kx::tagKXDimension dim = region->GetDimension(d);
      // A slot with no bits is unused whatever its controller says; of several slots with the same
      // controller the first one counts.
      if (dim.bitCount == 0) continue;
      if (dim.controller == DIMCTRL_VELOCITY && m_velDim < 0) m_velDim = d;
      if (dim.controller == DIMCTRL_STEREO && m_stereoDim < 0) m_stereoDim = d;
    }
    if (m_velDim >= 0) {
      const orbi::kx::tagKXDimension dim = region->GetDimension(m_velDim);
      m_velBits = std::min<int>(dim.bitCount, kRegionMaxBits);
      m_velFirst = std::min<int>(dim.startBit, kRegionMaxBits - 1);
      m_velMask = dim.mask & 31u;
    }
    if (m_stereoDim >= 0) {
      const orbi::kx::tagKXDimension dim = region->GetDimension(m_stereoDim);
      m_stereoBits = std::min<int>(dim.bitCount, kRegionMaxBits);
      m_stereoFirst = std::min<int>(dim.startBit, kRegionMaxBits - 1);
      m_stereoMask = dim.mask & 31u;
    }
  }
  // Up to 3 velocity bits fit unzoomed. With 4 bits the zoom is 2 and with 5 it is 4, so that 8
  // equal states fill the visible height.
  m_zoom = m_velBits > 3 ? (1 << m_velBits) / 8 : 1;
  // The scroll position outlives a change of region and may lie outside the new range.
  m_scroll = std::clamp(m_scroll, 0, ScrollMax());
  ApplyLock();
  Repaint();
  if (m_sheet) m_sheet->EnableSheet(region != nullptr);
  if (show) ShowCurrentCaseInSheet();
}

// Bit 0 of a mask stands for index 0, so both masks become 1, not 0. Nothing is repainted or sent
// here; that is left to the caller.
void DimGridModel::ResetSelection() {
  m_gridCase = 0;
  m_outerCase = 0;
  m_gridMask = 1;
  m_outerMask = 1;
}

// The outer case should hold no bits of the grid's own dimensions: ShownCases compares it with the
// part of an index outside them, so an overlapping bit would leave no cell to show.
void DimGridModel::SetOuterCase(std::uint32_t outerCase, std::uint32_t outerMask) {
  m_outerCase = outerCase & 31u;
  m_outerMask = outerMask;
  Repaint();
  SendSelection();
  ShowCurrentCaseInSheet();
}

// Pairs each selected grid index with each selected outer index. Grid indices 0 and 1 with outer
// indices 0 and 4 give the cases 0, 1, 4 and 5, a mask of 0x33. If either mask is empty, so is the
// result.
std::uint32_t DimGridModel::GetCaseMask() const {
  std::uint32_t mask = 0;
  for (unsigned g = 0; g < 32; ++g)
    if ((m_gridMask >> g) & 1u)
      for (unsigned o = 0; o < 32; ++o)
        if ((m_outerMask >> o) & 1u) mask |= 1u << ((g | o) & 31u);
  return mask;
}

CVoxSubregion* DimGridModel::GetCurrentSubregion() const {
  return m_region ? m_region->GetSubregion(static_cast<int>(GetCurrentCase())) : nullptr;
}

CVoxSubregion* DimGridModel::GetSubregion(int caseIndex) const {
  return m_region ? m_region->GetSubregion(caseIndex) : nullptr;
}

bool DimGridModel::IsCaseSelected(int caseIndex) const {
  return caseIndex >= 0 && caseIndex < 32 && ((GetCaseMask() >> caseIndex) & 1u) != 0;
}

// True when both cases have the same grid part and the outer part of `a` is selected; the outer
// part of `b` is not tested. With grid bits 3, a = 5 and b = 1 share grid part 1, and bit 4 of the
// outer mask decides.
bool DimGridModel::IsInSelectedColumn(int a, int b) const {
  if (a < 0 || b < 0) return false;
  const std::uint32_t grid = GridBits();
  const std::uint32_t ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  return (ua & grid) == (ub & grid) && ((m_outerMask >> ((ua & ~grid) & 31u)) & 1u) != 0;
}

void DimGridModel::SetDisplayParam(int param) {
  m_param = param;
  if (param == ARTPARAM_UPPER_VELOCITY) SendSelection();
  Repaint();
}

void DimGridModel::SetDisplayRange(double minimum, double maximum, double scale, const std::string& unit) {
  m_min = minimum;
  m_max = maximum;
  m_scale = scale;
  m_unit = unit;
  Repaint();
}

void DimGridModel::SetDisplayLimits(double minimum, double maximum) {
  m_min = minimum;
  m_max = maximum;
  Repaint();
}

void DimGridModel::SetEnvelopeGraphics(bool on) {
  m_envelopes = on;
  // Boundaries cannot be dragged while envelopes are shown, so a drag already armed or running is
  // dropped.
  if (on) m_dragState = 0;
  Repaint();
}

void DimGridModel::SetEnvelopeWindow(int ms) {
  if (ms == m_windowMs) return;
  m_windowMs = ms;
  Repaint();
}

void DimGridModel::SetSelectLock(int mode) {
  m_lock = mode;
  ApplyLock();
  RefreshSheet();
}

void DimGridModel::SetPlayedVelocity(int velocity) {
  m_played = std::clamp(velocity, 0, 127);
  Repaint();
}

void DimGridModel::ShowCurrentCaseInSheet() {
  if (!m_sheet || !m_sheet->IsSheetVisible() || !m_region) return;
  const int current = static_cast<int>(GetCurrentCase());
  const int wave = m_region->GetWaveIndex(current);
  // A case mapped to no wave is still loaded, with a null wave, so the sheet follows the current
  // case.
  m_sheet->LoadCase(current, wave == -1 || !m_doc ? nullptr : m_doc->GetWave(wave));
}

void DimGridModel::RefreshSheet() {
  if (m_sheet && m_sheet->IsSheetVisible()) m_sheet->RefreshPages();
}

// Widens the grid selection to what the lock mode demands and never removes from it. Mode 1 adds
// the stereo counterpart by flipping the stereo bits: with mask 4, index 1 brings in index 5. Mode
// 2 adds every index made of grid bits only. The result tells whether anything was added.
bool DimGridModel::ApplyLock() {
  const std::uint32_t before = m_gridMask;
  if (m_lock == 1 && m_stereoMask) {
    for (unsigned g = 0; g < 32; ++g)
      if ((before >> g) & 1u) m_gridMask |= 1u << ((g ^ m_stereoMask) & 31u);
  } else if (m_lock == 2 && m_region) {
    for (unsigned g = 0; g < 32; ++g)
      if ((g & ~GridBits()) == 0) m_gridMask |= 1u << g;
  }
  if (m_gridMask == before) return false;
  Repaint();
  return true;
}

void DimGridModel::SendSelection() {
  if (m_sink)
    m_sink->Send(m_owner, kNoticeDimGridSelection, static_cast<std::intptr_t>(GetCurrentCase()),
                 static_cast<std::intptr_t>(GetCaseMask()));
}

// --- Geometry -----------------------------------------------------------------------------------

void DimGridModel::SetClientSize(int width, int height) {
  // At least one pixel of cell area must remain each way, because YToVelocity and PixelToX divide
  // by it.
  m_width = std::max(width, kDimGridAxisWidth + 1);
  m_height = std::max(height, kDimGridCaptionHeight + 1);
}

void DimGridModel::Scroll(GridScroll action, int thumb) {
  int pos = m_scroll;
  switch (action) {
    case GridScroll::LineUp: pos -= 1; break;
    case GridScroll::LineDown: pos += 1; break;
    case GridScroll::PageUp: pos -= ScrollPage(); break;
    case GridScroll::PageDown: pos += ScrollPage(); break;
    case GridScroll::Top: pos = 0; break;
    case GridScroll::Bottom: pos = ScrollMax(); break;
    case GridScroll::Thumb: pos = thumb; break;
    case GridScroll::EndScroll: break;
  }
  m_scroll = std::clamp(pos, 0, ScrollMax());
  Repaint();
}

int DimGridModel::VelocityToY(double velocity) const {
  // The visible range is 128 / zoom velocities high and moves down as the scroll position grows.
  // At zoom 2, position 0 shows 64 to 128 and position 64 shows 0 to 64.
  const double span = 128.0 / m_zoom, low = 128.0 - span - m_scroll;
  return m_height - static_cast<int>(std::lround((velocity - low) * (m_height - kDimGridCaptionHeight) / span));
}

double DimGridModel::YToVelocity(int y) const {
  const double span = 128.0 / m_zoom, low = 128.0 - span - m_scroll;
  return low + (m_height - y) * span / (m_height - kDimGridCaptionHeight);
}

int DimGridModel::XToPixel(double x) const {
  return kDimGridAxisWidth + static_cast<int>(std::lround(x * (m_width - kDimGridAxisWidth) / 128.0));
}

double DimGridModel::PixelToX(int px) const {
  return (px - kDimGridAxisWidth) * 128.0 / (m_width - kDimGridAxisWidth);
}

int DimGridModel::GridCaseAt(int v, int s) const {
  return static_cast<int>(((static_cast<std::uint32_t>(v) << m_velFirst) & m_velMask) |
                          ((static_cast<std::uint32_t>(s) << m_stereoFirst) & m_stereoMask));
}

GridRect DimGridModel::LogicalCaseRect(int caseIndex) const {
  const int V = VelocityStates(), S = StereoStates();
  const int v = StateOf(caseIndex, m_velMask, m_velFirst), s = StateOf(caseIndex, m_stereoMask, m_stereoFirst);
  // Velocity grows upwards, so top is the larger number here. The starting point is an equal
  // split: state 1 of 4 runs from 32 to 64.
  GridRect r{s * 128 / S, (v + 1) * 128 / V, (s + 1) * 128 / S, v * 128 / V};
  if (!m_envelopes && m_region && m_velMask) {
    if (const CVoxSubregion* cell = m_region->GetSubregion(caseIndex); cell && cell->GetVelocityBound() != 0)
      r.top = cell->GetVelocityBound() + 1;
    if (v > 0) {
      // The same case one velocity state lower: its bound is this cell's bottom edge. If the lower
      // cell's bound is 99, it ends at 100 and this one starts there, leaving neither gap nor
      // overlap.
      const int lower = static_cast<int>((static_cast<std::uint32_t>(caseIndex) & ~m_velMask) |
                                         ((static_cast<std::uint32_t>(v - 1) << m_velFirst) & m_velMask));
      if (const CVoxSubregion* cell = m_region->GetSubregion(lower); cell && cell->GetVelocityBound() != 0)
        r.bottom = cell->GetVelocityBound() + 1;
    }
  }
  return r;
}

GridRect DimGridModel::CaseRect(int caseIndex) const {
  const GridRect l = LogicalCaseRect(caseIndex);
  return {XToPixel(l.left), VelocityToY(l.top), XToPixel(l.right), VelocityToY(l.bottom)};
}

std::vector<int> DimGridModel::ShownCases() const {
  std::vector<int> cases;
  if (!m_region) return cases;
  // Keeps the cases whose bits outside the grid equal the outer case, highest index first.
  for (int c = 31; c >= 0; --c)
    if ((static_cast<std::uint32_t>(c) & ~GridBits()) == m_outerCase) cases.push_back(c);
  return cases;
}

int DimGridModel::HitGrid(double x, double velocity) const {
  if (!m_region || x < 0 || x > 128 || velocity < 0 || velocity > 128) return -1;
  for (int v = 0; v < VelocityStates(); ++v)
    for (int s = 0; s < StereoStates(); ++s) {
      const int c = GridCaseAt(v, s) | static_cast<int>(m_outerCase);
      const GridRect r = LogicalCaseRect(c);
      // Half-open on both axes, so a shared edge belongs to one cell only, and a cell squeezed to
      // zero height cannot be hit.
      if (x >= r.left && x < r.right && velocity >= r.bottom && velocity < r.top) return c;
    }
  return -1;
}

int DimGridModel::CaseFromPoint(double x, double y, bool pixels) const {
  if (pixels) return HitGrid(PixelToX(static_cast<int>(x)), YToVelocity(static_cast<int>(y)));
  return HitGrid(x, y);
}

std::vector<DimGridCell> DimGridModel::LayoutCells(int lineHeight) const {
  std::vector<DimGridCell> cells;
  if (!m_region) return cells;
  const int current = static_cast<int>(GetCurrentCase());
  const std::uint32_t mask = GetCaseMask();
  for (int c : ShownCases()) {
    DimGridCell cell;
    cell.caseIndex = c;
    cell.rect = CaseRect(c);
    cell.current = c == current;
    cell.fill = cell.current ? kGridCurrentCase : ((mask >> c) & 1u) ? kGridSelectedCase : kGridUnselectedCase;
    const int v = StateOf(c, m_velMask, m_velFirst);
    cell.topLine = v < VelocityStates() - 1;
    // The name is written only in the cell whose stereo bits are all clear, not again in the other
    // stereo states beside it.
    cell.drawName = (static_cast<std::uint32_t>(c) & m_stereoMask) == 0;
    if (cell.drawName && m_doc) cell.name = CellSampleName(m_doc->File(), m_region->GetWaveIndex(c));
    const CVoxSubregion* sub = m_region->GetSubregion(c);
    const int width = cell.rect.Width(), height = cell.rect.Height();
    // The name and the value need a text line each, so a lower cell gets no value, bar, envelope
    // or equal mark.
    cell.valueLine = sub && width > 4 && height >= 2 * lineHeight;
    if (cell.valueLine) {
      const double value = sub->GetParam(m_param);
      cell.velocityValue = m_param == ARTPARAM_UPPER_VELOCITY;
      cell.valueText = CellValueText(m_param, value, m_unit);
      if (!cell.velocityValue) cell.barLength = CellBarLength(m_scale, value, m_max, width);
      const int nameBottom = cell.rect.top + lineHeight, valueTop = cell.rect.bottom - lineHeight;
      const bool room = valueTop - nameBottom > 9;
      if (room && m_envelopes && IsEnvelopeParam(m_param)) {
        cell.envelope = true;
        cell.envelopeArea = {cell.rect.left + 1, nameBottom, cell.rect.right - 2, valueTop};
        // IsEnvelopeParam has already limited the parameter to the two envelope ranges, so one
        // comparison is enough to tell them apart.
        const bool eg1 = m_param <= ARTPARAM_EG1_RELEASE;
        cell.drawing = DrawEnvelope(eg1 ? sub->Eg1() : sub->Eg2(), m_windowMs, cell.envelopeArea);
      }
      if (room && m_velMask && v < VelocityStates() - 1 && sub->GetVelocityBound() != 0) {
        const int higher = static_cast<int>((static_cast<std::uint32_t>(c) & ~m_velMask) |
                                            ((static_cast<std::uint32_t>(v + 1) << m_velFirst) & m_velMask));
        const CVoxSubregion* up = m_region->GetSubregion(higher);
        // Equal bounds mean that the next higher state has no velocities left: if both are 80, its
        // cell runs from 81 to 81 and cannot be seen. The mark on this cell shows that it is
        // there.
        cell.equalMark = up && up->GetVelocityBound() == sub->GetVelocityBound();
      }
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

std::vector<DimGridTick> DimGridModel::AxisTicks() const {
  std::vector<DimGridTick> ticks;
  // The ticks close up with the zoom, 32 apart at zoom 1 and 16 at zoom 2; those scrolled out of
  // the cell area are dropped.
  const int step = 32 / m_zoom;
  for (int velocity = step; velocity < 128; velocity += step) {
    const int y = VelocityToY(velocity);
    if (y > kDimGridCaptionHeight && y < m_height) ticks.push_back({velocity, y});
  }
  return ticks;
}

// --- Input ------------------------------------------------------------------------------------

GridPress DimGridModel::LeftPress(GridPoint pixel, bool ctrl) {
  if (!m_region || (m_doc && m_doc->IsSaving())) return GridPress::Ignored;
  if (m_doc) m_doc->VerifyLiveLink();
  // Reset at each press, so that DragTo saves one undo step per drag and LeftRelease can tell a
  // drag from a mere click.
  m_firstMove = true;
  m_dragged = false;
  // The pointer was already over a boundary when MouseMove last ran. The press then grabs that
  // boundary and leaves the selection as it is.
  if (m_dragState == 1 && m_dragCase >= 0) {
    m_dragState = 2;
    return GridPress::DragBound;
  }
  if (!ctrl) m_gridMask = 0;
  const int hit = CaseFromPoint(pixel.x, pixel.y, true);
  if (hit >= 0) {
    m_gridCase = static_cast<std::uint32_t>(hit) & GridBits();
    m_gridMask |= 1u << m_gridCase;
  }
  ApplyLock();
  Repaint();
  ShowCurrentCaseInSheet();
  // Returned even when no cell was hit, so a band can start on empty ground. The selection notice
  // follows from EndBand.
  return GridPress::TrackBand;
}

void DimGridModel::EndBand(const GridRect* band) {
  if (band && m_region) {
    const GridRect b = GridNormalized(*band);
    for (int c : ShownCases())
      if (GridIntersects(CaseRect(c), b)) m_gridMask |= 1u << (static_cast<std::uint32_t>(c) & GridBits());
    ApplyLock();
    Repaint();
    RefreshSheet();
  }
  SendSelection();
}

GridPress DimGridModel::RightPress(GridPoint pixel) {
  if (!m_region) return GridPress::Ignored;
  if (m_doc && m_doc->IsSaving()) return GridPress::Beep;
  if (m_doc) m_doc->VerifyLiveLink();
  const int hit = CaseFromPoint(pixel.x, pixel.y, true);
  if (hit >= 0) {
    m_gridCase = static_cast<std::uint32_t>(hit) & GridBits();
    // A press inside a multiple selection keeps it, while one on an unselected cell replaces it.
    if (!((m_gridMask >> m_gridCase) & 1u)) m_gridMask = 1u << m_gridCase;
    ApplyLock();
    Repaint();
    ShowCurrentCaseInSheet();
  }
  SendSelection();
  return GridPress::Done;
}

int DimGridModel::DragStartY() const {
  return m_dragCase >= 0 ? VelocityToY(LogicalCaseRect(m_dragCase).top) : 0;
}

// m_dragState is 0 for nothing, 1 when the pointer is over a boundary and 2 while dragging. States
// 0 and 1 are worked out afresh on each move; state 2 lasts until the release.
bool DimGridModel::MouseMove(GridPoint pixel) {
  if (m_dragState == 2) {
    DragTo(pixel.y);
    return true;
  }
  m_dragState = 0;
  m_dragCase = -1;
  if (m_envelopes || !m_region || !m_velMask || !GridContains(CellArea(), pixel)) return false;
  // Looks up the cell 4 velocities below the pointer, because a boundary is stored as the bound of
  // the cell beneath it. With an edge at 80 and the pointer at 81, velocity 77 finds the right
  // cell. The next test then wants its top edge within 4 pixels of the pointer.
  const int below = HitGrid(PixelToX(pixel.x), YToVelocity(pixel.y) - 4);
  if (below < 0 || std::abs(CaseRect(below).top - pixel.y) > 4) return false;
  m_dragState = 1;
  m_dragCase = below;
  return true;
}

void DimGridModel::DragTo(int y) {
  if (!m_region || m_dragCase < 0) return;
  // Must come before the first bound is written, so that the undo step holds the values from
  // before the drag.
  if (m_firstMove && m_doc) m_doc->SaveInstrumentUndo(0, 0);
  m_firstMove = false;
  m_dragged = true;
  // The pointer's velocity minus one; 0 would mean no boundary at all.
  const int bound = std::clamp(static_cast<int>(std::lround(YToVelocity(y))) - 1, 1, 127);
  const std::uint32_t state = static_cast<std::uint32_t>(m_dragCase) & GridBits();
  ULONG set = 0;
  for (unsigned o = 0; o < 32; ++o)
    if ((m_outerMask >> o) & 1u) set |= 1u << ((o | state) & 31u);
  const ULONG cases = m_region->GetVelocityCases(m_dragCase, set);
  for (int c = 0; c < 32; ++c) {
    if (!((cases >> c) & 1u)) continue;
    if (CVoxSubregion* cell = m_region->GetSubregion(c)) {
      cell->SetVelocityBound(bound);
      // Run after each write, so that the splits are checked against the bound just set.
      m_region->ValidateVelocitySplits(c);
    }
  }
  Repaint();
  if (m_sink) {
    const CVoxInstrument* inst = m_doc ? m_doc->GetCurrentInstrument() : nullptr;
    // The sink gets the region's index, or -1 without an instrument; RegionFromNotice turns it
    // back into a region.
    const std::intptr_t index = inst ? inst->GetRegionIndex(m_region) : -1;
    m_sink->Post(m_owner, kNoticeVelocityBounds, index, reinterpret_cast<std::intptr_t>(m_owner));
    m_sink->Post(m_owner, kNoticeVelocitySplits, index, reinterpret_cast<std::intptr_t>(m_owner));
  }
}

void DimGridModel::LeftRelease() {
  // The document is marked modified once, at the end, and only if the boundary was really moved;
  // pressing and releasing on it changes nothing.
  if (m_dragState == 2 && m_dragged && m_region && m_doc) {
    CVoxSubregion* cell = m_region->GetSubregion(m_dragCase);
    // A missing cell counts as not written, which makes the last argument of SetModified 1.
    const bool written = cell && cell->UpdateZrMemory() != 0;
    m_doc->SetModified(1, 0, written ? 0 : 1);
  }
  m_dragState = 0;
  m_dragged = false;
}

bool DimGridModel::Key(int vk, bool shift) {
  auto pass = [&](int key) {
    if (m_sink) m_sink->Send(m_owner, kNoticeDimGridArrow, key, 0);
    return true;
  };
  if (vk == kVkLeft || vk == kVkRight) return pass(vk);
  if (vk != kVkUp && vk != kVkDown) return false;
  if (!m_region || m_velDim < 0) return pass(vk);
  const int v = StateOf(static_cast<int>(m_gridCase), m_velMask, m_velFirst);
  const int next = vk == kVkUp ? v + 1 : v - 1;
  // Unlike the case grid, which passes the key on at its ends, this grid swallows Up and Down at
  // the top and bottom state.
  if (next < 0 || next >= VelocityStates()) return true;
  // Only the velocity bits are replaced, so the stereo state is kept. With velocity mask 6 from
  // bit 1 and stereo mask 1, Up from index 3 goes to 5.
  m_gridCase = (m_gridCase & ~m_velMask) | ((static_cast<std::uint32_t>(next) << m_velFirst) & m_velMask);
  // Shift extends the selection by the new cell; without it the new cell replaces what was
  // selected, before the lock is applied.
  if (!shift) m_gridMask = 0;
  m_gridMask |= 1u << m_gridCase;
  ApplyLock();
  Repaint();
  ShowCurrentCaseInSheet();
  SendSelection();
  return true;
}

void DimGridModel::CaptionClicked() {
  if (m_sink) m_sink->Send(m_owner, kNoticeCommand, kDimGridCaptionId, 0);
}

}  // namespace orbiedit
