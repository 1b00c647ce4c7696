// The conversion end to end: the real message server Msgpump32 on the WAV-file card, a client
// process that converts the test disc from the simulated drive (one file per program, and one
// for all), finds its files upgraded to version 2.0, loads each on a channel and plays sines
// at their root keys; the card's output is measured here against the pitch the original
// sampler gives (the sample's own frequency, moved by the zone's tune).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_file.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "plugins/converters/smpconv/tests/conversion_fixture.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/kx_render_rig.h"  // MeasuredFrequency
#include "testing/msgpump_fixture.h"
#include "testing/wav_card.h"

namespace smpconv_test {
namespace {

namespace rt = orbi::testing;

constexpr int kWaitMs = 30000;
constexpr long long kCardStep = 64 * 1024;
constexpr int kPort = 0;
constexpr double kSinePeriod = 100;  // words per period of every sine on the disc

// A note played on a loaded file, and the pitch the original sampler gives it.
struct PitchCase {
    int channel;
    BYTE key;
    double rate;  // the sample's rate: the sine sounds at rate / kSinePeriod at its root key
    double cents;
    const char* what;
};
// Channels: 0 PROG A, 1 PROG B, 2 the file for all, 3 PROG T.
constexpr PitchCase kCases[] = {
    {1, 60, 44100, 25, "44.1 kHz sine, zone +25 cents"},
    {3, 40, 44100, 0, "44.1 kHz sine at its root key"},
    {3, 50, 22050, 0, "22.05 kHz sine at its root key"},
    {3, 62, 48000, 0, "48 kHz sine at its root key"},
};

// The disc's samples and a copy of "SINE" per PROG T case, at its rate and root key.
std::vector<DiscSample> SamplesWithRates()
{
    std::vector<DiscSample> s = DiscSamples();
    const akaiimg::Sample sine = s.back().spec;  // "SINE"
    for (const PitchCase& c : kCases) {
        if (c.channel != 3)
            continue;
        const DiscSample& last = s.back();
        akaiimg::Sample spec = sine;
        spec.pitch = c.key;
        spec.rate = static_cast<std::uint16_t>(c.rate);
        const auto block = last.firstBlock + (kHeader + 2 * last.spec.words + akaiimg::kBlock - 1) / akaiimg::kBlock;
        s.push_back({"SINE " + std::to_string(c.key), spec, static_cast<std::uint16_t>(block)});
    }
    return s;
}

// "PROG T": one held keygroup per sine of SamplesWithRates, around its root key.
akaiimg::Program ProgramT()
{
    akaiimg::Program p{"PROG T", {}, -1, 9};
    for (const PitchCase& c : kCases) {
        if (c.channel != 3)
            continue;
        akaiimg::Keygroup kg{static_cast<std::uint8_t>(c.key - 4), static_cast<std::uint8_t>(c.key + 4),
                             {{"SINE " + std::to_string(c.key)}}};
        kg.filter = 99;
        const std::uint8_t held[4] = {0, 50, 99, 30};
        std::copy(held, held + 4, kg.env1);
        p.keygroups.push_back(kg);
    }
    return p;
}

// args: the disc image, the folder for one file per program, the folder for one file for all,
// the WAV card's file.
ORBI_TEST_CHILD(smpconv_convert_and_play)
{
    DiscRig rig;
    CHECK_OR(rig.Mount(args.at(0)), 2, "the disc does not mount");
    const std::string perProgram = args.at(1), forAll = args.at(2), wav = args.at(3);
    for (const auto& [kind, folder] : {std::pair{1, perProgram}, std::pair{0, forAll}}) {
        rig.converter->OutputFolder().SetBase(folder);
        ProgramList list(*rig.reader, {0, 1, 2});
        const ConversionResult r = rig.converter->RunConversion(list, kind, nullptr, false);
        CHECK_OR(r == kConvOk, 3, "kind %d: 0x%x %s", kind, unsigned(r), rig.converter->GetErrorText().c_str());
    }
    const std::vector<std::string> files = {perProgram + "/PROG A.orb", perProgram + "/PROG B.orb",
                                            forAll + "/PROG A.orb", perProgram + "/PROG T.orb"};
    for (const std::string& f : files) {
        CKXFile file(f.c_str());
        CHECK_OR(file.GetVersionMS() == orbi::kxctl::kOrbVersion2, 4, "%s is version 0x%x", f.c_str(),
                 unsigned(file.GetVersionMS()));
    }
    rig.Unmount();

    CKx kx;
    CHECK_OR(kx.IsBound(), 5, "no engine");
    CMPort* port = kx.GetPort(kPort);
    CHECK_OR(port && port->IsBound(), 6, "no port");
    for (int ch = 0; ch < 4; ++ch)
        CHECK_OR(port->DownloadInstrument(files[std::size_t(ch)], ch, 0, -1), 7, "%s does not load: 0x%x",
                 files[std::size_t(ch)].c_str(), unsigned(port->GetLastError()));
    std::string name;
    CHECK_OR(port->GetInstrumentName(name, 1) && name == "PROG B", 8, "channel 1 holds \"%s\"", name.c_str());
    CHECK_OR(OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, orbi::kx::kOpenStationMode) == 0, 10, "the port did not open");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 11, "the card does not write");
    for (const PitchCase& c : kCases) {
        const BYTE ch = static_cast<BYTE>(c.channel);
        CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | ch), c.key, 110), 12, "note-on refused");
        CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 13, "the card stopped");
        CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | ch), c.key, 0), 14, "note-off refused");
        CHECK_OR(rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs), 15, "the note never ended");
        CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 16, "the card stopped");
    }
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 17, "the port did not close");
    return 0;
}

TEST(SmpconvEndToEnd, ConvertedProgramsAreUpgradedLoadAndPlayAtTheOriginalPitch)
{
    const std::string image = rt::scsi::PrivatePath("e2e.img");
    ASSERT_TRUE(TestDisc({ProgramA(), ProgramB(), ProgramT()}, SamplesWithRates()).WriteFile(image));
    const std::string perProgram = FreshFolder("kind1"), forAll = FreshFolder("kind0");
    const std::string card = FreshFolder("card"), file = card + "/out.wav";

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("smpconv_convert_and_play", {image, perProgram, forAll, file}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);
    ASSERT_EQ(runs.size(), std::size(kCases)) << "one run per note";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const PitchCase& c = kCases[i];
        const auto [from, to] = runs[i];
        ASSERT_GT(double(to - from) / 2 / wav.rate, 0.35) << c.what << ": the note was not held";
        // 250 ms of the held note, from 50 ms after its start.
        const std::size_t start = from + 2 * (wav.rate / 20), length = 2 * (wav.rate / 4);
        const std::vector<std::int16_t> held(wav.frames.begin() + long(start),
                                             wav.frames.begin() + long(start + length));
        const double hz = rt::MeasuredFrequency(held) * wav.rate;
        const double expected = c.rate / kSinePeriod * std::pow(2.0, c.cents / 1200.0);
        const double cents = 1200.0 * std::log2(hz / expected);
        EXPECT_LE(std::fabs(cents), 1.0) << c.what << ": " << hz << " Hz, " << expected << " Hz expected";
        const double level = rt::RmsOf(held);
        EXPECT_GT(level, 300.0) << c.what;
        std::fprintf(stderr, "%s, key %d: %.3f Hz (%.3f expected, %+.3f cents), rms %.0f\n", c.what, c.key, hz,
                     expected, cents, level);
    }
}

}  // namespace
}  // namespace smpconv_test
