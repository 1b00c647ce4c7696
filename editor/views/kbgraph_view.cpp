/*
 * Shows the keyboard graph and turns user input into calls on KeyboardGraphModel, which holds the
 * scroll, selection, drag mode and layout. Mouse events go to the model, which answers with
 * effects that Apply carries out; painting then reads the model again and draws into a buffer
 * pixmap. UpdateChildren copies the model's state to the buttons and the trackbar, so it has to
 * follow changes that affect them. Popup choices are not acted on here but sent as command events
 * to the parent or the top-level window, which calls back.
 */
#include "editor/views/kbgraph_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <algorithm>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/views/custom_controls.h"
#include "editor/views/editor_shell.h"
#include "editor/views/kbgraph_art.h"
#include "editor/views/kbgraph_region_dlg.h"
#include "host/core/ui/kit.h"
#include "instfile/vox.h"
#include "platform/registry/registry.h"

namespace orbiedit {

using orbi::host::ui::SetControlId;

namespace {

// Ten octaves cover notes 0 to 119; the partial bitmap adds the last eight, 120 to 127.
constexpr int kOctaves = 10;  // full octaves before the partial one
// Rows of the playing marks, with exclusive bottoms: a black key's mark covers rows 26 to 37; a
// white key's covers 26 to 38 at column width and 39 to 47 at its widened width.
constexpr int kMarkTop = 26;
constexpr int kBlackMarkBottom = 38;
constexpr int kWhiteSplit = 39;
constexpr int kWhiteMarkBottom = 48;
constexpr QRgb kHatchRed = 0xFFFF6E6E;  // RGB(255,110,110)
constexpr QRgb kGrey = 0xFFC0C0C0;
// The parameter for which PaintGraph also draws the values of the other velocity cases.
constexpr int kUpperVelocity = 30;

// Reads the same three values the destructor writes, so a change to a name or meaning has to be
// made in both places.
KbGraphSettings ReadGraphSettings()
{
    KbGraphSettings s;
    s.keyWidth = static_cast<int>(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "KeyWidth", 7));
    s.keyScroll = static_cast<int>(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "KeyScroll", 0));
    s.midiSelect = orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "MidiSelect", 0) != 0;
    return s;
}

// Shift and Ctrl held together give kKbShift | kKbCtrl; other modifiers, such as the keypad flag,
// are dropped before the model sees them.
unsigned Modifiers(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? kKbShift : 0u) | (m & Qt::ControlModifier ? kKbCtrl : 0u) |
           (m & Qt::AltModifier ? kKbAlt : 0u);
}

KbPoint At(const QMouseEvent* e) { return {e->position().toPoint().x(), e->position().toPoint().y()}; }

