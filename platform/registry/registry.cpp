/*
 * Implements Win32-style registry calls on two SQLite databases, one for the machine root and one
 * for the user root. A handle holds just a root number and a key's row id; a call that needs the
 * database goes through WithRoot, which takes the root's lock and connection, then checks that the
 * key still exists and reads or writes rows, with changes wrapped in a transaction that rolls back
 * unless committed. The orbi::reg helpers at the end build on this, adding typed reads with
 * defaults, grouped writes, kernel-style paths with status codes, and change notices from watching
 * the database folder.
 */
#include "platform/registry/registry.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

#include <sqlite3.h>

// One database per root. Tables:
//   keys(id, parent, name, lname)      parent 0 is the root itself
//   vals(id, key, name, lname, type, data)
// Row ids give insertion order; an update keeps the row.

struct RegKeyObject {
    int root;           // 0 machine, 1 user
    sqlite3_int64 id;   // 0 for the root itself
};

namespace {

RegKeyObject g_machineRoot{0, 0};
RegKeyObject g_userRoot{1, 0};

}  // namespace

HKEY const HKEY_LOCAL_MACHINE = &g_machineRoot;
HKEY const HKEY_CURRENT_USER = &g_userRoot;

namespace {

std::string Lower(std::string_view s) { return orbi::AsciiLower(s); }

// Empty parts are dropped, so "\A\\B\" gives "A" and "B", and an empty path gives no parts. The
// loop ends because the last part sets `end` to the path's size and `start` to one past it.
std::vector<std::string> SplitKeyPath(std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Owns one prepared statement. A failed prepare leaves a null statement: SQLite refuses binds to
// it with an error code and step() returns SQLITE_ERROR, so callers can chain binds and test just
// the result of step().
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    Stmt& bind(int i, sqlite3_int64 v)
    {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& bind(int i, std::string_view v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes. StoreValue depends on it: it binds
        // Lower(name), a temporary that is gone before its step() runs.
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bindBlob(int i, const void* data, std::size_t size)
    {
        // A null pointer would bind SQL NULL, which the NOT NULL data column rejects, so an empty
        // value is bound as a zero-length blob.
        sqlite3_bind_blob(m_stmt, i, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    sqlite3_int64 i64(int c) { return sqlite3_column_int64(m_stmt, c); }
    std::string text(int c)
    {
        // The text must be fetched before its length, since fetching may convert the column and
        // the byte count belongs to the converted form. It is copied because SQLite's pointer does
        // not outlast the next step or the finalize.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c))) : std::string();
    }
    std::vector<BYTE> blob(int c)
    {
        auto p = static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, c));
        int n = sqlite3_column_bytes(m_stmt, c);
        return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Makes up to 3000 tries, a millisecond apart. The mask strips extended codes, so
// SQLITE_BUSY_SNAPSHOT, say, counts as SQLITE_BUSY. The rollback matters for a script that failed
// after its BEGIN: without it the next try would begin a transaction inside the open one and fail.
int ExecRetrying(sqlite3* db, const char* sql)
{
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED)
            return rc;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        usleep(1000);
    }
    return rc;
}

// One root's database connection, reopened after a fork or when $ORBI_HOME changes.
class Root {
public:
    explicit Root(const char* fileName) : m_fileName(fileName) {}

    // Guards the connection, which is opened without SQLite's own mutex. It must be held from the
    // call of db() until the last use of the returned pointer, and also covers per-connection
    // state such as sqlite3_changes() and sqlite3_last_insert_rowid().
    std::mutex mutex;

    // Returns the connection, or null when the database cannot be opened; `refused` tells
    // whether the state folder was refused.
    sqlite3* db(bool& refused)
    {
        // The folder is worked out on each call, so a changed path shows up at the next use. A
        // refused folder gives an empty path, which matches no open connection, so the old one is
        // closed rather than used on.
        const std::string folder = orbi::StateFolder("registry");
        refused = folder.empty();
        const std::string path = refused ? std::string() : folder + "/" + m_fileName;
        if (m_db && m_pid == getpid() && m_path == path)
            return m_db;
        if (m_db && m_pid == getpid())
            sqlite3_close(m_db);
        // After a fork the inherited connection is abandoned, never used or closed.
        m_db = nullptr;
        m_path.clear();
        if (refused || !PrivateFiles(path))
            return nullptr;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return nullptr;
        }
        sqlite3_busy_timeout(db, 30000);
        const char* setup =
            "PRAGMA synchronous=FULL;"
            "BEGIN IMMEDIATE;"
            "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
            " name TEXT NOT NULL, lname TEXT NOT NULL, UNIQUE(parent, lname));"
            "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
            " name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
            " UNIQUE(key, lname));"
            "COMMIT;";
        // Two processes creating the database at once can see SQLITE_BUSY on the
        // journal-mode switch, where the busy handler does not apply: retry.
        if (ExecRetrying(db, "PRAGMA journal_mode=WAL") != SQLITE_OK || ExecRetrying(db, setup) != SQLITE_OK) {
            sqlite3_close(db);
            return nullptr;
        }
        m_db = db;
        m_pid = getpid();
        m_path = path;
        return m_db;
    }

private:
    // The database is made 0600 before SQLite opens it, so its journal and shared-memory
    // files, which SQLite makes with the database's mode, are 0600 too; files left open to
    // others are closed to them. False when one is a link or not this user's.
    static bool PrivateFiles(const std::string& path)
    {
        // Creates just the main file; the side files may be absent. This has to run before
        // sqlite3_open_v2: closing a descriptor drops the process's POSIX locks on that file,
        // including locks a live connection holds.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const int fd = orbi::OpenStateFile(path + suffix, O_RDWR | (*suffix ? 0 : O_CREAT));
            if (fd >= 0)
                close(fd);
            else if (*suffix == 0 || GetLastError() != ERROR_FILE_NOT_FOUND)
                return false;
        }
        return true;
    }

    const char* m_fileName;
    sqlite3* m_db = nullptr;
    pid_t m_pid = 0;
    std::string m_path;
};

Root& RootOf(int root)
{
    static Root roots[2] = {Root("HKLM.db"), Root("HKCU.db")};
    return roots[root];
}

bool ValidKey(HKEY key) { return key && (key->root == 0 || key->root == 1); }

// A transaction that takes the write lock at once (no upgrade deadlocks between processes).
class Transaction {
public:
    // A plain BEGIN takes no lock yet; the first read then fixes the snapshot that later reads in
    // the transaction see.
    Transaction(sqlite3* db, bool write) : m_db(db)
    {
        m_ok = sqlite3_exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction()
    {
        if (m_ok && !m_done)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool ok() const { return m_ok; }
    bool commit()
    {
        m_done = true;
        return sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_db;
    bool m_ok = false;
    bool m_done = false;
};

bool KeyExists(sqlite3* db, sqlite3_int64 id)
{
    if (id == 0)
        return true;
    Stmt s(db, "SELECT 1 FROM keys WHERE id=?");
    return s.bind(1, id).step() == SQLITE_ROW;
}

std::optional<sqlite3_int64> FindChild(sqlite3* db, sqlite3_int64 parent, std::string_view name)
{
    Stmt s(db, "SELECT id FROM keys WHERE parent=? AND lname=?");
    if (s.bind(1, parent).bind(2, Lower(name)).step() == SQLITE_ROW)
        return s.i64(0);
    return std::nullopt;
}

// Resolves a sub-key path below `from`; creates missing keys when `create` is set.
LONG Resolve(sqlite3* db, sqlite3_int64 from, const char* subKey, bool create, sqlite3_int64& out, bool* created)
{
    // The start key is checked first because its handle may outlive it: another handle or process
    // can delete the key. An empty or null path then resolves to `from` itself.
    if (!KeyExists(db, from))
        return ERROR_KEY_DELETED;
    sqlite3_int64 id = from;
    if (created)
        *created = false;
    for (const auto& part : SplitKeyPath(subKey ? subKey : "")) {
        auto child = FindChild(db, id, part);
        if (child) {
            id = *child;
            continue;
        }
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        // A failure here can leave parent keys already inserted, so a creating caller must hold a
        // write transaction and drop it on error. For "A\B" with A present, the loop steps into A
        // and inserts just B.
        Stmt ins(db, "INSERT INTO keys(parent, name, lname) VALUES(?,?,?)");
        if (ins.bind(1, id).bind(2, part).bind(3, Lower(part)).step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
        id = sqlite3_last_insert_rowid(db);
        if (created)
            *created = true;
    }
    out = id;
    return ERROR_SUCCESS;
}

struct StoredValue {
    DWORD type;
    std::vector<BYTE> data;
};

std::optional<StoredValue> LoadValue(sqlite3* db, sqlite3_int64 key, std::string_view name)
{
    Stmt s(db, "SELECT type, data FROM vals WHERE key=? AND lname=?");
    if (s.bind(1, key).bind(2, Lower(name)).step() != SQLITE_ROW)
        return std::nullopt;
    return StoredValue{static_cast<DWORD>(s.i64(0)), s.blob(1)};
}

// With null `data` this is a size query. With a buffer too small nothing is copied: 5 bytes into a
// buffer of 4 sets *size to 5 and returns ERROR_MORE_DATA, so the caller can allocate and ask
// again. Leaving out both pointers is allowed and tests for existence.
LONG CopyOut(const std::vector<BYTE>& bytes, BYTE* data, DWORD* size)
{
    if (!size)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (data) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed)
            std::memcpy(data, bytes.data(), needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

// A REG_DWORD of a size other than 4 fails even when its flag is set. Types not listed pass when
// the flags are exactly RRF_RT_ANY; one more bit set alongside makes them fail.
bool TypeAllowed(DWORD type, const std::vector<BYTE>& data, DWORD flags)
{
    switch (type) {
    case REG_NONE: return flags & RRF_RT_REG_NONE;
    case REG_SZ: return flags & RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return flags & RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return flags & RRF_RT_REG_BINARY;
    case REG_DWORD: return (flags & RRF_RT_REG_DWORD) && data.size() == 4;
    case REG_MULTI_SZ: return flags & RRF_RT_REG_MULTI_SZ;
    default: return flags == RRF_RT_ANY;
    }
}

// Runs `fn(db)` under the root's lock; fn returns an ERROR_* code.
template <typename Fn>
LONG WithRoot(HKEY key, Fn fn)
{
    // The mutex is not recursive, so `fn` must work on `db` directly through helpers such as
    // Resolve and StoreValue; calling a Reg function for the same root from inside would lock up.
    // The handle is checked before it picks the root.
    if (!ValidKey(key))
        return ERROR_INVALID_HANDLE;
    Root& root = RootOf(key->root);
    std::lock_guard lock(root.mutex);
    bool refused = false;
    sqlite3* db = root.db(refused);
    if (!db)
        return refused ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    return fn(db);
}

// The caller owns the handle and releases it with RegCloseKey. Since it holds an id and no pointer
// into the connection, it stays usable when the database is reopened.
HKEY NewHandle(int root, sqlite3_int64 id) { return new RegKeyObject{root, id}; }

std::atomic<bool> g_machineWritable{true};
thread_local bool t_kernelCaller = false;  // the kernel face writes as the system does

// A write to the machine root by a process that may not write it.
bool WriteDenied(HKEY key)
{
    // An invalid handle is not "denied" here, so it goes on to WithRoot and is reported as
    // ERROR_INVALID_HANDLE. The flag is read at each write, not stored in the handle, so clearing
    // it also stops handles opened earlier.
    return ValidKey(key) && key->root == 0 && !t_kernelCaller && !g_machineWritable.load(std::memory_order_relaxed);
}

// Stores one value of an existing key (inside the caller's write transaction).
LONG StoreValue(sqlite3* db, sqlite3_int64 key, const std::string& name, DWORD type, const BYTE* data, DWORD size)
{
    // Update first, then insert if no row matched. The update leaves `id` and `name` alone, so a
    // value keeps its place in the enumeration and its first spelling.
    Stmt upd(db, "UPDATE vals SET type=?, data=? WHERE key=? AND lname=?");
    upd.bind(1, type).bindBlob(2, data, size).bind(3, key).bind(4, Lower(name));
    if (upd.step() != SQLITE_DONE)
        return ERROR_CANTWRITE;
    if (sqlite3_changes(db) == 0) {
        Stmt ins(db, "INSERT INTO vals(key, name, lname, type, data) VALUES(?,?,?,?,?)");
        ins.bind(1, key).bind(2, name).bind(3, Lower(name)).bind(4, type).bindBlob(5, data, size);
        if (ins.step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD, REGSAM, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        // Holds one snapshot over the lookups of the path's parts, so a change by another process
        // cannot fall between two of them. Nothing is written, so the rollback at the end loses
        // nothing.
        Transaction t(db, false);
        if (!t.ok())
            return ERROR_CANTREAD;
        sqlite3_int64 id = 0;
        LONG rc = Resolve(db, key->id, subKey, false, id, nullptr);
        if (rc == ERROR_SUCCESS)
            *result = NewHandle(key->root, id);
        return rc;
    });
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM sam, void*, HKEY* result,
                    DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (WriteDenied(key)) {
        if (sam & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        return RegOpenKeyEx(key, subKey, 0, sam, result);  // a reader may open what exists
    }
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        Transaction t(db, true);
        if (!t.ok())
            return ERROR_CANTWRITE;
        sqlite3_int64 id = 0;
        bool created = false;
        LONG rc = Resolve(db, key->id, subKey, true, id, &created);
        if (rc != ERROR_SUCCESS)
            return rc;
        // The handle is made after the commit, so a caller never holds one to a key that was
        // rolled back.
        if (!t.commit())
            return ERROR_CANTWRITE;
        *result = NewHandle(key->root, id);
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key)
{
    if (!ValidKey(key))
        return ERROR_INVALID_HANDLE;
    // The test is on the address, not on id 0: opening a root with an empty path gives an
    // allocated handle with id 0, and that one must be deleted.
    if (key != HKEY_LOCAL_MACHINE && key != HKEY_CURRENT_USER)
        delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        if (!KeyExists(db, key->id))
            return ERROR_KEY_DELETED;
        auto v = LoadValue(db, key->id, valueName ? valueName : "");
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        if (type)
            *type = v->type;
        return CopyOut(v->data, data, size);
    });
}

LONG RegGetValue(HKEY key, const char* subKey, const char* valueName, DWORD flags, DWORD* type, void* data,
                 DWORD* size)
{
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        sqlite3_int64 id = 0;
        LONG rc = Resolve(db, key->id, subKey, false, id, nullptr);
        if (rc != ERROR_SUCCESS)
            return rc;
        auto v = LoadValue(db, id, valueName ? valueName : "");
        if (!v || !TypeAllowed(v->type, v->data, flags))
            return ERROR_FILE_NOT_FOUND;
        // Changes just the loaded copy, before its size is reported: "ab" stored as 2 bytes comes
        // back as 3.
        if ((v->type == REG_SZ || v->type == REG_EXPAND_SZ) && (v->data.empty() || v->data.back() != 0))
            v->data.push_back(0);  // strings always come back terminated
        if (type)
            *type = v->type;
        return CopyOut(v->data, static_cast<BYTE*>(data), size);
    });
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    if (type == REG_DWORD && size != 4)
        return ERROR_INVALID_PARAMETER;
    if (WriteDenied(key))
        return ERROR_ACCESS_DENIED;
    std::string name = valueName ? valueName : "";
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        Transaction t(db, true);
        if (!t.ok())
            return ERROR_CANTWRITE;
        // The check is made under the write lock, so no other process can delete the key between
        // it and the store.
        if (!KeyExists(db, key->id))
            return ERROR_KEY_DELETED;
        const LONG rc = StoreValue(db, key->id, name, type, data, size);
        if (rc != ERROR_SUCCESS)
            return rc;
        return t.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
    });
}

LONG RegDeleteValue(HKEY key, const char* valueName)
{
    if (WriteDenied(key))
        return ERROR_ACCESS_DENIED;
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        Transaction t(db, true);
        if (!t.ok())
            return ERROR_CANTWRITE;
        if (!KeyExists(db, key->id))
            return ERROR_KEY_DELETED;
        Stmt del(db, "DELETE FROM vals WHERE key=? AND lname=?");
        if (del.bind(1, key->id).bind(2, Lower(valueName ? valueName : "")).step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
        if (sqlite3_changes(db) == 0)
            return ERROR_FILE_NOT_FOUND;
        return t.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
    });
}

