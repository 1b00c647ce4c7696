// Shared by the ring tests: a recorder that drains with the real drain and records what
// reaches each port, and a sequence of events that shows order and completeness.
#pragma once

#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"

namespace orbi::kx::ringtest {

struct Seen {
    unsigned port, status, channel, data1, data2;
    bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    return os << "{port " << s.port << " status " << std::hex << s.status << std::dec << " ch " << s.channel << " "
              << s.data1 << " " << s.data2 << "}";
}

// Drains with the real drain, recording what reaches each port instead of dispatching it.
struct Recorder {
    std::vector<Seen> seen;
    void Drain(KxEngineContext& ctx, unsigned count)
    {
        KxDrainEvents(ctx, count, [this](KxEngineContext& c) noexcept {
            const KxEventContext& ev = c.event;
            seen.push_back({ev.port, ev.status, ev.channel, ev.data1, ev.data2});
        });
    }
    void DrainPending(KxEngineContext& ctx)
    {
        const unsigned pending = KxMidiRingPending(*ctx.block);
        Drain(ctx, pending != 0 ? pending : 0);
    }
};

// Sequence number n as an event: 21 bits spread over status and the two data bytes.
inline tagKXMidiEvent Encode(std::uint32_t n)
{
    return tagKXMidiEvent{static_cast<std::uint16_t>(0x80 | (n & 0x7F)), static_cast<std::uint16_t>((n >> 7) & 0x7F),
                          static_cast<std::uint16_t>((n >> 14) & 0x7F), 0};
}
inline std::uint32_t Decode(const Seen& s)
{
    return (s.status & 0x7F) | (s.data1 << 7) | (s.data2 << 14);
}

// Writes `count` sequence events, retrying while the ring is full; returns the refusals.
inline std::uint64_t WriteSequence(tagKXGlobal_Objs& block, std::uint32_t count)
{
    KxMidiRingWriter writer(block);
    for (std::uint32_t n = 0; n < count;) {
        if (writer.Write(Encode(n)))
            ++n;
        else
            std::this_thread::yield();
    }
    return writer.refused();
}

// Drains until `count` events were seen and checks they are the sequence, in order.
inline void ReadSequence(KxEngineContext& ctx, std::uint32_t count)
{
    Recorder r;
    r.seen.reserve(count);
    auto lastProgress = std::chrono::steady_clock::now();
    while (r.seen.size() < count) {
        const unsigned pending = KxMidiRingPending(*ctx.block);
        if (pending == 0) {
            ASSERT_LT(std::chrono::steady_clock::now() - lastProgress, std::chrono::seconds(20))
                << "the writer stopped after " << r.seen.size() << " events";
            std::this_thread::yield();
            continue;
        }
        r.Drain(ctx, pending);
        lastProgress = std::chrono::steady_clock::now();
    }
    ASSERT_EQ(r.seen.size(), count);
    for (std::uint32_t n = 0; n < count; ++n)
        ASSERT_EQ(Decode(r.seen[n]), n) << "entry " << n << " out of order, lost or read before it was complete";
}

}  // namespace orbi::kx::ringtest
