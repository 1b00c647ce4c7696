// The pane splitter's rules as plain functions: how a length is shared among one row or one
// column of panes, where the panes and bars go, which bar a point hits and where a dragged
// bar's tracker may go. Coordinates are client pixels; right and bottom are exclusive.
#pragma once

#include <vector>

#include "host/core/ui/rules/kit_geometry.h"

namespace orbi::host {

inline constexpr int kSplitterGap = 7;     // bar space between neighbours
inline constexpr int kSplitterBorder = 2;  // border width and height
inline constexpr int kSplitterTrackerSize = kSplitterGap - 2 * kSplitterBorder + 1;  // 4
inline constexpr int kSplitterTrackerOffset = -2;
inline constexpr int kSplitterHitRowBar = 101;     // + pane index: the bar below a row pane
inline constexpr int kSplitterHitColumnBar = 201;  // + pane index: the bar right of a column pane

struct SplitterPaneSize {
    int minimum = 0;  // below it the pane is hidden
    int ideal = 0;    // what the user or program asked for
    int current = 0;  // what the layout gave
};

// Shares `length` among the panes in order, each bar taking `gap`: sets every pane's current
// size (and an ideal size below the minimum, but the last pane's, to 0).
void LayoutRowCol(std::vector<SplitterPaneSize>& panes, int length, int gap = kSplitterGap);

// The panes' rectangles after LayoutRowCol over the client (columns: the width; rows: the
// height less both borders).
std::vector<KitRect> SplitterPaneRects(const std::vector<SplitterPaneSize>& panes, bool columns, int width, int height);

// Where pane i starts along the splitter: the border plus (current + gap) of each pane before it.
int SplitterPaneStart(const std::vector<SplitterPaneSize>& panes, int index);
// The bar after pane i (not the last), the full width or height of the client.
KitRect SplitterBarRect(const std::vector<SplitterPaneSize>& panes, int index, bool columns, int width, int height);
// The bar's hit code at the point, 0 for none (and always with fewer than two panes).
int SplitterHitTest(const std::vector<SplitterPaneSize>& panes, bool columns, int width, int height, KitPoint point);

struct SplitterTracker {
    KitRect tracker;  // the dragged line
    KitRect limit;    // where its top-left corner may go
    KitPoint offset;  // added to the pointer
};
// The tracker and its limit for the bar with `hitCode`.
SplitterTracker SplitterTrackerFor(const std::vector<SplitterPaneSize>& panes, int hitCode, int width, int height);
// The tracker moved to follow the pointer, its corner kept inside the limit.
KitRect SplitterTrack(const SplitterTracker& t, KitPoint pointer, bool columns);

}  // namespace orbi::host
