// The grids as widgets in their host pane: colours by pixel probes, clicks, keys, the boundary
// drag with the mouse and the posted notices, captions, popups and the scroll bar.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "editor/document/editor_strings.h"
#include "editor/models/tests/grid_test_util.h"
#include "editor/views/custom_controls.h"
#include "editor/views/grid_case_grid.h"
#include "editor/views/grid_dimension_grid.h"
#include "editor/views/grid_host.h"
#include "host/core/ui/tests/gui_test.h"

namespace {

using namespace orbiedit;
using orbi::host::ui::testing::Grab;
using orbi::host::ui::testing::PixelOf;

// Shows one region of a generated document in a real host pane, then reads back pixels and the
// pane's list of notices. The region pointer belongs to the document and is only good while that
// region exists.
class GridWidgets : public gridtest::GridDocTest {
 protected:
  // The pane over region `current` of an instrument whose regions have `dims`.
  CGridHostPane& Show(std::vector<orbi::testing::OrbDimension> dims, int regions = 1, int current = 0) {
    OpenRegion(dims, regions);
    CVoxInstrument* inst = doc->File().GetInstrument(0);
    region = inst->GetRegion(current);
    // The document's current instrument and region are set before the pane shows the region, so
    // both agree from the start. The fixed pane size keeps the cell geometry the same from run to
    // run.
    doc->SetCurrent(inst, region);
    pane = std::make_unique<CGridHostPane>();
    pane->resize(450, 240);
    pane->show();
    pane->ShowRegion(doc.get(), region);
    return *pane;
  }
  CDimensionGrid& Dim() { return *pane->DimensionGrid(); }
  QPoint Centre(const GridRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }
  // Moves a velocity state to the bits its dimension has in a case number. With start bit 1 and
  // mask 6, state 2 becomes 2 << 1 = 4, while state 4 becomes 8 and the mask cuts it to 0.
  int VelocityCase(int v) {
    const auto d = region->GetDimension(Dim().Model().VelocityDimension());
    return static_cast<int>((static_cast<unsigned>(v) << d.startBit) & d.mask);
  }
  // Returns the notices with this code but empties the whole list, other codes included. Whatever
  // a test still needs from the list has to be read before this call.
  std::vector<CGridHostPane::Notice> Take(RegionNoticeCode code) {
    std::vector<CGridHostPane::Notice> out;
    for (const auto& n : pane->notices)
      if (n.code == code) out.push_back(n);
    pane->notices.clear();
    return out;
  }

