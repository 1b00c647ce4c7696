// The skinned controls' mappings, controller names and record fields.
#include <gtest/gtest.h>

#include "plugins/effects/framework/fx_core.h"
#include "plugins/effects/framework/tests/fx_fakes.h"

namespace orbi::fxed {
namespace {

TEST(FxMappings, PopupSlider)
{
    EXPECT_EQ(PopupThumbTop(127), 5);
    EXPECT_EQ(PopupThumbTop(0), 85);
    const std::pair<int, int> clicks[] = {{0, 127}, {4, 127}, {5, 127}, {45, 64}, {85, 0}, {86, 0}, {119, 0}};
    for (auto [y, want] : clicks)
        EXPECT_EQ(PopupValueAt(y), want) << y;
    EXPECT_EQ(PopupDragValue(10, 90), 0);
    EXPECT_EQ(PopupDragValue(10, 10), 127);
    EXPECT_EQ(PopupDragValue(0, 40), MulDiv(40, 127, 80));
}

TEST(FxMappings, KeysStepWithinTheRange)
{
    // 120 and 5 lie closer to the ends than one page step, so these rows test the clamping. Tab
    // and Other must leave the value alone.
    const struct {
        int value;
        FxKey key;
        int want;
    } cases[] = {{120, FxKey::PageUp, 127}, {5, FxKey::PageDown, 0}, {50, FxKey::Up, 51}, {50, FxKey::Plus, 51},
                 {0, FxKey::Down, 0},       {50, FxKey::Minus, 49},  {50, FxKey::Other, 50}, {50, FxKey::Tab, 50}};
    for (const auto& c : cases)
        EXPECT_EQ(StepValue(c.value, c.key), c.want) << c.value;
}

TEST(FxMappings, InputGainSteps)
{
    // A position takes the highest step it has reached, not the nearest: 24 is still -12 dB
    // although 25 starts -6 dB.
    const struct {
        int position;
        int code;
        const char* text;
    } steps[] = {{0, 48, "-12 dB"}, {24, 48, "-12 dB"}, {25, 64, "-6 dB"}, {50, 80, "0 dB"},
                 {75, 96, "+6dB"},  {99, 96, "+6dB"},   {102, 112, "+12dB"}, {127, 112, "+12dB"}};
    for (const auto& s : steps) {
        EXPECT_EQ(InputGainCode(s.position), s.code) << s.position;
        EXPECT_EQ(InputGainText(s.position), s.text) << s.position;
    }
    for (int i = 0; i < kInputSteps; ++i)
        EXPECT_EQ(InputPositionOfCode(kInputGainCodes[i]), kInputPositions[i]);
    // Keys lower the gain but never raise it.
    EXPECT_EQ(InputKeyPosition(25, FxKey::Up), 25);
    EXPECT_EQ(InputKeyPosition(25, FxKey::PageUp), 25);
    EXPECT_EQ(InputKeyPosition(25, FxKey::Down), 0);
    EXPECT_EQ(InputKeyPosition(102, FxKey::Up), 102);
    // From y = 87 down, each step is 20 pixels high (87, 107, 127, 147); the top one covers 65 to
    // 86.
    const std::pair<int, int> clicks[] = {{65, 102}, {86, 102}, {87, 75}, {106, 75}, {107, 50}, {127, 25}, {147, 0}, {178, 0}};
    for (auto [y, want] : clicks)
        EXPECT_EQ(InputClickPosition(y), want) << y;
}

TEST(FxMappings, FadersBandsAndSplit)
{
    EXPECT_EQ(FaderClickValue(65), 127);
    EXPECT_EQ(FaderClickValue(155), 0);
    EXPECT_EQ(FaderClickValue(110), MulDiv(45, 127, 90));
    EXPECT_EQ(FaderDragValue(5, 5), 127);
    EXPECT_EQ(BandDragValue(0, 107), 0);
    EXPECT_EQ(BandDragValue(0, 0), 127);
    // The offset grows with the value while the drag value falls with the distance, so 127 is
    // offset 107 but drag distance 0.
    EXPECT_EQ(BandOffset(127), 107);
    // The split runs over 170 pixels, from 110 to 280, and clamps outside them. 195 is halfway,
    // giving 64.
    const std::pair<int, int> split[] = {{0, 127}, {109, 127}, {110, 127}, {195, MulDiv(85, 127, 170)}, {280, 0}, {400, 0}};
    for (auto [x, want] : split)
        EXPECT_EQ(SplitValueAt(x), want) << x;
    EXPECT_EQ(SplitLineX(127), 110);
    EXPECT_EQ(SplitLineX(0), 280);
}

TEST(FxControllers, NamesAreCutAfter18Characters)
{
    EXPECT_EQ(GetControllerName({0, 0, kNoController}), "NOT SELECTED");
    EXPECT_EQ(GetControllerName({0, 0, 200}), "NOT SELECTED");  // a stored controller past the table
    EXPECT_EQ(GetControllerName({0, 0, 7}), "7 Channel Volume");
    const std::string row11 = ControllerLongName(11);
    // The cut name is 18 characters plus three dots, again 21 long, so only comparing the text
    // reveals the cut.
    ASSERT_EQ(row11.size(), 21u) << row11;
    EXPECT_EQ(GetControllerName({0, 0, 11}), row11.substr(0, 18) + "...");
    EXPECT_EQ(ControllerLongName(122), "Coarse Tune (Semitones)");
    EXPECT_EQ(ControllerLongName(123), "");
}

TEST(FxRecords, NamesAreCutAndTerminated)
{
    FxRecord r;
    r.fill(0x41);
    SetRecordName(r, std::string(300, 'x'));
    EXPECT_EQ(RecordName(r), std::string(263, 'x'));
    // The name field is 264 bytes, so 263 characters leave room for the zero.
    EXPECT_EQ(r[263], 0);
    r.fill(0x41);
    EXPECT_EQ(RecordName(r).size(), 263u);  // no terminator in the field: cut at its end
    SetRecordInt(r, 268, -2);
    // Integers are stored low byte first: -2 is 0xFFFFFFFE, so FE comes first and FF last.
    EXPECT_EQ(r[268], 0xFE);
    EXPECT_EQ(r[271], 0xFF);
    EXPECT_EQ(RecordInt(r, 268), -2);
}

TEST(FxBlock, FlagBitsChangeOnlyTheirBits)
{
    test::FakeInstance inst;
    // Bits 0, 1 and 8 are set. Adding bit 27 and clearing bit 1 must leave 0 and 8 standing:
    // 0x08000101.
    inst.SetWord(0, 0x00000103);
    SetFlagBits(inst.mem(), kFlagWord, 1u << 27);
    ClearFlagBits(inst.mem(), kFlagWord, 0x2);
    EXPECT_EQ(inst.Word(0), 0x08000101u);
    StoreWord(inst.mem(), 128, 88200);
    EXPECT_EQ(LoadWord(inst.mem(), 128), 88200u);
}

}  // namespace
}  // namespace orbi::fxed
