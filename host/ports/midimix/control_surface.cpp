/*
 * Runs the sixteen-fader page of one port. Input and notifications change the fader state, set
 * bits in m_redraw and mark faders dirty; Paint then draws what the two select together and clears
 * both. Each fader keeps, per channel, its bound row, the user's row, the automatic row and the
 * index of its byte in the engine's cells, so a changed row needs a new cell index as well.
 * SelectChannel derives the bindings from the instrument's dimension controllers. Values leave
 * through SetValue and come back from the engine's bytes in RefreshValues and on the meter tick.
 */
#include "host/ports/midimix/control_surface.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "host/core/strings/host_strings.h"
#include "host/core/app/panel_notify.h"
#include "host/core/util/utilities.h"
#include "host/core/wave_lists.h"
#include "host/ports/midimix/midi_controller_table.h"

namespace orbi::host::midimix {

namespace {

constexpr int kBmpTrack = 0;
constexpr int kBmpAutoTrack = 1;
// Two thumb images side by side: the left half for ordinary faders, the right half for the current
// one.
constexpr int kBmpThumbs = 2;
constexpr int kBmpBackground = 6;
constexpr int kBmpArrows = 11;
constexpr int kBmpLabel = 12;
constexpr int kBmpTextLabel = 37;
constexpr int kFontSmall = 1;
constexpr int kFontLabel = 5;
constexpr std::uint32_t kTextCyan = Rgb(156, 206, 206);
constexpr std::uint32_t kBlack = Rgb(0, 0, 0);
constexpr std::uint32_t kGrey = Rgb(96, 96, 96);

// Filled as the constructor's last step and cleared by the destructor, which passes its own
// pointer along with the port.
PortSlots<CControlSurfaceLogic> g_surfaces;

}  // namespace

// The second number is used only when there are no engine cells; otherwise the engine's byte for
// the row wins. Fader 9, for example, is row 92 and shows 127 only without a snapshot.
const std::array<SurfaceDefault, kStrips> kSurfaceDefaults = {{
    {1, 0}, {4, 0}, {2, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0}, {91, 0},
    {92, 127}, {93, 127}, {80, 127}, {81, 127}, {82, 127}, {83, 127}, {94, 127}, {95, 127},
}};

CControlSurfaceLogic* ControlSurfaceOfPort(int port)
{
    return g_surfaces.Get(port);
}

std::pair<std::string, std::string> SplitLabel(const std::string& text)
{
    const std::size_t brk = text.find('\n');
    if (brk != std::string::npos)
        return {text.substr(0, brk + 1), text.substr(brk + 1)};
    // "Strings Hi" gives "String" and "s Hi"; anything after the twelfth character is dropped.
    return {text.substr(0, 6), text.size() > 6 ? text.substr(6, 6) : std::string()};
}

// The popup's callback reads m_popupFader when a row is picked, not when the popup is built, so
// that member must be set before the popup is shown. The cells are fetched before DefaultBindings
// because it derives both the cell indexes and the starting values from them.
CControlSurfaceLogic::CControlSurfaceLogic(int port, CMidiMixEngine* engine, CMidiMixHost* host)
    : m_port(port), m_engine(engine), m_host(host), m_popup([this](int row) { Bind(m_popupFader, row); })
{
    if (m_engine)
        m_cells = m_engine->GetControllerCells(port);
    Layout(0);
    DefaultBindings();
    g_surfaces.Set(port, this);
}

// Stacks each strip downwards: track, controller label, text label, with 2 pixels between them.
// Growth lengthens the track and so pushes both labels down by the same amount.
void CControlSurfaceLogic::Layout(int faderGrowth)
{
    for (int i = 0; i < kStrips; ++i) {
        SurfaceFader& f = F(i);
        const int left = i * kStripPitch;
        const int tw = SkinWidth(kBmpTrack);
        f.track = {left + (kStripWidth - tw) / 2, 1, left + (kStripWidth - tw) / 2 + tw,
                   1 + SkinHeight(kBmpTrack) + faderGrowth};
        f.valueText = FaderReadout(f.track);
        const int lw = SkinWidth(kBmpLabel);
        const int ly = f.track.bottom + 2;
        f.controllerLabel = {left + (kStripWidth - lw) / 2, ly, left + (kStripWidth - lw) / 2 + lw, ly + SkinHeight(kBmpLabel)};
        const int ty = f.controllerLabel.bottom + 2;
        f.textLabel = {left, ty, left + SkinWidth(kBmpTextLabel), ty + SkinHeight(kBmpTextLabel)};
        f.strip = {left, 0, left + kStripWidth, f.textLabel.bottom};
        // No vertical term depends on i, so each strip gives the same bottom and the last write is
        // as good as the first.
        m_stripBottom = f.textLabel.bottom;
    }
}

CControlSurfaceLogic::~CControlSurfaceLogic()
{
    g_surfaces.Clear(m_port, this);
}

// Resets all channels, not just the selected one, and drops the automatic rows. They come back
// only when SelectChannel runs for a channel.
void CControlSurfaceLogic::DefaultBindings()
{
    for (int i = 0; i < kStrips; ++i) {
        SurfaceFader& f = F(i);
        const SurfaceDefault& d = kSurfaceDefaults[static_cast<std::size_t>(i)];
        for (int c = 0; c < kChannels; ++c) {
            f.bound[c] = f.user[c] = d.row;
            f.automatic[c] = -1;
            // Cells are grouped by row, one byte per channel: row 1 on channel 2 is 1 * 16 + 2 =
            // 18.
            f.cell[c] = m_cells ? d.row * kChannels + c : -1;
            // The engine already holds a value for every controller: take it rather than
            // sending all the defaults at once.
            f.value[c] = static_cast<std::uint8_t>(f.cell[c] >= 0 ? ClampToRow(d.row, m_cells[f.cell[c]]) : d.value);
        }
        f.dirty = true;
    }
    // Until SelectChannel sets a GUID again, Labels answers null, so no text label is drawn and
    // typed characters are ignored.
    m_labelGuid.reset();
}

// Needed after SetStoredUserRow, which changes bound rows but leaves the cell indexes at the old
// rows. The values are not read here; the meter tick picks them up.
void CControlSurfaceLogic::RecomputeCells()
{
    for (SurfaceFader& f : m_faders)
        for (int c = 0; c < kChannels; ++c)
            f.cell[c] = m_cells ? f.bound[c] * kChannels + c : -1;
}

// Covers the selected channel only. Without a snapshot the fader keeps the value it had, but is
// still marked for drawing.
void CControlSurfaceLogic::RefreshValues()
{
    for (SurfaceFader& f : m_faders) {
        const int cell = f.cell[m_channel];
        if (m_cells && cell >= 0)
            f.value[m_channel] = static_cast<std::uint8_t>(ClampToRow(f.bound[m_channel], m_cells[cell]));
        f.dirty = true;
    }
}

void CControlSurfaceLogic::MarkAllDirty()
{
    for (SurfaceFader& f : m_faders)
        f.dirty = true;
}

// Both tests are needed: the user may bind another row over an automatic one, and automatic keeps
// its row then, although the fader no longer follows it.
bool CControlSurfaceLogic::IsAutomatic(int i) const
{
    const SurfaceFader& f = Fader(i);
    return f.automatic[m_channel] >= 0 && f.bound[m_channel] == f.automatic[m_channel];
}

FaderLabelRecord* CControlSurfaceLogic::Labels() const
{
    if (!m_labelGuid || !m_engine)
        return nullptr;
    CFaderLabelList* list = m_engine->GetFaderLabels();
    return list ? list->Find(*m_labelGuid) : nullptr;
}

std::string CControlSurfaceLogic::Label(int fader) const
{
    const FaderLabelRecord* r = Labels();
    if (!r || fader < 0 || fader >= kStrips)
        return {};
    const char* text = r->labels[fader];
    // The length is bounded so that reading stops at kFaderLabelBytes even if no zero byte ends
    // the label.
    return std::string(text, strnlen(text, kFaderLabelBytes));
}

KeyboardPlace CControlSurfaceLogic::OnSize(int cx, int cy, bool keyboardOwned)
{
    m_cx = cx;
    // The faders take the height the page has below the strips (above the Keyboard).
    Layout(0);
    // The pass with no growth has put m_stripBottom back to its natural height, the base for
    // FaderGrowth. Without it the growth of the previous size would be counted into this one.
    Layout(FaderGrowth(cy, keyboardOwned, m_stripBottom));
    KeyboardPlace place{false, {}, cy};
    // Uses m_stripBottom after the second pass, so the Keyboard is placed by the grown strips.
    if (keyboardOwned)
        place = PlaceKeyboard(cx, cy, m_stripBottom);
    m_redraw = kSurfaceAll;
    MarkAllDirty();
    return place;
}

Rect CControlSurfaceLogic::Thumb(int i) const
{
    const SurfaceFader& f = Fader(i);
    const MidiControllerRecord* r = ControllerRow(f.bound[m_channel]);
    const int w = SkinWidth(kBmpThumbs) / 2;
    const int h = SkinHeight(kBmpThumbs);
    const Rect slide = FaderSlide(f.track);
    const int travel = slide.Height() - h;
    // At least 1, so a row whose limits are equal cannot cause a division by zero. An unknown row
    // puts the thumb at the bottom.
    const int span = r ? std::max(1, r->maximum - r->minimum) : 1;
    const int v = r ? f.value[m_channel] - r->minimum : 0;
    // The maximum is at the top. With a travel of 100 and limits 0 to 127, value 127 gives
    // slide.top, 64 gives slide.top + 50 and 0 gives slide.top + 100.
    const int y = slide.top + travel - v * travel / span;
    const int x = f.track.left + (f.track.Width() - w) / 2;
    return {x, y, x + w, y + h};
}

// The channel need not be the selected one. With repaint set, the fader is marked even when the
// value stays the same, and the document is not marked as modified here; Move does that.
bool CControlSurfaceLogic::SetValue(int channel, int fader, int value, bool repaint)
{
    if (fader < 0 || fader >= kStrips || channel < 0 || channel >= kChannels)
        return false;
    SurfaceFader& f = F(fader);
    const bool changed =
        ApplyControlValue(m_engine, m_port, m_cells, f.cell[channel], f.bound[channel], channel, value, f.value[channel]);
    if (repaint) {
        f.dirty = true;
        m_redraw |= kSurfaceFaders;
    }
    return changed;
}

void CControlSurfaceLogic::Move(int value)
{
    if (SetValue(m_channel, m_current, value, true))
        SetDocumentModified(true);
}

// Works on the selected channel only, so SelectChannel must set m_channel before it binds
// automatic rows through here.
void CControlSurfaceLogic::Bind(int fader, int row)
{
    if (fader < 0 || fader >= kStrips || !ControllerRow(row))
        return;
    SurfaceFader& f = F(fader);
    const int c = m_channel;
    if (f.bound[c] == row)
        return;
    SetDocumentModified(true);
    f.bound[c] = row;
    // An automatic row is not recorded as the user's choice. With user row 7 and automatic row 1,
    // binding row 1 leaves 7 in place for SelectChannel to restore later.
    if (row != f.automatic[c])
        f.user[c] = row;
    // The value still belongs to the old row at this point; RefreshValues or a meter tick on a
    // visible page reads the byte of the new cell.
    f.cell[c] = m_cells ? row * kChannels + c : -1;
    f.dirty = true;
    // 0x3C is the fader, controller label and text label bits together, without the background, so
    // Paint draws only the dirty faders.
    m_redraw |= 0x3C;
}

// Leaves the cell index alone, so kPanelNotifySectionsApplied has to follow to have the indexes
// recomputed. Clearing the automatic row lets the next SelectChannel decide it afresh.
void CControlSurfaceLogic::SetStoredUserRow(int fader, int channel, int row)
{
    if (fader < 0 || fader >= kStrips || channel < 0 || channel >= kChannels || !ControllerRow(row))
        return;
    SurfaceFader& f = F(fader);
    f.user[channel] = row;
    f.bound[channel] = row;
    f.automatic[channel] = -1;
}

// Gives the instrument's dimension controllers to the first faders in ascending number and returns
// the other automatic faders to the user's rows. If controllers 1 and 64 are in use, fader 1 gets
// row 1 and fader 2 row 64; controllers beyond the sixteenth get no fader.
void CControlSurfaceLogic::SelectChannel(int channel)
{
    if (channel < 0 || channel >= kChannels)
        return;
    m_channel = channel;
    if (!m_engine)
        return;
    m_controllers.fill(0);
    BYTE keys[kDimensionKeyBytes] = {};
    // Cleared again on failure, so that nothing a failed call left in the array can bind a fader.
    if (!m_engine->GetDimensionControllers(channel, m_port, keys, m_controllers.data()))
        m_controllers.fill(0);
    GUID guid{};
    if (m_engine->GetInstrumentGuid(channel, m_port, &guid)) {
        CFaderLabelList* list = m_engine->GetFaderLabels();
        // An instrument seen for the first time gets an all-zero record, whose labels read as
        // empty. Without a record Labels would answer null and OnChar could not start a label.
        if (list && !list->Contains(guid)) {
            auto record = std::make_unique<FaderLabelRecord>();
            std::memset(record.get(), 0, sizeof(FaderLabelRecord));
            record->instrument = guid;
            list->Add(std::move(record));
        }
        m_labelGuid = guid;
        MarkAllDirty();
    } else {
        m_labelGuid.reset();
    }
    int k = 0;
    for (int ctl = 0; ctl < 128 && k < kStrips; ++ctl) {
        if (!m_controllers[static_cast<std::size_t>(ctl)])
            continue;
        SurfaceFader& f = F(k);
        // Must come before Bind, which compares the row with automatic to decide whether it is the
        // user's choice; in the other order the user's row would be overwritten.
        f.automatic[channel] = ctl;
        if (f.bound[channel] == ctl)
            f.dirty = true;
        else
            Bind(k, ctl);
        ++k;
    }
    for (; k < kStrips; ++k) {
        SurfaceFader& f = F(k);
        // Only faders that had an automatic row change here. If the user had bound another row
        // over it, Bind stored that row in user too, so restoring user keeps the choice.
        if (f.automatic[channel] >= 0) {
            f.automatic[channel] = -1;
            f.bound[channel] = f.user[channel];
            f.cell[channel] = m_cells ? f.bound[channel] * kChannels + channel : -1;
            f.dirty = true;
        }
    }
    MarkAllDirty();
    m_redraw = kSurfaceAll;
}

bool CControlSurfaceLogic::OnButtonDown(int px, int y)
{
    // Mouse positions are relative to the view, while the strip rectangles are in unscrolled page
    // coordinates.
    const int x = px + m_scroll;
    const int i = StripAt(x);
    if (i < 0 || y >= Fader(i).strip.bottom)
        return false;
    if (i != m_current) {
        // Both faders need drawing, since the old one loses the current look and the new one gains
        // it.
        F(m_current).dirty = true;
        F(i).dirty = true;
        m_current = i;
        m_redraw |= kSurfaceFaders | kSurfaceControllerLabels | kSurfaceTextLabels;
    }
    if (Thumb(i).Contains(x, y)) {
        // Starts a drag that OnMouseMove follows until OnButtonUp; the answer is false because no
        // popup was opened.
        m_mode = kSurfaceOperated;
        return false;
    }
    if (Fader(i).controllerLabel.Contains(x, y)) {
        // Set before Show, because both the popup's callback and PopupAnchor go by this fader.
        m_popupFader = i;
        m_popup.Show(ControllerPopupEntries(), Fader(i).bound[m_channel]);
        return true;
    }
    return false;
}

// The horizontal position is ignored, so a drag stays with the current fader even when the pointer
// strays over another strip.
void CControlSurfaceLogic::OnMouseMove(int, int y, bool shift)
{
    if (m_mode != kSurfaceOperated)
        return;
    const SurfaceFader& f = Fader(m_current);
    const MidiControllerRecord* r = ControllerRow(f.bound[m_channel]);
    if (!r)
        return;
    const int h = SkinHeight(kBmpThumbs);
    const Rect slide = FaderSlide(f.track);
    const int travel = std::max(1, slide.Height() - h);
    // Inverse of the sum in Thumb, with the thumb's middle held under the pointer. With a travel
    // of 100 and limits 0 to 127, a thumb top 50 pixels below the slide's top gives 127 - 63 = 64.
    int v = r->maximum - (y - h / 2 - slide.top) * (r->maximum - r->minimum) / travel;
    // Shift makes the fader catch on the default within 14 steps either side: for a default of 64,
    // results from 50 to 78 become 64. Rows with default 0 never catch.
    if (r->defaultValue != 0 && shift && v > r->defaultValue - 15 && v < r->defaultValue + 15)
        v = r->defaultValue;
    Move(v);
}

void CControlSurfaceLogic::OnButtonUp()
{
    // Ends a drag only; a release that does not end one leaves typing mode as it was.
    if (m_mode == kSurfaceOperated)
        m_mode = kSurfaceIdle;
    F(m_current).dirty = true;
    m_redraw |= kSurfaceFaders;
}

// Passes through each value in between, one Move per step: from 60 to 64 it moves to 61, 62, 63
// and 64. The loop counts in its own variable, so it ends even if a step changes nothing, and the
// target is clamped first to stay within the row.
void CControlSurfaceLogic::Sweep(int target)
{
    m_mode = kSurfaceOperated;
    const SurfaceFader& f = Fader(m_current);
    target = ClampToRow(f.bound[m_channel], target);
    int v = f.value[m_channel];
    while (v != target) {
        v += v < target ? 1 : -1;
        Move(v);
    }
}

bool CControlSurfaceLogic::OnKey(PageKey key, bool shift)
{
    const SurfaceFader& f = Fader(m_current);
    const MidiControllerRecord* r = ControllerRow(f.bound[m_channel]);
    switch (key) {
    case PageKey::Tab: {
        F(m_current).dirty = true;
        // Adding kStrips - 1 steps back without a negative remainder: from fader 0 it gives 15.
        m_current = shift ? (m_current + kStrips - 1) % kStrips : (m_current + 1) % kStrips;
        F(m_current).dirty = true;
        m_redraw |= kSurfaceFaders | kSurfaceControllerLabels | kSurfaceTextLabels;
        return true;
    }
    case PageKey::Up:
    case PageKey::Down:
        m_mode = kSurfaceOperated;
        Move(f.value[m_channel] + (key == PageKey::Up ? 1 : -1));
        return true;
    case PageKey::Home:
    case PageKey::End:
        if (!r)
            return true;
        // With Shift both Home and End go to the default, but only on rows whose default is at
        // least 1; on the others Shift has no effect.
        if (shift && r->defaultValue >= 1)
            Sweep(r->defaultValue);
        else
            Sweep(key == PageKey::Home ? r->maximum : r->minimum);
        return true;
    default:
        return false;
    }
}

// Edits the label of the current fader in the instrument's record. Tab does not touch the mode, so
// typing carries on in the fader OnKey has moved to.
void CControlSurfaceLogic::OnChar(char ch)
{
    FaderLabelRecord* record = Labels();
    if (!record)
        return;
    std::string label = Label(m_current);
    if (ch == '\t') {
        // the labels are redrawn below
    } else if (ch == 0x1B) {
        m_mode = kSurfaceIdle;
    } else if (ch == '\b') {
        m_mode = kSurfaceTyping;
        if (!label.empty()) {
            label.pop_back();
            SetFaderLabel(*record, static_cast<std::size_t>(m_current), label);
            SetDocumentModified(true);
        }
    } else if (ch == '\r' || ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) {
        // The cast in the condition matters where char is signed: characters above 0x7F would be
        // negative there and fail the test against 0x20.
        m_mode = kSurfaceTyping;
        // With 11 characters one more is taken; with 12 the host beeps. A line break counts as one
        // character.
        if (static_cast<int>(label.size()) > kLabelMaxChars - 1) {
            if (m_host)
                m_host->Beep();
        } else {
            // Both Enter codes are stored as '\n', the only break SplitLabel looks for.
            label += (ch == '\r' || ch == '\n') ? '\n' : ch;
            SetFaderLabel(*record, static_cast<std::size_t>(m_current), label);
            SetDocumentModified(true);
        }
    } else {
        return;
    }
    if (ch == '\t' || ch == 0x1B)
        MarkAllDirty();
    else
        F(m_current).dirty = true;
    m_redraw |= kSurfaceTextLabels;
}

void CControlSurfaceLogic::OnFocusLost()
{
    m_mode = kSurfaceIdle;
    F(m_current).dirty = true;
    m_redraw |= kSurfaceTextLabels;
}

int CControlSurfaceLogic::HelpContext(int px, int y) const
{
    const int x = px + m_scroll;
    const int i = StripAt(x);
    if (i >= 0 && Thumb(i).Contains(x, y))
        return kHelpElement + kHelpSurfaceThumb;
    return kHelpControl + kControlSurfaceControlId;
}

CControlSurfaceLogic::CaretPlace CControlSurfaceLogic::Caret() const
{
    CaretPlace caret;
    if (m_mode != kSurfaceTyping || !Labels())
        return caret;
    const SurfaceFader& f = Fader(m_current);
    // An empty label puts the caret after the prompt, the text Paint shows for the current fader.
    std::string text = Label(m_current);
    if (text.empty())
        text = HostString(IDS_MIDIMIX_LABEL_PROMPT);
    auto [line1, line2] = SplitLabel(text);
    caret.shown = true;
    caret.x = f.textLabel.left + 3;
    // A label ending in its break, such as "Lead\n", has an empty second line and the caret
    // belongs there. The offsets 1 and 15 match the text boxes in Paint.
    if (!line2.empty() || (!line1.empty() && line1.back() == '\n')) {
        caret.y = f.textLabel.top + 15;
        caret.lastLine = line2;
    } else {
        caret.y = f.textLabel.top + 1;
        caret.lastLine = line1;
    }
    return caret;
}

// The answer is true only if this call added redraw bits; bits already waiting do not count,
// though they still lead to a Repaint.
bool CControlSurfaceLogic::OnNotify(int code, long argument)
{
    const unsigned before = m_redraw;
    switch (code) {
    case kPanelNotifyReload:
        // A server started again keeps its engine's bytes elsewhere (none while no engine runs).
        if (m_engine)
            m_cells = m_engine->GetControllerCells(m_port);
        // Runs after the cells are fetched again, since it reads them, and before SelectChannel,
        // which lays the automatic rows over the defaults.
        DefaultBindings();
        MarkAllDirty();
        m_redraw = kSurfaceAll;
        SelectChannel(m_channel);
        break;
    case kPanelNotifyMetersResumed:
        SelectChannel(m_channel);
        break;
    case kPanelNotifyInstrumentLoaded:
    case kPanelNotifyInstrumentFreed:
    case kPanelNotifyChannelsFreed:
    case kPanelNotifyProgramChange: {
        // 5 carries a channel mask, the others a channel.
        const bool ours = code == kPanelNotifyChannelsFreed
                              ? ((static_cast<unsigned long>(argument) >> m_channel) & 1u) != 0
                              : argument == m_channel;
        // For channel 2 a mask of 5 counts, as (5 >> 2) & 1 is 1; for channel 1 it does not.
        if (ours) {
            SelectChannel(m_channel);
            // After SelectChannel, because the cells to read depend on the rows it has just bound.
            RefreshValues();
            m_redraw |= kSurfaceFaders;
        }
        break;
    }
    case kPanelNotifyChannelSelected:
        if (argument != m_channel && argument >= 0 && argument < kChannels) {
            SelectChannel(static_cast<int>(argument));
            RefreshValues();
            m_redraw = kSurfaceAll;
        }
        break;
    case kPanelNotifyMeterTick:
        // A hidden page skips the comparison; the first tick after it is shown catches up, since
        // the fader's last value is compared and not the last tick's.
        if (!m_visible || !m_cells)
            break;
        for (SurfaceFader& f : m_faders) {
            const int cell = f.cell[m_channel];
            // The engine's byte is taken within the row's limits (shared memory).
            const int value = cell >= 0 ? ClampToRow(f.bound[m_channel], m_cells[cell]) : f.value[m_channel];
            if (value != f.value[m_channel]) {
                f.value[m_channel] = static_cast<std::uint8_t>(value);
                f.dirty = true;
                m_redraw |= kSurfaceFaders;
            }
        }
        break;
    case kPanelNotifySectionsApplied:
        RecomputeCells();
        MarkAllDirty();
        m_redraw = kSurfaceAll;
        break;
    default:
        break;
    }
    if (m_redraw != 0)
        Repaint();
    return (m_redraw & ~before) != 0;
}

void CControlSurfaceLogic::OnFaderLabelsReloaded()
{
    // Selecting again also adds an empty record if the new list has none for this instrument. The
    // argument is not used for this code.
    OnNotify(kPanelNotifyMetersResumed, -1);  // selects the channel again
}

// Takes the scroll offset off again, turning page coordinates into view coordinates, the reverse
// of OnButtonDown.
Rect CControlSurfaceLogic::PopupAnchor() const
{
    Rect r = Fader(m_popupFader).controllerLabel;
    r.left -= m_scroll;
    r.right -= m_scroll;
    return r;
}

void CControlSurfaceLogic::Paint(CPagePainter& p, int width, int height)
{
    const unsigned flags = m_redraw;
    const bool all = (flags & kSurfaceBackground) != 0;
    if (all) {
        p.TileBitmap(kBmpBackground, {0, 0, std::max(kStripsWidth, width), height});
        for (const SurfaceFader& f : m_faders) {
            p.VerticalLine(f.strip.right - 1, 0, height, Rgb(128, 128, 128));
            p.VerticalLine(f.strip.right, 0, height, Rgb(189, 189, 189));
        }
    }
    const FaderLabelRecord* labels = Labels();
    for (int i = 0; i < kStrips; ++i) {
        const SurfaceFader& f = Fader(i);
        // Tiling the background has wiped the strips, so the dirty marks are then ignored and each
        // strip is drawn.
        if (!all && !f.dirty)
            continue;
        const bool current = i == m_current;
        const int row = f.bound[m_channel];
        const MidiControllerRecord* r = ControllerRow(row);
        if (flags & kSurfaceFaders) {
            DrawStretched(p, IsAutomatic(i) ? kBmpAutoTrack : kBmpTrack, 0, kFaderTrackStretch, f.track, 0, f.track.Height());
            p.DrawBitmap(kBmpThumbs, current ? SkinWidth(kBmpThumbs) / 2 : 0, 0, Thumb(i));
            p.DrawText(f.valueText, FormatRowValue(row, f.value[m_channel]), kFontSmall, kTextCyan,
                       kTextCentre | kTextMiddle | kTextFit);
        }
        if (flags & kSurfaceControllerLabels) {
            const Rect& l = f.controllerLabel;
            p.DrawBitmap(kBmpLabel, 0, 0, l);
            const int gw = SkinWidth(kBmpArrows);
            // The arrow images are 11 pixels high and stacked: the one at 11 is for the current
            // fader, the one at 22 for the others.
            p.DrawBitmap(kBmpArrows, 0, current ? 11 : 22, {l.right - 2 - gw, l.top + 1, l.right - 2, l.top + 12});
            p.DrawText(LabelTextBox(l), r ? r->shortName : "", kFontSmall, kBlack,
                       kTextLeft | kTextMiddle | kTextFit | kTextEllipsis);
        }
        // Without a label record the text label is left out altogether, including its bitmap.
        if ((flags & kSurfaceTextLabels) && labels) {
            const Rect& l = f.textLabel;
            p.DrawBitmap(kBmpTextLabel, 0, 0, l);
            std::string text = Label(i);
            if (text.empty())
                text = HostString(current ? IDS_MIDIMIX_LABEL_PROMPT : IDS_MIDIMIX_LABEL_EMPTY);
            const auto [line1, line2] = SplitLabel(text);
            const std::uint32_t colour = current ? kBlack : kGrey;
            const unsigned align = current ? kTextLeft : (kTextCentre | kTextEllipsis);
            p.DrawText({l.left + 3, l.top + 1, l.right - 3, l.top + 15}, line1, kFontLabel, colour, align);
            p.DrawText({l.left + 3, l.top + 15, l.right - 3, l.top + 29}, line2, kFontLabel, colour, align);
        }
    }
    // Dirty marks are cleared even for parts whose bit was not set, so code that marks a fader
    // must set the matching bits in m_redraw too, or the change goes undrawn.
    m_redraw = 0;
    for (SurfaceFader& f : m_faders)
        f.dirty = false;
}

}  // namespace orbi::host::midimix
