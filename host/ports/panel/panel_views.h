// The Qt views of the port windows: the painter over the skin, the channel window with its
// info and routing popups, the keyboard, and the port panel that holds them with its pages
// behind folder tabs. Each view keeps an off-screen bitmap its logic paints into (only what
// is pending) and copies the asked-for rectangle to the screen. User-interface thread only.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/core/app/panel_notify.h"
#include "host/core/ui/panes.h"
#include "host/ports/panel/channel_popups_logic.h"
#include "host/ports/panel/channel_window_logic.h"
#include "host/ports/panel/keyboard_logic.h"
#include "host/ports/panel/panel_paint.h"
#include "host/ports/panel/port_panel_logic.h"

class QPainter;
class CSkinBitmaps;
class CSkinButtonStrip;
class CSkinListBox;
class CFolderTabMorph;

namespace orbi::host::ports {

class CPortPanel;
class CKeyboardTab;

// ---------------------------------------------------------------------------------------------
// The painter over the process's skin (a missing skin or bitmap draws nothing and measures 0).
class CSkinPanelPainter : public IPanelPainter {
public:
    CSkinPanelPainter(QPainter& painter, const CSkinBitmaps* skin);
    int BitmapWidth(int index) const override;
    int BitmapHeight(int index) const override;
    void Tile(int index, const PanelRect& area) override;
    void Sprite(int index, int srcX, int srcY, const PanelRect& destination) override;
    void Fill(const PanelRect& area, PanelColour colour) override;
    void HorizontalLine(int x1, int x2, int y, PanelColour colour) override;
    void Frame(const PanelRect& area, PanelColour colour) override;
    void Text(int font, const PanelRect& area, const std::string& text, PanelColour colour, unsigned flags) override;

private:
    QPainter& m_painter;
    const CSkinBitmaps* m_skin;
};

// ---------------------------------------------------------------------------------------------
// The file dialog the channel window asks for an Orb file (Qt's when unset; tests set it).
using OrbFileChooser = std::function<std::optional<std::string>(const std::string& title, const std::string& filter,
                                                                const std::string& folder)>;
void SetOrbFileChooser(OrbFileChooser chooser);

// The live panel window of a port (null when none), as the program's panel list holds it.
CPortPanel* GetPortPanelWindow(int port);

// A page of the port panel that another part of the program provides: made with the port,
// the panel's keyboard and the folder tab morph as parent. A page that also is an
// IPanelWindow receives the panel's notifications. Its window title becomes its tab (the
// panel gives it the slot's title when it has none).
using PortPageFactory = std::function<QWidget*(int port, CKeyboardTab* keyboard, QWidget* parent)>;
void RegisterPortPage(int slot, PortPageFactory factory);

// ---------------------------------------------------------------------------------------------
class CRoutingPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 290;
    static constexpr int kHeight = 130;
    CRoutingPopup(int port, IPortEngine* engine, IChannelPopupHost& host, QWidget* parent);
    // Fills the list for the channel and shows the popup.
    void OpenFor(int channel);
    CSkinListBox* List() const { return m_list; }
    CRoutingLogic& Logic() { return m_logic; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Choose(int row);
    void Close();

    CRoutingLogic m_logic;
    CSkinListBox* m_list;
    bool m_filling = false;
};

class CChannelInfoPopup : public QWidget, public IChannelPopupHost {
    Q_OBJECT
public:
    static constexpr int kWidth = 290;
    static constexpr int kHeight = 170;
    static constexpr int kTitleHeight = 14;
    CChannelInfoPopup(int port, IPortEngine* engine, QWidget* channelWindow);

    void Refresh(int channel);
    QLabel* Field(int control) const;
    CSkinButtonStrip* Buttons() const { return m_strip; }
    CRoutingPopup* Routing() const { return m_routing; }
    CChannelInfoLogic& Logic() { return m_logic; }
    // The loaded-instruments menu as the arrow opens it; `choose` picks an item (-1: none)
    // in place of the user, for tests.
    void OpenInstrumentMenu(std::function<int(const std::vector<std::string>&)> choose = {});
    void OpenRoutingPopup();

