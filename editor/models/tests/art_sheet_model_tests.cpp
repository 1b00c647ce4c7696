// The articulation sheet's model on real documents: the load of a case, the target set, the
// Apply of each page with its masks and stereo mates, the mixed sets, the sampler Apply, and
// the page tables against the instrument library's own field copy.
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "editor/document/tests/doc_test_util.h"
#include "editor/models/art_page_tables.h"
#include "editor/models/art_sheet_model.h"
#include "editor/models/tests/art_sheet_fixture.h"

namespace orbiedit {
namespace {

using arttest::ScriptedRegionView;

// Puts a real document under the sheet model. A test scripts the selection in view, makes a case
// current with Current, edits sheet->Values(), calls an Apply and reads the cells back through
// inst. The values belong to the loaded case, so they have to be edited after Current, because
// loading a case replaces them. Both d and inst point into the open document and must be fetched
// again whenever another plan is opened.
class ArtSheet : public doctest::DocTest {
 protected:
  // Also called by hand to start over on a fresh document. It leaves view alone, so selections and
  // recorded notices carry over such a call.
  void SetUp() override {
    DocTest::SetUp();
    d = &OpenPlan(arttest::SheetPlan());
    inst = d->File().GetInstrument(0);
    ASSERT_EQ(inst->GetRegionCount(), 4);
    sheet = std::make_unique<ArtSheetModel>(*d, &view, &view);
    // An Apply for a page that is not open does nothing, so every page is opened here and the
    // tests can apply whichever they like.
    for (int p = 0; p < kArtPageCount; ++p) sheet->SetPageOpen(p, true);
  }
  // Makes region r current with case c loaded.
  void Current(int r, int c) {
    // The region comes from the document and the case from LoadCase, so both must be set to agree.
    // The wave passed along is the one that this case's own wave index names.
    d->SetCurrent(inst, inst->GetRegion(r));
    CVoxSubregion* cell = inst->GetRegion(r)->GetSubregion(c);
    sheet->LoadCase(cell, d->GetWave(inst->GetRegion(r)->GetWaveIndex(c)));
  }
  CVoxSubregion* Cell(int r, int c) const { return inst->GetRegion(r)->GetSubregion(c); }
  // The (region, case) pairs whose EG1 release is `value`.
  std::set<std::pair<int, int>> WithRelease(double value) const {
    // The comparison is exact. It works because the releases used here, such as 7.5, 4.25 and 2.5,
    // are binary fractions that a double holds without rounding.
    std::set<std::pair<int, int>> out;
    for (int r = 0; r < inst->GetRegionCount(); ++r)
      for (int c = 0; c < inst->GetRegion(r)->GetSubregionCount(); ++c)
        if (Cell(r, c)->Eg1().release == value) out.insert({r, c});
    return out;
  }

