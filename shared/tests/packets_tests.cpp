// The packet decoder: both schemes with 16-bit wrap-around, mixed schemes in stereo, an
// unknown scheme, a stream fed in pieces of any size, the loop restart and the stop at a
// packet boundary.
#include <gtest/gtest.h>

#include <vector>

#include "shared/kx_packets.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi::kx;
using orbi::testing::Bytes;
using orbi::testing::Cat;
using orbi::testing::U16;
using orbi::testing::U8;

struct Decoded {
    KxPacketResult result;
    std::vector<int> left, right;
};

// Decodes `frames` frames of the stream after its first scheme bytes.
Decoded Decode(const Bytes& stream, unsigned channels, std::uint32_t n, std::size_t frames, std::size_t piece = 0)
{
    KxPacketDecoder d = KxPacketStart(channels, n, stream[0], channels == 2 ? stream[1] : 0);
    std::vector<std::int16_t> l(frames + 1, 0x5555), r(frames + 1, 0x5555);
    Decoded out;
    std::size_t at = channels, done = 0;
    if (piece == 0) {
        out.result = KxDecodePackets(d, std::span(stream).subspan(at), frames, l.data(), r.data());
        done = out.result.frames;
    } else {
        // The same stream handed over a few bytes at a time.
        while ((done < frames || d.phase == KxPacketPhase::Trailer) && at < stream.size()) {
            const std::size_t give = std::min(piece, stream.size() - at);
            Bytes held(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + give));
            KxPacketResult step = KxDecodePackets(d, held, frames - done, l.data() + done, r.data() + done);
            // A piece that ends mid-item is handed again, longer, next time.
            at += step.bytes;
            done += step.frames;
            out.result.bytes += step.bytes;
            out.result.status = step.status;
            if (step.status == KxPacketStatus::BadScheme)
                break;
            if (step.bytes == 0 && step.frames == 0)
                piece *= 2;
        }
        out.result.frames = done;
    }
    out.left.assign(l.begin(), l.begin() + static_cast<long>(done));
    if (channels == 2)
        out.right.assign(r.begin(), r.begin() + static_cast<long>(done));
    return out;
}

TEST(PacketDecoder, SchemeOneAccumulatesTheSlopeAndWrapsAt16Bits)
{
    // Head S = 100, D = 0, codes 1, 1, -2: the slope grows by each code.
    const Bytes mono = Cat({U8(1), U16(100), U16(0), U8(1), U8(1), U8(0xFE), U8(0)});
    Decoded d = Decode(mono, 1, 3, 3);
    EXPECT_EQ(d.result.status, KxPacketStatus::Done);
    EXPECT_EQ(d.left, (std::vector<int>{101, 103, 103}));
    EXPECT_EQ(d.result.bytes, mono.size() - 1);  // the trailing scheme byte is read too

    // Past +32767 the sample wraps to -32768 and on; and back the other way.
    const Bytes up = Cat({U8(1), U16(32766), U16(0), U8(1), U8(0), U8(0), U8(0)});
    EXPECT_EQ(Decode(up, 1, 3, 3).left, (std::vector<int>{32767, -32768, -32767}));
    const Bytes down = Cat({U8(1), U16(0x8001), U16(0), U8(0xFF), U8(0), U8(0), U8(0)});
    EXPECT_EQ(Decode(down, 1, 3, 3).left, (std::vector<int>{-32768, 32767, 32766}));
    // The slope itself wraps: D = -32768 minus code 1 is +32767.
    const Bytes slope = Cat({U8(1), U16(0), U16(0x8000), U8(1), U8(0)});
    EXPECT_EQ(Decode(slope, 1, 1, 1).left, (std::vector<int>{static_cast<std::int16_t>(0 - 32767)}));
}

