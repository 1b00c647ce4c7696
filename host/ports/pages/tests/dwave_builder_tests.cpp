// The Distributed Wave builder: Orb files written through the instrument file library and
// read back through it, the overwrite question, the database calls and the load queued.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/strings/host_strings.h"
#include "host/ports/pages/dwave_builder.h"
#include "host/ports/pages/tests/pages_fakes.h"
#include "host/ports/pages/tests/test_waves.h"
#include "instfile/vox.h"
#include "platform/base/base.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::pages;
using namespace orbi::host::pages::testing;

// Builds Orb files from real waves in the home folder and loads them again with CVoxFile, so the
// checks cover what is on disk and not the builder's memory. BuildDWaveOrb asks before replacing a
// file, unloads the old instrument, skips waves it cannot read, saves, records the file in the
// database and queues its load in the engine. The fakes log these calls as strings, and their
// order is compared too. The flags of the result tell the outcomes apart: a refused overwrite
// builds nothing but can still queue the file already there.
std::string Home(const std::string& name) { return PathJoin(HomeDirectory(), name); }

// Creating this object writes both files, so a case makes it before it builds. The paths are
// member initialisers and are therefore set when the constructor body uses them.
struct Waves {
    std::string mono = Home("mono.wav");
    std::string stereo = Home("stereo.wav");
    Waves()
    {
        WriteSineWav(mono, 1, 100, 4410);
        WriteSineWav(stereo, 2, 50, 4410);
    }
};

// Everything but the location stays at the dialog's defaults, so articulation and download are on
// unless a case turns them off.
BuildOptions Options(const std::string& location)
{
    BuildOptions o = DefaultBuildOptions();
    o.location = location;
    return o;
}

// Reads in binary mode so that the bytes compare exactly; a file that cannot be opened gives an
// empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DWaveBuilder, DefaultsAreTheDialogsWithTheFileInTheHomeFolder)
{
    const BuildOptions o = DefaultBuildOptions();
    // The file name alone is compared, since the folder depends on where the tests run.
    EXPECT_EQ(PathName(o.location), "dwave.orb");
    EXPECT_EQ(o.name, "DWave Instrument");
    EXPECT_EQ(o.bank, 0);
    EXPECT_EQ(o.patch, 0);
    EXPECT_FALSE(o.boost);
    EXPECT_TRUE(o.articulation);
    EXPECT_TRUE(o.download);
    BuildOptions bad = o;
    // Patches run from 0 to 127, so 128 is the first invalid one. The other fields stay valid, so
    // the refusal can come from the patch alone.
    bad.patch = 128;
    EXPECT_FALSE(ValidBuildOptions(bad));
    EXPECT_TRUE(ValidBuildOptions(o));
}

