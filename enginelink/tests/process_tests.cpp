// The link library between real processes: a server process that runs InitDriver with the
// engine module and the DSP station in its kernel host and serves the mailbox as the
// message server's loop does (through the handler token in the block), and clients in other
// processes: which of them see the engine, the mapped-process count, the mailbox with several
// writers, the server's scheduling around a download, notifications, a client whose server
// dies, and the stop.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_frame.h"
#include "enginelink/rl_priority.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr UINT kPause = WM_USER + 100;   // test controls of the server's loop
constexpr UINT kResume = WM_USER + 101;
constexpr const char* kReady = "rl.ready";
constexpr const char* kPaused = "rl.paused";
constexpr const char* kEarly = "rl.early";
constexpr const char* kGo = "rl.go";
constexpr const char* kPosted = "rl.posted";
constexpr DWORD kWaitMs = 30000;

void Signal(const char* name)
{
    if (HANDLE e = OpenEvent(EVENT_ALL_ACCESS, FALSE, name)) {
        SetEvent(e);
        CloseHandle(e);
    }
}

std::string ServedPath() { return PathJoin(HomeDirectory(), "served.txt"); }

// The message server's loop as the engine link library relies on it: the mailbox first, then
// one queued program change, then the posted message; MessageHandler reached only through
// the token InitDriver left in the block.
ORBI_TEST_CHILD(rl_server)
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
    const Arena& arena = kh::HostArena();
    std::ofstream served(ServedPath());
    auto serve = [&] {
        KxMailboxServe(arena, *block, [&](std::uint16_t code, std::uint16_t argument, std::uint32_t pointer) {
            served << code << ' ' << argument << ' ' << pointer << '\n';
            entry->handler(code, argument, pointer);
        });
    };
    Signal(kReady);
    bool paused = false, quit = false;
    while (!quit && GetMessage(&msg, 0, 0, 0) > 0) {
        if (!paused) {
            serve();
            if (block->programQueueCount != 0)
                entry->handler(WM_KX_SERVICE, KXCMD_SERVICE_PROGRAM_CHANGES, 0);
        }
        switch (msg.message) {
        case WM_KX_SERVICE:
            entry->handler(WM_KX_SERVICE, static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
            break;
        case WM_KX_SHUTDOWN:
            quit = true;
            break;
        case kPause:
            paused = true;
            Signal(kPaused);
            break;
        case kResume:
            paused = false;
            serve();
            break;
        default:
            break;
        }
    }
    served.close();
    if (CleanupDriver() != 1)
        return 5;
    if (rt::ServiceExists("KXWAVE") || rt::ServiceExists("DSPDECK") || kh::DriverLoaded("KXWAVE") ||
        kh::DriverLoaded("DSPDECK"))
        return 6;  // the services are gone
    if (RlSharedFlags() != 0 || IsSynthesizerLoaded() != 0)
        return 7;
    if (CleanupDriver() != 1 || RlSharedFlags() != 0)
        return 8;  // a second clean-up is harmless
    kh::Stop();
    return 0;
}

// What another process reads of the shared state (the sections the server made).
RivlinkSharedState SharedState()
{
    auto* s = static_cast<RivlinkSharedState*>(ipc::OpenDataSection(kSharedSectionName, sizeof(RivlinkSharedState)));
    return s ? *s : RivlinkSharedState{0xFFFFFFFF, 0, 0xFFFFFFFF};
}

DWORD ServerThreadFromTable()
{
    auto* t = static_cast<RlProcessTable*>(ipc::OpenDataSection(kProcessSectionName, sizeof(RlProcessTable)));
    return t ? t->serverThread : 0;
}

// Pauses the server's loop (a paused server takes nothing) and waits until it is.
bool PauseServer(HANDLE paused)
{
    return PostThreadMessage(ServerThreadFromTable(), kPause, 0, 0) && WaitForSingleObject(paused, kWaitMs) == WAIT_OBJECT_0;
}

// --- Clients ---------------------------------------------------------------------------------
ORBI_TEST_CHILD(rl_early)
{
    if (IsSynthesizerLoaded() != 0)
        return 2;
    Signal(kEarly);
    HANDLE go = OpenEvent(EVENT_ALL_ACCESS, FALSE, kGo);
    if (!go || WaitForSingleObject(go, kWaitMs) != WAIT_OBJECT_0)
        return 3;
    // The server is up now, but this process found no engine at its first use.
    if (IsSynthesizerLoaded() != 0 || RlSendCommand(0x800F, 0, 0, false) != 0x12)
        return 4;
    return 0;
}

