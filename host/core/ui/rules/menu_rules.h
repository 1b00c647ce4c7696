// Menu rules as plain functions: accelerator tables and the text they add to menu items,
// key names, mnemonics, and the typed-character match of open menus.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/base.h"

namespace orbi::host {

// Accelerator flags.
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;

// One entry of an accelerator table: key (a virtual-key code with FVIRTKEY, else a
// character) and the command it sends.
struct AccelEntry {
    BYTE flags = 0;
    WORD key = 0;
    WORD command = 0;
};

using AcceleratorTable = std::vector<AccelEntry>;

// A copy of an accelerator table in which the entries of one command form a chain from
// its last entry back to its first: each entry's link is the distance back to the previous
// entry of the same command (0 for the first).
class AcceleratorChains {
public:
    void Build(const AcceleratorTable& table);
    void Clear();
    bool Empty() const { return m_entries.empty(); }
    // The command's entries, the last of the table first; empty for a command without one.
    std::vector<AccelEntry> EntriesOf(WORD command) const;
    WORD LinkAt(std::size_t index) const { return m_links.at(index); }

private:
    std::vector<AccelEntry> m_entries;
    std::vector<WORD> m_links;
    std::map<WORD, std::size_t> m_last;  // command -> index of its last entry
};

// The name of a virtual key ("Insert", "F5", "N", "Num 7"); a character key as itself.
std::string VirtualKeyName(WORD virtualKey);

// `text` cut at its first tab (unless the tab is its first character), followed by a tab
// and every accelerator of the command, the last table entry first, separated by ", ";
// each as "Alt+", "Ctrl+", "Shift+" (those its flags hold, in that order) and the key's
// name. A command without accelerators leaves the text as cut.
std::string AppendAcceleratorText(std::string_view text, WORD command, const AcceleratorChains& chains);

// The mnemonic of a text: the character after the first '&' that is not "&&", upper-cased;
// 0 when it has none.
char MnemonicOf(std::string_view text);

// The first text whose mnemonic is `ch` (compared in upper case); -1 when none.
int FindMnemonic(const std::vector<std::string>& texts, char ch);

// What typing a character in an open menu does: nothing (no item has it as mnemonic),
// execute the only item that has it, or select the next item that has it after the
// highlighted one (wrapping to the first).
struct MenuCharResult {
    enum Kind { kNone = 0, kExecute = 2, kSelect = 3 };
    Kind kind = kNone;
    int position = -1;
};
MenuCharResult MatchMenuChar(const std::vector<std::string>& texts, char ch, int highlighted);

}  // namespace orbi::host
