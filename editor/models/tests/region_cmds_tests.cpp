// The region view's editing commands on documents built in the test: the enable rules, the
// paste offsets, the paste of same-document and crafted payloads, delete, new region,
// transposition with its shortfall, the raw case lines, and the undo and modified marks.
#include "editor/models/region_cmds.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/models/kbgraph_display.h"
#include "editor/models/kbgraph_model.h"
#include "editor/models/region_cmds_raw.h"
#include "editor/models/tests/kbgraph_test_doc.h"
#include "editor/models/tests/region_cmds_test_util.h"
#include "shared/kx_instrument.h"

namespace orbiedit {
namespace {

// The clipboard as bytes: what the view's data source writes for the payload (no wave file).
class MemoryClipboard : public IRegionClipboard {
 public:
  bool OffersRegionSet() const override { return offered; }
  // Writes the head, which names the source document, and then the flat instrument behind it.
  // Clearing first makes a second copy replace the earlier one instead of following it in the
  // bytes.
  void PutRegionSet(CZrDoc& doc, CVoxInstrument& regions) override {
    payload.clear();
    clip::PutHead(payload, clip::InstrumentHead{clip::RegisterDocument(&doc), clip::kSelectorFile1});
    clip::WriteFlatInstrument(regions, payload);
    offered = true;
  }
  // Hands out a copy of the bytes, so one copy can be pasted several times, together with this
  // process's own token. Before anything was put there it reports failure and leaves both outputs
  // alone.
  bool FetchRegionSet(CZrDoc&, std::vector<std::uint8_t>& out, clip::InstanceToken& token) override {
    if (!offered) return false;
    out = payload;
    token = clip::ProcessToken();
    return true;
  }
  bool offered = false;
  std::vector<std::uint8_t> payload;
};

// Plays both the dialogs and the region properties prompt, so RegionProperties can return the
// object itself. An empty transposition stands for a cancelled dialog.
class ScriptedDialogs : public IRegionCmdDialogs, public IRegionPropertiesPrompt {
 public:
  int Prompt(const std::string& text, UINT) override {
    prompts.push_back(text);
    return answer;
  }
  std::optional<Transposition> Transpose() override { return transposition; }
  // Keeps the address and not a copy, so that a test can check which case of the region was shown.
  void RawCase(const CVoxSubregion& cell) override { raw = &cell; }
  IRegionPropertiesPrompt& RegionProperties() override { return *this; }
  std::optional<int> Run(int, int, int) override { return keyGroup; }

  std::vector<std::string> prompts;
  int answer = IDYES;
  std::optional<Transposition> transposition;
  const CVoxSubregion* raw = nullptr;
  std::optional<int> keyGroup;
};

// The key of a note's middle column at key width 10.
constexpr int kKw = 10;
// Note 35 gives 355, the middle of the columns 350 to 359. This holds because the fixture builds
// its graph with the same key width.
int NoteX(int note) { return note * kKw + kKw / 2; }

// Drives the commands as the view would, with a real document and keyboard graph but scripted
// clipboard, dialogs and host.
class RegionCmds : public ::testing::Test {
 public:
  RegionCmds() {
    // Wide enough for all 128 keys beside the right panel, so any note that NoteX gives lies
    // inside the window.
    graph.SetClientSize(128 * kKw + kKbRightPanel, 300, 34);
    test.doc->SetCurrent(test.inst, nullptr);
    graph.SetDocument(test.doc.get(), false);
  }
  CVoxRegion* Add(int low, int high, int cells = 1) {
    CVoxRegion* r = test.Add(low, high, cells);
    // The first region added becomes the current one; later additions leave it so.
    if (!test.doc->GetCurrentRegion()) test.doc->SetCurrentRegion(r);
    return r;
  }
  void Select(std::initializer_list<int> indexes) {
    RegionSelection set;
    for (int i : indexes) set.Set(i, true);
    graph.SelectRegions(set);
  }
  // The context note: where the "Region" popup was asked for.
  void ContextNote(int note) { graph.RightDown({NoteX(note), 200}, 0); }
  // The context is read anew for each command, so it reflects the selection and context note of
  // that moment. False means the command was refused as disabled; true does not promise a change,
  // as a paste without room or a cancelled dialog also returns true.
  bool Run(int command) { return commands.Execute(command, commands.Context()); }
  std::vector<std::pair<int, int>> Ranges() const {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < test.inst->GetRegionCount(); ++i)
      out.emplace_back(test.inst->GetRegion(i)->GetMinKey(), test.inst->GetRegion(i)->GetMaxKey());
    return out;
  }
  CZrDoc::ModifiedState Marks() const { return test.doc->GetModifiedState(); }
  // A region set of the given ranges as a payload of this document.
  void Offer(const std::vector<std::pair<int, int>>& ranges) {
    CVoxInstrument set;
    for (auto [low, high] : ranges) {
      auto* r = new CVoxRegion;
      r->AddSubregion(new CVoxSubregion);
      r->SetKeyRange(static_cast<WORD>(low), static_cast<WORD>(high));
      set.AddRegion(r);
    }
    // The set is written out as bytes here, so it may go out of scope when this returns.
    clipboard.PutRegionSet(*test.doc, set);
  }