ORBI_TEST_CHILD(rl_client)
{
    const std::uint32_t expected = static_cast<std::uint32_t>(std::stoul(args.at(0)));
    if (IsSynthesizerLoaded() != 1)
        return 2;
    const RivlinkSharedState s = SharedState();
    if (s.flags != (kSharedDriverLoaded | kSharedEngineUp | kSharedServing))
        return 3;
    if (s.mappedProcesses != expected)
        return 10 + static_cast<int>(s.mappedProcesses);
    return 0;
}

ORBI_TEST_CHILD(rl_none)
{
    return IsSynthesizerLoaded() == 0 && KillMsg() == 0 ? 0 : 2;
}

ORBI_TEST_CHILD(rl_killed)
{
    if (IsSynthesizerLoaded() != 1)
        return 2;
    raise(SIGKILL);
    return 3;
}

ORBI_TEST_CHILD(rl_stopper)
{
    if (IsSynthesizerLoaded() != 1)
        return 2;
    return KillMsg() == 0 && IsSynthesizerLoaded() == 0 ? 0 : 3;
}

ORBI_TEST_CHILD(rl_commands)
{
    if (RlSendCommand(0x800F, 7, 7, false) != 0)
        return 2;
    if (RlSendCommand(KXCMD_FREE_INSTRUMENT, 0, 0x12345, false) != 0x15)
        return 3;  // no record has this handle
    if (RlSendCommand(0x8042, 0, 0, false) != 0)
        return 4;  // outside the table
    return 0;
}

// Posts a command without waiting while the server takes nothing.
ORBI_TEST_CHILD(rl_post_paused)
{
    HANDLE paused = OpenEvent(EVENT_ALL_ACCESS, FALSE, kPaused);
    if (!paused || !PauseServer(paused))
        return 2;
    return RlSendCommand(KXCMD_FREE_INSERT, 5, 1, true) == 0 ? 0 : 3;
}

ORBI_TEST_CHILD(rl_second)
{
    if (IsSynthesizerLoaded() != 1)
        return 4;
    const auto start = std::chrono::steady_clock::now();
    if (RlSendCommand(0x800F, 4242, 4242, false) != 0x12)
        return 2;
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(2) ? 0 : 3;  // at once
}

ORBI_TEST_CHILD(rl_resume)
{
    IsSynthesizerLoaded();
    return PostThreadMessage(ServerThreadFromTable(), kResume, 0, 0) ? 0 : 2;
}

ORBI_TEST_CHILD(rl_writer)
{
    const unsigned index = static_cast<unsigned>(std::stoul(args.at(0)));
    const unsigned count = static_cast<unsigned>(std::stoul(args.at(1)));
    for (unsigned done = 0; done < count;) {
        const auto argument = static_cast<std::uint16_t>(index * 1000 + done);
        const bool free = done % 2 != 0;
        const WORD r = RlSendCommand(free ? KXCMD_FREE_INSTRUMENT : 0x800F, argument, argument * 7u + 3u, false);
        if (r == 0x12) {
            if (!RlServerAlive())
                return 11;
            std::this_thread::yield();
            continue;  // another writer holds the mailbox
        }
        if (r != (free ? 0x15 : 0))
            return 10;  // another command's result
        ++done;
    }
    return 0;
}

// The server's scheduling: SequencerPriority while streaming, exactly restored after a
// download, normal class once streaming stops.
ORBI_TEST_CHILD(rl_priority)
{
    tagKXGlobal_Objs* block = RlBlock();
    if (!block)
        return 2;
    const pid_t server = static_cast<pid_t>(block->mailbox.serverThread);
    const bool privileged = setpriority(PRIO_PROCESS, 0, -1) == 0;
    const std::int32_t settings[] = {8, 0};  // high class, highest thread; real-time class
    for (std::int32_t setting : settings) {
        reg::WriteDword(HKEY_LOCAL_MACHINE, kSynthKey, "SequencerPriority", static_cast<DWORD>(setting));
        const RlSchedState wanted = RlSchedFor(RlSequencerPriority(setting));
        RlStartKXManager();
        if (privileged && !rt::WaitUntil([&] { return RlGetSched(server) == wanted; }))
            return 10 + setting;
        const RlSchedState before = RlGetSched(server);
        if (RlSendCommand(KXCMD_DOWNLOAD_INSTRUMENT, 0, 0, false) != 0x100)  // no file named
            return 3;
        if (!(RlGetSched(server) == before))
            return 4;
    }
    RlStopKXManager();
    const RlSchedState normal = RlSchedFor({RlClass::Normal, kThreadNormal});
    if (privileged && !rt::WaitUntil([&] { return RlGetSched(server) == normal; }))
        return 5;
    return 0;
}

