// The engine driver from other processes: the block read through a client's own mapping
// of the deliverable module, and what a caller holds released when it goes.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "engine/driver/tests/driver_fixture.h"
#include "shared/kx_mailbox.h"
#include "testing/kx_server_double.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::Val;

// Reads a field by its byte offset, without the struct, so a shift in the layout shows up. memcpy
// allows odd offsets such as 45, and v starts at 0 so that a narrow read is zero-extended on a
// little-endian machine. The width must not exceed 4.
std::uint32_t Read(const void* p, std::size_t offset, unsigned width)
{
    std::uint32_t v = 0;
    std::memcpy(&v, static_cast<const std::uint8_t*>(p) + offset, width);
    return v;
}

// Every step has its own exit code, 2 to 11, so the parent's failed comparison tells which step
// went wrong.
ORBI_TEST_CHILD(engine_client)
{
    HANDLE h = CreateFile("\\\\.\\Kxwave1", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    std::uint32_t in = 0, out = 0, view = 0;
    // The init status comes back as the byte count, so it starts at a value other than the
    // expected 0.
    DWORD bytes = 99;
    if (!DeviceIoControl(h, IOCTL_KX_INIT_ENGINE, &in, 4, &out, 4, &bytes, nullptr) || bytes != 0)
        return 3;
    if (!DeviceIoControl(h, IOCTL_KX_MAP_GLOBAL_BLOCK, nullptr, 0, &view, 4, &bytes, nullptr) || view == 0)
        return 4;
    const auto* block = orbi::testing::KxBytes(view, kBlockBytes);
    if (!block)
        return 5;
    if (Read(block, 0, 4) != 88831 || Read(block, 45, 2) != 64)
        return 6;
    // The four bytes from 50459 must read 1, 2, 4 and 8: one bit for each index.
    for (unsigned p = 0; p < 4; ++p)
        if (Read(block, 50459 + p, 1) != (1u << p))
            return 7;
    if (!DeviceIoControl(h, IOCTL_KX_UNMAP_GLOBAL_BLOCK, &view, 4, nullptr, 0, &bytes, nullptr))
        return 8;
    if (!DeviceIoControl(h, IOCTL_KX_SHUTDOWN_ENGINE, nullptr, 0, nullptr, 0, &bytes, nullptr))
        return 9;
    // After the shutdown the map request must still succeed but answer 0. The pattern tells a
    // written 0 from a reply left untouched.
    view = 0x5A5A5A5A;
    if (!DeviceIoControl(h, IOCTL_KX_MAP_GLOBAL_BLOCK, nullptr, 0, &view, 4, &bytes, nullptr) || view != 0)
        return 10;
    return CloseHandle(h) ? 0 : 11;
}

TEST(KxDriverProcesses, AnotherProcessInitialisesMapsAndReadsTheBlock)
{
    // This host has the deliverable module alone, so KxProbe would throw here; the child's exit
    // code carries the whole result.
    ASSERT_EQ(orbi::testing::StartKxHost(true, true), STATUS_SUCCESS);
    ASSERT_EQ(orbi::kh::LoadDriver("KXWAVE", orbi::testing::kKxImage), STATUS_SUCCESS);
    EXPECT_EQ(orbi::testing::RunChild("engine_client"), 0);
    orbi::kh::Stop();
}

// A client that allocates, locks, maps and asks for diagnostic pages, then ends (or is
// killed) without giving anything back; and one that tries to free the host's memory.
ORBI_TEST_CHILD(holder)
{
    HANDLE h = CreateFile("\\\\.\\Kxwave1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    DWORD bytes = 0;
    for (int i = 0; i < 3; ++i) {
        KxAllocRequest a{4096, MakeTag("Hold")};
        KxAllocReply r{};
        if (!DeviceIoControl(h, IOCTL_KX_ALLOC_SHARED_MEMORY, &a, sizeof a, &r, sizeof r, &bytes, nullptr) || !r.kernel)
            return 3;
        // The locked range starts 1,024 bytes into the allocation just made, so the two holdings
        // overlap when the driver has to release them.
        KxLockRequest l{1024, 0, CallerAddr(r.kernel.offset + 1024)};
        KxLockReply lr{};
        if (!DeviceIoControl(h, IOCTL_KX_LOCK_USER_BUFFER, &l, sizeof l, &lr, sizeof lr, &bytes, nullptr) || !lr.kernel)
            return 4;
        std::uint32_t page = 0;
        if (!DeviceIoControl(h, IOCTL_KX_DIAG_TEST_PAGE, nullptr, 0, &page, 4, &bytes, nullptr) || page == 0)
            return 5;
    }
    // SIGKILL runs no exit handlers or destructors in this process, so the release cannot depend
    // on the client's cooperation.
    if (!args.empty() && args[0] == "kill")
        raise(SIGKILL);
    return 0;  // handles and holdings left behind
}

ORBI_TEST_CHILD(stranger)
{
    HANDLE h = CreateFile("\\\\.\\Kxwave1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    const auto size = static_cast<std::uint32_t>(std::stoul(args.at(0)));
    const auto address = static_cast<std::uint32_t>(std::stoul(args.at(1)));
    KxFreeRequest f{size, CallerAddr(address), KernelAddr(address)};
    DWORD bytes = 0;
    // Both requests are expected to complete without an error although this process owns nothing
    // at the address. The exit code therefore does not show whether memory was freed; the parent
    // checks its own holdings for that.
    if (!DeviceIoControl(h, IOCTL_KX_FREE_SHARED_MEMORY, &f, sizeof f, nullptr, 0, &bytes, nullptr))
        return 3;
    KxUnmapObjectRequest u{f.kernel, f.user, f.size};
    if (!DeviceIoControl(h, IOCTL_KX_UNMAP_OBJECT, &u, sizeof u, nullptr, 0, &bytes, nullptr))
        return 4;
    return 0;
}

// Starts a listening host for the child processes, which StartKxDriver does not do, and loads the
// probe build because the tests read holdings through KxProbe. The engine is not initialised and
// there is no station double.
class KxCallerRelease : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(orbi::testing::StartKxHost(true), STATUS_SUCCESS);
        ASSERT_EQ(orbi::kh::LoadDriver("KXWAVE", orbi::testing::kKxProbeImage), STATUS_SUCCESS);
    }
    void TearDown() override { orbi::kh::Stop(); }
};

TEST_F(KxCallerRelease, WhatAClientHeldIsReleasedWhenItEnds)
{
    // Taken after the module is loaded, so the driver's own blocks are in the baseline and only
    // the child's must disappear.
    const auto blocks = orbi::kh::HostArena().Stats().blockCount;
    for (const char* how : {"exit", "kill"}) {
        SCOPED_TRACE(how);
        const pid_t child = orbi::testing::SpawnChild("holder", {how});
        ASSERT_GT(child, 0);
        const int rc = orbi::testing::WaitChild(child);
        // 0 is the plain exit and 137 (128 + 9) the kill; 2 to 5 mean that the holder failed
        // before it held everything.
        EXPECT_TRUE(rc == 0 || rc == 128 + SIGKILL) << rc;
        const auto& probe = orbi::testing::KxProbe();
        // Polled, because the release may come after the child has been reaped. The counts are
        // kept by process id, and the sum is 0 only when all four are.
        EXPECT_TRUE(orbi::testing::WaitUntil([&] {
            const auto h = probe.holdings(child);
            return h.allocations + h.locks + h.views + h.diagPages == 0;
        }));
        // Empty records alone do not prove that memory was returned, so the arena's block count
        // must fall back too.
        EXPECT_TRUE(orbi::testing::WaitUntil([&] { return orbi::kh::HostArena().Stats().blockCount == blocks; }));
    }
}

TEST_F(KxCallerRelease, AnotherCallerCannotFreeOrUnmapWhatIsNotItsOwn)
{
    HANDLE h = CreateFile("\\\\.\\Kxwave1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    KxAllocRequest a{2048, MakeTag("Mine")};
    KxAllocReply r{};
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_KX_ALLOC_SHARED_MEMORY, &a, sizeof a, &r, sizeof r, &bytes, nullptr));
    ASSERT_NE(r.kernel.offset, 0u);
    EXPECT_EQ(orbi::testing::RunChild("stranger", {std::to_string(2048), std::to_string(r.kernel.offset)}), 0);
    const auto held = orbi::testing::KxProbe().holdings(getpid());
    // The one allocation request accounts for both counts: the memory and this process's view of
    // it.
    EXPECT_EQ(held.allocations, 1u);
    EXPECT_EQ(held.views, 1u);
    CloseHandle(h);
}

