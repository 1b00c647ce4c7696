// The install engine's uninstall from a log, the confinement of folder removal and the
// installed-state walk.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/comp/component_registry.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "setup/engine/installengine.h"
#include "setup/script/text.h"

namespace orbi::setup {
namespace {

constexpr int kUninstallDone = 0x2000;

// `path` lies inside `folder` (by whole components), or is it when `orEqual`.
bool Inside(const std::string& path, const std::string& folder, bool orEqual) {
  if (folder.empty()) return false;
  if (path == folder) return orEqual;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::string ParentOf(const std::string& host) {
  const std::size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : host.substr(0, slash);
}

bool OnlyBlanks(const std::string& host) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char block[4096];
  bool blank = true;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      blank = blank && n == 0;
      break;
    }
    for (ssize_t i = 0; i < n && blank; ++i)
      blank = block[i] == ' ' || block[i] == '\t' || block[i] == '\r' || block[i] == '\n';
    if (!blank) break;
  }
  ::close(fd);
  return blank;
}

// The libraries an ELF program or library names as needed (DT_NEEDED), read through its
// section headers; none when it is no 64-bit ELF file or cannot be read.
std::vector<std::string> NeededLibraries(const std::string& host) {
  std::vector<std::string> names;
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return names;
  const auto readAt = [fd](void* to, std::size_t size, std::uint64_t at) {
    return ::pread(fd, to, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
  };
  Elf64_Ehdr eh{};
  if (readAt(&eh, sizeof eh, 0) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
      eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum < 4096) {
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (readAt(sections.data(), sections.size() * sizeof(Elf64_Shdr), eh.e_shoff))
      for (const Elf64_Shdr& sh : sections) {
        if (sh.sh_type != SHT_DYNAMIC || sh.sh_link >= sections.size() || sh.sh_size > (1u << 20)) continue;
        const Elf64_Shdr& strings = sections[sh.sh_link];
        if (strings.sh_size > (16u << 20)) continue;
        std::vector<Elf64_Dyn> entries(sh.sh_size / sizeof(Elf64_Dyn));
        std::string table(strings.sh_size, '\0');
        if (!readAt(entries.data(), entries.size() * sizeof(Elf64_Dyn), sh.sh_offset) ||
            !readAt(table.data(), table.size(), strings.sh_offset))
          continue;
        for (const Elf64_Dyn& d : entries)
          if (d.d_tag == DT_NEEDED && d.d_un.d_val < table.size()) names.emplace_back(table.c_str() + d.d_un.d_val);
      }
  }
  ::close(fd);
  return names;
}

}  // namespace

std::vector<std::string> CInstallEngine::UninstallerFiles() const {
  // The uninstaller and what it loads from its own folder, found library by library.
  std::vector<std::string> files;
  std::string exe, host;
  if (!script_ || !script_->GetToken("UninstallExe", exe, false) || exe.empty()) return files;
  script_->ExpandTokens(exe);
  if (!ToHostPath(exe, host)) return files;
  const std::size_t slash = host.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : host.substr(0, slash);
  std::vector<std::string> open = {host};
  std::set<std::string> seen = {host};
  while (!open.empty()) {
    const std::string file = open.back();
    open.pop_back();
    files.push_back(file);
    for (const std::string& name : NeededLibraries(file)) {
      const std::string beside = folder + "/" + name;
      struct stat st {};
      if (name.find('/') == std::string::npos && ::stat(beside.c_str(), &st) == 0 && seen.insert(beside).second)
        open.push_back(beside);
    }
  }
  return files;
}

std::vector<std::string> CInstallEngine::BuiltInFolders() const {
  std::vector<std::string> folders;
  if (script_)
    for (const char* name : {"PROGSTART", "STARTDIR", "AUTOSTART", "WINDIR"}) {
      std::string value, host;
      if (script_->GetToken(name, value)) {
        script_->ExpandTokens(value);
        if (ToHostPath(value, host)) folders.push_back(CanonicalPath(host));
      }
    }
  if (const char* home = std::getenv("HOME"); home && *home) folders.push_back(CanonicalPath(home));
  folders.push_back(CanonicalPath(WindowsDirectory()));
  return folders;
}

// The program and optional directories, canonical; empty where the script names none.
static std::vector<std::string> ProgramFolders(CInstallScript* script) {
  std::vector<std::string> folders;
  if (!script) return folders;
  for (const char* name : {"InstallDir", "OptionalDir"}) {
    std::string value, host;
    if (script->GetToken(name, value, false) && !value.empty()) {
      script->ExpandTokens(value);
      if (ToHostPath(value, host)) folders.push_back(CanonicalPath(host));
    }
  }
  return folders;
}

bool CInstallEngine::InsideRemovableRoot(const std::string& host, bool strictly) const {
  const std::string path = CanonicalPath(host);
  for (const std::string& root : ProgramFolders(script_))
    if (Inside(path, root, !strictly)) return true;
  for (const std::string& root : BuiltInFolders())
    if (Inside(path, root, false)) return true;
  return false;
}

