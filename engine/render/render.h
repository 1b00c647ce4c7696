// The engine's render entry and block frame. The DSP station calls KxRender from its card
// buffer callback for every 128-sample block its card makes due, with (the card-ring
// position plus the ring base it keeps in the hardware-output block, 128), and (0, 0) when it
// has fallen behind; it calls the engine reset at every output start, which runs
// KxRenderReset for the render side.
//
// One call (station mode, block +20 bit 0): drain the MIDI ring, step the LFOs once for the
// call's blocks, then render count / 32 blocks. Each block (KxRenderBlock): decide its length
// (32, or on the mixer path what keeps the engine 9 to 10 samples ahead of the output
// stage's read phase), prepare what the voices add into (dither-seeded output mix buffers
// and cleared channel buffers on the mixer path, cleared 16-bit buses on the legacy path),
// run the voice loop, then hand the block to the mixer (mixer path, renderer flag 0x200) or
// mix the buses into the card ring (legacy path), and record timing and voice statistics in
// the block (+59 voices rendered, +25292 cycles of the block, +25296 highest voice count).
//
// Nothing happens while the engine is not up, under the render hold word (+24: nothing
// drained, nothing rendered), for a count of 0, or outside station mode (the Windows 9x
// event paths of the non-station entry are not kept; client mode renders through
// KxRenderRing). A count that is not a multiple of 32
// renders its whole blocks only.
//
// Thread: render (the station's callback; one caller at a time). noexcept; no allocation, no
// lock, no system call. KxRenderReset: engine reset (render stopped, or from the station's
// callback context before output starts).
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"

namespace orbi::kx {

// Dither values of the output mix buffers: type 0 a triangular distribution of +-16,384
// around 8,192, type 1 of about +-12,288 around 8,192. One generator step per value.
std::int32_t KxDitherStep(std::uint32_t& state, bool type1) noexcept;

// The render entry.
void KxRender(KxEngineContext& ctx, std::uint32_t position, std::uint32_t count) noexcept;

// Client mode (no station): renders whole legacy-path blocks into a 16-bit ring of the
// caller's (`ringBytes` a power of two) from byte `offset` on, as many as fit in `bytes`,
// with the steps of a station call (hold word, MIDI drain, LFOs, blocks). Nothing happens
// while the engine is on the mixer path.
void KxRenderRing(KxEngineContext& ctx, std::int16_t* ring, std::uint32_t ringBytes, std::uint32_t offset,
                  std::uint32_t bytes) noexcept;

// One render block at `position`; returns the position after it (legacy path: past the
// frames written; mixer path: what the mixer's process returns, `position` when none is
// installed).
std::uint32_t KxRenderBlock(KxEngineContext& ctx, std::uint32_t position) noexcept;

// Mixer path: the length of the coming block from the render positions; a length out of
// range (the write position fell behind the read phase or ran far ahead of it) resyncs the
// write position to the read phase first (counted).
unsigned KxMixBlockLength(KxRenderState& rs) noexcept;

// The render side of the engine reset: clears the render call's state and resets the legacy
// output path (KxRenderOutputReset). The engine reset itself resets voices, ring, channels,
// the word at +51 and the mixer's output set-up. The dither generator is never reset.
void KxRenderReset(KxEngineContext& ctx) noexcept;

}  // namespace orbi::kx