TEST(DWaveBuilder, AMonoAndAStereoWaveBecomeOneKeyRegionsAtTheirRecordedPitch)
{
    Waves w;
    FakePagesEngine engine;
    // Channels 0 and 1 of port 1 are taken, so the load should go to channel 2. In the queue text
    // below, the numbers after the path are -1, the channel and the port.
    engine.busy = {{1, 0}, {1, 1}};
    FakeDatabase database;
    ScriptedPrompts prompts;
    BuildOptions o = Options(Home("built.orb"));
    o.name = "Two Waves";
    o.bank = 3;
    o.patch = 17;
    o.boost = true;
    std::vector<int> percents;
    // The two entries differ in their last member as well, and both still become regions.
    const BuildResult r = BuildDWaveOrb(o, {{w.mono, 60, true}, {w.stereo, 72, false}}, &engine, &database, &prompts,
                                        1, [&](int percent, const std::string&) { percents.push_back(percent); });
    ASSERT_TRUE(r.built);
    EXPECT_TRUE(r.queued);
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_FALSE(percents.empty());
    // The database learns of the file first and is then told to reselect.
    EXPECT_EQ(database.calls, (std::vector<std::string>{"add " + o.location, "reselect"}));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"queue " + o.location + " -1 2 1 0 -1", "start"}));

    CVoxFile file;
    ASSERT_TRUE(file.Load(o.location.c_str(), nullptr, nullptr));
    // Asserted rather than expected, because the instrument pointer taken below is used without a
    // further check.
    ASSERT_EQ(file.GetInstrumentCount(), 1);
    EXPECT_EQ(file.GetWaveCount(), 2);
    // The pool is looked up as the last wave group, hence the count less one.
    EXPECT_EQ(std::string(file.GetWaveGroupName(file.GetWaveGroupCount() - 1)), "Distributed Wave Pool");
    const CVoxInstrument* inst = file.GetInstrument(0);
    EXPECT_STREQ(inst->GetName(), "Two Waves");
    EXPECT_EQ(inst->GetBank(), 3u);
    EXPECT_EQ(inst->GetPatch(), 17u);
    EXPECT_EQ(inst->m_bendRange, 10);
    // This build has boost on, and the instrument reads back with an attenuation of -6.
    EXPECT_EQ(inst->m_attenuation, -6);
    EXPECT_FALSE(IsNullGuid(inst->GetGuid()));
    ASSERT_EQ(inst->GetRegionCount(), 2);

    const CVoxRegion* mono = inst->GetRegion(0);
    // Lowest and highest key are equal, so the region answers to that one key.
    EXPECT_EQ(mono->GetMinKey(), 60);
    EXPECT_EQ(mono->GetMaxKey(), 60);
    EXPECT_EQ(mono->GetSubregionCount(), 1);
    EXPECT_FALSE(mono->IsStereo());
    // The number of subregions follows from the dimension bits: 0 bits give 2^0 = 1 here, and the
    // stereo region's 1 bit gives 2^1 = 2.
    EXPECT_EQ(mono->GetTotalBits(), 0);
    EXPECT_EQ(mono->GetWaveIndex(0), 0);

    const CVoxRegion* stereo = inst->GetRegion(1);
    EXPECT_EQ(stereo->GetMinKey(), 72);
    EXPECT_EQ(stereo->GetMaxKey(), 72);
    EXPECT_TRUE(stereo->IsStereo());
    EXPECT_EQ(stereo->GetSubregionCount(), 2);
    EXPECT_EQ(stereo->GetTotalBits(), 1);
    EXPECT_EQ(stereo->GetDimension(0).controller, DIMCTRL_STEREO);
    // Regions and waves keep the order of the entries, so the second region refers to wave 1.
    EXPECT_EQ(stereo->GetWaveIndex(0), 1);

    // Covers 1 + 2 = 3 cells. The preset has to be in both cells of the stereo region, or its two
    // channels would sound different.
    for (const CVoxRegion* region : {mono, stereo})
        for (int c = 0; c < region->GetSubregionCount(); ++c) {
            const CVoxSubregion* cell = region->GetSubregion(c);
            // With pitch tracking off the wave plays at its recorded pitch whatever key it was put
            // on.
            EXPECT_EQ(cell->GetPitchTrackingOff(), 1) << "cell " << c;
            // The Filter/LFO/EG preset.
            EXPECT_EQ(cell->Eg1().source, 16);
            EXPECT_EQ(cell->Eg1().attackInfluence, 2);
            EXPECT_EQ(cell->Eg2().source, 17);
            EXPECT_EQ(cell->Eg2().releaseInfluence, 1);
            EXPECT_DOUBLE_EQ(cell->GetParam(ARTPARAM_LFO1_FREQUENCY), 6.0);
            EXPECT_DOUBLE_EQ(cell->GetParam(ARTPARAM_LFO2_EXTERNAL_DEPTH), 1200);
            EXPECT_EQ(cell->Lfo1().control, 2);
            EXPECT_EQ(cell->Lfo2().synch, 1);
            EXPECT_EQ(cell->FilterFields().on, 1);
            EXPECT_EQ(cell->FilterFields().cutoffControllerInvert, 1);
            EXPECT_EQ(cell->FilterFields().minimumCutoff, 2);
            EXPECT_EQ(cell->FilterFields().velocityCurve, 9);
        }
}

TEST(DWaveBuilder, TwoEntriesOnOneKeyGiveTwoRegionsWithTheSameRangeAndNoEngineQueuesNothing)
{
    Waves w;
    BuildOptions o = Options(Home("same.orb"));
    o.articulation = false;
    // Engine, database and prompts may all be null: the file is still written and only the steps
    // that need them fall away.
    const BuildResult r = BuildDWaveOrb(o, {{w.mono, 50, true}, {w.mono, 50, true}}, nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(r.built);
    EXPECT_FALSE(r.queued);
    CVoxFile file;
    ASSERT_TRUE(file.Load(o.location.c_str(), nullptr, nullptr));
    const CVoxInstrument* inst = file.GetInstrument(0);
    // Equal entries are not merged, even with the same wave on the same key.
    ASSERT_EQ(inst->GetRegionCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(inst->GetRegion(i)->GetMinKey(), 50);
        EXPECT_EQ(inst->GetRegion(i)->GetMaxKey(), 50);
        EXPECT_EQ(inst->GetRegion(i)->GetSubregion(0)->FilterFields().on, 0);  // no preset
        // Pitch tracking is off here too, so it does not depend on the articulation option that
        // brings the preset.
        EXPECT_EQ(inst->GetRegion(i)->GetSubregion(0)->GetPitchTrackingOff(), 1);
    }
}

TEST(DWaveBuilder, RefusingTheOverwriteKeepsTheFileAndQueuesItWhenDownloadIsChecked)
{
    Waves w;
    const std::string location = Home("exists.orb");
    std::ofstream(location) << "the old file";
    FakePagesEngine engine;
    FakeDatabase database;
    ScriptedPrompts prompts;
    // The scripted answer to the overwrite question; IDNO ends the build before anything is
    // written.
    prompts.answers = {IDNO};
    const BuildResult r = BuildDWaveOrb(Options(location), {{w.mono, 60, true}}, &engine, &database, &prompts, 2);
    EXPECT_TRUE(r.refused);
    EXPECT_FALSE(r.built);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "The file " + location + " already exists. Is it ok to overwrite?");
    EXPECT_EQ(ReadAll(location), "the old file");
    EXPECT_TRUE(database.calls.empty());
    // No channel is busy, so the kept file is queued on channel 0 of port 2, and the database
    // stays untouched.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"queue " + location + " -1 0 2 0 -1", "start"}));
}

