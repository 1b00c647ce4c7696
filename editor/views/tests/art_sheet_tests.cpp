// The articulation sheet offscreen: its pages on a real document with a scripted region view,
// the envelope graph's drags and pixels, and the page controls (the mixed check button, the
// mixed combo box, the warning dialog).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <tuple>

#include "host/core/ui/kit.h"

#include "editor/document/tests/doc_test_util.h"
#include "editor/models/tests/art_sheet_fixture.h"
#include "editor/views/art_envelope_graph.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_controls.h"
#include "editor/views/art_sheet_pages.h"
#include "editor/views/custom_controls.h"

namespace {

using namespace orbiedit;

// Delivers the event synchronously, so a test can check the widget's state on the next line
// without running the event loop. The point is in the widget's own coordinates and may lie outside
// it, as in a release after the pointer has left.
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint local) {
  // Qt reports in buttons() the state after the event: a release holds nothing, while a move names
  // no button of its own but still carries the one held down. A drag handler that tests buttons()
  // would ignore a move sent without it.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(local), QPointF(local), QPointF(w->mapToGlobal(local)),
                type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// --- Page controls ---------------------------------------------------------------------------------

TEST(MixedCheckButton, ADoubleClickTogglesOnceAndClicksOnce) {
  CMixedCheckButton button("hold");
  button.resize(80, 16);
  button.show();
  int clicks = 0;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
  const QPoint at(5, 5);
  SendMouse(&button, QEvent::MouseButtonPress, Qt::LeftButton, at);
  SendMouse(&button, QEvent::MouseButtonRelease, Qt::LeftButton, at);
  // Qt sends the second press of a double click as MouseButtonDblClick, and QWidget's default
  // handler forwards that to mousePressEvent. A button relying on the default would therefore
  // toggle twice and end at 0 with two clicks; the expected result is 1 and one click.
  SendMouse(&button, QEvent::MouseButtonDblClick, Qt::LeftButton, at);
  SendMouse(&button, QEvent::MouseButtonRelease, Qt::LeftButton, at);
  EXPECT_EQ(button.GetCheck(), 1);
  EXPECT_EQ(clicks, 1);
  // A release outside the button neither toggles nor clicks.
  SendMouse(&button, QEvent::MouseButtonPress, Qt::LeftButton, at);
  // The button is 80 pixels wide, so x = 200 is well outside although the press began inside.
  SendMouse(&button, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(200, 5));
  EXPECT_EQ(button.GetCheck(), 1);
  EXPECT_EQ(clicks, 1);
  // The space key toggles as a click.
  button.setFocus();
  // Both halves are needed, because a Qt button pressed with the space key clicks on the key's
  // release.
  QTest::keyPress(&button, Qt::Key_Space);
  QTest::keyRelease(&button, Qt::Key_Space);
  EXPECT_EQ(button.GetCheck(), 0);
  EXPECT_EQ(clicks, 2);
}

TEST(MixedCheckButton, RepaintsOnlyOnAChangeAndShowsItsPicture) {
  CMixedCheckButton button("synch");
  button.resize(80, 16);
  button.show();
  // The baseline count is taken after the window is exposed and the event queue drained. Otherwise
  // a late first paint would look like a repaint caused by the setters below.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  QApplication::processEvents();
  QApplication::processEvents();
  const int paints = button.PaintCount();
  ASSERT_GT(paints, 0);
  // Both calls set the state the button already has, so neither may schedule a repaint.
  button.SetCheck(0);
  button.SetMixed(false);
  QApplication::processEvents();
  EXPECT_EQ(button.PaintCount(), paints);

  // The inside of the box (2-pixel edges) holds the picture combined into white.
  auto inside = [&] { return button.grab().toImage().copy(2, 2, 9, 9).convertToFormat(QImage::Format_RGB32); };
  // Both sides are converted to RGB32 because QImage's comparison also looks at the format, not
  // just at the colours.
  auto expected = [](unsigned id) { return ArtSheetBitmap(id).convertToFormat(QImage::Format_RGB32); };
  const QImage blank = inside();
  // The pictures are stepped through by changing one flag at a time: mixed alone, then checked and
  // mixed, then checked alone. The check state and the mixed state are independent, so clearing
  // the mixed mark leaves the check in place.
  button.SetMixed(true);
  QApplication::processEvents();
  EXPECT_GT(button.PaintCount(), paints);
  EXPECT_EQ(button.ImageId(), kBitmapMixed);
  EXPECT_EQ(inside(), expected(kBitmapMixed));
  // No event processing is needed from here on, since grab() renders the button in its current
  // state.
  button.SetCheck(1);
  EXPECT_EQ(button.ImageId(), kBitmapCheckMixed);
  EXPECT_EQ(inside(), expected(kBitmapCheckMixed));
  button.SetMixed(false);
  EXPECT_EQ(button.ImageId(), kBitmapCheck);
  EXPECT_EQ(inside(), expected(kBitmapCheck));
  // The three pictures differ, and none is blank.
  EXPECT_NE(expected(kBitmapCheck), expected(kBitmapCheckMixed));
  EXPECT_NE(expected(kBitmapCheckMixed), expected(kBitmapMixed));
  EXPECT_NE(expected(kBitmapCheck), blank);
}

TEST(MixedComboBox, GreysItsTextWhileMixed) {
  CMixedComboBox combo;
  combo.addItem("Internal");
  combo.SetMixed(true);
  EXPECT_EQ(combo.palette().color(QPalette::Text), QColor(192, 192, 192));
  // Clearing the mark must also undo the palette change, or the combo box would stay grey after a
  // definite choice.
  combo.SetMixed(false);
  EXPECT_NE(combo.palette().color(QPalette::Text), QColor(192, 192, 192));
}

TEST(WarningOnceDlg, HandsBackTheBoxOnlyAfterOk) {
  for (const bool ok : {false, true}) {
    CWarningOnceDlg dialog;
    dialog.SetText("Caution");
    EXPECT_EQ(dialog.windowTitle(), "Warning");
    // exec() blocks in its own event loop, so the user's actions are queued first and run once
    // that loop starts. The box is ticked in both passes, which leaves the way of closing as the
    // sole difference.
    QTimer::singleShot(0, &dialog, [&] {
      dialog.DontTellBox()->setChecked(true);
      if (ok) {
        // Takes the first push button found in the dialog, which must be OK. The check box cannot
        // match, as QCheckBox does not derive from QPushButton.
        dialog.findChild<QPushButton*>()->click();
      } else {
        dialog.reject();  // Escape or the close box
      }
    });
    dialog.exec();
    // Cancelling discards the tick: with the box checked, reject() still gives false and OK gives
    // true.
    EXPECT_EQ(dialog.DontTellAgain(), ok);
  }
}

TEST(WarningOnceDlg, ALongTextIsShownWhole) {
  CWarningOnceDlg dialog;
  dialog.SetText(kHighResonanceText);
  dialog.show();
  QApplication::processEvents();
  auto* text = qobject_cast<QLabel*>(orbi::host::ui::FindControl(&dialog, 1604));
  ASSERT_NE(text, nullptr);
  // heightForWidth() is the height the wrapped text needs at the label's actual width, so a
  // smaller label would cut off its last lines. The next check makes sure the label itself does
  // not run past the dialog's edge.
  EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the text is cut";
  EXPECT_TRUE(dialog.rect().contains(text->geometry()));
}

// --- The envelope graph ---------------------------------------------------------------------------------

struct GraphRig {
  // Declared before the graph because the constructor passes its address as the graph's parent.
  // The page then owns the graph and deletes it, so the raw pointer needs no cleanup.
  QWidget page;
  CEnvelopeGraph* graph;
  int notices = 0;
  GraphRig() : graph(new CEnvelopeGraph(&page)) {
    page.resize(420, 120);
    // 401 pixels have 400 steps between them: 10000 ms / 400 = 25 ms, and 100 % over 100 steps of
    // height is 1 %.
    graph->setGeometry(0, 0, 401, 101);  // 25 ms and 1 % a pixel over 10 s
    // Connected before SetEnvelope, so a notice sent for a change made by code would be counted
    // too. The tests rely on there being none: their counts start from 0.
    QObject::connect(graph, &CEnvelopeGraph::graphChanged, [this] { ++notices; });
    page.show();
    page.activateWindow();
    // A widget has the focus only in an active window, and the drag test checks the page's focus.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&page));
    // In seconds and percent: attack 0.5, decay 1 1.0, sustain 60, release 2.0, decay 2 3.0. The
    // release comes before decay 2, unlike the order of the stages on the curve. P1 is thus at 500
    // ms, P2 at 1500 ms and P3 at 4500 ms.
    graph->SetEnvelope({0.5, 1.0, 60, 2.0, 3.0, 0, 0}, false);
  }
  QImage Pixels() { return graph->grab().toImage(); }
  // The widget pixel of a client pixel.
  static QPoint At(double x, double y) { return {int(x) - 1, int(y) - 1}; }
};

TEST(EnvelopeGraphWindow, DraggingP1KeepsTheLaterStages) {
  GraphRig rig;
  // A reference to the graph's own model, so it shows the values after the drag without being
  // fetched again.
  const EnvelopeGraphModel& m = rig.graph->Model();
  const QPoint p1 = GraphRig::At(m.TimeToX(500), m.LevelToY(100));
  SendMouse(rig.graph, QEvent::MouseButtonPress, Qt::LeftButton, p1);
  EXPECT_EQ(rig.notices, 1);  // picked up: the page is told at once
  // Four pixels at 25 ms each move P1 from 500 to 600 ms, an attack of 0.6 s. The later points
  // move along with it, which is why decay 1 stays 1.0 s instead of shrinking to 0.9 s.
  SendMouse(rig.graph, QEvent::MouseMove, Qt::LeftButton, p1 + QPoint(4, 0));  // 100 ms
  SendMouse(rig.graph, QEvent::MouseButtonRelease, Qt::LeftButton, p1 + QPoint(4, 0));
  // The move and the release together add a single notice to the one sent for the press.
  EXPECT_EQ(rig.notices, 2);
  EXPECT_DOUBLE_EQ(m.Envelope().attack, 0.6);
  EXPECT_DOUBLE_EQ(m.Envelope().decay1, 1.0);
  EXPECT_DOUBLE_EQ(m.Envelope().decay2, 3.0);
  EXPECT_DOUBLE_EQ(m.Envelope().release, 2.0);
  EXPECT_TRUE(rig.page.hasFocus());
}

TEST(EnvelopeGraphWindow, ALongEnvelopeIsCutAtTheBorderAndADisabledGraphIsGrey) {
  GraphRig rig;
  // The same 400 steps now cover 3 s, or 7.5 ms a pixel, which puts P2 near the middle and P3
  // beyond the right border.
  rig.graph->SetTimeRange(3000);  // decay 2 runs to 4.5 s
  const EnvelopeGraphModel& m = rig.graph->Model();
  QImage image = rig.Pixels();
  const QColor navy(0, 0, 128);
  // The sustain line reaches the right border at 60 %.
  const int sustainY = int(m.LevelToY(60)) - 1;
  EXPECT_EQ(image.pixelColor(399, sustainY), navy);
  // A handle at P2 (1.5 s), none at P3 (beyond the range) and the curve never leaves 60 %.
  const QPoint p2 = GraphRig::At(m.TimeToX(1500), m.LevelToY(60));
  // Tested two pixels off the point, where the flat curve does not pass, so navy here can come
  // only from the handle.
  EXPECT_EQ(image.pixelColor(p2 + QPoint(2, 2)), navy);
  // Three pixels under the line at the border must be background: the curve may not be bent down
  // to squeeze P3 into view.
  EXPECT_EQ(image.pixelColor(399, sustainY + 3), QColor(Qt::white));

  rig.graph->setEnabled(false);
  image = rig.Pixels();
  EXPECT_EQ(image.pixelColor(380, 90), QColor(192, 192, 192));
  EXPECT_EQ(image.pixelColor(p2 + QPoint(2, 2)), QColor(192, 192, 192));  // no handle
  EXPECT_EQ(image.pixelColor(399, sustainY), QColor(161, 161, 161));       // grey curve
  // A press where the handle used to be must pick up nothing; -1 means that no point is being
  // dragged.
  SendMouse(rig.graph, QEvent::MouseButtonPress, Qt::LeftButton, p2);
  EXPECT_EQ(rig.notices, 0);
  EXPECT_EQ(m.DraggedPoint(), -1);
}

// --- The sheet on a document --------------------------------------------------------------------------

class Sheet : public arttest::SheetDocTest {
 protected:
  void SetUp() override {
    SheetDocTest::SetUp();
    // The base class has built the document, instrument and view by now. The region is made
    // current before the sheet is created on its first case.
    d->SetCurrent(inst, inst->GetRegion(0));
    sheet = std::make_unique<CArticulationSheet>(*d, &view, 0, Cell(0, 0), nullptr);
    sheet->resize(520, 420);
    sheet->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The sheet was built on the document and the view, so it must be gone before the base class
    // takes those down.
    sheet.reset();
    SheetDocTest::TearDown();
  }
  CEgLfoPage* EgPage(int lfo) { return static_cast<CEgLfoPage*>(sheet->Page(lfo == 1 ? kArtPageEg1 : kArtPageEg2)); }
  // Switching the tab is also what makes a page work out again which of its controls are usable,
  // so tests call this after changing a case directly.
  void Show(int page) {
    sheet->setCurrentIndex(page);
    QApplication::processEvents();
  }
  // The cast is unchecked: the caller must name the class that the control with this id really
  // has.
  template <typename T>
  T* Control(int page, int id) {
    return static_cast<T*>(sheet->Page(page)->Control(id));
  }

  std::unique_ptr<CArticulationSheet> sheet;
};

TEST_F(Sheet, ADecay1OfZeroIsAppliedAsFiveMilliseconds) {
  // Set before the page is shown, because the second envelope's fields are disabled while no
  // target case has its filter on.
  Cell(0, 0)->FilterFields().on = 1;  // EG/LFO2 usable
  for (const int lfo : {1, 2}) {
    const int page = lfo == 1 ? kArtPageEg1 : kArtPageEg2;
    Show(page);
    auto* edit = Control<CMixedEdit>(page, lfo == 1 ? 1402 : 1502);
    ASSERT_TRUE(edit && edit->isEnabled()) << lfo;
    edit->setFocus();
    // The selected text is replaced by the typed "0"; without this the digit would be added to the
    // old value.
    edit->selectAll();
    QTest::keyClicks(edit, "0");
    EXPECT_TRUE(sheet->Page(page)->ApplyButton()->isEnabled());
    sheet->Page(page)->ApplyButton()->click();
    const CVoxSubregion::Envelope& eg = lfo == 1 ? Cell(0, 0)->Eg1() : Cell(0, 0)->Eg2();
    EXPECT_EQ(eg.decay1, 0.005) << lfo;
    EXPECT_EQ(edit->text(), "0.005");
    EXPECT_FALSE(sheet->Page(page)->ApplyButton()->isEnabled());
    // The changed decay 1 reached the other selected case.
    EXPECT_EQ((lfo == 1 ? Cell(0, 1)->Eg1() : Cell(0, 1)->Eg2()).decay1, 0.005) << lfo;
  }
  // One notice for each Apply, not one for each case changed: two pages were applied, each to two
  // cases.
  EXPECT_EQ(view.notices.size(), 2u);
}

TEST_F(Sheet, PickingAGraphHandleMarksEveryFieldAndTheNextApplyCopiesThemAll) {
  Cell(0, 1)->Lfo1().frequency = 9.5;
  Cell(0, 1)->Eg1().attack = 4;
  // The cases were changed behind the sheet's back, so it has to load again to find that they
  // differ and set the mixed bits.
  sheet->LoadCase(Cell(0, 0), nullptr);
  CEgLfoPage* page = EgPage(1);
  EXPECT_NE(page->State().mixed, 0u);
  page->SetGraphMode(true);
  QApplication::processEvents();
  ASSERT_TRUE(page->Graph()->isVisible());
  EXPECT_FALSE(page->Control(1400)->isVisible());
  const EnvelopeGraphModel& m = page->Graph()->Model();
  const QPoint p1(int(m.TimeToX(m.Points()[1].timeMs)) - 1, int(m.LevelToY(100)) - 1);
  // Press and release at the same point, with no move: picking up the handle is enough to mark the
  // fields, even though no value changed.
  SendMouse(page->Graph(), QEvent::MouseButtonPress, Qt::LeftButton, p1);
  SendMouse(page->Graph(), QEvent::MouseButtonRelease, Qt::LeftButton, p1);
  EXPECT_EQ(page->State().changed, 0xFFFFFFFFu);
  EXPECT_EQ(page->State().mixed, 0u);
  page->ApplyButton()->click();
  // The LFO frequency is not part of the envelope, yet it is copied as well, because the pick-up
  // set every changed bit. The second case's 9.5 is overwritten with the first case's value.
  EXPECT_EQ(Cell(0, 1)->Lfo1().frequency, Cell(0, 0)->Lfo1().frequency);
  EXPECT_EQ(Cell(0, 1)->Eg1().attack, Cell(0, 0)->Eg1().attack);
  EXPECT_EQ(page->State().mixed, 0u);
  // Back in edit mode the controls show the values.
  page->SetGraphMode(false);
  EXPECT_TRUE(page->Control(1400)->isVisibleTo(page));
}

TEST_F(Sheet, TheFilterEnvelopeIsUsableOnlyWhereATargetHasItsFilterOn) {
  Show(kArtPageEg2);
  EXPECT_FALSE(sheet->Page(kArtPageEg2)->Control(1500)->isEnabled());
  EXPECT_FALSE(sheet->Page(kArtPageEg2)->Control(1531)->isEnabled());  // the graph
  EXPECT_TRUE(sheet->Page(kArtPageEg2)->Control(1530)->isEnabled());   // MODE
  Show(kArtPageEgMod);
  EXPECT_FALSE(sheet->Page(kArtPageEgMod)->Control(1889)->isEnabled());
  EXPECT_FALSE(sheet->Page(kArtPageEgMod)->Control(1893)->isEnabled());
  EXPECT_TRUE(sheet->Page(kArtPageEgMod)->Control(1884)->isEnabled());

  Cell(0, 1)->FilterFields().on = 1;  // a target case, not the current one
  // The active page was the EG mod page, so this is a real change of tab and the page looks at the
  // filter again. No LoadCase is needed for that.
  Show(kArtPageEg2);
  EXPECT_TRUE(sheet->Page(kArtPageEg2)->Control(1500)->isEnabled());
  EXPECT_TRUE(sheet->Page(kArtPageEg2)->Control(1531)->isEnabled());
  Show(kArtPageEgMod);
  EXPECT_TRUE(sheet->Page(kArtPageEgMod)->Control(1889)->isEnabled());
  EXPECT_EQ(sheet->ActivePage(), kArtPageEgMod);
}

TEST_F(Sheet, TheLfoSourceDecidesWhichDepthIsUsable) {
  auto* ctrl = Control<CMixedComboBox>(kArtPageEg1, 1417);
  ASSERT_EQ(ctrl->count(), 5);
  ctrl->setCurrentIndex(2);
  // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
  // test sends it by hand.
  Q_EMIT ctrl->activated(2);
  EXPECT_EQ(ctrl->currentText(), "Ext breath ctrl");
  EXPECT_FALSE(sheet->Page(kArtPageEg1)->Control(1415)->isEnabled());
  EXPECT_TRUE(sheet->Page(kArtPageEg1)->Control(1416)->isEnabled());
  EXPECT_EQ(sheet->Model().Values().eg1.control, 2);
  EXPECT_TRUE(sheet->Page(kArtPageEg1)->State().changed & kEg1Bits.control);
}

TEST_F(Sheet, AValueOutOfRangeIsRefusedWithItsMessageAndNothingApplied) {
  doctest::PromptScript prompts;
  prompts.Expect("not below 0");
  // A finite value is needed first: the fixture's decay 2 is 61 s, which counts as "inf" and
  // leaves the field disabled.
  Cell(0, 0)->Eg1().decay2 = 10;
  sheet->LoadCase(Cell(0, 0), nullptr);
  auto* decay2 = Control<CMixedEdit>(kArtPageEg1, 1404);
  const double before = Cell(0, 0)->Eg1().decay2;
  decay2->setText("-1");
  // setText() alone does not emit textEdited(), so the signal stands in for the typing.
  Q_EMIT decay2->textEdited("-1");
  EXPECT_FALSE(sheet->Page(kArtPageEg1)->Apply());
  EXPECT_EQ(Cell(0, 0)->Eg1().decay2, before);
  EXPECT_TRUE(view.notices.empty());
  // A decay 2 above 60 becomes 60 on Enter, and "inf" stays off.
  decay2->setText("75");
  decay2->setFocus();
  QTest::keyClick(decay2, Qt::Key_Return);
  EXPECT_EQ(decay2->text(), "60");
  EXPECT_EQ(Cell(0, 0)->Eg1().decay2, 60.0);
  // The refused Apply sent no notice; the single one comes from Enter, which both limits the value
  // and applies it.
  EXPECT_EQ(view.notices.size(), 1u);  // one Apply
}

TEST_F(Sheet, MixedFieldsShowTheirMarkUntilEdited) {
  Cell(0, 1)->Eg1().release = 1.5;
  Cell(0, 1)->Lfo1().synch = 1;
  sheet->LoadCase(Cell(0, 0), nullptr);
  auto* release = Control<CMixedEdit>(kArtPageEg1, 1406);
  auto* synch = Control<CMixedCheckButton>(kArtPageEg1, 1419);
  EXPECT_TRUE(release->IsMixed());
  EXPECT_TRUE(synch->IsMixed());
  EXPECT_FALSE(Control<CMixedEdit>(kArtPageEg1, 1403)->IsMixed());
  // The digit goes after the loaded "0.3", giving the "0.35" checked at the end. Typing clears the
  // mark of this field alone, so the check button stays mixed.
  QTest::keyClicks(release, "5");
  EXPECT_FALSE(release->IsMixed());
  EXPECT_TRUE(synch->IsMixed());
  // "Entire region" takes in cases 2 and 3 as well; they hold the current case's release.
  // The boxes recompute the mixed set over the new targets: the cases still differ in their
  // stored release until an Apply.
  sheet->Page(kArtPageEg1)->EntireBox()->click();
  EXPECT_TRUE(sheet->Page(kArtPageEg1)->State().entire);
  EXPECT_TRUE(release->IsMixed());
  EXPECT_TRUE(synch->IsMixed());
  EXPECT_EQ(release->text(), "0.35");  // the edit was read, not reloaded
}

TEST_F(Sheet, EgModSourcesInvertAndAmountsReachTheCase) {
  Show(kArtPageEgMod);
  auto* source = Control<CMixedComboBox>(kArtPageEgMod, 1884);
  auto* invert = Control<CMixedCheckButton>(kArtPageEgMod, 1895);
  EXPECT_EQ(source->currentIndex(), 0);
  EXPECT_FALSE(invert->isEnabled());
  source->setCurrentIndex(14);
  Q_EMIT source->activated(14);  // "(67) Soft pedal", code 4
  EXPECT_TRUE(invert->isEnabled());
  QTest::mouseClick(invert, Qt::LeftButton, {}, QPoint(5, 5));
  auto* decay = Control<CMixedSlider>(kArtPageEgMod, 1887);
  // triggerAction() moves the slider as a key or a click in its groove would. The single step and
  // the page step add 1 each, which makes the amount 2 in the applied case.
  decay->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  decay->triggerAction(QAbstractSlider::SliderPageStepAdd);
  // An exact comparison, so a control that also marked a field nobody touched would fail here.
  EXPECT_EQ(sheet->Page(kArtPageEgMod)->State().changed, kEgModSource | kEgModInvert | kEgModDecay);
  sheet->Page(kArtPageEgMod)->ApplyButton()->click();
  for (const int c : {0, 1}) {
    const CVoxSubregion::Envelope& eg = Cell(0, c)->Eg1();
    // Entry 14 of the list is stored as code 4: the position in the combo box is not the value
    // kept in the case. Choosing a source also turns "on" to 1.
    EXPECT_EQ(std::make_tuple(eg.on, int(eg.source), eg.invert, int(eg.decayInfluence)), std::make_tuple(1, 4, 1, 2)) << c;
  }
  // "None" switches it off and clears "Invert".
  source->setCurrentIndex(0);
  Q_EMIT source->activated(0);
  EXPECT_FALSE(invert->isEnabled());
  EXPECT_EQ(invert->GetCheck(), 0);
  sheet->Page(kArtPageEgMod)->ApplyButton()->click();
  EXPECT_EQ(Cell(0, 1)->Eg1().on, 0);
}

TEST_F(Sheet, Eg3TakesWholeCentsAndRoundsItsTimes) {
  Show(kArtPageEg3);
  doctest::PromptScript prompts;
  prompts.Expect("integer");
  auto* depth = Control<CMixedEdit>(kArtPageEg3, 1051);
  auto* attack = Control<CMixedEdit>(kArtPageEg3, 1045);
  depth->setText("1.5");
  Q_EMIT depth->textEdited("1.5");
  // A fraction is refused rather than rounded for the depth, whereas the times below are rounded
  // to three decimals: 2.34567 becomes 2.346.
  EXPECT_FALSE(sheet->Page(kArtPageEg3)->Apply());
  depth->setText("-300");
  attack->setText("2.34567");
  Q_EMIT attack->textEdited("2.34567");
  EXPECT_TRUE(sheet->Page(kArtPageEg3)->Apply());
  EXPECT_EQ(Cell(0, 0)->m_eg3Depth, -300);
  EXPECT_EQ(Cell(0, 1)->m_eg3Depth, -300);
  EXPECT_DOUBLE_EQ(Cell(0, 1)->m_eg3Attack, 2.346);
  EXPECT_EQ(attack->text(), "2.346");
}

TEST_F(Sheet, InfAndTheGraphModesValueColumn) {
  sheet->activateWindow();
  // The hasFocus() check further down holds only in an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
  CEgLfoPage* page = EgPage(1);
  auto* inf = Control<CMixedCheckButton>(kArtPageEg1, 1405);
  auto* decay2 = Control<CMixedEdit>(kArtPageEg1, 1404);
  ASSERT_EQ(inf->GetCheck(), 1);  // the fixture's 61 s
  EXPECT_FALSE(decay2->isEnabled());
  EXPECT_EQ(decay2->text(), "60");
  // Switching "inf" off enables decay 2, moves the focus there and selects its text, so the typed
  // 4.5 replaces the 60.
  QTest::mouseClick(inf, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(decay2->isEnabled());
  EXPECT_TRUE(decay2->hasFocus());
  EXPECT_EQ(decay2->selectedText(), "60");
  QTest::keyClicks(decay2, "4.5");
  page->SetGraphMode(true);
  // The column shows the edited 4.5 before any Apply, so entering graph mode reads the fields
  // first.
  EXPECT_EQ(page->ValueColumn()->text(), "0.0 %\n0.00 s\n0.01 s\n100.0 %\n4.50 s\n0.30 s");
  // The stages before decay 2 take 5 ms, shown as 0.00 s and 0.01 s in the column's two decimals,
  // and 5 + 4500 = 4505.
  EXPECT_EQ(page->Graph()->Model().Points()[3].timeMs, 4505);
  EXPECT_FALSE(page->Graph()->Model().Infinite());
  page->ApplyButton()->click();
  EXPECT_EQ(Cell(0, 0)->Eg1().decay2, 4.5);
  EXPECT_EQ(Cell(0, 1)->Eg1().decay2, 4.5);  // inf and decay 2 share their bit
}

TEST_F(Sheet, ZoomStepsTheGraphsRange) {
  CEgLfoPage* page = EgPage(1);
  EXPECT_EQ(page->Graph()->Model().TimeRangeMs(), 10000);
  page->Zoom(true);
  EXPECT_EQ(page->Graph()->Model().TimeRangeMs(), 5000);
  EXPECT_EQ(static_cast<QLabel*>(page->Control(1435))->text(), "5.0 sec");
  // Zooming out from 5 s five times ends at 30 s.
  for (int i = 0; i < 5; ++i) page->Zoom(false);
  EXPECT_EQ(page->Graph()->Model().TimeRangeMs(), 30000);
}

TEST(ArticulationSheet, AnActivePageOutsideTheTabsBecomesTheFirstAndCloseOnlyHides) {
  // The host is declared before the document that uses it through the services, so it is destroyed
  // after it.
  doctest::RecordingHost host;
  DocServices services;
  services.host = &host;
  CZrDoc doc(services);
  // With eight tabs the valid pages are 0 to 7: -3 and 9 fall back to 0 and 5 is kept. The sheet
  // gets neither a view nor a case here, so it must open without them.
  for (const auto& [given, shown] : std::vector<std::pair<int, int>>{{-3, 0}, {9, 0}, {5, 5}}) {
    CArticulationSheet sheet(doc, nullptr, given);
    EXPECT_EQ(sheet.currentIndex(), shown) << given;
    EXPECT_EQ(sheet.ActivePage(), shown) << given;
    EXPECT_EQ(sheet.count(), 8);
    EXPECT_EQ(sheet.windowTitle(), "Case properties");
    sheet.show();
    sheet.close();
    EXPECT_FALSE(sheet.isVisible());
  }
  CArticulationSheet sheet(doc, nullptr, 0);
  const QStringList captions = {"EG/LFO1", "EG/LFO2", "EG mod", "EG/LFO3", "Filter", "Response", "Mix/layer", "Sampler"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(sheet.tabText(i), captions[i]);
    EXPECT_FALSE(sheet.tabIcon(i).isNull());
  }
}

}  // namespace
