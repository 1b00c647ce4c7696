// The settings pages without windows, against an engine host stand-in, an engine host without
// an engine, and the registry of the test's own home.
#include <gtest/gtest.h>

#include "host/core/app/host_globals.h"
#include "host/core/engine_host.h"
#include "host/core/settings/settings_logic.h"
#include "host/core/settings/tests/settings_fake.h"
#include "host/core/strings/host_strings.h"
#include "platform/base/base.h"
#include "testing/registry_reset.h"

namespace orbi::host::settings {
namespace {

using testing::FakeSettingsEngine;

using Prompts = testing::PromptAnswers;

TEST(SettingsRules, PriorityButtonsAndStoredPriorities)
{
    // Index 0 is padding, so that the index is the button number. From button 2 up the priority is
    // 2n - 1, button 3 giving 5, while button 1 gives 0 instead of 1.
    const int priorities[9] = {0, 0, 3, 5, 7, 9, 11, 13, 15};
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(ButtonToPriority(n), priorities[n]) << n;
        EXPECT_EQ(PriorityToButton(priorities[n]), n) << n;
    }
    EXPECT_EQ(PriorityToButton(7), 4);
    EXPECT_EQ(PriorityToButton(16), 8);  // above the buttons: the last one
    // A stored value between two buttons takes the upper one: 2 lies between 0 (button 1) and 3
    // (button 2).
    EXPECT_EQ(PriorityToButton(2), 2);
}

TEST(SettingsRules, RateAndDepthTexts)
{
    EXPECT_EQ(RateText(44100), "44.1 kHz");
    EXPECT_EQ(RateText(48000), "48.0 kHz");
    EXPECT_EQ(RateText(8000), "8.0 kHz");
    EXPECT_EQ(RateText(96000), "96.0 kHz");
    EXPECT_EQ(DepthText(16, CARDID_GENERIC), "16 bit");
    EXPECT_EQ(DepthText(20, CARDID_GENERIC), "20 bit");
    // At 20 bits these two cards show a combined text, while 24 bit stays plain. The spelling is
    // compared as it stands.
    EXPECT_EQ(DepthText(20, CARDID_GINA), "20/24 bit (Analog/Digitial)");
    EXPECT_EQ(DepthText(20, CARDID_LAYLA), "20/24 bit (Analog/Digitial)");
    EXPECT_EQ(DepthText(24, CARDID_LAYLA), "24 bit");
    EXPECT_EQ(RoundUpEven(63), 64);
    EXPECT_EQ(RoundUpEven(64), 64);
}

TEST(GeneralPage, ApplyWritesPathsAndChangesPriorityOnlyWhenItDiffers)
{
    FakeSettingsEngine engine;
    engine.priority = 7;
    // Written before Init, since Init is what reads the stored paths into the page.
    WriteProfileString("WaveEditor", "/opt/wave/editor");
    GeneralPageModel page(&engine);
    page.Init();
    EXPECT_EQ(page.PriorityButton(), 4);
    EXPECT_EQ(page.Path(kSlotWaveEditor), "/opt/wave/editor");
    EXPECT_FALSE(page.Dirty());

    page.SetPath(kSlotSequencer, "/usr/bin/seq");
    page.Apply();
    EXPECT_EQ(GetProfileString("Sequencer"), "/usr/bin/seq");
    EXPECT_EQ(engine.applies, 0);  // same button: the engine is left alone
    EXPECT_EQ(engine.priority, 7);

    // The buttons go from 4 to 1, 8 and 3. Each differs from the one before, so three passes give
    // exactly three engine applies.
    for (auto [button, priority] : {std::pair{1, 0}, std::pair{8, 15}, std::pair{3, 5}}) {
        page.SetPriorityButton(button);
        EXPECT_TRUE(page.Dirty());
        page.Apply();
        EXPECT_EQ(engine.priority, priority);
        EXPECT_FALSE(page.Dirty());
    }
    EXPECT_EQ(engine.applies, 3);

    // Cancel drops both changes and returns to the last applied state: button 3 from the loop
    // above, not the button 4 that Init first showed.
    page.SetPath(kSlotPatchEditor, "/elsewhere");
    page.SetPriorityButton(6);
    page.Cancel();
    EXPECT_EQ(page.Path(kSlotPatchEditor), "");
    EXPECT_EQ(page.PriorityButton(), 3);
    // The fallback is not returned, so the key exists: Apply stored this slot's path too, although
    // no applied change touched it.
    EXPECT_EQ(GetProfileString("PatchEditor", "unset"), "");
}

TEST(SamplerPage, SlidersRoundToEvenAndTransitionFollowsPolyphony)
{
    FakeSettingsEngine engine;
    engine.maxPolyphony = 96;
    engine.polyphony = 63;  // odd: shown rounded up
    engine.transition = 9;
    engine.attenuation = 5;
    SamplerPageModel page(&engine);
    page.Init();
    EXPECT_EQ(page.PolyphonyMax(), 96);
    // 63 is shown as 64, half of that gives the transition limit of 32, and 9 is shown as 10. The
    // engine's attenuation of 5 is choice 4, because the page counts from zero.
    EXPECT_EQ(page.Values().polyphony, 64);
    EXPECT_EQ(page.Values().transitionMax, 32);
    EXPECT_EQ(page.Values().transition, 10);
    EXPECT_EQ(page.Values().attenuation, 4);

    // Slider positions are rounded like loaded values, so 63 and 64 mean the same polyphony.
    page.MovePolyphony(63);
    EXPECT_EQ(page.PolyphonyText(), 64);
    page.MovePolyphony(64);
    page.MoveTransition(40);  // the range ends at 32
    EXPECT_EQ(page.Values().transition, 32);
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(engine.polyphony, 64);
    EXPECT_EQ(engine.transition, 32);

    // 40 is just allowed at polyphony 80. Lowering the polyphony to 64 must pull it down to 32,
    // though the transition slider is never touched.
    engine.maxPolyphony = 128;
    engine.polyphony = 80;
    engine.transition = 40;
    page.Init();
    page.MovePolyphony(63);
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(engine.polyphony, 64);
    EXPECT_EQ(engine.transition, 32);  // 40 moved to the end of 6..32

    page.Init();
    // The page was reloaded with 64 and 32, so this move to 32 changes nothing; the step down to
    // polyphony 48 is what brings the transition to 24.
    page.MoveTransition(40 - 8);
    page.MovePolyphony(48);
    EXPECT_EQ(page.Values().transitionMax, 24);
    EXPECT_EQ(page.Values().transition, 24);
    // Half of 14 is odd, and there the limit and the rounding to even disagree by one. The page
    // goes on showing 8; the correction happens in Apply.
    page.MovePolyphony(14);
    EXPECT_EQ(page.Values().transitionMax, 7);
    EXPECT_EQ(page.Values().transition, 8);  // at least 6, rounded up to even: past the half
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(engine.polyphony, 14);
    EXPECT_EQ(engine.transition, 6);  // above polyphony / 2: 6 is taken
}

// The forty is applied at polyphony 80. Polyphony has to be moved first, because the transition
// range follows it: up to 32 at 64, up to 40 at 80.
TEST(SamplerPage, TransitionFortyAtPolyphonySixtyFourApplies)
{
    FakeSettingsEngine engine;
    engine.maxPolyphony = 128;
    engine.polyphony = 100;
    engine.transition = 6;
    SamplerPageModel page(&engine);
    page.Init();
    page.MovePolyphony(64);  // transitions end at 32: 40 cannot be reached at 64
    EXPECT_EQ(page.Values().transitionMax, 32);
    page.MovePolyphony(80);
    page.MoveTransition(40);
    // Setting the same polyphony again must not disturb a transition that sits exactly on its
    // limit.
    page.MovePolyphony(80);
    EXPECT_EQ(page.Values().transition, 40);
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(engine.transition, 40);
    EXPECT_EQ(engine.polyphony, 80);
}

// The capture settings live in the profile and not in the engine, so the page holds them back
// until the engine has accepted the rest. Otherwise a refused apply would leave a new buffer size
// stored beside the old engine settings.
TEST(SamplerPage, ApplyWritesCaptureOnlyOnSuccessAndARefusalRestores)
{
    FakeSettingsEngine engine;
    SamplerPageModel page(&engine);
    page.Init();
    EXPECT_EQ(page.Values().captureBuffer, 1);
    page.SetCaptureDepth(1);
    page.SetCaptureBuffer(3);
    page.SetDither(true);
    page.SetDitherType(1);
    page.SetAttenuation(15);
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(GetProfileInt("AudioCaptureBitDepth", -1), 1);
    EXPECT_EQ(GetProfileInt("AudioCaptureBufferSize", -1), 3);
    EXPECT_TRUE(engine.dither);
    EXPECT_EQ(engine.ditherType, 1);
    // Page choices count from 0 and the engine's attenuation from 1, so choice 15 becomes 16.
    EXPECT_EQ(engine.attenuation, 16);

    // From here the apply fails after the setters have run. What comes back is the last applied
    // state: buffer 3, polyphony 32 and attenuation choice 15.
    engine.refuse = true;
    page.SetCaptureBuffer(0);
    page.MovePolyphony(40);
    page.SetAttenuation(2);
    EXPECT_FALSE(page.Apply());
    EXPECT_EQ(GetProfileInt("AudioCaptureBufferSize", -1), 3);
    EXPECT_EQ(page.Values().captureBuffer, 3);
    EXPECT_EQ(page.Values().polyphony, 32);
    EXPECT_EQ(page.Values().attenuation, 15);
    EXPECT_FALSE(page.Dirty());
}

// The same refusal through the real host adapter: without an engine the polyphony range falls back
// to a host constant, and neither the page nor the profile keeps the change.
TEST(SamplerPage, EngineHostWithoutEngineRefusesAndThePageIsRestored)
{
    CEngineHost host;  // never started: no engine
    EngineHostSettings engine(host);
    SamplerPageModel page(&engine);
    page.Init();
    EXPECT_EQ(page.PolyphonyMax(), kHostPolyphonyWithoutEngine);
    const SamplerValues before = page.Values();
    // Read with a fallback of -1, so the comparison at the end also holds when no depth was ever
    // stored.
    const int storedDepth = GetProfileInt("AudioCaptureBitDepth", -1);
    page.MovePolyphony(12);
    // Flips between 0 and 1, so the new depth differs from the loaded one whatever an earlier case
    // stored.
    page.SetCaptureDepth(1 - before.captureDepth);
    EXPECT_FALSE(page.Apply());
    EXPECT_EQ(page.Values().polyphony, before.polyphony);
    EXPECT_EQ(page.Values().captureDepth, before.captureDepth);
    EXPECT_EQ(GetProfileInt("AudioCaptureBitDepth", -1), storedDepth);
}

// Two adapters, the second one active, and a page already loaded from them. The page is
// constructed with the engine's address, so engine is declared first, and Load comes last in SetUp
// because it reads the fields set above it.
class HardwarePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.adapters = {FakeSettingsEngine::Adapter("Null Output", 1, HWTYPE_DSOUNDIF),
                           FakeSettingsEngine::Adapter("WAV File", 4)};
        engine.active = 1;
        engine.hw.hardwareRate = 48000;
        engine.hw.bitsPerSample = 16;
        engine.hw.enableMap[0] = 1;
        engine.hw.enableMap[5] = 1;  // beyond the adapter's pairs
        engine.midiIns = {"Keys", "Pads"};
        // Pads is busy: it is listed with a longer text, which the page must later turn back into
        // the plain name.
        engine.midiAvailable = {true, false};
        page.Load();
    }
    FakeSettingsEngine engine;
    HardwarePageModel page{&engine};
};

