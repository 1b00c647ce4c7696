// The articulation sheet's pages: the page model every page follows (working values in the
// sheet's model, the changed and mixed sets, "Entire region" and "Similar regions", Apply and
// Enter, the range check with its message), the envelope pages EG/LFO1 and EG/LFO2 with their
// edit and graph modes, EG mod and EG/LFO3 (the other four pages: art_page_widgets.h).
#pragma once

#include <QHash>
#include <QWidget>
#include <functional>
#include <span>

#include "editor/models/art_envelope.h"
#include "editor/models/art_page_rules.h"
#include "editor/models/art_page_tables.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orbiedit {

class CAccelSpinButton;
class CArticulationSheet;
class CEnvelopeGraph;
class CMixedCheckButton;
class CMixedComboBox;
class CMixedEdit;
class CMixedSlider;

// Reads an edit of a page table: a value that is no number (no integer where `integer`) or out
// of range shows the framework's message, selects the edit and answers false.
bool ReadEditValue(const ArtControlSpec& spec, QLineEdit& edit, bool integer, double& value);
// Shows or clears the mixed mark of a page control of any of the mixed kinds.
void SetMixedMark(QWidget* control, bool on);

class CArtPage : public QWidget {
    Q_OBJECT
public:
    CArtPage(CArticulationSheet& sheet, int index, const QString& caption);
    int Index() const { return m_index; }
    QString Caption() const { return m_caption; }
    // The page's window: made when first shown (or on request).
    bool HasWindow() const { return m_made; }
    void MakeWindow();

    // From the sheet: after a case was loaded or when something changed elsewhere.
    virtual void Reload() {}
    virtual void Refresh() {}
    // The page became the sheet's active page.
    virtual void Activate();
    // Apply (button or Enter); false when a value was refused.
    virtual bool Apply() { return true; }

    ArtPageState& State() { return m_state; }
    QPushButton* ApplyButton() const { return m_apply; }
    QCheckBox* EntireBox() const { return m_entire; }
    QCheckBox* SimilarBox() const { return m_similar; }
    // The control with that id; null when the page has none.
    QWidget* Control(int id) const { return m_controls.value(id); }

protected:
    virtual void Build() {}
    virtual void OnEnter() { Apply(); }
    // "Entire region" or "Similar regions" clicked: the controls read, the page refreshed.
    virtual void OnTargetsChanged() { Refresh(); }
    // Every edit: the bits join the changed set, leave the mixed set; Apply is enabled.
    void MarkChanged(std::uint32_t bits);
    virtual void ShowMixedMarks() {}
    // After an Apply: empties the changed set, disables Apply, refreshes.
    void Applied();
    // The common controls: "Entire region", "Similar regions" and the Apply button.
    QWidget* MakeTargetRow(int entireId, int similarId, int applyId, const QString& applyText);
    void Register(int id, QWidget* control);
    // A page title in the 10-point bold font.
    QLabel* MakeTitle(int id, const QString& text);

    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    CArticulationSheet& m_sheet;
    ArtPageState m_state;
    QCheckBox* m_entire = nullptr;
    QCheckBox* m_similar = nullptr;
    QPushButton* m_apply = nullptr;

private:
    int m_index;
    QString m_caption;
    bool m_made = false;
    QHash<int, QWidget*> m_controls;
};

