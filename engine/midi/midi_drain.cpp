/*
 * Wraps the drain template with the dispatcher and decides when it runs: directly, guarded against
 * re-entry, or from render after a look at the hold word and both queues.
 */
#include "engine/midi/midi_drain.h"

#include "engine/midi/dispatch.h"

namespace orbi::kx {

void KxProcessMidiQueue(KxEngineContext& ctx, unsigned count) noexcept
{
    KxDrainEvents(ctx, count, [](KxEngineContext& c) noexcept { KxDispatchMidi(c); });
}

void KxDrainMidiGuarded(KxEngineContext& ctx, unsigned count) noexcept
{
    KxDrainGuard& g = ctx.guard;
    if (g.busy) {
        g.pending += count;
        return;
    }
    g.busy = true;
    KxProcessMidiQueue(ctx, count);
    while (g.pending != 0) {
        const std::uint32_t n = g.pending;
        // Cleared before the drain, so counts added by a nested call survive for the next pass of
        // the loop.
        g.pending = 0;
        KxProcessMidiQueue(ctx, n);
    }
    g.busy = false;
}

std::uint16_t KxDeferredEventCount(const KxEngineContext& ctx) noexcept
{
    return ctx.deferred.count;
}

void KxDrainMidiForRender(KxEngineContext& ctx) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    if (KxHoldWord(block).load(std::memory_order_acquire) != 0)
        return;
    const unsigned pending = KxMidiRingPending(block);
    if (pending != 0) {
        // Cleared before draining, so a request raised during the drain stays set.
        block.drainRequest = 0;
        KxProcessMidiQueue(ctx, pending);
    } else if (KxDeferredEventCount(ctx) != 0) {
        block.drainRequest = 0;
        KxProcessMidiQueue(ctx, 0);
    }
}

}  // namespace orbi::kx
