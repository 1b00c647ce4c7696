// Signalling between processes.
#include "platform/ipc/ipc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/shared_lock.h"
#include "testing/child.h"

namespace {

ORBI_TEST_CHILD(post)
{
    // args: thread id, window id
    DWORD thread = static_cast<DWORD>(std::stoul(args.at(0)));
    DWORD window = static_cast<DWORD>(std::stoul(args.at(1)));
    for (int i = 0; i < 100; ++i)
        if (!PostThreadMessage(thread, WM_USER + 1, static_cast<WPARAM>(i), getpid()))
            return 2;
    if (!orbi::ipc::PostWindowMessage(window, 0x84C, 4, 0))
        return 3;
    return PostThreadMessage(thread, WM_QUIT, 0, 0) ? 0 : 4;
}

TEST(ProcessMessages, ThreadAndWindowMessagesCrossProcesses)
{
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_REMOVE);
    auto window = orbi::ipc::WindowEndpoint::Create();
    ASSERT_TRUE(window);
    pid_t child = orbi::testing::SpawnChild("post", {std::to_string(GetCurrentThreadId()), std::to_string(window->id())});
    int count = 0;
    while (GetMessage(&m, 0, 0, 0) > 0) {
        ASSERT_EQ(m.wParam, static_cast<WPARAM>(count));
        EXPECT_EQ(m.lParam, child);
        ++count;
    }
    EXPECT_EQ(orbi::testing::WaitChild(child), 0);
    EXPECT_EQ(count, 100);
    ASSERT_TRUE(window->Receive(&m));
    EXPECT_EQ(m.wParam, 4u);
}

ORBI_TEST_CHILD(queue_then_hang)
{
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_REMOVE);
    std::ofstream(orbi::RuntimeDirectory() + "/tid") << GetCurrentThreadId();
    pause();
    return 0;
}

TEST(ProcessMessages, AReceiverThatDiedHasNoQueue)
{
    pid_t child = orbi::testing::SpawnChild("queue_then_hang");
    std::string tidFile = orbi::RuntimeDirectory() + "/tid";
    DWORD tid = 0;
    for (int i = 0; i < 1000 && tid == 0; ++i) {
        std::ifstream(tidFile) >> tid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(tid, 0u);
    EXPECT_TRUE(PostThreadMessage(tid, WM_USER, 0, 0));
    kill(child, SIGKILL);
    orbi::testing::WaitChild(child);
    EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// args: thread id. Takes the lock of that thread's queue ring (the shared-lock word
// after the ring's magic and capacity), as a poster would, and stops holding it.
ORBI_TEST_CHILD(stop_holding_ring)
{
    std::string ring = orbi::RuntimeDirectory() + "/thread-" + args.at(0) + ".q";
    int fd = open(ring.c_str(), O_RDWR | O_CLOEXEC);
    void* p = fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return 2;
    auto* lock = reinterpret_cast<std::atomic<std::uint32_t>*>(static_cast<char*>(p) + 8);
    if (orbi::SharedTryLock(*lock) != orbi::SharedLockResult::Locked)
        return 3;
    raise(SIGSTOP);
    return 0;
}

TEST(ProcessMessages, APosterStoppedHoldingTheRingFailsOtherPostsInsteadOfBlockingThem)
{
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_REMOVE);
    const DWORD me = GetCurrentThreadId();
    pid_t child = orbi::testing::SpawnChild("stop_holding_ring", {std::to_string(me)});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended with " << status;

    EXPECT_FALSE(PostThreadMessage(me, WM_USER, 1, 0));
    EXPECT_EQ(GetLastError(), ERROR_WAIT_TIMEOUT);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "nothing was written without the lock";

    kill(child, SIGKILL);
    EXPECT_EQ(orbi::testing::WaitChild(child), 128 + SIGKILL);
    EXPECT_TRUE(PostThreadMessage(me, WM_USER, 2, 0)) << "the lock of a poster that ended is taken over";
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u);
}

