// The port keyboard's logic: ten octaves of keys (notes 0-119) 840 pixels wide, centred in a
// wider window or cut by a narrower one; mouse playing on the port's selected channel with
// slides from key to key; the wave start point set with the right button; the selected
// channel's key tables (which keys carry waves, key-switch and layer keys) and the engine's
// note-on monitor, painted into the window's off-screen bitmap. User-interface thread only.
#pragma once

#include <array>

#include "host/ports/panel/panel_paint.h"
#include "host/ports/panel/port_engine.h"

namespace orbi::host::ports {

class IKeyboardHost {
public:
    virtual ~IKeyboardHost() = default;
    virtual void Invalidate(const PanelRect& area) = 0;
    virtual void SetCapture(bool capture) = 0;
    virtual bool IsVisible() = 0;
    // Every port panel's broadcast (notification 13 after the wave start point moved).
    virtual void NotifyAllPortPanels(int code, int argument) = 0;
};

class CKeyboardLogic {
public:
    static constexpr int kWidth = 840;
    static constexpr int kHeight = 63;  // as the pages place it
    static constexpr int kWhiteKeys = 70;
    static constexpr int kBlackKeys = 50;
    static constexpr int kBackgroundBitmap = 6;
    static constexpr int kBusyKeyboard = 45;  // wave-carrying notes from which the light fill is the common one
    static constexpr BYTE kFlagLayer = 0x04;
    static constexpr BYTE kFlagKeySwitch = 0x40;
    static constexpr int kMiddleC = 60;
    static constexpr int kRedrawBackground = 1;
    static constexpr int kRedrawKeys = 2;
    static constexpr int kNoKey = -1, kWhite = 1, kBlack = 2;

    static constexpr PanelColour kBlack0 = Rgb(0, 0, 0);
    static constexpr PanelColour kUnassigned = Rgb(165, 165, 165);
    static constexpr PanelColour kAssigned = Rgb(222, 222, 222);
    static constexpr PanelColour kWhiteFrame = Rgb(150, 150, 150);
    static constexpr PanelColour kWhitePlaying = Rgb(0, 128, 255);
    static constexpr PanelColour kWhiteKeySwitch = Rgb(255, 0, 255);
    static constexpr PanelColour kMiddleCColour = Rgb(255, 0, 0);
    static constexpr PanelColour kStartPointColour = Rgb(0, 127, 0);
    static constexpr PanelColour kBlackPlaying = Rgb(56, 0, 255);
    static constexpr PanelColour kBlackAssigned = Rgb(31, 31, 31);
    static constexpr PanelColour kBlackUnassigned = Rgb(116, 116, 116);
    static constexpr PanelColour kBlackKeySwitch = Rgb(128, 0, 128);

    // Loads the wave start point from the Settings; `engine` null: no engine host.
    CKeyboardLogic(int port, IPortEngine* engine, IKeyboardHost& host);
    // Writes the wave start point back to the Settings.
    ~CKeyboardLogic();
    CKeyboardLogic(const CKeyboardLogic&) = delete;
    CKeyboardLogic& operator=(const CKeyboardLogic&) = delete;

    static int WhiteNote(int key);
    static int BlackNote(int key);

    void Layout(int cx, int cy);
    void Paint(IPanelPainter& painter);

    void MouseDown(int x, int y);
    void MouseMove(int x, int y, bool captured);
    void MouseUp(bool captured);
    void RightDown(int x, int y);
    int Notify(int code, int argument);

    int Port() const { return m_port; }
    int SelectedChannel() const { return m_channel; }
    int SoundingNote() const { return m_sounding; }
    int Left() const { return m_x0; }
    PanelRect KeyboardRect() const { return {m_x0, 2, m_x0 + kWidth, 61}; }
    const PanelRect& WhiteKey(int k) const { return m_white[static_cast<std::size_t>(k)]; }
    const PanelRect& BlackKey(int k) const { return m_black[static_cast<std::size_t>(k)]; }
    const std::array<BYTE, kKeyTableBytes>& WaveTable() const { return m_waves; }
    const std::array<BYTE, kKeyTableBytes>& KeyFlags() const { return m_keyFlags; }
    int RedrawFlags() const { return m_redraw; }

private:
    // The note under a point (-1 none); sets the kind and index of the key hit.
    int HitTest(int x, int y);
    // Plays the note under the point; the note hit (-1 none).
    int Play(int x, int y);
    void LoadTables(int channel);
    void RedrawKeys();
    // Takes the engine's note-on monitor again after a reload.
    void TakeMonitor();

    int m_port;
    int m_channel = 0;
    IPortEngine* m_engine;
    IKeyboardHost& m_host;
    const BYTE* m_monitor = nullptr;
    int m_x0 = 0, m_cx = 0, m_cy = 0;
    std::array<PanelRect, kWhiteKeys> m_white{};
    std::array<PanelRect, kBlackKeys> m_black{};
    std::array<BYTE, kKeyTableBytes> m_waves{};
    std::array<BYTE, kKeyTableBytes> m_keyFlags{};
    std::array<BYTE, kControllerBytes> m_controllers{};
    std::array<BYTE, kNoteOnMonitorBytes> m_noteOn{};
    int m_hitKind = kNoKey;
    int m_hitIndex = -1;
    int m_sounding = -1;
    int m_redraw = kRedrawBackground | kRedrawKeys;
};

}  // namespace orbi::host::ports
