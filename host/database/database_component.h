// The database component's rules without windows: the Soundseek database's drives and folders
// under the loader tree's root, the result list filled with a folder's files or a search's
// hits, the command table, the tree menu's commands, and the program's long-lived database
// manager and search context. The windows (host/database/ui) hand in the tree and the list;
// tests hand in scripted ones. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/database/component_link.h"
#include "host/database/database.h"
#include "host/database/loader_logic.h"
#include "host/database/result_columns.h"
#include "host/database/result_list_logic.h"

namespace orbi::db {

// Images after the component's image base.
inline constexpr int kFixedDriveImage = 1;
inline constexpr int kNetworkDriveImage = 2;
inline constexpr int kFolderImage = 5;
inline constexpr int kFolderSelectedImage = 6;
// The drive sub-kind Convert is refused for besides a converter's (kSubKindComponent).
inline constexpr std::int32_t kSubKindRemovableDrive = 5002;

// Command codes the component answers.
inline constexpr int kDbProperties = 9;
inline constexpr int kDbRecursive = 10;
inline constexpr int kDbShowAllInstruments = 11;
inline constexpr int kDbShowExpanded = 12;
inline constexpr int kDbAudition = 15;
// The tree menu's commands (the first popup "LoaderTree" of menu 114).
inline constexpr int kCmdRefreshRecent = 32859;
inline constexpr int kCmdRebuildDatabase = 32860;
inline constexpr int kCmdConvertTree = 32845;
// File upgrader modes.
inline constexpr int kUpgradeFolderTree = 0x2000;

// The tree as the component uses it: the loader's tree and what only the component does.
class ComponentTreePort : public LoaderTreePort {
public:
    virtual void DeleteItem(LoaderItem item) = 0;
    virtual void SetData(LoaderItem item, LoaderItemRecord* node) = 0;
    virtual void Collapse(LoaderItem item) = 0;
};

// The result list as the component uses it.
class ComponentListPort {
public:
    virtual ~ComponentListPort() = default;
    virtual CResultListModel& Model() = 0;
    // The model's mode and the header's title ("Name" or "Path").
    virtual void SetFirstColumnMode(int mode) = 0;
    // The list has the keyboard focus and a selected row.
    virtual bool HasFocusAndSelection() = 0;
};

struct ComponentEnvironment {
    std::function<UINT(const char* root)> driveType = [](const char* root) { return ::GetDriveType(root); };
    std::function<std::string(char letter)> volumeLabel;  // default: the drive map's label
    // The dialogs the database reports and asks through (not owned; null: none).
    ISoundseekDialogs* dialogs = nullptr;
    // The main view's refresh with recent changes (F5).
    std::function<void()> refreshRecent;
    // Converts the instrument files below a path (CFileUpgrader::Upgrade); false when the path
    // does not exist.
    std::function<bool(const std::string& path, int mode)> upgrade;
    std::function<void(bool on)> waitCursor;
    // The search bar runs its last search again; unset: the selected folder shown again.
    std::function<void()> rerunSearch;
    // File Properties for the list's selection, modal.
    std::function<void()> properties;
};

// The path of a folder or file record, or of an instrument's file; empty for other records.
std::string RecordPath(const SoundseekRecord* record);

class CSoundseekComponentModel final : public ISoundseekComponent {
public:
    // Reads the Settings flags, opens (asking) and backs up the database, and sets its scope
    // to the root. The database is current while the component lives.
    CSoundseekComponentModel(ComponentTreePort& tree, ComponentListPort& list, ComponentEnvironment environment);
    // Closes the database and writes DBAuditionMode.
    ~CSoundseekComponentModel() override;
    CSoundseekComponentModel(const CSoundseekComponentModel&) = delete;
    CSoundseekComponentModel& operator=(const CSoundseekComponentModel&) = delete;

    // The owner token of every node and row the component makes.
    void* Owner() const { return const_cast<CSoundseekComponentModel*>(this); }
    void SetImageBase(int base) { m_imageBase = base; }
    int ImageBase() const { return m_imageBase; }
    CSoundseekDatabase& Database() { return *m_database; }
    CSoundseekSearch& SearchContext() { return *m_search; }

    // The root item's node replaced by the database's root record; the drive nodes added.
    void AttachTree(LoaderItem rootItem);
    // The list cleared, the root collapsed and removed from the tree with everything below.
    void Detach();
    void AddDriveNodes();
    // `item` and its following siblings, children first: the component's folder and drive
    // nodes deleted (their rows first); the root only with `withRoot`; other owners' nodes
    // left.
    void RemoveNodes(LoaderItem item, bool withRoot);
    void RebuildTree();

    // ISoundseekComponent
    std::string TakeSelectedFolderPath() override;
    void RefreshTree() override;
    void RescanAndSearch(const std::string& path, bool rescan) override;

    // The folder number of a record of the component's; kNone for others and null.
    std::int32_t FolderNumberOf(const LoaderItemRecord* record) const;
    // The path of a folder, drive, file or instrument record of the component's; empty else.
    std::string FolderPathOf(const LoaderItemRecord* record) const;
    // Depth first from `start` (its siblings too with `siblings`): the component's node with
    // that folder number.
    LoaderItem FindFolderItem(LoaderItem start, std::int32_t folder, bool siblings) const;
    bool IsOwn(const LoaderItemRecord* record) const { return record && record->owner == Owner(); }

    void OnTreeSelect(LoaderItemRecord* node);
    bool SearchAvailable() const { return true; }
    // The keyword report (its total entry first); null while closing and for an empty text.
    const std::vector<QueryItemPtr>* Search(const char* text);

    int ExecuteCommand(int code);
    int GetCommandState(int code) const;
    // The tree menu: whether Convert is enabled for the node; a command on the node.
    bool ConvertEnabled(const LoaderItemRecord* node) const;
    void RunTreeCommand(LoaderItemRecord* node, int command);

    bool Recursive() const { return m_recursive; }
    bool ShowAllInstruments() const { return m_showAll; }
    bool ShowExpanded() const { return m_showExpanded; }
    bool Audition() const { return m_audition; }
    std::int32_t CurrentScope() const { return m_currentScope; }
    LoaderItem RootItem() const { return m_rootItem; }

private:
    void ShowFolder(LoaderItemRecord* node);
    void ApplySearch(LoaderItemRecord* node);
    void InsertSubfolders(LoaderItem parent, const SoundseekFolderRecord& folder, std::set<std::int32_t>& visited);
    LoaderItemRecord* SelectedNode() const;
    void Own(SoundseekRecord& record) const;
    void InsertResult(std::unique_ptr<SoundseekFileRecord> file);
    void WaitCursor(bool on) const;

    ComponentTreePort& m_tree;
    ComponentListPort& m_list;
    ComponentEnvironment m_env;
    std::unique_ptr<CSoundseekDatabase> m_database;
    std::unique_ptr<CSoundseekSearch> m_search;
    std::unique_ptr<SoundseekRootRecord> m_root;
    LoaderItemRecord* m_savedRoot = nullptr;
    LoaderItem m_rootItem = nullptr;
    std::unordered_map<const LoaderItemRecord*, std::unique_ptr<SoundseekFolderRecord>> m_nodes;
    int m_imageBase = -1;
    bool m_closing = false;
    bool m_showAll = true;
    bool m_recursive = true;
    bool m_showExpanded = false;
    bool m_audition = false;
    std::int32_t m_currentScope = kRootNumber;
};

}  // namespace orbi::db
