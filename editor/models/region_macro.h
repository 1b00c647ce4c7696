#pragma once
// Articulation from case to case in the region view, without windows: a macro applied to the
// selected cases of the selected like regions, the macro popup's items, the articulation
// copied into and pasted from the main frame's articulation clipboard, and cases mapped to no
// sample.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/document/macro_file.h"
#include "editor/models/art_sheet_model.h"
#include "editor/models/editor_ids.h"
#include "editor/models/region_dim_cmds.h"

namespace orbiedit {

inline constexpr int kMacroMenuMax = 32;
inline constexpr char kNoMacrosText[] = "(no macros defined)";
inline constexpr char kMacroMessageCaption[] = "Articulation macro";
inline constexpr char kMacroMessagePrefix[] = "Applying macro ";
// What a paste copies to a case, and to its stereo mate.
inline constexpr ULONG kPasteArtGroups = 0xBF;
inline constexpr ULONG kPasteMateGroups = 0x18;

// The fields a macro copies: bit 0 word 0 and word 7 bits 0-4, bit 1 word 1 and word 7 bits
// 5-9, bits 2-5 words 2-5.
ArtFieldMask MacroFieldMask(std::uint32_t includeMask);
// Words 3 and 4 of a macro's mask, for the stereo mate.
ArtFieldMask MacroMateMask(const ArtFieldMask& mask);

struct MacroMenuItem {
  int id = kCmdApplyMacroFirst;
  std::string text;
  bool enabled = false;
};
// The first 32 macros by name (without regard to case), one column; with none the one
// disabled "(no macros defined)". `canApply`: a current instrument and region.
std::vector<MacroMenuItem> MacroMenuItems(const MacroList& macros, bool canApply);

// Steps 1-6 of applying a macro. `focusOk`: the focus is in the keyboard graph, the dimension
// grid or a case grid. `showMessage` shows the timed message and returns once it closed.
// True when applied.
bool ApplyMacro(RegionEditParts& parts, const CArtMacro& macro, bool focusOk,
                const std::function<void(const std::string& caption, const std::string& text)>& showMessage);

// The grid's current case into `clipboard`; false (nothing copied) without one.
bool CopyArticulation(const RegionEditParts& parts, CVoxSubregion& clipboard);
// Groups 0xBF from the clipboard onto the selected cases of the selected like regions, 0x18
// onto their stereo mates.
void PasteArticulation(RegionEditParts& parts, const CVoxSubregion& clipboard);
// The selected cases of the selected like regions, and their stereo mates, to no wave.
void MapToNullSample(RegionEditParts& parts);

}  // namespace orbiedit
