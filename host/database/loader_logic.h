// The loader pane's rules without windows: the source tree's own nodes (the "Local Sampler"
// root and one node per CD-ROM drive), which converter serves which drive, what the right-hand
// side shows, the Back/Forward history, the command table, device changes and refreshes.
// The windows (host/database/ui) hand in the tree, the converters and the right-hand windows
// through the ports below; tests hand in scripted ones. User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/core/comp/loader_item.h"
#include "host/database/records.h"
#include "platform/base/base.h"

namespace orbi::db {

using LoaderItem = void*;  // a tree item handle; null: none

// Kind and sub-kind of a CD drive node.
inline constexpr std::int32_t kKindCdDrive = 5001;
inline constexpr int kMaxCdDrives = 26;
inline constexpr std::int32_t kRootImage = 0;
inline constexpr std::int32_t kCdDriveImage = 4;

// Show modes.
enum LoaderShowMode : int { kShowList = 0, kShowConverter = 1, kShowDatabase = 2, kShowNoCd = 3 };

// Commands (CLoaderPane::ExecuteCommand codes).
inline constexpr int kLoaderBack = 1;
inline constexpr int kLoaderForward = 2;
inline constexpr int kLoaderUp = 3;
inline constexpr int kLoaderShowHits = 13;
inline constexpr int kLoaderVerbose = 14;
inline constexpr int kLoaderComplete = 16;
inline constexpr int kLoaderClearFavourites = 17;
inline constexpr int kLoaderAcceptsSearch = 18;

// Device-change events as the pane receives them.
inline constexpr DWORD kDeviceArrival = 0x8000;
inline constexpr DWORD kDeviceRemoveComplete = 0x8004;
inline constexpr DWORD kDeviceTypeVolume = 2;
inline constexpr WORD kVolumeFlagMedia = 1;
struct DeviceVolumeEvent {
    DWORD deviceType = kDeviceTypeVolume;
    DWORD unitMask = 0;  // bit 0 = A
    WORD flags = 0;
};

inline constexpr const char* kSuffixNoCd = " (No CD)";
inline constexpr const char* kSuffixUnknown = " (Unknown Format)";
inline constexpr const char* kOneInstanceText = "OrbiStudio only supports one instance of '%s' at a time";

// The tree as the rules see it.
class LoaderTreePort {
public:
    virtual ~LoaderTreePort() = default;
    // A child of `parent` (null: top level), sorted by name.
    virtual LoaderItem Insert(LoaderItem parent, LoaderItemRecord* node) = 0;
    virtual void DeleteChildren(LoaderItem item) = 0;
    virtual LoaderItem FirstChild(LoaderItem item) const = 0;
    virtual LoaderItem NextSibling(LoaderItem item) const = 0;
    virtual LoaderItem Parent(LoaderItem item) const = 0;  // null at the top level
    virtual LoaderItem Selected() const = 0;
    // Selects the item; a change of selection reaches LoaderMorphModel::OnTreeSelChanged
    // before this returns (as the tree's notification does). Null clears the selection.
    virtual void Select(LoaderItem item) = 0;
    virtual void EnsureVisible(LoaderItem item) = 0;
    virtual void Expand(LoaderItem item) = 0;
    virtual LoaderItemRecord* Data(LoaderItem item) const = 0;
    // The item carrying `node` anywhere in the tree; null when none does.
    virtual LoaderItem Find(const LoaderItemRecord* node) const = 0;
    // The tree and the list draw their texts again.
    virtual void Repaint() = 0;
};

// One sample converter of the navigation list.
class LoaderConverterPort {
public:
    virtual ~LoaderConverterPort() = default;
    virtual void* Owner() const = 0;  // the navigation item: the owner token of its nodes
    // Its pane made (once) and hidden, the host services handed over, its tree bitmap added
    // and its image index given (InitComponents a and b).
    virtual void Prepare() = 0;
    virtual bool ProbeDrive(const char* driveRoot, std::uint32_t scsiAddress) = 0;
    virtual std::string Name() = 0;
    virtual void AttachTree(LoaderItem driveItem) = 0;
    virtual void DetachTree() = 0;  // interface slot 15
    // ShowPane to the component and the pane window shown or hidden.
    virtual void ShowPane(bool show) = 0;
    virtual void SizePane() = 0;  // to the morph's client area
    virtual void OnTreeSelect(LoaderItemRecord* node) = 0;
    virtual bool OnTreeRightClick(LoaderItemRecord* node, int x, int y) = 0;
    virtual int ExecuteCommand(int code) = 0;
    virtual int GetCommandState(int code) = 0;
};

// The database component; null until it exists.
class LoaderDatabasePort {
public:
    virtual ~LoaderDatabasePort() = default;
    virtual void* Owner() const = 0;
    virtual void OnTreeSelect(LoaderItemRecord* node) = 0;
    virtual bool OnTreeRightClick(LoaderItemRecord* node, int x, int y) = 0;
    virtual void Show(bool show) = 0;
    virtual int ExecuteCommand(int code) = 0;
    virtual int GetCommandState(int code) = 0;
};

// The right-hand windows and the rest of the pane.
class LoaderWindowsPort {
public:
    virtual ~LoaderWindowsPort() = default;
    virtual void ShowList(bool show) = 0;
    virtual void ShowNoCd(bool show) = 0;
    virtual void EnableSearch(bool enable) = 0;
    virtual void Message(const std::string& text) = 0;  // an OK box
};

// What the rules read of the machine and the program.
struct LoaderEnvironment {
    std::function<UINT(const char* root)> driveType = [](const char* root) { return ::GetDriveType(root); };
    // The packed SCSI address of a CD drive's letter, -1 when unknown.
    std::function<int(char letter)> scsiAddress;
    std::function<bool()> cdRomDebug = [] { return false; };
    std::function<void(const std::string&)> breadcrumb;
    bool noComponents = false;
    bool hasNavigationList = true;
    bool noDatabase = false;
    // Creates the database component attached at the root item (InitComponents' last step);
    // unset or null: none.
    std::function<LoaderDatabasePort*(LoaderItem rootItem)> makeDatabase;
};

class LoaderMorphModel {
public:
    LoaderMorphModel(LoaderTreePort& tree, LoaderWindowsPort& windows, LoaderEnvironment environment);
    ~LoaderMorphModel();
    LoaderMorphModel(const LoaderMorphModel&) = delete;
    LoaderMorphModel& operator=(const LoaderMorphModel&) = delete;

