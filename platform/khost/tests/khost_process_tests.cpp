// The kernel host serving other processes: this test process is the host, children are callers.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/waits_end.h"
#include "platform/khost/internal.h"
#include "platform/khost/tests/fixture.h"
#include "testing/child.h"

namespace {

namespace kh = orbi::kh;
namespace wire = kh::detail::wire;
using orbi::testing::Send;
using orbi::testing::WaitUntil;
using namespace testdrv;

constexpr std::uint32_t kHeldMutex = 3;

std::string ReadyFile(const std::string& name) { return orbi::RuntimeDirectory() + "/" + name; }

void SayReady(const std::string& text, const std::string& name = "child-ready")
{
    std::string tmp = ReadyFile(name) + ".tmp";
    std::ofstream(tmp) << text;
    std::rename(tmp.c_str(), ReadyFile(name).c_str());
}

// What a child said when it got ready (read once), or "" when it never did.
std::string AwaitReady(const std::string& name = "child-ready", int ms = 10000)
{
    std::string text;
    WaitUntil(
        [&] {
            std::ifstream in(ReadyFile(name));
            return static_cast<bool>(std::getline(in, text));
        },
        ms);
    std::remove(ReadyFile(name).c_str());
    return text;
}

// Kills a child that waits to be killed, whatever way the test leaves.
struct KillOnExit {
    pid_t pid;
    ~KillOnExit()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            orbi::testing::WaitChild(pid);
        }
    }
};

// Puts back the server's test hooks and the peer check, whatever way the test leaves.
struct ResetHooks {
    ~ResetHooks()
    {
        kh::detail::SetServerHooks({});
        kh::SetPeerCheck({});
    }
};

// Connects straight to the host's socket, without the library; -1 when it cannot.
int ConnectRaw()
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = kh::SocketPath();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// The kind of the first frame the host sends (Hello, or Refused with `status`); 0 when none came.
std::uint16_t FirstFrame(int fd, NTSTATUS* status = nullptr)
{
    wire::StatusFrame refused{};
    std::byte frame[sizeof(wire::HelloFrame)];
    ssize_t n = recv(fd, frame, sizeof frame, 0);
    if (n < static_cast<ssize_t>(sizeof(wire::Header)))
        return 0;
    std::memcpy(&refused.h, frame, sizeof refused.h);
    if (refused.h.kind == wire::Refused && n == sizeof refused && status) {
        std::memcpy(&refused, frame, sizeof refused);
        *status = refused.status;
    }
    return refused.h.kind;
}

