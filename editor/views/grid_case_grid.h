// CCaseGrid: one of the five case selection grids beside the dimension grid. It shows one
// dimension's states as a row of cells; the logic is CaseGridModel's, the parent is reached
// through an IRegionNoticeSink.
#pragma once

#include "editor/models/grid_case_model.h"
#include "editor/views/grid_paint.h"

namespace orbiedit {

class CCaptionButton;

class CCaseGrid : public CGridBase {
  Q_OBJECT
 public:
  CCaseGrid(IRegionNoticeSink* sink, QWidget* parent = nullptr);

  CaseGridModel& Model() { return m_model; }
  const CaseGridModel& Model() const { return m_model; }
  void SetDocument(CZrDoc* doc) { m_model.SetDocument(doc); }
  void SetRegion(CVoxRegion* region);
  void SetDimensionSlot(int slot);
  void SetCaptionId(int id) { m_model.SetCaptionId(id); }
  void Reset() { m_model.Reset(); }
  void SetCurrentCase(std::uint32_t caseIndex, bool clear) { m_model.SetCurrentCase(caseIndex, clear); }
  std::uint32_t GetCurrentCase() const { return m_model.GetCurrentCase(); }
  bool IsCaseSelected(std::uint32_t caseIndex) const { return m_model.IsCaseSelected(caseIndex); }
  void SetCaption(const QString& text, bool assigned);
  void SetLockMode(int mode) { m_model.SetLockMode(mode); }
  CCaptionButton* Caption() const { return m_caption; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool ArrowKey(int vk, bool shift) override { return m_model.Key(vk, shift); }

 private:
  CaseGridModel m_model;
  CCaptionButton* m_caption;
};

}  // namespace orbiedit
