// The instrument tree hosted in a small test window on the offscreen platform, over
// documents of fixture files: items and their order, clicks, rename, the selection's
// effect on the document and the window, the commands, the clipboard and drag and drop
// between two documents, and the save of a file reduced by Select Instruments.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSpinBox>
#include <QCheckBox>
#include <QTest>
#include <QVBoxLayout>

#include "editor/document/clipboard_files.h"
#include "editor/document/editor_strings.h"
#include "editor/document/tests/doc_test_util.h"
#include "editor/views/editor_dialogs.h"
#include "editor/views/inst_tree_view.h"
#include "host/core/ui/kit.h"
#include "testing/private_folders.h"
#include "testing/qt_modal.h"

namespace {

using namespace doctest;
using orbi::testing::OrbPlan;

// The instrument window as the tree sees it, recorded.
class TestFrame final : public QWidget, public IInstTreeFrame {
public:
    int Port() const override { return 1; }
    int Channel() const override { return 3; }
    // Calls are kept in order, so a test can check the last program sent and, by the size, that
    // nothing more was sent.
    void SelectProgram(int bank, int program) override { programs.emplace_back(bank, program); }
    void RefreshRegionView() override { ++refreshes; }
    void InstrumentPaneWidth(int width) override { lastWidth = width; }
    void RunInstrumentProperties(CVoxInstrument& instrument) override
    {
        ++propertiesRuns;
        // Calling an empty std::function throws. Without a hook the run counts as a dialog that
        // was closed with nothing changed.
        if (properties)
            properties(instrument);
    }
    void FrameCommand(int command) override { frameCommands.push_back(command); }
    bool FrameCommandEnabled(int) override { return true; }
    IProgressSink* CopyProgress() override { return nullptr; }
    QWidget* MainWindow() override { return this; }

    std::vector<std::pair<int, int>> programs;
    int refreshes = 0;
    int lastWidth = 0;
    int propertiesRuns = 0;
    std::function<void(CVoxInstrument&)> properties;
    std::vector<int> frameCommands;
};

// The document's host: updates and reload notices reach the tree of that document.
class TreeDocHost final : public RecordingHost {
public:
    void UpdateAllViews(CZrDoc& doc, const void* sender) override
    {
        RecordingHost::UpdateAllViews(doc, sender);
        // One host serves all documents of a test, so trees are picked by the address of their
        // document. The sender is passed on unchanged, which lets a tree tell its own updates from
        // those of others.
        for (CInstTreeView* tree : trees)
            if (&tree->Document() == &doc)
                tree->OnUpdate(sender);
    }
    void DocumentReload(CZrDoc& doc, bool starting) override
    {
        RecordingHost::DocumentReload(doc, starting);
        for (CInstTreeView* tree : trees)
            if (&tree->Document() == &doc)
                tree->DocumentReload(starting);
    }
    // Filled by Open. The pointers own nothing: each tree belongs to the window it was laid out
    // in.
    std::vector<CInstTreeView*> trees;
};

// Combine and the conflicts answered by the test.
class ScriptedTreeDialogs final : public IInstTreeDialogs {
public:
    // The tests that use these scripted dialogs paste nothing, so a conflict question is itself a
    // failure. Returning false answers it like a cancel.
    bool InstrumentConflict(const InstrumentConflictRequest&, ULONG&, ULONG&, bool&) override
    {
        ADD_FAILURE() << "unexpected instrument conflict";
        return false;
    }
    bool BankConflict(ULONG, ULONG, ULONG&) override
    {
        ADD_FAILURE() << "unexpected bank conflict";
        return false;
    }
    bool Combine(const std::vector<CVoxInstrument*>& instruments, const CVoxFile&, CombineRequest& out) override
    {
        // The call is counted before the hook is looked at, so a count of 0 proves that the tree
        // refused before it asked for the dialog.
        ++combines;
        if (!combine)
            return false;
        return combine(instruments, out);
    }
    std::function<bool(const std::vector<CVoxInstrument*>&, CombineRequest&)> combine;
    int combines = 0;
};

// The tree is a child widget of the frame and refers to the document. Members are destroyed in
// reverse order, so the frame and its tree go before the document they use.
struct Window {
    std::unique_ptr<CZrDoc> doc;
    std::unique_ptr<TestFrame> frame;
    CInstTreeView* tree = nullptr;
};

class InstTree : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test writes its files
        // without its folders.
        ASSERT_TRUE(folders.made());
    }
    void TearDown() override
    {
        // The clipboard is emptied while the documents still exist. Then, for each window, the
        // document leaves the clipboard's register and the frame with its tree is destroyed before
        // the document the tree refers to.
        QApplication::clipboard()->clear();
        for (Window& w : windows) {
            clip::UnregisterDocument(w.doc.get());
            w.frame.reset();
            w.doc.reset();
        }
        windows.clear();
        DocTest::TearDown();
    }
    DocServices TreeServices()
    {
        DocServices s = Services();
        // Without this replacement the updates would be recorded but would not reach the trees.
        s.host = &treeHost;
        return s;
    }
    // Opens the plan in a document and shows its tree in a test window, every bank open.
    Window& Open(const OrbPlan& plan, const std::string& name = "doc.orb", IInstTreeDialogs* dialogs = nullptr)
    {
        // Fatal gtest assertions need a function that returns void, so failures here are reported
        // with EXPECT and the opening carries on.
        EXPECT_TRUE(orbi::testing::WriteOrbFile(plan, Path(name)));
        Window& w = windows.emplace_back();
        w.doc = std::make_unique<CZrDoc>(TreeServices());
        EXPECT_TRUE(w.doc->OnOpenDocument(Path(name)));
        w.frame = std::make_unique<TestFrame>();
        auto* layout = new QVBoxLayout(w.frame.get());
        // The view starts without a parent and the layout makes the frame its owner. With dialogs
        // left null the tree shows its real dialogs, which the set paste test relies on.
        w.tree = new CInstTreeView(*w.doc, nullptr, w.frame.get(), dialogs);
        layout->addWidget(w.tree);
        w.frame->resize(300, 600);
        w.frame->show();
        // The tree is known to the host before its first update, so that notices sent from then on
        // find it.
        treeHost.trees.push_back(w.tree);
        w.tree->OnInitialUpdate(w.frame.get());
        // Items of a closed bank have no visual rectangle, and Click needs a valid one.
        w.tree->expandAll();
        return w;
    }
    static std::vector<std::string> Labels(CInstTreeView& tree)
    {
        std::vector<std::string> out;
        InstTreeModel& m = tree.Model();
        for (int b = 0; b < m.rowCount(); ++b) {
            const QModelIndex bank = m.index(b, 0);
            out.push_back(m.data(bank, Qt::DisplayRole).toString().toStdString());
            for (int i = 0; i < m.rowCount(bank); ++i)
                out.push_back("  " + m.data(m.index(i, 0, bank), Qt::DisplayRole).toString().toStdString());
        }
        return out;
    }
    // The bank argument is a position among the banks shown, not a bank number: with banks 0, 4
    // and 16383, Item(t, 1) is bank 4. A negative row gives the bank itself. Neither position is
    // checked, so the node must exist; BankNode looks up by number instead.
    static InstTreeNode* Item(CInstTreeView& tree, int bank, int row = -1)
    {
        InstTreeNode* b = tree.Model().Root().children[static_cast<std::size_t>(bank)].get();
        return row < 0 ? b : b->children[static_cast<std::size_t>(row)].get();
    }
    static void Click(CInstTreeView& tree, InstTreeNode* node, Qt::KeyboardModifiers mods = {},
                      Qt::MouseButton button = Qt::LeftButton)
    {
        const QRect r = tree.visualRect(tree.Model().IndexOf(node));
        // This assertion leaves Click alone. The test that called it continues without the click
        // having been made.
        ASSERT_TRUE(r.isValid());
        QTest::mouseClick(tree.viewport(), button, mods, r.center());
    }
    // The label editor is a child widget of the tree while a rename is open. Hidden line edits are
    // passed over, so an editor that has been closed but not yet deleted counts as gone.
    static QLineEdit* OpenEditor(CInstTreeView& tree)
    {
        for (QLineEdit* e : tree.findChildren<QLineEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    }

    orbi::testing::PrivateFolders folders;
    TreeDocHost treeHost;
    // A deque keeps references to its elements valid when more are added at the end, so a test can
    // hold the Window of its first document while it opens a second. The documents point to
    // treeHost, which is declared earlier and so outlives them.
    std::deque<Window> windows;
};

