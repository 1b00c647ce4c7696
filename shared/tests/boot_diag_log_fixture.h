// Reading registry keys back in the breadcrumb log's tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace orbi::testing {

// One value of a key: a DWORD, a text (stored with its terminator) or other bytes.
struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    DWORD number = 0;
    std::string text;
    std::vector<BYTE> bytes;

    static RegValue Dword(std::string name, DWORD value) { return {std::move(name), REG_DWORD, value, {}, {}}; }
    static RegValue Text(std::string name, std::string text) { return {std::move(name), REG_SZ, 0, std::move(text), {}}; }
    bool operator==(const RegValue&) const = default;
};

inline void PrintTo(const RegValue& v, std::ostream* os)
{
    *os << "{" << v.name << ", type " << v.type << ", " << v.number << ", \"" << v.text << "\", " << v.bytes.size()
        << " bytes}";
}

inline bool KeyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The values of a key in enumeration order. A text must be stored with exactly one
// terminator; otherwise it is reported as bytes.
inline std::vector<RegValue> Values(const std::string& path)
{
    std::vector<RegValue> out;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        char name[1024];
        std::vector<BYTE> data(4096);
        DWORD nameSize = sizeof name, dataSize = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValue(key, i, name, &nameSize, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS)
            break;
        data.resize(dataSize);
        RegValue v{name, type, 0, {}, {}};
        if (type == REG_DWORD && dataSize == 4)
            v.number = static_cast<DWORD>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
        else if (type == REG_SZ && dataSize > 0 && data.back() == 0 &&
                 std::string(data.begin(), data.end() - 1).find('\0') == std::string::npos)
            v.text.assign(data.begin(), data.end() - 1);
        else
            v.bytes = data;
        out.push_back(std::move(v));
    }
    RegCloseKey(key);
    return out;
}

}  // namespace orbi::testing
