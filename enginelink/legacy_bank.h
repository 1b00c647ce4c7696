// The legacy wavetable bank "genmidi.rll" of the legacy General MIDI player: a 192-byte
// header, the 512-byte drum key table, and one 872-byte record per melodic program and
// per drum kit. A record is a 24-byte header (u16 at +4 the region count, u32 at +10 the
// regions that reuse the previous region's samples) and 848 bytes of region data laid out
// as the engine's General MIDI parameter set (tagKXGmInstrument): region i has its sample
// length in 16-bit words at 80 + 48i (the zone's present word) and the file offset of its
// samples at 94 + 48i (the zone's sample address once loaded).
//
// The file comes from outside: every count, length and offset is checked before use. A
// record with more than 15 regions (the sixteenth zone stays empty and ends the engine's
// zone walk), samples that do not fit the slot's buffer, or bytes the file does not hold
// is refused.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/arena/arena.h"
#include "shared/kx_block.h"

namespace orbi::rl {

inline constexpr std::uint32_t kLegacyHeaderBytes = 192;
inline constexpr std::uint32_t kLegacyKeyTableOffset = 192;
inline constexpr std::uint32_t kLegacyKeyTableBytes = 512;
inline constexpr std::uint32_t kLegacyRecordBytes = 872;
inline constexpr std::uint32_t kLegacyRecordHeaderBytes = 24;
inline constexpr std::uint32_t kLegacyMelodicBase = 704;    // program p at 704 + 872p
inline constexpr std::uint32_t kLegacyDrumBase = 4192;      // drum kit k at 4,192 + 872k
inline constexpr unsigned kLegacyMaxRegions = 15;
inline constexpr std::uint32_t kLegacyDefaultBudget = 65536;  // sample bytes per slot
inline constexpr std::uint32_t kLegacyBudgetUnit = 512;

static_assert(kLegacyRecordHeaderBytes + sizeof(kx::tagKXGmInstrument) == kLegacyRecordBytes);

// Reads exactly `bytes` at `offset` of the file; false when it cannot.
using RlReadAt = std::function<bool(std::uint64_t offset, void* out, std::uint32_t bytes)>;

struct RlLegacyBankHeader {
    std::uint32_t slotBudget = kLegacyDefaultBudget;  // sample bytes per slot (block +47920)
    std::uint8_t keyTable[kLegacyKeyTableBytes] = {};  // for block +98
};

// The header and the key table. The budget is the u16 at header offset 134 times 512 when
// header byte 132 is not 2 and that u16 is 1-128, otherwise 65,536. False when the file is
// shorter than the two.
bool RlReadLegacyBankHeader(const RlReadAt& read, RlLegacyBankHeader& out);

// A program's record (or drum kit `program` with `drums`) loaded into a slot: the samples of
// each region read into `buffer` (`bufferBytes` long, at engine address `bufferAddr`), one
// after the other, a region that reuses the previous one's samples given its address; the
// region data goes to `out` with each region's sample address set, the zones after the last
// region zero. False (out zeroed, the buffer's contents undefined) when the record is refused.
bool RlLoadLegacyProgram(const RlReadAt& read, unsigned program, bool drums, std::uint8_t* buffer,
                         std::uint32_t bufferBytes, KernelAddr bufferAddr, kx::tagKXGmInstrument& out);

}  // namespace orbi::rl
