// The region view's drops, macro popup and macro hot keys in a whole instrument window of the
// main frame, offscreen: synthetic drag events with the sample tree's own data over the
// dimension grid, the popup's item picked by the keyboard, a hot key typed into the keyboard
// graph and into the sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMdiArea>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "editor/document/clipboard_formats.h"
#include "editor/document/tests/doc_test_util.h"
#include "editor/document/zr_doc.h"
#include "editor/models/region_macro.h"
#include "editor/views/art_sheet.h"
#include "editor/views/grid_dimension_grid.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/main_frame.h"
#include "editor/views/region_view.h"
#include "editor/views/samp_tree_view.h"
#include "editor/views/zr_frame.h"
#include "host/core/ui/splash.h"
#include "instfile/region.h"
#include "instfile/subregion.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/base/base.h"
#include "testing/orb_fixture.h"
#include "testing/qt_modal.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

// Regions 0-63 (mono, velocity split) and 64-127 (stereo); pool: waves 0-1 mono, 2 stereo.
rt::OrbPlan Plan() {
  rt::OrbPlan plan;
  for (int i = 0; i < 3; ++i) {
    rt::OrbWave w;
    w.name = "wave " + std::to_string(i);
    w.seed = i;
    w.channels = i == 2 ? 2 : 1;
    plan.waves.push_back(w);
  }
  rt::OrbInstrument inst;
  // The fields are low key, high key, dimensions and case waves. Only one wave is listed for the
  // two velocity cases, and both start out on wave 0.
  inst.regions.push_back({0, 63, {{130, 1}}, {0}});
  inst.regions.push_back({64, 127, {{128, 1}}, {2}});
  plan.instruments.push_back(inst);
  return plan;
}

// Opens the planned file in a full main frame and hands the tests its document, frame and region
// view. The macro file and the pane factory have to be in place before the frame and its windows
// are made, which fixes the order in SetUp. TearDown destroys the frame first and only then
// restores the factory and removes the macro file.
class RegionWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    CSplashWnd::EnableSplashScreen(false);
    ::unlink(MacroFilePath().c_str());
    // Two macros in the file the frame reads: "soft" with hot key Ctrl+Shift+K, "Attack".
    MacroList list;
    for (const char* name : {"soft", "Attack"}) {
      auto m = std::make_unique<CArtMacro>();
      m->name = name;
      m->includeMask = kMacroEg1Lfo1 | kMacroEg2Lfo2;
      // "soft" gets 1 and "Attack" 3, so the value found in a case afterwards tells which macro
      // was applied.
      m->articulation.Eg1().attackInfluence = name[0] == 's' ? 1 : 3;
      m->articulation.Eg2().releaseInfluence = 2;
      list.push_back(std::move(m));
    }
    // list[0] is "soft", as the list is saved in the order of the loop; the menus show the names
    // sorted instead.
    list[0]->hotKey = 'K';
    list[0]->modifiers = kHotCtrl | kHotShift;
    ASSERT_TRUE(SaveMacros(MacroFilePath(), list));
    // The factory is shared by all frames, so the previous one is kept for TearDown to put back.
    m_previousPanes = InstallRegionView();
    main = std::make_unique<CMainFrame>(settings, false);
    main->resize(1200, 820);
    main->show();
    const std::string path = orbi::PathJoin(orbi::HomeDirectory(), "drop.orb");
    ASSERT_TRUE(rt::WriteOrbFile(Plan(), path));
    doc = main->OpenDocument(path);
    // A failed assertion in SetUp skips the test body, so no test runs with a null document or
    // view.
    ASSERT_NE(doc, nullptr);
    frame = main->FrameOf(doc);
    view = qobject_cast<CRegionFormView*>(frame->RegionPane());
    ASSERT_NE(view, nullptr);
    frame->showMaximized();
    // Keyboard focus is only reported for an active window, and the hot key and popup tests depend
    // on it.
    QApplication::setActiveWindow(main.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    main->MdiArea()->setActiveSubWindow(frame);
    // Drops whatever was recorded while the window opened, so a test sees only its own prompts.
    prompts.texts.clear();
  }
  void TearDown() override {
    main.reset();
    CZrFrame::SetPaneFactory(m_previousPanes);
    ::unlink(MacroFilePath().c_str());
  }
  CVoxRegion* Region(int i) const { return doc->GetCurrentInstrument()->GetRegion(i); }
  // Makes region i current and the only one selected.
  void Choose(int i) {
    RegionSelection one;
    one.Set(i, true);
    view->Graph()->Model().SelectRegions(one);
    // A fatal failure here returns from Choose only; the calling test goes on.
    ASSERT_EQ(doc->GetCurrentRegion(), Region(i));
  }
  QPoint CellCentre(int caseIndex) const {
    const auto r = view->DimGrid()->Model().CaseRect(caseIndex);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Enter, move and drop at a point of the dimension grid; whether the move was accepted.
  bool DragOnto(QMimeData& data, QPoint at, bool drop, Qt::MouseButtons buttons = Qt::LeftButton) {
    QWidget* grid = view->DimGrid();
    // Copy and move are both offered, so a resulting copy action is the grid's own choice.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, buttons, {});
    // sendEvent() delivers at once, so the event holds the grid's answer when the call returns.
    // The enter event goes first, as in a real drag.
    QApplication::sendEvent(grid, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, buttons, {});
    QApplication::sendEvent(grid, &move);
    const bool accepted = move.isAccepted() && move.dropAction() == Qt::CopyAction;
    // The drop is sent whatever the move's answer was, so callers that expect a mapping assert the
    // returned value.
    if (drop) {
      QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, buttons, {});
      QApplication::sendEvent(grid, &dropped);
    }
    return accepted;
  }

  doctest::PromptRecorder prompts;
  EditorSettings settings;
  std::unique_ptr<CMainFrame> main;
  // This and the next two pointers are set by SetUp and not owned here; they must not be used once
  // main is reset.
  CZrDoc* doc = nullptr;
  CZrFrame* frame = nullptr;
  CRegionFormView* view = nullptr;

 private:
  CZrFrame::PaneFactory m_previousPanes;
};

