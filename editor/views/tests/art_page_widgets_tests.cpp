// The Filter, Response, Mix/layer and Sampler pages offscreen on a real document with a
// scripted region view and a scripted host: every case the pages' rules name, checked in the
// controls and in the cases after Apply.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "editor/document/tests/doc_test_util.h"
#include "editor/models/tests/art_sheet_fixture.h"
#include "editor/views/art_page_widgets.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_controls.h"
#include "editor/views/custom_controls.h"
#include "host/core/ui/kit.h"

namespace {

using namespace orbiedit;

// Stands in for the sheet's host with plain fields: a test sets a switch before opening a page,
// and afterwards reads back what the sheet wrote or sent.
class ScriptedHost : public IArtSheetHost {
 public:
  bool NoQWarning() const override { return noQWarning; }
  void SetNoQWarning(bool on) override { noQWarning = on; }
  bool FineStartOffset() const override { return fineStartOffset; }
  void SendCommand(int command) override { commands.push_back(command); }
  bool noQWarning = false;
  bool fineStartOffset = false;
  // Holds what SendCommand received, in order; nothing clears it, so a test compares the whole
  // list.
  std::vector<int> commands;
};

// Drives one sheet at a time through its real controls. Open comes first in a test, because Page,
// Control, Choose, Type and ApplyCounting all go through `sheet` and `current`.
class Pages : public arttest::SheetDocTest {
 protected:
  void TearDown() override {
    // The sheet was built over *d and &view, so it goes before the base fixture's own teardown
    // runs.
    sheet.reset();
    SheetDocTest::TearDown();
  }
  // The sheet on case c of region r (current), showing `page`.
  void Open(int r, int c, int page) {
    d->SetCurrent(inst, inst->GetRegion(r));
    // make_unique builds the new sheet before the assignment destroys the old one. Tests that open
    // a second time therefore call sheet.reset() first, so that two sheets never share the
    // document and the view.
    sheet = std::make_unique<CArticulationSheet>(*d, &view, page, nullptr, nullptr);
    sheet->SetHost(&host);
    sheet->LoadCase(Cell(r, c), Wave(r, c));
    sheet->resize(560, 520);
    sheet->show();
    QApplication::processEvents();
    sheet->Page(page)->MakeWindow();
    sheet->Page(page)->Reload();
    current = page;
  }
  CArtPage* Page() const { return sheet->Page(current); }
  template <typename T = QWidget>
  T* Control(int id) const {
    // Gives nullptr when the id has no control or the control is of another class; Choose and Type
    // turn that into a failure naming the id.
    return qobject_cast<T*>(Page()->Control(id));
  }
  // Picks an entry as a user would. A failed ASSERT here leaves only this helper, not the test
  // that called it.
  void Choose(int id, const QString& text) {
    auto* combo = Control<CMixedComboBox>(id);
    ASSERT_NE(combo, nullptr) << id;
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    // Setting the index from code does not raise activated, which Qt keeps for a user's choice, so
    // the signal is sent by hand to run what the page hangs on it.
    Q_EMIT combo->activated(index);
  }
  // Replaces the whole text key by key and ends with the focus still in the edit. Rules that run
  // when an edit is left wait for LoseFocus, Enter or an Apply.
  void Type(int id, const QString& text) {
    auto* edit = Control<QLineEdit>(id);
    ASSERT_NE(edit, nullptr) << id;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  static void LoseFocus(QWidget* w) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    // sendEvent runs the widget's handler before it returns, so the results can be checked on the
    // next line. The application's own idea of the focused widget does not change.
    QApplication::sendEvent(w, &out);
  }
  // Applies the page; answers how many times the caution came up, ticking "Don't tell me
  // again" when `dontTell`.
  int ApplyCounting(bool dontTell) {
    // The caution is modal and holds Apply until it is answered, so the answer has to come from
    // inside its event loop. The zero timer fires there, finds the dialog and accepts it. When no
    // caution comes up, Apply never waits for an answer and the count stays 0.
    int shown = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<CWarningOnceDlg*>(QApplication::activeModalWidget())) {
        ++shown;
        EXPECT_EQ(dialog->Text().toStdString(), kHighResonanceText);
        dialog->DontTellBox()->setChecked(dontTell);
        dialog->accept();
      }
    });
    answer.start(0);
    // Apply has to succeed with or without a caution, whichever way the box was ticked.
    EXPECT_TRUE(Page()->Apply());
    answer.stop();
    return shown;
  }

  ScriptedHost host;
  std::unique_ptr<CArticulationSheet> sheet;
  int current = 0;
};

