/*
 * Decodes a packet stream as a resumable state machine: the phase held in the decoder picks what
 * the next bytes mean, and each pass of the loop handles one whole unit (scheme bytes, heads or a
 * frame) or consumes nothing. KxPacketStart sets up the state that KxDecodePackets then advances
 * from call to call. No input bytes are kept between calls, so a caller must offer the bytes past
 * the returned count again, followed by more data.
 */
#include "shared/kx_packets.h"

namespace orbi::kx {

namespace {

std::int16_t Load16(const std::uint8_t* p) noexcept
{
    // Low byte first, whatever the host's order: bytes FE FF give -2.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

// Keeps the low 16 bits, so 32768 becomes -32768 instead of saturating; the delta coding relies on
// this.
std::int16_t Wrap16(std::int32_t v) noexcept { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

unsigned Channels(const KxPacketDecoder& d) noexcept { return d.channels >= 2 ? 2u : 1u; }

}  // namespace

KxPacketDecoder KxPacketStart(unsigned channels, std::uint32_t samplesPerPacket, std::uint8_t schemeLeft,
                              std::uint8_t schemeRight) noexcept
{
    KxPacketDecoder d;
    d.channels = channels >= 2 ? 2 : 1;
    d.samplesPerPacket = samplesPerPacket;
    d.channel[0].scheme = schemeLeft;
    d.channel[1].scheme = schemeRight;
    return d;
}

std::uint64_t KxPacketBytes(unsigned channels, std::uint32_t samplesPerPacket, std::uint8_t schemeLeft,
                            std::uint8_t schemeRight) noexcept
{
    const unsigned ch = channels >= 2 ? 2 : 1;
    const std::uint8_t schemes[2] = {schemeLeft, schemeRight};
    // Starts with the trailing scheme bytes. Stereo, N = 100, delta left and raw right: 2 + 104 +
    // 200 = 306.
    std::uint64_t bytes = ch;
    for (unsigned c = 0; c < ch; ++c) {
        if (schemes[c] == kPacketRaw)
            bytes += 2ull * samplesPerPacket;
        else if (schemes[c] == kPacketDelta)
            bytes += 4ull + samplesPerPacket;
        else
            return 0;
    }
    return bytes;
}

KxPacketResult KxDecodePackets(KxPacketDecoder& d, std::span<const std::uint8_t> in, std::size_t frames,
                               std::int16_t* left, std::int16_t* right, std::size_t stride) noexcept
{
    KxPacketResult r;
    const unsigned ch = Channels(d);
    std::int16_t* out[kPacketMaxChannels] = {left, right};
    const std::uint8_t* p = in.data();
    std::size_t remaining = in.size();
    auto take = [&](std::size_t n) {
        const std::uint8_t* at = p;
        p += n;
        remaining -= n;
        r.bytes += n;
        return at;
    };

    for (;;) {
        // Tested before the frame count, so a call whose last frame ends a packet still takes the
        // next schemes if they are there.
        if (d.phase == KxPacketPhase::Trailer) {
            if (remaining < ch)
                break;
            const std::uint8_t* s = take(ch);
            for (unsigned c = 0; c < ch; ++c)
                d.channel[c].scheme = s[c];
            d.phase = KxPacketPhase::Head;
            continue;
        }
        if (r.frames == frames) {
            r.status = KxPacketStatus::Done;
            return r;
        }
        if (d.phase == KxPacketPhase::Head) {
            std::size_t need = 0;
            for (unsigned c = 0; c < ch; ++c) {
                // Checked before any head is taken, so the phase stays at Head and another call
                // reports the same error.
                if (d.channel[c].scheme > kPacketDelta) {
                    r.status = KxPacketStatus::BadScheme;
                    return r;
                }
                need += d.channel[c].scheme == kPacketDelta ? 4 : 0;
            }
            if (remaining < need)
                break;
            for (unsigned c = 0; c < ch; ++c) {
                KxPacketChannel& k = d.channel[c];
                if (k.scheme == kPacketDelta) {
                    const std::uint8_t* h = take(4);
                    k.s = Load16(h);
                    k.d = Load16(h + 2);
                }
                // Must follow the head read: the stream position moves past the head, then its
                // values are replaced.
                if (d.loopRestart) {
                    k.s = k.loopS;
                    k.d = k.loopD;
                }
            }
            d.loopRestart = false;
            d.frame = 0;
            // An empty packet has no frame to end it, so it goes straight to its trailer.
            d.phase = d.samplesPerPacket == 0 ? KxPacketPhase::Trailer : KxPacketPhase::Frames;
            continue;
        }
        // Frames: one frame at a time, whole or not at all.
        std::size_t need = 0;
        for (unsigned c = 0; c < ch; ++c)
            need += d.channel[c].scheme == kPacketRaw ? 2 : 1;
        if (remaining < need)
            break;
        for (unsigned c = 0; c < ch; ++c) {
            KxPacketChannel& k = d.channel[c];
            if (k.scheme == kPacketRaw) {
                k.s = Load16(take(2));
            } else {
                // With S = 100, D = 5 and code -3, D becomes 8 and S becomes 92.
                const auto b = static_cast<std::int8_t>(*take(1));
                k.d = Wrap16(std::int32_t{k.d} - b);
                k.s = Wrap16(std::int32_t{k.s} - k.d);
            }
            // A null output drops the samples, but the channel is still decoded to keep its state
            // and the stream in step.
            if (out[c] != nullptr)
                out[c][r.frames * stride] = k.s;
        }
        ++r.frames;
        if (++d.frame == d.samplesPerPacket)
            d.phase = KxPacketPhase::Trailer;
    }
    // A missing trailer also ends here, and still counts as Done if all the frames were written.
    r.status = r.frames == frames ? KxPacketStatus::Done : KxPacketStatus::NeedInput;
    return r;
}

}  // namespace orbi::kx
