// The effect instance window's logic: one entry per instance, one component window shared by
// the instances a component edits, removal, and the pages' show and hide.
#include <gtest/gtest.h>

#include "host/ports/dsp/effect_instances.h"
#include "host/ports/dsp/tests/dsp_fakes.h"

namespace orbi::dsp {
namespace {

using testing::FakeEditor;

EffectRef Inst(int n) { return reinterpret_cast<EffectRef>(std::uintptr_t(0x1000 + n)); }

struct InstancesFixture : ::testing::Test {
    CEffectInstanceModel model;
    FakeEditor reverb{256}, chorus{257};
    void SetUp() override { model.SetCreated(true); }
    void Open(FakeEditor& c, int n, int page)
    {
        model.AddEditor(&c, Inst(n), "label " + std::to_string(n), c.GetEffectId() - 256, page);
        model.SelectEditor(&c, Inst(n), page);
        model.ShowPage(ShowCommand::Show, page);
    }
};

TEST_F(InstancesFixture, OpeningTwiceAddsOneEntry)
{
    Open(reverb, 1, 0);
    Open(reverb, 1, 0);
    EXPECT_EQ(model.Entries(0).size(), 1u);
    EXPECT_EQ(reverb.creates, 1);
    EXPECT_TRUE(model.PopupVisible());
    EXPECT_EQ(model.Current(0)->instance, Inst(1));
    EXPECT_TRUE(reverb.PaneWindowVisible());
    // Labels are cut to 63 characters; a page other than 0 and 1 does nothing.
    model.AddEditor(&reverb, Inst(9), std::string(100, 'x'), 0, 0);
    EXPECT_EQ(model.Entries(0).back()->label.size(), 63u);
    model.AddEditor(&reverb, Inst(10), "x", 0, 2);
    model.RemoveEditor(Inst(9), 2);
    EXPECT_EQ(model.Entries(0).size(), 2u);
}

TEST_F(InstancesFixture, TwoInstancesOfOneComponentShareItsWindow)
{
    Open(reverb, 1, 0);
    Open(reverb, 2, 0);
    reverb.log.clear();
    const int attaches = reverb.attaches;
    model.OnSelectEntry(model.Entries(0)[0].get());
    EXPECT_EQ(model.Current(0)->instance, Inst(1));
    EXPECT_EQ(reverb.attached, Inst(1));
    EXPECT_GT(reverb.attaches, attaches);
    EXPECT_TRUE(reverb.PaneWindowVisible());
    EXPECT_TRUE(reverb.log.empty()) << "the window stays; no hide, no new show";
    EXPECT_EQ(model.ListSelection(0), 0);

    // Another component: the old one's pane is hidden, the new one's shown.
    Open(chorus, 3, 0);
    EXPECT_FALSE(reverb.shown);
    EXPECT_TRUE(chorus.PaneWindowVisible());
}

TEST_F(InstancesFixture, RemovingTheCurrentEntrySelectsTheFirstRemaining)
{
    Open(reverb, 1, 1);
    Open(chorus, 2, 1);
    Open(reverb, 3, 1);
    Open(chorus, 7, 0);  // page 0 is the one shown
    ASSERT_EQ(model.ShownPage(), 0);
    model.RemoveEditor(Inst(3), 1);
    ASSERT_EQ(model.Entries(1).size(), 2u);
    EXPECT_EQ(model.Current(1)->instance, Inst(1));
    EXPECT_EQ(model.ListSelection(1), 0);
    EXPECT_TRUE(model.PopupVisible());
    // Removing a page's last entry hides the popup.
    model.RemoveEditor(Inst(7), 0);
    EXPECT_FALSE(model.PopupVisible());
    // An instance not listed: nothing.
    model.RemoveEditor(Inst(42), 1);
    EXPECT_EQ(model.Entries(1).size(), 2u);
}

TEST_F(InstancesFixture, ClearPageHidesAndEmpties)
{
    Open(reverb, 1, 0);
    model.remembered[0] = true;
    model.ClearPage(0);
    EXPECT_TRUE(model.Entries(0).empty());
    EXPECT_FALSE(model.PopupVisible());
    EXPECT_FALSE(model.remembered[0]);
    EXPECT_FALSE(reverb.PaneWindowVisible());
    EXPECT_EQ(model.Current(0), nullptr);
}

TEST_F(InstancesFixture, ShowingAPageSwapsListsAndPanes)
{
    Open(reverb, 1, 0);
    Open(chorus, 2, 1);
    EXPECT_TRUE(model.ListVisible(1));
    EXPECT_FALSE(model.ListVisible(0));
    EXPECT_FALSE(reverb.PaneWindowVisible());
    EXPECT_TRUE(chorus.PaneWindowVisible());
    model.ShowPage(ShowCommand::Show, 0);
    EXPECT_TRUE(reverb.PaneWindowVisible());
    EXPECT_FALSE(chorus.PaneWindowVisible());
    EXPECT_EQ(model.HideAll(), 1);
    EXPECT_FALSE(model.PopupVisible());
}

TEST_F(InstancesFixture, AComponentWithoutWindowIsNeitherMovedNorShown)
{
    FakeEditor blind(258, /*givesWindow*/ false);
    Open(blind, 1, 0);
    EXPECT_FALSE(blind.HasPaneWindow());
    EXPECT_FALSE(blind.PaneWindowVisible());
    EXPECT_EQ(model.Entries(0).size(), 1u);
}

}  // namespace
}  // namespace orbi::dsp
