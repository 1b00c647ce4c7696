/*
 * Runs the link library's server in a child process and gives tests the functions to start, pause,
 * stop and question it. The two sides meet through named events, messages posted to the server's
 * thread, and text files in the home directory, which both must resolve alike. The child brings up
 * the host and the driver, publishes its thread id, signals that it is ready, then empties the
 * mailbox as messages arrive. Test commands are answered on the spot; other commands are written
 * to a file and passed to the library's handler.
 */
#include "enginectl/tests/kxctl_server.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <unistd.h>

#include "enginectl/kxctl_state.h"
#include "enginelink/rivlink32.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/khost.h"
#include "platform/midi/midi.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"
#include "testing/child.h"

namespace orbi::testing::kxctl {
namespace {

using namespace orbi::kx;

constexpr UINT kPause = WM_USER + 100;
constexpr UINT kResume = WM_USER + 101;
constexpr const char* kReady = "kxctl.ready";
constexpr const char* kPaused = "kxctl.paused";
constexpr DWORD kWaitMs = 30000;

std::string ServedPath() { return PathJoin(HomeDirectory(), "kxctl-served.txt"); }
std::string DownloadsPath() { return PathJoin(HomeDirectory(), "kxctl-downloads.txt"); }
std::string ThreadPath() { return PathJoin(HomeDirectory(), "kxctl-server-thread.txt"); }

// Gives 0 when the file is missing or holds no number.
DWORD ServerThread()
{
    std::ifstream in(ThreadPath());
    DWORD thread = 0;
    in >> thread;
    return thread;
}

std::uint16_t TestCommand(const Arena& arena, std::uint16_t code, std::uint32_t pointer, bool* handled)
{
    *handled = true;
    switch (code) {
    case kEcho:
        // Pointer 0x12345 keeps its low 15 bits, 0x2345, and answers 0xA345.
        return static_cast<std::uint16_t>(0x8000 | (pointer & 0x7FFF));
    case kPayloadSum: {
        // The payload's size is the first word of the 8 bytes before it. A pointer below 8 would
        // wrap around in the subtraction, so it counts as unreadable.
        const auto* header = pointer >= 8 ? static_cast<const std::uint32_t*>(arena.bytes(pointer - 8, 8)) : nullptr;
        const auto* bytes = header ? static_cast<const std::uint8_t*>(arena.bytes(pointer, header[0])) : nullptr;
        if (!bytes)
            return 0xFFFF;
        // The sum is cut to 16 bits: 300 bytes of 0xFF add up to 0x12AD4 and answer 0x2AD4.
        return static_cast<std::uint16_t>(std::accumulate(bytes, bytes + header[0], 0u) & 0xFFFF);
    }
    case kPayloadBlocks: {
        std::uint16_t n = 0;
        for (const ArenaBlock& b : arena.Blocks())
            n = static_cast<std::uint16_t>(n + (b.tag == MakeTag("Payl") ? 1 : 0));
        return n;
    }
    case kHang:
        // pause() returns after a handled signal, so the loop goes back to sleep.
        for (;;)
            pause();
    default:
        *handled = false;
        return 0;
    }
}

}  // namespace

ORBI_TEST_CHILD(kxctl_server)
{
    MSG msg;
    // Makes the system create this thread's message queue before its id is published; posting to a
    // thread without one fails.
    PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
    WriteQuietStartSettings();
    if (StartRivlinkHost(kRivlinkDrivers, true) != STATUS_SUCCESS)
        return 2;
    tagKXGlobal_Objs* block = InitDriver();
    if (!block)
        return 3;
    KxctlResetSharedState();
    auto* entry = static_cast<RivlinkHandlerEntry*>(kh::TokenTarget(block->mailbox.handlerToken, kRivlinkHandlerToken));
    if (!entry)
        return 4;
    const Arena& arena = kh::HostArena();
    // The MIDI output driver's four devices, as the MIDI loop opens them: each opens its
    // engine port through the station and plays into it.
    std::vector<std::shared_ptr<midi::VirtualMidiOut>> outputs;
    // The lambdas outlive the loop pass, so they capture the port by value. Port 2 opens as
    // 0x020000A0 and is listed under number 3.
    for (DWORD port = 0; port < kPorts; ++port) {
        midi::VirtualMidiOutOptions o;
        o.onOpen = [port] {
            return OpenRiverlinkMidiEx(port << 24 | 0xA0, kOpenStationMode) == 0 ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
        };
        o.onClose = [port] { CloseRiverlinkMidi(port); };
        o.sink = [port](DWORD message) { SendRiverlinkMidiEx(port, message); };
        outputs.push_back(midi::AddVirtualMidiOut(std::string(kDriverPortName) + std::to_string(port + 1), o));
    }
    // The temporary stream closes at the end of the statement, so the id is in the file before
    // kReady is signalled.
    std::ofstream(ThreadPath()) << GetCurrentThreadId() << '\n';
    // Opening truncates both files, so a new server starts with empty records.
    std::ofstream served(ServedPath());
    std::ofstream downloads(DownloadsPath());
    auto serve = [&] {
        KxMailboxServe(arena, *block, [&](std::uint16_t code, std::uint16_t argument, std::uint32_t pointer) {
            bool handled = false;
            const std::uint16_t result = TestCommand(arena, code, pointer, &handled);
            if (handled) {
                if (code != kEchoNothing)
                    block->mailbox.result = kMailboxDone | result;
                return;
            }
            // TestCommand has no case for this code, so it arrives here unhandled and leaves
            // without a result or a record.
            if (code == kEchoNothing)
                return;
            // Recorded before the handler runs, so a command that fails is listed too. The flush
            // lets tests read the line while the server runs or after it was killed.
            served << code << ' ' << argument << ' ' << pointer << std::endl;
            if (code == KXCMD_DOWNLOAD_INSTRUMENT) {
                const tagKXDownloadRequest& r = block->download;
                // The length is bounded by the field, since a path that fills it has no
                // terminator.
                downloads << unsigned{r.channel} << ' ' << std::string(r.path, strnlen(r.path, sizeof r.path)) << std::endl;
            }
            entry->handler(code, argument, pointer);
        });
    };
    Signal(kReady);
    bool paused = false, quit = false;
    while (!quit && GetMessage(&msg, 0, 0, 0) > 0) {
        // Any message wakes the loop to empty the mailbox. This comes before the switch, so
        // commands already waiting are served before a pause or a shutdown takes effect. While
        // paused, WM_KX_SERVICE still reaches the handler.
        if (!paused)
            serve();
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
            // Commands that came in during the pause are taken now rather than at the next
            // message.
            serve();
            break;
        default:
            break;
        }
    }
    served.close();
    CleanupDriver();
    kh::Stop();
    return 0;
}

