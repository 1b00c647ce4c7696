// The version block's reader.
#include "platform/version/version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns a descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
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

// Up to `size` bytes at `offset`, short only at the end of the file.
std::size_t ReadAt(int fd, std::uint64_t offset, void* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // pread leaves the file position alone, so ReadBlock can read elsewhere without disturbing
        // the scan in Load.
        const ssize_t n = ::pread(fd, static_cast<char*>(data) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // An error ends the loop as end of file does; callers see only the count.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// A whole, well-formed block at `offset`.
bool ReadBlock(int fd, std::uint64_t offset, OrbiVersionBlock& block)
{
    if (ReadAt(fd, offset, &block, sizeof block) != sizeof block)
        return false;
    const OrbiVersionBlock& b = block;
    // The tag's bytes can also occur outside a block, so size and signature must match too. The
    // final NUL guarantees that each string GetString walks ends inside the array.
    return std::memcmp(b.tag, kVersionBlockTag, sizeof b.tag) == 0 && b.blockSize == sizeof(OrbiVersionBlock) &&
           b.fixed.dwSignature == kFixedFileInfoSignature && b.strings[sizeof b.strings - 1] == '\0';
}

}  // namespace

bool CFileVersionInfo::Load(const std::string& path)
{
    // Reset first, so a failed Load leaves the defaults and not the previous file's values.
    m_fixed = VS_FIXEDFILEINFO{};
    m_language = 0;
    m_codePage = 1252;
    m_block.clear();

    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; S_ISREG then
    // refuses it.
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
        // base is the file offset of buf[0], so base + held is the first byte not yet read. At
        // most kOverlap bytes are held here, so a full step fits.
        const std::size_t n = ReadAt(fd.get(), static_cast<std::uint64_t>(base) + held, buf.data() + held, kStep);
        held += n;
        for (std::size_t i = 0; i + sizeof kVersionBlockTag <= held; ++i) {
            // Search only the positions where a whole tag still fits; the loop condition keeps
            // this length at least 1.
            const char* hit = static_cast<const char*>(
                std::memchr(buf.data() + i, kVersionBlockTag[0], held - i - sizeof kVersionBlockTag + 1));
            if (!hit)
                break;
            i = static_cast<std::size_t>(hit - buf.data());
            OrbiVersionBlock block;
            // The block is read afresh from the file because it may extend past the buffer. If it
            // fails the checks, the scan resumes one byte after this hit.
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
        // Keeping 15 bytes catches a 16-byte tag split across two reads, yet never tests one
        // twice. After a first full read of 65536 bytes, base becomes 65521 and the next read
        // starts at 65536.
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
    // An empty key ends the list, which is why an empty search key is refused above.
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

namespace orbi {

std::optional<FileVersion> ParseVersionText(std::string_view text)
{
    FileVersion v{};
    std::size_t part = 0, pos = 0;
    for (;;) {
        // Each part must start with a digit, which refuses empty parts, signs, blanks and a
        // trailing dot. A fifth part stops here as well.
        if (part == v.size() || pos >= text.size() || text[pos] < '0' || text[pos] > '9')
            return std::nullopt;
        std::uint32_t n = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            n = n * 10 + static_cast<std::uint32_t>(text[pos++] - '0');
            // Checked after each digit, so n never exceeds 655359 and cannot overflow, however
            // long the text. Leading zeros are accepted.
            if (n > 0xFFFF)
                return std::nullopt;
        }
        v[part++] = static_cast<std::uint16_t>(n);
        if (pos == text.size())
            return v;
        if (text[pos++] != '.')
            return std::nullopt;
    }
}

std::optional<FileVersion> ReadFileVersion(const std::string& path)
{
    CFileVersionInfo info;
    if (!info.Load(path))
        return std::nullopt;
    // A missing key gives an empty string, which the parser refuses, so that case also returns
    // none.
    return ParseVersionText(info.GetString("FileVersion"));
}

}  // namespace orbi
