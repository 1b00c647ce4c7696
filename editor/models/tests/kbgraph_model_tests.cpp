// The keyboard graph's model on a document built in the test: presses, moves and releases
// in pixels, what they do to the instrument, the selection, the notices and the marks.
#include "editor/models/kbgraph_model.h"

#include <array>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "editor/models/art_values.h"
#include "editor/models/tests/kbgraph_test_doc.h"

namespace orbiedit {
namespace {

// Stands in for the parent window and records each notice in order of arrival, keeping sent and
// posted ones apart so that tests can check both the order and the manner of delivery.
class ScriptedSink : public IRegionNoticeSink {
 public:
  struct Notice {
    RegionNoticeCode code;
    std::intptr_t wparam, lparam;
    bool posted;
  };
  std::intptr_t Send(const void*, RegionNoticeCode code, std::intptr_t w, std::intptr_t l) override {
    notices.push_back({code, w, l, false});
    // Only the mask request has a meaningful reply; the model takes its case mask from it.
    return code == kNoticeCaseMaskRequest ? caseMask : 0;
  }
  void Post(const void*, RegionNoticeCode code, std::intptr_t w, std::intptr_t l) override {
    notices.push_back({code, w, l, true});
  }
  RegionSelection GetRegionSelection() const override { return {}; }
  std::uint32_t GetCaseMask() const override { return caseMask; }
  // Posted notices are left out, so an expected list does not depend on how many moves a drag
  // made.
  std::vector<RegionNoticeCode> Sent() const {
    std::vector<RegionNoticeCode> codes;
    for (const Notice& n : notices)
      if (!n.posted) codes.push_back(n.code);
    return codes;
  }
  int Posted(RegionNoticeCode code) const {
    int n = 0;
    for (const Notice& x : notices) n += x.posted && x.code == code;
    return n;
  }
  std::vector<Notice> notices;
  // Bit 0 alone: by default just case 0 is in the mask.
  std::uint32_t caseMask = 1;
};

// Answers the properties prompt from a preset value. An empty answer plays a cancelled prompt, and
// the -1 values in shown would reveal that Run was not called.
class ScriptedProperties : public IRegionPropertiesPrompt {
 public:
  std::optional<int> Run(int keyGroup, int low, int high) override {
    shown = {keyGroup, low, high};
    return answer;
  }
  std::optional<int> answer;
  std::array<int, 3> shown{-1, -1, -1};
};

// With this key width and no scroll, a pixel divided by 10 is the key, so key 30 begins at pixel
// 300.
constexpr int kKw = 10;
constexpr int kStrip = 34;
constexpr int kY = 200;  // a row inside the columns, away from the bars
// 1,280 pixels show the whole keyboard at width 10; 240 graph rows of 10 raw units (0.1 dB).
constexpr int kCx = 128 * kKw + kKbRightPanel;
// The drag tests count on this height: parameter 0 spans 2400 raw units over 240 rows, so 50
// pixels up adds 500 raw, or 5 dB.
constexpr int kCy = kKbCaptionHeight + kStrip + 240 + 2;

// Holds a document with three regions of ten keys, separated by gaps of ten keys (20-29 and
// 40-49), and the model under test. A test changes regions first if it needs to, then calls Make,
// then acts with pixels and reads back regions, marks and notices.
class KbGraphModel : public ::testing::Test {
 public:
  void SetUp() override {
    a = AddRegion(10, 19);
    b = AddRegion(30, 39);
    c = AddRegion(50, 59);
  }
  CVoxRegion* AddRegion(int low, int high, int cells = 1) { return test.Add(low, high, cells); }
  // Builds a new model on the same document and the same table. Region keys, parameter values and
  // changed table rows therefore carry over between two calls within a test. The settings are key
  // width, scroll and MIDI select.
  KeyboardGraphModel& Make(CVoxRegion* current, KbGraphPreferences prefs = {}, KbGraphSettings settings = {kKw, 0, false},
                           int cx = kCx, int cy = kCy) {
    graph = std::make_unique<KeyboardGraphModel>(table, sink, &sink, prefs, settings);
    graph->SetClientSize(cx, cy, kStrip);
    // The current region is set before the model gets the document, so the model starts out with
    // that region selected.
    doc->SetCurrent(inst, current);
    graph->SetDocument(doc.get(), false);
    graph->SetDisplayParam(0);
    graph->SetCurrentCase(0, true);
    // Marks and notices caused by the setup are wiped last, so a test sees only its own. The undo
    // kind is not reset here.
    doc->SetModified(0, 0, 0);
    sink.notices.clear();
    return *graph;
  }
  int Index(const CVoxRegion* r) const { return inst->GetRegionIndex(r); }
  static double Value(const CVoxRegion* r, int param = 0) { return r->GetSubregion(0)->GetParam(param); }
  // A handle is packed with x in the low 16 bits and y in the high 16, both signed: x 345 and y
  // 200 are stored as 13107545. A region without a handle holds -1, so call this only for regions
  // that are like the current one.
  KbPoint HandleOf(const CVoxRegion* r) const {
    const std::int32_t packed = graph->Handles()[static_cast<std::size_t>(Index(r))];
    return {static_cast<std::int16_t>(packed & 0xFFFF), static_cast<std::int16_t>(packed >> 16)};
  }
  // Presses, moves through the path and releases at its last point. An empty path makes it a plain
  // click.
  void Drag(KbPoint from, std::initializer_list<KbPoint> path, unsigned modifiers = 0) {
    graph->LeftDown(from, modifiers);
    for (const KbPoint p : path) graph->MouseMove(p, modifiers);
    graph->LeftUp(path.size() ? *(path.end() - 1) : from, modifiers);
  }
  // The three document flags are compared together because each kind of edit sets its own
  // combination: bar values set only modified, key changes add unsynced, and inserting or deleting
  // regions adds resized.
  struct Marks {
    bool modified, resized, unsynced;
    bool operator==(const Marks&) const = default;
  };
  Marks MarksNow() const {
    return {doc->IsModified(), doc->File().IsResized() != 0, doc->File().IsUnsynced() != 0};
  }

