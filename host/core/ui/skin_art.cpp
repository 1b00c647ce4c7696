// The skin's art, painted at start-up: one style throughout (steel-teal plates with bevelled
// edges, dark grooves, amber and green lights), every bitmap at its table size and every
// sprite sheet cut into the cells its windows copy from.
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstring>

#include "host/core/ui/skin.h"

namespace {

QRgb Mix(QRgb a, QRgb b, double t)
{
    auto ch = [t](int x, int y) { return static_cast<int>(x + (y - x) * t + 0.5); };
    return qRgb(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)));
}

void Ramp(QVector<QRgb>& out, QRgb from, QRgb to, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(Mix(from, to, n == 1 ? 0.0 : static_cast<double>(i) / (n - 1)));
}

// The style's colours.
const QColor kSteel(102, 137, 143);     // the skin's main plate colour
const QColor kSteelDark(44, 62, 66);
const QColor kSteelLight(176, 204, 208);
const QColor kGroove(18, 26, 28);
const QColor kAmber(255, 176, 32);
const QColor kGreen(96, 224, 80);
const QColor kRed(224, 64, 48);
const QColor kText(156, 206, 206);
constexpr UINT kWizardPictureId = 146;
constexpr UINT kEditorSplashId = 122;  // the instrument editor's splash, 200 x 86

void Bevel(QPainter& p, const QRect& r, bool raised = true)
{
    p.setPen(raised ? kSteelLight : kGroove);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(raised ? kGroove : kSteelLight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

void Plate(QPainter& p, const QRect& r, const QColor& top = kSteel, const QColor& bottom = kSteelDark)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(r, g);
    Bevel(p, r, true);
}

// A seamless background tile: brushed stripes and a faint grid that repeat at the tile's size.
void Tile(QPainter& p, const QSize& s, const QColor& base, int step)
{
    p.fillRect(QRect(QPoint(0, 0), s), base);
    for (int y = 0; y < s.height(); y += 2)
        p.fillRect(0, y, s.width(), 1, base.darker(104 + (y / 2) % 3));
    p.setPen(base.lighter(112));
    for (int x = 0; x < s.width(); x += step)
        p.drawLine(x, 0, x, s.height() - 1);
    for (int y = 0; y < s.height(); y += step)
        p.drawLine(0, y, s.width() - 1, y);
}

void VerticalGroove(QPainter& p, const QSize& s, int cells = 1)
{
    const int w = s.width() / cells;
    for (int c = 0; c < cells; ++c) {
        const QRect cell(c * w, 0, w, s.height());
        p.fillRect(cell, kSteelDark);
        const QRect slot(cell.center().x() - 2, 6, 5, s.height() - 12);
        p.fillRect(slot, kGroove);
        Bevel(p, slot, false);
        p.setPen(kSteelLight);
        for (int y = 8; y < s.height() - 8; y += 10) {
            p.drawLine(cell.left() + 3, y, cell.left() + 8, y);
            p.drawLine(cell.right() - 8, y, cell.right() - 3, y);
        }
    }
}

void HorizontalGroove(QPainter& p, const QSize& s)
{
    p.fillRect(QRect(QPoint(0, 0), s), kSteelDark);
    const QRect slot(2, s.height() / 2 - 1, s.width() - 4, 3);
    p.fillRect(slot, kGroove);
}

// Thumbs side by side: the left one plain, the right one lit (the current strip).
void Thumbs(QPainter& p, const QSize& s, int count, bool vertical)
{
    const int w = s.width() / count;
    for (int i = 0; i < count; ++i) {
        const QRect r(i * w, 0, w, s.height());
        Plate(p, r.adjusted(0, 0, -1, -1), i == 0 ? kSteelLight : QColor(255, 214, 120), i == 0 ? kSteel : kAmber);
        p.setPen(kGroove);
        if (vertical)
            p.drawLine(r.left() + 2, r.center().y(), r.right() - 2, r.center().y());
        else
            p.drawLine(r.center().x(), r.top() + 2, r.center().x(), r.bottom() - 2);
    }
}

// A meter: the left half unlit, the right half lit, green below amber below red.
void Meter(QPainter& p, const QSize& s)
{
    const int half = s.width() / 2;
    for (int lit = 0; lit < 2; ++lit) {
        const QRect r(lit * half, 0, half, s.height());
        p.fillRect(r, kGroove);
        for (int y = r.bottom() - 1; y > 1; y -= 3) {
            const double level = 1.0 - static_cast<double>(y) / s.height();
            QColor c = level > 0.85 ? kRed : level > 0.65 ? kAmber : kGreen;
            if (!lit)
                c = c.darker(400);
            p.fillRect(r.left() + 1, y - 1, half - 2, 2, c);
        }
    }
}

// A grid of button cells (columns x rows); `lit` gives a cell's state look.
void Buttons(QPainter& p, const QSize& s, int columns, int rows, const QStringList& labels,
             const std::function<bool(int column, int row)>& lit)
{
    const int w = s.width() / columns, h = s.height() / rows;
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(std::max(7, std::min(11, h - 6)));
    font.setBold(true);
    p.setFont(font);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col) {
            const QRect r(col * w, row * h, w, h);
            const bool on = lit(col, row);
            Plate(p, r.adjusted(0, 0, -1, -1), on ? kSteelLight : kSteel, on ? kSteel : kSteelDark);
            if (col < labels.size()) {
                p.setPen(on ? kGroove : kText.darker(130));
                p.drawText(r, Qt::AlignCenter, labels[col]);
            }
        }
}

