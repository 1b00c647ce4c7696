// The popup slider and the two panes every editor shares: StereoDryMixer and FXContour.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include "plugins/effects/framework/fx_ui.h"

namespace orbi::fxed {

namespace {
// Record fields the framework's controls use (the same in every editor's record).
constexpr std::size_t kRecGain = 268, kRecEffect = 272, kRecDry = 276, kRecLow = 280, kRecMid = 284, kRecHigh = 288,
                      kRecSplit = 292;
// Bindings lie three bytes apart: the bands sit at 296, 299 and 302, which is why FXContour adds 3
// per band to kRecLowB. The split follows at 305 and the effect level at 308.
constexpr std::size_t kRecLowB = 296, kRecSplitB = 305, kRecEffectB = 308;

// Clamping on every read keeps an out-of-range record value from drawing a thumb or bar beyond its
// track. Inside CPopupSlider the member function of the same name hides this one.
int Value(const FxRecord& r, std::size_t at) { return Clamp127(RecordInt(r, at)); }
}  // namespace

// ---- program pad ----------------------------------------------------------------------------------------------

namespace {
struct PadZone {
    int arrow, bitmap;
    QRect zone;
};
const PadZone kPadZones[] = {{kPadUp, 174, QRect(99, 32, 25, 23)},
                             {kPadRight, 171, QRect(127, 51, 16, 27)},
                             {kPadDown, 173, QRect(102, 78, 20, 20)},
                             {kPadLeft, 172, QRect(79, 49, 20, 30)}};
}  // namespace

// The zones do not overlap, so the order of the table does not affect the result. A point between
// them, such as (112, 65) in the middle of the pad, gives kPadNone.
int PadArrowAt(QPoint p)
{
    for (const PadZone& z : kPadZones)
        if (z.zone.contains(p))
            return z.arrow;
    return kPadNone;
}

// Bitmap 166 serves as the fallback for a value that has no row in the table.
int PadBitmap(int arrow)
{
    for (const PadZone& z : kPadZones)
        if (z.arrow == arrow)
            return z.bitmap;
    return 166;
}

// An index in 0..127 stays in that range: up and down move by 1, right and left by 8. A step whose
// condition fails returns the index unchanged, so 118 goes right to 126 but 119 stays, and 9 goes
// left to 1 but 8 stays.
int PadStep(int index, int arrow)
{
    switch (arrow) {
    case kPadUp:
        return index <= 126 ? index + 1 : index;
    case kPadDown:
        return index > 0 ? index - 1 : index;
    case kPadRight:
        return index < 119 ? index + 8 : index;
    case kPadLeft:
        return index > 8 ? index - 8 : index;
    default:
        return index;
    }
}

// ---- popup slider ------------------------------------------------------------------------------------------

CPopupSlider::CPopupSlider(CEffectEditorView* view)
    : FxSkinnedWnd(view, view, "Depth Slider", 61450, QRect(0, 0, 20, 120))
{
    hide();
}

// Reads the field from the current record each time instead of caching it, so the thumb shows
// whatever the record holds when it is painted.
int CPopupSlider::Value() const { return Clamp127(RecordInt(m_view->state().Current(), m_offset)); }

// One slider serves many fields: the offset says where the value lives in the record and the code
// tells the view which parameter it is. Both must be set before the slider is painted, because
// Draw reads the value through them.
void CPopupSlider::Open(std::size_t recordOffset, int code, QRect r)
{
    m_offset = recordOffset;
    m_code = code;
    setGeometry(r);
    Invalidate(1);
    show();
    raise();
    setFocus();
    // With the mouse grabbed, presses outside the slider arrive here too, and mousePressEvent uses
    // them to close it. Close has to release the grab again.
    grabMouse();
}

void CPopupSlider::Draw(QPainter& p, unsigned)
{
    p.drawPixmap(rect(), Art(207));
    p.drawPixmap(width() > 20 ? 7 : 4, PopupThumbTop(Value()), Art(157));
}

// The shared path for clicks, drags and keys. The value goes into the record and to the view at
// once, so there is no separate commit step when the slider closes.
void CPopupSlider::Change(int value)
{
    SetRecordInt(Record(), m_offset, Clamp127(value));
    m_view->SetParamValue(Clamp127(value), m_code);
    m_view->CodeChanged(m_code);
    Invalidate(1);
}

// Closing never restores an earlier value, since Change has already applied each step; `write`
// only sends the present value once more. Every way of closing comes through here so that the grab
// is released and the view's timer is started.
void CPopupSlider::Close(bool write)
{
    releaseMouse();
    hide();
    if (write)
        m_view->SetParamValue(Value(), m_code);
    if (!m_view->StartTimer())
        orbi::UserPrompt("Set Timer Failed", "", MB_OK | MB_ICONEXCLAMATION);
}

void CPopupSlider::mousePressEvent(QMouseEvent* e)
{
    // The position is relative to the slider and can lie outside its rectangle because of the
    // grab.
    const QPoint pt = e->position().toPoint();
    if (!rect().contains(pt)) {
        Close(true);
        return;
    }
    const int top = PopupThumbTop(Value());
    if (QRect(4, top, 16, 21).contains(pt)) {
        m_drag = true;
        // Remembers where inside the thumb the press landed, so that dragging moves the thumb with
        // the pointer instead of jumping its top to it.
        m_dragOffset = pt.y() - top;
        return;
    }
    Change(PopupValueAt(pt.y()));
}

void CPopupSlider::mouseMoveEvent(QMouseEvent* e)
{
    if (m_drag)
        Change(PopupDragValue(m_dragOffset + 5, int(e->position().y())));
}

void CPopupSlider::mouseReleaseEvent(QMouseEvent*) { m_drag = false; }

void CPopupSlider::keyPressEvent(QKeyEvent* e)
{
    const FxKey key = KeyOf(e);
    // These keys close the slider but keep the value it has reached; they are not an undo.
    if (key == FxKey::Tab || key == FxKey::Escape || key == FxKey::BackTab) {
        Close(false);
        return;
    }
    const int v = StepValue(Value(), key);
    // A key that leaves the value as it was must not reach Change, which would notify the view of
    // a change that did not happen.
    if (v != Value())
        Change(v);
}

void CPopupSlider::focusOutEvent(QFocusEvent*)
{
    // Focus also leaves when Close hides the slider. The visibility test stops that from running
    // Close a second time and starting the timer twice.
    if (isVisible())
        Close(false);
}

// ---- StereoDryMixer ------------------------------------------------------------------------------------------

CStereoDryMixer::CStereoDryMixer(CEffectEditorView* view, QWidget* parent)
    : FxSkinnedWnd(view, parent, "StereoDryMixer", 61447, QRect(0, 212, 201, 194))
{
}

// The record holds a gain code, not a fader position. This converts it for drawing and hit tests,
// and SetInput converts the other way.
int CStereoDryMixer::InputPosition() { return InputPositionOfCode(RecordInt(Record(), kRecGain)); }

// Mask bits: 2 is the input fader, 4 the effect fader, 8 the dry fader and 0x20 the switches with
// the clip lamp. A mask of ~0u paints the whole pane without clearing or clipping here.
void CStereoDryMixer::Draw(QPainter& p, unsigned mask)
{
    // A part's area holds pieces of its neighbours (the switches and the clip lamp lie across
    // the faders, the faders' tops in the switches' row): each area asked for gets its
    // background, then everything is drawn again within those areas only.
    p.save();
    if (mask != ~0u) {
        QRegion cleared;
        for (auto [bit, area] : {std::pair{2u, QRect(10, 18, 50, 172)}, {4u, QRect(66, 18, 56, 172)},
                                 {8u, QRect(122, 18, 56, 172)}, {0x20u, QRect(8, 33, 160, 50)}})
            if (mask & bit) {
                DrawBackground(p, area);
                cleared += area;
            }
        p.setClipRegion(cleared);
        // After the clip is set the mask widens to everything, so neighbours that reach into a
        // cleared area are restored. If no known bit was set there is nothing to repair and
        // nothing is drawn.
        mask = cleared.isEmpty() ? 0u : ~0u;
    }
    const FxRecord& r = Record();
    // What the faders show, for assistive tools.
    setAccessibleDescription(QString("Input %1 Effect %2 Dry %3")
                                 .arg(QString::fromStdString(InputGainText(InputPosition(), m_view->identity().paddedGainText)))
                                 .arg(Value(r, kRecEffect))
                                 .arg(Value(r, kRecDry)));
    if (mask & 2) {
        DrawText(p, QRect(22, 21, 40, 12), "Input", m_focus == kInput);
        // Positions 0..127 map to 0..90 pixels of travel, so the piece is drawn at y 152 for 0 and
        // at y 62 for 127. The 21-pixel hit area in mousePressEvent starts at 145 - b and covers
        // these ten rows.
        const int b = InputPosition() * 90 / 127;
        p.drawPixmap(36, 152 - b, Art(213), 0, m_focus == kInput ? 10 : 0, 16, 10);
        p.drawPixmap(15, 176, Art(197));
        DrawText(p, QRect(17, 177, 31, 10), QString::fromStdString(InputGainText(InputPosition(), m_view->identity().paddedGainText)), false, Qt::AlignCenter);
    }
    const struct {
        unsigned bit;
        int control, x, bar, box, text;
        std::size_t field;
        const char* label;
        int labelX;
    } faders[] = {{4, kEffect, 88, 69, 72, 82, kRecEffect, "Effect", 78}, {8, kDry, 144, 125, 128, 137, kRecDry, "Dry", 134}};
    for (const auto& f : faders) {
        if (!(mask & f.bit))
            continue;
        const int v = Value(r, f.field);
        DrawText(p, QRect(f.labelX, 21, 44, 12), f.label, m_focus == f.control);
        p.drawPixmap(f.x, 65, Art(159));
        // The same 90-pixel travel as the input fader: a value of 65 gives 46, so the thumb's top
        // is at y 99. mousePressEvent repeats this formula for its hit test, so the two have to
        // change together.
        p.drawPixmap(f.x + 2, 145 - v * 90 / 127, Art(m_focus == f.control ? 157 : 133));
        p.drawPixmap(f.bar, 70, Art(131), 0, 0, 9, 100);
        // The lit column grows upwards from y 170. A value of 65 gives n = 50, so the lower 50
        // rows of the lit strip, from source row 50, are drawn at y 120 over the unlit bar.
        const int n = MulDiv(v, 100, 130);
        if (n > 0)
            p.drawPixmap(f.bar + 2, 170 - n, Art(131), 15, 100 - n, 9, n);
        p.drawPixmap(f.box, 176, Art(197));
        DrawText(p, QRect(f.text - 8, 177, 28, 10), QString::number(v), false, Qt::AlignCenter);
    }
    if (mask & 0x20) {
        // Six switches form three pairs, each switch being one int in the record, four bytes after
        // the one before. SwitchAt uses the same x positions, so both lists must stay equal.
        const int xs[6] = {16, 36, 73, 93, 129, 149};
        for (int i = 0; i < 6; ++i) {
            const bool on = RecordInt(r, m_layout.switches + 4u * unsigned(i)) != 0;
            const QRect cell = m_view->identity().switchCell;
            p.drawPixmap(QRect(xs[i], cell.top(), cell.width(), cell.height()), Art(i % 2 ? 191 : 189),
                         QRect(0, on ? 0 : 16, 16, 16));
        }
        const bool clip = Block() && (LoadWord(Block(), kModeWord) & 0x10u);
        p.drawPixmap(10, 58, Art(214), 0, clip ? 0 : 17, 17, 17);
        DrawText(p, QRect(30, 60, 70, 20), "Clip", false);
    }
    p.restore();
}

// The cell is shifted by the x position here, while Draw places it at that x directly, so the two
// agree when switchCell starts at x 0. Returns -1 when no switch is hit.
int CStereoDryMixer::SwitchAt(QPoint pt) const
{
    const int xs[6] = {16, 36, 73, 93, 129, 149};
    for (int i = 0; i < 6; ++i)
        if (m_view->identity().switchCell.translated(xs[i], 0).contains(pt))
            return i;
    return -1;
}

// Takes a fader position and stores the matching gain code, so the record and the view both
// receive the code, as parameter 1.
void CStereoDryMixer::SetInput(int position)
{
    const int code = InputGainCode(position);
    SetRecordInt(Record(), kRecGain, code);
    m_view->SetParamValue(code, 1);
    m_view->MarkEdited();
    Invalidate(2);
}

// Any control other than kEffect is treated as the dry level. Record and view get the same clamped
// value, as parameter 2 or 3, and just that fader is asked to repaint.
void CStereoDryMixer::SetLevel(int control, int value)
{
    const bool effect = control == kEffect;
    SetRecordInt(Record(), effect ? kRecEffect : kRecDry, Clamp127(value));
    m_view->SetParamValue(Clamp127(value), effect ? 2 : 3);
    m_view->MarkEdited();
    Invalidate(effect ? 4 : 8);
}

// Packs each pair of record switches into one byte of the engine block: 0x20 for the first, 0x40
// for the second, 0x60 for both. Without a block the record alone keeps the state.
void CStereoDryMixer::WriteSwitches()
{
    std::uint8_t* b = Block();
    if (!b)
        return;
    for (int i = 0; i < 3; ++i) {
        const bool l = RecordInt(Record(), m_layout.switches + 8u * unsigned(i)) != 0;
        const bool r = RecordInt(Record(), m_layout.switches + 8u * unsigned(i) + 4) != 0;
        StoreByte(b, m_layout.switchBytes[i], static_cast<std::uint8_t>((l ? 0x20 : 0) | (r ? 0x40 : 0)));
    }
}

void CStereoDryMixer::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    const bool onEffect = pt.x() >= 88 && pt.x() <= 108 && pt.y() >= 65 && pt.y() <= 178;
    const bool onDry = pt.x() >= 144 && pt.x() <= 164 && pt.y() >= 65 && pt.y() <= 178;
    if (e->button() == Qt::RightButton) {
        // Only the effect and dry faders open the menu; a right click elsewhere does nothing.
        if (!onEffect && !onDry)
            return;
        const int cmd = ShowControlMenu(this, pt.x(), pt.y());
        if (cmd == kCmdConfigureAutomation)
            m_view->ConfigureParam(onEffect ? kRecEffectB : m_layout.dryBinding, onEffect ? m_layout.effectReg : m_layout.dryReg);
        else if (cmd == kCmdShowSelections)
            m_view->ShowControllerSelections();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    // Switches are tested before the faders because they lie across the fader columns; tested
    // later, their clicks would move a level. The press is only noted here, and the toggle waits
    // for the release.
    if (int s = SwitchAt(pt); s >= 0) {
        m_pressedSwitch = s;
        return;
    }
    if (pt.x() >= 32 && pt.x() <= 52 && pt.y() >= 65 && pt.y() <= 178) {
        SetFocusControl(kInput);
        const int b = InputPosition() * 90 / 127;
        if (QRect(32, 145 - b, 16, 21).contains(pt)) {
            // m_drag is 0 when idle, 1 for input, 2 for effect and 3 for dry. A press on the thumb
            // starts a drag and changes no value, while a press elsewhere in the column jumps to
            // that place.
            m_drag = 1;
            m_dragOffset = pt.y() - (145 - b);
        } else {
            SetInput(InputClickPosition(pt.y(), m_view->identity().inputZones));
        }
        return;
    }
    if (onEffect || onDry) {
        const int control = onEffect ? kEffect : kDry;
        SetFocusControl(control);
        const int a = Value(Record(), onEffect ? kRecEffect : kRecDry) * 90 / 127;
        if (QRect(onEffect ? 88 : 144, 145 - a, 20, 21).contains(pt)) {
            m_drag = onEffect ? 2 : 3;
            m_dragOffset = pt.y() - (145 - a);
        } else {
            SetLevel(control, FaderClickValue(pt.y()));
        }
        return;
    }
    // A press that hit no control drags through the host instead, which is why this comes last.
    BeginHostDrag(e->globalPosition().toPoint());
}

void CStereoDryMixer::mouseMoveEvent(QMouseEvent* e)
{
    // While a host drag takes the movement, no fader may react to it.
    if (HostDragMove(e->globalPosition().toPoint()))
        return;
    const int y = int(e->position().y());
    if (m_drag == 1)
        SetInput(InputStepPosition(FaderDragValue(m_dragOffset + 55, y)));
    else if (m_drag == 2 || m_drag == 3)
        SetLevel(m_drag == 2 ? kEffect : kDry, FaderDragValue(m_dragOffset + 55, y));
}

// A switch toggles only when the button is released over the one that was pressed, so sliding off
// cancels it. The record is flipped before WriteSwitches, which builds the engine bytes from the
// record.
void CStereoDryMixer::mouseReleaseEvent(QMouseEvent* e)
{
    EndHostDrag();
    m_drag = 0;
    if (m_pressedSwitch >= 0 && SwitchAt(e->position().toPoint()) == m_pressedSwitch) {
        const std::size_t at = m_layout.switches + 4u * unsigned(m_pressedSwitch);
        SetRecordInt(Record(), at, RecordInt(Record(), at) ? 0 : 1);
        m_view->MarkEdited();
        WriteSwitches();
        Invalidate(0x20);
    }
    m_pressedSwitch = -1;
}

void CStereoDryMixer::OnKey(FxKey key, QKeyEvent*)
{
    if (m_focus == kInput) {
        SetInput(InputKeyPosition(InputPosition(), key));
    } else if (m_focus == kEffect || m_focus == kDry) {
        const int v = Value(Record(), m_focus == kEffect ? kRecEffect : kRecDry);
        // Keys that do not move the level are dropped here, so they do not mark the program as
        // edited.
        if (StepValue(v, key) != v)
            SetLevel(m_focus, StepValue(v, key));
    }
}

// ---- FXContour ------------------------------------------------------------------------------------------------

CFXContour::CFXContour(CEffectEditorView* view, QWidget* parent)
    : FxSkinnedWnd(view, parent, "FXContour", 61448, QRect(201, 234, 381, 172))
{
}

namespace {
// The four tables are indexed by band: 0 is L, 1 is M and 2 is H. The codes are the parameter
// numbers passed to SetParamValue.
constexpr int kBandX[3] = {25, 50, 75};  // L, M, H
constexpr std::size_t kBandField[3] = {kRecLow, kRecMid, kRecHigh};
constexpr int kBandCode[3] = {4, 5, 6};
constexpr const char* kBandLabel[3] = {"L", "M", "H"};
// Focus control of a band: split 0, H 1, M 2, L 3.
constexpr int kBandFocus[3] = {CFXContour::kLow, CFXContour::kMid, CFXContour::kHigh};
}  // namespace

// Mask bits 2, 4 and 8 stand for the L, M and H faders. The graph depends on every level and on
// the split, so any bit in 0x1e redraws it.
void CFXContour::Draw(QPainter& p, unsigned mask)
{
    const FxRecord& r = Record();
    for (int band = 0; band < 3; ++band) {
        if (!(mask & (2u << band)))
            continue;
        const int x = kBandX[band];
        DrawBackground(p, QRect(x - 8, 4, 26, 150));
        const bool focused = m_focus == kBandFocus[band];
        DrawText(p, QRect(x, 6, 12, 12), kBandLabel[band], focused);
        p.drawPixmap(x, 21, Art(141));
        const int v = Value(r, kBandField[band]);
        // The lit part rises from y 128. A value of 100 gives d = 82: the piece starts at y 46,
        // takes source row 5 and is 102 high. Above d = 87 the source row would turn negative,
        // hence the max.
        const int d = MulDiv(v, 107, 130);
        if (v > 0)
            p.drawPixmap(x + 10, 128 - d, Art(196), 0, std::max(0, 87 - d), 8, d + 20);
        p.drawPixmap(x, 128 - BandOffset(v), Art(focused ? 160 : 144));
    }
    if (mask & 0x1e) {
        DrawBackground(p, QRect(100, 15, 275, 140));
        p.fillRect(QRect(110, 21, 255, 107), Qt::black);
        // The split moves left as it grows. At 0 the L band spans 110 to 280 and M has no width;
        // at 127, s is 170, so M spans 110 to 280 and L vanishes. H keeps 280 to 365.
        const int s = MulDiv(Value(r, kRecSplit), 170, 127);
        const int bands[3][2] = {{110, 280 - s}, {280 - s, 280}, {280, 365}};
        const int levels[3] = {Value(r, kRecLow), Value(r, kRecMid), Value(r, kRecHigh)};
        for (int b = 0; b < 3; ++b) {
            const int h = MulDiv(levels[b], 107, 130);
            const int w = bands[b][1] - bands[b][0];
            if (h > 0 && w > 0)
                p.drawPixmap(QRect(bands[b][0], 128 - h, w, h), Art(199));
        }
        p.setPen(QPen(Qt::white, 1, Qt::DotLine));
        p.drawLine(280, 128, 280, 21);
        p.drawLine(280 - s, 121, 280 - s, 21);
        p.drawPixmap(278 - s, 118, Art(m_focus == kSplit ? 161 : 145));
    }
}

// The thumb area is widened by 6 pixels at the sides and 4 above and below, which still leaves
// gaps between the bands. With thumbOnly false the fader's track counts too, as the right-click
// menu needs.
int CFXContour::BandAt(QPoint pt, bool thumbOnly) const
{
    for (int band = 0; band < 3; ++band) {
        const int x = kBandX[band];
        const int top = 128 - BandOffset(Value(m_view->state().Current(), kBandField[band]));
        if (QRect(x, top, 10, 20).adjusted(-6, -4, 6, 4).contains(pt))
            return band;
        if (!thumbOnly && pt.x() >= x && pt.x() <= x + 8 && pt.y() >= 21 && pt.y() <= 128)
            return band;
    }
    return -1;
}

// Uses the same 278 - s as Draw and widens the small thumb by 8 and 4 pixels to make it easier to
// grab.
QRect CFXContour::SplitHit() const
{
    const int s = MulDiv(Value(m_view->state().Current(), kRecSplit), 170, 127);
    return QRect(278 - s, 118, 7, 15).adjusted(-8, -4, 8, 4);
}

void CFXContour::SetBand(int band, int value)
{
    SetRecordInt(Record(), kBandField[band], Clamp127(value));
    m_view->SetParamValue(Clamp127(value), kBandCode[band]);
    m_view->MarkEdited();
    // 0x1e contains all three band bits, so one level change repaints the three faders and the
    // graph together.
    Invalidate((2u << band) | 0x1e);
}

void CFXContour::SetSplit(int value)
{
    SetRecordInt(Record(), kRecSplit, Clamp127(value));
    m_view->SetParamValue(Clamp127(value), 7);
    m_view->MarkEdited();
    Invalidate(0x1e);
}

void CFXContour::mousePressEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::RightButton) {
        const int band = BandAt(pt, false);
        // Where the split and a band are both hit, the split is chosen below. The band can be -1
        // only when the split was hit, so its offset is not used in that case.
        const bool split = SplitHit().contains(pt);
        if (band < 0 && !split)
            return;
        const int cmd = ShowControlMenu(this, pt.x(), pt.y());
        const std::uint32_t bandReg[3] = {m_layout.lowReg, m_layout.midReg, m_layout.highReg};
        if (cmd == kCmdConfigureAutomation)
            m_view->ConfigureParam(split ? kRecSplitB : kRecLowB + 3u * unsigned(band),
                                   split ? m_layout.splitReg : bandReg[band < 0 ? 0 : band]);
        else if (cmd == kCmdShowSelections)
            m_view->ShowControllerSelections();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    if (SplitHit().contains(pt)) {
        // m_drag holds the band number 0 to 2, 3 for the split and -1 when idle. The split needs
        // no drag offset because its value comes straight from the pointer's x.
        m_drag = 3;
        SetFocusControl(kSplit);
        return;
    }
    // Only the thumb takes a left press; a press on the bare track falls through to the host drag.
    if (const int band = BandAt(pt, true); band >= 0) {
        m_drag = band;
        m_dragOffset = pt.y() - (128 - BandOffset(Value(Record(), kBandField[band])));
        SetFocusControl(kBandFocus[band]);
        return;
    }
    BeginHostDrag(e->globalPosition().toPoint());
}

void CFXContour::mouseMoveEvent(QMouseEvent* e)
{
    if (HostDragMove(e->globalPosition().toPoint()))
        return;
    const QPoint pt = e->position().toPoint();
    if (m_drag == 3)
        SetSplit(SplitValueAt(pt.x()));
    else if (m_drag >= 0)
        SetBand(m_drag, BandDragValue(m_dragOffset + 21, pt.y()));
}

void CFXContour::mouseReleaseEvent(QMouseEvent*)
{
    EndHostDrag();
    m_drag = -1;
}

void CFXContour::OnKey(FxKey key, QKeyEvent*)
{
    if (m_focus == kSplit) {
        const int v = Value(Record(), kRecSplit);
        if (StepValue(v, key) != v)
            SetSplit(StepValue(v, key));
        return;
    }
    // At most one band has the focus, so the loop changes no more than one level.
    for (int band = 0; band < 3; ++band)
        if (m_focus == kBandFocus[band]) {
            const int v = Value(Record(), kBandField[band]);
            if (StepValue(v, key) != v)
                SetBand(band, StepValue(v, key));
        }
}

}  // namespace orbi::fxed
