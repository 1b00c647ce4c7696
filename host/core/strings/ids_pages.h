// Text ids of the loaded instruments, capture, Distributed Wave; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
