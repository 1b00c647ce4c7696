// The engine's voice record tagKXVoice (384 bytes, 160 of them) and the disk stream
// window of each voice, tagKXVoiceStream (136 bytes, 160 of them in the shared block
// at +25451; record n belongs to voice n).
//
// Fixed-point conventions: positions and pitch steps have 13 fraction bits (0x2000 =
// one sample; byte offset of a 16-bit sample = (position >> 12) & 0xFFFFE); envelope
// levels and gains are 32-bit with 0x7FFF0000 = full scale (kernels use the high 16
// bits); pan gains 16384 = 1.0; `volume`-type levels are 15-bit.
//
// Ownership of tagKXVoice (the table lives in the arena, 64-byte aligned, so the words
// named atomic below are naturally aligned):
//   engine render thread (MIDI drain, voice set-up, voice loop): writes every field.
//   disk streaming service (message-server thread, through its mapping): only
//     - `playFlags2` (+110): lowered by the quarters it has served, by compare-exchange,
//       never below 0 (a request the engine adds meanwhile stays);
//     - `playFlags` (+108): atomic fetch-or of kPlayLastQuarter / kPlayEndAtMark;
//     - `voiceFlags` (+164): atomic fetch-or / fetch-and of kVoiceStreamService;
//     - `loopBytes` (+8) and `loopEnd` (+160) of a stream that loops inside its preload.
//     The engine increments `playFlags2` and `refillCount` with atomic adds. Nothing else
//     is shared; in particular the service never frees a voice itself: it sets the end
//     bits and the render thread ends the voice.
//   The engine treats every field as untrusted where it indexes, shifts or divides.
#pragma once

#include <cstdint>

#include "platform/arena/arena.h"
#include "shared/kx_record.h"

