// The instrument window's information dialogs: File information (120) over the file's 16
// INFO strings, and Instrument properties (129) over one instrument, whose Apply writes the
// instrument-wide values into the engine's copy at once. User-interface thread only.
#pragma once

#include <QDialog>
#include <array>
#include <string>

#include "editor/models/zr_frame_logic.h"

class CVoxInstrument;
class CZrDoc;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orbiedit {

class CAccelSpinButton;

// A message box of the instrument window and its dialogs (an exclamation with OK).
void FramePrompt(const std::string& text);

inline constexpr int kIdApply = 1688;
inline constexpr int kIdKeyStartSpin = 1763;
inline constexpr int kIdKeyEndSpin = 1764;

class CFileInfoDlg final : public QDialog {
    Q_OBJECT
public:
    CFileInfoDlg(CZrDoc& doc, QWidget* parent);
    // The edit of a row (a QLineEdit, or a QPlainTextEdit for the comments).
    QWidget* Edit(int row) const { return m_edits[static_cast<std::size_t>(row)]; }
    QString Text(int row) const;
    void accept() override;

private:
    CZrDoc& m_doc;
    std::array<QWidget*, kInfoRowCount> m_edits{};
};

class CInstrumentPropertiesDlg final : public QDialog {
    Q_OBJECT
public:
    CInstrumentPropertiesDlg(CVoxInstrument& instrument, CZrDoc& doc, QWidget* parent);
    // The seven steps; false when a check refused (the dialog stays open).
    bool Apply();
    void accept() override;
    // Whether the last Apply wrote into the engine's copy.
    bool WroteLive() const { return m_wroteLive; }
    int KeyStart() const { return m_keyStart; }
    int KeyEnd() const { return m_keyEnd; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();
    void OnBoost();
    // A key edit read as a note name: a valid name sets the key and its spin; the edit is
    // rewritten with the key's name either way.
    void CommitKeyEdit(bool end);
    void SetKey(bool end, int key);
    bool ReadFields(InstrumentFields& fields);
    void Refuse(int controlId, const std::string& text, bool select);

    CVoxInstrument& m_instrument;
    CZrDoc& m_doc;
    QLineEdit* m_name;
    QLineEdit* m_bank;
    QCheckBox* m_drum;
    QLineEdit* m_patch;
    QLineEdit* m_effects;
    QLineEdit* m_attenuation;
    QCheckBox* m_boost;
    QLineEdit* m_tuning;
    QLineEdit* m_bend;
    QCheckBox* m_piano;
    QLineEdit* m_keyStartEdit;
    QLineEdit* m_keyEndEdit;
    CAccelSpinButton* m_keyStartSpin;
    CAccelSpinButton* m_keyEndSpin;
    QPushButton* m_apply;
    int m_keyStart = 0;
    int m_keyEnd = 127;
    bool m_wroteLive = false;
};

}  // namespace orbiedit