TEST_F(RegionWindow, ASampleDraggedFromTheTreeOntoAGridCellMapsIt) {
  CSampTreeView* tree = frame->SampleTree();
  ASSERT_NE(tree, nullptr);
  // Wraps the tree's drag data in an owning pointer. It is null when the tree has no item for the
  // wave, so each caller asserts it before use.
  const auto dragOf = [&](int wave, bool right) {
    QTreeWidgetItem* item = tree->SampleItem(wave);
    EXPECT_NE(item, nullptr) << wave;
    return std::unique_ptr<QMimeData>(item ? tree->DragData(item, right) : nullptr);
  };
  // A mono sample over the stereo region is refused while dragging.
  Choose(1);
  std::unique_ptr<QMimeData> mono = dragOf(1, false);
  ASSERT_NE(mono, nullptr);
  // With no drop sent, these two drags test only the answer to the move and map nothing.
  EXPECT_FALSE(DragOnto(*mono, CellCentre(0), false));
  std::unique_ptr<QMimeData> stereo = dragOf(2, false);
  ASSERT_NE(stereo, nullptr);
  EXPECT_TRUE(DragOnto(*stereo, CellCentre(0), false));

  // Wave 1 onto the upper velocity cell of the mono region, with the right button.
  Choose(0);
  CVoxRegion* region = Region(0);
  // The mask holds all bits of the dimension, so used as a case index it names the top state; for
  // this single one-bit dimension that is case 1.
  const int upper = static_cast<int>(region->GetDimension(0).mask);
  // Starting from wave 0 makes the later change to wave 1 visible.
  ASSERT_EQ(region->GetWaveIndex(upper), 0);
  std::unique_ptr<QMimeData> right = dragOf(1, true);
  ASSERT_NE(right, nullptr);
  // The right button is told by the drag data alone; the events keep DragOnto's default left
  // button.
  ASSERT_TRUE(DragOnto(*right, CellCentre(upper), true));
  EXPECT_EQ(region->GetWaveIndex(upper), 1);
  EXPECT_EQ(region->GetWaveIndex(0), 0) << "the other velocity state keeps its wave";
  EXPECT_EQ(region->GetSubregion(upper)->GetPitchTrackingOff(), 1);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
  EXPECT_TRUE(prompts.texts.empty());
}