// Built from width and height because QRect's right() is inclusive: left 10 and width 5 give
// right() 14, not 15.
QRect ToQRect(const KbRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

void Frame3D(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    p.setPen(topLeft);
    p.drawLine(r.left(), r.top(), r.right(), r.top());
    p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    // Drawn second, so the dark colour takes the two corners both pairs of lines share.
    p.setPen(bottomRight);
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

}  // namespace

// The model is made first, from the stored settings, because the rest of the constructor reads it.
// The bitmaps need its key width, and UpdateChildren touches every child control, so it can only
// run once they all exist.
CKeyboardGraph::CKeyboardGraph(ParamDisplayTable& table, IRegionNoticeSink& sink, QWidget* parent)
    : QWidget(parent),
      m_model(std::make_unique<KeyboardGraphModel>(table, sink, this, KbGraphPreferences{}, ReadGraphSettings())),
      m_dialogPrompt(std::make_unique<RegionPropertiesDialogPrompt>(this))
{
    setObjectName(QStringLiteral("KeyboardGraph"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves would arrive only while a button is held, and the cursor could not
    // change as the mouse passes over a bar.
    setMouseTracking(true);
    // Qt no longer clears the widget before painting, so paintEvent has to cover every pixel it is
    // asked for; it does so by copying from the buffer.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_zoomOut = new QToolButton(this);
    m_zoomIn = new QToolButton(this);
    SetControlId(m_zoomOut, kIdKbZoomOut);
    SetControlId(m_zoomIn, kIdKbZoomIn);
    m_zoomOut->setIcon(KbZoomIcon(false));
    m_zoomIn->setIcon(KbZoomIcon(true));
    // The buttons refuse the focus so that a click on them does not take it from the graph, which
    // shows its focus in its colours and needs it for the arrow keys.
    for (QToolButton* b : {m_zoomOut, m_zoomIn})
        b->setFocusPolicy(Qt::NoFocus);
    connect(m_zoomOut, &QToolButton::clicked, this, [this] { OnZoom(false); });
    connect(m_zoomIn, &QToolButton::clicked, this, [this] { OnZoom(true); });

    m_paramCaption = new CCaptionButton(this);
    m_dragCaption = new CCaptionButton(this);
    SetControlId(m_paramCaption, kIdKbParamCaption);
    SetControlId(m_dragCaption, kIdKbDragCaption);
    for (CCaptionButton* b : {m_paramCaption, m_dragCaption}) {
        b->SetDropArrow(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_paramCaption, &QPushButton::clicked, this, &CKeyboardGraph::PopupParams);
    connect(m_dragCaption, &QPushButton::clicked, this, &CKeyboardGraph::PopupDragMethods);

    m_midiButton = new QToolButton(this);
    SetControlId(m_midiButton, kIdKbMidiSelect);
    m_midiButton->setFocusPolicy(Qt::NoFocus);
    m_midiButton->setIconSize(QSize(44, 28));
    connect(m_midiButton, &QToolButton::clicked, this, [this] {
        m_model->SetMidiSelect(!m_model->MidiSelect());
        UpdateChildren();
        setFocus();
    });

    m_trackbar = new QSlider(Qt::Vertical, this);
    SetControlId(m_trackbar, kIdKbTrackbar);
    m_trackbar->setTickPosition(QSlider::NoTicks);
    m_trackbar->setInvertedAppearance(true);  // the minimum at the top
    m_trackbar->setFocusPolicy(Qt::NoFocus);
    // actionTriggered is sent for user actions before the slider's value changes, which gives the
    // model the chance to decide the final position. Setting the value from UpdateChildren does
    // not send it.
    connect(m_trackbar, &QSlider::actionTriggered, this, &CKeyboardGraph::OnTrackbarAction);

    m_handle = KbHandleIcon();
    LoadKeyBitmaps();
    UpdateChildren();
}

CKeyboardGraph::~CKeyboardGraph()
{
    // Settings reach the registry only here, so if several graphs are open, the one destroyed last
    // decides what is kept.
    const KbGraphSettings s = m_model->Settings();
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "KeyWidth", static_cast<DWORD>(s.keyWidth));
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "KeyScroll", static_cast<DWORD>(s.keyScroll));
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "MidiSelect", s.midiSelect ? 1 : 0);
}

// Has to run again after each change of key width, since PaintStrip places the octaves by the
// current width and expects bitmaps made for it.
void CKeyboardGraph::LoadKeyBitmaps()
{
    m_octave = KbKeyBitmap(m_model->KeyWidth(), false);
    m_partial = KbKeyBitmap(m_model->KeyWidth(), true);
}

QRect CKeyboardGraph::StripRect() const { return ToQRect(m_model->Layout().strip); }
QRect CKeyboardGraph::GraphRect() const { return ToQRect(m_model->Layout().graph); }

void CKeyboardGraph::UpdateChildren()
{
    const KbGraphLayout& l = m_model->Layout();
    m_zoomOut->setGeometry(ToQRect(l.zoomOut));
    m_zoomIn->setGeometry(ToQRect(l.zoomIn));
    m_paramCaption->setGeometry(ToQRect(l.paramCaption));
    m_dragCaption->setGeometry(ToQRect(l.dragCaption));
    // Two pixels smaller on each side than the layout's cell, which leaves room for the frame
    // paintEvent draws around it.
    m_midiButton->setGeometry(ToQRect(l.midiButton).adjusted(2, 2, -2, -2));
    m_trackbar->setGeometry(ToQRect(l.trackbar));
    m_midiButton->setIcon(QIcon(QPixmap::fromImage(KbMidiSelectBitmap(m_model->MidiSelect()))));
    m_paramCaption->setText(QString::fromStdString(EditorString(IDS_PARAMETER_BASE + m_model->DisplayParam())));
    m_dragCaption->setText(QString::fromStdString(EditorString(IDS_DRAG_METHOD_BASE + m_model->DragMethod())));
    m_trackbar->setVisible(m_model->TrackbarVisible());
    if (m_model->TrackbarVisible()) {
        const QSignalBlocker block(m_trackbar);
        // The range goes first because the slider clamps its value to the range in force; a new
        // position could otherwise be cut to the old parameter's limits.
        m_trackbar->setRange(m_model->TrackbarMinimum(), m_model->TrackbarMaximum());
        m_trackbar->setValue(m_model->TrackbarPosition());
    }
}

// --- What the region view calls ---------------------------------------------------------------------

void CKeyboardGraph::SetDocument(CZrDoc* doc, bool keepScroll)
{
    // The child controls are not refreshed here; CKbGraphHost follows this call with
    // SetDisplayParam, which does that.
    m_model->SetDocument(doc, keepScroll);
    if (m_model->Instrument())
        update();
}

void CKeyboardGraph::SetDisplayParam(int param)
{
    m_model->SetDisplayParam(param);
    UpdateChildren();
    update();
}

void CKeyboardGraph::SetDragMethod(int method)
{
    m_model->SetDragMethod(method);
    UpdateChildren();
    update();
}

void CKeyboardGraph::SetCaseMask(std::uint32_t mask)
{
    m_model->SetCaseMask(mask);
    update();
}

void CKeyboardGraph::SetCurrentCase(int caseIndex, bool reset)
{
    m_model->SetCurrentCase(caseIndex, reset);
    update();
}

void CKeyboardGraph::InvalidateRegionBar(int region)
{
    int low = 0, high = 0;
    m_model->ColumnKeys(region, low, high);
    const int kw = m_model->KeyWidth();
    // The region's own keys plus one key on either side, for the edge line and the handle that
    // reach past the column. Keys 60 to 64 at width 7 give 7 * 7 = 49 pixels, starting 7 pixels
    // left of note 60.
    update(QRect(m_model->NoteX(low) - kw, GraphRect().top(), (high - low + 3) * kw, GraphRect().height()));
}

void CKeyboardGraph::SelectRegions(const RegionSelection& set)
{
    m_model->SelectRegions(set);
    update();
}

void CKeyboardGraph::DeleteSelectedRegions()
{
    m_model->DeleteSelectedRegions();
    update();
}

void CKeyboardGraph::EditRegionProperties()
{
    // A prompt that was set takes the place of the built-in dialog; the double click chooses the
    // same way.
    m_model->EditRegionProperties(m_prompt ? *m_prompt : *m_dialogPrompt);
    update();
}

CVoxRegion* CKeyboardGraph::InsertRegionAtNote(int poolWave)
{
    CVoxRegion* region = m_model->InsertRegionAtNote(poolWave);
    update();
    return region;
}

// Limits the update to the strip, which paintEvent recognises and answers without redrawing the
// graph and the axis.
void CKeyboardGraph::RefreshKeyboard() { update(StripRect()); }

void CKeyboardGraph::OnMonitorNote(int note)
{
    if (m_model->OnMonitorNote(note))
        update();
}

void CKeyboardGraph::ScrollToKey(int key)
{
    m_model->ScrollToKey(key);
    update();
}

void CKeyboardGraph::MonitorTick()
{
    // The strip is refreshed on each tick because the marks can change while the highest note
    // stays the same, as when a lower note of a chord is released. The model hears only about
    // changes of the highest note.
    RefreshKeyboard();
    const int note = KeyboardGraphModel::HighestPlayingNote(m_monitor);
    if (note != m_lastMonitorNote) {
        m_lastMonitorNote = note;
        OnMonitorNote(note);
    }
}

// --- Painting ------------------------------------------------------------------------------------

void CKeyboardGraph::resizeEvent(QResizeEvent*)
{
    // The model has to know the new size first, as UpdateChildren places the controls by the
    // layout computed from it. The new pixmap has no defined content, so the next paint must be a
    // full one.
    m_model->SetClientSize(width(), height(), kKbStripHeight);
    m_buffer = QPixmap(size());
    m_bufferValid = false;
    UpdateChildren();
}

void CKeyboardGraph::paintEvent(QPaintEvent* event)
{
    if (m_buffer.size() != size()) {
        m_buffer = QPixmap(size());
        m_bufferValid = false;
    }
    // The short path needs a buffer that was painted in full before and a dirty area wholly inside
    // the strip. Qt merges pending updates, so a strip refresh joined with any other one spans
    // more than the strip and redraws everything. A partial update elsewhere also redraws the
    // whole buffer and only limits what is copied to the screen.
    const bool stripOnly = m_bufferValid && StripRect().contains(event->rect());
    {
        // The inner block ends this painter before the buffer is used as a source for the screen.
        QPainter p(&m_buffer);
        if (!stripOnly)
            p.fillRect(rect(), QColor::fromRgb(hasFocus() ? kKbBackgroundFocused : kKbBackground));
        PaintStrip(p);
        if (!stripOnly) {
            PaintGraph(p);
            PaintAxis(p);
            const KbGraphLayout& l = m_model->Layout();
            const QColor face = palette().color(QPalette::Button);
            // These areas lie partly or, with the trackbar hidden, wholly outside the child
            // controls, so the graph paints their ground itself.
            p.fillRect(ToQRect(l.trackbar), face);
            p.fillRect(ToQRect(l.midiButton), face);
            Frame3D(p, ToQRect(l.midiButton), palette().color(QPalette::Light), palette().color(QPalette::Dark));
            p.setPen(palette().color(QPalette::Light));
            p.drawLine(0, height() - 1, width() - 1, height() - 1);
            m_bufferValid = true;
        }
    }
    QPainter screen(this);
    screen.drawPixmap(event->rect(), m_buffer, event->rect());
}

void CKeyboardGraph::PaintStrip(QPainter& p)
{
    const KeyboardGraphModel& m = *m_model;
    const QRect strip = StripRect();
    const int kw = m.KeyWidth(), scroll = m.Scroll(), top = strip.top();
    p.save();
    p.setClipRect(strip);
    // Octave i starts at i * 12 key widths less the scroll: at width 7, octave 5 begins at 420 -
    // scroll and the partial one at 840 - scroll.
    for (int i = 0; i < kOctaves; ++i)
        p.drawImage(i * 12 * kw - scroll, top, m_octave);
    p.drawImage(kOctaves * 12 * kw - scroll, top, m_partial);
    p.setPen(QColor(255, 0, 0));
    p.drawLine(m.NoteX(60), top, m.NoteX(60), top + kKbStripHeight);
    QFont font = p.font();
    font.setPixelSize(8);
    p.setFont(font);
    p.setPen(Qt::black);
    // Each number starts half way through its octave: for a = 5 at width 7, 11 * 6 * 7 = 462, the
    // left edge of note 66. That octave holds note 60, so it gets the middle C octave's number and
    // the others count from it.
    for (int a = 0; a <= kOctaves; ++a)
        p.drawText(QRect((2 * a + 1) * 6 * kw - scroll, 16, 6 * kw, 9), Qt::AlignLeft | Qt::AlignTop,
                   QString::number(CVoxWave::GetMiddleCOctave() + a - 5));
    if (m_monitor) {
        // The table is read directly during painting and needs an entry for each of the kKbNotes
        // notes; a nonzero entry means the note is playing.
        for (int n = 0; n < kKbNotes; ++n) {
            if (m_monitor[n] == 0)
                continue;
            // The mark starts one pixel in, keeping the line at the note's left edge, and x2 is
            // exclusive: at width 7 a black key's mark is 6 pixels wide.
            const int x1 = m.NoteX(n) + 1, x2 = m.NoteX(n + 1);
            if (IsBlackKey(n)) {
                p.fillRect(QRect(QPoint(x1, kMarkTop), QPoint(x2 - 1, kBlackMarkBottom - 1)), QColor::fromRgb(kKbPlayingBlack));
            } else {
                // The same widening as in KbKeyBitmap, so the lower part of the mark fills the
                // painted key between the black keys.
                const KeyWidening w = WhiteKeyWidening(kw, n);
                const QColor c = QColor::fromRgb(kKbPlayingWhite);
                p.fillRect(QRect(QPoint(x1, kMarkTop), QPoint(x2 - 1, kWhiteSplit - 1)), c);
                p.fillRect(QRect(QPoint(x1 - w.left, kWhiteSplit), QPoint(x2 + w.right - 1, kWhiteMarkBottom - 1)), c);
            }
        }
    }
    p.restore();
}

// Paints from back to front: columns, grey lines of other values, blue bars, handles, the dragged
// value's text and the selection band. Without an instrument only the background stays.
void CKeyboardGraph::PaintGraph(QPainter& p)
{
    const KeyboardGraphModel& m = *m_model;
    CVoxInstrument* inst = m.Instrument();
    if (!inst)
        return;
    const QRect graph = GraphRect();
    const CVoxRegion* current = m.CurrentRegion();
    const bool focused = hasFocus();
    const QColor edge = focused ? QColor(Qt::black) : palette().color(QPalette::Dark);
    const QColor face = palette().color(QPalette::Button);
    p.save();
    p.setClipRect(graph);
    p.setBrushOrigin(-m.Scroll(), 0);  // the hatches scroll with the columns
    // The selection is asked only for the first kKbNotes regions; any region beyond them is drawn
    // as unselected.
    const int count = std::min(inst->GetRegionCount(), kKbNotes);
    // Selected columns are drawn in a second pass so that they and their edges come out on top. A
    // column's right edge lies on the first pixel of its neighbour, which would otherwise paint
    // over it.
    for (const bool selectedPass : {false, true}) {
        for (int i = 0; i < inst->GetRegionCount(); ++i) {
            const bool selected = i < count && m.IsRegionSelected(i);
            if (selected != selectedPass)
                continue;
            const CVoxRegion* r = inst->GetRegion(i);
            int low = 0, high = 0;
            m.ColumnKeys(i, low, high);
            const QRect column(QPoint(m.NoteX(low), graph.top()), QPoint(m.NoteX(high + 1) - 1, graph.bottom()));
            // The current region's colour wins over the selected one. The hatches below are laid
            // over this fill, so a column can show both a blocked move and a difference from the
            // current region.
            p.fillRect(column, QColor::fromRgb(r == current ? kKbCurrentColumn : selected ? kKbSelectedColumn : 0xFFFFFFFF));
            if (selected && m.Mode() == kKbMoveBlocked)
                p.fillRect(column, QBrush(QColor::fromRgb(kHatchRed), Qt::BDiagPattern));
            if (!m.LikeCurrent(r))
                p.fillRect(column, QBrush(face, Qt::BDiagPattern));
            p.setPen(edge);
            p.drawLine(column.left(), graph.top(), column.left(), graph.bottom());
            p.drawLine(column.right() + 1, graph.top(), column.right() + 1, graph.bottom());
        }
    }

    // Region values times this scale are in the raw units RowOfRaw expects, the same units as the
    // axis ticks, so bars and labels line up.
    const double scale = m.Range().scale;
    if (current && m.CurrentCase() >= 0) {
        p.setPen(QColor::fromRgb(kGrey));
        const int param = m.DisplayParam();
        bool velocity = false;
        // True when the current region has a velocity dimension with at least one bit; a dimension
        // of zero bits does not split anything.
        for (int d = 0; d < kRegionDimensions; ++d)
            velocity = velocity || (current->GetDimension(d).controller == DIMCTRL_VELOCITY && current->GetDimension(d).bitCount > 0);
        for (int i = 0; i < inst->GetRegionCount(); ++i) {
            const CVoxRegion* r = inst->GetRegion(i);
            if (!m.LikeCurrent(r))
                continue;
            const int x1 = m.NoteX(r->GetMinKey()), x2 = m.NoteX(r->GetMaxKey() + 1);
            if (param == kUpperVelocity && velocity) {
                // Bit c of the mask stands for case c. With bits 1 and 3 set and case 1 current,
                // only case 3 gets a grey line, as the current case has its blue bar. The shift
                // requires c to stay below 32.
                const std::uint32_t states = r->GetVelocityCases(m.CurrentCase(), 0xFFFFFFFFu);
                for (int c = 0; c < r->GetSubregionCount(); ++c) {
                    if (c == m.CurrentCase() || !((states >> c) & 1u))
                        continue;
                    const int y = m.RowOfRaw(m.RegionValue(r, c, param) * scale);
                    p.drawLine(x1, y, x2, y);
                }
            } else if (param >= 39 && param <= 42) {
                // Parameters 39 to 42 are shown as a group: whichever of them is displayed, the
                // current case's values of all four get a grey line.
                for (int other = 39; other <= 42; ++other) {
                    const int y = m.RowOfRaw(m.RegionValue(r, m.CurrentCase(), other) * scale);
                    p.drawLine(x1, y, x2, y);
                }
            }
        }
    }

    // One entry per region, indexed by region number; -1 means the region has no handle and no
    // bar. Otherwise the low 16 bits hold x and the high 16 bits y, both signed, so a bar scrolled
    // off to the left keeps its place: 0x0064FFFB is x = -5, y = 100.
    const std::vector<std::int32_t> handles = m.Handles();
    p.setPen(QColor(0, 0, 255));
    for (int i = 0; i < inst->GetRegionCount(); ++i) {
        if (handles[static_cast<std::size_t>(i)] == -1)
            continue;
        const CVoxRegion* r = inst->GetRegion(i);
        int low = 0, high = 0;
        m.ColumnKeys(i, low, high);
        const int y = m.RowOfRaw(m.RegionValue(r) * scale);
        p.drawLine(m.NoteX(low), y, m.NoteX(high + 1), y);
    }
    // The handles get a loop of their own so that no bar crosses a handle; the offsets 3 and 2
    // centre the 7 by 5 icon on its point.
    for (const std::int32_t h : handles)
        if (h != -1)
            p.drawImage(static_cast<std::int16_t>(h & 0xFFFF) - 3, static_cast<std::int16_t>(h >> 16) - 2, m_handle);

    if (const int dragged = m.DraggedRegion(); dragged >= 0 && dragged < inst->GetRegionCount()) {
        const std::int32_t h = handles[static_cast<std::size_t>(dragged)];
        const QString text =
            QString::fromStdString(BarValueText(m.DisplayParam(), m.RegionValue(inst->GetRegion(dragged))));
        QFont font = p.font();
        font.setPixelSize(10);
        p.setFont(font);
        // The text's bounding box is measured from its baseline, so this puts the baseline 6
        // pixels above the handle's point and the text 6 pixels to its right.
        const QRect box = p.fontMetrics().boundingRect(text).translated(static_cast<std::int16_t>(h & 0xFFFF) + 6,
                                                                         static_cast<std::int16_t>(h >> 16) - 6);
        p.fillRect(box.adjusted(-1, 0, 1, 0), Qt::white);
        p.setPen(Qt::black);
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    }
    if (const std::optional<KbRect> band = m.Band()) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(ToQRect(*band));
    }
    p.restore();
}

