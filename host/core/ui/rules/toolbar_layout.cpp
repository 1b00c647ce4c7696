/*
 * Chooses where the rows of a tool bar end and works out the size that results. The row ends are
 * TBSTATE_WRAP bits in the button list itself: a wrap pass rewrites them and the size pass reads
 * them back, so a size is only meaningful after the wrap it belongs to. CalcToolBarLayout picks a
 * width from the mode, wraps, measures, and puts the old bits back unless the caller commits. The
 * fixed and dynamic queries both end there, and CommitModeForBarStyle supplies modes for it.
 */
#include "host/core/ui/rules/toolbar_layout.h"

#include <algorithm>

namespace orbi::host {

KitSize CorrectedButtonSize(const ToolBarButton& b, int comctlVersion, bool showDropDownWhenVertical)
{
    KitSize size{b.width, b.height};
    if ((b.state & TBSTATE_WRAP) == 0)
        return size;
    // A separator reported as 8 x 22 becomes 0 x 19 at version 470, 0 x 22 at 471 and 0 x 8 at
    // 580.
    if (b.style & TBSTYLE_SEP) {
        size.cx = 0;
        if (comctlVersion <= kComCtl470)
            size.cy = b.height - 3;
        else if (comctlVersion == kComCtl471)
            size.cy = b.height;
        else
            size.cy = b.width;
    } else if ((b.style & TBSTYLE_DROPDOWN) && !showDropDownWhenVertical) {
        size.cx = 0;
    }
    return size;
}

namespace {

bool Hidden(const ToolBarButton& b) { return (b.state & TBSTATE_HIDDEN) != 0; }
bool Wraps(const ToolBarButton& b) { return (b.state & TBSTATE_WRAP) != 0; }

}  // namespace

// Fills rows greedily. At the first button that does not fit it goes back to a break point, marks
// it and starts the next row after it, so buttons between the two are measured again. With width
// 100 and the row 23, 23, 23, separator 8, 23, 23, the first five reach exactly 100 and fit; the
// sixth does not, and the separator ends the row. An empty list counts as one row.
int WrapToolBar(std::vector<ToolBarButton>& buttons, int width, const ButtonMeasure& measure)
{
    const int n = static_cast<int>(buttons.size());
    int rowEnds = 0;
    int x = 0;
    for (int i = 0; i < n; ++i) {
        // Cleared before measuring, so an earlier layout cannot change this button's size. The
        // backward searches below therefore meet only row ends set in this pass.
        buttons[static_cast<std::size_t>(i)].state &= static_cast<BYTE>(~TBSTATE_WRAP);
        if (Hidden(buttons[static_cast<std::size_t>(i)]))
            continue;
        const int dx = measure(buttons, i).cx;
        if (x + dx <= width) {
            x += dx;
            continue;
        }
        // The search starts at the button that did not fit, because a separator there can end the
        // row itself. It stops at the previous row end, so each break lies after the last one and
        // the outer loop finishes.
        int found = -1;
        // A separator without command id in the current row, from this button back.
        for (int j = i; j >= 0 && !Wraps(buttons[static_cast<std::size_t>(j)]); --j) {
            const ToolBarButton& b = buttons[static_cast<std::size_t>(j)];
            if ((b.style & TBSTYLE_SEP) && b.command == 0 && !Hidden(b)) {
                found = j;
                break;
            }
        }
        // Failing that, the nearest earlier button that is neither hidden nor a custom control.
        if (found < 0) {
            for (int j = i - 1; j >= 0 && !Wraps(buttons[static_cast<std::size_t>(j)]); --j) {
                const ToolBarButton& b = buttons[static_cast<std::size_t>(j)];
                if (Hidden(b) || ((b.style & TBSTYLE_SEP) && b.command != 0))
                    continue;
                found = j;
                break;
            }
        }
        if (found < 0) {
            // With no place to break, the button stays in the row although it is too wide. This is
            // how width 0 gives one column: each row takes one button, then breaks before the
            // next.
            x += dx;  // the row overflows
            continue;
        }
        buttons[static_cast<std::size_t>(found)].state |= TBSTATE_WRAP;
        ++rowEnds;
        // The loop's increment resumes at the button after the row end, leaving the new wrap bit
        // set.
        i = found;
        x = 0;
    }
    return rowEnds + 1;
}

// The bits must already be set, since the measure may size a row-ending button differently.
KitSize ToolBarSize(const std::vector<ToolBarButton>& buttons, const ButtonMeasure& measure)
{
    KitSize size;
    int x = 0, y = 0, rowHeight = 0;
    for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
        const ToolBarButton& b = buttons[static_cast<std::size_t>(i)];
        if (Hidden(b))
            continue;
        const KitSize s = measure(buttons, i);
        x += s.cx;
        size.cx = std::max(size.cx, x);
        size.cy = std::max(size.cy, y + s.cy);
        rowHeight = std::max(rowHeight, s.cy);
        if (Wraps(b)) {
            y += rowHeight;
            // A row-ending separator also leaves a gap of its own height. With a 22 high row and a
            // separator 8 high, the next row starts at 30, and a second row of 22 brings the bar
            // to 52.
            if (b.style & TBSTYLE_SEP)
                y += s.cy;
            x = 0;
            rowHeight = 0;
        }
    }
    return size;
}

