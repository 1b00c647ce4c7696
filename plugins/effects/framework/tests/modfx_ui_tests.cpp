// The reverb and chorus editors' windows offscreen over an instance in plain memory: their
// identity, the keyboard ring, the program pad's bounds by clicks and keys, the parameter
// rows, the reverb's chorus part and popup slider, the menus and the selection dialog.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <functional>

#include <gtest/gtest.h>

#include "host/core/ui/kit.h"
#include "plugins/effects/framework/fx_modfx_ui.h"
#include "plugins/effects/framework/tests/fx_window.h"
#include "plugins/effects/tqe1/tqe1_ui.h"
#include "plugins/effects/tqe2/tqe2_ui.h"
#include "testing/qt_modal.h"

namespace orbi::fxed {
namespace {

using test::FakeInstance;
namespace rt = orbi::testing;

// An editor's window, and its keyboard ring walked by Tab.
struct Editor : test::EditorWindow {
    using EditorWindow::EditorWindow;
    // The ring from the program pane's up arrow: (pane, control) after each Tab.
    std::vector<std::pair<FxPane, int>> Ring(bool backwards, int steps)
    {
        // Focus starts on the up arrow without being recorded, so the first entry returned is the
        // stop after it, and a full forward walk ends on kUp again.
        Pane(kPaneBlockChange)->SetFocusControl(modfx::CFXProgramPane::kUp);
        std::vector<std::pair<FxPane, int>> out;
        for (int i = 0; i < steps; ++i) {
            // The key goes to the first pane that reports a focused control. The break matters: if
            // Tab moves the focus to a pane later in this loop, going on would key that pane too
            // and count two stops as one step.
            for (int p = 0; p < kPaneCount; ++p)
                if (Pane(FxPane(p)) && Pane(FxPane(p))->FocusControl() >= 0) {
                    QTest::keyClick(Pane(FxPane(p)), backwards ? Qt::Key_Backtab : Qt::Key_Tab);
                    break;
                }
            // The panes are searched again because the key may have moved the focus to another
            // one. A step that loses the focus adds no entry and a step that leaves two panes
            // focused adds two, so either shows up as a wrong ring.
            for (int p = 0; p < kPaneCount; ++p)
                if (Pane(FxPane(p)) && Pane(FxPane(p))->FocusControl() >= 0)
                    out.push_back({FxPane(p), Pane(FxPane(p))->FocusControl()});
        }
        // The result has one entry per step only while exactly one pane holds the focus, so
        // comparing it with a ring of `steps` entries checks that as well.
        return out;
    }
};

// Builds each editor's window from its identity and compares what the window really shows with
// literal values, then reads the identity fields that have no visible effect at opening. Both
// editors share the pane layout and the chooser caption, while the frame size, ids and the popup
// slider differ.
TEST(ModFxUi, IdentityOfEachEditor)
{
    struct Want {
        const EditorIdentity* id;
        const char *frame, *text, *view;
        QSize size;
        int timer, chooser, chooserList;
        bool popup;
    } wants[] = {{&tqe1::Identity(), "TQE 1", "TQE Reverb Editor", "Corvane FX1", {582, 408}, 1, 220, 1036, true},
                 {&tqe2::Identity(), "TQE 2", "TQE Chorus Editor", "Corvane FX2", {583, 410}, 2, 218, 1029, false}};
    // A fresh window per editor, so nothing set up for the reverb can carry over to the chorus
    // checks. SCOPED_TRACE names the editor in a failure.
    for (const Want& w : wants) {
        SCOPED_TRACE(w.frame);
        Editor e(*w.id);
        EXPECT_EQ(e.frame->objectName(), w.frame);
        EXPECT_EQ(e.frame->windowTitle(), w.text);
        EXPECT_EQ(e.frame->size(), w.size);
        EXPECT_EQ(e.view->objectName(), w.view);
        EXPECT_EQ(orbi::host::ui::ControlId(e.view), 61446);
        EXPECT_EQ(w.id->timerId, w.timer);
        // The view's timer must already run once the window is built, with no call from the test.
        EXPECT_TRUE(e.view->TimerRunning());
        // Both editors are held to the same rectangles although their frames differ by a pixel or
        // two. The columns end level: on the left 30 + 182 + 194 = 406, on the right 30 + 204 +
        // 172 = 406, so changing one height means moving its neighbour.
        const struct {
            FxPane pane;
            const char* name;
            QRect rect;
        } panes[] = {{kPaneMixer, "StereoDryMixer", {0, 212, 201, 194}},
                     {kPaneContour, "FXContour", {201, 234, 381, 172}},
                     {kPaneMidiControl, "FXMidiControl", {192, 30, 390, 204}},
                     {kPaneBlockChange, "FXBlockChange", {0, 30, 192, 182}}};
        for (const auto& p : panes) {
            // ASSERT, not EXPECT: the next two lines dereference the pane, so a null one has to
            // end the test here.
            ASSERT_NE(e.Pane(p.pane), nullptr) << p.name;
            EXPECT_EQ(e.Pane(p.pane)->objectName(), p.name);
            EXPECT_EQ(e.Pane(p.pane)->geometry(), p.rect) << p.name;
        }
        // The popup belongs to the chorus part of the reverb editor; in the chorus editor the
        // pointer is null, so code using popup() has to check it first.
        EXPECT_EQ(e.view->popup() != nullptr, w.popup);
        if (e.view->popup()) {
            EXPECT_EQ(e.view->popup()->objectName(), "Depth Slider");
        }
        ASSERT_NE(e.view->chooser(), nullptr);
        EXPECT_EQ(orbi::host::ui::ControlId(e.view->chooser()), w.chooser);
        EXPECT_EQ(orbi::host::ui::ControlId(e.view->chooser()->list()), w.chooserList);
        EXPECT_EQ(e.view->chooser()->windowTitle(), "Choose Reverb Preset");
        // Opening an editor over a working instance must raise no message; any prompt would have
        // been recorded here.
        EXPECT_TRUE(e.prompts.texts.empty());
    }
    EXPECT_STREQ(tqe1::Identity().displayName, "Reverb (TQE1)");
    EXPECT_STREQ(tqe2::Identity().displayName, "Chorus (TQE2)");
    EXPECT_STREQ(tqe1::Identity().registerFailure, "Problem regi stering component");
    EXPECT_STREQ(tqe2::Identity().registerFailure, "Problem registering component");
    EXPECT_TRUE(tqe1::Identity().quietSelectedOverwrite);
    EXPECT_STREQ(tqe1::Identity().automationCaption, "MIDI Automation Configuration");
    // The ids are listed as port, channel, controller, the same order in which the dialog test
    // further down expects to find the widgets.
    EXPECT_EQ(std::vector<int>({tqe1::Identity().automationPortId, tqe1::Identity().automationChannelId,
                                tqe1::Identity().automationControllerId}),
              std::vector<int>({1031, 1032, 1034}));
    EXPECT_STREQ(tqe2::Identity().automationCaption, "Select Controller");
    EXPECT_EQ(std::vector<int>({tqe2::Identity().automationPortId, tqe2::Identity().automationChannelId,
                                tqe2::Identity().automationControllerId}),
              std::vector<int>({1028, 1029, 1015}));
    EXPECT_FALSE(tqe2::Identity().quietSelectedOverwrite);
    EXPECT_EQ(tqe1::Identity().nameCut, 17u);
    EXPECT_EQ(tqe2::Identity().nameCut, 20u);
}

using Ring = std::vector<std::pair<FxPane, int>>;
using P = modfx::CFXProgramPane;

// Walks Tab and Shift+Tab from the up arrow and compares the whole sequence of stops. The expected
// ring is put together from the parameter rows, the shared middle part and the program pad, with
// the Speed and Depth fields added where the program has a chorus part.
TEST(ModFxUi, KeyboardRingsAndTheChorusFields)
{
    const Ring rows5 = {{kPaneMidiControl, 0}, {kPaneMidiControl, 1}, {kPaneMidiControl, 2}, {kPaneMidiControl, 3},
                        {kPaneMidiControl, 4}};
    const Ring middle = {{kPaneContour, CFXContour::kSplit},   {kPaneContour, CFXContour::kHigh},
                         {kPaneContour, CFXContour::kMid},     {kPaneContour, CFXContour::kLow},
                         {kPaneMixer, CStereoDryMixer::kDry},  {kPaneMixer, CStereoDryMixer::kEffect},
                         {kPaneMixer, CStereoDryMixer::kInput}};
    // The pad's stops are split: kRight comes first and the other arrows last, because the walk
    // begins on kUp and leaves the pad right after kRight. For the reverb without a chorus part
    // that is 1 + 5 + 7 + 3 = 16 stops, and with one 18.
    auto ring = [&](const Ring& rows, bool chorus) {
        Ring r{{kPaneBlockChange, P::kRight}};
        r.insert(r.end(), rows.begin(), rows.end());
        r.insert(r.end(), middle.begin(), middle.end());
        if (chorus)
            r.insert(r.end(), {{kPaneBlockChange, P::kSpeed}, {kPaneBlockChange, P::kDepth}});
        r.insert(r.end(), {{kPaneBlockChange, P::kDown}, {kPaneBlockChange, P::kLeft}, {kPaneBlockChange, P::kUp}});
        return r;
    };
    {
        Editor reverb(tqe1::Identity(), 0);  // no chorus part: Speed and Depth skipped
        const Ring want = ring(rows5, false);
        EXPECT_EQ(reverb.Ring(false, int(want.size())), want);
        // Walking back from kUp meets the forward stops in reverse. The forward list ends with
        // kUp, the starting point, so rbegin() + 1 skips it, and it is appended as the stop that
        // closes the circle.
        Ring back(want.rbegin() + 1, want.rend());
        back.push_back({kPaneBlockChange, P::kUp});
        EXPECT_EQ(reverb.Ring(true, int(back.size())), back);
    }
    {
        // The second modulation bit alone is enough to bring the Speed and Depth fields into the
        // ring.
        Editor reverb(tqe1::Identity(), kxfx::kModeModulation2);
        const Ring want = ring(rows5, true);
        EXPECT_EQ(reverb.Ring(false, int(want.size())), want);
    }
    {
        // Both modulation bits are set to show that this editor ignores them for its ring. It has
        // four parameter rows, hence the first four of rows5: 1 + 4 + 7 + 3 = 15 stops.
        Editor chorus(tqe2::Identity(), kxfx::kModeModulation1 | kxfx::kModeModulation2);  // no chorus part in TQE2
        const Ring want = ring({rows5.begin(), rows5.begin() + 4}, false);
        EXPECT_EQ(chorus.Ring(false, int(want.size())), want);
    }
}

// With no modulation bit the two fields must be dead to the mouse and missing from the pad's
// description. With the first bit set, a click on Depth opens the popup slider, whose value goes
// straight to the block, and Speed takes keys.
TEST(ModFxUi, ChorusPartTakesClicksOnlyWhileTheProgramHasOne)
{
    Editor off(tqe1::Identity(), 0);
    FxSkinnedWnd* pad = off.Pane(kPaneBlockChange);
    QTest::mouseClick(pad, Qt::LeftButton, {}, P::SpeedField().center());
    QTest::mouseClick(pad, Qt::LeftButton, {}, P::DepthField().center());
    EXPECT_FALSE(off.view->popup()->isVisible());
    // -1 means that no control of the pad has the focus: the refused clicks must not leave it on a
    // hidden field either.
    EXPECT_EQ(pad->FocusControl(), -1);
    EXPECT_EQ(pad->accessibleDescription(), "Program 0");

    Editor on(tqe1::Identity(), kxfx::kModeModulation1);
    pad = on.Pane(kPaneBlockChange);
    // The byte is written behind the view's back, so a tick is run by hand to let the view take it
    // up before the click. The value 40 is also far from the 127 expected later, so the slider has
    // to change it.
    on.block()[764] = 40;  // Depth
    on.view->TimerTick();
    QTest::mouseClick(pad, Qt::LeftButton, {}, P::DepthField().center());
    CPopupSlider* popup = on.view->popup();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->geometry(), QRect(149, 186, 25, 122));
    // The view's timer rests while the slider is open and has to start again when it closes; the
    // check after Escape covers the second half.
    EXPECT_FALSE(on.view->TimerRunning());
    // A click at y 4 or less in the slider gives 127.
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(12, 3));
    EXPECT_EQ(on.block()[764], 127);
    // Escape closes the slider but does not undo: the description at the end of the test still
    // reads Depth 127.
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_TRUE(on.view->TimerRunning());
    // Speed keyed with its field focused.
    pad->SetFocusControl(P::kSpeed);
    // Page Up moves by 10 and Up by 1, so Speed goes from 0 to 10 to 11.
    QTest::keyClick(pad, Qt::Key_PageUp);
    QTest::keyClick(pad, Qt::Key_Up);
    EXPECT_EQ(on.block()[772], 11);
    // repaint() paints at once, without the event loop, so the description read next belongs to
    // the new values.
    pad->repaint();
    EXPECT_EQ(pad->accessibleDescription(), "Program 0 Speed 11 Depth 127");
}

