// The message server as a real process (testing/msgpump_fixture.h) with clients in other
// processes: a second start, the crash guard, the start's tries and their log lines, the
// mailbox and the program-change queue as the loop serves them, the stop by message and by
// signal with nothing left behind, a refused handler token, a missing link library, peers of
// another user, the output card chosen on the command line, and the installed server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/midi/midi_ring.h"
#include "enginectl/kx_connection.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_midi.h"
#include "enginelink/rl_state.h"
#include "platform/audio/audio.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "shared/dspdeck_requests.h"
#include "shared/kx_mailbox.h"
#include "shared/kxctl_shared.h"
#include "shared/kx_requests.h"
#include "testing/build_paths.h"
#include "testing/debian_package.h"
#include "testing/child.h"
#include "testing/desktop_exec.h"
#include "testing/jack_fixture.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/sanitized.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr const char* kSynthKey = "SOFTWARE\\Halden\\Kestrel\\Settings";
constexpr DWORD kAbsent = 0xA5A5A5A5;
const std::string kFaultsProgram = std::string(MSGPUMP_FAULTS_DIR) + "/Msgpump32";
const std::string kNoLinkProgram = std::string(MSGPUMP_NOLINK_DIR) + "/Msgpump32";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string LogText() { return ReadFile(PathJoin(WindowsDirectory(), "crvdiag.log")); }
std::string Calls() { return ReadFile(PathJoin(HomeDirectory(), "rivlink-calls.txt")); }
DWORD Synth(const char* value) { return reg::ReadDword(HKEY_LOCAL_MACHINE, kSynthKey, value, kAbsent); }

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What a stopped server left in the runtime folder: sockets, message queues, objects a
// live process holds, or shared flags that still say an engine is up. Empty when nothing.
std::string LeftBehind()
{
    std::string left;
    for (const std::string& name : rt::RuntimeEntries()) {
        const bool socketOrQueue = name.size() > 5 && (name.ends_with(".sock") || name.ends_with(".q"));
        if (socketOrQueue || name.find("tmp") != std::string::npos)
            left += name + " ";
    }
    if (rt::RuntimeObjectsHeld())
        left += "(a named object is still held) ";
    const std::string flags = ReadFile(PathJoin(RuntimeDirectory(), "section-RivlinkSharedState"));
    if (flags.size() >= 4 && (flags[0] != 0 || flags[1] != 0))
        left += "(the shared flags say the engine is up)";
    return left;
}

// --- Clients ----------------------------------------------------------------------------------
// One command there and back.
ORBI_TEST_CHILD(mp_roundtrip)
{
    if (IsSynthesizerLoaded() != 1)
        return 2;
    return rl::RlSendCommand(0x800F, 1, 2, false) == 0 ? 0 : 3;
}

KxMailboxWait WakeServer(tagKXGlobal_Objs* block)
{
    KxMailboxWait wait;
    wait.wake = [block] { PostThreadMessage(block->mailbox.serverThread, WM_KX_SERVICE, KXCMD_MAILBOX_WAKE, 0); };
    return wait;
}

// The result dword as the server leaves it for a command whose handler stores nothing, and
// both dwords after a command that nobody waits for.
ORBI_TEST_CHILD(mp_mailbox)
{
    tagKXGlobal_Objs* block = rl::RlBlock();
    Arena* arena = rl::RlThisProcess().arena;
    if (!block || !arena)
        return 2;
    const KxMailboxReply waited = KxMailboxSend(*arena, *block, 0x800F, 7, 9, false, WakeServer(block));
    if (waited.status != 0)
        return 3;
    if (waited.result != kMailboxDone)
        return 4;
    const KxMailboxReply posted = KxMailboxSend(*arena, *block, 0x8042, 0, 0, true, WakeServer(block));
    if (posted.status != 0)
        return 5;
    if (!rt::WaitUntil([&] { return !KxMailboxPending(*arena, *block); }, 30000))
        return 6;  // never taken
    return block->mailbox.command == 0 && block->mailbox.result == 0 ? 0 : 7;
}

// Five program changes queued, then one message at a time.
ORBI_TEST_CHILD(mp_program_changes)
{
    tagKXGlobal_Objs* block = rl::RlBlock();
    if (!block)
        return 2;
    Arena* arena = rl::RlThisProcess().arena;
    if (!arena)
        return 2;
    const DWORD server = block->mailbox.serverThread;
    // Queued as the queue's writer does, but without its wake-up messages.
    if (const ArenaLock l = arena->LockFor(kKxMutexProgramQueue, 10000); l == ArenaLock::Busy || l == ArenaLock::Failed)
        return 6;
    const std::uint32_t start = block->programQueueWrite;
    for (std::uint32_t i = 0; i < 5; ++i) {
        const tagKXProgramChange entry{0xC0, i, 10 + i, 0};
        std::memcpy(&block->programQueue[(start + i) % kProgramQueueEntries], &entry, sizeof entry);
    }
    block->programQueueWrite = (start + 5) % kProgramQueueEntries;
    block->programQueueCount = 5;
    arena->Unlock(kKxMutexProgramQueue);
    const auto count = [block] { return rl::RlQueuedProgramChanges(*block); };
    for (std::uint32_t left = 4;; --left) {
        if (!PostThreadMessage(server, WM_KX_SERVICE, 0x4002, 0))  // a message that does nothing itself
            return 3;
        if (!rt::WaitUntil([&] { return count() == left; }, 30000))
            return 10 + static_cast<int>(count());
        // A pass with a mailbox command services no program change: the count stays.
        if (rl::RlSendCommand(0x800F, 0, 0, false) != 0)
            return 4;
        if (count() != left)
            return 20 + static_cast<int>(count());
        if (left == 0)
            break;
    }
    const std::uint32_t read = block->programQueueRead;  // by value: the field is packed
    return read == (start + 5) % kProgramQueueEntries ? 0 : 5;
}

// The system's shutdown request from a client.
ORBI_TEST_CHILD(mp_killmsg)
{
    if (IsSynthesizerLoaded() != 1)
        return 2;
    return KillMsg() == 0 ? 0 : 3;
}

// A writer killed after it posted, while it holds the mailbox.
ORBI_TEST_CHILD(mp_killed_writer)
{
    tagKXGlobal_Objs* block = rl::RlBlock();
    Arena* arena = rl::RlThisProcess().arena;
    if (!block || !arena)
        return 2;
    KxMailboxWait wait = WakeServer(block);
    const auto wake = wait.wake;
    wait.wake = [wake] {
        wake();
        raise(SIGKILL);
    };
    KxMailboxSend(*arena, *block, 0x800F, 0, 0, false, wait);
    return 3;
}

// A client playing a burst on port 0 (which it opens through the DSP station): it says when
// it is well into the burst, then plays on until it is killed.
ORBI_TEST_CHILD(mp_midi_burst)
{
    if (IsSynthesizerLoaded() != 1)
        return 2;
    if (OpenRiverlinkMidiEx(64, kOpenStationMode) != 0)
        return 3;
    HANDLE going = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(0).c_str());
    if (!going)
        return 4;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (unsigned n = 0; std::chrono::steady_clock::now() < end; ++n) {
        const DWORD key = 24 + n % 80;
        SendRiverlinkMidi(0, 0x90 | (n % 16), key, 100);
        SendRiverlinkMidi(0, 0xB0 | (n % 16), 7, n % 128);
        SendRiverlinkMidi(0, 0x80 | (n % 16), key, 0);
        if (n == 1000)
            SetEvent(going);
    }
    return 5;  // never killed
}

// The client after a killed one: its port opens (the killed one's was closed for it), the ring
// takes every event and drains, the mailbox answers.
ORBI_TEST_CHILD(mp_midi_after)
{
    if (IsSynthesizerLoaded() != 1)
        return 2;
    tagKXGlobal_Objs* block = rl::RlBlock();
    Arena* arena = rl::RlThisProcess().arena;
    if (!block || !arena)
        return 2;
    if (OpenRiverlinkMidiEx(64, kOpenStationMode) != 0)
        return 8;
    const auto drained = [&] { return KxMidiRingPending(*block) == 0; };
    if (!rt::WaitUntil(drained, 30000))
        return 3;  // the engine no longer reads the ring
    const std::uint32_t refused = KxMidiRefusedCount(*arena);
    for (DWORD i = 0; i < 100; ++i) {
        if (SendRiverlinkMidi(0, 0x90, 40 + i % 40, 90) != 0 || SendRiverlinkMidi(0, 0x80, 40 + i % 40, 0) != 0)
            return 4;
    }
    if (KxMidiRefusedCount(*arena) != refused)
        return 5;  // an event was refused: the dead writer's lock or a torn index
    if (!rt::WaitUntil(drained, 30000))
        return 6;
    if (CloseRiverlinkMidi(0) != 0)
        return 9;
    return rl::RlSendCommand(0x800F, 0, 0, false) == 0 ? 0 : 7;
}

