// The Aux Busses page's logic (one strip per aux bus: four effect slots, Link, left and right
// return level faders, output, "Aux Bus %d") and the Master page's (one strip per enabled
// hardware output pair: Link, level meters and faders over the hardware-output block). Both
// write the engine's register bytes in place, as the Inputs page does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/ports/dsp/dsp_common.h"
#include "host/ports/dsp/dsp_engine.h"
#include "host/ports/dsp/effect_instances.h"
#include "host/ports/dsp/input_strips.h"
#include "host/ports/dsp/mixer_popups.h"

namespace orbi::dsp {

// --- Aux busses ------------------------------------------------------------------------------------
inline constexpr int kDrawLinkButton = 0x0010;
inline constexpr int kDrawBusPlate = 0x2000;

struct AuxBusStrip {
    Rect strip, inserts[4], faderL, faderR, knobL, knobR, output, plate, link;
    int bus = 0;
    kx::tagABus* block = nullptr;
    int cachedL = 0, cachedR = 0;
    bool linked = true, dirty = true;
};

class CAuxBusStrips : public CStripSet<AuxBusStrip> {
public:
    CAuxBusStrips(CDspEngine* engine, CDspHost* host, CDspEditorList* editors, CEffectInstanceModel* instances);

    void OnPanelNotify(int code, long argument);
    void Layout(int cx, int cy);

    int faderTravel() const { return SkinH(17) - SkinH(2); }
    int Level(int s, bool right) const;

    void SetLevel(int s, int value, bool right, bool fromLink = false);
    void Link(int s);

    void Press(int x, int y);
    void Drag(int x, int y, KeyMods mods);
    PopupRequest Release(int x, int y);
    PopupRequest RightPress(int x, int y);
    void KeyDown(Key key, KeyMods mods);

    void ApplyEffectChoice(int s, int slot, const EffectChoiceItem& item);
    void SetStripOutput(int s, int index);
    void OpenEffectForEditing(int s, int slot);

    std::string PlateText(int s) const;
    std::string OutputText(int s) const;
    std::string SlotText(int s, int slot) const;
    bool SlotFilled(int s, int slot) const { return Valid(s) && m_engine && m_engine->SlotEffect(Stage(s), slot); }
    UINT HelpHit(int x, int y, int controlId) const;

private:
    void Build();
    void LevelPoll();
    void Modified()
    {
        if (m_host)
            m_host->SetDocumentModified();
    }
    StageRef Stage(int s) const { return {StageKind::Bus, m_strips[std::size_t(s)].bus}; }
    void RemoveSlotEffect(int s, int slot);

    CDspEngine* m_engine;
    CDspHost* m_host;
    CDspEditorList* m_editors;
    CEffectInstanceModel* m_instances;
};

// --- Master outputs --------------------------------------------------------------------------------
inline constexpr int kMasterHeader = 55;
inline constexpr int kDrawHeader = 0x0800;
inline constexpr int kDrawMasterLink = 0x1000;
inline constexpr int kDrawMasterPlate = 0x2000;
inline constexpr int kHotMasterLink = 25;

struct MasterOutputStrip {
    Rect strip, meterL, meterR, faderL, faderR, knobL, knobR, plate, link;
    std::uint8_t* levelL = nullptr;   // value byte of master register 2e
    std::uint32_t* meterLValue = nullptr;
    std::uint8_t* levelR = nullptr;   // of register 2e + 1
    std::uint32_t* meterRValue = nullptr;
    std::string plateText;
    int drawnMeterL = 0, drawnMeterR = 0;  // the meter levels last drawn
    bool linked = true, dirty = true;
};

class CMasterStrips : public CStripSet<MasterOutputStrip> {
public:
    CMasterStrips(CDspEngine* engine, CDspHost* host);

    void OnPanelNotify(int code, long argument);
    void Layout(int cx, int cy);

    int faderTravel() const { return SkinH(38) - SkinH(2); }
    int Level(int s, bool right) const;
    // The meter value to draw: the 32-bit value clamped to 0-127.
    int MeterLevel(int s, bool right) const;
    std::string HeaderText() const;
    bool HeaderLampLit() const;

    void SetLevel(int s, int value, bool right, bool fromLink = false);
    void Link(int s);
    void Press(int x, int y);
    void Drag(int x, int y, KeyMods mods);
    void Release(int x, int y);
    void KeyDown(Key key, KeyMods mods);
    UINT HelpHit(int x, int y, int controlId) const;
    // Remembers the meter levels of the strips drawn, then clears the marks.
    void Painted();

private:
    void Build();
    void MeterPoll();

    CDspEngine* m_engine;
    CDspHost* m_host;
};

}  // namespace orbi::dsp
