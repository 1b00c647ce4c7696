// The instrument wizard's rules and build without windows, on fixture documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "editor/document/editor_strings.h"
#include "editor/document/tests/doc_test_util.h"
#include "editor/models/inst_wiz_model.h"
#include "editor/models/tests/inst_wiz_fixture.h"
#include "instfile/vox.h"
#include "platform/base/base.h"

namespace {

using namespace orbiedit;
using namespace orbiedit::wiztest;
namespace rt = orbi::testing;

// Fixture files opened as documents, the first instrument current.
class WizardTest : public doctest::DocTest {
protected:
    // Sets inst, which is null before this call, so it has to run before Build, Ranges or At. The
    // serial gives each document opened within one test its own name: wiz1.orb, wiz2.orb and so
    // on.
    void Open(const rt::OrbPlan& plan = WizardPlan())
    {
        CZrDoc& d = OpenPlan(plan, "wiz" + std::to_string(++m_serial) + ".orb");
        inst = d.File().GetInstrument(0);
        d.SelectInstrument(inst);
    }
    // Runs the last wizard steps in order: Activate fits the cases to the layout, Finish adds the
    // Stereo half, and the plan is made from the result. Activate keeps groups assigned earlier,
    // so a test may call Activate and Assign itself first. The caller's assign is changed too. The
    // header is read from the instrument, so a test that needs another header calls
    // BuildWizInstrument directly.
    WizBuildResult Build(const WizRange& range, const WizLayoutModel& layout, WizAssignModel& assign)
    {
        assign.Activate(layout);
        assign.Finish(layout.Stereo());
        return BuildWizInstrument(*doc, *inst, MakeWizPlan(WizHeaderFrom(*inst), range, assign));
    }
    // Lists the regions in index order with both end keys included, so the tests check the order
    // as well as the ranges.
    std::vector<std::pair<int, int>> Ranges() const
    {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < inst->GetRegionCount(); ++i)
            out.emplace_back(inst->GetRegion(i)->GetMinKey(), inst->GetRegion(i)->GetMaxKey());
        return out;
    }
    // The region holding `note` (null when none).
    CVoxRegion* At(int note) const { return inst->GetRegionPtrByNote(note); }

    CVoxInstrument* inst = nullptr;

private:
    int m_serial = 0;
};
using InstrumentWizardBuild = WizardTest;
using InstrumentWizardPages = WizardTest;
using InstrumentWizardStart = WizardTest;

WizRange Automatic(int start, int end)
{
    WizRange r;
    r.start = start;
    r.end = end;
    r.fixed = false;
    return r;
}

// Leaves fixed at its default, which has to be true for these tests.
WizRange Fixed(int start, int end, int width)
{
    WizRange r;
    r.start = start;
    r.end = end;
    r.width = width;
    return r;
}

// The fraction is the part above the unity note in units of 2^-32 semitone, so 1u << 31 is 50
// cents.
rt::OrbWave Wave(int unity, std::uint32_t fraction = 0, int group = 0)
{
    rt::OrbWave w = rt::SineOrbWave(100);
    w.unityNote = unity;
    w.pitchFraction = fraction;
    w.group = group;
    return w;
}

// The fixture's region outside the range, and one over it that the build deletes.
rt::OrbPlan PlanOf(std::vector<rt::OrbWave> waves)
{
    // WizardPlan supplies the two regions, but one of them uses wave 3, which a shorter list
    // doesn't have. Both regions are therefore set to wave 0, so waves must hold at least one
    // entry.
    rt::OrbPlan plan = WizardPlan();
    plan.waves = std::move(waves);
    for (auto& region : plan.instruments[0].regions)
        region.caseWaves = {0};
    return plan;
}

constexpr std::uint32_t k60Cents = 2576980378u;  // 0.6 x 2^32

