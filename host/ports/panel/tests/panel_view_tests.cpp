// The port windows on Qt's offscreen platform: the panel with registered pages, the channel
// window under the mouse, the info and routing popups, the keyboard's playing and painting.
#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/core/app/host_events.h"
#include "host/core/app/host_globals.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/skin.h"
#include "host/core/ui/small_controls.h"
#include "host/core/ui/tests/gui_test.h"
#include "host/core/util/settings.h"
#include "host/ports/panel/panel_codes.h"
#include "host/ports/panel/panel_views.h"
#include "host/ports/panel/tests/panel_fakes.h"
#include "host/ports/panel/wave_start_point.h"

namespace {

using namespace orbi::host;
using namespace orbi::host::ports;
using namespace orbi::host::ports::testing;
using orbi::host::ui::testing::Grab;
using orbi::host::ui::testing::OpenRecorder;
namespace fs = std::filesystem;

// A page another part of the program would provide: records its notifications.
class RecordingPage : public QWidget, public IPanelWindow {
public:
    // The log is borrowed, not owned, and must outlive the page. The pages of a panel share one
    // log, so it shows the order in which they were notified.
    RecordingPage(std::string name, std::vector<std::string>* log, QWidget* parent)
        : QWidget(parent), m_name(std::move(name)), m_log(log)
    {
    }
    int OnPanelNotify(int code, int argument) override
    {
        m_log->push_back(m_name + " " + std::to_string(code) + " " + std::to_string(argument));
        return 0;
    }
    // Qt's isVisible is true only if the ancestors are visible too, so a page counts as hidden
    // while its panel is hidden.
    bool IsPanelWindowVisible() const override { return isVisible(); }

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

// Takes the button that caused the event and the buttons held during it separately, because a drag
// needs both: a move has no causing button but the left one held. sendEvent delivers before it
// returns, so the event can live on the stack.
void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class PortViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static, because the global pointer set below is used by all tests of the suite; a plain
        // local would leave it dangling once this function returns.
        static CSkinBitmaps skin;
        skin.Load();
        g_pSkinBitmaps = &skin;
    }
    void TearDown() override
    {
        // Page factories and the file chooser are global and hold references into the finished
        // test, so they are emptied before the next test can call them.
        for (int slot = 0; slot < kPortPageSlots; ++slot)
            RegisterPortPage(slot, {});
        SetOrbFileChooser({});
    }
    // Registers the pages before the panel is built and created, so that it finds them. With pages
    // false the slots stay empty and the tab control has no page.
    std::unique_ptr<CPortPanel> MakePanel(int port, bool pages)
    {
        if (pages) {
            const char* names[] = {"mixer", "loaded", "surface", "wave"};
            // The name is copied into the lambda because the lambda runs after this loop and the
            // names array are gone. The string literal it points to lives on.
            for (int slot = 0; slot < kPortPageSlots; ++slot)
                RegisterPortPage(slot, [this, name = names[slot]](int, CKeyboardTab*, QWidget* parent) {
                    // The parent widget owns the page and deletes it, so the bare new does not
                    // leak.
                    return new RecordingPage(name, &log, parent);
                });
        }
        auto panel = std::make_unique<CPortPanel>(port, &engine);
        EXPECT_TRUE(panel->Create(nullptr, QRect(0, 0, 900, 400)));
        return panel;
    }

    // The panel keeps a pointer to this engine. As a fixture member it outlives the panel, which
    // is a local of the test body; the same holds for log.
    RecordingEngine engine;
    std::vector<std::string> log;
};