  // The references below bind to members of this object, so it has to be declared before them.
  kbtest::TestDocument test;
  std::unique_ptr<CZrDoc>& doc = test.doc;
  CVoxInstrument*& inst = test.inst;
  CVoxRegion *a = nullptr, *b = nullptr, *c = nullptr;
  ParamDisplayTable table;
  ScriptedSink sink;
  // Declared last so that it is destroyed first, while the table, the sink and the document it was
  // given still exist.
  std::unique_ptr<KeyboardGraphModel> graph;
};

TEST_F(KbGraphModel, ALeftEdgeStopsAfterThePreviousRegionAndAtItsOwnHighKey) {
  Make(b);
  // Below A's high key 19: stops at 20, and the pointer is pulled back onto the clamped edge.
  graph->LeftDown({30 * kKw, kY}, 0);
  EXPECT_EQ(graph->Mode(), kKbLeftEdge);
  const KbMouseEffects fx = graph->MouseMove({15 * kKw, kY}, 0);
  EXPECT_EQ(b->GetMinKey(), 20);
  // Asserted, since the next line reads through the optional.
  ASSERT_TRUE(fx.warp);
  EXPECT_EQ(fx.warp->x, 20 * kKw);
  graph->LeftUp({15 * kKw, kY}, 0);
  EXPECT_EQ(MarksNow(), (Marks{true, false, true}));

  // Past its own high key 39: stops there.
  graph->LeftDown({20 * kKw, kY}, 0);
  graph->MouseMove({45 * kKw, kY}, 0);
  EXPECT_EQ(b->GetMinKey(), 39);
  // Low and high key are now equal: an edge can shrink a region to one key but cannot turn it
  // inside out.
  EXPECT_EQ(b->GetMaxKey(), 39);
  graph->LeftUp({45 * kKw, kY}, 0);

  // A right edge stops before the next region.
  graph->LeftDown({40 * kKw, kY}, 0);
  // The right edge is grabbed where the high key ends: key 39 ends at pixel 400.
  EXPECT_EQ(graph->Mode(), kKbRightEdge);
  graph->MouseMove({70 * kKw, kY}, 0);
  EXPECT_EQ(b->GetMaxKey(), 49);
  graph->LeftUp({70 * kKw, kY}, 0);
}

TEST_F(KbGraphModel, ABlockedMoveShowsWhereItWouldLandAndItsReleasePutsEveryRegionBackUnmarked) {
  struct Case {
    CVoxRegion* KbGraphModel::*region;
    int keys;  // how far it is dragged
  };
  // Three ways to be blocked: B would land on 45-54 and overlap C, A on -5 to 4 below the
  // keyboard, and C on 120-129 above note 127.
  for (const Case cs : {Case{&KbGraphModel::b, 15}, Case{&KbGraphModel::a, -15}, Case{&KbGraphModel::c, 70}}) {
    CVoxRegion* r = this->*cs.region;
    Make(r);
    // The press falls in the middle of the region's fifth key, well away from both edges, so it
    // starts a move and not an edge drag.
    const int low = r->GetMinKey(), x = (low + 4) * kKw + 5;
    graph->LeftDown({x, kY}, 0);
    graph->MouseMove({x + cs.keys * kKw, kY}, 0);
    EXPECT_EQ(graph->Mode(), kKbMoveBlocked) << cs.keys;
    EXPECT_EQ(graph->Cursor(), KbCursor::Blocked);
    int shownLow = 0, shownHigh = 0;
    // The column follows the pointer even where the region cannot go; for A the shown low key is
    // -5, not clamped to 0.
    graph->ColumnKeys(Index(r), shownLow, shownHigh);
    EXPECT_EQ(shownLow, low + cs.keys);
    graph->LeftUp({x + cs.keys * kKw, kY}, 0);
    EXPECT_EQ(a->GetMinKey(), 10);
    EXPECT_EQ(b->GetMinKey(), 30);
    EXPECT_EQ(c->GetMinKey(), 50);
    EXPECT_EQ(c->GetMaxKey(), 59);
    // A blocked drag must not leave the document looking edited.
    EXPECT_EQ(MarksNow(), (Marks{false, false, false})) << cs.keys;
  }
}

TEST_F(KbGraphModel, AValidMoveIsMarkedAndAStepPastAnUnselectedRegionKeepsTheOrderByLowKey) {
  Make(b);
  const int x = 35 * kKw;
  Drag({x, kY}, {{x + 30 * kKw, kY}});  // one step from 30-39 to 60-69, over C
  EXPECT_EQ(b->GetMinKey(), 60);
  EXPECT_EQ(MarksNow(), (Marks{true, false, true}));
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
  ASSERT_EQ(inst->GetRegionCount(), 3);
  EXPECT_EQ(inst->GetRegion(0), a);
  EXPECT_EQ(inst->GetRegion(1), c);
  EXPECT_EQ(inst->GetRegion(2), b);
  // B had index 1 before the move. Selection is kept by index, so it has to be carried over when
  // the order changes, or C would end up selected.
  EXPECT_TRUE(graph->IsRegionSelected(2));
  EXPECT_FALSE(graph->IsRegionSelected(1));
  EXPECT_EQ(doc->GetCurrentRegion(), b);
}

TEST_F(KbGraphModel, RetuneOnDragShiftsTheUnityNotesOfTheMovedCases) {
  b->GetSubregion(0)->SetUnityNoteRaw(60);
  Make(b, {.retuneOnDrag = true});
  // Three keys up, so the unity note goes from 60 to 63 along with the region.
  Drag({35 * kKw, kY}, {{38 * kKw, kY}});
  EXPECT_EQ(b->GetMinKey(), 33);
  EXPECT_EQ(b->GetSubregion(0)->GetUnityNote(), 63);
  EXPECT_EQ(sink.Sent().back(), kNoticeValuesDragged);
}

// A Ctrl click toggles, except that it may not empty the selection.
TEST_F(KbGraphModel, ACtrlClickOnTheOnlySelectedRegionKeepsItSelected) {
  Make(b);
  ASSERT_EQ(graph->GetSelectedCount(), 1);
  graph->LeftDown({35 * kKw, kY}, kKbCtrl);
  graph->LeftUp({35 * kKw, kY}, kKbCtrl);
  EXPECT_TRUE(graph->IsRegionSelected(Index(b)));
  EXPECT_EQ(graph->GetSelectedCount(), 1);
  // With another selected, a Ctrl click takes it out and adds an unselected one.
  graph->LeftDown({55 * kKw, kY}, kKbCtrl);
  graph->LeftUp({55 * kKw, kY}, kKbCtrl);
  EXPECT_EQ(graph->GetSelectedCount(), 2);
  graph->LeftDown({35 * kKw, kY}, kKbCtrl);
  graph->LeftUp({35 * kKw, kY}, kKbCtrl);
  EXPECT_FALSE(graph->IsRegionSelected(Index(b)));
  EXPECT_EQ(doc->GetCurrentRegion(), c) << "the current region follows the selection";
}

// Method 3 places values on a line between regions. With a single region there is no distance to
// divide by, so this case has to yield the pointer's value directly.
TEST_F(KbGraphModel, LinearScalingWithOnlyTheDraggedRegionSetsExactlyTheNewValue) {
  Make(b);
  graph->SetDragMethod(3);
  const KbPoint h = HandleOf(b);
  graph->LeftDown(h, 0);
  ASSERT_EQ(graph->Mode(), kKbBarDrag);
  graph->MouseMove({h.x, h.y - 117}, 0);
  EXPECT_DOUBLE_EQ(Value(b), RoundToDecimals(graph->LogicalRow(h.y - 117) / 100.0, 2));
  // 117 rows of 10 raw units are 1170, which is 11.7 dB at scale 100.
  EXPECT_DOUBLE_EQ(Value(b), 11.7);
  graph->LeftUp({h.x, h.y - 117}, 0);
}

TEST_F(KbGraphModel, TheFourDragMethodsOverThreeSelectedRegions) {
  struct Case {
    int method;
    double a, b, c;
  };
  // A (centre 14) at 2 dB, B (34) at 8, C (54) at 6; C's bar dragged up by 4 dB in two steps.
  const Case cases[] = {
      {0, 2, 8, 6}, {1, 2, 8, 10}, {2, 6, 12, 10}, {3, 2, 6, 10}, {4, 2, 10, 10},
  };
  for (const Case& cs : cases) {
    // The regions outlive each pass, so the starting values are set again before the model is
    // rebuilt.
    a->GetSubregion(0)->SetParam(0, 2);
    b->GetSubregion(0)->SetParam(0, 8);
    c->GetSubregion(0)->SetParam(0, 6);
    Make(a);
    RegionSelection all;
    for (CVoxRegion* r : {a, b, c}) all.Set(Index(r), true);
    graph->SelectRegions(all);
    graph->SetDragMethod(cs.method);
    const KbPoint h = HandleOf(c);
    // The second point is 40 rows from the press, not from the first point. A model that added up
    // both offsets would end 6 dB higher instead of 4.
    Drag(h, {{h.x, h.y - 20}, {h.x, h.y - 40}});
    EXPECT_DOUBLE_EQ(Value(a), cs.a) << "method " << cs.method;
    EXPECT_DOUBLE_EQ(Value(b), cs.b) << "method " << cs.method;
    EXPECT_DOUBLE_EQ(Value(c), cs.c) << "method " << cs.method;
    // Dragging a bar makes its region current, with method 0 too, and keeps the whole selection.
    EXPECT_EQ(doc->GetCurrentRegion(), c);
    EXPECT_EQ(graph->GetSelectedCount(), 3);
  }
}

TEST_F(KbGraphModel, ABarDragPostsWhileMovingSendsAtTheEndAndCopiesToTheCaseMask) {
  CVoxRegion* wide = AddRegion(70, 79, 4);
  Make(wide);
  graph->SetDragMethod(1);
  // Bits 0, 1 and 3: case 2 is left out on purpose.
  graph->SetCaseMask(0b1011);
  const KbPoint h = HandleOf(wide);
  graph->LeftDown(h, 0);
  graph->MouseMove({h.x, h.y - 50}, 0);
  graph->MouseMove({h.x, h.y - 50}, kKbCtrl);   // fine mode, the row unchanged: no change
  EXPECT_DOUBLE_EQ(wide->GetSubregion(0)->GetParam(0), 5.0);
  graph->MouseMove({h.x + 30, h.y - 51}, kKbCtrl);  // one row up: one raw unit
  EXPECT_DOUBLE_EQ(wide->GetSubregion(0)->GetParam(0), 5.01);
  graph->MouseMove({h.x, -500}, 0);  // beyond the graph: the top row's value
  EXPECT_DOUBLE_EQ(wide->GetSubregion(0)->GetParam(0), 24.0);
  graph->LeftUp({h.x, -500}, 0);
  EXPECT_DOUBLE_EQ(wide->GetSubregion(1)->GetParam(0), 24.0);
  EXPECT_DOUBLE_EQ(wide->GetSubregion(2)->GetParam(0), 0.0) << "case 2 is not in the mask";
  EXPECT_DOUBLE_EQ(wide->GetSubregion(3)->GetParam(0), 24.0);
  // The drag makes four moves and four posts are expected, although the second move changes no
  // value.
  EXPECT_EQ(sink.Posted(kNoticeValuesDragged), 4);
  EXPECT_EQ(sink.Sent().back(), kNoticeValuesDragged);
  // Parameter values alone change neither the size nor the sync state.
  EXPECT_EQ(MarksNow(), (Marks{true, false, false}));
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
}

TEST_F(KbGraphModel, UpperVelocityBarsKeepTheSplitsValid) {
  CVoxRegion* split = AddRegion(70, 79);
  // Two velocity bits give four cases, whose upper bounds must rise or stay level from case 0 to
  // case 3.
  split->SetDimensionInfo(0, 2, DIMCTRL_VELOCITY, 0, -1, 0);
  split->ValidateAllVelocitySplits();
  Make(split);
  graph->SetDisplayParam(30);
  graph->SetCurrentCase(1, true);
  graph->SetDragMethod(1);
  const KbPoint h = HandleOf(split);
  // The expected bound is read back from the pixel row instead of being written as 100, because a
  // row need not map back to exactly the raw value it came from.
  const int row = graph->RowOfRaw(100);
  Drag(h, {{h.x, row}});
  EXPECT_EQ(split->GetSubregion(1)->GetVelocityBound(), graph->LogicalRow(row));
  // Case 2's default bound (95) was pushed up to it; the splits never fall.
  EXPECT_EQ(split->GetSubregion(2)->GetVelocityBound(), graph->LogicalRow(row));
  for (int k = 1; k < 4; ++k)
    EXPECT_GE(split->GetSubregion(k)->GetVelocityBound(), split->GetSubregion(k - 1)->GetVelocityBound()) << k;
  // The last split has to reach 127, or the highest velocities would belong to no case.
  EXPECT_EQ(split->GetSubregion(3)->GetVelocityBound(), 127);
}

TEST_F(KbGraphModel, EachDragLeavesItsUndoKindAndMarks) {
  struct Case {
    const char* name;
    // Takes the fixture as an argument so that the table can hold drags that use its helpers.
    std::function<void(KbGraphModel&)> drag;
    Marks marks;
  };
  const Case cases[] = {
      {"bar", [](KbGraphModel& t) { const KbPoint h = t.HandleOf(t.b); t.Drag(h, {{h.x, h.y - 30}}); }, {true, false, false}},
      {"left edge", [](KbGraphModel& t) { t.Drag({30 * kKw, kY}, {{28 * kKw, kY}}); }, {true, false, true}},
      {"right edge", [](KbGraphModel& t) { t.Drag({40 * kKw, kY}, {{42 * kKw, kY}}); }, {true, false, true}},
      {"move", [](KbGraphModel& t) { t.Drag({35 * kKw, kY}, {{37 * kKw, kY}}); }, {true, false, true}},
      {"scroll", [](KbGraphModel& t) { t.Drag({100, 20}, {{50, 20}}); }, {false, false, false}},
  };
  for (const Case& cs : cases) {
    // Make leaves the undo kind alone, so without this the scroll case would still see the undo of
    // the move before it. Key changes do carry over: the left edge case alters only the low key,
    // which is why the right edge is still at pixel 400 in the next one.
    doc->ClearUndo();
    Make(b);
    cs.drag(*this);
    EXPECT_EQ(MarksNow(), cs.marks) << cs.name;
    EXPECT_EQ(doc->GetUndoKind(), cs.marks.modified ? UndoKind::InstrumentUndo : UndoKind::None) << cs.name;
  }
}

TEST_F(KbGraphModel, ZoomStopsAtTheLadderEndsAndKeepsTheCentreNote) {
  for (const int width : {14, 2}) {
    Make(b, {}, {width, 40, false});
    // Read back instead of assuming 40: at width 2 the keyboard is only 256 pixels wide and fits
    // the view, so no scroll is possible.
    const int scroll = graph->Scroll();
    EXPECT_FALSE(graph->Zoom(width == 14));
    EXPECT_EQ(graph->KeyWidth(), width);
    EXPECT_EQ(graph->Scroll(), scroll);
  }
  // A view of 450 pixels forces scrolling. The centre note is (200 + 225) / 7, rounded down to 60.
  Make(b, {}, {7, 200, false}, 450, kCy);
  const int centre = graph->NoteAt(450 / 2);
  // (from width 3 down the whole keyboard fits and the scroll is clamped to 0)
  for (const bool in : {true, true, false, false, false, true}) {
    // Two rungs in, three out and one in again, so the width goes no lower than 5 and the scroll
    // still has room to keep the centre.
    EXPECT_TRUE(graph->Zoom(in));
    EXPECT_EQ(graph->NoteAt(450 / 2), centre) << "width " << graph->KeyWidth();
  }
}

TEST_F(KbGraphModel, MidiSelectChangesNothingBetweenRegionsAndSelectsTheRegionUnderTheNote) {
  Make(a, {}, {kKw, 0, true});
  // Note 25 lies in the gap between A and B, so the selection stays and no notice goes out.
  EXPECT_FALSE(graph->OnMonitorNote(25));
  EXPECT_EQ(doc->GetCurrentRegion(), a);
  EXPECT_TRUE(graph->IsRegionSelected(Index(a)));
  EXPECT_TRUE(sink.notices.empty());
  EXPECT_TRUE(graph->OnMonitorNote(55));
  EXPECT_EQ(doc->GetCurrentRegion(), c);
  EXPECT_EQ(graph->GetSelectedCount(), 1);
  EXPECT_TRUE(graph->IsRegionSelected(Index(c)));
  // No layout notice here, because A and C have the same layout.
  EXPECT_EQ(sink.Sent(), std::vector<RegionNoticeCode>{kNoticeRegionChanged});
  graph->SetMidiSelect(false);
  // Note 35 is inside B, so only the switched-off setting explains the refusal.
  EXPECT_FALSE(graph->OnMonitorNote(35));
  std::uint8_t monitor[128] = {};
  monitor[12] = 1;
  monitor[55] = 3;
  EXPECT_EQ(KeyboardGraphModel::HighestPlayingNote(monitor), 55);
}

TEST_F(KbGraphModel, InsertWithDefaultStereoAndThreeSplitsMakesAStereoRegionWithThreeVelocityBits) {
  Make(a, {.defaultStereo = true, .defaultSplits = 3});
  // Pixel 805 is the middle of note 80. The right press stores the note that the insertion then
  // uses.
  graph->RightDown({80 * kKw + 5, kY}, 0);
  EXPECT_EQ(graph->GetContextNote(), 80);
  ASSERT_TRUE(graph->IsContextNoteFree());
  CVoxRegion* r = graph->InsertRegionAtNote(-1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetMinKey(), 80);
  EXPECT_EQ(r->GetMaxKey(), 80);
  EXPECT_TRUE(r->IsStereo());
  // Stays at -1 if no velocity dimension is found, which fails the check below.
  int velocityBits = -1;
  for (int d = 0; d < kRegionDimensions; ++d)
    if (r->GetDimension(d).controller == DIMCTRL_VELOCITY) velocityBits = r->GetDimension(d).bitCount;
  EXPECT_EQ(velocityBits, 3);
  // One bit for the two stereo channels and three for velocity: 2 to the power of 4 is 16 cases.
  EXPECT_EQ(r->GetSubregionCount(), 16);
  EXPECT_EQ(doc->GetCurrentRegion(), r);
  EXPECT_EQ(graph->GetSelectedCount(), 1);
  EXPECT_TRUE(graph->IsRegionSelected(inst->GetRegionIndex(r)));
  EXPECT_EQ(sink.Sent(), (std::vector<RegionNoticeCode>{kNoticeLayoutChanged, kNoticeRegionChanged,
                                                        kNoticeCaseMaskRequest}));
  // A new region changes the file's size, so resized is set, while unsynced is not.
  EXPECT_EQ(MarksNow(), (Marks{true, true, false}));

  // An occupied note is refused with the message.
  doctest::PromptScript prompts;
  // The expected message has to be scripted before the insertion that shows it.
  prompts.Expect("note is occupied");
  graph->RightDown({15 * kKw, kY}, 0);
  EXPECT_EQ(graph->InsertRegionAtNote(-1), nullptr);
  // The three regions from the setup and the one inserted above.
  EXPECT_EQ(inst->GetRegionCount(), 4);
}

TEST_F(KbGraphModel, ANoteRightOfTheKeyboardIsNeverFreeAndTheScrollNeverTurnsNegative) {
  const int cx = 128 * 2 + kKbRightPanel + 200;  // wider than the keyboard
  Make(a, {}, {2, 0, false}, cx, kCy);
  EXPECT_EQ(graph->MaxScroll(), 0);
  graph->SetScroll(50);
  EXPECT_EQ(graph->Scroll(), 0);
  // Pixel 276 at width 2 is note 138. The note is not clamped to 127, so the checks for a free
  // note and for insertion must refuse it themselves.
  graph->RightDown({128 * 2 + 20, kY}, 0);
  EXPECT_GE(graph->GetContextNote(), 128);
  EXPECT_FALSE(graph->IsContextNoteFree());
  EXPECT_EQ(graph->InsertRegionAtNote(-1), nullptr);
  EXPECT_EQ(inst->GetRegionCount(), 3);
}

TEST_F(KbGraphModel, RegionsPastTheHundredAndTwentyEighthAreNeverSelected) {
  // The modulo keeps the keys within 0-127. Together with A, B and C there are 133 regions.
  for (int k = 0; k < 130; ++k) AddRegion(k % 128, k % 128);
  Make(a);
  RegionSelection all;
  // Four words of 32 bits hold 128 selection flags, so a region with index 128 or higher has no
  // bit to set.
  for (int i = 0; i < 4; ++i) all.words[i] = 0xFFFFFFFFu;
  graph->SelectRegions(all);
  EXPECT_EQ(graph->GetSelectedCount(), 128);
  graph->SelectRegion(130);
  EXPECT_FALSE(graph->IsRegionSelected(130));
  graph->DeleteSelectedRegions();
  // Only the 128 selected regions go, which leaves five.
  EXPECT_EQ(inst->GetRegionCount(), 133 - 128);
}

TEST_F(KbGraphModel, DeleteLeavesTheLowestRegionCurrent) {
  Make(b);
  // B is already selected by Make, and this adds A, so the deletion removes both and C moves to
  // index 0.
  graph->SelectRegion(Index(a));
  graph->DeleteSelectedRegions();
  ASSERT_EQ(inst->GetRegionCount(), 1);
  EXPECT_EQ(doc->GetCurrentRegion(), c);
  EXPECT_TRUE(graph->IsRegionSelected(0));
  EXPECT_EQ(MarksNow(), (Marks{true, true, false}));
  EXPECT_EQ(sink.Sent(), (std::vector<RegionNoticeCode>{kNoticeLayoutChanged, kNoticeRegionChanged,
                                                        kNoticeCaseMaskRequest}));
}

TEST_F(KbGraphModel, RegionPropertiesStoreTheKeyGroupAndMarkOutOfStepOnlyWhenItChanged) {
  Make(b);
  ScriptedProperties prompt;
  // The same key group as before: confirming still marks the document modified, but not unsynced.
  prompt.answer = 0;
  EXPECT_TRUE(graph->EditRegionProperties(prompt));
  EXPECT_EQ(prompt.shown, (std::array<int, 3>{0, 30, 39}));
  EXPECT_EQ(MarksNow(), (Marks{true, false, false}));
  prompt.answer = 7;
  EXPECT_TRUE(graph->EditRegionProperties(prompt));
  EXPECT_EQ(b->GetKeyGroup(), 7);
  EXPECT_EQ(MarksNow(), (Marks{true, false, true}));
  doc->SetModified(0, 0, 0);
  // An empty answer is a cancelled prompt.
  prompt.answer.reset();
  EXPECT_FALSE(graph->EditRegionProperties(prompt));
  // Too large for 16 bits. It is refused like a cancel and leaves the group and the marks as they
  // were.
  prompt.answer = 70000;
  EXPECT_FALSE(graph->EditRegionProperties(prompt));
  EXPECT_EQ(b->GetKeyGroup(), 7);
  EXPECT_EQ(MarksNow(), (Marks{false, false, false}));
}

TEST_F(KbGraphModel, ArrowsWalkTheRegionsByLowKeyAndPassOnTheOthers) {
  Make(b);
  EXPECT_TRUE(graph->KeyDown(kVkRight, 0));
  EXPECT_EQ(doc->GetCurrentRegion(), c);
  EXPECT_EQ(graph->GetSelectedCount(), 1);
  // At the end of the row the key still counts as handled, although nothing moves.
  EXPECT_TRUE(graph->KeyDown(kVkRight, 0));
  EXPECT_EQ(doc->GetCurrentRegion(), c) << "the last region stays";
  // Shift adds the neighbour to the selection instead of replacing it, and makes it current.
  EXPECT_TRUE(graph->KeyDown(kVkLeft, kKbShift));
  EXPECT_EQ(doc->GetCurrentRegion(), b);
  EXPECT_EQ(graph->GetSelectedCount(), 2);
  // Cleared so that only the notice for the Up key is counted.
  sink.notices.clear();
  EXPECT_TRUE(graph->KeyDown(kVkUp, 0));
  ASSERT_EQ(sink.notices.size(), 1u);
  EXPECT_EQ(sink.notices[0].code, kNoticeKeyboardArrow);
  EXPECT_EQ(sink.notices[0].wparam, kVkUp);
  // A key that is not an arrow is reported as unhandled.
  EXPECT_FALSE(graph->KeyDown(65, 0));
}

TEST_F(KbGraphModel, APlainClickOnAnUnlikeRegionResetsTheCaseAndAsksForTheMask) {
  CVoxRegion* unlike = AddRegion(70, 79, 2);
  // The added layer dimension gives this region a layout that A, B and C do not share.
  unlike->SetDimensionInfo(0, 1, DIMCTRL_LAYER, 0, -1, 0);
  Make(b);
  // The case must be something other than 0 here, or the reset after the click could not be seen.
  graph->SetCurrentCase(3, true);
  // Set after Make, so the mask found later can only come from the request made during the click.
  sink.caseMask = 0b110;
  graph->LeftDown({75 * kKw, kY}, 0);
  graph->LeftUp({75 * kKw, kY}, 0);
  EXPECT_EQ(doc->GetCurrentRegion(), unlike);
  EXPECT_EQ(graph->CurrentCase(), 0);
  EXPECT_EQ(graph->CaseMask(), 0b110u);
  EXPECT_EQ(sink.Sent(), (std::vector<RegionNoticeCode>{kNoticeLayoutChanged, kNoticeRegionChanged,
                                                        kNoticeCaseMaskRequest}));
  EXPECT_EQ(graph->Handles()[static_cast<std::size_t>(Index(a))], -1) << "unlike regions have no handle";
}

TEST_F(KbGraphModel, ARubberBandSelectsTheColumnsItCrossesAndShiftSelectsARange) {
  Make(a);
  // The band runs from key 0 to key 45, in the gap after B, so it crosses A and B but ends before
  // C at pixel 500.
  Drag({5, kY}, {{45 * kKw, kY + 10}});
  EXPECT_EQ(graph->GetSelectedCount(), 2);
  EXPECT_TRUE(graph->IsRegionSelected(Index(a)) && graph->IsRegionSelected(Index(b)));
  Make(a);
  graph->LeftDown({55 * kKw, kY}, kKbShift);
  graph->LeftUp({55 * kKw, kY}, kKbShift);
  EXPECT_EQ(graph->GetSelectedCount(), 3);
  // The range runs from the current region to the clicked one, and the current region stays where
  // it was.
  EXPECT_EQ(doc->GetCurrentRegion(), a);
}

TEST_F(KbGraphModel, TheTrackbarChangesTheSharedRowAndTellsTheParent) {
  Make(a);
  ASSERT_TRUE(graph->TrackbarVisible());
  EXPECT_TRUE(graph->TrackbarScroll(kTbLineUp, 0));
  // The model writes to the table it was given, so the fixture's table shows the new maximum, and
  // the displayed range and the notice carry the same number.
  EXPECT_EQ(table.Row(0).maximum, 4800);
  EXPECT_EQ(graph->Range().maximum, 4800);
  EXPECT_EQ(sink.notices.back().code, kNoticeZoomChanged);
  EXPECT_EQ(sink.notices.back().lparam, 4800);
  EXPECT_TRUE(graph->TrackbarScroll(kTbThumbTrack, 20000));
  // The request for 20000 is cut to the row's zoom maximum.
  EXPECT_EQ(table.Row(0).maximum, 9600);
  EXPECT_FALSE(graph->TrackbarScroll(8, 0));
  graph->SetDisplayParam(30);
  // Zoom minimum and maximum are both 127 for parameter 30, so there is nothing to adjust.
  EXPECT_FALSE(graph->TrackbarVisible());
}

}  // namespace
}  // namespace orbiedit