// The fixture with two more instruments, at patches 5 and 6.
rt::OrbPlan PlanWithOthers()
{
    rt::OrbPlan plan = WizardPlan();
    // The fixture's instrument is at patch 0, so the file ends up with locations 0, 5 and 6 in
    // that order.
    for (std::uint32_t patch : {5u, 6u}) {
        rt::OrbInstrument other;
        other.name = "Other";
        other.patch = patch;
        other.regions.push_back({0, 127, {}, {0}});
        plan.instruments.push_back(other);
    }
    return plan;
}

// --- The regions laid over the range --------------------------------------------------------------

struct RegionCase {
    const char* what;
    std::vector<rt::OrbWave> waves;
    WizRange range;
    std::vector<std::pair<int, int>> inRange;
};

TEST_F(InstrumentWizardBuild, RegionsOverTheRangeAutomaticOrFixed)
{
    // Automatic regions meet between the unity notes: 62 is as far from 60 as from 64 and goes to
    // the upper wave, hence 48-61 and 62-72. The fraction is rounded to a whole note, with exactly
    // 50 cents staying below; 59 lies outside 60-72 and so gets no region. Fixed widths are cut at
    // the range's end: 36-50 leaves 48-50 as the last piece.
    const RegionCase cases[] = {
        {"unity 60 and 64, automatic", {Wave(60), Wave(64)}, Automatic(48, 72), {{48, 61}, {62, 72}}},
        {"59 and +60 cents counts as 60", {Wave(59, k60Cents)}, Automatic(60, 72), {{60, 72}}},
        {"59 and +50 cents stays 59", {Wave(59, 1u << 31)}, Automatic(60, 72), {}},
        {"width 12 over 36-59", {Wave(60)}, Fixed(36, 59, 12), {{36, 47}, {48, 59}}},
        {"width 12 over 36-50", {Wave(60)}, Fixed(36, 50, 12), {{36, 47}, {48, 50}}},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.what);
        doctest::PromptRecorder prompts;
        Open(PlanOf(c.waves));
        WizLayoutModel layout;
        WizAssignModel assign;
        Build(c.range, layout, assign);
        // The region over the range went; the one outside stayed as it was.
        std::vector<std::pair<int, int>> expected = c.inRange;
        // 100-110 is the last entry because the regions stand in key order. 40-80 goes even when
        // the range gets no region, as in the third case.
        expected.emplace_back(100, 110);
        EXPECT_EQ(Ranges(), expected);
        // The streamed text is evaluated just when the check fails, so front() isn't called on an
        // empty list.
        EXPECT_TRUE(prompts.texts.empty()) << prompts.texts.front();
    }
}

TEST_F(InstrumentWizardBuild, AutomaticRegionsLeaveTheOtherRegionsOutOfTheRange)
{
    rt::OrbPlan plan = PlanOf({Wave(60), Wave(64)});
    // Set after PlanOf, so each region names wave 0 itself. With a neighbour on either side, the
    // new regions must be inserted between them instead of appended.
    plan.instruments[0].regions = {{0, 20, {}, {0}}, {40, 80, {}, {0}}, {100, 110, {}, {0}}};
    Open(plan);
    WizLayoutModel layout;
    WizAssignModel assign;
    Build(Automatic(48, 72), layout, assign);
    const std::vector<std::pair<int, int>> expected{{0, 20}, {48, 61}, {62, 72}, {100, 110}};
    EXPECT_EQ(Ranges(), expected);
}

TEST_F(InstrumentWizardBuild, AWaveWithoutUnityNoteIsToldAndTheOthersStillMap)
{
    doctest::PromptScript prompts;
    prompts.Expect("had no unity note");
    Open(PlanOf({Wave(60), Wave(64)}));
    doc->File().GetWave(1)->SetUnityNote(kNoUnityNote);
    // A deleted wave asks for nothing.
    doc->File().GetWave(0)->SetDeleted(1);
    doc->File().GetWave(0)->SetUnityNote(kNoUnityNote);
    WizLayoutModel layout;
    WizAssignModel assign;
    const WizBuildResult r = Build(Automatic(48, 72), layout, assign);
    EXPECT_TRUE(r.noUnityNote);
    // Wave 0 is deleted and wave 1 has no unity note, so no wave is left to place a region.
    EXPECT_EQ(r.regionsMade, 0);
}

