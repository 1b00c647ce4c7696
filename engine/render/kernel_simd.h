// The render kernels built for each instruction set: the per-sample arithmetic of the 16-bit
// families and of the high-quality family, cut into steps that run many samples (or many
// voices) per instruction. The batched voice loop (voice_batch.h) plans a block of each
// voice and calls these through the table of the kernel path in use (kernel_path.h).
//
// Every step is bit-exact to the reference kernels (kernels16.h, hq_signal.h,
// kernels_hq.cpp): same wrapping, shifts, saturation and rounding, and the float form
// keeps each sample's summation order.
//
// This header holds only plain records and function pointer types: it is included by the
// translation units built for other instruction sets, which must not share inline code with
// the rest of the engine (a copy built for a newer processor could be linked in its place).
//
// Thread: render. noexcept; no allocation, lock or system call.
#pragma once

#include <cstdint>

namespace orbi::kx::simd {

inline constexpr unsigned kMaxBlock = 64;   // samples of the longest block
inline constexpr unsigned kTapBytes = 16;   // bytes an eight-tap read touches

// A run of output samples read from one buffer. Sample j reads at
// data + ((p_j >> 12) & 0xFFFFE), p_j = (position + j x step) & mask, where mask is a power
// of two minus one (so masking after every step or once gives the same position).
struct Run {
    const std::uint8_t* data;
    std::uint32_t position;
    std::uint32_t mask;
    std::uint32_t count;
    std::uint32_t skip;  // 16-bit families: nothing read and nothing added; gain still steps
};

// One voice's single-stage or two-stage filter over a block, as one lane of a group.
struct FilterLane {
    std::int32_t* io;  // in: the interpolated sums S; out: the filter outputs y
    std::int32_t low, band, lowPrev;     // stage 1: L, B, E
    std::int32_t low2, band2, lowPrev2;  // stage 2 (two-stage low-pass)
    std::int32_t q;                      // damping, 0-32,767
    std::int32_t gain, gainSlope;        // at the block's start; stepped before each sample
    std::int32_t cutoff, cutoffSlope;
    std::uint8_t type;  // 0 low-pass, 1 band-pass, 2 high-pass, 3 band-reject
};

// One voice of family 0 over a block, as one lane of a group: the one-pole filter whose
// coefficient is the gain, y += 2 hi16(g (x - y)) - (y >> decay), all 16-bit.
struct PoleLane {
    const std::int32_t* x;  // in: the interpolated samples of the block (16-bit values), 64 slots
    std::int16_t* y;        // out: the filter output of each sample (may overlay x)
    std::int32_t gain, gainSlope;  // at the block's start; stepped before each sample
    std::int16_t state;            // y, carried
};

// A 16-bit family's state over a block.
struct Family16State {
    std::int32_t gain, gainSlope;
    std::int16_t y1, y2;
};

// Where and how a high-quality voice's values go (the output stage of its routine).
enum class OutForm : std::uint8_t { Float, Plain, Filtered, TwoStage };
struct OutPlan {
    OutForm form;
    bool mixer;
    bool panned;
    bool negate;    // mixer path: the high-pass output negated
    bool inverted;  // panned mixer routine: the right side subtracted
    std::uint16_t panL, panR;
    std::int16_t* busLeft;   // legacy: the one output, or the left bus
    std::int16_t* busRight;  // legacy panned: the right bus
    std::int32_t* bufferLeft;   // mixer: the one output, or the left buffer (null: not written)
    std::int32_t* bufferRight;  // mixer panned: the right buffer (null: not written)
    std::uint32_t offset;       // mixer: bytes, the block's first sample in each circular area
    std::uint32_t mask;         // mixer: bytes, the circular area
};

struct Kernels {
    const char* name;

    // out[j] = S of sample j of the run: the wrapping sum of the eight products of the
    // samples from the current one on and the 16-bit tap row (table rows of 8 x int16).
    void (*interp16)(const Run& run, std::uint32_t step, const void* table, std::int32_t* out) noexcept;

    // Float form: out[j] = X of sample j, the eight products (rows of 8 doubles holding the
    // float taps exactly) added in tap order, times the gain word of (gain - j x slope) and
    // 0.25, rounded to the nearest integer, ties to even.
    void (*floatProducts)(const Run& run, std::uint32_t step, const void* table, std::int32_t gain,
                          std::int32_t gainSlope, std::int32_t* out) noexcept;

    // 16-bit form without filter: s[j] = (s[j] >> 16) x ((gain - (j + 1) x slope) >> 16).
    void (*gainProducts)(std::int32_t* s, unsigned n, std::int32_t gain, std::int32_t gainSlope) noexcept;

    // Up to laneLimit voices through the single-stage filter (or the two-stage low-pass),
    // n samples each; every lane's io holds S in and y out, and its state is carried.
    void (*filter)(FilterLane* const* lanes, unsigned count, unsigned n) noexcept;
    void (*twoStage)(FilterLane* const* lanes, unsigned count, unsigned n) noexcept;
    unsigned laneLimit;

    // A 16-bit family (0-8) over its runs: out[j] = the value of sample j before the output
    // shift (0 in a skip run). In-memory families read the next sample after the current
    // one; streamed families (4-8) read it at (b + 2) & byteMask.
    void (*family16)(unsigned family, bool tableInterp, const Run* runs, unsigned runCount, std::uint32_t step,
                     std::uint32_t byteMask, Family16State& state, std::int16_t* out) noexcept;

    // Family 0 in two steps, for several voices at once: its interpolated samples x (a
    // block without skip runs), then the one-pole filter of up to laneLimit voices, one per
    // lane (decay 2 with multiply interpolation, 6 with the product table).
    void (*family0Input)(bool tableInterp, const Run* runs, unsigned runCount, std::uint32_t step,
                         std::int32_t* x) noexcept;
    void (*pole)(PoleLane* const* lanes, unsigned count, unsigned n, int decay) noexcept;

    // Output stages: bus[j] += values[j] >> shift (16-bit wrap), and the high-quality
    // routines' output of n values.
    void (*add16)(std::int16_t* bus, const std::int16_t* values, unsigned n, int shift) noexcept;
    void (*output)(const OutPlan& plan, const std::int32_t* values, unsigned n) noexcept;
};

// The tables of each instruction set (built into their own translation units); the AVX2
// and AVX-512 ones may only be called where the processor has them.
extern const Kernels kSse2;
extern const Kernels kAvx2;
extern const Kernels kAvx512;

}  // namespace orbi::kx::simd
