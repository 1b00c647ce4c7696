// Contour EQ: per side a high band (first difference), a low band (leaky one-pole) and the
// mid remainder, weighted, summed and scaled by the output level.
#include <cstring>

#include "engine/effects/contour_block.h"
#include "engine/effects/effects.h"
#include "engine/effects/modfx.h"
#include "engine/effects/steps.h"

namespace orbi::kxfx {

void KxContourEqCreate(void* instance, std::uint32_t /*contextMode*/) noexcept
{
    if (instance == nullptr)
        return;
    auto* inst = static_cast<std::uint8_t*>(instance);
    std::memset(inst, 0, kContourEqInstanceBytes);
    KxModFxBlock p{};
    p.flags = kFlagGlideBetweenBlocks;
    storeRecord(inst, p);
    inst[kRegInputSelect] = 96;
    inst[kRegWetOutput] = 96;
    inst[kRegInputLevel] = 64;
}

namespace {

void eqUpdate(ModFxWork& w) noexcept
{
    stepLevels(w, kContourEqDefaults[kModelShiftWord] & 15u, kRegInputLevel, kRegWetLevel, kRegDryLevel);
    stepContour(w, kRegHigh, kRegMid, kRegLow, kRegCrossover);
}

void eqSamples(ModFxWork& w, std::int32_t* block, std::uint32_t count) noexcept
{
    contourBlock(w, block, count, false);
}

}  // namespace

void KxContourEqProcess(void* instance, std::int32_t* block, std::uint32_t count) noexcept
{
    modFxProcess(instance, block, count, ModFxKind::Eq, eqUpdate, eqSamples);
}

}  // namespace orbi::kxfx
