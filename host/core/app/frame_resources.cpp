// The main frame's resources: menu 107 (the menu bar), menu 176 (the Reset button's levels),
// tool bar 107 with its images (bitmap 107, also known as 131), the bar background (bitmap 111)
// and the frame's accelerators (107). Registered once, before the frame builds its bars.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <mutex>

#include "host/core/app/frame_logic.h"
#include "host/core/ui/rules/resources.h"
#include "host/core/ui/skin.h"

namespace orbi::host {

namespace {

// Size in pixels of one picture. The strip, the cells in PaintButton and the tool bar template all
// use these two, so they change together.
constexpr int kImage = 16, kImageHeight = 15;
const QColor kFace(192, 192, 192);  // transparent in tool bar images

// One image of the tool bar strip: a small picture per command, painted.
void PaintButton(QPainter& p, int index, WORD command)
{
    const QRect cell(index * kImage, 0, kImage, kImageHeight);
    p.save();
    // Moves the origin to the cell, so each picture below is drawn in x 0-15 and y 0-14. Nothing
    // clips to the cell: a shape drawn wider would run into the next picture.
    p.translate(cell.topLeft());
    // Smoothed edges would mix the ink with kFace into colours that no longer equal it, and these
    // would show as a fringe instead of being transparent.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor ink(0, 0, 0), paper(255, 255, 255), accent(0, 0, 160), warm(160, 0, 0);
    switch (command) {
    case kCmdFileNew:
        p.fillRect(3, 1, 9, 13, paper);
        p.setPen(ink);
        // A one-pixel outline reaches one pixel further than the fill of the same numbers: x 3-12
        // and y 1-14, which is just the last row of the cell.
        p.drawRect(3, 1, 9, 13);
        break;
    case kCmdFileOpen:
        p.fillRect(1, 5, 12, 8, QColor(224, 192, 64));
        p.setPen(ink);
        p.drawRect(1, 5, 12, 8);
        p.drawLine(1, 5, 4, 2);
        p.drawLine(4, 2, 8, 2);
        break;
    case kCmdFileSave:
        p.fillRect(2, 1, 12, 13, accent);
        p.fillRect(4, 2, 8, 5, paper);
        p.fillRect(5, 9, 6, 5, QColor(128, 128, 128));
        break;
    case kCmdReset:
        p.setPen(QPen(warm, 2));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc starts at 60 degrees and runs 300, leaving a gap at the upper right, where the short
        // line below is drawn.
        p.drawArc(3, 2, 10, 10, 60 * 16, 300 * 16);
        p.drawLine(12, 2, 12, 6);
        break;
    case kCmdLaunchEditor:
        p.fillRect(2, 3, 12, 9, paper);
        p.setPen(ink);
        p.drawRect(2, 3, 12, 9);
        // Five strokes, at x 4, 6, 8, 10 and 12, that stop at y 8, short of the frame's lower
        // edge.
        for (int x = 4; x < 14; x += 2)
            p.drawLine(x, 3, x, 8);
        break;
    case kCmdLaunchSequencer:
        p.setPen(ink);
        // Four lines, at y 3, 6, 9 and 12. The two bars are filled afterwards so that they cover
        // the lines they touch, at y 6 and y 9.
        for (int y = 3; y < 14; y += 3)
            p.drawLine(1, y, 14, y);
        p.fillRect(3, 5, 4, 2, accent);
        p.fillRect(8, 8, 5, 2, accent);
        break;
    case kCmdLaunchWaveEditor: {
        p.setPen(QPen(accent, 1));
        QPainterPath wave;
        wave.moveTo(1, 7);
        // Both control points lie at y 0, so the curve itself rises only to about y 2; the second
        // half mirrors it down to about y 12. The wave thus stays inside the 15 rows.
        wave.cubicTo(4, 0, 6, 0, 8, 7);
        wave.cubicTo(10, 14, 12, 14, 14, 7);
        p.drawPath(wave);
        break;
    }
    case 32802:  // Capture to Wave
        p.setBrush(warm);
        // Without a pen the disc is only its fill, with no outline in the painter's default black.
        p.setPen(Qt::NoPen);
        p.drawEllipse(3, 3, 9, 9);
        break;
    case kCmdAppAbout:
        p.setPen(accent);
        // Only a ring, since the painter has no brush here.
        p.drawEllipse(2, 1, 12, 12);
        p.drawLine(8, 6, 8, 10);
        p.drawPoint(8, 4);
        break;
    case kCmdContextHelp:
        p.setPen(ink);
        p.drawLine(2, 2, 2, 12);
        p.drawLine(2, 2, 9, 9);
        p.drawLine(2, 12, 5, 9);
        p.setPen(accent);
        p.drawText(QRect(8, 0, 8, 15), Qt::AlignCenter, QStringLiteral("?"));
        break;
    // A command without a picture keeps its cell, left in the transparent colour, so the pictures
    // after it do not shift.
    default: break;
    }
    // Undoes the move of the origin, the pen and the brush. Otherwise the cell offsets would add
    // up, and the About ring, painted after the capture disc, would be filled with its red.
    p.restore();
}

// The tool bar in order, with 0 for a separator. The strip and the tool bar template are both made
// from this one list, so a picture's place follows from its command's place among the non-zero
// entries. A new command needs an entry here and a case in PaintButton.
const std::vector<WORD>& MainToolBarCommands()
{
    static const std::vector<WORD> commands{
        kCmdFileNew, kCmdFileOpen, kCmdFileSave, 0, kCmdReset, 0, kCmdLaunchEditor, kCmdLaunchSequencer,
        kCmdLaunchWaveEditor, 0, 32802, 0, kCmdAppAbout, kCmdContextHelp};
    return commands;
}

QImage MainToolBarImage()
{
    int images = 0;
    // Separators take no picture: 10 of the 14 entries count, which makes the strip 160 by 15
    // pixels.
    for (WORD c : MainToolBarCommands())
        images += c != 0;
    QImage strip(images * kImage, kImageHeight, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the fill has to come before any painting.
    strip.fill(kFace);
    QPainter p(&strip);
    int index = 0;
    // The index moves on only for a real command. Reset, fifth in the list after a separator, gets
    // picture 3 and starts at x 48.
    for (WORD c : MainToolBarCommands())
        if (c != 0)
            PaintButton(p, index++, c);
    return strip;
}

// The bar's background: a soft vertical gradient tile.
QImage BarBackground()
{
    QImage tile(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x) {
            // The shade runs from 214 in the top row to 237 in the bottom one, less 6 on every
            // eighth diagonal. The lowest channel value is 214 - 6 - 8 = 200, so nothing needs
            // clamping. As 64 is a multiple of 8, the diagonals meet where tiles join.
            const int shade = 214 + (y * 24) / tile.height() - ((x + y) % 8 == 0 ? 6 : 0);
            // Red is lowered most and blue not at all, which gives the grey a bluish tint.
            tile.setPixel(x, y, qRgb(shade - 8, shade - 4, shade));
        }
    return tile;
}

MenuItemTemplate Item(const char* text, UINT id) { return MenuItemTemplate{text, id, 0, {}}; }
MenuItemTemplate Separator() { return MenuItemTemplate{"", 0, MF_SEPARATOR, {}}; }
// Takes the items by value and moves them into the template, so nested calls build a whole menu
// without keeping references to temporaries.
MenuItemTemplate Popup(const char* text, std::vector<MenuItemTemplate> items)
{
    return MenuItemTemplate{text, 0, MF_POPUP, std::move(items)};
}

}  // namespace

void RegisterFrameResources()
{
    static std::once_flag once;
    // Later calls do nothing, and a call from another thread during the first waits for it to end.
    // If the registration throws, the next call tries again.
    std::call_once(once, [] {
        // The text after each tab is only a label. The keys themselves come from the accelerator
        // table below, so a changed shortcut has to be edited in both places.
        RegisterMenuResource(
            kMainResource,
            MenuTemplate{{
                Popup("&File", {Item("&New\tCtrl+N", kCmdFileNew), Item("&Open...\tCtrl+O", kCmdFileOpen),
                                Item("&Save\tCtrl+S", kCmdFileSave), Item("Save &As...", kCmdFileSaveAs),
                                Separator(), Item("Save settings as &default performance", kCmdSaveDefaultPerformance),
                                Separator(), Item("P&rint Setup...", kCmdPrintSetup), Separator(),
                                Item("E&xit", kCmdAppExit)}),
                Popup("&View", {Item("&Navigation Bar\tAlt + F1", 32783), Item("Instrument &Loader Pane\tAlt + F2", 32784),
                                Separator(), Item("Port &1\tAlt + 1", 32834), Item("Port &2\tAlt + 2", 32835),
                                Item("Port &3\tAlt + 3", 32836), Item("Port &4\tAlt + 4", 32837),
                                Item("&DSP Station\tAlt + D", 32838), Item("&Settings\tAlt + S", 32839),
                                Item("Dia&gnostic", 32840), Item("&Help", 32841)}),
                Popup("&Tools", {Item("&Reset", kCmdReset), Separator(),
                                 Item("Launch Instrument &Editor", kCmdLaunchEditor),
                                 Item("Launch &Sequencer", kCmdLaunchSequencer),
                                 Item("Launch &Wave Editor", kCmdLaunchWaveEditor), Separator(),
                                 Item("&Capture to Wave", 32802)}),
                Popup("&Help", {Item("&Help Topics", kCmdHelpFinder), Separator(), Item("&About OrbiStudio...", kCmdAppAbout)}),
            }});
        // The four level items toggle one bit each through NextResetLevels, and All switches
        // between 15 and 1. ResetLevelChecked gives their check marks.
        RegisterMenuResource(kResetMenu,
                             MenuTemplate{{Popup("Reset", {Item("Instruments", kCmdResetInstruments),
                                                          Item("Hardware", kCmdResetHardware),
                                                          Item("Mixer", kCmdResetMixer),
                                                          Item("Load Default Performance Settings",
                                                               kCmdResetDefaultPerformance),
                                                          Separator(), Item("All", kCmdResetAll)})}});
        RegisterToolBarResource(kMainResource, ToolBarTemplate{kImage, kImageHeight, MainToolBarCommands()});
        // Painted once and registered under both ids, so the two show the same pictures.
        const QImage strip = MainToolBarImage();
        RegisterBitmapResource(kMainResource, strip);
        RegisterBitmapResource(131, strip);
        RegisterBitmapResource(111, BarBackground());
        // F1 stands here three times, told apart by its modifiers: alone for help, with Shift for
        // context help, with Alt for command 32783. The Ctrl+Tab and F5 commands, 32842 and 32829,
        // have no item in the menus above, so this table is their only entry here.
        RegisterAcceleratorResource(kMainResource, AcceleratorTable{
                                                       {FVIRTKEY | FCONTROL, 'N', kCmdFileNew},
                                                       {FVIRTKEY | FCONTROL, 'O', kCmdFileOpen},
                                                       {FVIRTKEY | FCONTROL, 'S', kCmdFileSave},
                                                       {FVIRTKEY | FALT, '1', 32834},
                                                       {FVIRTKEY | FALT, '2', 32835},
                                                       {FVIRTKEY | FALT, '3', 32836},
                                                       {FVIRTKEY | FALT, '4', 32837},
                                                       {FVIRTKEY | FALT, 'D', 32838},
                                                       {FVIRTKEY | FALT, 'S', 32839},
                                                       {FVIRTKEY | FALT, 0x70, 32783},  // F1
                                                       {FVIRTKEY | FALT, 0x71, 32784},  // F2
                                                       {FVIRTKEY | FCONTROL, 0x09, 32842},  // Tab
                                                       {FVIRTKEY, 0x74, 32829},             // F5
                                                       {FVIRTKEY, 0x70, kCmdHelp},          // F1
                                                       {FVIRTKEY | FSHIFT, 0x70, kCmdContextHelp},
                                                   });
    });
}

}  // namespace orbi::host
