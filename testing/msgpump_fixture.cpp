/*
 * Runs the message server as a child process and lets tests follow it from outside. Start binds a
 * datagram socket, spawns the server with that socket's name in its environment, and waits for the
 * readiness notice, the server's end or a time bound. Stop and Wait then reap the child and keep
 * its exit code, while the destructor kills one that is left. The remaining functions watch traces
 * the server leaves in the file system: the growing WAV file, locks on runtime objects, and record
 * locks in /proc/locks.
 */
#include "testing/build_paths.h"
#include "testing/msgpump_fixture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/base/base.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "shared/kx_requests.h"
#include "testing/wav_card.h"

extern char** environ;

namespace orbi::testing {

const char* const kMsgpumpProgram = MSGPUMP_PROGRAM;

namespace {

// Bounds each wait on the server: for its readiness, for a released notice and for its end.
constexpr int kBoundMs = 60000;  // generous: a sanitized start takes a few seconds
std::atomic<unsigned> g_serial{0};

// Follows the shell's way of reporting signals: an end by SIGKILL (9) gives 137.
int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Calls the kernel directly. On failure the result is -1, which the callers take as "no pidfd" and
// fall back to timed polling.
int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Reaps `pid` when it has ended within `ms` (the pidfd, or polling without one); its exit
// code, or -2 while it still runs.
int ReapWithin(pid_t pid, int pidfd, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        // Asked before the time is checked, so a call with ms = 0 still makes one full,
        // non-blocking check.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return ExitCodeOf(status);
        // A failure other than an interruption, such as a child already reaped, cannot get better
        // by waiting.
        if (r < 0 && errno != EINTR)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -2;
        if (pidfd >= 0) {
            // A pidfd becomes readable when its process ends, so this wakes at once; the 1000 ms
            // cap also keeps the count within an int.
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        } else {
            usleep(2000);
        }
    }
}

}  // namespace

void WriteMsgpumpStartSettings(unsigned polyphony)
{
    reg::WriteDword(HKEY_CURRENT_USER, "SOFTWARE\\Halden\\Riverlink", "AlertUser", 1);
    reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "ScopeOn", 0);
    reg::WriteDword(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Settings", "LoadDriverDelayMSec", 2000);
    reg::WriteDword(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Settings", "NumBackupReads", 3);
    reg::WriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel\\Settings", "Polyphony", polyphony);
}

MsgpumpServer::~MsgpumpServer()
{
    // The kill alone would leave a zombie, so the child is reaped as well.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        ReapWithin(m_pid, m_pidfd, kBoundMs);
    }
    if (m_pidfd >= 0)
        close(m_pidfd);
    if (m_notify >= 0)
        close(m_notify);
}

