// The driver and the bridge against the engine in another process: programs that open the
// driver's devices through the multimedia layer, and the bridge fed by the virtual
// sequencer, play the engine; what its ring reader takes is checked.
#include <csignal>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "midiout/bridge.h"
#include "midiout/tests/engine_server.h"
#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink_midi.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/midi/midi.h"
#include "platform/midi/tests/midi_test_util.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::midiout;
using namespace orbi::midiout::testing;
namespace rt = orbi::testing;
using namespace std::chrono_literals;

constexpr DWORD kWaitMs = 30000;
constexpr const char* kPlay = "orbimidi.play";

std::string OpenedEvent(const std::string& channel) { return "orbimidi.opened." + channel; }

std::mutex g_noticeLock;
std::vector<UINT> g_notices;

void Notice(HMIDIOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    std::lock_guard g(g_noticeLock);
    g_notices.push_back(message);
}

// A program playing one device of the driver: args port, channel, then "wait" (tell that it
// opened and wait for the go) or "now". It plays note 60 on and off on its channel with a
// system-exclusive message between them.
ORBI_TEST_CHILD(orbimidi_player)
{
    const UINT port = static_cast<UINT>(std::stoul(args.at(0)));
    const DWORD channel = static_cast<DWORD>(std::stoul(args.at(1)));
    midi::SetMidiDriverModules(ORBI_DRIVER_DIR, {"orbimidi"});
    const UINT id = orbi::midi::testing::OutputId(DriverDeviceName(port));
    if (id == 0xFFFF)
        return 2;
    HMIDIOUT h = nullptr;
    if (midiOutOpen(&h, id, reinterpret_cast<DWORD_PTR>(&Notice), 0, CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return 3;
    if (args.at(2) == "wait") {
        HANDLE opened = OpenEvent(EVENT_ALL_ACCESS, FALSE, OpenedEvent(args.at(1)).c_str());
        HANDLE play = OpenEvent(EVENT_ALL_ACCESS, FALSE, kPlay);
        if (!opened || !play || !SetEvent(opened) || WaitForSingleObject(play, kWaitMs) != WAIT_OBJECT_0)
            return 4;
    }
    if (midiOutShortMsg(h, 0x643C90 | channel) != MMSYSERR_NOERROR)
        return 5;
    char sysex[] = {'\xF0', 0x7E, 0x7F, 0x09, 0x01, '\xF7'};
    MIDIHDR header{};
    header.lpData = sysex;
    header.dwBufferLength = sizeof sysex;
    if (midiOutPrepareHeader(h, &header, sizeof header) != MMSYSERR_NOERROR ||
        midiOutLongMsg(h, &header, sizeof header) != MMSYSERR_NOERROR || !(header.dwFlags & MHDR_DONE) ||
        midiOutUnprepareHeader(h, &header, sizeof header) != MMSYSERR_NOERROR)
        return 6;
    if (midiOutShortMsg(h, 0x003C80 | channel) != MMSYSERR_NOERROR)
        return 7;
    if (midiOutClose(h) != MMSYSERR_NOERROR)
        return 8;
    std::lock_guard g(g_noticeLock);
    return g_notices == std::vector<UINT>{MOM_OPEN, MOM_DONE, MOM_CLOSE} ? 0 : 9;
}

// Two programs on port 0 and one on port 2, all open at once: each open is an engine open of
// its port; each note reaches the engine once, on its port; system exclusive comes back done
// and reaches nothing. With the server stopped, a program's device opens and swallows all.
TEST(OrbiMidiProcesses, ProgramsPlayTheEnginesPortsThroughTheDriver)
{
    EngineServer server;
    ASSERT_TRUE(server.Start());
    HANDLE play = CreateEvent(nullptr, TRUE, FALSE, kPlay);
    std::vector<HANDLE> opened;
    const std::pair<const char*, const char*> players[] = {{"0", "0"}, {"0", "1"}, {"2", "2"}};
    std::vector<pid_t> pids;
    for (const auto& [port, channel] : players) {
        opened.push_back(CreateEvent(nullptr, FALSE, FALSE, OpenedEvent(channel).c_str()));
        pids.push_back(rt::SpawnChild("orbimidi_player", {port, channel, "wait"}));
    }
    for (HANDLE h : opened)
        EXPECT_EQ(WaitForSingleObject(h, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(server.OpenCount(0), 3u) << "the server's own count and two engine opens";
    EXPECT_EQ(server.OpenCount(2), 1u);
    SetEvent(play);
    for (pid_t pid : pids)
        EXPECT_EQ(rt::WaitChild(pid), 0);
    EXPECT_EQ(server.OpenCount(0), 1u) << "each close is an engine close";
    EXPECT_EQ(server.OpenCount(2), 0u);
    ASSERT_EQ(server.Stop(), 0);

    EXPECT_EQ(server.Refused(), 0u);
    std::vector<RingRecord> byChannel[3];
    for (const RingRecord& r : server.Records()) {
        ASSERT_LT(r.status & 0x0Fu, 3u) << "status " << r.status;
        byChannel[r.status & 0x0F].push_back(r);
    }
    for (unsigned ch = 0; ch < 3; ++ch) {
        const std::uint16_t port = ch == 2 ? 2 : 0;
        ASSERT_EQ(byChannel[ch].size(), 2u) << "channel " << ch << ": note on and off, nothing of the system exclusive";
        EXPECT_EQ(byChannel[ch][0].status, 0x90 | ch);
        EXPECT_EQ(byChannel[ch][0].data1, 60);
        EXPECT_EQ(byChannel[ch][0].data2, 100);
        EXPECT_EQ(byChannel[ch][0].port, port);
        EXPECT_EQ(byChannel[ch][1].status, 0x80 | ch);
        EXPECT_EQ(byChannel[ch][1].port, port);
    }
    // The server has stopped: the device opens and swallows what it is given.
    EXPECT_EQ(rt::RunChild("orbimidi_player", {"1", "5", "now"}), 0);
    for (HANDLE h : opened)
        CloseHandle(h);
    CloseHandle(play);
}

// The message server's MIDI loopback plays into the driver's first device inside the server:
// its start opens engine port 0 through the driver, an input's keys reach the engine on port
// 0, its stop closes the port again.
TEST(OrbiMidiProcesses, TheServersLoopbackPlaysTheEngineThroughTheDriver)
{
    constexpr const char* kLoopKey = "SOFTWARE\\Halden\\Kestrel\\Settings";
    reg::WriteDword(HKEY_CURRENT_USER, kLoopKey, "NumMidiOutDrv", 1);
    reg::WriteDword(HKEY_CURRENT_USER, kLoopKey, "NumMidiInDrv", 1);
    reg::WriteString(HKEY_CURRENT_USER, kLoopKey, "MidiOutDrv0", "Corvane MidiOut: Port 1");
    reg::WriteString(HKEY_CURRENT_USER, kLoopKey, "MidiInDrv0", kKeysDevice);
    const BYTE route[4] = {0, 255, 255, 255}, ports[4] = {0, 1, 2, 3};
    reg::WriteBinary(HKEY_CURRENT_USER, kLoopKey, "RouteMap", route, 4);
    reg::WriteBinary(HKEY_CURRENT_USER, kLoopKey, "PortsEnabled", ports, 4);
    HANDLE keys = CreateEvent(nullptr, FALSE, FALSE, kPlayKeys);
    EngineServer server;
    ASSERT_TRUE(server.Start("loop"));
    ASSERT_EQ(server.SetControl(RLC_MIDI_LOOP, kLoopStart, 0), 0);
    EXPECT_EQ(server.OpenCount(0), 2u) << "the loopback's device opened engine port 0";
    const std::uint16_t before = orbi::kx::KxMidiWriteIndex(*server.block()).load();
    SetEvent(keys);
    EXPECT_TRUE(WaitFor([&] { return ((orbi::kx::KxMidiWriteIndex(*server.block()).load() - before) & orbi::kx::kMidiRingMask) == 5; }));
    ASSERT_EQ(server.SetControl(RLC_MIDI_LOOP, kLoopStop, 0), 0);
    EXPECT_EQ(server.OpenCount(0), 1u) << "its stop closed the port";
    ASSERT_EQ(server.Stop(), 0);
    CloseHandle(keys);
    const std::vector<RingRecord> records = server.Records();
    ASSERT_EQ(records.size(), 5u);
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(records[i].status, 0x90);
        EXPECT_EQ(records[i].data1, 40 + i);
        EXPECT_EQ(records[i].data2, 0x40);
        EXPECT_EQ(records[i].port, 0);
    }
}

// --- The bridge ---

// Where the machine has an ALSA sequencer and aplaymidi: the bridge program in a process of
// its own, and a Standard MIDI file played into its first port by aplaymidi. The notes reach
// the engine on port 0; when aplaymidi has gone, its subscription has ended and the port is
// closed.
TEST(BridgeWithAlsa, APlayedMidiFileReachesTheEngine)
{
    const char* const aplaymidi[] = {"/usr/bin/aplaymidi", "/bin/aplaymidi"};
    std::string player;
    for (const char* p : aplaymidi)
        if (access(p, X_OK) == 0)
            player = p;
    if (access("/dev/snd/seq", F_OK) != 0 || player.empty())
        GTEST_SKIP() << "needs /dev/snd/seq and aplaymidi (alsa-utils); this machine lacks "
                     << (access("/dev/snd/seq", F_OK) != 0 ? "/dev/snd/seq" : "aplaymidi");
    // Format 0, 96 ticks a quarter: notes 60, 64, 67 on channel 0, each a quarter long at
    // 120 beats a minute (the default tempo).
    const std::uint8_t smf[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                'M', 'T', 'r', 'k', 0, 0, 0, 28,
                                0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0,
                                0x00, 0x90, 64, 100, 0x60, 0x80, 64, 0,
                                0x00, 0x90, 67, 100, 0x60, 0x80, 67, 0,
                                0x00, 0xFF, 0x2F, 0x00};
    const std::string file = PathJoin(HomeDirectory(), "three-notes.mid");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(smf), sizeof smf);

    EngineServer server;
    ASSERT_TRUE(server.Start());
    Process bridge;
    ASSERT_TRUE(bridge.Start(std::string(ORBI_DRIVER_DIR) + "/orbimidi-seq", {}));
    // aplaymidi refuses a port that does not exist yet: tried until the bridge has made it.
    ProcessExit played;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        played = RunProcess(player, {"-p", std::string(kBridgeClient) + ":0", file}, 30000);
    } while (!played.Succeeded() && std::chrono::steady_clock::now() < deadline &&
             (std::this_thread::sleep_for(100ms), true));
    EXPECT_TRUE(played.Succeeded()) << played.kind << " " << played.code;
    EXPECT_TRUE(WaitFor([&] { return server.OpenCount(0) == 1 && server.Pending() == 0; }))
        << "aplaymidi's subscription ended: the bridge closed its device";
    kill(bridge.Pid(), SIGTERM);
    EXPECT_TRUE(bridge.Wait(30000).Succeeded());
    ASSERT_EQ(server.Stop(), 0);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> notes;
    for (const RingRecord& r : server.Records()) {
        EXPECT_EQ(r.port, 0);
        notes.emplace_back(r.status, r.data1);
    }
    EXPECT_EQ(notes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{
                         {0x90, 60}, {0x80, 60}, {0x90, 64}, {0x80, 64}, {0x90, 67}, {0x80, 67}}));
}

