/*
 * Shared interface pieces for the converters: list colours and captions, row dragging, band
 * selection, event pumping, painted background art and folder choice. A drag runs through Press,
 * Move and Release in that order, with the pressed row kept between the calls. The art is painted
 * in code once and then shared by its users. Dragging, pumping and painting use Qt widgets and
 * pixmaps, so they belong on the GUI thread.
 */
#include "plugins/converters/kit/kit_ui.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <QPointer>
#include <QResizeEvent>
#include <QRubberBand>

#include "host/core/comp/component.h"
#include "host/core/ui/data_controls.h"
#include "host/database/ui/folder_list_dialog.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "plugins/converters/kit/aspi_request.h"

namespace orbi::conv {

// The setting is read once, here; a later change reaches only skins made afterwards. Any value
// other than 1 keeps the converter's own colours.
CPaneSkin::CPaneSkin()
    : m_system(reg::ReadDword(HKEY_CURRENT_USER, kSettingsKey, "UseSystemColors", 0) == 1)
{
}

QColor CPaneSkin::Background() const
{
    return QColor::fromRgb(kPaneListBackground);
}

QColor CPaneSkin::Text() const
{
    return Qt::white;
}

void CPaneSkin::Apply(QAbstractItemView* view) const
{
    if (!view || m_system)
        return;
    QPalette p = view->palette();
    // All three groups are set, so the list keeps its colours when its window loses focus or it is
    // disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, Background());
        p.setColor(group, QPalette::Window, Background());
        p.setColor(group, QPalette::Text, Text());
    }
    view->setPalette(p);
    view->setAutoFillBackground(true);
}

// ---------------------------------------------------------------------------
CTitledListWnd::CTitledListWnd(const QString& name, const QString& caption, QWidget* parent)
    : QWidget(parent), m_caption(new QLabel(caption, this))
{
    setObjectName(name);
    m_caption->setObjectName(QStringLiteral("Caption"));
    m_caption->setFrameShape(QFrame::Panel);
    m_caption->setFrameShadow(QFrame::Raised);
    m_caption->setIndent(4);
}

void CTitledListWnd::SetList(QWidget* list)
{
    m_list = list;
    if (list) {
        list->setParent(this);
        list->show();
    }
    // Lays the new list out at once, since setting a list does not resize this widget. The handler
    // ignores its event, so null is fine here.
    resizeEvent(nullptr);
}

QString CTitledListWnd::Caption() const
{
    return m_caption->text();
}

void CTitledListWnd::resizeEvent(QResizeEvent*)
{
    const int bar = m_caption->sizeHint().height();
    m_caption->setGeometry(0, 0, width(), bar);
    // The list gets what the caption leaves, but no negative height: a 12 pixel window under an 18
    // pixel caption gives 0.
    if (m_list)
        m_list->setGeometry(0, bar, width(), std::max(0, height() - bar));
}

// ---------------------------------------------------------------------------
namespace {
constexpr int kDragImageDrop = 15;  // the image hangs this far below the pointer
}  // namespace

// Only records the press; the drag begins in Move. A row of 0 stands for no row, and Move then
// answers false.
void RowDrag::Press(std::uintptr_t row, const QPoint& at)
{
    m_row = row;
    m_pressAt = at;
    m_dragging = false;
}

