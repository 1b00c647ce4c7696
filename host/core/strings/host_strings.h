// The main program's texts by number: one table holding every text its windows show.
// Windows and dialogs ask it by id; a text without an entry is empty.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/base.h"
#include "host/core/strings/ids_app.h"
#include "host/core/strings/ids_perf.h"
#include "host/core/strings/ids_doc.h"
#include "host/core/strings/ids_comp.h"
#include "host/core/strings/ids_ports.h"
#include "host/core/strings/ids_midimix.h"
#include "host/core/strings/ids_pages.h"
#include "host/core/strings/ids_dsp.h"
#include "host/core/strings/ids_settings.h"
#include "host/core/strings/ids_diag.h"
#include "host/core/strings/ids_firstrun.h"
#include "host/core/strings/ids_upgrade.h"
#include "host/core/strings/ids_dbmgr.h"

namespace orbi::host {

// Texts the system shows without a number of its own take ids from 63000 up.
inline constexpr UINT IDS_LINK_OPEN_FAILED = 63000;  // a link the desktop cannot open
inline constexpr UINT IDS_APP_CAPTION = 63001;       // message box caption
inline constexpr UINT IDS_ERROR_CODE = 63002;        // format: engine code, text
inline constexpr UINT IDS_WARNING_CODE = 63003;      // format: host code, text
inline constexpr UINT IDS_LOAD_PROGRESS = 63004;     // format: number, count, instrument name
inline constexpr UINT IDS_LOAD_CANCELING = 63005;    // the batch dialog while a cancel takes effect

// Engine error texts (the string id is also the help id).
inline constexpr UINT IDS_FILE_NOT_VALID = 13;
inline constexpr UINT IDS_FILE_TOO_OLD = 14;
inline constexpr UINT IDS_FILE_NOT_FOUND = 15;
inline constexpr UINT IDS_NO_MEMORY_FOR_INSTRUMENT = 16;
inline constexpr UINT IDS_FILE_PROBLEM = 17;
inline constexpr UINT IDS_HW_NOT_RESPONDING = 19;
inline constexpr UINT IDS_HW_NOT_ENABLED = 20;
inline constexpr UINT IDS_HW_FILE_MISSING = 21;
inline constexpr UINT IDS_HW_IN_USE_RESET = 24;
inline constexpr UINT IDS_HW_CORRUPTED = 25;
inline constexpr UINT IDS_HW_NO_CARD = 27;
inline constexpr UINT IDS_SYNTH_NOT_LOADED = 29;
inline constexpr UINT IDS_DRIVERS_NOT_INITIALIZED = 30;
inline constexpr UINT IDS_UNKNOWN_ERROR = 32;
inline constexpr UINT IDS_LEGACY_RIVERLINK = 33;
inline constexpr UINT IDS_CAPTURE_NOT_INITIALIZED = 62062;
inline constexpr UINT IDS_DOWNLOAD_FAILED_VERIFY = 62135;
inline constexpr UINT IDS_SAMPLER_IN_USE = 62136;
inline constexpr UINT IDS_DOWNLOAD_NO_MEMORY = 62154;
inline constexpr UINT IDS_FILE_TOO_NEW = 62155;
inline constexpr UINT IDS_ENGINE_SERVER_NOT_RUNNING = 62900;  // no message server runs for this user
inline constexpr UINT IDS_LOAD_SERVER_NOT_RUNNING = 62901;    // a load found no message server

// Every entry as written, in the order of the files (an id written twice shows here; the
// table keeps the first).
using HostStringEntry = std::pair<UINT, std::string>;
const std::vector<HostStringEntry>& HostStringEntries();

// The process's table (built on first use; read-only afterwards, any thread).
const orbi::StringTable& HostStrings();

// The text of `id`, or an empty string.
const std::string& HostString(UINT id);

// The text of `id` used as a printf format with the arguments given.
std::string FormatHostString(UINT id, ...);

}  // namespace orbi::host
