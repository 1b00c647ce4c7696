// The renderer and the mixer as the engine driver calls them.
//
// RENDER ENTRY: KxRender and its render-state reset (engine/render).
//
// MIXER: wired here. Until the mixer is linked in, engine init registers no built-in
// effect, the mixer defaults and configuration change nothing, and inserting or
// removing an effect answers 0.
#include "engine/driver/kx_driver.h"
#include "engine/render/render.h"

namespace orbi::kx {
namespace {

void NoMixerInit(KxEngineContext&) noexcept {}
void NoMixerDefaults(KxEngineContext&) noexcept {}
std::uint32_t NoMixerConfigure(KxEngineContext&, std::uint32_t) noexcept { return 0; }
std::uint32_t NoEffectInsert(KxEngineContext&, std::uint32_t, std::uint32_t, std::uint32_t) noexcept { return 0; }
std::uint32_t NoEffectRemove(KxEngineContext&, std::uint32_t, std::uint32_t, std::uint32_t) noexcept { return 0; }

}  // namespace

KxRenderHooks KxWiredRenderHooks() { return KxRenderHooks{KxRender, KxRenderReset}; }

KxMixerHooks KxWiredMixerHooks()
{
    return KxMixerHooks{NoMixerInit, NoMixerDefaults, NoMixerConfigure, NoEffectInsert, NoEffectRemove};
}

}  // namespace orbi::kx
