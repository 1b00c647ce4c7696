// Loading requirements computed from a file's content.
#include <gtest/gtest.h>

#include "shared/kx_loadreq.h"

namespace {

using namespace orbi::kx;

TEST(LoadingRequirements, WaveBuffersFollowTheLimit)
{
    // 60000 + 1024 stays below 0x10000, so the margin is simply added; 70000 is above 0x10000 +
    // 1024 and is capped.
    EXPECT_EQ(WaveBufferBytes(60000), 61024u);
    EXPECT_EQ(WaveBufferBytes(70000), 65536u);
    EXPECT_EQ(WaveBufferBytes(0x10000 + 1024), 0x10000u + 2048u);  // not above limit + margin
    EXPECT_EQ(WaveBufferBytes(0x10000 + 1025), 0x10000u);
    EXPECT_EQ(WaveLengthPerChannel({2, 1000, false, 0, 0}), 500u);
    // With the flag set, the length comes from 64 * 10 and the 1000 is ignored; it is still
    // divided by the channels.
    EXPECT_EQ(WaveLengthPerChannel({1, 1000, true, 64, 10}), 640u);
    EXPECT_EQ(WaveLengthPerChannel({2, 1000, true, 64, 10}), 320u);
}

TEST(LoadingRequirements, FileAndInstrumentScopes)
{
    LoadReqFile file;
    file.pool = {{1, 2000}, {2, 4000}, {1, 100}, {1, 100000}};
    LoadReqInstrument a, b;
    LoadReqRegion r1;  // two cells: waves 0 and 1, one loop
    r1.cellCount = 2;
    r1.caseWave[0] = 0;
    r1.caseWave[1] = 1;
    r1.caseWave[2] = 2;  // beyond the case count: not used
    r1.loops = 1;
    LoadReqRegion r2;  // one cell on wave 3, one pointing past the pool
    r2.cellCount = 1;
    r2.caseWave[0] = 3;
    LoadReqRegion r3;
    r3.cellCount = 2;
    // Slot 0 keeps its default, and the zero waves expected for this instrument below show that
    // the default names no wave.
    r3.caseWave[1] = 99;
    a.regions = {r1, r2};
    b.regions = {r3};
    file.instruments = {a, b};

    tagFileInfo whole{};
    whole.recordSize = 49;
    // Starts with all bits set, so bits the call fails to clear are noticed.
    std::uint8_t bitmap[LoadReqBitmapBytes(4)] = {0xFF};
    ASSERT_TRUE(ComputeLoadingRequirements(file, kLoadScopeFile, 0, whole, bitmap));
    EXPECT_EQ(whole.recordSize, 49u);  // the caller's
    EXPECT_EQ(whole.instruments, 2u);
    EXPECT_EQ(whole.regions, 3u);
    EXPECT_EQ(whole.cells, 5u);
    EXPECT_EQ(whole.loops, 1u);
    EXPECT_EQ(whole.wavesUsed, 3u);
    EXPECT_EQ(whole.streamsNeeded, 4u);  // the stereo wave counts twice
    // Wave 0 is mono, wave 1 has 4000 / 2 per channel in two streams, wave 3 is capped: 74608 in
    // all.
    const std::uint32_t buffers = (2000 + 1024) + 2 * (2000 + 1024) + 65536;
    EXPECT_EQ(whole.streamBufferBytes, buffers);
    EXPECT_EQ(whole.engineMemoryBytes, 2 * 1889u + 3 * 300u + 5 * 214u + 16u + 3 * 106u + 4 * 8u + 290u + buffers);
    EXPECT_EQ(whole.poolEntries, 4u);
    EXPECT_EQ(whole.instrumentIndex, 0u);
    // Waves 0, 1 and 3 give bits 1 + 2 + 8.
    EXPECT_EQ(bitmap[0], 0x0B);

    tagFileInfo second{};
    ASSERT_TRUE(ComputeLoadingRequirements(file, kLoadScopeInstrument, 1, second, bitmap));
    EXPECT_EQ(second.instruments, 1u);
    EXPECT_EQ(second.cells, 2u);
    EXPECT_EQ(second.wavesUsed, 0u);
    EXPECT_EQ(second.instrumentIndex, 1u);
    // The 4 * 8 for the pool entries is charged in full, although this instrument uses no wave.
    EXPECT_EQ(second.engineMemoryBytes, 1889u + 300u + 2 * 214u + 4 * 8u + 290u);
    EXPECT_EQ(bitmap[0], 0);

    // Index 2 is past the two instruments, and 3 is no scope.
    EXPECT_FALSE(ComputeLoadingRequirements(file, kLoadScopeInstrument, 2, second, bitmap));
    EXPECT_FALSE(ComputeLoadingRequirements(file, 3, 0, second, bitmap));

    LoadReqFile empty;
    tagFileInfo none{};
    std::uint8_t one[1] = {0xFF};
    ASSERT_TRUE(ComputeLoadingRequirements(empty, kLoadScopeFile, 0, none, one));
    // An empty file is not charged the fixed 290 bytes either.
    EXPECT_EQ(none.engineMemoryBytes, 0u);
    EXPECT_EQ(one[0], 0);
}

}  // namespace