namespace {

LONG DeleteKeyImpl(HKEY key, const char* subKey, bool tree)
{
    // An empty path would resolve to the key itself, and so would one of backslashes alone, which
    // is why the parts are tested and not the string.
    if (SplitKeyPath(subKey ? subKey : "").empty())
        return ERROR_ACCESS_DENIED;  // never the key itself, never a root
    if (WriteDenied(key))
        return ERROR_ACCESS_DENIED;
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        Transaction t(db, true);
        if (!t.ok())
            return ERROR_CANTWRITE;
        sqlite3_int64 id = 0;
        LONG rc = Resolve(db, key->id, subKey, false, id, nullptr);
        if (rc != ERROR_SUCCESS)
            return rc;
        std::vector<sqlite3_int64> doomed{id};
        // The list grows while it is walked, giving the sub-keys level by level: with B and C
        // under A and D under B it goes {A}, {A,B,C}, {A,B,C,D}. The index stays good when
        // push_back moves the storage; an iterator would not.
        for (std::size_t i = 0; i < doomed.size(); ++i) {
            Stmt kids(db, "SELECT id FROM keys WHERE parent=?");
            kids.bind(1, doomed[i]);
            while (kids.step() == SQLITE_ROW)
                doomed.push_back(kids.i64(0));
        }
        if (!tree && doomed.size() > 1)
            return ERROR_ACCESS_DENIED;
        // The tables have no foreign keys, so a key's values must be deleted along with it or they
        // would stay behind as orphans.
        for (auto k : doomed) {
            Stmt dv(db, "DELETE FROM vals WHERE key=?");
            Stmt dk(db, "DELETE FROM keys WHERE id=?");
            if (dv.bind(1, k).step() != SQLITE_DONE || dk.bind(1, k).step() != SQLITE_DONE)
                return ERROR_CANTWRITE;
        }
        return t.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
    });
}

