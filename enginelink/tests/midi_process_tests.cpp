// MIDI between real processes: a server process (InitDriver with the engine module and the
// station double in its kernel host, serving the mailbox as the message server's loop does)
// and client processes that play the engine through the entry points, set controls that run
// in the server, and command the server's MIDI loopback.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_loopback.h"
#include "enginelink/rl_midi.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/ipc/ipc.h"
#include "platform/midi/midi.h"
#include "platform/registry/registry.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/kx_ring_recorder.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
namespace rt = orbi::testing;
using namespace std::chrono_literals;

constexpr const char* kReady = "midi.ready";
constexpr const char* kPlayed = "midi.played";
constexpr UINT kPlayKeys = WM_USER + 200;  // server: play wParam notes on the scripted input
constexpr DWORD kWaitMs = 30000;
constexpr unsigned kNotes = 10000;
constexpr unsigned kPaceEntries = 512;  // a sender waits while the ring holds more than this
constexpr const char* kLoopKey = "SOFTWARE\\Halden\\Kestrel\\Settings";

std::string RecordsPath() { return PathJoin(HomeDirectory(), "midi-records.bin"); }
std::string SummaryPath() { return PathJoin(HomeDirectory(), "midi-summary.txt"); }

using Record = rt::KxRingRecord;
// The engine's ring reader at render rate, recording in place of the engine's dispatcher (the
// engine itself renders only when the station asks it to, which nothing does here).
using RenderRateDrain = rt::KxRingRecorder;

// The server: args drivers folder, then "record" (port 0 counted open without the engine's
// output; the ring drained at render rate by the engine's reader, what it takes recorded),
// "loop" (virtual MIDI devices for the loopback; port 0 counted open) or "plain".
ORBI_TEST_CHILD(midi_server)
{
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
    if (rt::StartRivlinkHost(args.at(0).c_str(), true) != STATUS_SUCCESS)
        return 2;
    tagKXGlobal_Objs* block = InitDriver();
    if (!block)
        return 3;
    auto* entry = static_cast<RivlinkHandlerEntry*>(kh::TokenTarget(block->mailbox.handlerToken, kRivlinkHandlerToken));
    if (!entry)
        return 4;
    const bool record = args.at(1) == "record";
    std::unique_ptr<RenderRateDrain> drain;
    if (record) {
        const std::uint32_t open = 1;
        std::memcpy(&block->ports[0].openCount, &open, 4);
        drain = std::make_unique<RenderRateDrain>(*block);
    }
    std::shared_ptr<midi::VirtualMidiIn> keys;
    if (args.at(1) == "loop") {
        midi::VirtualMidiOutOptions port0;
        port0.sink = [](DWORD message) { SendRiverlinkMidiEx(0, message); };
        midi::AddVirtualMidiOut("Corvane MidiOut: Port 1", port0);
        keys = midi::AddVirtualMidiIn("Keys:In");
        const std::uint32_t open = 1;
        std::memcpy(&block->ports[0].openCount, &open, 4);
    }
    const Arena& arena = kh::HostArena();
    rt::SignalNamedEvent(kReady);
    bool quit = false;
    while (!quit && GetMessage(&msg, 0, 0, 0) > 0) {
        KxMailboxServe(arena, *block, [&](std::uint16_t code, std::uint16_t argument, std::uint32_t pointer) {
            entry->handler(code, argument, pointer);
        });
        if (RlQueuedProgramChanges(*block) != 0)
            entry->handler(WM_KX_SERVICE, KXCMD_SERVICE_PROGRAM_CHANGES, 0);
        switch (msg.message) {
        case WM_KX_SERVICE:
            entry->handler(WM_KX_SERVICE, static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
            break;
        case WM_KX_SHUTDOWN:
            quit = true;
            break;
        case kPlayKeys:
            for (DWORD i = 0; keys && i < msg.wParam; ++i)
                keys->Send(0x400090 | (40 + i) << 8);
            if (keys && keys->WaitDelivered(10s))
                rt::SignalNamedEvent(kPlayed);
            break;
        default:
            break;
        }
    }
    if (drain) {
        const std::vector<Record> records = drain->Stop();
        std::ofstream(RecordsPath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof(Record)));
    }
    std::ofstream(SummaryPath()) << KxMidiRefusedCount(arena) << ' ' << KxMidiRingPending(*block) << ' '
                                 << unsigned(block->lastStatus[0]) << '\n';
    midi::RemoveVirtualMidiDevices();
    CleanupDriver();
    kh::Stop();
    return 0;
}

