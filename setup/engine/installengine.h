// The install engine: the install worker and its file operations (the copy decision with
// its version and date rules and the overwrite question, the copy itself: a new file
// beside the destination, renamed over it; deletion, folders, shortcuts, the media
// location and progress), the system entries and component registration, uninstall, the
// installed-state walk and disk space. Paths are in script form ("\" separators) and are
// turned into host paths at each file call.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "setup/engine/cabinet_set.h"
#include "setup/script/installscript.h"

namespace orbi::setup {

// Answers of the installer's questions.
inline constexpr int PR_YES = 15;
inline constexpr int PR_NONE = 19;
inline constexpr int PR_YES_TO_ALL = 20;
inline constexpr int PR_NO_TO_ALL = 21;

// The engine's message server: its program in the program folder, and the mutex it holds
// while it runs.
inline constexpr const char* kServerProgram = "Msgpump32";
inline constexpr const char* kServerMutex = "KXMsgpump32";

// Status bits the engine sets on items and entries.
inline constexpr std::uint64_t ST_SKIPPED = flag::kSkipped;
inline constexpr std::uint64_t ST_PENDING = flag::kPending;
inline constexpr std::uint64_t ST_DONE = flag::kDone;
inline constexpr std::uint64_t ST_CHANGED = flag::kChanged;
inline constexpr std::uint64_t ST_FAILED = flag::kFailed;
inline constexpr std::uint64_t ST_HANDLED = flag::kHandled;

// What the worker tells the progress page and asks of it. Each call returns when the
// page has handled it; every call comes on the worker's thread.
class IInstallSink {
 public:
  virtual ~IInstallSink() = default;
  virtual void Progress(std::int64_t bytes) = 0;
  virtual void Done() = 0;
  virtual void Failed(const std::string& report) = 0;
  // Disc `disc` is wanted; `path` holds the path looked for. The answer written into it:
  // "PROGDIR" (the installer's own folder), "&Skip" (or empty: give up) or a folder.
  virtual void Media(int disc, std::string& path) = 0;
  // `destination` is newer than the file that would replace it: a PR_* answer.
  virtual int Overwrite(const std::string& destination) = 0;
};

// The page's hold and stop, shared with the worker: before each call to the sink the
// worker waits while the hold is set, and after a stop it calls nothing more.
class CWorkerControl {
 public:
  void SetHold(bool hold);
  void Stop();
  bool Stopped() const { return stop_.load(); }
  // Waits while held; false when stopped.
  bool Pass();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  std::atomic<bool> stop_{false};
};

// What a run changed, so that it can be taken back: the old file of every replaced or
// deleted file kept under a hidden name in its own folder, new files and folders noted,
// the entries' state before the run. Each change is noted before it is made, in memory
// and, once Open, in a journal file of the user's state folder that the run holds locked;
// a run that dies leaves its file for the next run to take back (RecoverUnfinished).
// Commit drops the kept copies; Rollback puts everything back, newest change first.
class CRunJournal {
 public:
  CRunJournal() = default;
  ~CRunJournal();
  CRunJournal(const CRunJournal&) = delete;
  CRunJournal& operator=(const CRunJournal&) = delete;
  // Starts the journal file. False (Reason says why) when it cannot be made.
  bool Open();
  const std::string& Reason() const { return reason_; }
  // What RecoverUnfinished did: the runs it took back (that had changed anything), and
  // the logs (host form) of the removals it finished.
  struct Recovery {
    int takenBack = 0;
    std::vector<std::string> removals;
  };
  // Finishes a removal a dead run began: the log's path (host form) and its text as the
  // run found it. True when nothing of the installation is left to remove.
  using RemovalFinisher = std::function<bool(const std::string& log, const std::string& text)>;
  // Takes back every journal of a run that no longer lives; a removal is finished instead,
  // by `finish` (without it, its journal stays). False when something stays (its journal
  // is kept for the next try); `failed` names what.
  static bool RecoverUnfinished(std::string* failed = nullptr, const RemovalFinisher& finish = {},
                                Recovery* done = nullptr);
  // Before a removal changes anything: the log it removes, with its text. A removal is
  // never taken back; the next run finishes it. False when the journal cannot take it.
  bool NoteRemoval(const std::string& log, const std::string& text);

