// The engine connection between real processes, with the link library's server running the
// engine: ids, binding, freeing every instrument with the last connection (also after a client
// was killed), notification slots and posts, downloads written into the block, the instrument
// array over instruments in engine memory, the channel checks, the MIDI loop's owner.
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/driver/tests/driver_fixture.h"
#include "enginectl/kx_connection.h"
#include "enginectl/kx_link.h"
#include "enginectl/kx_settings.h"
#include "enginectl/kxctl_state.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mixer.h"
#include "enginectl/mport.h"
#include "enginectl/tests/kxctl_server.h"
#include "enginelink/rivlink32.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "shared/kx_requests.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
using namespace orbi::testing::kxctl;
namespace rt = orbi::testing;

constexpr const char* kHolding = "kxctl.connected";
constexpr const char* kRelease = "kxctl.release";
constexpr const char* kEarly = "kxctl.early";

std::string IdPath(const std::string& name) { return PathJoin(HomeDirectory(), "kxctl-id-" + name); }

std::string ReleaseName(const std::string& name) { return std::string(kRelease) + "." + name; }

// Holds a connection until told to let it go (or killed); writes its id first.
ORBI_TEST_CHILD(kxctl_holder_connection)
{
    HANDLE release = OpenEvent(EVENT_ALL_ACCESS, FALSE, ReleaseName(args.at(0)).c_str());
    auto kx = std::make_unique<CKx>();
    if (!kx->IsBound())
        return 2;
    std::ofstream(IdPath(args.at(0))) << kx->GetId() << '\n';
    Signal(kHolding);
    if (!WaitSignal(release))
        return 3;
    kx.reset();
    return 0;
}

// Attaches before the server is up: no engine for its life, so its connection is unbound.
ORBI_TEST_CHILD(kxctl_unbound_connection)
{
    HANDLE release = OpenEvent(EVENT_ALL_ACCESS, FALSE, ReleaseName("early").c_str());
    if (IsSynthesizerLoaded() != 0)
        return 2;
    Signal(kEarly);
    if (!WaitSignal(release))
        return 3;
    CKx kx(true, true, "Corvane MidiOut: Port 1");
    if (kx.IsBound() || kx.GetMixer() || kx.GetSettings() || kx.GetPort(0))
        return 4;
    if (kx.GetLastError() != kKxEngineNotLoaded || kx.GetMaxPolyphony() != -1 || kx.RegisterNotification(5) != 0)
        return 5;
    if (kx.DownloadInstrument("/x.orb", 1) || kx.GetResult() != kKxEngineNotLoaded)
        return 6;
    return 0;
}

int ReadId(const std::string& name)
{
    std::ifstream in(IdPath(name));
    int id = -1;
    in >> id;
    return id;
}

class ConnectionProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        holding = CreateEvent(nullptr, FALSE, FALSE, kHolding);
    }
    void TearDown() override
    {
        for (pid_t p : children)
            if (p > 0) {
                kill(p, SIGKILL);
                rt::WaitChild(p);
            }
        KillServer(server);
        CloseHandle(holding);
        for (auto& [name, event] : releases)
            CloseHandle(event);
    }
    void Start()
    {
        server = StartServer();
        ASSERT_GT(server, 0);
    }
    // The event that lets the child of that name go (made before the child starts).
    void MakeRelease(const std::string& name)
    {
        releases[name] = CreateEvent(nullptr, TRUE, FALSE, ReleaseName(name).c_str());
    }
    void Release(const std::string& name) { SetEvent(releases.at(name)); }
    pid_t Holder(const std::string& name)
    {
        MakeRelease(name);
        const pid_t p = rt::SpawnChild("kxctl_holder_connection", {name});
        children.push_back(p);
        EXPECT_TRUE(WaitSignal(holding));
        return p;
    }
    int Join(pid_t p)
    {
        for (pid_t& c : children)
            if (c == p)
                c = -1;
        return rt::WaitChild(p);
    }

    pid_t server = -1;
    std::vector<pid_t> children;
    HANDLE holding = nullptr;
    std::map<std::string, HANDLE> releases;
};

