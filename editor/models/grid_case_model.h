#pragma once
// The logic of one case selection grid (CCaseGrid): the states of one dimension of the current
// region as a row of cells, the current state and a selection of states, in pixels of a client
// area whose top 17 pixels hold the caption button and bottom 10 the tick bar.

#include <cstdint>
#include <functional>
#include <string>

#include "editor/models/grid_geometry.h"
#include "editor/models/region_notify.h"

class CZrDoc;
class CVoxRegion;

namespace orbiedit {

inline constexpr int kCaseGridCaptionHeight = 17;
inline constexpr int kCaseGridTickBarHeight = 10;
inline constexpr int kCaseGridFirstCaptionId = 1283;
inline constexpr const char* kCaseGridUnassigned = "Click to assign";

class CaseGridModel {
 public:
  // `owner` is what the notices name as their sender (the widget).
  explicit CaseGridModel(IRegionNoticeSink* sink, const void* owner = nullptr);

  // --- Set by the region view ---------------------------------------------------------------
  void SetDocument(CZrDoc* doc) { m_doc = doc; }
  void SetRegion(CVoxRegion* region) { m_region = region; }
  void SetDimensionSlot(int slot) { m_slot = slot; }
  void SetCaptionId(int id) { m_captionId = id; }
  int CaptionId() const { return m_captionId; }
  void Reset();
  void SetCurrentCase(std::uint32_t caseIndex, bool clear);
  std::uint32_t GetCurrentCase() const;
  bool IsCaseSelected(std::uint32_t caseIndex) const;
  void SetCaption(const std::string& text, bool assigned);
  const std::string& CaptionText() const { return m_caption; }
  GridRgb CaptionColour() const { return m_captionAssigned ? GridColour(0, 0, 0) : kGridCaptionUnassigned; }
  void SetLockMode(int mode);
  int LockMode() const { return m_lock; }

  // --- Geometry -------------------------------------------------------------------------------
  void SetClientSize(int width, int height);
  int ClientWidth() const { return m_width; }
  int ClientHeight() const { return m_height; }
  // Logical (x 0-128 across, y 0-128 upwards) to pixels and back.
  GridPoint ToPixels(int x, int y) const;
  GridPoint ToLogical(GridPoint pixel) const;
  bool HasDimension() const;
  int StateCount() const;  // 2^bits; 0 without a dimension
  std::uint32_t DimensionMask() const;  // 0 without a dimension
  // The state's cell in logical units: x across, y 0 (bottom) to 128 (top).
  GridRect LogicalCaseRect(int state) const;
  // The state's cell in pixels.
  GridRect CaseRect(int state) const;
  // The case value (state shifted to the dimension's first bit) under a pixel, -1 for none.
  int HitTest(GridPoint pixel) const;
  GridRect FocusRect() const { return {0, kCaseGridCaptionHeight, m_width, m_height}; }
  GridRgb CaseColour(int state) const;
  std::uint32_t Selection() const { return m_selection; }

  // --- Input (pixels) ---------------------------------------------------------------------------
  GridPress LeftPress(GridPoint pixel, bool ctrl);
  // After TrackBand: the band the user drew (null when none was drawn).
  void EndBand(const GridRect* band);
  GridPress RightPress(GridPoint pixel);
  // True when the "SmallGrid" popup is to be shown.
  bool RightRelease() const { return m_region && HasDimension(); }
  // False for keys the grid leaves to default handling.
  bool Key(int vk, bool shift);
  // The caption button was clicked.
  void CaptionClicked();

  // Called whenever the grid is to be painted again.
  std::function<void()> onRepaint;
  IRegionNoticeSink* Sink() const { return m_sink; }

 private:
  struct Dim {
    int bits = 0;
    int first = 0;
    std::uint32_t mask = 0;
  };
  Dim Dimension() const;
  void ApplyLock();
  void Changed();
  void Repaint() const {
    if (onRepaint) onRepaint();
  }

  IRegionNoticeSink* m_sink;
  const void* m_owner;
  CZrDoc* m_doc = nullptr;
  CVoxRegion* m_region = nullptr;
  int m_slot = -1;
  int m_captionId = kCaseGridFirstCaptionId;
  std::uint32_t m_current = 0;
  std::uint32_t m_selection = 1;
  int m_lock = 0;
  std::string m_caption = kCaseGridUnassigned;
  bool m_captionAssigned = false;
  int m_width = 128;
  int m_height = 155;
};

// The region view's combination of the five grids' selections (notice 0x8002): the outer case
// is the union of their current cases; the outer mask holds every case index with no bits
// outside the grids' dimensions whose part in each grid is selected there.
struct OuterSelection {
  std::uint32_t outerCase = 0;
  std::uint32_t outerMask = 0;
};
OuterSelection CombineCaseGrids(const CaseGridModel* const* grids, int count);

}  // namespace orbiedit
