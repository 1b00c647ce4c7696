// The Hardware/Routing page end to end: the message server Msgpump32 starts on the null card;
// a client process chooses the WAV-file card on the page and applies, and the station then
// writes what it plays into the card's file.
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginelink/rivlink_midi.h"
#include "host/core/engine_host.h"
#include "host/core/settings/settings_logic.h"
#include "host/core/tests/host_fakes.h"
#include "platform/registry/registry.h"
#include "shared/dspdeck_requests.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::settings;
namespace rt = orbi::testing;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps

// args: the WAV card's file.
ORBI_TEST_CHILD(settings_choose_wav_card)
{
    const std::string& wav = args.at(0);
    orbi::host::testing::RecordingWindows windows;
    CEngineHost host(windows.Seams(nullptr));
    CHECK_OR(host.Start(), 2, "the host did not start");
    EngineHostSettings engine(host);
    HardwarePageModel page(&engine);
    page.Load();
    std::string card;
    for (const std::string& name : page.Adapters())
        if (name.find("WAV") != std::string::npos)
            card = name;
    CHECK_OR(!card.empty(), 3, "the page lists no WAV-file card");
    CHECK_OR(page.Adapters().at(static_cast<std::size_t>(page.ActiveAdapter())) != card, 4,
             "the WAV card was chosen before the page chose it");
    CHECK_OR(page.ChooseAdapter(card), 5, "the page did not take the WAV card");
    CHECK_OR(page.Apply(), 6, "the apply was refused");
    CHECK_OR(page.Adapters().at(static_cast<std::size_t>(page.ActiveAdapter())) == card, 7,
             "the page does not show the WAV card after the apply");
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 8, "port 0 did not open");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 9, "the WAV card does not write");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 10, "port 0 did not close");
    return 0;
}

TEST(SettingsCard, ChoosingTheWavCardOnTheHardwarePageMakesTheStationWriteToIt)
{
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "chosen.wav");
    // The card's file is a hardware setting; the server starts on the null card.
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, kx::kHardwareSettingsKey, kx::kSetWaveCardFile, file));

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::WavCardBytes(file), 0) << "the card wrote before it was chosen";
    EXPECT_EQ(rt::RunChild("settings_choose_wav_card", {file}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    EXPECT_GE(rt::WavCardBytes(file), kCardStep);
}

}  // namespace