TEST_F(ConnectionProcesses, TheLastConnectionFreesEveryInstrumentOnceAndAKilledOneIsNotCounted)
{
    MakeRelease("early");
    // Made before the child starts: a signal to an event nobody has made yet is lost.
    HANDLE earlyUp = CreateEvent(nullptr, FALSE, FALSE, kEarly);
    const pid_t early = rt::SpawnChild("kxctl_unbound_connection");
    children.push_back(early);
    ASSERT_TRUE(WaitSignal(earlyUp));
    CloseHandle(earlyUp);
    Start();

    const pid_t a = Holder("a");
    const pid_t b = Holder("b");
    const int idA = ReadId("a"), idB = ReadId("b");
    EXPECT_GT(idA, 0);
    EXPECT_GT(idB, 0);
    EXPECT_NE(idA, idB);
    EXPECT_EQ(KxctlLiveConnections(), 2u);

    // The unbound connection comes and goes: it frees nothing.
    Release("early");
    EXPECT_EQ(Join(early), 0);
    Release("b");
    EXPECT_EQ(Join(b), 0);
    EXPECT_EQ(ServedCount(kx::KXCMD_FREE_ALL_INSTRUMENTS), 0u) << "a connection that was not the last freed";
    Release("a");
    EXPECT_EQ(Join(a), 0);
    EXPECT_EQ(ServedCount(kx::KXCMD_FREE_ALL_INSTRUMENTS), 1u);

    // A client killed with its connection: the next last destruction still frees.
    const pid_t killed = Holder("killed");
    const pid_t last = Holder("last");
    kill(killed, SIGKILL);
    Join(killed);
    Release("last");
    EXPECT_EQ(Join(last), 0);
    EXPECT_EQ(ServedCount(kx::KXCMD_FREE_ALL_INSTRUMENTS), 2u) << "the killed client was still counted";
    EXPECT_EQ(KxctlLiveConnections(), 0u);
}

TEST_F(ConnectionProcesses, NotificationSlotsDownloadsAndChannelChecks)
{
    Start();
    CKx kx(true, false, nullptr);
    ASSERT_TRUE(kx.IsBound());
    kx::tagKXGlobal_Objs* block = ClientBlock();
    ASSERT_NE(block, nullptr);

    auto window = ipc::WindowEndpoint::Create();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(kx.RegisterNotification(window->id()), 1);
    for (HWND w : {11u, 12u, 13u, 14u})
        EXPECT_EQ(kx.RegisterNotification(w), 1);
    EXPECT_EQ(kx.RegisterNotification(15), 0);
    EXPECT_EQ(kx.GetResult(), kKxSlotProblem);
    EXPECT_EQ(kx.ReleaseNotification(99), 0);
    EXPECT_EQ(kx.GetResult(), kKxSlotProblem);
    EXPECT_NE(KxStatus(block) & kx::kWmNotify, 0u);

    // A download writes its request into the block and posts the channel whatever the answer.
    const std::string path = "/sounds/piano.orb";
    block->download.programOverride = 7;  // a previous request's
    EXPECT_FALSE(kx.DownloadInstrument(path, 3, 2));  // no such file: the server refuses
    EXPECT_NE(kx.GetResult(), 0);
    EXPECT_EQ(+block->download.requestLength, path.size() + 281);
    EXPECT_EQ(+block->download.flags, 0u);
    EXPECT_EQ(+block->download.channel, 3);
    EXPECT_EQ(+block->download.instrumentIndex, 2);
    EXPECT_EQ(+block->download.programOverride, 255);  // the file's program is kept
    EXPECT_STREQ(block->download.path, path.c_str());
    MSG msg{};
    ASSERT_TRUE(rt::WaitUntil([&] { return window->Receive(&msg); }));
    EXPECT_EQ(msg.message, kx::WM_KX_NOTIFY);
    EXPECT_EQ(msg.wParam, kx::KXN_INSTRUMENT_LOADED);
    EXPECT_EQ(msg.lParam, 3);
    // A path that does not fit the request is refused before anything is written or sent.
    const std::size_t served = ServedCommands().size();
    EXPECT_FALSE(kx.DownloadInstrument("/" + std::string(255, 'p'), 4));
    EXPECT_EQ(kx.GetResult(), kKxBadArgument);
    EXPECT_STREQ(block->download.path, path.c_str());
    EXPECT_EQ(ServedCommands().size(), served);

    for (HWND w : {window->id(), 11u, 12u, 13u})
        EXPECT_EQ(kx.ReleaseNotification(w), 1);
    EXPECT_NE(KxStatus(block) & kx::kWmNotify, 0u);
    EXPECT_EQ(kx.ReleaseNotification(14), 1);
    EXPECT_EQ(KxStatus(block) & kx::kWmNotify, 0u) << "releasing the last window turns notifications off";

    // Channels outside 0-15 touch nothing.
    const kx::tagKXPortBlock before = block->ports[0];
    EXPECT_FALSE(kx.SetChannelControl(16, 0x4, true));
    EXPECT_FALSE(kx.SetChannelBank(16, 77));
    EXPECT_FALSE(kx.SetChannelBank(-1, 77));
    EXPECT_EQ(kx.GetChannelControl(16), 0u);
    EXPECT_EQ(std::memcmp(&before, &block->ports[0], sizeof before), 0);
    EXPECT_TRUE(kx.SetChannelControl(15, 0x4, true));
    EXPECT_EQ(kx.GetChannelControl(15), 0x4u);
    EXPECT_TRUE(kx.SetChannelBank(15, 133));
    EXPECT_EQ(+block->ports[0].channelBank[15], 133u);
    std::string name;
    EXPECT_TRUE(kx.GetInstrumentName(name, 16));
    EXPECT_EQ(name, "unused");
    WORD word = 0;
    EXPECT_FALSE(kx.GetInstrumentBankPatch(&word, 16));
    EXPECT_EQ(kx.GetResult(), kKxBadArgument);
    EXPECT_FALSE(kx.GetInstrumentBankPatch(&word, 2));
    EXPECT_EQ(word, 0xFFFF);
    EXPECT_EQ(kx.GetResult(), kKxNoInstrument);

    // The mixer's size goes through the connection's mixer.
    const tagMIXSettings size{8, 4, 32};
    EXPECT_TRUE(kx.ReconfigureHardware(&size));
    EXPECT_EQ(+block->inputChannelCount, 8u);
    EXPECT_EQ(+block->auxBusCount, 4u);
    const tagMIXSettings tooMany{33, 4, 32};
    EXPECT_FALSE(kx.GetMixer()->SetSettings(&tooMany));
    EXPECT_EQ(+block->inputChannelCount, 8u);
}