// Another user's process: cannot post into the server's queue, ring its doorbell, or be
// served by its kernel host.
ORBI_TEST_CHILD(mp_foreign)
{
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        return 10;
    const std::string dir = args.at(0), thread = args.at(1);
    const std::string ring = dir + "/thread-" + thread + ".q";
    if (access(ring.c_str(), F_OK) != 0)
        return 2;  // the queue must be there for this to mean anything
    if (open(ring.c_str(), O_RDWR) >= 0 || errno != EACCES)
        return 3;
    const auto connectTo = [](const std::string& path, int type) {
        const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    };
    if (connectTo(dir + "/thread-" + thread + ".sock", SOCK_DGRAM) >= 0 || errno != EACCES)
        return 4;
    // The host's socket is open to everyone here: the peer's uid is what must stop it.
    const int host = connectTo(dir + "/khost.sock", SOCK_SEQPACKET);
    if (host < 0)
        return 5;
    char frame[256];
    for (;;) {
        pollfd p{host, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1)
            return 6;  // still connected: admitted
        const ssize_t n = recv(host, frame, sizeof frame, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return 0;  // the host hung up on it
        if (n < 0)
            return 7;
    }
}

// Opens and closes a port that renders through the DSP station: its output runs meanwhile
// (until the WAV card named by the argument has written a second, when there is one).
ORBI_TEST_CHILD(mp_station_port)
{
    HANDLE device = CreateFile(kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return 2;
    KxPortRequest in{0, kOpenStationMode};
    std::uint32_t status = 0xDEAD;
    ULONG_PTR info = 0;
    if (!NT_SUCCESS(devio::Control(device, IOCTL_KX_OPEN_PORT, &in, sizeof in, &status, 4, &info)) || status != 0)
        return 3;
    const bool playing = args.empty() || rt::WaitUntil([&] { return rt::WavCardBytes(args.at(0)) > 44 + 44100; }, 30000);
    devio::Control(device, IOCTL_KX_CLOSE_PORT, &in, sizeof in, &status, 4, &info);
    CloseHandle(device);
    return playing ? 0 : 4;
}

// Holds a port open, sending nothing: sets the first event once it is open and closes it
// when the second is set. With an Orb file and a third event as further arguments, the file's
// first instrument is loaded onto channel 0 and plays note 60, held, once the third is set.
ORBI_TEST_CHILD(mp_idle_port)
{
    if (IsSynthesizerLoaded() != 1)
        return 2;
    HANDLE opened = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(0).c_str());
    HANDLE done = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(1).c_str());
    if (!opened || !done)
        return 3;
    const bool note = args.size() > 2;
    const std::unique_ptr<CKx> engine = note ? std::make_unique<CKx>() : nullptr;
    if (note && !engine->DownloadInstrument(args.at(2), 0, 0))
        return 6;
    if (OpenRiverlinkMidiEx(64, kOpenStationMode) != 0)
        return 4;
    SetEvent(opened);
    if (note) {
        HANDLE play = OpenEvent(EVENT_ALL_ACCESS, FALSE, args.at(3).c_str());
        if (!play || WaitForSingleObject(play, 600000) != WAIT_OBJECT_0 || SendRiverlinkMidi(0, 0x90, 60, 120) != 0)
            return 7;
    }
    const bool told = WaitForSingleObject(done, 600000) == WAIT_OBJECT_0;
    CloseRiverlinkMidi(0);
    return told ? 0 : 5;
}

// Answers 0 when the engine control library's shared state it opens is the fresh one of a
// server's start, 1 when it is a used one.
ORBI_TEST_CHILD(mp_kxctl_state)
{
    auto* shared = static_cast<kxctl::KxctlSharedState*>(
        ipc::OpenDataSection(kxctl::kKxctlSectionName, sizeof(kxctl::KxctlSharedState)));
    if (!shared)
        return 2;
    return shared->nextId == 1 && shared->loopOwner == 0 && shared->liveConnections == 0 ? 0 : 1;
}

// --- Tests ---------------------------------------------------------------------------------------
class MsgpumpServerTest : public ::testing::Test {
protected:
    // Waits (bounded) until the server's output says `text` after its first `from` bytes.
    bool Said(const std::string& text, std::size_t from)
    {
        return rt::WaitUntil([&] { return server.Output().find(text, from) != std::string::npos; }, 60000);
    }

    rt::MsgpumpServer server;
};

constexpr int kBackMs = 30000;  // a card finding JACK again; the bound only stops a wait for nothing
constexpr float kNoteLevel = 0.002f;  // of full scale: a note's samples above it, the dither (1 LSB) far below

// A stop that ended (the caller checks its exit code; the fixture bounds it) without waiting
// out the bound for a driver still in use. Its time depends on the machine's load: printed only.
void ExpectAStopThatWaitedForNothing(double seconds)
{
    std::fprintf(stderr, "the stop took %.2f s\n", seconds);
    const std::string log = LogText();
    EXPECT_EQ(log.find("is still in use: the stop did not wait longer"), std::string::npos) << log;
}

TEST_F(MsgpumpServerTest, ASecondStartEndsAtOnceAndLeavesTheFirstUntouched)
{
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("mp_roundtrip"), 0);
    const std::string log = LogText();
    ASSERT_NE(log, "");

    rt::MsgpumpOptions second;
    second.startSettings = false;
    const rt::MsgpumpRun run = rt::RunMsgpump(second);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("already runs"), std::string::npos) << run.output;

    EXPECT_EQ(LogText(), log) << "the second start touched the log";
    EXPECT_EQ(rt::RunChild("mp_roundtrip"), 0);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(LeftBehind(), "");
}

TEST_F(MsgpumpServerTest, TheStartMakesTheControlLibrarysSharedStateAnew)
{
    // A state used by an earlier run, kept alive by a process that still has it open.
    auto* used = static_cast<kxctl::KxctlSharedState*>(
        ipc::OpenDataSection(kxctl::kKxctlSectionName, sizeof(kxctl::KxctlSharedState)));
    ASSERT_NE(used, nullptr);
    used->nextId = 77;
    used->loopOwner = 76;
    used->liveConnections = 3;
    ASSERT_EQ(rt::RunChild("mp_kxctl_state"), 1);

    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("mp_kxctl_state"), 0);
    EXPECT_EQ(used->nextId, 77u) << "a process that had it open keeps its old state";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(MsgpumpServerTest, TheStopByMessageOrSignalCleansUpOnceAndLeavesNothing)
{
    const struct {
        const char* name;
        std::optional<rt::MsgpumpStop> how;  // none: KillMsg in a client
    } cases[] = {
        {"KillMsg", std::nullopt},
        {"WM_KX_SHUTDOWN", rt::MsgpumpStop::ShutdownMessage},
        {"SIGTERM", rt::MsgpumpStop::Terminate},
        {"SIGINT", rt::MsgpumpStop::Interrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(PathJoin(HomeDirectory(), "rivlink-calls.txt").c_str());
        rt::MsgpumpServer s;
        rt::MsgpumpOptions options;
        options.program = kFaultsProgram;
        ASSERT_TRUE(s.Start(options)) << s.Output();
        EXPECT_EQ(rt::RunChild("mp_roundtrip"), 0);
        if (c.how) {
            EXPECT_EQ(s.Stop(*c.how), 0) << s.Output();
        } else {
            EXPECT_EQ(rt::RunChild("mp_killmsg"), 0);
            EXPECT_EQ(s.Wait(), 0) << s.Output();
        }
        EXPECT_EQ(Calls(), "InitDriver 1\nCleanupDriver\n");
        EXPECT_EQ(Synth("LoadingDrivers"), 0u);
        EXPECT_EQ(LeftBehind(), "");
        EXPECT_NE(s.Output().find("Msgpump32: stopped"), std::string::npos) << s.Output();
    }
}

TEST_F(MsgpumpServerTest, TheCrashGuardAsksAfterADriverLoadThatNeverCameBack)
{
    rt::WriteMsgpumpStartSettings();
    ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, kSynthKey, "LoadingDrivers", 1));
    const std::string question =
        "Msgpump32: [OrbiStudio System Warning!] Your system has recovered from a serious error.\n Would you like "
        "to disable all drivers associated with the Orbi technology?\n";

    // Yes: nothing is loaded, and the next start asks again.
    for (int start = 0; start < 2; ++start) {
        rt::MsgpumpOptions yes;
        yes.program = kFaultsProgram;
        yes.args = {"--crash-answer=yes"};
        const rt::MsgpumpRun run = rt::RunMsgpump(yes);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(question + "Msgpump32: answered Yes\n"), std::string::npos) << run.output;
        EXPECT_EQ(Calls(), "") << "the drivers were loaded";
        EXPECT_EQ(Synth("LoadingDrivers"), 1u);
        EXPECT_EQ(LogText(), "");
    }

    // No (also the answer without the option): the server starts; the guard is cleared.
    ASSERT_TRUE(server.Start({.program = kFaultsProgram})) << server.Output();
    EXPECT_NE(server.Output().find(question + "Msgpump32: answered No\n"), std::string::npos) << server.Output();
    EXPECT_EQ(Synth("LoadingDrivers"), 0u);
    EXPECT_EQ(rt::RunChild("mp_roundtrip"), 0);
    EXPECT_EQ(server.Stop(), 0);

    // Cleared: the next start does not ask.
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(server.Output().find("System Warning"), std::string::npos) << server.Output();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(MsgpumpServerTest, WithoutTheSynthKeyTheCrashGuardWritesNothing)
{
    rt::WriteMsgpumpStartSettings();
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, kSynthKey), ERROR_SUCCESS);
    rt::MsgpumpOptions options;
    options.startSettings = false;
    options.program = kFaultsProgram;
    ASSERT_TRUE(server.Start(options)) << server.Output();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(Calls(), "InitDriver none\nCleanupDriver\n");
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSynthKey, 0, KEY_READ, &key), ERROR_SUCCESS) << "the key was made";
}

