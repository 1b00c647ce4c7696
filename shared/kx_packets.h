// Decoding of packet-coded ("compressed") waves: the "data" chunk of such a wave holds
// a stream of packets of 16-bit samples, described by its "kxav" block. One decoder for
// every reader of the form: the engine link library's loader and streaming service, and
// the converter programs.
//
// Stream: the scheme byte of the first packet (one per channel: left, right), then each
// packet followed by the scheme bytes of the next one. A packet codes N frames:
//   scheme 0: N 16-bit samples per channel;
//   scheme 1: a head (i16 S, i16 D) per channel, then N signed byte codes b per channel,
//             each giving D = D - b, S = S - D (16-bit wrap-around); the sample is S.
// Stereo packets hold the left head, then the right head (each only for scheme 1), then
// per frame the left code and the right code. Any other scheme is an error.
//
// A pure function over byte spans: it keeps its place in a packet between calls, so a
// caller may feed the stream in pieces of any size. Any thread; noexcept; no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orbi::kx {

inline constexpr std::uint8_t kPacketRaw = 0;
inline constexpr std::uint8_t kPacketDelta = 1;
inline constexpr unsigned kPacketMaxChannels = 2;

struct KxPacketChannel {
    std::uint8_t scheme = kPacketRaw;  // of the packet being decoded, else of the next one
    std::int16_t s = 0;                // the last sample
    std::int16_t d = 0;                // the first difference (scheme 1)
    std::int16_t loopS = 0;            // decoder state at the loop start, taken at a loop restart
    std::int16_t loopD = 0;
};

// Where the decoder stands in the stream.
enum class KxPacketPhase : std::uint8_t {
    Head,     // before a packet: the next bytes are its heads (scheme 1 channels)
    Frames,   // inside a packet: `frame` frames of it are decoded
    Trailer,  // after a packet: the next bytes are the schemes of the next one
};

struct KxPacketDecoder {
    unsigned channels = 1;              // 1 or 2
    std::uint32_t samplesPerPacket = 0;  // N
    KxPacketChannel channel[kPacketMaxChannels];
    KxPacketPhase phase = KxPacketPhase::Head;
    std::uint32_t frame = 0;
    // Set at a loop restart: the next packet starts from each channel's loop-start S and D
    // in place of its head (the head bytes are still read); cleared when it starts.
    bool loopRestart = false;
};

enum class KxPacketStatus : std::uint8_t {
    Done,       // every frame asked for was decoded
    NeedInput,  // the input ended first (mid-packet is fine: the decoder keeps its place)
    BadScheme,  // a packet with a scheme other than 0 or 1: nothing of it is decoded
};

struct KxPacketResult {
    KxPacketStatus status = KxPacketStatus::Done;
    std::size_t bytes = 0;   // input bytes consumed
    std::size_t frames = 0;  // frames written
};

// A decoder at the start of a stream whose first scheme bytes have been read.
KxPacketDecoder KxPacketStart(unsigned channels, std::uint32_t samplesPerPacket, std::uint8_t schemeLeft,
                              std::uint8_t schemeRight = kPacketRaw) noexcept;

// Decodes up to `frames` frames from `in`. Frame i goes to left[i * stride] and, for
// stereo, right[i * stride] (stride 1: split buffers; stride 2 with right = left + 1:
// interleaved frames). After the last frame of a packet, the next schemes are read as
// soon as the input holds them, so a caller that stops at a packet boundary sees the
// next packet's schemes in the decoder and the stream position of its head.
KxPacketResult KxDecodePackets(KxPacketDecoder& decoder, std::span<const std::uint8_t> in, std::size_t frames,
                               std::int16_t* left, std::int16_t* right, std::size_t stride = 1) noexcept;

// Bytes of one packet of N frames under the given schemes, its trailing scheme bytes
// included; 0 when a scheme is unknown.
std::uint64_t KxPacketBytes(unsigned channels, std::uint32_t samplesPerPacket, std::uint8_t schemeLeft,
                            std::uint8_t schemeRight = kPacketRaw) noexcept;

}  // namespace orbi::kx