// --- Layout and mapping ---------------------------------------------------------------------------

// The fixture's automatic build with a velocity split: soft cases from "Low", loud from "High".
TEST_F(InstrumentWizardBuild, VelocitySplitMapsEachGroupByNearestPitch)
{
    doctest::PromptRecorder prompts;
    Open();
    WizLayoutModel layout;
    layout.ChooseController(0, DIMCTRL_VELOCITY);
    WizAssignModel assign;
    // Makes the cases for the layout, here two for one velocity bit, so it has to come before
    // Assign.
    assign.Activate(layout);
    assign.Assign(0, kGroupLow);
    assign.Assign(1, kGroupHigh);
    const WizBuildResult r = Build(Automatic(48, 72), layout, assign);
    EXPECT_EQ(r.unmapped, 0);
    EXPECT_TRUE(prompts.texts.empty());
    const std::vector<std::pair<int, int>> ranges{{48, 61}, {62, 72}, {100, 110}};
    ASSERT_EQ(Ranges(), ranges);
    // 48 falls in 48-61 and takes the unity 60 waves; 72 falls in 62-72 and takes the unity 64
    // ones.
    const struct {
        int note, soft, loud;
    } expected[] = {{48, kLow60, kHigh60}, {72, kLow64, kHigh64}};
    for (const auto& e : expected) {
        const CVoxRegion* region = At(e.note);
        ASSERT_EQ(region->GetSubregionCount(), 2);
        EXPECT_EQ(region->GetDimension(0).controller, DIMCTRL_VELOCITY);
        EXPECT_EQ(region->GetDimension(0).mask, 1);
        EXPECT_EQ(region->GetWaveIndex(0), e.soft);
        EXPECT_EQ(region->GetWaveIndex(1), e.loud);
        // The bound is the top of the case's velocity range: one bit cuts 0-127 into 0-63 and
        // 64-127.
        EXPECT_EQ(region->GetSubregion(0)->GetVelocityBound(), 63);
        EXPECT_EQ(region->GetSubregion(1)->GetVelocityBound(), 127);
        EXPECT_EQ(region->GetSubregion(0)->GetPitchTrackingOff(), 0);
        EXPECT_EQ(region->GetDimDisplayPos(0), -1);
    }
    // Marked, resized, its size counted, the views told.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->File().IsResized());
    EXPECT_GT(doc->GetCommittedSize(), 0u);
    EXPECT_GT(host.updates, 0);
}

rt::OrbPlan StereoPlan()
{
    rt::OrbPlan plan = WizardPlan();
    for (auto& wave : plan.waves)
        wave.channels = 2;
    return plan;
}

