/*
 * Builds the table of controller rows at compile time and turns a row and a value into MIDI
 * messages, display text or a clamped value. Rows 0-119 are control changes whose row number is
 * also the controller number; program change, fine tune and coarse tune have rows of their own.
 * Row numbers are checked in ControllerRow, on whose null answer ClampToRow, MessagesForRow and
 * RowStoresValue rely. FormatRowValue makes no such check and prints an unknown row's value as a
 * plain number.
 */
#include "host/ports/midimix/midi_controller_table.h"

#include <cstdio>
#include <cstring>

namespace orbi::host::midimix {

namespace {

struct RowNames {
    const char* shortName;
    const char* longName;
};

// Rows 0-119: the control changes of the same number.
constexpr RowNames kControlChangeNames[120] = {
    {"Bank", "0 Bank Select"}, {"Mod", "1 Mod Wheel"}, {"Breath", "2 Breath Controller"}, {"Undef 4", "3 Undefined"},
    {"Foot", "4 Foot Controller"}, {"Portam.", "5 Portamento time"}, {"DEMSB", "6 Data Entry MSB"},
    {"Volume", "7 Channel Volume"}, {"Balance", "8 Balance"}, {"Undef 10", "9 Undefined"}, {"Pan", "10 Pan"},
    {"Expres", "11 Expression Control"}, {"EC 1", "12 Effect Control 1"}, {"EC 2", "13 Effect Control 2"},
    {"Undef 15", "14 Undefined"}, {"Undef 16", "15 Undefined"}, {"GPC 1", "16 GPC 1"}, {"GPC 2", "17 GPC 2"},
    {"GPC 3", "18 GPC 3"}, {"GPC 4", "19 GPC 4"}, {"Undef 20", "20 Undefined"}, {"Undef 21", "21 Undefined"},
    {"Undef 22", "22 Undefined"}, {"Undef 23", "23 Undefined"}, {"Undef 24", "24 Undefined"},
    {"Undef 25", "25 Undefined"}, {"Undef 26", "26 Undefined"}, {"Undef 27", "27 Undefined"},
    {"Undef 28", "28 Undefined"}, {"Undef 28", "29 Undefined"}, {"Undef 29", "30 Undefined"},
    {"Undef 30", "31 Undefined"}, {"LSB 0", "32 LSB for Values 0"}, {"LSB 1", "33 LSB for Values 1"},
    {"LSB 2", "34 LSB for Values 2"}, {"LSB 3", "35 LSB for Values 3"}, {"LSB 4", "36 LSB for Values 4"},
    {"LSB 5", "37 LSB for Values 5"}, {"LSB 6", "38 LSB for Values 6"}, {"LSB 7", "39 LSB for Values 7"},
    {"LSB 8", "40 LSB for Values 8"}, {"LSB 9", "41 LSB for Values 9"}, {"LSB 10", "42 LSB for Values 10"},
    {"LSB 11", "43 LSB for Values 11"}, {"LSB 12", "44 LSB for Values 12"}, {"LSB 13", "45 LSB for Values 13"},
    {"LSB 14", "46 LSB for Values 14"}, {"LSB 15", "47 LSB for Values 15"}, {"LSB 16", "48 LSB for Values 16"},
    {"LSB 17", "49 LSB for Values 17"}, {"LSB 18", "50 LSB for Values 18"}, {"LSB 19", "51 LSB for Values 19"},
    {"LSB 20", "52 LSB for Values 20"}, {"LSB 21", "53 LSB for Values 21"}, {"LSB 22", "54 LSB for Values 22"},
    {"LSB 23", "55 LSB for Values 23"}, {"LSB 24", "56 LSB for Values 24"}, {"LSB 25", "57 LSB for Values 25"},
    {"LSB 26", "58 LSB for Values 26"}, {"LSB 27", "59 LSB for Values 27"}, {"LSB 28", "60 LSB for Values 28"},
    {"LSB 29", "61 LSB for Values 29"}, {"LSB 30", "62 LSB for Values 30"}, {"LSB 31", "63 LSB for Values 31"},
    {"Sustain", "64 Sustain Pedal"}, {"Partam", "65 Partamento On/Off"}, {"Sosten", "66 Sostenuto"},
    {"Soft Ped", "67 SoftPedal"}, {"Legato Ft", "68 Legato Foot Switch"}, {"Hold 2", "69 Hold 2"},
    {"SC 1", "70 Sound Controller 1"}, {"SC 2", "71 Sound Controller 2"}, {"SC 3", "72 Sound Controller 3"},
    {"SC 4", "73 Sound Controller 4"}, {"SC 5", "74 Sound Controller 5"}, {"SC 6", "75 Sound Controller 6"},
    {"SC 7", "76 Sound Controller 7"}, {"SC 8", "77 Sound Controller 8"}, {"SC 9", "78 Sound Controller 9"},
    {"SC 10", "79 Sound Controller 10"}, {"GPC 5", "80 GPC 5"}, {"GPC 6", "81 GPC 6"}, {"GPC 7", "82 GPC 7"},
    {"GPC 8", "83 GPC 8"}, {"Portame", "84 Portamento Control"}, {"Undef 86", "85 Undefined"},
    {"Undef 87", "86 Undefined"}, {"Undef 88", "87 Undefined"}, {"Undef 89", "88 Undefined"},
    {"Undef 90", "89 Undefined"}, {"Undef 91", "90 Undefined"}, {"FX 1", "91 Effects 1 Depth"},
    {"FX 2", "92 Effects 2 Depth"}, {"FX 3", "93 Effects 3 Depth"}, {"FX 4", "94 Effects 4 Depth"},
    {"FX 5", "95 Effects 5 Depth"}, {"Data Inc", "96 Data Increment"}, {"Data Dec", "97 Data Decrement"},
    {"NRP LSB", "98 Non Registered Parameter LSB"}, {"NRP MSP", "99 Non Registered Parameter MSB"},
    {"RPN LSB", "100 Registered Parameter Number LSB"}, {"RPN MSB", "101 Registered Parameter Number MSB"},
    {"Undef 102", "102 Undefined"}, {"Undef 103", "103 Undefined"}, {"Undef 104", "104 Undefined"},
    {"Undef 105", "105 Undefined"}, {"Undef 106", "106 Undefined"}, {"Undef 107", "107 Undefined"},
    {"Undef 108", "108 Undefined"}, {"Undef 109", "109 Undefined"}, {"Undef 110", "110 Undefined"},
    {"Undef 111", "111 Undefined"}, {"Undef 112", "112 Undefined"}, {"Undef 113", "113 Undefined"},
    {"Undef 114", "114 Undefined"}, {"Undef 115", "115 Undefined"}, {"Undef 116", "116 Undefined"},
    {"Undef 117", "117 Undefined"}, {"Undef 118", "118 Undefined"}, {"Undef 119", "119 Undefined"},
};

// Copies at most size - 1 characters and fills the rest with zeros, so a field always ends in a
// zero: in a field of 10, "Legato Ft" takes nine bytes and leaves one. The filling matters because
// WriteControllerRecord copies the fields whole.
constexpr void CopyName(char* field, std::size_t size, const char* text)
{
    std::size_t i = 0;
    for (; text[i] != 0 && i + 1 < size; ++i)
        field[i] = text[i];
    for (; i < size; ++i)
        field[i] = 0;
}

constexpr MidiControllerRecord MakeRecord(std::uint8_t status, std::uint8_t controller, std::int32_t minimum,
                                          std::int32_t maximum, std::int32_t defaultValue, const char* shortName,
                                          const char* longName)
{
    // Value initialisation also zeroes the reserved bytes, which nothing here sets but
    // WriteControllerRecord writes out.
    MidiControllerRecord r{};
    r.status = status;
    r.controller = controller;
    r.minimum = minimum;
    r.maximum = maximum;
    r.defaultValue = defaultValue;
    CopyName(r.shortName, sizeof r.shortName, shortName);
    CopyName(r.longName, sizeof r.longName, longName);
    return r;
}

constexpr std::array<MidiControllerRecord, kControllerRows> BuildTable()
{
    std::array<MidiControllerRecord, kControllerRows> table{};
    for (int row = 0; row < 120; ++row) {
        const RowNames& n = kControlChangeNames[row];
        // Only Pan starts at 64, the middle of its range; the other control changes start at 0.
        table[static_cast<std::size_t>(row)] = MakeRecord(kStatusControlChange, static_cast<std::uint8_t>(row), 0,
                                                          127, row == kRowPan ? 64 : 0, n.shortName, n.longName);
    }
    table[kRowProgram] = MakeRecord(kStatusProgramChange, 0, 0, 127, 0, "ProgCh", "Program Change");
    // Both tune rows carry controller 6, as row 6 does, so the controller number does not identify
    // a row; MessagesForRow tells them apart by row number.
    table[kRowFineTune] = MakeRecord(kStatusControlChange, 6, 0, 127, 64, "Tune", "Fine Tune (Cents)");
    // The limits are 12 semitones either side of 64, which stands for no transposition.
    table[kRowCoarseTune] = MakeRecord(kStatusControlChange, 6, 52, 76, 64, "Coarse", "Coarse Tune (Semitones)");
    return table;
}

// Writes the low byte first whatever the machine's byte order: 127 becomes 7F 00 00 00.
void PutI32(std::uint8_t* out, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

// constinit makes the build fail if the table cannot be computed at compile time, so code running
// during static initialisation can already read it.
constinit const std::array<MidiControllerRecord, kControllerRows> MidiControllerTable = BuildTable();

// The pointer leads into the constant table and stays valid for the whole run; callers must handle
// null for a row out of range.
const MidiControllerRecord* ControllerRow(int row)
{
    if (row < 0 || row >= kControllerRows)
        return nullptr;
    return &MidiControllerTable[static_cast<std::size_t>(row)];
}

// Fixed layout: status, controller and two reserved bytes, three 32-bit numbers from offset 4, the
// short name at 16 and the long name at 26. Each field is placed by hand, so the result does not
// depend on the struct's padding. The caller must provide all 76 bytes, since an array parameter
// is only a pointer and its size is not checked.
void WriteControllerRecord(const MidiControllerRecord& record, std::uint8_t out[76])
{
    out[0] = record.status;
    out[1] = record.controller;
    out[2] = record.reserved[0];
    out[3] = record.reserved[1];
    PutI32(out + 4, record.minimum);
    PutI32(out + 8, record.maximum);
    PutI32(out + 12, record.defaultValue);
    std::memcpy(out + 16, record.shortName, sizeof record.shortName);
    std::memcpy(out + 26, record.longName, sizeof record.longName);
}

// On the coarse tune row 40 becomes 52 and 90 becomes 76. For an unknown row there are no limits,
// so the value comes back unchanged.
int ClampToRow(int row, int value)
{
    const MidiControllerRecord* r = ControllerRow(row);
    if (!r)
        return value;
    if (value < r->minimum)
        return r->minimum;
    if (value > r->maximum)
        return r->maximum;
    return value;
}

// An unknown row gives a result without messages. The channel counts from 0 and goes into the low
// four bits of the status byte.
RowMessages MessagesForRow(int row, int channel, int value)
{
    RowMessages out;
    const MidiControllerRecord* r = ControllerRow(row);
    if (!r)
        return out;
    const auto ch = static_cast<std::uint8_t>(channel & 0x0F);
    // The mask wraps and does not clamp: 128 would become 0, so the value has to be brought within
    // the row's limits beforehand.
    const auto v = static_cast<std::uint8_t>(value & 0x7F);
    // Tuning is a registered parameter: controllers 100 and 101 select it, then controller 6
    // carries the value. The selection must come first, because data entry applies to whichever
    // parameter is selected. Coarse tune at 66 sends 100 = 2, 101 = 0 and 6 = 66.
    if (row == kRowFineTune || row == kRowCoarseTune) {
        const auto cc = static_cast<std::uint8_t>(kStatusControlChange | ch);
        out.messages[0] = {cc, 100, static_cast<std::uint8_t>(row == kRowFineTune ? 1 : 2)};
        out.messages[1] = {cc, 101, 0};
        out.messages[2] = {cc, 6, v};
        out.count = 3;
    } else if (r->status == kStatusProgramChange) {
        // A program change has a single data byte, so the third byte is only filler.
        out.messages[0] = {static_cast<std::uint8_t>(kStatusProgramChange | ch), v, 0};
        out.count = 1;
    } else {
        // Uses the row as the controller number, which holds because the remaining rows are 0-119.
        out.messages[0] = {static_cast<std::uint8_t>(kStatusControlChange | ch), static_cast<std::uint8_t>(row), v};
        out.count = 1;
    }
    return out;
}

// The tune rows are valid but answer false, just as an unknown row does, so this cannot serve as a
// check that a row exists.
bool RowStoresValue(int row)
{
    return ControllerRow(row) && row != kRowFineTune && row != kRowCoarseTune;
}

std::string FormatRowValue(int row, int value)
{
    char text[16];
    if (row == kRowFineTune) {
        // Spreads 0 to 127 over about -100 to +99 cents, cut towards zero: 0 gives -100, 63 gives
        // -1, 64 gives 0 (from 0.48) and 127 gives 99.
        const int cents = static_cast<int>(value * 1.57 - 100);
        // Within the row's range only 127 reaches 99, and it is shown as "+100" so that both ends
        // of the scale read alike.
        if (cents == 99)
            std::snprintf(text, sizeof text, "+%03d", 100);
        else if (cents < 0)
            std::snprintf(text, sizeof text, "%04d", cents);
        else if (cents > 0)
            std::snprintf(text, sizeof text, "+%03d", cents);
        else
            std::snprintf(text, sizeof text, "%03d", cents);
    } else if (row == kRowCoarseTune) {
        // 76 shows as "+12", 64 as "00" and 59 as "-05"; the negative format is one wider because
        // its width includes the sign.
        const int semitones = value - 64;
        if (semitones > 0)
            std::snprintf(text, sizeof text, "+%02d", semitones);
        else if (semitones == 0)
            std::snprintf(text, sizeof text, "%02d", semitones);
        else
            std::snprintf(text, sizeof text, "%03d", semitones);
    } else {
        // Pads to three digits, so 7 shows as "007".
        std::snprintf(text, sizeof text, "%03d", value);
    }
    return text;
}

}  // namespace orbi::host::midimix