namespace orbi::kx {

inline constexpr unsigned kVoices = 160;             // voice records in the table
inline constexpr std::uint32_t kVoiceBytes = 384;
inline constexpr std::uint32_t kVoiceTableBytes = kVoices * kVoiceBytes;  // 61,440

// `state` (EG1 stage) and `eg2State`.
inline constexpr std::int16_t kStateAttack = -1;
inline constexpr std::int16_t kStateDecay = 0;
inline constexpr std::int16_t kStateSustain = 1;
inline constexpr std::int16_t kStateRelease = 2;
inline constexpr std::int16_t kStateFree = 3;  // EG1: voice free; EG2: done

// `keyHeld`.
inline constexpr std::uint16_t kKeyReleased = 0;
inline constexpr std::uint16_t kKeyDown = 1;
inline constexpr std::uint16_t kKeySustained = 2;

inline constexpr std::int32_t kLastVoice = INT32_MIN;   // `nextVoice` of a note's last voice
inline constexpr std::uint32_t kWindowNever = 0x7FFFFFFF;  // `windowEnd`: never wrap or end
inline constexpr std::int32_t kFullScale = 0x7FFF0000;     // envelope level, gain

#pragma pack(push, 1)

struct tagKXVoice {
    KernelAddr sampleData;          // +0   samples the kernels read: wave data, preload, then stream ring
    std::uint32_t windowEnd;        // +4   byte offset where the position wraps back by loopBytes
                                    //      (or the voice ends with kVoiceStopAtWindow); kWindowNever
    std::uint32_t loopBytes;        // +8   loop length, bytes
    std::uint32_t position;         // +12  play position, samples << 13
    std::uint32_t pitchStep;        // +16  position step per output sample, << 13
    std::int32_t eg1Level;          // +20  amplitude envelope level, kFullScale = full
    std::int32_t eg1Rate;           // +24  per-sample decrement of eg1Level (negative while attacking)
    std::int32_t gain;              // +28  per-sample amplitude; high 16 bits used
    std::int32_t gainSlope;         // +32  per-sample decrement of gain
    std::int16_t state;             // +36  kState*
    std::uint16_t eg1SustainLevel;  // +38  decay ends when eg1Level >> 16 <= it
    std::uint16_t eg1PeakLevel;     // +40  attack ends when eg1Level >> 16 reaches it
    std::int16_t eg1AttackRate;     // +42  stored attack rate (rate = value << 8); the two-stage
                                    //      16-bit family keeps its second filter state here
    std::uint16_t eg1DecayRate;     // +44  stored decay 1 rate (<< 6), 0xFFFF = none;
                                    //      one-shot voices keep their output shift here
    std::uint16_t eg1SustainRate;   // +46  stored decay 2 rate (<< 4); 0xFFFF = no sustain, 0 = hold
    std::uint16_t eg1ReleaseRate;   // +48  stored release rate (<< 6)
    std::uint16_t keyHeld;          // +50  kKey*
    std::uint16_t channel;          // +52  MIDI channel 0-15
    std::uint16_t key;              // +54  MIDI key
    std::uint16_t pitchRaw;         // +56  pitch step before bend and tuning
    std::int16_t oneShot;           // +58  0 normal; 1 one-shot without envelope; 2 not bent, and
                                    //      skipped while bit 10 of the word at streamOrCount is set
    std::uint32_t pitchBase;        // +60  pitch step before the pitch LFO
    std::uint16_t lfo3Shift;        // +64  pitch LFO depth as a right shift, 16 = none
    std::uint16_t lfo3Source;       // +66  General MIDI: global LFO 0-2; sampler: 1 = follows a controller
    std::uint16_t lfo3Kind;         // +68  0, 3 or 4
    std::uint16_t outShift;         // +70  output right shift of the 16-bit kernels (or a 15-bit
                                    //      output gain for stereo-marked keys with renderer flag 0x20)
    std::uint16_t volume;           // +72  15-bit level after attenuation, pan folding, resonance
    std::uint16_t kernelIndex;      // +74  byte offset into the 66-entry kernel table (KernelIndex())
    union {
        std::int16_t filterState;   // +76  first filter state of the 16-bit kernels;
        std::int16_t eg2AttackRate; //      sampler voices: the stored EG2 attack rate
    };
    std::uint16_t ownIndex;         // +78  the record's own index
    std::uint32_t streamOrCount;    // +80  high-quality kernels: samples played x 4 (the age);
                                    //      16-bit streamed families: KernelAddr of a stream window
    std::uint32_t ringByteMask;     // +84  ringBytes - 1
    std::uint32_t ringPosMask;      // +88  ringBytes x 4096 - 1
    std::uint32_t refillLead;       // +92  byte offset whose crossing makes the next refill request
    std::uint32_t reserved96;       // +96
    std::uint32_t refillMargin;     // +100 bytes; first mark of a two-stage hand-over
    std::uint32_t reserved104;      // +104
    std::uint16_t playFlags;        // +108 kPlay* (atomic: see above)
    std::uint16_t playFlags2;       // +110 refill requests not yet served (atomic)
    KernelAddr streamValue;         // +112 the voice's stream ring (stream record +32)
    std::uint32_t ringBytes;        // +116 stream ring bytes, a power of two (block +25443)
    ServerAddr streamRecord;        // +120 the voice's tagKXVoiceStream in the message server
    KernelAddr instrumentBase;      // +124 the instrument's own KernelAddr (tagKXWave +1869)
    ServerAddr streamRecord2;       // +128 copy of streamRecord
    KernelAddr instrumentBase2;     // +132 copy of instrumentBase
    KernelAddr articulation;        // +136 the case's tagParameters
    KernelAddr globalParms;         // +140 the instrument's tagGlobalParms (tagKXWave +564)
    KernelAddr keyRegions;          // +144 the key's tagKXKeyRegion; its byte 4 = 0x80 marks a stereo key
    KernelAddr instrumentLink;      // +148 tagKXWave +552
    std::int32_t nextVoice;         // +152 next voice of the same note, kLastVoice for the last
    std::uint16_t refillCount;      // +156 all refill requests (wraps)
    std::uint16_t reserved158;      // +158 cleared at note start
    std::uint32_t loopEnd;          // +160 byte offset where an armed loop wraps (streaming service)
    std::uint32_t voiceFlags;       // +164 kVoice* (atomic: see above)
    std::uint16_t volumeRamp;       // +168 EG1 multiplier in use, ramped toward volumeTarget
    std::uint16_t volumeRampPrev;   // +170 volumeRamp of the previous block
    std::int32_t pendingOut;        // +172 float kernels: product of the previous sample
    std::uint16_t panTargetL;       // +176 left pan gain target, 16384 = 1.0
    std::uint16_t panL;             // +178 left pan gain in use
    std::uint16_t panTargetR;       // +180 right pan gain target
    std::uint16_t panR;             // +182 right pan gain in use
    std::uint16_t attenGain;        // +184 level before pan folding
    std::uint16_t velocity;         // +186 note-on velocity; bit 15 = release-trigger voice
    std::uint32_t mixerOffset;      // +188 byte offset of the voice's mixer channel buffer (channel x 2080)
    std::uint64_t wordMask;         // +192 both halves 0xFFFF0000
    std::uint64_t lowMask;          // +200 low half 0xFFFFFFFF, high half 0
    std::uint64_t scratch[2];       // +208 block-local scratch of the filtered kernels
    std::uint32_t resonanceRamp;    // +224 resonance coefficient in use (16 bits used)
    std::uint32_t filterScratch;    // +228 cleared by the filter set-up
    std::int32_t svfLowPrev[2];     // +232 first filter stage state
    std::int32_t svfBand[2];        // +240
    std::int32_t svfLow[2];         // +248
    std::int32_t eg2Level;          // +256 filter envelope level
    std::int32_t eg2Rate;           // +260 per-sample decrement of eg2Level
    std::int32_t eg2Out;            // +264 per-sample cutoff coefficient (high 16 bits used)
    std::int32_t eg2Slope;          // +268 per-sample decrement of eg2Out
    std::int16_t eg2State;          // +272 kState*, kStateFree = done
    std::uint16_t eg2SustainLevel;  // +274
    std::uint16_t eg2PeakLevel;     // +276
    std::uint16_t eg2DecayRate;     // +278 (<< 6), 0xFFFF = none
    std::uint16_t eg2SustainRate;   // +280 (<< 4); 0xFFFF = no sustain, 0 = hold
    std::uint16_t eg2ReleaseRate;   // +282 (<< 6)
    std::uint16_t cutoffBase;       // +284 cutoff at note start, 0-8128
    std::uint16_t cutoffRamp;       // +286 EG2 multiplier in use, ramped toward cutoffTarget
    std::uint16_t resonanceGain;    // +288 level compensation for resonance, 0xFFFF = none
    std::uint16_t volumeBeforeResonance;  // +290
    std::uint32_t resonanceTarget;  // +292 resonance coefficient target (16 bits used)
    std::uint16_t lfo3Rate;         // +296 pitch LFO step per block (EG3 rate during the delay)
    std::int16_t lfo3Value;         // +298 triangle value
    std::uint8_t lfo3Down;          // +300 1 while descending
    std::uint8_t lfo3ShiftAfterDelay;    // +301
    std::uint16_t lfo3RateAfterDelay;    // +302
    KernelAddr portState;           // +304 the voice's tagKXPortState; also the port's identity
    std::uint32_t keyGroup;         // +308 exclusive group of the case, zero-extended
    std::uint32_t mixerPair;        // +312 mixer input pair 0-15 (pair activity flag)
    std::uint16_t volumeTarget;     // +316 volume with the amplitude LFO
    std::uint16_t cutoffTarget;     // +318 cutoffBase with the filter LFO
    std::uint16_t lfo2Shift;        // +320 filter LFO depth as a right shift, 16 = none
    std::uint16_t reserved322;      // +322
    std::uint16_t lfo2Kind;         // +324 0, 3 or 4
    std::uint16_t lfo2Rate;         // +326
    std::int16_t lfo2Value;         // +328
    std::uint8_t lfo2Down;          // +330
    std::uint8_t lfo2ShiftAfterDelay;    // +331
    std::uint16_t lfo2RateAfterDelay;    // +332
    std::uint16_t lfo2On;           // +334 1 while the filter LFO runs
    std::uint16_t lfo1Shift;        // +336 amplitude LFO depth as a right shift, 16 = none
    std::uint16_t lfo1Controlled;   // +338 1 when the depth follows a controller
    std::uint16_t lfo1Kind;         // +340 0, 3 or 4
    std::uint16_t lfo1Rate;         // +342
    std::int16_t lfo1Value;         // +344
    std::uint8_t lfo1Down;          // +346
    std::uint8_t lfo1ShiftAfterDelay;    // +347
    std::uint16_t lfo1RateAfterDelay;    // +348
    std::uint16_t lfo1On;           // +350 1 while the amplitude LFO runs
    std::int32_t svf2LowPrev[2];    // +352 second filter stage state
    std::int32_t svf2Band[2];       // +360
    std::int32_t svf2Low[2];        // +368
    std::uint8_t reserved376[8];    // +376
};
ORBI_KX_RECORD(tagKXVoice, 384);
ORBI_KX_AT(tagKXVoice, sampleData, 0);
ORBI_KX_AT(tagKXVoice, windowEnd, 4);
ORBI_KX_AT(tagKXVoice, loopBytes, 8);
ORBI_KX_AT(tagKXVoice, position, 12);
ORBI_KX_AT(tagKXVoice, pitchStep, 16);
ORBI_KX_AT(tagKXVoice, eg1Level, 20);
ORBI_KX_AT(tagKXVoice, eg1Rate, 24);
ORBI_KX_AT(tagKXVoice, gain, 28);
ORBI_KX_AT(tagKXVoice, gainSlope, 32);
ORBI_KX_AT(tagKXVoice, state, 36);
ORBI_KX_AT(tagKXVoice, eg1SustainLevel, 38);
ORBI_KX_AT(tagKXVoice, eg1PeakLevel, 40);
ORBI_KX_AT(tagKXVoice, eg1AttackRate, 42);
ORBI_KX_AT(tagKXVoice, eg1DecayRate, 44);
ORBI_KX_AT(tagKXVoice, eg1SustainRate, 46);
ORBI_KX_AT(tagKXVoice, eg1ReleaseRate, 48);
ORBI_KX_AT(tagKXVoice, keyHeld, 50);
ORBI_KX_AT(tagKXVoice, channel, 52);
ORBI_KX_AT(tagKXVoice, key, 54);
ORBI_KX_AT(tagKXVoice, pitchRaw, 56);
ORBI_KX_AT(tagKXVoice, oneShot, 58);
ORBI_KX_AT(tagKXVoice, pitchBase, 60);
ORBI_KX_AT(tagKXVoice, lfo3Shift, 64);
ORBI_KX_AT(tagKXVoice, lfo3Source, 66);
ORBI_KX_AT(tagKXVoice, lfo3Kind, 68);
ORBI_KX_AT(tagKXVoice, outShift, 70);
ORBI_KX_AT(tagKXVoice, volume, 72);
ORBI_KX_AT(tagKXVoice, kernelIndex, 74);
ORBI_KX_AT(tagKXVoice, filterState, 76);
ORBI_KX_AT(tagKXVoice, eg2AttackRate, 76);
ORBI_KX_AT(tagKXVoice, ownIndex, 78);
ORBI_KX_AT(tagKXVoice, streamOrCount, 80);
ORBI_KX_AT(tagKXVoice, ringByteMask, 84);
ORBI_KX_AT(tagKXVoice, ringPosMask, 88);
ORBI_KX_AT(tagKXVoice, refillLead, 92);
ORBI_KX_AT(tagKXVoice, refillMargin, 100);
ORBI_KX_AT(tagKXVoice, playFlags, 108);
ORBI_KX_AT(tagKXVoice, playFlags2, 110);
ORBI_KX_AT(tagKXVoice, streamValue, 112);
ORBI_KX_AT(tagKXVoice, ringBytes, 116);
ORBI_KX_AT(tagKXVoice, streamRecord, 120);
ORBI_KX_AT(tagKXVoice, instrumentBase, 124);
ORBI_KX_AT(tagKXVoice, streamRecord2, 128);
ORBI_KX_AT(tagKXVoice, instrumentBase2, 132);
ORBI_KX_AT(tagKXVoice, articulation, 136);
ORBI_KX_AT(tagKXVoice, globalParms, 140);
ORBI_KX_AT(tagKXVoice, keyRegions, 144);
ORBI_KX_AT(tagKXVoice, instrumentLink, 148);
ORBI_KX_AT(tagKXVoice, nextVoice, 152);
ORBI_KX_AT(tagKXVoice, refillCount, 156);
ORBI_KX_AT(tagKXVoice, reserved158, 158);
ORBI_KX_AT(tagKXVoice, loopEnd, 160);
ORBI_KX_AT(tagKXVoice, voiceFlags, 164);
ORBI_KX_AT(tagKXVoice, volumeRamp, 168);
ORBI_KX_AT(tagKXVoice, volumeRampPrev, 170);
ORBI_KX_AT(tagKXVoice, pendingOut, 172);
ORBI_KX_AT(tagKXVoice, panTargetL, 176);
ORBI_KX_AT(tagKXVoice, panL, 178);
ORBI_KX_AT(tagKXVoice, panTargetR, 180);
ORBI_KX_AT(tagKXVoice, panR, 182);
ORBI_KX_AT(tagKXVoice, attenGain, 184);
ORBI_KX_AT(tagKXVoice, velocity, 186);
ORBI_KX_AT(tagKXVoice, mixerOffset, 188);
ORBI_KX_AT(tagKXVoice, wordMask, 192);
ORBI_KX_AT(tagKXVoice, lowMask, 200);
ORBI_KX_AT(tagKXVoice, scratch, 208);
ORBI_KX_AT(tagKXVoice, resonanceRamp, 224);
ORBI_KX_AT(tagKXVoice, filterScratch, 228);
ORBI_KX_AT(tagKXVoice, svfLowPrev, 232);
ORBI_KX_AT(tagKXVoice, svfBand, 240);
ORBI_KX_AT(tagKXVoice, svfLow, 248);
ORBI_KX_AT(tagKXVoice, eg2Level, 256);
ORBI_KX_AT(tagKXVoice, eg2Rate, 260);
ORBI_KX_AT(tagKXVoice, eg2Out, 264);
ORBI_KX_AT(tagKXVoice, eg2Slope, 268);
ORBI_KX_AT(tagKXVoice, eg2State, 272);
ORBI_KX_AT(tagKXVoice, eg2SustainLevel, 274);
ORBI_KX_AT(tagKXVoice, eg2PeakLevel, 276);
ORBI_KX_AT(tagKXVoice, eg2DecayRate, 278);
ORBI_KX_AT(tagKXVoice, eg2SustainRate, 280);
ORBI_KX_AT(tagKXVoice, eg2ReleaseRate, 282);
ORBI_KX_AT(tagKXVoice, cutoffBase, 284);
ORBI_KX_AT(tagKXVoice, cutoffRamp, 286);
ORBI_KX_AT(tagKXVoice, resonanceGain, 288);
ORBI_KX_AT(tagKXVoice, volumeBeforeResonance, 290);
ORBI_KX_AT(tagKXVoice, resonanceTarget, 292);
ORBI_KX_AT(tagKXVoice, lfo3Rate, 296);
ORBI_KX_AT(tagKXVoice, lfo3Value, 298);
ORBI_KX_AT(tagKXVoice, lfo3Down, 300);
ORBI_KX_AT(tagKXVoice, lfo3ShiftAfterDelay, 301);
ORBI_KX_AT(tagKXVoice, lfo3RateAfterDelay, 302);
ORBI_KX_AT(tagKXVoice, portState, 304);
ORBI_KX_AT(tagKXVoice, keyGroup, 308);
ORBI_KX_AT(tagKXVoice, mixerPair, 312);
ORBI_KX_AT(tagKXVoice, volumeTarget, 316);
ORBI_KX_AT(tagKXVoice, cutoffTarget, 318);
ORBI_KX_AT(tagKXVoice, lfo2Shift, 320);
ORBI_KX_AT(tagKXVoice, lfo2Kind, 324);
ORBI_KX_AT(tagKXVoice, lfo2Rate, 326);
ORBI_KX_AT(tagKXVoice, lfo2Value, 328);
ORBI_KX_AT(tagKXVoice, lfo2Down, 330);
ORBI_KX_AT(tagKXVoice, lfo2ShiftAfterDelay, 331);
ORBI_KX_AT(tagKXVoice, lfo2RateAfterDelay, 332);
ORBI_KX_AT(tagKXVoice, lfo2On, 334);
ORBI_KX_AT(tagKXVoice, lfo1Shift, 336);
ORBI_KX_AT(tagKXVoice, lfo1Controlled, 338);
ORBI_KX_AT(tagKXVoice, lfo1Kind, 340);
ORBI_KX_AT(tagKXVoice, lfo1Rate, 342);
ORBI_KX_AT(tagKXVoice, lfo1Value, 344);
ORBI_KX_AT(tagKXVoice, lfo1Down, 346);
ORBI_KX_AT(tagKXVoice, lfo1ShiftAfterDelay, 347);
ORBI_KX_AT(tagKXVoice, lfo1RateAfterDelay, 348);
ORBI_KX_AT(tagKXVoice, lfo1On, 350);
ORBI_KX_AT(tagKXVoice, svf2LowPrev, 352);
ORBI_KX_AT(tagKXVoice, svf2Band, 360);
ORBI_KX_AT(tagKXVoice, svf2Low, 368);

// Words shared with the streaming service are naturally aligned in a 64-byte aligned table.
static_assert(offsetof(tagKXVoice, playFlags) % 2 == 0 && offsetof(tagKXVoice, playFlags2) % 2 == 0);
static_assert(offsetof(tagKXVoice, refillCount) % 2 == 0 && offsetof(tagKXVoice, voiceFlags) % 4 == 0);
static_assert(kVoiceBytes % 64 == 0);

// `playFlags` (+108).
inline constexpr std::uint16_t kPlaySampler = 0x1;        // own LFOs, sampler level path, HQ interpolation
inline constexpr std::uint16_t kPlayPreload = 0x2;        // reading the preload
inline constexpr std::uint16_t kPlayLastQuarter = 0x4;    // the data after the current ring quarter is the last (service)
inline constexpr std::uint16_t kPlayEndAtMark = 0x8;      // end the voice at the next mark (service)
inline constexpr std::uint16_t kPlayStreamed = 0x10;
inline constexpr std::uint16_t kPlayRampPan = 0x20;
inline constexpr std::uint16_t kPlayReserved = 0x40;      // being set up; a free voice keeps its flags
inline constexpr std::uint16_t kPlayTwoStage = 0x80;      // two-stage hand-over
inline constexpr std::uint16_t kPlayFirstStageDone = 0x100;
inline constexpr std::uint16_t kPlayTwoStageB = 0x200;
inline constexpr std::uint16_t kPlayNoRefill = 0x400;     // wave wholly in memory, or second voice of a stereo wave
inline constexpr std::uint16_t kPlayKeepPreload = 0x800;  // loop from the loop record
inline constexpr std::uint16_t kPlayHoldToLoop = 0x1000;  // hold the envelope until the loop start
inline constexpr std::uint16_t kPlayLoopReached = 0x2000;
inline constexpr std::uint16_t kPlayLoopAfterStart = 0x4000;
inline constexpr std::uint16_t kPlayLoopArmed = 0x8000;
inline constexpr std::uint16_t kPlayNoteOnMono = 0x73;    // written by the sampler note-on
inline constexpr std::uint16_t kPlayNoteOnSecond = 0x463; // second voice of a stereo wave

// `voiceFlags` (+164).
inline constexpr std::uint32_t kVoiceForced = 0x1;          // forced fast release (stolen)
inline constexpr std::uint32_t kVoicePairLevel = 0x2;       // level scaled by the pan gain (stereo key)
inline constexpr std::uint32_t kVoiceFilterOn = 0x4;        // filter and EG2 on
inline constexpr std::uint32_t kVoiceFilterFixed = 0x8;
inline constexpr unsigned kVoiceCutoffControllerShift = 4;  // bits 4-10: controller of the cutoff,
inline constexpr std::uint32_t kVoiceCutoffControllerMask = 0x7F0;  // 127 = channel pressure, 0 = none
inline constexpr std::uint32_t kVoiceFilterType0 = 0x800;   // 0x800 << filter type (0-3)
inline constexpr std::uint32_t kVoiceLfo3DelayOver = 0x8000;
inline constexpr std::uint32_t kVoiceSelfMask = 0x10000;    // a repeat of the key at higher velocity cuts it
inline constexpr std::uint32_t kVoiceStopAtWindow = 0x20000;
inline constexpr std::uint32_t kVoiceStreamService = 0x40000;  // being serviced by the streaming service
inline constexpr std::uint32_t kVoiceLfo2DelayOver = 0x80000;
inline constexpr std::uint32_t kVoiceLfo1DelayOver = 0x100000;
inline constexpr std::uint32_t kVoiceTwoStageLowpass = 0x200000;
inline constexpr std::uint32_t kVoiceStereoPair = 0x400000;

// Render kernel table: 66 entries of 4 bytes, indexed by `kernelIndex` as a byte
// offset = family x 24 + destination x 4. Destinations: side 0 centre, 1 left, 2 right,
// plus 3 for "no send". Families 0-8: 16-bit kernels, 9 empty, 10 high quality.
inline constexpr unsigned kKernelFamilies = 11;
inline constexpr unsigned kKernelEntries = 66;
inline constexpr unsigned kKernelFamilyStride = 24;     // bytes per family
inline constexpr unsigned kKernelNoSend = 12;           // bytes added for the no-send destinations
inline constexpr unsigned kKernelSideLeft = 4;
inline constexpr unsigned kKernelSideRight = 8;
inline constexpr unsigned kKernelFamilyHighQuality = 10;

// The kernel index of (family, no-send, side 0 centre / 1 left / 2 right). A family
// outside the table renders as the high-quality family; a side above 2 counts as centre.
constexpr std::uint16_t KernelIndex(unsigned family, bool noSend, unsigned side) noexcept
{
    if (family >= kKernelFamilies)
        family = kKernelFamilyHighQuality;
    if (side > 2)
        side = 0;
    return static_cast<std::uint16_t>(family * kKernelFamilyStride + (noSend ? kKernelNoSend : 0) + side * 4);
}
constexpr unsigned KernelFamily(std::uint16_t index) noexcept { return index / kKernelFamilyStride; }
constexpr bool KernelNoSend(std::uint16_t index) noexcept { return (index % kKernelFamilyStride) >= kKernelNoSend; }
constexpr unsigned KernelSide(std::uint16_t index) noexcept { return ((index % kKernelFamilyStride) % kKernelNoSend) / 4; }

// The disk stream window of a voice. The note start (render thread) writes the whole
// record; afterwards only the streaming service (message-server thread) changes it.
// The renderer does not read it. "File" offsets are positions in the Orb file.
struct tagKXVoiceStream {
    std::uint16_t flags;            // +0   kStream*
    std::uint32_t dataStart;        // +2   file offset of the wave's data (wave record +14)
    std::uint32_t readOffset;       // +6   file offset of the next read
    std::uint32_t bytesLeft;        // +10  bytes still to read; 0 = everything read
    std::uint32_t refillBytes;      // +14  refill size (block +25392); extra bytes per refill
                                    //      while a loop repeats
    std::uint32_t repeatCount;      // +18  block +25439 >> (block +25400 & 31); counted down
    std::uint32_t ringWrite;        // +22  ring write offset, bytes (0 at note start)
    std::uint16_t reserved26;       // +26
    ServerAddr ringServer;          // +28  the stream ring in the message server
    KernelAddr ring;                // +32  the stream ring (copied into the voice's streamValue)
    std::uint32_t packetCoding;     // +36  non-zero: packet-coded wave (wave record +30)
    std::uint32_t samplesPerPacket; // +40  wave record +38
    std::uint32_t packetsLeft;      // +44  wave record +76
    std::uint8_t nextSchemeLeft;    // +48  wave record +80
    std::uint8_t nextSchemeRight;   // +49  wave record +81
    std::uint32_t loopLength;       // +50  samples
    std::uint32_t loopRemaining;    // +54  loop start past the preload, or the loop end beyond it
    std::uint32_t loopStartOffset;  // +58  file offset of the loop start (packet-coded: wave +22)
    std::uint32_t loopStartDecoded; // +62  packet-coded: wave record +50
    std::uint32_t loopStartPacket;  // +66  packet-coded: wave record +58
    std::uint32_t loopEndPacket;    // +70  packet-coded: wave record +62
    std::uint8_t loopSchemeLeft;    // +74  wave record +66
    std::uint8_t loopSchemeRight;   // +75  wave record +67
    std::int16_t loopState[4];      // +76  decoder states at the loop start (wave record +68-+74)
    std::uint16_t loopRestart;      // +84  0 at note start
    std::int16_t savedState[4];     // +86  0 at note start except for the second record of a pair
    std::uint32_t cacheSamples;     // +94  wave +38 - wave +50
    std::uint32_t cachePacketSamples;  // +98 wave +54 + 1
    std::uint32_t cacheBuffer;      // +102 the 4,096-byte loop buffer (the service's own address)
    std::uint32_t preloadLoopStart; // +106 with kStreamLoopInPreload: ServerAddr of the loop start
                                    //      in the preload (packet-coded waves: cache words)
    std::uint32_t decoderState;     // +110 0 at note start
    std::uint32_t reserved114;      // +114
    std::uint16_t voiceIndex;       // +118
    ServerAddr partnerServer;       // +120 first record of a stereo pair: the second record
    KernelAddr partner;             // +124
    ServerAddr waveServer;          // +128 the case's wave record (tagRegion +22)
    std::uint32_t fileToken;        // +132 token: the open Orb file (wave +102 or tagKXWave +530)
};
ORBI_KX_RECORD(tagKXVoiceStream, 136);
ORBI_KX_AT(tagKXVoiceStream, flags, 0);
ORBI_KX_AT(tagKXVoiceStream, dataStart, 2);
ORBI_KX_AT(tagKXVoiceStream, readOffset, 6);
ORBI_KX_AT(tagKXVoiceStream, bytesLeft, 10);
ORBI_KX_AT(tagKXVoiceStream, refillBytes, 14);
ORBI_KX_AT(tagKXVoiceStream, repeatCount, 18);
ORBI_KX_AT(tagKXVoiceStream, ringWrite, 22);
ORBI_KX_AT(tagKXVoiceStream, ringServer, 28);
ORBI_KX_AT(tagKXVoiceStream, ring, 32);
ORBI_KX_AT(tagKXVoiceStream, packetCoding, 36);
ORBI_KX_AT(tagKXVoiceStream, samplesPerPacket, 40);
ORBI_KX_AT(tagKXVoiceStream, packetsLeft, 44);
ORBI_KX_AT(tagKXVoiceStream, nextSchemeLeft, 48);
ORBI_KX_AT(tagKXVoiceStream, nextSchemeRight, 49);
ORBI_KX_AT(tagKXVoiceStream, loopLength, 50);
ORBI_KX_AT(tagKXVoiceStream, loopRemaining, 54);
ORBI_KX_AT(tagKXVoiceStream, loopStartOffset, 58);
ORBI_KX_AT(tagKXVoiceStream, loopStartDecoded, 62);
ORBI_KX_AT(tagKXVoiceStream, loopStartPacket, 66);
ORBI_KX_AT(tagKXVoiceStream, loopEndPacket, 70);
ORBI_KX_AT(tagKXVoiceStream, loopSchemeLeft, 74);
ORBI_KX_AT(tagKXVoiceStream, loopSchemeRight, 75);
ORBI_KX_AT(tagKXVoiceStream, loopState, 76);
ORBI_KX_AT(tagKXVoiceStream, loopRestart, 84);
ORBI_KX_AT(tagKXVoiceStream, savedState, 86);
ORBI_KX_AT(tagKXVoiceStream, cacheSamples, 94);
ORBI_KX_AT(tagKXVoiceStream, cachePacketSamples, 98);
ORBI_KX_AT(tagKXVoiceStream, cacheBuffer, 102);
ORBI_KX_AT(tagKXVoiceStream, preloadLoopStart, 106);
ORBI_KX_AT(tagKXVoiceStream, decoderState, 110);
ORBI_KX_AT(tagKXVoiceStream, voiceIndex, 118);
ORBI_KX_AT(tagKXVoiceStream, partnerServer, 120);
ORBI_KX_AT(tagKXVoiceStream, partner, 124);
ORBI_KX_AT(tagKXVoiceStream, waveServer, 128);
ORBI_KX_AT(tagKXVoiceStream, fileToken, 132);

#pragma pack(pop)

// Stream record flags (+0). Bits 8 and 10-14 are the streaming service's state bits.
inline constexpr std::uint16_t kStreamWasSampler = 0x4;
inline constexpr std::uint16_t kStreamPacketCoded = 0x8;
inline constexpr std::uint16_t kStreamStereo = 0x10;
inline constexpr std::uint16_t kStreamLooped = 0x20;
inline constexpr std::uint16_t kStreamLoopInPreload = 0x40;
inline constexpr std::uint16_t kStreamShortLoop = 0x80;
inline constexpr std::uint16_t kStreamPreloadLoop = 0x200;
inline constexpr std::uint16_t kStreamServicing = 0x1000;   // set while the service works on it
inline constexpr std::uint16_t kStreamFirstFill = 0x2000;
inline constexpr std::uint16_t kStreamOneCasePerKey = 0x8000;

inline constexpr std::uint32_t kVoiceStreamBytes = 136;

}  // namespace orbi::kx
