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

}  // namespace orbiedit