TEST_F(InstrumentWizardBuild, LayerVelocityAndStereoGiveSixteenCasesWithTheUpperHalfRepeatingTheLower)
{
    doctest::PromptRecorder prompts;
    Open(StereoPlan());
    WizLayoutModel layout;
    layout.ChooseController(0, DIMCTRL_LAYER);
    // Two layer bits and one velocity bit give 2^3 = 8 cases; Stereo isn't counted until Finish
    // doubles them to 16.
    ASSERT_TRUE(layout.SpinTo(0, 2));
    layout.ChooseController(1, DIMCTRL_VELOCITY);
    layout.SetStereo(true);
    WizAssignModel assign;
    assign.Activate(layout);
    ASSERT_EQ(assign.CaseCount(), 8);
    // Layer states 0 and 2 from "Low", 1 and 3 from "High", whatever the velocity.
    for (int c = 0; c < 8; ++c)
        assign.Assign(c, (c & 1) ? kGroupHigh : kGroupLow);
    // A copy is finished here because Build calls Finish on assign itself.
    WizAssignModel finished = assign;
    finished.Finish(true);
    ASSERT_EQ(finished.CaseCount(), 16);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(finished.Assigned(c + 8), finished.Assigned(c)) << c;
    ASSERT_EQ(finished.Entries().size(), 3u);
    EXPECT_EQ(finished.Entries()[2].code, DIMCTRL_STEREO);
    // Bit 3, above layer bits 0-1 and velocity bit 2: the wizard puts Stereo last, so case c + 8
    // is the Stereo partner of case c.
    EXPECT_EQ(finished.Entries()[2].mask, 0x8u);

    Build(Automatic(48, 72), layout, assign);
    EXPECT_TRUE(prompts.texts.empty()) << prompts.texts.front();
    const CVoxRegion* region = At(60);
    ASSERT_EQ(region->GetSubregionCount(), 16);
    ASSERT_TRUE(region->IsStereo());
    // In canonical order: Stereo, Layer, Velocity.
    const int codes[] = {DIMCTRL_STEREO, DIMCTRL_LAYER, DIMCTRL_VELOCITY};
    // Stereo goes first in the region though it came last in the wizard, so case numbers differ
    // between the two.
    const int bits[] = {1, 2, 1};
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(region->GetDimension(d).controller, codes[d]);
        EXPECT_EQ(region->GetDimension(d).bitCount, bits[d]);
    }
    EXPECT_EQ(region->GetDimDisplayPos(1), 0) << "the layer slot is shown first";
    const auto layer = region->GetDimension(1);
    for (int c = 0; c < 16; ++c) {
        // Takes the mask and start bit from the region, as the wizard's bit positions don't hold
        // there. If the mask is 0x6 and the start bit 1, case 5 gives state 2, which is even and
        // so expects kLow60.
        const int state = static_cast<int>((static_cast<unsigned>(c) & layer.mask) >> layer.startBit);
        EXPECT_EQ(region->GetWaveIndex(c), (state & 1) ? kHigh60 : kLow60) << "case " << c;
    }
}

TEST_F(InstrumentWizardBuild, EveryRowNoneGivesOneCaseUnderNoSplitsDefined)
{
    Open();
    WizLayoutModel layout;
    WizAssignModel assign;
    assign.Activate(layout);
    // With no row set there is still one case, and it can be given a group.
    EXPECT_EQ(assign.CaseCount(), 1);
    EXPECT_EQ(assign.ColumnTitles(), (std::vector<std::string>{kWizNoSplitsText, kWizAssignedText}));
    // A single case column shares the width equally with the assigned column: 620 / 2 = 310.
    EXPECT_EQ(assign.ColumnWidths(620), (std::vector<int>{310, 310}));
    assign.Assign(0, kGroupHigh);
    Build(Fixed(48, 71, 12), layout, assign);
    for (int note : {48, 60}) {
        const CVoxRegion* region = At(note);
        EXPECT_EQ(region->GetSubregionCount(), 1);
        EXPECT_EQ(region->GetTotalBits(), 0);
        // The match isn't made on the lowest key: region 60-71 takes the unity 64 wave although 60
        // is its first note. Its middle, 65.5, is nearer to 64, while 53.5 for 48-59 is nearer to
        // 60.
        EXPECT_EQ(region->GetWaveIndex(0), note == 48 ? kHigh60 : kHigh64);
    }
}

TEST_F(InstrumentWizardBuild, FinishWithThisStepIgnoringUnityNotesTurnsPitchTrackingOffEverywhere)
{
    Open();
    WizRange range = Fixed(48, 71, 12);
    // Ends the build once the regions are laid, so the velocity row and the group set below must
    // have no effect.
    range.finishHere = true;
    range.ignoreUnity = true;
    WizLayoutModel layout;
    layout.ChooseController(0, DIMCTRL_VELOCITY);
    WizAssignModel assign;
    assign.Activate(layout);
    assign.Assign(0, kGroupLow);
    Build(range, layout, assign);
    ASSERT_EQ(Ranges(), (std::vector<std::pair<int, int>>{{48, 59}, {60, 71}, {100, 110}}));
    // Runs over all regions, as 100-110 outside the range must have its pitch tracking turned off
    // too.
    for (int i = 0; i < inst->GetRegionCount(); ++i) {
        const CVoxRegion* region = inst->GetRegion(i);
        // Ended before the layout and the mapping.
        EXPECT_EQ(region->GetTotalBits(), 0);
        for (int c = 0; c < region->GetSubregionCount(); ++c)
            EXPECT_EQ(region->GetSubregion(c)->GetPitchTrackingOff(), 1) << "region " << i;
    }
    EXPECT_EQ(At(48)->GetWaveIndex(0), -1);
    // Still an edit: marked and counted.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->File().IsResized());
}

