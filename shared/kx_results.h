// The engine's result codes (16-bit, 0 = success) in one place, under the names each library
// knows them by: the link library's MIDI entry points and controls (orbi::rl), its download
// and instrument loader (orbi::link), and the engine control library's classes (orbi::kxctl).
#pragma once

#include <cstdint>

#include "platform/base/base.h"

namespace orbi::rl {

inline constexpr WORD kRlBusy = 0x12;          // no engine (codes below 0x1000)
inline constexpr WORD kRlBadArgument = 0x15;
inline constexpr WORD kRlInterfaceOpen = 0x105;
inline constexpr WORD kRlNotAvailable = 0x107;  // no engine (codes from 0x1000), not streaming

}  // namespace orbi::rl

namespace orbi::link {

// Results (the engine result codes of a download).
inline constexpr std::uint16_t kRlOk = 0;
inline constexpr std::uint16_t kRlNoMemory = 5;
inline constexpr std::uint16_t kRlBadArgument = 0x15;
inline constexpr std::uint16_t kRlBadFile = 0x101;

// Result codes of a download besides the loader's.
inline constexpr std::uint16_t kRlBusy = 0x12;
inline constexpr std::uint16_t kRlCheckFailed = 0x100;
inline constexpr std::uint16_t kRlNoFile = 0x1001;        // cannot be opened, no "colh", no instrument
inline constexpr std::uint16_t kRlNoVersion = 0x1002;     // no "vers", or its high dword below 5
inline constexpr std::uint16_t kRlOverBudget = 0x1004;
inline constexpr std::uint16_t kRlVersionTooNew = 0x1005; // above 2.0

}  // namespace orbi::link

namespace orbi::kxctl {

// Engine result codes (16-bit, 0 = success), as the classes store them in their last error.
inline constexpr WORD kKxOk = 0;
inline constexpr WORD kKxBusy = 0x12;            // mailbox busy; a bank outside the General
                                                 // MIDI banks
inline constexpr WORD kKxBadArgument = 0x15;     // bad or null argument (21)
inline constexpr WORD kKxNoInstrument = 0x103;   // no instrument on the channel (259)
inline constexpr WORD kKxInterfaceNotOpen = 0x106;  // 262
inline constexpr WORD kKxNotAvailable = 0x107;   // not available (263)
inline constexpr WORD kKxEngineNotLoaded = 0x110;  // not bound, or its engine went away (272)
inline constexpr WORD kKxNoVoiceMemory = 0x1006;  // not enough sample memory for more voices
inline constexpr WORD kKxLoopOwned = 0x1101;     // the MIDI loop belongs to another connection
inline constexpr WORD kKxSlotProblem = 0xFFFF;   // notification slot problem

}  // namespace orbi::kxctl
