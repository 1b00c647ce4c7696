// The MIDI event ring written by other processes through a shared mapping of the arena:
// events are drained in order and none before it is complete; what the ring refuses to
// writers in two processes is counted once, in the arena's control page.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "engine/midi/tests/ring_test_support.h"
#include "platform/base/base.h"
#include "testing/child.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::kx::ringtest;
using orbi::testing::KxTestEngine;

constexpr std::size_t kSharedBytes = std::size_t{1} << 20;
constexpr std::uint32_t kProcessCount = 100000;

ORBI_TEST_CHILD(ring_writer)
{
    const int fd = std::stoi(args.at(0));
    void* p = mmap(nullptr, kSharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return 2;
    auto* block = reinterpret_cast<tagKXGlobal_Objs*>(static_cast<std::uint8_t*>(p) + std::stoul(args.at(1)));
    if (block->blockSize != kBlockBytes)
        return 3;
    WriteSequence(*block, kProcessCount);
    return 0;
}

TEST(KxMidiRing, SecondProcessEventsDrainInOrderAndComplete)
{
    const int fd = memfd_create("kx-ring-test", 0);  // inherited by the child
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSharedBytes), 0);
    void* p = mmap(nullptr, kSharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    {
        KxTestEngine engine(static_cast<std::uint8_t*>(p), kSharedBytes);
        const std::uint32_t blockOffset = engine.ctx.blockAddr.offset;
        const pid_t child = orbi::testing::SpawnChild("ring_writer", {std::to_string(fd), std::to_string(blockOffset)});
        ASSERT_GT(child, 0);
        ReadSequence(engine.ctx, kProcessCount);
        EXPECT_EQ(orbi::testing::WaitChild(child), 0);
        EXPECT_EQ(KxMidiRingPending(engine.block()), 0u);
    }
    munmap(p, kSharedBytes);
    close(fd);
}

// --- A flood from two writer processes -----------------------------------------------------

std::string Marker(const std::string& name) { return orbi::RuntimeDirectory() + "/" + name; }

void Mark(const std::string& name, const std::string& text = "")
{
    const std::string tmp = Marker(name) + ".tmp";
    std::ofstream(tmp) << text;
    std::rename(tmp.c_str(), Marker(name).c_str());
}

bool Marked(const std::string& name) { return std::filesystem::exists(Marker(name)); }

// Polls `done` until it holds or `ms` have passed.
template <typename Done>
bool WaitUntil(Done done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Posts events the way every process does until `target` were written, dropping those the
// ring refuses; marks "<tag>-busy" and "<tag>-full" at the first refusal of each kind and
// "<tag>-done" with "<written> <full> <busy>" at the end. args: tag, arena fd, block
// offset, target.
ORBI_TEST_CHILD(flood_writer)
{
    const std::string& tag = args.at(0);
    auto arena = Arena::Attach(std::stoi(args.at(1)));
    if (!arena)
        return 2;
    auto* block = arena->at<tagKXGlobal_Objs>(static_cast<std::uint32_t>(std::stoul(args.at(2))));
    const std::uint64_t target = std::stoull(args.at(3));
    if (!block)
        return 3;
    std::uint64_t written = 0, full = 0, busy = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::uint32_t n = 0; written < target; ++n) {
        switch (KxMidiRingPost(*arena, *block, Encode(n & 0x1FFFFF))) {
        case KxMidiPost::Written:
            ++written;
            break;
        case KxMidiPost::Full:
            if (full++ == 0)
                Mark(tag + "-full");
            break;
        case KxMidiPost::Busy:
            if (busy++ == 0)
                Mark(tag + "-busy");
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return 4;
    }
    Mark(tag + "-done", std::to_string(written) + " " + std::to_string(full) + " " + std::to_string(busy));
    return 0;
}

TEST(KxMidiRing, RefusalsOfTwoWriterProcessesAreCountedOnceInTheSharedCount)
{
    constexpr std::uint64_t kTarget = 20000;  // events each writer gets into the ring
    auto arena = Arena::Create(std::uint64_t{4} << 20);
    ASSERT_TRUE(arena);
    const KernelAddr at = arena->Allocate(sizeof(tagKXGlobal_Objs), MakeTag("Glob"), 0, 64);
    ASSERT_TRUE(at);
    tagKXGlobal_Objs& block = *arena->at<tagKXGlobal_Objs>(at);
    const int fd = dup(arena->fd());  // without close-on-exec: the writers attach to it
    ASSERT_GE(fd, 0);
    const std::vector<std::string> tags = {"a", "b"};
    auto all = [&](const char* what) {
        return [&tags, what] {
            for (const std::string& tag : tags)
                if (!Marked(tag + what))
                    return false;
            return true;
        };
    };

    // Both writers start while the ring lock is held elsewhere: their first events are
    // refused for want of it. Then, with nobody reading, the ring fills and refuses them
    // for want of room. Then a reader empties it as they go on.
    ASSERT_EQ(arena->Lock(kKxMutexMidiRing), ArenaLock::Locked);
    std::vector<pid_t> writers;
    for (const std::string& tag : tags)
        writers.push_back(orbi::testing::SpawnChild(
            "flood_writer", {tag, std::to_string(fd), std::to_string(at.offset), std::to_string(kTarget)}));
    const bool busy = WaitUntil(all("-busy"), 20000);
    arena->Unlock(kKxMutexMidiRing);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(WaitUntil(all("-full"), 20000));
    std::uint64_t read = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!all("-done")() && std::chrono::steady_clock::now() < deadline) {
        const std::uint16_t write = KxMidiWriteIndex(block).load(std::memory_order_acquire);
        read += (write - KxMidiReadIndex(block).load(std::memory_order_relaxed)) & kMidiRingMask;
        KxMidiReadIndex(block).store(write, std::memory_order_release);
        std::this_thread::yield();
    }
    for (pid_t w : writers)
        EXPECT_EQ(orbi::testing::WaitChild(w), 0);
    read += KxMidiRingPending(block);
    close(fd);

    std::uint64_t written = 0, refused = 0;
    for (const std::string& tag : tags) {
        std::ifstream in(Marker(tag + "-done"));
        std::uint64_t w = 0, full = 0, busyCount = 0;
        ASSERT_TRUE(in >> w >> full >> busyCount) << tag;
        EXPECT_EQ(w, kTarget) << tag;
        EXPECT_GT(full, 0u) << tag;
        EXPECT_GT(busyCount, 0u) << tag;
        written += w;
        refused += full + busyCount;
        RecordProperty("refused_" + tag, std::to_string(full + busyCount));
    }
    EXPECT_EQ(KxMidiRefusedCount(*arena), static_cast<std::uint32_t>(refused))
        << "the shared count is the sum of what each writer saw refused";
    EXPECT_EQ(read, written) << "every event the writers were told was written is in the ring";
}

}  // namespace
