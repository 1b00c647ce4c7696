// The reverb (TQE1) and chorus/flanger (TQE2) editors' values side by side: block maps,
// records, names, the first paint's record, the engine both ways, automation order, the
// program choice.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/profile/profile.h"
#include "plugins/effects/framework/tests/fx_fakes.h"
#include "plugins/effects/tqe1/tqe1_effect.h"
#include "plugins/effects/tqe2/tqe2_effect.h"

namespace orbi::fxed::modfx {
namespace {

using test::FakeInstance;

// Checks the two modulation editors against literal offsets, bytes and texts, so that a shift in
// the saved record or the engine block shows up at once. The table tests pin the static layout,
// the engine tests move records into a fake block and back, and the ModFxState tests run once per
// effect through an EditorState. Those bind the state to the fake instance first, then initialise
// it, then act and compare the logged calls in order. Expected call lists are built from each
// spec's own tables, so one test body serves both effects.
struct Expected {
    const char* name;
    // `reg` is an offset into the engine block, while `value` and `binding` are offsets into the
    // preset record; `code` is what SetParamValue takes to pick the parameter.
    std::uint32_t reg;
    std::size_t value, binding;
    int code;
};

void ExpectTable(const ModFxSpec& spec, const std::vector<Expected>& want)
{
    const auto& params = spec.table().params;
    // A wrong size ends this helper before the loop can index past the shorter list; the calling
    // test itself goes on.
    ASSERT_EQ(params.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_STREQ(params[i].name, want[i].name);
        EXPECT_EQ(params[i].reg, want[i].reg);
        EXPECT_EQ(params[i].value, want[i].value);
        EXPECT_EQ(params[i].binding, want[i].binding);
        EXPECT_EQ(params[i].code, want[i].code);
    }
}

TEST(ModFxTables, ParameterTablesMapRecordAndRegisters)
{
    // Registers lie 8 bytes apart. The step from 716 to 732 leaves out 724, which holds the preset
    // index and is not a parameter.
    ExpectTable(tqe1::Spec(), {{"Effect", 668, 272, 308, 2},
                               {"Dry", 676, 276, 326, 3},
                               {"RoomSize", 684, 336, 311, 8},
                               {"PreDelay", 692, 340, 314, 9},
                               {"Decay", 700, 348, 320, 11},
                               {"Damping", 708, 344, 317, 10},
                               {"Diffusion", 716, 352, 323, 12},
                               {"High Freq", 732, 288, 302, 6},
                               {"MidFreq", 740, 284, 299, 5},
                               {"Low Freq", 748, 280, 296, 4},
                               {"Mid Frequency Cutoff", 756, 292, 305, 7},
                               {"Depth", 764, 356, 364, 14},
                               {"Speed", 772, 360, 367, 13}});
    // The chorus shares the mixer and contour registers with the reverb, but its record differs:
    // Dry's binding is at 323 here and at 326 there, and 700 and 708 carry no parameter.
    ExpectTable(tqe2::Spec(), {{"Effect", 668, 272, 308, 2},
                               {"Dry", 676, 276, 323, 3},
                               {"Delay", 684, 344, 320, 10},
                               {"FeedBack", 692, 340, 317, 11},
                               {"High Freq", 732, 288, 302, 6},
                               {"MidFreq", 740, 284, 299, 5},
                               {"Low Freq", 748, 280, 296, 4},
                               {"Mid Frequency Cutoff", 756, 292, 305, 7},
                               {"Depth", 764, 336, 314, 9},
                               {"Speed", 772, 332, 311, 8}});
    for (const ModFxSpec* spec : {&tqe1::Spec(), &tqe2::Spec()}) {
        EXPECT_EQ(spec->PresetIndexOffset(), 724u);
        EXPECT_EQ(spec->ReadyOffset(), kxfx::kModFxReadyOffset);
        EXPECT_EQ(spec->InputGainOffsetInRecord(), 268u);
        // Input gain: code 1 writes the code byte unchanged.
        FakeInstance inst;
        FxRecord r{};
        // The input gain is kept out of the parameter table, so the loop below does not reach it
        // and it needs its own check.
        spec->SetParamValue(inst.mem(), r, 48, 1);
        EXPECT_EQ(inst.mem()[660], 48);
        for (const Param& p : spec->table().params) {
            spec->SetParamValue(inst.mem(), r, 200, p.code);
            // Values are limited to 127 on the way into the block: 200 arrives as 127 for each
            // parameter, not as its low bits.
            EXPECT_EQ(inst.mem()[p.reg], 127) << p.name;
        }
    }
    EXPECT_EQ(tqe1::Spec().EffectId(), 256);
    EXPECT_EQ(tqe2::Spec().EffectId(), 257);
    EXPECT_EQ(tqe1::Spec().RecordBytes(), 400u);
    EXPECT_EQ(tqe2::Spec().RecordBytes(), 376u);
    EXPECT_STREQ(tqe1::Spec().PresetFile(), "TQE1.ini");
    EXPECT_STREQ(tqe2::Spec().PresetFile(), "TQE2.ini");
}

// Every field a distinct value; the serialised bytes checked at their offsets.
TEST(ModFxTables, ReverbRecordSerialisesFieldByField)
{
    tqe1::tagFXPreset p{};
    std::strcpy(p.name, "Hall");
    p.userDefined = 1;
    p.inputGainCode = 48;
    p.effect = 10, p.dry = 11, p.low = 12, p.mid = 13, p.high = 14, p.split = 15;
    // Channel, port and controller get different patterns, so swapped bytes are noticed: binding 5
    // becomes 5, 1, 25.
    for (int i = 0; i < 11; ++i)
        p.bindings[i] = {std::uint8_t(i), std::uint8_t(i % 4), std::uint8_t(20 + i)};
    p.roomSize = 30, p.preDelay = 31, p.damping = 32, p.decay = 33, p.diffusion = 34, p.depth = 35, p.speed = 36;
    p.depthBinding = {5, 1, 40};
    p.speedBinding = {6, 2, 41};
    for (int i = 0; i < 6; ++i)
        p.switches[i] = i % 2;
    std::uint8_t out[400];
    tqe1::SerializePreset(p, out);
    // Five bytes are compared so that the terminating zero after "Hall" counts as well.
    EXPECT_EQ(std::memcmp(out, "Hall\0", 5), 0);
    auto at = [&](std::size_t o) { return GetInt(out, o); };
    EXPECT_EQ(at(264), 1);
    EXPECT_EQ(at(268), 48);
    const std::pair<std::size_t, int> ints[] = {{272, 10}, {276, 11}, {280, 12}, {284, 13}, {288, 14}, {292, 15},
                                                {336, 30}, {340, 31}, {344, 32}, {348, 33}, {352, 34}, {356, 35},
                                                {360, 36}};
    for (auto [o, v] : ints)
        EXPECT_EQ(at(o), v) << o;
    // Bindings: channel, port, controller; Low .. Dry at 296 + 3 i.
    for (int i = 0; i < 11; ++i) {
        // Eleven bindings of three bytes run from 296 to 328; the last one, i = 10, starts at 326,
        // which is Dry's binding in the parameter table.
        EXPECT_EQ(out[296 + 3 * i], i);
        EXPECT_EQ(out[297 + 3 * i], i % 4);
        EXPECT_EQ(out[298 + 3 * i], 20 + i);
    }
    const std::uint8_t chorusBindings[6] = {5, 1, 40, 6, 2, 41};
    // Depth and speed do not follow the other eleven: their bindings sit together at 364 and 367,
    // behind the reverb's own values.
    EXPECT_EQ(std::memcmp(out + 364, chorusBindings, 6), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(at(372 + 4u * unsigned(i)), i % 2);
    // These bytes belong to no field: they lie after the eleven bindings, after the speed binding
    // and after the last switch, which ends at 395. They must come out as zero, since the record
    // is compared and stored as raw bytes.
    for (std::size_t o : {329, 330, 335, 370, 371, 396, 399})
        EXPECT_EQ(out[o], 0) << o;
    // And back, byte for byte.
    std::uint8_t again[400];
    // Going through the struct and back would lose a field that only one direction handles, even
    // if the offsets above are right.
    tqe1::SerializePreset(tqe1::DeserializePreset(out), again);
    EXPECT_EQ(std::memcmp(out, again, 400), 0);
}

TEST(ModFxTables, ChorusRecordSerialisesFieldByField)
{
    tqe2::tagFXPreset p{};
    std::strcpy(p.name, "Flange");
    p.userDefined = 1;
    p.inputGainCode = 112;
    p.effect = 10, p.dry = 11, p.low = 12, p.mid = 13, p.high = 14, p.split = 15;
    for (int i = 0; i < 10; ++i)
        p.bindings[i] = {std::uint8_t(i), std::uint8_t(i % 4), std::uint8_t(20 + i)};
    p.speed = 30, p.depth = 31, p.feedback = 32, p.delay = 33;
    // The pattern is the reverse of the reverb test's, 1, 0, 1, 0, 1, 0, so the first switch is
    // seen as set here.
    for (int i = 0; i < 6; ++i)
        p.switches[i] = 1 - i % 2;
    std::uint8_t out[376];
    tqe2::SerializePreset(p, out);
    auto at = [&](std::size_t o) { return GetInt(out, o); };
    EXPECT_EQ(std::memcmp(out, "Flange\0", 7), 0);
    const std::pair<std::size_t, int> ints[] = {{264, 1},  {268, 112}, {272, 10}, {276, 11}, {280, 12}, {284, 13},
                                                {288, 14}, {292, 15},  {332, 30}, {336, 31}, {340, 32}, {344, 33}};
    for (auto [o, v] : ints)
        EXPECT_EQ(at(o), v) << o;
    for (int i = 0; i < 10; ++i) {
        // Ten bindings end at 325, one fewer than the reverb, so the value fields start at 332
        // instead of 336.
        EXPECT_EQ(out[296 + 3 * i], i);
        EXPECT_EQ(out[297 + 3 * i], i % 4);
        EXPECT_EQ(out[298 + 3 * i], 20 + i);
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(at(352 + 4u * unsigned(i)), 1 - i % 2);
    // The gaps here are 326 to 331 and 348 to 351. There is none at the end, as the last switch
    // takes 372 to 375 of the 376 bytes.
    for (std::size_t o : {326, 331, 348, 351})
        EXPECT_EQ(out[o], 0) << o;
    std::uint8_t again[376];
    tqe2::SerializePreset(tqe2::DeserializePreset(out), again);
    EXPECT_EQ(std::memcmp(out, again, 376), 0);
}

// Rows of 32 characters and a zero, byte for byte.
std::string Row(const char* text) { return std::string(text) + std::string(32 - std::strlen(text), ' '); }

TEST(ModFxTables, NameTablesByteForByte)
{
    const char* reverb[26] = {"(0) Default Patch", "(1) Hall 1 (large)", "(2) Hall 1 (medium)", "(3) Hall 1 (small)",
                              "(4) Hall 1 (bright)", "(5) Hall1+Chorus1 (medium)", "(6) Hall1+Chorus2 (small)",
                              "(7) Chorus1 + Echo", "(8)  Super Flange + Echo", "(9) Smooth Plate (large)",
                              "(10) Smooth Plate (medium)", "(11) Smooth Plate (small)", "(12) Smooth Plate (bright)",
                              "(13) Plate+Chorus1 (reflect)", "(14) Plate+Chorus2 (reflect)", "(15) Echo",
                              "(16) Super Flange + Echo", "(17) Chamber 1", "(18) Chamber 2", "(19) Chamber 3",
                              "(20) Chamber 4", "(21) Chamber 5", "(22) Physical Extreme", "(23) Chorus + Echo",
                              "(24) Super Flange + Echo", "(25) Mystery Hall"};
    for (int n = 0; n < 32; ++n) {
        // The reverb has 26 names of its own; rows 26 to 31 repeat rows 2 to 7, so n = 26 shows
        // "(2) Hall 1 (medium)".
        const std::string want = Row(reverb[n < 26 ? n : n - 24]);
        // The 33rd byte is the terminator, which the padding to 32 characters must leave in place.
        EXPECT_EQ(std::memcmp(tqe1::kBuiltinNames[n], want.c_str(), 33), 0) << n;
        EXPECT_EQ(tqe1::Spec().BuiltinName(n), want);
    }
    const char* chorus[16] = {"(0) Default Patch", "(1) Super Chorus", "(2) Resonant Phaser (set dry=0)",
                              "(3) Phase Resonator", "(4) Stereo Slap + Long Flange", "(5) Rotary I (set wet/dry mix)",
                              "(6) Chorus6", "(7) Chorus 7", "(8) Super Chorus 2", "(9) Rotary II (set wet/dry mix)",
                              "(10)Chorus3", "(11)Chorus4", "(12)Slap Flange", "(13) Stereo Chorus (mix wet/dry)",
                              "(14) Unknown", "(15) Unknown"};
    for (int n = 0; n < 32; ++n) {
        // The chorus has 16 names and the second half of the table repeats them, so row 17 equals
        // row 1, number in the text included.
        const std::string want = Row(chorus[n % 16]);
        EXPECT_EQ(std::memcmp(tqe2::kBuiltinNames[n], want.c_str(), 33), 0) << n;
    }
    EXPECT_EQ(tqe2::Spec().BuiltinName(16), Row("(0) Default Patch"));
    // Indexes the pad reaches past the table.
    for (const ModFxSpec* spec : {&tqe1::Spec(), &tqe2::Spec()}) {
        EXPECT_EQ(spec->BuiltinCount(), 32);
        // An index of 32 or more must not read the table; the name is then just the number in
        // brackets, without padding.
        EXPECT_EQ(spec->BuiltinName(32), "(32)");
        EXPECT_EQ(spec->BuiltinName(127), "(127)");
    }
}

TEST(ModFxTables, ControllerNamesAreCutPerEditor)
{
    // A controller row whose long name has `n` characters.
    auto rowOf = [](std::size_t n) {
        // Looks for a row by the length of its name instead of naming a controller, so the cut is
        // tested exactly at its limit. It gives -1 when no name has that length, and the asserts
        // below stop on that before the value is used as a row.
        for (int row = 0; row < kControllerRows; ++row)
            if (ControllerLongName(row).size() == n)
                return row;
        return -1;
    };
    for (auto [cut, whole, longer] : {std::tuple{std::size_t(17), 17u, 18u}, {std::size_t(20), 20u, 21u}}) {
        const int a = rowOf(whole), b = rowOf(longer);
        ASSERT_GE(a, 0) << whole;
        ASSERT_GE(b, 0) << longer;
        EXPECT_EQ(GetControllerName({0, 0, std::uint8_t(a)}, cut), ControllerLongName(a));
        // A name may be exactly `cut` long and stay whole. One character more and it is cut, then
        // gets the dots on top: with a cut of 17, an 18-character name becomes 20 characters.
        EXPECT_EQ(GetControllerName({0, 0, std::uint8_t(b)}, cut), ControllerLongName(b).substr(0, cut) + "...");
    }
    EXPECT_EQ(GetControllerName({0, 0, kNoController}, 17), "NOT SELECTED");
}

// ---- the engine both ways ----------------------------------------------------------------------

TEST(ModFxEngine, RecordsReachTheBlockAndComeBack)
{
    for (const ModFxSpec* spec : {&tqe1::Spec(), &tqe2::Spec()}) {
        SCOPED_TRACE(spec->EffectId());
        FakeInstance inst;
        std::uint8_t* b = inst.mem();
        FxRecord r{};
        SetRecordInt(r, 268, 48);  // -12 dB
        int v = 1;
        // Each parameter gets its own number, 1, 2, 3 and so on, so two swapped registers cannot
        // pass.
        for (const Param& p : spec->table().params)
            SetRecordInt(r, p.value, v++);
        const std::size_t sw = spec->table().switches;
        // In pairs the flags are 1,0 then 0,1 then 1,1, and the three switch bytes checked below
        // hold 0x20, 0x40 and 0x60. The six flags thus share three bytes, and each byte sees a
        // different combination.
        const int flags[6] = {1, 0, 0, 1, 1, 1};
        for (int i = 0; i < 6; ++i)
            SetRecordInt(r, sw + 4u * unsigned(i), flags[i]);
        b[636] = 0xFF;  // other bits cleared on writing
        spec->WriteRecordToEngine(b, r);
        EXPECT_EQ(b[660], 48);
        v = 1;
        for (const Param& p : spec->table().params)
            EXPECT_EQ(b[p.reg], v++) << p.name;
        EXPECT_EQ(b[636], 0x20);
        EXPECT_EQ(b[644], 0x40);
        EXPECT_EQ(b[652], 0x60);
        EXPECT_EQ(b[724], 0);  // the program index is no parameter
        FxRecord back{};
        // Reading starts from an empty record, so whatever matches afterwards must have come from
        // the block.
        spec->ReadEngineState(b, back, true);
        EXPECT_EQ(RecordInt(back, 268), 48);
        for (const Param& p : spec->table().params)
            EXPECT_EQ(RecordInt(back, p.value), RecordInt(r, p.value)) << p.name;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(RecordInt(back, sw + 4u * unsigned(i)), flags[i]) << i;
        // No block: nothing happens.
        spec->ReadEngineState(nullptr, back, true);
        spec->WriteRecordToEngine(nullptr, back);
    }
}

// Default record: the reverb takes an automated register's binding from the register, the
// chorus none; neither keeps what the memory held before.
TEST(ModFxEngine, FirstPaintRecords)
{
    FakeInstance inst;
    std::uint8_t* b = inst.mem();
    // +684 (RoomSize / Delay) automated: port 2 with the refresh bit, channel 9, controller 7.
    b[684 + 1] = 0x82, b[684 + 2] = 9, b[684 + 3] = 7;
    inst.automated[684] = true;
    // The register holds a controller number, but the instance does not report it as automated,
    // and that report decides.
    b[692 + 3] = 12;  // not automated: ignored
    FxRecord r;
    // A fill that is neither zero nor a default exposes each checked byte that DefaultRecord fails
    // to set.
    r.fill(0xAB);
    tqe1::Spec().DefaultRecord(r, b, &inst);
    EXPECT_EQ(RecordName(r), "Default");
    for (const Param& p : tqe1::Spec().table().params) {
        const tagFXBinding want = p.reg == 684 ? tagFXBinding{9, 2, 7} : tagFXBinding{0, 0, kNoController};
        const tagFXBinding got = RecordBinding(r, p.binding);
        EXPECT_EQ(got.channel, want.channel) << p.name;
        EXPECT_EQ(got.port, want.port) << p.name;
        EXPECT_EQ(got.controller, want.controller) << p.name;
    }
    for (std::size_t o : {329, 335, 370, 371, 396, 399})
        EXPECT_EQ(r[o], 0) << o;

    r.fill(0xAB);
    // Register 684 is still automated on this instance, yet the chorus record must show no
    // controller for it.
    tqe2::Spec().DefaultRecord(r, b, &inst);
    for (const Param& p : tqe2::Spec().table().params) {
        EXPECT_EQ(r[p.binding + 2], kNoController) << p.name;
        // The starting values depend on the pane: parameters drawn on the mixer begin at 0 and the
        // others at 50.
        EXPECT_EQ(RecordInt(r, p.value), p.redraw.pane == kPaneMixer ? 0 : 50) << p.name;
    }
}

// Through the view's state: the first paint, automation renewal and Reset All.
class ModFxState : public ::testing::TestWithParam<const ModFxSpec*> {
protected:
    void SetUp() override
    {
        // Saved presets would otherwise carry over between tests and change record numbers and
        // list lengths.
        std::filesystem::remove(orbi::profile::ProfilePath(GetParam()->PresetFile()));
        // The ready word is set before a state is bound, with the effect's own id as its value.
        inst.SetWord(kxfx::kModFxReadyOffset, std::uint32_t(GetParam()->EffectId()));
    }
    const ModFxSpec& spec() const { return *GetParam(); }
    // Builds the line FakeInstance logs for an add, port before channel. The name must exist in
    // the effect's table, as the result of Find is used unchecked.
    std::string Add(const char* name, int port, int channel, int controller) const
    {
        return "add " + std::to_string(spec().Find(name)->reg) + " " + std::to_string(port) + "/" +
               std::to_string(channel) + "/" + std::to_string(controller);
    }
    FakeInstance inst;
    test::Prompts prompts;
};

TEST_P(ModFxState, RefreshRenewsTheFourteenSlots)
{
    EditorState::RefreshAutomation(spec(), &inst);
    std::vector<std::string> want;
    // From 668 to 772 in steps of 8 makes 14 slots. This is more than either parameter table has:
    // 724 is included for both effects, and 700 and 708 for the chorus.
    for (std::uint32_t at = 668; at <= 772; at += 8)
        want.push_back("refresh " + std::to_string(at));
    EXPECT_EQ(inst.calls, want);
    inst.calls.clear();
    // Without a block there is no address to form a register from, so no call may be made.
    inst.bound = false;
    EditorState::RefreshAutomation(spec(), &inst);
    EXPECT_TRUE(inst.calls.empty());
}

TEST_P(ModFxState, LoadingAPresetReAddsItsBindingsInOrder)
{
    EditorState state(spec(), {});
    ASSERT_TRUE(state.Bind(&inst));
    state.Initialise();
    FxRecord& r = state.Current();
    int controller = 1;
    // Distinct bindings tie each logged call to one parameter: the thirteenth gets controller 13,
    // channel 13 and port 1.
    for (const Param& p : spec().table().params)
        SetRecordBinding(r, p.binding, {std::uint8_t(controller % 16), std::uint8_t(controller % 4), std::uint8_t(controller)}),
            ++controller;
    state.ReapplyAutomation();
    std::vector<std::string> want;
    // The order comes from the effect's own `reapply` list, which is separate from the order of
    // the parameter table.
    for (const char* name : spec().table().reapply) {
        const Param* p = spec().Find(name);
        const tagFXBinding b = RecordBinding(r, p->binding);
        want.push_back(Add(name, b.port, b.channel, b.controller));
    }
    // The log was not cleared after Initialise, so equality also shows that binding and
    // initialising made no automation calls.
    EXPECT_EQ(inst.calls, want);
    EXPECT_EQ(want.size(), spec().table().params.size());
}

TEST_P(ModFxState, ResetAllRemovesInItsOrderAndClearsEveryBinding)
{
    EditorState state(spec(), {});
    ASSERT_TRUE(state.Bind(&inst));
    state.Initialise();
    FxRecord& r = state.Current();
    for (const Param& p : spec().table().params) {
        // Both sides are set up, the instance's registers and the record's bindings, because a
        // reset has to clear the two together.
        inst.automated[p.reg] = true;
        SetRecordBinding(r, p.binding, {1, 1, 7});
    }
    ControllerSelectionModel model(spec().SelectionRows(r), spec().ResetOrder(r));
    EXPECT_EQ(model.Rows().size(), spec().table().params.size());
    ASSERT_TRUE(model.ResetAll(r, &inst));
    std::vector<std::string> want;
    // Removal follows the `reset` list and not the order of the rows shown in the dialog.
    for (const char* name : spec().table().reset)
        want.push_back("remove " + std::to_string(spec().Find(name)->reg));
    EXPECT_EQ(inst.calls, want);
    EXPECT_EQ(model.Texts(r), std::vector<std::string>(spec().table().params.size(), "NOT SELECTED"));
    for (const Param& p : spec().table().params)
        EXPECT_EQ(r[p.binding + 2], kNoController) << p.name;
    // A saved and reloaded preset re-adds nothing.
    inst.calls.clear();
    state.Save([&](FxRecord& rec) { return state.Store().SaveNew(rec, "Plain"); });
    state.Load([&](FxRecord& rec) { return state.Store().FindByName(rec, "Plain"); });
    // rfind with position 0 tests only the start of the line. Other calls may be logged during the
    // load; only adds are ruled out.
    for (const std::string& call : inst.calls)
        EXPECT_NE(call.rfind("add", 0), 0u) << call;
    // Without a block: told, nothing changes.
    inst.bound = false;
    // The binding is put back first, so that a reset which fails but still clears the record would
    // be caught.
    SetRecordBinding(r, spec().Find("Dry")->binding, {1, 1, 7});
    EXPECT_FALSE(model.ResetAll(r, &inst));
    EXPECT_EQ(prompts.texts.back(), "Reset Automation Failed");
    EXPECT_EQ(r[spec().Find("Dry")->binding + 2], 7);
}

TEST_P(ModFxState, ProgramChoiceListsThirtyTwoRowsThenUserPresets)
{
    EditorState state(spec(), {});
    ASSERT_TRUE(state.Bind(&inst));
    state.Initialise();
    SetRecordInt(state.Current(), 268, 48);
    FxRecord saved = state.Current();
    // The copy is saved so that the state's current record is not the one SaveNew writes its name
    // into.
    ASSERT_TRUE(state.Store().SaveNew(saved, "Mine"));
    const auto list = state.ChooserList();
    ASSERT_EQ(list.size(), 33u);
    EXPECT_EQ(list[32], "Mine" + std::string(kUserSuffix));
    state.SelectPreset(31);
    // Rows 0 to 31 are built-in programs, and the row number itself goes into the block's program
    // index.
    EXPECT_EQ(inst.mem()[724], 31);
    EXPECT_EQ(state.ProgramName(), spec().BuiltinName(31));
    state.SelectPreset(32);
    // Row 32 is the first user preset. The program index becomes 1 rather than 32, so the name has
    // to come from the state and not from that byte.
    EXPECT_EQ(inst.mem()[724], 1);
    EXPECT_EQ(state.ProgramSource(), 1);
    EXPECT_EQ(state.ProgramName(), "Mine");
    // A -12 dB record loads back as -12 dB.
    EXPECT_EQ(inst.mem()[660], 48);
    EXPECT_EQ(RecordInt(state.Current(), 268), 48);
}

// A saved record rereads byte for byte; the reverb's overwrite of a listed preset chosen
// without a typed name tells nothing once done (the chorus' says so, as the framework does).
TEST_P(ModFxState, SavedRecordsRereadAndTheListedOverwrite)
{
    EditorState state(spec(), {});
    ASSERT_TRUE(state.Bind(&inst));
    state.Initialise();
    FxRecord record = state.Current();
    // The values are arbitrary bytes, not legal settings: offset 264 starts as 56, from 1848
    // modulo 256. The store must carry them without checking or correcting them.
    for (std::size_t i = 264; i < spec().RecordBytes(); ++i)
        record[i] = std::uint8_t(i * 7);
    ASSERT_TRUE(state.Store().SaveNew(record, "Hall"));
    FxRecord back{};
    ASSERT_TRUE(state.Store().Read(1, back));
    // FxRecord is larger than either effect's record, so only the RecordBytes that are stored can
    // be compared.
    EXPECT_EQ(std::memcmp(back.data(), record.data(), spec().RecordBytes()), 0);
    const bool reverb = &spec() == &tqe1::Spec();
    SaveDialogModel save(state.Store(), reverb);
    save.Open("");
    save.Select(0);
    // SaveNew has already left its own message, which must not count towards the exact list
    // checked below.
    prompts.texts.clear();
    prompts.answers = {IDYES};
    FxRecord changed = record;
    // Flipping each bit guarantees a different byte: offset 300 goes from 52 to 203, so a skipped
    // overwrite cannot pass.
    changed[300] ^= 0xFF;
    EXPECT_EQ(save.Ok(changed), SaveDialogModel::Result::Saved);
    const std::vector<std::string> asked{"Are you Sure you want to overwrite the selected Effect?"};
    auto told = asked;
    if (!reverb)
        told.push_back("User Settings file Updated");
    EXPECT_EQ(prompts.texts, told);
    ASSERT_TRUE(state.Store().Read(1, back));
    EXPECT_EQ(back[300], changed[300]);
}

INSTANTIATE_TEST_SUITE_P(Both, ModFxState, ::testing::Values(&tqe1::Spec(), &tqe2::Spec()),
                         [](const auto& info) { return info.param->EffectId() == 256 ? "Reverb" : "Chorus"; });

TEST(ModFxEngine, ApplyingARecordCarriesTheReverbsChorusPart)
{
    FxRecord applied{}, current{};
    for (std::size_t i = 264; i < 400; ++i)
        applied[i] = std::uint8_t(i);
    tqe1::Spec().CopyCarriedBindings(current, applied);
    // The carried range is 14 bytes: the depth and speed values at 356 to 363 and their bindings
    // at 364 to 369. The source bytes there are 100 to 113, none of them zero, so a missed copy
    // shows.
    for (std::size_t i = 264; i < 400; ++i)
        EXPECT_EQ(current[i], (i >= 356 && i < 370) ? applied[i] : 0) << i;
    FxRecord chorus{};
    tqe2::Spec().CopyCarriedBindings(chorus, applied);
    EXPECT_EQ(chorus, FxRecord{});
}

TEST(ModFxEngine, RefreshRedrawsOnlyWhatChanged)
{
    FxRecord a{}, b{};
    auto changed = [&](const ModFxSpec& spec, const char* name) {
        // Starting from `a` again each time keeps the masks apart; otherwise earlier changes would
        // add their bits to later results.
        b = a;
        SetRecordInt(b, spec.Find(name)->value, 5);
        return spec.Compare(a, b, 0, 0);
    };
    const ModFxSpec& reverb = tqe1::Spec();
    EXPECT_EQ(changed(reverb, "RoomSize").pane[kPaneMidiControl], 2u);
    EXPECT_EQ(changed(reverb, "Diffusion").pane[kPaneMidiControl], 0x20u);
    EXPECT_EQ(changed(reverb, "Low Freq").pane[kPaneContour], 2u);
    EXPECT_EQ(changed(reverb, "Effect").pane[kPaneMixer], 4u);
    EXPECT_NE(changed(reverb, "Speed").pane[kPaneBlockChange], 0u);
    const ModFxSpec& chorus = tqe2::Spec();
    EXPECT_EQ(changed(chorus, "Speed").pane[kPaneMidiControl], 2u);
    EXPECT_EQ(changed(chorus, "Delay").pane[kPaneMidiControl], 0x10u);
    // The block-change pane reacts to the reverb's speed but not to the chorus' depth, which
    // belongs to the MIDI control pane there.
    EXPECT_EQ(changed(chorus, "Depth").pane[kPaneBlockChange], 0u);
    // The input gain is not compared; the clip bit and a switch redraw the mixer.
    b = a;
    SetRecordInt(b, 268, 112);
    EXPECT_FALSE(reverb.Compare(a, b, 0, 0).Any());
    // The records are the same here, so the redraw comes only from the two status words, 0 and
    // 0x10.
    EXPECT_EQ(reverb.Compare(a, a, 0, 0x10).pane[kPaneMixer], 0x20u);
    b = a;
    // Offset 20 is the sixth switch, as each takes four bytes.
    SetRecordInt(b, tqe2::rec::kSwitches + 20, 1);
    EXPECT_EQ(chorus.Compare(a, b, 0, 0).pane[kPaneMixer], 0x20u);
}

// The chorus editor's automation dialog texts: a controller chosen without an instance is
// told and leaves no controller; without a component another text.
TEST(ModFxEngine, ChorusAutomationDialogTexts)
{
    const AutomationTexts chorus{"Remove Automation", "Sorry, Could not map controller", "Effect Interface Pointer not valid"};
    EXPECT_EQ(AutomationDialogModel::ControllerList(chorus.firstEntry).front(), "Remove Automation");
    FakeInstance inst;
    test::Prompts prompts;
    AutomationDialogModel model;
    model.Open({0, 0, 4}, inst.mem() + 772);
    // Row 0 is the entry that removes automation, so row 2 stands for a real choice of controller.
    model.controllerSelection = 2;
    EXPECT_EQ(model.Ok(true, nullptr, chorus), AutomationDialogModel::Result::Close);
    EXPECT_EQ(model.Fields().controller, kNoController);
    // The component check and the instance check are separate: this call has an instance but no
    // component and gets the mapping text, while the call above was the reverse. Both close the
    // dialog.
    EXPECT_EQ(model.Ok(false, &inst, chorus), AutomationDialogModel::Result::Close);
    EXPECT_EQ(prompts.texts, (std::vector<std::string>{"Effect Interface Pointer not valid", "Sorry, Could not map controller"}));
}

// The reverb's gain text keeps the number two wide.
TEST(ModFxEngine, PaddedInputGainText)
{
    // The spacing differs from step to step, as in " 0 dB" and "+ 6dB", so the strings are
    // compared exactly. The last step is 27 positions wide instead of 25 and still adds 6 dB.
    const std::pair<int, const char*> steps[] = {{0, "-12 dB"}, {25, "-6 dB"}, {50, " 0 dB"}, {75, "+ 6dB"}, {102, "+12dB"}};
    for (auto [position, text] : steps)
        EXPECT_EQ(InputGainText(position, true), text) << position;
}

TEST(ModFxEngine, ChorusPartFollowsTheStatusBits)
{
    FakeInstance inst;
    // Either of the two lowest bits is enough to show the part. 0x10 is the clip bit and must not,
    // and a null block counts as having no such part.
    for (auto [bits, shown] : {std::pair{0u, false}, {1u, true}, {2u, true}, {0x10u, false}}) {
        inst.SetWord(8, bits);
        EXPECT_EQ(HasChorusPart(inst.mem()), shown) << bits;
    }
    EXPECT_FALSE(HasChorusPart(nullptr));
}

}  // namespace
}  // namespace orbi::fxed::modfx
