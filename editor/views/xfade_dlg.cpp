/*
 * Lets the user shape crossfades by dragging the four corners of a graph in each pane. The model
 * holds the state and the panes keep copies to paint: a drag emits cornerMoved, the dialog passes
 * the packed values to the model, and Show copies the model back into the panes and lists. Mode
 * changes, dropped instruments, closed documents, Apply and Clear take the same route, so a new
 * action that alters the model should end in Show too. The lock boxes and the attenuation list
 * write to the model without that refresh.
 */
#include "editor/views/xfade_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cstring>

#include "editor/document/clipboard_formats.h"
#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/views/editor_shell.h"
#include "editor/models/art_page_tables.h"
#include "host/core/ui/kit.h"
#include "platform/registry/registry.h"

using orbi::host::ui::MakeControl;

namespace orbiedit {
namespace {

// Width of the title column, and so also the x at which the graph begins.
constexpr int kSideWidth = 120;
const QColor kFill(0, 128, 128);
const QColor kOutline(0, 0, 128);
const QColor kGrid(161, 161, 161);
const QColor kGrey(192, 192, 192);
const QColor kGreyText(128, 128, 128);

// Sized in pixels, not points, so the text keeps its proportion to the pixel offsets used in the
// layout.
QFont PaneFont(bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    font.setBold(bold);
    return font;
}

// The right column: 120 pixels, or what the value texts need in the pane's font.
int ValueColumnWidth()
{
    // Measured once, on the first call, and kept. Font metrics need the running GUI application,
    // so this must not be called during static initialisation.
    static const int width = [] {
        const QFontMetrics metrics(PaneFont(false));
        return std::max(120, metrics.horizontalAdvance(QStringLiteral("Fade out: 000 - 000")) + 12);
    }();
    return width;
}

// Draws a one-pixel bevel just inside the rectangle; swapping the two colours makes it look raised
// or sunken. The dark pair is drawn last and so owns the top right and bottom left corner pixels.
void Frame3d(QPainter& p, const QRect& r, bool raised)
{
    const QColor light = raised ? QColor(255, 255, 255) : QColor(128, 128, 128);
    const QColor dark = raised ? QColor(128, 128, 128) : QColor(255, 255, 255);
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// The position in this array is stored as the item data and handed to the model as the mode, so
// the order must match the model's mode numbers.
const char* const kModeNames[3] = {"Single inst, 2-layer regions", "Single inst, 4-layer regions", "Multiple instruments"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// CCrossfadeGraph

CCrossfadeGraph::CCrossfadeGraph(int index, QWidget* parent) : QWidget(parent), m_index(index)
{
    setObjectName(QStringLiteral("CrossfadeGraph"));
    // Qt no longer clears the background with this set, so paintEvent has to fill the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The last pane gets no Lock box and m_lock stays null there, which is why its uses are tested
    // first.
    if (index < kXfadePanes - 1) {
        m_lock = MakeControl<QCheckBox>(this, kIdXfadeLock);
        m_lock->setText(QStringLiteral("Lock"));
        m_lock->hide();
    }
}

void CCrossfadeGraph::SetValues(const XfadeValues& values)
{
    // Show pushes values into the panes after each change, so equal ones return early and cause no
    // repaint.
    if (values == m_values)
        return;
    m_values = values;
    update();
}

void CCrossfadeGraph::SetValue(int index, int value)
{
    SetXfadeValue(m_values, index, value);
    update();
}

// Stores the reference value for one corner. The mark shows only through the corner's icon, which
// tells whether value and mark agree, so a repaint is requested only when that agreement flips.
// With value 64, moving the mark from 10 to 20 changes nothing on screen, while 10 to 64 does.
void CCrossfadeGraph::SetMark(int index, int value)
{
    if (index < 0 || index > 3)
        return;
    const bool before = m_marks[static_cast<std::size_t>(index)] == m_values[static_cast<std::size_t>(index)];
    m_marks[static_cast<std::size_t>(index)] = value;
    if (before != (value == m_values[static_cast<std::size_t>(index)]))
        update();
}

void CCrossfadeGraph::SetTitles(const QString& title, const QString& subtitle)
{
    m_title = title;
    m_subtitle = subtitle;
    update();
}

void CCrossfadeGraph::SetActive(bool active)
{
    m_active = active;
    // Deactivating hides the box, but activating does not bring it back; ShowLock must be called
    // afterwards for that.
    if (m_lock && !active)
        m_lock->hide();
    update();
}

void CCrossfadeGraph::ShowLock(bool show)
{
    if (m_lock)
        m_lock->setVisible(show);
}

// The graph lies between the title and value columns. A pane 494 pixels wide with a 120 pixel
// value column gives x from 120 to 373, 254 pixels. The inner maximum keeps at least two columns
// in a very narrow pane, so the divisions by width - 1 never divide by zero.
QRect CCrossfadeGraph::GraphArea() const
{
    return QRect(QPoint(kSideWidth, 4), QPoint(std::max(width() - ValueColumnWidth(), kSideWidth + 2) - 1, height() - 5));
}

// Maps value 0 to the first graph column and 127 to the last. In a graph 254 pixels wide that
// starts at 120, value 64 gives 64 * 253 / 127 = 127, so x is 247. Corners 0 and 3 lie on the
// bottom row.
QPoint CCrossfadeGraph::CornerPoint(int corner) const
{
    const QRect g = GraphArea();
    const int v = m_values[static_cast<std::size_t>(corner)];
    const int x = g.left() + v * (g.width() - 1) / 127;
    const bool top = corner == 1 || corner == 2;  // level 128 on the top row, 0 on the bottom
    return QPoint(x, top ? g.top() : g.bottom());
}

// Inverse of CornerPoint for the x axis. Half the divisor is added to round to the nearest value:
// x 247 in the same graph gives (127 * 127 + 126) / 253 = 64 again. Positions beside the graph are
// clamped to 0 or 127.
int CCrossfadeGraph::ValueAt(int x) const
{
    const QRect g = GraphArea();
    if (g.width() <= 1)
        return 0;
    const int v = ((x - g.left()) * 127 + (g.width() - 1) / 2) / (g.width() - 1);
    return std::clamp(v, 0, 127);
}

void CCrossfadeGraph::resizeEvent(QResizeEvent*)
{
    if (!m_lock)
        return;
    // Centres the box in the value column, 4 pixels above the bottom. The geometry is set even
    // while the box is hidden, because paintEvent uses its top edge to place the numbers.
    const QSize box = m_lock->sizeHint();
    const int column = ValueColumnWidth();
    m_lock->setGeometry(width() - column / 2 - box.width() / 2, height() - 4 - box.height(), box.width(), box.height());
}

// Paints from back to front: background, filled shape, grid, titles, then outline, corner icons
// and numbers. An inactive pane stops after the titles and shows a grey, empty graph.
void CCrossfadeGraph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect all = rect();
    p.fillRect(all, palette().button());
    Frame3d(p, all, true);
    const QRect g = GraphArea();
    p.fillRect(g, m_active ? QColor(Qt::white) : kGrey);
    // The sunken frame is drawn one pixel outside the graph so that it does not cover the first
    // and last columns, where values 0 and 127 lie.
    Frame3d(p, g.adjusted(-1, -1, 1, 1), false);
    if (m_active) {
        const QPolygon shape({CornerPoint(0), CornerPoint(1), CornerPoint(2), CornerPoint(3)});
        p.setPen(Qt::NoPen);
        p.setBrush(kFill);
        p.drawPolygon(shape);
    }
    p.setPen(kGrid);
    // Uses the same scaling as CornerPoint, so a corner whose value is a multiple of 8 sits
    // exactly on a grid line.
    for (int v = 8; v <= 120; v += 8) {
        const int x = g.left() + v * (g.width() - 1) / 127;
        p.drawLine(x, g.top(), x, g.bottom());
    }
    // Titles in the left column.
    const QRect titleArea(QPoint(6, 4), QPoint(kSideWidth - 1, height() - 5));
    // The title is aligned to the bottom of the upper half and the subtitle to the top of the
    // lower half, so the two lines meet at mid-height whatever the pane's height.
    const QRect upper(titleArea.left(), titleArea.top(), titleArea.width() - 4, titleArea.height() / 2);
    const QRect lower(titleArea.left(), upper.bottom() + 1, upper.width(), titleArea.height() - upper.height());
    p.setFont(PaneFont(m_active));
    p.setPen(m_active ? QColor(Qt::black) : kGreyText);
    p.drawText(upper, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
               p.fontMetrics().elidedText(m_title, Qt::ElideRight, upper.width()));
    p.setFont(PaneFont(false));
    p.drawText(lower, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               p.fontMetrics().elidedText(m_subtitle, Qt::ElideRight, lower.width()));
    if (!m_active)
        return;
    p.setPen(kOutline);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygon({CornerPoint(0), CornerPoint(1), CornerPoint(2), CornerPoint(3)}));
    for (int c = 0; c < 4; ++c) {
        const bool meets = m_marks[static_cast<std::size_t>(c)] == m_values[static_cast<std::size_t>(c)];
        // The icon is 7 pixels square, so moving it by 3 centres it on the corner; mousePressEvent
        // accepts the same 3 pixels on each side.
        const QPoint at = CornerPoint(c) - QPoint(3, 3);
        p.drawPixmap(at, orbi::host::ui::CrossfadeCornerIcon(meets).pixmap(7, 7));
    }
    // The values in the right column, above the Lock box.
    const int bottom = m_lock ? m_lock->geometry().top() - 1 : height() - 4;
    const QRect text(QPoint(width() - ValueColumnWidth() + 2, 2), QPoint(width() - 4, bottom));
    // Measured with the same font as the labels drawn below, so the numbers start just right of
    // the colons on both lines.
    const int labelWidth = QFontMetrics(PaneFont(false)).horizontalAdvance(QStringLiteral("Fade out: ")) + 2;
    const QRect labels(text.left(), text.top(), labelWidth, text.height());
    const QRect numbers(labels.right() + 4, text.top(), text.width() - labels.width() - 3, text.height());
    p.setFont(PaneFont(false));
    p.setPen(Qt::black);
    p.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Fade in: \nFade out: "));
    p.setPen(kOutline);
    p.drawText(numbers, Qt::AlignLeft | Qt::AlignVCenter,
               QString::asprintf("%03d - %03d\n%03d - %03d", m_values[0], m_values[1], m_values[2], m_values[3]));
}

// The band in which the pointer may move while a corner is dragged: the full width, but only the
// top or bottom 8 rows of the pane. Corners move sideways only, since their level is fixed. In a
// pane less than 8 pixels high the band is the whole height.
QRect CCrossfadeGraph::DragConfinement(int corner) const
{
    constexpr int kRows = 8;
    const bool top = corner == 1 || corner == 2;
    return QRect(0, top ? 0 : std::max(height() - kRows, 0), width(), std::min(kRows, height()));
}

void CCrossfadeGraph::mousePressEvent(QMouseEvent* event)
{
    if (!m_active || event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // Where two corners coincide, the lower number wins: with equal values for corners 1 and 2,
    // corner 1 is the one picked up.
    for (int c = 0; c < 4; ++c) {
        const QPoint corner = CornerPoint(c);
        if (std::abs(at.x() - corner.x()) <= 3 && std::abs(at.y() - corner.y()) <= 3) {
            m_drag = c;
            // Keeps the move events coming when the pointer leaves the pane, so that it can be put
            // back; mouseReleaseEvent ends the grab.
            grabMouse();
            return;
        }
    }
}

void CCrossfadeGraph::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drag < 0)
        return;
    // The pointer stays in the rows of the dragged corner: one that leaves them is put back.
    const QRect rows = DragConfinement(m_drag);
    QPoint at = event->position().toPoint();
    if (!rows.contains(at)) {
        // The position is corrected here as well as on screen, so this event already yields a
        // value from inside the band.
        at = QPoint(std::clamp(at.x(), rows.left(), rows.right()), std::clamp(at.y(), rows.top(), rows.bottom()));
        QCursor::setPos(mapToGlobal(at));
    }
    const int v = ValueAt(at.x());
    // Several pixels can map to one value; without this test each of them would send a signal and
    // refresh the whole dialog.
    if (v == m_values[static_cast<std::size_t>(m_drag)])
        return;
    SetValue(m_drag, v);
    // Sends all four values, not just the moved one. The dialog answers by calling Show, which may
    // replace this pane's values with the model's but leaves m_drag alone, so the drag goes on.
    Q_EMIT cornerMoved(m_index, m_drag, PackXfade(m_values));
}

void CCrossfadeGraph::mouseReleaseEvent(QMouseEvent*)
{
    if (m_drag < 0)
        return;
    // A negative m_drag means that no corner is held.
    m_drag = -1;
    releaseMouse();
}

// ---------------------------------------------------------------------------------------------
// CCrossfadeDlg

QRect ReadXfadeToolPos()
{
    std::vector<BYTE> bytes;
    // The value is four 32-bit integers: left, top, right and bottom, the last two exclusive. A
    // missing value, another size or an empty rectangle falls through to the default.
    if (orbi::reg::ReadBinary(HKEY_CURRENT_USER, kGeneralKey, "XfadeToolPos", bytes) && bytes.size() == 16) {
        std::int32_t v[4];
        std::memcpy(v, bytes.data(), 16);
        // QRect built from two points includes its lower right point, hence the -1. Stored 100,
        // 150, 600, 425 becomes a rectangle of 500 by 275, the same as the default below.
        if (v[2] > v[0] && v[3] > v[1])
            return QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
    }
    return QRect(QPoint(100, 150), QPoint(599, 424));
}

void WriteXfadeToolPos(const QRect& r)
{
    // Right and bottom are stored as exclusive edges, matching ReadXfadeToolPos. QRect::right()
    // would be one less and shrink the window by a pixel with each save and load.
    const std::int32_t v[4] = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    orbi::reg::WriteBinary(HKEY_CURRENT_USER, kGeneralKey, "XfadeToolPos", v, sizeof v);
}

CCrossfadeDlg::CCrossfadeDlg(QWidget* parent) : QDialog(parent)
{
    orbi::host::ui::SetControlId(this, 288);
    setWindowTitle(QStringLiteral("Multi-crossfade editor"));
    setModal(false);
    setAcceptDrops(true);
    // The dialog is still hidden, so Qt holds back the resize event until it is shown; LayoutPanes
    // would need controls that do not exist yet.
    resize(500, 275);
    for (int k = 0; k < kXfadePanes; ++k) {
        auto* pane = new CCrossfadeGraph(k, this);
        m_panes[static_cast<std::size_t>(k)] = pane;
        connect(pane, &CCrossfadeGraph::cornerMoved, this, &CCrossfadeDlg::OnCornerMoved);
        if (QCheckBox* lock = pane->LockBox())
            connect(lock, &QCheckBox::toggled, this, [this, k](bool on) { m_model.SetLock(k, on); });
    }
    m_attenLabel = MakeControl<QLabel>(this, kIdXfadeAttenLabel);
    m_attenLabel->setText(QStringLiteral("Attenuation control"));
    m_atten = MakeControl<QComboBox>(this, kIdXfadeAtten);
    for (const ModulationSource& source : ModulationSourceList())
        m_atten->addItem(QString::fromStdString(source.text), source.code);
    m_modeLabel = MakeControl<QLabel>(this, kIdXfadeModeLabel);
    m_modeLabel->setText(QStringLiteral("Apply to"));
    m_mode = MakeControl<QComboBox>(this, kIdXfadeMode);
    for (int i = 0; i < 3; ++i)
        m_mode->addItem(QString::fromUtf8(kModeNames[i]), i);
    m_apply = MakeControl<QPushButton>(this, kIdXfadeApply);
    m_apply->setText(QStringLiteral("Apply"));
    // Push buttons in a dialog are auto-default in Qt, so Enter could otherwise trigger Apply or
    // Clear.
    m_apply->setAutoDefault(false);
    m_clear = MakeControl<QPushButton>(this, kIdXfadeClear);
    m_clear->setText(QStringLiteral("Clear"));
    m_clear->setAutoDefault(false);
    // Connected after the list is filled, as adding the first item already changes the current
    // index. This signal also fires when Show sets the index, so m_showing keeps that from being
    // taken for a user's choice.
    connect(m_atten, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (!m_showing)
            m_model.SelectAtten(index);
        m_apply->setEnabled(m_model.ApplyEnabled());
    });
    // The activated signal comes only from the user's choice and not from setCurrentIndex, so this
    // list needs no m_showing test.
    connect(m_mode, qOverload<int>(&QComboBox::activated), this, &CCrossfadeDlg::OnModeChosen);
    connect(m_apply, &QPushButton::clicked, this, &CCrossfadeDlg::Apply);
    connect(m_clear, &QPushButton::clicked, this, &CCrossfadeDlg::Clear);
    // Called directly because no resize event has come yet and the minimum width below is read
    // from the Apply button's position. The fixed widths put its right edge at 463, which gives a
    // minimum of 475 by 261.
    LayoutPanes();
    Show();
    // The smallest size: the Apply button's right edge and 12 pixels; 55 % of that high.
    const int minWidth = m_apply->geometry().right() + 12;
    setMinimumSize(minWidth, minWidth * 55 / 100);
}