// Opens the device in another letter case, takes arena memory through requests, writes
// it, locks some, holds an arena mutex, then waits to be killed.
ORBI_TEST_CHILD(hold_memory)
{
    NTSTATUS status;
    auto file = kh::OpenDevice("\\\\.\\tEsTdEv1", &status);
    if (!file)
        return 2;
    std::uint32_t in[2] = {4096, orbi::MakeTag("Chld")}, out[2] = {};
    if (Send(*file, kAlloc, in, 8, out, 8).status != STATUS_SUCCESS || !out[0])
        return 3;
    orbi::Arena* arena = kh::CallerArena();
    auto* bytes = arena ? static_cast<std::uint8_t*>(arena->bytes(out[0], 4096)) : nullptr;
    if (!bytes)
        return 4;
    for (int i = 0; i < 4096; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::uint32_t in2[2] = {8192, 0}, mem[2] = {};
    if (Send(*file, kAlloc, in2, 8, mem, 8).status != STATUS_SUCCESS || !mem[0])
        return 5;
    std::uint32_t lock[3] = {8192, 0, mem[0]}, locked[2] = {};
    if (Send(*file, kLock, lock, 12, locked, 8).status != STATUS_SUCCESS || !locked[1])
        return 6;
    if (arena->Lock(kHeldMutex) != orbi::ArenaLock::Locked)
        return 7;
    SayReady(std::to_string(out[1]));
    pause();
    return 0;
}

TEST(CallerProcess, MemoryIsSharedAndEverythingHeldIsReleasedWhenTheCallerIsKilled)
{
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    orbi::Arena& arena = kh::HostArena();
    const auto blocksBefore = arena.Stats().blockCount;

    pid_t child = orbi::testing::SpawnChild("hold_memory");
    ASSERT_GT(child, 0);
    KillOnExit guard{child};
    std::string ready = AwaitReady();
    ASSERT_FALSE(ready.empty()) << "the child did not get ready; it ended with " << orbi::testing::WaitChild(child);
    auto kernel = static_cast<std::uint32_t>(std::stoul(ready));
    auto* bytes = static_cast<std::uint8_t*>(arena.bytes(kernel, 4096));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i * 7)) << "byte " << i << " written by the child";

    auto held = kh::Holdings(child);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->connections, 1);
    EXPECT_EQ(held->views, 2u);
    EXPECT_EQ(held->locks, 1u);
    EXPECT_EQ(orbi::testing::DriverStats(child).allocations, 2u);
    EXPECT_EQ(orbi::testing::DriverStats(child).locks, 1u);
    EXPECT_EQ(arena.Stats().blockCount, blocksBefore + 2);
    EXPECT_EQ(arena.TryLock(kHeldMutex), orbi::ArenaLock::Busy);

    kill(child, SIGKILL);
    EXPECT_EQ(orbi::testing::WaitChild(child), 128 + SIGKILL);
    guard.pid = 0;
    EXPECT_TRUE(WaitUntil([&] { return !kh::Holdings(child).has_value(); })) << "the caller's record was not released";
    Stats after = orbi::testing::DriverStats(child);
    EXPECT_EQ(after.allocations, 0u) << "the driver heard that the caller had gone";
    EXPECT_EQ(after.locks, 0u);
    EXPECT_EQ(arena.Stats().blockCount, blocksBefore);
    EXPECT_EQ(arena.Lock(kHeldMutex), orbi::ArenaLock::Recovered);
    arena.Unlock(kHeldMutex);
    kh::Stop();
}

// Sends requests that name memory the caller does not have.
ORBI_TEST_CHILD(bad_addresses)
{
    auto file = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    if (!file)
        return 2;
    std::uint32_t buffer[4] = {1, 2, 3, 4}, out[4] = {};
    auto* bad = reinterpret_cast<void*>(16);
    kh::IoResult a = Send(*file, kEcho, bad, 16, out, 16);
    kh::IoResult b = Send(*file, kEcho, buffer, 16, bad, 16);
    if (a.status != STATUS_INVALID_PARAMETER || a.information != 0 || b.status != STATUS_INVALID_PARAMETER ||
        b.information != 0)
        return 3;
    for (std::uint32_t address :
         {16u, orbi::kArenaControlOffset, 0xE000'0000u, 0xFFFF'FFF0u, kh::CallerBufferAddress(2).offset}) {
        std::uint32_t lock[3] = {64, 0, address}, locked[2] = {9, 9};
        if (Send(*file, kLock, lock, 12, locked, 8).status != STATUS_SUCCESS || locked[1] != 0)
            return 4;
    }
    kh::IoResult ok = Send(*file, kEcho, buffer, 16, out, 16);
    return ok.status == STATUS_SUCCESS && ok.information == 16 && out[3] == 4 ? 0 : 5;
}

