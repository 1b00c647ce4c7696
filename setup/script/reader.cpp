// Reading install scripts and logs: statements, fields, flag letters and the reordering.
#include "setup/script/installscript.h"
#include "setup/script/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <unistd.h>

#include "platform/riff/riff.h"

namespace orbi::setup {
namespace {

// Turns the bytes of an install script into items, system entries and tokens. ParseFile and
// ParseText open a stream and take the scramble key from its head. ParseScript then pulls
// statements ending in ";" out of pending_, which ReadBlock fills with decoded text, and gives
// them to ParseStatement. Flags of an option or group header and the two prefixes stay in members
// and act on later lines, so statement order matters. The version is read in a second pass while
// the file is still open, and the items are reordered only after a parse without errors. Writing
// goes to a temporary file that CloseScript puts in place.
constexpr std::size_t kBlockBytes = 2048;
// Marks a scrambled file when it is the first byte and a nonzero key byte follows. Neither byte
// belongs to the text.
constexpr std::uint8_t kScrambleMarker = 4;
// The backslash is not among them, so Windows paths can stand in unquoted fields. The slash is,
// because a comment has to be noticed in the middle of a line.
constexpr std::string_view kDelimiters = ",[]{}/\"=;";
// Matched exactly, with the blank at its end, so the first digit must follow directly.
constexpr std::string_view kVersionTag = "// VOX Version: ";

// Line breaks count as blanks, so a statement may run over several lines.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result points into the caller's text and lives no longer than that. Text of blanks alone
// gives an empty view.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole field must match, dollar signs included. None is no error to the caller: an entry line
// whose first field is no root is taken as an INI value.
RegistryRoot RootOf(std::string_view text) {
  if (EqualNoCase(text, "$HKLM$")) return RegistryRoot::LocalMachine;
  if (EqualNoCase(text, "$HKCR$")) return RegistryRoot::ClassesRoot;
  if (EqualNoCase(text, "$HKCU$")) return RegistryRoot::CurrentUser;
  if (EqualNoCase(text, "$HKU$")) return RegistryRoot::Users;
  if (EqualNoCase(text, "$HKCC$")) return RegistryRoot::CurrentConfig;
  return RegistryRoot::None;
}

// Size field: blanks, a sign, decimal digits up to the first other character.
bool ParseSize(std::string_view s, std::int32_t& size) {
  // Leaves `size` alone on failure. A field without digits gives 0 and succeeds, so "12KB" is 12
  // and "KB" is 0. A minus sign passes only before zero or before no digits.
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t v = 0;
  bool digits = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    digits = true;
    // Checked after each digit, so the 64-bit value stays far from overflow: 2147483647 passes,
    // 2147483648 fails.
    if (v > INT32_MAX) return false;
  }
  if (negative && digits && v != 0) return false;
  size = static_cast<std::int32_t>(v);
  return true;
}

// What one statement is, as far as its first fields tell.
enum class Kind { None, OptionOpen, OptionHeader, OptionClosed, BracketWord, GroupOpen, GroupClosed,
                  FileLine, EntryLine, Prefix, TokenLine, TokenValue, Comment };

}  // namespace

