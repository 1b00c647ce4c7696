// The skin: the main program's 43 bitmaps, its background pattern and six fonts, created
// once at start so that windows only copy rectangles out of prepared pixmaps while painting.
// The art is painted by this program (skin_art.cpp) at the sizes and sprite positions the
// windows cut it by. User-interface thread only.
#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QVector>
#include <array>
#include <memory>

#include "host/core/ui/rules/skin_table.h"

class QPainter;
class QRect;

// One bitmap of the skin: an indexed image (8 bits per pixel, or 16 colours for the 4-bit
// bitmap) and the palette made of its colour table.
class CSkinBitmap {
public:
    // Loads the bitmap at once; a resource this program has no art for stays null.
    CSkinBitmap(UINT resourceId, bool dibSection);

    UINT ResourceId() const { return m_resourceId; }
    bool IsDibSection() const { return m_dibSection; }
    bool IsNull() const { return m_image.isNull(); }
    int Width() const { return m_image.width(); }
    int Height() const { return m_image.height(); }
    const QImage& Image() const { return m_image; }
    const QVector<QRgb>& Palette() const { return m_palette; }

private:
    UINT m_resourceId;
    bool m_dibSection;
    QImage m_image;
    QVector<QRgb> m_palette;
};

class CSkinBitmaps {
public:
    // Empty: every getter answers null until Load.
    CSkinBitmaps();
    ~CSkinBitmaps();
    CSkinBitmaps(const CSkinBitmaps&) = delete;
    CSkinBitmaps& operator=(const CSkinBitmaps&) = delete;

    // Builds the bitmaps, the background brush, the fonts and the pixmaps windows copy from.
    void Load();

    // Index 0 to 42; null otherwise.
    CSkinBitmap* GetBitmap(int index) const;
    // The pixmap holding bitmap `index` as it shows (bitmaps 0 to 6 through bitmap 6's
    // palette); the source of copies. Null outside 0 to 42 or before Load.
    const QPixmap* GetMemDC(int index) const;
    // Font 0 to 5; null otherwise.
    const QFont* GetFont(int index) const;
    // The pattern brush of bitmap 7 for selector 0; null for any other selector.
    const QBrush* GetBackgroundBrush(int selector) const;

private:
    std::array<std::unique_ptr<CSkinBitmap>, orbi::host::kSkinBitmapCount> m_bitmaps;
    std::unique_ptr<QBrush> m_background;
    std::array<std::unique_ptr<QFont>, orbi::host::kSkinFontCount> m_fonts;
    std::array<std::unique_ptr<QPixmap>, orbi::host::kSkinBitmapCount> m_memDCs;
};

// The process's skin; null while none exists. The application object creates and deletes it.
extern CSkinBitmaps* g_pSkinBitmaps;

// The program's palette of colours: 256 for the skin's 8-bit bitmaps, 16 for 4-bit ones.
const QVector<QRgb>& SkinPalette256();
const QVector<QRgb>& SkinPalette16();

// The art of a bitmap resource at its size, painted by this program; null for a number it
// has none for. Knows the skin's 43 bitmaps, the splash picture (109, 800 x 600), the
// wizard's picture (146, 96 x 200) and the instrument editor's splash (122, 200 x 86).
QImage PaintBitmapResource(UINT resourceId);
// The instrument editor's bitmap 117 (its number is the main skin's too): the instrument
// tree's eight images of 15 x 15 on black, the transparent colour.
QImage PaintInstTreeImages();
// The instrument editor's bitmap 119: the sample tree's six images of 15 x 15 on black, the
// transparent colour (folder, grey folder, mono wave, compressed, stereo, stereo compressed).
QImage PaintSampTreeImages();

// The instrument editor's frame icons, 16 x 16 on transparent: live (169) and not live
// (172); file resized (167), engine copy unsynced (249), neither (164). Null for another id.
QImage PaintEditorFrameIcon(UINT resourceId);

// A bitmap resource by number: one a window registered (tool bar images, pictures of the
// windows of later parts of the program), else the painted art above; null when neither.
void RegisterBitmapResource(UINT resourceId, const QImage& image);
QImage LoadBitmapResource(UINT resourceId);

// A font by the skin's description: the cell height in pixels is the largest pixel size
// whose line height fits it.
QFont MakeSkinFont(const char* family, int cellHeight, int weight, bool italic);

// Tiles a pixmap over `area` from its top-left corner (the last row and column are clipped).
void TilePixmap(QPainter& painter, const QRect& area, const QPixmap& tile);

// Whether skinned controls use the system's colours (the Settings value UseSystemColors = 1).
bool UseSystemColors();
void SetUseSystemColors(bool on);
// Reads UseSystemColors (default 0) and applies it.
void ReadUseSystemColors();

// Window glyphs painted in place of a symbol font.
enum class SkinGlyph { Check, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Close };
void PaintSkinGlyph(QPainter& painter, const QRect& cell, SkinGlyph glyph, const QColor& colour);