    void EditInstrument(const std::string& path, int port, int channel) override;
    void OpenDocument(const std::string& path) override;
    void NotifyPortPanel(int port, int code, int argument) override;
    void NotifyDspStation(int code, int argument) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CChannelInfoLogic m_logic;
    QWidget* m_channelWindow;
    CSkinButtonStrip* m_strip = nullptr;
    CRoutingPopup* m_routing = nullptr;
    QWidget* m_instrumentArrow = nullptr;
    QWidget* m_routingArrow = nullptr;
    std::optional<QPoint> m_moveFrom;
};

// ---------------------------------------------------------------------------------------------
class CChannelWindow : public QWidget, public IChannelWindowHost, public IPanelWindow {
    Q_OBJECT
public:
    CChannelWindow(int port, int selectedChannel, CPortPanel* panel, IPortEngine* engine, QWidget* parent);
    ~CChannelWindow() override;

    int ChannelFromPoint(const QPoint& point) const;
    CChannelWindowLogic& Logic() { return *m_logic; }
    CChannelInfoPopup* Popup() const { return m_popup; }

    // IPanelWindow
    int OnPanelNotify(int code, int argument) override;
    bool IsPanelWindowVisible() const override { return isVisible(); }
    // IChannelWindowHost
    void Invalidate(const PanelRect& area) override;
    void TakeFocus() override;
    void BeginDrag() override;
    void EndDrag() override;
    void NotifyPanel(int code, int argument) override;
    bool IsPopupVisible() override;
    void OpenPopup(int row) override;
    void RefreshPopup(int channel) override;
    void ShowPopup() override;
    void HidePopup() override;
    std::optional<std::string> ChooseFile(const std::string& title, const std::string& filter,
                                          const std::string& folder) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CPortPanel* m_panel;
    std::unique_ptr<CChannelWindowLogic> m_logic;
    CChannelInfoPopup* m_popup = nullptr;
    QPixmap m_back;
    bool m_captured = false;
};

// ---------------------------------------------------------------------------------------------
class CKeyboardTab : public QWidget, public IKeyboardHost, public IPanelWindow {
    Q_OBJECT
public:
    CKeyboardTab(int port, IPortEngine* engine, QWidget* parent);
    CKeyboardLogic& Logic() { return *m_logic; }
    int RepaintRequests() const { return m_requests; }

    int OnPanelNotify(int code, int argument) override { return m_logic->Notify(code, argument); }
    bool IsPanelWindowVisible() const override { return isVisible(); }
    void Invalidate(const PanelRect& area) override;
    void SetCapture(bool capture) override { m_captured = capture; }
    bool IsVisible() override { return isVisible(); }
    void NotifyAllPortPanels(int code, int argument) override { BroadcastToPanels(kPanelsPorts, code, argument); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<CKeyboardLogic> m_logic;
    QPixmap m_back;
    bool m_captured = false;
    int m_requests = 0;
};

// ---------------------------------------------------------------------------------------------
class CPortPanel : public CPaneWnd, private IPageMorph {
    Q_OBJECT
public:
    // `engine`: the engine the windows use; by default the program's engine host (none
    // without one).
    explicit CPortPanel(int port, IPortEngine* engine = nullptr);
    ~CPortPanel() override;

    // Makes the children; false (nothing made) when the window cannot be made.
    bool Create(QWidget* parent, const QRect& rect);
    int BroadcastUpdate(int code, int argument);
    // The channel window's row under a point in its client coordinates; -1 when none.
    int ChannelFromPoint(const QPoint& point) const;
    int RestoreTab() { return m_logic.RestoreTab(); }
    int NextTab() { return m_logic.NextTab(); }

    int Port() const { return m_logic.Port(); }
    int SelectedChannel() const { return m_logic.SelectedChannel(); }
    CChannelWindow* ChannelWindow() const { return m_channels; }
    CKeyboardTab* Keyboard() const { return m_keyboard; }
    CFolderTabMorph* Morph() const { return m_morph; }
    QWidget* Page(int slot) const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The entry the program's panel list reaches the panel through.
    class Entry : public CPanelNotify {
    public:
        explicit Entry(CPortPanel& panel) : m_panel(panel) {}
        void BroadcastUpdate(int code, int argument) override { m_panel.BroadcastUpdate(code, argument); }
        bool IsPanelVisible() const override { return m_panel.isVisible(); }

    private:
        CPortPanel& m_panel;
    };
    int PageCount() const override;
    int CurrentPage() const override;
    void SelectPage(int index, bool save) override;

    CPortPanelLogic m_logic;
    Entry m_entry{*this};
    std::unique_ptr<IPortEngine> m_ownEngine;
    IPortEngine* m_engine = nullptr;
    CChannelWindow* m_channels = nullptr;
    CFolderTabMorph* m_morph = nullptr;
    CKeyboardTab* m_keyboard = nullptr;
    std::array<QPointer<QWidget>, kPortPageSlots> m_pages{};
};

}  // namespace orbi::host::ports