// Adds to `flags` and clears nothing, so letters from several fields of one line add up. Unknown
// characters are skipped without an error.
void ApplyFlagLetters(std::string_view letters, std::uint64_t& flags) {
  for (char c : letters) {
    switch (c) {
      // Lower case c, p and k have flags of their own and must be caught before the case folding
      // below. "tc" gives kFull and kLowerC, while "tC" gives kFull and kCompact.
      case 'c': flags |= flag::kLowerC; continue;
      case 'p': flags |= flag::kLowerP; continue;
      case 'k': flags |= flag::kLowerK; continue;
      default: break;
    }
    // For the remaining letters case makes no difference. 32 is the distance between the cases in
    // ASCII; digits pass unchanged.
    switch (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) {
      case 'T': flags |= flag::kFull; break;
      case 'C': flags |= flag::kCompact; break;
      case 'P': flags |= flag::kPersonal; break;
      case 'A': flags |= flag::kAlways; break;
      case 'S': flags |= flag::kShared; break;
      case 'H': flags |= flag::kHidden; break;
      case 'M': flags |= flag::kMigration; break;
      case 'I': flags |= flag::kInstalled; break;
      case 'D': flags |= flag::kRemove; break;
      case 'V': flags |= flag::kVersion; break;
      case 'X': flags |= flag::kFolder; break;
      case 'Z': flags |= flag::kPacked; break;
      case 'R': flags |= flag::kRecursive; break;
      case 'U': flags |= flag::kUse; break;
      case 'E': flags |= flag::kEditLine; break;
      case 'N': flags |= flag::kNumbered; break;
      case 'F': flags |= flag::kShortPath; break;
      case '9': flags |= flag::kWin9x; break;
      case '0': flags |= flag::kNtOnly; break;
      default: break;
    }
  }
}

CInstallScript::~CInstallScript() {
  // A file still open for writing was never finished by CloseScript, so its temporary copy is
  // deleted and the target path stays as it was.
  if (file_) {
    std::fclose(file_);
    if (writing_) ::unlink(tempPath_.c_str());
  }
  if (!tempDir_.empty()) {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(tempDir_, ec);
  }
  // Closed last, so the descriptor is held until the directory has been removed.
  if (tempLock_ >= 0) ::close(tempLock_);
}

// Returns false so that callers can set the message and leave in one statement.
bool CInstallScript::Fail(std::string what) {
  error_ = std::move(what);
  return false;
}

// Refuses while another file is open, since the object has one stream and one set of read state.
// For writing, the data goes to a temporary file and `path` is replaced later by CloseScript. For
// reading, the stream is left at the first byte of the text.
bool CInstallScript::OpenScript(const std::string& path, bool write) {
  if (file_) return false;
  pending_.clear();
  atEnd_ = readFailed_ = zeroSeen_ = false;
  if (write) {
    std::string temp;
    int fd = riff::CreateReplacement(path, temp);
    if (fd < 0) return false;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    file_ = f;
    writing_ = true;
    writePath_ = path;
    tempPath_ = temp;
    // The two head bytes are written as they are, not scrambled, because TakeScrambleKey reads
    // them before it knows the key.
    if (key_ != 0) {
      const unsigned char head[2] = {kScrambleMarker, key_};
      if (std::fwrite(head, 1, 2, file_) != 2) {
        std::fclose(file_);
        file_ = nullptr;
        ::unlink(tempPath_.c_str());
        return false;
      }
    }
    return true;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  file_ = f;
  writing_ = false;
  TakeScrambleKey();
  return true;
}

// Resets the read state, then looks at the first two bytes. If they are no marker and key, or the
// file is shorter than that, key_ stays 0 and the seek goes back to 0, so those bytes are read as
// text. The seek also clears the end-of-file mark a short read leaves behind.
void CInstallScript::TakeScrambleKey() {
  pending_.clear();
  atEnd_ = readFailed_ = zeroSeen_ = false;
  key_ = 0;
  textStart_ = 0;
  unsigned char head[2];
  std::size_t got = std::fread(head, 1, 2, file_);
  if (got == 2 && head[0] == kScrambleMarker && head[1] != 0) {
    key_ = head[1];
    textStart_ = 2;
  }
  std::fseek(file_, textStart_, SEEK_SET);
}

// For a written file success means that flush, close and replacement all worked. Until the
// replacement the target path is untouched.
bool CInstallScript::CloseScript() {
  if (!file_) return false;
  std::FILE* f = file_;
  // Cleared before anything can fail, so the destructor does not close the same stream again.
  file_ = nullptr;
  if (!writing_) {
    std::fclose(f);
    return true;
  }
  writing_ = false;
  bool ok = std::fflush(f) == 0;
  // fclose stands before `ok` in the condition so that the stream is closed even when the flush
  // failed.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    ::unlink(tempPath_.c_str());
    return false;
  }
  return riff::ReplaceFile(tempPath_, writePath_);
}

