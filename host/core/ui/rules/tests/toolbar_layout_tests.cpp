#include <gtest/gtest.h>

#include <vector>

#include "host/core/ui/rules/toolbar_layout.h"

namespace {

using namespace orbi::host;

ButtonMeasure Measure(int version, bool arrowWhenVertical = false)
{
    return [=](const std::vector<ToolBarButton>& b, int i) {
        return CorrectedButtonSize(b[static_cast<std::size_t>(i)], version, arrowWhenVertical);
    };
}

ToolBarButton Button(int command, int w = 23, int h = 22) { return {command, TBSTYLE_BUTTON, TBSTATE_ENABLED, w, h}; }
ToolBarButton Separator() { return {0, TBSTYLE_SEP, TBSTATE_ENABLED, 8, 22}; }

std::vector<int> RowEnds(const std::vector<ToolBarButton>& buttons)
{
    std::vector<int> ends;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].state & TBSTATE_WRAP)
            ends.push_back(static_cast<int>(i));
    return ends;
}

TEST(ToolBarSizing, RowEndingSeparatorsBySystemVersion)
{
    ToolBarButton sep{0, TBSTYLE_SEP, TBSTATE_ENABLED | TBSTATE_WRAP, 8, 22};
    EXPECT_EQ(CorrectedButtonSize(sep, 470, false), (KitSize{0, 19}));
    EXPECT_EQ(CorrectedButtonSize(sep, 471, false), (KitSize{0, 22}));
    EXPECT_EQ(CorrectedButtonSize(sep, 580, false), (KitSize{0, 8}));
    sep.state = TBSTATE_ENABLED;
    EXPECT_EQ(CorrectedButtonSize(sep, 580, false), (KitSize{8, 22})) << "inside a row: as reported";

    ToolBarButton drop{5, TBSTYLE_DROPDOWN, TBSTATE_ENABLED | TBSTATE_WRAP, 36, 22};
    EXPECT_EQ(CorrectedButtonSize(drop, 580, false), (KitSize{0, 22}));
    EXPECT_EQ(CorrectedButtonSize(drop, 580, true), (KitSize{36, 22}));
}

TEST(ToolBarSizing, WrapBreaksAtTheSeparatorOfTheRow)
{
    // 3 buttons, separator, 3 buttons: 23 + 23 + 23 + 8 + 23 + 23 + 23 = 146.
    std::vector<ToolBarButton> b = {Button(1), Button(2), Button(3), Separator(), Button(4), Button(5), Button(6)};
    EXPECT_EQ(WrapToolBar(b, 32767, Measure(580)), 1);
    EXPECT_TRUE(RowEnds(b).empty());
    EXPECT_EQ(ToolBarSize(b, Measure(580)), (KitSize{146, 22}));

    EXPECT_EQ(WrapToolBar(b, 100, Measure(580)), 2);
    EXPECT_EQ(RowEnds(b), std::vector<int>{3});
    // The row-ending separator takes no width and adds its own height (its width, 8, with
    // 5.80) below the row.
    EXPECT_EQ(ToolBarSize(b, Measure(580)), (KitSize{69, 22 + 8 + 22}));
    EXPECT_EQ(ToolBarSize(b, Measure(471)), (KitSize{69, 22 + 22 + 22}));

    // Without a separator the nearest earlier button ends the row.
    std::vector<ToolBarButton> plain = {Button(1), Button(2), Button(3), Button(4)};
    EXPECT_EQ(WrapToolBar(plain, 50, Measure(580)), 2);
    EXPECT_EQ(RowEnds(plain), std::vector<int>{1});
    EXPECT_EQ(WrapToolBar(plain, 0, Measure(580)), 4) << "one column";

    // A custom control (a separator with a command id) and hidden buttons never end a row.
    std::vector<ToolBarButton> custom = {Button(1), {77, TBSTYLE_SEP, TBSTATE_ENABLED, 60, 22}, Button(2)};
    EXPECT_EQ(WrapToolBar(custom, 90, Measure(580)), 2);
    EXPECT_EQ(RowEnds(custom), std::vector<int>{0});
    std::vector<ToolBarButton> hidden = {Button(1), Button(2), Button(3)};
    hidden[1].state |= TBSTATE_HIDDEN;
    EXPECT_EQ(WrapToolBar(hidden, 50, Measure(580)), 1) << "the hidden button takes no room";
}

TEST(ToolBarSizing, LayoutModes)
{
    const std::vector<ToolBarButton> start = {Button(1), Button(2), Button(3), Separator(), Button(4), Button(5)};
    std::vector<ToolBarButton> b = start;
    ToolBarLayoutState state;
    // Docked horizontally: one row.
    EXPECT_EQ(CalcToolBarFixedLayout(b, false, true, state, Measure(580)), (KitSize{123, 22}));
    // Docked vertically: one column; row-ending separators are 0 wide and 8 high.
    EXPECT_EQ(CalcToolBarFixedLayout(b, false, false, state, Measure(580)), (KitSize{23, 5 * 22 + 8}));
    // A query leaves the committed wrap alone; a commit keeps it.
    EXPECT_TRUE(RowEnds(b).empty());
    CalcToolBarDynamicLayout(b, -1, LM_VERTDOCK | LM_COMMIT, state, Measure(580));
    EXPECT_EQ(RowEnds(b).size(), 4u);

    // A width: the smallest width with as many rows as that width gives.
    b = start;
    EXPECT_EQ(CalcToolBarDynamicLayout(b, 80, LM_HORZ | LM_COMMIT, state, Measure(580)), (KitSize{69, 22 + 8 + 22}));
    EXPECT_EQ(RowEnds(b), std::vector<int>{3});
    // A height: the layout of that height.
    b = start;
    EXPECT_EQ(CalcToolBarDynamicLayout(b, 52, LM_LENGTHY | LM_COMMIT, state, Measure(580)).cy, 52);

    // Borders are added; a floating bar remembers its width.
    b = start;
    state.border = {6, 4};
    state.floating = true;
    EXPECT_EQ(CalcToolBarDynamicLayout(b, 86, LM_HORZ | LM_COMMIT, state, Measure(580)), (KitSize{75, 56}));
    EXPECT_EQ(state.mruWidth, 69);
    EXPECT_EQ(CalcToolBarDynamicLayout(b, -1, LM_MRUWIDTH, state, Measure(580)), (KitSize{75, 56}));
}

TEST(ToolBarSizing, BarStyleChangesCommitTheirLayout)
{
    EXPECT_EQ(CommitModeForBarStyle(0x4 | 0x1), 0x46u);
    EXPECT_EQ(CommitModeForBarStyle(0x4), 0x50u) << "floating but not dynamic";
    EXPECT_EQ(CommitModeForBarStyle(0x2000), 0x4Au);
    EXPECT_EQ(CommitModeForBarStyle(0x8000), 0x4Au);
    EXPECT_EQ(CommitModeForBarStyle(0x1000), 0x50u);
}

}  // namespace
