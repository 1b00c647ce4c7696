// Envelope generators and LFOs of a voice: the per-block slope of EG1 (amplitude) and EG2
// (filter), the scaling of stage rates by velocity or a controller, the conversion of an
// articulation's times and levels into rates and levels at note start, the triangle LFO
// step, and the once-per-render-call LFO update of every voice.
//
// Thread: render (voice loop, note start inside the MIDI drain, render entry). noexcept;
// no allocation, lock or system call. Products and quotients are formed in 64 bits;
// results that do not fit their field saturate.
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"

namespace orbi::kx {

inline constexpr std::int32_t kAttackCeiling = 0x6FFF0000;  // output limit while attacking
inline constexpr std::uint16_t kNoStage = 0xFFFF;           // stored rate word: stage absent / fastest
inline constexpr std::uint16_t kPeakLevelMax = 0x6FFF;

// ---------------------------------------------------------------------------
// Per block (voice loop)

// EG1: recomputes `gainSlope` for the coming block of `samples` samples from `eg1Level`,
// `rate` (per-sample decrement), the output multiplier `volumeRamp` and `gain`.
void KxEnvelopeTarget(tagKXVoice& v, std::int32_t rate, unsigned samples = 32) noexcept;
// EG2: the same on `eg2Level`, `eg2Out`, `eg2Slope` with `cutoffRamp`.
void KxEnvelope2Target(tagKXVoice& v, std::int32_t rate, unsigned samples = 32) noexcept;

// The rate scaled by velocity or a controller for the stage the envelope is in (EG1 from
// `state`, EG2 from `eg2State`), as the articulation's envelope modulation word says.
std::int32_t KxScaleRate(const KxEngineContext& ctx, const tagKXVoice& v, std::int32_t rate) noexcept;
std::int32_t KxScaleRate2(const KxEngineContext& ctx, const tagKXVoice& v, std::int32_t rate) noexcept;

enum class KxEgStage { Attack, DecaySustain, Release };

// The scaling itself, for an explicit stage. `eg2` takes the modulation word's high half.
// `portState` may be null (controller sources then read 0).
std::int32_t KxScaleRateFor(std::uint32_t modulationWord, bool eg2, KxEgStage stage, std::uint16_t velocity,
                            const tagKXPortState* portState, unsigned channel, std::int32_t rate) noexcept;

// ---------------------------------------------------------------------------
// Note start

// What the articulation's envelope values become for one voice.
struct KxEgSetup {
    std::int32_t level = 0;        // start level
    std::int32_t rate = 0;         // first per-sample rate
    std::int16_t state = 0;        // first stage: kStateAttack, Decay, Sustain or Release
    std::int16_t attackWord = 0;   // stored attack rate (<< 8)
    std::uint16_t decayWord = kNoStage;    // stored decay 1 rate (<< 6)
    std::uint16_t sustainWord = kNoStage;  // stored decay 2 rate (<< 4)
    std::uint16_t releaseWord = kNoStage;  // stored release rate (<< 6)
    std::uint16_t peakLevel = 0;
    std::uint16_t sustainLevel = 0;
    std::int32_t output = 0;  // gain / eg2Out at start
    std::int32_t slope = 0;   // gainSlope / eg2Slope at start
};

// Computes EG1 (`eg2` false) or EG2 of a voice from its articulation: f_level and f_time
// are the velocity level and time factors (0-127), `multiplier` the output multiplier
// (EG1: the voice volume; EG2: the cutoff), `engineRate` the engine's rate in Hz (0: no
// rescaling). `velocity` and `portState`/`channel` feed the rate scaling.
KxEgSetup KxSetupEnvelope(const tagParameters& art, bool eg2, std::uint32_t fLevel, std::uint32_t fTime,
                          std::uint32_t multiplier, std::uint32_t engineRate, std::uint16_t velocity,
                          const tagKXPortState* portState, unsigned channel) noexcept;

// 0x4000000 / (8 x T(time cents)), the rate base of an articulation time (TC x 65536).
std::int64_t KxTimeRate(std::int32_t timeField) noexcept;
// v x 44100 / engine rate (v itself when the rate is 0).
std::int64_t KxRateScale(std::int64_t v, std::uint32_t engineRate) noexcept;
// An LFO's step per block from its frequency field (TC of Hz): T(f) / 86, rescaled; 0
// when the frequency is not set; at most 0xFFFF.
std::uint16_t KxLfoRate(std::int32_t frequencyField, std::uint32_t engineRate) noexcept;

// ---------------------------------------------------------------------------
// LFOs

// One triangle step of `blocks` blocks: the value moves by rate x blocks (16-bit) and
// reflects at the ends, turning direction.
void KxStepLfo(std::int16_t& value, std::uint8_t& down, std::uint16_t rate, unsigned blocks) noexcept;

// Once per render call, before the blocks: steps the global LFOs (General MIDI synthesis
// flag), then every voice of the first `polyphony` records: General MIDI voices take their
// pitch from a global LFO; sampler voices step their own three LFOs (ending delays) and
// set `pitchStep`, `cutoffTarget` and `volumeTarget`.
void KxUpdateLfos(KxEngineContext& ctx, unsigned blocks) noexcept;

}  // namespace orbi::kx