// Appends up to one block of decoded text to pending_. False means that nothing was read; a block
// cut short by a zero byte still returns true, so the caller searches what came before it.
bool CInstallScript::ReadBlock() {
  char block[kBlockBytes];
  std::size_t got = std::fread(block, 1, sizeof block, file_);
  if (got == 0) {
    atEnd_ = true;
    return false;
  }
  for (std::size_t i = 0; i < got; ++i) {
    // XOR with the key undoes the scrambling, and key 0 leaves the bytes unchanged. The zero test
    // works on the decoded byte, so in a scrambled file it hits a raw byte equal to the key.
    char c = static_cast<char>(block[i] ^ key_);
    if (c == '\0') {
      // Statements complete before the zero byte are still given.
      zeroSeen_ = true;
      return true;
    }
    pending_.push_back(c);
  }
  return true;
}

// Gives the next statement without leading blanks and with its ";". The search knows nothing of
// quotes or comments, so the first ";" ends both. False stands for the end as well as for a
// failure; readFailed_ tells a zero byte from a plain end. Text after the last ";" is not given.
bool CInstallScript::ReadStatement(std::string& statement) {
  if (!file_ || writing_ || readFailed_) return false;
  std::size_t end;
  while ((end = pending_.find(';')) == std::string::npos) {
    // Reached when pending_ holds no further whole statement, so the zero byte becomes a failure
    // only after the statements before it were handed out.
    if (zeroSeen_) {
      readFailed_ = true;
      return false;
    }
    if (atEnd_ || !ReadBlock()) return false;
  }
  std::size_t start = 0;
  while (start < end && IsBlank(pending_[start])) ++start;
  statement.assign(pending_, start, end + 1 - start);
  pending_.erase(0, end + 1);
  return true;
}

// Runs the same path as a file, scramble marker included. The stream reads straight from `copy`,
// which therefore has to live until ParseScript has closed it.
bool CInstallScript::ParseText(std::string_view bytes) {
  if (file_) return Fail("a file is open");
  // An empty text is an empty script; a stream over no bytes cannot be made.
  std::string copy = bytes.empty() ? std::string(" ") : std::string(bytes);
  std::FILE* f = ::fmemopen(copy.data(), copy.size(), "rb");
  if (!f) return Fail("cannot read the text");
  file_ = f;
  writing_ = false;
  TakeScrambleKey();
  return ParseScript();
}

bool CInstallScript::ParseFile(const std::string& path) {
  if (!OpenScript(path, false)) return Fail("cannot open " + path);
  return ParseScript();
}

// Needs an open script and closes it on success and on a parse error alike. Results of an earlier
// parse are dropped first. After an error the items, entries and tokens read so far remain, in
// script order.
bool CInstallScript::ParseScript() {
  items_.clear();
  entries_.clear();
  tokens_.clear();
  error_.clear();
  sourcePrefix_.clear();
  destPrefix_.clear();
  optionFlags_ = groupFlags_ = 0;
  inTokens_ = false;
  version_ = 0;
  if (!file_ || writing_) return Fail("no script open for reading");
  std::string statement;
  bool ok = true;
  while (ReadStatement(statement)) {
    if (!ParseStatement(statement)) {
      ok = false;
      break;
    }
  }
  // ReadStatement ends the loop the same way for a zero byte and for the end of the text, so the
  // difference is looked up here.
  if (ok && readFailed_) ok = Fail("a zero byte in the text");
  if (ok) {
    // Must come before CloseScript, because ReadVersion goes through the open stream again.
    version_ = ReadVersion();
    if (!CheckTokenCycles()) ok = false;
  }
  CloseScript();
  if (ok) ReorderItems();
  return ok;
}

