// The skin art of the effect editors, painted by our own code on first use at the sizes the
// windows cut their sprites from: one dark steel style with cyan accents.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <map>

#include "plugins/effects/framework/fx_ui.h"

namespace orbi::fxed {
namespace {

// Paints sprite sheets in memory and hands them out by numeric id. A request enters through Art,
// which looks in a cache and on a miss calls Make; Make picks the size, colours and labels for
// that id and either calls a shape helper or paints the pixmap inline. Sheets with several states
// pack them into equal cells, so cell sizes and state order here are a contract with whatever code
// cuts them up. The palette constants are shared by the helpers and by Make, so changing one
// recolours many sprites. Texts is separate: a fixed string table, also keyed by number.
const QColor kSteel(38, 44, 56);
const QColor kSteelLight(70, 82, 100);
const QColor kCyan(0, 200, 230);
const QColor kAmber(240, 170, 40);

QPixmap Blank(int w, int h)
{
    // A new QPixmap holds undefined pixels until filled. The transparent fill gives it an alpha
    // channel and keeps the gaps that callers leave between cells see-through.
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    return pm;
}

// Fills r with a vertical gradient and draws a one-pixel edge inside it; swapping light and dark
// between the edges makes it look raised or sunken. Factors are percentages of brightness: a
// raised kSteelLight face, value 100, runs from 130 at the top to about 77 at the bottom. It
// leaves its last edge colour in the painter's pen, so callers must set the pen again before
// drawing text.
void Bevel(QPainter& p, QRect r, QColor face, bool sunken)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, sunken ? face.darker(140) : face.lighter(130));
    g.setColorAt(1, sunken ? face.lighter(110) : face.darker(130));
    p.fillRect(r, g);
    p.setPen(sunken ? face.darker(200) : face.lighter(170));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(sunken ? face.lighter(170) : face.darker(220));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// A button strip: `cols` states side by side (normal, pressed), `rows` buttons stacked.
QPixmap Buttons(int w, int h, int cols, const std::vector<QString>& labels, QColor face)
{
    // With w 54, h 21, two columns and two labels the sheet is 108 by 42, and the pressed cell of
    // the second label starts at (54, 21).
    QPixmap pm = Blank(w * cols, h * int(labels.size()));
    QPainter p(&pm);
    QFont f("Liberation Sans");
    f.setPixelSize(h > 16 ? 11 : 9);
    f.setBold(true);
    p.setFont(f);
    for (int r = 0; r < int(labels.size()); ++r)
        for (int c = 0; c < cols; ++c) {
            // One pixel short on both sides, which leaves a transparent seam between neighbouring
            // cells.
            const QRect box(c * w, r * h, w - 1, h - 1);
            Bevel(p, box, face, c == 1);
            p.setPen(c == 1 ? kCyan : Qt::white);
            // Shifting the text by the column index moves the pressed label one pixel right and
            // down, in step with the sunken bevel.
            p.drawText(box.translated(c, c), Qt::AlignCenter, labels[std::size_t(r)]);
        }
    return pm;
}

// Two halves: on (upper) and off (lower), with a label.
QPixmap Toggle(int w, int h, const QString& label, QColor on)
{
    QPixmap pm = Blank(w, 2 * h);
    QPainter p(&pm);
    QFont f("Liberation Sans");
    // The font follows the height but stops at 8 pixels so the label stays legible; a height of 16
    // gives 10.
    f.setPixelSize(std::max(8, h - 6));
    f.setBold(true);
    p.setFont(f);
    for (int half = 0; half < 2; ++half) {
        // The on state must stay in the upper half: it starts at y 0 and the off state at y h, so
        // a 16 by 16 toggle yields a 16 by 32 sheet.
        const QRect box(0, half * h, w - 1, h - 1);
        Bevel(p, box, half == 0 ? on : kSteelLight, half == 0);
        p.setPen(half == 0 ? Qt::black : QColor(200, 210, 220));
        p.drawText(box, Qt::AlignCenter, label);
    }
    return pm;
}

QPixmap Thumb(int w, int h, QColor face)
{
    QPixmap pm = Blank(w, h);
    QPainter p(&pm);
    Bevel(p, QRect(0, 0, w - 1, h - 1), face, false);
    p.setPen(face.darker(250));
    // The grip line is horizontal whatever the shape of the thumb; at 23 by 13 it runs from x 2 to
    // x 20 at y 6.
    p.drawLine(2, h / 2, w - 3, h / 2);
    return pm;
}

QPixmap Track(int w, int h, bool vertical)
{
    QPixmap pm = Blank(w, h);
    QPainter p(&pm);
    Bevel(p, QRect(0, 0, w - 1, h - 1), QColor(18, 20, 26), true);
    p.setPen(QColor(60, 70, 85));
    // The centre line stops short of both ends to stay clear of the bevel. A 135 by 15 horizontal
    // track gets it at y 7, from x 3 to x 131.
    if (vertical)
        p.drawLine(w / 2, 3, w / 2, h - 4);
    else
        p.drawLine(3, h / 2, w - 4, h / 2);
    return pm;
}

QPixmap Background()
{
    QPixmap pm(583, 409);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, 409);
    g.setColorAt(0, kSteel.lighter(115));
    g.setColorAt(1, kSteel.darker(130));
    // This opaque fill covers the whole pixmap, so Blank is not needed here.
    p.fillRect(pm.rect(), g);
    // Brushed lines and the panes' grooves.
    p.setPen(QColor(255, 255, 255, 10));
    for (int y = 0; y < 409; y += 3)
        p.drawLine(0, y, 582, y);
    p.setPen(QColor(0, 0, 0, 120));
    // A dark outline followed by a light one, shifted one pixel right and down, reads as an
    // engraved groove. The same four rectangles appear in both loops and must be changed together.
    for (const QRect& r : {QRect(0, 30, 192, 182), QRect(192, 30, 390, 204), QRect(0, 212, 201, 194), QRect(201, 234, 381, 172)})
        p.drawRect(r.adjusted(2, 2, -3, -3));
    p.setPen(QColor(255, 255, 255, 40));
    for (const QRect& r : {QRect(0, 30, 192, 182), QRect(192, 30, 390, 204), QRect(0, 212, 201, 194), QRect(201, 234, 381, 172)})
        p.drawRect(r.adjusted(3, 3, -2, -2));
    // Top bar: the title plate and the name box.
    QLinearGradient bar(0, 0, 0, 30);
    bar.setColorAt(0, QColor(20, 24, 32));
    bar.setColorAt(1, QColor(50, 58, 72));
    // Painted after the brushed lines so that it hides them in the top 30 rows.
    p.fillRect(0, 0, 583, 30, bar);
    p.fillRect(78, 10, 194, 18, QColor(8, 10, 14));
    QFont f("Liberation Sans");
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(kCyan);
    p.drawText(QRect(6, 6, 70, 20), Qt::AlignLeft | Qt::AlignVCenter, "ORBI FX");
    return pm;
}

