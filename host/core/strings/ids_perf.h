// Text ids of the performance file; included by host_strings.h.
#pragma once

namespace orbi::host {

inline constexpr UINT IDS_PERF_NO_DATABASE = 62141;      // instruments neither saved nor loaded
inline constexpr UINT IDS_PERF_OLD_INCOMPATIBLE = 62142; // a ".prf" file below format 5
inline constexpr UINT IDS_PERF_OPEN_FAILED = 62150;
// Texts without a number of their own.
inline constexpr UINT IDS_PERF_UNABLE_TO = 63160;         // format: operation, path
inline constexpr UINT IDS_PERF_PRE_RELEASE = 63161;       // format: path
inline constexpr UINT IDS_PERF_OP_CREATE = 63162;
inline constexpr UINT IDS_PERF_OP_WRITE = 63163;
inline constexpr UINT IDS_PERF_REPLACE_CONVERTED = 63164; // format: path of the converted file

}  // namespace orbi::host
