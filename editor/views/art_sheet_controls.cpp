/*
 * Draws the small pictures of the articulation sheet in code and implements its check button,
 * combo box and warning dialog. The pictures are registered as bitmap resources on first use and
 * fetched by id through ArtSheetBitmap. The check button keeps its checked and mixed flags apart,
 * and the pair selects the picture combined into its box at each paint. Mouse and keyboard
 * releases flip the checked flag before the base class handles them, so click handlers see the new
 * value.
 */
#include "editor/views/art_sheet_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <qdrawutil.h>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"

namespace orbiedit {

namespace ui = orbi::host::ui;

namespace {

constexpr int kBox = 13;     // the check box square
// The 13-pixel box less 2 pixels of edge on both sides: 13 - 4 = 9. The check pictures are made at
// this size and drawn at the inside's top left corner, so the three sizes must change together.
constexpr int kInside = 9;   // inside the box's 2-pixel edges
const QColor kMarkGrey(128, 128, 128);

QImage Blank(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

// A check mark (black or grey) or the mixed mark (a grey square) on white: white leaves the
// box as it is when the picture is combined into it.
QImage CheckPicture(bool check, const QColor& colour) {
  QImage image = Blank(kInside, kInside);
  QPainter p(&image);
  if (check) {
    ::PaintSkinGlyph(p, image.rect(), SkinGlyph::Check, colour);
  } else {
    // A 5-pixel square at offset 2 leaves 2 pixels free on each side of the 9-pixel picture.
    p.fillRect(QRect(2, 2, 5, 5), colour);
  }
  return image;
}

// The eight tab pictures: envelope shapes for the EG pages, a filter slope, a velocity curve,
// a mixer fader and a waveform.
QImage TabPictures() {
  // One strip of eight 16-pixel cells. The sheet cuts out the cell at 16 times a page's index, so
  // the order here must follow the page indexes.
  QImage image(8 * 16, 16, QImage::Format_RGB32);
  image.fill(QApplication::palette().color(QPalette::Button));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colours[8] = {QColor(0, 0, 128), QColor(0, 96, 0), QColor(128, 0, 128), QColor(160, 64, 0),
                             QColor(0, 96, 128), QColor(128, 96, 0), QColor(64, 64, 64), QColor(128, 0, 0)};
  for (int i = 0; i < 8; ++i) {
    // Each cell is drawn in its own coordinates from 0 to 16. Without the save and restore the
    // translations would add up and later pictures would land outside the strip.
    p.save();
    p.translate(16 * i, 0);
    p.setPen(QPen(colours[i], 1.5));
    QPainterPath path;
    switch (i) {
      // These three share one shape and differ only in colour.
      case 0:
      case 1:
      case 3:  // attack, decay, sustain, release
        path.moveTo(1, 14);
        path.lineTo(4, 2);
        path.lineTo(7, 7);
        path.lineTo(11, 7);
        path.lineTo(15, 14);
        break;
      case 2:  // a knob over an envelope
        path.moveTo(1, 14);
        path.lineTo(5, 4);
        path.lineTo(15, 14);
        p.drawEllipse(QRectF(9, 1, 5, 5));
        break;
      case 4:  // low-pass slope
        path.moveTo(1, 5);
        path.lineTo(8, 5);
        path.quadTo(11, 5, 14, 14);
        break;
      case 5:  // velocity curve
        path.moveTo(1, 14);
        path.quadTo(12, 13, 14, 2);
        break;
      case 6:  // fader
        p.drawLine(QPointF(8, 1), QPointF(8, 15));
        p.fillRect(QRectF(5, 6, 6, 4), colours[i]);
        break;
      default:  // a waveform
        path.moveTo(1, 8);
        path.cubicTo(4, 0, 6, 0, 8, 8);
        path.cubicTo(10, 16, 12, 16, 15, 8);
        break;
    }
    // The fader case leaves the path empty, so nothing more is drawn for it here.
    p.drawPath(path);
    p.restore();
  }
  return image;
}

// The MODE button: edit fields (edit mode) or an envelope (graph mode).
QImage ModePicture(bool graph) {
  QImage image(24, 16, QImage::Format_RGB32);
  image.fill(QApplication::palette().color(QPalette::Button));
  QPainter p(&image);
  if (graph) {
    p.setPen(QPen(QColor(0, 0, 128), 1));
    p.drawPolyline(QPolygon({QPoint(2, 13), QPoint(7, 2), QPoint(11, 7), QPoint(17, 7), QPoint(22, 13)}));
  } else {
    for (int row = 0; row < 3; ++row) {
      p.fillRect(QRect(3, 2 + 4 * row, 18, 3), Qt::white);
      p.setPen(QColor(64, 64, 64));
      // An outline drawn with a one-pixel pen reaches one pixel past the given size, so 17 x 2
      // frames the 18 x 3 field exactly. With rows starting at 2, 6 and 10, one pixel stays free
      // between fields.
      p.drawRect(QRect(3, 2 + 4 * row, 17, 2));
    }
  }
  return image;
}

// The Mix/layer page's MODE button: two crossing ramps, a fade in and a fade out.
QImage CrossfadePicture() {
  QImage image(24, 16, QImage::Format_RGB32);
  image.fill(QApplication::palette().color(QPalette::Button));
  QPainter p(&image);
  p.setPen(QPen(QColor(0, 0, 128), 1));
  p.drawPolyline(QPolygon({QPoint(2, 13), QPoint(10, 3), QPoint(21, 3)}));
  p.setPen(QPen(QColor(128, 0, 0), 1));
  p.drawPolyline(QPolygon({QPoint(2, 3), QPoint(13, 3), QPoint(21, 13)}));
  return image;
}

// Magnifiers with a plus (zoom) or a minus (unzoom), up and down states.
QImage ZoomPicture(bool in, bool down) {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(QApplication::palette().color(down ? QPalette::Mid : QPalette::Button));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The pressed picture moves the whole glass one pixel right and down, on a darker ground.
  const int d = down ? 1 : 0;
  p.setPen(QPen(Qt::black, 1.5));
  p.drawEllipse(QRectF(2 + d, 2 + d, 8, 8));
  p.drawLine(QPointF(9 + d, 9 + d), QPointF(14 + d, 14 + d));
  p.setPen(QPen(Qt::black, 1));
  p.drawLine(QPointF(4 + d, 6 + d), QPointF(8 + d, 6 + d));
  if (in) p.drawLine(QPointF(6 + d, 4 + d), QPointF(6 + d, 8 + d));
  return image;
}

}  // namespace

void RegisterArtSheetBitmaps() {
  // The static's initializer runs once, so repeated calls cost nothing. The pictures take the
  // application palette of that first call, and a later palette change does not redraw them.
  static const bool done = [] {
    ::RegisterBitmapResource(kBitmapSheetTabs, TabPictures());
    ::RegisterBitmapResource(kBitmapCheck, CheckPicture(true, Qt::black));
    ::RegisterBitmapResource(kBitmapCheckMixed, CheckPicture(true, kMarkGrey));
    ::RegisterBitmapResource(kBitmapMixed, CheckPicture(false, kMarkGrey));
    ::RegisterBitmapResource(kBitmapEditMode, ModePicture(false));
    ::RegisterBitmapResource(kBitmapGraphMode, ModePicture(true));
    ::RegisterBitmapResource(kBitmapCrossfadeMode, CrossfadePicture());
    ::RegisterBitmapResource(kBitmapZoomUp, ZoomPicture(true, false));
    ::RegisterBitmapResource(kBitmapZoomDown, ZoomPicture(true, true));
    ::RegisterBitmapResource(kBitmapUnzoomUp, ZoomPicture(false, false));
    ::RegisterBitmapResource(kBitmapUnzoomDown, ZoomPicture(false, true));
    return true;
  }();
  (void)done;
}

// Registers before loading, so callers need no set-up call of their own.
QImage ArtSheetBitmap(unsigned id) {
  RegisterArtSheetBitmaps();
  return ::LoadBitmapResource(id);
}

// --- CMixedCheckButton -------------------------------------------------------------------------

CMixedCheckButton::CMixedCheckButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setFocusPolicy(Qt::StrongFocus);
}

// Any nonzero state counts as checked. The mixed flag stays as it was and no signal is sent, so
// setting the state from code does not look like a click.
void CMixedCheckButton::SetCheck(int state) {
  const bool checked = state != 0;
  if (checked == m_checked) return;
  m_checked = checked;
  update();
}

void CMixedCheckButton::SetMixed(bool mixed) {
  if (mixed == m_mixed) return;
  m_mixed = mixed;
  update();
}

// Checked and mixed gives the grey check, checked alone the black one, mixed alone the grey
// square. Neither gives 0, which the painting takes as no picture.
unsigned CMixedCheckButton::ImageId() const {
  if (m_checked) return m_mixed ? kBitmapCheckMixed : kBitmapCheck;
  return m_mixed ? kBitmapMixed : 0;
}

QSize CMixedCheckButton::sizeHint() const {
  const QFontMetrics fm(font());
  // Box, 6-pixel gap, text and 4 spare pixels: a text 50 pixels wide gives 13 + 6 + 50 + 4 = 73.
  // The mnemonic's ampersand is removed because it is not drawn as a character.
  return {kBox + 6 + fm.horizontalAdvance(QString(text()).remove('&')) + 4, std::max(kBox, fm.height()) + 2};
}

void CMixedCheckButton::paintEvent(QPaintEvent*) {
  ++m_paints;
  // The face shows through around the box.
  QImage picture(size(), QImage::Format_ARGB32_Premultiplied);
  const QPalette& pal = palette();
  picture.fill(Qt::transparent);
  {
    QPainter p(&picture);
    const QRect box(0, 0, kBox, kBox);
    qDrawShadePanel(&p, box, pal, true, 2);
    const QRect inside = box.adjusted(2, 2, -2, -2);
    // Pressed or disabled, the inside takes the button face colour. This fill must come before the
    // mark, which is combined with what is already there.
    p.fillRect(inside, isEnabled() && !isDown() ? pal.color(QPalette::Base) : pal.color(QPalette::Button));
    if (const unsigned id = ImageId()) {
      // A bitwise AND: white (255) keeps the ground, black (0) gives black, and grey 128 on a
      // white ground gives 128. Working in a QImage means Qt's raster engine does it, which
      // supports these modes.
      p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
      p.drawImage(inside.topLeft(), ArtSheetBitmap(id));
    }
  }
  QPainter screen(this);
  screen.drawImage(0, 0, picture);
  const QRect textRect(kBox + 6, 0, width() - kBox - 6, height());
  style()->drawItemText(&screen, textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, pal, isEnabled(),
                        text(), QPalette::ButtonText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = screen.boundingRect(textRect, Qt::AlignLeft | Qt::AlignTop, QString(text()).remove('&'));
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &screen, this);
  }
}

