// The tap delay editor's values and logic: block and record tables, names, time conversions
// and entry, the knob, the refresh diff, automation orders, and the view state on them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/profile/profile.h"
#include "plugins/effects/framework/tests/fx_fakes.h"
#include "plugins/effects/tqe3/tqe3_effect.h"

namespace orbi::tqe3 {
namespace {

using fxed::FxRecord;
using fxed::test::FakeInstance;
using fxed::test::Prompts;

// Runs each of the 14 codes against a fresh, zeroed block and then looks at all 1548 bytes, so a
// code that writes the right byte and also a stray one still fails.
TEST(Tqe3Tables, TypeCodesWriteTheirBlockBytes)
{
    // code -> block offset (selected tap 2 for the tap rows)
    const std::pair<int, std::uint32_t> table[] = {
        {1, 644}, {2, 652}, {3, 660}, {4, 732}, {5, 724}, {6, 716}, {7, 740}, {8, 844},
        {9, 852}, {10, 860}, {11, 868}, {12, 876}, {13, 756}, {14, 748},
    };
    FxRecord r{};
    r[rec::kSelectedTap] = 2;
    // Codes 8 to 12 depend on the selected tap. Registers of a tap start at 764 + 40 * tap and lie
    // 8 apart, so tap 2 gives 844 for code 8 and 876 for code 12. The other codes have fixed
    // offsets.
    for (auto [code, offset] : table) {
        FakeInstance inst;
        Spec().SetParamValue(inst.mem(), r, 99, code);
        for (std::uint32_t at = 0; at < 1548; ++at)
            ASSERT_EQ(inst.mem()[at], at == offset ? 99 : 0) << "code " << code << " at " << at;
    }
    FakeInstance inst;
    // This byte is shared with other bits, so the value is merged and not stored plainly: 0x81
    // with 0x40 gives 0xC1, while a plain store would lose bits 0 and 7.
    inst.mem()[612] = 0x81;
    Spec().SetParamValue(inst.mem(), r, 0x40, kCodeAutoPan);
    EXPECT_EQ(inst.mem()[612], 0xC1);
    Spec().SetParamValue(nullptr, r, 1, 2);  // no block: nothing
}

TEST(Tqe3Tables, RecordBytesFieldByField)
{
    // Each value is chosen to expose a layout mistake. 0x11223344 shows the byte order (0x44 at
    // 272, 0x11 at 275), and -1 must fill all four bytes of split. A tap takes 36 bytes from 316
    // on: five 4-byte values, five 3-byte bindings and one byte over. Tap 3 therefore starts at
    // 316 + 108, its value 4 at +16 and its binding 4 at +20 + 12 = +32.
    tagFXPreset p{};
    std::strcpy(p.name, "Slap");
    p.userDefined = 1;
    p.inputGainCode = 96;
    p.effect = 0x11223344;
    p.split = -1;
    p.effectBinding = {1, 2, 3};
    p.tap[3].value[4] = 0x55;
    p.tap[3].binding[4] = {4, 5, 6};
    p.selectedTap = 3;
    p.speedBinding = {7, 8, 9};
    p.switches[5] = 1;
    p.tapButtons = 0x40404080;
    p.autoPanBits = 0x60;
    std::uint8_t bytes[516];
    SerializePreset(p, bytes);
    const std::pair<std::size_t, std::uint8_t> at[] = {
        {0, 'S'},   {4, 0},     {264, 1},   {268, 96},  {272, 0x44}, {275, 0x11}, {292, 0xFF}, {295, 0xFF},
        {308, 1},   {310, 3},   {460, 3},   {475, 7},   {477, 9},    {500, 1},    {504, 0x80}, {505, 0x40},
        {508, 0x60}, {316 + 108 + 16, 0x55}, {316 + 108 + 32, 4}, {316 + 108 + 34, 6}};
    for (auto [offset, value] : at)
        EXPECT_EQ(bytes[offset], value) << offset;
    // The round trip compares two serialised images, so a field that is lost or moved on the way
    // back shows up as differing bytes.
    const tagFXPreset back = DeserializePreset(bytes);
    std::uint8_t again[516];
    SerializePreset(back, again);
    EXPECT_EQ(std::memcmp(bytes, again, 516), 0);
}

TEST(Tqe3Tables, BuiltinNamesByteForByte)
{
    const char* names[8] = {"(0)   Default Patch             ", "(1) Multi Tap Delay + Auto Pan  ",
                            "(2) Multi Tap 2 + Auto Pan      ", "(3) Auto Pan (single)           ",
                            "(4) Auto Pan (LR double reverse)", "(5) Tight Stereo Slaps          ",
                            "(6) LR Opposite Autopan+slaps   ", "(7)   Default Patch             "};
    for (int i = 0; i < 8; ++i) {
        // 33 bytes take in the terminator, and the length check then proves that the name fills
        // all 32 places. The padding spaces are part of the name and BuiltinName keeps them.
        EXPECT_EQ(std::memcmp(kBuiltinNames[i], names[i], 33), 0) << i;
        EXPECT_EQ(std::strlen(kBuiltinNames[i]), 32u);
        EXPECT_EQ(Spec().BuiltinName(i), names[i]);
    }
    // Past the eight table entries the name is made from the number alone, so an index the table
    // does not cover still gives a text.
    EXPECT_EQ(Spec().BuiltinName(8), "(8)");
    EXPECT_EQ(Spec().BuiltinName(127), "(127)");
}

// Samples for a tempo are one beat's length, 60 * rate / bpm: 60 * 44100 / 120 = 22050 and 60 *
// 48000 / 45 = 64000.
TEST(Tqe3Time, ConversionsAtTheEngineRate)
{
    EXPECT_EQ(MillisecondsToSamples(500, 44100), 22050);
    EXPECT_EQ(MillisecondsToSamples(500, 48000), 24000);
    EXPECT_EQ(SamplesToMilliseconds(24000, 48000), 500);  // back at the same rate
    EXPECT_EQ(BpmToSamples(120, 44100), 22050);
    EXPECT_EQ(BpmToSamples(45, 48000), 64000);
    EXPECT_EQ(MillisecondsToBpm(500), 120);
    EXPECT_EQ(MillisecondsToBpm(0), 0);  // a fresh instance: no division by zero
    EXPECT_EQ(SamplesToMilliseconds(-5, 44100), 0);
    // 1451 ms at 96000 would be 139296 samples, more than the 131068 that SetTapDelayLength stores
    // at most, so the limit has to be applied in the conversion too.
    EXPECT_EQ(MillisecondsToSamples(1451, 96000), kMaxTapSamples);
}

// Walks the entry through its modes. From normal, one Cycle gives BPM and a second gives msec;
// Commit returns to normal, so each later part of the test counts its cycles from there. The beep
// counter is never reset, so its expected values add up over the whole test.
TEST(Tqe3Time, EntryModesClampAndBeep)
{
    int beeps = 0;
    TapTimeEntry e([&] { ++beeps; });
    e.Recompute(0, 44100);
    EXPECT_EQ(e.Bpm(), 0);
    e.Cycle(0, 44100);
    EXPECT_EQ(e.Mode(), TapTimeEntry::kBpm);
    // Each digit shifts the number by one decimal place: 1, 12, 120. Commit then turns 120 BPM
    // into 60 * 44100 / 120 = 22050 samples, which is 500 ms.
    for (int d : {1, 2, 0})
        e.Digit(d);
    EXPECT_EQ(e.EntryText(), "BPM:           120");
    EXPECT_EQ(e.Commit(44100), 22050);
    EXPECT_EQ(e.Milliseconds(), 500);
    EXPECT_EQ(e.Mode(), TapTimeEntry::kNormal);
    EXPECT_EQ(beeps, 0);

    e.Cycle(22050, 44100);
    e.Cycle(22050, 44100);
    ASSERT_EQ(e.Mode(), TapTimeEntry::kMsec);
    EXPECT_EQ(e.Milliseconds(), 500);
    // Typing starts a new number although 500 ms is already held. If the digits were appended to
    // it, the first one would give 5005 and run into the upper limit.
    for (int d : {5, 0, 0})
        e.Digit(d);
    EXPECT_EQ(e.Commit(44100), 22050);
    EXPECT_EQ(e.Milliseconds(), 500);

    e.Cycle(0, 44100), e.Cycle(0, 44100);
    // The upper limit acts while typing: 2, 20 and 200 pass, then 2000 becomes 1451 with one beep.
    // Backspace works on the limited number, so it leaves 145 and not 200.
    for (int d : {2, 0, 0, 0})
        e.Digit(d);
    EXPECT_EQ(e.Number(), 1451);
    EXPECT_EQ(beeps, 1);
    e.Backspace();
    EXPECT_EQ(e.Number(), 145);
    e.Backspace(), e.Backspace(), e.Backspace();
    // The lower limit waits for Commit, because the first digit of a valid number is often below
    // it. Here 30 is accepted silently, and Commit raises it to 60 ms, or 2646 samples, with the
    // second beep.
    e.Digit(3), e.Digit(0);
    EXPECT_EQ(e.Commit(44100), 60 * 44100 / 1000);
    EXPECT_EQ(e.Milliseconds(), 60);
    EXPECT_EQ(beeps, 2);

    e.Cycle(0, 44100);  // BPM
    for (int d : {2, 0, 0, 0})
        e.Digit(d);
    EXPECT_EQ(e.Number(), 1000);
    // 1000 loses three digits and leaves 1. Commit raises that to 45 BPM with the fourth beep; the
    // third came when 2000 was cut to 1000.
    e.Backspace(), e.Backspace(), e.Backspace();
    EXPECT_EQ(e.Commit(44100), BpmToSamples(45, 44100));
    EXPECT_EQ(beeps, 4);
}

// A tap's length word is at 128 + 4 * tap and holds samples times 4, so 22050 is stored as 88200.
// Its change bit in word 0 is 27 - tap, and the second call must leave the first tap's bit set. A
// length of 1000000 is cut to 131068 before the multiplication.
TEST(Tqe3Time, TapLengthGoesBeforeItsChangeBit)
{
    FakeInstance inst;
    SetTapDelayLength(inst.mem(), 0, 22050);
    EXPECT_EQ(inst.Word(128), 88200u);
    EXPECT_EQ(inst.Word(0), 1u << 27);
    SetTapDelayLength(inst.mem(), 3, 1000000);
    EXPECT_EQ(inst.Word(140), 131068u * 4);
    EXPECT_EQ(inst.Word(0), (1u << 27) | (1u << 24));
    EXPECT_EQ(TapDelayLength(inst.mem(), 0), 22050);
}

TEST(Tqe3Knob, PositionsAndShiftSnap)
{
    // The position is x - 240, held within 0 to 109: 300 gives 60, while 235 gives 0 and 358 gives
    // 109. KnobValue stretches that range so that 109 reaches 127.
    const std::pair<int, int> xs[] = {{200, 0}, {235, 0}, {240, 0}, {300, 60}, {349, 109}, {358, 109}, {400, 109}};
    for (auto [x, p] : xs)
        EXPECT_EQ(KnobPosition(x), p) << x;
    EXPECT_EQ(KnobValue(109), 127);
    EXPECT_EQ(SnapDelay(KnobValue(KnobPosition(240 + 30))), 32);
    // The pairs sit on the edges of the snap ranges. 16 catches 6 to 19, 32 catches 28 to 39, 64
    // catches 56 to 74, and 111 goes to 127. Values between the ranges, such as 5, 20 and 110,
    // pass unchanged.
    const std::pair<int, int> snaps[] = {{5, 5}, {6, 16}, {19, 16}, {20, 20}, {28, 32}, {39, 32}, {56, 64},
                                         {74, 64}, {110, 110}, {111, 127}};
    for (auto [v, want] : snaps)
        EXPECT_EQ(SnapDelay(v), want) << v;
}

// Changes one field at a time and checks the mask of every pane, so a redraw asked of the wrong
// pane fails as well as a missing one. The selected tap's value n maps to bit 2 << n in the row
// pane. Split gives 0x1e, which includes the bits of Low, Mid and High, and a changed speed or
// depth redraws the whole program pane.
TEST(Tqe3Refresh, ChangedFieldsPickTheirPanesAndBits)
{
    FxRecord a{};
    a[rec::kSelectedTap] = 1;
    const struct {
        std::size_t field;
        int pane;
        unsigned bits;
    } table[] = {
        {rec::TapValue(1, 0), fxed::kPaneMidiControl, 2}, {rec::TapValue(1, 1), fxed::kPaneMidiControl, 4},
        {rec::TapValue(1, 2), fxed::kPaneMidiControl, 8}, {rec::TapValue(1, 3), fxed::kPaneMidiControl, 0x10},
        {rec::TapValue(1, 4), fxed::kPaneMidiControl, 0x20}, {rec::kLow, fxed::kPaneContour, 2},
        {rec::kMid, fxed::kPaneContour, 4}, {rec::kHigh, fxed::kPaneContour, 8}, {rec::kSplit, fxed::kPaneContour, 0x1e},
        {rec::kEffect, fxed::kPaneMixer, 4}, {rec::kDry, fxed::kPaneMixer, 8}, {rec::kSwitches + 20, fxed::kPaneMixer, 0x20},
        {rec::kDepth, fxed::kPaneBlockChange, ~0u}, {rec::kSpeed, fxed::kPaneBlockChange, ~0u},
    };
    for (const auto& row : table) {
        FxRecord b = a;
        b[row.field] = 5;
        const fxed::RedrawMasks m = Spec().Compare(a, b, 0, 0);
        for (int p = 0; p < fxed::kPaneCount; ++p)
            EXPECT_EQ(m.pane[p], p == row.pane ? row.bits : 0u) << row.field << " pane " << p;
    }
    EXPECT_FALSE(Spec().Compare(a, a, 0, 0).Any());
    // Equal records can still need a redraw: the last two arguments, 0 against 0x10, set the same
    // mixer bit 0x20 that a changed last switch sets.
    EXPECT_EQ(Spec().Compare(a, a, 0, 0x10).pane[fxed::kPaneMixer], 0x20u);
    FxRecord other = a;
    other[rec::TapValue(0, 0)] = 9;  // another tap's values are not shown
    EXPECT_FALSE(Spec().Compare(a, other, 0, 0).Any());
}

TEST(Tqe3Automation, OrdersAndRows)
{
    std::vector<std::uint32_t> regs = Spec().AutomatableRegisters();
    ASSERT_EQ(regs.size(), 28u);
    EXPECT_EQ(regs[0], 652u);
    EXPECT_EQ(regs[1], 660u);
    // After 652 and 660 come 26 registers in steps of 8: six shared ones from 716 to 756, then
    // five for each of the four taps from 764. The last is 716 + 8 * 25 = 916, which the final
    // refresh call confirms.
    for (std::size_t i = 2; i < regs.size(); ++i)
        EXPECT_EQ(regs[i], 716u + 8u * (i - 2));
    FakeInstance inst;
    fxed::EditorState::RefreshAutomation(Spec(), &inst);
    ASSERT_EQ(inst.calls.size(), 28u);
    EXPECT_EQ(inst.calls.back(), "refresh 916");

    FxRecord r{};
    Spec().DefaultRecord(r, nullptr, nullptr);
    // Set after DefaultRecord so that the defaults cannot replace it. ReapplyOrder reads the
    // selected tap, so the loop below binds that tap's parameters and the shared ones.
    r[rec::kSelectedTap] = 1;
    for (const auto& p : Spec().ReapplyOrder(r))
        fxed::SetRecordBinding(r, p.bindingOffset, {0, 0, 1});
    fxed::ReapplyAutomation(r, inst.mem(), &inst, Spec().ReapplyOrder(r));
    const std::vector<std::string> want = {"add 820 0/0/1", "add 804 0/0/1", "add 812 0/0/1", "add 828 0/0/1",
                                           "add 836 0/0/1", "add 748 0/0/1", "add 756 0/0/1", "add 660 0/0/1",
                                           "add 652 0/0/1", "add 716 0/0/1", "add 732 0/0/1", "add 724 0/0/1",
                                           "add 740 0/0/1"};
    // The first 28 calls are the refreshes from above and are skipped. The 13 that follow are tap
    // 1's five registers, 804 to 836, and eight shared ones; the order itself is part of what is
    // checked.
    EXPECT_EQ(std::vector<std::string>(inst.calls.begin() + 28, inst.calls.end()), want);

    // The dialog lists the same 13 parameters in an order of its own. Tap 1's bindings start at
    // 316 + 36 + 20 = 372 and lie 3 bytes apart, which gives 372 to 384 for Delay to Volume.
    const auto rows = Spec().SelectionRows(r);
    const struct {
        int id;
        const char* label;
        std::size_t binding;
        std::uint32_t reg;
    } dialog180[] = {{1023, "&Effect", 308, 652},   {1024, "&Dry", 311, 660},       {1021, "De&lay", 372, 804},
                     {1019, "&FeedBack", 375, 812}, {1020, "D&amping", 378, 820},  {1014, "&Pan", 381, 828},
                     {1022, "&Volume", 384, 836},   {1015, "&Low Freq", 296, 732}, {1017, "&MidFreq", 299, 724},
                     {1016, "&High Freq", 302, 716}, {1018, "Mid Frequency &Cutoff", 305, 740},
                     {1025, "&Speed", 475, 756},    {1026, "Dep&th", 472, 748}};
    ASSERT_EQ(rows.size(), 13u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].listId, dialog180[i].id);
        EXPECT_STREQ(rows[i].label, dialog180[i].label);
        EXPECT_EQ(rows[i].param.bindingOffset, dialog180[i].binding) << i;
        EXPECT_EQ(rows[i].param.registerOffset, dialog180[i].reg) << i;
    }
}

