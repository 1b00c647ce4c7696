#include "platform/base/shared_lock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orbi {
namespace {

using Clock = std::chrono::steady_clock;

// Unlock retries this often when the word keeps changing under it (only another process
// writing the word at random does that), then leaves the word as it is.
constexpr int kUnlockAttempts = 64;

thread_local std::uint32_t t_id = 0;

void ForgetId() { t_id = 0; }

// This thread's id, without a system call after the first (a forked child asks again: it
// runs in the thread that forked).
std::uint32_t SelfId()
{
    if (t_id == 0) {
        [[maybe_unused]] static const bool registered = pthread_atfork(nullptr, nullptr, ForgetId) == 0;
        t_id = static_cast<std::uint32_t>(gettid()) & kSharedLockHolder;
    }
    return t_id;
}

// Whether the thread a word names has ended (signal 0 to a thread id reaches its
// process while the thread lives). A thread of another user still exists.
bool HolderGone(std::uint32_t holder)
{
    return kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH;
}

// One step of taking the lock, given the word's value `v`: Locked or Recovered when taken,
// Busy when another thread holds it. `mark` is added to the holder (waiters once waited).
SharedLockResult TryTake(std::atomic<std::uint32_t>& word, std::uint32_t v, std::uint32_t me, std::uint32_t mark)
{
    const std::uint32_t holder = v & kSharedLockHolder;
    if (holder != 0 && (holder == me || !HolderGone(holder)))
        return SharedLockResult::Busy;
    if (!word.compare_exchange_strong(v, me | mark | (v & kSharedLockWaiters), std::memory_order_acquire,
                                      std::memory_order_relaxed))
        return SharedLockResult::Busy;
    return holder == 0 ? SharedLockResult::Locked : SharedLockResult::Recovered;
}

}  // namespace

SharedLockResult SharedTryLock(std::atomic<std::uint32_t>& word)
{
    const std::uint32_t me = SelfId();
    std::uint32_t v = 0;
    if (word.compare_exchange_strong(v, me, std::memory_order_acquire, std::memory_order_relaxed))
        return SharedLockResult::Locked;
    return TryTake(word, v, me, 0);
}

SharedLockResult SharedLockFor(std::atomic<std::uint32_t>& word, long timeoutMs)
{
    const std::uint32_t me = SelfId();
    SharedLockResult r = SharedTryLock(word);
    if (r != SharedLockResult::Busy)
        return r;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // A try before the time is looked at: a waiter woken late (a loaded machine) by the
        // holder's unlock takes the lock it was woken for, even past its deadline.
        std::uint32_t v = word.load(std::memory_order_relaxed);
        // A locker that waited takes the lock with the waiters bit: others may still wait.
        r = TryTake(word, v, me, kSharedLockWaiters);
        if (r != SharedLockResult::Busy)
            return r;
        long slice = kSharedLockSliceMs;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return SharedLockResult::Busy;
            slice = left < slice ? static_cast<long>(left) : slice;
        }
        if ((v & kSharedLockHolder) == 0)
            continue;  // freed in between
        if (!(v & kSharedLockWaiters) &&
            !word.compare_exchange_strong(v, v | kSharedLockWaiters, std::memory_order_relaxed))
            continue;
        FutexWait(&word, v | kSharedLockWaiters, slice);
    }
}

void SharedUnlock(std::atomic<std::uint32_t>& word)
{
    const std::uint32_t me = SelfId();
    std::uint32_t v = word.load(std::memory_order_relaxed);
    for (int attempt = 0; attempt < kUnlockAttempts; ++attempt) {
        if ((v & kSharedLockHolder) != me)
            return;
        if (word.compare_exchange_weak(v, 0, std::memory_order_release, std::memory_order_relaxed)) {
            if (v & kSharedLockWaiters)
                FutexWake(&word, 1);
            return;
        }
    }
}

bool FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, long timeoutMs)
{
    timespec ts{}, *tp = nullptr;
    if (timeoutMs >= 0) {
        ts.tv_sec = timeoutMs / 1000;
        ts.tv_nsec = (timeoutMs % 1000) * 1000000L;
        tp = &ts;
    }
    long rc = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, tp, nullptr, 0);
    return !(rc != 0 && errno == ETIMEDOUT);
}

void FutexWake(std::atomic<std::uint32_t>* word, int count)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

}  // namespace orbi
