/*
 * Ties the record store, the file type table and the file services into one object and runs the
 * single-file work through them. Adding a file indexes it through the type table, hands the entry
 * to the store, and repairs instrument GUIDs that collide with another file. Record numbers come
 * from a counter file shared between processes, and the store draws them through a callback into
 * this object. A search first parses its line into a context, then builds the context's scope set,
 * looks up its words and lets the context evaluate them. Entry points that change files or run a
 * search refuse while modal work waits.
 */
#include "host/database/database.h"
#include "host/database/manager_internal.h"

#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "enginectl/kx_file.h"
#include "host/core/util/settings.h"
#include "platform/base/base.h"

namespace orbi::db {

namespace {

// Set by the constructor, so the instance built last is the current one.
CSoundseekDatabase* g_current = nullptr;

}  // namespace

CSoundseekDatabase::CSoundseekDatabase(CFileServicesBase* services)
{
    if (!services) {
        m_ownServices = std::make_unique<CSoundseekFileServices>();
        services = m_ownServices.get();
    }
    m_services = services;
    // The store keeps a callback on this object, which is why the store has to be shut down and
    // released before the rest of the database goes.
    m_store = std::make_unique<CSoundseekStore>(*m_services, [this] { return NextRecordNumber(); });
    m_store->Initialize();
    m_types = std::make_unique<CSoundseekFileTypes>(this);
    m_logging = orbi::host::ReadSettingInt("DBLogging", 0) != 0;
    g_current = this;
}

CSoundseekDatabase::~CSoundseekDatabase()
{
    // The store goes first, while the services it refers to and the number callback still work. An
    // own services object is a member declared before the store, so it is destroyed last.
    m_store->Shutdown();
    m_store.reset();
    m_types.reset();
    // An instance built later may have taken over as the current one; it stays current when this
    // one ends.
    if (g_current == this)
        g_current = nullptr;
}

CSoundseekDatabase* CSoundseekDatabase::Current()
{
    return g_current;
}

std::string CSoundseekDatabase::CounterPath()
{
    const std::string folder = StateFolder("db");
    return folder.empty() ? std::string() : folder + "/crvnum.dat";
}

namespace {

constexpr std::uint32_t kNumberBlock = 256;  // numbers a walk's batch reserves at a time

std::uint32_t CounterValue(const std::uint8_t (&bytes)[4])
{
    // The top byte is cast before its shift because a promoted int would overflow into the sign
    // bit from 128 up. Bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Sets the counter back to the last number really handed out. With 1001 to 1256 reserved and 1010
// the last one used, m_blockNext is 1011 and the counter goes from 1256 back to 1010.
void CSoundseekDatabase::ReturnUnusedNumbers()
{
    if (m_blockNext > m_blockLast)
        return;
    const std::string path = CounterPath();
    const int fd = path.empty() ? -1 : OpenStateFile(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        std::uint8_t bytes[4] = {};
        // A counter that no longer equals the end of the block means someone else has reserved
        // numbers after it. Setting it back would hand those out twice, so the rest of the block
        // is left as a gap.
        if (::pread(fd, bytes, sizeof bytes, 0) == 4 && CounterValue(bytes) == static_cast<std::uint32_t>(m_blockLast)) {
            const std::uint32_t last = static_cast<std::uint32_t>(m_blockNext) - 1;
            for (int i = 0; i < 4; ++i)
                bytes[i] = static_cast<std::uint8_t>(last >> (8 * i));
            if (::pwrite(fd, bytes, sizeof bytes, 0) != 4)
                Log(path.c_str(), "Record Number Counter Not Written", true, false);
        }
        ::close(fd);
    }
    // The block is dropped even when the counter could not be set back, so its numbers cannot be
    // used by both this process and the next reader of the counter. Next above last means an empty
    // block.
    m_blockNext = 0;
    m_blockLast = -1;
}

// Serves from the reserved block while it lasts and touches the counter file only when the block
// is empty. The new counter value is written before a number is returned, so a process that dies
// in between leaves a gap, not a duplicate.
std::int32_t CSoundseekDatabase::NextRecordNumber()
{
    if (m_blockNext <= m_blockLast)
        return m_blockNext++;
    const std::uint32_t take = m_batching ? kNumberBlock : 1;
    const std::string path = CounterPath();
    const int fd = path.empty() ? -1 : OpenStateFile(path, O_RDWR | O_CREAT | O_CLOEXEC);
    if (fd < 0) {
        Log(path.c_str(), "Record Number Counter Not Opened", true, false);
        return kNone;
    }
    // One holder at a time, also across processes.
    ::flock(fd, LOCK_EX);
    std::uint8_t bytes[4] = {};
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
    // An empty or newly created counter file reads 0 bytes and keeps this starting number.
    std::uint32_t number = static_cast<std::uint32_t>(kFirstNumber);
    if (n == 4) {
        number = CounterValue(bytes) + 1;
    } else if (n > 0 && m_store->IsOpen()) {
        // A cut counter: go on after the largest number the tables hold.
        const std::uint32_t largest = m_store->LargestNumber();
        if (largest >= static_cast<std::uint32_t>(kFirstNumber))
            number = largest + 1;
    }
    // The counter stores the last number reserved. Outside a batch that is the number itself; in a
    // batch, a counter of 1000 gives number 1001 and last 1256.
    const std::uint32_t last = number + take - 1;
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(last >> (8 * i));
    // After a failed read nothing is written, since the number would be a guess that could
    // overwrite a good counter.
    const bool written = n >= 0 && ::pwrite(fd, bytes, sizeof bytes, 0) == 4;
    ::close(fd);
    if (!written) {
        Log(path.c_str(), "Record Number Counter Not Written", true, false);
        return kNone;
    }
    // The first number of the block is returned by this call, so the block kept for later calls
    // starts one after it.
    if (take > 1) {
        m_blockNext = static_cast<std::int32_t>(number) + 1;
        m_blockLast = static_cast<std::int32_t>(last);
    }
    return static_cast<std::int32_t>(number);
}

std::int32_t CSoundseekDatabase::FindFileByPath(const char* path)
{
    return path ? m_store->FindFileByPath(path) : kNone;
}

std::int32_t CSoundseekDatabase::FindFolderOfPath(const char* path)
{
    const OptString folder = path ? m_services->FolderOf(path) : std::nullopt;
    return folder && !folder->empty() ? m_store->FindFolderByPath(*folder) : kNone;
}

// Looks for the folder itself first and walks the chain only when it is not held. In the walk,
// parent is the record of the level above, starting at the root number.
std::unique_ptr<SoundseekFolderRecord> CSoundseekDatabase::GetFolderForPath(const char* path)
{
    std::int32_t number = FindFolderOfPath(path);
    if (number == kNone) {
        const std::vector<std::string> chain = path ? m_services->FolderChainOf(path) : std::vector<std::string>{};
        if (chain.empty())
            return nullptr;
        std::int32_t parent = kRootNumber;
        bool missing = false;
        for (const std::string& folder : chain) {
            if (!missing) {
                const std::int32_t held = m_store->FindFolderByPath(folder);
                if (held != kNone) {
                    parent = held;
                    continue;
                }
                // Below the first missing folder no more lookups are made: each deeper level gets
                // a new record whose parent is the one made just before.
                missing = true;
            }
            const std::int32_t made = NextRecordNumber();
            const OptString name = m_services->FolderNameOf(folder.c_str());
            // Records already made for upper levels are not taken back here; a later call that
            // finds them held continues from them.
            if (made == kNone || !name || m_store->StoreFolder(folder, *name, parent, made) != 0)
                return nullptr;
            parent = made;
        }
        number = parent;
    }
    return m_store->LoadFolder(number);
}

std::unique_ptr<SoundseekFolderRecord> CSoundseekDatabase::LoadFolder(std::int32_t number)
{
    return m_store->LoadFolder(number);
}

std::unique_ptr<SoundseekFileRecord> CSoundseekDatabase::LoadFileRecord(std::int32_t number)
{
    return m_store->LoadFileRecord(number);
}

std::unique_ptr<SoundseekFileRecord> CSoundseekDatabase::LoadFileRecordFor(const ResultEntry& entry)
{
    return m_store->LoadFileRecordFor(entry);
}

std::unique_ptr<CResultSet> CSoundseekDatabase::ListFolderFiles(std::int32_t folder, int type, int typeMode,
                                                                bool wholeFiles)
{
    auto set = std::make_unique<CResultSet>();
    m_store->ListFolderFiles(folder, *set, type, typeMode, wholeFiles);
    return set;
}

std::unique_ptr<SoundseekRootRecord> CSoundseekDatabase::NewRootRecord()
{
    return std::make_unique<SoundseekRootRecord>();
}

bool CSoundseekDatabase::RenewGuids(const std::string& path, const std::string& otherPath)
{
    struct stat self {};
    struct stat other {};
    // Only the user's own regular file, named by its own path (no link on the way), and never
    // when the other path is the same file.
    if (::lstat(path.c_str(), &self) != 0 || !S_ISREG(self.st_mode) || self.st_uid != ::geteuid())
        return false;
    if (CanonicalPath(path) != path)
        return false;
    // stat follows links, so another name or a link that leads to this same file is recognised by
    // device and inode. Renewing GUIDs would then change both sides of the supposed collision.
    if (::stat(otherPath.c_str(), &other) == 0 && other.st_dev == self.st_dev && other.st_ino == self.st_ino)
        return false;
    // Read from the mode taken before any change; the same mode is used at the end to put the
    // permissions back.
    const bool readOnly = (self.st_mode & S_IWUSR) == 0;
    if (readOnly && !m_services->MakeWritable(path.c_str(), nullptr))
        return false;
    bool written = true;
    {
        CKXFile file(path.c_str());
        const std::uint32_t count = static_cast<std::uint32_t>(file.HowManyInstruments());
        // An instrument that cannot be read ends the loop without turning the result false, while
        // a failed GUID write does. Instruments without a GUID stay without one.
        for (int i = 0; static_cast<std::uint32_t>(i) < count && i < std::numeric_limits<int>::max() && written; ++i) {
            GUID guid{};
            std::string name;
            if (!COrbIndexer::ReadInstrument(file, i, guid, name))
                break;
            if (!IsNoGuid(guid))
                written = file.SetInstrumentGUID(i, GuidCreate());
        }
    }
    struct stat after {};
    // Both making the file writable and writing it can change the permission bits, so they are
    // compared after the file object is gone and restored only if they differ.
    if (::lstat(path.c_str(), &after) == 0 && (after.st_mode & 07777) != (self.st_mode & 07777))
        ::chmod(path.c_str(), self.st_mode & 07777);
    return written;
}

int CSoundseekDatabase::AddFile(const char* path)
{
    if (Busy())
        return kManagerBusy;
    if (!path)
        return kStatusInvalid;
    StoreCall call(*this);
    const std::string own = path;
    std::unique_ptr<SoundseekIndexEntry> entry = m_types->IndexFile(path);
    if (!entry)
        return m_types->GetLastStatus();
    int status = m_store->StoreIndexEntry(*entry);
    // Each round settles one GUID the store reported and tries again, because a file with several
    // instruments can collide with several files. The limit keeps a collision that does not go
    // away from looping forever.
    for (int round = 0; status == kStatusDuplicateGuid && round < kMaxGuidRounds; ++round) {
        const std::optional<GUID> guid = m_store->TakeDuplicateGuid();
        if (!guid)
            continue;
        char holder[kMaxPath + 1] = {};
        const bool found = m_store->GetPathByGuid(*guid, holder, sizeof holder);
        // If the other file still exists, this file gets new GUIDs and must be indexed again,
        // since the entry in hand carries the old ones. If the other file is gone, removing its
        // records frees the GUID and the same entry is stored again.
        if (found && m_services->FileExists(holder)) {
            if (!RenewGuids(own, holder))
                break;
            entry = m_types->IndexFile(path);
            if (!entry)
                return m_types->GetLastStatus();
        } else if (found) {
            RemoveFile(holder);
        }
        status = m_store->StoreIndexEntry(*entry);
    }
    if (status == kStatusDuplicateGuid)
        Log(path, "File Not Added: Duplicate GUID in Instrument", true, false);
    // A change refused because of a lock is not lost: it is kept for the next refresh, while the
    // caller still gets the lock's code.
    if (IsLockedCode(status))
        KeepForRefresh(orbi::filespy::kOpChanged, own);
    return status;
}

int CSoundseekDatabase::RemoveFile(const char* path)
{
    if (Busy())
        return kManagerBusy;
    if (!path)
        return kStatusInvalid;
    StoreCall call(*this);
    const std::int32_t file = m_store->FindFileByPath(path);
    if (file == kNone)
        return 0;
    const int rc = m_store->RemoveFileRecords(file, m_store->GetFileFolder(file));
    if (IsLockedCode(rc))
        KeepForRefresh(orbi::filespy::kOpDeleted, path);
    // The store's 0 for success is translated, because 0 from this method already means the path
    // was not held.
    return rc == 0 ? kStatusRemoved : rc;
}

int CSoundseekDatabase::ReindexFile(const char* path)
{
    // The result of the removal is dropped; the caller sees only what adding answers, including
    // the codes for a null path and for a busy manager.
    RemoveFile(path);
    return AddFile(path);
}

bool CSoundseekDatabase::GetRecordPath(const GUID& guid, char* buffer, std::size_t size)
{
    return buffer && m_store->GetPathByGuid(guid, buffer, size);
}

int CSoundseekDatabase::GetInstrumentIndex(const GUID& guid)
{
    return m_store->GetInstrumentIndex(guid);
}

void CSoundseekDatabase::Log(const char* path, const char* text, bool withPath, bool extraNewline)
{
    if (!m_logging)
        return;
    // With text "Bad", a path of "/a/b.wav" and withPath set, the entry is "Bad:", a line break, a
    // tab, then the path and a line break.
    std::string line = text ? text : "";
    if (withPath)
        line += ":\n\t";
    if (path)
        line.append(path).append("\n");
    if (extraNewline)
        line += "\n";
    m_services->WriteLog(line.c_str());
}

// ---------------------------------------------------------------------------
void CSoundseekDatabase::ParseQuery(std::string_view text, CSoundseekSearch& search)
{
    if (text.empty())
        return;
    // Taken before any token is added, as adding a file type may change it. At the end it tells a
    // type left from an earlier line, which is cleared, from one this line gave.
    const bool hadType = search.fileTypeGiven;
    bool typeSeen = false;
    const auto item = [](std::string_view itemText, std::int32_t value) {
        return std::make_unique<QueryItem>(std::string(itemText), value);
    };
    for (const std::string& whole : SplitQuery(text)) {
        // Ends the line but keeps the tokens already added, and the file type check after the loop
        // still runs.
        if (whole.size() > kMaxKeyword)
            break;
        std::string_view token = whole;
        int closeCount = 0;
        int code = ClassifyWord(token);
        if (code == kWordIgnored) {
            search.AddWord(item(token, kNone));
            code = -1;
        }
        // ClassifyWord takes the token by reference, so each round can strip one set mark and
        // classify the rest. Sets open at once, but closings are counted and applied after the
        // word, so that the word lands inside its set.
        while (code == kWordOpenSet || code == kWordCloseSet) {
            if (code == kWordOpenSet)
                search.OpenSet();
            else
                ++closeCount;
            code = ClassifyWord(token);
        }
        if (code == kWordPlain) {
            search.AddWord(item(token, 0));
        } else if (code == kWordStartsWith) {
            search.AddOperator(item("STARTS WITH", kWordStartsWith));
            if (!token.empty())
                search.AddWord(item(token, 0));
        } else if (code >= 20 && code <= 70) {
            // Only the first file type of a line counts; later ones are dropped and do not become
            // keywords.
            if (!typeSeen) {
                typeSeen = true;
                search.AddFileType(item(token, code));
            }
        } else if (code >= 2 && code <= 19) {
            search.AddOperator(item(token, code));
        }
        for (; closeCount > 0; --closeCount)
            search.CloseSet();
    }
    if (hadType && !typeSeen)
        search.ClearFileType();
}

void CSoundseekDatabase::CollectScopeFolders(std::int32_t folder)
{
    m_scopeFolders.clear();
    m_store->CollectSubfolders(folder, m_scopeFolders);
    // Remembers whose subfolders the list holds, so that RunSearch can tell when it belongs to
    // another scope.
    m_scopeFoldersOf = folder;
}

std::unique_ptr<CResultSet> CSoundseekDatabase::ListScopeFiles(int type, int typeMode, bool wholeFiles)
{
    auto set = std::make_unique<CResultSet>();
    // Every folder adds to the same set. The list is used as last collected, so
    // CollectScopeFolders must have run for the wanted folder.
    for (const std::int32_t folder : m_scopeFolders)
        m_store->ListFolderFiles(folder, *set, type, typeMode, wholeFiles);
    return set;
}

CResultSet* CSoundseekDatabase::RunSearch(CSoundseekSearch& search)
{
    if (Busy())
        return nullptr;
    StoreCall call(*this);  // a lock met by one folder's listing is not waited for again
    if (m_folderListStale) {
        m_folderListStale = false;
        // Copied before the reset, so the same folder can be set again afterwards and its files
        // listed anew.
        const std::int32_t scope = search.scope;
        search.ResetScope();
        search.SetScope(scope);
        CollectScopeFolders(scope);
    }
    const int typeMode = search.fileTypeNegated ? 1 : 0;
    const bool wholeFiles = search.showAllInstruments;
    if (search.scopeStale) {
        if (search.recursive) {
            // A list of another folder would search the wrong scope.
            if (m_scopeFoldersOf != search.scope)
                CollectScopeFolders(search.scope);
            search.SetScopeSet(ListScopeFiles(search.fileType, typeMode, wholeFiles));
        } else {
            search.SetScopeSet(ListFolderFiles(search.scope, search.fileType, typeMode, wholeFiles));
        }
    }
    // With no files in scope no word could match, so the lookups are skipped.
    if (search.scopeCount == 0)
        return nullptr;
    while (CQueryTermNode* node = search.NextPendingWord()) {
        CResultSetList list;
        for (const QueryItemPtr& word : node->words) {
            auto set = node->op == kQueryContains
                           ? m_store->SearchKeywordPrefix(word->text, search.fileType, typeMode, wholeFiles)
                           : m_store->SearchKeyword(word->text, search.fileType, typeMode, wholeFiles);
            // A word without matches still takes its place in the list as an empty set, so
            // combining sees one set per word and the twin gets a count of 0.
            if (!set)
                set = std::make_unique<CResultSet>();
            if (word->twin)
                word->twin->value = set->Size();
            list.Append(std::move(set));
        }
        if (list.Count() > 0)
            list.CombineInto(search);
    }
    // Runs after the loop because it needs the combined set of each pending word node.
    search.Evaluate();
    return search.GetResult();
}

}  // namespace orbi::db
