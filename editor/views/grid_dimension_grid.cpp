/*
 * Shows the velocity and stereo cases of a region as a scrollable grid with a velocity axis, and
 * lets the user select cells or drag velocity boundaries. The model does the layout, hit testing
 * and scrolling; the widget paints the cells it lays out and passes input to it. A left press
 * begins either a boundary drag, with the mouse grabbed, or a rubber band, and the move and
 * release handlers check for the drag first. The model's repaint callback also brings the scroll
 * bar into line, with a flag that stops the change from coming back as user scrolling.
 */
#include "editor/views/grid_dimension_grid.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <algorithm>

#include "editor/views/custom_controls.h"
#include "editor/views/grid_paint.h"
#include "host/core/ui/kit.h"

namespace orbiedit {

namespace {

constexpr int kAxisLabelRight = 15;
constexpr int kAxisTickLength = 5;
constexpr int kEqualMarkSize = 16;
// Drawn with "difference" over the bar, this turns white into the bar colour and inverts the
// text under the bar.
const QColor kBarDifference(255 - 255, 255 - 255, 255 - 40);

// Converts the model's points to Qt's type in the same order, so the polyline joins them as the
// model listed them; an empty list gives an empty polygon.
QPolygon ToPolygon(const std::vector<GridPoint>& points) {
  QPolygon polygon;
  polygon.reserve(static_cast<int>(points.size()));
  for (const GridPoint& pt : points) polygon << QPoint(pt.x, pt.y);
  return polygon;
}

}  // namespace

CDimensionGrid::CDimensionGrid(IRegionNoticeSink* sink, QWidget* parent)
    : CGridBase(parent),
      m_model(sink, this),
      m_caption(new CCaptionButton(QStringLiteral("Velocity"), this)),
      m_scroll(new QScrollBar(Qt::Vertical, this)),
      m_axisFont(QStringLiteral("Liberation Sans")),
      m_cellFont(QStringLiteral("Liberation Sans")) {
  setObjectName(QStringLiteral("DimensionGrid1"));
  // Without tracking, Qt sends move events only while a button is down, and the cursor could not
  // change when the pointer merely hovers over a boundary.
  setMouseTracking(true);
  m_axisFont.setPixelSize(10);
  m_cellFont.setPointSize(8);
  orbi::host::ui::SetControlId(m_caption, kDimGridCaptionId);
  m_caption->SetDropArrow(true);
  m_caption->setFocusPolicy(Qt::NoFocus);
  m_scroll->setFocusPolicy(Qt::NoFocus);
  // The scroll bar is a separate widget with its own copy of range and position, so it is
  // refreshed from the model whenever the model asks for a repaint.
  m_model.onRepaint = [this] {
    SyncScrollBar();
    update();
  };
  connect(m_caption, &QPushButton::clicked, this, [this] { m_model.CaptionClicked(); });
  connect(m_scroll, &QScrollBar::valueChanged, this, [this](int value) {
    if (!m_syncing) m_model.Scroll(GridScroll::Thumb, value);
  });
  SyncScrollBar();
}

void CDimensionGrid::SetRegion(CVoxRegion* region, bool show) { m_model.SetRegion(region, show); }

QRect CDimensionGrid::ClientRect() const {
  // The width comes from the scroll bar's size hint and not its geometry, so it is right even
  // before the first resize has placed the bar. A widget narrower than the bar gets width 0.
  return QRect(0, 0, std::max(width() - m_scroll->sizeHint().width(), 0), height());
}

void CDimensionGrid::SyncScrollBar() {
  // Setting the range can clamp the old value and emit valueChanged before the new position is
  // set. The flag keeps such signals from scrolling the model to a stale position, so it must stay
  // set until setValue has returned.
  m_syncing = true;
  m_scroll->setRange(0, m_model.ScrollMax());
  m_scroll->setPageStep(m_model.ScrollPage());
  m_scroll->setSingleStep(1);
  m_scroll->setValue(m_model.ScrollPos());
  m_syncing = false;
}

void CDimensionGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect client = ClientRect();
  m_scroll->setGeometry(client.width(), 0, width() - client.width(), height());
  m_model.SetClientSize(client.width(), client.height());
  m_caption->setGeometry(1, 1, std::max(client.width() - 2, 0), 16);
}

