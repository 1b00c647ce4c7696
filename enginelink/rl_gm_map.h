// The General MIDI map of the link library (14,560 bytes): 130 instrument file names of 64
// bytes, then 130 records of 48 bytes, read from the map file that the General MIDI library
// path names. The file: a u32 entry count, then entries of {u32 (not used), u32 index,
// 64-byte name, 48-byte record}.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "shared/kx_instrument.h"

namespace orbi::rl {

inline constexpr unsigned kGmMapSlots = 130;
inline constexpr unsigned kGmMapNameBytes = 64;
inline constexpr unsigned kGmMapRecordBytes = 48;
inline constexpr std::uint32_t kGmMapBytes = kGmMapSlots * (kGmMapNameBytes + kGmMapRecordBytes);
static_assert(kGmMapBytes == 14560);

// Fills `map` (kGmMapBytes) with 0xFF, then stores each entry of `file` (may be null) at its
// index. Entries whose index is 130 or more, or whose name holds "/" or "..", are skipped;
// names are terminated; the read stops at the file's end, whatever the count says.
void RlReadGmMap(std::FILE* file, std::uint8_t* map);

// The map the server loaded (RLC_GM_MODE), found through the server's own record of where it
// lies, never through the block's word: whether there is one, and entry `index`'s instrument
// file name (false for an empty slot, or a name that does not end within its 64 bytes) and
// loading-requirements record, read field by field. Server thread.
bool RlGmMapLoaded();
bool RlGmMapEntry(std::uint32_t index, std::string& name, kx::tagFileInfo& record);

}  // namespace orbi::rl
