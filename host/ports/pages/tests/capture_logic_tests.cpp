// The capture window's logic against a recording capture object and a scripted desktop: file
// numbering, drives, budgets, errors, readouts and the stored position.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "host/ports/pages/capture_logic.h"
#include "host/ports/pages/tests/pages_fakes.h"
#include "platform/base/base.h"
#include "testing/registry_reset.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::pages;
using namespace orbi::host::pages::testing;

// Drives the capture window's logic through its public calls and checks what reaches the capture
// object, the file dialog and the prompts. A case scripts the fakes first (dialog answers, drive
// kind, free space, errors), then calls Record, Stop, Reset or Refresh and compares the recorded
// calls and the configuration last handed over. Status and byte counts set on the fake capture
// come back as readout texts. Settings outlive a window, so a later window can pick up what an
// earlier one stored. Paths built here are canonical because the logic stores and proposes
// canonical folders.
std::string Home(const std::string& name) { return PathJoin(CanonicalPath(HomeDirectory()), name); }

// The window reads its configuration and position from the settings this process's cases
// share: each case starts from an empty registry.
class CaptureWindow : public ::testing::Test {
protected:
    void SetUp() override { orbi::testing::EmptyRegistry(); }
};

// The logic is built from the addresses of the four fakes, so it has to stay the last member: it
// is then constructed after them and destroyed before them.
struct Window {
    FakeCapture capture;
    FakePagesEngine engine;
    FakeCaptureSystem system;
    ScriptedPrompts prompts;
    CAudioCaptureLogic logic{&capture, &engine, system, &prompts};
};

TEST_F(CaptureWindow, AutomaticNumberingProposesTake001ThenTake002AfterEachStop)
{
    Window w;
    w.logic.ToggleAutoNumber();
    EXPECT_TRUE(w.logic.Checked(kCmdAutoNumber));
    const std::string take = Home("take.wav");
    // These are the file dialog's scripted replies; an empty string stands for a cancelled dialog.
    w.system.answers = {take};
    w.logic.Record();
    ASSERT_EQ(w.system.asked.size(), 1u);
    // Nothing has been recorded yet, so there is no name to count from and the dialog opens with
    // an empty proposal.
    EXPECT_EQ(w.system.asked[0].proposed, "");
    EXPECT_EQ(std::string(w.capture.configured.path), take);
    EXPECT_EQ(w.capture.calls, (std::vector<std::string>{"configure", "start"}));
    EXPECT_EQ(w.logic.Caption(), "OrbiStudio Audio Capture...  - (/.../take.wav)");
    // The folder of the chosen file goes into the settings, and the later dialogs below open in
    // that same folder.
    EXPECT_EQ(ReadSettingString("AudioCaptureAutoDir", ""), CanonicalPath(HomeDirectory()));

    // The proposal counts on from the last accepted name: "take.wav" leads to "take001.wav", and
    // that to "take002.wav". The running take has to be stopped before the next Record.
    for (const char* next : {"take001.wav", "take002.wav"}) {
        w.logic.Stop();
        EXPECT_TRUE(w.logic.Enabled(kCmdReset));
        w.system.answers = {Home(next)};
        w.logic.Record();
        EXPECT_EQ(w.system.asked.back().proposed, Home(next));
        EXPECT_EQ(w.system.asked.back().folder, CanonicalPath(HomeDirectory()));
        EXPECT_EQ(std::string(w.capture.configured.path), Home(next));
    }
    // A cancelled dialog records nothing.
    w.logic.Stop();
    w.system.answers = {""};
    // Counted after the Stop above, so an unchanged count shows that Record neither configured nor
    // started anything.
    const std::size_t calls = w.capture.calls.size();
    w.logic.Record();
    EXPECT_EQ(w.system.asked.back().proposed, Home("take003.wav"));
    EXPECT_EQ(w.capture.calls.size(), calls);
    EXPECT_TRUE(w.prompts.shown.empty());
}