    // Converters in navigation-list order (not owned); set before InitDrives.
    void SetConverters(std::vector<LoaderConverterPort*> converters) { m_converters = std::move(converters); }
    void SetDatabase(LoaderDatabasePort* database) { m_database = database; }

    // The root, one node per CD-ROM drive, the converters; the root selected.
    void InitDrives();
    void InitComponents();
    void OnTreeSelChanged(LoaderItemRecord* node);
    bool OnTreeRightClick(LoaderItemRecord* node, int x, int y);
    void SetShowMode(int mode, int slot);
    int ExecuteCommand(int code);
    int GetCommandState(int code);
    bool RefreshSelection();
    void OnDeviceChange(DWORD event, const DeviceVolumeEvent& data);
    void ReleaseDrive(int slot);
    void ResetDrive(int slot);
    // Every drive released (the morph's window going).
    void ReleaseAll();

    int ShowMode() const { return m_showMode; }
    bool SearchAvailable() const { return m_searchAvailable; }
    int DriveCount() const { return m_driveCount; }
    int CurrentDrive() const { return m_currentDrive; }
    const LoaderItemRecord* Root() const { return &m_root; }
    LoaderItem RootItem() const { return m_rootItem; }
    const SoundseekRecord* DriveNode(int slot) const;
    LoaderItem DriveItem(int slot) const;
    LoaderConverterPort* BoundConverter(int slot) const;
    bool IsBound(int slot) const { return BoundConverter(slot) != nullptr; }
    std::size_t BackDepth() const { return m_back.size(); }
    std::size_t ForwardDepth() const { return m_forward.size(); }

private:
    struct Slot {
        std::unique_ptr<SoundseekRecord> node;
        LoaderItem item = nullptr;
        void* recorded = nullptr;
        LoaderConverterPort* converter = nullptr;
    };
    std::string DriveRoot(int slot) const;
    std::uint32_t Address(int slot) const;
    void Breadcrumb(const char* text) const;
    void Bind(int slot, LoaderConverterPort* converter);
    int BoundElsewhere(const LoaderConverterPort* converter, int slot) const;
    LoaderConverterPort* ConverterOf(void* owner) const;
    void SetSuffix(int slot, const char* suffix);
    // Lets go of the drive's child nodes (ids, the saved selection) before they are deleted.
    void ForgetDriveChildren(int slot);
    void DeleteDriveChildren(int slot);
    void Unrecognised();
    bool ProbeSelectedDrive(int slot, LoaderItemRecord* node);
    int SlotOf(const LoaderItemRecord* node) const;
    // History: ids of nodes, never reused; an id whose node is gone is skipped.
    std::uint64_t IdOf(const LoaderItemRecord* node);
    LoaderItem ItemOfId(std::uint64_t id) const;
    void Forget(LoaderItem subtreeRoot, bool withRoot);
    void Record(LoaderItemRecord* node);
    void Back();
    void Forward();
    void Up();
    // Codes 4-18 in show modes 1 and 2: the converter's or the database's answer.
    int ShownSource(int code, bool execute);

    LoaderTreePort& m_tree;
    LoaderWindowsPort& m_windows;
    LoaderEnvironment m_env;
    std::vector<LoaderConverterPort*> m_converters;
    LoaderDatabasePort* m_database = nullptr;
    LoaderItemRecord m_root{};
    LoaderItem m_rootItem = nullptr;
    std::array<Slot, kMaxCdDrives> m_slots;
    int m_driveCount = 0;
    int m_currentDrive = 0;
    int m_showMode = kShowList;
    bool m_searchAvailable = false;
    std::deque<std::uint64_t> m_back, m_forward;
    bool m_navigating = false;
    LoaderItem m_savedSelection = nullptr;
    std::unordered_map<const LoaderItemRecord*, std::uint64_t> m_idOfNode;
    std::unordered_map<std::uint64_t, const LoaderItemRecord*> m_nodeOfId;
    std::uint64_t m_nextId = 1;
};

}  // namespace orbi::db
