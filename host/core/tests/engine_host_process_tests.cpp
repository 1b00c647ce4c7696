// The engine host with the engine running under the link library in a server process of its
// own, and this process its client (the hardware layer, the control library and the link
// library as shared libraries).
#include "host/core/engine_host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_reg.h"
#include "enginectl/kx_settings.h"
#include "enginectl/mixer.h"
#include "enginectl/tests/kxctl_server.h"
#include "host/core/strings/host_strings.h"
#include "host/core/tests/host_fakes.h"
#include "hwlayer/tlxhw.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/registry/registry.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::testing;
using namespace orbi::testing::kxctl;

namespace rt = orbi::testing;

using EngineHostWithEngine = ServerTest;

// The child signals this name only once MidiLoop(1) has succeeded, and the test creates its event
// under the same name before it spawns the child.
constexpr const char* kOtherLoopStarted = "engine_host.other.loop";

// Another program: starts the MIDI loop, says so and waits to be killed.
ORBI_TEST_CHILD(engine_host_other_loop_starter)
{
    CKx kx;
    // A child that cannot bind or start the loop exits with 2 and never signals, so the test fails
    // at its wait instead of going on without a loop.
    if (!kx.IsBound() || !kx.MidiLoop(1))
        return 2;
    Signal(kOtherLoopStarted);
    // pause returns after a handled signal, hence the loop around it. The process has to stay
    // alive with its connection open until SIGKILL, which runs no destructor, so the server has to
    // notice the end by itself.
    for (;;)
        pause();
}

