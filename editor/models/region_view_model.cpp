/*
 * Keeps the keyboard graph, dimension grid, case grids and articulation sheet in step, and builds
 * the captions, status texts and help ids of the view. A child's notice enters through Send, or
 * through Post and a later RunPosted; ActionOf turns its code into an action, and the mediator
 * then updates the other children's models and asks the widgets to repaint or take the focus.
 * AssignCaseGrids decides which dimension slot each case grid shows, and m_gridSlot keeps the
 * result for captions and status texts. SetSenders has to come before the notices, because
 * children are recognised by pointer, and the full refreshes do nothing until m_initialised is
 * set.
 */
#include "editor/models/region_view_model.h"

#include <cstdio>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/models/editor_ids.h"
#include "editor/models/grid_case_model.h"
#include "editor/models/grid_dim_model.h"
#include "editor/models/kbgraph_model.h"
#include "instfile/instrument.h"
#include "instfile/region.h"
#include "instfile/subregion.h"

namespace orbiedit {

namespace {

// A slot with no bits is unused. Velocity and stereo are left out, so they never take up a case
// grid.
bool IsCaseGridSlot(const orbi::kx::tagKXDimension& d) {
  return d.bitCount > 0 && d.controller != DIMCTRL_VELOCITY && d.controller != DIMCTRL_STEREO;
}

std::string Range(int lo, int hi) {
  char text[32];
  std::snprintf(text, sizeof text, "%d-%d", lo, hi);
  return text;
}

// Parallel to the rectangles given to HelpIdAt: entry i is the help id of rectangle i, so both
// must keep the same order.
constexpr int kHelpIds[kHelpRectCount] = {kHelpKeyboardGraph, kHelpGrids, kHelpGrids, kHelpGrids, kHelpGrids,
                                          kHelpGrids,         kHelpGrids, 0x1E00D,    0x1E00F,    0x1E010,
                                          0x1E011,            0x1E012,    0x1E013,    0x1E014};

}  // namespace

// A stored value outside the range falls back to the default instead of the nearest limit: 43
// gives kDefaultDisplayParam, not 42. The drag method below follows the same rule for 1 to 4.
int CorrectDisplayParam(int stored) { return stored < 0 || stored > 42 ? kDefaultDisplayParam : stored; }
int CorrectDragMethod(int stored) { return stored < 1 || stored > 4 ? kDefaultDragMethod : stored; }

NoticeAction ActionOf(RegionNoticeCode code) {
  switch (code) {
    case kNoticeRegionChanged: return NoticeAction::UpdateRegion;
    case kNoticeCaseGridSelection: return NoticeAction::CombineCases;
    case kNoticeVelocityBounds: return NoticeAction::InvalidateBar;
    case kNoticeLayoutChanged: return NoticeAction::LayoutChanged;
    case kNoticeDimGridSelection: return NoticeAction::DimSelection;
    case kNoticeValuesDragged: return NoticeAction::ValuesDragged;
    case kNoticeInstrumentChanged: return NoticeAction::ResetAll;
    case kNoticeCaseChanged: return NoticeAction::CaseChanged;
    case kNoticeCaseMaskRequest: return NoticeAction::CaseMask;
    case kNoticeVelocitySplits: return NoticeAction::VelocitySplits;
    case kNoticeKeyboardArrow: return NoticeAction::KeyboardArrow;
    case kNoticeDimGridArrow: return NoticeAction::DimGridArrow;
    case kNoticeCaseGridArrow: return NoticeAction::CaseGridArrow;
    case kNoticeZoomChanged: return NoticeAction::Zoom;
    // Codes meant for other receivers, such as kNoticeSpinValueChanged or kNoticeCommand, end
    // here, and Send answers them with 0.
    default: return NoticeAction::Ignore;
  }
}

// Works in two passes so that stored positions win over slots without one. If slot 0 has no
// position and slot 2 is stored at grid 0, slot 2 keeps grid 0 and slot 0 gets grid 1. Grids left
// over stay at -1.
std::array<int, kCaseGridCount> AssignCaseGrids(CVoxRegion& region) {
  std::array<int, kCaseGridCount> slots{-1, -1, -1, -1, -1};
  std::array<bool, kRegionDimensions> placed{};
  for (int d = 0; d < kRegionDimensions; ++d) {
    if (!IsCaseGridSlot(region.GetDimension(d))) continue;
    const int pos = region.GetDimDisplayPos(d);
    // A position no grid has counts as none.
    if (pos < 0 || pos >= kCaseGridCount) continue;
    slots[static_cast<std::size_t>(pos)] = d;  // a later slot takes the grid
    placed[static_cast<std::size_t>(d)] = true;
  }
  for (int d = 0; d < kRegionDimensions; ++d) {
    if (placed[static_cast<std::size_t>(d)] || !IsCaseGridSlot(region.GetDimension(d))) continue;
    // The last grid is the fallback: with none free, the slot replaces whatever that grid showed.
    int grid = kCaseGridCount - 1;
    for (int g = 0; g < kCaseGridCount; ++g)
      if (slots[static_cast<std::size_t>(g)] < 0) {
        grid = g;
        break;
      }
    slots[static_cast<std::size_t>(grid)] = d;
    // The choice is written back to the region, so the next call finds it in the first pass and
    // the layout stays put. This is why the region is not const.
    region.SetDimDisplayPos(d, grid);
  }
  return slots;
}

CaseGridCaption CaseGridCaptionFor(const CVoxRegion* region, int slot) {
  if (!region || slot < 0) return {kCaseGridUnassigned, false};
  const int k = region->GetDimension(slot).controller;
  const char* name = region->GetDimensionName(slot);
  // A dimension without a name of its own, null or empty, is captioned by its controller alone.
  if (!name || !*name) return {DimensionName(k, false), true};
  return {DimensionName(k, true) + ": " + name, true};
}

std::string CaseStatusText(const CVoxRegion& region, int slot, std::uint32_t caseIndex) {
  const orbi::kx::tagKXDimension d = region.GetDimension(slot);
  const char* name = region.GetDimensionName(slot);
  std::string text = name && *name ? std::string(name) : DimensionName(d.controller, true);
  // Takes this dimension's state out of the case number: with mask 0x0C and startBit 2, case 0x0B
  // gives 0x08 >> 2 = 2.
  const int v = static_cast<int>((caseIndex & d.mask) >> d.startBit);
  const char* state = region.GetStateName(slot, v);
  if (state && *state) return text + ": " + state;
  const int n = 1 << d.bitCount;
  // Without a state name the text shows the even share of 0-127: state 2 of a two-bit dimension
  // gives 2 * 128 / 4 = 64 up to 3 * 128 / 4 - 1 = 95, so "64-95".
  return text + ": " + Range(v * 128 / n, (v + 1) * 128 / n - 1);
}

// Gives an empty string when the region has no velocity dimension; DimSelection then leaves the
// status text as it is.
std::string VelocityStatusText(const CVoxRegion& region, std::uint32_t caseIndex) {
  int slot = -1;
  for (int d = 0; d < kRegionDimensions && slot < 0; ++d)
    if (region.GetDimension(d).controller == DIMCTRL_VELOCITY) slot = d;
  if (slot < 0) return {};
  const orbi::kx::tagKXDimension d = region.GetDimension(slot);
  const int n = 1 << d.bitCount;
  const int v = static_cast<int>((caseIndex & d.mask) >> d.startBit);
  const int evenLo = v * 128 / n;
  const int evenHi = (v * 128 + 128) / n - 1;
  int lo = evenLo, hi = evenHi;
  // The mask clears the bits of the other dimensions, so the boundaries are read from the cases
  // where those are all in state 0, whatever case is current.
  if (const CVoxSubregion* k = region.GetSubregion(static_cast<int>(caseIndex & d.mask))) {
    // The boundary is the inclusive upper end of a state, and 0 means that none is set, in which
    // case the even split applies.
    hi = k->GetVelocityBound();
    if (hi == 0) {
      lo = evenLo;
      hi = evenHi;
    } else if (v == 0) {
      lo = 0;
    } else {
      const CVoxSubregion* below = region.GetSubregion((v - 1) << d.startBit);
      // With boundaries 50 and 90 in states 0 and 1, state 1 shows 51-90. If state 0 had none and
      // there were four states, it would show 32-90.
      const int belowBound = below ? below->GetVelocityBound() : 0;
      // The state below without a boundary of its own: its even split ends where this begins.
      lo = belowBound != 0 ? belowBound + 1 : evenLo;
    }
  }
  return "Velocity: " + Range(lo, hi);
}

int HelpIdAt(const std::array<HelpRect, kHelpRectCount>& rects, int x, int y) {
  // The first rectangle that contains the point wins, so where rectangles overlap the lower index
  // decides.
  for (int i = 0; i < kHelpRectCount; ++i)
    if (rects[static_cast<std::size_t>(i)].Contains(x, y)) return kHelpIds[i];
  return 0;
}

// --- Mediator ---------------------------------------------------------------------------------

RegionViewMediator::RegionViewMediator(IRegionViewWidgets& widgets, KeyboardGraphModel& graph, DimGridModel& dim,
                                       const std::array<CaseGridModel*, kCaseGridCount>& grids)
    : m_widgets(widgets), m_graph(graph), m_dim(dim), m_grids(grids) {}

// The pointers serve as identities only: they are compared with the senders in notices and not
// dereferenced here.
void RegionViewMediator::SetSenders(const void* graph, const void* dim,
                                    const std::array<const void*, kCaseGridCount>& grids, const void* sheet) {
  m_graphSender = graph;
  m_dimSender = dim;
  m_gridSenders = grids;
  m_sheetSender = sheet;
}

void RegionViewMediator::OnUpdate() {
  if (!m_initialised) return;
  ResetChildren();
  UpdateRegionControls(nullptr);
}

void RegionViewMediator::ResetChildren() {
  if (!m_initialised || !m_doc) return;
  CVoxInstrument* inst = m_doc->GetCurrentInstrument();
  // A region is made current before the children are reset, so that an instrument with regions
  // does not come up with an empty view.
  if (inst && inst->GetRegionCount() > 0 && !m_doc->GetCurrentRegion()) m_doc->SetCurrentRegion(inst->GetRegion(0));
  m_graph.SetDocument(m_doc, false);
  m_graph.SetCurrentCase(0, true);
  m_dim.ResetSelection();
  // Read only after ResetSelection, so the graph receives the mask of the reset grid and not the
  // old selection.
  m_graph.SetCaseMask(m_dim.GetCaseMask());
  for (CaseGridModel* grid : m_grids) grid->Reset();
  m_widgets.Repaint(RegionChild::Graph);
}

void RegionViewMediator::UpdateRegionControls(const void* sender) {
  if (!m_initialised || !m_doc) return;
  CVoxRegion* region = m_doc->GetCurrentRegion();
  // Taken before the grid is given the region, so the case grids below receive the case that was
  // current until then.
  const std::uint32_t current = m_dim.GetCurrentCase();
  m_dim.SetRegion(region, true);
  m_graph.SetCaseMask(m_dim.GetCaseMask());
  // Without a region all slots stay at -1, and the captions fall back to the unassigned text.
  m_gridSlot = {-1, -1, -1, -1, -1};
  if (region) m_gridSlot = AssignCaseGrids(*region);
  for (int i = 0; i < kCaseGridCount; ++i) {
    CaseGridModel& grid = *m_grids[static_cast<std::size_t>(i)];
    grid.SetRegion(region);
    grid.SetDimensionSlot(m_gridSlot[static_cast<std::size_t>(i)]);
    UpdateCaseGridCaption(i);
    grid.SetCurrentCase(current, false);
    m_widgets.Repaint(CaseGridChild(i));
  }
  // The graph is not repainted for its own notice. A null sender, as from OnUpdate or a posted
  // notice, does repaint it.
  if (sender != m_graphSender || !sender) m_widgets.Repaint(RegionChild::Graph);
  m_widgets.SetStatusText({});
}

void RegionViewMediator::UpdateCaseGridCaption(int grid) {
  const CaseGridCaption caption =
      CaseGridCaptionFor(m_doc ? m_doc->GetCurrentRegion() : nullptr, m_gridSlot[static_cast<std::size_t>(grid)]);
  m_widgets.SetCaseGridCaption(grid, caption.text, caption.assigned);
}

void RegionViewMediator::SetDisplayParam(int param) {
  m_param = param;
  // The graph has to hear of the parameter first, because the range passed on to the dimension
  // grid below is asked of the graph.
  m_widgets.GraphDisplayParam(param);
  m_dim.SetDisplayParam(param);
  int minimum = 0, maximum = 0;
  double scale = 1.0;
  std::string unit;
  m_graph.GetDisplayRange(minimum, maximum, scale, unit);
  m_dim.SetDisplayRange(minimum, maximum, scale, unit);
  m_widgets.Repaint(RegionChild::DimGrid);
}

void RegionViewMediator::SetDragMethod(int method) { m_widgets.GraphDragMethod(method); }
// The drag method is kept by the graph alone; the mediator holds no copy that could drift from it.
int RegionViewMediator::DragMethod() const { return m_graph.DragMethod(); }

void RegionViewMediator::SetEnvelopeGraphics(bool on) {
  m_envGraphics = on;
  m_widgets.SetButtonBitmap(kIdEnvGraphs, on ? kBitmapEnvOn : kBitmapEnvOff);
  m_dim.SetEnvelopeGraphics(on);
  m_widgets.ShowEnvelopeTrackbar(on);
  m_widgets.Repaint(RegionChild::DimGrid);
}

void RegionViewMediator::ToggleEnvelopeGraphics() {
  SetEnvelopeGraphics(!m_envGraphics);
  m_widgets.Focus(RegionChild::DimGrid);
}

void RegionViewMediator::EnvelopeTrackbarMoved(int position) { m_dim.SetEnvelopeWindow(EnvelopeWindowFromTrackbar(position)); }

void RegionViewMediator::SetSelectLock(int mode, bool focusGrid) {
  m_lock = mode;
  // The mode is added to the first bitmap id, so it must stay within 0 to 2 and the three bitmaps
  // must have consecutive ids.
  m_widgets.SetButtonBitmap(kIdSelectLock, kBitmapLock0 + mode);
  m_dim.SetSelectLock(mode);
  for (CaseGridModel* grid : m_grids) grid->SetLockMode(mode);
  if (focusGrid) m_widgets.Focus(RegionChild::DimGrid);
}

// Steps 0, 1, 2 and back to 0, whereas the command below goes from 0 to 1 and from either lock
// mode back to 0, without moving the focus.
void RegionViewMediator::CycleSelectLock() { SetSelectLock((m_lock + 1) % 3, true); }
void RegionViewMediator::StereoLockCommand() { SetSelectLock(m_lock == 0 ? 1 : 0, false); }

void RegionViewMediator::MonitorTick() {
  if (!m_monitor) return;
  m_widgets.RefreshKeyboard();
  int note = -1, velocity = 0;
  // m_monitor holds a velocity per note, 0 for silent. The search runs from the top, so with 60
  // and 64 sounding, 64 is shown; with none, note -1 and velocity 0 remain.
  for (int n = 127; n >= 0; --n)
    if (m_monitor[n] != 0) {
      note = n;
      velocity = m_monitor[n];
      break;
    }
  // Note and velocity are compared separately and passed on only when changed, so a steady note
  // costs no more than the keyboard refresh on each tick.
  if (note != m_lastNote) {
    m_lastNote = note;
    m_widgets.MonitorNote(note);
  }
  if (velocity != m_lastVelocity) {
    m_lastVelocity = velocity;
    m_dim.SetPlayedVelocity(velocity);
  }
}

RegionSelection RegionViewMediator::GetRegionSelection() const { return m_graph.Selection(); }
std::uint32_t RegionViewMediator::GetCaseMask() const { return m_dim.GetCaseMask(); }

int RegionViewMediator::CaseGridIndex(const void* sender) const {
  // A null sender must match nothing, or it would be taken for a grid whose sender has not been
  // set.
  for (int i = 0; i < kCaseGridCount; ++i)
    if (sender && m_gridSenders[static_cast<std::size_t>(i)] == sender) return i;
  return -1;
}

void RegionViewMediator::CombineCases(const void* sender) {
  CVoxRegion* region = m_doc ? m_doc->GetCurrentRegion() : nullptr;
  if (!region) return;
  // The selections of all case grids are combined, not just the sender's, since a case number
  // needs the bits of every dimension. The sender only decides whose state the status text names.
  const CaseGridModel* models[kCaseGridCount];
  for (int i = 0; i < kCaseGridCount; ++i) models[i] = m_grids[static_cast<std::size_t>(i)];
  const OuterSelection outer = CombineCaseGrids(models, kCaseGridCount);
  m_dim.SetOuterCase(outer.outerCase, outer.outerMask);
  const int from = CaseGridIndex(sender);
  const int slot = from < 0 ? -1 : m_gridSlot[static_cast<std::size_t>(from)];
  if (slot >= 0) m_widgets.SetStatusText(CaseStatusText(*region, slot, m_grids[static_cast<std::size_t>(from)]->GetCurrentCase()));
}

void RegionViewMediator::DimSelection(std::uint32_t caseIndex, std::uint32_t mask) {
  // The graph is told even without a current region; only the status text needs one.
  m_graph.SetCurrentCase(static_cast<int>(caseIndex), false);
  m_graph.SetCaseMask(mask);
  m_widgets.Repaint(RegionChild::Graph);
  const CVoxRegion* region = m_doc ? m_doc->GetCurrentRegion() : nullptr;
  if (!region) return;
  const std::string text = VelocityStatusText(*region, caseIndex);
  if (!text.empty()) m_widgets.SetStatusText(text);
}

// Handles the notice before returning. The result is 0 except for the case mask request, which is
// answered with the dimension grid's mask.
std::intptr_t RegionViewMediator::Send(const void* sender, RegionNoticeCode code, std::intptr_t wparam,
                                       std::intptr_t lparam) {
  switch (ActionOf(code)) {
    case NoticeAction::UpdateRegion:
      UpdateRegionControls(sender);
      break;
    case NoticeAction::CombineCases:
      CombineCases(sender);
      break;
    case NoticeAction::InvalidateBar:
    case NoticeAction::VelocitySplits:
      // These two are normally posted; when sent instead, they take the same path at once, ahead
      // of anything still queued.
      HandlePosted({code, wparam, lparam});
      break;
    case NoticeAction::LayoutChanged:
      if (!m_doc || !m_doc->GetCurrentRegion()) break;
      m_dim.ResetSelection();
      for (int i = 0; i < kCaseGridCount; ++i) {
        m_grids[static_cast<std::size_t>(i)]->Reset();
        UpdateCaseGridCaption(i);
      }
      break;
    case NoticeAction::DimSelection:
      DimSelection(static_cast<std::uint32_t>(wparam), static_cast<std::uint32_t>(lparam));
      break;
    case NoticeAction::ValuesDragged: {
      // The originator is taken from lparam, not from the sender argument, which is null once a
      // notice has gone through the queue. Each child but the originator is refreshed, so a drag
      // is not echoed back to its source.
      const void* from = reinterpret_cast<const void*>(lparam);
      if (from != m_dimSender) m_widgets.Repaint(RegionChild::DimGrid);
      if (from != m_sheetSender) m_dim.ShowCurrentCaseInSheet();
      if (from != m_graphSender) m_widgets.Repaint(RegionChild::Graph);
      break;
    }
    case NoticeAction::ResetAll:
      ResetChildren();
      UpdateRegionControls(nullptr);
      break;
    case NoticeAction::CaseChanged:
      if (!m_doc) break;
      m_dim.SetRegion(m_doc->GetCurrentRegion(), false);
      m_widgets.Repaint(RegionChild::DimGrid);
      m_widgets.Repaint(RegionChild::Graph);
      break;
    case NoticeAction::CaseMask:
      return static_cast<std::intptr_t>(m_dim.GetCaseMask());
    // The arrow keys move the focus around a ring: graph, dimension grid, case grids from first to
    // last, then the graph again. Left and Up go back, Right and Down go on.
    case NoticeAction::KeyboardArrow:
      if (wparam == kVkLeft || wparam == kVkUp) m_widgets.Focus(RegionChild::CaseGrid4);
      else if (wparam == kVkRight || wparam == kVkDown) m_widgets.Focus(RegionChild::DimGrid);
      break;
    case NoticeAction::DimGridArrow:
      if (wparam == kVkLeft || wparam == kVkUp) m_widgets.Focus(RegionChild::Graph);
      else if (wparam == kVkRight || wparam == kVkDown) m_widgets.Focus(RegionChild::CaseGrid0);
      break;
    case NoticeAction::CaseGridArrow: {
      const int from = CaseGridIndex(reinterpret_cast<const void*>(lparam));
      if (from < 0) break;
      // Here Left jumps to the dimension grid from any case grid, while Up and Down move one place
      // along the ring. Right does nothing.
      if (wparam == kVkLeft) m_widgets.Focus(RegionChild::DimGrid);
      else if (wparam == kVkUp) m_widgets.Focus(from == 0 ? RegionChild::DimGrid : CaseGridChild(from - 1));
      else if (wparam == kVkDown) m_widgets.Focus(from == kCaseGridCount - 1 ? RegionChild::Graph : CaseGridChild(from + 1));
      break;
    }
    case NoticeAction::Zoom:
      m_dim.SetDisplayLimits(static_cast<double>(wparam), static_cast<double>(lparam));
      m_widgets.Repaint(RegionChild::DimGrid);
      break;
    case NoticeAction::Ignore:
      break;
  }
  return 0;
}

// The sender is not kept, so a notice whose handling depends on it must carry it in a parameter,
// as the velocity notices do in lparam.
void RegionViewMediator::Post(const void*, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) {
  m_posted.push_back({code, wparam, lparam});
  m_widgets.WakePosted();
}

void RegionViewMediator::RunPosted() {
  // The count is fixed at the start, so notices posted during handling wait for the next run and
  // cannot keep this loop going. The test for empty covers a nested run that has already drained
  // the queue.
  for (std::size_t n = m_posted.size(); n > 0 && !m_posted.empty(); --n) {
    const Posted notice = m_posted.front();
    // Removed before it is handled, so a nested run cannot handle it a second time.
    m_posted.pop_front();
    if (ActionOf(notice.code) == NoticeAction::InvalidateBar || ActionOf(notice.code) == NoticeAction::VelocitySplits)
      HandlePosted(notice);
    else
      Send(nullptr, notice.code, notice.wparam, notice.lparam);
  }
}

void RegionViewMediator::HandlePosted(const Posted& notice) {
  // The region is named by index and must still be one of the current instrument's.
  if (!m_doc) return;
  CVoxRegion* region = RegionFromNotice(*m_doc, notice.wparam);
  if (!region) return;
  const int index = static_cast<int>(notice.wparam);
  if (ActionOf(notice.code) == NoticeAction::InvalidateBar) {
    // lparam names the sender here, and the graph is not asked to redraw a bar for its own change.
    if (reinterpret_cast<const void*>(notice.lparam) != m_graphSender) m_widgets.InvalidateRegionBar(index);
    return;
  }
  CVoxInstrument* inst = m_doc->GetCurrentInstrument();
  const RegionSelection& selected = m_graph.Selection();
  for (int i = 0; i < inst->GetRegionCount(); ++i) {
    CVoxRegion* other = inst->GetRegion(i);
    // The source region is skipped, and so are regions unlike it, whose cases would not
    // correspond.
    if (i == index || !other || !other->IsLike(region)) continue;
    // Only selected regions take over the splits, but the bar of every like region is invalidated.
    if (selected.Test(i)) other->CopyVelocitySplits(region);
    m_widgets.InvalidateRegionBar(i);
  }
}

}  // namespace orbiedit