// Does nothing when no process has created the event, so the waiting side must create it first.
void Signal(const char* name)
{
    if (HANDLE e = OpenEvent(EVENT_ALL_ACCESS, FALSE, name)) {
        SetEvent(e);
        CloseHandle(e);
    }
}

bool WaitSignal(HANDLE event, DWORD ms) { return event && WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }

pid_t StartServer()
{
    // Created before the child is spawned, or its signal could find no event and be lost.
    HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, kReady);
    const pid_t server = SpawnChild("kxctl_server");
    const bool up = server > 0 && WaitSignal(ready, kWaitMs);
    CloseHandle(ready);
    // A child that is not ready in time is killed and reaped, so none is left behind.
    if (!up && server > 0) {
        kill(server, SIGKILL);
        WaitChild(server);
        return -1;
    }
    return server;
}

void KillServer(pid_t server)
{
    // The guard matters: kill() with -1 signals every process it may, and with 0 the caller's own
    // group. TearDown passes -1 when the start failed.
    if (server > 0) {
        kill(server, SIGKILL);
        WaitChild(server);
    }
}

void ServerTest::SetUp()
{
    server = StartServer();
    ASSERT_GT(server, 0);
}

void ServerTest::TearDown() { KillServer(server); }

bool PauseServer()
{
    HANDLE paused = CreateEvent(nullptr, FALSE, FALSE, kPaused);
    // A failed post skips the wait.
    const bool ok = PostThreadMessage(ServerThread(), kPause, 0, 0) && WaitSignal(paused, kWaitMs);
    CloseHandle(paused);
    return ok;
}

// Returns without waiting for the loop to take the message.
void ResumeServer() { PostThreadMessage(ServerThread(), kResume, 0, 0); }

// The message goes to the thread named in the file; the pid serves only to wait for the exit.
int StopServer(pid_t server)
{
    PostThreadMessage(ServerThread(), WM_KX_SHUTDOWN, 0, 0);
    return WaitChild(server);
}

std::vector<std::vector<std::uint32_t>> ServedCommands()
{
    std::ifstream in(ServedPath());
    std::vector<std::vector<std::uint32_t>> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::uint32_t> row;
        std::uint32_t w;
        while (words >> w)
            row.push_back(w);
        out.push_back(row);
    }
    return out;
}

// A path is read as one word, so it must hold no white space.
std::vector<std::pair<unsigned, std::string>> ServedDownloads()
{
    std::ifstream in(DownloadsPath());
    std::vector<std::pair<unsigned, std::string>> out;
    unsigned channel;
    std::string path;
    while (in >> channel >> path)
        out.emplace_back(channel, path);
    return out;
}

// Reads the file anew on each call. Test commands are not recorded, so their count is 0.
std::size_t ServedCount(std::uint32_t code)
{
    std::size_t n = 0;
    for (const auto& row : ServedCommands())
        n += !row.empty() && row[0] == code;
    return n;
}

tagKXGlobal_Objs* ClientBlock()
{
    tagKXGlobal_Objs* block = nullptr;
    if (GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block) != 0)
        return nullptr;
    return block;
}

}  // namespace orbi::testing::kxctl
