// The install engine's file operations.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ipc/ipc.h"
#include "platform/riff/riff.h"
#include "platform/version/version.h"
#include "setup/engine/installengine.h"

namespace orbi::setup {
namespace {

// Copies and removes single files, creates folders and finds files on installation discs, turning
// script paths into host paths before any system call. A copy of an item first has its disc path
// resolved by LocateMedia, then is weighed by ShouldCopy, written to a temporary file and swapped
// into place. The journal, when there is one, hears of the destination before it is replaced.
// Waiting and stopping go through Pass, whose result stays in stopped_ and ends a copy midway.
constexpr std::size_t kCopyChunkBytes = 0xFFFE;
constexpr std::string_view kMediaMarker = "MEDIA_CD";

bool Exists(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0;
}

bool IsElf(const std::string& host) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  const bool elf = ::read(fd, magic, 4) == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
  ::close(fd);
  return elf;
}

}  // namespace

void CWorkerControl::SetHold(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

void CWorkerControl::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

// Blocks while the worker is held and returns false once it is stopped. A stop also ends a hold,
// so a held worker can still be shut down.
bool CWorkerControl::Pass() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !hold_ || stop_.load(); });
  return !stop_.load();
}

// A stop is latched: once the control has refused, later calls return false without asking it
// again. Install clears the latch for the next run.
bool CInstallEngine::Pass() {
  if (stopped_) return false;
  if (control_ && !control_->Pass()) stopped_ = true;
  return !stopped_;
}

// Only bytes really sent are added to reported_, because CompleteProgress works out the remainder
// from it: with 100 due and 60 sent, it sends 40 more.
void CInstallEngine::ReportProgress(std::int64_t bytes) {
  if (sink_ && Pass()) {
    reported_ += bytes;
    sink_->Progress(bytes);
  }
}

void CInstallEngine::NoteFileChanged() {
  if (!restart_ && ipc::MutexOwner(kServerMutex) != 0) restart_ = true;
}

// Compares device and inode rather than paths, since a replaced program keeps its path while the
// running server still uses the old file. Any failed lookup gives false.
bool CInstallEngine::ServerRunsOtherThan(const std::string& program) const {
  std::string host;
  struct stat installed {}, running {};
  if (!ToHostPath(program, host) || ::stat(host.c_str(), &installed) != 0) return false;
  const pid_t server = ipc::MutexOwner(kServerMutex);
  // The file the server was started from, there still or not.
  return server > 0 && ::stat(("/proc/" + std::to_string(server) + "/exe").c_str(), &running) == 0 &&
         (running.st_dev != installed.st_dev || running.st_ino != installed.st_ino);
}

// Returns 1 when the source should be copied, 0 when it is older or has no version while the
// destination has one, and -1 when both are equal. ShouldCopy copies only on 1.
int CInstallEngine::CompareFileVersions(const std::string& source, const std::string& destination) {
  std::string src, dst;
  if (!ToHostPath(source, src) || !ToHostPath(destination, dst)) return 1;
  // Only programs and libraries carry a version block.
  if (!IsElf(src)) return 1;
  const VersionReader& read = versionOf_ ? versionOf_ : VersionReader(&ReadFileVersion);
  const auto dstVersion = read(dst);
  // The destination is read first, so when neither file has a version the result is 1, not 0.
  if (!dstVersion) return 1;
  const auto srcVersion = read(src);
  if (!srcVersion) return 0;
  if (*srcVersion == *dstVersion) return -1;
  return *srcVersion > *dstVersion ? 1 : 0;
}

