// The application's small dialogs: the About box, the information box with a check box to
// suppress it in future (the dither warning of the hardware settings page) and the instrument
// load progress dialogs. User-interface thread only.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "host/core/host_seams.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace orbi::host {
class CNotifyBridge;
}

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 100;
    // Pixels a title bar takes beside its title: the window's icon and its three buttons.
    static constexpr int kTitleBarRoom = 160;
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// Dialog 369: a text (control 1458), a check box 1459 "Supress this dialog message in the
// future" and OK. Ends with 1459 when the box is checked, else with IDOK (1).
class CDitherWarningDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 369;
    static constexpr int kTextId = 1458;
    static constexpr int kSuppressId = 1459;

    CDitherWarningDlg(const QString& text, QWidget* parent = nullptr);
    QCheckBox* SuppressBox() const { return m_suppress; }

    void accept() override;

private:
    QLabel* m_text;
    QCheckBox* m_suppress;
};

// The hardware settings page's warning when an output bit depth above 16 is applied while
// dither is on: shown unless the Settings value SupressDitherWarning is set; a checked box
// sets it. Returns the dialog's result, or 0 when nothing was shown.
int ShowDitherWarning(int bitDepth, bool ditherOn, QWidget* parent = nullptr);

// The performance file dialog of File Open: the file dialog (open mode, existing files only,
// default extension "zrp", listing "*.zrp" files of `folder` first) whose notifications reach
// operations a derived dialog overrides: the chosen file (OK: the values are stored first, then
// OnFileNameOK, which may refuse), the folder changed, the selection changed, and the dialog
// made and shown.
class CPerformanceFileDialog : public QFileDialog {
    Q_OBJECT
public:
    CPerformanceFileDialog(QWidget* parent, const QString& folder, const QString& filterTable);
    // The file chosen at OK (empty before).
    const QString& ChosenPath() const { return m_chosen; }

    void accept() override;

protected:
    // False keeps the dialog open.
    virtual bool OnFileNameOK(const QString& path);
    virtual void OnFolderChange(const QString& folder);
    virtual void OnFileNameChange(const QString& path);
    virtual void OnInitDone();
    void showEvent(QShowEvent* event) override;

private:
    QString m_chosen;
    bool m_initDone = false;
};

// ---------------------------------------------------------------------------------------------
// The load progress dialogs: 194 (one instrument: text 1309, bar 1062) and 195 (a batch: title
// 1311, overall bar 1064, current text 1309, current bar 1062, Cancel), each without caption,
// centred on the screen and above the frame, with a picture band across its top. Made on first
// use; `cancel` runs when Cancel is clicked (the dialog stays until the batch has ended).
class CLoadProgressDialog : public QWidget {
    Q_OBJECT
public:
    CLoadProgressDialog(int dialog, std::function<void()> cancel);
    int Dialog() const { return m_dialog; }
    QLabel* Text(int control) const;
    QProgressBar* Bar(int control) const;
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_dialog;
    QLabel* m_title = nullptr;
    QLabel* m_current = nullptr;
    QProgressBar* m_overall = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
};

// While a load runs (Listen) the engine's notifications come to a window of their own,
// registered with the engine host, and go to `notify` (the queue's OnEngineNotify): the frame
// releases its own while the meters pause for the load.
class CLoadProgressWindows : public orbi::host::CLoadProgressSink {
public:
    explicit CLoadProgressWindows(std::function<void()> cancel, std::function<void(DWORD, DWORD)> notify = {});
    ~CLoadProgressWindows() override;

    void Open(int dialog) override;
    void Close() override;
    void SetText(int control, const std::string& text) override;
    void SetRange(int bar, int low, int high) override;
    void SetPosition(int bar, int position) override;
    void EnableCancel(bool enable) override;
    void SendToBack() override;
    void BringForward() override;
    void Listen(bool on) override;

    // The dialog shown (null when none is).
    CLoadProgressDialog* Shown() const;
    CLoadProgressDialog* Window(int dialog) const;

private:
    // Hands what the engine sent so far to `notify`.
    void TakeNotifications();

    std::function<void()> m_cancel;
    std::function<void(DWORD, DWORD)> m_notify;
    QPointer<CLoadProgressDialog> m_single, m_batch;
    int m_open = 0;
    int m_aside = 0;  // message boxes showing that the open dialog was hidden for
    std::unique_ptr<QObject> m_receiver;
    orbi::host::CNotifyBridge* m_bridge = nullptr;  // the receiver's child
    bool m_listening = false;
};
