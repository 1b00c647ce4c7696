// Plain 16-bit PCM wave files for the pages' tests: a sine of a given period per channel.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace orbi::host::pages::testing {

// `channels` channels of `frames` frames at 44,100 Hz; channel c is a sine of `period`
// samples (the second channel at half the amplitude). With a unity note (0-127) a "smpl" chunk
// records it.
inline bool WriteSineWav(const std::string& path, int channels, unsigned period, unsigned frames,
                         int amplitude = 12000, int unityNote = -1)
{
    constexpr double kPi = 3.14159265358979323846;
    std::vector<std::int16_t> samples;
    for (unsigned i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<std::int16_t>(
                std::lround((c == 0 ? amplitude : amplitude / 2) * std::sin(2 * kPi * i / period))));
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    std::string b;
    const auto u16 = [&](std::uint32_t v) { b += char(v & 0xFF); b += char((v >> 8) & 0xFF); };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    const std::uint32_t smpl = unityNote >= 0 ? 8 + 36 : 0;
    b += "RIFF";
    u32(36 + data + smpl);
    b += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(static_cast<std::uint32_t>(channels));
    u32(44100);
    u32(44100u * 2u * static_cast<std::uint32_t>(channels));
    u16(2u * static_cast<std::uint32_t>(channels));
    u16(16);
    b += "data";
    u32(data);
    b.append(reinterpret_cast<const char*>(samples.data()), data);
    if (unityNote >= 0) {
        b += "smpl";
        u32(36);
        for (std::uint32_t v : {0u, 0u, 1000000000u / 44100u, static_cast<std::uint32_t>(unityNote), 0u, 0u, 0u, 0u, 0u})
            u32(v);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(b.data(), static_cast<long>(b.size()));
    return static_cast<bool>(out);
}

}  // namespace orbi::host::pages::testing