  // Before `host` is replaced: its file is kept (a hard link). False when it cannot be.
  bool KeepBeforeReplace(const std::string& host);
  // Before `host` is written whole: kept when it is there, else noted as new.
  bool NoteWrite(const std::string& host);
  // Deletes `host` by moving it to a hidden name, in its own folder or in `keepIn` (a
  // folder that stays, when its own is to go). False (nothing changed) when it cannot.
  bool RemoveKeeping(const std::string& host, const std::string& keepIn = {});
  void NoteNewFile(const std::string& host);
  void NoteNewFolder(const std::string& host);
  // A file being written that has not taken its place yet, and the folder of the
  // unpacked files: both go when the run is taken back.
  void NoteTemporary(const std::string& host);
  void NoteStaging(const std::string& host);
  // An empty folder about to be removed: Rollback makes it again with `mode`.
  void NoteRemovedFolder(const std::string& host, unsigned mode);
  // Entries (entries.cpp): the state before the entry pass changes a registry value, a
  // whole key, an INI file; a key the pass made; a library registered in the run.
  void KeepRegistryValue(HKEY root, const std::string& key, const std::string& name);
  void KeepRegistryTree(HKEY root, const std::string& key);
  void NoteNewKey(HKEY root, const std::string& key);
  // A key's values exactly as they are: taking back removes the values added since.
  bool KeepRegistryValues(HKEY root, const std::string& key);
  void KeepIniFile(const std::string& host);
  // Before a library's registration entry is called. False when the journal could not
  // take it.
  bool NoteRegistered(const std::string& host);
  // The folders the run made (host form), in the order it made them.
  std::vector<std::string> MadeFolders() const;
  void Commit();
  // True when everything was put back (entries first, newest first: registrations are
  // taken back while their libraries are still there). The journal file goes only then.
  bool Rollback();
  bool Empty() const { return changes_.empty(); }

  // One change: a kind letter and its texts.
  struct Record {
    char kind = 0;
    std::vector<std::string> fields;
  };

 private:
  bool Keep(const std::string& host, bool move, const std::string& keepIn, std::string& kept);
  // Notes a change; false when the journal file could not take it.
  bool Append(Record record);
  static bool UndoEntry(const Record& record);  // entries.cpp
  static bool UndoFile(const Record& record);
  void CloseFile(bool remove);
  std::vector<Record> changes_;
  unsigned counter_ = 0;
  std::vector<std::string> keptIniFiles_;
  int fd_ = -1;
  std::string path_, reason_;
};

// Whether a destination lies in the folder `path` (whole components; both script form).
bool DestinationInFolder(const std::string& destination, const std::string& path);

class CInstallEngine : private ICabinetHost {
 public:
  // The four parts of a file's version, most significant first; none when the file has
  // no version block.
  using VersionReader = std::function<std::optional<std::array<std::uint16_t, 4>>(const std::string& hostPath)>;

  void SetScript(CInstallScript* script) { script_ = script; }
  // The progress page (none: no questions, no reports) and its control.
  void SetSink(IInstallSink* sink, CWorkerControl* control = nullptr) {
    sink_ = sink;
    control_ = control;
  }
  // Reads the version of a file; this build's version block unless another is set.
  void SetVersionReader(VersionReader reader) { versionOf_ = std::move(reader); }
  // The run's journal (none: changes are not kept).
  void SetJournal(CRunJournal* journal) { journal_ = journal; }
  // Tests: called before each selected item of the file pass and before each
  // registration; an exception it throws breaks the run off.
  void SetFaultHook(std::function<void(const InstallItem&)> hook) { faultHook_ = std::move(hook); }
  void ResetAnswers() { overwriteAnswer_ = PR_NONE; }
  // True once the worker was stopped: it sends nothing more and does no further work.
  bool Stopped() const { return stopped_; }

