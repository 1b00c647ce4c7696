// The converters' shared window pieces (Qt): the titled list window their panes stack in a
// row splitter, the painting resources of their lists (CPaneSkin), the pump that lets window
// messages run during long work, and the folder browser for destination folders.
// User-interface thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CDataListCtrl;
class QAbstractItemView;
class QLabel;
class CComponentHost;

namespace orbi::conv {

// The lists' own colours: white text on RGB(102,137,143) (COLORREF 0x8F8966), unless the
// Settings value "UseSystemColors" is 1, read when the skin object is made.
class CPaneSkin {
public:
    CPaneSkin();
    bool SystemColours() const { return m_system; }
    QColor Background() const;
    QColor Text() const;
    // The list's palette: its own colours, or left as the system's.
    void Apply(QAbstractItemView* view) const;

private:
    bool m_system = false;
};
inline constexpr QRgb kPaneListBackground = 0x66898F;  // RGB(102,137,143)

// A caption over one child window that fills the rest (the captioned lists of the panes).
class CTitledListWnd : public QWidget {
    Q_OBJECT
public:
    CTitledListWnd(const QString& name, const QString& caption, QWidget* parent = nullptr);
    // The window under the caption (re-parented to this one).
    void SetList(QWidget* list);
    QWidget* List() const { return m_list; }
    QString Caption() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_caption;
    QPointer<QWidget> m_list;
};

// A picture with its colour table: as many entries as the picture declares, or 2 to the power
// of its depth when it declares none (the palette a paletted display would realise).
class CPaletteBitmap {
public:
    explicit CPaletteBitmap(QImage image);
    const QPixmap& Pixmap() const { return m_pixmap; }
    const QList<QRgb>& Palette() const { return m_palette; }
    QSize Size() const { return m_pixmap.size(); }

private:
    QPixmap m_pixmap;
    QList<QRgb> m_palette;
};

// The panes' shared art, painted by our own code: bitmap 144 (a 340 x 224 tile) and 142 (a
// 643 x 388 picture), by index 0 and 1; the pattern brush of the tile; and the five fonts
// (1 the symbol face's glyphs are painted, not taken from a font: Liberation Sans stands in,
// 2-4 Liberation Sans for Arial, 5 Comic Neue for Comic Sans MS).
class CSkinArt {
public:
    static const CSkinArt& Get();
    const CPaletteBitmap& Bitmap(int index) const { return index == 0 ? m_tile : m_picture; }
    QBrush Brush() const;
    QFont Font(int number) const;
    // The settings pages' background: the tile right of and below the picture, the picture
    // at the top left.
    void PaintBackground(QPainter& painter, const QRect& area) const;

private:
    CSkinArt();
    CPaletteBitmap m_tile;
    CPaletteBitmap m_picture;
};
inline constexpr int kSkinTileId = 144;
inline constexpr int kSkinPictureId = 142;

// A row dragged out of a converter's list onto the host's windows: the press remembers the
// row, the first move past the drag distance starts the drag (the mouse held by the list),
// every move sets the cursor by whether the host takes an instrument or a wave at the point
// and moves the row's drag image 15 pixels below it, and the release ends it. Rows are the
// lists' item data.
class RowDrag {
public:
    // A press on `row` (0: none, or not the left button) at `at`, in the list's viewport.
    void Press(std::uintptr_t row, const QPoint& at);
    // A move with `leftHeld`; false when no drag is under way (the list handles the move).
    // `start` runs once, when the drag starts (it selects the row).
    bool Move(CDataListCtrl* list, const QPoint& at, bool leftHeld, CComponentHost* host,
              const std::function<void(std::uintptr_t)>& start);
    // The release: the dragged row when a drag ends here (the mouse given back), else 0.
    std::uintptr_t Release(CDataListCtrl* list);

private:
    std::uintptr_t m_row = 0;
    QPoint m_pressAt;
    bool m_dragging = false;
};

// The converters' lists select whole rows, several at once: a click, Ctrl+click, Shift+click
// or a band dragged from the list's empty part, drawn from where it began to the pointer while
// the button is held.
void SelectWholeRows(CDataListCtrl* list);
// A right click on `row`: a row of the selection keeps it (the menu acts on every selected
// row), any other row becomes the only one selected; either becomes the current row and the
// list takes the focus.
void SelectForMenu(CDataListCtrl* list, int row);

// Lets pending window messages run (a progress dialog repaints, its Cancel button works). A
// call made while the pump runs (from a handler it runs) returns at once.
void PumpEvents();
// True while PumpEvents is running handlers.
bool Pumping();

// The folder browser: folders only, its accept button disabled while `allowed` refuses the
// chosen folder. The chosen folder; nothing when cancelled. Tests replace it.
using FolderBrowser = std::function<std::optional<std::string>(
    QWidget* owner, const QString& title, const std::string& start, std::function<bool(const std::string&)> allowed)>;
std::optional<std::string> BrowseForFolder(QWidget* owner, const QString& title, const std::string& start,
                                           std::function<bool(const std::string&)> allowed);
FolderBrowser SetFolderBrowser(FolderBrowser browser);
// The drive type (DRIVE_FIXED, ...) of a folder: its letter's, or for a folder under no letter
// that of the file system it lies on.
unsigned FolderDriveType(const std::string& folder);
// The browser's rule for destinations: a folder on a fixed drive.
bool IsOnFixedDrive(const std::string& folder);

}  // namespace orbi::conv
