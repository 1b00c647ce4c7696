/*
 * Holds the skin's bitmap and font tables and computes where background tiles go. SkinBitmapAt is
 * the range-checked way into the bitmap table, and SkinPaletteSource maps a bitmap index to the
 * index whose palette applies. TileOrigins works from the sizes it is given and reads neither
 * table.
 */
#include "host/core/ui/rules/skin_table.h"

namespace orbi::host {

// A row's position is its index, and the resource ids are not in order, so inserting or sorting
// rows would change which bitmap an index means.
const std::array<SkinBitmapInfo, kSkinBitmapCount> kSkinBitmaps = {{
    {120, 51, 160, 8},  {163, 51, 160, 8},  {119, 28, 22, 8},   {118, 56, 15, 8},   {121, 20, 126, 8},
    {117, 586, 23, 8},  {116, 340, 224, 8}, {154, 340, 224, 8}, {125, 55, 9, 8},    {124, 28, 9, 8},
    {123, 56, 80, 8},   {126, 12, 33, 8},   {127, 55, 13, 8},   {129, 170, 26, 8},  {135, 112, 80, 8},
    {134, 212, 176, 8}, {136, 104, 60, 8},  {137, 35, 160, 8},  {138, 20, 142, 8},  {139, 55, 9, 8},
    {142, 110, 22, 8},  {141, 42, 16, 8},   {140, 40, 30, 8},   {145, 52, 56, 8},   {144, 97, 108, 8},
    {143, 85, 16, 8},   {150, 37, 171, 8},  {159, 99, 78, 8},   {162, 100, 251, 8}, {187, 49, 51, 8},
    {161, 138, 23, 8},  {178, 540, 40, 8},  {181, 643, 393, 8}, {182, 643, 298, 8}, {184, 643, 325, 8},
    {211, 65, 24, 8},   {217, 340, 21, 8},  {237, 55, 34, 8},   {236, 35, 160, 8},  {244, 643, 313, 8},
    {156, 64, 16, 4},   {359, 24, 275, 8},  {360, 160, 408, 8},
}};

const SkinBitmapInfo* SkinBitmapAt(int index)
{
    if (index < 0 || index >= kSkinBitmapCount)
        return nullptr;
    return &kSkinBitmaps[static_cast<std::size_t>(index)];
}

int SkinPaletteSource(int index)
{
    // Index 3 gives 6 and index 7 gives 7. Values outside the table come back unchanged, so the
    // result still needs a range check.
    return index >= 0 && index <= 6 ? 6 : index;
}

// Arial is Liberation Sans here and Comic Sans MS is Comic Neue; the symbol font's window
// glyphs (check marks, arrows) are painted, so its entry only keeps the cell size.
const std::array<SkinFontInfo, kSkinFontCount> kSkinFonts = {{
    {"Marlett", "Liberation Sans", 15, 300, false, true, false},
    {"Arial", "Liberation Sans", 14, 400, false, false, false},
    {"Arial", "Liberation Sans", 16, 700, false, false, false},
    {"Arial", "Liberation Sans", 15, 700, true, false, false},
    {"Comic Sans MS", "Comic Neue", 18, 700, false, false, true},
    {"Comic Sans MS", "Comic Neue", 16, 600, false, false, true},
}};

std::vector<TilePoint> TileOrigins(int clientWidth, int clientHeight, int tileWidth, int tileHeight)
{
    std::vector<TilePoint> origins;
    // A zero step would keep the loops below from ending.
    if (tileWidth <= 0 || tileHeight <= 0)
        return origins;
    // A 340 x 224 tile on a 500 x 300 client gives (0, 0), (340, 0), (0, 224) and (340, 224); the
    // last copies reach past the edges.
    for (int y = 0; y < clientHeight; y += tileHeight)
        for (int x = 0; x < clientWidth; x += tileWidth)
            origins.push_back({x, y});
    return origins;
}

}  // namespace orbi::host