OrbPlan PlanAt(const std::vector<std::tuple<ULONG, ULONG, bool, std::string>>& at)
{
    // Every plan made here has two waves, whatever the number of instruments. The wave count of 2
    // + 3 in the copy test depends on it.
    OrbPlan plan = orbi::testing::BasicOrbPlan(static_cast<int>(at.size()), 1, 2);
    for (std::size_t i = 0; i < at.size(); ++i) {
        plan.instruments[i].bank = std::get<0>(at[i]);
        plan.instruments[i].patch = std::get<1>(at[i]);
        plan.instruments[i].drums = std::get<2>(at[i]);
        plan.instruments[i].name = std::get<3>(at[i]);
    }
    return plan;
}

TEST_F(InstTree, BanksInOrderAndDrumOnlyFiles)
{
    // The plan names bank 2 before bank 0, so the order shown comes from sorting. A file of drums
    // alone gets no instrument bank heading.
    Window& drums = Open(PlanAt({{2, 1, true, "Kit B"}, {0, 0, true, "Kit A"}}), "drums.orb");
    EXPECT_EQ(Labels(*drums.tree),
              (std::vector<std::string>{"Drum Bank 0", "  0 Kit A", "Drum Bank 2", "  1 Kit B"}));
    Window& both = Open(PlanAt({{0, 0, true, "Kit"}, {0, 5, false, "Piano"}, {1, 0, false, "Organ"},
                                {0, 2, false, "Strings"}}),
                        "both.orb");
    // Drum Bank 0 comes after Instrument Bank 1: drum banks follow all instrument banks, whatever
    // their numbers.
    EXPECT_EQ(Labels(*both.tree),
              (std::vector<std::string>{"Instrument Bank 0", "  2 Strings", "  5 Piano", "Instrument Bank 1",
                                        "  0 Organ", "Drum Bank 0", "  0 Kit"}));
    // Images by kind; nothing at all while the document reloads.
    InstTreeModel& m = both.tree->Model();
    // Pixmaps have no comparison operator, so the pictures are compared as images, pixel by pixel.
    const QImage bankImage = m.data(m.index(0, 0), Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(bankImage.size(), QSize(15, 15));
    EXPECT_EQ(bankImage, both.tree->Image(kImageBank).toImage());
    EXPECT_EQ(qAlpha(bankImage.pixel(0, 0)), 0);  // black is transparent
    EXPECT_NE(both.tree->Image(kImageDrumBank).toImage(), bankImage);
    EXPECT_NE(both.tree->Image(kImageSmall).toImage(), both.tree->Image(kImageLarge).toImage());
    EXPECT_EQ(m.data(m.index(0, 0, m.index(0, 0)), Qt::DecorationRole).value<QPixmap>().toImage(),
              both.tree->Image(kImageSmall).toImage());
    both.doc->UpdateAllViews();  // from another view: rebuilt, the same
    // Three banks and four instruments make seven lines. A rebuild that added to the old nodes
    // would give more.
    EXPECT_EQ(Labels(*both.tree).size(), 7u);
    // From this call until the one with false, the model answers every role asked here with an
    // invalid value, even though the same indexes can still be formed.
    treeHost.DocumentReload(*both.doc, true);
    EXPECT_FALSE(m.data(m.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(m.data(m.index(0, 0, m.index(0, 0)), Qt::DecorationRole).isValid());
    treeHost.DocumentReload(*both.doc, false);
    EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("Instrument Bank 0"));
    // A later instrument with an equal location goes after the last one not above it.
    auto* late = new CVoxInstrument(*both.doc->File().GetInstrument(0));
    late->SetName("Late");
    late->SetBankPatch(0, 2);
    // Index 1 is directly behind Strings, the instrument already at 0/2, so the file's order
    // agrees with the place the tree is expected to choose. Adding to the file does not add the
    // node; InsertInstrument does that next.
    ASSERT_TRUE(both.doc->File().AddInstrument(late, 1));
    both.tree->InsertInstrument(late);
    EXPECT_EQ(Labels(*both.tree)[2], "  2 Late");
    EXPECT_EQ(Labels(*both.tree)[3], "  5 Piano");
}

TEST_F(InstTree, SelectingMakesCurrentAndPlaysWhatTheEngineHolds)
{
    Window& w = Open(PlanAt({{0, 0, false, "A"}, {0, 1, false, "B"}}));
    // A program is sent when the engine has loaded this document's own path. Emptying the path
    // further down turns that off.
    engine.loadedFrom = Path("doc.orb");
    // Opening the window may already have refreshed the region view, so the test counts from here
    // and expects one refresh for each click.
    const int refreshes = w.frame->refreshes;
    Click(*w.tree, Item(*w.tree, 0, 1));
    EXPECT_EQ(w.doc->GetCurrentInstrument(), Item(*w.tree, 0, 1)->instrument);
    ASSERT_FALSE(w.frame->programs.empty());
    EXPECT_EQ(w.frame->programs.back(), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(w.frame->refreshes, refreshes + 1);
    // A bank is no instrument: selecting it clears the current instrument, and the region view is
    // refreshed for that as well.
    Click(*w.tree, Item(*w.tree, 0));
    EXPECT_EQ(w.doc->GetCurrentInstrument(), nullptr);
    EXPECT_EQ(w.frame->refreshes, refreshes + 2);
    EXPECT_EQ(w.tree->GetSelectedInstrument(), nullptr);
    // Not in the engine: nothing is played.
    engine.loadedFrom.clear();
    const std::size_t played = w.frame->programs.size();
    Click(*w.tree, Item(*w.tree, 0, 0));
    EXPECT_EQ(w.frame->programs.size(), played);
    EXPECT_GT(w.frame->lastWidth, 0);
    // Closing the bank takes the caret to the bank.
    w.tree->collapse(w.tree->Model().IndexOf(Item(*w.tree, 0)));
    // The caret was on A, which closing the bank hides. With the caret on the bank there is no
    // current instrument any more.
    EXPECT_EQ(w.tree->Selection().Caret(), CInstTreeView::Id(Item(*w.tree, 0)));
    EXPECT_EQ(w.doc->GetCurrentInstrument(), nullptr);
}

TEST_F(InstTree, ClicksMarkAndTheRenameGuardHolds)
{
    Window& w = Open(PlanAt({{0, 0, false, "A"}, {0, 1, false, "B"}, {0, 2, false, "C"}, {1, 0, false, "D"}}));
    CInstTreeView& t = *w.tree;
    Click(t, Item(t, 0, 0));
    Click(t, Item(t, 1, 0), Qt::ShiftModifier);
    // The range runs from bank 0 into bank 1. The bank heading between them is not counted among
    // the four marked instruments.
    EXPECT_EQ(t.MarkedInstruments().size(), 4u);
    EXPECT_EQ(t.selectionModel()->selectedIndexes().size(), 4);  // drawn as marked
    Click(t, Item(t, 0, 1), Qt::ControlModifier);
    EXPECT_EQ(t.MarkedInstruments().size(), 3u);
    // The toggle took B's mark away and left no caret, so the command falls back to its plain name
    // although three instruments are marked.
    EXPECT_EQ(t.CommandState(kCmdTreeCopy).text, "Copy\tCtrl+C");  // no caret after the toggle
    Click(t, Item(t, 0, 2), Qt::ControlModifier);  // C out too
    EXPECT_EQ(t.MarkedInstruments().size(), 2u);
    Click(t, Item(t, 0, 1), Qt::ControlModifier);  // B back in, the caret on it
    // A, B and D are marked and the caret is on a marked instrument again, so the text is back in
    // the plural.
    EXPECT_EQ(t.CommandState(kCmdTreeDelete).text, "Delete instruments\tDel");
    // A right press on a marked item keeps the marks; its popup is the Instrument one.
    QStringList texts;
    // The right click blocks while the popup is open. The second function is tried until it finds
    // the menu and returns true, and it must close the menu or the click would not return.
    orbi::testing::WhileModal([&] { Click(t, Item(t, 0, 0), {}, Qt::RightButton); },
                              [&] {
                                  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                                  if (!menu)
                                      return false;
                                  for (QAction* a : menu->actions())
                                      if (!a->isSeparator())
                                          texts << a->text();
                                  menu->close();
                                  return true;
                              });
    EXPECT_EQ(t.MarkedInstruments().size(), 3u);
    // The right press moves the caret from B to A while the three marks stay as they are.
    EXPECT_EQ(t.Selection().Caret(), CInstTreeView::Id(Item(t, 0, 0)));
    EXPECT_EQ(texts, (QStringList{"Properties", "New instrument", "Cut instruments\tCtrl+X",
                                  "Copy instruments\tCtrl+C", "Paste\tCtrl+V", "Delete instruments\tDel",
                                  "Instrument wizard", "Combine instruments", "Crossfade editor", "Move up",
                                  "Move down"}));
    // Typing a label's start moves the caret there; Space changes no mark.
    const std::size_t marked = t.MarkedInstruments().size();
    // Labels begin with the patch number, so the key 2 finds "2 C".
    QTest::keyClick(&t, Qt::Key_2);
    EXPECT_EQ(t.Selection().Caret(), CInstTreeView::Id(Item(t, 0, 2)));
    EXPECT_EQ(t.MarkedInstruments().size(), marked);  // the keys move the caret alone
    QTest::keyClick(&t, Qt::Key_Space);
    EXPECT_EQ(t.MarkedInstruments().size(), marked);
    EXPECT_EQ(t.selectionModel()->selectedIndexes().size(), static_cast<int>(marked));
    // A bank caret with the multi-selection flag still set: the bank's commands.
    Click(t, Item(t, 1));
    // The flag outlives the move to a bank, so commands have to look at the caret first. Going by
    // the flag alone, Cut and Copy would work on an empty set.
    EXPECT_TRUE(t.Selection().MultiSelection());
    EXPECT_EQ(t.CommandState(kCmdTreeCut).text, "Cut bank\tCtrl+X");
    EXPECT_TRUE(t.MarkedInstruments().empty());
    t.OnCommand(kCmdTreeCopy);  // the bank, not an empty set
    // The paste text names what the clipboard holds, which proves that the bank was copied.
    EXPECT_EQ(t.CommandState(kCmdTreePaste).text, "Paste bank\tCtrl+V");
    // Unlike the list of texts above, this count includes separators.
    EXPECT_EQ(t.BuildPopup()->actions().size(), 4);

    // Rename: the first click on the caret after the focus came back edits nothing.
    Click(t, Item(t, 0, 1));
    // The loss of focus is sent by hand, which arms the guard: the next click on the caret merely
    // brings the focus back and must not be taken as a request to rename.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&t, &out);
    Click(t, Item(t, 0, 1));
    EXPECT_FALSE(t.LabelEditPending());
    EXPECT_EQ(OpenEditor(t), nullptr);
    Click(t, Item(t, 0, 1));
    // The rename is pending first and the editor appears later, from the event loop, so the test
    // has to pump events before it can find the editor.
    EXPECT_TRUE(t.LabelEditPending());
    ASSERT_TRUE(orbi::testing::PumpUntil([&] { return OpenEditor(t) != nullptr; }, 10000));
    QLineEdit* editor = OpenEditor(t);
    EXPECT_EQ(editor->text(), QStringLiteral("B"));
    EXPECT_EQ(editor->maxLength(), 64);
    editor->setText(QStringLiteral("Bassoon"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The new name is read after the editor has gone, since closing it is part of committing the
    // text.
    ASSERT_TRUE(orbi::testing::PumpUntil([&] { return OpenEditor(t) == nullptr; }, 10000));
    EXPECT_STREQ(Item(t, 0, 1)->instrument->GetName(), "Bassoon");
    EXPECT_TRUE(w.doc->IsModified());
    // A rename modifies the document but does not count as a change of size.
    EXPECT_FALSE(w.doc->File().IsResized());
    EXPECT_EQ(t.Model().data(t.Model().IndexOf(Item(t, 0, 1)), Qt::DisplayRole).toString(), QStringLiteral("1 Bassoon"));
}

TEST_F(InstTree, PasteTakesTheTargetsBankAndReportsNoRoom)
{
    // Banks 0, 4 and 16383 are positions 0, 1 and 2 in the tree. Last sits at the highest bank and
    // patch there is.
    Window& w = Open(PlanAt({{0, 3, false, "A"}, {4, 0, false, "B"}, {16383, 127, false, "Last"}}));
    CInstTreeView& t = *w.tree;
    t.SelectItem(Item(t, 0, 0));
    ASSERT_TRUE(t.OnCommand(kCmdTreeCopy));
    EXPECT_EQ(t.CommandState(kCmdTreePaste).text, "Paste instrument\tCtrl+V");
    // Onto bank 4's item: bank 4, its own patch 3.
    t.SelectItem(Item(t, 1));
    // A comes from 0/3 and the target is bank 4, so it goes to 4/3. That location is free, so no
    // conflict dialog opens.
    t.OnCommand(kCmdTreePaste);
    InstTreeNode* caret = nullptr;
    CVoxInstrument* pasted = t.GetSelectedInstrument(&caret);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->GetBank(), 4u);
    EXPECT_EQ(pasted->GetPatch(), 3u);
    EXPECT_EQ(caret->parent, Item(t, 1));
    EXPECT_EQ(w.doc->File().GetInstrumentCount(), 4);
    // From the last location of all: no room.
    t.SelectItem(Item(t, 2, 0));
    // The instrument is pasted onto its own location, 16383/127. That is taken and no location
    // follows it, so there is nothing to propose and the count must stay at 4.
    t.OnCommand(kCmdTreeCopy);
    {
        PromptScript prompts;
        prompts.Expect("There's no room to paste at that location.");
        t.OnCommand(kCmdTreePaste);
    }
    EXPECT_EQ(w.doc->File().GetInstrumentCount(), 4);
}

TEST_F(InstTree, SetPasteWithResolveAllPlacesTheRestSilently)
{
    Window& w = Open(PlanAt({{0, 0, false, "A"}, {0, 1, false, "B"}, {0, 2, false, "C"}}));
    CInstTreeView& t = *w.tree;
    Click(t, Item(t, 0, 0));
    Click(t, Item(t, 0, 2), Qt::ShiftModifier);
    t.OnCommand(kCmdTreeCopy);
    EXPECT_EQ(t.CommandState(kCmdTreePaste).text, "Paste instruments\tCtrl+V");
    int dialogs = 0;
    bool boxShown = false;
    // The real conflict dialog opens here, because Open was given no dialogs of its own. All three
    // locations of the copied set are taken by their originals.
    orbi::testing::WhileModal([&] { t.OnCommand(kCmdTreePaste); },
                              [&] {
                                  auto* d = qobject_cast<CInstrumentConflictDlg*>(QApplication::activeModalWidget());
                                  if (!d)
                                      return false;
                                  ++dialogs;
                                  auto* box = qobject_cast<QCheckBox*>(orbi::host::ui::FindControl(d, kIdResolveAll));
                                  // The state of the box is read before it is ticked, so this
                                  // shows how the dialog opened.
                                  boxShown = box && box->isVisible() && !box->isChecked();
                                  box->setChecked(true);
                                  // Accepting keeps the proposed location for the first
                                  // instrument, and the ticked box settles the other two without
                                  // asking.
                                  d->accept();
                                  return true;
                              });
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(boxShown);
    std::vector<ULONG> patches;
    for (int i = 0; i < w.doc->File().GetInstrumentCount(); ++i)
        patches.push_back(w.doc->File().GetInstrument(i)->GetPatch());
    // The originals keep patches 0 to 2 and the copies take the next free ones, 3 to 5. With the
    // bank heading that makes seven lines.
    EXPECT_EQ(patches, (std::vector<ULONG>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Labels(t).size(), 7u);
}

TEST_F(InstTree, CombineMoveAndProperties)
{
    ScriptedTreeDialogs scripted;
    // V1 and V2 share 0/5, so their order is the one the file holds. The move commands below work
    // on that pair.
    Window& w = Open(PlanAt({{0, 0, false, "A"}, {0, 5, false, "V1"}, {0, 5, false, "V2"}, {1, 0, false, "B"}}),
                     "doc.orb", &scripted);
    CInstTreeView& t = *w.tree;
    Click(t, Item(t, 0, 0));
    Click(t, Item(t, 0, 2), Qt::ShiftModifier);
    // A, V1 and V2 are marked, and three is neither 2 nor 4.
    EXPECT_FALSE(t.CommandState(kCmdCombine).enabled);
    {
        PromptScript prompts;
        prompts.Expect("To use the combine feature you must select either 2 or 4 instruments.");
        // OnCommand checks the number itself and does not depend on the menu item being disabled.
        t.OnCommand(kCmdCombine);
    }
    EXPECT_EQ(scripted.combines, 0);
    EXPECT_EQ(w.doc->File().GetInstrumentCount(), 4);

    Click(t, Item(t, 1, 0), Qt::ControlModifier);  // four marked
    EXPECT_TRUE(t.CommandState(kCmdCombine).enabled);
    std::vector<std::string> given;
    // Stands in for the dialog: it notes the instruments it was handed, then fills in the request
    // with controller 130, location 2/7 and the fourth instrument as parameter source.
    scripted.combine = [&](const std::vector<CVoxInstrument*>& in, CombineRequest& out) {
        for (CVoxInstrument* i : in)
            given.emplace_back(i->GetName());
        out = {in, 130, "Combined", 2, 7, in[3]};
        return true;
    };
    t.OnCommand(kCmdCombine);
    EXPECT_EQ(given, (std::vector<std::string>{"A", "V1", "V2", "B"}));
    CVoxInstrument* made = t.GetSelectedInstrument();
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->GetName(), "Combined");
    EXPECT_EQ(made->GetBank(), 2u);
    // The new instrument replaces the whole selection, so the four marks of the sources are gone.
    EXPECT_EQ(t.MarkedInstruments().size(), 1u);
    EXPECT_TRUE(w.doc->File().IsUnsynced());

    // Move: two instruments at 0/5.
    t.SelectItem(Item(t, 0, 1));
    // Moving works among instruments with the same location. V1 has A above it, but A is at 0/0,
    // so V1 cannot go up; V2 is the last at 0/5 and cannot go down.
    EXPECT_FALSE(t.CommandState(kCmdMoveUp).enabled);
    EXPECT_TRUE(t.CommandState(kCmdMoveDown).enabled);
    t.SelectItem(Item(t, 0, 2));
    EXPECT_TRUE(t.CommandState(kCmdMoveUp).enabled);
    EXPECT_FALSE(t.CommandState(kCmdMoveDown).enabled);
    // The pointer is kept because positions change hands: after the move, row 2 holds V1.
    CVoxInstrument* v2 = Item(t, 0, 2)->instrument;
    t.OnCommand(kCmdMoveUp);
    EXPECT_EQ(Item(t, 0, 1)->instrument, v2);
    EXPECT_EQ(t.GetSelectedInstrument(), v2);
    // The move changes the order in the file as well as in the tree; indexes 1 and 2 are swapped.
    EXPECT_EQ(w.doc->File().GetInstrument(1), v2);
    EXPECT_STREQ(w.doc->File().GetInstrument(2)->GetName(), "V1");

    // Properties: Apply moved the instrument to 3/9, then Cancel.
    t.SelectItem(Item(t, 0, 0));
    // The hook moves A from 0/0 to 3/9 while the tree still has its node in bank 0, as an applied
    // change would.
    w.frame->properties = [&](CVoxInstrument& inst) { ASSERT_TRUE(w.doc->MoveInstrument(&inst, 3, 9)); };
    t.OnCommand(kCmdInstProperties);
    EXPECT_EQ(w.frame->propertiesRuns, 1);
    InstTreeNode* caret = nullptr;
    // With one argument GetInstrument takes an index, with two a bank and patch. The tree must
    // have made bank 3, moved the node there and kept it selected.
    ASSERT_EQ(t.GetSelectedInstrument(&caret), w.doc->File().GetInstrument(3, 9));
    EXPECT_EQ(caret->parent, t.BankNode(3));
    EXPECT_EQ(w.doc->GetCurrentInstrument(), caret->instrument);
    EXPECT_EQ(Labels(t)[1], "  5 V2");  // bank 0 lost its first item
    // A double click runs Properties too, and starts no rename.
    Click(t, caret);
    // The first click of a double click lands on the caret and so starts a rename. The double
    // click has to cancel it, or the editor would open afterwards.
    EXPECT_TRUE(t.LabelEditPending());
    QTest::mouseDClick(t.viewport(), Qt::LeftButton, {}, t.visualRect(t.Model().IndexOf(caret)).center());
    // The hook is still set, so this run moves the instrument to 3/9, where it already is, and
    // that must succeed.
    EXPECT_EQ(w.frame->propertiesRuns, 2);
    EXPECT_FALSE(t.LabelEditPending());
}

TEST_F(InstTree, DeleteAsksAndFreezesForSeveral)
{
    Window& w = Open(PlanAt({{0, 0, false, "A"}, {0, 1, false, "B"}, {0, 2, false, "C"}, {2, 0, true, "Kit"},
                             {5, 0, false, "E"}}));
    CInstTreeView& t = *w.tree;
    Click(t, Item(t, 0, 0));
    Click(t, Item(t, 0, 1), Qt::ShiftModifier);
    {
        PromptScript prompts;
        // Answering No must leave the file, and the caret on B, untouched.
        prompts.Expect("Are you sure you want to delete the 2 selected instruments?", IDNO);
        t.OnCommand(kCmdTreeDelete);
    }
    EXPECT_EQ(w.doc->File().GetInstrumentCount(), 5);
    EXPECT_EQ(t.Selection().Caret(), CInstTreeView::Id(Item(t, 0, 1)));  // as it was
    {
        PromptScript prompts;
        prompts.Expect("Are you sure you want to delete the 2 selected instruments?", IDYES);
        t.OnCommand(kCmdTreeDelete);
    }
    // Deleting several instruments switches the tree's repainting off for the duration. The next
    // check makes sure it is switched on again.
    EXPECT_TRUE(t.FrozeLastDeletion());
    EXPECT_TRUE(t.updatesEnabled());
    EXPECT_EQ(w.doc->File().GetInstrumentCount(), 3);
    EXPECT_EQ(Labels(t)[1], "  2 C");
    // BankNode takes the key with the drum flag, which keeps drum bank 2 apart from an instrument
    // bank 2.
    t.SelectItem(t.BankNode(kDrumFlag | 2));
    {
        PromptScript prompts;
        prompts.Expect("Are you sure you want to delete all the instruments in drum bank 2?", IDYES);
        t.OnCommand(kCmdTreeDelete);
    }
    // The kit was the bank's one instrument, so the bank's node goes with it.
    EXPECT_EQ(t.BankNode(kDrumFlag | 2), nullptr);
    t.SelectItem(t.BankNode(5));
    {
        PromptScript prompts;
        prompts.Expect("Are you sure you want to delete all the instruments in bank 5?", IDNO);
        t.OnCommand(kCmdTreeDelete);
    }
    t.SelectItem(Item(t, 0, 0));
    {
        PromptScript prompts;
        prompts.Expect("Are you sure you want to delete the instrument \"C\"?", IDYES);
        // The Delete key takes the same path as the command, question included.
        QTest::keyClick(&t, Qt::Key_Delete);
    }
    EXPECT_EQ(w.doc->File().GetInstrumentCount(), 1);
    EXPECT_EQ(Labels(t), (std::vector<std::string>{"Instrument Bank 5", "  0 E"}));
    // Cut (Shift+Delete) deletes at once, without asking, after copying.
    t.SelectItem(Item(t, 0, 0));
    // No answer is scripted here, because cutting asks nothing. The paste text afterwards shows
    // that the copy outlives the deleted instrument.
    QTest::keyClick(&t, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(w.doc->File().GetInstrumentCount(), 0);
    EXPECT_EQ(t.CommandState(kCmdTreePaste).text, "Paste instrument\tCtrl+V");
}

// Waves of a pasted instrument compared with its source's, by fingerprint.
void ExpectSameWaves(const CZrDoc& from, const CVoxInstrument& source, const CZrDoc& to, const CVoxInstrument& copy)
{
    // Regions are compared pairwise by index, so the counts must agree before the loop.
    ASSERT_EQ(copy.GetRegionCount(), source.GetRegionCount());
    for (int r = 0; r < copy.GetRegionCount(); ++r) {
        // A wave index is valid within its own document. The copy's waves sit at other indexes
        // there, so each side is looked up in its own document and the contents are compared.
        const CVoxWave* a = from.GetWave(source.GetRegion(r)->GetWaveIndex(0));
        const CVoxWave* b = to.GetWave(copy.GetRegion(r)->GetWaveIndex(0));
        ASSERT_TRUE(a && b) << r;
        EXPECT_EQ(a->GetFingerprint(), b->GetFingerprint()) << r;
    }
}

// Gives the waves the seeds seed, seed + 1 and so on. Callers choose ranges that do not meet, such
// as 100 to 102 and 500 to 501, so a matching fingerprint shows that the right wave was copied and
// not a similar one of the target.
OrbPlan DistinctWaves(OrbPlan plan, int seed)
{
    for (std::size_t i = 0; i < plan.waves.size(); ++i)
        plan.waves[i].seed = seed + static_cast<int>(i);
    return plan;
}

TEST_F(InstTree, CopyInOneDocumentPasteInAnotherAndSave)
{
    OrbPlan planA = DistinctWaves(orbi::testing::BasicOrbPlan(1, 3, 3), 100);
    planA.instruments[0].name = "From A";
    planA.instruments[0].patch = 4;
    Window& a = Open(planA, "a.orb");
    Window& b = Open(DistinctWaves(PlanAt({{0, 0, false, "B0"}}), 500), "b.orb");
    a.tree->SelectItem(Item(*a.tree, 0, 0));
    a.tree->OnCommand(kCmdTreeCopy);
    b.tree->SelectItem(Item(*b.tree, 0, 0));
    b.tree->OnCommand(kCmdTreePaste);
    CVoxInstrument* pasted = b.tree->GetSelectedInstrument();
    ASSERT_TRUE(pasted);
    EXPECT_STREQ(pasted->GetName(), "From A");
    EXPECT_EQ(pasted->GetPatch(), 4u);
    // The target had two waves and gains the three of the pasted instrument; none replaces or is
    // merged with another.
    EXPECT_EQ(b.doc->File().GetWaveCount(), 2 + 3);
    ExpectSameWaves(*a.doc, *a.doc->File().GetInstrument(0), *b.doc, *pasted);
    ASSERT_TRUE(b.doc->OnSaveDocument(Path("b.orb")));
    // Reading the file into a second document checks what was written to disk. Document A stays
    // open as the reference for the waves.
    CZrDoc again(TreeServices());
    ASSERT_TRUE(again.OnOpenDocument(Path("b.orb")));
    const CVoxInstrument* kept = again.File().GetInstrument(0, 4);
    ASSERT_TRUE(kept);
    ExpectSameWaves(*a.doc, *a.doc->File().GetInstrument(0), again, *kept);
}

TEST_F(InstTree, DragFromOneTreeDropsIntoAnother)
{
    Window& a = Open(DistinctWaves(PlanAt({{0, 0, false, "Dragged"}, {3, 0, false, "Other"}}), 40), "a.orb");
    Window& b = Open(DistinctWaves(PlanAt({{0, 0, false, "B0"}, {7, 2, false, "B1"}}), 900), "b.orb");
    CInstTreeView& target = *b.tree;
    // The caller owns the data, since no QDrag takes it over here.
    std::unique_ptr<QMimeData> data(a.tree->DragData(Item(*a.tree, 0, 0)));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(QString::fromStdString(clip::FormatMime(clip::Format::InstrumentLink))));
    InstTreeNode* bank7 = target.BankNode(7);
    const QPoint at = target.visualRect(target.Model().IndexOf(bank7)).center();
    // The events are built and sent by hand, so no real drag runs. With both actions allowed and
    // no key held, the tree chooses a move.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
    // Ctrl turns the same drag into a copy, and the item under the pointer becomes the highlighted
    // target.
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(target.viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    EXPECT_EQ(target.DropHighlight(), bank7);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target.viewport(), &drop);
    EXPECT_EQ(target.DropHighlight(), nullptr);
    // Dragged was at 0/0 and takes the target's bank but keeps its patch. 7/0 is free because B1
    // is at 7/2.
    const CVoxInstrument* dropped = b.doc->File().GetInstrument(7, 0);
    ASSERT_TRUE(dropped);
    EXPECT_STREQ(dropped->GetName(), "Dragged");
    ExpectSameWaves(*a.doc, *Item(*a.tree, 0, 0)->instrument, *b.doc, *dropped);
    // The source keeps its item: a drag only copies.
    EXPECT_EQ(a.doc->File().GetInstrumentCount(), 2);
    // A bank drops anywhere, here below the last item: bank 3 is free in B.
    std::unique_ptr<QMimeData> bank(a.tree->DragData(a.tree->BankNode(3)));
    ASSERT_TRUE(bank);
    const QPoint below(20, target.viewport()->height() - 5);
    // The point must be clear of every item, or the test would be dropping onto an item instead of
    // into empty space.
    ASSERT_EQ(target.NodeAt(below), nullptr);
    QDragEnterEvent enterBank(below, Qt::CopyAction, bank.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target.viewport(), &enterBank);
    EXPECT_TRUE(enterBank.isAccepted());
    QDragMoveEvent overEmpty(below, Qt::CopyAction, bank.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target.viewport(), &overEmpty);
    EXPECT_TRUE(overEmpty.isAccepted());
    EXPECT_EQ(overEmpty.dropAction(), Qt::CopyAction);  // the source allows no move
    QDropEvent bankDrop(below, Qt::CopyAction, bank.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target.viewport(), &bankDrop);
    // The bank keeps its number and its instrument its patch, since nothing in B is in the way.
    const CVoxInstrument* bankCopy = b.doc->File().GetInstrument(3, 0);
    ASSERT_TRUE(bankCopy);
    EXPECT_STREQ(bankCopy->GetName(), "Other");
    EXPECT_EQ(target.Selection().Caret(), CInstTreeView::Id(target.BankNode(3)));
    // Data that is none of the tree's is refused.
    QMimeData text;
    // Plain text has none of the tree's formats, so it is refused even over bank 7, where the
    // instrument was accepted.
    text.setText(QStringLiteral("x"));
    QDragEnterEvent other(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target.viewport(), &other);
    EXPECT_FALSE(other.isAccepted());
}

TEST_F(InstTree, ADocumentOf129InstrumentsSavesAfterSelectInstruments)
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(129, 1, 1);
    for (int i = 0; i < 129; ++i) {
        // The first 128 instruments fill bank 0, and the last, i = 128, becomes 1/0.
        plan.instruments[static_cast<std::size_t>(i)].bank = static_cast<std::uint32_t>(i / 128);
        plan.instruments[static_cast<std::size_t>(i)].patch = static_cast<std::uint32_t>(i % 128);
    }
    ASSERT_TRUE(orbi::testing::WriteOrbFile(plan, Path("big.orb")));
    // The real document dialogs are used, so that saving opens the real selection dialog. It must
    // be accepted from within the modal loop for OnFileSave to return.
    EditorDocDialogs realDialogs(nullptr);
    DocServices services = TreeServices();
    services.dialogs = &realDialogs;
    PromptRecorder prompts;
    CZrDoc big(services);
    ASSERT_TRUE(big.OnOpenDocument(Path("big.orb")));
    int rowsChosen = 0;
    bool saved = false;
    orbi::testing::WhileModal([&] { saved = big.OnFileSave(); },
                              [&] {
                                  auto* d = qobject_cast<CSelectInstrumentsDlg*>(QApplication::activeModalWidget());
                                  if (!d)
                                      return false;
                                  // The choice is accepted just as the dialog opened it, with 128
                                  // of the 129 rows selected.
                                  rowsChosen = d->SelectedCount();
                                  d->accept();
                                  return true;
                              });
    EXPECT_EQ(rowsChosen, 128);
    ASSERT_TRUE(saved);
    // The save went to the same path, so a new document reads the reduced file back from disk.
    CZrDoc reopened(TreeServices());
    ASSERT_TRUE(reopened.OnOpenDocument(Path("big.orb")));
    EXPECT_EQ(reopened.File().GetInstrumentCount(), 128);
    EXPECT_EQ(reopened.File().GetInstrument(1, 0), nullptr);  // the last one in bank order went
}

}  // namespace