ORBI_TEST_CHILD(rl_notify)
{
    tagKXGlobal_Objs* block = RlBlock();
    if (!block)
        return 2;
    block->waveManager.notifyWindows[3] = static_cast<std::uint32_t>(std::stoul(args.at(0)));
    std::atomic_ref<std::uint32_t> status(block->waveManager.dwStatus);
    status.fetch_and(~kWmNotify);
    RlStartKXManager();  // notifications off: nothing goes out
    status.fetch_or(kWmNotify);
    RlStopKXManager();
    return 0;
}

ORBI_TEST_CHILD(rl_waiter)
{
    tagKXGlobal_Objs* block = RlBlock();
    HANDLE paused = OpenEvent(EVENT_ALL_ACCESS, FALSE, kPaused);
    if (!block || !paused || !PauseServer(paused))
        return 2;
    std::thread watch([block] {
        if (rt::WaitUntil([block] { return block->mailbox.command != 0; }, kWaitMs))
            Signal(kPosted);
    });
    const auto start = std::chrono::steady_clock::now();
    const WORD r = RlSendCommand(0x800F, 1, 1, false);  // the server is killed meanwhile
    const auto waited = std::chrono::steady_clock::now() - start;
    watch.join();
    if (r != 0x12)
        return 3;
    if (waited > std::chrono::seconds(5))
        return 4;  // well before the mailbox's own bound of 10 s
    return IsSynthesizerLoaded() == 0 && RlSendCommand(0x800F, 0, 0, false) == 0x12 ? 0 : 5;
}

// --- Tests -------------------------------------------------------------------------------------
class RivlinkProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::WriteQuietStartSettings();
        ready = CreateEvent(nullptr, FALSE, FALSE, kReady);
        paused = CreateEvent(nullptr, FALSE, FALSE, kPaused);
        ASSERT_TRUE(ready && paused);
    }
    void TearDown() override
    {
        if (server > 0) {
            kill(server, SIGKILL);
            rt::WaitChild(server);
        }
        CloseHandle(ready);
        CloseHandle(paused);
    }
    void StartServer()
    {
        server = rt::SpawnChild("rl_server", {rt::kRivlinkDrivers});
        ASSERT_GT(server, 0);
        ASSERT_EQ(WaitForSingleObject(ready, kWaitMs), WAIT_OBJECT_0);
    }
    // Stops the server through KillMsg in a client; its exit code (0: everything was unloaded).
    int StopServer()
    {
        EXPECT_EQ(rt::RunChild("rl_stopper"), 0);
        const int rc = rt::WaitChild(server);
        server = -1;
        return rc;
    }
    std::vector<std::vector<std::uint32_t>> Served()
    {
        std::ifstream in(ServedPath());
        std::vector<std::vector<std::uint32_t>> lines;
        std::uint32_t code, argument, pointer;
        while (in >> code >> argument >> pointer)
            lines.push_back({code, argument, pointer});
        return lines;
    }

    HANDLE ready = nullptr;
    HANDLE paused = nullptr;
    pid_t server = -1;
};

TEST_F(RivlinkProcesses, OnlyClientsStartedAfterTheServerSeeTheEngineAndTheCountStaysRight)
{
    HANDLE early = CreateEvent(nullptr, FALSE, FALSE, kEarly);
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, kGo);
    const pid_t before = rt::SpawnChild("rl_early");
    ASSERT_GT(before, 0);
    ASSERT_EQ(WaitForSingleObject(early, kWaitMs), WAIT_OBJECT_0);

    StartServer();
    const RivlinkSharedState s = SharedState();
    EXPECT_EQ(s.flags, 0x7u);  // engine service loaded, engine up, serving
    EXPECT_EQ(s.mappedProcesses, 0u);  // the server's own mapping is not counted
    EXPECT_EQ(rt::RunChild("rl_client", {"1"}), 0);
    SetEvent(go);
    EXPECT_EQ(rt::WaitChild(before), 0);

    // A client killed while it has the block mapped never detaches; the next one counts right.
    EXPECT_EQ(rt::RunChild("rl_killed"), 128 + SIGKILL);
    EXPECT_EQ(rt::RunChild("rl_client", {"1"}), 0);
    EXPECT_EQ(SharedState().mappedProcesses, 0u) << "clients that ended left the count";

    EXPECT_EQ(StopServer(), 0);
    EXPECT_EQ(SharedState().flags, 0u);
    EXPECT_EQ(rt::RunChild("rl_none"), 0);  // no engine after the stop
    CloseHandle(early);
    CloseHandle(go);
}

