/*
 * Answers path, file and drive questions for the sound database with POSIX calls. The path methods
 * build on FolderOf, which reduces a path to its folder, and on DriveRoot, whose closing "/" lets
 * folder paths be compared with it directly. File tests open first and then examine the
 * descriptor, so the checks and the change apply to the same file. Listing goes through
 * ListFolder, which stays on the mount of the folder it was given. Drive enumeration keeps its
 * position in m_drive, so an object can run only one enumeration at a time.
 */
#include "host/database/file_services.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/core/util/utilities.h"

namespace orbi::db {

namespace {

// A drive's folder without its closing "/" ("/" stays "/").
std::string TrimFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Accepts "C:", "C:\" and "C:/" but not "C:/x". The tests run from left to right and stop at the
// first mismatch, so a short text is not read past its null.
bool IsDriveId(const char* text)
{
    const unsigned char c = static_cast<unsigned char>(text[0]);
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && text[1] == ':' &&
           (text[2] == '\0' || ((text[2] == '\\' || text[2] == '/') && text[3] == '\0'));
}

// The mount a file lies on: the mount id where the kernel gives one, else the device.
struct MountKey {
    std::uint64_t id = 0;
    bool haveId = false;
    dev_t dev = 0;
    // Ids count only when both sides have one. Two bind mounts of one file system share a device
    // number but differ in mount id, so the id is the finer test.
    bool operator==(const MountKey& o) const { return haveId && o.haveId ? id == o.id : dev == o.dev; }
};

// An empty name means the open descriptor dirFd itself. When statx succeeds only st_mode is filled
// in, so callers must not rely on the other fields of st.
bool StatNoFollow(int dirFd, const char* name, struct stat* st, MountKey* key)
{
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] ? 0 : AT_EMPTY_PATH),
                STATX_TYPE | STATX_MODE | STATX_MNT_ID, &sx) == 0) {
        st->st_mode = sx.stx_mode;
        key->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        // The kernel reports in stx_mask which fields it filled. Without this bit the id has no
        // meaning, and the comparison uses the device instead.
        key->haveId = (sx.stx_mask & STATX_MNT_ID) != 0;
        key->id = sx.stx_mnt_id;
        return true;
    }
    // Reached when statx fails. haveId is not set here, so the caller's fresh key is compared by
    // device.
    if (::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW | (name[0] ? 0 : AT_EMPTY_PATH)) != 0)
        return false;
    key->dev = st->st_dev;
    return true;
}

}  // namespace

// A file time counts steps of 100 ns from 1601, so the seconds are shifted to that start before
// scaling. Nanoseconds are rounded down: 250 ns adds 2 ticks. The shift comes before the unsigned
// cast, so times before 1970 work too, as long as the sum is not negative.
FILETIME FileTimeFromUnix(std::int64_t seconds, long nanoseconds)
{
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL +
                                static_cast<std::uint64_t>(nanoseconds / 100);
    return FILETIME{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// ---------------------------------------------------------------------------
CFileServicesBase::CFileServicesBase()
{
    // Each entry is the effect of one byte value after eight single-bit steps. For 128, seven
    // shifts leave 1 and the eighth gives 0xEDB88320.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t a = i;
        for (int k = 0; k < 8; ++k)
            a = (a >> 1) ^ ((a & 1) ? 0xEDB88320u : 0u);
        m_crcTable[i] = a;
    }
}

// Because nothing is complemented, a text can be processed in pieces by passing one result as the
// next start. A length of 0 returns the start and reads no bytes.
std::uint32_t CFileServicesBase::Crc(std::size_t length, std::uint32_t start, const void* bytes) const
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::uint32_t c = start;
    for (std::size_t i = 0; i < length; ++i)
        c = (c >> 8) ^ m_crcTable[(p[i] ^ c) & 0xFF];
    return c;
}

// ---------------------------------------------------------------------------
char CSoundseekFileServices::DriveOfPath(std::string_view path)
{
    return LetterOfPath(path);
}

std::string CSoundseekFileServices::DriveRoot(char letter)
{
    const std::string folder = DriveFolder(letter);
    if (folder.empty())
        return {};
    const std::string trimmed = TrimFolder(folder);
    // The result ends with one "/" however the mapped folder was written: "/mnt/data" and
    // "/mnt/data//" both give "/mnt/data/". "/" is returned as it is, or it would become "//".
    return trimmed == "/" ? trimmed : trimmed + "/";
}

void CSoundseekFileServices::WriteLog(const char* text)
{
    if (!text)
        return;
    const std::string folder = StateFolder("db");
    if (folder.empty())
        return;
    std::string data;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n')
            data += '\r';
        data += *p;
    }
    // O_APPEND puts each write at the current end of the log, even when another process has added
    // to it meanwhile.
    const int fd = OpenStateFile(folder + "/error.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    // After fdopen succeeds, fclose also closes the descriptor; only the failure branch has to
    // close it itself.
    if (std::FILE* file = ::fdopen(fd, "a")) {
        std::fwrite(data.data(), 1, data.size(), file);
        std::fclose(file);
    } else {
        ::close(fd);
    }
}

