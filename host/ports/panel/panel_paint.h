// What the port windows draw with: rectangles in logical pixels, colours, and the one small
// painter they paint through (skin sprites and tiles, fills, lines, text). The Qt views give
// a painter over the skin; tests give one that records. Plain C++.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/ui/rules/kit_geometry.h"

namespace orbi::host::ports {

// Window rectangles: left and top inside, right and bottom just outside.
using PanelRect = KitRect;

inline bool Contains(const PanelRect& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}
inline PanelRect Moved(const PanelRect& r, int dx, int dy)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
inline PanelRect Grown(const PanelRect& r, int by)
{
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// 0x00RRGGBB.
using PanelColour = std::uint32_t;
constexpr PanelColour Rgb(int r, int g, int b)
{
    return (static_cast<PanelColour>(r & 0xFF) << 16) | (static_cast<PanelColour>(g & 0xFF) << 8) |
           static_cast<PanelColour>(b & 0xFF);
}

enum PanelTextFlags : unsigned {
    kTextLeft = 0,
    kTextEllipsis = 1,      // ended with "..." when too long
    kTextBottom = 2,        // one line, bottom-aligned
};

class IPanelPainter {
public:
    virtual ~IPanelPainter() = default;
    // Size of skin bitmap `index` (0 x 0 when it is missing).
    virtual int BitmapWidth(int index) const = 0;
    virtual int BitmapHeight(int index) const = 0;
    // Skin bitmap `index` tiled over `area` from the area's top-left corner.
    virtual void Tile(int index, const PanelRect& area) = 0;
    // The part of skin bitmap `index` at (srcX, srcY) of the destination's size, copied there.
    virtual void Sprite(int index, int srcX, int srcY, const PanelRect& destination) = 0;
    virtual void Fill(const PanelRect& area, PanelColour colour) = 0;
    // A one-pixel line from (x1, y) to (x2, y), x2 not drawn.
    virtual void HorizontalLine(int x1, int x2, int y, PanelColour colour) = 0;
    // A one-pixel frame just inside the rectangle.
    virtual void Frame(const PanelRect& area, PanelColour colour) = 0;
    // Text of skin font `font` in the rectangle, transparent. Font 0 is the symbol font: its
    // characters are the window glyphs ("4" right arrow, "6" down arrow, "i" bullet).
    virtual void Text(int font, const PanelRect& area, const std::string& text, PanelColour colour,
                      unsigned flags) = 0;
};

}  // namespace orbi::host::ports
