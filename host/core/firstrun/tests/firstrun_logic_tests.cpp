// The first-run rules without windows: the step list and its marks, the checklist's sequence
// with and without a sound database, the search-history seeding, the wizard's value texts, the
// Sampler Settings page's slider rules and the routing page's MIDI-in choice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/core/app/host_globals.h"
#include "host/core/engine_host.h"
#include "host/core/firstrun/firstrun_logic.h"
#include "host/core/strings/host_strings.h"
#include "hwlayer/tlxhw.h"
#include "platform/registry/registry.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::firstrun;

constexpr const char* kDb = "Software\\Corvane\\DataBase";

bool HasValue(const char* key, const char* name)
{
    DWORD type = 0, size = 0;
    return RegGetValue(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type, nullptr, &size) == ERROR_SUCCESS;
}

class FirstRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        SetStartupFlags(0);
    }
    void TearDown() override { SetStartupFlags(0); }
};

// The checklist window: what it was told, in order.
struct RecordingWindow : CChecklistWindow {
    std::vector<std::string> calls;
    StepList steps{SplitSteps(HostString(IDS_FIRSTRUN_STEPS))};
    void Show() override { calls.push_back("show"); }
    void MarkStep(int n) override
    {
        calls.push_back("mark " + std::to_string(n));
        steps.MarkStep(n);
    }
    void Close() override { calls.push_back("close"); }
};

// The sound database: its open is where its own dialogs may change DBCanRefresh.
struct DatabaseDouble : CFirstRunDatabase {
    std::vector<std::string>* log;
    std::string answer;  // written to DBCanRefresh during the open, when not empty
    DatabaseDouble(std::vector<std::string>* l, std::string a) : log(l), answer(std::move(a)) {}
    ~DatabaseDouble() override { log->push_back("deleted"); }
    bool OpenDatabase(bool ask, bool refresh) override
    {
        log->push_back("open " + std::to_string(ask) + std::to_string(refresh) + " DBCanRefresh=" +
                       GetRegistryString(kDb, "DBCanRefresh", "?"));
        if (!answer.empty())
            WriteRegistryString(kDb, "DBCanRefresh", answer.c_str());
        return true;
    }
};

TEST(FirstRunSteps, StepsAreThePartsEndedByALineFeed)
{
    const struct {
        std::string text;
        std::vector<std::string> steps;
    } cases[] = {
        {HostString(IDS_FIRSTRUN_STEPS),
         {"Analyzing machine...", "Building Soundseek Database...", "Initializing OrbiStudio...",
          "Custom configuration wizard..."}},
        {"a\nb", {"a"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"", {}},
        {"no line feed", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitSteps(c.text), c.steps) << c.text;
}

TEST(FirstRunSteps, MarkingSelectsTheNewStepAndMarksTheSelectedOneDone)
{
    StepList steps(SplitSteps(HostString(IDS_FIRSTRUN_STEPS)));
    using M = StepList::Mark;
    EXPECT_EQ(steps.MarkOf(0), M::None);
    steps.MarkStep(0);
    steps.MarkStep(1);
    EXPECT_EQ(steps.MarkOf(0), M::Done);
    EXPECT_EQ(steps.MarkOf(1), M::Selected);
    EXPECT_EQ(steps.MarkOf(2), M::None);
    steps.MarkStep(2);
    steps.MarkStep(3);
    EXPECT_EQ(steps.MarkOf(1), M::Done);
    EXPECT_EQ(steps.MarkOf(2), M::Done);
    EXPECT_EQ(steps.MarkOf(3), M::Selected);  // the last step is never shown done
}

TEST_F(FirstRun, IsFirstRunReadsTheFlag)
{
    EXPECT_FALSE(IsFirstRun());
    WriteProfileInt("FirstTimeFlag", 1);
    EXPECT_TRUE(IsFirstRun());
    WriteProfileInt("FirstTimeFlag", 7);
    EXPECT_TRUE(IsFirstRun());
}

TEST_F(FirstRun, WithoutDatabaseNothingIsWrittenAndTheStepIsDone)
{
    // "-nodb" with a database present, and a program that has no database at all.
    for (const bool noDb : {true, false}) {
        SetUp();
        WriteProfileInt("FirstTimeFlag", 1);
        std::vector<std::string> log;
        RecordingWindow window;
        CChecklistWindow* wizardGot = nullptr;
        ChecklistSeams seams;
        seams.window = &window;
        if (noDb) {
            SetStartupFlags(kStartupNoDatabase);
            seams.makeDatabase = [&log] { return std::make_unique<DatabaseDouble>(&log, ""); };
        }
        seams.runWizard = [&](CChecklistWindow* w) {
            wizardGot = w;
            window.calls.push_back("wizard");
            return 2;
        };
        EXPECT_TRUE(RunStartupChecklist(seams));
        EXPECT_TRUE(log.empty()) << "the database was made";
        EXPECT_FALSE(HasValue(kDb, "DBCanRefresh"));
        EXPECT_FALSE(HasValue(kDb, "MRUCurrentTop"));
        EXPECT_FALSE(HasValue(kDb, "MRUSearch0"));
        EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "mark 0", "mark 1", "mark 2", "mark 3", "wizard",
                                                          "close"}));
        EXPECT_EQ(window.steps.MarkOf(1), StepList::Mark::Done);
        EXPECT_EQ(wizardGot, &window);
        EXPECT_EQ(GetProfileInt("FirstTimeFlag", -1), 0);
        EXPECT_FALSE(IsFirstRun());
    }
}