// Small icons in cells of `cell` pixels: simple shapes in the style's colours.
void Icons(QPainter& p, const QSize& s, int cell)
{
    const QColor colours[] = {kAmber, kGreen, kText, kRed, kSteelLight, QColor(120, 150, 230)};
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i * cell < s.width(); ++i) {
        const QRect r(i * cell, 0, cell, std::min(cell, s.height()));
        const QRect in = r.adjusted(2, 2, -3, -3);
        p.setPen(kGroove);
        p.setBrush(colours[i % 6]);
        switch (i % 4) {
        case 0: p.drawEllipse(in); break;
        case 1: p.drawRoundedRect(in, 2, 2); break;
        case 2: p.drawPolygon(QPolygon({QPoint(in.center().x(), in.top()), in.bottomRight(), in.bottomLeft()})); break;
        default: p.drawRect(in.adjusted(1, 3, -1, -3)); break;
        }
    }
}

// A panel of a settings page or a window: a plate with a lighter title band.
void Panel(QPainter& p, const QSize& s, int titleHeight)
{
    const QRect all(QPoint(0, 0), s);
    Tile(p, s, kSteel.darker(115), 16);
    QLinearGradient g(0, 0, s.width(), 0);
    g.setColorAt(0, kSteelDark);
    g.setColorAt(1, kSteel);
    p.fillRect(0, 0, s.width(), titleHeight, g);
    Bevel(p, all.adjusted(0, 0, -1, -1));
}

// Numbered rows of lights (the status pane's ports): columns x rows of cells.
void Lights(QPainter& p, const QSize& s, int columns, int rows, const QColor* rowColours)
{
    const int w = s.width() / columns, h = s.height() / rows;
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col) {
            const QRect r(col * w, row * h, w, h);
            p.fillRect(r, kSteelDark);
            p.setPen(kGroove);
            p.setBrush(rowColours[row]);
            const int d = std::min(w, h) - 4;
            p.drawEllipse(QRect(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
        }
}

// A mixer fader's track (51 x 160): the value's window across the top right (x 22 to the
// edge, y 6 to 22: the pages write the value there), the thumb's groove down the middle
// below it and tick marks on the left only, so no mark runs under the value.
void FaderTrack(QPainter& p, const QSize& s)
{
    p.fillRect(QRect(QPoint(0, 0), s), kSteelDark);
    const QRect window(22, 6, s.width() - 23, 16);
    p.fillRect(window, kGroove);
    Bevel(p, window, false);
    const QRect slot(s.width() / 2 - 2, 26, 5, s.height() - 32);
    p.fillRect(slot, kGroove);
    Bevel(p, slot, false);
    p.setPen(kSteelLight);
    for (int y = 30; y < s.height() - 8; y += 10)
        p.drawLine(3, y, 8, y);
}

// A value plate (one piece): a dark well with a bevel, the value written over it.
void ValuePlate(QPainter& p, const QSize& s)
{
    const QRect r(QPoint(0, 0), s - QSize(1, 1));
    p.fillRect(r, kGroove);
    Bevel(p, r, false);
}

// A caption in Liberation Sans of `pixels` height, bold, centred in `r`.
void Caption(QPainter& p, const QRect& r, const QString& text, int pixels, const QColor& colour,
             Qt::Alignment align = Qt::AlignCenter)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(pixels);
    font.setBold(true);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, align, text);
}

