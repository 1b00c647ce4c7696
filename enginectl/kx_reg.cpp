/*
 * Reads and writes typed values in the one settings key, under the root the caller passes. Single
 * values go straight to the registry, while the static builders turn data into raw registry bytes
 * that WriteProfileValues stores as a group. The object keeps no state, so calls need no order.
 */
#include "enginectl/kx_reg.h"

#include <algorithm>
#include <cstring>

using namespace orbi;

CKXReg::~CKXReg() = default;

bool CKXReg::WriteProfileInt(const char*, const char* value, int data, HKEY root)
{
    // A negative number survives the cast: -1 is stored as 0xFFFFFFFF and GetProfileIntA casts it
    // back to -1.
    return value && reg::WriteDword(root, kKxSettingsKey, value, static_cast<DWORD>(data));
}

bool CKXReg::WriteProfileStringA(const char*, const char* value, const char* text, HKEY root)
{
    if (!value)
        return false;
    if (text)
        return reg::WriteString(root, kKxSettingsKey, value, text);
    HKEY key = nullptr;
    // Opens without creating, so deleting from a missing key fails, as does deleting a missing
    // value. An empty text is not null and is written as a value.
    if (RegOpenKeyEx(root, kKxSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool ok = RegDeleteValue(key, value) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

std::string CKXReg::GetProfileStringA(const char*, const char* value, const char* defaultText, HKEY root)
{
    return reg::ReadString(root, kKxSettingsKey, value ? value : "", defaultText ? defaultText : "");
}

int CKXReg::GetProfileIntA(const char*, const char* value, int defaultValue, HKEY root)
{
    return static_cast<int>(reg::ReadDword(root, kKxSettingsKey, value ? value : "", static_cast<DWORD>(defaultValue)));
}

bool CKXReg::GetProfileBinary(const char* value, BYTE* buffer, DWORD size, HKEY root)
{
    std::vector<BYTE> data;
    if (!value || !buffer || !reg::ReadBinary(root, kKxSettingsKey, value, data))
        return false;
    // Copies the smaller of the two sizes and does not report it: a stored value of 4 bytes leaves
    // the last 12 of a 16-byte buffer untouched.
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), size), buffer);
    return true;
}

bool CKXReg::WriteProfileBinary(const char* value, const BYTE* buffer, DWORD size, HKEY root)
{
    HKEY key = nullptr;
    // The null checks come before the open, so a refused call never leaves a key to close.
    if (!value || !buffer || RegOpenKeyEx(root, kKxSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueEx(key, value, 0, REG_BINARY, buffer, size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool CKXReg::WriteProfileValues(const std::vector<reg::Value>& values, HKEY root)
{
    return reg::WriteValues(root, kKxSettingsKey, values);
}

reg::Value CKXReg::IntValue(const char* name, int data)
{
    reg::Value v{name, REG_DWORD, std::vector<BYTE>(4)};
    std::memcpy(v.data.data(), &data, 4);
    return v;
}

reg::Value CKXReg::StringValue(const char* name, const std::string& text)
{
    reg::Value v{name, REG_SZ, std::vector<BYTE>(text.begin(), text.end())};
    // The zero is part of the stored data of a REG_SZ, so "abc" takes 4 bytes.
    v.data.push_back(0);
    return v;
}

reg::Value CKXReg::BinaryValue(const char* name, const BYTE* data, DWORD size)
{
    return reg::Value{name, REG_BINARY, std::vector<BYTE>(data, data + size)};
}
