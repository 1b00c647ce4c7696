// CKXReg: the library's registry values, all in one key ("SOFTWARE\Halden\Kestrel\Settings")
// under the root each call names (HKEY_LOCAL_MACHINE for the synthesizer settings,
// HKEY_CURRENT_USER for the MIDI port configuration).
#pragma once

#include <string>
#include <vector>

#include "enginectl/kxctl.h"
#include "platform/registry/registry.h"

inline constexpr const char* kKxSettingsKey = "SOFTWARE\\Halden\\Kestrel\\Settings";

class KXCTL_API CKXReg {
public:
    virtual ~CKXReg();
    // The section argument is ignored: every value lives in the settings key. Writes create
    // the key when it is missing.
    bool WriteProfileInt(const char* section, const char* value, int data, HKEY root);
    // A null text deletes the value.
    bool WriteProfileStringA(const char* section, const char* value, const char* text, HKEY root);
    std::string GetProfileStringA(const char* section, const char* value, const char* defaultText, HKEY root);
    int GetProfileIntA(const char* section, const char* value, int defaultValue, HKEY root);
    // Up to `size` bytes; the buffer is left as it is when the key or the value is missing.
    bool GetProfileBinary(const char* value, BYTE* buffer, DWORD size, HKEY root);
    // Written only when the key exists.
    bool WriteProfileBinary(const char* value, const BYTE* buffer, DWORD size, HKEY root);
    // Several values written together: all of them or, when any cannot be written (a user who
    // may not change machine settings), none.
    bool WriteProfileValues(const std::vector<orbi::reg::Value>& values, HKEY root);

    // Values for WriteProfileValues.
    static orbi::reg::Value IntValue(const char* name, int data);
    static orbi::reg::Value StringValue(const char* name, const std::string& text);
    static orbi::reg::Value BinaryValue(const char* name, const BYTE* data, DWORD size);
};
