// The mixer state file kx.dat in the state folder ($ORBI_HOME): the mixer area of the
// shared block (input channels and aux buses with their insert slots), written when the
// message server stops and read back when it starts.
//
// File (5,068 bytes, little-endian, written field by field): u32 version 0x20005; u32
// input channels in use; u32 aux buses in use; 32 channel blocks of 141 bytes; 8 bus
// blocks of 68 bytes, each in the layout of tagVChannel / tagABus. Address fields (a
// register's chain link, a slot's two instance addresses) are written as 0 and ignored
// when read.
//
// A restore never brings back an effect: the engine keeps its instances in its own tables,
// so every slot comes back free (all three words 0), and every register comes back unbound
// (chain link 0, bound bit clear). The effects are bound again through the engine's insert
// (RlBindEffectSlot).
//
// Thread: the message-server thread (InitDriver and CleanupDriver).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "shared/kx_block.h"

namespace orbi::rl {

inline constexpr std::uint32_t kMixerStateVersion = 0x20005;
inline constexpr std::uint32_t kMixerStateBytes = 5068;
inline constexpr const char* kMixerStateName = "kx.dat";
inline constexpr std::uint8_t kRestoredLevel = 96;  // a level byte above 127 comes back as this

// The file's bytes for the block's mixer area.
std::vector<std::uint8_t> RlMixerStateBytes(const kx::tagKXGlobal_Objs& block);

enum class RlMixerRestore {
    NoFile,      // nothing to read: the mixer keeps the engine's initial state
    Foreign,     // another version, or a file too short to hold the state: ignored
    Restored,    // read and checked
    OutOfRange,  // read, but it holds more channels or buses than the mixer has: reset it
};
// Puts file bytes into the block's mixer area, then checks it (RlValidateMixerState).
RlMixerRestore RlApplyMixerState(std::span<const std::uint8_t> bytes, kx::tagKXGlobal_Objs& block);
// Levels above 127 become 96, a pan above 127 becomes 127 on an even channel and 0 on an odd
// one; every slot and register unbound. True when the channels or buses in use are more than
// the mixer has (the mixer must then go back to its defaults).
bool RlValidateMixerState(kx::tagKXGlobal_Objs& block);

// The file in the state folder; "" when the folder is refused.
std::string RlMixerStatePath();
// Writes the block's state to `path` through a replacement file renamed over it: the old
// file stays whole until the new one is complete. False (last error set, and the errno of
// the step that failed in `error`) on failure.
bool RlWriteMixerStateFile(const std::string& path, const kx::tagKXGlobal_Objs& block, int* error = nullptr);
// Reads `path` (a regular file of this user, never through a link) into the block.
RlMixerRestore RlReadMixerStateFile(const std::string& path, kx::tagKXGlobal_Objs& block);

// An effect bound to a free insert slot of input channel `index` (0-31) or aux bus `index`
// (0-7) through the engine's own insert, which makes the instance and its parameter block
// and publishes the slot words (in-use bits, the bus bit, the index): 0, or 4 when the
// engine cannot insert it (no free slot, no effect carries the id, no memory). The caller
// checks the index.
DWORD RlBindEffectSlot(bool bus, WORD index, DWORD effectId);

}  // namespace orbi::rl
