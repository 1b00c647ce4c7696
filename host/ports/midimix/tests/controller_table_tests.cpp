// The controller name table against its published list, row by row and byte by byte; the
// MIDI each row sends and the value texts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>
#include <string>

#include "host/ports/midimix/midi_controller_table.h"

using namespace orbi::host::midimix;

namespace {

// The names of rows 0-119 exactly as the table's documentation lists them.
const char* const kListedNames = R"(
- 0 "Bank" "0 Bank Select"; 1 "Mod" "1 Mod Wheel"; 2 "Breath" "2 Breath Controller"; 3 "Undef 4" "3 Undefined".
- 4 "Foot" "4 Foot Controller"; 5 "Portam." "5 Portamento time"; 6 "DEMSB" "6 Data Entry MSB"; 7 "Volume" "7 Channel Volume".
- 8 "Balance" "8 Balance"; 9 "Undef 10" "9 Undefined"; 10 "Pan" "10 Pan"; 11 "Expres" "11 Expression Control".
- 12 "EC 1" "12 Effect Control 1"; 13 "EC 2" "13 Effect Control 2"; 14 "Undef 15" "14 Undefined"; 15 "Undef 16" "15 Undefined".
- 16 "GPC 1" "16 GPC 1"; 17 "GPC 2" "17 GPC 2"; 18 "GPC 3" "18 GPC 3"; 19 "GPC 4" "19 GPC 4".
- 20 "Undef 20" "20 Undefined"; 21 "Undef 21" "21 Undefined"; 22 "Undef 22" "22 Undefined"; 23 "Undef 23" "23 Undefined".
- 24 "Undef 24" "24 Undefined"; 25 "Undef 25" "25 Undefined"; 26 "Undef 26" "26 Undefined"; 27 "Undef 27" "27 Undefined".
- 28 "Undef 28" "28 Undefined"; 29 "Undef 28" "29 Undefined"; 30 "Undef 29" "30 Undefined"; 31 "Undef 30" "31 Undefined".
- 32 "LSB 0" "32 LSB for Values 0"; 33 "LSB 1" "33 LSB for Values 1"; 34 "LSB 2" "34 LSB for Values 2"; 35 "LSB 3" "35 LSB for Values 3".
- 36 "LSB 4" "36 LSB for Values 4"; 37 "LSB 5" "37 LSB for Values 5"; 38 "LSB 6" "38 LSB for Values 6"; 39 "LSB 7" "39 LSB for Values 7".
- 40 "LSB 8" "40 LSB for Values 8"; 41 "LSB 9" "41 LSB for Values 9"; 42 "LSB 10" "42 LSB for Values 10"; 43 "LSB 11" "43 LSB for Values 11".
- 44 "LSB 12" "44 LSB for Values 12"; 45 "LSB 13" "45 LSB for Values 13"; 46 "LSB 14" "46 LSB for Values 14"; 47 "LSB 15" "47 LSB for Values 15".
- 48 "LSB 16" "48 LSB for Values 16"; 49 "LSB 17" "49 LSB for Values 17"; 50 "LSB 18" "50 LSB for Values 18"; 51 "LSB 19" "51 LSB for Values 19".
- 52 "LSB 20" "52 LSB for Values 20"; 53 "LSB 21" "53 LSB for Values 21"; 54 "LSB 22" "54 LSB for Values 22"; 55 "LSB 23" "55 LSB for Values 23".
- 56 "LSB 24" "56 LSB for Values 24"; 57 "LSB 25" "57 LSB for Values 25"; 58 "LSB 26" "58 LSB for Values 26"; 59 "LSB 27" "59 LSB for Values 27".
- 60 "LSB 28" "60 LSB for Values 28"; 61 "LSB 29" "61 LSB for Values 29"; 62 "LSB 30" "62 LSB for Values 30"; 63 "LSB 31" "63 LSB for Values 31".
- 64 "Sustain" "64 Sustain Pedal"; 65 "Partam" "65 Partamento On/Off"; 66 "Sosten" "66 Sostenuto"; 67 "Soft Ped" "67 SoftPedal".
- 68 "Legato Ft" "68 Legato Foot Switch"; 69 "Hold 2" "69 Hold 2"; 70 "SC 1" "70 Sound Controller 1"; 71 "SC 2" "71 Sound Controller 2".
- 72 "SC 3" "72 Sound Controller 3"; 73 "SC 4" "73 Sound Controller 4"; 74 "SC 5" "74 Sound Controller 5"; 75 "SC 6" "75 Sound Controller 6".
- 76 "SC 7" "76 Sound Controller 7"; 77 "SC 8" "77 Sound Controller 8"; 78 "SC 9" "78 Sound Controller 9"; 79 "SC 10" "79 Sound Controller 10".
- 80 "GPC 5" "80 GPC 5"; 81 "GPC 6" "81 GPC 6"; 82 "GPC 7" "82 GPC 7"; 83 "GPC 8" "83 GPC 8".
- 84 "Portame" "84 Portamento Control"; 85 "Undef 86" "85 Undefined"; 86 "Undef 87" "86 Undefined"; 87 "Undef 88" "87 Undefined".
- 88 "Undef 89" "88 Undefined"; 89 "Undef 90" "89 Undefined"; 90 "Undef 91" "90 Undefined"; 91 "FX 1" "91 Effects 1 Depth".
- 92 "FX 2" "92 Effects 2 Depth"; 93 "FX 3" "93 Effects 3 Depth"; 94 "FX 4" "94 Effects 4 Depth"; 95 "FX 5" "95 Effects 5 Depth".
- 96 "Data Inc" "96 Data Increment"; 97 "Data Dec" "97 Data Decrement"; 98 "NRP LSB" "98 Non Registered Parameter LSB"; 99 "NRP MSP" "99 Non Registered Parameter MSB".
- 100 "RPN LSB" "100 Registered Parameter Number LSB"; 101 "RPN MSB" "101 Registered Parameter Number MSB"; 102 "Undef 102" "102 Undefined"; 103 "Undef 103" "103 Undefined".
- 104 "Undef 104" "104 Undefined"; 105 "Undef 105" "105 Undefined"; 106 "Undef 106" "106 Undefined"; 107 "Undef 107" "107 Undefined".
- 108 "Undef 108" "108 Undefined"; 109 "Undef 109" "109 Undefined"; 110 "Undef 110" "110 Undefined"; 111 "Undef 111" "111 Undefined".
- 112 "Undef 112" "112 Undefined"; 113 "Undef 113" "113 Undefined"; 114 "Undef 114" "114 Undefined"; 115 "Undef 115" "115 Undefined".
- 116 "Undef 116" "116 Undefined"; 117 "Undef 117" "117 Undefined"; 118 "Undef 118" "118 Undefined"; 119 "Undef 119" "119 Undefined".
)";