TEST_F(MsgpumpServerTest, TheStartIsTriedUpToMaxInitializationTriesAndLogged)
{
    const struct {
        int fails;
        DWORD tries;
        bool serves;
        int calls;
        const char* line;  // the server's log line, or null for none
    } cases[] = {
        {0, 4, true, 1, nullptr},
        {2, 4, true, 3, "System succeeded, but it took 3 tries. \r\n"},
        {4, 4, false, 4, "System failed on all 4 tries. \r\n"},
        {1, 1, false, 1, nullptr},
        {0, 0, false, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("fails " + std::to_string(c.fails) + " of " + std::to_string(c.tries));
        rt::WriteMsgpumpStartSettings();
        ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, kSynthKey, "MaxInitializationTries", c.tries));
        std::remove(PathJoin(HomeDirectory(), "rivlink-calls.txt").c_str());
        std::ofstream(PathJoin(WindowsDirectory(), "crvdiag.log")) << "a line of an earlier start\r\n";

        rt::MsgpumpServer s;
        rt::MsgpumpOptions options;
        options.program = kFaultsProgram;
        options.env = {"ORBI_FAULT_INIT_FAILS=" + std::to_string(c.fails)};
        EXPECT_EQ(s.Start(options), c.serves) << s.Output();
        std::string expected;
        for (int i = 0; i < c.calls; ++i)
            expected += "InitDriver 1\n";  // LoadingDrivers set before the first try
        if (c.serves) {
            EXPECT_EQ(Calls(), expected);
            EXPECT_EQ(rt::RunChild("mp_roundtrip"), 0);
            EXPECT_EQ(s.Stop(), 0);
            expected += "CleanupDriver\n";
        } else {
            EXPECT_EQ(s.exitCode(), 1) << "a start that failed says so: " << s.Output();
        }
        EXPECT_EQ(Calls(), expected);
        EXPECT_EQ(Synth("LoadingDrivers"), 0u) << "cleared after the tries";
        const std::string log = LogText();
        EXPECT_EQ(log.find("earlier start"), std::string::npos) << "the log of the earlier start stayed";
        EXPECT_EQ(Count(log, "tries. \r\n"), c.line ? 1u : 0u) << log;
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        EXPECT_EQ(LeftBehind(), "");
    }
}

TEST_F(MsgpumpServerTest, AHandlerTokenOfAnotherKindIsRefusedAndTheEngineStopped)
{
    rt::MsgpumpOptions options;
    options.program = kFaultsProgram;
    options.env = {"ORBI_FAULT_HANDLER_TOKEN=1"};
    const rt::MsgpumpRun run = rt::RunMsgpump(options);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(Calls(), "InitDriver 1\nCleanupDriver\n");
    EXPECT_NE(LogText().find("is not the engine link library's; refused.\r\n"), std::string::npos) << LogText();
    EXPECT_EQ(LeftBehind(), "");
}

TEST_F(MsgpumpServerTest, WithoutTheLinkLibraryTheServerEndsAndLeavesTheCrashGuardAlone)
{
    rt::WriteMsgpumpStartSettings();
    std::ofstream(PathJoin(WindowsDirectory(), "crvdiag.log")) << "a line of an earlier start\r\n";
    rt::MsgpumpOptions options;
    options.program = kNoLinkProgram;
    const rt::MsgpumpRun run = rt::RunMsgpump(options);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("cannot load"), std::string::npos) << run.output;
    EXPECT_EQ(Synth("LoadingDrivers"), kAbsent);
    EXPECT_EQ(LogText(), "") << "the log is deleted before the library is loaded; nothing is written";
    EXPECT_EQ(LeftBehind(), "");
}

TEST_F(MsgpumpServerTest, AMailboxCommandWithoutResultCompletesDoneAndANoWaitOneLeavesBothDwordsZero)
{
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("mp_mailbox"), 0);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(MsgpumpServerTest, QueuedProgramChangesAreServicedOnePerPassAndNeverBesideACommand)
{
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("mp_program_changes"), 0);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(MsgpumpServerTest, AWriterKilledWhileItHoldsTheMailboxLeavesTheServerServing)
{
    ASSERT_TRUE(server.Start()) << server.Output();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rt::RunChild("mp_killed_writer"), 128 + SIGKILL);
        EXPECT_EQ(rt::RunChild("mp_roundtrip"), 0);
    }
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(LeftBehind(), "");
}

TEST_F(MsgpumpServerTest, AClientKilledInAMidiBurstLeavesTheRingAndTheMailboxServing)
{
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string name = "mp.burst";
    HANDLE going = CreateEvent(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(going, nullptr);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("burst " + std::to_string(i));
        ResetEvent(going);
        const pid_t burst = rt::SpawnChild("mp_midi_burst", {name});
        ASSERT_GT(burst, 0);
        const bool inBurst = WaitForSingleObject(going, 30000) == WAIT_OBJECT_0;
        kill(burst, SIGKILL);
        EXPECT_EQ(rt::WaitChild(burst), 128 + SIGKILL);
        ASSERT_TRUE(inBurst);
        EXPECT_EQ(rt::RunChild("mp_midi_after"), 0);
    }
    CloseHandle(going);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(LeftBehind(), "");
}

TEST_F(MsgpumpServerTest, APeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dropping to another uid needs root";
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string run = RuntimeDirectory();
    const std::string root = PathFolder(run);
    const std::string host = run + "/khost.sock";
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chmod(run.c_str(), 0711), 0);
    ASSERT_EQ(chmod(host.c_str(), 0666), 0);
    const int rc = rt::RunChild("mp_foreign", {run, std::to_string(server.thread())});
    chmod(host.c_str(), 0600);
    chmod(run.c_str(), 0700);
    chmod(root.c_str(), 0700);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rt::RunChild("mp_roundtrip"), 0) << "the server still serves its own user";
    EXPECT_EQ(server.Stop(), 0);
}

// A small file of /proc; empty when its process or thread ended while it was read.
std::string ReadProcFile(const std::string& path)
{
    char buffer[1024] = {};
    FILE* file = std::fopen(path.c_str(), "r");
    const std::size_t got = file ? std::fread(buffer, 1, sizeof buffer - 1, file) : 0;
    if (file)
        std::fclose(file);
    return std::string(buffer, got);
}

// The CPU time (user and system, seconds) of a process's threads: the card's thread that
// renders (platform/audio's kCardThreadName) apart from all the others.
struct CpuTimes {
    double card = 0, rest = 0;
    std::string threads;  // each thread's name and ticks, for a failure's message
};

CpuTimes ReadCpuTimes(pid_t pid)
{
    CpuTimes t;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        std::string comm = ReadProcFile(entry.path().string() + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        const std::string stat = ReadProcFile(entry.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        std::istringstream fields(close == std::string::npos || close + 2 > stat.size() ? "" : stat.substr(close + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::stoull(field);
        (comm == audio::kCardThreadName ? t.card : t.rest) += static_cast<double>(ticks) / tick;
        t.threads += comm + "(" + entry.path().filename().string() + ")=" + std::to_string(ticks) + " ";
    }
    return t;
}

constexpr const char* kPlayEvent = "mp.idle.play";

// Runs `during` while a client holds a port open and sends nothing, or, with an Orb file
// `noteFrom`, plays a held note of it from when PlayTheNote is called (mp_idle_port); false when
// the port never opened or the client failed.
bool WithAnIdlePort(const std::function<void()>& during, const std::string& noteFrom = {})
{
    HANDLE opened = CreateEvent(nullptr, TRUE, FALSE, "mp.idle.opened");
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, "mp.idle.done");
    HANDLE play = CreateEvent(nullptr, TRUE, FALSE, kPlayEvent);
    std::vector<std::string> args = {"mp.idle.opened", "mp.idle.done"};
    if (!noteFrom.empty())
        args.insert(args.end(), {noteFrom, kPlayEvent});
    const pid_t client = opened && done && play ? rt::SpawnChild("mp_idle_port", args) : -1;
    const bool open = client > 0 && WaitForSingleObject(opened, 60000) == WAIT_OBJECT_0;
    if (open)
        during();
    if (done)
        SetEvent(done);
    if (play)
        SetEvent(play);  // a client that never played is not left waiting
    const bool ended = client > 0 && rt::WaitChild(client) == 0;
    for (HANDLE event : {opened, done, play})
        if (event)
            CloseHandle(event);
    return open && ended;
}

// An ALSA configuration whose default device is listed before the null card and writes what
// it plays to the file `played`: the environment entry that gives it to the message server, or
// "" without alsa.conf (libasound2-data).
std::string AlsaDefaultListedFirst(const std::string& played)
{
    const std::string alsaConf = rt::DebianPackageFile("libasound2-data", "/alsa.conf");
    if (alsaConf.empty())
        return {};
    const std::string ownConf = PathJoin(HomeDirectory(), "asound.conf");
    std::ofstream(ownConf) << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << played
                           << "\"\n  format \"raw\"\n  hint { show on description \"ALSA default\" }\n}\n";
    return "ALSA_CONFIG_PATH=" + alsaConf + ":" + ownConf;
}

void PlayTheNote()
{
    HANDLE play = OpenEvent(EVENT_ALL_ACCESS, FALSE, kPlayEvent);
    ASSERT_TRUE(play && SetEvent(play));
    CloseHandle(play);
}

// The at-rest bounds are for the product's build. Instrumented for the sanitizers the same
// work costs several times the CPU (the start's tail inside the window above all), so there
// they are widened by this factor: a loop that never waits still takes a whole core.
const double kInstrumentedCost = orbi::testing::SanitizedBuild() ? 3 : 1;

// What the server's threads used over one minute, as a share of one core.
CpuTimes UsedOverAMinute(pid_t pid)
{
    const CpuTimes before = ReadCpuTimes(pid);
    std::this_thread::sleep_for(std::chrono::seconds(60));  // the window measured, not a wait
    CpuTimes after = ReadCpuTimes(pid);
    after.card = (after.card - before.card) / 60;
    after.rest = (after.rest - before.rest) / 60;
    return after;
}

// A fresh system (no synth settings key, the default backup-read budget) on the null card:
// the server sleeps at rest, alone and with a client holding a port open and sending nothing.
// With the port open the card's thread renders the engine's silence (and dither) for the
// card; it is bounded apart, loosely (a thread that spins takes a whole core). The two are
// tests of their own, so that their minutes run side by side.
class MsgpumpAtRestTest : public MsgpumpServerTest {
protected:
    void SetUp() override
    {
        reg::WriteDword(HKEY_CURRENT_USER, "SOFTWARE\\Halden\\Riverlink", "AlertUser", 1);
        reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "ScopeOn", 0);
        reg::WriteDword(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Settings", "LoadDriverDelayMSec", 2000);
        rt::MsgpumpOptions options;
        options.startSettings = false;
        options.args = {"--output=null"};
        ASSERT_TRUE(server.Start(options)) << server.Output();
        HKEY key = nullptr;
        ASSERT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSynthKey, 0, KEY_READ, &key), ERROR_SUCCESS) << "not a fresh system";
    }
};