void CKeyboardGraph::PaintAxis(QPainter& p)
{
    const KeyboardGraphModel& m = *m_model;
    const QRect axis = ToQRect(m.Layout().axis);
    p.fillRect(axis, QColor::fromRgb(kKbAxisBackground));
    const QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
    Frame3D(p, axis, light, dark);
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    for (const AxisTick& t : AxisTicks(m.Range())) {
        // The label hangs below the tick's row, while the mark, a dark line over a light one, sits
        // on it.
        const int y = m.RowOfRaw(t.raw);
        p.setPen(Qt::black);
        p.drawText(QRect(axis.left() + 4, y, axis.width() - 4, 12), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(t.label));
        if (t.mark) {
            p.setPen(dark);
            p.drawLine(axis.left(), y, axis.left() + 3, y);
            p.setPen(light);
            p.drawLine(axis.left(), y + 1, axis.left() + 3, y + 1);
        }
    }
}

// --- Mouse and keys --------------------------------------------------------------------------------

void CKeyboardGraph::Apply(const KbMouseEffects& fx, const QPoint& at)
{
    // Carries out what the model asked for after a mouse event. The cursor is not part of the
    // effects but read from the model, so the model must have handled the event first.
    if (fx.focus)
        setFocus(Qt::MouseFocusReason);
    if (fx.beep)
        QApplication::beep();
    // Only X11 lets a program move the pointer; elsewhere the model's clamps suffice.
    if (fx.warp && QGuiApplication::platformName() == QLatin1String("xcb"))
        QCursor::setPos(mapToGlobal(QPoint(fx.warp->x, fx.warp->y)));
    switch (m_model->Cursor()) {
    case KbCursor::SizeWE: setCursor(Qt::SizeHorCursor); break;
    case KbCursor::SizeNS: setCursor(Qt::SizeVerCursor); break;
    case KbCursor::Grab: setCursor(KbGrabCursor()); break;
    case KbCursor::Blocked: setCursor(KbBlockedCursor()); break;
    default: unsetCursor(); break;
    }
    // Comes last because the menu runs its own event loop and returns only when it closes; the
    // focus and the cursor have to be right before that.
    if (fx.regionMenu)
        PopupRegion(mapToGlobal(at));
}

