// Writing the install log, its flag letters and version line, and the listing of the
// installation-state page.
#include <iomanip>
#include <locale>
#include <sstream>

#include "setup/script/installscript.h"

namespace orbi::setup {
namespace {

constexpr std::size_t kBannerWidth = 81;
constexpr std::string_view kDelimiters = ",[]{}/\"=;";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A quoted field reads back as written unless it holds a quote, a ";" or a zero byte.
bool QuotedWritable(std::string_view s) { return s.find_first_of(std::string_view("\";\0", 3)) == std::string_view::npos; }

// An unquoted field reads back as written when it holds no delimiter and no zero byte
// and has no blank at either end (the reader trims them).
bool PlainWritable(std::string_view s) {
  if (s.find_first_of(kDelimiters) != std::string_view::npos || s.find('\0') != std::string_view::npos) return false;
  return s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back()));
}

std::string Padded(std::string s) {
  if (s.size() < kBannerWidth) s.append(kBannerWidth - s.size(), ' ');
  return s + ";";
}

// Every statement of a banner is a comment, so the banner reads back as nothing.
bool BannerIsComment(std::string_view banner) {
  if (banner.find('\0') != std::string_view::npos) return false;
  while (!banner.empty()) {
    std::size_t i = 0;
    while (i < banner.size() && IsBlank(banner[i])) ++i;
    banner.remove_prefix(i);
    if (banner.empty()) break;
    if (banner.substr(0, 2) != "//") return false;
    std::size_t end = banner.find(';');
    if (end == std::string_view::npos) break;
    banner.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

std::string FormatFlagLetters(std::uint64_t f) {
  auto on = [f](std::uint64_t bit) { return (f & bit) != 0; };
  std::string types, others;
  if (on(flag::kFull)) types += 'T';
  if (on(flag::kCompact)) types += 'C';
  if (on(flag::kPersonal)) types += 'P';
  const struct {
    std::uint64_t bit;
    char letter;
  } order[] = {{flag::kAlways, 'A'},    {flag::kShared, 'S'},    {flag::kHidden, 'H'},   {flag::kUse, 'U'},
               {flag::kEditLine, 'E'},  {flag::kMigration, 'M'}, {flag::kVersion, 'V'},  {flag::kNumbered, 'N'},
               {flag::kShortPath, 'F'}, {flag::kPacked, 'Z'},    {flag::kFolder, 'X'},   {flag::kRecursive, 'R'},
               {flag::kWin9x, '9'},     {flag::kNtOnly, '0'},    {flag::kLowerC, 'c'},   {flag::kLowerP, 'p'},
               {flag::kLowerK, 'k'}};
  for (const auto& o : order)
    if (on(o.bit)) others += o.letter;
  if (on(flag::kRemove) && !on(flag::kDone)) others += 'D';
  if (on(flag::kInstalled) || on(flag::kDone)) others += 'I';
  std::string out;
  if (!types.empty()) out += ", " + types;
  if (!others.empty()) out += ", " + others;
  return out;
}

std::string CInstallScript::FormatVersionLine(std::uint64_t v) {
  std::string out = "// VOX Version: ";
  for (int i = 3; i >= 0; --i) {
    out += std::to_string(static_cast<unsigned>((v >> (16 * i)) & 0xFFFF));
    if (i) out += '.';
  }
  return out + ";";
}

std::string CInstallScript::DefaultBanner(std::string_view logName, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  std::ostringstream time;
  time.imbue(std::locale::classic());
  time << std::put_time(&local, "%A, %B %d, %Y -- %H:%M:%S");
  const std::string rule = std::string(kBannerWidth, '/') + ";";
  const std::string lines[] = {
      "//" + rule,
      "// " + std::string(logName) + " - automatically created at installation;",
      rule,
      Padded("// This file was generated on"),
      "// " + time.str() + ";",
      rule,
      Padded("// DO NOT MODIFY THIS FILE"),
      Padded("// custom installation information and uninstall data may be lost"),
      rule,
  };
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\r\n") + l;
  return out;
}

bool CInstallScript::WriteLog(const std::string& path, const std::string* banner, bool skipUse) {
  error_.clear();
  logRefused_ = false;
  std::string host;
  if (!ToHostPath(path, host) || !HostPathAllowed(host)) return Fail("cannot write a log at " + path);
  const std::size_t slash = path.find_last_of("\\/");
  std::string text;
  if (!FormatLog(slash == std::string::npos ? path : path.substr(slash + 1), banner, skipUse, text)) {
    logRefused_ = true;
    return false;
  }
  if (!OpenScript(host, true)) return Fail("cannot create " + path);
  bool ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  if (!ok) {
    // The new file is dropped; the target stays as it was.
    std::fclose(file_);
    file_ = nullptr;
    writing_ = false;
    std::remove(tempPath_.c_str());
    return Fail("cannot write " + path);
  }
  if (!CloseScript()) return Fail("cannot write " + path);
  return true;
}

bool CInstallScript::FormatLog(std::string_view logName, const std::string* banner, bool skipUse,
                               std::string& text) {
  error_.clear();
  text.clear();
  std::string head;
  if (banner) {
    head = "//" + *banner;
    if (!BannerIsComment(head) || head.find("VOX Version:") != std::string::npos)
      return Fail("the banner is not a plain comment");
    if (head.back() != ';') head += ';';
  } else {
    if (!QuotedWritable(logName)) return Fail("a log name that its banner cannot hold");
    head = DefaultBanner(logName, clock_ ? clock_() : std::time(nullptr));
  }

  if (!tokens_.empty()) ExpandAll(false, true);
  ReorderItems();

  auto line = [&text](std::string_view l) {
    text += l;
    text += "\r\n";
  };
  line(head);
  line(FormatVersionLine(version_));
  line("");

  // Whether the option header above a file line carries Z: the reader gives every line its
  // header's letters, none before the first header.
  bool underPacked = false;
  auto itemLine = [&](const InstallItem& it) {
    if (it.flags & flag::kHeader) {
      if (!PlainWritable(it.name) || it.name.empty() || !QuotedWritable(it.text))
        return Fail("an option header that a log cannot hold: " + it.name);
      line("\r\n[" + it.name + ", " + (it.text.empty() ? "" : "\"" + it.text + "\"") + FormatFlagLetters(it.flags) +
           "];");
      underPacked = (it.flags & flag::kPacked) != 0;
      return true;
    }
    std::string prefix;
    std::string_view name = it.name;
    if (it.flags & flag::kRegister) prefix = "!";
    else if (it.flags & flag::kShortcut) prefix = "*";
    // A leading "!" or "*" of the name itself would read back as a mark.
    const bool markLike =
        !name.empty() && ((name.front() == '!' && prefix != "*") || (name.front() == '*' && prefix.empty()));
    // A line without Z that the reordering put under a Z header would read back packed, and
    // the reading would move it with the Z run: another item in another place.
    if (name.empty() || markLike || it.size < 0 || !PlainWritable(name) || !QuotedWritable(it.text) ||
        (underPacked && !(it.flags & flag::kPacked)))
      return Fail("a file line that a log cannot hold: " + it.name);
    // A destination with delimiters, blanks at its ends, or none at all is quoted (an
    // empty unquoted one would read back as the source name).
    const bool plain = !it.text.empty() && PlainWritable(it.text);
    line(prefix + it.name + ", " + (plain ? it.text : "\"" + it.text + "\"") + ", " + std::to_string(it.size) +
         FormatFlagLetters(it.flags) + ";");
    return true;
  };

  // The shortcut option (the item before the first shortcut through the last one, the
  // run the reordering put last) is written after the system entries.
  std::size_t holdFrom = items_.size(), holdTo = 0;
  for (std::size_t i = 1; i < items_.size(); ++i) {
    if (!(items_[i].flags & flag::kShortcut)) continue;
    if (holdFrom == items_.size()) holdFrom = i - 1;
    holdTo = i;
  }
  // Held back only when it ends the list, so the log keeps the order of the items.
  if (holdTo + 1 != items_.size()) holdFrom = items_.size();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i >= holdFrom && i <= holdTo) continue;
    if (items_[i].flags & flag::kHandled) continue;
    if (!itemLine(items_[i])) return false;
  }

  for (const SystemEntry& e : entries_) {
    if (e.flags & flag::kHandled) continue;
    if (skipUse && (e.flags & flag::kUse)) continue;
    if (e.flags & flag::kHeader) {
      if (e.text[2].empty() || !PlainWritable(e.text[2]))
        return Fail("a group header that a log cannot hold: " + e.text[2]);
      line("\r\n{" + e.text[2] + FormatFlagLetters(e.flags) + "};");
      continue;
    }
    static const char* const kRootTokens[] = {"", "$HKLM$", "$HKCR$", "$HKCU$", "$HKU$", "$HKCC$"};
    const std::string t0 = e.root == RegistryRoot::None ? e.text[0] : kRootTokens[static_cast<int>(e.root)];
    for (const std::string* t : {&t0, &e.text[1], &e.text[2], &e.text[3]})
      if (!QuotedWritable(*t)) return Fail("an entry that a log cannot hold: " + e.text[1] + " " + e.text[2]);
    line("\"" + t0 + "\", \"" + e.text[1] + "\", \"" + e.text[2] + "\", " +
         ((e.flags & flag::kNumberValue) ? "1" : "0") + ", \"" + e.text[3] + "\", " +
         ((e.flags & flag::kRemove) ? "0" : "1") + FormatFlagLetters(e.flags) + ";");
  }

  for (std::size_t i = holdFrom; i <= holdTo && i < items_.size(); ++i) {
    if (items_[i].flags & flag::kHandled) continue;
    if (!itemLine(items_[i])) return false;
  }

  if (!tokens_.empty()) {
    line("\r\n[Settings];");
    for (const ScriptToken& t : tokens_) {
      // The reader takes the name between the outer "$" signs, blanks included.
      const bool nameOk = (t.name.empty() || (t.name.front() != '$' && t.name.back() != '$')) &&
                          t.name.find_first_of(std::string_view(",[]{}/\"=;\0", 10)) == std::string::npos;
      if (!nameOk || !QuotedWritable(t.value)) return Fail("a token that a log cannot hold: " + t.name);
      line("$" + t.name + "$=\"" + t.value + "\";");
    }
  }

  if (key_ != 0)
    for (char& c : text) c = static_cast<char>(c ^ key_);
  return true;
}