// ---- the view state on the tap delay ------------------------------------------------------

class Tqe3State : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Presets left by an earlier test would lengthen the chooser list and shift its positions,
        // so each test starts without the file.
        std::filesystem::remove(orbi::profile::ProfilePath("TQE3.ini"));
        // Replaces the real delay, so the tests do not wait. It notes the index in the block at
        // that moment, which reveals intermediate writes that the final value would hide.
        services.sleep = [this](int ms) { waits.push_back({ms, inst.mem()[blk::kPresetIndex]}); };
        state = std::make_unique<fxed::EditorState>(Spec(), services);
        inst.mem()[blk::kInputGain] = 80;
        inst.mem()[blk::kEffect] = 70;
        inst.mem()[blk::kPresetIndex] = 3;
        inst.SetWord(blk::kReady, 258);
        ASSERT_TRUE(state->Bind(&inst));
        state->Initialise();
    }
    Prompts prompts;
    FakeInstance inst;
    fxed::FxServices services;
    std::vector<std::pair<int, int>> waits;  // (ms, index while waiting)
    // Declared last and so destroyed first, while the instance, the services and the list that the
    // sleep hook writes to still exist.
    std::unique_ptr<fxed::EditorState> state;
};

TEST_F(Tqe3State, FirstPaintReadsTheEngineAndShowsItsProgram)
{
    EXPECT_EQ(fxed::RecordInt(state->Current(), rec::kEffect), 70);
    EXPECT_EQ(state->ProgramName(), kBuiltinNames[3]);
    EXPECT_EQ(state->CompareState(), 0);
    EXPECT_EQ(state->SnapshotB(), state->Current());
    // The name follows the index byte in the live block at once, without a Tick in between.
    inst.mem()[blk::kPresetIndex] = 50;
    EXPECT_EQ(state->ProgramName(), "(50)");
}

