#include "plugins/converters/kit/file_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orbi::conv {
namespace {

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

}  // namespace

PendingFile::PendingFile(const std::string& folder, const std::string& name) : m_destination(Join(folder, name))
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return;
    }
    std::string pattern = Join(folder, "." + name + ".XXXXXX");
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back(0);
    m_fd = ::mkostemp(text.data(), O_CLOEXEC);
    if (m_fd < 0)
        return;
    m_temporary = text.data();
    // Readable as a normal new file would be (mkostemp makes 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd, 0666 & ~mask);
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Write(const void* data, std::size_t bytes)
{
    return WriteAt(m_end, data, bytes);
}

bool PendingFile::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const char*>(data);
    while (m_fd >= 0 && bytes > 0) {
        const ssize_t n = ::pwrite(m_fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    if (m_fd >= 0)
        m_end = std::max(m_end, offset);
    return m_fd >= 0;
}

bool PendingFile::Commit()
{
    if (m_fd < 0)
        return false;
    const bool synced = ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!synced || !closed || ::rename(m_temporary.c_str(), m_destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        errno = error;
        return false;
    }
    m_temporary.clear();
    return true;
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

CopyResult CopyIntoPending(const std::string& source, PendingFile& out, const CopyProgress& progress,
                           std::size_t chunkBytes)
{
    if (!out.Ok())
        return CopyResult::kDestinationFailed;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return CopyResult::kSourceFailed;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return CopyResult::kSourceFailed;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
    std::vector<char> buffer(chunkBytes ? chunkBytes : kCopyChunkBytes);
    std::uint64_t done = 0;
    CopyResult result = CopyResult::kCopied;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = CopyResult::kSourceFailed;
            break;
        }
        if (n == 0)
            break;
        if (!out.Write(buffer.data(), static_cast<std::size_t>(n))) {
            result = CopyResult::kDestinationFailed;
            break;
        }
        done += static_cast<std::uint64_t>(n);
        if (progress && !progress(done, total)) {
            result = CopyResult::kCancelled;
            break;
        }
    }
    ::close(in);
    if (result != CopyResult::kCopied)
        out.Discard();
    return result;
}

CopyResult CopyFileChunked(const std::string& source, const std::string& folder, const std::string& name,
                           const CopyProgress& progress, std::size_t chunkBytes)
{
    if (::access(source.c_str(), R_OK) != 0)
        return CopyResult::kSourceFailed;
    PendingFile out(folder, name);
    if (!out.Ok())
        return CopyResult::kDestinationFailed;
    const CopyResult result = CopyIntoPending(source, out, progress, chunkBytes);
    if (result != CopyResult::kCopied)
        return result;
    return out.Commit() ? CopyResult::kCopied : CopyResult::kDestinationFailed;
}

}  // namespace orbi::conv
