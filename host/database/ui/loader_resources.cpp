// The loader pane's resources, drawn by this program: tool bar 115 with its images (bitmap
// 133), the drop-down menu 177 "DBSearchOptions", the images of the source tree (112, 16
// pixels) and of the result list (113, 24 pixels), on the green that is transparent.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <mutex>

#include "host/core/ui/rules/resources.h"
#include "host/core/ui/skin.h"
#include "host/database/ui/loader_pane.h"

namespace {

using orbi::host::MenuItemTemplate;
using orbi::host::MenuTemplate;

constexpr int kButton = 16, kButtonHeight = 15;
const QColor kFace(192, 192, 192);  // transparent in tool bar images
const QColor kInk(0, 0, 0), kAccent(0, 0, 160), kPaper(255, 255, 255);

// Tool bar images: back, forward, up, audition (a speaker).
QImage ToolBarImages()
{
    QImage strip(4 * kButton, kButtonHeight, QImage::Format_RGB32);
    strip.fill(kFace);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawPolygon(QPolygon({{2, 7}, {8, 1}, {8, 13}}));   // back
    p.fillRect(8, 5, 6, 5, kAccent);
    p.drawPolygon(QPolygon({{29, 7}, {23, 1}, {23, 13}}));  // forward
    p.fillRect(17, 5, 6, 5, kAccent);
    p.drawPolygon(QPolygon({{39, 1}, {33, 7}, {45, 7}}));  // up
    p.fillRect(37, 7, 5, 7, kAccent);
    p.setBrush(kInk);
    p.drawRect(50, 5, 3, 5);  // speaker
    p.drawPolygon(QPolygon({{53, 5}, {57, 1}, {57, 13}, {53, 10}}));
    p.setPen(QPen(kAccent, 1));
    p.setBrush(Qt::NoBrush);
    p.drawArc(56, 3, 5, 9, -60 * 16, 120 * 16);
    p.drawArc(56, 1, 8, 13, -60 * 16, 120 * 16);
    return strip;
}

// Tree and list images: 0 the computer (root), 1 a hard drive, 2 a network drive, 3 a file,
// 4 a CD drive, 5 a closed folder, 6 an open folder, 7 an instrument (the database component's
// nodes take 1, 2, 5 and 6 after its image base).
QImage NodeImages()
{
    QImage strip(8 * 16, 16, QImage::Format_RGB32);
    strip.fill(QColor(0, 255, 0));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing, false);
    auto cell = [&](int i) {
        p.resetTransform();
        p.translate(i * 16, 0);
    };
    cell(0);  // computer
    p.fillRect(1, 2, 14, 9, QColor(64, 64, 64));
    p.fillRect(2, 3, 12, 7, QColor(0, 128, 128));
    p.fillRect(5, 11, 6, 2, QColor(128, 128, 128));
    p.fillRect(2, 13, 12, 2, QColor(160, 160, 160));
    for (int i : {5, 6}) {  // folder, open folder
        cell(i);
        p.fillRect(1, 4, 6, 2, QColor(200, 160, 40));
        p.fillRect(1, 5, 14, 9, QColor(240, 200, 64));
        p.setPen(QColor(120, 90, 0));
        p.drawRect(1, 5, 13, 8);
        if (i == 6) {
            p.setBrush(QColor(255, 224, 120));
            p.drawPolygon(QPolygon({{3, 8}, {15, 8}, {13, 13}, {1, 13}}));
            p.setBrush(Qt::NoBrush);
        }
    }
    cell(3);  // file
    p.fillRect(3, 1, 10, 14, kPaper);
    p.setPen(kInk);
    p.drawRect(3, 1, 9, 13);
    cell(4);  // CD drive: a disc on a drive body
    p.fillRect(0, 10, 16, 5, QColor(96, 96, 96));
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor(210, 215, 230));
    p.drawEllipse(2, 0, 11, 11);
    p.setBrush(QColor(0, 255, 0));
    p.drawEllipse(6, 4, 3, 3);
    p.setBrush(Qt::NoBrush);
    cell(1);  // hard drive
    p.fillRect(1, 5, 14, 7, QColor(128, 128, 128));
    p.fillRect(11, 9, 2, 1, QColor(0, 200, 0));
    cell(2);  // network drive
    p.fillRect(1, 3, 14, 7, QColor(128, 128, 128));
    p.fillRect(7, 10, 2, 3, kInk);
    p.fillRect(2, 13, 12, 2, kInk);
    cell(7);  // instrument: a small keyboard
    p.fillRect(1, 4, 14, 9, kPaper);
    p.setPen(kInk);
    p.drawRect(1, 4, 13, 8);
    for (int x = 3; x < 14; x += 3)
        p.fillRect(x, 4, 2, 5, kInk);
    return strip;
}

