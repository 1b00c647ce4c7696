// Inside the link library: the MIDI entry points' helpers, the program-change queue (both
// sides), the engine controls and the cell lookup behind RLC_FIND_REGIONS.
#pragma once

#include <cstdint>

#include "enginelink/rivlink_midi.h"
#include "platform/base/base.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_results.h"
#include "shared/kx_voice.h"

namespace orbi::rl {

inline constexpr unsigned kRlMaxPolyphony = 160;

// A writer that stops holding the program-change queue's lock costs an event no more than this.
inline constexpr long kRlQueueLockMs = 20;

// --- Ports ----------------------------------------------------------------------------------
// Any port block's open count non-zero; this port the only one open (the counts add up to 1).
bool RlAnyPortOpen(const kx::tagKXGlobal_Objs& block);
bool RlIsOnlyOpenPort(const kx::tagKXGlobal_Objs& block, unsigned port);

// --- Program-change queue ---------------------------------------------------------------------
// Queues {0xC0, channel, program, port} for the server and wakes it. Refused (false, nothing
// changed) for a port above 3 or a channel above 15, a program above 127, a channel whose
// flag bit 1 says not to queue, a channel whose count is 254 or more (255 blocks it), a full
// queue, or a queue lock not had in time. Any process, any thread.
bool RlQueueProgramChange(kx::tagKXGlobal_Objs& block, unsigned port, unsigned channel, unsigned program);
// Server thread: takes the oldest entry. False when the queue is empty (or its lock was not
// had in time: the caller tries again on its next pass).
bool RlTakeProgramChange(kx::tagKXGlobal_Objs& block, kx::tagKXProgramChange& entry);
// Entries waiting (a reading for the server's loop; 0 without the lock).
std::uint32_t RlQueuedProgramChanges(kx::tagKXGlobal_Objs& block);
// Server thread, after servicing `count` changes of a channel: lowers its count, never below
// 0 and never from the blocked value 255; when it reaches 0, sets the drain-request byte (+65).
void RlProgramChangesServiced(kx::tagKXGlobal_Objs& block, unsigned channel, unsigned count);

// --- Controls ----------------------------------------------------------------------------------
// The extended codes (0x1000 and up), for set (pointer null, argument used) and get.
WORD RlExtendedControl(WORD code, WORD value, DWORD argument, void* pointer);

// General MIDI mode on or off, with the map file named at +47215 (server).
WORD RlSetGmMode(bool on);
// A control that only the server runs (RLC_POLYPHONY, RLC_GM_MODE, RLC_RESET_WAVE_MANAGER),
// as another process sent it with KXCMD_RIVERLINK_CONTROL. 0x107 outside the server, 0x15
// for any other code.
WORD RlServerControl(WORD code, WORD value);

// --- Dimension cell lookup -----------------------------------------------------------------------
// The cells of a region list that would sound for `channel` of a port at `key` and
// `velocity`, given the port's channel state and the voices (for a release trigger's
// velocity). Out: byte 0 the number of cells, then the cells in voice order, a layered list
// putting 255 after each layer's cell. 0, or 1 with nothing written when no cell sounds
// (a cell index of 32 or more, dimension bits that do not fit, a release trigger outside
// `noteOn`). `out` holds kRlcFindRegionsOutputBytes. Reads only; every address resolves
// through the arena.
int RlLookupCells(std::uint8_t* arenaBase, std::uint64_t arenaBytes, const kx::tagKXKeyRegion& region,
                  const kx::tagKXPortState& portState, KernelAddr portStateAddr, const kx::tagKXVoice* voices,
                  unsigned channel, unsigned key, unsigned velocity, bool noteOn, std::uint8_t* out);

}  // namespace orbi::rl
