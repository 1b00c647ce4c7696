// Text ids of the first-run checklist, configuration wizard and configuration pages; included by host_strings.h.
#pragma once

namespace orbi::host {

inline constexpr UINT IDS_FIRSTRUN_STEPS = 62055;          // the checklist's steps, each ended by a line feed
inline constexpr UINT IDS_FIRSTRUN_WIZARD_TITLE = 62056;
inline constexpr UINT IDS_FIRSTRUN_CONFIG_TITLE = 62058;   // the "&Configure..." sheet
inline constexpr UINT IDS_FIRSTRUN_BROWSE_TITLE = 62059;
inline constexpr UINT IDS_FIRSTRUN_BROWSE_FILTER = 62060;  // parts split by '|'
inline constexpr UINT IDS_FIRSTRUN_NO_HARDWARE = 63850;    // the routing page without a hardware layer
inline constexpr UINT IDS_FIRSTRUN_STARTUP_TITLE = 63851;  // the checklist window's text

}  // namespace orbi::host
