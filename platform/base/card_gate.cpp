#include "platform/base/card_gate.h"

#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include "platform/base/shared_lock.h"

namespace orbi {
namespace {

std::atomic<std::uint32_t>* Owner(std::atomic<std::uint32_t>* gate, std::uint32_t slot) { return gate + 1 + 2 * slot; }
std::atomic<std::uint32_t>* Count(std::atomic<std::uint32_t>* gate, std::uint32_t slot) { return gate + 2 + 2 * slot; }

// This process's pid and the slot it last claimed (index + 1); a forked child starts over.
std::atomic<std::uint32_t> g_pid{0};
std::atomic<std::uint32_t> g_slot{0};
const bool g_forkHandler = pthread_atfork(nullptr, nullptr, [] {
                               g_pid.store(0, std::memory_order_relaxed);
                               g_slot.store(0, std::memory_order_relaxed);
                           }) == 0;

// Test fault: ORBI_FAULT_KILL_IN_CARD_GATE set, a changer is killed once it has entered.
const bool g_killInGate = std::getenv("ORBI_FAULT_KILL_IN_CARD_GATE") != nullptr;

// Whether process `pid` has ended (a zombie not yet reaped counts as running).
bool Ended(std::uint32_t pid) noexcept
{
    return pid <= static_cast<std::uint32_t>(INT_MAX) && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// This process's changer count in `gate`, claiming a slot on first use; null when every slot
// is taken.
std::atomic<std::uint32_t>* MySlot(std::atomic<std::uint32_t>* gate) noexcept
{
    std::uint32_t pid = g_pid.load(std::memory_order_relaxed);
    if (!pid) {
        pid = static_cast<std::uint32_t>(getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    const std::uint32_t cached = g_slot.load(std::memory_order_relaxed);
    if (cached && cached <= kCardGateSlots && Owner(gate, cached - 1)->load(std::memory_order_relaxed) == pid)
        return Count(gate, cached - 1);
    // Another gate (a server restarted) or none claimed yet.
    for (std::uint32_t s = 0; s < kCardGateSlots; ++s) {
        if (Owner(gate, s)->load(std::memory_order_relaxed) == pid) {
            g_slot.store(s + 1, std::memory_order_relaxed);
            return Count(gate, s);
        }
    }
    for (std::uint32_t s = 0; s < kCardGateSlots; ++s) {
        std::uint32_t none = 0;
        if (Owner(gate, s)->compare_exchange_strong(none, pid, std::memory_order_acq_rel)) {
            g_slot.store(s + 1, std::memory_order_relaxed);
            return Count(gate, s);
        }
    }
    // Every slot is owned: one whose owner has ended unannounced (a forked child) is taken over.
    for (std::uint32_t s = 0; s < kCardGateSlots; ++s) {
        std::uint32_t owner = Owner(gate, s)->load(std::memory_order_acquire);
        if (owner && owner != pid && Count(gate, s)->load(std::memory_order_acquire) == 0 && Ended(owner) &&
            Owner(gate, s)->compare_exchange_strong(owner, pid, std::memory_order_acq_rel)) {
            g_slot.store(s + 1, std::memory_order_relaxed);
            return Count(gate, s);
        }
    }
    return nullptr;
}

// Empties slot `s` of `owner`'s count and frees it (when `owner` still holds it).
void Clear(std::atomic<std::uint32_t>* gate, std::uint32_t s, std::uint32_t owner) noexcept
{
    if (Owner(gate, s)->load(std::memory_order_acquire) != owner)
        return;
    Count(gate, s)->store(0, std::memory_order_seq_cst);
    Owner(gate, s)->compare_exchange_strong(owner, 0, std::memory_order_acq_rel);
}

}  // namespace

std::atomic<std::uint32_t>* CardGateEnter(std::atomic<std::uint32_t>* gate, long waitMs) noexcept
{
    if (!gate)
        return nullptr;
    std::atomic<std::uint32_t>* count = MySlot(gate);
    if (!count)
        count = gate;
    // Counted before the state is read; the card sets the sleeping bit before it reads the
    // counts: one of the two sees the other.
    count->fetch_add(1, std::memory_order_seq_cst);
    if (g_killInGate)
        raise(SIGKILL);
    std::uint32_t v = gate->load(std::memory_order_seq_cst);
    if (!(v & kCardGateSleeping))
        return count;
    gate->fetch_or(kCardGateCalled, std::memory_order_acq_rel);
    FutexWake(gate, INT_MAX);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while ((v = gate->load(std::memory_order_acquire)) & kCardGateSleeping) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // No answer (a stopped or dead server): the next changers do not wait again.
            gate->fetch_and(~(kCardGateSleeping | kCardGateCalled), std::memory_order_acq_rel);
            break;
        }
        FutexWait(gate, v, left);
    }
    return count;
}

void CardGateLeave(std::atomic<std::uint32_t>* gate, std::atomic<std::uint32_t>* entered) noexcept
{
    if (!gate || !entered)
        return;
    gate->fetch_or(kCardGateChanged, std::memory_order_seq_cst);
    if (entered == gate) {
        entered->fetch_sub(1, std::memory_order_seq_cst);
        return;
    }
    // A slot emptied meanwhile (this process taken for ended) stays at 0.
    std::uint32_t n = entered->load(std::memory_order_relaxed);
    while (n && !entered->compare_exchange_weak(n, n - 1, std::memory_order_seq_cst))
        ;
}

bool CardGateBusy(const std::atomic<std::uint32_t>* gate) noexcept
{
    auto* g = const_cast<std::atomic<std::uint32_t>*>(gate);
    bool busy = false;
    for (std::uint32_t s = 0; s < kCardGateSlots && !busy; ++s) {
        if (Count(g, s)->load(std::memory_order_seq_cst) == 0)
            continue;
        // A changer of a process that ended without anyone learning of it (a forked child
        // killed inside the gate) is taken away here.
        const std::uint32_t owner = Owner(g, s)->load(std::memory_order_acquire);
        if (owner && Ended(owner))
            Clear(g, s, owner);
        else
            busy = true;
    }
    return busy;
}

void CardGateForget(std::atomic<std::uint32_t>* gate, pid_t pid) noexcept
{
    if (!gate || pid <= 0)
        return;
    for (std::uint32_t s = 0; s < kCardGateSlots; ++s)
        Clear(gate, s, static_cast<std::uint32_t>(pid));
}

}  // namespace orbi