std::string CInstallScript::DescribeScript() const {
  std::string out = "\r\nFile Settings\r\n";
  for (const InstallItem& it : items_) {
    if (it.flags & flag::kHeader) {
      out += "[" + it.name + " : " + it.text + "] -- \r\n";
      continue;
    }
    out += "\t" + ShownText(it.text) + ", " + ShownText(it.name) + ", ";
    if (it.flags & flag::kInstalled) out += 'I';
    if (it.flags & flag::kChanged) out += 'B';
    if (it.flags & flag::kRemove) out += 'D';
    if (it.flags & flag::kRegister) out += '!';
    if (it.flags & flag::kShortcut) out += '*';
    out += "\r\n";
  }
  out += "\r\nRegisty Settings\r\n";
  for (const SystemEntry& e : entries_) {
    if (e.flags & flag::kHeader) {
      out += "[" + e.text[2] + "] -- \r\n";
      continue;
    }
    out += "\t" + ShownText(e.text[0]) + ", " + e.text[1] + ", " + e.text[2] + ", " + ShownText(e.text[3]) + ", ";
    if (e.flags & flag::kInstalled) out += 'I';
    if (e.flags & flag::kChanged) out += 'B';
    if (e.flags & flag::kRemove) out += 'D';
    out += "\r\n";
  }
  out += "\r\nToken Settings\r\n";
  for (const ScriptToken& t : tokens_) out += "\t" + t.name + ", " + ShownText(t.value) + "\r\n";
  return out;
}

}  // namespace orbi::setup
