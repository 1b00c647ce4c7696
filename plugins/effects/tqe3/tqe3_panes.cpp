#include "plugins/effects/tqe3/tqe3_panes.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace orbi::tqe3 {

using namespace orbi::fxed;

// ---- FXMidiControl ------------------------------------------------------------------------------------------

CFXMidiControl::CFXMidiControl(CEffectEditorView* view)
    : FxSkinnedWnd(view, view, "FXMidiControl", 61449, QRect(192, 30, 390, 204)),
      m_entry([view] {
          if (view->state().Services().beep)
              view->state().Services().beep();
      })
{
    m_origin = QPoint(193, 30);  // its background is cut one pixel further right
}

int CFXMidiControl::Tap() const { return SelectedTap(m_view->state().Current()); }

int CFXMidiControl::RowValue(int row) { return Clamp127(RecordInt(Record(), rec::TapValue(Tap(), row))); }

void CFXMidiControl::SetFocusControl(int control)
{
    FxSkinnedWnd::SetFocusControl(control);
}

void CFXMidiControl::DrawRow(QPainter& p, int row)
{
    const int y = kRowTops[row];
    DrawBackground(p, QRect(78, y - 2, 310, 24));
    const tagFXBinding b = RecordBinding(Record(), rec::TapBinding(Tap(), row));
    p.drawPixmap(QRect(80, y, 100, 15), Art(154));
    DrawText(p, QRect(82, y + 1, 143, 16), QString::fromStdString(GetControllerName(b)), m_focus == row);
    // Menu arrow.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 180, 195));
    const QPoint arrow[3] = {QPoint(184, y + 3), QPoint(196, y + 3), QPoint(190, y + 10)};
    p.drawPolygon(arrow, 3);
    const int v = RowValue(row);
    DrawText(p, ValueBox(row), QString::number(v), m_focus == row, Qt::AlignCenter);
    if (row == 0 && m_entry.Mode() != TapTimeEntry::kNormal) {
        const QRect box(230, y, 135, 20);
        p.fillRect(box, Qt::black);
        const QString text = QString::fromStdString(m_entry.EntryText());
        p.setPen(Qt::white);
        p.drawText(box.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        const int caret = 234 + p.fontMetrics().horizontalAdvance(text) + 1;
        p.fillRect(QRect(std::min(caret, 362), y + 5, 2, 10), Qt::white);
        return;
    }
    const int pos = KnobOfValue(v);
    p.drawPixmap(230, y, Art(152));
    if (pos > 0)
        p.drawPixmap(230, y, Art(153), 0, 0, pos + 10, 15);
    p.drawPixmap(230 + pos, y, Art(m_focus == row ? 158 : 150));
}

void CFXMidiControl::Draw(QPainter& p, unsigned mask)
{
    const FxRecord& r = Record();
    if (mask == ~0u) {
        for (int i = 0; i < 4; ++i)
            p.drawPixmap(98 + 22 * i, 19, Art(217), 22 * i, r[std::size_t(rec::kTapButtons + i)] == 128 ? 0 : 22, 22, 22);
        const int bits = RecordInt(r, rec::kAutoPan);
        p.drawPixmap(198, 19, Art(217), 0, (bits & 0x20) ? 0 : 22, 22, 22);
        p.drawPixmap(220, 19, Art(217), 22, (bits & 0x40) ? 0 : 22, 22, 22);
        DrawText(p, QRect(12, 22, 84, 16), "TAP", false);
        DrawText(p, QRect(246, 22, 70, 16), "PAN", false);
        const bool bypass = CurrentComponent() && CurrentComponent()->instance() && Block() &&
                            CurrentComponent()->instance()->GetBypass();
        p.drawPixmap(348, 19, Art(222), 0, bypass ? 0 : 16, 16, 16);
        const char* names[kRows] = {"Delay", "Feedback", "Damping", "Pan", "Volume"};
        for (int row = 0; row < kRows; ++row)
            DrawText(p, QRect(6, kRowTops[row], 72, 17), names[row], m_focus == row);
        // The tap's time.
        if (m_entry.Mode() == TapTimeEntry::kNormal)
            m_entry.Recompute(TapDelayLength(Block(), Tap()), m_view->state().EngineRate());
        DrawText(p, QRect(230, 48, 150, 14),
                 QString("%1 ms  %2 BPM").arg(m_entry.Milliseconds()).arg(m_entry.Bpm()), false);
        // Marks of the Delay row (1/16, 1/8, 1/4, 1/2 of the bar) under the tap rows.
        QFont small = p.font();
        small.setPixelSize(8);
        small.setBold(true);
        p.save();
        p.setFont(small);
        p.setPen(QColor(140, 160, 180));
        const char* marks[] = {"1/16", "1/8", "1/4", "1/2"};
        const int values[] = {16, 32, 64, 127};
        for (int i = 0; i < 4; ++i) {
            const int x = 240 + values[i] * 109 / 127;
            p.drawText(QRect(x - 8, 58, 24, 10), Qt::AlignCenter, marks[i]);
        }
        p.restore();
    }
    for (int row = 0; row < kRows; ++row)
        if (mask & (2u << row))
            DrawRow(p, row);
    // What the pane shows, for assistive tools.
    QString text = QString("Tap %1").arg(Tap() + 1);
    for (int row = 0; row < kRows; ++row)
        text += QString(" %1").arg(RowValue(row));
    setAccessibleDescription(text + QString(" mode %1 %2 ms").arg(m_entry.Mode()).arg(m_entry.Milliseconds()));
}

void CFXMidiControl::SetRow(int row, int value)
{
    const int v = Clamp127(value);
    SetRecordInt(Record(), rec::TapValue(Tap(), row), v);
    m_view->SetParamValue(v, kCodeTapRow0 + row);
    m_view->MarkEdited();
    Invalidate(2u << row);
}

void CFXMidiControl::SelectTap(int tap)
{
    if (m_entry.Mode() != TapTimeEntry::kNormal)
        CommitEntry();
    FxRecord& r = Record();
    for (int i = 0; i < 4; ++i)
        r[std::size_t(rec::kTapButtons + i)] = i == tap ? 128 : 64;
    r[rec::kSelectedTap] = static_cast<std::uint8_t>(tap & 3);
    if (Block())
        m_view->state().SyncFromEngine();
    m_entry.Recompute(TapDelayLength(Block(), tap), m_view->state().EngineRate());
    Invalidate(1);
}

void CFXMidiControl::CommitEntry()
{
    const std::int64_t length = m_entry.Commit(m_view->state().EngineRate());
    SetTapDelayLength(Block(), Tap(), length);
    m_view->MarkEdited();
    Invalidate(1);
}

void CFXMidiControl::RowMenu(int row, QPoint pt)
{
    const int cmd = ShowControlMenu(this, pt.x(), pt.y());
    if (cmd == kCmdConfigureAutomation)
        m_view->ConfigureParam(rec::TapBinding(Tap(), row), blk::TapRegister(Tap(), row));
    else if (cmd == kCmdShowSelections)
        m_view->ShowControllerSelections();
    Invalidate(1);
}

void CFXMidiControl::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    const bool entering = m_entry.Mode() != TapTimeEntry::kNormal;
    for (int row = 0; row < kRows; ++row) {
        const int y = kRowTops[row];
        const int knob = 230 + KnobOfValue(RowValue(row));
        const bool onArrow = QRect(180, y - 1, 20, 15).contains(pt);
        const bool onKnob = QRect(knob, y, 23, 13).contains(pt) && !(row == 0 && entering);
        if (e->button() == Qt::RightButton) {
            if (row == 0 && ValueBox(0).contains(pt)) {
                m_entry.Cycle(TapDelayLength(Block(), Tap()), m_view->state().EngineRate());
                Invalidate(1);
                return;
            }
            if ((onArrow && !(row == 0 && entering)) || onKnob) {
                RowMenu(row, pt);
                return;
            }
            continue;
        }
        if (e->button() != Qt::LeftButton)
            continue;
        if (row == 0 && ValueBox(0).contains(pt)) {
            SetFocusControl(0);
            m_entry.Cycle(TapDelayLength(Block(), Tap()), m_view->state().EngineRate());
            Invalidate(1);
            return;
        }
        if (onArrow) {
            RowMenu(row, pt);
            return;
        }
        if (QRect(80, y, 100, 15).contains(pt)) {
            BeginHostDrag(e->globalPosition().toPoint());
            return;
        }
        if (BarArea(row).contains(pt)) {
            if (row == 0 && entering)
                return;
            SetFocusControl(row);
            m_dragRow = row;
            SetRow(row, KnobValue(KnobPosition(pt.x())));
            return;
        }
    }
    if (e->button() != Qt::LeftButton)
        return;
    if (QRect(98, 19, 88, 22).contains(pt)) {
        SelectTap((pt.x() - 98) / 22);
        return;
    }
    if (QRect(198, 19, 44, 22).contains(pt)) {
        m_pressed = (pt.x() - 198) / 22;
        return;
    }
    if (QRect(348, 19, 16, 16).contains(pt)) {
        m_pressed = 2;
        return;
    }
    BeginHostDrag(e->globalPosition().toPoint());
}

