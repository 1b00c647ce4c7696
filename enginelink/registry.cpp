/*
 * Reads and writes registry values as DWORDs, strings and raw bytes, opening and closing the key
 * within each call so that no handle or other state outlives it. DWORD access under any root
 * funnels through QueryDword and SetDword, while the user variants fix the root at
 * HKEY_CURRENT_USER. Writes through OpenKey need an existing key and otherwise store nothing;
 * RlWriteBinary creates its key. The path check at the end stands apart: no reader or writer here
 * calls it.
 */
#include "enginelink/rl_registry.h"

#include <cstring>
#include <string>

namespace orbi::rl {
namespace {

// A key opened with the plain open call, closed when it goes.
class OpenKey {
public:
    OpenKey(HKEY root, const char* subKey, REGSAM sam)
    {
        // A failed open leaves m_key null, which callers test through get() and the destructor
        // skips.
        if (RegOpenKeyEx(root, subKey ? subKey : "", 0, sam, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~OpenKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // A copy would close the same handle twice.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// On failure *out is left untouched, so callers supply their own fallback.
bool QueryDword(HKEY root, const char* subKey, const char* value, DWORD* out)
{
    OpenKey key(root, subKey, KEY_READ);
    if (!key.get())
        return false;
    DWORD type = 0, data = 0, size = sizeof data;
    // The type is checked as well as the size, since a four-byte value of another type would also
    // fit.
    if (RegQueryValueEx(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return false;
    *out = data;
    return true;
}

void SetDword(HKEY root, const char* subKey, const char* value, DWORD data)
{
    OpenKey key(root, subKey, KEY_WRITE);
    if (key.get())
        RegSetValueEx(key.get(), value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

}  // namespace

// A result of 0 means either a stored 0 or no readable DWORD.
DWORD RlReadUserDword(const char* subKey, const char* value)
{
    DWORD data = 0;
    return QueryDword(HKEY_CURRENT_USER, subKey, value, &data) ? data : 0;
}

DWORD RlWriteUserDword(const char* subKey, const char* value, DWORD data)
{
    SetDword(HKEY_CURRENT_USER, subKey, value, data);
    return data;
}

void RlReadUserString(const char* subKey, const char* value, char* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return;
    std::memset(buffer, 0, size);
    OpenKey key(HKEY_CURRENT_USER, subKey, KEY_READ);
    if (!key.get())
        return;
    // One byte is held back for the terminator, as stored strings may lack one: with size 16, at
    // most 15 bytes are accepted, and a longer value ends as an empty string, not a cut one.
    DWORD type = 0, length = size - 1;
    if (RegQueryValueEx(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length) != ERROR_SUCCESS ||
        type != REG_SZ)
        std::memset(buffer, 0, size);
    buffer[size - 1] = '\0';
}

void RlWriteUserString(const char* subKey, const char* value, const char* text, DWORD length)
{
    OpenKey key(HKEY_CURRENT_USER, subKey, KEY_WRITE);
    if (!key.get() || !text)
        return;
    // Stops at the first null or at length; "abc" with length 2 stores "ab" plus its terminator, 3
    // bytes.
    const std::string data(text, strnlen(text, length));
    RegSetValueEx(key.get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                  static_cast<DWORD>(data.size() + 1));
}

DWORD RlReadDword(HKEY root, const char* subKey, const char* value, DWORD defaultValue)
{
    DWORD data = 0;
    return QueryDword(root, subKey, value, &data) ? data : defaultValue;
}

void RlWriteDword(HKEY root, const char* subKey, const char* value, DWORD data) { SetDword(root, subKey, value, data); }

DWORD RlReadBinary(HKEY root, const char* subKey, const char* value, void* buffer, DWORD size)
{
    OpenKey key(root, subKey, KEY_READ);
    if (!key.get() || !buffer)
        return 0;
    DWORD type = 0, needed = 0;
    // The first query only learns the stored size, so a value larger than the caller's buffer can
    // still be fetched and cut.
    if (RegQueryValueEx(key.get(), value, nullptr, &type, nullptr, &needed) != ERROR_SUCCESS)
        return 0;
    std::string data(needed, '\0');
    if (RegQueryValueEx(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &needed) !=
        ERROR_SUCCESS)
        return 0;
    // Six stored bytes and a size of 4 copy and return 4.
    const DWORD n = needed < size ? needed : size;
    std::memcpy(buffer, data.data(), n);
    return n;
}

BOOL RlWriteBinary(HKEY root, const char* subKey, const char* value, const void* data, DWORD size)
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(root, subKey ? subKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return FALSE;
    const LONG r = RegSetValueEx(key, value, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? TRUE : FALSE;
}

bool RlIsSafeSubKey(std::string_view path)
{
    if (path.empty() || path.front() == '\\' || path.front() == '/')
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos)
            return false;
        // The cast keeps bytes from 0x80 up, negative where char is signed, from counting as
        // control characters.
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
        if (end == std::string_view::npos)
            return true;
        // After a trailing backslash start equals the path's length, so the next part is empty and
        // the path is refused.
        start = end + 1;
    }
}

}  // namespace orbi::rl