// Each pass of the loop cuts one field and its delimiter off `rest`. The first delimiter settles
// the kind; later passes fill the item, entry or token already added to its list, found again by
// index. An error therefore can leave a half-filled element behind, and ParseScript stops there.
bool CInstallScript::ParseStatement(std::string_view st) {
  Kind kind = Kind::None;
  int fields = 0;            // fields with text (or quoted) so far
  std::size_t itemIndex = 0, entryIndex = 0;
  std::string statementText(st);
  // Returns false like Fail, with the statement added to the message.
  auto syntax = [&](std::string_view why) { return Fail(std::string(why) + ": " + statementText); };

  std::string_view rest = st;
  while (true) {
    // Leading blanks after a delimiter are removed.
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    std::size_t d = rest.find_first_of(kDelimiters);
    if (d == std::string_view::npos) return syntax("no delimiter");
    std::string field;
    bool quoted = false;
    char delim = rest[d];
    std::string_view raw = rest.substr(0, d);
    if (delim == '"') {
      if (!TrimBlanks(raw).empty()) return syntax("text before a quoted field");
      // A quoted text may contain the other delimiters but no ";", since that character ends the
      // statement everywhere.
      std::size_t close = rest.find('"', d + 1);
      std::size_t semi = rest.find(';', d + 1);
      if (close == std::string_view::npos || (semi != std::string_view::npos && semi < close))
        return syntax("unclosed quoted field");
      field.assign(rest.substr(d + 1, close - d - 1));
      quoted = true;
      rest.remove_prefix(close + 1);
      while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
      // The closing quote must be followed by a real delimiter, which is consumed here. From then
      // on a quoted field and a plain one are handled alike.
      if (rest.empty() || kDelimiters.find(rest.front()) == std::string_view::npos || rest.front() == '"')
        return syntax("text after a quoted field");
      delim = rest.front();
      rest.remove_prefix(1);
    } else {
      field.assign(TrimBlanks(raw));
      rest.remove_prefix(d + 1);
    }
    // An empty quoted text counts as a field, but nothing between two commas does not. The field
    // numbers below depend on this difference.
    const bool present = quoted || !field.empty();

    // The statement's kind from its first delimiter.
    if (kind == Kind::None) {
      switch (delim) {
        case '/':
          if (!rest.empty() && rest.front() == '/') {
            if (present) return syntax("text before a comment");
            return true;  // comment, also the version comment
          }
          return syntax("a single slash");
        case '[':
          // Any opening bracket or brace ends the token section; "[Tokens]" or "[Settings]"
          // switches it on again at the closing bracket.
          inTokens_ = false;
          kind = Kind::OptionOpen;  // text before the bracket is dropped
          continue;
        case '{':
          inTokens_ = false;
          kind = Kind::GroupOpen;
          continue;
        case '=': {
          if (quoted) return syntax("a quoted name before \"=\"");
          std::string_view name = raw;
          if (EqualNoCase(name, "Source") || EqualNoCase(name, "Dest")) {
            kind = Kind::Prefix;
            // For a prefix statement the index only tells which prefix is meant: 0 for Source, 1
            // for Dest.
            itemIndex = EqualNoCase(name, "Source") ? 0 : 1;
            continue;
          }
          if (!inTokens_ || TrimBlanks(name).empty()) return syntax("\"=\" after a word not allowed");
          while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
          while (!name.empty() && name.front() == '$') name.remove_prefix(1);
          while (!name.empty() && name.back() == '$') name.remove_suffix(1);
          // Added with an empty value; the next pass must bring the quoted value, or the statement
          // fails.
          tokens_.push_back(ScriptToken{std::string(name), {}});
          kind = Kind::TokenLine;
          continue;
        }
        case ';':
          if (!present) return true;  // empty statement
          // Inside the token section a quoted text on its own belongs to the token named last.
          if (quoted && inTokens_) {
            if (tokens_.empty()) return syntax("a token value before any token");
            return SetTokenValue(tokens_.size() - 1, field) || syntax("token value");
          }
          return syntax("too few fields");
        case ',':
          if (!present) return syntax("a line without its first field");
          if (inTokens_) {
            if (quoted) return syntax("a quoted text in the token section");
          }
          // Quotes around the first field are what separates an entry line from a file line.
          if (quoted) {
            SystemEntry e;
            e.flags = flag::kEntry;
            e.text[0] = field;
            entries_.push_back(std::move(e));
            entryIndex = entries_.size() - 1;
            kind = Kind::EntryLine;
            fields = 1;
          } else {
            InstallItem it;
            it.flags = flag::kItem;
            std::string_view src = field;
            // All leading "!" are removed, but only one "*". The marks do not combine: in "!*a"
            // the star stays in the name.
            if (!src.empty() && src.front() == '!') {
              while (!src.empty() && src.front() == '!') src.remove_prefix(1);
              it.flags |= flag::kRegister;
            } else if (!src.empty() && src.front() == '*') {
              src.remove_prefix(1);
              it.flags |= flag::kShortcut;
            }
            it.name.assign(src);
            items_.push_back(std::move(it));
            itemIndex = items_.size() - 1;
            kind = Kind::FileLine;
            fields = 1;
          }
          continue;
        default:
          return syntax("a forbidden delimiter");
      }
    }

    if (delim == '/') {
      // A trailing comment ends the line as ";" does, with the text before it as its
      // last field; anything after a single slash is an error.
      if (!rest.empty() && rest.front() == '/') {
        // Every kind either returns or fails on ";", so the comment text dropped here is never
        // needed.
        rest = ";";
      } else if (TrimBlanks(rest) != ";") {
        return syntax("a single slash");
      }
      delim = ';';
    }

    switch (kind) {
      case Kind::OptionOpen:
        if (quoted) return syntax("a quoted option name");
        if (delim == ',') {
          if (!present) return syntax("an option header without a name");
          InstallItem it;
          it.name = field;
          it.flags = flag::kItem;
          items_.push_back(std::move(it));
          itemIndex = items_.size() - 1;
          kind = Kind::OptionHeader;
          fields = 1;
          continue;
        }
        if (delim == ']') {
          // These two names open the token section and leave the items and option flags alone.
          if (EqualNoCase(field, "Settings") || EqualNoCase(field, "Tokens")) {
            inTokens_ = true;
          } else {
            // A bracketed name without a comma adds no item but turns the one read last into a
            // header, so there must be one. After "a.dll,,120,S;" the statement "[Extra];" leaves
            // an item named Extra with size 0, and its kShared passes to the file lines that
            // follow.
            if (items_.empty()) return syntax("a bracketed name before any item");
            if (!present) return syntax("an empty bracketed name");
            // The item becomes a header: it keeps no size and no file marks, which a
            // header line cannot carry into a log.
            InstallItem& last = items_.back();
            last.name = field;
            last.size = 0;
            last.flags &= ~(flag::kShortcut | flag::kRegister);
            optionFlags_ = static_cast<std::uint32_t>(last.flags & ~flag::kHeader);  // it may be a header already
            last.flags |= flag::kHeader;
          }
          kind = Kind::BracketWord;
          continue;
        }
        return syntax("a forbidden delimiter in an option header");
      case Kind::OptionHeader: {
        InstallItem& it = items_[itemIndex];
        if (delim != ',' && delim != ']') return syntax("a forbidden delimiter in an option header");
        if (quoted) {
          // The quoted text must directly follow the name; once letters were read it is refused.
          if (fields != 1) return syntax("a quoted field out of place");
          it.text = field;
          ++fields;
        } else if (present) {
          ApplyFlagLetters(field, it.flags);
          ++fields;
        }
        if (delim == ']') {
          // Copied before the header mark is set, otherwise every file line below would become a
          // header too. With [Fonts,"Extra fonts",TA] the following files get kFull and kAlways,
          // until another option header replaces the value.
          optionFlags_ = static_cast<std::uint32_t>(it.flags);
          it.flags |= flag::kHeader;
          kind = Kind::OptionClosed;
        }
        continue;
      }
      case Kind::OptionClosed:
      case Kind::BracketWord:
      case Kind::GroupClosed:
        if (delim != ';' || present) return syntax("text after a closing bracket");
        return true;
      case Kind::GroupOpen: {
        if (quoted) return syntax("a quoted field in a group header");
        if (delim != ',' && delim != '}') return syntax("a forbidden delimiter in a group header");
        if (delim == '}' && !present) return syntax("\"}\" without text before it");
        // The first field is the group's name and lands in text[2]; the fields after it are flag
        // letters.
        if (fields == 0) {
          if (!present) return syntax("a group header without a name");
          SystemEntry e;
          e.flags = flag::kEntry;
          e.text[2] = field;
          entries_.push_back(std::move(e));
          entryIndex = entries_.size() - 1;
          fields = 1;
        } else if (present) {
          ApplyFlagLetters(field, entries_[entryIndex].flags);
          ++fields;
        }
        if (delim == '}') {
          SystemEntry& e = entries_[entryIndex];
          // Taken before the header mark, as for options, so that entry lines inherit the letters
          // without becoming headers.
          groupFlags_ = static_cast<std::uint32_t>(e.flags);
          e.flags |= flag::kHeader;
          kind = Kind::GroupClosed;
        }
        continue;
      }
      case Kind::FileLine: {
        if (delim != ',' && delim != ';') return syntax("a forbidden delimiter in a file line");
        InstallItem& it = items_[itemIndex];
        if (quoted && fields != 1) return syntax("a quoted field out of place");
        if (fields == 1) {
          // An empty second field means the same name at the destination. It still counts as a
          // field, unlike empty fields further on.
          it.text = present ? field : it.name;
          fields = 2;
        } else if (present) {
          // The first field with text after the destination is the size, all later ones are
          // letters. "!a.dll,,120,S;" gives name and text "a.dll", size 120, kRegister and
          // kShared.
          if (fields == 2) {
            if (!ParseSize(field, it.size)) return syntax("a bad size");
          } else {
            ApplyFlagLetters(field, it.flags);
          }
          ++fields;
        }
        if (delim == ';') {
          // Name, destination and size are required, so "a.dll,b.dll;" fails.
          if (fields < 3) return syntax("too few fields");
          // Prefixes are added at the end of the line, after an empty destination has taken over
          // the bare name. Otherwise the source prefix would end up in the destination as well.
          it.name = sourcePrefix_ + it.name;
          it.text = destPrefix_ + it.text;
          it.flags |= optionFlags_;
          return true;
        }
        continue;
      }
      case Kind::EntryLine: {
        if (delim != ',' && delim != ';') return syntax("a forbidden delimiter in an entry line");
        SystemEntry& e = entries_[entryIndex];
        if (present) {
          // The meaning goes by the count of fields with text, not by commas.
          // `"$HKCU$","Software\A","Size",1,"5",1;` fills text[1], text[2] and text[3] with the
          // quoted fields after the root, and sets kNumberValue but not kRemove. An unquoted word
          // in place of a text is read as letters and still counts.
          switch (fields) {
            case 1: case 2: case 4:
              if (quoted) e.text[fields == 4 ? 3 : fields] = field;
              else ApplyFlagLetters(field, e.flags);
              break;
            case 3:
              if (quoted) return syntax("a quoted field out of place");
              // Tests for the character, not the number: a field without any "0" sets the flag, so
              // "10" does not.
              if (field.find('0') == std::string::npos) e.flags |= flag::kNumberValue;
              break;
            case 5:
              if (quoted) return syntax("a quoted field out of place");
              // Here the test is the other way round: a "0" anywhere in the field sets the removal
              // flag.
              if (field.find('0') != std::string::npos) e.flags |= flag::kRemove;
              break;
            default:
              if (quoted) return syntax("a quoted field out of place");
              ApplyFlagLetters(field, e.flags);
              break;
          }
          ++fields;
        }
        if (delim == ';') {
          // Six fields with text are the minimum, the first included. A text meant to be empty has
          // to be written as "".
          if (fields < 6) return syntax("too few fields");
          e.root = RootOf(e.text[0]);
          if (e.root == RegistryRoot::None) {
            e.flags |= flag::kIniValue;
            // Without a registry root the first text gets the destination prefix, as the
            // destination of a file line does.
            e.text[0] = destPrefix_ + e.text[0];
          }
          e.flags |= groupFlags_;
          return true;
        }
        continue;
      }
      case Kind::Prefix: {
        if (fields == 0) {
          if (!quoted || delim != ';') return syntax("a prefix needs one quoted text");
          std::string_view v = field;
          // Only what follows the last of these characters is kept. An empty quoted text clears
          // the prefix, and the lines after it get none.
          std::size_t cut = v.find_last_of(",[]{}/=");
          if (cut != std::string_view::npos) v.remove_prefix(cut + 1);
          (itemIndex == 0 ? sourcePrefix_ : destPrefix_).assign(v);
          return true;
        }
        return syntax("a prefix needs one quoted text");
      }
      case Kind::TokenLine:
        if (!quoted || delim != ';') return syntax("a token value must be one quoted text");
        return SetTokenValue(tokens_.size() - 1, field) || syntax("token value");
      default:
        return syntax("a forbidden delimiter");
    }
  }
}

