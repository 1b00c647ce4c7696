/*
 * Builds the two constant tables at compile time, dispatches a 16-bit family by number to its
 * typed kernel, and keeps the refill and end-of-data checks of a stream ring. Kx16Render pairs
 * families 0-3 with the in-memory source and 4-8 with the ring source; families 4 and 7 reuse the
 * arithmetic of 1 and 2.
 */
#include "engine/render/kernels16.h"

#include "engine/render/stream_window.h"

namespace orbi::kx {

namespace {

constexpr KxProductTable MakeProductTable() noexcept
{
    KxProductTable t{};
    // Row 0 keeps its zeros. The largest magnitude, -256 x 118 = -30,208 in row 15, fits 16 bits.
    for (unsigned r = 1; r < kProductRows; ++r)
        for (unsigned c = 0; c < kProductColumns; ++c)
            t[r][c] = static_cast<std::int16_t>((static_cast<int>(c) - 256) * (8 * static_cast<int>(r) - 2));
    return t;
}

constexpr std::array<std::uint16_t, kShapingEntries> MakeShaping() noexcept
{
    std::array<std::uint16_t, kShapingEntries> t{};
    // Entry 30 is 63,692; the formula would give 65,542 for 31, past 16 bits.
    for (unsigned i = 0; i < kShapingEntries; ++i)
        t[i] = i <= 30 ? static_cast<std::uint16_t>(8192 + 1850 * i) : 65535;
    return t;
}

}  // namespace

constinit const KxProductTable kProductTable = MakeProductTable();
constinit const std::array<std::uint16_t, kShapingEntries> kDecayShaping = MakeShaping();

void Kx16Render(unsigned family, bool tableInterp, Kx16State& st, const std::uint8_t* data, std::uint32_t ringByteMask,
                std::uint32_t ringPosMask, std::int16_t* out, unsigned n) noexcept
{
    const KxMemSamples mem{data};
    const KxRingSamples ring{data, ringByteMask, ringPosMask};
    switch (family) {
    case 0:
        if (tableInterp)
            Kx16Run<KxFamily0Table>(st, mem, out, n);
        else
            Kx16Run<KxFamily0Multiply>(st, mem, out, n);
        break;
    case 1: Kx16Run<KxFamilyTablePlain>(st, mem, out, n); break;
    case 2: Kx16Run<KxFamilyNearest>(st, mem, out, n); break;
    case 3: Kx16Run<KxFamily3>(st, mem, out, n); break;
    case 4: Kx16Run<KxFamilyTablePlain>(st, ring, out, n); break;
    case 5: Kx16Run<KxFamily5>(st, ring, out, n); break;
    case 6: Kx16Run<KxFamily6>(st, ring, out, n); break;
    case 7: Kx16Run<KxFamilyNearest>(st, ring, out, n); break;
    case 8: Kx16Run<KxFamily8>(st, ring, out, n); break;
    default: break;
    }
}

bool KxStreamCheck(tagKXStreamWindow& window, std::uint32_t a) noexcept
{
    const std::uint32_t h = window.ringBytes / 2u;
    if (!(window.flags & kWindowRefillRequested)) {
        const std::uint32_t m = window.refillMark.offset;
        // Distances are taken around the ring: with 1,024 bytes and the mark at 100, a = 900 is
        // still before the mark, which lies ahead on the next lap, while a = 150 is past it and
        // sets the request.
        const bool beforeMark = (a <= m && m - a < h) || (a > m && a - m > h);
        if (!beforeMark)
            window.flags = static_cast<std::uint16_t>(window.flags | kWindowRefillRequested);
        return true;
    }
    const std::uint32_t e = window.endMark.offset;
    // Reached only once a refill has been requested. Unlike at the mark, a equal to the end counts
    // as past it, which stops the window.
    const bool safe = (a < e && e - a < h) || (a >= e && a - e > h);
    if (safe)
        return true;
    window.flags = static_cast<std::uint16_t>(window.flags & ~(kWindowActive | kWindowFilling));
    window.dataEnd = 0;
    return false;
}

}  // namespace orbi::kx
