// The card gate: one word (any process may map it) through which a clock-paced card thread
// sleeps through idle periods, and through which whoever is about to change what the card's
// client renders first has the card catch up to the present.
//
// The word: kCardGateSleeping while the card sleeps, kCardGateChanged once a change was made
// since the card began its last period, plus the number of changers at work.
//   - A changer (CardGateEnter) adds one; when it finds the card asleep it wakes it and waits
//     (bounded) until the card has rendered every period due so far; then it makes its change
//     and leaves (CardGateLeave). Its common path is two atomic additions, no system call.
//   - The card clears kCardGateChanged before each period it renders, and sleeps only by
//     setting the sleeping bit over a word of 0 (no change since that period began, no
//     changer at work), then checks that its client has nothing pending; it clears the bit
//     after catching up and wakes the waiting changers.
// A change therefore reaches the first period rendered after it was made, as it does while
// the card wakes every period.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>

#include "platform/base/shared_lock.h"

namespace orbi {

inline constexpr std::uint32_t kCardGateSleeping = 0x80000000u;
inline constexpr std::uint32_t kCardGateChanged = 0x40000000u;
// A changer waits at most this long for a sleeping card to catch up (a card that does not
// answer costs a change no more than that).
inline constexpr long kCardGateWaitMs = 50;

// Announces a change; returns once the card (if it slept) has caught up, or the wait ran
// out (the bit is then dropped, so that a card that is gone costs one wait, not one per
// change). `word` may be null (no card gate): nothing happens.
inline void CardGateEnter(std::atomic<std::uint32_t>* word, long waitMs = kCardGateWaitMs) noexcept
{
    if (!word)
        return;
    std::uint32_t v = word->fetch_add(1, std::memory_order_acq_rel) + 1;
    if (!(v & kCardGateSleeping))
        return;
    FutexWake(word, INT_MAX);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while ((v = word->load(std::memory_order_acquire)) & kCardGateSleeping) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // No answer (a stopped or dead server): the next changers do not wait again.
            word->fetch_and(~kCardGateSleeping, std::memory_order_acq_rel);
            return;
        }
        FutexWait(word, v, left);
    }
}

inline void CardGateLeave(std::atomic<std::uint32_t>* word) noexcept
{
    if (!word)
        return;
    word->fetch_or(kCardGateChanged, std::memory_order_relaxed);
    word->fetch_sub(1, std::memory_order_release);
}

// Enter and leave around a scope.
class CardGateScope {
public:
    explicit CardGateScope(std::atomic<std::uint32_t>* word, long waitMs = kCardGateWaitMs) noexcept : m_word(word)
    {
        CardGateEnter(m_word, waitMs);
    }
    ~CardGateScope() { CardGateLeave(m_word); }
    CardGateScope(const CardGateScope&) = delete;
    CardGateScope& operator=(const CardGateScope&) = delete;

private:
    std::atomic<std::uint32_t>* m_word;
};

}  // namespace orbi
