/*
 * Lets other parts of the program work on the sound database without knowing its class. Four small
 * adapters, one for each caller's interface, ask for the current database on every call and keep
 * nothing between calls, so a database that opens or closes later is picked up by itself. Without
 * an open one they answer with a plain failure value. The two functions at the end apply the
 * waiting change log or rebuild the database.
 */
#include "host/database/ui/program_database.h"

#include <sys/stat.h>

#include "host/database/database.h"
#include "host/database/database_component.h"
#include "host/database/ui/loader_pane.h"
#include "shared/filespy_log.h"

namespace orbi::db::ui {

namespace {

// A database whose store is not open counts as none, so callers need only one null test.
CSoundseekDatabase* Db()
{
    CSoundseekDatabase* db = CSoundseekDatabase::Current();
    return db && db->IsStoreOpen() ? db : nullptr;
}

// Follows symbolic links; a directory, a missing file and an empty path all give false.
bool NotEmptyFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

class CProgramSoundDatabase::ServicesFacet final : public orbi::comp::CServicesDatabase {
public:
    bool IsPathInScope(const std::string& path) override { return Db() && Db()->IsPathInScope(path.c_str()); }
    int AddFile(const std::string& path) override { return Db() ? Db()->AddFile(path.c_str()) : kStatusInvalid; }
    int UpdateFile(const std::string& path) override { return Db() ? Db()->UpdateFile(path.c_str()) : kStatusInvalid; }
    int RemoveFile(const std::string& path) override { return Db() ? Db()->RemoveFile(path.c_str()) : kStatusInvalid; }
    // The opaque pointer must be a SoundseekRecord. The path is read from the record itself, so no
    // open database is needed.
    std::string GetRecordPath(void* record) override
    {
        return RecordPath(static_cast<const SoundseekRecord*>(record));
    }
};

// The database's int status goes out cast to DWORD, the missing-database value included.
class CProgramSoundDatabase::DocumentFacet final : public orbi::host::CSoundDatabaseFiles {
public:
    DWORD AddFile(const std::string& path) override
    {
        return Db() ? DWORD(Db()->AddFile(path.c_str())) : DWORD(kStatusInvalid);
    }
    DWORD UpdateFile(const std::string& path) override
    {
        return Db() ? DWORD(Db()->UpdateFile(path.c_str())) : DWORD(kStatusInvalid);
    }
};

class CProgramSoundDatabase::PerformanceFacet final : public orbi::host::perf::CPerfSoundDatabase {
public:
    bool IsRunning() const override { return Db() != nullptr; }
    int GetInstrumentIndex(const GUID& instrument) override { return Db() ? Db()->GetInstrumentIndex(instrument) : -1; }
    // True only when the file was added or rewritten; every other status, as well as no database,
    // is false.
    bool AddFile(const std::string& path) override
    {
        const int status = Db() ? Db()->AddFile(path.c_str()) : kStatusInvalid;
        return status == kStatusAdded || status == kStatusRewritten;
    }
    std::string GetRecordPath(const GUID& instrument) override
    {
        char path[4096] = {};
        return Db() && Db()->GetRecordPath(instrument, path, sizeof path) ? std::string(path) : std::string();
    }
};

// Statuses are dropped here: these callers are not told whether a file was taken.
class CProgramSoundDatabase::PagesFacet final : public orbi::host::pages::CPagesDatabase {
public:
    void AddFile(const std::string& path) override
    {
        if (Db())
            Db()->AddFile(path.c_str());
    }
    void RemoveFile(const std::string& path) override
    {
        if (Db())
            Db()->RemoveFile(path.c_str());
    }
    void ReselectLoaderItem() override
    {
        CLoaderPane* pane = GetLoaderPane();
        CLoaderTreeCtrl* tree = pane ? pane->Tree() : nullptr;
        HDATATREEITEM selected = tree ? tree->GetSelectedItem() : nullptr;
        HDATATREEITEM root = tree ? tree->GetRootItem() : nullptr;
        if (!selected || !root || selected == root)
            return;
        // Going to the root first makes the second call a real change of selection. With the root
        // itself selected there is nothing to move away from, hence the early return.
        tree->SelectDataItem(root);
        tree->SelectDataItem(selected);
    }
};

CProgramSoundDatabase::CProgramSoundDatabase()
    : m_services(std::make_unique<ServicesFacet>()), m_document(std::make_unique<DocumentFacet>()),
      m_performance(std::make_unique<PerformanceFacet>()), m_pages(std::make_unique<PagesFacet>())
{
}

CProgramSoundDatabase::~CProgramSoundDatabase() = default;

CProgramSoundDatabase& ProgramSoundDatabase()
{
    static CProgramSoundDatabase database;
    return database;
}

bool RefreshDatabaseWithRecentChanges(ISoundseekDialogs& dialogs)
{
    CSoundseekDatabase* db = Db();
    if (!db || db->Busy())
        return false;
    const std::string& log = db->ChangeLogPath();
    // Either the log or its taken-over copy is enough to go on; both must be missing or empty to
    // stop here.
    if (!NotEmptyFile(log) && !NotEmptyFile(log + std::string(orbi::filespy::kTakenOverSuffix)))
        return false;
    // Lines that change nothing (the database's own writes among them) ask nothing.
    if (!db->TakeChangeLog())
        return false;
    if (dialogs.RunRefreshPrompt(1, "") == 0)
        return false;
    // The filters are loaded before the scan, so that it runs with the current ones.
    db->FileTypes().LoadFilterTypes();
    db->LoadScanFilters();
    std::unique_ptr<ISoundseekProgress> dialog = dialogs.CreateBuildDialog();
    // Shown at once: the tree is taken down meanwhile, and its Cancel must be reachable.
    if (dialog)
        dialog->ShowNow();
    db->SpyScan(true, dialog.get());
    return true;
}

bool RebuildProgramDatabase()
{
    // Takes the current database directly, not through Db(), so a rebuild is possible even when
    // its store is not open.
    CSoundseekDatabase* db = CSoundseekDatabase::Current();
    if (!db)
        return false;
    db->RebuildDatabase(false);
    db->Refresh(false);
    return true;
}

}  // namespace orbi::db::ui
