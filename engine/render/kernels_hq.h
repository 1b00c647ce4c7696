// The high-quality kernel family (10): one block of one voice through the eight-tap
// interpolator, the per-sample gain ramp, the voice filter and the pan, written into the
// voice's legacy buses or mixer channel buffers, then the stream tail (hq_shared.h).
//
// Entries 0-5 (kernelIndex 240-260): 0 centre, 1 left, 2 right with reverb send, 3-5 the same
// without. The centre entries run the panned routine, the others the one-output routine.
//   Legacy path: 32 samples into the 16-bit buses; the bus group follows the channel's
//     reverb send (KxHqLegacyBus). A panned voice writes the buses either side of its centre
//     bus and never the centre bus itself. A voice that is not a sampler voice (`playFlags`
//     0x1 clear) takes the 2-point kernel instead.
//   Mixer path: the frame's length of 32-bit samples added into the channel buffers at the
//     block offset (wrapping inside each buffer's circular area): the one-output routine
//     writes the voice's buffer (`mixerOffset`), or for the right entries the buffer after
//     it; the panned routine writes both. The voice's pair activity flag is set. A buffer
//     outside the mixer's channel buffers is not written.
// Forms: with renderer flag 0x20 the 16-bit form (filter, pan, quarter-band table); without
// it the floating-point form (no filter, no pan: a panned voice adds one value to both
// sides, emitted one sample late through `pendingOut`).
//
// Reads. A voice with a window (`windowEnd` below 1 MiB: a wave held in memory) never reads at
// or past it: a block that reaches the window continues at the loop start within the block,
// the taps past the window's last sample read the loop's first samples, and a voice without
// a loop hears silence past its window. Positions then run without the ring mask. Any other
// voice reads its stream ring (or the preload before it) with positions wrapped by
// `ringPosMask`; the routine first copies the ring's first 16 bytes to its guard just past
// `ringBytes` (skipped when the voice has no ring), so taps past the ring end read its start.
// A voice whose samples are not in the arena is freed (counted as refused).
//
// Thread: render. noexcept; no allocation, lock or system call.
#pragma once

#include <cstdint>

#include "engine/dsp/hq_signal.h"
#include "engine/dsp/svf.h"
#include "engine/dsp/taps.h"
#include "engine/render/kernel_simd.h"
#include "engine/render/kernel_table.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

// Renders one block of `entry` (0-5) for the voice and runs the stream tail.
void KxHqEntry(KxBlockFrame& frame, tagKXVoice& v, unsigned entry) noexcept;

// The per-block decisions of an entry, shared by the reference kernels and the batched voice
// loop: samples, form, filter type, tap table, where and how the values go, and how the
// samples are read (a window and its loop, or kNoWindow: the stream ring).
struct KxHqBlock {
    unsigned n = 0;
    simd::OutForm form = simd::OutForm::Float;
    FilterType type = FilterType::LowPass;
    const TapRow16* table16 = nullptr;       // 16-bit forms
    const TapRowFloat* tableFloat = nullptr;  // float form
    simd::OutPlan plan{};
    std::uint32_t window = kNoWindow;
    bool loops = false;
};

// Whether the block runs a high-quality routine: on the mixer path always, on the legacy
// path for sampler voices only (the others take the 2-point kernel).
bool KxHqRunsRoutine(const KxBlockFrame& frame, tagKXVoice& v) noexcept;

// An entry's first step: `streamOrCount` += the block's samples played x 4, rounded.
void KxHqCountBlock(const KxBlockFrame& frame, tagKXVoice& v) noexcept;

// After KxHqCountBlock, for a block that runs a routine: takes the block's decisions and
// their effects, in this order: the mixer pair's activity flag, the ring guard refresh, the
// resonance update.
void KxHqBeginBlock(KxBlockFrame& frame, tagKXVoice& v, unsigned entry, KxHqBlock& block) noexcept;

// Renders a block begun by KxHqBeginBlock with the reference routines, stores the voice's
// signal and runs the stream tail; a voice whose samples are not in the arena is refused.
void KxHqRenderBegun(KxBlockFrame& frame, tagKXVoice& v, const KxHqBlock& block) noexcept;

// The voice fields the signal core works on (hq_signal.h), copied out of the voice record
// and stored back: position, gain, cutoff, pending product and both filter stages (the band
// value into both halves of its slot).
inline HqVoiceSignal KxHqLoadSignal(const tagKXVoice& v) noexcept
{
    HqVoiceSignal s;
    s.position = v.position;
    s.pitchStep = v.pitchStep;
    s.ringPosMask = v.ringPosMask;
    s.gain = v.gain;
    s.gainSlope = v.gainSlope;
    s.eg2Out = v.eg2Out;
    s.eg2Slope = v.eg2Slope;
    s.resonanceRamp = v.resonanceRamp;
    s.pendingOut = v.pendingOut;
    s.stage1 = {v.svfLow[0], v.svfBand[0], v.svfLowPrev[0]};
    s.stage2 = {v.svf2Low[0], v.svf2Band[0], v.svf2LowPrev[0]};
    return s;
}

