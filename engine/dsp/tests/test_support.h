// Test support for the signal core: single-frequency measurement, sample buffers, voices.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/dsp/hq_signal.h"

namespace orbi::kx::test {

// Amplitude of the sinusoid of angular frequency w (radians per sample) in y, by a
// least-squares fit of a cos + b sin over all samples (exact for a pure tone at w).
template <typename T>
double AmplitudeAt(const std::vector<T>& y, double w)
{
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (std::size_t n = 0; n < y.size(); ++n) {
        const double c = std::cos(w * double(n));
        const double s = std::sin(w * double(n));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += double(y[n]) * c;
        ys += double(y[n]) * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det;
    const double b = (ys * cc - yc * cs) / det;
    return std::hypot(a, b);
}

inline double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Little-endian 16-bit sample bytes, with room for the seven samples an eight-tap read
// takes past the last one.
inline std::vector<std::uint8_t> SampleBytes(const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> bytes(2 * samples.size() + 16, 0);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const auto u = static_cast<std::uint16_t>(samples[n]);
        bytes[2 * n] = static_cast<std::uint8_t>(u & 0xFF);
        bytes[2 * n + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return bytes;
}

inline std::vector<std::int16_t> Tone(std::size_t count, double amplitude, double w)
{
    std::vector<std::int16_t> s(count);
    for (std::size_t n = 0; n < count; ++n)
        s[n] = static_cast<std::int16_t>(std::lround(amplitude * std::cos(w * double(n))));
    return s;
}

// A voice reading a plain buffer (no ring wrap) at the given position and step.
inline HqVoiceSignal TestVoice(std::uint32_t position, std::uint32_t pitchStep, std::int32_t gain,
                               std::int32_t gainSlope = 0)
{
    HqVoiceSignal v;
    v.position = position;
    v.pitchStep = pitchStep;
    v.ringPosMask = 0xFFFFFFFF;
    v.gain = gain;
    v.gainSlope = gainSlope;
    return v;
}

}  // namespace orbi::kx::test