bool CInstallEngine::ShouldCopy(const std::string& source, const std::string& destination, bool versionCheck) {
  std::string src, dst;
  if (!ToHostPath(source, src) || !ToHostPath(destination, dst)) return false;
  struct stat s {}, d {};
  if (::stat(src.c_str(), &s) != 0) return false;
  if (::stat(dst.c_str(), &d) != 0) return true;
  // The version check replaces the date and size rules entirely and never asks the user.
  if (versionCheck) return CompareFileVersions(source, destination) == 1;
  if (s.st_mtime > d.st_mtime) return true;
  if (s.st_mtime == d.st_mtime) return false;  // no creation times: equal
  // From here the source is older. A larger one is still copied; one of equal or smaller size, say
  // 900 bytes against 1000, needs the user's answer.
  if (s.st_size > d.st_size) return true;
  if (overwriteAnswer_ == PR_YES_TO_ALL) return true;
  if (overwriteAnswer_ == PR_NO_TO_ALL) return false;
  // Only the two "to all" answers carry over to later files. A plain yes or no is dropped here,
  // and no sink or a stop means no copy.
  overwriteAnswer_ = PR_NONE;
  if (!sink_ || !Pass()) return false;
  overwriteAnswer_ = sink_->Overwrite(destination);
  return overwriteAnswer_ == PR_YES || overwriteAnswer_ == PR_YES_TO_ALL;
}

std::uint64_t CInstallEngine::CopyItemFile(const std::string& source, const std::string& destination,
                                           bool versionCheck) {
  std::string from = source;
  if (!LocateMedia(from)) return ST_FAILED;
  return Copy(from, destination, versionCheck, false, true);
}

// InstallPacked passes decided as true because it has already settled the overwrite question, and
// report as false because it leaves progress to its caller.
std::uint64_t CInstallEngine::Copy(const std::string& from, const std::string& destination, bool versionCheck,
                                   bool decided, bool report) {
  std::string src, dst;
  if (!ToHostPath(from, src) || !ToHostPath(destination, dst)) return ST_FAILED;
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ST_FAILED;
  struct stat st {};
  // Opening a folder for reading succeeds, so the regular-file test is what rejects one as a
  // source.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || !CreatePath(destination, false)) {
    ::close(in);
    return ST_FAILED;
  }
  if (!decided && !ShouldCopy(from, destination, versionCheck)) {
    ::close(in);
    return ST_SKIPPED;
  }
  // The new file is complete before it takes the destination's place: a failure, or a
  // library mapped by a running program, leaves the old one whole.
  std::string temp;
  HMMIO out = riff::OpenReplacement(dst, temp);
  if (!out) {
    ::close(in);
    return ST_FAILED;
  }
  if (journal_) journal_->NoteTemporary(temp);
  std::vector<char> buffer(kCopyChunkBytes);
  std::int64_t copied = 0;
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = mmioWrite(out, buffer.data(), static_cast<LONG>(n)) == n;
    if (ok) {
      copied += n;
      if (report) ReportProgress(n);
      // ReportProgress may have met a stop; the copy then counts as failed and the temporary file
      // is deleted.
      ok = !stopped_;
    }
  }
  ::close(in);
  // mmioClose stands first so that it runs even after a failed write. The byte count catches a
  // source whose length changed during the copy.
  ok = mmioClose(out) == MMSYSERR_NOERROR && ok && copied == st.st_size;
  if (ok) {
    // ShouldCopy compares modification times, so carrying them over lets a repeated install see
    // equal dates and leave the file alone.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return ST_FAILED;
  }
  // The replacement saves the file a link names: that file is the one kept.
  std::string kept = dst;
  if (char* real = ::realpath(dst.c_str(), nullptr)) {
    kept = real;
    std::free(real);
  }
  struct stat old {};
  const bool replacing = ::lstat(kept.c_str(), &old) == 0;
  if (journal_) {
    // The old file must be kept before the swap; if that fails, the installed file is still
    // untouched.
    if (replacing && !journal_->KeepBeforeReplace(kept)) {
      ::unlink(temp.c_str());
      return ST_FAILED;
    }
    if (!replacing) journal_->NoteNewFile(dst);
  }
  // The installed file has the source's mode (read-only: no write bits).
  if (!riff::ReplaceFile(temp, dst, st.st_mode & 07777)) return ST_FAILED;
  if (replacing) NoteFileChanged();
  return ST_DONE;
}

