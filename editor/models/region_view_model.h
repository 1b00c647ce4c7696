#pragma once
// The region view's mediator: the parent of the keyboard graph, the dimension grid, the five
// case grids and the articulation sheet. It owns the notice table and keeps the children in
// step through their models; what needs a window (focus, repaint, status line, button
// pictures, the posted-notice queue's wake-up) goes through IRegionViewWidgets.

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "editor/models/region_notify.h"

class CZrDoc;
class CVoxRegion;

namespace orbiedit {

class CaseGridModel;
class DimGridModel;
class KeyboardGraphModel;

inline constexpr int kCaseGridCount = 5;

// Control ids and pictures of the form.
inline constexpr int kIdStereoMono = 1293;
inline constexpr int kIdSelectLock = 1670;
inline constexpr int kIdEnvGraphs = 1606;
inline constexpr int kIdEnvTrackbar = 1166;
inline constexpr int kIdMacroApply = 32917;
inline constexpr int kIdMacroSave = 1768;
inline constexpr int kIdMacroEdit = 1769;
inline constexpr int kCmdStereoLock = 32881;
inline constexpr int kCmdShowEnvelopes = 32893;
inline constexpr int kBitmapEnvOff = 243;
inline constexpr int kBitmapEnvOn = 244;
inline constexpr int kBitmapLock0 = 245;  // + mode 0-2
inline constexpr int kEnvTrackbarMin = -30000;
inline constexpr int kEnvTrackbarMax = -1000;
inline constexpr int kEnvTrackbarStart = -10000;
inline constexpr int kMonitorPeriodMs = 100;
inline constexpr std::uint32_t kCaptionUnassignedRgb = 0x5C5C5C;  // RGB(92,92,92)

// Settings of the view ("General"), with their defaults.
inline constexpr int kDefaultDisplayParam = 2;
inline constexpr int kDefaultDragMethod = 2;
int CorrectDisplayParam(int stored);  // outside 0-42: 2
int CorrectDragMethod(int stored);    // outside 1-4: 2

// Help ids of the form's parts.
inline constexpr int kHelpKeyboardGraph = 0x1E003;
inline constexpr int kHelpGrids = 0x1E004;

// The children as the mediator names them.
enum class RegionChild { Graph, DimGrid, CaseGrid0, CaseGrid1, CaseGrid2, CaseGrid3, CaseGrid4, Sheet };
inline RegionChild CaseGridChild(int i) { return static_cast<RegionChild>(static_cast<int>(RegionChild::CaseGrid0) + i); }

// What the notice table does with each code.
enum class NoticeAction {
  Ignore,
  UpdateRegion,      // 0x8001
  CombineCases,      // 0x8002
  InvalidateBar,     // 0x8003 (posted)
  LayoutChanged,     // 0x8004
  DimSelection,      // 0x8005
  ValuesDragged,     // 0x8006
  ResetAll,          // 0x8007
  CaseChanged,       // 0x800C
  CaseMask,          // 0x800D: answers the grid's case mask
  VelocitySplits,    // 0x800E (posted)
  KeyboardArrow,     // 0x8011
  DimGridArrow,      // 0x8012
  CaseGridArrow,     // 0x8013
  Zoom,              // 0x8014
};
NoticeAction ActionOf(RegionNoticeCode code);

// Window work the mediator asks for.
class IRegionViewWidgets {
 public:
  virtual ~IRegionViewWidgets() = default;
  virtual void Repaint(RegionChild child) = 0;
  virtual void Focus(RegionChild child) = 0;
  virtual void InvalidateRegionBar(int region) = 0;
  virtual void RefreshKeyboard() = 0;
  // The monitor's highest sounding note changed (-1: none); the graph may select under it.
  virtual void MonitorNote(int note) = 0;
  virtual void SetCaseGridCaption(int grid, const std::string& text, bool assigned) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetButtonBitmap(int control, int bitmap) = 0;
  virtual void ShowEnvelopeTrackbar(bool show) = 0;
  // The graph takes a display parameter or drag method (with its own controls).
  virtual void GraphDisplayParam(int param) = 0;
  virtual void GraphDragMethod(int method) = 0;
  // RunPosted should be called after the current event.
  virtual void WakePosted() = 0;
};

struct CaseGridCaption {
  std::string text;
  bool assigned = false;
};

// Case grid i shows dimension slot result[i] of the region (-1: none). Unpositioned slots
// take free grids and their positions are written back.
std::array<int, kCaseGridCount> AssignCaseGrids(CVoxRegion& region);
CaseGridCaption CaseGridCaptionFor(const CVoxRegion* region, int slot);
// "name: state" of a case grid's dimension slot in case s.
std::string CaseStatusText(const CVoxRegion& region, int slot, std::uint32_t caseIndex);
// "Velocity: lo-hi" for case c; empty without a velocity dimension.
std::string VelocityStatusText(const CVoxRegion& region, std::uint32_t caseIndex);
inline int EnvelopeWindowFromTrackbar(int position) {
  const int w = -position;
  return w < 1000 ? 1000 : (w > 30000 ? 30000 : w);
}

struct HelpRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right, bottom exclusive
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
// The children's rectangles in the order graph, dimension grid, case grids 1-5, then the
// controls 1293, 1670, 1606, 1166, 32917, 1768, 1769.
inline constexpr int kHelpRectCount = 14;
int HelpIdAt(const std::array<HelpRect, kHelpRectCount>& rects, int x, int y);

class RegionViewMediator final : public IRegionNoticeSink {
 public:
  RegionViewMediator(IRegionViewWidgets& widgets, KeyboardGraphModel& graph, DimGridModel& dim,
                     const std::array<CaseGridModel*, kCaseGridCount>& grids);