bool MsgpumpServer::Start(const MsgpumpOptions& options)
{
    // One object looks after one child at a time; a second spawn would overwrite the pid of the
    // first.
    if (m_pid > 0)
        return false;
    if (options.startSettings)
        WriteMsgpumpStartSettings();
    // The process id keeps names apart between test processes, the serial between servers of one
    // process.
    const unsigned serial = g_serial++;

    // The readiness notice arrives on an abstract datagram socket (no file to leave behind).
    m_notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The leading '@' is the written form of an abstract name, as NOTIFY_SOCKET expects it; in the
    // address itself that byte is zero.
    m_notifyPath = "@orbi-msgpump-" + std::to_string(getpid()) + "-" + std::to_string(serial);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Skips the '@' and leaves sun_path[0] zero from the initialization, which is what makes the
    // name abstract.
    std::memcpy(addr.sun_path + 1, m_notifyPath.data() + 1, m_notifyPath.size() - 1);
    // The length must be exact: an abstract name is not ended by a zero byte, so trailing zeros
    // would count as part of it and the server would send to another name.
    const auto addrSize = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_notifyPath.size());
    if (m_notify < 0 || bind(m_notify, reinterpret_cast<sockaddr*>(&addr), addrSize) != 0)
        return false;
    // Held: the queue is filled (a datagram sender blocks while the receiver's queue is full)
    // until a fresh sender finds it full too.
    if (options.holdNotice) {
        bool full = false;
        // A sender can also be stopped by its own send buffer. Only a new one that cannot send
        // even its first datagram proves that the receiver's queue is full.
        for (int sender = 0; sender < 4 && !full; ++sender) {
            const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            int sent = 0;
            while (sendto(fd, "HOLD", 4, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), addrSize) == 4)
                ++sent;
            full = sent == 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            close(fd);
        }
        if (!full)
            return false;
    }

    std::vector<std::string> args{options.program};
    if (!options.wavFile.empty())
        args.push_back("--output=wav:" + options.wavFile);
    args.insert(args.end(), options.args.begin(), options.args.end());
    // The options' entries replace the test's own of the same name.
    auto replaced = [&options](const char* entry) {
        for (const std::string& e : options.env) {
            // The name is compared with its '=', so "A=1" does not replace "AB=2". For an entry
            // without '=', npos + 1 wraps to 0 and nothing is replaced.
            const std::size_t name = e.find('=') + 1;
            if (name > 0 && std::strncmp(entry, e.c_str(), name) == 0)
                return true;
        }
        return false;
    };
    std::vector<std::string> env;
    // An inherited NOTIFY_SOCKET is left out, or the server might report to the test's own service
    // manager instead of this socket.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0 && !replaced(*e))
            env.emplace_back(*e);
    env.push_back("NOTIFY_SOCKET=" + m_notifyPath);
    env.insert(env.end(), options.env.begin(), options.env.end());
    // These hold pointers into the strings of args and env, so neither vector may change from here
    // until the spawn.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    m_outputPath = PathJoin(HomeDirectory(), "msgpump-" + std::to_string(getpid()) + "-" + std::to_string(serial) + ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the open of descriptor 1, since it makes standard error a copy of it; both then
    // append to one file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A blocked mask and ignored signals would pass through the spawn to the server. Both are
    // reset so that SIGTERM and SIGINT from Stop reach it whatever the test's own setup is.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawn(&m_pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself and may leave the pid undefined on failure,
    // hence the reset before the destructor can see it.
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    m_pidfd = OpenPidfd(m_pid);
    if (options.whileStarting)
        options.whileStarting(m_pid);

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < end) {
        // While held, the queue must not be read, as each recv would make room for the notice; the
        // server's output is searched instead.
        if (options.holdNotice && Output().find("Msgpump32: serving (process") != std::string::npos)
            return true;
        char notice[512];
        // One byte is kept back for the terminator that strstr needs.
        const ssize_t n = options.holdNotice ? -1 : recv(m_notify, notice, sizeof notice - 1, 0);
        if (n > 0) {
            notice[n] = '\0';
            if (std::strstr(notice, "READY=1"))
                return true;
            continue;
        }
        // With a bound of 0 this is a single look, where -2 means the server still runs.
        const int ended = ReapWithin(m_pid, m_pidfd, 0);
        if (ended != -2) {
            // Said on the test's own output: a server that dies before it speaks (a signal
            // shows as 128 + its number) leaves nothing else to go by.
            std::fprintf(stderr, "msgpump fixture: the server ended at its start with status %d\n", ended);
            m_exit = ended;
            // The child is reaped and its pid may be reused, so it must not be signalled any more;
            // Stop and Wait now return m_exit.
            m_pid = -1;
            return false;
        }
        // Held, the queue is always readable: only the server's end wakes the wait early.
        pollfd p[2] = {{m_pidfd, POLLIN, 0}, {m_notify, POLLIN, 0}};
        // Without a pidfd the array is entered at its second element. Held and without a pidfd the
        // count is 0, and poll is just a sleep of 10 ms.
        const nfds_t count = (m_pidfd >= 0 ? 1 : 0) + (options.holdNotice ? 0 : 1);
        poll(m_pidfd >= 0 ? p : p + 1, count, options.holdNotice ? 10 : 100);
    }
    std::fprintf(stderr, "msgpump fixture: the server was not ready within %d ms\n", kBoundMs);
    // The server still runs here and m_pid is kept, so Stop or the destructor can end it.
    return false;
}

bool MsgpumpServer::ReleaseNotice()
{
    if (m_notify < 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < end) {
        char notice[512];
        // Each datagram read makes room in the queue, which lets the server's blocked send go on.
        // The "HOLD" fillers come out first and are passed over.
        const ssize_t n = recv(m_notify, notice, sizeof notice - 1, 0);
        if (n > 0) {
            notice[n] = '\0';
            if (std::strstr(notice, "READY=1"))
                return true;
            continue;
        }
        pollfd p{m_notify, POLLIN, 0};
        poll(&p, 1, 100);
    }
    return false;
}

int MsgpumpServer::Stop(MsgpumpStop how)
{
    if (m_pid <= 0)
        return m_exit;
    switch (how) {
    case MsgpumpStop::Terminate:
        kill(m_pid, SIGTERM);
        break;
    case MsgpumpStop::Interrupt:
        kill(m_pid, SIGINT);
        break;
    case MsgpumpStop::ShutdownMessage:
        // The message goes to a thread id; on Linux the main thread's id equals the process id,
        // which is what thread() returns.
        PostThreadMessage(thread(), kx::WM_KX_SHUTDOWN, 0, 0);
        break;
    }
    return Wait();
}

