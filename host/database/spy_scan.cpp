// The spy scan: the file monitor's change log applied to the database.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/util/settings.h"
#include "host/database/manager_internal.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace orbi::db {

namespace fs = orbi::filespy;

namespace {

// Spy-scan steps of the build dialog.
enum : int {
    kAddDone = 0,
    kRemoveDone = 1,
    kRenameRemoving = 2,
    kRenameAdding = 3,
    kRenameDone = 4,
    kFolderRemoving = 6,
    kFolderAdding = 7,
    kFolderDone = 8,
    kFinished = 9,
    kAddStart = 4096,
    kRemoveStart = 4097,
    kTreeStart = 4105,
};

// Opens a change-log file of the user's own, never through a link.
int OpenOwnFile(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Reads the log a line at a time; a line longer than the limit is reported as such, whole.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}

    // False at the end. `tooLong`: the line was longer than the limit (its bytes are dropped).
    bool Next(std::string& line, bool& tooLong)
    {
        line.clear();
        tooLong = false;
        for (;;) {
            if (m_pos == m_buffer.size()) {
                m_buffer.resize(65536);
                const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
                m_buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                m_pos = 0;
                if (n <= 0)
                    return !line.empty() || tooLong;
            }
            const char c = m_buffer[m_pos++];
            ++m_offset;
            if (!tooLong) {
                line += c;
                if (line.size() > fs::kMaxLineBytes) {
                    tooLong = true;
                    line.clear();
                }
            }
            if (c == '\n')
                return true;
        }
    }

    // Where the next line begins in the file.
    off_t Offset() const { return m_offset; }

    // The bytes not yet handed out, then the rest of the file.
    bool CopyRest(int out)
    {
        if (m_pos < m_buffer.size() && !WriteAll(out, m_buffer.data() + m_pos, m_buffer.size() - m_pos))
            return false;
        m_pos = m_buffer.size();
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(m_fd, chunk, sizeof chunk)) > 0)
            if (!WriteAll(out, chunk, static_cast<std::size_t>(n)))
                return false;
        return n == 0;
    }

    static bool WriteAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    std::string m_buffer;
    std::size_t m_pos = 0;
    off_t m_offset = 0;  // bytes handed out (the file is read from its start)
};

// The three fields of a line without its newline; false for another count.
bool ThreeFields(std::string_view line, std::array<std::string_view, 3>& fields)
{
    const std::size_t first = line.find(fs::kFieldSeparator);
    const std::size_t second = first == std::string_view::npos ? first : line.find(fs::kFieldSeparator, first + 1);
    if (second == std::string_view::npos || line.find(fs::kFieldSeparator, second + 1) != std::string_view::npos)
        return false;
    fields = {line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)};
    return true;
}

std::vector<std::string> SplitFields(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t star = line.find(fs::kFieldSeparator, start);
        fields.emplace_back(line.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
        if (star == std::string_view::npos)
            return fields;
        start = star + 1;
    }
}

// The last three characters name one of the six types.
bool EndsWithType(const std::string& path)
{
    return path.size() >= 3 && TypeOfExtension(std::string_view(path).substr(path.size() - 3)) != 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One written or deleted line waiting for the next line of another kind.
struct PendingLine {
    std::string text;  // as read, newline included
    std::string path;  // the file, in its long form
    bool deleted = false;
    bool live = true;  // false once a later line of the same file replaced it
};

// Keeps the taken-over log (open as `fd`, closed here) from the byte `from` on for the next
// scan: left as it is when nothing of it is to go and it is still in place, else its rest is
// written beside it and put in its place. Null, or what the database's log says.
const char* KeepChangeLogFrom(int fd, const std::string& taken, const std::string& rest, off_t from)
{
    struct stat held {};
    struct stat named {};
    const bool inPlace = ::fstat(fd, &held) == 0 && ::lstat(taken.c_str(), &named) == 0 &&
                         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (from == 0 && inPlace) {
        ::close(fd);
        return nullptr;
    }
    if (held.st_size <= from) {
        ::close(fd);
        if (inPlace)
            ::unlink(taken.c_str());  // all of it was stored
        return nullptr;
    }
    ::unlink(rest.c_str());
    const int out = OpenOwnFile(rest, O_WRONLY | O_CREAT | O_EXCL);
    bool kept = out >= 0 && ::lseek(fd, from, SEEK_SET) == from;
    if (kept) {
        LineReader reader(fd);
        kept = reader.CopyRest(out) && ::fsync(out) == 0;
    }
    if (out >= 0)
        ::close(out);
    ::close(fd);
    if (kept)
        kept = ::rename(rest.c_str(), taken.c_str()) == 0;
    if (kept)
        return nullptr;
    ::unlink(rest.c_str());
    // In place it is applied whole again: what was stored of it changes nothing.
    return inPlace ? "Change Log Kept Whole" : "Change Log Remainder Not Kept";
}

}  // namespace

