// The manager's scope and walks: the scan filters, the scope test, folder and drive walks,
// drive updates.
#include <chrono>
#include <sys/stat.h>

#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "host/database/manager_internal.h"
#include "platform/base/base.h"
#include "platform/base/waits_end.h"
#include "platform/registry/registry.h"

namespace orbi::db {

using orbi::host::ReadSettingInt;
using orbi::host::ReadSettingString;
using orbi::host::WriteSettingString;

namespace {

// A folder path without its closing "/" ("/" stays).
std::string Trimmed(std::string_view path)
{
    // The size test keeps one character, so "/a/b//" gives "/a/b" and "//" gives "/"; an empty
    // path comes back empty.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

// `path` is `folder` or lies below it, by whole names.
bool AtOrBelow(std::string_view path, std::string_view folder)
{
    // Both arguments must already be trimmed. The root needs its own case because the test below
    // looks for a "/" right after the folder's name, and after "/" comes the first letter of a
    // name.
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    // The character after the prefix decides: with folder "/data/mix", path "/data/mix2" has '2'
    // at index 9 and fails, while "/data/mix/a" has '/' there and passes.
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// Gives the non-empty pieces only, so a caller may look at the first character of each without a
// test. "/a||/b" gives "/a" and "/b": the second "|" is found at the start index itself, and that
// empty piece is dropped.
std::vector<std::string> SplitAt(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further separator find answers npos, which min turns into the text's end;
        // start then passes the size and the loop ends.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// "X:\\" (or "X:", "X:/"): the letter, upper case; 0 otherwise.
char DriveIdLetter(const char* text)
{
    const unsigned char c = static_cast<unsigned char>(text[0]);
    // The tests run in order and stop at the first failure, so a short text is not read past its
    // closing zero.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) || text[1] != ':')
        return 0;
    if (text[2] != '\0' && !((text[2] == '\\' || text[2] == '/') && text[3] == '\0'))
        return 0;
    // Clearing bit 0x20 turns an ASCII lower case letter into upper case: 'c' (0x63) becomes 'C'
    // (0x43). This holds only because other characters were refused above.
    return static_cast<char>(c & ~0x20);
}

// Asked with Yes and No by LoadScanFiltersNow. Yes stores the mode "All"; any other answer opens
// the settings prompt and has the settings read again.
constexpr const char* kIncludeNoFolders =
    "Your Soundseek Directory Filtering is set to\n"
    "   'Only Include the Specified Folders'\n"
    "but you have no folders specified.\n"
    "Change your filter mode or specified folders by \n"
    "selecting the 'Advanced' button on the Soundseek Prompt\n\n"
    "Would you  like to change your option to\n"
    "   'Include All folders of Selected Drives'\n"
    "   (Press the 'YES' button)\n"
    "or\n"
    "   Update your current settings now\n"
    "   (Press the 'NO' button)\n";

// Shown with an OK button only: the answer is not looked at, and the mode becomes "All" in any
// case.
constexpr const char* kExcludeNoFolders =
    "WARNING:\n"
    "Your Soundseek Directory Filtering is set to\n"
    "   'Only Exclude the Specified Folders'\n"
    "but you have no folders specified.\n"
    "Change your filter mode or specified folders"
    "by selecting the 'Advanced' button on the Soundseek Prompt\n\n"
    "Soundseek is changing your option to the equivalent setting of:\n"
    "   'Include All folders of Selected Drives'\n";

}  // namespace

// ---------------------------------------------------------------------------
// Filters.

bool CSoundseekDatabase::ScannedKind(char letter)
{
    // A fixed drive passes whatever the setting says. AllowNetScan is read at each call that gets
    // that far, and its default of 0 leaves remote drives out.
    const char id[] = {letter, ':', '\\', '\0'};
    return m_services->IsFixedDrive(id) ||
           (ReadSettingInt("AllowNetScan", 0) != 0 && m_services->IsRemoteDrive(id));
}

void CSoundseekDatabase::LoadScanFilters()
{
    // While the manager is busy the filters stay as they were. LoadScanFiltersNow makes no such
    // test, which lets IndexFoldersNow load them in the middle of its own modal work.
    if (!Busy())
        LoadScanFiltersNow();
}

void CSoundseekDatabase::LoadScanFiltersNow()
{
    // Each pass reads the settings from the start. A second pass comes only after the user
    // declined "All" and went through the prompt, so the lists are cleared here or the folders of
    // the first pass would stay in them.
    for (;;) {
        m_filterFolders.clear();
        m_excludedDrives.clear();
        m_excludedTypes.clear();
        const std::string mode =
            AsciiUpper(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All"));
        std::string folders;
        if (mode == "ALL") {
            m_filterMode = kFilterAll;
        } else if (mode == "INCLUDE") {
            m_filterMode = kFilterInclude;
            folders = reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", "");
        } else if (mode == "EXCLUDE") {
            m_filterMode = kFilterExclude;
            folders = reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirExcl", "");
        }
        // Folders are POSIX paths, compared exactly; only absolute ones can match a walk.
        for (const std::string& piece : SplitAt(folders, '|'))
            if (piece.front() == '/')
                m_filterFolders.push_back(Trimmed(piece));

        if (m_filterMode == kFilterInclude && m_filterFolders.empty()) {
            if (Ask(kIncludeNoFolders, MB_YESNO | MB_ICONQUESTION) != IDYES) {
                // The prompt may have changed the file types as well as the folders, so both are
                // loaded again before the mode is judged anew.
                RunRefreshPrompt(4, "*");
                m_types->LoadFilterTypes();
                continue;
            }
            m_filterMode = kFilterAll;
            reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All");
        } else if (m_filterMode == kFilterExclude && m_filterFolders.empty()) {
            Ask(kExcludeNoFolders, MB_OK | MB_ICONEXCLAMATION);
            m_filterMode = kFilterAll;
            reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All");
        }
        break;
    }
    // Letters are kept in upper case to compare with drive letters, and other characters are
    // skipped: "c, D" excludes C and D.
    for (const char c : ReadSettingString("ExcludeDrives", ""))
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            m_excludedDrives.insert(static_cast<char>(c & ~0x20));
    // A set flag means the type is left out. The name is stored with its dot in front, ready for
    // the suffix test in IsPathInScope.
    const TypeFlags types = ReadFilterTypes();
    for (std::size_t i = 0; i < kFileTypes.size(); ++i)
        if (types[i])
            m_excludedTypes.push_back(std::string(".") + kFileTypes[i].name);
}

CSoundseekDatabase::Decision CSoundseekDatabase::FolderDecision(const std::string& folder) const
{
    // Include mode starts from Excluded and the other modes from Included; a filter at or above
    // the path turns that around. With "/a/b" as the filter, include mode gives Included for
    // "/a/b/c", Above for "/a" and Excluded for "/a/x"; exclude mode gives Excluded for "/a/b/c"
    // and Included for "/a".
    const std::string path = Trimmed(folder);
    const Decision start = m_filterMode == kFilterInclude ? Decision::Excluded : Decision::Included;
    for (const std::string& filter : m_filterFolders) {
        if (AtOrBelow(path, filter))
            return start == Decision::Included ? Decision::Excluded : Decision::Included;
        // Above marks a folder that is not wanted itself but must be walked through to reach an
        // included one below it. The first filter in the list that relates to the path settles the
        // answer.
        if (m_filterMode == kFilterInclude && AtOrBelow(filter, path))
            return Decision::Above;
    }
    return start;
}

bool CSoundseekDatabase::IsPathInScope(const char* path)
{
    // A busy manager answers false too, so false does not prove that the path is filtered out.
    if (Busy() || !path || path[0] != '/')
        return false;
    const std::string_view p(path);
    const char letter = LetterOfPath(p);
    if (!letter || m_excludedDrives.count(letter) || !ScannedKind(letter))
        return false;
    // Only the path is put in upper case here, so a type's name matches only if kFileTypes spells
    // it in upper case.
    const std::string upper = AsciiUpper(p);
    for (const std::string& suffix : m_excludedTypes)
        if (upper.size() >= suffix.size() && upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0)
            return false;
    // What the walk from the drive's folder does: each folder above the file's must be entered,
    // and the file's own folder must have its files added.
    const std::vector<std::string> chain = m_services->FolderChainOf(path);
    if (chain.empty())
        return false;
    // Above is good enough for the folders on the way but not for the last one, since WalkFolder
    // adds no files from a folder marked Above. Writing i + 1 keeps the last folder out of this
    // loop.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        if (FolderDecision(chain[i]) == Decision::Excluded)
            return false;
    return FolderDecision(chain.back()) == Decision::Included;
}

// ---------------------------------------------------------------------------
// Walks.

int CSoundseekDatabase::AddFolderTree(const char* folder, bool purge, ISoundseekProgress* dialog)
{
    if (Busy())
        return kManagerBusy;
    if (!folder || folder[0] != '/')
        return 0;
    // Made after the busy test: the call that holds the work must not be refused by its own mark.
    ModalWork work(*this);
    GuardedProgress guarded(*this, dialog);
    // Only a call that found the visited set empty clears it at the end; otherwise the folders
    // seen so far remain known to whoever filled it.
    const bool top = m_visited.empty();
    std::string start(folder);
    if (start.back() != '/')
        start += '/';
    int answer = 0;
    {
        // The block ends the batch object before TellWriteFailure is called, so the report comes
        // after the batch is over.
        WalkBatch batch(*this);
        answer = WalkFolder(start, purge, guarded.Get(), LetterOfPath(start));
    }
    if (top)
        m_visited.clear();
    TellWriteFailure(AfterWriteFailure::kNothing);
    return answer;
}

void CSoundseekDatabase::IndexFolders(const std::vector<std::string>& folders)
{
    // Saved from a question the database itself asks: walked once that question is answered.
    if (Busy()) {
        // Folders are added behind those already waiting, so several saves made during one
        // question are all kept.
        m_pendingFolders.insert(m_pendingFolders.end(), folders.begin(), folders.end());
        return;
    }
    ModalWork work(*this);
    IndexFoldersNow(folders);
}

void CSoundseekDatabase::IndexFoldersNow(const std::vector<std::string>& folders)
{
    if (folders.empty() || !m_store->IsOpen())
        return;
    // The filters as saved: a save during one of the database's questions could not load them.
    m_types->LoadFilterTypes();
    LoadScanFiltersNow();
    // Killed before its end, the walk is offered at the next open as a killed build is: the
    // folders it did not reach are covered, but nothing else would bring their files in. A
    // build left unfinished before keeps its own mark.
    const bool markOwn = !BuildMarked();
    // The mark is set before the first write, so a process that dies during the walk leaves it
    // behind.
    if (markOwn)
        SetBuildMark(BuildMark::kWalking);
    std::unique_ptr<ISoundseekProgress> dialog = MakeBuildDialog();
    if (dialog)
        dialog->ShowNow();
    {
        WalkBatch batch(*this);
        for (const std::string& folder : folders) {
            if (folder.empty() || folder.front() != '/')
                continue;
            const std::string start = folder.back() == '/' ? folder : folder + "/";
            // The start folder's own letter is handed down as the drive, which holds the whole
            // walk to that drive.
            const int answer = WalkFolder(start, false, dialog.get(), LetterOfPath(start));
            // Each listed folder is a walk of its own: one that lies inside an earlier one is
            // entered again rather than taken as seen.
            m_visited.clear();
            if (answer != 0)
                break;
        }
    }
    // Walked to the end, or stopped by the user; cut by a stop signal or a failed write, it is
    // offered again.
    const bool writeFailed = TellWriteFailure(AfterWriteFailure::kNextStart);
    if (markOwn && !orbi::StopRequested() && !writeFailed)
        SetBuildMark(BuildMark::kNone);
    dialog.reset();
    Refresh(false);
}

int CSoundseekDatabase::WalkFolder(const std::string& folder, bool purge, ISoundseekProgress* dialog, char drive)
{
    // Answers 0 to let the walk go on, also for a folder that is skipped; any other value makes
    // every level above stop in turn. Files are handled before subfolders, and each subfolder
    // repeats all the tests for itself.
    struct stat st {};
    // Never through a link, never a folder twice, never another drive's folder.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    // Device and inode together identify a folder whatever path led to it, so a folder reached
    // twice, or a loop, ends here. The callers clear the set between walks.
    if (!m_visited.insert({st.st_dev, st.st_ino}).second)
        return 0;
    if (LetterOfPath(folder) != drive)
        return 0;
    // Nothing below is tried either, as those paths would be longer still. Answering 0 lets the
    // folders beside it be walked.
    if (folder.size() >= kMaxPath) {
        Log(folder.c_str(), "Directory Path Too Long To Be Added", true, false);
        return 0;
    }
    const Decision decision = FolderDecision(folder);
    int answer = 0;
    // No file list is asked for, because this folder's own files are outside the filter. After its
    // subfolders it still takes the filtered exit below, carrying their answer up.
    if (decision == Decision::Above) {
        std::vector<std::string> subfolders;
        m_services->ListFolder(folder.c_str(), nullptr, &subfolders);
        for (const std::string& sub : subfolders)
            if ((answer = WalkFolder(sub, purge, dialog, drive)) != 0)
                break;
    }
    // An excluded folder leaves without being listed, so nothing below it is visited.
    if (decision != Decision::Included) {
        Log(folder.c_str(), "This Directory is filtered from being added to the database", true, false);
        return answer;
    }
    Log(folder.c_str(), "Attempting to add this Directory to Database", true, false);
    if (dialog && (answer = dialog->ShowDirectory(folder)) != 0)
        return answer;
    std::vector<std::string> files;
    std::vector<std::string> subfolders;
    m_services->ListFolder(folder.c_str(), &files, &subfolders);
    Log(folder.c_str(), "Attempting to Add Files from this Directory to Database", true, false);
    for (const std::string& file : files) {
        // Comes before AddFile so that a commit made here falls between two files and not in the
        // middle of one file's writes.
        BatchNextFile();
        if (dialog)
            dialog->StartTiming();
        Log(file.c_str(), "Attempting to Add File to Database", true, false);
        const int status = AddFile(file.c_str());
        if (dialog)
            dialog->StopTiming();
        // The flag is tested beside the status because the commit in BatchNextFile can fail while
        // AddFile itself reports no write failure. Setting it again here lets callers tell this
        // stop from one the user asked for.
        if (IsWriteFailureCode(status) || m_writeFailed) {
            // The store cannot be written (its disk full): the walk stops here.
            Log(file.c_str(), "File Not Added: The Database Could Not Be Written", true, false);
            m_writeFailed = true;
            return kProgressStop;
        }
        if (status == kStatusDuplicateGuid) {
            // AddFile has logged it.
            if (dialog)
                answer = dialog->ReportError(file, "DupGUID");
        } else if (status == kStatusNotValid) {
            Log(file.c_str(), "File Not Added: Not VALID CorvaneType file", true, false);
            if (dialog)
                answer = dialog->ReportError(file, "BadFile");
        } else if (dialog) {
            // A file that was not indexed is still reported, with an empty name in place of its
            // path.
            answer = dialog->ReportFile(status == kStatusNotIndexed ? std::string() : file);
        }
        if (answer != 0)
            break;
    }
    // This also runs when the dialog's answer ended the file loop early, but not after a write
    // failure, which has returned already. A folder the store does not know has nothing to purge.
    if (purge) {
        const std::int32_t held = m_store->FindFolderByPath(folder);
        if (held != kNone)
            m_store->PurgeMissingFilesInFolder(held);
    }
    // The answer is tested before each subfolder, so a stop during the files above also keeps the
    // subfolders from being entered.
    for (const std::string& sub : subfolders) {
        if (answer != 0)
            break;
        answer = WalkFolder(sub, purge, dialog, drive);
    }
    return answer;
}

// ---------------------------------------------------------------------------
// A walk's batch of writes.

namespace {

// A section is closed once either limit is passed. Longer sections mean fewer commits, but more
// files whose writes are lost together if one fails.
constexpr int kBatchFiles = 2000;
constexpr std::int64_t kBatchTimeMs = 2000;

// The steady clock does not jump when the system time is changed, so the age of a section stays
// right. The value is good only for differences.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void CSoundseekDatabase::BatchNextFile()
{
    // Outside a batch this does nothing, so WalkFolder can call it for each file without asking.
    if (!m_batching)
        return;
    // The limits are looked at only when another file arrives: a slow file can hold its section
    // open well past 2000 ms.
    if (m_batchSection && (++m_batchFiles > kBatchFiles || NowMs() - m_batchStartMs >= kBatchTimeMs)) {
        CommitBatch();
        m_batchSection = false;
    }
    // If the section cannot be begun the flag stays false, and the next file tries again.
    if (!m_batchSection && m_store->BeginSection() == 0) {
        m_batchSection = true;
        m_batchFiles = 0;
        m_batchStartMs = NowMs();
    }
}

void CSoundseekDatabase::CommitBatch()
{
    // Any result other than success or a write failure changes neither the counter nor the flag.
    // The callers clear m_batchSection whatever the outcome, so a failed section is not ended
    // twice.
    const int rc = m_store->EndSection(true);
    if (rc == 0)
        ++m_batchCommits;
    else if (IsWriteFailureCode(rc))
        m_writeFailed = true;
}

void CSoundseekDatabase::EndBatch()
{
    // The last section is usually below both limits and would stay open without this commit.
    if (m_batchSection)
        CommitBatch();
    m_batchSection = false;
    m_batching = false;
    ReturnUnusedNumbers();
}

void CSoundseekDatabase::ScanAllDrives()
{
    if (Busy())
        return;
    ModalWork work(*this);
    if (!RunRefreshPrompt(2, "")) {
        Log(nullptr, "============ Skipping HD Scan", false, true);
        // Built later: a build under way stays unfinished, and the next start offers it again
        // (not this one). What the database holds meanwhile is never backed up over more.
        if (!orbi::StopRequested())
            LeaveBuildForNextStart();
        return;
    }
    // Set before the first drive is walked: the exits for a failed write and for a stop signal
    // return without touching it, which leaves the build marked as unfinished.
    SetBuildMark(BuildMark::kWalking);
    BuildDialog build(*this);
    ISoundseekProgress* dialog = build.Get();
    Log(nullptr, "============ Begining HD Scan", false, true);
    bool stopped = false;  // by the user
    for (std::optional<std::string> id = m_services->FirstDrive(); id; id = m_services->NextDrive()) {
        const char letter = DriveIdLetter(id->c_str());
        const std::string root = letter ? CSoundseekFileServices::DriveRoot(letter) : std::string();
        // An id that is not a drive letter gives letter 0 and so an empty root; it is passed over
        // without being shown as included or excluded.
        if (root.empty())
            continue;
        const bool scanned = ScannedKind(letter) && !m_excludedDrives.count(letter);
        if (!scanned) {
            if (dialog)
                dialog->AddExcludedDrive(root);
            continue;
        }
        if (dialog)
            dialog->AddIncludedDrive(root);
        // Each drive has its own batch, which ends with this turn of the loop, also when the break
        // below leaves it.
        WalkBatch batch(*this);
        // The walk stands left of the "||" so that an earlier stop does not skip the call; once
        // true, the flag stays true.
        stopped = WalkFolder(root, false, dialog, letter) != 0 || stopped;
        m_visited.clear();
        if (m_writeFailed)
            break;
    }
    // Cut by a failed write, the build stays unfinished: the next start offers to complete it.
    if (TellWriteFailure(AfterWriteFailure::kNextStart))
        return;
    if (dialog) {
        dialog->ShowDirectory("Finished");
        dialog->ShowCommand("Finished");
    }
    // Walked to the end, or stopped by the user; cut by a stop signal, the next start offers
    // to complete it.
    if (orbi::StopRequested()) {
        Log(nullptr, "============ HD Scan Stopped: The Program Is Ending", false, true);
        return;
    }
    // Stopped by the user, what was built is kept and not offered again; the backup made before
    // the build stays.
    SetBuildMark(stopped ? BuildMark::kKept : BuildMark::kNone);
    Log(nullptr, "============ Finished HD Scan", false, true);
}

void CSoundseekDatabase::UpdateDrive(const char* drive)
{
    if (Busy())
        return;
    ModalWork work(*this);
    // A stored "never", in any case, is left alone; any other value is written back as "yes".
    const std::string canRefresh = reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
    if (AsciiUpper(canRefresh) != "NEVER")
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
    // Without a drive the whole database is rebuilt instead. From here on each way out calls
    // Refresh.
    if (!drive) {
        RebuildOnce(false);
        Refresh(false);
        return;
    }
    // Takes either a POSIX path or a drive id such as "C:"; text that is neither ends with a plain
    // Refresh.
    const char letter = drive[0] == '/' ? LetterOfPath(drive) : DriveIdLetter(drive);
    const std::string root = letter ? CSoundseekFileServices::DriveRoot(letter) : std::string();
    if (root.empty()) {
        Refresh(false);
        return;
    }
    // Reads the stored setting at each call rather than m_excludedDrives, so the second test,
    // after the prompt, sees what was saved in between.
    const auto excluded = [letter] {
        for (const char c : ReadSettingString("ExcludeDrives", ""))
            if ((c & ~0x20) == letter)
                return true;
        return false;
    };
    if (excluded()) {
        const std::string text = std::string("Drive '") + drive + "' is currently Excluded from Soundseek's Database search.\n\n" +
                                 "Would you like to add it now? (select 'YES')\n\nSelect 'NO' to abort updating this drive.";
        if (Ask(text, MB_YESNO | MB_ICONQUESTION) != IDYES) {
            Refresh(false);
            return;
        }
        // Rebuilds the setting without this letter in either case: for D, "CdE" becomes "CE".
        std::string kept;
        for (const char c : ReadSettingString("ExcludeDrives", ""))
            if ((c & ~0x20) != letter)
                kept += c;
        WriteSettingString("ExcludeDrives", kept);
    }
    if (RunRefreshPrompt(2, drive)) {
        BuildDialog build(*this);
        ISoundseekProgress* dialog = build.Get();
        SpyScan(false, dialog);
        // A disk the changes could not be written to takes no walk either (it was told).
        if (!m_changesKept && !excluded()) {
            if (dialog)
                dialog->AddIncludedDrive(root);
            WalkBatch batch(*this);
            // Purging is on here, unlike in ScanAllDrives: an update also has to drop the records
            // of files that are gone from the folders it walks.
            WalkFolder(root, true, dialog, letter);
            m_visited.clear();
        }
        TellWriteFailure(AfterWriteFailure::kNothing);
    }
    Refresh(false);
}

}  // namespace orbi::db