TEST(CallerProcess, BadAddressesFromAnotherProcessFailCleanly)
{
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    EXPECT_EQ(orbi::testing::RunChild("bad_addresses"), 0);
    auto file = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    ASSERT_TRUE(file);
    EXPECT_EQ(Send(*file, kEmpty, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS) << "the host still serves";
    file.reset();
    kh::Stop();
}

// Two connections at once: each has its own serving thread, and a request blocked on
// one does not hold up the other.
ORBI_TEST_CHILD(two_connections)
{
    auto a = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    auto b = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    if (!a || !b)
        return 2;
    Who wa{}, wb1{}, wb2{}, wa2{};
    Send(*a, kWho, nullptr, 0, &wa, sizeof wa);
    Send(*b, kWho, nullptr, 0, &wb1, sizeof wb1);
    Send(*b, kWho, nullptr, 0, &wb2, sizeof wb2);
    if (wa.pid != static_cast<std::uint32_t>(getpid()) || wb1.pid != wa.pid)
        return 3;  // the serving thread acts for the caller's process
    if (wa.tid == wb1.tid || wb1.tid != wb2.tid || wa.tid == static_cast<std::uint32_t>(gettid()))
        return 4;
    std::uint32_t waited = 1;
    std::thread t([&] {
        std::uint32_t ms = 10000;
        Send(*a, kWait, &ms, 4, &waited, 4);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Send(*b, kSignal, nullptr, 0, nullptr, 0);
    t.join();
    Send(*a, kWho, nullptr, 0, &wa2, sizeof wa2);
    if (waited != static_cast<std::uint32_t>(STATUS_SUCCESS))
        return 5;
    return wa2.tid == wa.tid ? 0 : 6;
}

TEST(CallerProcess, EachConnectionHasItsOwnServingThread)
{
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    EXPECT_EQ(orbi::testing::RunChild("two_connections"), 0);
    kh::Stop();
}

// A request the host does not answer within the caller's bound: the call gives up with a
// timeout, and the connection goes (a late answer would be taken for the next request's).
ORBI_TEST_CHILD(unanswered_request)
{
    kh::SetClientWaits({.greetingMs = 15000, .replyMs = 300});
    auto a = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    auto b = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    if (!a || !b)
        return 2;
    std::uint32_t ms = 600000, waited = 1;
    if (Send(*a, kWait, &ms, 4, &waited, 4).status != STATUS_IO_TIMEOUT)
        return 3;
    Who w{};
    if (Send(*a, kWho, nullptr, 0, &w, sizeof w).status != STATUS_DEVICE_NOT_CONNECTED)
        return 4;
    // The other connection still serves, and frees the host's waiting thread.
    return Send(*b, kSignal, nullptr, 0, nullptr, 0).status == STATUS_SUCCESS ? 0 : 5;
}

TEST(CallerProcess, ARequestTheHostDoesNotAnswerInTimeFailsWithATimeout)
{
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    EXPECT_EQ(orbi::testing::RunChild("unanswered_request"), 0);
    kh::Stop();
}

// A host that accepts nobody (stopped, its queue of connections full): a device open waits in
// its connect for the greeting bound, far longer than this test may take, and the process's
// waits end while it waits there (as a stop signal ends them). The open gives up at that end.
constexpr int kUnacceptedGreetingMs = 60000;
ORBI_TEST_CHILD(connect_ended_under_way)
{
    const std::string path = kh::SocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::remove(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 0) != 0)
        return 2;
    std::vector<int> queued;
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return 3;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            const bool full = errno == EAGAIN;
            close(fd);
            if (!full)
                return 4;
            break;
        }
        queued.push_back(fd);
        if (queued.size() > 64)
            return 5;  // a queue that never fills: nothing here would wait
    }
    kh::SetClientWaits({.greetingMs = kUnacceptedGreetingMs, .replyMs = kUnacceptedGreetingMs});
    std::atomic<pid_t> openerTid{0};
    std::atomic<bool> opened{false};
    NTSTATUS status = STATUS_SUCCESS;
    std::thread opener([&] {
        openerTid = gettid();
        opened = kh::OpenDevice("\\\\.\\TestDev1", &status) != nullptr;
    });
    // The opener waits between connect attempts: its waits are ended while it does.
    const auto sleeping = [&] {
        std::ifstream in("/proc/self/task/" + std::to_string(openerTid.load()) + "/syscall");
        long number = -1;
        return openerTid.load() != 0 && (in >> number) && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
    };
    if (!WaitUntil(sleeping, kUnacceptedGreetingMs / 4)) {
        opener.join();
        return 6;
    }
    const auto ended = std::chrono::steady_clock::now();
    orbi::EndWaitsBy(ended);
    opener.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
    for (const int fd : queued)
        close(fd);
    close(listener);
    if (opened || status != STATUS_IO_TIMEOUT) {
        std::fprintf(stderr, "the open answered %#x\n", static_cast<unsigned>(status));
        return 7;
    }
    if (took.count() >= kUnacceptedGreetingMs / 2) {
        std::fprintf(stderr, "the connect went on for %lld ms after the waits ended\n", static_cast<long long>(took.count()));
        return 8;
    }
    return 0;
}