// Insert slots (112 x 80): four rows of 20, empty and empty pressed, holding an effect and
// holding one pressed; the name's groove on the left, the Edit button in the right 42 pixels
// (lit only while the slot holds an effect).
void InsertSlots(QPainter& p, const QSize& s)
{
    const int h = s.height() / 4;
    for (int row = 0; row < 4; ++row) {
        const bool holds = row >= 2, pressed = row % 2 == 1;
        const QRect r(0, row * h, s.width(), h);
        p.fillRect(r, kSteelDark);
        const QRect name(r.left() + 1, r.top() + 1, s.width() - 44, h - 2);
        p.fillRect(name, holds ? kGroove : kGroove.lighter(150));
        Bevel(p, name, false);
        p.fillRect(name.left() + 3, name.center().y() - 2, 5, 5, holds ? kGreen : kSteelDark.darker(130));
        const QRect edit(s.width() - 42, r.top() + 2, 40, h - 4);
        Plate(p, edit, holds ? (pressed ? kSteel : kSteelLight) : kSteelDark, holds ? kSteel : kGroove);
        Bevel(p, edit, !pressed);
        Caption(p, edit, QStringLiteral("Edit"), 10, holds ? kGroove : kSteel);
    }
}

// Strip buttons (104 x 60): rows DSP, Mute, Solo, Link; columns off, off pressed, on, on
// pressed; the caption on each.
void StripButtons(QPainter& p, const QSize& s)
{
    const int w = s.width() / 4, h = s.height() / 4;
    const QString captions[] = {QStringLiteral("DSP"), QStringLiteral("Mute"), QStringLiteral("Solo"),
                                QStringLiteral("Link")};
    const QColor lights[] = {kGreen, kRed, kAmber, QColor(120, 170, 240)};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            const bool on = col >= 2, pressed = col % 2 == 1;
            const QRect r(col * w, row * h, w, h);
            const QRect face = r.adjusted(0, 0, -1, -1);
            Plate(p, face, on ? lights[row] : kSteel, on ? lights[row].darker(160) : kSteelDark);
            Bevel(p, face, !pressed);
            Caption(p, face.translated(pressed ? 1 : 0, pressed ? 1 : 0), captions[row], 9, on ? kGroove : kText);
        }
}

// The status pane's picture (97 x 108): the captions of its four number boxes, the MIDI
// input light's and the port lights' with their numbers.
void StatusPicture(QPainter& p, const QSize& s)
{
    Panel(p, s, 0);
    const struct {
        int top;
        const char* text;
    } boxes[] = {{5, "Voices"}, {21, "Cycles"}, {37, "Memory"}, {53, "CPU"}};
    for (const auto& b : boxes) {
        Caption(p, QRect(3, b.top, 60, 14), QString::fromLatin1(b.text), 10, kText, Qt::AlignVCenter | Qt::AlignRight);
        p.fillRect(QRect(66, b.top, 29, 14), kGroove);  // the box's well
    }
    p.fillRect(QRect(14, 68, 69, 16), kGroove);  // the MIDI-input light's well
    p.fillRect(QRect(8, 85, 81, 18), kGroove);   // the port lights' well
    for (int port = 0; port < 4; ++port)
        Caption(p, QRect(10 + 21 * port, 100, 13, 8), QString::number(port + 1), 8, kText);
}