void CDimensionGrid::paintEvent(QPaintEvent*) {
  const QRect client = ClientRect();
  // A pixmap of empty size is null and cannot be painted on.
  if (client.isEmpty()) return;
  QPixmap buffer(client.size());
  QPainter p(&buffer);
  PaintClient(p);
  p.end();
  QPainter(this).drawPixmap(0, 0, buffer);
}

void CDimensionGrid::PaintClient(QPainter& p) {
  const GridFrameColours c(this);
  const int cx = m_model.ClientWidth(), cy = m_model.ClientHeight();
  p.fillRect(0, 0, cx, kDimGridCaptionHeight, c.face);

  // The velocity axis with the last played velocity and the ticks.
  const QRect strip(0, kDimGridCaptionHeight, kDimGridAxisWidth, cy - 1 - kDimGridCaptionHeight);
  p.fillRect(strip, ToQColor(kGridAxisStrip));
  if (m_model.PlayedVelocity() > 0) {
    // The bar runs from the played velocity's row down to the foot of the strip; a row above the
    // strip is clamped so that the bar does not run into the caption.
    const int top = std::max(m_model.VelocityToY(m_model.PlayedVelocity()), strip.top());
    p.fillRect(QRect(0, top, kDimGridAxisWidth, strip.bottom() + 1 - top), ToQColor(kGridPlayedVelocity));
  }
  p.fillRect(kDimGridAxisWidth - 1, strip.top(), 1, strip.height(), c.shadow);
  p.setFont(m_axisFont);
  p.setPen(Qt::black);
  for (const DimGridTick& t : m_model.AxisTicks()) {
    p.fillRect(kDimGridAxisWidth - kAxisTickLength, t.y, kAxisTickLength, 1, c.shadow);
    p.fillRect(kDimGridAxisWidth - kAxisTickLength, t.y + 1, kAxisTickLength, 1, c.highlight);
    // The label box is 12 pixels high and ends on the tick's lower row: for t.y = 50 it covers
    // rows 40 to 51, with the digits right-aligned at column 15.
    p.drawText(QRect(0, t.y + 2 - 12, kAxisLabelRight, 12), Qt::AlignRight | Qt::AlignBottom, QString::number(t.velocity));
  }

  const QRect cells = ToQRect(m_model.CellArea());
  if (m_model.Region()) {
    p.fillRect(cells, Qt::white);
    p.save();
    // Cell names are drawn without clipping to their own cell, so this clip is what keeps them off
    // the axis and the caption.
    p.setClipRect(cells);
    p.setFont(m_cellFont);
    // One height, measured from the cell font, goes to both the layout and the painting, so that
    // the room the model reserves for text fits what is drawn.
    const int lineHeight = QFontMetrics(m_cellFont).height();
    for (const DimGridCell& cell : m_model.LayoutCells(lineHeight)) PaintCell(p, cell, lineHeight);
    p.restore();
  } else {
    p.fillRect(cells, ToQColor(hasFocus() ? kGridEmptyFocused : kGridEmptyUnfocused));
  }
  DrawSunkenFrame(p, QRect(0, 0, cx, cy), c);
  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = cells.adjusted(0, 0, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
  }
}

