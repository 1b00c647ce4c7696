// The compressed wave form (".dxl" files, "accelerated" waves): the "data" chunk holds a
// stream of packets of 16-bit samples and the "kxav" block describes it, as the engine
// link library's decoder reads them.
//
// Stream: the scheme byte of the first packet (one per channel), then each packet
// followed by the scheme bytes of the next one. A packet holds N samples per channel:
// scheme 0 as N 16-bit samples; scheme 1 as a head (16-bit S, 16-bit D) and N signed
// byte codes b, each giving D = D - b, S = S - D (16-bit wrap-around), S the sample.
// Stereo packets hold the left head, the right head (each only for scheme 1), then per
// frame the left code and the right code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vox::dxl {

inline constexpr std::uint32_t kSamplesPerPacket = 512;

// The "kxav" block (little-endian u32 fields).
inline constexpr std::size_t kKxavBytes = 56;
inline constexpr std::size_t kKxavCompressed = 0;        // 1
inline constexpr std::size_t kKxavKeptBits = 4;          // bits of the source the packets keep: 16, 24, 20 or 18
inline constexpr std::size_t kKxavSamplesPerPacket = 8;  // N
inline constexpr std::size_t kKxavPacketCount = 12;      // packets, both channels counted for stereo
inline constexpr std::size_t kKxavFirstPacket = 16;      // offset of the first packet in "data"
inline constexpr std::size_t kKxavFrameCount = 20;       // frames of the wave (the last packet is padded with 0)
inline constexpr std::size_t kKxavLoopStartPacket = 28;  // 0: no loop (counted from the last packet)
inline constexpr std::size_t kKxavLoopEndPacket = 32;
inline constexpr std::size_t kKxavLoopState = 36;        // byte: 0, no loop-start decoder states

struct Encoded {
    std::vector<std::uint8_t> data;  // the "data" chunk's body
    std::vector<std::uint8_t> kxav;  // the "kxav" block
};

// Codes `frames` frames of interleaved samples of 1 or 2 channels. Each channel of each
// packet takes scheme 1 when every code fits a signed byte, else scheme 0: lossless.
Encoded Encode(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t keptBits,
               std::uint32_t samplesPerPacket = kSamplesPerPacket);

// Decodes the stream `kxav` describes into interleaved samples. False when the stream
// is damaged: an unknown scheme, a packet past the end, a block that does not fit it.
bool Decode(const std::uint8_t* data, std::size_t size, const std::uint8_t* kxav, std::size_t kxavSize, int channels,
            std::vector<std::int16_t>& samples);

}  // namespace vox::dxl