TEST_F(FirstRun, DatabaseStepWritesYesOpensOnceAndTurnsNoIntoFirstTimeWizCancel)
{
    const struct {
        std::string answer;
        std::string expected;
    } cases[] = {{"no", "FirstTimeWizCancel"}, {"No", "FirstTimeWizCancel"}, {"", "yes"}, {"maybe", "maybe"}};
    for (const auto& c : cases) {
        SetUp();
        std::vector<std::string> log;
        RecordingWindow window;
        ChecklistSeams seams;
        seams.window = &window;
        seams.makeDatabase = [&] { return std::make_unique<DatabaseDouble>(&log, c.answer); };
        RunStartupChecklist(seams);
        EXPECT_EQ(log, (std::vector<std::string>{"open 01 DBCanRefresh=yes", "deleted"})) << c.answer;
        EXPECT_EQ(GetRegistryString(kDb, "DBCanRefresh", ""), c.expected) << c.answer;
    }
}

TEST_F(FirstRun, SearchHistoryIsSeededOnlyWhenItsTopIsMissing)
{
    EXPECT_TRUE(SeedSearchHistory());
    const char* const seeds[kSearchHistorySize] = {".wav", "*.wav", ".zrp", "*.zrp", ".orb", "*.orb"};
    for (int i = 0; i < kSearchHistorySize; ++i) {
        const std::string name = "MRUSearch" + std::to_string(i);
        EXPECT_TRUE(HasValue(kDb, name.c_str())) << name;
        EXPECT_EQ(GetRegistryString(kDb, name.c_str(), "?"), i < 6 ? seeds[i] : "") << name;
    }
    EXPECT_FALSE(HasValue(kDb, "MRUSearch20"));
    EXPECT_EQ(GetRegistryInt(kDb, "MRUCurrentTop", -1), 5);

    // A stored top (0 too) leaves the history alone, also through the checklist.
    for (const int top : {0, 5, 19}) {
        SetUp();
        WriteRegistryInt(kDb, "MRUCurrentTop", top);
        WriteRegistryString(kDb, "MRUSearch0", "mine");
        EXPECT_FALSE(SeedSearchHistory());
        std::vector<std::string> log;
        ChecklistSeams seams;
        seams.makeDatabase = [&] { return std::make_unique<DatabaseDouble>(&log, ""); };
        RunStartupChecklist(seams);
        EXPECT_EQ(GetRegistryInt(kDb, "MRUCurrentTop", -1), top);
        EXPECT_EQ(GetRegistryString(kDb, "MRUSearch0", ""), "mine");
        EXPECT_FALSE(HasValue(kDb, "MRUSearch1"));
    }
}

TEST_F(FirstRun, EngineHostWithoutEngineIsPassed)
{
    CEngineHost host;  // not started: no engine, no hardware layer
    ChecklistSeams seams;
    seams.engineHost = &host;
    seams.ntFamily = false;  // kx.dat is missing: the reset is refused by a host that is not running
    EXPECT_TRUE(RunStartupChecklist(seams));
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, "Software\\Halden\\Kestrel\\Settings", "MasterAttenuation", 99), 99u);
    EXPECT_EQ(GetProfileInt("FirstTimeFlag", -1), 0);
}

// ---------------------------------------------------------------------------
TEST(FirstRunTexts, ValueTexts)
{
    EXPECT_EQ(AttenuationText(1), "0 dB");
    EXPECT_EQ(AttenuationText(2), "-1 dB");
    EXPECT_EQ(AttenuationText(16), "-15 dB");
    EXPECT_EQ(AttenuationText(0), "1 dB");
    const std::vector<std::string> items = {"0 dB",   "-1 dB",  "-2 dB",  "-3 dB",  "-4 dB",  "-5 dB",
                                            "-6 dB",  "-7 dB",  "-8 dB",  "-9 dB",  "-10 dB", "-11 dB",
                                            "-12 dB", "-13 dB", "-14 dB", "-15 dB"};
    EXPECT_EQ(AttenuationItems(), items);

    EXPECT_EQ(RateText(44100), "44.1 kHz");
    EXPECT_EQ(RateText(48000), "48 kHz");
    EXPECT_EQ(RateText(96000), "96 kHz");
    EXPECT_EQ(RateText(22050), "22 kHz");
    EXPECT_EQ(DepthText(16, 0), "16 bit");
    EXPECT_EQ(DepthText(24, CARDID_GINA), "24 bit");
    EXPECT_EQ(DepthText(20, CARDID_GINA), "20/24 bit (Analog/Digital)");
    EXPECT_EQ(DepthText(20, CARDID_LAYLA), "20/24 bit (Analog/Digital)");
    EXPECT_EQ(DepthText(20, 5), "20 bit");
}