// True means the move belongs to a pressed row, even while the pointer is still too near the press
// for a drag to start. The caller can use this to keep the list from treating the move as its own.
bool RowDrag::Move(CDataListCtrl* list, const QPoint& at, bool leftHeld, CComponentHost* host,
                   const std::function<void(std::uintptr_t)>& start)
{
    if (!m_row || !leftHeld)
        return false;
    if (!m_dragging) {
        // Horizontal and vertical distance are added: with a start distance of 10, a move of 4
        // right and 5 down makes 9 and is still a click.
        if ((at - m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return true;
        m_dragging = true;
        if (start)
            start(m_row);
        // The row is looked up after the callback, so an index that the callback shifted is not
        // used. The grab keeps moves and the release coming when the pointer leaves the list;
        // Release must undo it.
        list->BeginDragImage(list->FindDataItem(m_row), list->viewport()->mapToGlobal(m_pressAt));
        list->viewport()->grabMouse();
    }
    list->MoveDragImage(list->viewport()->mapToGlobal(at + QPoint(0, kDragImageDrop)));
    bool over = false;
    // The first kind the host accepts ends the search. Point and query are built anew for each
    // kind, so nothing written into them by one call reaches the next.
    for (std::int32_t kind : {kDropInstrument, kDropWave}) {
        ComponentPoint p{at.x(), at.y()};
        ComponentDropQuery q{list->viewport(), &p, -1, -1, kind};
        if (host && (over = host->DropTargetFromPoint(&q, false)))
            break;
    }
    list->viewport()->setCursor(over ? Qt::ArrowCursor : Qt::ForbiddenCursor);
    return true;
}

std::uintptr_t RowDrag::Release(CDataListCtrl* list)
{
    // A press that never became a drag answers 0, so a plain click is not taken for a drop. The
    // row is saved before the state is cleared for the next press.
    const std::uintptr_t row = m_dragging ? m_row : 0;
    if (m_dragging) {
        list->EndDragImage();
        list->viewport()->releaseMouse();
        list->viewport()->unsetCursor();
    }
    m_row = 0;
    m_dragging = false;
    return row;
}

// ---------------------------------------------------------------------------
namespace {

// Draws the band a press on a list's empty part drags out (the list selects the rows it
// crosses); the band goes with the release.
class BandOutline final : public QObject {
public:
    // The list is the parent and deletes this object with itself. The filter sits on the viewport
    // because that is where an item view receives its mouse events.
    explicit BandOutline(CDataListCtrl* list) : QObject(list), m_list(list)
    {
        list->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* press = static_cast<QMouseEvent*>(event);
            const QPoint at = press->position().toPoint();
            // A press on a row, or with another button, stores the marker (-1, -1), and later
            // moves then draw no band.
            m_from = press->button() == Qt::LeftButton && !m_list->indexAt(at).isValid() ? at : QPoint(-1, -1);
            Hide();
            break;
        }
        case QEvent::MouseMove: {
            const auto* move = static_cast<QMouseEvent*>(event);
            if (m_from.x() < 0 || !(move->buttons() & Qt::LeftButton))
                break;
            // Created at the first move that needs it and reused afterwards. The viewport owns the
            // band, and the QPointer becomes null if the viewport deletes it.
            if (!m_band)
                m_band = new QRubberBand(QRubberBand::Rectangle, m_list->viewport());
            // Dragging up or to the left puts the corners in reverse order; normalized() puts them
            // right.
            m_band->setGeometry(QRect(m_from, move->position().toPoint()).normalized());
            m_band->show();
            break;
        }
        case QEvent::MouseButtonRelease:
            m_from = QPoint(-1, -1);
            Hide();
            break;
        default: break;
        }
        // False passes each event on to the list, which still does the selecting; this object only
        // draws.
        return false;
    }

private:
    void Hide()
    {
        if (m_band)
            m_band->hide();
    }

    CDataListCtrl* m_list;
    QPointer<QRubberBand> m_band;
    QPoint m_from{-1, -1};  // where a press on no row began, in the rows' area
};

}  // namespace

void SelectWholeRows(CDataListCtrl* list)
{
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->AddExtendedStyle(LVS_EX_FULLROWSELECT);
    // Owned by the list through its parent. Call this function once per list, as each call
    // installs another filter.
    new BandOutline(list);
}

void SelectForMenu(CDataListCtrl* list, int row)
{
    if (row < 0 || row >= list->GetItemCount())
        return;
    // A menu opened on a selected row keeps the whole selection: with rows 2, 3 and 4 selected,
    // opening it on 3 moves only the current index. An unselected row is selected first, so the
    // menu's commands apply to it.
    if (!list->selectionModel()->isRowSelected(row, QModelIndex())) {
        list->SelectItem(row);
        return;
    }
    list->selectionModel()->setCurrentIndex(list->model()->index(row, 0), QItemSelectionModel::NoUpdate);
    list->setFocus();
}

// ---------------------------------------------------------------------------
namespace {
bool g_pumping = false;
}  // namespace

void PumpEvents()
{
    // An event handler run from processEvents may call this again; returning at once keeps the
    // loops from nesting. Pumping() lets such a handler find out that it runs inside a pump.
    if (g_pumping)
        return;
    g_pumping = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    g_pumping = false;
}

bool Pumping()
{
    return g_pumping;
}

// ---------------------------------------------------------------------------
CPaletteBitmap::CPaletteBitmap(QImage image)
{
    m_palette = image.colorTable();
    // Images of up to 8 bits without a colour table get an even grey ramp: 1 bit gives 0 and 255,
    // 8 bits give 0 to 255 in steps of 1. Deeper images keep an empty palette.
    if (m_palette.isEmpty() && image.depth() <= 8) {
        for (int i = 0; i < (1 << image.depth()); ++i)
            {
            const int v = i * 255 / std::max(1, (1 << image.depth()) - 1);
            m_palette.push_back(qRgb(v, v, v));
        }
    }
    m_pixmap = QPixmap::fromImage(image);
}