TEST_F(PortViewsTest, ThePanelHoldsItsPagesAndRoutesNotificationsAndTabMessages)
{
    auto panel = MakePanel(1, true);
    EXPECT_EQ(GetPortPanel(1) != nullptr, true) << "registered in the program's panel list";
    EXPECT_EQ(GetPortPanelWindow(1), panel.get());
    ASSERT_EQ(panel->Morph()->GetPageCount(), 4);
    EXPECT_EQ(panel->Morph()->GetTabCtrl()->GetTab(2)->text, "MIDI Control Surface");
    // The channel window takes the top 114 pixels and the tabs the rest: 114 + 286 = 400, the
    // height given to Create.
    EXPECT_EQ(panel->ChannelWindow()->geometry(), QRect(0, 0, 900, 114));
    EXPECT_EQ(panel->Morph()->geometry(), QRect(0, 114, 900, 286));
    EXPECT_TRUE(panel->Keyboard()->isHidden());

    // A value that is no page index, so that the 0 read after show() must have been written by it.
    // The 99 passed to the reads is the fallback for a missing setting and would give itself away
    // as well.
    ASSERT_TRUE(WriteSettingInt(kSettingCurrentTab, 9));
    // Moves the current port away from 1, so the check below proves that showing the panel set it.
    SetCurrentPort(0);
    log.clear();
    panel->show();
    EXPECT_EQ(ReadSettingInt(kSettingCurrentTab, 99), 0u) << "showing writes the current tab";
    EXPECT_EQ(GetCurrentPort(), 1);
    // The mixer page is the current one and is absent from the log; the three pages behind it each
    // receive code 10.
    EXPECT_EQ(log, (std::vector<std::string>{"loaded 10 -1", "surface 10 -1", "wave 10 -1"}));

    // The Distributed Wave page is the visible one: a meter tick reaches it alone of the pages.
    panel->Morph()->SelectPage(3, false);
    // Drops whatever selecting the page logged, so only the meter tick remains to compare.
    log.clear();
    panel->BroadcastUpdate(kNotifyMeterTick, -1);
    EXPECT_EQ(log, std::vector<std::string>{"wave 6 -1"});

    // Next tab wraps from the last page to the first, without storing.
    HostEvent next(WM_HOST_NEXT_TAB);
    QApplication::sendEvent(panel.get(), &next);
    EXPECT_EQ(next.Result(), 1);
    // There are four pages, so the step from index 3 comes round to 0.
    EXPECT_EQ(panel->Morph()->GetCurrentPage(), 0);
    // Still the 0 written by show().
    EXPECT_EQ(ReadSettingInt(kSettingCurrentTab, 99), 0u);
    ASSERT_TRUE(WriteSettingInt(kSettingCurrentTab, 2));
    HostEvent restore(WM_HOST_RESTORE_TAB);
    QApplication::sendEvent(panel.get(), &restore);
    EXPECT_EQ(panel->Morph()->GetCurrentPage(), 2);

    // The program's broadcast to the port panels reaches every window.
    log.clear();
    BroadcastToPanels(kPanelsPorts, kNotifySelectedChannel, 6);
    // Unlike the meter tick, a channel selection also goes to the hidden pages, in slot order, so
    // they are up to date when they are next shown.
    EXPECT_EQ(log, (std::vector<std::string>{"mixer 7 6", "loaded 7 6", "surface 7 6", "wave 7 6"}));
    EXPECT_EQ(panel->SelectedChannel(), 6);
    EXPECT_EQ(panel->Keyboard()->Logic().SelectedChannel(), 6);

    // Page 2 is current, so storing 3 makes a write on hiding visible: the setting would then read
    // 2.
    ASSERT_TRUE(WriteSettingInt(kSettingCurrentTab, 3));
    panel->hide();
    EXPECT_EQ(ReadSettingInt(kSettingCurrentTab, 99), 3u) << "hiding writes nothing";

    const PanelRect row = panel->ChannelWindow()->Logic().Row(0).rect;
    // Two pixels below the row's bottom edge lies in the gap before the next row, which belongs to
    // no channel.
    EXPECT_EQ(panel->ChannelFromPoint(QPoint(row.left + 3, row.bottom + 2)), -1) << "between rows";
    EXPECT_EQ(panel->ChannelFromPoint(QPoint(row.left + 3, row.top + 2)), 0);
    // Destroying the panel must remove it from both lookups, or a later broadcast would reach a
    // dead window.
    panel.reset();
    EXPECT_EQ(GetPortPanel(1), nullptr);
    EXPECT_EQ(GetPortPanelWindow(1), nullptr);
}

