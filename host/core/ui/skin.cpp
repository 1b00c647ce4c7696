/*
 * Loads the skin's art, fonts and background brush, and offers the helpers that draw with them.
 * Load turns each resource id into a palette image, taking a registered image before a painted
 * one, then builds the pixmaps, some recoloured to another bitmap's palette. The getters lend
 * pointers that CSkinBitmaps owns; they are null before Load. The font, tiling and glyph helpers
 * need no loaded skin.
 */
#include "host/core/ui/skin.h"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRect>

#include "host/core/util/settings.h"

// Neither the constructor nor the destructor of CSkinBitmaps touches this pointer, so whoever sets
// it must also clear it.
CSkinBitmaps* g_pSkinBitmaps = nullptr;

using orbi::host::kSkinBitmapCount;
using orbi::host::kSkinBitmaps;
using orbi::host::kSkinFontCount;
using orbi::host::kSkinFonts;

namespace {

bool g_useSystemColors = false;

}  // namespace

CSkinBitmap::CSkinBitmap(UINT resourceId, bool dibSection) : m_resourceId(resourceId), m_dibSection(dibSection)
{
    const QImage art = LoadBitmapResource(resourceId);
    // Leaves the image null and the palette empty; Load checks for both.
    if (art.isNull())
        return;
    // An id that is not in the table is treated as 8 bits and gets the 256-colour palette.
    int bits = 8;
    for (const auto& info : kSkinBitmaps)
        if (info.resourceId == resourceId)
            bits = info.bitsPerPixel;
    const QVector<QRgb>& colours = bits == 4 ? SkinPalette16() : SkinPalette256();
    // Nearest colours only: the art is painted in the palette's colours already.
    m_image = art.convertToFormat(QImage::Format_Indexed8, colours, Qt::ThresholdDither | Qt::AvoidDither);
    // Without this flag the palette stays empty, and Load will not recolour other bitmaps from
    // this one.
    if (m_dibSection)
        m_palette = m_image.colorTable();
}

CSkinBitmaps::CSkinBitmaps() = default;

// Pointers handed out by the getters end here.
CSkinBitmaps::~CSkinBitmaps()
{
    for (auto& dc : m_memDCs)
        dc.reset();
    for (auto& bitmap : m_bitmaps)
        bitmap.reset();
    m_background.reset();
    for (auto& font : m_fonts)
        font.reset();
}

// A second call replaces the bitmaps, brush and pixmaps, so pointers fetched earlier to those
// become invalid. Fonts are kept, and theirs stay good.
void CSkinBitmaps::Load()
{
    for (int i = 0; i < kSkinBitmapCount; ++i)
        m_bitmaps[static_cast<std::size_t>(i)] =
            std::make_unique<CSkinBitmap>(kSkinBitmaps[static_cast<std::size_t>(i)].resourceId, true);
    const CSkinBitmap& main = *m_bitmaps[orbi::host::kSkinTileMain];
    m_background = std::make_unique<QBrush>(QPixmap::fromImage(main.Image()));
    for (int i = 0; i < kSkinFontCount; ++i) {
        auto& font = m_fonts[static_cast<std::size_t>(i)];
        if (font)
            continue;
        const auto& f = kSkinFonts[static_cast<std::size_t>(i)];
        font = std::make_unique<QFont>(MakeSkinFont(f.family, f.height, f.weight, f.italic));
    }
    // A separate pass, because the palette source may have any index and all bitmaps must exist
    // before one is looked up.
    for (int i = 0; i < kSkinBitmapCount; ++i) {
        const CSkinBitmap& bitmap = *m_bitmaps[static_cast<std::size_t>(i)];
        const CSkinBitmap& source = *m_bitmaps[static_cast<std::size_t>(orbi::host::SkinPaletteSource(i))];
        QImage shown = bitmap.Image();
        // The step through RGB32 is needed: Qt returns an image that is already Indexed8
        // unchanged, without matching it to the new palette. The bitmap's own image keeps its
        // colours, as only the copy is converted.
        if (!shown.isNull() && &source != &bitmap && !source.Palette().isEmpty())
            shown = shown.convertToFormat(QImage::Format_RGB32)
                        .convertToFormat(QImage::Format_Indexed8, source.Palette(), Qt::ThresholdDither | Qt::AvoidDither);
        // Missing art gives an empty pixmap, not a null pointer, so after Load a caller of
        // GetMemDC must test isNull as TilePixmap does.
        m_memDCs[static_cast<std::size_t>(i)] =
            std::make_unique<QPixmap>(shown.isNull() ? QPixmap() : QPixmap::fromImage(shown));
    }
}

CSkinBitmap* CSkinBitmaps::GetBitmap(int index) const
{
    if (index < 0 || index >= kSkinBitmapCount)
        return nullptr;
    return m_bitmaps[static_cast<std::size_t>(index)].get();
}

const QPixmap* CSkinBitmaps::GetMemDC(int index) const
{
    if (index < 0 || index >= kSkinBitmapCount)
        return nullptr;
    return m_memDCs[static_cast<std::size_t>(index)].get();
}

const QFont* CSkinBitmaps::GetFont(int index) const
{
    if (index < 0 || index >= kSkinFontCount)
        return nullptr;
    return m_fonts[static_cast<std::size_t>(index)].get();
}