// --- Filter ---------------------------------------------------------------------------------------

TEST_F(Pages, DecimalFieldsShowTheValueRoundedAsApplyKeepsIt) {
  Cell(0, 0)->SetParam(ARTPARAM_LFO1_FREQUENCY, 5.43315308375);
  Open(0, 0, kArtPageEg1);
  EXPECT_EQ(Control<QLineEdit>(1414)->text(), "5.43");
}

TEST_F(Pages, HighpassClearsAndDisablesTurboAndMarksBoth) {
  CVoxSubregion::Filter& f = Cell(0, 0)->FilterFields();
  f.on = 1;
  f.type = 0;
  f.turboLowpass = 1;
  // Case 1 starts with turbo on as well, so the check after Apply shows that the cleared flag was
  // really written there and not merely left at 0.
  Cell(0, 1)->FilterFields().turboLowpass = 1;
  Open(0, 0, kArtPageFilter);
  auto* turbo = Control<CMixedCheckButton>(kIdTurbo);
  EXPECT_TRUE(turbo->isEnabled());
  EXPECT_EQ(turbo->GetCheck(), 1);
  EXPECT_FALSE(Control(kIdDynamic)->isEnabled()) << "turbo on";
  Choose(kIdFilterType, "Highpass");
  EXPECT_EQ(turbo->GetCheck(), 0);
  EXPECT_FALSE(turbo->isEnabled());
  // Only the type was chosen, yet turbo is marked too; without its bit, Apply would have no reason
  // to carry the cleared flag to case 1.
  EXPECT_EQ(Page()->State().changed, kFilterType | kFilterTurbo);
  EXPECT_TRUE(Page()->ApplyButton()->isEnabled());
  Page()->ApplyButton()->click();
  // Apply writes case 1 along with the shown case 0.
  for (int c : {0, 1}) {
    EXPECT_EQ(Cell(0, c)->FilterFields().type, 2) << c;
    EXPECT_EQ(Cell(0, c)->FilterFields().on, 1) << c;
    EXPECT_EQ(Cell(0, c)->FilterFields().turboLowpass, 0) << c;
  }
  EXPECT_FALSE(Page()->ApplyButton()->isEnabled());
  // "None" switches the filter off and with it every filter control but the slider.
  Choose(kIdFilterType, "None");
  for (int id : {kIdCutoff, kIdMinimumCutoff, kIdResonance, kIdCutoffController, kIdResonanceController,
                 kIdKeyboardTracking, kIdBreakpoint, kIdFilterCurve})
    EXPECT_FALSE(Control(id)->isEnabled()) << id;
  EXPECT_TRUE(Control(kIdFilterRange)->isEnabled());
  EXPECT_TRUE(Control(1851)->isEnabled());
}

