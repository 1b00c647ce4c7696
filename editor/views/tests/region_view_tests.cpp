// The region form view offscreen over a fixture document: the first refresh, the focus ring of
// the arrow keys, the note monitor with MIDI select, the bottom row's buttons and the layout;
// an Apply repaints what it changed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "editor/document/editor_strings.h"
#include "editor/models/kbgraph_display.h"
#include "editor/models/tests/grid_test_util.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_pages.h"
#include "editor/views/custom_controls.h"
#include "editor/views/grid_case_grid.h"
#include "editor/views/grid_dimension_grid.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/region_view.h"

namespace {

using namespace orbiedit;

// Puts a real region view over a fixture document and checks that its grids, keyboard graph, sheet
// and buttons stay in step. Show() opens the regions, clears their stored grid positions and the
// current region, and only then builds the view, so what the tests find is the view's own first
// refresh. Tests then send keys, clicks, commands or monitor bytes and compare the parts with each
// other and with the document. placeFirstOn has to be set before Show(), which reads it once.
class RegionFormView : public gridtest::GridDocTest {
 protected:
  // The view over an instrument whose regions have `dims`; no region is current before it.
  CRegionFormView& Show(std::vector<orbi::testing::OrbDimension> dims, int regions = 1) {
    OpenRegion(dims, regions);
    inst = doc->File().GetInstrument(0);
    // -1 means no stored case grid, so the view has to place every dimension itself.
    for (int r = 0; r < inst->GetRegionCount(); ++r)
      for (int d = 0; d < kRegionDimensions; ++d) inst->GetRegion(r)->SetDimDisplayPos(d, -1);
    doc->SetCurrentRegion(nullptr);
    // Stored before the view exists, because the placement is meant to be found during the first
    // refresh.
    if (placeFirstOn >= 0) inst->GetRegion(0)->SetDimDisplayPos(SlotOf(*inst->GetRegion(0), 1), placeFirstOn);
    view = std::make_unique<CRegionFormView>(*doc, table, nullptr);
    view->resize(900, 640);
    view->show();
    return *view;
  }