void CKeyboardGraph::mousePressEvent(QMouseEvent* e)
{
    const KbPoint p = At(e);
    if (e->button() == Qt::LeftButton) {
        // Painted between the model's answer and its effects, so the new state is on screen before
        // Apply can open a menu.
        const KbMouseEffects fx = m_model->LeftDown(p, Modifiers(e->modifiers()));
        repaint();
        Apply(fx, e->position().toPoint());
    } else if (e->button() == Qt::RightButton) {
        Apply(m_model->RightDown(p, Modifiers(e->modifiers())), e->position().toPoint());
        repaint();
    }
}

void CKeyboardGraph::mouseMoveEvent(QMouseEvent* e)
{
    const int before = m_model->Mode();
    const int scroll = m_model->Scroll();
    const KbMouseEffects fx = m_model->MouseMove(At(e), Modifiers(e->modifiers()));
    const int mode = m_model->Mode();
    // A plain hover that changes neither mode nor scroll costs no repaint.
    if (mode != before || e->buttons() != Qt::NoButton || scroll != m_model->Scroll())
        repaint();  // drags update at once
    Apply(fx, e->position().toPoint());
}

void CKeyboardGraph::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        const KbMouseEffects fx = m_model->LeftUp(At(e), Modifiers(e->modifiers()));
        repaint();
        Apply(fx, e->position().toPoint());
    } else if (e->button() == Qt::RightButton) {
        Apply(m_model->RightUp(At(e), Modifiers(e->modifiers())), e->position().toPoint());
    }
}

