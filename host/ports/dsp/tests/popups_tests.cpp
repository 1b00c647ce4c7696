// The mixer popups' logic: the effect choice's lists and keys, the send level law and Pre box,
// the automation popup's defaults and OK, the output choice's lines.
#include <gtest/gtest.h>

#include "host/core/strings/host_strings.h"
#include "host/ports/dsp/mixer_popups.h"
#include "host/ports/dsp/tests/dsp_fakes.h"

namespace orbi::dsp {
namespace {

using host::HostString;
using testing::FakeEditors;
using testing::FakeEngine;
using testing::FakeHost;

// Keeps the order of the items and drops their data and effect, so a whole list can be compared
// with its expected lines at once.
std::vector<std::string> Texts(const std::vector<EffectChoiceItem>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.text);
    return out;
}

TEST(EffectChoice, OnlyTheLastInsertCanChange)
{
    FakeEngine engine;
    FakeEditors editors;
    engine.Install(256, "Reverb");
    engine.Install(257, "Chorus");
    // Two effects that must stay out of every list below: 258 has an editor but is installed with
    // false, and 259 is installed normally but has no editor.
    engine.Install(258, "Unreadable", false);
    engine.Install(259, "No Editor");
    editors.Add(256);
    editors.Add(257);
    editors.Add(258);
    const StageRef ch{StageKind::Input, 4};
    // Two inserts fill slots 0 and 1 of the channel, so slot 1 is the last insert and slot 2 the
    // first empty one.
    engine.Insert(ch, 256);
    engine.Insert(ch, 257);
    const std::string remove = HostString(host::IDS_DSP_REMOVE_EFFECT);
    // Slot 0 is filled but not the last, so on the input page the list shrinks to one message
    // line, told apart from an effect by its data value.
    EXPECT_EQ(Texts(BuildEffectChoice(&engine, &editors, ch, 0, PageVariant::Inputs)),
              std::vector<std::string>{HostString(host::IDS_DSP_LAST_INSERT_ONLY)});
    EXPECT_EQ(BuildEffectChoice(&engine, &editors, ch, 0, PageVariant::Inputs)[0].data, kChoiceLastInsertOnly);
    // The last filled slot can be replaced or emptied, so Remove leads the list. The empty slot
    // after it gets the same effects without Remove.
    EXPECT_EQ(Texts(BuildEffectChoice(&engine, &editors, ch, 1, PageVariant::Inputs)),
              (std::vector<std::string>{remove, "Reverb", "Chorus"}));
    EXPECT_EQ(Texts(BuildEffectChoice(&engine, &editors, ch, 2, PageVariant::Inputs)),
              (std::vector<std::string>{"Reverb", "Chorus"}));
    // The bus variant offers the effects for a filled slot that is not the last, without Remove.
    const StageRef bus{StageKind::Bus, 1};
    // The same effect may sit in a stage twice; what counts for the list is the position of the
    // slot, here 0 as not the last and 1 as the last.
    engine.Insert(bus, 256);
    engine.Insert(bus, 256);
    EXPECT_EQ(Texts(BuildEffectChoice(&engine, &editors, bus, 0, PageVariant::AuxBusses)),
              (std::vector<std::string>{"Reverb", "Chorus"}));
    EXPECT_EQ(Texts(BuildEffectChoice(&engine, &editors, bus, 1, PageVariant::AuxBusses)),
              (std::vector<std::string>{remove, "Reverb", "Chorus"}));
}

TEST(EffectChoice, NoEditorComponentNoEffects)
{
    // An installed effect alone is not enough: with no editor registered, one message line is
    // left. A null engine ends in the same kChoiceNone data.
    FakeEngine engine;
    engine.Install(256, "Reverb");
    FakeEditors none;
    const auto items = BuildEffectChoice(&engine, &none, {StageKind::Input, 0}, 0, PageVariant::Inputs);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "Sorry no effects available");
    EXPECT_EQ(items[0].data, kChoiceNone);
    EXPECT_EQ(BuildEffectChoice(nullptr, &none, {}, 0, PageVariant::Inputs)[0].data, kChoiceNone);
}

