// The Qt windows of the MIDI mixer and control surface pages: each turns its events into
// calls of its page logic and paints the logic's drawing into an off-screen image through a
// painter over the skin, copied to the screen at the scroll offset. The list popups are
// small tool windows. User-interface thread only.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>

#include "host/core/ui/panes.h"
#include "host/ports/panel/port_panel_logic.h"
#include "host/ports/midimix/control_surface.h"
#include "host/ports/midimix/midi_mixer.h"

class QListWidget;
class QPainter;
class QScrollBar;
class CSkinBitmaps;

namespace orbi::host::midimix {

// The pages' painter over a QPainter and the skin's pixmaps and fonts.
class CSkinPagePainter : public CPagePainter {
public:
    CSkinPagePainter(QPainter& painter, const CSkinBitmaps* skin) : m_painter(painter), m_skin(skin) {}
    void TileBitmap(int bitmap, const Rect& area) override;
    void DrawBitmap(int bitmap, int srcX, int srcY, const Rect& dest) override;
    void VerticalLine(int x, int top, int bottom, std::uint32_t rgb) override;
    void DrawText(const Rect& box, const std::string& text, int font, std::uint32_t rgb, unsigned flags) override;

    // What DrawText writes: the font (skin font `font`, smaller with kTextFit) and the text
    // (cut with an ellipsis with kTextEllipsis).
    struct Shown {
        QFont font;
        QString text;
    };
    static Shown Prepare(const CSkinBitmaps* skin, const Rect& box, const std::string& text, int font, unsigned flags);

private:
    QPainter& m_painter;
    const CSkinBitmaps* m_skin;
};

// A list popup (controller rows, mixer input pairs) over its logic; 290 pixels wide with a
// close box at its top right.
class CListPopupWnd : public QFrame {
    Q_OBJECT
public:
    static constexpr int kListId = 1001;
    CListPopupWnd(CListPopupLogic& logic, QWidget* owner, std::function<void()> applied);
    // Fills the list from the logic's entries and shows the popup at `globalPos`.
    void ShowAt(const QPoint& globalPos);
    QListWidget* List() const { return m_list; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Sync();

    CListPopupLogic& m_logic;
    QListWidget* m_list;
    std::function<void()> m_applied;
    bool m_filling = false;
};

// What both page windows share: the page logic's notifications, painting and scrolling, the
// off-screen image, the Keyboard below the strips, the folder tab morph's scroll bar, the
// popups' placement.
class CStripPageWnd : public CPaneWnd, public ports::IPanelWindow {
    Q_OBJECT
public:
    // The page's broadcast entry (the port panel's notification codes).
    int OnPanelNotify(int code, int argument) override;
    bool IsPanelWindowVisible() const override { return isVisible(); }
    // The context-help answer at a point of the page.
    int HelpAt(const QPoint& point) const;
    QWidget* Keyboard() const { return m_keyboard; }
    const QImage& Image() const { return m_image; }

    // Hands a borrowed Keyboard back to the window it came from.
    ~CStripPageWnd() override;

protected:
    CStripPageWnd(CStripPageLogic& logic, QWidget* keyboard, QWidget* parent);
    void ShowPopup(CListPopupWnd* popup, const Rect& anchor);
    void UpdateScrollBar();

    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QScrollBar* MorphScrollBar() const;

    CStripPageLogic& m_base;
    QPointer<QWidget> m_keyboard;
    QPointer<QWidget> m_keyboardHome;  // the Keyboard's parent before this page borrowed it
    QImage m_image;
};

class CMidiMixerTab : public CStripPageWnd {
    Q_OBJECT
public:
    // `engine` may be null (no engine); without `host` the page tells the program's panels.
    // Neither is owned.
    CMidiMixerTab(int port, QWidget* keyboard, CMidiMixEngine* engine, CMidiMixHost* host, QWidget* parent = nullptr);
    // The page of the program: the engine host's engine (none without one) and its panels.
    CMidiMixerTab(int port, QWidget* keyboard, QWidget* parent = nullptr);
    ~CMidiMixerTab() override;

    CMidiMixerLogic& Logic() { return m_logic; }
    CListPopupWnd* ControllerPopupWnd() const { return m_controllerPopup; }
    CListPopupWnd* RoutingPopupWnd() const { return m_routingPopup; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CMidiMixerTab(int port, QWidget* keyboard, std::unique_ptr<CMidiMixEngine> ownEngine, CMidiMixEngine* engine,
                  CMidiMixHost* host, QWidget* parent);

    std::unique_ptr<CMidiMixEngine> m_ownEngine;  // the program's, with the second constructor
    std::unique_ptr<CMidiMixHost> m_ownHost;      // the program's, when none is given
    CMidiMixerLogic m_logic;
    CListPopupWnd* m_controllerPopup;
    CListPopupWnd* m_routingPopup;
};

class CControlSurfaceTab : public CStripPageWnd {
    Q_OBJECT
public:
    CControlSurfaceTab(int port, QWidget* keyboard, CMidiMixEngine* engine, CMidiMixHost* host, QWidget* parent = nullptr);
    CControlSurfaceTab(int port, QWidget* keyboard, QWidget* parent = nullptr);
    ~CControlSurfaceTab() override;

    CControlSurfaceLogic& Logic() { return m_logic; }
    CListPopupWnd* ControllerPopupWnd() const { return m_popup; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CControlSurfaceTab(int port, QWidget* keyboard, std::unique_ptr<CMidiMixEngine> ownEngine, CMidiMixEngine* engine,
                       CMidiMixHost* host, QWidget* parent);

    std::unique_ptr<CMidiMixEngine> m_ownEngine;
    std::unique_ptr<CMidiMixHost> m_ownHost;
    CControlSurfaceLogic m_logic;
    CListPopupWnd* m_popup;
};

// Makes the port panels' MIDI Mixer and MIDI Control Surface pages these windows (the
// program's engine host and panels); the application calls it before the panels are made.
void RegisterMidiMixPages();

}  // namespace orbi::host::midimix
