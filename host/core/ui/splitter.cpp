/*
 * Arranges child widgets as columns or as rows, never both in one splitter, with draggable bars
 * between them. The geometry comes from orbi::host functions working on m_sizes, and RecalcLayout
 * applies their result to the widgets. A drag runs from press to StartTracking, through moves that
 * shift only a tracker line, to StopTracking on release; the panes are resized only then. The base
 * of a hit code tells the kind of bar, and the rest is its index.
 */
#include "host/core/ui/splitter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

using orbi::host::KitPoint;
using orbi::host::KitRect;

namespace {

QRect ToQRect(const KitRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// The dragged line: a halftone stripe over the splitter and its panes.
class TrackerLine : public QWidget {
public:
    explicit TrackerLine(QWidget* parent) : QWidget(parent)
    {
        // The line lies on top of the splitter, so mouse events must pass through it to what is
        // beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The pattern fills only part of the pixels, so the panes show through the line.
        p.fillRect(rect(), QBrush(Qt::black, Qt::Dense4Pattern));
    }
};

}  // namespace

CPaneSplitter::CPaneSplitter(QWidget* parent) : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is down, and the cursor could not change
    // when the mouse hovers over a bar.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);  // a drag takes the focus itself and gives it back
    m_trackerWidget = new TrackerLine(this);
}

CPaneSplitter::~CPaneSplitter() = default;

// Adds a pane at the end. The first pane fixes the direction: once a column exists rows are
// refused, and the reverse. A null window is refused too, and a refusal changes nothing.
bool CPaneSplitter::AddPane(int ideal, int minimum, QWidget* window, bool redraw, bool column)
{
    if (!window || (column ? m_rows : m_columns) > 0)
        return false;
    // m_panes and m_sizes run in parallel: the same index means the same pane in both, so they
    // must grow together.
    m_panes.push_back({window, redraw});
    m_sizes.push_back({minimum, ideal, 0});
    (column ? m_columns : m_rows) += 1;
    window->setParent(this);
    // setParent hides a widget, so it has to be shown again.
    window->show();
    // A newly added child is stacked above its siblings; the tracker has to stay on top of all
    // panes.
    m_trackerWidget->raise();
    RecalcLayout();
    return true;
}

bool CPaneSplitter::AddColumnPane(int idealWidth, int minimumWidth, QWidget* window, bool redraw)
{
    return AddPane(idealWidth, minimumWidth, window, redraw, true);
}

bool CPaneSplitter::AddRowPane(int idealHeight, int minimumHeight, QWidget* window, bool redraw)
{
    return AddPane(idealHeight, minimumHeight, window, redraw, false);
}

// Sets the wanted size along the splitter's direction. The layout that follows works from it,
// together with the other panes' sizes. A bad index is ignored.
void CPaneSplitter::SetPaneSize(int index, int size)
{
    if (index < 0 || index >= GetPaneCount())
        return;
    m_sizes[static_cast<std::size_t>(index)].current = size;
    m_sizes[static_cast<std::size_t>(index)].ideal = size;
    RecalcLayout();
}

int CPaneSplitter::GetPaneSize(int index) const
{
    if (index < 0 || index >= GetPaneCount())
        return 0;
    return m_sizes[static_cast<std::size_t>(index)].current;
}

QWidget* CPaneSplitter::GetPane(int index) const
{
    if (index < 0 || index >= GetPaneCount())
        return nullptr;
    return m_panes[static_cast<std::size_t>(index)].window;
}

void CPaneSplitter::RecalcLayout()
{
    if (m_panes.empty())
        return;
    const bool columns = Columns();
    // Columns share the full width, but rows share the height less a border at each end: a height
    // of 300 with a border of 2 would leave 296.
    orbi::host::LayoutRowCol(m_sizes, columns ? width() : height() - 2 * orbi::host::kSplitterBorder);
    const auto rects = orbi::host::SplitterPaneRects(m_sizes, columns, width(), height());
    for (std::size_t i = 0; i < m_panes.size(); ++i) {
        QWidget* w = m_panes[i].window;
        if (!w)
            continue;
        // A pane without redraw keeps its old pixels until it paints of its own accord.
        const bool updates = w->updatesEnabled();
        if (!m_panes[i].redraw)
            w->setUpdatesEnabled(false);
        w->setGeometry(ToQRect(rects[i]));
        if (!m_panes[i].redraw)
            w->setUpdatesEnabled(updates);
    }
    // There is one bar fewer than there are panes. Bars are painted by the splitter itself, so
    // they need repainting once the panes have moved.
    for (int i = 0; i + 1 < GetPaneCount(); ++i)
        update(ToQRect(orbi::host::SplitterBarRect(m_sizes, i, columns, width(), height())));
}

// Zero means no hit. Row bars are coded from kSplitterHitRowBar and column bars from the higher
// kSplitterHitColumnBar, so the code less its base is the index of the pane before the bar.
int CPaneSplitter::HitTest(const QPoint& point) const
{
    return orbi::host::SplitterHitTest(m_sizes, Columns(), width(), height(), {point.x(), point.y()});
}

QRect CPaneSplitter::TrackerRect() const
{
    return ToQRect(m_tracker.tracker);
}

QRect CPaneSplitter::LimitRect() const
{
    return ToQRect(m_tracker.limit);
}

