// The port panel's notification routing, show and hide, and tab messages.
#include <gtest/gtest.h>

#include "host/core/app/host_globals.h"
#include "host/core/util/settings.h"
#include "host/ports/panel/panel_codes.h"
#include "host/ports/panel/port_panel_logic.h"

namespace {

using namespace orbi::host;
using namespace orbi::host::ports;

// Records every notification as "name code argument" in a log shared through a pointer, so a test
// sees the order across windows. Each window gets a different answer, which lets the value
// returned by BroadcastUpdate tell which window was asked last.
struct RecordingWindow : IPanelWindow {
    std::string name;
    std::vector<std::string>* log;
    bool visible = false;
    int answer = 0;
    RecordingWindow(std::string n, std::vector<std::string>* l, int a) : name(std::move(n)), log(l), answer(a) {}
    int OnPanelNotify(int code, int argument) override
    {
        log->push_back(name + " " + std::to_string(code) + " " + std::to_string(argument));
        return answer;
    }
    bool IsPanelWindowVisible() const override { return visible; }
};

// SelectPage both records the call and moves current, so a later NextTab starts from the page just
// selected unless the test sets current again. The " save" suffix appears only when the caller
// asked for the tab to be stored.
struct RecordingMorph : IPageMorph {
    int count = 4;
    int current = 0;
    std::vector<std::string> selections;
    int PageCount() const override { return count; }
    int CurrentPage() const override { return current; }
    void SelectPage(int index, bool save) override
    {
        selections.push_back(std::to_string(index) + (save ? " save" : ""));
        current = index;
    }
};

struct PortPanelTest : ::testing::Test {
    std::vector<std::string> log;
    RecordingWindow mixer{"mixer", &log, 1}, loaded{"loaded", &log, 2}, surface{"surface", &log, 3},
        wave{"wave", &log, 4}, channels{"channels", &log, 5}, keyboard{"keyboard", &log, 6};
    RecordingMorph morph;
    CPortPanelLogic panel{2};

    void SetUp() override
    {
        panel.SetPage(kPageMidiMixer, &mixer);
        panel.SetPage(kPageLoadedInstruments, &loaded);
        panel.SetPage(kPageControlSurface, &surface);
        panel.SetPage(kPageDistributedWave, &wave);
        panel.SetChannelWindow(&channels);
        panel.SetKeyboard(&keyboard);
        panel.SetMorph(&morph);
    }
};

TEST_F(PortPanelTest, AMeterTickReachesTheVisiblePageTheChannelWindowAndTheKeyboardOnly)
{
    wave.visible = true;
    // The expected 6 is the keyboard's answer, as the last window told; the 6 in the log strings
    // is the notification code.
    EXPECT_EQ(panel.BroadcastUpdate(kNotifyMeterTick, -1), 6);
    EXPECT_EQ(log, (std::vector<std::string>{"wave 6 -1", "channels 6 -1", "keyboard 6 -1"}));

    log.clear();
    // wave stays visible from the step before, so two pages are visible and the one earlier in
    // page order, surface, gets the tick alone.
    surface.visible = true;
    panel.BroadcastUpdate(kNotifyMeterTick, -1);
    EXPECT_EQ(log, (std::vector<std::string>{"surface 6 -1", "channels 6 -1", "keyboard 6 -1"})) << "the first visible";

    log.clear();
    surface.visible = wave.visible = false;
    panel.BroadcastUpdate(kNotifyMeterTick, -1);
    EXPECT_EQ(log, (std::vector<std::string>{"channels 6 -1", "keyboard 6 -1"})) << "no page visible";
}

TEST_F(PortPanelTest, OtherCodesReachEveryPageInOrderAndCodeSevenIsKept)
{
    // All pages are hidden here, which shows that visibility filters the meter tick and not this
    // code.
    EXPECT_EQ(panel.BroadcastUpdate(kNotifySelectedChannel, 9), 6) << "the last window's answer";
    EXPECT_EQ(log, (std::vector<std::string>{"mixer 7 9", "loaded 7 9", "surface 7 9", "wave 7 9", "channels 7 9",
                                             "keyboard 7 9"}));
    EXPECT_EQ(panel.SelectedChannel(), 9);

    // Absent windows are skipped.
    CPortPanelLogic bare(0);
    // With no channel window or keyboard set, surface is the only window told, and its answer 3
    // becomes the result.
    bare.SetPage(kPageControlSurface, &surface);
    log.clear();
    EXPECT_EQ(bare.BroadcastUpdate(kNotifyInstrumentLoaded, 3), 3);
    EXPECT_EQ(log, std::vector<std::string>{"surface 3 3"});
    EXPECT_EQ(CPortPanelLogic(1).BroadcastUpdate(1, -1), 0) << "no window: 0";
}

TEST_F(PortPanelTest, ShowingWritesCurrentTabAndTellsThePagesHidingDoesNot)
{
    // 9 and port 0 differ from what showing is expected to write, so a write while hiding would be
    // noticed.
    ASSERT_TRUE(WriteSettingInt(kSettingCurrentTab, 9));
    SetCurrentPort(0);
    morph.current = 2;
    panel.OnShow(false);
    EXPECT_EQ(log, std::vector<std::string>{"channels 11 -1"});
    EXPECT_EQ(ReadSettingInt(kSettingCurrentTab, 0), 9u) << "hiding writes nothing";
    EXPECT_EQ(GetCurrentPort(), 0);

    log.clear();
    panel.OnShow(true);
    // Neither the mixer page nor the keyboard is told about showing.
    EXPECT_EQ(log, (std::vector<std::string>{"loaded 10 -1", "surface 10 -1", "wave 10 -1", "channels 10 -1"}));
    EXPECT_EQ(ReadSettingInt(kSettingCurrentTab, 0), 2u);
    EXPECT_EQ(GetCurrentPort(), 2);
}

TEST_F(PortPanelTest, NextTabWrapsAndRestoreIgnoresATabBeyondThePages)
{
    morph.current = 3;
    EXPECT_EQ(panel.NextTab(), 1);
    // The first NextTab moved current to 0, so it is set again to test a plain step from 1 to 2.
    morph.current = 1;
    panel.NextTab();
    EXPECT_EQ(morph.selections, (std::vector<std::string>{"0", "2"})) << "3 -> 0, without storing";

    morph.selections.clear();
    ASSERT_TRUE(WriteSettingInt(kSettingCurrentTab, 3));
    EXPECT_EQ(panel.RestoreTab(), 1);
    ASSERT_TRUE(WriteSettingInt(kSettingCurrentTab, 4));
    panel.RestoreTab();
    // Of the three restores only the first selects: 3 is below 4 pages, 4 is not, and 3 is beyond
    // the 2 pages left here.
    morph.count = 2;
    ASSERT_TRUE(WriteSettingInt(kSettingCurrentTab, 3));
    panel.RestoreTab();
    EXPECT_EQ(morph.selections, std::vector<std::string>{"3"});

    // With no pages there is no index to wrap to, so the morph must not be called.
    morph.count = 0;
    morph.selections.clear();
    panel.NextTab();
    EXPECT_TRUE(morph.selections.empty()) << "no pages";
}

}  // namespace