// The drive is judged after the dialog has answered but before the capture object is touched, so a
// refused target gives one prompt and an empty call list.
TEST_F(CaptureWindow, TargetsOnRemovableNetworkOrOpticalDrivesAreRefused)
{
    for (unsigned kind : {DRIVE_REMOVABLE, DRIVE_REMOTE, DRIVE_CDROM, DRIVE_UNKNOWN}) {
        Window w;
        w.system.kind = kind;
        w.system.answers = {Home("x.wav")};
        w.logic.Record();
        ASSERT_EQ(w.prompts.shown.size(), 1u) << kind;
        EXPECT_EQ(w.prompts.shown[0].text, "No File Specified...");
        EXPECT_TRUE(w.capture.calls.empty());
    }
    // A RAM disk is accepted, so the refusal depends on the kinds listed above and does not cover
    // everything other than a fixed disk.
    Window ram;
    ram.system.kind = DRIVE_RAMDISK;
    ram.system.answers = {Home("ram.wav")};
    ram.logic.Record();
    EXPECT_TRUE(ram.prompts.shown.empty());
    EXPECT_EQ(ram.capture.calls.back(), "start");
}

TEST_F(CaptureWindow, TheDiskBudgetKeeps10MegabytesFreeAndAZeroBudgetIsRefusedByTheCapture)
{
    Window low;
    // One kilobyte below the 10240 KB that must stay free, so the logic itself stops with the disk
    // message and configure is never reached.
    low.system.freeKb = 10239;
    low.system.answers = {Home("low.wav")};
    low.logic.Record();
    ASSERT_EQ(low.prompts.shown.size(), 1u);
    EXPECT_EQ(low.prompts.shown[0].stringId, IDS_CAPTURE_DISK_TOO_FULL);
    EXPECT_TRUE(low.capture.calls.empty());

    Window zero;
    // Exactly the reserve is free: 10240 - 10240 leaves a budget of 0 bytes. That passes the
    // logic's own check and goes to configure, which does not succeed, so no start follows.
    zero.system.freeKb = 10240;
    zero.system.answers = {Home("zero.wav")};
    zero.logic.Record();
    EXPECT_EQ(zero.capture.configured.maxBytes, 0u);
    ASSERT_EQ(zero.prompts.shown.size(), 1u);
    EXPECT_EQ(zero.prompts.shown[0].text, HostString(IDS_CAPTURE_NO_DISK_SPACE));
    EXPECT_EQ(zero.capture.calls, (std::vector<std::string>{"configure"}));
}