TEST_F(HardwarePageTest, LoadShowsTheActiveAdapterItsListsAndPairs)
{
    EXPECT_EQ(page.Adapters(), (std::vector<std::string>{"Null Output", "WAV File"}));
    EXPECT_EQ(page.ActiveAdapter(), 1);
    EXPECT_TRUE(page.Zrif());
    EXPECT_EQ(page.RateTexts(), (std::vector<std::string>{"44.1 kHz", "48.0 kHz"}));
    // Selections are indexes into the adapter's lists: 48000 is its second rate and 16 its first
    // depth.
    EXPECT_EQ(page.RateSelection(), 1);
    EXPECT_EQ(page.DepthSelection(), 0);
    for (int i = 0; i < kOutputPairBoxes; ++i)
        EXPECT_EQ(page.PairEnabled(i), i < 4) << i;
    EXPECT_TRUE(page.PairChecked(0));
    // Enabled in the settings but past the adapter's four pairs, so the box is shown unchecked.
    EXPECT_FALSE(page.PairChecked(5));
    EXPECT_EQ(page.MidiInItems(), (std::vector<std::string>{"Keys", "(Pads) -In use externally", "<none>"}));
    EXPECT_EQ(page.MidiInSelection(0), "<none>");

    // Choosing switches the engine's active adapter at once, before any Apply. That is why Cancel
    // has to put adapter 1 back in the engine as well as on the page.
    ASSERT_TRUE(page.ChooseAdapter("Null Output"));
    EXPECT_FALSE(page.Zrif());
    EXPECT_EQ(engine.active, 0);
    for (int i = 0; i < kOutputPairBoxes; ++i)
        EXPECT_EQ(page.PairEnabled(i), i < 1) << i;
    EXPECT_FALSE(page.ChooseAdapter("No such card"));
    page.Cancel();
    EXPECT_EQ(page.ActiveAdapter(), 1);
    EXPECT_EQ(engine.active, 1);
}

