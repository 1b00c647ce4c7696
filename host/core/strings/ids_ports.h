// Text ids of the port panel, channel window, keyboard; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
