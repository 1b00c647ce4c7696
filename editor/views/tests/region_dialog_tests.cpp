// The region editor's small dialogs offscreen: State names, Transpose and the timed message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "editor/models/region_dialogs.h"
#include "editor/models/tests/grid_test_util.h"
#include "editor/views/custom_controls.h"
#include "editor/views/region_dialogs.h"
#include "host/core/ui/kit.h"
#include "platform/base/base.h"

namespace {

using namespace orbiedit;
using orbi::host::ui::FindControl;

// Works the dialogs with no user present: fields are reached by numeric control id, and each
// dialog ends through accept(), exec() or a captured callback. Results are read where a dialog
// leaves them, which is the caller's vector for state names, getters for transposing and the model
// for the dimension dialog. Tests that expect or rule out a message install a prompt handler that
// records the text and gives the default answer, then put an empty handler back at the end.
TEST(RegionDialogs, StateNamesForThreeBitsEnableEightFieldsOfTwelveCharacters) {
  std::vector<std::string> names{"one", "two"};
  CStateNamesDlg dialog(names, 3);
  for (int id = 1320; id <= 1351; ++id) {
    // Three bits give 2^3 = 8 states, so ids 1320 to 1327 are enabled; the fields up to 1351 must
    // exist all the same, but disabled.
    auto* field = qobject_cast<QLineEdit*>(FindControl(&dialog, id));
    ASSERT_NE(field, nullptr) << id;
    EXPECT_EQ(field->isEnabled(), id <= 1327) << id;
  }
  auto* third = qobject_cast<QLineEdit*>(FindControl(&dialog, 1322));
  EXPECT_EQ(qobject_cast<QLineEdit*>(FindControl(&dialog, 1321))->text(), "two");
  dialog.show();
  third->setFocus();
  // Thirteen characters are typed and the last, "m", is dropped by the limit of twelve.
  QTest::keyClicks(third, "abcdefghijklm");
  EXPECT_EQ(third->text(), "abcdefghijkl");
  dialog.accept();
  // accept() writes into the vector the dialog was given, growing it from two names to eight. The
  // size is asserted because the indexes below would otherwise run past the end.
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], "one");
  EXPECT_EQ(names[2], "abcdefghijkl");
  EXPECT_EQ(names[7], "");
}

TEST(RegionDialogs, TransposeRangesAndItsCheckOnOk) {
  std::vector<std::string> prompts;
  orbi::SetPromptHandler([&prompts](const orbi::PromptRequest& r) {
    prompts.push_back(r.text);
    return orbi::PromptDefaultAnswer(r.style);
  });
  CTransposeDlg dialog;
  auto* half = qobject_cast<QLineEdit*>(FindControl(&dialog, 1800));
  auto* cents = qobject_cast<QLineEdit*>(FindControl(&dialog, 1801));
  ASSERT_TRUE(half && cents);
  EXPECT_EQ(half->text(), "0");
  EXPECT_EQ(dialog.HalfStepSpin()->RightClickStep(), 12);
  EXPECT_EQ(dialog.CentSpin()->RightClickStep(), 10);
  EXPECT_EQ(dialog.CentSpin()->Lower(), -50);
  EXPECT_EQ(dialog.HalfStepSpin()->Upper(), 127);
  // Setting a position clamps it to the range: 500 becomes 127 here, and -80 cents becomes -50
  // below.
  dialog.HalfStepSpin()->SetPosition(500);
  EXPECT_EQ(dialog.HalfStepSpin()->Position(), 127);
  dialog.CentSpin()->SetPosition(-80);
  EXPECT_EQ(dialog.CentSpin()->Position(), -50);
  // Text put straight into the field is not clamped, so 128 gets as far as the check in accept().
  half->setText("128");
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  ASSERT_EQ(prompts.size(), 1u);
  // The half steps are valid now, so the second prompt can only come from the 51 cents.
  half->setText("-12");
  cents->setText("51");
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  ASSERT_EQ(prompts.size(), 2u);
  // -50 is the lower limit itself and is accepted.
  cents->setText("-50");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.HalfSteps(), -12);
  EXPECT_EQ(dialog.Cents(), -50);
  // The handler refers to the local vector, so it must not stay installed once this test is over.
  orbi::SetPromptHandler({});
}