// Toggles only for a left release inside the button while it is held down; dragging off before
// letting go leaves the state alone. The base class is called last because it emits the click.
void CMixedCheckButton::mouseReleaseEvent(QMouseEvent* event) {
  if (m_swallowRelease) {
    m_swallowRelease = false;
  } else if (event->button() == Qt::LeftButton && isDown() && rect().contains(event->position().toPoint())) {
    m_checked = !m_checked;
    update();
  }
  QAbstractButton::mouseReleaseEvent(event);
}

// A double click arrives as press, release, double click, release. The first release toggles and
// the last is swallowed, so the state changes once.
void CMixedCheckButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // Not handed on: the release that follows neither toggles nor clicks.
  m_swallowRelease = true;
  event->accept();
}

void CMixedCheckButton::keyReleaseEvent(QKeyEvent* event) {
  // Auto-repeat releases are skipped, so holding the space bar toggles once, when the key is
  // really let go.
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && isDown()) {
    if (m_swallowRelease)
      m_swallowRelease = false;
    else {
      m_checked = !m_checked;
      update();
    }
  }
  QAbstractButton::keyReleaseEvent(event);
}

// --- CMixedComboBox ------------------------------------------------------------------------------

CMixedComboBox::CMixedComboBox(QWidget* parent) : QComboBox(parent) {}