TEST_F(InstrumentWizardBuild, ARowRemovedAfterVisitingPageFourBuildsOnlyTheRemainingDimensions)
{
    Open();
    WizLayoutModel layout;
    layout.ChooseController(0, 1);  // modulation wheel
    layout.SetDescription(0, "Wheel");
    layout.ChooseController(1, DIMCTRL_VELOCITY);
    WizAssignModel assign;
    assign.Activate(layout);
    // The wheel is bit 0 and velocity bit 1, so cases 0 and 1 are the lower velocity half and the
    // loop gives them "Low".
    ASSERT_EQ(assign.CaseCount(), 4);
    for (int c = 0; c < 4; ++c)
        assign.Assign(c, c < 2 ? kGroupLow : kGroupHigh);
    // Back to page 3: the velocity row goes; page 4 shown again keeps what still exists.
    layout.ChooseController(1, 0);
    assign.Activate(layout);
    EXPECT_EQ(assign.CaseCount(), 2);
    EXPECT_EQ(assign.Assigned(0), kGroupLow);
    EXPECT_EQ(assign.Assigned(1), kGroupLow);
    EXPECT_EQ(assign.ColumnTitles(), (std::vector<std::string>{"Wheel", kWizAssignedText}));
    // Page 4 shown once more with a velocity row back: the dropped cases stay empty.
    layout.ChooseController(1, DIMCTRL_VELOCITY);
    assign.Activate(layout);
    // Cases 2 and 3 exist again but don't get their former "High" back.
    EXPECT_EQ(assign.Assigned(2), -1);
    // Build activates assign again, so this removal reaches the plan without another Activate
    // here.
    layout.ChooseController(1, 0);

    Build(Fixed(48, 71, 24), layout, assign);
    const CVoxRegion* region = At(60);
    ASSERT_EQ(region->GetSubregionCount(), 2);
    EXPECT_EQ(region->GetDimension(0).controller, 1);
    EXPECT_EQ(region->GetDimension(0).bitCount, 1);
    EXPECT_EQ(region->GetDimension(1).bitCount, 0);
    EXPECT_STREQ(region->GetDimensionName(0), "Wheel");
    EXPECT_EQ(region->GetDimDisplayPos(0), 0);
}

TEST_F(InstrumentWizardBuild, UnmappedRegionsOfAStereoTemplateAreCountedInPairs)
{
    doctest::PromptScript prompts;
    // Mono waves only: the stereo regions find none.
    prompts.Expect("2 stereo regions were left unmapped, possibly because the corresponding sample was mono.");
    Open();
    WizLayoutModel layout;
    // Stereo alone leaves one case to assign; Finish, called in Build, makes the second channel's
    // case from it.
    layout.SetStereo(true);
    WizAssignModel assign;
    assign.Activate(layout);
    assign.Assign(0, kGroupLow);
    const WizBuildResult r = Build(Fixed(48, 71, 12), layout, assign);
    // Two regions with two channel cases each: four cases without a wave count as 2.
    EXPECT_EQ(r.unmapped, 2);
}

TEST_F(InstrumentWizardBuild, UnmappedMonoRegionsAreCountedOneByOne)
{
    doctest::PromptScript prompts;
    prompts.Expect("2 mono regions were left unmapped, possibly because the corresponding sample was stereo.");
    Open(StereoPlan());
    WizLayoutModel layout;
    WizAssignModel assign;
    assign.Activate(layout);
    assign.Assign(0, kGroupLow);
    EXPECT_EQ(Build(Fixed(48, 71, 12), layout, assign).unmapped, 2);
}

