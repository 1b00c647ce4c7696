// setup_media_art FOLDER: paints the medium's pictures into FOLDER: the splash
// "SPLASH.BMP" the program shows while it starts, and the progress page's banners
// "BANNER1.BMP" to "BANNER3.BMP" (at the size of the page's information area).
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kSplashWidth = 480, kSplashHeight = 300;
constexpr int kBannerWidth = 496, kBannerHeight = 170;  // the progress page's information area

// Sizes are in pixels rather than points, so the text keeps its proportion to the fixed pixel
// rectangles in Paint whatever the screen's resolution.
QFont Face(int pixels, bool bold, bool italic = false) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

// Deep blue towards white from the top, with the heading and its lines of text.
QImage Paint(int width, int height, const QString& heading, const QStringList& lines, int headingPixels) {
  // A new QImage holds undefined pixels; the gradient fill below covers the whole rectangle, so
  // nothing undefined reaches the file.
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(0, 0, 255));
  sky.setColorAt(1, QColor(235, 235, 255));
  p.fillRect(image.rect(), sky);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(Face(headingPixels, true, true));
  p.setPen(QColor(0, 0, 0));
  // The heading is drawn twice: first in black, 3 pixels right and down, then in light blue at
  // (15, 11). The order matters, since the later drawing covers the earlier and leaves the black
  // as a shadow.
  p.drawText(QRect(18, 14, width - 30, headingPixels + 12), Qt::AlignLeft | Qt::AlignTop, heading);
  p.setPen(QColor(0x87, 0x87, 0xFF));
  p.drawText(QRect(15, 11, width - 30, headingPixels + 12), Qt::AlignLeft | Qt::AlignTop, heading);
  p.setFont(Face(15, true));
  // The lines start below the heading: 44 pixels of heading put the first at y = 84, 30 put it at
  // 70. Each takes a 22-pixel box and a step of 24, with its shadow one pixel off.
  int y = headingPixels + 40;
  for (const QString& line : lines) {
    p.setPen(QColor(0, 0, 64));
    p.drawText(QRect(21, y + 1, width - 40, 22), Qt::AlignLeft | Qt::AlignVCenter, line);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRect(20, y, width - 40, 22), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += 24;
  }
  // The painter must let go of the image before it is returned: the return value is made before
  // the local painter is destroyed.
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: setup_media_art FOLDER\n", stderr);
    return 2;
  }
  // Qt picks its platform plugin when the application object is made, so this has to come first.
  // Offscreen needs no display; a platform the caller has set is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Drawing text needs a living QGuiApplication for the font database, so it is made before the
  // first Paint call.
  QGuiApplication app(argc, argv);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  struct Picture {
    const char* name;
    QImage image;
  };
  const Picture pictures[] = {
      {"SPLASH.BMP", Paint(kSplashWidth, kSplashHeight, QStringLiteral("OrbiStudio"),
                           {QStringLiteral("The Orbi sampler suite"), QStringLiteral("Setup is starting...")}, 44)},
      {"BANNER1.BMP", Paint(kBannerWidth, kBannerHeight, QStringLiteral("The engine"),
                            {QStringLiteral("Msgpump32 starts with your desktop session and plays"),
                             QStringLiteral("to ALSA, JACK or a WAV file.")},
                            30)},
      {"BANNER2.BMP", Paint(kBannerWidth, kBannerHeight, QStringLiteral("Orbihost and Orbiedit"),
                            {QStringLiteral("Load instruments and performances on four MIDI ports,"),
                             QStringLiteral("and edit Orb instruments down to every region.")},
                            30)},
      {"BANNER3.BMP", Paint(kBannerWidth, kBannerHeight, QStringLiteral("Effects and converters"),
                            {QStringLiteral("Reverb, chorus and delay editors; Akai, audio CD and"),
                             QStringLiteral("disc importers for your libraries.")},
                            30)},
  };
  for (const Picture& picture : pictures) {
    const QString path = folder.filePath(QString::fromLatin1(picture.name));
    // The folder must already exist, as saving does not create it. The first failure ends the run
    // with 1, and pictures saved before it stay.
    if (!picture.image.save(path, "BMP")) {
      std::fprintf(stderr, "setup_media_art: cannot write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
