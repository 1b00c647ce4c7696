/*
 * Links accelerator entries by command, turns them into menu item text, and matches typed
 * characters against item mnemonics. AcceleratorChains must be built first; AppendAcceleratorText
 * then walks a command's chain through EntriesOf and names the keys with VirtualKeyName. On the
 * typing side, FindMnemonic and MatchMenuChar both compare upper-cased characters through
 * MnemonicOf, the first returning a position and the second also deciding between executing and
 * selecting.
 */
#include "host/core/ui/rules/menu_rules.h"

#include <cctype>
#include <cstdio>

namespace orbi::host {

void AcceleratorChains::Build(const AcceleratorTable& table)
{
    Clear();
    m_entries = table;
    m_links.assign(table.size(), 0);
    // m_last holds the latest index seen for each command, so it supplies the distance back during
    // the loop and the chain's starting point afterwards. Commands 5, 7, 5 give links 0, 0, 2, and
    // EntriesOf(5) returns entry 2, then entry 0.
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto it = m_last.find(table[i].command);
        if (it != m_last.end())
            m_links[i] = static_cast<WORD>(i - it->second);
        m_last[table[i].command] = i;
    }
}

void AcceleratorChains::Clear()
{
    m_entries.clear();
    m_links.clear();
    m_last.clear();
}

std::vector<AccelEntry> AcceleratorChains::EntriesOf(WORD command) const
{
    std::vector<AccelEntry> out;
    auto it = m_last.find(command);
    if (it == m_last.end())
        return out;
    std::size_t i = it->second;
    for (;;) {
        out.push_back(m_entries[i]);
        const WORD link = m_links[i];
        // Link 0 marks the command's first entry. A link larger than i would wrap the unsigned
        // index, so it ends the walk too.
        if (link == 0 || link > i)
            break;
        i -= link;
    }
    return out;
}

std::string VirtualKeyName(WORD vk)
{
    // Virtual-key codes of digits and letters equal their ASCII characters, so the code itself is
    // the name.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return std::string(1, static_cast<char>(vk));
    if (vk >= 0x70 && vk <= 0x87)  // F1 to F24
        return "F" + std::to_string(vk - 0x70 + 1);
    if (vk >= 0x60 && vk <= 0x69)  // the number pad's digits
        return "Num " + std::to_string(vk - 0x60);
    switch (vk) {
    case 0x08: return "Backspace";
    case 0x09: return "Tab";
    case 0x0D: return "Enter";
    case 0x13: return "Pause";
    case 0x14: return "Caps Lock";
    case 0x1B: return "Esc";
    case 0x20: return "Space";
    case 0x21: return "Page Up";
    case 0x22: return "Page Down";
    case 0x23: return "End";
    case 0x24: return "Home";
    case 0x25: return "Left";
    case 0x26: return "Up";
    case 0x27: return "Right";
    case 0x28: return "Down";
    case 0x2C: return "Print Screen";
    case 0x2D: return "Insert";
    case 0x2E: return "Delete";
    case 0x6A: return "Num *";
    case 0x6B: return "Num +";
    case 0x6D: return "Num -";
    case 0x6E: return "Num Del";
    case 0x6F: return "Num /";
    case 0x90: return "Num Lock";
    case 0x91: return "Scroll Lock";
    case 0xBA: return ";";
    case 0xBB: return "=";
    case 0xBC: return ",";
    case 0xBD: return "-";
    case 0xBE: return ".";
    case 0xBF: return "/";
    case 0xC0: return "`";
    case 0xDB: return "[";
    case 0xDC: return "\\";
    case 0xDD: return "]";
    case 0xDE: return "'";
    default: break;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "Key %u", static_cast<unsigned>(vk));
    return buffer;
}

std::string AppendAcceleratorText(std::string_view text, WORD command, const AcceleratorChains& chains)
{
    std::string out(text);
    const std::size_t tab = out.find('\t');
    // Cutting the old accelerator part keeps repeated calls from piling up text: "Open\tCtrl+O"
    // goes back to "Open" before the current keys are added.
    if (tab != std::string::npos && tab != 0)
        out.resize(tab);
    bool first = true;
    for (const AccelEntry& e : chains.EntriesOf(command)) {
        out += first ? "\t" : ", ";
        first = false;
        if (e.flags & FALT)
            out += "Alt+";
        if (e.flags & FCONTROL)
            out += "Ctrl+";
        if (e.flags & FSHIFT)
            out += "Shift+";
        if (e.flags & FVIRTKEY)
            out += VirtualKeyName(e.key);
        else
            out += static_cast<char>(e.key);
    }
    return out;
}

char MnemonicOf(std::string_view text)
{
    // Stopping one short of the end ignores a trailing '&' and makes text[i + 1] valid; writing
    // the bound as i + 1 also copes with empty text. In "R&&D &Tools" the pair is skipped and the
    // result is 'T'.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    }
    return 0;
}

int FindMnemonic(const std::vector<std::string>& texts, char ch)
{
    const char want = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // MnemonicOf returns 0 for a text without a mnemonic, so a zero character would otherwise
    // match the first such text.
    if (want == 0)
        return -1;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (MnemonicOf(texts[i]) == want)
            return static_cast<int>(i);
    return -1;
}

MenuCharResult MatchMenuChar(const std::vector<std::string>& texts, char ch, int highlighted)
{
    const char want = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::vector<int> matches;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (want != 0 && MnemonicOf(texts[i]) == want)
            matches.push_back(static_cast<int>(i));
    MenuCharResult result;
    if (matches.empty())
        return result;
    if (matches.size() == 1) {
        result.kind = MenuCharResult::kExecute;
        result.position = matches.front();
        return result;
    }
    // The first match is the fallback for wrapping. With matches at 1 and 4, highlighted 1 moves
    // to 4, and highlighted 4 finds nothing later and returns to 1.
    result.kind = MenuCharResult::kSelect;
    result.position = matches.front();
    for (int m : matches)
        if (m > highlighted) {
            result.position = m;
            break;
        }
    return result;
}

}  // namespace orbi::host
