// The Inputs page's logic: one strip per pair of the engine mixer's input channels. The page
// keeps no copy of the mixer: faders, pans and sends are single bytes of the channels'
// control blocks in the shared block, read and written in place. Layout, hit testing, mouse
// and keys, mute and solo, labels, instrument lists, the meter poll. The window (Qt) draws the
// strips this gives and feeds mouse and keys here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/ports/dsp/dsp_common.h"
#include "host/ports/dsp/dsp_engine.h"
#include "host/ports/dsp/effect_instances.h"
#include "host/ports/dsp/mixer_popups.h"

namespace orbi::dsp {

// Redraw mask bits.
inline constexpr int kDrawBackground = 0x0001;
inline constexpr int kDrawInserts = 0x0002;
inline constexpr int kDrawAux = 0x0004;
inline constexpr int kDrawSelector = 0x0008;
inline constexpr int kDrawButtons = 0x0010;
inline constexpr int kDrawPanL = 0x0020;
inline constexpr int kDrawPanR = 0x0040;
inline constexpr int kDrawMeterL = 0x0080;
inline constexpr int kDrawMeterR = 0x0100;
inline constexpr int kDrawFaderL = 0x0200;
inline constexpr int kDrawFaderR = 0x0400;
inline constexpr int kDrawOutput = 0x1000;
inline constexpr int kDrawPlate = 0x4000;
inline constexpr int kDrawAll = 0x7FFF;

// Hot parts.
inline constexpr int kHotNone = 0;
inline constexpr int kHotSlot1 = 1;    // 1-4
inline constexpr int kHotAux1 = 11;    // 11-18
inline constexpr int kHotSelector = 25;
inline constexpr int kHotDsp = 26;
inline constexpr int kHotMute = 27;
inline constexpr int kHotSolo = 28;
inline constexpr int kHotLink = 29;
inline constexpr int kHotPanL = 30;
inline constexpr int kHotPanR = 31;
inline constexpr int kHotFaderL = 34;
inline constexpr int kHotFaderR = 35;
inline constexpr int kHotOutput = 37;
inline constexpr int kHotLabel = 38;

inline constexpr int kLabelChars = 64;
inline constexpr int kSendOff = 255;

struct RoutedInstrument {
    int port = 0;
    int channel = 0;
    std::string name;
};

struct InputStrip {
    Rect strip, inserts[4], aux[8], selector, buttons, panL, panR, panKnobL, panKnobR, meterL, meterR, faderL, faderR,
        knobL, knobR, output, plate;
    int leftChannel = 0, rightChannel = 1;  // input channel numbers
    kx::tagVChannel* left = nullptr;
    kx::tagVChannel* right = nullptr;
    int cachedMeterL = 0, cachedMeterR = 0, cachedPanL = 0, cachedPanR = 0, cachedVolL = 0, cachedVolR = 0;
    int cachedAux[8] = {};
    int savedVolL = 0, savedVolR = 0;
    int savedAuxL[8] = {}, savedAuxR[8] = {};
    bool dsp = true, mute = false, solo = false, link = true, dirty = true, rightShown = false, labelMode = false;
    std::string label;
    bool hasList = false;
    std::vector<RoutedInstrument> instruments;

    kx::tagVChannel* shown() const { return rightShown ? right : left; }
    StageRef shownStage() const { return {StageKind::Input, rightShown ? rightChannel : leftChannel}; }
};

// What the three strip pages share: the strips, the redraw marks, selection, the hot part,
// capture, visibility and horizontal scrolling. `repaint` is asked after a change; `Painted`
// clears the marks once the window has drawn them.
template <class Strip>
class CStripSet {
public:
    void SetVisible(bool visible) { m_visible = visible; }
    bool visible() const { return m_visible; }
    StripScroller& scroller() { return m_scroll; }
    ScrollBarState ScrollBar() const { return m_visible ? m_scroll.Bar() : ScrollBarState{}; }

    int count() const { return int(m_strips.size()); }
    Strip& strip(int i) { return m_strips[std::size_t(i)]; }
    const Strip& strip(int i) const { return m_strips[std::size_t(i)]; }
    int selected() const { return m_selected; }
    int hot() const { return m_hot; }
    int mask() const { return m_mask; }
    bool captured() const { return m_captured; }

    std::function<void()> repaint;
    void Painted()
    {
        for (Strip& st : m_strips)
            st.dirty = false;
        m_mask = 0;
    }

protected:
    void Mark(int s, int mask)
    {
        if (Valid(s))
            m_strips[std::size_t(s)].dirty = true;
        m_mask |= mask;
    }
    void MarkAll()
    {
        for (Strip& st : m_strips)
            st.dirty = true;
        m_mask = kDrawAll;
    }
    void Repaint()
    {
        if (repaint)
            repaint();
    }
    int StripAt(int x) const { return StripAtX(x, count()); }
    bool Valid(int s) const { return s >= 0 && s < count() && s < kMaxStrips; }
    // The strip under x becomes the selected one, the old one's `parts` redrawn; -1 off the strips.
    int SelectAt(int x, int parts)
    {
        const int s = StripAt(x);
        if (s < 0)
            return -1;
        if (s != m_selected)
            Mark(m_selected, parts);
        m_selected = s;
        return s;
    }
    // Flips one of a strip's switches and redraws `parts`.
    void Toggle(int s, bool Strip::*flag, int parts)
    {
        if (!Valid(s))
            return;
        bool& on = m_strips[std::size_t(s)].*flag;
        on = !on;
        Mark(s, parts);
        Repaint();
    }

