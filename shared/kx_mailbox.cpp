/*
 * Passes one command at a time from a writer to the server through shared memory. KxMailboxSend
 * fills the mailbox fields under the lock and publishes them through the state word;
 * KxMailboxServe claims the command by compare-exchange, runs the handler and publishes idle
 * again. The server takes no lock, so the state word alone decides who may touch the fields. A
 * waiting writer keeps the lock until it has its result or gives up, while a no-wait writer
 * releases it right after posting.
 */
#include "shared/kx_mailbox.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "shared/kx_requests.h"

namespace orbi::kx {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint32_t>& StateWord(const Arena& arena)
{
    return *arena.word(kKxWordMailboxState);
}

// The release store makes the mailbox fields written before it visible to whoever loads the new
// state with acquire, so it must come last. Everyone is woken because writers and server loops can
// wait on the same word.
void Publish(std::atomic<std::uint32_t>& state, std::uint32_t value)
{
    state.store(value, std::memory_order_release);
    FutexWake(&state, INT_MAX);
}

long MsUntil(Clock::time_point t)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<long>(ms);
}

// Takes the mailbox lock without waiting. A lock left by a writer that died is taken
// over; a command it wrote but never published is dropped.
bool TakeLock(const Arena& arena, tagKXGlobal_Objs& block)
{
    ArenaLock l = arena.TryLock(kKxMutexMailbox);
    if (l == ArenaLock::Recovered) {
        // In any other state the command was published and belongs to the server, so it stays and
        // the caller then finds the mailbox busy.
        if (StateWord(arena).load(std::memory_order_acquire) == kMailboxIdle)
            block.mailbox.command = 0;
        return true;
    }
    return l == ArenaLock::Locked;
}

}  // namespace

KxMailboxReply KxMailboxSend(const Arena& arena, tagKXGlobal_Objs& block, std::uint32_t command,
                             std::uint16_t argument, std::uint32_t pointer, bool noWait, const KxMailboxWait& wait)
{
    if (!TakeLock(arena, block))
        return {kMailboxBusy, 0};
    auto& state = StateWord(arena);
    // Holding the lock is not enough: a no-wait command, or one its writer stopped waiting for,
    // can still be pending.
    if (state.load(std::memory_order_acquire) != kMailboxIdle || block.mailbox.command != 0) {
        arena.Unlock(kKxMutexMailbox);
        return {kMailboxBusy, 0};
    }
    const auto start = Clock::now();
    if (wait.beforePost)
        wait.beforePost();
    // Clears what an abandoned command may have left; KxMailboxServe also reads 0 as "the handler
    // stored no result".
    block.mailbox.result = 0;
    block.mailbox.argument = argument;
    block.mailbox.pointer = pointer;
    block.mailbox.command = noWait ? (command | kMailboxNoWait) : (command & ~kMailboxNoWait);
    Publish(state, kMailboxPosted);
    if (wait.wake)
        wait.wake();
    if (noWait) {
        arena.Unlock(kKxMutexMailbox);
        return {0, 0};
    }

    const auto doneBy = start + std::chrono::milliseconds(std::max(0L, wait.runMs));
    // The take deadline never passes the overall one: takeMs 10000 with runMs 5000 gives 5000.
    const auto takeBy = start + std::chrono::milliseconds(std::clamp(wait.takeMs, 0L, std::max(0L, wait.runMs)));
    KxMailboxReply reply{kMailboxBusy, 0};
    for (;;) {
        std::uint32_t s = state.load(std::memory_order_acquire);
        if (s == kMailboxIdle) {
            reply = {0, block.mailbox.result};
            block.mailbox.result = 0;
            break;
        }
        const auto now = Clock::now();
        const bool gone = wait.serverGone && wait.serverGone();
        if (s == kMailboxPosted && (now >= takeBy || gone)) {
            // The exchange settles the race with the server: if it fails, the loop reads the state
            // again and goes on waiting for the result.
            if (state.compare_exchange_strong(s, kMailboxIdle, std::memory_order_acq_rel)) {
                block.mailbox.command = 0;  // withdrawn: the server never sees it
                FutexWake(&state, INT_MAX);
                break;
            }
            continue;  // the server took it meanwhile
        }
        if (s == kMailboxTaken && (now >= doneBy || gone))
            break;  // the server finishes it on its own; the next writer clears the result
        // With 30 ms left and pollMs 100 the wait is 30 ms. Less than a millisecond left truncates
        // to 0, which the next line raises to 1.
        const long slice = std::min(std::max(1L, wait.pollMs), MsUntil(s == kMailboxPosted ? takeBy : doneBy));
        FutexWait(&state, s, std::max(1L, slice));
    }
    arena.Unlock(kKxMutexMailbox);
    return reply;
}

bool KxMailboxWithdraw(const Arena& arena, tagKXGlobal_Objs& block, std::uint32_t command)
{
    if (!TakeLock(arena, block))
        return false;
    auto& state = StateWord(arena);
    bool withdrawn = false;
    std::uint32_t posted = kMailboxPosted;
    // A command posted with noWait carries that bit in its dword, so it matches only when the
    // caller passes the bit too.
    if (block.mailbox.command == command &&
        state.compare_exchange_strong(posted, kMailboxIdle, std::memory_order_acq_rel)) {
        block.mailbox.command = 0;
        FutexWake(&state, INT_MAX);
        withdrawn = true;
    }
    arena.Unlock(kKxMutexMailbox);
    return withdrawn;
}

bool KxMailboxPending(const Arena& arena, const tagKXGlobal_Objs& block)
{
    return StateWord(arena).load(std::memory_order_acquire) != kMailboxIdle || block.mailbox.command != 0;
}

bool KxMailboxServe(const Arena& arena, tagKXGlobal_Objs& block, const KxMailboxHandler& handler)
{
    auto& state = StateWord(arena);
    std::uint32_t posted = kMailboxPosted;
    if (!state.compare_exchange_strong(posted, kMailboxTaken, std::memory_order_acq_rel))
        return false;
    // The local copy keeps the no-wait bit, which the next line strips from the shared dword and
    // which is needed again after the handler.
    const std::uint32_t command = block.mailbox.command;
    block.mailbox.command = command & ~kMailboxNoWait;  // running
    if (handler)
        handler(static_cast<std::uint16_t>(command & kMailboxCodeMask), block.mailbox.argument, block.mailbox.pointer);
    if (block.mailbox.result == 0)
        block.mailbox.result = kMailboxDone;
    block.mailbox.command = 0;
    // Nobody collects this result, so it is cleared before idle is published and the next writer
    // can post.
    if (command & kMailboxNoWait)
        block.mailbox.result = 0;
    Publish(state, kMailboxIdle);
    return true;
}

std::uint32_t KxMailboxWaitState(const Arena& arena, std::uint32_t seen, long timeoutMs)
{
    auto& state = StateWord(arena);
    // The wait can end with the state unchanged, so callers must check the returned value.
    if (state.load(std::memory_order_acquire) == seen)
        FutexWait(&state, seen, timeoutMs);
    return state.load(std::memory_order_acquire);
}

}  // namespace orbi::kx
