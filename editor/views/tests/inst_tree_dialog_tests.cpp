// The tree's dialogs on the offscreen platform: 277's drum flag and wrapping, 282's
// resolve-all box, 283's list, controllers, proposal and refusal, 269's opening selection,
// count, OK state and column sorting.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "editor/document/tests/doc_test_util.h"
#include "editor/views/inst_tree_dialogs.h"
#include "host/core/ui/kit.h"

namespace {

using namespace orbiedit;
using orbi::host::ui::FindControl;

// A control that exists but is of another class comes back as null, because qobject_cast checks
// the type, so both the id and the template argument must fit the dialog.
template <typename T>
T* Control(QWidget* dialog, int id)
{
    return qobject_cast<T*>(FindControl(dialog, id));
}

TEST(InstTreeDialogsGui, BankConflictKeepsTheDrumFlagAndWraps)
{
    // Both keys carry the drum flag: the first is the bank that is taken, the second the proposal.
    // The text says 3 and the box 16383, so the flag has to be masked off for display.
    CBankConflictDlg dialog(kDrumFlag | 3, kDrumFlag | 16383, nullptr);
    EXPECT_EQ(Control<QLabel>(&dialog, kIdConflictText)->text(),
              QStringLiteral("Bank 3 already exists, paste at a different bank number?"));
    QSpinBox* bank = Control<QSpinBox>(&dialog, kIdBankConflictEdit);
    ASSERT_TRUE(bank);
    EXPECT_EQ(bank->value(), 16383);
    // The box stands at its maximum of 16383, so a single step each way crosses both ends of the
    // range.
    bank->stepUp();
    EXPECT_EQ(bank->value(), 0);  // wraps
    bank->stepDown();
    EXPECT_EQ(bank->value(), 16383);
    EXPECT_EQ(bank->minimum(), 0);
    EXPECT_EQ(bank->maximum(), 16383);
    // The box holds the bare number 12. ProposedKey must put the drum flag back, or a drum bank
    // would be pasted as an instrument bank.
    bank->setValue(12);
    EXPECT_EQ(dialog.ProposedKey(), kDrumFlag | 12);
}

TEST(InstTreeDialogsGui, InstrumentConflictShowsItsBoxOnlyWhenAsked)
{
    // The text is built from the occupied location, 2/5, while the spin boxes open on the proposed
    // one, 2/6. The last field is showResolveAll.
    InstrumentConflictRequest request{2, 5, "Flute", 2, 6, false};
    {
        CInstrumentConflictDlg single(request, nullptr);
        // A child of a hidden dialog reports isVisible() as false, so without show() the check of
        // the box would pass for the wrong reason.
        single.show();
        EXPECT_FALSE(Control<QCheckBox>(&single, kIdResolveAll)->isVisible());
        EXPECT_EQ(Control<QLabel>(&single, kIdConflictText)->text(),
                  QStringLiteral("Can't paste instrument 5 (Flute) in bank 2 because that location is occupied.  "
                                 "Paste at a different location?"));
        EXPECT_EQ(Control<QSpinBox>(&single, kIdConflictBank)->value(), 2);
        EXPECT_EQ(Control<QSpinBox>(&single, kIdConflictPatch)->value(), 6);
        EXPECT_EQ(Control<QSpinBox>(&single, kIdConflictPatch)->maximum(), 127);
        EXPECT_FALSE(single.ResolveAll());
    }
    request.showResolveAll = true;
    // The second round builds a new dialog after the first one's box was ticked, so a tick
    // remembered between dialogs would be noticed.
    for (int opening = 0; opening < 2; ++opening) {
        CInstrumentConflictDlg set(request, nullptr);
        set.show();
        QCheckBox* box = Control<QCheckBox>(&set, kIdResolveAll);
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isChecked());  // unticked at every opening
        box->setChecked(true);
        EXPECT_TRUE(set.ResolveAll());
    }
}

// The combine dialog takes instruments and the file of an open document, which DocTest's OpenPlan
// provides.
class CombineDialog : public doctest::DocTest {};