TEST_F(MsgpumpAtRestTest, AloneTheServerUsesUnderOnePercentOfACore)
{
    const CpuTimes alone = UsedOverAMinute(server.pid());
    EXPECT_LT(alone.rest + alone.card, 0.01 * kInstrumentedCost) << "of a core, with no client; threads: " << alone.threads;
    std::printf("at rest: %.2f %% of a core alone\n", 100 * (alone.rest + alone.card));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(MsgpumpAtRestTest, WithAnIdlePortOpenTheServerUsesUnderOnePercentOfACoreBesidesTheCard)
{
    CpuTimes withPort{1, 1, {}};
    ASSERT_TRUE(WithAnIdlePort([&] { withPort = UsedOverAMinute(server.pid()); }));
    EXPECT_LT(withPort.rest, 0.01 * kInstrumentedCost)
        << "of a core, with a client holding an idle port; threads: " << withPort.threads;
    EXPECT_GT(withPort.card, 0) << "the card rendered nothing; threads: " << withPort.threads;
    EXPECT_LT(withPort.card, 0.05 * kInstrumentedCost) << "of a core for the card's silence; threads: " << withPort.threads;
    std::printf("at rest with an idle port: %.2f %% of a core (the card's thread %.2f %%)\n", 100 * withPort.rest,
                100 * withPort.card);
    EXPECT_EQ(server.Stop(), 0);
}

// The chosen output is kept by name: found wherever the list puts it, and when its card is
// gone the best one present plays and the server says so (the WAV card, index 1 here, would
// refuse to open without a file).
TEST_F(MsgpumpServerTest, TheStoredOutputIsFoundByNameAndOneThatIsGoneFallsBackToTheBestCard)
{
    const struct {
        const char* name;
        const char* device;
        const char* said;
    } cases[] = {
        {"Null output", "", "sound goes to \"Null output\" (output 0"},
        {"A card unplugged", "hw:9,0", "the stored output \"A card unplugged\" is gone: sound goes to \"Null output\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rt::WriteMsgpumpStartSettings();
        reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, 1);
        reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputNamedIndex, 1);
        reg::WriteString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputName, c.name);
        reg::WriteString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputDevice, c.device);
        rt::MsgpumpServer one;
        ASSERT_TRUE(one.Start({.startSettings = false})) << one.Output();
        EXPECT_NE(one.Output().find(c.said), std::string::npos) << one.Output();
        EXPECT_EQ(rt::RunChild("mp_station_port"), 0) << one.Output();
        EXPECT_EQ(one.Stop(), 0);
        const bool gone = c.device[0] != 0;
        if (gone) {
            EXPECT_NE(one.Output().find("Dspdeck: the stored output \"A card unplugged\" on hw:9,0 is gone; sound goes to "
                                        "\"Null output\""),
                      std::string::npos)
                << one.Output();
        }
        // Found, the choice is named again at its new place; gone, it waits for its card.
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputName, ""), c.name);
        EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, kAbsent), gone ? 1u : 0u);
    }
}

// The children of a process that have ended and wait to be collected.
std::vector<pid_t> Zombies(pid_t parent)
{
    std::vector<pid_t> zombies;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadProcFile(entry.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 > stat.size())
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent && state == "Z")
            zombies.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return zombies;
}

// A start removes the message queue files of threads that no longer run (a killed server's),
// keeping those of live ones; a bridge that ends by itself (no sequencer here) is collected
// at once and its end said.
TEST_F(MsgpumpServerTest, AStartClearsDeadQueuesAndABridgeThatEndsIsCollected)
{
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string base = PathJoin(RuntimeDirectory(), "thread-");
    const std::vector<std::string> deadFiles = {base + std::to_string(dead) + ".q", base + std::to_string(dead) + ".sock",
                                                base + std::to_string(dead) + ".q.tmp1"};
    const std::string live = base + std::to_string(getpid()) + ".q.tmp1";
    for (const std::string& f : deadFiles)
        std::ofstream(f) << "left";
    std::ofstream(live) << "kept";
    ASSERT_TRUE(server.Start()) << server.Output();
    for (const std::string& f : deadFiles)
        EXPECT_NE(access(f.c_str(), F_OK), 0) << f << " stayed";
    EXPECT_EQ(access(live.c_str(), F_OK), 0) << "a live thread's file went";
    std::remove(live.c_str());
    EXPECT_NE(LogText().find("removed 3 files of message queues"), std::string::npos) << LogText();

    if (access("/dev/snd/seq", F_OK) != 0) {
        EXPECT_TRUE(rt::WaitUntil([&] { return server.Output().find("orbimidi-seq ended") != std::string::npos; }, 30000))
            << server.Output();
        EXPECT_TRUE(rt::WaitUntil([&] { return Zombies(server.pid()).empty(); }, 30000)) << "the bridge was not collected";
    }
    EXPECT_EQ(server.Stop(), 0);
}

// A JACK server of the test's own at 48 kHz, and the hardware settings' 44.1 kHz: chosen with
// --output=jack, the card plays at the server's rate without any setting, and its sound
// reaches the server's ports.
TEST_F(MsgpumpServerTest, TheJackCardPlaysAtTheServersRateWithoutASetting)
{
    const rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}})) << server.Output();
    ASSERT_NE(server.Output().find("sound goes to \"JACK\""), std::string::npos) << server.Output();
    // The engine's dither sounds on the card's first port: a second of it.
    bool heard = false;
    ASSERT_TRUE(WithAnIdlePort([&] { heard = jack.WaitSound("Orbi:out_1", 48000); })) << server.Output();
    EXPECT_TRUE(heard) << server.Output();
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputSampleRate, kAbsent), 48000u);
    EXPECT_EQ(server.Stop(), 0);
}

// While a client holds a port and does nothing: a new JACK period restarts the card at it,
// and a JACK server that stops is said to be gone (sound goes to a card present meanwhile)
// and found again when it comes back; the sound returns each time without the client.
TEST_F(MsgpumpServerTest, TheJackCardComesBackAfterAPeriodChangeAndAServerRestart)
{
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}})) << server.Output();
    bool heard = false, afterPeriod = false, afterRestart = false;
    std::string restarted;
    std::size_t stopped = 0;
    ASSERT_TRUE(WithAnIdlePort([&] {
        heard = jack.WaitSound("Orbi:out_1", 48000);
        ASSERT_TRUE(jack.SetBufferSize(512));
        afterPeriod = jack.WaitSound("Orbi:out_1", 48000);
        stopped = server.Output().size();
        jack.Stop();
        ASSERT_TRUE(Said("JACK: the card is gone", stopped)) << server.Output();
        ASSERT_TRUE(Said("the stored output \"JACK\" is gone; sound goes to", stopped)) << server.Output();
        restarted = jack.StartAgain();
        if (restarted.empty())
            afterRestart = jack.WaitSound("Orbi:out_1", 48000);
    })) << server.Output();
    EXPECT_TRUE(heard) << server.Output();
    EXPECT_TRUE(afterPeriod) << "silent after the period changed; " << server.Output();
    EXPECT_EQ(restarted, "");
    EXPECT_TRUE(afterRestart) << "silent after the JACK server came back; " << server.Output();
    // Once for the server's end (a loaded machine may have made the restart at the period
    // change fall back too, said before it).
    const std::string out = server.Output();
    const std::string gone = "the stored output \"JACK\" is gone";
    EXPECT_EQ(out.find(gone, stopped), out.rfind(gone)) << "said more than once: " << out;
    EXPECT_EQ(server.Stop(), 0);
}

