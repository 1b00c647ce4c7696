// Text ids of the document, main view, panes, status pane; included by host_strings.h.
#pragma once

namespace orbi::host {

}  // namespace orbi::host