void CSoundseekFileServices::WriteLogString(const std::string* text)
{
    if (text)
        WriteLog(text->c_str());
}

bool CSoundseekFileServices::FileExistsString(const std::string* path)
{
    return path && FileExists(path->c_str());
}

bool CSoundseekFileServices::FileExists(const char* path)
{
    if (!path || !*path)
        return false;
    // Opening tests read permission as well as presence. O_NONBLOCK keeps a pipe without a writer
    // from stalling the call, and a symbolic link is followed to its target.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

bool CSoundseekFileServices::MakeWritable(const char* path, mode_t* oldMode)
{
    if (!path || !*path)
        return false;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    // The owner test also turns away a privileged process working on another user's file. When
    // this line fails, oldMode is left untouched.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (ok) {
        // Stored before the change, and also when the file is already writable, so the caller can
        // restore it either way. A file of mode 0444 reports 0444 and becomes 0644.
        if (oldMode)
            *oldMode = st.st_mode & 07777;
        if (!(st.st_mode & S_IWUSR))
            ok = ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0;
    }
    ::close(fd);
    return ok;
}

OptString CSoundseekFileServices::LongPath(const std::string* path)
{
    if (!path || path->empty())
        return std::nullopt;
    char buffer[kMaxPathChars] = {};
    // The room is the path's own length plus the null, capped by the buffer, so a longer result
    // has no place. The zeroed buffer makes a call that writes nothing read as empty.
    const std::size_t room = std::min(sizeof(buffer), path->size() + 1);
    GetLongPath(path->c_str(), buffer, room);
    if (!buffer[0])
        return std::nullopt;
    return std::string(buffer);
}

bool CSoundseekFileServices::DeleteFile(const std::string* path)
{
    // unlink removes a symbolic link itself, not its target, and fails on a folder.
    return path && !path->empty() && ::unlink(path->c_str()) == 0;
}

bool CSoundseekFileServices::GetTimeAndSize(const std::string* path, FILETIME* time, std::uint32_t* size)
{
    if (!path || path->empty())
        return false;
    const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok)
        return false;
    if (time)
        *time = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // Sizes wrap at 4 GiB: a file of 5 GiB reports 1 GiB. Both outputs are optional and stay
    // unchanged on failure.
    if (size)
        *size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size));
    return true;
}

OptString CSoundseekFileServices::FolderNameOf(const char* path)
{
    const OptString folder = FolderOf(path);
    if (!folder || folder->empty() || folder->back() != '/')
        return std::nullopt;
    const char letter = DriveOfPath(*folder);
    // Tested before the name is cut out, or a drive rooted at "/mnt/data/" would be called "data".
    if (letter && DriveRoot(letter) == *folder)
        return std::string("(") + letter + ":)";
    const std::string_view f(*folder);
    const std::size_t last = f.size() - 1;
    // A lone "/" has no name, and the search below needs a position before the last slash.
    if (last == 0)
        return std::nullopt;
    const std::size_t before = f.rfind('/', last - 1);
    if (before == std::string_view::npos)
        return std::nullopt;
    // For "/mnt/data/kits/" the slashes are at 14 and 9, so four characters from 10 give "kits".
    return std::string(f.substr(before + 1, last - before - 1));
}

OptString CSoundseekFileServices::FileNameOf(const char* path)
{
    if (!path)
        return std::nullopt;
    const std::string_view p(path);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == p.size())
        return std::nullopt;
    return std::string(p.substr(slash + 1));
}

OptString CSoundseekFileServices::BaseNameOf(const char* path)
{
    OptString name = FileNameOf(path);
    if (name) {
        // Only the last dot counts, and only within the name: "kick.01.wav" gives "kick.01", and
        // ".wav" gives an empty text, not null.
        const std::size_t dot = name->rfind('.');
        if (dot != std::string::npos)
            name->resize(dot);
    }
    return name;
}

void CSoundseekFileServices::ListFolder(const char* folder, std::vector<std::string>* files,
                                        std::vector<std::string>* subfolders)
{
    if (!folder || !*folder)
        return;
    std::string base(folder);
    if (base.back() != '/')
        base += '/';
    const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    MountKey here;
    // The folder's own mount is read from the descriptor that is then listed. fdopendir takes that
    // descriptor over, so it is closed here only on failure, and otherwise by closedir.
    DIR* dir = StatNoFollow(fd, "", &st, &here) ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // A shortcut for file systems that report the type. Where they do not, the link's own mode
        // from StatNoFollow matches neither test below.
        if (entry->d_type == DT_LNK)
            continue;
        MountKey key;
        // An entry may vanish between readdir and this call; it is skipped and the listing goes
        // on.
        if (!StatNoFollow(::dirfd(dir), name, &st, &key))
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (subfolders && key == here)
                subfolders->push_back(base + name + "/");
        } else if (S_ISREG(st.st_mode)) {
            if (files)
                files->push_back(base + name);
        }
    }
    ::closedir(dir);
}