int MsgpumpServer::Wait()
{
    if (m_pid <= 0)
        return m_exit;
    int rc = ReapWithin(m_pid, m_pidfd, kBoundMs);
    // A server that outlives the bound is killed and reaped, and reported as -1 rather than as
    // 137, so a test can tell this from a kill by someone else.
    if (rc == -2) {
        kill(m_pid, SIGKILL);
        ReapWithin(m_pid, m_pidfd, kBoundMs);
        rc = -1;
    }
    m_exit = rc;
    m_pid = -1;
    return rc;
}

std::string MsgpumpServer::Output() const
{
    std::ifstream in(m_outputPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

MsgpumpRun RunMsgpump(const MsgpumpOptions& options)
{
    MsgpumpServer server;
    MsgpumpRun run;
    if (server.Start(options)) {
        // It serves: this run was meant to end by itself.
        server.Stop(MsgpumpStop::Terminate);
        run.output = server.Output();
        // exitCode keeps its default of -1 here, whatever code the stopped server gave.
        return run;
    }
    // Also -1 when the server neither got ready nor ended in time; the destructor then kills it on
    // return.
    run.exitCode = server.exitCode();
    run.output = server.Output();
    return run;
}

namespace {

// The WAV card's file in progress (the largest file it is writing beside its file), else the
// file it wrote last, and its size.
std::pair<std::string, long long> WavCardFile(const std::string& wavFile)
{
    // The size starts at 0 and must be exceeded, so empty files in progress are passed over.
    std::pair<std::string, long long> largest{{}, 0};
    const std::string folder = PathFolder(wavFile);
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            struct stat st {};
            if (std::string(e->d_name).rfind(".orbi-", 0) == 0 &&
                fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                st.st_size > largest.second)
                largest = {PathJoin(folder, e->d_name), st.st_size};
        }
        closedir(d);
    }
    if (largest.second > 0)
        return largest;
    const std::string last = audio::LatestWavCardFile(wavFile);
    struct stat st {};
    if (::lstat(last.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return {last, st.st_size};
    return largest;
}

}  // namespace

long long WavCardBytes(const std::string& wavFile) { return WavCardFile(wavFile).second; }

bool WaitWavCardSounded(const std::string& wavFile, std::size_t frames, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    long long seen = -1;
    while (true) {
        const auto [path, size] = WavCardFile(wavFile);
        // A WAV header of 44 bytes comes before the samples. The file is read again only when its
        // size has changed.
        if (size != seen && size > 44) {
            seen = size;
            std::ifstream in(path, std::ios::binary);
            in.seekg(44);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<std::int16_t> samples(bytes.size() / 2);
            std::memcpy(samples.data(), bytes.data(), 2 * samples.size());
            const std::size_t at = FirstSoundAt(samples);
            // Samples are interleaved in pairs: with 1000 samples and the first sound at 200,
            // (1000 - 200) / 2 = 400 frames have sounded.
            if (at < samples.size() && (samples.size() - at) / 2 >= frames)
                return true;
        }
        // Checked after the look at the file, so even ms = 0 gets one try.
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(2000);
    }
}

bool WaitWavCardWrote(const std::string& wavFile, long long bytes, int ms)
{
    // Measured once at the call, so the wait counts growth from this moment and not the file's
    // total size.
    const long long from = WavCardBytes(wavFile);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (WavCardBytes(wavFile) < from + bytes) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        usleep(2000);
    }
    return true;
}

std::vector<std::string> RuntimeEntries()
{
    // Stays empty when the folder cannot be opened.
    std::vector<std::string> names;
    const std::string dir = RuntimeDirectory();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool RuntimeObjectsHeld()
{
    const std::string dir = RuntimeDirectory();
    for (const std::string& name : RuntimeEntries()) {
        // O_NONBLOCK keeps the open from hanging on a pipe. Sockets cannot be opened this way and
        // are skipped.
        const int fd = open(PathJoin(dir, name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        // Only a lock held through another open file gives EWOULDBLOCK. If the lock is obtained
        // here, the close gives it up again.
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        if (held)
            return true;
    }
    return false;
}

bool HoldsRecordWriteLock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    // The spaces make the match a whole field: pid 12 must not match 123.
    const std::string who = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line))
        if (line.find("POSIX") != std::string::npos && line.find("WRITE") != std::string::npos &&
            line.find(who) != std::string::npos)
            return true;
    return false;
}

// The process is stopped first and examined after, because a look at a running one could be
// outdated by the time it stops. If it holds the lock, it runs on briefly and is stopped again, up
// to 10000 times. It is left stopped with either result, so the caller has to send SIGCONT.
bool StopOutsideRecordWrite(pid_t pid)
{
    ::kill(pid, SIGSTOP);
    for (int tries = 0; HoldsRecordWriteLock(pid) && tries < 10000; ++tries) {
        ::kill(pid, SIGCONT);
        std::this_thread::yield();
        ::kill(pid, SIGSTOP);
    }
    return !HoldsRecordWriteLock(pid);
}

}  // namespace orbi::testing
