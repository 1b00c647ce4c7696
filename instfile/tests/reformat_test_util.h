// Helpers of the reformatting tests: PCM wave files built from sample values, and the
// samples of a wave file read back.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "instfile/converters/wavimage.h"
#include "instfile/tests/region_test_util.h"

namespace voxtest {

inline Bytes Pcm(const std::vector<int>& samples, int bits)
{
    Bytes out;
    for (int s : samples) {
        const auto u = static_cast<std::uint32_t>(s);
        for (int b = 0; b < bits / 8; ++b)
            out.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
    }
    return out;
}

inline std::vector<int> Samples(const Bytes& data, int bits)
{
    std::vector<int> out;
    const std::size_t width = static_cast<std::size_t>(bits / 8);
    for (std::size_t i = 0; i + width <= data.size(); i += width) {
        std::uint32_t u = 0;
        for (std::size_t b = 0; b < width; ++b)
            u |= static_cast<std::uint32_t>(data[i + b]) << (8 * b);
        const int shift = 32 - bits;
        out.push_back(static_cast<std::int32_t>(u << shift) >> shift);
    }
    return out;
}

// A PCM wave file: "fmt ", "data" (padded when odd), then a "smpl" chunk with the unity
// note and, when loopLength is not 0, one loop.
inline Bytes PcmWave(int channels, int bits, int rate, const std::vector<int>& samples, std::uint32_t unity = 60,
                     std::uint32_t loopStart = 0, std::uint32_t loopLength = 0)
{
    std::vector<LoopRecord> loops;
    if (loopLength)
        loops.push_back({0, 0, loopStart, loopStart + loopLength - 1});
    return Riff("WAVE", Cat({Chunk("fmt ", FmtBody(1, channels, rate, bits)), Chunk("data", Pcm(samples, bits)),
                             Chunk("smpl", SmplBody(22676, unity, 0, loops))}));
}

// The body of the first chunk `id` of a wave file; empty when the file does not read.
inline Bytes WaveChunk(const std::string& path, const char* id)
{
    vox::wav::Image image;
    if (!vox::wav::Read(path, image))
        return {};
    const vox::wav::Chunk* c = image.Find(id);
    return c ? c->body : Bytes{};
}

// Samples of a smooth tone and of full-range noise, interleaved for `channels`.
inline std::vector<int> TestSignal(int frames, int channels, int bits, bool noisy)
{
    std::vector<int> out;
    std::uint32_t state = 12345;
    const int top = (1 << (bits - 1)) - 1;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            state = state * 1664525u + 1013904223u;
            const int value = noisy ? static_cast<int>(static_cast<std::int32_t>(state) >> (32 - bits))
                                    : static_cast<int>(top * 0.8 * std::sin(0.01 * i + c));
            out.push_back(value);
        }
    return out;
}

}  // namespace voxtest
