// Voice set-up at note start: fills the voices a sampler note-on reserved from their case's
// articulation (velocity response, envelopes, LFOs, filter, pitch, level, pan, mixer
// channel and render kernel), and the General MIDI note starts that pick a zone of the
// built-in set, choose a voice and set up the simpler General MIDI voice.
//
// Inputs come from the event context: channel, key (data1), velocity (data2; a release-
// trigger start passes level | 0x8000), the port's state and block.
//
// Thread: render (inside the MIDI drain, before the blocks of the call, so no block ever
// sees a half-built voice). noexcept; no allocation, lock or system call.
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"

namespace orbi::kx {

// Output gains used in place of a shift for stereo-marked keys on processors with MMX.
inline constexpr std::uint16_t kOutputGainTable[16] = {16384, 8192, 6144, 3072, 1536, 768, 384, 192,
                                                       96,    48,   24,   12,   6,    3,    2,   1};

// Sets up `voice` and every further voice chained to it by `nextVoice` (at most 16, each
// once); clears their reservation so the voice loop renders them.
void KxStartVoice(KxEngineContext& ctx, unsigned voice) noexcept;

// General MIDI synthesis: a melodic note (any channel but 10) and a drum note (channel 10,
// keys 35-87) of the channel's GM parameter set.
void KxGmNoteOn(KxEngineContext& ctx) noexcept;
void KxGmDrumOn(KxEngineContext& ctx) noexcept;

// The shared tail of both: pitch from the raw pitch and the channel's bend and tuning, then
// the sample window of the zone.
void KxSetVoicePitch(KxEngineContext& ctx, tagKXVoice& v, std::uint32_t rawPitch, const tagKXGmZone& zone,
                     std::uint32_t drumPan) noexcept;
void KxSetVoiceSample(KxEngineContext& ctx, tagKXVoice& v, const tagKXGmZone& zone, std::uint32_t drumPan) noexcept;

// The render engine's sample rate for pitch and rate computations: the context's rate on
// the mixer path, the legacy output rate (block +25252) otherwise; 0 when unknown.
std::uint32_t KxEngineRate(const KxEngineContext& ctx) noexcept;

}  // namespace orbi::kx