std::string ServerLog()
{
    // Binary mode keeps the string's length equal to the bytes in the file, so a size taken
    // earlier serves as an offset into a later read. A log that cannot be opened reads as empty.
    std::ifstream in(PathJoin(WindowsDirectory(), "crvdiag.log"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(EngineHostWithEngine, StartsAndReadsTheThreeRecords)
{
    // Declared before the host, because the seams hold plain pointers to this object and locals
    // are destroyed in reverse order.
    RecordingWindows windows;
    CEngineHost host(windows.Seams(nullptr));
    ASSERT_TRUE(host.Start()) << (windows.prompts.empty() ? "" : windows.prompts[0].text);
    EXPECT_TRUE(windows.prompts.empty());
    EXPECT_TRUE(host.IsRunning());
    EXPECT_TRUE(host.Start()) << "a second start answers the first";
    ASSERT_NE(host.GetKx(), nullptr);
    EXPECT_TRUE(host.GetKx()->IsBound());
    ASSERT_NE(host.GetMixer(), nullptr);
    ASSERT_NE(host.GetLoadQueue(), nullptr);
    ASSERT_NE(host.GetCapture(), nullptr);
    EXPECT_EQ(host.GetLastError(), 0u);

    // The records as the settings object and the hardware layer read them.
    tagKXSettings synth{};
    ASSERT_TRUE(host.GetKx()->GetSettings()->GetSynthConfig(&synth));
    // The comparison covers the whole record byte by byte, so a field that the host changed after
    // reading would show as well.
    EXPECT_EQ(std::memcmp(&synth, &host.SynthSettings(), sizeof synth), 0);
    tagHWSettings output{};
    ASSERT_TRUE(host.GetHardware()->GetOutputConfig(&output));
    EXPECT_EQ(std::memcmp(&output, &host.OutputSettings(), sizeof output), 0);
    EXPECT_EQ(host.PortConfig().outputNames[0], kHostPortDriverBaseName);
    EXPECT_EQ(host.GetNumMixerInputs(), host.GetMixer()->GetNumInputChannels());
    EXPECT_GT(host.GetNumMixerInputs(), 0);

    // The engine's polyphony limit clamps the record.
    const int max = host.GetMaxPolyphony();
    EXPECT_EQ(max, host.GetKx()->GetMaxPolyphony());
    // The request is 40 above the limit, so reading back exactly max shows that it was cut down
    // and not refused.
    host.SetPolyphony(max + 40);
    EXPECT_EQ(host.GetPolyphony(), max);
    // With polyphony at max the largest accepted value is max / 2. One more is not cut to that
    // half but replaced by the default: at a limit of 64, 33 would be replaced and 32 kept.
    host.SetTransitionVoices(max / 2 + 1);
    EXPECT_EQ(host.GetTransitionVoices(), kHostDefaultTransitionVoices);

    // The port configuration and synthesizer settings go back through the settings object.
    host.SetMasterAttenuation(3);
    ASSERT_TRUE(host.ApplyConfig(true));
    // The streamed text is evaluated only when the expectation fails, and then prompts has at
    // least one entry, so index 0 exists.
    EXPECT_TRUE(windows.prompts.empty()) << windows.prompts[0].text;
    // RecordingWindows writes NotifyPanels(1, -1, true) as this string, so one apply tells the
    // panels exactly once.
    EXPECT_EQ(windows.Count("panels 1 -1 +status"), 1);
    // Read again through the settings object, not the host's own record, which would hold 3 even
    // if nothing had been passed on.
    ASSERT_TRUE(host.GetKx()->GetSettings()->GetSynthConfig(&synth));
    EXPECT_EQ(synth.masterAttenuation, 3);
}

TEST_F(EngineHostWithEngine, ConfigurationIsRefusedWhileAnotherProgramHoldsTheSampler)
{
    RecordingWindows windows;
    CEngineHost host(windows.Seams(nullptr));
    ASSERT_TRUE(host.Start());
    tagKXSettings before{};
    ASSERT_TRUE(host.GetKx()->GetSettings()->GetSynthConfig(&before));

    // No second program runs here: the value 2 under this key is what makes the host take the
    // sampler as held elsewhere.
    ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, kHwSettingsKey, "Port2Instance", 2));
    // Picks a value that differs from the stored one (9 becomes 8, anything else becomes 9). With
    // an equal value the check that nothing was applied could not fail.
    host.SetMasterAttenuation(before.masterAttenuation == 9 ? 8 : 9);
    EXPECT_FALSE(host.ApplyConfig(true));
    // An assertion, because the next lines index prompts[0].
    ASSERT_EQ(windows.prompts.size(), 1u);
    EXPECT_EQ(windows.prompts[0].stringId, 62136u);
    EXPECT_EQ(windows.prompts[0].text, HostString(62136));
    EXPECT_EQ(windows.Count("panels 1 -1 +status"), 0);
    tagKXSettings after{};
    ASSERT_TRUE(host.GetKx()->GetSettings()->GetSynthConfig(&after));
    EXPECT_EQ(after.masterAttenuation, before.masterAttenuation) << "nothing applied";

    // With the value back at 1 the same host applies again, so the refusal left no lasting state
    // behind.
    ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, kHwSettingsKey, "Port2Instance", 1));
    EXPECT_TRUE(host.ApplyConfig(false));

    // The defaults: the port configuration, the output settings, and master attenuation 1.
    host.PortConfig().inputDrivers = 3;
    // inputDrivers was just changed by hand, so the comparison below can tell whether the port
    // record was really replaced.
    host.SetDefaultConfig();
    // Still the one prompt from the refusal: neither the second apply nor the defaults asked
    // anything.
    EXPECT_EQ(windows.prompts.size(), 1u);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, "Software\\Halden\\Kestrel\\Settings", "MasterAttenuation", 0), 1u);
    tagMIDIPortConfig defaults{};
    // Fills a fresh record with the settings object's defaults, which gives the expected values
    // without writing them into the test.
    ASSERT_TRUE(host.GetKx()->GetSettings()->SetDefaultPortConfig(&defaults));
    EXPECT_EQ(host.PortConfig().inputDrivers, defaults.inputDrivers);
    EXPECT_EQ(host.PortConfig().outputDrivers, defaults.outputDrivers);
}

TEST_F(EngineHostWithEngine, NoteOnBuffersAndInstrumentNames)
{
    CEngineHost host;
    ASSERT_TRUE(host.Start());
    BYTE* all = nullptr;
    // 0x7777 is just a number that the release below has to repeat. The call also hands back the
    // start of the note-on buffer.
    ASSERT_TRUE(host.RegisterNotification(0x7777, &all));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all, host.GetKx()->GetNoteOnBuffer());
    // Each port owns 16 consecutive bytes of the one buffer, so port 3 starts at byte 48. Ports
    // outside 0 to 3 get null.
    for (int port = 0; port < 4; ++port)
        EXPECT_EQ(host.GetNoteOnBuffer(port), all + 16 * port) << port;
    EXPECT_EQ(host.GetNoteOnBuffer(4), nullptr);
    EXPECT_EQ(host.GetNoteOnBuffer(-1), nullptr);
    EXPECT_TRUE(host.ReleaseNotification(0x7777));

    std::string name;
    ASSERT_TRUE(host.GetInstrumentName(0, &name, 3));
    // The cut below needs a name of at least three characters, or size 3 would not shorten it.
    ASSERT_GE(name.size(), 3u);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(host.GetInstrumentName(0, buffer, 0, 3)) << "size 0 writes nothing";
    EXPECT_EQ(buffer[0], 'x');
    // The size counts the terminator: size 3 leaves two characters and a zero, so "Piano" would
    // become "Pi". The 'x' at index 3 shows that nothing is written past the given size.
    ASSERT_TRUE(host.GetInstrumentName(0, buffer, 3, 3));
    EXPECT_EQ(std::string(buffer), name.substr(0, 2)) << "cut and terminated";
    EXPECT_EQ(buffer[3], 'x');
}

