// The 16-bit render kernels (families 0 to 8), reference implementation. Each kernel renders
// `n` samples of one voice into one 16-bit destination, adding with 16-bit wrap; all
// arithmetic is 16-bit with arithmetic shifts and high-half multiplies, so every result is
// defined by the formulas below and bit-exact on every platform.
//
// A kernel works on a Kx16State copied out of the voice record and stored back after it, and
// reads samples through a source: KxMemSamples (in-memory data: the next sample follows),
// KxRingSamples (a stream ring: the next sample and the position wrap with the ring masks)
// or KxEdgeSamples (the last sample of a window with the partner the block frame chose, so
// nothing past the window is read). Splitting n samples into any runs gives the same
// samples as one run: all state is carried in Kx16State.
//
// Thread: render. noexcept; no allocation, lock or system call; no per-sample branch but the
// output shift's clamp, done once per run.
#pragma once

#include <array>
#include <cstdint>

#include "engine/dsp/interp.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

// Product table: row = 4 fraction bits of the position, column = scaled sample difference;
// entry[r][c] = (c - 256) x (8r - 2) for r = 1-15, row 0 all 0.
inline constexpr unsigned kProductRows = 16;
inline constexpr unsigned kProductColumns = 512;
using KxProductTable = std::array<std::array<std::int16_t, kProductColumns>, kProductRows>;
extern const KxProductTable kProductTable;

// Decay shaping below 33 x 2^24 of envelope level: entry[i] = 8192 + 1850 i for i = 0-30,
// 65535 for 31 and 32 (the rate is multiplied by entry / 1024 there instead of by 64).
inline constexpr unsigned kShapingEntries = 33;
extern const std::array<std::uint16_t, kShapingEntries> kDecayShaping;

inline constexpr std::uint32_t kFractionMask = 0x1FFF;  // 13 fraction bits of a position

// Product-table interpolation: s0 + entry[(p >> 9) & 15][((d >> 6) + 512) >> 1], d = s1 - s0.
inline std::int16_t KxTableInterp(std::int16_t s0, std::int16_t s1, std::uint32_t position) noexcept
{
    const std::int16_t d = fx::wrap16(std::int32_t{s1} - s0);
    const unsigned row = (position >> 9) & 15;
    const unsigned column = static_cast<unsigned>(((d >> 6) + 512) >> 1);  // 0-511 for every d
    return fx::wrap16(std::int32_t{s0} + kProductTable[row][column]);
}

// Multiply interpolation: s0 + 2 hi16((s1 - s0) x (f << 2)), f the 13 fraction bits.
inline std::int16_t KxLinearInterp(std::int16_t s0, std::int16_t s1, std::uint32_t position) noexcept
{
    const std::int16_t d = fx::wrap16(std::int32_t{s1} - s0);
    const auto f4 = static_cast<std::int16_t>((position & kFractionMask) << 2);
    return fx::wrap16(std::int32_t{s0} + 2 * fx::mulHigh16(d, f4));
}

// 2 hi16(a x b), 16-bit wrap: the gain multiply of the kernels.
inline std::int16_t KxMulGain(std::int16_t a, std::int16_t b) noexcept { return fx::wrap16(2 * fx::mulHigh16(a, b)); }

// The kernel state of one voice.
struct Kx16State {
    std::uint32_t position = 0;   // samples << 13
    std::uint32_t step = 0;       // per output sample
    std::int32_t gain = 0;        // high 16 bits used
    std::int32_t gainSlope = 0;   // subtracted before each sample
    std::int16_t y1 = 0;          // first filter state
    std::int16_t y2 = 0;          // second filter state (two-stage streamed family)
    int shift = 0;                // output right shift, 0-31
};

// Sample sources. `S0(b)` is the sample at byte offset b, `S1(b)` the one after it;
// `Advance` steps the position.
struct KxMemSamples {
    const std::uint8_t* data;
    std::int16_t S0(std::uint32_t b) const noexcept { return LoadSample(data + b); }
    std::int16_t S1(std::uint32_t b) const noexcept { return LoadSample(data + b + 2); }
    std::uint32_t Advance(std::uint32_t p, std::uint32_t step) const noexcept { return p + step; }
};
struct KxRingSamples {
    const std::uint8_t* data;
    std::uint32_t byteMask;  // ring bytes - 1
    std::uint32_t posMask;   // ring bytes x 4096 - 1
    std::int16_t S0(std::uint32_t b) const noexcept { return LoadSample(data + b); }
    std::int16_t S1(std::uint32_t b) const noexcept { return LoadSample(data + ((b + 2) & byteMask)); }
    std::uint32_t Advance(std::uint32_t p, std::uint32_t step) const noexcept { return (p + step) & posMask; }
};
struct KxEdgeSamples {
    std::int16_t s0;
    std::int16_t s1;
    std::int16_t S0(std::uint32_t) const noexcept { return s0; }
    std::int16_t S1(std::uint32_t) const noexcept { return s1; }
    std::uint32_t Advance(std::uint32_t p, std::uint32_t step) const noexcept { return p + step; }
};

