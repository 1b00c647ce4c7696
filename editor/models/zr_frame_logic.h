#pragma once
// What the instrument window and its two information dialogs decide without a window: the
// pane layout and window position as the settings keep them, the Undo item's text, the rows
// of the file information dialog, the instrument properties' checks, and the 12 bytes of
// instrument-wide parameters written into the engine's copy.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "editor/models/editor_ids.h"

namespace orbiedit {

// --- Layout ------------------------------------------------------------------------------
// "General" DocLayout: the two trees' and the region view's widths and heights.
struct DocLayout {
  int instrumentWidth = 100;
  int instrumentHeight = 380;
  int sampleWidth = 100;
  int sampleHeight = 380;
  int regionWidth = 340;
  int regionHeight = 380;
  bool operator==(const DocLayout&) const = default;
};
inline constexpr int kMinPaneSize = 5;
// Six numbers "%d, %d, %d, %d, %d, %d"; anything else gives the defaults.
DocLayout ParseDocLayout(const std::string& text);
std::string FormatDocLayout(const DocLayout& layout);

// "General" DocPosition: left, top, width, height.
struct DocPosition {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const DocPosition&) const = default;
};
// Four numbers; none otherwise (or for a size that is not positive).
std::optional<DocPosition> ParseDocPosition(const std::string& text);
std::string FormatDocPosition(const DocPosition& position);

// The frame's smallest size: the instrument tree's width + 550 (600 before the tree exists)
// by 460.
inline constexpr int kFrameExtraWidth = 550;
inline constexpr int kFrameMinHeight = 460;

// --- Undo ----------------------------------------------------------------------------------
// The Undo item's text for undo kinds 0-6 ("Undo\tCtrl+Z" for anything else).
const char* UndoText(int kind);

// --- File information ---------------------------------------------------------------------
struct InfoRow {
  int index;          // the file's INFO string
  const char* chunk;  // its RIFF id
  const char* label;
  int editId;
  int longest;        // characters
  bool multiline;
  bool readOnly;
};
inline constexpr int kInfoRowCount = 16;
extern const std::array<InfoRow, kInfoRowCount> kInfoRows;

// --- Instrument properties ----------------------------------------------------------------
inline constexpr int kMaxInstrumentName = 64;
inline constexpr int kBoostAttenuation = -6;

// The dialog's fields as numbers and flags.
struct InstrumentFields {
  std::string name;
  long bank = 0;  // without the drum flag
  bool drum = false;
  long patch = 0;
  long effectsSend = 0;
  long attenuation = 0;  // 0-96 as shown; the boost box stands for -6
  bool boost = false;
  long tuning = 0;
  long bendRange = 0;
  // The bend field left empty: the instrument keeps the channel's range (the song's RPN 0,
  // 2 semitones until it says), as imported SoundFont and plain DLS instruments do;
  // bendRange is then not used.
  bool bendOfChannel = false;
  bool pianoRelease = false;
  int keyStart = 0;
  int keyEnd = 127;
};

// The control whose value is out of its range, with the text that says so; none when all fit.
struct FieldRefusal {
  int controlId = 0;
  std::string text;
};
std::optional<FieldRefusal> CheckFieldRanges(const InstrumentFields& fields);

inline constexpr char kBlankNameText[] = "The instrument name cannot be left blank.";
inline constexpr char kKeyOrderText[] =
    "The ending dimension key cannot be less than the starting dimension key.";
inline constexpr char kLocationInUseText[] =
    "That bank/patch location is already in use (or it is not the single legal location in a load "
    "variation file).";

// The attenuation stored: -6 with the boost, else as entered.
inline long StoredAttenuation(const InstrumentFields& fields) {
  return fields.boost ? kBoostAttenuation : fields.attenuation;
}
// The bend field for a stored bend range word, the word stored for the field, and the field's
// text (empty for the channel's range, which the hint then names).
void SetBendRangeField(InstrumentFields& fields, std::int16_t stored);
std::int16_t StoredBendRange(const InstrumentFields& fields);
std::string BendRangeText(const InstrumentFields& fields);
inline constexpr char kBendOfChannelHint[] = "song's (RPN 0)";
// The bank value with the drum flag in bit 31.
inline std::uint32_t BankValue(long bank, bool drum) {
  return (static_cast<std::uint32_t>(bank) & 0x7FFFFFFFu) | (drum ? 0x80000000u : 0u);
}

// The engine's instrument-wide record, little-endian: effects send (16 bits) at 0,
// attenuation (32) at 2, tuning (16) at 6, bend range (16) at 8, and at 10 the word of
// piano release (bit 0), key start (bits 1-7) and key end (bits 8-14), bit 15 clear.
using GlobalParmsBytes = std::array<std::uint8_t, 12>;
GlobalParmsBytes EncodeGlobalParms(const InstrumentFields& fields);

}  // namespace orbiedit
