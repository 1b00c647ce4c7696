// The search folder list dialog 368 without its window: one of the scan filter's folder lists
// (DBFilterDirIncl or DBFilterDirExcl), its add rules and its stored form (each folder
// followed by "|"); and the small registry reader the database's windows use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace orbi::db {

enum FolderListControl : int {
    kFolderListSave = 1,
    kFolderListDiscard = 2,
    kFolderList = 1446,
    kFolderListLabel = 1449,
    kFolderListRemoveSelected = 1263,
    kFolderListAdd = 1296,
    kFolderListRemoveAll = 1451,
};

inline constexpr std::size_t kMaxFilterFolders = 100;

class CRegistryKey {
public:
    explicit CRegistryKey(HKEY root = HKEY_CURRENT_USER) : m_root(root) {}
    // The string value; `defaultText` when the key cannot be opened, the value is empty or
    // cannot be read.
    std::string ReadString(const std::string& subKey, const std::string& valueName, const std::string& defaultText) const;

private:
    HKEY m_root;
};

// Whether `path` lies below `folder` (exactly: the folder followed by "/").
bool IsBelowFolder(const std::string& path, const std::string& folder);

class CSearchFolderListDlg {
public:
    // Chooses a folder starting at `start` ("" for none); nothing when cancelled.
    using Browser = std::function<std::optional<std::string>(const std::string& start)>;

    CSearchFolderListDlg(std::string title, std::string label, std::string subKey, std::string valueName,
                         std::string letters);

    // Reads the list.
    void OnInitDialog();
    // "Add a Folder" with the browser; the rules and messages of an add.
    void AddFolder(const Browser& browse);
    void RemoveSelected(const std::vector<int>& rows);
    void RemoveAll();
    // Writes the list (each folder followed by "|").
    void Save() const;

    // Whether a folder's drive is one of the included letters.
    bool FolderAllowed(const std::string& folder) const;

    const std::string& Title() const { return m_title; }
    const std::string& Label() const { return m_label; }
    const std::string& Letters() const { return m_letters; }
    // In list order (sorted).
    const std::vector<std::string>& Folders() const { return m_folders; }
    // The row the last add selected; -1 for none.
    int SelectedRow() const { return m_selected; }
    bool RemoveButtonsEnabled() const { return m_buttons; }
    const std::string& LastFolder() const { return m_last; }

private:
    int Insert(const std::string& folder);

    std::string m_title, m_label, m_subKey, m_valueName, m_letters;
    std::vector<std::string> m_folders;
    std::string m_last;
    int m_selected = -1;
    bool m_buttons = false;
};

}  // namespace orbi::db
