// Text ids of the instrument file upgrader; included by host_strings.h.
#pragma once

namespace orbi::host {

inline constexpr UINT IDS_UPGRADE_INTRO = 63500;       // the progress window's first line
inline constexpr UINT IDS_UPGRADE_WAIT = 63501;        // its second line
inline constexpr UINT IDS_UPGRADE_CANCEL = 63502;      // its button
inline constexpr UINT IDS_UPGRADE_SCANNING = 63503;    // status while the tree is counted
inline constexpr UINT IDS_UPGRADE_ONE_FILE = 63504;    // status of a single-file run
inline constexpr UINT IDS_UPGRADE_PROGRESS = 63505;    // format: files done, files found
inline constexpr UINT IDS_UPGRADE_CANCELLING = 63506;  // status after Cancel
inline constexpr UINT IDS_UPGRADE_DONE = 63507;        // format: files converted
inline constexpr UINT IDS_UPGRADE_FAILED = 63508;      // format: files that could not be converted

}  // namespace orbi::host
