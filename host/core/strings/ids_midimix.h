// Text ids of the MIDI mixer, control surface; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
