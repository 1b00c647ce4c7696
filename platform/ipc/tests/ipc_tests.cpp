// Signalling within one process: queues, endpoints, events, the mutex and sections.
#include "platform/ipc/ipc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <thread>

#include <gtest/gtest.h>

namespace {

// These tests drive message queues, window endpoints, events, the mutex and shared sections from
// within one process, checking the results and, for most refusals, the GetLastError code as well.
// Where a second thread receives, it peeks once to create its queue, publishes its thread id
// through an atomic and then reads until WM_QUIT, while the poster spins until the id is nonzero,
// so no post can come before the queue exists. Names and the ORBI_RUNTIME folder are shared by the
// whole process, so the tests put the variable back and close the handles they opened.
TEST(ThreadMessages, ArriveInOrderWithTheirParametersOnceTheQueueExists)
{
    std::atomic<DWORD> id{0};
    std::vector<MSG> got;
    std::thread receiver([&] {
        MSG m;
        EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));  // creates the queue
        id = GetCurrentThreadId();
        // GetMessage returns 0 for WM_QUIT but still fills m, so the quit message can be recorded
        // after the loop.
        while (GetMessage(&m, 0, 0, 0) > 0)
            got.push_back(m);
        got.push_back(m);  // the WM_QUIT
    });
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    while (id == 0)
        std::this_thread::yield();
    // Both values need more than 32 bits to survive: cut short, the first would arrive as
    // 0xFFFFFFFF, and -5 without sign extension as 4294967291.
    ASSERT_TRUE(PostThreadMessage(id, WM_USER + 1, 0xFFFF'FFFF'FFFFull, -5));
    ASSERT_TRUE(PostThreadMessage(id, WM_USER + 2, 2, 0x7FFF'FFFF'FFFF));
    ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 3, 0));
    receiver.join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, WM_USER + 1);
    EXPECT_EQ(got[0].wParam, 0xFFFF'FFFF'FFFFull);
    EXPECT_EQ(got[0].lParam, -5);
    EXPECT_EQ(got[1].lParam, 0x7FFF'FFFF'FFFF);
    EXPECT_EQ(got[2].message, WM_QUIT);
    EXPECT_EQ(got[2].wParam, 3u);
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0)) << "a thread that ended has no queue";
}

