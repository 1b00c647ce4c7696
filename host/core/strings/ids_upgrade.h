// Text ids of the instrument file upgrader; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