  int placeFirstOn = -1;  // the modulation dimension's stored case grid, -1: none
  ParamDisplayTable table;
  CVoxInstrument* inst = nullptr;
  // Declared after table, so it is destroyed before the table it was given.
  std::unique_ptr<CRegionFormView> view;
};

TEST_F(RegionFormView, ShowsRegionZeroWithItsSampleNamesAndCaptions) {
  Show({{130, 1}, {1, 1}}, 2);
  CVoxRegion* first = inst->GetRegion(0);
  // Show() left no current region, so the view itself chose region 0.
  EXPECT_EQ(doc->GetCurrentRegion(), first);
  EXPECT_EQ(view->DimGrid()->Model().Region(), first);
  const std::vector<DimGridCell> cells = view->DimGrid()->Model().LayoutCells(10);
  // The region has four cases but the grid lays out two cells, for the velocity dimension; the
  // other dimension sits on the first case grid.
  ASSERT_EQ(cells.size(), 2u);
  for (const DimGridCell& c : cells) EXPECT_EQ(c.name, "wave " + std::to_string(c.caseIndex));
  EXPECT_EQ(view->CaseGrid(0)->Caption()->text().toStdString(), DimensionName(1, false));
  EXPECT_EQ(view->CaseGrid(1)->Caption()->text(), QString::fromUtf8(kCaseGridUnassigned));
  EXPECT_EQ(view->CaseGrid(1)->Caption()->TextColor(), QColor(92, 92, 92));
  // It was -1 before; the view has stored the case grid it picked.
  EXPECT_EQ(first->GetDimDisplayPos(SlotOf(*first, 1)), 0);
  // The sheet shows the grid's current case and answers with the view's selections.
  EXPECT_EQ(view->Sheet()->Model().CurrentCase(), first->GetSubregion(static_cast<int>(view->DimGrid()->GetCurrentCase())));
  EXPECT_EQ(view->GetCaseMask(), view->DimGrid()->GetCaseMask());

  // Layout: the sheet's window at the bottom right above the macro row, the grids split at 55 %.
  const QRect sheet = view->SheetArea()->geometry();
  // QRect::right() is the last column inside the rectangle, hence width - 1, and the + 1 below
  // where two areas meet.
  EXPECT_EQ(sheet.right(), view->width() - 1);
  EXPECT_LT(sheet.bottom(), view->Control(kIdMacroEdit)->y());
  // Integer arithmetic, multiplied before dividing: a sheet starting at 500 gives 275, and the
  // case grids then start 6 pixels further on, at 281.
  EXPECT_EQ(view->DimGrid()->geometry().right() + 1, sheet.left() * 55 / 100);
  EXPECT_EQ(view->CaseGrid(0)->x(), sheet.left() * 55 / 100 + 6);
  EXPECT_EQ(view->Graph()->geometry().bottom() + 1, sheet.top());
  // Leaves 6 free columns at the right: in a view 900 wide the edit ends at column 893.
  EXPECT_EQ(view->Control(kIdMacroEdit)->geometry().right(), view->width() - 7);
  EXPECT_EQ(view->HelpIdAt(view->Graph()->geometry().center()), 0x1E003);
  EXPECT_EQ(view->HelpIdAt(view->CaseGrid(3)->geometry().center()), 0x1E004);
  EXPECT_EQ(view->HelpIdAt(view->Control(kIdMacroSave)->geometry().center()), 0x1E013);
}

TEST_F(RegionFormView, ArrowKeysGoRoundTheRing) {
  placeFirstOn = 4;
  Show({{130, 1}, {1, 1}, {64, 1}});
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  // The stored position is honoured, which leaves the first case grid to the remaining dimension.
  ASSERT_EQ(view->Mediator().GridSlot(4), SlotOf(*inst->GetRegion(0), 1));
  CCaseGrid& fifth = *view->CaseGrid(4);
  fifth.setFocus();
  // Down from the fifth grid leads to the keyboard graph, and Up from the first one, below, to the
  // dimension grid.
  QTest::keyClick(&fifth, Qt::Key_Down);
  EXPECT_TRUE(view->Graph()->hasFocus());
  CCaseGrid& first = *view->CaseGrid(0);
  first.setFocus();
  QTest::keyClick(&first, Qt::Key_Up);
  EXPECT_TRUE(view->DimGrid()->hasFocus());
  // Right at the last state: nothing moves.
  first.setFocus();
  // One bit has two states, so this press reaches the last one and the next has nowhere to go.
  QTest::keyClick(&first, Qt::Key_Right);
  const std::uint32_t last = first.GetCurrentCase();
  QTest::keyClick(&first, Qt::Key_Right);
  EXPECT_TRUE(first.hasFocus());
  EXPECT_EQ(first.GetCurrentCase(), last);
  // Shows that the first press did move; otherwise the equality above would prove nothing.
  EXPECT_NE(last, 0u);
}

TEST_F(RegionFormView, AMonitoredNoteWithMidiSelectSelectsTheRegionUnderIt) {
  Show({{130, 1}}, 2);
  CVoxRegion* second = inst->GetRegion(1);
  const int note = second->GetMinKey();
  ASSERT_EQ(inst->GetRegionByNote(note), 1);
  view->Graph()->Model().SetMidiSelect(true);
  std::uint8_t monitor[128] = {};
  view->SetNoteMonitor(monitor);
  // The byte is written after the array was handed over, so the view has to notice it by reading
  // the array again. The index is the note and the value its velocity.
  monitor[note] = 100;
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->GetCurrentRegion() == second; }, 30000));
  // The played region replaces the selection rather than adding to it.
  EXPECT_TRUE(view->GetRegionSelection().Test(1));
  EXPECT_FALSE(view->GetRegionSelection().Test(0));
  EXPECT_EQ(view->DimGrid()->Model().Region(), second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->DimGrid()->Model().PlayedVelocity() == 100; }, 30000));
  // The view outlives this local array, so it has to let go of it before the test returns.
  view->SetNoteMonitor(nullptr);
}

