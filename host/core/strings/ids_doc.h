// Text ids of the document, main view, panes, status pane; included by host_strings.h.
#pragma once

namespace orbi::host {

inline constexpr UINT IDS_DOC_SAVE_CHANGES = 63950;  // format: document name
inline constexpr UINT IDS_DOC_TEMPLATE = 107;        // the document type's description

}  // namespace orbi::host
