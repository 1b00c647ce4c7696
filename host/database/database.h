// The Soundseek database manager: the store, the type table and the file services together,
// and the services for one file: record numbers, folder records for a path, the index words,
// adding, updating and removing a file's records. One instance is current at a time, reached
// through Current() (null when there is none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/database/file_services.h"
#include "host/database/file_types.h"
#include "host/database/keywords.h"
#include "host/database/records.h"
#include "host/database/result_set.h"
#include "host/database/search.h"
#include "host/database/store.h"

namespace orbi::db {

// Rounds of the duplicate-GUID repair of one add.
inline constexpr int kMaxGuidRounds = 52;

class CSoundseekDatabase {
public:
    // With `services` the database uses that object (it must outlive the database); without,
    // its own. Reads DBLogging.
    explicit CSoundseekDatabase(CFileServicesBase* services = nullptr);
    ~CSoundseekDatabase();
    CSoundseekDatabase(const CSoundseekDatabase&) = delete;
    CSoundseekDatabase& operator=(const CSoundseekDatabase&) = delete;

    static CSoundseekDatabase* Current();

    CSoundseekStore& Store() { return *m_store; }
    CSoundseekFileTypes& FileTypes() { return *m_types; }
    CFileServicesBase& Services() { return *m_services; }

    // The counter file ($ORBI_HOME/db/crvnum.dat).
    static std::string CounterPath();
    // The next record number, kept in the counter file (4 bytes, little-endian, the last number
    // handed out; first kFirstNumber). A counter of 1 to 3 bytes is reseeded from the largest
    // number in the store. kNone (logged) when the file cannot be opened.
    std::int32_t NextRecordNumber();

    std::int32_t FindFileByPath(const char* path);
    // The record number of the folder holding `path`, kNone when the store has none.
    std::int32_t FindFolderOfPath(const char* path);
    // The folder record of the path's folder, making the records of every missing folder of its
    // chain down from the drive's folder ("(X:)", parent kRootNumber). Null when there is none.
    std::unique_ptr<SoundseekFolderRecord> GetFolderForPath(const char* path);
    std::unique_ptr<SoundseekFolderRecord> LoadFolder(std::int32_t number);
    std::unique_ptr<SoundseekFileRecord> LoadFileRecord(std::int32_t number);
    std::unique_ptr<SoundseekFileRecord> LoadFileRecordFor(const ResultEntry& entry);
    std::unique_ptr<CResultSet> ListFolderFiles(std::int32_t folder, int type, int typeMode, bool wholeFiles);
    static std::unique_ptr<SoundseekRootRecord> NewRootRecord();
    static std::int32_t GetRootNumber() { return kRootNumber; }

    static std::vector<std::string> TokenizeKeywords(std::string_view text, int level)
    {
        return orbi::db::TokenizeKeywords(text, level);
    }
    static int ClassifyWord(std::string_view& token) { return orbi::db::ClassifyWord(token); }
    static bool IsIndexableWord(std::string_view word, int level) { return orbi::db::IsIndexableWord(word, level); }

    // Indexes the file and stores it: kStatusAdded, kStatusRewritten, kStatusInvalid,
    // kStatusNotValid, kStatusNotIndexed, kStatusDuplicateGuid or a store error. Instrument GUIDs
    // another file holds are replaced in this file when that file is still there (a regular
    // file the user owns, not reached through a link, not the same file; its mode kept); when
    // it is gone, its records go.
    int AddFile(const char* path);
    int UpdateFile(const char* path) { return AddFile(path); }
    // kStatusRemoved, 0 for a path not held, kStatusInvalid for none.
    int RemoveFile(const char* path);
    int ReindexFile(const char* path);
    bool GetRecordPath(const GUID& guid, char* buffer, std::size_t size);
    int GetInstrumentIndex(const GUID& guid);

    // Search.
    // Turns a search line into the context's tokens: keywords, operators, sets, the first file
    // type; ignored words are reported; a token longer than kMaxKeyword characters ends the
    // line; a line without a file type clears the one the context had.
    static void ParseQuery(std::string_view text, CSoundseekSearch& search);
    // The folder-number list: `folder` and every folder below it.
    void CollectScopeFolders(std::int32_t folder);
    const std::vector<std::int32_t>& ScopeFolders() const { return m_scopeFolders; }
    // The files of every folder of the folder-number list that pass the type filter.
    std::unique_ptr<CResultSet> ListScopeFiles(int type, int typeMode, bool wholeFiles);
    // Runs the parsed line over the context's scope: its scope set built when stale, its words
    // looked up and combined. The context's result, or null (an empty scope, nothing matched).
    CResultSet* RunSearch(CSoundseekSearch& search);
    // The database changed under the current view (a spy scan): the next search reloads its
    // scope.
    void SetFolderListStale() { m_folderListStale = true; }
    bool FolderListStale() const { return m_folderListStale; }

    bool Logging() const { return m_logging; }
    // While logging: text, ":\n\t" with withPath, the path and "\n" when given, "\n" with
    // extraNewline, appended to db/error.log.
    void Log(const char* path, const char* text, bool withPath, bool extraNewline);

private:
    // Gives each instrument of the file at `path` a fresh GUID; false when the file may not or
    // cannot be written.
    bool RenewGuids(const std::string& path, const std::string& otherPath);

    std::unique_ptr<CSoundseekFileServices> m_ownServices;
    CFileServicesBase* m_services;
    std::unique_ptr<CSoundseekStore> m_store;
    std::unique_ptr<CSoundseekFileTypes> m_types;
    bool m_logging = false;
    std::vector<std::int32_t> m_scopeFolders;
    std::int32_t m_scopeFoldersOf = kNone;  // the folder the list was collected from
    bool m_folderListStale = false;
};

}  // namespace orbi::db
