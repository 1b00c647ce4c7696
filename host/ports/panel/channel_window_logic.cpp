/*
 * Keeps the rows of one port's channels and turns mouse input and notifications into engine calls,
 * host calls and pending redraws. Changes do not draw: they mark rows dirty, raise bits in
 * m_redraw and have the host invalidate an area, and Paint later draws what is pending and clears
 * it. Layout has to run before hit testing or painting means anything, since it sets the row
 * rectangles. A drag runs from MouseDown through MouseMove to MouseUp and acts on the selected
 * channel.
 */
#include "host/ports/panel/channel_window_logic.h"

#include <algorithm>
#include <filesystem>

#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "host/ports/panel/panel_codes.h"

namespace orbi::host::ports {

namespace {

bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string CurrentFolder()
{
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    return ec ? std::string() : here.string();
}

}  // namespace

// A selected channel outside the port's range becomes channel 0, so m_selected can index the rows
// without further checks.
CChannelWindowLogic::CChannelWindowLogic(int port, int selectedChannel, IPortEngine* engine, IChannelWindowHost& host)
    : m_port(port),
      m_selected(selectedChannel >= 0 && selectedChannel < kChannelCount ? selectedChannel : 0),
      m_engine(engine),
      m_host(host)
{
    for (int ch = 0; ch < kChannelCount; ++ch)
        ReadName(ch);
}

void CChannelWindowLogic::ReadName(int channel)
{
    ChannelRow& row = m_rows[static_cast<std::size_t>(channel)];
    // The row's flag has an effect only while kRedrawRows is pending, so callers raise that bit as
    // well once it may have been cleared.
    row.dirty = true;
    if (!m_engine) {
        row.name = HostString(IDS_PORTS_UNAVAILABLE);
        return;
    }
    std::string name;
    // After a failed read the name is emptied, so nothing the engine may have left in it is shown.
    if (!m_engine->GetInstrumentName(m_port, channel, &name))
        name.clear();
    if (name.size() > static_cast<std::size_t>(kNameLength))
        name.resize(kNameLength);
    row.name = std::move(name);
}

void CChannelWindowLogic::Layout(int cx, int cy, int rowHeight)
{
    m_cx = cx;
    m_cy = cy;
    const int h = std::max(rowHeight, 1);
    const int quarter = ColumnPitch(cx);
    for (int c = 0; c < 4; ++c) {
        // For a width of 800 the pitch is 199: the columns start at 2, 203, 404 and 605, and the
        // last one ends at 605 + 199 - 6 = 798.
        const int left = 2 + c * (quarter + 2);
        int top = 2;
        for (int r = 0; r < 4; ++r) {
            ChannelRow& row = m_rows[static_cast<std::size_t>(4 * c + r)];
            row.rect = {left, top, left + quarter - 6, top + h};
            // The background is about to be redrawn over the whole client, so every row has to be
            // drawn again on top of it.
            row.dirty = true;
            top += h + 6;
        }
    }
    m_redraw = kRedrawBackground | kRedrawRows;
    m_host.Invalidate(Client());
}

int CChannelWindowLogic::ChannelFromPoint(int x, int y) const
{
    for (int ch = 0; ch < kChannelCount; ++ch)
        if (Contains(m_rows[static_cast<std::size_t>(ch)].rect, x, y))
            return ch;
    return -1;
}

void CChannelWindowLogic::Paint(IPanelPainter& painter)
{
    if (m_redraw & kRedrawBackground) {
        painter.Tile(kBackgroundBitmap, Client());
        painter.HorizontalLine(0, m_cx, m_cy - 3, kLightLine);
        painter.HorizontalLine(0, m_cx, m_cy - 2, kDarkLine);
    }
    if (m_redraw & kRedrawRows) {
        const int quarter = ColumnPitch(m_cx);
        for (int ch = 0; ch < kChannelCount; ++ch) {
            ChannelRow& row = m_rows[static_cast<std::size_t>(ch)];
            if (!row.dirty)
                continue;
            const PanelRect& r = row.rect;
            // The row bitmap is drawn in two pieces so that its right cap stays whole at any
            // column width. A row 193 pixels wide takes 165 from the bitmap's left side and the
            // last 28 from the cap.
            const int body = std::max(r.Width() - kRightCapWidth, 0);
            painter.Sprite(kRowBitmap, 0, 0, {r.left, r.top, r.left + body, r.bottom});
            painter.Sprite(kRowBitmap, kRightCapX, 0, {r.left + body, r.top, r.left + body + kRightCapWidth, r.bottom});
            painter.Text(1, {r.left + 8, r.top + 4, r.left + 32, r.bottom}, std::to_string(ch + 1), kNumberColour,
                         kTextLeft);
            // The name ends 34 pixels before the row's right edge, which keeps it clear of the 30
            // pixels that open the popup.
            painter.Text(1, {r.left + 32, r.top + 4, r.left + quarter - 40, r.bottom}, row.name, kNameColour,
                         kTextEllipsis);
            if (ch == m_selected) {
                // Channels 10 to 16 have two digits, so their marker starts 5 pixels further
                // right.
                const int at = r.left + (ch < 9 ? 12 : 17);
                painter.Text(0, {at, r.top + 4, at + 25, r.bottom}, "4", kMarkerColour, kTextLeft);
            }
        }
    }
    for (auto& row : m_rows)
        row.dirty = false;
    m_redraw = 0;
}

void CChannelWindowLogic::MarkRow(int channel)
{
    m_rows[static_cast<std::size_t>(channel)].dirty = true;
    m_redraw |= kRedrawRows;
}

void CChannelWindowLogic::RedrawRow(int channel)
{
    MarkRow(channel);
    m_host.Invalidate(m_rows[static_cast<std::size_t>(channel)].rect);
}

void CChannelWindowLogic::Select(int channel)
{
    if (channel < 0 || channel >= kChannelCount || channel == m_selected)
        return;
    const int old = m_selected;
    // The selection changes before the rows are marked, and both need redrawing: the old one loses
    // the marker, the new one gains it.
    m_selected = channel;
    RedrawRow(old);
    RedrawRow(channel);
    m_host.NotifyPanel(kNotifySelectedChannel, channel);
    if (m_host.IsPopupVisible())
        m_host.RefreshPopup(channel);
}

void CChannelWindowLogic::MouseDown(int x, int y)
{
    if (!m_hasFocus) {
        m_host.TakeFocus();
        m_hasFocus = true;
    }
    const int row = ChannelFromPoint(x, y);
    if (row < 0)
        return;
    if (row != m_selected)
        Select(row);
    // A press in the right part opens the popup and returns before any drag begins; the row has
    // already been selected, so popup and selection agree.
    if (x > m_rows[static_cast<std::size_t>(row)].rect.right - kMarkerArea) {
        m_host.OpenPopup(row);
        return;
    }
    m_drag = row + 1;
    m_host.BeginDrag();
}

void CChannelWindowLogic::MouseMove(int, int y, bool captured)
{
    if (!captured || m_drag < 1 || m_drag > kChannelCount)
        return;
    if (m_dragBase == -1)
        m_dragBase = 0;
    const PanelRect& r = m_rows[static_cast<std::size_t>(m_selected)].rect;
    int program;
    // Dragging below the row picks a program by distance: 30 pixels under its bottom edge gives 30
    // / 3 = 10, and the value stops at 127. Above the row the detach program is sent, and level
    // with it nothing is.
    if (y > r.bottom)
        program = std::min(m_dragBase + (y - r.bottom) / kProgramDragStep, 127);
    else if (y < r.top)
        program = kDetachProgram;
    else
        return;
    if (m_engine)
        m_engine->ProgramChange(m_port, m_selected, program);
}

void CChannelWindowLogic::MouseUp(bool captured)
{
    // A release without capture ends no drag, as after a press that only opened the popup.
    if (!captured)
        return;
    m_host.EndDrag();
    m_drag = 0;
    m_dragBase = -1;
    RedrawRow(m_selected);
}

void CChannelWindowLogic::DoubleClick(int x, int y)
{
    if (!m_hasFocus) {
        m_host.TakeFocus();
        m_hasFocus = true;
        return;
    }
    const int row = ChannelFromPoint(x, y);
    if (row < 0)
        return;
    Select(row);
    if (x > m_rows[static_cast<std::size_t>(row)].rect.right - kMarkerArea)
        return;

    // The dialog starts in the last folder an Orb file came from; the folder it ends in is
    // remembered, whether or not a file was chosen.
    const std::string last = ReadSettingString(kSettingLastOrbDirectory, "");
    std::string folder = IsFolder(last) ? last : CurrentFolder();
    const auto chosen = m_host.ChooseFile(HostString(IDS_PORTS_OPEN_TITLE), HostString(IDS_PORTS_OPEN_FILTER),
                                          IsFolder(last) ? last : std::string());
    if (chosen) {
        if (m_engine) {
            PortLoadRequest request;
            request.path = *chosen;
            request.instrument = -1;
            request.channel = row;
            request.port = m_port;
            request.bank = 0;
            request.program = -1;
            m_engine->QueueInstrumentLoad(request);
            m_engine->StartInstrumentLoads();
        }
        // A bare file name has no parent path; the folder determined before the dialog is then
        // kept.
        const auto parent = std::filesystem::path(*chosen).parent_path().string();
        if (!parent.empty())
            folder = parent;
    }
    WriteSettingString(kSettingLastOrbDirectory, folder);
}

int CChannelWindowLogic::Notify(int code, int argument)
{
    const int before = m_redraw;
    bool reread = false;
    switch (code) {
    case kNotifyReloadAll:
    case kNotifyMetersResumed:
        for (int ch = 0; ch < kChannelCount; ++ch)
            ReadName(ch);
        m_redraw |= kRedrawRows;
        reread = true;
        break;
    case kNotifyInstrumentLoaded:
    case kNotifyInstrumentFreed:
    case kNotifyProgramChange:
        if (argument >= 0 && argument < kChannelCount) {
            ReadName(argument);
            m_redraw |= kRedrawRows;
            reread = true;
        }
        break;
    case kNotifyChannelsFreed:
        // Here the argument is a bit mask, one bit per channel: 5 rereads channels 0 and 2.
        for (int ch = 0; ch < kChannelCount; ++ch)
            if (static_cast<unsigned>(argument) & (1u << ch)) {
                ReadName(ch);
                m_redraw |= kRedrawRows;
                reread = true;
            }
        break;
    case kNotifyPageShown:
        if (m_popupWasVisible) {
            m_host.ShowPopup();
            m_popupWasVisible = false;
        }
        break;
    case kNotifyPageHidden:
        // Only a popup that was open when the page was hidden is noted, so showing the page again
        // does not bring up one the user had closed.
        if (m_host.IsPopupVisible()) {
            m_host.HidePopup();
            m_popupWasVisible = true;
        }
        break;
    case kNotifyRoutingChanged:
        if (argument == m_selected && m_host.IsPopupVisible())
            m_host.RefreshPopup(m_selected);
        break;
    default:
        break;
    }
    // The popup is refreshed for the selected channel, whichever channel was reread, and once
    // only, even when several were.
    if (reread && m_host.IsPopupVisible())
        m_host.RefreshPopup(m_selected);
    // Only a redraw bit that was not pending before this call leads to an invalidation here.
    if (m_redraw & ~before)
        m_host.Invalidate(Client());
    return 0;
}

}  // namespace orbi::host::ports
