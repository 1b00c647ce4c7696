// The capture writer against a stand-in for the engine's capture tap: blocks of 32 stereo
// frames written at the capture position, the position wrapping at the mask as the engine
// wraps it, the byte count advanced after each block. Every byte the tap wrote is known, so
// the file's data is compared whole with it.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "enginelink/rl_capture.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/arena/arena.h"
#include "platform/riff/riff.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
namespace rt = orbi::testing;
using orbi::testing::Val;

constexpr std::uint32_t kFlags44k16 = kCaptureOpen | kCaptureStereo | kCapture16Bit | (2u << kCaptureRateShift);
constexpr std::uint32_t kFlags48k24 = kCaptureOpen | kCaptureStereo | kCapture24Bit | (4u << kCaptureRateShift);

std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Folder()
{
    const std::string f = rt::kRivlinkScratch + std::string("/capture-") + std::to_string(::getpid());
    std::filesystem::create_directories(f);
    return f;
}

// The writer over an arena, the block in it, and the engine's tap as the engine writes it.
class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::ArenaWithBlock made = rt::NewArenaWithBlock(std::uint64_t{32} << 20);
        arena = std::move(made.arena);
        block = made.block;
        ASSERT_NE(block, nullptr);
        writer = std::make_unique<RlCaptureWriter>(
            *arena, *block,
            [this](std::uint32_t bytes) {
                ++locks;
                const KernelAddr a = arena->Allocate(bytes, MakeTag("Capt"), 2);
                if (a)
                    std::memset(arena->bytes(a.offset, bytes), 0, bytes);
                lockedBytes = bytes;
                return RlCaptureWriter::Ring{ToServer(a), a};
            },
            [this](const RlCaptureWriter::Ring& r, std::uint32_t bytes) {
                ++unlocks;
                EXPECT_EQ(bytes, lockedBytes);
                arena->Free(r.kernel);
            });
        path = Folder() + "/take-" + std::to_string(counter++) + ".wav";
        std::filesystem::remove(path);
    }
    void TearDown() override
    {
        writer.reset();
        std::filesystem::remove(path);
    }

    void Configure(std::uint32_t flags, std::uint32_t ringBytes, const std::string& file)
    {
        block->captureFlags = flags;
        block->captureWrapLimit = ringBytes - 1;
        std::memset(block->download.path, 0, sizeof block->download.path);
        std::memcpy(block->download.path, file.data(), file.size());
    }
    bool Running() const { return (block->captureFlags & kCaptureRunning) != 0; }

    // One engine block: 32 frames at the capture position, the next bytes of the stream.
    void EngineBlock()
    {
        const unsigned sample = (block->captureFlags & kCapture24Bit) ? 3 : 2;
        const std::uint32_t bytes = 32 * 2 * sample;
        auto* ring = static_cast<std::uint8_t*>(arena->bytes(block->captureBuffer.offset + block->capturePosition, bytes));
        ASSERT_NE(ring, nullptr);
        for (std::uint32_t i = 0; i < bytes; ++i) {
            const auto b = static_cast<std::uint8_t>(stream.size() * 7 + stream.size() / 251);
            stream.push_back(b);
            ring[i] = b;
        }
        block->captureByteCount += bytes;
        const std::uint32_t next = block->capturePosition + bytes;
        block->capturePosition = next >= block->captureWrapLimit ? 0 : next;
    }
    void EngineBytes(std::uint64_t bytes, unsigned tickEvery = 1)
    {
        const unsigned sample = (block->captureFlags & kCapture24Bit) ? 3 : 2;
        const std::uint64_t blocks = bytes / (64 * sample);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            EngineBlock();
            if (tickEvery && (b + 1) % tickEvery == 0)
                writer->Tick();
        }
    }
    // The file's data chunk (its header checked) and the whole file's size field.
    std::vector<std::uint8_t> Data(const std::vector<std::uint8_t>& f) const
    {
        if (f.size() < 46)
            return {};
        const std::uint32_t size = riff::GetU32(&f[42]);
        EXPECT_EQ(riff::GetU32(&f[4]), f.size() - 8);
        EXPECT_EQ(std::string(f.begin() + 38, f.begin() + 42), "data");
        EXPECT_EQ(size, f.size() - 46);
        return std::vector<std::uint8_t>(f.begin() + 46, f.end());
    }

    static inline int counter = 0;
    std::unique_ptr<Arena> arena;
    tagKXGlobal_Objs* block = nullptr;
    std::unique_ptr<RlCaptureWriter> writer;
    std::string path;
    std::vector<std::uint8_t> stream;  // every byte the tap wrote, in order
    int locks = 0, unlocks = 0;
    std::uint32_t lockedBytes = 0;
};

