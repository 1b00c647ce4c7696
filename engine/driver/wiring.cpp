// The renderer and the mixer as the engine driver calls them: the render entry and its
// render-state reset (engine/render), and the mixer with its output stage and effect table
// (engine/mixer).
#include "engine/driver/kx_driver.h"
#include "engine/mixer/mixer.h"
#include "engine/render/render.h"

namespace orbi::kx {

KxRenderHooks KxWiredRenderHooks() { return KxRenderHooks{KxRender, KxRenderReset, KxRenderRing}; }

KxMixerHooks KxWiredMixerHooks()
{
    return KxMixerHooks{KxMixerInit,         KxMixerShutdown,    KxMixerSetDefaults, KxMixerConfigure,
                        KxMixerInsertEffect, KxMixerRemoveEffect, KxMixerReclaim,    KxRegisterEffect,
                        KxWithdrawEffect,    KxMixerSilence,     KxMixerIdleBlocks};
}

}  // namespace orbi::kx
