/*
 * Writes files under a temporary name and renames them into place, and builds the chunked copy on
 * that. A copy reads the source in blocks, appends each through the pending file, reports
 * progress, then sets the permission bits; only after that does the outer function commit. Errors
 * travel as errno values, so each step saves or restores errno around clean-up calls that could
 * overwrite it.
 */
#include "plugins/converters/kit/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

namespace orbi::conv {

namespace {

CopyFaultHook& FaultHook()
{
    static CopyFaultHook hook;
    return hook;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Six letters or digits, different for each call of the process.
std::string TemporarySuffix()
{
    static std::atomic<std::uint64_t> counter{0};
    // The counter separates calls that read the same clock tick, and the process id separates
    // processes; the mixing below spreads those differences into the low digits that are used.
    std::uint64_t x = counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (static_cast<std::uint64_t>(::getpid()) << 40);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, 'a');
    for (char& c : suffix) {
        // Six base-36 digits allow about 2.2 billion suffixes. A clash with an existing file is
        // still possible, so the caller relies on O_EXCL and a retry.
        c = kChars[x % 36];
        x /= 36;
    }
    return suffix;
}

// Owns one descriptor, so each early return in the copy closes the source. Copying is deleted
// because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

PendingFile::PendingFile(const std::string& folder, const std::string& name) : m_destination(Join(folder, name))
{
    // A slash would move the file out of the folder, and "." and ".." name folders, so only a bare
    // name is taken.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        m_error = errno = EINVAL;
        return;
    }
    // ".<name>.XXXXXX", the name cut so the temporary name stays within a file name's length.
    const std::string stem = "." + name.substr(0, std::min<std::size_t>(name.size(), NAME_MAX - 8)) + ".";
    // Made with O_EXCL and mode 0666 so the process's umask applies as to any new file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // With NAME_MAX at 255 the name is cut to 247 bytes: 1 + 247 + 1 + 6 = 255.
        const std::string path = Join(folder, stem + TemporarySuffix());
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_temporary = path;
            return;
        }
        // Only a name clash is worth another suffix; a missing folder or a full disk would fail
        // again.
        if (errno != EEXIST)
            break;
    }
    m_error = errno;
}

PendingFile::~PendingFile()
{
    Discard();
}

bool PendingFile::Write(const void* data, std::size_t bytes)
{
    return WriteAt(m_end, data, bytes);
}

bool PendingFile::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const auto* p = static_cast<const char*>(data);
    // pwrite may take fewer bytes than asked, so the loop advances until none are left. A zero
    // count sets no errno, hence the EIO.
    while (bytes > 0) {
        const ssize_t n = ::pwrite(m_fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    // Rewriting earlier bytes does not move the append position: after 1000 bytes, 44 bytes
    // written at offset 0 leave m_end at 1000.
    m_end = std::max(m_end, offset);
    return true;
}

bool PendingFile::Commit()
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    // The data is flushed before the rename, so the final name is not given to contents still
    // waiting to be written. The first error is kept, and the descriptor is closed either way.
    int error = ::fsync(m_fd) == 0 ? 0 : errno;
    if (::close(m_fd) != 0 && !error)
        error = errno;
    m_fd = -1;
    if (!error && ::rename(m_temporary.c_str(), m_destination.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(m_temporary.c_str());
    // With the path and descriptor cleared, the destructor's Discard does nothing. errno is set
    // last because unlink may have changed it.
    m_temporary.clear();
    errno = error;
    return error == 0;
}

void PendingFile::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

bool CopyResult::Cancelled() const
{
    return error == ECANCELED;
}

CopyFaultHook SetCopyFaultHook(CopyFaultHook hook)
{
    CopyFaultHook old = std::move(FaultHook());
    FaultHook() = std::move(hook);
    return old;
}

int CopyPercent(std::uint64_t copied, std::uint64_t total)
{
    // Division rounds down, so 100 means complete: 299999 of 300000 gives 99. A source that grew
    // during the copy also stays at 100.
    if (total == 0 || copied >= total)
        return 100;
    return static_cast<int>(copied * 100 / total);
}

CopyResult CopyIntoPending(const std::string& source, PendingFile& target, const CopyProgress& progress)
{
    // The error arrives by value, read before Discard runs its own system calls.
    const auto fail = [&](int error) {
        target.Discard();
        return CopyResult{error};
    };
    // EBADF covers a target already committed or discarded, which has no descriptor and no
    // recorded error.
    if (!target.Ok())
        return {target.Error() ? target.Error() : EBADF};
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL);
    // Used for progress only; the loop reads until end of file, whatever size was reported here.
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);

    if (progress && !progress(0, total))
        return fail(ECANCELED);
    std::vector<char> buffer(kCopyChunkBytes);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        // Asked before the write, so a simulated failure leaves this chunk out of the target.
        if (const CopyFaultHook& hook = FaultHook())
            if (const int error = hook(copied))
                return fail(error);
        if (!target.Write(buffer.data(), static_cast<std::size_t>(n)))
            return fail(errno);
        copied += static_cast<std::uint64_t>(n);
        if (progress && !progress(copied, total))
            return fail(ECANCELED);
    }
    // The permission bits only: set-user-ID and the like are not taken from outside media.
    if (::fchmod(target.Fd(), st.st_mode & 0777) != 0)
        return fail(errno);
    return {};
}

CopyResult CopyFileWithProgress(const std::string& source, const std::string& destination,
                                const CopyProgress& progress)
{
    const std::size_t slash = destination.rfind('/');
    // "a.wav" goes to ".", "/a.wav" to "/", and "/x/a.wav" to "/x".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : destination.substr(0, slash);
    PendingFile target(folder, slash == std::string::npos ? destination : destination.substr(slash + 1));
    const CopyResult result = CopyIntoPending(source, target, progress);
    if (!result.Ok())
        return result;
    if (!target.Commit())
        return {errno};
    return {};
}

}  // namespace orbi::conv
