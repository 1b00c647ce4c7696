// Text ids of the settings and help panels; included by host_strings.h.
#pragma once

namespace orbi::host {

inline constexpr UINT IDS_SETTINGS_BROWSE_TITLE = 63440;      // the program file dialog's title
inline constexpr UINT IDS_SETTINGS_BROWSE_FILTER = 63441;     // its filter, parts split by '|'
inline constexpr UINT IDS_SETTINGS_MONITOR_CONFIRM = 63442;   // switching file monitoring off?
inline constexpr UINT IDS_SETTINGS_SPY_NO_VERSION = 63443;
inline constexpr UINT IDS_SETTINGS_SPY_WRONG_VERSION = 63444; // format: version, expected version
inline constexpr UINT IDS_SETTINGS_SPY_AFTER_REBOOT = 63445;  // format: "enabled" or "disabled"
inline constexpr UINT IDS_SETTINGS_NO_DATABASE = 63446;       // Rebuild and Advanced without a database
inline constexpr UINT IDS_SETTINGS_ZRIF_YES = 63447;
inline constexpr UINT IDS_SETTINGS_ZRIF_NO = 63448;

}  // namespace orbi::host