  CZrDoc* d = nullptr;
  CVoxInstrument* inst = nullptr;
  // The model receives this one object twice, as the source of selections and as the receiver of
  // notices. It is declared before sheet, so the model that points to it is destroyed first.
  ScriptedRegionView view;
  std::unique_ptr<ArtSheetModel> sheet;
};

TEST_F(ArtSheet, TheTargetSetFollowsTheBoxesAndTheSelections) {
  // Stereo mates in the like regions: case c and c ^ mask of the stereo dimension.
  const int mate = inst->GetRegion(1)->GetStereoMate(0);
  // The stereo dimension has one bit, so the mate of case 0 is case 1 or 2, and neither is in the
  // mask 0b1001 used below. The expected sets therefore also show that a release is not carried to
  // a mate.
  ASSERT_GE(mate, 0);
  struct Case {
    bool entire, similar;
    std::set<std::pair<int, int>> changed;
  };
  // The first flag ignores the case mask and takes all cases of a region. The second ignores which
  // regions are selected and takes every region like the current one, which is why regions 0 and 2
  // appear in the last row though only 1 and 3 are selected.
  const Case cases[] = {
      // Region 1 selected, cases 0 and 3 selected: exactly those.
      {false, false, {{1, 0}, {1, 3}}},
      {true, false, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
      // Every like region, never the unlike region 3.
      {false, true, {{0, 0}, {0, 3}, {1, 0}, {1, 3}, {2, 0}, {2, 3}}},
  };
  for (const Case& c : cases) {
    // Each row needs an untouched document, otherwise the 7.5 written by the row before would be
    // counted again.
    SetUp();
    view.regions.Set(1, true);
    view.regions.Set(3, true);  // selected but unlike
    // Bit c selects case c, so 0b1001 means cases 0 and 3.
    view.cases = 0b1001;
    Current(1, 0);
    sheet->Values().eg1.release = 7.5;
    sheet->ApplyEg1(kEg1Bits.release, c.entire, c.similar);
    EXPECT_EQ(WithRelease(7.5), c.changed) << c.entire << c.similar;
  }
}

TEST_F(ArtSheet, ResponseAndMixFieldsAlsoReachTheStereoMates) {
  view.regions.Set(0, true);
  view.cases = 0b0001;
  Current(0, 0);
  const int mate = inst->GetRegion(0)->GetStereoMate(0);
  // The mate has to be a case other than the current one. It also lies outside the mask 0b0001, so
  // only the stereo rule can bring a value to it.
  ASSERT_GT(mate, 0);
  sheet->Values().mix.panByte = 20;
  sheet->Values().eg1.release = 4.25;
  sheet->ApplyMix(kMixPan, false, false);
  EXPECT_EQ(Cell(0, mate)->GetPanByte(), 20);
  sheet->ApplyEg1(kEg1Bits.release, false, false);
  EXPECT_NE(Cell(0, mate)->Eg1().release, 4.25);  // an EG field: no mate

  sheet->Values().response.velocityCurve = 2;
  sheet->Values().response.velocityRange = 3;
  // Only the curve bit is passed, yet the mate also receives the range, because both are packed in
  // one byte: 2 x 5 + 3 = 13.
  sheet->ApplyResponse(kResponseVelocityCurve, false, false);
  EXPECT_EQ(Cell(0, mate)->m_velocityResponse, 13);  // the whole byte: curve x 5 + range
  // Not a case outside the selection.
  for (int c = 1; c < 4; ++c) {
    // The mate is skipped because it was meant to get the pan. The other two cases are neither
    // selected nor mates, so 20 must not show up there.
    if (c != mate) {
      EXPECT_NE(Cell(0, c)->GetPanByte(), 20) << c;
    }
  }
}

TEST_F(ArtSheet, AnApplyWithNoChangedFieldStillWritesTheCurrentCase) {
  view.regions.Set(2, true);
  view.cases = 0b0011;
  Current(2, 0);
  // Case 1 is selected too, so its old frequency is kept to show that an Apply with no field bits
  // copies nothing to the other targets.
  const double before = Cell(2, 1)->Lfo1().frequency;
  sheet->Values().eg1.frequency = 7.25;
  sheet->Values().eg1.decay1 = 0;
  sheet->ApplyEg1(0, false, false);
  EXPECT_EQ(Cell(2, 0)->Lfo1().frequency, 7.25);
  EXPECT_EQ(Cell(2, 0)->Eg1().decay1, 0.005);  // raised at Apply
  EXPECT_EQ(Cell(2, 1)->Lfo1().frequency, before);
  // Undo holds the instrument as it was; the view was told; the cells have no engine copy.
  EXPECT_EQ(d->GetUndoKind(), UndoKind::InstrumentUndo);
  // One Apply sends one notice, and its wparam carries the address of the view.
  ASSERT_EQ(view.notices.size(), 1u);
  EXPECT_EQ(view.notices[0].code, kNoticeCaseChanged);
  EXPECT_EQ(view.notices[0].wparam, reinterpret_cast<std::intptr_t>(&view));
  EXPECT_TRUE(d->IsModified());
  EXPECT_TRUE(d->File().IsUnsynced());
}

TEST_F(ArtSheet, NothingHappensWithoutACaseOrAPageWindow) {
  view.regions.Set(0, true);
  view.cases = 1;
  d->SetCurrent(inst, inst->GetRegion(0));
  // No case has been loaded yet, so the Apply has no current case to write, even though a region
  // and a case are selected and both flags are set.
  sheet->Values().eg1.release = 9;
  sheet->ApplyEg1(kEg1Bits.release, true, true);
  EXPECT_TRUE(WithRelease(9).empty());
  EXPECT_EQ(sheet->GetMixed(kArtPageFilter, true, true), 0u);
  Current(0, 0);
  sheet->SetPageOpen(kArtPageEg1, false);
  // Loading the case has just refilled the values, so the release must be set again. Otherwise the
  // check would pass merely because there was no 9 to write.
  sheet->Values().eg1.release = 9;
  sheet->ApplyEg1(kEg1Bits.release, true, true);
  EXPECT_TRUE(WithRelease(9).empty());
  // A refused Apply must leave no trace at all: no notice to the view and no undo step for a
  // change that never happened.
  EXPECT_TRUE(view.notices.empty());
  EXPECT_EQ(d->GetUndoKind(), UndoKind::None);
}

TEST_F(ArtSheet, LoadAndApplyConvertDecay2AttenuationAndTheVelocityBytes) {
  CVoxSubregion* cell = Cell(3, 1);
  // A stored decay 2 above 60 stands for infinite. The page shows 60 with the infinite flag set,
  // and the Apply turns that pair back into 61. The 12.5 on the next line is in range and passes
  // through unchanged.
  cell->Eg1().decay2 = 61.0;
  cell->Eg2().decay2 = 12.5;
  // A stored attenuation of -6 is shown as 0 with the plus6 flag set, and has to come back as -6.
  cell->SetParam(ARTPARAM_ATTENUATION, -6.0);
  // Curve and range share a byte as curve x 5 + range. So 13 splits into 2 and 3, and the filter's
  // 9 into 1 and 4.
  cell->m_velocityResponse = 13;
  cell->FilterFields().velocityCurve = 9;
  // The fine start offset is stored in two parts, with the high part above the low eight bits:
  // 0x1256 shifted left by 8, plus 0x34, gives 0x125634.
  cell->m_startOffsetExtLow = 0x34;
  cell->m_startOffsetExtHigh = 0x1256;
  view.regions.Set(3, true);
  view.cases = 0b0010;
  Current(3, 1);
  // A reference, not a copy, so the checks read the values the model itself holds.
  const ArtWorkingValues& v = sheet->Values();
  EXPECT_EQ(v.eg1.decay2, 60.0);
  EXPECT_TRUE(v.eg1.infinite);
  EXPECT_EQ(v.eg2.decay2, 12.5);
  EXPECT_FALSE(v.eg2.infinite);
  EXPECT_EQ(v.mix.attenuation, 0.0);
  EXPECT_TRUE(v.mix.plus6);
  EXPECT_EQ(std::make_pair(v.response.velocityCurve, v.response.velocityRange), std::make_pair(2, 3));
  EXPECT_EQ(std::make_pair(v.filter.velocityCurve, v.filter.velocityRange), std::make_pair(1, 4));
  EXPECT_EQ(v.mix.fineStartOffset, 0x125634);
  // Applied untouched: the same stored values come back.
  for (const int page : {kArtPageEg1, kArtPageMix, kArtPageResponse, kArtPageFilter}) sheet->ApplyPage(page, 0, false, false);
  EXPECT_EQ(cell->Eg1().decay2, 61.0);
  EXPECT_EQ(cell->GetAttenuation(), -6.0);
  EXPECT_EQ(cell->m_velocityResponse, 13);
  EXPECT_EQ(cell->FilterFields().velocityCurve, 9);
  EXPECT_EQ(cell->m_startOffsetExtLow, 0x34);
  EXPECT_EQ(cell->m_startOffsetExtHigh, 0x1256);
  // Loading no case leaves the values as they were.
  sheet->LoadCase(nullptr, nullptr);
  // The 60 from the earlier load is still there, so a load without a case does not clear the page.
  EXPECT_EQ(sheet->Values().eg1.decay2, 60.0);
}

TEST_F(ArtSheet, MixedSetsCompareEachShownStateOnItsOwn) {
  view.regions.Set(0, true);
  view.cases = 0b0011;
  // Case 1 against case 0 of region 0; the fixture gives each case its own cutoff.
  Cell(0, 0)->Eg1().decay2 = 61;
  // 61 and 70 are both shown as 60 with the infinite flag, so the page sees no difference although
  // the stored numbers differ.
  Cell(0, 1)->Eg1().decay2 = 70;  // both infinite: neither bit
  Cell(0, 0)->Eg2().decay2 = 60;
  Cell(0, 1)->Eg2().decay2 = 61;  // same shown value, infinite differs
  Cell(0, 1)->m_velocityResponse = 1;  // range differs, curve the same (0)
  // Attenuation 3 is shown as 3 with plus6 clear, and -6 as 0 with plus6 set. Both shown states
  // differ, so both bits are expected.
  Cell(0, 0)->SetParam(ARTPARAM_ATTENUATION, 3);
  Cell(0, 1)->SetParam(ARTPARAM_ATTENUATION, -6);
  Cell(0, 0)->m_attenControllerOn = 1;  // a pair: one bit
  Cell(0, 0)->m_attenController = 5;
  Current(0, 0);
  EXPECT_EQ(sheet->GetMixed(kArtPageEg1, false, false), 0u);
  // Decay 2 and its infinite box share one field bit for an Apply. The mixed set needs a separate
  // bit to say that only the box differs, as with 60 against 61 here.
  EXPECT_EQ(sheet->GetMixed(kArtPageEg2, false, false), kEg2Bits.infiniteMixed);
  EXPECT_EQ(sheet->GetMixed(kArtPageResponse, false, false), kResponseVelocityRange);
  EXPECT_EQ(sheet->GetMixed(kArtPageMix, false, false), kMixAttenuation | kMixPlus6 | kMixAttenController);
  EXPECT_EQ(sheet->GetMixed(kArtPageFilter, false, false), kFilterCutoff);
  // Only the current case in the target set: nothing mixed.
  view.cases = 0b0001;
  // With only case 0 selected there is nothing to compare it with, so the cutoff bit reported just
  // above disappears.
  EXPECT_EQ(sheet->GetMixed(kArtPageFilter, false, false), 0u);
}

TEST_F(ArtSheet, FilterAndStereoStateOfTheTargets) {
  view.regions.Set(3, true);
  // The selected case is 2 while the current one is 0, so the filter answer must follow case 2.
  // Switching its filter on is what changes the result.
  view.cases = 0b0100;
  Current(3, 0);
  EXPECT_FALSE(sheet->IsFilterOnInTargets(false, false));
  Cell(3, 2)->FilterFields().on = 1;
  EXPECT_TRUE(sheet->IsFilterOnInTargets(false, false));
  EXPECT_FALSE(sheet->AreTargetsStereo(false));
  view.regions.Clear();
  EXPECT_FALSE(sheet->IsFilterOnInTargets(false, false));
  EXPECT_TRUE(sheet->AreTargetsStereo(false));  // no region: none is mono
  // No region is selected now. The similar flag still finds targets, the regions like region 1,
  // and those are all stereo.
  Current(1, 0);
  EXPECT_TRUE(sheet->AreTargetsStereo(true));
  // Without a current region both answers flip compared with an empty selection: the filter counts
  // as on, and the targets do not count as stereo.
  d->SetCurrent(nullptr, nullptr);
  EXPECT_TRUE(sheet->IsFilterOnInTargets(false, false));
  EXPECT_FALSE(sheet->AreTargetsStereo(true));
}

TEST_F(ArtSheet, TheSamplerApplyReachesEveryCaseOfTheWaveAndTheWave) {
  // No region is selected in this test. The sampler Apply works from the current case and its
  // wave, not from the selection in the view.
  Current(3, 0);
  CVoxWave* wave = sheet->CurrentWave();
  ASSERT_NE(wave, nullptr);
  // This case belongs to another instrument but plays the same mono wave, so it shows whether an
  // Apply reaches across the whole file.
  CVoxSubregion* other = d->File().GetInstrument(1)->GetRegion(0)->GetSubregion(0);
  ArtSamplerValues& s = sheet->Values().sampler;
  EXPECT_EQ(s.waveName, "Mono sine");
  EXPECT_EQ(s.sampleCount, wave->GetSampleCount());
  s.unityNote = 64;
  s.fineTune = -25;
  s.loop = CVoxLoop{0, 4, 200};
  // With the flag false the wave itself keeps its own note 60 as well, not only the other cases
  // that play it.
  sheet->ApplySampler(false);
  EXPECT_EQ(other->GetUnityNote(), 60);  // only the current case
  EXPECT_EQ(Cell(3, 0)->GetUnityNote(), 64);
  EXPECT_EQ(wave->GetUnityNote(), 60u);

  sheet->ApplySampler(true);
  EXPECT_EQ(other->GetUnityNote(), 64);
  EXPECT_EQ(other->GetFineTune(), -25);
  EXPECT_EQ(other->Loop().startFrame, 4u);
  EXPECT_EQ(other->Loop().lengthFrames, 200u);
  // The wave: the case's -25 cents are the wave's +25 (as a mapping reads them back).
  EXPECT_EQ(wave->GetUnityNote(), 64u);
  // The fraction counts 1/2^32 of a semitone. 25 cents is a quarter semitone, stored as
  // 1073741824, which this formula turns back into 25.
  EXPECT_NEAR(wave->GetPitchFraction() / 4294967296.0 * 100.0, 25.0, 0.01);
  ASSERT_EQ(wave->GetLoopCount(), 1);
  EXPECT_EQ(wave->GetLoop(0)->startFrame, 4u);
  EXPECT_EQ(wave->GetLoop(0)->lengthFrames, 200u);
  EXPECT_TRUE(d->File().IsUnsynced());
  // The stereo wave's cases are not touched.
  EXPECT_NE(Cell(0, 0)->GetUnityNote(), 64);
  // No loop: the wave's loops go.
  s.loop = CVoxLoop{};
  sheet->ApplySampler(true);
  EXPECT_EQ(wave->GetLoopCount(), 0);
  // Three sampler Applies give three notices, however many cases each one wrote.
  EXPECT_EQ(view.notices.size(), 3u);
}

TEST_F(ArtSheet, TheSamplerApplyGivesTheStereoMateTheSameGroup) {
  Current(1, 0);
  const int mate = inst->GetRegion(1)->GetStereoMate(0);
  sheet->Values().sampler.unityNote = 70;
  // The mate gets the note although the flag is false and nothing is selected, so the stereo rule
  // does not depend on either.
  sheet->ApplySampler(false);
  EXPECT_EQ(Cell(1, mate)->GetUnityNote(), 70);
}

// Every Apply changes cases the file keeps: the document is marked for the close's question
// whether the engine copies took the change (each cell bound to a copy of its own, loops off so
// that the write succeeds) or not (no copy).
TEST_F(ArtSheet, EveryApplyMarksTheDocumentWhateverTheEngineCopiesAnswer) {
  using Edit = std::function<void(ArtSheetModel&)>;
  struct Row {
    const char* what;
    int region, cell;  // the current case
    bool selected;     // its region selected in the keyboard graph
    bool unmapped;     // the current case plays no wave
    Edit edit;
  };
  // The returned closure runs long after this call has ended, so it captures the page, the bits
  // and the setter by value.
  const auto page = [](int p, std::uint32_t bits, std::function<void(ArtWorkingValues&)> set) -> Edit {
    return [=](ArtSheetModel& s) {
      set(s.Values());
      s.ApplyPage(p, bits, false, false);
    };
  };
  const auto sampler = [](bool allSameWave) -> Edit {
    return [=](ArtSheetModel& s) {
      s.Values().sampler.fineTune = 1200;
      s.ApplySampler(allSameWave);
    };
  };
  const Edit eg1 = page(kArtPageEg1, kEg1Bits.release, [](ArtWorkingValues& v) { v.eg1.release = 2.5; });
  // In the row with the unselected region, case 2 is also outside the mask 0b0011 set below. Only
  // the rule that the current case is always written can mark the document there.
  const Row rows[] = {
      {"EG/LFO1", 0, 0, true, false, eg1},
      {"EG/LFO2", 0, 0, true, false, page(kArtPageEg2, kEg2Bits.attack, [](ArtWorkingValues& v) { v.eg2.attack = 0.75; })},
      {"EG mod", 0, 0, true, false, page(kArtPageEgMod, kEgModInvert, [](ArtWorkingValues& v) { v.egMod.eg1.invert = 1; })},
      {"EG/LFO3", 0, 0, true, false, page(kArtPageEg3, kEg3Depth, [](ArtWorkingValues& v) { v.eg3.depth = 600; })},
      {"Filter", 0, 0, true, false, page(kArtPageFilter, kFilterCutoff, [](ArtWorkingValues& v) { v.filter.cutoff = 90; })},
      {"Response", 0, 0, true, false,
       page(kArtPageResponse, kResponseCurveScaling, [](ArtWorkingValues& v) { v.response.curveScaling = 100; })},
      {"Mix/layer", 0, 0, true, false, page(kArtPageMix, kMixPan, [](ArtWorkingValues& v) { v.mix.panByte = 40; })},
      {"EG/LFO1, the current region not selected", 1, 2, false, false, eg1},
      {"Sampler, a mono case", 3, 0, true, false, sampler(false)},
      {"Sampler, a stereo case", 1, 0, true, false, sampler(false)},
      {"Sampler, to every case of the wave", 3, 0, true, false, sampler(true)},
      {"Sampler, to every case of the wave, an unmapped case", 3, 1, true, true, sampler(true)},
  };
  for (const Row& row : rows)
    for (const bool answers : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (answers ? ", engine copies written" : ", no engine copy"));
      // The model was built on the previous document, so it goes before d is pointed at a new one.
      sheet.reset();
      d = &OpenPlan(arttest::SheetPlan(), "marks.orb");
      inst = d->File().GetInstrument(0);
      sheet = std::make_unique<ArtSheetModel>(*d, &view, &view);
      for (int p = 0; p < kArtPageCount; ++p) sheet->SetPageOpen(p, true);
      // The cells keep raw pointers to these entries. A deque leaves existing elements in place
      // when it grows at the end, whereas a vector could move them and leave the earlier cells
      // with dangling pointers.
      std::deque<std::pair<orbi::kx::tagRegion, orbi::kx::tagParameters>> copies;
      engine.loadedFrom = answers ? d->GetPathName() : std::string();
      if (answers)
        for (int i = 0; i < d->File().GetInstrumentCount(); ++i)
          for (int r = 0; r < d->File().GetInstrument(i)->GetRegionCount(); ++r) {
            CVoxRegion* region = d->File().GetInstrument(i)->GetRegion(r);
            for (int c = 0; c < region->GetSubregionCount(); ++c) {
              CVoxSubregion* cell = region->GetSubregion(c);
              const CVoxLoop none{};
              cell->SetLoop(&none);
              auto& [engineRegion, parameters] = copies.emplace_back();
              cell->SetZrPointers(&engineRegion, &parameters);
              // Fills the new copy from the cell, so that each copy starts in step and the
              // comparison at the end tests only what the edit did.
              ASSERT_TRUE(cell->UpdateZrMemory());
            }
          }
      // Must come before Current, which looks up the wave through this index; the case is then
      // loaded as one without a wave.
      if (row.unmapped) inst->GetRegion(row.region)->SetWaveIndex(row.cell, -1);
      // The view outlives each round, so the previous row's region must be cleared or the
      // unselected row would still have a selection.
      view.regions = {};
      if (row.selected) view.regions.Set(row.region, true);
      view.cases = 0b0011;
      Current(row.region, row.cell);
      // Binding copies, removing loops and unmapping a case must not have marked the document, or
      // the check after the edit would prove nothing.
      ASSERT_FALSE(d->IsModified());
      row.edit(*sheet);
      EXPECT_TRUE(d->IsModified()) << "no question would ask about the change";
      if (!answers) {
        EXPECT_TRUE(d->File().IsUnsynced());
        continue;
      }
      // The engine took it: the current case's copy is what the case writes.
      CVoxSubregion* current = Cell(row.region, row.cell);
      orbi::kx::tagParameters held;
      // Keeps what the Apply left in the engine copy, then lets the cell write it again. Equal
      // bytes mean the Apply had already brought the copy into step.
      std::memcpy(&held, current->GetZrParameters(), sizeof held);
      current->UpdateZrMemory();
      EXPECT_EQ(std::memcmp(&held, current->GetZrParameters(), sizeof held), 0);
    }
}

// Every field bit of the envelope pages copies exactly its own case field in the library's
// mask copy: a table and the library never disagree.
TEST(ArtPageTables, EachEditsBitCopiesExactlyItsParameter) {
  // The word is the index of the page's mask in the array handed to the library's copy; the other
  // words stay zero.
  struct Page {
    std::span<const ArtControlSpec> table;
    int word;
  };
  const Page pages[] = {{Eg1Controls(), 0}, {Eg2Controls(), 1}, {Eg3Controls(), 2}};
  for (const Page& page : pages)
    for (const ArtControlSpec& spec : page.table) {
      // Controls without a parameter number have nothing to compare through GetParam.
      if (spec.artParam < 0) continue;
      CVoxSubregion from, to;
      // Makes the source differ from the target by one in each parameter, so a value that was
      // copied can be told from one that was not.
      for (int id = 0; id < ARTPARAM_COUNT; ++id) from.SetParam(id, to.GetParam(id) + 1);
      std::uint32_t masks[8] = {};
      masks[page.word] = spec.bit;
      to.CopySubregionArt(&from, reinterpret_cast<const ULONG*>(masks));
      for (int id = 0; id < ARTPARAM_COUNT; ++id) {
        // SetParam had no effect on such an id, so source and target were equal from the start and
        // would look like a stray copy.
        if (from.GetParam(id) == CVoxSubregion().GetParam(id)) continue;  // an id without a field
        // Fails in both directions: when the control's own parameter was not copied, and when the
        // bit also copied some other one.
        EXPECT_EQ(to.GetParam(id) == from.GetParam(id), id == spec.artParam)
            << spec.label << " (" << spec.id << ") parameter " << id;
      }
    }
}

TEST(ArtPageTables, TheEnvelopePagesControlsAsListed) {
  struct Row {
    int id;
    int param;
    double minimum, maximum;
    int decimals;
    std::uint32_t bit, mixedOnly;
  };
  const double inf = kNoMaximum;
  // A parameter of -1 marks a control without a numeric parameter. Controls 1404 and 1405 share
  // bit 0x20, because decay 2 and its infinite box are applied as one value; 0x80 is used only to
  // report the box as mixed.
  const Row eg1[] = {{1400, 1, 0, 100, 2, 0x1, 0},      {1401, 2, 0, 60, 3, 0x4, 0},
                     {1402, 3, 0, 60, 3, 0x8, 0},       {1407, -1, 0, 0, -1, 0x10, 0},
                     {1403, 4, 0, 100, 2, 0x2, 0},      {1404, 5, 0, inf, 3, 0x20, 0},
                     {1405, -1, 0, 0, -1, 0x20, 0x80},  {1406, 6, 0, 60, 3, 0x40, 0},
                     {1414, 20, 0.1, 10, 2, 0x100, 0},  {1415, 21, 0, 0, 0, 0x200, 0},
                     {1416, 22, 0, 0, 0, 0x400, 0},     {1417, -1, 0, 4, -1, 0x800, 0},
                     {1418, -1, 0, 0, -1, 0x1000, 0},   {1419, -1, 0, 0, -1, 0x2000, 0}};
  const Row eg2[] = {{1500, 9, 0, 100, 2, 0x1, 0},      {1501, 10, 0, 60, 3, 0x4, 0},
                     {1502, 11, 0, 60, 3, 0x8, 0},      {1503, 12, 0, 100, 2, 0x2, 0},
                     {1504, 13, 0, inf, 3, 0x10, 0},    {1505, -1, 0, 0, -1, 0x10, 0x40},
                     {1506, 14, 0, 60, 3, 0x20, 0},     {1513, 23, 0.1, 10, 2, 0x80, 0},
                     {1514, 24, 0, 0, 0, 0x100, 0},     {1515, 25, 0, 0, 0, 0x200, 0},
                     {1516, -1, 0, 4, -1, 0x400, 0},    {1517, -1, 0, 0, -1, 0x800, 0},
                     {1518, -1, 0, 0, -1, 0x1000, 0}};
  const Row eg3[] = {{1045, 19, 0, 10, 3, 0x1, 0},         {1051, 18, -1200, 1200, -1, 0x2, 0},
                     {1043, 26, 0.1, 10, 2, 0x4, 0},       {1047, 27, -1200, 1200, 0, 0x8, 0},
                     {1049, 28, -1200, 1200, 0, 0x10, 0},  {1679, -1, 0, 4, -1, 0x20, 0},
                     {1860, -1, 0, 0, -1, 0x40, 0}};
  const Row egMod[] = {{1884, -1, 0, 0, -1, 0x1, 0},  {1895, -1, 0, 0, -1, 0x2, 0},   {1886, -1, 0, 3, -1, 0x4, 0},
                       {1887, -1, 0, 3, -1, 0x8, 0},  {1888, -1, 0, 3, -1, 0x10, 0},  {1889, -1, 0, 0, -1, 0x20, 0},
                       {1896, -1, 0, 0, -1, 0x40, 0}, {1891, -1, 0, 3, -1, 0x80, 0},  {1892, -1, 0, 3, -1, 0x100, 0},
                       {1893, -1, 0, 3, -1, 0x200, 0}};
  const std::pair<std::span<const ArtControlSpec>, std::span<const Row>> tables[] = {
      {Eg1Controls(), eg1}, {Eg2Controls(), eg2}, {Eg3Controls(), eg3}, {EgModControls(), egMod}};
  for (const auto& [table, rows] : tables) {
    // Stops here on a length mismatch, since the loop indexes the table by the number of expected
    // rows.
    ASSERT_EQ(table.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ArtControlSpec& s = table[i];
      const Row& r = rows[i];
      EXPECT_EQ(s.id, r.id);
      EXPECT_EQ(s.artParam, r.param) << s.id;
      EXPECT_EQ(s.minimum, r.minimum) << s.id;
      EXPECT_EQ(s.maximum, r.maximum) << s.id;
      EXPECT_EQ(s.decimals, r.decimals) << s.id;
      EXPECT_EQ(s.bit, r.bit) << s.id;
      EXPECT_EQ(s.mixedOnlyBit, r.mixedOnly) << s.id;
    }
  }
  // Unlimited: the LFO1/2 depths. Decay 2 is bounded below by 0.
  for (const int id : {1415, 1416}) EXPECT_FALSE(FindControl(Eg1Controls(), id)->ranged);
  // The depth is listed with 0 for both limits, but it is not ranged, so those zeros do not bound
  // it and even 1e12 gives no message.
  EXPECT_FALSE(RangeMessage(*FindControl(Eg1Controls(), 1415), 1e12));
  EXPECT_FALSE(RangeMessage(*FindControl(Eg2Controls(), 1504), 1e6));
  EXPECT_TRUE(RangeMessage(*FindControl(Eg2Controls(), 1504), -0.001));
  EXPECT_EQ(RangeMessage(*FindControl(Eg1Controls(), 1400), 100.5), "Please enter a number between 0 and 100.");
  // The limits themselves are allowed: -1200 is the minimum of this control and passes.
  EXPECT_FALSE(RangeMessage(*FindControl(Eg3Controls(), 1051), -1200));
}

TEST(ArtPageTables, ModulationSourcesWithTheirStoredCodes) {
  // The list order is fixed and the stored codes do not follow it, so neither can be worked out
  // from the other. The sustain pedal has code 0, and -1 is kept for no source.
  const std::pair<const char*, int> expected[] = {
      {"None", -1},
      {"(1) Mod wheel", 1},
      {"(2) Breath controller", 2},
      {"(4) Foot controller", 3},
      {"(5) Portamento time", 5},
      {"(12) Effect control 1", 6},
      {"(13) Effect control 2", 7},
      {"(16) General purpose 1", 8},
      {"(17) General purpose 2", 9},
      {"(18) General purpose 3", 10},
      {"(19) General purpose 4", 11},
      {"(64) Sustain pedal", 0},
      {"(65) Portamento", 12},
      {"(66) Sostenuto pedal", 13},
      {"(67) Soft pedal", 4},
      {"(80) General purpose 5", 14},
      {"(81) General purpose 6", 15},
      {"(82) General purpose 7", 16},
      {"(83) General purpose 8", 17},
      {"(91) Effect 1 depth", 18},
      {"(92) Effect 2 depth", 19},
      {"(93) Effect 3 depth", 20},
      {"(94) Effect 4 depth", 21},
      {"(95) Effect 5 depth", 22},
      {"Channel aftertouch", 23},
      {"Velocity", 127},
  };
  const auto list = ModulationSourceList();
  ASSERT_EQ(list.size(), std::size(expected));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].text, expected[i].first) << i;
    EXPECT_EQ(list[i].code, expected[i].second) << i;
  }
  EXPECT_EQ(ModulationSourcePosition(true, 0), 11);  // sustain pedal's code 0 is not "off"
  // The on flag decides first, so code 1 is ignored when it is off. An unknown code such as 99
  // also falls back to position 0.
  EXPECT_EQ(ModulationSourcePosition(false, 1), 0);
  EXPECT_EQ(ModulationSourcePosition(true, 99), 0);
  EXPECT_EQ(ModulationSourcePosition(true, 127), 25);
}