class MidiProcesses : public ::testing::Test {
protected:
    void StartServer(const char* mode)
    {
        rt::WriteQuietStartSettings();
        ready = CreateEvent(nullptr, FALSE, FALSE, kReady);
        played = CreateEvent(nullptr, FALSE, FALSE, kPlayed);
        server = rt::SpawnChild("midi_server", {rt::kRivlinkDrivers, mode});
        ASSERT_GT(server, 0);
        ASSERT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
    }
    void StopServer()
    {
        if (server <= 0)
            return;
        PostThreadMessage(rt::PublishedServerThread(), WM_KX_SHUTDOWN, 0, 0);
        EXPECT_EQ(rt::WaitChild(server), 0);
        server = -1;
    }
    void TearDown() override
    {
        StopServer();
        if (ready)
            CloseHandle(ready);
        if (played)
            CloseHandle(played);
    }

    pid_t server = -1;
    HANDLE ready = nullptr;
    HANDLE played = nullptr;
};

// --- Two senders, one engine -------------------------------------------------------------------

// args: channel, "open" (open engine port 0 through the station for the run) or "counted"
// (the server counts it open). Sends kNotes note-ons on engine port 0, keeping the ring from
// filling while the engine drains it.
ORBI_TEST_CHILD(midi_sender)
{
    const unsigned channel = static_cast<unsigned>(std::stoul(args.at(0)));
    const bool open = args.at(1) == "open";
    if (IsSynthesizerLoaded() != 1)
        return 2;
    tagKXGlobal_Objs* block = nullptr;
    if (GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block) != 0 || !block)
        return 3;
    if (open && OpenRiverlinkMidiEx(0u << 24 | 160, kOpenStationMode) != 0)
        return 4;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (unsigned i = 0; i < kNotes; ++i) {
        while (KxMidiRingPending(*block) > kPaceEntries) {
            if (std::chrono::steady_clock::now() > deadline)
                return 5;
            std::this_thread::sleep_for(100us);
        }
        if (SendRiverlinkMidi(0, 0x90 | channel, i % 128, 1 + (i / 128) % 127) != 0)
            return 6;
    }
    if (open) {
        // The engine takes what is left before the port closes.
        while (KxMidiRingPending(*block) != 0)
            if (std::chrono::steady_clock::now() > deadline)
                return 7;
            else
                std::this_thread::sleep_for(1ms);
        if (CloseRiverlinkMidi(0) != 0)
            return 8;
    }
    return 0;
}

TEST_F(MidiProcesses, TwoSendersTenThousandNotesEachReachTheEngineInOrder)
{
    StartServer("record");
    const pid_t a = rt::SpawnChild("midi_sender", {"0", "counted"});
    const pid_t b = rt::SpawnChild("midi_sender", {"1", "counted"});
    EXPECT_EQ(rt::WaitChild(a), 0);
    EXPECT_EQ(rt::WaitChild(b), 0);
    StopServer();

    std::uint32_t refused = 1, pending = 1;
    std::ifstream(SummaryPath()) >> refused >> pending;
    EXPECT_EQ(refused, 0u) << "the ring refused nothing";
    EXPECT_EQ(pending, 0u) << "the engine took everything";
    std::ifstream in(RecordsPath(), std::ios::binary);
    std::vector<Record> records;
    Record r;
    while (in.read(reinterpret_cast<char*>(&r), sizeof r))
        records.push_back(r);
    unsigned next[2] = {0, 0};
    unsigned stray = 0;
    for (const Record& e : records) {
        const unsigned ch = e.status & 0x0F;
        if ((e.status & 0xF0) != 0x90 || ch > 1 || e.port != 0) {
            ++stray;
            continue;
        }
        const unsigned i = next[ch]++;
        if (e.data1 != i % 128 || e.data2 != 1 + (i / 128) % 127) {
            ADD_FAILURE() << "sender " << ch << ": note " << i << " arrived as " << e.data1 << "/" << e.data2;
            break;
        }
    }
    EXPECT_EQ(stray, 0u);
    EXPECT_EQ(next[0], kNotes);
    EXPECT_EQ(next[1], kNotes);
}

// The engine itself, rendering through the station while both senders hold port 0 open,
// drains the ring at render rate: nothing is refused and nothing is left.
TEST_F(MidiProcesses, TwoSendersPlayTheRenderingEngineWithoutARefusal)
{
    StartServer("plain");
    const pid_t a = rt::SpawnChild("midi_sender", {"0", "open"});
    const pid_t b = rt::SpawnChild("midi_sender", {"1", "open"});
    EXPECT_EQ(rt::WaitChild(a), 0);
    EXPECT_EQ(rt::WaitChild(b), 0);
    StopServer();
    std::uint32_t refused = 1, pending = 1, lastStatus = 0;
    std::ifstream(SummaryPath()) >> refused >> pending >> lastStatus;
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(pending, 0u);
    EXPECT_TRUE(lastStatus == 0x90 || lastStatus == 0x91) << "the engine dispatched the senders' notes: " << lastStatus;
}

// --- Controls that run in the server ------------------------------------------------------------

