/*
 * Translates key codes in both directions between Qt and the system's virtual keys. Letters,
 * digits and F1 to F24 form unbroken runs in both sets and are converted by arithmetic; the
 * remaining keys are looked up in one table that serves both directions. The number pad needs
 * care, because Qt reports its keys with the same codes as the main block plus a flag. The runs
 * are therefore tried in a fixed order, with the pad's digits first.
 */
#include "host/core/ui/virtual_keys.h"

#include <array>

namespace orbi::host::ui {
namespace {

// One row of the table. Several Qt keys may share a code, as Tab and Backtab share 0x09; the way
// back takes the first row that fits, so the unshifted key has to stand before the shifted one.
struct KeyPair {
    int qt;
    std::uint16_t vk;
    bool keypad;    // the number pad's key
    bool extended;  // off the keypad, the extended-key bit
};

// Keys outside the letter and digit runs and F1-F24.
constexpr std::array<KeyPair, 46> kKeys = {{
    {Qt::Key_Backspace, 0x08, false, false}, {Qt::Key_Tab, 0x09, false, false},
    {Qt::Key_Backtab, 0x09, false, false},   {Qt::Key_Return, 0x0D, false, false},
    {Qt::Key_Enter, 0x0D, true, true},       {Qt::Key_Pause, 0x13, false, false},
    {Qt::Key_CapsLock, 0x14, false, false},  {Qt::Key_Escape, 0x1B, false, false},
    {Qt::Key_Space, 0x20, false, false},     {Qt::Key_PageUp, 0x21, false, true},
    {Qt::Key_PageDown, 0x22, false, true},   {Qt::Key_End, 0x23, false, true},
    {Qt::Key_Home, 0x24, false, true},       {Qt::Key_Left, 0x25, false, true},
    {Qt::Key_Up, 0x26, false, true},         {Qt::Key_Right, 0x27, false, true},
    {Qt::Key_Down, 0x28, false, true},       {Qt::Key_Print, 0x2C, false, true},
    {Qt::Key_Insert, 0x2D, false, true},     {Qt::Key_Delete, 0x2E, false, true},
    {Qt::Key_Asterisk, 0x6A, true, false},   {Qt::Key_Plus, 0x6B, true, false},
    {Qt::Key_Minus, 0x6D, true, false},      {Qt::Key_Period, 0x6E, true, false},
    {Qt::Key_Slash, 0x6F, true, true},       {Qt::Key_NumLock, 0x90, false, true},
    {Qt::Key_ScrollLock, 0x91, false, false}, {Qt::Key_Semicolon, 0xBA, false, false},
    {Qt::Key_Colon, 0xBA, false, false},     {Qt::Key_Equal, 0xBB, false, false},
    {Qt::Key_Plus, 0xBB, false, false},      {Qt::Key_Comma, 0xBC, false, false},
    {Qt::Key_Less, 0xBC, false, false},      {Qt::Key_Minus, 0xBD, false, false},
    {Qt::Key_Underscore, 0xBD, false, false}, {Qt::Key_Period, 0xBE, false, false},
    {Qt::Key_Greater, 0xBE, false, false},   {Qt::Key_Slash, 0xBF, false, false},
    {Qt::Key_Question, 0xBF, false, false},  {Qt::Key_QuoteLeft, 0xC0, false, false},
    {Qt::Key_AsciiTilde, 0xC0, false, false}, {Qt::Key_BracketLeft, 0xDB, false, false},
    {Qt::Key_Backslash, 0xDC, false, false}, {Qt::Key_BracketRight, 0xDD, false, false},
    {Qt::Key_Apostrophe, 0xDE, false, false}, {Qt::Key_QuoteDbl, 0xDE, false, false},
}};

// The keypad's navigation keys (Num Lock off) are the plain keys without the extended bit;
// its digits (Num Lock on) are VK_NUMPAD0-9.
bool KeypadDigit(int qtKey, std::uint16_t& vk)
{
    // For 7 this gives 0x60 + 7 = 0x67. For other keys `vk` is left untouched, so the caller can
    // go on with it.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        vk = static_cast<std::uint16_t>(0x60 + (qtKey - Qt::Key_0));
        return true;
    }
    return false;
}

}  // namespace

VirtualKeyPress VirtualKeyFromQt(int qtKey, bool keypad)
{
    VirtualKeyPress press;
    // This must come before the plain digit run below, which would turn the pad's 7 into '7'.
    if (keypad && KeypadDigit(qtKey, press.key))
        return press;
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        press.key = static_cast<std::uint16_t>('A' + (qtKey - Qt::Key_A));
        return press;
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        press.key = static_cast<std::uint16_t>('0' + (qtKey - Qt::Key_0));
        return press;
    }
    // F5 becomes 0x70 + 4 = 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        press.key = static_cast<std::uint16_t>(0x70 + (qtKey - Qt::Key_F1));
        return press;
    }
    // The keypad's own entry first, then the main block's.
    for (int pass = 0; pass < 2; ++pass)
        for (const KeyPair& k : kKeys) {
            // The first pass wants the exact keypad flag, so Slash from the pad finds 0x6F and not
            // 0xBF. The second accepts main-block rows for pad keys with no row of their own, such
            // as the arrows.
            if (k.qt != qtKey || (pass == 0 && k.keypad != keypad) || (pass == 1 && k.keypad))
                continue;
            // Right from the pad matches a main-block row and loses the extended bit; the pad's
            // Enter matches its own row and keeps it.
            press.key = k.vk;
            // The navigation block's keys are extended only off the keypad.
            press.extended = k.extended && (k.keypad || !keypad);
            return press;
        }
    // Nothing matched: the key stays 0, as for a bare Shift.
    return press;
}

int QtKeyFromVirtual(std::uint16_t vk, bool& keypad)
{
    keypad = false;
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return vk;  // Qt's codes of letters and digits are their ASCII codes
    if (vk >= 0x60 && vk <= 0x69) {
        keypad = true;
        return Qt::Key_0 + (vk - 0x60);
    }
    // The 24 codes 0x70 to 0x87 are F1 to F24.
    if (vk >= 0x70 && vk <= 0x87)
        return Qt::Key_F1 + (vk - 0x70);
    // Only 0x6A to 0x6F are looked up among the pad's rows. For 0x0D the pad's Enter is passed
    // over and Return is the answer.
    for (const KeyPair& k : kKeys)
        if (k.vk == vk && (k.keypad == (vk >= 0x6A && vk <= 0x6F))) {
            keypad = k.keypad;
            return k.qt;
        }
    return Qt::Key_unknown;
}

}  // namespace orbi::host::ui