TEST_F(ConnectionProcesses, TheInstrumentArrayLeavesOutWhatLiesOutsideTheGeneralMidiBanks)
{
    Start();
    CKx kx;
    ASSERT_TRUE(kx.IsBound());
    kx::tagKXGlobal_Objs* block = ClientBlock();
    HANDLE device = CreateFile(kx::kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    auto memory = rt::KxFixtureMemory(device, 1u << 20);
    std::vector<std::unique_ptr<rt::KxInstrumentBuilder>> records;
    auto add = [&](std::uint32_t bank, std::uint32_t program, const char* name) {
        records.push_back(std::make_unique<rt::KxInstrumentBuilder>(memory, bank, program));
        std::strcpy(records.back()->record().name, name);
        records.back()->record().mappingSize = 4096;
        records.back()->Link(*block);
        return records.back()->instrument().offset;
    };
    add(0, 5, "piano");
    const DWORD kit = add(kx::kBankDrum | 1, 0, "kit");
    add(0, 7, "organ");

    std::vector<std::string> names(129);
    EXPECT_EQ(kx.GetInstrumentArray(names.data()), 0);
    EXPECT_EQ(names[5], "piano");
    EXPECT_EQ(names[7], "organ");
    EXPECT_EQ(names[128], "kit");
    EXPECT_EQ(names[0], "No Instrument");

    add(2, 3, "bank two");
    add(0, 200, "program 200");  // would index past the array
    EXPECT_EQ(kx.GetInstrumentArray(names.data()), 18);
    EXPECT_EQ(kx.GetResult(), 18);
    EXPECT_EQ(names[3], "No Instrument");
    EXPECT_EQ(names[5], "piano");
    EXPECT_EQ(kx.GetInstrumentArray(nullptr), 21);

    block->ports[0].channelInstrument[4] = KernelAddr(kit);
    WORD word = 0;
    EXPECT_TRUE(kx.GetInstrumentBankPatch(&word, 4));
    EXPECT_EQ(word, (1u << 8) | 0u);
    std::string name;
    EXPECT_TRUE(kx.GetInstrumentName(name, 4));
    EXPECT_EQ(name, "kit");
    EXPECT_FALSE(kx.IsChannelFree(4));
    EXPECT_TRUE(kx.IsChannelFree(5));
    EXPECT_EQ(kx.GetLoadedInstruments()->HowManyLoaded(), 5);
    // The records go with this process: unlink them first.
    block->ports[0].channelInstrument[4] = KernelAddr();
    block->waveManager.lpRootKX_k = KernelAddr();
    block->waveManager.lpRootKX_u = ServerAddr();
    CloseHandle(device);
}

// --- Downloads from two processes ------------------------------------------------------------------

constexpr unsigned kDownloads = 300;

// Writer w's i-th path: the two writers' paths differ in length, so that one written over the
// other shows.
std::string DownloadPath(unsigned writer, unsigned i)
{
    return "/w" + std::to_string(writer) + "/" + std::string(writer == 1 ? 200 : 10, 'x') + std::to_string(i) + ".orb";
}

// Downloads its paths on channel w; writes how many the server answered (not busy).
ORBI_TEST_CHILD(kxctl_downloader)
{
    const unsigned writer = static_cast<unsigned>(std::stoul(args.at(0)));
    HANDLE go = OpenEvent(EVENT_ALL_ACCESS, FALSE, ReleaseName("downloads").c_str());
    CKx kx;
    if (!kx.IsBound())
        return 2;
    Signal(kHolding);
    if (!WaitSignal(go))
        return 3;
    // Busy answers are tried again at once, as hard as two writers can press on one mailbox
    // (each download for at most 30 s).
    unsigned answered = 0, busy = 0;
    for (unsigned i = 0; i < kDownloads; ++i) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            kx.DownloadInstrument(DownloadPath(writer, i), static_cast<int>(writer));
            busy += kx.GetResult() == kKxBusy;
        } while (kx.GetResult() == kKxBusy && std::chrono::steady_clock::now() < giveUp);
        answered += kx.GetResult() != kKxBusy;
    }
    std::ofstream(IdPath("answered" + std::to_string(writer))) << answered << '\n';
    std::ofstream(IdPath("busy" + std::to_string(writer))) << busy << '\n';
    return 0;
}