CCrossfadeDlg::~CCrossfadeDlg()
{
    // A maximized or minimized window saves the geometry it would be restored to, not its current
    // one.
    const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    WriteXfadeToolPos(normal);
}

void CCrossfadeDlg::LayoutPanes()
{
    // Along the bottom: the two lists under their labels, then Clear and Apply, their lower
    // edges 4 pixels above the client's bottom; the panes share the rest.
    const int w = width(), h = height();
    const int rowHeight = std::max(m_atten->sizeHint().height(), m_apply->sizeHint().height());
    const int labelHeight = m_attenLabel->sizeHint().height();
    const int top = h - 4 - rowHeight;
    // With a row height of 24 and labels of 16 in a client 275 high, top is 247 and share is 56:
    // pane k starts at 3 + 56k and is 53 high, leaving gaps of 3 pixels.
    const int share = (top - labelHeight - 4) / 4;
    for (int k = 0; k < kXfadePanes; ++k)
        m_panes[static_cast<std::size_t>(k)]->setGeometry(3, 3 + k * share, std::max(w - 6, 1), std::max(share - 3, 1));
    int x = 6;
    // Places one control and its label, then advances x, so the order of the calls below is the
    // order on screen from left to right.
    const auto place = [&](QWidget* control, QLabel* label, int width) {
        control->setGeometry(x, top, width, rowHeight);
        if (label)
            label->setGeometry(x, top - labelHeight, width, labelHeight);
        x += width + 6;
    };
    place(m_atten, m_attenLabel, 140);
    place(m_mode, m_modeLabel, 180);
    place(m_clear, nullptr, 60);
    place(m_apply, nullptr, 60);
}

void CCrossfadeDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Below this size the controls keep their last positions instead of being squeezed together.
    if (width() >= 300 && height() >= 250)
        LayoutPanes();
}

void CCrossfadeDlg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    const QScreen* where = screen();
    if (!where)
        return;
    // Pushed back into the work area: at least 40 pixels of the window right of its left
    // edge, the client's left edge (frame width + 20) pixels left of its right edge, the
    // client's top 20 pixels below its top and no more than a frame height above its bottom.
    const QRect work = where->availableGeometry();
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const int frameWidth = std::max(client.left() - frame.left(), 0);
    const int frameHeight = std::max(frame.bottom() - client.bottom(), 0);
    // The offsets are differences, so they can be added to pos(), although that includes the frame
    // while some tests use the client. With the work area starting at 0 and the frame's right edge
    // at 25, dx is 15.
    int dx = 0, dy = 0;
    if (frame.right() < work.left() + 40)
        dx = work.left() + 40 - frame.right();
    else if (client.left() > work.right() - (frameWidth + 20))
        dx = work.right() - (frameWidth + 20) - client.left();
    if (client.top() < work.top() + 20)
        dy = work.top() + 20 - client.top();
    else if (client.top() > work.bottom() - frameHeight)
        dy = work.bottom() - frameHeight - client.top();
    // Moving a visible window brings another move event; it ends there once the new position needs
    // no correction.
    if (dx != 0 || dy != 0)
        move(pos() + QPoint(dx, dy));
}