// The pad: clicks on its arrows and keys stop at the bounds.
TEST(ModFxUi, ProgramPadStaysWithinItsBounds)
{
    // Points inside the four arrows, in the pad's own coordinates.
    const QPoint up(110, 40), down(110, 88), right(135, 64), left(88, 64);
    // The arrow and the key have separate results because they can differ from the same start.
    // Right and Page Up add 8, Left and Page Down take 8, and a step that would pass the bound is
    // refused whole, not clamped: the reverb goes from 118 to 126 but stays at 119, and from 9 to
    // 1 but stays at 8.
    struct Case {
        const EditorIdentity* id;
        int from;
        QPoint arrow;
        Qt::Key key;
        int byArrow, byKey;
    } cases[] = {
        {&tqe1::Identity(), 127, up, Qt::Key_Up, 127, 127},       {&tqe1::Identity(), 126, up, Qt::Key_Up, 127, 127},
        {&tqe1::Identity(), 0, down, Qt::Key_Down, 0, 0},         {&tqe1::Identity(), 119, right, Qt::Key_PageUp, 119, 119},
        {&tqe1::Identity(), 118, right, Qt::Key_PageUp, 126, 126}, {&tqe1::Identity(), 8, left, Qt::Key_PageDown, 8, 8},
        {&tqe1::Identity(), 9, left, Qt::Key_PageDown, 1, 1},     {&tqe1::Identity(), 120, up, Qt::Key_PageUp, 121, 120},
        // The chorus editor's Up key stops at 126 where its up arrow reaches 127.
        {&tqe2::Identity(), 126, up, Qt::Key_Up, 127, 126},       {&tqe2::Identity(), 125, up, Qt::Key_Up, 126, 126},
        {&tqe2::Identity(), 0, down, Qt::Key_Minus, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.id == &tqe1::Identity() ? " reverb" : " chorus"));
        Editor e(*c.id);
        FxSkinnedWnd* pad = e.Pane(kPaneBlockChange);
        // Byte 724 holds the program index. It is set again before the key, since the arrow click
        // may have moved it and both inputs must start from the same program.
        e.block()[724] = std::uint8_t(c.from);
        QTest::mouseClick(pad, Qt::LeftButton, {}, c.arrow);
        EXPECT_EQ(e.block()[724], c.byArrow);
        e.block()[724] = std::uint8_t(c.from);
        // The focus sits on the up arrow for every key, Page Down and minus included, so the keys
        // are expected to act on the program whichever way the focused arrow points.
        pad->SetFocusControl(P::kUp);
        // The minus of the table is the one on the number pad, which Qt tells apart by this
        // modifier.
        QTest::keyClick(pad, c.key, c.key == Qt::Key_Minus ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(e.block()[724], c.byKey);
    }
    // The name box follows the index: "(n)" past the table.
    Editor e(tqe2::Identity());
    e.block()[724] = 40;
    EXPECT_EQ(e.view->state().ProgramName(), "(40)");
    // The number in parentheses is part of the stored name, not the index: index 16 reads "(0)".
    // For an index past the table, as 40 above, the index itself is shown.
    e.block()[724] = 16;
    EXPECT_EQ(e.view->state().ProgramName(), "(0) Default Patch               ");
}