// The texts go in as the lists show them. Distinct inputs are stored in order of first use, Keys
// as 0 and Pads as 1, and each port's route is an index into that list: 0, 0, none, 1.
TEST_F(HardwarePageTest, SameMidiInputForTwoPortsGivesOneNameAndRoutesZero)
{
    const std::string shown[4] = {"Keys", "Keys", "<none>", "(Pads) -In use externally"};
    page.SetMidiIns(shown);
    const auto& p = page.Ports();
    EXPECT_EQ(p.inputDrivers, 2);
    EXPECT_EQ(p.inputNames[0].str(), "Keys");
    EXPECT_EQ(p.inputNames[1].str(), "Pads");
    EXPECT_EQ(p.routeMap[0], 0);
    EXPECT_EQ(p.routeMap[1], 0);
    EXPECT_EQ(p.routeMap[2], kRouteNone);
    EXPECT_EQ(p.routeMap[3], 1);
    // Ports that share an input or have none still get an output, so there are four outputs beside
    // two inputs.
    EXPECT_EQ(p.outputDrivers, 4);
    EXPECT_EQ(p.outputNames[3].str(), "Corvane MidiOut: Port 4");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(engine.appliedPorts.routeMap[1], 0);
    EXPECT_EQ(page.MidiInSelection(1), "Keys");
    EXPECT_EQ(page.MidiInSelection(2), "<none>");
}

