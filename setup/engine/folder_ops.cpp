// The install engine's folder removal and shortcuts.
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process/process.h"
#include "platform/riff/riff.h"
#include "setup/engine/installengine.h"

namespace orbi::setup {
namespace {

// The names in a folder opened without following a link; false when it cannot be read.
bool ListFolder(const std::string& host, std::vector<std::string>& names) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const bool whole = errno == 0;
  ::closedir(dir);
  return whole;
}

constexpr const char* kMenuCategories = "Categories=AudioVideo;Audio;Midi;\n";

std::string FolderOf(const std::string& host) {
  const std::size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

}  // namespace

std::uint64_t CInstallEngine::RemoveFolder(const std::string& path, bool withContents, bool recursive) {
  std::string host;
  if (!ToHostPath(path, host)) return ST_FAILED;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT ? ST_DONE : ST_FAILED;
  // With its contents, only what lies inside a folder the installation owns or a
  // built-in folder.
  if (withContents && S_ISDIR(st.st_mode) && !InsideRemovableRoot(host, true)) return ST_FAILED;
  // Kept copies of what goes wait beside the folder, which stays.
  return RemoveHostFolder(host, withContents, recursive, FolderOf(host));
}

std::uint64_t CInstallEngine::RemoveHostFolder(const std::string& host, bool withContents, bool recursive,
                                               const std::string& keepIn) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT ? ST_DONE : ST_FAILED;
  if (!S_ISDIR(st.st_mode)) return ST_FAILED;  // a file, or a link: never followed
  if (withContents) {
    std::vector<std::string> names;
    if (!ListFolder(host, names)) return ST_FAILED;
    for (const std::string& name : names) {
      const std::string child = host + "/" + name;
      struct stat cs {};
      if (::lstat(child.c_str(), &cs) != 0) {
        if (errno == ENOENT) continue;
        return ST_FAILED;
      }
      if (S_ISDIR(cs.st_mode)) {
        if (recursive && RemoveHostFolder(child, true, true, keepIn) & ST_FAILED) return ST_FAILED;
      } else if (RemoveHostFile(child, keepIn) & ST_FAILED) {
        return ST_FAILED;
      }
    }
  }
  if (journal_) journal_->NoteRemovedFolder(host, st.st_mode & 07777);
  return ::rmdir(host.c_str()) == 0 ? ST_DONE : ST_FAILED;
}

std::uint64_t CInstallEngine::CreateShortcut(const std::string& target, const std::string& linkPath) {
  std::string targetHost, linkHost;
  if (!ToHostPath(target, targetHost) || !ToHostPath(linkPath, linkHost) || !CreatePath(linkPath, false))
    return ST_FAILED;
  const std::string entry = DesktopEntryPath(linkHost);
  struct stat st {};
  const bool replacing = ::lstat(entry.c_str(), &st) == 0;
  if (replacing && S_ISDIR(st.st_mode)) return ST_FAILED;
  if (journal_) {
    // The entry is written through a link at its name: the file it names is kept.
    std::string kept = entry;
    if (char* real = ::realpath(entry.c_str(), nullptr)) {
      kept = real;
      std::free(real);
    }
    if (!replacing) journal_->NoteNewFile(entry);
    else if (!journal_->KeepBeforeReplace(kept)) return ST_FAILED;
  }
  std::string text = DesktopEntryText(targetHost, linkHost);
  // An entry of the desktop's menu names its categories, or menus do not list it.
  if (InMenuFolder(linkHost)) text += kMenuCategories;
  return riff::ReplaceFileContents(entry, text.data(), text.size()) ? ST_DONE : ST_FAILED;
}

bool CInstallEngine::InMenuFolder(const std::string& host) const {
  if (!script_) return false;
  for (const char* name : {"PROGSTART", "STARTDIR"}) {
    std::string value, folder;
    if (!script_->GetToken(name, value) || !ToHostPath(value, folder)) continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (host.size() > folder.size() + 1 && host.compare(0, folder.size() + 1, folder + "/") == 0) return true;
  }
  return false;
}

}  // namespace orbi::setup