// Searches the script again from its start for the version comment, which ParseStatement skips.
// Gives 0 when no statement has a well-formed version. The caller's place in the file and its read
// state are put back before returning.
std::uint64_t CInstallScript::ReadVersion() {
  if (!file_ || writing_) return 0;
  long pos = std::ftell(file_);
  std::string savedPending;
  // ReadStatement works on the same members, so unread text and end marks are set aside for the
  // second pass.
  savedPending.swap(pending_);
  bool savedEnd = atEnd_, savedFailed = readFailed_, savedZero = zeroSeen_;
  pending_.clear();
  atEnd_ = readFailed_ = zeroSeen_ = false;
  std::fseek(file_, textStart_, SEEK_SET);
  std::uint64_t version = 0;
  std::string st;
  while (ReadStatement(st)) {
    std::size_t at = st.find(kVersionTag);
    if (at == std::string::npos) continue;
    std::string_view v = std::string_view(st).substr(at + kVersionTag.size());
    std::uint64_t parts[4] = {};
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      std::size_t n = 0;
      std::uint32_t value = 0;
      while (n < v.size() && v[n] >= '0' && v[n] <= '9' && value <= 0xFFFF) value = value * 10 + (v[n++] - '0');
      // Each part needs at least one digit and must fit 16 bits. The digit loop stops once the
      // value is past 0xFFFF, which keeps it from overflowing. A malformed version is passed over
      // and the search goes on.
      if (n == 0 || value > 0xFFFF) ok = false;
      parts[i] = value;
      v.remove_prefix(n);
      if (i < 3) {
        if (v.empty() || v.front() != '.') ok = false;
        else v.remove_prefix(1);
      }
    }
    if (ok) {
      version = (parts[0] << 48) | (parts[1] << 32) | (parts[2] << 16) | parts[3];
      break;
    }
  }
  pending_.swap(savedPending);
  atEnd_ = savedEnd;
  readFailed_ = savedFailed;
  zeroSeen_ = savedZero;
  std::fseek(file_, pos, SEEK_SET);
  return version;
}

