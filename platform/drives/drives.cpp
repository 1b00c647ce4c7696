/*
 * Turns the mount table, sysfs and the /dev/disk links into a list of drives, and gives each a
 * letter that the registry remembers by the drive's identity. ReadDriveMap collects the drives
 * first, then takes the letter lock, reads the stored letters, matches them, hands out free ones
 * and writes those back. LoadDriveMap passes the result to ApplyDriveMap, which replaces the
 * shared drive table. MapFolder and ForgetLetter change only the registry, under the same lock, so
 * their effect shows after the next load. The functions at the end look up files by name on a
 * medium and ask for free space.
 */
#include "platform/drives/drives.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/registry/registry.h"

namespace fs = std::filesystem;

namespace orbi::drives {
namespace {

// C is not in this range because it stands for "/" and is never given out or stored. D to Z leaves
// 23 letters.
constexpr char kFirstLetter = 'D';
constexpr char kLastLetter = 'Z';

// One line of the mount table. devNumber and root together tell whether two lines show the same
// folder of the same file system.
struct Mount {
    std::string devNumber;  // "major:minor"
    std::string root;       // the folder of the file system that is mounted
    std::string point;
    std::string type;
    std::string source;
};

// "id parent major:minor root point options [optional...] - type source super-options"
std::vector<Mount> ReadMountinfo(const std::string& path)
{
    std::vector<Mount> mounts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, options, word;
        Mount m;
        if (!(fields >> id >> parent >> m.devNumber >> m.root >> m.point >> options))
            continue;
        // The number of optional fields varies, so the lone "-" is the only sure mark of where the
        // type begins. In "40 1 8:17 / /data rw shared:5 - ext4 /dev/sdb1 rw" the loop passes
        // shared:5, then reads ext4 and /dev/sdb1. A line without the mark is dropped.
        bool separated = false;
        while (fields >> word)
            if (word == "-") {
                separated = true;
                break;
            }
        if (!separated || !(fields >> m.type >> m.source))
            continue;
        // The kernel writes blanks inside these fields as escapes, so they may be decoded only
        // after the line was split at blanks.
        m.root = UnescapeMountField(m.root);
        m.point = UnescapeMountField(m.point);
        m.source = UnescapeMountField(m.source);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// Whether `path` is `folder` or lies below it, by path component.
bool Within(std::string_view path, std::string_view folder)
{
    // The root needs its own case: the general test below looks for a '/' right after the folder,
    // which "/data" does not have after "/".
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    // The character after the prefix decides: "/data/x" lies in "/data", but "/data2" does not,
    // since its next character is '2'.
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool IsRemote(std::string_view type)
{
    static constexpr std::string_view kRemote[] = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "davfs", "lustre",
        "beegfs", "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.davfs2", "fuse.glusterfs"};
    return std::find(std::begin(kRemote), std::end(kRemote), type) != std::end(kRemote);
}

// File systems that hold no drive: the kernel's, in-memory, layered and image ones, and
// user-space ones that are not network mounts.
bool IsPseudo(std::string_view type)
{
    static constexpr std::string_view kPseudo[] = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs",
        "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "autofs", "binfmt_misc", "rpc_pipefs",
        "nsfs", "efivarfs", "selinuxfs", "tmpfs", "ramfs", "overlay", "squashfs", "fuse", "aufs", "shiftfs",
        "nfsd", "ramfs", "zonefs"};
    if (std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo))
        return true;
    // Other "fuse." types count as pseudo unless they are listed as remote, so fuse.sshfs stays a
    // drive. "fuseblk" has no dot after "fuse" and is not caught here.
    return type.substr(0, 5) == "fuse." && !IsRemote(type);
}

bool IsExcludedPoint(std::string_view point)
{
    static constexpr std::string_view kContainerStorage[] = {
        "/var/lib/docker", "/var/lib/containers", "/var/lib/containerd", "/run/containerd", "/var/lib/lxd",
        "/var/lib/kubelet", "/var/lib/snapd", "/run/snapd"};
    if (point.substr(0, 5) == "/boot" || Within(point, "/efi"))
        return true;
    for (std::string_view s : kContainerStorage)
        if (Within(point, s))
            return true;
    return false;
}

// The block device name a mount source names ("/dev/sdb1" -> "sdb1"; a link such as
// "/dev/mapper/x" is followed); empty for a source that is no device path.
std::string DeviceName(const std::string& source)
{
    if (source.rfind("/dev/", 0) != 0)
        return {};
    std::error_code ec;
    fs::path p = fs::canonical(source, ec);
    // When the path cannot be resolved, its last component is used as written.
    return (ec ? fs::path(source) : p).filename().string();
}

// The links of a /dev/disk/by-* folder: device name -> link name (decoded).
std::map<std::string, std::string> ReadLinks(const fs::path& folder)
{
    std::map<std::string, std::string> byDevice;
    std::error_code ec;
    // Errors go into `ec` instead of being thrown: a missing folder gives an empty map, and a
    // failure midway ends the loop with what was read so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code le;
        // The link is read, not followed, and only the last part of its target is used:
        // "../../sdb1" gives "sdb1". The device itself need not exist.
        const fs::path target = fs::read_symlink(it->path(), le);
        if (le)
            continue;
        // udev writes bytes that may not appear in a name as "\xNN".
        const std::string raw = it->path().filename().string();
        std::string name;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Both digits are checked first, so std::stoi cannot throw. "My\x20Disk" becomes "My
            // Disk": the step of 3 plus the loop's own ++i passes the four characters of the
            // escape.
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x' &&
                std::isxdigit(static_cast<unsigned char>(raw[i + 2])) &&
                std::isxdigit(static_cast<unsigned char>(raw[i + 3]))) {
                name += static_cast<char>(std::stoi(raw.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                name += raw[i];
            }
        }
        // emplace keeps the first link met for a device and ignores later ones.
        byDevice.emplace(target.filename().string(), name);
    }
    return byDevice;
}

