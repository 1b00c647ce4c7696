// The reverb and chorus editors' parameter-row pane and program pane.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "plugins/effects/framework/fx_modfx_ui.h"

namespace orbi::fxed::modfx {

// ---- parameter rows ---------------------------------------------------------------------------------------

CFXRowPane::CFXRowPane(CEffectEditorView* view, const ModFxSpec& spec, std::vector<Row> rows)
    : FxSkinnedWnd(view, view, "FXMidiControl", 61449, QRect(192, 30, 390, 204)), m_rows(std::move(rows))
{
    // Keeps m_params index for index with m_rows. Each row must name a parameter in the table, as
    // ParamOf dereferences the pointer. The pointers lead into the spec's table, so the spec must
    // outlive this pane.
    for (const Row& r : m_rows)
        m_params.push_back(spec.Find(r.param));
}

QRect CFXRowPane::Thumb(int row) const
{
    // The thumb's left edge runs from x = 240 at value 0 to x = 349 at value 127. Being 20 wide,
    // its middle lies 10 further right, which is why RowPositionAt subtracts 250 from the
    // pointer's x.
    return QRect(240 + RowPositionOf(Clamp127(RecordInt(m_view->state().Current(), ParamOf(row).value))),
                 m_rows[std::size_t(row)].y, 20, 20);
}

int CFXRowPane::RowValue(int row) { return Clamp127(RecordInt(Record(), ParamOf(row).value)); }

void CFXRowPane::DrawRow(QPainter& p, int row)
{
    const int y = m_rows[std::size_t(row)].y;
    // The slider and the boxes have different tops, so clearing starts above the higher of the
    // two. It has to come first, since the art and text go over it.
    DrawBackground(p, QRect(4, std::min(y, Y(row)) - 2, 382, 26));
    const bool focused = m_focus == row;
    DrawText(p, QRect(6, Y(row), 90, 16), m_rows[std::size_t(row)].label, focused);
    const QRect box = ControllerBox(row);
    p.drawPixmap(QRect(box.left(), box.top(), 100, box.height() + 1), Art(154));
    const std::string name = GetControllerName(RecordBinding(Record(), ParamOf(row).binding), m_view->identity().nameCut);
    DrawText(p, QRect(box.left() + 2, box.top(), 98, box.height() + 1), QString::fromStdString(name), focused);
    // The drop button.
    const QRect drop = DropButton(row);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 180, 195));
    const QPoint arrow[3] = {QPoint(drop.left() + 3, drop.top() + 4), QPoint(drop.left() + 13, drop.top() + 4),
                             QPoint(drop.left() + 8, drop.top() + 11)};
    p.drawPolygon(arrow, 3);
    const int v = RowValue(row);
    DrawText(p, ValueBox(row), QString::number(v), focused, Qt::AlignCenter);
    const int pos = RowPositionOf(v);
    p.drawPixmap(240, y, Art(152));
    // Track, filled part and thumb are painted in that order so each covers the one before. Qt
    // takes a source width of 0 as the rest of the pixmap, so without this test a value of 0 would
    // show a full bar.
    if (pos > 0)
        p.drawPixmap(240, y, Art(153), 0, 0, pos, 15);
    p.drawPixmap(QRect(240 + pos, y, 20, 20), Art(focused ? 158 : 150));
}

void CFXRowPane::Draw(QPainter& p, unsigned mask)
{
    // The lamp and its label are painted only when the mask has every bit set. Its two pictures
    // are stacked in one bitmap: the upper 16 pixels for bypass on, the lower 16 for off.
    if (mask == ~0u) {
        const bool bypass = CurrentComponent() && CurrentComponent()->instance() && Block() &&
                            CurrentComponent()->instance()->GetBypass();
        p.drawPixmap(BypassLamp().left(), BypassLamp().top(), Art(222), 0, bypass ? 0 : 16, 16, 16);
        DrawText(p, QRect(300, 19, 46, 16), "bypass", false);
    }
    // Row r answers to mask bit 2 << r, so row 0 is 2 and row 2 is 8. SetRow uses the same shift
    // to repaint one row.
    for (int row = 0; row < ControlCount(); ++row)
        if (mask & (2u << row))
            DrawRow(p, row);
    // What the pane shows, for assistive tools.
    QString text;
    // Built from all rows whatever the mask, because the description is replaced as a whole.
    for (int row = 0; row < ControlCount(); ++row)
        text += QString("%1 %2 %3;")
                    .arg(m_rows[std::size_t(row)].label)
                    .arg(RowValue(row))
                    .arg(QString::fromStdString(GetControllerName(RecordBinding(Record(), ParamOf(row).binding),
                                                                  m_view->identity().nameCut)));
    setAccessibleDescription(text);
}

