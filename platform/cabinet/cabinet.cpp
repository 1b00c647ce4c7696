// Cabinet sets over libmspack, with file callbacks of our own: cabinets are read from the
// paths we name, and files are written only as new files inside the destination folder.
#include "platform/cabinet/cabinet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <mspack.h>

namespace orbi::cabinet {

// Cuts at the last slash of either kind, so "sub\dir/a.txt" gives "a.txt" and "dir\" gives an
// empty string. Empty means no usable name, and both callers test for it. A NUL is refused because
// c_str() would end the name there.
std::string SafeFileName(std::string_view stored) {
  const std::size_t cut = stored.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? stored : stored.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return {};
  return std::string(name);
}

// Folds only A to Z, so other bytes must match exactly. Returns the spelling found on disk, or an
// empty string when nothing matches or the folder cannot be read.
std::string FindNoCase(const std::string& folder, std::string_view name) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  };
  struct stat st {};
  // The exact spelling wins without a scan. lstat also counts a link whose target is gone.
  if (::lstat((folder + "/" + std::string(name)).c_str(), &st) == 0) return std::string(name);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return {};
  const std::string want = lower(name);
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    // Of several entries that differ only in case, the first one readdir returns is taken.
    if (lower(e->d_name) == want) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

namespace {

// Our file for the decompressor: a descriptor and what it was opened for.
struct System;
// libmspack carries this as an opaque mspack_file pointer that the callbacks cast back; sys is how
// SysWrite reaches the Context.
struct File {
  int fd = -1;
  bool writing = false;
  System* sys = nullptr;
};

// The file callbacks. Reads open any path the reader named; writes accept only one
// component name, created new in the destination folder.
class Context;
struct System {
  // Must stay the first member: SysOpen gets a pointer to base and casts it to the whole System.
  mspack_system base{};
  // Open only while Copy runs; at -1 SysOpen refuses every write.
  int destFd = -1;
  Context* owner = nullptr;
};

// Serves one call at a time, because Copy, CopyFile and the callbacks share the destination
// descriptor, the byte count and the notify pointer through it.
class Context final : public CContext {
 public:
  Context();
  ~Context() override;
  bool Valid() const { return decompressor_ != nullptr; }

  bool ReadHeader(const std::string& path, CabinetHeader& header) override;
  bool Copy(const std::string& firstPath, std::uint16_t setId, const std::string& destFolder,
            ICopyNotify& notify) override;
  const std::string& Error() const override { return error_; }

  void Wrote(std::size_t bytes) { fileBytes_ += bytes; }

 private:
  bool Fail(std::string what) {
    error_ = std::move(what);
    return false;
  }
  // Returns true for a file passed over as well, so that Copy goes on; false ends the whole copy.
  // staged holds the names already written in this Copy.
  bool CopyFile(mscabd_file* f, std::set<std::string>& staged);

