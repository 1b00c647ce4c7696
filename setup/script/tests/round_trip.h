// Makes the log of a parsed script and reads it back: what differs, or "" when the log
// was refused or reads back the same.
#pragma once

#include <string>

#include "setup/script/installscript.h"

namespace orbi::setup::testing {

// Letters and the reader's marks: what a log keeps of a flag word.
inline constexpr std::uint64_t kLoggedBits =
    ~(flag::kRequired | flag::kSelected | flag::kPending | flag::kDone | flag::kChanged | flag::kFailed |
      flag::kHandled);

// `exactFlags`: flag words must match exactly; otherwise a file line may gain the letters
// of an option header the reordering placed it under, but loses none.
inline std::string LogRoundTripFault(CInstallScript& s, bool exactFlags,
                                     bool* written = nullptr) {
  if (written) *written = false;
  std::string text;
  if (!s.FormatLog("round-trip.VOX", nullptr, false, text)) return {};
  if (written) *written = true;
  // Reading reorders the items once more; where packed and shortcut runs overlap that
  // order differs from the one written, so the comparison is with it.
  s.ReorderItems();
  if (s.Key() != 0) text = std::string("\x04") + static_cast<char>(s.Key()) + text;
  CInstallScript back;
  if (!back.ParseText(text)) return "the log does not read back: " + back.Error();
  auto flagsDiffer = [&](std::uint64_t a, std::uint64_t b) {
    a &= kLoggedBits;
    b &= kLoggedBits;
    return exactFlags ? a != b : (a & ~b) != 0;
  };
  if (back.Key() != s.Key()) return "key";
  if (back.Version() != s.Version()) return "version";
  if (back.Items().size() != s.Items().size()) return "item count";
  for (std::size_t i = 0; i < s.Items().size(); ++i) {
    const InstallItem& a = s.Items()[i];
    const InstallItem& b = back.Items()[i];
    if (a.name != b.name || a.text != b.text || a.size != b.size || flagsDiffer(a.flags, b.flags))
      return "item " + std::to_string(i) + " " + a.name;
  }
  if (back.Entries().size() != s.Entries().size()) return "entry count";
  for (std::size_t i = 0; i < s.Entries().size(); ++i) {
    const SystemEntry& a = s.Entries()[i];
    const SystemEntry& b = back.Entries()[i];
    // A root is written as its token in capitals.
    const bool sameText0 = a.root == RegistryRoot::None ? a.text[0] == b.text[0] : a.root == b.root;
    if (!sameText0 || a.text[1] != b.text[1] || a.text[2] != b.text[2] || a.text[3] != b.text[3] ||
        flagsDiffer(a.flags, b.flags))
      return "entry " + std::to_string(i) + " " + a.text[2];
  }
  if (back.Tokens().size() != s.Tokens().size()) return "token count";
  for (std::size_t i = 0; i < s.Tokens().size(); ++i) {
    const ScriptToken& a = s.Tokens()[i];
    const ScriptToken& b = back.Tokens()[i];
    // A "!" value names a file and is expanded again when read.
    if (a.name != b.name || (a.value.rfind('!', 0) != 0 && a.value != b.value))
      return "token " + std::to_string(i) + " " + a.name;
  }
  return {};
}

}  // namespace orbi::setup::testing