// Writers in several processes post commands at once. Each holds the mailbox from its
// busy test until it has read its result, so the server sees every command with its own
// argument and pointer, and every writer reads its own command's result.
ORBI_TEST_CHILD(poster)
{
    const unsigned index = static_cast<unsigned>(std::stoul(args.at(0)));
    const unsigned count = static_cast<unsigned>(std::stoul(args.at(1)));
    HANDLE h = CreateFile("\\\\.\\Kxwave1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    std::uint32_t view = 0;
    DWORD bytes = 0;
    if (!DeviceIoControl(h, IOCTL_KX_MAP_GLOBAL_BLOCK, nullptr, 0, &view, 4, &bytes, nullptr) || view == 0)
        return 3;
    auto* block = reinterpret_cast<tagKXGlobal_Objs*>(orbi::testing::KxBytes(view, kBlockBytes));
    Arena* arena = orbi::devio::CallerArena();
    if (!block || !arena)
        return 4;
    KxMailboxWait wait;
    for (unsigned done = 0; done < count;) {
        // Unique to each writer and command: writer 1 sends 1000 to 1039 and writer 4 sends 4000
        // to 4039 when count is 40. The pointer is derived from it (1000 gives 7003), so the
        // server can detect a mixed pair. A count above 1000 would make the ranges overlap, and
        // the argument must fit 16 bits.
        const auto argument = static_cast<std::uint16_t>(index * 1000 + done);
        const KxMailboxReply r =
            KxMailboxSend(*arena, *block, KXCMD_CAPTURE_RESET, argument, argument * 7u + 3u, false, wait);
        // A busy attempt does not advance done, so the same argument is sent again and exactly
        // count commands get through.
        if (r.status == kMailboxBusy) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        // The server's handler returns the argument it was given, so only this command's own
        // result can match.
        if (r.result != (kMailboxDone | argument))
            return 10;  // another writer's result
        ++done;
    }
    return CloseHandle(h) ? 0 : 5;
}

TEST(KxMailboxProcesses, WritersInSeveralProcessesNeverInterleave)
{
    ASSERT_EQ(orbi::testing::StartKxHost(true), STATUS_SUCCESS);
    ASSERT_EQ(orbi::kh::LoadDriver("KXWAVE", orbi::testing::kKxProbeImage), STATUS_SUCCESS);
    HANDLE h = CreateFile("\\\\.\\Kxwave1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint32_t in = 0, out = 0, view = 0;
    DWORD bytes = 0;
    // The posters only map the block, so the engine must be up before they are spawned.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_KX_INIT_ENGINE, &in, 4, &out, 4, &bytes, nullptr));
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_KX_MAP_GLOBAL_BLOCK, nullptr, 0, &view, 4, &bytes, nullptr));
    auto* block = reinterpret_cast<tagKXGlobal_Objs*>(orbi::testing::KxBytes(view, kBlockBytes));
    ASSERT_NE(block, nullptr);
    // Atomic because the handler runs while this thread is blocked waiting for the children.
    std::atomic<unsigned> mismatches{0};
    {
        // The inner scope ends the server double before the handle it was given is closed and the
        // host is stopped.
        orbi::testing::KxServerDouble server(orbi::kh::HostArena(), *block, h);
        server.SetHandler([&](std::uint16_t, std::uint16_t argument, std::uint32_t pointer) {
            if (pointer != argument * 7u + 3u)
                ++mismatches;
            // Keeps each command in progress for a while, so that the other writers meet a busy
            // mailbox.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            return argument;
        });
        constexpr unsigned kWriters = 4, kEach = 40;
        std::vector<pid_t> children;
        // All the writers are spawned before the first is waited for; waiting in this loop would
        // run them one after another and nothing would compete.
        for (unsigned w = 0; w < kWriters; ++w)
            children.push_back(orbi::testing::SpawnChild("poster", {std::to_string(w + 1), std::to_string(kEach)}));
        for (pid_t c : children)
            EXPECT_EQ(orbi::testing::WaitChild(c), 0);
        // 4 writers with 40 commands each make 160: none lost and none run twice.
        EXPECT_EQ(server.Served(), kWriters * kEach);
    }
    EXPECT_EQ(mismatches.load(), 0u);
    // A command word of 0 means that the mailbox was left free.
    EXPECT_EQ(Val(block->mailbox.command), 0u);
    CloseHandle(h);
    orbi::kh::Stop();
}

}  // namespace
