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
constexpr int kMaxReplacementTries = 1000;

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
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = WriteAll(out, block.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    return ok;
}

HMMIO CreateReplacementFile(const std::string& path, std::string& tempName)
{
    const std::string folder = orbi::PathFolder(path);
    const std::string prefix = ".vox-" + std::to_string(::getpid()) + "-";
    for (int n = 0; n < kMaxReplacementTries; ++n) {
        tempName = orbi::PathJoin(folder, prefix + std::to_string(n) + ".tmp");
        if (HMMIO h = mmioOpen(tempName.c_str(), MMIO_CREATE | MMIO_EXCLUSIVE | MMIO_READWRITE))
            return h;
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    tempName.clear();
    return nullptr;
}

HMMIO OpenReplacementFile(const std::string& path, std::string& tempName)
{
    HMMIO h = path.empty() ? nullptr : CreateReplacementFile(path, tempName);
    if (!h)
        MessageBoxNoOwnerString("Error opening " + path);
    return h;
}

}  // namespace vox
