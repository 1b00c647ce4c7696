/*
 * Converts wave collections between a binary file and a list of key and path entries. The layout
 * is a header that starts with the entry count, followed by fixed-size records of a little-endian
 * key and a zero-terminated path. Reading loads the bytes and hands them to ParseDwc, while
 * writing runs SerializeDwc first and touches the file only if that succeeds. Output arguments are
 * assigned only on success, so a caller's list survives an error.
 */
#include "host/ports/pages/dwc_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/base.h"
#include "platform/riff/riff.h"

namespace orbi::host::pages {

namespace {

std::int32_t ReadI32(const std::uint8_t* p)
{
    // Assembling unsigned bytes makes the result independent of the host's byte order and avoids
    // shifting into a sign bit. Bytes 3C 00 00 00 give 60, and four FF bytes give -1.
    const std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[3]} << 24;
    return static_cast<std::int32_t>(v);
}

void WriteU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A tail this short may be missing from the last entry.
constexpr std::size_t kMissingTailAllowed = 8;

}  // namespace

DwcStatus ParseDwc(const std::uint8_t* data, std::size_t size, std::vector<DwcEntry>& entries)
{
    if (!data || size < kDwcHeaderBytes)
        return DwcStatus::kTooShort;
    const std::int32_t count = ReadI32(data);
    // Checked before the count is used for size arithmetic and for reserving memory.
    if (count < 0 || count > kDwcMaxEntries)
        return DwcStatus::kBadCount;
    const std::size_t n = static_cast<std::size_t>(count);
    const std::size_t end = kDwcHeaderBytes + kDwcEntryBytes * n;
    // Surplus bytes after the last entry are accepted and ignored.
    if (n > 0 && size + kMissingTailAllowed < end)
        return DwcStatus::kTooShort;

    std::vector<DwcEntry> read;
    read.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Zero-filled, so a tail missing from the last record reads as zeros.
        std::uint8_t record[kDwcEntryBytes] = {};
        const std::size_t at = kDwcHeaderBytes + kDwcEntryBytes * i;
        const std::size_t have = at >= size ? 0 : std::min(kDwcEntryBytes, size - at);
        std::memcpy(record, data + at, have);
        record[kDwcEntryBytes - 1] = 0;  // the path's byte 259 always ends it
        DwcEntry e;
        e.key = ReadI32(record);
        const char* path = reinterpret_cast<const char*>(record + 4);
        e.path = orbi::TranslateWindowsPath(std::string(path, strnlen(path, kDwcPathBytes)));
        read.push_back(std::move(e));
    }
    entries = std::move(read);
    return DwcStatus::kOk;
}

DwcStatus SerializeDwc(const std::vector<DwcEntry>& entries, std::vector<std::uint8_t>& bytes)
{
    if (entries.size() > static_cast<std::size_t>(kDwcMaxEntries))
        return DwcStatus::kBadCount;
    // A path must leave room for its terminator, and an embedded zero would cut it short on
    // reading. Both are refused before any output is built.
    for (const DwcEntry& e : entries)
        if (e.path.size() >= kDwcPathBytes || e.path.find('\0') != std::string::npos)
            return DwcStatus::kPathTooLong;
    // The zero fill supplies each path's terminator and padding, so only the path's own bytes are
    // copied below.
    std::vector<std::uint8_t> out(kDwcHeaderBytes + kDwcEntryBytes * entries.size(), 0);
    WriteU32(out.data(), static_cast<std::uint32_t>(entries.size()));
    // The second header word holds the byte length of all records; ParseDwc does not use it.
    WriteU32(out.data() + 4, static_cast<std::uint32_t>(kDwcEntryBytes * entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* at = out.data() + kDwcHeaderBytes + kDwcEntryBytes * i;
        WriteU32(at, static_cast<std::uint32_t>(entries[i].key));
        std::memcpy(at + 4, entries[i].path.data(), entries[i].path.size());
    }
    bytes = std::move(out);
    return DwcStatus::kOk;
}

DwcStatus ReadDwcFile(const std::string& path, std::vector<DwcEntry>& entries)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? DwcStatus::kNotFound : DwcStatus::kUnreadable;
    struct stat st {};
    // A folder can be opened read-only as well, so the type is checked on the open descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return DwcStatus::kUnreadable;
    }
    // No more than the largest file the count allows.
    constexpr std::size_t kMaxBytes = kDwcHeaderBytes + kDwcEntryBytes * static_cast<std::size_t>(kDwcMaxEntries);
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kMaxBytes);
    std::vector<std::uint8_t> bytes(want);
    std::size_t got = 0;
    // A read may deliver less than asked or be interrupted by a signal, so it repeats until the
    // buffer is full or the file ends.
    while (got < want) {
        const ssize_t n = ::read(fd, bytes.data() + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return DwcStatus::kUnreadable;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Passes the bytes actually read, since the file may have shrunk after its size was taken.
    return ParseDwc(bytes.data(), got, entries);
}

DwcStatus WriteDwcFile(const std::string& path, const std::vector<DwcEntry>& entries)
{
    std::vector<std::uint8_t> bytes;
    const DwcStatus status = SerializeDwc(entries, bytes);
    if (status != DwcStatus::kOk)
        return status;
    return orbi::riff::ReplaceFileContents(path, bytes.data(), bytes.size()) ? DwcStatus::kOk : DwcStatus::kWriteFailed;
}

}  // namespace orbi::host::pages