void CFXMidiControl::mouseMoveEvent(QMouseEvent* e)
{
    if (HostDragMove(e->globalPosition().toPoint()) || m_dragRow < 0)
        return;
    int value = KnobValue(KnobPosition(int(e->position().x())));
    if (m_dragRow == 0 && (e->modifiers() & Qt::ShiftModifier))
        value = SnapDelay(value);
    SetRow(m_dragRow, value);
    repaint();
}

void CFXMidiControl::mouseReleaseEvent(QMouseEvent* e)
{
    EndHostDrag();
    m_dragRow = -1;
    const QPoint pt = e->position().toPoint();
    if (m_pressed == 0 || m_pressed == 1) {
        if (QRect(198 + 22 * m_pressed, 19, 22, 22).contains(pt)) {
            const int bit = m_pressed == 0 ? 0x20 : 0x40;
            const int bits = RecordInt(Record(), rec::kAutoPan) ^ bit;
            SetRecordInt(Record(), rec::kAutoPan, bits);
            m_view->SetParamValue(bits, kCodeAutoPan);
            m_view->MarkEdited();
            Invalidate(1);
        }
    } else if (m_pressed == 2 && QRect(348, 19, 16, 16).contains(pt)) {
        if (CurrentComponent() && CurrentComponent()->instance() && Block()) {
            FxInstance* inst = CurrentComponent()->instance();
            inst->SetBypass(!inst->GetBypass());
            ClearFlagBits(Block(), kModeWord, blk::kClipBit);
            if (m_view->pane(kPaneMixer))
                m_view->pane(kPaneMixer)->Invalidate(0x20);
            Invalidate(1);
        }
    }
    m_pressed = -1;
}