// Paints a round pad with four arrows, highlighting the one whose dir equals lit. The dir values
// are the sprite ids themselves, so Make passes its id straight through; 0 matches none and gives
// the idle pad.
QPixmap Pad(int lit)
{
    QPixmap pm = Blank(68, 72);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(20, 24, 30));
    p.setPen(QColor(90, 100, 120));
    p.drawEllipse(QRectF(1, 3, 66, 66));
    const QPointF c(34, 36);
    struct Arrow {
        int dir;  // 174 up, 171 right, 173 down, 172 left
        // a and b are the ends of the arrow's base and t is its tip. For 171 the base is the
        // vertical edge at x 50 and the tip is at x 62, so it points right.
        QPointF a, b, t;
    } arrows[] = {{174, {26, 18}, {42, 18}, {34, 6}},
                  {171, {50, 28}, {50, 44}, {62, 36}},
                  {173, {26, 54}, {42, 54}, {34, 66}},
                  {172, {18, 28}, {18, 44}, {6, 36}}};
    for (const Arrow& a : arrows) {
        QPainterPath path;
        path.moveTo(a.a);
        path.lineTo(a.b);
        path.lineTo(a.t);
        path.closeSubpath();
        p.fillPath(path, a.dir == lit ? kCyan : QColor(150, 160, 175));
    }
    p.setBrush(kSteelLight);
    p.drawEllipse(c, 9, 9);
    return pm;
}

