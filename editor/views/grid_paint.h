// Painting helpers the case grids and the dimension grid share: the system colours they draw
// their frames in, the grids' model colours, rectangles, and the popups of the context menu.
#pragma once

#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QPainter>
#include <QRect>
#include <QWidget>
#include <functional>

class QRubberBand;

#include "editor/models/grid_geometry.h"
#include "editor/models/region_macro.h"

namespace orbiedit {

// The system colours of a 3-D frame, from the widget's palette.
struct GridFrameColours {
  explicit GridFrameColours(const QWidget* w)
      : face(w->palette().color(QPalette::Button)),
        highlight(w->palette().color(QPalette::Light)),
        shadow(w->palette().color(QPalette::Mid)),
        darkShadow(w->palette().color(QPalette::Shadow)) {}
  QColor face, highlight, shadow, darkShadow;
};

inline QColor ToQColor(GridRgb rgb) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
}
inline QRect ToQRect(const GridRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
inline GridRect ToGridRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// Dark shadow along the top and left of `r`, highlight along its right and bottom.
inline void DrawSunkenFrame(QPainter& p, const QRect& r, const GridFrameColours& c) {
  p.fillRect(r.left(), r.top(), r.width(), 1, c.darkShadow);
  p.fillRect(r.left(), r.top(), 1, r.height(), c.darkShadow);
  p.fillRect(r.right(), r.top() + 1, 1, r.height() - 1, c.highlight);
  p.fillRect(r.left() + 1, r.bottom(), r.width() - 1, 1, c.highlight);
}

// The virtual-key code of an arrow key (0 for other keys).
int GridVirtualKey(int qtKey);

// The macros the "Apply macro" submenu lists when a popup opens.
using GridMacroItems = std::function<std::vector<MacroMenuItem>()>;

// The "SmallGrid" popup (false) or the "Case" popup (true) of the context menu; each action
// carries its command id as data. `macros` fills the "Apply macro" submenu (none: disabled).
QMenu* MakeGridPopup(bool casePopup, QWidget* parent, const GridMacroItems& macros = {});
// Shows the popup at `global`, owned by the main window; a chosen command, a macro of the
// submenu too, goes to `sink` as kNoticeCommand from `sender`.
QMenu* ShowGridPopup(bool casePopup, QWidget* from, const QPoint& global, class IRegionNoticeSink* sink,
                     const GridMacroItems& macros = {});

// What both grids do alike as widgets: repaint on focus changes, hand the arrow keys to their
// model, track a rubber band from a press, and keep the popup they showed last.
class CGridBase : public QWidget {
 public:
  explicit CGridBase(QWidget* parent);
  // The popup shown by the last right-button release (null when none).
  QMenu* Popup() const { return m_popup; }
  // Where the popup's "Apply macro" submenu takes its items.
  void SetMacroItems(GridMacroItems items) { m_macroItems = std::move(items); }

 protected:
  // False for keys the grid leaves to default handling.
  virtual bool ArrowKey(int vk, bool shift) = 0;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

  void StartBand(const QPoint& origin);
  bool Tracking() const { return m_tracking; }
  void MoveBand(const QPoint& at);
  // Ends the band at `at`: the rectangle drawn, or none when the pointer stayed put.
  void FinishBand(const QPoint& at, const std::function<void(const GridRect*)>& done);

  QPointer<QMenu> m_popup;
  GridMacroItems m_macroItems;

 private:
  QRubberBand* m_band = nullptr;
  QPoint m_bandOrigin;
  bool m_tracking = false;
};

}  // namespace orbiedit
