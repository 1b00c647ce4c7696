// The splitter's sharing of a length, its pane and bar positions, hit codes and tracker.
#include <gtest/gtest.h>

#include <climits>

#include "host/core/ui/rules/splitter_rules.h"

namespace orbi::host {
namespace {

std::vector<SplitterPaneSize> Panes(std::initializer_list<std::pair<int, int>> idealMin)
{
    std::vector<SplitterPaneSize> panes;
    for (auto [ideal, minimum] : idealMin)
        panes.push_back({minimum, ideal, 0});
    return panes;
}

TEST(SplitterRules, TwoColumnsIn600Pixels)
{
    auto panes = Panes({{200, 50}, {0, 50}});
    LayoutRowCol(panes, 600);
    EXPECT_EQ(panes[0].current, 200);
    EXPECT_EQ(panes[1].current, 393);
    const auto rects = SplitterPaneRects(panes, true, 600, 300);
    EXPECT_EQ(rects[0], (KitRect{0, 0, 202, 300}));
    EXPECT_EQ(rects[1], (KitRect{209, 0, 602, 300}));
    EXPECT_EQ(SplitterBarRect(panes, 0, true, 600, 300), (KitRect{202, 0, 209, 300}));
    EXPECT_EQ(SplitterHitTest(panes, true, 600, 300, {202, 100}), 201);
    EXPECT_EQ(SplitterHitTest(panes, true, 600, 300, {208, 100}), 201);
    EXPECT_EQ(SplitterHitTest(panes, true, 600, 300, {201, 100}), 0);
    EXPECT_EQ(SplitterHitTest(panes, true, 600, 300, {209, 100}), 0);
    EXPECT_EQ(SplitterHitTest(panes, true, 600, 300, {204, 1}), 0);  // in the border
}

// Each row: ideal sizes and minima of three panes, the length, the current sizes.
struct ShareCase {
    std::vector<std::pair<int, int>> panes;
    int length;
    std::vector<int> current;
    std::vector<int> ideal;
};

TEST(SplitterRules, SharingTable)
{
    const std::vector<ShareCase> cases = {
        // Fits: the last pane takes the rest less both bars.
        {{{100, 10}, {50, 10}, {0, 10}}, 400, {100, 50, 236}, {100, 50, 0}},
        // Negative length counts as 0: all hidden.
        {{{100, 10}, {50, 10}, {0, 10}}, -5, {0, 0, 0}, {100, 50, 0}},
        // An ideal size below the minimum hides the pane (ideal becomes 0), its bar stays.
        {{{5, 10}, {50, 10}, {0, 10}}, 400, {0, 50, 336}, {0, 50, 0}},
        // The first pane larger than the length takes it all, less the bar's rest.
        {{{500, 10}, {50, 10}, {0, 10}}, 300, {295, 0, 0}, {500, 50, 0}},
        // What remains for the last pane is below its minimum: the previous pane gets it plus 2.
        {{{100, 10}, {100, 10}, {0, 50}}, 240, {100, 128, 0}, {100, 100, 0}},
        // No room for the bar after pane 0: it grows by the rest, less 5.
        {{{100, 10}, {0, 10}}, 104, {99, 0}, {100, 0}},
        // Length 0: every pane 0.
        {{{100, 0}, {0, 0}}, 0, {0, 0}, {100, 0}},
    };
    for (const auto& c : cases) {
        std::vector<SplitterPaneSize> panes;
        for (auto [ideal, minimum] : c.panes)
            panes.push_back({minimum, ideal, 0});
        LayoutRowCol(panes, c.length);
        for (std::size_t i = 0; i < panes.size(); ++i) {
            EXPECT_EQ(panes[i].current, c.current[i]) << "length " << c.length << " pane " << i;
            if (i + 1 < panes.size()) {
                EXPECT_EQ(panes[i].ideal, c.ideal[i]) << "length " << c.length << " pane " << i;
            }
        }
    }
}

TEST(SplitterRules, RowsStackWithBorders)
{
    auto panes = Panes({{450, 0}, {214, 0}});
    LayoutRowCol(panes, 700 - 4);
    EXPECT_EQ(panes[0].current, 450);
    EXPECT_EQ(panes[1].current, 696 - 450 - 7);
    const auto rects = SplitterPaneRects(panes, false, 800, 700);
    EXPECT_EQ(rects[0], (KitRect{0, 0, 800, 452}));
    EXPECT_EQ(rects[1], (KitRect{0, 459, 800, 459 + 239 + 2}));
    EXPECT_EQ(SplitterBarRect(panes, 0, false, 800, 700), (KitRect{0, 452, 800, 459}));
    EXPECT_EQ(SplitterHitTest(panes, false, 800, 700, {400, 455}), 101);
    // One pane has no bar to hit.
    auto one = Panes({{450, 0}});
    LayoutRowCol(one, 696);
    EXPECT_EQ(one[0].current, 696);
    EXPECT_EQ(SplitterHitTest(one, false, 800, 700, {400, 455}), 0);
}

TEST(SplitterRules, TrackerStaysInsideItsLimit)
{
    auto panes = Panes({{100, 10}, {100, 10}, {0, 10}});
    LayoutRowCol(panes, 600);
    // The bar after pane 1 starts at 2 + 107 + 100 = 209.
    const SplitterTracker t = SplitterTrackerFor(panes, 202, 600, 300);
    EXPECT_EQ(t.tracker, (KitRect{210, 2, 214, 298}));
    EXPECT_EQ(t.limit, (KitRect{109, 2, 594, 298}));
    EXPECT_EQ(t.offset, (KitPoint{-2, 0}));
    EXPECT_EQ(SplitterTrack(t, {300, 50}, true).left, 298);
    EXPECT_EQ(SplitterTrack(t, {-500, 50}, true), (KitRect{109, 2, 113, 298}));
    EXPECT_EQ(SplitterTrack(t, {5000, 50}, true), (KitRect{594, 2, 598, 298}));

    auto rows = Panes({{100, 10}, {0, 10}});
    LayoutRowCol(rows, 296);
    const SplitterTracker r = SplitterTrackerFor(rows, 101, 600, 300);
    EXPECT_EQ(r.tracker, (KitRect{2, 103, 598, 107}));
    EXPECT_EQ(r.limit, (KitRect{2, 2, 598, 294}));
    EXPECT_EQ(SplitterTrack(r, {50, 9000}, false).top, 294);
    EXPECT_EQ(SplitterTrack(r, {50, -9000}, false).top, 2);
}

}  // namespace
}  // namespace orbi::host
