// The main program's texts by number: one table holding every text its windows show.
// Windows and dialogs ask it by id; a text without an entry is empty.
#pragma once

#include <string>

#include "platform/base/base.h"

namespace orbi::host {

// Texts the system shows without a number of its own take ids from 63000 up.
inline constexpr UINT IDS_LINK_OPEN_FAILED = 63000;  // a link the desktop cannot open

// The process's table (built on first use; read-only afterwards, any thread).
const orbi::StringTable& HostStrings();

// The text of `id`, or an empty string.
const std::string& HostString(UINT id);

}  // namespace orbi::host
