// The application's and the main frame's decisions without windows: reset levels and the
// Reset command, engine notifications, download progress, meters, the panel list, the
// registry helpers, the command line, the General MIDI library, outside programs and the
// single-instance lock (with real processes).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/app/app_logic.h"
#include "host/core/app/frame_logic.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/program_runner.h"
#include "host/core/strings/host_strings.h"
#include "platform/registry/registry.h"
#include "shared/kx_requests.h"
#include "testing/child.h"

namespace {

using namespace orbi::host;
namespace kx = orbi::kx;
namespace rt = orbi::testing;

// Upper bound in milliseconds on each wait below. The polling loops sleep 10 ms a pass, so kWaitMs
// / 10 gives 2000 passes; a passing test stops far earlier.
constexpr int kWaitMs = 20000;

// A panel that records what it receives, registered in its place while it lives.
struct FakePanel : CPanelNotify {
    // The log is borrowed and has to outlive the panel. Several panels may share one, which
    // records the order of calls across panels.
    FakePanel(HostPanel p, std::vector<std::string>* log, bool visible = true) : place(p), calls(log), shown(visible)
    {
        RegisterPanel(place, this);
    }
    // Passing this along with the place lets a panel that was replaced leave without clearing the
    // one that took its place.
    ~FakePanel() override { UnregisterPanel(place, this); }
    void BroadcastUpdate(int code, int argument) override
    {
        // An entry reads "name code argument", so a meter tick at the first port becomes "port1 6
        // -1". The expected lists below are written in this form.
        calls->push_back(Name() + " " + std::to_string(code) + " " + std::to_string(argument));
    }
    bool IsPanelVisible() const override { return shown; }
    std::string Name() const
    {
        switch (place) {
        case HostPanel::DspStation: return "dsp";
        case HostPanel::StatusPane: return "status";
        case HostPanel::Settings: return "settings";
        // The enumerators of the ports count from 0, so adding 1 gives the names port1 to port4.
        default: return "port" + std::to_string(static_cast<int>(place) + 1);
        }
    }
    HostPanel place;
    std::vector<std::string>* calls;
    bool shown;
};

// The frame's actions: panel calls go through the real panel list; the rest is recorded.
struct RecordingFrame : CFrameActions {
    // Tests hand this same vector to the panels, so frame actions and panel calls fall into one
    // sequence whose order can be compared.
    std::vector<std::string> log;  // panels and actions in order
    std::vector<int> progress;
    bool statusVisible = false;
    // Runs inside EngineReset, which lets a test deliver notifications in the middle of a reset.
    std::function<void(DWORD)> onEngineReset;