TEST(CaptureFormat, FlagsAndRingGiveTheWaveFormatAndThePad)
{
    struct Case {
        std::uint32_t flags, mask;
        bool ok;
        std::uint32_t rate;
        std::uint16_t bits, blockAlign;
        std::uint32_t bytesPerSecond, pad;
    };
    const Case cases[] = {
        {kCapture16Bit | (2u << 8), 0x7FFFF, true, 44100, 16, 4, 176400, 0},
        {kCapture24Bit | (2u << 8), 0x7FFFF, true, 44100, 24, 6, 264600, 64},  // 524,352 = 2,731 x 192
        {kCapture24Bit | (1u << 8), 0xFFFF, true, 32000, 24, 6, 192000, 128},  // 65,664 = 342 x 192
        {kCapture16Bit | (4u << 8), 0x3FFF, true, 48000, 16, 4, 192000, 0},
        {kCapture16Bit | (8u << 8), 0x3FFF, true, 96000, 16, 4, 384000, 0},
        {kCapture16Bit, 0x3FFF, true, 96000, 16, 4, 384000, 0},                 // no rate bit: 96,000
        {kCapture16Bit | kCapture24Bit | (2u << 8), 0x7FFFF, false},           // two widths
        {(2u << 8), 0x7FFFF, false},                                           // no width
        {kCapture16Bit | (3u << 8), 0x7FFFF, false},                           // two rates
        {kCapture16Bit | (2u << 8), 0x7FFFE, false},                           // not a power of two
        {kCapture16Bit | (2u << 8), 0x7FF, false},                             // too small
        {kCapture16Bit | (2u << 8), 0xFFFFFFF, false},                         // too large
        {kCapture16Bit | (2u << 8), 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        RlCaptureFormat f;
        ASSERT_EQ(RlCaptureFormatOf(c.flags, c.mask, f), c.ok) << std::hex << c.flags << " " << c.mask;
        if (!c.ok)
            continue;
        EXPECT_EQ(f.rate, c.rate);
        EXPECT_EQ(f.bits, c.bits);
        EXPECT_EQ(f.blockAlign, c.blockAlign);
        EXPECT_EQ(f.bytesPerSecond, c.bytesPerSecond);
        EXPECT_EQ(f.padBytes, c.pad);
        EXPECT_EQ((c.mask + 1 + f.padBytes) % (c.bits * 8), 0u);
        EXPECT_EQ(f.quarterBytes, (c.mask + 1) / 4);
        EXPECT_EQ(1u << f.quarterShift, f.quarterBytes);
    }
}

TEST_F(Capture, TheFileHoldsEveryByteOfTheTapAcrossLaps)
{
    Configure(kFlags44k16, 0x4000, path);
    writer->Start();
    ASSERT_TRUE(writer->open());
    EXPECT_TRUE(Running());
    EXPECT_EQ(Val(block->captureBuffer).offset, Val(block->captureBufferServer).offset);
    EXPECT_NE(Val(block->captureBuffer).offset, 0u);
    EXPECT_EQ(lockedBytes, 0x4000u);
    EngineBytes(0x4000 * 2 + 0x2800);  // two and a half laps, a tick after every block
    writer->Stop();
    EXPECT_FALSE(writer->open());
    EXPECT_FALSE(Running());
    EXPECT_EQ(Val(block->captureBuffer).offset, 0u);
    EXPECT_EQ(writer->laps(), 0u);

    const std::vector<std::uint8_t> f = FileBytes(path);
    const rt::Bytes header = rt::Cat({rt::Text("RIFF"), rt::U32(static_cast<std::uint32_t>(f.size() - 8)),
                                      rt::Text("WAVE"), rt::Text("fmt "), rt::U32(18), rt::U16(1), rt::U16(2),
                                      rt::U32(44100), rt::U32(176400), rt::U16(4), rt::U16(16), rt::U16(0),
                                      rt::Text("data"), rt::U32(static_cast<std::uint32_t>(stream.size()))});
    ASSERT_GE(f.size(), header.size());
    EXPECT_EQ(rt::Bytes(f.begin(), f.begin() + header.size()), header);
    EXPECT_EQ(Data(f), stream);
}

TEST_F(Capture, TwentyFourBitQuartersDueTogetherAreWrittenInRingOrderWithThePad)
{
    Configure(kFlags48k24, 0x4000, path);  // 16,384 + 128 pad = 86 blocks of 192
    writer->Start();
    ASSERT_TRUE(writer->open());
    EXPECT_EQ(lockedBytes, 0x4000u + 128);
    // Ticks only every 40 blocks (7,680 bytes): often more than one quarter is due at once.
    EngineBytes((0x4000 + 128) * 3 + 192 * 10, 40);
    writer->Stop();
    const std::vector<std::uint8_t> f = FileBytes(path);
    ASSERT_GT(f.size(), 46u);
    EXPECT_EQ(riff::GetU16(&f[32]), 6);   // block align
    EXPECT_EQ(riff::GetU16(&f[34]), 24);  // bits
    EXPECT_EQ(Data(f), stream);
    EXPECT_EQ(writer->laps(), 0u);
}

TEST_F(Capture, AStopAfterOneAndAHalfQuartersWritesOneDuringTheRunAndTheHalfAtTheStop)
{
    Configure(kFlags44k16, 0x8000, path);
    writer->Start();
    EngineBytes(0x2000 + 0x1000);  // quarter 0x2000
    EXPECT_EQ(writer->quartersWritten(), 1u);
    EXPECT_EQ(writer->dataBytes(), 0x2000u);
    writer->Stop();
    EXPECT_EQ(writer->dataBytes(), 0x3000u);
    EXPECT_EQ(Data(FileBytes(path)), stream);
}

TEST_F(Capture, LapsTheWriterMissedAreSkippedWholeAndCounted)
{
    Configure(kFlags44k16, 0x4000, path);
    writer->Start();
    EngineBytes(0x4000 * 2 + 0x2000, 0);  // two and a half laps without a tick
    writer->Tick();
    EXPECT_EQ(writer->laps(), 2u);
    // What was lost is what clients read, until the next start.
    const std::atomic<std::uint32_t>& lost = *arena->word(kKxWordCaptureLost);
    EXPECT_EQ(lost.load(), 0x8000u);
    writer->Stop();
    // The file holds the last half lap, in stream order.
    EXPECT_EQ(Data(FileBytes(path)), std::vector<std::uint8_t>(stream.begin() + 0x8000, stream.end()));
    EXPECT_EQ(lost.load(), 0x8000u);
    EXPECT_EQ(writer->dataBytes() + lost.load(), stream.size());
    ::unlink(path.c_str());
    writer->Start();
    EXPECT_EQ(lost.load(), 0u);
}

// A writer held back (as on a busy machine) finds the laps it missed and counts them; the
// file and the lost bytes make up the whole take.
TEST_F(Capture, AWriterHeldBackCountsTheLapsItMissed)
{
    Configure(kFlags44k16, 0x4000, path);
    writer->SetHoldForTest(0x4000 + 0x1000);
    writer->Start();
    EngineBytes(0x4000 * 3);  // ticks after every block; the first that writes comes late
    writer->Stop();
    EXPECT_EQ(writer->laps(), 1u);
    EXPECT_EQ(arena->word(kKxWordCaptureLost)->load(), 0x4000u);
    EXPECT_EQ(writer->dataBytes(), 0x8000u);
    EXPECT_EQ(Data(FileBytes(path)), std::vector<std::uint8_t>(stream.begin() + 0x4000, stream.end()));
}

TEST_F(Capture, AFileThatWouldOutgrowItsSizeFieldIsFinishedAtItsLastWholeFrame)
{
    Configure(kFlags48k24, 0x4000, path);
    writer->SetDataLimitForTest(10000);  // not a multiple of 6
    writer->Start();
    EngineBytes(0x4000 + 128);
    EXPECT_FALSE(writer->open());
    EXPECT_FALSE(Running());
    EXPECT_EQ(writer->dataBytes(), 9996u);
    EXPECT_EQ(Data(FileBytes(path)), std::vector<std::uint8_t>(stream.begin(), stream.begin() + 9996));
}

TEST_F(Capture, AStartHeldForMidiOpensTheFileAndWritesOnceTheEngineRuns)
{
    Configure(kFlags44k16 | kCaptureFollowsMidi, 0x4000, path);
    writer->Start();
    ASSERT_TRUE(writer->open());
    EXPECT_FALSE(Running());
    writer->Tick();
    EXPECT_EQ(writer->dataBytes(), 0u);
    block->captureFlags |= kCaptureRunning;  // the engine's MIDI start
    EngineBytes(0x1000);
    writer->Stop();
    EXPECT_EQ(block->captureFlags & (kCaptureRunning | kCaptureFollowsMidi), 0u);
    EXPECT_EQ(Data(FileBytes(path)), stream);
}

TEST_F(Capture, AResetWhileCapturingChangesNothingAndAfterTheStopDeletesTheFile)
{
    Configure(kFlags44k16, 0x4000, path);
    writer->Start();
    EngineBytes(0x1000);
    const std::uint32_t count = block->captureByteCount;
    writer->Reset();
    EXPECT_TRUE(writer->open());
    EXPECT_TRUE(Running());
    EXPECT_EQ(Val(block->captureByteCount), count);
    EngineBytes(0x1000);
    writer->Stop();
    ASSERT_TRUE(std::filesystem::exists(path));
    writer->Reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(Val(block->captureByteCount), 0u);
    // The ring is given back at the next start, not at the stop.
    EXPECT_EQ(unlocks, 0);
    writer->Start();
    EXPECT_EQ(unlocks, 1);
    EXPECT_EQ(locks, 2);
}

TEST_F(Capture, OnlyTheFileThisWriterCreatedIsEverTouched)
{
    // An existing file is neither truncated nor captured into.
    { std::ofstream(path) << "keep me"; }
    Configure(kFlags44k16, 0x4000, path);
    writer->Start();
    EXPECT_FALSE(writer->open());
    EXPECT_FALSE(Running());
    EXPECT_EQ(locks, 0);
    writer->Reset();
    EXPECT_EQ(FileBytes(path), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));

    // A file put in place of the one it created survives a reset.
    std::filesystem::remove(path);
    writer->Start();
    ASSERT_TRUE(writer->open());
    EngineBytes(0x800);
    writer->Stop();
    std::filesystem::rename(path, path + ".moved");
    { std::ofstream(path) << "other"; }
    writer->Reset();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(path + ".moved"));
    std::filesystem::remove(path + ".moved");
}

