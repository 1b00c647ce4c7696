// The install engine's system entries: registry values and keys over the registry stand-in,
// INI values and section lines over the profile files, the free value name with the MIDI
// output driver rule, component registration and programs, and what the run journal keeps
// of them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/comp/component_registry.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "platform/riff/riff.h"
#include "setup/engine/installengine.h"
#include "setup/script/text.h"

namespace orbi::setup {
namespace {

// The base name of the driver's values. ChooseFreeValueName lets the driver keep "midi" and
// "midi1" up to "midi6", seven names in all, and drops an entry of the driver with a higher
// number.
constexpr std::string_view kMidiName = "midi";
constexpr unsigned long kMidiHighestNumber = 6;

// The MIDI output driver module by either of its names: "orbimidi.so", what is installed
// here, or "orbimidi.dll", what earlier scripts and logs wrote.
bool IsMidiDriver(const std::string& data) {
  return EqualNoCase(data, "orbimidi.so") || EqualNoCase(data, "orbimidi.dll");
}

using reg::Key;

// One value copied out of the registry, so it stays good after the key is changed or closed. The
// data are the raw bytes as stored. Text in them may or may not end in a zero, so read it through
// TextOf.
struct RegValue {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The components of a key path; none when it is empty or holds an empty component.
std::vector<std::string> KeyComponents(const std::string& path) {
  // "A\B" gives "A" and "B". "\A", "A\" and "A\\B" give nothing, because a part of each is empty.
  // Callers take an empty result as a refusal, which keeps a bad path from reaching the root key
  // itself.
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = path.find('\\', at);
    const std::string part = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (part.empty()) return {};
    parts.push_back(part);
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

// Every value of `key` whole, whatever the lengths of names and data.
std::vector<RegValue> AllValues(HKEY key) {
  std::vector<RegValue> values;
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = 0, dataSize = 0, type = REG_NONE;
    std::vector<char> name(256);
    std::vector<BYTE> data(256);
    LONG rc;
    // The same index is asked again until both buffers are large enough. The sizes are set anew
    // each time because the call overwrites them with what it found or needs.
    for (;;) {
      nameSize = static_cast<DWORD>(name.size());
      dataSize = static_cast<DWORD>(data.size());
      rc = RegEnumValue(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
      if (rc != ERROR_MORE_DATA) break;
      // Sizes come back for the name (with its terminator) or the data.
      name.resize(std::max<std::size_t>(name.size() * 2, nameSize + 1));
      // At least doubling makes the retry move forward even when the reported size is for the
      // other buffer. Data of 5000 bytes takes the 256 byte buffer to 5000 in one step.
      data.resize(std::max<std::size_t>(data.size() * 2, dataSize));
    }
    if (rc != ERROR_SUCCESS) break;
    // The buffer may be longer than the value, so it is cut to the length reported. Otherwise the
    // journal would put back trailing bytes the value never had.
    data.resize(dataSize);
    values.push_back(RegValue{std::string(name.data(), nameSize), type, std::move(data)});
  }
  return values;
}

// Reads up to the first zero byte or the end of the data, whichever comes first, so values stored
// with and without a terminator give the same text.
std::string TextOf(const RegValue& v) {
  const char* p = reinterpret_cast<const char*>(v.data.data());
  return std::string(p, strnlen(p, v.data.size()));
}

// An empty prefix fits every text, so a caller that passes empty data or an empty name matches on
// the other condition alone.
bool BeginsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The length given leaves out the terminating zero. Readers must go by the stored size, as TextOf
// does.
bool SetText(HKEY key, const std::string& name, const std::string& text) {
  return RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
}

// Asks with no buffers, so the type and length of the value play no part: a value of any type
// makes the name taken.
bool ValueExists(HKEY key, const std::string& name) {
  return RegQueryValueEx(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// A decimal text read as atol reads it: blanks, a sign, leading digits; 0 without digits.
DWORD DecimalOf(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  bool negative = false;
  // Steps over either sign but remembers a minus alone.
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  // Unsigned arithmetic wraps at 32 bits instead of overflowing, so "-1" ends as 4294967295 and
  // "12ab" as 12.
  std::uint32_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = n * 10u + static_cast<std::uint32_t>(text[i] - '0');
  return negative ? 0u - n : n;
}

// The argument text split at blanks, double quotes grouping (the quotes are dropped).
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  // The any flag tells a started argument from none at all, so that "" yields an empty argument
  // while a run of blanks yields nothing. The text a "b c" d gives three arguments, and x"y z"
  // gives the single argument xy z.
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) args.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  // The last argument has no blank after it to close it. A quote left open also ends here, with
  // the rest of the text in its argument.
  if (any) args.push_back(current);
  return args;
}

// A path stays as it is. A command (the longest leading part, cut at blanks, that is an
// executable file, then its arguments) is written so that a shell keeps its words whole:
// the program quoted, and a "/VOX:" argument, which takes the rest of setup's command
// line, quoted with all that follows it.
std::string CommandForShell(const std::string& text) {
  struct stat st {};
  // The text as a whole names something on disk, so it is a path even if it holds blanks, and it
  // is returned without quotes.
  if (::stat(text.c_str(), &st) == 0) return text;
  // Cuts are tried from the right, so the longest program name wins. For "/opt/my app/run /a b"
  // the tries are "/opt/my app/run /a" and then "/opt/my app/run". Stopping at position 0 avoids
  // an empty program and keeps blank - 1 from wrapping around.
  for (std::size_t blank = text.find_last_of(' '); blank != std::string::npos && blank > 0;
       blank = text.find_last_of(' ', blank - 1)) {
    const std::string program = text.substr(0, blank);
    // A directory or a file without execute permission may share the leading words, so the search
    // goes on to a shorter cut.
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) continue;
    std::string out = QuoteShellWord(program);
    std::size_t at = blank;
    while (at < text.size()) {
      const std::size_t start = text.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      // The comparison is exact in case. From here to the end the text becomes one shell word with
      // its blanks kept, whereas between the other arguments a run of blanks shrinks to one.
      if (text.compare(start, 5, "/VOX:") == 0) {
        out += " " + QuoteShellWord(text.substr(start));
        break;
      }
      const std::size_t end = std::min(text.find(' ', start), text.size());
      out += " " + QuoteShellWord(text.substr(start, end - start));
      at = end;
    }
    return out;
  }
  // No leading part is a program, so there is nothing to tell words apart by and the text stays
  // unquoted.
  return text;
}

// All keys below `key` (itself first, as ""), each with its values, parents before children.
struct KeySnapshot {
  // Relative to the key the snapshot began at, with "" for that key itself. Undoing joins it to
  // the recorded key path again.
  std::string path;
  std::vector<RegValue> values;
};

// The key is added before its subkeys are visited, and that order carries over into the 'W'
// record, so putting the tree back makes a parent before its children.
void SnapshotTree(HKEY key, const std::string& path, std::vector<KeySnapshot>& out) {
  out.push_back(KeySnapshot{path, AllValues(key)});
  for (DWORD index = 0;; ++index) {
    std::vector<char> name(256);
    DWORD size = static_cast<DWORD>(name.size());
    LONG rc = RegEnumKeyEx(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) {
      // The size that came back is for the name without its terminator, hence the extra byte
      // before the one retry.
      name.resize(size + 1);
      size = static_cast<DWORD>(name.size());
      rc = RegEnumKeyEx(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    }
    if (rc != ERROR_SUCCESS) break;
    const std::string child(name.data(), size);
    Key sub;
    if (RegOpenKeyEx(key, child.c_str(), 0, KEY_ALL_ACCESS, sub.Out()) == ERROR_SUCCESS)
      SnapshotTree(sub.Get(), path.empty() ? child : path + "\\" + child, out);
  }
}

bool ReadWholeFile(const std::string& host, std::optional<std::string>& bytes) {
  // A symbolic link as the last part of the path is not followed: the open fails with something
  // other than ENOENT and the caller gets false.
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    bytes.reset();
    // A file that does not exist is a valid answer: true with no bytes, which differs from an
    // empty file, true with an empty string. Any other failure to open is false.
    return errno == ENOENT;
  }
  std::string data;
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    // A signal that interrupts the read is no error; the same block is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  bytes = std::move(data);
  return true;
}

}  // namespace

// --- The run journal's entries ---
// Records: 'V' a value (root, key, name, there, type, data), 'W' a key's tree (root, key,
// then per key its path, its number of values and each value's name, type and data),
// 'N' a key made (root, key), 'I' an INI file (path, there, contents), 'G' a library
// registered (path), 'A' a key's values exactly (root, key, then each value's name, type
// and data: values added since go).

namespace {

// Root handles mean nothing outside the process, so records hold a name. RootOf is the reverse,
// and the pair covers the two roots that RootKey gives out.
std::string RootName(HKEY root) { return root == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU"; }
HKEY RootOf(const std::string& name) { return name == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
// Record fields are strings used as byte containers: zeros inside a value survive the way there
// and back through Data.
std::string Bytes(const std::vector<BYTE>& data) { return std::string(data.begin(), data.end()); }
std::vector<BYTE> Data(const std::string& bytes) { return std::vector<BYTE>(bytes.begin(), bytes.end()); }

// The type comes as decimal text. std::stoul throws on text that is no number, so callers need a
// handler, which UndoEntry has around its whole switch.
bool PutValue(HKEY key, const std::string& name, const std::string& type, const std::string& bytes) {
  const std::vector<BYTE> data = Data(bytes);
  return RegSetValueEx(key, name.c_str(), 0, static_cast<DWORD>(std::stoul(type)), data.data(),
                       static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

}  // namespace

void CRunJournal::KeepRegistryValue(HKEY root, const std::string& key, const std::string& name) {
  // The record starts out saying "was not there", which makes undoing delete the value. It turns
  // into "was there" once type and data have both been read.
  Record r{'V', {RootName(root), key, name, "0", "0", ""}};
  Key k;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, k.Out()) == ERROR_SUCCESS) {
    DWORD type = REG_NONE, size = 0;
    // The first query gets the size, the second fills a buffer of that size.
    if (RegQueryValueEx(k.Get(), name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<BYTE> data(size);
      if (RegQueryValueEx(k.Get(), name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
        data.resize(size);
        r.fields[3] = "1";
        r.fields[4] = std::to_string(type);
        r.fields[5] = Bytes(data);
      }
    }
  }
  Append(std::move(r));
}

void CRunJournal::KeepRegistryTree(HKEY root, const std::string& key) {
  Key k;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, k.Out()) != ERROR_SUCCESS) return;  // nothing to put back
  std::vector<KeySnapshot> tree;
  SnapshotTree(k.Get(), std::string(), tree);
  // The fields form one flat list. A key with one value and an empty subkey "Sub" gives root, key,
  // "", "1", name, type, data, "Sub", "0". The counts are what lets UndoEntry find where the next
  // key begins.
  Record r{'W', {RootName(root), key}};
  for (const KeySnapshot& snap : tree) {
    r.fields.push_back(snap.path);
    r.fields.push_back(std::to_string(snap.values.size()));
    for (const RegValue& v : snap.values) {
      r.fields.push_back(v.name);
      r.fields.push_back(std::to_string(v.type));
      r.fields.push_back(Bytes(v.data));
    }
  }
  Append(std::move(r));
}

// Call this before the key is made. Undoing removes the key if it is empty by then, so noting a
// key that already existed could cost somebody an empty key.
void CRunJournal::NoteNewKey(HKEY root, const std::string& key) { Append({'N', {RootName(root), key}}); }

bool CRunJournal::KeepRegistryValues(HKEY root, const std::string& key) {
  // A key that does not open leaves the record with just these two fields, which undoing reads as
  // "no values before". The result tells the caller whether the record was taken, so that it can
  // hold back the change.
  Record r{'A', {RootName(root), key}};
  Key k;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, k.Out()) == ERROR_SUCCESS)
    for (const RegValue& v : AllValues(k.Get())) {
      r.fields.push_back(v.name);
      r.fields.push_back(std::to_string(v.type));
      r.fields.push_back(Bytes(v.data));
    }
  return Append(std::move(r));
}

void CRunJournal::KeepIniFile(const std::string& host) {
  // The first copy is the one that counts. A later one would already hold this run's own edits,
  // and undoing would bring those back.
  if (std::find(keptIniFiles_.begin(), keptIniFiles_.end(), host) != keptIniFiles_.end()) return;
  std::optional<std::string> before;
  // Nothing is listed for a file that could not be read, so the next call for the same file tries
  // again.
  if (!ReadWholeFile(host, before)) return;
  keptIniFiles_.push_back(host);
  Append({'I', {host, before ? "1" : "0", before ? *before : std::string()}});
}

bool CRunJournal::NoteRegistered(const std::string& host) { return Append({'G', {host}}); }

// Takes back one record. True means that nothing remains to be done for it, which includes finding
// the thing already gone, so a record can be undone a second time. False means a failed step or a
// record whose fields do not fit its kind.
bool CRunJournal::UndoEntry(const Record& r) {
  const std::vector<std::string>& f = r.fields;
  try {
    switch (r.kind) {
      case 'V': {
        if (f.size() != 6) return false;
        const HKEY root = RootOf(f[0]);
        Key k;
        if (f[3] != "1") {
          // The value was not there before, and a key that does not open is taken to be gone along
          // with the value.
          if (RegOpenKeyEx(root, f[1].c_str(), 0, KEY_ALL_ACCESS, k.Out()) != ERROR_SUCCESS) return true;
          const LONG rc = RegDeleteValue(k.Get(), f[2].c_str());
          return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
        }
        // Opens the key, or makes it again if it was deleted after the record was written.
        if (RegCreateKeyEx(root, f[1].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Out(), nullptr) !=
            ERROR_SUCCESS)
          return false;
        return PutValue(k.Get(), f[2], f[4], f[5]);
      }
      case 'W': {
        if (f.size() < 2) return false;
        const HKEY root = RootOf(f[0]);
        bool whole = true;
        // Here at stands on a key's path with its value count next to it; the values follow, three
        // fields each.
        for (std::size_t at = 2; at + 1 < f.size();) {
          const std::string path = f[at].empty() ? f[1] : f[1] + "\\" + f[at];
          const std::size_t count = std::stoul(f[at + 1]);
          at += 2;
          // Checked before the values are read: a count of 2 needs six more fields, and a record
          // cut short must not be read past its end.
          if (at + 3 * count > f.size()) return false;
          Key made;
          const bool open = RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, made.Out(),
                                           nullptr) == ERROR_SUCCESS;
          // One key that fails does not end the work. The rest is still put back, and the result
          // says that something is lacking.
          whole = whole && open;
          // The position moves on even when the key is not open, or the next key's path would be
          // looked for among this one's values.
          for (std::size_t i = 0; i < count; ++i, at += 3)
            if (open) whole = PutValue(made.Get(), f[at], f[at + 1], f[at + 2]) && whole;
        }
        return whole;
      }
      case 'N': {
        if (f.size() != 2) return false;
        const HKEY root = RootOf(f[0]);
        Key k;
        if (RegOpenKeyEx(root, f[1].c_str(), 0, KEY_READ, k.Out()) != ERROR_SUCCESS) return true;
        DWORD subKeys = 0, values = 0;
        // Emptiness is looked up at the time of undoing, so values or subkeys added by others
        // since then keep the key alive.
        if (RegQueryInfoKey(k.Get(), &subKeys, nullptr, &values, nullptr, nullptr) != ERROR_SUCCESS) return false;
        if (subKeys || values) return true;  // someone else's now
        return RegDeleteKey(root, f[1].c_str()) == ERROR_SUCCESS;
      }
      case 'I':
        if (f.size() != 3) return false;
        // There was no file before the run, so the one made since is removed; one already missing
        // counts as done.
        if (f[1] != "1") return ::unlink(f[0].c_str()) == 0 || errno == ENOENT;
        return riff::ReplaceFileContents(f[0], f[2].data(), f[2].size());
      case 'A': {
        // Root and key, then groups of three: 2, 5 or 8 fields are whole, 6 are not.
        if (f.size() < 2 || (f.size() - 2) % 3 != 0) return false;
        const HKEY root = RootOf(f[0]);
        Key k;
        if (RegOpenKeyEx(root, f[1].c_str(), 0, KEY_ALL_ACCESS, k.Out()) != ERROR_SUCCESS) {
          if (f.size() == 2) return true;  // none before, none now
          if (RegCreateKeyEx(root, f[1].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Out(), nullptr) !=
              ERROR_SUCCESS)
            return false;
        }
        bool whole = true;
        // Values whose names were not recorded go first. AllValues returns a copy, so deleting
        // does not shift the values still to be looked at.
        for (const RegValue& v : AllValues(k.Get())) {
          bool kept = false;
          for (std::size_t at = 2; at < f.size() && !kept; at += 3) kept = EqualNoCase(f[at], v.name);
          if (!kept) whole = RegDeleteValue(k.Get(), v.name.c_str()) == ERROR_SUCCESS && whole;
        }
        // Recorded values are written back even if they still exist, since their data may have
        // changed. PutValue stands before whole so that an earlier failure does not skip it.
        for (std::size_t at = 2; at < f.size(); at += 3) whole = PutValue(k.Get(), f[at], f[at + 1], f[at + 2]) && whole;
        return whole;
      }
      case 'G':
        // The library's own entry first (it may keep more than its registration), then
        // whatever still names it; the values as they were come back from the 'A' records.
        if (f.empty()) return false;
        orbi::comp::CallRegistrationEntry(f[0], true);
        orbi::comp::ForgetLibrary(f[0]);
        return true;
      // A kind not handled here is passed over as done and does not stop the undoing.
      default: return true;
    }
  } catch (const std::exception&) {
    return false;  // a number that is none: a damaged journal
  }
}

// --- Registry ---

HKEY CInstallEngine::RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegistryRoot::CurrentUser:
      return HKEY_CURRENT_USER;
    default:
      return nullptr;  // the stand-in has no other roots
  }
}

