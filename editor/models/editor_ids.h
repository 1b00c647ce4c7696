#pragma once
// Command ids and limits that the instrument window and its panes share.

namespace orbiedit {

inline constexpr int kCmdNewInstrument = 32773;
inline constexpr int kCmdInstrumentWizard = 32797;

inline constexpr int kMaxBankNumber = 16383;

}  // namespace orbiedit
