// The instance heap: first fit, 64-byte alignment, neighbours merged on free, refusals.
#include <gtest/gtest.h>

#include "engine/mixer/instance_heap.h"

namespace {

using orbi::kx::KxInstanceHeap;

TEST(KxInstanceHeap, HandsOutAlignedBlocksFirstFitAndMergesOnFree)
{
    KxInstanceHeap heap;
    heap.Reset(nullptr, 4100, 6400);  // rounded inwards: 4160 .. 10496
    EXPECT_EQ(heap.begin(), 4160u);
    EXPECT_EQ(heap.bytes(), 64u * 99);

    const std::uint32_t a = heap.Allocate(1);
    const std::uint32_t b = heap.Allocate(65);
    const std::uint32_t c = heap.Allocate(64 * 10);
    EXPECT_EQ(a, 4160u);
    EXPECT_EQ(b, a + 64) << "one byte takes one aligned unit";
    EXPECT_EQ(c, b + 128);
    EXPECT_EQ(heap.usedBytes(), 64u * 13);

    EXPECT_TRUE(heap.Free(b));
    EXPECT_FALSE(heap.Free(b)) << "twice";
    EXPECT_FALSE(heap.Free(c + 64)) << "not the start of a block";
    EXPECT_EQ(heap.Allocate(64), b) << "first fit reuses the hole";
    EXPECT_EQ(heap.Allocate(128), c + 640) << "a block too big for the 64-byte hole goes after";

    EXPECT_EQ(heap.Allocate(64 * 98), 0u) << "nothing that large is free";
    EXPECT_EQ(heap.Allocate(0), 0u);

    // Free in an order that needs merging on both sides; then the whole range fits again.
    for (std::uint32_t at : {c, a, b + 0u, c + 640})
        EXPECT_TRUE(heap.Free(at)) << at;
    EXPECT_EQ(heap.usedBytes(), 0u);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.Allocate(64 * 99), 4160u);
}

TEST(KxInstanceHeap, AnEmptyOrTooSmallRangeHandsOutNothing)
{
    KxInstanceHeap heap;
    EXPECT_EQ(heap.Allocate(16), 0u);
    heap.Reset(nullptr, 4097, 100);  // no whole aligned unit inside
    EXPECT_EQ(heap.bytes(), 0u);
    EXPECT_EQ(heap.Allocate(16), 0u);
}

}  // namespace