  // The order of these members matters: the graph is built on the table and the sink, and the
  // commands on the document, graph, clipboard, dialogs and host declared before them.
  kbtest::TestDocument test;
  ParamDisplayTable table;
  cmdtest::QuietSink sink;
  KeyboardGraphModel graph{table, sink, &sink, {}, {kKw, 0, false}};
  MemoryClipboard clipboard;
  ScriptedDialogs dialogs;
  cmdtest::CountingHost host;
  RegionCommands commands{*test.doc, graph, clipboard, dialogs, host};
};

TEST_F(RegionCmds, CopyIsDisabledWithoutASelectionAndCountsTheRegionsInItsText) {
  Add(10, 20);
  Add(30, 40);
  graph.ClearSelection();
  EXPECT_FALSE(RegionCommandStateFor(kCmdCopy, commands.Context()).enabled);
  // A disabled command must not reach the clipboard; if it did, Paste would become enabled below.
  EXPECT_FALSE(Run(kCmdCopy));
  EXPECT_FALSE(clipboard.offered);
  EXPECT_FALSE(RegionCommandStateFor(kCmdPaste, commands.Context()).enabled);

  Select({0, 1});
  const RegionCommandState copy = RegionCommandStateFor(kCmdCopy, commands.Context());
  EXPECT_TRUE(copy.enabled);
  EXPECT_EQ(copy.text, "Copy regions\tCtrl+C");
  Select({1});
  EXPECT_EQ(RegionCommandStateFor(kCmdDeleteRegions, commands.Context()).text, "Delete region\tDel");
  EXPECT_TRUE(Run(kCmdCopy));
  EXPECT_TRUE(RegionCommandStateFor(kCmdPaste, commands.Context()).enabled);
  // Paste here also needs a free context note.
  ContextNote(35);
  // Key 35 lies inside the region 30 to 40 and is therefore taken, while key 60 further down is
  // free.
  EXPECT_FALSE(RegionCommandStateFor(kCmdPasteHere, commands.Context()).enabled);
  ContextNote(60);
  EXPECT_TRUE(RegionCommandStateFor(kCmdPasteHere, commands.Context()).enabled);
}

TEST_F(RegionCmds, TheTableNamesEveryCommandOfTheView) {
  for (int id : {kCmdCopy, kCmdCut, kCmdPaste, kCmdPasteHere, kCmdDeleteRegions, kCmdRegionProperties, kCmdNewRegion,
                 kCmdCopyArticulation, kCmdPasteArticulation, kCmdMapToNullSample, 1768, 1769, 32917, 33100, 33131,
                 kCmdTranspose, 1283, 1287, 1288, 1293, kCmdRawCase})
    EXPECT_NE(FindRegionCommand(id), nullptr) << id;
  // The first id past 33131, the last of its group, must not be found.
  EXPECT_EQ(FindRegionCommand(33132), nullptr);
  RegionCommandContext c;
  c.instrument = c.currentRegion = true;
  EXPECT_FALSE(RegionCommandStateFor(33100, c).enabled);  // no macro yet
  EXPECT_TRUE(RegionCommandStateFor(33101, c).enabled);
  c.articulationHeld = c.gridRegion = true;
  // A held articulation and a grid region are not enough: the case mask must also have a bit set,
  // as the 4 below has.
  EXPECT_FALSE(RegionCommandStateFor(kCmdPasteArticulation, c).enabled);  // empty case mask
  c.caseMask = 4;
  EXPECT_TRUE(RegionCommandStateFor(kCmdPasteArticulation, c).enabled);
}

// A note of -1 asks for the first offset that fits anywhere; an empty offset means that there is
// none.
struct OffsetCase {
  const char* name;
  std::vector<std::pair<int, int>> instrument;
  std::vector<std::pair<int, int>> clipboard;
  int note;
  std::optional<int> offset;
};

// In the first row the set must clear key 70, so 40 + 31 = 71 is the first fit. In the third, 10
// to 20 meets key 20 in place and at every step up, but one key down it fills 9 to 19. At a note,
// the set's lowest key goes there: 20 - 40 = -20. At note 110 the top would be 60 + 70 = 130, past
// the last key.
TEST(RegionPasteOffset, FirstFitUpThenDownOrOnlyAtTheNote) {
  const OffsetCase cases[] = {
      {"first fit going up", {{40, 70}}, {{40, 60}}, -1, 31},
      {"nothing in the way", {}, {{40, 60}}, -1, 0},
      {"only one key down", {{0, 8}, {20, 127}}, {{10, 20}}, -1, -1},
      {"nowhere", {{0, 127}}, {{10, 20}}, -1, std::nullopt},
      {"at the note", {{0, 10}}, {{40, 45}, {50, 60}}, 20, -20},
      {"at the note past 127", {}, {{40, 60}}, 110, std::nullopt},
      {"at an occupied note", {{70, 80}}, {{40, 45}}, 75, std::nullopt},
  };
  for (const OffsetCase& c : cases) {
    CVoxInstrument inst, board;
    for (auto [l, h] : c.instrument) {
      auto* r = new CVoxRegion;
      // These regions have no cases, since the search looks at key ranges alone.
      r->SetKeyRange(static_cast<WORD>(l), static_cast<WORD>(h));
      inst.AddRegion(r);
    }
    for (auto [l, h] : c.clipboard) {
      auto* r = new CVoxRegion;
      r->SetKeyRange(static_cast<WORD>(l), static_cast<WORD>(h));
      board.AddRegion(r);
    }
    EXPECT_EQ(FindPasteOffset(board, inst, c.note), c.offset) << c.name;
  }
}

TEST_F(RegionCmds, APasteLandsAtTheFirstFittingOffsetAndSelectsTheNewRegions) {
  Add(40, 70);
  Offer({{40, 50}, {52, 60}});
  EXPECT_TRUE(Run(kCmdPaste));
  // Both regions move by the same 31 keys, so the free key between them is kept: 51 becomes 82.
  EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{40, 70}, {71, 81}, {83, 91}}));
  EXPECT_TRUE(graph.IsRegionSelected(1) && graph.IsRegionSelected(2) && !graph.IsRegionSelected(0));
  EXPECT_EQ(test.doc->GetCurrentRegion(), test.inst->GetRegion(1));
  EXPECT_EQ(test.doc->GetUndoKind(), UndoKind::InstrumentUndo);
  const CZrDoc::ModifiedState m = Marks();
  // New regions change the instrument's size, which is marked as resized and not as unsynced.
  EXPECT_TRUE(m.document && m.modified && m.resized && !m.unsynced);
  // The unity notes moved with the keys: 60 + 31.
  EXPECT_EQ(test.inst->GetRegion(1)->GetSubregion(0)->GetUnityNote(), 91);
}

