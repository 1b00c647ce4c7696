/*
 * Lays out one dimension grid with a column of five case grids to its right and acts as the notice
 * sink for all six. Showing a region hands the dimensions out to the grids; after that, sent
 * notices are handled at once and posted ones later from the event loop. A selection change in a
 * case grid is merged with the other four and passed to the dimension grid, and arrow notices move
 * the keyboard focus between the grids.
 */
#include "editor/views/grid_host.h"

#include <QMetaObject>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/models/grid_dim_model.h"
#include "editor/views/grid_case_grid.h"
#include "editor/views/grid_dimension_grid.h"
#include "instfile/region.h"

namespace orbiedit {

namespace {

constexpr int kCaseGridHeight = 48;
constexpr int kCaseGridWidth = 150;

}  // namespace

// The pane is passed twice to each grid: as the sink for its notices and as the Qt parent that
// deletes it.
CGridHostPane::CGridHostPane(QWidget* parent) : QWidget(parent), m_dim(new CDimensionGrid(this, this)) {
  for (std::size_t i = 0; i < m_grids.size(); ++i) {
    m_grids[i] = new CCaseGrid(this, this);
    m_grids[i]->SetCaptionId(kCaseGridFirstCaptionId + static_cast<int>(i));
  }
  resize(kCaseGridWidth + 300, 5 * kCaseGridHeight);
}

void CGridHostPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The case grids keep their fixed width and the dimension grid gets the rest, which is 0 when
  // the pane is narrower than 150.
  const int gridsLeft = std::max(width() - kCaseGridWidth, 0);
  m_dim->setGeometry(0, 0, gridsLeft, height());
  for (std::size_t i = 0; i < m_grids.size(); ++i)
    m_grids[i]->setGeometry(gridsLeft, static_cast<int>(i) * kCaseGridHeight, kCaseGridWidth, kCaseGridHeight);
}

void CGridHostPane::ShowRegion(CZrDoc* doc, CVoxRegion* region) {
  m_doc = doc;
  m_dim->SetDocument(doc);
  std::size_t next = 0;
  for (CCaseGrid* grid : m_grids) {
    grid->SetDocument(doc);
    grid->SetRegion(region);
    // Slot -1 and the unassigned caption clear what the previous region left, since the loop below
    // sets only as many grids as it has dimensions for.
    grid->SetDimensionSlot(-1);
    grid->SetCaption(QString::fromUtf8(kCaseGridUnassigned), false);
  }
  if (region) {
    for (int d = 0; d < kRegionDimensions && next < m_grids.size(); ++d) {
      const orbi::kx::tagKXDimension dim = region->GetDimension(d);
      // Unused dimensions are passed over too, so the grids fill without gaps while keeping the
      // region's slot number: velocity, stereo and two others in slots 0 to 3 give grid 0 slot 2
      // and grid 1 slot 3.
      if (dim.bitCount == 0 || dim.controller == DIMCTRL_VELOCITY || dim.controller == DIMCTRL_STEREO) continue;
      m_grids[next]->SetDimensionSlot(d);
      m_grids[next]->SetCaption(QString::fromStdString(DimensionName(dim.controller, false)), true);
      ++next;
    }
  }
  for (CCaseGrid* grid : m_grids) grid->Reset();
  m_dim->ResetSelection();
  m_dim->SetRegion(region, true);
}

std::uint32_t CGridHostPane::GetCaseMask() const { return m_dim->GetCaseMask(); }

std::intptr_t CGridHostPane::Send(const void* sender, RegionNoticeCode code, std::intptr_t wparam,
                                  std::intptr_t lparam) {
  // Recorded before it is acted on, so notices sent in the course of the handling come after it in
  // the list.
  notices.push_back({code, wparam, lparam, false});
  switch (code) {
    case kNoticeCaseGridSelection: {
      const CaseGridModel* models[5];
      for (std::size_t i = 0; i < m_grids.size(); ++i) models[i] = &m_grids[i]->Model();
      // The outer case is rebuilt from all five grids each time, whichever one sent the notice.
      const OuterSelection outer = CombineCaseGrids(models, 5);
      m_dim->SetOuterCase(outer.outerCase, outer.outerMask);
      break;
    }
    case kNoticeDimGridArrow:
      if (wparam == kVkRight || wparam == kVkDown) m_grids[0]->setFocus();
      break;
    case kNoticeCaseGridArrow: {
      int from = -1;
      for (std::size_t i = 0; i < m_grids.size(); ++i)
        if (sender == m_grids[i]) from = static_cast<int>(i);
      if (from < 0) break;
      // Up from grid 2 goes to grid 1, and Up from grid 0 or Left from any leads to the dimension
      // grid. Down from the last grid leaves the focus where it is.
      if (wparam == kVkLeft || (wparam == kVkUp && from == 0)) m_dim->setFocus();
      else if (wparam == kVkUp) m_grids[static_cast<std::size_t>(from - 1)]->setFocus();
      else if (wparam == kVkDown && from < 4) m_grids[static_cast<std::size_t>(from + 1)]->setFocus();
      break;
    }
    default:
      break;
  }
  return 0;
}

void CGridHostPane::Post(const void*, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) {
  // The values are copied into the call, which runs after Post has returned; with the pane as
  // context, Qt drops it if the pane is destroyed first.
  QMetaObject::invokeMethod(
      this, [this, code, wparam, lparam] { HandlePosted(code, wparam, lparam); }, Qt::QueuedConnection);
}

void CGridHostPane::HandlePosted(RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) {
  // The region may have gone since the notice was posted: its index must still name one.
  if ((code == kNoticeVelocityBounds || code == kNoticeVelocitySplits) && (!m_doc || !RegionFromNotice(*m_doc, wparam))) {
    ++staleRegionNotices;
    return;
  }
  notices.push_back({code, wparam, lparam, true});
}

}  // namespace orbiedit
