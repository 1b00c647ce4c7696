// Helpers for the byte-exact records in shared/kx_*.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Every shared record is a packed, trivially copyable struct of an exact size.
#define ORBI_KX_RECORD(T, bytes)                                                   \
    static_assert(sizeof(T) == (bytes), #T " size");                              \
    static_assert(alignof(T) == 1, #T " must be packed");                         \
    static_assert(std::is_trivially_copyable_v<T>, #T " must copy as bytes");     \
    static_assert(std::is_standard_layout_v<T>, #T " must have a fixed layout")

// A field at its fixed byte offset.
#define ORBI_KX_AT(T, field, off) static_assert(offsetof(T, field) == (off), #T "." #field " offset")

namespace orbi::kx {

// Bits [shift, shift + width) of a packed control word.
constexpr std::uint32_t Bits(std::uint32_t word, unsigned shift, unsigned width) noexcept
{
    return (word >> shift) & ((width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1u));
}

// The word with bits [shift, shift + width) replaced by value (cut to width).
constexpr std::uint32_t WithBits(std::uint32_t word, unsigned shift, unsigned width, std::uint32_t value) noexcept
{
    const std::uint32_t mask = ((width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

}  // namespace orbi::kx