    void PanelCall(unsigned panels, int code, int argument, bool visibleOnly) override
    {
        BroadcastToPanels(panels, code, argument, visibleOnly);
    }
    void ShowDownloadProgress(int position) override { progress.push_back(position); }
    // Answers OK at once instead of blocking. The string id and the text go to the log, where a
    // test can check which message was asked for.
    int Prompt(UINT stringId, const std::string& text, UINT, UINT) override
    {
        log.push_back("prompt " + std::to_string(stringId) + " " + text);
        return IDOK;
    }
    void ClearDocumentModified() override { log.push_back("clear modified"); }
    void NewDocumentWithoutReset() override { log.push_back("file new"); }
    bool EngineReset(DWORD mask) override
    {
        // Logged before the hook runs, so whatever the hook causes would appear after this entry.
        log.push_back("engine reset " + std::to_string(mask));
        if (onEngineReset)
            onEngineReset(mask);
        return true;
    }
    bool StatusPaneVisible() override { return statusVisible; }
    void OpenDefaultPerformance() override { log.push_back("open default"); }
    void PauseBeforeProgramChange() override { log.push_back("pause"); }
    void SetNotifications(bool on) override { log.push_back(on ? "notify on" : "notify off"); }
};

// Every panel place filled, logging into the frame's log.
struct AllPanels {
    // The members register in the order p1 to p4, dsp, status and leave in reverse. The log must
    // outlive them, so tests declare this object after the frame that owns the log. No panel is
    // registered for Settings.
    explicit AllPanels(std::vector<std::string>* log, bool statusVisible = true)
        : p1(HostPanel::Port1, log), p2(HostPanel::Port2, log), p3(HostPanel::Port3, log),
          p4(HostPanel::Port4, log), dsp(HostPanel::DspStation, log), status(HostPanel::StatusPane, log, statusVisible)
    {
    }
    FakePanel p1, p2, p3, p4, dsp, status;
};

// Expected entries of one broadcast to the four ports, in port order: Ports(3, 4) gives "port1 3
// 4" to "port4 3 4". Comparisons are exact, so a different order fails.
std::vector<std::string> Ports(int code, int argument)
{
    std::vector<std::string> out;
    for (int p = 1; p <= 4; ++p)
        out.push_back("port" + std::to_string(p) + " " + std::to_string(code) + " " + std::to_string(argument));
    return out;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reset levels and the Reset command

TEST(ResetLevels, CommandsToggleTheirBitAndAllAlternatesBetweenFifteenAndOne)
{
    // The levels are bits: instruments 1, hardware 2, mixer 4, default performance 8. From 9 (1 +
    // 8), hardware gives 9 ^ 2 = 11 and default performance gives 9 ^ 8 = 1. All turns 9 and 14
    // into 15, and 15 into 1; the Reset command itself leaves the levels as they are.
    struct Case {
        int levels;
        UINT command;
        int expected;
    } cases[] = {
        {9, kCmdResetInstruments, 8},   {9, kCmdResetHardware, 11},       {9, kCmdResetMixer, 13},
        {9, kCmdResetDefaultPerformance, 1}, {0, kCmdResetInstruments, 1}, {9, kCmdResetAll, 15},
        {15, kCmdResetAll, 1},          {14, kCmdResetAll, 15},           {9, kCmdReset, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextResetLevels(c.levels, c.command), c.expected) << c.levels << " " << c.command;

    RecordingFrame frame;
    CFrameLogic logic(frame, kDefaultResetLevels, kDefaultUpdateTimerMs);
    // The logic keeps the new levels between calls: the second All starts from the 15 that the
    // first one stored, so it falls to 1.
    EXPECT_EQ(logic.OnResetLevelCommand(kCmdResetAll), 15);
    EXPECT_EQ(logic.OnResetLevelCommand(kCmdResetAll), 1);

    // The menu's checks follow the bits; "All" only at 15.
    EXPECT_TRUE(ResetLevelChecked(9, kCmdResetInstruments));
    EXPECT_FALSE(ResetLevelChecked(9, kCmdResetHardware));
    EXPECT_TRUE(ResetLevelChecked(9, kCmdResetDefaultPerformance));
    EXPECT_FALSE(ResetLevelChecked(9, kCmdResetAll));
    EXPECT_TRUE(ResetLevelChecked(15, kCmdResetAll));
}

TEST(FrameReset, DefaultLevelsFreeInstrumentsRefreshPortsTellTheStationAndReopenTheDefaultPerformance)
{
    RecordingFrame frame;
    AllPanels panels(&frame.log);
    CFrameLogic logic(frame, kDefaultResetLevels, kDefaultUpdateTimerMs);
    // The engine's freed notifications arrive while the engine resets: the panels learn of the
    // reset from the notifications after it, not from one freed notification per instrument.
    frame.onEngineReset = [&](DWORD) { logic.OnKxNotify(kx::KXN_INSTRUMENT_FREED, 0x3); };
    // The hook sends a freed notification with mask 3 during this call. It must leave no "5 3"
    // entries in the log, and the suppression must be off again afterwards, or later freed
    // notifications would be lost as well.
    logic.OnReset(true);
    EXPECT_FALSE(logic.SuppressFreed());
    // Levels 9 hold the instruments and default performance bits. The status panel is registered
    // and visible, yet gets nothing here: the hardware bit is clear and the frame reports its
    // status pane as hidden.
    EXPECT_EQ(frame.log, Join({{"clear modified", "file new", "engine reset 9"},
                               Ports(kPanelNotifyReload, -1),
                               {"dsp 1 -1", "dsp 9 -1", "open default"}}));

    // Hardware only: the visible status pane reloads, the station hears of the reset, the ports
    // and the default performance are left alone.
    frame.log.clear();
    frame.onEngineReset = nullptr;
    // The levels change by toggles, so reaching hardware alone takes a walk: 9 to 15, 15 to 1,
    // then instruments off for 0 and hardware on for 2.
    logic.OnResetLevelCommand(kCmdResetAll);
    logic.OnResetLevelCommand(kCmdResetAll);                 // 1
    logic.OnResetLevelCommand(kCmdResetInstruments);          // 0
    logic.OnResetLevelCommand(kCmdResetHardware);             // 2
    frame.statusVisible = true;
    logic.OnReset(true);
    EXPECT_EQ(frame.log, (std::vector<std::string>{"clear modified", "file new", "engine reset 2", "dsp 9 -1",
                                                   "status 1 -1"}));

    // No engine host: the document still starts anew and the panels still hear of it.
    frame.log.clear();
    // The levels were 2, and All turns anything but 15 into 15, so every reset bit is set for the
    // last case.
    logic.OnResetLevelCommand(kCmdResetAll);  // 15
    frame.statusVisible = false;
    logic.OnReset(false);
    // Two entries are missing on purpose: "engine reset", because there is no engine host, and
    // "status 1 -1", because the pane is hidden although the hardware bit is set.
    EXPECT_EQ(frame.log, Join({{"clear modified", "file new"}, Ports(1, -1), {"dsp 1 -1", "dsp 9 -1", "open default"}}));
}

// ---------------------------------------------------------------------------------------------
// Engine notifications and progress

TEST(FrameNotify, EngineNotificationsBecomePanelNotifications)
{
    RecordingFrame frame;
    AllPanels panels(&frame.log);
    CFrameLogic logic(frame, kDefaultResetLevels, kDefaultUpdateTimerMs);

    struct Case {
        DWORD code, value;
        std::vector<std::string> expected;
    };
    // The lowest byte is the MIDI status: 0xC9 is a program change on channel index 9. The ports
    // receive just that index ("port1 8 9"), while the station receives the whole packed value,
    // 33886665.
    const DWORD change = 2u << 24 | 5u << 16 | 17u << 8 | 0xC9;  // port 2, program 17, channel 10
    // An empty list means that nothing may happen: 0xB3 has the wrong status nibble, so not even
    // the pause is asked for. A freed notification with a nonzero mask goes out as code 5 with the
    // mask (0x30 is 48), and one with 0 goes out as code 4.
    const Case cases[] = {
        {kx::KXN_PROGRAM_CHANGE, change, Join({{"pause"}, Ports(8, 9), {"dsp 8 " + std::to_string(int(change))}})},
        {kx::KXN_PROGRAM_CHANGE, 0xB3, {}},  // not a program change
        {kx::KXN_INSTRUMENT_LOADED, 4, Join({Ports(3, 4), {"dsp 3 4"}})},
        {kx::KXN_INSTRUMENT_FREED, 0x30, Join({Ports(5, 0x30), {"dsp 5 48"}})},
        {kx::KXN_INSTRUMENT_FREED, 0, Join({Ports(4, 0), {"dsp 4 0"}})},
        {kx::KXN_DOWNLOAD_FAILED, 0, {"prompt 62135 " + HostString(IDS_DOWNLOAD_FAILED_VERIFY)}},
        {kx::KXN_ENGINE_STATE, 1, {}},
        {kx::KXN_GM_PROGRAM, 7, {}},
        {kx::KXN_PORT_OPENED, 0, {}},
    };
    for (const Case& c : cases) {
        // The cases share one logic and one log, so the entries of the case before have to go
        // first.
        frame.log.clear();
        logic.OnKxNotify(c.code, c.value);
        EXPECT_EQ(frame.log, c.expected) << "code " << c.code << " value " << c.value;
    }

    // While the meters are paused (instruments loading) program changes and loaded instruments
    // do not reach the panels; freed instruments and failures still do.
    logic.PauseMeters();
    // Pausing itself logs "notify off". Clearing after it leaves the emptiness check below to the
    // notifications alone.
    frame.log.clear();
    logic.OnKxNotify(kx::KXN_PROGRAM_CHANGE, 0xC0);
    logic.OnKxNotify(kx::KXN_INSTRUMENT_LOADED, 1);
    EXPECT_TRUE(frame.log.empty());
    logic.OnKxNotify(kx::KXN_INSTRUMENT_FREED, 1);
    // Five entries are the four ports and the station; the visible status pane is not told of
    // freed instruments.
    EXPECT_EQ(frame.log.size(), 5u);
}

TEST(FrameNotify, DownloadProgressRunsOverTwoPhasesOfAHundred)
{
    RecordingFrame frame;
    CFrameLogic logic(frame, kDefaultResetLevels, kDefaultUpdateTimerMs);
    // The begin notification sets the phase base to 0 and shows 0; the loading one sets it to 100
    // and shows 100. Each percentage is added to the base, so 50 shows as 50 in the first phase
    // and 100 as 200 in the second.
    logic.OnKxNotify(kx::KXN_DOWNLOAD_BEGIN, 0);
    logic.OnKxNotify(kx::KXN_PROGRESS, 50);
    logic.OnKxNotify(kx::KXN_DOWNLOAD_LOADING, 0);
    logic.OnKxNotify(kx::KXN_PROGRESS, 100);
    EXPECT_EQ(frame.progress, (std::vector<int>{0, 50, 100, 200}));
    // A percentage above 100 shows as 100 plus the phase base; below 0 as the base.
    logic.OnKxNotify(kx::KXN_PROGRESS, 150);
    // The cast makes -20 travel as 0xFFFFFFEC. It has to be read back as signed: taken as unsigned
    // it would count as above 100 and show 200 instead of the base, 100.
    logic.OnKxNotify(kx::KXN_PROGRESS, static_cast<DWORD>(-20));
    // A new download returns the base to 0, so the 150 that showed as 200 a moment ago now shows
    // as 100.
    logic.OnKxNotify(kx::KXN_DOWNLOAD_BEGIN, 0);
    logic.OnKxNotify(kx::KXN_PROGRESS, 150);
    EXPECT_EQ(frame.progress, (std::vector<int>{0, 50, 100, 200, 200, 100, 0, 100}));
}

TEST(FrameMeters, TicksReachVisiblePanelsOnlyAndAPeriodOfZeroKeepsThemPaused)
{
    RecordingFrame frame;
    // The panels log apart from the frame here, so ticks and the "notify" switches can be checked
    // separately.
    std::vector<std::string> log;
    FakePanel p1(HostPanel::Port1, &log), p2(HostPanel::Port2, &log, false), dsp(HostPanel::DspStation, &log),
        status(HostPanel::StatusPane, &log), settings(HostPanel::Settings, &log);
    CFrameLogic logic(frame, kDefaultResetLevels, kDefaultUpdateTimerMs);
    logic.OnMeterTick();
    // Port 2 is hidden and gets no tick. Settings is visible but is not among the panels that
    // ticks go to. The station comes last, with argument 0 where the others get -1.
    EXPECT_EQ(log, (std::vector<std::string>{"port1 6 -1", "status 6 -1", "dsp 6 0"}));

    logic.PauseMeters();
    log.clear();
    logic.OnMeterTick();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(logic.ResumeMeters(0)) << "UpdateTimer 0 keeps the meters paused";
    EXPECT_TRUE(logic.MetersPaused());
    logic.OnMeterTick();
    EXPECT_TRUE(log.empty());
    // The refused resume leaves no "notify on", so engine notifications stay off together with the
    // meters.
    EXPECT_EQ(frame.log, (std::vector<std::string>{"notify off"}));

    EXPECT_TRUE(logic.ResumeMeters(125));
    EXPECT_EQ(frame.log, (std::vector<std::string>{"notify off", "notify on"}));
    // Unlike a tick, the resume call (code 16) also reaches the hidden port 2; the status pane and
    // Settings do not get it.
    EXPECT_EQ(log, (std::vector<std::string>{"port1 16 0", "port2 16 0", "dsp 16 0"}));
}

TEST(PanelList, PanelsRegisterByPlaceAndLeaveOnlyTheirOwnPlace)
{
    std::vector<std::string> log;
    {
        FakePanel a(HostPanel::Port3, &log);
        // The index counts from 0, so 2 is Port3; 4 lies past the last port and yields null.
        EXPECT_EQ(GetPortPanel(2), &a);
        EXPECT_EQ(GetPortPanel(4), nullptr);
        FakePanel b(HostPanel::Port3, &log);  // replaces a
        // The destructor of a repeats this call at the end of the block, after b has cleared the
        // place, so leaving a place that is already empty must also do no harm.
        UnregisterPanel(HostPanel::Port3, &a);
        EXPECT_EQ(GetPortPanel(2), &b) << "a panel that was replaced does not clear its successor";
        // The result is the number of panels reached. One means that b alone was called: the
        // replaced panel is out of the list although it still lives.
        EXPECT_EQ(BroadcastToPanels(kPanelsPorts | kPanelsDspStation, 12, -1), 1);
    }
    EXPECT_EQ(GetPortPanel(2), nullptr);
    EXPECT_EQ(BroadcastToPanels(kPanelsPorts | kPanelsDspStation | kPanelsStatus | kPanelsSettings, 1, -1), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"port3 12 -1"}));
}

// ---------------------------------------------------------------------------------------------
// Registry helpers and process-wide objects

TEST(RegistryHelpers, ReadsFallBackToTheirDefaultsAndANullTextDeletes)
{
    // These two reads need settings without either value; one left by an earlier run would be
    // returned in place of the default.
    EXPECT_EQ(GetProfileInt("UpdateTimer", 125), 125);
    EXPECT_EQ(GetProfileString("Sequencer", "none"), "none");
    ASSERT_TRUE(WriteProfileInt("UpdateTimer", -3));
    EXPECT_EQ(GetProfileInt("UpdateTimer", 125), -3);
    // A negative number is stored as its 32-bit pattern: -3 is 2^32 - 3, or 0xFFFFFFFD.
    // GetProfileInt turns it back into -3.
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kHostSettingsKey, "UpdateTimer", 0), 0xFFFFFFFDu);
    ASSERT_TRUE(WriteProfileString("Sequencer", "/opt/seq"));
    EXPECT_EQ(GetProfileString("Sequencer"), "/opt/seq");
    ASSERT_TRUE(WriteProfileString("Sequencer", ""));
    EXPECT_EQ(GetProfileString("Sequencer", "default"), "") << "an empty text is a text";
    ASSERT_TRUE(WriteProfileString("Sequencer", nullptr));
    // The double negative passes when the read returns its own default "gone", which shows that
    // the null text removed the value rather than storing an empty one.
    EXPECT_FALSE(orbi::reg::ReadString(HKEY_CURRENT_USER, kHostSettingsKey, "Sequencer", "gone") != "gone");

    // A value larger than four bytes is no int; another key reads as its own.
    ASSERT_TRUE(orbi::reg::WriteBinary(HKEY_CURRENT_USER, kHostSettingsKey, "Big", "12345678", 8));
    // The default 7 comes back, not a number made from the first four of the eight bytes.
    EXPECT_EQ(GetProfileInt("Big", 7), 7);
    ASSERT_TRUE(WriteRegistryInt(kLibrariesKey, "UpdateTimer", 5));
    EXPECT_EQ(GetRegistryInt(kLibrariesKey, "UpdateTimer", 0), 5);
    // The 5 written under the libraries key used the same value name, so the -3 here shows that
    // the two keys do not overwrite each other.
    EXPECT_EQ(GetProfileInt("UpdateTimer", 0), -3);
    EXPECT_EQ(GetRegistryString("Software\\Nowhere", "X", "d"), "d");
    EXPECT_FALSE(WriteRegistryInt(nullptr, "X", 1));
}