void CKeyboardGraph::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        // The base class treats this as another press, so a fast second right click still reaches
        // mousePressEvent.
        QWidget::mouseDoubleClickEvent(e);
        return;
    }
    // Qt delivers the second press here instead of to mousePressEvent, so the model gets no
    // LeftDown for it.
    Apply(m_model->DoubleClick(At(e), m_prompt ? *m_prompt : *m_dialogPrompt), e->position().toPoint());
    update();
}

void CKeyboardGraph::keyPressEvent(QKeyEvent* e)
{
    int key = 0;
    switch (e->key()) {
    case Qt::Key_Left: key = kVkLeft; break;
    case Qt::Key_Right: key = kVkRight; break;
    case Qt::Key_Up: key = kVkUp; break;
    case Qt::Key_Down: key = kVkDown; break;
    // Keys the graph does not use go to the base class, which leaves them unaccepted so that the
    // parent can have them.
    default: QWidget::keyPressEvent(e); return;
    }
    m_model->KeyDown(key, Modifiers(e->modifiers()));
    update();
}

void CKeyboardGraph::focusInEvent(QFocusEvent*)
{
    m_model->SetFocus(true);
    // The whole graph is repainted because its background and the column edges depend on the
    // focus.
    update();
}

void CKeyboardGraph::focusOutEvent(QFocusEvent*)
{
    m_model->SetFocus(false);
    update();
}

