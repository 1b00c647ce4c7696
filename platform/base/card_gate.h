// The card gate: a run of words (any process may map them) through which a clock-paced card
// thread sleeps through idle periods, and through which whoever is about to change what the
// card's client renders first has the card catch up to the present.
//
// The run: word 0 is the state (kCardGateSleeping while the card sleeps, kCardGateCalled once
// a changer asked it to wake, kCardGateChanged once a change was made since the card began
// its last period, plus a count of changers kept there: the engine's own hold, and processes
// that found no slot). Then kCardGateSlots slots of two words: the pid that owns the slot and
// the number of that process's changers at work. A process's changers count in its own slot,
// so that whoever learns that the process ended can take them all away (CardGateForget): a
// changer killed inside the gate does not keep the card awake. A process that nobody learns
// of (a forked child using its parent's connection) is found ended by the card itself
// (CardGateBusy), and its slot by the next process that finds every slot owned.
//   - A changer (CardGateEnter) adds one to its count, then reads the state; only when it
//     finds the card asleep does it call it and wait (bounded) until the card has rendered
//     every period due so far; then it makes its change and leaves (CardGateLeave). Its common
//     path is three atomic operations and two loads, no system call.
//   - The card clears kCardGateChanged before each period it renders, and sleeps only by
//     setting the sleeping bit over a state of 0 (no change since that period began, no
//     changer counted there), then checks that no slot counts a changer (CardGateBusy) and
//     that its client has nothing pending; it clears the bits after catching up and wakes the
//     waiting changers.
// A change therefore reaches the first period rendered after it was made, as it does while
// the card wakes every period.
#pragma once

#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace orbi {

inline constexpr std::uint32_t kCardGateSleeping = 0x80000000u;
inline constexpr std::uint32_t kCardGateChanged = 0x40000000u;
inline constexpr std::uint32_t kCardGateCalled = 0x20000000u;
inline constexpr std::uint32_t kCardGateSlots = 63;
inline constexpr std::uint32_t kCardGateWords = 1 + 2 * kCardGateSlots;
// A changer waits at most this long for a sleeping card to catch up (a card that does not
// answer costs a change no more than that).
inline constexpr long kCardGateWaitMs = 50;

// Announces a change; returns once the card (if it slept) has caught up, or the wait ran
// out (the bit is then dropped, so that a card that is gone costs one wait, not one per
// change). Returns the count it added to, for CardGateLeave. `gate` (the run's first word)
// may be null (no card gate): nothing happens.
std::atomic<std::uint32_t>* CardGateEnter(std::atomic<std::uint32_t>* gate, long waitMs = kCardGateWaitMs) noexcept;
// The change is made: `entered` is what CardGateEnter returned.
void CardGateLeave(std::atomic<std::uint32_t>* gate, std::atomic<std::uint32_t>* entered) noexcept;
// The card, after setting the sleeping bit: whether a slot counts a changer at work. The
// counts of processes that have ended (reaped) are taken away first.
bool CardGateBusy(const std::atomic<std::uint32_t>* gate) noexcept;
// Takes away what process `pid` (ended) had entered, and frees its slot.
void CardGateForget(std::atomic<std::uint32_t>* gate, pid_t pid) noexcept;

// Enter and leave around a scope.
class CardGateScope {
public:
    explicit CardGateScope(std::atomic<std::uint32_t>* gate, long waitMs = kCardGateWaitMs) noexcept
        : m_gate(gate), m_entered(CardGateEnter(gate, waitMs))
    {
    }
    ~CardGateScope() { CardGateLeave(m_gate, m_entered); }
    CardGateScope(const CardGateScope&) = delete;
    CardGateScope& operator=(const CardGateScope&) = delete;

private:
    std::atomic<std::uint32_t>* m_gate;
    std::atomic<std::uint32_t>* m_entered;
};

}  // namespace orbi