// A JACK server that stops and comes back at a period the card cannot play: the server says
// why instead of staying silent about it, and the sound comes back once the period can be
// played.
TEST_F(MsgpumpServerTest, AJackServerBackAtAPeriodTheCardCannotPlayIsSaidWhy)
{
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}})) << server.Output();
    bool heard = false, why = false, back = false;
    std::string restarted;
    ASSERT_TRUE(WithAnIdlePort([&] {
        heard = jack.WaitSound("Orbi:out_1", 4800);
        const std::size_t before = server.Output().size();
        jack.Stop();
        ASSERT_TRUE(Said("the stored output \"JACK\" is gone; sound goes to", before)) << server.Output();
        restarted = jack.StartAgain(1000);
        why = Said("cannot be played: the JACK server's period of 1000 frames is not a power of two", before);
        if (restarted.empty() && jack.SetBufferSize(512))
            back = jack.WaitSound("Orbi:out_1", 4800);
    })) << server.Output();
    EXPECT_TRUE(heard) << server.Output();
    EXPECT_EQ(restarted, "");
    EXPECT_TRUE(why) << server.Output();
    EXPECT_TRUE(back) << "silent on the JACK ports once the period could be played; " << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// A JACK server restarted while a client holds a port, and the card's start on its return
// answered only after its bound (as on a loaded machine): sound goes on on a card present
// meanwhile, JACK is said to be gone once, and the sound comes back to the JACK ports; the
// server stops.
TEST_F(MsgpumpServerTest, AJackStartNotAnsweredInTimeComesBackToJack)
{
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    // The server's own start is the first; the start on JACK's return the second.
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}, .env = {"ORBI_FAULT_JACK_SLOW=start:2"}})) << server.Output();
    bool heard = false, late = false, back = false;
    std::string restarted;
    ASSERT_TRUE(WithAnIdlePort([&] {
        heard = jack.WaitSound("Orbi:out_1", 4800);
        const std::size_t before = server.Output().size();
        jack.Stop();
        ASSERT_TRUE(Said("the stored output \"JACK\" is gone; sound goes to", before)) << server.Output();
        restarted = jack.StartAgain();
        late = Said("JACK: the JACK server does not answer in time", before);
        back = jack.WaitSound("Orbi:out_1", 4800);
    })) << server.Output();
    EXPECT_TRUE(heard) << server.Output();
    EXPECT_EQ(restarted, "");
    EXPECT_TRUE(late) << server.Output();
    EXPECT_TRUE(back) << "silent on the JACK ports after a start not answered in time; " << server.Output();
    const std::string out = server.Output();
    const std::string gone = "the stored output \"JACK\" is gone";
    EXPECT_EQ(out.find(gone), out.rfind(gone)) << "said more than once: " << out;
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
    ExpectAStopThatWaitedForNothing(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count());
}

// A JACK server that answers the station's first look at the cards only after its bound (as on
// a loaded machine) when the server starts with --output=jack: JACK stays the choice, and its
// card plays once a later look finds it.
TEST_F(MsgpumpServerTest, AJackServerThatAnswersTheStartsLookLateStaysTheChoice)
{
    const rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}, .env = {"ORBI_FAULT_JACK_SLOW=probe:1"}})) << server.Output();
    EXPECT_NE(server.Output().find("sound goes to \"JACK\" once its server answers the station"), std::string::npos)
        << server.Output();
    bool heard = false;
    ASSERT_TRUE(WithAnIdlePort([&] { heard = jack.WaitSound("Orbi:out_1", 4800, kBackMs); })) << server.Output();
    EXPECT_TRUE(heard) << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// Msgpump32 started before its JACK server, with --output=jack and then again (the server of
// a session's start) with JACK as the stored choice: JACK stays the choice, the null card
// stands in while a client holds a port, though ALSA's default device is listed first (no card
// of ours takes a device the server may want), and once the server runs the card joins it and
// a note reaches its ports.
TEST_F(MsgpumpServerTest, AJackServerStartedAfterTheMessageServerIsJoined)
{
    rt::JackServer jack(48000, 256, false);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    const std::string alsaPlayed = PathJoin(HomeDirectory(), "default.raw");
    const std::string alsaDefault = AlsaDefaultListedFirst(alsaPlayed);
    ASSERT_FALSE(alsaDefault.empty()) << "no alsa.conf (libasound2-data)";
    const std::string sine = PathJoin(HomeDirectory(), "sine.orb");
    ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(100), sine));
    // ALSA's default device is output 0, the null card output 1.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* said;
    } starts[] = {
        {"--output=jack", {"--output=jack"},
         "sound goes to \"JACK\" once a JACK server runs (none answers now); until then \"Null output\" (output 1 of"},
        {"the stored choice", {},
         "sound goes to \"JACK\", as the hardware settings choose, once a JACK server answers; until then "
         "\"Null output\" (output 1 of"},
    };
    bool first = true;
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        rt::MsgpumpServer msgpump;
        ASSERT_TRUE(msgpump.Start(
            {.args = start.args, .env = {alsaDefault}, .startSettings = first}))
            << msgpump.Output();
        first = false;
        EXPECT_NE(msgpump.Output().find(start.said), std::string::npos) << msgpump.Output();
        bool standIn = false, rendered = false, heard = false;
        std::string started = "not started";
        ASSERT_TRUE(WithAnIdlePort([&] {
            standIn = rt::WaitUntil([&] {
                return msgpump.Output().find("the stored output \"JACK\" is gone; sound goes to \"Null output\"") !=
                       std::string::npos;
            }, 60000);
            started = jack.StartAgain();
            // The card plays the engine's render there (its dither), then a note played from
            // then on reaches the port, well above the dither.
            if (started.empty() && (rendered = jack.WaitSound("Orbi:out_1", 4800, kBackMs))) {
                PlayTheNote();
                heard = jack.WaitSound("Orbi:out_1", 4800, kBackMs, kNoteLevel);
            }
        }, sine)) << msgpump.Output();
        EXPECT_TRUE(standIn) << msgpump.Output();
        EXPECT_EQ(started, "");
        EXPECT_TRUE(rendered) << "nothing rendered on Orbi:out_1 once the JACK server ran; " << msgpump.Output();
        EXPECT_TRUE(heard) << "the note did not reach Orbi:out_1; " << msgpump.Output();
        EXPECT_EQ(msgpump.Stop(), 0) << msgpump.Output();
        jack.Stop();
        std::error_code error;
        const auto alsaBytes = std::filesystem::file_size(alsaPlayed, error);
        EXPECT_TRUE(error || alsaBytes == 0) << "ALSA's default device played " << alsaBytes << " bytes";
    }
}

// A JACK server killed while the message server plays to it leaves its socket file behind:
// nobody runs there, so the null card stands in, though ALSA's default device is listed first
// (a card of ours on it would keep the server from opening that device when it starts again),
// and the card joins the server once it runs again.
TEST_F(MsgpumpServerTest, AJackServerKilledLeavesTheNullCardStandingIn)
{
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    const std::string alsaPlayed = PathJoin(HomeDirectory(), "default.raw");
    const std::string alsaDefault = AlsaDefaultListedFirst(alsaPlayed);
    ASSERT_FALSE(alsaDefault.empty()) << "no alsa.conf (libasound2-data)";
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}, .env = {alsaDefault}}))
        << server.Output();
    bool heard = false, standIn = false, back = false;
    std::string started = "not started";
    ASSERT_TRUE(WithAnIdlePort([&] {
        heard = jack.WaitSound("Orbi:out_1", 4800, kBackMs);
        const std::size_t before = server.Output().size();
        kill(jack.pid(), SIGKILL);
        standIn = Said("the stored output \"JACK\" is gone; sound goes to", before) &&
                  server.Output().find("sound goes to \"Null output\"", before) != std::string::npos;
        started = jack.StartAgain();
        back = started.empty() && jack.WaitSound("Orbi:out_1", 4800, kBackMs);
    })) << server.Output();
    EXPECT_TRUE(heard) << server.Output();
    EXPECT_TRUE(standIn) << server.Output();
    EXPECT_EQ(started, "");
    EXPECT_TRUE(back) << "nothing on Orbi:out_1 once the JACK server ran again; " << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
    std::error_code error;
    const auto alsaBytes = std::filesystem::file_size(alsaPlayed, error);
    EXPECT_TRUE(error || alsaBytes == 0) << "ALSA's default device played " << alsaBytes << " bytes";
}

