/*
 * Draws one dimension's states as a strip of cells under a caption button and turns mouse and key
 * input into calls on the grid model. The model holds the region, slot, selection and colours; the
 * widget asks it for rectangles and colours at each paint and tells it the new size after each
 * resize. A left press may start a rubber band, which later move and release events carry on
 * through the base class, and a right press is completed by the release that opens the popup menu.
 */
#include "editor/views/grid_case_grid.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionFocusRect>

#include "editor/views/custom_controls.h"
#include "editor/views/grid_paint.h"
#include "host/core/ui/kit.h"

namespace orbiedit {

namespace {

constexpr int kCaptionButtonId = 119;

}  // namespace

CCaseGrid::CCaseGrid(IRegionNoticeSink* sink, QWidget* parent)
    : CGridBase(parent), m_model(sink, this), m_caption(new CCaptionButton(this)) {
  setObjectName(QStringLiteral("SmallGrid2"));
  orbi::host::ui::SetControlId(m_caption, kCaptionButtonId);
  m_caption->SetDropArrow(true);
  m_caption->setFocusPolicy(Qt::NoFocus);
  m_model.onRepaint = [this] { update(); };
  connect(m_caption, &QPushButton::clicked, this, [this] { m_model.CaptionClicked(); });
  SetCaption(QString::fromUtf8(kCaseGridUnassigned), false);
}

void CCaseGrid::SetRegion(CVoxRegion* region) {
  m_model.SetRegion(region);
  update();
}

void CCaseGrid::SetDimensionSlot(int slot) {
  m_model.SetDimensionSlot(slot);
  update();
}

void CCaseGrid::SetCaption(const QString& text, bool assigned) {
  // The model takes the text and assigned flag first, because the colour read on the next line is
  // asked from the model.
  m_model.SetCaption(text.toStdString(), assigned);
  m_caption->SetTextColor(ToQColor(m_model.CaptionColour()));
  m_caption->setText(text);
  m_caption->update();
}

void CCaseGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_model.SetClientSize(width(), height());
  m_caption->setGeometry(1, 1, std::max(width() - 2, 0), 16);
}

void CCaseGrid::paintEvent(QPaintEvent*) {
  // The base class turns off background erasing, so the caption, cell and tick bar fills together
  // cover the whole buffer, whose pixels start undefined.
  QPixmap buffer(size());
  QPainter p(&buffer);
  const GridFrameColours c(this);
  const int w = width(), h = height();
  p.fillRect(0, 0, w, kCaseGridCaptionHeight, c.face);

  // The tick bar with marks at a quarter, half and three quarters.
  const int barTop = h - kCaseGridTickBarHeight;
  p.fillRect(0, barTop, w, kCaseGridTickBarHeight, ToQColor(kGridTickBar));
  p.fillRect(1, barTop, w - 1, 1, c.highlight);
  const int tick = kCaseGridTickBarHeight * 2 / 5;
  // The positions are on a scale of 128, so 64 is the middle; the model turns them into pixels for
  // the current width.
  for (int x : {32, 64, 96}) {
    const int px = m_model.ToPixels(x, 0).x;
    p.fillRect(px, barTop, 1, tick, c.highlight);
    p.fillRect(px - 1, barTop, 1, tick, c.shadow);
  }

  const QRect cells(0, kCaseGridCaptionHeight, w, barTop - kCaseGridCaptionHeight);
  if (m_model.StateCount() > 0) {
    p.fillRect(cells, Qt::white);
    for (int v = 0; v < m_model.StateCount(); ++v) {
      const QRect r = ToQRect(m_model.CaseRect(v));
      p.fillRect(r, ToQColor(m_model.CaseColour(v)));
      // QRect::right() is the last column inside the rectangle, so the divider lies within its own
      // cell: a cell at 10 that is 20 wide has it at 29.
      p.fillRect(r.right(), r.top(), 1, r.height(), c.darkShadow);
    }
  } else {
    p.fillRect(cells, ToQColor(hasFocus() ? kGridEmptyFocused : kGridEmptyUnfocused));
  }
  DrawSunkenFrame(p, rect(), c);
  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = ToQRect(m_model.FocusRect()).adjusted(1, 0, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
  }
  p.end();
  QPainter(this).drawPixmap(0, 0, buffer);
}

void CCaseGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const GridPoint at{event->position().toPoint().x(), event->position().toPoint().y()};
  // A button other than left or right leaves this value, so such a press takes the focus but
  // neither beeps nor starts a band.
  GridPress result = GridPress::Ignored;
  if (event->button() == Qt::LeftButton) {
    result = m_model.LeftPress(at, (event->modifiers() & Qt::ControlModifier) != 0);
    if (result == GridPress::TrackBand) StartBand(event->position().toPoint());
  } else if (event->button() == Qt::RightButton) {
    result = m_model.RightPress(at);
  }
  if (result == GridPress::Beep) orbi::host::ui::Beep();
}

void CCaseGrid::mouseMoveEvent(QMouseEvent* event) {
  if (Tracking()) MoveBand(event->position().toPoint());
}

void CCaseGrid::mouseReleaseEvent(QMouseEvent* event) {
  // A left release counts only if the press started a band; the model then gets the band, or null
  // if none was visible.
  if (event->button() == Qt::LeftButton && Tracking())
    FinishBand(event->position().toPoint(), [this](const GridRect* band) { m_model.EndBand(band); });
  else if (event->button() == Qt::RightButton && m_model.RightRelease())
    m_popup = ShowGridPopup(false, this, event->globalPosition().toPoint(), m_model.Sink(), m_macroItems);
}

}  // namespace orbiedit
