// Private profile (INI) files: "[section]" lines and "key=value" lines. Sections and keys
// compare without regard to ASCII case; lines the functions do not understand survive a
// rewrite. A bare file name lies in the Windows directory (orbi::WindowsDirectory()). Every
// call reads the file anew; a write replaces the whole file through a temporary file renamed
// over it, so the old file stays whole until the new one is complete. Files over
// kProfileMaxFileBytes and lines over kProfileMaxLineBytes are refused (read as absent; a
// write to such a file fails and leaves it alone).
//
// Struct values are the bytes in uppercase hexadecimal followed by one checksum byte (the
// byte sum mod 256), also in hexadecimal; a stored value of another size or with a wrong
// checksum is refused.
//
// Any thread; no locking between processes (the last writer wins).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/base.h"

inline constexpr std::size_t kProfileMaxFileBytes = 1u << 20;
inline constexpr std::size_t kProfileMaxLineBytes = 16u << 10;
// Largest struct value: its text fills one line.
inline constexpr UINT kProfileMaxStructBytes = (kProfileMaxLineBytes - 256) / 2 - 1;

// The integer at the start of the value (optional sign, decimal digits); `fallback` when the
// section or key is missing or the value starts with no digit.
UINT GetPrivateProfileIntA(const char* section, const char* key, int fallback, const char* file);
// Copies the value (or `fallback`, "" for null) into `buffer`, cut to size - 1 bytes and
// terminated; returns the bytes copied. Section and key are required (0 and an empty
// buffer otherwise).
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* fallback, char* buffer,
                               DWORD size, const char* file);
// Sets the value; a null value removes the key, a null key the whole section. FALSE when
// the file cannot be read or written, or the name, key or value is unusable (a line break in
// it, "=" or "]" in a key, a line over the limit).
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file);
// Reads `size` bytes stored by WritePrivateProfileStructA; FALSE (buffer untouched) when the
// value is missing, of another size, not hexadecimal or its checksum does not match.
BOOL GetPrivateProfileStructA(const char* section, const char* key, void* data, UINT size, const char* file);
// Stores `size` bytes (1..kProfileMaxStructBytes) as hexadecimal and a checksum; a null data
// pointer removes the key.
BOOL WritePrivateProfileStructA(const char* section, const char* key, const void* data, UINT size, const char* file);

// The section's lines but blank ones, as they stand (without line ends), each followed by a
// zero byte, and one more zero after the last; cut to fit `size` as Win32 cuts them. Returns
// the bytes copied without the last zero (size - 2 when cut).
DWORD GetPrivateProfileSectionA(const char* section, char* buffer, DWORD size, const char* file);
// Replaces the section's lines with `lines` (zero-terminated texts, one more zero after the
// last; null or empty: no lines), keeping the blank lines that end it; a missing section is
// added at the end. FALSE as WritePrivateProfileStringA.
BOOL WritePrivateProfileSectionA(const char* section, const char* lines, const char* file);

namespace orbi::profile {
// The file a profile name stands for: a bare name in the Windows directory, a path as given.
std::string ProfilePath(const char* file);

// The C++ face: nothing is cut to a buffer.
// The value of `key`; false (value emptied) when the file, section or key is missing.
bool ReadString(const char* file, const char* section, const char* key, std::string& value);
// The section's lines but blank ones, as GetPrivateProfileSectionA gives them; false (lines
// emptied) when the file or section is missing.
bool ReadSection(const char* file, const char* section, std::vector<std::string>& lines);
// As WritePrivateProfileSectionA.
bool WriteSection(const char* file, const char* section, const std::vector<std::string>& lines);
}  // namespace orbi::profile