// The message server starts the bridge from its folder once it serves and stops it before
// it stops itself. Without a sequencer the bridge says so and ends at once.
TEST(BridgeWithServer, TheMessageServerStartsAndStopsTheBridge)
{
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const bool sequencer = access("/dev/snd/seq", F_OK) == 0;
    const std::string said = sequencer ? "orbimidi-seq: \"Corvane MidiOut\" with ports Port 1 to Port 4 plays the sampler"
                                       : "orbimidi-seq: this machine has no ALSA sequencer (/dev/snd/seq is missing)";
    EXPECT_TRUE(WaitFor([&] { return server.Output().find(said) != std::string::npos; })) << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
    const std::string output = server.Output();
    EXPECT_EQ(output.find("did not stop"), std::string::npos) << output;
    EXPECT_EQ(output.find("could not be started"), std::string::npos) << output;
}

class BridgeProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        sequencer = midi::UseVirtualSequencer();
        midi::SetMidiDriverModules(ORBI_DRIVER_DIR, {"orbimidi"});
        std::vector<std::string> names;
        for (unsigned p = 0; p < kBridgePorts; ++p)
            names.push_back(BridgePortName(p));
        std::unique_ptr<midi::SequencerPorts> ports;
        std::string error;
        ASSERT_EQ(midi::OpenSequencerPorts(kBridgeClient, names, ports, error), MMSYSERR_NOERROR) << error;
        bridge = std::make_unique<MidiOutBridge>(std::move(ports));
        reader = std::thread([this] { bridge->Run(); });
    }
    void TearDown() override
    {
        if (bridge) {
            bridge->Stop();
            reader.join();
            bridge.reset();
        }
    }

    EngineServer server;
    std::shared_ptr<midi::VirtualSequencer> sequencer;
    std::unique_ptr<MidiOutBridge> bridge;
    std::thread reader;
};

