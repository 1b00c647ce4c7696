/*
 * Turns change-log entries into escaped text lines and works out, from registry values, where the
 * log lies and which folders the database covers. FormatLine passes both paths through EncodePath,
 * and DecodePath undoes that for one field at a time. ReadScopeName and ReadDatabaseFolders fetch
 * raw values and leave the rules to ScopeNameFrom and DatabaseFoldersFrom, which touch no
 * registry. A scope name then goes through ChangeLogPath to become a file path.
 */
#include "shared/filespy_log.h"

#include <algorithm>
#include <cctype>

#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace orbi::filespy {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// "%" has to be in the set as well, or a path that really contains "%2A" would decode to "*".
bool Escaped(char c) { return c == '%' || c == kFieldSeparator || c == '\r' || c == '\n'; }


}  // namespace

std::string EncodePath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (Escaped(c)) {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            // High digit first: "*" is 0x2A, so 2 and 10 pick "2" and "A".
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> DecodePath(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size())
            return std::nullopt;
        const int hi = orbi::HexDigitValue(field[i + 1]);
        const int lo = orbi::HexDigitValue(field[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // Steps over both digits so they are not decoded again: "%252A" gives "%2A", not "*".
        i += 2;
    }
    return out;
}

std::optional<std::string> FormatLine(std::string_view op, std::string_view path1, std::string_view path2)
{
    std::string line(op);
    line += kFieldSeparator;
    line += EncodePath(path1);
    line += kFieldSeparator;
    line += EncodePath(path2);
    line += '\n';
    // Measured after escaping, so an escaped byte counts as three. A three-letter op leaves 520
    // bytes for both encoded paths.
    if (line.size() > kMaxLineBytes)
        return std::nullopt;
    return line;
}

std::string ScopeNameFrom(std::optional<std::string_view> value)
{
    if (!value || value->size() > kScopeNameMaxChars)
        return std::string(kScopeNameDefault);
    return std::string(*value);
}

std::string ReadScopeName()
{
    HKEY key = nullptr;
    const std::string keyName(kDataBaseKey);
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ScopeNameFrom(std::nullopt);
    // Room for one character over the limit plus the zero, so a 20-character value still fits and
    // is left to the length check in ScopeNameFrom.
    char text[kScopeNameMaxChars + 2] = {};
    DWORD size = sizeof text;
    DWORD type = 0;
    const std::string valueName(kScopeNameValue);
    const LONG r = RegQueryValueEx(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ)
        return ScopeNameFrom(std::nullopt);  // absent, or too long for the buffer
    return ScopeNameFrom(PathFromField(text, size < sizeof text ? size : sizeof text));
}

DatabaseFolders DatabaseFoldersFrom(std::string_view mode, std::string_view included, std::string_view excluded)
{
    DatabaseFolders result;
    const std::string upper = AsciiUpper(mode);
    if (upper != "INCLUDE" && upper != "EXCLUDE")
        return result;
    const std::string_view list = upper == "INCLUDE" ? included : excluded;
    // "/a/|b||/c" yields "/a" and "/c"; the last pass sets at to size + 1, which ends the loop.
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find('|', at), list.size());
        std::string_view folder = list.substr(at, end - at);
        // Stops at one character so that the root folder "/" survives.
        while (folder.size() > 1 && folder.back() == '/')
            folder.remove_suffix(1);
        if (!folder.empty() && folder.front() == '/')
            result.folders.emplace_back(folder);
        at = end + 1;
    }
    // Set last, so Include or Exclude always comes with at least one folder.
    if (!result.folders.empty())
        result.mode = upper == "INCLUDE" ? DatabaseFolders::Mode::Include : DatabaseFolders::Mode::Exclude;
    return result;
}

DatabaseFolders ReadDatabaseFolders()
{
    return ReadDatabaseFolders(reg::ReadString(HKEY_CURRENT_USER, std::string(kDataBaseKey), "DBFilterDirMode", "All"));
}

DatabaseFolders ReadDatabaseFolders(std::string_view mode)
{
    const std::string key(kDataBaseKey);
    return DatabaseFoldersFrom(mode, reg::ReadString(HKEY_CURRENT_USER, key, "DBFilterDirIncl", ""),
                               reg::ReadString(HKEY_CURRENT_USER, key, "DBFilterDirExcl", ""));
}

std::string ChangeLogPath(std::string_view scopeName)
{
    if (scopeName.empty())
        return {};
    // The cast matters because isalpha is undefined for negative char values.
    const bool hasDrive = scopeName.size() >= 2 && std::isalpha(static_cast<unsigned char>(scopeName[0])) &&
                          scopeName[1] == ':';
    if (hasDrive) {
        // The drive letter is dropped, so "c:\scope" and "d:\scope" name the same file.
        std::string rest = TranslateWindowsPath(scopeName.substr(2));
        while (!rest.empty() && rest.front() == '/')
            rest.erase(rest.begin());
        return PathJoin(HomeDirectory(), rest);
    }
    std::string path = TranslateWindowsPath(scopeName);
    if (!path.empty() && path.front() == '/')
        return path;
    return PathJoin(HomeDirectory(), path);
}

}  // namespace orbi::filespy
