/*
 * Holds the decisions behind a view of Akai disc contents: what its rows show, which commands
 * apply, how rows sort, which channels files go to, and how the Temp folder is made and removed.
 * One command table ties the command parts together: menus are filtered from it, the menu-state
 * functions enable its ids for a selection, and a saved double-click id is looked up in it to find
 * the action. Separate index tables translate between radio buttons and those ids. Most functions
 * work from their arguments alone; the settings and Temp folder functions read the registry or
 * change the disk.
 */
#include "plugins/converters/smpconv/akai_pane_logic.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "plugins/converters/kit/aspi_request.h"
#include "plugins/converters/kit/editor_start.h"

namespace orbi::smpconv {

std::string AkaiNodeRecord::Name() const
{
    return orbi::PathFromField(head.item.name, sizeof head.item.name);
}

void AkaiNodeRecord::SetName(const std::string& name)
{
    // The name is cut to the field size less one byte, because snprintf always ends it with a
    // zero. A longer name loses its tail without an error.
    std::snprintf(head.item.name, sizeof head.item.name, "%s", name.c_str());
}

// Returns -1 for a kind without an image, so a caller must check before using the result as an
// index.
int ListImageOf(char kind)
{
    switch (kind) {
    case kKindDisc: return kImageDisc;
    case kKindPartition: return kImagePartition;
    case kKindVolume: return kImageVolume;
    case kKindProgram: return kImageProgram;
    default: return -1;
    }
}

// The array index is the column number that ColumnText and CompareRows switch on, so reordering
// these entries means changing both.
const ListColumn kListColumns[4] = {
    {"ProgName", 150, false}, {"Type", 70, false}, {"Num KGrps", 150, true}, {"Key Range", 150, true}};

const char* KindText(char kind)
{
    switch (kind) {
    case kKindProgram: return "Program";
    case kKindPartition: return "Partition";
    case kKindDisc: return "Akai CD-ROM";
    case kKindVolume: return "Volume";
    default: return "";
    }
}

// The keygroup and key range columns are filled for programs alone and stay empty for other kinds.
// The substr applies to the high key, not to the joined text: keys 24 and 127 give "24-127".
std::string ColumnText(const AkaiNodeRecord& record, int column)
{
    switch (column) {
    case 0: return record.Name();
    case 1: return KindText(record.Kind());
    case 2: return record.Kind() == kKindProgram ? std::to_string(record.info.keygroupCount) : std::string();
    case 3:
        return record.Kind() == kKindProgram
                   ? std::to_string(record.info.lowKey) + "-" + std::to_string(record.info.highKey).substr(0, 3)
                   : std::string();
    default: return {};
    }
}

// ---------------------------------------------------------------------------
const std::vector<CommandDef>& Commands()
{
    using A = Action;
    // An id appears once in the table, and the same action has a different id in each menu, so an
    // id alone tells both the action and the menu. MenuItems keeps this order, so moving a row
    // moves the item in its menu. An id added here must also be put in the menu-state functions,
    // or it is not enabled there.
    static const std::vector<CommandDef> table = {
        {32782, kMenuProgram, A::ImportWaves, "&Import Waves"},
        {32781, kMenuProgram, A::Convert, "Con&vert to Orb"},
        {32780, kMenuProgram, A::Combine, "Com&bine to Orb"},
        {32825, kMenuProgram, A::ImportPlay, "Import -> Piano"},
        {32809, kMenuProgram, A::ConvertLoad, "Conv2Orb -> 1stAvailChan"},
        {32820, kMenuProgram, A::CombineLoad, "Comb2Orb -> 1stAvailChan"},
        {32821, kMenuProgram, A::ConvertEdit, "Conv2Orb -> Orbiedit"},
        {32822, kMenuProgram, A::CombineEdit, "Comb2Orb -> Orbiedit"},
        {32779, kMenuProgram, A::AddToBatch, "&Add to Batch"},
        {32804, kMenuProgram, A::OperationMenu, "Set Prgm DblClick Operation"},
        {32812, kMenuProgram, A::MergeToggle, "Merge Left/Right"},
        {32824, kMenuProgram, A::CleanTemp, "Clean Temp Dir"},

        {32774, kMenuBatch, A::ImportWaves, "&Import Waves"},
        {32773, kMenuBatch, A::Convert, "Con&vert to Orb"},
        {32772, kMenuBatch, A::Combine, "Com&bine to Orb"},
        {32827, kMenuBatch, A::ImportPlay, "Import -> Piano"},
        {32808, kMenuBatch, A::ConvertLoad, "Conv2Orb -> 1stAvailChan"},
        {32814, kMenuBatch, A::CombineLoad, "Comb2Orb -> 1stAvailChan"},
        {32815, kMenuBatch, A::ConvertEdit, "Conv2Orb -> Orbiedit"},
        {32816, kMenuBatch, A::CombineEdit, "Comb2Orb -> Orbiedit"},
        {32775, kMenuBatch, A::RemoveFromBatch, "&Remove from Batch"},
        {32771, kMenuBatch, A::ClearBatch, "&Clear Batch"},
        {32806, kMenuBatch, A::OperationMenu, "Set Batch Dbl Click Operation"},
        {32811, kMenuBatch, A::MergeToggle, "Merge Left/Right"},
        {32826, kMenuBatch, A::CleanTemp, "Clean Temp Dir"},

        {32803, kMenuOther, A::ImportWaves, "&Import Waves"},
        {32785, kMenuOther, A::Convert, "Con&vert to Orb"},
        {32784, kMenuOther, A::Combine, "Com&bine to Orb"},
        {32828, kMenuOther, A::ImportPlay, "Import -> Piano"},
        {32810, kMenuOther, A::ConvertLoad, "Conv2Orb -> 1stAvailChan"},
        {32818, kMenuOther, A::CombineLoad, "Comb2Orb -> 1stAvailChan"},
        {32817, kMenuOther, A::ConvertEdit, "Conv2Orb -> Orbiedit"},
        {32819, kMenuOther, A::CombineEdit, "Comb2Orb -> Orbiedit"},
        {32783, kMenuOther, A::AddToBatch, "&Add to Batch"},
        {32807, kMenuOther, A::OperationMenu, "Set NonProg Dbl Click Operation"},
        {32813, kMenuOther, A::MergeToggle, "Merge Left/Right"},
        {32823, kMenuOther, A::CleanTemp, "Clean Temp Dir"},
    };
    return table;
}

const CommandDef* FindCommand(int id)
{
    for (const CommandDef& c : Commands())
        if (c.id == id)
            return &c;
    return nullptr;
}

std::vector<const CommandDef*> MenuItems(MenuId menu)
{
    std::vector<const CommandDef*> items;
    for (const CommandDef& c : Commands())
        if (c.menu == menu)
            items.push_back(&c);
    return items;
}

const char* MenuName(MenuId menu)
{
    switch (menu) {
    case kMenuProgram: return "ProgramContext";
    case kMenuBatch: return "BatchContext";
    case kMenuOther: return "Volume Context";
    }
    return "";
}

namespace {

// Builds the part common to the three context menus. An operation of 0 means that none is saved,
// so nothing is ticked for it; the merge item is ticked by its own menu's id.
MenuState Always(std::initializer_list<int> ids, int mergeId, bool merge, int operation)
{
    MenuState s;
    s.enabled.insert(ids);
    if (merge)
        s.checked.insert(mergeId);
    if (operation)
        s.checked.insert(operation);
    return s;
}

bool IsTreeKind(char kind)
{
    return kind == kKindDisc || kind == kKindPartition || kind == kKindVolume;
}

}  // namespace

MenuState BatchMenuState(int rows, char kind, bool merge, int batchOperation)
{
    MenuState s = Always({32808, 32774, 32827, 32773, 32775, 32771, 32806, 32811, 32826}, 32811, merge, batchOperation);
    // Combining needs several programs, which come either from several rows or from one disc,
    // partition or volume row. A single program row therefore gets neither combine command.
    if (rows > 1 || IsTreeKind(kind))
        s.enabled.insert({32772, 32814});
    // At most one of the two Orbiedit commands is enabled. Three rows with a program kind get the
    // combining one (32816), as does a single volume; a single program gets the converting one
    // (32815). A single disc or partition gets neither.
    if ((rows > 1 && kind == kKindProgram) || (rows == 1 && kind == kKindVolume))
        s.enabled.insert(32816);
    else if (rows == 1 && kind == kKindProgram)
        s.enabled.insert(32815);
    return s;
}

MenuState ProgramMenuState(int selected, bool merge, int programOperation)
{
    MenuState s = Always({32809, 32782, 32825, 32781, 32779, 32804, 32812, 32824}, 32812, merge, programOperation);
    // The Orbiedit commands exclude each other here: two or more programs enable the combining
    // one, while one program, or none, enables the converting one.
    if (selected >= 2)
        s.enabled.insert({32780, 32820, 32822});
    else
        s.enabled.insert(32821);
    return s;
}

MenuState OtherMenuState(int selected, char kind, bool merge, int otherOperation)
{
    MenuState s =
        Always({32784, 32818, 32810, 32803, 32828, 32785, 32783, 32807, 32813, 32823}, 32813, merge, otherOperation);
    // Combining is already in the base set, whatever the selection; the edit command is added just
    // for one single volume.
    if (selected == 1 && kind == kKindVolume)
        s.enabled.insert(32819);
    return s;
}

// The sets leave out the combine, Orbiedit, merge and temp commands. The saved operation is ticked
// even when its id is not among the enabled ones.
MenuState OperationMenuState(MenuId menu, int savedOperation)
{
    MenuState s;
    switch (menu) {
    case kMenuBatch: s.enabled = {32808, 32774, 32827, 32773, 32806}; break;
    case kMenuProgram: s.enabled = {32782, 32825, 32781, 32809, 32779, 32804}; break;
    case kMenuOther: s.enabled = {32810, 32803, 32828, 32785, 32783, 32807}; break;
    }
    if (savedOperation)
        s.checked.insert(savedOperation);
    return s;
}

// ---------------------------------------------------------------------------
const int kOperationControls[kOperationButtons] = {1013, 1014, 1016, 1023, 1024, 1025, 1026, 1027, 1028, 1022};
// The position links three tables: the control ids above, these texts and the rows of
// kOperationTable. A change of order in one must be made in the others too.
const char* const kOperationTexts[kOperationButtons] = {"Convert To Orb",
                                                        "CombineTo Orb",
                                                        "Import Waves",
                                                        "Conv2Orb -> First Avail Chan",
                                                        "Comb2Orb -> First Avail Chan",
                                                        "ImportWav -> Virt. Keyboard",
                                                        "Conv2Orb -> Orbiedit",
                                                        "Comb2Orb -> Orbiedit",
                                                        "Add/Remove Batch Item",
                                                        "Act Like Single Click"};

namespace {
// Rows: radio index; columns: program, disc/partition/volume, batch.
constexpr int kOperationTable[kOperationButtons][3] = {
    {32781, 32785, 32773}, {32780, 32784, 32772}, {32782, 32803, 32774}, {32809, 32810, 32808},
    {32820, 32818, 32814}, {32825, 32828, 32827}, {32821, 32817, 32815}, {32822, 32819, 32816},
    {32779, 32783, 32775}, {0, 0, 0},
};

MenuId MenuOf(RowKind kind)
{
    return kind == RowKind::Program ? kMenuProgram : kind == RowKind::Batch ? kMenuBatch : kMenuOther;
}

int SingleClickOf(RowKind kind)
{
    return kind == RowKind::Program ? kOpProgramSingle : kind == RowKind::Batch ? kOpBatchSingle : kOpOtherSingle;
}
}  // namespace

int OperationFromIndex(int index, RowKind kind)
{
    if (index < 0 || index >= kOperationButtons)
        return 0;
    // The enum value is used directly as the column, so RowKind must keep the table's column
    // order. Index 1 gives 32780 for a program and 32772 for a batch row; the last row gives 0,
    // the same as an index out of range.
    return kOperationTable[index][static_cast<int>(kind)];
}

// Inverse of OperationFromIndex within one column. An id that belongs to another row kind is not
// found and selects the single-click button: 32773 gives 0 for a batch row but kSingleClickIndex
// for a program.
int IndexFromOperation(int id, RowKind kind)
{
    if (id == 0)
        return kSingleClickIndex;
    for (int i = 0; i < kOperationButtons; ++i)
        if (kOperationTable[i][static_cast<int>(kind)] == id)
            return i;
    return kSingleClickIndex;
}

// Turns a saved id into what a double click does. `action` is written only when the result is Run,
// so the caller must not read it otherwise.
DoubleClick DoubleClickOf(int operation, RowKind kind, Action& action)
{
    if (operation == SingleClickOf(kind))
        return DoubleClick::SelectTreeItem;
    const CommandDef* c = FindCommand(operation);
    // An id from another row kind's menu is ignored, even though its action may exist for this
    // kind under a different id.
    if (!c || c->menu != MenuOf(kind))
        return DoubleClick::Nothing;
    switch (c->action) {
    case Action::ConvertEdit:
    case Action::CombineEdit:
    case Action::OperationMenu:
    case Action::MergeToggle:
    case Action::CleanTemp: return DoubleClick::Nothing;
    default: action = c->action; return DoubleClick::Run;
    }
}

const SettingDefault kSettingDefaults[7] = {
    {kAutoCleanSetting, 1}, {kApplySetting, 0},     {kMergeSetting, 8},    {kFilterSetting, 8},
    {kProgramOpSetting, 0}, {kOtherOpSetting, 0}, {kBatchOpSetting, 0},
};

const char* OperationSetting(RowKind kind)
{
    return kind == RowKind::Program ? kProgramOpSetting : kind == RowKind::Batch ? kBatchOpSetting : kOtherOpSetting;
}

// The fallback is found by name, so the order of kSettingDefaults does not matter; a name that is
// not listed falls back to 0.
DWORD ReadSetting(const char* name)
{
    DWORD fallback = 0;
    for (const SettingDefault& d : kSettingDefaults)
        if (std::strcmp(d.name, name) == 0)
            fallback = d.value;
    return reg::ReadDword(HKEY_CURRENT_USER, orbi::conv::kSettingsKey, name, fallback);
}

// ---------------------------------------------------------------------------
namespace {
int KindRank(char kind)
{
    switch (kind) {
    case kKindPartition: return 1;
    case kKindVolume: return 2;
    default: return 0;  // programs and discs
    }
}
int Sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

// Compares by kind first and by the column only within equal ranks: programs and discs, then
// partitions, then volumes. `reversed` flips the whole result, so it turns the kind order round as
// well.
int CompareRows(const AkaiNodeRecord& a, const AkaiNodeRecord& b, int column, bool reversed)
{
    int r = KindRank(a.Kind()) - KindRank(b.Kind());
    if (r == 0) {
        switch (column) {
        // The minus makes the unreversed order descending and case-blind: "Bass" against "Piano"
        // gives 1, so Piano comes first. The number columns subtract a from b for the same effect:
        // 4 keygroups come before 2.
        case 0: r = -::strcasecmp(a.Name().c_str(), b.Name().c_str()); break;
        case 2: r = int{b.info.keygroupCount} - int{a.info.keygroupCount}; break;
        case 3:
            r = int{b.info.lowKey} - int{a.info.lowKey};
            if (r == 0)
                r = int{b.info.highKey} - int{a.info.highKey};
            break;
        // The type column and unknown columns leave rows of equal rank tied.
        default: r = 0; break;
        }
    }
    r = Sign(r);
    return reversed ? -r : r;
}

// The program number counts only for programs, but partition and volume are compared for every
// kind, so discs and partitions need consistent values in those fields too.
bool SameBatchEntry(const AkaiNodeRecord& a, const AkaiNodeRecord& b)
{
    return a.Kind() == b.Kind() && a.partition == b.partition && a.volume == b.volume &&
           (a.Kind() != kKindProgram || a.program == b.program);
}

// ---------------------------------------------------------------------------
std::vector<ChannelPosition> PlanChannelWalk(const bool free[4][16], ChannelPosition start, std::size_t files)
{
    std::vector<ChannelPosition> placed;
    // A start on no known port (the current one) tests the table from port 0.
    ChannelPosition at{start.port < 0 ? 0 : start.port, start.channel};
    // Counts slots over all files, not per file. With 4 ports of 16 channels the walk ends after
    // 64 steps, so no free channel is given out twice.
    int visited = 0;
    const auto advance = [&] {
        // Channel 15 is followed by channel 0 of the next port, and port 3 by port 0: {3, 15}
        // leads to {0, 0}.
        if (++at.channel == 16) {
            at.channel = 0;
            at.port = (at.port + 1) % 4;
        }
        ++visited;
    };
    for (std::size_t f = 0; f < files; ++f) {
        bool done = false;
        while (!done && visited < 64) {
            if (free[at.port][at.channel]) {
                placed.push_back(at);
                done = true;
            }
            // Also runs after a hit, so the next file begins its search at the following channel.
            advance();
        }
        // Once the table is used up, each remaining file gets the start position as it was passed
        // in, even with a negative port. The result thus has exactly one entry per file.
        if (!done)
            placed.push_back(start);
    }
    return placed;
}

// A port outside 0 to 3 fails and leaves `start` unchanged; a bad channel merely becomes 0, so
// port 2 with channel 16 gives {2, 0}.
bool WalkStartFrom(int port, int channel, ChannelPosition& start)
{
    if (port < 0 || port > 3)
        return false;
    start = {port, channel >= 0 && channel < 16 ? channel : 0};
    return true;
}

// ---------------------------------------------------------------------------
std::string TempRoot()
{
    const std::string value =
        reg::ReadString(HKEY_CURRENT_USER, orbi::conv::kSettingsKey, kTmpDirSetting, orbi::conv::InstallDirectory());
    // An empty value is returned untranslated so that callers can recognise it as having no root.
    return value.empty() ? value : orbi::TranslateWindowsPath(value);
}

namespace {
bool IsFolder(const std::string& path)
{
    // stat follows links, so a link to a folder counts as a folder here; DeleteDirectoryTree uses
    // lstat and refuses one.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empties the open folder `fd` (on device `device`); true when nothing stayed.
bool EmptyFolder(int fd, dev_t device)
{
    DIR* dir = ::fdopendir(fd);
    // A successful fdopendir takes over `fd`, and closedir then closes it. On failure it is still
    // ours and must be closed here, so callers hand the descriptor over in either case.
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    // The names are gathered before anything is deleted, since removing entries during a readdir
    // pass may change what the pass returns.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            empty = false;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // Removes the link itself and leaves its target alone. The unlink stands before `&&
            // empty` so that it still runs after an earlier entry has failed.
            empty = ::unlinkat(::dirfd(dir), name.c_str(), 0) == 0 && empty;
            continue;
        }
        if (!(st.st_mode & S_IWUSR) || st.st_dev != device) {
            empty = false;  // read-only, or another file system: stays
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Opening relative to the parent with O_NOFOLLOW fails if the name has become a link
            // since the fstatat. The recursive call closes `sub`, and the subfolder is removed
            // only if that call left it empty. One descriptor stays open per level of depth.
            const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !EmptyFolder(sub, device) || ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0)
                empty = false;
            continue;
        }
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0)
            empty = false;
    }
    ::closedir(dir);
    // A failure does not stop the loop, so the other entries are still deleted; false only tells
    // the caller that this folder cannot be removed.
    return empty;
}
}  // namespace

