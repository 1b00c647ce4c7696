/*
 * Keeps the sound file index in one SQLite database: files, folders, folder parents, instruments,
 * keywords and the links between keywords and files. Open prepares and checks the database, and
 * Begin refuses to start a section until it has succeeded. Public methods wrap their work in a
 * Section, which nests as a savepoint when another is open, while the methods ending in "In"
 * expect the caller to hold one. Statements are run through Query, which borrows them from a cache
 * shared by the whole store. Damage found while searching sets a flag that blocks later sections
 * until the database is closed and opened again.
 */
#include "host/database/store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

#include <sqlite3.h>

#include "host/core/util/settings.h"
#include "host/database/keywords.h"
#include "platform/registry/registry.h"

namespace orbi::db {

namespace {

// Run in order by CreateSchema, so each table must come before its indexes. IF NOT EXISTS lets the
// list run over a filled database without touching its rows. The number columns are not primary
// keys, so SQLite keeps a separate rowid, and queries that say ORDER BY rowid do not sort by UID.
// Names and paths are BLOBs and so compare byte by byte; matching without regard to case works
// only through the folded SearchName and Keyword columns.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS kwo(KeywordID INTEGER NOT NULL, Keyword BLOB NOT NULL"
    " CHECK(length(Keyword) <= 64))",
    "CREATE UNIQUE INDEX IF NOT EXISTS kwo_id ON kwo(KeywordID)",
    "CREATE UNIQUE INDEX IF NOT EXISTS kwo_keyword ON kwo(Keyword)",
    "CREATE TABLE IF NOT EXISTS kwtrn(KeywordID INTEGER NOT NULL, FilePathID INTEGER NOT NULL,"
    " InstrumentID INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS kwtrn_file ON kwtrn(FilePathID)",
    "CREATE INDEX IF NOT EXISTS kwtrn_instrument ON kwtrn(InstrumentID)",
    // Also the index by KeywordID: its leading column, with a link once.
    "CREATE UNIQUE INDEX IF NOT EXISTS kwtrn_link ON kwtrn(KeywordID, FilePathID, InstrumentID)",
    "CREATE TABLE IF NOT EXISTS fpo(UID INTEGER NOT NULL, InstrumentOffset INTEGER NOT NULL,"
    " DirUID INTEGER NOT NULL, MachineUID INTEGER NOT NULL, FileSize INTEGER NOT NULL,"
    " LastModifiedHi INTEGER NOT NULL, LastModifiedLo INTEGER NOT NULL, FileType INTEGER NOT NULL,"
    " FileTypeFamily INTEGER NOT NULL, CRC INTEGER NOT NULL,"
    " FileName BLOB NOT NULL CHECK(length(FileName) <= 240),"
    " SearchName BLOB NOT NULL CHECK(length(SearchName) <= 240),"
    " Filepath BLOB NOT NULL CHECK(length(Filepath) < 260))",
    "CREATE UNIQUE INDEX IF NOT EXISTS fpo_uid ON fpo(UID)",
    "CREATE INDEX IF NOT EXISTS fpo_dir ON fpo(DirUID)",
    "CREATE INDEX IF NOT EXISTS fpo_name ON fpo(FileName)",
    "CREATE INDEX IF NOT EXISTS fpo_search ON fpo(SearchName)",
    // A path's lookup: names repeat across folders (every sample folder has its "C4.wav").
    "CREATE INDEX IF NOT EXISTS fpo_search_path ON fpo(SearchName, Filepath)",
    "CREATE TABLE IF NOT EXISTS dro(UID INTEGER NOT NULL,"
    " DirName BLOB NOT NULL CHECK(length(DirName) <= 64),"
    " SearchName BLOB NOT NULL CHECK(length(SearchName) <= 64),"
    " Filepath BLOB NOT NULL CHECK(length(Filepath) < 260))",
    "CREATE UNIQUE INDEX IF NOT EXISTS dro_uid ON dro(UID)",
    "CREATE INDEX IF NOT EXISTS dro_name ON dro(DirName)",
    "CREATE INDEX IF NOT EXISTS dro_search ON dro(SearchName)",
    "CREATE INDEX IF NOT EXISTS dro_search_path ON dro(SearchName, Filepath)",
    "CREATE TABLE IF NOT EXISTS drc(DirID INTEGER NOT NULL, ParentID INTEGER NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS drc_id ON drc(DirID)",
    "CREATE INDEX IF NOT EXISTS drc_parent ON drc(ParentID)",
    "CREATE TABLE IF NOT EXISTS ins(UID INTEGER NOT NULL, Offset INTEGER NOT NULL, ParentUID INTEGER NOT NULL,"
    " GUID BLOB CHECK(GUID IS NULL OR length(GUID) = 16),"
    " DirName BLOB NOT NULL CHECK(length(DirName) <= 254))",
    "CREATE UNIQUE INDEX IF NOT EXISTS ins_uid ON ins(UID)",
    "CREATE INDEX IF NOT EXISTS ins_parent ON ins(ParentUID)",
    "CREATE UNIQUE INDEX IF NOT EXISTS ins_guid ON ins(GUID)",
};

// Reading every column of every table proves the six usable.
constexpr const char* kTableChecks[] = {
    "SELECT KeywordID, Keyword FROM kwo LIMIT 0",
    "SELECT KeywordID, FilePathID, InstrumentID FROM kwtrn LIMIT 0",
    "SELECT UID, InstrumentOffset, DirUID, MachineUID, FileSize, LastModifiedHi, LastModifiedLo, FileType,"
    " FileTypeFamily, CRC, FileName, SearchName, Filepath FROM fpo LIMIT 0",
    "SELECT UID, DirName, SearchName, Filepath FROM dro LIMIT 0",
    "SELECT DirID, ParentID FROM drc LIMIT 0",
    "SELECT UID, Offset, ParentUID, GUID, DirName FROM ins LIMIT 0",
};

// SQLite's answer as the store's: a corrupt file or a file that is no database is 26.
int Code(int rc)
{
    // The low byte is the primary code and the higher bits only add detail: 517
    // (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5, plain SQLITE_BUSY. Success stays 0, so callers can test
    // the answer against 0.
    const int primary = rc & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        return kCorrupt;
    return primary;
}

// The disk, not the file: no room, or a folder or file system that cannot be written.
bool CannotWrite(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EROFS || error == EACCES || error == EPERM;
}

// Folded after the cut and cut again: a folded letter may take more bytes than before.
std::string Folded(std::string_view text, std::size_t width)
{
    // The outer std::string copies the bytes within the same expression, while the folded
    // temporary that the cut may point into still exists. Words must be folded with the same width
    // when stored and when searched, or long ones would not match.
    return std::string(CutUtf8(FoldCase(CutUtf8(text, width)), width));
}

// The name part of a path: after its last "/".
std::string_view NamePart(std::string_view path)
{
    // "/kits/C4.wav" gives "C4.wav", a path without a slash comes back whole, and one that ends in
    // a slash gives an empty name. The result is a view into `path` and lives no longer than it
    // does.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The smallest key above every key that begins with `prefix`; empty when there is none.
std::string Successor(std::string prefix)
{
    // A trailing 0xFF byte cannot be raised, so it is dropped and the byte before it is raised
    // instead: "kick" becomes "kicl", and "ab" followed by 0xFF becomes "ac". The bytes are taken
    // as unsigned because SQLite compares BLOBs that way. A prefix of nothing but 0xFF ends up
    // empty, which Search takes as no upper bound.
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
        prefix.pop_back();
    if (!prefix.empty())
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// Lock deadlines are measured on the steady clock, so a change of the system time neither
// stretches a wait nor cuts it short.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Type 0 lets everything through, even a link whose file row is gone. Any other type needs a known
// family: mode 0 keeps only that family, mode 1 keeps the others, and further modes keep whatever
// has a family. With type 2 and family 3, mode 0 rejects the file and mode 1 accepts it.
bool PassesType(int type, int typeMode, bool haveFamily, int family)
{
    if (type == 0)
        return true;
    if (!haveFamily)
        return false;
    if (typeMode == 0)
        return family == type;
    if (typeMode == 1)
        return family != type;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// A cached statement in use: parameters bound in order; reset when it goes.
class CSoundseekStore::Query {
public:
    // A failed prepare leaves m_st null. Binding then does nothing and Step answers SQLITE_MISUSE,
    // so callers see the failure at their first step and need no check here.
    Query(CSoundseekStore& store, const char* sql) : m_st(store.Prepare(sql)) {}
    ~Query()
    {
        // The statement goes back to the cache ready for its next user. Without the reset it would
        // stay in the middle of its rows and hold its read open; without clearing, old values
        // would remain bound, since a reset keeps them.
        if (m_st) {
            sqlite3_reset(m_st);
            sqlite3_clear_bindings(m_st);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // SQLite counts parameters from 1, so the counter is raised before each bind. Calls must
    // follow the order of the placeholders; SQL that repeats ?1 takes a single call for all of its
    // uses.
    Query& Int(std::int64_t value)
    {
        if (m_st)
            sqlite3_bind_int64(m_st, ++m_param, value);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so callers may pass a view of a
    // temporary, such as the result of Folded, that is gone before Step runs.
    Query& Bytes(std::string_view value)
    {
        if (m_st)
            sqlite3_bind_blob(m_st, ++m_param, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Stored as the raw bytes of the struct, which the ins table checks to be 16 long. Lookups
    // bind the same form, so equal GUIDs match byte for byte.
    Query& Guid(const GUID& guid) { return Bytes(std::string_view(reinterpret_cast<const char*>(&guid), sizeof guid)); }
    // An all-zero GUID is no GUID: NULL, which the unique index lets repeat.
    Query& GuidOrNull(const GUID& guid)
    {
        if (IsNoGuid(guid)) {
            if (m_st)
                sqlite3_bind_null(m_st, ++m_param);
            return *this;
        }
        return Guid(guid);
    }

    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_st ? sqlite3_step(m_st) : SQLITE_MISUSE; }
    // Runs a statement that returns no rows: 0 or the store's code.
    int Run()
    {
        // A row counts as success too, because some statements answer with one that nobody needs
        // here. The destructor's reset drops it.
        const int rc = Step();
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : Code(rc);
    }
    // The column readers expect that Step has just answered SQLITE_ROW; they do not check for a
    // null statement. Unsigned 32-bit values are stored as signed ones, so callers cast back:
    // 4294967295 is held as -1 and returns as 4294967295.
    std::int32_t Int32(int column) const { return static_cast<std::int32_t>(sqlite3_column_int64(m_st, column)); }
    bool IsNull(int column) const { return sqlite3_column_type(m_st, column) == SQLITE_NULL; }
    std::string Text(int column) const
    {
        // The blob is asked for before its size, the order SQLite advises, since fetching the
        // value may convert it and change its length. A NULL or zero-length value gives a null
        // pointer and becomes an empty string.
        const void* data = sqlite3_column_blob(m_st, column);
        const int size = sqlite3_column_bytes(m_st, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }
    GUID GuidAt(int column) const
    {
        // Starting from zeros makes a NULL column read back as the all-zero GUID, the reverse of
        // GuidOrNull. The minimum keeps a shorter or longer value from copying past either side.
        GUID guid{};
        const std::string bytes = Text(column);
        std::memcpy(&guid, bytes.data(), std::min(bytes.size(), sizeof guid));
        return guid;
    }

private:
    // Borrowed from the store's cache, which finalizes it in Close, so no Query may outlive that
    // call. Two live Query objects on the same cached statement would share one cursor; the first
    // must go before the second starts.
    sqlite3_stmt* m_st;
    int m_param = 0;
};

// One locked section: a transaction at the outside, a savepoint inside another section.
// Rolled back unless committed.
class CSoundseekStore::Section {
public:
    // Callers must test `rc` first: when it is not 0 nothing was begun, and the work must not go
    // on. A Query declared after the Section is destroyed before it, so its statement is reset by
    // the time the section ends.
    Section(CSoundseekStore& store, bool write) : m_store(store), rc(store.Begin(write)) {}
    ~Section()
    {
        // Ends only what this object began. Calling End after a failed Begin would close the
        // enclosing section instead. Read methods simply let this rollback finish them, since they
        // have nothing to keep.
        if (rc == 0 && !m_ended)
            m_store.End(false);
    }
    // Ends the section, committing when `status` is a success; answers `status` or the commit's error.
    int Finish(int status, bool success)
    {
        // Set before End runs, so the destructor does not end a second, outer section even when
        // the commit fails.
        m_ended = true;
        const int end = m_store.End(success);
        // A failed commit replaces a good status, because the work it describes was not kept. When
        // the section is rolled back, `status` already tells why and the rollback's own result is
        // dropped.
        return success && end != 0 ? end : status;
    }

private:
    CSoundseekStore& m_store;
    bool m_ended = false;

public:
    const int rc;
};

// ---------------------------------------------------------------------------
CSoundseekStore::CSoundseekStore(CFileServicesBase& services, RecordNumberSource nextNumber)
    : m_services(services), m_next(std::move(nextNumber))
{
    // Only marks the store as initialized; the database stays closed until Open is called.
    Initialize();
}

CSoundseekStore::~CSoundseekStore()
{
    Shutdown();
}

std::string CSoundseekStore::DatabasePath()
{
    const std::string folder = StateFolder("db");
    // An empty answer means there is no state folder, and Open turns that into SQLITE_CANTOPEN.
    return folder.empty() ? std::string() : folder + "/soundseek.db";
}

void CSoundseekStore::Initialize()
{
    m_initialized = true;
}

void CSoundseekStore::Shutdown()
{
    if (m_initialized)
        Close();
    m_initialized = false;
}

sqlite3_stmt* CSoundseekStore::Prepare(const char* sql)
{
    // Answers null both when no database is open and when the SQL does not compile. A failed
    // statement is not cached, so the next use tries to compile it again.
    if (!m_db)
        return nullptr;
    const auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return it->second;
    sqlite3_stmt* st = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long and reused many
    // times. -1 means the SQL is read up to its terminating zero.
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        return nullptr;
    m_statements.emplace(sql, st);
    return st;
}

int CSoundseekStore::Exec(const char* sql)
{
    if (!m_db)
        return kNotOpen;
    return Code(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

// The `write` flag matters only for the outermost section. BEGIN IMMEDIATE takes the write lock
// there, so waiting for another writer happens before any work is done and not halfway through it.
// A section inside a read section becomes a savepoint and does not take the write lock in advance.
int CSoundseekStore::Begin(bool write)
{
    if (!m_db)
        return kNotOpen;
    if (m_damaged)
        return kCorrupt;
    // Each outermost section may wait; inside a call, none does once one wait ran out.
    if (m_depth == 0 && !(m_calls > 0 && m_waitSpent)) {
        // Gives this section a fresh wait of kLockWaitMs. Within a call that already ran out of
        // time the old deadline stays, so a call made of many sections does not wait the full time
        // again for each one.
        m_waitDeadlineMs = NowMs() + kLockWaitMs;
        m_waitSpent = false;
    }
    // Nested savepoints share one name: RELEASE and ROLLBACK TO take the innermost.
    const char* sql = m_depth > 0 ? "SAVEPOINT s" : write ? "BEGIN IMMEDIATE" : "BEGIN";
    const int rc = Query(*this, sql).Run();
    if (rc == 0)
        ++m_depth;
    return rc;
}

int CSoundseekStore::End(bool commit)
{
    if (!m_db || m_depth == 0)
        return kNotOpen;
    // Lowered first, so the value that remains tells whether the outermost transaction or an inner
    // savepoint is ending. From here on the section counts as ended, whatever SQLite answers.
    --m_depth;
    if (m_depth == 0) {
        if (!commit)
            return Query(*this, "ROLLBACK").Run();
        const int rc = Query(*this, "COMMIT").Run();
        // A failed COMMIT, for example on a busy database, can leave the transaction open. Without
        // this rollback the next BEGIN would fail, because SQLite does not nest transactions. The
        // commit's error is what the caller gets.
        if (rc != 0)
            Query(*this, "ROLLBACK").Run();
        return rc;
    }
    if (!commit)
        Query(*this, "ROLLBACK TO s").Run();
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so RELEASE is
    // needed on both paths. After a commit the changes still depend on the outer section: if that
    // is rolled back, they go too.
    return Query(*this, "RELEASE s").Run();
}

void CSoundseekStore::BeginCall()
{
    // Calls may nest; only the outermost one starts the wait. Each BeginCall needs its EndCall, or
    // m_calls stays above 0 and a spent wait is not renewed.
    if (m_calls++ == 0) {
        m_waitDeadlineMs = NowMs() + kLockWaitMs;
        m_waitSpent = false;
    }
}

void CSoundseekStore::EndCall()
{
    if (m_calls > 0)
        --m_calls;
}

// SQLite's busy handler: retried until the wait's deadline, then never again in that call.
int CSoundseekStore::OnBusy(void* data, int)
{
    auto* store = static_cast<CSoundseekStore*>(data);
    // Returning 0 makes SQLite give up and report the database as busy; returning 1 makes it try
    // again. Each pause is at most 5 ms and no longer than the time left, so with 3 ms left it
    // sleeps 3. Once m_waitSpent is set, later locks in the same call fail without a pause.
    const std::int64_t left = store->m_waitDeadlineMs - NowMs();
    if (store->m_waitSpent || left <= 0) {
        store->m_waitSpent = true;
        return 0;
    }
    sqlite3_sleep(static_cast<int>(std::min<std::int64_t>(left, 5)));
    return 1;
}

void CSoundseekStore::MarkDamaged()
{
    // The flag keeps the prompt from showing again for the same open database. From then on Begin
    // answers kCorrupt, until a new Open clears it.
    if (m_damaged)
        return;
    m_damaged = true;
    UserPrompt(kCorruptText, "Soundseek", MB_OK);
}

// Lets a caller join several store calls into one transaction: their own sections then become
// savepoints inside this one. Each success here must be matched by one EndSection, and a failure
// by none.
int CSoundseekStore::BeginSection()
{
    return Begin(true);
}

int CSoundseekStore::EndSection(bool commit)
{
    return End(commit);
}

// `op` does its work through the "In" methods and answers 0 or a code. Only 0 commits, so a
// failure in any step undoes the steps before it. A status other than 0 that still means success
// must be turned into 0 inside `op`, as RemoveFileRecords does.
template <typename Op>
int CSoundseekStore::InWriteSection(Op&& op)
{
    Section section(*this, true);
    if (section.rc)
        return section.rc;
    const int rc = op();
    return section.Finish(rc, rc == 0);
}

int CSoundseekStore::CreateSchema()
{
    int rc = Begin(true);
    if (rc != 0)
        return rc;
    for (const char* sql : kSchema)
        if ((rc = Exec(sql)) != 0)
            break;
    const int end = End(rc == 0);
    // The error of a schema statement goes before the result of ending the section; End's result
    // counts only when every statement succeeded.
    return rc != 0 ? rc : end;
}

int CSoundseekStore::CheckSchema()
{
    // Preparing is enough: SQLite resolves table and column names when it compiles, so a missing
    // one fails here without reading a row. These statements are used once and finalized at once,
    // past the cache; finalizing the null left by a failed prepare does nothing.
    for (const char* sql : kTableChecks) {
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
        sqlite3_finalize(st);
        if (rc != SQLITE_OK)
            return Code(rc);
    }
    return 0;
}

// The file's folding generation (SQLite's user_version): 0 for files whose words and search
// names folded ASCII letters only.
constexpr int kFoldGeneration = 1;

namespace {

// Makes Folded callable from SQL as orbi_fold(text, width), so old rows are folded by the same
// code as new ones. A NULL or empty value folds as an empty string. The result is copied by SQLite
// because `folded` ends with this function.
void FoldFunction(sqlite3_context* context, int, sqlite3_value** args)
{
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(args[0]));
    const std::size_t size = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
    const auto width = static_cast<std::size_t>(sqlite3_value_int(args[1]));
    const std::string folded = Folded(std::string_view(bytes ? bytes : "", bytes ? size : 0), width);
    sqlite3_result_blob(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

}  // namespace

int CSoundseekStore::FoldOldWords()
{
    // A newly created database also reads 0 here. It passes through the steps below with empty
    // tables and comes out stamped with the current generation.
    int version = 0;
    {
        Query q(*this, "PRAGMA user_version");
        const int step = q.Step();
        if (step != SQLITE_ROW)
            return Code(step);
        version = q.Int32(0);
    }
    if (version >= kFoldGeneration)
        return 0;
    // Functions belong to the connection, not to the database file, so this must be registered on
    // the open handle before the steps name it. It takes two arguments: the text and the width in
    // bytes.
    if (sqlite3_create_function(m_db, "orbi_fold", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &FoldFunction,
                                nullptr, nullptr) != SQLITE_OK)
        return SQLITE_ERROR;
    // Keywords that now fold alike become one (the lowest number keeps them), their links
    // joined; then every word and search name is folded again.
    const std::string keyword = std::to_string(kMaxKeyword);
    // The order matters. If keywords 7 and 9 now fold to the same word, fold_map holds 9 -> 7; the
    // links of 9 are copied to 7, skipping those 7 already has, and then 9 and its links are
    // deleted. Only after that may the words be rewritten, since the unique index on Keyword
    // refuses two equal ones. WHERE 1 keeps SQLite from reading ON CONFLICT as part of the join.
    const std::string steps[] = {
        "CREATE TEMP TABLE fold_map AS SELECT w.KeywordID AS old, k.keep AS keep FROM kwo w JOIN"
        " (SELECT orbi_fold(Keyword, " + keyword + ") AS word, MIN(KeywordID) AS keep FROM kwo GROUP BY 1) k"
        " ON k.word = orbi_fold(w.Keyword, " + keyword + ") WHERE w.KeywordID != k.keep",
        "INSERT INTO kwtrn(KeywordID, FilePathID, InstrumentID) SELECT m.keep, t.FilePathID, t.InstrumentID"
        " FROM kwtrn t JOIN fold_map m ON m.old = t.KeywordID WHERE 1 ON CONFLICT DO NOTHING",
        "DELETE FROM kwtrn WHERE KeywordID IN (SELECT old FROM fold_map)",
        "DELETE FROM kwo WHERE KeywordID IN (SELECT old FROM fold_map)",
        "DROP TABLE fold_map",
        "UPDATE kwo SET Keyword = orbi_fold(Keyword, " + keyword + ")",
        "UPDATE fpo SET SearchName = orbi_fold(FileName, " + std::to_string(kMaxFileName) + ")",
        "UPDATE dro SET SearchName = orbi_fold(DirName, " + std::to_string(kMaxFolderName) + ")",
        "PRAGMA user_version = " + std::to_string(kFoldGeneration),
    };
    // One transaction holds the rewrite and the user_version stamp, so an interrupted run leaves
    // the old generation in place and the next Open starts over.
    int rc = Begin(true);
    if (rc != 0)
        return rc;
    for (const std::string& sql : steps)
        if ((rc = Exec(sql.c_str())) != 0)
            break;
    const int end = End(rc == 0);
    return rc != 0 ? rc : end;
}

int CSoundseekStore::QuickCheck()
{
    sqlite3_stmt* st = nullptr;
    // The argument 1 stops the check at the first problem. A sound file gives one row with the
    // text "ok"; other text is the description of a problem and is answered as corruption, while
    // an error from prepare or step passes through Code.
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA quick_check(1)", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(st, 0);
            rc = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT;
        }
    }
    sqlite3_finalize(st);
    return Code(rc);
}

int CSoundseekStore::Open(bool create)
{
    using orbi::host::kSettingsKey;
    // Opening an open store succeeds and changes nothing, so m_damaged stays set too; Close must
    // come first to get past it.
    if (m_db)
        return 0;
    m_damaged = false;
    if (m_calls == 0) {
        m_waitDeadlineMs = NowMs() + kLockWaitMs;
        m_waitSpent = false;
    }
    if (reg::ReadDword(HKEY_CURRENT_USER, kSettingsKey, "DBBuildVer", 0) != 0)
        reg::WriteDword(HKEY_CURRENT_USER, kSettingsKey, "DBBuildVer", 0);
    // The fallback values are the accepted pair 1 and 6, so settings that hold no version yet pass
    // the test. Any other pair stops here, before the database file is touched.
    const DWORD minor = reg::ReadDword(HKEY_CURRENT_USER, kSettingsKey, "DBMinorVer", 6);
    const DWORD major = reg::ReadDword(HKEY_CURRENT_USER, kSettingsKey, "DBMajorVer", 1);
    if (major != 1 || minor != 6)
        return kVersionMismatch;

    const std::string path = DatabasePath();
    if (path.empty())
        return SQLITE_CANTOPEN;
    // The file is the user's own, never reached through a link.
    const int fd = OpenStateFile(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0));
    // errno is read before any other call can change it. The descriptor serves only to check or
    // create the file through OpenStateFile; it is closed, and SQLite opens the path itself.
    if (fd < 0)
        return CannotWrite(errno) ? kDiskFull : SQLITE_CANTOPEN;
    ::close(fd);
    // SQLITE_OPEN_CREATE is left out because the step above has already made the file when
    // `create` asked for it. SQLITE_OPEN_NOMUTEX gives the connection no lock of its own, so two
    // threads must not use the store at the same time.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails. It carries the error, so it is
        // read first and closed afterwards; closing a null handle does nothing.
        int rc = m_db ? Code(sqlite3_errcode(m_db)) : SQLITE_CANTOPEN;
        if (rc == SQLITE_CANTOPEN && m_db && CannotWrite(sqlite3_system_errno(m_db)))
            rc = kDiskFull;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return rc ? rc : SQLITE_CANTOPEN;
    }
    sqlite3_extended_result_codes(m_db, 0);
    sqlite3_busy_handler(m_db, &CSoundseekStore::OnBusy, this);
    // Each step runs only if the one before succeeded, so the first error is the one reported. WAL
    // lets readers go on while one connection writes. The negative cache size below counts in KiB:
    // 65536 KiB is 64 MiB.
    int rc = Exec("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL does not sync at every commit. A power failure may lose the latest
    // sections but does not corrupt the database.
    if (rc == 0)
        rc = Exec("PRAGMA synchronous=NORMAL");
    // Index pages of a large database stay in memory across the sections of a scan.
    if (rc == 0)
        rc = Exec("PRAGMA cache_size=-65536");
    // Keeps temporary tables, such as the fold_map of FoldOldWords, in memory and not in a file on
    // disk.
    if (rc == 0)
        rc = Exec("PRAGMA temp_store=MEMORY");
    // A scan commits a section per folder; the log is folded into the file less often.
    if (rc == 0)
        rc = Exec("PRAGMA wal_autocheckpoint=8192");
    // Without `create` a database that lacks a table is not completed; CheckSchema reports it as
    // an error.
    if (rc == 0 && create)
        rc = CreateSchema();
    if (rc == 0)
        rc = CheckSchema();
    // A damaged file is never searched: it fails here and the manager restores or rebuilds.
    if (rc == 0)
        rc = QuickCheck();
    // Comes last because it rewrites rows, which should happen only after the tables and the
    // file's structure have passed their checks.
    if (rc == 0)
        rc = FoldOldWords();
    // A side file (its log, its shared memory) that could not be made for want of room, or on a
    // disk that cannot be written, is the disk's failure, not the file's.
    if (rc == SQLITE_CANTOPEN && CannotWrite(sqlite3_system_errno(m_db)))
        rc = kDiskFull;
    // Close also clears m_db, so a failed Open leaves the store closed and a later attempt starts
    // from the beginning.
    if (rc != 0) {
        Close();
        return rc;
    }
    // Written only after every step succeeded. A REG_DWORD is given as its four bytes, lowest
    // first, so {6, 0, 0, 0} is 6.
    reg::WriteValues(HKEY_CURRENT_USER, kSettingsKey,
                     {{"DBMinorVer", REG_DWORD, {6, 0, 0, 0}}, {"DBMajorVer", REG_DWORD, {1, 0, 0, 0}}});
    return 0;
}

void CSoundseekStore::Close()
{
    // Statements go before the connection: sqlite3_close_v2 would otherwise keep the database open
    // until the last of them was finalized.
    for (auto& [sql, st] : m_statements)
        sqlite3_finalize(st);
    m_statements.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    // Closing rolls back an open transaction, so no level is left. A Section that still exists
    // then gets kNotOpen from End, which does no harm.
    m_depth = 0;
}

// ---------------------------------------------------------------------------
// Files.

int CSoundseekStore::StoreIndexEntry(const SoundseekIndexEntry& entry)
{
    if (!entry.file)
        return kStatusInvalid;
    Section section(*this, true);
    if (section.rc)
        return section.rc;
    std::vector<std::int32_t> unlinked;
    // With words, the file's links are compared with its new words: a file indexed again
    // mostly keeps its words, and only what changed is written.
    std::vector<KeywordLink> held;
    // With words, the held links are read here and the null pointer passed below tells
    // WriteFileRecordIn to leave them in place. Without words, that method deletes the file's
    // links and reports their keywords in `unlinked`.
    int status = entry.keywords ? ReadKeywordLinksIn(entry.file->id, held) : 0;
    if (status == 0)
        status = WriteFileRecordIn(*entry.file, entry.keywords ? nullptr : &unlinked);
    // Only the two statuses that mean a written row go on. Anything else, such as kStatusInvalid,
    // kStatusDuplicateGuid or a database error, rolls the section back and is answered as it is.
    if (status != kStatusAdded && status != kStatusRewritten)
        return section.Finish(status, false);
    int rc = entry.keywords ? RelinkKeywordSetIn(*entry.keywords, std::move(held), unlinked) : 0;
    // Runs after the new links are made, so a keyword that lost one link and gained another is
    // kept together with its number.
    if (rc == 0)
        rc = DropUnlinkedKeywordsIn(unlinked);
    if (rc == 0 && entry.folder)
        rc = StoreFolderIn(entry.folder->path, entry.folder->Name(), entry.folder->parentId, entry.folder->id);
    // File, links and folder stand or fall together: a folder conflict also undoes the file just
    // written.
    return rc != 0 ? section.Finish(rc, false) : section.Finish(status, true);
}

int CSoundseekStore::WriteFileRecord(const SoundseekFileRecord& file)
{
    Section section(*this, true);
    if (section.rc)
        return section.rc;
    // Passing the list makes WriteFileRecordIn delete the file's keyword links. A record written
    // this way therefore has no words until a keyword set is stored for it, and keywords that no
    // other file uses are dropped as well.
    std::vector<std::int32_t> unlinked;
    int status = WriteFileRecordIn(file, &unlinked);
    if (status == kStatusAdded || status == kStatusRewritten)
        if (const int rc = DropUnlinkedKeywordsIn(unlinked))
            status = rc;
    return section.Finish(status, status == kStatusAdded || status == kStatusRewritten);
}

// Answers kStatusAdded or kStatusRewritten when the row was written, otherwise an error.
// `unlinked` does two jobs: null keeps the keyword links, and a list has them deleted and collects
// their keywords for the caller to drop. Steps may already be done when it fails, so the caller
// must roll back.
int CSoundseekStore::WriteFileRecordIn(const SoundseekFileRecord& file, std::vector<std::int32_t>* unlinked)
{
    // A path with a zero byte inside is refused, because paths read back are handed on as C
    // strings and would end early there.
    if (file.path.empty() || file.path.size() >= kMaxPath || file.path.find('\0') != std::string::npos)
        return kStatusInvalid;
    int rc = unlinked ? RemoveKeywordLinksIn(file.id, unlinked) : 0;
    // The file's old instruments go before the new ones are checked. Otherwise a file indexed
    // again would meet its own GUIDs and be turned down as a duplicate.
    if (rc == 0)
        rc = Query(*this, "DELETE FROM ins WHERE ParentUID = ?").Int(file.id).Run();
    if (rc == 0 && !file.children.empty())
        rc = StoreInstrumentsIn(file.children);
    if (rc != 0)
        return rc;

    // A record without a name takes the last part of its path. The name is cut here, before the
    // comparison below, because the stored one was cut in the same way.
    const std::string name(CutUtf8(file.fileName.empty() ? NamePart(file.path) : file.fileName, kMaxFileName));
    bool exists = false;
    bool samePath = false;
    {
        // The inner block ends the query, and so resets its statement, before the row it has read
        // is updated.
        Query find(*this, "SELECT FileName, Filepath FROM fpo WHERE UID = ?");
        const int step = find.Int(file.id).Step();
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            return Code(step);
        exists = step == SQLITE_ROW;
        samePath = exists && find.Text(0) == name && find.Text(1) == file.path;
    }
    // The columns before the name, in the statements' order.
    const auto stamp = [&file](Query& q) -> Query& {
        // Binds the nine columns that the three statements below list in the same order; a change
        // to one list must be made in all of them. `reserved` keeps only its low 16 bits, read as
        // signed, and the unsigned times and pathKey are stored as signed 32-bit numbers that
        // LoadFileRecordIn casts back.
        return q.Int(static_cast<std::int16_t>(file.reserved))
            .Int(file.parentId)
            .Int(file.rootId)
            .Int(file.size)
            .Int(static_cast<std::int32_t>(file.fileTime.dwHighDateTime))
            .Int(static_cast<std::int32_t>(file.fileTime.dwLowDateTime))
            .Int(file.subKind)
            .Int(file.typeCode)
            .Int(static_cast<std::int32_t>(file.pathKey));
    };
    // A file written again keeps its name and path: their indexes are left alone.
    if (samePath) {
        Query update(*this, "UPDATE fpo SET InstrumentOffset = ?, DirUID = ?, MachineUID = ?, FileSize = ?,"
                            " LastModifiedHi = ?, LastModifiedLo = ?, FileType = ?, FileTypeFamily = ?, CRC = ?"
                            " WHERE UID = ?");
        rc = stamp(update).Int(file.id).Run();
        return rc != 0 ? rc : kStatusRewritten;
    }
    // Both texts take the same thirteen values in the same order, with UID last, so one chain of
    // binds serves the update and the insert.
    Query write(*this, exists ? "UPDATE fpo SET InstrumentOffset = ?, DirUID = ?, MachineUID = ?, FileSize = ?,"
                                " LastModifiedHi = ?, LastModifiedLo = ?, FileType = ?, FileTypeFamily = ?, CRC = ?,"
                                " FileName = ?, SearchName = ?, Filepath = ? WHERE UID = ?"
                              : "INSERT INTO fpo(InstrumentOffset, DirUID, MachineUID, FileSize, LastModifiedHi,"
                                " LastModifiedLo, FileType, FileTypeFamily, CRC, FileName, SearchName, Filepath, UID)"
                                " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    stamp(write)
        .Bytes(name)
        .Bytes(Folded(name, kMaxFileName))
        .Bytes(file.path)
        .Int(file.id);
    rc = write.Run();
    if (rc != 0)
        return rc;
    return exists ? kStatusRewritten : kStatusAdded;
}

int CSoundseekStore::RemoveFileRecords(std::int32_t file, std::int32_t folder)
{
    return InWriteSection([&] {
        // Links first, then the file, then its folder: RemoveFolderIn refuses a folder that still
        // has a file row, so it can succeed only after the file is gone.
        int rc = RemoveKeywordLinksIn(file);
        if (rc == 0)
            rc = RemoveFileRecordIn(file);
        if (rc == 0)
            rc = RemoveFolderIn(folder);
        // A folder that still holds other files or subfolders is a normal outcome. Passing
        // kNotRemoved on would make InWriteSection roll the file's removal back.
        return rc == kNotRemoved ? 0 : rc;
    });
}

int CSoundseekStore::RemoveFileRecord(std::int32_t file)
{
    return InWriteSection([&] { return RemoveFileRecordIn(file); });
}

int CSoundseekStore::RemoveFileRecordIn(std::int32_t file)
{
    // Removes the file row and its instruments only. Keyword links stay, so callers that drop a
    // file completely run RemoveKeywordLinksIn beside it.
    const int rc = Query(*this, "DELETE FROM fpo WHERE UID = ?").Int(file).Run();
    return rc != 0 ? rc : Query(*this, "DELETE FROM ins WHERE ParentUID = ?").Int(file).Run();
}

std::unique_ptr<SoundseekFileRecord> CSoundseekStore::LoadFileRecord(std::int32_t file)
{
    // Holding one read section over the file row and its instruments makes both come from the same
    // state of the database, even if another connection writes in between.
    Section section(*this, false);
    if (section.rc)
        return nullptr;
    auto record = LoadFileRecordIn(file, true);
    section.Finish(0, true);
    return record;
}

std::unique_ptr<SoundseekFileRecord> CSoundseekStore::LoadFileRecordFor(const ResultEntry& entry)
{
    Section section(*this, false);
    if (section.rc)
        return nullptr;
    auto record = LoadFileRecordIn(entry.fileId, false);
    section.Finish(0, true);
    // Adds just the instruments named in the result entry, not all that the file has. They are
    // loaded after the section has ended, so one removed in the meantime is simply left out.
    if (record)
        for (std::int32_t number : entry.instruments)
            if (auto instrument = LoadInstrument(number))
                record->AddChild(std::move(instrument));
    return record;
}

std::unique_ptr<SoundseekFileRecord> CSoundseekStore::LoadFileRecordIn(std::int32_t file, bool instruments)
{
    auto record = std::make_unique<SoundseekFileRecord>();
    {
        Query q(*this, "SELECT InstrumentOffset, DirUID, MachineUID, FileSize, LastModifiedHi, LastModifiedLo,"
                       " FileType, FileTypeFamily, CRC, FileName, Filepath FROM fpo WHERE UID = ?");
        // A missing row and a database error look the same to the caller: null.
        if (q.Int(file).Step() != SQLITE_ROW)
            return nullptr;
        record->id = file;
        record->reserved = q.Int32(0);
        record->parentId = q.Int32(1);
        record->rootId = q.Int32(2);
        record->size = q.Int32(3);
        record->fileTime.dwHighDateTime = static_cast<std::uint32_t>(q.Int32(4));
        record->fileTime.dwLowDateTime = static_cast<std::uint32_t>(q.Int32(5));
        record->subKind = q.Int32(6);
        record->typeCode = q.Int32(7);
        record->kind = record->typeCode;
        record->pathKey = static_cast<std::uint32_t>(q.Int32(8));
        record->fileName = q.Text(9);
        record->path = q.Text(10);
    }
    // Only records of type kTypeOrb get their instruments loaded. The block above has already
    // reset the file query by now.
    if (instruments && record->typeCode == kTypeOrb)
        for (auto& instrument : LoadInstruments(file))
            record->AddChild(std::move(instrument));
    return record;
}

std::int32_t CSoundseekStore::FindFileByPath(std::string_view path)
{
    if (path.empty() || path.size() >= kMaxPath)
        return kNone;
    Section section(*this, false);
    if (section.rc)
        return kNone;
    // The folded name narrows the search through the fpo_search_path index, then the exact path
    // decides. For "/kits/C4.wav" the first value is the folded "C4.wav". The path itself is
    // compared byte for byte, so a different case in a folder name does not match, and neither
    // does a row whose stored name differs from the last part of its path.
    Query q(*this, "SELECT UID FROM fpo WHERE SearchName = ? AND Filepath = ? ORDER BY rowid LIMIT 1");
    q.Bytes(Folded(NamePart(path), kMaxFileName)).Bytes(path);
    return q.Step() == SQLITE_ROW ? q.Int32(0) : kNone;
}

bool CSoundseekStore::HoldsNoFile()
{
    Section section(*this, false);
    if (section.rc)
        return false;
    Query q(*this, "SELECT 1 FROM fpo LIMIT 1");
    // Only a finished query without a row proves the table empty. An error answers false, so a
    // database that cannot be read is not mistaken for an empty one.
    return q.Step() == SQLITE_DONE;
}

bool CSoundseekStore::GetFileStamp(std::string_view path, std::uint32_t& size, FILETIME& time)
{
    if (path.empty() || path.size() >= kMaxPath)
        return false;
    Section section(*this, false);
    if (section.rc)
        return false;
    Query q(*this, "SELECT FileSize, LastModifiedHi, LastModifiedLo FROM fpo WHERE SearchName = ? AND Filepath = ?"
                   " ORDER BY rowid LIMIT 1");
    q.Bytes(Folded(NamePart(path), kMaxFileName)).Bytes(path);
    // `size` and `time` are written only when a row is found; after a false answer they hold what
    // the caller put there.
    if (q.Step() != SQLITE_ROW)
        return false;
    size = static_cast<std::uint32_t>(q.Int32(0));
    time.dwHighDateTime = static_cast<std::uint32_t>(q.Int32(1));
    time.dwLowDateTime = static_cast<std::uint32_t>(q.Int32(2));
    return true;
}

std::int32_t CSoundseekStore::GetFileFolder(std::int32_t file)
{
    Section section(*this, false);
    if (section.rc)
        return kNone;
    Query q(*this, "SELECT DirUID FROM fpo WHERE UID = ?");
    return q.Int(file).Step() == SQLITE_ROW ? q.Int32(0) : kNone;
}

void CSoundseekStore::PurgeWhere(std::int32_t folder, bool allFolders)
{
    struct Missing {
        std::int32_t file, folder;
    };
    // Missing files are gathered first and removed after the read section has ended. The scan thus
    // never walks a table that is being changed, and the write lock is not held while the disk is
    // asked about each file.
    std::vector<Missing> missing;
    {
        Section section(*this, false);
        if (section.rc)
            return;
        Query q(*this, allFolders ? "SELECT UID, DirUID, Filepath FROM fpo ORDER BY rowid"
                                  : "SELECT UID, DirUID, Filepath FROM fpo WHERE DirUID = ? ORDER BY rowid");
        // The statement for all folders has no placeholder, so the folder number is bound only for
        // the other one.
        if (!allFolders)
            q.Int(folder);
        while (q.Step() == SQLITE_ROW) {
            const std::string path = q.Text(2);
            if (!m_services.FileExists(path.c_str()))
                missing.push_back({q.Int32(0), q.Int32(1)});
        }
    }
    // Each file is removed in a section of its own, together with its folder if that became empty.
    // A failure leaves that file in place and the loop goes on with the next.
    for (const Missing& m : missing)
        RemoveFileRecords(m.file, m.folder);
}

void CSoundseekStore::PurgeMissingFiles()
{
    PurgeWhere(kNone, true);
}

void CSoundseekStore::PurgeMissingFilesInFolder(std::int32_t folder)
{
    PurgeWhere(folder, false);
}

// ---------------------------------------------------------------------------
// Instruments.

int CSoundseekStore::StoreInstruments(const InstrumentList& instruments)
{
    return InWriteSection([&] { return StoreInstrumentsIn(instruments); });
}

int CSoundseekStore::StoreInstrumentsIn(const InstrumentList& instruments)
{
    // GUIDs are tested before the first insert, so a clash is reported with the GUID that caused
    // it and not as a plain constraint error. An instrument already stored under the same GUID
    // counts as a clash even if it has the same number. All-zero GUIDs are skipped because they
    // are stored as NULL and may repeat.
    for (const auto& instrument : instruments) {
        if (IsNoGuid(instrument->guid))
            continue;
        Query q(*this, "SELECT 1 FROM ins WHERE GUID = ?");
        const int step = q.Guid(instrument->guid).Step();
        if (step == SQLITE_ROW) {
            // Kept for TakeDuplicateGuid, since the returned status cannot say which GUID was met.
            m_duplicate = instrument->guid;
            return kStatusDuplicateGuid;
        }
        if (step != SQLITE_DONE)
            return Code(step);
    }
    for (const auto& instrument : instruments) {
        // A number already in the table is overwritten with the new values. The index is narrowed
        // to 16 bits, as `reserved` is in a file record.
        Query q(*this, "INSERT INTO ins(UID, Offset, ParentUID, GUID, DirName) VALUES(?, ?, ?, ?, ?)"
                       " ON CONFLICT(UID) DO UPDATE SET Offset = excluded.Offset, ParentUID = excluded.ParentUID,"
                       " GUID = excluded.GUID, DirName = excluded.DirName");
        const int rc = q.Int(instrument->id)
                           .Int(static_cast<std::int16_t>(instrument->index))
                           .Int(instrument->parentId)
                           .GuidOrNull(instrument->guid)
                           .Bytes(CutUtf8(instrument->name, kMaxInstrumentName))
                           .Run();
        if (rc != 0)
            return rc;
    }
    return 0;
}

InstrumentList CSoundseekStore::LoadInstruments(std::int32_t file)
{
    InstrumentList list;
    // Becomes a savepoint when LoadFileRecordIn calls this inside its own section, so both reads
    // see the same data.
    Section section(*this, false);
    if (section.rc)
        return list;
    Query q(*this, "SELECT UID, Offset, GUID, DirName FROM ins WHERE ParentUID = ? ORDER BY rowid");
    q.Int(file);
    while (q.Step() == SQLITE_ROW) {
        auto instrument = std::make_unique<SoundseekInstrumentRecord>();
        instrument->id = q.Int32(0);
        instrument->index = q.Int32(1);
        instrument->guid = q.GuidAt(2);
        instrument->name = q.Text(3);
        instrument->parentId = file;
        list.push_back(std::move(instrument));
    }
    return list;
}

std::unique_ptr<SoundseekInstrumentRecord> CSoundseekStore::LoadInstrument(std::int32_t number)
{
    Section section(*this, false);
    if (section.rc)
        return nullptr;
    Query q(*this, "SELECT ParentUID, Offset, GUID, DirName FROM ins WHERE UID = ?");
    if (q.Int(number).Step() != SQLITE_ROW)
        return nullptr;
    auto instrument = std::make_unique<SoundseekInstrumentRecord>();
    instrument->id = number;
    instrument->parentId = q.Int32(0);
    instrument->index = q.Int32(1);
    instrument->guid = q.GuidAt(2);
    instrument->name = q.Text(3);
    return instrument;
}

int CSoundseekStore::GetInstrumentIndex(const GUID& guid)
{
    Section section(*this, false);
    if (section.rc)
        return -1;
    Query q(*this, "SELECT Offset FROM ins WHERE GUID = ?");
    return q.Guid(guid).Step() == SQLITE_ROW ? q.Int32(0) : -1;
}

bool CSoundseekStore::GuidExists(const GUID& guid)
{
    // Opens no section: the query reads on its own, or inside whatever section the caller holds. A
    // closed database gives a null statement and so the answer false.
    Query q(*this, "SELECT 1 FROM ins WHERE GUID = ?");
    return q.Guid(guid).Step() == SQLITE_ROW;
}

bool CSoundseekStore::GetPathByGuid(const GUID& guid, char* buffer, std::size_t size)
{
    if (!buffer)
        return false;
    Section section(*this, false);
    if (section.rc)
        return false;
    Query q(*this, "SELECT f.Filepath FROM ins i JOIN fpo f ON f.UID = i.ParentUID WHERE i.GUID = ?");
    if (q.Guid(guid).Step() != SQLITE_ROW)
        return false;
    const std::string path = q.Text(0);
    // One byte more than the path is needed for the closing zero: a path of 10 bytes fits a buffer
    // of 11, not of 10. When it does not fit, nothing is written.
    if (path.size() + 1 > size)
        return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

int CSoundseekStore::RemoveInstruments(std::int32_t file)
{
    return InWriteSection([&] { return Query(*this, "DELETE FROM ins WHERE ParentUID = ?").Int(file).Run(); });
}

std::uint32_t CSoundseekStore::LargestNumber()
{
    Section section(*this, false);
    if (section.rc)
        return 0;
    // Numbers are stored as signed 32-bit values, so the mask turns them back into unsigned ones
    // before comparing: -1 counts as 4294967295, not as the smallest. An empty table gives NULL,
    // which max ignores; if all four are empty, the answer is 0.
    Query q(*this, "SELECT max(n) FROM (SELECT max(UID & 4294967295) AS n FROM fpo"
                   " UNION ALL SELECT max(UID & 4294967295) FROM dro UNION ALL SELECT max(UID & 4294967295) FROM ins"
                   " UNION ALL SELECT max(KeywordID & 4294967295) FROM kwo)");
    return q.Step() == SQLITE_ROW && !q.IsNull(0) ? static_cast<std::uint32_t>(q.Int32(0)) : 0;
}

std::optional<GUID> CSoundseekStore::TakeDuplicateGuid()
{
    // Handing the GUID over clears it, so a second call gives nothing until another duplicate is
    // met.
    std::optional<GUID> guid = m_duplicate;
    m_duplicate.reset();
    return guid;
}

// ---------------------------------------------------------------------------
// Folders.

int CSoundseekStore::StoreFolder(std::string_view path, std::string_view name, std::int32_t parent,
                                 std::int32_t number)
{
    return InWriteSection([&] { return StoreFolderIn(path, name, parent, number); });
}

int CSoundseekStore::StoreFolderOf(const SoundseekFolderRecord& folder)
{
    return StoreFolder(folder.path, folder.Name(), folder.parentId, folder.id);
}

int CSoundseekStore::StoreFolderIn(std::string_view path, std::string_view name, std::int32_t parent,
                                   std::int32_t number)
{
    if (path.empty() || path.size() >= kMaxPath || path.find('\0') != std::string_view::npos)
        return kStatusInvalid;
    {
        // A number belongs to one path. The same path again is a success that changes nothing, not
        // even the parent; another path answers kConflict.
        Query held(*this, "SELECT Filepath FROM dro WHERE UID = ?");
        const int step = held.Int(number).Step();
        if (step == SQLITE_ROW)
            return held.Text(0) == path ? 0 : kConflict;
        if (step != SQLITE_DONE)
            return Code(step);
    }
    const std::string_view cut = CutUtf8(name, kMaxFolderName);
    int rc = Query(*this, "INSERT INTO dro(UID, DirName, SearchName, Filepath) VALUES(?, ?, ?, ?)")
                 .Int(number)
                 .Bytes(cut)
                 .Bytes(Folded(cut, kMaxFolderName))
                 .Bytes(path)
                 .Run();
    if (rc != 0)
        return rc;
    // A parent link may exist although the folder row did not, so it is looked up and corrected
    // where needed. A plain insert would then fail on the unique index over DirID.
    Query link(*this, "SELECT ParentID FROM drc WHERE DirID = ?");
    const int step = link.Int(number).Step();
    if (step == SQLITE_ROW) {
        if (link.Int32(0) == parent)
            return 0;
        return Query(*this, "UPDATE drc SET ParentID = ? WHERE DirID = ?").Int(parent).Int(number).Run();
    }
    if (step != SQLITE_DONE)
        return Code(step);
    return Query(*this, "INSERT INTO drc(DirID, ParentID) VALUES(?, ?)").Int(number).Int(parent).Run();
}

std::unique_ptr<SoundseekFolderRecord> CSoundseekStore::LoadFolder(std::int32_t number)
{
    Section section(*this, false);
    if (section.rc)
        return nullptr;
    auto folder = std::make_unique<SoundseekFolderRecord>();
    {
        Query q(*this, "SELECT DirName, Filepath FROM dro WHERE UID = ?");
        if (q.Int(number).Step() != SQLITE_ROW)
            return nullptr;
        folder->id = number;
        folder->SetName(q.Text(0));
        folder->path = q.Text(1);
    }
    {
        // A folder without a parent link is still loaded; parentId then keeps the value the new
        // record started with.
        Query q(*this, "SELECT ParentID FROM drc WHERE DirID = ?");
        if (q.Int(number).Step() == SQLITE_ROW)
            folder->parentId = q.Int32(0);
    }
    Query q(*this, "SELECT DirID FROM drc WHERE ParentID = ? ORDER BY rowid");
    q.Int(number);
    while (q.Step() == SQLITE_ROW)
        folder->children.push_back(q.Int32(0));
    return folder;
}

std::int32_t CSoundseekStore::FindFolderByPath(std::string_view path)
{
    // The folder is derived from the given path by the file services, and the lookup uses that
    // result, not the path itself.
    const OptString folder = m_services.FolderOf(std::string(path).c_str());
    if (!folder || folder->empty() || folder->size() >= kMaxPath)
        return kNone;
    Section section(*this, false);
    if (section.rc)
        return kNone;
    const OptString name = m_services.FolderNameOf(folder->c_str());
    // Without a name there is nothing to search the name index for, so the folder is found by its
    // path alone.
    if (!name) {
        Query q(*this, "SELECT UID FROM dro WHERE Filepath = ? ORDER BY rowid LIMIT 1");
        return q.Bytes(*folder).Step() == SQLITE_ROW ? q.Int32(0) : kNone;
    }
    Query q(*this, "SELECT UID FROM dro WHERE SearchName = ? AND Filepath = ? ORDER BY rowid LIMIT 1");
    q.Bytes(Folded(*name, kMaxFolderName)).Bytes(*folder);
    return q.Step() == SQLITE_ROW ? q.Int32(0) : kNone;
}

// The answer includes `start` itself as the first entry, whether or not such a folder exists.
int CSoundseekStore::CollectSubfolders(std::int32_t start, std::vector<std::int32_t>& list)
{
    list.clear();
    Section section(*this, false);
    if (section.rc)
        return section.rc;
    return CollectSubfoldersIn(start, list, false);
}

// Breadth first over drc from `start`; every folder once, so a cycle ends the walk. With
// `existingOnly` a folder without its dro row is left out, and so is what lies below it.
int CSoundseekStore::CollectSubfoldersIn(std::int32_t start, std::vector<std::int32_t>& list, bool existingOnly)
{
    // `list` is both the result and the queue: children are appended while the index moves
    // forward, which an iterator would not survive when the vector grows. `start` must be first in
    // an empty list, since RemoveFolderTree relies on it being at index 0.
    std::unordered_set<std::int32_t> seen{start};
    list.push_back(start);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Lives for one pass only, so the cached statement is reset before the next folder uses it
        // again.
        Query q(*this, "SELECT c.DirID, EXISTS(SELECT 1 FROM dro WHERE dro.UID = c.DirID) FROM drc c"
                       " WHERE c.ParentID = ? ORDER BY c.rowid");
        q.Int(list[i]);
        int step;
        while ((step = q.Step()) == SQLITE_ROW) {
            const std::int32_t child = q.Int32(0);
            if ((!existingOnly || q.Int32(1)) && seen.insert(child).second)
                list.push_back(child);
        }
        if (step != SQLITE_DONE)
            return Code(step);
    }
    return 0;
}

// `keepRoot` has meaning only together with `recursive`. The single removal deletes nothing but an
// empty folder and answers kNotRemoved otherwise, also when the section could not be started.
int CSoundseekStore::RemoveFolder(std::int32_t number, bool recursive, bool keepRoot)
{
    if (recursive)
        return RemoveFolderTree(number, keepRoot);
    Section section(*this, true);
    if (section.rc)
        return kNotRemoved;
    const int rc = RemoveFolderIn(number);
    return section.Finish(rc, rc == 0);
}

int CSoundseekStore::RemoveFolderIn(std::int32_t number)
{
    // One query tests three conditions: the folder exists, no folder names it as parent, and no
    // file lies in it. It gives one row holding 1 or 0, and the single bound number fills each ?1.
    Query q(*this, "SELECT EXISTS(SELECT 1 FROM dro WHERE UID = ?1)"
                   " AND NOT EXISTS(SELECT 1 FROM drc WHERE ParentID = ?1)"
                   " AND NOT EXISTS(SELECT 1 FROM fpo WHERE DirUID = ?1)");
    const int step = q.Int(number).Step();
    if (step != SQLITE_ROW)
        return Code(step);
    if (!q.Int32(0))
        return kNotRemoved;
    const int rc = Query(*this, "DELETE FROM dro WHERE UID = ?").Int(number).Run();
    return rc != 0 ? rc : Query(*this, "DELETE FROM drc WHERE DirID = ?").Int(number).Run();
}

int CSoundseekStore::RemoveFolderTree(std::int32_t number, bool keepRoot)
{
    Section section(*this, true);
    if (section.rc)
        return section.rc;
    {
        // A folder that does not exist counts as removed, so the caller gets 0.
        Query top(*this, "SELECT 1 FROM dro WHERE UID = ?");
        if (top.Int(number).Step() != SQLITE_ROW)
            return section.Finish(0, true);
    }
    std::vector<std::int32_t> folders;
    int rc = CollectSubfoldersIn(number, folders, true);
    // The ids first, then the deletes.
    std::vector<std::int32_t> files;
    for (std::size_t i = 0; rc == 0 && i < folders.size(); ++i) {
        Query q(*this, "SELECT UID FROM fpo WHERE DirUID = ?");
        q.Int(folders[i]);
        int step;
        while ((step = q.Step()) == SQLITE_ROW)
            files.push_back(q.Int32(0));
        if (step != SQLITE_DONE)
            rc = Code(step);
    }
    for (std::size_t i = 0; rc == 0 && i < files.size(); ++i) {
        // The links go while the file's number is still at hand, and a keyword left without links
        // goes with them.
        rc = RemoveKeywordLinksIn(files[i]);
        if (rc == 0)
            rc = RemoveFileRecordIn(files[i]);
    }
    // Index 0 is the starting folder, so starting at 1 keeps its row and parent link; its files
    // have been removed all the same. The rows are deleted directly, without the emptiness test of
    // RemoveFolderIn, because the whole tree goes in one section.
    for (std::size_t i = keepRoot ? 1 : 0; rc == 0 && i < folders.size(); ++i) {
        rc = Query(*this, "DELETE FROM dro WHERE UID = ?").Int(folders[i]).Run();
        if (rc == 0)
            rc = Query(*this, "DELETE FROM drc WHERE DirID = ?").Int(folders[i]).Run();
    }
    return section.Finish(rc, rc == 0);
}

int CSoundseekStore::ListFolderFiles(std::int32_t folder, CResultSet& set, int type, int typeMode, bool wholeFiles)
{
    Section section(*this, false);
    if (section.rc)
        return section.rc;
    Query q(*this, "SELECT UID, FileTypeFamily FROM fpo WHERE DirUID = ? ORDER BY rowid");
    q.Int(folder);
    int step;
    while ((step = q.Step()) == SQLITE_ROW) {
        if (!PassesType(type, typeMode, true, q.Int32(1)))
            continue;
        // AddFlat takes just the file number; Add is given kNone for the instrument, since a
        // folder listing does not look at instruments.
        if (wholeFiles)
            set.AddFlat(q.Int32(0));
        else
            set.Add(q.Int32(0), kNone);
    }
    const int rc = step == SQLITE_DONE ? 0 : Code(step);
    // Damage sets the flag that stops later sections. Rows read before the error are still in
    // `set`, so callers must look at the returned code.
    if (rc == kCorrupt)
        MarkDamaged();
    return rc;
}

// ---------------------------------------------------------------------------
// Keywords.

int CSoundseekStore::StoreKeywordSet(const SoundseekKeywordSet& set)
{
    return InWriteSection([&] { return StoreKeywordSetIn(set); });
}

int CSoundseekStore::StoreKeywordSetIn(const SoundseekKeywordSet& set)
{
    for (const std::string& word : set.keywords)
        if (const int rc = StoreKeywordIn(word, set.id, set.parent))
            return rc;
    for (const auto& child : set.children) {
        // A child without a parent is a file in its own right. Otherwise its parent is the file
        // and its own number the instrument: id 12 with parent 5 links file 5, instrument 12,
        // while id 12 with no parent links file 12 with no instrument.
        const std::int32_t file = child->parent == kNone ? child->id : child->parent;
        const std::int32_t instrument = child->parent == kNone ? kNone : child->id;
        for (const std::string& word : child->keywords)
            if (const int rc = StoreKeywordIn(word, file, instrument))
                return rc;
    }
    return 0;
}

int CSoundseekStore::StoreKeyword(std::string_view word, std::int32_t file, std::int32_t instrument)
{
    return InWriteSection([&] { return StoreKeywordIn(word, file, instrument); });
}

int CSoundseekStore::StoreKeywordIn(std::string_view word, std::int32_t file, std::int32_t instrument)
{
    std::int32_t id = kNone;
    // A word that folds to nothing has no number and is passed over as a success.
    if (const int rc = KeywordIdIn(word, id); rc != 0 || id == kNone)
        return rc;
    return LinkKeywordIn(id, file, instrument);
}

// Finds the keyword's number or makes a new one. `id` stays kNone both for an empty word, which
// answers 0, and on errors, so callers must test the two together.
int CSoundseekStore::KeywordIdIn(std::string_view word, std::int32_t& id)
{
    id = kNone;
    const std::string key = Folded(word, kMaxKeyword);
    if (key.empty())
        return 0;
    {
        // The block resets the search before a new number is fetched and the keyword inserted.
        Query find(*this, "SELECT KeywordID FROM kwo WHERE Keyword = ?");
        const int step = find.Bytes(key).Step();
        if (step == SQLITE_ROW) {
            id = find.Int32(0);
            return 0;
        }
        if (step != SQLITE_DONE)
            return Code(step);
    }
    // The number source is given to the constructor and may be empty; such a store can link known
    // keywords but cannot add new ones.
    if (!m_next)
        return kNotOpen;
    const std::int32_t made = m_next();
    if (made == kNone)
        return SQLITE_CANTOPEN;
    // A number another keyword holds fails here, before any link is made.
    if (const int rc = Query(*this, "INSERT INTO kwo(KeywordID, Keyword) VALUES(?, ?)").Int(made).Bytes(key).Run())
        return rc;
    id = made;
    return 0;
}

int CSoundseekStore::LinkKeywordIn(std::int32_t keyword, std::int32_t file, std::int32_t instrument)
{
    // A link that exists already is left as it is and counts as success, so storing the same word
    // twice does no harm.
    return Query(*this, "INSERT INTO kwtrn(KeywordID, FilePathID, InstrumentID) VALUES(?, ?, ?)"
                        " ON CONFLICT DO NOTHING")
        .Int(keyword)
        .Int(file)
        .Int(instrument)
        .Run();
}

int CSoundseekStore::ReadKeywordLinksIn(std::int32_t file, std::vector<KeywordLink>& links)
{
    Query q(*this, "SELECT KeywordID, InstrumentID FROM kwtrn WHERE FilePathID = ?");
    q.Int(file);
    int step;
    while ((step = q.Step()) == SQLITE_ROW)
        links.push_back({q.Int32(0), q.Int32(1)});
    return step == SQLITE_DONE ? 0 : Code(step);
}

// Brings the file's links in line with the set by writing only the differences. `held` must
// contain the links as they are in the table now. Keywords that lose a link are added to
// `unlinked`; the caller drops the unused ones afterwards.
int CSoundseekStore::RelinkKeywordSetIn(const SoundseekKeywordSet& set, std::vector<KeywordLink> held,
                                        std::vector<std::int32_t>& unlinked)
{
    std::vector<KeywordLink> wanted;
    // Turns a word into a wanted link, creating the keyword if it is new. The link itself is
    // written later, and only if the file does not have it yet.
    const auto want = [&](const std::string& word, std::int32_t instrument) {
        std::int32_t id = kNone;
        const int rc = KeywordIdIn(word, id);
        if (rc == 0 && id != kNone)
            wanted.push_back({id, instrument});
        return rc;
    };
    for (const std::string& word : set.keywords)
        if (const int rc = want(word, set.parent))
            return rc;
    for (const auto& child : set.children) {
        const std::int32_t file = child->parent == kNone ? child->id : child->parent;
        const std::int32_t instrument = child->parent == kNone ? kNone : child->id;
        for (const std::string& word : child->keywords) {
            // Words of another record are linked to it as they come.
            const int rc = file == set.id ? want(word, instrument) : StoreKeywordIn(word, file, instrument);
            if (rc != 0)
                return rc;
        }
    }
    // The walk below works only if both lists are sorted by this order and `same` agrees with it,
    // so a new field in KeywordLink would have to enter both.
    const auto byLink = [](const KeywordLink& a, const KeywordLink& b) {
        return a.keyword != b.keyword ? a.keyword < b.keyword : a.instrument < b.instrument;
    };
    const auto same = [](const KeywordLink& a, const KeywordLink& b) {
        return a.keyword == b.keyword && a.instrument == b.instrument;
    };
    std::sort(wanted.begin(), wanted.end(), byLink);
    // Different words can fold to the same keyword, and a word can be named twice. Without this
    // step the second copy would be seen as a new link. `held` needs no such step, as the unique
    // index keeps its links distinct.
    wanted.erase(std::unique(wanted.begin(), wanted.end(), same), wanted.end());
    std::sort(held.begin(), held.end(), byLink);
    // One walk over both sorted lists: new links made, links no word names any more removed.
    auto h = held.begin();
    // With held keywords 1, 3, 5 and wanted 3, 4 for one instrument: 1 comes before 3 and is
    // unlinked, 3 is in both and stays untouched, 4 is linked, and 5 is left for the loop after
    // this one to unlink.
    for (const KeywordLink& link : wanted) {
        for (; h != held.end() && byLink(*h, link); ++h)
            if (const int rc = UnlinkKeywordIn(*h, set, unlinked))
                return rc;
        if (h != held.end() && same(*h, link)) {
            ++h;
            continue;
        }
        if (const int rc = LinkKeywordIn(link.keyword, set.id, link.instrument))
            return rc;
    }
    for (; h != held.end(); ++h)
        if (const int rc = UnlinkKeywordIn(*h, set, unlinked))
            return rc;
    return 0;
}

int CSoundseekStore::UnlinkKeywordIn(const KeywordLink& link, const SoundseekKeywordSet& set,
                                     std::vector<std::int32_t>& unlinked)
{
    // Noted only as a candidate: the keyword may still have links from other files or instruments,
    // which DropUnlinkedKeywordsIn checks at the end.
    unlinked.push_back(link.keyword);
    return Query(*this, "DELETE FROM kwtrn WHERE KeywordID = ? AND FilePathID = ? AND InstrumentID = ?")
        .Int(link.keyword)
        .Int(set.id)
        .Int(link.instrument)
        .Run();
}

std::unique_ptr<CResultSet> CSoundseekStore::SearchKeyword(std::string_view word, int type, int typeMode,
                                                           bool wholeFiles)
{
    return Search(word, false, type, typeMode, wholeFiles);
}

std::unique_ptr<CResultSet> CSoundseekStore::SearchKeywordPrefix(std::string_view word, int type, int typeMode,
                                                                 bool wholeFiles)
{
    return Search(word, true, type, typeMode, wholeFiles);
}

std::unique_ptr<CResultSet> CSoundseekStore::Search(std::string_view word, bool prefix, int type, int typeMode,
                                                    bool wholeFiles)
{
    auto set = std::make_unique<CResultSet>();
    const std::string key = Folded(word, kMaxKeyword);
    // An empty word finds nothing. Without this test an empty prefix would match every keyword.
    if (key.empty())
        return set;
    Section section(*this, false);
    if (section.rc)
        return set;
    // A prefix becomes a range that the keyword index can answer: "kick" searches from "kick" up
    // to but not including "kicl", which covers "kick" and "kickdrum".
    const std::string upper = prefix ? Successor(key) : std::string();
    // Links come in file order from the covering (KeywordID, FilePathID, InstrumentID) index;
    // the file table is read only for a type filter.
    static constexpr const char* kSql[2][3] = {
        {"SELECT t.FilePathID, t.InstrumentID, NULL FROM kwo w JOIN kwtrn t ON t.KeywordID = w.KeywordID"
         " WHERE w.Keyword = ? ORDER BY t.FilePathID, t.InstrumentID",
         "SELECT t.FilePathID, t.InstrumentID, NULL FROM kwo w JOIN kwtrn t ON t.KeywordID = w.KeywordID"
         " WHERE w.Keyword >= ? ORDER BY w.Keyword, t.FilePathID, t.InstrumentID",
         "SELECT t.FilePathID, t.InstrumentID, NULL FROM kwo w JOIN kwtrn t ON t.KeywordID = w.KeywordID"
         " WHERE w.Keyword >= ? AND w.Keyword < ? ORDER BY w.Keyword, t.FilePathID, t.InstrumentID"},
        {"SELECT t.FilePathID, t.InstrumentID, f.FileTypeFamily FROM kwo w"
         " JOIN kwtrn t ON t.KeywordID = w.KeywordID LEFT JOIN fpo f ON f.UID = t.FilePathID"
         " WHERE w.Keyword = ? ORDER BY t.FilePathID, t.InstrumentID",
         "SELECT t.FilePathID, t.InstrumentID, f.FileTypeFamily FROM kwo w"
         " JOIN kwtrn t ON t.KeywordID = w.KeywordID LEFT JOIN fpo f ON f.UID = t.FilePathID"
         " WHERE w.Keyword >= ? ORDER BY w.Keyword, t.FilePathID, t.InstrumentID",
         "SELECT t.FilePathID, t.InstrumentID, f.FileTypeFamily FROM kwo w"
         " JOIN kwtrn t ON t.KeywordID = w.KeywordID LEFT JOIN fpo f ON f.UID = t.FilePathID"
         " WHERE w.Keyword >= ? AND w.Keyword < ? ORDER BY w.Keyword, t.FilePathID, t.InstrumentID"}};
    // The row is chosen by whether a type filter is needed, the column by the kind of match: 0
    // exact, 1 a prefix without an upper bound, 2 a prefix with one. Only the last has a second
    // placeholder, which is why `upper` is bound under the same condition.
    const char* sql = kSql[type != 0 ? 1 : 0][!prefix ? 0 : upper.empty() ? 1 : 2];
    Query q(*this, sql);
    q.Bytes(key);
    if (prefix && !upper.empty())
        q.Bytes(upper);
    int step;
    while ((step = q.Step()) == SQLITE_ROW) {
        // The third column is NULL in the queries without the file table and also when a link's
        // file row is missing. In the first case type is 0 and passes; in the second the link is
        // filtered out.
        if (!PassesType(type, typeMode, !q.IsNull(2), q.Int32(2)))
            continue;
        if (wholeFiles)
            set->AddFlat(q.Int32(0));
        else
            set->Add(q.Int32(0), q.Int32(1));
    }
    // Part of a damaged file's hits is no answer.
    if (step != SQLITE_DONE && Code(step) == kCorrupt) {
        MarkDamaged();
        return std::make_unique<CResultSet>();
    }
    // Finished: each file once, however many of its links matched.
    set->Normalize();
    // A file can be reached through several keywords of a prefix, so the same instrument may have
    // been added more than once; each entry's list is sorted and its repeats removed.
    for (ResultEntry* entry = set->FirstEntry(); entry; entry = set->NextEntry())
        entry->SortUnique();
    return set;
}

int CSoundseekStore::RemoveKeywordLinks(std::int32_t file)
{
    return InWriteSection([&] { return RemoveKeywordLinksIn(file); });
}

// The file's links go; a keyword goes with its last link.
int CSoundseekStore::RemoveKeywordLinksIn(std::int32_t file, std::vector<std::int32_t>* unlinked)
{
    // The keyword numbers are read before the delete, as afterwards nothing would tell which
    // keywords the file had.
    std::vector<std::int32_t> keywords;
    {
        Query q(*this, "SELECT DISTINCT KeywordID FROM kwtrn WHERE FilePathID = ?");
        q.Int(file);
        int step;
        while ((step = q.Step()) == SQLITE_ROW)
            keywords.push_back(q.Int32(0));
        if (step != SQLITE_DONE)
            return Code(step);
    }
    if (keywords.empty())
        return 0;
    if (const int rc = Query(*this, "DELETE FROM kwtrn WHERE FilePathID = ?").Int(file).Run())
        return rc;
    // With a list given, the keywords are left in place for the caller to drop later. Otherwise a
    // word the file is about to get again would lose its number and be made anew.
    if (unlinked) {
        unlinked->insert(unlinked->end(), keywords.begin(), keywords.end());
        return 0;
    }
    return DropUnlinkedKeywordsIn(keywords);
}

int CSoundseekStore::DropUnlinkedKeywordsIn(const std::vector<std::int32_t>& keywords)
{
    // The test and the delete are one statement, so a keyword that still has a link is left alone.
    // A number listed twice is harmless: the second delete finds no row.
    for (std::int32_t id : keywords) {
        const int rc = Query(*this, "DELETE FROM kwo WHERE KeywordID = ?1"
                                    " AND NOT EXISTS(SELECT 1 FROM kwtrn WHERE KeywordID = ?1)")
                           .Int(id)
                           .Run();
        if (rc != 0)
            return rc;
    }
    return 0;
}

}  // namespace orbi::db
