// Sound cards plugged in and out while the message server Msgpump32 plays (the test holds a
// port open as a client): ALSA's configuration of the test's own (ALSA_CONFIG_PATH) gains or loses a PCM
// that writes what it plays to a file, and the udev events that say so reach the server's card
// watch through its fault socket (no test machine has a card to plug in). What the station
// lists is what the hardware layer lists for a program, which card plays is asked of the
// station; what the plugged card played is its file.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hwlayer/tlxhw.h"
#include "platform/base/base.h"
#include "platform/devio/devio.h"
#include "platform/registry/registry.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/dspdeck_requests.h"
#include "shared/hw_settings.h"
#include "shared/kx_requests.h"
#include "testing/debian_package.h"
#include "testing/msgpump_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr const char* kPlugName = "Orbi plug card";
constexpr const char* kNullName = "Null output";
constexpr const char* kBaseName = "Corvane MidiOut: Port 1";  // the engine's first port

// A port that renders through the DSP station, held open by this process as a client while
// the object lives: the station's output runs meanwhile.
class PortOpen {
public:
    PortOpen()
    {
        m_device = CreateFile(kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        KxPortRequest in{0, kOpenStationMode};
        std::uint32_t status = 0xDEAD;
        ULONG_PTR info = 0;
        m_open = m_device != INVALID_HANDLE_VALUE &&
                 NT_SUCCESS(devio::Control(m_device, IOCTL_KX_OPEN_PORT, &in, sizeof in, &status, 4, &info)) && status == 0;
    }
    ~PortOpen()
    {
        KxPortRequest in{0, 0};
        std::uint32_t status = 0;
        ULONG_PTR info = 0;
        if (m_open)
            devio::Control(m_device, IOCTL_KX_CLOSE_PORT, &in, sizeof in, &status, 4, &info);
        if (m_device != INVALID_HANDLE_VALUE)
            CloseHandle(m_device);
    }
    PortOpen(const PortOpen&) = delete;
    PortOpen& operator=(const PortOpen&) = delete;
    bool open() const { return m_open; }

private:
    HANDLE m_device = INVALID_HANDLE_VALUE;
    bool m_open = false;
};

// Waits for what a card event changes; the bound only stops a hang.
bool WaitFor(const std::function<bool()>& done) { return rt::WaitUntil(done, 30000); }

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

long long FileBytes(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<long long>(size);
}

class CardWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alsaConf = rt::DebianPackageFile("libasound2-data", "/alsa.conf");
        if (alsaConf.empty())
            GTEST_SKIP() << "no alsa.conf (libasound2-data)";
        folder = PathJoin(TempDirectory(), "card_watch_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        ownConf = folder + "/asound.conf";
        played = folder + "/plugged.raw";
        events = PathJoin(RuntimeDirectory(), "sound-events");
        ASSERT_LT(events.size(), sizeof(sockaddr_un{}.sun_path));
        Plug(false);
        rt::WriteMsgpumpStartSettings();
    }
    void TearDown() override
    {
        if (server.Running())
            server.Stop();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    // A card of the test's ALSA configuration: its PCM, its name, the file it writes to.
    struct PlugCard {
        std::string pcm, name, file;
    };
    // The test's ALSA configuration, replaced whole (ALSA reads it again when its file changes):
    // with these cards, each writing what it plays to its file.
    void PlugCards(const std::vector<PlugCard>& cards)
    {
        std::ofstream out(ownConf + ".new");
        for (const PlugCard& c : cards)
            out << "pcm." << c.pcm << " {\n  type file\n  slave.pcm \"null\"\n  file \"" << c.file
                << "\"\n  format \"raw\"\n  hint { show on description \"" << c.name << "\" }\n}\n";
        out.close();
        std::filesystem::rename(ownConf + ".new", ownConf);
    }
    // With the plugged card writing to `file` (else its own), or without it.
    void Plug(bool plugged, const std::string& file = {})
    {
        PlugCards(plugged ? std::vector<PlugCard>{{"orbiplug", kPlugName, file.empty() ? played : file}}
                          : std::vector<PlugCard>{});
    }

    bool Start(const std::string& output)
    {
        return server.Start({.args = {"--output=" + output},
                             .env = {"ALSA_CONFIG_PATH=" + alsaConf + ":" + ownConf, "ORBI_FAULT_SOUND_EVENTS=" + events},
                             .startSettings = false});
    }

    // A udev event of the "sound" subsystem ("add pcmC7D0p").
    bool Send(const std::string& event)
    {
        const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, events.c_str());
        const bool sent = s >= 0 && ::sendto(s, event.data(), event.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                                              sizeof address) == static_cast<ssize_t>(event.size());
        if (s >= 0)
            ::close(s);
        return sent;
    }