  CVoxRegion* region = nullptr;
  std::unique_ptr<CGridHostPane> pane;
};

TEST_F(GridWidgets, CaseGridColoursCurrentSelectedAndUnselectedCells) {
  Show({{130, 1}, {129, 2}});
  CCaseGrid& grid = *pane->CaseGrid(0);
  EXPECT_EQ(grid.objectName(), "SmallGrid2");
  EXPECT_EQ(grid.Caption()->text().toStdString(), DimensionName(DIMCTRL_LAYER, false));
  const CaseGridModel& m = grid.Model();
  // A case number covers all dimensions of the region, so a cell's state must be shifted to its
  // dimension's first bit: with first at 1, state 2 is case 4.
  const int first = region->GetDimension(SlotOf(*region, 129)).startBit;
  // The order matters: true starts a new selection with state 2, and false then makes state 1
  // current without dropping state 2. That gives one current, one selected and one unselected cell
  // to probe.
  grid.SetCurrentCase(2u << first, true);
  grid.SetCurrentCase(1u << first, false);
  const QImage image = Grab(grid);
  auto probe = [&](int state) {
    const GridRect r = m.CaseRect(state);
    return PixelOf(image, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  EXPECT_EQ(probe(1), QColor(155, 185, 145));
  EXPECT_EQ(probe(2), QColor(205, 220, 200));
  EXPECT_EQ(probe(0), QColor(255, 255, 255));
  EXPECT_EQ(PixelOf(image, 40, grid.height() - 2), QColor(220, 220, 220));
  // A grid without dimension shows its background and the grey caption.
  CCaseGrid& empty = *pane->CaseGrid(1);
  EXPECT_EQ(empty.Caption()->text(), QString::fromUtf8(kCaseGridUnassigned));
  EXPECT_EQ(empty.Caption()->TextColor(), QColor(92, 92, 92));
  EXPECT_EQ(PixelOf(Grab(empty), 40, 30), QColor(170, 180, 175));
}

TEST_F(GridWidgets, DimensionGridColoursCellsAndTheValueBar) {
  Show({{130, 2}});
  CDimensionGrid& dim = Dim();
  EXPECT_EQ(dim.objectName(), "DimensionGrid1");
  dim.SetDisplayRange(0, 100, 1, "%");
  dim.SetDisplayParam(ARTPARAM_EG1_SUSTAIN);
  // 50 in a display range of 0 to 100 fills half of the bar, which the probes of this cell rely
  // on.
  region->GetSubregion(VelocityCase(0))->Eg1().sustain = 50;
  QTest::mouseClick(&dim, Qt::LeftButton, {}, Centre(dim.Model().CaseRect(VelocityCase(2))));
  // The control key adds state 3 and makes it current while state 2 stays selected, so both
  // colours appear in one image.
  QTest::mouseClick(&dim, Qt::LeftButton, Qt::ControlModifier, Centre(dim.Model().CaseRect(VelocityCase(3))));
  const QImage image = Grab(dim);
  auto probe = [&](int v) {
    const GridRect r = dim.Model().CaseRect(VelocityCase(v));
    return PixelOf(image, r.right - 6, (r.top + r.bottom) / 2);
  };
  EXPECT_EQ(probe(3), QColor(155, 185, 145));
  EXPECT_EQ(probe(2), QColor(205, 220, 200));
  EXPECT_EQ(probe(1), QColor(255, 255, 255));
  // Half the bar in the bottom text line of an unselected cell; white beyond it.
  const GridRect low = dim.Model().CaseRect(VelocityCase(0));
  // The bar ends at half the width. In a cell 80 pixels wide the first probe is at 30, inside the
  // bar, and the second at 60, beyond it.
  EXPECT_EQ(PixelOf(image, low.left + low.Width() * 3 / 8, low.bottom - 2), QColor(255, 255, 40));
  EXPECT_EQ(PixelOf(image, low.left + low.Width() * 3 / 4, low.bottom - 2), QColor(255, 255, 255));
  EXPECT_EQ(PixelOf(image, 5, dim.height() - 5), QColor(220, 220, 220));

  dim.SetPlayedVelocity(100);
  // The same pixel was the plain background grey a moment ago, so the change comes from the played
  // velocity.
  EXPECT_EQ(PixelOf(Grab(dim), 5, dim.height() - 5), QColor(135, 175, 175));
  dim.SetRegion(nullptr, false);
  EXPECT_EQ(PixelOf(Grab(dim), 100, 100), QColor(170, 180, 175));
}

TEST_F(GridWidgets, EnvelopeGraphicsDrawTheCurrentCasesCurveInBlue) {
  Show({{130, 1}});
  CDimensionGrid& dim = Dim();
  dim.SetDisplayParam(ARTPARAM_EG1_ATTACK);
  // Counts only exact matches of the curve's colour, so blended edge pixels do not count. The zero
  // before the graphics are switched on shows that nothing else in the cell uses this blue.
  auto blue = [&](int v) {
    const QImage image = Grab(dim);
    const GridRect r = dim.Model().CaseRect(VelocityCase(v));
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += PixelOf(image, x, y) == QColor(35, 35, 224);
    return n;
  };
  EXPECT_EQ(blue(0), 0);
  dim.SetEnvelopeGraphics(true);
  EXPECT_GT(blue(0), 20);  // the current case
  EXPECT_EQ(blue(1), 0);   // drawn in black
}

TEST_F(GridWidgets, CaseGridClicksReachTheDimensionGridsOuterCase) {
  Show({{130, 1}, {129, 1}});
  CCaseGrid& grid = *pane->CaseGrid(0);
  const GridRect second = grid.Model().CaseRect(1);
  QTest::mouseClick(&grid, Qt::LeftButton, {}, Centre(second));
  // The dimension has a single bit, so its mask is also the case number of state 1.
  const std::uint32_t layer = region->GetDimension(SlotOf(*region, 129)).mask;
  EXPECT_EQ(grid.GetCurrentCase(), layer);
  EXPECT_EQ(Dim().GetCurrentCase(), layer);
  // The case mask has one bit for each case number, not for each state: case 2 alone gives 1 << 2
  // = 4.
  EXPECT_EQ(Dim().GetCaseMask(), 1u << layer);
  const auto dimNotices = Take(kNoticeDimGridSelection);
  ASSERT_FALSE(dimNotices.empty());
  EXPECT_EQ(dimNotices.back().wparam, static_cast<std::intptr_t>(layer));
}

TEST_F(GridWidgets, ArrowKeysMoveTheFocusBetweenTheGrids) {
  Show({{130, 1}, {129, 1}, {1, 1}});
  // A widget reports focus only while its window is active, so without this wait the hasFocus
  // checks below could fail at random.
  pane->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
  CCaseGrid& first = *pane->CaseGrid(0);
  first.setFocus();
  QTest::keyClick(&first, Qt::Key_Down);
  EXPECT_TRUE(pane->CaseGrid(1)->hasFocus());
  QTest::keyClick(pane->CaseGrid(1), Qt::Key_Left);  // at state 0
  EXPECT_TRUE(Dim().hasFocus());
  QTest::keyClick(&Dim(), Qt::Key_Up);  // a velocity state up: stays
  EXPECT_TRUE(Dim().hasFocus());
  EXPECT_EQ(Dim().GetCurrentCase(), static_cast<std::uint32_t>(VelocityCase(1)));
  QTest::keyClick(&Dim(), Qt::Key_Right);
  EXPECT_TRUE(first.hasFocus());
}

TEST_F(GridWidgets, CaptionsSendTheirCommandsAndRightClicksOpenThePopups) {
  Show({{130, 1}, {129, 1}});
  QTest::mouseClick(Dim().Caption(), Qt::LeftButton);
  QTest::mouseClick(pane->CaseGrid(0)->Caption(), Qt::LeftButton);
  std::vector<std::intptr_t> ids;
  for (const auto& n : Take(kNoticeCommand)) ids.push_back(n.wparam);
  // The ids come in the order of the clicks: the dimension grid's caption first, then the case
  // grid's.
  EXPECT_EQ(ids, (std::vector<std::intptr_t>{1288, 1283}));

  const QPoint at = Centre(Dim().Model().CaseRect(VelocityCase(1)));
  // Press and release are sent apart because they do different work: the press makes the cell
  // current, and the popup is looked for after the release.
  QTest::mousePress(&Dim(), Qt::RightButton, {}, at);
  EXPECT_EQ(Dim().GetCurrentCase(), static_cast<std::uint32_t>(VelocityCase(1)));
  QTest::mouseRelease(&Dim(), Qt::RightButton, {}, at);
  ASSERT_NE(Dim().Popup(), nullptr);
  EXPECT_EQ(Dim().Popup()->objectName(), "Case");
  QAction* mapNull = nullptr;
  for (QAction* a : Dim().Popup()->actions())
    if (a->data().toInt() == 33151) mapNull = a;
  ASSERT_NE(mapNull, nullptr);
  EXPECT_EQ(mapNull->text(), "Map to &null sample");
  // Drops what the right click sent, so that the single command counted next comes from the menu
  // entry.
  pane->notices.clear();
  mapNull->trigger();
  EXPECT_EQ(Take(kNoticeCommand).size(), 1u);
  Dim().Popup()->close();

  CCaseGrid& grid = *pane->CaseGrid(0);
  const QPoint cell = Centre(grid.Model().CaseRect(1));
  QTest::mousePress(&grid, Qt::RightButton, {}, cell);
  QTest::mouseRelease(&grid, Qt::RightButton, {}, cell);
  ASSERT_NE(grid.Popup(), nullptr);
  EXPECT_EQ(grid.Popup()->objectName(), "SmallGrid");
  EXPECT_EQ(grid.Popup()->actions().size(), 4);
  grid.Popup()->close();
}

TEST_F(GridWidgets, TheScrollBarPagesByTheZoomedSpan) {
  Show({{130, 5}});
  QScrollBar& bar = *Dim().ScrollBar();
  // A largest position of 96 and a page of 32 cover 128 velocities, so one page step from 0 lands
  // on 32 and the last page starts at 96.
  EXPECT_EQ(bar.maximum(), 96);
  EXPECT_EQ(bar.pageStep(), 32);
  bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(Dim().Model().ScrollPos(), 32);
  bar.triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(Dim().Model().ScrollPos(), 96);
}

TEST_F(GridWidgets, ABoundaryDragWithTheMousePostsNoticesHandledLaterByRegionIndex) {
  // Two regions with the second one shown, so the index 1 expected in the notices cannot be
  // mistaken for a default of 0.
  Show({{130, 2}}, 2, 1);
  CDimensionGrid& dim = Dim();
  const GridRect low = dim.Model().CaseRect(VelocityCase(0));
  // Two pixels below the top of the lowest cell is close enough to its upper boundary to be
  // caught: the drag state goes to 1 on hover, 2 on press and back to 0 on release.
  const QPoint edge(Centre(low).x(), low.top + 2);
  QTest::mouseMove(&dim, edge);
  EXPECT_EQ(dim.Model().DragState(), 1);
  EXPECT_EQ(dim.cursor().shape(), Qt::SizeVerCursor);
  QTest::mousePress(&dim, Qt::LeftButton, {}, edge);
  EXPECT_EQ(dim.Model().DragState(), 2);
  const int y = dim.Model().VelocityToY(81);
  QTest::mouseMove(&dim, QPoint(edge.x(), y));
  // The bound is the last velocity of the lower cell. Dropping the boundary at velocity 81
  // therefore leaves 80 here and starts the next cell at 81.
  EXPECT_EQ(region->GetSubregion(VelocityCase(0))->GetVelocityBound(), 80);
  QTest::mouseRelease(&dim, Qt::LeftButton, {}, QPoint(edge.x(), y));
  EXPECT_EQ(dim.Model().DragState(), 0);
  EXPECT_TRUE(doc->IsModified());

  // Posted, so handled after the event: they name region 1.
  EXPECT_TRUE(Take(kNoticeVelocityBounds).empty());
  QApplication::processEvents();
  // The Take just before emptied the list, so what is collected here arrived while the events were
  // processed.
  std::vector<CGridHostPane::Notice> posted;
  for (const auto& n : pane->notices)
    if (n.posted) posted.push_back(n);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].code, kNoticeVelocityBounds);
  EXPECT_EQ(posted[1].code, kNoticeVelocitySplits);
  EXPECT_EQ(posted[0].wparam, 1);
  EXPECT_EQ(posted[1].wparam, 1);

  // A notice for a region deleted before it was handled is dropped.
  pane->Post(&dim, kNoticeVelocityBounds, 1, 0);
  CVoxInstrument* inst = doc->GetCurrentInstrument();
  // The pane moves to region 0 before region 1 is deleted, so it does not go on showing a freed
  // region. The notice queued above still names index 1, which no longer exists when it is
  // handled. The fixture's own region pointer is dead from here on.
  pane->ShowRegion(doc.get(), inst->GetRegion(0));
  inst->DeleteRegion(inst->GetRegion(1));
  pane->notices.clear();
  QApplication::processEvents();
  EXPECT_EQ(pane->staleRegionNotices, 1);
  EXPECT_TRUE(pane->notices.empty());
}

}  // namespace
