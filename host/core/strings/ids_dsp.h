// Text ids of the DSP station windows; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
