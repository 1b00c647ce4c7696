// The MIDI event ring of the shared block (1,024 tagKXMidiEvent at +658, write index +654,
// read index +656, hold word +24): the writer side used by every process that appends
// events, and the ring helpers of the engine's reader.
//
// Protocol (see tagKXMidiEvent): a writer refuses an event when the ring is full (the next
// write index would equal the read index), else stores the four words and then publishes
// the new write index (release). The reader loads the write index (acquire), consumes
// complete entries only, and publishes the read index once after its pass (release).
// One writer at a time: writers in different processes serialise on the ring lock of the
// arena's control page (kKxMutexMidiRing). KxMidiRingPost is how every process writes:
// it takes that lock and counts what the ring refuses in the control page's refusal word
// (kKxWordMidiRefused), which the engine and every process that maps the arena can read.
// KxMidiRingWriter takes no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/arena/arena.h"
#include "shared/kx_block.h"

namespace orbi::kx {

inline constexpr unsigned kMidiRingCapacity = kMidiRingEntries - 1;  // entries that fit at once
// A writer that stops holding the ring lock costs another writer's event no more than this.
inline constexpr long kMidiRingLockMs = 20;

// Appends events to the ring of one block. Any process, any thread (one writer at a time).
class KxMidiRingWriter {
public:
    // `refusedWord`: a shared count that refusals are added to as well (may be null).
    explicit KxMidiRingWriter(tagKXGlobal_Objs& block, std::atomic<std::uint32_t>* refusedWord = nullptr) noexcept
        : m_block(block), m_refusedWord(refusedWord)
    {
    }

    // Writes one event. False when the ring is full: the event is refused and counted,
    // nothing unread is overwritten. Sets the "writing" bit of the output flags (+20)
    // around the store.
    bool Write(const tagKXMidiEvent& event) noexcept;
    // The same for a short message {status, data 1, data 2} as port word `port`.
    bool WriteShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint16_t port) noexcept;

    std::uint64_t refused() const noexcept { return m_refused; }

private:
    tagKXGlobal_Objs& m_block;
    std::atomic<std::uint32_t>* m_refusedWord;
    std::uint64_t m_refused = 0;
};

enum class KxMidiPost {
    Written,
    Full,  // refused: the ring holds as many events as it can
    Busy,  // refused: the ring lock was not had in time (or is unusable)
};

// Appends one event to the ring of `block`, which lies in `arena`, as every writer in any
// process does: takes the ring lock (waiting at most `lockMs`; a dead holder's lock is
// taken over), writes, unlocks. A refused event is added to the control page's refusal
// word. Any process, any thread.
KxMidiPost KxMidiRingPost(const Arena& arena, tagKXGlobal_Objs& block, const tagKXMidiEvent& event,
                          long lockMs = kMidiRingLockMs) noexcept;

// Events the ring's writers of all processes have refused since the arena was made, modulo
// 2^32: a writer or any other client compares two readings to see that events were dropped.
std::uint32_t KxMidiRefusedCount(const Arena& arena) noexcept;

// Entries written and not yet read: (write - read) mod 1,024. Loads the write index with
// acquire ordering, so entries counted here are complete. Any thread.
unsigned KxMidiRingPending(tagKXGlobal_Objs& block) noexcept;

// End of a download hold (engine link library, with the ring lock held): drops every
// event written meanwhile by zeroing the legacy count (+652) and both indices, then
// clears the hold word. Any thread.
void KxMidiRingReleaseHold(tagKXGlobal_Objs& block) noexcept;

// Index words of the ring, accessed atomically (naturally aligned in the 64-byte aligned block).
std::atomic_ref<std::uint16_t> KxMidiWriteIndex(tagKXGlobal_Objs& block) noexcept;
std::atomic_ref<std::uint16_t> KxMidiReadIndex(tagKXGlobal_Objs& block) noexcept;
std::atomic_ref<std::uint16_t> KxHoldWord(tagKXGlobal_Objs& block) noexcept;

}  // namespace orbi::kx
