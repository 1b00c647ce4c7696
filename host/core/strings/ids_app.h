// Text ids of the application, main frame, splash; included by host_strings.h.
#pragma once

namespace orbi::host {

inline constexpr UINT IDS_APP_UNCLEAN_EXIT = 62137;          // offer of diagnostic mode after a crash
inline constexpr UINT IDS_APP_INIT_FAILED = 62138;           // offer of diagnostic mode after a failed start
inline constexpr UINT IDS_APP_DEFAULT_PERF_EXISTS = 62140;   // overwrite the default performance?
inline constexpr UINT IDS_APP_RESET_ON_EXIT = 62146;         // the editor holds the engine: reset on exit?
inline constexpr UINT IDS_APP_PROGRAM_MISSING = 62148;       // format: path
inline constexpr UINT IDS_APP_PROGRAM_RUNNING = 62149;       // format: path
inline constexpr UINT IDS_APP_DITHER_WARNING = 62153;        // format: bit depth
inline constexpr UINT IDS_APP_ONE_COPY = 63100;              // format: path
inline constexpr UINT IDS_APP_DITHER_CAPTION = 63101;
inline constexpr UINT IDS_APP_DITHER_SUPPRESS = 63102;
inline constexpr UINT IDS_APP_ALREADY_RUNNING = 63103;       // the second start's line on its terminal
inline constexpr UINT IDS_APP_OPEN_FILTER = 63104;           // the performance file dialog's filter
inline constexpr UINT IDS_APP_COMPONENT_DOWNLOAD = 63105;    // title of a component's load
inline constexpr UINT IDS_APP_ABOUT_TITLE = 63106;
inline constexpr UINT IDS_APP_ABOUT_TEXT = 63107;            // format: version
inline constexpr UINT IDS_APP_ENGINE_BACK_REOPENED = 63108;  // changes lost with a stopped server

}  // namespace orbi::host