TEST(CallerProcess, AConnectToAHostThatAcceptsNobodyEndsWithTheProcesssWaits)
{
    EXPECT_EQ(orbi::testing::RunChild("connect_ended_under_way"), 0);
}

ORBI_TEST_CHILD(expect_refusal)
{
    NTSTATUS status = STATUS_SUCCESS;
    auto file = kh::OpenDevice("\\\\.\\TestDev1", &status);
    if (file)
        return 2;
    return status == STATUS_ACCESS_DENIED ? 0 : 3;
}

ORBI_TEST_CHILD(expect_open)
{
    return kh::OpenDevice("\\\\.\\TestDev1", nullptr) ? 0 : 2;
}

TEST(PeerCheck, AnInjectedCheckRefusesThePeer)
{
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    uid_t me = geteuid();
    std::atomic<int> asked{0};
    // As if every peer were of another user.
    kh::SetPeerCheck([&](pid_t, uid_t uid, gid_t) {
        ++asked;
        return uid != me;
    });
    EXPECT_EQ(orbi::testing::RunChild("expect_refusal"), 0);
    EXPECT_GE(asked.load(), 1);
    kh::SetPeerCheck({});
    EXPECT_EQ(orbi::testing::RunChild("expect_open"), 0);
    kh::Stop();
}

// Drops to another uid and connects straight to the socket: the host must refuse it.
ORBI_TEST_CHILD(other_uid)
{
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        return 10;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, args.at(0).c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 11;
    wire::StatusFrame frame{};
    ssize_t n = recv(fd, &frame, sizeof frame, 0);
    if (n != sizeof frame || frame.h.magic != wire::kMagic)
        return 3;
    if (frame.h.kind != wire::Refused)
        return 4;  // admitted
    return frame.status == STATUS_ACCESS_DENIED ? 0 : 5;
}

TEST(PeerCheck, APeerOfAnotherUidIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dropping to another uid needs root; the injected check covers this";
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    std::string socketPath = kh::SocketPath();
    std::string run = orbi::RuntimeDirectory();
    std::string root = orbi::PathFolder(run);
    // Let the other user reach the socket at all; the uid check is what must stop it.
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chmod(run.c_str(), 0711), 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
    int rc = orbi::testing::RunChild("other_uid", {socketPath});
    chmod(run.c_str(), 0700);
    chmod(root.c_str(), 0700);
    EXPECT_EQ(rc, 0);
    kh::Stop();
}

// Starts a host in a pid namespace of its own, where the test's process has no pid, and
// serves until told to stop.
ORBI_TEST_CHILD(host_in_own_pid_namespace)
{
    if (unshare(CLONE_NEWPID) != 0)
        return 77;
    // Both processes leave through _exit: the exit-time leak check of sanitized builds
    // starts a helper that would land in the new namespace, where it cannot work.
    pid_t host = fork();  // the first process of the new namespace
    if (host < 0)
        _exit(2);
    if (host > 0)
        _exit(orbi::testing::WaitChild(host));
    if (orbi::testing::StartTestHost(true) != STATUS_SUCCESS)
        _exit(3);
    SayReady("up");
    std::string stop = orbi::RuntimeDirectory() + "/stop-host";
    WaitUntil([&] { return access(stop.c_str(), F_OK) == 0; });
    kh::Stop();
    _exit(0);
}

TEST(PeerCheck, APeerWhosePidTheHostCannotSeeIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a pid namespace needs root";
    pid_t child = orbi::testing::SpawnChild("host_in_own_pid_namespace");
    ASSERT_GT(child, 0);
    KillOnExit guard{child};
    if (AwaitReady() != "up") {
        int rc = orbi::testing::WaitChild(child);
        guard.pid = 0;
        if (rc == 77)
            GTEST_SKIP() << "no pid namespace could be made here";
        FAIL() << "the host in its own pid namespace did not start: " << rc;
    }
    int fd = ConnectRaw();
    ASSERT_GE(fd, 0);
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(FirstFrame(fd, &status), wire::Refused);
    EXPECT_EQ(status, STATUS_ACCESS_DENIED);
    close(fd);
    std::ofstream(orbi::RuntimeDirectory() + "/stop-host") << "stop";
    EXPECT_EQ(orbi::testing::WaitChild(child), 0);
    guard.pid = 0;
}