int CSoundseekDatabase::CompactChangeLog(const std::string& taken, int& fd,
                                         std::unordered_map<std::string, std::string>* longFormsOut,
                                         std::unordered_set<std::string>* inScope)
{
    // Without the store nothing can be known to be applied: the log is applied as it is.
    if (!m_store->IsOpen())
        return -1;
    LineReader reader(fd);
    std::string line;
    bool tooLong = false;
    std::size_t read = 0;
    std::vector<std::string> kept;
    std::vector<PendingLine> pending;
    std::unordered_map<std::string, std::size_t> latest;
    std::unordered_map<std::string, std::string> ownLongForms;
    std::unordered_map<std::string, std::string>& longForms = longFormsOut ? *longFormsOut : ownLongForms;
    const auto upToDate = [&](const std::string& path) {
        std::uint32_t size = 0;
        FILETIME held{};
        struct stat st {};
        if (!m_store->GetFileStamp(path, size, held))
            return false;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        const FILETIME now = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        return size == static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size)) &&
               now.dwHighDateTime == held.dwHighDateTime && now.dwLowDateTime == held.dwLowDateTime;
    };
    const auto flush = [&] {
        for (PendingLine& p : pending) {
            if (!p.live)
                continue;
            std::uint32_t size = 0;
            FILETIME held{};
            const bool scoped = !p.deleted && IsPathInScope(p.path.c_str());
            const bool matters = p.deleted ? m_store->GetFileStamp(p.path, size, held) : scoped && !upToDate(p.path);
            if (scoped && matters && inScope)
                inScope->insert(p.path);
            if (matters)
                kept.push_back(std::move(p.text));
        }
        pending.clear();
        latest.clear();
    };
    while (reader.Next(line, tooLong)) {
        ++read;
        if (tooLong) {
            Log(nullptr, "Change Log Line Too Long: Skipped", false, false);
            continue;
        }
        const bool whole = !line.empty() && line.back() == '\n';
        std::array<std::string_view, 3> fields;
        const bool three = whole && ThreeFields(std::string_view(line).substr(0, line.size() - 1), fields);
        const std::string_view op = fields[0];
        const bool file = three && (op == fs::kOpChanged || op == fs::kOpWritten || op == fs::kOpDeleted);
        const std::optional<std::string> path = file ? fs::DecodePath(fields[1]) : std::nullopt;
        if (!path || path->empty() || path->front() != '/' || !fs::DecodePath(fields[2])) {
            // Every other line keeps its place, and what came before it is applied before it.
            flush();
            kept.push_back(std::move(line));
            continue;
        }
        // A file's lines repeat: its long form is looked up once.
        auto [known, unseen] = longForms.try_emplace(*path);
        if (unseen) {
            const OptString form = m_services->LongPath(&*path);
            known->second = form ? *form : *path;
        }
        const bool deleted = op == fs::kOpDeleted;  // `op` lies in `line`, moved next
        PendingLine entry{std::move(line), known->second, deleted, true};
        const auto [at, fresh] = latest.try_emplace(entry.path, pending.size());
        if (!fresh) {
            pending[at->second].live = false;
            at->second = pending.size();
        }
        pending.push_back(std::move(entry));
    }
    flush();
    if (kept.size() == read) {
        ::lseek(fd, 0, SEEK_SET);  // nothing to leave out: read again as it is
        return static_cast<int>(read);
    }

    const std::string next = taken + ".new";
    ::unlink(next.c_str());
    const int out = OpenOwnFile(next, O_RDWR | O_CREAT | O_EXCL);
    bool written = out >= 0;
    for (std::size_t i = 0; written && i < kept.size(); ++i)
        written = LineReader::WriteAll(out, kept[i].data(), kept[i].size());
    if (written)
        written = ::rename(next.c_str(), taken.c_str()) == 0;
    if (!written) {
        if (out >= 0)
            ::close(out);
        ::unlink(next.c_str());
        ::lseek(fd, 0, SEEK_SET);  // applied as it is
        Log(nullptr, "Change Log Not Compacted", false, false);
        return -1;
    }
    ::lseek(out, 0, SEEK_SET);
    ::close(fd);
    fd = out;
    return static_cast<int>(kept.size());
}

