// The six fields of one of a voice's three LFOs, copied out of the packed voice record and
// stored back, so one piece of code serves LFO3 (pitch), LFO2 (filter) and LFO1 (amplitude).
// Internal to engine/voice. Render thread.
#pragma once

#include <cstdint>

#include "shared/kx_voice.h"

namespace orbi::kx {

enum class KxLfoId { Pitch, Filter, Amplitude };

struct KxLfoFields {
    std::uint16_t rate = 0;
    std::int16_t value = 0;
    std::uint8_t down = 0;
    std::uint16_t shift = 16;
    std::uint8_t shiftAfterDelay = 16;
    std::uint16_t rateAfterDelay = 0;
};

inline KxLfoFields KxLoadLfo(const tagKXVoice& v, KxLfoId id) noexcept
{
    switch (id) {
    case KxLfoId::Pitch:
        return {v.lfo3Rate, v.lfo3Value, v.lfo3Down, v.lfo3Shift, v.lfo3ShiftAfterDelay, v.lfo3RateAfterDelay};
    case KxLfoId::Filter:
        return {v.lfo2Rate, v.lfo2Value, v.lfo2Down, v.lfo2Shift, v.lfo2ShiftAfterDelay, v.lfo2RateAfterDelay};
    default:
        return {v.lfo1Rate, v.lfo1Value, v.lfo1Down, v.lfo1Shift, v.lfo1ShiftAfterDelay, v.lfo1RateAfterDelay};
    }
}

inline void KxStoreLfo(tagKXVoice& v, KxLfoId id, const KxLfoFields& f) noexcept
{
    switch (id) {
    case KxLfoId::Pitch:
        v.lfo3Rate = f.rate, v.lfo3Value = f.value, v.lfo3Down = f.down, v.lfo3Shift = f.shift;
        v.lfo3ShiftAfterDelay = f.shiftAfterDelay, v.lfo3RateAfterDelay = f.rateAfterDelay;
        break;
    case KxLfoId::Filter:
        v.lfo2Rate = f.rate, v.lfo2Value = f.value, v.lfo2Down = f.down, v.lfo2Shift = f.shift;
        v.lfo2ShiftAfterDelay = f.shiftAfterDelay, v.lfo2RateAfterDelay = f.rateAfterDelay;
        break;
    default:
        v.lfo1Rate = f.rate, v.lfo1Value = f.value, v.lfo1Down = f.down, v.lfo1Shift = f.shift;
        v.lfo1ShiftAfterDelay = f.shiftAfterDelay, v.lfo1RateAfterDelay = f.rateAfterDelay;
        break;
    }
}

// The delay-over bit of an LFO in voiceFlags.
constexpr std::uint32_t KxLfoDelayBit(KxLfoId id) noexcept
{
    return id == KxLfoId::Pitch ? kVoiceLfo3DelayOver : id == KxLfoId::Filter ? kVoiceLfo2DelayOver : kVoiceLfo1DelayOver;
}

}  // namespace orbi::kx