// The size means two things: on ERROR_MORE_DATA it counts the terminator, on success it does not.
// "abc" needs a size of 4 and reports 3.
LONG CopyName(const std::string& name, char* out, DWORD* size)
{
    if (!out || !size)
        return ERROR_INVALID_PARAMETER;
    if (*size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegDeleteKey(HKEY key, const char* subKey) { return DeleteKeyImpl(key, subKey, false); }
LONG RegDeleteTree(HKEY key, const char* subKey) { return DeleteKeyImpl(key, subKey, true); }

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char*, DWORD*, void*)
{
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        if (!KeyExists(db, key->id))
            return ERROR_KEY_DELETED;
        // Order of ids is order of creation, so indexes stay put while keys are added. Deleting
        // one moves the later ones down by one, so a loop that deletes while counting up would
        // skip keys.
        Stmt s(db, "SELECT name FROM keys WHERE parent=? ORDER BY id LIMIT 1 OFFSET ?");
        if (s.bind(1, key->id).bind(2, static_cast<sqlite3_int64>(index)).step() != SQLITE_ROW)
            return ERROR_NO_MORE_ITEMS;
        return CopyName(s.text(0), name, nameSize);
    });
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data,
                  DWORD* dataSize)
{
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        if (!KeyExists(db, key->id))
            return ERROR_KEY_DELETED;
        Stmt s(db, "SELECT name, type, data FROM vals WHERE key=? ORDER BY id LIMIT 1 OFFSET ?");
        if (s.bind(1, key->id).bind(2, static_cast<sqlite3_int64>(index)).step() != SQLITE_ROW)
            return ERROR_NO_MORE_ITEMS;
        // The name goes first: if it does not fit, type and data are left untouched, and the
        // caller can repeat the same index.
        LONG rc = CopyName(s.text(0), name, nameSize);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (type)
            *type = static_cast<DWORD>(s.i64(1));
        return CopyOut(s.blob(2), data, dataSize);
    });
}

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen)
{
    return WithRoot(key, [&](sqlite3* db) -> LONG {
        if (!KeyExists(db, key->id))
            return ERROR_KEY_DELETED;
        // LENGTH of text counts characters; the cast to BLOB makes it count bytes, as CopyName
        // does. MAX over no rows is NULL, which COALESCE turns into 0. Lengths leave out the
        // terminator, so a name buffer needs one byte more.
        Stmt k(db, "SELECT COUNT(*), COALESCE(MAX(LENGTH(CAST(name AS BLOB))),0) FROM keys WHERE parent=?");
        Stmt v(db,
               "SELECT COUNT(*), COALESCE(MAX(LENGTH(CAST(name AS BLOB))),0), COALESCE(MAX(LENGTH(data)),0)"
               " FROM vals WHERE key=?");
        if (k.bind(1, key->id).step() != SQLITE_ROW || v.bind(1, key->id).step() != SQLITE_ROW)
            return ERROR_CANTREAD;
        if (subKeys)
            *subKeys = static_cast<DWORD>(k.i64(0));
        if (maxSubKeyLen)
            *maxSubKeyLen = static_cast<DWORD>(k.i64(1));
        if (values)
            *values = static_cast<DWORD>(v.i64(0));
        if (maxValueNameLen)
            *maxValueNameLen = static_cast<DWORD>(v.i64(1));
        if (maxValueLen)
            *maxValueLen = static_cast<DWORD>(v.i64(2));
        return ERROR_SUCCESS;
    });
}

