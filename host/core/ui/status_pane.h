// The status pane: the engine's readings, load, one light per MIDI port and the MIDI-input
// light, redrawn part by part from a back buffer on the main frame's meter ticks. Clicking a
// port light links or unlinks that port with port 1; clicking the MIDI-input light switches
// the engine's MIDI input loop. User-interface thread only; one exists at a time.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <memory>

#include "host/core/app/panel_notify.h"
#include "host/core/ui/rules/status_rules.h"

// It takes the panels' notifications as the status pane of the program's panel list.
class CStatusPane : public QWidget, public orbi::host::CPanelNotify {
    Q_OBJECT
public:
    // Reads the process's engine host (none: the pane shows its background and empty boxes).
    explicit CStatusPane(QWidget* parent = nullptr);
    // Reads `engine` (not owned; null: no engine).
    CStatusPane(orbi::host::CStatusEngine* engine, QWidget* parent);
    ~CStatusPane() override;

    // 1 refresh, 6 meter tick, 14 port linkage changed; the changed parts are drawn at once.
    void OnPanelNotify(int code, long argument);
    // With `draw`, draws every part whose redraw bit is set into the back buffer and copies
    // `rect` (null: the whole client) to the window; clears every redraw bit.
    void Update(const QRect* rect, bool draw);

    // CPanelNotify
    void BroadcastUpdate(int code, int argument) override { OnPanelNotify(code, argument); }
    bool IsPanelVisible() const override { return isVisible(); }

    orbi::host::CStatusPaneState& State() { return m_state; }
    // The back buffer, brought up to the window's size first.
    const QPixmap& BackBuffer()
    {
        Update(nullptr, true);
        return m_back;
    }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void DrawBackground(QPainter& p);
    void DrawBox(QPainter& p, const orbi::host::KitRect& box, int value, bool percent);
    void DrawPortLights(QPainter& p);
    void DrawMidiIn(QPainter& p);

    std::unique_ptr<orbi::host::CStatusEngine> m_ownEngine;
    orbi::host::CStatusPaneState m_state;
    QPixmap m_back;
    bool m_capturing = false;
};

// The status pane while one exists; null otherwise.
extern CStatusPane* g_pStatusPane;
