/*
 * Implements the pages' engine interface over CEngineHost and CMixer. Calls about the mixer go
 * through Mixer(), and those about a stage through Stage(), which turn a missing or invalid object
 * into null; the callers then answer false, 0, null or an empty value. Hardware, routing and
 * instrument queries use the engine host directly. Since the mixer is looked up on each call, no
 * stage or effect pointer is kept here between calls.
 */
#include "host/ports/dsp/dsp_engine_host.h"

#include <algorithm>
#include <cstring>

#include "enginectl/mixer.h"
#include "host/core/engine_host.h"
#include "hwlayer/tlxhw.h"
#include "shared/kx_block.h"
#include "shared/kxeffects.h"

namespace orbi::dsp {

CDspEngineHost::CDspEngineHost(host::CEngineHost* host, CMixer* mixer) : m_host(host), m_mixer(mixer) {}

CMixer* CDspEngineHost::Mixer() const
{
    // A mixer given to the constructor takes precedence; the engine host's own is asked for only
    // without one. Either way it must report itself valid.
    CMixer* mixer = m_mixer ? m_mixer : (m_host ? m_host->GetMixer() : nullptr);
    return mixer && mixer->IsValid() ? mixer : nullptr;
}

// Checks the index against the limit for its kind before asking the mixer, so an index out of
// range gives null.
CMixerStage* CDspEngineHost::Stage(StageRef stage) const
{
    CMixer* mixer = Mixer();
    if (!mixer)
        return nullptr;
    if (stage.kind == StageKind::Input)
        return stage.index >= 0 && stage.index < int(kx::kMixInputs) ? mixer->GetInputChannel(stage.index) : nullptr;
    return stage.index >= 0 && stage.index < int(kx::kAuxBuses) ? mixer->GetAuxBus(stage.index) : nullptr;
}

bool CDspEngineHost::HasMixer() const { return Mixer() != nullptr; }

int CDspEngineHost::NumInputChannels() const { return Mixer() ? Mixer()->GetNumInputChannels() : 0; }

int CDspEngineHost::NumAuxBusses() const { return Mixer() ? Mixer()->GetNumAuxBusses() : 0; }

kx::tagVChannel* CDspEngineHost::InputControls(int channel) const
{
    CMixerStage* stage = Stage({StageKind::Input, channel});
    // The cast to CInputChannel holds because Stage was asked for the Input kind; BusControls
    // relies on the same rule for buses.
    return stage ? static_cast<CInputChannel*>(stage)->GetControls() : nullptr;
}

kx::tagABus* CDspEngineHost::BusControls(int bus) const
{
    CMixerStage* stage = Stage({StageKind::Bus, bus});
    return stage ? static_cast<CAuxBus*>(stage)->GetControls() : nullptr;
}

EffectRef CDspEngineHost::SlotEffect(StageRef stage, int slot) const
{
    CMixerStage* s = Stage(stage);
    // Slots at or above the number of effects in use count as empty, as does a slot whose effect
    // is not bound.
    if (!s || slot < 0 || slot >= s->GetNumEffectsInUse())
        return nullptr;
    CEffectsPlugin* effect = s->GetEffect(slot);
    return effect && effect->IsBound() ? effect : nullptr;
}

int CDspEngineHost::EffectId(EffectRef effect) const
{
    return effect ? static_cast<CEffectsPlugin*>(effect)->GetID() : -1;
}

bool CDspEngineHost::EffectName(EffectRef effect, std::string* name) const
{
    if (!effect || !name)
        return false;
    // The size passed in is the buffer's capacity. `name` is written only after the read
    // succeeded, so on failure the caller's string is unchanged.
    char buffer[kxctl::kEffectNameBytes] = {};
    DWORD size = sizeof buffer;
    if (!static_cast<CEffectsPlugin*>(effect)->GetName(buffer, &size))
        return false;
    *name = buffer;
    return true;
}

std::vector<std::uint8_t> CDspEngineHost::EffectParams(EffectRef effect) const
{
    const auto* fx = static_cast<const CEffectsPlugin*>(effect);
    const DWORD bytes = fx ? fx->GetParamBytes() : 0;
    // The block is fetched only when it has a size; a null effect, a size of 0 and a null block
    // all give an empty vector.
    const auto* view = bytes ? static_cast<const std::uint8_t*>(fx->GetInterface()) : nullptr;
    if (!view)
        return {};
    // The engine rewrites its own fields of the block as it renders: only the registers the user
    // sets are compared. A block of an unknown layout is taken whole.
    const kxfx::KxFxUserRegisters regs = kxfx::UserRegisters(static_cast<std::uint32_t>(fx->GetID()));
    // Also taken whole when the registers would reach past the end of the block, which keeps the
    // loop below inside it.
    if (regs.count == 0 || regs.first + std::size_t(regs.count) * sizeof(kxfx::tagMAREG) > bytes)
        return std::vector<std::uint8_t>(view, view + bytes);
    std::vector<std::uint8_t> set;
    set.reserve(regs.count * kxfx::kFxRegisterUserBytes);
    for (std::uint32_t i = 0; i < regs.count; ++i) {
        // Steps by whole registers but copies just the leading user bytes of each, packed without
        // gaps. The result is a snapshot for comparison, not a block in the engine's layout.
        const std::uint8_t* reg = view + regs.first + i * sizeof(kxfx::tagMAREG);
        set.insert(set.end(), reg, reg + kxfx::kFxRegisterUserBytes);
    }
    return set;
}

bool CDspEngineHost::AddEffect(StageRef stage, DWORD effectId)
{
    CMixerStage* s = Stage(stage);
    return s && s->AddEffect(effectId) != 0;
}

bool CDspEngineHost::RemoveEffect(StageRef stage)
{
    CMixerStage* s = Stage(stage);
    return s && s->RemoveEffect() != 0;
}

DWORD CDspEngineHost::GetOutput(StageRef stage) const
{
    CMixerStage* s = Stage(stage);
    return s ? s->GetOutput() : 0;
}

bool CDspEngineHost::SetOutput(StageRef stage, DWORD output)
{
    CMixerStage* s = Stage(stage);
    if (!s)
        return false;
    // Success is judged by reading the output back, so a value the stage did not take is reported
    // as false.
    s->SetOutput(output);
    return s->GetOutput() == output;
}

bool CDspEngineHost::IsAutomated(StageRef stage, kx::tagMAREG* reg)
{
    CMixerStage* s = Stage(stage);
    // `reg` is tested along with the stage, so a null register counts as not automated; adding or
    // removing automation for one gives 0.
    return s && reg && s->IsAutomated(reg) != 0;
}

DWORD CDspEngineHost::AddAutomation(StageRef stage, kx::tagMAREG* reg, BYTE port, BYTE channel, BYTE controller)
{
    CMixerStage* s = Stage(stage);
    return s && reg ? s->AddAutomation(reg, port, channel, controller) : 0;
}

DWORD CDspEngineHost::RemoveAutomation(StageRef stage, kx::tagMAREG* reg)
{
    CMixerStage* s = Stage(stage);
    return s && reg ? s->RemoveAutomation(reg) : 0;
}

// A negative count from the mixer is raised to 0, so loops over the effects simply do not run.
int CDspEngineHost::NumInstalledEffects() const { return Mixer() ? std::max(0, Mixer()->GetNumEffectsIntalled()) : 0; }

EffectRef CDspEngineHost::InstalledEffect(int n) const { return Mixer() ? Mixer()->GetEffect(n) : nullptr; }

kx::tagKXHwOutput* CDspEngineHost::HwOutput() const { return Mixer() ? Mixer()->GetHwOutputBlock() : nullptr; }

bool CDspEngineHost::OutputEnableMap(EnableMap* map) const
{
    if (!m_host || !map)
        return false;
    // Copies all 32 entries, so the caller gets its own map, which does not follow later changes
    // to the settings.
    std::memcpy(map->data(), m_host->OutputSettings().enableMap, sizeof(std::uint32_t) * kEnableMapEntries);
    return true;
}

std::string CDspEngineHost::ActiveAdapterName() const
{
    return m_host && m_host->GetHardware() ? m_host->GetHardware()->GetActiveHwAdapterName() : std::string();
}

bool CDspEngineHost::IsActiveHardwareZRIF() const
{
    return m_host && m_host->GetHardware() && m_host->GetHardware()->IsActiveHardwareZRIF();
}

int CDspEngineHost::NumPorts() const { return m_host ? int(kx::kPorts) : 0; }

bool CDspEngineHost::ChannelRouting(int port, BYTE routing[16]) const
{
    return m_host && m_host->GetMidiChannelRouting(port, routing);
}

bool CDspEngineHost::IsChannelFree(int port, int channel) const
{
    // Without an engine host a channel counts as free, unlike the other yes-or-no queries here,
    // which answer false.
    return !m_host || m_host->IsChannelFree(port, channel);
}

std::string CDspEngineHost::InstrumentName(int port, int channel) const
{
    std::string name;
    // The call's result is not examined; without an engine host the name stays empty.
    if (m_host)
        m_host->GetInstrumentName(port, &name, channel);
    return name;
}

}  // namespace orbi::dsp
