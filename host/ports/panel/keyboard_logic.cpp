/*
 * Turns mouse positions and engine state into a playable, painted row of piano keys. Layout fixes
 * the key rectangles that hit testing and painting share, so it must run first. Play maps a point
 * to a note and sends the messages for it, with m_sounding remembering which note has to be ended.
 * Notify takes the panel's codes, refills the tables or copies the note-on monitor, and marks
 * stale parts in m_redraw. Drawing comes later: the host is asked to invalidate an area, and Paint
 * then draws the marked parts and clears the marks.
 */
#include "host/ports/panel/keyboard_logic.h"

#include <algorithm>
#include <cstring>

#include "host/ports/panel/panel_codes.h"
#include "host/ports/panel/wave_start_point.h"

namespace orbi::host::ports {

namespace {

constexpr int kWhiteSteps[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kBlackSteps[5] = {1, 3, 6, 8, 10};
// Left edge, within an octave, of the white key to the right of each black key; Layout starts the
// black key 3 pixels before it, so that it straddles the joint.
constexpr int kBlackOffsets[5] = {12, 24, 48, 60, 72};
constexpr int kWhiteKeyWidth = 12;
constexpr int kOctaveWidth = 84;
// Notes the mouse never starts: sliding onto them only ends the sounding note.
constexpr int kSilentNoteLow = 20;
constexpr int kSilentNoteHigh = 109;

bool IsZero(const GUID& g)
{
    static const GUID zero{};
    return std::memcmp(&g, &zero, sizeof g) == 0;
}

}  // namespace

int CKeyboardLogic::WhiteNote(int key)
{
    // Seven white keys span 12 notes: key 35 gives 12 * 5 + 0 = 60, which is kMiddleC.
    return 12 * (key / 7) + kWhiteSteps[key % 7];
}

int CKeyboardLogic::BlackNote(int key)
{
    return 12 * (key / 5) + kBlackSteps[key % 5];
}

CKeyboardLogic::CKeyboardLogic(int port, IPortEngine* engine, IKeyboardHost& host)
    : m_port(port), m_engine(engine), m_host(host)
{
    LoadWaveStartPoint();
    if (m_engine)
        m_monitor = m_engine->GetNoteOnMonitorBuffer();
}

void CKeyboardLogic::TakeMonitor()
{
    // A server started again keeps its monitor elsewhere, and none runs between: what the
    // engine that went showed, and a key held on it, are over.
    const BYTE* monitor = m_engine ? m_engine->GetNoteOnMonitorBuffer() : nullptr;
    // An unchanged pointer means the same monitor, so the copy and a held note stay as they are.
    if (monitor == m_monitor)
        return;
    m_monitor = monitor;
    m_noteOn.fill(0);
    if (m_sounding >= 0) {
        m_sounding = -1;
        m_host.SetCapture(false);
    }
}

CKeyboardLogic::~CKeyboardLogic()
{
    StoreWaveStartPoint();
}

void CKeyboardLogic::Layout(int cx, int cy)
{
    m_cx = cx;
    m_cy = cy;
    // A window 1000 wide puts the keys at (1000 - 840) / 2 = 80; one of 840 or less starts them at
    // 0.
    m_x0 = cx > kWidth ? (cx - kWidth) / 2 : 0;
    for (int k = 0; k < kWhiteKeys; ++k) {
        const int left = m_x0 + kWhiteKeyWidth * k;
        // Keys step by 12 but are 13 wide, so neighbours share one column and their frames meet in
        // a single line.
        m_white[static_cast<std::size_t>(k)] = {left, 2, left + 13, 60};
    }
    for (int k = 0; k < kBlackKeys; ++k) {
        const int left = m_x0 + kOctaveWidth * (k / 5) + kBlackOffsets[k % 5] - 3;
        m_black[static_cast<std::size_t>(k)] = {left, 2, left + 9, 34};
    }
    m_redraw = kRedrawBackground | kRedrawKeys;
    m_host.Invalidate({0, 0, cx, cy});
}

void CKeyboardLogic::Paint(IPanelPainter& painter)
{
    if (m_redraw & kRedrawBackground)
        painter.Tile(kBackgroundBitmap, {0, 0, m_cx, m_cy});
    if (m_redraw & kRedrawKeys) {
        // The fill likely to be commoner is laid under all keys at once, and white keys that match
        // it are not filled again. With 60 assigned notes the base is kAssigned, and unassigned or
        // playing keys are filled.
        const int assigned = static_cast<int>(std::count_if(m_waves.begin(), m_waves.begin() + 128,
                                                            [](BYTE b) { return b != 0; }));
        const PanelColour background = assigned < kBusyKeyboard ? kUnassigned : kAssigned;
        painter.Fill(Grown(KeyboardRect(), 2), kBlack0);
        painter.Fill(KeyboardRect(), background);
        const int startPoint = GetWaveStartPoint();

        for (int k = 0; k < kWhiteKeys; ++k) {
            const PanelRect& key = m_white[static_cast<std::size_t>(k)];
            const int note = WhiteNote(k);
            const bool playing = m_noteOn[static_cast<std::size_t>(note)] != 0;
            const BYTE flags = m_keyFlags[static_cast<std::size_t>(note)];
            painter.Frame(key, kWhiteFrame);
            const PanelRect inner = Grown(key, -1);
            const PanelColour fill =
                playing ? kWhitePlaying : (m_waves[static_cast<std::size_t>(note)] ? kAssigned : kUnassigned);
            if (fill != background)
                painter.Fill(inner, fill);
            if (!playing && (flags & kFlagKeySwitch))
                painter.Fill(inner, kWhiteKeySwitch);
            if (flags & kFlagLayer) {
                painter.HorizontalLine(inner.left + 1, inner.right - 1, inner.bottom - 3, kUnassigned);
                painter.HorizontalLine(inner.left + 1, inner.right - 1, inner.bottom - 5, kUnassigned);
            }
            // Both markers end at y = 60 - 10 = 50, below the black keys, which end at 34.
            if (note == kMiddleC)
                painter.Text(0, Moved(key, -2, -10), "i", kMiddleCColour, kTextBottom);
            if (note == startPoint)
                painter.Text(0, {key.left - 2, key.top - 5, key.right - 2, key.bottom - 10}, "6", kStartPointColour,
                             kTextBottom);
        }
        // Black keys overlap the white ones and must come second, or the white fills would cover
        // them.
        for (int k = 0; k < kBlackKeys; ++k) {
            const PanelRect& key = m_black[static_cast<std::size_t>(k)];
            const int note = BlackNote(k);
            const bool playing = m_noteOn[static_cast<std::size_t>(note)] != 0;
            const BYTE flags = m_keyFlags[static_cast<std::size_t>(note)];
            painter.Fill(key, playing ? kBlackPlaying
                                      : (m_waves[static_cast<std::size_t>(note)] ? kBlackAssigned : kBlackUnassigned));
            if (!playing && (flags & kFlagKeySwitch))
                painter.Fill(key, kBlackKeySwitch);
            if (flags & kFlagLayer) {
                painter.HorizontalLine(key.left + 1, key.right - 1, key.bottom - 3, kBlackUnassigned);
                painter.HorizontalLine(key.left + 1, key.right - 1, key.bottom - 5, kBlackUnassigned);
            }
        }
    }
    m_redraw = 0;
}

int CKeyboardLogic::HitTest(int x, int y)
{
    if (!(x > m_x0 && x < m_x0 + kWidth))
        return -1;
    int note = -1;
    for (int k = 0; k < kBlackKeys; ++k)
        if (Contains(m_black[static_cast<std::size_t>(k)], x, y)) {
            note = BlackNote(k);
            m_hitKind = kBlack;
            m_hitIndex = k;
        }
    if (note >= 0)
        return note;
    // The loop runs on after a match, so in a column shared by two white keys the right one wins:
    // with m_x0 = 0, x = 12 lies in keys 0 and 1 and gives key 1.
    for (int k = 0; k < kWhiteKeys; ++k)
        if (Contains(m_white[static_cast<std::size_t>(k)], x, y)) {
            note = WhiteNote(k);
            m_hitKind = kWhite;
            m_hitIndex = k;
        }
    return note;
}

int CKeyboardLogic::Play(int x, int y)
{
    const int note = HitTest(x, y);
    // Staying on the sounding key must not strike it again. Off the keys the old note keeps
    // sounding until another key is reached or MouseUp comes.
    if (note < 0 || note == m_sounding)
        return note;
    // The channel fills the low four bits of the MIDI status byte: channel 3 gives 0x83 to end a
    // note and 0x93 to start one.
    const BYTE channel = static_cast<BYTE>(m_channel & 15);
    if (m_sounding >= 0 && m_engine)
        m_engine->SendShortMidiCommand(m_port, 0x80 | channel, static_cast<BYTE>(m_sounding), 0);
    if (note == kSilentNoteLow || note == kSilentNoteHigh) {
        // The old note has ended: nothing sounds until the pointer reaches another key.
        m_sounding = -1;
        return note;
    }
    if (m_engine)
        m_engine->SendShortMidiCommand(m_port, 0x90 | channel, static_cast<BYTE>(note), 127);
    m_sounding = note;
    return note;
}

void CKeyboardLogic::MouseDown(int x, int y)
{
    // A silent key also takes the capture, so a slide that begins there can start notes on the
    // next keys.
    if (Play(x, y) >= 0)
        m_host.SetCapture(true);
}

void CKeyboardLogic::MouseMove(int x, int y, bool captured)
{
    if (captured)
        Play(x, y);
}

void CKeyboardLogic::MouseUp(bool captured)
{
    if (!captured)
        return;
    // m_sounding is -1 here when the pointer last reached a silent key, and there is nothing to
    // end.
    if (m_sounding >= 0 && m_engine)
        m_engine->SendShortMidiCommand(m_port, 0x80 | static_cast<BYTE>(m_channel & 15), static_cast<BYTE>(m_sounding),
                                       0);
    m_host.SetCapture(false);
    m_sounding = -1;
}

void CKeyboardLogic::RightDown(int x, int y)
{
    if (m_hitKind == kBlack)
        return;
    int note = -1;
    for (int k = 0; k < kWhiteKeys; ++k)
        if (Contains(m_white[static_cast<std::size_t>(k)], x, y))
            note = WhiteNote(k);
    if (note < 0)
        return;
    const int old = GetWaveStartPoint();
    SetWaveStartPoint(note);
    // The repaint comes through kNotifyWaveStartPoint in Notify; this method does not invalidate
    // anything itself.
    if (old != 0 || note != 0)
        m_host.NotifyAllPortPanels(kNotifyWaveStartPoint, -1);
}

void CKeyboardLogic::LoadTables(int channel)
{
    // An argument outside the range keeps the present channel but still reloads its tables.
    if (channel >= 0 && channel < kChannelCount)
        m_channel = channel;
    // Cleared before the lookups, so that without an engine or an instrument the keyboard shows
    // empty tables instead of the previous channel's.
    m_waves.fill(0);
    m_keyFlags.fill(0);
    m_controllers.fill(0);
    if (!m_engine)
        return;
    const auto instrument = m_engine->GetLoadedInstrument(m_port, m_channel);
    if (!instrument)
        return;
    if (IsZero(instrument->guid)) {
        m_engine->GetWaveAssignments(nullptr, m_waves.data());
        return;
    }
    m_engine->GetDimensionControllers(m_channel, m_port, m_keyFlags.data(), m_controllers.data());
    m_engine->GetWaveAssignments(&instrument->guid, m_waves.data());
}

void CKeyboardLogic::RedrawKeys()
{
    m_redraw |= kRedrawKeys;
    // Grown by 2 to take in the black border that Paint draws around the keys.
    m_host.Invalidate(Grown(KeyboardRect(), 2));
}

int CKeyboardLogic::Notify(int code, int argument)
{
    switch (code) {
    case kNotifyReloadAll:
        TakeMonitor();
        LoadTables(m_channel);
        RedrawKeys();
        break;
    case kNotifyMetersResumed:
        LoadTables(m_channel);
        RedrawKeys();
        break;
    case kNotifyInstrumentLoaded:
    case kNotifyInstrumentFreed:
        if (argument == m_channel) {
            LoadTables(m_channel);
            m_redraw |= kRedrawBackground | kRedrawKeys;
            m_host.Invalidate({0, 0, m_cx, m_cy});
        }
        break;
    case kNotifyChannelsFreed:
        // The argument is a bit mask of channels: channel 3 is affected when bit 0x08 is set.
        if (static_cast<unsigned>(argument) & (1u << m_channel)) {
            LoadTables(m_channel);
            m_redraw |= kRedrawBackground | kRedrawKeys;
            m_host.Invalidate({0, 0, m_cx, m_cy});
        }
        break;
    case kNotifySelectedChannel:
        LoadTables(argument);
        RedrawKeys();
        break;
    case kNotifyProgramChange:
        if (argument == m_channel) {
            LoadTables(m_channel);
            RedrawKeys();
        }
        break;
    case kNotifyWaveStartPoint:
        RedrawKeys();
        break;
    case kNotifyMeterTick:
        // Comparing with the last copy limits repaints to ticks on which the monitor changed.
        // While hidden the copy is left alone, so the first visible tick catches up.
        if (m_monitor && m_host.IsVisible() &&
            std::memcmp(m_monitor, m_noteOn.data(), kNoteOnMonitorBytes) != 0) {
            std::memcpy(m_noteOn.data(), m_monitor, kNoteOnMonitorBytes);
            RedrawKeys();
        }
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace orbi::host::ports
