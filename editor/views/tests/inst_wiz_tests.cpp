// The instrument wizard in a whole instrument window, offscreen: the command's start checks,
// the four pages walked through by clicks to the built instrument (undone, saved and read
// back), and the pages' refusals.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <deque>
#include <memory>

#include "editor/document/editor_strings.h"
#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/models/tests/inst_wiz_fixture.h"
#include "editor/views/custom_controls.h"
#include "editor/views/editor_shell.h"
#include "editor/views/inst_tree_view.h"
#include "editor/views/inst_wiz.h"
#include "editor/views/main_frame.h"
#include "editor/views/region_view.h"
#include "editor/views/zr_frame.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "instfile/vox.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "testing/qt_modal.h"

namespace {

using namespace orbiedit;
using namespace orbiedit::wiztest;
using orbi::host::ui::FindControl;
namespace rt = orbi::testing;

class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSplashWnd::EnableSplashScreen(false);
        // The library's process-wide settings as a fresh editor has them.
        CVoxWave::SetMiddleCOctave(4);
        CVoxWave::SetUnityNoteAdjust(0);
        CVoxWave::SetUseInternalNames(0);
        // The setters return the hook they replace, and that value is kept for TearDown. The hooks
        // go in before the main frame is built, so the frame starts with them.
        m_engines = SetEngineFactory([] { return std::make_unique<NoEngine>(); });
        m_panes = InstallRegionView();
        m_prompts = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r.text);
            // Queued answers are used up in the order the questions come. Once the queue is empty
            // each prompt gets the default answer of its style, so an unexpected question doesn't
            // hang the test but still shows in the prompts list.
            if (answers.empty())
                return orbi::PromptDefaultAnswer(r.style);
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
        settings.warnOnReload = false;
        settings.warnOnFullSave = false;
        main = std::make_unique<CMainFrame>(settings, false);
        main->resize(1100, 760);
        main->show();
        // Whatever was asked while the frame was built and shown is dropped, so the texts and
        // counts a test checks come from its own steps.
        prompts.clear();
    }
    void TearDown() override
    {
        // The frame goes first, while the test's hooks are still in place, so a prompt raised on
        // closing reaches the test's handler. That handler captures this fixture, so it must be
        // replaced before the fixture is destroyed.
        main->close();
        main.reset();
        CZrFrame::SetPaneFactory(m_panes);
        SetEngineFactory(m_engines);
        orbi::SetPromptHandler(m_prompts);
    }
    // Writes the plan as a file in the home directory, opens it and selects its first instrument.
    // Returns null when the document or its frame is lacking, so callers assert on the result. The
    // write is checked with EXPECT because ASSERT can't be used in a function that returns a
    // value.
    CZrFrame* Open(const std::string& name, const rt::OrbPlan& plan = WizardPlan())
    {
        path = orbi::PathJoin(orbi::HomeDirectory(), name);
        EXPECT_TRUE(rt::WriteOrbFile(plan, path));
        CZrDoc* doc = main->OpenDocument(path);
        CZrFrame* frame = doc ? main->FrameOf(doc) : nullptr;
        if (frame) {
            // The instrument chosen in the tree, as a user does.
            CInstTreeView* tree = frame->InstrumentTree();
            const QModelIndex at = tree->Model().IndexOf(tree->NodeOf(doc->File().GetInstrument(0)));
            // The row has to be scrolled into view first: visualRect gives viewport coordinates,
            // and a click outside the visible area would not land on the row. The click goes to
            // the viewport because that is the widget which takes an item view's mouse events.
            tree->scrollTo(at);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(at).center());
        }
        return frame;
    }
    // True when some prompt since SetUp had exactly this text. Entries are not removed, so a
    // second check of the same text can't tell a new prompt from the old one; count the entries
    // for that.
    bool Saw(const std::string& text) const { return std::find(prompts.begin(), prompts.end(), text) != prompts.end(); }
    // Runs the command; `walk` drives the open sheet.
    void RunWizard(CZrFrame* frame, const std::function<void(CInstWizSheet&)>& walk)
    {
        // The command blocks in the sheet's modal loop, so the walk has to run from inside it, as
        // the second function. That one returns false while the active modal widget is not the
        // wizard sheet. If the command ends without opening a sheet, the walk is not called.
        rt::WhileModal([&] { frame->ExecuteCommand(kCmdInstrumentWizard); },
                       [&] {
                           auto* sheet = qobject_cast<CInstWizSheet*>(QApplication::activeModalWidget());
                           if (!sheet)
                               return false;
                           walk(*sheet);
                           // A walk that stops early, through a failed ASSERT or by design, leaves
                           // the sheet open. Rejecting it ends the modal loop so that the command
                           // can return.
                           if (sheet->isVisible())
                               sheet->reject();
                           return true;
                       });
    }
    static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // A check box or radio button is clicked on its mark.
    static void Tick(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); }
    static void Type(QWidget* page, int id, const char* text)
    {
        auto* edit = qobject_cast<QLineEdit*>(FindControl(page, id));
        ASSERT_NE(edit, nullptr) << id;
        edit->setFocus();
        // With the old text selected, the first key typed replaces it; otherwise the new text
        // would be mixed into the old.
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(text));
    }
    // Chooses a controller in page 3's row from the list that opens.
    static void Choose(CInstWizPage3* page, int row, int code)
    {
        QComboBox* combo = page->Controls(row).controller;
        // The choice is made by a click in the open list because setCurrentIndex alone does not
        // emit the combo's activated signal, which a user's choice does.
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        // findData gives -1 when the row doesn't offer this code, which fails here before a bad
        // index is used.
        const int index = combo->findData(code);
        ASSERT_GE(index, 0) << code;
        const QModelIndex at = list->model()->index(index, 0);
        list->scrollTo(at);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(at).center());
        // Events still queued by the closing list are handled now, so the caller sees the page
        // after the choice has taken effect.
        QApplication::processEvents();
    }
    // A click on the row of case i of page 4's list.
    static void ClickCase(CInstWizPage4* page, int caseIndex, bool twice = false)
    {
        QTreeWidget* cases = page->Cases();
        // Rows are matched by the case number stored in column 0, not by their position in the
        // list.
        for (int r = 0; r < cases->topLevelItemCount(); ++r)
            if (cases->topLevelItem(r)->data(0, Qt::UserRole).toInt() == caseIndex) {
                const QRect at = cases->visualItemRect(cases->topLevelItem(r));
                // Right of the columns: the row at the same height.
                const QPoint where(cases->viewport()->width() - 3, at.center().y());
                if (twice)
                    QTest::mouseDClick(cases->viewport(), Qt::LeftButton, {}, where);
                else
                    QTest::mouseClick(cases->viewport(), Qt::LeftButton, {}, where);
                return;
            }
        ADD_FAILURE() << "no row of case " << caseIndex;
    }
    // Reads the last column of the case's row. A case without a row gives "?", which keeps it
    // apart from a row whose assignment is empty.
    static QString AssignedText(CInstWizPage4* page, int caseIndex)
    {
        QTreeWidget* cases = page->Cases();
        for (int r = 0; r < cases->topLevelItemCount(); ++r)
            if (cases->topLevelItem(r)->data(0, Qt::UserRole).toInt() == caseIndex)
                return cases->topLevelItem(r)->text(cases->columnCount() - 1);
        return QStringLiteral("?");
    }
    static void PickGroup(CInstWizPage4* page, const char* name)
    {
        QListWidget* groups = page->Groups();
        const auto found = groups->findItems(QString::fromLatin1(name), Qt::MatchExactly);
        // Exactly one group must bear the name; with none, found[0] below would be out of range.
        ASSERT_EQ(found.size(), 1) << name;
        QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->visualItemRect(found[0]).center());
    }

    std::vector<std::string> prompts;
    // Answers for the coming prompts, first one first; set them before the step that raises the
    // question.
    std::deque<int> answers;
    EditorSettings settings;
    std::unique_ptr<CMainFrame> main;
    std::string path;