// Subscribing opens the device and its engine port, a note reaches the engine on that port,
// the last unsubscription closes; then 10,000 notes played in bursts of 250, each as soon as
// the ring has room for it, arrive complete and in order.
TEST_F(BridgeProcesses, SubscriptionsOpenAndCloseAndEveryNoteArrivesInOrder)
{
    sequencer->Subscribe(3);
    sequencer->Subscribe(3);
    ASSERT_TRUE(WaitFor([&] { return server.OpenCount(3) == 1; })) << "the first subscription opens the port";
    EXPECT_EQ(sequencer->Play(3, {0x9F, 0x30, 0x7F}), 1u);
    sequencer->Unsubscribe(3);
    ASSERT_TRUE(WaitFor([&] { return bridge->counts().played == 1; }));
    EXPECT_EQ(server.OpenCount(3), 1u) << "one subscription is left";
    sequencer->Unsubscribe(3);
    ASSERT_TRUE(WaitFor([&] { return server.OpenCount(3) == 0; })) << "the last unsubscription closes it";
    EXPECT_TRUE(WaitFor([&] { return bridge->counts().closes == 1; }));

    constexpr unsigned kNotes = 10000, kBurst = 250;
    sequencer->Subscribe(1);
    ASSERT_TRUE(WaitFor([&] { return bridge->isOpen(1); }));
    for (unsigned sent = 0; sent < kNotes; sent += kBurst) {
        // The bridge has passed on what came before and the ring has room for a burst.
        ASSERT_TRUE(WaitFor([&] {
            return bridge->counts().played == 1 + sent && server.Pending() < orbi::kx::kMidiRingEntries - 2 * kBurst;
        }));
        std::vector<std::uint8_t> bytes;
        for (unsigned i = sent; i < sent + kBurst; ++i) {
            bytes.push_back(0x92);
            bytes.push_back(static_cast<std::uint8_t>(i % 128));
            bytes.push_back(static_cast<std::uint8_t>(1 + (i / 128) % 127));
        }
        ASSERT_EQ(sequencer->Play(1, bytes), kBurst);
    }
    ASSERT_TRUE(WaitFor([&] { return bridge->counts().played == 1 + kNotes; }));
    sequencer->Unsubscribe(1);
    ASSERT_TRUE(WaitFor([&] { return server.OpenCount(1) == 0; }));
    EXPECT_EQ(bridge->counts().dropped, 0u);
    ASSERT_EQ(server.Stop(), 0);

    EXPECT_EQ(server.Refused(), 0u);
    const std::vector<RingRecord> records = server.Records();
    ASSERT_EQ(records.size(), 1 + kNotes);
    EXPECT_EQ(records[0].status, 0x9F);
    EXPECT_EQ(records[0].data1, 0x30);
    EXPECT_EQ(records[0].data2, 0x7F);
    EXPECT_EQ(records[0].port, 3);
    for (unsigned i = 0; i < kNotes; ++i) {
        const RingRecord& r = records[1 + i];
        ASSERT_TRUE(r.status == 0x92 && r.data1 == i % 128 && r.data2 == 1 + (i / 128) % 127 && r.port == 1)
            << "note " << i << " arrived as " << r.status << " " << r.data1 << " " << r.data2 << " on port " << r.port;
    }
}

}  // namespace