void CFXMidiControl::keyPressEvent(QKeyEvent* e)
{
    if (m_focus == 0 && m_entry.Mode() != TapTimeEntry::kNormal) {
        if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9) {
            m_entry.Digit(e->key() - Qt::Key_0);
            Invalidate(2);
            return;
        }
        if (e->key() == Qt::Key_Backspace) {
            m_entry.Backspace();
            Invalidate(2);
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Tab) {
            CommitEntry();
            return;
        }
    }
    FxSkinnedWnd::keyPressEvent(e);
}

void CFXMidiControl::OnKey(FxKey key, QKeyEvent*)
{
    if (m_focus < 0 || m_focus >= kRows)
        return;
    const int v = RowValue(m_focus);
    if (StepValue(v, key) != v)
        SetRow(m_focus, StepValue(v, key));
}

// ---- FXBlockChange ----------------------------------------------------------------------------------------------

CFXBlockChange::CFXBlockChange(CEffectEditorView* view)
    : FxSkinnedWnd(view, view, "FXBlockChange", 61449, QRect(0, 30, 192, 182))
{
}

namespace {
// The pad's arrows as this pane's focus controls.
int ArrowOf(int control)
{
    return control == CFXBlockChange::kUp      ? kPadUp
           : control == CFXBlockChange::kRight ? kPadRight
           : control == CFXBlockChange::kDown  ? kPadDown
           : control == CFXBlockChange::kLeft  ? kPadLeft
                                               : kPadNone;
}
}  // namespace

