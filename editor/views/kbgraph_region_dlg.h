// Region properties (dialog 121): the key group of a region, with its note range shown as
// note names. User-interface thread only.
#pragma once

#include <QDialog>

#include "editor/models/kbgraph_model.h"

class QLineEdit;

namespace orbiedit {

inline constexpr int kIdKeyGroup = 1017;
inline constexpr int kIdNoteFrom = 1029;
inline constexpr int kIdNoteTo = 1030;

class CRegionPropertiesDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CRegionPropertiesDlg(QWidget* parent = nullptr);
    // Set before the dialog runs; the note fields show the keys as note names.
    void SetKeyGroup(int group);
    void SetKeyRange(int low, int high);
    // The key group typed (valid after OK).
    int KeyGroup() const { return m_keyGroup; }

    // Refuses a key group that is no integer in 0-65535 with the range message; the dialog
    // stays open.
    void accept() override;

private:
    QLineEdit* m_group;
    QLineEdit* m_from;
    QLineEdit* m_to;
    int m_keyGroup = 0;
};

// The keyboard graph's prompt: runs the dialog over `parent`.
class RegionPropertiesDialogPrompt final : public IRegionPropertiesPrompt {
public:
    explicit RegionPropertiesDialogPrompt(QWidget* parent) : m_parent(parent) {}
    std::optional<int> Run(int keyGroup, int lowKey, int highKey) override;

private:
    QWidget* m_parent;
};

}  // namespace orbiedit