// A card chosen to stand in while a JACK server runs but does not answer the station's looks in
// time (ALSA's default device, listed first) gives way to the null card once that server stops:
// it would keep the server from opening that device when it starts again.
TEST_F(MsgpumpServerTest, ACardStandingInForAJackServerThatStopsGivesWayToTheNullCard)
{
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    const std::string alsaDefault = AlsaDefaultListedFirst(PathJoin(HomeDirectory(), "default.raw"));
    ASSERT_FALSE(alsaDefault.empty()) << "no alsa.conf (libasound2-data)";
    // Every look at the server from the output start on answers late (each costs the bound of a
    // libjack call): the server is not joined before the test stops it.
    std::string slow = "probe:2";
    for (int n = 3; n <= 60; ++n)
        slow += ",probe:" + std::to_string(n);
    ASSERT_TRUE(server.Start({.args = {"--output=jack"},
                              .env = {alsaDefault, "ORBI_FAULT_JACK_SLOW=" + slow}}))
        << server.Output();
    bool alsa = false, gaveWay = false;
    ASSERT_TRUE(WithAnIdlePort([&] {
        alsa = Said("sound goes to \"ALSA default\"", 0);
        const std::size_t before = server.Output().size();
        jack.Stop();
        gaveWay = Said("no JACK server runs any more; sound goes to \"Null output\"", before) &&
                  Said("Dspdeck: ALSA default: stopped after", before);
    })) << server.Output();
    EXPECT_TRUE(alsa) << server.Output();
    EXPECT_TRUE(gaveWay) << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// Another JACK client holds the card's name when the message server starts: sound goes to a
// card present meanwhile, saying why, and once the name is free the card comes back under it,
// its ports where a patchbay expects them. Looks at the server that do not answer in time or
// get no client meanwhile (a loaded machine; the parameter's fault makes one so) change nothing.
class MsgpumpJackNameTest : public MsgpumpServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MsgpumpJackNameTest, TheJackCardPlaysUnderItsOwnNameOnceAnotherClientLetsGoOfIt)
{
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    rt::JackClientName other("Orbi");
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}, .env = {GetParam()}})) << server.Output();
    const std::string held = "another JACK client is named \"Orbi\"";
    bool said = false, back = false;
    std::size_t saidTimes = 0;
    ASSERT_TRUE(WithAnIdlePort([&] {
        said = rt::WaitUntil([&] { return server.Output().find(held) != std::string::npos; }, 30000);
        // While the name stays taken the server waits for it: it neither says so again and
        // again nor stops and starts the card sound goes to meanwhile at every look.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const std::string out = server.Output();
        for (std::size_t at = out.find("another JACK client is named"); at != std::string::npos;
             at = out.find("another JACK client is named", at + 1))
            ++saidTimes;
        other.Release();
        back = jack.WaitSound("Orbi:out_1", 4800);
    })) << server.Output();
    EXPECT_TRUE(said) << server.Output();
    // Where sound goes meanwhile is said with the reason, unless a late look at the start
    // listed no JACK card (its own open then says why).
    const std::string out = server.Output();
    if (out.find("does not answer in time") == std::string::npos) {
        EXPECT_NE(out.find("the stored output \"JACK\" cannot play: " + held + "; sound goes to"), std::string::npos) << out;
    }
    EXPECT_LE(saidTimes, 3u) << server.Output();
    EXPECT_TRUE(back) << "no sound on Orbi:out_1 once the name was free; " << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// A look at the server (while the name is held) and a look for the name that do not answer in
// time; a look for the name that gets no client.
INSTANTIATE_TEST_SUITE_P(Jack, MsgpumpJackNameTest,
                         ::testing::Values("ORBI_FAULT_JACK_SLOW=", "ORBI_FAULT_JACK_SLOW=probe:5",
                                           "ORBI_FAULT_JACK_SLOW=look:2", "ORBI_FAULT_JACK_NO_CLIENT=look:2"),
                         [](const auto& info) {
                             const std::string fault = info.param;
                             if (fault.ends_with("="))
                                 return std::string("LooksInTime");
                             if (fault.find("NO_CLIENT") != std::string::npos)
                                 return std::string("ANameLookGetsNoClient");
                             if (fault.ends_with("look:2"))
                                 return std::string("ANameLookLate");
                             return std::string("AServerLookLate");
                         });

// A JACK period the card cannot play (not a power of two) while a client holds a port: sound
// goes to a card present meanwhile, and the server says why instead of saying JACK is gone.
TEST_F(MsgpumpServerTest, AJackPeriodTheCardCannotPlayIsSaidAsSuch)
{
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}})) << server.Output();
    const std::string why = "the stored output \"JACK\" cannot play: the JACK server's period of 1000 frames is "
                            "not a power of two; sound goes to";
    bool said = false;
    ASSERT_TRUE(WithAnIdlePort([&] {
        ASSERT_TRUE(jack.SetBufferSize(1000));
        said = rt::WaitUntil([&] { return server.Output().find(why) != std::string::npos; }, 30000);
    })) << server.Output();
    EXPECT_TRUE(said) << server.Output();
    EXPECT_EQ(server.Output().find("\"JACK\" is gone"), std::string::npos) << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// The end of a child, waited for at most `ms`: its exit status, -1 when it has not ended.
int ChildEndWithin(pid_t pid, int ms)
{
    int status = 0;
    if (!rt::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Five JACK restarts back to back. While a client holds a port, the card's sound comes back on
// the JACK ports after the last restart. With no port held, ports opened and closed meanwhile
// (each open starts the output, listing the cards as the server restarts) return. Either way
// the server stops afterwards without waiting out a driver's bound.
class MsgpumpJackBurstTest : public MsgpumpServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MsgpumpJackBurstTest, JackComesBackAndTheServerStopsAfterQuickRestarts)
{
    const bool holdPort = GetParam();
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}})) << server.Output();
    std::vector<std::string> restarts;
    double burstSeconds = 0;
    // Five restarts, each stopping the jackd the last one started; the last one waits for its
    // jackd to answer. With a port held they come 700 ms apart, long enough for the card to be
    // finding each new jackd when the next restart stops it; without one, 300 ms apart.
    const auto burst = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 4; ++i) {
            restarts.push_back(jack.RestartNow());
            std::this_thread::sleep_for(std::chrono::milliseconds(holdPort ? 700 : 300));
        }
        burstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        restarts.push_back(jack.RestartNow(true));
    };
    bool heard = false, back = false;
    std::vector<int> opens;
    if (holdPort) {
        ASSERT_TRUE(WithAnIdlePort([&] {
            heard = jack.WaitSound("Orbi:out_1", 4800);
            burst();
            back = jack.WaitSound("Orbi:out_1", 4800, kBackMs);
        })) << server.Output();
        EXPECT_TRUE(heard) << server.Output();
        EXPECT_TRUE(back) << "no sound on the JACK ports after the burst; " << server.Output();
    } else {
        std::atomic<bool> done{false};
        std::thread opener([&] {
            while (!done.load()) {
                const pid_t port = rt::SpawnChild("mp_station_port");
                const int rc = port > 0 ? ChildEndWithin(port, 30000) : -3;
                if (rc == -1)
                    ::kill(port, SIGKILL);
                opens.push_back(rc);
                if (rc != 0)
                    break;
            }
        });
        burst();
        done.store(true);
        opener.join();
        ASSERT_FALSE(opens.empty());
        for (int rc : opens)
            EXPECT_EQ(rc, 0) << "a port open and close during the burst (-1: it never returned); " << server.Output();
    }
    for (const std::string& r : restarts)
        EXPECT_EQ(r, "") << "jackd did not start again";
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
    std::fprintf(stderr, "the fifth restart %.2f s after the first, %zu port opens meanwhile; the stop took %.2f s\n", burstSeconds,
                 opens.size(), stopSeconds);
    ExpectAStopThatWaitedForNothing(stopSeconds);
}

INSTANTIATE_TEST_SUITE_P(Jack, MsgpumpJackBurstTest, ::testing::Values(true, false), [](const auto& info) {
    return info.param ? std::string("PortHeld") : std::string("PortsOpenedMeanwhile");
});

// A JACK server that stops answering (its jackd stopped) before a port opens: the open, which
// lists the cards while it holds the engine's control lock, returns with sound on a card
// present meanwhile, and the server stops.
TEST_F(MsgpumpServerTest, APortOpenWhileJackDoesNotAnswerReturnsAndTheServerStops)
{
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}})) << server.Output();
    ASSERT_EQ(::kill(jack.pid(), SIGSTOP), 0);
    const pid_t port = rt::SpawnChild("mp_station_port");
    const int opened = port > 0 ? ChildEndWithin(port, 30000) : -3;
    if (opened == -1)
        ::kill(port, SIGKILL);
    const auto stopAt = std::chrono::steady_clock::now();
    const int stopped = server.Stop();
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
    ::kill(jack.pid(), SIGCONT);
    EXPECT_EQ(opened, 0) << "the port open (-1: it never returned); " << server.Output();
    EXPECT_EQ(stopped, 0) << server.Output();
    ExpectAStopThatWaitedForNothing(stopSeconds);
}

// A JACK server that stops answering (its jackd stopped) while a client holds a port that
// sounds on it, then, by the case: the port is closed (the card stops and closes under it), the
// server is stopped with the port held, or jackd is killed and started again (sound comes back
// on its ports). A port close returns, and the server stops.
enum class WhileJackHangs { ClosePort, StopServer, RestartJack };

class MsgpumpJackHangTest : public MsgpumpServerTest, public ::testing::WithParamInterface<WhileJackHangs> {};