std::string TempFolder(const std::string& root)
{
    if (root.empty() || !IsFolder(root))
        return {};
    // Trailing slashes go, but a root of "/" keeps its single one.
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string temp = PathJoin(base, "Temp");
    if (!IsFolder(temp))
        ::mkdir(temp.c_str(), 0700);
    // Checks the folder again instead of the mkdir result, so one created by another process in
    // the meantime also counts. An empty string means there is no usable folder.
    return IsFolder(temp) ? temp : std::string();
}

// Deletes `folder` with its contents if it is `confine` or lies below it. False can also mean that
// part of the contents is already gone.
bool DeleteDirectoryTree(const std::string& folder, const std::string& confine)
{
    struct stat self {};
    if (folder.empty() || ::lstat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode))
        return false;
    const std::string path = CanonicalPath(folder), limit = CanonicalPath(confine);
    // The character after the prefix must be a slash, so with a limit of "/a/Temp" the path
    // "/a/Temp/x" passes and "/a/Temp2" does not. An empty limit is refused first, because it
    // would match the start of every path.
    if (limit.empty() || !(path == limit || (path.size() > limit.size() && path.compare(0, limit.size(), limit) == 0 &&
                                             (limit == "/" || path[limit.size()] == '/'))))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // EmptyFolder owns `fd` from here on. It runs before the write-bit test, so a folder without
    // the owner's write bit is itself kept, but its contents have been tried by then.
    if (!EmptyFolder(fd, self.st_dev) || !(self.st_mode & S_IWUSR))
        return false;
    return ::rmdir(path.c_str()) == 0;
}

void CleanTempDirectory()
{
    const std::string root = TempRoot();
    if (root.empty() || !IsFolder(root))
        return;
    // Joins the path itself instead of calling TempFolder, which would create a missing folder
    // just to delete it.
    const std::string temp = PathJoin(root, "Temp");
    // Passing the folder as its own limit allows Temp itself to be removed along with its
    // contents; TempFolder makes it again when next asked. The result is ignored, so entries that
    // could not be deleted simply stay.
    if (IsFolder(temp))
        DeleteDirectoryTree(temp, temp);
}

}  // namespace orbi::smpconv
