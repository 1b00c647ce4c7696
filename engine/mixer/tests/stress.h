// The control side of the insert/remove stress tests: a deterministic run of insert and
// remove requests over a few channels and buses, checked against a model of which slots are
// taken (an insert succeeds exactly when its owner has a free slot, a remove exactly when the
// slot holds an effect; the heap is sized so that memory never runs out).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mixer/mixer.h"

namespace orbi::kx::test {

struct StressOwner {
    bool bus;
    unsigned index;
};

inline constexpr std::array<StressOwner, 6> kStressOwners = {{
    {false, 0}, {false, 1}, {false, 6}, {false, 31}, {true, 0}, {true, 7},
}};

// The effects the stress tests insert: ids of a small and a reverb-sized probe effect that
// the test registers, drawn mostly small; and the built-in effects.
inline constexpr std::uint32_t kStressSmall = 0x55;
inline constexpr std::uint32_t kStressBig = 0x56;
inline std::vector<std::uint32_t> StressIds()
{
    std::vector<std::uint32_t> ids(13, kStressSmall);
    ids.insert(ids.end(), 3, kStressBig);
    ids.insert(ids.end(), {kEffectReverb, kEffectChorus, kEffectTapDelay, kEffectContourEq, kEffectContourEq});
    return ids;
}

// Runs `requests` insert or remove requests, each insert of an id drawn from `ids` (list an
// id several times to draw it more often). `between`, when given, runs after each request.
// Returns the number of inserts that went through.
inline unsigned RunInsertRemoveRequests(KxEngineContext& ctx, unsigned requests, const std::vector<std::uint32_t>& ids,
                                        const std::function<void(unsigned)>& between = {})
{
    std::mt19937 random(20240531);
    bool taken[kStressOwners.size()][kSlotsPerStage] = {};
    unsigned inserted = 0;
    for (unsigned r = 0; r < requests; ++r) {
        const unsigned o = random() % kStressOwners.size();
        const StressOwner owner = kStressOwners[o];
        const std::uint32_t kind = owner.bus ? kContextBus : kStageChannel;
        if (random() % 2 == 0) {
            const std::uint32_t id = ids[random() % ids.size()];
            unsigned free = 0;
            while (free < kSlotsPerStage && taken[o][free])
                ++free;
            const std::uint32_t result = KxMixerInsertEffect(ctx, id, owner.index, kind);
            EXPECT_EQ(result, free < kSlotsPerStage ? 1u : 0u) << "request " << r;
            if (result == 1) {
                taken[o][free] = true;
                ++inserted;
            }
        } else {
            const unsigned stage = random() % kSlotsPerStage;
            EXPECT_EQ(KxMixerRemoveEffect(ctx, stage, owner.index, kind), taken[o][stage] ? 1u : 0u) << "request " << r;
            taken[o][stage] = false;
        }
        if (between)
            between(r);
    }
    return inserted;
}

struct StressRun {
    unsigned inserted = 0;      // inserts that went through
    unsigned renderCalls = 0;   // render calls made while the requests ran
};

// 10,000 requests from this thread while another makes render calls (`renderCall`, one
// whole call each) from before the first request to after the last.
inline StressRun RunWhileRendering(KxEngineContext& ctx, const std::function<void()>& renderCall)
{
    std::atomic<bool> stop{false};
    std::atomic<unsigned> calls{0};
    std::thread render([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            renderCall();
            calls.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (calls.load() < 10)
        std::this_thread::yield();
    StressRun run;
    const unsigned before = calls.load();
    // Every 50 requests wait for one more render call, so rendering interleaves with the
    // requests however the threads are scheduled.
    unsigned seen = before;
    run.inserted = RunInsertRemoveRequests(ctx, 10000, StressIds(), [&](unsigned r) {
        if (r % 50 != 49)
            return;
        while (calls.load() == seen)
            std::this_thread::yield();
        seen = calls.load();
    });
    run.renderCalls = calls.load() - before;
    stop = true;
    render.join();
    return run;
}

}  // namespace orbi::kx::test