TEST_F(RivlinkProcesses, TheMailboxServesWritersInOtherProcessesOneAtATime)
{
    StartServer();
    EXPECT_EQ(rt::RunChild("rl_commands"), 0);

    // A command that waits in the mailbox makes every other writer busy, and nothing of theirs runs.
    EXPECT_EQ(rt::RunChild("rl_post_paused"), 0);
    EXPECT_EQ(rt::RunChild("rl_second"), 0);
    EXPECT_EQ(rt::RunChild("rl_resume"), 0);

    constexpr unsigned kWriters = 4, kEach = 200;
    std::vector<pid_t> writers;
    for (unsigned i = 1; i <= kWriters; ++i)
        writers.push_back(rt::SpawnChild("rl_writer", {std::to_string(i), std::to_string(kEach)}));
    for (pid_t w : writers)
        EXPECT_EQ(rt::WaitChild(w), 0);
    EXPECT_EQ(StopServer(), 0);

    const auto served = Served();
    std::set<std::uint32_t> arguments;
    bool paused = false, second = false;
    for (const auto& s : served) {
        if (s[1] == 4242)
            second = true;
        if (s[0] == KXCMD_FREE_INSERT && s[1] == 5 && s[2] == 1)
            paused = true;
        if (s[1] >= 1000 && s[1] < 1000 * (kWriters + 1)) {
            EXPECT_EQ(s[2], s[1] * 7 + 3) << "a command with another writer's pointer";
            EXPECT_EQ(s[0], (s[1] % 2) ? KXCMD_FREE_INSTRUMENT & 0xFFFF : 0x800Fu);
            EXPECT_TRUE(arguments.insert(s[1]).second) << "served twice: " << s[1];
        }
    }
    EXPECT_EQ(arguments.size(), kWriters * kEach);
    EXPECT_TRUE(paused) << "the waiting command ran once the server went on";
    EXPECT_FALSE(second) << "the busy writer's command never ran";
}

TEST_F(RivlinkProcesses, TheServersPriorityIsRestoredExactlyAfterADownload)
{
    StartServer();
    EXPECT_EQ(rt::RunChild("rl_priority"), 0);
    EXPECT_EQ(StopServer(), 0);
}

TEST_F(RivlinkProcesses, NoNotificationGoesOutWhileNotificationsAreOff)
{
    auto window = ipc::WindowEndpoint::Create();
    ASSERT_TRUE(window);
    StartServer();
    EXPECT_EQ(rt::RunChild("rl_notify", {std::to_string(window->id())}), 0);
    MSG msg;
    ASSERT_TRUE(rt::WaitUntil([&] { return window->Receive(&msg); }));
    EXPECT_EQ(msg.message, WM_KX_NOTIFY);
    EXPECT_EQ(msg.wParam, KXN_ENGINE_STATE);
    EXPECT_EQ(msg.lParam, 0) << "the start's notification went out while they were off";
    EXPECT_FALSE(window->Receive(&msg));
    EXPECT_EQ(StopServer(), 0);
}

TEST_F(RivlinkProcesses, AClientWhoseServerDiesStopsWaitingAndSeesNoEngine)
{
    HANDLE posted = CreateEvent(nullptr, FALSE, FALSE, kPosted);
    StartServer();
    const pid_t waiter = rt::SpawnChild("rl_waiter");
    ASSERT_GT(waiter, 0);
    ASSERT_EQ(WaitForSingleObject(posted, kWaitMs), WAIT_OBJECT_0);
    kill(server, SIGKILL);
    EXPECT_EQ(rt::WaitChild(server), 128 + SIGKILL);
    server = -1;
    EXPECT_EQ(rt::WaitChild(waiter), 0);
    CloseHandle(posted);
}

}  // namespace
