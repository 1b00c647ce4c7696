/*
 * Draws the pages' skin pieces, texts and simple shapes through a single QPainter. Pixmaps and
 * fonts are looked up in g_pSkinBitmaps at each call and may be null: a bitmap is then left out,
 * while text falls back to the painter's current font. Text leaves its font and pen set and
 * ArrowRight leaves no pen, so a new drawing method must choose its own.
 */
#include "host/ports/dsp/ui/qt_skin_painter.h"
#include "host/core/ui/skin.h"

#include <QFontMetrics>
#include <QPolygon>

namespace orbi::dsp {

void CQtSkinPainter::Copy(int skin, const Rect& src, int x, int y)
{
    const QPixmap* pixmap = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(skin) : nullptr;
    // Qt reads a source size of zero or less as the rest of the pixmap, so an empty rect must not
    // get through.
    if (pixmap && src.width() > 0 && src.height() > 0)
        m_p.drawPixmap(QPoint(x, y), *pixmap, ToQRect(src));
}

void CQtSkinPainter::Tile(int skin, const Rect& area)
{
    const QPixmap* pixmap = g_pSkinBitmaps ? g_pSkinBitmaps->GetMemDC(skin) : nullptr;
    if (pixmap)
        TilePixmap(m_p, ToQRect(area), *pixmap);
}

void CQtSkinPainter::Column(int x, int top, int bottom, int level)
{
    // The bottom is exclusive: top 10 and bottom 14 fill rows 10 to 13.
    m_p.fillRect(QRect(x, top, 1, bottom - top), QColor(level, level, level));
}

int CQtSkinPainter::Text(const Rect& rect, const std::string& text, int font, std::uint32_t colour, TextAlign align,
             bool ellipsis)
{
    const QFont* f = g_pSkinBitmaps ? g_pSkinBitmaps->GetFont(font) : nullptr;
    if (f)
        m_p.setFont(*f);
    // Measured after the font is set, so that the shortening and the returned width fit what is
    // drawn.
    const QFontMetrics metrics(m_p.font());
    const QString full = QString::fromStdString(text);
    const QString shown = ellipsis ? metrics.elidedText(full, Qt::ElideRight, std::max(0, rect.width())) : full;
    const int flags = Qt::TextSingleLine | Qt::AlignVCenter |
                      (align == TextAlign::Left ? Qt::AlignLeft : align == TextAlign::Right ? Qt::AlignRight : Qt::AlignHCenter);
    // QColor ignores the top byte here, so 0x00FF0000 is opaque red.
    m_p.setPen(QColor(QRgb(colour)));
    m_p.drawText(ToQRect(rect), flags | (ellipsis ? 0 : Qt::TextDontClip), shown);
    // The width of the text as drawn, after any shortening. Without ellipsis it can exceed the
    // rect.
    return metrics.horizontalAdvance(shown);
}

void CQtSkinPainter::CopyResource(UINT id, const Rect& src, int x, int y)
{
    const QImage image = LoadBitmapResource(id);
    if (!image.isNull()) {
        m_p.drawImage(QPoint(x, y), image, ToQRect(src));
        return;
    }
    // Painted in place of art this program has none for: the group frame, the lamp.
    if (id == kHardwareFrameBitmap) {
        // A group frame whose top line leaves a gap for its caption, the caption in black.
        m_p.save();
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(12);
        m_p.setFont(font);
        const QFontMetrics metrics(font);
        const QString caption = QStringLiteral("Hardware");
        // A source 901 wide or wider gives a frame of 888 pixels.
        const QRect frame(x + 6, y + 8, std::min(src.width(), 901) - 13, src.height() - 12);
        const int textLeft = frame.left() + 8, textWidth = metrics.horizontalAdvance(caption);
        m_p.setPen(QColor(128, 128, 128));
        m_p.drawLine(frame.left(), frame.top(), textLeft - 3, frame.top());
        m_p.drawLine(textLeft + textWidth + 3, frame.top(), frame.right(), frame.top());
        m_p.drawLine(frame.left(), frame.top(), frame.left(), frame.bottom());
        m_p.drawLine(frame.right(), frame.top(), frame.right(), frame.bottom());
        m_p.drawLine(frame.left(), frame.bottom(), frame.right(), frame.bottom());
        m_p.setPen(Qt::black);
        // Centred on the top line, in the gap that leaves 3 pixels on both sides of the caption.
        m_p.drawText(QRect(textLeft, frame.top() - metrics.height() / 2, textWidth, metrics.height()), Qt::AlignCenter,
                     caption);
        m_p.restore();
    } else if (id == kLampBitmap) {
        // The source row picks the state: top 0 is the bright lamp, another row the dark one.
        m_p.setBrush(src.top == 0 ? QColor(0, 200, 0) : QColor(40, 70, 40));
        m_p.setPen(Qt::black);
        m_p.drawEllipse(QRect(x + 2, y + 2, 13, 13));
        m_p.setBrush(Qt::NoBrush);
    }
}

void CQtSkinPainter::ArrowRight(const Rect& rect)
{
    // A rect with right 100, top 0 and height 20 gives x 92 and y 6, so the tip lies at 97, 10.
    const int h = 8, x = rect.right - 8, y = rect.top + (rect.height() - h) / 2;
    m_p.setBrush(Qt::black);
    m_p.setPen(Qt::NoPen);
    m_p.drawPolygon(QPolygon({QPoint(x, y), QPoint(x + 5, y + h / 2), QPoint(x, y + h)}));
    m_p.setBrush(Qt::NoBrush);
}

}  // namespace orbi::dsp
