// The command mailbox protocol, both sides: writers (the control library in any process,
// the engine for its outside kernel client) and the message server's loop.
//
// The mailbox fields live in the shared block (tagKXMailbox, +59735); what keeps writers
// apart and orders the server against them lives in the arena's control page:
//   - the mailbox lock (kKxMutexMailbox), a shared-lock word (a dead holder is taken over). A writer takes
//     it without waiting and holds it from its busy test until it has read the result,
//     so no second writer can post, and no one can clear a result another is waiting for.
//   - the state word (kKxWordMailboxState): Idle -> Posted (writer, release, after the
//     command and its argument and pointer are stored) -> Taken (server, by
//     compare-exchange) -> Idle (server, release, after the result is stored and the
//     command cleared). A writer that gives up on a command the server has not taken
//     withdraws it by the compare-exchange Posted -> Idle, so the server never runs a
//     command nobody waits for, and never clears a later writer's command.
// The command dword keeps its meaning (non-zero = a command is pending) for readers of
// the block; bit 31 (no wait) and bit 30 (posted by the engine's client callback) travel
// in it as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/arena/arena.h"
#include "shared/kx_block.h"

namespace orbi::kx {

inline constexpr std::uint32_t kMailboxIdle = 0;
inline constexpr std::uint32_t kMailboxPosted = 1;
inline constexpr std::uint32_t kMailboxTaken = 2;

// How a writer waits for its command. Any thread of any process.
struct KxMailboxWait {
    long takeMs = 10000;  // a command the server has not taken by then is withdrawn
    long runMs = 60000;   // the whole wait: a taken command not done by then is left to the server
    std::function<void()> beforePost;  // called under the lock once the mailbox was found free
    std::function<void()> wake;  // called after posting (the control library posts a thread message)
    // Asked between waits (at least every pollMs): true when the server is known to have gone,
    // so the wait ends at once instead of at its bound.
    std::function<bool()> serverGone;
    long pollMs = 100;  // longest single wait between looks (a done command wakes the writer at once)
};

struct KxMailboxReply {
    std::uint32_t status = 0;  // 0: posted (and done, when waited for); kMailboxBusy: not run by this call
    std::uint32_t result = 0;  // the result dword (kMailboxDone | code) of a waited command, else 0
};

// Posts one command (the no-wait bit is set when noWait). A held mailbox lock or a
// pending command answers kMailboxBusy at once and writes nothing. A waited command that
// the server does not take within wait.takeMs, or before wait.serverGone answers true, is
// withdrawn (kMailboxBusy); one taken but not done within wait.runMs, or when the server
// has gone, is left to it (kMailboxBusy). After a waited command the result dword is
// cleared again.
KxMailboxReply KxMailboxSend(const Arena& arena, tagKXGlobal_Objs& block, std::uint32_t command,
                             std::uint16_t argument, std::uint32_t pointer, bool noWait, const KxMailboxWait& wait);

// Withdraws a posted, not yet taken command whose command dword is exactly `command`
// (the outside client's own pending close). True when it was withdrawn.
bool KxMailboxWithdraw(const Arena& arena, tagKXGlobal_Objs& block, std::uint32_t command);

// Whether a command is pending (posted or being run).
bool KxMailboxPending(const Arena& arena, const tagKXGlobal_Objs& block);

// Server side: the handler gets the command's low 16 bits, the argument and the pointer,
// and may store its own result (kMailboxDone | code) in the result dword.
using KxMailboxHandler = std::function<void(std::uint16_t code, std::uint16_t argument, std::uint32_t pointer)>;

// Runs the pending command, if any: takes it, calls the handler, stores kMailboxDone when
// the handler left the result 0, clears the command dword, clears the result again for a
// no-wait command, and marks the mailbox idle. False when nothing was posted.
bool KxMailboxServe(const Arena& arena, tagKXGlobal_Objs& block, const KxMailboxHandler& handler);

// Waits until the mailbox state changes from `seen` or `timeoutMs` pass (server loops and
// waiting writers). Returns the state found.
std::uint32_t KxMailboxWaitState(const Arena& arena, std::uint32_t seen, long timeoutMs);

}  // namespace orbi::kx
