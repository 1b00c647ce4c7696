// The table between Qt's keys and virtual-key codes: the extended-key bit of the keys off the
// main block, the number pad's own codes, and the way back.
#include <gtest/gtest.h>

#include "host/core/ui/rules/menu_rules.h"
#include "host/core/ui/virtual_keys.h"

namespace {

using namespace orbi::host::ui;

// The table is checked from Qt key to code and name, then a few codes are turned back. The way
// back is not a full inverse: both Right keys give 0x27, and that code returns as the main block's
// key.
TEST(VirtualKeys, QtKeysToCodesAndBack)
{
    struct Case {
        int qt;
        bool keypad;
        std::uint16_t vk;
        bool extended;
        const char* name;
    };
    // A key can appear twice with a different keypad flag, since the flag decides the code: 7 is
    // 0x37 on the main block and 0x60 + 7 = 0x67 on the pad.
    const Case cases[] = {
        {Qt::Key_M, false, 'M', false, "M"},
        {Qt::Key_7, false, '7', false, "7"},
        {Qt::Key_7, true, 0x67, false, "Num 7"},
        {Qt::Key_F5, false, 0x74, false, "F5"},
        {Qt::Key_Right, false, 0x27, true, "Right"},
        {Qt::Key_Right, true, 0x27, false, "Right"},  // the number pad's arrow (Num Lock off)
        {Qt::Key_Delete, false, 0x2E, true, "Delete"},
        {Qt::Key_Enter, true, 0x0D, true, "Enter"},
        {Qt::Key_Return, false, 0x0D, false, "Enter"},
        {Qt::Key_Slash, true, 0x6F, true, "Num /"},
        {Qt::Key_Slash, false, 0xBF, false, "/"},
        {Qt::Key_Minus, true, 0x6D, false, "Num -"},
        {Qt::Key_Minus, false, 0xBD, false, "-"},
        {Qt::Key_Shift, false, 0, false, ""},
    };
    for (const Case& c : cases) {
        const VirtualKeyPress press = VirtualKeyFromQt(c.qt, c.keypad);
        EXPECT_EQ(press.key, c.vk) << c.name;
        EXPECT_EQ(press.extended, c.extended) << c.name;
        // Code 0 means that the key has no virtual key, so there is no name to compare.
        if (c.vk) {
            EXPECT_EQ(orbi::host::VirtualKeyName(press.key), c.name);
        }
    }
    bool keypad = false;
    EXPECT_EQ(QtKeyFromVirtual(0x27, keypad), Qt::Key_Right);
    EXPECT_FALSE(keypad);
    EXPECT_EQ(QtKeyFromVirtual(0x6F, keypad), Qt::Key_Slash);
    EXPECT_TRUE(keypad);
    EXPECT_EQ(QtKeyFromVirtual(0x63, keypad), Qt::Key_3);
    EXPECT_TRUE(keypad);
    EXPECT_EQ(QtKeyFromVirtual('Q', keypad), Qt::Key_Q);
    // 0xFF is in none of the runs and not in the table.
    EXPECT_EQ(QtKeyFromVirtual(0xFF, keypad), Qt::Key_unknown);
}

}  // namespace