// The three special rows as listed: row, status, controller, minimum, maximum, default, names.
struct SpecialRow {
    int row;
    int status, controller, minimum, maximum, defaultValue;
    const char* shortName;
    const char* longName;
};
// For these rows the row number is not the controller sent. Row 120 has a status of its own, and
// rows 121 and 122 share controller 6, so they are told apart only by the parameter selected
// before the value.
const SpecialRow kSpecialRows[] = {
    {120, 0xC0, 0, 0, 127, 0, "ProgCh", "Program Change"},
    {121, 0xB0, 6, 0, 127, 64, "Tune", "Fine Tune (Cents)"},
    {122, 0xB0, 6, 52, 76, 64, "Coarse", "Coarse Tune (Semitones)"},
};

// The field's text up to its terminator, checking the rest of the field is zero.
std::string Field(const char* field, std::size_t size)
{
    // The search is bounded by the field, so a text without a terminator is reported and returned
    // at full length instead of being read past the end.
    const std::size_t n = strnlen(field, size);
    EXPECT_LT(n, size) << "no terminator";
    // Stray bytes after the terminator would not show in the returned string, yet they would be
    // part of the stored record.
    for (std::size_t i = n; i < size; ++i)
        EXPECT_EQ(field[i], 0) << "padding at " << i;
    return std::string(field, n);
}

