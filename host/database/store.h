// The Soundseek store: the sound database's six tables in one SQLite file,
// $ORBI_HOME/db/soundseek.db, and every operation the database manager asks of them.
//
//   ins    one row per instrument of an indexed instrument file
//   fpo    one row per indexed file
//   dro    one row per folder
//   drc    the folder tree: each folder's link to its parent
//   kwo    one row per distinct keyword (upper case)
//   kwtrn  keyword links: keyword, file, instrument (kNone: the file as a whole)
//
// Each operation runs in one section (a transaction, or a savepoint inside an outer section)
// and is rolled back whole when it fails. Outside text reaches SQL only as bound parameters.
// Answers: 0 success; 101 no such row; 26 the file is corrupt or no database; 1000 folder not
// removed; 2000 version mismatch; the SoundseekStatus codes; other SQLite result codes as
// they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/database/file_services.h"
#include "host/database/records.h"
#include "host/database/result_set.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orbi::db {

inline constexpr int kNoRow = 101;
inline constexpr int kCorrupt = 26;
inline constexpr int kNotRemoved = 1000;
inline constexpr int kVersionMismatch = 2000;
inline constexpr int kConflict = 19;  // a number already held by another row
inline constexpr int kNotOpen = 21;
// Another process holds the file's lock (SQLite's SQLITE_BUSY and SQLITE_LOCKED).
inline constexpr int kLocked = 5;
inline constexpr int kLockedTable = 6;
inline bool IsLockedCode(int rc) { return rc == kLocked || rc == kLockedTable; }
// The file could not be written (SQLite's SQLITE_FULL and SQLITE_IOERR): the disk full, or failing.
inline constexpr int kDiskFull = 13;
inline constexpr int kIoError = 10;
inline bool IsWriteFailureCode(int rc) { return rc == kDiskFull || rc == kIoError; }

// The longest one section waits for a lock another process holds, in milliseconds: a write
// that meets the lock answers within this. Once a wait has run out inside a call (BeginCall),
// the rest of the call's sections do not wait.
inline constexpr int kLockWaitMs = 1000;

// Field widths (bytes, without terminator). A path of kMaxPath bytes or more is refused; names
// and keywords are cut on a character boundary.
inline constexpr std::size_t kMaxKeyword = 64;
inline constexpr std::size_t kMaxFileName = 240;
inline constexpr std::size_t kMaxInstrumentName = 254;
inline constexpr std::size_t kMaxFolderName = 64;
inline constexpr std::size_t kMaxPath = 260;

inline constexpr const char* kCorruptText = "Soundseek Database Corrupted...please rebuild the entire database";

// Where new record numbers come from (the manager's counter).
using RecordNumberSource = std::function<std::int32_t()>;

using InstrumentList = std::vector<std::unique_ptr<SoundseekInstrumentRecord>>;

class CSoundseekStore {
public:
    CSoundseekStore(CFileServicesBase& services, RecordNumberSource nextNumber);
    ~CSoundseekStore();
    CSoundseekStore(const CSoundseekStore&) = delete;
    CSoundseekStore& operator=(const CSoundseekStore&) = delete;

    // The database file.
    static std::string DatabasePath();

    void Initialize();
    void Shutdown();
    // Checks DBMajorVer (1) and DBMinorVer (6) in the Settings key (2000 when other), opens the
    // file (made with `create`), creates missing tables and indexes (with `create`), checks the
    // file (SQLite's quick check: 26 when it fails) and answers 0 only when all six tables are
    // usable; then writes both values. A file or side file that cannot be made or written (the
    // disk full, or failing) answers a write failure (IsWriteFailureCode).
    int Open(bool create);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    // A section around several operations (they nest into it): all of them, or none.
    int BeginSection();
    int EndSection(bool commit);

    // One call of the manager's (they nest): after one of its waits ran out, none waits again.
    void BeginCall();
    void EndCall();
    // A read found the file damaged while open: every later operation answers 26 without
    // reading, until the file is opened again.
    bool Damaged() const { return m_damaged; }
    // Whether the open store holds no file at all.
    bool HoldsNoFile();

    // Files.
    // WriteFileRecord, then the keyword set and the folder, in one section: all or nothing.
    int StoreIndexEntry(const SoundseekIndexEntry& entry);
    // 0xF006 added, 0xF007 rewritten, 0xF001 a path of kMaxPath bytes or more, 0xF004 a GUID
    // another file holds (TakeDuplicateGuid), or an error; the file's old instruments and
    // keyword links are replaced.
    int WriteFileRecord(const SoundseekFileRecord& file);
    // The file's links, records and instruments, then its folder when that became empty.
    int RemoveFileRecords(std::int32_t file, std::int32_t folder);
    int RemoveFileRecord(std::int32_t file);
    std::unique_ptr<SoundseekFileRecord> LoadFileRecord(std::int32_t file);
    std::unique_ptr<SoundseekFileRecord> LoadFileRecordFor(const ResultEntry& entry);
    // Whole path, exact.
    std::int32_t FindFileByPath(std::string_view path);
    // The size and time the store holds for a file's path; false when it holds none.
    bool GetFileStamp(std::string_view path, std::uint32_t& size, FILETIME& time);
    std::int32_t GetFileFolder(std::int32_t file);
    void PurgeMissingFiles();
    void PurgeMissingFilesInFolder(std::int32_t folder);

