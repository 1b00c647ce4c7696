// The skin's tables: its 43 bitmaps (resource id, size, colour depth) and its six fonts,
// and the tiling rule every skinned window paints its background by. Plain data, no Qt.
#pragma once

#include <array>
#include <vector>

#include "platform/base/base.h"

namespace orbi::host {

inline constexpr int kSkinBitmapCount = 43;
inline constexpr int kSkinFontCount = 6;

struct SkinBitmapInfo {
    UINT resourceId;
    int width;
    int height;
    int bitsPerPixel;  // 8, but 4 for index 40
};

// Index as passed to the skin's getters.
extern const std::array<SkinBitmapInfo, kSkinBitmapCount> kSkinBitmaps;

// The table entry of `index`; null outside 0..42.
const SkinBitmapInfo* SkinBitmapAt(int index);

// The bitmap whose palette a bitmap is shown through: bitmap 6's for indices 0 to 6,
// its own for the others.
int SkinPaletteSource(int index);

// Font descriptions. `face` is the system's name; `family` the font this build uses for it.
struct SkinFontInfo {
    const char* face;
    const char* family;
    int height;  // cell height in pixels
    int weight;  // 300 light, 400 normal, 600 semibold, 700 bold
    bool italic;
    bool symbolCharset;
    bool variablePitch;  // else default pitch, modern family
};

extern const std::array<SkinFontInfo, kSkinFontCount> kSkinFonts;

// The skin's background patterns: the second tile (strips, panels) and the main tile
// (pages and dialogs, and the pattern brush).
inline constexpr int kSkinTileSecond = 6;
inline constexpr int kSkinTileMain = 7;

struct TilePoint {
    int x;
    int y;
    bool operator==(const TilePoint&) const = default;
};

// Where copies of a w x h tile go to cover a client area: x = 0, w, 2w ... while x is
// left of the client width, the same for y. Row by row. Nothing for an empty tile.
std::vector<TilePoint> TileOrigins(int clientWidth, int clientHeight, int tileWidth, int tileHeight);

}  // namespace orbi::host
