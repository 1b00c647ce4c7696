// The parts of the high-quality family the table's family 10 entries use meanwhile: the
// legacy bus by reverb send, the 2-point kernel, and the stream tail's marks and requests.
#include <array>
#include <cstring>
#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/render/hq_shared.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::KxTestEngine;

TEST(KxHqLegacyBus, TheReverbSendPicksTheGroupAndDrumsLowOnChannelTenTakeTheQuarterGroup)
{
    KxTestEngine engine;
    struct Case { unsigned channel, key, send, entry, bus; };
    // Columns are channel, key, send, entry and expected bus. Entry 1 pins both edges of its send
    // ranges: 33 gives bus 0, 34 to 73 bus 3, 74 bus 6. Channel 9 counts from 0, so it is the
    // tenth; there key 36 goes to bus 0 even at full send, while key 37 follows the send again.
    const Case cases[] = {
        {0, 60, 74, 1, 6}, {0, 60, 73, 1, 3}, {0, 60, 34, 1, 3}, {0, 60, 33, 1, 0}, {0, 60, 127, 0, 7},
        {0, 60, 50, 2, 5}, {9, 36, 127, 1, 0}, {9, 37, 127, 1, 6}, {0, 60, 127, 3, 10}, {0, 60, 127, 4, 9},
        {0, 60, 0, 5, 11},
    };
    for (const Case& c : cases) {
        tagKXVoice v{};
        v.channel = static_cast<std::uint16_t>(c.channel);
        v.key = static_cast<std::uint16_t>(c.key);
        v.portState = engine.ctx.portStateAddrs[0];
        engine.portState(0).reverbSendCopy[c.channel] = static_cast<std::uint8_t>(c.send);
        EXPECT_EQ(KxHqLegacyBus(engine.ctx, v, c.entry), c.bus) << c.channel << "/" << c.key << " send " << c.send;
    }
}