// Clicks along a row set its register by position, and keys then step the row last clicked. Two
// rows per editor are tried, each tied to the byte offset of its register.
TEST(ModFxUi, RowsTakeTheMouseAndKeys)
{
    struct Case {
        const EditorIdentity* id;
        int y;
        std::uint32_t reg;
    } cases[] = {{&tqe1::Identity(), 41, 684}, {&tqe1::Identity(), 171, 716}, {&tqe2::Identity(), 38, 772},
                 {&tqe2::Identity(), 138, 684}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        Editor e(*c.id);
        FxSkinnedWnd* rows = e.Pane(kPaneMidiControl);
        // The expected values fit a line from 0 at x 250 to 127 at x 359: x 305 gives 55 * 127 /
        // 109 = 64 and x 353 gives 103 * 127 / 109 = 120. Points beyond the ends, 241 and 374, are
        // held at 0 and 127. The last click leaves 120 for the keys below.
        for (auto [x, want] : {std::pair{250, 0}, {359, 127}, {374, 127}, {241, 0}, {305, 64}, {353, 120}}) {
            QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(x, c.y + 10));
            EXPECT_EQ(e.block()[c.reg], want) << x;
        }
        // From 120 a step of 10 would give 130; the row stops at 127. Page Down and Down then
        // count from there: 127 - 10 - 1 = 116.
        QTest::keyClick(rows, Qt::Key_PageUp);
        EXPECT_EQ(e.block()[c.reg], 127);
        QTest::keyClick(rows, Qt::Key_PageDown);
        QTest::keyClick(rows, Qt::Key_Down);
        EXPECT_EQ(e.block()[c.reg], 116);
        // After these edits the view's compare state must read 1.
        EXPECT_EQ(e.view->state().CompareState(), 1);
    }
}

