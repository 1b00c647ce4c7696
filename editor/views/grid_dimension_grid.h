// CDimensionGrid: the lower-left grid of the region view, the cases of the current region that
// differ in velocity (upwards) and stereo channel (across). The logic is DimGridModel's; the
// parent is reached through an IRegionNoticeSink, the articulation sheet through ICaseSheet.
#pragma once

#include <QFont>

#include "editor/models/grid_dim_model.h"
#include "editor/views/grid_paint.h"

class QScrollBar;

namespace orbiedit {

class CCaptionButton;

class CDimensionGrid : public CGridBase {
  Q_OBJECT
 public:
  CDimensionGrid(IRegionNoticeSink* sink, QWidget* parent = nullptr);

  DimGridModel& Model() { return m_model; }
  const DimGridModel& Model() const { return m_model; }
  void SetDocument(CZrDoc* doc) { m_model.SetDocument(doc); }
  void SetSheet(ICaseSheet* sheet) { m_model.SetSheet(sheet); }
  void SetRegion(CVoxRegion* region, bool show);
  void ResetSelection() { m_model.ResetSelection(); }
  void SetOuterCase(std::uint32_t outerCase, std::uint32_t outerMask) { m_model.SetOuterCase(outerCase, outerMask); }
  std::uint32_t GetCaseMask() const { return m_model.GetCaseMask(); }
  std::uint32_t GetCurrentCase() const { return m_model.GetCurrentCase(); }
  CVoxSubregion* GetCurrentSubregion() const { return m_model.GetCurrentSubregion(); }
  CVoxSubregion* GetSubregion(int caseIndex) const { return m_model.GetSubregion(caseIndex); }
  bool HasSelection() const { return m_model.HasSelection(); }
  bool IsCaseSelected(int caseIndex) const { return m_model.IsCaseSelected(caseIndex); }
  int CaseFromPoint(int x, int y, bool pixels) const { return m_model.CaseFromPoint(x, y, pixels); }
  bool IsInSelectedColumn(int a, int b) const { return m_model.IsInSelectedColumn(a, b); }
  void SetDisplayParam(int param) { m_model.SetDisplayParam(param); }
  void SetDisplayRange(double minimum, double maximum, double scale, const std::string& unit) {
    m_model.SetDisplayRange(minimum, maximum, scale, unit);
  }
  void SetDisplayLimits(double minimum, double maximum) { m_model.SetDisplayLimits(minimum, maximum); }
  void SetEnvelopeGraphics(bool on) { m_model.SetEnvelopeGraphics(on); }
  void SetEnvelopeWindow(int ms) { m_model.SetEnvelopeWindow(ms); }
  void SetSelectLock(int mode) { m_model.SetSelectLock(mode); }
  int GetSelectLock() const { return m_model.GetSelectLock(); }
  void SetPlayedVelocity(int velocity) { m_model.SetPlayedVelocity(velocity); }
  void ShowCurrentCaseInSheet() { m_model.ShowCurrentCaseInSheet(); }

  CCaptionButton* Caption() const { return m_caption; }
  QScrollBar* ScrollBar() const { return m_scroll; }
  // The client area: the widget less its scroll bar.
  QRect ClientRect() const;
  // Paints the client area (the widget's paint goes through it).
  void PaintClient(QPainter& p);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool ArrowKey(int vk, bool shift) override { return m_model.Key(vk, shift); }

 private:
  void SyncScrollBar();
  void PaintCell(QPainter& p, const DimGridCell& cell, int lineHeight);

  DimGridModel m_model;
  CCaptionButton* m_caption;
  QScrollBar* m_scroll;
  QFont m_axisFont;
  QFont m_cellFont;
  bool m_syncing = false;
};

}  // namespace orbiedit