// The navigation pane's left edge (99 x 78, tiled downwards): a rail with two screws.
void NavigationRail(QPainter& p, const QSize& s)
{
    QLinearGradient g(0, 0, s.width(), 0);
    g.setColorAt(0, kSteelDark);
    g.setColorAt(0.5, kSteel);
    g.setColorAt(1, kSteelDark);
    p.fillRect(QRect(QPoint(0, 0), s), g);
    p.setPen(kGroove);
    p.drawLine(s.width() - 1, 0, s.width() - 1, s.height() - 1);
    p.setPen(kSteelLight);
    p.drawLine(0, 0, 0, s.height() - 1);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int y : {s.height() / 4, 3 * s.height() / 4}) {
        p.setBrush(kSteelLight);
        p.setPen(kGroove);
        p.drawEllipse(QPoint(s.width() / 2, y), 4, 4);
        p.drawLine(s.width() / 2 - 3, y, s.width() / 2 + 3, y);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The program's emblem (49 x 51): an orb ringed in amber.
void Emblem(QPainter& p, const QSize& s)
{
    p.fillRect(QRect(QPoint(0, 0), s), kSteelDark);
    p.setRenderHint(QPainter::Antialiasing, true);
    QRadialGradient orb(QPointF(s.width() * 0.4, s.height() * 0.38), s.width() * 0.45);
    orb.setColorAt(0, kSteelLight);
    orb.setColorAt(1, kSteelDark.darker(130));
    p.setBrush(orb);
    p.setPen(QPen(kAmber, 2));
    p.drawEllipse(QRectF(5, 6, s.width() - 10, s.height() - 12));
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The configuration wizard's picture (96 x 200): the emblem's orb over a keyboard, on the
// splash's dark ground.
void WizardPicture(QPainter& p, const QSize& s)
{
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, kSteelDark.darker(150));
    g.setColorAt(1, kSteel.darker(120));
    p.fillRect(QRect(QPoint(0, 0), s), g);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kAmber, 2));
    for (int i = 0; i < 3; ++i)
        p.drawArc(QRect(8 + i * 8, 18 + i * 8, s.width() - 16 - i * 16, s.width() - 16 - i * 16), 30 * 16, 120 * 16);
    QRadialGradient orb(QPointF(s.width() * 0.42, 64), 30);
    orb.setColorAt(0, kSteelLight);
    orb.setColorAt(1, kSteelDark);
    p.setBrush(orb);
    p.setPen(QPen(kAmber, 1.5));
    p.drawEllipse(QPointF(s.width() / 2.0, 70), 24, 24);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect keys(10, s.height() - 62, s.width() - 20, 44);
    p.fillRect(keys, Qt::white);
    p.setPen(kGroove);
    const int key = keys.width() / 7;
    for (int k = 0; k <= 7; ++k)
        p.drawLine(keys.left() + k * key, keys.top(), keys.left() + k * key, keys.bottom());
    for (int k : {1, 2, 4, 5, 6})
        p.fillRect(keys.left() + k * key - key / 3, keys.top(), 2 * key / 3, keys.height() * 3 / 5, kGroove);
    p.setBrush(Qt::NoBrush);
    p.drawRect(keys);
}

void Splash(QPainter& p, const QSize& s)
{
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, kSteelDark.darker(150));
    g.setColorAt(0.6, kSteel.darker(120));
    g.setColorAt(1, kSteelDark);
    p.fillRect(QRect(QPoint(0, 0), s), g);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kAmber, 3));
    for (int i = 0; i < 5; ++i)
        p.drawArc(QRect(80 + i * 24, 70 + i * 24, 640 - i * 48, 300 - i * 48), 25 * 16, 130 * 16);
    QFont title(QStringLiteral("Comic Neue"));
    title.setPixelSize(96);
    title.setBold(true);
    p.setFont(title);
    p.setPen(kSteelLight);
    p.drawText(QRect(0, 230, s.width(), 140), Qt::AlignCenter, QStringLiteral("OrbiStudio"));
    QFont sub(QStringLiteral("Liberation Sans"));
    sub.setPixelSize(22);
    p.setFont(sub);
    p.setPen(kText);
    p.drawText(QRect(0, 380, s.width(), 40), Qt::AlignCenter, QStringLiteral("Corvane"));
}

