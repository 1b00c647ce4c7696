// Merging: another file into this one (groups by name, waves by fingerprint, instruments
// at free locations), a wave copy that fails, and two instruments into one along a
// controller dimension.
#include <filesystem>

#include "instfile/tests/region_test_util.h"
#include "testing/orb_fixture.h"

namespace {

using namespace voxtest;
using orbi::testing::OrbDimension;
using orbi::testing::OrbRegion;
using orbi::testing::OrbPlan;

constexpr ULONG kNoWave = 0xFFFFFFFF;

class Merging : public VoxTest {
protected:
    std::string Fixture(const char* name, const OrbPlan& plan)
    {
        const std::string path = ScratchPath(name);
        EXPECT_TRUE(orbi::testing::WriteOrbFile(plan, path));
        return path;
    }
    std::unique_ptr<CVoxFile> Build(const OrbPlan& plan, const char* folder)
    {
        const std::string work = ScratchPath(folder);
        std::filesystem::create_directories(work);
        return orbi::testing::BuildOrbFile(plan, work);
    }
    // Three instruments over four waves in two groups; the last one a drum kit.
    static OrbPlan Other()
    {
        OrbPlan plan = orbi::testing::BasicOrbPlan(3, 2, 4);
        plan.groups = {"Strings", "Drums"};
        plan.waves[3].group = 1;
        plan.instruments[0].patch = 5;
        plan.instruments[1].bank = 2;
        plan.instruments[2].drums = true;
        return plan;
    }
};

std::vector<ULONG> Links(const CVoxInstrument* inst)
{
    std::vector<ULONG> out;
    for (int r = 0; r < inst->GetRegionCount(); ++r)
        for (int c = 0; c < inst->GetRegion(r)->GetSubregionCount(); ++c)
            out.push_back(static_cast<ULONG>(inst->GetRegion(r)->GetWaveIndex(c)));
    return out;
}

TEST_F(Merging, AFileMergedIntoAnEmptyOneArrivesWhole)
{
    const OrbPlan plan = Other();
    const std::string path = Fixture("other.orb", plan);
    CVoxFile other;
    ASSERT_EQ(other.Load(path.c_str(), nullptr, nullptr), 1);

    PromptRecorder prompts;
    CVoxFile file;
    std::vector<std::string> progress;
    auto record = [](int, const char* text, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(text);
        return 0;
    };
    ASSERT_EQ(file.Merge(path.c_str(), record, &progress), 1);
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Merging wave 2"), progress.end());
    EXPECT_EQ(file.IsModified(), 1);
    EXPECT_EQ(file.IsResized(), 1);
    ASSERT_EQ(file.GetWaveGroupCount(), 2);
    EXPECT_STREQ(file.GetWaveGroupName(0), "Strings");
    EXPECT_STREQ(file.GetWaveGroupName(1), "Drums");
    ASSERT_EQ(file.GetWaveCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const CVoxWave* w = file.GetWave(i);
        EXPECT_TRUE(w->Matches(other.GetWave(i)));
        EXPECT_EQ(w->GetGroup(), plan.waves[static_cast<std::size_t>(i)].group);
        EXPECT_EQ(w->IsTemporary(), 1);  // its own copy, independent of the other file
        EXPECT_STREQ(w->GetName(), other.GetWave(i)->GetName());
    }
    ASSERT_EQ(file.GetInstrumentCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CVoxInstrument* inst = file.GetInstrument(i);
        EXPECT_EQ(inst->GetBank(), 0u);
        EXPECT_EQ(inst->GetPatch(), static_cast<ULONG>(i));
        EXPECT_STREQ(inst->GetName(), other.GetInstrument(i)->GetName());
        EXPECT_EQ(Links(inst), Links(other.GetInstrument(i)));
    }

    // The merged file stands alone once the other one is gone.
    std::filesystem::remove(path);
    const std::string saved = ScratchPath("merged.orb");
    ASSERT_EQ(file.Save(saved.c_str(), nullptr, nullptr), 1);
    CVoxFile back;
    ASSERT_EQ(back.Load(saved.c_str(), nullptr, nullptr), 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back.GetWave(i)->GetFingerprint(), orbi::testing::OrbWaveFingerprint(plan.waves[static_cast<std::size_t>(i)]));
    EXPECT_TRUE(prompts.texts.empty());
}

TEST_F(Merging, AFileMergedIntoItselfReusesEveryWave)
{
    const std::string path = Fixture("self.orb", Other());
    CVoxFile file;
    ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
    file.AddWaveGroup("strings");  // another letter case: a group of its own
    ASSERT_EQ(file.Merge(path.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(file.GetWaveCount(), 4);
    EXPECT_EQ(file.GetWaveGroupCount(), 3);
    ASSERT_EQ(file.GetInstrumentCount(), 6);
    // The copies take the first free locations (0, 0), (0, 1), (0, 2): before the originals
    // at (0, 5), bank 2 and the drum bank.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(file.GetInstrument(i)->GetBank(), 0u);
        EXPECT_EQ(file.GetInstrument(i)->GetPatch(), static_cast<ULONG>(i));
        EXPECT_EQ(Links(file.GetInstrument(i)), Links(file.GetInstrument(i + 3)));
    }
    EXPECT_EQ(file.GetInstrument(5)->IsDrums(), 1);
}

TEST_F(Merging, WavesKeepTheirPlacesAndGroups)
{
    OrbPlan plan;
    plan.waves.resize(3);
    for (int i = 0; i < 3; ++i) {
        plan.waves[static_cast<std::size_t>(i)].seed = 10 + i;
        plan.waves[static_cast<std::size_t>(i)].group = i;
    }
    auto other = Build(plan, "waves");
    other->GetWave(1)->SetDeleted(1);
    CVoxFile file;
    file.AddWaveGroup("mine");
    const int groups[] = {0, 7};  // the third wave's group 2 lies past the table
    EXPECT_EQ(file.MergeWave(other->GetWave(0), groups, 2), 0);
    EXPECT_EQ(file.MergeWave(other->GetWave(1), groups, 2), 1);
    EXPECT_EQ(file.MergeWave(other->GetWave(2), groups, 2), 2);
    ASSERT_EQ(file.GetWaveCount(), 3);
    EXPECT_EQ(file.GetWave(1)->IsDeleted(), 1);
    EXPECT_EQ(file.GetWave(0)->GetGroup(), 0);
    EXPECT_EQ(file.GetWave(2)->GetGroup(), 0);
    EXPECT_EQ(file.MergeWave(other->GetWave(2), groups, 2), 2);  // matches now
    EXPECT_EQ(file.MergeGroupName("mine"), 0);
    EXPECT_EQ(file.MergeGroupName("Mine"), 1);
}

TEST_F(Merging, AWaveThatCannotBeCopiedLeavesTheFileAsItWas)
{
    auto file = Build(orbi::testing::BasicOrbPlan(1, 1, 2), "mine");
    file->ClearModified();
    OrbPlan plan = Other();
    plan.waves[0] = orbi::testing::BasicOrbPlan(1, 1, 2).waves[0];  // a wave the file already holds
    const std::string path = Fixture("copy.orb", plan);
    const std::string temp = ScratchPath("merge temp");
    std::filesystem::create_directories(temp);
    CVoxFile::SetTempDir(temp.c_str());
    CVoxFile::m_nTempFileNumber = 999999;  // one temporary name left: the second wave's copy fails
    PromptRecorder prompts;
    EXPECT_EQ(file->Merge(path.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(prompts.texts, std::vector<std::string>{"Unable to find a name for the temp file."});
    EXPECT_EQ(file->GetWaveCount(), 2);
    for (const auto& e : std::filesystem::recursive_directory_iterator(temp))
        EXPECT_FALSE(e.is_regular_file()) << e.path();  // the first copy's file went with it
    EXPECT_EQ(file->GetWaveGroupCount(), 0);
    EXPECT_EQ(file->GetInstrumentCount(), 1);
    EXPECT_EQ(file->IsModified(), 0);
    EXPECT_EQ(file->Merge(ScratchPath("none.orb").c_str(), nullptr, nullptr), 0);
}

// --- Two instruments into one ---------------------------------------------------------------

class MergingInstruments : public Merging {
protected:
    // Instruments 0 (a) and 1 (b) of a file over eight mono waves and one stereo wave (8).
    std::unique_ptr<CVoxInstrument> MergeOf(std::vector<OrbRegion> a, std::vector<OrbRegion> b, int controller,
                                            int* flag)
    {
        OrbPlan plan = orbi::testing::BasicOrbPlan(2, 1, 8);
        plan.waves.push_back({"stereo", 2});
        plan.instruments[0].regions = std::move(a);
        plan.instruments[1].regions = std::move(b);
        m_file = Build(plan, "instruments");
        return std::unique_ptr<CVoxInstrument>(
            m_file->MergeInstruments(m_file->GetInstrument(0), m_file->GetInstrument(1), controller, flag));
    }
    std::unique_ptr<CVoxFile> m_file;
};

std::vector<ULONG> CaseWaves(const CVoxRegion* r)
{
    std::vector<ULONG> out;
    for (int c = 0; c < r->GetSubregionCount(); ++c)
        out.push_back(static_cast<ULONG>(r->GetWaveIndex(c)));
    return out;
}

TEST_F(MergingInstruments, ANewOneBitDimensionPlaysTheFirstInItsUpperState)
{
    int flag = 0;
    auto merged = MergeOf({{0, 127, {}, {3}}}, {{0, 127, {}, {5}}}, 1, &flag);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(merged->GetRegionCount(), 1);
    const CVoxRegion* r = merged->GetRegion(0);
    EXPECT_EQ(r->GetMinKey(), 0);
    EXPECT_EQ(r->GetMaxKey(), 127);
    EXPECT_EQ(r->GetDimension(0).controller, 1);
    EXPECT_EQ(r->GetDimension(0).bitCount, 1);
    EXPECT_EQ(r->GetTotalBits(), 1);
    EXPECT_EQ(CaseWaves(r), (std::vector<ULONG>{5, 3}));
    EXPECT_EQ(m_file->GetInstrumentCount(), 2);  // the file is not touched
}

TEST_F(MergingInstruments, OverlappingKeyRangesSplitIntoThree)
{
    int flag = 0;
    auto merged = MergeOf({{0, 59, {}, {1}}}, {{40, 127, {}, {2}}}, 64, &flag);
    ASSERT_EQ(merged->GetRegionCount(), 3);
    const int ranges[3][2] = {{0, 39}, {40, 59}, {60, 127}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(merged->GetRegion(i)->GetMinKey(), ranges[i][0]);
        EXPECT_EQ(merged->GetRegion(i)->GetMaxKey(), ranges[i][1]);
    }
    EXPECT_EQ(CaseWaves(merged->GetRegion(0)), std::vector<ULONG>{1});
    EXPECT_EQ(CaseWaves(merged->GetRegion(1)), (std::vector<ULONG>{2, 1}));
    EXPECT_EQ(merged->GetRegion(1)->GetDimension(0).controller, 64);
    EXPECT_EQ(CaseWaves(merged->GetRegion(2)), std::vector<ULONG>{2});
    EXPECT_EQ(merged->GetRegion(2)->GetTotalBits(), 0);

    // Keys that neither covers stay uncovered.
    auto gap = MergeOf({{0, 10, {}, {1}}}, {{20, 30, {}, {2}}}, 1, &flag);
    ASSERT_EQ(gap->GetRegionCount(), 2);
    EXPECT_EQ(gap->GetRegion(0)->GetMaxKey(), 10);
    EXPECT_EQ(gap->GetRegion(1)->GetMinKey(), 20);
    EXPECT_EQ(gap->GetRegionPtrByNote(15), nullptr);
    EXPECT_EQ(flag, 0);
}

TEST_F(MergingInstruments, DifferentStereoLayoutsKeepTheFirstAndRaiseTheFlag)
{
    int flag = 0;
    auto merged = MergeOf({{0, 127, {{128, 1}}, {8}}}, {{0, 127, {}, {4}}}, 1, &flag);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(merged->GetRegionCount(), 1);
    EXPECT_EQ(merged->GetRegion(0)->IsStereo(), 1);
    EXPECT_EQ(CaseWaves(merged->GetRegion(0)), (std::vector<ULONG>{8, 8}));
    // The flag is never cleared.
    auto mono = MergeOf({{0, 127, {}, {3}}}, {{0, 127, {}, {4}}}, 1, &flag);
    EXPECT_EQ(flag, 1);
}

TEST_F(MergingInstruments, DimensionsAreLinedUpBeforeTheMerge)
{
    int flag = 0;
    // Velocity 2 bits against velocity 1 bit: b's states are doubled to line up; the
    // modulation wheel bit is first in canonical order.
    auto merged = MergeOf({{0, 127, {{130, 2}}, {0, 1, 2, 3}}}, {{0, 127, {{130, 1}}, {4, 5}}}, 1, &flag);
    const CVoxRegion* r = merged->GetRegion(0);
    EXPECT_EQ(r->GetDimension(0).controller, 1);
    EXPECT_EQ(r->GetDimension(0).bitCount, 1);
    EXPECT_EQ(r->GetDimension(1).controller, 130);
    EXPECT_EQ(r->GetDimension(1).bitCount, 2);
    EXPECT_EQ(CaseWaves(r), (std::vector<ULONG>{4, 0, 4, 1, 5, 2, 5, 3}));

    // The merge controller already in use by a: its dimension grows by a bit, whose upper
    // half plays a; b receives the dimension with its single state doubled.
    merged = MergeOf({{0, 127, {{1, 1}}, {6, 7}}}, {{0, 127, {}, {2}}}, 1, &flag);
    r = merged->GetRegion(0);
    EXPECT_EQ(r->GetDimension(0).controller, 1);
    EXPECT_EQ(r->GetDimension(0).bitCount, 2);
    EXPECT_EQ(r->GetTotalBits(), 2);
    EXPECT_EQ(CaseWaves(r), (std::vector<ULONG>{2, 2, 6, 7}));

    // Different controllers: each side receives the other's dimension.
    merged = MergeOf({{0, 127, {{64, 1}}, {0, 1}}}, {{0, 127, {{130, 1}}, {2, 3}}}, 1, &flag);
    r = merged->GetRegion(0);
    EXPECT_EQ(r->GetTotalBits(), 3);
    EXPECT_EQ(r->GetDimension(0).controller, 1);
    EXPECT_EQ(r->GetDimension(1).controller, 64);
    EXPECT_EQ(r->GetDimension(2).controller, 130);
    EXPECT_EQ(flag, 0);
}

}  // namespace
