// Saving files safely: replacement files renamed over their target, in-place changes
// through a rollback journal, and the cleaning of what interrupted saves left behind.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/riff/riff.h"
#include "platform/riff/riff_internal.h"

namespace orbi::riff {

namespace {

// Offers two ways to change a file. A replacement is written to a locked temporary beside the
// target, flushed, then renamed over it; an in-place update first flushes the old bytes to a
// journal beside the target, changes the target, and removes the journal once the target is
// flushed. Both begin with CleanFolder, which drops temporaries of ended processes and hands
// leftover journals to RecoverFile. UpdateInPlace builds the journal that ParseJournal reads, so
// the two must agree on its layout, and PlayBack serves both rollback and recovery. Symbolic links
// are resolved first, so a save changes the file behind the link and keeps the link.
constexpr char kTempPrefix[] = ".orbi-";
constexpr char kTempSuffix[] = ".tmp";
constexpr char kJournalSuffix[] = ".orbi-journal";
constexpr int kMaxTempTries = 1000;
constexpr std::int64_t kCopyBlockBytes = 65536;
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kDefaultUmask = 022;

// Journal layout, little-endian: magic, device, inode, old size, new size, range count,
// then per range its offset, its length and the old bytes; last the end mark and the
// CRC-32 of everything before it.
constexpr char kJournalMagic[8] = {'O', 'R', 'B', 'I', 'J', 'N', 'L', '1'};
constexpr char kJournalEnd[4] = {'D', 'O', 'N', 'E'};
constexpr std::size_t kJournalHeaderBytes = 8 + 8 + 8 + 8 + 8 + 4;
constexpr std::size_t kRangeHeaderBytes = 16;
constexpr std::size_t kJournalTrailerBytes = 8;

// Threads share the pid in a temporary's name, so this counter is what tells their files apart; it
// is atomic because saves may run at the same time.
std::atomic<unsigned> g_tempNumber{0};

bool EndsWith(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The file a save of `target` writes: the file a symbolic link names, else the path.
std::string Resolve(const std::string& target)
{
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and S_ISLNK would never hold.
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return orbi::CanonicalPath(target);
    return target;
}

std::string FolderOf(const std::string& path)
{
    std::string folder = orbi::PathFolder(path);
    return folder.empty() ? "." : folder;
}

// Maps an errno to the last-error code callers read. A read-only file system counts as access
// denied; whatever is not listed, a full disk (ENOSPC) for instance, becomes ERROR_WRITE_FAULT.
void SetErrorFromErrno(int e)
{
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
        SetLastError(ERROR_ACCESS_DENIED);
        break;
    case ENOENT:
        SetLastError(ERROR_FILE_NOT_FOUND);
        break;
    default:
        SetLastError(ERROR_WRITE_FAULT);
        break;
    }
}

// Reads the umask from /proc because umask() can only report it by setting it, which would briefly
// change the mode of files other threads create. A line "Umask:\t0022" is parsed as octal after
// its six-character label and gives 022.
mode_t Umask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (StartsWith(line, "Umask:"))
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    return kDefaultUmask;
}

// Flushes the folder's entries; a folder that cannot be opened is not flushed.
bool SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = detail::Sync(fd, folder);
    ::close(fd);
    return ok;
}

