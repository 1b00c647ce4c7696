// The pages end to end, every part a real process: the message server Msgpump32 on the WAV-file
// card, and a client whose engine host builds an Orb file from a mono and a stereo wave with the
// Distributed Wave builder, loads it through its load queue (the builder's download), and plays
// both keys while the capture window's logic records the output through CCapture. The card's
// file shows each key sounding its wave at the wave's recorded pitch, and the capture file holds
// exactly the frames the card received over the same span; the capture window of a program
// started after that take reads nothing of it. And a take from the capture window
// when the engine's output runs at another rate than the settings the program read at its
// start: its header names the rate the engine runs at, and its note keeps its pitch.
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginectl/capture.h"
#include "enginectl/kx_connection.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/engine_host.h"
#include "host/core/tests/host_fakes.h"
#include "host/ports/pages/capture_logic.h"
#include "host/ports/pages/dwave_builder.h"
#include "host/ports/pages/pages_engine.h"
#include "host/ports/pages/tests/pages_fakes.h"
#include "host/ports/pages/tests/test_waves.h"
#include "hwlayer/tlxhw.h"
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
using namespace orbi::host::pages;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;
constexpr unsigned kMonoPeriod = 100;   // 441 Hz
constexpr unsigned kStereoPeriod = 64;  // 689.0625 Hz
constexpr int kMonoKey = 72;
constexpr int kStereoKey = 40;

// The real desktop, with the save dialog's answer given.
class ChosenFile : public CCaptureSystem {
public:
    explicit ChosenFile(std::string file) : m_file(std::move(file)) {}
    bool AskSaveFile(const std::string&, const std::string&, const std::string&, const std::string&,
                     std::string& chosen) override
    {
        chosen = m_file;
        return true;
    }
    unsigned DriveKind(const std::string& folder) override { return DriveKindFromMounts(folder); }
    bool FreeKilobytes(const std::string& folder, std::uint64_t& kb) override { return FreeKilobytesOf(folder, kb); }

private:
    std::string m_file;
};

// A RIFF WAVE file's format and data, walked chunk by chunk.
struct WaveFile {
    unsigned rate = 0, channels = 0, bits = 0, blockAlign = 0;
    std::vector<std::int16_t> samples;
};

WaveFile ReadWave(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WaveFile w;
    const auto u16 = [&](std::size_t at) { return unsigned(std::uint8_t(b[at])) | unsigned(std::uint8_t(b[at + 1])) << 8; };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return w;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::size_t size = u32(at + 4);
        if (at + 8 + size > b.size())
            break;
        if (id == "fmt " && size >= 16) {
            w.channels = u16(at + 10);
            w.rate = u32(at + 12);
            w.blockAlign = u16(at + 20);
            w.bits = u16(at + 22);
        } else if (id == "data") {
            w.samples.resize(size / 2);
            std::memcpy(w.samples.data(), b.data() + at + 8, w.samples.size() * 2);
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

std::size_t FirstAbove(const std::vector<std::int16_t>& s, int threshold)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(int(s[i])) > threshold)
            return i;
    return s.size();
}

// Plays `key` on port 0's first channel, the card writing while it is held and after it has
// ended: empty once it has, else what went wrong.
std::string PlayHeldNote(CEngineHost& host, int key, const std::string& card)
{
    CKx* kx = host.GetKx();
    if (!host.SendShortMidiCommand(0, 0x90, static_cast<BYTE>(key), 110))
        return "note-on refused";
    if (!rt::WaitWavCardWrote(card, kCardStep, kWaitMs))
        return "the card stopped";
    if (!host.SendShortMidiCommand(0, 0x80, static_cast<BYTE>(key), 0))
        return "note-off refused";
    if (!rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs))
        return "the note never ended";
    if (!rt::WaitWavCardWrote(card, kCardStep, kWaitMs))
        return "the card stopped after the note";
    return {};
}

