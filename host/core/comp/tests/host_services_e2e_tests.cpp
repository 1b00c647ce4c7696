// The host services end to end: the message server Msgpump32 on the WAV-file card, and a
// client whose engine host serves a component library loaded through the component loader.
// The component asks, through the host-services pointer it was handed, for instruments on
// the host's choice of channel; the main frame's part starts the load queue; the instruments
// land on the first free channels and one of them sounds its own pitch.
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/comp/component_module.h"
#include "host/core/comp/host_services.h"
#include "host/core/engine_host.h"
#include "host/core/tests/host_fakes.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/components/test_component.h"
#include "testing/kx_render_rig.h"  // MeasuredFrequency
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::comp;
namespace rt = orbi::testing;

// Upper limit in milliseconds for each wait in the child; a wait that runs out ends the child with
// that step's own exit code.
constexpr int kWaitMs = 60000;
// How far the card's file must grow before the child goes on. It spaces note-on and note-off apart
// in the recording.
constexpr long long kCardStep = 64 * 1024;
// At 44100 samples per second the periods give 882 Hz and 551.25 Hz, much further apart than the
// half percent the test tolerates, so the wrong instrument cannot pass for the right one.
constexpr unsigned kPeriods[] = {50, 80};  // two instruments, a sine each
// The expected pitch in the test is the wave's own, so this must stay a key at which the wave
// plays without transposition.
constexpr std::uint8_t kKey = 60;

// Puts a file with two instruments into the home directory and returns its path. Instrument i has
// patch i and sounds wave i, which ties channel, name and pitch together in the later checks.
std::string TwoInstrumentFile()
{
    rt::OrbPlan plan;
    for (unsigned i = 0; i < 2; ++i) {
        plan.waves.push_back(rt::SineOrbWave(kPeriods[i], 20, 12000));
        rt::OrbInstrument inst;
        inst.name = "Sine " + std::to_string(i);
        inst.patch = i;
        // The region covers keys 0 to 127 and names its wave by index. Index i is valid because
        // wave i was added earlier in the same pass.
        inst.regions.push_back(rt::OrbRegion{0, 127, {}, {static_cast<int>(i)}});
        plan.instruments.push_back(inst);
    }
    const std::string path = PathJoin(HomeDirectory(), "two.orb");
    // An ASSERT macro returns without a value and cannot stand in a function that returns a
    // string, so a failed write is recorded and the path is still returned.
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    return path;
}

// The windows' part: port 0 is current; the frame starts the queue as WM_HOST_COMPONENT_LOAD does.
class FrameWindows final : public CServicesWindows {
public:
    explicit FrameWindows(CEngineHost& host) : m_host(host) {}
    int starts = 0;
    int CurrentPort() override { return 0; }
    // Channel 0 would be a wrong answer for the second load: if the services took the selection
    // instead of searching, channel 1 would stay without its instrument.
    std::optional<int> SelectedChannel(int) override { return 0; }
    bool AltHeld() override { return false; }
    bool ShiftHeld() override { return false; }
    // Counts the call and starts the queue within it; the child compares the count with its two
    // loads.
    void StartComponentLoads() override
    {
        ++starts;
        m_host.StartInstrumentLoads(false, false, "Component Download...", 0);
    }
    int WaveStartPoint() override { return 0; }
    void NotifyPortPanel(int, UINT, long) override {}
    void ShowMessage(const std::string&) override {}
    void HideEffectWindow() override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    DropWindow WindowAt(QWidget*, ComponentPoint&, bool) override { return {}; }
    int ChannelFromPoint(int, const ComponentPoint&) override { return -1; }
    int CurrentViewId() override { return 0; }

private:
    CEngineHost& m_host;
};