TEST_F(HardwarePageTest, AllPairsUncheckedApplyChecksTheFirst)
{
    bool none[kOutputPairBoxes] = {};
    page.SetPairs(none);
    // The page lets every box be unchecked; the first pair comes back only during Apply, both in
    // what is applied and in the box shown.
    EXPECT_FALSE(page.PairChecked(0));
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(engine.appliedHw.enableMap[0], 1u);
    EXPECT_TRUE(page.PairChecked(0));
    ASSERT_TRUE(page.ChooseRate("44.1 kHz"));
    // Only a text from the adapter's list can be chosen. The refused one leaves 44100 in place for
    // the next Apply.
    EXPECT_FALSE(page.ChooseRate("22.0 kHz"));
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(engine.appliedHw.hardwareRate, 44100u);
}

TEST_F(HardwarePageTest, DitherWarningRepeatsUntilSuppressed)
{
    std::vector<int> warnings;
    DitherWarningAnswer answer = DitherWarningAnswer::kOk;
    // Reads answer by reference, so the test can change the reply between applies.
    page.SetDitherWarning([&](int depth) {
        warnings.push_back(depth);
        return answer;
    });
    ASSERT_TRUE(page.ChooseDepth("24 bit"));
    ASSERT_TRUE(page.Apply());
    EXPECT_TRUE(warnings.empty());  // dither off
    engine.dither = true;
    ASSERT_TRUE(page.Apply());
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(warnings, (std::vector<int>{24, 24}));
    // The warning still appears once more, since this choice is made in it. The apply after that
    // is silent, which leaves three in all.
    answer = DitherWarningAnswer::kDoNotWarnAgain;
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(GetProfileInt("SupressDitherWarning", 0), 1);
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(warnings.size(), 3u);
}

