// Common ground of the engine control library KXCTL32: the export mark, the engine result
// codes its classes answer, and the window ids notifications go to.
#pragma once

#include <cstdint>

#include "platform/base/base.h"

// Classes and functions of the library's public headers; everything else stays inside.
#define KXCTL_API __attribute__((visibility("default")))

// A window that receives WM_KX_NOTIFY: the id of a window-notification endpoint
// (platform/ipc), 0 = none.
using HWND = DWORD;

namespace orbi::kxctl {

// Engine result codes (16-bit, 0 = success), as the classes store them in their last error.
inline constexpr WORD kKxOk = 0;
inline constexpr WORD kKxBusy = 0x12;            // mailbox busy, no engine or server gone; a bank
                                                 // outside the General MIDI banks
inline constexpr WORD kKxBadArgument = 0x15;     // bad or null argument (21)
inline constexpr WORD kKxNoInstrument = 0x103;   // no instrument on the channel (259)
inline constexpr WORD kKxNotAvailable = 0x107;   // not available (263)
inline constexpr WORD kKxEngineNotLoaded = 0x110;  // the connection is not bound (272)
inline constexpr WORD kKxLoopOwned = 0x1101;     // the MIDI loop belongs to another connection
inline constexpr WORD kKxSlotProblem = 0xFFFF;   // notification slot problem

}  // namespace orbi::kxctl