std::vector<std::string> CSoundseekFileServices::ListSubfolders(const char* path)
{
    std::vector<std::string> folders;
    // A file path lists the folder it lies in. A path without "/" has the folder "", which gives
    // an empty list, not the working folder.
    if (const OptString folder = FolderOf(path); folder && !folder->empty())
        ListFolder(folder->c_str(), nullptr, &folders);
    return folders;
}

std::vector<std::string> CSoundseekFileServices::ListFiles(const char* path)
{
    std::vector<std::string> files;
    if (const OptString folder = FolderOf(path); folder && !folder->empty())
        ListFolder(folder->c_str(), &files, nullptr);
    return files;
}

bool CSoundseekFileServices::HasMoreDrives()
{
    return m_drive < 'Z';
}

OptString CSoundseekFileServices::NextDrive()
{
    if (m_drive >= 'Z')
        return std::nullopt;
    // Steps before it answers, so an enumeration starts with FirstDrive. Without that, a new
    // object would begin at "B:\".
    ++m_drive;
    return std::string(1, m_drive) + ":\\";
}

std::string CSoundseekFileServices::FirstDrive()
{
    m_drive = 'A';
    return "A:\\";
}

// A drive id is asked about directly; any other path is first mapped to its drive letter. A null,
// empty or unmapped path gives DRIVE_NO_ROOT_DIR, so it is neither fixed nor remote.
UINT CSoundseekFileServices::KindOf(const char* driveOrFolder) const
{
    if (!driveOrFolder || !*driveOrFolder)
        return DRIVE_NO_ROOT_DIR;
    if (IsDriveId(driveOrFolder))
        return ::GetDriveType(driveOrFolder);
    const char letter = DriveOfPath(driveOrFolder);
    if (!letter)
        return DRIVE_NO_ROOT_DIR;
    const char root[] = {letter, ':', '\\', '\0'};
    return ::GetDriveType(root);
}

bool CSoundseekFileServices::IsFixedDrive(const char* driveOrFolder)
{
    return KindOf(driveOrFolder) == DRIVE_FIXED;
}

bool CSoundseekFileServices::IsRemoteDrive(const char* driveOrFolder)
{
    return KindOf(driveOrFolder) == DRIVE_REMOTE;
}

std::vector<std::string> CSoundseekFileServices::FolderChainOf(const char* path)
{
    std::vector<std::string> chain;
    OptString folder = FolderOf(path);
    if (!folder || folder->empty())
        return chain;
    chain.push_back(*folder);
    // Each parent is shorter than its folder, so the loop ends. With a drive at "/mnt/data/",
    // "/mnt/data/kits/a.wav" gives "/mnt/data/" and then "/mnt/data/kits/".
    while ((folder = ParentOf(folder->c_str())))
        chain.insert(chain.begin(), *folder);
    return chain;
}

OptString CSoundseekFileServices::ParentOf(const char* folderPath)
{
    if (!folderPath)
        return std::nullopt;
    std::string_view p(folderPath);
    // A file path stands for its folder (the text before the last "/" is dropped first).
    if (const std::size_t slash = p.rfind('/'); slash != std::string_view::npos)
        p = p.substr(0, slash + 1);
    if (p.empty() || p.back() != '/')
        return std::nullopt;
    // Stops at the drive's root even when folders lie above it, which is what keeps FolderChainOf
    // within one drive.
    if (const char letter = DriveOfPath(p); letter && DriveRoot(letter) == p)
        return std::nullopt;
    const std::size_t last = p.rfind('/');
    if (last == std::string_view::npos || last == 0)
        return std::nullopt;
    const std::size_t before = p.rfind('/', last - 1);
    // Rejects a relative folder such as "kits/", which has no earlier slash, and an empty last
    // name. For "/mnt/data/kits/" the earlier slash is at 9, and the result is "/mnt/data/".
    if (before == std::string_view::npos || before + 1 == last)
        return std::nullopt;
    return std::string(p.substr(0, before + 1));
}

OptString CSoundseekFileServices::ParentOfAndFree(std::string folderPath)
{
    return ParentOf(folderPath.c_str());
}

FILETIME CSoundseekFileServices::CurrentFileTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

OptString CSoundseekFileServices::FolderOf(const char* path)
{
    if (!path || !*path)
        return std::nullopt;
    const std::string_view p(path);
    if (p.back() == '/')
        return std::string(p);
    const std::size_t slash = p.rfind('/');
    // "No folder part" is an empty string while "no path" is null, which is why callers here test
    // for both.
    return slash == std::string_view::npos ? std::string() : std::string(p.substr(0, slash + 1));
}

}  // namespace orbi::db