// Answers questions about block devices from the folders below <root>/block, reading them afresh
// on each call. Missing folders and files lead to empty or false results, not to exceptions.
class Sysfs {
public:
    explicit Sysfs(const std::string& root) : m_block(fs::path(root) / "block") {}

    // The whole disk a device is or is a partition of; empty when sysfs has neither.
    std::string DiskOf(const std::string& name) const
    {
        std::error_code ec;
        if (name.empty())
            return {};
        if (fs::exists(m_block / name, ec))
            return name;
        // A partition is a folder inside its disk's folder: for "sdb1" the loop finds
        // block/sdb/sdb1 and returns "sdb". A whole disk was already answered above.
        for (fs::directory_iterator it(m_block, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code pe;
            if (fs::is_directory(it->path() / name, pe))
                return it->path().filename().string();
        }
        return {};
    }

    bool Removable(const std::string& disk) const
    {
        std::ifstream in(m_block / disk / "removable");
        int value = 0;
        // An empty disk name or an unreadable file gives false, which callers turn into
        // DRIVE_FIXED.
        return !disk.empty() && (in >> value) && value == 1;
    }

    std::vector<std::string> OpticalDrives() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(m_block, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("sr", 0) == 0)
                names.push_back(name);
        }
        // Directory order is not defined; sorting makes new optical drives receive their letters
        // in a repeatable order.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path m_block;
};

bool IsOptical(const std::string& disk) { return disk.rfind("sr", 0) == 0; }

// Holds the lock that makes giving out letters one process at a time. Another process may
// hold it for long (stopped, or stuck): after kLetterLockWaitMs this one goes on without it.
constexpr int kLetterLockWaitMs = 2000;
// flock has no time limit of its own, so the lock is tried without blocking at this interval,
// about 400 times at most within the 2000 ms.
constexpr int kLetterLockPollMs = 5;

// Holds the lock for the lifetime of the object. Without a home folder, or when the file cannot be
// opened, m_fd stays -1 and the work goes on unlocked. Each object opens the file itself, so two
// of them also exclude each other within one process; one must not be created while the same
// thread holds another.
class LetterLock {
public:
    LetterLock()
    {
        const std::string home = HomeDirectory();
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which would otherwise
        // keep the lock held after this object is gone.
        if (!home.empty())
            m_fd = ::open(PathJoin(home, "drives.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLetterLockWaitMs);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end) {
                std::fprintf(stderr, "drives: the drive letter lock is held elsewhere; going on without it\n");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kLetterLockPollMs));
        }
    }
    ~LetterLock()
    {
        // Closing the descriptor also releases the lock, if it was obtained.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    LetterLock(const LetterLock&) = delete;
    LetterLock& operator=(const LetterLock&) = delete;

private:
    int m_fd = -1;
};