private:
    // The hooks that were in place before SetUp, held only to be restored.
    EngineFactory m_engines;
    CZrFrame::PaneFactory m_panes;
    orbi::PromptHandler m_prompts;
};

// The instrument the walk builds: two regions over 48-72 with a velocity split, soft from
// "Low", loud from "High"; region 100-110 as it was.
void ExpectBuilt(const CVoxInstrument& inst)
{
    // The count is asserted because the lines below index regions 0 to 2. The walk starts from two
    // regions: 40-80 gives way to the two new ones, and 100-110 stays, which makes three.
    ASSERT_EQ(inst.GetRegionCount(), 3);
    // The outer bounds are the notes typed on page 2: with middle C as C4 = 60, C3 is 48 and C5 is
    // 72. The new regions meet between 61 and 62, so keys 60 and 64 fall in different ones.
    const struct {
        int low, high, soft, loud;
    } expected[] = {{48, 61, kLow60, kHigh60}, {62, 72, kLow64, kHigh64}};
    for (int i = 0; i < 2; ++i) {
        const CVoxRegion* region = inst.GetRegion(i);
        EXPECT_EQ(region->GetMinKey(), expected[i].low);
        EXPECT_EQ(region->GetMaxKey(), expected[i].high);
        ASSERT_EQ(region->GetSubregionCount(), 2);
        EXPECT_EQ(region->GetDimension(0).controller, DIMCTRL_VELOCITY);
        // One bit gives two cases, hence the two subregions asserted above.
        EXPECT_EQ(region->GetDimension(0).bitCount, 1);
        EXPECT_EQ(region->GetTotalBits(), 1);
        EXPECT_EQ(region->GetWaveIndex(0), expected[i].soft);
        EXPECT_EQ(region->GetWaveIndex(1), expected[i].loud);
        // The soft case ends at velocity 63, which agrees with the "64-127" that page 4 shows for
        // the loud one.
        EXPECT_EQ(region->GetSubregion(0)->GetVelocityBound(), 63);
    }
    EXPECT_EQ(inst.GetRegion(2)->GetMinKey(), 100);
    EXPECT_EQ(inst.GetRegion(2)->GetWaveIndex(0), kHigh64);
    EXPECT_STREQ(inst.GetName(), "Built");
}