std::int32_t I32(const std::uint8_t* p)
{
    // Reads the least significant byte first, whatever the machine's own order: 4C 00 00 00 gives
    // 76. The top byte is widened as unsigned so that it can reach the sign bit without a signed
    // shift.
    return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Checks a record field by field at fixed offsets: status and controller, two zero bytes, three
// 32-bit numbers from 4, the short name in 10 bytes from 16 and the long name in 50 from 26, which
// makes 76. The row number is added to most messages because one test runs through the whole
// table.
void ExpectRecordBytes(int row, int status, int controller, int minimum, int maximum, int defaultValue,
                       const std::string& shortName, const std::string& longName)
{
    const MidiControllerRecord* r = ControllerRow(row);
    // A failed assertion here leaves only this helper, so the calling test carries on with the
    // next row.
    ASSERT_NE(r, nullptr);
    std::uint8_t bytes[76];
    WriteControllerRecord(*r, bytes);
    EXPECT_EQ(bytes[0], status) << row;
    EXPECT_EQ(bytes[1], controller) << row;
    EXPECT_EQ(bytes[2], 0) << row;
    EXPECT_EQ(bytes[3], 0) << row;
    EXPECT_EQ(I32(bytes + 4), minimum) << row;
    EXPECT_EQ(I32(bytes + 8), maximum) << row;
    EXPECT_EQ(I32(bytes + 12), defaultValue) << row;
    EXPECT_EQ(Field(reinterpret_cast<const char*>(bytes + 16), 10), shortName) << row;
    EXPECT_EQ(Field(reinterpret_cast<const char*>(bytes + 26), 50), longName) << row;
    // The in-memory record is the stored form.
    EXPECT_EQ(std::memcmp(r, bytes, 76), 0) << row;
}

// The entries `N "short" "long"` of the list, in order.
struct ListedEntry {
    int row;
    std::string shortName, longName;
};
// Scans for a digit, then expects a number, one space, the short name, one space and the long
// name. Dashes, semicolons, full stops and line ends are passed over because they are not digits.
// An entry that breaks the pattern is dropped silently, and the caller's checks of order and count
// reveal the gap.
std::vector<ListedEntry> ParseListed(const std::string& text)
{
    std::vector<ListedEntry> out;
    std::size_t i = 0;
    // Moves the position past the closing quote only on success; on failure it stays where it was.
    const auto quoted = [&](std::string& into) {
        if (i >= text.size() || text[i] != '"')
            return false;
        const std::size_t end = text.find('"', i + 1);
        if (end == std::string::npos)
            return false;
        into = text.substr(i + 1, end - i - 1);
        i = end + 1;
        return true;
    };
    while (i < text.size()) {
        // Digits inside names are not taken for rows, since a quoted name is consumed whole: the
        // second 0 in `0 "Bank" "0 Bank Select"` is never looked at here. The cast is needed
        // because isdigit is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        ListedEntry e{0, {}, {}};
        // Builds the number digit by digit: "119" goes through 1 and 11 to 119. The position has
        // moved on even if the rest of the entry fails, so the outer loop cannot stall.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            e.row = e.row * 10 + (text[i++] - '0');
        if (i >= text.size() || text[i] != ' ')
            continue;
        ++i;
        // The order of the conditions matters: the position points behind the short name only
        // after `quoted` has succeeded.
        if (!quoted(e.shortName) || i >= text.size() || text[i] != ' ')
            continue;
        ++i;
        if (quoted(e.longName))
            out.push_back(e);
    }
    return out;
}

}  // namespace

