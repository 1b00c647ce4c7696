// The engine's reader of the MIDI event ring: drains complete entries, holds back note
// events of channels waiting for a program change (deferred queue, 32 slots), fans each
// event out to the engine ports its routing names, and hands it, once per port, to the
// dispatcher (KxDispatchMidi).
//
// Threads: render only (the render entry at the start of a call, the outside client's
// callback under the render lock). noexcept; no allocation, lock or system call.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/core/kx_context.h"
#include "engine/midi/midi_ring.h"

namespace orbi::kx {

// Drains `count` ring entries from the read index (at most the complete entries there
// are), or with count 0 retries the deferred queue once. Nothing when the hold word is set.
void KxProcessMidiQueue(KxEngineContext& ctx, unsigned count) noexcept;

// Re-entry-safe form for a drain that runs as a scheduled callback: a call made while a
// drain runs only adds its count, which the running drain takes afterwards.
void KxDrainMidiGuarded(KxEngineContext& ctx, unsigned count) noexcept;

// Held events waiting in the deferred queue.
std::uint16_t KxDeferredEventCount(const KxEngineContext& ctx) noexcept;

// What a station-mode render call does before its blocks: nothing under the hold word;
// else, when entries are pending (or only the deferred queue holds events), clears the
// drain-request byte (+65) and drains them.
void KxDrainMidiForRender(KxEngineContext& ctx) noexcept;

// ---------------------------------------------------------------------------
// The drain itself, with the per-port dispatch as a parameter (KxProcessMidiQueue passes
// KxDispatchMidi). `dispatch(ctx)` is called once per engine port reached, with the event
// in ctx.event.

namespace detail {

// Copies a raw entry into the event context, cleaned: status to its byte plus the
// direct-port flag, data to 7 bits, but a program change's program to a byte (255 empties
// the channel).
inline tagKXMidiEvent CleanEvent(const tagKXMidiEvent& raw) noexcept
{
    const std::uint16_t programMask = (raw.status & 0xF0) == 0xC0 ? 0xFF : 0x7F;
    return tagKXMidiEvent{static_cast<std::uint16_t>(raw.status & (kEventDirectPort | 0xFF)),
                          static_cast<std::uint16_t>(raw.data1 & programMask),
                          static_cast<std::uint16_t>(raw.data2 & 0x7F), raw.port};
}

inline bool DeferEvent(KxEngineContext& ctx, std::uint16_t& workingCount, const tagKXMidiEvent& e) noexcept
{
    KxDeferredQueue& q = ctx.deferred;
    if (workingCount >= kDeferredSlots) {
        ++ctx.stats.deferredDropped;
        return false;
    }
    q.entries[q.write] = e;
    q.write = (q.write + 1) & (kDeferredSlots - 1);
    ++workingCount;
    return true;
}

}  // namespace detail

template <typename Dispatch>
void KxDrainEvents(KxEngineContext& ctx, unsigned count, Dispatch&& dispatch) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    if (KxHoldWord(block).load(std::memory_order_acquire) != 0)
        return;

    KxDeferredQueue& q = ctx.deferred;
    q.read &= kDeferredSlots - 1;
    q.write &= kDeferredSlots - 1;
    std::uint16_t workingCount = std::min<std::uint16_t>(q.count, kDeferredSlots);
    const bool fromRing = count > 0;
    std::uint16_t ringRead = 0;
    if (fromRing) {
        ringRead = KxMidiReadIndex(block).load(std::memory_order_relaxed) & kMidiRingMask;
        const unsigned written = KxMidiWriteIndex(block).load(std::memory_order_acquire) & kMidiRingMask;
        count = std::min(count, (written - ringRead) & kMidiRingMask);
    } else {
        count = workingCount;
    }

    for (unsigned i = 0; i < count; ++i) {
        tagKXMidiEvent e;
        if (fromRing) {
            e = detail::CleanEvent(block.midiRing[ringRead]);
            ringRead = (ringRead + 1) & kMidiRingMask;
        } else {
            e = q.entries[q.read];
            q.read = (q.read + 1) & (kDeferredSlots - 1);
            --workingCount;
        }
        const unsigned channel = e.status & 0x0F;

        // Note events (and stray data words) of a channel waiting for a program change wait too.
        if (block.pendingProgramChanges[channel] != 0 && e.status <= 0x9F) {
            detail::DeferEvent(ctx, workingCount, e);
            continue;
        }

        unsigned mask;
        if (e.port >= kPorts)
            mask = 0;
        else if (e.status & kEventDirectPort)
            mask = 1u << e.port;
        else
            mask = block.portRouting[e.port] & ((1u << kPorts) - 1);
        if (mask == 0) {
            ++ctx.stats.ringEntriesDropped;
            continue;
        }

        KxEventContext& ev = ctx.event;
        ev.status = e.status & 0xFF;
        ev.channel = static_cast<std::uint16_t>(channel);
        ev.data1 = e.data1;
        ev.data2 = e.data2;
        for (unsigned p = 0; p < kPorts; ++p) {
            if (!(mask & (1u << p)))
                continue;
            ev.startedVoice = 0;  // per port: a voice started for one port is not another's
            ev.port = static_cast<std::uint16_t>(p);
            ev.portState = ctx.portStates[p];
            ev.portStateAddr = ctx.portStateAddrs[p];
            ev.portBlock = &block.ports[p];
            if (ev.status != 0xFE)
                block.lastStatus[p] = static_cast<std::uint8_t>(ev.status);
            dispatch(ctx);
        }
    }

    if (fromRing)
        KxMidiReadIndex(block).store(ringRead, std::memory_order_release);
    q.count = workingCount;
}

}  // namespace orbi::kx
