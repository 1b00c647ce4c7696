/*
 * Keeps one process-wide end of waiting and one stop flag in atomics, which any thread or signal
 * handler can set and waiting code then reads.
 */
#include "platform/base/waits_end.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace orbi {
namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds of the steady clock; 0: none set. Lock-free, so a signal handler may store it.
std::atomic<std::int64_t> g_endNs{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void EndWaitsBy(Clock::time_point deadline)
{
    // Raised to at least 1, since a stored 0 would read as no moment set.
    const std::int64_t ns = std::max<std::int64_t>(deadline.time_since_epoch() / std::chrono::nanoseconds(1), 1);
    std::int64_t seen = g_endNs.load();
    // A failed exchange reloads seen, so the test repeats against the newest value and the
    // earliest moment wins.
    while ((seen == 0 || ns < seen) && !g_endNs.compare_exchange_weak(seen, ns)) {
    }
}

Clock::time_point WaitsEnd()
{
    const std::int64_t ns = g_endNs.load();
    return ns == 0 ? Clock::time_point::max() : Clock::time_point(std::chrono::nanoseconds(ns));
}

Clock::time_point WaitEndIn(long ms)
{
    const Clock::time_point end = WaitsEnd();
    if (ms < 0)
        return end;
    return std::min(end, Clock::now() + std::chrono::milliseconds(ms));
}

void RequestStop() { g_stopRequested.store(true); }

bool StopRequested() { return g_stopRequested.load(); }

}  // namespace orbi
