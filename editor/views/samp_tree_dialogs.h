// The sample tree's dialogs: File exists (255), Deleting a mapped sample (139) and Sample
// properties (138). Their buttons and fields carry the resource ids the callers and tests use.
#pragma once

#include <QDialog>
#include <string>

#include "editor/models/samp_tree_ops.h"

class CVoxWave;
class QCheckBox;
class QLineEdit;

namespace orbiedit {

class CAccelSpinButton;

// File exists (255): the path under a fixed line; Yes, Yes to all, No, No to all.
class CFileExistsDlg final : public QDialog {
    Q_OBJECT
public:
    CFileExistsDlg(const std::string& path, QWidget* parent);
    // Closed: no button was pressed (Esc, the close box).
    FileExistsAnswer Answer() const;
};

// Deleting a mapped sample (139): the caller's text centred; exec() returns the button's id:
// IDOK (Yes), kIdYesToAll, IDCANCEL (No, the default, and Esc) or kIdGoToRegion.
class CMappedSampleDlg final : public QDialog {
    Q_OBJECT
public:
    CMappedSampleDlg(const std::string& text, QWidget* parent);
    void reject() override;
};

// Sample properties (138). The update boxes are read from WsmpPropFlags when it is made and
// written when it goes, whatever the ending. The unity note is a note name with an
// accelerating up-down of 0 to 127 (large step 12); the fine tuning, -49 to 50 (large step 10).
class CSamplePropertiesDlg final : public QDialog {
    Q_OBJECT
public:
    CSamplePropertiesDlg(const CVoxWave& wave, const std::string& location, QWidget* parent);
    ~CSamplePropertiesDlg() override;
    void accept() override;

    std::string name;
    int unityNote = 60;
    int fineTune = 0;
    bool loopEnabled = false;
    long loopStart = 0;
    long loopEnd = 0;
    int updateFlags = 0;  // bit 0 unity note, bit 1 fine tuning, bit 2 loop points
    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* NoteEdit() const { return m_note; }
    CAccelSpinButton* NoteSpin() const { return m_noteSpin; }
    QLineEdit* FineEdit() const { return m_fine; }
    CAccelSpinButton* FineSpin() const { return m_fineSpin; }
    QCheckBox* EnableBox() const { return m_enable; }
    QLineEdit* StartEdit() const { return m_start; }
    QLineEdit* EndEdit() const { return m_end; }
    QCheckBox* UpdateBox(int bit) const { return m_update[bit]; }

private:
    void ReadNote();
    void ShowNote();
    unsigned long m_length = 0;
    QLineEdit* m_name;
    QLineEdit* m_note;
    CAccelSpinButton* m_noteSpin;
    QLineEdit* m_fine;
    CAccelSpinButton* m_fineSpin;
    QCheckBox* m_enable;
    QLineEdit* m_start;
    QLineEdit* m_end;
    QLineEdit* m_loopLength;
    QCheckBox* m_update[3];
};

}  // namespace orbiedit