std::string LetterName(char letter) { return std::string(1, letter); }

// Marks stored values that name a folder instead of a device. No identity built from a mount
// starts with it, so the two sorts cannot match each other.
constexpr std::string_view kFolderPrefix = "folder:";

}  // namespace

const Drive* Map::Find(char letter) const
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const Drive& d : drives)
        if (d.letter && d.letter == upper)
            return &d;
    return nullptr;
}

std::vector<std::string> MountPoints(const Sources& sources)
{
    std::vector<std::string> points;
    for (Mount& m : ReadMountinfo(sources.mountinfo))
        points.push_back(std::move(m.point));
    return points;
}

Map ReadDriveMap(const Sources& sources)
{
    const std::vector<Mount> mounts = ReadMountinfo(sources.mountinfo);
    const Sysfs sysfs(sources.sysRoot);
    const auto uuids = ReadLinks(fs::path(sources.diskRoot) / "by-uuid");
    const auto labels = ReadLinks(fs::path(sources.diskRoot) / "by-label");
    auto labelOf = [&](const std::string& name) {
        auto it = labels.find(name);
        return it == labels.end() ? std::string() : it->second;
    };

    // The kind of the drive a mount would be (also for the mount that holds a folder entry).
    auto kindOf = [&](const Mount& m) {
        // Remote types are decided first, since their source names a server and not a block device
        // that sysfs could know.
        if (IsRemote(m.type))
            return DRIVE_REMOTE;
        const std::string disk = sysfs.DiskOf(DeviceName(m.source));
        if (IsOptical(disk))
            return DRIVE_CDROM;
        return sysfs.Removable(disk) ? DRIVE_REMOVABLE : DRIVE_FIXED;
    };

    std::vector<Drive> seen;  // besides C, in the order of first sight
    Drive root{'C', DRIVE_FIXED, "/", {}, {}, {}};
    // A second mount with the same pair, such as a bind mount of a whole file system, gives no
    // further drive; the first one in the table stands.
    std::set<std::pair<std::string, std::string>> mounted;  // device and root
    std::set<std::string> opticalSeen;
    for (const Mount& m : mounts) {
        // "/" is taken before the pseudo check, so C exists even on an overlay root. If several
        // lines mount "/", the last one sets label and device.
        if (m.point == "/") {
            root.label = labelOf(DeviceName(m.source));
            root.device = sysfs.DiskOf(DeviceName(m.source));
            mounted.emplace(m.devNumber, m.root);
            continue;
        }
        // The insertion has to come last: an excluded mount must not record its pair, or a later
        // mount of the same file system at an ordinary point would be skipped as a repeat.
        if (IsPseudo(m.type) || IsExcludedPoint(m.point) || !mounted.emplace(m.devNumber, m.root).second)
            continue;
        Drive d;
        d.folder = m.point;
        // Keeps several sub-folders of one file system apart: root "/home" on UUID AB12 gives
        // "uuid:AB12:/home", while root "/" gives just "uuid:AB12".
        const std::string subFolder = m.root == "/" ? std::string() : ":" + m.root;
        if (IsRemote(m.type)) {
            d.kind = DRIVE_REMOTE;
            d.identity = "net:" + m.source + subFolder;
            d.label = m.source;
            seen.push_back(std::move(d));
            continue;
        }
        const std::string name = DeviceName(m.source);
        d.device = sysfs.DiskOf(name);
        d.label = labelOf(name);
        if (IsOptical(d.device)) {
            if (!opticalSeen.insert(d.device).second)
                continue;  // one drive, one folder
            d.kind = DRIVE_CDROM;
            d.identity = "cd:" + d.device;
        } else {
            d.kind = sysfs.Removable(d.device) ? DRIVE_REMOVABLE : DRIVE_FIXED;
            auto uuid = uuids.find(name);
            d.identity = uuid != uuids.end() ? "uuid:" + uuid->second + subFolder : "dev:" + m.source + ":" + m.root;
        }
        seen.push_back(std::move(d));
    }
    // Adds the optical drives that no mount showed, with an empty folder. Their identity is the
    // same with and without a disc, so the letter stays when a disc is mounted.
    for (const std::string& name : sysfs.OpticalDrives())
        if (opticalSeen.insert(name).second)
            seen.push_back(Drive{0, DRIVE_CDROM, {}, {}, "cd:" + name, name});

    Map map;
    map.drives.push_back(std::move(root));
    // Held until the function returns. Reading the stored letters and writing the new ones must
    // happen under one lock, or two processes could give the same free letter to different drives.
    LetterLock lock;
    std::map<char, std::string> stored;
    for (char l = kFirstLetter; l <= kLastLetter; ++l) {
        std::string identity = reg::ReadString(HKEY_CURRENT_USER, kDrivesKey, LetterName(l), "");
        if (!identity.empty())
            stored.emplace(l, std::move(identity));
    }

    std::set<char> used;
    // Folder entries come first and claim their letters, so no mounted drive can be given one of
    // them below.
    for (const auto& [letter, identity] : stored) {
        if (identity.rfind(kFolderPrefix, 0) != 0)
            continue;
        Drive d;
        d.letter = letter;
        d.identity = identity;
        d.folder = identity.substr(kFolderPrefix.size());
        d.label = d.folder;
        const Mount* holder = nullptr;
        for (const Mount& m : mounts)
            if (Within(d.folder, m.point) && (!holder || m.point.size() >= holder->point.size()))
                holder = &m;
        d.kind = holder ? kindOf(*holder) : DRIVE_FIXED;
        used.insert(letter);
        map.drives.push_back(std::move(d));
    }
    for (Drive& d : seen)
        for (const auto& [letter, identity] : stored)
            if (identity == d.identity && !used.count(letter)) {
                d.letter = letter;
                used.insert(letter);
                break;
            }

    std::vector<reg::Value> fresh;
    char next = kFirstLetter;
    for (Drive& d : seen) {
        if (d.letter)
            continue;
        // Letters kept for drives that are absent now are passed over too. If D belongs to an
        // unplugged disk and E is in use, a new drive gets F.
        while (next <= kLastLetter && (stored.count(next) || used.count(next)))
            ++next;
        // Nothing is left up to Z; the drive keeps letter 0 and is appended after the lettered
        // ones.
        if (next > kLastLetter)
            continue;
        d.letter = next;
        used.insert(next);
        const std::string text = d.identity;
        reg::Value v{LetterName(next), REG_SZ, {}};
        v.data.assign(text.begin(), text.end());
        // REG_SZ data includes its terminating zero, which the copied text lacks.
        v.data.push_back(0);
        fresh.push_back(std::move(v));
    }
    // All new letters go out in one call. If it fails, this map still uses them, but nothing is
    // stored for the next run.
    if (!fresh.empty() && !reg::WriteValues(HKEY_CURRENT_USER, kDrivesKey, fresh))
        std::fprintf(stderr, "drives: the new drive letters could not be kept in the registry\n");

    for (Drive& d : seen)
        if (d.letter)
            map.drives.push_back(std::move(d));
    std::sort(map.drives.begin(), map.drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    // Appended after the sort, because letter 0 would sort ahead of C. The test still works on
    // drives moved out above: moving a Drive merely copies its char, so their letters remain set.
    for (Drive& d : seen)
        if (!d.letter)
            map.drives.push_back(std::move(d));
    return map;
}

void ApplyDriveMap(const Map& map)
{
    std::vector<std::pair<char, DriveEntry>> entries;
    for (const Drive& d : map.drives)
        if (d.letter)
            entries.emplace_back(d.letter, DriveEntry{d.folder, d.kind, d.label, d.device});
    // Hands over the complete set at once; drives without a letter are left out, as the table is
    // keyed by letter.
    ReplaceDriveTable(entries);
}

Map LoadDriveMap(const Sources& sources)
{
    Map map = ReadDriveMap(sources);
    ApplyDriveMap(map);
    static std::atomic<bool> logged{false};
    std::string without;
    for (const Drive& d : map.drives)
        if (!d.letter)
            without += (without.empty() ? "" : ", ") + (d.folder.empty() ? d.identity : d.folder);
    // The empty check comes first, so a load that leaves no drive out does not use up the single
    // message. exchange lets just one thread print it.
    if (!without.empty() && !logged.exchange(true))
        std::fprintf(stderr, "drives: no drive letter is left for %s\n", without.c_str());
    return map;
}

bool MapFolder(char letter, std::string_view folder)
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // Lower-case letters are accepted and C is refused. The folder must be absolute; whether it
    // exists is not tested here.
    if (upper < kFirstLetter || upper > kLastLetter || folder.empty() || folder.front() != '/')
        return false;
    LetterLock lock;
    return reg::WriteString(HKEY_CURRENT_USER, kDrivesKey, LetterName(upper),
                            std::string(kFolderPrefix) + CanonicalPath(folder));
}