// Greys the shown text without touching the selected entry. Clearing the flag takes the text
// colours back from the application's palette, not from any set on this box earlier.
void CMixedComboBox::SetMixed(bool mixed) {
  if (mixed == m_mixed) return;
  m_mixed = mixed;
  QPalette pal = palette();
  const QColor text = mixed ? QColor(192, 192, 192) : QApplication::palette(this).color(QPalette::Text);
  pal.setColor(QPalette::Text, text);
  // Both roles are set because styles differ in which one they use for a combo box's text.
  pal.setColor(QPalette::ButtonText, mixed ? text : QApplication::palette(this).color(QPalette::ButtonText));
  setPalette(pal);
  update();
}

// --- CWarningOnceDlg -----------------------------------------------------------------------------

CWarningOnceDlg::CWarningOnceDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Warning");
  auto* layout = new QVBoxLayout(this);
  m_text = new QLabel(this);
  m_text->setWordWrap(true);
  ui::SetControlId(m_text, 1604);
  m_box = new QCheckBox("Don't tell me again", this);
  ui::SetControlId(m_box, 1861);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(m_text);
  layout->addWidget(m_box);
  layout->addWidget(buttons);
  // 235 x 63 dialog units in the 8-point dialog font.
  const QFontMetrics fm(font());
  // A horizontal unit is a quarter of the average character width, a vertical one an eighth of the
  // character height. With characters 6 wide and 13 high this gives 352 x 102 pixels. Multiplying
  // first keeps the rounding loss below one pixel.
  resize(235 * fm.averageCharWidth() / 4, 63 * fm.height() / 8);
}

void CWarningOnceDlg::SetText(const QString& text) {
  m_text->setText(text);
  // Taller where the text needs more lines at this width: nothing of it is cut.
  const int needed = layout()->totalHeightForWidth(width());
  // The dialog only grows: a shorter text set later leaves the height as it is.
  if (needed > height()) resize(width(), needed);
}
QString CWarningOnceDlg::Text() const { return m_text->text(); }

void CWarningOnceDlg::accept() {
  // The tick is recorded only on OK. Escape ends in reject instead, which leaves m_dontTell
  // unchanged even if the box was ticked.
  m_dontTell = m_box->isChecked();
  QDialog::accept();
}

}  // namespace orbiedit