ORBI_TEST_CHILD(midi_controls)
{
    tagKXGlobal_Objs* block = nullptr;
    if (GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block) != 0 || !block)
        return 2;
    if (SetRiverlinkControl(RLC_POLYPHONY, 100, 0) != 0 || block->polyphony != 100)
        return 3;
    if (SetRiverlinkControl(RLC_POLYPHONY, 161, 0) != kRlBadArgument || block->polyphony != 100)
        return 4;  // the server's answer
    std::memset(block->textBuffer, 0, sizeof block->textBuffer);
    std::memcpy(block->textBuffer, args.at(0).data(), args.at(0).size());
    if (SetRiverlinkControl(RLC_GM_MODE, 1, 0) != 0)
        return 5;
    std::uint32_t map, flags;
    std::memcpy(&map, &block->preloadState, 4);
    std::memcpy(&flags, &block->ports[0].channelFlags[9], 4);
    if (map == 0 || !(flags & 2))
        return 6;
    if (SetRiverlinkControl(RLC_GM_MODE, 0, 0) != 0)
        return 7;
    std::memcpy(&map, &block->preloadState, 4);
    if (map != 0)
        return 8;
    if (SetRiverlinkControl(RLC_RESET_WAVE_MANAGER, 1, 0) != 0)
        return 9;
    // Controls that only need the block run here.
    if (SetRiverlinkControl(RLC_TRANSITION_VOICES, 80, 0) != 0 || block->transitionVoices != 50)
        return 10;
    return 0;
}

TEST_F(MidiProcesses, ServerControlsFromAClientAnswerWhatTheServerAnswers)
{
    StartServer("plain");
    const std::string map = PathJoin(HomeDirectory(), "empty.map");
    std::ofstream(map, std::ios::binary).write("\0\0\0\0", 4);
    EXPECT_EQ(rt::RunChild("midi_controls", {map}), 0);
}

// --- The loopback commanded from a client ---------------------------------------------------------

ORBI_TEST_CHILD(midi_loop_client)
{
    tagKXGlobal_Objs* block = nullptr;
    if (GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block) != 0 || !block)
        return 2;
    if (SetRiverlinkControl(RLC_MIDI_LOOP, kLoopEnd, 0) != kRlBadArgument)
        return 3;
    if (SetRiverlinkControl(RLC_MIDI_LOOP, kLoopStart, 0) != 0)
        return 4;
    std::vector<BYTE> status;
    if (!reg::ReadBinary(HKEY_CURRENT_USER, kLoopKey, "MidiInPortsStatus", status) ||
        status != std::vector<BYTE>{kInputStarted, 0, 0, 0})
        return 5;
    const std::uint16_t before = KxMidiWriteIndex(*block).load();
    HANDLE played = OpenEvent(EVENT_ALL_ACCESS, FALSE, kPlayed);
    if (!played || !PostThreadMessage(rt::PublishedServerThread(), kPlayKeys, 5, 0) ||
        WaitForSingleObject(played, kWaitMs) != WAIT_OBJECT_0)
        return 6;
    CloseHandle(played);
    const std::uint16_t after = KxMidiWriteIndex(*block).load();
    if (((after - before) & kMidiRingMask) != 5)
        return 7;
    for (unsigned i = 0; i < 5; ++i) {
        const tagKXMidiEvent e = block->midiRing[(before + i) & kMidiRingMask];
        if (e.status != 0x90 || e.data1 != 40 + i || e.data2 != 0x40 || e.port != 0)
            return 8;
    }
    if (SetRiverlinkControl(RLC_MIDI_LOOP, kLoopStop, 0) != 0)
        return 9;
    if (SetRiverlinkControl(RLC_MIDI_LOOP, kLoopRestart, 0) != 0)
        return 10;
    return 0;
}

TEST_F(MidiProcesses, AClientStartsTheLoopbackAndTheServersInputPlaysTheEngine)
{
    RegDeleteTree(HKEY_CURRENT_USER, kLoopKey);
    reg::WriteDword(HKEY_CURRENT_USER, kLoopKey, "NumMidiOutDrv", 1);
    reg::WriteDword(HKEY_CURRENT_USER, kLoopKey, "NumMidiInDrv", 1);
    reg::WriteString(HKEY_CURRENT_USER, kLoopKey, "MidiOutDrv0", "Corvane MidiOut: Port 1");
    reg::WriteString(HKEY_CURRENT_USER, kLoopKey, "MidiInDrv0", "Keys:In");
    const BYTE route[4] = {0, 255, 255, 255}, ports[4] = {0, 1, 2, 3};
    reg::WriteBinary(HKEY_CURRENT_USER, kLoopKey, "RouteMap", route, 4);
    reg::WriteBinary(HKEY_CURRENT_USER, kLoopKey, "PortsEnabled", ports, 4);
    StartServer("loop");
    EXPECT_EQ(rt::RunChild("midi_loop_client"), 0);
}

}  // namespace