TEST(PacketDecoder, StereoRunsEachChannelWithItsOwnSchemeAndHead)
{
    // Left scheme 0, right scheme 1: a right head only, then 2-byte and 1-byte codes
    // alternating; the second packet swaps the schemes.
    const Bytes stereo = Cat({U8(0), U8(1), U16(50), U16(0), U16(7), U8(1), U16(0xFFF9), U8(1), U8(1), U8(0),
                              U16(10), U16(2), U8(0), U16(0x8000), U8(0x81), U16(0x7FFF), U8(0), U8(0)});
    for (std::size_t piece : {0, 1, 3}) {
        SCOPED_TRACE(piece);
        Decoded d = Decode(stereo, 2, 2, 4, piece);
        EXPECT_EQ(d.result.status, KxPacketStatus::Done);
        EXPECT_EQ(d.left, (std::vector<int>{7, -7, 8, -121}));
        EXPECT_EQ(d.right, (std::vector<int>{51, 53, -32768, 32767}));
        EXPECT_EQ(d.result.bytes, stereo.size() - 2);
    }
    EXPECT_EQ(KxPacketBytes(2, 2, 0, 1), 2u * 2 + (4 + 2) + 2);
    EXPECT_EQ(KxPacketBytes(1, 512, 1), 4u + 512 + 1);
    EXPECT_EQ(KxPacketBytes(1, 512, 2), 0u);

    // Interleaved output through the stride.
    KxPacketDecoder d = KxPacketStart(2, 2, 0, 1);
    std::int16_t frames[8] = {};
    const auto r = KxDecodePackets(d, std::span(stereo).subspan(2), 4, frames, frames + 1, 2);
    EXPECT_EQ(r.frames, 4u);
    EXPECT_EQ(std::vector<int>(frames, frames + 8), (std::vector<int>{7, 51, -7, 53, 8, -32768, -121, 32767}));
}

TEST(PacketDecoder, AnUnknownSchemeStopsBeforeItsPacket)
{
    // A first packet of scheme 0, then one announced as scheme 2.
    const Bytes stream = Cat({U8(0), U16(11), U16(12), U8(2), U16(13), U16(14), U8(0)});
    Decoded d = Decode(stream, 1, 2, 4);
    EXPECT_EQ(d.result.status, KxPacketStatus::BadScheme);
    EXPECT_EQ(d.left, (std::vector<int>{11, 12}));
    EXPECT_EQ(d.result.bytes, 5u);  // nothing of the bad packet
    // A bad right scheme stops a stereo packet as well, before its left samples.
    const Bytes stereo = Cat({U8(0), U8(3), U16(1), U16(2)});
    EXPECT_EQ(Decode(stereo, 2, 1, 1).result.status, KxPacketStatus::BadScheme);
}

TEST(PacketDecoder, FeedingByteByByteGivesTheSameSamples)
{
    // Three packets of four frames: delta, raw, delta.
    const Bytes stream = Cat({U8(1), U16(1000), U16(3), U8(1), U8(2), U8(0xFD), U8(0x7F), U8(0),
                              U16(5), U16(0xFFFB), U16(32767), U16(0x8000), U8(1), U16(0), U16(0),
                              U8(0x80), U8(0x80), U8(0x7F), U8(1), U8(0)});
    const Decoded whole = Decode(stream, 1, 4, 12);
    ASSERT_EQ(whole.result.status, KxPacketStatus::Done);
    for (std::size_t piece : {1, 2, 5}) {
        Decoded parts = Decode(stream, 1, 4, 12, piece);
        EXPECT_EQ(parts.left, whole.left) << piece;
        EXPECT_EQ(parts.result.bytes, whole.result.bytes) << piece;
    }
    EXPECT_EQ(whole.left[4], 5);
    EXPECT_EQ(whole.left[7], -32768);
    // Too little input for the next frame: nothing of it is taken.
    KxPacketDecoder d = KxPacketStart(1, 4, 0);
    std::int16_t one[4] = {};
    const Bytes half = {0x34};
    const auto r = KxDecodePackets(d, half, 4, one, nullptr);
    EXPECT_EQ(r.status, KxPacketStatus::NeedInput);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.frames, 0u);
}

TEST(PacketDecoder, StopsAtAPacketBoundaryWithTheNextSchemesRead)
{
    const Bytes stream = Cat({U8(0), U16(1), U16(2), U8(1), U16(9), U16(0), U8(0), U8(0), U8(0)});
    KxPacketDecoder d = KxPacketStart(1, 2, stream[0]);
    std::int16_t out[4] = {};
    const auto r = KxDecodePackets(d, std::span(stream).subspan(1), 2, out, nullptr);
    EXPECT_EQ(r.frames, 2u);
    EXPECT_EQ(r.bytes, 5u);
    EXPECT_EQ(d.phase, KxPacketPhase::Head);
    EXPECT_EQ(d.channel[0].scheme, kPacketDelta);
    // A loop restart starts the next packet from the loop-start state, not its head.
    d.loopRestart = true;
    d.channel[0].loopS = -5;
    d.channel[0].loopD = 1;
    const auto r2 = KxDecodePackets(d, std::span(stream).subspan(6), 2, out, nullptr);
    EXPECT_EQ(r2.frames, 2u);
    EXPECT_EQ(out[0], -6);  // D = 1 - 0, S = -5 - 1
    EXPECT_EQ(out[1], -7);
    EXPECT_FALSE(d.loopRestart);
}

}  // namespace