TEST_F(InstrumentWizardBuild, UndoRestoresTheInstrumentAsItWas)
{
    Open();
    WizLayoutModel layout;
    WizAssignModel assign;
    assign.Activate(layout);
    assign.Assign(0, kGroupLow);
    WizRange range = Automatic(48, 72);
    InstrumentFields header = WizHeaderFrom(*inst);
    // A changed name makes the undo check cover the header as well as the regions.
    header.name = "Built";
    // Done by hand because Build would take the header from the instrument and lose the new name.
    assign.Finish(false);
    BuildWizInstrument(*doc, *inst, MakeWizPlan(header, range, assign));
    ASSERT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
    doc->Undo();
    const CVoxInstrument* restored = doc->File().GetInstrument(0);
    EXPECT_STREQ(restored->GetName(), "Sketch");
    ASSERT_EQ(restored->GetRegionCount(), 2);
    EXPECT_EQ(restored->GetRegion(0)->GetMinKey(), 40);
    EXPECT_EQ(restored->GetRegion(0)->GetMaxKey(), 80);
    EXPECT_EQ(restored->GetRegion(0)->GetWaveIndex(0), kLow60);
}

TEST_F(InstrumentWizardBuild, HeaderMovesOnlyToAFreeLocation)
{
    Open(PlanWithOthers());
    WizLayoutModel layout;
    WizAssignModel assign;
    assign.Activate(layout);
    InstrumentFields header = WizHeaderFrom(*inst);
    header.boost = true;
    header.patch = 5;  // taken: passed over, the rest is stored
    BuildWizInstrument(*doc, *inst, MakeWizPlan(header, Fixed(48, 71, 24), assign));
    EXPECT_EQ(inst->GetPatch(), 0u);
    EXPECT_EQ(inst->m_attenuation, -6);
    header.patch = 9;
    const WizBuildResult r = BuildWizInstrument(*doc, *inst, MakeWizPlan(header, Fixed(48, 71, 24), assign));
    EXPECT_TRUE(r.moved);
    EXPECT_EQ(inst->GetPatch(), 9u);
    // Patches 5, 6 and 9 come in that order, so the instrument goes from index 0 to 2; inst still
    // points to the same object.
    EXPECT_EQ(doc->File().GetInstrument(2), inst) << "kept in location order";
}

// --- Page rules -------------------------------------------------------------------------------------

TEST_F(InstrumentWizardPages, HeaderChecksOnLeaving)
{
    Open(PlanWithOthers());
    const InstrumentFields start = WizHeaderFrom(*inst);
    EXPECT_EQ(CheckWizHeader(start, *inst, doc->File()), std::nullopt);
    // Each entry spoils one rule in a header that passes, so the refusal can be traced to that
    // change.
    const struct {
        const char* what;
        void (*change)(InstrumentFields&);
        int control;
        std::string text;
    } cases[] = {
        {"key end below start", [](InstrumentFields& f) { f.keyStart = 40, f.keyEnd = 39; }, 1727, kKeyOrderText},
        {"location taken", [](InstrumentFields& f) { f.patch = 5; }, 1083, EditorString(3003)},
        {"patch out of range", [](InstrumentFields& f) { f.patch = 128; }, 1083,
         "Please enter an integer between 0 and 127."},
        {"attenuation out of range", [](InstrumentFields& f) { f.attenuation = 97; }, 1086,
         "Please enter an integer between 0 and 96."},
    };
    for (const auto& c : cases) {
        InstrumentFields f = start;
        c.change(f);
        const auto refusal = CheckWizHeader(f, *inst, doc->File());
        ASSERT_TRUE(refusal.has_value()) << c.what;
        EXPECT_EQ(refusal->controlId, c.control) << c.what;
        EXPECT_EQ(refusal->text, c.text) << c.what;
    }
    InstrumentFields free = start;
    free.patch = 7;
    EXPECT_EQ(CheckWizHeader(free, *inst, doc->File()), std::nullopt);
}

