/*
 * Paints an envelope over a time grid and turns mouse drags into edits of its break points. The
 * model holds the points, time range, size and mixed flag; the widget adds painting, the mouse
 * grab and the shift between its own pixels and the model's 1-based ones. A press starts a drag,
 * moves are passed to the model only while it lasts, and graphChanged is emitted when the model
 * reports a pick-up or a change.
 */
#include "editor/views/art_envelope_graph.h"

#include <QMouseEvent>
#include <QPainter>

namespace orbiedit {

namespace {

// The coarsest unit is tested first, because a multiple of 10000 also divides by 1000 and 100. So
// 20000 gets the darkest line, 3000 the next, 500 a light one and 50 the faintest.
QColor GridColour(int timeMs) {
  if (timeMs % 10000 == 0) return {86, 86, 86};
  if (timeMs % 1000 == 0) return {161, 161, 161};
  if (timeMs % 100 == 0) return {219, 219, 219};
  return {248, 248, 248};
}

}  // namespace

CEnvelopeGraph::CEnvelopeGraph(QWidget* page) : QWidget(page), m_page(page) {
  setCursor(Qt::CrossCursor);
  // Qt no longer erases the background, so paintEvent has to fill the whole widget before it draws
  // anything else.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CEnvelopeGraph::SetEnvelope(const EnvelopeBlock& envelope, bool infinite) {
  m_model.SetEnvelope(envelope, infinite);
  update();
}

void CEnvelopeGraph::SetTimeRange(int ms) {
  m_model.SetTimeRange(ms);
  update();
}

void CEnvelopeGraph::SetMixed(bool mixed) {
  if (m_model.SetMixed(mixed)) update();
}

// The fraction is cut off before the shift: widget position 0.7 becomes model pixel 1.
QPoint CEnvelopeGraph::ModelPoint(const QPointF& local) {
  return {static_cast<int>(local.x()) + 1, static_cast<int>(local.y()) + 1};
}

void CEnvelopeGraph::resizeEvent(QResizeEvent* event) {
  // The model learns the widget's size only here.
  m_model.SetSize(width(), height());
  QWidget::resizeEvent(event);
}

void CEnvelopeGraph::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

void CEnvelopeGraph::paintEvent(QPaintEvent*) {
  const bool enabled = isEnabled();
  const bool mixed = m_model.Mixed();
  const int range = m_model.TimeRangeMs();
  QPainter p(this);
  // Client pixel n (1-based) is widget pixel n - 1.
  p.translate(-1, -1);
  p.fillRect(QRect(1, 1, width(), height()), enabled ? QColor(Qt::white) : QColor(192, 192, 192));

  const int step = GridStepMs(range);
  // Lines start one step in and stop before the range, so neither edge gets one. The step must be
  // positive, or the loop would not end.
  for (int t = step; t < range; t += step) {
    p.setPen(GridColour(t));
    const int x = static_cast<int>(m_model.TimeToX(t));
    p.drawLine(x, 1, x, height());
  }
  p.setPen(QColor(161, 161, 161));
  for (int level = 20; level <= 80; level += 20) {
    const int y = static_cast<int>(m_model.LevelToY(level));
    p.drawLine(1, y, width(), y);
  }

  const QColor curve = !enabled || mixed ? QColor(161, 161, 161) : QColor(0, 0, 128);
  const QColor dotted = !enabled ? QColor(161, 161, 161) : mixed ? QColor(219, 219, 219) : QColor(255, 0, 0);
  const EnvelopePoints& points = m_model.Points();
  if (enabled) {
    p.setPen(curve);
    p.setBrush(curve);
    for (const EnvelopePoint& point : points) {
      // Leaving at the first point beyond the range relies on the points being in order of time.
      if (point.timeMs > range) break;
      const QPointF at(m_model.TimeToX(point.timeMs), m_model.LevelToY(point.level));
      p.drawEllipse(QRectF(at.x() - 3, at.y() - 3, 6, 6));
    }
    p.setBrush(Qt::NoBrush);
  }
  std::array<EnvelopeSegment, 4> segments{};
  const int count = VisibleSegments(points, m_model.Infinite(), range, segments);
  for (int i = 0; i < count; ++i) {
    const EnvelopeSegment& s = segments[static_cast<std::size_t>(i)];
    p.setPen(QPen(s.dotted ? dotted : curve, 1, s.dotted ? Qt::DotLine : Qt::SolidLine));
    p.drawLine(QPointF(m_model.TimeToX(s.t0), m_model.LevelToY(s.l0)), QPointF(m_model.TimeToX(s.t1), m_model.LevelToY(s.l1)));
  }
}

void CEnvelopeGraph::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled() || !m_page) return;
  const bool right = event->button() == Qt::RightButton;
  if (!right && event->button() != Qt::LeftButton) return;
  const QPoint at = ModelPoint(event->position());
  // A right press counts only on an existing point; a left press goes to the model wherever it
  // lands.
  if (right && m_model.HitTest(at.x(), at.y()) < 0) return;
  const bool picked = m_model.Press(at.x(), at.y(), right);
  // The drag begins even if no point was picked up, so later moves still reach the model until the
  // release.
  m_captured = true;
  grabMouse();
  if (picked) Q_EMIT graphChanged();
  update();
}

void CEnvelopeGraph::mouseMoveEvent(QMouseEvent* event) {
  if (!m_captured) return;
  const QPoint at = ModelPoint(event->position());
  if (m_model.Move(at.x(), at.y())) {
    Q_EMIT graphChanged();
    update();
  }
}

void CEnvelopeGraph::mouseReleaseEvent(QMouseEvent*) {
  if (!m_captured) return;
  // The release of whichever button ends the drag; the focus then goes to the page.
  m_captured = false;
  releaseMouse();
  m_model.Release();
  if (m_page) m_page->setFocus();
}

}  // namespace orbiedit
