// A lock between processes in one 32-bit word of shared memory, and futex waits on such
// words.
//
// The word holds 0 when the lock is free, else the holder's thread id (a process id in
// the kernel's numbering; the process's own for its first thread), plus a bit that says a
// locker is waiting. It holds no pointer: whatever another process writes into it, a
// locker touches no memory but the word. At worst the lock looks held (so callers that
// another process could keep out use the bounded form) or free.
//
// A holder that ended while holding, its thread or its whole process, leaves the lock to
// the next locker, who is told so (Recovered): the data the lock guards may be half
// written. A waiter looks for that every kSharedLockSliceMs.
#pragma once

#include <atomic>
#include <cstdint>

namespace orbi {

enum class SharedLockResult { Locked, Recovered, Busy, Failed };

inline constexpr std::uint32_t kSharedLockWaiters = 0x8000'0000u;
inline constexpr std::uint32_t kSharedLockHolder = 0x7FFF'FFFFu;
inline constexpr long kSharedLockSliceMs = 10;

// Never blocks; no system call when the lock is free.
SharedLockResult SharedTryLock(std::atomic<std::uint32_t>& word);
// Waits at most `timeoutMs` (negative: no limit); Busy when the time ran out.
SharedLockResult SharedLockFor(std::atomic<std::uint32_t>& word, long timeoutMs);
// Frees the lock when this thread holds it; does nothing otherwise.
void SharedUnlock(std::atomic<std::uint32_t>& word);

// Futex wait and wake on a word that several processes map (shared futexes).
// Wait returns when the word no longer holds `expected`, when woken, or after
// `timeoutMs` (negative: no limit); false on timeout.
bool FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, long timeoutMs);
void FutexWake(std::atomic<std::uint32_t>* word, int count);

}  // namespace orbi