// Writing the index that is already there would be no change, so the active program is reached by
// a detour: another index, a wait, then the wanted one and a second wait. The detour goes to 1, or
// to 0 when 1 is itself the active program. A different program needs one write and one wait.
TEST_F(Tqe3State, ChoosingTheActiveProgramMakesTheEngineReloadIt)
{
    state->SelectPreset(3);
    EXPECT_EQ(waits, (std::vector<std::pair<int, int>>{{250, 1}, {250, 3}}));
    waits.clear();
    inst.mem()[blk::kPresetIndex] = 1;
    state->SelectPreset(1);
    EXPECT_EQ(waits, (std::vector<std::pair<int, int>>{{250, 0}, {250, 1}}));
    waits.clear();
    state->SelectPreset(5);
    EXPECT_EQ(waits, (std::vector<std::pair<int, int>>{{250, 5}}));
    EXPECT_EQ(state->ProgramName(), kBuiltinNames[5]);
}

TEST_F(Tqe3State, AZeroReadyWordEmptiesTheChooserAndIgnoresChoices)
{
    EXPECT_EQ(state->ChooserList().size(), 8u);
    // Zero in the ready word must stop SelectPreset before it touches anything: the index stays 3
    // and no wait takes place.
    inst.SetWord(blk::kReady, 0);
    EXPECT_TRUE(state->ChooserList().empty());
    state->SelectPreset(2);
    EXPECT_EQ(inst.mem()[blk::kPresetIndex], 3);
    EXPECT_TRUE(waits.empty());
}