void CFXBlockChange::Draw(QPainter& p, unsigned)
{
    const int lit = ArrowOf(m_pressedDir) != kPadNone ? ArrowOf(m_pressedDir) : ArrowOf(m_focus);
    p.drawPixmap(kPadOrigin, Art(PadBitmap(lit)));
    DrawText(p, QRect(8, 10, 170, 14), "PROGRAM", false);
    DrawText(p, QRect(10, 128, 60, 14), "Speed", m_focus == kSpeed);
    DrawText(p, QRect(140, 128, 60, 14), "Depth", m_focus == kDepth);
    const FxRecord& r = Record();
    p.fillRect(QRect(53, 145, 37, 15), Qt::black);
    p.fillRect(QRect(145, 145, 35, 15), Qt::black);
    DrawText(p, QRect(53, 145, 37, 15), QString::number(Clamp127(RecordInt(r, rec::kSpeed))), m_focus == kSpeed, Qt::AlignCenter);
    DrawText(p, QRect(145, 145, 35, 15), QString::number(Clamp127(RecordInt(r, rec::kDepth))), m_focus == kDepth, Qt::AlignCenter);
}

void CFXBlockChange::SetIndex(int index)
{
    m_view->state().SetPresetIndex(index);
    m_view->RepaintTopBar();
}

void CFXBlockChange::Step(int arrow)
{
    const int index = m_view->state().PresetIndex(), next = PadStep(index, arrow);
    if (next != index)
        SetIndex(next);
}

void CFXBlockChange::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    const bool onSpeed = QRect(53, 145, 37, 15).contains(pt);
    const bool onDepth = QRect(147, 144, 40, 16).contains(pt);
    if (e->button() == Qt::RightButton) {
        if (!onSpeed && !onDepth)
            return;
        const int cmd = ShowControlMenu(this, pt.x(), pt.y());
        if (cmd == kCmdConfigureAutomation)
            m_view->ConfigureParam(onDepth ? rec::kDepthB : rec::kSpeedB, onDepth ? blk::kDepth : blk::kSpeed);
        else if (cmd == kCmdShowSelections)
            m_view->ShowControllerSelections();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    if (const int arrow = PadArrowAt(pt); arrow != kPadNone) {
        for (int c : {kUp, kRight, kDown, kLeft})
            if (ArrowOf(c) == arrow)
                m_pressedDir = c;
        Step(arrow);
        Invalidate(1);
        return;
    }
    if (onDepth || onSpeed) {
        SetFocusControl(onDepth ? kDepth : kSpeed);
        m_view->StopTimer();
        m_view->MarkEdited();
        if (onDepth) {
            m_view->popup()->Open(rec::kDepth, kCodeDepth, QRect(149, 186, 20, 120));
            m_view->SetParamValue(Clamp127(RecordInt(Record(), rec::kDepth)), kCodeDepth);
        } else {
            m_view->popup()->Open(rec::kSpeed, kCodeSpeed, QRect(55, 186, 20, 120));
        }
        return;
    }
    BeginHostDrag(e->globalPosition().toPoint());
}

void CFXBlockChange::mouseMoveEvent(QMouseEvent* e) { HostDragMove(e->globalPosition().toPoint()); }

void CFXBlockChange::mouseReleaseEvent(QMouseEvent*)
{
    EndHostDrag();
    if (m_pressedDir >= 0) {
        m_pressedDir = -1;
        Invalidate(1);
    }
}

void CFXBlockChange::OnKey(FxKey key, QKeyEvent*)
{
    if (m_focus == kSpeed || m_focus == kDepth) {
        const std::size_t at = m_focus == kSpeed ? rec::kSpeed : rec::kDepth;
        const int v = Clamp127(RecordInt(Record(), at)), n = StepValue(v, key);
        if (n == v)
            return;
        SetRecordInt(Record(), at, n);
        m_view->MarkEdited();
        m_view->SetParamValue(n, m_focus == kSpeed ? kCodeSpeed : kCodeDepth);
        Invalidate(1);
        return;
    }
    if (m_focus >= kDown) {
        const int index = m_view->state().PresetIndex(), n = key == FxKey::PageUp     ? index + 8
                                                             : key == FxKey::PageDown ? index - 8
                                                                                      : StepValue(index, key);
        if (Clamp127(n) != index)
            SetIndex(Clamp127(n));
    }
}

}  // namespace orbi::tqe3