// --- Children: zoom, trackbar, popups ------------------------------------------------------------

void CKeyboardGraph::OnZoom(bool zoomIn)
{
    // When the model answers false nothing is redrawn. Otherwise the key bitmaps have to be remade
    // before the next paint, as they are cut for one key width.
    if (!m_model->Zoom(zoomIn))
        return;
    LoadKeyBitmaps();
    update();
}

void CKeyboardGraph::OnTrackbarAction(int action)
{
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = kTbLineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: code = kTbLineDown; break;
    case QAbstractSlider::SliderPageStepSub: code = kTbPageUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = kTbPageDown; break;
    case QAbstractSlider::SliderMove: code = kTbThumbTrack; break;
    default: return;
    }
    // Qt has already moved sliderPosition for this action but not yet taken it as the value.
    // Setting the model's position below replaces Qt's own step, and the slider then adopts it.
    if (!m_model->TrackbarScroll(code, m_trackbar->sliderPosition()))
        return;
    m_trackbar->setSliderPosition(m_model->TrackbarPosition());
    update();
}

void CKeyboardGraph::SendCommand(int command)
{
    // The parent (the region view) first, then the top-level window.
    orbi::host::ui::CommandEvent event(command);
    // A parent that is itself the top-level window is skipped here, so it does not get the command
    // twice. When the parent leaves the command unhandled, sendEvent returns false and the window
    // is tried.
    if (parentWidget() && parentWidget() != window() && QApplication::sendEvent(parentWidget(), &event))
        return;
    QApplication::sendEvent(window(), &event);
}

