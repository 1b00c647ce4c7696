// The instrument wizard (CInstWizSheet): four pages (dialogs 134-137) that set the current
// instrument's header, the range of notes and how regions are laid over it, the dimension
// layout of the new regions and the sample group of every case. The instrument window's
// command 32797 runs it and builds the instrument after Finish. The rules are in
// editor/models/inst_wiz_model.h. User-interface thread only.
#pragma once

#include <QComboBox>
#include <QWizard>
#include <QWizardPage>
#include <array>
#include <functional>

#include "editor/models/inst_wiz_model.h"

class CVoxInstrument;
class CZrDoc;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace orbiedit {

class CAccelSpinButton;
class CZrFrame;

// A note shown by name in an edit with a spin beside it (0-127, right click 12): a name is
// read when the edit loses the focus, one that does not parse keeps the note.
class CWizNoteField final : public QObject {
    Q_OBJECT
public:
    CWizNoteField(QWidget* page, int editId, int spinId);
    QLineEdit* Edit() const { return m_edit; }
    CAccelSpinButton* Spin() const { return m_spin; }
    QWidget* Row() const { return m_row; }
    int Note() const { return m_note; }
    void SetNote(int note);
    // The edit's text read as a focus change would.
    void Commit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_row;
    QLineEdit* m_edit;
    CAccelSpinButton* m_spin;
    int m_note = 0;
};

// Page 1 (134): the instrument's header.
class CInstWizPage1 final : public QWizardPage {
    Q_OBJECT
public:
    CInstWizPage1(CZrDoc& doc, CVoxInstrument& instrument, QWidget* parent = nullptr);
    const InstrumentFields& Fields() const { return m_fields; }
    bool validatePage() override;

private:
    bool Read();

    CZrDoc& m_doc;
    CVoxInstrument& m_instrument;
    InstrumentFields m_fields;
    QLineEdit* m_name;
    QLineEdit* m_bank;
    QLineEdit* m_patch;
    QLineEdit* m_effects;
    QLineEdit* m_attenuation;
    QCheckBox* m_boost;
    QLineEdit* m_tuning;
    QLineEdit* m_bend;
    QCheckBox* m_piano;
    CWizNoteField* m_keyStart;
    CWizNoteField* m_keyEnd;
};

// Page 2 (135): the range of notes and the mode. The four settings are read when the page is
// made and written when it goes.
class CInstWizPage2 final : public QWizardPage {
    Q_OBJECT
public:
    CInstWizPage2(CVoxInstrument& instrument, QWidget* parent = nullptr);
    ~CInstWizPage2() override;
    const WizRange& Range() const { return m_range; }
    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override { return true; }
    int nextId() const override;

private:
    void ShowMode();
    bool Read();

    CVoxInstrument& m_instrument;
    WizRange m_range;
    CWizNoteField* m_start;
    CWizNoteField* m_end;
    QRadioButton* m_automatic;
    QRadioButton* m_fixed;
    QLineEdit* m_width;
    QCheckBox* m_ignoreUnity;
    QCheckBox* m_finishHere;
    // The range the overlap question was answered Yes for.
    std::optional<std::pair<int, int>> m_overlapAccepted;
};

// The controller combo box of a page 3 row: its list is made again whenever it opens.
class CWizControllerCombo final : public QComboBox {
    Q_OBJECT
public:
    using Choices = std::function<std::vector<int>()>;
    CWizControllerCombo(Choices choices, QWidget* parent);
    // Fills the list from the choices with `code` shown.
    void Fill(int code);
    void showPopup() override;

private:
    Choices m_choices;
};

// Page 3 (136): five rows of description, controller, splits, spin and state names; Stereo.
class CInstWizPage3 final : public QWizardPage {
    Q_OBJECT
public:
    explicit CInstWizPage3(QWidget* parent = nullptr);
    const WizLayoutModel& Layout() const { return m_layout; }
    bool validatePage() override;
    // The state-names dialog of a row; the default runs CStateNamesDlg.
    using StateNamesRunner = std::function<void(std::vector<std::string>& names, int bits, QWidget* parent)>;
    void SetStateNamesRunner(StateNamesRunner runner) { m_runNames = std::move(runner); }

    struct RowControls {
        QLineEdit* description = nullptr;
        CWizControllerCombo* controller = nullptr;
        QLineEdit* splits = nullptr;
        CAccelSpinButton* spin = nullptr;
        QPushButton* names = nullptr;
    };
    const RowControls& Controls(int r) const { return m_rows[static_cast<std::size_t>(r)]; }
    QCheckBox* StereoBox() const { return m_stereo; }

private:
    void OnController(int r);
    void OnSpin(int r, int bits);
    void OnNames(int r);
    void OnStereo();
    void Show();

    WizLayoutModel m_layout;
    std::array<RowControls, kWizRows> m_rows{};
    QCheckBox* m_stereo;
    StateNamesRunner m_runNames;
    bool m_showing = false;
};

// Page 4 (137): the sample groups and the cases.
class CInstWizPage4 final : public QWizardPage {
    Q_OBJECT
public:
    CInstWizPage4(CZrDoc& doc, const CInstWizPage3& layout, QWidget* parent = nullptr);
    const WizAssignModel& Assignments() const { return m_assign; }
    QListWidget* Groups() const { return m_groups; }
    QTreeWidget* Cases() const { return m_cases; }
    void initializePage() override;
    bool validatePage() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ApplyWidths();
    void FillRows(const std::vector<int>& order);
    void ShowAssigned();
    int CaseAt(const QPoint& viewportPos) const;

    CZrDoc& m_doc;
    const CInstWizPage3& m_layoutPage;
    WizAssignModel m_assign;
    QListWidget* m_groups;
    QTreeWidget* m_cases;
};

// The sheet ("Instrument Wizard") over the current instrument.
class CInstWizSheet final : public QWizard {
    Q_OBJECT
public:
    enum PageId { Page1, Page2, Page3, Page4 };
    CInstWizSheet(CZrDoc& doc, CVoxInstrument& instrument, QWidget* parent = nullptr);
    CInstWizPage1* First() const { return m_page1; }
    CInstWizPage2* Second() const { return m_page2; }
    CInstWizPage3* Third() const { return m_page3; }
    CInstWizPage4* Fourth() const { return m_page4; }
    // The instrument recorded when page 1 was left; null before.
    CVoxInstrument* Recorded() const { return m_recorded; }
    void Record(CVoxInstrument* instrument) { m_recorded = instrument; }
    // What Finish leaves for the build.
    WizPlan Plan() const;

private:
    CInstWizPage1* m_page1;
    CInstWizPage2* m_page2;
    CInstWizPage3* m_page3;
    CInstWizPage4* m_page4;
    CVoxInstrument* m_recorded = nullptr;
};

// Command 32797 in the instrument window: the start checks, the sheet and, after Finish, the
// build. True when the instrument was built.
bool RunInstrumentWizard(CZrFrame& frame);

}  // namespace orbiedit
