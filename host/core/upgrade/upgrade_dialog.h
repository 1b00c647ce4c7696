// The instrument file upgrader's progress window (dialog 240, no caption bar): two lines of
// text, the status (1395), the overall bar over the files (1394), the path of the file being
// converted (1311), the current file's bar (1396, 0-100) and Cancel. Each bar has a window id
// of its own that a conversion posts its range and position to (WM_UPGRADE_SETRANGE,
// WM_UPGRADE_SETPOS); the file bar's id is registered with the engine host for the engine's
// notifications, whose progress code moves it. User-interface thread only.
#pragma once

#include <QDialog>
#include <QProgressBar>
#include <memory>

#include "host/core/upgrade/file_upgrader.h"

class QLabel;
class QPushButton;

namespace orbi::host {

class CNotifyBridge;

// A progress bar that answers the range and position messages posted to its window id.
class CUpgradeBar : public QProgressBar {
    Q_OBJECT
public:
    CUpgradeBar(int controlId, QWidget* parent);
    ~CUpgradeBar() override;
    HWND Window() const;

protected:
    bool event(QEvent* event) override;

private:
    CNotifyBridge* m_bridge;
};

class CUpgradeProgressDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = CUpgradeProgressSink::kDialog;
    static constexpr int kTitleBitmap = 241;
    static constexpr int kBackgroundBitmap = 7;  // the skin's tile

    explicit CUpgradeProgressDialog(QWidget* parent = nullptr);
    ~CUpgradeProgressDialog() override;

    // The flag Cancel sets; null: Cancel does nothing.
    void AttachCancelFlag(bool* cancelled) { m_cancelled = cancelled; }

    // Each repaints the window at once.
    void SetStatusText(const QString& text);
    void SetPathText(const QString& text);
    void SetOverallRange(int count);
    void SetOverallPosition(int position);
    CUpgradeBar* OverallBar() const { return m_overall; }
    CUpgradeBar* FileBar() const { return m_file; }
    QPushButton* CancelButton() const { return m_cancel; }

    // An engine notification: the progress code's percentage (clamped to 0-100) becomes the
    // file bar's position; other codes are ignored.
    void OnKxNotify(DWORD code, DWORD value);

    void reject() override;  // Escape cancels as the button does; the window stays

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnCancel();

    bool* m_cancelled = nullptr;
    QLabel* m_status;
    QLabel* m_path;
    CUpgradeBar* m_overall;
    CUpgradeBar* m_file;
    QPushButton* m_cancel;
    bool m_registered = false;
};

// Dispatches every event waiting for the thread when `window` exists. When the application is
// asked to quit meanwhile, the request is posted again for the main loop and false answered;
// otherwise true.
bool PumpWindowMessages(QWidget* window);

// The upgrader's progress window: the dialog made on Open and destroyed on Close.
class CUpgradeProgressWindow : public CUpgradeProgressSink {
public:
    CUpgradeProgressWindow();
    ~CUpgradeProgressWindow() override;

    void Open(bool* cancelled) override;
    void Close() override;
    void SetText(int control, const std::string& text) override;
    void SetOverallRange(int count) override;
    void SetOverallPosition(int position) override;
    HWND BarWindow(int bar) override;
    bool Pump() override;

    CUpgradeProgressDialog* Dialog() const { return m_dialog.get(); }

private:
    std::unique_ptr<CUpgradeProgressDialog> m_dialog;
};

}  // namespace orbi::host
