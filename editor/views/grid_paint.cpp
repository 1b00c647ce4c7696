/*
 * Holds what the two kinds of grid share: arrow key translation, the articulation popup menu, and
 * a base widget with focus handling and a rubber band. A chosen menu entry travels as the action's
 * data to the notice sink, with the grid as sender. The band goes through StartBand, MoveBand and
 * FinishBand, driven by the derived grid's mouse handlers.
 */
#include "editor/views/grid_paint.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QRubberBand>

#include "editor/models/region_notify.h"

namespace orbiedit {

namespace {

struct PopupItem {
  const char* text;
  int id;  // 0: the macro submenu
};

constexpr PopupItem kSmallGridItems[] = {
    {"&Copy articulation", 32779}, {"&Paste articulation", 32780}, {"Save articulation as &macro", 1768},
    {"&Apply macro", 0}};
constexpr PopupItem kCaseItems[] = {{"&Copy articulation", 32779},          {"&Paste articulation", 32780},
                                    {"Map to &null sample", 33151},         {"Save articulation as &macro", 1768},
                                    {"&Apply macro", 0}};

}  // namespace

// Returns 0 for a key that is not an arrow, which the key handler takes as not its own.
int GridVirtualKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Left: return kVkLeft;
    case Qt::Key_Up: return kVkUp;
    case Qt::Key_Right: return kVkRight;
    case Qt::Key_Down: return kVkDown;
    default: return 0;
  }
}

QMenu* MakeGridPopup(bool casePopup, QWidget* parent, const GridMacroItems& macros) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(casePopup ? QStringLiteral("Case") : QStringLiteral("SmallGrid"));
  auto add = [&](const PopupItem& item) {
    if (item.id == 0) {
      // The macros' own list fills it (apply macro n: 33100 + n).
      QMenu* sub = menu->addMenu(QString::fromUtf8(item.text));
      // The list is fetched anew for each menu; with no provider or no macros the submenu stays
      // visible but disabled.
      const std::vector<MacroMenuItem> entries = macros ? macros() : std::vector<MacroMenuItem>{};
      for (const MacroMenuItem& entry : entries) {
        QAction* action = sub->addAction(QString::fromStdString(entry.text));
        action->setData(entry.id);
        action->setEnabled(entry.enabled);
      }
      sub->setEnabled(!entries.empty());
      return;
    }
    QAction* action = menu->addAction(QString::fromUtf8(item.text));
    action->setData(item.id);
  };
  if (casePopup)
    for (const PopupItem& item : kCaseItems) add(item);
  else
    for (const PopupItem& item : kSmallGridItems) add(item);
  return menu;
}

QMenu* ShowGridPopup(bool casePopup, QWidget* from, const QPoint& global, IRegionNoticeSink* sink,
                     const GridMacroItems& macros) {
  QMenu* menu = MakeGridPopup(casePopup, from->window(), macros);
  // popup() returns at once, so the menu has to outlive this function and delete itself on
  // closing. The returned pointer is valid only until then.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Qt also emits the menu's triggered signal for submenu actions, so macros arrive here as well.
  // Using the grid as context ends the connection when the grid is destroyed.
  QObject::connect(menu, &QMenu::triggered, from, [from, sink](QAction* action) {
    if (sink && action->data().isValid()) sink->Send(from, kNoticeCommand, action->data().toInt(), 0);
  });
  menu->popup(global);
  return menu;
}

CGridBase::CGridBase(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Qt then skips erasing the background, which avoids flicker but obliges each derived paint to
  // cover its area.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGridBase::keyPressEvent(QKeyEvent* event) {
  const int vk = GridVirtualKey(event->key());
  // A key the grid declines goes on to QWidget, which ignores the event so that the parent can
  // have it.
  if (vk && ArrowKey(vk, (event->modifiers() & Qt::ShiftModifier) != 0)) return;
  QWidget::keyPressEvent(event);
}

void CGridBase::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The empty fill and the focus rectangle depend on the focus, so gaining or losing it needs a
  // repaint.
  update();
}

void CGridBase::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void CGridBase::StartBand(const QPoint& origin) {
  m_tracking = true;
  m_bandOrigin = origin;
}

void CGridBase::MoveBand(const QPoint& at) {
  if (!m_band && (at - m_bandOrigin).manhattanLength() < QApplication::startDragDistance()) return;
  if (!m_band) m_band = new QRubberBand(QRubberBand::Rectangle, this);
  // Normalizing swaps the corners when the drag goes up or left, which would otherwise give a
  // negative size.
  m_band->setGeometry(QRect(m_bandOrigin, at).normalized());
  m_band->show();
}

void CGridBase::FinishBand(const QPoint& at, const std::function<void(const GridRect*)>& done) {
  // Cleared before the callback, so Tracking() is already false while the model reacts.
  m_tracking = false;
  if (m_band && m_band->isVisible()) {
    m_band->hide();
    // The corners are passed as dragged, not sorted: a drag from (80, 60) to (20, 10) arrives in
    // that order. The rectangle is local, so the callback must not keep the pointer.
    const GridRect band{m_bandOrigin.x(), m_bandOrigin.y(), at.x(), at.y()};
    done(&band);
  } else {
    done(nullptr);
  }
}

}  // namespace orbiedit
