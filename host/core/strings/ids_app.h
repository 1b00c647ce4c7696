// Text ids of the application, main frame, splash; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
