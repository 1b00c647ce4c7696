// Text ids of the first-run checklist, configuration wizard and configuration pages; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