TEST_F(RegionWindow, ThePopupsChosenMacroAppliesWithTheFocusBackInTheKeyboardGraph) {
  Choose(0);
  view->DimGrid()->setFocus();
  QStringList items;
  bool picked = false;
  // The click does not return while the popup is open, so the second function does the work
  // meanwhile. It answers false until the menu is visible, then reads the entries before picking
  // one, since picking ends the popup.
  rt::WhileModal([&] { static_cast<QPushButton*>(view->Control(kIdMacroApply))->click(); },
                 [&] {
                   QMenu* menu = view->MacroMenu();
                   if (!menu || !menu->isVisible()) return false;
                   for (QAction* a : menu->actions()) items << a->text();
                   picked = rt::PickMenuEntry("soft");
                   return true;
                 });
  ASSERT_TRUE(picked);
  EXPECT_EQ(items, (QStringList{"Attack", "soft"})) << "sorted by name";
  // The macro ran with the focus in the graph (it needs the focus there) and the focus stays.
  EXPECT_EQ(view->window()->focusWidget(), view->Graph());
  // (The offscreen platform does not give the window back its activation after a dialog.)
  QApplication::setActiveWindow(main.get());
  // The check above reads the window's own focus widget, which is kept even while the window is
  // inactive. QApplication reports a focus widget only for the active window, so this one may need
  // some time.
  EXPECT_TRUE(rt::PumpUntil([&] { return QApplication::focusWidget() == view->Graph(); }, 10000));
  // 1 is the value of "soft"; "Attack" would have left 3.
  EXPECT_EQ(Region(0)->GetSubregion(0)->Eg1().attackInfluence, 1);
  EXPECT_EQ(Region(0)->GetSubregion(0)->Eg2().releaseInfluence, 2);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
}

TEST_F(RegionWindow, TheGridPopupsApplyMacroSubmenuListsTheMacrosAndAppliesTheChosenOne) {
  Choose(0);
  CDimensionGrid* grid = view->DimGrid();
  grid->setFocus();
  QTest::mouseClick(grid, Qt::RightButton, {}, CellCentre(0));
  QMenu* popup = grid->Popup();
  ASSERT_NE(popup, nullptr);
  QMenu* macros = nullptr;
  // The text has to match with its ampersand, which marks the shortcut letter and is part of what
  // text() returns.
  for (QAction* a : popup->actions())
    if (a->menu() && a->text() == QStringLiteral("&Apply macro")) macros = a->menu();
  ASSERT_NE(macros, nullptr);
  EXPECT_TRUE(macros->isEnabled());
  QStringList items;
  QAction* soft = nullptr;
  for (QAction* a : macros->actions()) {
    items << a->text();
    if (a->text() == QStringLiteral("soft")) soft = a;
  }
  EXPECT_EQ(items, (QStringList{"Attack", "soft"})) << "the list of the Apply > popup";
  ASSERT_NE(soft, nullptr);
  // Closing only hides the popup. Its actions still exist, so trigger() can run the entry without
  // a mouse.
  popup->close();
  soft->trigger();
  EXPECT_EQ(Region(0)->GetSubregion(0)->Eg1().attackInfluence, 1);
  EXPECT_EQ(Region(0)->GetSubregion(0)->Eg2().releaseInfluence, 2);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
}

TEST_F(RegionWindow, AHotKeyAppliesInTheGraphButNotWhileTheSheetHasTheFocus) {
  Choose(0);
  view->Sheet()->setFocus();
  // The sheet may pass the focus on to a control inside it, so a descendant counts as well as the
  // sheet itself.
  ASSERT_TRUE(rt::PumpUntil([&] { return view->Sheet()->isAncestorOf(QApplication::focusWidget()) ||
                                         QApplication::focusWidget() == view->Sheet(); }, 5000));
  // Sent to the widget that really has the focus, as a typed key would be.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  // 0 is the untouched value, and with no undo step recorded either, the macro did not run at all.
  EXPECT_EQ(Region(0)->GetSubregion(0)->Eg1().attackInfluence, 0);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::None);

  view->Graph()->setFocus();
  ASSERT_TRUE(rt::PumpUntil([&] { return QApplication::focusWidget() == view->Graph(); }, 5000));
  // The same key as before; only the focus differs, so the focus decides whether the macro runs.
  QTest::keyClick(view->Graph(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Region(0)->GetSubregion(0)->Eg1().attackInfluence, 1);
}

}  // namespace