bool ForgetLetter(char letter)
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (upper < kFirstLetter || upper > kLastLetter)
        return false;
    LetterLock lock;
    const std::string key(kDrivesKey);
    HKEY h = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_WRITE, &h) != ERROR_SUCCESS)
        return true;
    const LONG r = RegDeleteValue(h, LetterName(upper).c_str());
    RegCloseKey(h);
    // A value that is already gone counts as success, so forgetting a letter twice does no harm.
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

// ---------------------------------------------------------------------------
namespace {

// The cast is needed because toupper is undefined for negative values, which a plain char above
// 127 can have.
char UpperAscii(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool SameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return true;
}

// The regular files of a folder, in name order.
std::vector<std::string> FilesOf(std::string_view folder)
{
    std::vector<std::string> names;
    const std::string path(folder);
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        const std::string name = e->d_name;
        // The lookup is relative to the open folder and does not follow links, so a symbolic link
        // reports its own type and fails S_ISREG. A folder that cannot be opened gives an empty
        // list.
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    // Sorting fixes which file FindOnMedium returns when several names differ only in case or
    // version.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string_view WithoutVersion(std::string_view name)
{
    // "A.TXT;1" becomes "A.TXT". A name that is nothing but ";1" stays whole, so the result is
    // empty only for an empty name.
    return name.size() > 2 && name.substr(name.size() - 2) == ";1" ? name.substr(0, name.size() - 2) : name;
}

std::string RootFolder(std::string_view root)
{
    if (root.size() < 2 || root[1] != ':')
        return {};
    return DriveFolder(root[0]);
}

std::string FindOnMedium(std::string_view folder, std::string_view name)
{
    if (folder.empty() || name.empty())
        return {};
    const std::vector<std::string> names = FilesOf(folder);
    const std::string base(folder);
    if (std::find(names.begin(), names.end(), std::string(name)) != names.end())
        return PathJoin(base, std::string(name));
    // The version is dropped on both sides: "setup.exe" finds "SETUP.EXE;1", and "setup.exe;1"
    // finds "Setup.exe".
    const std::string_view wanted = WithoutVersion(name);
    for (const std::string& n : names)
        if (SameNoCase(WithoutVersion(n), wanted))
            return PathJoin(base, n);
    return {};
}

bool HasFileEndingIn(std::string_view folder, std::string_view suffix)
{
    for (const std::string& n : FilesOf(folder)) {
        const std::string_view bare = WithoutVersion(n);
        // The size test must come first, or the subtraction would wrap around for names shorter
        // than the suffix. "DATA.OR!;1" matches ".or!" because its version was removed.
        if (bare.size() >= suffix.size() && SameNoCase(bare.substr(bare.size() - suffix.size()), suffix))
            return true;
    }
    return false;
}

std::optional<std::uint64_t> FreeBytes(std::string_view folder)
{
    struct statvfs st {};
    if (folder.empty() || ::statvfs(std::string(folder).c_str(), &st) != 0)
        return std::nullopt;
    // f_bavail counts blocks open to ordinary users, in units of f_frsize. Both are widened before
    // multiplying, so large disks do not overflow: 1000 blocks of 4096 give 4096000 bytes.
    return std::uint64_t{st.f_bavail} * std::uint64_t{st.f_frsize};
}

}  // namespace orbi::drives
