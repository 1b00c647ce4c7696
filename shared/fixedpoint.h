// Fixed-point helpers for the engine's kernels. Every operation is defined for all
// inputs: no signed overflow in plain + or *, shift counts clamped to the type's width.
// All functions are constexpr, noexcept and safe on the render thread.
#pragma once

#include <cstdint>

namespace orbi::fx {

// Two's-complement wrap of the low 16 bits (what a 16-bit register keeps).
constexpr std::int16_t wrap16(std::int32_t v) noexcept
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu));
}

// Two's-complement wrap of the low 32 bits.
constexpr std::int32_t wrap32(std::int64_t v) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu));
}

constexpr std::int16_t sat16(std::int64_t v) noexcept
{
    return v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : static_cast<std::int16_t>(v);
}

constexpr std::int32_t sat32(std::int64_t v) noexcept
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

// Wrapping and saturating 32-bit sums.
constexpr std::int32_t addWrap32(std::int32_t a, std::int32_t b) noexcept
{
    return wrap32(static_cast<std::int64_t>(a) + b);
}
constexpr std::int32_t subWrap32(std::int32_t a, std::int32_t b) noexcept
{
    return wrap32(static_cast<std::int64_t>(a) - b);
}
constexpr std::int32_t addSat32(std::int32_t a, std::int32_t b) noexcept
{
    return sat32(static_cast<std::int64_t>(a) + b);
}
constexpr std::int32_t subSat32(std::int32_t a, std::int32_t b) noexcept
{
    return sat32(static_cast<std::int64_t>(a) - b);
}
constexpr std::int16_t addSat16(std::int16_t a, std::int16_t b) noexcept
{
    return sat16(static_cast<std::int32_t>(a) + b);
}

// Arithmetic right shifts; the count is clamped to [0, width-1], so a count of
// width or more gives the sign (0 or -1), and a negative count shifts by 0.
constexpr std::int32_t sar32(std::int32_t v, int shift) noexcept
{
    shift = shift < 0 ? 0 : shift > 31 ? 31 : shift;
    return v >> shift;  // arithmetic on every supported compiler (C++20 defines it)
}
constexpr std::int64_t sar64(std::int64_t v, int shift) noexcept
{
    shift = shift < 0 ? 0 : shift > 63 ? 63 : shift;
    return v >> shift;
}

// Left shifts. shl32 wraps (what a 32-bit register keeps; counts of 32 or more give 0);
// shlSat32 saturates instead.
constexpr std::int32_t shl32(std::int32_t v, int shift) noexcept
{
    if (shift <= 0)
        return v;
    if (shift >= 32)
        return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << shift);
}
constexpr std::int32_t shlSat32(std::int32_t v, int shift) noexcept
{
    if (shift <= 0 || v == 0)
        return v;
    if (shift >= 32)
        return v > 0 ? INT32_MAX : INT32_MIN;
    return sat32(static_cast<std::int64_t>(v) * (std::int64_t{1} << shift));
}

// Logical right shift of a 32-bit word, count clamped (32 or more gives 0).
constexpr std::uint32_t shr32(std::uint32_t v, int shift) noexcept
{
    if (shift <= 0)
        return v;
    if (shift >= 32)
        return 0;
    return v >> shift;
}

// Full products.
constexpr std::int64_t mul64(std::int32_t a, std::int32_t b) noexcept
{
    return static_cast<std::int64_t>(a) * b;
}
constexpr std::uint64_t mulU64(std::uint32_t a, std::uint32_t b) noexcept
{
    return static_cast<std::uint64_t>(a) * b;
}

// High 16 bits of a signed 16x16 product (the x86 PMULHW result).
constexpr std::int16_t mulHigh16(std::int16_t a, std::int16_t b) noexcept
{
    return static_cast<std::int16_t>((static_cast<std::int32_t>(a) * b) >> 16);
}

// High 32 bits of a signed 32x32 product.
constexpr std::int32_t mulHigh32(std::int32_t a, std::int32_t b) noexcept
{
    return static_cast<std::int32_t>(mul64(a, b) >> 32);
}

// (a * b) >> shift with a 64-bit product, the count clamped, the result wrapped to 32 bits.
constexpr std::int32_t mulShift(std::int32_t a, std::int32_t b, int shift) noexcept
{
    return wrap32(sar64(mul64(a, b), shift));
}

// (a * b) >> shift with a 64-bit product, saturated to 32 bits.
constexpr std::int32_t mulShiftSat(std::int32_t a, std::int32_t b, int shift) noexcept
{
    return sat32(sar64(mul64(a, b), shift));
}

// Clamp to an inclusive range.
template <typename T>
constexpr T clamp(T v, T lo, T hi) noexcept
{
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace orbi::fx
