// The DSP station pages' engine seam over the program's engine host and the control
// library's mixer: control blocks, slots and the hardware-output block as CMixer binds them,
// hardware settings and instruments from CEngineHost.
#pragma once

#include "host/ports/dsp/dsp_engine.h"

class CMixer;
class CMixerStage;

namespace orbi::host {
class CEngineHost;
}

namespace orbi::dsp {

class CDspEngineHost : public CDspEngine {
public:
    // The engine host's mixer, or `mixer` when given (a mixer without engine host: no
    // hardware settings, no instruments).
    explicit CDspEngineHost(host::CEngineHost* host, CMixer* mixer = nullptr);

    bool HasMixer() const override;
    int NumInputChannels() const override;
    int NumAuxBusses() const override;
    kx::tagVChannel* InputControls(int channel) const override;
    kx::tagABus* BusControls(int bus) const override;
    EffectRef SlotEffect(StageRef stage, int slot) const override;
    int EffectId(EffectRef effect) const override;
    bool EffectName(EffectRef effect, std::string* name) const override;
    std::vector<std::uint8_t> EffectParams(EffectRef effect) const override;
    bool AddEffect(StageRef stage, DWORD effectId) override;
    bool RemoveEffect(StageRef stage) override;
    DWORD GetOutput(StageRef stage) const override;
    bool SetOutput(StageRef stage, DWORD output) override;
    bool IsAutomated(StageRef stage, kx::tagMAREG* reg) override;
    DWORD AddAutomation(StageRef stage, kx::tagMAREG* reg, BYTE port, BYTE channel, BYTE controller) override;
    DWORD RemoveAutomation(StageRef stage, kx::tagMAREG* reg) override;
    int NumInstalledEffects() const override;
    EffectRef InstalledEffect(int n) const override;
    kx::tagKXHwOutput* HwOutput() const override;
    bool HasEngineHost() const override { return m_host != nullptr; }
    bool OutputEnableMap(EnableMap* map) const override;
    std::string ActiveAdapterName() const override;
    bool IsActiveHardwareZRIF() const override;
    int NumPorts() const override;
    bool ChannelRouting(int port, BYTE routing[16]) const override;
    bool IsChannelFree(int port, int channel) const override;
    std::string InstrumentName(int port, int channel) const override;

private:
    CMixer* Mixer() const;
    CMixerStage* Stage(StageRef stage) const;

    host::CEngineHost* m_host;
    CMixer* m_mixer;
};

}  // namespace orbi::dsp