// The chorus editor shows no controller at first even for automated registers; the reverb
// takes them from the registers.
TEST(ModFxUi, FirstPaintOfAutomatedRegisters)
{
    for (const EditorIdentity* id : {&tqe1::Identity(), &tqe2::Identity()}) {
        Editor e(*id, 0, [](FakeInstance& inst) {
            // Marks all 14 registers from 668 to 772 as bound. A register is four bytes: the
            // value, 0x80 with the port in the low bits, the channel and the controller. Here that
            // is port 0 and controller 7, which the reverb rows show as "7 Channel Volume".
            for (std::uint32_t at = 668; at <= 772; at += 8) {
                inst.automated[at] = true;
                inst.mem()[at + 1] = 0x80;
                inst.mem()[at + 3] = 7;
            }
        });
        QWidget* rows = e.Pane(kPaneMidiControl);
        rows->repaint();
        const std::string shown = rows->accessibleDescription().toStdString();
        if (id == &tqe1::Identity())
            EXPECT_EQ(shown, "Room Size 0 7 Channel Volume;Pre Delay 0 7 Channel Volume;Damping 0 7 Channel Volume;"
                             "Decay 0 7 Channel Volume;Diffusion 0 7 Channel Volume;");
        else
            EXPECT_EQ(shown, "Speed 0 NOT SELECTED;Depth 0 NOT SELECTED;Feedback 0 NOT SELECTED;Delay 0 NOT SELECTED;");
    }
}