void CFXRowPane::SetRow(int row, int value)
{
    // Without a block nothing is written, so the record does not move ahead of the engine.
    if (!Block())
        return;
    const int v = Clamp127(value);
    // The record and the engine get the same clamped value. The preset is then marked as edited
    // and only this row is repainted.
    SetRecordInt(Record(), ParamOf(row).value, v);
    m_view->SetParamValue(v, ParamOf(row).code);
    m_view->MarkEdited();
    Invalidate(2u << row);
}

void CFXRowPane::RowMenu(int row, QPoint pt)
{
    const int cmd = ShowControlMenu(this, pt.x(), pt.y());
    // The row takes the focus only if ConfigureParam reports success. Any other menu result just
    // leads to the repaint below.
    if (cmd == kCmdConfigureAutomation) {
        if (m_view->ConfigureParam(ParamOf(row).binding, ParamOf(row).reg))
            SetFocusControl(row);
    } else if (cmd == kCmdShowSelections) {
        m_view->ShowControllerSelections();
    }
    Invalidate(1);
}

void CFXRowPane::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    for (int row = 0; row < ControlCount(); ++row) {
        const bool onDrop = DropButton(row).contains(pt);
        if (e->button() == Qt::RightButton) {
            // A right click opens the menu on the drop button or the thumb, not on the rest of the
            // track.
            if (onDrop || Thumb(row).contains(pt)) {
                RowMenu(row, pt);
                return;
            }
            continue;
        }
        if (e->button() != Qt::LeftButton)
            continue;
        if (onDrop) {
            SetFocusControl(row);
            RowMenu(row, pt);
            return;
        }
        // A press anywhere on the track moves the value to the pointer and starts a drag. x = 250
        // or less gives 0, and x = 359 or more gives 127.
        if (Track(row).contains(pt)) {
            SetFocusControl(row);
            m_dragRow = row;
            SetRow(row, RowValueOf(RowPositionAt(pt.x())));
            return;
        }
    }
    if (e->button() != Qt::LeftButton)
        return;
    // The press only arms the lamp; the switch happens on release, if the pointer is still over
    // it.
    if (BypassLamp().contains(pt)) {
        m_bypassPressed = true;
        return;
    }
    // A left press that hit no control drags the host window instead.
    BeginHostDrag(e->globalPosition().toPoint());
}

void CFXRowPane::mouseMoveEvent(QMouseEvent* e)
{
    // A host drag goes first. During a row drag the pointer may leave the track, as RowPositionAt
    // holds the position within 0 to 109.
    if (HostDragMove(e->globalPosition().toPoint()) || m_dragRow < 0)
        return;
    SetRow(m_dragRow, RowValueOf(RowPositionAt(int(e->position().x()))));
}

void CFXRowPane::mouseReleaseEvent(QMouseEvent* e)
{
    // Both kinds of drag end here, ahead of the early returns, so no later move event goes on
    // changing a row.
    EndHostDrag();
    m_dragRow = -1;
    if (!m_bypassPressed)
        return;
    m_bypassPressed = false;
    // Letting go outside the lamp cancels the click. The component, its instance and the block are
    // tested again because they are used below.
    if (!BypassLamp().contains(e->position().toPoint()) || !CurrentComponent() || !CurrentComponent()->instance() ||
        !Block())
        return;
    FxInstance* inst = CurrentComponent()->instance();
    inst->SetBypass(!inst->GetBypass());
    // Switching bypass also clears the clip bit, so the mixer pane is told to repaint part 0x20,
    // the part Compare marks when the clip state changes.
    ClearFlagBits(Block(), kModeWord, blk::kClipBit);
    if (m_view->pane(kPaneMixer))
        m_view->pane(kPaneMixer)->Invalidate(0x20);
    Invalidate(1);
}

