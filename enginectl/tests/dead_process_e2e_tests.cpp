// Processes that die under the engine's users. A client killed while it holds the engine (a
// mixer state restore, a mixer reset, a settings apply, a suspended MIDI loop) leaves nothing
// held: the engine lets its holds go when it ends, and the next client's note sounds on the
// WAV card (the killed client dies through the hold hook, right after the engine took its
// holds). A server killed under a client: the client's calls on the shared memory answer that
// there is no engine, and its download fails with that code. A client that attaches to the
// server started after that counts among that server's clients: another client's end leaves
// its download on its channel.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_link.h"
#include "enginectl/kx_settings.h"
#include "enginectl/kxctl_state.h"
#include "enginectl/mixer.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
namespace rt = orbi::testing;

constexpr int kWaitMs = 30000;
constexpr long long kCardStep = 64 * 1024;
constexpr int kPort = 0;
constexpr int kChannel = 2;
constexpr BYTE kKey = 60;

void DieHolding(std::uint32_t) { std::raise(SIGKILL); }

// args: what to do (mixer-state, mixer-reset, settings, midi-loop). Dies inside it.
ORBI_TEST_CHILD(hold_and_die)
{
    const std::string& what = args.at(0);
    CKx kx(false, what == "settings", nullptr);
    CHECK_OR(kx.IsBound(), 2, "no engine");
    if (what == "mixer-state") {
        CMixer mixer;
        CHECK_OR(mixer.IsValid(), 3, "no mixer");
        std::vector<std::uint8_t> blob(1 << 20);
        DWORD size = DWORD(blob.size());
        CHECK_OR(mixer.GetMixerState(blob.data(), &size) == 1, 4, "no mixer state");
        KxSetHoldTakenHook(DieHolding);
        mixer.SetMixerState(blob.data(), size);
    } else if (what == "mixer-reset") {
        CMixer mixer;
        CHECK_OR(mixer.IsValid(), 3, "no mixer");
        KxSetHoldTakenHook(DieHolding);
        mixer.Reset();
    } else if (what == "settings") {
        CKXSettings* settings = kx.GetSettings();
        CHECK_OR(settings, 3, "no settings");
        tagKXSettings s{};
        CHECK_OR(settings->GetSynthConfig(&s), 4, "no synth settings");
        KxSetHoldTakenHook(DieHolding);
        settings->SetSynthConfig(&s);
    } else if (what == "midi-loop") {
        KxSetHoldTakenHook(DieHolding);
        kx.SuspendMidiLoop();
    }
    return 5;  // the hook never ran
}

// args: the Orb file, the WAV card's file, a file for where the card stood at the note-on.
// Waits until nothing holds the engine, loads the instrument and plays one note.
ORBI_TEST_CHILD(hold_free_note)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    CHECK_OR(block, 3, "no block");
    const auto free = [&] {
        return std::atomic_ref<std::uint16_t>(block->hold).load() == 0 &&
               (std::atomic_ref<std::uint16_t>(block->engineFlags).load() & kx::kEngineMixerHold) == 0 && !kx.IsSuspended();
    };
    CHECK_OR(rt::WaitUntil(free, kWaitMs), 4, "the engine stays held: hold %u, engine flags 0x%x, suspended %d",
             unsigned(block->hold), unsigned(block->engineFlags), int(kx.IsSuspended()));
    CMPort* port = kx.GetPort(kPort);
    CHECK_OR(port && port->DownloadInstrument(args.at(0), kChannel, 0, -1), 5, "the download failed");
    CHECK_OR(OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, kx::kOpenStationMode) == 0, 6, "the port did not open");
    CHECK_OR(rt::WaitWavCardWrote(args.at(1), kCardStep, kWaitMs), 7, "the card does not write");
    std::ofstream(args.at(2)) << rt::WavCardBytes(args.at(1));
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x90 | kChannel), kKey, 110), 8, "note-on refused");
    CHECK_OR(rt::WaitWavCardWrote(args.at(1), 2 * kCardStep, kWaitMs), 9, "the card stopped");
    CHECK_OR(port->SendShortMidiCommand(BYTE(0x80 | kChannel), kKey, 0), 10, "note-off refused");
    CHECK_OR(CloseRiverlinkMidi(kPort) == 0, 11, "the port did not close");
    return 0;
}