void CKeyboardGraph::PopupParams()
{
    QMenu menu(this);
    for (int id = 0; id < kKbParamCount; ++id) {
        QAction* a = menu.addAction(QString::fromStdString(EditorString(IDS_PARAMETER_BASE + id)));
        a->setCheckable(true);
        a->setChecked(id == m_model->DisplayParam());
        // Each entry carries its command number, which CKbGraphHost::Command turns back into the
        // parameter by subtracting the base. The tick moves only once that command has reached
        // SetDisplayParam.
        a->setData(kCmdFirstParam + id);
    }
    if (QAction* chosen = menu.exec(m_paramCaption->mapToGlobal(QPoint(0, m_paramCaption->height()))))
        SendCommand(chosen->data().toInt());
}

void CKeyboardGraph::PopupDragMethods()
{
    QMenu menu(this);
    // Starts at 1: method 0 is not offered, and CKbGraphHost::Command accepts only numbers above
    // the base to match.
    for (int method = 1; method < kDragMethodCount; ++method) {
        QAction* a = menu.addAction(QString::fromStdString(EditorString(IDS_DRAG_METHOD_BASE + method)));
        a->setCheckable(true);
        a->setChecked(method == m_model->DragMethod());
        a->setData(kCmdDragMethodBase + method);
    }
    if (QAction* chosen = menu.exec(m_dragCaption->mapToGlobal(QPoint(0, m_dragCaption->height()))))
        SendCommand(chosen->data().toInt());
}

