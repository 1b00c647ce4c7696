// The native file importer's model without windows: the kinds of files it lists (by the last
// three characters of a name), the records behind its tree nodes and list rows, the walks over
// a disc (the probe that stops at the first listed file, the scan that builds the record tree
// with empty folders pruned), the list's sort order, and its fixed tables (menu 146, the
// import dialog's rows, the list's columns).
//
// Walks never follow symbolic links, stay on the file system of the folder they start in and
// go at most kMaxScanDepth folders deep. User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "plugins/converters/kit/converter_node.h"

namespace orbi::orbconv {

// Kind letters.
inline constexpr char kKindOrb = 'G';
inline constexpr char kKindHelp = 'H';
inline constexpr char kKindWave = 'W';
inline constexpr char kKindPerformance = 'g';
inline constexpr char kKindDwc = 'D';
inline constexpr char kKindArticulation = 'A';
inline constexpr char kKindOldPerformance = 'f';
inline constexpr char kKindDls = 'L';
inline constexpr char kKindSf2 = 'S';
inline constexpr char kKindFolder = 'F';
inline constexpr char kKindDisc = 'C';
inline constexpr char kKindNotFound = 0;

// Kind bits (the tree scan, the import dialog and the copy passes share them).
inline constexpr std::uint32_t kBitOrb = 1, kBitHelp = 2, kBitWave = 4, kBitPerformance = 8, kBitDwc = 16,
                               kBitArticulation = 32, kBitOldPerformance = 64, kBitDls = 128, kBitSf2 = 256;
inline constexpr std::uint32_t kFolderFlag = 0x40000000;  // a folder or the disc is in the selection

// Popups of menu 146.
inline constexpr int kPopupFolder = 3;

struct FileKind {
    char kind;
    const char* extension;    // compared with a name's last three characters, any case
    std::uint32_t bit;
    const char* description;  // list column 2
    int image;                // offsets from the component's first image
    int selectedImage;
    int popup;                // of menu 146
};
// The listed kinds in the order they are tried.
const std::vector<FileKind>& FileKinds();
// The row of a kind letter (files, 'F' folder, 'C' disc); null for another.
const FileKind* KindRow(char kind);
// The listed kind of a file name ('\0' when none): its last three characters, any case, before
// a version ending ";1" of a disc's name.
char KindOfName(std::string_view name);
std::uint32_t KindBit(char kind);

// The record behind a tree node and its list rows.
struct NativeFileRecord {
    conv::ConverterNodeHead head;  // what the host reads; head.item.name holds the first 63 characters
    int popup = -1;
    std::uint32_t size = 0;          // low 32 bits of the file size; 0 for folders
    std::uint32_t contentKinds = 0;  // a file's own bit; a folder's or the disc's union below it
    std::string name;                // whole
    std::string path;                // whole
    NativeFileRecord* parent = nullptr;
    std::vector<std::unique_ptr<NativeFileRecord>> children;  // in the order the disc gave them

    char Kind() const { return head.kind; }
    bool IsFolder() const { return head.kind == kKindFolder || head.kind == kKindDisc; }
    // The record as the host's tree holds it.
    LoaderItemRecord* Item() { return &head.item; }
    static NativeFileRecord* FromItem(LoaderItemRecord* item) { return reinterpret_cast<NativeFileRecord*>(item); }
};
static_assert(std::is_standard_layout_v<NativeFileRecord> && offsetof(NativeFileRecord, head) == 0);

// Fills a record's head and fields for a kind (images relative to `imageBase`).
void SetRecord(NativeFileRecord& record, char kind, const std::string& name, const std::string& path, int imageBase,
               void* owner, int driveIndex);

inline constexpr int kMaxScanDepth = 64;

// True when a listed file lies anywhere below `folder` (depth first, stopping at the first).
bool ProbeFolder(const std::string& folder);

struct ScanResult {
    std::uint32_t kinds = 0;
    std::uint64_t bytes = 0;
};
// Adds to `parent` a record for every listed file and every folder that holds one, below
// `folder`; folders that hold none are left out. The kinds found and their bytes.
ScanResult ScanFolder(const std::string& folder, NativeFileRecord& parent, int imageBase, void* owner,
                      int driveIndex, int depth = 0);

// The list's order: column 0 name, 1 kind letter, 2 size, 3 none (0). In the first direction
// folders after everything else, names Z to A, kinds and sizes descending; the second
// reverses every comparison. Negative when `a` goes first.
int CompareRows(const NativeFileRecord& a, const NativeFileRecord& b, int column, bool firstDirection);

// A volume label as a folder name: separators and dots-only names become "_", empty "Disc".
std::string FolderNameOfLabel(const std::string& label);

// ---------------------------------------------------------------------------
// Menu 146.
struct MenuEntry {
    int command;
    const char* text;
};
struct MenuPopup {
    const char* name;
    std::vector<MenuEntry> entries;
};
const std::vector<MenuPopup>& Menu146();

inline constexpr int kCmdLoadToChannel = 32829;
inline constexpr int kCmdOpenHelp = 32832;
inline constexpr int kCmdLoadToPiano = 32835;
inline constexpr int kCmdSendSf2 = 32844;
inline constexpr int kCmdSendDls = 32845;
inline constexpr int kCmdSendOrb = 32846;
// Every import entry of the menu.
bool IsImportCommand(int command);

// The list's columns: title, width, right-aligned.
struct ListColumn {
    const char* title;
    int width;
    bool right;
};
const std::vector<ListColumn>& ListColumns();

// ---------------------------------------------------------------------------
// Strings.
inline constexpr unsigned kStrName = 61207;         // "T-Import CDRom"
inline constexpr unsigned kStrNotFound = 61208;     // "T-Import CDRom not found"
inline constexpr unsigned kStrTopCaption = 61215;   // "Contents of Tree Selection"
inline constexpr unsigned kStrCmpntCaption = 61217; // "Component Manager List Control"
const char* String(unsigned id);

inline constexpr const char* kComponentName = "Corvane Native File Importer";
inline constexpr const char* kCaption = "Native File Importer";
inline constexpr const char* kDiskNotFound = "T-Import Disk Not Found";

}  // namespace orbi::orbconv