void CInstallEngine::RemoveEmptyFolders(const std::string& host) {
  const std::vector<std::string> builtIns = BuiltInFolders();
  const std::vector<std::string> bounds = ProgramFolders(script_);
  for (std::string folder = CanonicalPath(ParentOf(host)); !folder.empty() && folder != "/";
       folder = ParentOf(folder)) {
    bool stop = false, bound = false, inside = false;
    for (const std::string& b : builtIns) {
      stop = stop || Inside(b, folder, true);  // a built-in folder or one above it
      inside = inside || Inside(folder, b, false);
    }
    for (const std::string& b : bounds) {
      bound = bound || folder == b;
      inside = inside || Inside(folder, b, true);
    }
    if (stop || !inside || ::rmdir(folder.c_str()) != 0 || bound) return;
  }
}

void CInstallEngine::RemoveEmptyKeys(RegistryRoot root, const std::string& keyPath) {
  const HKEY base = RootKey(root);
  std::string path = keyPath;
  while (base && !path.empty()) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(base, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD subKeys = 1, values = 1;
      const bool read = RegQueryInfoKey(key, &subKeys, nullptr, &values, nullptr, nullptr) == ERROR_SUCCESS;
      RegCloseKey(key);
      if (!read || subKeys || values || RegDeleteKey(base, path.c_str()) != ERROR_SUCCESS) return;
    }
    const std::size_t cut = path.find_last_of('\\');
    path = cut == std::string::npos ? std::string() : path.substr(0, cut);
  }
}

int CInstallEngine::Uninstall(const std::string& loadedLog) {
  if (!script_) return kUninstallDone;
  // Entries: only what the log marks installed.
  std::vector<std::pair<RegistryRoot, std::string>> keysNamed;
  for (const SystemEntry& logged : script_->Entries()) {
    if ((logged.flags & flag::kHeader) || !MatchesOs(logged.flags) || (logged.flags & (flag::kShared | flag::kUse)) ||
        !(logged.flags & flag::kInstalled))
      continue;
    SystemEntry e = logged;
    for (std::string& text : e.text) script_->ExpandTokens(text);
    if (e.flags & flag::kIniValue) {
      std::string host;
      if (e.flags & flag::kEditLine) WriteIniValue(e.text[0], e.text[1], e.text[2], e.text[3], e.flags | flag::kRemove);
      else WriteIniValue(e.text[0], e.text[1], e.text[2], std::string(), e.flags);
      // A section, and a file, left with nothing in them go.
      std::vector<std::string> lines;
      if (IniPathOf(e.text[0], host) && profile::ReadSection(host.c_str(), e.text[1].c_str(), lines) && lines.empty())
        ::WritePrivateProfileStringA(e.text[1].c_str(), nullptr, nullptr, host.c_str());
      if (!host.empty() && OnlyBlanks(host)) ::unlink(host.c_str());
      continue;
    }
    const std::string& key = e.text[1];
    if (!RootKey(e.root) || key.empty() || key.front() == '\\' || key.back() == '\\' ||
        key.find("\\\\") != std::string::npos)
      continue;  // a path that would name a root
    if (e.flags & flag::kRecursive) {
      DeleteKey(e.root, e.text[1]);
    } else {
      FindNumberedValueName(e);
      DeleteValue(e.root, e.text[1], e.text[2]);
    }
    keysNamed.emplace_back(e.root, e.text[1]);
  }
  for (const auto& [root, key] : keysNamed) RemoveEmptyKeys(root, key);

  // Components are unregistered while their libraries are still there.
  const auto considered = [](const InstallItem& item) {
    return !(item.flags & flag::kHeader) && MatchesOs(item.flags) && (item.flags & flag::kInstalled) &&
           !(item.flags & (flag::kShared | flag::kVersion));
  };
  bool unregistered = false;
  for (const InstallItem& item : script_->Items()) {
    if (!considered(item) || !(item.flags & flag::kRegister)) continue;
    std::string dest = item.text, host;
    script_->ExpandTokens(dest);
    if (!ToHostPath(dest, host) || host.size() <= 3 || !EqualNoCase(std::string_view(host).substr(host.size() - 3), ".so"))
      continue;
    orbi::comp::CallRegistrationEntry(host, true);
    // A library whose own entry keeps its registration: none names the file removed below.
    orbi::comp::ForgetLibrary(host);
    unregistered = true;
  }
  // The category keys the registrations made go once nothing is left in them.
  if (unregistered)
    for (int c = kComponentFirstCategory; c <= kComponentLastCategory; c += kComponentCategoryStep)
      RemoveEmptyKeys(RegistryRoot::CurrentUser, orbi::comp::CategoryKey(c));

  // Files: removed at once (a running program keeps what it has open). A file removed
  // while the message server runs raises the restart flag. The uninstaller and the
  // libraries it loads go last, after the log: a removal cut off before can be finished by
  // starting the uninstaller again.
  const std::vector<std::string> uninstaller = UninstallerFiles();
  const auto isUninstaller = [&](const std::string& host) {
    return std::find(uninstaller.begin(), uninstaller.end(), host) != uninstaller.end();
  };
  std::vector<std::string> last;
  std::vector<MenuPlace> groups;
  for (const InstallItem& item : script_->Items()) {
    if (!considered(item)) continue;
    std::string dest = item.text, host;
    script_->ExpandTokens(dest);
    if (!ToHostPath(dest, host)) continue;
    if (!(item.flags & (flag::kFolder | flag::kShortcut | flag::kMigration)) && isUninstaller(host)) {
      last.push_back(dest);
      continue;
    }
    // A shortcut is its desktop entry, by the rule that made it, and its program group's
    // submenu names it.
    if (item.flags & flag::kShortcut) {
      host = DesktopEntryPath(host);
      dest = ToScriptPath(host);
      MenuPlace place;
      if (MenuPlaceOf(host, place) && !place.group.empty() &&
          std::none_of(groups.begin(), groups.end(), [&](const MenuPlace& g) { return g.group == place.group; }))
        groups.push_back(place);
    }
    if (item.flags & flag::kFolder) {
      if (RemoveFolder(dest, true, (item.flags & flag::kRecursive) != 0) == ST_DONE) RemoveEmptyFolders(host);
      continue;
    }
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (RemoveFolder(dest, false, false) == ST_DONE) RemoveEmptyFolders(host);
    } else if (!(item.flags & flag::kMigration) && RemoveFile(dest) == ST_DONE) {
      RemoveEmptyFolders(host);
    }
  }

  for (const MenuPlace& place : groups) RemoveSubmenu(place);

  // The log: the one the run loaded and the one the install names.
  std::vector<std::string> logs;
  std::string installDir;
  if (script_->GetToken("InstallDir", installDir, false) && !installDir.empty()) {
    script_->ExpandTokens(installDir);
    logs.push_back(installDir + "\\Install.Vox");
  }
  if (!loadedLog.empty()) logs.push_back(loadedLog);
  for (const std::string& log : logs) {
    std::string host;
    if (ToHostPath(log, host) && ::access(host.c_str(), F_OK) == 0 && RemoveFile(log) == ST_DONE)
      RemoveEmptyFolders(host);
  }
  // Its libraries first, the uninstaller itself at the end.
  for (auto it = uninstaller.rbegin(); it != uninstaller.rend(); ++it)
    for (const std::string& dest : last) {
      std::string host;
      if (ToHostPath(dest, host) && host == *it && RemoveFile(dest) == ST_DONE) RemoveEmptyFolders(host);
    }

  if (sink_ && Pass()) sink_->Done();
  sink_ = nullptr;
  return kUninstallDone;
}