TEST(EffectChoice, DownDownEnterAppliesTheItemReached)
{
    // The effect references are made-up addresses that the test compares and does not follow.
    std::vector<EffectChoiceItem> items = {{kChoiceRemove, nullptr, "Remove...."},
                                           {kChoiceEffect, reinterpret_cast<EffectRef>(0x10), "A"},
                                           {kChoiceEffect, reinterpret_cast<EffectRef>(0x20), "B"}};
    CEffectChoicePopup popup;
    std::vector<std::pair<int, EffectRef>> applied;
    popup.apply = [&](int strip, int slot, const EffectChoiceItem& item) {
        EXPECT_EQ(strip, 3);
        EXPECT_EQ(slot, 2);
        applied.push_back({item.data, item.effect});
    };
    popup.Show(items, 3, 2);
    EXPECT_EQ(popup.selection, 0);
    // KeyStep comes before SelectionChanged, the order in which the dialog delivers them: the key
    // is seen first, then the list moves its row. That is how the popup knows that the change to
    // row 1, and then to row 2, came from the keyboard and must not apply yet. Activate then
    // applies row 2, reference 0x20, and closes the popup.
    popup.KeyStep();
    popup.SelectionChanged(1);
    popup.KeyStep();
    popup.SelectionChanged(2);
    EXPECT_TRUE(applied.empty());
    popup.Activate(popup.selection);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].second, reinterpret_cast<EffectRef>(0x20));
    EXPECT_FALSE(popup.visible);
    popup.FocusLost();  // handled: nothing more
    EXPECT_EQ(applied.size(), 1u);

    // A mouse selection applies at once; losing the focus applies "no change" (data 0).
    popup.Show(items, 3, 2);
    popup.SelectionChanged(1);
    EXPECT_EQ(applied.back().second, reinterpret_cast<EffectRef>(0x10));
    popup.Show(items, 3, 2);
    popup.FocusLost();
    EXPECT_EQ(applied.back().first, kChoiceNone);
    EXPECT_FALSE(popup.visible);
}

TEST(SendLevelPopup, LevelFollowsTheDragAndThePreBoxTheModeByte)
{
    struct Case {
        int y, travel, level;
    };
    // The expected levels agree with 127 - (y - 8) * 127 / travel in integer division. For y 28
    // that is 20 * 127 / 138 = 18 and 127 - 18 = 109; for y 77 it is 69 * 127 / 138 = 63 and 127 -
    // 63 = 64.
    for (const Case& c : {Case{8, 138, 127}, Case{8 + 138, 138, 0}, Case{28, 138, 109}, Case{8 + 69, 138, 64}})
        EXPECT_EQ(ClampLevel(SendLevelFromY(c.y, c.travel)), c.level) << "y " << c.y;
    // A popup 171 high with a knob 11 high gives the travel of 138 used in the cases above.
    EXPECT_EQ(SendLevelTravel(171, 11), 138);

    FakeEngine engine;
    FakeHost host;
    kx::tagVChannel& l = engine.channels[0];
    kx::tagVChannel& r = engine.channels[1];
    CAuxSendLevelPopup popup;
    popup.host = &host;
    // The right channel is the one shown, with Link on. A level of 200 is cut to 127 and written
    // to send 3 of both channels, yet the host is told of one modification, not two.
    popup.Show(&r, &l, &r, 3, /*link*/ true);
    popup.SetLevel(200);
    EXPECT_EQ(l.send[3].value, 127);
    EXPECT_EQ(r.send[3].value, 127);
    EXPECT_EQ(host.modified, 1);
    EXPECT_FALSE(popup.PreTicked());
    popup.TogglePre();
    // The box is the inverse of the stored byte: postFader 0 means Pre is ticked.
    EXPECT_EQ(l.postFader[3], 0);
    EXPECT_EQ(r.postFader[3], 0);
    EXPECT_TRUE(popup.PreTicked());
    // End drops the level to 0 and Up then raises it by one step, to 1. The right channel keeps
    // that 1 for the unlinked check further down.
    popup.Key(Key::End);
    EXPECT_EQ(r.send[3].value, 0);
    popup.Key(Key::Up);
    EXPECT_EQ(r.send[3].value, 1);
    popup.FocusLost();
    EXPECT_FALSE(popup.visible);
    // Unlinked: the shown block alone.
    popup.Show(&l, &l, &r, 3, false);
    popup.SetLevel(40);
    EXPECT_EQ(l.send[3].value, 40);
    EXPECT_EQ(r.send[3].value, 1);
}

