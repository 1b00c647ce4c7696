// The manager's housekeeping: opening with its questions, rebuild, backup, restore, refresh,
// and the dialogs it reaches through its seams.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "host/core/engine_host.h"
#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "host/database/manager_internal.h"
#include "host/database/refresh_prompt.h"
#include "hwlayer/tlxhw.h"
#include "platform/base/base.h"
#include "platform/base/waits_end.h"
#include "platform/filespy/log_writer.h"
#include "platform/registry/registry.h"

namespace orbi::db {

using orbi::host::ReadSettingInt;
using orbi::host::WriteSettingInt;

namespace {

bool g_changeLogHeld = false;  // the GUI thread's
// The build marker a build of this run left for the next start (a failed write cut it, or the
// user chose to build later): no open of this run offers it (the first run's build and the
// component's open are one start). The process and the marker file, as it was then.
struct LeftMarker {
    pid_t pid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec changed{};
};
LeftMarker g_leftForNextStart;
constexpr const char* kDatabaseName = "soundseek.db";
constexpr const char* kCounterName = "crvnum.dat";
constexpr const char* kBuildMarkerName = "build.unfinished";
// What the marker holds: a build asked for, its walk under way, or its walk stopped by the user
// (what was built kept, not offered again). Told apart by their lengths.
constexpr std::string_view kBuildAskedText = "asked\n";
constexpr std::string_view kBuildWalkingText = "walking\n";
constexpr std::string_view kBuildKeptText = "kept\n";
constexpr off_t kBuildAskedBytes = static_cast<off_t>(kBuildAskedText.size());
constexpr off_t kBuildKeptBytes = static_cast<off_t>(kBuildKeptText.size());
// The change log's lock is waited for this long when a change is kept for the next refresh.
constexpr int kChangeLogWaitMs = 200;
constexpr const char* kPartSuffix = ".part";
constexpr int kBackupPages = 64;  // pages per step of a copy

void UnlinkFile(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

// The database file and the files SQLite keeps beside it.
void RemoveDatabaseFiles(const std::string& path)
{
    UnlinkFile(path);
    UnlinkFile(path + "-wal");
    UnlinkFile(path + "-shm");
    UnlinkFile(path + "-journal");
}

bool SyncFile(const std::string& path)
{
    const int fd = OpenStateFile(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fsync(fd);
    ::close(fd);
    return true;
}

// The files a database holds (read only, without touching it); -1 when it cannot be read. A
// file no process writes is read as it lies, without its side files.
long long FilesIn(const std::string& path, bool unshared)
{
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            uri += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    if (unshared)
        uri += "?immutable=1";
    sqlite3* db = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, kLockWaitMs);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM fpo", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return count;
}

}  // namespace

std::string DbFolder()
{
    return StateFolder("db");
}

std::string DbFile(const char* name)
{
    const std::string folder = DbFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

std::string BackFolder()
{
    const std::string folder = DbFolder();
    if (folder.empty())
        return {};
    const std::string back = folder + "/back";
    if (::mkdir(back.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // The user's own folder, never a link, closed to others.
    if (::lstat(back.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    if ((st.st_mode & 077) != 0 && ::chmod(back.c_str(), 0700) != 0)
        return {};
    return back;
}

// ---------------------------------------------------------------------------
// Dialogs.

int CSoundseekDatabase::Ask(const std::string& text, UINT style)
{
    DialogCall guard(*this);
    return UserPrompt(text, orbi::host::HostString(orbi::host::IDS_APP_CAPTION), style);
}

bool CSoundseekDatabase::TellWriteFailure(AfterWriteFailure next)
{
    if (!m_writeFailed)
        return false;
    m_writeFailed = false;
    const bool changes = next == AfterWriteFailure::kNextRefresh;
    std::string text = std::string("The Soundseek database could not be written (is its disk full?), so ") +
                       (changes ? "applying the recent changes stopped: files are missing from the database. "
                                : "the search for files stopped: files are missing from the database. ") +
                       "Make room on the disk that holds " + DbFolder() + ".";
    if (next == AfterWriteFailure::kNextStart) {
        text += "\n\nThe next start of OrbiStudio offers to complete the build.";
        LeaveBuildForNextStart();
    }
    else if (changes)
        text += "\n\nThe changes not applied are kept: the next refresh with recent changes (F5), or the next "
                "start of OrbiStudio, applies them.";
    Ask(text, MB_OK | MB_ICONSTOP);
    return true;
}

int CSoundseekDatabase::RunRefreshPrompt(int mode, const std::string& text)
{
    if (!m_dialogs)
        return 1;
    int answer = 0;
    {
        DialogCall guard(*this);
        answer = m_dialogs->RunRefreshPrompt(mode, text);
    }
    // Folders its advanced settings newly covered are walked now, unless a full build follows.
    std::vector<std::string> pending;
    pending.swap(m_pendingFolders);
    if (!pending.empty() && !(answer != 0 && mode == 2 && text.empty()))
        IndexFoldersNow(pending);
    return answer;
}

std::unique_ptr<ISoundseekProgress> CSoundseekDatabase::MakeBuildDialog()
{
    if (!m_dialogs)
        return nullptr;
    DialogCall guard(*this);
    return m_dialogs->CreateBuildDialog();
}

void CSoundseekDatabase::SwitchFileMonitorOn()
{
    if (m_fileMonitorOn) {
        m_fileMonitorOn();
        return;
    }
    orbi::host::CEngineHost* host = orbi::host::GetEngineHost();
    CTLXHardware* hardware = host ? host->GetHardware() : nullptr;
    if (hardware) {
        DWORD result = 0;
        hardware->FileSpy(1, &result);
    }
}

// ---------------------------------------------------------------------------
// Builds that did not end, and changes a lock kept out.

std::string CSoundseekDatabase::BuildMarkerPath()
{
    return DbFile(kBuildMarkerName);
}

bool CSoundseekDatabase::BuildMarked() const
{
    const std::string path = BuildMarkerPath();
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool CSoundseekDatabase::BuildUnfinished() const
{
    const std::string path = BuildMarkerPath();
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_size != kBuildKeptBytes;
}

void CSoundseekDatabase::LeaveBuildForNextStart()
{
    struct stat st {};
    const std::string marker = BuildMarkerPath();
    if (!marker.empty() && ::lstat(marker.c_str(), &st) == 0)
        g_leftForNextStart = {::getpid(), st.st_dev, st.st_ino, st.st_mtim};
}

bool CSoundseekDatabase::BuildLeftForNextStart()
{
    const std::string path = BuildMarkerPath();
    struct stat st {};
    const LeftMarker& left = g_leftForNextStart;
    return left.pid == ::getpid() && !path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_dev == left.dev &&
           st.st_ino == left.ino && st.st_mtim.tv_sec == left.changed.tv_sec &&
           st.st_mtim.tv_nsec == left.changed.tv_nsec;
}

bool CSoundseekDatabase::BuildWalkBegun() const
{
    const std::string path = BuildMarkerPath();
    struct stat st {};
    // A marker that names no state (written before the walk was told apart) counts as a walk.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_size != kBuildAskedBytes;
}

void CSoundseekDatabase::SetBuildMark(BuildMark mark)
{
    const std::string path = BuildMarkerPath();
    if (path.empty())
        return;
    if (mark == BuildMark::kNone) {
        UnlinkFile(path);
        return;
    }
    const int fd = OpenStateFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    const std::string_view text = mark == BuildMark::kAsked     ? kBuildAskedText
                                  : mark == BuildMark::kWalking ? kBuildWalkingText
                                                                : kBuildKeptText;
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (!written) {
        Log(nullptr, "Build Marker Not Written", false, false);
        return;
    }
    SyncFolder(DbFolder());
}

void CSoundseekDatabase::KeepForRefresh(std::string_view op, const std::string& path)
{
    m_unsaved.push_back(path);
    const std::optional<std::string> line = orbi::filespy::FormatLine(op, path);
    const bool kept = line && !m_changeLog.empty() &&
                      orbi::filespy::AppendWholeLines(m_changeLog, *line, kChangeLogWaitMs) ==
                          orbi::filespy::AppendResult::Written;
    if (!kept)
        m_unsavedLost = true;
    Log(path.c_str(), kept ? "Database Locked: Kept For The Next Refresh" : "Database Locked: Change Lost", true, false);
}

void CSoundseekDatabase::TellUnsaved()
{
    if (m_unsaved.empty())
        return;
    const std::string first = m_unsaved.front();
    const int count = static_cast<int>(m_unsaved.size());
    const UINT id = m_unsavedLost ? orbi::host::IDS_DB_WRITE_LOST : orbi::host::IDS_DB_WRITE_LOCKED;
    m_unsaved.clear();
    m_unsavedLost = false;
    Ask(orbi::host::FormatHostString(id, count, first.c_str()), MB_OK | MB_ICONWARNING);
}

// ---------------------------------------------------------------------------
// Opening.

bool CSoundseekDatabase::IsStoreOpen() const
{
    return m_store->IsOpen();
}

void CSoundseekDatabase::CloseStore()
{
    if (!Busy())
        m_store->Close();
}

int CSoundseekDatabase::OpenDatabase(bool ask, bool keepOpen)
{
    if (Busy())
        return kManagerBusy;
    ModalWork work(*this);
    const std::string canRefresh = reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
    if (AsciiUpper(canRefresh) != "NEVER")
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh",
                         AsciiUpper(canRefresh) == "FIRSTTIMEWIZCANCEL" ? "no" : "yes");

    int r = OpenStore(false);
    // A file another process holds, or a disk that cannot be written, is no damage: nothing is
    // restored, rebuilt or deleted.
    if (IsLockedCode(r)) {
        if (ask)
            Ask(orbi::host::HostString(orbi::host::IDS_DB_NOT_OPENED), MB_OK | MB_ICONSTOP);
    } else if (IsWriteFailureCode(r)) {
        if (ask)
            Ask(orbi::host::FormatHostString(orbi::host::IDS_DB_OPEN_NO_ROOM, DbFolder().c_str()), MB_OK | MB_ICONSTOP);
    } else if (r != 0) {
        const UINT question = r == kVersionMismatch ? orbi::host::IDS_DB_VERSION_OLD : orbi::host::IDS_DB_OPEN_ERROR;
        if (!ask || Ask(orbi::host::HostString(question), MB_YESNO | MB_ICONQUESTION) == IDYES) {
            WriteSettingInt("DBMinorVer", 6);
            WriteSettingInt("DBMajorVer", 1);
            RebuildOnce(true);
        }
        r = OpenStore(false);
        if (r != 0 && ask)
            Ask(orbi::host::HostString(orbi::host::IDS_DB_NOT_OPENED), MB_OK | MB_ICONSTOP);
    }
    // A build that was stopped from outside (the program killed or told to stop): completed,
    // or made anew; one whose walk had not begun is simply offered again. Not while the
    // program is stopping. A build this run could not write is the next start's to offer, as
    // its box said.
    if (r == 0 && BuildUnfinished() && !BuildLeftForNextStart() && !orbi::StopRequested()) {
        const bool complete =
            !ask || !BuildWalkBegun() ||
            Ask(orbi::host::HostString(orbi::host::IDS_DB_BUILD_UNFINISHED), MB_YESNO | MB_ICONQUESTION) == IDYES;
        // A stop signal that closed the question answers neither: what was built stays, and
        // the question comes again at the next open.
        if (!orbi::StopRequested()) {
            if (complete)
                ScanAllDrives();
            else
                RebuildOnce(false);
        }
        if (!m_store->IsOpen())
            r = OpenStore(false);
    }
    if (!keepOpen)
        m_store->Close();
    return r;
}

void CSoundseekDatabase::HoldChangeLog(bool hold) { g_changeLogHeld = hold; }

int CSoundseekDatabase::OpenStore(bool create)
{
    if (Busy())
        return kManagerBusy;
    ModalWork work(*this);
    const int r = m_store->Open(create);
    if (r != 0) {
        // Another process's lock, or a disk that cannot be written, is no damage: nothing is
        // replaced.
        if (m_restoreUsed || IsLockedCode(r) || IsWriteFailureCode(r)) {
            if (IsWriteFailureCode(r))
                Log(nullptr, "Database Not Opened: It Could Not Be Written", false, false);
            return r;
        }
        const bool rebuiltBefore = m_rebuildUsed;
        m_openDamaged = r == kCorrupt;
        const int restored = RestoreOnce();
        m_openDamaged = false;
        // A file that failed its check is never searched; the user hears of it once, and of an
        // empty database made in its place with how to build it.
        if (r == kCorrupt && restored == 0) {
            const bool rebuilt = m_rebuildUsed && !rebuiltBefore;
            Ask(orbi::host::HostString(!rebuilt                  ? orbi::host::IDS_DB_DAMAGED_RESTORED
                                       : m_store->HoldsNoFile() ? orbi::host::IDS_DB_DAMAGED_EMPTY
                                                                : orbi::host::IDS_DB_DAMAGED_REBUILT),
                MB_OK | MB_ICONWARNING);
        }
        return restored;
    }

    if (!g_changeLogHeld)
        ApplyWaitingChanges(false);
    return 0;
}

void CSoundseekDatabase::ApplyWaitingChanges(bool keepView)
{
    // Changes the file monitor logged wait: apply them (never inside a spy scan).
    if (Busy() || m_spyScanning || m_changeLog.empty() || !m_store->IsOpen())
        return;
    const auto waiting = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    };
    if (!waiting(m_changeLog) && !waiting(m_changeLog + std::string(orbi::filespy::kTakenOverSuffix)))
        return;
    ModalWork work(*this);
    // Lines that change nothing (the database's own writes among them) ask nothing.
    if (!TakeChangeLog())
        return;
    if (RunRefreshPrompt(1, "")) {
        BuildDialog dialog(*this);
        SpyScan(keepView, dialog.Get());
    }
}

int CSoundseekDatabase::RebuildDatabase(bool closeAfter)
{
    if (Busy())
        return kManagerBusy;
    ModalWork work(*this);
    return RebuildOnce(closeAfter);
}

int CSoundseekDatabase::RebuildOnce(bool closeAfter)
{
    // A store that keeps failing is rebuilt once per call from outside, not in a loop.
    if (m_rebuildUsed)
        return m_lastRebuild != 0 ? m_lastRebuild : (m_store->IsOpen() ? 0 : kNotOpen);
    m_rebuildUsed = true;
    m_store->Close();
    // Until the scan ends, the next start knows the build did not finish.
    SetBuildMark(BuildMark::kAsked);
    if (!m_changeLog.empty()) {
        UnlinkFile(m_changeLog);
        UnlinkFile(m_changeLog + std::string(orbi::filespy::kTakenOverSuffix));
    }
    RemoveDatabaseFiles(DbFile(kDatabaseName));
    UnlinkFile(DbFile(kCounterName));
    UnlinkFile(DbFile("error.log"));
    WriteSettingInt("DBMinorVer", 6);
    WriteSettingInt("DBMajorVer", 1);
    // Opened without the restore an open failure brings: the old copy was just deleted.
    int r = m_store->Open(true);
    if (r == 0) {
        ScanAllDrives();
        if (closeAfter)
            m_store->Close();
    }
    m_lastRebuild = r;
    return r;
}

void CSoundseekDatabase::DrivesChanged()
{
    if (Busy() || !m_component)
        return;
    DialogCall guard(*this);
    m_component->RefreshTree();
}

void CSoundseekDatabase::Refresh(bool purge)
{
    if (Busy())
        return;
    ModalWork work(*this);
    if (purge)
        m_store->PurgeMissingFiles();
    // Folders may have come, gone or been numbered anew (a rebuild): the searches' scope
    // folders are collected again by the next search.
    SetFolderListStale();
    if (m_component) {
        DialogCall guard(*this);
        m_component->RefreshTree();
    }
    Backup();
}

// ---------------------------------------------------------------------------
// Backup and restore.

// A consistent copy through SQLite's backup interface, written beside `to` and renamed over it.
bool CSoundseekDatabase::CopyDatabase(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return false;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const std::string part = to + kPartSuffix;
    RemoveDatabaseFiles(part);
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    bool ok = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK;
    if (ok) {
        const int fd = OpenStateFile(part, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC);
        ok = fd >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    ok = ok && sqlite3_open_v2(part.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(source, kLockWaitMs);
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
        ok = backup != nullptr;
        int rc = SQLITE_OK;
        while (ok && (rc = sqlite3_backup_step(backup, kBackupPages)) == SQLITE_OK)
            if (m_backupStep)
                m_backupStep();
        if (backup)
            ok = sqlite3_backup_finish(backup) == SQLITE_OK && rc == SQLITE_DONE;
        // The copy must read back whole.
        if (ok) {
            sqlite3_stmt* check = nullptr;
            ok = sqlite3_prepare_v2(target, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
                 sqlite3_step(check) == SQLITE_ROW &&
                 std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
            sqlite3_finalize(check);
        }
    }
    sqlite3_close_v2(target);
    sqlite3_close_v2(source);
    ok = ok && SyncFile(part);
    if (ok) {
        // The old copy's side files belong to it alone.
        UnlinkFile(to + "-wal");
        UnlinkFile(to + "-shm");
        ok = ::rename(part.c_str(), to.c_str()) == 0;
    }
    if (!ok)
        RemoveDatabaseFiles(part);
    return ok;
}

// A small file copied whole beside `to` and renamed over it; a missing source removes `to`.
bool CSoundseekDatabase::BackupFile(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return false;
    const int in = OpenStateFile(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (errno == ENOENT) {
            UnlinkFile(to);
            return true;
        }
        return false;
    }
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(in, buffer, sizeof buffer)) > 0)
        data.append(buffer, static_cast<std::size_t>(n));
    ::close(in);
    if (n < 0)
        return false;
    const std::string part = to + kPartSuffix;
    UnlinkFile(part);
    const int out = OpenStateFile(part, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (out < 0)
        return false;
    const bool written = ::write(out, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(out) == 0;
    ::close(out);
    if (!written || ::rename(part.c_str(), to.c_str()) != 0) {
        UnlinkFile(part);
        return false;
    }
    return true;
}

void CSoundseekDatabase::Backup()
{
    if (Busy() || ReadSettingInt("StopDBCopy", 0) != 0)
        return;
    ModalWork work(*this);
    if (!m_store->IsOpen() && OpenStore(true) != 0)
        return;
    const std::string back = BackFolder();
    if (back.empty()) {
        Log(nullptr, "Database Backup Not Made", false, false);
        return;
    }
    // A build that did not finish (cut, stopped by the user, or left for later) never replaces
    // the backup made before it with less.
    const std::string backed = back + "/" + kDatabaseName;
    if (BuildMarked()) {
        const long long before = FilesIn(backed, true);
        if (before > 0 && FilesIn(DbFile(kDatabaseName), false) < before) {
            Log(nullptr, "Database Backup Not Made: The Build Did Not Finish", false, false);
            return;
        }
    }
    // The live file stays open: the copy reads its last committed state.
    if (!CopyDatabase(DbFile(kDatabaseName), backed) ||
        !BackupFile(DbFile(kCounterName), back + "/" + kCounterName)) {
        Log(nullptr, "Database Backup Not Made", false, false);
        return;
    }
    SyncFolder(back);
}

int CSoundseekDatabase::Restore()
{
    if (Busy())
        return kManagerBusy;
    ModalWork work(*this);
    return RestoreOnce();
}

int CSoundseekDatabase::RestoreOnce()
{
    int e = static_cast<int>(ReadSettingInt("StopDBCopy", 0));
    if (ReadSettingInt("DBMinorVer", 6) != 6)
        e = kVersionMismatch;
    if (ReadSettingInt("DBMajorVer", 1) != 1)
        return kVersionMismatch;
    if (e != 0)
        return e;
    m_restoreUsed = true;
    m_store->Close();
    const std::string folder = DbFolder();
    struct stat st {};
    const std::string back = folder.empty() ? std::string() : folder + "/back";
    const bool haveBack = !back.empty() && ::lstat(back.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                          st.st_uid == ::geteuid();
    const std::string live = DbFile(kDatabaseName);
    bool copied = haveBack;
    if (copied) {
        // A stale log of the damaged file must not be applied to the copy.
        RemoveDatabaseFiles(live + kPartSuffix);
        copied = CopyDatabase(back + "/" + kDatabaseName, live + ".restore");
        if (copied) {
            UnlinkFile(live + "-wal");
            UnlinkFile(live + "-shm");
            copied = ::rename((live + ".restore").c_str(), live.c_str()) == 0;
        }
        copied = copied && BackupFile(back + "/" + kCounterName, DbFile(kCounterName));
    }
    // The build prompt of a rebuild in place of a damaged file says so first.
    const auto rebuild = [this] {
        if (m_openDamaged)
            SetBuildPromptNotice(orbi::host::HostString(orbi::host::IDS_DB_DAMAGED_NOTICE));
        return RebuildOnce(false);
    };
    if (!copied) {
        Log(nullptr, "Database Not Restored", false, false);
        return rebuild();
    }
    const int r = OpenStore(true);
    // A copy that does not open either: rebuild (once), never another restore.
    return r == 0 ? 0 : rebuild();
}

}  // namespace orbi::db