TEST_P(MsgpumpJackHangTest, NoJackCallHoldsAPortCloseOrAStop)
{
    const WhileJackHangs what = GetParam();
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    ASSERT_TRUE(server.Start({.args = {"--output=jack"}})) << server.Output();
    HANDLE opened = CreateEvent(nullptr, TRUE, FALSE, "mp.hang.opened");
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, "mp.hang.done");
    ASSERT_TRUE(opened && done);
    const pid_t client = rt::SpawnChild("mp_idle_port", {"mp.hang.opened", "mp.hang.done"});
    ASSERT_GT(client, 0);
    ASSERT_EQ(WaitForSingleObject(opened, 60000), WAIT_OBJECT_0) << server.Output();
    EXPECT_TRUE(jack.WaitSound("Orbi:out_1", 4800)) << server.Output();
    const pid_t jackd = jack.pid();
    ASSERT_EQ(::kill(jackd, SIGSTOP), 0);
    int closed = -2;  // the client's end: -2 not asked yet, -1 not ended within the bound
    bool back = true;
    if (what == WhileJackHangs::ClosePort) {
        SetEvent(done);
        closed = ChildEndWithin(client, 10000);
    } else if (what == WhileJackHangs::RestartJack) {
        ::kill(jackd, SIGKILL);
        EXPECT_EQ(jack.RestartNow(true), "");
        back = jack.WaitSound("Orbi:out_1", 4800, kBackMs);
    }
    const auto stopAt = std::chrono::steady_clock::now();
    const int stopped = server.Stop();
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
    if (what != WhileJackHangs::RestartJack)
        ::kill(jackd, SIGCONT);
    if (closed == -2) {
        SetEvent(done);
        closed = ChildEndWithin(client, 30000);
    }
    if (closed == -1) {
        ::kill(client, SIGKILL);
        ChildEndWithin(client, 30000);
    }
    CloseHandle(opened);
    CloseHandle(done);
    if (what == WhileJackHangs::ClosePort) {
        EXPECT_EQ(closed, 0) << "the port close (-1: it never returned); " << server.Output();
    }
    EXPECT_TRUE(back) << "no sound on the JACK ports after jackd's restart; " << server.Output();
    EXPECT_EQ(stopped, 0) << server.Output();
    ExpectAStopThatWaitedForNothing(stopSeconds);
}

INSTANTIATE_TEST_SUITE_P(Jack, MsgpumpJackHangTest,
                         ::testing::Values(WhileJackHangs::ClosePort, WhileJackHangs::StopServer, WhileJackHangs::RestartJack),
                         [](const auto& info) {
                             switch (info.param) {
                             case WhileJackHangs::ClosePort:
                                 return std::string("PortClosed");
                             case WhileJackHangs::StopServer:
                                 return std::string("ServerStopped");
                             default:
                                 return std::string("JackRestarted");
                             }
                         });

// The station's outputs by name, through its requests.
std::vector<std::string> StationOutputs()
{
    std::vector<std::string> names;
    HANDLE station = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (station == INVALID_HANDLE_VALUE)
        return names;
    ULONG_PTR info = 0;
    std::uint32_t in[2] = {DSPDECK_CMD_GET_DEVICE_COUNT, 0};
    tagDspdeckDeviceCount count{};
    devio::Control(station, IOCTL_DSPDECK_COMMAND, in, sizeof in, &count, sizeof count, &info);
    for (std::uint32_t i = 0; i < count.outputs; ++i) {
        in[0] = DSPDECK_CMD_GET_DEVICE_CAPS;
        in[1] = i;
        std::vector<char> caps(kDspdeckCapsBytes, 0);
        devio::Control(station, IOCTL_DSPDECK_COMMAND, in, sizeof in, caps.data(), kDspdeckCapsBytes, &info);
        names.emplace_back(caps.data());
    }
    CloseHandle(station);
    return names;
}

// A JACK server started after the message server is offered from the next output start on.
TEST_F(MsgpumpServerTest, ACardThatAppearsAfterTheStartIsListedAtTheNextOutputStart)
{
    rt::JackServer jack(48000, 256);
    if (!jack.problem().empty())
        GTEST_SKIP() << jack.problem();
    jack.Stop();  // its name stays the default server of the processes started from here
    ASSERT_TRUE(server.Start({.args = {"--output=null"}})) << server.Output();
    const auto listed = [](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), audio::kJackCardName) != names.end();
    };
    const std::vector<std::string> first = StationOutputs();
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(listed(first));
    ASSERT_EQ(jack.StartAgain(), "");
    ASSERT_TRUE(WithAnIdlePort([] {})) << server.Output();
    EXPECT_TRUE(listed(StationOutputs())) << server.Output();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(MsgpumpServerTest, TheCommandLineChoosesTheNullCardAsRunSystemDoesAndSigintStopsIt)
{
    rt::MsgpumpOptions options;
    options.args = {"--output=null"};
    ASSERT_TRUE(server.Start(options)) << server.Output();
    const std::string out = server.Output();
    const std::string said = "Msgpump32: sound goes to \"Null output\" (output ";
    const std::size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    const DWORD index = static_cast<DWORD>(std::stoul(out.substr(at + said.size())));
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, kAbsent), index);
    EXPECT_NE(out.find("Msgpump32: serving"), std::string::npos) << out;
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::Interrupt), 0);
    EXPECT_NE(server.Output().find("SIGINT: stopping"), std::string::npos) << server.Output();
}

TEST_F(MsgpumpServerTest, TheFixturesServerPlaysToTheWavCard)
{
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "out.wav");
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_NE(server.Output().find("sound goes to \"WAV file\""), std::string::npos) << server.Output();
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetWaveCardFile, ""), file);
    // Two outputs, one after the other: the second keeps the first's file and writes the next
    // number, and the server's log names each file.
    EXPECT_EQ(rt::RunChild("mp_station_port", {file}), 0);
    EXPECT_EQ(rt::RunChild("mp_station_port", {file}), 0);
    EXPECT_EQ(server.Stop(), 0);
    const std::string first = ReadFile(file), second = PathJoin(folder, "out-2.wav");
    EXPECT_NE(server.Output().find("the WAV card writes " + file + "\n"), std::string::npos) << server.Output();
    EXPECT_NE(server.Output().find("the WAV card writes " + second + "\n"), std::string::npos) << server.Output();
    for (const std::string& wav : {first, ReadFile(second)}) {
        ASSERT_GT(wav.size(), 44u + 44100u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 4), "WAVE");
        // The engine's dither (+-1) and nothing else: the card played what the engine rendered.
        int peak = 0;
        std::size_t dithered = 0;
        for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
            const int v = static_cast<std::int16_t>(static_cast<unsigned char>(wav[i]) | static_cast<unsigned char>(wav[i + 1]) << 8);
            peak = std::max(peak, std::abs(v));
            dithered += v != 0;
        }
        EXPECT_EQ(peak, 1);
        EXPECT_GT(dithered, 1000u);
    }
}

// A server killed while its WAV card plays leaves the take unfinished beside the card's file;
// the next start completes it under the name it was writing (its sizes from the whole frames
// there, a torn last frame left out), says so, and the next take goes beside it. A take of a
// process still running stays as it is.
TEST_F(MsgpumpServerTest, AKilledServersWavTakeIsCompletedByTheNextStartAndNothingIsOverwritten)
{
    const std::string folder = PathJoin(HomeDirectory(), "killed-take");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = PathJoin(folder, "out.wav");
    const std::string running = PathJoin(folder, ".orbi-take-" + std::to_string(getpid()) + "-0-out.wav");
    std::ofstream(running, std::ios::binary) << std::string(100, 'x');

    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    HANDLE opened = CreateEvent(nullptr, TRUE, FALSE, "mp.take.opened");
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, "mp.take.done");
    ASSERT_TRUE(opened && done);
    const pid_t client = rt::SpawnChild("mp_idle_port", {"mp.take.opened", "mp.take.done"});
    ASSERT_EQ(WaitForSingleObject(opened, 60000), WAIT_OBJECT_0) << server.Output();
    ASSERT_TRUE(rt::WaitWavCardWrote(file, 3 * 65536)) << server.Output();
    kill(server.pid(), SIGKILL);
    server.Wait();
    SetEvent(done);
    rt::WaitChild(client);
    CloseHandle(opened);
    CloseHandle(done);

    // The unfinished take, with a torn frame at its end.
    std::string take;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(".orbi-", 0) == 0 && e.path().string() != running)
            take = e.path().string();
    ASSERT_NE(take, "") << "the killed server's card left no file";
    const std::string written = ReadFile(take);
    ASSERT_GE(written.size(), 44u + 3 * 65536);
    std::ofstream(take, std::ios::binary | std::ios::app) << "abc";

    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_NE(server.Output().find("is complete as " + file + "\n"), std::string::npos) << server.Output();
    EXPECT_EQ(rt::RunChild("mp_station_port", {file}), 0);
    EXPECT_EQ(server.Stop(), 0);

    const std::string done1 = ReadFile(file);
    ASSERT_EQ(done1.size(), 44 + (written.size() - 44) / 4 * 4) << "the take was not completed to its whole frames";
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, done1.data() + at, 4);
        return v;
    };
    EXPECT_EQ(done1.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), done1.size() - 8);
    EXPECT_EQ(u32(40), done1.size() - 44);
    EXPECT_EQ(done1.compare(44, std::string::npos, written, 44, done1.size() - 44), 0) << "the take's frames changed";
    const rt::CardWav next = rt::ReadCardWav(file);  // the file written last: the new start's
    EXPECT_EQ(orbi::audio::LatestWavCardFile(file), PathJoin(folder, "out-2.wav"));
    EXPECT_NE(next.rate, 0u);
    EXPECT_GT(next.frames.size(), 0u);
    EXPECT_EQ(ReadFile(running), std::string(100, 'x')) << "a running process's take was touched";
    unlink(running.c_str());
}