    std::vector<Strip> m_strips;
    StripScroller m_scroll;
    int m_cx = 0, m_cy = 0;
    int m_mask = kDrawAll;
    int m_selected = 0;
    int m_hot = kHotNone;
    bool m_visible = false;
    bool m_captured = false;
};

// What a mouse action asks the window to open.
enum class PopupKind { None, EffectChoice, SendLevel, Automation, Output, InstrumentMenu };
struct PopupRequest {
    PopupKind kind = PopupKind::None;
    int strip = -1;
    int index = 0;    // slot or send
    Rect anchor;      // the control, in page coordinates (scroll not yet removed)
    bool anchorLeft = false;  // the popup goes at the control's left edge (effect choice)
    AutomationTarget first, second;
};

// A click released on insert slot `slot` of strip `s`: its left 85 pixels ask for the effect
// list (true, `request` filled); the rest of the slot opens the slot's effect (false).
inline bool SlotAsksEffectList(const Rect& insert, int x, int s, int slot, PopupRequest& request)
{
    if (x - insert.left >= 85)
        return false;
    request.kind = PopupKind::EffectChoice;
    request.strip = s;
    request.index = slot;
    request.anchor = insert;
    request.anchorLeft = true;
    return true;
}

class CInputStrips : public CStripSet<InputStrip> {
public:
    CInputStrips(CDspEngine* engine, CDspHost* host, CDspEditorList* editors, CEffectInstanceModel* instances);

    // --- notifications ---------------------------------------------------------------------
    void OnPanelNotify(int code, long argument);

    // --- layout and scrolling ----------------------------------------------------------------
    void Layout(int cx, int cy);
    int clientWidth() const { return m_cx; }
    int clientHeight() const { return m_cy; }
    void ScrollPageLeft() { m_scroll.PageLeft(); Repaint(); }
    void ScrollPageRight() { m_scroll.PageRight(); Repaint(); }
    void ScrollTrack(int position) { m_scroll.Track(position); Repaint(); }

    // --- strips -------------------------------------------------------------------------------
    int faderTravel() const { return SkinH(17) - SkinH(2); }
    int panTravel() const { return SkinW(19) - SkinW(9) / 2; }

    void SetVolume(int s, int value, bool right, bool fromLink = false);
    void SetPan(int s, int value, bool right);
    void Mute(int s);
    void Solo(int s);
    void Link(int s);
    void ToggleSide(int s);
    void ToggleDsp(int s);
    void SwitchSend(int s, int k);

    // --- mouse (page coordinates: the scroll offset already added) -------------------------
    void Press(int x, int y, KeyMods mods);
    void Drag(int x, int y, KeyMods mods);
    PopupRequest Release(int x, int y);
    PopupRequest RightPress(int x, int y);
    void DoubleClick(int x, int y);

    // --- keys ---------------------------------------------------------------------------------
    void KeyDown(Key key, KeyMods mods);
    void Char(char c);
    void FocusLost();
    bool editingLabel() const { return m_hot == kHotLabel; }

    // --- popups' back calls -------------------------------------------------------------------
    void ApplyEffectChoice(int s, int slot, const EffectChoiceItem& item);
    void SetStripOutput(int s, int index);
    void OpenEffectForEditing(int s, int slot);

    // --- texts --------------------------------------------------------------------------------
    std::string PlateText(int s) const;
    bool PlateArrow(int s) const;
    std::string OutputText(int s) const;
    std::string SlotText(int s, int slot) const;
    bool SlotFilled(int s, int slot) const;
    // The value plate under a fader: the volume register as "%03d".
    std::string ValueText(int s, bool right) const;
    std::string AuxText(int s, int k) const;
    std::vector<std::string> InstrumentMenu(int s) const;
    std::string EffectLabel(int channelNumber, int slot, EffectRef effect) const;
    // The strip's fader value as drawn: the saved volume while muted.
    int FaderValue(int s, bool right) const;
    // The help id of the point.
    UINT HelpHit(int x, int y, int controlId) const;


private:
    void Build();
    void ResetStrips();
    void BuildInstrumentLists(bool repaintWhenVisible);
    void FreeInstrumentLists();
    void MeterPoll();
    void Modified();
    void StepVolume(int s, int target);
    void StepPan(int s, int target);
    void RemoveSlotEffect(int s, int slot, bool markModified);

    CDspEngine* m_engine;
    CDspHost* m_host;
    CDspEditorList* m_editors;
    CEffectInstanceModel* m_instances;
    bool m_dragActive = false;
    bool m_switchedOnPress = false;
    int m_dragStart = -1;
};

}  // namespace orbi::dsp
