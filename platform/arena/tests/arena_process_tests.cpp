/*
 * Exercises the arena's lock between real processes, where a holder can be killed or end with the
 * lock still taken. Each test creates an arena and gives children a duplicate of its descriptor by
 * number; the children attach to it and work on the same lock and words. They report through their
 * exit code, and one also through a shared word, which tells the parent when the lock is held.
 */
#include "platform/arena/arena.h"

#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/child.h"

namespace {

using orbi::Arena;
using orbi::ArenaLock;

constexpr std::uint32_t kMutex = 2;
constexpr std::uint32_t kWord = 9;

// args: fd. Locks the mutex, says so through the word, then waits to be killed.
ORBI_TEST_CHILD(hold_mutex)
{
    auto arena = Arena::Attach(std::stoi(args.at(0)));
    if (!arena || arena->Lock(kMutex) != ArenaLock::Locked)
        return 2;
    arena->word(kWord)->store(1);
    // The store comes before the wake, so a parent that wakes, or is just about to sleep, finds 1
    // and stops waiting.
    orbi::FutexWake(arena->word(kWord), 1);
    pause();
    return 0;
}

// args: fd. Takes the mutex and ends without releasing it.
ORBI_TEST_CHILD(lock_and_exit)
{
    auto arena = Arena::Attach(std::stoi(args.at(0)));
    if (!arena || arena->Lock(kMutex) != ArenaLock::Locked)
        return 2;
    // _exit runs no destructors, so the lock stays taken as it would at a sudden end.
    _exit(0);
}

// args: fd. Adds one to a counter under the mutex many times.
ORBI_TEST_CHILD(count_under_mutex)
{
    auto arena = Arena::Attach(std::stoi(args.at(0)));
    if (!arena)
        return 2;
    for (int i = 0; i < 20000; ++i) {
        if (arena->Lock(kMutex) != ArenaLock::Locked)
            return 3;
        auto* counter = arena->word(kWord + 1);
        // Load and store are two steps, not one atomic add: if both processes were inside at once,
        // an increment could be lost and the total would miss 40000.
        counter->store(counter->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        arena->Unlock(kMutex);
    }
    return 0;
}

int InheritableFd(const Arena& arena)
{
    int fd = dup(arena.fd());  // dup clears close-on-exec
    return fd;
}

TEST(ArenaProcesses, AMutexHeldByAKilledProcessIsRecovered)
{
    auto arena = Arena::Create(1 << 20);
    ASSERT_TRUE(arena);
    int fd = InheritableFd(*arena);
    pid_t child = orbi::testing::SpawnChild("hold_mutex", {std::to_string(fd)});
    close(fd);
    ASSERT_GT(child, 0);
    auto* w = arena->word(kWord);
    // The count is bounded so that a child that failed early cannot hang the test.
    for (int i = 0; i < 100 && w->load() == 0; ++i)
        orbi::FutexWait(w, 0, 100);
    ASSERT_EQ(w->load(), 1u) << "the child never took the mutex";
    EXPECT_EQ(arena->TryLock(kMutex), ArenaLock::Busy);
    EXPECT_EQ(arena->LockFor(kMutex, 20), ArenaLock::Busy) << "the holder lives: the wait runs out";

    kill(child, SIGKILL);
    // Waiting first makes sure the holder is gone before Lock looks at it.
    EXPECT_EQ(orbi::testing::WaitChild(child), 128 + SIGKILL);
    EXPECT_EQ(arena->Lock(kMutex), ArenaLock::Recovered);
    arena->Unlock(kMutex);
    // Recovered is reported once; after the unlock the lock is ordinary again.
    EXPECT_EQ(arena->TryLock(kMutex), ArenaLock::Locked);
    arena->Unlock(kMutex);
}

TEST(ArenaProcesses, AMutexHeldByAProcessThatEndedIsRecovered)
{
    auto arena = Arena::Create(1 << 20);
    ASSERT_TRUE(arena);
    for (bool bounded : {false, true}) {
        int fd = InheritableFd(*arena);
        EXPECT_EQ(orbi::testing::RunChild("lock_and_exit", {std::to_string(fd)}), 0);
        close(fd);
        EXPECT_EQ(bounded ? arena->LockFor(kMutex, 1000) : arena->TryLock(kMutex), ArenaLock::Recovered);
        arena->Unlock(kMutex);
        EXPECT_EQ(arena->TryLock(kMutex), ArenaLock::Locked);
        arena->Unlock(kMutex);
    }
}

TEST(ArenaProcesses, TheMutexExcludesAcrossProcesses)
{
    auto arena = Arena::Create(1 << 20);
    ASSERT_TRUE(arena);
    int fd = InheritableFd(*arena);
    pid_t a = orbi::testing::SpawnChild("count_under_mutex", {std::to_string(fd)});
    pid_t b = orbi::testing::SpawnChild("count_under_mutex", {std::to_string(fd)});
    close(fd);
    EXPECT_EQ(orbi::testing::WaitChild(a), 0);
    EXPECT_EQ(orbi::testing::WaitChild(b), 0);
    EXPECT_EQ(arena->word(kWord + 1)->load(), 40000u);
}

}  // namespace