// The per-sample arithmetic of each family: the value added (before the output shift) for
// samples s0, s1 at position p. Gains and filter states live in the state.
// Family 0: the gain as the coefficient of a one-pole filter, y += 2 hi16(g (x - y)) - y/4
// with multiply interpolation, or - y/64 with the product table.
template <bool Table>
struct KxFamily0 {
    static std::int16_t Sample(Kx16State& st, std::int16_t s0, std::int16_t s1, std::uint32_t p) noexcept
    {
        const std::int16_t x = Table ? KxTableInterp(s0, s1, p) : KxLinearInterp(s0, s1, p);
        st.gain = fx::subWrap32(st.gain, st.gainSlope);
        const auto g = static_cast<std::int16_t>(st.gain >> 16);
        const std::int16_t y = st.y1;
        st.y1 = fx::wrap16(std::int32_t{y} + KxMulGain(g, fx::wrap16(std::int32_t{x} - y)) - (y >> (Table ? 6 : 2)));
        return st.y1;
    }
};
using KxFamily0Multiply = KxFamily0<false>;
using KxFamily0Table = KxFamily0<true>;
struct KxFamilyTablePlain {  // families 1 and 4: product table, no gain
    static std::int16_t Sample(Kx16State&, std::int16_t s0, std::int16_t s1, std::uint32_t p) noexcept
    {
        return KxTableInterp(s0, s1, p);
    }
};
struct KxFamilyNearest {  // families 2 and 7: the current sample
    static std::int16_t Sample(Kx16State&, std::int16_t s0, std::int16_t, std::uint32_t) noexcept { return s0; }
};
struct KxFamily3 {  // product table times the gain
    static std::int16_t Sample(Kx16State& st, std::int16_t s0, std::int16_t s1, std::uint32_t p) noexcept
    {
        const std::int16_t x = KxTableInterp(s0, s1, p);
        st.gain = fx::subWrap32(st.gain, st.gainSlope);
        return KxMulGain(x, static_cast<std::int16_t>(st.gain >> 16));
    }
};
inline std::int16_t KxOnePole(std::int16_t y, std::int16_t x) noexcept
{
    return fx::wrap16(std::int32_t{y} + (fx::wrap16(std::int32_t{x} - y) >> 1) - (y >> 6));
}
struct KxFamily5 {  // product table, two one-pole stages
    static std::int16_t Sample(Kx16State& st, std::int16_t s0, std::int16_t s1, std::uint32_t p) noexcept
    {
        st.y1 = KxOnePole(st.y1, KxTableInterp(s0, s1, p));
        st.y2 = KxOnePole(st.y2, st.y1);
        return st.y2;
    }
};
struct KxFamily6 {  // product table, one one-pole stage
    static std::int16_t Sample(Kx16State& st, std::int16_t s0, std::int16_t s1, std::uint32_t p) noexcept
    {
        st.y1 = KxOnePole(st.y1, KxTableInterp(s0, s1, p));
        return st.y1;
    }
};
struct KxFamily8 {  // the average of the two samples
    static std::int16_t Sample(Kx16State&, std::int16_t s0, std::int16_t s1, std::uint32_t) noexcept
    {
        return fx::wrap16((s0 >> 1) + (s1 >> 1));
    }
};

// Renders n samples of `Family` from `src` into out[0..n): out[i] += value >> shift.
template <class Family, class Source>
inline void Kx16Run(Kx16State& state, const Source& src, std::int16_t* out, unsigned n) noexcept
{
    // Worked on a local copy: the bus stores cannot then alias the filter states.
    Kx16State st = state;
    const int shift = st.shift < 0 ? 0 : st.shift > 31 ? 31 : st.shift;
    std::uint32_t p = st.position;
    for (unsigned i = 0; i < n; ++i) {
        const std::uint32_t b = SampleByteOffset(p);
        const std::int16_t v = Family::Sample(st, src.S0(b), src.S1(b), p);
        out[i] = fx::wrap16(std::int32_t{out[i]} + (v >> shift));
        p = src.Advance(p, st.step);
    }
    st.position = p;
    state = st;
}

// The output shift of the streamed families: one less, not below 0.
constexpr int KxStreamedShift(int shift) noexcept { return shift > 0 ? shift - 1 : 0; }

// Renders family `family` (0-8; others render nothing) for n samples; family 0 takes the
// product table when `tableInterp`. In-memory families (0-3) read `mem`, streamed families
// (4-8) read `ring` and expect st.shift already reduced by KxStreamedShift. Used by tests
// and benchmarks; the block frame calls the typed forms directly.
void Kx16Render(unsigned family, bool tableInterp, Kx16State& st, const std::uint8_t* data, std::uint32_t ringByteMask,
                std::uint32_t ringPosMask, std::int16_t* out, unsigned n) noexcept;

}  // namespace orbi::kx