TEST_F(CombineDialog, ProposesTheNextFreeLocationAndRefusesATakenOne)
{
    orbi::testing::OrbPlan plan = orbi::testing::BasicOrbPlan(3, 1, 1);
    plan.instruments[0].patch = 127;
    plan.instruments[0].name = "Low";
    plan.instruments[1].patch = 5;
    plan.instruments[1].name = "High";
    plan.instruments[2].patch = 126;
    CZrDoc& d = OpenPlan(plan);
    CVoxFile& file = d.File();
    // The file holds the instruments by location and not in plan order: patches 127, 5 and 126
    // become indexes 2, 0 and 1.
    CVoxInstrument* low = file.GetInstrument(2);   // 0/127
    CVoxInstrument* high = file.GetInstrument(0);  // 0/5
    ASSERT_EQ(low->GetPatch(), 127u);
    // Low is passed first although its patch is higher. 0/6 is free too, so the proposal 1/0 shows
    // that the search goes on from 0/127 and runs over the end of the bank.
    CCombineInstrumentsDlg dialog({low, high}, file, nullptr);
    EXPECT_EQ(Control<QSpinBox>(&dialog, kIdConflictBank)->value(), 1);
    EXPECT_EQ(Control<QSpinBox>(&dialog, kIdConflictPatch)->value(), 0);
    EXPECT_EQ(Control<QLineEdit>(&dialog, kIdCombineName)->text(), QStringLiteral("New combined instrument"));
    QComboBox* controllers = Control<QComboBox>(&dialog, kIdCombineController);
    // A row is not a controller number: row 0 is controller 1, row 4 is controller 12, and row 23,
    // Layer, comes back as 129 in the result.
    ASSERT_EQ(controllers->count(), 28);
    EXPECT_EQ(controllers->itemText(0), QStringLiteral("(1) Mod wheel"));
    EXPECT_EQ(controllers->itemText(4), QStringLiteral("(12) Effect control 1"));
    EXPECT_EQ(controllers->itemText(23), QStringLiteral("Layer"));
    EXPECT_EQ(controllers->itemText(27), QStringLiteral("Keyboard"));
    QListWidget* list = Control<QListWidget>(&dialog, kIdCombineList);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Low"));
    EXPECT_EQ(list->currentRow(), 0);
    // Move down, then the taken location 0/5 is refused with a proposal.
    QTest::mouseClick(Control<QPushButton>(&dialog, kIdCombineDown), Qt::LeftButton);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("High"));
    EXPECT_EQ(list->currentRow(), 1);
    QTest::mouseClick(Control<QPushButton>(&dialog, kIdCombineDown), Qt::LeftButton);  // at the bottom
    EXPECT_EQ(list->currentRow(), 1);
    // 0/5 is High's own location. It counts as taken even though High is one of the instruments
    // being combined.
    Control<QSpinBox>(&dialog, kIdConflictPatch)->setValue(5);
    Control<QSpinBox>(&dialog, kIdConflictBank)->setValue(0);
    controllers->setCurrentIndex(23);
    {
        doctest::PromptScript prompts;
        prompts.Expect("The specified bank/patch location is not free.  (Try bank 0 patch 6?)");
        dialog.accept();
    }
    // The refused accept() must leave the dialog open with its result unset, so that the location
    // can be corrected and accepted below.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    Control<QSpinBox>(&dialog, kIdConflictPatch)->setValue(6);
    // Row 1 of the source box gives High, while row 1 of the list is Low after the move. The two
    // controls' rows must not be mixed up.
    Control<QComboBox>(&dialog, kIdCombineSource)->setCurrentIndex(1);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const CombineRequest& r = dialog.Result();
    // The instruments come back in the order of the list as rearranged, not in the order passed to
    // the constructor.
    EXPECT_EQ(r.instruments, (std::vector<CVoxInstrument*>{high, low}));
    EXPECT_EQ(r.controller, 129);
    EXPECT_EQ(r.bank, 0u);
    EXPECT_EQ(r.patch, 6u);
    EXPECT_EQ(r.parameterSource, high);
    EXPECT_EQ(r.name, "New combined instrument");
}