TEST_F(EngineHostWithEngine, AnEngineResetClearsBothLists)
{
    CEngineHost host;
    ASSERT_TRUE(host.Start());
    auto record = std::make_unique<FaderLabelRecord>();
    record->instrument = TestGuid(1);
    host.GetFaderLabels()->Add(std::move(record));
    // The path need not exist: with download false the wave is only put on the list.
    ASSERT_TRUE(host.AddWave("/no/such.wav", 12, false));
    ASSERT_EQ(host.GetLoadedWaves()->GetCount(), 1);

    // Bits 1 and 2 (hardware and mixer) keep the lists.
    EXPECT_TRUE(host.Reset(6));
    EXPECT_EQ(host.GetLoadedWaves()->GetCount(), 1);
    EXPECT_EQ(host.GetFaderLabels()->GetCount(), 1);
    // Bit 0 is the engine reset, and it alone empties both lists. The 6 above is bits 1 and 2
    // without it.
    EXPECT_TRUE(host.Reset(1));
    EXPECT_EQ(host.GetLoadedWaves()->GetCount(), 0);
    EXPECT_EQ(host.GetFaderLabels()->GetCount(), 0);
}

TEST_F(EngineHostWithEngine, TheMidiLoopStartsAndStops)
{
    CEngineHost host;
    ASSERT_TRUE(host.Start());
    EXPECT_TRUE(host.StartMidiLoop());
    EXPECT_TRUE(host.IsMidiLoopRunning());
    EXPECT_TRUE(host.GetMidiInLoop());
    // Set to 1 first, so that the 5 read at the end can only come from switching the loop off.
    host.SetMasterAttenuation(1);
    EXPECT_TRUE(host.SetMidiLoop(false));
    EXPECT_FALSE(host.IsMidiLoopRunning());
    EXPECT_EQ(host.GetMasterAttenuation(), 5) << "switching the loop off sets attenuation 5";
}

}  // namespace

// The host wants the loop another program started: when that program is killed, the loop
// runs on for the host (its windows play through it).
TEST_F(EngineHostWithEngine, TheLoopAnotherProgramStartedRunsOnForTheHostAfterThatProgramIsKilled)
{
    CEngineHost host;
    ASSERT_TRUE(host.Start());
    // An auto-reset event, initially unsignalled. It exists before the child is spawned, so the
    // child cannot be ready before there is something to wait on.
    HANDLE started = CreateEvent(nullptr, FALSE, FALSE, kOtherLoopStarted);
    // Kills and reaps the child when a failed assertion leaves the test early. Otherwise the child
    // would sit in pause for good.
    struct Other {
        pid_t pid = rt::SpawnChild("engine_host_other_loop_starter");
        ~Other()
        {
            // kill with 0 or -1 addresses a whole group of processes, so only a positive pid may
            // reach it.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                rt::WaitChild(pid);
            }
        }
    } other;
    ASSERT_TRUE(WaitSignal(started));
    CloseHandle(started);
    ASSERT_TRUE(host.IsMidiLoopRunning());
    // The loop already runs for the other program. This call records that the host wants it too,
    // which is what should keep it alive.
    EXPECT_TRUE(host.StartMidiLoop());

    // Taken before the kill, so that only text logged from here on counts as the server's answer.
    const std::size_t before = ServerLog().size();
    ::kill(other.pid, SIGKILL);
    // Death by signal is reported as 128 plus the signal number, 137 for SIGKILL.
    EXPECT_EQ(rt::WaitChild(other.pid), 128 + SIGKILL);
    // The child is reaped and its pid may be given to another process, so the guard must not
    // signal it again.
    other.pid = -1;
    // The server says what it did with the loop once it has seen that program's end.
    const auto told = [&] {
        const std::string log = ServerLog();
        // Either message ends the wait. A stopped loop then fails at the check below with the
        // log's tail, not after the full waiting time.
        return log.size() > before && (log.find("MIDI loopback kept", before) != std::string::npos ||
                                        log.find("MIDI loopback stopped", before) != std::string::npos);
    };
    ASSERT_TRUE(rt::WaitUntil(told, 60000)) << ServerLog().substr(before);
    EXPECT_TRUE(host.IsMidiLoopRunning()) << ServerLog().substr(before);
    EXPECT_TRUE(host.SetMidiLoop(false));
}