    // The outputs by name, as the hardware layer lists them for a program.
    std::vector<std::string> Outputs()
    {
        std::vector<std::string> names;
        CTLXNoHwUtils cards("");
        for (int i = 0, n = cards.GetNumOfZRIFCards(); i < n; ++i) {
            tagZRDeviceCap caps{};
            if (cards.GetZRIFCaps(i, &caps))
                names.emplace_back(caps.name, strnlen(caps.name, sizeof caps.name));
        }
        return names;
    }
    bool Listed(const char* name) { return Place(name) >= 0; }
    // Where the outputs list `name`, -1 when they do not.
    int Place(const char* name)
    {
        const auto names = Outputs();
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? -1 : static_cast<int>(at - names.begin());
    }

    // The card that plays now and its periods; empty when none plays.
    std::pair<std::string, std::uint64_t> Playing()
    {
        tagDspdeckCardStats stats{};
        HANDLE station = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (station == INVALID_HANDLE_VALUE)
            return {};
        const std::uint32_t in = DSPDECK_CMD_GET_CARD_STATS;
        ULONG_PTR info = 0;
        devio::Control(station, IOCTL_DSPDECK_COMMAND, &in, 4, &stats, sizeof stats, &info);
        CloseHandle(station);
        if (!stats.running)
            return {};
        return {std::string(stats.name, strnlen(stats.name, sizeof stats.name)), stats.stats.periods};
    }
    // Waits until `name` plays and has played a period more than when it was first seen.
    bool PlaysOn(const char* name)
    {
        std::uint64_t first = ~0ull;
        return WaitFor([&] {
            const auto [card, periods] = Playing();
            if (card != name)
                return false;
            if (first == ~0ull)
                first = periods;
            return periods > first;
        });
    }

    rt::MsgpumpServer server;
    std::string alsaConf, ownConf, folder, played, events;
};