// Opens each editor's right-button menu twice, once for the dialog that shows the selections (180)
// and once for the one that sets them (183). Texts and ids are gathered inside the modal handlers
// and compared after the dialogs have closed.
TEST(ModFxUi, MenuAndSelectionDialogOfEachEditor)
{
    struct Want {
        const EditorIdentity* id;
        const char *show, *configure, *caption, *reset;
        std::vector<std::pair<int, std::string>> lists;
    } wants[] = {
        {&tqe1::Identity(), "Display Automation Settings...", "Configure Automation...", "Present Controller Selections",
         "Reset A&ll",
         {{1023, "Effect"}, {1024, "Dry"}, {1021, "RoomSize"}, {1019, "PreDelay"}, {1020, "Damping"}, {1014, "Decay"},
          {1022, "Diffusion"}, {1015, "Low Freq"}, {1016, "High Freq"}, {1017, "MidFreq"},
          {1018, "Mid Frequency Cutoff"}, {1025, "Speed"}, {1026, "Depth"}}},
        {&tqe2::Identity(), "Show Controller Selections...", "Choose Controller...", "Chorus Controller Selections",
         "&Reset All",
         {{1023, "Effect"}, {1024, "Dry"}, {1021, "Speed"}, {1019, "Depth"}, {1020, "FeedBack"}, {1014, "Delay"},
          {1015, "Low Freq"}, {1016, "High Freq"}, {1017, "MidFreq"}, {1018, "Mid Frequency Cutoff"}}},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.caption);
        Editor e(*w.id);
        FxSkinnedWnd* rows = e.Pane(kPaneMidiControl);
        // Binds controller 7 to the second selection row, which is Dry, so that list 1024 of the
        // dialog has an entry to show.
        SetRecordBinding(e.view->state().Current(), e.view->identity().spec->SelectionRows(e.view->state().Current())[1].param.bindingOffset,
                         {0, 0, 7});
        std::vector<std::string> menu;
        std::vector<std::pair<int, std::string>> lists;
        std::string caption, reset, dry;
        // The menu and the dialog block inside the click, so the work is done in the second
        // function, which is called while they are up. It returns false until its job is finished
        // and true once the dialog has been dealt with.
        rt::WhileModal([&] { QTest::mouseClick(rows, Qt::RightButton, {}, QPoint(210, 47)); },
                       [&] {
                           if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                               // The handler can find the menu still open on a later call; filling
                               // the list only while it is empty keeps the entries from being
                               // added twice.
                               if (menu.empty())
                                   for (QAction* a : m->actions())
                                       menu.push_back(a->text().toStdString());
                               rt::PickMenuEntry(w.show);
                               return false;
                           }
                           auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                           if (!d || orbi::host::ui::ControlId(d) != 180)
                               return false;
                           caption = d->windowTitle().toStdString();
                           for (QListWidget* l : d->findChildren<QListWidget*>()) {
                               lists.push_back({orbi::host::ui::ControlId(l), {}});
                               if (orbi::host::ui::ControlId(l) == 1024)
                                   dry = l->item(0)->text().toStdString();
                           }
                           for (QPushButton* b : d->findChildren<QPushButton*>())
                               if (orbi::host::ui::ControlId(b) == 1027)
                                   reset = b->text().toStdString();
                           // The dialog has to be closed here, or the click that opened it would
                           // never return.
                           d->accept();
                           return true;
                       });
        // The menu starts with a title and an entry with no text before its two commands.
        EXPECT_EQ(menu, (std::vector<std::string>{"Controls Menu", "", w.show, w.configure}));
        // Dialog 183 from the same menu: its caption, lists and first controller entry.
        std::vector<int> ids;
        std::string automation, first;
        rt::WhileModal([&] { QTest::mouseClick(rows, Qt::RightButton, {}, QPoint(210, 47)); },
                       [&] {
                           if (rt::PickMenuEntry(w.configure))
                               return false;
                           auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                           if (!d || orbi::host::ui::ControlId(d) != 183)
                               return false;
                           automation = d->windowTitle().toStdString();
                           // One walk over all widgets, not one per type, keeps the combo boxes
                           // and the list in their order within the dialog, which the comparison
                           // with port, channel and controller ids relies on.
                           for (QWidget* c : d->findChildren<QWidget*>())
                               if (qobject_cast<QComboBox*>(c) || qobject_cast<QListWidget*>(c))
                                   ids.push_back(orbi::host::ui::ControlId(c));
                           if (auto* l = d->findChild<QListWidget*>())
                               first = l->item(0)->text().toStdString();
                           // Rejected, so that looking at the dialog does not pick a controller.
                           d->reject();
                           return true;
                       });
        EXPECT_EQ(automation, w.id->automationCaption);
        EXPECT_EQ(ids, (std::vector<int>{w.id->automationPortId, w.id->automationChannelId, w.id->automationControllerId}));
        EXPECT_EQ(first, w.id->automationTexts.firstEntry);
        EXPECT_EQ(caption, w.caption);
        EXPECT_EQ(reset, w.reset);
        EXPECT_EQ(dry, "7 Channel Volume");
        // The sizes must agree before the loop, which indexes both vectors.
        ASSERT_EQ(lists.size(), w.lists.size());
        for (std::size_t i = 0; i < lists.size(); ++i)
            EXPECT_EQ(lists[i].first, w.lists[i].first) << i;
    }
}

