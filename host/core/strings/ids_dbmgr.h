// Text ids of the sound database manager; included by host_strings.h.
#pragma once

namespace orbi::host {

inline constexpr UINT IDS_DB_VERSION_OLD = 62143;   // Yes/No: rebuild a database of another version?
inline constexpr UINT IDS_DB_OPEN_ERROR = 62144;    // Yes/No: rebuild a database that does not open?
inline constexpr UINT IDS_DB_NOT_OPENED = 62145;    // OK: the database stays closed
inline constexpr UINT IDS_DB_DAMAGED_RESTORED = 63980;  // OK: a damaged file replaced by its backup
inline constexpr UINT IDS_DB_DAMAGED_REBUILT = 63981;   // OK: a damaged file without a backup made anew
inline constexpr UINT IDS_DB_BUILD_UNFINISHED = 63982;  // Yes/No: complete a build that did not finish?
inline constexpr UINT IDS_DB_WRITE_LOCKED = 63983;      // OK, format: count, first path; kept for F5
inline constexpr UINT IDS_DB_WRITE_LOST = 63984;        // OK, format: count, first path; not kept
inline constexpr UINT IDS_DB_DAMAGED_EMPTY = 63985;     // OK: a damaged file made anew, its build not run
inline constexpr UINT IDS_DB_DAMAGED_NOTICE = 63986;    // the build prompt's lead after a damaged file
inline constexpr UINT IDS_DB_OPEN_NO_ROOM = 63987;      // OK, format: the database's folder; not opened

}  // namespace orbi::host
