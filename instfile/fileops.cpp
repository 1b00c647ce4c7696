/*
 * Wraps the system's file calls and the RIFF layer's replacement and recovery for the code that
 * loads and saves. The two queries and the copy report failure through their result alone, while
 * opening a replacement and recovering a save show their own messages, so a caller need not tell
 * the user again.
 */
#include "instfile/fileops.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "instfile/riffchunks.h"
#include "platform/base/base.h"

namespace vox {

namespace {

constexpr std::size_t kCopyBlockBytes = 65536;

// write may take fewer bytes than asked, so the rest is offered again. A result of 0 counts as
// failure, which keeps the loop from spinning without progress.
bool WriteAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

std::uint64_t FileWriteTime(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // Two seconds and 5 nanoseconds give 2000000005.
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

std::int64_t FileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return st.st_size;
}

bool CopyIntoExistingFile(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_TRUNC empties the target at once, so a copy that fails later leaves it incomplete. Without
    // O_CREAT a missing target makes the open fail.
    int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> block(kCopyBlockBytes);
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A negative count is an error; 0 is the end of the source and leaves ok true.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = WriteAll(out, block.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
    // Closing can report a write error that came late, so its result counts towards success.
    if (::close(out) != 0)
        ok = false;
    return ok;
}

HMMIO OpenReplacementFile(const std::string& path, std::string& tempName)
{
    HMMIO h = path.empty() ? nullptr : orbi::riff::OpenReplacement(path, tempName);
    if (!h)
        MessageBoxNoOwnerString("Error opening " + path);
    return h;
}

bool RecoverInterruptedSave(const std::string& path)
{
    switch (orbi::riff::RecoverFile(path)) {
    case orbi::riff::RecoverResult::kRestored:
        MessageBoxNoOwnerString("A save of " + path +
                                " did not finish (the program ended during it).  The file is as it was before that "
                                "save.");
        return true;
    case orbi::riff::RecoverResult::kBusy:
        MessageBoxNoOwnerString(path + " is being saved by another program.  Try again when it has finished.");
        return false;
    case orbi::riff::RecoverResult::kFailed:
        MessageBoxNoOwnerString("A save of " + path +
                                " did not finish, and the file could not be put back as it was before it.  It stays "
                                "as it is until it can be.");
        return false;
    // The remaining results need no message, and the caller may go on.
    default:
        return true;
    }
}

}  // namespace vox