  System sys_;
  mscab_decompressor* decompressor_ = nullptr;
  ICopyNotify* notify_ = nullptr;
  std::size_t fileBytes_ = 0;  // written of the file being copied
  std::string destFolder_;
  std::string error_;
};

mspack_file* SysOpen(mspack_system* self, const char* name, int mode) {
  auto* sys = reinterpret_cast<System*>(self);
  int fd = -1;
  if (mode == MSPACK_SYS_OPEN_READ) {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } else if (mode == MSPACK_SYS_OPEN_WRITE && sys->destFd >= 0 && std::strchr(name, '/') == nullptr &&
             std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && *name) {
    // O_EXCL fails on any existing name, links included. Mode 0600 keeps the contents private
    // until CopyFile sets the final mode.
    fd = ::openat(sys->destFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return nullptr;
  // nothrow, because an exception must not pass through the C library that calls this; the
  // descriptor then has no owner and is closed here.
  auto* f = new (std::nothrow) File{fd, mode != MSPACK_SYS_OPEN_READ, sys};
  if (!f) ::close(fd);
  return reinterpret_cast<mspack_file*>(f);
}

void SysClose(mspack_file* file) {
  auto* f = reinterpret_cast<File*>(file);
  if (!f) return;
  ::close(f->fd);
  delete f;
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<File*>(file);
  if (!f || bytes < 0) return -1;
  std::size_t done = 0;
  // Reads on until the request is full or the file ends, so a short count means end of file: 32
  // asked with 20 left returns 20.
  while (done < static_cast<std::size_t>(bytes)) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, static_cast<std::size_t>(bytes) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<int>(done);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<File*>(file);
  if (!f || !f->writing || bytes < 0) return -1;
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(bytes)) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, static_cast<std::size_t>(bytes) - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, otherwise the loop could spin without progress.
    if (n <= 0) return -1;
    done += static_cast<std::size_t>(n);
  }
  // Counted only once the whole block is written; CopyFile reports the sum through Written.
  f->sys->owner->Wrote(done);
  return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<File*>(file);
  if (!f) return -1;
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return ::lseek(f->fd, offset, whence) < 0 ? -1 : 0;
}

off_t SysTell(mspack_file* file) {
  auto* f = reinterpret_cast<File*>(file);
  return f ? ::lseek(f->fd, 0, SEEK_CUR) : -1;
}

// Drops the library's messages; failures are read from its return values and last_error instead.
void SysMessage(mspack_file*, const char*, ...) {}
void* SysAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void SysFree(void* p) { std::free(p); }
// The library passes the source first, memmove wants the destination first.
void SysCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

StoredFile Describe(const mscabd_file* f) {
  StoredFile s;
  s.name = f->filename ? f->filename : "";
  s.length = f->length;
  s.attribs = f->attribs;
  s.year = f->date_y;
  s.month = f->date_m;
  s.day = f->date_d;
  s.hour = f->time_h;
  s.minute = f->time_m;
  s.second = f->time_s;
  return s;
}

// The library keeps the address of sys_.base and sys_ points back to this object, so a Context
// must stay where it was built.
Context::Context() {
  sys_.base.open = SysOpen;
  sys_.base.close = SysClose;
  sys_.base.read = SysRead;
  sys_.base.write = SysWrite;
  sys_.base.seek = SysSeek;
  sys_.base.tell = SysTell;
  sys_.base.message = SysMessage;
  sys_.base.alloc = SysAlloc;
  sys_.base.free = SysFree;
  sys_.base.copy = SysCopy;
  sys_.base.null_ptr = nullptr;
  sys_.owner = this;
  decompressor_ = mspack_create_cab_decompressor(&sys_.base);
}

Context::~Context() {
  // Runs before the members go, while the callbacks in sys_ that the library frees its memory
  // through still exist.
  if (decompressor_) mspack_destroy_cab_decompressor(decompressor_);
}

bool Context::ReadHeader(const std::string& path, CabinetHeader& header) {
  mscabd_cabinet* cab = decompressor_->open(decompressor_, path.c_str());
  if (!cab) return Fail("not a cabinet: " + path);
  header.setId = cab->set_id;
  header.setIndex = cab->set_index;
  header.hasNext = (cab->flags & MSCAB_HDR_NEXTCAB) != 0;
  header.nextName = header.hasNext && cab->nextname ? cab->nextname : "";
  // Last, because closing frees cab and the name it points to.
  decompressor_->close(decompressor_, cab);
  return true;
}

// Copies one file into the destination under the last component of its name, then gives
// it the stored time (local time) and mode.
bool Context::CopyFile(mscabd_file* f, std::set<std::string>& staged) {
  const StoredFile stored = Describe(f);
  const std::string name = SafeFileName(stored.name);
  // A name no file can take, or one staged already (two entries of one name in other
  // folders): passed over.
  if (name.empty() || staged.count(name) || !notify_->FileToCopy(stored)) return true;
  // Reset before extract, which adds to it through SysWrite and Wrote.
  fileBytes_ = 0;
  if (decompressor_->extract(decompressor_, f, name.c_str()) != MSPACK_ERR_OK) {
    const int why = decompressor_->last_error(decompressor_);
    // The partial file goes; one that was there before was never opened (O_EXCL).
    if (why != MSPACK_ERR_OPEN) ::unlinkat(sys_.destFd, name.c_str(), 0);
    return Fail("cannot copy " + stored.name + " (error " + std::to_string(why) + ")");
  }
  // A name that FileToCopy declined is not recorded, so a later entry of the same name is offered
  // again.
  staged.insert(name);
  notify_->Written(fileBytes_);
  // extract has closed its own descriptor, and the time is set after the last write so that no
  // write changes it again.
  int fd = ::openat(sys_.destFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail("cannot reopen " + name);
  std::tm t{};
  // tm counts years from 1900 and months from 0: March 2004 becomes 104 and 2.
  t.tm_year = stored.year - 1900;
  t.tm_mon = stored.month - 1;
  t.tm_mday = stored.day;
  t.tm_hour = stored.hour;
  t.tm_min = stored.minute;
  t.tm_sec = stored.second;
  // Negative lets mktime work out whether daylight saving time applied on that date.
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  // Executable gives 0755, and read-only then takes the write bits away: 0555, or 0444 for a plain
  // file. fchmod sets this regardless of the umask.
  mode_t mode = (stored.attribs & kAttribExecutable) ? 0755 : 0644;
  if (stored.attribs & kAttribReadOnly) mode &= ~static_cast<mode_t>(0222);
  timespec times[2] = {{when, 0}, {when, 0}};
  // When mktime gives -1 the time is left alone, but the mode is still set.
  bool ok = (when == static_cast<std::time_t>(-1) || ::futimens(fd, times) == 0) && ::fchmod(fd, mode) == 0;
  // close stands first so that it runs even when ok is already false.
  ok = ::close(fd) == 0 && ok;
  if (!ok) return Fail("cannot set the time and mode of " + name);
  notify_->FileComplete(stored, destFolder_ + "/" + name);
  return true;
}

// Stops at the first failure with the reason in Error(). Files completed before that stay in the
// destination folder.
bool Context::Copy(const std::string& firstPath, std::uint16_t setId, const std::string& destFolder,
                   ICopyNotify& notify) {
  error_.clear();
  sys_.destFd = ::open(destFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sys_.destFd < 0) return Fail("cannot open the folder " + destFolder);
  notify_ = &notify;
  destFolder_ = destFolder;

  std::vector<mscabd_cabinet*> chain;
  // A deque does not move its strings when it grows, so the c_str() pointers handed to open stay
  // valid.
  std::deque<std::string> paths;  // the decompressor keeps the names it opened
  std::set<std::string> staged;
  bool ok = true;
  mscabd_cabinet* first = decompressor_->open(decompressor_, firstPath.c_str());
  if (!first) ok = Fail("not a cabinet: " + firstPath);
  else if (first->set_id != setId) ok = Fail("a cabinet of another set: " + firstPath);
  // A cabinet of the wrong set goes in as well. When the open failed, ok is false, so the loop
  // below never calls back() on an empty chain.
  if (first) chain.push_back(first);
  // Keeps the trailing slash: "/a/b.cab" gives "/a/". Without a slash, npos + 1 wraps to 0 and the
  // folder is empty.
  std::string folder = firstPath.substr(0, firstPath.find_last_of('/') + 1);

  // The whole set is joined first: a file can go on in any later cabinet, and the
  // decompressor reads a folder from its start.
  while (ok && (chain.back()->flags & MSCAB_HDR_NEXTCAB)) {
    mscabd_cabinet* last = chain.back();
    // Only the last component counts, so a cabinet cannot point the search at another folder by
    // its stored name.
    const std::string nextName = SafeFileName(last->nextname ? last->nextname : "");
    if (nextName.empty()) {
      ok = Fail("a cabinet names no next one");
      break;
    }
    if (chain.size() >= 0xFFFF) {
      ok = Fail("too many cabinets");
      break;
    }
    // When nothing matches, the stored name is used as it is, and NextCabinet is still asked about
    // it.
    const std::string found = FindNoCase(folder.empty() ? "." : folder, nextName);
    std::string path = folder + (found.empty() ? nextName : found);
    // Cabinets are numbered from 1 here: with one in the chain, the next is number 2.
    if (!notify.NextCabinet(nextName, static_cast<int>(chain.size()) + 1, path)) {
      ok = Fail("the next cabinet " + nextName + " was not given");
      break;
    }
    paths.push_back(path);
    mscabd_cabinet* next = decompressor_->open(decompressor_, paths.back().c_str());
    if (!next) {
      ok = Fail("not a cabinet: " + path);
      break;
    }
    // Indexes must rise by exactly one, so a cabinet that names itself or an earlier one ends the
    // loop here.
    if (next->set_id != setId || next->set_index != last->set_index + 1 ||
        decompressor_->append(decompressor_, last, next) != MSPACK_ERR_OK) {
      // Not joined to the chain, so the close of the first cabinet at the end would not reach it.
      decompressor_->close(decompressor_, next);
      ok = Fail("a cabinet that does not continue the set: " + path);
      break;
    }
    chain.push_back(next);
    folder = path.substr(0, path.find_last_of('/') + 1);
  }

  // Each cabinet lists its own files after the join (a file across a cut once).
  std::set<const mscabd_file*> seen;
  for (mscabd_cabinet* cab : chain) {
    for (mscabd_file* f = cab->files; f && ok; f = f->next) {
      // Compares entries by address, so one reached through several cabinets is copied once; equal
      // names in different entries are caught by staged.
      if (!seen.insert(f).second) continue;
      ok = CopyFile(f, staged);
    }
    if (!ok) break;
  }

  // Closing the first cabinet of a chain closes them all; each is closed once.
  if (first) decompressor_->close(decompressor_, first);
  ::close(sys_.destFd);
  // Back to the state in which SysOpen refuses writes, until the next Copy.
  sys_.destFd = -1;
  notify_ = nullptr;
  return ok;
}

}  // namespace

std::unique_ptr<CContext> CContext::Create() {
  auto c = std::make_unique<Context>();
  // Because of this check, the methods use decompressor_ without testing it for null.
  if (!c->Valid()) return nullptr;
  return c;
}

}  // namespace orbi::cabinet
