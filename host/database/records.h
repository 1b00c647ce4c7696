// The sound database's records: the common record every folder, file and instrument node of
// the loader tree carries (it begins with the tree's item record), and its kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/comp/loader_item.h"
#include "platform/base/base.h"

// A file time: 100-ns intervals since 1601-01-01 UTC, in two halves.
struct FILETIME {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

namespace orbi::db {

// Record numbers: handed out from kFirstNumber up; kRootNumber is "My Computer"; kNone ends
// every id walk and stands for no record.
inline constexpr std::int32_t kNone = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t kRootNumber = static_cast<std::int32_t>(0x80000001u);
inline constexpr std::int32_t kFirstNumber = static_cast<std::int32_t>(0x80000002u);

// File-type codes (a file record's kind).
inline constexpr std::int32_t kTypeArticulation = 20;
inline constexpr std::int32_t kTypeOrb = 30;
inline constexpr std::int32_t kTypeCrv = 40;
inline constexpr std::int32_t kTypePerformance = 50;
inline constexpr std::int32_t kTypeOldPerformance = 60;
inline constexpr std::int32_t kTypeWave = 70;
// Other record kinds.
inline constexpr std::int32_t kKindInstrument = 500;
inline constexpr std::int32_t kKindFolder = 1000;
inline constexpr std::int32_t kKindRoot = 10000;

// The results of the database's file operations.
enum SoundseekStatus : int {
    kStatusInvalid = 0xF001,     // no path, a path too long, or a file that cannot be read
    kStatusNotValid = 0xF003,    // not a valid file of its type
    kStatusDuplicateGuid = 0xF004,  // an instrument GUID another file holds
    kStatusAdded = 0xF006,
    kStatusRewritten = 0xF007,
    kStatusRemoved = 0xF008,
    kStatusNotIndexed = 0xF009,
};

#pragma pack(push, 1)
// The common record. The loader tree hands its item data around as a LoaderItemRecord, so the
// item record stays first and no kind adds virtual functions.
struct SoundseekRecord {
    LoaderItemRecord item{};  // item.name: the short name (folders, roots), zeroed in files
    std::int32_t subKind = 0;
    std::int32_t kind = 0;
    std::uint8_t hasChildren = 0;
    std::uint8_t expanded = 0;

    // Copies the start of `name` into the 64-byte short name, cut on a character boundary
    // and terminated.
    void SetShortName(std::string_view name);
    // Flips the expanded flag; true when the record was expanded before.
    bool ToggleExpanded();
    // The file kinds 20 to 70.
    bool IsFile() const;
};
#pragma pack(pop)
static_assert(offsetof(SoundseekRecord, item) == 0 && offsetof(SoundseekRecord, subKind) == 84 &&
              offsetof(SoundseekRecord, kind) == 88 && offsetof(SoundseekRecord, hasChildren) == 92 &&
              offsetof(SoundseekRecord, expanded) == 93 && sizeof(SoundseekRecord) == 94);

struct SoundseekFileRecord;

struct SoundseekInstrumentRecord : SoundseekRecord {
    SoundseekInstrumentRecord()
    {
        kind = kKindInstrument;
        subKind = kKindInstrument;
    }
    SoundseekFileRecord* file = nullptr;  // the file record holding it (not owned)
    std::string name;
    std::int32_t index = 0;       // the instrument's index in its file
    std::int32_t parentId = kNone;  // the file's record number
    std::int32_t id = kNone;
    GUID guid{};
};

struct SoundseekFileRecord : SoundseekRecord {
    std::uint32_t pathKey = 0;  // CRC of the path
    FILETIME fileTime{};
    std::string path;
    std::string fileName;
    std::int32_t id = kNone;
    std::int32_t parentId = kNone;  // the folder's record number
    std::int32_t size = 0;          // low 32 bits
    std::int32_t reserved = -1;
    std::int32_t typeCode = 0;
    std::int32_t rootId = kRootNumber;
    std::vector<std::unique_ptr<SoundseekInstrumentRecord>> children;

    // Takes an instrument; sets hasChildren and the instrument's file pointer.
    void AddChild(std::unique_ptr<SoundseekInstrumentRecord> instrument);
};

struct SoundseekFolderRecord : SoundseekRecord {
    SoundseekFolderRecord()
    {
        kind = kKindFolder;
        subKind = kKindFolder;
    }
    std::int32_t parentId = kNone;
    std::int32_t id = kNone;
    std::string path;  // ends with '/'
    std::vector<std::int32_t> children;

    const std::string& Name() const { return m_name; }
    // Keeps the name and its start in the short name.
    void SetName(std::string_view name);

private:
    std::string m_name;
};

struct SoundseekRootRecord : SoundseekRecord {
    SoundseekRootRecord();
    std::int32_t id = kRootNumber;
    std::string name;
};

// Whether a GUID is all zero (an instrument without one).
bool IsNoGuid(const GUID& guid);

// The longest start of `text` of at most `bytes` bytes that ends on a UTF-8 character boundary.
std::string_view CutUtf8(std::string_view text, std::size_t bytes);

}  // namespace orbi::db
