// The lock keys' state as the desktop keeps it: the keyboard indicators of the X server named
// by $DISPLAY (read through XKB). Without a display every lock reads off.
#pragma once

namespace orbi::host::ui {

struct KeyLockState {
    bool caps = false;
    bool num = false;
    bool scroll = false;
    bool operator==(const KeyLockState&) const = default;
};

// User-interface thread only.
KeyLockState ReadKeyLocks();

}  // namespace orbi::host::ui
