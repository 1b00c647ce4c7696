// The MIDI mixer end to end, every part a real process: the message server Msgpump32 on the
// WAV-file card, and a client whose mixer page logic drives port 1 through the program's
// engine host. A fader move on channel 1 changes its level on the card, the coarse tune
// slider moves the channel's pitch an octave up, and the engine's controller snapshot (the
// tune row the page follows on meter ticks) takes the value the slider sent.
#include <cmath>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/engine_host.h"
#include "host/ports/midimix/midi_mixer.h"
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
using namespace orbi::host::midimix;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps
constexpr unsigned kPeriod = 80;            // samples per cycle of the sine at its unity note
constexpr std::uint8_t kKey = 60;
constexpr double kPi = 3.14159265358979323846;

std::string SineFile()
{
    rt::OrbPlan plan;
    rt::OrbWave w;
    w.name = "sine";
    for (unsigned s = 0; s < 20 * kPeriod; ++s)
        w.samples.push_back(static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * kPi * s / kPeriod))));
    w.frames = static_cast<int>(w.samples.size());
    w.loopStart = 0;
    w.loopLength = static_cast<std::uint32_t>(w.samples.size());
    rt::OrbInstrument inst;
    inst.name = "Sine";
    inst.regions.push_back(rt::OrbRegion{0, 127, {}, {0}});
    plan.waves.push_back(w);
    plan.instruments.push_back(inst);
    const std::string path = PathJoin(HomeDirectory(), "sine.orb");
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    return path;
}

// args: the Orb file, the WAV card's file.
ORBI_TEST_CHILD(midimix_fader_moves)
{
    const std::string& orb = args.at(0);
    const std::string& wav = args.at(1);
    CEngineHost host;
    CHECK_OR(host.Start(), 2, "the host did not start");
    CInstrumentLoadRequest load;
    load.path = orb;
    load.channel = 0;
    load.port = 0;
    load.valid = true;
    CHECK_OR(host.DownloadInstrument(load), 3, "the download failed");

    CHostMidiMixEngine engine(host);
    CMidiMixerLogic mixer(0, &engine, nullptr);
    mixer.Assign(kLowerSlider, 0, kRowCoarseTune);
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 4, "port 1 did not open");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 5, "the card does not write");
    CKx* kx = host.GetKx();
    const auto note = [&](int code) {
        CHECK_OR(host.SendShortMidiCommand(0, 0x90, kKey, 110), code, "note-on refused");
        CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), code, "the card stopped");
        CHECK_OR(host.SendShortMidiCommand(0, 0x80, kKey, 0), code, "note-off refused");
        CHECK_OR(rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs), code, "the note never ended");
        CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), code, "the card stopped");
        return 0;
    };

    mixer.SetFader(0, 127, true);
    if (int r = note(10))
        return r;
    mixer.SetFader(0, 40, true);
    if (int r = note(11))
        return r;
    // The coarse tune goes out as registered parameter 2; the engine writes the snapshot's
    // tune row and the slider follows it on a meter tick.
    mixer.SetLowerSlider(0, 76, true);
    CHECK_OR(mixer.Control(0, kLowerSlider).value == 64, 12, "the slider took its own value");
    CHECK_OR(rt::WaitUntil(
                 [&] {
                     mixer.OnNotify(6, 0);
                     return mixer.Control(0, kLowerSlider).value == 76;
                 },
                 kWaitMs),
             13, "the engine's coarse tune row is %d", host.GetControllerTable(0)->rows[kRowCoarseTune][0]);
    mixer.SetFader(0, 127, true);
    if (int r = note(14))
        return r;
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 15, "port 1 did not close");
    return 0;
}

TEST(MidiMixerEndToEnd, FaderAndTuneMovesReachTheEngineAndTheCard)
{
    const std::string orb = SineFile();
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "mixer.wav");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("midimix_fader_moves", {orb, file}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);
    ASSERT_EQ(runs.size(), 3u) << "the notes do not stand apart";
    std::vector<double> rms, hz;
    for (const auto& [from, to] : runs) {
        const std::size_t start = from + 2 * (wav.rate * 3 / 100), length = 2 * (wav.rate * 15 / 100);
        ASSERT_LT(start + length, to) << "a note was not held";
        const std::vector<std::int16_t> held(wav.frames.begin() + long(start), wav.frames.begin() + long(start + length));
        rms.push_back(rt::RmsOf(held));
        hz.push_back(rt::MeasuredFrequency(held) * wav.rate);
    }
    const double unity = 44100.0 / kPeriod;
    EXPECT_NEAR(hz[0], unity, unity * 0.005);
    // Volume 40 against 127: clearly softer, same pitch.
    EXPECT_GT(rms[1], 0.0);
    EXPECT_LT(rms[1], rms[0] * 0.5) << rms[0] << " " << rms[1];
    EXPECT_NEAR(hz[1], unity, unity * 0.005);
    // Coarse tune +12: an octave up, at the first note's level.
    EXPECT_NEAR(hz[2], 2 * unity, 2 * unity * 0.005);
    EXPECT_NEAR(rms[2], rms[0], rms[0] * 0.2);
}

}  // namespace
