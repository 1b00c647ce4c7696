/*
 * Moves MIDI events from posting threads to the render drain through a ring in the shared block. A
 * writer stores the entry and then publishes the write index; the drain advances the read index
 * once it has taken its entries. The ring itself allows one writer at a time, so KxMidiRingPost
 * takes the ring mutex around each write.
 */
#include "engine/midi/midi_ring.h"

#include "platform/base/card_gate.h"

#include <cstddef>

#include "engine/core/kx_context.h"

namespace orbi::kx {

std::atomic_ref<std::uint16_t> KxMidiWriteIndex(tagKXGlobal_Objs& block) noexcept
{
    return KxBlockWord<std::uint16_t>(block, offsetof(tagKXGlobal_Objs, midiWriteIndex));
}

std::atomic_ref<std::uint16_t> KxMidiReadIndex(tagKXGlobal_Objs& block) noexcept
{
    return KxBlockWord<std::uint16_t>(block, offsetof(tagKXGlobal_Objs, midiReadIndex));
}

std::atomic_ref<std::uint16_t> KxHoldWord(tagKXGlobal_Objs& block) noexcept
{
    return KxBlockWord<std::uint16_t>(block, offsetof(tagKXGlobal_Objs, hold));
}

bool KxMidiRingWriter::Write(const tagKXMidiEvent& event) noexcept
{
    // Relaxed is enough here, since only the writer side advances this index.
    const std::uint16_t write = KxMidiWriteIndex(m_block).load(std::memory_order_relaxed) & kMidiRingMask;
    const std::uint16_t next = (write + 1) & kMidiRingMask;
    // One slot stays empty so that equal indices can only mean an empty ring. The acquire pairs
    // with the drain's release store, so a slot is reused only after it was read.
    if (next == (KxMidiReadIndex(m_block).load(std::memory_order_acquire) & kMidiRingMask)) {
        ++m_refused;
        if (m_refusedWord)
            m_refusedWord->fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    auto flags = KxBlockWord<std::uint32_t>(m_block, offsetof(tagKXGlobal_Objs, outputFlags));
    flags.fetch_or(kOutputRingWriting, std::memory_order_relaxed);
    m_block.midiRing[write] = event;
    // The release makes the entry visible before the index that announces it; stored earlier, the
    // drain could read a half-written event.
    KxMidiWriteIndex(m_block).store(next, std::memory_order_release);
    flags.fetch_and(~kOutputRingWriting, std::memory_order_relaxed);
    return true;
}

bool KxMidiRingWriter::WriteShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                  std::uint16_t port) noexcept
{
    return Write(tagKXMidiEvent{status, data1, data2, port});
}

KxMidiPost KxMidiRingPost(const Arena& arena, tagKXGlobal_Objs& block, const tagKXMidiEvent& event,
                          long lockMs) noexcept
{
    std::atomic<std::uint32_t>* refused = arena.word(kKxWordMidiRefused);
    // A card asleep first plays the periods due: the event lands where it would without the sleep.
    const CardGateScope gate(arena.word(kKxWordCardGate));
    const ArenaLock lock = arena.LockFor(kKxMutexMidiRing, lockMs);
    if (lock == ArenaLock::Busy || lock == ArenaLock::Failed) {
        refused->fetch_add(1, std::memory_order_relaxed);
        return KxMidiPost::Busy;
    }
    const bool written = KxMidiRingWriter(block, refused).Write(event);
    arena.Unlock(kKxMutexMidiRing);
    return written ? KxMidiPost::Written : KxMidiPost::Full;
}

std::uint32_t KxMidiRefusedCount(const Arena& arena) noexcept
{
    return arena.word(kKxWordMidiRefused)->load(std::memory_order_relaxed);
}

unsigned KxMidiRingPending(tagKXGlobal_Objs& block) noexcept
{
    const unsigned write = KxMidiWriteIndex(block).load(std::memory_order_acquire);
    const unsigned read = KxMidiReadIndex(block).load(std::memory_order_relaxed);
    // The mask handles wrap-around: with read on the last slot and write at 2, three entries are
    // pending.
    return (write - read) & kMidiRingMask;
}

void KxMidiRingReleaseHold(tagKXGlobal_Objs& block) noexcept
{
    block.legacyEventCount = 0;
    KxMidiWriteIndex(block).store(0, std::memory_order_relaxed);
    KxMidiReadIndex(block).store(0, std::memory_order_relaxed);
    // Cleared last, with release: a drain that sees the hold gone also sees both indices at 0,
    // which discards whatever was still queued.
    KxHoldWord(block).store(0, std::memory_order_release);
}

}  // namespace orbi::kx
