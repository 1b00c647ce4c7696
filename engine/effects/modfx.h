// Instance layout and working state shared by the reverb, the chorus and the contour EQ
// (the three share one parameter-block layout, KxModFxBlock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/effects/fxcore.h"
#include "engine/effects/presets.h"

namespace orbi::kxfx {

#pragma pack(push, 1)
// Engine-private state after the parameter block (+1288), owned by the render thread.
struct ModFxPrivate {
    std::int32_t oscCoef[2][2];       // +1288 per oscillator: fraction, complement
    std::uint32_t targetLength[7];    // +1304 lines 5-10 and the pre-delay, samples
    std::uint32_t lineTable[11];      // +1332 byte offsets of lines 0-10 from the instance start
    std::uint32_t smoothCounter;      // +1376
    std::uint32_t smoothShift;        // +1380 shift of the last smoothed sample (7 = off)
    std::int32_t heldWet[2];          // +1384
    std::uint32_t remaining;          // +1392 samples left in the current call
    std::uint32_t unused1396;         // +1396
    std::uint32_t osc2StepTarget;     // +1400 chorus
    std::uint32_t loopGuardShift;     // +1404 chorus: extra shift of the outer feedback
    std::uint32_t badValues;          // +1408
    std::uint8_t reserved[1468 - 1412];
};
#pragma pack(pop)
static_assert(sizeof(ModFxPrivate) == 1468 - 1288);

constexpr std::uint32_t kModFxPrivateOffset = 1288;
constexpr std::uint32_t kEchoOffset = 1468;  // three echo buffers of 4096 bytes, then the ready word
static_assert(kEchoOffset + 3 * kEchoSamples * 4 == kModFxReadyOffset);
static_assert(kModFxDelayAreaOffset + kDelayAreaCount * kDelayAreaBytes == kReverbInstanceBytes);
static_assert(kModFxDelayAreaOffset == kContourEqInstanceBytes);

// Register index (0-17) of a register offset.
constexpr unsigned regIndex(std::uint32_t offset)
{
    return (offset - kModFxFirstReg) / 8;
}

// Bit of the gliding flag of line 1-10.
constexpr std::uint32_t glideBit(unsigned line)
{
    return 1u << (32 - line);
}

enum class ModFxKind { Reverb, Chorus, Eq };

// Working copy of a reverb or chorus instance during one call.
struct ModFxWork {
    std::uint8_t* inst = nullptr;
    ModFxKind kind = ModFxKind::Reverb;
    std::uint32_t flags = 0, shiftWord = 0, modeWord = 0, word12 = 0;
    std::uint32_t line0W = 0, line0R = 0;  // reverb pre-delay, samples
    std::int32_t q = 0, p = 0;             // chorus modulation offsets, bytes
    Stage st[10];
    int tapShift[4] = {};
    std::int32_t wet = 0, dry = 0;
    std::uint32_t tapOffset[4] = {};       // samples: T1, T2, T3, T5
    int outShift[4] = {};                  // stage 8, T2, T3, T5
    ContourGains cg, cgTarget;
    std::uint32_t echoW[3] = {}, echoR[3] = {};
    Oscillator osc[2];
    std::int32_t wetTarget = 0, dryTarget = 0;
    std::uint32_t depthTarget[2] = {};
    std::int32_t prevInput[2] = {}, contourState[2] = {};
    std::int32_t tap[6] = {};              // T1, T2, T3, T5, T4, M
    std::uint32_t clipBlocks = 0;
    std::int32_t smoothState[2] = {};
    std::uint8_t cached[kModFxRegCount] = {};
    ModFxPrivate priv{};
    std::uint32_t bad = 0;            // working copies of the private counters
    std::uint32_t smoothCounter = 0;
    std::int32_t* lines[kDelayAreaCount] = {};
    std::int32_t* echo = nullptr;

    std::uint8_t reg(std::uint32_t offset) const noexcept { return inst[offset]; }
    std::uint8_t& cache(std::uint32_t offset) noexcept { return cached[regIndex(offset)]; }
    bool changed(std::uint32_t offset) const noexcept { return inst[offset] != cached[regIndex(offset)]; }
    void markChanged(std::uint32_t offset) noexcept { cached[regIndex(offset)] = differentFrom(inst[offset]); }
    std::uint32_t row() const noexcept { return (flags >> kFlagRowShift) & (kRowCount - 1); }
};

// Instance checks common to every process call: non-null, aligned, count cut to a block.
bool instanceUsable(const void* instance, const std::int32_t* block) noexcept;

// Loads a call's working state from an instance (row or defaults load first when due).
void modFxLoad(ModFxWork& w, std::uint8_t* inst, ModFxKind kind) noexcept;
// Writes the working state back: everything but the register bytes.
void modFxStore(ModFxWork& w) noexcept;

// Diffusion step shared by the reverb and the chorus: lengths of lines 1-4.
void stepDiffusion(ModFxWork& w, const ModelRecord& model, std::uint32_t sizeRegister, std::uint32_t decayRegister) noexcept;
// Instance create shared by the reverb and the chorus.
void modFxCreate(std::uint8_t* inst, std::uint32_t instanceBytes, std::uint32_t dryDefault) noexcept;

// One process call of the reverb, the chorus or the EQ: load, parameter update, the
// samples, store.
void modFxProcess(void* instance, std::int32_t* block, std::uint32_t count, ModFxKind kind,
                  void (*update)(ModFxWork&) noexcept,
                  void (*samples)(ModFxWork&, std::int32_t*, std::uint32_t) noexcept) noexcept;

// One output side: dry and wet mixed at the current levels, then scaled by 2^scaleShift,
// all saturating.
inline std::int32_t mixOutput(std::int32_t in, std::int32_t held, bool dryOn, bool wetOn, std::int32_t wetLevel,
                              std::int32_t dryLevel, int scaleShift, bool& clipped) noexcept
{
    const std::int32_t dry = dryOn ? (in >> 1) : 0;
    const std::int32_t wet = wetOn ? held : 0;
    const std::int32_t s = saturate(static_cast<std::int64_t>(mul16(wet, wetLevel)) + mul16(dry, dryLevel), clipped);
    return saturate(static_cast<std::int64_t>(s) * (std::int64_t{1} << scaleShift), clipped);
}

}  // namespace orbi::kxfx
