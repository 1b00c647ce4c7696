// Tokens of the install script: lookup with the built-in folders, expansion and collapse,
// and the two path forms.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "platform/base/base.h"
#include "setup/script/installscript.h"
#include "setup/script/text.h"

namespace orbi::setup {
namespace {

// Turns $name$ references in the install script's texts into values and back again, and marks its
// items by setup type and option. ExpandTokens hands what stands between two dollars to GetToken,
// which asks the script's own tokens first and then BuiltIn, the folders of this machine;
// CollapseTokens uses the same lookup in the other direction. Script paths are written with
// backslashes, so ToScriptPath and ToHostPath stand between them and the file system. The run's
// temporary folder is made on first demand and stays locked through tempLock_, which
// RemoveStaleRunFolders respects in other runs.
constexpr int kMaxRounds = 16;
constexpr std::size_t kMaxExpandedBytes = 64 * 1024;
constexpr int kMaxLookups = 4096;  // token lookups of one outermost expansion
constexpr std::size_t kMaxTextFileBytes = 1024 * 1024;  // a token's file, a licence
constexpr const char* kRunFolderPrefix = "orbi-setup-";
constexpr const char* kRunFolderLock = ".lock";

// A variable that is set but empty counts as unset. The fallback is then joined to HOME: with
// XDG_CONFIG_HOME unset and HOME at "/home/u", UserConfigFolder gives "/home/u/.config".
std::string EnvOr(const char* name, std::string_view fallbackUnderHome) {
  const char* v = std::getenv(name);
  if (v && *v) return v;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + std::string(fallbackUnderHome);
}

// Spans [begin, end] of the references ($name$) in `text`.
std::vector<std::pair<std::size_t, std::size_t>> ReferenceSpans(std::string_view text) {
  // Dollars are paired from the left and a span includes both of them: "$A$\$B$" gives [0, 2] and
  // [4, 6]. A last dollar without a partner opens no reference.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t i = 0;
  while ((i = text.find('$', i)) != std::string_view::npos) {
    std::size_t j = text.find('$', i + 1);
    if (j == std::string_view::npos) break;
    spans.emplace_back(i, j);
    i = j + 1;
  }
  return spans;
}

bool BoundaryBefore(std::string_view t, std::size_t p) {
  if (p == 0) return true;
  char c = t[p - 1];
  // ':' ends a switch name ("/VOX:" before a path).
  return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '=' || c == ',' || c == '(' || c == '$' || c == ':';
}

// A value that ends in a backslash brings its own boundary, so a file name may follow it directly;
// the TEMPDIR folder is such a value. The test against the text's end comes first because t[end]
// would lie outside the text there.
bool BoundaryAfter(std::string_view t, std::string_view value, std::size_t end) {
  if (end == t.size() || (!value.empty() && value.back() == '\\')) return true;
  char c = t[end];
  return c == '\\' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ',' || c == ';' || c == ')';
}

// First occurrence of `value` in `text` on whole components and outside references.
std::size_t FindComponent(std::string_view text, std::string_view value) {
  // With the value "\opt\app", the text "\opt\app\bin" matches at 0, but "\opt\application" does
  // not, as an 'l' follows. Callers skip empty values before they come here.
  auto spans = ReferenceSpans(text);
  for (std::size_t p = text.find(value); p != std::string_view::npos; p = text.find(value, p + 1)) {
    std::size_t end = p + value.size();
    if (!BoundaryBefore(text, p) || !BoundaryAfter(text, value, end)) continue;
    bool inside = false;
    // Any overlap with a span rules the match out, since replacing part of "$name$" would destroy
    // the reference.
    for (auto [b, e] : spans)
      if (p <= e && end > b) inside = true;
    if (!inside) return p;
  }
  return std::string_view::npos;
}

}  // namespace

std::string UserConfigFolder() { return EnvOr("XDG_CONFIG_HOME", "/.config"); }
std::string UserDataFolder() { return EnvOr("XDG_DATA_HOME", "/.local/share"); }

// These characters have a meaning in script text: a backslash would come back as a separator, and
// a dollar would open a reference. ToScriptPath answers such a path with an empty string, so
// callers must test for that.
bool HostPathAllowed(std::string_view host) {
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"' || c == ';' || c == '$' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string ShownText(std::string_view text) {
  std::string shown(text);
  if (!shown.empty() && shown.front() == '\\')
    for (char& c : shown)
      if (c == '\\') c = '/';
  return shown;
}

std::string ToScriptPath(std::string_view host) {
  if (!HostPathAllowed(host)) return {};
  std::string s(host);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Refuses drive letters, "..", NUL bytes and empty components. `host` is cleared first and filled
// only after the checks pass, so it is empty on failure, and `script` must not be a view of it.
bool ToHostPath(std::string_view script, std::string& host) {
  host.clear();
  if (script.empty()) return false;
  if (script.size() >= 2 && script[1] == ':' &&
      ((script[0] >= 'A' && script[0] <= 'Z') || (script[0] >= 'a' && script[0] <= 'z')))
    return false;
  std::size_t start = 0;
  if (script.front() == '\\' || script.front() == '/') start = 1;
  for (std::size_t i = start; i <= script.size();) {
    std::size_t j = script.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = script.size();
    std::string_view comp = script.substr(i, j - i);
    bool trailing = j == script.size() || j + 1 == script.size();
    // One closing separator is allowed: "\a\b\" leaves an empty component at the very end and
    // passes. "a\\b" has its empty component in the middle and is refused.
    if (comp.empty() && !(trailing && i == script.size())) return false;
    if (comp == "..") return false;
    if (comp.find('\0') != std::string_view::npos) return false;
    i = j + 1;
  }
  host.assign(script);
  for (char& c : host)
    if (c == '\\') c = '/';
  return true;
}

void RemoveStaleRunFolders() {
  const std::string temp = TempDirectory();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(temp, ec)) {
    const std::string name = e.path().filename().string();
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link with a matching name is not taken for a
    // folder. Folders of other users are passed over too.
    if (!name.starts_with(kRunFolderPrefix) || ::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    // The lock under its name, or a run killed before it named it.
    const std::string path = e.path().string() + "/" + kRunFolderLock;
    int lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0) lock = ::open((path + ".new").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0) continue;
    // Getting the lock without waiting shows that no living run holds it. It stays held during the
    // removal. A folder with no lock file under either name was skipped above and remains.
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      std::error_code gone;
      std::filesystem::remove_all(e.path(), gone);
    }
    ::close(lock);
  }
}