// The card's counts through the station's request: none before a card played; growing while a
// client holds a port on the WAV card; once the port closed, what the station said at the stop.
TEST_F(MsgpumpServerTest, TheCardsCountsAreReadThroughTheStationsRequest)
{
    const std::string folder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(server.Start({.wavFile = PathJoin(folder, "out.wav")})) << server.Output();
    HANDLE station = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(station, INVALID_HANDLE_VALUE);
    const auto counts = [&] {
        const std::uint32_t in = DSPDECK_CMD_GET_CARD_STATS;
        tagDspdeckCardStats reply{};
        std::memset(&reply, 0xA5, sizeof reply);
        ULONG_PTR info = 0;
        EXPECT_TRUE(NT_SUCCESS(devio::Control(station, IOCTL_DSPDECK_COMMAND, &in, sizeof in, &reply, sizeof reply, &info)));
        return reply;
    };
    const tagDspdeckCardStats before = counts();
    EXPECT_EQ(before.status, kStationNoOutput);
    EXPECT_EQ(before.running, 0u);

    tagDspdeckCardStats during{};
    ASSERT_TRUE(WithAnIdlePort([&] {
        rt::WaitUntil([&] { return (during = counts()).running == 1 && during.stats.periods >= 20; }, 30000);
    })) << server.Output();
    EXPECT_EQ(during.status, 0u);
    EXPECT_EQ(during.running, 1u);
    EXPECT_GE(during.stats.periods, 20u);
    EXPECT_EQ(std::string(during.name), "WAV file");

    tagDspdeckCardStats after{};
    ASSERT_TRUE(rt::WaitUntil([&] { return (after = counts()).running == 0; }, 30000)) << "the card still plays";
    const std::string said = "Dspdeck: WAV file: stopped after ";
    ASSERT_TRUE(rt::WaitUntil([&] { return server.Output().find(said) != std::string::npos; }, 30000)) << server.Output();
    const std::string out = server.Output();
    unsigned long long periods = 0, late = 0, dropped = 0, underruns = 0;
    double behindMs = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find(said) + said.size(),
                          "%llu periods; %llu late (at most %lf ms behind), %llu dropped, %llu underruns", &periods,
                          &late, &behindMs, &dropped, &underruns),
              5)
        << out;
    EXPECT_EQ(after.status, 0u);
    EXPECT_EQ(std::string(after.name), "WAV file");
    EXPECT_EQ(after.stats.periods, periods);
    EXPECT_GE(after.stats.periods, during.stats.periods);
    EXPECT_EQ(after.stats.latePeriods, late);
    EXPECT_EQ(after.stats.skippedPeriods, dropped);
    EXPECT_EQ(after.stats.underruns, underruns);
    EXPECT_NEAR(static_cast<double>(after.stats.mostLateUs) / 1000.0, behindMs, 0.05);
    EXPECT_EQ(after.stats.frames % after.stats.periods, 0u);
    EXPECT_GT(after.stats.frames, after.stats.periods);
    CloseHandle(station);
    EXPECT_EQ(server.Stop(), 0);
}

std::vector<std::string> RuntimeFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(RuntimeDirectory()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// After a session in which a client played through the station, `Msgpump32 --stop` stops
// the server and the runtime folder holds what it held before the server started; a second
// --stop finds none and says so.
TEST_F(MsgpumpServerTest, StopEndsTheServerWhichLeavesNoFileInTheRuntimeFolder)
{
    const std::vector<std::string> before = RuntimeFiles();
    ASSERT_TRUE(server.Start({.args = {"--output=null"}})) << server.Output();
    EXPECT_EQ(rt::RunChild("mp_station_port"), 0);
    EXPECT_GT(RuntimeFiles().size(), before.size()) << "the server made no file there";
    const ProcessExit stop = RunProcess(rt::kMsgpumpProgram, {"--stop"}, 120000);
    EXPECT_TRUE(stop.Succeeded()) << stop.kind << " " << stop.code;
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    EXPECT_NE(server.Output().find("SIGTERM: stopping"), std::string::npos) << server.Output();
    EXPECT_EQ(RuntimeFiles(), before);
    const ProcessExit again = RunProcess(rt::kMsgpumpProgram, {"--stop"}, 120000);
    EXPECT_TRUE(again.Succeeded()) << again.kind << " " << again.code;
}

// A runtime folder that is not the user's own (here one open to everyone) is refused, and
// so is the stop: it says why and exits non-zero, as a start there does.
TEST_F(MsgpumpServerTest, AStopInARefusedRuntimeFolderSaysSoAndFails)
{
    const std::string open = PathJoin(RuntimeDirectory(), "open-to-all");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    for (const char* mode : {"--stop", "--output=null"}) {
        SCOPED_TRACE(mode);
        rt::MsgpumpOptions options;
        options.args = {mode};
        options.env = {"ORBI_RUNTIME=" + open};
        options.startSettings = false;
        const rt::MsgpumpRun run = rt::RunMsgpump(options);
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(open), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("no message server runs"), std::string::npos) << run.output;
    }
    rmdir(open.c_str());
}

// A server killed while a client runs leaves its files; the next start removes those nobody
// holds and keeps the ones the client still holds.
TEST_F(MsgpumpServerTest, AStartRemovesTheNamedObjectsOfAKilledServerThatNobodyHolds)
{
    ASSERT_TRUE(server.Start({.args = {"--output=null"}})) << server.Output();
    EXPECT_EQ(rt::RunChild("mp_station_port"), 0);
    const std::string held = PathJoin(RuntimeDirectory(), "section-HeldByAClient");
    ASSERT_NE(ipc::OpenDataSection("HeldByAClient", 64), nullptr);  // this process stands for the client
    kill(server.pid(), SIGKILL);
    server.Wait();
    const std::vector<std::string> left = RuntimeFiles();
    EXPECT_NE(std::find(left.begin(), left.end(), "mutex-KXMsgpump32"), left.end());
    ASSERT_TRUE(server.Start({.args = {"--output=null"}})) << server.Output();
    EXPECT_NE(server.Output().find("files of named objects nobody held"), std::string::npos) << server.Output();
    EXPECT_EQ(access(held.c_str(), F_OK), 0) << "a section a live process holds went";
    EXPECT_EQ(server.Stop(), 0);
    const std::vector<std::string> after = RuntimeFiles();
    EXPECT_EQ(after, std::vector<std::string>{"section-HeldByAClient"});
}

// Installed under a prefix holding characters the unit and the entry quote, each in its own
// way: systemd reads the unit's ExecStart as the installed program, the entry's Exec reads
// back as it by the Desktop Entry rules, and the server starts from there.
TEST_F(MsgpumpServerTest, TheInstalledServerStartsFromWhereTheUnitAndTheAutostartEntryName)
{
    const std::string prefix = PathJoin(HomeDirectory(), "my $HOME %f prefix");
    const ProcessExit install =
        RunProcess(ORBI_CMAKE, {"--install", ORBI_BINARY_DIR, "--prefix", prefix, "--component", "Msgpump32"}, 300000);
    ASSERT_TRUE(install.Succeeded()) << install.kind << " " << install.code;
    const std::string program = prefix + "/" + ORBI_INSTALL_DIR + "/Msgpump32";
    const std::string unitFile = prefix + "/share/systemd/user/Msgpump32.service";
    const std::string unit = ReadFile(unitFile);
    const std::string entry = ReadFile(prefix + "/etc/xdg/autostart/Msgpump32.desktop");
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
    const std::optional<std::string> exec = rt::DesktopEntryKey(entry, "Exec");
    ASSERT_TRUE(exec) << entry;
    EXPECT_EQ(rt::DesktopExecWords(*exec), std::optional(std::vector<std::string>{program})) << entry;
    // systemd's own reading: it names a command that is not there.
    const std::string analyze = FindProgramOnPath("systemd-analyze");
    if (!analyze.empty()) {
        const ProcessExit verify = RunProcess(analyze, {"verify", unitFile}, 300000);
        EXPECT_TRUE(verify.Succeeded()) << "systemd-analyze verify (its message above):\n" << unit;
    }

    rt::MsgpumpOptions options;
    options.program = program;
    options.args = {"--output=null"};
    ASSERT_TRUE(server.Start(options)) << server.Output();
    EXPECT_EQ(rt::RunChild("mp_roundtrip"), 0);
    // Everything of ours it runs comes from the installed folder.
    const std::string maps = ReadFile("/proc/" + std::to_string(server.pid()) + "/maps");
    EXPECT_EQ(maps.find(ORBI_BINARY_DIR), std::string::npos) << maps;
    EXPECT_NE(maps.find(prefix + "/" + ORBI_INSTALL_DIR + "/kx.so"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