// A poster keeps the queues it posted to open; a queue is still found only under the runtime
// folder it was made in, and one whose receiver ended is gone.
TEST(ThreadMessages, AKeptQueueIsOnlyUsedUnderItsRuntimeFolderAndWhileItsReceiverLives)
{
    std::atomic<DWORD> id{0};
    std::vector<WPARAM> got;
    std::thread receiver([&] {
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_REMOVE);
        id = GetCurrentThreadId();
        while (GetMessage(&m, 0, 0, 0) > 0)
            got.push_back(m.wParam);
    });
    while (id == 0)
        std::this_thread::yield();
    // This first post makes the poster keep the queue open, so the refusal below shows that a kept
    // queue is still tied to its folder.
    ASSERT_TRUE(PostThreadMessage(id, WM_USER, 1, 0));

    // ORBI_RUNTIME must be set before the test runs. The value is copied because setenv below may
    // invalidate the pointer getenv returned.
    const std::string own = std::getenv("ORBI_RUNTIME");
    const std::string other = own + "-other";
    std::filesystem::create_directory(other);
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    setenv("ORBI_RUNTIME", other.c_str(), 1);
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 2, 0)) << "the receiver has no queue in the other folder";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    // The folder goes back before the next post, since that post must find the receiver's queue
    // again.
    setenv("ORBI_RUNTIME", own.c_str(), 1);
    std::filesystem::remove_all(other);

    ASSERT_TRUE(PostThreadMessage(id, WM_USER, 3, 0));
    ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 0, 0));
    receiver.join();
    // The 2 never reached the receiver, and the quit message ends its loop without being stored.
    EXPECT_EQ(got, (std::vector<WPARAM>{1, 3}));
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 4, 0)) << "the receiver ended and removed its queue";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// The thread posts to itself and nothing reads meanwhile, so a post that waited for room would
// hang the first loop forever.
TEST(ThreadMessages, AFullQueueRefusesInsteadOfBlocking)
{
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_REMOVE);
    DWORD me = GetCurrentThreadId();
    int posted = 0;
    // The counter rises only after a successful post, so the messages carry 0 to 4095 and the loop
    // ends with posted at 4096.
    while (PostThreadMessage(me, WM_USER, static_cast<WPARAM>(posted), 0))
        ++posted;
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_EQ(posted, 4096);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 0u);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 0u) << "peeking left it in place";
    EXPECT_TRUE(PostThreadMessage(me, WM_USER, 0, 0)) << "room for one again";
    // Message 0 is already out, so this reads 1 to 4095 in order and leaves the extra message
    // posted just above.
    for (int i = 1; i < posted; ++i) {
        ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
        ASSERT_EQ(m.wParam, static_cast<WPARAM>(i));
    }
    // A message is still waiting here, so the refusal comes from the nonzero window argument and
    // not from an empty queue.
    EXPECT_FALSE(PeekMessage(&m, 7, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "no window filter";
}

TEST(WindowEndpoints, HaveDistinctIdsAndAPollableDescriptor)
{
    auto a = orbi::ipc::WindowEndpoint::Create();
    auto b = orbi::ipc::WindowEndpoint::Create();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id(), 0u);
    EXPECT_NE(a->id(), b->id());
    MSG m;
    EXPECT_FALSE(a->Receive(&m));
    ASSERT_TRUE(orbi::ipc::PostWindowMessage(a->id(), 0x84C, 3, 75));
    // The descriptor must be readable while a message waits and quiet once Receive has taken it;
    // otherwise a poll loop would spin.
    pollfd p{a->fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    ASSERT_TRUE(a->Receive(&m));
    EXPECT_EQ(m.window, a->id());
    EXPECT_EQ(m.message, 0x84Cu);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_EQ(m.lParam, 75);
    EXPECT_FALSE(a->Receive(&m));
    EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing left to read";
    EXPECT_FALSE(b->Receive(&m));

    // The id is saved first because the endpoint, and with it a->id(), is gone after the reset.
    DWORD gone = a->id();
    a.reset();
    EXPECT_FALSE(orbi::ipc::PostWindowMessage(gone, 0x84C, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(orbi::ipc::PostWindowMessage(0, 0x84C, 0, 0));
}

TEST(Events, AutoResetLetsOneWaiterThroughManualResetAll)
{
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE e = CreateEvent(nullptr, manual, FALSE, nullptr);
        ASSERT_NE(e, nullptr);
        std::atomic<int> through{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                // With auto-reset, two of the three waiters get nothing and leave only through
                // this timeout, so the joins below finish.
                if (WaitForSingleObject(e, 300) == WAIT_OBJECT_0)
                    ++through;
            });
        // This gives the waiters time to block. A waiter that starts late still counts correctly,
        // because a set event stays signalled until a wait consumes it or it is reset.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(SetEvent(e));
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(through.load(), manual ? 3 : 1);
        // The one waiter that got through an auto-reset event also consumed its signal, while a
        // manual-reset event stays set until ResetEvent.
        EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        ASSERT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
        CloseHandle(e);
    }
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
}

TEST(Events, ANamedEventLivesWhileAHandleHoldsIt)
{
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "MIDILOOPEVENTCMD"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE a = CreateEvent(nullptr, FALSE, TRUE, "MIDILOOPEVENTCMD");
    ASSERT_NE(a, nullptr);
    // The failed open above left ERROR_FILE_NOT_FOUND, so a successful create has to set the error
    // itself for callers to tell a new event from an existing one.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The Global prefix leads to the same event, and the manual-reset and unsignalled arguments
    // are ignored because it already exists.
    HANDLE b = CreateEvent(nullptr, TRUE, FALSE, "Global\\MIDILOOPEVENTCMD");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "the existing event keeps its state and kind";
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT) << "auto-reset: one waiter took it";
    HANDLE c = OpenEvent(EVENT_ALL_ACCESS, FALSE, "MIDILOOPEVENTCMD");
    ASSERT_NE(c, nullptr);
    SetEvent(c);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // The name lasts until the last of the three handles closes, so all of them must go before the
    // open below can fail.
    for (HANDLE h : {a, b, c})
        CloseHandle(h);
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "MIDILOOPEVENTCMD"), nullptr) << "no holder left";
    HANDLE fresh = CreateEvent(nullptr, FALSE, FALSE, "MIDILOOPEVENTCMD");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT) << "made afresh with its own initial state";
    CloseHandle(fresh);
}

