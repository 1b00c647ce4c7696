// Text ids of the settings and help panels; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
