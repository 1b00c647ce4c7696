/*
 * Holds the arithmetic shared by the station pages: skin sizes, tab order with scrolling, fader
 * geometry and the lookup of enabled output pairs. FaderKnob and FaderValueAt are inverses up to
 * rounding and must change together.
 */
#include "host/ports/dsp/dsp_engine.h"

#include "host/core/strings/host_strings.h"
#include "host/core/ui/rules/skin_table.h"
#include "host/ports/dsp/dsp_common.h"

namespace orbi::dsp {

int SkinW(int n)
{
    // An unknown bitmap measures 0.
    const host::SkinBitmapInfo* info = host::SkinBitmapAt(n);
    return info ? info->width : 0;
}

int SkinH(int n)
{
    const host::SkinBitmapInfo* info = host::SkinBitmapAt(n);
    return info ? info->height : 0;
}

int NextStripForTab(int selected, int count, bool back, StripScroller& scroll, int clientWidth)
{
    int next = back ? selected - 1 : selected + 1;
    if (next >= count) {
        next = 0;
        scroll.Track(0);
    } else if (next < 0) {
        next = count - 1;
        // Track clamps, so passing the total width lands on the last valid offset.
        scroll.Track(scroll.total());
    } else if (kStripWidth * next < scroll.offset()) {
        scroll.Track(scroll.offset() - kStripWidth);
    } else if (kStripWidth * (next + 1) > scroll.offset() + clientWidth) {
        scroll.Track(scroll.offset() + kStripWidth);
    }
    return next;
}

Rect FaderKnob(const Rect& fader, int travel, int value)
{
    // Value 127 sits at the top: with travel 100, value 64 gives 100 - 50 = 50 pixels down.
    const int y = fader.top + travel - travel * value / 127;
    return MakeRect(fader.left + (fader.width() - SkinW(2) / 2) / 2, y, SkinW(2) / 2, SkinH(2));
}

int FaderValueAt(int faderTop, int y, int travel)
{
    // Half the knob's height centres it on the pointer.
    return travel > 0 ? (SkinH(2) / 2 + faderTop - y) * 127 / travel + 127 : 0;
}

int CountEnabled(const EnableMap& map)
{
    int n = 0;
    for (std::uint32_t e : map)
        n += e == 1 ? 1 : 0;
    return n;
}

int NthEnabled(const EnableMap& map, int e)
{
    for (int k = 0; k < kEnableMapEntries; ++k)
        if (map[std::size_t(k)] == 1 && e-- == 0)
            return k;
    return -1;
}

std::string OutputText(const EnableMap& map, DWORD o)
{
    if (o >= DWORD(kEnableMapEntries))
        return {};
    const int k = NthEnabled(map, int(o));
    // With entries 0 and 2 enabled, output 1 finds k = 2, hence channels 5 and 6.
    return k < 0 ? std::string() : host::FormatHostString(host::IDS_DSP_OUTPUTS, 2 * k + 1, 2 * k + 2);
}

}  // namespace orbi::dsp