TEST_F(RegionCmds, APasteWhoseOnlyOffsetIsOneKeyDownLandsThere) {
  Add(0, 8);
  Add(20, 127);
  Offer({{10, 20}});
  EXPECT_TRUE(Run(kCmdPaste));
  // The pasted region stands between the other two, so the list follows the keys and not the order
  // of adding.
  EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{0, 8}, {9, 19}, {20, 127}}));
  EXPECT_TRUE(dialogs.prompts.empty());
}

TEST_F(RegionCmds, PasteHereThatWouldPassKey127SaysThereIsNoRoomAndChangesNothing) {
  Add(0, 10);
  Offer({{40, 60}});
  ContextNote(110);
  // Key 110 is free, so the command is enabled and runs; the lack of room shows only when the
  // whole set is fitted, 21 keys from 110 reaching 130.
  EXPECT_TRUE(Run(kCmdPasteHere));
  EXPECT_EQ(dialogs.prompts, std::vector<std::string>{"There's not enough room to paste the clipboard regions."});
  EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{0, 10}}));
  // The room is checked before an undo is taken, so a refused paste leaves neither an undo step
  // nor a mark.
  EXPECT_EQ(test.doc->GetUndoKind(), UndoKind::None);
  EXPECT_FALSE(Marks().document);
  // At a note with room it lands with its lowest key there.
  ContextNote(90);
  EXPECT_TRUE(Run(kCmdPasteHere));
  EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{0, 10}, {90, 110}}));
}

