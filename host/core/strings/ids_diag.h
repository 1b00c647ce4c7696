// Text ids of the diagnostics panel and report; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
