// The instrument tree's dialogs: Numbering conflict for banks (277) and for instruments
// (282), Combine instruments (283) and Select Instruments (269); and the tree's dialog seam
// over them. User-interface thread only.
#pragma once

#include <QDialog>
#include <vector>

#include "editor/document/doc_seams.h"
#include "editor/models/inst_tree_ops.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace orbiedit {

// Control ids.
inline constexpr int kIdConflictText = 1604;
inline constexpr int kIdBankConflictEdit = 1798;
inline constexpr int kIdConflictBank = 1819;
inline constexpr int kIdConflictPatch = 1799;
inline constexpr int kIdResolveAll = 1818;
inline constexpr int kIdCombineList = 1823;
inline constexpr int kIdCombineUp = 1824;
inline constexpr int kIdCombineDown = 1825;
inline constexpr int kIdCombineController = 1004;
inline constexpr int kIdCombineName = 1827;
inline constexpr int kIdCombineSource = 1832;
inline constexpr int kIdSelectList = 1744;
inline constexpr int kIdSelectCount = 1745;

class CBankConflictDlg final : public QDialog {
    Q_OBJECT
public:
    CBankConflictDlg(ULONG occupiedKey, ULONG proposedKey, QWidget* parent);
    // After OK: the entered bank with the proposal's drum flag.
    ULONG ProposedKey() const;
    QSpinBox* BankBox() const { return m_bank; }

private:
    QSpinBox* m_bank;
    ULONG m_drumFlag;
};

class CInstrumentConflictDlg final : public QDialog {
    Q_OBJECT
public:
    CInstrumentConflictDlg(const InstrumentConflictRequest& request, QWidget* parent);
    ULONG BankNumber() const;
    ULONG Patch() const;
    bool ResolveAll() const;

private:
    QSpinBox* m_bank;
    QSpinBox* m_patch;
    QCheckBox* m_resolveAll;
};

class CCombineInstrumentsDlg final : public QDialog {
    Q_OBJECT
public:
    // `instruments` in tree order.
    CCombineInstrumentsDlg(std::vector<CVoxInstrument*> instruments, const CVoxFile& file, QWidget* parent);
    // After OK: the instruments in list order and the choices.
    const CombineRequest& Result() const { return m_result; }
    void accept() override;
    void MoveSelected(int delta);

private:
    QListWidget* m_list;
    QComboBox* m_controller;
    QLineEdit* m_name;
    QSpinBox* m_bank;
    QSpinBox* m_patch;
    QComboBox* m_source;
    std::vector<CVoxInstrument*> m_rows;
    const CVoxFile& m_file;
    CombineRequest m_result;
};

class CSelectInstrumentsDlg final : public QDialog {
    Q_OBJECT
public:
    CSelectInstrumentsDlg(std::vector<InstrumentRow> rows, QWidget* parent);
    // After OK: chosen[i] for instrument i of the file.
    std::vector<bool> Chosen() const;
    int SelectedCount() const;
    QString CountText() const;
    bool OkEnabled() const;
    // Sorts the rows as a click on the column heading does.
    void SortBy(SelectColumn column);
    // The instrument indexes of the rows, top to bottom.
    std::vector<int> RowOrder() const;
    QTreeWidget* List() const { return m_list; }

private:
    void Fill();
    void SelectionChanged();
    std::vector<InstrumentRow> m_rows;
    QTreeWidget* m_list;
    QLabel* m_count;
    QPushButton* m_ok;
    std::size_t m_fileCount;
};

// The tree's dialogs: the two conflicts and Combine.
class IInstTreeDialogs : public IPasteDialogs {
public:
    // 283: false on Cancel; else `out` filled.
    virtual bool Combine(const std::vector<CVoxInstrument*>& instruments, const CVoxFile& file, CombineRequest& out) = 0;
};

class InstTreeDialogs final : public IInstTreeDialogs {
public:
    explicit InstTreeDialogs(QWidget* parent) : m_parent(parent) {}
    bool InstrumentConflict(const InstrumentConflictRequest& request, ULONG& bankNumber, ULONG& patch,
                            bool& resolveAll) override;
    bool BankConflict(ULONG occupiedKey, ULONG proposedKey, ULONG& enteredKey) override;
    bool Combine(const std::vector<CVoxInstrument*>& instruments, const CVoxFile& file, CombineRequest& out) override;

private:
    QWidget* m_parent;
};

}  // namespace orbiedit
