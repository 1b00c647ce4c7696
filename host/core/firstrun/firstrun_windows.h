// The first-run windows: the checklist window StartupDialog with its painted marks, the custom
// configuration wizard (a wizard sheet of four pages whose Cancel button reads "Finish"), and
// the "&Configure..." sheet with the Sampler Settings and Routing pages. The rules are in
// firstrun_logic.h. User-interface thread only.
#pragma once

#include "host/core/firstrun/firstrun_logic.h"

#include <QDialog>
#include <QString>
#include <functional>

#include "host/core/ui/panes.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace orbi::host {
class CEngineHost;
}

namespace orbi::host::firstrun {

// ---------------------------------------------------------------------------
// The checklist window (template 157): icon, text 1179 and the disabled list 1177.
class CStepListBox;

class StartupDialog : public QDialog, public CChecklistWindow {
    Q_OBJECT
public:
    explicit StartupDialog(QWidget* parent = nullptr);
    ~StartupDialog() override;
    void Show() override;
    void MarkStep(int n) override;
    void Close() override;
    const StepList& Steps() const { return m_steps; }
    // The list box's item height: its font's height + 2.
    int ItemHeight() const;

private:
    StepList m_steps;
    CStepListBox* m_list = nullptr;
};

// ---------------------------------------------------------------------------
// Wizard.
inline constexpr int kIdWizBack = 0x3023;
inline constexpr int kIdWizNext = 0x3024;
inline constexpr int kIdCancel = 2;

class CCustomConfigWizardPS;

// A page of the wizard: a dialog page with a caption; the sheet calls OnSetActive when it
// shows the page and OnWizardNext for Next (false keeps the page).
class CWizardPage : public CDialogPageWnd {
    Q_OBJECT
public:
    CWizardPage(UINT templateName, QString caption, CCustomConfigWizardPS* sheet);
    const QString& Caption() const { return m_caption; }
    virtual void OnSetActive();
    virtual bool OnWizardNext() { return true; }
    QWidget* Control(int id) const;
    template <class T>
    T* ControlAs(int id) const
    {
        return qobject_cast<T*>(Control(id));
    }

protected:
    CCustomConfigWizardPS* Sheet() const { return m_sheet; }

private:
    QString m_caption;
    CCustomConfigWizardPS* m_sheet;
};

class CFirstTimePage1 : public CWizardPage {
    Q_OBJECT
public:
    explicit CFirstTimePage1(CCustomConfigWizardPS* sheet);
    bool OnWizardNext() override;
    int Choice() const;

protected:
    bool BuildTemplate() override;
};

class CFirstTimePage2 : public CWizardPage {
    Q_OBJECT
public:
    CFirstTimePage2(CCustomConfigWizardPS* sheet, CEngineHost* host);
    void OnSetActive() override;
    void Fill();
    const SamplerSummary& Summary() const { return m_summary; }
    // Runs the "&Configure..." sheet (replaceable for tests): true when it ended with OK.
    std::function<bool(QWidget* parent, CEngineHost* host)> runConfigure;

protected:
    bool BuildTemplate() override;

private:
    void OnConfigure();
    void OnSetDefaults();
    CEngineHost* m_host;
    SamplerSummary m_summary;
};

class CFirstTimePage4 : public CWizardPage {
    Q_OBJECT
public:
    explicit CFirstTimePage4(CCustomConfigWizardPS* sheet);
    void OnSetActive() override;
    // Slot 0 sequencer, 1 patch editor, 2 wave editor.
    QString Path(int slot) const { return m_paths[slot]; }
    bool ShowsApplicationIcon(int slot) const { return m_appIcon[slot]; }
    void Browse(int slot);
    // The file dialog of the browse buttons (replaceable for tests): the chosen path, empty
    // when cancelled; given the folder and file name it starts with.
    std::function<QString(const QString& folder, const QString& file)> chooseFile;

protected:
    bool BuildTemplate() override;

private:
    void ShowIcon(int slot);
    QString m_paths[3];
    bool m_appIcon[3] = {true, true, true};
};

class CFirstTimePage5 : public CWizardPage {
    Q_OBJECT
public:
    explicit CFirstTimePage5(CCustomConfigWizardPS* sheet);
    void OnSetActive() override;

protected:
    bool BuildTemplate() override;
};

// The wizard sheet (title 62056): Back, Next and Cancel (id 2) shown as "Finish".
class CCustomConfigWizardPS : public QDialog {
    Q_OBJECT
public:
    CCustomConfigWizardPS(CEngineHost* host, QWidget* parent);
    ~CCustomConfigWizardPS() override;
    int PageCount() const;
    int ActiveIndex() const;
    CWizardPage* Page(int index) const;
    CWizardPage* ActivePage() const;
    void SetActivePage(int index);
    void SetWizardButtons(bool back, bool next);
    QPushButton* Button(int id) const;
    // Back and Next as their buttons do.
    void Back();
    void Next();
    // The help command (F1): opens the application's help document beside the program.
    void Help();

protected:
    void showEvent(QShowEvent* e) override;

private:
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_placed = false;
};

// Shows the wizard modally over `window`; the sheet's result (QDialog::Accepted for the
// accept choice). Throws bad_ptr without a window.
int RunCustomConfigWizard(QWidget* window);

// ---------------------------------------------------------------------------
// The configuration pages.
class CConfigSettingsPage : public CDialogPageWnd {
    Q_OBJECT
public:
    explicit CConfigSettingsPage(CEngineHost* host, QWidget* parent = nullptr);
    ConfigSettingsModel& Model() { return m_model; }
    QWidget* Control(int id) const;
    void OnOK() { m_model.OnOK(); }

protected:
    bool BuildTemplate() override;
    bool OnInitDialog() override;

private:
    void ShowValues();
    CEngineHost* m_host;
    ConfigSettingsModel m_model;
    QSlider* m_poly = nullptr;
    QSlider* m_trans = nullptr;
    bool m_showing = false;
};

class CConfigOutputsPage : public CDialogPageWnd {
    Q_OBJECT
public:
    explicit CConfigOutputsPage(CEngineHost* host, QWidget* parent = nullptr);
    ConfigOutputsModel& Model() { return m_model; }
    QWidget* Control(int id) const;
    void OnOK() { m_model.OnOK(); }
    // The message shown in place of the lists when the page is disabled.
    QLabel* Message() const { return m_message; }

protected:
    bool BuildTemplate() override;
    bool OnInitDialog() override;

private:
    void ShowLists();
    CEngineHost* m_host;
    ConfigOutputsModel m_model;
    QLabel* m_message = nullptr;
    bool m_showing = false;
};

// The "&Configure..." sheet (title 62058): the two pages, OK and Cancel. OK hands each
// page's values to the engine host; Cancel leaves its records as they were.
class CConfigSheet : public QDialog {
    Q_OBJECT
public:
    CConfigSheet(CEngineHost* host, QWidget* parent);
    CConfigSettingsPage* SettingsPage() const { return m_settings; }
    CConfigOutputsPage* OutputsPage() const { return m_outputs; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    CConfigSettingsPage* m_settings;
    CConfigOutputsPage* m_outputs;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

// ---------------------------------------------------------------------------
// The checklist over the program's objects: its window, the sound database when the program
// has one, the engine host and the wizard. True.
bool RunStartupChecklist();

}  // namespace orbi::host::firstrun