  // The install worker: unpacks the packed items, copies, replaces and deletes files,
  // makes folders, runs the entry pass, makes shortcuts and registers components,
  // recording a status on each item. Ends with the sink's Done and ST_DONE, or with
  // Failed and the error report and PR_NONE; a stop ends it at once with PR_NONE and
  // nothing more sent. A failure that stops the run (no script, no memory) ends in Failed
  // with the report marked as broken off. The sink is forgotten at the end.
  int Install(IInstallSink* sink, CWorkerControl* control = nullptr);
  // The error report of the last Install: the failed items and entries, and the line
  // saying that the run was broken off when it was.
  const std::string& ErrorReport() const { return report_; }
  bool BrokenOff() const { return brokenOff_; }
  // The report's text for a script: the failed items' destinations, then the failed
  // entries' four texts, each list under its heading, only when it has a line.
  static std::string FormatErrorReport(const CInstallScript& script);
  // The items to register, in item order (indices into the item list).
  const std::vector<std::size_t>& RegistrationList() const { return registration_; }

  // The restart flag: an INI file was changed, or a file was replaced or removed while
  // the engine's message server runs (it keeps the old modules until restarted).
  bool NeedsRestart() const { return restart_; }
  void SetRestartFlag() { restart_ = true; }
  // The message server runs, started from another file than `program` (script form; false
  // when that file is not there): one removed or replaced since, or another folder's. Its
  // restart puts `program` in its place.
  bool ServerRunsOtherThan(const std::string& program) const;

  // The system is of the NT family without a version: letter 9 never applies, letter 0
  // always does.
  static bool MatchesOs(std::uint64_t flags) { return (flags & flag::kWin9x) == 0; }

  // The copy decision: no source, no; no destination, yes; with `versionCheck` the
  // version rule alone; else newer by modification time, equal times no, larger yes,
  // otherwise the overwrite question (a remembered "to all" answers it).
  bool ShouldCopy(const std::string& source, const std::string& destination, bool versionCheck);
  // 1 when the source is newer (or the file is no library or program, or the destination
  // has no version), 0 when older (or the source has none), -1 when equal: the four
  // numbers compared.
  int CompareFileVersions(const std::string& source, const std::string& destination);
  // Copies one file: ST_DONE, ST_SKIPPED (declined) or ST_FAILED. The new file is
  // written beside the destination and renamed over it, with the source's modification
  // time and mode; a failure leaves the destination as it was.
  std::uint64_t CopyItemFile(const std::string& source, const std::string& destination, bool versionCheck);
  // Deletes a file (never following a link): ST_DONE, also when there was none;
  // ST_FAILED when it stays.
  std::uint64_t RemoveFile(const std::string& path);
  // Makes the missing folders of `path` (its last component too when `lastIsFolder`).
  // False when one cannot be made, or a file stands where a folder is wanted (the file
  // stays).
  bool CreatePath(const std::string& path, bool lastIsFolder);
  // Resolves "MEDIA_CD<n>\<path on disc n>": the remembered disc folder, else the
  // page's answer. False when skipped or when there is no page to ask.
  bool LocateMedia(std::string& path) override;
  void ReportProgress(std::int64_t bytes) override;
  // Removes a folder (never following a link; what it removes is kept by the journal):
  // with its files when `withContents`, with its subfolders too when `recursive`. With
  // contents, only a folder strictly inside the program or optional directory or a
  // built-in folder. ST_DONE when it is gone (or was not there); ST_FAILED when refused,
  // when a file or the folder stays, or when the path is no folder.
  std::uint64_t RemoveFolder(const std::string& path, bool withContents, bool recursive);
  // Makes a desktop entry for `target` at the link path (".desktop" appended unless the
  // name ends so), its folders made; an entry in the menu folders names its categories
  // (the shortcut pass then gives its program group a submenu). ST_DONE or ST_FAILED.
  std::uint64_t CreateShortcut(const std::string& target, const std::string& linkPath);

