// The run journal: its records in memory and in the journal file, commit, rollback of the
// files and folders, and the recovery of journals that dead runs left.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/base.h"
#include "setup/engine/installengine.h"

namespace orbi::setup {
namespace {

// Keeps a run reversible: a change goes through Append, which puts one text line on disk and one
// Record in `changes_`, and only then is a file linked, moved or written. From there the run ends
// one of two ways. Commit marks the journal as whole and deletes the kept copies; Rollback walks
// the records backwards through UndoEntry and UndoFile. A process that dies before either leaves
// its journal unlocked, and RecoverUnfinished in a later run parses it back into records and
// commits, finishes or rolls back. The undo steps accept work already done, so an interrupted
// recovery can be repeated.
constexpr const char* kJournalFolder = "setup";
constexpr const char* kJournalSuffix = ".journal";
// ParseJournal compares this line exactly, so changing it makes journals left by earlier runs
// unreadable to recovery.
constexpr const char* kJournalHead = "orbi-setup-journal 1";
constexpr const char* kKeptPrefix = ".orbi-kept-";

// Record kinds. Files and folders:
constexpr char kNewFile = 'F', kNewFolder = 'D', kReplaced = 'K', kRemoved = 'R', kRemovedFolder = 'E',
               kTemporary = 'T', kStaging = 'S';
// The run was whole: what is kept goes, nothing is put back.
constexpr char kCommitted = 'C';
// A removal (log path, log text): finished, never taken back.
constexpr char kRemoval = 'U';

// A field with '%', tab, line ends and other control bytes as %XX.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: bytes from 0x80 up would be negative as plain char and fall under
  // the `< 0x20` test. As it is, UTF-8 names pass unchanged, while a tab becomes "%09" and '%'
  // becomes "%25".
  for (unsigned char c : text) {
    if (c == '%' || c < 0x20 || c == 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Takes upper-case digits only, which is what Escape's %02X writes; -1 for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // The bounds checks turn an escape cut off at the end, such as "%4", into -1 and so a refusal.
    // "%0A" gives 0 * 16 + 10, a line feed.
    const int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// One record is one line: the kind letter, then a tab before each field. Escape leaves no raw tab
// or line feed inside a field, so both can serve as separators.
std::string Line(const CRunJournal::Record& r) {
  std::string line(1, r.kind);
  for (const std::string& f : r.fields) line += "\t" + Escape(f);
  return line + "\n";
}

// The whole lines of a journal's text; a last line cut short by the run's death is left out.
bool ParseJournal(const std::string& text, std::vector<CRunJournal::Record>& records) {
  std::size_t at = text.find('\n');
  // An empty text counts as a journal without records; a text whose first line is incomplete or
  // different is refused.
  if (at == std::string::npos || text.substr(0, at) != kJournalHead) return text.empty();
  for (++at; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // Append reports success only after the whole line with its newline is written, so an
    // unfinished line was never confirmed to a caller.
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    CRunJournal::Record r;
    r.kind = line[0];
    std::size_t from = 1;
    while (from < line.size() && line[from] == '\t') {
      const std::size_t next = line.find('\t', from + 1);
      std::string field;
      // With "K\ta\tb", `from` is 1 and `next` 3, giving "a"; then `from` is 3 with no further
      // tab, giving "b", and `from` moves to the line's end.
      if (!Unescape(line.substr(from + 1, next == std::string::npos ? std::string::npos : next - from - 1), field))
        return false;
      r.fields.push_back(std::move(field));
      from = next == std::string::npos ? line.size() : next;
    }
    records.push_back(std::move(r));
  }
  return true;
}

// write() may take only part of the text, so the rest is sent again from `at`. A return of 0
// counts as failure, or the loop might never end.
bool WriteAll(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string& text) {
  text.clear();
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(block, static_cast<std::size_t>(n));
  }
}

// lstat looks at the link itself, so a dangling symbolic link counts as present. Only ENOENT means
// missing; on another error, such as a denied folder, the answer is false.
bool Missing(const std::string& host) {
  struct stat st {};
  return ::lstat(host.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Closes without deleting: a journal neither committed nor rolled back stays for
// RecoverUnfinished, which also relies on this at its early `continue`s.
CRunJournal::~CRunJournal() { CloseFile(false); }

void CRunJournal::CloseFile(bool remove) {
  if (fd_ < 0) return;
  // The name is removed while the lock is still held.
  if (remove) ::unlink(path_.c_str());
  ::close(fd_);  // the lock goes with it
  fd_ = -1;
}

bool CRunJournal::Open() {
  const std::string folder = StateFolder(kJournalFolder);
  if (folder.empty()) {
    reason_ = FolderRefusal();
    return false;
  }
  for (int attempt = 0; attempt < 1000 && fd_ < 0; ++attempt) {
    // For process 4242 the first name is "run-4242-0.journal". O_EXCL keeps a journal left under a
    // reused process number from being opened; the next number is tried instead.
    path_ = PathJoin(folder, "run-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + kJournalSuffix);
    fd_ = OpenStateFile(path_, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0 || !WriteAll(fd_, std::string(kJournalHead) + "\n")) {
    // The reason is built before CloseFile, whose system calls may change errno.
    reason_ = path_ + ": " + std::strerror(errno);
    CloseFile(true);
    return false;
  }
  return true;
}

bool CRunJournal::Append(Record record) {
  // On the disk before the change it notes is made: a run cut off by a crash is still
  // taken back.
  const bool written = fd_ < 0 || (WriteAll(fd_, Line(record)) && ::fdatasync(fd_) == 0);
  // The record is kept in memory even when the disk write failed, so Rollback in this process
  // still sees it. Without a journal file, memory is the only place.
  changes_.push_back(std::move(record));
  return written;
}

// For "/opt/x/a.so" in process 4242 the first kept name is "/opt/x/.orbi-kept-4242-1-a.so".
// Neither a link nor a rename can cross file systems, so `keepIn` must lie on the same one as
// `host`.
bool CRunJournal::Keep(const std::string& host, bool move, const std::string& keepIn, std::string& kept) {
  const std::size_t slash = host.find_last_of('/');
  const std::string folder = !keepIn.empty() ? keepIn + "/"
                             : slash == std::string::npos ? std::string()
                                                          : host.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    kept = folder + kKeptPrefix + std::to_string(::getpid()) + "-" + std::to_string(++counter_) + "-" + name;
    // The kept name is in the journal before the file takes it.
    if (!Append({move ? kRemoved : kReplaced, {host, kept}})) return false;
    // A hidden name nobody has: link() and renameat2(RENAME_NOREPLACE) never replace.
    const int rc = move ? ::renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE)
                        : ::link(host.c_str(), kept.c_str());
    if (rc == 0) return true;
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    changes_.pop_back();  // never made (the file's line finds no kept file)
    if (error != EEXIST) return false;
  }
  return false;
}

// The kept name is a second link to the same data, so the new content must arrive by rename;
// writing into `host` in place would change the kept copy too.
bool CRunJournal::KeepBeforeReplace(const std::string& host) {
  std::string kept;
  return Keep(host, false, {}, kept);
}

bool CRunJournal::NoteWrite(const std::string& host) {
  if (Missing(host)) return Append({kNewFile, {host}});
  return KeepBeforeReplace(host);
}

bool CRunJournal::RemoveKeeping(const std::string& host, const std::string& keepIn) {
  std::string kept;
  return Keep(host, true, keepIn, kept);
}

bool CRunJournal::NoteRemoval(const std::string& log, const std::string& text) { return Append({kRemoval, {log, text}}); }

void CRunJournal::NoteNewFile(const std::string& host) { Append({kNewFile, {host}}); }
void CRunJournal::NoteNewFolder(const std::string& host) { Append({kNewFolder, {host}}); }
void CRunJournal::NoteTemporary(const std::string& host) { Append({kTemporary, {host}}); }
void CRunJournal::NoteStaging(const std::string& host) { Append({kStaging, {host}}); }
void CRunJournal::NoteRemovedFolder(const std::string& host, unsigned mode) {
  // Only permission bits are stored, in decimal: 040755 masks to 0755 and is written as "493",
  // which UndoFile's stoul reads back.
  Append({kRemovedFolder, {host, std::to_string(mode & 07777)}});
}

// Reads the records in memory, so it must be called before Commit or Rollback clears them.
std::vector<std::string> CRunJournal::MadeFolders() const {
  std::vector<std::string> folders;
  for (const Record& r : changes_)
    if (r.kind == kNewFolder && !r.fields.empty()) folders.push_back(r.fields[0]);
  return folders;
}

void CRunJournal::Commit() {
  // The mark goes first: if the process dies among the deletions below, recovery commits again
  // instead of rolling back with some copies already gone.
  Append({kCommitted, {}});
  for (const Record& r : changes_)
    if ((r.kind == kReplaced || r.kind == kRemoved) && r.fields.size() == 2) ::unlink(r.fields[1].c_str());
  changes_.clear();
  keptIniFiles_.clear();
  CloseFile(true);
}

bool CRunJournal::UndoFile(const Record& r) {
  if (r.fields.empty()) return false;
  const std::string& path = r.fields[0];
  switch (r.kind) {
    case kNewFile:
    // ENOENT is success, because the file was noted before it was made and may never have existed.
    case kTemporary: return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    // rmdir takes only an empty folder, so one that holds other files stays and the rollback
    // reports failure.
    case kNewFolder: return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
    case kStaging: {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);  // the run folder around it goes by its lock
      return !ec;
    }
    case kRemovedFolder: {
      const unsigned mode = r.fields.size() > 1 ? static_cast<unsigned>(std::stoul(r.fields[1])) & 07777 : 0755;
      if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
      // mkdir's mode is cut by the umask, and the folder may already exist; chmod sets the exact
      // bits in both cases.
      return ::chmod(path.c_str(), mode) == 0;
    }
    case kReplaced:
    case kRemoved: {
      if (r.fields.size() != 2) return false;
      const std::string& kept = r.fields[1];
      if (Missing(kept)) return true;  // never kept: the change was not made
      // Puts the old file back in one step, replacing whatever stands at `path`.
      if (::rename(kept.c_str(), path.c_str()) != 0) return false;
      // A rename between two links of one file leaves both.
      return Missing(kept) || ::unlink(kept.c_str()) == 0;
    }
    default: return true;
  }
}

bool CRunJournal::Rollback() {
  bool whole = true;
  const auto isFile = [](char k) {
    return k == kNewFile || k == kNewFolder || k == kReplaced || k == kRemoved || k == kRemovedFolder ||
           k == kTemporary || k == kStaging;
  };
  // The undo call stands left of `&&`, so the remaining records are still undone after one fails.
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
    if (!isFile(it->kind)) whole = UndoEntry(*it) && whole;
  // Newest first empties a folder before its own rmdir, and a file replaced twice gets its second
  // copy back, then its first, ending with the original.
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
    if (isFile(it->kind)) whole = UndoFile(*it) && whole;
  // Cleared even after a failure; the journal file, kept by CloseFile(false), is then what a later
  // recovery works from.
  changes_.clear();
  keptIniFiles_.clear();
  CloseFile(whole);
  return whole;
}

bool CRunJournal::RecoverUnfinished(std::string* failed, const RemovalFinisher& finish, Recovery* done) {
  const std::string folder = StateFolder(kJournalFolder);
  if (folder.empty()) return true;  // no journal can have been kept there
  // Names are gathered before any journal is handled, since handling deletes files from this
  // folder.
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > std::strlen(kJournalSuffix) && name.ends_with(kJournalSuffix)) names.push_back(name);
    }
    ::closedir(dir);
  }
  bool whole = true;
  for (const std::string& name : names) {
    CRunJournal journal;
    journal.path_ = PathJoin(folder, name);
    journal.fd_ = OpenStateFile(journal.path_, O_RDWR | O_APPEND | O_CLOEXEC);
    if (journal.fd_ < 0) continue;
    // A run that lives holds its journal locked.
    if (::flock(journal.fd_, LOCK_EX | LOCK_NB) != 0) continue;
    std::string text;
    if (!ReadAll(journal.fd_, text) || !ParseJournal(text, journal.changes_)) {
      whole = false;
      if (failed) *failed += journal.path_ + "\r\n";
      continue;
    }
    // A run that died while committing is finished, any other taken back.
    const bool committed = std::any_of(journal.changes_.begin(), journal.changes_.end(),
                                       [](const Record& r) { return r.kind == kCommitted; });
    const auto removal = std::find_if(journal.changes_.begin(), journal.changes_.end(),
                                      [](const Record& r) { return r.kind == kRemoval && r.fields.size() == 2; });
    // Tested before the removal: a committed run needs only its kept copies deleted, whatever else
    // it recorded.
    if (committed) {
      journal.Commit();
    } else if (removal != journal.changes_.end()) {
      // Finished while this journal stays locked; it goes only once nothing is left.
      const std::string log = removal->fields[0];
      if (finish && finish(log, removal->fields[1])) {
        // This ends the life of the record `removal` points to; `log` is a copy and stays usable
        // below.
        journal.changes_.clear();
        journal.CloseFile(true);
        if (done) done->removals.push_back(log);
      } else {
        whole = false;
        if (failed) *failed += journal.path_ + "\r\n";
      }
    } else {
      // Read now because Rollback clears the records; a journal without any is not counted as
      // taken back.
      const bool changed = !journal.changes_.empty();
      if (!journal.Rollback()) {
        whole = false;
        if (failed) *failed += journal.path_ + "\r\n";
      } else if (changed && done) {
        ++done->takenBack;
      }
    }
  }
  return whole;
}

}  // namespace orbi::setup
