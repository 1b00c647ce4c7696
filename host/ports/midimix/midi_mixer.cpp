/*
 * Runs a page of MIDI channel strips for one port, turning mouse and key input into controller
 * values, mute states and output routing, and painting the result. User changes go out through the
 * engine, while notifications bring the engine's own values, names, routing and note levels back
 * into the strips. Drawing rests on two shared marks: bits in m_redraw say which kinds of element
 * to draw and each strip's dirty flag says where, so a change needs both before Paint shows it.
 * Layout fixes the rectangles that both painting and hit testing use. They are in unscrolled page
 * coordinates, so mouse input adds m_scroll first.
 */
#include "host/ports/midimix/midi_mixer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/core/app/panel_notify.h"
#include "host/core/util/utilities.h"
#include "host/ports/midimix/midi_controller_table.h"

namespace orbi::host::midimix {

namespace {

// Skin bitmaps of the strip.
constexpr int kBmpFaderTrack = 0;
constexpr int kBmpFaderThumbs = 2;
constexpr int kBmpNameLabel = 3;
constexpr int kBmpMeter = 4;
constexpr int kBmpBackground = 6;
constexpr int kBmpSliderTrack = 8;
constexpr int kBmpSliderThumbs = 9;
constexpr int kBmpButtons = 10;
constexpr int kBmpArrows = 11;
constexpr int kBmpLabel = 12;

constexpr int kFontSmall = 1;
constexpr std::uint32_t kTextCyan = Rgb(156, 206, 206);
constexpr std::uint32_t kWhite = Rgb(255, 255, 255);
constexpr std::uint32_t kBlack = Rgb(0, 0, 0);

// Each mixer enters itself here at the end of its constructor and leaves in its destructor, so a
// lookup by port does not see one that is half built.
PortSlots<CMidiMixerLogic> g_mixers;

// Splits the spare strip width evenly; an odd spare pixel falls on the right, because the halving
// rounds down.
Rect Centred(int stripLeft, int top, int width, int height)
{
    const int left = stripLeft + (kStripWidth - width) / 2;
    return {left, top, left + width, top + height};
}

}  // namespace

CMidiMixerLogic* MidiMixerOfPort(int port)
{
    return g_mixers.Get(port);
}

// Works without an engine: the cell and note buffers are then not fetched and the strips keep
// their own values. The decay is the amount a meter drops per tick, so a longer timer interval
// gives a larger drop: 250 gives 250 / 125 + 12 = 14. Both popup callbacks act on the strip that
// OpenPopup remembered, not on the strip current at the time of the choice.
CMidiMixerLogic::CMidiMixerLogic(int port, CMidiMixEngine* engine, CMidiMixHost* host, int updateTimer)
    : m_port(port),
      m_engine(engine),
      m_host(host),
      m_decay(updateTimer / 125 + 12),
      m_controllerPopup([this](int row) { Assign(m_popupKind, m_popupStrip, row); }),
      m_routingPopup([this](int pair) { Assign(kRouting, m_popupStrip, pair); })
{
    if (m_engine) {
        m_cells = m_engine->GetControllerCells(port);
        m_noteOn = m_engine->GetNoteOnBuffer(port);
    }
    ReadRouting();
    Layout();
    DefaultAssignments();
    g_mixers.Set(port, this);
}

CMidiMixerLogic::~CMidiMixerLogic()
{
    g_mixers.Clear(m_port, this);
}

// Stacks the elements of each strip from top to bottom. Running it again with another growth
// replaces every rectangle, so it can be called on each resize.
void CMidiMixerLogic::Layout(int faderGrowth)
{
    for (int i = 0; i < kStrips; ++i) {
        MixerStrip& s = m_strips[static_cast<std::size_t>(i)];
        const int left = i * kStripPitch;
        int y = 1;
        // Places one element at the running y and moves y two pixels below it, which makes the
        // order of the calls below the visual order on the strip.
        auto next = [&](int bitmap, int height) {
            const Rect r = Centred(left, y, SkinWidth(bitmap), height);
            y = r.bottom + 2;
            return r;
        };
        s.name = next(kBmpNameLabel, SkinHeight(kBmpNameLabel));
        // The button bitmap holds four state rows one above the other, so one button is a quarter
        // of its height.
        s.buttons = next(kBmpButtons, SkinHeight(kBmpButtons) / 4);
        s.controls[1].label = next(kBmpLabel, SkinHeight(kBmpLabel));
        s.controls[1].track = next(kBmpSliderTrack, SkinHeight(kBmpSliderTrack));
        s.controls[2].label = next(kBmpLabel, SkinHeight(kBmpLabel));
        s.controls[2].track = next(kBmpSliderTrack, SkinHeight(kBmpSliderTrack));
        // The fader grows with the page; the meter beside it grows as much.
        const Rect track = next(kBmpFaderTrack, SkinHeight(kBmpFaderTrack) + faderGrowth);
        s.controls[0].track = track;
        s.valueText = FaderReadout(track);
        // One pixel right of the drawn meter's place: the thumb's last column is the meter's first there.
        const int meterLeft = track.right - 19;
        // The meter bitmap holds an unlit and a lit half side by side, so the drawn meter is half
        // its width.
        s.meter = {meterLeft, track.top + 24, meterLeft + SkinWidth(kBmpMeter) / 2,
                   track.top + 24 + SkinHeight(kBmpMeter) + faderGrowth};
        s.controls[0].label = next(kBmpLabel, SkinHeight(kBmpLabel));
        s.outputs = next(kBmpLabel, SkinHeight(kBmpLabel));
        s.strip = {left, 0, left + kStripWidth, s.outputs.bottom};
        // The vertical positions do not depend on the strip index, so each strip stores the same
        // bottom here.
        m_stripBottom = s.outputs.bottom;
    }
}

// Reads into a local array first, so m_routing keeps its previous pairs when the engine reports
// failure.
void CMidiMixerLogic::ReadRouting()
{
    if (m_engine) {
        BYTE routing[kChannels] = {};
        if (m_engine->GetMidiChannelRouting(m_port, routing))
            std::memcpy(m_routing.data(), routing, kChannels);
    }
}

// Puts volume on the fader, fine tune on the upper slider and pan on the lower one, with both
// sliders at their middle value 64. Only the strips' own state changes; no MIDI is sent. The cells
// must be recomputed last because they derive from the rows set here.
void CMidiMixerLogic::DefaultAssignments()
{
    for (MixerStrip& s : m_strips) {
        s.controls[0].row = kRowVolume;
        s.controls[0].value = 0;
        s.controls[1].row = kRowFineTune;
        s.controls[1].value = 64;
        s.controls[2].row = kRowPan;
        s.controls[2].value = 64;
        s.meterLevel = 0;
        std::memset(s.instrument, 0, sizeof s.instrument);
        s.muted = false;
        s.soloed = false;
        s.dirty = true;
    }
    RecomputeCells();
}

// A cell is the index of a control's byte in the port's snapshot, which is laid out row by row
// with one byte per channel: volume on strip 2 is at 7 * kChannels + 2. The value -1 means there
// is no snapshot to follow. This has to run again whenever rows or m_cells change.
void CMidiMixerLogic::RecomputeCells()
{
    for (int i = 0; i < kStrips; ++i)
        for (MixerControl& c : m_strips[static_cast<std::size_t>(i)].controls)
            c.cell = m_cells ? c.row * kChannels + i : -1;
}

// Takes at most 12 bytes of each name. Zeroing the buffer first keeps the tail of a longer old
// name from showing behind a shorter new one, and leaves the names blank without an engine.
void CMidiMixerLogic::ReadNames()
{
    for (int i = 0; i < kStrips; ++i) {
        MixerStrip& s = m_strips[static_cast<std::size_t>(i)];
        std::memset(s.instrument, 0, sizeof s.instrument);
        if (m_engine) {
            const std::string name = m_engine->GetInstrumentName(m_port, i);
            std::memcpy(s.instrument, name.data(), std::min<std::size_t>(name.size(), 12));
        }
        s.dirty = true;
    }
}

void CMidiMixerLogic::MarkAllDirty()
{
    for (MixerStrip& s : m_strips)
        s.dirty = true;
}

// Lays out twice on purpose: the growth is worked out from the bottom of the ungrown strips, so
// the first pass must remove any growth left from the last resize. The second pass updates
// m_stripBottom, which then places the Keyboard below the grown strips.
KeyboardPlace CMidiMixerLogic::OnSize(int cx, int cy, bool keyboardOwned)
{
    m_cx = cx;
    m_cy = cy;
    // The faders take the height the page has below the strips (above the Keyboard).
    Layout(0);
    Layout(FaderGrowth(cy, keyboardOwned, m_stripBottom));
    KeyboardPlace place{false, {}, cy};
    if (keyboardOwned)
        place = PlaceKeyboard(cx, cy, m_stripBottom);
    m_redraw = kDrawAll;
    MarkAllDirty();
    return place;
}

// Maps the value to a thumb position with the maximum at the top. With limits 0 to 127 and 100
// pixels of travel, value 64 gives 64 * 100 / 127 = 50, so the thumb sits 50 pixels below the top
// of the slide. A bad row puts the thumb at the bottom, and the lower bound of 1 on the span
// prevents a division by zero.
Rect CMidiMixerLogic::FaderThumb(int s) const
{
    const MixerControl& c = Control(s, kFader);
    const MidiControllerRecord* r = ControllerRow(c.row);
    const int w = SkinWidth(kBmpFaderThumbs) / 2;
    const int h = SkinHeight(kBmpFaderThumbs);
    const Rect slide = FaderSlide(c.track);
    const int travel = slide.Height() - h;
    const int span = r ? r->maximum - r->minimum : 1;
    const int v = r ? c.value - r->minimum : 0;
    const int y = slide.top + travel - v * travel / std::max(1, span);
    const int x = c.track.left + (c.track.Width() - w) / 2;
    return {x, y, x + w, y + h};
}

// The same mapping as the fader's, but left to right, so the minimum is at the left end of the
// track. The bitmap holds two thumbs side by side, hence half its width.
Rect CMidiMixerLogic::SliderThumb(int s, int kind) const
{
    const MixerControl& c = Control(s, kind);
    const MidiControllerRecord* r = ControllerRow(c.row);
    const int w = SkinWidth(kBmpSliderThumbs) / 2;
    const int travel = c.track.Width() - w;
    const int span = r ? r->maximum - r->minimum : 1;
    const int v = r ? c.value - r->minimum : 0;
    const int x = c.track.left + v * travel / std::max(1, span);
    return {x, c.track.top, x + w, c.track.top + SkinHeight(kBmpSliderThumbs)};
}

void CMidiMixerLogic::Send(const ShortMidi& m)
{
    if (m_engine)
        m_engine->SendShortMidiCommand(m_port, m.status, m.data1, m.data2);
}

// The common path for a new value from mouse or keys. Returns whether ApplyControlValue reported a
// change; the strip is marked for drawing either way. Routing is not a value and is refused by the
// kind check.
bool CMidiMixerLogic::SetValue(int kind, int s, int value, bool repaint)
{
    if (s < 0 || s >= kStrips || kind < kFader || kind > kLowerSlider)
        return false;
    MixerControl& c = Ctl(s, kind);
    const bool changed = ApplyControlValue(m_engine, m_port, m_cells, c.cell, c.row, s, value, c.value);
    m_strips[static_cast<std::size_t>(s)].dirty = true;
    // A slider also asks for the fader pass because the value readout is drawn there, and it shows
    // the slider's value while that slider is being moved.
    if (kind == kFader)
        m_redraw |= kDrawFaders;
    else if (kind == kUpperSlider)
        m_redraw |= kDrawUpperSliders | kDrawFaders;
    else
        m_redraw |= kDrawLowerSliders | kDrawFaders;
    (void)repaint;  // the view repaints whatever the flags ask
    return changed;
}

// Marks the document modified only for a real change, so dragging without a new value leaves it
// untouched.
void CMidiMixerLogic::Move(int kind, int s, int value)
{
    if (SetValue(kind, s, value, true))
        SetDocumentModified(true);
}

// Handles a choice from either popup: a controller row for one of the three controls, or an output
// pair for routing. Choosing what is already set returns early, without touching the document or
// the engine.
void CMidiMixerLogic::Assign(int kind, int s, int rowOrPair)
{
    if (s < 0 || s >= kStrips)
        return;
    MixerStrip& strip = m_strips[static_cast<std::size_t>(s)];
    if (kind == kRouting) {
        // The pair is stored in a byte, which sets the limit of 255.
        if (rowOrPair < 0 || rowOrPair > 255 || rowOrPair == m_routing[static_cast<std::size_t>(s)])
            return;
        m_routing[static_cast<std::size_t>(s)] = static_cast<BYTE>(rowOrPair);
        // The engine takes the routing of the whole port, so the full array is passed even though
        // one entry changed.
        if (m_engine)
            m_engine->SetMidiChannelRouting(m_port, m_routing.data());
        if (m_host)
            m_host->RoutingChanged(m_port, s);
        SetDocumentModified(true);
        strip.dirty = true;
        m_redraw |= kDrawOutputs;
        return;
    }
    if (kind < kFader || kind > kLowerSlider || !ControllerRow(rowOrPair))
        return;
    MixerControl& c = Ctl(s, kind);
    if (c.row == rowOrPair)
        return;
    // Only the binding changes here. The shown value stays until the next meter tick reads the new
    // cell.
    c.row = rowOrPair;
    c.cell = m_cells ? rowOrPair * kChannels + s : -1;
    SetDocumentModified(true);
    strip.dirty = true;
    // Indexed by kind - 1, so the order must stay fader, upper slider, lower slider.
    static constexpr unsigned kLabelAndControl[] = {kDrawFaderLabels | kDrawFaders,
                                                    kDrawUpperLabels | kDrawUpperSliders | kDrawFaders,
                                                    kDrawLowerLabels | kDrawLowerSliders | kDrawFaders};
    m_redraw |= kLabelAndControl[kind - 1];
}

// Sets the row alone, leaving the cell pointing at the old row until RecomputeCells runs, which
// the sections-applied notification does. It sends nothing and does not mark the document
// modified.
void CMidiMixerLogic::SetStoredAssignment(int kind, int s, int row)
{
    if (s < 0 || s >= kStrips || kind < kFader || kind > kLowerSlider || !ControllerRow(row))
        return;
    Ctl(s, kind).row = row;
}

// The index is not checked here, so callers must pass a valid strip. The mute itself is bit 1 of
// the engine's channel control, the same bit a reload reads back.
void CMidiMixerLogic::SetMuted(int s, bool muted)
{
    MixerStrip& strip = m_strips[static_cast<std::size_t>(s)];
    if (muted) {
        // Controller 123 is All Notes Off: it ends sounding notes before the channel is muted. For
        // strip 9 the status byte is 0xB0 | 9 = 0xB9.
        Send({static_cast<std::uint8_t>(kStatusControlChange | s), 123, 0});
        if (m_engine)
            m_engine->SetChannelControl(m_port, s, 1, true);
    } else if (m_engine) {
        m_engine->SetChannelControl(m_port, s, 1, false);
    }
    strip.muted = muted;
    strip.dirty = true;
    m_redraw |= kDrawButtons;
}

void CMidiMixerLogic::ToggleMute(int s)
{
    if (s < 0 || s >= kStrips)
        return;
    SetMuted(s, !m_strips[static_cast<std::size_t>(s)].muted);
}

// Solo is built out of mutes. Soloing strip 3 mutes every other open strip; soloing strip 5 as
// well opens 5 and leaves the rest muted. Releasing 5 mutes it again because 3 is still soloed,
// and releasing 3 then opens all the strips.
void CMidiMixerLogic::ToggleSolo(int s)
{
    if (s < 0 || s >= kStrips)
        return;
    MixerStrip& strip = m_strips[static_cast<std::size_t>(s)];
    strip.soloed = !strip.soloed;
    strip.dirty = true;
    m_redraw |= kDrawButtons;
    // A strip whose solo is toggled must be audible first, including one that an earlier solo had
    // muted.
    if (strip.muted)
        SetMuted(s, false);
    if (strip.soloed) {
        for (int t = 0; t < kStrips; ++t) {
            const MixerStrip& o = m_strips[static_cast<std::size_t>(t)];
            if (!o.soloed && !o.muted)
                SetMuted(t, true);
        }
        return;
    }
    const bool otherSoloed = std::any_of(m_strips.begin(), m_strips.end(), [](const MixerStrip& o) { return o.soloed; });
    if (otherSoloed) {
        if (!strip.muted)
            SetMuted(s, true);
        return;
    }
    // The last solo has gone. Nothing records whether a mute came from a solo or from the mute
    // button, so both kinds are lifted here.
    for (int t = 0; t < kStrips; ++t) {
        const MixerStrip& o = m_strips[static_cast<std::size_t>(t)];
        if (o.muted && !o.soloed)
            SetMuted(t, false);
    }
}

void CMidiMixerLogic::ClearMuteSolo()
{
    for (int t = 0; t < kStrips; ++t) {
        MixerStrip& o = m_strips[static_cast<std::size_t>(t)];
        if (o.soloed) {
            o.soloed = false;
            o.dirty = true;
        }
        if (o.muted)
            SetMuted(t, false);
    }
    m_redraw |= kDrawButtons;
}

// Selects the strip under the pointer and starts a drag, a button press or a popup. Returns the
// kind of popup opened, or 0 for everything else, including a hit on a thumb or button.
int CMidiMixerLogic::OnButtonDown(int px, int y)
{
    const int x = px + m_scroll;
    const int s = StripAt(x);
    if (s < 0)
        return 0;
    MixerStrip& strip = m_strips[static_cast<std::size_t>(s)];
    if (y >= strip.strip.bottom)
        return 0;
    // Both the old and the new strip need redrawing, since the current strip has its own thumbs
    // and arrows. The background is left out because it would force every strip to be drawn.
    if (s != m_current) {
        m_strips[static_cast<std::size_t>(m_current)].dirty = true;
        strip.dirty = true;
        m_current = s;
        m_redraw |= kDrawAll & ~kDrawBackground;
    }
    if (FaderThumb(s).Contains(x, y)) {
        m_mode = kModeFader;
        m_captured = true;
    } else if (SliderThumb(s, kUpperSlider).Contains(x, y)) {
        m_mode = kModeUpper;
        m_captured = true;
    } else if (SliderThumb(s, kLowerSlider).Contains(x, y)) {
        m_mode = kModeLower;
        m_captured = true;
    } else if (strip.buttons.Contains(x, y)) {
        // The left half is mute and the right half is solo. Pressing only shows the button down;
        // the toggle waits for OnButtonUp.
        m_mode = x < strip.buttons.left + strip.buttons.Width() / 2 ? kModeMute : kModeSolo;
        m_captured = true;
        strip.dirty = true;
        m_redraw |= kDrawButtons;
    } else {
        for (int kind = kFader; kind <= kLowerSlider; ++kind)
            if (Control(s, kind).label.Contains(x, y)) {
                OpenPopup(kind, s);
                return kind;
            }
        if (strip.outputs.Contains(x, y)) {
            OpenPopup(kRouting, s);
            return kRouting;
        }
    }
    return 0;
}

// Follows a drag begun by OnButtonDown. The mode values of the three controls are also their
// kinds, so m_mode selects the control directly. The drag stays with the current strip even when
// the pointer leaves it.
void CMidiMixerLogic::OnMouseMove(int px, int y, bool shift)
{
    if (!m_captured || m_mode < kModeFader || m_mode > kModeLower)
        return;
    const int x = px + m_scroll;
    const int kind = m_mode;
    const MixerControl& c = Control(m_current, kind);
    const MidiControllerRecord* r = ControllerRow(c.row);
    if (!r)
        return;
    const int span = r->maximum - r->minimum;
    int v;
    if (kind == kFader) {
        const Rect slide = FaderSlide(c.track);
        const int travel = std::max(1, slide.Height() - SkinHeight(kBmpFaderThumbs));
        // The inverse of FaderThumb, with the pointer held at the thumb's middle. With limits 0 to
        // 127 and 100 pixels of travel, a thumb top 50 pixels down gives 127 - 50 * 127 / 100 =
        // 64.
        v = r->maximum - (y - SkinHeight(kBmpFaderThumbs) / 2 - slide.top) * span / travel;
    } else {
        const int travel = std::max(1, c.track.Width() - SkinWidth(kBmpSliderThumbs) / 2);
        // A quarter of the bitmap's width is half of one thumb, which centres the thumb on the
        // pointer.
        v = r->minimum + (x - SkinWidth(kBmpSliderThumbs) / 4 - c.track.left) * span / travel;
    }
    // With Shift held the value snaps to the default from up to 14 steps away: a default of 64
    // catches 50 to 78. Rows whose default is 0 do not snap.
    if (r->defaultValue != 0 && shift && v > r->defaultValue - 15 && v < r->defaultValue + 15)
        v = r->defaultValue;
    Move(kind, m_current, v);
}

void CMidiMixerLogic::OnButtonUp(int px, int y)
{
    if (!m_captured)
        return;
    const int x = px + m_scroll;
    const MixerStrip& strip = m_strips[static_cast<std::size_t>(m_current)];
    // A button toggles only when released over the half where it was pressed, so sliding off it
    // cancels the click.
    if (m_mode == kModeMute || m_mode == kModeSolo) {
        const int middle = strip.buttons.left + strip.buttons.Width() / 2;
        const bool inLeft = strip.buttons.Contains(x, y) && x < middle;
        const bool inRight = strip.buttons.Contains(x, y) && x >= middle;
        if (m_mode == kModeMute && inLeft)
            ToggleMute(m_current);
        else if (m_mode == kModeSolo && inRight)
            ToggleSolo(m_current);
    }
    // Clearing the mode also returns the readout to the fader's value, which is why the fader pass
    // is requested below.
    m_mode = kModeNone;
    m_captured = false;
    m_strips[static_cast<std::size_t>(m_current)].dirty = true;
    m_redraw |= kDrawButtons | kDrawFaders;
}

// Gives the end value for a sweep. Shift picks the default instead of the limit, except where the
// default is below 1.
int CMidiMixerLogic::Target(int kind, bool toMaximum, bool shift) const
{
    const MidiControllerRecord* r = ControllerRow(Control(m_current, kind).row);
    if (!r)
        return 0;
    if (shift && r->defaultValue >= 1)
        return r->defaultValue;
    return toMaximum ? r->maximum : r->minimum;
}

// Walks to the target one unit at a time, each through Move, so going from 100 to 127 makes 27
// moves. The target is clamped first, and the loop counts in its own variable, so it ends even if
// a move changes nothing.
void CMidiMixerLogic::Sweep(int kind, int target)
{
    m_mode = kind;
    int v = Control(m_current, kind).value;
    target = ClampToRow(Control(m_current, kind).row, target);
    while (v != target) {
        v += v < target ? 1 : -1;
        Move(kind, m_current, v);
    }
    m_strips[static_cast<std::size_t>(m_current)].dirty = true;
    m_redraw |= kDrawFaders;
}

void CMidiMixerLogic::Step(int kind, int delta)
{
    // Setting the mode makes the readout show the control that the key moves. It does not start a
    // drag, because OnMouseMove also requires the capture flag.
    m_mode = kind;
    Move(kind, m_current, Control(m_current, kind).value + delta);
}

bool CMidiMixerLogic::OnKey(PageKey key, bool shift, bool ctrl)
{
    // The arrow and page keys move the lower slider, or the upper one with Ctrl. The keypad plus
    // and minus use the upper slider regardless.
    const int slider = ctrl ? kUpperSlider : kLowerSlider;
    switch (key) {
    case PageKey::Tab: {
        const int old = m_current;
        // Adding kStrips - 1 steps back without a negative remainder, so Shift+Tab on strip 0
        // wraps to the last strip.
        m_current = shift ? (m_current + kStrips - 1) % kStrips : (m_current + 1) % kStrips;
        m_strips[static_cast<std::size_t>(old)].dirty = true;
        m_strips[static_cast<std::size_t>(m_current)].dirty = true;
        m_redraw |= kDrawAll & ~kDrawBackground;
        return true;
    }
    case PageKey::Up: Step(kFader, 1); return true;
    case PageKey::Down: Step(kFader, -1); return true;
    case PageKey::Home: Sweep(kFader, Target(kFader, true, shift)); return true;
    case PageKey::End: Sweep(kFader, Target(kFader, false, shift)); return true;
    case PageKey::Right: Step(slider, 1); return true;
    case PageKey::Left: Step(slider, -1); return true;
    case PageKey::KeypadPlus: Step(kUpperSlider, 1); return true;
    case PageKey::KeypadMinus: Step(kUpperSlider, -1); return true;
    case PageKey::PageUp: Sweep(slider, Target(slider, true, shift)); return true;
    case PageKey::PageDown: Sweep(slider, Target(slider, false, shift)); return true;
    case PageKey::M: ToggleMute(m_current); return true;
    case PageKey::S: ToggleSolo(m_current); return true;
    case PageKey::C: ClearMuteSolo(); return true;
    case PageKey::Other: break;
    }
    return false;
}

// Gives the help number of the element under the pointer. Gaps and bare slider tracks fall through
// to the number for the whole mixer.
int CMidiMixerLogic::HelpContext(int px, int y) const
{
    const int x = px + m_scroll;
    const int s = StripAt(x);
    if (s >= 0) {
        const MixerStrip& strip = Strip(s);
        if (strip.name.Contains(x, y))
            return kHelpElement + kHelpName;
        if (strip.buttons.Contains(x, y))
            return kHelpElement + (x < strip.buttons.left + strip.buttons.Width() / 2 ? kHelpMute : kHelpSolo);
        if (SliderThumb(s, kUpperSlider).Contains(x, y) || Control(s, kUpperSlider).label.Contains(x, y))
            return kHelpElement + kHelpUpper;
        if (SliderThumb(s, kLowerSlider).Contains(x, y) || Control(s, kLowerSlider).label.Contains(x, y))
            return kHelpElement + kHelpLower;
        if (FaderThumb(s).Contains(x, y) || Control(s, kFader).label.Contains(x, y))
            return kHelpElement + kHelpFader;
        if (strip.outputs.Contains(x, y))
            return kHelpElement + kHelpOutputs;
    }
    return kHelpControl + kMidiMixerControlId;
}

// Applies a panel notification and repaints if anything is pending. The result reports only bits
// that were not already pending on entry, so a repeated request for the same element does not
// count as new.
bool CMidiMixerLogic::OnNotify(int code, long argument)
{
    (void)argument;
    const unsigned before = m_redraw;
    switch (code) {
    case kPanelNotifyReload:
        // A server started again keeps its engine's bytes elsewhere (none while no engine runs).
        if (m_engine) {
            m_cells = m_engine->GetControllerCells(m_port);
            m_noteOn = m_engine->GetNoteOnBuffer(m_port);
        }
        ReadRouting();
        // Must follow the buffer refresh above, since the cells depend on m_cells, and must
        // precede the loop below, which overwrites the default volume, mute and name with the
        // engine's. Assigned rows and solos return to their defaults.
        DefaultAssignments();
        if (m_noteOn && m_engine) {
            for (int i = 0; i < kStrips; ++i) {
                MixerStrip& s = m_strips[static_cast<std::size_t>(i)];
                s.controls[0].value = static_cast<std::uint8_t>(std::clamp(m_engine->GetMidiVolume(m_port, i), 0, 127));
                s.muted = (m_engine->GetChannelControl(m_port, i) & 1) != 0;
                const std::string name = m_engine->GetInstrumentName(m_port, i);
                std::memcpy(s.instrument, name.data(), std::min<std::size_t>(name.size(), 12));
            }
        }
        m_redraw = kDrawAll;
        MarkAllDirty();
        break;
    case kPanelNotifyInstrumentLoaded: case kPanelNotifyInstrumentFreed: case kPanelNotifyChannelsFreed:
    case kPanelNotifyProgramChange: case kPanelNotifyWavesChanged: case kPanelNotifyMetersResumed:
        ReadNames();
        m_redraw |= kDrawNames;
        break;
    case kPanelNotifyMeterTick:
        // Without a note buffer the whole tick is skipped, including the controller polling below.
        if (!m_noteOn)
            break;
        for (int i = 0; i < kStrips; ++i) {
            MixerStrip& s = m_strips[static_cast<std::size_t>(i)];
            const BYTE b = m_noteOn[i];
            const int old = s.meterLevel;
            // A byte from 1 to 127 sets the meter at once, even to a lower level, and is zeroed so
            // that one note is counted once. Otherwise the meter falls: with a decay of 14, level
            // 20 goes to 6 and then to 0.
            if (b >= 1 && b <= 127) {
                s.meterLevel = b;
                m_noteOn[i] = 0;
            } else if (s.meterLevel > 0) {
                s.meterLevel = std::max(0, s.meterLevel - m_decay);
            }
            if (s.meterLevel != old) {
                s.dirty = true;
                m_redraw |= kDrawMeters;
            }
            static constexpr unsigned kControlFlags[] = {kDrawFaders, kDrawUpperSliders, kDrawLowerSliders};
            for (int k = 0; k < 3; ++k) {
                MixerControl& c = s.controls[static_cast<std::size_t>(k)];
                // The engine's byte is taken within the row's limits (shared memory).
                const int cell = m_cells && c.cell >= 0 ? ClampToRow(c.row, m_cells[c.cell]) : c.value;
                // Brings in controller changes made outside this page. Nothing is sent back and
                // the document is not marked modified.
                if (cell != c.value) {
                    c.value = static_cast<std::uint8_t>(cell);
                    s.dirty = true;
                    m_redraw |= kControlFlags[k];
                }
            }
        }
        break;
    case kPanelNotifySectionsApplied:
        ReadRouting();
        // Completes SetStoredAssignment, which changed rows without their cells.
        RecomputeCells();
        m_redraw = kDrawAll;
        MarkAllDirty();
        break;
    case kPanelNotifyRoutingChanged:
        ReadRouting();
        m_redraw = kDrawAll;
        MarkAllDirty();
        break;
    default:
        break;
    }
    if (m_redraw != 0)
        Repaint();
    return (m_redraw & ~before) != 0;
}

// Remembers the kind and strip before showing the popup, because the callbacks and PopupAnchor
// read them later.
void CMidiMixerLogic::OpenPopup(int kind, int s)
{
    if (s < 0 || s >= kStrips)
        return;
    m_popupKind = kind;
    m_popupStrip = s;
    if (kind == kRouting)
        m_routingPopup.Show(RoutingPopupEntries(m_engine ? m_engine->GetNumMixerInputs() : 0), m_routing[static_cast<std::size_t>(s)]);
    else if (kind >= kFader && kind <= kLowerSlider)
        m_controllerPopup.Show(ControllerPopupEntries(), Control(s, kind).row);
}

// Converts the label's rectangle from page to window coordinates by taking the scroll off; the
// vertical position needs no change.
Rect CMidiMixerLogic::PopupAnchor() const
{
    const MixerStrip& s = Strip(m_popupStrip);
    Rect r = m_popupKind == kRouting ? s.outputs : s.controls[static_cast<std::size_t>(std::clamp(m_popupKind, 1, 3) - 1)].label;
    r.left -= m_scroll;
    r.right -= m_scroll;
    return r;
}

void CMidiMixerLogic::PaintLabel(CPagePainter& p, const MixerStrip& strip, const Rect& r, const std::string& text, bool current)
{
    (void)strip;
    p.DrawBitmap(kBmpLabel, 0, 0, r);
    const int gw = SkinWidth(kBmpArrows);
    // The arrow bitmap is read in rows of 11 pixels: the second row for the current strip, the
    // third for the others.
    p.DrawBitmap(kBmpArrows, 0, current ? 11 : 22, {r.right - 2 - gw, r.top + 1, r.right - 2, r.top + 12});
    p.DrawText(LabelTextBox(r), text, kFontSmall, kBlack, kTextLeft | kTextMiddle | kTextFit | kTextEllipsis);
}

void CMidiMixerLogic::Paint(CPagePainter& p, int width, int height)
{
    unsigned flags = m_redraw;
    // The meter starts 19 pixels inside the track's right edge, so drawing the track paints over
    // it and the meter must follow.
    if (flags & kDrawFaders)
        flags |= kDrawMeters;
    const bool all = (flags & kDrawBackground) != 0;
    // The background covers the whole page, so drawing it makes every strip due, dirty or not.
    auto wanted = [&](const MixerStrip& s) { return all || s.dirty; };

    if (flags & kDrawBackground) {
        p.TileBitmap(kBmpBackground, {0, 0, std::max(kStripsWidth, width), height});
        for (const MixerStrip& s : m_strips) {
            p.VerticalLine(s.strip.right - 1, 0, height, Rgb(128, 128, 128));
            p.VerticalLine(s.strip.right, 0, height, Rgb(189, 189, 189));
        }
    }
    for (int i = 0; i < kStrips; ++i) {
        const MixerStrip& s = m_strips[static_cast<std::size_t>(i)];
        if (!wanted(s))
            continue;
        const bool current = i == m_current;
        if (flags & kDrawNames) {
            p.DrawBitmap(kBmpNameLabel, 0, 0, s.name);
            char number[12];
            std::snprintf(number, sizeof number, "%d", i + 1);
            p.DrawText({s.name.left + 4, s.name.top + 1, s.name.left + 18, s.name.bottom}, number, kFontSmall, kWhite, kTextLeft);
            p.DrawText({s.name.left + 18, s.name.top + 1, s.name.right, s.name.bottom}, s.instrument, kFontSmall, kTextCyan,
                       kTextLeft | kTextEllipsis);
        }
        if (flags & kDrawButtons) {
            const int half = SkinWidth(kBmpButtons) / 2;
            const int rowH = SkinHeight(kBmpButtons) / 4;
            // The state rows are off, off pressed, on, on pressed: a muted strip with its mute
            // button held down uses row 2 + 1 = 3.
            const int muteRow = (s.muted ? 2 : 0) + (current && m_mode == kModeMute ? 1 : 0);
            const int soloRow = (s.soloed ? 2 : 0) + (current && m_mode == kModeSolo ? 1 : 0);
            p.DrawBitmap(kBmpButtons, 0, muteRow * rowH, {s.buttons.left, s.buttons.top, s.buttons.left + half, s.buttons.bottom});
            p.DrawBitmap(kBmpButtons, half, soloRow * rowH, {s.buttons.left + half, s.buttons.top, s.buttons.right, s.buttons.bottom});
        }
        for (int kind : {kUpperSlider, kLowerSlider}) {
            const MixerControl& c = s.controls[static_cast<std::size_t>(kind - 1)];
            if (flags & (kind == kUpperSlider ? kDrawUpperLabels : kDrawLowerLabels)) {
                const MidiControllerRecord* r = ControllerRow(c.row);
                PaintLabel(p, s, c.label, r ? r->shortName : "", current);
            }
            if (flags & (kind == kUpperSlider ? kDrawUpperSliders : kDrawLowerSliders)) {
                p.DrawBitmap(kBmpSliderTrack, 0, 0, c.track);
                p.DrawBitmap(kBmpSliderThumbs, current ? SkinWidth(kBmpSliderThumbs) / 2 : 0, 0, SliderThumb(i, kind));
            }
        }
        if (flags & kDrawFaders) {
            const MixerControl& f = s.controls[0];
            DrawStretched(p, kBmpFaderTrack, 0, kFaderTrackStretch, f.track, 0, f.track.Height());
            p.DrawBitmap(kBmpFaderThumbs, current ? SkinWidth(kBmpFaderThumbs) / 2 : 0, 0, FaderThumb(i));
            // The readout shows the fader, except on the current strip while one of its sliders is
            // being moved.
            int shown = kFader;
            if (current && m_mode == kModeUpper)
                shown = kUpperSlider;
            else if (current && m_mode == kModeLower)
                shown = kLowerSlider;
            const MixerControl& c = s.controls[static_cast<std::size_t>(shown - 1)];
            p.DrawText(s.valueText, FormatRowValue(c.row, c.value), kFontSmall, kTextCyan, kTextCentre | kTextMiddle | kTextFit);
        }
        if (flags & kDrawMeters) {
            const int h = s.meter.Height();
            // The lit part grows from the bottom: level 64 on a 100-pixel meter lights 64 * 100 /
            // 127 = 50 pixels. The unlit half fills what is above, and each part is skipped when
            // it is empty.
            const int lit = s.meterLevel * h / 127;
            const int half = SkinWidth(kBmpMeter) / 2;
            if (lit < h)
                DrawStretched(p, kBmpMeter, 0, kMeterStretch, s.meter, 0, h - lit);
            if (lit > 0)
                DrawStretched(p, kBmpMeter, half, kMeterStretch, s.meter, h - lit, h);
        }
        if (flags & kDrawFaderLabels) {
            const MidiControllerRecord* r = ControllerRow(s.controls[0].row);
            PaintLabel(p, s, s.controls[0].label, r ? r->shortName : "", current);
        }
        if (flags & kDrawOutputs) {
            const int r = m_routing[static_cast<std::size_t>(i)];
            char text[24];
            // A pair number stands for two outputs counted from 1: pair 0 shows "1, 2" and pair 3
            // shows "7, 8".
            std::snprintf(text, sizeof text, "%d, %d", 2 * r + 1, 2 * r + 2);
            PaintLabel(p, s, s.outputs, text, current);
        }
    }
    // Both marks are cleared together once everything requested has been drawn, ready for the next
    // change.
    m_redraw = 0;
    for (MixerStrip& s : m_strips)
        s.dirty = false;
}

}  // namespace orbi::host::midimix