namespace {

// Bitmap 144: a brushed blue-grey tile of soft diagonal stripes, seamless when repeated.
QImage PaintTile()
{
    QImage image(340, 224, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // In row 0, pixels 0 to 16 are lighter by 6 and 17 to 33 are not; each row down shifts
            // this two pixels left, making the diagonal. The grain adds 0 to 4.
            const int band = ((x + 2 * y) % 34) < 17 ? 6 : 0;
            const int grain = ((x * 7 + y * 13) % 5);
            image.setPixel(x, y, qRgb(92 + band + grain, 120 + band + grain, 128 + band + grain));
        }
    return image.convertToFormat(QImage::Format_Indexed8);
}

// Bitmap 142: the converter's picture: a panel lit from the top with a disc at the right.
QImage PaintPicture()
{
    // Painted in RGB32 because QPainter cannot draw on an indexed image. The conversion at the end
    // supplies the colour table that CPaletteBitmap takes its palette from.
    QImage image(643, 388, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 388);
    g.setColorAt(0, QColor(120, 150, 158));
    g.setColorAt(1, QColor(70, 96, 104));
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 215, 220), 3));
    p.setBrush(QColor(150, 175, 182));
    p.drawEllipse(QPoint(520, 110), 90, 90);
    p.setBrush(QColor(70, 96, 104));
    p.drawEllipse(QPoint(520, 110), 16, 16);
    // A faint wave along the top edge, above the controls.
    QPainterPath wave;
    wave.moveTo(0, 6);
    for (int x = 0; x < 643; x += 4)
        wave.lineTo(x, 6 + 4 * std::sin(x / 18.0));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(170, 190, 196), 1));
    p.drawPath(wave);
    p.end();
    return image.convertToFormat(QImage::Format_Indexed8);
}

}  // namespace

CSkinArt::CSkinArt() : m_tile(PaintTile()), m_picture(PaintPicture()) {}

const CSkinArt& CSkinArt::Get()
{
    // Built at the first call, which must come after the QApplication exists because the art holds
    // pixmaps.
    static const CSkinArt art;
    return art;
}

QBrush CSkinArt::Brush() const
{
    return QBrush(m_tile.Pixmap());
}

QFont CSkinArt::Font(int number) const
{
    QFont f;
    // Numbers other than 1 to 4 get the default font. Sizes are in pixels, so the text keeps its
    // proportion to the art whatever the screen's DPI.
    switch (number) {
    case 1: f = QFont(QStringLiteral("Liberation Sans")); f.setPixelSize(15); f.setWeight(QFont::Light); break;
    case 2: f = QFont(QStringLiteral("Liberation Sans")); f.setPixelSize(14); break;
    case 3:
        f = QFont(QStringLiteral("Liberation Sans"));
        f.setPixelSize(15);
        f.setBold(true);
        f.setItalic(true);
        break;
    case 4: f = QFont(QStringLiteral("Liberation Sans")); f.setPixelSize(16); f.setBold(true); break;
    default:
        f = QFont(QStringLiteral("Comic Neue"));
        f.setPixelSize(18);
        f.setBold(true);
        f.setStyleStrategy(QFont::NoAntialias);
        break;
    }
    return f;
}

void CSkinArt::PaintBackground(QPainter& painter, const QRect& area) const
{
    const QSize picture = m_picture.Size();
    // The tile fills two strips that do not overlap. For an area of 800 by 500 and the 643 by 388
    // picture, the right strip is 157 by 500 and the lower one 643 by 112. A smaller area gives
    // strips of zero size. Only the area's size is used; drawing starts at (0, 0).
    painter.fillRect(QRect(picture.width(), 0, std::max(0, area.width() - picture.width()), area.height()), Brush());
    painter.fillRect(QRect(0, picture.height(), std::min(area.width(), picture.width()),
                           std::max(0, area.height() - picture.height())),
                     Brush());
    painter.drawPixmap(0, 0, m_picture.Pixmap());
}

namespace {
FolderBrowser& Browser()
{
    static FolderBrowser browser;
    return browser;
}
}  // namespace

FolderBrowser SetFolderBrowser(FolderBrowser browser)
{
    // The former browser is handed back so the caller can restore it; an empty one brings back the
    // real dialog.
    FolderBrowser old = std::move(Browser());
    Browser() = std::move(browser);
    return old;
}

std::optional<std::string> BrowseForFolder(QWidget* owner, const QString& title, const std::string& start,
                                           std::function<bool(const std::string&)> allowed)
{
    if (Browser())
        return Browser()(owner, title, start, std::move(allowed));
    return orbi::db::ui::BrowseForFolder(owner, title, start, std::move(allowed));
}

unsigned FolderDriveType(const std::string& folder)
{
    const std::string path = CanonicalPath(folder);
    const char letter = LetterOfPath(path);
    // A path without a drive letter is judged by the path itself; otherwise the letter's root is
    // asked, for example "D:\" for a folder on D.
    if (!letter)
        return DriveTypeOfPath(path);
    const char root[4] = {letter, ':', '\\', 0};
    return GetDriveType(root);
}

bool IsOnFixedDrive(const std::string& folder)
{
    return FolderDriveType(folder) == DRIVE_FIXED;
}

}  // namespace orbi::conv