// Connects without the library and sends frames the host must not act on.
ORBI_TEST_CHILD(break_protocol)
{
    auto connectRaw = [] {
        int fd = ConnectRaw();
        if (fd >= 0 && FirstFrame(fd) != wire::Hello) {
            close(fd);
            return -1;
        }
        return fd;
    };
    // A request that declares 4 GiB it does not carry (marked unreadable), then garbage.
    wire::IoctlFrame huge{wire::MakeHeader(wire::Ioctl, sizeof(wire::IoctlFrame)), kEmpty, 0xFFFF'FFFF, 0,
                          wire::kInputBad, 0};
    char garbage[64];
    std::memset(garbage, 0xA5, sizeof garbage);
    for (std::pair<const void*, std::size_t> frame : {std::pair<const void*, std::size_t>{&huge, sizeof huge},
                                                      {garbage, sizeof garbage}}) {
        int fd = connectRaw();
        if (fd < 0)
            return 2;
        send(fd, frame.first, frame.second, 0);
        char reply[64];
        if (recv(fd, reply, sizeof reply, 0) != 0)
            return 3;  // dropped without a reply
        close(fd);
    }
    auto file = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    return file && Send(*file, kEmpty, nullptr, 0, nullptr, 0).status == STATUS_SUCCESS ? 0 : 4;
}

TEST(CallerProcess, AConnectionThatBreaksTheProtocolIsDropped)
{
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    EXPECT_EQ(orbi::testing::RunChild("break_protocol"), 0);
    kh::Stop();
}

// Takes pool memory through the driver, closes its connection or keeps it open, then waits
// to be killed.
ORBI_TEST_CHILD(alloc_and_wait)
{
    auto file = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    if (!file)
        return 2;
    std::uint32_t in[2] = {4096, orbi::MakeTag("Chld")}, out[2] = {};
    if (Send(*file, kAlloc, in, 8, out, 8).status != STATUS_SUCCESS || !out[0])
        return 3;
    if (args.at(0) == "close")
        file.reset();
    SayReady("up");
    pause();
    return 0;
}