ORBI_TEST_CHILD(wait_event)
{
    HANDLE e = OpenEvent(SYNCHRONIZE, FALSE, "MIDILOOPEVENTACK");
    if (!e)
        return 2;
    return WaitForSingleObject(e, 10000) == WAIT_OBJECT_0 ? 0 : 3;
}

TEST(ProcessEvents, ANamedEventWakesAWaiterInAnotherProcess)
{
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, "MIDILOOPEVENTACK");
    ASSERT_NE(e, nullptr);
    pid_t child = orbi::testing::SpawnChild("wait_event");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetEvent(e);
    EXPECT_EQ(orbi::testing::WaitChild(child), 0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the waiter took the signal";
    CloseHandle(e);
}

ORBI_TEST_CHILD(own_mutex)
{
    HANDLE m = CreateMutex(nullptr, TRUE, "KXMsgpump32");
    if (!m || GetLastError() != ERROR_SUCCESS)
        return 2;
    std::ofstream(orbi::RuntimeDirectory() + "/owned") << 1;
    pause();
    return 0;
}

TEST(ProcessMutex, ACrashedOwnerReleasesTheSingleInstanceMutex)
{
    pid_t child = orbi::testing::SpawnChild("own_mutex");
    std::string flag = orbi::RuntimeDirectory() + "/owned";
    for (int i = 0; i < 1000 && access(flag.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HANDLE m = CreateMutex(nullptr, TRUE, "KXMsgpump32");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "a second server ends at once";
    CloseHandle(m);
    kill(child, SIGKILL);
    orbi::testing::WaitChild(child);
    m = CreateMutex(nullptr, TRUE, "KXMsgpump32");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(m);
}

ORBI_TEST_CHILD(section_add)
{
    auto* s = static_cast<std::atomic<std::uint32_t>*>(orbi::ipc::OpenDataSection("KxctlSharedState", 16));
    if (!s)
        return 2;
    if (args.at(0) == "expect-zero")
        return s[0].load() == 0 && s[3].load() == 0 ? 0 : 3;
    if (s[0].load() != 0xABCD)
        return 4;
    s[3].fetch_add(1);
    return 0;
}

TEST(ProcessSections, ASectionIsSharedAndTheServerStartsItAfresh)
{
    auto* s = static_cast<std::atomic<std::uint32_t>*>(orbi::ipc::OpenDataSection("KxctlSharedState", 16));
    ASSERT_NE(s, nullptr);
    s[0] = 0xABCD;
    EXPECT_EQ(orbi::testing::RunChild("section_add", {"add"}), 0);
    EXPECT_EQ(orbi::testing::RunChild("section_add", {"add"}), 0);
    EXPECT_EQ(s[3].load(), 2u);
    ASSERT_NE(orbi::ipc::RecreateDataSection("KxctlSharedState", 16), nullptr);
    EXPECT_EQ(orbi::testing::RunChild("section_add", {"expect-zero"}), 0);
}

// Holds a section and an event until it is killed; says so with a file.
ORBI_TEST_CHILD(hold_names)
{
    if (!orbi::ipc::OpenDataSection("Held", 16) || !CreateEvent(nullptr, TRUE, FALSE, "Held"))
        return 2;
    std::ofstream(orbi::RuntimeDirectory() + "/holding") << "x";
    pause();
    return 0;
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a server's start and clean stop remove: at a start the names nobody holds; at a stop
// also its own, never those another process holds. A name removed while its holder still had
// it is made anew by the next creator; the mutex's owner is found by its lock.
TEST(ProcessNames, ServersRemoveTheNamesNoOtherProcessHolds)
{
    // A runtime folder of the test's own: earlier tests of this process leave names they
    // still hold (sections stay mapped for the process's life).
    const std::string outer = orbi::RuntimeDirectory();
    const std::string run = outer + "/names";
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    ASSERT_EQ(::setenv("ORBI_RUNTIME", run.c_str(), 1), 0);
    struct Restore {
        std::string outer;
        ~Restore() { ::setenv("ORBI_RUNTIME", outer.c_str(), 1); }
    } restore{outer};
    ASSERT_EQ(orbi::RuntimeDirectory(), run);
    HANDLE mutex = CreateMutex(nullptr, TRUE, "Server");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(orbi::ipc::MutexOwner("Server"), getpid());
    EXPECT_EQ(orbi::ipc::MutexOwner("Nobody"), 0);
    ASSERT_NE(orbi::ipc::OpenDataSection("Mine", 16), nullptr);
    HANDLE mine = CreateEvent(nullptr, TRUE, FALSE, "Mine");
    ASSERT_NE(mine, nullptr);
    const pid_t child = orbi::testing::SpawnChild("hold_names");
    for (int i = 0; i < 6000 && access((run + "/holding").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(access((run + "/holding").c_str(), F_OK), 0);
    std::ofstream(run + "/event-Stale") << std::string(64, '\0');
    std::ofstream(run + "/section-Stale.tmp1") << "x";

    EXPECT_EQ(orbi::ipc::RemoveUnheldNamedObjects(false), 2u) << "only the two nobody holds";
    EXPECT_EQ(orbi::ipc::RemoveUnheldNamedObjects(true), 3u) << "the mutex, section and event of this process";
    EXPECT_EQ(NamesIn(run), (std::vector<std::string>{"event-Held", "holding", "section-Held"}));

    HANDLE again = CreateEvent(nullptr, TRUE, FALSE, "Mine");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a removed name is made anew";
    HANDLE next = CreateMutex(nullptr, TRUE, "Server");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the next server owns a new mutex";
    EXPECT_TRUE(ReleaseMutex(next));
    EXPECT_EQ(orbi::ipc::MutexOwner("Server"), 0) << "released: shared, not owned";
    kill(child, SIGKILL);
    orbi::testing::WaitChild(child);
    EXPECT_EQ(orbi::ipc::RemoveUnheldNamedObjects(false), 2u) << "the held ones, once their holder ended";
    for (HANDLE h : {again, next, mine, mutex})
        CloseHandle(h);
}

// A process of another user cannot post into this user's queues.
ORBI_TEST_CHILD(foreign_post)
{
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        return 10;
    // Through the library (it refuses a runtime folder of another user) and straight at
    // the queue's ring, as a process that ignores the library would.
    setenv("ORBI_RUNTIME", args.at(1).c_str(), 1);
    if (PostThreadMessage(static_cast<DWORD>(std::stoul(args.at(0))), WM_USER, 666, 0))
        return 2;
    std::string ring = args.at(1) + "/thread-" + args.at(0) + ".q";
    if (access(ring.c_str(), F_OK) != 0)
        return 3;  // the ring must be there for this to mean anything
    int fd = open(ring.c_str(), O_RDWR);
    return fd < 0 && errno == EACCES ? 0 : 4;
}

TEST(ProcessMessages, APostFromAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another uid";
    MSG m;
    PeekMessage(&m, 0, 0, 0, PM_REMOVE);
    std::string run = orbi::RuntimeDirectory();
    std::string root = run.substr(0, run.rfind('/'));
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chmod(run.c_str(), 0711), 0);
    int rc = orbi::testing::RunChild("foreign_post", {std::to_string(GetCurrentThreadId()), run});
    chmod(run.c_str(), 0700);
    chmod(root.c_str(), 0700);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "nothing arrived";
}


// ---------------------------------------------------------------------------------------------
// One running copy per user

constexpr int kLockWaitMs = 30000;
constexpr char kLockName[] = "TestInstance";

bool WaitFile(const std::string& file)
{
    for (int i = 0; i < kLockWaitMs / 5; ++i) {
        if (access(file.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Holds the instance lock and answers requests: "activate" with "ok", anything else with
// "got:" and the request. Ends after the first served request (exit code 0, 3 with "hold")
// or after the bound (1). Writes its ready file once it holds the lock.
ORBI_TEST_CHILD(instance)
{
    using orbi::ipc::CInstanceLock;
    CInstanceLock::Outcome outcome;
    auto lock = CInstanceLock::Acquire(kLockName, &outcome);
    if (!lock || outcome != CInstanceLock::Outcome::First)
        return 2;
    std::ofstream(args.at(0)) << "ready";
    for (int i = 0; i < kLockWaitMs / 5; ++i) {
        pollfd p{lock->ListenFd(), POLLIN, 0};
        poll(&p, 1, 5);
        const int served = lock->TakeRequests([](const std::string& request) {
            return request == orbi::ipc::kActivateRequest ? std::string("ok") : "got:" + request;
        });
        if (served > 0)
            return args.size() > 1 ? 3 : 0;
    }
    return 1;
}

TEST(InstanceLock, ALaterStartHandsItsRequestToTheRunningOneAndAKilledOneBlocksNothing)
{
    using orbi::ipc::CInstanceLock;
    const std::string ready = orbi::PathJoin(orbi::HomeDirectory(), "ready");
    const pid_t first = orbi::testing::SpawnChild("instance", {ready});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFile(ready));
    CInstanceLock::Outcome outcome;
    EXPECT_EQ(CInstanceLock::Acquire(kLockName, &outcome), nullptr);
    EXPECT_EQ(outcome, CInstanceLock::Outcome::Activated);
    EXPECT_EQ(orbi::testing::WaitChild(first), 0) << "the running instance took the request";

    // A request with bytes of every value comes back whole in the answer.
    unlink(ready.c_str());
    const pid_t second = orbi::testing::SpawnChild("instance", {ready});
    ASSERT_TRUE(WaitFile(ready));
    std::string request(5000, '\0');
    for (std::size_t i = 0; i < request.size(); ++i)
        request[i] = static_cast<char>(i * 7);
    std::string answer;
    EXPECT_EQ(CInstanceLock::Acquire(kLockName, request, &outcome, &answer), nullptr);
    EXPECT_EQ(outcome, CInstanceLock::Outcome::Activated);
    EXPECT_EQ(answer, "got:" + request);
    EXPECT_EQ(orbi::testing::WaitChild(second), 0);

    // An instance killed while it holds the lock leaves its files behind; the next start runs.
    unlink(ready.c_str());
    const pid_t killed = orbi::testing::SpawnChild("instance", {ready, "hold"});
    ASSERT_TRUE(WaitFile(ready));
    kill(killed, SIGKILL);
    EXPECT_EQ(orbi::testing::WaitChild(killed), 128 + SIGKILL);
    auto lock = CInstanceLock::Acquire(kLockName, &outcome);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(outcome, CInstanceLock::Outcome::First);
    EXPECT_GE(lock->ListenFd(), 0);
    EXPECT_EQ(lock->TakeActivateRequests(), 0);
}

TEST(InstanceLock, ARunningOneThatDoesNotAnswerLeavesTheLaterStartBusyAndAnOversizedRequestUnsent)
{
    using orbi::ipc::CInstanceLock;
    CInstanceLock::Outcome outcome;
    auto lock = CInstanceLock::Acquire(kLockName, &outcome);
    ASSERT_NE(lock, nullptr);
    // This thread never serves: the later start gives up after its bound.
    std::string answer = "stale";
    EXPECT_EQ(CInstanceLock::Acquire(kLockName, "activate", &outcome, &answer), nullptr);
    EXPECT_EQ(outcome, CInstanceLock::Outcome::Busy);
    EXPECT_TRUE(answer.empty());
    EXPECT_EQ(CInstanceLock::Acquire(kLockName, std::string(orbi::ipc::kInstanceRequestMax + 1, 'x'), &outcome, &answer),
              nullptr);
    EXPECT_EQ(outcome, CInstanceLock::Outcome::Busy);
}

// A request taken at once can be answered later, once the running instance has decided; one
// whose later start has gone is told so by its answer. The socket is there while the
// instance runs.
TEST(InstanceLock, ARequestTakenNowIsAnsweredLaterWhileItsLaterStartWaits)
{
    using orbi::ipc::CInstanceLock;
    using orbi::ipc::CInstanceRequest;
    CInstanceLock::Outcome outcome;
    auto lock = CInstanceLock::Acquire(kLockName, &outcome);
    ASSERT_NE(lock, nullptr);
    const auto take = [&] {
        std::vector<CInstanceRequest> taken;
        for (int i = 0; i < kLockWaitMs / 5 && taken.empty(); ++i) {
            pollfd p{lock->ListenFd(), POLLIN, 0};
            poll(&p, 1, 5);
            lock->AcceptRequests([&taken](CInstanceRequest request) { taken.push_back(std::move(request)); });
        }
        return taken;
    };

    std::string answer;
    std::atomic<bool> answered{false};
    std::thread later([&] {
        answered = CInstanceLock::Send(kLockName, "open f.orb", answer);
    });
    std::vector<CInstanceRequest> taken = take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].Text(), "open f.orb");
    EXPECT_FALSE(answered) << "answered before the instance answered";
    EXPECT_TRUE(taken[0].Answer("closing"));
    later.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, "closing");
    EXPECT_FALSE(taken[0].Answer("again")) << "a request is answered once";

    // A later start that gave up waiting: its answer finds nobody.
    const std::string socketPath = orbi::PathJoin(orbi::RuntimeDirectory(), std::string(kLockName) + ".sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(fd, "open g.orb", 10, MSG_NOSIGNAL), 10);
    ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
    taken = take();
    ASSERT_EQ(taken.size(), 1u);
    close(fd);
    EXPECT_FALSE(taken[0].Answer("ok"));

    // An instance that ends stops listening before it lets go of the lock.
    EXPECT_TRUE(CInstanceLock::Listens(kLockName));
    lock.reset();
    EXPECT_FALSE(CInstanceLock::Listens(kLockName));
}

// A process of another user connects to the instance socket and asks.
ORBI_TEST_CHILD(foreign_request)
{
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        return 10;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, args.at(0).c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 3;  // the socket must be reachable for this to mean anything
    // The instance may close the connection before the request is even sent.
    if (send(fd, "activate", 8, MSG_NOSIGNAL) != 8 || shutdown(fd, SHUT_WR) != 0)
        return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN ? 0 : 4;
    char answer[4];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kLockWaitMs) != 1)
        return 5;
    return recv(fd, answer, sizeof answer, 0) <= 0 ? 0 : 6;  // closed without an answer
}

TEST(InstanceLock, ARequestFromAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another uid";
    using orbi::ipc::CInstanceLock;
    CInstanceLock::Outcome outcome;
    auto lock = CInstanceLock::Acquire(kLockName, &outcome);
    ASSERT_NE(lock, nullptr);
    const std::string run = orbi::RuntimeDirectory();
    const std::string root = run.substr(0, run.rfind('/'));
    const std::string socketPath = orbi::PathJoin(run, std::string(kLockName) + ".sock");
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chmod(run.c_str(), 0711), 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
    const pid_t child = orbi::testing::SpawnChild("foreign_request", {socketPath});
    int served = 0;
    bool ended = false;
    int rc = -1;
    for (int i = 0; i < kLockWaitMs / 5 && !ended; ++i) {
        pollfd p{lock->ListenFd(), POLLIN, 0};
        poll(&p, 1, 5);
        served += lock->TakeActivateRequests();
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    chmod(socketPath.c_str(), 0600);
    chmod(run.c_str(), 0700);
    chmod(root.c_str(), 0700);
    ASSERT_TRUE(ended);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(served, 0) << "nothing served";
}

}  // namespace