// The instrument editor's splash: its name and version on the skin's gradient.
void EditorSplash(QPainter& p, const QSize& s)
{
    QLinearGradient g(0, 0, s.width(), s.height());
    g.setColorAt(0, kSteelDark.darker(150));
    g.setColorAt(1, kSteel);
    p.fillRect(QRect(QPoint(0, 0), s), g);
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor arc = kAmber;
    arc.setAlpha(110);
    p.setPen(QPen(arc, 2));
    for (int i = 0; i < 3; ++i)
        p.drawArc(QRect(-60 + i * 10, 34 + i * 10, 150 - i * 20, 110 - i * 20), 20 * 16, 120 * 16);
    QFont title(QStringLiteral("Comic Neue"));
    title.setPixelSize(26);
    title.setBold(true);
    p.setFont(title);
    p.setPen(kSteelLight);
    p.drawText(QRect(0, 8, s.width(), 40), Qt::AlignCenter, QStringLiteral("Orbiedit"));
    QFont sub(QStringLiteral("Liberation Sans"));
    sub.setPixelSize(11);
    p.setFont(sub);
    p.setPen(kText);
    p.drawText(QRect(0, 46, s.width(), 16), Qt::AlignCenter, QStringLiteral("OrbiStudio Instrument Editor"));
    p.drawText(QRect(0, 62, s.width(), 16), Qt::AlignCenter, QStringLiteral("Version 2.0"));
}

// The instrument tree's images on black (the transparent colour): a bank folder, a drum
// bank folder, the size badges "32", "64" and "128", and the three badges greyed.
void InstTreeImages(QPainter& p, const QSize& s)
{
    p.fillRect(QRect(QPoint(0, 0), s), Qt::black);
    const auto folder = [&](int x, bool drums) {
        const QColor body(230, 190, 80);
        p.fillRect(QRect(x + 1, 3, 6, 2), body.darker(120));
        p.fillRect(QRect(x + 1, 5, 13, 8), body);
        p.setPen(body.darker(160));
        p.drawRect(QRect(x + 1, 5, 12, 7));
        if (drums) {
            p.setBrush(kRed);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRect(x + 5, 7, 5, 4));
            p.setBrush(Qt::NoBrush);
        }
    };
    const auto badge = [&](int x, const char* label, bool grey) {
        const QColor face = grey ? QColor(160, 160, 160) : QColor(70, 120, 200);
        p.fillRect(QRect(x + 1, 2, 13, 11), face);
        p.setPen(grey ? QColor(110, 110, 110) : QColor(20, 40, 90));
        p.drawRect(QRect(x + 1, 2, 12, 10));
        QFont f(QStringLiteral("Liberation Sans"));
        f.setPixelSize(std::strlen(label) > 2 ? 6 : 8);
        f.setBold(true);
        p.setFont(f);
        p.setPen(grey ? QColor(220, 220, 220) : Qt::white);
        p.drawText(QRect(x + 1, 2, 13, 11), Qt::AlignCenter, QString::fromLatin1(label));
    };
    folder(0, false);
    folder(15, true);
    const char* labels[] = {"32", "64", "128"};
    for (int i = 0; i < 3; ++i) {
        badge(30 + 15 * i, labels[i], false);
        badge(75 + 15 * i, labels[i], true);
    }
}

