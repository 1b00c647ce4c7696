#include "plugins/converters/kit/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace orbi::conv {

namespace {

CopyFaultHook& FaultHook()
{
    static CopyFaultHook hook;
    return hook;
}

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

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
    if (total == 0)
        return 100;
    if (copied >= total)
        return 100;
    return static_cast<int>(copied * 100 / total);
}

CopyResult CopyFileWithProgress(const std::string& source, const std::string& destination,
                                const CopyProgress& progress)
{
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return {errno};
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return {errno};
    if (!S_ISREG(st.st_mode))
        return {EINVAL};
    const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);

    // The temporary file lies beside the destination, so the rename stays on one file system.
    std::string temp = FolderOf(destination) + "/.orbcopy-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    Fd out(::mkostemp(name.data(), O_CLOEXEC));
    if (out.get() < 0)
        return {errno};
    temp.assign(name.data());
    auto fail = [&](int error) {
        ::unlink(temp.c_str());
        return CopyResult{error};
    };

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
        if (const CopyFaultHook& hook = FaultHook())
            if (const int error = hook(copied))
                return fail(error);
        if (!WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(n)))
            return fail(errno);
        copied += static_cast<std::uint64_t>(n);
        if (progress && !progress(copied, total))
            return fail(ECANCELED);
    }
    if (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::fsync(out.get()) != 0)
        return fail(errno);
    if (::close(out.release()) != 0)
        return fail(errno);
    if (::rename(temp.c_str(), destination.c_str()) != 0)
        return fail(errno);
    return {};
}

}  // namespace orbi::conv
