// The engine host end to end, every part a real process: the message server Msgpump32 on the
// WAV-file card, and a client process whose engine host loads a batch of sixteen instruments
// from one Orb file onto the sixteen channels of port 0 through its load queue, with the
// engine's download notifications moving the progress, then plays one note on each channel.
// What the card wrote shows every channel sounding its own instrument. A load just after the
// server died, before anything has noticed, says the server is not running.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/engine_host.h"
#include "host/core/strings/host_strings.h"
#include "host/core/tests/host_fakes.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/kx_render_rig.h"  // MeasuredFrequency
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::testing;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps
constexpr int kInstruments = 16;
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint8_t kKey = 60;  // every wave's unity note

// Instrument i: a looped sine of its own period at unity note 60 over the whole keyboard.
unsigned Period(int instrument) { return 40 + 6 * static_cast<unsigned>(instrument); }
double Hz(int instrument) { return 44100.0 / Period(instrument); }

std::string SixteenInstrumentFile()
{
    rt::OrbPlan plan;
    for (int i = 0; i < kInstruments; ++i) {
        const unsigned period = Period(i);
        rt::OrbWave w;
        w.name = "sine " + std::to_string(period);
        for (unsigned s = 0; s < 20 * period; ++s)
            w.samples.push_back(static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * kPi * s / period))));
        w.frames = static_cast<int>(w.samples.size());
        w.loopStart = 0;
        w.loopLength = static_cast<std::uint32_t>(w.samples.size());
        rt::OrbInstrument inst;
        inst.name = "Sine " + std::to_string(i);
        inst.patch = static_cast<std::uint32_t>(i);
        inst.regions.push_back(rt::OrbRegion{0, 127, {}, {static_cast<int>(plan.waves.size())}});
        plan.waves.push_back(w);
        plan.instruments.push_back(inst);
    }
    const std::string path = PathJoin(HomeDirectory(), "sixteen.orb");
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    return path;
}

bool WaitCardWrote(const std::string& file, long long bytes) { return rt::WaitWavCardWrote(file, bytes, kWaitMs); }

// args: the Orb file, the WAV card's file.
ORBI_TEST_CHILD(eh_batch_of_sixteen)
{
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start: %s",
             windows.prompts.empty() ? "" : windows.prompts[0].text.c_str());
    CInstrumentLoadQueue& queue = *host.GetLoadQueue();

    // The progress dialog's window: the engine's notifications reach it.
    auto window = ipc::WindowEndpoint::Create();
    CHECK_OR(window && host.RegisterNotification(window->id(), nullptr), 3, "no notification window");
    int notifications = 0;
    const auto deliver = [&] {
        MSG m;
        while (window->Receive(&m))
            if (m.message == orbi::kx::WM_KX_NOTIFY) {
                queue.OnEngineNotify(static_cast<DWORD>(m.wParam), static_cast<DWORD>(m.lParam));
                ++notifications;
            }
    };

    for (int i = 0; i < kInstruments; ++i)
        host.QueueInstrumentLoad(orb, i, i, 0, 0, -1);
    const auto queued = queue.QueuedRequests();
    CHECK_OR(queued.size() == kInstruments, 4, "%zu requests queued", queued.size());
    for (const auto& r : queued)
        CHECK_OR(r.valid && r.name == "Sine " + std::to_string(r.channel), 5, "request for channel %d: '%s' %d",
                 r.channel, r.name.c_str(), int(r.valid));

    host.StartInstrumentLoads(false, false, "Sixteen", 0);
    CHECK_OR(ui->PumpUntil(
                 [&] {
                     deliver();
                     return !queue.IsRunning();
                 },
                 kWaitMs),
             6, "the batch did not end");
    deliver();
    CHECK_OR(windows.prompts.empty(), 7, "a message box: %s", windows.prompts[0].text.c_str());
    CHECK_OR(windows.Count("range 1064 0 16") == 1 && windows.Count("pos 1064 16") == 1, 8,
             "the overall progress did not reach its end");
    for (int i = 0; i < kInstruments; ++i)
        CHECK_OR(windows.Count("text 1309 (" + std::to_string(i + 1) + " of 16) Sine " + std::to_string(i) + " ") == 1, 9,
                 "no progress text for instrument %d", i);
    // The engine's download notifications moved the current instrument's bar within its range.
    CHECK_OR(notifications > 0 && windows.Count("pos 1062 100") > 0, 10, "%d notifications, none reached loading",
             notifications);
    for (const std::string& e : windows.events)
        if (e.rfind("pos 1062 ", 0) == 0) {
            const int at = std::stoi(e.substr(9));
            CHECK_OR(at >= 0 && at <= 200, 10, "the current bar at %d", at);
        }

    for (int channel = 0; channel < kInstruments; ++channel) {
        std::string name;
        CHECK_OR(host.GetInstrumentName(0, &name, channel) && name == "Sine " + std::to_string(channel), 11,
                 "channel %d holds '%s'", channel, name.c_str());
    }
    CHECK_OR(host.LoadedInstruments().size() == kInstruments, 11, "%zu instruments loaded",
             host.LoadedInstruments().size());

    // An instrument already loaded from the file is known by the path and GUID the engine
    // holds: not loaded again, its new channel gets the loaded program by program change.
    host.QueueInstrumentLoad(orb, 3, 0, 1, 0, -1);
    const auto again = queue.QueuedRequests();
    CHECK_OR(again.size() == 1 && !again[0].valid && again[0].guidResolved && again[0].instrument == 3, 20,
             "not taken for the loaded instrument");
    host.StartInstrumentLoads(false, false, "Again", 0);
    CHECK_OR(ui->PumpUntil([&] { return !queue.IsRunning(); }, kWaitMs), 21, "the second batch did not end");
    CHECK_OR(host.LoadedInstruments().size() == kInstruments, 22, "loaded again");

    // One note on each channel, silence around each.
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 12, "port 0 did not open");
    CHECK_OR(WaitCardWrote(wav, kCardStep), 13, "the card does not write");
    CKx* kx = host.GetKx();
    for (int channel = 0; channel < kInstruments; ++channel) {
        const auto ch = static_cast<BYTE>(channel);
        CHECK_OR(host.SendShortMidiCommand(0, 0x90 | ch, kKey, 110), 14, "note-on refused");
        CHECK_OR(WaitCardWrote(wav, kCardStep), 15, "the card stopped");
        CHECK_OR(host.SendShortMidiCommand(0, 0x80 | ch, kKey, 0), 16, "note-off refused");
        CHECK_OR(rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs), 17, "the note on %d never ended",
                 channel);
        CHECK_OR(WaitCardWrote(wav, kCardStep), 18, "the card stopped");
    }
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 19, "port 0 did not close");
    return 0;
}