TEST_F(InstrumentWizardPages, RangeChecksSettingsAndModes)
{
    EXPECT_EQ(WizRangeFromSettings(0, 127, 1, 1), WizRange{});
    // Settings outside the limits are clamped instead of refused: -3 becomes 0, 200 becomes 127
    // and a width of 0 becomes 1.
    const WizRange read = WizRangeFromSettings(-3, 200, 0, 0);
    EXPECT_EQ(read.start, 0);
    EXPECT_EQ(read.end, 127);
    EXPECT_FALSE(read.fixed);
    EXPECT_EQ(read.width, 1);

    WizRange r = Fixed(60, 59, 12);
    EXPECT_EQ(CheckWizRange(r), (WizRefusal{1134, kWizNoteOrderText}));
    r.end = 60;
    EXPECT_EQ(CheckWizRange(r), std::nullopt);
    r.width = 0;
    EXPECT_EQ(CheckWizRange(r), (WizRefusal{1132, "Please enter an integer between 1 and 127."}));

    r = Fixed(0, 127, 4);
    r.finishHere = r.ignoreUnity = true;
    // Changing to automatic clears both options, so a later build can't stop early because of a
    // setting from fixed mode.
    SetWizRangeMode(r, false);
    EXPECT_FALSE(r.finishHere);
    EXPECT_FALSE(r.ignoreUnity);

    Open();
    // Both ends count: key 100 touches region 100-110, while 81-99 fits exactly between 40-80 and
    // 100-110.
    EXPECT_TRUE(WizRangeOverlaps(Fixed(81, 100, 1), *inst));
    EXPECT_FALSE(WizRangeOverlaps(Fixed(81, 99, 1), *inst));
}

TEST_F(InstrumentWizardPages, StereoIsUnavailableWhileALayerRowHoldsThreeBits)
{
    WizLayoutModel layout;
    layout.ChooseController(0, DIMCTRL_LAYER);
    EXPECT_TRUE(layout.SpinTo(0, 3));
    // Stereo needs the layer at 2 bits or fewer; the same rule then holds the layer at 2 once
    // Stereo is on.
    EXPECT_FALSE(layout.StereoEnabled());
    layout.SetStereo(true);
    EXPECT_FALSE(layout.Stereo()) << "refused while unavailable";
    EXPECT_FALSE(layout.SpinTo(0, 4)) << "a layer row holds at most 3 bits";
    EXPECT_TRUE(layout.SpinTo(0, 2));
    EXPECT_TRUE(layout.StereoEnabled());
    layout.SetStereo(true);
    EXPECT_TRUE(layout.Stereo());
    EXPECT_EQ(layout.LayerLimit(), 2);
    EXPECT_FALSE(layout.SpinTo(0, 3));
}

TEST_F(InstrumentWizardPages, TheBitBudgetLimitsEverySpin)
{
    WizLayoutModel layout;
    layout.ChooseController(0, 1);
    layout.ChooseController(1, DIMCTRL_VELOCITY);
    // The budget is 5 bits and each controller just chosen has taken one: 5 - 1 - 1 = 3.
    EXPECT_EQ(layout.FreeBits(), 3);
    EXPECT_TRUE(layout.SpinTo(0, 4));
    EXPECT_FALSE(layout.SpinTo(0, 5)) << "one bit is the velocity row's";
    EXPECT_FALSE(layout.SpinTo(1, 2));
    EXPECT_FALSE(layout.SpinTo(1, 0));
    EXPECT_FALSE(layout.StereoEnabled()) << "no bit left for Stereo";
    EXPECT_FALSE(layout.SpinTo(2, 1)) << "a row without a controller";
    // No bit left: a controller chosen in a third row is forced to None.
    layout.ChooseController(2, 64);
    EXPECT_EQ(layout.Row(2).code, 0);
    // Splits is 2 to the power of the bits, 2^4 = 16, but 0 for a row without a controller.
    EXPECT_EQ(layout.Splits(0), 16);
    EXPECT_EQ(layout.Splits(2), 0);

    // Stereo takes row 5 and one bit away.
    WizLayoutModel stereo;
    stereo.ChooseController(4, 1);
    ASSERT_TRUE(stereo.SpinTo(4, 2));
    stereo.SetStereo(true);
    EXPECT_EQ(stereo.Row(4).code, 0);
    EXPECT_EQ(stereo.Row(4).bits, 0);
    EXPECT_FALSE(stereo.RowEnabled(4));
    EXPECT_EQ(stereo.Available(), 4);
}

