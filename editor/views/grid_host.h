// A pane that hosts the dimension grid and the five case selection grids and is their parent:
// it combines the case grids' selections into the dimension grid's outer case, moves the focus
// on the arrow notices, handles the posted boundary notices by region index and keeps the
// notices it saw. It stands where the region view will (hosted in tests and screenshots).
#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "editor/models/region_notify.h"

class CZrDoc;
class CVoxRegion;

namespace orbiedit {

class CCaseGrid;
class CDimensionGrid;

class CGridHostPane : public QWidget, public IRegionNoticeSink {
  Q_OBJECT
 public:
  struct Notice {
    RegionNoticeCode code;
    std::intptr_t wparam;
    std::intptr_t lparam;
    bool posted;
  };

  explicit CGridHostPane(QWidget* parent = nullptr);

  // Shows `region` of the document's current instrument: the dimension grid takes its velocity
  // and stereo dimensions, the case grids the others in slot order.
  void ShowRegion(CZrDoc* doc, CVoxRegion* region);
  CDimensionGrid* DimensionGrid() const { return m_dim; }
  CCaseGrid* CaseGrid(int i) const { return m_grids[static_cast<std::size_t>(i)]; }

  std::intptr_t Send(const void* sender, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) override;
  void Post(const void* sender, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) override;
  RegionSelection GetRegionSelection() const override { return {}; }
  std::uint32_t GetCaseMask() const override;

  // Every notice sent, and every posted one when it was handled.
  std::vector<Notice> notices;
  // Posted boundary notices whose region index named no region of the current instrument.
  int staleRegionNotices = 0;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void HandlePosted(RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam);

  CZrDoc* m_doc = nullptr;
  CDimensionGrid* m_dim;
  std::array<CCaseGrid*, 5> m_grids{};
};

}  // namespace orbiedit
