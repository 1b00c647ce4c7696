// A desktop entry's Exec line read back as a desktop reads it, for the tests of the entries
// the installs write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbi::testing {

// The value of `key` in an entry's text as written; nullopt when no line sets it.
inline std::optional<std::string> DesktopEntryKey(const std::string& entry, std::string_view key)
{
    const std::string start = "\n" + std::string(key) + "=";
    const std::size_t at = entry.find(start);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t from = at + start.size();
    return entry.substr(from, entry.find('\n', from) - from);
}

// The arguments of an Exec value: first the escapes of a string value ("\s", "\n", "\t",
// "\r", "\\"), then words at blanks, a word in double quotes as a whole taking '"', '`',
// '$' and '\' after a backslash; "%%" is one '%', another field code stays as written.
// Nullopt where the value breaks those rules: an unknown escape, a reserved character
// outside quotes, a quote that does not enclose a whole word.
inline std::optional<std::vector<std::string>> DesktopExecWords(std::string_view value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            text += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        const std::string_view from = "sntr\\", to = " \n\t\r\\";
        const std::size_t k = from.find(value[i]);
        if (k == std::string_view::npos)
            return std::nullopt;
        text += to[k];
    }
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> words;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i == text.size())
                    return std::nullopt;
                if (text[i] == '"')
                    break;
                if (text[i] == '\\' &&
                    (++i == text.size() || std::string_view("\"`$\\").find(text[i]) == std::string_view::npos))
                    return std::nullopt;
                word += text[i];
            }
            if (++i < text.size() && text[i] != ' ')
                return std::nullopt;
        } else {
            for (; i < text.size() && text[i] != ' '; ++i) {
                if (kReserved.find(text[i]) != std::string_view::npos)
                    return std::nullopt;
                word += text[i];
            }
        }
        std::string argument;
        for (std::size_t k = 0; k < word.size(); ++k) {
            argument += word[k];
            if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%')
                ++k;
        }
        words.push_back(argument);
    }
    return words;
}

}  // namespace orbi::testing
