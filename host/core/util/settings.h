// The main program's per-user settings: values under "Software\Corvane\OrbiStudio\Settings"
// in HKEY_CURRENT_USER, read with a default at the point of use and written at once.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace orbi::host {

inline constexpr const char* kSettingsKey = "Software\\Corvane\\OrbiStudio\\Settings";

inline DWORD ReadSettingInt(std::string_view name, DWORD defaultValue)
{
    return orbi::reg::ReadDword(HKEY_CURRENT_USER, kSettingsKey, name, defaultValue);
}

inline bool WriteSettingInt(std::string_view name, DWORD value)
{
    return orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettingsKey, name, value);
}

inline std::string ReadSettingString(std::string_view name, std::string_view defaultValue)
{
    return orbi::reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, name, defaultValue);
}

inline bool WriteSettingString(std::string_view name, std::string_view value)
{
    return orbi::reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, name, value);
}

}  // namespace orbi::host
