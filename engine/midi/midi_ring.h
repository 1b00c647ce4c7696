// The MIDI event ring of the shared block (1,024 tagKXMidiEvent at +658, write index +654,
// read index +656, hold word +24): the writer side used by every process that appends
// events, and the ring helpers of the engine's reader.
//
// Protocol (see tagKXMidiEvent): a writer refuses an event when the ring is full (the next
// write index would equal the read index), else stores the four words and then publishes
// the new write index (release). The reader loads the write index (acquire), consumes
// complete entries only, and publishes the read index once after its pass (release).
// One writer at a time: writers in different processes serialise on the ring lock of the
// arena's control page; the functions here take no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "shared/kx_block.h"

namespace orbi::kx {

inline constexpr unsigned kMidiRingCapacity = kMidiRingEntries - 1;  // entries that fit at once

// Appends events to the ring of one block. Any process, any thread (one writer at a time).
class KxMidiRingWriter {
public:
    explicit KxMidiRingWriter(tagKXGlobal_Objs& block) noexcept : m_block(block) {}

    // Writes one event. False when the ring is full: the event is refused and counted,
    // nothing unread is overwritten. Sets the "writing" bit of the output flags (+20)
    // around the store.
    bool Write(const tagKXMidiEvent& event) noexcept;
    // The same for a short message {status, data 1, data 2} as port word `port`.
    bool WriteShort(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint16_t port) noexcept;

    std::uint64_t refused() const noexcept { return m_refused; }

private:
    tagKXGlobal_Objs& m_block;
    std::uint64_t m_refused = 0;
};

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
