// Text ids of the sound database manager; included by host_strings.h.
#pragma once

namespace orbi::host {

inline constexpr UINT IDS_DB_VERSION_OLD = 62143;   // Yes/No: rebuild a database of another version?
inline constexpr UINT IDS_DB_OPEN_ERROR = 62144;    // Yes/No: rebuild a database that does not open?
inline constexpr UINT IDS_DB_NOT_OPENED = 62145;    // OK: the database stays closed

}  // namespace orbi::host
