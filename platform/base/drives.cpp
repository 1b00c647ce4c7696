// Drive letters of old files: which exist, and what kind of drive holds their folders.
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "platform/base/base.h"

namespace orbi {
namespace {

// Mount table fields escape space, tab, newline and backslash as three octal digits.
std::string Unescape(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Whether `mountPoint` is `folder` or one of its parents.
bool Contains(std::string_view mountPoint, std::string_view folder)
{
    if (mountPoint == "/")
        return !folder.empty() && folder.front() == '/';
    if (folder.substr(0, mountPoint.size()) != mountPoint)
        return false;
    return folder.size() == mountPoint.size() || folder[mountPoint.size()] == '/';
}

bool StartsWithFolder(std::string_view path, std::string_view folder)
{
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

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

int DriveIndex(char letter)
{
    const int c = std::toupper(static_cast<unsigned char>(letter));
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

bool FolderExists(const std::string& folder)
{
    struct stat st {};
    return !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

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
        const std::string mountPoint = Unescape(point);
        if (!Contains(mountPoint, folder) || (found && mountPoint.size() < best))
            continue;
        // A later entry at the same place covers an earlier one (mounted over it).
        best = mountPoint.size();
        kind = KindOf(type, mountPoint);
        found = true;
    }
    return kind;
}

}  // namespace orbi

DWORD GetLogicalDrives()
{
    DWORD mask = 0;
    for (int i = 0; i < 26; ++i)
        if (orbi::FolderExists(orbi::DriveFolder(static_cast<char>('A' + i))))
            mask |= DWORD{1} << i;
    return mask;
}

UINT GetDriveType(const char* rootPathName)
{
    if (!rootPathName || orbi::DriveIndex(rootPathName[0]) < 0 || rootPathName[1] != ':')
        return DRIVE_NO_ROOT_DIR;
    const std::string folder = orbi::DriveFolder(rootPathName[0]);
    if (!orbi::FolderExists(folder))
        return DRIVE_NO_ROOT_DIR;
    std::ifstream mounts("/proc/self/mounts");
    const std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
    return orbi::DriveTypeOfFolder(orbi::CanonicalPath(folder), table);
}