// args: an Orb file, the server's process id. The server is killed between two loads of the
// file; nothing has followed the engine's end yet (no frame watches it here), so the engine
// host still holds its connection to the dead engine when the second load runs.
ORBI_TEST_CHILD(eh_load_after_the_server_died)
{
    const std::string& orb = args.at(0);
    const pid_t server = static_cast<pid_t>(std::stol(args.at(1)));
    RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start");
    CInstrumentLoadQueue& queue = *host.GetLoadQueue();
    const auto load = [&](int channel) {
        host.QueueInstrumentLoad(orb, 0, channel, 0, 0, -1);
        host.StartInstrumentLoads(false, false, "One", 0);
        return ui->PumpUntil([&] { return !queue.IsRunning(); }, kWaitMs);
    };
    CHECK_OR(load(0) && windows.prompts.empty(), 3, "the first load failed");
    CHECK_OR(::kill(server, SIGKILL) == 0, 4, "the server could not be killed");
    CHECK_OR(rt::WaitUntil([] { return ipc::MutexOwner("KXMsgpump32") <= 0; }, kWaitMs), 5, "the server did not end");
    CHECK_OR(host.GetKx() != nullptr, 6, "the host dropped its connection by itself");
    CHECK_OR(load(1), 7, "the second load did not end");
    CHECK_OR(windows.prompts.size() == 1, 8, "%zu boxes", windows.prompts.size());
    CHECK_OR(windows.prompts[0].stringId == IDS_LOAD_SERVER_NOT_RUNNING &&
                 windows.prompts[0].text == HostString(IDS_LOAD_SERVER_NOT_RUNNING),
             9, "the load said (%u) '%s'", windows.prompts[0].stringId, windows.prompts[0].text.c_str());
    return 0;
}

TEST(EngineHostEndToEnd, ALoadJustAfterTheServerDiedSaysTheServerIsNotRunning)
{
    const std::string orb = SixteenInstrumentFile();
    const std::string folder = PathJoin(HomeDirectory(), "card-died");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = PathJoin(folder, "out.wav")})) << server.Output();
    EXPECT_EQ(rt::RunChild("eh_load_after_the_server_died", {orb, std::to_string(server.pid())}), 0);
    EXPECT_EQ(server.Wait(), 128 + SIGKILL) << server.Output();
}

TEST(EngineHostEndToEnd, ABatchOfSixteenInstrumentsLoadsOntoSixteenChannelsAndEachSoundsItsOwn)
{
    const std::string orb = SixteenInstrumentFile();
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "batch.wav");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("eh_batch_of_sixteen", {orb, file}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);  // the engine's dither is +-1
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(kInstruments)) << "the notes do not stand apart";
    for (int channel = 0; channel < kInstruments; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto [from, to] = runs[static_cast<std::size_t>(channel)];
        // The held part: from 30 ms after the start, 150 ms of it.
        const std::size_t start = from + 2 * (wav.rate * 3 / 100), length = 2 * (wav.rate * 15 / 100);
        ASSERT_LT(start + length, to) << "the note was not held";
        const std::vector<std::int16_t> held(wav.frames.begin() + long(start),
                                             wav.frames.begin() + long(start + length));
        const double hz = rt::MeasuredFrequency(held) * wav.rate;
        EXPECT_NEAR(hz, Hz(channel), Hz(channel) * 0.005) << "not its own instrument";
    }
}

}  // namespace
