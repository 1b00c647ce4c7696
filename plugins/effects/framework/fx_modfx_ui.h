// The reverb and chorus editors' own panes: the parameter-row pane (FXMidiControl: rows of a
// controller box, a drop button, a value box and a slider, and the bypass lamp) and the
// program pane (FXBlockChange: the program pad and, for the reverb, the chorus part with its
// Speed and Depth fields and their popup slider).
#pragma once

#include <vector>

#include "plugins/effects/framework/fx_modfx.h"
#include "plugins/effects/framework/fx_ui.h"

namespace orbi::fxed::modfx {

// One row: its label, the y of its slider, where its boxes sit below that y, its parameter.
struct Row {
    const char* label;
    int y;
    int boxDy;
    const char* param;
};

// Slider position (0..109) and value (0..127).
inline int RowPositionAt(int x) { return std::clamp(x - 250, 0, 109); }
inline int RowValueOf(int position) { return MulDiv(position, 127, 109); }
inline int RowPositionOf(int value) { return MulDiv(value, 109, 127); }

class CFXRowPane : public FxSkinnedWnd {
public:
    CFXRowPane(CEffectEditorView* view, const ModFxSpec& spec, std::vector<Row> rows);
    int ControlCount() const override { return int(m_rows.size()); }
    QRect ControllerBox(int row) const { return QRect(100, Y(row) + 1, 145, 13); }
    QRect DropButton(int row) const { return QRect(200, Y(row) - 1, 20, 15); }
    QRect ValueBox(int row) const { return QRect(215, Y(row) + 1, 25, 19); }
    QRect Track(int row) const { return QRect(240, m_rows[std::size_t(row)].y, 135, 20); }
    QRect Thumb(int row) const;
    static QRect BypassLamp() { return QRect(348, 19, 16, 16); }

protected:
    void Draw(QPainter& p, unsigned mask) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void OnKey(FxKey key, QKeyEvent* e) override;

private:
    int Y(int row) const { return m_rows[std::size_t(row)].y + m_rows[std::size_t(row)].boxDy; }
    const Param& ParamOf(int row) const { return *m_params[std::size_t(row)]; }
    int RowValue(int row);
    void SetRow(int row, int value);
    void RowMenu(int row, QPoint pt);
    void DrawRow(QPainter& p, int row);
    std::vector<Row> m_rows;
    std::vector<const Param*> m_params;
    int m_dragRow = -1;
    bool m_bypassPressed = false;
};

class CFXProgramPane : public FxSkinnedWnd {
public:
    // Focus controls: the pad's arrows (PadArrow), then the chorus part's fields.
    enum Control { kUp = kPadUp, kRight = kPadRight, kDown = kPadDown, kLeft = kPadLeft, kSpeed = 4, kDepth = 5 };
    // `chorusPart`: the pane shows Speed and Depth while the program has a chorus part;
    // `keyTop`: the highest index the Up key reaches (the up arrow reaches 127).
    CFXProgramPane(CEffectEditorView* view, const ModFxSpec& spec, bool chorusPart, int keyTop);
    int ControlCount() const override { return m_chorus ? 6 : 4; }
    bool ControlEnabled(int control) const override;
    // The reverb's focus mark on Speed or Depth; the chorus editor's on the right or down arrow.
    bool TakesViewFocus() const override;
    bool ChorusShown() const;
    static QRect SpeedField() { return QRect(58, 144, 28, 17); }
    static QRect DepthField() { return QRect(147, 144, 41, 17); }

protected:
    void Draw(QPainter& p, unsigned mask) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void OnKey(FxKey key, QKeyEvent* e) override;

private:
    void SetIndex(int index);
    void OpenPopup(bool depth);
    const Param* m_speed;
    const Param* m_depth;
    bool m_chorus;
    int m_keyTop;
    int m_pressed = kPadNone;
};

}  // namespace orbi::fxed::modfx