TEST(KxHqLinear2, SplitsAgreeAndAnOverflowingDifferenceHoldsTheSample)
{
    std::vector<std::uint8_t> ring(4096 + 16);
    // The fixed seed gives the same ring contents on every run.
    std::mt19937 rng(5);
    for (auto& b : ring)
        b = static_cast<std::uint8_t>(rng());
    tagKXVoice start{};
    // Positions hold a byte offset above 12 fraction bits, so one 16-bit sample is 0x2000. The
    // step 0x2E01 is about 1.44 samples, which leaves a changing fraction that must survive the
    // split.
    start.position = 0x3456;
    start.pitchStep = 0x2E01;
    start.gain = 0x7ABC0000;
    start.gainSlope = 0x12345;
    start.outShift = 2;
    start.ringByteMask = 4095;
    start.ringPosMask = 4096 * 4096 - 1;
    tagKXVoice whole = start, parts = start;
    std::array<std::int16_t, 32> a{}, b{};
    KxHqLinear2(whole, ring.data(), a.data(), 32);
    // A split of 31 and 1 makes the voice record carry position and gain between calls and also
    // tries a length of one.
    KxHqLinear2(parts, ring.data(), b.data(), 31);
    KxHqLinear2(parts, ring.data(), b.data() + 31, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(parts.position, whole.position);
    EXPECT_EQ(parts.gain, whole.gain);

    // The difference, 65,535, does not fit 16 bits. Halfway between the two would be about 0, but
    // the expected value is the first sample after the gain: -32,768 * 0x7FFF >> 16 is -16,384,
    // doubled to -32,768.
    const std::int16_t pair[2] = {-32768, 32767};
    std::memcpy(ring.data(), pair, 4);
    tagKXVoice v{};
    v.position = 0x1000;  // halfway
    v.gain = kFullScale;
    v.ringByteMask = 4095;
    v.ringPosMask = 4096 * 4096 - 1;
    std::int16_t out = 0;
    KxHqLinear2(v, ring.data(), &out, 1);
    EXPECT_EQ(out, static_cast<std::int16_t>(2 * ((-32768 * 0x7FFF) >> 16)));
}

// One call of the stream tail: the play flags and mark before, the byte offset read, then the
// flags, mark and request count after, and whether the voice was freed.
struct TailCase {
    const char* what;
    std::uint16_t flags;
    std::uint32_t mark, read;
    std::uint16_t flagsAfter;
    std::uint32_t markAfter;
    std::uint16_t requests;
    bool ended;
};

TEST(KxHqStreamTail, MarksRequestsHandOverAndEnd)
{
    // In the ring cases a read counts as past the mark when it lies less than half a ring beyond
    // it, modulo the ring. Mark 65,534 and read 6 are 8 bytes apart, so the mark is passed and
    // moves to 16,382; mark 20,000 and read 6 are 45,542 apart, so it is not.
    constexpr std::uint32_t kRing = 65536, kQuarter = kRing / 4;
    // In the preload cases the first stage requests data and sets the mark to half the ring less
    // the margin, 32,768 - 4,096 = 28,672. The hand-over then clears the preload flag and leaves
    // the mark at 16,384 - 2, unless the preload is kept or the voice ends.
    const std::uint16_t pre = kPlayPreload;
    // The last quarter moves the mark 512 bytes short of a full quarter and requests nothing. From
    // 49,252 the sum passes the ring end to 100, and taking off 512 wraps it back to 65,124, which
    // is the ring size less 412.
    const TailCase cases[] = {
        {"ring: at the mark", 0, 1000, 1000, 0, 1000, 0, false},
        {"ring: past the mark", 0, 1000, 1002, 0, 1000 + kQuarter, 1, false},
        {"ring: read wrapped past the ring end", 0, kRing - 2, 6, 0, (kRing - 2 + kQuarter) % kRing, 1, false},
        {"ring: read less than half a ring before the mark", 0, 20000, 6, 0, 20000, 0, false},
        {"ring: never refills", kPlayNoRefill, 1000, 1002, kPlayNoRefill, 1000 + kQuarter, 0, false},
        {"ring: last quarter", kPlayLastQuarter, 1000, 1002, kPlayLastQuarter | kPlayEndAtMark, 1000 + kQuarter - 512, 0,
         false},
        {"ring: end at the mark", kPlayEndAtMark, 1000, 1002, 0, 1000, 0, true},
        {"ring: last mark across the ring end", kPlayLastQuarter, kRing - kQuarter + 100, kRing - kQuarter + 102,
         kPlayLastQuarter | kPlayEndAtMark, kRing - 412, 0, false},
        {"preload: before the mark", pre, 5000, 5000, pre, 5000, 0, false},
        {"preload: first stage", pre | kPlayTwoStage, 5000, 5002, pre | kPlayTwoStage | kPlayFirstStageDone,
         kRing / 2 - 4096, 1, false},
        {"preload: hand-over", pre | kPlayTwoStage | kPlayFirstStageDone, 5000, 5002,
         kPlayTwoStage | kPlayFirstStageDone, kQuarter - 2, 1, false},
        {"preload: hand-over keeping the preload", pre | kPlayKeepPreload, 5000, 5002, kPlayKeepPreload, 5000, 1, false},
        {"preload: hand-over at the end", pre | kPlayEndAtMark, 5000, 5002, 0, 5000, 0, true},
    };
    for (const TailCase& c : cases) {
        tagKXVoice v{};
        v.state = kStateSustain;
        v.playFlags = c.flags;
        v.refillLead = c.mark;
        v.refillMargin = 4096;
        v.ringBytes = kRing;
        v.ringByteMask = kRing - 1;
        v.ringPosMask = kRing * 4096 - 1;
        v.sampleData = KernelAddr(7000);
        v.streamValue = KernelAddr(9000);
        // The voice stands 100 bytes beyond the read passed in, so the check below can tell a
        // rebased position from one overwritten with the read.
        v.position = (c.read + 100) << 12;
        v.voiceFlags = kVoiceStreamService | kVoiceFilterOn;
        KxHqStreamTail(v, c.read);
        EXPECT_EQ(v.playFlags, c.flagsAfter) << c.what;
        EXPECT_EQ(v.playFlags2, c.requests) << c.what;
        EXPECT_EQ(v.refillCount, c.requests) << c.what;
        EXPECT_EQ(v.state == kStateFree, c.ended) << c.what;
        // An ended voice loses its filter flag but keeps the stream service flag; its mark and
        // position are not checked.
        if (c.ended) {
            EXPECT_EQ(v.voiceFlags, kVoiceStreamService) << c.what;
            continue;
        }
        EXPECT_EQ(v.refillLead, c.markAfter) << c.what;
        // Only a hand-over that drops the preload switches the sample address to the stream value.
        // With mark 5,000 and read 5,002 the position becomes byte 102 of the new data.
        const bool switched = (c.flags & pre) && !(c.flagsAfter & pre) && !(c.flags & kPlayKeepPreload);
        EXPECT_EQ(v.sampleData.offset, switched ? 9000u : 7000u) << c.what;
        EXPECT_EQ(v.position, switched ? (c.read + 100 - c.mark) << 12 : (c.read + 100) << 12)
            << c.what << ": rebased by the mark at the hand-over";
    }
}

TEST(KxHqStreamTail, FourUnservedRequestsWrapTheCountToZero)
{
    tagKXVoice v{};
    v.ringBytes = 65536;
    v.ringByteMask = 65535;
    // Each call reads 2 bytes past the current mark, so each one crosses it and makes a request;
    // four quarters bring the mark back to 0.
    v.refillLead = 0;
    for (int i = 0; i < 4; ++i)
        KxHqStreamTail(v, v.refillLead + 2);
    EXPECT_EQ(v.playFlags2, 0);
    EXPECT_EQ(v.refillCount, 4);
    KxHqStreamTail(v, v.refillLead + 2);
    EXPECT_EQ(v.playFlags2, 1) << "counting again from 0";
}

TEST(KxHqStreamTail, NoRequestIsLostWhileTheServiceExchangesTheCountForZero)
{
    alignas(64) tagKXVoice v{};
    v.ringBytes = 65536;
    v.ringByteMask = 65535;
    constexpr unsigned kRequests = 100000;
    std::atomic<bool> stop{false};
    std::uint64_t served = 0;
    // The exchange takes the count and zeroes it in one step; a separate load and store could wipe
    // out a request made in between.
    std::thread service([&] {
        while (!stop.load(std::memory_order_acquire))
            served += KxPlayFlags2(v).exchange(0, std::memory_order_acq_rel);
    });
    for (unsigned i = 0; i < kRequests; ++i)
        KxHqStreamTail(v, v.refillLead + 2);
    stop.store(true, std::memory_order_release);
    // The plain counter served may be read only after the join, and requests the service did not
    // collect are still in playFlags2.
    service.join();
    const std::uint64_t counted = served + v.playFlags2;
    // Only a count that reaches 4 unserved drops requests, four at a time.
    EXPECT_LE(counted, kRequests);
    // A total of 99,996 would pass, being one wrap short, while 99,999 would mean a single lost
    // request.
    EXPECT_EQ((kRequests - counted) % 4, 0u);
    // The running count is 16 bits wide and wraps: 100,000 - 65,536 = 34,464.
    EXPECT_EQ(v.refillCount, static_cast<std::uint16_t>(kRequests));
}

}  // namespace
