// The instrument editor's string table (its own: its numbers collide with the main
// program's) and the names it gives articulation parameters, drag methods and the
// controllers of region dimensions.
#pragma once

#include <string>
#include <vector>

#include "platform/base/base.h"

namespace orbiedit {

// String numbers.
inline constexpr UINT IDS_EDITOR_TITLE = 102;
inline constexpr UINT IDS_COMBO_FONT = 1003;
inline constexpr UINT IDS_REGIONS_LEFT_UNMAPPED = 3004;
inline constexpr UINT IDS_UNDO_NO_MEMORY = 3011;
inline constexpr UINT IDS_READ_ONLY_QUESTION = 3014;
inline constexpr UINT IDS_READ_ONLY_FAILED = 3015;
inline constexpr UINT IDS_READ_ONLY_CDROM = 3016;
inline constexpr UINT IDS_DESIGNER = 3017;
inline constexpr UINT IDS_OPEN_ELSEWHERE = 3027;
inline constexpr UINT IDS_BAD_CRC = 3031;
inline constexpr UINT IDS_CONTROLLER_BASE = 3200;   // + DimensionController code
inline constexpr UINT IDS_PARAMETER_BASE = 4800;    // + ARTPARAM id
inline constexpr UINT IDS_DRAG_METHOD_BASE = 5440;  // + drag method

inline constexpr int kParameterEndMarker = 43;   // its string is never shown
inline constexpr int kDragMethodCount = 5;
inline constexpr int kControllerEndMarker = 134; // one past the last dimension controller

const orbi::StringTable& EditorStrings();
// The text of a number ("" when the table has none).
const std::string& EditorString(UINT id);
// A text of the table with printf arguments (at most 1,024 bytes, like the editor's buffers).
std::string FormatEditorString(UINT id, ...);

// A dimension's label: the long name (string 3200 + code, else "Controller %d") or the
// abbreviation.
std::string DimensionName(int code, bool abbreviated);
// The controller codes with a long name, in code order (the end marker is no controller).
std::vector<int> NamedControllerCodes();

}  // namespace orbiedit