TEST_F(PortViewsTest, APanelWithoutPagesStillHasItsChannelWindowAndKeyboard)
{
    auto panel = MakePanel(2, false);
    EXPECT_EQ(panel->Morph()->GetPageCount(), 0);
    panel->show();
    EXPECT_EQ(panel->BroadcastUpdate(kNotifySelectedChannel, 3), 0);
    EXPECT_EQ(panel->Keyboard()->Logic().SelectedChannel(), 3);
    HostEvent next(WM_HOST_NEXT_TAB);
    QApplication::sendEvent(panel.get(), &next);
    // The message counts as handled even with no page to move to, so the wrap-around must cope
    // with a page count of zero.
    EXPECT_EQ(next.Result(), 1);
}

TEST_F(PortViewsTest, TheChannelWindowSelectsDragsAndLoadsUnderTheMouse)
{
    engine.names[0 * 16 + 5] = "Strings";
    auto panel = MakePanel(0, false);
    panel->resize(400, 300);
    panel->show();
    CChannelWindow* window = panel->ChannelWindow();
    ASSERT_EQ(window->width(), 400);
    CChannelWindowLogic& logic = window->Logic();
    EXPECT_EQ(logic.Row(12).rect.left, 305);

    // A click selects the row; the keyboard follows through the panel.
    const PanelRect row = logic.Row(5).rect;
    // 20 pixels from the left edge lies outside the part at the right end of the row that opens
    // the info popup.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(row.left + 20, row.top + 5));
    EXPECT_EQ(logic.SelectedChannel(), 5);
    EXPECT_EQ(panel->Keyboard()->Logic().SelectedChannel(), 5);
    EXPECT_TRUE(logic.HasFocus());

    // The marker is painted on the selected row, in its colour.
    const QImage image = Grab(*window);
    // One matching pixel is enough, so the check does not depend on the marker's exact shape.
    bool marker = false;
    for (int x = row.left + 12; x < row.left + 37; ++x)
        for (int y = row.top + 4; y < row.bottom; ++y)
            marker = marker || image.pixel(x, y) == qRgb(148, 222, 132);
    EXPECT_TRUE(marker) << "no marker on the selected row";

    // A drag below the row steps the program.
    engine.calls.clear();
    // Sent by hand rather than by mouseClick, because the moves must arrive while the button is
    // still held.
    Mouse(window, QEvent::MouseButtonPress, QPoint(row.left + 20, row.top + 5), Qt::LeftButton, Qt::LeftButton);
    Mouse(window, QEvent::MouseMove, QPoint(row.left + 20, row.bottom + 7), Qt::NoButton, Qt::LeftButton);
    Mouse(window, QEvent::MouseMove, QPoint(row.left + 20, row.top - 4), Qt::NoButton, Qt::LeftButton);
    Mouse(window, QEvent::MouseButtonRelease, QPoint(row.left + 20, row.top - 4), Qt::LeftButton, Qt::NoButton);
    // This move comes after the release with no button held. It must add nothing, which is why
    // only two program changes are expected: one for the move below the row and one for the move
    // above it.
    Mouse(window, QEvent::MouseMove, QPoint(row.left + 20, row.bottom + 60), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(engine.Calls("pc"), (std::vector<std::string>{"pc 0 5 2", "pc 0 5 255"}));

    // Double clicks: in the marker area nothing is asked; left of it the file is asked for
    // and loaded onto the channel.
    std::vector<std::string> asked;
    SetOrbFileChooser([&](const std::string& title, const std::string&, const std::string&) {
        asked.push_back(title);
        return std::optional<std::string>("/orbs/x.orb");
    });
    const PanelRect other = logic.Row(9).rect;
    Mouse(window, QEvent::MouseButtonDblClick, QPoint(other.right - 5, other.top + 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(logic.SelectedChannel(), 9);
    EXPECT_TRUE(asked.empty());
    // Puts the popup away, so the second double click starts without one on the screen.
    window->Popup()->hide();
    Mouse(window, QEvent::MouseButtonDblClick, QPoint(other.left + 40, other.top + 5), Qt::LeftButton, Qt::LeftButton);
    // ASSERT and not EXPECT, here and for the loads, because the lines below index element 0.
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(engine.loads.size(), 1u);
    EXPECT_EQ(engine.loads[0].channel, 9);
    EXPECT_EQ(engine.loads[0].port, 0);
    EXPECT_EQ(engine.loads[0].path, "/orbs/x.orb");
}

TEST_F(PortViewsTest, TheInfoPopupShowsTheChannelAndRunsItsCommands)
{
    const fs::path folder = fs::path(orbi::HomeDirectory()) / "popup";
    fs::create_directories(folder);
    const std::string orb = (folder / "grand.orb").string();
    std::ofstream(orb) << "x";
    // The extension is in capitals while the instrument's is not, so the help lookup must also
    // find this spelling on a file system that tells case apart.
    std::ofstream((folder / "grand.HLP").string()) << "x";
    engine.instruments[3 * 16 + 2] = PortInstrument{7, 12, 0, "Grand", orb, {}};
    // Needed beside the instrument entry, because the fake treats a channel without an entry as
    // free.
    engine.freeChannels[3 * 16 + 2] = false;
    engine.routing[2] = 1;
    // Six inputs make three pairs, which is the number of rows the routing list must show further
    // down.
    engine.mixerInputs = 6;
    engine.loadedList = {engine.instruments[3 * 16 + 2]};
    auto panel = MakePanel(3, false);
    panel->show();
    CChannelWindow* window = panel->ChannelWindow();
    const PanelRect row = window->Logic().Row(2).rect;
    // Ten pixels from the right edge: a single click here opens the popup, while one near the left
    // only selects.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(row.right - 10, row.top + 5));
    CChannelInfoPopup* popup = window->Popup();
    ASSERT_TRUE(popup->isVisible());
    // Port and channel are shown counted from one, so port 3, channel 2 reads 4 and 3.
    EXPECT_EQ(popup->Field(kCtlPort)->text(), "4");
    EXPECT_EQ(popup->Field(kCtlChannel)->text(), "3");
    // Routing value 1 is the second pair: inputs 2 * 1 + 1 = 3 and 2 * 1 + 2 = 4.
    EXPECT_EQ(popup->Field(kCtlMixerInputs)->text(), "3, 4");
    // No input has an entry in inputOutputs, so both answer -1 and are shown as dashes.
    EXPECT_EQ(popup->Field(kCtlOutputMapping)->text(), "---, ---");
    EXPECT_EQ(popup->Field(kCtlInstrument)->text(), "(12), Grand");
    EXPECT_EQ(popup->Buttons()->GetButton(0)->state, 1) << "detach";
    EXPECT_EQ(popup->Buttons()->GetButton(1)->state, 0) << "edit: no editor set";
    EXPECT_EQ(popup->Buttons()->GetButton(2)->state, 1) << "help";

    OpenRecorder opened(true);
    EXPECT_TRUE(orbi::host::ui::SendCommand(popup, kCmdShowInstrumentHelp));
    EXPECT_EQ(opened.targets, std::vector<std::string>{(folder / "grand.HLP").string()});
    EXPECT_TRUE(orbi::host::ui::SendCommand(popup, kCmdDetachInstrument));
    // Detaching is a program change to 255 on the channel. The fake keeps its instrument, so the
    // menu below can still offer it.
    EXPECT_EQ(engine.Calls("pc"), std::vector<std::string>{"pc 3 2 255"});
    // The callback stands in for the user: it gets the menu's texts and returns the chosen index,
    // or -1 if the text is not as expected, in which case the bank and program checks below fail.
    // An item shows the program, the name and the file name without its folder.
    popup->OpenInstrumentMenu([](const std::vector<std::string>& items) {
        return items.size() == 1 && items[0] == "12, Grand\t -grand.orb" ? 0 : -1;
    });
    EXPECT_EQ(engine.Calls("bank"), std::vector<std::string>{"bank 3 2 0"});
    // The last entry is compared because the detach above has already recorded a program change.
    EXPECT_EQ(engine.Calls("pc").back(), "pc 3 2 12");

    // The routing popup: the channel's pair selected; another choice is applied and closes it.
    popup->OpenRoutingPopup();
    CRoutingPopup* routing = popup->Routing();
    ASSERT_TRUE(routing->isVisible());
    ASSERT_EQ(routing->List()->count(), 3);
    EXPECT_EQ(routing->List()->item(2)->text(), "Mixer Inputs 5, 6");
    // The preselected row equals the routing byte, 1.
    EXPECT_EQ(routing->List()->currentRow(), 1);
    // Changing the current row is all it takes to apply a routing; no click or button follows. Row
    // 2 becomes routing byte 2, inputs 5 and 6.
    routing->List()->setCurrentRow(2);
    EXPECT_EQ(engine.routing[2], 2);
    EXPECT_FALSE(routing->isVisible());
    EXPECT_EQ(routing->List()->count(), 0);
    EXPECT_EQ(popup->Field(kCtlMixerInputs)->text(), "5, 6") << "the panel's notification 15 refreshed the popup";

    // Hiding the panel parks the popup; showing it brings it back.
    panel->hide();
    EXPECT_FALSE(popup->isVisible());
    panel->show();
    EXPECT_TRUE(popup->isVisible());
}

TEST_F(PortViewsTest, TheKeyboardPlaysUnderTheMouseAndRepaintsOnlyWhatChanged)
{
    // Built without a panel, so the test itself passes on the notifications a panel would
    // broadcast.
    CKeyboardTab keyboard(0, &engine, nullptr);
    keyboard.resize(1000, CKeyboardLogic::kHeight);
    keyboard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&keyboard));
    CKeyboardLogic& logic = keyboard.Logic();
    EXPECT_EQ(logic.Left(), 80);

    // Each octave has seven white keys, so index 69 = 9 * 7 + 6 is the last white key of the tenth
    // octave: 9 * 12 + 11 = note 119. Black key 0 is note 1.
    const PanelRect first = logic.WhiteKey(0), black = logic.BlackKey(0), last = logic.WhiteKey(69);
    // White keys are hit at y 50, below the black ones; the black key is hit at y 20.
    for (const auto& [x, y] : {std::pair{first.left + 6, 50}, std::pair{black.left + 4, 20}, std::pair{last.left + 6, 50}})
        QTest::mouseClick(&keyboard, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    // Each click gives a note-on (90) with velocity 127, then a note-off (80) for the same note on
    // release.
    EXPECT_EQ(engine.Calls("midi"), (std::vector<std::string>{"midi 0 90 0 127", "midi 0 80 0 0", "midi 0 90 1 127",
                                                              "midi 0 80 1 0", "midi 0 90 119 127", "midi 0 80 119 0"}));

    // Right click on the key of note 48 moves the wave start point.
    SetWaveStartPoint(24);
    const PanelRect key48 = logic.WhiteKey(28);
    QTest::mouseClick(&keyboard, Qt::RightButton, Qt::NoModifier, QPoint(key48.left + 6, 50));
    // The point was set to 24 beforehand, so 48 can only come from the click. Key index 28 is four
    // octaves of seven, hence note 4 * 12 = 48.
    EXPECT_EQ(GetWaveStartPoint(), 48);

    keyboard.OnPanelNotify(kNotifySelectedChannel, 3);
    // Lets pending paints finish before the counter is read, so the comparison below starts from a
    // settled window.
    QApplication::processEvents();
    const int before = keyboard.RepaintRequests();
    keyboard.OnPanelNotify(kNotifyMeterTick, -1);
    EXPECT_EQ(keyboard.RepaintRequests(), before) << "an unchanged monitor repaints nothing";

    // Written straight into the buffer the keyboard reads; the next tick finds the difference and
    // asks for exactly one repaint.
    engine.monitor[60] = 1;
    keyboard.OnPanelNotify(kNotifyMeterTick, -1);
    EXPECT_EQ(keyboard.RepaintRequests(), before + 1);
    const PanelRect key60 = logic.WhiteKey(35);
    const QImage image = Grab(keyboard);
    EXPECT_EQ(image.pixel(key60.left + 6, 45), qRgb(0, 128, 255)) << "the playing key";
    // White key 34 is the neighbour below key 60, note 59. Its monitor byte is zero, so it must
    // keep its colour while key 60 lights up.
    EXPECT_EQ(image.pixel(logic.WhiteKey(34).left + 6, 45), qRgb(165, 165, 165)) << "a silent key without wave";
}

}  // namespace