bool CSoundseekDatabase::TakeChangeLog()
{
    const std::string taken = m_changeLog + std::string(fs::kTakenOverSuffix);
    if (!Exists(taken) && ::rename(m_changeLog.c_str(), taken.c_str()) != 0)
        return false;
    int fd = OpenOwnFile(taken, O_RDONLY);
    if (fd < 0)
        return true;  // the spy scan refuses it
    ::flock(fd, LOCK_EX);
    const int lines = CompactChangeLog(taken, fd);
    struct stat st {};
    const bool empty = lines == 0 || (::fstat(fd, &st) == 0 && st.st_size == 0);
    ::close(fd);
    if (empty)
        ::unlink(taken.c_str());
    // A log the monitor began meanwhile is applied with it.
    return !empty || (::lstat(m_changeLog.c_str(), &st) == 0 && st.st_size > 0);
}

void CSoundseekDatabase::SpyScan(bool keepView, ISoundseekProgress* dialog)
{
    m_changesKept = false;
    // Not while another runs (a rebuild for a lost-changes line reopens the store).
    if (Busy() || m_spyScanning)
        return;
    ModalWork work(*this);
    // A store that did not open (its disk full at the start) is opened first; one that still
    // does not open takes none of the changes: they wait, and a disk that cannot be written is
    // told.
    if (!m_store->IsOpen()) {
        m_spyScanning = true;
        const int r = OpenStore(false);
        m_spyScanning = false;
        if (r != 0) {
            m_writeFailed = IsWriteFailureCode(r);
            m_changesKept = TellWriteFailure(AfterWriteFailure::kNextRefresh);
            return;
        }
    }
    GuardedProgress guarded(*this, dialog);
    std::string savedPath;
    bool saved = false;
    if (!m_changeLog.empty()) {
        m_spyScanning = true;
        bool again = true;
        bool cancelled = false;
        for (bool first = true; again && !cancelled; first = false) {
            again = false;
            if (first && keepView && m_component) {
                DialogCall guard(*this);
                savedPath = m_component->TakeSelectedFolderPath();
                saved = true;
            }
            if (!SpyScanPass(guarded.Get(), again, cancelled))
                break;
        }
        m_spyScanning = false;
    }
    m_changesKept = TellWriteFailure(AfterWriteFailure::kNextRefresh);
    if (keepView) {
        SetFolderListStale();
        // Outside any dialog call: the manager is idle, so the search runs again in full.
        if (m_component)
            m_component->RescanAndSearch(saved ? savedPath : std::string(), false);
    }
}