TEST_F(RegionCmds, APasteWithinTheDocumentKeepsThePoolIndexes) {
  CVoxRegion* r = Add(40, 50);
  r->SetWaveIndex(0, 2);
  const int pool = test.doc->File().GetWaveCount();
  Select({0});
  EXPECT_TRUE(Run(kCmdCopy));
  EXPECT_TRUE(Run(kCmdPaste));
  ASSERT_EQ(test.inst->GetRegionCount(), 2);
  // The copied region still occupies 40 to 50, so the paste lands at 51 to 61 as region 1. It must
  // refer to the same pool entry, with no wave added to the pool and no other view told to update.
  EXPECT_EQ(test.inst->GetRegion(1)->GetWaveIndex(0), 2);
  EXPECT_EQ(test.doc->File().GetWaveCount(), pool);
  EXPECT_EQ(host.otherViews, 0);
}

TEST_F(RegionCmds, ARegionPastedPastIndex127IsNotSelected) {
  for (int i = 0; i < 130; ++i) Add(0, 0);  // an instrument of overlapping regions, as files may hold
  Offer({{10, 20}});
  EXPECT_TRUE(Run(kCmdPaste));
  ASSERT_EQ(test.inst->GetRegionCount(), 131);
  EXPECT_EQ(test.inst->GetRegion(130)->GetMinKey(), 10);
  // The new region gets index 130, beyond the 0 to 127 that a selection can hold. The paste still
  // succeeds and marks the document; it merely ends with nothing selected.
  EXPECT_EQ(graph.GetSelectedCount(), 0);
  EXPECT_TRUE(Marks().modified && Marks().resized);
}

TEST_F(RegionCmds, CraftedRegionSetsAreRefusedAndChangeNothing) {
  Add(0, 10);
  struct Crafted {
    const char* name;
    std::vector<std::pair<int, int>> ranges;
    int regionCount;  // -1: as written
  };
  const Crafted crafted[] = {
      {"a key past 127", {{120, 130}}, -1},
      {"low above high", {{50, 40}}, -1},
      {"overlapping regions", {{20, 30}, {25, 35}}, -1},
      {"more regions than the block holds", {{20, 30}}, 3},
      {"more regions than a set may hold", {{20, 30}}, 129},
  };
  for (const Crafted& c : crafted) {
    Offer(c.ranges);
    // Cases with -1 keep the count that was written, so their ranges alone are at fault; the
    // others hold one sound region and a false count.
    if (c.regionCount >= 0) {
      const std::uint32_t count = static_cast<std::uint32_t>(c.regionCount);
      // The count sits in the flat instrument behind the clipboard head. It is copied in as bytes
      // because the payload is a plain byte vector with no promise of alignment.
      std::memcpy(clipboard.payload.data() + clip::kInstrumentHeadBytes + offsetof(FlatInstrument, regionCount), &count, 4);
    }
    // The result is not checked: what matters is that the region, the undo and the marks stay as
    // they were and no message appears. Since nothing changes, each case starts from the same
    // document.
    Run(kCmdPaste);
    EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{0, 10}})) << c.name;
    EXPECT_EQ(test.doc->GetUndoKind(), UndoKind::None) << c.name;
    EXPECT_FALSE(Marks().document) << c.name;
    EXPECT_TRUE(dialogs.prompts.empty()) << c.name;
  }
  // A block cut short.
  Offer({{20, 30}});
  // The count still announces one region, but its data now ends ten bytes early.
  clipboard.payload.resize(clipboard.payload.size() - 10);
  Run(kCmdPaste);
  EXPECT_EQ(test.inst->GetRegionCount(), 1);
}