TEST(AutomationPopup, DefaultsNoneAndTheSameController)
{
    FakeEngine engine;
    FakeHost host;
    // The name source is static and so shared by all popups. It is set back to nullptr after the
    // check so that it does not leak into other tests.
    CMidiAutomationPopup::controllerNames = [] { return std::vector<std::string>{"Bank Select", "Modulation Wheel"}; };
    // "None" goes in front of the names, so row n stands for controller n - 1: row 8 below is
    // controller 7.
    EXPECT_EQ(CMidiAutomationPopup::ControllerItems(),
              (std::vector<std::string>{"None", "Bank Select", "Modulation Wheel"}));
    CMidiAutomationPopup::controllerNames = nullptr;

    kx::tagVChannel& c = engine.channels[0];
    const StageRef stage{StageKind::Input, 0};
    CMidiAutomationPopup popup;
    popup.host = &host;
    // The empty second target means that one register is automated alone. It has no binding yet,
    // so the popup starts on row 0, "None", with the first port and channel.
    popup.Show(&engine, {stage, &c.volume}, {});
    EXPECT_EQ(popup.controller, 0);
    EXPECT_EQ(popup.port, 0);
    EXPECT_EQ(popup.channel, 0);

    EXPECT_TRUE(popup.Ok(8, 2, 5));  // controller 7 on port 3, channel 6
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"auto+ 2 5 7"}));
    EXPECT_FALSE(popup.visible);
    EXPECT_EQ(host.modified, 1);

    // Shown again: the automated register's bytes, the port without its bound bit.
    popup.Show(&engine, {stage, &c.volume}, {});
    EXPECT_EQ(popup.controller, 8);
    EXPECT_EQ(popup.port, 2);
    EXPECT_EQ(popup.channel, 5);
    // The same controller, port and channel: nothing, the popup stays open.
    EXPECT_FALSE(popup.Ok(8, 2, 5));
    EXPECT_TRUE(popup.visible);
    EXPECT_EQ(engine.calls.size(), 1u);
    // The same controller on another channel is bound again.
    EXPECT_TRUE(popup.Ok(8, 2, 9));
    // A changed binding is removed before the new one is added, hence "auto-" between the two
    // "auto+" calls.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"auto+ 2 5 7", "auto-", "auto+ 2 9 7"}));
    // "None" removes.
    popup.Show(&engine, {stage, &c.volume}, {});
    EXPECT_TRUE(popup.Ok(0, 0, 0));
    EXPECT_EQ(engine.calls.back(), "auto-");
    EXPECT_FALSE(engine.IsAutomated(stage, &c.volume));

    // Two registers (Link): both bound.
    popup.Show(&engine, {stage, &engine.channels[0].pan}, {{StageKind::Input, 1}, &engine.channels[1].pan});
    // Row 2 is controller 1, and one OK binds it to the pan registers of both channels.
    EXPECT_TRUE(popup.Ok(2, 0, 0));
    EXPECT_TRUE(engine.IsAutomated(stage, &engine.channels[0].pan));
    EXPECT_TRUE(engine.IsAutomated(stage, &engine.channels[1].pan));
}

TEST(OutputChoice, LinesOfTheEnabledPairsAndNoOutputAppliesNothing)
{
    FakeEngine engine;
    // Pair i carries outputs 2i + 1 and 2i + 2, so pairs 0 and 2 read as 1,2 and 5,6.
    engine.enableMap[0] = 1;
    engine.enableMap[2] = 1;
    engine.enableMap[5] = 2;  // only 1 counts as enabled
    const auto items = BuildOutputChoice(&engine);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "Test Card Outputs 1,2");
    EXPECT_EQ(items[1].text, "Test Card Outputs 5,6");

    COutputChoicePopup popup;
    std::vector<std::pair<int, int>> applied;
    popup.apply = [&](int strip, int index) { applied.push_back({strip, index}); };
    popup.Show(items, 4, 1, true);
    // The current value counts lines of the list, not output pairs: 1 selects the second line,
    // which is pair 2. The index handed to apply is compared as a line in the same way.
    EXPECT_EQ(popup.selection, 1);
    popup.KeyStep();
    popup.SelectionChanged(0);
    EXPECT_TRUE(applied.empty());
    popup.Activate(0);
    EXPECT_EQ(applied, (std::vector<std::pair<int, int>>{{4, 0}}));

    // Without the engine host the enabled pairs no longer matter, and a single message line is
    // built.
    engine.engineHost = false;
    const auto none = BuildOutputChoice(&engine);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].text, "Sorry no outputs available");
    popup.Show(none, 4, 0, true);
    popup.Activate(0);
    EXPECT_EQ(applied.size(), 1u) << "the message line is no output";
    // Without a block no line is selected. Losing the focus applies nothing here, unlike the
    // effect choice, which reports kChoiceNone.
    popup.Show(items, 4, 0, false);
    EXPECT_EQ(popup.selection, -1);
    popup.FocusLost();
    EXPECT_EQ(applied.size(), 1u);
}

TEST(PopupPlacement, KeptInsideThePage)
{
    // The third argument moves the popup left of the given x: 300 - 114 = 186. It fits there, so y
    // stays at 100.
    EXPECT_EQ(PlacePopup(300, 100, 114, 1000, 460, 200, 150).x, 186);
    EXPECT_EQ(PlacePopup(300, 100, 114, 1000, 460, 200, 150).y, 100);
    // 950 + 200 passes the page width of 1000, so x becomes 790; 400 + 150 passes the height of
    // 460, so y becomes 296.
    EXPECT_EQ(PlacePopup(950, 400, 0, 1000, 460, 200, 150).x, 1000 - 200 - 10);
    EXPECT_EQ(PlacePopup(950, 400, 0, 1000, 460, 200, 150).y, 460 - 150 - 14);
}

}  // namespace
}  // namespace orbi::dsp