const QBrush* CSkinBitmaps::GetBackgroundBrush(int selector) const
{
    return selector == 0 ? m_background.get() : nullptr;
}

namespace {

// Created on first use, so images can be registered even while other static objects are being
// initialised.
QHash<UINT, QImage>& RegisteredBitmaps()
{
    static QHash<UINT, QImage> bitmaps;
    return bitmaps;
}

}  // namespace

// A later image for the same id replaces the earlier one. Bitmaps already loaded do not change
// until Load runs again.
void RegisterBitmapResource(UINT resourceId, const QImage& image)
{
    RegisteredBitmaps().insert(resourceId, image);
}

QImage LoadBitmapResource(UINT resourceId)
{
    auto it = RegisteredBitmaps().constFind(resourceId);
    // A registered null image counts as found too, and the painted art is then not used.
    if (it != RegisteredBitmaps().constEnd())
        return it.value();
    return PaintBitmapResource(resourceId);
}

// Finds the largest pixel size whose full line height fits the cell. The pixel size alone often
// gives a higher line, so it is lowered step by step: if 16 measures 19 and 14 is the first to
// measure 16, a 16 high cell gets 14.
QFont MakeSkinFont(const char* family, int cellHeight, int weight, bool italic)
{
    QFont font{QString::fromLatin1(family)};
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    font.setStyleStrategy(QFont::PreferAntialias);
    int size = cellHeight;
    for (; size > 1; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= cellHeight)
            break;
    }
    // Needed when the loop runs out: it stops at 1 without having set that size.
    font.setPixelSize(size);
    return font;
}

// Origins are computed from the painter's origin and not from the area's corner, so neighbouring
// areas show one continuous pattern. The added 1 is there because QRect's right and bottom are the
// last pixels inside.
void TilePixmap(QPainter& painter, const QRect& area, const QPixmap& tile)
{
    if (tile.isNull())
        return;
    painter.save();
    // Cuts the tiles at the area's edges and keeps any clip the caller has set.
    painter.setClipRect(area, Qt::IntersectClip);
    // Tiles wholly left of or above the area are skipped: one at x 0 and 64 wide is not drawn for
    // an area starting at 100.
    for (const auto& p : orbi::host::TileOrigins(area.right() + 1, area.bottom() + 1, tile.width(), tile.height()))
        if (p.x + tile.width() > area.left() && p.y + tile.height() > area.top())
            painter.drawPixmap(p.x, p.y, tile);
    painter.restore();
}

bool UseSystemColors()
{
    return g_useSystemColors;
}

void SetUseSystemColors(bool on)
{
    g_useSystemColors = on;
}

void ReadUseSystemColors()
{
    // Only the value 1 switches it on; any other number counts as off.
    SetUseSystemColors(orbi::host::ReadSettingInt("UseSystemColors", 0) == 1);
}

void PaintSkinGlyph(QPainter& painter, const QRect& cell, SkinGlyph glyph, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A margin of a fifth on each side leaves the middle 12 x 12 of a 20 x 20 cell.
    const QRectF r = QRectF(cell).adjusted(cell.width() * 0.2, cell.height() * 0.2, -cell.width() * 0.2,
                                            -cell.height() * 0.2);
    QPainterPath path;
    switch (glyph) {
    case SkinGlyph::Check:
        path.moveTo(r.left(), r.center().y());
        path.lineTo(r.left() + r.width() * 0.4, r.bottom());
        path.lineTo(r.right(), r.top());
        // The line is an eighth of the cell height but at least 1.5: 2 for a 16 high cell, 1.5 for
        // one of 10.
        painter.setPen(QPen(colour, std::max(1.5, cell.height() / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        break;
    case SkinGlyph::Close:
        painter.setPen(QPen(colour, std::max(1.5, cell.height() / 8.0), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(r.topLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomLeft());
        break;
    // Draws the arrows; a value not named in the tests below points right.
    default: {
        QPolygonF tri;
        const QPointF c = r.center();
        // Half the shorter side, so the arrow keeps its shape in an oblong cell. In a 20 x 20 cell
        // h is 6, the base 12 and the depth 6.
        const double h = std::min(r.width(), r.height()) / 2;
        if (glyph == SkinGlyph::ArrowUp)
            tri << QPointF(c.x() - h, c.y() + h / 2) << QPointF(c.x() + h, c.y() + h / 2) << QPointF(c.x(), c.y() - h / 2);
        else if (glyph == SkinGlyph::ArrowDown)
            tri << QPointF(c.x() - h, c.y() - h / 2) << QPointF(c.x() + h, c.y() - h / 2) << QPointF(c.x(), c.y() + h / 2);
        else if (glyph == SkinGlyph::ArrowLeft)
            tri << QPointF(c.x() + h / 2, c.y() - h) << QPointF(c.x() + h / 2, c.y() + h) << QPointF(c.x() - h / 2, c.y());
        else
            tri << QPointF(c.x() - h / 2, c.y() - h) << QPointF(c.x() - h / 2, c.y() + h) << QPointF(c.x() + h / 2, c.y());
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(tri);
        break;
    }
    }
    painter.restore();
}
