// What the DSP station pages need of the engine host, its mixer and hardware, and of the
// program around them, as seams: the real ones (dsp_engine_host.h) go through CEngineHost
// and CMixer; tests put fakes over plain memory. Control blocks are the engine's own bytes:
// the pages write single bytes into them in place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "shared/kx_mixer.h"

namespace orbi::dsp {

// A mixer stage with four insert slots: an input channel (0-31) or an aux bus (0-7).
enum class StageKind { Input, Bus };
struct StageRef {
    StageKind kind = StageKind::Input;
    int index = 0;
    bool operator==(const StageRef&) const = default;
};

// An effect object: an installed effect or the instance in a slot (the mixer's
// CEffectsPlugin). Opaque to the pages; the key of an effect instance window entry.
using EffectRef = void*;

inline constexpr int kEnableMapEntries = 32;
using EnableMap = std::array<std::uint32_t, kEnableMapEntries>;

class CDspEngine {
public:
    virtual ~CDspEngine() = default;

    // --- mixer (false / 0 / null without engine host or mixer) -------------------------------
    virtual bool HasMixer() const = 0;
    virtual int NumInputChannels() const = 0;
    virtual int NumAuxBusses() const = 0;
    virtual kx::tagVChannel* InputControls(int channel) const = 0;
    virtual kx::tagABus* BusControls(int bus) const = 0;

    // The effect in a slot (0-3) of the stage, null when the slot is empty.
    virtual EffectRef SlotEffect(StageRef stage, int slot) const = 0;
    virtual int EffectId(EffectRef effect) const = 0;
    // False when the name cannot be read.
    virtual bool EffectName(EffectRef effect, std::string* name) const = 0;
    // The effect's parameter block as it is now; empty when it cannot be read.
    virtual std::vector<std::uint8_t> EffectParams(EffectRef) const { return {}; }
    // Into the stage's next free slot / the stage's last effect out.
    virtual bool AddEffect(StageRef stage, DWORD effectId) = 0;
    virtual bool RemoveEffect(StageRef stage) = 0;
    virtual DWORD GetOutput(StageRef stage) const = 0;
    virtual bool SetOutput(StageRef stage, DWORD output) = 0;
    virtual bool IsAutomated(StageRef stage, kx::tagMAREG* reg) = 0;
    virtual DWORD AddAutomation(StageRef stage, kx::tagMAREG* reg, BYTE port, BYTE channel, BYTE controller) = 0;
    virtual DWORD RemoveAutomation(StageRef stage, kx::tagMAREG* reg) = 0;

    virtual int NumInstalledEffects() const = 0;
    virtual EffectRef InstalledEffect(int n) const = 0;

    // The mapped hardware-output block, null when the mixer cannot give it.
    virtual kx::tagKXHwOutput* HwOutput() const = 0;

    // --- engine host: hardware settings and instruments (false without engine host) ---------
    virtual bool HasEngineHost() const = 0;
    // The channel enable map of the engine host's hardware settings.
    virtual bool OutputEnableMap(EnableMap* map) const = 0;
    virtual std::string ActiveAdapterName() const = 0;
    virtual bool IsActiveHardwareZRIF() const = 0;
    virtual int NumPorts() const = 0;
    virtual bool ChannelRouting(int port, BYTE routing[16]) const = 0;
    virtual bool IsChannelFree(int port, int channel) const = 0;
    virtual std::string InstrumentName(int port, int channel) const = 0;
};

// What the pages need of the program: the document's modified flag, the information beep,
// message boxes (OK), the Settings values.
class CDspHost {
public:
    virtual ~CDspHost() = default;
    virtual void SetDocumentModified() = 0;
    virtual void Beep() = 0;
    virtual void Message(UINT stringId) = 0;
    virtual int GetProfileInt(const char* name, int fallback) = 0;
    virtual void WriteProfileInt(const char* name, int value) = 0;
};

// One effect editor component as the navigation item list holds it (category 0x11040): its
// effect id, and its pane window, which the effect instance window shows right of its list.
class CDspEditorItem {
public:
    virtual ~CDspEditorItem() = default;
    virtual int GetEffectId() = 0;
    virtual void AttachEffect(EffectRef instance) = 0;
    virtual void ShowPane(bool show) = 0;
    // CreatePane with the effect instance window as parent; the window is kept in the item.
    // False when the component gives none.
    virtual bool CreatePaneWindow() = 0;
    virtual bool HasPaneWindow() const = 0;
    virtual bool PaneWindowVisible() const = 0;
    virtual void SetPaneWindowVisible(bool visible) = 0;
};

// The navigation item list's effect editor components, in list order (empty when
// components are off).
class CDspEditorList {
public:
    virtual ~CDspEditorList() = default;
    virtual int Count() const = 0;
    virtual CDspEditorItem* At(int n) const = 0;
    // The first component whose effect id is `id`, null when none.
    CDspEditorItem* FindForEffect(int id) const
    {
        for (int n = 0; n < Count(); ++n)
            if (CDspEditorItem* item = At(n); item && item->GetEffectId() == id)
                return item;
        return nullptr;
    }
};

// Clamps to a register value.
inline int ClampLevel(int v) { return v < 0 ? 0 : v > 127 ? 127 : v; }

// The number of enabled entries (value 1) in the map, and the e-th enabled entry (-1 when
// there is none).
int CountEnabled(const EnableMap& map);
int NthEnabled(const EnableMap& map, int e);
// "Outputs %d,%d" for output `o` (the o-th enabled pair), empty when it has none.
std::string OutputText(const EnableMap& map, DWORD o);

}  // namespace orbi::dsp