std::uint64_t CInstallEngine::RemoveFile(const std::string& path) {
  std::string host;
  if (!ToHostPath(path, host)) return ST_FAILED;
  return RemoveHostFile(host, {});
}

// A file already gone counts as done, so removing twice succeeds. Folders are refused here and
// belong to RemoveHostFolder.
std::uint64_t CInstallEngine::RemoveHostFile(const std::string& host, const std::string& keepIn) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT ? ST_DONE : ST_FAILED;
  if (S_ISDIR(st.st_mode)) return ST_FAILED;
  // A link is removed itself, never what it names.
  if (journal_) {
    if (!journal_->RemoveKeeping(host, keepIn)) return ST_FAILED;
  } else if (::unlink(host.c_str()) != 0) {
    // The file can vanish between lstat and unlink, which is no failure either.
    return errno == ENOENT ? ST_DONE : ST_FAILED;
  }
  NoteFileChanged();
  return ST_DONE;
}

// Makes each missing folder from the root down. For a file at /opt/app/bin/x.so, end is 12 and the
// loop visits /opt, /opt/app and /opt/app/bin.
bool CInstallEngine::CreatePath(const std::string& path, bool lastIsFolder) {
  std::string host;
  if (path.empty() || !ToHostPath(path, host)) return false;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::size_t end = lastIsFolder ? host.size() : host.find_last_of('/');
  if (end == std::string::npos || end == 0) return true;  // a bare name or a file at the root
  for (std::size_t at = host.find('/', 1); ; at = host.find('/', at + 1)) {
    const std::size_t cut = at == std::string::npos || at > end ? end : at;
    const std::string prefix = host.substr(0, cut);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;  // a file stands there: it stays
    } else if (::mkdir(prefix.c_str(), 0755) == 0) {
      // Only folders made here are noted. One that appears between stat and mkdir gives EEXIST and
      // is accepted without a note.
      if (journal_) journal_->NoteNewFolder(prefix);
    } else if (errno != EEXIST) {
      return false;
    }
    if (cut == end) return true;
  }
}

// Splits at the marker and drops what precedes it: MEDIA_CD2\Setup\a.dll gives disc 2 and the
// relative part \Setup\a.dll. A path without the marker passes unchanged.
bool CInstallEngine::LocateMedia(std::string& path) {
  const std::size_t marker = path.find(kMediaMarker);
  if (marker == std::string::npos) return true;
  const std::size_t slash = path.find('\\', marker);
  if (slash == std::string::npos) return false;
  const std::string discText = path.substr(marker + kMediaMarker.size(), slash - marker - kMediaMarker.size());
  int disc = 0;
  for (char c : discText) {
    // Testing disc before multiplying keeps it from overflowing: 12345 is accepted, while a sixth
    // digit after it is refused.
    if (c < '0' || c > '9' || disc > 9999) return false;
    disc = disc * 10 + (c - '0');
  }
  const std::string relative = path.substr(slash);
  // The root that last worked is tried first, so the user is asked only when the file is not found
  // there.
  std::string root = mediaRoot_;
  std::string candidate = root + relative, host;
  while (!ToHostPath(candidate, host) || !Exists(host)) {
    if (!sink_ || !Pass()) return false;
    std::string answer = candidate;
    sink_->Media(disc, answer);
    if (answer.empty() || answer == "&Skip") return false;
    if (answer == "PROGDIR") {
      if (!script_ || !script_->GetToken("PROGDIR", root)) return false;
    } else {
      // An answer containing a slash is taken as a host path and converted; any other is used as a
      // script path.
      root = answer.find('/') != std::string::npos ? ToScriptPath(answer) : answer;
      if (root.empty()) continue;  // a folder no path may hold: asked again
    }
    while (!root.empty() && root.back() == '\\') root.pop_back();
    candidate = root + relative;
  }
  // Root and path change only once the file is found, so a skipped request leaves both as they
  // were.
  mediaRoot_ = root;
  path = candidate;
  return true;
}

}  // namespace orbi::setup
