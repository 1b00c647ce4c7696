/*
 * Checks conversions and tables that work on plain values, with no window or document opened.
 * Saved layout and position texts are parsed and formatted, an undo kind is turned into its menu
 * text, and the table of info rows is checked for gaps and limits. InstrumentFields take two
 * separate paths: CheckFieldRanges names the control and the message for a refused value, and
 * EncodeGlobalParms turns the fields into twelve bytes. The tests share no state and can run in
 * any order.
 */
#include "editor/models/zr_frame_logic.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orbiedit {
namespace {

// The text is taken whole or not at all: five numbers, seven numbers or words give the full set of
// defaults, never a mix of parsed and default values.
TEST(DocLayoutText, SixNumbersOrTheDefaults) {
  const DocLayout defaults{100, 380, 100, 380, 340, 380};
  EXPECT_EQ(ParseDocLayout("120, 300, 130, 200, 500, 510"), (DocLayout{120, 300, 130, 200, 500, 510}));
  for (const char* text : {"", "120, 300, 130, 200, 500", "a, b, c, d, e, f", "1, 2, 3, 4, 5, 6, 7", "1, 2, 3"})
    EXPECT_EQ(ParseDocLayout(text), defaults) << text;
  const DocLayout layout{7, 8, 9, 10, 11, 12};
  EXPECT_EQ(FormatDocLayout(layout), "7, 8, 9, 10, 11, 12");
  EXPECT_EQ(ParseDocLayout(FormatDocLayout(layout)), layout);
}

// Unlike the layout, a bad position has no default and gives nullopt. Negative coordinates are
// accepted, as -5 shows, while a zero in the third place is refused.
TEST(DocPositionText, FourNumbersWithAPositiveSize) {
  EXPECT_EQ(ParseDocPosition("10, 20, 640, 480"), (DocPosition{10, 20, 640, 480}));
  EXPECT_EQ(ParseDocPosition("-5, 0, 300, 200"), (DocPosition{-5, 0, 300, 200}));
  EXPECT_EQ(ParseDocPosition("10, 20, 640"), std::nullopt);
  EXPECT_EQ(ParseDocPosition("10, 20, 0, 480"), std::nullopt);
  EXPECT_EQ(ParseDocPosition(""), std::nullopt);
  EXPECT_EQ(FormatDocPosition({1, 2, 3, 4}), "1, 2, 3, 4");
}

// From 1 to 6 the odd kinds are undo and the even ones redo. A kind outside 0 to 6 gets the same
// plain text as kind 0, so the lookup never runs off its table.
TEST(UndoItemText, FollowsTheSevenKinds) {
  const char* expected[] = {"Undo\tCtrl+Z",           "Undo instrument edit\tCtrl+Z", "Redo instrument edit\tCtrl+Z",
                            "Undo sample edit\tCtrl+Z", "Redo sample edit\tCtrl+Z",     "Undo wave properties\tCtrl+Z",
                            "Redo wave properties\tCtrl+Z"};
  for (int kind = 0; kind < 7; ++kind) EXPECT_STREQ(UndoText(kind), expected[kind]) << kind;
  EXPECT_STREQ(UndoText(7), "Undo\tCtrl+Z");
  EXPECT_STREQ(UndoText(-1), "Undo\tCtrl+Z");
}

// The limits depend on the index: 3 is the one long, multiline text and 13 the one that is
// read-only.
TEST(InfoRows, SixteenStringsEachOnceWithTheirLimits) {
  std::set<int> indexes, edits;
  for (const InfoRow& row : kInfoRows) {
    indexes.insert(row.index);
    edits.insert(row.editId);
    EXPECT_EQ(row.longest, row.index == 3 ? 1024 : 128) << row.label;
    EXPECT_EQ(row.multiline, row.index == 3) << row.label;
    EXPECT_EQ(row.readOnly, row.index == 13) << row.label;
  }
  // Sixteen distinct indexes with 1 as the lowest and 16 as the highest leave no gap between them.
  EXPECT_EQ(indexes.size(), 16u);
  EXPECT_EQ(*indexes.begin(), 1);  // IARL (0) is not shown
  EXPECT_EQ(*indexes.rbegin(), 16);
  EXPECT_EQ(edits.size(), 16u);
  EXPECT_STREQ(kInfoRows[9].chunk, "INAM");
  EXPECT_EQ(kInfoRows[9].editId, 1000);
}

// Each case puts one field just or well outside its range and expects the id of its control and
// the exact message. Attenuation appears twice, to test both ends of 0 to 96.
TEST(InstrumentFieldRanges, EachFieldRefusedOutsideItsRange) {
  InstrumentFields ok;
  ok.name = "Piano";
  EXPECT_EQ(CheckFieldRanges(ok), std::nullopt);
  struct Case {
    void (*change)(InstrumentFields&);
    int id;
    const char* text;
  };
  const Case cases[] = {
      {[](InstrumentFields& f) { f.bank = 16384; }, 1082, "Please enter an integer between 0 and 16383."},
      {[](InstrumentFields& f) { f.patch = 128; }, 1083, "Please enter an integer between 0 and 127."},
      {[](InstrumentFields& f) { f.effectsSend = 40000; }, 1085, "Please enter an integer between -32768 and 32767."},
      {[](InstrumentFields& f) { f.attenuation = 97; }, 1086, "Please enter an integer between 0 and 96."},
      {[](InstrumentFields& f) { f.attenuation = -1; }, 1086, "Please enter an integer between 0 and 96."},
      {[](InstrumentFields& f) { f.tuning = -8401; }, 1087, "Please enter an integer between -8400 and 8400."},
      {[](InstrumentFields& f) { f.bendRange = 13; }, 1088, "Please enter an integer between 0 and 12."},
      {[](InstrumentFields& f) { f.name = std::string(65, 'x'); }, 1090, "Enter no more than 64 characters."},
  };
  InstrumentFields ofChannel = ok;  // an empty bend field: the range is not checked
  ofChannel.bendOfChannel = true;
  ofChannel.bendRange = 13;
  EXPECT_EQ(CheckFieldRanges(ofChannel), std::nullopt);
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the accepted fields, so an earlier change cannot cause
    // the refusal.
    InstrumentFields f = ok;
    c.change(f);
    const auto refusal = CheckFieldRanges(f);
    ASSERT_TRUE(refusal.has_value()) << c.id;
    EXPECT_EQ(refusal->controlId, c.id);
    EXPECT_EQ(refusal->text, c.text);
  }
}