TEST_F(RegionFormView, BottomRowButtonsDriveLockAndEnvelopes) {
  Show({{130, 1}, {128, 1}});
  auto* lock = static_cast<QToolButton*>(view->Control(kIdSelectLock));
  auto* env = static_cast<QToolButton*>(view->Control(kIdEnvGraphs));
  auto* trackbar = static_cast<QSlider*>(view->Control(kIdEnvTrackbar));
  // The starting state may be either, so the checks below compare against it.
  const bool envOn = view->Mediator().EnvelopeGraphics();
  // Each click moves one mode on, from 0 to 1 to 2 and round to 0, and the grids and the button's
  // bitmap follow.
  for (int mode : {1, 2, 0}) {
    lock->click();
    EXPECT_EQ(view->DimGrid()->GetSelectLock(), mode);
    EXPECT_EQ(view->CaseGrid(2)->Model().LockMode(), mode);
    EXPECT_EQ(lock->property("bitmap").toInt(), kBitmapLock0 + mode);
  }
  env->click();
  EXPECT_EQ(view->Mediator().EnvelopeGraphics(), !envOn);
  EXPECT_EQ(trackbar->isVisible(), !envOn);
  EXPECT_EQ(env->property("bitmap").toInt(), envOn ? kBitmapEnvOff : kBitmapEnvOn);
  // The trackbar runs backwards: its maximum gives the shortest window, 1000, and its minimum the
  // longest, 30000.
  trackbar->setValue(trackbar->maximum());
  EXPECT_EQ(view->DimGrid()->Model().EnvelopeWindow(), 1000);
  trackbar->setValue(trackbar->minimum());
  EXPECT_EQ(view->DimGrid()->Model().EnvelopeWindow(), 30000);
  // The frame's parameter and drag-method commands.
  EXPECT_TRUE(view->Command(4800 + 7));
  EXPECT_EQ(view->DisplayParam(), 7);
  EXPECT_EQ(view->Graph()->Model().DisplayParam(), 7);
  EXPECT_EQ(view->DimGrid()->Model().DisplayParam(), 7);
  // Drag methods count from 1, so the command at offset 2 selects method 3.
  EXPECT_TRUE(view->Command(32828 + 2));
  EXPECT_EQ(view->DragMethod(), 3);
  EXPECT_FALSE(view->Command(12345));  // not a command of the view
}


// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    // False lets the event go on to the widget; true would swallow it and nothing would be
    // painted.
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// With the graph and the grid showing EG1's release: Apply and Enter on the page repaint both
// and the Apply button from the change itself, the new values drawn.
TEST_F(RegionFormView, AnAppliedEditRepaintsTheGraphTheGridAndTheApplyButtonWithNoFurtherInput) {
  Show({{130, 1}});
  // Both views must show the parameter being edited, or the change would leave their pictures as
  // they were.
  ASSERT_TRUE(view->Command(4800 + ARTPARAM_EG1_RELEASE));
  CArticulationSheet* sheet = view->Sheet();
  sheet->setCurrentIndex(kArtPageEg1);
  QApplication::processEvents();
  auto* edit = static_cast<QLineEdit*>(sheet->Page(kArtPageEg1)->Control(1406));
  QWidget* apply = sheet->Page(kArtPageEg1)->ApplyButton();
  for (const char* key : {"Apply", "Enter"}) {
    SCOPED_TRACE(key);
    edit->setFocus();
    edit->selectAll();
    // The two rounds use different values, so the second is a real change after the first.
    QTest::keyClicks(edit, std::string(key) == "Apply" ? "2.5" : "4");
    QApplication::processEvents();
    ASSERT_TRUE(apply->isEnabled());
    // grab() paints the widget as well, so the pictures are taken before the counters are
    // installed, and the later grabs come after the counts are read.
    const QImage graphBefore = view->Graph()->grab().toImage(), gridBefore = view->DimGrid()->grab().toImage();
    PaintCounter graph(view->Graph()), grid(view->DimGrid()), button(apply);
    if (std::string(key) == "Apply")
      QTest::mouseClick(apply, Qt::LeftButton);
    else
      QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(inst->GetRegion(0)->GetSubregion(0)->Eg1().release, std::string(key) == "Apply" ? 2.5 : 4.0);
    // Repaints are queued by update(), so they arrive only once the events are processed.
    QApplication::processEvents();
    EXPECT_GT(graph.paints, 0);
    EXPECT_GT(grid.paints, 0);
    EXPECT_GT(button.paints, 0);
    EXPECT_NE(view->Graph()->grab().toImage(), graphBefore);
    EXPECT_NE(view->DimGrid()->grab().toImage(), gridBefore);
    // Applying disables the button again; the next round's typing has to enable it anew.
    EXPECT_FALSE(apply->isEnabled());
  }
}

}  // namespace