void CPaneSplitter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool columns = Columns();
    const int end = (columns ? width() : height()) - orbi::host::kSplitterBorder;
    const QPalette& pal = QApplication::palette();
    for (int i = 0; i + 1 < GetPaneCount(); ++i) {
        // Only bars that start inside the client less its border.
        const QRect bar = ToQRect(orbi::host::SplitterBarRect(m_sizes, i, columns, width(), height()));
        const int start = columns ? bar.left() : bar.top();
        if (start < orbi::host::kSplitterBorder || start >= end)
            continue;
        p.fillRect(bar, pal.color(QPalette::Button));
        // Light edges at top and left and dark ones at bottom and right make the bar look raised.
        // The dark lines come second and so own the corners they share with the light ones.
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(bar.topLeft(), bar.topRight());
        p.drawLine(bar.topLeft(), bar.bottomLeft());
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(bar.bottomLeft(), bar.bottomRight());
        p.drawLine(bar.topRight(), bar.bottomRight());
    }
}

void CPaneSplitter::resizeEvent(QResizeEvent* e)
{
    // With no visible area the panes keep their last layout.
    if (width() > 0 && height() > 0 && !isMinimized())
        RecalcLayout();
    QWidget::resizeEvent(e);
}

// Begins a drag on the bar named by the hit code and computes the tracker and its limits from the
// present sizes.
void CPaneSplitter::StartTracking(int hitCode)
{
    m_trackHit = hitCode;
    m_tracker = orbi::host::SplitterTrackerFor(m_sizes, hitCode, width(), height());
    // Must be read before setFocus, which would replace it with the splitter.
    m_focusBefore = QApplication::focusWidget();
    setFocus(Qt::MouseFocusReason);
    m_tracking = true;
    ShowTracker();
    setCursor(hitCode >= orbi::host::kSplitterHitColumnBar ? Qt::SplitHCursor : Qt::SplitVCursor);
}

void CPaneSplitter::ShowTracker()
{
    m_trackerWidget->setGeometry(TrackerRect());
    m_trackerWidget->raise();
    m_trackerWidget->show();
}

// Ends a drag. With `apply` false the tracker's position is discarded and the sizes stay as they
// were; without a drag in progress the call does nothing.
void CPaneSplitter::StopTracking(bool apply)
{
    if (!m_tracking)
        return;
    m_tracking = false;
    m_trackerWidget->hide();
    if (apply) {
        const bool columns = m_trackHit >= orbi::host::kSplitterHitColumnBar;
        const int index = m_trackHit - (columns ? orbi::host::kSplitterHitColumnBar : orbi::host::kSplitterHitRowBar);
        // The tracker's corner, back by one, measured from where the pane's area starts:
        // a click that does not move the bar leaves the size as it was.
        const QPoint corner = TrackerRect().topLeft() - QPoint(1, 1);
        const int start = orbi::host::SplitterPaneStart(m_sizes, index);
        // With a pane starting at 100 and the tracker's corner at 251, the corner becomes 250 and
        // the size 150.
        const int size = (columns ? corner.x() : corner.y()) - start;
        auto& pane = m_sizes[static_cast<std::size_t>(index)];
        // Dragging below the minimum collapses the pane instead of stopping at the minimum: a size
        // of 150 with a minimum of 200 becomes 0.
        pane.ideal = size < pane.minimum ? 0 : size;
        RecalcLayout();
    }
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    m_focusBefore = nullptr;
}

void CPaneSplitter::mousePressEvent(QMouseEvent* e)
{
    // A press during a drag does not start a second one, which would overwrite the saved focus.
    if (e->button() != Qt::LeftButton || m_tracking) {
        QWidget::mousePressEvent(e);
        return;
    }
    const int hit = HitTest(e->position().toPoint());
    if (hit != 0)
        StartTracking(hit);
}

void CPaneSplitter::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (m_tracking) {
        if (!(e->buttons() & Qt::LeftButton)) {
            StopTracking(false);  // the button went up elsewhere: the drag is lost
            return;
        }
        const bool columns = m_trackHit >= orbi::host::kSplitterHitColumnBar;
        // Passes the mouse position along with the tracker's state, limits included; the line is
        // moved only if the rectangle changed.
        const KitRect moved = orbi::host::SplitterTrack(m_tracker, {pos.x(), pos.y()}, columns);
        if (!(moved == m_tracker.tracker)) {
            m_tracker.tracker = moved;
            ShowTracker();
        }
        return;
    }
    // Column codes are tested first because they are the higher range and would also pass the row
    // test.
    const int hit = HitTest(pos);
    if (hit >= orbi::host::kSplitterHitColumnBar)
        setCursor(Qt::SplitHCursor);
    else if (hit >= orbi::host::kSplitterHitRowBar)
        setCursor(Qt::SplitVCursor);
    else
        unsetCursor();
}

void CPaneSplitter::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && m_tracking)
        StopTracking(true);
    else
        QWidget::mouseReleaseEvent(e);
}

void CPaneSplitter::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Drops any drag still running without applying it. The base class is not called, as its
    // default would treat the double-click as a press and could start a new drag.
    StopTracking(false);
    const int hit = HitTest(e->position().toPoint());
    // A row bar's double-click collapses the pane above it; a column bar's changes nothing.
    if (hit >= orbi::host::kSplitterHitRowBar && hit < orbi::host::kSplitterHitColumnBar) {
        // Row bar 1 lies below pane 1, so its index selects the pane to collapse.
        m_sizes[static_cast<std::size_t>(hit - orbi::host::kSplitterHitRowBar)].ideal = 0;
        RecalcLayout();
    }
}