// The sample tree's images on black (the transparent colour): a yellow and a grey folder,
// then a wave drawn red (plain) or green (compressed), once and twice (stereo).
void SampTreeImages(QPainter& p, const QSize& s)
{
    p.fillRect(QRect(QPoint(0, 0), s), Qt::black);
    const auto folder = [&](int x, const QColor& body) {
        p.fillRect(QRect(x + 1, 3, 6, 2), body.darker(120));
        p.fillRect(QRect(x + 1, 5, 13, 8), body);
        p.setPen(body.darker(160));
        p.drawRect(QRect(x + 1, 5, 12, 7));
    };
    const auto wave = [&](int x, int y, int height, const QColor& colour) {
        QPainterPath path;
        const int mid = y + height / 2;
        path.moveTo(x + 1, mid);
        for (int i = 1; i <= 12; ++i)
            path.lineTo(x + 1 + i, mid - (height / 2) * std::sin(i * 3.14159265 / 3.0));
        p.setPen(QPen(colour, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    folder(0, QColor(230, 190, 80));
    folder(15, QColor(160, 160, 160));
    const QColor red(230, 50, 40), green(40, 200, 60);
    p.setRenderHint(QPainter::Antialiasing, true);
    wave(30, 3, 9, red);
    wave(45, 3, 9, green);
    for (int i = 0; i < 2; ++i) {
        const QColor c = i == 0 ? red : green;
        wave(60 + 15 * i, 1, 6, c);
        wave(60 + 15 * i, 8, 6, c);
    }
}

}  // namespace

QImage PaintSampTreeImages()
{
    QImage image(QSize(6 * 15, 15), QImage::Format_RGB32);
    QPainter p(&image);
    SampTreeImages(p, image.size());
    return image;
}

const QVector<QRgb>& SkinPalette256()
{
    static const QVector<QRgb> palette = [] {
        QVector<QRgb> p;
        Ramp(p, qRgb(0, 0, 0), qRgb(255, 255, 255), 32);            // greys
        Ramp(p, qRgb(10, 16, 18), qRgb(102, 137, 143), 28);         // steel-teal, dark half
        Ramp(p, qRgb(106, 141, 147), qRgb(236, 246, 248), 20);      // steel-teal, light half
        Ramp(p, qRgb(16, 24, 48), qRgb(210, 220, 250), 24);         // slate blue
        Ramp(p, qRgb(48, 24, 0), qRgb(255, 236, 170), 32);          // amber
        Ramp(p, qRgb(0, 32, 0), qRgb(190, 255, 170), 32);           // green
        Ramp(p, qRgb(48, 0, 0), qRgb(255, 180, 170), 24);           // red
        Ramp(p, qRgb(24, 56, 56), qRgb(210, 245, 245), 24);         // pale cyan (texts)
        Ramp(p, qRgb(56, 48, 40), qRgb(236, 226, 206), 20);         // warm greys
        Ramp(p, qRgb(40, 16, 48), qRgb(220, 190, 235), 8);          // violet
        p.push_back(qRgb(102, 137, 143));  // the plate colour itself, and the list box's
        p.push_back(qRgb(156, 206, 206));  // the number text
        p.push_back(qRgb(148, 148, 148));  // the selected folder tab
        p.push_back(qRgb(99, 99, 99));     // number boxes
        p.push_back(qRgb(192, 192, 192));  // separator lines
        p.push_back(qRgb(128, 128, 128));
        p.push_back(qRgb(255, 176, 32));
        p.push_back(qRgb(96, 224, 80));
        p.push_back(qRgb(224, 64, 48));
        p.push_back(qRgb(44, 62, 66));
        p.push_back(qRgb(176, 204, 208));
        p.push_back(qRgb(18, 26, 28));
        Q_ASSERT(p.size() == 256);
        return p;
    }();
    return palette;
}

const QVector<QRgb>& SkinPalette16()
{
    static const QVector<QRgb> palette = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128),   qRgb(0, 128, 128),   qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),     qRgb(0, 255, 0),     qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255),   qRgb(0, 255, 255),   qRgb(255, 255, 255),
    };
    return palette;
}

