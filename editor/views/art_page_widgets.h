// The articulation sheet's Filter, Response and Mix/layer pages (the page model of the
// envelope pages: changed and mixed sets, "Entire region", "Similar regions", Apply and Enter)
// and the Sampler page with its own cycle through ApplySampler.
#pragma once

#include "editor/models/art_page_rules.h"
#include "editor/views/art_sheet_pages.h"

class QLabel;
class QToolButton;

namespace orbiedit {

class CWarningOnceDlg;

class CFilterPage : public CArtEditsPage {
    Q_OBJECT
public:
    explicit CFilterPage(CArticulationSheet& sheet);
    void Reload() override;
    void Refresh() override;
    bool Apply() override;
    // How many times the high-resonance caution was shown.
    int CautionsShown() const { return m_cautions; }

protected:
    void Build() override;
    void ShowMixedMarks() override { ShowFieldMarks(); }

private:
    ArtFilterValues& Values();
    void ApplyEnabling(bool withInvert);
    void ShowCaution();
    QLabel* m_minimumLabel = nullptr;
    int m_cautions = 0;
};

class CResponsePage : public CArtEditsPage {
    Q_OBJECT
public:
    explicit CResponsePage(CArticulationSheet& sheet);
    void Reload() override;
    void Refresh() override;
    bool Apply() override;

protected:
    void Build() override;
    void ShowMixedMarks() override { ShowFieldMarks(); }
};

class CMiscPage : public CArtEditsPage {
    Q_OBJECT
public:
    explicit CMiscPage(CArticulationSheet& sheet);
    void Reload() override;
    void Refresh() override;
    bool Apply() override;
    // After crossfade value `index` (0 in start .. 3 out finish) changed in its edit.
    void CrossfadeEdited(int index);

protected:
    void Build() override;
    void ShowMixedMarks() override { ShowFieldMarks(); }
    void OnEnter() override;
    void OnTargetsChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    ArtMixValues& Values();
    void PanTextChanged(const QString& text);
    void AttenControlChosen(int position);
    void ApplyAttenEnabling();
    QLabel* m_panLabel = nullptr;
    CMixedComboBox* m_attenControl = nullptr;
    QToolButton* m_mode = nullptr;
    int m_pan = 0;    // the signed pan as its edit exchanges it
    int m_plus6 = 0;  // "+6 dB" as its check button exchanges it
};

class CWsmpPage : public CArtPage {
    Q_OBJECT
public:
    explicit CWsmpPage(CArticulationSheet& sheet);
    void Reload() override { Refresh(); }
    void Refresh() override;
    bool Apply() override;
    CAccelSpinButton* UnitySpin() const { return m_unitySpin; }

protected:
    void Build() override;
    void OnEnter() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    ArtSamplerValues& Values();
    void UnityEdited();
    void ShowLength();
    void EnableLoopEdits();
    QLineEdit* LineEdit(int id) const;

    QLabel* m_waveName = nullptr;
    QLabel* m_compressed = nullptr;
    CAccelSpinButton* m_unitySpin = nullptr;
    CAccelSpinButton* m_tuningSpin = nullptr;
    QCheckBox* m_loopOn = nullptr;
    QCheckBox* m_allSameWave = nullptr;
    QPushButton* m_applySampler = nullptr;
};

}  // namespace orbiedit
