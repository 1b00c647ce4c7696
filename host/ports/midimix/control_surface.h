// The MIDI control surface page's logic (CControlSurfaceTab without its window): sixteen
// faders for the port's selected channel, each bound per channel to a controller table row;
// the controllers the channel's instrument uses as dimensions are bound to the first faders
// automatically. Each fader shows a typed label of at most 12 characters, kept per
// instrument in the engine host's fader label list and looked up by the instrument's GUID
// at every use (a performance load replaces the list's records). User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "host/ports/midimix/midi_controller_table.h"
#include "host/ports/midimix/midimix_engine.h"
#include "host/ports/midimix/page_common.h"
#include "platform/base/base.h"

namespace orbi::host {
struct FaderLabelRecord;
}

namespace orbi::host::midimix {

inline constexpr int kControlSurfaceControlId = 62093;
inline constexpr int kHelpSurfaceThumb = 62103;
inline constexpr int kLabelMaxChars = 12;

enum SurfaceRedraw : unsigned {
    kSurfaceBackground = 0x01,
    kSurfaceFaders = 0x0C,  // 0x04 and 0x08
    kSurfaceControllerLabels = 0x10,
    kSurfaceTextLabels = 0x20,
    kSurfaceAll = 61,
};

enum SurfaceMode { kSurfaceIdle = 0, kSurfaceOperated = 1, kSurfaceTyping = 3 };

// Default row and value of fader 1-16.
struct SurfaceDefault {
    int row;
    int value;
};
extern const std::array<SurfaceDefault, kStrips> kSurfaceDefaults;

struct SurfaceFader {
    Rect strip;
    Rect track;
    Rect valueText;
    Rect controllerLabel;
    Rect textLabel;
    bool dirty = true;
    std::array<int, kChannels> bound{};
    std::array<int, kChannels> user{};
    std::array<int, kChannels> automatic{};
    std::array<int, kChannels> cell{};  // row * 16 + channel; -1 without a snapshot
    std::array<std::uint8_t, kChannels> value{};
};

// A label's two lines: up to its first line break (kept on line 1), else 6 and 6 characters.
std::pair<std::string, std::string> SplitLabel(const std::string& text);

class CControlSurfaceLogic : public CStripPageLogic {
public:
    // `engine` may be null. Bindings start at the defaults; the values start at what the
    // port's snapshot holds (nothing is sent), or at the defaults without a snapshot.
    CControlSurfaceLogic(int port, CMidiMixEngine* engine, CMidiMixHost* host);
    ~CControlSurfaceLogic();
    CControlSurfaceLogic(const CControlSurfaceLogic&) = delete;
    CControlSurfaceLogic& operator=(const CControlSurfaceLogic&) = delete;

    int Port() const { return m_port; }
    int SelectedChannel() const { return m_channel; }
    int CurrentFader() const { return m_current; }
    int Mode() const { return m_mode; }
    unsigned RedrawFlags() const override { return m_redraw; }
    const SurfaceFader& Fader(int i) const { return m_faders[static_cast<std::size_t>(i)]; }
    bool IsAutomatic(int i) const;
    // The selected channel's label record, looked up now; null without one.
    FaderLabelRecord* Labels() const;
    std::string Label(int fader) const;

    // --- Layout and scrolling ----------------------------------------------------------------------
    KeyboardPlace OnSize(int cx, int cy, bool keyboardOwned) override;
    int StripBottom() const { return m_stripBottom; }
    Rect Thumb(int i) const;
    void SetVisible(bool visible) { m_visible = visible; }

    // --- Operations ----------------------------------------------------------------------------------
    // True when the value changed (and went out).
    bool SetValue(int channel, int fader, int value, bool repaint);
    // Binds fader `i` to `row` on the selected channel (the controller popup calls it).
    void Bind(int fader, int row);
    // A user row from a performance for (fader, channel): bound and user row, no document change.
    void SetStoredUserRow(int fader, int channel, int row);
    void SelectChannel(int channel);

    // --- Input ---------------------------------------------------------------------------------------
    // Answers true when the controller popup was opened.
    bool OnButtonDown(int x, int y);
    void OnMouseMove(int x, int y, bool shift);
    void OnButtonUp();
    bool OnKey(PageKey key, bool shift);
    // A typed character ('\r' Enter, '\b' Backspace, 0x1B Escape, '\t' Tab).
    void OnChar(char c);
    void OnFocusLost();
    int HelpContext(int x, int y) const override;
    // Where the caret goes while a label is typed: the end of the label's last line; the
    // view adds the text's width. Empty when no caret shows.
    struct CaretPlace {
        bool shown = false;
        int x = 0;  // left of the last line
        int y = 0;  // top of the last line
        std::string lastLine;
    };
    CaretPlace Caret() const;

    // --- Notifications -------------------------------------------------------------------------------
    bool OnNotify(int code, long argument) override;
    // After a performance replaced the fader label records.
    void OnFaderLabelsReloaded();

    CListPopupLogic& ControllerPopup() { return m_popup; }
    Rect PopupAnchor() const;

    void Paint(CPagePainter& painter, int width, int height) override;
    void Invalidate() { m_redraw = kSurfaceAll; }

private:
    // `faderGrowth`: pixels the faders are drawn taller than their skin image.
    void Layout(int faderGrowth);
    SurfaceFader& F(int i) { return m_faders[static_cast<std::size_t>(i)]; }
    void DefaultBindings();
    void RecomputeCells();
    void RefreshValues();
    void MarkAllDirty();
    void Sweep(int target);
    // The current fader moved by the user on the selected channel: the performance keeps its
    // value, so a change marks it.
    void Move(int value);

    int m_port;
    CMidiMixEngine* m_engine;
    CMidiMixHost* m_host;
    BYTE* m_cells = nullptr;
    std::array<SurfaceFader, kStrips> m_faders{};
    int m_channel = 0;
    int m_current = 0;
    std::array<BYTE, 128> m_controllers{};
    int m_mode = kSurfaceIdle;
    std::optional<GUID> m_labelGuid;
    int m_stripBottom = 0;
    bool m_visible = false;
    unsigned m_redraw = kSurfaceAll;
    int m_popupFader = 0;
    CListPopupLogic m_popup;
};

// The live control surface of each port (null when none).
CControlSurfaceLogic* ControlSurfaceOfPort(int port);

}  // namespace orbi::host::midimix
