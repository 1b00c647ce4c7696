/*
 * Describes the four built-in effects in one constant table, with the id, sizes and create/process
 * functions a caller needs, and reads the bad-value count back from an instance by effect id.
 */
#include "engine/effects/effects.h"

#include "engine/effects/modfx.h"
#include "engine/effects/tapdelay.h"

namespace orbi::kxfx {

const std::array<BuiltinEffect, 4> kBuiltinEffects = {{
    {kReverbId, kReverbName, kBuiltinFlags, kBuiltinKind, kReverbInstanceBytes, kReverbParamBytes, KxReverbCreate,
     KxReverbProcess},
    {kChorusId, kChorusName, kBuiltinFlags, kBuiltinKind, kChorusInstanceBytes, kChorusParamBytes, KxChorusCreate,
     KxChorusProcess},
    {kTapDelayId, kTapDelayName, kBuiltinFlags, kBuiltinKind, kTapDelayInstanceBytes, kTapDelayParamBytes,
     KxTapDelayCreate, KxTapDelayProcess},
    {kContourEqId, kContourEqName, kBuiltinFlags, kBuiltinKind, kContourEqInstanceBytes, kContourEqParamBytes,
     KxContourEqCreate, KxContourEqProcess},
}};

// Null and unknown ids return 0, the same as an instance without bad values. The id must match the
// instance, since it selects both the record type and its offset.
std::uint32_t EffectBadValues(const void* instance, std::uint32_t id) noexcept
{
    if (instance == nullptr)
        return 0;
    const auto* inst = static_cast<const std::uint8_t*>(instance);
    if (id == kTapDelayId)
        return loadRecord<TapPrivate>(inst + kTapPrivateOffset).badValues;
    if (id == kReverbId || id == kChorusId || id == kContourEqId)
        return loadRecord<ModFxPrivate>(inst + kModFxPrivateOffset).badValues;
    return 0;
}

}  // namespace orbi::kxfx
