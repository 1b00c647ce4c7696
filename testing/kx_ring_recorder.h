// The engine's MIDI ring reader at render rate, in a test's server process, handing what it
// takes to a recorder in place of the engine's dispatcher: for tests where the engine itself
// does not render (nothing asks the station to), so that this is the ring's only reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"

namespace orbi::testing {

// One event as the engine's reader dispatched it: engine port after routing.
struct KxRingRecord {
    std::uint16_t status, data1, data2, port;
};

class KxRingRecorder {
public:
    static constexpr std::chrono::microseconds kRenderPeriod{2902};  // 128 frames at 44.1 kHz

    explicit KxRingRecorder(kx::tagKXGlobal_Objs& block, std::size_t expected = 1 << 16)
    {
        m_ctx.block = &block;
        m_records.reserve(expected);
        m_thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (!m_stop.load()) {
                Pass();
                next += kRenderPeriod;
                std::this_thread::sleep_until(next);
            }
            Pass();
        });
    }
    ~KxRingRecorder()
    {
        if (m_thread.joinable())
            Stop();
    }
    KxRingRecorder(const KxRingRecorder&) = delete;
    KxRingRecorder& operator=(const KxRingRecorder&) = delete;

    // Takes what is left, stops, and gives everything taken in order.
    std::vector<KxRingRecord> Stop()
    {
        m_stop = true;
        m_thread.join();
        return m_records;
    }

private:
    void Pass()
    {
        kx::KxDrainEvents(m_ctx, kx::kMidiRingEntries, [this](kx::KxEngineContext& ctx) {
            const kx::KxEventContext& e = ctx.event;
            m_records.push_back({e.status, e.data1, e.data2, e.port});
        });
    }

    kx::KxEngineContext m_ctx;
    std::vector<KxRingRecord> m_records;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace orbi::testing
