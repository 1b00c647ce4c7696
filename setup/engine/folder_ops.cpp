// The install engine's folder removal and shortcuts.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process/process.h"
#include "platform/riff/riff.h"
#include "setup/engine/installengine.h"

namespace orbi::setup {
namespace {

namespace fs = std::filesystem;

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
constexpr std::size_t kProgramEntryMaxBytes = 64 * 1024;

// What a program's own desktop entry beside it ("<program>.desktop") says beyond the type,
// the name, the program of its Exec line and the folder: the Exec line's arguments (as the
// entry writes them) and its other keys of the [Desktop Entry] group, each line with its
// line break.
struct ProgramEntry {
  std::string arguments;
  std::string lines;
  bool categories = false;
};

// A string value of a desktop entry as it reads ("\\" and the like undone).
std::string EntryValueText(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char c = value[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// False when the program has no such entry.
bool ReadProgramEntry(const std::string& program, ProgramEntry& entry) {
  const std::string path = program + ".desktop";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kProgramEntryMaxBytes))
    return false;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (got < 0) return false;
  text.resize(static_cast<std::size_t>(got));
  bool inEntry = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inEntry || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    const std::string_view base = key.substr(0, key.find('['));
    if (base == "Exec") {
      // The program word (quoted or not) goes; its arguments stay as they are written.
      std::string value = EntryValueText(line.substr(equals + 1));
      value.erase(0, value.find_first_not_of(' '));
      std::size_t word = 0;
      if (!value.empty() && value.front() == '"') {
        for (word = 1; word < value.size(); ++word) {
          if (value[word] == '\\') ++word;
          else if (value[word] == '"') break;
        }
        ++word;
      } else {
        word = value.find(' ');
      }
      const std::size_t rest = word >= value.size() ? std::string::npos : value.find_first_not_of(' ', word);
      entry.arguments = rest == std::string::npos ? std::string() : DesktopEntryValue(value.substr(rest));
    } else if (base != "Type" && base != "Name" && base != "TryExec" && base != "Path") {
      entry.categories = entry.categories || base == "Categories";
      entry.lines.append(line).append("\n");
    }
  }
  return true;
}

// Our files among those of the desktop's menu begin so.
constexpr const char* kMenuVendor = "corvane-";

std::string FileNameOf(const std::string& host) { return host.substr(host.find_last_of('/') + 1); }

// A text in an XML element.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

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
  // A program that carries its own entry beside it opens what that entry says (its file
  // types, the arguments that pass a file) from where it was installed.
  ProgramEntry own;
  ReadProgramEntry(targetHost, own);
  std::string text = DesktopEntryText(targetHost, linkHost, own.arguments) + own.lines;
  // An entry of the desktop's menu names its categories, or menus do not list it.
  MenuPlace place;
  if (!own.categories && MenuPlaceOf(entry, place)) text += kMenuCategories;
  return riff::ReplaceFileContents(entry, text.data(), text.size()) ? ST_DONE : ST_FAILED;
}

bool CInstallEngine::MenuPlaceOf(const std::string& entry, MenuPlace& place) const {
  if (!script_) return false;
  for (const char* name : {"PROGSTART", "STARTDIR"}) {
    std::string value, folder;
    if (!script_->GetToken(name, value) || !ToHostPath(value, folder)) continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (entry.size() <= folder.size() + 1 || entry.compare(0, folder.size() + 1, folder + "/") != 0) continue;
    const std::string relative = entry.substr(folder.size() + 1);
    const std::size_t slash = relative.find('/');
    place.group = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    place.groupFolder = place.group.empty() ? std::string() : folder + "/" + place.group;
    place.id = relative;
    std::replace(place.id.begin(), place.id.end(), '/', '-');
    return true;
  }
  return false;
}