// The chorus editor's Input fader zones from the top of the fader column (y 65).
TEST(ModFxUi, InputZonesOfEachEditor)
{
    // The pairs sit on the two sides of a zone border: for the reverb dy 21 still gives 112 and dy
    // 22 gives 96. The chorus editor has its borders elsewhere, 43 and 44 for the same change, so
    // the zones cannot be shared.
    struct Case {
        const EditorIdentity* id;
        int dy, code;
    } cases[] = {{&tqe1::Identity(), 21, 112}, {&tqe1::Identity(), 22, 96},  {&tqe1::Identity(), 81, 64},
                 {&tqe1::Identity(), 82, 48},  {&tqe2::Identity(), 43, 112}, {&tqe2::Identity(), 44, 96},
                 {&tqe2::Identity(), 55, 96},  {&tqe2::Identity(), 56, 80},  {&tqe2::Identity(), 68, 80},
                 {&tqe2::Identity(), 69, 64},  {&tqe2::Identity(), 86, 64},  {&tqe2::Identity(), 87, 48}};
    // The starting code is 48 for clicks near the top and 112 for the others. It differs from the
    // expected code in each case, so a click that does nothing fails.
    for (const Case& c : cases) {
        Editor e(*c.id);
        // The thumb away from the click (a press on it drags instead).
        e.block()[660] = c.dy < 30 || c.code == 112 ? 48 : 112;
        // The tick moves the drawn thumb to the code just written; without it the press could
        // still land on the thumb's old place.
        e.view->TimerTick();
        QTest::mouseClick(e.Pane(kPaneMixer), Qt::LeftButton, {}, QPoint(35, 65 + c.dy));
        EXPECT_EQ(e.block()[660], c.code) << c.dy;
    }
}

