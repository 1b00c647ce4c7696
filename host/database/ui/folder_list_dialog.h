// The search folder list dialog 368 and its folder browser. User-interface thread only.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <functional>
#include <optional>
#include <string>

#include "host/database/folder_list.h"
#include "host/database/settings_dialog.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace orbi::db::ui {

// The folder browser: Qt's own folder dialog (not the desktop's), folders only, its accept
// button disabled while the chosen folder is not allowed.
class CFolderBrowser : public QFileDialog {
    Q_OBJECT
public:
    CFolderBrowser(QWidget* owner, const QString& title, const std::string& start,
                   std::function<bool(const std::string&)> allowed);
    // The folder the accept button would choose (canonical); empty for none.
    std::string Candidate() const;
    QPushButton* AcceptButton() const;

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateAccept();
    std::function<bool(const std::string&)> m_allowed;
    bool m_updating = false;
    bool m_heldBack = false;  // disabled here, not by the dialog
};

// Runs the browser modally; the chosen folder, nothing when cancelled.
std::optional<std::string> BrowseForFolder(QWidget* owner, const QString& title, const std::string& start,
                                           std::function<bool(const std::string&)> allowed);

class CFolderListWindow : public QDialog {
    Q_OBJECT
public:
    CFolderListWindow(const FolderListRequest& request, QWidget* parent = nullptr);

    CSearchFolderListDlg& Logic() { return m_logic; }
    QListWidget* List() const { return m_list; }
    QWidget* Control(int id) const;
    // The browser "Add a Folder" runs (the real one by default; replaceable for tests).
    CSearchFolderListDlg::Browser browse;

private:
    void ShowList();

    CSearchFolderListDlg m_logic;
    QListWidget* m_list = nullptr;
    QPushButton* m_removeSelected = nullptr;
    QPushButton* m_removeAll = nullptr;
};

}  // namespace orbi::db::ui
