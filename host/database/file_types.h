// The six file types of the Soundseek database and their indexers: each turns one file on disk
// into a file record (for Orb files with one record per instrument) and the words it is found
// by. Files are only read: Orb files through CKXFile, wave files through CKXWaveFile, old
// performance files by their first byte; no sample data is read, and every reader is closed
// before an indexer returns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/database/keywords.h"
#include "platform/riff/riff.h"
#include "host/database/records.h"
#include "host/database/result_set.h"

class CKXFile;

namespace orbi::db {

class CSoundseekDatabase;

// The grand piano file that is also found by "PIANO", "CONCERT" and "ORBIPIANO" (name compared
// with case).
inline constexpr const char* kGrandPianoFile = "OrbiPiano.orb";

// A reader of INFO texts: true with the text of `id`.
using InfoReader = std::function<bool(FOURCC id, std::string& text)>;
// The words of the INFO fields: IART at level 2, the others at level 1.
std::vector<std::string> CollectInfoKeywords(const InfoReader& reader);

class CSoundseekIndexer {
public:
    explicit CSoundseekIndexer(CSoundseekDatabase* database) : m_database(database) {}
    virtual ~CSoundseekIndexer() = default;

    // Logs, indexes the file and gives the entry the folder record of its folder (made when
    // missing).
    std::unique_ptr<SoundseekIndexEntry> Index(const char* path);
    // 0, kStatusInvalid or kStatusNotValid.
    int GetLastStatus() const { return m_status; }

    virtual std::unique_ptr<SoundseekIndexEntry> IndexFile(const char* path) = 0;
    virtual std::uint32_t PathKey(const char* path);

protected:
    // Status 0 for a path; kStatusInvalid (false) for none.
    bool Start(const char* path);
    // The common steps: time and size, numbers, names. Null (status set) when the file cannot
    // be read or no record number can be had.
    std::unique_ptr<SoundseekFileRecord> MakeFileRecord(const char* path, std::int32_t type, std::int32_t subKind);
    // A keyword set for the file: its INFO words (when given), then its path words.
    std::unique_ptr<SoundseekKeywordSet> PathKeywords(const SoundseekFileRecord& file,
                                                      std::vector<std::string> infoWords);

    CSoundseekDatabase* m_database;
    int m_status = 0;
};

class CWaveIndexer : public CSoundseekIndexer {
public:
    using CSoundseekIndexer::CSoundseekIndexer;
    std::unique_ptr<SoundseekIndexEntry> IndexFile(const char* path) override;
};

class COrbIndexer : public CSoundseekIndexer {
public:
    using CSoundseekIndexer::CSoundseekIndexer;
    std::unique_ptr<SoundseekIndexEntry> IndexFile(const char* path) override;
    // 31 (1.x, none or out of range), 32 (2.x), 33 (3.x), 34 (4.x).
    static std::int32_t VersionClass(CKXFile* reader);
    // The instruments up to the count or the first one that is not there; an all-zero GUID
    // stays all zero (no GUID). Empty, with kStatusInvalid, when no record number can be had.
    std::vector<std::unique_ptr<SoundseekInstrumentRecord>> ListInstruments(CKXFile& reader, std::int32_t file);
    // Reads one instrument's GUID (all zero when it has none) and name; false when the file
    // holds no such instrument.
    static bool ReadInstrument(CKXFile& reader, int index, GUID& guid, std::string& name);
};

// Files indexed on their name alone.
class CNamedFileIndexer : public CSoundseekIndexer {
public:
    CNamedFileIndexer(CSoundseekDatabase* database, std::int32_t type) : CSoundseekIndexer(database), m_type(type) {}
    std::unique_ptr<SoundseekIndexEntry> IndexFile(const char* path) override;
    std::int32_t SubKind() const { return m_type; }

private:
    std::int32_t m_type;
};

class CArtIndexer : public CNamedFileIndexer {
public:
    explicit CArtIndexer(CSoundseekDatabase* database) : CNamedFileIndexer(database, kTypeArticulation) {}
};
class CZrpIndexer : public CNamedFileIndexer {
public:
    explicit CZrpIndexer(CSoundseekDatabase* database) : CNamedFileIndexer(database, kTypePerformance) {}
};
class CCrvIndexer : public CNamedFileIndexer {
public:
    explicit CCrvIndexer(CSoundseekDatabase* database) : CNamedFileIndexer(database, kTypeCrv) {}
};

// Old performance files: valid when the first byte is 5 to 8.
class CPrfIndexer : public CSoundseekIndexer {
public:
    using CSoundseekIndexer::CSoundseekIndexer;
    std::unique_ptr<SoundseekIndexEntry> IndexFile(const char* path) override;
};

class CSoundseekFileTypes {
public:
    explicit CSoundseekFileTypes(CSoundseekDatabase* database);
    CSoundseekFileTypes(const CSoundseekFileTypes&) = delete;
    CSoundseekFileTypes& operator=(const CSoundseekFileTypes&) = delete;

    // Reads the excluded types from DBFilterTypes.
    void LoadFilterTypes();
    // Null with the reason in GetLastStatus: kStatusNotIndexed for a type that is none or left
    // out, else the indexer's status. No path leaves the status as it was.
    std::unique_ptr<SoundseekIndexEntry> IndexFile(const char* path);
    int GetLastStatus() const { return m_status; }
    bool IsExcluded(std::int32_t type) const;

private:
    std::array<std::unique_ptr<CSoundseekIndexer>, kTypeCount> m_indexers;
    TypeFlags m_excluded{};
    int m_status = 0;
};

}  // namespace orbi::db
