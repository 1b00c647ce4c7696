// The Soundseek database manager: the store, the type table and the file services together,
// and the services for one file: record numbers, folder records for a path, the index words,
// adding, updating and removing a file's records. One instance is current at a time, reached
// through Current() (null when there is none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/database/component_link.h"
#include "host/database/file_services.h"
#include "host/database/file_types.h"
#include "host/database/keywords.h"
#include "host/database/progress.h"
#include "host/database/records.h"
#include "host/database/result_set.h"
#include "host/database/search.h"
#include "host/database/store.h"
#include "shared/filespy_log.h"

namespace orbi::db {

// Rounds of the duplicate-GUID repair of one add.
inline constexpr int kMaxGuidRounds = 52;

// The answer of an entry point called while the manager's modal work waits in a dialog.
inline constexpr int kManagerBusy = 5;

// Folder filter modes of the scan filters.
inline constexpr int kFilterAll = 1;
inline constexpr int kFilterInclude = 2;
inline constexpr int kFilterExclude = 4;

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

    // --- Opening, housekeeping, scans and the change log (manager.cpp, scan.cpp, spy_scan.cpp).
    // The dialogs long work reports to and asks through; null: the refresh prompt answers OK
    // and no build dialog is shown.
    void SetDialogs(ISoundseekDialogs* dialogs) { m_dialogs = dialogs; }
    // The database component (null until one attaches).
    void AttachComponent(ISoundseekComponent* component) { m_component = component; }
    // Switches the file monitor on after a rebuild the change log asked for; by default through
    // the engine host's hardware object (nothing without one).
    void SetFileMonitorSwitch(std::function<void()> on) { m_fileMonitorOn = std::move(on); }
    // Called between the steps of a backup's copy (tests stop a process there).
    void SetBackupStepHook(std::function<void()> hook) { m_backupStep = std::move(hook); }

    // Opens the store, restoring or rebuilding it as needed (asking first with `ask`); closed
    // again unless `keepOpen`. 0 or an error. One restore and one rebuild at most per call.
    int OpenDatabase(bool ask, bool keepOpen);
    // Opens the store; a store that does not open is restored. With a change log waiting, the
    // refresh prompt and a spy scan follow (not while a spy scan runs, nor while held).
    int OpenStore(bool create);
    void CloseStore();
    // While held, opening the store leaves a waiting change log for later: the program holds it
    // until its main window shows, then applies it with ApplyWaitingChanges.
    static void HoldChangeLog(bool hold);
    // With a change log waiting in the open store's program: the refresh prompt, then the log
    // applied under the build dialog; `keepView` refreshes the component's view after it.
    void ApplyWaitingChanges(bool keepView);
    // The drive map changed (a drive mounted or gone): the component's drive nodes are made
    // again (not while long work runs: its end refreshes the tree).
    void DrivesChanged();
    // Takes the monitor's log over and leaves in it only what changes the database (see
    // CompactChangeLog); false when nothing is left to apply.
    bool TakeChangeLog();
    bool IsStoreOpen() const;
    // Deletes the change log, the database, the counter and the log, makes empty tables and
    // offers the full scan.
    int RebuildDatabase(bool closeAfter);
    // Purges missing files (with `purge`), rebuilds the component's tree, backs up.
    void Refresh(bool purge);
    // A consistent copy of the database and the counter in db/back, each written whole beside
    // its old copy and renamed over it. Leaves the store open. Nothing with StopDBCopy.
    void Backup();
    // Copies db/back back and opens the store; rebuilds when the copy fails or the copy does
    // not open. StopDBCopy, or 2000 for a version mismatch, without copying.
    int Restore();
    // Walks every fixed drive (and remote drive with AllowNetScan) not in ExcludeDrives.
    void ScanAllDrives();
    // Reads the folder filter, its folders, the excluded drives and the excluded types.
    void LoadScanFilters();
    // Whether a file path would be indexed by the full scan under the current scan filters.
    bool IsPathInScope(const char* path);
    // Walks a folder tree and indexes the files the scan filters let in: 0, or the dialog's
    // stop answer. Never follows a link, never enters another mount or another drive's
    // folder, never enters a folder twice.
    int AddFolderTree(const char* folder, bool purge, ISoundseekProgress* dialog);
    // Folders newly covered by the settings walked for what they hold now, under the build
    // dialog; then the tree is refreshed.
    void IndexFolders(const std::vector<std::string>& folders);
    // Refreshes one drive ("X:\" or its folder), or rebuilds everything (null).
    void UpdateDrive(const char* drive);
    // Applies the file monitor's change log. A write that fails (the disk full) stops it: every
    // line not committed stays in the log as it was written, and the user is told once.
    void SpyScan(bool keepView, ISoundseekProgress* dialog);
    // The change log's path (empty: none).
    const std::string& ChangeLogPath() const { return m_changeLog; }
    // Modal work waits in a dialog: entry points refuse (kManagerBusy, null, nothing).
    bool Busy() const { return m_dialogDepth > 0; }
    // A build (a full scan, or a rebuild from its start) has begun and not ended: the next
    // OpenDatabase offers to complete it or to rebuild; one whose walk had not begun (its
    // question left unanswered by a stop signal) is offered as a build again.
    static std::string BuildMarkerPath();
    bool BuildUnfinished() const;
    // A build has begun and not ended, or its walk was stopped by the user: the backup is not
    // replaced by what it left with fewer files.
    bool BuildMarked() const;
    bool BuildWalkBegun() const;
    // The marker is the one a build of this run left for the next start: cut by a failed write,
    // or its question answered with Build Later.
    static bool BuildLeftForNextStart();
    static void LeaveBuildForNextStart();