inline void KxHqStoreSignal(const HqVoiceSignal& s, tagKXVoice& v) noexcept
{
    v.position = s.position;
    v.gain = s.gain;
    v.eg2Out = s.eg2Out;
    v.pendingOut = s.pendingOut;
    v.svfLow[0] = s.stage1.low;
    v.svfBand[0] = v.svfBand[1] = s.stage1.band;
    v.svfLowPrev[0] = s.stage1.lowPrev;
    v.svf2Low[0] = s.stage2.low;
    v.svf2Band[0] = v.svf2Band[1] = s.stage2.band;
    v.svf2LowPrev[0] = s.stage2.lowPrev;
}

// ---------------------------------------------------------------------------
// Output stage, one output sample. y is the filter output, v the unfiltered 16-bit product,
// X the floating-point product; pan gains are 0-32,767. Bus words wrap on plain adds and
// saturate where the filter's output goes in; channel buffer samples likewise at 32 bits.

// Whether 2y fits 32 bits.
constexpr bool KxHqDoubles(std::int32_t y) noexcept { return y >= -0x40000000 && y < 0x40000000; }

// p = 2 x mul15(z, pan), the doubling wrapping.
constexpr std::int32_t KxHqPan(std::int32_t z, std::uint16_t pan) noexcept
{
    return fx::wrap32(2 * std::int64_t{Mul15(z, pan)});
}

// Legacy one-output, filtered: z = 2y, or 0x3FFFFFFF / -0x40000000 when the doubling
// overflows; word = sat16(word + (z >> 15)).
constexpr std::int16_t KxHqLegacyFiltered(std::int16_t word, std::int32_t y) noexcept
{
    const std::int32_t z = KxHqDoubles(y) ? 2 * y : (y > 0 ? 0x3FFFFFFF : -0x40000000);
    return fx::sat16(std::int64_t{word} + (z >> 15));
}

// Panned routines: the value both sides take their pan product from. Filtered: sat32(2y);
// two-stage low-pass: 4y by two saturating doublings.
constexpr std::int32_t KxHqPannedFilteredZ(std::int32_t y) noexcept { return fx::sat32(2 * std::int64_t{y}); }
constexpr std::int32_t KxHqPannedTwoStageZ(std::int32_t y) noexcept { return fx::sat32(4 * std::int64_t{y}); }

// Legacy panned, filtered, one side with its product p: word = sat16(word + (p >> 15)).
constexpr std::int16_t KxHqLegacyPannedSide(std::int16_t word, std::int32_t p) noexcept
{
    return fx::sat16(std::int64_t{word} + (p >> 15));
}
constexpr std::int16_t KxHqLegacyPannedFiltered(std::int16_t word, std::int32_t y, std::uint16_t pan) noexcept
{
    return KxHqLegacyPannedSide(word, KxHqPan(KxHqPannedFilteredZ(y), pan));
}

// Mixer one-output, filtered (y already negated for a high-pass): the sample takes 2y with
// saturation, or becomes the limit of y's sign when the doubling overflows.
constexpr std::int32_t KxHqMixFiltered(std::int32_t sample, std::int32_t y) noexcept
{
    if (!KxHqDoubles(y))
        return y > 0 ? INT32_MAX : INT32_MIN;
    return fx::sat32(std::int64_t{sample} + 2 * std::int64_t{y});
}

// Adds `times` x value (a power of two, by repeated doubling) into a sample: the sample
// becomes the limit of the value's sign when a doubling overflows, else takes the sum
// with saturation.
constexpr std::int32_t KxHqMixScaled(std::int32_t sample, std::int32_t value, int times) noexcept
{
    const std::int64_t scaled = std::int64_t{value} * times;
    if (scaled > INT32_MAX || scaled < INT32_MIN)
        return value > 0 ? INT32_MAX : INT32_MIN;
    return fx::sat32(std::int64_t{sample} + scaled);
}

// Mixer one-output, two-stage low-pass: 16y by four doublings.
constexpr std::int32_t KxHqMixTwoStage(std::int32_t sample, std::int32_t y) noexcept
{
    return KxHqMixScaled(sample, y, 16);
}

// Mixer panned, filtered, one side (y already negated for a high-pass in the normal set;
// `subtract` for the right side in the inverted set): sample = sat32(sample +- p).
constexpr std::int32_t KxHqMixPannedSide(std::int32_t sample, std::int32_t p, bool subtract) noexcept
{
    return fx::sat32(std::int64_t{sample} + (subtract ? -std::int64_t{p} : std::int64_t{p}));
}
constexpr std::int32_t KxHqMixPannedFiltered(std::int32_t sample, std::int32_t y, std::uint16_t pan,
                                             bool subtract) noexcept
{
    return KxHqMixPannedSide(sample, KxHqPan(KxHqPannedFilteredZ(y), pan), subtract);
}

// Mixer panned, two-stage low-pass, one side: p = KxHqPan(z, pan) (negated, wrapping, for the
// right side in the inverted set), then 4p by doublings.
constexpr std::int32_t KxHqMixPannedTwoStageSide(std::int32_t sample, std::int32_t p, bool subtract) noexcept
{
    return KxHqMixScaled(sample, subtract ? fx::wrap32(-std::int64_t{p}) : p, 4);
}
constexpr std::int32_t KxHqMixPannedTwoStage(std::int32_t sample, std::int32_t y, std::uint16_t pan,
                                             bool subtract) noexcept
{
    return KxHqMixPannedTwoStageSide(sample, KxHqPan(KxHqPannedTwoStageZ(y), pan), subtract);
}

}  // namespace orbi::kx