class HoldsOfDeadClients : public ::testing::TestWithParam<const char*> {};

TEST_P(HoldsOfDeadClients, AreLetGoAndTheNextNoteSounds)
{
    const std::string orb = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), orb));
    const std::string folder = PathJoin(HomeDirectory(), std::string("card-") + GetParam());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "held.wav");
    const std::string mark = PathJoin(folder, "note-at");

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("hold_and_die", {GetParam()}), 128 + SIGKILL) << "not killed inside " << GetParam();
    EXPECT_EQ(rt::RunChild("hold_free_note", {orb, file, mark}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const std::size_t from = rt::CardMark(mark);
    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    ASSERT_GT(from, 0u);
    ASSERT_LT(from, wav.frames.size());
    const int peak = rt::PeakOf(wav.frames, from, wav.frames.size());
    EXPECT_GT(peak, 1000) << "the note after the client killed inside " << GetParam() << " is silent";
    std::fprintf(stderr, "killed inside %s: the next note peaks at %d\n", GetParam(), peak);
}

INSTANTIATE_TEST_SUITE_P(Inside, HoldsOfDeadClients,
                         ::testing::Values("mixer-state", "mixer-reset", "settings", "midi-loop"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

// --- The server killed under a client ------------------------------------------------------------
// args: the event it sets once bound with a working mixer, the event it waits for (the
// server killed), an Orb file. Then every call on the shared memory must answer "no engine".
ORBI_TEST_CHILD(server_dies_under)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CMixer mixer;
    CHECK_OR(mixer.IsValid(), 3, "no mixer");
    std::vector<std::uint8_t> blob(1 << 20);
    DWORD size = DWORD(blob.size());
    CHECK_OR(mixer.GetMixerState(blob.data(), &size) == 1, 4, "no mixer state while the server runs");
    HANDLE bound = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(0).c_str());
    HANDLE killed = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    CHECK_OR(bound && killed, 5, "no events");
    SetEvent(bound);
    CHECK_OR(WaitForSingleObject(killed, kWaitMs) == WAIT_OBJECT_0, 6, "never told the server was killed");

    const auto start = std::chrono::steady_clock::now();
    DWORD again = DWORD(blob.size());
    const int got = mixer.GetMixerState(blob.data(), &again);
    const int set = mixer.SetMixerState(blob.data(), size);
    const WORD open = OpenRiverlinkMidiEx(DWORD(kPort) << 24 | 64, kx::kOpenStationMode);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "after the server's death: get %d, set %d, open 0x%x in %.1f ms\n", got, set, unsigned(open), ms);
    CHECK_OR(got == 0, 10, "the mixer state was read from a dead engine");
    CHECK_OR(set == 0, 11, "the mixer state was set on a dead engine");
    CHECK_OR(open != 0, 12, "a port opened on a dead engine");
    // The refusal a user is shown says what happened.
    CMPort* port = kx.GetPort(kPort);
    CHECK_OR(port && !port->DownloadInstrument(args.at(2), kChannel, 0, -1), 13, "a download reached a dead engine");
    const std::string why = port->GetError();
    CHECK_OR(why.rfind("Error 110:", 0) == 0, 14, "the download's failure reads \"%s\"", why.c_str());
    return 0;
}

