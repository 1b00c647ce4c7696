// The "Soundseek Advanced Configuration" dialog 367: the window over the dialog's logic, with
// one check box per drive of the drive map. User-interface thread only.
#pragma once

#include <QDialog>
#include <QHash>
#include <functional>
#include <memory>

#include "host/core/settings/settings_logic.h"
#include "host/database/settings_dialog.h"

class QLabel;

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace orbi::db::ui {

class CSettingsWindow : public QDialog {
    Q_OBJECT
public:
    // `text`: the caller's text; `reloadFilters` as CSoundseekSettingsDlg takes it.
    explicit CSettingsWindow(const std::string& text = {}, QWidget* parent = nullptr,
                             std::function<void()> reloadFilters = {});

    CSoundseekSettingsDlg& Logic() { return m_logic; }
    QWidget* Control(int id) const;
    // The drive box of a letter; null when the drive has none.
    QCheckBox* DriveBox(char letter) const;

    // The file monitor device (the real one by default; replaceable for tests).
    std::function<std::unique_ptr<host::settings::CFileMonitorLink>()> monitorLink;
    // Runs the search folder list dialog (dialog 368 by default; replaceable for tests).
    std::function<void(const FolderListRequest&)> openFolderList;

private:
    // The logic's values into the controls, and back.
    void ShowValues();
    void TakeValues();
    void ShowEnables();
    // What is watched, as the boxes stand.
    void ShowWatched();
    void FolderList(int control);

    CSoundseekSettingsDlg m_logic;
    QHash<char, QCheckBox*> m_drives;
    QRadioButton* m_all = nullptr;
    QRadioButton* m_include = nullptr;
    QRadioButton* m_exclude = nullptr;
    QCheckBox* m_stats = nullptr;
    QCheckBox* m_spyStats = nullptr;
    QLabel* m_watched = nullptr;
};

}  // namespace orbi::db::ui
