// Text ids of the diagnostics, checklist, wizard, upgrader; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
