// Voice parameter computations shared by the voice set-up at note start and the
// controller handlers: cents to ratio, the mixer slot of a voice, the filter cutoff from
// a controller, the attenuation-control window, the per-voice level, the pan law, the
// pan-position adjustment of the 16-bit kernels and the velocity curves.
//
// Thread: render. Every function here runs inside the render call (MIDI drain, voice
// set-up) on records the caller has already resolved and checked; none allocates,
// locks or blocks. Values taken from shared records (levels, channels, keys, controller
// rows, table selectors, routing bytes, counts) are masked or clamped before they index
// a table or shift, so any input gives a defined result.
#pragma once

#include <array>
#include <cstdint>

#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_voice.h"

namespace orbi::kx {

// Cents to a pitch ratio, 8192 = 1.0 (1200 -> 16384, -1200 -> 4096). Defined for
// -32,768..32,767 cents; inputs outside are clamped to that range. Results fall to 1 at
// the low end (never 0) and saturate at 2^30 (20,400 cents, 17 octaves) at the high end.
std::uint32_t KxCentsToRatio(std::int32_t cents) noexcept;

// The voice's mixer input: pair p = the port's routing byte of the voice's MIDI channel,
// input c = 2p + the articulation's channel offset, or 2p when that reaches the last
// input. Writes `mixerPair` (c >> 1) and `mixerOffset` (c x 2080). `inputCount` is the
// block's mixer input count; a pair outside the inputs in use (or outside 0-15) falls
// back to pair 0, a count outside 2-32 is limited to it.
void KxSetMixerSlot(tagKXVoice& voice, const tagParameters& art, const tagKXPortBlock& port,
                    std::uint32_t inputCount) noexcept;

// Filter cutoff from a controller value 0-127 (controller handlers): inverts and raises
// the value to the minimum cutoff as filter word A says, then sets `cutoffBase`,
// `resonanceTarget`, `resonanceGain`, clears the word at +228 and rescales `volume`
// from `volumeBeforeResonance`.
void KxFilterController(std::uint32_t value, tagKXVoice& voice, const tagParameters& art) noexcept;

// The same at note start, with the cutoff value already inverted and limited by the
// caller; also loads `cutoffRamp`, `resonanceRamp` and `volumeRamp`.
void KxFilterAtStart(std::uint32_t cutoff, tagKXVoice& voice, const tagParameters& art) noexcept;

// Adds the attenuation-control curve to an attenuation (1/655,360 dB): the source is the
// velocity or a channel-state row as the articulation's LFO and controller word says,
// shaped by the crossfade window of tagParameters +12. The sum saturates at the 32-bit
// limits. `portState` is the voice's port.
std::int32_t KxAttenuationControl(std::int32_t attenuation, const tagKXVoice& voice, const tagParameters& art,
                                  const tagKXPortState& portState) noexcept;

// Level arithmetic shared with the note start.
//   KxBaseAttenuation: instrument dB x 0xA0000 plus the case attenuation (not when both
//     are negative), plus 0x3C0000; saturated.
//   KxAttenuatedGain: gain x attenuation table[att >> 19] >> 14; att < 0 keeps the gain,
//     att >> 19 of 119 or more gives 0.
//   KxMasterGain: gain x master table[min(master, 16)] >> 15.
std::int32_t KxBaseAttenuation(std::int32_t instrumentDb, std::int32_t caseAttenuation) noexcept;
std::uint32_t KxAttenuatedGain(std::uint32_t gain, std::int32_t attenuation) noexcept;
std::uint32_t KxMasterGain(std::uint32_t gain, std::uint32_t masterAttenuation) noexcept;

// The per-voice part of a channel level change (sampler voices): from the channel level
// L (0-127) through the volume curve, the instrument and case attenuation with
// attenuation control, and the master attenuation (block +36) to `volumeBeforeResonance`
// and `volume`; stereo-pair voices (kVoicePairLevel) also get `attenGain` and fold in
// their pan gain. Levels with the sign bit set are stored as 0x7FFF.
void KxVoiceLevel(tagKXVoice& voice, std::uint32_t level, const tagParameters& art, const tagGlobalParms& globals,
                  std::uint16_t masterAttenuation, const tagKXPortState& portState) noexcept;

// Pan law: the pan position D for pan code e (keyboard word bits 8-15) and channel pan
// p: e <= 62 p + e; 63 2p; 64-126 p - (e - 64); 127 2p - 127; larger codes leave p;
// always within 0-127.
std::uint32_t KxPanLawPosition(std::uint32_t panCode, std::uint32_t pan) noexcept;

// Sets `panTargetR` = pan table[D] and `panTargetL` = pan table[127 - D].
void KxPanLaw(tagKXVoice& voice, const tagParameters& art, std::uint32_t pan) noexcept;

// Pan-position adjustment of the 16-bit kernel voices: picks a kernel side from the
// channel's pan (channel 10: the case's drum pan) and the block's pan bytes +38-+40,
// and adds (pan offset - master word +36) to `eg1DecayRate` (channel 10 and legacy kinds
// 1 and 2: the one-shot shift) or to `outShift`, never below 0. The side is set only on
// a voice without one (stereo halves keep theirs); `kernelIndex` is rebuilt from its
// family, send and side.
void KxPanPosition(tagKXVoice& voice, const tagParameters& art, const tagKXGlobal_Objs& block,
                   const tagKXPortState& portState) noexcept;

// An LFO depth as a right shift of the LFO value: 16 for depth 0, else 12 minus the bit
// length of |depth|, limited to 1-16 (depth 1 gives 11; every doubling one less).
std::uint16_t KxDepthToShift(std::int32_t depth) noexcept;

// Velocity curves: which of C0-C16 a curve type selects for each use.
enum class KxCurveUse { Eg1Level, TimeFactor, Eg2Level, GeneralMidi };
const std::array<std::uint8_t, 128>& KxVelocityCurve(KxCurveUse use, std::uint32_t type) noexcept;
// The curve's value for a velocity (its low 7 bits; a release-trigger mark is ignored).
std::uint8_t KxCurveValue(KxCurveUse use, std::uint32_t type, std::uint32_t velocity) noexcept;

}  // namespace orbi::kx