void CFXRowPane::focusOutEvent(QFocusEvent* e)
{
    FxSkinnedWnd::focusOutEvent(e);
    // Drops the control focus with the window focus, so no row stays highlighted.
    if (m_focus >= 0) {
        m_focus = -1;
        Invalidate(1);
    }
}

void CFXRowPane::OnKey(FxKey key, QKeyEvent*)
{
    if (m_focus < 0 || m_focus >= ControlCount())
        return;
    const int v = RowValue(m_focus);
    // A key that leaves the value as it was writes nothing and does not mark the preset as edited.
    if (StepValue(v, key) != v)
        SetRow(m_focus, StepValue(v, key));
}

// ---- program pane ------------------------------------------------------------------------------------------

CFXProgramPane::CFXProgramPane(CEffectEditorView* view, const ModFxSpec& spec, bool chorusPart, int keyTop)
    : FxSkinnedWnd(view, view, "FXBlockChange", 61449, QRect(0, 30, 192, 182)),
      m_speed(spec.Find("Speed")),
      m_depth(spec.Find("Depth")),
      m_chorus(chorusPart),
      m_keyTop(keyTop)
{
}

bool CFXProgramPane::ChorusShown() const
{
    // Read from the block on each call, so the fields come and go with the program. Uses of
    // m_speed and m_depth depend on this test: Find gives null for a name the table lacks, so a
    // pane made with chorusPart must have both in its table.
    return m_chorus && HasChorusPart(m_view->state().Block());
}

bool CFXProgramPane::ControlEnabled(int control) const
{
    // Speed and Depth can be reached only while they are shown; the four pad arrows, 0 to 3, are
    // enabled regardless.
    return control == kSpeed || control == kDepth ? ChorusShown() : control >= 0 && control < 4;
}

bool CFXProgramPane::TakesViewFocus() const
{
    return m_chorus ? (m_focus == kSpeed || m_focus == kDepth) : (m_focus == kRight || m_focus == kDown);
}

void CFXProgramPane::Draw(QPainter& p, unsigned)
{
    // A pressed arrow wins over a focused one. Focus on Speed or Depth (4 and 5) lights no arrow.
    const int lit = m_pressed != kPadNone ? m_pressed : m_focus >= 0 && m_focus < 4 ? m_focus : kPadNone;
    p.drawPixmap(kPadOrigin, Art(PadBitmap(lit)));
    DrawText(p, QRect(8, 10, 170, 14), "PROGRAM", false);
    const int index = m_view->state().PresetIndex();
    QString text = QString("Program %1").arg(index);
    if (ChorusShown()) {
        const FxRecord& r = Record();
        const int speed = Clamp127(RecordInt(r, m_speed->value)), depth = Clamp127(RecordInt(r, m_depth->value));
        DrawText(p, QRect(9, 108, 170, 14), "chorus", false);
        DrawText(p, QRect(9, 128, 48, 14), "Speed", m_focus == kSpeed);
        DrawText(p, QRect(100, 128, 48, 14), "Depth", m_focus == kDepth);
        p.fillRect(QRect(58, 142, 17, 15), Qt::black);
        p.fillRect(QRect(145, 142, 35, 15), Qt::black);
        DrawText(p, QRect(58, 142, 17, 15), QString::number(speed), m_focus == kSpeed, Qt::AlignCenter);
        DrawText(p, QRect(145, 142, 35, 15), QString::number(depth), m_focus == kDepth, Qt::AlignCenter);
        text += QString(" Speed %1 Depth %2").arg(speed).arg(depth);
    }
    setAccessibleDescription(text);
}

void CFXProgramPane::SetIndex(int index)
{
    // Callers compare the index first, so a step that goes nowhere does not mark a snapshot as
    // pending.
    if (!m_view->state().Block())
        return;
    m_view->state().SetPresetIndex(index);
    m_view->state().MarkSnapshotPending();
    m_view->RepaintTopBar();
    Invalidate(1);
}

