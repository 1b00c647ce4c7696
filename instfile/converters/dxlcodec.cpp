/*
 * Packs 16-bit samples into packets of second differences and unpacks them again. Encode codes
 * every channel of every packet first, because the scheme bytes of a packet are stored ahead of
 * it, behind the packet before; only then does it lay out the stream and fill the "kxav" block.
 * Decode checks that block against the size of the data before it reserves memory, then hands the
 * stream to the shared packet decoder. Both sides do their arithmetic modulo 65536, which keeps
 * the coding lossless.
 */
#include "instfile/converters/dxlcodec.h"

#include <algorithm>

#include "platform/riff/riff.h"
#include "shared/kx_packets.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;
using orbi::riff::PutU16;
using orbi::riff::PutU32;

namespace vox::dxl {

namespace {

constexpr std::uint8_t kSchemeRaw = 0;
constexpr std::uint8_t kSchemeDelta = 1;
constexpr int kMaxChannels = 2;

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// One channel of one packet, coded.
struct ChannelPacket {
    std::uint8_t scheme = kSchemeRaw;
    std::uint16_t s = 0, d = 0;         // head (scheme 1)
    std::vector<std::uint16_t> values;  // samples (scheme 0) or codes (scheme 1)
};

// Tries scheme 1 by running the decoder's steps in reverse, and falls back to the raw samples as
// soon as one code does not fit a signed byte. p stays a valid raw packet until all codes are
// known.
ChannelPacket CodeChannel(const std::vector<std::uint16_t>& x)
{
    ChannelPacket p;
    p.values = x;
    if (x.empty())
        return p;
    // A head that makes the first codes 0: the slope between the first two samples.
    const std::uint16_t second = x.size() > 1 ? x[1] : x[0];
    // For samples 100 and 110, d0 is -10 and s starts at 90. The first step gives next = 90 - 100
    // = -10 and code 0, and the second gives 100 - 110 = -10 and again 0. A single sample gets
    // slope 0.
    const std::uint16_t d0 = static_cast<std::uint16_t>(x[0] - second);
    std::uint16_t s = static_cast<std::uint16_t>(x[0] + d0), d = d0;
    std::vector<std::uint16_t> codes;
    codes.reserve(x.size());
    for (std::uint16_t sample : x) {
        const std::uint16_t next = static_cast<std::uint16_t>(s - sample);
        // The decoder computes D = D - b, so b is the old D less the new one. The subtraction
        // wraps at 16 bits before the sign is taken, so a jump across the 16-bit limit can still
        // give a small code.
        const auto b = static_cast<std::int16_t>(static_cast<std::uint16_t>(d - next));
        if (b < -128 || b > 127)
            return p;
        codes.push_back(static_cast<std::uint16_t>(b));
        d = next;
        s = sample;
    }
    p.scheme = kSchemeDelta;
    // The head holds the starting state, which is worked out afresh because s and d have moved on
    // to the last sample.
    p.s = static_cast<std::uint16_t>(x[0] + d0);
    p.d = d0;
    p.values = std::move(codes);
    return p;
}

void PutCode(std::vector<std::uint8_t>& out, const ChannelPacket& p, std::size_t i)
{
    if (p.scheme == kSchemeDelta)
        out.push_back(static_cast<std::uint8_t>(p.values[i]));
    else
        Put16(out, p.values[i]);
}

}  // namespace

Encoded Encode(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t keptBits,
               std::uint32_t samplesPerPacket)
{
    Encoded e;
    const std::size_t ch = static_cast<std::size_t>(std::clamp(channels, 1, kMaxChannels));
    const std::size_t n = std::max<std::uint32_t>(samplesPerPacket, 1);
    // Rounds up, so 1000 frames at 512 per packet make (1000 + 511) / 512 = 2 packets; no frames
    // make none.
    const std::size_t packets = (frames + n - 1) / n;

    std::vector<std::vector<ChannelPacket>> coded(packets);
    for (std::size_t p = 0; p < packets; ++p)
        for (std::size_t c = 0; c < ch; ++c) {
            std::vector<std::uint16_t> x(n, 0);  // the last packet is padded with silence
            for (std::size_t i = 0; i < n && p * n + i < frames; ++i)
                x[i] = static_cast<std::uint16_t>(samples[(p * n + i) * ch + c]);
            coded[p].push_back(CodeChannel(x));
        }

    // These bytes are written even for an empty wave, so the first packet offset stored below, one
    // byte per channel, holds in that case too.
    for (std::size_t c = 0; c < ch; ++c)
        e.data.push_back(packets ? coded[0][c].scheme : kSchemeRaw);
    for (std::size_t p = 0; p < packets; ++p) {
        for (const ChannelPacket& cp : coded[p])
            if (cp.scheme == kSchemeDelta) {
                Put16(e.data, cp.s);
                Put16(e.data, cp.d);
            }
        // Channels alternate sample by sample even when their schemes differ: a delta left and a
        // raw right channel take one byte and then two in each frame.
        for (std::size_t i = 0; i < n; ++i)
            for (const ChannelPacket& cp : coded[p])
                PutCode(e.data, cp, i);
        // The last packet has no successor but still gets its scheme bytes, set to raw; Decode
        // accepts a stream only when the decoder has read past them.
        for (std::size_t c = 0; c < ch; ++c)
            e.data.push_back(p + 1 < packets ? coded[p + 1][c].scheme : kSchemeRaw);
    }

    e.kxav.assign(kKxavBytes, 0);
    PutU32(&e.kxav[kKxavCompressed], 1);
    PutU32(&e.kxav[kKxavKeptBits], keptBits);
    PutU32(&e.kxav[kKxavSamplesPerPacket], static_cast<std::uint32_t>(n));
    // Stereo counts each packet twice, so 2 packets of 2 channels are stored as 4; Decode divides
    // by the channel count again.
    PutU32(&e.kxav[kKxavPacketCount], static_cast<std::uint32_t>(packets * ch));
    PutU32(&e.kxav[kKxavFirstPacket], static_cast<std::uint32_t>(ch));
    PutU32(&e.kxav[kKxavFrameCount], static_cast<std::uint32_t>(frames));
    return e;
}

bool Decode(const std::uint8_t* data, std::size_t size, const std::uint8_t* kxav, std::size_t kxavSize, int channels,
            std::vector<std::int16_t>& samples)
{
    samples.clear();
    // Only the fields up to the frame count are read, so a block of 24 bytes is enough here
    // although Encode writes 56.
    if (!data || !kxav || kxavSize < kKxavFrameCount + 4 || channels < 1 || channels > kMaxChannels ||
        GetU32(kxav + kKxavCompressed) == 0)
        return false;
    const std::size_t ch = static_cast<std::size_t>(channels);
    const std::uint64_t n = GetU32(kxav + kKxavSamplesPerPacket);
    const std::uint64_t count = GetU32(kxav + kKxavPacketCount);
    const std::uint64_t first = GetU32(kxav + kKxavFirstPacket);
    const std::uint64_t frames = GetU32(kxav + kKxavFrameCount);
    if (count % ch != 0 || size < ch || first > size)
        return false;
    const std::uint64_t packets = count / ch;
    // Every packet holds at least N + 1 bytes per channel: a longer claim cannot be true.
    if (n == 0 ? packets != 0 || frames != 0 : packets > size / (n + 1) || frames > packets * n)
        return false;

    orbi::kx::KxPacketDecoder decoder = orbi::kx::KxPacketStart(static_cast<unsigned>(ch),
                                                                static_cast<std::uint32_t>(n), data[0],
                                                                ch == 2 ? data[1] : kSchemeRaw);
    samples.resize(static_cast<std::size_t>(packets * n * ch));
    const std::size_t want = static_cast<std::size_t>(packets * n);
    // No samples: no right-channel pointer (an empty vector's data may be null).
    const auto r = orbi::kx::KxDecodePackets(decoder, std::span(data + first, size - first), want, samples.data(),
                                             ch == 2 && !samples.empty() ? samples.data() + 1 : nullptr, ch);
    // Every packet, its trailing scheme bytes included, must be there.
    if (r.status != orbi::kx::KxPacketStatus::Done || (packets > 0 && decoder.phase != orbi::kx::KxPacketPhase::Head))
        return false;
    // Cuts off the silence that filled the last packet: of 1024 decoded frames for a wave of 1000,
    // the last 24 go.
    samples.resize(static_cast<std::size_t>(frames * ch));
    return true;
}

}  // namespace vox::dxl