TEST_F(ConnectionProcesses, TheServerRunsEachDownloadWithItsOwnWritersRequest)
{
    Start();
    MakeRelease("downloads");
    // One at a time: the ready event is reset by each wait, so two signals could make one.
    const pid_t one = rt::SpawnChild("kxctl_downloader", {"1"});
    children.push_back(one);
    ASSERT_TRUE(WaitSignal(holding));
    const pid_t two = rt::SpawnChild("kxctl_downloader", {"2"});
    children.push_back(two);
    ASSERT_TRUE(WaitSignal(holding));
    Release("downloads");
    ASSERT_EQ(Join(one), 0);
    ASSERT_EQ(Join(two), 0);
    const auto served = ServedDownloads();
    const int answered = ReadId("answered1") + ReadId("answered2");
    EXPECT_EQ(static_cast<int>(served.size()), answered);
    EXPECT_EQ(answered, static_cast<int>(2 * kDownloads)) << "busy answers: " << ReadId("busy1") << ", " << ReadId("busy2");
    EXPECT_GT(ReadId("busy1") + ReadId("busy2"), 0) << "the writers never met at the mailbox";
    // Each writer's every path ran once, with its own channel: none ran twice in place of another.
    std::multiset<std::pair<unsigned, std::string>> want, got(served.begin(), served.end());
    for (unsigned w : {1u, 2u})
        for (unsigned i = 0; i < kDownloads; ++i)
            want.emplace(w, DownloadPath(w, i));
    EXPECT_TRUE(got == want) << "a download ran with a request another writer had written over";
}

// --- The MIDI loop's owner ---------------------------------------------------------------------

constexpr const char* kLoopStarted = "kxctl.loop.started";

void LoopOutput(const std::string& name)
{
    reg::WriteDword(HKEY_CURRENT_USER, kKxSettingsKey, "NumMidiOutDrv", 1);
    reg::WriteDword(HKEY_CURRENT_USER, kKxSettingsKey, "NumMidiInDrv", 0);
    reg::WriteString(HKEY_CURRENT_USER, kKxSettingsKey, "MidiOutDrv0", name);
}

bool PortOpen(const kx::tagKXGlobal_Objs* block) { return rt::Val(block->ports[0].openCount) != 0; }

// A second connection in another process: its stop of the first one's loop is refused, and
// its start of the running loop changes nothing.
ORBI_TEST_CHILD(kxctl_loop_stopper)
{
    CKx kx;
    if (!kx.IsBound())
        return 2;
    std::ofstream(IdPath("stopper")) << kx.GetId() << '\n';
    const std::uint32_t owner = KxctlLoopOwner();
    if (!kx.IsMidiLoopRunning())
        return 3;
    if (kx.MidiLoop(0) || kx.GetResult() != kKxLoopOwned)
        return 4;
    if (!kx.IsMidiLoopRunning() || !PortOpen(ClientBlock()))
        return 5;
    if (!kx.MidiLoop(1) || KxctlLoopOwner() != owner)
        return 6;
    return 0;
}

