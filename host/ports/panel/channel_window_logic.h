// The channel window's logic: the 16 rows of a port (four columns of four channels) with the
// names of their instruments, the selected channel, the program drag, the double click that
// loads an Orb file onto a channel, the notifications that refresh rows, and the painting of
// what is pending into the window's off-screen bitmap. The window around it (Qt, or a test)
// answers IChannelWindowHost. User-interface thread only.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "host/ports/panel/panel_paint.h"
#include "host/ports/panel/port_engine.h"

namespace orbi::host::ports {

class IChannelWindowHost {
public:
    virtual ~IChannelWindowHost() = default;
    // The part of the window to repaint from the off-screen bitmap (after Paint).
    virtual void Invalidate(const PanelRect& area) = 0;
    virtual void TakeFocus() = 0;
    // The drag cursor and the mouse capture; the arrow and the capture released.
    virtual void BeginDrag() = 0;
    virtual void EndDrag() = 0;
    // The port panel of this window's port (its broadcast).
    virtual void NotifyPanel(int code, int argument) = 0;
    // The info popup.
    virtual bool IsPopupVisible() = 0;
    // Opening from row `row`: placed when hidden, shown, refreshed for the row's channel.
    virtual void OpenPopup(int row) = 0;
    virtual void RefreshPopup(int channel) = 0;
    virtual void ShowPopup() = 0;
    virtual void HidePopup() = 0;
    // The file-open dialog for one existing file, starting in `folder` (empty: anywhere).
    virtual std::optional<std::string> ChooseFile(const std::string& title, const std::string& filter,
                                                  const std::string& folder) = 0;
};

struct ChannelRow {
    PanelRect rect;
    std::string name;  // at most 63 characters
    bool dirty = true;
};

class CChannelWindowLogic {
public:
    static constexpr int kRowBitmap = 5;
    static constexpr int kBackgroundBitmap = 6;
    static constexpr int kHeight = 114;          // the strip's height in the port panel
    static constexpr int kMarkerArea = 30;       // the row's right part that opens the popup
    static constexpr int kRightCapWidth = 28;
    static constexpr int kRightCapX = 558;       // where the cap lies in the row bitmap
    static constexpr int kRedrawBackground = 1;
    static constexpr int kRedrawRows = 6;
    static constexpr int kNameLength = 63;
    static constexpr int kProgramDragStep = 3;   // pixels per program
    static constexpr PanelColour kNumberColour = Rgb(255, 255, 255);
    static constexpr PanelColour kNameColour = Rgb(156, 206, 206);
    static constexpr PanelColour kMarkerColour = Rgb(148, 222, 132);
    static constexpr PanelColour kLightLine = Rgb(192, 192, 192);
    static constexpr PanelColour kDarkLine = Rgb(128, 128, 128);

    // `engine` null: the program runs without an engine host.
    CChannelWindowLogic(int port, int selectedChannel, IPortEngine* engine, IChannelWindowHost& host);

    // A column's share of the width: four columns with their 2-pixel gaps and the left margin
    // end 2 pixels inside the window's right edge.
    static constexpr int ColumnPitch(int cx) { return (cx - 4) / 4; }
    // Lays the rows out for a client area; `rowHeight` is the row bitmap's height.
    void Layout(int cx, int cy, int rowHeight);
    // The row under a point in client coordinates; -1 when none.
    int ChannelFromPoint(int x, int y) const;
    // Draws what is pending (background, dirty rows) and clears the flags.
    void Paint(IPanelPainter& painter);

    void SetFocus(bool focus) { m_hasFocus = focus; }
    void MouseDown(int x, int y);
    void MouseMove(int x, int y, bool captured);
    void MouseUp(bool captured);
    void DoubleClick(int x, int y);
    // Makes `channel` the selected one and announces it to the port panel.
    void Select(int channel);
    int Notify(int code, int argument);

    int Port() const { return m_port; }
    int SelectedChannel() const { return m_selected; }
    const ChannelRow& Row(int channel) const { return m_rows[static_cast<std::size_t>(channel)]; }
    int RedrawFlags() const { return m_redraw; }
    int DragState() const { return m_drag; }
    bool HasFocus() const { return m_hasFocus; }
    PanelRect Client() const { return {0, 0, m_cx, m_cy}; }

private:
    void ReadName(int channel);
    void MarkRow(int channel);
    void RedrawRow(int channel);

    int m_port;
    int m_selected;
    IPortEngine* m_engine;
    IChannelWindowHost& m_host;
    std::array<ChannelRow, kChannelCount> m_rows;
    int m_redraw = kRedrawBackground | kRedrawRows;
    int m_cx = 0, m_cy = 0;
    int m_drag = 0;        // dragged row + 1
    int m_dragBase = -1;
    bool m_hasFocus = false;
    bool m_popupWasVisible = false;
};

}  // namespace orbi::host::ports