TEST_F(Pages, ACutoffControllerSetsTheMinimumCutoffAndItsLabel) {
  Cell(0, 0)->FilterFields().on = 1;
  // 50 differs from both values the page puts in by itself, 3 with a controller and 20 without, so
  // each later reading can only come from the choice made.
  Cell(0, 0)->FilterFields().minimumCutoff = 50;
  Open(0, 0, kArtPageFilter);
  auto* label = Control<QLabel>(kIdMinimumCutoffLabel);
  auto* minimum = Control<CMixedEdit>(kIdMinimumCutoff);
  EXPECT_EQ(label->text(), "Vel scale");
  EXPECT_EQ(minimum->text(), "50");
  EXPECT_FALSE(Control(kIdCutoffInvert)->isEnabled());
  Choose(kIdCutoffController, "(1) Mod wheel");
  EXPECT_EQ(label->text(), "Min cutoff");
  EXPECT_EQ(minimum->text(), "3");
  EXPECT_TRUE(Control(kIdCutoffInvert)->isEnabled());
  // While a controller drives the cutoff, the fixed value cannot be edited.
  EXPECT_FALSE(Control(kIdCutoff)->isEnabled());
  Page()->Apply();
  for (int c : {0, 1}) {
    EXPECT_EQ(Cell(0, c)->FilterFields().minimumCutoff, 3) << c;
    EXPECT_EQ(Cell(0, c)->FilterFields().cutoffControlled, 1) << c;
    EXPECT_EQ(Cell(0, c)->FilterFields().cutoffController, 1) << c;
  }
  // Going back to "None" puts in 20; the 50 the case began with does not return.
  Choose(kIdCutoffController, "None");
  EXPECT_EQ(label->text(), "Vel scale");
  EXPECT_EQ(minimum->text(), "20");
  Page()->Apply();
  EXPECT_EQ(Cell(0, 1)->FilterFields().minimumCutoff, 20);
  EXPECT_EQ(Cell(0, 1)->FilterFields().cutoffControlled, 0);
}

TEST_F(Pages, HighResonanceShowsTheCautionAfterEveryApplyUntilToldNotTo) {
  Cell(0, 0)->FilterFields().on = 1;
  Open(0, 0, kArtPageFilter);
  // 115 is the highest value without a caution and 116 the first with one, so the two Applies pin
  // the limit from both sides.
  Type(kIdResonance, "115");
  EXPECT_EQ(ApplyCounting(false), 0);
  EXPECT_EQ(Cell(0, 0)->FilterFields().resonance, 115);
  Type(kIdResonance, "116");
  EXPECT_EQ(ApplyCounting(false), 1);
  EXPECT_EQ(Cell(0, 1)->FilterFields().resonance, 116) << "the caution never blocks the Apply";
  // Nothing was edited since the last Apply, and the caution still comes: it depends on the
  // resonance held, not on a change of it.
  EXPECT_EQ(ApplyCounting(false), 1);
  EXPECT_FALSE(host.noQWarning);
  // This caution still shows, since the box is ticked inside it; the tick reaches the host through
  // SetNoQWarning and silences the next Apply.
  EXPECT_EQ(ApplyCounting(true), 1);
  EXPECT_TRUE(host.noQWarning);
  EXPECT_EQ(ApplyCounting(false), 0);
  // One each for the second, third and fourth Apply. The Apply at 115 and the silenced one add
  // nothing.
  EXPECT_EQ(static_cast<CFilterPage*>(Page())->CautionsShown(), 3);
}

TEST_F(Pages, AValueOutOfRangeIsRefusedAndNothingApplied) {
  doctest::PromptScript prompts;
  // The expectation has to stand before Apply, because the message comes up inside that call.
  prompts.Expect("between 0 and 127");
  Cell(0, 0)->FilterFields().on = 1;
  Cell(0, 0)->FilterFields().cutoff = 64;
  Open(0, 0, kArtPageFilter);
  Type(kIdCutoff, "128");
  EXPECT_FALSE(Page()->Apply());
  EXPECT_EQ(Cell(0, 0)->FilterFields().cutoff, 64);
  EXPECT_TRUE(Control(kIdCutoff)->hasFocus());
  // A refused Apply sends the region view no notice.
  EXPECT_TRUE(view.notices.empty());
}

// --- Response -------------------------------------------------------------------------------------