  // --- System entries and registration (entries.cpp) ---
  // The entry pass (step 4 of the install): the selected entries in order, with the
  // pending value a U entry reads and the next writing entry takes.
  void WriteEntries();
  // Registry operations. Roots other than HKLM and HKCU, an empty key path and a path
  // with an empty component are refused (a key path never names a root).
  static HKEY RootKey(RegistryRoot root);
  bool OpenKeyPath(RegistryRoot root, const std::string& keyPath, HKEY& key);
  // Opens or makes the key (null when refused or failing); the caller closes it.
  HKEY CreateKeyPath(RegistryRoot root, const std::string& keyPath);
  // A value of at most 4 bytes (little-endian) of any type; -1 when missing or larger.
  std::int64_t ReadDword(RegistryRoot root, const std::string& keyPath, const std::string& name);
  // A REG_SZ value's text; empty for anything else.
  std::string ReadString(RegistryRoot root, const std::string& keyPath, const std::string& name);
  bool WriteDword(RegistryRoot root, const std::string& keyPath, const std::string& name, DWORD value);
  // An empty text deletes the value (making no key); `numbered` lets ChooseFreeValueName
  // pick the name.
  bool WriteString(RegistryRoot root, const std::string& keyPath, const std::string& name, const std::string& text,
                   bool numbered);
  // A list of texts (REG_MULTI_SZ), none of them empty.
  bool WriteStrings(RegistryRoot root, const std::string& keyPath, const std::string& name,
                    const std::vector<std::string>& texts);
  bool DeleteValue(RegistryRoot root, const std::string& keyPath, const std::string& name);
  // The key with all below it; true when there is none.
  bool DeleteKey(RegistryRoot root, const std::string& keyPath);
  // The free-name rule, and the MIDI output driver rule for "midi" = "orbimidi.dll".
  void ChooseFreeValueName(HKEY key, std::string& name, const std::string& data);
  // For an N entry: its value name becomes the name the free-name rule gave it.
  void FindNumberedValueName(SystemEntry& entry);
  // INI values (file in script form; a bare name lies in the Windows directory).
  std::string ReadIniValue(const std::string& file, const std::string& section, const std::string& key);
  // Without E: sets the key (an empty value removes it). With E: edits the section's
  // lines (EditIniSection) and, unless D, appends key=value; an empty value does nothing.
  bool WriteIniValue(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value, std::uint64_t flags);
  // The line editor over a section's lines; names compared without regard to ASCII case,
  // lines written as given. Returns the lines of `key` kept.
  static int EditIniSection(std::vector<std::string>& lines, const std::string& key, const std::string& value,
                            bool numbered);
  // A ".so" file: its registration entry; an executable file: run and waited for; other
  // files: ST_DONE. ST_DONE or ST_FAILED.
  std::uint64_t SelfRegister(const std::string& path);
  bool CallRegistrationEntry(const std::string& path);
  // Starts `program` with `arguments` split at blanks (double quotes group), never through
  // a shell; with `wait` waits for its end. True when it started.
  bool RunProgram(const std::string& program, const std::string& arguments, bool wait);

  // --- Uninstall and installed state (uninstall.cpp) ---
  // Removes what the loaded log marks installed: entries, registrations, files and the
  // folders they leave empty, then the log (`loadedLog` too, script form). Always 0x2000.
  int Uninstall(const std::string& loadedLog = std::string());
  // The uninstaller ("UninstallExe", host form) first, then the libraries it needs that
  // lie in its folder, found through each one's list of needed libraries.
  std::vector<std::string> UninstallerFiles() const;
  // Deletes the key and the keys above it while they hold nothing.
  void RemoveEmptyKeys(RegistryRoot root, const std::string& keyPath);
  void RefreshInstalledState();

  // --- Disk space (diskspace.cpp) ---
  bool CheckDiskSpace(std::size_t firstItem, bool recompute, const std::string& path, std::string* message);
  std::uint64_t SumItemSizes(std::size_t firstItem, const std::string& path, bool selectedOnly) const;
  std::uint64_t SumInstalledSizes(std::size_t firstItem, const std::string& path, bool selectedOnly) const;
  static bool GetFreeSpace(const std::string& path, std::uint64_t& available, std::uint64_t& total);
  static std::string FormatByteCount(std::uint64_t count);
  static bool FileHasSize(const std::string& path, std::uint64_t size);
  static bool FileExists(const std::string& path);

