// The registry: two roots (machine and current user), each one SQLite database under
// $ORBI_HOME/registry, safe for several processes. Keys and value names are compared
// without regard to case and stored as first written; keys and values enumerate in
// insertion order; every write is durable when the call returns. The databases are
// 0600 in a 0700 folder; while the state folder is refused (HomeDirectory), every call
// fails with ERROR_ACCESS_DENIED and nothing in it is read or written.
//
// Two faces: the Win32-style calls of user-mode code, and the kernel-style reads and
// writes the drivers use with absolute paths ("\Registry\Machine\SOFTWARE\...").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/base.h"

struct RegKeyObject;
using HKEY = RegKeyObject*;
using REGSAM = DWORD;

// Predefined roots. Only these two exist; other predefined values are refused.
extern HKEY const HKEY_LOCAL_MACHINE;
extern HKEY const HKEY_CURRENT_USER;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Access masks are accepted for source compatibility; a process has full access to its own roots.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Type restrictions of RegGetValue.
inline constexpr DWORD RRF_RT_REG_NONE = 0x01;
inline constexpr DWORD RRF_RT_REG_SZ = 0x02;
inline constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x04;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x08;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x10;
inline constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x20;
inline constexpr DWORD RRF_RT_ANY = 0xFFFF;

// --- Win32 face -------------------------------------------------------------------
// Results are ERROR_* codes. Sub-key paths use '\' between names; "" names the key itself.

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM sam,
                    void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// Reads a value. With data null, reports its type and size. A buffer too small gives
// ERROR_MORE_DATA and the needed size. An absent value gives ERROR_FILE_NOT_FOUND.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// Reads a value of a sub-key with a type restriction (RRF_RT_*): a value of another
// type, or a REG_DWORD that is not 4 bytes, reads as absent (ERROR_FILE_NOT_FOUND).
LONG RegGetValue(HKEY key, const char* subKey, const char* valueName, DWORD flags, DWORD* type, void* data,
                 DWORD* size);
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValue(HKEY key, const char* valueName);
// Deletes a sub-key that has no sub-keys of its own (ERROR_ACCESS_DENIED otherwise).
// A root itself is never deleted.
LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes a sub-key with everything below it. subKey must name a key below `key`.
LONG RegDeleteTree(HKEY key, const char* subKey);
// Enumerates sub-keys and values in insertion order; ERROR_NO_MORE_ITEMS past the end.
// nameSize: in, the buffer's size; out, the name's length without terminator.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* keyClass,
                  DWORD* classSize, void* lastWriteTime);
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* dataSize);
// Counts of sub-keys and values, and the longest sub-key name, value name and value data.
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen);

namespace orbi::reg {

// A key opened by the caller, closed on every path.
class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : m_key(key) {}
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* Out() { return &m_key; }
    HKEY Get() const { return m_key; }
    operator HKEY() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Convenience reads with a default that applies when the key or value is absent or of
// another type; writes create the key as needed and return true on success.
DWORD ReadDword(HKEY root, std::string_view key, std::string_view value, DWORD defaultValue);
std::string ReadString(HKEY root, std::string_view key, std::string_view value, std::string_view defaultValue);
bool ReadBinary(HKEY root, std::string_view key, std::string_view value, std::vector<BYTE>& data);
std::vector<std::string> ReadMultiString(HKEY root, std::string_view key, std::string_view value);
bool WriteDword(HKEY root, std::string_view key, std::string_view value, DWORD data);
bool WriteString(HKEY root, std::string_view key, std::string_view value, std::string_view data);
bool WriteBinary(HKEY root, std::string_view key, std::string_view value, const void* data, std::size_t size);
bool WriteMultiString(HKEY root, std::string_view key, std::string_view value, const std::vector<std::string>& data);

// Several values of one key written together: all of them, or (on any failure) none.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
bool WriteValues(HKEY root, std::string_view key, const std::vector<Value>& values);

// Whether this process may write the machine root (false: a user without the rights to
// change machine settings). Refused writes answer ERROR_ACCESS_DENIED (false from the
// convenience writes); reads and opening keys for reading go on. The kernel face is not
// affected. Writable unless the process says otherwise.
void SetMachineRootWritable(bool writable);

// A feed of the writes to one root by any process: a non-blocking descriptor (inotify on the
// databases' folder) that becomes readable when a database file changes; -1 when the folder
// cannot be watched. Close it with close(). RootChanged drains what is waiting and says
// whether any of it was a write to `root`'s database (reads write nothing there).
int OpenChangeFeed();
bool RootChanged(int feed, HKEY root);

// --- Kernel face ------------------------------------------------------------------
// Absolute key paths: "\Registry\Machine\<key>" or "\Registry\User\<key>" (case-insensitive).

// STATUS_OBJECT_NAME_NOT_FOUND when the key or value is absent.
NTSTATUS KernelQueryValue(std::string_view keyPath, std::string_view valueName, DWORD* type,
                          std::vector<BYTE>* data);
// A REG_DWORD of 4 bytes; any other type or size reads as absent.
NTSTATUS KernelQueryDword(std::string_view keyPath, std::string_view valueName, DWORD* value);
NTSTATUS KernelSetValue(std::string_view keyPath, std::string_view valueName, DWORD type, const void* data,
                        std::size_t size);

}  // namespace orbi::reg
