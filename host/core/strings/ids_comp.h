// Text ids of the navigation, components, host services; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