 private:
  bool Pass();  // before each call to the sink
  // Copies `source` (found already) over `destination`; with `decided` the copy decision
  // was made by the caller; with `report` each chunk written counts as progress.
  std::uint64_t Copy(const std::string& source, const std::string& destination, bool versionCheck, bool decided,
                     bool report);
  std::uint64_t RemoveHostFile(const std::string& host, const std::string& keepIn);
  std::uint64_t RemoveHostFolder(const std::string& host, bool withContents, bool recursive,
                                 const std::string& keepIn);
  // A file was replaced or removed: the restart flag rises while the server runs.
  void NoteFileChanged();
  // Sends what is left of `due` bytes of progress since `reported_` was `before`.
  void CompleteProgress(std::int64_t before, std::int64_t due);
  void RunInstall();
  // `staging`: the folder of the unpacked files (host form), empty when unpacking failed.
  void FilePass(std::vector<InstallItem>& items, const std::string& staging);
  void InstallPacked(InstallItem& item, const std::string& staging);
  void ShortcutPass(std::vector<InstallItem>& items);
  bool IniPathOf(const std::string& file, std::string& host) const;
  bool InsideRemovableRoot(const std::string& host, bool strictly) const;
  // Where a desktop entry (host form) lies in the desktop's menu folders: its desktop
  // file id (the path under them, '/' turned '-') and its program group (the first
  // folder under them, empty for none) with the group's folder. False when outside.
  struct MenuPlace {
    std::string id, group, groupFolder;
  };
  bool MenuPlaceOf(const std::string& entry, MenuPlace& place) const;
  // Writes a program group's submenu naming the entries `ids`, its folders made, each
  // file kept by the journal. False when a file cannot be written.
  bool WriteSubmenu(const std::string& group, const std::vector<std::string>& ids);
  // After an uninstall: the submenu of a group whose folder holds no entry any more goes.
  void RemoveSubmenu(const MenuPlace& place);
  // Notes in the journal, outermost first, the keys of the path that are not there yet.
  void NoteKeysToMake(RegistryRoot root, const std::string& keyPath);
  std::vector<std::string> BuiltInFolders() const;
  void RemoveEmptyFolders(const std::string& host);

  CInstallScript* script_ = nullptr;
  IInstallSink* sink_ = nullptr;
  CWorkerControl* control_ = nullptr;
  VersionReader versionOf_;
  CRunJournal* journal_ = nullptr;
  std::function<void(const InstallItem&)> faultHook_;
  int overwriteAnswer_ = PR_NONE;
  std::string mediaRoot_;  // script form, no final separator
  bool stopped_ = false;
  bool restart_ = false;
  bool brokenOff_ = false;
  std::int64_t reported_ = 0;  // progress sent in this run
  std::vector<std::size_t> registration_;
  std::string report_;
  std::uint64_t requiredBytes_ = 0;  // kept between CheckDiskSpace calls
};

// A program group's submenu in the desktop's menu (host paths): the menu merge file in
// $XDG_CONFIG_HOME/menus/applications-merged and the directory entry that names it in
// $XDG_DATA_HOME/desktop-directories.
std::string SubmenuFilePath(const std::string& group);
std::string SubmenuDirectoryPath(const std::string& group);

// After a run changed desktop entries and file types: the desktop's cache of the file types
// its entries open ($XDG_DATA_HOME/applications/mimeinfo.cache) and the MIME database of
// the file types in $XDG_DATA_HOME/mime/packages made again by update-desktop-database and
// update-mime-database where PATH has them; with no entry or no package left the cache or
// database of nothing goes, so a folder the install made can go too.
void RefreshDesktopCaches();

// Nothing to do here: the station's driver makes its device when the server loads it.
// Always 0.
int InstallDspStationDevice();

}  // namespace orbi::setup