std::string ReadTextFile(std::string_view scriptPath) {
  std::string host;
  if (!ToHostPath(scriptPath, host)) return {};
  // A device, a pipe or an endless file never ends the read: only a regular file of a
  // bounded size is read.
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // An empty result stands for a refused path and a file that can't be opened as well as for an
  // empty file; callers can't tell them apart.
  if (fd < 0) return {};
  struct stat st {};
  std::string out;
  // The size is checked on the open descriptor, so it belongs to the file that is read. Exactly 1
  // MiB still passes; a larger file gives nothing rather than a cut text.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxTextFileBytes)) {
    char block[2048];
    for (;;) {
      const ssize_t got = ::read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out.append(block, static_cast<std::size_t>(got));
      if (out.size() > kMaxTextFileBytes) {  // grew while read
        out.clear();
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

void CInstallScript::SetProgramDirFromScript(std::string_view scriptPath) {
  // "\opt\app\setup.txt" gives "\opt\app". Without a backslash the folder is empty, and BuiltIn
  // then reports PROGDIR as not found.
  std::size_t cut = scriptPath.find_last_of('\\');
  programDir_.assign(cut == std::string_view::npos ? std::string_view{} : scriptPath.substr(0, cut));
}

bool CInstallScript::BuiltIn(std::string_view name, std::string& value) {
  std::string host;
  auto has = [&](std::string_view word) { return name.find(word) != std::string_view::npos; };
  if (has("SYSTEMDIR")) {  // also "32SYSTEMDIR": one folder for every binary
    std::string dir;
    std::size_t i;
    // The program directory's token wins over the default folder. Its value is already in script
    // form, so it is expanded and returned here without the conversion at the end.
    if (FindToken("InstallDir", i)) {
      dir = tokens_[i].value;
      ExpandTokens(dir);
      value = dir;
      return !value.empty();
    }
    host = EnvOr("", "/.local/lib/orbi");
  } else if (has("TEMPDIR")) {
    // The folder is made once and reused, so each reference to it in this run leads to the same
    // place. If mkdtemp fails, tempDir_ stays empty and the next request tries again.
    if (tempDir_.empty()) {
      std::string pattern = TempDirectory() + "/" + kRunFolderPrefix + "XXXXXX";
      if (::mkdtemp(pattern.data())) {  // mkdtemp makes it 0700
        tempDir_ = pattern;
        // Held while the script lives: a folder whose lock nobody holds is a dead run's. The
        // lock is taken before it gets its name, so another run's clean-up never finds it free.
        const std::string lock = tempDir_ + "/" + kRunFolderLock;
        // The lock belongs to the open descriptor, not to the name, so it survives the rename.
        // Closing tempLock_ early would let another run's clean-up delete a folder still in use.
        tempLock_ = ::open((lock + ".new").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (tempLock_ >= 0 && ::flock(tempLock_, LOCK_EX | LOCK_NB) == 0)
          ::rename((lock + ".new").c_str(), lock.c_str());
      }
    }
    if (tempDir_.empty()) return false;
    host = tempDir_ + "/";
  } else if (has("STARTDIR") || has("PROGSTART")) {
    host = UserDataFolder() + "/applications";
  } else if (has("AUTOSTART")) {
    host = UserConfigFolder() + "/autostart";
  } else if (has("MIMEDIR")) {
    host = UserDataFolder() + "/mime";
  } else if (has("WINDIR")) {
    host = WindowsDirectory();
  } else if (has("PROGDIR")) {
    value = programDir_;
    return !value.empty();
  } else {
    // A name that contains none of the words above is looked up in the environment. getenv needs a
    // terminated string, which a string_view does not promise, hence the copy.
    std::string n(name);
    const char* v = std::getenv(n.c_str());
    if (v && *v) host = v;
    else if (EqualNoCase(name, "ProgramFiles")) host = EnvOr("", "/.local/lib");
    else return false;
  }
  if (host.empty() || !HostPathAllowed(host)) return false;
  value = ToScriptPath(host);
  return true;
}

// The first token whose name contains `name` answers, so the order of the tokens matters: "Dir"
// finds "InstallDir" if no earlier token contains it. On a miss `index` is left as it was, which
// HasTokenCycle relies on.
bool CInstallScript::FindToken(std::string_view name, std::size_t& index) const {
  for (std::size_t i = 0; i < tokens_.size(); ++i)
    if (tokens_[i].name.find(name) != std::string::npos) {
      index = i;
      return true;
    }
  return false;
}

bool CInstallScript::GetToken(std::string_view name, std::string& value, bool builtIns) {
  std::size_t i;
  if (FindToken(name, i)) {
    const std::string& stored = tokens_[i].value;
    if (!stored.empty() && stored.front() == '!') {
      // A leading '!' makes the rest a path whose file supplies the value. References in the path
      // are expanded before the marks are removed. An unreadable file gives an empty value, yet
      // the token still counts as found.
      std::string path = stored;
      ExpandTokens(path);
      path.erase(0, path.find_first_not_of('!'));
      value = ReadTextFile(path);
    } else {
      value = stored;
    }
    return true;
  }
  if (builtIns && BuiltIn(name, value) && !value.empty()) return true;
  // On a miss the name itself becomes the value. ExpandTokens ignores the result, so an unknown
  // "$Foo$" turns into plain "Foo".
  value.assign(name);
  return false;
}

// Needs the exact name, unlike FindToken. A null `value` removes the token, which shifts the
// indexes after it; for an unknown name it does nothing.
void CInstallScript::SetToken(std::string_view name, const std::string* value) {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (tokens_[i].name != name) continue;
    if (value) tokens_[i].value = *value;
    else tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  if (value) tokens_.push_back(ScriptToken{std::string(name), *value});
}

bool CInstallScript::ExpandTokens(std::string& text) {
  // Values may be looked up through files and other tokens, which expand in turn: the
  // nesting is bounded, and so are the lookups of one outermost expansion, so a value
  // that refers back to itself ends quickly, whatever path it takes.
  static thread_local int depth = 0;
  static thread_local int lookupsLeft = 0;
  if (depth >= kMaxRounds) return false;
  if (depth == 0) lookupsLeft = kMaxLookups;
  struct Nest {
    Nest() { ++depth; }
    ~Nest() { --depth; }
  } nest;
  bool any = false;
  // Each round replaces the references of the text it starts with, and the next round handles
  // those the values brought in. With A = "$B$" and B = "\opt", "$A$\x" becomes "$B$\x", then
  // "\opt\x"; the third round finds nothing and ends the loop.
  for (int round = 0; round < kMaxRounds && lookupsLeft > 0; ++round) {
    std::string out;
    bool replaced = false;
    std::size_t i = 0;
    while (i < text.size() && lookupsLeft > 0) {
      std::size_t a = text.find('$', i);
      std::size_t b = a == std::string::npos ? a : text.find('$', a + 1);
      if (b == std::string::npos) break;
      out.append(text, i, a - i);
      std::string value;
      --lookupsLeft;
      // The name is a view into `text`, which is why the result is collected in `out` and swapped
      // in only after the round.
      GetToken(std::string_view(text).substr(a + 1, b - a - 1), value, true);
      out += value;
      replaced = true;
      i = b + 1;
      if (out.size() > kMaxExpandedBytes) break;  // this round's text is past the bound already
    }
    if (!replaced) break;
    out.append(text, i, std::string::npos);
    if (out.size() > kMaxExpandedBytes) break;  // keep the last text within bounds
    text.swap(out);
    any = true;
  }
  if (any) text = GetLongPath(text);
  return any;
}

bool CInstallScript::CollapseTokens(std::string& text, const ScriptToken* skip) {
  bool any = false;
  for (int round = 0; round < kMaxRounds; ++round) {
    bool replaced = false;
    for (const ScriptToken& t : tokens_) {
      if (t.value.empty()) continue;
      // When the whole text equals another token's value, it is left alone and the call still
      // returns true. So two tokens with one value are not turned into references to each other
      // here. This holds until the first replacement, which resets `skip`.
      if (skip && &t != skip && text == t.value) return true;
      if (&t == skip) continue;
      std::size_t p = FindComponent(text, t.value);
      if (p == std::string::npos) continue;
      // One replacement is made per round, then the search starts over with the first token. With
      // App = "\opt\app", "\opt\app\bin" becomes "$App$\bin", and FindComponent keeps later rounds
      // out of the new reference.
      text.replace(p, t.value.size(), "$" + t.name + "$");
      replaced = true;
      break;
    }
    if (!replaced) {
      // Built-in folders come after the script's own tokens, and where two words share a folder
      // the earlier one is written. Asking for TEMPDIR creates the run's folder if there is none
      // yet, so a collapse that gets this far has that side effect.
      static constexpr const char* kOrder[] = {"PROGDIR", "32SYSTEMDIR", "SYSTEMDIR", "PROGSTART", "STARTDIR",
                                               "AUTOSTART", "MIMEDIR", "TEMPDIR", "WINDIR"};
      for (const char* word : kOrder) {
        std::string value;
        if (!GetToken(word, value, true) || value.empty()) continue;
        std::size_t p = FindComponent(text, value);
        if (p == std::string::npos) continue;
        text.replace(p, value.size(), std::string("$") + word + "$");
        replaced = true;
        break;
      }
    }
    if (!replaced) break;
    any = true;
    skip = nullptr;
  }
  return any;
}

void CInstallScript::ExpandAll(bool skipNames, bool collapse) {
  auto one = [&](std::string& s, const ScriptToken* self) {
    if (collapse) CollapseTokens(s, self);
    else ExpandTokens(s);
  };
  for (auto& it : items_) {
    if (!skipNames) one(it.name, nullptr);
    one(it.text, nullptr);
  }
  for (auto& e : entries_) {
    if (!skipNames) one(e.text[0], nullptr);
    one(e.text[2], nullptr);
    one(e.text[1], nullptr);
    one(e.text[3], nullptr);
  }
  if (skipNames) return;
  // Tokens come last because items and entries are collapsed by searching for their plain values.
  // Once "\opt\app\bin" is stored as "$App$\bin", a plain path no longer matches it.
  for (auto& t : tokens_) {
    if (!collapse) {
      ExpandTokens(t.value);
      continue;
    }
    // A value collapsed into a reference that leads back to its own token (the program
    // directory into "SYSTEMDIR") would never expand: it keeps its text.
    std::string collapsed = t.value;
    CollapseTokens(collapsed, &t);
    // The collapsed value is put in place first because HasTokenCycle examines the stored tokens;
    // the second swap restores the plain text.
    collapsed.swap(t.value);
    if (HasTokenCycle()) t.value.swap(collapsed);
  }
}

bool CInstallScript::SetTokenValue(std::size_t index, const std::string& value) {
  std::string v = value;
  // '%' asks for expansion now and is dropped; '!' is expanded too but kept, so GetToken still
  // reads the file at each lookup. Other values are stored with their references. `index` must be
  // valid, as it is not checked.
  if (!v.empty() && (v.front() == '%' || v.front() == '!')) {
    ExpandTokens(v);
    if (v.front() == '%') v.erase(0, v.find_first_not_of('%'));
  }
  tokens_[index].value = std::move(v);
  return true;
}

// Whether the tokens refer to each other in a cycle; "SYSTEMDIR" and "32SYSTEMDIR"
// refer to the program directory's token when no token answers them. `where` names a
// token on the cycle.
bool CInstallScript::HasTokenCycle(std::string* where) const {
  const std::size_t n = tokens_.size();
  std::size_t installDir = n;
  FindToken("InstallDir", installDir);
  std::vector<std::vector<std::size_t>> refs(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (auto [b, e] : ReferenceSpans(tokens_[i].value)) {
      const std::string_view name = std::string_view(tokens_[i].value).substr(b + 1, e - b - 1);
      std::size_t j;
      // References resolve through FindToken, as they do in expansion. Names that no token answers
      // add no edge, apart from the SYSTEMDIR words.
      if (FindToken(name, j)) refs[i].push_back(j);
      else if (name.find("SYSTEMDIR") != std::string_view::npos && installDir < n) refs[i].push_back(installDir);
    }
  }
  std::vector<int> state(n, 0);  // 0 new, 1 on the path, 2 done
  std::function<bool(std::size_t)> visit = [&](std::size_t i) {
    // Meeting a token in state 1 closes a cycle: with A = "$B$" and B = "$A$", the visit to B
    // finds A still on the path. A token that names itself is caught the same way.
    state[i] = 1;
    for (std::size_t j : refs[i]) {
      if (state[j] == 1) return false;
      if (state[j] == 0 && !visit(j)) return false;
    }
    state[i] = 2;
    return true;
  };
  for (std::size_t i = 0; i < n; ++i)
    if (state[i] == 0 && !visit(i)) {
      if (where) *where = tokens_[i].name;
      return true;
    }
  return false;
}

bool CInstallScript::CheckTokenCycles() {
  std::string where;
  if (HasTokenCycle(&where)) return Fail("tokens refer to each other in a cycle: " + where);
  return true;
}

void CInstallScript::ApplySetupType(SetupType type) {
  std::uint64_t letter = type == SetupType::Personal ? flag::kPersonal
                         : type == SetupType::Full    ? flag::kFull
                         : type == SetupType::Migration ? flag::kMigration
                                                        : flag::kCompact;
  // Selecting an item also selects the header it stands under. Items before the first header have
  // none, which -1 records. Flags are only added here; an earlier selection stays until it is
  // cleared.
  long header = -1;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].flags & flag::kHeader) header = static_cast<long>(i);
    if (!(items_[i].flags & letter)) continue;
    items_[i].flags |= flag::kSelected;
    if (header >= 0) items_[static_cast<std::size_t>(header)].flags |= flag::kSelected;
  }
  for (auto& e : entries_)
    if (e.flags & letter) e.flags |= flag::kSelected;
}

void CInstallScript::MarkGroupSelection(long option, bool remove) {
  // A negative `option` covers all groups; otherwise it must be the index of a header, and the
  // loop ends at the next one. Items follow their header's selection, but those with kAlways keep
  // their marks when it is off.
  std::size_t i = option < 0 ? 0 : static_cast<std::size_t>(option);
  bool selected = false;
  const std::uint64_t marks = flag::kSelected | (remove ? flag::kRemove : 0);
  for (; i < items_.size(); ++i) {
    InstallItem& it = items_[i];
    if (it.flags & flag::kHeader) {
      if (option >= 0 && static_cast<long>(i) != option) break;
      selected = (it.flags & flag::kSelected) != 0;
      continue;
    }
    if (selected) it.flags |= marks;
    else if (!(it.flags & flag::kAlways)) it.flags &= ~marks;
  }
}

void CInstallScript::MarkOptionRequired(std::size_t option) {
  if (option >= items_.size()) return;
  for (std::size_t i = option + 1; i < items_.size() && !(items_[i].flags & flag::kHeader); ++i) {
    const std::uint64_t f = items_[i].flags;
    // An installed item that is about to be removed does not make its option required.
    if ((f & flag::kRemove) && (f & flag::kInstalled)) continue;
    if (f & (flag::kAlways | flag::kShared)) items_[option].flags |= flag::kRequired;
  }
}

void CInstallScript::ClearFlags(std::uint64_t bits, bool entriesToo) {
  for (auto& it : items_) it.flags &= ~bits;
  if (entriesToo)
    for (auto& e : entries_) e.flags &= ~bits;
}

bool CInstallScript::NextOption(long& pos) const {
  // Start with -1 to get the first header. `pos` changes only when one is found.
  for (long i = pos + 1; i < static_cast<long>(items_.size()); ++i)
    if (items_[static_cast<std::size_t>(i)].flags & flag::kHeader) {
      pos = i;
      return true;
    }
  return false;
}

bool CInstallScript::PrevOption(long& pos) const {
  // A position past the end is cut back to the item count, so a large `pos` finds the last header.
  for (long i = std::min<long>(pos, static_cast<long>(items_.size())) - 1; i >= 0; --i)
    if (items_[static_cast<std::size_t>(i)].flags & flag::kHeader) {
      pos = i;
      return true;
    }
  return false;
}

}  // namespace orbi::setup