// args: the Orb file, the WAV card's file, the converter component library.
ORBI_TEST_CHILD(comp_component_loads_instruments)
{
    // The order of the arguments must match the list given to RunChild in the test below.
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    const std::string& library = args.at(2);
    orbi::host::testing::RecordingWindows recording;
    // Shared with the host, because the child itself has to pump these calls while it waits for
    // the load queue.
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(recording.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start");

    // Order of declaration matters: locals are destroyed in reverse, so the module goes before the
    // services whose address the component was given, and the host goes after both.
    FrameWindows windows(host);
    CComponentHostServices services(windows, MakeServicesEngine(host));
    CComponentModule module;
    CHECK_OR(module.Load(library) != nullptr, 3, "the component did not load: %s", module.LoadError().c_str());
    CComponentInterface* component = module.GetComponentInterface(kComponentSampleConverters);
    CHECK_OR(component != nullptr, 3, "no converter interface");
    component->SetHost(&services);

    const rt::TestComponentEntries entries(library);
    // The function types are written by hand and must match the library's own definitions, since a
    // lookup by name cannot check them.
    auto load = entries.Entry<int (*)(const char*, int, int, int, int)>("TestComponentLoadInstrument");
    auto findFree = entries.Entry<int (*)(int, int, int, int*, int*)>("TestComponentFindFreeChannel");
    auto rate = entries.Entry<int (*)()>("TestComponentEngineRate");
    CHECK_OR(load && findFree && rate, 4, "the test component lacks its hooks");
    // Equality alone would also hold if both sides were zero, so the rate must be positive too.
    CHECK_OR(rate() == static_cast<int>(host.OutputSettings().hardwareRate) && rate() > 0, 4, "engine rate %d",
             rate());

    // One file at a time, each started at once: the host's choice is the first free channel.
    for (int i = 0; i < 2; ++i) {
        CHECK_OR(load(orb.c_str(), i, kChannelHostChoice, kPortCurrent, 1) == 1, 5, "load %d refused", i);
        // The second load must not start its search before the first has ended. Load 0 then lands
        // on channel 0 and load 1 finds channel 1.
        CHECK_OR(ui->PumpUntil([&] { return !host.GetLoadQueue()->IsRunning(); }, kWaitMs), 6,
                 "load %d did not end", i);
    }
    CHECK_OR(windows.starts == 2, 7, "the queue was started %d times", windows.starts);
    CHECK_OR(recording.prompts.empty(), 7, "a message box: %s", recording.prompts[0].text.c_str());
    for (int channel = 0; channel < 2; ++channel) {
        std::string name;
        CHECK_OR(host.GetInstrumentName(0, &name, channel) && name == "Sine " + std::to_string(channel), 8,
                 "channel %d holds '%s'", channel, name.c_str());
    }
    // Starting from -1 makes sure that the hook really writes its answer. Channels 0 and 1 are
    // taken by now, so the answer must be 0/2.
    int port = -1, channel = -1;
    CHECK_OR(findFree(kPortFirst, kChannelHostChoice, 0, &port, &channel) == 1 && port == 0 && channel == 2, 9,
             "the next free channel is %d/%d", port, channel);

    // Channel 1 sounds its own instrument.
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 10, "port 0 did not open");
    // The card must be running before the note starts, so that the start of the note is in the
    // recording.
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 11, "the card does not write");
    // Status 0x91 is note-on for the channel with index 1, and 0x81 below is its note-off.
    CHECK_OR(host.SendShortMidiCommand(0, 0x91, kKey, 110), 12, "note-on refused");
    // Keeps the key down while the card writes on; the test measures the stretch from 0.03 to 0.18
    // seconds after the sound begins.
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 13, "the card stopped");
    CHECK_OR(host.SendShortMidiCommand(0, 0x81, kKey, 0), 14, "note-off refused");
    CKx* kx = host.GetKx();
    // Waits for the voice to die away before the port is closed, so the end of the note is
    // recorded as well.
    CHECK_OR(rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs), 15, "the note never ended");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 16, "the card stopped");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 17, "port 0 did not close");

    // The interface goes back while the module that made it still exists.
    module.FreeComponentInterface(component);
    return 0;
}

TEST(HostServicesEndToEnd, AComponentLoadsInstrumentsOntoTheFirstFreeChannels)
{
    const std::string orb = TwoInstrumentFile();
    const std::string folder = PathJoin(HomeDirectory(), "card");
    // Fails if the folder already exists, so a recording from an earlier run cannot be measured by
    // mistake.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "component.wav");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("comp_component_loads_instruments",
                           {orb, file, std::string(TEST_COMPONENT_DIR) + "/TestConverter.so"}),
              0);
    // The server is stopped before the file is read, because the recording has to be finished by
    // then.
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);
    // One note was played, so there must be exactly one stretch of sound.
    ASSERT_EQ(runs.size(), 1u);
    const auto [from, to] = runs[0];
    // Positions count samples, two to a frame. At 48000 Hz this skips 2 * 1440 = 2880 samples of
    // attack and takes 2 * 7200 = 14400. Doubling after the division keeps the cut on a frame
    // boundary.
    const std::size_t start = from + 2 * (wav.rate * 3 / 100), length = 2 * (wav.rate * 15 / 100);
    ASSERT_LT(start + length, to) << "the note was not held";
    const std::vector<std::int16_t> held(wav.frames.begin() + long(start), wav.frames.begin() + long(start + length));
    // The measured value is in cycles per frame; the card's rate turns it into hertz.
    const double hz = rt::MeasuredFrequency(held) * wav.rate;
    // 44100 / 80 = 551.25 Hz, with about 2.8 Hz allowed either way. The instrument of channel 0
    // would give 882 Hz.
    const double expected = 44100.0 / kPeriods[1];
    EXPECT_NEAR(hz, expected, expected * 0.005) << "not the instrument of channel 1";
}

}  // namespace