TEST_F(Pages, AChangeOfOnlyTheReleaseRangeCopiesTheWholeByte) {
  // One byte packs two settings as curve * 5 + range: the shown case holds curve 2 and range 1,
  // which is 11, and the others curve 0 and range 3, which is 3.
  Cell(0, 0)->m_releaseVelocityResponse = 2 * 5 + 1;
  for (int c = 1; c < 4; ++c) Cell(0, c)->m_releaseVelocityResponse = 0 * 5 + 3;
  Open(0, 0, kArtPageResponse);
  // Widens the targets to all four cases of the region. Their curves and ranges differ, so both
  // settings read as mixed.
  Page()->EntireBox()->click();
  EXPECT_EQ(Page()->State().mixed, kResponseReleaseCurve | kResponseReleaseRange);
  auto* range = Control<CMixedSlider>(kIdReleaseRange);
  EXPECT_EQ(range->value(), 1);
  range->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(Page()->State().changed, kResponseReleaseRange);
  Page()->ApplyButton()->click();
  // Range 1 stepped to 2 gives 2 * 5 + 2 = 12 everywhere. Had only the range been copied, cases 1
  // to 3 would keep curve 0 and hold 2.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Cell(0, c)->m_releaseVelocityResponse, 2 * 5 + 2) << c;
  EXPECT_EQ(Page()->State().mixed, 0u);
  // The trigger decay slider runs 0-8.
  auto* decay = Control<CMixedSlider>(kIdReleaseTriggerDecay);
  EXPECT_EQ(decay->maximum(), 8);
  // Ten steps are more than the slider has room for, so it stops at its maximum of 8.
  for (int i = 0; i < 10; ++i) decay->triggerAction(QAbstractSlider::SliderPageStepAdd);
  Page()->Apply();
  EXPECT_EQ(Cell(0, 3)->m_releaseTriggerDecay, 8);
}

// --- Mix/layer -----------------------------------------------------------------------------------

TEST_F(Pages, Plus6StoresMinus6InADisabledZeroEdit) {
  Cell(0, 0)->SetParam(ARTPARAM_ATTENUATION, 12.5);
  Open(0, 0, kArtPageMix);
  auto* attenuation = Control<CMixedEdit>(kIdAttenuation);
  EXPECT_EQ(attenuation->text(), "12.5");
  QTest::mouseClick(Control(kIdPlus6), Qt::LeftButton);
  // The edit shows 0 while the value stored is -6.0, an attenuation below zero and so a gain; the
  // disabled edit keeps anyone from typing over it.
  EXPECT_EQ(attenuation->text(), "0");
  EXPECT_FALSE(attenuation->isEnabled());
  EXPECT_EQ(Page()->State().changed, kMixAttenuation | kMixPlus6);
  Page()->Apply();
  EXPECT_EQ(Cell(0, 0)->GetAttenuation(), -6.0);
  EXPECT_EQ(Cell(0, 1)->GetAttenuation(), -6.0);
  // Switching "+6 dB" off leaves 0 in the edit; the earlier 12.5 is not brought back.
  QTest::mouseClick(Control(kIdPlus6), Qt::LeftButton);
  EXPECT_EQ(attenuation->text(), "0");
  EXPECT_TRUE(attenuation->isEnabled());
  Page()->Apply();
  EXPECT_EQ(Cell(0, 1)->GetAttenuation(), 0.0);
  // An attenuation controller disables the edit and "+6 dB", and enables "Invert".
  Choose(kIdAttenControl, QString::fromStdString(ModulationSourceList()[1].text));
  EXPECT_FALSE(attenuation->isEnabled());
  EXPECT_FALSE(Control(kIdPlus6)->isEnabled());
  EXPECT_TRUE(Control(kIdAttenInvert)->isEnabled());
}