    // Instruments.
    // An all-zero GUID is stored as none: never tested for duplicates, never found.
    int StoreInstruments(const InstrumentList& instruments);
    InstrumentList LoadInstruments(std::int32_t file);
    std::unique_ptr<SoundseekInstrumentRecord> LoadInstrument(std::int32_t number);
    int GetInstrumentIndex(const GUID& guid);
    bool GuidExists(const GUID& guid);
    // False when there is no such instrument or its path does not fit `size` bytes with its
    // terminator (the buffer then is not touched).
    bool GetPathByGuid(const GUID& guid, char* buffer, std::size_t size);
    int RemoveInstruments(std::int32_t file);
    std::optional<GUID> TakeDuplicateGuid();
    // The largest record number the tables hold (as unsigned), 0 for none.
    std::uint32_t LargestNumber();

    // Folders.
    // 0 when stored or already held with this path; kConflict when the number has another path.
    int StoreFolder(std::string_view path, std::string_view name, std::int32_t parent, std::int32_t number);
    int StoreFolderOf(const SoundseekFolderRecord& folder);
    std::unique_ptr<SoundseekFolderRecord> LoadFolder(std::int32_t number);
    std::int32_t FindFolderByPath(std::string_view path);
    // The start folder and every folder below it, breadth first; a cycle ends the walk.
    int CollectSubfolders(std::int32_t start, std::vector<std::int32_t>& list);
    // Not recursive: only an empty folder without subfolders goes (0), else 1000.
    int RemoveFolder(std::int32_t number, bool recursive, bool keepRoot);
    int RemoveFolderTree(std::int32_t number, bool keepRoot);
    // Adds the folder's files that pass the type filter. A corrupt file answers 26 and tells
    // the user through a box.
    int ListFolderFiles(std::int32_t folder, CResultSet& set, int type, int typeMode, bool wholeFiles);

    // Keywords.
    int StoreKeywordSet(const SoundseekKeywordSet& set);
    int StoreKeyword(std::string_view word, std::int32_t file, std::int32_t instrument);
    // Type filter: type 0 passes all; else typeMode 0 only that type, 1 every other type, any
    // other mode all. wholeFiles adds files alone, else (file, instrument) pairs. The set comes
    // back finished: flat sets normalized, per-instrument entries sorted without repeats.
    std::unique_ptr<CResultSet> SearchKeyword(std::string_view word, int type, int typeMode, bool wholeFiles);
    // Every keyword that begins with `word` (a key range, no patterns).
    std::unique_ptr<CResultSet> SearchKeywordPrefix(std::string_view word, int type, int typeMode, bool wholeFiles);
    int RemoveKeywordLinks(std::int32_t file);

private:
    class Query;
    class Section;
    friend class Query;
    friend class Section;

    sqlite3_stmt* Prepare(const char* sql);
    int Exec(const char* sql);
    int Begin(bool write);
    int End(bool commit);

    // Runs `op` in a write section, committed when it answers 0; answers its result or the
    // section's error.
    template <typename Op>
    int InWriteSection(Op&& op);
    int CreateSchema();
    int CheckSchema();
    int QuickCheck();
    // Folds a file written with ASCII folding as the store folds now.
    int FoldOldWords();
    // A corrupt answer seen: the file is not read again; the box is shown once.
    void MarkDamaged();
    static int OnBusy(void* store, int attempt);
    // With `unlinked`, the file's keyword links go and the keywords they named are left there
    // for DropUnlinkedKeywordsIn once the file's new words are stored; without, links are kept.
    int WriteFileRecordIn(const SoundseekFileRecord& file, std::vector<std::int32_t>* unlinked);
    int StoreInstrumentsIn(const InstrumentList& instruments);
    int StoreKeywordIn(std::string_view word, std::int32_t file, std::int32_t instrument);
    // The keyword's number, the keyword made when new; kNone for a word that folds to nothing.
    int KeywordIdIn(std::string_view word, std::int32_t& id);
    int LinkKeywordIn(std::int32_t keyword, std::int32_t file, std::int32_t instrument);
    struct KeywordLink {
        std::int32_t keyword;
        std::int32_t instrument;
    };
    int ReadKeywordLinksIn(std::int32_t file, std::vector<KeywordLink>& links);
    // The set's file linked to exactly its words: links it holds (`held`) and keeps are not
    // touched; the keywords of links removed are added to `unlinked`.
    int RelinkKeywordSetIn(const SoundseekKeywordSet& set, std::vector<KeywordLink> held,
                           std::vector<std::int32_t>& unlinked);
    int UnlinkKeywordIn(const KeywordLink& link, const SoundseekKeywordSet& set, std::vector<std::int32_t>& unlinked);
    int StoreKeywordSetIn(const SoundseekKeywordSet& set);
    int StoreFolderIn(std::string_view path, std::string_view name, std::int32_t parent, std::int32_t number);
    int RemoveKeywordLinksIn(std::int32_t file, std::vector<std::int32_t>* unlinked = nullptr);
    // Removes those of `keywords` no link names any more.
    int DropUnlinkedKeywordsIn(const std::vector<std::int32_t>& keywords);
    int RemoveFileRecordIn(std::int32_t file);
    int RemoveFolderIn(std::int32_t number);
    int CollectSubfoldersIn(std::int32_t start, std::vector<std::int32_t>& list, bool existingOnly);
    std::unique_ptr<SoundseekFileRecord> LoadFileRecordIn(std::int32_t file, bool instruments);
    void PurgeWhere(std::int32_t folder, bool allFolders);
    std::unique_ptr<CResultSet> Search(std::string_view word, bool prefix, int type, int typeMode, bool wholeFiles);

    CFileServicesBase& m_services;
    RecordNumberSource m_next;
    sqlite3* m_db = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
    int m_depth = 0;
    bool m_initialized = false;
    bool m_damaged = false;
    int m_calls = 0;                  // nested BeginCall
    bool m_waitSpent = false;         // a lock wait of the current call ran out
    std::int64_t m_waitDeadlineMs = 0;  // steady clock
    std::optional<GUID> m_duplicate;
};

}  // namespace orbi::db