TEST(ServerKilledUnderAClient, MixerAndPortCallsAnswerNoEngine)
{
    const char* const names[] = {"dead.server.bound", "dead.server.killed"};
    HANDLE events[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(events[i] = CreateEvent(nullptr, TRUE, FALSE, names[i]), nullptr);
    HANDLE boundEvent = events[0], killedEvent = events[1];
    const std::string orb = PathJoin(HomeDirectory(), "dead.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), orb));
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const pid_t client = rt::SpawnChild("server_dies_under", {names[0], names[1], orb});
    ASSERT_GT(client, 0);
    ASSERT_EQ(WaitForSingleObject(boundEvent, kWaitMs), WAIT_OBJECT_0) << "the client never bound";
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    EXPECT_EQ(server.Wait(), 128 + SIGKILL);
    SetEvent(killedEvent);
    EXPECT_EQ(rt::WaitChild(client), 0);
    CloseHandle(boundEvent);
    CloseHandle(killedEvent);
}

// --- A client attached to the server started after the first was killed ----------------------------
// args: the events it sets once bound, waits for (a new server serves), sets once its download
// is on its channel, waits for (another client has come and gone); an Orb file.
ORBI_TEST_CHILD(attach_again_and_keep)
{
    HANDLE bound = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(0).c_str());
    HANDLE restarted = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    HANDLE loaded = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(2).c_str());
    HANDLE otherEnded = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(3).c_str());
    CHECK_OR(bound && restarted && loaded && otherEnded, 2, "no events");
    {
        CKx first;
        CHECK_OR(first.IsBound(), 3, "no engine");
        SetEvent(bound);
        CHECK_OR(WaitForSingleObject(restarted, kWaitMs) == WAIT_OBJECT_0, 4, "never told a new server serves");
    }
    CHECK_OR(rt::WaitUntil([] { return KxctlAttachEngineAgain() != 0; }, kWaitMs), 5, "never attached to the new server");
    CKx kx;
    CHECK_OR(kx.IsBound(), 6, "no engine after attaching again");
    CMPort* port = kx.GetPort(kPort);
    CHECK_OR(port && port->DownloadInstrument(args.at(4), kChannel, 0, -1), 7, "the download failed: %s",
             port ? port->GetError().c_str() : "no port");
    CHECK_OR(port->GetInstrumentHandle(kChannel) != 0, 8, "nothing on the channel after the download");
    SetEvent(loaded);
    CHECK_OR(WaitForSingleObject(otherEnded, kWaitMs) == WAIT_OBJECT_0, 9, "never told the other client ended");
    CHECK_OR(port->GetInstrumentHandle(kChannel) != 0, 10, "another client's end freed this client's instrument");
    return 0;
}

// A client that binds and ends.
ORBI_TEST_CHILD(bind_and_end)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    return 0;
}

TEST(ServerKilledUnderAClient, AClientAttachedToTheNextServerKeepsItsInstrumentsWhenAnotherEnds)
{
    const char* const names[] = {"again.bound", "again.restarted", "again.loaded", "again.other"};
    HANDLE events[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(events[i] = CreateEvent(nullptr, TRUE, FALSE, names[i]), nullptr);
    const std::string orb = PathJoin(HomeDirectory(), "again.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), orb));
    rt::MsgpumpServer first;
    ASSERT_TRUE(first.Start()) << first.Output();
    const pid_t client = rt::SpawnChild("attach_again_and_keep", {names[0], names[1], names[2], names[3], orb});
    ASSERT_GT(client, 0);
    ASSERT_EQ(WaitForSingleObject(events[0], kWaitMs), WAIT_OBJECT_0) << "the client never bound";
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_EQ(first.Wait(), 128 + SIGKILL);
    rt::MsgpumpServer second;
    ASSERT_TRUE(second.Start()) << second.Output();
    SetEvent(events[1]);
    ASSERT_EQ(WaitForSingleObject(events[2], kWaitMs), WAIT_OBJECT_0) << "the client's download never came";
    EXPECT_EQ(rt::RunChild("bind_and_end", {}), 0);
    SetEvent(events[3]);
    EXPECT_EQ(rt::WaitChild(client), 0);
    EXPECT_EQ(second.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << second.Output();
    for (HANDLE e : events)
        CloseHandle(e);
}

}  // namespace
