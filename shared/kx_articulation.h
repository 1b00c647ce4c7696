// The articulation record of one cell: the "3kxa" chunk of an Orb file, 140 bytes.
// The same bytes sit unchanged at +40 of the engine's tagParameters
// (shared/kx_instrument.h), so engine offset = record offset + 40.
//
// Units:
//   TC   time cents x 65536: log2(seconds) x 78,643,200 (LFO frequencies: log2(Hz) x
//        78,643,200); kTimeNotSet (0x80000000) = not set.
//   PU   percent or decibel units: value x 655,360 (100 % = 65,536,000).
//   F16  16.16 fixed point (LFO3 depths in cents).
//
// Ownership: written by the instrument file library (load, save) and, while a cell is
// bound to a loaded instrument, by the instrument editor straight into engine memory
// with plain aligned 32-bit stores; read by the engine when a voice starts and by the
// controller handlers. The engine itself writes only the resonance bits 0-6 of
// filterWordB (controllers 18, 19, 80, 81) and, on request, the words of
// KXOBJ_SET_SUBREGION_PARAMS. No field is atomic; the engine uses each word as it
// finds it. Every field is untrusted where it indexes or shifts (engine model,
// velocity curve codes, controller rows): the reader checks it at use.
#pragma once

#include <cstdint>

#include "shared/kx_record.h"

