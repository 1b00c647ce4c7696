// The MIDI event ring written by another process through a shared mapping of the arena:
// events are drained in order and none before it is complete.
#include <string>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/midi/tests/ring_test_support.h"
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

}  // namespace
