// The audio capture window (dialog 193, "OrbiStudio Audio Capture..."): a tool bar with
// Record, Stop, Reset, automatic numbering, MIDI synchronisation and the readout mode, the
// TextProgressBar showing how much of the disk budget is used, and a status bar with the
// capture state, rate and depth; refreshed every 750 ms while shown. Closing it stores its
// position and stops a running capture. The logic is CAudioCaptureLogic.
#pragma once

#include <QDialog>
#include <QHash>
#include <QWidget>
#include <memory>

#include "host/ports/pages/capture_logic.h"

class QAction;
class QLabel;
class QToolBar;

namespace orbi::host::pages {

// Range 100; the used part in dark red, the rest in dark green, the text centred in white.
class TextProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit TextProgressBar(QWidget* parent = nullptr);
    void SetValue(int value);
    void SetText(const QString& text);
    int Value() const { return m_value; }
    QString Text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_value = 0;
    QString m_text;
};

class CAudioCaptureWindow : public QDialog, private CCaptureSystem {
    Q_OBJECT
public:
    static constexpr int kProgressId = 62065;
    static constexpr int kTimerId = 62066;
    static constexpr int kTimerMs = 750;

    // `capture` null: no capture object (the window shows, every command does nothing).
    CAudioCaptureWindow(CCaptureDevice* capture, CPagesEngine* engine, QWidget* parent = nullptr);
    ~CAudioCaptureWindow() override;

    CAudioCaptureLogic& Logic() { return *m_logic; }
    QAction* Action(int command) const { return m_actions.value(command); }
    TextProgressBar* Progress() const { return m_progress; }
    QString StatusText(int pane) const;
    // Runs a tool bar command and refreshes the readout and the buttons.
    void RunCommand(int command);
    void RefreshReadout();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // CCaptureSystem
    bool AskSaveFile(const std::string& title, const std::string& filter, const std::string& folder,
                     const std::string& proposed, std::string& chosen) override;
    unsigned DriveKind(const std::string& folder) override { return DriveKindFromMounts(folder); }
    bool FreeKilobytes(const std::string& folder, std::uint64_t& kb) override { return FreeKilobytesOf(folder, kb); }
    void UpdateButtons();

    std::unique_ptr<CAudioCaptureLogic> m_logic;
    QToolBar* m_toolBar = nullptr;
    TextProgressBar* m_progress = nullptr;
    QLabel* m_panes[3] = {};
    QHash<int, QAction*> m_actions;
    int m_timer = 0;
};

}  // namespace orbi::host::pages
