// The drive table (letters, folders, kinds, labels) and the kind of drive that holds a folder.
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/base/base.h"

namespace orbi {
namespace {

// Whether `mountPoint` is `folder` or one of its parents.
bool Contains(std::string_view mountPoint, std::string_view folder)
{
    // The root needs its own test, because the boundary check below would compare the 'h' of
    // "/home" with '/' and reject it.
    if (mountPoint == "/")
        return !folder.empty() && folder.front() == '/';
    if (folder.substr(0, mountPoint.size()) != mountPoint)
        return false;
    // The character after the prefix must be a slash, so "/tmp" holds "/tmp/x" but not "/tmpx".
    return folder.size() == mountPoint.size() || folder[mountPoint.size()] == '/';
}

// Unlike Contains, this is true only strictly below `folder`: "/media" itself does not start with
// "/media".
bool StartsWithFolder(std::string_view path, std::string_view folder)
{
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

// The file system type is tried before the place, so an iso9660 disc at "/media/cdrom" is
// DRIVE_CDROM and not DRIVE_REMOVABLE. Types that match nothing fall through to the place, then to
// DRIVE_FIXED.
UINT KindOf(std::string_view type, std::string_view mountPoint)
{
    static constexpr std::string_view kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs",
                                                   "9p", "ceph", "glusterfs", "davfs", "lustre", "beegfs"};
    static constexpr std::string_view kPseudo[] = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs",
        "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "autofs", "binfmt_misc",
        "rpc_pipefs", "nsfs", "efivarfs"};
    for (std::string_view r : kRemote)
        if (type == r)
            return DRIVE_REMOTE;
    if (type.substr(0, 5) == "fuse." && (type == "fuse.sshfs" || type == "fuse.rclone" || type == "fuse.s3fs"))
        return DRIVE_REMOTE;
    if (type == "iso9660" || type == "udf")
        return DRIVE_CDROM;
    if (type == "tmpfs" || type == "ramfs")
        return DRIVE_RAMDISK;
    for (std::string_view p : kPseudo)
        if (type == p)
            return DRIVE_UNKNOWN;
    if (StartsWithFolder(mountPoint, "/media") || StartsWithFolder(mountPoint, "/run/media"))
        return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

// Gives 0 to 25 for a letter of either case and -1 for anything else, so callers must test the
// result before they index g_drives with it.
int DriveIndex(char letter)
{
    // toupper is undefined for negative values, which a plain char above 0x7F can have, hence the
    // cast.
    const int c = std::toupper(static_cast<unsigned char>(letter));
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

bool FolderExists(const std::string& folder)
{
    struct stat st {};
    return !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Guards g_drives. It is not recursive, so code that holds it must not call DriveEntryOf,
// DriveFolder or another function that locks it.
std::mutex g_driveMutex;
// Slot 0 is 'A'. A slot with an empty folder and kind DRIVE_UNKNOWN counts as no drive at all.
std::array<DriveEntry, 26> g_drives;

// The folder without a trailing "/" ("/" stays "/").
std::string_view Trimmed(std::string_view folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    return folder;
}

}  // namespace

// Undoes the octal escapes of a mount table: "\040" becomes 0*64 + 4*8 + 0 = 32, a space. A
// backslash without three digits after it is kept as it is.
std::string UnescapeMountField(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // Skips the three digits; the loop's own step moves past the backslash's place.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

void SetDriveEntry(char driveLetter, DriveEntry entry)
{
    const int i = DriveIndex(driveLetter);
    if (i < 0)
        return;
    std::lock_guard lock(g_driveMutex);
    // An entry with neither folder nor kind is stored blank, so a label or device given with it
    // does not linger in a slot that counts as empty.
    g_drives[i] = entry.folder.empty() && entry.kind == DRIVE_UNKNOWN ? DriveEntry{} : std::move(entry);
}

std::optional<DriveEntry> DriveEntryOf(char driveLetter)
{
    const int i = DriveIndex(driveLetter);
    if (i < 0)
        return std::nullopt;
    std::lock_guard lock(g_driveMutex);
    if (g_drives[i].folder.empty() && g_drives[i].kind == DRIVE_UNKNOWN)
        return std::nullopt;
    return g_drives[i];
}

// Letters missing from `entries` end up without a drive, a repeated letter takes its last entry,
// and non-letters are skipped. The table is built before locking and moved in whole, so no reader
// sees a half-filled one.
void ReplaceDriveTable(const std::vector<std::pair<char, DriveEntry>>& entries)
{
    std::array<DriveEntry, 26> table;
    for (const auto& [letter, entry] : entries)
        if (const int i = DriveIndex(letter); i >= 0)
            table[i] = entry;
    std::lock_guard lock(g_driveMutex);
    g_drives = std::move(table);
}

// Replaces the whole entry, so an earlier label and device are lost. The unknown kind makes
// GetDriveType ask the mount table later, and an empty folder removes the drive.
void SetDriveFolder(char driveLetter, std::string folder)
{
    SetDriveEntry(driveLetter, DriveEntry{std::move(folder), DRIVE_UNKNOWN, {}, {}});
}

std::string DriveFolder(char driveLetter)
{
    const int i = DriveIndex(driveLetter);
    if (i < 0)
        return {};
    std::lock_guard lock(g_driveMutex);
    return g_drives[i].folder;
}

// The longest matching folder wins: with "/media" on D and "/media/cdrom" on E, "/media/cdrom/a"
// gives 'E' (12 beats 6). Returns 0 when no drive holds the path.
char LetterOfPath(std::string_view path)
{
    std::lock_guard lock(g_driveMutex);
    char letter = 0;
    std::size_t best = 0;
    for (int i = 0; i < 26; ++i) {
        if (g_drives[i].folder.empty())
            continue;
        // With its trailing slash, "/media/cdrom/" would fail the boundary check in Contains for
        // "/media/cdrom/a".
        const std::string_view folder = Trimmed(g_drives[i].folder);
        // On equal lengths the earlier letter stays.
        if (!Contains(folder, path) || (letter && folder.size() <= best))
            continue;
        letter = static_cast<char>('A' + i);
        best = folder.size();
    }
    return letter;
}

std::string DriveLabel(char driveLetter)
{
    const std::optional<DriveEntry> entry = DriveEntryOf(driveLetter);
    if (!entry)
        return {};
    return entry->label.empty() ? entry->folder : entry->label;
}

char DriveLetterOfDevice(std::string_view name)
{
    // An empty name would match the first entry that has no device.
    if (name.empty())
        return 0;
    std::lock_guard lock(g_driveMutex);
    for (int i = 0; i < 26; ++i)
        if (g_drives[i].device == name)
            return static_cast<char>('A' + i);
    return 0;
}

// Picks the longest mount point that holds `folder`, skipping lines with fewer than three fields.
// DRIVE_UNKNOWN means either that nothing matched or that the match is a pseudo file system.
UINT DriveTypeOfFolder(std::string_view folder, std::string_view mountTable)
{
    std::size_t best = 0;
    UINT kind = DRIVE_UNKNOWN;
    bool found = false;
    std::istringstream lines{std::string(mountTable)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source, point, type;
        if (!(fields >> source >> point >> type))
            continue;
        // Unescaping comes after the split into fields, since a real space in the name would break
        // the split.
        const std::string mountPoint = UnescapeMountField(point);
        if (!Contains(mountPoint, folder) || (found && mountPoint.size() < best))
            continue;
        // A later entry at the same place covers an earlier one (mounted over it).
        best = mountPoint.size();
        kind = KindOf(type, mountPoint);
        found = true;
    }
    return kind;
}

// Links are resolved first, so a path through a link gets the kind of the mount its target lies
// on. If the table cannot be read it is empty, and the answer is DRIVE_UNKNOWN.
UINT DriveTypeOfPath(std::string_view path)
{
    std::ifstream mounts("/proc/self/mounts");
    const std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
    return DriveTypeOfFolder(CanonicalPath(path), table);
}

bool FreeDiskBytes(const std::string& folder, std::uint64_t& bytes)
{
    struct statvfs info {};
    if (folder.empty() || ::statvfs(folder.c_str(), &info) != 0)
        return false;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are widened
    // before the product so that it is computed in 64 bits.
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

}  // namespace orbi

// Bit 0 stands for A, so E sets 1 << 4. A CD drive without a folder still counts. The lock is
// taken anew for each letter, so a table change during the loop can show in part of the mask.
DWORD GetLogicalDrives()
{
    DWORD mask = 0;
    for (int i = 0; i < 26; ++i) {
        const auto entry = orbi::DriveEntryOf(static_cast<char>('A' + i));
        if (entry && ((entry->kind == DRIVE_CDROM && entry->folder.empty()) || orbi::FolderExists(entry->folder)))
            mask |= DWORD{1} << i;
    }
    return mask;
}

UINT GetDriveType(const char* rootPathName)
{
    // The letter is tested first: an empty string fails there, and its second character is never
    // read.
    if (!rootPathName || orbi::DriveIndex(rootPathName[0]) < 0 || rootPathName[1] != ':')
        return DRIVE_NO_ROOT_DIR;
    const auto entry = orbi::DriveEntryOf(rootPathName[0]);
    if (!entry)
        return DRIVE_NO_ROOT_DIR;
    if (entry->kind == DRIVE_CDROM && entry->folder.empty())
        return DRIVE_CDROM;
    const std::string folder = entry->folder;
    if (!orbi::FolderExists(folder))
        return DRIVE_NO_ROOT_DIR;
    // A kind stored with the entry wins; only DRIVE_UNKNOWN leads to the mount table.
    if (entry->kind != DRIVE_UNKNOWN)
        return entry->kind;
    std::ifstream mounts("/proc/self/mounts");
    const std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
    return orbi::DriveTypeOfFolder(orbi::CanonicalPath(folder), table);
}

// Any of the three result pointers may be null and is then skipped; on failure none is written.
BOOL GetDiskFreeSpaceEx(const char* directory, ULONGLONG* freeBytesAvailable, ULONGLONG* totalBytes,
                        ULONGLONG* totalFreeBytes)
{
    if (!directory || !*directory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct statvfs fs {};
    if (::statvfs(directory, &fs) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Some file systems may leave f_frsize at 0; the block size then serves as the unit.
    const ULONGLONG unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    if (freeBytesAvailable)
        *freeBytesAvailable = static_cast<ULONGLONG>(fs.f_bavail) * unit;
    if (totalBytes)
        *totalBytes = static_cast<ULONGLONG>(fs.f_blocks) * unit;
    if (totalFreeBytes)
        *totalFreeBytes = static_cast<ULONGLONG>(fs.f_bfree) * unit;
    return TRUE;
}