bool CInstallEngine::OpenKeyPath(RegistryRoot root, const std::string& keyPath, HKEY& key) {
  // On failure the caller holds a null handle and has nothing to close. On success the open handle
  // belongs to the caller.
  key = nullptr;
  const HKEY base = RootKey(root);
  if (!base || KeyComponents(keyPath).empty()) return false;
  return RegOpenKeyEx(base, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
}

HKEY CInstallEngine::CreateKeyPath(RegistryRoot root, const std::string& keyPath) {
  HKEY key = nullptr;
  // A key that exists is opened without a word to the journal, as there is nothing to take back.
  if (OpenKeyPath(root, keyPath, key)) return key;
  const HKEY base = RootKey(root);
  const std::vector<std::string> parts = KeyComponents(keyPath);
  if (!base || parts.empty()) return nullptr;
  // Each key is noted before it is made: a run that dies in between leaves none.
  NoteKeysToMake(root, keyPath);
  std::string path;
  // For "A\B\C" this makes "A", then "A\B", then "A\B\C", the same steps NoteKeysToMake has just
  // noted.
  for (const std::string& part : parts) {
    path = path.empty() ? part : path + "\\" + part;
    Key k;
    if (RegCreateKeyEx(base, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Out(), nullptr) != ERROR_SUCCESS)
      return nullptr;
  }
  // The handles of the loop are scoped to it, so the finished key is opened once more for the
  // caller, who owns the result. Null means a refused path or a key that could not be made.
  return OpenKeyPath(root, keyPath, key) ? key : nullptr;
}

void CInstallEngine::NoteKeysToMake(RegistryRoot root, const std::string& keyPath) {
  const HKEY base = RootKey(root);
  if (!journal_ || !base) return;
  // The path grows part by part, and each stage that does not open is noted. If "Software" exists,
  // "Software\X\Y" notes "Software\X" and "Software\X\Y", so no key that was there before is
  // recorded as new.
  std::string path;
  for (const std::string& part : KeyComponents(keyPath)) {
    path = path.empty() ? part : path + "\\" + part;
    Key k;
    if (RegOpenKeyEx(base, path.c_str(), 0, KEY_READ, k.Out()) != ERROR_SUCCESS) journal_->NoteNewKey(base, path);
  }
}

bool CInstallEngine::WriteStrings(RegistryRoot root, const std::string& keyPath, const std::string& name,
                                  const std::vector<std::string>& texts) {
  Key k(CreateKeyPath(root, keyPath));
  if (!k.Get()) return false;
  // The old value is kept before the write; afterwards it could no longer be read. The other
  // writers here follow the same order.
  if (journal_) journal_->KeepRegistryValue(RootKey(root), keyPath, name);
  return reg::WriteMultiString(RootKey(root), keyPath, name, texts);
}

std::int64_t CInstallEngine::ReadDword(RegistryRoot root, const std::string& keyPath, const std::string& name) {
  Key k;
  // The result is 64 bits wide so that -1 can mean "no value" beside the full 32-bit range:
  // 4294967295 is still a proper value.
  if (!OpenKeyPath(root, keyPath, *k.Out())) return -1;
  // Data longer than four bytes does not fit and the query fails, which also gives -1. The type is
  // not looked at.
  BYTE data[4] = {};
  DWORD size = sizeof data, type = REG_NONE;
  if (RegQueryValueEx(k.Get(), name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS) return -1;
  std::uint32_t value = 0;
  // The low byte is stored first: bytes 10 27 00 00 in hexadecimal give 10000. WriteDword lays
  // them out the same way, whatever the byte order of the machine.
  for (DWORD i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  return value;
}

std::string CInstallEngine::ReadString(RegistryRoot root, const std::string& keyPath, const std::string& name) {
  Key k;
  if (!OpenKeyPath(root, keyPath, *k.Out())) return {};
  DWORD type = REG_NONE, size = 0;
  // Any type but plain text reads as empty, the same as a missing value, so the caller cannot tell
  // these cases apart.
  if (RegQueryValueEx(k.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return {};
  RegValue v{name, type, std::vector<BYTE>(size)};
  if (RegQueryValueEx(k.Get(), name.c_str(), nullptr, &type, v.data.data(), &size) != ERROR_SUCCESS) return {};
  v.data.resize(size);
  return TextOf(v);
}

bool CInstallEngine::WriteDword(RegistryRoot root, const std::string& keyPath, const std::string& name, DWORD value) {
  Key k(CreateKeyPath(root, keyPath));
  if (!k.Get()) return false;
  if (journal_) journal_->KeepRegistryValue(RootKey(root), keyPath, name);
  BYTE data[4];
  for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(value >> (8 * i));
  return RegSetValueEx(k.Get(), name.c_str(), 0, REG_DWORD, data, sizeof data) == ERROR_SUCCESS;
}

bool CInstallEngine::WriteString(RegistryRoot root, const std::string& keyPath, const std::string& name,
                                 const std::string& text, bool numbered) {
  if (text.empty()) return DeleteValue(root, keyPath, name);  // no key made for it
  Key k(CreateKeyPath(root, keyPath));
  if (!k.Get()) return false;
  std::string chosen = name;
  if (numbered) {
    // The rule may delete values and move one to a free numbered name: every value is
    // kept, and every name it could move one to.
    if (journal_) {
      const std::vector<RegValue> values = AllValues(k.Get());
      for (const RegValue& v : values) journal_->KeepRegistryValue(RootKey(root), keyPath, v.name);
      // Among n values at most n numbered names are taken, so one of the first n + 1 is free: with
      // 2 values, one of the numbers 1 to 3. Free names are recorded as absent, so undoing deletes
      // whatever the rule puts there.
      for (std::size_t n = 1; n <= values.size() + 1; ++n)
        if (!ValueExists(k.Get(), name + std::to_string(n)))
          journal_->KeepRegistryValue(RootKey(root), keyPath, name + std::to_string(n));
    }
    // May change the name, and in the driver's case delete or move values, so what undoing needs
    // has to be in the journal by now.
    ChooseFreeValueName(k.Get(), chosen, text);
  }
  // In the numbered case this can be a second record for one name, holding the state after the
  // rule ran. Undoing therefore has to go from the newest record to the oldest to end at the
  // original value.
  if (journal_) journal_->KeepRegistryValue(RootKey(root), keyPath, chosen);
  return SetText(k.Get(), chosen, text);
}

bool CInstallEngine::DeleteValue(RegistryRoot root, const std::string& keyPath, const std::string& name) {
  Key k;
  if (!OpenKeyPath(root, keyPath, *k.Out())) return false;
  // Kept before the deletion, while the data can still be read.
  if (journal_) journal_->KeepRegistryValue(RootKey(root), keyPath, name);
  return RegDeleteValue(k.Get(), name.c_str()) == ERROR_SUCCESS;
}

bool CInstallEngine::DeleteKey(RegistryRoot root, const std::string& keyPath) {
  // OpenKeyPath says false both for a refused path and for a missing key. The refusal is therefore
  // tested first, and a false after that is taken as "already gone".
  Key k;
  if (!RootKey(root) || KeyComponents(keyPath).empty()) return false;  // never a root
  if (!OpenKeyPath(root, keyPath, *k.Out())) return true;               // none: deleted
  if (journal_) journal_->KeepRegistryTree(RootKey(root), keyPath);
  return RegDeleteTree(RootKey(root), keyPath.c_str()) == ERROR_SUCCESS;
}

// On return, name is the one to write data under; the caller does the writing. The driver's rule
// may also delete or move values in the key, whereas the general rule below just looks.
void CInstallEngine::ChooseFreeValueName(HKEY key, std::string& name, const std::string& data) {
  if (EqualNoCase(name, kMidiName) && IsMidiDriver(data)) {
    // One entry for the driver, numbered no higher than 6.
    std::string found;
    bool restart = true;
    // After each deletion the values are listed afresh and found is cleared, so that the name kept
    // at the end comes from a pass without deletions.
    while (restart) {
      restart = false;
      found.clear();
      for (const RegValue& v : AllValues(key)) {
        if (v.type != REG_SZ || !BeginsNoCase(v.name, kMidiName)) continue;
        const std::string text = TextOf(v);
        // An empty text under a name that begins with "midi" is dropped whether or not it ever
        // belonged to the driver, which frees the name.
        bool drop = text.empty();
        if (!drop && IsMidiDriver(text)) {
          const std::string suffix = v.name.substr(kMidiName.size());
          const bool digits = suffix.find_first_not_of("0123456789") == std::string::npos;
          // A number that is none, or above 6, goes.
          drop = !digits || suffix.size() > 9 || (!suffix.empty() && std::stoul(suffix) > kMidiHighestNumber);
          if (!drop) found = v.name;
        }
        if (drop) {
          RegDeleteValue(key, v.name.c_str());
          restart = true;
          break;
        }
      }
    }
    // The driver already has a permitted name. Reusing it makes the caller overwrite that entry,
    // which also replaces the module's earlier name with the new one.
    if (!found.empty()) {
      name = found;
      return;
    }
    std::string free = std::string(kMidiName);
    // Tries "midi", "midi1", "midi2" and so on until one is not taken, going past 6 if need be.
    for (unsigned long n = 1; ValueExists(key, free); ++n) free = std::string(kMidiName) + std::to_string(n);
    const std::string suffix = free.substr(kMidiName.size());
    if (suffix.empty() || std::stoul(suffix) <= kMidiHighestNumber) {
      name = free;
      return;
    }
    // All low slots are taken: the first one's driver moves to the free name.
    DWORD type = REG_NONE, size = 0;
    const std::string first(kMidiName);
    if (RegQueryValueEx(key, first.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<BYTE> bytes(size);
      if (RegQueryValueEx(key, first.c_str(), nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS &&
          RegSetValueEx(key, free.c_str(), 0, type, bytes.data(), size) == ERROR_SUCCESS)
        RegDeleteValue(key, first.c_str());
    }
    name = first;
    return;
  }
  // An entry for the same data is reused instead of adding another. With name "wave" and data
  // "a.so", a value "wave2" holding "a.so /x" makes "wave2" the name, since both comparisons look
  // at beginnings.
  std::string match;
  for (const RegValue& v : AllValues(key))
    if (v.type == REG_SZ && BeginsNoCase(v.name, name) && BeginsNoCase(TextOf(v), data)) match = v.name;
  if (!match.empty()) {
    name = match;
    return;
  }
  // The plain name is free and stays as it was given. If it is taken, numbering starts at 1:
  // "wave", then "wave1", then "wave2".
  if (!ValueExists(key, name)) return;
  for (unsigned long n = 1;; ++n) {
    const std::string candidate = name + std::to_string(n);
    if (!ValueExists(key, candidate)) {
      name = candidate;
      return;
    }
  }
}

void CInstallEngine::FindNumberedValueName(SystemEntry& entry) {
  // Replaces the entry's name with the one its value really has in the registry, where numbering
  // may have changed it. It reads the key without making it, and an entry with no match keeps its
  // name.
  if (!(entry.flags & flag::kNumbered)) return;
  Key k;
  if (!OpenKeyPath(entry.root, entry.text[1], *k.Out())) return;
  for (const RegValue& v : AllValues(k.Get()))
    if (v.type == REG_SZ && BeginsNoCase(v.name, entry.text[2]) && BeginsNoCase(TextOf(v), entry.text[3]))
      entry.text[2] = v.name;
}

// --- INI files ---

bool CInstallEngine::IniPathOf(const std::string& file, std::string& host) const {
  if (file.find_first_of("\\/") == std::string::npos) {
    host = profile::ProfilePath(file.c_str());  // a bare name: the Windows directory
    return !host.empty();
  }
  return ToHostPath(file, host);
}

std::string CInstallEngine::ReadIniValue(const std::string& file, const std::string& section, const std::string& key) {
  std::string host, value;
  // A file name that gives no path yields empty text, like a value with nothing in it.
  if (!IniPathOf(file, host)) return {};
  profile::ReadString(host.c_str(), section.c_str(), key.c_str(), value);
  return value;
}

// Drops the lines that name the same file as value and returns how many other lines begin with
// key, which the caller uses as the next number. Numbered, with key "dev" and value "C:\x\a.drv",
// the lines "dev=b.drv", "dev3=c.drv", "dev1=C:\y\a.drv" become "dev=b.drv", "dev1=c.drv", and the
// result is 2.
int CInstallEngine::EditIniSection(std::vector<std::string>& lines, const std::string& key, const std::string& value,
                                   bool numbered) {
  // The file the value names: from its last separator on (the whole value without one).
  const std::size_t cut = value.find_last_of("\\/");
  // The separator stays in the part, so "\a.drv" does not match a line that names "\xa.drv".
  const std::string part = cut == std::string::npos ? value : value.substr(cut);
  std::vector<std::string> kept;
  int count = 0;
  for (const std::string& line : lines) {
    if (!BeginsNoCase(line, key)) {
      kept.push_back(line);
      continue;
    }
    // An empty part would be found in every line and remove them all, hence the test before the
    // search.
    if (!part.empty() && orbi::AsciiLower(line).find(orbi::AsciiLower(part)) != std::string::npos) continue;  // this file's line
    const std::size_t eq = line.find('=');
    // The first line left gets the bare key, the following ones 1, 2 and so on, which closes gaps.
    // A line without "=" has no value to carry over; it stays as it is but still counts.
    if (numbered && eq != std::string::npos)
      kept.push_back(key + (count ? std::to_string(count) : std::string()) + line.substr(eq));
    else
      kept.push_back(line);
    ++count;
  }
  lines.swap(kept);
  return count;
}

bool CInstallEngine::WriteIniValue(const std::string& file, const std::string& section, const std::string& key,
                                   const std::string& value, std::uint64_t flags) {
  std::string host;
  if (!IniPathOf(file, host) || section.empty() || key.empty()) return false;
  std::string text = value;
  if ((flags & flag::kShortPath) && !text.empty()) {
    std::string path;
    if (!ToHostPath(text, path)) return false;  // no path: nothing is written
    text = path;
  }
  if (!(flags & flag::kEditLine)) {
    if (journal_) journal_->KeepIniFile(host);
    // A null value makes the profile call delete the key, so empty text is a removal; WriteEntries
    // relies on this for its INI deletions.
    return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), text.empty() ? nullptr : text.c_str(),
                                               host.c_str()) == TRUE;
  }
  // Editing finds its lines by the file the value names, so without a value there is nothing to go
  // by.
  if (text.empty()) return false;
  std::vector<std::string> lines;
  profile::ReadSection(host.c_str(), section.c_str(), lines);
  const int count = EditIniSection(lines, key, text, (flags & flag::kNumbered) != 0);
  // When removing, EditIniSection has already dropped the matching lines, and the shortened
  // section is written back. Otherwise the new line goes last, numbered by the count of lines
  // before it: "dev" for 0, "dev2" for 2.
  if (!(flags & flag::kRemove))
    lines.push_back(key + ((flags & flag::kNumbered) && count > 0 ? std::to_string(count) : std::string()) + "=" + text);
  if (journal_) journal_->KeepIniFile(host);
  return profile::WriteSection(host.c_str(), section.c_str(), lines);
}

// --- The entry pass ---

void CInstallEngine::WriteEntries() {
  if (!script_) return;
  // A value read by a kUse entry, waiting for the next entry that writes, which takes it in place
  // of its own data. Skipped, removing and refused entries in between leave it waiting, so the
  // order of the script's entries matters.
  std::optional<std::string> pending;
  for (SystemEntry& e : script_->Entries()) {
    if (!MatchesOs(e.flags) || !(e.flags & flag::kSelected) || (e.flags & flag::kHeader)) continue;
    // The texts depend on the kind: file, section, key and value for INI entries; for registry
    // entries 1 is the key path, 2 the value name and 3 the data.
    const bool ini = (e.flags & flag::kIniValue) != 0;
    const bool use = (e.flags & flag::kUse) != 0;
    // A root the stand-in lacks, or a key path that would name the root, is refused.
    const bool refused = !ini && (!RootKey(e.root) || KeyComponents(e.text[1]).empty());
    // With kUse set as well, the entry is a read and goes on to the code below; nothing is
    // removed.
    if ((e.flags & flag::kRemove) && !use) {
      if (refused) continue;  // deletions record nothing
      if (ini) {
        WriteIniValue(e.text[0], e.text[1], e.text[2], std::string(), e.flags);
        restart_ = true;
      } else if (e.flags & flag::kRecursive) {
        DeleteKey(e.root, e.text[1]);
      } else {
        DeleteValue(e.root, e.text[1], e.text[2]);
      }
      continue;
    }
    if (refused) {
      e.flags |= ST_FAILED;
      continue;
    }
    const std::string data = pending ? *pending : e.text[3];
    bool ok = true;
    if (use) {
      std::string read;
      if (ini) {
        read = ReadIniValue(e.text[0], e.text[1], e.text[2]);
      } else if (e.flags & flag::kNumberValue) {
        const std::int64_t v = ReadDword(e.root, e.text[1], e.text[2]);
        // A stored 0 becomes "0", which is not empty and so is passed on; the -1 for a missing
        // value leaves the text empty.
        if (v >= 0) read = std::to_string(v);
      } else {
        read = ReadString(e.root, e.text[1], e.text[2]);
      }
      // Finding nothing also clears an older pending value, so the next writing entry falls back
      // on its own data.
      if (read.empty()) pending.reset();
      else pending = read;
      e.flags |= ST_HANDLED | ST_DONE;
      continue;
    }
    if (ini) {
      ok = WriteIniValue(e.text[0], e.text[1], e.text[2], data, e.flags);
      restart_ = true;
    } else if (e.flags & flag::kNumberValue) {
      ok = WriteDword(e.root, e.text[1], e.text[2], DecimalOf(data));
    } else {
      std::string text = data;
      if ((e.flags & flag::kShortPath) && !text.empty()) {
        std::string host;
        // If the path cannot be turned into a host path, ok goes false and the condition below
        // skips the write, leaving the old value in place.
        ok = ToHostPath(text, host);
        text = CommandForShell(host);
      }
      ok = ok && WriteString(e.root, e.text[1], e.text[2], text, (e.flags & flag::kNumbered) != 0);
    }
    // The value read is good for one write, and is used up even if that write failed.
    pending.reset();
    e.flags |= ok ? ST_DONE : ST_FAILED;
  }
}

// --- Registration and programs ---

bool CInstallEngine::CallRegistrationEntry(const std::string& path) {
  std::string host;
  if (!ToHostPath(path, host)) return false;
  // Noted before the call, so that a run cut off inside it is taken back too: the
  // category keys it may make, their values as they are, and the library.
  if (journal_) {
    for (int c = kComponentFirstCategory; c <= kComponentLastCategory; c += kComponentCategoryStep) {
      NoteKeysToMake(RegistryRoot::CurrentUser, orbi::comp::CategoryKey(c));
      // If the journal does not take a record, the library is not called at all, since its changes
      // could not be taken back.
      if (!journal_->KeepRegistryValues(HKEY_CURRENT_USER, orbi::comp::CategoryKey(c))) return false;
    }
    if (!journal_->NoteRegistered(host)) return false;
  }
  return orbi::comp::CallRegistrationEntry(host);
}

std::uint64_t CInstallEngine::SelfRegister(const std::string& path) {
  std::string host;
  if (!ToHostPath(path, host)) return ST_FAILED;
  // The length test asks for a name before the ending, so a path that is just ".so" is not treated
  // as a library.
  const bool library = host.size() > 3 && EqualNoCase(std::string_view(host).substr(host.size() - 3), ".so");
  if (library) return CallRegistrationEntry(path) ? ST_DONE : ST_FAILED;
  struct stat st {};
  // An executable file registers itself by being run without arguments, and this waits for it to
  // end.
  if (::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(host.c_str(), X_OK) == 0)
    return RunProgram(path, std::string(), true) ? ST_DONE : ST_FAILED;
  // Neither a library nor a program: there is nothing to register, and the entry counts as done.
  return ST_DONE;
}

bool CInstallEngine::RunProgram(const std::string& program, const std::string& arguments, bool wait) {
  std::string host;
  if (!ToHostPath(program, host)) return false;
  const std::vector<std::string> args = SplitArguments(arguments);
  // Here the result tells whether the start worked, and nothing waits for the program.
  if (!wait) return StartDetached(host, args);
  Process child;
  if (!child.Start(host, args)) return false;
  child.Wait(-1);
  // True says that the program was started and waited for; how it ended is not passed on, so
  // SelfRegister reports ST_DONE for it as well.
  return true;
}

int InstallDspStationDevice() { return 0; }

}  // namespace orbi::setup