TEST_F(Tqe3State, AUserPresetSetsItsNumberAsIndexAndItsAutomation)
{
    FxRecord saved = state->Current();
    fxed::SetRecordInt(saved, rec::kEffect, 33);
    fxed::SetRecordBinding(saved, rec::kEffectB, {2, 1, 7});
    ASSERT_TRUE(state->Store().SaveNew(saved, "mine"));
    FxRecord second = saved;
    ASSERT_TRUE(state->Store().SaveNew(second, "two"));
    const auto list = state->ChooserList();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[9], std::string("two") + fxed::kUserSuffix);
    // The list has eight built-in names first, so position 9 is the second user preset and 2 goes
    // into the index byte. Built-in program 2 has that index too, so the name must come from the
    // choice made and not from the byte alone.
    state->SelectPreset(9);  // user preset k = 2
    EXPECT_EQ(inst.mem()[blk::kPresetIndex], 2);
    EXPECT_EQ(inst.mem()[blk::kEffect], 33);
    EXPECT_EQ(state->ProgramName(), "two");
    // The binding was set as {2, 1, 7} but the call reads 1/2/7: its first two members reach the
    // instance in the opposite order.
    EXPECT_EQ(inst.calls.back(), "add 652 1/2/7");

    // A record that cannot be read leaves the current one as it was.
    const FxRecord before = state->Current();
    // Replaces the first saved preset, at list position 8, with a text far too short for a full
    // record, so that reading it fails.
    ASSERT_TRUE(WritePrivateProfileStringA("Reverb Room Settings", "Room 1", "00", "TQE3.ini"));
    state->SelectPreset(8);
    EXPECT_EQ(prompts.texts.back(), "Sorry could not load User settings file");
    EXPECT_EQ(state->Current(), before);
}