// A start the server refused (its file could not be created) tells the user why.
TEST_F(CaptureWindow, AStartTheServerRefusedSaysWhy)
{
    // The first two codes have a wording of their own; the last has none and falls back to its
    // number.
    const struct {
        DWORD error;
        const char* reason;
    } cases[] = {{ERROR_PATH_NOT_FOUND, "its folder does not exist"},
                 {ERROR_ACCESS_DENIED, "the file may not be written there"},
                 {1117, "system error 1117"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        Window window;
        window.system.answers = {Home("refused.wav")};
        // The result of start selects the message, while startError supplies the reason placed
        // inside it.
        window.capture.failOn["start"] = kCaptNotStarted;
        window.capture.startError = c.error;
        window.logic.Record();
        EXPECT_EQ(window.capture.calls, (std::vector<std::string>{"configure", "start"}));
        ASSERT_EQ(window.prompts.shown.size(), 1u);
        EXPECT_EQ(window.prompts.shown[0].stringId, IDS_CAPTURE_NOT_STARTED);
        EXPECT_EQ(window.prompts.shown[0].text, FormatHostString(IDS_CAPTURE_NOT_STARTED, c.reason));
        // Checked apart from the comparison above, which would also hold if the format string
        // dropped its argument on both sides.
        EXPECT_NE(window.prompts.shown[0].text.find(c.reason), std::string::npos);
    }
}

TEST_F(CaptureWindow, BudgetsAndPercentagesAre64BitAndTheBudgetFitsAWaveFile)
{
    // Starts at 1 so that the 0 expected below must have been written by the call.
    std::uint32_t budget = 1;
    EXPECT_FALSE(CaptureBudget(10239, budget));
    ASSERT_TRUE(CaptureBudget(10240, budget));
    EXPECT_EQ(budget, 0u);
    // 1000 KB above the reserve gives 1000 x 1024 = 1,024,000 bytes.
    ASSERT_TRUE(CaptureBudget(10240 + 1000, budget));
    EXPECT_EQ(budget, 1024000u);
    // About 4 GB and 2 TB free: the budget no longer wraps, it stops at the wave file's limit.
    ASSERT_TRUE(CaptureBudget(10240 + 4194304, budget));
    // 4194304 KB is exactly 2^32 bytes, which would be 0 in 32 bits. The multiplication therefore
    // has to be done in 64 bits and capped before it is narrowed.
    EXPECT_EQ(budget, kRiffWaveMaxDataBytes);
    ASSERT_TRUE(CaptureBudget(2ull << 30, budget));
    EXPECT_EQ(budget, kRiffWaveMaxDataBytes);
    EXPECT_EQ(kRiffWaveMaxDataBytes, 0xFFFFFFD9ull);  // 4 GiB - 1 less "WAVE", "fmt " and "data" headers
    // captured x 100 beyond 32 bits.
    EXPECT_EQ(CapturePercent(3000000000ull, 4000000000ull), 75);
    // 22,000,000 x 100 is 2.2 billion, already past the signed 32-bit limit of 2,147,483,647.
    EXPECT_EQ(CapturePercent(22000000, 44000000), 50);
    EXPECT_EQ(CapturePercent(5, 1000), 1);  // rounded
    EXPECT_EQ(CapturePercent(4, 1000), 0);
    // A budget of 0 gives 0 percent instead of a division by zero.
    EXPECT_EQ(CapturePercent(10, 0), 0);
    // The buffer setting picks a size: 0 gives 512 KB and 3 gives 4 MB, while 7, beyond those
    // steps, gives 1 MB.
    EXPECT_EQ(CaptureRingBytes(0), 512u * 1024);
    EXPECT_EQ(CaptureRingBytes(3), 4u << 20);
    EXPECT_EQ(CaptureRingBytes(7), 1u << 20);
    // At least four seconds of the take, as a power of two.
    EXPECT_EQ(CaptureRingFor(0, 44100, 16), 1u << 20);   // 705,600 bytes wanted
    EXPECT_EQ(CaptureRingFor(3, 44100, 16), 4u << 20);   // the setting's when larger
    EXPECT_EQ(CaptureRingFor(1, 96000, 24), 4u << 20);   // 2,304,000 wanted
    // Four seconds at 32,000 frames of 4 bytes are 512,000 bytes, which just fits in 524,288, so
    // the setting's 512 KB stands.
    EXPECT_EQ(CaptureRingFor(0, 32000, 16), 512u * 1024);
}

TEST_F(CaptureWindow, TimesReadMinutesAndSecondsOrHoursMinutesAndSeconds)
{
    // 125 is 2 x 60 + 5 and 3725 is 3600 + 2 x 60 + 5; the hours appear once there is a full hour.
    EXPECT_EQ(CaptureTimeText(125), "02:05");
    EXPECT_EQ(CaptureTimeText(3725), "01:02:05");
    EXPECT_EQ(CaptureTimeText(0), "00:00");

    Window w;
    w.system.answers = {Home("t.wav")};
    w.logic.Record();
    // 125 seconds of 44,100 frames at 4 bytes each (two 16-bit channels), 22,050,000 bytes in all.
    w.capture.captured = 125u * 44100u * 4u;
    EXPECT_EQ(w.logic.Refresh().text, "Time Rec: 02:05");
    // The modes run in a ring of four: time recorded, time available, samples, kilobytes, then
    // back to 0.
    w.logic.NextReadoutMode();
    // Finding the prefix at position 0 is a "starts with" test; the time after it depends on the
    // budget and is left open.
    EXPECT_EQ(w.logic.Readout().text.rfind("Time Avail: ", 0), 0u);
    w.logic.NextReadoutMode();
    EXPECT_EQ(w.logic.Readout().text, "Samples Rec: " + std::to_string(125u * 44100u));
    w.logic.NextReadoutMode();
    // Whole kilobytes: 22,050,000 / 1024 is cut down to 21533.
    EXPECT_EQ(w.logic.Readout().text, "Bytes Rec:" + std::to_string(125u * 44100u * 4u / 1024u) + " kb");
    w.logic.NextReadoutMode();
    EXPECT_EQ(w.logic.ReadoutMode(), 0);
    EXPECT_EQ(w.logic.Readout().text, "Time Rec: 02:05");
    w.capture.captured = 3725u * 44100u * 4u;
    EXPECT_EQ(w.logic.Refresh().text, "Time Rec: 01:02:05");
    EXPECT_EQ(w.logic.Readout().rate, "44.1 kHz");
    EXPECT_EQ(w.logic.Readout().depth, "16 Bits");

    Window none;
    EXPECT_EQ(none.logic.Refresh().text, "No File Specified...");
    EXPECT_EQ(none.logic.Readout().state, "Audio capture stopped.");
}

TEST_F(CaptureWindow, ConfigurationFollowsTheSettingsAndErrorsShowTheirMessages)
{
    // Stored before the window records, since the configuration is taken from the settings. A
    // stored depth of 1 means 24 bits.
    WriteSettingInt("AudioCaptureBitDepth", 1);
    WriteSettingInt("AudioCaptureBufferSize", 2);
    Window w;
    w.engine.rate = 48000;
    w.logic.ToggleSyncToMidi();
    w.system.answers = {Home("sync.wav")};
    w.logic.Record();
    EXPECT_EQ(w.capture.configured.bitDepth, 24);
    EXPECT_EQ(w.capture.configured.waitForMidi, 1);
    // The setting gives 2 MB, and so does the four-second rule: 48,000 x 6 x 4 = 1,152,000 bytes,
    // rounded up to a power of two.
    EXPECT_EQ(w.capture.configured.ringBytes, 2u << 20);
    EXPECT_EQ(w.capture.configured.sampleRate, 48000u);
    EXPECT_EQ(w.logic.Refresh().rate, "48 kHz");
    EXPECT_EQ(w.logic.Readout().depth, "24 Bits");

    // Synchronised: recording once seen, the sequencer's stop ends the take.
    w.capture.status = kCaptWaitingForMidi;
    EXPECT_EQ(w.logic.Refresh().state, "Audio capture waiting for sequencer...");
    // Waiting before any sound has flowed is the normal start of a synchronised take and must not
    // end it.
    EXPECT_NE(w.capture.calls.back(), "stop");
    w.capture.status = kCaptFlowing;
    EXPECT_EQ(w.logic.Refresh().state, "Audio capture recording...");
    // Refresh moves the blink on, so two calls with the same status return different texts. The
    // result has to be read from one call per tick.
    EXPECT_EQ(w.logic.Refresh().state, "");  // it blinks
    w.capture.status = kCaptWaitingForMidi;
    // The same waiting status as before, but now after recording was seen, so this Refresh stops
    // the capture.
    w.logic.Refresh();
    EXPECT_EQ(w.capture.calls.back(), "stop");
    EXPECT_TRUE(w.logic.StoppedFlag());

    Window e;
    // A result of 4 from start brings up the message that the file exists.
    e.capture.failOn["start"] = 4;
    e.system.answers = {Home("e.wav")};
    e.logic.Record();
    ASSERT_EQ(e.prompts.shown.size(), 1u);
    EXPECT_EQ(e.prompts.shown[0].stringId, IDS_CAPTURE_FILE_EXISTS);
}

TEST_F(CaptureWindow, ResetMakesTheNextRecordRestartIntoTheSameFile)
{
    Window w;
    const std::string file = Home("same.wav");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before Record runs.
    std::ofstream(file) << "an older take";  // deleted when chosen
    w.system.answers = {file};
    w.logic.Record();
    EXPECT_FALSE(std::ifstream(file).good());
    EXPECT_FALSE(w.logic.Enabled(kCmdRecord));
    EXPECT_TRUE(w.logic.Enabled(kCmdStop));
    w.logic.Stop();
    w.logic.Reset();
    EXPECT_TRUE(w.logic.ResetPending());
    EXPECT_FALSE(w.logic.Enabled(kCmdReset));
    w.logic.Record();
    EXPECT_EQ(w.system.asked.size(), 1u);  // no dialog
    // The second Record goes straight to start, because path and rate are still those of the first
    // configure.
    EXPECT_EQ(w.capture.calls,
              (std::vector<std::string>{"configure", "start", "stop", "reset", "start"}));
    EXPECT_FALSE(w.logic.ResetPending());

    // Without a capture object nothing is enabled and nothing happens.
    FakeCaptureSystem system;
    CAudioCaptureLogic bare(nullptr, nullptr, system);
    bare.Record();
    EXPECT_FALSE(bare.Enabled(kCmdRecord));
    EXPECT_TRUE(system.asked.empty());
}

// The engine's output runs at another rate by the time a reset take restarts: the same file
// is configured again at that rate before the start; at the same rate it is not.
TEST_F(CaptureWindow, ARestartIntoTheSameFileTakesTheRateTheEngineRunsAtThen)
{
    Window w;
    w.engine.rate = 44100;
    w.system.answers = {Home("rate.wav")};
    w.logic.Record();
    // Kept as a copy, because the fake's own configuration is replaced by the next configure.
    const tagCaptConfig first = w.capture.configured;
    // The rate changes after Reset and before Record, so it must be Record that reads it. Clearing
    // the calls drops stop and reset and leaves what Record did.
    const auto restart = [&](std::uint32_t rate) {
        w.logic.Stop();
        w.logic.Reset();
        w.engine.rate = rate;
        w.capture.calls.clear();
        w.logic.Record();
    };
    restart(48000);
    EXPECT_EQ(w.capture.calls, (std::vector<std::string>{"configure", "start"}));
    EXPECT_EQ(w.capture.configured.sampleRate, 48000u);
    EXPECT_STREQ(w.capture.configured.path, first.path);
    EXPECT_EQ(w.capture.configured.maxBytes, first.maxBytes);
    EXPECT_EQ(w.logic.Refresh().rate, "48 kHz");
    // Now the rate is compared with the 48000 of the last configure, not with the 44100 the take
    // began with, so no configure is needed.
    restart(48000);
    EXPECT_EQ(w.capture.calls, (std::vector<std::string>{"start"}));
    EXPECT_EQ(w.system.asked.size(), 1u);  // never a dialog
}

TEST_F(CaptureWindow, ThePositionRoundTripsWithXInTopAndYInLeft)
{
    int x = 0, y = 0;
    // With empty settings there is no stored position, which the caller learns from the false
    // result.
    EXPECT_FALSE(CAudioCaptureLogic::StoredPosition(x, y));
    {
        Window w;
        w.system.answers = {Home("c.wav")};
        w.logic.Record();
        w.logic.NextReadoutMode();
        w.logic.Close(321, 54);
        EXPECT_EQ(w.capture.calls.back(), "stop");  // a running capture is stopped
    }
    // x is kept under "Top" and y under "Left". Writer and reader share this pairing, so changing
    // one side alone would swap the coordinates of positions already stored.
    EXPECT_EQ(ReadSettingInt("AudioCaptureViewTop", 0), 321u);
    EXPECT_EQ(ReadSettingInt("AudioCaptureViewLeft", 0), 54u);
    ASSERT_TRUE(CAudioCaptureLogic::StoredPosition(x, y));
    EXPECT_EQ(x, 321);
    EXPECT_EQ(y, 54);
    Window again;
    // The readout mode is stored as well: one step was taken above, and a new window begins in
    // mode 1.
    EXPECT_EQ(again.logic.ReadoutMode(), 1);
}

}  // namespace
