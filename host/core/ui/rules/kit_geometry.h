// Geometry rules of the UI control kit as plain functions: folder tab shapes and their
// layout, the folder tab morph's layout, the skinned button strip's cells and the rebar's
// bands. Coordinates are client pixels; a rectangle's right and bottom are exclusive.
#pragma once

#include <vector>

namespace orbi::host {

struct KitPoint {
    int x = 0;
    int y = 0;
    bool operator==(const KitPoint&) const = default;
};

struct KitRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const KitRect&) const = default;
};

// ---------------------------------------------------------------------------
// Folder tabs.

// 0 plain (and the selected tab itself); 1 just left of the selected tab, whose right slope
// hides behind it; 2 just right of it, whose left slope hides behind it.
int FolderTabKind(int index, int selected);

// The tab's outline for its rectangle and kind: four points for kind 0, five for kinds 1 and 2.
std::vector<KitPoint> FolderTabPolygon(const KitRect& rect, int kind);

inline constexpr int kFolderTabPadding = 20;  // added to the text width
inline constexpr int kFolderTabOverlap = 8;   // neighbouring tabs overlap by this much

struct FolderTabLayout {
    std::vector<KitRect> rects;
    int totalWidth = 0;  // the last tab's right edge
};

// Lays tabs out from the widths of their texts (in the bold font) at the strip's height.
FolderTabLayout LayOutFolderTabs(const std::vector<int>& textWidths, int height);

// Which tabs a strip of `clientWidth` paints: the tabs other than the selected one, in
// order, up to the first whose right edge passes the client's right edge; the selected
// tab is painted last, and only when the walk reached it.
struct FolderTabPaintOrder {
    std::vector<int> plain;
    bool selectedDrawn = false;
};
FolderTabPaintOrder FolderTabsToPaint(const std::vector<KitRect>& rects, int selected, int clientWidth);

// ---------------------------------------------------------------------------
// Folder tab morph.

inline constexpr int kTabAreaNone = -2;        // no tab area (at construction)
inline constexpr int kTabAreaTabsWidth = -1;   // as wide as the tabs

// The reserve the tab area always leaves to the scroll bar: 4 x the vertical scroll bar width.
inline int ScrollBarReserve(int verticalScrollBarWidth) { return 4 * verticalScrollBarWidth; }

// A positive width is limited to the client width minus the reserve; others stay.
int ClampTabAreaWidth(int width, int clientWidth, int reserve);

struct MorphLayoutInput {
    int cx = 0;
    int cy = 0;
    int tabAreaWidth = kTabAreaNone;
    int reserve = 0;
    bool horizontalVisible = false;
    bool verticalVisible = false;
    int horizontalHeight = 0;  // the system's horizontal scroll bar height
    int verticalWidth = 0;     // the system's vertical scroll bar width
};

struct MorphLayout {
    KitRect page;           // every page window
    bool placeBars = false; // false: the pages fill the view and nothing else is placed
    KitRect vertical;
    KitRect horizontal;
    KitRect tabs;
    KitRect sizeBox;
};

MorphLayout LayOutMorph(const MorphLayoutInput& in);

// ---------------------------------------------------------------------------
// Skinned button strip.

inline constexpr int kStripButtonGap = 10;

// Button k of the strip: left = k x (width + 10), top 0.
KitRect StripButtonRect(int position, int buttonWidth, int buttonHeight);

// State 0 shows the off image and is inactive; a state with bit 0 shows the on image and is
// clickable; any other state is not drawn.
inline bool StripButtonDrawn(int state) { return state == 0 || (state & 1) != 0; }
inline bool StripButtonClickable(int state) { return (state & 1) != 0; }

// ---------------------------------------------------------------------------
// Rebar bands.

struct RebarBandSpec {
    int headerWidth = 0;  // gripper and text in front of the child
    int minChildWidth = 0;
    int minChildHeight = 0;
    int width = 0;        // requested band width, header included; 0 leaves it to the control
    bool newRow = false;  // the band starts a new row
};

struct RebarLayout {
    std::vector<KitRect> bands;  // whole band rectangles
    std::vector<KitRect> children;
    int height = 0;
    int rows = 0;
};

inline constexpr int kRebarBandBorder = 2;  // around each child, and between bands

// Bands fill rows left to right; a band with the new-row flag (other than the first)
// begins a new row. In a row each band gets its requested width (at least its header and
// minimum child width); when the row is too wide the bands on the right give up their
// extra width first; the last band of a row takes what is left up to the total width.
RebarLayout LayOutRebar(const std::vector<RebarBandSpec>& bands, int totalWidth);

}  // namespace orbi::host
