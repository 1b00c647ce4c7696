// The render-kernel table: 66 entries indexed by a voice's `kernelIndex` (a byte offset,
// family x 24 + destination x 4). Families 0-8 are the 16-bit kernels; family 9 is empty
// and renders as family 10; family 10 is the high-quality family. Every entry is callable:
// an index outside the table is folded back into it (KxKernelEntryIndex), never a null call.
//
// An entry renders one block of one voice and stores the voice's position, gain and filter
// state back. It is called by the voice loop after the voice's ramps, envelopes, window and
// loop have been handled for the block.
//
// Families and destinations of the 16-bit kernels (legacy buses of the synthesis output):
//   destination 0 bus 7 (centre, send), 1 bus 6 (left), 2 bus 8 (right),
//   3 bus 10 (centre, no send), 4 bus 9 (left), 5 bus 11 (right).
//   0 in-memory, multiply or product-table interpolation, gain as a one-pole coefficient
//   1 one-shot, product table, no gain, shift = the one-shot shift (`eg1DecayRate`)
//   2 one-shot, nearest sample, no gain, the one-shot shift
//   3 in-memory, product table times the gain
//   4-8 streamed (ring) families: no set-up path gives a voice the stream window record they
//       need, so their entries render nothing and free the voice (counted as refused).
// In-memory families never read at or past the voice's window end: a block that reaches it
// continues at the loop start within the block (by whole loops, however short the loop), and
// the interpolation partner of the window's last sample is the loop's first sample (or the
// last sample itself when the voice does not loop). A voice that reaches its window without
// a loop renders nothing for the rest of the block. Reads are checked against the arena
// once per block; a voice whose samples are not all there is freed (refused).
// Families 0-3 on a voice that streams from disk (`playFlags` 0x10) cannot follow the
// stream: such a voice is refused as well.
//
// Family 10 (and 9): the high-quality kernels (kernels_hq.h).
//
// Thread: render. noexcept.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/core/kx_context.h"
#include "engine/render/kernels16.h"

namespace orbi::kx {

inline constexpr unsigned kMinBlockSamples = 2;   // mixer path: shortest block
inline constexpr unsigned kMaxBlockSamples = 64;  // mixer path: longest block

// What the block frame hands every entry.
struct KxBlockFrame {
    KxEngineContext* ctx = nullptr;
    unsigned length = 32;           // samples of the block: 32 on the legacy path, 2-64 on the mixer path
    bool mixerPath = false;         // renderer flag 0x200
    bool tableInterp = false;       // shared-block byte 35 non-zero: family 0 uses the product table
    bool mmx = false;               // renderer flag 0x20: family 10 runs its 16-bit form (filter, pan)
    std::uint32_t writeOffset = 0;  // mixer path: byte offset of the block in every circular buffer
};

using KxKernelEntry = void (*)(KxBlockFrame& frame, tagKXVoice& v) noexcept;

inline constexpr unsigned kEntriesPerFamily = 6;

// The entry index (0-65) of a kernel index: a family above 10 counts as 10, a destination
// offset of 24 or more within the family folds back into 0-5.
constexpr unsigned KxKernelEntryIndex(std::uint16_t kernelIndex) noexcept
{
    const unsigned family = std::min<unsigned>(kernelIndex / kKernelFamilyStride, kKernelFamilyHighQuality);
    const unsigned destination = (kernelIndex % kKernelFamilyStride) / 4;
    return family * kEntriesPerFamily + destination;
}

// The table. Entries 54-59 (family 9) are family 10's.
extern const std::array<KxKernelEntry, kKernelEntries> kKxKernelTable;

inline KxKernelEntry KxKernelFor(std::uint16_t kernelIndex) noexcept
{
    return kKxKernelTable[KxKernelEntryIndex(kernelIndex)];
}

// The 16-bit bus (0-11) of destination 0-5 of the 16-bit families.
constexpr unsigned Kx16Bus(unsigned destination) noexcept
{
    constexpr unsigned kBus[6] = {7, 6, 8, 10, 9, 11};
    return kBus[destination % 6];
}

// Frees a voice as the voice loop does when its envelope has ended: state free, refill
// requests dropped, and unless it is reserved for set-up (`playFlags` 0x40), its play flags
// cleared and its voice flags reduced to the streaming service's bit.
void KxEndVoice(tagKXVoice& v) noexcept;

// The window end in bytes that bounds a voice's reads (`windowEnd` made even: a sample the
// window ends inside of is not in it), or kNoWindow when byte offsets cannot reach it (1 MiB
// or more; 0x7FFFFFFF = never).
inline constexpr std::uint32_t kNoWindow = 0xFFFFFFFF;
constexpr std::uint32_t KxReadWindow(std::uint32_t windowEnd) noexcept
{
    const std::uint32_t even = windowEnd & ~1u;
    return even <= 0xFFFFE ? even : kNoWindow;
}

// Whether `loopBytes` is a loop the position can wrap by inside a window of `window` bytes.
constexpr bool KxLoopFits(std::uint32_t loopBytes, std::uint32_t window) noexcept
{
    return loopBytes >= 2 && window != kNoWindow && loopBytes <= window;
}

// The position wrapped back by whole loops until its sample lies before `window` (from
// KxReadWindow). A loop that does not fit (KxLoopFits) leaves the position as it is.
std::uint32_t KxWrapIntoWindow(std::uint32_t position, std::uint32_t windowEnd, std::uint32_t loopBytes) noexcept;

// Whether a voice held in memory loops at its window (from KxReadWindow): not a one-shot
// voice, not stopping at the window, and a loop that fits.
bool KxLoopsAtWindow(tagKXVoice& v, std::uint32_t window) noexcept;

// Output samples from position p (13 fraction bits) until `limit` is reached, at most n.
unsigned KxSamplesBefore(std::uint64_t p, std::uint64_t limit, std::uint32_t step, unsigned n) noexcept;

// A voice whose kernel cannot read its data: freed (KxEndVoice) and counted as refused.
void KxRefuseVoice(KxBlockFrame& frame, tagKXVoice& v) noexcept;

// The block of a 16-bit family (0-3) as its entry starts it: the kernel state from the voice
// (the output shift is the one-shot shift for families 1 and 2), the block's samples, the
// bus it adds into (null on the mixer path, where these families are not heard) and whether
// the voice loops at its window. False for a voice that streams from disk (refused).
struct Kx16Block {
    Kx16State st;
    unsigned n = 0;
    std::int16_t* bus = nullptr;
    bool loops = false;
};
bool Kx16BeginBlock(const KxBlockFrame& frame, tagKXVoice& v, unsigned family, unsigned destination,
                    Kx16Block& block) noexcept;

// Stores a 16-bit family's state after its block: position; gain (families 0 and 3); the
// filter state (family 0).
void Kx16EndBlock(tagKXVoice& v, unsigned family, const Kx16State& st) noexcept;

}  // namespace orbi::kx
