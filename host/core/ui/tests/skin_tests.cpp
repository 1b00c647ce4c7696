/*
 * Checks the skin's bitmaps, fonts, brush, tiling and glyphs mostly by painting into images and
 * comparing pixels, and checks the system colours switch against stored settings. The Skin cases
 * share one loaded CSkinBitmaps and call only its getters, so their order does not matter.
 * Expected sizes, resource numbers and font heights come largely from the tables that go with the
 * skin, with a few fixed values to pin those tables down. The settings cases start from an empty
 * registry and read the switch again after each write.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QSet>

#include "host/core/ui/skin.h"
#include "host/core/ui/tests/gui_test.h"
#include "host/core/util/settings.h"
#include "testing/registry_reset.h"

namespace {

using namespace orbi::host;
using namespace orbi::host::ui::testing;

class Skin : public ::testing::Test {
protected:
    // Loading paints the whole skin, so it is done once for the suite instead of once per case.
    static void SetUpTestSuite()
    {
        s_skin = new CSkinBitmaps;
        s_skin->Load();
    }
    static void TearDownTestSuite()
    {
        delete s_skin;
        s_skin = nullptr;
    }
    static CSkinBitmaps* s_skin;
};

CSkinBitmaps* Skin::s_skin = nullptr;

TEST(SkinEmpty, AnUnloadedSkinAnswersNull)
{
    // Load is left out on purpose: the getters have to answer null from the constructor on, so
    // callers can ask before the skin is there.
    CSkinBitmaps skin;
    for (int i : {0, 7, 42}) {
        EXPECT_EQ(skin.GetBitmap(i), nullptr);
        EXPECT_EQ(skin.GetMemDC(i), nullptr);
    }
    EXPECT_EQ(skin.GetFont(1), nullptr);
    EXPECT_EQ(skin.GetBackgroundBrush(0), nullptr);
}

TEST_F(Skin, GettersAnswerNullOutOfRange)
{
    // Both ends are tried, -1 and a number past the end. For fonts 6 is already too far, and the
    // only brush is number 0.
    EXPECT_EQ(s_skin->GetBitmap(43), nullptr);
    EXPECT_EQ(s_skin->GetBitmap(-1), nullptr);
    EXPECT_EQ(s_skin->GetMemDC(-1), nullptr);
    EXPECT_EQ(s_skin->GetMemDC(43), nullptr);
    EXPECT_EQ(s_skin->GetFont(6), nullptr);
    EXPECT_EQ(s_skin->GetFont(-1), nullptr);
    EXPECT_EQ(s_skin->GetBackgroundBrush(1), nullptr);
    EXPECT_NE(s_skin->GetBackgroundBrush(0), nullptr);
}

TEST_F(Skin, EveryBitmapIsPaintedAtItsSizeAndItsPixmapAgrees)
{
    // These four pairs pin the table itself. The loop below compares each bitmap with that same
    // table and could not notice a wrong number in it.
    EXPECT_EQ(s_skin->GetBitmap(11)->ResourceId(), 126u);
    EXPECT_EQ(s_skin->GetBitmap(12)->ResourceId(), 127u);
    EXPECT_EQ(s_skin->GetBitmap(34)->ResourceId(), 184u);
    EXPECT_EQ(s_skin->GetBitmap(39)->ResourceId(), 244u);
    for (int i = 0; i < kSkinBitmapCount; ++i) {
        const SkinBitmapInfo& info = *SkinBitmapAt(i);
        const CSkinBitmap* bitmap = s_skin->GetBitmap(i);
        const QPixmap* dc = s_skin->GetMemDC(i);
        // The null checks are assertions because the lines below dereference both pointers.
        ASSERT_NE(bitmap, nullptr) << i;
        ASSERT_NE(dc, nullptr) << i;
        EXPECT_FALSE(bitmap->IsNull()) << i;
        EXPECT_TRUE(bitmap->IsDibSection()) << i;
        EXPECT_EQ(bitmap->ResourceId(), info.resourceId) << i;
        EXPECT_EQ(QSize(bitmap->Width(), bitmap->Height()), QSize(info.width, info.height)) << i;
        EXPECT_EQ(dc->size(), QSize(info.width, info.height)) << i;
        EXPECT_EQ(bitmap->Image().format(), QImage::Format_Indexed8) << i;
        // The image is stored with 8 bit indices in either case, but the palette keeps the size of
        // the declared depth: 4 bits give 16 entries, other depths 256.
        EXPECT_EQ(bitmap->Palette().size(), info.bitsPerPixel == 4 ? 16 : 256) << i;
        // The pixmap shows the bitmap's own pixels.
        const QImage shown = dc->toImage().convertToFormat(QImage::Format_RGB32);
        // Both sides are converted to RGB32, so neither the index format nor the pixmap's own
        // format enters the comparison.
        const QImage own = bitmap->Image().convertToFormat(QImage::Format_RGB32);
        for (const QPoint p : {QPoint(0, 0), QPoint(info.width / 2, info.height / 2), QPoint(info.width - 1, info.height - 1)})
            EXPECT_EQ(shown.pixel(p), own.pixel(p)) << i << " at " << p.x() << "," << p.y();
    }
}

TEST_F(Skin, BitmapsZeroToSixShowOnlyColoursOfBitmapSixsPalette)
{
    const QVector<QRgb>& six = s_skin->GetBitmap(6)->Palette();
    // A set makes the lookup cheap, as it is done for each sampled pixel of seven bitmaps.
    const QSet<QRgb> allowed(six.begin(), six.end());
    for (int i = 0; i <= 6; ++i) {
        const QImage shown = s_skin->GetMemDC(i)->toImage().convertToFormat(QImage::Format_RGB32);
        // Every third pixel in both directions is enough of a sample and cuts the work to about a
        // ninth. The alpha bits are forced on so that a pixel can equal an opaque palette entry.
        for (int y = 0; y < shown.height(); y += 3)
            for (int x = 0; x < shown.width(); x += 3)
                ASSERT_TRUE(allowed.contains(shown.pixel(x, y) | 0xFF000000u)) << i << " at " << x << "," << y;
    }
}

TEST_F(Skin, FontsUseTheInstalledFacesAtTheirCellHeights)
{
    // One face for each skin font, in index order. The loop indexes this array by kSkinFontCount,
    // so a new font needs an entry here as well.
    const char* families[] = {"Liberation Sans", "Liberation Sans", "Liberation Sans",
                              "Liberation Sans", "Comic Neue",      "Comic Neue"};
    for (int i = 0; i < kSkinFontCount; ++i) {
        const QFont* font = s_skin->GetFont(i);
        ASSERT_NE(font, nullptr) << i;
        const SkinFontInfo& info = kSkinFonts[static_cast<std::size_t>(i)];
        // QFontInfo names the face really in use, not the one asked for, so a missing font that Qt
        // replaced shows up here.
        EXPECT_EQ(QFontInfo(*font).family(), QString::fromLatin1(families[i])) << i;
        EXPECT_LE(QFontMetrics(*font).height(), info.height) << i;
        // Faces seldom fill the cell exactly, so up to three pixels less is accepted: a cell
        // height of 16 allows 13 to 16. Taller than the cell is never accepted.
        EXPECT_GE(QFontMetrics(*font).height(), info.height - 3) << i;
        EXPECT_EQ(font->weight(), info.weight) << i;
        EXPECT_EQ(font->italic(), info.italic) << i;
    }
}

TEST_F(Skin, TilingCopiesTheWholeBitmapFromTheTopLeft)
{
    // 341 x 225 over the 340 x 224 main tile: four copies, the last row and column clipped.
    const QPixmap& tile = *s_skin->GetMemDC(kSkinTileMain);
    QImage canvas(341, 225, QImage::Format_RGB32);
    // Magenta marks what the tiling did not touch. The count at the end works only as long as the
    // tile itself has no magenta pixel.
    canvas.fill(Qt::magenta);
    {
        // The painter's own block ends the painting before the canvas is read.
        QPainter painter(&canvas);
        TilePixmap(painter, canvas.rect(), tile);
    }
    const QImage source = tile.toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(0, 0), QPoint(17, 5), QPoint(339, 223)})
        EXPECT_EQ(canvas.pixel(p), source.pixel(p));
    // Column 340 is one past the tile's last column 339, so it starts again at the tile's column
    // 0. Row 224 does the same after row 223.
    EXPECT_EQ(canvas.pixel(340, 0), source.pixel(0, 0)) << "second column";
    EXPECT_EQ(canvas.pixel(0, 224), source.pixel(0, 0)) << "second row";
    EXPECT_EQ(canvas.pixel(340, 224), source.pixel(0, 0)) << "fourth copy";
    int uncovered = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            uncovered += canvas.pixel(x, y) == QColor(Qt::magenta).rgb();
    EXPECT_EQ(uncovered, 0);
    // The pattern brush is the same tile.
    EXPECT_EQ(s_skin->GetBackgroundBrush(0)->texture().toImage().convertToFormat(QImage::Format_RGB32).pixel(17, 5),
              source.pixel(17, 5));
}

// Starts from settings nobody wrote: other cases of this process write UseSystemColors.
class SkinSettings : public ::testing::Test {
protected:
    void SetUp() override { orbi::testing::EmptyRegistry(); }
};

TEST_F(SkinSettings, UseSystemColorsIsReadFromTheSettings)
{
    // Nothing is stored yet, so this reads the default, which is off. The last read below turns
    // the switch off again, so the case leaves it as it began.
    ReadUseSystemColors();
    EXPECT_FALSE(UseSystemColors());
    ASSERT_TRUE(WriteSettingInt("UseSystemColors", 1));
    ReadUseSystemColors();
    EXPECT_TRUE(UseSystemColors());
    ASSERT_TRUE(WriteSettingInt("UseSystemColors", 2));
    ReadUseSystemColors();
    EXPECT_FALSE(UseSystemColors()) << "only 1 switches";
}

TEST(SkinGlyphs, GlyphsArePaintedInTheirCell)
{
    for (SkinGlyph glyph : {SkinGlyph::Check, SkinGlyph::ArrowUp, SkinGlyph::ArrowDown, SkinGlyph::ArrowLeft,
                            SkinGlyph::ArrowRight, SkinGlyph::Close}) {
        // The canvas is twice as wide as the cell. The right half stays white unless a glyph
        // paints beyond its rectangle.
        QImage canvas(32, 16, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        {
            QPainter painter(&canvas);
            PaintSkinGlyph(painter, QRect(0, 0, 16, 16), glyph, Qt::black);
        }
        // Anything darker than mid lightness counts as glyph, so faint smoothed edge pixels are in
        // neither count.
        int dark = 0, outside = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                if (QColor(canvas.pixel(x, y)).lightness() < 128)
                    (x < 16 ? dark : outside)++;
        EXPECT_GT(dark, 6) << static_cast<int>(glyph);
        EXPECT_EQ(outside, 0) << static_cast<int>(glyph);
    }
    // The arrows point where they say: an up arrow's wide base is in its lower half.
    auto halves = [](SkinGlyph g) {
        QImage c(16, 16, QImage::Format_RGB32);
        c.fill(Qt::white);
        QPainter p(&c);
        PaintSkinGlyph(p, QRect(0, 0, 16, 16), g, Qt::black);
        // Painting has to be finished before the pixels are counted, and p would otherwise live
        // until the lambda returns.
        p.end();
        int upper = 0, lower = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (QColor(c.pixel(x, y)).lightness() < 128)
                    (y < 8 ? upper : lower)++;
        return std::make_pair(upper, lower);
    };
    // The comparison is strict, so a shape spread evenly over both halves fails as well as one
    // pointing the wrong way.
    EXPECT_LT(halves(SkinGlyph::ArrowUp).first, halves(SkinGlyph::ArrowUp).second);
    EXPECT_GT(halves(SkinGlyph::ArrowDown).first, halves(SkinGlyph::ArrowDown).second);
}

TEST(SkinArt, TheSplashPictureAndUnknownResources)
{
    const QImage splash = PaintBitmapResource(109);
    EXPECT_EQ(splash.size(), QSize(800, 600));
    // An unknown number gives a null image, and a bitmap built from it is null too. Callers test
    // for that instead of catching an error.
    EXPECT_TRUE(PaintBitmapResource(1).isNull());
    const CSkinBitmap missing(1, true);
    EXPECT_TRUE(missing.IsNull());
}

}  // namespace