TEST_F(RegionCmds, DeleteAsksItsQuestionAndCutCopiesFirst) {
  Add(10, 20);
  Add(30, 40);
  Add(50, 60);
  Select({0, 2});
  dialogs.answer = IDNO;
  // Answering No still counts as a command carried out, but nothing is removed and no undo is
  // taken.
  EXPECT_TRUE(Run(kCmdDeleteRegions));
  EXPECT_EQ(dialogs.prompts, std::vector<std::string>{"Are you sure you want to delete the 2 selected regions?"});
  EXPECT_EQ(test.inst->GetRegionCount(), 3);
  EXPECT_EQ(test.doc->GetUndoKind(), UndoKind::None);

  dialogs.answer = IDYES;
  Select({1});
  EXPECT_TRUE(Run(kCmdDeleteRegions));
  EXPECT_EQ(dialogs.prompts.back(), "Are you sure you want to delete the selected region?");
  EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{10, 20}, {50, 60}}));
  EXPECT_EQ(test.doc->GetUndoKind(), UndoKind::InstrumentUndo);
  EXPECT_TRUE(Marks().modified && Marks().resized && !Marks().unsynced);

  // After the deletion the region 50 to 60 has moved from index 2 to index 1.
  Select({1});
  EXPECT_TRUE(Run(kCmdCut));
  EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{10, 20}}));
  EXPECT_TRUE(Run(kCmdPaste));  // back where it was: offset 0 fits
  EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{10, 20}, {50, 60}}));
  // One undo takes the paste back.
  test.doc->Undo();
  // The instrument is asked of the document again instead of using the pointer kept from before
  // the undo.
  EXPECT_EQ(test.doc->GetCurrentInstrument()->GetRegionCount(), 1);
}

TEST_F(RegionCmds, NewRegionTakesTheUndoWithBothFlagsAndTheWindowsSample) {
  Add(10, 20);
  ContextNote(64);
  host.sample = -1;
  EXPECT_TRUE(Run(kCmdNewRegion));
  // A new region covers just the context note, from 64 to 64.
  EXPECT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{10, 20}, {64, 64}}));
  EXPECT_EQ(test.doc->GetUndoKind(), UndoKind::InstrumentUndo);
  EXPECT_TRUE(Marks().modified && Marks().resized);
  ContextNote(15);
  // Key 15 lies within 10 to 20, so the command is refused before it runs and returns false.
  EXPECT_FALSE(Run(kCmdNewRegion));  // occupied: disabled
}

// Binds a cell to an engine copy of its own (as a loaded instrument's cells are).
struct EngineCopy {
  orbi::kx::tagRegion region{};
  orbi::kx::tagParameters parameters{};
  // The pointers have to be set before the update, which writes the cell's values through them.
  // The cell then refers to this object's members, so the object must stay in place while the cell
  // is used.
  void Bind(CVoxSubregion& cell) {
    cell.SetZrPointers(&region, &parameters);
    cell.UpdateZrMemory();
  }
};

TEST_F(RegionCmds, TranspositionMovesFineTuneThenUnityInEveryCaseOfTheSelectedRegions) {
  CVoxRegion* r = Add(40, 50, 2);
  CVoxRegion* other = Add(60, 70);
  for (CVoxRegion* region : {r, other})
    for (int c = 0; c < region->GetSubregionCount(); ++c) {
      region->GetSubregion(c)->SetParam(ARTPARAM_UNITY_NOTE, 60);
      region->GetSubregion(c)->SetParam(ARTPARAM_FINE_TUNE, 40);
    }
  Select({0});
  dialogs.transposition = IRegionCmdDialogs::Transposition{5, 30};
  // The fine tune comes first: 40 + 30 = 70 is too far, so it becomes -30 and carries one half
  // step. The unity note then falls by 5 + 1, from 60 to 54.
  EXPECT_TRUE(Run(kCmdTranspose));
  for (int c = 0; c < 2; ++c) {  // every case, not only the selected ones
    EXPECT_EQ(r->GetSubregion(c)->GetUnityNote(), 54);
    EXPECT_EQ(r->GetSubregion(c)->GetFineTune(), -30);
  }
  EXPECT_EQ(other->GetSubregion(0)->GetUnityNote(), 60);
  EXPECT_TRUE(dialogs.prompts.empty());
  EXPECT_EQ(test.doc->GetUndoKind(), UndoKind::InstrumentUndo);
  // New values in existing cases leave the instrument's size alone, so it is not marked as
  // resized.
  EXPECT_TRUE(Marks().modified && !Marks().resized);
}