TEST_F(Pages, ACrossfadeStartPushesTheLaterValuesWhenItsEditLosesTheFocus) {
  const int before[4] = {10, 20, 30, 35};
  // Counts on the four crossfade parameters having consecutive numbers, in the order in start, in
  // finish, out start, out finish.
  for (int i = 0; i < 4; ++i) Cell(0, 0)->SetParam(ARTPARAM_XFADE_IN_START + i, before[i]);
  Open(0, 0, kArtPageMix);
  Type(kIdCrossfadeInStart, "40");
  EXPECT_EQ(Control<QLineEdit>(kIdCrossfadeInFinish)->text(), "20") << "nothing moves while typing";
  // Each later value is raised to at least the one before it. 40 is above 20, 30 and 35, so all
  // three become 40.
  LoseFocus(Control(kIdCrossfadeInStart));
  for (int id : kCrossfadeIds) EXPECT_EQ(Control<QLineEdit>(id)->text(), "40") << id;
  // Four adjacent bits, 14 to 17, one for each crossfade value: the pushed values count as changed
  // too, and so reach case 1.
  EXPECT_EQ(Page()->State().changed, 0xFu << 14);
  Page()->Apply();
  for (int c : {0, 1})
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Cell(0, c)->GetParam(ARTPARAM_XFADE_IN_START + i), 40) << c << i;
  // Enter runs the rule for in finish before in start: a lowered in finish wins.
  Type(kIdCrossfadeInFinish, "5");
  // In finish 5 first pulls in start down from 40 to 5, after which in start has nothing left to
  // push. In the other order, in start 40 would have pushed in finish back up to 40. Out start is
  // already above 5 and stays.
  QTest::keyClick(Control(kIdCrossfadeInFinish), Qt::Key_Return);
  EXPECT_EQ(Cell(0, 0)->GetParam(ARTPARAM_XFADE_IN_START), 5);
  EXPECT_EQ(Cell(0, 0)->GetParam(ARTPARAM_XFADE_IN_FINISH), 5);
  EXPECT_EQ(Cell(0, 0)->GetParam(ARTPARAM_XFADE_OUT_START), 40);
}

TEST_F(Pages, PanIsLabelledAndStoredAsItsByte) {
  Open(0, 0, kArtPageMix);
  auto* label = Control<QLabel>(kIdPanLabel);
  struct Case {
    const char* text;
    int byte;
    const char* label;
  };
  // Values from 0 up are stored as they are; negative ones are stored as 63 minus the value, so -1
  // gives 64 and -64 gives 127. The row for 0 stays last, because the check of the model below
  // expects byte 0 to be left over.
  for (const Case& c : {Case{"-1", 64, "L"}, Case{"-64", 127, "L"}, Case{"12", 12, "R"}, Case{"0", 0, ""}}) {
    Type(kIdPan, c.text);
    EXPECT_EQ(label->text(), c.label) << c.text;
    EXPECT_TRUE(Page()->Apply());
    EXPECT_EQ(Cell(0, 0)->GetPanByte(), c.byte) << c.text;
    EXPECT_EQ(Cell(0, 1)->GetPanByte(), c.byte) << c.text;
  }
  Type(kIdPan, "100");
  // 100 is beyond 63, so the label goes blank and the model keeps the byte of the last good value.
  EXPECT_EQ(label->text(), "");
  EXPECT_EQ(sheet->Model().Values().mix.panByte, 0);
  // The Apply's range check refuses what the label ignored.
  doctest::PromptScript prompts;
  prompts.Expect("between -64 and 63");
  EXPECT_FALSE(Page()->Apply());
}

TEST_F(Pages, MsDecodeIsDisabledWhenEveryTargetRegionIsStereo) {
  Open(0, 0, kArtPageMix);
  EXPECT_FALSE(Control(kIdMsDecode)->isEnabled());
  Page()->SimilarBox()->click();
  EXPECT_FALSE(Control(kIdMsDecode)->isEnabled()) << "regions 0-2 are all stereo";
  // The sheet holds a pointer to the view, so it is closed before the selected regions change
  // under it.
  sheet.reset();
  view.regions = {};
  view.regions.Set(3, true);
  Open(3, 0, kArtPageMix);
  EXPECT_TRUE(Control(kIdMsDecode)->isEnabled()) << "region 3 is mono";
}

TEST_F(Pages, TheFineStartOffsetShowsOnlyWithTheSwitchAndModeOpensTheCrossfadeEditor) {
  Open(0, 0, kArtPageMix);
  EXPECT_FALSE(Control(kIdFineStartOffset)->isVisible());
  Control<QToolButton>(kIdMixMode)->click();
  EXPECT_EQ(host.commands, std::vector<int>{kCmdCrossfadeEditor});
  EXPECT_FALSE(Control<QToolButton>(kIdMixMode)->icon().isNull());
  sheet.reset();
  // Set before Open, so that the new sheet finds the switch on when its page is made.
  host.fineStartOffset = true;
  Open(0, 0, kArtPageMix);
  ASSERT_TRUE(Control(kIdFineStartOffset)->isVisible());
  // The number needs 25 bits. The two stored fields, read as low + 256 * high, give 0xABCDEF, so
  // bit 24 (0x1000000) is not kept.
  Type(kIdFineStartOffset, QString::number(0x1ABCDEF));
  Page()->Apply();
  EXPECT_EQ(Cell(0, 0)->m_startOffsetExtLow + 256 * int(Cell(0, 0)->m_startOffsetExtHigh), 0xABCDEF);
}

