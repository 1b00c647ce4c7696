// The command mailbox protocol on a block in a real arena: busy answers, the no-wait bit,
// results, withdrawal of a command nobody takes, a command left to a slow server, the
// outside client's withdrawal of its own close, and a writer that died holding the lock.
#include "shared/kx_mailbox.h"

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "shared/kx_requests.h"

namespace {

using namespace orbi;
using namespace orbi::kx;

class Mailbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        arena = Arena::Create(std::uint64_t{1} << 20);
        ASSERT_TRUE(arena);
        const KernelAddr a = arena->Allocate(sizeof(tagKXGlobal_Objs), MakeTag("Glob"), 0, 64);
        ASSERT_TRUE(a);
        block = static_cast<tagKXGlobal_Objs*>(arena->bytes(a.offset, sizeof(tagKXGlobal_Objs)));
        std::memset(static_cast<void*>(block), 0, sizeof *block);
    }
    void TearDown() override { StopServer(); }

    KxMailboxReply Send(std::uint32_t command, std::uint16_t argument, std::uint32_t pointer, bool noWait,
                        long takeMs = 5000, long runMs = 5000)
    {
        KxMailboxWait wait;
        wait.takeMs = takeMs;
        wait.runMs = runMs;
        return KxMailboxSend(*arena, *block, command, argument, pointer, noWait, wait);
    }
    // A server thread; the handler stores kMailboxDone | code (0: leaves the result alone).
    void StartServer(std::uint16_t code, int delayMs = 0)
    {
        server = std::thread([this, code, delayMs] {
            while (!stop) {
                KxMailboxServe(*arena, *block, [&](std::uint16_t c, std::uint16_t argument, std::uint32_t pointer) {
                    seenCode = c;
                    seenArgument = argument;
                    seenPointer = pointer;
                    if (delayMs)
                        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    if (code)
                        block->mailbox.result = kMailboxDone | code;
                });
                KxMailboxWaitState(*arena, kMailboxIdle, 1);
            }
        });
    }
    void StopServer()
    {
        stop = true;
        if (server.joinable())
            server.join();
        stop = false;
    }
    std::uint32_t State() const { return arena->word(kKxWordMailboxState)->load(); }
    std::uint32_t Command() const { return block->mailbox.command; }
    std::uint32_t Result() const { return block->mailbox.result; }

    std::unique_ptr<Arena> arena;
    tagKXGlobal_Objs* block = nullptr;
    std::thread server;
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> seenCode{0}, seenArgument{0}, seenPointer{0};
};

TEST_F(Mailbox, ABusyMailboxAnswersAtOnceAndLeavesThePendingCommandIntact)
{
    EXPECT_EQ(Send(KXCMD_CAPTURE_START, 5, 6, true).status, 0u);
    EXPECT_EQ(Command(), KXCMD_CAPTURE_START | kMailboxNoWait);  // bit 31 until the server takes it
    EXPECT_EQ(State(), kMailboxPosted);
    for (bool noWait : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send(KXCMD_DOWNLOAD_INSTRUMENT, 9, 10, noWait).status, kMailboxBusy);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    EXPECT_EQ(Command(), KXCMD_CAPTURE_START | kMailboxNoWait);
    EXPECT_EQ(std::uint32_t{block->mailbox.argument}, 5u);
    EXPECT_EQ(std::uint32_t{block->mailbox.pointer}, 6u);

    // The server takes it with its argument and pointer, and clears the result of a no-wait command.
    std::uint16_t code = 0, argument = 0;
    std::uint32_t pointer = 0;
    EXPECT_TRUE(KxMailboxServe(*arena, *block, [&](std::uint16_t c, std::uint16_t a, std::uint32_t p) {
        code = c;
        argument = a;
        pointer = p;
        EXPECT_EQ(Command(), KXCMD_CAPTURE_START);  // running: bit 31 gone
        block->mailbox.result = kMailboxDone | 3;
    }));
    EXPECT_EQ(code, KXCMD_CAPTURE_START & 0xFFFF);
    EXPECT_EQ(argument, 5);
    EXPECT_EQ(pointer, 6u);
    EXPECT_EQ(Command(), 0u);
    EXPECT_EQ(Result(), 0u);
    EXPECT_EQ(State(), kMailboxIdle);
    EXPECT_FALSE(KxMailboxServe(*arena, *block, nullptr));
}

TEST_F(Mailbox, AWaitedCommandGetsTheServersResultWhichIsThenCleared)
{
    StartServer(0x33);
    KxMailboxReply r = Send(KXCMD_FREE_INSTRUMENT, 7, 0x1234, false);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.result, kMailboxDone | 0x33);
    EXPECT_EQ(seenArgument.load(), 7u);
    EXPECT_EQ(seenPointer.load(), 0x1234u);
    EXPECT_EQ(Result(), 0u);
    EXPECT_EQ(Command(), 0u);
    StopServer();

    StartServer(0);  // a handler that stores nothing still ends the wait with result code 0
    r = Send(0x800F, 0, 0, false);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.result, kMailboxDone);
}

