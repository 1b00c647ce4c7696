// The status dispatcher: handles the event in ctx.event for the port in ctx.event.port
// (both set by the drain). Looks up the channel's instrument and General MIDI parameter
// set, then calls the handler the status and the synthesis mode (sampler or General MIDI)
// ask for.
//
// Thread: render (inside the MIDI drain). noexcept; no allocation, lock or system call.
#pragma once

#include "engine/core/kx_context.h"

namespace orbi::kx {

void KxDispatchMidi(KxEngineContext& ctx) noexcept;

}  // namespace orbi::kx