bool CSoundseekDatabase::SpyScanPass(ISoundseekProgress* dialog, bool& again, bool& cancelled)
{
    const std::string taken = m_changeLog + std::string(fs::kTakenOverSuffix);
    if (Exists(taken)) {
        again = Exists(m_changeLog);
    } else if (::rename(m_changeLog.c_str(), taken.c_str()) != 0) {
        return false;  // nothing logged (or the log cannot be taken): it stays for the next scan
    }
    const int opened = OpenOwnFile(taken, O_RDONLY);
    if (opened < 0) {
        // A link (or a file not the user's) in its place is refused and removed, so that the
        // next scan takes the monitor's log again; a link's target is not touched.
        struct stat st {};
        if (::lstat(taken.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())) {
            ::unlink(taken.c_str());
            Log(taken.c_str(), "Change Log Refused", true, false);
        }
        again = false;
        return false;
    }
    // A batch still being written to the file it was opened as finishes first.
    int fd = opened;
    ::flock(fd, LOCK_EX);
    // The long forms the compaction looked up serve the lines it kept.
    std::unordered_map<std::string, std::string> longForms;
    std::unordered_set<std::string> inScope;
    const int total = CompactChangeLog(taken, fd, &longForms, &inScope);
    if (dialog)
        dialog->SetChangeTotal(total);  // unknown (0) when the log could not be compacted
    Log(nullptr, "************* Begin  Spy Scan", false, true);

    const auto report = [&](int step, const std::string& path) {
        return dialog ? dialog->ReportChange(step, path) : 0;
    };
    const auto longForm = [&](const std::string& path) {
        if (const auto known = longForms.find(path); known != longForms.end())
            return known->second;
        const OptString form = m_services->LongPath(&path);
        return form ? *form : path;
    };
    // Unresolvable on this system: empty or relative.
    const auto resolvable = [](const std::string& path) { return !path.empty() && path.front() == '/'; };

    LineReader reader(fd);
    std::string line;
    bool tooLong = false;
    std::vector<std::string> fields;
    int answer = 0;
    const auto keep = [&answer](int a) {
        if (answer == 0)
            answer = a;
    };
    // A write that fails (the disk full) stops the pass; what was not committed stays in the log.
    bool writeFailed = false;
    const auto written = [&writeFailed](int status) {
        if (IsWriteFailureCode(status))
            writeFailed = true;
    };
    // Every line before `stored` is in the store: the batches that hold them were committed.
    off_t stored = 0;
    off_t inHand = 0;    // where the line in hand begins
    off_t previous = 0;  // where the line before it began
    int commitsSeen = m_batchCommits;
    // The lines' writes in a walk's batches: committed every so many, and before what follows.
    std::optional<WalkBatch> batch(std::in_place, *this);
    while (answer == 0 && !writeFailed && !m_writeFailed) {
        previous = inHand;
        inHand = reader.Offset();
        if (!reader.Next(line, tooLong))
            break;
        const int before = m_batchCommits;
        BatchNextFile();
        // A commit here holds every line before this one; one made during the last line (its
        // folder's walk) every line before that.
        if (m_batchCommits != before)
            stored = inHand;
        else if (m_batchCommits != commitsSeen)
            stored = previous;
        commitsSeen = m_batchCommits;
        if (m_writeFailed)
            break;
        if (tooLong) {
            Log(nullptr, "Change Log Line Too Long: Skipped", false, false);
            continue;
        }
        Log(nullptr, line.c_str(), false, false);
        const bool whole = !line.empty() && line.back() == '\n';
        if (whole)
            line.pop_back();
        fields = SplitFields(line);
        if (fields[0].size() != 3)
            continue;
        if (!whole || fields.size() != 3) {
            Log(nullptr, "Change Log Line Not Whole: Skipped", false, false);
            continue;
        }
        const std::optional<std::string> first = fs::DecodePath(fields[1]);
        const std::optional<std::string> second = fs::DecodePath(fields[2]);
        if (!first || !second) {
            Log(nullptr, "Change Log Line Bad: Skipped", false, false);
            continue;
        }
        std::string op = fields[0];
        std::string path1 = *first;
        std::string path2 = *second;
        if (op == fs::kOpMoved)
            op = IsFolder(path2) ? std::string(fs::kOpFolder) : EndsWithType(path2) ? std::string(fs::kOpRenamed) : "";

        if (op == fs::kOpRebuild) {
            batch.reset();  // the rebuild replaces the store and the counter
            if (m_writeFailed)
                break;
            // What came before is committed; the rebuild keeps its own account (its build marker).
            stored = reader.Offset();
            RebuildOnce(false);
            commitsSeen = m_batchCommits;
            batch.emplace(*this);
            if (reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1) != 0)
                SwitchFileMonitorOn();
        } else if (op == fs::kOpChanged || op == fs::kOpWritten) {
            if (resolvable(path1))
                path1 = longForm(path1);
            report(kAddStart, path1);
            if (inScope.count(path1) != 0 || IsPathInScope(path1.c_str()))
                written(AddFile(path1.c_str()));
            keep(report(kAddDone, path1));
        } else if (op == fs::kOpDeleted) {
            if (resolvable(path1))
                path1 = longForm(path1);
            report(kRemoveStart, path1);
            written(RemoveFile(path1.c_str()));
            keep(report(kRemoveDone, path1));
        } else if (op == fs::kOpRenamed) {
            report(kRenameRemoving, path1);
            written(RemoveFile(path1.c_str()));
            if (writeFailed)
                break;
            keep(report(kRenameAdding, path1));
            if (resolvable(path1) && !path2.empty() && (path2.front() == '/' || path2.find('/') == std::string::npos)) {
                const std::string target =
                    path2.front() == '/' ? path2 : longForm(m_services->FolderOf(path1.c_str()).value_or("") + path2);
                if (IsPathInScope(target.c_str()))
                    written(AddFile(target.c_str()));
                path2 = target;
            }
            keep(report(kRenameDone, path2));
        } else if (op == fs::kOpFolder) {
            // An empty new folder stays empty: the folder is gone, nothing is walked.
            if (!path1.empty() && path1.back() != '/')
                path1 += '/';
            if (!path2.empty() && path2.back() != '/')
                path2 += '/';
            keep(report(kFolderRemoving, path1));
            if (const std::int32_t held = path1.empty() ? kNone : m_store->FindFolderByPath(path1); held != kNone)
                written(m_store->RemoveFolder(held, true, false));
            keep(report(kFolderAdding, path1));
            if (answer == 0 && !writeFailed && resolvable(path2)) {
                answer = WalkFolder(path2, false, dialog, LetterOfPath(path2));
                m_visited.clear();
                if (answer == 0)
                    answer = report(kFolderDone, path2);
            }
        }
    }

    // A line's own write failed, no commit did: the last commit, if it is made, holds every line
    // before that one.
    const bool lineFailed = writeFailed && !m_writeFailed;
    const int beforeEnd = m_batchCommits;
    batch.reset();
    if (lineFailed && !m_writeFailed && m_batchCommits != beforeEnd)
        stored = std::max(stored, inHand);
    writeFailed = writeFailed || m_writeFailed;
    if (writeFailed) {
        // The store could not be written: every line from the first not committed is kept as it
        // is for the next refresh, and the pass stops here (the user is told by SpyScan).
        m_writeFailed = true;
        cancelled = true;
        again = false;
        if (const char* note = KeepChangeLogFrom(fd, taken, m_changeLog + std::string(fs::kRemainderSuffix), stored))
            Log(nullptr, note, false, false);
    } else if (answer != 0 && dialog) {
        // The rest goes back for the next scan: the line in hand with commas (not applied
        // again), then every unread line as it is.
        cancelled = true;
        const std::string rest = m_changeLog + std::string(fs::kRemainderSuffix);
        ::unlink(rest.c_str());
        const int out = OpenOwnFile(rest, O_WRONLY | O_CREAT | O_EXCL);
        bool kept = out >= 0;
        if (kept) {
            const std::string hand = fields[0] + "," + fields[1] + "," + fields[2] + "\n";
            kept = LineReader::WriteAll(out, hand.data(), hand.size()) && reader.CopyRest(out) && ::fsync(out) == 0;
            ::close(out);
        }
        ::close(fd);
        ::unlink(taken.c_str());
        if (kept)
            kept = ::rename(rest.c_str(), taken.c_str()) == 0;
        if (!kept) {
            ::unlink(rest.c_str());
            Log(nullptr, "Change Log Remainder Not Kept", false, false);
        }
    } else {
        ::close(fd);
        ::unlink(taken.c_str());
    }

    Log(nullptr, "************* Finish  Spy Scan", false, true);
    Log(nullptr, "************* Begin UpdateTree", false, true);
    report(kTreeStart, "");
    Refresh(false);
    report(kFinished, "");
    Log(nullptr, "************* Finish UpdateTree", false, true);
    return true;
}

}  // namespace orbi::db