struct ReleaseCase {
    const char* name;
    bool noPidfd;     // as on a system that gives no pidfd for a peer
    bool closeFirst;  // the caller closes its connection, then lives on until killed
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class CallerRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(CallerRelease, TheRecordAndWhatTheDriverKeptGoWhenTheProcessEnds)
{
    const ReleaseCase& c = GetParam();
    ResetHooks reset;
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    kh::detail::SetServerHooks({.noPidfd = c.noPidfd});
    pid_t child = orbi::testing::SpawnChild("alloc_and_wait", {c.closeFirst ? "close" : "keep"});
    ASSERT_GT(child, 0);
    KillOnExit guard{child};
    ASSERT_EQ(AwaitReady(), "up");
    int open = c.closeFirst ? 0 : 1;
    EXPECT_TRUE(WaitUntil([&] {
        auto held = kh::Holdings(child);
        return held && held->connections == open;
    })) << "the record is kept while the process lives";
    EXPECT_EQ(orbi::testing::DriverStats(child).allocations, 1u);

    kill(child, SIGKILL);
    EXPECT_EQ(orbi::testing::WaitChild(child), 128 + SIGKILL);
    guard.pid = 0;
    EXPECT_TRUE(WaitUntil([&] { return !kh::Holdings(child).has_value(); })) << "the caller's record was not released";
    EXPECT_EQ(orbi::testing::DriverStats(child).allocations, 0u) << "the driver heard that the caller had gone";
    kh::Stop();
}

INSTANTIATE_TEST_SUITE_P(Callers, CallerRelease,
                         ::testing::Values(ReleaseCase{"ConnectedWithPidfd", false, false},
                                           ReleaseCase{"ConnectedWithoutPidfd", true, false},
                                           ReleaseCase{"DisconnectedWithPidfd", false, true},
                                           ReleaseCase{"DisconnectedWithoutPidfd", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Connects and exits without waiting for the host.
ORBI_TEST_CHILD(connect_and_exit)
{
    return ConnectRaw() >= 0 ? 0 : 2;
}

class GoneAtAdmission : public ::testing::TestWithParam<bool> {};

TEST_P(GoneAtAdmission, APeerThatHasExitedBeforeItIsAdmittedLeavesNoRecord)
{
    ResetHooks reset;
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    kh::detail::SetServerHooks({.noPidfd = GetParam()});
    // The first peer is reaped while it is being admitted: the host sees it gone.
    std::atomic<pid_t> first{0};
    std::atomic<int> firstExit{-1};
    kh::SetPeerCheck([&](pid_t pid, uid_t, gid_t) {
        pid_t none = 0;
        if (first.compare_exchange_strong(none, pid))
            firstExit = orbi::testing::WaitChild(pid);
        return true;
    });
    pid_t child = orbi::testing::SpawnChild("connect_and_exit");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitUntil([&] { return firstExit != -1; }));
    EXPECT_EQ(first.load(), child);
    EXPECT_EQ(firstExit.load(), 0);
    // Admissions come one after another: once this one is served, the first is done with.
    EXPECT_EQ(orbi::testing::RunChild("expect_open"), 0);
    EXPECT_FALSE(kh::Holdings(child).has_value());
    kh::Stop();
}

INSTANTIATE_TEST_SUITE_P(Callers, GoneAtAdmission, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "WithoutPidfd" : "WithPidfd"); });

TEST(CallerRecord, APidThatNamesAProcessStartedAtAnotherTimeIsAnotherProcess)
{
    namespace d = kh::detail;
    ASSERT_EQ(orbi::testing::StartTestHost(false), STATUS_SUCCESS);
    std::uint64_t start = 0;
    ASSERT_EQ(d::ReadProcess(getpid(), &start), d::ProcessState::Running);
    ASSERT_NE(start, 0u);
    pid_t reaped = orbi::testing::SpawnChild("connect_and_exit");  // any child, once it has been reaped
    ASSERT_GT(reaped, 0);
    orbi::testing::WaitChild(reaped);
    struct {
        pid_t pid;
        std::uint64_t startTime;
        bool ended;
    } cases[] = {{getpid(), start, false}, {getpid(), start + 1, true}, {getpid(), 0, false}, {reaped, start, true}};
    for (auto& c : cases)
        EXPECT_EQ(d::ProcessEnded(c.pid, -1, c.startTime), c.ended) << c.pid << " started at " << c.startTime;

    auto former = d::AttachProcess(getpid(), -1, start + 1);  // as made for an earlier process of this pid
    auto current = d::AttachProcess(getpid(), -1, start);
    EXPECT_NE(current, former) << "a new process was merged into a stale record";
    EXPECT_EQ(d::AttachProcess(getpid(), -1, start), current) << "a process keeps its record";
    d::DetachProcess(current);
    d::DetachProcess(current);
    d::DetachProcess(former);
    kh::Stop();
}

// The first connection is refused for want of a thread; the next one is served.
ORBI_TEST_CHILD(second_try)
{
    NTSTATUS status = STATUS_SUCCESS;
    if (kh::OpenDevice("\\\\.\\TestDev1", &status) || status != STATUS_INSUFFICIENT_RESOURCES)
        return 2;
    auto file = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    return file && Send(*file, kEmpty, nullptr, 0, nullptr, 0).status == STATUS_SUCCESS ? 0 : 3;
}

TEST(ServingThreads, AConnectionWhoseThreadCannotStartIsRefusedAndTheHostGoesOn)
{
    ResetHooks reset;
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    std::atomic<int> starts{0};
    kh::detail::SetServerHooks({.beforeThread = [&] {
        if (starts++ == 0)
            throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    }});
    EXPECT_EQ(orbi::testing::RunChild("second_try"), 0);
    EXPECT_EQ(starts.load(), 2);
    kh::Stop();
}

// Several processes each opening their share take long on a loaded machine.
constexpr int kHogWaitMs = 120000;

// Opens the device and makes a request on it until the host refuses, says how many it
// holds and why the next was refused (as "<tag>"), then waits for "<tag>-go": makes one
// request on each, and says which failed and how ("<tag>-after"). Then closes one and
// waits until the host serves a new one.
ORBI_TEST_CHILD(hog)
{
    const std::string& tag = args.at(0);
    std::vector<std::shared_ptr<kh::DeviceFile>> files;
    NTSTATUS status = STATUS_SUCCESS;
    while (files.size() <= kh::detail::kMaxConnections) {
        auto file = kh::OpenDevice("\\\\.\\TestDev1", &status);
        if (!file)
            break;
        if (Send(*file, kEmpty, nullptr, 0, nullptr, 0).status != STATUS_SUCCESS)
            return 2;
        files.push_back(std::move(file));
    }
    SayReady(std::to_string(files.size()) + " " + std::to_string(status), tag);
    if (AwaitReady(tag + "-go", kHogWaitMs) != "go")
        return 3;
    std::string failed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const NTSTATUS st = Send(*files[i], kEmpty, nullptr, 0, nullptr, 0).status;
        if (st != STATUS_SUCCESS)
            failed += (failed.empty() ? "" : " ") + std::to_string(i) + ":" + std::to_string(st);
    }
    SayReady(failed.empty() ? "none" : failed, tag + "-after");
    files.pop_back();
    return WaitUntil([] { return kh::OpenDevice("\\\\.\\TestDev1", nullptr) != nullptr; }, kHogWaitMs) ? 0 : 4;
}