TEST_F(InstrumentWizardPages, ControllerChoicesLeaveOutExpressionStereoAndTheOtherRows)
{
    WizLayoutModel layout;
    layout.ChooseController(0, DIMCTRL_VELOCITY);
    layout.ChooseController(1, 1);
    const std::vector<int> choices = layout.ControllerChoices(1);
    EXPECT_EQ(choices.front(), 0);
    const auto has = [&](int code) { return std::find(choices.begin(), choices.end(), code) != choices.end(); };
    EXPECT_TRUE(has(1)) << "the row's own choice";
    EXPECT_TRUE(has(DIMCTRL_LAYER));
    EXPECT_TRUE(has(DIMCTRL_KEYBOARD));
    for (int code : {11, int(DIMCTRL_STEREO), int(DIMCTRL_VELOCITY)})
        EXPECT_FALSE(has(code)) << code;
    EXPECT_TRUE(std::is_sorted(choices.begin(), choices.end()));
    EXPECT_FALSE(layout.DescriptionEnabled(0));
}

TEST_F(InstrumentWizardPages, CaseCellsShowStateNamesOrVelocityRanges)
{
    WizLayoutModel layout;
    layout.ChooseController(0, DIMCTRL_LAYER);
    layout.SetStateNames(0, {"Bow", ""});
    layout.ChooseController(1, DIMCTRL_VELOCITY);
    ASSERT_TRUE(layout.SpinTo(1, 2));
    WizAssignModel assign;
    assign.Activate(layout);
    ASSERT_EQ(assign.CaseCount(), 8);
    EXPECT_EQ(assign.ColumnTitles(), (std::vector<std::string>{"Layr", "Vel", kWizAssignedText}));
    EXPECT_EQ(assign.ColumnWidths(620), (std::vector<int>{100, 100, 420}));
    EXPECT_EQ(assign.CellText(0, 0), "Bow");
    EXPECT_EQ(assign.CellText(1, 0), "64-127") << "an empty name shows the range";
    // The layer has bit 0 and velocity bits 1-2, so case s << 1 is velocity state s with layer
    // state 0. Four states cut 0-127 into steps of 32.
    const char* velocity[] = {"0-31", "32-63", "64-95", "96-127"};
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(assign.CellText(s << 1, 1), velocity[s]);
    // Cases with equal states keep their order: the even cases hold layer state 0 and come first,
    // then the odd ones. By velocity the pairs 0-1, 2-3, 4-5 and 6-7 are in order already.
    EXPECT_EQ(assign.SortedBy(0), (std::vector<int>{0, 2, 4, 6, 1, 3, 5, 7}));
    EXPECT_EQ(assign.SortedBy(1), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(InstrumentWizardStart, FilesWithoutGroupsOrWavesAreRefused)
{
    CVoxFile empty;
    // Groups are checked before waves: this file has neither and gets the group text.
    EXPECT_EQ(WizardStartRefusal(empty), std::string(kWizNoGroupText));
    empty.AddWaveGroup("Default Sample Group");
    EXPECT_EQ(WizardStartRefusal(empty), std::string(kWizNoWaveText));
    Open();
    EXPECT_EQ(WizardStartRefusal(doc->File()), std::nullopt);
    const std::vector<WizGroup> groups = WizGroups(doc->File());
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].index, kGroupHigh);
    EXPECT_EQ(groups[1].name, "High");
}

}  // namespace
