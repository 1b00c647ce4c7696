/*
 * Turns presses, drawn bands and arrow keys into a current state and a set of selected states for
 * one dimension of a region, and reports them to a notice sink. A state is a position in the row;
 * a case value is that state shifted to the dimension's first bit, and both m_current and the bit
 * numbers of m_selection are case values. The dimension is read from the region again on use, so
 * nothing cached needs refreshing. A left press that hits a cell sends no notice itself; EndBand
 * does so afterwards. CombineCaseGrids joins several grids into one outer case and mask.
 */
#include "editor/models/grid_case_model.h"

#include <algorithm>
#include <cmath>

#include "editor/document/zr_doc.h"
#include "instfile/region.h"

namespace orbiedit {

CaseGridModel::CaseGridModel(IRegionNoticeSink* sink, const void* owner)
    : m_sink(sink), m_owner(owner ? owner : this) {}

CaseGridModel::Dim CaseGridModel::Dimension() const {
  Dim d;
  // Without a region or a valid slot the zeroed Dim stands for one state with an empty mask, so
  // callers that must tell the difference ask HasDimension first.
  if (!m_region || m_slot < 0 || m_slot >= kRegionDimensions) return d;
  const orbi::kx::tagKXDimension rec = m_region->GetDimension(m_slot);
  d.bits = std::min<int>(rec.bitCount, kRegionMaxBits);
  d.first = std::min<int>(rec.startBit, kRegionMaxBits - 1);
  d.mask = rec.mask & 31u;
  return d;
}

bool CaseGridModel::HasDimension() const {
  return m_region && m_slot >= 0 && m_slot < kRegionDimensions;
}

int CaseGridModel::StateCount() const { return HasDimension() ? 1 << Dimension().bits : 0; }

std::uint32_t CaseGridModel::DimensionMask() const { return HasDimension() ? Dimension().mask : 0; }

void CaseGridModel::Reset() {
  m_current = 0;
  m_selection = 1;
  ApplyLock();
  Repaint();
}

void CaseGridModel::SetCurrentCase(std::uint32_t caseIndex, bool clear) {
  if (!HasDimension()) return;
  // Bits that belong to other dimensions are dropped, so a full case index may be passed in.
  m_current = caseIndex & Dimension().mask;
  if (clear) m_selection = 0;
  m_selection |= 1u << m_current;
  ApplyLock();
  Repaint();
}

std::uint32_t CaseGridModel::GetCurrentCase() const { return HasDimension() ? m_current : 0; }

bool CaseGridModel::IsCaseSelected(std::uint32_t caseIndex) const {
  if (!HasDimension()) return true;
  const std::uint32_t mask = Dimension().mask;
  // An empty mask cannot restrict anything, so such a grid counts as selected for any case and
  // does not block CombineCaseGrids.
  return mask == 0 || ((m_selection >> (caseIndex & mask)) & 1u) != 0;
}

void CaseGridModel::SetCaption(const std::string& text, bool assigned) {
  m_caption = text;
  m_captionAssigned = assigned;
  Repaint();
}

void CaseGridModel::SetLockMode(int mode) {
  m_lock = mode;
  ApplyLock();
}

// Lock mode 2 keeps the whole row selected. It only adds bits and also sends the notice, so
// callers such as Reset and SetCurrentCase report a change in this mode alone.
void CaseGridModel::ApplyLock() {
  if (m_lock != 2 || !HasDimension()) return;
  const Dim d = Dimension();
  if (d.mask == 0) return;
  // With 2 bits starting at bit 1, the states 0 to 3 become the case values 0, 2, 4 and 6, which
  // sets m_selection bits 0x55.
  for (int v = 0; v < (1 << d.bits); ++v) m_selection |= 1u << ((static_cast<std::uint32_t>(v) << d.first) & 31u);
  Repaint();
  Changed();
}

void CaseGridModel::Changed() {
  if (m_sink)
    m_sink->Send(m_owner, kNoticeCaseGridSelection, reinterpret_cast<std::intptr_t>(m_owner),
                 static_cast<std::intptr_t>(GetCurrentCase()));
}

// --- Geometry ---------------------------------------------------------------------------------

void CaseGridModel::SetClientSize(int width, int height) {
  m_width = std::max(width, 1);
  // Leaves at least one pixel between caption and tick bar, because ToLogical divides by that
  // span.
  m_height = std::max(height, kCaseGridCaptionHeight + kCaseGridTickBarHeight + 1);
}

GridPoint CaseGridModel::ToPixels(int x, int y) const {
  const int span = m_height - kCaseGridCaptionHeight - kCaseGridTickBarHeight;
  const int base = m_height - kCaseGridTickBarHeight;
  // At the default height of 155 the span is 128 and the base 145, so y = 0 lands on pixel 145 and
  // y = 128 on pixel 17, just under the caption.
  return {static_cast<int>(std::lround(x * static_cast<double>(m_width) / 128.0)),
          base - static_cast<int>(std::lround(y * static_cast<double>(span) / 128.0))};
}

GridPoint CaseGridModel::ToLogical(GridPoint p) const {
  const int span = m_height - kCaseGridCaptionHeight - kCaseGridTickBarHeight;
  const int base = m_height - kCaseGridTickBarHeight;
  // Floor, not truncation: a point slightly left of or below the cells must become -1, which
  // HitTest rejects, where truncation would give 0 and hit a cell.
  return {static_cast<int>(std::floor(p.x * 128.0 / m_width)),
          static_cast<int>(std::floor((base - p.y) * 128.0 / span))};
}

GridRect CaseGridModel::LogicalCaseRect(int state) const {
  const int n = HasDimension() ? Dimension().bits : 0;
  return {state * 128 / (1 << n), 0, (state * 128 + 128) / (1 << n), 128};
}

GridRect CaseGridModel::CaseRect(int state) const {
  const GridRect l = LogicalCaseRect(state);
  const GridPoint a = ToPixels(l.left, 128), b = ToPixels(l.right, 0);
  return {a.x, a.y, b.x, b.y};
}

int CaseGridModel::HitTest(GridPoint pixel) const {
  if (!HasDimension()) return -1;
  const GridPoint l = ToLogical(pixel);
  if (l.x < 0 || l.x > 128 || l.y < 0 || l.y > 128) return -1;
  const Dim d = Dimension();
  for (int v = 0; v < (1 << d.bits); ++v) {
    const GridRect r = LogicalCaseRect(v);
    // Cells are half open, so a shared edge belongs to the right-hand cell and x = 128 hits none.
    // State 1 of a dimension starting at bit 2 is returned as 4.
    if (l.x >= r.left && l.x < r.right) return static_cast<int>((static_cast<unsigned>(v) << d.first) & 31u);
  }
  return -1;
}

GridRgb CaseGridModel::CaseColour(int state) const {
  const std::uint32_t value = (static_cast<std::uint32_t>(state) << Dimension().first) & 31u;
  if (value == m_current) return kGridCurrentCase;
  return ((m_selection >> value) & 1u) ? kGridSelectedCase : kGridUnselectedCase;
}

// --- Input ------------------------------------------------------------------------------------

GridPress CaseGridModel::LeftPress(GridPoint pixel, bool ctrl) {
  if (!m_region || !HasDimension()) return GridPress::Ignored;
  if (m_doc && m_doc->IsSaving()) return GridPress::Beep;
  if (m_doc) m_doc->VerifyLiveLink();
  // Lock mode 2 keeps its full selection even on a plain press; otherwise only Ctrl preserves what
  // was selected.
  if (!ctrl && m_lock != 2) m_selection = 0;
  const int hit = HitTest(pixel);
  if (hit < 0) {
    Repaint();
    return GridPress::Done;
  }
  m_current = static_cast<std::uint32_t>(hit);
  m_selection |= 1u << m_current;
  Repaint();
  return GridPress::TrackBand;
}

// Completes a press that returned TrackBand. The band only adds states and leaves the current one
// alone; the notice goes out even for a null band, since the press itself sent none.
void CaseGridModel::EndBand(const GridRect* band) {
  if (band && HasDimension()) {
    const GridRect b = GridNormalized(*band);
    const Dim d = Dimension();
    for (int v = 0; v < (1 << d.bits); ++v)
      if (GridIntersects(CaseRect(v), b)) m_selection |= 1u << ((static_cast<unsigned>(v) << d.first) & 31u);
    Repaint();
  }
  Changed();
}

GridPress CaseGridModel::RightPress(GridPoint pixel) {
  if (!m_region || !HasDimension() || (m_doc && m_doc->IsSaving())) return GridPress::Ignored;
  if (m_doc) m_doc->VerifyLiveLink();
  const int hit = HitTest(pixel);
  if (hit < 0) return GridPress::Done;
  m_current = static_cast<std::uint32_t>(hit);
  m_selection |= 1u << m_current;
  Repaint();
  Changed();
  return GridPress::Done;
}

bool CaseGridModel::Key(int vk, bool shift) {
  auto pass = [&](int key) {
    if (m_sink)
      m_sink->Send(m_owner, kNoticeCaseGridArrow, key, reinterpret_cast<std::intptr_t>(m_owner));
    return true;
  };
  if (vk == kVkUp || vk == kVkDown) return pass(vk);
  if (vk != kVkLeft && vk != kVkRight) return false;
  if (!m_region || !HasDimension()) return pass(vk);
  const Dim d = Dimension();
  const int state = static_cast<int>(m_current >> d.first);
  const int next = vk == kVkLeft ? state - 1 : state + 1;
  // At either end of the row the key goes to the sink, with this grid as sender, instead of
  // wrapping round.
  if (next < 0 || next >= (1 << d.bits)) return pass(vk);
  if (!shift) m_selection = 0;
  m_current = (static_cast<std::uint32_t>(next) << d.first) & 31u;
  m_selection |= 1u << m_current;
  ApplyLock();
  Repaint();
  Changed();
  return true;
}

void CaseGridModel::CaptionClicked() {
  if (m_sink) m_sink->Send(m_owner, kNoticeCommand, m_captionId, 0);
}

// For two grids with masks 1 and 2, where the first has cases 0 and 1 selected and the second only
// case 2, the candidates are 0 to 3 and the outer mask gets bits 2 and 3. If no grid has a
// dimension, only index 0 remains and the mask is 1.
OuterSelection CombineCaseGrids(const CaseGridModel* const* grids, int count) {
  OuterSelection out;
  std::uint32_t bits = 0;
  for (int g = 0; g < count; ++g) {
    out.outerCase |= grids[g]->GetCurrentCase();
    bits |= grids[g]->DimensionMask();
  }
  for (std::uint32_t i = 0; i < 32; ++i) {
    if ((i & ~bits) != 0) continue;
    bool selected = true;
    for (int g = 0; g < count && selected; ++g) selected = grids[g]->IsCaseSelected(i);
    if (selected) out.outerMask |= 1u << i;
  }
  return out;
}

}  // namespace orbiedit