// One pass through the whole wizard with detours: a refused overlap question, steps back and a
// changed layout. Then the result is checked three times, in the document, in the saved file and
// after an undo. The order matters, since the undo runs after the save and so also shows that
// saving keeps the undo step.
TEST_F(Wizard, AWalkThroughTheFourPagesBuildsTheInstrumentThatUndoTakesBackAndASaveKeeps)
{
    // Starts as 1 so that the 0 read after the walk can only have been written by the wizard.
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, kWizRegFixed, 1);
    CZrFrame* frame = Open("walk.orb");
    ASSERT_NE(frame, nullptr);
    CZrDoc& doc = frame->Doc();
    ASSERT_EQ(doc.GetCurrentInstrument(), doc.File().GetInstrument(0));
    ASSERT_TRUE(frame->Router()->Action(kCmdInstrumentWizard)->isEnabled());
    // The overlap question: No keeps the page, Yes goes on.
    answers = {IDNO, IDYES};
    // Set by the walk's last line, so it stays false if an ASSERT inside leaves the walk early.
    bool walked = false;
    RunWizard(frame, [&](CInstWizSheet& sheet) {
        EXPECT_EQ(sheet.currentId(), CInstWizSheet::Page1);
        Type(sheet.First(), 1090, "Built");
        Click(sheet.button(QWizard::NextButton));
        ASSERT_EQ(sheet.currentId(), CInstWizSheet::Page2);
        EXPECT_EQ(sheet.Recorded(), doc.GetCurrentInstrument());

        CInstWizPage2* range = sheet.Second();
        auto* automatic = qobject_cast<QRadioButton*>(FindControl(range, 1833));
        Tick(automatic);
        EXPECT_FALSE(FindControl(range, 1132)->isEnabled());
        EXPECT_FALSE(FindControl(range, 1135)->isEnabled());
        // 48-72 lies inside the existing region 40-80, which is what raises the overlap question
        // on Next.
        Type(range, 1133, "C3");
        Type(range, 1134, "C5");
        Click(sheet.button(QWizard::NextButton));
        EXPECT_EQ(sheet.currentId(), CInstWizSheet::Page2) << "No keeps the page";
        Click(sheet.button(QWizard::NextButton));
        ASSERT_EQ(sheet.currentId(), CInstWizSheet::Page3);
        // Two clicks on Next, two questions: the one answered No and the one answered Yes.
        EXPECT_EQ(std::count(prompts.begin(), prompts.end(), EditorString(3010)), 2);
        // Back and on again: the question is not asked a third time.
        Click(sheet.button(QWizard::BackButton));
        Click(sheet.button(QWizard::NextButton));
        ASSERT_EQ(sheet.currentId(), CInstWizSheet::Page3);
        EXPECT_EQ(std::count(prompts.begin(), prompts.end(), EditorString(3010)), 2);

        CInstWizPage3* layout = sheet.Third();
        Choose(layout, 0, 1);  // modulation wheel first, then velocity in its place
        EXPECT_EQ(layout->Controls(0).splits->text(), QStringLiteral("2"));
        Choose(layout, 1, DIMCTRL_LAYER);
        Click(sheet.button(QWizard::NextButton));
        ASSERT_EQ(sheet.currentId(), CInstWizSheet::Page4);
        // The wheel and the layer have one bit each, so there are 2 x 2 = 4 cases, numbered 0 to
        // 3.
        EXPECT_EQ(sheet.Fourth()->Assignments().CaseCount(), 4);
        // No group has been picked yet, so the click assigns the one the page starts with, "Low".
        ClickCase(sheet.Fourth(), 3);
        EXPECT_EQ(AssignedText(sheet.Fourth(), 3), QStringLiteral("Low"));
        // Back to page 3: the wheel becomes velocity, the layer row goes.
        Click(sheet.button(QWizard::BackButton));
        Choose(layout, 0, DIMCTRL_VELOCITY);
        EXPECT_FALSE(layout->Controls(0).description->isEnabled());
        // Code 0 empties the row. Only velocity's bit is left, and page 4 then lists two cases
        // instead of four.
        Choose(layout, 1, 0);
        Click(sheet.button(QWizard::NextButton));

        CInstWizPage4* cases = sheet.Fourth();
        ASSERT_EQ(cases->Cases()->topLevelItemCount(), 2);
        EXPECT_EQ(cases->Cases()->headerItem()->text(0), QStringLiteral("Vel"));
        EXPECT_EQ(cases->Cases()->topLevelItem(1)->text(0), QStringLiteral("64-127"));
        PickGroup(cases, "High");
        ClickCase(cases, 0);
        EXPECT_EQ(AssignedText(cases, 0), QStringLiteral("High"));
        ClickCase(cases, 0, true);
        EXPECT_EQ(AssignedText(cases, 0), QString()) << "a double click clears";
        // The double click left case 0 empty, so it is assigned again. The end state is case 0
        // from "Low" and case 1 from "High", the soft and loud waves ExpectBuilt looks for.
        PickGroup(cases, "Low");
        ClickCase(cases, 0);
        PickGroup(cases, "High");
        ClickCase(cases, 1);
        Click(sheet.button(QWizard::FinishButton));
        walked = true;
    });
    ASSERT_TRUE(walked);
    CVoxInstrument* inst = doc.GetCurrentInstrument();
    ASSERT_NE(inst, nullptr);
    ExpectBuilt(*inst);
    EXPECT_TRUE(doc.IsModified());
    // Page 2's settings are kept for the next time.
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, kWizRegStart, 0), 48u);
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, kWizRegEnd, 0), 72u);
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, kWizRegFixed, 1), 0u);

    // The save command is given to the main frame, so this document's window is made the active
    // one first.
    main->MdiArea()->setActiveSubWindow(frame);
    ASSERT_TRUE(main->ExecuteCommand(kCmdSave));
    EXPECT_FALSE(doc.IsModified());
    // A second, separate file object reads the data back from disk, so the check doesn't depend on
    // the document in memory.
    CVoxFile saved;
    ASSERT_TRUE(saved.Load(path.c_str(), nullptr, nullptr));
    ExpectBuilt(*saved.GetInstrument(0));

    ASSERT_TRUE(frame->ExecuteCommand(kCmdUndo));
    const CVoxInstrument* before = doc.File().GetInstrument(0);
    EXPECT_STREQ(before->GetName(), "Sketch");
    ASSERT_EQ(before->GetRegionCount(), 2);
    EXPECT_EQ(before->GetRegion(0)->GetMinKey(), 40);
    EXPECT_EQ(before->GetRegion(0)->GetMaxKey(), 80);
    // Zero bits means a single case: the velocity split is gone along with the new regions.
    EXPECT_EQ(before->GetRegion(0)->GetTotalBits(), 0);
}