// Copies the model's whole state into the controls. It must not write back to the model, so
// m_showing mutes the attenuation handler and a signal blocker mutes the lock boxes.
void CCrossfadeDlg::Show()
{
    m_showing = true;
    for (int k = 0; k < kXfadePanes; ++k) {
        const CrossfadeModel::Pane& from = m_model.At(k);
        CCrossfadeGraph* pane = m_panes[static_cast<std::size_t>(k)];
        pane->SetValues(from.values);
        for (int i = 0; i < 4; ++i)
            pane->SetMark(i, from.marks[static_cast<std::size_t>(i)]);
        pane->SetTitles(QString::fromStdString(from.title), QString::fromStdString(from.subtitle));
        pane->SetActive(from.active);
        // Has to follow SetActive, which hides the box of an inactive pane.
        pane->ShowLock(from.active && from.lockShown);
        if (QCheckBox* lock = pane->LockBox()) {
            const QSignalBlocker quiet(lock);
            lock->setChecked(from.locked);
        }
    }
    m_atten->setCurrentIndex(m_model.AttenPosition());
    // The mode number is used as a row here, which works because the rows were added in mode
    // order.
    m_mode->setCurrentIndex(m_model.Mode());
    // Set explicitly, since the attenuation handler does not run when its index stays the same.
    m_apply->setEnabled(m_model.ApplyEnabled());
    m_showing = false;
}