// args: mono wave, stereo wave, Orb file to build, capture file, the card's file.
ORBI_TEST_CHILD(pages_build_play_capture)
{
    const std::string& mono = args.at(0);
    const std::string& stereo = args.at(1);
    const std::string& orb = args.at(2);
    const std::string& take = args.at(3);
    const std::string& card = args.at(4);
    orbi::host::testing::RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start");
    CEngineHostPages engine(host);

    // The builder with the dialog's defaults but the preset off, loading on port 0.
    pages::testing::ScriptedPrompts prompts;
    BuildOptions options = DefaultBuildOptions();
    options.location = orb;
    options.articulation = false;
    const BuildResult built = BuildDWaveOrb(options, {{mono, kMonoKey, true}, {stereo, kStereoKey, true}}, &engine,
                                            nullptr, &prompts, 0);
    CHECK_OR(built.built && built.queued && prompts.shown.empty(), 3, "not built and queued");
    CHECK_OR(ui->PumpUntil([&] { return !host.GetLoadQueue()->IsRunning(); }, kWaitMs), 4, "the load did not end");
    std::string name;
    CHECK_OR(host.GetInstrumentName(0, &name, 0) && name == "DWave Instrument", 5, "channel 1 holds '%s'",
             name.c_str());
    const auto loaded = engine.LoadedInstruments();
    CHECK_OR(loaded.size() == 1 && !IsNullGuid(loaded[0].guid) && loaded[0].channels[0] == 1u, 6,
             "not loaded on channel 1 of port 1");

    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 7, "port 0 did not open");
    CHECK_OR(rt::WaitWavCardWrote(card, kCardStep, kWaitMs), 8, "the card does not write");

    CCaptureObject capture(host);
    ChosenFile desktop(take);
    CAudioCaptureLogic window(&capture, &engine, desktop, &prompts);
    window.Record();
    CHECK_OR(prompts.shown.empty(), 9, "a message: %s", prompts.shown.empty() ? "" : prompts.shown[0].text.c_str());
    CHECK_OR(capture.GetStatus() != kCaptIdle, 10, "the capture is not running");

    for (int key : {kMonoKey, kStereoKey}) {
        const std::string played = PlayHeldNote(host, key, card);
        CHECK_OR(played.empty(), 11, "key %d: %s", key, played.c_str());
    }
    const DWORD captured = capture.GetNumBytesCaptured();
    CHECK_OR(captured > 0, 16, "nothing captured");
    CHECK_OR(window.Refresh().text.rfind("Time Rec: 00:0", 0) == 0, 17, "readout '%s'", window.Readout().text.c_str());
    window.Stop();
    CHECK_OR(rt::WaitUntil([&] { return ReadWave(take).rate != 0; }, kWaitMs), 18, "no finished capture file");
    // The stopped take's bytes, as the window reads them.
    for (int mode = window.ReadoutMode(); mode != 3; mode = window.ReadoutMode())
        window.NextReadoutMode();
    const DWORD before = capture.GetNumBytesCaptured();
    const std::string bytes = window.Refresh().text;
    const DWORD after = capture.GetNumBytesCaptured();
    const auto reads = [&](DWORD count) { return bytes == "Bytes Rec:" + std::to_string(count / 1024) + " kb"; };
    CHECK_OR(before >= 1024 && (reads(before) || reads(after)), 20, "the take of %u bytes reads '%s'", unsigned(after),
             bytes.c_str());
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 19, "port 0 did not close");
    return 0;
}

// args: a file to choose. A program started after another program's take: its capture window,
// with a file chosen, reads no time, samples, bytes or loss before a take of its own.
ORBI_TEST_CHILD(pages_fresh_capture_window)
{
    orbi::host::testing::RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start");
    CEngineHostPages engine(host);
    CCaptureObject capture(host);
    CHECK_OR(capture.GetNumBytesCaptured() > 0, 3, "the engine holds no count of the earlier take");
    ChosenFile desktop(args.at(0));
    pages::testing::ScriptedPrompts prompts;
    CAudioCaptureLogic window(&capture, &engine, desktop, &prompts);
    CHECK_OR(window.ChooseTarget(), 4, "the file was not taken");
    const std::uint32_t perSecond = engine.OutputRate() * 4;
    const std::string nothing[] = {"Time Rec: 00:00", "Time Avail: " + CaptureTimeText(window.Config().maxBytes / perSecond),
                                   "Samples Rec: 0", "Bytes Rec:0 kb"};
    window.Refresh();
    for (int mode = 0; mode < 4; ++mode) {
        if (mode > 0)
            window.NextReadoutMode();
        CHECK_OR(window.Readout().text == nothing[mode] && window.Readout().percent == 0, 5, "mode %d reads '%s' (%d%%)",
                 mode, window.Readout().text.c_str(), window.Readout().percent);
    }
    return 0;
}