QImage PaintInstTreeImages()
{
    QImage image(QSize(8 * 15, 15), QImage::Format_RGB32);
    QPainter p(&image);
    InstTreeImages(p, image.size());
    return image;
}

QImage PaintBitmapResource(UINT resourceId)
{
    QSize size;
    int index = -1;
    for (int i = 0; i < orbi::host::kSkinBitmapCount; ++i)
        if (orbi::host::kSkinBitmaps[static_cast<std::size_t>(i)].resourceId == resourceId) {
            index = i;
            size = QSize(orbi::host::kSkinBitmaps[static_cast<std::size_t>(i)].width,
                         orbi::host::kSkinBitmaps[static_cast<std::size_t>(i)].height);
        }
    if (resourceId == 109)
        size = QSize(800, 600);
    if (resourceId == kWizardPictureId)
        size = QSize(96, 200);
    if (resourceId == kEditorSplashId)
        size = QSize(200, 86);
    if (size.isEmpty())
        return {};

    QImage image(size, QImage::Format_RGB32);
    image.fill(kSteel);
    QPainter p(&image);
    const auto none = [](int, int) { return false; };
    switch (index) {
    case -1:
        if (resourceId == kWizardPictureId)
            WizardPicture(p, size);
        else if (resourceId == kEditorSplashId)
            EditorSplash(p, size);
        else
            Splash(p, size);
        break;
    case 0: FaderTrack(p, size); break;
    case 1: FaderTrack(p, size); p.fillRect(2, 2, 4, 4, kAmber); break;  // automatic track
    case 2: Thumbs(p, size, 2, true); break;                       // fader thumbs, plain and current
    case 3: Plate(p, QRect(0, 0, 55, 14), kSteelDark, kGroove); break;  // strip number label
    case 4: Meter(p, size); break;
    case 5:  // channel row with its right cap of 28 pixels at x 558
        Plate(p, QRect(0, 0, 557, 22), kSteel, kSteelDark);
        Plate(p, QRect(558, 0, 27, 22), kSteelLight, kSteel);
        break;
    case 6: Tile(p, size, QColor(140, 164, 168), 20); break;       // second background tile (black text on it)
    case 7: Tile(p, size, kSteel, 20); break;                      // main background tile
    case 8: case 19: HorizontalGroove(p, size); break;             // pan tracks
    case 9: Thumbs(p, size, 2, false); break;                      // pan thumbs
    case 10:  // mute (left) and solo (right) in four rows: off, off pressed, on, on pressed
        Buttons(p, size, 2, 4, {QStringLiteral("M"), QStringLiteral("S")}, [](int, int row) { return row >= 2; });
        break;
    case 11: {  // arrow glyphs in rows of 11 pixels
        p.fillRect(QRect(QPoint(0, 0), size), kSteelDark);
        for (int row = 0; row < 3; ++row)
            PaintSkinGlyph(p, QRect(0, row * 11, 12, 11), SkinGlyph::ArrowDown, row == 1 ? kAmber : kText);
        break;
    }
    case 12:  // control labels: black text on a light plate
        Plate(p, QRect(QPoint(0, 0), size - QSize(1, 1)), kSteelLight, kSteel);
        break;
    case 25: case 37: Plate(p, QRect(QPoint(0, 0), size - QSize(1, 1)), kSteelDark, kGroove); break;
    case 13: Panel(p, size, 6); break;                             // frame strip
    case 14: InsertSlots(p, size); break;
    case 16: StripButtons(p, size); break;
    case 24: StatusPicture(p, size); break;
    case 27: NavigationRail(p, size); break;
    case 29: Emblem(p, size); break;
    case 15: case 26: case 42: Panel(p, size, 18); break;
    case 17: case 38: VerticalGroove(p, size); break;
    case 18: Meter(p, size); break;
    case 20: Buttons(p, size, 1, 1, {}, none); break;
    case 21: ValuePlate(p, size); break;
    case 22: {  // knob
        p.fillRect(QRect(QPoint(0, 0), size), kSteelDark);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(kSteel);
        p.setPen(kGroove);
        p.drawEllipse(QRect(6, 1, 27, 27));
        p.setPen(QPen(kAmber, 2));
        p.drawLine(19, 4, 19, 12);
        break;
    }
    case 23: {  // port lights: four columns, rows linked, traffic, alone, closed
        const QColor rows[] = {kGreen, kAmber, kText, kSteelDark.darker(150)};
        Lights(p, size, 4, 4, rows);
        break;
    }
    case 28: VerticalGroove(p, size, 4); break;                   // navigation strip
    case 30: p.fillRect(QRect(QPoint(0, 0), size), kSteelDark); Icons(p, size, 23); break;
    case 31:  // ten 54 x 20 buttons, enabled at y 0 and disabled at y 20
        Buttons(p, size, 10, 2,
                {QStringLiteral("Load"), QStringLiteral("Save"), QStringLiteral("Delete"), QStringLiteral("Add"),
                 QStringLiteral("Reset"), QStringLiteral("New"), QStringLiteral("Detach"), QStringLiteral("Edit..."),
                 QStringLiteral("Info..."), QStringLiteral("Sort")},
                [](int, int row) { return row == 0; });
        break;
    case 32: case 33: case 34: case 39: Panel(p, size, 40); break; // settings page headers
    case 35: {  // MIDI-input light: lit row at y 0, dark row at y 12
        const QColor rows[] = {kGreen, kSteelDark.darker(150)};
        Lights(p, size, 5, 2, rows);
        break;
    }
    case 36: Plate(p, QRect(QPoint(0, 0), size - QSize(1, 1)), kSteelLight, kSteel); break;
    case 40: p.fillRect(QRect(QPoint(0, 0), size), QColor(0, 128, 128)); Icons(p, size, 16); break;
    case 41:  // vertical page captions: page 0 left half, page 1 right half
        p.fillRect(QRect(0, 0, 12, size.height()), kSteelDark);
        p.fillRect(QRect(12, 0, 12, size.height()), kSteel);
        break;
    default: Panel(p, size, 10); break;
    }
    return image;
}