TEST(DWaveBuilder, AcceptingTheOverwriteUnloadsTheOldInstrumentAndRemovesItsRecord)
{
    Waves w;
    const std::string location = Home("again.orb");
    std::ofstream(location) << "the old file";
    FakePagesEngine engine;
    // Three loaded instruments test the path comparison: 5 is unrelated, 6 names the same file
    // through "./", and 7 differs in letter case. Deleting 6 alone shows that paths are normalised
    // but case counts.
    engine.loaded = {Instrument(5, "Other", 0, 1), Instrument(6, "Old", 0, 2)};
    engine.loaded[1].path = Home("./again.orb");  // the same file, written another way
    engine.loaded.push_back(Instrument(7, "Case", 0, 3));
    engine.loaded[2].path = Home("AGAIN.orb");  // another file
    FakeDatabase database;
    ScriptedPrompts prompts;
    prompts.answers = {IDYES};
    BuildOptions o = Options(location);
    // With download off, the delete must be the one call the engine receives.
    o.download = false;
    const BuildResult r = BuildDWaveOrb(o, {{w.mono, 60, true}}, &engine, &database, &prompts, 0);
    ASSERT_TRUE(r.built);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"delete 6"}));
    // The old record goes before the new one is added under the same path, and each change is
    // followed by a reselect.
    EXPECT_EQ(database.calls,
              (std::vector<std::string>{"remove " + location, "reselect", "add " + location, "reselect"}));
    CVoxFile file;
    EXPECT_TRUE(file.Load(location.c_str(), nullptr, nullptr));
}

TEST(DWaveBuilder, UnreadableWavesAreSkippedAndListedAndAFailedSaveQueuesNothing)
{
    Waves w;
    FakePagesEngine engine;
    FakeDatabase database;
    ScriptedPrompts prompts;
    const std::string missing = Home("missing.wav");
    const BuildResult r = BuildDWaveOrb(Options(Home("skip.orb")), {{missing, 1, true}, {w.mono, 2, true}}, &engine,
                                        &database, &prompts, 0);
    ASSERT_TRUE(r.built);
    // The missing wave is reported in the result and in a prompt, but the build succeeds with the
    // one region that is left.
    EXPECT_EQ(r.skipped, (std::vector<std::string>{missing}));
    ASSERT_TRUE(prompts.Showed(IDS_BUILD_WAVES_SKIPPED));
    CVoxFile file;
    ASSERT_TRUE(file.Load(Home("skip.orb").c_str(), nullptr, nullptr));
    EXPECT_EQ(file.GetInstrument(0)->GetRegionCount(), 1);

    // Cleared so that the checks below see the calls of the second build alone.
    engine.calls.clear();
    database.calls.clear();
    prompts.shown.clear();
    // The folder does not exist, so the save fails. A record or a queued load would then point at
    // a file that was never written.
    const std::string nowhere = Home("no/such/folder/x.orb");
    const BuildResult failed = BuildDWaveOrb(Options(nowhere), {{w.mono, 2, true}}, &engine, &database, &prompts, 0);
    EXPECT_FALSE(failed.built);
    EXPECT_FALSE(failed.queued);
    EXPECT_TRUE(prompts.Showed(IDS_BUILD_SAVE_FAILED));
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_TRUE(database.calls.empty());

    prompts.shown.clear();
    // With no readable wave left there is nothing to save, which has a message of its own.
    const BuildResult none = BuildDWaveOrb(Options(Home("none.orb")), {{missing, 1, true}}, &engine, &database,
                                           &prompts, 0);
    EXPECT_FALSE(none.built);
    EXPECT_TRUE(prompts.Showed(IDS_BUILD_NO_WAVES));
    EXPECT_TRUE(engine.calls.empty());
}

TEST(DWaveBuilder, TheLoadGoesToTheFirstFreeChannelOrNoneWhenAllAreBusy)
{
    Waves w;
    FakePagesEngine engine;
    // Marks channels 0 to 15 of port 3 as busy, which leaves no free one.
    for (int c = 0; c < 16; ++c)
        engine.busy.insert({3, c});
    const BuildResult r = BuildDWaveOrb(Options(Home("busy.orb")), {{w.mono, 2, true}}, &engine, nullptr, nullptr, 3);
    ASSERT_TRUE(r.queued);
    // The load is still queued, with -1 in place of the channel.
    EXPECT_EQ(engine.calls[0], "queue " + Home("busy.orb") + " -1 -1 3 0 -1");
}

}  // namespace
