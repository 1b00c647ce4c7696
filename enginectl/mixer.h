// CMixer: the library's view of the engine's mixer: 32 input channels and 8 aux buses with
// four insert slots each (used as a stack), the installed effects, the master outputs through
// the mapped hardware-output block, the mixer's size, its reset, and the whole mixer state as
// one blob (mixer_blob.h) that performance files store.
#pragma once

#include <cstddef>
#include <memory>

#include "enginectl/effects_plugin.h"
#include "enginectl/kxctl.h"
#include "shared/kx_block.h"
#include "shared/kx_mixer.h"

// The mixer's size (12 bytes, exchanged with the hardware layer and the settings pages).
struct tagMIXSettings {
    int inputChannels;     // at most 32
    int auxBuses;          // at most 8
    int maxInputChannels;  // always 32; answered only
};
static_assert(sizeof(tagMIXSettings) == 12);

// What an input channel and an aux bus share: a control block with four insert slots.
class KXCTL_API CMixerStage {
public:
    virtual ~CMixerStage();
    CMixerStage(const CMixerStage&) = delete;
    CMixerStage& operator=(const CMixerStage&) = delete;

    // Into the next free slot: 0 when all four are used or the engine refuses; 1 once the
    // slot holds the effect.
    int AddEffect(DWORD effectId);
    // Removes the last effect: 0 when none is in use or the engine refuses (the slot object
    // stays bound); 1 when the engine removed it.
    int RemoveEffect();
    void SetOutput(DWORD output);
    DWORD GetOutput() const;
    // Slot object n when bound, else null.
    CEffectsPlugin* GetEffect(int n) const;
    int GetNumEffectsInUse() const { return m_inUse; }
    int GetIndex() const { return m_index; }

    // Registers inside the control block.
    DWORD AddAutomation(void* reg, BYTE port, BYTE channel, BYTE controller);
    DWORD RemoveAutomation(void* reg);
    DWORD IsAutomated(void* reg);

    // Binds to the block (null: unbound) and the slot objects to the slots in use.
    void Bind(orbi::kx::tagKXGlobal_Objs* block, int index);

protected:
    CMixerStage(DWORD stageKind, std::size_t controlsOffset);
    orbi::kx::tagKXEffectSlot* Slot(int n) const;
    void* ControlBytes() const;

    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    int m_index = -1;
    int m_inUse = 0;

private:
    void BindSlot(int n);

    DWORD m_kind;
    std::size_t m_controlsOffset;
    std::unique_ptr<CEffectsPlugin> m_slots[orbi::kx::kSlotsPerStage];
};

class KXCTL_API CInputChannel : public CMixerStage {
public:
    CInputChannel();
    orbi::kx::tagVChannel* GetControls() const;
    const char* GetName() const { return m_name; }

private:
    char m_name[32] = "MIDI";
};

class KXCTL_API CAuxBus : public CMixerStage {
public:
    CAuxBus();
    orbi::kx::tagABus* GetControls() const;
};

class KXCTL_API CMixer {
public:
    // Binds to the shared block (RLC_GET_GLOBAL_OBJS): maps the hardware-output block, has the
    // effect plug-in drivers installed (or counts itself in), binds the channels, buses and
    // installed effects. Without a block it stays invalid.
    CMixer();
    virtual ~CMixer();
    CMixer(const CMixer&) = delete;
    CMixer& operator=(const CMixer&) = delete;

    bool IsValid() const { return m_valid; }
    int GetNumInputChannels() const;  // 0 without block
    int GetNumAuxBusses() const;
    int GetNumInsertStages() const { return orbi::kx::kSlotsPerStage; }
    int GetNumAuxStages() const { return orbi::kx::kSlotsPerStage; }
    // False (nothing changes) for more than 32 input channels or 8 buses, or a negative
    // count, or when invalid; otherwise both counts are written.
    bool SetSettings(const tagMIXSettings* settings);
    bool GetSettings(tagMIXSettings* settings) const;

    int GetNumEffectsIntalled() const;  // -1 without block
    CEffectsPlugin* GetEffect(int n) const;
    CInputChannel* GetInputChannel(int n);
    CAuxBus* GetAuxBus(int n);

    // The 32 master registers (32 x 8 bytes), the 32 words at hardware-output +540 and the
    // number of output pairs x 2. False when invalid or unmapped.
    bool GetMasterOuts(orbi::kx::tagMAREG* registers, DWORD* outputs, DWORD* count) const;
    // The mapped hardware-output block itself (levels written in place, meters read in
    // place), null when invalid or unmapped.
    orbi::kx::tagKXHwOutput* GetHwOutputBlock() const
    {
        return m_valid ? static_cast<orbi::kx::tagKXHwOutput*>(m_hwOutput) : nullptr;
    }
    // Every routing byte above input channels / 2 - 1 becomes 0.
    void ValidateMixerSettings();
    // Removes every effect, resets the mixer in the engine; the engine's answer (0 invalid).
    DWORD Reset(DWORD unused = 0);

    // The blob: with *size below the needed size, *size = the needed size and 0; otherwise the
    // blob (exactly *size = needed bytes) and 1. 0 when invalid.
    int GetMixerState(void* buffer, DWORD* size);
    // Restores a blob of `size` bytes. 0 when invalid, or (engine untouched) when the blob is
    // damaged or names an effect this engine does not have; 1 otherwise (also after the
    // message of an incompatible version).
    int SetMixerState(const void* blob, DWORD size);

private:
    DWORD ResetHeld();

    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    CInputChannel m_channels[orbi::kx::kMixInputs];
    CAuxBus m_buses[orbi::kx::kAuxBuses];
    bool m_valid = false;
    std::unique_ptr<CEffectsPlugin> m_effects[orbi::kx::kMaxEffects];
    void* m_hwOutput = nullptr;
    bool m_countedIn = false;
};

namespace orbi::kxctl {
inline constexpr const char* kMixerWarningCaption = "Mixer Setting warning";
inline constexpr const char* kMixerResaveMessage =
    "The mixer config. changed during Beta. Please re-save the current performance.";
inline constexpr const char* kMixerIncompatibleMessage =
    "The mixer configuration is incompatible with current version of the software.";
}  // namespace orbi::kxctl