TEST_F(RegionCmds, AShortfallIsToldOnceAndAFailedEngineWriteMarksOutOfStep) {
  CVoxRegion* a = Add(10, 20, 2);
  CVoxRegion* b = Add(30, 40);
  for (CVoxRegion* r : {a, b})
    for (int c = 0; c < r->GetSubregionCount(); ++c) r->GetSubregion(c)->SetParam(ARTPARAM_UNITY_NOTE, 4);
  Select({0, 1});
  dialogs.transposition = IRegionCmdDialogs::Transposition{10, 0};
  EXPECT_TRUE(Run(kCmdTranspose));
  // 4 - 10 would be -6, so the unity note stops at 0. Three cases in two regions fall short here,
  // yet one message covers them all.
  EXPECT_EQ(a->GetSubregion(1)->GetUnityNote(), 0);
  EXPECT_EQ(b->GetSubregion(0)->GetUnityNote(), 0);
  EXPECT_EQ(dialogs.prompts, std::vector<std::string>{"One or more samples could not be transposed the full amount"});
  // No case has an engine copy: the write failed.
  EXPECT_TRUE(Marks().modified && Marks().unsynced);

  // Cancel changes nothing.
  dialogs.transposition.reset();
  // The undo of the first transposition is cleared, or the check below could not tell whether the
  // cancelled one took its own.
  test.doc->ClearUndo();
  EXPECT_TRUE(Run(kCmdTranspose));
  EXPECT_EQ(test.doc->GetUndoKind(), UndoKind::None);

  int u = 127, f = -60;  // the fine tune borrows a half step only while the note allows
  // TransposeCase changes both values in place and returns whether it fell short. Bringing -60 to
  // +40 would need unity note 128, so both stay as they are, which is no shortfall.
  EXPECT_FALSE(TransposeCase(u, f, 0, 0));
  EXPECT_EQ(u, 127);
  EXPECT_EQ(f, -60);
  u = 120, f = 0;
  // Ten half steps down ask for unity note 130; it stops at 127 and the shortfall is reported.
  EXPECT_TRUE(TransposeCase(u, f, -10, 0));
  EXPECT_EQ(u, 127);
}

TEST_F(RegionCmds, RawCaseShowsABoundCaseAndOtherwiseSaysItIsNotLoaded) {
  CVoxRegion* r = Add(10, 20, 2);
  // The second case is chosen so that a command which always took the first would be caught.
  host.currentCase = 1;
  EXPECT_TRUE(Run(kCmdRawCase));
  EXPECT_EQ(dialogs.prompts, std::vector<std::string>{"This subregion is not loaded."});
  EXPECT_EQ(dialogs.raw, nullptr);
  EngineCopy copy;
  copy.Bind(*r->GetSubregion(1));
  EXPECT_TRUE(Run(kCmdRawCase));
  EXPECT_EQ(dialogs.raw, r->GetSubregion(1));
}

TEST(RegionRawCase, ThirtyFiveLinesOfTheEngineWordsBesideTheCasesValues) {
  CVoxSubregion cell;
  // A cell without an engine copy has no words to show, so the list is empty.
  EXPECT_TRUE(RawCaseLines(cell).empty());
  cell.SetParam(ARTPARAM_UNITY_NOTE, 62);
  cell.SetParam(ARTPARAM_FINE_TUNE, -30);
  cell.Eg1().hold = 1;
  cell.SetVelocityBound(90);
  EngineCopy copy;
  // Bound after the values are set, because binding is what writes them to the engine record.
  copy.Bind(cell);
  const std::vector<std::string> lines = RawCaseLines(cell);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRawCaseLineCount));
  ASSERT_EQ(RawCaseWords().size(), lines.size());
  EXPECT_EQ(lines[0], "Unity note 0000003e 62");
  // The engine word holds the fine tune in 16 bits, so -30 appears as ffe2 with zeros before it.
  EXPECT_EQ(lines[1], "Fine tune 0000ffe2 -30");
  // A line without an engine word keeps its place and shows a dash, so the later lines stay at
  // their indexes.
  EXPECT_EQ(lines[10], "EG1 key to decay \u2014");
  EXPECT_EQ(lines[19], "EG2 to pitch \u2014");
  EXPECT_EQ(lines[31], "Exp0 (velocity switch) 0000005a 90");
  EXPECT_EQ(lines[32].substr(0, 16), "Exp1 (EG1 hold) ");
  EXPECT_NE(lines[32].find(" hold"), std::string::npos);
  // Each line's word is the engine record's word at that line's place.
  copy.parameters.art.filterWordB = 0xA5A55A5Au;
  copy.parameters.art.eg2ReleaseTime = 0x12345678;
  const std::vector<std::string> again = RawCaseLines(cell);
  EXPECT_EQ(again[34], "Exp3 a5a55a5a");
  // The comparison stops after the word and its space, since the value behind it belongs to the
  // cell, which did not change.
  EXPECT_EQ(again[16].substr(0, 26), "EG2 release time 12345678 ");
}

}  // namespace
}  // namespace orbiedit
