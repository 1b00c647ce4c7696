// The DSP station panel's routing of notifications to its pages.
#include <gtest/gtest.h>

#include "host/ports/dsp/dsp_common.h"
#include "host/ports/dsp/dsp_panel_logic.h"
#include "host/ports/dsp/tests/dsp_fakes.h"

namespace orbi::dsp {
namespace {

// Keeps the notifications in arrival order as (code, arg) pairs, so a test can check how many came
// as well as the last one. Visibility is a plain flag set by the test.
struct RecordingPage : CDspPageSink {
    bool visible = false;
    std::vector<std::pair<int, long>> got;
    void OnPanelNotify(int code, long arg) override { got.push_back({code, arg}); }
    bool IsPageVisible() const override { return visible; }
};

TEST(DspPanelRouter, MeterTicksReachTheVisiblePageOnlyOtherCodesAll)
{
    testing::FakeHost host;
    CDspPanelRouter router(&host);
    RecordingPage in, aux, master;
    router.SetPages(&in, &aux, &master);
    master.visible = true;
    router.BroadcastUpdate(kNotifyMeterTick, 0);
    EXPECT_TRUE(in.got.empty());
    EXPECT_TRUE(aux.got.empty());
    EXPECT_EQ(master.got.size(), 1u);
    master.visible = false;
    router.BroadcastUpdate(kNotifyMeterTick, 0);  // none visible
    EXPECT_EQ(master.got.size(), 1u);
    router.BroadcastUpdate(kNotifyConfig, 7);  // hidden panel: still all three
    for (RecordingPage* p : {&in, &aux, &master})
        EXPECT_EQ(p->got.back(), (std::pair<int, long>{kNotifyConfig, 7}));
}

TEST(DspPanelRouter, ShownStoresTheTabAndTellsTheCurrentPage)
{
    testing::FakeHost host;
    CDspPanelRouter router(&host);
    RecordingPage in, aux, master;
    router.SetPages(&in, &aux, &master);
    router.SetCurrent(1);
    router.OnShow(true);
    // Tab 1 is the second page given to SetPages, so the index lands in the profile and aux alone
    // hears of the showing, with -1 as the argument.
    EXPECT_EQ(host.profile["CurrentTab"], 1);
    EXPECT_TRUE(in.got.empty());
    EXPECT_EQ(aux.got, (std::vector<std::pair<int, long>>{{kNotifyShown, -1}}));
    router.OnShow(false);
    EXPECT_EQ(aux.got.back(), (std::pair<int, long>{kNotifyHidden, -1}));
    router.SetCurrent(2);
    // Three pages make the tabs 0 to 2, so the step after 2 wraps to 0.
    EXPECT_EQ(router.NextTab(), 0);
    // A stored 3 is one past the last tab and is refused with -1, while 2 is the highest value
    // restored.
    host.profile["CurrentTab"] = 3;
    EXPECT_EQ(router.RestoreTab(), -1);
    host.profile["CurrentTab"] = 2;
    EXPECT_EQ(router.RestoreTab(), 2);
}

TEST(DspPanelRouter, WithoutPagesNothingHappens)
{
    // With a null host and no SetPages call, the last three calls pass simply by returning without
    // touching either.
    CDspPanelRouter router(nullptr);
    EXPECT_FALSE(router.HasPages());
    router.BroadcastUpdate(kNotifyConfig, 0);
    router.BroadcastUpdate(kNotifyMeterTick, 0);
    router.OnShow(true);
}

}  // namespace
}  // namespace orbi::dsp
