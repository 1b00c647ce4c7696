// Pieces of the high-quality family (10) that do not depend on its interpolator and filter:
// the legacy bus of each entry, the 2-point kernel the family uses on the legacy path for
// voices that are not sampler voices, and the stream tail that keeps a disk-streamed voice's
// ring refilled. The family's entries are in kernels_hq.h.
//
// Thread: render. noexcept; no allocation, lock or system call. The stream tail shares
// `playFlags`, `playFlags2`, `refillCount` and `voiceFlags` with the streaming service and
// changes them only by atomic operations.
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"

namespace orbi::kx {

// Reverb-send thresholds of the legacy bus group (the channel's reverb send copy).
inline constexpr unsigned kHqFullSendFrom = 74;
inline constexpr unsigned kHqHalfSendFrom = 34;
inline constexpr unsigned kHqDrumKeyLimit = 36;  // channel 10 keys up to here take the quarter group

// The legacy bus (0-11) of family 10 entry `entry` (0-5) for a voice: entries 0-2 choose the
// group by the channel's reverb send (0-2 quarter, 3-5 half, 6-8 full; left, centre, right),
// entries 3-5 are buses 10, 9, 11.
unsigned KxHqLegacyBus(const KxEngineContext& ctx, const tagKXVoice& v, unsigned entry) noexcept;

// The 2-point kernel: n samples of linear interpolation between the sample at the position
// and the next one in the ring (a difference that overflows 16 bits counts as 0), times the
// gain, shifted by `outShift`, added into out[0..n). Advances `position` (wrapped with
// `ringPosMask`) and `gain`. `data` is the voice's `sampleData` in memory.
void KxHqLinear2(tagKXVoice& v, const std::uint8_t* data, std::int16_t* out, unsigned n) noexcept;

// The bytes from `sampleData` a ring-reading kernel may touch in the voice's next block: the
// ring span the masks allow (positions wrap with `ringPosMask` after each sample, next samples
// with `ringByteMask`) and the sample at the position the block starts at, at most 1 MiB + 2.
std::uint32_t KxRingSpanBytes(const tagKXVoice& v) noexcept;

// The stream bookkeeping after a block, `readOffset` the byte offset (from `sampleData`) of
// the sample after the block: requests refills quarter by quarter, hands over from the
// preload to the ring, announces the last quarter and ends the voice at its last mark.
// A request adds 1 to `refillCount` and to `playFlags2` (each one atomic step; a count that
// reaches 4 becomes 0: the service has fallen a whole ring behind). The last mark lies 512
// bytes before the end of the quarter after the current mark, modulo the ring. True when it
// made a request (the caller tells the service: KxStreamWork).
bool KxHqStreamTail(tagKXVoice& v, std::uint32_t readOffset) noexcept;

}  // namespace orbi::kx
