/*
 * Pins the UI kit's tables, layout arithmetic and text rules to literal expected values. Most
 * tests call a plain function and compare whole rectangles, polygons or strings, so a changed
 * constant or rounding shows at once. Loops over cases add the index or input to the failure
 * message, which tells the failing row. The tests need no order among themselves; the one registry
 * they write to is filled under number 9001, and those entries are not removed afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/rules/kit_geometry.h"
#include "host/core/ui/rules/menu_rules.h"
#include "host/core/ui/rules/resources.h"
#include "host/core/ui/rules/skin_table.h"

namespace {

using namespace orbi::host;

// ---------------------------------------------------------------------------
// Skin tables.

TEST(SkinTable, EveryBitmapHasItsResourceIdSizeAndDepth)
{
    struct Row {
        int index;
        UINT id;
        int w, h;
    };
    // The whole table, row by row as the skin defines it.
    const Row rows[] = {
        {0, 120, 51, 160},  {1, 163, 51, 160},   {2, 119, 28, 22},   {3, 118, 56, 15},   {4, 121, 20, 126},
        {5, 117, 586, 23},  {6, 116, 340, 224},  {7, 154, 340, 224}, {8, 125, 55, 9},    {9, 124, 28, 9},
        {10, 123, 56, 80},  {11, 126, 12, 33},   {12, 127, 55, 13},  {13, 129, 170, 26}, {14, 135, 112, 80},
        {15, 134, 212, 176}, {16, 136, 104, 60}, {17, 137, 35, 160}, {18, 138, 20, 142}, {19, 139, 55, 9},
        {20, 142, 110, 22}, {21, 141, 42, 16},   {22, 140, 40, 30},  {23, 145, 52, 56},  {24, 144, 97, 108},
        {25, 143, 85, 16},  {26, 150, 37, 171},  {27, 159, 99, 78},  {28, 162, 100, 251}, {29, 187, 49, 51},
        {30, 161, 138, 23}, {31, 178, 540, 40},  {32, 181, 643, 393}, {33, 182, 643, 298}, {34, 184, 643, 325},
        {35, 211, 65, 24},  {36, 217, 340, 21},  {37, 237, 55, 34},  {38, 236, 35, 160}, {39, 244, 643, 313},
        {40, 156, 64, 16},  {41, 359, 24, 275},  {42, 360, 160, 408},
    };
    // Compared before the loop, so a bitmap added to the skin without a row here fails the test
    // instead of going unchecked.
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kSkinBitmapCount));
    for (const Row& r : rows) {
        // The null check is an ASSERT because the lines after it read through the pointer.
        const SkinBitmapInfo* info = SkinBitmapAt(r.index);
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_EQ(info->resourceId, r.id) << r.index;
        EXPECT_EQ(info->width, r.w) << r.index;
        EXPECT_EQ(info->height, r.h) << r.index;
        // Bitmap 40 is the single sheet with 4 bits per pixel; the rest have 8.
        EXPECT_EQ(info->bitsPerPixel, r.index == 40 ? 4 : 8) << r.index;
    }
    // Valid indexes are 0 to 42; the neighbours on both sides must give null.
    EXPECT_EQ(SkinBitmapAt(-1), nullptr);
    EXPECT_EQ(SkinBitmapAt(43), nullptr);
}

// Bitmaps 0 to 6 all answer 6, and from 7 on each bitmap answers its own index.
TEST(SkinTable, BitmapsZeroToSixShowThroughBitmapSixsPalette)
{
    for (int i = 0; i < kSkinBitmapCount; ++i)
        EXPECT_EQ(SkinPaletteSource(i), i <= 6 ? 6 : i) << i;
}

TEST(SkinTable, FontsFollowTheirDescriptions)
{
    struct Row {
        const char* face;
        const char* family;
        int height, weight;
        bool italic;
    };
    const Row rows[] = {
        {"Marlett", "Liberation Sans", 15, 300, false},     {"Arial", "Liberation Sans", 14, 400, false},
        {"Arial", "Liberation Sans", 16, 700, false},       {"Arial", "Liberation Sans", 15, 700, true},
        {"Comic Sans MS", "Comic Neue", 18, 700, false},    {"Comic Sans MS", "Comic Neue", 16, 600, false},
    };
    // The bound comes from the font table, not from rows, so a font added there needs a row here
    // or the loop reads past the array.
    for (int i = 0; i < kSkinFontCount; ++i) {
        const SkinFontInfo& f = kSkinFonts[static_cast<std::size_t>(i)];
        EXPECT_STREQ(f.face, rows[i].face) << i;
        EXPECT_STREQ(f.family, rows[i].family) << i;
        EXPECT_EQ(f.height, rows[i].height) << i;
        EXPECT_EQ(f.weight, rows[i].weight) << i;
        EXPECT_EQ(f.italic, rows[i].italic) << i;
        // Only font 0 uses the symbol character set, and the variable pitch flag starts with font
        // 4.
        EXPECT_EQ(f.symbolCharset, i == 0) << i;
        EXPECT_EQ(f.variablePitch, i >= 4) << i;
    }
}

TEST(SkinTable, TilingCoversTheClientAreaRowByRow)
{
    // 341 x 225 with the 340 x 224 tile: four copies.
    EXPECT_EQ(TileOrigins(341, 225, 340, 224),
              (std::vector<TilePoint>{{0, 0}, {340, 0}, {0, 224}, {340, 224}}));
    // An exact fit needs one tile; the single extra pixel each way in the case above adds a whole
    // column and a whole row.
    EXPECT_EQ(TileOrigins(340, 224, 340, 224), (std::vector<TilePoint>{{0, 0}}));
    EXPECT_EQ(TileOrigins(100, 30, 28, 22).size(), 8u);  // 4 columns x 2 rows
    // An empty client has nothing to cover, and a tile without width gives no step to advance by,
    // so both yield an empty list.
    EXPECT_TRUE(TileOrigins(0, 100, 28, 22).empty());
    EXPECT_TRUE(TileOrigins(100, 100, 0, 22).empty());
}

// ---------------------------------------------------------------------------
// Folder tabs.

TEST(FolderTabs, KindsFollowTheSelectedTab)
{
    // A, B, C with B selected: 1, 0, 2.
    EXPECT_EQ(FolderTabKind(0, 1), 1);
    // The selected tab has the full shape 0, the tab just before it kind 1 and the tab just after
    // it kind 2.
    EXPECT_EQ(FolderTabKind(1, 1), 0);
    EXPECT_EQ(FolderTabKind(2, 1), 2);
    // Two places after the selected tab the shape is full again, since its left neighbour is not
    // the selected one.
    EXPECT_EQ(FolderTabKind(3, 1), 0);
    EXPECT_EQ(FolderTabKind(0, 0), 0);
    EXPECT_EQ(FolderTabKind(1, 0), 2);
}

TEST(FolderTabs, PolygonsOfEachKind)
{
    // The right edge is exclusive, so the polygons reach x = 159. The sides slant by 8 pixels: 100
    // to 108 on the left, 159 to 151 on the right.
    const KitRect r{100, 0, 160, 14};
    EXPECT_EQ(FolderTabPolygon(r, 0), (std::vector<KitPoint>{{100, 0}, {108, 14}, {151, 14}, {159, 0}}));
    // Kind 1 loses its top right corner, replaced by the points (156, 6) and (151, 0); kind 2
    // below loses its top left one in the same way.
    EXPECT_EQ(FolderTabPolygon(r, 1), (std::vector<KitPoint>{{100, 0}, {108, 14}, {151, 14}, {156, 6}, {151, 0}}));
    EXPECT_EQ(FolderTabPolygon(r, 2), (std::vector<KitPoint>{{107, 0}, {104, 6}, {108, 14}, {151, 14}, {159, 0}}));
}

TEST(FolderTabs, TabsAreTwentyWiderThanTheirTextAndOverlapByEight)
{
    // Text 30 gives width 50, so the next tab starts at 50 - 8 = 42 and ends at 42 + 32 = 74; the
    // third runs from 66 to 66 + 70 = 136. The total width is the last tab's right edge.
    const FolderTabLayout layout = LayOutFolderTabs({30, 12, 50}, 14);
    ASSERT_EQ(layout.rects.size(), 3u);
    EXPECT_EQ(layout.rects[0], (KitRect{0, 0, 50, 14}));
    EXPECT_EQ(layout.rects[1], (KitRect{42, 0, 74, 14}));
    EXPECT_EQ(layout.rects[2], (KitRect{66, 0, 136, 14}));
    EXPECT_EQ(layout.totalWidth, 136);
    EXPECT_EQ(LayOutFolderTabs({}, 14).totalWidth, 0);
}

TEST(FolderTabs, ANarrowStripStopsAtTheFirstTabPastItsEdge)
{
    const std::vector<KitRect> rects = LayOutFolderTabs({30, 30, 30, 30}, 14).rects;  // rights 50, 92, 134, 176
    struct Case {
        int selected, width;
        std::vector<int> plain;
        bool selectedDrawn;
    };
    // plain holds the drawn tabs other than the selected one. At width 49 even tab 0, whose right
    // edge is 50, passes the edge, so nothing is drawn.
    const Case cases[] = {
        {1, 500, {0, 2, 3}, true},
        {1, 100, {0}, true},      // tab 2 passes the edge: tabs 2 and 3 are not drawn
        {3, 140, {0, 1, 2}, false},  // the selected tab was never reached
        {0, 49, {}, false},
    };
    for (const Case& c : cases) {
        const FolderTabPaintOrder order = FolderTabsToPaint(rects, c.selected, c.width);
        EXPECT_EQ(order.plain, c.plain) << c.selected << " " << c.width;
        EXPECT_EQ(order.selectedDrawn, c.selectedDrawn) << c.selected << " " << c.width;
    }
}

// ---------------------------------------------------------------------------
// Folder tab morph.

TEST(FolderTabMorph, TabAreaWidthLeavesTheScrollBarReserve)
{
    // The reserve is four times the scroll bar size.
    EXPECT_EQ(ScrollBarReserve(16), 64);
    // At most 500 - 64 = 436 is left for the tabs. A smaller request stays as it is, and so do 0
    // and the negative value.
    EXPECT_EQ(ClampTabAreaWidth(1000, 500, 64), 436);
    EXPECT_EQ(ClampTabAreaWidth(200, 500, 64), 200);
    EXPECT_EQ(ClampTabAreaWidth(-2, 500, 64), -2);
    EXPECT_EQ(ClampTabAreaWidth(0, 500, 64), 0);
}

TEST(FolderTabMorph, LayoutPlacesPageBarsTabsAndSizeBox)
{
    MorphLayoutInput in;
    in.cx = 500;
    in.cy = 300;
    in.tabAreaWidth = 150;
    in.reserve = 64;
    in.horizontalVisible = true;
    in.horizontalHeight = 16;
    in.verticalWidth = 16;
    // The bottom strip starts at 300 - 16 = 284. The tabs take its first 150 pixels and the
    // horizontal bar the rest up to 500.
    MorphLayout out = LayOutMorph(in);
    EXPECT_TRUE(out.placeBars);
    EXPECT_EQ(out.page, (KitRect{0, 0, 500, 284}));
    EXPECT_EQ(out.tabs, (KitRect{0, 284, 150, 300}));
    EXPECT_EQ(out.horizontal, (KitRect{150, 284, 500, 300}));
    EXPECT_EQ(out.vertical, (KitRect{500, 0, 500, 284}));  // hidden: no width
    EXPECT_EQ(out.sizeBox, (KitRect{500, 284, 500, 300}));

    // The visible vertical bar takes 16 pixels from the page, 500 - 16 = 484, and the size box
    // fills the corner where the two bars would meet.
    in.verticalVisible = true;
    out = LayOutMorph(in);
    EXPECT_EQ(out.page, (KitRect{0, 0, 484, 284}));
    EXPECT_EQ(out.vertical, (KitRect{484, 0, 500, 284}));
    EXPECT_EQ(out.sizeBox, (KitRect{484, 284, 500, 300}));

    // A request wider than the client is cut at the reserve.
    in.verticalVisible = false;
    in.tabAreaWidth = 1000;
    out = LayOutMorph(in);
    EXPECT_EQ(out.tabs, (KitRect{0, 284, 436, 300}));

    // No tab area: the pages fill the view and nothing else is placed.
    in.tabAreaWidth = kTabAreaNone;
    // Without the bottom strip the page gets back the 16 pixels of height, from 284 to 300.
    in.horizontalVisible = false;
    out = LayOutMorph(in);
    EXPECT_FALSE(out.placeBars);
    EXPECT_EQ(out.page, (KitRect{0, 0, 500, 300}));
}

// ---------------------------------------------------------------------------
// Button strip.

TEST(ButtonStrip, ButtonsSitTenPixelsApart)
{
    // Button i starts at i * (54 + 10), so button 2 runs from 128 to 182.
    EXPECT_EQ(StripButtonRect(0, 54, 20), (KitRect{0, 0, 54, 20}));
    EXPECT_EQ(StripButtonRect(1, 54, 20), (KitRect{64, 0, 118, 20}));
    EXPECT_EQ(StripButtonRect(2, 54, 20), (KitRect{128, 0, 182, 20}));
}

TEST(ButtonStrip, StatesDecideDrawingAndClicks)
{
    struct Case {
        int state;
        bool drawn, clickable;
    };
    // Each clickable state is also drawn, but state 0 is drawn without taking clicks.
    const Case cases[] = {{0, true, false}, {1, true, true}, {2, false, false}, {3, true, true}, {4, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(StripButtonDrawn(c.state), c.drawn) << c.state;
        EXPECT_EQ(StripButtonClickable(c.state), c.clickable) << c.state;
    }
}

// ---------------------------------------------------------------------------
// Rebar bands.

TEST(Rebar, BandsShareARowAndTheLastTakesTheRest)
{
    std::vector<RebarBandSpec> bands(2);
    bands[0] = {10, 100, 20, 200, false};
    bands[1] = {10, 50, 22, 0, false};
    // The row is as high as its tallest band, 22 + 4 = 26. Band 0 gets the 200 it asks for and
    // band 1 the rest up to 600; the child inside band 0 starts after 2 pixels of edge and 10
    // more.
    RebarLayout out = LayOutRebar(bands, 600);
    ASSERT_EQ(out.bands.size(), 2u);
    EXPECT_EQ(out.rows, 1);
    EXPECT_EQ(out.bands[0], (KitRect{0, 0, 200, 26}));
    EXPECT_EQ(out.bands[1], (KitRect{200, 0, 600, 26}));
    EXPECT_EQ(out.children[0], (KitRect{12, 2, 198, 24}));
    EXPECT_EQ(out.height, 26);

    // Width 0 leaves the width to the control: the band's minimum.
    bands[1].newRow = true;
    bands.push_back({0, 30, 10, 0, false});
    // Band 1 now opens a second row, so band 0 is the last of its row and stretches to 600 in
    // spite of its 200. Band 1 gets 10 + 50 + 4 = 64, and row two runs from 24 to 24 + 26 = 50.
    out = LayOutRebar(bands, 600);
    EXPECT_EQ(out.rows, 2);
    EXPECT_EQ(out.bands[0], (KitRect{0, 0, 600, 24}));
    EXPECT_EQ(out.bands[1], (KitRect{0, 24, 64, 50}));
    EXPECT_EQ(out.bands[2], (KitRect{64, 24, 600, 50}));
    EXPECT_EQ(out.height, 50);
}

TEST(Rebar, ATooNarrowRowShrinksItsRightBandsFirst)
{
    std::vector<RebarBandSpec> bands = {{10, 100, 20, 300, false}, {10, 100, 20, 300, false}};
    // The bands ask for 600 in 400 pixels, 200 too many. The right one gives up 186, from 300 to
    // its minimum, and the left one only the remaining 14, from 300 to 286.
    const RebarLayout out = LayOutRebar(bands, 400);
    EXPECT_EQ(out.bands[0], (KitRect{0, 0, 286, 24}));
    EXPECT_EQ(out.bands[1], (KitRect{286, 0, 400, 24}));  // down to its minimum 114
}

// ---------------------------------------------------------------------------
// Accelerators and menu characters.

TEST(Accelerators, ACommandShowsEveryKeyTheLastEntryFirst)
{
    // "&New" bound to Ctrl+N and, later in the table, to Insert.
    AcceleratorChains chains;
    chains.Build({{FVIRTKEY | FCONTROL, 'N', 57600},
                  {FVIRTKEY | FCONTROL, 'O', 57601},
                  {FVIRTKEY, 0x2D, 57600},
                  {FVIRTKEY | FALT | FCONTROL | FSHIFT, 0x74, 32785}});
    EXPECT_EQ(chains.LinkAt(0), 0);
    EXPECT_EQ(chains.LinkAt(2), 2);
    // Entries 0 and 2 share command 57600, so both keys appear, joined by a comma, with the later
    // entry in front.
    EXPECT_EQ(AppendAcceleratorText("&New", 57600, chains), "&New\tInsert, Ctrl+N");
    // The part after the tab is rebuilt from the table: a matching text comes out unchanged, and
    // the F12 in the next case is replaced by Ctrl+O.
    EXPECT_EQ(AppendAcceleratorText("&Open...\tCtrl+O", 57601, chains), "&Open...\tCtrl+O");
    EXPECT_EQ(AppendAcceleratorText("&Open...\tF12", 57601, chains), "&Open...\tCtrl+O");
    // Modifiers are written in the order Alt, Ctrl, Shift, whatever the order of the flags; 0x74
    // is the F5 key.
    EXPECT_EQ(AppendAcceleratorText("&Reset", 32785, chains), "&Reset\tAlt+Ctrl+Shift+F5");
    EXPECT_EQ(AppendAcceleratorText("&Save\tCtrl+S", 57603, chains), "&Save") << "a stale key text goes";
    EXPECT_EQ(AppendAcceleratorText("\tx", 57603, chains), "\tx") << "a leading tab is kept";

    AcceleratorChains characters;
    // Without FVIRTKEY the entry is a character, not a key code, so it is shown as it stands, in
    // lower case.
    characters.Build({{0, 'q', 1}});
    EXPECT_EQ(AppendAcceleratorText("Quit", 1, characters), "Quit\tq");
}

TEST(Accelerators, KeyNames)
{
    struct Case {
        WORD vk;
        const char* name;
    };
    // Letters and digits have key codes equal to their characters. The keypad has codes of its
    // own, so 0x62 must read "Num 2" and not "2".
    const Case cases[] = {{'A', "A"},      {'7', "7"},         {0x70, "F1"},       {0x7B, "F12"},  {0x2D, "Insert"},
                          {0x2E, "Delete"}, {0x21, "Page Up"}, {0x62, "Num 2"},    {0x1B, "Esc"},  {0x09, "Tab"}};
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyName(c.vk), c.name) << c.vk;
}

TEST(MenuChars, OneMatchExecutesSeveralSelectTheNextAfterTheHighlight)
{
    const std::vector<std::string> items = {"&Open", "Save &As", "&Options", "E&xit"};
    // The -1 means that no item is highlighted. Only "E&xit" answers to x, so it is executed at
    // once.
    MenuCharResult r = MatchMenuChar(items, 'x', -1);
    EXPECT_EQ(r.kind, MenuCharResult::kExecute);
    EXPECT_EQ(r.position, 3);
    // Items 0 and 2 both answer to o, so the first is only selected and the user still has to
    // confirm.
    r = MatchMenuChar(items, 'o', -1);
    EXPECT_EQ(r.kind, MenuCharResult::kSelect);
    EXPECT_EQ(r.position, 0);
    // Case makes no difference, and the search starts after highlighted item 0, which leads to
    // item 2.
    r = MatchMenuChar(items, 'O', 0);
    EXPECT_EQ(r.position, 2);
    r = MatchMenuChar(items, 'o', 2);
    EXPECT_EQ(r.position, 0) << "wraps to the first match";
    EXPECT_EQ(MatchMenuChar(items, 'z', 0).kind, MenuCharResult::kNone);
}

TEST(MenuChars, Mnemonics)
{
    // The mnemonic comes back in upper case, whatever the case in the text.
    EXPECT_EQ(MnemonicOf("&File"), 'F');
    EXPECT_EQ(MnemonicOf("Save &as"), 'A');
    // A doubled ampersand is a literal one and marks nothing, so the search goes on to the x.
    EXPECT_EQ(MnemonicOf("R&&D &x"), 'X');
    EXPECT_EQ(MnemonicOf("Plain"), 0);
    // An ampersand with no character after it gives 0, the same as a text without a marker.
    EXPECT_EQ(MnemonicOf("Trailing&"), 0);
    // The result is a position counted from 0, and -1 when no item matches.
    EXPECT_EQ(FindMnemonic({"&File", "&Edit", "&Help"}, 'e'), 1);
    EXPECT_EQ(FindMnemonic({"&File", "&Edit"}, 'q'), -1);
}

// ---------------------------------------------------------------------------
// Resources and texts.

TEST(Resources, RegisteredResourcesAreFoundByNumber)
{
    // One number serves for a menu, a toolbar and an accelerator table, because each kind is
    // looked up separately.
    RegisterMenuResource(9001, MenuTemplate{{{"&File", 0, MF_POPUP, {{"E&xit", 57665, 0, {}}}}}});
    RegisterToolBarResource(9001, ToolBarTemplate{16, 15, {57600, 0, 57601}});
    RegisterAcceleratorResource(9001, {{FVIRTKEY | FCONTROL, 'N', 57600}});
    ASSERT_NE(FindMenuResource(9001), nullptr);
    EXPECT_EQ(FindMenuResource(9001)->items[0].items[0].id, 57665u);
    ASSERT_NE(FindToolBarResource(9001), nullptr);
    // The 0 between the two commands counts as an entry, so the size is 3.
    EXPECT_EQ(FindToolBarResource(9001)->commands.size(), 3u);
    ASSERT_NE(FindAcceleratorResource(9001), nullptr);
    // A number that was not registered gives null for each of the three kinds.
    EXPECT_EQ(FindMenuResource(9002), nullptr);
    EXPECT_EQ(FindToolBarResource(9002), nullptr);
    EXPECT_EQ(FindAcceleratorResource(9002), nullptr);
}

TEST(HostStrings, TheKitsTextsAreInTheTable)
{
    EXPECT_EQ(HostString(IDS_LINK_OPEN_FAILED), "Unable to find specified path.");
    // A number without a text gives an empty string, not an error.
    EXPECT_EQ(HostString(1), "");
}

}  // namespace