void CFXProgramPane::OpenPopup(bool depth)
{
    CPopupSlider* popup = m_view->popup();
    if (!popup || !m_view->state().Block())
        return;
    // The timer has to be stopped before the popup opens. If it still runs after StopTimer, the
    // method returns before the preset is marked or the focus moved.
    m_view->StopTimer();
    if (m_view->TimerRunning())
        return;
    m_view->MarkEdited();
    const Param* param = depth ? m_depth : m_speed;
    const QSize size = m_view->identity().popupSize;
    SetFocusControl(depth ? kDepth : kSpeed);
    popup->Open(param->value, param->code, QRect(QPoint(depth ? 149 : 55, 186), size));
    // Sends the engine the value the record holds, clamped; this line does not write to the
    // record.
    m_view->SetParamValue(Clamp127(RecordInt(Record(), param->value)), param->code);
}

void CFXProgramPane::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    const bool chorus = ChorusShown();
    // With the chorus part hidden both tests are false, so a left click there falls through to the
    // host drag.
    const bool onSpeed = chorus && SpeedField().contains(pt), onDepth = chorus && DepthField().contains(pt);
    if (e->button() == Qt::RightButton) {
        if (!onSpeed && !onDepth)
            return;
        const int cmd = ShowControlMenu(this, pt.x(), pt.y());
        if (cmd == kCmdConfigureAutomation) {
            const Param* param = onDepth ? m_depth : m_speed;
            m_view->ConfigureParam(param->binding, param->reg);
        } else if (cmd == kCmdShowSelections) {
            m_view->ShowControllerSelections();
        }
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    // The arrow is remembered and repainted as pressed even when PadStep returns the same index,
    // as it can at the end of the range.
    if (const int arrow = PadArrowAt(pt); arrow != kPadNone) {
        m_pressed = arrow;
        const int index = m_view->state().PresetIndex(), next = PadStep(index, arrow);
        if (next != index)
            SetIndex(next);
        Invalidate(1);
        return;
    }
    if (onSpeed || onDepth) {
        OpenPopup(onDepth);
        return;
    }
    BeginHostDrag(e->globalPosition().toPoint());
}

void CFXProgramPane::mouseMoveEvent(QMouseEvent* e) { HostDragMove(e->globalPosition().toPoint()); }

void CFXProgramPane::mouseReleaseEvent(QMouseEvent*)
{
    EndHostDrag();
    // Only a pressed arrow needs a repaint, to show the pad released again.
    if (m_pressed != kPadNone) {
        m_pressed = kPadNone;
        Invalidate(1);
    }
}

void CFXProgramPane::OnKey(FxKey key, QKeyEvent*)
{
    if (!m_view->state().Block())
        return;
    // If the chorus part disappears while Speed or Depth has the focus, control passes to the
    // range test below, which ignores the key.
    if ((m_focus == kSpeed || m_focus == kDepth) && ChorusShown()) {
        const Param* param = m_focus == kSpeed ? m_speed : m_depth;
        const int v = Clamp127(RecordInt(Record(), param->value)), n = StepValue(v, key);
        if (n == v)
            return;
        // Same order as in CFXRowPane::SetRow: record, engine, edited mark, repaint.
        SetRecordInt(Record(), param->value, n);
        m_view->SetParamValue(n, param->code);
        m_view->MarkEdited();
        Invalidate(1);
        return;
    }
    if (m_focus < 0 || m_focus >= 4)
        return;
    const int index = m_view->state().PresetIndex();
    // Keys that match no branch leave next equal to index, so nothing is set. Page Up and Page
    // Down act as the right and left arrows. Up adds one and stops at m_keyTop: with a top of 99
    // it takes 98 to 99 and leaves 99 alone.
    int next = index;
    if (key == FxKey::PageUp)
        next = PadStep(index, kPadRight);
    else if (key == FxKey::PageDown)
        next = PadStep(index, kPadLeft);
    else if ((key == FxKey::Up || key == FxKey::Plus) && index < m_keyTop)
        next = index + 1;
    else if (key == FxKey::Down || key == FxKey::Minus)
        next = PadStep(index, kPadDown);
    if (next != index)
        SetIndex(next);
}

}  // namespace orbi::fxed::modfx