TEST(PagesEndToEnd, ABuiltOrbFileSoundsItsWavesAtTheirPitchAndTheCaptureHoldsTheCardsFrames)
{
    const std::string home = HomeDirectory();
    const std::string mono = PathJoin(home, "mono.wav"), stereo = PathJoin(home, "stereo.wav");
    // Recorded at note 60: with pitch tracking the keys would play them higher and lower.
    ASSERT_TRUE(pages::testing::WriteSineWav(mono, 1, kMonoPeriod, 44100, 12000, 60));
    ASSERT_TRUE(pages::testing::WriteSineWav(stereo, 2, kStereoPeriod, 44100, 12000, 60));
    const std::string folder = PathJoin(home, "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string cardFile = PathJoin(folder, "card.wav");
    const std::string take = PathJoin(home, "take.wav");
    const std::string orb = PathJoin(home, "dwave.orb");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = cardFile})) << server.Output();
    EXPECT_EQ(rt::RunChild("pages_build_play_capture", {mono, stereo, orb, take, cardFile}), 0);
    EXPECT_EQ(rt::RunChild("pages_fresh_capture_window", {PathJoin(home, "unrecorded.wav")}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav card = rt::ReadCardWav(cardFile);
    ASSERT_NE(card.rate, 0u) << "no complete card file";
    const auto runs = rt::SoundingRuns(card, 8);
    ASSERT_EQ(runs.size(), 2u) << "the two keys do not stand apart";
    const double expected[2] = {44100.0 / kMonoPeriod, 44100.0 / kStereoPeriod};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n == 0 ? "the mono wave on key 72" : "the stereo wave on key 40");
        const auto [from, to] = runs[static_cast<std::size_t>(n)];
        const std::size_t start = from + 2 * (card.rate * 3 / 100), length = 2 * (card.rate * 15 / 100);
        ASSERT_LT(start + length, to) << "the note was not held";
        const std::vector<std::int16_t> held(card.frames.begin() + long(start), card.frames.begin() + long(start + length));
        const double hz = rt::MeasuredFrequency(held) * card.rate;
        EXPECT_NEAR(hz, expected[n], expected[n] * 0.005) << "not at the recorded pitch";
    }

    const WaveFile captured = ReadWave(take);
    EXPECT_EQ(captured.rate, 44100u);
    EXPECT_EQ(captured.bits, 16u);
    EXPECT_EQ(captured.channels, 2u);
    EXPECT_EQ(captured.blockAlign, 4u);
    ASSERT_GT(captured.samples.size(), 4u * 44100u / 10u);
    // The same span of the card's file: aligned on the first sound in both.
    const std::size_t inCapture = FirstAbove(captured.samples, 8), inCard = FirstAbove(card.frames, 8);
    ASSERT_LT(inCapture, captured.samples.size());
    ASSERT_GE(inCard, inCapture);
    const std::size_t offset = inCard - inCapture;
    ASSERT_EQ(offset % 2, 0u) << "not frame aligned";
    // The card plays what the engine rendered a few blocks later: at most that much of the
    // capture's end may be missing from the card's file.
    ASSERT_GT(card.frames.size(), offset);
    const std::size_t overlap = std::min(captured.samples.size(), card.frames.size() - offset);
    EXPECT_LE(captured.samples.size() - overlap, 2u * 4u * 128u)
        << "capture " << captured.samples.size() << " samples, card " << card.frames.size() << ", offset " << offset;
    std::size_t differing = 0, firstDiff = 0;
    for (std::size_t i = 0; i < overlap; ++i)
        if (captured.samples[i] != card.frames[i + offset] && differing++ == 0)
            firstDiff = i;
    EXPECT_EQ(differing, 0u) << "first at sample " << firstDiff << " of " << captured.samples.size();
}

// --- A take when the engine's output runs at another rate than the program read -------------

constexpr std::uint32_t kProgramRate = 44100;  // what the settings hold when the program starts
constexpr std::uint32_t kChangedRate = 48000;  // what another program sets meanwhile
constexpr unsigned kSinePeriod = 100;          // samples per cycle at 44,100 Hz: 441 Hz on key 60
constexpr BYTE kSineKey = 60;