// State 1 shows snapshot A, the edited values, and state 0 shows B. CompareClick returns true only
// when the click changes the half shown, so clicking A while A is shown gives false. Leaving A
// stores the edit, which is why Effect 100 is still there on the way back.
TEST_F(Tqe3State, CompareSwitchKeepsTheInputGain)
{
    // Edit: Effect 100; then show B (the loaded state) and back to A.
    fxed::SetRecordInt(state->Current(), rec::kEffect, 100);
    state->SetParamValue(100, 2);
    state->MarkEdited();
    EXPECT_FALSE(state->CompareClick(305, 15));  // state 1: the B half is at 314..329
    ASSERT_TRUE(state->CompareClick(320, 15));
    EXPECT_EQ(state->CompareState(), 0);
    EXPECT_EQ(inst.mem()[blk::kEffect], 70);
    EXPECT_EQ(fxed::RecordInt(state->SnapshotA(), rec::kEffect), 100);
    // The gain follows the current record, not the snapshot.
    fxed::SetRecordInt(state->Current(), rec::kGain, 112);
    // Snapshot A was taken while the gain was 80, yet 112 reaches the block. Switching sides
    // restores the other values but must not change the input level.
    ASSERT_TRUE(state->CompareClick(305, 15));
    EXPECT_EQ(state->CompareState(), 1);
    EXPECT_EQ(inst.mem()[blk::kEffect], 100);
    EXPECT_EQ(inst.mem()[blk::kInputGain], 112);
    EXPECT_FALSE(state->CompareClick(305, 30));
}