TEST(GlobalObjects, MadeAndDestroyedThroughTheirMakers)
{
    int made = 0, destroyed = 0;
    // The address is all that matters: the maker hands it out, the destroyer checks that the same
    // one comes back, and nothing is allocated.
    static int object = 0;
    EXPECT_FALSE(CreateGlobalObject(HostObject::NavItemList)) << "no maker: absent";
    SetGlobalObjectMaker(
        HostObject::NavItemList, [&] { ++made; return static_cast<void*>(&object); },
        [&](void* p) { destroyed += p == &object; });
    EXPECT_TRUE(CreateGlobalObject(HostObject::NavItemList));
    EXPECT_TRUE(CreateGlobalObject(HostObject::NavItemList));
    EXPECT_EQ(made, 1) << "an existing object is not made again";
    EXPECT_EQ(GetHostObjectAs<int>(HostObject::NavItemList), &object);
    DestroyGlobalObject(HostObject::NavItemList);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(GetHostObject(HostObject::NavItemList), nullptr);
    // The makers outlive this test while their lambdas refer to its local counters, so they have
    // to be removed before it returns.
    SetGlobalObjectMaker(HostObject::NavItemList, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Command line and the General MIDI library

TEST(CommandLine, SwitchesSetStartupBitsAndTheFirstPlainArgumentIsTheFileFromTheWorkingFolder)
{
    // The start moves to the install folder: a name is kept as the user's folder gives it.
    const std::string here = orbi::CanonicalPath(".");
    const std::string up = orbi::PathFolder(here);
    // The three switches add up to 7, and -diag and -diagnostics both give 15. Case does not
    // matter, as -NOCOMP shows. A second plain argument is ignored, and an unknown switch is taken
    // neither as a flag nor as the file. Relative names are resolved against the current folder,
    // while an absolute one stays as given even when nothing exists there.
    struct Case {
        std::vector<std::string> args;
        DWORD flags;
        std::string file;
    } cases[] = {
        {{}, 0, ""},
        {{"-nohw"}, kStartupNoEngine, ""},
        {{"-nodb", "-nohw", "-nocomp"}, 7, ""},
        {{"-NOCOMP"}, kStartupNoComponents, ""},
        {{"-diag"}, 15, ""},
        {{"-nodb", "-diagnostics"}, 15, ""},
        {{"song.zrp"}, 0, here + "/song.zrp"},
        {{"-nodb", "my set.zrp", "other.zrp"}, kStartupNoDatabase, here + "/my set.zrp"},
        {{"../sets/./mid.orb"}, 0, orbi::PathJoin(up, "sets/mid.orb")},
        {{"/no/such/mid.orb"}, 0, "/no/such/mid.orb"},
        {{"-unknown"}, 0, ""},
    };
    for (const Case& c : cases) {
        const StartupCommandLine line = ParseStartupCommandLine(c.args);
        EXPECT_EQ(line.flags, c.flags) << ::testing::PrintToString(c.args);
        EXPECT_EQ(line.file, c.file) << ::testing::PrintToString(c.args);
    }
}

// The result of mkdir is ignored, so a folder that exists already is reused. One level is made,
// which means the home directory has to exist.
std::string Folder(const std::string& name)
{
    const std::string path = orbi::PathJoin(orbi::HomeDirectory(), name);
    ::mkdir(path.c_str(), 0700);
    return path;
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next line reads it. Existing content is replaced.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(GMLibrary, PresentOnlyWhenTheIniNamesTwoFilesThatExist)
{
    EXPECT_FALSE(FindGMLibraryIn("").present);
    EXPECT_FALSE(FindGMLibraryIn("/no/such/folder").present);
    const std::string lib = Folder("gm");
    EXPECT_FALSE(FindGMLibraryIn(lib).present) << "no GMLibrary.ini";

    // The section and key differ in case from the names looked up, blanks surround one key and its
    // value, and the first GMOrb sits in another section. A reader that ignores sections would
    // return wrong.orb.
    Write(lib + "/GMLibrary.ini", "; library\n[Other]\nGMOrb=wrong.orb\n[general]\n gmorb = GM Set.orb\nDrumsOrb=drums.orb\n");
    Write(lib + "/GM Set.orb", "x");
    GMLibraryPaths paths = FindGMLibraryIn(lib);
    EXPECT_EQ(paths.ini, lib + "/GMLibrary.ini");
    EXPECT_EQ(paths.gmOrb, lib + "/GM Set.orb");
    EXPECT_EQ(paths.drumsOrb, lib + "/drums.orb");
    // The paths are filled in from the ini before the files are known to exist, so a caller has to
    // look at present and not at whether the paths are empty.
    EXPECT_FALSE(paths.present) << "the drum file is missing";
    Write(lib + "/drums.orb", "x");
    EXPECT_TRUE(FindGMLibraryIn(lib).present);
    EXPECT_TRUE(FindGMLibraryIn(lib + "/").present);
    // A size of 4 leaves room for three characters and the terminator, so "GM Set.orb" becomes "GM
    // " with its blank kept.
    EXPECT_EQ(ReadIniString(lib + "/GMLibrary.ini", "General", "GMOrb", "", 4), "GM ") << "cut to the buffer";
}

// Without an install folder, or with one that cannot be written, the default performance is
// kept in the state folder; one already in the install folder is still opened.
TEST(DefaultPerformance, SavedWhereTheUserCanWriteAndOpenedFromThereElseFromTheInstallFolder)
{
    const std::string state = Folder("state");
    const std::string install = Folder("install");
    const std::string kept = Folder("install-kept");
    Write(orbi::PathJoin(kept, kDefaultPerformanceName), "performance");
    const std::string plain = orbi::PathJoin(state, "plain-file");
    // A plain file used as the install folder covers a path that exists but cannot hold files.
    Write(plain, "x");
    const std::string inState = orbi::PathJoin(state, kDefaultPerformanceName);
    // In each row, save is where the next default performance would be written and open is the one
    // to load now, empty when there is none. The two may differ: with a writable but empty install
    // folder and a file in the state folder, it is saved to the first and opened from the second.
    struct Case {
        const char* what;
        std::string install;
        bool stateHasOne;
        std::string save, open;
    } cases[] = {
        {"no install folder", "", false, inState, ""},
        {"no install folder, one saved", "", true, inState, inState},
        {"an install folder that is not there", "/no/such/install", false, inState, ""},
        {"an install folder that is a file", plain, false, inState, ""},
        {"an install folder nobody may write", "/proc", false, inState, ""},
        {"a writable install folder", install, false, orbi::PathJoin(install, kDefaultPerformanceName), ""},
        // Saved while the install folder was missing or not writable: still the user's default.
        {"a writable install folder without one, the state folder holding one", install, true,
         orbi::PathJoin(install, kDefaultPerformanceName), inState},
        {"a writable install folder holding one", kept, true, orbi::PathJoin(kept, kDefaultPerformanceName),
         orbi::PathJoin(kept, kDefaultPerformanceName)},
    };
    for (const Case& c : cases) {
        // The rows share one state folder, so a file written for one row would otherwise decide
        // the result of the next.
        std::remove(inState.c_str());
        if (c.stateHasOne)
            Write(inState, "performance");
        const DefaultPerformanceFiles files = FindDefaultPerformance(c.install, state);
        EXPECT_EQ(files.save, c.save) << c.what;
        EXPECT_EQ(files.open, c.open) << c.what;
    }
    // One left in an install folder the save does not use is still opened, until one is saved.
    std::remove(inState.c_str());
    const std::string left = Folder("install-left");
    Write(orbi::PathJoin(left, kDefaultPerformanceName), "performance");
    // Mode 0500 lets the folder be read and entered but not written, so its file can still be
    // opened while a save has to go elsewhere.
    ASSERT_EQ(::chmod(left.c_str(), 0500), 0);
    const bool writable = ::access(left.c_str(), W_OK) == 0;  // root writes anything
    const DefaultPerformanceFiles files = FindDefaultPerformance(left, state);
    EXPECT_EQ(files.open, orbi::PathJoin(left, kDefaultPerformanceName));
    // Root passes the access check despite the mode, and then the install folder may well be used
    // for saving; these expectations hold just for a user who is refused.
    if (!writable) {
        EXPECT_EQ(files.save, inState);
        // Once the state folder has a file of its own, that one takes precedence over the file
        // left in the install folder.
        Write(inState, "performance");
        EXPECT_EQ(FindDefaultPerformance(left, state).open, inState);
    }
    ::chmod(left.c_str(), 0700);
    // No probe file is left behind in a folder that was tried.
    for (const std::string& folder : {install, kept})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename(), kDefaultPerformanceName) << entry.path();
}

// ---------------------------------------------------------------------------------------------
// Outside programs

// A program that writes its arguments and working folder, one per line, to the file in its
// first argument, then waits until that file is removed (so a test decides when it ends).
ORBI_TEST_CHILD(app_write_args)
{
    // Written under a temporary name and renamed when complete: the test waits for the final name
    // to appear and must not read half a file.
    std::ofstream out(args.at(0) + ".tmp");
    char cwd[4096] = {};
    out << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    for (std::size_t i = 1; i < args.size(); ++i)
        out << args[i] << "\n";
    // Closing flushes the text; renaming first could show the reader a file that is still empty.
    out.close();
    std::rename((args.at(0) + ".tmp").c_str(), args.at(0).c_str());
    // The bound is 6000 passes of 10 ms, about a minute, so the child ends by itself even if its
    // test died without removing the file.
    for (int i = 0; i < 6000 && ::access(args.at(0).c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

std::string SelfPath()
{
    char path[4096] = {};
    // readlink does not terminate the text, so its result serves as the length. A failure returns
    // -1 and gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::string> ReadLines(const std::string& file)
{
    std::vector<std::string> lines;
    // If the file does not appear in time, the stream fails to open and the result is empty, so
    // the caller's comparison fails instead of hanging.
    for (int i = 0; i < kWaitMs / 10 && ::access(file.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ProgramRunner, ArgumentsTravelAsAVectorAndATrackedProgramRunsOnceWithTheMidiInputsOff)
{
    std::vector<std::string> events;
    // The hooks may run on another thread than the test, so each access to events takes this lock.
    // Both are declared before the runner, whose hooks refer to them.
    std::mutex lock;
    CProgramRunner::Hooks hooks;
    hooks.midiLoopRunning = [] { return true; };
    hooks.setMidiInLoop = [&](bool on) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(on ? "midi in on" : "midi in off");
    };
    hooks.ended = [&](const std::string& path) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back("ended " + path);
    };
    CProgramRunner runner(hooks);
    // A missing program must not touch the MIDI inputs: the event list at the end has no entry
    // from this launch.
    EXPECT_EQ(runner.Launch("/no/such/sequencer", {}, "", true), CProgramRunner::Result::Missing);

    // The test binary serves as the outside program; the --orbi-child argument selects which child
    // function it runs.
    const std::string self = SelfPath();
    const std::string folder = Folder("work folder");
    const std::string out = orbi::PathJoin(orbi::HomeDirectory(), "args.txt");
    // A file name with quotes, blanks and a shell's separators is one argument, as it is.
    const std::string tricky = "my \"song\" name.mid\" -x ; touch pwned";
    ASSERT_EQ(runner.Launch(self, {"--orbi-child=app_write_args", out, tricky, "-c9"}, folder, true),
              CProgramRunner::Result::Started);
    // Reading the file also waits until the child is up. It then stays alive until the file is
    // removed, so the checks on a running program below do not race with its end.
    EXPECT_EQ(ReadLines(out), (std::vector<std::string>{folder, tricky, "-c9"}));
    EXPECT_EQ(runner.GetRunningProgram(), self);
    // Index 2, because the child switch and the output file come before it in the list.
    EXPECT_EQ(runner.LastArguments().at(2), tricky);
    EXPECT_EQ(runner.LastDirectory(), folder);

    // A second copy of the same program is refused while the first runs.
    EXPECT_EQ(runner.Launch(self, {"--orbi-child=app_write_args", out + "2"}, "", true),
              CProgramRunner::Result::AlreadyRunning);
    ASSERT_EQ(runner.RunningProcessIds().size(), 1u);

    // Untracked programs are not listed.
    const std::string out3 = orbi::PathJoin(orbi::HomeDirectory(), "untracked.txt");
    // The same program starts here although a tracked copy is running: the refusal above does not
    // apply to an untracked launch.
    ASSERT_EQ(runner.Launch(self, {"--orbi-child=app_write_args", out3}, "", false), CProgramRunner::Result::Started);
    // The one line is the working folder, as no further arguments were passed.
    EXPECT_EQ(ReadLines(out3).size(), 1u);
    EXPECT_EQ(runner.RunningProcessIds().size(), 1u);
    ::unlink(out3.c_str());

    ::unlink(out.c_str());  // the tracked program ends
    ASSERT_TRUE(runner.WaitAllEnded(kWaitMs));
    EXPECT_EQ(runner.GetRunningProgram(), "");
    // The wait above may return before the last hook has run, so the events are polled for. The
    // inner block releases the lock before sleeping; holding it would keep the hooks from adding
    // their entries.
    for (int i = 0; i < kWaitMs / 10; ++i) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (events.size() >= 3)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> g(lock);
    // One off, one on and one end: the refused second copy and the untracked program add nothing,
    // and the inputs come back on before the end is reported.
    EXPECT_EQ(events, (std::vector<std::string>{"midi in off", "midi in on", "ended " + self}));
    // The arguments are the file, the port 2 and the channel 9, but the channel switch comes out
    // first. The quotes in the file name stay unescaped because no shell reads the list.
    EXPECT_EQ(EditInstrumentArguments("/a b/\"x\".orb", 2, 9),
              (std::vector<std::string>{"/a b/\"x\".orb", "-c9", "-p2", "-d"}));
}

}  // namespace