// The Input readout at each of its five steps, in both editors: its text ("-12 dB" ... "+12dB")
// is drawn whole inside its box, touching neither edge of it.
TEST(ModFxUi, InputReadoutIsWholeAtEveryStep)
{
    // Both editors go through all the gain codes in one window each, with a tick after every write
    // so the readout follows the block.
    for (const EditorIdentity* id : {&tqe1::Identity(), &tqe2::Identity()}) {
        Editor e(*id);
        QWidget* mixer = e.Pane(kPaneMixer);
        for (int code : kInputGainCodes) {
            e.block()[660] = static_cast<std::uint8_t>(code);
            e.view->TimerTick();
            const QRect text = test::TextPixels(mixer, test::kInputReadoutArt);
            // An empty rectangle would mean that no text was found, and its edges would say
            // nothing about the fit.
            ASSERT_FALSE(text.isEmpty()) << id->frameText << " code " << code;
            // The comparisons are strict, so at least one free column must remain on each side of
            // the text.
            EXPECT_GT(text.left(), test::kInputReadoutText.left()) << id->frameText << " code " << code;
            EXPECT_LT(text.right(), test::kInputReadoutText.right()) << id->frameText << " code " << code;
        }
    }
}

// The L/R switches where each editor has them: a click toggles the flag and its block bit.
TEST(ModFxUi, MixerSwitchesOfEachEditor)
{
    // The boxes start at different heights, y 36 and y 38, and are 16 high. Clicking one pixel
    // above and then on the last row, 36 + 16 - 1 = 51 for the reverb, pins both edges.
    for (auto [id, top, height] : {std::tuple{&tqe1::Identity(), 36, 16}, {&tqe2::Identity(), 38, 16}}) {
        Editor e(*id);
        QWidget* mixer = e.Pane(kPaneMixer);
        QTest::mouseClick(mixer, Qt::LeftButton, {}, QPoint(24, top - 1));  // above: nothing
        // The mask 0x60 picks out the two switch bits, 0x20 for left and 0x40 for right, whatever
        // else byte 652 holds.
        EXPECT_EQ(e.block()[652] & 0x60, 0);
        QTest::mouseClick(mixer, Qt::LeftButton, {}, QPoint(136, top + height - 1));  // Dry L
        EXPECT_EQ(e.block()[652] & 0x60, 0x20) << top;
        QTest::mouseClick(mixer, Qt::LeftButton, {}, QPoint(156, top + 1));  // Dry R
        // Both bits are expected now: switching the right side on must leave the left one as it
        // was.
        EXPECT_EQ(e.block()[652] & 0x60, 0x60) << top;
    }
}

}  // namespace
}  // namespace orbi::fxed
