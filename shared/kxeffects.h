// Parameter blocks of the engine's four built-in effects (reverb, chorus/modulation,
// tap delay/auto-pan, contour EQ), their preset rows and identities.
//
// An effect instance is one block of engine memory, zero-filled when the effect is
// inserted. Its leading part, the parameter block, is what user mode (the effect editors,
// mixer persistence) reads, writes and saves; the engine keeps its private state after it.
// The engine writes every field of a parameter block except the register value bytes,
// which user mode and the controller path write; the engine writes those only when a
// preset row loads (and the row-number register when it settles a selection).
// Everything in an instance is untrusted on the render path: indices are masked and shift
// counts clamped where they are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include "shared/kx_mixer.h"

namespace orbi::kxfx {

using orbi::kx::tagMAREG;

// ---- identities ----------------------------------------------------------------------

constexpr std::uint32_t kReverbId = 256;
constexpr std::uint32_t kChorusId = 257;
constexpr std::uint32_t kTapDelayId = 258;
constexpr std::uint32_t kContourEqId = 259;

// Descriptor values of the built-in effects (names are 32-byte fields, zero-terminated).
constexpr char kReverbName[] = "TQE1 Reverb/Multi (Stereo)";
constexpr char kChorusName[] = "TQE2 Chorus/Mod (Stereo)";
constexpr char kTapDelayName[] = "TQE3 Tap/Delay (Stereo) ";  // the trailing blank is part of it
constexpr char kContourEqName[] = "TQE4 EQ (Stereo Contour)";
constexpr std::uint32_t kBuiltinFlags = 3;  // stereo effect, built in
constexpr std::uint32_t kBuiltinKind = 3;

constexpr std::uint32_t kReverbInstanceBytes = 734744;
constexpr std::uint32_t kChorusInstanceBytes = 734744;
constexpr std::uint32_t kTapDelayInstanceBytes = 722536;
constexpr std::uint32_t kContourEqInstanceBytes = 13760;
constexpr std::uint32_t kReverbParamBytes = 1288;
constexpr std::uint32_t kChorusParamBytes = 1288;
constexpr std::uint32_t kTapDelayParamBytes = 1432;
constexpr std::uint32_t kContourEqParamBytes = 1288;

// Effect-context mode bits handed to create: 1 input channel, 4 aux bus (+8 extra bit).
constexpr std::uint32_t kContextModeBus = 4;

// Eleven delay areas of 65544 bytes (16384 samples and a two-sample guard) end every
// instance of the reverb, the chorus and the tap delay.
constexpr std::uint32_t kDelayAreaCount = 11;
constexpr std::uint32_t kDelayAreaBytes = 65544;
constexpr std::uint32_t kModFxDelayAreaOffset = 13760;   // reverb and chorus
constexpr std::uint32_t kTapDelayAreaOffset = 1552;      // tap delay

// Ready word: the engine writes the effect id here on every call (the token of its preset
// rows); the editors list and choose built-in programs only while it is nonzero. It lies just
// before the delay areas, in memory the parameter block does not cover.
constexpr std::uint32_t kTapDelayReadyOffset = 1548;
constexpr std::uint32_t kModFxReadyOffset = 13756;       // reverb, chorus
static_assert(kTapDelayReadyOffset + 4 == kTapDelayAreaOffset && kModFxReadyOffset + 4 == kModFxDelayAreaOffset);

// ---- flags word (+0 of every parameter block) -----------------------------------------

constexpr std::uint32_t kFlagRowLoaded = 1u << 1;
constexpr std::uint32_t kFlagGlideBetweenBlocks = 1u << 2;  // set by create
constexpr std::uint32_t kFlagKeepRegisters = 1u << 3;
constexpr unsigned kFlagRowShift = 4;                        // bits 4-10: row index
constexpr std::uint32_t kFlagRowMask = 0x7Fu << kFlagRowShift;
constexpr std::uint32_t kFlagSmoothing = 1u << 13;
constexpr std::uint32_t kFlagRowSelected = 1u << 15;
constexpr std::uint32_t kFlagTankGliding = 0x3Fu << 22;      // lines 10..5 (reverb, chorus); taps 4..1 in bits 24-27
constexpr std::uint32_t kFlagDiffuserGliding = 0xFu << 28;   // lines 4..1

// Mode word (+8).
constexpr std::uint32_t kModeModulation1 = 1u << 0;  // reverb, chorus; tap delay: speed law 1
constexpr std::uint32_t kModeModulation2 = 1u << 1;  // reverb, chorus; tap delay: speed law 2
constexpr std::uint32_t kModeContourOnly = 1u << 2;  // reverb only
constexpr std::uint32_t kModeClip = 1u << 4;         // set when a result saturated

#pragma pack(push, 1)

// One automatable register: the mixer's register record (only the value byte is read here).
using KxFxRegister = tagMAREG;

// Gains of one all-pass stage: signed Q15 g0 and g1, each stored twice (high half of
// dwords 0/1, low half of dwords 2/3).
struct KxFxStageGains {
    std::uint32_t g0High;
    std::uint32_t g1High;
    std::uint32_t g0Low;
    std::uint32_t g1Low;
};
static_assert(sizeof(KxFxStageGains) == 16);

struct KxFxOscillator {
    std::uint32_t depth;
    std::uint32_t step;
    std::uint32_t offset;      // bytes
    std::uint32_t phase;
    std::uint32_t direction;   // 0 rising
};
static_assert(sizeof(KxFxOscillator) == 20);

struct KxFxPair {
    std::int32_t a;
    std::int32_t b;
};
static_assert(sizeof(KxFxPair) == 8);

// Register offsets of the reverb, chorus and EQ block (value byte of each register).
enum ModFxReg : std::uint32_t {
    kRegInputSelect = 636,  // bit 5 left, bit 6 right
    kRegWetOutput = 644,    // bit 5 left, bit 6 right (chorus: also enables the chains; EQ: band processing)
    kRegDryOutput = 652,
    kRegInputLevel = 660,
    kRegWetLevel = 668,     // EQ: output level
    kRegDryLevel = 676,
    kRegRoomSize = 684,     // chorus: size
    kRegPreDelay = 692,     // chorus: feedback
    kRegDecay = 700,
    kRegDamping = 708,
    kRegDiffusion = 716,
    kRegRow = 724,
    kRegHigh = 732,
    kRegMid = 740,
    kRegLow = 748,
    kRegCrossover = 756,
    kRegModDepth = 764,
    kRegModSpeed = 772,
};
constexpr std::uint32_t kRegChorusFeedback = kRegPreDelay;
constexpr std::uint32_t kModFxFirstReg = 636;
constexpr std::uint32_t kModFxRegCount = 18;

// Parameter block of the reverb (and of the chorus and the EQ, which share its layout).
struct KxModFxBlock {
    std::uint32_t flags;              // +0
    std::uint32_t shiftWord;          // +4  bits 0-3 input shift, 4-7 contour low-pass shift,
                                      //     8-14/16-22 size bounds, 24-27 decay curve
    std::uint32_t modeWord;           // +8  modulation modes, contour-only, clip, bounds (bits 8-14/16-22),
                                      //     chorus depth scale (bits 24-30)
    std::uint32_t word12;             // +12 reverb: pre-delay write index (low word) and read index
                                      //     (high word); chorus: oscillator 1 step target
    std::uint32_t writeIndex[10];     // +16 lines 1-10, bytes (chorus: +36 holds Q, +40 holds P)
    std::uint32_t readIndex[10];      // +56
    KxFxStageGains gains[10];         // +96
    std::uint32_t tapShift[4];        // +256 low-pass shifts of T1, T2, T3, T5/M
    std::int32_t wetLevel;            // +272 current (EQ: output level)
    std::int32_t dryLevel;            // +276 current
    std::uint32_t taps[8];            // +280 T1 offset, stage 8 output shift, T2 offset, T2 shift,
                                      //      T3 offset, T3 shift, T5 offset, T5 shift
    std::int32_t contourGain[3];      // +312 current high, low, mid (x 65536)
    std::uint32_t echoIndex[6];       // +324 write/read index of echo buffers A, B, C
    KxFxOscillator osc[2];            // +348
    std::uint32_t mask[2];            // +388 applied to the delayed pair (low, high)
    KxFxPair dampShift[10];           // +396 first dword used
    KxFxPair feedback[10];            // +476
    KxFxPair dampState[10];           // +556
    KxFxRegister regs[kModFxRegCount];  // +636 .. +779
    // Engine state kept with the parameters (saved and restored with them).
    std::int32_t wetTarget;           // +780
    std::int32_t dryTarget;           // +784
    std::int32_t contourTarget[3];    // +788 high, low, mid
    std::uint32_t depthTarget[2];     // +800
    std::int32_t prevInput[2];        // +808 left, right
    std::int32_t contourState[2];     // +816 left, right
    std::int32_t tapState[6];         // +824 T1, T2, T3, T5, T4, M
    std::uint32_t clipBlocks;         // +848
    std::int32_t smoothState[2];      // +852 left, right
    std::uint8_t cached[kModFxRegCount];  // +860 last value seen of each register
    std::uint8_t reserved[1288 - 878];
};
static_assert(sizeof(KxModFxBlock) == 1288);
static_assert(offsetof(KxModFxBlock, shiftWord) == 4);
static_assert(offsetof(KxModFxBlock, modeWord) == 8);
static_assert(offsetof(KxModFxBlock, word12) == 12);
static_assert(offsetof(KxModFxBlock, writeIndex) == 16);
static_assert(offsetof(KxModFxBlock, readIndex) == 56);
static_assert(offsetof(KxModFxBlock, gains) == 96);
static_assert(offsetof(KxModFxBlock, tapShift) == 256);
static_assert(offsetof(KxModFxBlock, wetLevel) == 272);
static_assert(offsetof(KxModFxBlock, dryLevel) == 276);
static_assert(offsetof(KxModFxBlock, taps) == 280);
static_assert(offsetof(KxModFxBlock, contourGain) == 312);
static_assert(offsetof(KxModFxBlock, echoIndex) == 324);
static_assert(offsetof(KxModFxBlock, osc) == 348);
static_assert(offsetof(KxModFxBlock, osc) + sizeof(KxFxOscillator) == 368);
static_assert(offsetof(KxModFxBlock, mask) == 388);
static_assert(offsetof(KxModFxBlock, dampShift) == 396);
static_assert(offsetof(KxModFxBlock, feedback) == 476);
static_assert(offsetof(KxModFxBlock, dampState) == 556);
static_assert(offsetof(KxModFxBlock, regs) == kModFxFirstReg);
static_assert(offsetof(KxModFxBlock, wetTarget) == 780);
static_assert(offsetof(KxModFxBlock, clipBlocks) == 848);
static_assert(offsetof(KxModFxBlock, cached) == 860);

// Register offsets of the tap delay.
enum TapReg : std::uint32_t {
    kTapRegMode = 612,         // bit 5 auto-pan/pass-through on tap 1, bit 6 on tap 2
    kTapRegInputSelect = 620,
    kTapRegWetOutput = 628,
    kTapRegDryOutput = 636,
    kTapRegInputLevel = 644,
    kTapRegWetLevel = 652,
    kTapRegDryLevel = 660,
    kTapRegRow = 708,
    kTapRegHigh = 716,
    kTapRegMid = 724,
    kTapRegLow = 732,
    kTapRegCrossover = 740,
    kTapRegPanDepth = 748,
    kTapRegPanSpeed = 756,
    kTapRegTap1 = 764,         // tap k (0-3): kTapRegTap1 + 40 k + 8 x {length, feedback, tone, pan, level}
};
constexpr std::uint32_t kTapFirstReg = 612;
constexpr std::uint32_t kTapRegCount = 39;  // +612 .. +923
constexpr std::uint32_t tapReg(unsigned tap, unsigned field) { return kTapRegTap1 + 40 * tap + 8 * field; }
enum TapField : unsigned { kTapLength = 0, kTapFeedback = 1, kTapTone = 2, kTapPan = 3, kTapLevel = 4 };

struct KxTapPair {
    std::uint32_t a;
    std::uint32_t b;
};
static_assert(sizeof(KxTapPair) == 8);

// Parameter block of the tap delay.
struct KxTapDelayBlock {
    std::uint32_t flags;              // +0  (gliding bits: 27 tap 1 ... 24 tap 4)
    std::uint32_t shiftWord;          // +4  bits 0-3 input shift, 4-7 contour shift, 8-14/16-22 length bounds
    std::uint32_t modeWord;           // +8  speed law 1/2, clip
    std::uint32_t panStepTarget;      // +12
    std::uint32_t writeIndex;         // +16 bytes
    std::uint32_t unused20[9];
    std::uint32_t readIndex[4];       // +56 bytes
    std::uint32_t unused72[6];
    KxTapPair feedbackGain[4];        // +96 current, target
    std::uint32_t baseLength[4];      // +128 bytes
    std::uint32_t panHold;            // +144
    std::uint32_t unused148[3];
    std::int32_t contourRight;        // +160
    std::uint32_t unused164;
    std::int32_t contourLeft;         // +168
    std::uint32_t unused172[25];
    std::int32_t wetLevel;            // +272 current
    std::int32_t dryLevel;            // +276 current
    std::uint32_t unused280[8];
    std::int32_t contourGain[3];      // +312 current high, low, mid
    std::uint32_t unused324;
    std::uint32_t panStep;            // +328
    std::uint32_t panValue;           // +332 0-127
    std::uint32_t panPhase;           // +336
    std::uint32_t panDirection;       // +340 0 rising
    std::uint32_t unused344[7];
    KxTapPair tone[4];                // +372 current, target coefficient
    std::uint32_t unused404[12];
    KxTapPair gainCurrent[4];         // +452 left, right
    KxTapPair gainTarget[4];          // +484 left, right
    std::int32_t currentInput;        // +516
    std::uint32_t unused520;
    std::uint32_t callCounter;        // +524
    std::uint32_t unused528;
    KxFxPair toneState[4];            // +532 first dword used
    std::uint32_t unused564[12];
    KxFxRegister regs[kTapRegCount];  // +612 .. +923
    // Engine state kept with the parameters.
    std::uint32_t clipBlocks;         // +924
    std::int32_t wetTarget;           // +928
    std::int32_t dryTarget;           // +932
    std::int32_t contourTarget[3];    // +936 high, low, mid
    std::int32_t prevInput[2];        // +948 left, right
    std::int32_t contourState[2];     // +956 left, right
    std::int32_t smoothState[2];      // +964 left, right
    std::uint8_t cached[kTapRegCount];  // +972
    std::uint8_t reserved[1432 - 1011];
};
static_assert(sizeof(KxTapDelayBlock) == 1432);
static_assert(offsetof(KxTapDelayBlock, panStepTarget) == 12);
static_assert(offsetof(KxTapDelayBlock, writeIndex) == 16);
static_assert(offsetof(KxTapDelayBlock, readIndex) == 56);
static_assert(offsetof(KxTapDelayBlock, feedbackGain) == 96);
static_assert(offsetof(KxTapDelayBlock, baseLength) == 128);
static_assert(offsetof(KxTapDelayBlock, panHold) == 144);
static_assert(offsetof(KxTapDelayBlock, contourRight) == 160);
static_assert(offsetof(KxTapDelayBlock, contourLeft) == 168);
static_assert(offsetof(KxTapDelayBlock, wetLevel) == 272);
static_assert(offsetof(KxTapDelayBlock, contourGain) == 312);
static_assert(offsetof(KxTapDelayBlock, panStep) == 328);
static_assert(offsetof(KxTapDelayBlock, panValue) == 332);
static_assert(offsetof(KxTapDelayBlock, panPhase) == 336);
static_assert(offsetof(KxTapDelayBlock, panDirection) == 340);
static_assert(offsetof(KxTapDelayBlock, tone) == 372);
static_assert(offsetof(KxTapDelayBlock, gainCurrent) == 452);
static_assert(offsetof(KxTapDelayBlock, gainTarget) == 484);
static_assert(offsetof(KxTapDelayBlock, currentInput) == 516);
static_assert(offsetof(KxTapDelayBlock, callCounter) == 524);
static_assert(offsetof(KxTapDelayBlock, toneState) == 532);
static_assert(offsetof(KxTapDelayBlock, regs) == kTapFirstReg);
static_assert(offsetof(KxTapDelayBlock, clipBlocks) == 924);
static_assert(offsetof(KxTapDelayBlock, cached) == 972);

// The registers of an effect's parameter block that user mode sets (their value, binding,
// channel and controller bytes; the rest of the block is the engine's): first offset and count,
// {0, 0} for an effect of another layout.
struct KxFxUserRegisters {
    std::uint32_t first;
    std::uint32_t count;
};
constexpr KxFxUserRegisters UserRegisters(std::uint32_t effectId)
{
    switch (effectId) {
    case kReverbId:
    case kChorusId:
    case kContourEqId:
        return {kModFxFirstReg, kModFxRegCount};
    case kTapDelayId:
        return {kTapFirstReg, kTapRegCount};
    default:
        return {0, 0};
    }
}
// The bytes of a register the user sets: all but the engine's chain link.
constexpr std::size_t kFxRegisterUserBytes = offsetof(tagMAREG, next);

// One preset row (72 bytes): blank-padded name, room model number, register values.
// Reverb and chorus: values[0..5] = registers 668-716, values[7..12] = 732-772.
// Tap delay: values[0] wet level, [3] mode, [6] tap 4 level, [7..10] contour,
// [11] depth, [12] speed, [13..31] taps 1-4 (tap 4 without its level).
struct KxEffectRow {
    char name[32];
    std::uint8_t reserved32;
    std::uint8_t model;          // +33
    std::uint8_t reserved34[6];
    std::uint8_t values[32];     // +40
};
static_assert(sizeof(KxEffectRow) == 72);
static_assert(offsetof(KxEffectRow, model) == 33);
static_assert(offsetof(KxEffectRow, values) == 40);

#pragma pack(pop)

constexpr std::uint32_t kRowCount = 64;

}  // namespace orbi::kxfx
