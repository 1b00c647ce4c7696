/*
 * Runs the keyboard graph without a window: it maps pixels to notes and values, tracks the
 * selection and carries mouse and key input through to the document. A left press picks a mode
 * from what lies under the pointer, moves act on that mode, and the release commits or restores.
 * The selection is a set of region indices, so whatever reorders or deletes regions must rebuild
 * it. Changes of region, layout or value are reported through the notice sink, which also supplies
 * the mask of cases an edit spreads to. The layout must be set by SetClientSize before positions
 * mean anything.
 */
#include "editor/models/kbgraph_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/models/art_values.h"
#include "instfile/vox.h"
#include "platform/base/base.h"

namespace orbiedit {

namespace {

constexpr int kHandleReachX = 2;   // |dx| <= 2
constexpr int kHandleReachY = 3;   // |dy| < 3
constexpr int kEdgeReach = 2;
// A region can still be hit this many rows above and below the graph area.
constexpr int kColumnGrowth = 2;
// Parameter id whose changes must be followed by a check of the region's velocity splits.
constexpr int kUpperVelocity = 30;
constexpr char kNoteOccupied[] = "Internal error: note is occupied";

// The casts to signed 16 bits bring back negative coordinates of handles scrolled out of view: a
// low word of 0xFFFB becomes -5.
KbPoint Unpack(std::int32_t packed) {
  return {static_cast<std::int16_t>(packed & 0xFFFF), static_cast<std::int16_t>((packed >> 16) & 0xFFFF)};
}

// Rounds down for negative values too, so a point left of key 0 gives note -1 and not 0: -1 / 7
// gives -1, -8 / 7 gives -2. The divisor must be positive.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int Centre(const CVoxRegion* r) { return (r->GetMinKey() + r->GetMaxKey()) / 2; }

}  // namespace

// Stacks the caption row, the key strip and the graph, with a panel of fixed width on the right
// for the button, axis and trackbar. The two captions share what the 30 pixels of zoom buttons
// leave: with cx 430 they run 30-230 and 230-430.
KbGraphLayout MakeKbGraphLayout(int cx, int cy, int kh) {
  KbGraphLayout l;
  l.cx = cx;
  l.cy = cy;
  l.kh = kh;
  const int c = kKbCaptionHeight;
  const int half = (cx - 30) / 2;
  l.zoomOut = {0, 0, 15, c};
  l.zoomIn = {15, 0, 30, c};
  l.paramCaption = {30, 0, 30 + half, c};
  l.dragCaption = {30 + half, 0, cx, c};
  l.strip = {0, c, cx - kKbRightPanel, c + kh};
  l.midiButton = {cx - kKbRightPanel, c, cx, c + kh};
  l.graph = {0, c + kh, cx - kKbRightPanel, cy - 1};
  l.axis = {cx - kKbRightPanel, c + kh, cx - kKbTrackbarWidth, cy - 1};
  l.trackbar = {cx - kKbTrackbarWidth, c + kh, cx, cy - 1};
  l.scrollArea = {0, c, cx - kKbRightPanel, cy - 1};
  return l;
}

// The saved scroll is only kept from being negative here, as the client width is not known yet;
// SetClientSize applies the upper limit. The table is held by reference, so zoom changes reach
// whoever else uses it.
KeyboardGraphModel::KeyboardGraphModel(ParamDisplayTable& table, IRegionNoticeSink& sink, const void* sender,
                                       KbGraphPreferences preferences, KbGraphSettings settings)
    : m_table(table),
      m_sink(sink),
      m_sender(sender ? sender : this),
      m_prefs(preferences),
      m_kw(ValidKeyWidth(settings.keyWidth)),
      m_scroll(std::max(settings.keyScroll, 0)),
      m_midiSelect(settings.midiSelect) {}

// --- Geometry ----------------------------------------------------------------------------------

void KeyboardGraphModel::SetClientSize(int cx, int cy, int kh) {
  m_layout = MakeKbGraphLayout(cx, cy, kh);
  ClampScroll();
}

// Zero when the whole keyboard fits beside the right panel.
int KeyboardGraphModel::MaxScroll() const {
  return std::max(0, kKbNotes * m_kw - (m_layout.cx - kKbRightPanel));
}

void KeyboardGraphModel::SetScroll(int scroll) {
  m_scroll = scroll;
  ClampScroll();
}

void KeyboardGraphModel::ClampScroll() { m_scroll = std::clamp(m_scroll, 0, MaxScroll()); }

// Not limited to real notes: the result can be negative or past the last key, so callers check it.
int KeyboardGraphModel::NoteAt(int x) const { return FloorDiv(x + m_scroll, m_kw); }

// Gives the key boundary nearest to x, where boundary n is the left side of key n and kKbNotes the
// right side of the last key. With key width 7, content position 10 gives 1 and 11 gives 2.
int KeyboardGraphModel::BoundaryAt(int x) const {
  return std::clamp(FloorDiv(x + m_scroll + m_kw / 2, m_kw), 0, kKbNotes);
}

// Rows grow downward, so larger values give smaller rows. With bottom 200, top 100 and a range of
// 0-2400, raw 600 lands on row 175. Values outside the range give rows outside the graph; an empty
// range gives the bottom row.
int KeyboardGraphModel::RowOfRaw(double raw) const {
  const int bottom = m_layout.BottomRow(), top = m_layout.TopRow();
  const double span = m_range.maximum - m_range.minimum;
  if (span <= 0) return bottom;
  return static_cast<int>(std::lround(bottom - (raw - m_range.minimum) * (bottom - top) / span));
}

// The inverse of RowOfRaw without rounding: row 175 of that example gives 600 again. A graph with
// no height gives the minimum, which avoids dividing by zero.
double KeyboardGraphModel::RawAtRow(int y) const {
  const int bottom = m_layout.BottomRow(), top = m_layout.TopRow();
  if (bottom <= top) return m_range.minimum;
  return m_range.minimum + static_cast<double>(bottom - y) * (m_range.maximum - m_range.minimum) / (bottom - top);
}

// --- Document, parameter, cases -----------------------------------------------------------------

CVoxInstrument* KeyboardGraphModel::Instrument() const { return m_doc ? m_doc->GetCurrentInstrument() : nullptr; }

// A region returned here implies that document and instrument exist; callers rely on this.
CVoxRegion* KeyboardGraphModel::CurrentRegion() const {
  return Instrument() ? m_doc->GetCurrentRegion() : nullptr;
}

// The old selection indices mean nothing in another instrument, so the selection restarts with the
// current region alone. Without an instrument the method leaves before touching selection or
// scroll.
void KeyboardGraphModel::SetDocument(CZrDoc* doc, bool keepScroll) {
  m_doc = doc;
  CVoxInstrument* inst = Instrument();
  if (!inst) return;
  m_selection.Clear();
  if (CVoxRegion* current = CurrentRegion()) {
    m_selection.Set(inst->GetRegionIndex(current), true);
    if (!keepScroll) {
      ClampScroll();
      ScrollToKey(current->GetMinKey());
    }
  }
}

void KeyboardGraphModel::SetDisplayParam(int param) {
  m_param = std::clamp(param, 0, kKbParamCount - 1);
  RecomputeRange();
}

// m_range is a copy, so a changed table row shows in this graph only after this call.
void KeyboardGraphModel::RecomputeRange() { m_range = ComputeDisplayRange(m_param, m_table.Row(m_param)); }

// The methods as BarEdit applies them: 0 edits nothing, 1 the dragged region alone, 2 shifts the
// selected regions equally, 3 draws slopes up to the dragged value, 4 shifts with a weight that
// fades to the ends.
void KeyboardGraphModel::SetDragMethod(int method) { m_dragMethod = std::clamp(method, 0, 4); }

void KeyboardGraphModel::SetCurrentCase(int caseIndex, bool reset) {
  m_case = caseIndex;
  // A case outside 0-31 adds no bit, since shifting by 32 or more is undefined. Without reset the
  // case joins those already in the mask.
  const std::uint32_t bit = caseIndex >= 0 && caseIndex < 32 ? 1u << caseIndex : 0u;
  m_caseMask = reset ? bit : (m_caseMask | bit);
}

void KeyboardGraphModel::GetDisplayRange(int& minimum, int& maximum, double& scale, std::string& unit) const {
  minimum = m_range.minimum;
  maximum = m_range.maximum;
  scale = m_range.scale;
  unit = m_range.unit;
}

// --- Notices and the current region --------------------------------------------------------------

void KeyboardGraphModel::Notify(RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) {
  m_sink.Send(m_sender, code, wparam, lparam);
}

// Send's return value is the answer, so the mask is replaced before the next statement runs.
void KeyboardGraphModel::AskCaseMask() {
  m_caseMask = static_cast<std::uint32_t>(m_sink.Send(m_sender, kNoticeCaseMaskRequest, 0, 0));
}

void KeyboardGraphModel::ResetCase() {
  m_case = 0;
  m_caseMask = 1;
}

// Returns true when the new region's layout differs from the previous one. The case then goes back
// to 0, because a case number of the old layout has no meaning in the new one. The previous region
// must be read before the document is changed. With no previous region the case stays and no
// layout notice goes out.
bool KeyboardGraphModel::SwitchCurrent(CVoxRegion* region) {
  CVoxRegion* previous = CurrentRegion();
  m_doc->SetCurrentRegion(region);
  if (!previous || previous->IsLike(region)) return false;
  ResetCase();
  Notify(kNoticeLayoutChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  return true;
}

// The region notice goes out even when the region was current already. The mask is asked for last,
// after the listeners have heard of the new layout and region.
void KeyboardGraphModel::MakeCurrent(CVoxRegion* region) {
  const bool changed = region != CurrentRegion();
  if (changed) SwitchCurrent(region);
  Notify(kNoticeRegionChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  if (changed) AskCaseMask();
}

// Keeps the current region inside the selection. If it was deselected, the lowest selected region
// takes over; if nothing is selected, the current region is selected again. Callers send the
// region notice themselves afterwards.
void KeyboardGraphModel::FollowSelection() {
  CVoxInstrument* inst = Instrument();
  CVoxRegion* current = CurrentRegion();
  if (!inst || (current && m_selection.Test(inst->GetRegionIndex(current)))) return;
  if (CVoxRegion* lowest = GetLowestSelectedRegion()) {
    SwitchCurrent(lowest);
    AskCaseMask();
  } else if (current) {
    m_selection.Set(inst->GetRegionIndex(current), true);
  }
}

// --- Selection --------------------------------------------------------------------------------------

int KeyboardGraphModel::GetSelectedCount() const {
  int n = 0;
  for (const std::uint32_t w : m_selection.words) n += __builtin_popcount(w);
  return n;
}

void KeyboardGraphModel::SelectRegion(int index) {
  if (CVoxInstrument* inst = Instrument(); inst && index >= 0 && index < inst->GetRegionCount())
    m_selection.Set(index, true);
}

void KeyboardGraphModel::DeselectRegion(int index) {
  if (CVoxInstrument* inst = Instrument(); inst && index >= 0 && index < inst->GetRegionCount())
    m_selection.Set(index, false);
}

// An index out of range leaves the selection empty, because clearing comes first.
void KeyboardGraphModel::SelectOnly(int index) {
  m_selection.Clear();
  SelectRegion(index);
}

// Lowest by key, not by index; of two regions with the same low key the one with the smaller index
// wins.
CVoxRegion* KeyboardGraphModel::GetLowestSelectedRegion() const {
  CVoxInstrument* inst = Instrument();
  CVoxRegion* best = nullptr;
  for (int i = 0; inst && i < std::min(inst->GetRegionCount(), kKbNotes); ++i) {
    CVoxRegion* r = inst->GetRegion(i);
    if (m_selection.Test(i) && (!best || r->GetMinKey() < best->GetMinKey())) best = r;
  }
  return best;
}

// The set must not be the model's own selection, which is cleared before the set is read. Here the
// region with the lowest index becomes current, and an empty set keeps the current one but still
// sends the notices.
void KeyboardGraphModel::SelectRegions(const RegionSelection& set) {
  CVoxInstrument* inst = Instrument();
  if (!inst) return;
  m_selection.Clear();
  int lowest = -1;
  for (int i = 0; i < std::min(inst->GetRegionCount(), kKbNotes); ++i)
    if (set.Test(i)) {
      m_selection.Set(i, true);
      if (lowest < 0) lowest = i;
    }
  if (lowest >= 0) m_doc->SetCurrentRegion(inst->GetRegion(lowest));
  ResetCase();
  Notify(kNoticeLayoutChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  Notify(kNoticeRegionChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  AskCaseMask();
  if (lowest >= 0) ScrollToKey(inst->GetRegion(lowest)->GetMinKey());
}

// --- Insert, delete, properties ---------------------------------------------------------------------

void KeyboardGraphModel::DeleteSelectedRegions() {
  CVoxInstrument* inst = Instrument();
  if (!inst) return;
  // Runs from the highest index down, so a deletion does not shift the indices still to be tested.
  for (int i = std::min(inst->GetRegionCount(), kKbNotes) - 1; i >= 0; --i) {
    if (!m_selection.Test(i)) continue;
    // The document must let go of the region before it is deleted, or it would keep a pointer to a
    // dead object.
    if (inst->GetRegion(i) == m_doc->GetCurrentRegion()) m_doc->SetCurrentRegion(nullptr);
    inst->DeleteRegion(i);
    m_doc->SetModified(1, 1, 0);
  }
  m_selection.Clear();
  // The first remaining region becomes current and selected. With none left, current is null and
  // the selection stays empty, but the notices are still sent.
  CVoxRegion* first = inst->GetFirstRegion();
  m_doc->SetCurrentRegion(first);
  if (first) m_selection.Set(inst->GetRegionIndex(first), true);
  ResetCase();
  Notify(kNoticeLayoutChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  Notify(kNoticeRegionChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  AskCaseMask();
  if (first) ScrollToKey(first->GetMinKey());
}

bool KeyboardGraphModel::EditRegionProperties(IRegionPropertiesPrompt& prompt) {
  CVoxRegion* region = CurrentRegion();
  if (!region) return false;
  const int before = region->GetKeyGroup();
  const std::optional<int> group = prompt.Run(before, region->GetMinKey(), region->GetMaxKey());
  // A cancelled prompt or a group that does not fit 16 bits changes nothing.
  if (!group || *group < 0 || *group > 0xFFFF) return false;
  region->SetKeyGroup(static_cast<WORD>(*group));
  m_doc->SetModified(1, 0, *group != before ? 1 : 0);
  return true;
}

// Converts the x of the last right press with the scroll and key width of this moment, so
// scrolling in between changes the note.
int KeyboardGraphModel::GetContextNote() const { return NoteAt(m_rightX); }

bool KeyboardGraphModel::IsContextNoteFree() const {
  const int note = GetContextNote();
  CVoxInstrument* inst = Instrument();
  return inst && note >= 0 && note <= kKbMaxNote && inst->GetRegionByNote(note) < 0;
}

// Makes a region of one key at the note of the last right press, then makes it the only selected
// region. Returns null without an instrument, outside the keyboard or, after a message, when the
// note is taken.
CVoxRegion* KeyboardGraphModel::InsertRegionAtNote(int poolWave) {
  CVoxInstrument* inst = Instrument();
  const int note = GetContextNote();
  if (!inst || note < 0 || note > kKbMaxNote) return nullptr;
  if (!IsContextNoteFree()) {
    orbi::UserPrompt(kNoteOccupied, EditorString(IDS_EDITOR_TITLE), MB_OK | MB_ICONEXCLAMATION);
    return nullptr;
  }
  auto* region = new CVoxRegion;
  region->SetKeyRange(static_cast<WORD>(note), static_cast<WORD>(note));
  region->AddSubregion(new CVoxSubregion);
  int next = 0;
  // The stereo dimension takes slot 0, which pushes the velocity dimension to slot 1.
  if (m_prefs.defaultStereo) {
    region->SetDimensionInfo(0, 1, DIMCTRL_STEREO, 0, -1, 0);
    next = 1;
  }
  if (poolWave != -1) {
    const CVoxWave* wave = m_doc->GetWave(poolWave);
    // A wave is mapped only if its channels match the new region: a mono wave is not put into a
    // stereo region, nor a stereo one into a mono region.
    if (wave && (wave->IsStereo() != 0) == m_prefs.defaultStereo)
      region->MapWaveToSubregion(poolWave, 0, &m_doc->File());
  }
  // All dimensions share 5 bits and stereo uses one: a preference of 5 splits gives 4 bits with
  // stereo. A preference of 0 or less makes no velocity dimension.
  const int bits = std::min(std::clamp(m_prefs.defaultSplits, 0, 5), m_prefs.defaultStereo ? 4 : 5);
  if (bits > 0) {
    region->SetDimensionInfo(next, bits, DIMCTRL_VELOCITY, 0, -1, 0);
    region->ValidateAllVelocitySplits();
  }
  const int index = inst->AddRegion(region);
  m_doc->SetCurrentRegion(region);
  m_selection.Clear();
  m_selection.Set(index, true);
  ResetCase();
  Notify(kNoticeLayoutChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  m_doc->SetModified(1, 1, 0);
  Notify(kNoticeRegionChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  AskCaseMask();
  m_doc->UpdateCommittedSize();
  return region;
}

// --- Monitor, scroll, zoom, trackbar ------------------------------------------------------------------

int KeyboardGraphModel::HighestPlayingNote(const std::uint8_t* monitor) {
  if (!monitor) return -1;
  for (int note = kKbMaxNote; note >= 0; --note)
    if (monitor[note] != 0) return note;
  return -1;
}

// Lets a played note choose the region, if that setting is on. Returns true only when the current
// region really changed; a note without a region, or in the current one, does nothing. Unlike
// MakeCurrent, it asks for the case mask only after a change of layout.
bool KeyboardGraphModel::OnMonitorNote(int note) {
  CVoxInstrument* inst = Instrument();
  if (!m_midiSelect || !inst || note < 0 || note > kKbMaxNote) return false;
  const int index = inst->GetRegionByNote(note);
  if (index < 0) return false;
  CVoxRegion* region = inst->GetRegion(index);
  if (region == CurrentRegion()) return false;
  SelectOnly(index);
  const bool unlike = SwitchCurrent(region);
  Notify(kNoticeRegionChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  if (unlike) AskCaseMask();
  return true;
}

// Moves only as far as needed to show the whole key. With key width 10, 400 visible pixels and
// scroll 0, key 50 ends at 510, so the scroll becomes 110.
void KeyboardGraphModel::ScrollToKey(int key) {
  const int visible = m_layout.cx - kKbRightPanel;
  if (key * m_kw - m_scroll < 0)
    m_scroll = key * m_kw;
  else if ((key + 1) * m_kw - m_scroll > visible)
    m_scroll = (key + 1) * m_kw - visible;
  ClampScroll();
}

bool KeyboardGraphModel::Zoom(bool zoomIn) {
  const int width = StepKeyWidth(m_kw, zoomIn);
  if (width == m_kw) return false;
  const int centre = m_scroll + m_layout.cx / 2;
  // Keeps the content at the middle of the client area in place. From width 7 to 10 with scroll
  // 100 and cx 600, the middle 400 moves to 571, so the scroll becomes 271 and 271 + 300 is 571
  // again. Multiplying first keeps the precision, and m_kw must still hold the old width here.
  m_scroll = m_scroll + centre * width / m_kw - centre;
  m_kw = width;
  ClampScroll();
  return true;
}

bool KeyboardGraphModel::TrackbarVisible() const {
  const ParamDisplayRow& row = m_table.Row(m_param);
  // Rows whose two zoom limits are equal, such as the velocity ones, have nothing to zoom.
  return row.zoomMinimum != row.zoomMaximum;
}
int KeyboardGraphModel::TrackbarMinimum() const { return m_table.Row(m_param).zoomMinimum; }
int KeyboardGraphModel::TrackbarMaximum() const { return m_table.Row(m_param).zoomMaximum; }
int KeyboardGraphModel::TrackbarPosition() const { return m_table.Row(m_param).maximum; }

// Up doubles the top of the scale and down halves it, within the row's zoom limits: 2400 goes to
// 4800, then 9600 and stays there. The new maximum is written into the shared table, so the range
// is recomputed before the notice goes out.
bool KeyboardGraphModel::TrackbarScroll(int code, int position) {
  ParamDisplayRow& row = m_table.Row(m_param);
  int value = row.maximum;
  switch (code) {
    case kTbLineUp:
    case kTbPageUp:
      value = std::min(row.maximum * 2, row.zoomMaximum);
      break;
    case kTbLineDown:
    case kTbPageDown:
      value = std::max(row.maximum / 2, row.zoomMinimum);
      break;
    case kTbThumbPosition:
    case kTbThumbTrack:
      value = std::clamp(position, row.zoomMinimum, row.zoomMaximum);
      break;
    default:
      return false;
  }
  row.maximum = value;
  RecomputeRange();
  m_sink.Send(m_sender, kNoticeZoomChanged, 0, value);
  return true;
}

// --- Painting's questions -----------------------------------------------------------------------------

bool KeyboardGraphModel::LikeCurrent(const CVoxRegion* region) const {
  const CVoxRegion* current = CurrentRegion();
  return current && region && (region == current || region->IsLike(current));
}

// The value is in displayed units; multiply by the scale for raw ones. A case without a subregion
// reads as 0.
double KeyboardGraphModel::RegionValue(const CVoxRegion* region, int caseIndex, int param) const {
  const CVoxSubregion* cell = region ? region->GetSubregion(caseIndex) : nullptr;
  return cell ? cell->GetParam(param) : 0.0;
}

double KeyboardGraphModel::RegionValue(const CVoxRegion* region) const { return RegionValue(region, m_case, m_param); }

// Gives one entry per region, so a position in the result is also the region's index. Regions laid
// out differently from the current one get -1, as the current case does not apply to them. The row
// sits in the upper 16 bits, x in the lower.
std::vector<std::int32_t> KeyboardGraphModel::Handles() const {
  std::vector<std::int32_t> handles;
  CVoxInstrument* inst = Instrument();
  for (int i = 0; inst && i < inst->GetRegionCount(); ++i) {
    const CVoxRegion* r = inst->GetRegion(i);
    if (!LikeCurrent(r)) {
      handles.push_back(-1);
      continue;
    }
    int low = 0, high = 0;
    ColumnKeys(i, low, high);
    const int x = (NoteX(low) + NoteX(high + 1)) / 2 + 1;
    const int y = RowOfRaw(RegionValue(r) * m_range.scale);
    handles.push_back(static_cast<std::int32_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                                static_cast<std::uint32_t>(x & 0xFFFF)));
  }
  return handles;
}

// During a blocked move the regions keep their last valid ranges, while this reports where the
// pointer would put them.
void KeyboardGraphModel::ColumnKeys(int index, int& low, int& high) const {
  const CVoxRegion* r = Instrument() ? Instrument()->GetRegion(index) : nullptr;
  low = r ? r->GetMinKey() : 0;
  high = r ? r->GetMaxKey() : 0;
  if (m_mode != kKbMoveBlocked) return;
  for (const Moved& m : m_moved)
    if (m.index == index) {
      low = m.low + (m_currentKey - m_startKey);
      high = m.high + (m_currentKey - m_startKey);
    }
}

std::optional<KbRect> KeyboardGraphModel::Band() const {
  if (!m_banding) return std::nullopt;
  return KbRect{std::min(m_bandFrom.x, m_bandTo.x), std::min(m_bandFrom.y, m_bandTo.y),
                std::max(m_bandFrom.x, m_bandTo.x), std::max(m_bandFrom.y, m_bandTo.y)};
}

KbCursor KeyboardGraphModel::Cursor() const {
  switch (m_mode) {
    case kKbBarDrag:
    case kKbHoverHandle:
      return KbCursor::SizeNS;
    case kKbScrollDrag:
    case kKbHoverStrip:
    case kKbMove:
      return KbCursor::Grab;
    case kKbLeftEdge:
    case kKbRightEdge:
    case kKbHoverEdge:
      return KbCursor::SizeWE;
    case kKbMoveBlocked:
      return KbCursor::Blocked;
    default:
      return KbCursor::Arrow;
  }
}

// --- Hit tests -------------------------------------------------------------------------------------------

int KeyboardGraphModel::HitHandle(KbPoint p) const {
  const std::vector<std::int32_t> handles = Handles();
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (handles[i] == -1) continue;
    const KbPoint h = Unpack(handles[i]);
    if (std::abs(p.x - h.x) <= kHandleReachX && std::abs(p.y - h.y) < kHandleReachY) return static_cast<int>(i);
  }
  return -1;
}

// Returns 1 for the left edge, 2 for the right and 0 for neither; only the current region has
// edges to grab. On narrow regions both can be in reach and the left one wins: with a single key
// at x 30-33, x 32 gives 1.
int KeyboardGraphModel::HitEdge(KbPoint p) const {
  const CVoxRegion* current = CurrentRegion();
  if (!current || p.y < m_layout.graph.top || p.y >= m_layout.graph.bottom || p.x >= m_layout.graph.right) return 0;
  if (std::abs(p.x - NoteX(current->GetMinKey())) <= kEdgeReach) return 1;
  if (std::abs(p.x - NoteX(current->GetMaxKey() + 1)) <= kEdgeReach) return 2;
  return 0;
}

int KeyboardGraphModel::HitRegion(KbPoint p) const {
  CVoxInstrument* inst = Instrument();
  if (!inst || p.x >= m_layout.graph.right) return -1;
  for (int i = 0; i < inst->GetRegionCount(); ++i) {
    const CVoxRegion* r = inst->GetRegion(i);
    if (p.x >= NoteX(r->GetMinKey()) && p.x < NoteX(r->GetMaxKey() + 1) &&
        p.y >= m_layout.graph.top - kColumnGrowth && p.y < m_layout.graph.bottom + kColumnGrowth)
      return i;
  }
  return -1;
}

// --- Mouse ---------------------------------------------------------------------------------------------------

KbMouseEffects KeyboardGraphModel::LeftDown(KbPoint p, unsigned modifiers) {
  KbMouseEffects fx;
  CVoxInstrument* inst = Instrument();
  if (!inst || m_doc->IsSaving()) return fx;
  fx.focus = true;
  m_focus = true;
  m_doc->VerifyLiveLink();
  // Undo is saved at the first real move, not here, so a plain click leaves no undo step.
  m_firstMove = true;
  m_undoTaken = false;
  m_moved.clear();
  m_pendingClick = -1;
  fx.capture = true;

  if (m_layout.strip.Contains(p.x, p.y)) {
    m_mode = kKbScrollDrag;
    m_lastX = p.x;
    return fx;
  }
  if (const int h = HitHandle(p); h >= 0) {
    // The pointer jumps to the handle's centre, and the start value comes from there too, so
    // grabbing a handle off centre does not change the value.
    const KbPoint at = Unpack(Handles()[static_cast<std::size_t>(h)]);
    fx.warp = at;
    m_dragRegion = h;
    m_lastRow = LogicalRow(at.y);
    m_mode = kKbBarDrag;
    if (!m_selection.Test(h)) SelectOnly(h);
    CVoxRegion* region = inst->GetRegion(h);
    // Handles exist only for regions laid out like the current one, so case and mask stay valid
    // and need no reset.
    m_doc->SetCurrentRegion(region);
    // The drag edits the same case in every selected region, so regions with another layout leave
    // the selection.
    for (int i = 0; i < std::min(inst->GetRegionCount(), kKbNotes); ++i)
      if (m_selection.Test(i) && !inst->GetRegion(i)->IsLike(region)) m_selection.Set(i, false);
    Notify(kNoticeRegionChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
    return fx;
  }
  if (const int edge = HitEdge(p); edge != 0) {
    const CVoxRegion* current = CurrentRegion();
    m_mode = edge == 1 ? kKbLeftEdge : kKbRightEdge;
    // Kept for the drag's limits and, at release, to tell whether the edge moved at all.
    m_startKey = edge == 1 ? current->GetMinKey() : current->GetMaxKey();
    fx.warp = KbPoint{edge == 1 ? NoteX(current->GetMinKey()) : NoteX(current->GetMaxKey() + 1), p.y};
    return fx;
  }
  const int hit = HitRegion(p);
  // With Alt a band can start on top of a region.
  if (hit >= 0 && !(modifiers & kKbAlt)) {
    if (modifiers & kKbCtrl) {
      // Ctrl waits for the release to toggle, so that a drag with Ctrl can still move the region
      // along.
      m_pendingClick = hit;
    } else if (modifiers & kKbShift) {
      if (const CVoxRegion* current = CurrentRegion()) {
        // Selects by low key between the current and the clicked region: 48 and 60 take every
        // region that starts from 48 to 60. The band started below is too narrow to alter this
        // unless the pointer moves.
        const int a = std::min<int>(current->GetMinKey(), inst->GetRegion(hit)->GetMinKey());
        const int b = std::max<int>(current->GetMinKey(), inst->GetRegion(hit)->GetMinKey());
        m_selection.Clear();
        for (int i = 0; i < std::min(inst->GetRegionCount(), kKbNotes); ++i)
          if (inst->GetRegion(i)->GetMinKey() >= a && inst->GetRegion(i)->GetMinKey() <= b) m_selection.Set(i, true);
      } else {
        SelectOnly(hit);
        MakeCurrent(inst->GetRegion(hit));
      }
      m_banding = true;
      m_bandFrom = m_bandTo = p;
      return fx;
    } else {
      // A click inside a selection keeps it for a possible drag; only a release without a move
      // reduces it to this region.
      if (m_selection.Test(hit))
        m_pendingClick = hit;
      else
        SelectOnly(hit);
      MakeCurrent(inst->GetRegion(hit));
    }
    m_mode = kKbMove;
    m_startKey = m_currentKey = BoundaryAt(p.x);
    return fx;
  }
  m_banding = true;
  m_bandFrom = m_bandTo = p;
  return fx;
}

KbMouseEffects KeyboardGraphModel::MouseMove(KbPoint p, unsigned modifiers) {
  KbMouseEffects fx;
  CVoxInstrument* inst = Instrument();
  if (m_banding) {
    m_bandTo = p;
    return fx;
  }
  switch (m_mode) {
    case kKbBarDrag: {
      if (!inst) break;
      if (m_firstMove) {
        m_doc->SaveInstrumentUndo(0, 0);
        m_firstMove = false;
      }
      // With Ctrl the pointer may leave the graph, as only its direction counts. Otherwise it is
      // held between the top and bottom rows.
      const bool fine = (modifiers & kKbCtrl) != 0;
      const int y = fine ? p.y : std::clamp(p.y, m_layout.TopRow(), m_layout.BottomRow());
      if (!fine && y != p.y) fx.warp = KbPoint{p.x, y};
      BarEdit(LogicalRow(y), fine);
      m_sink.Post(m_sender, kNoticeValuesDragged, 0, reinterpret_cast<std::intptr_t>(m_sender));
      break;
    }
    case kKbScrollDrag:
      // The keys follow the pointer: 10 pixels to the right take 10 off the scroll. m_lastX
      // advances even at the ends, so turning back works at once.
      SetScroll(m_scroll - (p.x - m_lastX));
      m_lastX = p.x;
      break;
    case kKbLeftEdge:
    case kKbRightEdge: {
      CVoxRegion* r = CurrentRegion();
      if (!r) break;
      if (m_firstMove) {
        m_doc->SaveInstrumentUndo(1, 0);
        m_firstMove = false;
      }
      const int b = BoundaryAt(p.x);
      if (m_mode == kKbLeftEdge) {
        // The edge stops at the limit the instrument gives for the starting key and at the
        // region's own other end, so at least one key remains.
        const int low = std::clamp(b, inst->GetMinKeyRange(m_startKey), static_cast<int>(r->GetMaxKey()));
        if (low != b) fx.warp = KbPoint{NoteX(low), p.y};
        r->SetKeyRange(static_cast<WORD>(low), r->GetMaxKey());
      } else {
        // Boundary b is the right side of key b - 1, which is why the key is one less and the
        // pointer returns to high + 1.
        const int high = std::clamp(b - 1, static_cast<int>(r->GetMinKey()), inst->GetMaxKeyRange(m_startKey));
        if (high != b - 1) fx.warp = KbPoint{NoteX(high + 1), p.y};
        r->SetKeyRange(r->GetMinKey(), static_cast<WORD>(high));
      }
      break;
    }
    case kKbMove:
    case kKbMoveBlocked:
      MoveTo(BoundaryAt(p.x));
      break;
    default:
      // No button action is running: only the hover mode changes, tested in the order LeftDown
      // uses so the cursor announces what a press would do.
      if (m_layout.strip.Contains(p.x, p.y))
        m_mode = kKbHoverStrip;
      else if (HitHandle(p) >= 0)
        m_mode = kKbHoverHandle;
      else if (HitEdge(p) != 0)
        m_mode = kKbHoverEdge;
      else
        m_mode = kKbIdle;
      break;
  }
  return fx;
}

KbMouseEffects KeyboardGraphModel::LeftUp(KbPoint, unsigned modifiers) {
  KbMouseEffects fx;
  CVoxInstrument* inst = Instrument();
  if (m_banding) {
    m_banding = false;
    EndBand(modifiers);
    m_mode = kKbIdle;
    return fx;
  }
  // Still set only if the pointer caused no move, since MoveTo uses it up. An unselected region is
  // added; a selected one becomes the sole selection, or with Ctrl is removed unless it is the
  // last one.
  if (m_pendingClick >= 0 && inst) {
    const int r = m_pendingClick;
    m_pendingClick = -1;
    if (!m_selection.Test(r))
      SelectRegion(r);
    else if (!(modifiers & kKbCtrl))
      SelectOnly(r);
    else if (GetSelectedCount() > 1)
      DeselectRegion(r);
    FollowSelection();
    Notify(kNoticeRegionChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
  }
  switch (m_mode) {
    case kKbBarDrag:
      // The flag is cleared by the first drag step, so a click on a handle marks nothing as
      // modified.
      if (!m_firstMove) {
        Notify(kNoticeValuesDragged, 0, reinterpret_cast<std::intptr_t>(m_sender));
        m_doc->SetModified(1, 0, 0);
      }
      break;
    case kKbLeftEdge:
    case kKbRightEdge:
      // An edge brought back to its starting key does not count as a change.
      if (const CVoxRegion* r = CurrentRegion();
          r && (m_mode == kKbLeftEdge ? r->GetMinKey() : r->GetMaxKey()) != m_startKey)
        m_doc->SetModified(1, 0, 1);
      break;
    case kKbMove:
      if (m_currentKey != m_startKey && inst) {
        const int offset = m_currentKey - m_startKey;
        // Sorting changes the region indices, so those in m_moved are stale from here on.
        // SortRegions carries the selection over, which the retuning below depends on.
        SortRegions();
        m_doc->SetModified(1, 0, 1);
        if (m_prefs.retuneOnDrag) {
          for (int i = 0; i < std::min(inst->GetRegionCount(), kKbNotes); ++i)
            if (m_selection.Test(i)) inst->GetRegion(i)->ShiftUnityNote(offset);
          Notify(kNoticeValuesDragged, 0, reinterpret_cast<std::intptr_t>(m_sender));
        }
      }
      break;
    case kKbMoveBlocked:
      // A drop on an invalid place returns to the ranges from before the drag, not to the last
      // valid ones.
      RestoreMoved();
      break;
    default:
      break;
  }
  m_moved.clear();
  m_mode = kKbIdle;
  return fx;
}

KbMouseEffects KeyboardGraphModel::RightDown(KbPoint p, unsigned modifiers) {
  KbMouseEffects fx;
  CVoxInstrument* inst = Instrument();
  if (!inst || m_doc->IsSaving()) return fx;
  // Stored even when no region is hit, because inserting a region takes its note from here.
  m_rightX = p.x;
  m_rightY = p.y;
  const int hit = HitRegion(p);
  if (hit < 0) return fx;
  CVoxRegion* region = inst->GetRegion(hit);
  // A press on a selected region keeps the selection. On another one, Ctrl adds it and drops
  // regions of a different layout; without Ctrl it becomes the only one.
  if (!m_selection.Test(hit)) {
    if (modifiers & kKbCtrl) {
      for (int i = 0; i < std::min(inst->GetRegionCount(), kKbNotes); ++i)
        if (m_selection.Test(i) && !inst->GetRegion(i)->IsLike(region)) m_selection.Set(i, false);
    } else {
      m_selection.Clear();
    }
    SelectRegion(hit);
  }
  MakeCurrent(region);
  return fx;
}

KbMouseEffects KeyboardGraphModel::RightUp(KbPoint p, unsigned) {
  KbMouseEffects fx;
  // The menu opens only below the key strip.
  fx.regionMenu = Instrument() && !m_doc->IsSaving() && p.y >= m_layout.strip.bottom;
  return fx;
}

KbMouseEffects KeyboardGraphModel::DoubleClick(KbPoint, IRegionPropertiesPrompt& prompt) {
  KbMouseEffects fx;
  if (!Instrument()) return fx;
  if (m_doc->IsSaving()) {
    fx.beep = true;
    return fx;
  }
  EditRegionProperties(prompt);
  return fx;
}

void KeyboardGraphModel::EndBand(unsigned modifiers) {
  CVoxInstrument* inst = Instrument();
  if (!inst) return;
  const int x1 = std::min(m_bandFrom.x, m_bandTo.x), x2 = std::max(m_bandFrom.x, m_bandTo.x);
  // Only the horizontal extent counts, and a band of one pixel or less is a click that leaves the
  // selection as it is. Touching a region is enough to select it; with Ctrl the band adds to what
  // was selected.
  if (x2 - x1 > 1) {
    if (!(modifiers & kKbCtrl)) m_selection.Clear();
    for (int i = 0; i < std::min(inst->GetRegionCount(), kKbNotes); ++i) {
      const CVoxRegion* r = inst->GetRegion(i);
      if (NoteX(r->GetMinKey()) <= x2 && NoteX(r->GetMaxKey() + 1) > x1) m_selection.Set(i, true);
    }
  }
  FollowSelection();
  Notify(kNoticeRegionChanged, reinterpret_cast<std::intptr_t>(m_sender), 0);
}

// --- Bar edits ----------------------------------------------------------------------------------------------

void KeyboardGraphModel::SetCaseValue(CVoxRegion* region, int caseIndex, double value, bool absolute) {
  CVoxSubregion* cell = region ? region->GetSubregion(caseIndex) : nullptr;
  if (!cell) return;
  double v = RoundToDecimals(absolute ? value : cell->GetParam(m_param) + value, 2);
  const double low = m_range.minimum / m_range.scale, high = m_range.maximum / m_range.scale;
  if (absolute) {
    const double bottom = RawAtRow(m_layout.BottomRow()) / m_range.scale;
    const double top = RawAtRow(m_layout.TopRow()) / m_range.scale;
    if (v < bottom) v = low;
    if (v > top) v = high;
  }
  v = std::clamp(v, low, high);
  cell->SetParam(m_param, v);
  if (m_param == kUpperVelocity) region->ValidateVelocitySplits(caseIndex);
}

// Gives the other cases of the mask the current case's value itself, not the change, so they
// become equal. For the upper velocity the region first narrows down which cases belong together.
void KeyboardGraphModel::CopyToCaseMask(CVoxRegion* region) {
  const CVoxSubregion* cell = region ? region->GetSubregion(m_case) : nullptr;
  if (!cell) return;
  const double v = cell->GetParam(m_param);
  const std::uint32_t mask = m_param == kUpperVelocity ? region->GetVelocityCases(m_case, m_caseMask) : m_caseMask;
  for (int c = 0; c < 32; ++c) {
    CVoxSubregion* other = ((mask >> c) & 1u) && c != m_case ? region->GetSubregion(c) : nullptr;
    if (!other) continue;
    other->SetParam(m_param, v);
    if (m_param == kUpperVelocity) region->ValidateVelocitySplits(c);
  }
}

// Here y is a raw value, not a pixel row: divided by the scale it is what the region receives.
// Changes are measured from the previous event, so m_lastRow has to be updated at the end.
void KeyboardGraphModel::BarEdit(int y, bool fine) {
  CVoxInstrument* inst = Instrument();
  CVoxRegion* dragged = inst ? inst->GetRegion(m_dragRegion) : nullptr;
  if (!dragged) return;
  const double s = m_range.scale;
  int step = 0;
  if (fine) {
    // A fine step is one raw unit however far the pointer went: at scale 100 that is 0.01.
    step = y > m_lastRow ? 1 : y < m_lastRow ? -1 : 0;
    if (step == 0) return;  // the row did not change
  }
  const double delta = fine ? step / s : (y - m_lastRow) / s;
  std::vector<CVoxRegion*> selected;
  for (int i = 0; i < std::min(inst->GetRegionCount(), kKbNotes); ++i)
    if (m_selection.Test(i)) selected.push_back(inst->GetRegion(i));
  std::vector<CVoxRegion*> edited;

  switch (m_dragMethod) {
    case 1:
      if (fine)
        SetCaseValue(dragged, m_case, delta, false);
      else
        SetCaseValue(dragged, m_case, y / s, true);
      edited.push_back(dragged);
      break;
    case 2:
      for (CVoxRegion* r : selected) SetCaseValue(r, m_case, delta, false);
      edited = selected;
      break;
    case 3: {
      if (selected.empty()) break;
      const CVoxRegion* left = selected.front();
      const CVoxRegion* right = selected.front();
      for (const CVoxRegion* r : selected) {
        if (Centre(r) < Centre(left)) left = r;
        if (Centre(r) > Centre(right)) right = r;
      }
      const double u = Centre(left), t = Centre(right), e = Centre(dragged);
      // Read before the loop, which overwrites the outer regions as well.
      const double vu = RegionValue(left, m_case, m_param), vt = RegionValue(right, m_case, m_param);
      const double a = fine ? RegionValue(dragged, m_case, m_param) + delta : y / s;
      // Interpolates from each outer region to the dragged one. With the left at centre 40 and
      // value 10, and the dragged at 50 and value 20, a region at 45 gets 15. The tests for equal
      // centres avoid a division by zero when the dragged region is itself an outer one.
      for (CVoxRegion* r : selected) {
        const double c = Centre(r);
        double v;
        if (c < e)
          v = vu + (a - vu) * (e == u ? 0.0 : (c - u) / (e - u));
        else
          v = vt + (a - vt) * (t == e ? 1.0 : (t - c) / (t - e));
        SetCaseValue(r, m_case, v, true);
      }
      edited = selected;
      break;
    }
    case 4: {
      if (selected.empty()) break;
      int g = Centre(selected.front()), h = g;
      for (const CVoxRegion* r : selected) {
        g = std::min(g, Centre(r));
        h = std::max(h, Centre(r));
      }
      const double e = Centre(dragged);
      for (CVoxRegion* r : selected) {
        const double c = Centre(r);
        // The dragged region takes the whole change and the outermost take none: with ends 40 and
        // 70 around 50, centres 45 and 60 each get half. Testing c == e first keeps both divisors
        // above zero.
        const double w = c == e ? 1.0 : c < e ? (c - g) / (e - g) : (h - c) / (h - e);
        SetCaseValue(r, m_case, delta * w, false);
      }
      edited = selected;
      break;
    }
    default:
      break;
  }
  // The mask counts cases of the current region's layout, so regions laid out differently are left
  // out.
  for (CVoxRegion* r : edited)
    if (LikeCurrent(r)) CopyToCaseMask(r);
  m_lastRow = y;
}

// --- Moves ----------------------------------------------------------------------------------------------------

void KeyboardGraphModel::MoveTo(int key) {
  CVoxInstrument* inst = Instrument();
  if (!inst || key == m_currentKey) return;
  // Runs once per drag, before any range changes: saves the undo, adds a region clicked with Ctrl
  // to the selection and records the original ranges.
  if (!m_undoTaken) {
    m_doc->SaveInstrumentUndo(1, 0);
    m_undoTaken = true;
    if (m_pendingClick >= 0) {
      SelectRegion(m_pendingClick);
      m_pendingClick = -1;
    }
    m_moved.clear();
    for (int i = 0; i < std::min(inst->GetRegionCount(), kKbNotes); ++i)
      if (m_selection.Test(i)) m_moved.push_back({i, inst->GetRegion(i)->GetMinKey(), inst->GetRegion(i)->GetMaxKey()});
  }
  m_currentKey = key;
  const int offset = m_currentKey - m_startKey;
  if (PlacementValid(offset)) {
    // Offsets always apply to the recorded ranges, so passing over a blocked place adds no error.
    // An invalid place leaves the regions where they last fitted.
    for (const Moved& m : m_moved)
      inst->GetRegion(m.index)->SetKeyRange(static_cast<WORD>(m.low + offset), static_cast<WORD>(m.high + offset));
    m_mode = kKbMove;
  } else {
    m_mode = kKbMoveBlocked;
  }
  ScrollToKey(std::clamp(key, 0, kKbMaxNote));
}

// Each moved region must stay on the keyboard and clear of the unselected ones; sharing one key
// already counts, as 60-64 against 64-70. Selected regions are skipped because they move together
// and keep their distances.
bool KeyboardGraphModel::PlacementValid(int offset) const {
  CVoxInstrument* inst = Instrument();
  for (const Moved& m : m_moved) {
    const int low = m.low + offset, high = m.high + offset;
    if (low < 0 || high > kKbMaxNote) return false;
    for (int i = 0; i < inst->GetRegionCount(); ++i) {
      if (m_selection.Test(i)) continue;
      const CVoxRegion* u = inst->GetRegion(i);
      if (low <= u->GetMaxKey() && high >= u->GetMinKey()) return false;
    }
  }
  return true;
}

void KeyboardGraphModel::RestoreMoved() {
  CVoxInstrument* inst = Instrument();
  if (!inst) return;
  for (const Moved& m : m_moved)
    inst->GetRegion(m.index)->SetKeyRange(static_cast<WORD>(m.low), static_cast<WORD>(m.high));
}

void KeyboardGraphModel::SortRegions() {
  CVoxInstrument* inst = Instrument();
  if (!inst) return;
  // The selection holds indices, which sorting changes, so the regions are remembered by pointer
  // and looked up again afterwards.
  std::vector<const CVoxRegion*> selected;
  for (int i = 0; i < std::min(inst->GetRegionCount(), kKbNotes); ++i)
    if (m_selection.Test(i)) selected.push_back(inst->GetRegion(i));
  inst->SortRegionsByLowKey();
  m_selection.Clear();
  for (const CVoxRegion* r : selected) m_selection.Set(inst->GetRegionIndex(r), true);
}

// --- Keys ----------------------------------------------------------------------------------------------------------

bool KeyboardGraphModel::KeyDown(int key, unsigned modifiers) {
  // Up and down are passed on as notices, as are left and right without a current region. Other
  // keys return false.
  if (key == kVkUp || key == kVkDown) {
    Notify(kNoticeKeyboardArrow, key, 0);
    return true;
  }
  if (key != kVkLeft && key != kVkRight) return false;
  CVoxInstrument* inst = Instrument();
  CVoxRegion* current = CurrentRegion();
  if (!inst || !current) {
    Notify(kNoticeKeyboardArrow, key, 0);
    return true;
  }
  int index = -1;
  CVoxRegion* next = key == kVkLeft ? inst->GetPreviousRegion(current, &index) : inst->GetNextRegion(current, &index);
  // At either end the key counts as handled but changes nothing.
  if (!next) return true;
  if (modifiers & kKbShift)
    SelectRegion(index);
  else
    SelectOnly(index);
  MakeCurrent(next);
  // Shows the end of the region that lies in the direction of travel, which matters when it is
  // wider than the view.
  ScrollToKey(key == kVkLeft ? next->GetMinKey() : next->GetMaxKey());
  return true;
}

}  // namespace orbiedit
