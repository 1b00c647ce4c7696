// The conversion end to end: the real message server Msgpump32 on the WAV-file card, a client
// process that converts the test disc from the simulated drive (one file per program, and one
// for all), finds its files upgraded to version 2.0, loads each on a channel and plays note 60
// of the sine program; the card's output is measured here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_file.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "instfile/instrument.h"
#include "instfile/region.h"
#include "instfile/subregion.h"
#include "instfile/voxfile.h"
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
constexpr int kSineChannel = 1;  // PROG B, one file per program
constexpr BYTE kKey = 60;
constexpr double kSineHz = 44100.0 / 100;  // the disc's sine at its unity note

// args: the disc image, the folder for one file per program, the folder for one file for all,
// the WAV card's file.
ORBI_TEST_CHILD(smpconv_convert_and_play)
{
    DiscRig rig;
    CHECK_OR(rig.Mount(args.at(0)), 2, "the disc does not mount");
    const std::string perProgram = args.at(1), forAll = args.at(2), wav = args.at(3);
    for (const auto& [kind, folder] : {std::pair{1, perProgram}, std::pair{0, forAll}}) {
        rig.converter->OutputFolder().SetBase(folder);
        ProgramList list(*rig.reader, {0, 1});
        const ConversionResult r = rig.converter->RunConversion(list, kind, nullptr, false);
        CHECK_OR(r == kConvOk, 3, "kind %d: 0x%x %s", kind, unsigned(r), rig.converter->GetErrorText().c_str());
    }
    const std::vector<std::string> files = {perProgram + "/PROG A.orb", perProgram + "/PROG B.orb",
                                            forAll + "/PROG A.orb"};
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
    for (int ch = 0; ch < 3; ++ch)
        CHECK_OR(port->DownloadInstrument(files[std::size_t(ch)], ch, 0, -1), 7, "%s does not load: 0x%x",
                 files[std::size_t(ch)].c_str(), unsigned(port->GetLastError()));
    std::string name;
    CHECK_OR(port->GetInstrumentName(name, kSineChannel) && name == "PROG B", 8, "channel %d holds \"%s\"",
             kSineChannel, name.c_str());
    CHECK_OR(OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, orbi::kx::kOpenStationMode) == 0, 10, "the port did not open");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 11, "the card does not write");
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kSineChannel), kKey, 110), 12, "note-on refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 13, "the card stopped");
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kSineChannel), kKey, 0), 14, "note-off refused");
    CHECK_OR(rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs), 15, "the note never ended");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 16, "the card stopped");
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 17, "the port did not close");
    return 0;
}

TEST(SmpconvEndToEnd, ConvertedProgramsAreUpgradedLoadAndPlayAtTheirTuning)
{
    const std::string image = rt::scsi::PrivatePath("e2e.img");
    ASSERT_TRUE(TestDisc({ProgramA(), ProgramB()}).WriteFile(image));
    const std::string perProgram = FreshFolder("kind1"), forAll = FreshFolder("kind0");
    const std::string card = FreshFolder("card"), file = card + "/out.wav";

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("smpconv_convert_and_play", {image, perProgram, forAll, file}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    // The pitch the sine cell's unity note and fine tune give, as the file holds them.
    CVoxFile orb;
    ASSERT_TRUE(orb.Load((perProgram + "/PROG B.orb").c_str(), nullptr, nullptr));
    const CVoxRegion* region = orb.GetInstrument(0)->GetRegionPtrByNote(kKey);
    ASSERT_TRUE(region);
    ASSERT_EQ(region->GetSubregionCount(), 1);
    const CVoxSubregion* cell = region->GetSubregion(0);
    EXPECT_EQ(cell->GetUnityNote(), 60);
    EXPECT_EQ(cell->GetFineTune(), -25) << "the +25 cents of the zone, negated";
    const double expected = kSineHz * std::pow(2.0, (kKey - cell->GetUnityNote()) / 12.0 + cell->GetFineTune() / 1200.0);

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);
    ASSERT_EQ(runs.size(), 1u) << "one note sounds, not " << runs.size();
    const auto [from, to] = runs.front();
    ASSERT_GT(double(to - from) / 2 / wav.rate, 0.35) << "the note was not held";
    // 250 ms of the held note, from 50 ms after its start.
    const std::size_t start = from + 2 * (wav.rate / 20), length = 2 * (wav.rate / 4);
    const std::vector<std::int16_t> held(wav.frames.begin() + long(start), wav.frames.begin() + long(start + length));
    const double hz = rt::MeasuredFrequency(held) * wav.rate;
    const double cents = 1200.0 * std::log2(hz / expected);
    EXPECT_LE(std::fabs(cents), 1.0) << hz << " Hz, " << expected << " Hz expected";
    const double level = rt::RmsOf(held);
    EXPECT_GT(level, 300.0);
    std::fprintf(stderr, "note %d: %.3f Hz (%.3f expected, %+.3f cents), rms %.0f\n", kKey, hz, expected, cents, level);
}

}  // namespace
}  // namespace smpconv_test
