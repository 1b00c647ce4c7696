/*
 * Converts the settings' layout and position text to numbers and back, and checks the instrument
 * properties and packs them into the engine's 12-byte record. The functions keep no state; the
 * only shared data is the constant row table of the file information dialog. A set of fields
 * should pass CheckFieldRanges before EncodeGlobalParms, since the encoder cuts values to their
 * bit widths without reporting anything. The bend range goes through one pair of functions in each
 * direction, so "channel's range" has a single stored form.
 */
#include "editor/models/zr_frame_logic.h"

#include <cstdio>

#include "shared/kx_instrument.h"

namespace orbiedit {

DocLayout ParseDocLayout(const std::string& text) {
  DocLayout layout;
  int v[6] = {};
  char tail = 0;
  // The final %c catches trailing text: "1, 2, 3, 4, 5, 6 x" reads seven items and is rejected,
  // while trailing blanks are skipped and still count as six.
  const int read = std::sscanf(text.c_str(), "%d, %d, %d, %d, %d, %d %c", &v[0], &v[1], &v[2], &v[3], &v[4],
                               &v[5], &tail);
  if (read != 6) return layout;
  return DocLayout{v[0], v[1], v[2], v[3], v[4], v[5]};
}

std::string FormatDocLayout(const DocLayout& l) {
  // Six ints of at most 11 characters and five separators need 76 characters, so nothing is cut
  // off.
  char text[96];
  std::snprintf(text, sizeof text, "%d, %d, %d, %d, %d, %d", l.instrumentWidth, l.instrumentHeight, l.sampleWidth,
                l.sampleHeight, l.regionWidth, l.regionHeight);
  return text;
}

std::optional<DocPosition> ParseDocPosition(const std::string& text) {
  DocPosition p;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d, %d, %d, %d %c", &p.left, &p.top, &p.width, &p.height, &tail) != 4)
    return std::nullopt;
  // Only the size is tested; a negative left or top is accepted, as on a monitor left of or above
  // the main one.
  if (p.width <= 0 || p.height <= 0) return std::nullopt;
  return p;
}

std::string FormatDocPosition(const DocPosition& p) {
  char text[64];
  std::snprintf(text, sizeof text, "%d, %d, %d, %d", p.left, p.top, p.width, p.height);
  return text;
}

const char* UndoText(int kind) {
  static const char* const kTexts[7] = {
      "Undo\tCtrl+Z",
      "Undo instrument edit\tCtrl+Z",
      "Redo instrument edit\tCtrl+Z",
      "Undo sample edit\tCtrl+Z",
      "Redo sample edit\tCtrl+Z",
      "Undo wave properties\tCtrl+Z",
      "Redo wave properties\tCtrl+Z",
  };
  return kind >= 0 && kind < 7 ? kTexts[kind] : kTexts[0];
}

const std::array<InfoRow, kInfoRowCount> kInfoRows = {{
    {1, "IART", "Artist", 1002, 128, false, false},
    {2, "ICMS", "Commissioned by", 1011, 128, false, false},
    {3, "ICMT", "Comments", 1020, 1024, true, false},
    {4, "ICOP", "Copyright", 1008, 128, false, false},
    {5, "ICRD", "Creation date", 1004, 128, false, false},
    {6, "IENG", "Engineer", 1005, 128, false, false},
    {7, "IGNR", "Genre", 1016, 128, false, false},
    {8, "IKEY", "Keywords", 1019, 128, false, false},
    {9, "IMED", "Medium", 1012, 128, false, false},
    {10, "INAM", "Name", 1000, 128, false, false},
    {11, "IPRD", "Product", 1015, 128, false, false},
    {12, "ISBJ", "Subject", 1018, 128, false, false},
    {13, "ISFT", "Software", 1007, 128, false, true},
    {14, "ISRC", "Source", 1013, 128, false, false},
    {15, "ISRF", "Source form", 1014, 128, false, false},
    {16, "ITCH", "Instrument designer", 1006, 128, false, false},
}};

namespace {

std::string Between(long low, long high) {
  char text[96];
  std::snprintf(text, sizeof text, "Please enter an integer between %ld and %ld.", low, high);
  return text;
}

// Writes byte by byte, low byte first, so the result does not depend on the host's byte order and
// the 32-bit field at offset 2 needs no alignment.
void Put16(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* out, std::uint32_t v) {
  Put16(out, v & 0xFFFFu);
  Put16(out + 2, v >> 16);
}

}  // namespace

std::optional<FieldRefusal> CheckFieldRanges(const InstrumentFields& f) {
  struct Range {
    int id;
    long value, low, high;
  };
  // The table's order decides which control is named when several are wrong. With the bend field
  // left empty, 0 is checked in its place, so a leftover bendRange cannot cause a refusal.
  const Range ranges[] = {
      {1082, f.bank, 0, kMaxBankNumber},  {1083, f.patch, 0, 127},        {1085, f.effectsSend, -32768, 32767},
      {1086, f.attenuation, 0, 96},       {1087, f.tuning, -8400, 8400},
      {1088, f.bendOfChannel ? 0 : f.bendRange, 0, orbi::kx::kMaxInstrumentBendRange},
      {1726, f.keyStart, 0, 127},         {1727, f.keyEnd, 0, 127},
  };
  // The name is tested before the numbers and counted in chars as stored: 64 pass, 65 are refused.
  if (f.name.size() > static_cast<std::size_t>(kMaxInstrumentName)) {
    char text[64];
    std::snprintf(text, sizeof text, "Enter no more than %d characters.", kMaxInstrumentName);
    return FieldRefusal{1090, text};
  }
  for (const Range& r : ranges)
    if (r.value < r.low || r.value > r.high) return FieldRefusal{r.id, Between(r.low, r.high)};
  return std::nullopt;
}

void SetBendRangeField(InstrumentFields& f, std::int16_t stored) {
  f.bendOfChannel = orbi::kx::BendRangeIsChannels(static_cast<std::uint16_t>(stored));
  f.bendRange = f.bendOfChannel ? 0 : stored;
}

std::int16_t StoredBendRange(const InstrumentFields& f) {
  return f.bendOfChannel ? static_cast<std::int16_t>(orbi::kx::kBendRangeOfChannel)
                         : static_cast<std::int16_t>(f.bendRange);
}

std::string BendRangeText(const InstrumentFields& f) {
  return f.bendOfChannel ? std::string() : std::to_string(f.bendRange);
}

GlobalParmsBytes EncodeGlobalParms(const InstrumentFields& f) {
  GlobalParmsBytes bytes{};
  Put16(&bytes[0], static_cast<std::uint32_t>(f.effectsSend) & 0xFFFFu);
  // The cast through int32 keeps the sign: the boost's -6 is written as FA FF FF FF.
  Put32(&bytes[2], static_cast<std::uint32_t>(static_cast<std::int32_t>(StoredAttenuation(f))));
  Put16(&bytes[6], static_cast<std::uint32_t>(f.tuning) & 0xFFFFu);
  Put16(&bytes[8], static_cast<std::uint16_t>(StoredBendRange(f)));
  // With piano release on, key start 36 and key end 96, this is 1 | 72 | 24576 = 0x6049, stored as
  // 49 60.
  const std::uint32_t word = (f.pianoRelease ? 1u : 0u) | ((static_cast<std::uint32_t>(f.keyStart) & 0x7Fu) << 1) |
                             ((static_cast<std::uint32_t>(f.keyEnd) & 0x7Fu) << 8);
  Put16(&bytes[10], word & 0x7FFFu);
  return bytes;
}

}  // namespace orbiedit
