// The installer's frame and its backdrop with the installation's title.
#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>

#include "setup/ui/pages.h"

namespace orbi::setup::ui {
namespace {

// Paints the installer's frameless window: a banded backdrop with the title over its shadow.
// CMainFrame keeps the banner at its own size and passes the title on. A new title or size makes
// FitTitle compute titleHeight_ again, and paintEvent uses that height and a cached backdrop.
QFont TitleFont(int height) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Black);
  font.setItalic(true);
  font.setPixelSize(height);
  return font;
}

// The unused pointer is there for the callback that FitTitleHeight takes; FitTitle passes null for
// it.
int AverageWidth(int height, void*) { return QFontMetrics(TitleFont(height)).averageCharWidth(); }

}  // namespace

CBannerWindow::CBannerWindow(QWidget* parent) : QWidget(parent) {
  setProperty("controlId", 0xE900);
  // Qt then does not clear the background, so paintEvent has to cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CBannerWindow::SetTitle(const QString& title) {
  drawn_ = QString::fromStdString(BannerTitle(title.toStdString()));
  FitTitle();
  setWindowTitle(title);
  update();
}

void CBannerWindow::FitTitle() {
  // Zero means there is no title to draw, and paintEvent stops after the backdrop.
  titleHeight_ = 0;
  if (drawn_.isEmpty()) return;
  const int start = 4 * QFontMetrics(QApplication::font()).height();
  titleHeight_ = FitTitleHeight(start, static_cast<std::size_t>(drawn_.size()), width(), AverageWidth, nullptr);
}

void CBannerWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitTitle();
  update();
}

CMainFrame::CMainFrame() {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral("Setup"));
  banner_ = new CBannerWindow(this);
  banner_->setGeometry(rect());
  setWindowIcon(QIcon(QPixmap(QueryBitmap(QueryIcon::Information))));
}

void CMainFrame::SetTitle(const QString& title) {
  setWindowTitle(title);
  banner_->SetTitle(title);
}

void CMainFrame::resizeEvent(QResizeEvent*) { banner_->setGeometry(rect()); }
void CMainFrame::focusInEvent(QFocusEvent*) { banner_->setFocus(); }

void CBannerWindow::paintEvent(QPaintEvent*) {
  if (backdrop_.isNull() || backdrop_.size() != size()) {
    backdrop_ = QPixmap(size());
    QPainter p(&backdrop_);
    const double band = height() / static_cast<double>(kBannerBands);
    for (int i = 0; i < kBannerBands; ++i) {
      const Rgb c = BannerBandColour(i);
      // Both edges are cut to whole pixels from the same formula, so bands meet without gaps: at
      // 2.5 pixels each they cover 0 to 2, 2 to 5 and 5 to 7.
      const int top = static_cast<int>(i * band), bottom = static_cast<int>((i + 1) * band);
      p.fillRect(0, top, width(), bottom - top, QColor(c.r, c.g, c.b));
    }
    const int end = static_cast<int>(kBannerBands * band);
    p.fillRect(0, end, width(), height() - end, Qt::white);
  }
  QPainter p(this);
  p.drawPixmap(0, 0, backdrop_);
  if (titleHeight_ <= 0) return;
  const QFont font = TitleFont(titleHeight_);
  const QFontMetrics metrics(font);
  p.setFont(font);
  const QRect box(15, 15, width() / 2, height() / 2);
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine;
  p.setPen(Qt::black);
  // The black shadow goes first so that the title covers it; a height of 60 moves it 6 pixels
  // down.
  p.drawText(box.translated(metrics.maxWidth() / 10, titleHeight_ / 10), flags, drawn_);
  p.setPen(QColor(0x87, 0x87, 0xFF));
  p.drawText(box, flags, drawn_);
}

}  // namespace orbi::setup::ui