// A card plugged in while another plays is listed at once, and one unplugged is listed no
// more: the null card chosen plays on through both untouched; the card chosen, unplugged
// while it plays, gives way to the best card present (the server says so and plays on) and
// takes the sound back when it is plugged in again.
TEST_F(CardWatchTest, ACardPluggedInIsListedAtOnceAndAChosenOneUnpluggedWhilePlayingFallsBackAndComesBack)
{
    const struct {
        const char* name;
        bool chosen;  // the server's output is the plugged card (else the null card)
    } cases[] = {{"the null card plays", false}, {"the plugged card is the one chosen", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plug(c.chosen);
        ASSERT_TRUE(Start(c.chosen ? "alsa:orbiplug" : "null")) << server.Output();
        const std::string gone = std::string("the stored output \"") + kPlugName + "\" on orbiplug is gone; sound goes to \"" +
                                 kNullName + "\"";
        {
            const PortOpen port;
            ASSERT_TRUE(port.open()) << server.Output();
            if (c.chosen) {
                ASSERT_TRUE(PlaysOn(kPlugName)) << server.Output();
                ASSERT_TRUE(WaitFor([&] { return FileBytes(played) > 0; })) << "the plugged card wrote nothing";
            } else {
                ASSERT_TRUE(PlaysOn(kNullName)) << server.Output();
                ASSERT_FALSE(Listed(kPlugName));
                // Plugged in: ALSA lists its PCM once its control device is there.
                Plug(true);
                ASSERT_TRUE(Send("add pcmC7D0p"));
                ASSERT_TRUE(Send("add controlC7"));
                EXPECT_TRUE(WaitFor([&] { return Listed(kPlugName); })) << server.Output();
                EXPECT_TRUE(PlaysOn(kNullName)) << server.Output();
            }
            // Unplugged: ALSA no longer lists it.
            Plug(false);
            ASSERT_TRUE(Send("remove controlC7"));
            ASSERT_TRUE(Send("remove pcmC7D0p"));
            EXPECT_TRUE(WaitFor([&] { return !Listed(kPlugName); })) << server.Output();
            EXPECT_TRUE(PlaysOn(kNullName)) << server.Output();
            if (c.chosen) {
                EXPECT_EQ(Count(server.Output(), gone), 1u) << server.Output();
                // Plugged in again, the card chosen plays again, and its file grows.
                std::filesystem::remove(played);
                Plug(true);
                ASSERT_TRUE(Send("add pcmC7D0p"));
                ASSERT_TRUE(Send("add controlC7"));
                EXPECT_TRUE(PlaysOn(kPlugName)) << server.Output();
                EXPECT_TRUE(WaitFor([&] { return FileBytes(played) > 0; })) << "the plugged card wrote nothing";
            }
        }
        // The null card that played on was never stopped under the client.
        if (!c.chosen) {
            EXPECT_EQ(Count(server.Output(), std::string("Dspdeck: ") + kNullName + ": stopped after"), 1u) << server.Output();
        }
        EXPECT_EQ(server.Stop(), 0) << server.Output();
    }
}

// A card listed before the playing one is unplugged: the playing card moves up the list, and
// the hardware settings kept by its place follow it. A program's hardware layer started then
// (as a program starts) finds the playing card active with its enable map, and saves that
// choice; the next start of the output plays that card again.
TEST_F(CardWatchTest, ACardUnpluggedBeforeThePlayingOneLeavesTheHardwareSettingsOnThePlayingCard)
{
    constexpr const char* kSecondName = "Orbi second card";
    PlugCards({{"orbiplug", kPlugName, played}, {"orbisecond", kSecondName, folder + "/second.raw"}});
    ASSERT_TRUE(Start("alsa:orbisecond")) << server.Output();
    const int first = Place(kPlugName), second = Place(kSecondName);
    ASSERT_TRUE(first >= 0 && first < second) << "the cards are not listed one before the other";
    // The playing card's outputs: its first two pairs.
    std::vector<BYTE> map(kEnableMapBytes, 0);
    map[0] = map[4] = 1;
    const std::string enableMap = std::string(kSetEnableMap) + std::to_string(second);
    ASSERT_TRUE(reg::WriteBinary(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, enableMap, map.data(), map.size()));
    {
        const PortOpen port;
        ASSERT_TRUE(port.open()) << server.Output();
        ASSERT_TRUE(PlaysOn(kSecondName)) << server.Output();
        ASSERT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, ~0u), DWORD(second));

        PlugCards({{"orbisecond", kSecondName, folder + "/second.raw"}});
        ASSERT_TRUE(Send("remove controlC7"));
        ASSERT_TRUE(Send("remove pcmC7D0p"));
        ASSERT_TRUE(WaitFor([&] { return !Listed(kPlugName); })) << server.Output();
        EXPECT_TRUE(PlaysOn(kSecondName)) << server.Output();

        CTLXHardware hardware(nullptr, kBaseName);
        ASSERT_TRUE(hardware.ValidateHardware()) << hardware.GetLastError();
        EXPECT_EQ(hardware.GetActiveHwAdapterName(), kSecondName);
        tagZRDeviceCap caps{};
        ASSERT_TRUE(hardware.GetHWAdapterCaps(hardware.GetActiveHWAdapter(), &caps));
        ASSERT_GE(caps.outputPairs, 2u);
        EXPECT_TRUE(caps.enableMap[0] && caps.enableMap[1] && !caps.enableMap[2]) << "the enable map stayed behind";
    }
    // The output starts again over the settings the hardware layer saved.
    const PortOpen again;
    ASSERT_TRUE(again.open()) << server.Output();
    EXPECT_TRUE(PlaysOn(kSecondName)) << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// An ALSA device whose writes fail for good under the playing card (here a PCM writing to
// /dev/full; an unplugged card fails the same way before any udev event says so): the card
// is lost and the best card present plays instead, at each start: the server serves on.
TEST_F(CardWatchTest, APlayingCardWhoseDeviceFailsForGoodGivesWayToTheBestCardPresent)
{
    Plug(true, "/dev/full");
    ASSERT_TRUE(Start("alsa:orbiplug")) << server.Output();
    ASSERT_NE(server.Output().find(std::string("sound goes to \"") + kPlugName), std::string::npos) << server.Output();
    for (const char* when : {"the port that started the card", "a port opened again"}) {
        SCOPED_TRACE(when);
        const PortOpen port;
        ASSERT_TRUE(port.open()) << server.Output();
        EXPECT_TRUE(PlaysOn(kNullName)) << server.Output();
    }
    EXPECT_EQ(Count(server.Output(), std::string("Dspdeck: ") + kPlugName + ": the card is gone"), 2u) << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

}  // namespace
