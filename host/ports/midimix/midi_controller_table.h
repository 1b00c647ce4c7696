// The MIDI controller name table: one 76-byte record per row 0-122 naming what a mixer strip,
// a control surface fader or an automation popup can be bound to, with the row's limits,
// default and the MIDI a new value sends. The row number is also the row of the port's
// controller snapshot (tagCCData): rows 0-119 are the control changes of the same number,
// row 120 the program, 121 the fine tune (RPN 1), 122 the coarse tune (RPN 2). Plain data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orbi::host::midimix {

inline constexpr int kControllerRows = 123;
inline constexpr int kRowBankSelect = 0;
inline constexpr int kRowVolume = 7;
inline constexpr int kRowPan = 10;
inline constexpr int kRowProgram = 120;
inline constexpr int kRowFineTune = 121;
inline constexpr int kRowCoarseTune = 122;

inline constexpr std::uint8_t kStatusControlChange = 0xB0;
inline constexpr std::uint8_t kStatusProgramChange = 0xC0;

#pragma pack(push, 1)
struct MidiControllerRecord {
    std::uint8_t status;      // +0  0xB0 control change or 0xC0 program change
    std::uint8_t controller;  // +1  controller number
    std::uint8_t reserved[2]; // +2  0
    std::int32_t minimum;     // +4
    std::int32_t maximum;     // +8
    std::int32_t defaultValue;// +12
    char shortName[10];       // +16 terminated, zero-padded
    char longName[50];        // +26 terminated, zero-padded
};
#pragma pack(pop)
static_assert(sizeof(MidiControllerRecord) == 76);
static_assert(offsetof(MidiControllerRecord, status) == 0 && offsetof(MidiControllerRecord, controller) == 1 &&
              offsetof(MidiControllerRecord, reserved) == 2 && offsetof(MidiControllerRecord, minimum) == 4 &&
              offsetof(MidiControllerRecord, maximum) == 8 && offsetof(MidiControllerRecord, defaultValue) == 12 &&
              offsetof(MidiControllerRecord, shortName) == 16 && offsetof(MidiControllerRecord, longName) == 26);

extern const std::array<MidiControllerRecord, kControllerRows> MidiControllerTable;

// The record of `row`; null outside 0-122.
const MidiControllerRecord* ControllerRow(int row);

// The record's 76 stored bytes (little-endian), field by field.
void WriteControllerRecord(const MidiControllerRecord& record, std::uint8_t out[76]);

// `value` within the row's minimum and maximum (a bad row leaves it as it is).
int ClampToRow(int row, int value);

// One short MIDI message.
struct ShortMidi {
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    bool operator==(const ShortMidi&) const = default;
};

// What setting `row` to `value` on `channel` sends: the fine and coarse tune rows send their
// registered parameter (100 and 101 select it, 6 enters the value), the program row a program change,
// every other row its control change. `count` is 0 for a bad row.
struct RowMessages {
    ShortMidi messages[3];
    int count = 0;
};
RowMessages MessagesForRow(int row, int channel, int value);

// True for the rows whose new value the sender writes into the snapshot cell and keeps as
// its own value; the two tune rows instead follow the cell the engine updates.
bool RowStoresValue(int row);

// The value as a strip or fader shows it: fine tune in cents (-100..+100), coarse tune in
// semitones (-12..+12), any other row "%03d".
std::string FormatRowValue(int row, int value);

}  // namespace orbi::host::midimix
