/*
 * Paints the keyboard graph's pictures with QPainter instead of loading them as images. The key
 * bitmaps take their geometry from IsBlackKey and WhiteKeyWidening, which the graph also uses for
 * its playing marks, so a change there moves both together. The functions keep no state: the graph
 * holds on to the key bitmaps and the handle, and has to ask for new key bitmaps when the key
 * width changes.
 */
#include "editor/views/kbgraph_art.h"

#include <QPainter>
#include <QPixmap>

#include "editor/models/kbgraph_display.h"

namespace orbiedit {

namespace {

constexpr int kNumberBand = 10;      // the octave numbers' band over the keys
constexpr int kBlackKeyBottom = 24;  // the black keys end where the white keys' lower parts begin

struct KeyIds {
  int width, full, partial;
};
constexpr KeyIds kKeyIds[] = {{2, 231, 232}, {3, 229, 230}, {5, 200, 207}, {7, 202, 224},
                              {10, 204, 226}, {12, 205, 227}, {14, 206, 228}};

}  // namespace

int KbKeyBitmapId(int keyWidth, bool partial) {
  for (const KeyIds& k : kKeyIds)
    if (k.width == keyWidth) return partial ? k.partial : k.full;
  // A width outside the table gives 0. The width is looked up as it is, whereas KbKeyBitmap first
  // passes it through ValidKeyWidth.
  return 0;
}

QImage KbKeyBitmap(int keyWidth, bool partial) {
  const int kw = ValidKeyWidth(keyWidth);
  const int notes = partial ? 8 : 12;  // the top octave ends at G (127)
  QImage image(notes * kw, kKbStripHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.fillRect(0, 0, image.width(), kNumberBand, QColor(224, 224, 224));
  p.setPen(Qt::black);
  p.drawLine(0, kNumberBand - 1, image.width() - 1, kNumberBand - 1);
  // The white keys' lower parts, each from its widened left edge; a line before each.
  for (int n = 0; n < notes; ++n) {
    if (IsBlackKey(n)) continue;
    const KeyWidening w = WhiteKeyWidening(kw, n);
    const int left = n * kw - w.left;
    // C and F follow a white key, so their line starts right under the number band; the others
    // start at row 24, below the black key. A key that begins at the image's left edge gets no
    // line, as it would fall at x = -1.
    if (left > 0) p.drawLine(left - 1, n % 12 == 0 || n % 12 == 5 ? kNumberBand : kBlackKeyBottom, left - 1, kKbStripHeight - 1);
  }
  for (int n = 0; n < notes; ++n)
    if (IsBlackKey(n)) p.fillRect(n * kw, kNumberBand, kw, kBlackKeyBottom - kNumberBand, Qt::black);
  p.drawLine(0, kKbStripHeight - 1, image.width() - 1, kKbStripHeight - 1);
  return image;
}

QImage KbHandleIcon() {
  QImage image(kKbHandleWidth, kKbHandleHeight, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(QColor(0, 0, 128));
  p.setBrush(QColor(0, 0, 255));
  // A one-pixel outline reaches one pixel past the width and height given, so 6 by 4 fills the 7
  // by 5 icon exactly.
  p.drawRect(0, 0, kKbHandleWidth - 1, kKbHandleHeight - 1);
  return image;
}

QImage KbMidiSelectBitmap(bool on) {
  QImage image(44, 28, QImage::Format_RGB32);
  image.fill(QColor(192, 192, 192));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::black);
  p.setBrush(on ? QColor(0, 200, 0) : QColor(96, 96, 96));
  p.drawEllipse(QRect(3, 9, 10, 10));
  QFont font = p.font();
  font.setPixelSize(10);
  p.setFont(font);
  p.drawText(QRect(15, 0, 29, 28), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("MIDI"));
  return image;
}

QIcon KbZoomIcon(bool zoomIn) {
  QPixmap pixmap(13, 13);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(QPen(Qt::black, 1));
  p.drawEllipse(1, 1, 8, 8);
  p.drawLine(8, 8, 12, 12);
  p.drawLine(3, 5, 7, 5);
  if (zoomIn) p.drawLine(5, 3, 5, 7);
  return QIcon(pixmap);
}

QCursor KbGrabCursor() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  p.drawRoundedRect(3, 5, 10, 9, 2, 2);
  for (int f = 0; f < 4; ++f) p.drawLine(4 + 2 * f, 2, 4 + 2 * f, 6);
  return QCursor(pixmap, 8, 8);
}

QCursor KbBlockedCursor() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 0, 0), 2));
  p.drawEllipse(2, 2, 12, 12);
  p.drawLine(4, 12, 12, 4);
  return QCursor(pixmap, 8, 8);
}

}  // namespace orbiedit