// Fixes the encoding byte by byte, low byte first: an effectsSend of 0x1234 gives 0x34, 0x12, and
// a tuning of -1200 gives 0x50, 0xFB in two's complement.
TEST(GlobalParmsBytes, GoldenBytes) {
  struct Case {
    InstrumentFields fields;
    GlobalParmsBytes bytes;
  };
  InstrumentFields a;  // keys 0..127, piano release on
  a.effectsSend = 0x1234;
  a.attenuation = 12;
  a.tuning = 50;
  a.bendRange = 2;
  a.pianoRelease = true;
  a.keyStart = 0;
  a.keyEnd = 127;
  InstrumentFields b;  // negative tuning, the boost, piano release off
  b.effectsSend = -1;
  b.attenuation = 0;
  b.boost = true;
  b.tuning = -1200;
  b.bendRange = 12;
  b.pianoRelease = false;
  b.keyStart = 127;
  b.keyEnd = 0;
  InstrumentFields c;  // C4 to C5
  c.keyStart = 60;
  c.keyEnd = 72;
  c.attenuation = 96;
  c.tuning = -8400;
  InstrumentFields d;  // the channel's bend range: a word above 12
  d.bendOfChannel = true;
  d.bendRange = 5;
  // The eleventh byte combines two fields, the start key doubled plus one for piano release: key 0
  // with release gives 0x01, key 127 without it 0xFE, key 60 without it 0x78.
  const Case cases[] = {
      {a, {0x34, 0x12, 0x0C, 0x00, 0x00, 0x00, 0x32, 0x00, 0x02, 0x00, 0x01, 0x7F}},
      {d, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x7F}},
      {b, {0xFF, 0xFF, 0xFA, 0xFF, 0xFF, 0xFF, 0x50, 0xFB, 0x0C, 0x00, 0xFE, 0x00}},
      {c, {0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x30, 0xDF, 0x00, 0x00, 0x78, 0x48}},
  };
  for (const Case& k : cases) EXPECT_EQ(EncodeGlobalParms(k.fields), k.bytes);
}

}  // namespace
}  // namespace orbiedit