    int FilterMode() const { return m_filterMode; }
    const std::vector<std::string>& FilterFolders() const { return m_filterFolders; }

private:
    friend class DialogCall;
    friend class ModalWork;
    friend class BuildDialog;
    friend class StoreCall;
    enum class Decision { Included, Excluded, Above };
    // The walk's decision for one folder (a path ending with "/").
    Decision FolderDecision(const std::string& folder) const;
    // A drive of a kind the full scan walks: fixed, or remote while AllowNetScan is set.
    bool ScannedKind(char letter);
    int WalkFolder(const std::string& folder, bool purge, ISoundseekProgress* dialog, char drive);
    // A walk's writes go in batches: one transaction over many files and folders, committed
    // every 2,000 files or 2 s (each file still all or nothing), with record
    // numbers taken from the counter in blocks meanwhile. WalkBatch opens and ends one.
    friend class WalkBatch;
    void BatchNextFile();
    void EndBatch();
    void CommitBatch();
    int m_batchCommits = 0;  // the batches committed so far
    // Gives the counter back the numbers of the block not handed out, unless another process
    // took numbers after it.
    void ReturnUnusedNumbers();
    bool m_batching = false;      // a walk's batch is open
    bool m_batchSection = false;  // its transaction is open
    int m_batchFiles = 0;
    std::int64_t m_batchStartMs = 0;
    std::int32_t m_blockNext = 0;   // numbers reserved in the counter and not yet handed out
    std::int32_t m_blockLast = -1;
    int RebuildOnce(bool closeAfter);
    int RestoreOnce();
    // A prompt through the process's prompt handler, with re-entry refused meanwhile.
    int Ask(const std::string& text, UINT style);
    // Tells the user once that a walk stopped because the store could not be written, where
    // room is needed and what follows: the next start offers to complete the build, or the
    // next refresh applies the changes kept. False when no write failed.
    enum class AfterWriteFailure { kNothing, kNextStart, kNextRefresh };
    bool TellWriteFailure(AfterWriteFailure next);
    int RunRefreshPrompt(int mode, const std::string& text);
    std::unique_ptr<ISoundseekProgress> MakeBuildDialog();
    void SwitchFileMonitorOn();
    // The build marker: none, a build asked for (its walk not begun), a walk under way, a walk
    // the user stopped.
    enum class BuildMark { kNone, kAsked, kWalking, kKept };
    void SetBuildMark(BuildMark mark);
    // A change another process's lock kept out of the store: put in the change log for the
    // next refresh, and told once when the outermost call ends.
    void KeepForRefresh(std::string_view op, const std::string& path);
    void TellUnsaved();
    // Spy scan: one pass (false when there was no log to take); `again` set when the pass
    // found a log left over and a new one.
    bool SpyScanPass(ISoundseekProgress* dialog, bool& again, bool& cancelled);
    // Rewrites the taken-over log (open as `fd`, which then reads the new file from its start)
    // with only the lines that change something: of one file's written and deleted lines
    // between two lines of other kinds only the last, and none for a file the store holds as
    // it is on disk (the database's own writes among them), one it does not hold that is
    // gone, or one out of scope. Answers the lines left; -1 when the log is applied as it is
    // (no store open, or no new file could be written). The long forms of the paths looked up
    // on the way are left in `longForms`, and the long forms found in scope in `inScope`, for
    // the pass that applies the lines.
    int CompactChangeLog(const std::string& taken, int& fd,
                         std::unordered_map<std::string, std::string>* longForms = nullptr,
                         std::unordered_set<std::string>* inScope = nullptr);
    bool BackupFile(const std::string& from, const std::string& to);
    bool CopyDatabase(const std::string& from, const std::string& to);

    ISoundseekDialogs* m_dialogs = nullptr;
    // Folders the advanced settings newly covered while one of the database's questions was up.
    std::vector<std::string> m_pendingFolders;
    void IndexFoldersNow(const std::vector<std::string>& folders);
    void LoadScanFiltersNow();
    ISoundseekComponent* m_component = nullptr;
    std::function<void()> m_fileMonitorOn;
    std::function<void()> m_backupStep;
    std::string m_changeLog = orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName());
    int m_filterMode = 0;                      // 0 until loaded
    std::vector<std::string> m_filterFolders;  // without a closing "/" ("/" for the root)
    std::set<char> m_excludedDrives;           // upper case
    std::vector<std::string> m_excludedTypes;  // ".WAV"
    int m_dialogDepth = 0;
    int m_workDepth = 0;     // nested modal entry points; the budgets reset at the outermost
    int m_callDepth = 0;     // nested calls sharing the store's lock wait
    std::vector<std::string> m_unsaved;  // paths kept out by a lock in the current call
    bool m_unsavedLost = false;          // one of them could not be put in the change log
    bool m_restoreUsed = false;
    bool m_rebuildUsed = false;
    // A walk's write failed (the disk full): the walk stopped there, and the user is told once.
    bool m_writeFailed = false;
    bool m_openDamaged = false;  // the store being replaced failed its check
    int m_lastRebuild = 0;
    bool m_spyScanning = false;
    bool m_changesKept = false;  // the last spy scan could not write: its changes wait
    std::set<std::pair<dev_t, ino_t>> m_visited;  // folders of the current walk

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
