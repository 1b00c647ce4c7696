// The diagnostic log crvdiag.log in the "Windows directory" ($ORBI_HOME), shared with the
// message server, and the library's string table. Lines end in "\r\n" as the log's readers
// expect. Every process may append; each line goes out in one append.
#pragma once

#include <string>

#include "platform/base/base.h"

namespace orbi::rl {

// String table ids.
inline constexpr UINT IDS_ERROR_INITRIVLINK = 532;
inline constexpr UINT IDS_ERROR_KEDRIVERINIT = 533;
inline constexpr UINT IDS_ERROR_ALLOCATEOBJ = 534;
inline constexpr UINT IDS_PROGRESS_USERMODEINIT = 788;
inline constexpr UINT IDS_PROGRESS_ALLOCATEOBJ = 789;
inline constexpr UINT IDS_PROGRESS_KEDRIVERINIT = 790;
inline constexpr UINT IDS_PROGRESS_INITRIVLINK = 791;
inline constexpr UINT IDS_CONFIGURATION_KEY = 5000;
inline constexpr UINT IDS_LIBRARY_PATH = 5001;
inline constexpr UINT IDS_WARNINGS = 5002;

inline constexpr int kLogError = 1;
inline constexpr int kLogProgress = 2;

inline constexpr const char* kLogFileName = "crvdiag.log";
inline constexpr const char* kLogHeader = ">>>>>>>>>>>>>>>> Corvane Log <<<<<<<<<<<<<<<<<<<<<<\r\n\r\n";

const StringTable& RlStrings();
std::string RlLogPath();

// An event line with the text of string `id`, unless AlertUser (HKCU
// "SOFTWARE\Halden\Riverlink", default 1) is 0. A log that does not exist yet starts with
// the header line.
void RlLogEvent(UINT id, int kind);
// A formatted line (at most 1,024 characters), whatever AlertUser says; a log that does not
// exist yet starts without header.
void RlLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orbi::rl