TEST_F(FirstRun, SummaryWithoutEngineIsUnknownAndNextFollowsTheFlag)
{
    CEngineHost host;
    for (CEngineHost* h : {static_cast<CEngineHost*>(nullptr), &host}) {
        const SamplerSummary s = FillSummary(h);
        for (const std::string& text :
             {s.audioHardware, s.midiIn, s.polyphony, s.transition, s.rate, s.attenuation, s.dither})
            EXPECT_EQ(text, "Unknown");
    }
    const struct {
        int flag;
        bool next;
    } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
    for (const auto& c : cases) {
        WriteProfileInt("FirstTimeFlag", c.flag);
        EXPECT_EQ(PreferencesNextEnabled(), c.next) << c.flag;
    }
}

// ---------------------------------------------------------------------------
TEST(FirstRunSamplerPage, SixtyFourVoicesStartAtSixtyFourWithTransitionsToThirtyTwo)
{
    ConfigSettingsModel page;
    page.Fill(64, true, 1, 3);
    EXPECT_EQ(page.PolyphonyPosition(), 64);
    EXPECT_EQ(page.PolyphonyText(), "64");
    EXPECT_EQ(page.PolyphonyMinText(), "12");
    EXPECT_EQ(page.PolyphonyMaxText(), "160");
    EXPECT_EQ(page.TransitionPosition(), 12);
    EXPECT_EQ(page.TransitionMax(), 32);
    EXPECT_EQ(page.TransitionMinText(), "6");
    EXPECT_EQ(page.TransitionMaxText(), "32");
    EXPECT_EQ(page.TransitionText(), "12");
    EXPECT_TRUE(page.Dither());
    EXPECT_EQ(page.DitherType(), 1);
    EXPECT_EQ(page.Attenuation(), 2);

    // Odd and over-limit polyphony: rounded up to even, at most 160; a small one keeps the
    // transition slider at its minimum.
    page.Fill(63, false, 0, 1);
    EXPECT_EQ(page.PolyphonyPosition(), 64);
    page.Fill(400, false, 0, 1);
    EXPECT_EQ(page.PolyphonyPosition(), 160);
    EXPECT_EQ(page.TransitionMax(), 80);
    page.Fill(8, false, 0, 1);
    EXPECT_EQ(page.PolyphonyPosition(), 12);
    EXPECT_EQ(page.TransitionMax(), 6);
    EXPECT_EQ(page.TransitionPosition(), 6);
}

TEST(FirstRunSamplerPage, PolyphonySliderLimitsTheTransitionVoices)
{
    const struct {
        int from;        // polyphony the page starts with
        int transition;  // transition slider moved first (0: not moved)
        int poly;        // polyphony slider moved to
        std::string polyText;
        int transMax;
        int transPos;
    } cases[] = {
        {64, 0, 13, "14", 8, 8},      // 12 held to c = 7, rounded up to even
        {64, 0, 12, "12", 6, 6},
        {64, 0, 160, "160", 80, 12},
        {64, 31, 40, "40", 20, 20},   // 31 held to 20
        {64, 7, 41, "42", 22, 8},     // the old position 7 rounded up
        {160, 0, 200, "160", 80, 12}, // the slider's end
    };
    for (const auto& c : cases) {
        ConfigSettingsModel page;
        page.Fill(c.from, false, 0, 1);
        if (c.transition)
            page.MoveTransition(c.transition);
        page.MovePolyphony(c.poly);
        EXPECT_EQ(page.PolyphonyText(), c.polyText) << c.poly;
        EXPECT_EQ(page.TransitionMax(), c.transMax) << c.poly;
        EXPECT_EQ(page.TransitionMaxText(), std::to_string(c.transMax)) << c.poly;
        EXPECT_EQ(page.TransitionPosition(), c.transPos) << c.poly;
        EXPECT_EQ(page.TransitionText(), std::to_string(c.transPos)) << c.poly;
        EXPECT_TRUE(page.Modified());
    }
    ConfigSettingsModel page;
    page.Fill(64, false, 0, 1);
    page.MoveTransition(9);
    EXPECT_EQ(page.TransitionText(), "10");
    page.MoveTransition(40);
    EXPECT_EQ(page.TransitionPosition(), 32);
}

