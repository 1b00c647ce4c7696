// The port windows end to end, every part a real process: the message server Msgpump32 on the
// WAV-file card, and a client whose channel window loads an Orb file onto channel 3 of port 1
// by double click (through the engine host's load queue), whose info popup reads it back,
// whose keyboard plays key 60 on that channel and sees the engine's note-on monitor light
// it, and whose Detach Instrument leaves the channel free. What the card wrote carries the
// instrument's pitch, once.
#include <cmath>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/engine_host.h"
#include "host/core/tests/host_fakes.h"
#include "host/ports/panel/panel_codes.h"
#include "host/ports/panel/tests/panel_fakes.h"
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
using namespace orbi::host::ports;
using namespace orbi::host::ports::testing;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;
constexpr int kPort = 1;
constexpr int kChannel = 3;
constexpr unsigned kPeriod = 100;  // 441 Hz on key 60
constexpr int kProgram = 12;

// args: the Orb file, the WAV card's file.
ORBI_TEST_CHILD(panel_double_click_and_key)
{
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    orbi::host::testing::RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start");
    CEngineHostPortEngine engine(host);

    // The double click on channel 3 of port 1, the file chosen in the dialog.
    RecordingChannelHost windowHost;
    windowHost.chosen = orb;
    CChannelWindowLogic channels(kPort, 0, &engine, windowHost);
    channels.Layout(400, CChannelWindowLogic::kHeight, 23);
    channels.SetFocus(true);
    const PanelRect row = channels.Row(kChannel).rect;
    channels.DoubleClick(row.left + 20, row.top + 5);
    CHECK_OR(channels.SelectedChannel() == kChannel, 3, "channel %d not selected", kChannel);
    CHECK_OR(ui->PumpUntil([&] { return host.GetLoadQueue()->QueuedCount() == 0 && !host.GetLoadQueue()->IsRunning(); },
                           kWaitMs),
             4, "the load did not end");
    CHECK_OR(windows.prompts.empty(), 5, "a message box: %s", windows.prompts[0].text.c_str());
    channels.Notify(kNotifyInstrumentLoaded, kChannel);
    CHECK_OR(channels.Row(kChannel).name == "Sine", 6, "the row reads '%s'", channels.Row(kChannel).name.c_str());
    for (int p = 0; p < 4; ++p)
        for (int ch = 0; ch < 16; ++ch)
            if (p != kPort || ch != kChannel)
                CHECK_OR(host.IsChannelFree(p, ch), 7, "port %d channel %d is taken", p, ch);

    RecordingPopupHost popupHost;
    CChannelInfoLogic info(kPort, &engine, popupHost);
    const ChannelInfo& shown = info.Refresh(kChannel);
    CHECK_OR(shown.instrument == "(12), Sine" && shown.instrumentPath == orb && shown.canDetach, 8,
             "the popup reads '%s' from '%s'", shown.instrument.c_str(), shown.instrumentPath.c_str());

    // The keyboard follows the selected channel: the instrument's keys carry waves.
    RecordingKeyboardHost keyHost;
    CKeyboardLogic keyboard(kPort, &engine, keyHost);
    keyboard.Layout(1000, CKeyboardLogic::kHeight);
    keyboard.Notify(kNotifySelectedChannel, kChannel);
    CHECK_OR(keyboard.WaveTable()[0] && keyboard.WaveTable()[60] && keyboard.WaveTable()[127], 9,
             "the keys do not carry the instrument's wave");

    CHECK_OR(OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, orbi::kx::kOpenStationMode) == 0, 10, "port %d did not open",
             kPort);
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 11, "the card does not write");
    const PanelRect key60 = keyboard.WhiteKey(35);
    keyboard.MouseDown(key60.left + 6, 50);
    CHECK_OR(keyboard.SoundingNote() == 60, 12, "key 60 does not sound");
    keyHost.invalid.clear();
    CHECK_OR(rt::WaitUntil(
                 [&] {
                     keyboard.Notify(kNotifyMeterTick, -1);
                     return !keyHost.invalid.empty();
                 },
                 kWaitMs),
             13, "the note-on monitor never showed the note");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 14, "the card stopped");
    keyboard.MouseUp(true);
    CKx* kx = host.GetKx();
    CHECK_OR(rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs), 15, "the note never ended");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 16, "the card stopped");

    // Detach Instrument: the channel reads as free.
    info.Command(kCmdDetachInstrument);
    CHECK_OR(rt::WaitUntil([&] { return host.IsChannelFree(kPort, kChannel); }, kWaitMs), 17,
             "the channel still holds an instrument");
    keyboard.MouseDown(key60.left + 6, 50);  // plays nothing now
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 18, "the card stopped");
    keyboard.MouseUp(true);
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 19, "port %d did not close", kPort);
    return 0;
}

TEST(PortWindowsEndToEnd, ADoubleClickLoadsOntoTheChannelAndItsKeyboardSoundsIt)
{
    rt::OrbPlan plan;
    plan.waves.push_back(rt::SineOrbWave(kPeriod));
    rt::OrbInstrument inst;
    inst.name = "Sine";
    inst.patch = kProgram;
    inst.regions.push_back(rt::OrbRegion{0, 127, {}, {0}});
    plan.instruments.push_back(inst);
    const std::string orb = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(plan, orb));
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "keys.wav");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("panel_double_click_and_key", {orb, file}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);  // the engine's dither is +-1
    ASSERT_EQ(runs.size(), 1u) << "one note sounds (the second click came after the detach)";
    const auto [from, to] = runs.front();
    const std::size_t start = from + 2 * (wav.rate / 20), length = 2 * (wav.rate / 8);
    ASSERT_LT(start + length, to) << "the note was not held";
    const std::vector<std::int16_t> held(wav.frames.begin() + long(start), wav.frames.begin() + long(start + length));
    const double hz = rt::MeasuredFrequency(held) * wav.rate;
    EXPECT_NEAR(hz, 441.0, 441.0 * 0.005);
    EXPECT_GT(rt::RmsOf(held), 300.0);
}

}  // namespace
