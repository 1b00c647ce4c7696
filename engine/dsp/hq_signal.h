// Per-block signal core of the high-quality render kernels: eight-tap interpolation with
// the per-sample gain ramp, the voice filter and the floating-point form. Each routine
// yields one 32-bit value per output sample; the caller scales and mixes them.
//
// Render thread; noexcept; no allocation, lock or system call.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/dsp/interp.h"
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
//
// Each routine comes in two shapes: one that hands output sample j to `sink(j, value)` as
// soon as it is computed (so a caller's output stage runs in the same loop), and one that
// stores the values in out[0..count).

// 16-bit form, unfiltered: out[j] = (S >> 16) x g, with the gain stepped before each sample.
template <class Sink>
void HqUnfiltered16To(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table, unsigned count,
                      Sink&& sink) noexcept;
void HqUnfiltered16(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table,
                    std::int32_t* out, unsigned count) noexcept;

// 16-bit form through the single-stage filter: out[j] = y (filter input S >> 3). Gain and
// cutoff step before each sample; the damping is resonanceRamp, constant for the block.
template <FilterType Type, class Sink>
void HqFiltered16To(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table, unsigned count,
                    Sink&& sink) noexcept;
void HqFiltered16(HqVoiceSignal& v, FilterType type, const std::uint8_t* sampleData,
                  const TapRow16* table, std::int32_t* out, unsigned count) noexcept;

// 16-bit form through the two-stage low-pass: stage 1 takes S >> 5 and feeds its next low
// values, shifted right by 2, to stage 2, whose y is out[j]. Any count.
template <class Sink>
void HqTwoStageLowPass16To(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table, unsigned count,
                           Sink&& sink) noexcept;
void HqTwoStageLowPass16(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table,
                         std::int32_t* out, unsigned count) noexcept;

// Floating-point form, no filter: X = P x g x 0.25 rounded, with the gain stepped after each
// sample. Every result is emitted one slot late: out[j] receives the previous pendingOut
// and X is kept in pendingOut.
template <class Sink>
void HqFloatTo(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRowFloat* table, unsigned count,
               Sink&& sink) noexcept;
void HqFloat(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRowFloat* table,
             std::int32_t* out, unsigned count) noexcept;

// ---------------------------------------------------------------------------

namespace hq_detail {

// One interpolated 16-bit sample at the position, then the step.
inline std::int32_t Next16(std::uint32_t& position, std::uint32_t step, std::uint32_t mask,
                           const std::uint8_t* data, const TapRow16* table) noexcept
{
    const std::int32_t s = Interpolate16(data + SampleByteOffset(position), table[TapRowIndex(position)]);
    position = (position + step) & mask;
    return s;
}

// Damping from its 32-bit slot: the low 16 bits, at most 32,767.
inline std::int32_t Damping(std::uint32_t slot) noexcept
{
    return fx::clamp<std::int32_t>(static_cast<std::int32_t>(slot & 0xFFFF), 0, kCoefMax);
}

}  // namespace hq_detail

template <class Sink>
void HqUnfiltered16To(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table, unsigned count,
                      Sink&& sink) noexcept
{
    // Locals throughout: what the sink writes cannot be taken to alias them.
    const std::decay_t<Sink> put = sink;
    const std::uint32_t step = v.pitchStep, mask = v.ringPosMask;
    const std::int32_t gainSlope = v.gainSlope;
    std::uint32_t position = v.position;
    std::int32_t gain = v.gain;
    for (unsigned j = 0; j < count; ++j) {
        gain = fx::subWrap32(gain, gainSlope);
        const std::int32_t s = hq_detail::Next16(position, step, mask, sampleData, table);
        // Both factors are 16-bit values: the product cannot overflow.
        put(j, (s >> 16) * (gain >> 16));
    }
    v.position = position;
    v.gain = gain;
}

template <FilterType Type, class Sink>
void HqFiltered16To(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table, unsigned count,
                    Sink&& sink) noexcept
{
    const std::decay_t<Sink> put = sink;
    const std::uint32_t step = v.pitchStep, mask = v.ringPosMask;
    const std::int32_t gainSlope = v.gainSlope, cutoffSlope = v.eg2Slope;
    std::uint32_t position = v.position;
    std::int32_t gain = v.gain;
    std::int32_t cutoff = v.eg2Out;
    SvfState s = v.stage1;
    const std::int32_t q = hq_detail::Damping(v.resonanceRamp);
    for (unsigned j = 0; j < count; ++j) {
        gain = fx::subWrap32(gain, gainSlope);
        cutoff = fx::subWrap32(cutoff, cutoffSlope);
        const std::int32_t x = hq_detail::Next16(position, step, mask, sampleData, table) >> 3;
        put(j, SvfStep<Type>(s, x, cutoff >> 16, q, gain >> 16));
    }
    v.position = position;
    v.gain = gain;
    v.eg2Out = cutoff;
    v.stage1 = s;
}

template <class Sink>
void HqTwoStageLowPass16To(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table, unsigned count,
                           Sink&& sink) noexcept
{
    const std::decay_t<Sink> put = sink;
    const std::uint32_t step = v.pitchStep, mask = v.ringPosMask;
    const std::int32_t gainSlope = v.gainSlope, cutoffSlope = v.eg2Slope;
    const std::int32_t q = hq_detail::Damping(v.resonanceRamp);
    std::uint32_t position = v.position;
    std::int32_t gain = v.gain;
    std::int32_t cutoff = v.eg2Out;
    SvfState s1 = v.stage1;
    SvfState s2 = v.stage2;
    // Stage 2 steps the cutoff again from where stage 1 started, so both stages see the same
    // cutoff for a sample: one loop runs both, and their dependency chains overlap.
    for (unsigned j = 0; j < count; ++j) {
        gain = fx::subWrap32(gain, gainSlope);
        cutoff = fx::subWrap32(cutoff, cutoffSlope);
        const std::int32_t x = hq_detail::Next16(position, step, mask, sampleData, table) >> 5;
        std::int32_t h;
        const std::int32_t low = SvfAdvance(s1, x, cutoff >> 16, q, h);
        put(j, SvfStep<FilterType::LowPass>(s2, low >> 2, cutoff >> 16, q, gain >> 16));
    }
    v.position = position;
    v.gain = gain;
    v.eg2Out = cutoff;
    v.stage1 = s1;
    v.stage2 = s2;
}

template <class Sink>
void HqFloatTo(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRowFloat* table, unsigned count,
               Sink&& sink) noexcept
{
    const std::decay_t<Sink> put = sink;
    const std::uint32_t step = v.pitchStep, mask = v.ringPosMask;
    const std::int32_t gainSlope = v.gainSlope;
    std::uint32_t position = v.position;
    std::int32_t gain = v.gain;
    std::int32_t pending = v.pendingOut;
    for (unsigned j = 0; j < count; ++j) {
        const double p = InterpolateFloat(sampleData + SampleByteOffset(position), table[TapRowIndex(position)]);
        position = (position + step) & mask;
        put(j, pending);
        pending = FloatProduct(p, gain >> 16);
        gain = fx::subWrap32(gain, gainSlope);
    }
    v.position = position;
    v.gain = gain;
    v.pendingOut = pending;
}

}  // namespace orbi::kx