TEST(ControllerTable, EveryListedRowHasItsRecord)
{
    int expectedRow = 0;
    for (const ListedEntry& e : ParseListed(kListedNames)) {
        // Stops at the first gap, as a skipped entry would put every later row out of step.
        ASSERT_EQ(e.row, expectedRow) << "rows are listed in order";
        // In rows 0-119 the controller equals the row number and the range is 0 to 127. Row 10
        // alone starts at 64, the others at 0.
        ExpectRecordBytes(e.row, 0xB0, e.row, 0, 127, e.row == 10 ? 64 : 0, e.shortName, e.longName);
        ++expectedRow;
    }
    // Without this count a list that could not be parsed at all would pass, because the loop would
    // have nothing to check.
    EXPECT_EQ(expectedRow, 120);
    for (const SpecialRow& s : kSpecialRows)
        ExpectRecordBytes(s.row, s.status, s.controller, s.minimum, s.maximum, s.defaultValue, s.shortName, s.longName);
    // 120 listed rows and 3 special ones, so the last valid row is 122 and both neighbours of the
    // range must give null.
    EXPECT_EQ(MidiControllerTable.size(), 123u);
    EXPECT_EQ(ControllerRow(123), nullptr);
    EXPECT_EQ(ControllerRow(-1), nullptr);
}

TEST(ControllerTable, MessagesAndStorageByRow)
{
    struct Case {
        int row, channel, value;
        std::vector<ShortMidi> sent;
        bool stores;
    };
    // The channel goes into the low half of the status byte: channel 15 turns 0xB0 into 0xBF. Row
    // 120 carries its value in the first data byte and leaves the second 0. Rows 121 and 122 must
    // select their parameter through 100 and 101 before controller 6, which acts on whichever
    // parameter is selected.
    const Case cases[] = {
        {7, 0, 100, {{0xB0, 7, 100}}, true},
        {10, 15, 64, {{0xBF, 10, 64}}, true},
        {0, 3, 2, {{0xB3, 0, 2}}, true},
        {119, 1, 127, {{0xB1, 119, 127}}, true},
        {120, 2, 5, {{0xC2, 5, 0}}, true},
        {121, 4, 127, {{0xB4, 100, 1}, {0xB4, 101, 0}, {0xB4, 6, 127}}, false},
        {122, 9, 52, {{0xB9, 100, 2}, {0xB9, 101, 0}, {0xB9, 6, 52}}, false},
    };
    for (const Case& c : cases) {
        const RowMessages m = MessagesForRow(c.row, c.channel, c.value);
        // Must stop the test on a mismatch, because the loop below indexes both lists by this
        // count.
        ASSERT_EQ(m.count, static_cast<int>(c.sent.size())) << c.row;
        for (int i = 0; i < m.count; ++i)
            EXPECT_EQ(m.messages[i], c.sent[static_cast<std::size_t>(i)]) << c.row << " message " << i;
        EXPECT_EQ(RowStoresValue(c.row), c.stores) << c.row;
    }
    EXPECT_EQ(MessagesForRow(123, 0, 0).count, 0);
    // Values are pulled to the nearer end of the row's own range: 40 becomes 52 and 90 becomes 76
    // on row 122.
    EXPECT_EQ(ClampToRow(122, 40), 52);
    EXPECT_EQ(ClampToRow(122, 90), 76);
    EXPECT_EQ(ClampToRow(7, -3), 0);
    EXPECT_EQ(ClampToRow(7, 300), 127);
}

TEST(ControllerTable, ValueTexts)
{
    struct Case {
        int row, value;
        const char* text;
    };
    // The texts of row 121 fit steps of 100/64 from the centre, rounded to the nearest: 126 is 62
    // * 100 / 64 = 96.9, shown as "+097", and 1 is -98.4, shown as "-098". The top value 127 is an
    // exception, "+100" where the step would give 98. Row 122 shows the value minus 64 in two
    // digits, so 52 is "-12". The centre has no sign, and other rows show the plain value in three
    // digits.
    const Case cases[] = {
        {121, 127, "+100"}, {121, 64, "000"}, {121, 0, "-100"}, {121, 1, "-098"}, {121, 70, "+009"},
        {121, 126, "+097"}, {122, 52, "-12"}, {122, 64, "00"},  {122, 76, "+12"},  {122, 63, "-01"},
        {122, 65, "+01"},   {7, 0, "000"},    {7, 5, "005"},    {10, 127, "127"},  {120, 42, "042"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatRowValue(c.row, c.value), c.text) << c.row << " " << c.value;
}
