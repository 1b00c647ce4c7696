#include "engine/dsp/hq_signal.h"

#include "engine/dsp/interp.h"

namespace orbi::kx {

namespace {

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

template <FilterType Type>
void Filtered(HqVoiceSignal& v, const std::uint8_t* data, const TapRow16* table, std::int32_t* out,
              unsigned count) noexcept
{
    std::uint32_t position = v.position;
    std::int32_t gain = v.gain;
    std::int32_t cutoff = v.eg2Out;
    SvfState s = v.stage1;
    const std::int32_t q = Damping(v.resonanceRamp);
    for (unsigned j = 0; j < count; ++j) {
        gain = fx::subWrap32(gain, v.gainSlope);
        cutoff = fx::subWrap32(cutoff, v.eg2Slope);
        const std::int32_t x = Next16(position, v.pitchStep, v.ringPosMask, data, table) >> 3;
        out[j] = SvfStep<Type>(s, x, cutoff >> 16, q, gain >> 16);
    }
    v.position = position;
    v.gain = gain;
    v.eg2Out = cutoff;
    v.stage1 = s;
}

}  // namespace

void HqUnfiltered16(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table,
                    std::int32_t* out, unsigned count) noexcept
{
    std::uint32_t position = v.position;
    std::int32_t gain = v.gain;
    for (unsigned j = 0; j < count; ++j) {
        gain = fx::subWrap32(gain, v.gainSlope);
        const std::int32_t s = Next16(position, v.pitchStep, v.ringPosMask, sampleData, table);
        // Both factors are 16-bit values: the product cannot overflow.
        out[j] = (s >> 16) * (gain >> 16);
    }
    v.position = position;
    v.gain = gain;
}

void HqFiltered16(HqVoiceSignal& v, FilterType type, const std::uint8_t* sampleData,
                  const TapRow16* table, std::int32_t* out, unsigned count) noexcept
{
    switch (type) {
    case FilterType::LowPass:
        return Filtered<FilterType::LowPass>(v, sampleData, table, out, count);
    case FilterType::BandPass:
        return Filtered<FilterType::BandPass>(v, sampleData, table, out, count);
    case FilterType::HighPass:
        return Filtered<FilterType::HighPass>(v, sampleData, table, out, count);
    case FilterType::BandReject:
        return Filtered<FilterType::BandReject>(v, sampleData, table, out, count);
    }
}

void HqTwoStageLowPass16(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table,
                         std::int32_t* out, unsigned count) noexcept
{
    const std::int32_t q = Damping(v.resonanceRamp);
    std::int32_t lows[kTwoStageChunk];
    // Stage 2 steps cutoff and gain again from where stage 1 started, so a long block runs
    // in pieces that give the same samples as one pass.
    while (count > 0) {
        const unsigned n = count < kTwoStageChunk ? count : kTwoStageChunk;
        std::uint32_t position = v.position;
        std::int32_t cutoff = v.eg2Out;
        SvfState s1 = v.stage1;
        for (unsigned j = 0; j < n; ++j) {
            cutoff = fx::subWrap32(cutoff, v.eg2Slope);
            const std::int32_t x = Next16(position, v.pitchStep, v.ringPosMask, sampleData, table) >> 5;
            std::int32_t h;
            lows[j] = SvfAdvance(s1, x, cutoff >> 16, q, h);
        }
        std::int32_t gain = v.gain;
        cutoff = v.eg2Out;
        SvfState s2 = v.stage2;
        for (unsigned j = 0; j < n; ++j) {
            gain = fx::subWrap32(gain, v.gainSlope);
            cutoff = fx::subWrap32(cutoff, v.eg2Slope);
            out[j] = SvfStep<FilterType::LowPass>(s2, lows[j] >> 2, cutoff >> 16, q, gain >> 16);
        }
        v.position = position;
        v.gain = gain;
        v.eg2Out = cutoff;
        v.stage1 = s1;
        v.stage2 = s2;
        out += n;
        count -= n;
    }
}

void HqFloat(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRowFloat* table,
             std::int32_t* out, unsigned count) noexcept
{
    std::uint32_t position = v.position;
    std::int32_t gain = v.gain;
    std::int32_t pending = v.pendingOut;
    for (unsigned j = 0; j < count; ++j) {
        const double p = InterpolateFloat(sampleData + SampleByteOffset(position), table[TapRowIndex(position)]);
        position = (position + v.pitchStep) & v.ringPosMask;
        out[j] = pending;
        pending = FloatProduct(p, gain >> 16);
        gain = fx::subWrap32(gain, v.gainSlope);
    }
    v.position = position;
    v.gain = gain;
    v.pendingOut = pending;
}

}  // namespace orbi::kx
