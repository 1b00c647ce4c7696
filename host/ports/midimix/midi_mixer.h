// The MIDI mixer page's logic (CMidiMixerTab without its window): a strip per MIDI channel of
// a port with a fader and two sliders each bound to a controller table row, mute and solo,
// a note-on meter, the instrument name and the mixer input pair. Moving a control sends its
// row's MIDI to the port and mirrors the value into the port's controller snapshot. Geometry,
// hit tests, keys, notifications and painting (through CPagePainter) are here; the Qt view
// only turns events into calls. User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "host/ports/midimix/midi_controller_table.h"
#include "host/ports/midimix/midimix_engine.h"
#include "host/ports/midimix/page_common.h"

namespace orbi::host::midimix {

inline constexpr int kMidiMixerControlId = 62036;

// Control kinds (also the interaction modes 1-3 and the assignment kinds 1-4).
enum MixerControlKind { kFader = 1, kUpperSlider = 2, kLowerSlider = 3, kRouting = 4 };

// Interaction modes of the current strip.
enum MixerMode { kModeNone = 0, kModeFader = 1, kModeUpper = 2, kModeLower = 3, kModeMute = 4, kModeSolo = 5 };

// Redraw flags, painted in this order: 0x001, 0x002, 0x200, 0x080, 0x010, 0x100, 0x020, 0x008,
// 0x004, 0x040, 0x400.
enum MixerRedraw : unsigned {
    kDrawBackground = 0x001,
    kDrawNames = 0x002,
    kDrawMeters = 0x004,
    kDrawFaders = 0x008,
    kDrawUpperSliders = 0x010,
    kDrawLowerSliders = 0x020,
    kDrawFaderLabels = 0x040,
    kDrawUpperLabels = 0x080,
    kDrawLowerLabels = 0x100,
    kDrawButtons = 0x200,
    kDrawOutputs = 0x400,
    kDrawAll = 0x7FF,
};

// Help strings of the strip elements.
inline constexpr int kHelpName = 62096;
inline constexpr int kHelpMute = 62097;
inline constexpr int kHelpSolo = 62098;
inline constexpr int kHelpUpper = 62099;
inline constexpr int kHelpLower = 62100;
inline constexpr int kHelpFader = 62101;
inline constexpr int kHelpOutputs = 62102;

struct MixerControl {
    int row = 0;
    std::uint8_t value = 0;
    int cell = -1;  // row * 16 + channel in the snapshot; -1 without one
    Rect track;
    Rect label;
};

struct MixerStrip {
    Rect strip;
    std::array<MixerControl, 3> controls;  // fader, upper slider, lower slider
    Rect valueText;
    Rect meter;
    int meterLevel = 0;
    Rect buttons;  // left half mute, right half solo
    Rect name;
    char instrument[13] = {};
    Rect outputs;
    bool muted = false;
    bool soloed = false;
    bool dirty = true;
};

class CMidiMixerLogic : public CStripPageLogic {
public:
    // `engine` may be null (no engine: controls move on screen only). Registers itself as
    // the port's mixer. `updateTimer` is the Settings value UpdateTimer (default 30).
    CMidiMixerLogic(int port, CMidiMixEngine* engine, CMidiMixHost* host, int updateTimer = 30);
    ~CMidiMixerLogic();
    CMidiMixerLogic(const CMidiMixerLogic&) = delete;
    CMidiMixerLogic& operator=(const CMidiMixerLogic&) = delete;

    int Port() const { return m_port; }
    int DecayStep() const { return m_decay; }
    const MixerStrip& Strip(int s) const { return m_strips[static_cast<std::size_t>(s)]; }
    const MixerControl& Control(int s, int kind) const { return Strip(s).controls[static_cast<std::size_t>(kind - 1)]; }
    BYTE Routing(int s) const { return m_routing[static_cast<std::size_t>(s)]; }
    int CurrentStrip() const { return m_current; }
    int Mode() const { return m_mode; }
    unsigned RedrawFlags() const override { return m_redraw; }
    bool Captured() const { return m_captured; }