TEST(RegionDialogs, TheTimedMessageEndsItselfAfterItsTime) {
  int asked = 0;
  std::function<void()> fire;
  // This function stands in for the timer: it keeps the requested time and the callback, so the
  // test decides when the time is up.
  CTimedMessageDlg scripted(nullptr, [&](int ms, std::function<void()> f) {
    asked = ms;
    fire = std::move(f);
  });
  scripted.SetCaption("Macro");
  scripted.SetText("Applying macro");
  scripted.show();
  EXPECT_EQ(asked, kTimedMessageMs);
  EXPECT_EQ(scripted.windowTitle(), "Macro");
  EXPECT_EQ(qobject_cast<QLabel*>(FindControl(&scripted, 1791))->text(), "Applying macro");
  EXPECT_TRUE(scripted.isVisible());
  // Calling an empty std::function throws, so the test stops here if show() asked for no timer.
  ASSERT_TRUE(fire);
  fire();
  EXPECT_FALSE(scripted.isVisible());
  EXPECT_EQ(scripted.result(), QDialog::Accepted);

  // With the real timer, run modally: it returns by itself.
  CTimedMessageDlg real;
  real.SetText("Applying macro");
  // exec() blocks in its own event loop until the dialog closes, so this returns only if the timer
  // really fires.
  EXPECT_EQ(real.exec(), QDialog::Accepted);
}

}  // namespace

namespace {

class DimensionDialogWindow : public gridtest::GridDocTest {};

TEST_F(DimensionDialogWindow, ButtonsFollowTheModelAndOkFitsTheNames) {
  std::vector<std::string> prompts;
  orbi::SetPromptHandler([&prompts](const orbi::PromptRequest& r) {
    prompts.push_back(r.text);
    return orbi::PromptDefaultAnswer(r.style);
  });
  // The second number of each pair is a bit count: 1 + 1 + 2 = 4 bits, hence 16 cases.
  CVoxRegion& region = OpenRegion({{130, 1}, {1, 1}, {64, 2}});
  CVoxInstrument& inst = *doc->File().GetInstrument(0);
  const int mod = SlotOf(region, 1);
  region.SetStateName(mod, 0, "A");
  region.SetStateName(mod, 1, "B");
  CDimensionDlg dialog(*doc, inst, region, mod, {130, 64, -1, -1}, false, 0);
  // The dialog is never shown, so isVisible() would be false for every control; isVisibleTo()
  // tells whether this one was hidden explicitly.
  EXPECT_FALSE(FindControl(&dialog, 1289)->isVisibleTo(&dialog));
  // The other dimensions use 3 bits. Two bits here would make 32 cases and are offered; three
  // would make 64 and are not.
  EXPECT_TRUE(dialog.Resolution(2)->isEnabled());
  EXPECT_FALSE(dialog.Resolution(3)->isEnabled());
  EXPECT_TRUE(dialog.Resolution(1)->isChecked());
  EXPECT_EQ(dialog.Controllers()->currentData().toInt(), 1);
  EXPECT_TRUE(dialog.OriginalClass()->text().endsWith("discreet samples)"));
  EXPECT_EQ(dialog.NewClass()->text(), dialog.OriginalClass()->text());
  dialog.Resolution(2)->click();
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Model().Resolution(), 2);
  // Going from one bit to two splits each old state in two, and both halves take its name: A, B
  // becomes A, A, B, B.
  EXPECT_EQ(dialog.Model().StateNames(), (std::vector<std::string>{"A", "A", "B", "B"}));
  EXPECT_TRUE(prompts.empty());

  // "None" drops half of the region's cases from the new class.
  CDimensionDlg reduce(*doc, inst, region, mod, {130, 64, -1, -1}, false, 0);
  // Still 16 samples: accepting the first dialog changed its model, not the region.
  EXPECT_TRUE(reduce.OriginalClass()->text().startsWith("32 MB (16 discreet"));
  reduce.Resolution(0)->click();
  // Taking away the one bit halves 16 cases to 8.
  EXPECT_EQ(reduce.NewClass()->text(), "32 MB (8 discreet samples)");
  EXPECT_EQ(reduce.Controllers()->currentData().toInt(), 0);

  // Stereo over eight layers: the message, and the dialog stays.
  CVoxRegion& layered = OpenRegion({{129, 3}});
  // Finds the first slot with no bits, which is an unused one; the three-bit dimension already
  // fills another.
  int free = -1;
  for (int d = 0; d < kRegionDimensions && free < 0; ++d)
    if (layered.GetDimension(d).bitCount == 0) free = d;
  CDimensionDlg stereo(*doc, *doc->File().GetInstrument(0), layered, free, {129, -1, -1, -1}, false, 128);
  EXPECT_EQ(stereo.Resolution(1)->text(), "Stereo");
  EXPECT_FALSE(stereo.Resolution(2)->isVisibleTo(&stereo));
  stereo.Resolution(1)->click();
  stereo.accept();
  EXPECT_NE(stereo.result(), QDialog::Accepted);
  // A count of one also shows that the two dialogs before raised no message.
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], kStereoLayersText);
  orbi::SetPromptHandler({});
}

}  // namespace