// Lowest byte first: 0x0102 is stored as 02 01 followed by six zero bytes. Get64 reverses it,
// starting from the highest byte.
void Put64(std::vector<BYTE>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

std::uint64_t Get64(const BYTE* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A stretch of the target, in target offsets, whose old bytes the journal keeps.
struct Range {
    std::int64_t at = 0;
    std::int64_t length = 0;
    std::int64_t journalOffset = 0;  // where its old bytes lie in the journal
};

struct Journal {
    std::uint64_t device = 0, inode = 0;
    std::int64_t oldSize = 0, newSize = 0;
    std::vector<Range> ranges;
};

// Parses a complete journal; false when it is incomplete or damaged.
bool ParseJournal(const std::vector<BYTE>& bytes, Journal& j)
{
    // The size check comes first, since the subtraction below would wrap on anything shorter than
    // header and trailer, 44 + 8 = 52 bytes.
    if (bytes.size() < kJournalHeaderBytes + kJournalTrailerBytes ||
        std::memcmp(bytes.data(), kJournalMagic, sizeof kJournalMagic) != 0)
        return false;
    const std::size_t body = bytes.size() - kJournalTrailerBytes;
    // The CRC covers everything before the end mark, so a journal cut off or only partly on disk
    // fails here and none of its offsets are used.
    if (std::memcmp(&bytes[body], kJournalEnd, sizeof kJournalEnd) != 0 ||
        crc32(0L, bytes.data(), static_cast<uInt>(body)) != orbi::riff::GetU32(&bytes[body + 4]))
        return false;
    const BYTE* p = bytes.data() + 8;
    j.device = Get64(p);
    j.inode = Get64(p + 8);
    j.oldSize = static_cast<std::int64_t>(Get64(p + 16));
    j.newSize = static_cast<std::int64_t>(Get64(p + 24));
    const DWORD count = orbi::riff::GetU32(p + 32);
    std::size_t at = kJournalHeaderBytes;
    for (DWORD i = 0; i < count; ++i) {
        // `at` never passes `body`, so this unsigned subtraction cannot wrap. The length check
        // below keeps that true for the next round.
        if (body - at < kRangeHeaderBytes)
            return false;
        Range r;
        r.at = static_cast<std::int64_t>(Get64(&bytes[at]));
        r.length = static_cast<std::int64_t>(Get64(&bytes[at + 8]));
        at += kRangeHeaderBytes;
        if (r.at < 0 || r.length < 0 || static_cast<std::uint64_t>(r.length) > body - at)
            return false;
        r.journalOffset = static_cast<std::int64_t>(at);
        at += static_cast<std::size_t>(r.length);
        j.ranges.push_back(r);
    }
    // The ranges must end exactly at the end mark. One range of 10 bytes gives a body of 44 + 16 +
    // 10 = 70 and a journal of 78 bytes.
    return at == body && j.oldSize >= 0;
}

// Puts the journal's old bytes back into the open target and flushes it.
bool PlayBack(int target, const std::string& path, const Journal& j, const std::vector<BYTE>& bytes)
{
    // The ranges hold bytes read before any change, so overlapping ones agree and a second
    // playback gives the same result.
    for (const Range& r : j.ranges)
        if (detail::WriteAt(target, &bytes[static_cast<std::size_t>(r.journalOffset)], r.length, r.at, path) !=
            r.length)
            return false;
    // Truncation follows the writes. If a 100-byte file was cut to 60, writing back the 40 dropped
    // bytes has already regrown it; if it had grown to 140, this cuts it to 100. Callers remove
    // the journal only after the flush has succeeded.
    return detail::Truncate(target, j.oldSize, path) && detail::Sync(target, path);
}

bool ReadWhole(int fd, std::vector<BYTE>& out)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    return detail::ReadAt(fd, out.data(), st.st_size, 0) == st.st_size;
}

// Holds an exclusive lock on an open file without waiting; false when another holds it.
bool TryLock(int fd)
{
    int rc;
    do {
        // The lock belongs to the open file and goes when its descriptor is closed, so the caller
        // must keep the descriptor open for as long as it needs the lock.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// The process that made a replacement file ".orbi-<pid>-<n>.tmp" no longer runs.
bool OwnerGone(const std::string& name)
{
    // Relies on the caller having checked the prefix, as CleanFolder does.
    const char* digits = name.c_str() + std::strlen(kTempPrefix);
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    // ".orbi-4711-3.tmp" gives pid 4711 with `end` on the dash. A name without such a number is
    // not taken for ours and is kept, as are the temporaries of this process, which other threads
    // may be writing.
    if (end == digits || *end != '-' || pid <= 0 || pid == ::getpid())
        return false;
    // Signal 0 delivers nothing and only tests for the process. Just ESRCH means it is gone; EPERM
    // means it runs under another user.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

// Creates the temporary in the folder of the resolved target, because rename cannot cross file
// systems. Returns an open, locked descriptor that the caller must close, or -1 with `tempPath`
// empty.
int CreateReplacement(const std::string& target, std::string& tempPath)
{
    tempPath.clear();
    if (target.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const std::string folder = FolderOf(Resolve(target));
    CleanFolder(folder);
    for (int n = 0; n < kMaxTempTries; ++n) {
        const std::string name = orbi::PathJoin(
            folder, kTempPrefix + std::to_string(::getpid()) + "-" + std::to_string(g_tempNumber++) + kTempSuffix);
        // O_EXCL makes a name already taken fail with EEXIST, and the loop moves on to the next
        // number. Mode 0600 keeps other users out until Replace sets the final mode.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            TryLock(fd);  // a fresh file: nobody else holds it
            tempPath = name;
            return fd;
        }
        if (errno != EEXIST) {
            detail::NoteWriteError(errno);
            SetErrorFromErrno(errno);
            return -1;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return -1;
}

// Same as CreateReplacement, but wrapped in a stream that owns the descriptor. If no stream can be
// made, descriptor and file are both cleaned up here and `tempPath` is emptied, so the caller has
// nothing to remove.
HMMIO OpenReplacement(const std::string& target, std::string& tempPath)
{
    const int fd = CreateReplacement(target, tempPath);
    if (fd < 0)
        return nullptr;
    HMMIO h = detail::StreamFromFd(fd, tempPath);
    if (!h) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        tempPath.clear();
        SetLastError(ERROR_CANTOPEN);
    }
    return h;
}

namespace {

// Gives the temporary its final mode, flushes it and renames it over the target. The temporary is
// used up either way: renamed on success, unlinked on failure. `given` takes precedence over
// `ownerOnly`, and both over the mode of the existing target.
bool Replace(const std::string& tempPath, const std::string& target, bool ownerOnly, const mode_t* given = nullptr)
{
    const std::string destination = Resolve(target);
    auto fail = [&](int e) {
        ::unlink(tempPath.c_str());
        SetErrorFromErrno(e);
        errno = e;
        return false;
    };
    const int fd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail(errno);
    // The target's mode and group; a new target gets what a newly created file would.
    struct stat old {}, now {};
    // For a target that does not exist yet: 0666 with umask 022 gives 0644.
    mode_t mode = kNewFileMode & ~Umask();
    if (given) {
        mode = *given & 07777;
    } else if (ownerOnly) {
        mode = S_IRUSR | S_IWUSR;  // whatever the old file allowed
    } else if (::stat(destination.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
        // The uid of -1 leaves the owner alone. If the group cannot be carried over, the group
        // bits would apply to a different group, so 0660 becomes 0600.
        if (::fstat(fd, &now) == 0 && now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
            mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);  // never open it to a group it is not in
    }
    // The mode is set after fchown, which may clear the set-id bits. The flush must come before
    // the rename, or a crash could leave the target's name on a file whose data never reached the
    // disk.
    if (::fchmod(fd, mode) != 0 || !detail::Sync(fd, tempPath)) {
        // Kept because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    ::close(fd);
    if (!detail::Rename(tempPath, destination))
        return fail(errno);
    // The rename is done and cannot be taken back: a folder that does not flush leaves
    // the new file in place all the same.
    SyncFolder(FolderOf(destination));
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& tempPath, const std::string& target) { return Replace(tempPath, target, false); }

bool ReplaceStateFile(const std::string& tempPath, const std::string& target) { return Replace(tempPath, target, true); }

bool ReplaceFile(const std::string& tempPath, const std::string& target, mode_t mode)
{
    return Replace(tempPath, target, false, &mode);
}

// Writes the whole buffer to a temporary and puts it in the target's place; until the rename the
// target keeps its old content. A size of 0 skips the loop and leaves an empty file.
bool ReplaceFileContents(const std::string& target, const void* data, std::size_t size)
{
    std::string temp;
    const int fd = CreateReplacement(target, temp);
    if (fd < 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    int error = ENOSPC;  // a write that stops short without an error: no room
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done != size)
        detail::NoteWriteError(error);
    // Some file systems report a failed write only at close, so its result decides too whether the
    // temporary may replace the target.
    const bool closed = ::close(fd) == 0;
    if (!closed)
        detail::NoteWriteError(errno);
    if (done != size || !closed) {
        ::unlink(temp.c_str());
        return false;
    }
    return ReplaceFile(temp, target);
}

// "wavs/a.wav" has its journal at "wavs/.a.wav.orbi-journal". The link is resolved first, so a
// file and a link to it share one journal. CleanFolder takes this name apart again, so the two
// must change together.
std::string JournalPath(const std::string& target)
{
    const std::string file = Resolve(target);
    return orbi::PathJoin(FolderOf(file), "." + orbi::PathName(file) + kJournalSuffix);
}

// Undoes an interrupted UpdateInPlace if the target has a journal. kNone means there was nothing
// to do, kBusy that another holds the journal's lock, kDiscarded that the journal was removed
// without being applied. On kFailed the journal stays for a later try.
RecoverResult RecoverFile(const std::string& target)
{
    const std::string file = Resolve(target);
    const std::string journal = JournalPath(file);
    const int jfd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (jfd < 0) {
        if (errno == ENOENT)
            return RecoverResult::kNone;
        SetErrorFromErrno(errno);
        return RecoverResult::kFailed;
    }
    auto finish = [&](RecoverResult r) {
        ::close(jfd);
        return r;
    };
    if (!TryLock(jfd))
        return finish(RecoverResult::kBusy);
    // A save that finished meanwhile has removed the journal this descriptor still holds.
    struct stat held {}, named {};
    if (::fstat(jfd, &held) != 0 || ::stat(journal.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev)
        return finish(RecoverResult::kNone);

    std::vector<BYTE> bytes;
    Journal j;
    auto discard = [&] {
        ::unlink(journal.c_str());
        SyncFolder(FolderOf(file));
        return finish(RecoverResult::kDiscarded);
    };
    if (!ReadWhole(jfd, bytes) || !ParseJournal(bytes, j))
        return discard();  // incomplete: it was flushed before the target was touched
    const int tfd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    // Device and inode tell whether this is still the very file the journal was made for. A save
    // by rename puts a new inode under the same name, and old bytes written into that would damage
    // it.
    if (tfd < 0 || ::fstat(tfd, &st) != 0 || st.st_dev != j.device || st.st_ino != j.inode) {
        const bool gone = tfd < 0 && errno == ENOENT;
        if (tfd >= 0)
            ::close(tfd);
        if (tfd >= 0 || gone)
            return discard();  // the file it belongs to has been replaced or removed
        SetErrorFromErrno(errno);
        return finish(RecoverResult::kFailed);
    }
    const bool restored = PlayBack(tfd, file, j, bytes);
    const int e = errno;
    ::close(tfd);
    if (!restored) {
        SetErrorFromErrno(e);
        return finish(RecoverResult::kFailed);
    }
    if (!detail::Remove(journal)) {
        // The old bytes are back; played back again later they change nothing.
        return finish(RecoverResult::kRestored);
    }
    SyncFolder(FolderOf(file));
    return finish(RecoverResult::kRestored);
}

void CleanFolder(const std::string& folder)
{
    const std::string dir = folder.empty() ? "." : folder;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    // Names are gathered first and handled after closedir, so the folder is not changed while it
    // is being read.
    std::vector<std::string> temps, journals;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (StartsWith(name, kTempPrefix) && EndsWith(name, kTempSuffix) && OwnerGone(name))
            temps.push_back(name);
        else if (name.size() > 1 + std::strlen(kJournalSuffix) && name[0] == '.' && EndsWith(name, kJournalSuffix))
            journals.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : temps) {
        const std::string path = orbi::PathJoin(dir, name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A temporary whose maker has ended can still be locked, for example through a descriptor
        // inherited by a forked child; such a file is left alone.
        if (TryLock(fd))
            ::unlink(path.c_str());
        ::close(fd);
    }
    // Strips the leading dot and the suffix: ".a.wav.orbi-journal" has 19 characters, so 19 - 1 -
    // 13 = 5 are kept, "a.wav". The result is ignored; a journal that is busy or failed waits for
    // the next pass.
    for (const std::string& name : journals)
        RecoverFile(orbi::PathJoin(dir, name.substr(1, name.size() - 1 - std::strlen(kJournalSuffix))));
}

// Copies ranges of `source` into `target` and sets its size to `newSize`. kUnchanged means the
// target has its old content, kDone that the new content is flushed, kPending that rolling back
// did not finish and the journal was left for RecoverFile.
UpdateResult UpdateInPlace(const std::string& target, const std::string& source,
                           const std::vector<RangeCopy>& copies, std::int64_t newSize)
{
    const std::string file = Resolve(target);
    const std::string folder = FolderOf(file);
    const std::string journal = JournalPath(file);
    auto refuse = [&](int e) {
        SetErrorFromErrno(e);
        errno = e;
        return UpdateResult::kUnchanged;
    };
    if (newSize < 0)
        return refuse(EINVAL);
    CleanFolder(folder);  // plays back a journal an earlier save of this file left

    const int tfd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (tfd < 0)
        return refuse(errno);
    const int sfd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (sfd < 0 || ::fstat(tfd, &st) != 0) {
        const int e = errno;
        if (sfd >= 0)
            ::close(sfd);
        ::close(tfd);
        return refuse(e);
    }
    const std::int64_t oldSize = st.st_size;
    // Stays -1 until the journal is opened, so closeAll can be used on the earlier exits too.
    int jfd = -1;
    auto closeAll = [&] {
        ::close(sfd);
        ::close(tfd);
        if (jfd >= 0)
            ::close(jfd);
    };

    // 1. The journal: every byte that will change, and those a shorter size drops.
    Journal j;
    j.device = st.st_dev;
    j.inode = st.st_ino;
    j.oldSize = oldSize;
    j.newSize = newSize;
    for (const RangeCopy& c : copies) {
        if (c.at < 0 || c.length < 0 || c.from < 0)
            return closeAll(), refuse(EINVAL);
        // Only bytes that exist can be saved. With an old size of 100, a copy of 30 bytes at 90
        // records 90 to 100, and a copy at 100 or beyond records nothing; PlayBack's truncation
        // removes what was added past the end.
        const std::int64_t end = std::min(c.at + c.length, oldSize);
        if (end > c.at)
            j.ranges.push_back({c.at, end - c.at, 0});
    }
    if (newSize < oldSize)
        j.ranges.push_back({newSize, oldSize - newSize, 0});

    std::vector<BYTE> bytes(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
    Put64(bytes, j.device);
    Put64(bytes, j.inode);
    Put64(bytes, static_cast<std::uint64_t>(j.oldSize));
    Put64(bytes, static_cast<std::uint64_t>(j.newSize));
    BYTE count[4];
    orbi::riff::PutU32(count, static_cast<DWORD>(j.ranges.size()));
    bytes.insert(bytes.end(), count, count + 4);
    for (Range& r : j.ranges) {
        Put64(bytes, static_cast<std::uint64_t>(r.at));
        Put64(bytes, static_cast<std::uint64_t>(r.length));
        // Recorded here so that rollBack can pass `j` and `bytes` straight to PlayBack without
        // reading the journal again.
        r.journalOffset = static_cast<std::int64_t>(bytes.size());
        bytes.resize(bytes.size() + static_cast<std::size_t>(r.length));
        if (detail::ReadAt(tfd, &bytes[static_cast<std::size_t>(r.journalOffset)], r.length, r.at) != r.length)
            return closeAll(), refuse(errno ? errno : EIO);
    }
    const uLong crc = crc32(0L, bytes.data(), static_cast<uInt>(bytes.size()));
    bytes.insert(bytes.end(), kJournalEnd, kJournalEnd + sizeof kJournalEnd);
    BYTE crcField[4];
    orbi::riff::PutU32(crcField, static_cast<DWORD>(crc));
    bytes.insert(bytes.end(), crcField, crcField + 4);

    // O_EXCL also stops the save when CleanFolder could not play back an earlier journal: that
    // journal still holds the only old bytes and must not be overwritten.
    jfd = ::open(journal.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (jfd < 0)
        return closeAll(), refuse(errno == EEXIST ? EBUSY : errno);  // another save is at work
    TryLock(jfd);
    const std::int64_t total = static_cast<std::int64_t>(bytes.size());
    // Journal and folder entry must both be on disk before the target is first written, or a crash
    // could leave a half-changed target with no journal to find. That is why a failed folder flush
    // counts here, unlike after a rename.
    if (detail::WriteAt(jfd, bytes.data(), total, 0, journal) != total || !detail::Sync(jfd, journal) ||
        !SyncFolder(folder)) {
        const int e = errno ? errno : EIO;
        ::unlink(journal.c_str());
        return closeAll(), refuse(e);
    }

    // 2. The change. From here a failure puts the old bytes back.
    auto rollBack = [&](int e) {
        // The journal is removed only once the old bytes are flushed, and closeAll follows, so its
        // lock is held until the name is gone.
        if (PlayBack(tfd, file, j, bytes) && detail::Remove(journal)) {
            SyncFolder(folder);
            closeAll();
            return refuse(e);
        }
        closeAll();
        SetErrorFromErrno(e);
        errno = e;
        return UpdateResult::kPending;
    };
    std::vector<BYTE> block(static_cast<std::size_t>(kCopyBlockBytes));
    for (const RangeCopy& c : copies) {
        for (std::int64_t done = 0; done < c.length;) {
            // A copy of 150000 bytes goes in blocks of 65536, 65536 and 18928.
            const std::int64_t n = std::min(c.length - done, kCopyBlockBytes);
            if (detail::ReadAt(sfd, block.data(), n, c.from + done) != n)
                return rollBack(errno ? errno : EIO);
            if (detail::WriteAt(tfd, block.data(), n, c.at + done, file) != n)
                return rollBack(errno ? errno : EIO);
            done += n;
        }
    }
    // The target is flushed while the journal still exists; removing the journal first would leave
    // a crash in between with nothing to restore from.
    if ((newSize != oldSize && !detail::Truncate(tfd, newSize, file)) || !detail::Sync(tfd, file))
        return rollBack(errno ? errno : EIO);

    // 3. Done: the journal goes.
    if (!detail::Remove(journal))
        return rollBack(errno ? errno : EIO);
    SyncFolder(folder);  // the new content is on disk; an unflushed folder cannot undo it
    closeAll();
    return UpdateResult::kDone;
}

}  // namespace orbi::riff