// Another process: opens the device and is served.
ORBI_TEST_CHILD(served)
{
    NTSTATUS status = STATUS_SUCCESS;
    auto file = kh::OpenDevice("\\\\.\\TestDev1", &status);
    if (!file) {
        std::fprintf(stderr, "served: refused with %#x\n", static_cast<unsigned>(status));
        return 2;
    }
    Who who{};
    return Send(*file, kWho, nullptr, 0, &who, sizeof who).status == STATUS_SUCCESS &&
                   who.pid == static_cast<std::uint32_t>(getpid())
               ? 0
               : 3;
}

const std::string kRefusedHolding =
    std::to_string(kh::detail::kMaxConnectionsPerProcess) + " " + std::to_string(STATUS_INSUFFICIENT_RESOURCES);

TEST(ServingThreads, OneProcessOpeningConnectionsUntilRefusedLeavesRoomForAnother)
{
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    const pid_t hog = orbi::testing::SpawnChild("hog", {"a"});
    KillOnExit guard{hog};
    EXPECT_EQ(AwaitReady("a", kHogWaitMs), kRefusedHolding) << "one process holds its share, no more";
    EXPECT_EQ(orbi::testing::RunChild("served"), 0);
    SayReady("go", "a-go");
    EXPECT_EQ(AwaitReady("a-after", kHogWaitMs), "none") << "nothing of the first process was dropped";
    EXPECT_EQ(orbi::testing::WaitChild(hog), 0) << "a closed connection makes room for its process again";
    guard.pid = 0;
    kh::Stop();
}