// Paints in layers: fill and borders, then the name, the value line with its bar, the envelope and
// last the equal mark, so each later part lies over the earlier ones. It relies on the caller for
// the cell font and the clip.
void CDimensionGrid::PaintCell(QPainter& p, const DimGridCell& cell, int lineHeight) {
  const GridFrameColours c(this);
  const QRect r = ToQRect(cell.rect);
  p.fillRect(r, ToQColor(cell.fill));
  if (cell.topLine) p.fillRect(r.left(), r.top(), r.width(), 1, c.darkShadow);
  p.fillRect(r.right(), r.top(), 1, r.height(), c.face);
  p.setPen(Qt::black);
  if (cell.drawName)
    p.drawText(QRect(r.left() + 1, r.top(), 4096, lineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
               QString::fromStdString(cell.name));
  if (cell.valueLine) {
    // The value takes the last lineHeight rows of the cell: with top 20, height 40 and lineHeight
    // 14, bottom() is 59 and the line starts at 46.
    const QRect line(r.left(), r.bottom() + 1 - lineHeight, r.width(), lineHeight);
    const QString text = QString::fromStdString(cell.valueText);
    if (cell.velocityValue) {
      p.drawText(line.adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
    } else {
      p.drawText(line.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
      p.save();
      // Difference mode takes the absolute difference per channel with (0, 0, 215): white becomes
      // (255, 255, 40) and black text (0, 0, 215). The text must therefore be drawn first, and the
      // restore brings back normal painting for the envelope.
      p.setCompositionMode(QPainter::CompositionMode_Difference);
      p.fillRect(QRect(line.left(), line.top(), cell.barLength, lineHeight), kBarDifference);
      p.restore();
    }
  }
  if (cell.envelope) {
    p.setPen(ToQColor(kGridEnvelopeLines));
    for (const GridSegment& s : cell.drawing.gridLines) p.drawLine(s.from.x, s.from.y, s.to.x, s.to.y);
    p.setPen(cell.current ? ToQColor(kGridEnvelopeCurrent) : QColor(Qt::black));
    p.drawPolyline(ToPolygon(cell.drawing.curve));
    p.setPen(Qt::red);
    for (const GridSegment& s : cell.drawing.cutMarks) p.drawLine(s.from.x, s.from.y, s.to.x, s.to.y);
  }
  if (cell.equalMark) {
    const QPixmap mark = orbi::host::ui::EqualBoundaryIcon().pixmap(kEqualMarkSize, kEqualMarkSize);
    // Centred across the cell: a width of 40 gives an offset of 12. In a cell narrower than the
    // mark the offset is negative and the mark overlaps both neighbours.
    p.drawPixmap(r.left() + (r.width() - kEqualMarkSize) / 2, r.top(), mark);
  }
}

void CDimensionGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPoint pos = event->position().toPoint();
  const GridPoint at{pos.x(), pos.y()};
  GridPress result = GridPress::Ignored;
  if (event->button() == Qt::LeftButton) {
    result = m_model.LeftPress(at, (event->modifiers() & Qt::ControlModifier) != 0);
    if (result == GridPress::DragBound) {
      // The grab keeps move and release events coming here when the pointer leaves the widget; the
      // release handler gives it back. The pointer is then set to the row the model names as the
      // drag's start, keeping its x.
      grabMouse(QCursor(Qt::SizeVerCursor));
      QCursor::setPos(mapToGlobal(QPoint(pos.x(), m_model.DragStartY())));
    } else if (result == GridPress::TrackBand) {
      StartBand(pos);
    }
  } else if (event->button() == Qt::RightButton) {
    result = m_model.RightPress(at);
  }
  if (result == GridPress::Beep) orbi::host::ui::Beep();
}

void CDimensionGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (m_model.DragState() == 2) {
    // The pointer stays in the cell area while a boundary is dragged.
    const GridRect area = m_model.CellArea();
    // Right and bottom are exclusive, hence the minus one: with area.right at 120, a pointer at
    // 130 is passed on as 119.
    m_model.MouseMove({std::clamp(pos.x(), area.left, area.right - 1), std::clamp(pos.y(), area.top, area.bottom - 1)});
    // Paints at once instead of queueing, so the cells keep up with the pointer during the drag.
    repaint();
    return;
  }
  if (Tracking()) {
    MoveBand(pos);
    return;
  }
  // With neither a drag nor a band under way, the model's answer for this point picks the cursor.
  setCursor(m_model.MouseMove({pos.x(), pos.y()}) ? Qt::SizeVerCursor : Qt::ArrowCursor);
}

void CDimensionGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (m_model.DragState() == 2) {
      // The model ends the drag before the grab is released; the cursor then goes back to the
      // arrow until the next move sets it again.
      m_model.LeftRelease();
      releaseMouse();
      setCursor(Qt::ArrowCursor);
    } else if (Tracking()) {
      FinishBand(event->position().toPoint(), [this](const GridRect* band) { m_model.EndBand(band); });
    }
  } else if (event->button() == Qt::RightButton && m_model.RightRelease()) {
    m_popup = ShowGridPopup(true, this, event->globalPosition().toPoint(), m_model.Sink(), m_macroItems);
  }
}

}  // namespace orbiedit