TEST_F(Mailbox, TheHookBeforePostingRunsOnlyForACommandThatIsPosted)
{
    int prepared = 0;
    KxMailboxWait wait;
    wait.beforePost = [&] { ++prepared; };
    ASSERT_EQ(KxMailboxSend(*arena, *block, KXCMD_CAPTURE_STOP, 0, 0, true, wait).status, 0u);
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(KxMailboxSend(*arena, *block, KXCMD_CAPTURE_START, 0, 0, true, wait).status, kMailboxBusy);
    EXPECT_EQ(prepared, 1);
}

TEST_F(Mailbox, ACommandNobodyTakesIsWithdrawnAndNeverRuns)
{
    const KxMailboxReply r = Send(KXCMD_OPEN_PORT, 0, 4, false, 50, 50);
    EXPECT_EQ(r.status, kMailboxBusy);
    EXPECT_EQ(Command(), 0u);
    EXPECT_EQ(Result(), 0u);
    EXPECT_EQ(State(), kMailboxIdle);
    EXPECT_FALSE(KxMailboxServe(*arena, *block, [](std::uint16_t, std::uint16_t, std::uint32_t) { FAIL(); }));
    EXPECT_EQ(Send(KXCMD_CAPTURE_STOP, 0, 0, true).status, 0u);  // the mailbox is free again
}

// A writer told that the server has gone stops waiting long before its bounds: a command
// not taken is withdrawn, one taken is left to the server.
TEST_F(Mailbox, AWriterStopsWaitingOnceTheServerHasGone)
{
    std::atomic<bool> gone{false};
    KxMailboxWait wait;
    wait.takeMs = wait.runMs = 60000;
    wait.wake = [&] { gone = true; };  // as when the wake-up post finds no server
    wait.serverGone = [&] { return gone.load(); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KxMailboxSend(*arena, *block, KXCMD_CAPTURE_START, 1, 2, false, wait).status, kMailboxBusy);
    EXPECT_EQ(Command(), 0u);
    EXPECT_EQ(State(), kMailboxIdle);

    gone = false;
    wait.wake = nullptr;
    StartServer(0x44, 400);
    std::thread flip([&] {
        while (State() != kMailboxTaken)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gone = true;
    });
    EXPECT_EQ(KxMailboxSend(*arena, *block, KXCMD_CAPTURE_STOP, 3, 4, false, wait).status, kMailboxBusy);
    flip.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    StopServer();
    EXPECT_EQ(seenCode.load(), KXCMD_CAPTURE_STOP & kMailboxCodeMask);  // the taken one still ran
}

// A command the server took but has not finished within the bound stays the server's:
// the mailbox stays busy until it is done, and the next writer starts from a clear result.
TEST_F(Mailbox, ATakenCommandIsLeftToASlowServer)
{
    StartServer(0x44, 300);
    EXPECT_EQ(Send(KXCMD_DOWNLOAD_INSTRUMENT, 1, 2, false, 1000, 50).status, kMailboxBusy);
    EXPECT_EQ(Send(KXCMD_CAPTURE_START, 0, 0, false).status, kMailboxBusy);
    while (State() != kMailboxIdle)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Command(), 0u);
    EXPECT_EQ(Result(), kMailboxDone | 0x44);  // nobody read it
    const KxMailboxReply r = Send(KXCMD_CAPTURE_STOP, 0, 0, false);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.result, kMailboxDone | 0x44);  // this command's own result
}

TEST_F(Mailbox, OnlyAPostedCommandWithExactlyThatValueIsWithdrawn)
{
    ASSERT_EQ(Send(KXCMD_CLOSE_PORT | kMailboxFromClient, 0, 0, true).status, 0u);
    EXPECT_EQ(Command(), kClientCloseCommand);
    EXPECT_FALSE(KxMailboxWithdraw(*arena, *block, KXCMD_CLOSE_PORT | kMailboxNoWait));
    EXPECT_TRUE(KxMailboxWithdraw(*arena, *block, kClientCloseCommand));
    EXPECT_EQ(Command(), 0u);
    EXPECT_FALSE(KxMailboxPending(*arena, *block));

    // Once the server runs it, it is no longer withdrawn.
    ASSERT_EQ(Send(KXCMD_CLOSE_PORT | kMailboxFromClient, 0, 0, true).status, 0u);
    bool withdrawn = true;
    KxMailboxServe(*arena, *block, [&](std::uint16_t, std::uint16_t, std::uint32_t) {
        withdrawn = KxMailboxWithdraw(*arena, *block, kClientCloseCommand);
    });
    EXPECT_FALSE(withdrawn);
}

TEST_F(Mailbox, AHeldLockIsBusyAndALockLeftByADeadWriterIsTakenOver)
{
    ASSERT_EQ(arena->Lock(kKxMutexMailbox), ArenaLock::Locked);
    EXPECT_EQ(Send(KXCMD_CAPTURE_START, 0, 0, true).status, kMailboxBusy);
    arena->Unlock(kKxMutexMailbox);

    // A writer that took the lock and wrote a command but died before publishing it.
    std::thread([&] {
        ASSERT_EQ(arena->Lock(kKxMutexMailbox), ArenaLock::Locked);
        block->mailbox.command = KXCMD_PRELOAD;
    }).join();
    EXPECT_EQ(Send(KXCMD_CAPTURE_START, 0, 0, true).status, 0u);
    EXPECT_EQ(Command(), KXCMD_CAPTURE_START | kMailboxNoWait);
}

}  // namespace
