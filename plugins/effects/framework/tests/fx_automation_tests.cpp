// The automation dialog's outcomes, renewing bindings and the controller selection dialog.
#include <gtest/gtest.h>

#include "plugins/effects/framework/fx_automation.h"
#include "plugins/effects/framework/tests/fx_fakes.h"

namespace orbi::fxed {
namespace {

// Drives the automation dialog's model without showing a window, against a fake effect instance
// that logs adds and removes as text. Bindings are written {channel, port, controller}, but the
// log reads register offset, then port/channel/controller. ConfigureAutomation() opens the model
// on a binding, lets a callback play the user, and returns true in the cases here where a binding
// was added or removed. The later tests keep bindings in a record and reapply them to the instance
// or reset them. kReg is the register's offset in the instance memory, hence the 652 in the log.
constexpr std::uint32_t kReg = 652;

TEST(FxAutomation, DialogListsAndOpening)
{
    const auto controllers = AutomationDialogModel::ControllerList();
    // Row 0 is "No Automation", so controller n sits in row n + 1: controller 7 is row 8, and the
    // last row, 122, is controller 121.
    ASSERT_EQ(controllers.size(), 123u);
    EXPECT_EQ(controllers[0], "No Automation");
    EXPECT_EQ(controllers[8], "7 Channel Volume");
    EXPECT_EQ(controllers.back(), "Fine Tune (Cents)");
    EXPECT_EQ(AutomationDialogModel::PortList()[3], "Corvane MidiOut : Port 4");
    EXPECT_EQ(AutomationDialogModel::ChannelList().size(), 16u);

    test::FakeInstance inst;
    // 0x82 is bit 7 plus 2. The flag bit must be dropped before the byte is used as a list row.
    inst.mem()[kReg + 1] = 0x82;  // port 2, waiting to be renewed
    inst.mem()[kReg + 2] = 9;
    AutomationDialogModel m;
    m.Open({0, 0, kNoController}, inst.mem() + kReg);
    EXPECT_EQ(m.controllerSelection, 0);
    EXPECT_EQ(m.portSelection, 2);
    EXPECT_EQ(m.channelSelection, 9);
    m.Open({0, 0, 7}, inst.mem() + kReg);
    EXPECT_EQ(m.controllerSelection, 8);
    inst.mem()[kReg + 1] = 0x07;  // bytes out of range are not offered
    inst.mem()[kReg + 2] = 40;
    m.Open({0, 0, 7}, inst.mem() + kReg);
    EXPECT_EQ(m.portSelection, 0);
    EXPECT_EQ(m.channelSelection, 0);
}

TEST(FxAutomation, BindRebindUnbindAndCancel)
{
    test::Prompts prompts;
    test::FakeInstance inst;
    std::uint8_t* reg = inst.mem() + kReg;
    tagFXBinding b{0, 0, kNoController};

    // "No Automation" on an unbound parameter: engine untouched, controller stays 255.
    EXPECT_FALSE(ConfigureAutomation(b, reg, [&](AutomationDialogModel& m) {
        m.controllerSelection = 0;
        EXPECT_EQ(m.Ok(true, &inst), AutomationDialogModel::Result::Close);
    }));
    EXPECT_TRUE(inst.calls.empty());
    EXPECT_EQ(b.controller, kNoController);

    // Row 7, port 1, channel 1 (selections 8, 0, 0).
    EXPECT_TRUE(ConfigureAutomation(b, reg, [&](AutomationDialogModel& m) {
        m.controllerSelection = 8;
        m.portSelection = 0;
        m.channelSelection = 0;
        m.Ok(true, &inst);
    }));
    EXPECT_EQ(inst.calls, std::vector<std::string>{"add 652 0/0/7"});
    EXPECT_EQ(b.controller, 7);

    // Rebinding removes the old binding first.
    EXPECT_TRUE(ConfigureAutomation(b, reg, [&](AutomationDialogModel& m) {
        // The port is left alone, so the 0 in "0/3/10" is what opening the dialog loaded. Row 11
        // is controller 10.
        m.controllerSelection = 11;
        m.channelSelection = 3;
        m.Ok(true, &inst);
    }));
    EXPECT_EQ(inst.calls, (std::vector<std::string>{"add 652 0/0/7", "remove 652", "add 652 0/3/10"}));

    // Cancel after changing the lists: nothing.
    EXPECT_FALSE(ConfigureAutomation(b, reg, [&](AutomationDialogModel& m) { m.controllerSelection = 1; }));
    EXPECT_EQ(inst.calls.size(), 3u);

    // Unbind: removed, the channel and port kept, controller 255.
    EXPECT_TRUE(ConfigureAutomation(b, reg, [&](AutomationDialogModel& m) {
        // Only the controller row is set here; channel 3 has to survive from the earlier binding
        // through the reopened dialog.
        m.controllerSelection = 0;
        m.Ok(true, &inst);
    }));
    EXPECT_EQ(inst.calls.back(), "remove 652");
    EXPECT_EQ(b.controller, kNoController);
    EXPECT_EQ(b.channel, 3);

    // No current component, no instance, no selection.
    AutomationDialogModel m;
    m.Open(b, reg);
    // Row 5 stays selected for the next two failures, so the model itself must put the controller
    // back to kNoController. Each step expects a different text from the one before, so a prompt
    // that never came would fail the check on back().
    m.controllerSelection = 5;
    EXPECT_EQ(m.Ok(false, &inst), AutomationDialogModel::Result::Close);
    EXPECT_EQ(prompts.texts.back(), "Sorry, could not map controller.");
    EXPECT_EQ(m.Fields().controller, kNoController);
    EXPECT_EQ(m.Ok(true, nullptr), AutomationDialogModel::Result::Close);
    EXPECT_EQ(prompts.texts.back(), "Invalid Effects Interface, Sorry");
    EXPECT_EQ(m.Fields().controller, kNoController);
    // The same null instance gives another outcome once row 0 is chosen: unbinding keeps the
    // dialog open, binding closes it.
    m.controllerSelection = 0;
    EXPECT_EQ(m.Ok(true, nullptr), AutomationDialogModel::Result::StayOpen);
    EXPECT_EQ(prompts.texts.back(), "Invalid Instance pointer sorry");
    m.controllerSelection = -1;
    EXPECT_EQ(m.Ok(true, &inst), AutomationDialogModel::Result::StayOpen);
    EXPECT_EQ(prompts.texts.back(), "Please Select a controller first");
    m.Open(b, nullptr);
    EXPECT_EQ(prompts.texts.back(), "Invalid MAREG for automation");
}

TEST(FxAutomation, ReapplySkipsUnboundAndOutOfRangeBindings)
{
    test::FakeInstance inst;
    FxRecord r{};
    SetRecordBinding(r, 300, {1, 2, 7});
    SetRecordBinding(r, 303, {0, 0, kNoController});
    SetRecordBinding(r, 306, {0, 4, 7});    // port out of range
    SetRecordBinding(r, 309, {16, 0, 7});   // channel out of range
    SetRecordBinding(r, 312, {0, 0, 130});  // controller out of range: none
    SetRecordBinding(r, 315, {15, 3, 121});
    // Each pair is {record offset, register offset}. The adds do not follow record order: 315 goes
    // to register 8 and comes before 300 at register 16. Binding {1, 2, 7} is logged as 2/1/7.
    ReapplyAutomation(r, inst.mem(), &inst, {{315, 8}, {300, 16}, {303, 24}, {306, 32}, {309, 40}, {312, 48}});
    EXPECT_EQ(inst.calls, (std::vector<std::string>{"add 8 3/15/121", "add 16 2/1/7"}));
}

TEST(FxAutomation, ControllerSelectionsAndResetAll)
{
    test::Prompts prompts;
    test::FakeInstance inst;
    ControllerSelectionModel model({{1, "A", {300, 8}}, {2, "B", {303, 16}}});
    FxRecord r{};
    SetRecordBinding(r, 300, {0, 0, 11});
    SetRecordBinding(r, 303, {0, 0, kNoController});
    // This dialog shows the long name in full, without the cut made by GetControllerName().
    EXPECT_EQ(model.Texts(r), (std::vector<std::string>{ControllerLongName(11), "NOT SELECTED"}));
    inst.automated[8] = true;
    inst.bound = false;
    EXPECT_FALSE(model.ResetAll(r, &inst));
    EXPECT_EQ(prompts.texts.back(), "Reset Automation Failed");
    EXPECT_FALSE(model.ResetAll(r, nullptr));
    inst.bound = true;
    ASSERT_TRUE(model.ResetAll(r, &inst));
    // One entry in the log also proves that the two failed resets logged nothing, and that
    // register 16, which was never bound, got no remove.
    EXPECT_EQ(inst.calls, std::vector<std::string>{"remove 8"});
    EXPECT_EQ(model.Texts(r), (std::vector<std::string>{"NOT SELECTED", "NOT SELECTED"}));
}

}  // namespace
}  // namespace orbi::fxed