namespace orbi::kx {

#pragma pack(push, 1)

struct tagKXArticulation {
    std::uint32_t size;              // +0   140 when written; not read
    std::int32_t lfo3Frequency;      // +4   TC of Hz (pitch LFO, vibrato)
    std::int32_t eg3AttackTime;      // +8   TC
    std::int32_t lfo1InternalDepth;  // +12  F16 (amplitude LFO, tremolo)
    std::int32_t lfo3InternalDepth;  // +16  F16, cents
    std::int32_t lfo1ControlDepth;   // +20  F16
    std::int32_t lfo3ControlDepth;   // +24  F16, cents
    std::int32_t eg1AttackTime;      // +28  TC
    std::int32_t eg1Decay1Time;      // +32  TC
    std::int32_t eg1SustainLevel;    // +36  PU
    std::int32_t eg1ReleaseTime;     // +40  TC
    std::uint32_t envModulation;     // +44  envelope modulation word (kEnvMod*)
    std::int32_t lfo1Frequency;      // +48  TC of Hz
    std::int32_t eg2AttackTime;      // +52  TC
    std::int32_t eg2Decay1Time;      // +56  TC
    std::int32_t eg2SustainLevel;    // +60  PU
    std::int32_t eg2ReleaseTime;     // +64  TC
    std::int32_t lfo2ControlDepth;   // +68  F16 (filter LFO); 0x80000000 reads as 0
    std::int32_t lfo2Frequency;      // +72  TC of Hz
    std::int32_t lfo2InternalDepth;  // +76  F16
    std::int32_t eg1Decay2Time;      // +80  TC; kTimeInfinite = hold the sustain
    std::int32_t eg1PreAttackLevel;  // +84  PU
    std::int32_t eg2Decay2Time;      // +88  TC; kTimeInfinite = hold the sustain
    std::int32_t eg2PreAttackLevel;  // +92  PU
    std::uint8_t velocityResponse;         // +96  curve type of the EG1 level (curve x 5 + range)
    std::uint8_t releaseVelocityResponse;  // +97  curve type of the time factor
    std::uint8_t velocityCurveScaling;     // +98  bits 0-6 used by the engine; 20 = neutral
    std::uint8_t attenThreshold;           // +99  bits 0-6: attenuation-controller floor 0-127
    std::uint32_t engineModel;       // +100 render kernel family (0 = high quality, 10)
    std::uint32_t sampleStartOffset; // +104 samples
    std::uint32_t keyboardWord;      // +108 kKeyboard*
    std::uint32_t lfoControlWord;    // +112 kLfo*: LFO control modes, attenuation controller
    std::uint32_t eg3Depth;          // +116 bits 0-11: cents, 12-bit two's complement
    std::uint32_t outputWord;        // +120 kOutput*
    std::uint32_t upperVelocity;     // +124 low byte: highest velocity of the case's zone, 0 = not set
    std::uint32_t releaseHoldWord;   // +128 bits 0-3 release-trigger decay shift; bit 31 EG1 hold
    std::uint32_t filterWordA;       // +132 kFilterA*
    std::uint32_t filterWordB;       // +136 kFilterB*
};
ORBI_KX_RECORD(tagKXArticulation, 140);
ORBI_KX_AT(tagKXArticulation, size, 0);
ORBI_KX_AT(tagKXArticulation, lfo3Frequency, 4);
ORBI_KX_AT(tagKXArticulation, eg3AttackTime, 8);
ORBI_KX_AT(tagKXArticulation, lfo1InternalDepth, 12);
ORBI_KX_AT(tagKXArticulation, lfo3InternalDepth, 16);
ORBI_KX_AT(tagKXArticulation, lfo1ControlDepth, 20);
ORBI_KX_AT(tagKXArticulation, lfo3ControlDepth, 24);
ORBI_KX_AT(tagKXArticulation, eg1AttackTime, 28);
ORBI_KX_AT(tagKXArticulation, eg1Decay1Time, 32);
ORBI_KX_AT(tagKXArticulation, eg1SustainLevel, 36);
ORBI_KX_AT(tagKXArticulation, eg1ReleaseTime, 40);
ORBI_KX_AT(tagKXArticulation, envModulation, 44);
ORBI_KX_AT(tagKXArticulation, lfo1Frequency, 48);
ORBI_KX_AT(tagKXArticulation, eg2AttackTime, 52);
ORBI_KX_AT(tagKXArticulation, eg2Decay1Time, 56);
ORBI_KX_AT(tagKXArticulation, eg2SustainLevel, 60);
ORBI_KX_AT(tagKXArticulation, eg2ReleaseTime, 64);
ORBI_KX_AT(tagKXArticulation, lfo2ControlDepth, 68);
ORBI_KX_AT(tagKXArticulation, lfo2Frequency, 72);
ORBI_KX_AT(tagKXArticulation, lfo2InternalDepth, 76);
ORBI_KX_AT(tagKXArticulation, eg1Decay2Time, 80);
ORBI_KX_AT(tagKXArticulation, eg1PreAttackLevel, 84);
ORBI_KX_AT(tagKXArticulation, eg2Decay2Time, 88);
ORBI_KX_AT(tagKXArticulation, eg2PreAttackLevel, 92);
ORBI_KX_AT(tagKXArticulation, velocityResponse, 96);
ORBI_KX_AT(tagKXArticulation, releaseVelocityResponse, 97);
ORBI_KX_AT(tagKXArticulation, velocityCurveScaling, 98);
ORBI_KX_AT(tagKXArticulation, attenThreshold, 99);
ORBI_KX_AT(tagKXArticulation, engineModel, 100);
ORBI_KX_AT(tagKXArticulation, sampleStartOffset, 104);
ORBI_KX_AT(tagKXArticulation, keyboardWord, 108);
ORBI_KX_AT(tagKXArticulation, lfoControlWord, 112);
ORBI_KX_AT(tagKXArticulation, eg3Depth, 116);
ORBI_KX_AT(tagKXArticulation, outputWord, 120);
ORBI_KX_AT(tagKXArticulation, upperVelocity, 124);
ORBI_KX_AT(tagKXArticulation, releaseHoldWord, 128);
ORBI_KX_AT(tagKXArticulation, filterWordA, 132);
ORBI_KX_AT(tagKXArticulation, filterWordB, 136);

#pragma pack(pop)

inline constexpr std::uint32_t kArticulationBytes = 140;
inline constexpr std::int32_t kTimeNotSet = INT32_MIN;      // 0x80000000 in a TC field
inline constexpr std::int32_t kTimeInfinite = INT32_MAX;    // 0x7FFFFFFF: decay 2 above 60 s
inline constexpr std::int32_t kPercentUnit = 655360;        // PU per percent or per dB
inline constexpr std::int32_t kTimecentUnit = 65536;        // TC per time cent

// Envelope modulation word (+44). Source codes: 0-23 channel-state rows, 127 velocity.
inline constexpr std::uint32_t kEnvModEg1On = 0x1;           // bit 0
inline constexpr unsigned kEnvModEg1SourceShift = 1;         // bits 1-7
inline constexpr std::uint32_t kEnvModEg1Invert = 0x100;     // bit 8
inline constexpr unsigned kEnvModEg1AttackShift = 9;         // bits 9-10, influence 0-3
inline constexpr unsigned kEnvModEg1DecayShift = 11;         // bits 11-12
inline constexpr unsigned kEnvModEg1ReleaseShift = 13;       // bits 13-14
inline constexpr unsigned kEnvModEg2Shift = 16;              // EG2 repeats the EG1 layout in bits 16-30

// LFO and controller word (+112).
inline constexpr unsigned kLfo3ControlShift = 0;             // bits 0-3 (the engine's mode: bits 0-2)
inline constexpr std::uint32_t kLfo3Sync = 0x20;             // bit 5
inline constexpr std::uint32_t kLfoTurboLowpass = 0x40;      // bit 6: two-stage low-pass
inline constexpr std::uint32_t kLfoAttenInvert = 0x80;       // bit 7
inline constexpr std::uint32_t kLfoAttenOn = 0x100;          // bit 8
inline constexpr unsigned kLfoAttenControlShift = 8;         // bits 8-15 as the engine reads them:
                                                             // 0 none, 255 velocity, else row code in bits 9-13
inline constexpr unsigned kLfo2ControlShift = 16;            // bits 16-19 (mode: bits 16-18)
inline constexpr std::uint32_t kLfo2Sync = 0x200000;         // bit 21
inline constexpr std::uint32_t kLfoResonanceControlled = 0x400000;  // bit 22
inline constexpr std::uint32_t kLfo2FlipPhase = 0x800000;    // bit 23
inline constexpr unsigned kLfo1ControlShift = 24;            // bits 24-27 (mode: bits 24-26)
inline constexpr unsigned kLfoResonanceControllerShift = 28; // bits 28-29: controller 18, 19, 80, 81
inline constexpr std::uint32_t kLfo1Sync = 0x40000000;       // bit 30
inline constexpr std::uint32_t kLfo1FlipPhase = 0x80000000;  // bit 31

// Keyboard word (+108).
inline constexpr unsigned kKeyboardPitchTrackingOffShift = 0;  // bits 0-3, non-zero = fixed pitch
inline constexpr unsigned kKeyboardBypassShift = 4;            // bits 4-7: 0 always, 1 while CC94 >= 64, 2 while CC95 >= 64
inline constexpr unsigned kKeyboardPanShift = 8;               // bits 8-15: pan code
inline constexpr std::uint32_t kKeyboardSelfMask = 0x10000;    // bit 16

// Output word (+120).
inline constexpr unsigned kOutputChannelOffsetShift = 2;       // bits 2-7: mixer channel offset
inline constexpr std::uint32_t kOutputMsDecode = 0x100;        // bit 8
inline constexpr std::uint32_t kOutputSustainDefeat = 0x200;   // bit 9

// Release and hold word (+128).
inline constexpr std::uint32_t kReleaseDecayMask = 0xF;        // bits 0-3: shift applied to a voice's age
inline constexpr std::uint32_t kReleaseEg1Hold = 0x80000000u;  // bit 31

// Filter word A (+132).
inline constexpr std::uint32_t kFilterACutoffMask = 0x7F;      // bits 0-6
inline constexpr std::uint32_t kFilterAOn = 0x80;              // bit 7
inline constexpr unsigned kFilterAControllerShift = 8;         // bits 8-14
inline constexpr std::uint32_t kFilterAControlled = 0x8000;    // bit 15
inline constexpr unsigned kFilterAMinimumShift = 16;           // bits 16-22
inline constexpr std::uint32_t kFilterAInvert = 0x800000;      // bit 23

// Filter word B (+136).
inline constexpr std::uint32_t kFilterBResonanceMask = 0x7F;   // bits 0-6
inline constexpr std::uint32_t kFilterBDynamicOff = 0x80;      // bit 7
inline constexpr unsigned kFilterBBreakpointShift = 8;         // bits 8-14: key-tracking centre
inline constexpr std::uint32_t kFilterBKeyTracking = 0x8000;   // bit 15
inline constexpr unsigned kFilterBCurveShift = 16;             // bits 16-19 (the engine reads 16-22)
inline constexpr unsigned kFilterBTypeShift = 24;              // bits 24-31: 0 low, 1 band, 2 high, 3 reject

// EG3 depth in cents from its 12-bit field. The engine sign-extends the 12 bits
// (0x800 = -2048); the instrument file library reads 2049-4095 as -2047 to -1 and
// keeps 0x800 as +2048. The two differ only at 0x800.
constexpr std::int32_t Eg3DepthSigned(std::uint32_t word) noexcept
{
    const std::int32_t v = static_cast<std::int32_t>(word & 0xFFFu);
    return v >= 2048 ? v - 4096 : v;
}
constexpr std::int32_t Eg3DepthFromFile(std::uint32_t word) noexcept
{
    const std::int32_t v = static_cast<std::int32_t>(word & 0xFFFu);
    return v > 2048 ? v - 4096 : v;
}

}  // namespace orbi::kx