// The page reaches the engine's hw and ports by reference, so a refusal must restore those structs
// too, not just what the page shows.
TEST_F(HardwarePageTest, RefusedApplyRestoresTheLastAppliedState)
{
    engine.refuse = true;
    ASSERT_TRUE(page.ChooseRate("44.1 kHz"));
    const std::string shown[4] = {"Keys", "", "", ""};
    page.SetMidiIns(shown);
    EXPECT_FALSE(page.Apply());
    EXPECT_EQ(page.Settings().hardwareRate, 48000u);
    EXPECT_EQ(engine.hw.hardwareRate, 48000u);
    EXPECT_EQ(page.MidiInSelection(0), "<none>");
    EXPECT_EQ(engine.ports.routeMap[0], kRouteNone);
    EXPECT_FALSE(page.Dirty());
}

// A null engine is a legal state: the lists stay empty, the boxes are disabled and Apply returns
// false.
TEST(HardwarePage, WithoutEngineHostTheListsStayEmpty)
{
    HardwarePageModel page(nullptr);
    page.Load();
    EXPECT_TRUE(page.Adapters().empty());
    EXPECT_TRUE(page.RateTexts().empty());
    EXPECT_FALSE(page.PairEnabled(0));
    EXPECT_FALSE(page.Apply());
}

// A file monitor whose answers the test sets. Switch calls are recorded even when they are made to
// fail, and the default version of 250 is the one that brings no message.
class FakeMonitor : public testing::SwitchOnlyMonitor {
public:
    bool opens = true;
    bool versionOk = true;
    std::uint32_t version = 250;
    bool switchOk = true;
    std::vector<bool> switches;
    bool Open() override { return opens; }
    bool GetVersion(std::uint32_t* v) override
    {
        *v = version;
        return versionOk;
    }
    bool Switch(bool on) override
    {
        switches.push_back(on);
        return switchOk;
    }
    void Close() override {}
};

// The page's defaults and the monitor's ScopeOn are read from the registry this process's
// cases share: each case starts from an empty one.
class SoundseekPage : public ::testing::Test {
protected:
    void SetUp() override { orbi::testing::EmptyRegistry(); }
};

TEST_F(SoundseekPage, ValuesDefaultsAndStopLastSearchInverted)
{
    SoundseekPageModel page;
    page.Init();
    EXPECT_TRUE(page.Values().recursive);
    EXPECT_FALSE(page.Values().expanded);
    EXPECT_TRUE(page.Values().restoreLast);
    EXPECT_TRUE(page.Values().scopeOn);

    std::vector<int> commands;
    SetLoaderCommandSink([&](int c) { commands.push_back(c); });
    SoundseekValues v = page.Values();
    // The profile stores the opposite of the option: not restoring is StopLastSearch 1.
    v.restoreLast = false;
    page.OptionChanged(1390, v);
    EXPECT_EQ(GetProfileInt("StopLastSearch", -1), 1);
    v.restoreLast = true;
    page.OptionChanged(1390, v);
    EXPECT_EQ(GetProfileInt("StopLastSearch", -1), 0);
    // In the order of the expected list: 1379 and 1381 both send 10, 1383 and 1391 both send 11,
    // and the other five send one code each. The two 1390 changes above sent nothing, or the list
    // would be longer.
    for (int id : {1379, 1381, 1383, 1391, 1385, 1387, 1388, 1389, 1266})
        page.OptionChanged(id, v);
    EXPECT_EQ(commands, (std::vector<int>{10, 10, 11, 11, 12, 13, 14, 16, 17}));
    // Also lets go of the lambda, which refers to the local vector.
    SetLoaderCommandSink(nullptr);
    page.OptionChanged(1379, v);  // no loader pane: nothing
    EXPECT_EQ(commands.size(), 9u);
}