TEST(ArtPageTables, LfoDepthsZoomStepsAndTheValueColumn) {
  // One pair per LFO source from 0 to 4: whether the internal depth is enabled, then whether the
  // control depth is.
  const std::pair<bool, bool> enabling[] = {{true, false}, {false, true}, {false, true}, {true, true}, {true, true}};
  for (int source = 0; source < 5; ++source) {
    const LfoDepthEnabling e = DepthEnablingForSource(source);
    EXPECT_EQ(std::make_pair(e.internal, e.control), enabling[source]) << source;
  }
  EXPECT_EQ(ClampLfoSource(9), 4);
  EXPECT_EQ(ClampLfoSource(-3), 0);
  EXPECT_EQ(std::string(LfoSourceItems(1)[2]), "Ext breath ctrl");
  EXPECT_EQ(std::string(LfoSourceItems(2)[4]), "Int/Ext foot ctrl");
  EXPECT_EQ(std::string(LfoSourceItems(3)[2]), "Ext aftertouch");

  EXPECT_EQ(ZoomRangesMs()[kZoomStartIndex], 10000);
  int index = kZoomStartIndex;
  // Ten steps are more than the list has in this direction, so this also checks that zooming in
  // stops at the shortest range, 100 ms, and does not run off the end. The loop below does the
  // same towards 30000 ms.
  for (int i = 0; i < 10; ++i) index = ZoomIn(index);
  EXPECT_EQ(ZoomRangesMs()[index], 100);
  for (int i = 0; i < 10; ++i) index = ZoomOut(index);
  EXPECT_EQ(ZoomRangesMs()[index], 30000);
  EXPECT_EQ(ZoomRangeText(300), "0.3 sec");
  // With the infinite flag set the 61 is printed as INF; the next call leaves the flag clear and
  // prints 2.5 as 2.50 s. Percentages get one decimal and times get two.
  EXPECT_EQ(ValueColumnText(12.5, 0.01, 1.5, 80, 61, true, 0.3), "12.5 %\n0.01 s\n1.50 s\n80.0 %\nINF\n0.30 s");
  EXPECT_EQ(ValueColumnText(0, 0, 0, 100, 2.5, false, 0), "0.0 %\n0.00 s\n0.00 s\n100.0 %\n2.50 s\n0.00 s");
}

}  // namespace
}  // namespace orbiedit