// Each page is first given values it must refuse, then good ones to move on. Page 3 is used to run
// into the limits on bits, and Cancel at the end must leave the instrument as it was.
TEST_F(Wizard, PagesRefuseBadValuesAndKeepTheBitBudget)
{
    rt::OrbPlan plan = WizardPlan();
    // Two more instruments occupy patches 5 and 6, so that page 1 has a taken number to refuse.
    for (std::uint32_t patch : {5u, 6u}) {
        rt::OrbInstrument other;
        other.patch = patch;
        other.regions.push_back({0, 127, {}, {0}});
        plan.instruments.push_back(other);
    }
    CZrFrame* frame = Open("rules.orb", plan);
    ASSERT_NE(frame, nullptr);
    // A copy, not a pointer, so that the values from before the wizard are there to compare with
    // after Cancel.
    const CVoxInstrument before = *frame->Doc().GetCurrentInstrument();
    RunWizard(frame, [&](CInstWizSheet& sheet) {
        CInstWizPage1* header = sheet.First();
        Type(header, 1726, "C4");
        // Octave numbers change at C, so B3 is 59, one key below C4 = 60, and the range is upside
        // down by the smallest step.
        Type(header, 1727, "B3");
        Click(sheet.button(QWizard::NextButton));
        EXPECT_EQ(sheet.currentId(), CInstWizSheet::Page1);
        EXPECT_TRUE(Saw(kKeyOrderText));
        EXPECT_EQ(sheet.focusWidget(), FindControl(header, 1727));
        Type(header, 1727, "x");  // no note name: the key stays
        Type(header, 1083, "5");
        Click(sheet.button(QWizard::NextButton));
        EXPECT_EQ(qobject_cast<QLineEdit*>(FindControl(header, 1727))->text(), QStringLiteral("B3"));
        // With the keys in order (60 to 72), the taken patch 5 is what still holds the page.
        Type(header, 1727, "C5");
        Click(sheet.button(QWizard::NextButton));
        EXPECT_EQ(sheet.currentId(), CInstWizSheet::Page1);
        EXPECT_TRUE(Saw(EditorString(3003)));
        EXPECT_EQ(sheet.focusWidget(), FindControl(header, 1083));
        Type(header, 1083, "0");
        Click(sheet.button(QWizard::NextButton));
        ASSERT_EQ(sheet.currentId(), CInstWizSheet::Page2);

        CInstWizPage2* range = sheet.Second();
        Tick(FindControl(range, 1834));
        Type(range, 1133, "C5");
        Type(range, 1134, "C4");
        Click(sheet.button(QWizard::NextButton));
        EXPECT_EQ(sheet.currentId(), CInstWizSheet::Page2);
        EXPECT_TRUE(Saw(kWizNoteOrderText));
        // "Finish with this step" makes the page the last.
        Tick(FindControl(range, 1135));
        EXPECT_TRUE(sheet.button(QWizard::FinishButton)->isVisible());
        EXPECT_FALSE(sheet.button(QWizard::NextButton)->isVisible());
        Tick(FindControl(range, 1135));
        EXPECT_TRUE(sheet.button(QWizard::NextButton)->isVisible());
        // 24-36 touches neither 40-80 nor 100-110, so Next goes on without the overlap question.
        Type(range, 1133, "C1");
        Type(range, 1134, "C2");
        Click(sheet.button(QWizard::NextButton));
        ASSERT_EQ(sheet.currentId(), CInstWizSheet::Page3);

        CInstWizPage3* layout = sheet.Third();
        Choose(layout, 0, DIMCTRL_LAYER);
        CAccelSpinButton* spin = layout->Controls(0).spin;
        // Two pixels below the top edge hits the upper half of the spin button, which adds a bit.
        // A layer starts with one bit, so two clicks take the splits from 2 over 4 to 8.
        const QPoint up(spin->width() / 2, 2);
        QTest::mouseClick(spin, Qt::LeftButton, {}, up);
        QTest::mouseClick(spin, Qt::LeftButton, {}, up);
        EXPECT_EQ(layout->Controls(0).splits->text(), QStringLiteral("8"));
        EXPECT_FALSE(layout->StereoBox()->isEnabled()) << "a layer of 3 bits leaves no room for Stereo";
        QTest::mouseClick(spin, Qt::LeftButton, {}, up);
        EXPECT_EQ(layout->Controls(0).splits->text(), QStringLiteral("8")) << "a layer holds at most 3 bits";
        Choose(layout, 1, 1);
        CAccelSpinButton* second = layout->Controls(1).spin;
        QTest::mouseClick(second, Qt::LeftButton, {}, up);
        // Two bits here and three in the layer make five, the whole budget; the next click would
        // need a sixth.
        EXPECT_EQ(layout->Controls(1).splits->text(), QStringLiteral("4"));
        QTest::mouseClick(second, Qt::LeftButton, {}, up);
        EXPECT_EQ(layout->Controls(1).splits->text(), QStringLiteral("4")) << "no bit left in the budget";
        // Back to 2 bits: Stereo is there again and takes row 5.
        QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, spin->height() - 3));
        EXPECT_TRUE(layout->StereoBox()->isEnabled());
        // Layer 2 bits, wheel 2 bits and Stereo 1 bit fill the five again.
        Tick(layout->StereoBox());
        EXPECT_FALSE(layout->Controls(4).controller->isEnabled());
        const QComboBox* third = layout->Controls(2).controller;
        EXPECT_EQ(third->findData(DIMCTRL_LAYER), -1) << "the other rows' controllers are not offered";
        EXPECT_EQ(third->findData(11), -1);
        Click(sheet.button(QWizard::CancelButton));
    });
    // Cancel leaves the instrument untouched.
    const CVoxInstrument* after = frame->Doc().GetCurrentInstrument();
    EXPECT_EQ(after->GetRegionCount(), before.GetRegionCount());
    EXPECT_EQ(after->GetPatch(), before.GetPatch());
    EXPECT_FALSE(frame->Doc().IsModified());
}

// The command must stop with a message before any sheet opens when the file has no waves.
TEST_F(Wizard, AFileWithoutSamplesIsToldSoAndNothingOpens)
{
    rt::OrbPlan plan = WizardPlan();
    plan.waves.clear();
    // The cases refer to waves by index, so the references have to go together with the waves.
    for (auto& region : plan.instruments[0].regions)
        region.caseWaves.clear();
    CZrFrame* frame = Open("nowaves.orb", plan);
    ASSERT_NE(frame, nullptr);
    // Makes sure that the file was read back without waves, so the refusal below is tested under
    // the right condition.
    ASSERT_EQ(frame->Doc().File().GetWaveCount(), 0);
    bool opened = false;
    // The walk runs only if a sheet appears, so the flag staying false shows that none did.
    RunWizard(frame, [&](CInstWizSheet&) { opened = true; });
    EXPECT_FALSE(opened);
    EXPECT_TRUE(Saw(kWizNoWaveText));
}

}  // namespace