void CCrossfadeDlg::OnCornerMoved(int pane, int, quint32 packed)
{
    m_model.CornerMoved(pane, UnpackXfade(packed));
    // Refreshes all panes, so any change the model makes beyond the moved corner becomes visible
    // as well.
    Show();
}

void CCrossfadeDlg::OnModeChosen(int index)
{
    m_model.ChangeMode(m_mode->itemData(index).toInt());
    Show();
}

void CCrossfadeDlg::ActivateInstrument(int pane, CVoxInstrument* instrument, CZrDoc* doc)
{
    m_model.ActivateInstrument(pane, instrument, doc);
    Show();
}

void CCrossfadeDlg::OnDocumentClosed(const CZrDoc* doc)
{
    m_model.OnDocumentClosed(doc);
    Show();
}

void CCrossfadeDlg::Apply()
{
    m_model.Apply();
    Show();
}

void CCrossfadeDlg::Clear()
{
    m_model.Clear();
    Show();
}

// The point is in the dialog's client coordinates, like the panes' geometry. The gaps between
// panes and the row of controls give -1.
int CCrossfadeDlg::PaneFromPoint(const QPoint& client) const
{
    for (int k = 0; k < kXfadePanes; ++k)
        if (m_panes[static_cast<std::size_t>(k)]->geometry().contains(client))
            return k;
    return -1;
}