QImage PaintEditorFrameIcon(UINT resourceId)
{
    if (resourceId != 164 && resourceId != 167 && resourceId != 169 && resourceId != 172 && resourceId != 249)
        return {};
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (resourceId == 169 || resourceId == 172) {
        // A lamp: lit green while live, dark when not.
        const bool lit = resourceId == 169;
        p.setPen(QPen(kGroove, 1));
        p.setBrush(lit ? kGreen : kSteelDark);
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(lit ? QColor(220, 255, 200) : kSteel);
        p.drawEllipse(QRectF(5, 4.5, 4, 3));
        return image;
    }
    // A page with a folded corner; resized adds a red double arrow, unsynced an amber mark.
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(10.5, 1.5);
    page.lineTo(13.5, 4.5);
    page.lineTo(13.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.setPen(QPen(kGroove, 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.drawLine(QPointF(10.5, 1.5), QPointF(10.5, 4.5));
    p.drawLine(QPointF(10.5, 4.5), QPointF(13.5, 4.5));
    if (resourceId == 167) {
        p.setPen(QPen(kRed, 1.5));
        p.drawLine(QPointF(5, 9), QPointF(12, 9));
        p.drawLine(QPointF(5, 9), QPointF(7, 7));
        p.drawLine(QPointF(5, 9), QPointF(7, 11));
        p.drawLine(QPointF(12, 9), QPointF(10, 7));
        p.drawLine(QPointF(12, 9), QPointF(10, 11));
    } else if (resourceId == 249) {
        p.setPen(Qt::NoPen);
        p.setBrush(kAmber);
        p.drawRect(QRectF(7.5, 5.5, 2, 5));
        p.drawRect(QRectF(7.5, 11.5, 2, 2));
    } else {
        p.setPen(QPen(kSteel, 1));
        for (double y = 6.5; y < 14; y += 2)
            p.drawLine(QPointF(5, y), QPointF(12, y));
    }
    return image;
}
