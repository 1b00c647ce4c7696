// Text ids of the diagnostics panel and report; included by host_strings.h.
#pragma once

namespace orbi::host {

inline constexpr UINT IDS_DIAG_INTRO = 63800;        // the page's first text
inline constexpr UINT IDS_DIAG_INSTRUCTION = 63801;  // what to do, with technical support's e-mail address
inline constexpr UINT IDS_DIAG_COPY_HINT = 63802;    // how to copy the report into an e-mail

}  // namespace orbi::host