void CKeyboardGraph::PopupRegion(const QPoint& global)
{
    const int selected = m_model->GetSelectedCount();
    const bool several = selected > 1;
    const bool free = m_model->IsContextNoteFree();
    struct Item {
        int command;
        const char* text;
        bool enabled;
    };
    // The order here is the menu's order. Text after a tab is shown as the shortcut but does not
    // install one. With nothing selected, copy, cut and delete start out disabled and in the
    // singular.
    const Item items[] = {
        {kCmdCopy, several ? "Copy regions\tCtrl+C" : "Copy region\tCtrl+C", selected > 0},
        {kCmdCut, several ? "Cut regions\tCtrl+X" : "Cut region\tCtrl+X", selected > 0},
        {kCmdPaste, "Paste region(s)\tCtrl+V", true},
        {kCmdPasteHere, "Paste region(s) &here", free},
        {kCmdDeleteRegions, several ? "Delete regions\tDel" : "Delete region\tDel", selected > 0},
        {kCmdNewRegion, "&New region", free},
        {kCmdRegionProperties, "Region &properties...", m_model->CurrentRegion() != nullptr},
        {kCmdTranspose, "Transpose...", true},
    };
    QMenu menu(this);
    for (const Item& item : items) {
        QAction* a = menu.addAction(QString::fromLatin1(item.text));
        a->setEnabled(item.enabled);
        // When a state callback is set, its enabled flag replaces the table's, while its text does
        // so only if it is not empty.
        if (m_commandState) {
            const RegionCommandState state = m_commandState(item.command);
            a->setEnabled(state.enabled);
            if (!state.text.empty())
                a->setText(QString::fromStdString(state.text));
        }
        a->setData(item.command);
    }
    if (QAction* chosen = menu.exec(global))
        SendCommand(chosen->data().toInt());
}

}  // namespace orbiedit