    // --- Layout and scrolling --------------------------------------------------------------------
    // Client size; `keyboardOwned` while this page is the Keyboard's parent.
    KeyboardPlace OnSize(int cx, int cy, bool keyboardOwned) override;
    int StripBottom() const { return m_stripBottom; }
    // Thumb rectangles, where the painter puts them.
    Rect FaderThumb(int s) const;
    Rect SliderThumb(int s, int kind) const;

    // --- Set-value and assignment operations ------------------------------------------------------
    // True when the value changed (and went out).
    bool SetValue(int kind, int s, int value, bool repaint);
    void SetFader(int s, int value, bool repaint) { SetValue(kFader, s, value, repaint); }
    void SetUpperSlider(int s, int value, bool repaint) { SetValue(kUpperSlider, s, value, repaint); }
    void SetLowerSlider(int s, int value, bool repaint) { SetValue(kLowerSlider, s, value, repaint); }
    // Kind 1-3: the control's row; kind 4: the strip's mixer input pair. The popups call it.
    void Assign(int kind, int s, int rowOrPair);
    // A stored assignment from a performance (no document change); notification 14 follows.
    void SetStoredAssignment(int kind, int s, int row);
    void ToggleMute(int s);
    void ToggleSolo(int s);
    void ClearMuteSolo();

    // --- Input ------------------------------------------------------------------------------------
    // Page coordinates (the scroll offset is added here). Button down answers the popup to
    // open, if any: kind 1-3 for a control label, 4 for the outputs label, 0 for none.
    int OnButtonDown(int x, int y);
    void OnMouseMove(int x, int y, bool shift);
    void OnButtonUp(int x, int y);
    // False when the key is not the page's (default handling).
    bool OnKey(PageKey key, bool shift, bool ctrl);
    int HelpContext(int x, int y) const override;

    // --- Notifications -----------------------------------------------------------------------------
    // Answers true when the page wants a full repaint.
    bool OnNotify(int code, long argument) override;

    // --- Popups --------------------------------------------------------------------------------------
    CListPopupLogic& ControllerPopup() { return m_controllerPopup; }
    CListPopupLogic& RoutingPopup() { return m_routingPopup; }
    // Opens the popup for control `kind` (1-4) of strip `s`; the view places and shows it.
    void OpenPopup(int kind, int s);
    // The label the open popup belongs to (page coordinates without the scroll offset).
    Rect PopupAnchor() const;

    // --- Painting ------------------------------------------------------------------------------------
    // Paints what the redraw flags ask into the off-screen image (max(912, width) wide) and
    // clears the flags and the strips' dirty flags.
    void Paint(CPagePainter& painter, int width, int height) override;
    void Invalidate() { m_redraw = kDrawAll; }

private:
    MixerControl& Ctl(int s, int kind) { return m_strips[static_cast<std::size_t>(s)].controls[static_cast<std::size_t>(kind - 1)]; }
    void DefaultAssignments();
    void RecomputeCells();
    void ReadRouting();
    void ReadNames();
    // `faderGrowth`: pixels the faders (and meters) are drawn taller than their skin images.
    void Layout(int faderGrowth = 0);
    void Send(const ShortMidi& m);
    void SetMuted(int s, bool muted);
    void Sweep(int kind, int target);
    void Step(int kind, int delta);
    // A control moved by the user: the performance keeps its value, so a change marks it.
    void Move(int kind, int s, int value);
    void MarkAllDirty();
    int Target(int kind, bool toMaximum, bool shift) const;
    void PaintLabel(CPagePainter& p, const MixerStrip& strip, const Rect& r, const std::string& text, bool current);

    int m_port;
    CMidiMixEngine* m_engine;
    CMidiMixHost* m_host;
    BYTE* m_cells = nullptr;
    BYTE* m_noteOn = nullptr;
    std::array<BYTE, kChannels> m_routing{};
    std::array<MixerStrip, kStrips> m_strips{};
    int m_current = 0;
    int m_mode = kModeNone;
    bool m_captured = false;
    int m_cy = 0;
    int m_stripBottom = 0;
    int m_decay;
    unsigned m_redraw = kDrawAll;
    int m_popupKind = 0;
    int m_popupStrip = 0;
    CListPopupLogic m_controllerPopup;
    CListPopupLogic m_routingPopup;
};

// The live MIDI mixer of each port (null when none).
CMidiMixerLogic* MidiMixerOfPort(int port);

}  // namespace orbi::host::midimix