// Starts the loop and waits to be killed.
ORBI_TEST_CHILD(kxctl_loop_starter)
{
    CKx kx;
    if (!kx.IsBound() || !kx.MidiLoop(1))
        return 2;
    Signal(kLoopStarted);
    for (;;)
        pause();
}

TEST_F(ConnectionProcesses, OnlyTheLoopsOwnerStopsItAndADeadOwnerIsNone)
{
    Start();
    CKx kx;
    ASSERT_TRUE(kx.IsBound());
    kx::tagKXGlobal_Objs* block = ClientBlock();
    ASSERT_NE(block, nullptr);

    // A start that fails makes no owner.
    LoopOutput("No such MIDI output");
    EXPECT_FALSE(kx.MidiLoop(1));
    EXPECT_NE(kx.GetResult(), 0);
    EXPECT_EQ(KxctlLoopOwner(), 0u);
    EXPECT_FALSE(kx.IsMidiLoopRunning());

    LoopOutput(std::string(kDriverPortName) + "1");
    ASSERT_TRUE(kx.MidiLoop(1)) << kx.GetResult();
    EXPECT_EQ(KxctlLoopOwner(), static_cast<std::uint32_t>(kx.GetId()));
    EXPECT_TRUE(kx.IsMidiLoopRunning());
    EXPECT_TRUE(PortOpen(block)) << "the loop opened the driver's device, which opened engine port 0";

    const pid_t stopper = rt::SpawnChild("kxctl_loop_stopper");
    children.push_back(stopper);
    EXPECT_EQ(Join(stopper), 0);
    EXPECT_NE(ReadId("stopper"), kx.GetId());
    EXPECT_TRUE(kx.IsMidiLoopRunning());
    EXPECT_TRUE(PortOpen(block));
    EXPECT_EQ(KxctlLoopOwner(), static_cast<std::uint32_t>(kx.GetId()));

    EXPECT_TRUE(kx.MidiLoop(0));
    EXPECT_FALSE(kx.IsMidiLoopRunning());
    EXPECT_FALSE(PortOpen(block));
    EXPECT_EQ(KxctlLoopOwner(), 0u);
    EXPECT_TRUE(kx.MidiLoop(0)) << "stopping a stopped loop succeeds";

    // The owner's process is killed: its owner id reads as none, and the loop, which no other
    // process wanted, stops with it and closes the port.
    HANDLE started = CreateEvent(nullptr, FALSE, FALSE, kLoopStarted);
    const pid_t starter = rt::SpawnChild("kxctl_loop_starter");
    children.push_back(starter);
    ASSERT_TRUE(WaitSignal(started));
    CloseHandle(started);
    EXPECT_NE(KxctlLoopOwner(), 0u);
    kill(starter, SIGKILL);
    Join(starter);
    EXPECT_EQ(KxctlLoopOwner(), 0u);
    EXPECT_TRUE(rt::WaitUntil([&] { return !kx.IsMidiLoopRunning(); }, 30000)) << "a dead owner's loop plays on";
    EXPECT_FALSE(PortOpen(block));
    EXPECT_TRUE(kx.MidiLoop(0)) << kx.GetResult();
}

TEST(ConnectionTexts, ErrorTextsAndAConnectionWithoutEngine)
{
    CKx kx;
    EXPECT_FALSE(kx.IsBound());
    EXPECT_EQ(kx.GetLastError(), kKxEngineNotLoaded);
    EXPECT_EQ(kx.GetError(), "System is running properly!");
    EXPECT_EQ(kx.GetCurVoices(), 0);
    EXPECT_EQ(kx.GetChannelLevel(), -1);
    EXPECT_FALSE(kx.SetChannelLevel(1));
    EXPECT_EQ(kx.GetPort(0), nullptr);
    EXPECT_EQ(kx.GetNoteOnBuffer(), nullptr);
    EXPECT_EQ(kx.GetMemoryAllocated(), "0 bytes");
    EXPECT_EQ(kx.GetVersion(), "v7.54.00.00");
    EXPECT_EQ(kx.GetStatus(), "Disabled, Inactive");
    EXPECT_EQ(kx.RegisterNotification(3), 0);
    EXPECT_FALSE(kx.MidiLoop(0) && kx.IsMidiLoopRunning());
}

}  // namespace