// args: the rate. Another program's hardware settings give the engine's output that rate.
ORBI_TEST_CHILD(pages_set_output_rate)
{
    CTLXHardware hardware("", kHostPortDriverBaseName);
    CHECK_OR(hardware.ValidateHardware(), 2, "no outputs");
    tagHWSettings settings{};
    CHECK_OR(hardware.GetOutputConfig(&settings), 3, "no output settings");
    settings.hardwareRate = static_cast<std::uint32_t>(std::stoul(args.at(0)));
    CHECK_OR(hardware.SetOutputConfig(&settings), 4, "the settings were refused");
    return 0;
}

// args: the Orb file, the capture file, the card's file. The program starts while the output
// runs at 44,100 Hz; another program sets 48,000 Hz; then the capture window records a note.
ORBI_TEST_CHILD(pages_capture_at_the_engines_rate)
{
    const std::string &orb = args.at(0), &take = args.at(1), &card = args.at(2);
    orbi::host::testing::RecordingWindows windows;
    auto ui = std::make_shared<CUiCalls>();
    CEngineHost host(windows.Seams(ui));
    CHECK_OR(host.Start(), 2, "the host did not start");
    CHECK_OR(host.OutputSettings().engineRate == kProgramRate, 3, "the program read %u Hz",
             unsigned(host.OutputSettings().engineRate));
    CHECK_OR(rt::RunChild("pages_set_output_rate", {std::to_string(kChangedRate)}) == 0, 4, "the rate was not set");
    CHECK_OR(host.OutputSettings().engineRate == kProgramRate, 5, "the program's settings followed");

    host.QueueInstrumentLoad(orb, 0, 0, 0, 0, -1);
    host.StartInstrumentLoads(false, false, "Sine", 0);
    CHECK_OR(ui->PumpUntil([&] { return !host.GetLoadQueue()->IsRunning(); }, kWaitMs), 6, "the load did not end");
    CHECK_OR(windows.prompts.empty(), 7, "a message: %s", windows.prompts.empty() ? "" : windows.prompts[0].text.c_str());
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 8, "port 0 did not open");
    CHECK_OR(rt::WaitWavCardWrote(card, kCardStep, kWaitMs), 9, "the card does not write");

    CEngineHostPages engine(host);
    CCaptureObject capture(host);
    ChosenFile desktop(take);
    pages::testing::ScriptedPrompts prompts;
    CAudioCaptureLogic window(&capture, &engine, desktop, &prompts);
    window.Record();
    CHECK_OR(prompts.shown.empty(), 10, "Record said: %s", prompts.shown.empty() ? "" : prompts.shown[0].text.c_str());
    CHECK_OR(capture.GetStatus() != kCaptIdle, 11, "the capture is not running");
    CHECK_OR(window.Refresh().rate == "48 kHz", 12, "the rate pane reads '%s'", window.Readout().rate.c_str());

    const std::string played = PlayHeldNote(host, kSineKey, card);
    CHECK_OR(played.empty(), 13, "%s", played.c_str());
    window.Stop();
    CHECK_OR(rt::WaitUntil([&] { return ReadWave(take).rate != 0; }, kWaitMs), 14, "no finished capture file");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 15, "port 0 did not close");
    return 0;
}

TEST(PagesEndToEnd, RecordTakesTheRateTheEnginesOutputRunsAtAndTheNoteKeepsItsPitch)
{
    const std::string home = HomeDirectory();
    const std::string orb = PathJoin(home, "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(kSinePeriod), orb));
    const std::string folder = PathJoin(home, "card-rate");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string cardFile = PathJoin(folder, "card.wav");
    const std::string take = PathJoin(home, "take-rate.wav");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = cardFile})) << server.Output();
    EXPECT_EQ(rt::RunChild("pages_capture_at_the_engines_rate", {orb, take, cardFile}), 0) << server.Output();
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    ASSERT_EQ(rt::ReadCardWav(cardFile).rate, kChangedRate) << "the card played at another rate";

    const WaveFile captured = ReadWave(take);
    ASSERT_EQ(captured.rate, kChangedRate);
    rt::CardWav asCard;
    asCard.rate = captured.rate;
    asCard.frames = captured.samples;
    const std::vector<std::int16_t> held = rt::HeldNote(asCard);
    ASSERT_FALSE(held.empty()) << "no held note in the take";
    const double hz = rt::MeasuredFrequency(held) * captured.rate, expected = 44100.0 / kSinePeriod;
    EXPECT_NEAR(hz, expected, expected * 0.005) << "the take plays at another pitch";
    std::fprintf(stderr, "the take at %u Hz: %.2f Hz (%.2f expected)\n", captured.rate, hz, expected);
}

}  // namespace