bool CInstallEngine::WriteSubmenu(const std::string& group, const std::vector<std::string>& ids) {
  std::string menu =
      "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
      "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>" + XmlText(group) + "</Name>\n"
      "    <Directory>" + XmlText(FileNameOf(SubmenuDirectoryPath(group))) + "</Directory>\n    <Include>\n";
  for (const std::string& id : ids) menu += "      <Filename>" + XmlText(id) + "</Filename>\n";
  menu += "    </Include>\n  </Menu>\n</Menu>\n";
  const std::string directory = "[Desktop Entry]\nType=Directory\nName=" + DesktopEntryValue(group) + "\n";
  const std::pair<std::string, std::string> files[] = {{SubmenuDirectoryPath(group), directory},
                                                       {SubmenuFilePath(group), menu}};
  for (const auto& [host, text] : files) {
    if (!CreatePath(ToScriptPath(host), false)) return false;
    if (journal_ && !journal_->NoteWrite(host)) return false;
    if (!riff::ReplaceFileContents(host, text.data(), text.size())) return false;
  }
  return true;
}

void CInstallEngine::RemoveSubmenu(const MenuPlace& place) {
  if (place.group.empty()) return;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(place.groupFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".desktop") return;  // entries of the group stay
  for (const std::string& host : {SubmenuFilePath(place.group), SubmenuDirectoryPath(place.group)})
    RemoveHostFile(host, {});
}

namespace {

constexpr int kToolWaitMs = 60000;

// The cache of the file types the entries below `applications` open.
void RefreshEntryCache(const std::string& applications) {
  std::error_code ec;
  if (!fs::is_directory(applications, ec)) return;
  bool entries = false;
  for (fs::recursive_directory_iterator it(applications, ec), end; !ec && it != end && !entries; it.increment(ec))
    entries = it->path().extension() == ".desktop";
  if (!entries) {
    ::unlink((applications + "/mimeinfo.cache").c_str());
    return;
  }
  const std::string tool = FindProgramOnPath("update-desktop-database");
  if (!tool.empty()) RunProcess(tool, {applications}, kToolWaitMs);
}

// The MIME database made from the packages in `mime`/packages; with no package left, what
// update-mime-database made of them goes (its files, the type files in the media type
// folders and those folders once empty), so a folder the install made can go too.
void RefreshMimeDatabase(const std::string& mime) {
  static constexpr const char* kMade[] = {"mime.cache", "globs",   "globs2",        "magic",
                                          "aliases",    "subclasses", "types",      "icons",
                                          "generic-icons", "treemagic", "XMLnamespaces", "version"};
  std::error_code ec;
  if (!fs::is_directory(mime, ec)) return;
  bool packages = false;
  for (fs::directory_iterator it(mime + "/packages", ec), end; !ec && it != end && !packages; it.increment(ec))
    packages = it->path().extension() == ".xml";
  if (packages) {
    const std::string tool = FindProgramOnPath("update-mime-database");
    if (!tool.empty()) RunProcess(tool, {mime}, kToolWaitMs);
    return;
  }
  for (const char* name : kMade) ::unlink((mime + "/" + name).c_str());
  std::vector<std::string> names;
  if (!ListFolder(mime, names)) return;
  for (const std::string& name : names) {
    const std::string folder = mime + "/" + name;
    std::vector<std::string> types;
    if (name == "packages" || !ListFolder(folder, types)) continue;
    for (const std::string& type : types)
      if (type.size() > 4 && type.ends_with(".xml")) ::unlink((folder + "/" + type).c_str());
    ::rmdir(folder.c_str());
  }
}

}  // namespace

void RefreshDesktopCaches() {
  RefreshEntryCache(UserDataFolder() + "/applications");
  RefreshMimeDatabase(UserDataFolder() + "/mime");
}

std::string SubmenuFilePath(const std::string& group) {
  return UserConfigFolder() + "/menus/applications-merged/" + kMenuVendor + group + ".menu";
}

std::string SubmenuDirectoryPath(const std::string& group) {
  return UserDataFolder() + "/desktop-directories/" + kMenuVendor + group + ".directory";
}

}  // namespace orbi::setup
