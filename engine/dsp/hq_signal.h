// Per-block signal core of the high-quality render kernels: eight-tap interpolation with
// the per-sample gain ramp, the voice filter and the floating-point form. Each routine
// writes one 32-bit value per output sample; the caller scales and mixes them.
//
// Render thread; noexcept; no allocation, lock or system call.
#pragma once

#include <cstdint>

#include "engine/dsp/svf.h"
#include "engine/dsp/taps.h"

namespace orbi::kx {

// The voice fields the signal core reads and writes, copied from the voice record before a
// block and stored back after it (the record's byte offset in brackets). The render thread
// owns all of them while the voice sounds.
struct HqVoiceSignal {
    std::uint32_t position = 0;       // [+12] 13 fraction bits
    std::uint32_t pitchStep = 0;      // [+16] 13 fraction bits
    std::uint32_t ringPosMask = 0;    // [+88] ring bytes x 4096 - 1
    std::int32_t gain = 0;            // [+28] high 16 bits = gain word of a sample
    std::int32_t gainSlope = 0;       // [+32] per-sample decrement of gain
    std::int32_t eg2Out = 0;          // [+264] high 16 bits = cutoff f, top byte = cutoff index
    std::int32_t eg2Slope = 0;        // [+268] per-sample decrement of eg2Out
    std::uint32_t resonanceRamp = 0;  // [+224] damping q in the low 16 bits (0..32,767)
    std::int32_t pendingOut = 0;      // [+172] floating-point form: product not yet emitted
    SvfState stage1;  // svfLow [+248], svfBand [+240, both halves], svfLowPrev [+232]
    SvfState stage2;  // svf2Low [+368], svf2Band [+360, both halves], svf2LowPrev [+352]
};

// What voice start resets: both filter stages and the pending product of the
// floating-point form, so the first slot of a voice never carries the last product of the
// record's previous voice.
inline void HqResetAtVoiceStart(HqVoiceSignal& v) noexcept
{
    v.stage1 = {};
    v.stage2 = {};
    v.pendingOut = 0;
}

// Every routine reads, for each output sample, the 16 bytes from the current sample
// (sampleData + ((position >> 12) & 0xFFFFE)) on, and then steps
// position = (position + pitchStep) & ringPosMask. Reads past a ring's end come from its
// guard area, which the caller keeps holding the ring's first 16 bytes.

// 16-bit form, unfiltered: out[j] = (S >> 16) x g, with the gain stepped before each sample.
void HqUnfiltered16(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table,
                    std::int32_t* out, unsigned count) noexcept;

// 16-bit form through the single-stage filter: out[j] = y (filter input S >> 3). Gain and
// cutoff step before each sample; the damping is resonanceRamp, constant for the block.
void HqFiltered16(HqVoiceSignal& v, FilterType type, const std::uint8_t* sampleData,
                  const TapRow16* table, std::int32_t* out, unsigned count) noexcept;

// 16-bit form through the two-stage low-pass: stage 1 takes S >> 5 and feeds its next low
// values, shifted right by 2, to stage 2, whose y is out[j]. Any count.
void HqTwoStageLowPass16(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table,
                         std::int32_t* out, unsigned count) noexcept;

// Floating-point form, no filter: X = P x g x 0.25 rounded, with the gain stepped after each
// sample. Every result is emitted one slot late: out[j] receives the previous pendingOut
// and X is kept in pendingOut.
void HqFloat(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRowFloat* table,
             std::int32_t* out, unsigned count) noexcept;

}  // namespace orbi::kx
