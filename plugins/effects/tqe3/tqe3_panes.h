// TQE3's own panes: FXMidiControl (tap buttons, auto-pan switches, bypass, the selected tap's
// five rows with the tap time display) and FXBlockChange (program pad, Speed and Depth).
#pragma once

#include "plugins/effects/framework/fx_ui.h"
#include "plugins/effects/tqe3/tqe3_effect.h"

namespace orbi::tqe3 {

class CFXMidiControl : public fxed::FxSkinnedWnd {
public:
    explicit CFXMidiControl(fxed::CEffectEditorView* view);
    int ControlCount() const override { return kRows; }
    void SetFocusControl(int control) override;
    // Selects tap t (0-3): commits an open entry, takes its bindings and time.
    void SelectTap(int tap);
    const TapTimeEntry& entry() const { return m_entry; }
    static QRect ValueBox(int row) { return QRect(205, kRowTops[row] + 1, 25, 19); }
    static QRect BarArea(int row) { return QRect(230, kRowTops[row], 135, 20); }

protected:
    void Draw(QPainter& p, unsigned mask) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void OnKey(fxed::FxKey key, QKeyEvent* e) override;

private:
    int Tap() const;
    int RowValue(int row);
    void SetRow(int row, int value);
    void CommitEntry();
    void RowMenu(int row, QPoint pt);
    void DrawRow(QPainter& p, int row);
    TapTimeEntry m_entry;
    int m_dragRow = -1;
    int m_pressed = -1;  // 0, 1 auto-pan switches; 2 bypass
};

class CFXBlockChange : public fxed::FxSkinnedWnd {
public:
    // Focus controls: Speed, Depth, pad down, left, up, right.
    enum Control { kSpeed = 0, kDepth = 1, kDown = 2, kLeft = 3, kUp = 4, kRight = 5 };
    explicit CFXBlockChange(fxed::CEffectEditorView* view);
    int ControlCount() const override { return 6; }

protected:
    void Draw(QPainter& p, unsigned mask) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void OnKey(fxed::FxKey key, QKeyEvent* e) override;

private:
    void Step(int arrow);
    void SetIndex(int index);
    int m_pressedDir = -1;
};

}  // namespace orbi::tqe3
