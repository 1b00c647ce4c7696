// The editor's small dialogs: progress (142, application-modal: its Cancel is the only thing
// that reaches the windows while a long call runs), Save Limited (150), File modified (251),
// Unable to save (168), About (100), Channel status (256) and Preferences (131); and the
// document's dialog and file picker seams over them. User-interface thread only.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <string>

#include "editor/document/doc_seams.h"
#include "editor/views/editor_shell.h"

class CKx;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace orbiedit {

// Control and dialog ids.
inline constexpr int kIdProgressBar = 1167;
inline constexpr int kIdProgressText = 1168;
inline constexpr int kIdProgressCancel = 1219;
inline constexpr int kIdLimit64 = 1649;
inline constexpr int kIdLimit32 = 1648;
inline constexpr int kIdUnreferenced = 1218;
inline constexpr int kIdTextLine = 1604;
inline constexpr int kIdDontAsk = 1677;
inline constexpr int kIdKeepOpen = 1655;
inline constexpr int kIdCloseWithoutSaving = 1656;
inline constexpr int kIdChannelPort = 1856;
inline constexpr int kIdFirstChannelName = 1608;  // .. 1623
inline constexpr int kIdChannelClose = 1722;

// OK and Cancel with their ids (IDOK, IDCANCEL), wired to the dialog's accept and reject.
QDialogButtonBox* OkCancelButtons(QDialog* dialog);

// A progress dialog shows only once its work has gone on this long: one that came and went
// within a moment would flash.
inline constexpr int kProgressShowAfterMs = 400;
// Once shown, it waits this long at most for the window manager to map it before its work
// goes on (it must not hide before it is mapped).
inline constexpr int kProgressMapWaitMs = 2000;

class CProgressDlg final : public QDialog, public IProgressSink {
    Q_OBJECT
public:
    explicit CProgressDlg(QWidget* parent);
    // Starts the work: the dialog shows application-modal, centred over `over` (its parent
    // when null), at the first step after the show delay (at once with a delay of 0).
    void Start(int range, const std::string& caption, bool cancellable) override;
    void Start(int range, const std::string& caption, bool cancellable, QWidget* over);
    // Shows the text, moves the bar, lets the waiting events run (only the dialog takes
    // input; before it shows, no window does); true once Cancel was pressed.
    bool Step(const std::string& text, int position) override;
    void End() override;
    bool Cancelled() const { return m_cancelled; }
    void SetShowDelay(int ms) { m_showAfterMs = ms; }
    // The waiting events run from inside a step: the work that stepped is under way below
    // them.
    bool RunningEvents() const { return m_runningEvents > 0; }

protected:
    void reject() override;  // Escape and the close box act as Cancel

private:
    void OnCancel();
    // Shows the dialog once the delay has passed, then runs the waiting events.
    void RunEvents();
    QProgressBar* m_bar;
    QLabel* m_text;
    QPushButton* m_cancel;
    bool m_cancellable = false;
    bool m_cancelled = false;
    QPointer<QWidget> m_over;
    int m_showAfterMs = kProgressShowAfterMs;
    QElapsedTimer m_started;
    int m_runningEvents = 0;
};

class CSaveLimitedDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CSaveLimitedDlg(QWidget* parent);
    int Limit() const { return m_limit; }
    bool Unreferenced() const { return m_unreferenced; }
    void accept() override;

private:
    QCheckBox* m_over64;
    QCheckBox* m_over32;
    QCheckBox* m_unreferencedBox;
    int m_limit = 128;
    bool m_unreferenced = false;
};

class CFileModifiedDlg final : public QDialog {
    Q_OBJECT
public:
    CFileModifiedDlg(bool fullSave, QWidget* parent);
    bool DontAskAgain() const { return m_dontAsk; }

private:
    bool m_dontAsk = false;
};

class CUnableToSaveDlg final : public QDialog {
    Q_OBJECT
public:
    CUnableToSaveDlg(const std::string& title, const std::string& reason, QWidget* parent);
    // The text is given whole (the document builds it).
    CUnableToSaveDlg(const std::string& text, QWidget* parent);
    int Choice() const;

private:
    QRadioButton* m_keep;
    QRadioButton* m_close;
};

// The About box's engine lines.
struct AboutEngineTexts {
    bool connected = false;
    bool loopRunning = false;
    std::string version, status, memory, active;
};
class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    CAboutDlg(const AboutEngineTexts& engine, QWidget* parent);
};

class CChannelStatusDlg final : public QDialog {
    Q_OBJECT
public:
    CChannelStatusDlg(CKx* kx, QWidget* parent);
    QString ChannelText(int channel) const;

private:
    void ShowPort(int port);
    CKx* m_kx;
    QComboBox* m_ports;
    QLabel* m_names[16] = {};
};

class CPreferencesDlg final : public QDialog {
    Q_OBJECT
public:
    // The dialog edits the Preferences values of a copy of the settings (the middle-C octave
    // 3 to 5, the temporary directory as the library uses it).
    CPreferencesDlg(const EditorSettings& values, QWidget* parent);
    const EditorSettings& Values() const { return m_values; }
    void accept() override;

private:
    void Fill();
    EditorSettings m_values;
};

// The document's dialogs over the windows above.
class EditorDocDialogs final : public IDocDialogs {
public:
    explicit EditorDocDialogs(QWidget* parent) : m_parent(parent) {}
    bool SelectInstruments(const std::vector<InstrumentRow>& rows, std::vector<bool>& chosen) override;
    int MappedSample(const std::string& text) override;
    bool SaveLimited(int& limitMB, bool& unreferenced) override;
    int UnableToSave(const std::string& text) override;
    int FileModified(bool fullSave, bool& dontAskAgain) override;

private:
    QWidget* m_parent;
};

// The document's file pickers over Qt's file dialogs, starting in `folder` ("" for the
// current folder).
class EditorFilePicker final : public IFilePicker {
public:
    EditorFilePicker(QWidget* parent, std::string folder) : m_parent(parent), m_folder(std::move(folder)) {}
    std::optional<std::string> Open(const FileDialogRequest& request) override;
    std::vector<std::string> OpenSeveral(const FileDialogRequest& request) override;
    std::optional<std::string> Save(const FileDialogRequest& request) override;
    std::optional<std::string> Folder(const std::string& title) override;
    const std::string& StartFolder() const { return m_folder; }

private:
    QWidget* m_parent;
    std::string m_folder;
};

}  // namespace orbiedit