// Works in three steps on the same list: packed items forward, shortcuts back, then whole options
// by disc. An item may land under another option header on the way; its flags are not changed by
// that.
void CInstallScript::ReorderItems() {
  auto& v = items_;
  auto has = [](const InstallItem& it, std::uint64_t f) { return (it.flags & f) != 0; };
  // Z run to the front.
  {
    std::size_t first = v.size(), last = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (has(v[i], flag::kPacked)) { if (first == v.size()) first = i; last = i; }
    if (first < v.size()) {
      // The item just before the first packed one moves along. Everything up to the last packed
      // one moves too, packed or not. In H1 a H2 z1 z2 b, with z1 and z2 packed, the result is H2
      // z1 z2 H1 a b.
      std::size_t start = first == 0 ? 0 : first - 1;
      if (start != 0) std::rotate(v.begin(), v.begin() + start, v.begin() + last + 1);
    }
  }
  // Shortcut run to the end.
  {
    std::size_t first = v.size(), last = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (has(v[i], flag::kShortcut)) { if (first == v.size()) first = i; last = i; }
    if (first < v.size() && last + 1 < v.size()) {
      std::size_t start = first == 0 ? 0 : first - 1;
      // Brings the items after the last shortcut in front of the run and of the item before it: A
      // s1 s2 B becomes B A s1 s2.
      std::rotate(v.begin() + start, v.begin() + last + 1, v.end());
    }
  }
  // Disc order: options as blocks (header and its files); items before the first header
  // stay where they are.
  std::vector<std::vector<InstallItem>> blocks;
  // Taken out and put back first, so the moves between blocks cannot touch these items.
  std::vector<InstallItem> prefix;
  for (auto& it : v) {
    if (has(it, flag::kHeader)) blocks.emplace_back();
    (blocks.empty() ? prefix : blocks.back()).push_back(std::move(it));
  }
  auto firstFile = [&](const std::vector<InstallItem>& b) -> const InstallItem* {
    return b.size() > 1 ? &b[1] : nullptr;  // none: its first "file" would be a header
  };
  auto plain = [&](const std::vector<InstallItem>& b) {
    const InstallItem* f = firstFile(b);
    return f && !has(*f, flag::kPacked) && !has(*f, flag::kHeader);
  };
  auto onCd = [&](const std::vector<InstallItem>& b) {
    const InstallItem* f = firstFile(b);
    return f && f->name.compare(0, 8, "MEDIA_CD") == 0;
  };
  // `first` is the first block whose leading file is not packed; `anchor` is the last such block
  // whose leading file is no shortcut either. The size of the list stands for "not found".
  std::size_t first = blocks.size(), anchor = blocks.size();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!plain(blocks[i])) continue;
    if (first == blocks.size()) first = i;
    if (!has(*firstFile(blocks[i]), flag::kShortcut)) anchor = i;
  }
  if (first < blocks.size() && anchor < blocks.size() && first < anchor) {
    // Fixed before the walk, as anchor changes during it. One step handles one block that stood
    // between first and anchor at the start.
    std::size_t count = anchor - first;
    std::size_t i = first;
    for (std::size_t step = 0; step < count; ++step) {
      if (!onCd(blocks[i])) {
        ++i;
        continue;
      }
      std::vector<InstallItem> moved = std::move(blocks[i]);
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
      // The removed block stood before the anchor, so the anchor's index drops by one.
      --anchor;
      const InstallItem& a = *firstFile(blocks[anchor]);
      const InstallItem& m = *firstFile(moved);
      // A block on disc goes behind an anchor that is not on disc or has a smaller name, and
      // becomes the new anchor. Otherwise it goes in front and the anchor stays the same block.
      // Leading files MEDIA_CD2, MEDIA_CD1, Y thus end as Y, MEDIA_CD1, MEDIA_CD2.
      if (a.name.compare(0, 8, "MEDIA_CD") != 0 || a.name < m.name) {
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(anchor + 1), std::move(moved));
        ++anchor;
      } else {
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(anchor), std::move(moved));
        ++anchor;
        // The moved option now sits before the anchor; the walk goes on with the one
        // that followed it, which is at i.
      }
    }
  }
  // The elements of the list were moved out when the blocks were built, so it is replaced here and
  // refilled block by block.
  v = std::move(prefix);
  for (auto& b : blocks)
    for (auto& it : b) v.push_back(std::move(it));
}

}  // namespace orbi::setup