// In multiple instrument mode the drop goes to the pane under the pointer; in the single
// instrument modes a drop on any pane counts as one on pane 0.
int CCrossfadeDlg::DropPane(const QPoint& client) const
{
    const int pane = PaneFromPoint(client);
    if (pane < 0)
        return -1;
    return m_model.Mode() == kXfadeModeMulti ? pane : 0;
}

namespace {

// The document and instrument a link of this process names; false for anything else.
bool ResolveLink(const QMimeData* data, CZrDoc*& doc, CVoxInstrument*& instrument)
{
    const QString mime = QString::fromStdString(clip::FormatMime(clip::Format::InstrumentLink));
    if (!data || !data->hasFormat(mime))
        return false;
    const QByteArray tokenBytes = data->data(QString::fromLatin1(clip::kInstanceMime));
    const QByteArray linkBytes = data->data(mime);
    clip::InstanceToken token{};
    clip::LinkPayload link;
    // The token is checked before the link is decoded, because the instrument named in a link
    // means something only within the process that wrote it.
    if (!clip::DecodeToken(std::vector<std::uint8_t>(tokenBytes.begin(), tokenBytes.end()), token) ||
        token != clip::ProcessToken() ||
        !clip::DecodeLink(std::vector<std::uint8_t>(linkBytes.begin(), linkBytes.end()), link))
        return false;
    // FindInstrument fills in doc, so it must run before the serial is compared. The comparison
    // refuses a link whose source is not the document the instrument was found in. The output
    // arguments count only when the result is true.
    return clip::FindInstrument(link.instrument, doc, instrument) && clip::DocumentSerial(doc) == link.source;
}

}  // namespace

bool CCrossfadeDlg::DropLink(const QMimeData* data, const QPoint& client)
{
    const int pane = DropPane(client);
    CZrDoc* doc = nullptr;
    CVoxInstrument* instrument = nullptr;
    // The pane is tested first, so a drop between panes returns without decoding the data.
    if (pane < 0 || !ResolveLink(data, doc, instrument))
        return false;
    ActivateInstrument(pane, instrument, doc);
    return true;
}

void CCrossfadeDlg::dragEnterEvent(QDragEnterEvent* event)
{
    const QString mime = QString::fromStdString(clip::FormatMime(clip::Format::InstrumentLink));
    // Only the format is tested on entry; whether the link can be resolved is decided at the drop.
    if (event->mimeData()->hasFormat(mime)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void CCrossfadeDlg::dragMoveEvent(QDragMoveEvent* event)
{
    const QString mime = QString::fromStdString(clip::FormatMime(clip::Format::InstrumentLink));
    // Tested again for each position, so the cursor shows a refusal over the gaps and the
    // controls.
    if (event->mimeData()->hasFormat(mime) && PaneFromPoint(event->position().toPoint()) >= 0) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CCrossfadeDlg::dropEvent(QDropEvent* event)
{
    if (DropLink(event->mimeData(), event->position().toPoint())) {
        // Reports a copy even if the source proposed a move, since drag sources commonly delete
        // the original after a move.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace orbiedit