TEST(Names, StayInsideTheRuntimeFolder)
{
    // Used as a plain path, this name would climb two levels and land in "escape" beside the
    // runtime folder's parent, which is the place checked below.
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, "../../escape/..\\x");
    ASSERT_NE(e, nullptr);
    std::string run = orbi::RuntimeDirectory();
    bool inside = false;
    // The handle stays open during the scan, because a named event does not outlast its last
    // handle.
    for (auto& entry : std::filesystem::directory_iterator(run))
        inside = inside || entry.path().filename().string().rfind("event-", 0) == 0;
    EXPECT_TRUE(inside);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(run).parent_path().parent_path() / "escape"));
    CloseHandle(e);
}

TEST(SingleInstance, TheFirstCreatorOwnsTheMutexUntilItLetsGo)
{
    HANDLE first = CreateMutex(nullptr, TRUE, "KXMsgpump32");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Asking for ownership has no effect when the mutex already exists. The same thread holds both
    // handles, yet the release through the second fails, so ownership goes with the handle.
    HANDLE second = CreateMutex(nullptr, TRUE, "KXMsgpump32");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(ReleaseMutex(second)) << "it does not own it";
    CloseHandle(second);
    // The owner closes without releasing. With no handle left the name is free, and the third
    // create starts a new mutex.
    CloseHandle(first);
    HANDLE third = CreateMutex(nullptr, TRUE, "KXMsgpump32");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(third);
}

TEST(DataSections, OneNameIsOneMemoryAndASizeOnce)
{
    // Twelve bytes hold three 32-bit values, so index 2 is the last one in the section.
    auto* a = static_cast<std::atomic<std::uint32_t>*>(orbi::ipc::OpenDataSection("RivlinkSharedState", 12));
    auto* b = static_cast<std::atomic<std::uint32_t>*>(orbi::ipc::OpenDataSection("RivlinkSharedState", 12));
    ASSERT_TRUE(a && b);
    // Each open maps the section at its own address, so the 5 read through b shows shared memory
    // and not merely a shared pointer.
    EXPECT_NE(static_cast<void*>(a), static_cast<void*>(b));
    EXPECT_EQ(a[0].load(), 0u);
    a[2] = 5;
    EXPECT_EQ(b[2].load(), 5u);
    EXPECT_EQ(orbi::ipc::OpenDataSection("RivlinkSharedState", 16), nullptr) << "in use with another size";
    // Recreating gives the name new zeroed memory without touching existing mappings: a keeps its
    // 5, while fresh and later share the 9.
    auto* fresh = static_cast<std::atomic<std::uint32_t>*>(orbi::ipc::RecreateDataSection("RivlinkSharedState", 12));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh[2].load(), 0u);
    auto* later = static_cast<std::atomic<std::uint32_t>*>(orbi::ipc::OpenDataSection("RivlinkSharedState", 12));
    ASSERT_NE(later, nullptr);
    later[2] = 9;
    EXPECT_EQ(fresh[2].load(), 9u) << "who opens after the recreation shares the new one";
    EXPECT_EQ(a[2].load(), 5u) << "who had the old one keeps it";
}

}  // namespace