TEST_F(SoundseekPage, MonitorSwitchOffAskedNoLeavesItOn)
{
    SoundseekPageModel page;
    page.Init();
    FakeMonitor monitor;
    {
        // MonitorClicked returns the state the check box should show. After No that is still on,
        // the monitor is not switched, and ScopeOn stays unwritten, so the fallback of -1 is read.
        Prompts no(IDNO);
        EXPECT_TRUE(page.MonitorClicked(false, monitor));
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_EQ(no.texts[0], HostString(IDS_SETTINGS_MONITOR_CONFIRM));
    }
    EXPECT_TRUE(monitor.switches.empty());
    EXPECT_EQ(GetRegistryInt(kDatabaseKey, "ScopeOn", -1), -1);
    {
        // Version 250 matches, so the confirmation is the only prompt this time.
        Prompts yes(IDYES);
        EXPECT_FALSE(page.MonitorClicked(false, monitor));
        EXPECT_EQ(yes.texts.size(), 1u);
    }
    EXPECT_EQ(monitor.switches, (std::vector<bool>{false}));
    EXPECT_EQ(GetRegistryInt(kDatabaseKey, "ScopeOn", -1), 0);
}

TEST_F(SoundseekPage, MonitorVersionAndMissingDeviceMessages)
{
    SoundseekPageModel page;
    FakeMonitor monitor;
    // 249 is F9 in hexadecimal and the wanted 250 is FA. A wrong version brings a message but does
    // not stop the switch, which is still sent and stored.
    monitor.version = 249;
    {
        Prompts p;
        EXPECT_TRUE(page.MonitorClicked(true, monitor));
        ASSERT_EQ(p.texts.size(), 1u);
        EXPECT_EQ(p.texts[0], "OrbiStudio located a driver with the wrong version: F9 != FA\n");
    }
    EXPECT_EQ(monitor.switches, (std::vector<bool>{true}));
    EXPECT_EQ(GetRegistryInt(kDatabaseKey, "ScopeOn", -1), 1);

    // Both calls now fail, each with its own message. Turning the monitor on asks no question, so
    // these two are all.
    monitor.versionOk = false;
    monitor.switchOk = false;
    {
        Prompts p;
        page.MonitorClicked(true, monitor);
        EXPECT_EQ(p.texts, (std::vector<std::string>{"Cannot access FileSpy version\n",
                                                    "File monitoring will be enabled after your next system reboot"}));
    }
    // No device (no engine running here): the real link fails to open, the switch is stored.
    FileSpyLink real;
    {
        Prompts p(IDYES);
        EXPECT_FALSE(page.MonitorClicked(false, real));
        // The question about switching off comes earlier, so only the last text is compared.
        EXPECT_EQ(p.texts.back(), "File monitoring will be disabled after your next system reboot");
    }
    EXPECT_EQ(GetRegistryInt(kDatabaseKey, "ScopeOn", -1), 0);
}

TEST(HelpPanel, LinksAndTargets)
{
    const auto& links = HelpLinks();
    ASSERT_EQ(links.size(), 6u);
    // The first three links are files under the folder's help directory, and a trailing slash on
    // the folder is not doubled. The last three ignore the folder and lead to the online help
    // site.
    EXPECT_EQ(HelpTarget(links[0], "/opt/orbi"), "/opt/orbi/help/Orbihost.html");
    EXPECT_EQ(HelpTarget(links[1], "/opt/orbi/"), "/opt/orbi/help/ZRFAQ.html");
    EXPECT_EQ(HelpTarget(links[2], "/x"), "/x/help/ZRTroubl.html");
    EXPECT_EQ(HelpTarget(links[3], "/x"), std::string(kOnlineHelpSite) + "/onlinehelp/help-add.html");
    EXPECT_EQ(HelpTarget(links[4], "/x"), std::string(kOnlineHelpSite) + "/onlinehelp/help-faq.html");
    EXPECT_EQ(HelpTarget(links[5], "/x"), std::string(kOnlineHelpSite) + "/onlinehelp/troubleshoot.html");
}

}  // namespace
}  // namespace orbi::host::settings
