// The output stage: output set-up from the hardware-output block, channel strips with the
// aux sends, aux returns with the output meters, and the card writer with the capture tap.
// KxMixerProcess calls the three block routines in the order strips, (bus inserts),
// returns, writer; `o` is the block's first sample inside every circular buffer.
//
// Threads: KxOutputSetup on a control thread while render is stopped (mixer control lock
// held; it holds the mixer's geometry flag while it writes the geometry); the rest on the
// render thread.
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"
#include "engine/mixer/mixer_state.h"

namespace orbi::kx {

// Geometry of the outputs and the rings, render positions reset (write 0, read phase 0, one
// block per block at equal rates). Returns 0, or 1 when the block asks for something the
// engine does not serve (unequal rates, channels per ring other than 1 or 2, a ring mask
// that is not a power of two minus one of at least one block): then no output is written
// until a set-up succeeds. Outputs whose rings do not lie in the arena are not served.
std::uint32_t KxOutputSetup(KxEngineContext& ctx, KxMixer& m) noexcept;

// Strips (volume, pan, output level into the output mixes) and aux sends, for the input
// pairs in use.
void KxMixStrips(KxEngineContext& ctx, KxMixer& m, unsigned o) noexcept;

// Aux returns into the output mixes, and the output meters every 8th block.
void KxMixAuxReturns(KxEngineContext& ctx, KxMixer& m, unsigned o) noexcept;

// The idle path: KxMixStrips and KxMixAuxReturns for a block in which no pair is active
// (nothing sounds into the strips), with the same results. KxMixIdleStrips: the strips and
// sends take their controls when due; the buses are zeroed at the block only when
// `zeroBuses` (bus inserts will read them; nothing else reads a bus before a full block
// writes it). KxMixIdleReturns, only when no bus insert ran (the buses hold nothing): the
// returns take their targets and step their gains over the block, adding nothing; meters as
// usual.
void KxMixIdleStrips(KxEngineContext& ctx, KxMixer& m, unsigned o, bool zeroBuses) noexcept;
void KxMixIdleReturns(KxEngineContext& ctx, KxMixer& m, unsigned o) noexcept;

// Card samples (x 4, saturated) of every output channel into its ring, and the capture tap.
// Returns the next card position, or `out` when it is not a position in the first ring.
std::uint32_t KxOutputWrite(KxEngineContext& ctx, KxMixer& m, std::uint32_t out, unsigned o) noexcept;

// Silence for `samples` (whole 32-sample blocks) from card position `out` on, written the way
// KxOutputWrite writes (every output's ring, the capture tap), without touching the mixes.
// For a render call that cannot render: it may overlap an output set-up, so it writes
// nothing (counted) while the set-up holds the geometry. Returns the next card position.
std::uint32_t KxOutputSilence(KxEngineContext& ctx, KxMixer& m, std::uint32_t out, std::uint32_t samples) noexcept;

}  // namespace orbi::kx
