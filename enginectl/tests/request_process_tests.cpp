// The mailbox writer between real processes: a server process (the link library's server with
// the engine) and writers in other processes. Busy sends, the done flag alone, payloads in the
// engine arena, many writers at once, and a server that dies while writers wait.
#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "enginectl/kx_request.h"
#include "enginectl/tests/kxctl_server.h"
#include "enginelink/rivlink32.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_requests.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
using namespace orbi::testing::kxctl;
namespace rt = orbi::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* kWaiting = "kxctl.waiting";
constexpr const char* kReturned = "kxctl.returned";
constexpr unsigned kWriters = 8;
constexpr unsigned kEach = 1000;

// Waits until some writer's command stands in the mailbox (its dword is not aligned: copied).
bool CommandPending(const kx::tagKXGlobal_Objs* block)
{
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        std::uint32_t command;
        std::memcpy(&command, reinterpret_cast<const std::byte*>(block) + offsetof(kx::tagKXGlobal_Objs, mailbox) +
                                  offsetof(kx::tagKXMailbox, command),
                    sizeof command);
        if (command != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// One writer of many: every command is sent until it is not refused as busy; each answer must
// be the one its own command asked for. The bound is on a stall (no command of this writer
// answered for a minute), not on the whole run, which a loaded machine stretches at will.
ORBI_TEST_CHILD(kxctl_writer)
{
    const unsigned index = static_cast<unsigned>(std::stoul(args.at(0)));
    kx::tagKXGlobal_Objs* block = ClientBlock();
    if (!block)
        return 2;
    CKxRequest request(block);
    for (unsigned i = 0; i < kEach; ++i) {
        const DWORD pointer = index * kEach + i;  // below 0x8000: unique over all writers
        const auto end = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            const WORD answer = request.Send(kEcho, pointer, static_cast<WORD>(i));
            if (answer == 0x8000 + pointer)
                break;
            if (answer != kKxBusy)
                return 3;  // another writer's answer, or garbage
            if (Clock::now() > end)
                return 4;
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the holder finish
        }
    }
    return 0;
}

// Waits on a command the server does not finish (paused, or stuck in it); tells when the
// wait ended and with what.
ORBI_TEST_CHILD(kxctl_waiter)
{
    kx::tagKXGlobal_Objs* block = ClientBlock();
    if (!block)
        return 2;
    std::thread watch([block] {
        if (CommandPending(block))
            Signal(kWaiting);
    });
    const WORD answer = CKxRequest(block).Send(args.at(0) == "hang" ? kHang : kEcho, 1, 0);
    Signal(kReturned);
    watch.join();
    // The server was killed under it: no engine, never "busy".
    return answer == kKxEngineNotLoaded ? 0 : 3;
}

ORBI_TEST_CHILD(kxctl_refused)
{
    kx::tagKXGlobal_Objs* block = ClientBlock();
    if (!block)
        return 2;
    const auto start = Clock::now();
    const WORD answer = CKxRequest(block).Send(kEcho, 2, 0);
    // Refused at once, not withdrawn after the 10 s a live server has to take a command (the
    // bound between them is far from both, so load cannot move one across it).
    return answer == kKxBusy && Clock::now() - start < std::chrono::seconds(5) ? 0 : 3;
}

using RequestProcesses = ServerTest;

TEST_F(RequestProcesses, ABusySendTouchesNothingAndTheDoneFlagAloneAnswersZero)
{
    kx::tagKXGlobal_Objs* block = ClientBlock();
    ASSERT_NE(block, nullptr);
    CKxRequest request(block);
    EXPECT_EQ(request.Send(kEchoNothing, 5, 5), 0);  // the server's 0x10000: the wait ends with 0
    EXPECT_EQ(request.Send(0x800F, 7, 7), 0);        // a code outside the table
    EXPECT_EQ(request.Send(kEcho, 0x1234, 1), 0x9234);

    ASSERT_TRUE(PauseServer());
    WORD first = 0;
    std::thread writer([&] { first = CKxRequest(block).Send(kEcho, 0x0777, 9); });
    ASSERT_TRUE(CommandPending(block));
    const kx::tagKXMailbox before = block->mailbox;
    const std::uint32_t status = +block->waveManager.dwStatus;
    EXPECT_EQ(status & kx::kWmDownloadPending, 0u);
    EXPECT_EQ(request.Send(kx::KXCMD_FREE_INSTRUMENT, 0x4444, 3), kKxBusy);
    const kx::tagKXMailbox after = block->mailbox;
    EXPECT_EQ(+after.command, +before.command);
    EXPECT_EQ(+after.argument, 9);
    EXPECT_EQ(+after.pointer, 0x0777u);
    EXPECT_EQ(+after.result, 0u);
    EXPECT_EQ(+block->waveManager.dwStatus, status) << "a refused free must not mark a download pending";
    ResumeServer();
    writer.join();
    EXPECT_EQ(first, 0x8777);

    EXPECT_EQ(ServedCount(kx::KXCMD_FREE_INSTRUMENT), 0u);
}

TEST_F(RequestProcesses, PayloadsLieInTheEngineArenaAndAreFreedWhateverTheAnswer)
{
    kx::tagKXGlobal_Objs* block = ClientBlock();
    ASSERT_NE(block, nullptr);
    CKxRequest request(block);
    const WORD none = request.Send(kPayloadBlocks, 0, 0);
    std::vector<std::uint8_t> data(4 + 3 * 12);
    unsigned sum = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
        sum += data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_EQ(request.SendWithPayload(kPayloadSum, data.data(), 0, static_cast<DWORD>(data.size())), sum & 0xFFFF);
    EXPECT_EQ(request.Send(kPayloadBlocks, 0, 0), none) << "the payload outlived its answer";

    // Refused as busy: the payload is still released.
    ASSERT_TRUE(PauseServer());
    std::thread writer([&] { CKxRequest(block).Send(kEcho, 1, 0); });
    ASSERT_TRUE(CommandPending(block));
    EXPECT_EQ(request.SendWithPayload(kPayloadSum, data.data(), 0, static_cast<DWORD>(data.size())), kKxBusy);
    ResumeServer();
    writer.join();
    EXPECT_EQ(request.Send(kPayloadBlocks, 0, 0), none) << "a refused payload was not freed";

    // A payload the caller frees itself, and pointers that were never payloads.
    void* p = KxAllocSharedPayload(16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(request.Send(kPayloadBlocks, 0, 0), none + 1);
    CKxRequest::FreePayload(p);
    CKxRequest::FreePayload(p);
    CKxRequest::FreePayload(data.data());
    EXPECT_EQ(request.Send(kPayloadBlocks, 0, 0), none);

}

TEST_F(RequestProcesses, EightWritersOfAThousandCommandsEachGetOnlyTheirOwnAnswers)
{
    std::vector<pid_t> writers;
    for (unsigned i = 0; i < kWriters; ++i)
        writers.push_back(rt::SpawnChild("kxctl_writer", {std::to_string(i)}));
    for (pid_t w : writers)
        EXPECT_EQ(rt::WaitChild(w), 0);

}

TEST_F(RequestProcesses, AServerKilledWhileWritersWaitEndsEveryWaitAtItsDeath)
{
    for (const char* how : {"paused", "hang"}) {
        SCOPED_TRACE(how);
        if (server <= 0) {
            server = StartServer();
            ASSERT_GT(server, 0);
        }
        const bool paused = std::string(how) == "paused";
        if (paused) {
            ASSERT_TRUE(PauseServer());
        }
        HANDLE waiting = CreateEvent(nullptr, FALSE, FALSE, kWaiting);
        HANDLE returned = CreateEvent(nullptr, FALSE, FALSE, kReturned);
        const pid_t waiter = rt::SpawnChild("kxctl_waiter", {how});
        ASSERT_TRUE(WaitSignal(waiting));
        // A second writer meanwhile is refused at once.
        EXPECT_EQ(rt::RunChild("kxctl_refused"), 0);
        kill(server, SIGKILL);
        rt::WaitChild(server);
        server = -1;
        // Ended by the server's death, not by the 10 s a command has to be taken (or the 60 s
        // it has to run): the bound lies far from both, so load cannot move one across it.
        ASSERT_TRUE(WaitSignal(returned, 5000)) << "the wait outlived the server";
        EXPECT_EQ(rt::WaitChild(waiter), 0);
        CloseHandle(waiting);
        CloseHandle(returned);
    }
}

}  // namespace
