// The refresh prompt 366 "Soundseek: Create Database" as a window, and the program's maker of
// the database's dialogs (the build progress window and the prompt). User-interface thread
// only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

#include "host/database/progress.h"
#include "host/database/refresh_prompt.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace orbi::db::ui {

class CRefreshPromptDialog : public QDialog {
    Q_OBJECT
public:
    // Runs the advanced settings modally (the caller's text handed on).
    using Advanced = std::function<void(QWidget* owner, const std::string& text)>;

    CRefreshPromptDialog(int mode, const std::string& text, QWidget* parent = nullptr, Advanced advanced = {});

    // Asks (or not, as the registry and the mode say): 1 to go on, 0 to skip.
    int Run();
    // Reads the registry and, for a prompt that shows, fills its texts (Run's first step).
    CSoundseekRefreshDlg::Start Prepare();

    CSoundseekRefreshDlg& Logic() { return m_logic; }
    QWidget* Control(int id) const;

protected:
    void reject() override;  // Cancel, Escape and the close box

private:
    void Centre();
    void FitMessage();
    void RunAdvanced();

    CSoundseekRefreshDlg m_logic;
    Advanced m_advanced;
    QLabel* m_message = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QCheckBox* m_promptOff = nullptr;
};

// The advanced settings dialog 367 run modally over `owner`.
void RunAdvancedSettings(QWidget* owner, const std::string& text);

class CSoundseekDialogs : public ISoundseekDialogs {
public:
    explicit CSoundseekDialogs(QWidget* parent = nullptr) : m_parent(parent) {}
    std::unique_ptr<ISoundseekProgress> CreateBuildDialog() override;
    int RunRefreshPrompt(int mode, const std::string& text) override;

private:
    QPointer<QWidget> m_parent;
};

}  // namespace orbi::db::ui