TEST(FirstRunSamplerPage, WithoutEngineTheTemplateStaysAndOkChangesNothing)
{
    CEngineHost host;  // no hardware layer
    const tagKXSettings before = host.SynthSettings();
    for (CEngineHost* h : {static_cast<CEngineHost*>(nullptr), &host}) {
        ConfigSettingsModel page;
        page.Init(h);
        EXPECT_FALSE(page.Initialised());
        EXPECT_EQ(page.PolyphonyText(), "");
        EXPECT_EQ(page.PolyphonyMaxText(), "");
        page.MovePolyphony(100);
        page.SetAttenuation(5);
        page.OnOK();
    }
    EXPECT_EQ(std::memcmp(&before, &host.SynthSettings(), sizeof before), 0);
}

// ---------------------------------------------------------------------------
tagMIDIPortConfig Ports(std::vector<std::string> names, std::vector<int> routes)
{
    tagMIDIPortConfig p{};
    p.inputDrivers = static_cast<std::int32_t>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        p.inputNames[i] = names[i];
    for (std::size_t i = 0; i < routes.size(); ++i)
        p.routeMap[i] = static_cast<std::uint8_t>(routes[i]);
    return p;
}

TEST(FirstRunRoutingPage, MidiInChoiceNeverWritesPastFourNames)
{
    const struct {
        std::vector<std::string> names;
        std::vector<int> routes;
        std::string shown;
        std::vector<std::string> namesAfter;
        int route0;
    } cases[] = {
        {{"A", "B"}, {0, 1, 255, 255}, "<none>", {"A", "B"}, 255},
        {{"A", "B"}, {0, 1, 255, 255}, "", {"A", "B"}, 255},
        {{"A", "B"}, {0, 0, 255, 255}, "B", {"A", "B"}, 1},
        {{"A", "B"}, {0, 1, 255, 255}, "C", {"A", "B", "C"}, 2},
        {{"A", "B"}, {0, 1, 255, 255}, "(C) -In use externally", {"A", "B", "C"}, 2},
        {{}, {255, 255, 255, 255}, "A", {"A"}, 0},
        // A fifth name takes the slot no other port uses.
        {{"A", "B", "C", "D"}, {0, 1, 2, 3}, "E", {"E", "B", "C", "D"}, 0},
        {{"A", "B", "C", "D"}, {1, 0, 1, 2}, "E", {"A", "B", "C", "E"}, 3},
        {{"A", "B", "C", "D"}, {255, 3, 3, 3}, "E", {"E", "B", "C", "D"}, 0},
        {{"A", "B", "C", "D"}, {255, 0, 1, 3}, "E", {"A", "B", "E", "D"}, 2},
        {{"A", "B", "C", "D"}, {0, 1, 2, 3}, "D", {"A", "B", "C", "D"}, 3},
    };
    for (const auto& c : cases) {
        tagMIDIPortConfig p = Ports(c.names, c.routes);
        ChooseMidiIn(p, c.shown);
        ASSERT_EQ(p.inputDrivers, static_cast<std::int32_t>(c.namesAfter.size())) << c.shown;
        for (std::size_t i = 0; i < c.namesAfter.size(); ++i)
            EXPECT_EQ(p.inputNames[i].str(), c.namesAfter[i]) << c.shown << " slot " << i;
        EXPECT_EQ(+p.routeMap[0], c.route0) << c.shown;
        for (std::size_t i = 1; i < c.routes.size(); ++i)
            EXPECT_EQ(+p.routeMap[i], c.routes[i]) << "another port's route changed";
    }
    // A count beyond the record's four slots is held to four.
    tagMIDIPortConfig p = Ports({"A", "B", "C", "D"}, {0, 1, 2, 3});
    p.inputDrivers = 9;
    ChooseMidiIn(p, "E");
    EXPECT_EQ(p.inputDrivers, 4);
    EXPECT_EQ(p.inputNames[0].str(), "E");
}

TEST(FirstRunRoutingPage, WithoutHardwareLayerThePageIsDisabled)
{
    CEngineHost host;
    for (CEngineHost* h : {static_cast<CEngineHost*>(nullptr), &host}) {
        ConfigOutputsModel page;
        EXPECT_FALSE(page.Init(h));
        EXPECT_FALSE(page.Enabled());
        EXPECT_TRUE(page.Adapters().empty());
        page.SelectRate(0);
        page.SelectMidiIn(0);
        page.OnOK();
    }
    EXPECT_FALSE(ConfigOutputsModel::DisabledMessage().empty());
}

}  // namespace