// Tick copies engine changes into the current record and returns what to redraw. Snapshot B is
// renewed only while a request is pending, after the start or after a program choice; otherwise it
// must stay as the reference for comparing.
TEST_F(Tqe3State, TicksFollowTheEngineAndSnapshotBAfterAChoice)
{
    EXPECT_FALSE(state->Tick().Any());
    inst.mem()[blk::kEffect] = 90;
    const fxed::RedrawMasks m = state->Tick();
    EXPECT_EQ(m.pane[fxed::kPaneMixer], 4u);
    state->Tick();  // third tick: pending snapshots taken
    EXPECT_EQ(fxed::RecordInt(state->SnapshotB(), rec::kEffect), 90);
    inst.mem()[blk::kEffect] = 20;
    state->Tick(), state->Tick();
    EXPECT_EQ(fxed::RecordInt(state->SnapshotB(), rec::kEffect), 90);  // nothing pending
    // The fake engine loads no program, so Effect is still 20 in the block. The choice makes a
    // snapshot pending again, and the next Tick brings B from 90 to 20.
    state->SelectPreset(4);
    state->Tick();
    EXPECT_EQ(fxed::RecordInt(state->SnapshotB(), rec::kEffect), 20);
}

TEST_F(Tqe3State, BindingNeedsBlockAndInstance)
{
    FakeInstance other;
    other.bound = false;
    // An instance without a block is refused just as null is. Bind has to check before it replaces
    // anything, or Block() would no longer point at the first instance.
    EXPECT_FALSE(state->Bind(&other));
    EXPECT_EQ(prompts.texts.back(), "Invalid Interface Pointer");
    EXPECT_EQ(state->Block(), inst.mem());  // the previous binding stays
    EXPECT_FALSE(state->Bind(nullptr));
}

TEST_F(Tqe3State, LoadWritesEveryTapAndRestoresTheSavedIndex)
{
    // Returning false cancels the save, but the index 3 is remembered all the same. Load puts it
    // back over the 6 written below, and the recorded wait shows 3 already in place during its 500
    // ms.
    state->Save([](FxRecord&) { return false; });  // the dialog remembers the index (3)
    inst.mem()[blk::kPresetIndex] = 6;
    FxRecord preset = state->Current();
    // Each tap gets its own value, 10 to 13, so a load that wrote only the selected tap, or mixed
    // two taps up, would be noticed.
    for (int t = 0; t < 4; ++t)
        fxed::SetRecordInt(preset, rec::TapValue(t, 4), 10 + t);
    state->Load([&](FxRecord& buffer) {
        buffer = preset;
        return true;
    });
    EXPECT_EQ(waits, (std::vector<std::pair<int, int>>{{500, 3}}));
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(inst.mem()[blk::TapRegister(t, 4)], 10 + t);
    EXPECT_EQ(state->ProgramSource(), 1);
    EXPECT_EQ(state->CompareState(), 0);
}

}  // namespace
}  // namespace orbi::tqe3
