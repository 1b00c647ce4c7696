/*
 * Shares a length among splitter panes, then derives pane rectangles, bar hits and drag positions
 * from the result. LayoutRowCol fills in each pane's current size, which the other pane functions
 * read, so it has to run before them. For a drag, a nonzero code from SplitterHitTest goes to
 * SplitterTrackerFor, and SplitterTrack moves the resulting tracker with the pointer.
 */
#include "host/core/ui/rules/splitter_rules.h"

#include <algorithm>
#include <climits>

namespace orbi::host {

void LayoutRowCol(std::vector<SplitterPaneSize>& panes, int length, int gap)
{
    if (panes.empty())
        return;
    int remaining = std::max(length, 0);
    const std::size_t last = panes.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        // An ideal size below the minimum hides the pane. The zero is written to ideal itself, so
        // it carries over to the next layout.
        if (panes[i].ideal < panes[i].minimum)
            panes[i].ideal = 0;
        panes[i].current = panes[i].ideal;
    }
    // No remaining length reaches INT_MAX, so the last pane takes what is left. For length 100,
    // gap 7 and a first pane of 30, it gets 100 - 30 - 7 = 63, provided its minimum allows that.
    panes[last].current = INT_MAX;

    for (std::size_t i = 0; i < panes.size(); ++i) {
        SplitterPaneSize& pane = panes[i];
        if (remaining == 0) {
            pane.current = 0;
            continue;
        }
        if (remaining < pane.minimum && i != 0) {
            // Too small for this pane: the previous one takes the rest (its bar included).
            pane.current = 0;
            panes[i - 1].current += remaining + kSplitterBorder;
            remaining = 0;
        } else if (pane.current == 0) {
            // hidden
        } else if (remaining < pane.current) {
            pane.current = remaining;
            remaining = 0;
        } else {
            remaining -= pane.current;
        }
        if (i != last) {
            // When what is left cannot hold more than a gap, this pane absorbs it, less the part
            // of the gap beyond the border, and the panes after it get 0.
            if (remaining > gap) {
                remaining -= gap;
            } else {
                pane.current += remaining;
                if (pane.current > gap - kSplitterBorder)
                    pane.current -= gap - kSplitterBorder;
                remaining = 0;
            }
        }
    }
}

std::vector<KitRect> SplitterPaneRects(const std::vector<SplitterPaneSize>& panes, bool columns, int width, int height)
{
    std::vector<KitRect> rects;
    int at = 0;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        // Among columns, just the first includes the leading border; a later one starts at the
        // previous right edge plus the gap. A column's right edge is thus where SplitterBarRect
        // puts its bar.
        const int size = panes[i].current + (columns && i > 0 ? 0 : kSplitterBorder);
        if (i > 0)
            at = columns ? rects.back().right + kSplitterGap
                         : rects.back().top + panes[i - 1].current + kSplitterBorder + kSplitterGap;
        rects.push_back(columns ? KitRect{at, 0, at + size, height} : KitRect{0, at, width, at + size});
    }
    return rects;
}

int SplitterPaneStart(const std::vector<SplitterPaneSize>& panes, int index)
{
    int at = kSplitterBorder;
    // A hidden pane has size 0 but still adds its gap.
    for (int i = 0; i < index && i < static_cast<int>(panes.size()); ++i)
        at += panes[static_cast<std::size_t>(i)].current + kSplitterGap;
    return at;
}

KitRect SplitterBarRect(const std::vector<SplitterPaneSize>& panes, int index, bool columns, int width, int height)
{
    // The index must name an existing pane, as the access is unchecked.
    const int at = SplitterPaneStart(panes, index) + panes[static_cast<std::size_t>(index)].current;
    return columns ? KitRect{at, 0, at + kSplitterGap, height} : KitRect{0, at, width, at + kSplitterGap};
}

namespace {

bool Inside(const KitRect& r, KitPoint p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

KitRect Intersect(const KitRect& a, const KitRect& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

}  // namespace

int SplitterHitTest(const std::vector<SplitterPaneSize>& panes, bool columns, int width, int height, KitPoint point)
{
    if (panes.size() < 2)
        return 0;
    const KitRect inside{kSplitterBorder, kSplitterBorder, width - kSplitterBorder, height - kSplitterBorder};
    if (!Inside(inside, point))
        return 0;
    // The last pane has no bar after it, so n panes give n - 1 bars to test.
    for (int i = 0; i + 1 < static_cast<int>(panes.size()); ++i) {
        if (Inside(Intersect(SplitterBarRect(panes, i, columns, width, height), inside), point))
            return (columns ? kSplitterHitColumnBar : kSplitterHitRowBar) + i;
    }
    return 0;
}

SplitterTracker SplitterTrackerFor(const std::vector<SplitterPaneSize>& panes, int hitCode, int width, int height)
{
    SplitterTracker t;
    // Row and column codes share one number range, so row codes must stay below
    // kSplitterHitColumnBar for this test to tell them apart.
    const bool columns = hitCode >= kSplitterHitColumnBar;
    const int index = hitCode - (columns ? kSplitterHitColumnBar : kSplitterHitRowBar);
    const KitRect inside{kSplitterBorder, kSplitterBorder, width - kSplitterBorder, height - kSplitterBorder};
    const int start = SplitterPaneStart(panes, index);
    const int at = start + panes[static_cast<std::size_t>(index)].current + 1;
    t.limit = inside;
    if (columns) {
        t.tracker = {at, inside.top, at + kSplitterTrackerSize, inside.bottom};
        t.offset = {kSplitterTrackerOffset, 0};
        t.limit.left = start;
        // The limits apply to the tracker's leading edge, so its size comes off here to keep the
        // far edge inside the border. On the other side, the pane can shrink to nothing but not
        // past its own start.
        t.limit.right = inside.right - kSplitterTrackerSize;
    } else {
        t.tracker = {inside.left, at, inside.right, at + kSplitterTrackerSize};
        t.offset = {0, kSplitterTrackerOffset};
        t.limit.top = start;
        t.limit.bottom = inside.bottom - kSplitterTrackerSize;
    }
    return t;
}

KitRect SplitterTrack(const SplitterTracker& t, KitPoint pointer, bool columns)
{
    KitRect r = t.tracker;
    if (columns) {
        // std::clamp needs its lower bound not above the upper one. In a small window the right
        // limit can fall below the left, and the inner max then pins the tracker to the left
        // limit.
        const int x = std::clamp(pointer.x + t.offset.x, t.limit.left, std::max(t.limit.left, t.limit.right));
        // The right edge is set first because Width() reads the old left. Moving 100 to 104 onto
        // 150 gives 154; with left changed first, the width would come out as -46.
        r.right = x + r.Width();
        r.left = x;
    } else {
        const int y = std::clamp(pointer.y + t.offset.y, t.limit.top, std::max(t.limit.top, t.limit.bottom));
        r.bottom = y + r.Height();
        r.top = y;
    }
    return r;
}

}  // namespace orbi::host