void CInstallEngine::RefreshInstalledState() {
  if (!script_) return;
  InstallItem* group = nullptr;
  for (InstallItem& item : script_->Items()) {
    if (item.flags & flag::kHeader) {
      group = &item;
      continue;
    }
    // A folder is there when its folder is, a shortcut when its desktop entry is, a
    // file (a registered library too) with its size. Only an option groups the items:
    // a change marks the option it belongs to.
    std::string dest = item.text, host;
    script_->ExpandTokens(dest);
    struct stat st {};
    bool present;
    if (item.flags & flag::kFolder)
      present = ToHostPath(dest, host) && ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    else if (item.flags & flag::kShortcut)
      present = ToHostPath(dest, host) && ::lstat(DesktopEntryPath(host).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    else
      present = item.size >= 0 && FileHasSize(dest, static_cast<std::uint64_t>(item.size));
    if (present) {
      item.flags |= flag::kInstalled;
    } else if (item.flags & flag::kInstalled) {
      item.flags = (item.flags | ST_CHANGED) & ~flag::kInstalled;
      if (group) group->flags = (group->flags | ST_CHANGED) & ~flag::kInstalled;
    }
  }
  SystemEntry* entryGroup = nullptr;
  for (SystemEntry& logged : script_->Entries()) {
    if (logged.flags & flag::kHeader) {
      entryGroup = &logged;
      continue;
    }
    SystemEntry e = logged;
    for (std::string& text : e.text) script_->ExpandTokens(text);
    std::string now;
    if (e.flags & flag::kIniValue) {
      now = ReadIniValue(e.text[0], e.text[1], e.text[2]);
    } else if (e.flags & flag::kNumberValue) {
      now = std::to_string(ReadDword(e.root, e.text[1], e.text[2]));
    } else {
      now = ReadString(e.root, e.text[1], e.text[2]);
    }
    if (now == e.text[3]) {
      logged.flags |= flag::kInstalled;
    } else if ((logged.flags & flag::kInstalled) && !(logged.flags & flag::kRemove)) {
      logged.flags |= ST_CHANGED;
      if (entryGroup) entryGroup->flags |= ST_CHANGED;
    }
  }
}

}  // namespace orbi::setup