namespace orbiedit {
namespace {

TEST_F(KbGraphModel, HoverFeedbackFollowsWhatIsUnderThePointer) {
  Make(b);
  const KbPoint h = HandleOf(b);
  struct Case {
    KbPoint p;
    int mode;
    KbCursor cursor;
  };
  // The handle answers up to 2 pixels away and no longer at 3. Edges are tried 2 pixels outside B,
  // at 298 and 402, and respond because B is current.
  const Case cases[] = {
      {{100, kKbCaptionHeight + 5}, kKbHoverStrip, KbCursor::Grab},
      {h, kKbHoverHandle, KbCursor::SizeNS},
      {{h.x + 2, h.y - 2}, kKbHoverHandle, KbCursor::SizeNS},
      {{h.x + 3, h.y}, kKbIdle, KbCursor::Arrow},
      {{30 * kKw - 2, kY}, kKbHoverEdge, KbCursor::SizeWE},
      {{40 * kKw + 2, kY}, kKbHoverEdge, KbCursor::SizeWE},
      {{10 * kKw, kY}, kKbIdle, KbCursor::Arrow},  // an edge of a region that is not current
      {{35 * kKw, kY}, kKbIdle, KbCursor::Arrow},
  };
  for (const Case& c : cases) {
    graph->MouseMove(c.p, 0);
    EXPECT_EQ(graph->Mode(), c.mode) << c.p.x << "," << c.p.y;
    EXPECT_EQ(graph->Cursor(), c.cursor) << c.p.x << "," << c.p.y;
  }
  // A press in the strip scrolls with the pointer: dragging left brings higher notes in.
  Make(b, {}, {kKw, 0, false}, 450, kCy);
  ASSERT_EQ(graph->Scroll(), 0);
  graph->LeftDown({300, kKbCaptionHeight + 5}, 0);
  EXPECT_EQ(graph->Mode(), kKbScrollDrag);
  graph->MouseMove({200, kKbCaptionHeight + 5}, 0);
  // 100 pixels to the left scroll by 100, one pixel for one.
  EXPECT_EQ(graph->Scroll(), 100);
  // The pointer may leave the window during a drag, so a far negative x must stop at the largest
  // scroll.
  graph->MouseMove({-5000, kKbCaptionHeight + 5}, 0);
  EXPECT_EQ(graph->Scroll(), graph->MaxScroll());
  graph->LeftUp({-5000, kKbCaptionHeight + 5}, 0);
  EXPECT_EQ(graph->Mode(), kKbIdle);
}

}  // namespace
}  // namespace orbiedit