std::vector<InstrumentRow> Rows(int n)
{
    // Names count down while locations count up, so sorting by name and by location differ. With n
    // = 130, row 0 is "Inst 130" at 0/0 and row 129 is "Inst 1" at 1/1. Every seventh row is a
    // drum row, starting with row 0.
    std::vector<InstrumentRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back({i, "Inst " + std::to_string(n - i), static_cast<ULONG>(i / 128),
                        static_cast<ULONG>(i % 128), i % 7 == 0});
    return rows;
}

TEST(InstTreeDialogsGui, SelectInstrumentsOpensWith128ChosenAndCounts)
{
    CSelectInstrumentsDlg dialog(Rows(130), nullptr);
    dialog.show();
    QTreeWidget* list = dialog.List();
    EXPECT_EQ(list->topLevelItemCount(), 130);
    EXPECT_EQ(dialog.SelectedCount(), 128);
    EXPECT_EQ(dialog.CountText(), QStringLiteral("128"));
    EXPECT_TRUE(dialog.OkEnabled());
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Prog"));
    EXPECT_EQ(list->columnWidth(1), 40);
    EXPECT_EQ(list->columnWidth(3), 40);
    // The names are not cut: the column is as wide as the list leaves it.
    QApplication::processEvents();
    const QFontMetrics metrics(list->font());
    EXPECT_GE(list->columnWidth(0), metrics.horizontalAdvance(QStringLiteral("Piano 1 (Grand Concert)")));
    // Columns 1 to 3 are fixed at 40 pixels each, and the name column fills the rest of the
    // viewport exactly.
    EXPECT_EQ(list->columnWidth(0) + 3 * 40, list->viewport()->width());
    // Drum rows are listed after all others at opening. Row 0 is a drum row, so the top item is a
    // different one with an empty drum column, and the last item says Yes.
    EXPECT_EQ(list->topLevelItem(129)->text(3), QStringLiteral("Yes"));
    EXPECT_EQ(list->topLevelItem(0)->text(3), QString());
    // A 129th row: OK off, the count says so.
    QTreeWidgetItem* last = list->topLevelItem(129);
    last->setSelected(true);
    EXPECT_EQ(dialog.CountText(), QStringLiteral("129"));
    EXPECT_FALSE(dialog.OkEnabled());
    last->setSelected(false);
    EXPECT_TRUE(dialog.OkEnabled());
    // An empty choice is refused as well, so OK needs between 1 and 128 selected rows.
    list->clearSelection();
    EXPECT_EQ(dialog.CountText(), QStringLiteral("0"));
    EXPECT_FALSE(dialog.OkEnabled());
}

TEST(InstTreeDialogsGui, SelectInstrumentsHeadingsSortAndKeepTheChoice)
{
    std::vector<InstrumentRow> rows = {
        {0, "beta", 0, 5, false}, {1, "Alpha", 1, 0, false}, {2, "alpha", 0, 9, true}, {3, "Gamma", 0, 2, false}};
    CSelectInstrumentsDlg dialog(rows, nullptr);
    dialog.show();
    // The opening order is by bank and patch with drums last: 0/2, 0/5, 1/0, then the drum row
    // 0/9.
    EXPECT_EQ(dialog.RowOrder(), (std::vector<int>{3, 0, 1, 2}));
    dialog.List()->topLevelItem(0)->setSelected(false);  // instrument 3 out
    QHeaderView* header = dialog.List()->header();
    // Names sort without regard to case, so Alpha and alpha are equal and keep 1 before 2.
    // Programs run 0, 2, 5, 9. For column 2 the drum row stays last although its bank is 0.
    const struct {
        int column;
        std::vector<int> order;
    } cases[] = {{0, {1, 2, 0, 3}}, {1, {1, 3, 0, 2}}, {2, {3, 0, 1, 2}}, {3, {3, 0, 1, 2}}};
    for (const auto& c : cases) {
        // A header takes its mouse events on the viewport, so the point is given in viewport
        // coordinates. Each click sorts the order left by the click before.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c.column) + 5, header->height() / 2));
        EXPECT_EQ(dialog.RowOrder(), c.order) << c.column;
        // Chosen() is indexed by the instrument's index and not by its place in the list, so entry
        // 3 stays false whatever the sorting.
        EXPECT_EQ(dialog.Chosen(), (std::vector<bool>{true, true, true, false})) << c.column;
    }
}

}  // namespace
