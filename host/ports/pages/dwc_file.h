// Distributed Wave Collection files (".dwc"): the wave palette of a Distributed Wave page as
// {key, wave file path} entries. Little-endian: an 8-byte header {entry count n (signed),
// entry area size 264 n}, then n entries {key (signed), path of 260 bytes, terminated,
// zero-filled}. Read and written whole by this code; every read is bounded by the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orbi::host::pages {

#pragma pack(push, 1)
struct DwcHeader {
    std::int32_t count;       // +0 entries
    std::uint32_t areaBytes;  // +4 264 x count
};
struct DwcEntryRecord {
    std::int32_t key;  // +0 MIDI note; outside 0-119 the wave goes to any free key
    char path[260];    // +4 terminated, the rest zero
};
#pragma pack(pop)
static_assert(sizeof(DwcHeader) == 8);
static_assert(offsetof(DwcHeader, count) == 0 && offsetof(DwcHeader, areaBytes) == 4);
static_assert(sizeof(DwcEntryRecord) == 264);
static_assert(offsetof(DwcEntryRecord, key) == 0 && offsetof(DwcEntryRecord, path) == 4);

inline constexpr std::size_t kDwcHeaderBytes = sizeof(DwcHeader);
inline constexpr std::size_t kDwcEntryBytes = sizeof(DwcEntryRecord);
inline constexpr std::size_t kDwcPathBytes = sizeof(DwcEntryRecord::path);
// The most entries a file may declare (a palette is a few hundred waves at most).
inline constexpr std::int32_t kDwcMaxEntries = 65536;

struct DwcEntry {
    int key = 0;
    std::string path;
};

enum class DwcStatus {
    kOk,
    kNotFound,     // no such file
    kUnreadable,   // it could not be opened or read
    kTooShort,     // shorter than its header, or than its entries (up to 8 missing bytes allowed)
    kBadCount,     // a negative count, or more than kDwcMaxEntries
    kPathTooLong,  // (writing) a path that does not fit its 260 bytes with the terminator
    kWriteFailed,
};

// Parses the bytes of a file. A file may end up to 8 bytes before the end of its last entry
// (those bytes read as zeros). A path without terminator in its field is cut at byte 259.
// Paths of old files are translated to POSIX paths. `entries` is changed only on kOk.
DwcStatus ParseDwc(const std::uint8_t* data, std::size_t size, std::vector<DwcEntry>& entries);

// The file's bytes for the entries; kPathTooLong (and nothing) when a path does not fit.
DwcStatus SerializeDwc(const std::vector<DwcEntry>& entries, std::vector<std::uint8_t>& bytes);

// Reads and parses a file; `entries` is changed only on kOk.
DwcStatus ReadDwcFile(const std::string& path, std::vector<DwcEntry>& entries);
// Writes a file through a new file renamed over the old one: the old file stays whole until
// the new one is complete.
DwcStatus WriteDwcFile(const std::string& path, const std::vector<DwcEntry>& entries);

}  // namespace orbi::host::pages
