// Text ids of the performance file; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