// --- Sampler -------------------------------------------------------------------------------------

TEST_F(Pages, TheLoopEndMayReachTheSampleCountButNotPassIt) {
  Open(3, 0, kArtPageSampler);
  const std::uint32_t count = sheet->Model().Values().sampler.sampleCount;
  // Keeps the loop points typed below, up to 50 short of the end of the wave, well inside it, so
  // that only the deliberate errors are refused.
  ASSERT_GT(count, 100u);
  EXPECT_EQ(Control<QLabel>(kIdWaveName)->text(), "Mono sine");
  EXPECT_EQ(Control<QLabel>(kIdWaveName)->palette().color(QPalette::WindowText), QColor(0, 0, 127));
  EXPECT_FALSE(Control(kIdCompressedNote)->isVisible());
  ASSERT_TRUE(Control<QCheckBox>(kIdLoopEnable)->isChecked());
  Type(kIdLoopStart, "10");
  EXPECT_EQ(Control<QLineEdit>(kIdLoopLength)->text(), "0");
  Type(kIdLoopEnd, QString::number(count));
  LoseFocus(Control(kIdLoopEnd));
  // The end frame belongs to the loop, so the length is end - start + 1: from 10 to count that is
  // count - 9.
  EXPECT_EQ(Control<QLineEdit>(kIdLoopLength)->text(), QString::number(count - 9));
  Control<QPushButton>(kIdApplySampler)->click();
  CVoxLoop loop;
  Cell(3, 0)->GetLoop(&loop);
  EXPECT_EQ(loop.startFrame, 10u);
  EXPECT_EQ(loop.lengthFrames, count - 9);

  doctest::PromptScript prompts;
  // One message for each of the three refused Applies below, in the order they come.
  prompts.Expect("The loop end cannot exceed the sample length, which is " + std::to_string(count));
  prompts.Expect("The loop start must precede the loop end.");
  prompts.Expect("Please enter a value between -8400 and 8400");
  Type(kIdLoopEnd, QString::number(count + 1));
  EXPECT_FALSE(Page()->Apply());
  EXPECT_TRUE(Control(kIdLoopEnd)->hasFocus());
  // End 0 after a later Start: refused, not a length that wraps.
  Type(kIdLoopEnd, "0");
  EXPECT_FALSE(Page()->Apply());
  // The end was typed, but the focus goes to the start, the edit the message speaks of.
  EXPECT_TRUE(Control(kIdLoopStart)->hasFocus());
  // From 10 to 20 is a good loop again, which leaves the tuning, one above its limit, as the only
  // reason to refuse.
  Type(kIdLoopEnd, "20");
  Type(kIdTuning, "8401");
  EXPECT_FALSE(Page()->Apply());
  EXPECT_TRUE(Control(kIdTuning)->hasFocus());
  Cell(3, 0)->GetLoop(&loop);
  // The valid end of 20 would have made the length 11; one bad field holds back the good ones too.
  EXPECT_EQ(loop.lengthFrames, count - 9) << "nothing applied";
}

TEST_F(Pages, ACompressedWavesLoopCannotBeSwitchedOnOrEdited) {
  Open(3, 0, kArtPageSampler);
  // Set in the page's model only, with no compressed wave in the document; Refresh then brings the
  // controls in line with it.
  sheet->Model().Values().sampler.compressed = true;
  Page()->Refresh();
  EXPECT_TRUE(Control(kIdCompressedNote)->isVisible());
  EXPECT_FALSE(Control(kIdLoopEnable)->isEnabled());
  EXPECT_FALSE(Control(kIdLoopStart)->isEnabled());
  EXPECT_FALSE(Control(kIdLoopEnd)->isEnabled());
  EXPECT_TRUE(Control(kIdUnityNote)->isEnabled());
}