namespace orbi::reg {

int OpenChangeFeed()
{
    const std::string folder = orbi::StateFolder("registry");
    if (folder.empty())
        return -1;
    // Non-blocking, because RootChanged reads until nothing is left and would otherwise hang
    // there. The caller owns the descriptor.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    // The folder is watched rather than the files, since SQLite creates and removes its side files
    // as it works.
    if (inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool RootChanged(int feed, HKEY root)
{
    // The root's database, its write-ahead log and its journal share its name as a prefix.
    const std::string_view file = root == HKEY_LOCAL_MACHINE ? "HKLM.db" : "HKCU.db";
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // Runs until the queue is empty, and what is read is gone, including events for the other
        // root. One feed shared for both roots would therefore lose changes.
        const ssize_t n = read(feed, buffer, sizeof buffer);
        if (n <= 0)
            return changed;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->mask & IN_Q_OVERFLOW)
                changed = true;
            else if (e->len > 0 && std::string_view(e->name).starts_with(file))
                changed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

namespace {

std::optional<std::vector<BYTE>> Read(HKEY root, std::string_view key, std::string_view value, DWORD flags)
{
    std::string k(key), v(value);
    DWORD size = 0;
    if (RegGetValue(root, k.c_str(), v.c_str(), flags, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data(size);
    // The value may change between the two calls; retry once on growth.
    for (int attempt = 0; attempt < 2; ++attempt) {
        LONG rc = RegGetValue(root, k.c_str(), v.c_str(), flags, nullptr, data.data(), &size);
        if (rc == ERROR_SUCCESS) {
            data.resize(size);
            return data;
        }
        if (rc != ERROR_MORE_DATA)
            return std::nullopt;
        data.resize(size);
    }
    return std::nullopt;
}

// Creating the key and storing the value are two transactions, so a failed store can leave the new
// key behind; WriteValues does both in one.
bool Write(HKEY root, std::string_view key, std::string_view value, DWORD type, const void* data, std::size_t size)
{
    HKEY h = nullptr;
    std::string k(key), v(value);
    if (RegCreateKeyEx(root, k.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueEx(h, v.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

}  // namespace

DWORD ReadDword(HKEY root, std::string_view key, std::string_view value, DWORD defaultValue)
{
    auto data = Read(root, key, value, RRF_RT_REG_DWORD);
    if (!data || data->size() != 4)
        return defaultValue;
    DWORD out;
    std::memcpy(&out, data->data(), 4);
    return out;
}

std::string ReadString(HKEY root, std::string_view key, std::string_view value, std::string_view defaultValue)
{
    auto data = Read(root, key, value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ);
    if (!data)
        return std::string(defaultValue);
    // Cuts at the first zero, so the terminator is not part of the result. REG_EXPAND_SZ text is
    // returned with its %NAME% parts unexpanded.
    const char* p = reinterpret_cast<const char*>(data->data());
    return std::string(p, strnlen(p, data->size()));
}

bool ReadBinary(HKEY root, std::string_view key, std::string_view value, std::vector<BYTE>& out)
{
    auto data = Read(root, key, value, RRF_RT_REG_BINARY);
    if (!data)
        return false;
    out = std::move(*data);
    return true;
}

std::vector<std::string> ReadMultiString(HKEY root, std::string_view key, std::string_view value)
{
    std::vector<std::string> out;
    auto data = Read(root, key, value, RRF_RT_REG_MULTI_SZ);
    if (!data)
        return out;
    std::size_t i = 0;
    // "a\0b\0\0" gives "a" at 0, "b" at 2 and stops at the empty text at 4. strnlen bounds the
    // last text, so data without the closing zeros still ends at its size.
    while (i < data->size()) {
        const char* p = reinterpret_cast<const char*>(data->data()) + i;
        std::size_t n = strnlen(p, data->size() - i);
        if (n == 0)
            break;
        out.emplace_back(p, n);
        i += n + 1;
    }
    return out;
}

bool WriteValues(HKEY root, std::string_view key, const std::vector<Value>& values)
{
    if (WriteDenied(root))
        return false;
    const std::string path(key);
    return WithRoot(root, [&](sqlite3* db) -> LONG {
        Transaction t(db, true);
        if (!t.ok())
            return ERROR_CANTWRITE;
        sqlite3_int64 id = 0;
        LONG rc = Resolve(db, root->id, path.c_str(), true, id, nullptr);
        // The key and its values go in under one commit. When a name occurs twice, case aside, the
        // later entry wins, since StoreValue updates the row the first one made.
        for (std::size_t i = 0; rc == ERROR_SUCCESS && i < values.size(); ++i) {
            const Value& v = values[i];
            if (v.type == REG_DWORD && v.data.size() != 4)
                return ERROR_INVALID_PARAMETER;
            rc = StoreValue(db, id, v.name, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
        }
        if (rc != ERROR_SUCCESS)
            return rc;  // rolled back: nothing of it stays
        return t.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
    }) == ERROR_SUCCESS;
}

void SetMachineRootWritable(bool writable) { g_machineWritable.store(writable, std::memory_order_relaxed); }

bool WriteDword(HKEY root, std::string_view key, std::string_view value, DWORD data)
{
    return Write(root, key, value, REG_DWORD, &data, 4);
}

bool WriteString(HKEY root, std::string_view key, std::string_view value, std::string_view data)
{
    std::string s(data);
    return Write(root, key, value, REG_SZ, s.c_str(), s.size() + 1);
}

bool WriteBinary(HKEY root, std::string_view key, std::string_view value, const void* data, std::size_t size)
{
    return Write(root, key, value, REG_BINARY, data, size);
}

bool WriteMultiString(HKEY root, std::string_view key, std::string_view value, const std::vector<std::string>& data)
{
    std::string s;
    for (const auto& item : data) {
        if (item.empty() || item.find('\0') != std::string::npos)
            return false;  // an empty string would end the list
        s += item;
        s += '\0';
    }
    // Closes the list: {"a","b"} becomes the 5 bytes "a\0b\0\0", and an empty list a single zero,
    // which ReadMultiString reads back as empty.
    s += '\0';
    return Write(root, key, value, REG_MULTI_SZ, s.data(), s.size());
}

namespace {

// Splits "\Registry\Machine\X\Y" into the root and "X\Y".
bool SplitKernelPath(std::string_view path, HKEY& root, std::string& rest)
{
    // The leading backslash yields an empty part, which SplitKeyPath drops, so "registry" is
    // expected at index 0. The prefix compares without regard to case, and `rest` is empty when
    // the path names just the root.
    auto parts = SplitKeyPath(path);
    if (parts.size() < 2 || Lower(parts[0]) != "registry")
        return false;
    std::string r = Lower(parts[1]);
    if (r == "machine")
        root = HKEY_LOCAL_MACHINE;
    else if (r == "user")
        root = HKEY_CURRENT_USER;
    else
        return false;
    rest.clear();
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (!rest.empty())
            rest += '\\';
        rest += parts[i];
    }
    return true;
}

}  // namespace

NTSTATUS KernelQueryValue(std::string_view keyPath, std::string_view valueName, DWORD* type,
                          std::vector<BYTE>* data)
{
    HKEY root = nullptr;
    std::string rest;
    if (!SplitKernelPath(keyPath, root, rest))
        return STATUS_OBJECT_NAME_INVALID;
    HKEY h = nullptr;
    if (RegOpenKeyEx(root, rest.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::string v(valueName);
    DWORD t = 0, size = 0;
    LONG rc = RegQueryValueEx(h, v.c_str(), nullptr, &t, nullptr, &size);
    std::vector<BYTE> bytes(size);
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueEx(h, v.c_str(), nullptr, &t, bytes.data(), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    bytes.resize(size);
    if (type)
        *type = t;
    if (data)
        *data = std::move(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS KernelQueryDword(std::string_view keyPath, std::string_view valueName, DWORD* value)
{
    DWORD type = 0;
    std::vector<BYTE> data;
    NTSTATUS st = KernelQueryValue(keyPath, valueName, &type, &data);
    if (!NT_SUCCESS(st))
        return st;
    if (type != REG_DWORD || data.size() != 4)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (value)
        std::memcpy(value, data.data(), 4);
    return STATUS_SUCCESS;
}

NTSTATUS KernelSetValue(std::string_view keyPath, std::string_view valueName, DWORD type, const void* data,
                        std::size_t size)
{
    HKEY root = nullptr;
    std::string rest;
    if (!SplitKernelPath(keyPath, root, rest))
        return STATUS_OBJECT_NAME_INVALID;
    // Set around the whole Write, since both RegCreateKeyEx and RegSetValueEx ask WriteDenied.
    // Being thread-local, it does not open the machine root to other threads meanwhile.
    t_kernelCaller = true;
    const bool ok = Write(root, rest, valueName, type, data, size);
    t_kernelCaller = false;
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace orbi::reg