// Shared by the pages with fields from a table: edits (with their spins), check buttons,
// combo boxes and sliders, the exchange of their values with the controls, their mixed marks.
class CArtEditsPage : public CArtPage {
    Q_OBJECT
public:
    using CArtPage::CArtPage;

protected:
    struct Field {
        const ArtControlSpec* spec;
        double* value = nullptr;  // decimal edits
        int* state = nullptr;     // integer edits, check buttons, sliders, combos by index (null: by code)
        QWidget* control = nullptr;
        CAccelSpinButton* spin = nullptr;
        bool inverse = false;             // a check button showing the inverse of its field
        int (*stored)(double) = nullptr;  // an integer edit's read value as it is kept
    };
    // Writes the values into the controls: the edits, then the others.
    void WriteControls();
    void WriteEdits();
    void WriteOthers();
    // Reads the controls into the values; on a value that is no number or out of range shows
    // the range message, puts the focus into the edit and answers false. Hidden edits stay.
    bool ReadControls();
    void ShowFieldMarks();
    // Makes the table's control of that id, wired to MarkChanged.
    QWidget* MakeField(const ArtControlSpec& spec, double* value, int* state, QWidget* parent = nullptr);
    // An edit with its spin (from `spins`, when one names it) in a row widget.
    QWidget* MakeEdit(const ArtControlSpec& spec, int* number, double* decimal, std::span<const ArtSpinSpec> spins);
    CMixedCheckButton* MakeCheck(const ArtControlSpec& spec, int* number, bool inverse = false);
    // A combo box of `items` (item data = code); `chosen` takes the code, -1 for none.
    CMixedComboBox* MakeCombo(const ArtControlSpec& spec, std::span<const ArtItem> items,
                              std::function<void(int code)> chosen);
    CMixedSlider* MakeSlider(const ArtControlSpec& spec, int* number);
    // Selects the item of `code`; with `keep`, no match leaves the selection as it is.
    static void SelectCode(CMixedComboBox* combo, int code, bool keep);
    const Field* FindField(int id) const;
    CMixedEdit* Edit(int id) const;

    std::vector<Field> m_fields;
};

// EG/LFO1 (lfo 1) and EG/LFO2 (lfo 2).
class CEgLfoPage : public CArtEditsPage {
    Q_OBJECT
public:
    CEgLfoPage(CArticulationSheet& sheet, int lfo);
    void Reload() override;
    void Refresh() override;
    void Activate() override;
    bool Apply() override;

    bool GraphMode() const { return m_graphMode; }
    void SetGraphMode(bool graph);
    int ZoomIndex() const { return m_zoom; }
    void Zoom(bool in);
    CEnvelopeGraph* Graph() const { return m_graph; }
    QLabel* ValueColumn() const { return m_valueColumn; }
    // What the page does on the graph's notice 0x800B.
    void TakeGraph();

protected:
    void Build() override;
    void OnEnter() override;
    void OnTargetsChanged() override;
    void ShowMixedMarks() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int Id(int eg1Id) const;  // the EG/LFO2 control of an EG/LFO1 id
    ArtEgLfoValues& Values();
    void ApplyDepthRule();
    void RewriteValueColumn();
    void GiveGraphEnvelope();
    void ShowMode();
    void CapDecay2Edit();

    int m_lfo;
    const EgLfoBits& m_bits;
    int m_infiniteState = 0;  // "inf" as the check button exchanges it
    bool m_graphMode = false;
    int m_zoom = kZoomStartIndex;
    CEnvelopeGraph* m_graph = nullptr;
    QLabel* m_labelColumn = nullptr;
    QLabel* m_valueColumn = nullptr;
    QLabel* m_rangeText = nullptr;
    QToolButton* m_zoomIn = nullptr;
    QToolButton* m_zoomOut = nullptr;
    QToolButton* m_mode = nullptr;
    QWidget* m_editGroup = nullptr;
    QWidget* m_graphGroup = nullptr;
};

class CEg3Page : public CArtEditsPage {
    Q_OBJECT
public:
    explicit CEg3Page(CArticulationSheet& sheet);
    void Reload() override;
    void Refresh() override;
    bool Apply() override;

protected:
    void Build() override;
    void ShowMixedMarks() override { ShowFieldMarks(); }
    void OnTargetsChanged() override;

private:
    void ApplyDepthRule();
    double m_depth = 0;  // the integer depth as the edit exchanges it
};

class CEgmodPage : public CArtPage {
    Q_OBJECT
public:
    explicit CEgmodPage(CArticulationSheet& sheet);
    void Reload() override;
    void Refresh() override;
    void Activate() override;
    bool Apply() override;

protected:
    void Build() override;
    void ShowMixedMarks() override;

private:
    struct Group {
        CMixedComboBox* source = nullptr;
        CMixedCheckButton* invert = nullptr;
        CMixedSlider* sliders[3] = {};
        QWidget* box = nullptr;
    };
    QWidget* MakeGroup(const QString& title, int eg);
    void SourceChosen(int eg, int position);
    ArtEgModValues::Ext& Ext(int eg);

    Group m_groups[2];
};

}  // namespace orbiedit