  // What the notices name as sender for each child (the widgets).
  void SetSenders(const void* graph, const void* dim, const std::array<const void*, kCaseGridCount>& grids,
                  const void* sheet);
  void SetDocument(CZrDoc* doc) { m_doc = doc; }
  CZrDoc* Document() const { return m_doc; }
  // The children exist: refreshes run from here on.
  void SetInitialised() { m_initialised = true; }
  bool Initialised() const { return m_initialised; }

  void OnUpdate();
  void ResetChildren();
  void UpdateRegionControls(const void* sender);
  void UpdateCaseGridCaption(int grid);
  // The slot case grid i shows (-1: none).
  int GridSlot(int grid) const { return m_gridSlot[static_cast<std::size_t>(grid)]; }

  void SetDisplayParam(int param);
  int DisplayParam() const { return m_param; }
  void SetDragMethod(int method);
  int DragMethod() const;

  // Envelope graphics and their time window.
  void SetEnvelopeGraphics(bool on);
  void ToggleEnvelopeGraphics();
  bool EnvelopeGraphics() const { return m_envGraphics; }
  void EnvelopeTrackbarMoved(int position);
  // Select lock: the button cycles 0, 1, 2; 32881 switches 0 and 1.
  void CycleSelectLock();
  void StereoLockCommand();
  int SelectLock() const { return m_lock; }
  void SetSelectLock(int mode, bool focusGrid);

  // The note monitor: the engine's 128-byte table (null: the tick does nothing).
  void SetMonitor(const std::uint8_t* monitor) { m_monitor = monitor; }
  void MonitorTick();
  int LastMonitorNote() const { return m_lastNote; }

  // Runs the posted notices in order; the queue as it stood (ones posted meanwhile wait).
  void RunPosted();
  std::size_t PendingPosted() const { return m_posted.size(); }

  std::intptr_t Send(const void* sender, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) override;
  void Post(const void* sender, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) override;
  RegionSelection GetRegionSelection() const override;
  std::uint32_t GetCaseMask() const override;

 private:
  struct Posted {
    RegionNoticeCode code;
    std::intptr_t wparam;
    std::intptr_t lparam;
  };
  void CombineCases(const void* sender);
  void DimSelection(std::uint32_t caseIndex, std::uint32_t mask);
  void HandlePosted(const Posted& notice);
  int CaseGridIndex(const void* sender) const;

  IRegionViewWidgets& m_widgets;
  KeyboardGraphModel& m_graph;
  DimGridModel& m_dim;
  std::array<CaseGridModel*, kCaseGridCount> m_grids;
  const void* m_graphSender = nullptr;
  const void* m_dimSender = nullptr;
  std::array<const void*, kCaseGridCount> m_gridSenders{};
  const void* m_sheetSender = nullptr;
  CZrDoc* m_doc = nullptr;
  bool m_initialised = false;
  std::array<int, kCaseGridCount> m_gridSlot{-1, -1, -1, -1, -1};
  int m_param = kDefaultDisplayParam;
  bool m_envGraphics = false;
  int m_lock = 0;
  const std::uint8_t* m_monitor = nullptr;
  int m_lastNote = -2;  // nothing reported yet: the first tick reports even -1
  int m_lastVelocity = 0;
  std::deque<Posted> m_posted;
};

}  // namespace orbiedit
