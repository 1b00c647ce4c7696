// Qt's keys and the system's virtual-key codes: a key press as the virtual key a stored hot
// key names (with the extended-key bit of the keys outside the main block), and back.
// The names of the codes are VirtualKeyName's (rules/menu_rules.h).
#pragma once

#include <cstdint>

#include <Qt>

namespace orbi::host::ui {

struct VirtualKeyPress {
    std::uint16_t key = 0;  // 0 when the key has no code (a bare modifier, an unknown key)
    bool extended = false;  // an arrow, Insert, Delete, Home, End, Page Up/Down off the keypad, Num / and Num Enter
};
// The virtual key of a Qt key; `keypad` says the key came from the number pad.
VirtualKeyPress VirtualKeyFromQt(int qtKey, bool keypad);
// The Qt key of a virtual key (Qt::Key_unknown when none); `keypad` for the number pad's own.
int QtKeyFromVirtual(std::uint16_t virtualKey, bool& keypad);

}  // namespace orbi::host::ui
