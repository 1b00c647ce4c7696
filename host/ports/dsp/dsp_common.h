// Shared pieces of the DSP station pages: rectangles in logical pixels, the skin's bitmap
// sizes, the strip width, the pages' scroll rule, and the notification codes they answer.
#pragma once

#include <algorithm>
#include <functional>

#include "host/core/app/panel_notify.h"

namespace orbi::dsp {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect&) const = default;
};
inline Rect MakeRect(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }

// Width and height of skin bitmap n (the skin's table).
int SkinW(int n);
int SkinH(int n);

inline constexpr int kStripWidth = 114;
inline constexpr int kMaxStrips = 16;

// Panel notification codes the pages answer (the program's PanelNotifyCode).
inline constexpr int kNotifyConfig = host::kPanelNotifyReload;
inline constexpr int kNotifyLoaded = host::kPanelNotifyInstrumentLoaded;
inline constexpr int kNotifyFreed4 = host::kPanelNotifyInstrumentFreed;
inline constexpr int kNotifyFreed5 = host::kPanelNotifyChannelsFreed;
inline constexpr int kNotifyMeterTick = host::kPanelNotifyMeterTick;
inline constexpr int kNotifyProgram = host::kPanelNotifyProgramChange;
inline constexpr int kNotifyReset = host::kPanelNotifyAfterReset;
inline constexpr int kNotifyShown = host::kPanelNotifyPageShown;
inline constexpr int kNotifyHidden = host::kPanelNotifyPageHidden;
inline constexpr int kNotifyRouting12 = host::kPanelNotifyWavesChanged;
inline constexpr int kNotifySectionApplied = host::kPanelNotifySectionsApplied;
inline constexpr int kNotifyRouting = host::kPanelNotifyRoutingChanged;
inline constexpr int kNotifyMetersResumed = host::kPanelNotifyMetersResumed;

// Keys the pages handle.
enum class Key { Tab, Up, Down, Left, Right, Home, End, PageUp, PageDown, F2, M, S, K, Other };
struct KeyMods {
    bool shift = false;
    bool ctrl = false;
};

// The horizontal scroll bar a page drives (the folder tab morph's).
struct ScrollBarState {
    bool enabled = false;
    int min = 0, max = 0, page = 0, position = 0;
    bool operator==(const ScrollBarState&) const = default;
};

// Scroll state of a page of strips: offset within 0 .. total width - client width.
class StripScroller {
public:
    void SetSizes(int clientWidth, int strips)
    {
        m_client = clientWidth;
        m_total = kStripWidth * strips;
        Clamp();
    }
    int offset() const { return m_offset; }
    int total() const { return m_total; }
    int client() const { return m_client; }
    // The bar as the layout sets it.
    ScrollBarState Bar() const
    {
        if (m_client < m_total)
            return {true, 0, m_total - 1, m_client, m_offset};
        return {false, 0, 0, 0, 0};
    }
    void PageLeft() { m_offset = std::max(0, m_offset - kStripWidth); }
    void PageRight() { m_offset = std::min(std::max(0, m_total - m_client), m_offset + kStripWidth); }
    void Track(int position)
    {
        m_offset = position;
        Clamp();
    }
    void Clamp()
    {
        if (m_client >= m_total)
            m_offset = 0;
        m_offset = std::clamp(m_offset, 0, std::max(0, m_total - m_client));
    }

private:
    int m_client = 0, m_total = 0, m_offset = 0;
};

// The strip under page x, -1 when none.
inline int StripAtX(int x, int count)
{
    if (x < 0)
        return -1;
    const int s = x / kStripWidth;
    return s < count ? s : -1;
}

// Tab (or Shift+Tab with `back`): the strip selected next, wrapping, the scroll offset moved
// by one strip so that it stays visible (to 0 or the end when wrapping).
int NextStripForTab(int selected, int count, bool back, StripScroller& scroll, int clientWidth);

// A fader knob (the half-width knob of skin 2) where it is drawn for `value`.
Rect FaderKnob(const Rect& fader, int travel, int value);
// The value a drag to y sets on a fader whose scale starts at `faderTop` (before clamping).
int FaderValueAt(int faderTop, int y, int travel);

}  // namespace orbi::dsp
