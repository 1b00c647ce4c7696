/*
 * Turns sizes into pixel rectangles and outlines for the kit's controls, from the arguments alone
 * and with no state between calls. For folder tabs, the rectangles of LayOutFolderTabs are what
 * FolderTabsToPaint filters by client width and FolderTabPolygon shapes by kind. LayOutMorph
 * splits a view into page, tabs and scroll bars, while LayOutRebar groups bands into rows and fits
 * each row to the total width.
 */
#include "host/core/ui/rules/kit_geometry.h"

#include <algorithm>

namespace orbi::host {

int FolderTabKind(int index, int selected)
{
    if (index == selected - 1)
        return 1;
    if (index == selected + 1)
        return 2;
    return 0;
}

std::vector<KitPoint> FolderTabPolygon(const KitRect& r, int kind)
{
    const int L = r.left, T = r.top, R = r.right, B = r.bottom;
    switch (kind) {
    case 1:
        // With the overlap of 8 the next tab starts at R - 8, so the outline returns to R - 9, one
        // pixel before that tab's top left corner.
        return {{L, T}, {L + 8, B}, {R - 9, B}, {R - 4, B - 8}, {R - 9, T}};
    case 2:
        return {{L + 7, T}, {L + 4, B - 8}, {L + 8, B}, {R - 9, B}, {R - 1, T}};
    default:
        return {{L, T}, {L + 8, B}, {R - 9, B}, {R - 1, T}};
    }
}

FolderTabLayout LayOutFolderTabs(const std::vector<int>& textWidths, int height)
{
    FolderTabLayout layout;
    int x = 0;
    for (int w : textWidths) {
        const int width = w + kFolderTabPadding;
        layout.rects.push_back({x, 0, x + width, height});
        x += width - kFolderTabOverlap;
    }
    // Text widths 30 and 40 give tabs 0 to 50 and 42 to 102. x is 94 by now, already stepped back
    // by the overlap, so the total comes from the last rectangle.
    layout.totalWidth = layout.rects.empty() ? 0 : layout.rects.back().right;
    return layout;
}

FolderTabPaintOrder FolderTabsToPaint(const std::vector<KitRect>& rects, int selected, int clientWidth)
{
    FolderTabPaintOrder order;
    for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
        if (rects[static_cast<std::size_t>(i)].right > clientWidth)
            break;
        if (i == selected)
            order.selectedDrawn = true;
        else
            order.plain.push_back(i);
    }
    return order;
}

int ClampTabAreaWidth(int width, int clientWidth, int reserve)
{
    if (width > 0)
        return std::min(width, clientWidth - reserve);
    return width;
}

MorphLayout LayOutMorph(const MorphLayoutInput& in)
{
    MorphLayout out;
    const int t = std::min(in.tabAreaWidth, in.cx - in.reserve);
    const int h = in.horizontalVisible ? in.horizontalHeight : 0;
    const int v = in.verticalVisible ? in.verticalWidth : 0;
    int cx = in.cx, cy = in.cy;
    // t is negative for the marker widths and also when the view is narrower than the reserve; in
    // both cases the page keeps the full view.
    if (t >= 0) {
        cy -= h;
        cx -= v;
    }
    out.page = {0, 0, cx, cy};
    if (t < 0)
        return out;
    out.placeBars = true;
    const int left = std::max(t, 0);
    // A hidden bar has size 0, so its rectangle collapses. The tabs share the horizontal bar's
    // height and collapse with it.
    out.vertical = {cx, 0, cx + v, cy};
    out.horizontal = {left, cy, cx, cy + h};
    out.tabs = {0, cy, t, cy + h};
    out.sizeBox = {cx, cy, cx + v, cy + h};
    return out;
}

KitRect StripButtonRect(int position, int buttonWidth, int buttonHeight)
{
    const int left = position * (buttonWidth + kStripButtonGap);
    return {left, 0, left + buttonWidth, buttonHeight};
}

RebarLayout LayOutRebar(const std::vector<RebarBandSpec>& bands, int totalWidth)
{
    RebarLayout out;
    const int n = static_cast<int>(bands.size());
    int first = 0;
    int y = 0;
    while (first < n) {
        // Starting past the first band ignores that band's own new-row flag and puts at least one
        // band in each row, so the outer loop advances.
        int last = first + 1;
        while (last < n && !bands[static_cast<std::size_t>(last)].newRow)
            ++last;
        // Minimum and wanted widths of the row's bands.
        std::vector<int> minW, width;
        int rowHeight = 0;
        for (int i = first; i < last; ++i) {
            const RebarBandSpec& b = bands[static_cast<std::size_t>(i)];
            const int least = b.headerWidth + b.minChildWidth + 2 * kRebarBandBorder;
            minW.push_back(least);
            width.push_back(std::max(least, b.width));
            rowHeight = std::max(rowHeight, b.minChildHeight + 2 * kRebarBandBorder);
        }
        // Too wide: the bands on the right give up their extra width first.
        int sum = 0;
        for (int w : width)
            sum += w;
        // No band goes below its minimum. With a total of 180, widths 120 and 100 and minimums 50
        // and 80, the right band gives 20 and the left one the other 20, leaving 100 and 80. If
        // the minimums alone exceed the total, the row stays too wide.
        for (int k = static_cast<int>(width.size()) - 1; k >= 0 && sum > totalWidth; --k) {
            const int give = std::min(sum - totalWidth, width[static_cast<std::size_t>(k)] - minW[static_cast<std::size_t>(k)]);
            width[static_cast<std::size_t>(k)] -= give;
            sum -= give;
        }
        int x = 0;
        for (int i = first; i < last; ++i) {
            const std::size_t k = static_cast<std::size_t>(i - first);
            int w = width[k];
            if (i == last - 1)
                w = std::max(w, totalWidth - x);
            const RebarBandSpec& b = bands[static_cast<std::size_t>(i)];
            out.bands.push_back({x, y, x + w, y + rowHeight});
            const int childLeft = x + b.headerWidth + kRebarBandBorder;
            const int childRight = std::max(childLeft, x + w - kRebarBandBorder);
            out.children.push_back({childLeft, y + kRebarBandBorder, childRight, y + rowHeight - kRebarBandBorder});
            x += w;
        }
        y += rowHeight;
        ++out.rows;
        first = last;
    }
    out.height = y;
    return out;
}

}  // namespace orbi::host