// The result list's images, 24 pixels each (the drive list shows them at 16): 0 the computer,
// 1 a fixed drive, 2 another drive, 3 a file, 4 a CD drive (a component), 5 a folder, 6 an open
// folder, 7 an Orb file, 8 an Orb file with instruments, 9 the same expanded, 10 a performance,
// 11 an articulation, 12 a Corvane file, 13 an instrument, 14 a wave.
QImage ResultImages()
{
    const QImage nodes = NodeImages();
    QImage strip(15 * kResultImageSize, kResultImageSize, QImage::Format_RGB32);
    strip.fill(QColor(0, 255, 0));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing, false);
    const auto node = [&](int cell, int from) {
        p.resetTransform();
        p.drawImage(QRect(cell * kResultImageSize, 0, kResultImageSize, kResultImageSize), nodes,
                    QRect(from * 16, 0, 16, 16));
    };
    // Node cells, in the tree's order: computer, hard drive, network drive, file, CD drive,
    // folder, open folder.
    for (int i = 0; i < 7; ++i)
        node(i, i);
    // Files: a page with a coloured band; instruments marked below it.
    const QColor bands[] = {QColor(0, 0, 160), QColor(0, 0, 160), QColor(0, 0, 160), QColor(160, 0, 160),
                            QColor(0, 128, 0), QColor(128, 64, 0), QColor(0, 0, 0), QColor(0, 128, 160)};
    for (int i = 0; i < 8; ++i) {
        const int cell = 7 + i;
        p.resetTransform();
        p.translate(cell * kResultImageSize, 0);
        if (cell == 13) {  // instrument: the node image
            p.drawImage(QRect(2, 2, 20, 20), nodes, QRect(7 * 16, 0, 16, 16));
            continue;
        }
        p.fillRect(5, 1, 14, 21, kPaper);
        p.setPen(kInk);
        p.drawRect(5, 1, 13, 20);
        p.fillRect(6, 3, 12, 4, bands[i]);
        if (cell == 8 || cell == 9) {  // instruments: a plus (collapsed) or a minus (expanded)
            p.fillRect(8, 13, 8, 2, kInk);
            if (cell == 8)
                p.fillRect(11, 10, 2, 8, kInk);
        }
    }
    return strip;
}

MenuItemTemplate Item(const char* text, UINT id) { return MenuItemTemplate{text, id, 0, {}}; }

}  // namespace

void RegisterLoaderResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using namespace orbi::host;
        RegisterToolBarResource(kLoaderToolBar,
                                ToolBarTemplate{kButton, kButtonHeight, {32773, 32774, 0, 32775, 0, kLoaderAuditionCommand}});
        const QImage buttons = ToolBarImages();
        RegisterBitmapResource(kLoaderToolBarBitmap, buttons);
        RegisterBitmapResource(kLoaderToolBar, buttons);  // the tool bar finds its images by its own number
        RegisterMenuResource(kDbSearchOptionsMenu,
                             MenuTemplate{{MenuItemTemplate{
                                 "DBSearchOptions", 0, MF_POPUP,
                                 {Item("&Recursive Search", 32791), Item("&Show All Instruments", 32804),
                                  Item("&Expand Instruments on display", 32796), Item("Show &Keyword Hit Report", 32822),
                                  Item("Hit Reporting &Verbose", 32823), Item("&Complete Searches", 32827),
                                  Item("Clear &Favorites", 32828)}}}});
        // Menu 114: the database component's tree menu and the result list's menu.
        RegisterMenuResource(
            kDatabaseMenus,
            MenuTemplate{{MenuItemTemplate{"LoaderTree", 0, MF_POPUP,
                                           {Item("&Refresh Soundseek w/ Recent Changes (F5)", 32859),
                                            Item("Re&build Entire Soundseek Database", 32860),
                                            Item("Convert all instruments to Orb 2.0", 32845)}},
                          MenuItemTemplate{"DatabaseMenu", 0, MF_POPUP,
                                           {Item("&Load", 32805), Item("&Copy Locally And Load", 32814),
                                            Item("&Copy To Palette", 32815), Item("&Edit...", 32806),
                                            Item("&Properties...", 32808), Item("Display Instrument Details...", 32858),
                                            Item("&Sync Directory", 32812),
                                            Item("Convert instruments to Orb 2.0", 32846)}}}});
        const QImage nodes = NodeImages();
        RegisterBitmapResource(kLoaderTreeBitmap, nodes);
        RegisterBitmapResource(kLoaderListBitmap, ResultImages());
    });
}
