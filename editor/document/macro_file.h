// Articulation macros: a named copy of one case's articulation with the parameter groups it
// applies and an optional hot key, the list the main frame keeps, and the macros file
// "OrbieditMacros." (RIFF form "TMAC") that holds the list between runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instfile/vox.h"

namespace orbiedit {

// Include mask bits.
inline constexpr std::uint32_t kMacroEg1Lfo1 = 0x01;
inline constexpr std::uint32_t kMacroEg2Lfo2 = 0x02;
inline constexpr std::uint32_t kMacroEg3Lfo3 = 0x04;
inline constexpr std::uint32_t kMacroResponse = 0x08;
inline constexpr std::uint32_t kMacroMixLayer = 0x10;
inline constexpr std::uint32_t kMacroFilter = 0x20;
inline constexpr std::uint32_t kMacroAllPages = 0x3F;

// Hot-key modifier bits. Dispatch compares only the low three; the extended-key bit is kept.
inline constexpr std::uint16_t kHotShift = 0x01;
inline constexpr std::uint16_t kHotCtrl = 0x02;
inline constexpr std::uint16_t kHotAlt = 0x04;
inline constexpr std::uint16_t kHotExtended = 0x08;
inline constexpr std::uint16_t kHotChordBits = kHotShift | kHotCtrl | kHotAlt;

// The longest name the file keeps, in bytes (its field holds 64 with a terminator).
inline constexpr std::size_t kMacroNameBytes = 63;

struct CArtMacro {
    std::string name;
    CVoxSubregion articulation;
    std::uint32_t includeMask = 0;
    std::uint16_t hotKey = 0;     // virtual-key code, 0 = none
    std::uint16_t modifiers = 0;  // kHot*
};

using MacroList = std::vector<std::unique_ptr<CArtMacro>>;

// A copy of every macro (the list dialog works on one).
MacroList CopyMacroList(const MacroList& list);

// `name` cut to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string_view name, std::size_t maxBytes);

// --- The "info" chunk: 72 bytes -------------------------------------------------------------
inline constexpr std::size_t kMacroInfoBytes = 72;
inline constexpr std::size_t kMacroInfoNameField = 64;
// Name in 64 bytes (zero-filled; 64 bytes leave no terminator), include mask u32, virtual
// key u16, modifiers u16, little-endian.
void EncodeMacroInfo(const CArtMacro& macro, std::uint8_t out[kMacroInfoBytes]);
// Reads `size` bytes (at most 72; fields past the end stay as they were); the name stops at
// its first zero and is cut to 63 bytes.
void DecodeMacroInfo(const std::uint8_t* bytes, std::size_t size, CArtMacro& macro);

// --- The file -------------------------------------------------------------------------------
inline constexpr char kMacroFileName[] = "OrbieditMacros.";

// The macros file: "OrbieditMacros." in the state folder. The first time it is asked for and
// none is there, a copy beside the program is taken as its first content.
std::string MacroFilePath();

// Reads the file into `list` (appending). Nothing when the file does not exist; the messages
// of a file that cannot be opened, is no macro file or has no macro list go to the user
// (orbi::UserPrompt). A damaged file leaves what was read before the damage. True when
// the file was read to its end (or is missing).
bool LoadMacros(const std::string& path, MacroList& list);

// Writes the list as the whole new file: a temporary file beside it, flushed and renamed
// over the old one, so a failed write leaves the old file whole. The messages of a file
// that cannot be made, written or closed go to the user. True when the file was replaced.
bool SaveMacros(const std::string& path, const MacroList& list);

}  // namespace orbiedit