// Maps an id to freshly painted art without caching it. The sizes and the order of states are
// fixed per id.
QPixmap Make(int id)
{
    switch (id) {
    case 185:
        return Background();
    case 215:
        return Buttons(54, 21, 2, {"LOAD", "SAVE"}, kSteelLight);
    case 216: {  // compare switch: row 0 B lit, row 15 A lit
        QPixmap pm = Blank(40, 30);
        QPainter p(&pm);
        QFont f("Liberation Sans");
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        for (int row = 0; row < 2; ++row) {
            const bool aLit = row == 1;
            // Cells are 20 by 15 with the switch painted at 19 by 14, so the two rows start at y 0
            // and y 15.
            const QRect a(0, row * 15, 19, 14), b(20, row * 15, 19, 14);
            Bevel(p, a, aLit ? kAmber : kSteelLight, aLit);
            Bevel(p, b, aLit ? kSteelLight : kCyan, !aLit);
            p.setPen(Qt::black);
            p.drawText(a, Qt::AlignCenter, "A");
            p.drawText(b, Qt::AlignCenter, "B");
        }
        return pm;
    }
    case 223:
        return Buttons(17, 14, 2, {"?", "X"}, kSteelLight);
    case 217: {  // four tap buttons, upper half selected
        QPixmap pm = Blank(88, 44);
        QPainter p(&pm);
        QFont f("Liberation Sans");
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        for (int i = 0; i < 4; ++i)
            for (int half = 0; half < 2; ++half) {
                // Cells are 22 by 22: the selected third button starts at (44, 0) and its
                // unselected form at (44, 22).
                const QRect box(22 * i, 22 * half, 21, 21);
                Bevel(p, box, half == 0 ? kCyan : kSteelLight, half == 0);
                p.setPen(half == 0 ? Qt::black : Qt::white);
                p.drawText(box, Qt::AlignCenter, QString::number(i + 1));
            }
        return pm;
    }
    case 222:
        return Toggle(16, 16, "B", kAmber);
    case 189:
        return Toggle(16, 16, "L", kCyan);
    case 191:
        return Toggle(16, 16, "R", kCyan);
    case 214: {  // clip lamp: lit above, dark below
        QPixmap pm = Blank(17, 34);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::black);
        p.setBrush(QColor(255, 40, 30));
        p.drawEllipse(QRectF(1.5, 1.5, 14, 14));
        p.setBrush(QColor(70, 20, 20));
        // Same circle 17 pixels lower, which is half the sheet height, so both lamp states sit at
        // the same place in their cells.
        p.drawEllipse(QRectF(1.5, 18.5, 14, 14));
        return pm;
    }
    case 154: {
        QPixmap pm = Blank(100, 15);
        QPainter p(&pm);
        Bevel(p, QRect(0, 0, 99, 14), QColor(12, 14, 18), true);
        return pm;
    }
    case 152:
        return Track(135, 15, false);
    case 153: {
        QPixmap pm = Blank(135, 15);
        QPainter p(&pm);
        QLinearGradient g(0, 0, 135, 0);
        g.setColorAt(0, kCyan.darker(200));
        g.setColorAt(1, kCyan);
        // The bar is inset within the same 135 by 15 size as track 152, so drawn at the same
        // position it leaves the track's edge visible.
        p.fillRect(QRect(2, 4, 131, 7), g);
        return pm;
    }
    case 150:
        return Thumb(23, 13, QColor(180, 188, 200));
    case 158:
        return Thumb(23, 13, kCyan);
    case 166:
        return Pad(0);
    case 171:
    case 172:
    case 173:
    case 174:
        return Pad(id);
    case 207:
        return Track(20, 120, true);
    case 157:
        return Thumb(16, 21, kCyan);
    case 133:
        return Thumb(16, 21, QColor(180, 188, 200));
    case 213: {  // Input thumb: normal half, focused half
        QPixmap pm = Blank(16, 20);
        QPainter p(&pm);
        Bevel(p, QRect(0, 0, 15, 9), QColor(180, 188, 200), false);
        // The focused half starts at y 10, half of the 20-pixel height.
        Bevel(p, QRect(0, 10, 15, 9), kCyan, false);
        return pm;
    }
    case 159:
        return Track(20, 113, true);
    case 131: {  // level bar: track at columns 0-8, fill from column 15
        QPixmap pm = Blank(24, 100);
        QPainter p(&pm);
        p.fillRect(0, 0, 9, 100, QColor(12, 14, 18));
        QLinearGradient g(0, 0, 0, 100);
        g.setColorAt(0, QColor(255, 60, 40));
        // The gradient is fixed to the full height, red at the top, amber at y 30 and green at the
        // bottom, so a colour belongs to a position and not to the length of fill shown.
        g.setColorAt(0.3, kAmber);
        g.setColorAt(1, QColor(40, 220, 120));
        p.fillRect(15, 0, 9, 100, g);
        return pm;
    }
    case 197: {
        QPixmap pm = Blank(36, 13);
        QPainter p(&pm);
        Bevel(p, QRect(0, 0, 35, 12), QColor(10, 12, 16), true);
        return pm;
    }
    case 141:
        return Track(8, 128, true);
    case 144:
        return Thumb(10, 20, QColor(180, 188, 200));
    case 160:
        return Thumb(10, 20, kCyan);
    case 196: {
        QPixmap pm = Blank(8, 127);
        QPainter p(&pm);
        QLinearGradient g(0, 0, 0, 127);
        g.setColorAt(0, kCyan);
        g.setColorAt(1, kCyan.darker(300));
        p.fillRect(pm.rect(), g);
        return pm;
    }
    case 199: {
        QPixmap pm(77, 63);
        QPainter p(&pm);
        QLinearGradient g(0, 0, 0, 63);
        g.setColorAt(0, QColor(0, 220, 255, 230));
        g.setColorAt(1, QColor(0, 60, 110, 230));
        p.fillRect(pm.rect(), g);
        return pm;
    }
    case 145:
        return Thumb(7, 20, QColor(180, 188, 200));
    case 161:
        return Thumb(7, 20, kCyan);
    case 221: {  // chooser title bar with its close cross at x 270..290 of the chooser
        QPixmap pm = Blank(289, 14);
        QPainter p(&pm);
        p.fillRect(pm.rect(), QColor(0, 90, 120));
        QFont f("Liberation Sans");
        f.setPixelSize(8);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(3, 0, 200, 14), Qt::AlignLeft | Qt::AlignVCenter, "PRESETS");
        p.drawText(QRect(270, 0, 19, 14), Qt::AlignCenter, "x");
        return pm;
    }
    default:
        // An unknown id yields a null pixmap, which Art caches like any other result.
        return {};
    }
}

}  // namespace

// Returns the art for an id, painting it on the first request. Entries are never erased and
// std::map does not move its nodes on insertion, so a returned reference stays valid while later
// ids are added. Call it from the GUI thread once the application object exists: QPixmap needs
// both, and the map has no lock.
const QPixmap& Art(int id)
{
    static std::map<int, QPixmap> cache;
    auto it = cache.find(id);
    if (it == cache.end())
        it = cache.emplace(id, Make(id)).first;
    return it->second;
}

// Built on the first call and shared by later ones, so callers get a reference to the same
// constant table.
const orbi::StringTable& Texts()
{
    static const orbi::StringTable table{{61446, "Corvane FX 1 Control"}, {61447, "Stereo Dry Mixer"},
                                         {61448, "FX Contour"},          {61449, "FX Midi Control"},
                                         {61450, "FX Depth Slider Wnd"}};
    return table;
}

}  // namespace orbi::fxed
