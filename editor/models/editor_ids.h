#pragma once
// Command ids, limits and key codes that the instrument window and its panes share.

namespace orbiedit {

inline constexpr int kCmdNewInstrument = 32773;
inline constexpr int kCmdInstrumentWizard = 32797;
inline constexpr int kCmdCrossfadeEditor = 33146;
inline constexpr int kCmdFirstParam = 4800;  // .. 4843: articulation parameter (ARTPARAM id) to display
inline constexpr int kCmdLastParam = 4843;

inline constexpr int kMaxBankNumber = 16383;

// Virtual-key codes of the arrow keys, as the region view's notices carry them.
inline constexpr int kVkLeft = 37;
inline constexpr int kVkUp = 38;
inline constexpr int kVkRight = 39;
inline constexpr int kVkDown = 40;

// The region view's editing commands: the "Region" popup (menu 130), the "Case" and
// "SmallGrid" popups, the macro items and the raw case accelerator.
inline constexpr int kCmdCopy = 57634;
inline constexpr int kCmdCut = 57635;
inline constexpr int kCmdPaste = 57637;
inline constexpr int kCmdPasteHere = 32913;
inline constexpr int kCmdDeleteRegions = 32911;
inline constexpr int kCmdRegionProperties = 32790;
inline constexpr int kCmdNewRegion = 32791;
inline constexpr int kCmdTranspose = 33142;
inline constexpr int kCmdCopyArticulation = 32779;
inline constexpr int kCmdPasteArticulation = 32780;
inline constexpr int kCmdMapToNullSample = 33151;
inline constexpr int kCmdApplyMacroFirst = 33100;  // .. 33131: the macro at list position id - 33100
inline constexpr int kCmdApplyMacroLast = 33131;
inline constexpr int kCmdRawCase = 101;            // Ctrl+Alt+S

}  // namespace orbiedit
