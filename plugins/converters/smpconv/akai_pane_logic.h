// The Akai converter's pane logic without windows: the node record hung on the host's tree
// and carried by every list row, the command table of menus 133, 134 and 136, their enabling
// rules, the double-click operations and the settings page's 10 x 3 table, the row order of
// a column sort, the batch list's duplicate test, the walk that places converted files on
// free channels, and the temporary folder with its cleaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "plugins/converters/kit/converter_node.h"
#include "plugins/converters/smpconv/akai_convert.h"

namespace orbi::smpconv {

// ---------------------------------------------------------------------------
// The record behind a converter item of the tree and every list row. Partition and volume
// rows point at the tree's own record; program rows own a copy.
struct AkaiNodeRecord {
    orbi::conv::ConverterNodeHead head;  // image, selected image, owner, name, drive, tree item, kind
    BYTE partition = 0;                  // 255 for the disc
    BYTE volume = 0;
    BYTE program = 0;
    AkaiProgramInfo info;                // programs: as GetProgInfo filled it

    AkaiNodeRecord() : head{} {}
    char Kind() const { return head.kind; }
    std::string Name() const;
    void SetName(const std::string& name);
    static AkaiNodeRecord* FromItem(LoaderItemRecord* item) { return reinterpret_cast<AkaiNodeRecord*>(item); }
    LoaderItemRecord* Item() { return &head.item; }
};
static_assert(offsetof(AkaiNodeRecord, head) == 0 && offsetof(AkaiNodeRecord, partition) == 93 &&
              offsetof(AkaiNodeRecord, volume) == 94 && offsetof(AkaiNodeRecord, program) == 95 &&
              offsetof(AkaiNodeRecord, info) == 96);

inline constexpr char kKindDisc = 'u';
inline constexpr char kKindPartition = 'r';
inline constexpr char kKindVolume = 'v';
inline constexpr char kKindProgram = 'p';

// Images relative to the component's first tree image, and the lists' own image indexes.
inline constexpr int kImageDisc = 0, kImageNotFound = 1, kImagePartition = 2, kImagePartitionSelected = 3,
                     kImageVolume = 4, kImageVolumeSelected = 5, kImageProgram = 6, kTreeImageCount = 7;
int ListImageOf(char kind);

// The four list columns and a row's texts.
struct ListColumn {
    const char* title;
    int width;
    bool right;
};
extern const ListColumn kListColumns[4];
const char* KindText(char kind);
// Column 2: key groups; column 3: "low-high" with the high key cut to three characters.
std::string ColumnText(const AkaiNodeRecord& record, int column);

// ---------------------------------------------------------------------------
// Commands of the pane's menus.
enum class Action {
    ImportWaves, Convert, Combine, ImportPlay, ConvertLoad, CombineLoad, ConvertEdit, CombineEdit, AddToBatch,
    RemoveFromBatch, ClearBatch, OperationMenu, MergeToggle, CleanTemp
};
enum MenuId { kMenuProgram = 133, kMenuBatch = 134, kMenuOther = 136 };
struct CommandDef {
    int id;
    MenuId menu;
    Action action;
    const char* text;
};
const std::vector<CommandDef>& Commands();
const CommandDef* FindCommand(int id);
// A menu's items in order.
std::vector<const CommandDef*> MenuItems(MenuId menu);
const char* MenuName(MenuId menu);  // "ProgramContext", "BatchContext", "Volume Context"
// The operation-menu item's text while choosing.
inline constexpr const char* kActLikeSingleClick = "Act Like SingleClick";
// The operation-menu ids: act like a single click as a double-click operation.
inline constexpr int kOpProgramSingle = 32804, kOpBatchSingle = 32806, kOpOtherSingle = 32807;

struct MenuState {
    std::set<int> enabled;
    std::set<int> checked;
};
// Menu 134 for a record on the batch list of `rows` rows.
MenuState BatchMenuState(int rows, char kind, bool merge, int batchOperation);
// Menu 133 for a program record on a list with `selected` rows selected.
MenuState ProgramMenuState(int selected, bool merge, int programOperation);
// Menu 136 for a disc, partition or volume record.
MenuState OtherMenuState(int selected, char kind, bool merge, int otherOperation);
// The operation menus (choosing a double-click operation): the saved operation checked.
MenuState OperationMenuState(MenuId menu, int savedOperation);

// ---------------------------------------------------------------------------
// Double-click operations per row kind, and the settings page's radio table.
enum class RowKind { Program = 0, Other = 1, Batch = 2 };
inline constexpr int kOperationButtons = 10;
inline constexpr int kSingleClickIndex = 9;
extern const int kOperationControls[kOperationButtons];
extern const char* const kOperationTexts[kOperationButtons];
int OperationFromIndex(int index, RowKind kind);
int IndexFromOperation(int id, RowKind kind);
// The action a double click with `operation` runs on a row of `kind`; false: none (the
// editor operations and unknown ids do nothing, single click selects the tree item).
enum class DoubleClick { Nothing, SelectTreeItem, Run };
DoubleClick DoubleClickOf(int operation, RowKind kind, Action& action);

// ---------------------------------------------------------------------------
// The settings (HKEY_CURRENT_USER Settings).
inline constexpr const char* kTmpDirSetting = "SmpconvCfg_TmpDirPath";
inline constexpr const char* kAutoCleanSetting = "SmpconvCfg_AutoClnTmpDir";
inline constexpr const char* kApplySetting = "SmpconvCfg_DblClkApply";
inline constexpr const char* kProgramOpSetting = "SmpconvCfg_DblClkOptPrg";
inline constexpr const char* kOtherOpSetting = "SmpconvCfg_DblClkOptVol";
inline constexpr const char* kBatchOpSetting = "SmpconvCfg_DblClkOptBch";
struct SettingDefault {
    const char* name;
    DWORD value;
};
// The DWORD settings with the settings page's defaults.
extern const SettingDefault kSettingDefaults[7];
const char* OperationSetting(RowKind kind);
// A DWORD setting of the table, its default when absent or unreadable.
DWORD ReadSetting(const char* name);

// ---------------------------------------------------------------------------
// Column sort: negative when `a` goes before `b` (the first direction unless reversed).
int CompareRows(const AkaiNodeRecord& a, const AkaiNodeRecord& b, int column, bool reversed);
// The batch list's duplicate test: same kind, partition, volume and program.
bool SameBatchEntry(const AkaiNodeRecord& a, const AkaiNodeRecord& b);

// ---------------------------------------------------------------------------
// Loads onto free channels: a position per file, from the start, channel by channel, after
// channel 15 the next port, after port 3 port 0; once the walk has come round to the start
// every remaining file goes to the start untested.
struct ChannelPosition {
    int port;
    int channel;
    bool operator==(const ChannelPosition&) const = default;
};
std::vector<ChannelPosition> PlanChannelWalk(const bool free[4][16], ChannelPosition start, std::size_t files);
// The walk's start: a given port and channel; a port without channel (a drop below the last
// channel row) starts at its channel 0; out-of-range values are no start.
bool WalkStartFrom(int port, int channel, ChannelPosition& start);

// ---------------------------------------------------------------------------
// The temporary folder's root ("SmpconvCfg_TmpDirPath", default InstallDirectory) as a POSIX
// path; empty when unset.
std::string TempRoot();
// root/Temp, made when missing; empty when the root is empty or missing, or Temp cannot be made.
std::string TempFolder(const std::string& root);
// Deletes what lies below `folder`, itself included, but never outside `confine` (a folder
// that must contain it): read-only entries stay and keep their folders, symbolic links are
// removed and never followed, other file systems are not entered. True when `folder` went.
bool DeleteDirectoryTree(const std::string& folder, const std::string& confine);
// root/Temp emptied (and removed unless something stayed).
void CleanTempDirectory();

}  // namespace orbi::smpconv