TEST_F(Capture, NothingStartsWithoutAConfiguredCaptureAValidFormatOrATerminatedPath)
{
    Configure(kFlags44k16 & ~kCaptureOpen, 0x4000, path);
    writer->Start();
    EXPECT_FALSE(writer->open());
    Configure(kFlags44k16 | kCapture24Bit, 0x4000, path);
    writer->Start();
    EXPECT_FALSE(writer->open());
    Configure(kFlags44k16, 0x4000, path);
    std::memset(block->download.path, 'a', sizeof block->download.path);  // no terminator
    writer->Start();
    EXPECT_FALSE(writer->open());
    EXPECT_FALSE(Running());
    EXPECT_EQ(locks, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A client that sets the flags itself: a take at another rate than the engine's output gets no
// file, one at that rate gets a header that names it.
TEST_F(Capture, OnlyTheRateTheEnginesOutputRunsAtStarts)
{
    const KernelAddr hw = arena->Allocate(sizeof(tagKXHwOutput), MakeTag("Hwou"), 2);
    ASSERT_TRUE(hw);
    block->hwOutput = hw;
    arena->at<tagKXHwOutput>(hw)->outputRate = 44100;
    struct Case {
        std::uint32_t rateBit;  // of the flags' rate bits
        DWORD result;
    };
    const Case cases[] = {{1, ERROR_INVALID_PARAMETER}, {4, ERROR_INVALID_PARAMETER}, {8, ERROR_INVALID_PARAMETER},
                          {2, ERROR_SUCCESS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateBit);
        Configure(kCaptureOpen | kCaptureStereo | kCapture16Bit | (c.rateBit << kCaptureRateShift), 0x4000, path);
        EXPECT_EQ(writer->Start(), c.result);
        EXPECT_EQ(writer->open(), c.result == ERROR_SUCCESS);
        EXPECT_EQ(Running(), c.result == ERROR_SUCCESS);
        EXPECT_EQ(std::filesystem::exists(path), c.result == ERROR_SUCCESS);
    }
    EngineBytes(0x1000);
    writer->Stop();
    const std::vector<std::uint8_t> f = FileBytes(path);
    ASSERT_GE(f.size(), 46u);
    EXPECT_EQ(riff::GetU32(&f[24]), 44100u);
    EXPECT_EQ(Data(f), stream);
}

TEST_F(Capture, AFailedRingLockLeavesNoFileBehind)
{
    writer = std::make_unique<RlCaptureWriter>(
        *arena, *block, [](std::uint32_t) { return RlCaptureWriter::Ring{}; },
        [](const RlCaptureWriter::Ring&, std::uint32_t) {});
    Configure(kFlags44k16, 0x4000, path);
    writer->Start();
    EXPECT_FALSE(writer->open());
    EXPECT_FALSE(Running());
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
