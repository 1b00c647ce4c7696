// The articulation macros' dialogs: Save articulation macro (272), Articulation macros (271)
// and Edit articulation macro (274), with the one-chord hot-key edit they share; and the
// seam through which the main frame hands a macro to the active instrument window.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <vector>

#include "editor/models/macro_rules.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QTreeWidget;

namespace orbiedit {

inline constexpr int kIdMacroName = 1772;
inline constexpr int kIdMacroHotKey = 1784;
inline constexpr int kIdMacroSetAll = 1779;
inline constexpr int kIdMacroClearAll = 1780;
inline constexpr int kIdMacroList = 1769;
inline constexpr int kIdMacroProperties = 1793;
inline constexpr int kIdMacroDelete = 1788;

// What an instrument window does with a macro's hot key: applies the macro to its selection
// (true) or refuses it (false: the key goes on as typed).
class IMacroTarget {
public:
    virtual ~IMacroTarget() = default;
    virtual bool ApplyMacro(const CArtMacro& macro) = 0;
};

// One chord: a key with its Shift, Ctrl and Alt state (and the extended-key bit), shown as
// the list shows it. Backspace or Delete alone clears it; Tab alone moves the focus on.
class CHotKeyEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit CHotKeyEdit(QWidget* parent);
    // The save dialog refuses Ctrl alone and Alt alone (the key is taken without them).
    void SetRefuseCtrlOrAltAlone(bool refuse) { m_refuse = refuse; }
    void SetHotKey(std::uint16_t key, std::uint16_t modifiers);
    std::uint16_t HotKey() const { return m_key; }
    std::uint16_t Modifiers() const { return m_modifiers; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }
    bool event(QEvent* event) override;

private:
    void ShowChord();
    std::uint16_t m_key = 0;
    std::uint16_t m_modifiers = 0;
    bool m_refuse = false;
};

class CSaveMacroDlg final : public QDialog {
    Q_OBJECT
public:
    CSaveMacroDlg(const MacroList& list, const std::string& name, std::uint32_t includeMask, QWidget* parent);
    // After Save: the name, mask, hot key and modifiers.
    const SaveMacroInput& Input() const { return m_input; }

    void accept() override;

private:
    SaveMacroInput Read() const;
    void ShowMask(std::uint32_t mask);
    void OnPicked(int index);
    const MacroList& m_list;
    QComboBox* m_name;
    CHotKeyEdit* m_hotKey;
    std::vector<QCheckBox*> m_boxes;
    SaveMacroInput m_input;
};

class CEditMacroDlg final : public QDialog {
    Q_OBJECT
public:
    CEditMacroDlg(const std::string& name, std::uint16_t key, std::uint16_t modifiers, QWidget* parent);
    std::string Name() const;
    std::uint16_t HotKey() const;
    std::uint16_t Modifiers() const;

private:
    QLineEdit* m_name;
    CHotKeyEdit* m_hotKey;
};

class CMacroListDlg final : public QDialog {
    Q_OBJECT
public:
    // Edits `working` (the frame's copy of its list).
    CMacroListDlg(MacroList& working, QWidget* parent);
    QTreeWidget* List() const { return m_view; }
    // Sorts the rows by a column, as a click on its heading does.
    void SortBy(MacroColumn column);
    void OnProperties();
    void OnDelete();

private:
    void Rebuild(int select);
    MacroList& m_list;
    std::vector<const CArtMacro*> m_rows;
    QTreeWidget* m_view;
};

}  // namespace orbiedit