namespace {

// The smallest width that gives as many rows as `length` does.
void WrapToLength(std::vector<ToolBarButton>& buttons, int length, const ButtonMeasure& measure)
{
    int high = length;
    const int target = WrapToolBar(buttons, high, measure);
    int low = 0;
    // From here on, low gives a different row count than target and high gives the target. If
    // width 0 already gives the target, no search is needed.
    if (WrapToolBar(buttons, low, measure) != target) {
        while (low < high) {
            const int mid = (low + high) / 2;
            if (WrapToolBar(buttons, mid, measure) == target) {
                high = mid;
            } else {
                // The bounds are now neighbours and the last wrap was made at low, so the buttons
                // are wrapped again at high.
                if (low == mid) {
                    WrapToolBar(buttons, high, measure);
                    break;
                }
                low = mid;
            }
        }
    }
    // The rows may be wider than the width tried, as at width 0, so the final wrap uses the width
    // they really take.
    WrapToolBar(buttons, ToolBarSize(buttons, measure).cx, measure);
}

// The width whose layout is `length` high, halving between the one-column and one-row wraps.
void WrapToHeight(std::vector<ToolBarButton>& buttons, int length, const ButtonMeasure& measure)
{
    WrapToolBar(buttons, 0, measure);
    KitSize narrow = ToolBarSize(buttons, measure);
    WrapToolBar(buttons, 32767, measure);
    KitSize wide = ToolBarSize(buttons, measure);
    // If one column is as wide as one row, the loop is skipped and the one-row wrap stays.
    while (narrow.cx < wide.cx) {
        const int middle = (narrow.cx + wide.cx) / 2;
        WrapToolBar(buttons, middle, measure);
        const KitSize mid = ToolBarSize(buttons, measure);
        if (length < mid.cy) {
            // The same middle would come up again without end, so the search settles for the wide
            // layout.
            if (mid == narrow) {
                WrapToolBar(buttons, wide.cx, measure);
                return;
            }
            narrow = mid;
        } else if (length > mid.cy) {
            if (mid == wide)
                return;
            wide = mid;
        } else {
            return;
        }
    }
}

}  // namespace

KitSize CalcToolBarLayout(std::vector<ToolBarButton>& buttons, int length, DWORD mode, ToolBarLayoutState& state,
                          const ButtonMeasure& measure)
{
    const std::vector<ToolBarButton> before = buttons;
    // A fixed-size bar keeps the row ends it has and is only measured.
    if (!state.fixedSize) {
        if (mode & LM_MRUWIDTH)
            WrapToolBar(buttons, state.mruWidth, measure);
        else if (mode & LM_HORZDOCK)
            WrapToolBar(buttons, 32767, measure);
        else if (mode & LM_VERTDOCK)
            WrapToolBar(buttons, 0, measure);
        else if (length != -1) {
            // The length includes the border, the wrap does not: 86 with a border of 6 is wrapped
            // at 80, and buttons 69 wide come back as 75.
            if (mode & LM_LENGTHY)
                WrapToHeight(buttons, length - state.border.cy, measure);
            else
                WrapToLength(buttons, length - state.border.cx, measure);
        } else if (state.floating)
            WrapToolBar(buttons, state.mruWidth, measure);
        else
            WrapToolBar(buttons, (mode & LM_HORZ) ? 32767 : 0, measure);
    }
    // Measured before the old row ends are restored, because the size depends on them.
    KitSize size = ToolBarSize(buttons, measure);
    if (mode & LM_COMMIT) {
        // Stored without the border, as the wrap expects it. A query that used the stored width
        // does not overwrite it.
        if (state.floating && (mode & LM_MRUWIDTH) == 0)
            state.mruWidth = size.cx;
    } else {
        buttons = before;  // a query leaves the committed wrap alone
    }
    size.cx += state.border.cx;
    size.cy += state.border.cy;
    size.cx = std::max(size.cx, state.minimum.cx);
    size.cy = std::max(size.cy, state.minimum.cy);
    return size;
}

KitSize CalcToolBarFixedLayout(std::vector<ToolBarButton>& buttons, bool stretch, bool horizontal,
                               ToolBarLayoutState& state, const ButtonMeasure& measure)
{
    // No dock bit is set and the length is -1, so a floating bar is laid out at its remembered
    // width, and other bars in one row or one column. Without LM_COMMIT the buttons and the state
    // stay as they were.
    DWORD mode = 0;
    if (stretch)
        mode |= LM_STRETCH;
    if (horizontal)
        mode |= LM_HORZ;
    return CalcToolBarLayout(buttons, -1, mode, state, measure);
}

KitSize CalcToolBarDynamicLayout(std::vector<ToolBarButton>& buttons, int length, DWORD mode,
                                 ToolBarLayoutState& state, const ButtonMeasure& measure)
{
    if (length == -1 && (mode & (LM_MRUWIDTH | LM_COMMIT)) == 0 && (mode & (LM_HORZDOCK | LM_VERTDOCK)) != 0)
        return CalcToolBarFixedLayout(buttons, (mode & LM_STRETCH) != 0, (mode & LM_HORZDOCK) != 0, state, measure);
    return CalcToolBarLayout(buttons, length, mode, state, measure);
}

DWORD CommitModeForBarStyle(DWORD barStyle)
{
    // Tested first, so floating and dynamic together win over a dock bit. Style 0x5 gives 0x46,
    // while 0x4 alone falls through to 0x50.
    if ((barStyle & 0x4) && (barStyle & 0x1))
        return LM_HORZ | LM_MRUWIDTH | LM_COMMIT;
    if (barStyle & (0x2000 | 0x8000))
        return LM_HORZ | LM_HORZDOCK | LM_COMMIT;
    return LM_VERTDOCK | LM_COMMIT;
}

}  // namespace orbi::host
