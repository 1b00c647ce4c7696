// Eight-tap interpolation of 16-bit samples, one output sample per call, in the 16-bit
// integer form and the floating-point form. Render thread; no state, no calls, no division.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/dsp/taps.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

static_assert(std::endian::native == std::endian::little, "samples are little-endian");

// The signed 16-bit sample at p (any alignment).
inline std::int16_t LoadSample(const std::uint8_t* p) noexcept
{
    std::int16_t s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

// 16-bit form: S = sum of s[k] x c[k], k = 0..7, as a 32-bit wrapping sum. `current` points
// at the current sample; the seven after it are read from consecutive addresses.
inline std::int32_t Interpolate16(const std::uint8_t* current, const TapRow16& row) noexcept
{
    // Each product fits 31 bits; the sum is taken modulo 2^32.
    std::uint32_t sum = 0;
    for (int k = 0; k < kTapsPerRow; ++k)
        sum += static_cast<std::uint32_t>(std::int32_t{LoadSample(current + 2 * k)} * std::int32_t{row.tap[k]});
    return static_cast<std::int32_t>(sum);
}

// Floating-point form: P = the eight products added in tap order (k = 0 first), from zero.
// Each product is exact in double precision; the summation order is kept (no reassociation).
inline double InterpolateFloat(const std::uint8_t* current, const TapRowFloat& row) noexcept
{
    double p = 0.0;
    for (int k = 0; k < kTapsPerRow; ++k)
        p += static_cast<double>(LoadSample(current + 2 * k)) * static_cast<double>(row.tap[k]);
    return p;
}

// Round to the nearest integer, ties to even, whatever the thread's rounding mode.
// |x| must be below 2^31 (the products of the floating-point form always are).
inline std::int32_t RoundHalfEven(double x) noexcept
{
    const std::int64_t i = static_cast<std::int64_t>(x);  // toward zero
    const double frac = x - static_cast<double>(i);         // exact
    const bool odd = (i & 1) != 0;
    // Without branches: the fraction is random data.
    const int up = (frac > 0.5) | ((frac == 0.5) & odd);
    const int down = (frac < -0.5) | ((frac == -0.5) & odd);
    return fx::sat32(i + up - down);
}

// Floating-point form product of one sample: X = P x g x 0.25, rounded (ties to even).
inline std::int32_t FloatProduct(double p, std::int32_t gainWord) noexcept
{
    return RoundHalfEven(p * double(gainWord) * 0.25);
}

}  // namespace orbi::kx
