// The registry functions every part of the link library reads and writes its settings
// through. All of them open the key with the plain open call, so the key must exist; only
// the binary writer creates it. Every key they open they close.
#pragma once

#include <string_view>

#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace orbi::rl {

// HKEY_CURRENT_USER.
DWORD RlReadUserDword(const char* subKey, const char* value);                 // 0 when missing
DWORD RlWriteUserDword(const char* subKey, const char* value, DWORD data);    // returns data
// Empties the buffer first (when size is non-zero), then reads the string into it: at most
// size - 1 bytes and a terminator; a longer value leaves it empty.
void RlReadUserString(const char* subKey, const char* value, char* buffer, DWORD size);
// REG_SZ of the text's first `length` bytes (up to its terminator).
void RlWriteUserString(const char* subKey, const char* value, const char* text, DWORD length);

// Any root.
DWORD RlReadDword(HKEY root, const char* subKey, const char* value, DWORD defaultValue);
void RlWriteDword(HKEY root, const char* subKey, const char* value, DWORD data);
// Reads up to size bytes; the bytes read (0 when missing).
DWORD RlReadBinary(HKEY root, const char* subKey, const char* value, void* buffer, DWORD size);
// Creates the key when it is missing. FALSE when the value could not be written.
BOOL RlWriteBinary(HKEY root, const char* subKey, const char* value, const void* data, DWORD size);

// Whether a key path read from a setting may be opened under a root: not empty, not
// absolute, no empty, "." or ".." component, no control character.
bool RlIsSafeSubKey(std::string_view path);

}  // namespace orbi::rl
