// What the MIDI mixer and control surface pages share without Qt: rectangles, the painter
// seam their views draw the skin through, the strip geometry with its horizontal scrolling
// and the Keyboard's place below the strips, and the list popups (controller rows, mixer
// input pairs) as plain logic.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/ui/rules/kit_geometry.h"
#include "host/ports/midimix/midimix_engine.h"

namespace orbi::host::midimix {

// A rectangle of the kit's geometry (right and bottom outside it), with a hit test.
struct Rect : KitRect {
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect&) const = default;
};
using Point = KitPoint;

inline constexpr std::uint32_t Rgb(int r, int g, int b)
{
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

enum TextFlags : unsigned {
    kTextLeft = 0,
    kTextCentre = 1,
    kTextEllipsis = 2,
    kTextFit = 4,     // the font steps down from the skin font's size until the text fits the box
    kTextMiddle = 8,  // centred between the box's top and bottom
};

// Where the pages draw: skin bitmaps by index (0-42), lines and texts in skin fonts (0-5).
class CPagePainter {
public:
    virtual ~CPagePainter() = default;
    // Copies of `bitmap` from the area's top-left corner over the area.
    virtual void TileBitmap(int bitmap, const Rect& area) = 0;
    // The part of `bitmap` at (srcX, srcY) with the destination's size, drawn at `dest`.
    virtual void DrawBitmap(int bitmap, int srcX, int srcY, const Rect& dest) = 0;
    virtual void VerticalLine(int x, int top, int bottom, std::uint32_t rgb) = 0;
    virtual void DrawText(const Rect& box, const std::string& text, int font, std::uint32_t rgb, unsigned flags) = 0;
};

// Skin bitmap size by index (0 x 0 outside the table).
int SkinWidth(int bitmap);
int SkinHeight(int bitmap);

// Strips (or faders) side by side: strip i from x 57 i, 56 pixels wide; 912 pixels in all.
inline constexpr int kStrips = 16;
inline constexpr int kStripPitch = 57;
inline constexpr int kStripWidth = 56;
inline constexpr int kStripsWidth = kStrips * kStripPitch;  // 912
inline constexpr int kKeyboardHeight = 63;

// The strip under x (page coordinates plus the scroll offset); -1 outside the strips.
int StripAt(int x);

// The horizontal scroll bar the folder tab morph shows for a page `cx` wide.
struct ScrollBarSetup {
    bool enabled = false;
    int minimum = 0;
    int maximum = 0;
    int page = 0;
    int position = 0;
    bool operator==(const ScrollBarSetup&) const = default;
};
// The bar for width `cx`; `offset` is clamped to 0 .. 912 - cx (0 when the strips fit).
ScrollBarSetup SetupScrollBar(int cx, int& offset);
// The offset after moving `pixels` (one strip is 57), clamped to 0 .. 912 - cx.
int ScrollBy(int offset, int pixels, int cx);
int ClampScroll(int offset, int cx);

// The Keyboard below the strips: hidden when the page is shorter than the strips plus its
// 63 pixels; otherwise at (0, cy - 63), cx by 63, and the page draws above it.
struct KeyboardPlace {
    bool visible = false;
    Rect rect;
    int drawingBottom = 0;
};
KeyboardPlace PlaceKeyboard(int cx, int cy, int stripBottom);

// A popup opened from a label: at the page's screen left + label right, screen top + label
// bottom (label in the page's client coordinates), kept inside the page (10 pixels from its
// right, 14 from its bottom).
Point PlacePopup(const Rect& pageOnScreen, const Rect& label, int popupWidth, int popupHeight);

// A skin image drawn taller than it is: its top rows and bottom rows as they are, and between
// them the band of rows under the top repeated. The stretch is seamless when the extra height
// is a multiple of the band.
struct StretchSpec {
    int height = 0;  // the image's own height
    int top = 0;
    int band = 1;
    int bottom = 0;  // rows kept at the bottom (the image's last ones)
};
// The fader track (skin bitmap 0): its readout window and the slot's top, one tick per band.
inline constexpr StretchSpec kFaderTrackStretch{160, 30, 10, 120};
// A meter (skin bitmap 4): red and amber at the top, a green lamp per band.
inline constexpr StretchSpec kMeterStretch{126, 45, 3, 78};
// Fader tracks grow in steps both bands fit.
inline constexpr int kFaderGrowStep = 30;
inline constexpr int kMaxFaderGrowth = 480;
// How much taller the faders are drawn on a page `cy` high whose strips end at `stripBottom`
// at their natural size: whole steps, up to the strips' end 2 pixels above the Keyboard.
int FaderGrowth(int cy, bool keyboardOwned, int stripBottom);
// The source row of row `y` of the image drawn `destHeight` tall.
int StretchedRow(const StretchSpec& spec, int destHeight, int y);
// Rows [from, to) of `bitmap` (columns srcX .. srcX + dest width) drawn stretched into `dest`.
void DrawStretched(CPagePainter& p, int bitmap, int srcX, const StretchSpec& spec, const Rect& dest, int from, int to);

// Inside a fader track: the readout's window (inside its bevel), and the part of the track the
// thumb travels in, below that window so the thumb never covers the value.
Rect FaderReadout(const Rect& track);
Rect FaderSlide(const Rect& track);
// A control label (skin bitmap 12): its text box, left of the arrow glyph.
Rect LabelTextBox(const Rect& label);

// A list popup (controller rows, mixer input pairs): shown with its entries and the current
// one selected; Up and Down make the next selection change a mere move; Enter, a selection
// change or a double click applies the selection; losing the focus with nothing applied
// applies the entry that was current at opening (no change). Applying hides it.
class CListPopupLogic {
public:
    using Apply = std::function<void(int entry)>;
    explicit CListPopupLogic(Apply apply) : m_apply(std::move(apply)) {}

    void Show(std::vector<std::string> entries, int current);
    bool IsShown() const { return m_shown; }
    const std::vector<std::string>& Entries() const { return m_entries; }
    int Selection() const { return m_selection; }

    void OnUpDownKey() { m_moveOnly = true; }
    void OnSelectionChange(int entry);
    void OnEnter();
    void OnDoubleClick();
    void OnFocusLost();
    // A click in the popup's client area: the close box (x 270-290, y 0-14) hides it.
    void OnClick(int x, int y);
    void Hide();

private:
    void ApplyEntry(int entry);

    Apply m_apply;
    std::vector<std::string> m_entries;
    int m_selection = -1;
    int m_opened = -1;
    bool m_shown = false;
    bool m_applied = false;
    bool m_moveOnly = false;
};

// The 123 long names of the controller table in row order.
std::vector<std::string> ControllerPopupEntries();
// "Mixer Inputs %d, %d" for each input pair; one entry when `inputs` is below 2.
std::vector<std::string> RoutingPopupEntries(int inputs);

// A new value for a control bound to `row` on `channel` of `port`: clamped to the row; when
// the control has a snapshot cell (`cell` >= 0 in `cells`) and holds that value already,
// nothing is sent. Otherwise the row's MIDI goes to the engine (when there is one), and the
// value is written into the cell and kept in `stored`, except for the tune rows, which follow
// the cell the engine writes (without a cell they keep it, on screen only). True when the value
// went out (it changed).
bool ApplyControlValue(CMidiMixEngine* engine, int port, BYTE* cells, int cell, int row, int channel, int value,
                       std::uint8_t& stored);

// The live page of each port: a page fills its port's slot while it exists.
template <class Page>
class PortSlots {
public:
    Page* Get(int port) const { return port >= 0 && port < 4 ? m_pages[port] : nullptr; }
    void Set(int port, Page* page)
    {
        if (port >= 0 && port < 4)
            m_pages[port] = page;
    }
    void Clear(int port, Page* page)
    {
        if (Get(port) == page)
            m_pages[port] = nullptr;
    }

private:
    Page* m_pages[4] = {};
};

// What both pages' logic shares: the scroll offset over the 912-pixel strip area, the
// notification entry with its repaint hook, painting and the help hit test.
class CStripPageLogic {
public:
    virtual ~CStripPageLogic() = default;
    // Client size; `keyboardOwned` while the page is the Keyboard's parent.
    virtual KeyboardPlace OnSize(int cx, int cy, bool keyboardOwned) = 0;
    // Answers true when new redraw flags are pending; the repaint hook runs when any are.
    virtual bool OnNotify(int code, long argument) = 0;
    // Paints what the redraw flags ask into the off-screen image (max(912, width) wide) and
    // clears them.
    virtual void Paint(CPagePainter& painter, int width, int height) = 0;
    virtual unsigned RedrawFlags() const = 0;
    // Page coordinates (the scroll offset is added here).
    virtual int HelpContext(int x, int y) const = 0;

    int ScrollOffset() const { return m_scroll; }
    ScrollBarSetup SetupScroll() { return SetupScrollBar(m_cx, m_scroll); }
    void LineLeft() { m_scroll = ScrollBy(m_scroll, -kStripPitch, m_cx); }
    void LineRight() { m_scroll = ScrollBy(m_scroll, kStripPitch, m_cx); }
    void ThumbTrack(int position) { m_scroll = ClampScroll(position, m_cx); }
    void SetRepaintHook(std::function<void()> hook) { m_repaint = std::move(hook); }

protected:
    void Repaint() const
    {
        if (m_repaint)
            m_repaint();
    }

    int m_scroll = 0;
    int m_cx = 0;

private:
    std::function<void()> m_repaint;
};

// Key codes the pages act on (the view maps its keyboard onto them).
enum class PageKey { Tab, Up, Down, Left, Right, Home, End, PageUp, PageDown, KeypadPlus, KeypadMinus, M, S, C, Other };

// Help contexts: custom-drawn elements 0x70000 + their string, elsewhere 0x60000 + control id.
inline constexpr int kHelpElement = 0x70000;
inline constexpr int kHelpControl = 0x60000;

}  // namespace orbi::host::midimix
