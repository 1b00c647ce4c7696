// Tool bar layout as plain functions: the corrected size of each button, the row wrap and
// the bar's size for the layout modes a frame asks with.
#pragma once

#include <functional>
#include <vector>

#include "platform/base/base.h"

namespace orbi::host {

// Button styles and states (the tool bar control's bits).
inline constexpr BYTE TBSTYLE_BUTTON = 0x00;
inline constexpr BYTE TBSTYLE_SEP = 0x01;
inline constexpr BYTE TBSTYLE_CHECK = 0x02;
inline constexpr BYTE TBSTYLE_GROUP = 0x04;
inline constexpr BYTE TBSTYLE_DROPDOWN = 0x08;
inline constexpr BYTE TBSTYLE_AUTOSIZE = 0x10;
inline constexpr BYTE TBSTATE_CHECKED = 0x01;
inline constexpr BYTE TBSTATE_PRESSED = 0x02;
inline constexpr BYTE TBSTATE_ENABLED = 0x04;
inline constexpr BYTE TBSTATE_HIDDEN = 0x08;
inline constexpr BYTE TBSTATE_WRAP = 0x20;

// Layout modes of a dynamic layout query.
inline constexpr DWORD LM_STRETCH = 0x01;
inline constexpr DWORD LM_HORZ = 0x02;
inline constexpr DWORD LM_MRUWIDTH = 0x04;
inline constexpr DWORD LM_HORZDOCK = 0x08;
inline constexpr DWORD LM_VERTDOCK = 0x10;
inline constexpr DWORD LM_LENGTHY = 0x20;
inline constexpr DWORD LM_COMMIT = 0x40;

// Common-controls versions the size corrections depend on (major x 100 + minor).
inline constexpr int kComCtl470 = 470;
inline constexpr int kComCtl471 = 471;
// The version this build's controls behave as: flat buttons, drop-down arrows and the
// later separator sizing are all there.
inline constexpr int kKitComCtlVersion = 580;

struct ToolBarButton {
    int command = 0;  // 0 for a separator without id
    BYTE style = TBSTYLE_BUTTON;
    BYTE state = TBSTATE_ENABLED;
    int width = 0;   // the size the control reports for the button
    int height = 0;
};

struct KitSize {
    int cx = 0;
    int cy = 0;
    bool operator==(const KitSize&) const = default;
};

// The reported size, corrected for a button in the wrap state (the last of a row): a
// separator is 0 wide and, by version, 3 pixels less than its reported height (up to
// 4.70), its reported height (4.71) or its reported width (later); a drop-down button is 0
// wide unless its arrow is shown when vertical.
KitSize CorrectedButtonSize(const ToolBarButton& button, int comctlVersion, bool showDropDownWhenVertical);

// Measures button `index` of the list (the bar's GetButtonSize).
using ButtonMeasure = std::function<KitSize(const std::vector<ToolBarButton>&, int index)>;

// Sets the row ends for a bar `width` pixels wide; returns the number of rows.
int WrapToolBar(std::vector<ToolBarButton>& buttons, int width, const ButtonMeasure& measure);

// The size of the buttons as wrapped.
KitSize ToolBarSize(const std::vector<ToolBarButton>& buttons, const ButtonMeasure& measure);

// What the layout keeps between queries.
struct ToolBarLayoutState {
    int mruWidth = 32767;   // the most recently used width of a floating bar
    bool floating = false;
    bool fixedSize = false; // a bar whose wrap is never chosen
    KitSize border;         // the border allowance added to the buttons' size
    KitSize minimum;        // the fixed-layout minimum
};

// The bar's size for a query (length -1 for none); with LM_COMMIT the wrap chosen stays in
// the buttons and a floating bar remembers its width.
KitSize CalcToolBarLayout(std::vector<ToolBarButton>& buttons, int length, DWORD mode, ToolBarLayoutState& state,
                          const ButtonMeasure& measure);

// The fixed layout query: stretch and horizontal flags.
KitSize CalcToolBarFixedLayout(std::vector<ToolBarButton>& buttons, bool stretch, bool horizontal,
                               ToolBarLayoutState& state, const ButtonMeasure& measure);

// The dynamic layout query. With length -1 and neither LM_MRUWIDTH nor LM_COMMIT, but a
// dock bit, it is answered by the fixed layout (stretch = bit 0x1, horizontal = bit 0x8).
KitSize CalcToolBarDynamicLayout(std::vector<ToolBarButton>& buttons, int length, DWORD mode,
                                 ToolBarLayoutState& state, const ButtonMeasure& measure);

// The layout a bar commits after its bar style changed: floating and dynamic (style bits
// 0x4 and 0x1) horizontal at the most recently used width; docked at the top or bottom
// (0x2000, 0x8000) horizontal docked; otherwise vertical docked; each with the commit bit.
DWORD CommitModeForBarStyle(DWORD barStyle);

}  // namespace orbi::host
