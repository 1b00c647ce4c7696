#pragma once
// The logic of the dimension grid (CDimensionGrid): the cases of the current region that differ
// in velocity (upwards) and stereo channel (across), their selection, the velocity-boundary drag
// and what each cell shows, in pixels of the grid's client area.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/models/grid_cell_paint.h"
#include "editor/models/grid_geometry.h"
#include "editor/models/region_notify.h"

class CZrDoc;
class CVoxRegion;
class CVoxSubregion;

namespace orbiedit {

class ICaseSheet;

inline constexpr int kDimGridCaptionHeight = 17;
inline constexpr int kDimGridAxisWidth = 18;
inline constexpr int kDimGridCaptionId = 1288;
inline constexpr int kDimGridDefaultWindowMs = 10000;

enum class GridScroll { LineUp, LineDown, PageUp, PageDown, Top, Bottom, Thumb, EndScroll };

// One cell as the widget paints it.
struct DimGridCell {
  int caseIndex = 0;
  GridRect rect;            // pixels
  GridRgb fill = kGridUnselectedCase;
  bool current = false;
  bool topLine = false;     // a dark line along the top (not in the highest velocity state)
  bool drawName = false;    // right-channel cases name nothing
  std::string name;
  bool valueLine = false;   // the bottom text line holds the value
  bool velocityValue = false;  // the value is the upper boundary, right-aligned, no bar
  std::string valueText;
  int barLength = 0;
  bool envelope = false;
  GridRect envelopeArea;
  EnvelopeDrawing drawing;
  bool equalMark = false;   // same non-zero upper boundary as the case one state higher
};

struct DimGridTick {
  int velocity = 0;
  int y = 0;
};

// The region that 0x8003 and 0x800E name by index, when it is still a region of the
// document's current instrument; null otherwise.
CVoxRegion* RegionFromNotice(const CZrDoc& doc, std::intptr_t index);

class DimGridModel {
 public:
  explicit DimGridModel(IRegionNoticeSink* sink, const void* owner = nullptr);

  // --- Called by the region view ---------------------------------------------------------------
  void SetDocument(CZrDoc* doc) { m_doc = doc; }
  void SetSheet(ICaseSheet* sheet) { m_sheet = sheet; }
  void SetRegion(CVoxRegion* region, bool show);
  CVoxRegion* Region() const { return m_region; }
  void ResetSelection();
  void SetOuterCase(std::uint32_t outerCase, std::uint32_t outerMask);
  std::uint32_t GetCaseMask() const;
  std::uint32_t GetCurrentCase() const { return m_gridCase | m_outerCase; }
  CVoxSubregion* GetCurrentSubregion() const;
  CVoxSubregion* GetSubregion(int caseIndex) const;
  bool HasSelection() const { return m_region && GetCaseMask() != 0; }
  bool IsCaseSelected(int caseIndex) const;
  // The full case under a point in client pixels (pixels) or grid units; -1 for none.
  int CaseFromPoint(double x, double y, bool pixels) const;
  bool IsInSelectedColumn(int a, int b) const;
  void SetDisplayParam(int param);
  int DisplayParam() const { return m_param; }
  void SetDisplayRange(double minimum, double maximum, double scale, const std::string& unit);
  void SetDisplayLimits(double minimum, double maximum);
  void SetEnvelopeGraphics(bool on);
  bool EnvelopeGraphics() const { return m_envelopes; }
  void SetEnvelopeWindow(int ms);
  int EnvelopeWindow() const { return m_windowMs; }
  void SetSelectLock(int mode);
  int GetSelectLock() const { return m_lock; }
  void SetPlayedVelocity(int velocity);
  int PlayedVelocity() const { return m_played; }
  void ShowCurrentCaseInSheet();

  // --- Dimensions and geometry --------------------------------------------------------------
  int VelocityDimension() const { return m_velDim; }
  int StereoDimension() const { return m_stereoDim; }
  std::uint32_t GridBits() const { return m_velMask | m_stereoMask; }
  std::uint32_t GridSelection() const { return m_gridMask; }
  void SetClientSize(int width, int height);
  int ClientWidth() const { return m_width; }
  int ClientHeight() const { return m_height; }
  GridRect CellArea() const { return {kDimGridAxisWidth, kDimGridCaptionHeight, m_width, m_height}; }
  int Zoom() const { return m_zoom; }
  int ScrollPos() const { return m_scroll; }
  int ScrollPage() const { return 128 / m_zoom; }
  int ScrollMax() const { return 128 - 128 / m_zoom; }
  void Scroll(GridScroll action, int thumb = 0);
  int VelocityToY(double velocity) const;
  double YToVelocity(int y) const;
  int XToPixel(double x) const;
  double PixelToX(int px) const;
  // The case's cell in grid units: left/right across 0-128, top/bottom in velocity (top > bottom).
  GridRect LogicalCaseRect(int caseIndex) const;
  GridRect CaseRect(int caseIndex) const;
  // The cases shown (outer bits equal to the outer case), highest index first.
  std::vector<int> ShownCases() const;
  // Everything painted in the cell area, in paint order; `lineHeight` is the cell font's.
  std::vector<DimGridCell> LayoutCells(int lineHeight) const;
  std::vector<DimGridTick> AxisTicks() const;

  // --- Input (pixels) ---------------------------------------------------------------------------
  GridPress LeftPress(GridPoint pixel, bool ctrl);
  void EndBand(const GridRect* band);
  GridPress RightPress(GridPoint pixel);
  bool RightRelease() const { return m_region != nullptr; }
  // True when the north-south cursor shows.
  bool MouseMove(GridPoint pixel);
  void LeftRelease();
  bool Key(int vk, bool shift);
  void CaptionClicked();
  int DragState() const { return m_dragState; }
  int DraggedCase() const { return m_dragCase; }
  // Where the pointer is put when a boundary drag begins.
  int DragStartY() const;

  std::function<void()> onRepaint;
  IRegionNoticeSink* Sink() const { return m_sink; }

 private:
  int StateOf(int caseIndex, std::uint32_t mask, int first) const {
    return static_cast<int>((static_cast<std::uint32_t>(caseIndex) & mask) >> first);
  }
  int VelocityStates() const { return 1 << m_velBits; }
  int StereoStates() const { return 1 << m_stereoBits; }
  int GridCaseAt(int v, int s) const;
  int HitGrid(double x, double velocity) const;
  bool ApplyLock();
  void SendSelection();
  void RefreshSheet();
  void DragTo(int y);
  void Repaint() const {
    if (onRepaint) onRepaint();
  }

  IRegionNoticeSink* m_sink;
  const void* m_owner;
  CZrDoc* m_doc = nullptr;
  ICaseSheet* m_sheet = nullptr;
  CVoxRegion* m_region = nullptr;
  int m_velDim = -1, m_stereoDim = -1;
  int m_velBits = 0, m_velFirst = 0, m_stereoBits = 0, m_stereoFirst = 0;
  std::uint32_t m_velMask = 0, m_stereoMask = 0;
  std::uint32_t m_gridCase = 0, m_outerCase = 0, m_gridMask = 1, m_outerMask = 1;
  int m_param = 0;
  double m_min = 0, m_max = 0, m_scale = 1;
  std::string m_unit;
  int m_zoom = 1, m_scroll = 0;
  int m_dragState = 0, m_dragCase = -1;
  bool m_firstMove = false, m_dragged = false;
  bool m_envelopes = false;
  int m_windowMs = kDimGridDefaultWindowMs;
  int m_lock = 0;
  int m_played = 0;
  int m_width = 200, m_height = 200;
};

}  // namespace orbiedit