TEST(ServingThreads, AFullHostDropsTheLongestIdleConnectionOfTheProcessHoldingTheMost)
{
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    constexpr std::size_t kHogs = kh::detail::kMaxConnections / kh::detail::kMaxConnectionsPerProcess;
    static_assert(kHogs * kh::detail::kMaxConnectionsPerProcess == kh::detail::kMaxConnections);
    std::vector<pid_t> hogs;
    struct KillAll {
        std::vector<pid_t>& pids;
        ~KillAll()
        {
            for (pid_t& pid : pids)
                KillOnExit{pid};
        }
    } guard{hogs};
    for (std::size_t i = 0; i < kHogs; ++i) {
        const std::string tag = "hog" + std::to_string(i);
        hogs.push_back(orbi::testing::SpawnChild("hog", {tag}));
        ASSERT_EQ(AwaitReady(tag, kHogWaitMs), kRefusedHolding) << tag;
    }
    // Every connection is held: a new process is still served, in place of the connection
    // of the first process that has been idle since its first request.
    EXPECT_EQ(orbi::testing::RunChild("served"), 0);
    for (std::size_t i = 0; i < kHogs; ++i)
        SayReady("go", "hog" + std::to_string(i) + "-go");
    EXPECT_EQ(AwaitReady("hog0-after", kHogWaitMs), "0:" + std::to_string(STATUS_INSUFFICIENT_RESOURCES))
        << "its caller is told as a refused connection is";
    for (std::size_t i = 1; i < kHogs; ++i)
        EXPECT_EQ(AwaitReady("hog" + std::to_string(i) + "-after", kHogWaitMs), "none") << i;
    for (pid_t& hog : hogs) {
        EXPECT_EQ(orbi::testing::WaitChild(hog), 0);
        hog = 0;
    }
    kh::Stop();
}

// Neither a host nor a client uses a runtime folder below a folder others can write.
ORBI_TEST_CHILD(planted_runtime)
{
    setenv("ORBI_RUNTIME", args.at(0).c_str(), 1);
    NTSTATUS status = STATUS_SUCCESS;
    if (kh::OpenDevice("\\\\.\\TestDev1", &status))
        return 2;
    if (orbi::FolderRefusal() != args.at(1)) {
        std::fprintf(stderr, "planted_runtime: %s\n", orbi::FolderRefusal().c_str());
        return 3;
    }
    return orbi::testing::StartTestHost(true) == STATUS_SUCCESS ? 4 : 0;
}

TEST(HostInstance, ARuntimeFolderBelowAFolderOthersCanWriteIsNotUsed)
{
    struct Case {
        const char* name;
        uid_t owner;
        const char* fault;
    };
    const Case cases[] = {
        {"open", geteuid(), "is open to others for writing (mode 0777)"},
        {"theirs", 65534, "belongs to user nobody (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != geteuid() && geteuid() != 0) {
            RecordProperty(std::string("skipped_") + c.name, "giving a folder to another user needs root");
            continue;
        }
        const std::string parent = orbi::HomeDirectory() + "/planted-" + c.name;
        const std::string run = parent + "/run";
        std::filesystem::create_directories(run);
        ASSERT_EQ(chmod(run.c_str(), 0700), 0);
        // A host planted there, by whoever could write the parent.
        const int planted = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr;
        ASSERT_TRUE(orbi::UnixSocketAddress(run + "/khost.sock", &addr));
        ASSERT_EQ(bind(planted, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(planted, 8), 0);
        ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
        ASSERT_EQ(chown(parent.c_str(), c.owner, c.owner), 0);
        EXPECT_EQ(orbi::testing::RunChild("planted_runtime",
                                          {run, "the runtime folder " + run + " is refused: " + parent + " " + c.fault}),
                  0);
        EXPECT_LT(accept4(planted, nullptr, nullptr, SOCK_CLOEXEC), 0) << "nobody connected to the planted host";
        close(planted);
    }
}

ORBI_TEST_CHILD(start_host)
{
    NTSTATUS status = orbi::testing::StartTestHost(true);
    if (args.at(0) == "expect-collision")
        return status == STATUS_OBJECT_NAME_COLLISION ? 0 : 2;
    if (status != STATUS_SUCCESS)
        return 3;
    SayReady("up");
    pause();
    return 0;
}

TEST(HostInstance, OneHostServesARuntimeFolderAndACrashedOneIsReplaced)
{
    pid_t first = orbi::testing::SpawnChild("start_host", {"serve"});
    KillOnExit guard{first};
    ASSERT_EQ(AwaitReady(), "up");
    EXPECT_EQ(orbi::testing::StartTestHost(true), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(orbi::testing::RunChild("start_host", {"expect-collision"}), 0);
    kill(first, SIGKILL);
    orbi::testing::WaitChild(first);
    guard.pid = 0;
    EXPECT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS) << "the socket it left behind is replaced";
    kh::Stop();
}

}  // namespace
