#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "host/core/util/file_io.h"
#include "host/core/util/utilities.h"
#include "host/core/util/version_block.h"

namespace {

OsFlags ReadOsFlags()
{
    OsFlags flags;
    struct utsname u {};
    if (::uname(&u) == 0) {
        flags.version.systemName = u.sysname;
        flags.version.release = u.release;
        flags.version.version = u.version;
        flags.version.machine = u.machine;
        ParseKernelRelease(flags.version.release, flags.version);
    }
    return flags;
}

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

// A whole, well-formed block at `offset`.
bool ReadBlock(int fd, std::uint64_t offset, OrbiVersionBlock& block)
{
    if (orbihost::ReadFileAt(fd, offset, &block, sizeof block) != sizeof block)
        return false;
    const OrbiVersionBlock& b = block;
    return std::memcmp(b.tag, kVersionBlockTag, sizeof b.tag) == 0 && b.blockSize == sizeof(OrbiVersionBlock) &&
           b.fixed.dwSignature == kFixedFileInfoSignature && b.strings[sizeof b.strings - 1] == '\0';
}

}  // namespace

void ParseKernelRelease(std::string_view release, OsVersionInfo& info)
{
    DWORD* fields[] = {&info.majorVersion, &info.minorVersion, &info.buildNumber};
    for (DWORD* f : fields)
        *f = 0;
    std::size_t pos = 0;
    for (DWORD* f : fields) {
        if (pos >= release.size() || !std::isdigit(static_cast<unsigned char>(release[pos])))
            return;
        DWORD v = 0;
        while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos])) && v < 100000000)
            v = v * 10 + static_cast<DWORD>(release[pos++] - '0');
        *f = v;
        if (pos >= release.size() || release[pos] != '.')
            return;
        ++pos;
    }
}

const OsFlags& GetOsFlags()
{
    static const OsFlags flags = ReadOsFlags();
    return flags;
}

const char* GetBuildVersion() { return ORBI_VERSION; }

bool CFileVersionInfo::Load(const std::string& path)
{
    m_fixed = VS_FIXEDFILEINFO{};
    m_language = 0;
    m_codePage = 1252;
    m_block.clear();

    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    // Scan for the tag in steps that overlap by the tag's length less one.
    constexpr std::size_t kStep = 64 * 1024;
    constexpr std::size_t kOverlap = sizeof kVersionBlockTag - 1;
    std::vector<char> buf(kStep + kOverlap);
    off_t base = 0;
    std::size_t held = 0;
    for (;;) {
        const std::size_t n = orbihost::ReadFileAt(fd.get(), static_cast<std::uint64_t>(base) + held, buf.data() + held, kStep);
        held += n;
        for (std::size_t i = 0; i + sizeof kVersionBlockTag <= held; ++i) {
            const char* hit = static_cast<const char*>(
                std::memchr(buf.data() + i, kVersionBlockTag[0], held - i - sizeof kVersionBlockTag + 1));
            if (!hit)
                break;
            i = static_cast<std::size_t>(hit - buf.data());
            OrbiVersionBlock block;
            if (std::memcmp(hit, kVersionBlockTag, sizeof kVersionBlockTag) == 0 &&
                ReadBlock(fd.get(), static_cast<std::uint64_t>(base) + i, block)) {
                const BYTE* raw = reinterpret_cast<const BYTE*>(&block);
                m_block.assign(raw, raw + sizeof block);
                m_fixed = block.fixed;
                m_language = block.language;
                m_codePage = block.codePage;
                return true;
            }
        }
        if (n == 0)
            return false;
        const std::size_t keep = std::min(held, kOverlap);
        std::memmove(buf.data(), buf.data() + held - keep, keep);
        base += static_cast<off_t>(held - keep);
        held = keep;
    }
}

std::string CFileVersionInfo::GetString(std::string_view key) const
{
    if (m_block.size() != sizeof(OrbiVersionBlock) || key.empty())
        return {};
    const char* p = reinterpret_cast<const char*>(m_block.data()) + offsetof(OrbiVersionBlock, strings);
    const char* const end = p + kVersionBlockStringBytes;
    while (p < end && *p) {
        const std::string_view name(p, ::strnlen(p, static_cast<std::size_t>(end - p)));
        const char* value = p + name.size() + 1;
        if (value >= end)
            break;
        const std::string_view text(value, ::strnlen(value, static_cast<std::size_t>(end - value)));
        if (name == key)
            return std::string(text);
        p = value + text.size() + 1;
    }
    return {};
}

bool GetDllVersion(const char* library, DLLVERSIONINFO* info)
{
    if (!library || !info)
        return false;
    void* module = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    using DllGetVersionProc = LONG (*)(DLLVERSIONINFO*);
    auto proc = reinterpret_cast<DllGetVersionProc>(::dlsym(module, "DllGetVersion"));
    bool ok = false;
    if (proc) {
        *info = DLLVERSIONINFO{};
        info->cbSize = sizeof(DLLVERSIONINFO);
        ok = proc(info) == 0;
    }
    ::dlclose(module);
    return ok;
}