TEST_F(Pages, TheUnityNoteAndLoopReachEveryCaseOfTheWaveAndTheWaveAndSurviveASave) {
  Open(3, 0, kArtPageSampler);
  auto* unity = Control<QLineEdit>(kIdUnityNote);
  EXPECT_EQ(unity->text(), "C4");
  Type(kIdUnityNote, "D5");
  LoseFocus(unity);
  // C4 is 60, so D5 is an octave and two semitones higher: 60 + 12 + 2 = 74.
  EXPECT_EQ(sheet->Model().Values().sampler.unityNote, 74);
  Type(kIdUnityNote, "nonsense");
  LoseFocus(unity);
  EXPECT_EQ(unity->text(), "D5") << "the name of the unity note comes back";
  // A reported spin move sets the note.
  orbi::host::ui::NotifyEvent moved(1762, 0x8020, 76);
  QApplication::sendEvent(Page(), &moved);
  EXPECT_EQ(unity->text(), "E5");
  Type(kIdLoopStart, "10");
  Type(kIdLoopEnd, "50");
  Type(kIdTuning, "-12");
  Control<QCheckBox>(kIdAllSameWave)->setChecked(true);
  // Clears the marks first, so that the flags checked after Enter come from this Apply alone.
  d->SetModified(0, 0, 0);
  ASSERT_FALSE(d->File().IsUnsynced());
  QTest::keyClick(Control(kIdLoopEnd), Qt::Key_Return);
  // The four cases of region 3, and one in another instrument that plays the same wave: the box
  // reaches across the whole file.
  CVoxSubregion* mates[] = {Cell(3, 0), Cell(3, 1), Cell(3, 2), Cell(3, 3),
                            d->File().GetInstrument(1)->GetRegion(0)->GetSubregion(0)};
  for (CVoxSubregion* cell : mates) {
    CVoxLoop loop;
    cell->GetLoop(&loop);
    EXPECT_EQ(cell->GetUnityNote(), 76);
    EXPECT_EQ(cell->GetFineTune(), -12);
    EXPECT_EQ(loop.startFrame, 10u);
    // Frames 10 to 50 with both ends counted are 41.
    EXPECT_EQ(loop.lengthFrames, 41u);
  }
  EXPECT_EQ(Cell(0, 0)->GetUnityNote(), 60) << "a case of the other wave";
  CVoxWave* wave = Wave(3, 0);
  EXPECT_EQ(wave->GetUnityNote(), 76);
  ASSERT_EQ(wave->GetLoopCount(), 1);
  EXPECT_EQ(wave->GetLoop(0)->lengthFrames, 41u);
  EXPECT_TRUE(d->IsModified());
  EXPECT_TRUE(d->File().IsModified());
  // The Apply changes values in place, so the file counts as modified but not as resized.
  EXPECT_FALSE(d->File().IsResized());
  EXPECT_TRUE(d->File().IsUnsynced());

  const std::string path = Path("saved.orb");
  sheet.reset();
  ASSERT_TRUE(d->OnSaveDocument(path));
  // A second document reads the file back, so the values below come from disk and not from the
  // objects just edited.
  CZrDoc& reopened = NewDoc();
  ASSERT_TRUE(reopened.OnOpenDocument(path));
  CVoxInstrument* again = reopened.File().GetInstrument(0);
  CVoxLoop loop;
  // Case 2 was never shown in the sheet; it has the values only because the Apply went to the
  // wave's other cases.
  again->GetRegion(3)->GetSubregion(2)->GetLoop(&loop);
  EXPECT_EQ(again->GetRegion(3)->GetSubregion(2)->GetUnityNote(), 76);
  EXPECT_EQ(loop.startFrame, 10u);
  EXPECT_EQ(loop.lengthFrames, 41u);
  EXPECT_EQ(reopened.File().GetInstrument(1)->GetRegion(0)->GetSubregion(0)->GetFineTune(), -12);
}

}  // namespace
