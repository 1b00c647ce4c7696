/*
 * Runs a private jackd as a child process and checks on it as an ordinary JACK client. The
 * constructor takes the per-user lock, puts the server's name into the environment and then
 * spawns. Stop ends and reaps the child, and the destructor releases the lock only after that. A
 * failed start throws nothing: it leaves its reason in m_problem, which the restart methods clear
 * first and return at their end.
 */
#include "testing/jack_fixture.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jack/jack.h>

#include "platform/audio/audio.h"

extern char** environ;

namespace orbi::testing {
namespace {

constexpr const char* kJackd = "/usr/bin/jackd";
// The limit of a single wait: for the server's first answer, for a new buffer size, or for the
// child's end after one signal, so Stop can take it twice.
constexpr auto kBound = std::chrono::seconds(30);
// Keeps the names of several servers in one process apart, as the pid does between processes:
// process 4711 makes orbi-test-4711-0, then orbi-test-4711-1.
unsigned g_serial = 0;

// True means the child has been reaped, so its pid must not be signalled or waited for again. It
// is checked at least once, even with no time given.
bool Ended(pid_t pid, std::chrono::steady_clock::duration within)
{
    const auto end = std::chrono::steady_clock::now() + within;
    do {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// jack2 names a client's notification socket by the client's name and the user, not by its
// server: two test processes whose message servers are both client "Orbi" of private JACK
// servers of their own must not overlap. A server of the test's own takes this lock for its
// life (a test stops its message server before its JACK server ends). The wait is bounded
// below the test's own time limit: a holder that never lets go costs a possible overlap, not
// a hang.
int JackTestLock()
{
    // Opened once and kept for the life of the process, because the lock belongs to this open
    // descriptor. O_CLOEXEC keeps it out of jackd, which could otherwise hold the lock after a
    // test process that died.
    static const int fd = [] {
        const std::string path = "/tmp/orbi-jack-tests-" + std::to_string(getuid()) + ".lock";
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }();
    return fd;
}

void HoldJackTestLock()
{
    const int fd = JackTestLock();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    // A blocking flock has no time limit, so the lock is tried every 50 ms. Errors other than
    // "held elsewhere" or an interruption end the wait without the lock.
    while (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EINTR || errno == EWOULDBLOCK) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void ReleaseJackTestLock()
{
    if (const int fd = JackTestLock(); fd >= 0)
        flock(fd, LOCK_UN);
}

}  // namespace

JackServer::JackServer(unsigned rate, unsigned periodFrames, bool start) : m_rate(rate), m_period(periodFrames)
{
    HoldJackTestLock();
    if (access(kJackd, X_OK) != 0) {
        m_problem = "no jackd here (Debian package jackd2)";
        return;
    }
    m_name = "orbi-test-" + std::to_string(getpid()) + "-" + std::to_string(g_serial++);
    // Set before the spawn and before any client opens, since both JACK's library and child
    // processes take the default server from the environment.
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);  // no session bus to ask for a device
    if (start)
        Spawn();
}

// The name stays, so the environment set by the constructor still fits. A new period is kept for
// later restarts too; 0 leaves the last one.
std::string JackServer::StartAgain(unsigned periodFrames)
{
    Stop();
    if (periodFrames != 0)
        m_period = periodFrames;
    m_problem.clear();
    Spawn();
    return m_problem;
}

// Without `waitAnswer` an empty result only says that the process was created; jackd may still
// fail while starting.
std::string JackServer::RestartNow(bool waitAnswer)
{
    Stop();
    m_problem.clear();
    Spawn(waitAnswer);
    return m_problem;
}

void JackServer::Spawn(bool waitAnswer)
{
    std::vector<std::string> args = {kJackd, "-n", m_name, "-d", "dummy", "-r", std::to_string(m_rate),
                                     "-p", std::to_string(m_period)};
    std::vector<char*> argv;
    // These pointers reach into the strings of `args`, which must stay unchanged until posix_spawn
    // has returned.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawn(&m_pid, kJackd, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0) {
        m_pid = -1;
        m_problem = "jackd does not start";
        return;
    }
    if (!waitAnswer)
        return;
    // Answering: the JACK card is listed, or the server answers at a period it cannot play.
    const auto answers = [] {
        return audio::MakeJackCard() != nullptr || audio::JackCardProblem().find("period") != std::string::npos;
    };
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!answers()) {
        // This is also the loop's pause. A child that ended here is already reaped, so its pid is
        // dropped and Stop cannot signal a stranger that got the same number.
        if (Ended(m_pid, std::chrono::milliseconds(50))) {
            m_pid = -1;
            m_problem = "jackd ended at its start (no real-time or shared memory for it here?)";
            return;
        }
        if (std::chrono::steady_clock::now() > end) {
            // The pid is kept, so that Stop can still end the silent server.
            m_problem = "jackd never answered";
            return;
        }
    }
}

// JACK's thread counts the loud samples while this thread polls the count. They need not be
// consecutive: 40 in one period and 60 in a later one satisfy `frames` = 100.
bool JackServer::WaitSound(const std::string& source, unsigned frames, int ms, float above) const
{
    struct Listener {
        jack_port_t* port = nullptr;
        float above = 0.0f;
        std::atomic<std::uint64_t> sounding{0};
    } listener;
    listener.above = above;
    jack_status_t status{};
    jack_client_t* client = jack_client_open("orbi-test-listener", JackNoStartServer, &status);
    if (!client)
        return false;
    listener.port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(
        client,
        [](jack_nframes_t n, void* self) {
            auto& l = *static_cast<Listener*>(self);
            const auto* in = static_cast<const float*>(jack_port_get_buffer(l.port, n));
            std::uint64_t count = 0;
            for (jack_nframes_t i = 0; i < n; ++i)
                count += std::fabs(in[i]) > l.above;
            l.sounding.fetch_add(count, std::memory_order_relaxed);
            return 0;
        },
        &listener);
    bool heard = false;
    if (listener.port && jack_activate(client) == 0) {
        // The source may come and go (a card that restarts): connected again whenever it is there.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The count is read before the clock, so sound that arrived during the last sleep still
        // counts.
        while (!(heard = listener.sounding.load() >= frames) && std::chrono::steady_clock::now() < end) {
            // A failed connect is ignored, because the next round tries again.
            if (!jack_port_connected(listener.port))
                jack_connect(client, source.c_str(), jack_port_name(listener.port));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        jack_deactivate(client);
    }
    jack_client_close(client);
    return heard;
}

bool JackServer::SetBufferSize(unsigned frames) const
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open("orbi-test-bufsize", JackNoStartServer, &status);
    if (!client)
        return false;
    bool done = jack_set_buffer_size(client, frames) == 0;
    // The request's success is not taken as the change itself: the size is polled until it reads
    // as asked, and read once more after the loop, which may have ended by time.
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (done && jack_get_buffer_size(client) != frames && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done = done && jack_get_buffer_size(client) == frames;
    jack_client_close(client);
    return done;
}

void JackServer::Stop()
{
    if (m_pid > 0) {
        // A server halted by SIGSTOP does not act on SIGTERM; it runs through the first wait, and
        // SIGKILL then ends it.
        kill(m_pid, SIGTERM);
        if (!Ended(m_pid, kBound)) {
            kill(m_pid, SIGKILL);
            Ended(m_pid, kBound);
        }
    }
    m_pid = -1;
}

JackServer::~JackServer()
{
    Stop();
    unsetenv("JACK_DEFAULT_SERVER");
    ReleaseJackTestLock();
}

JackClientName::JackClientName(const std::string& name)
{
    // With JackUseExactName a taken name makes the open fail instead of yielding an altered name,
    // so held() is then false.
    jack_status_t status{};
    m_client = jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackUseExactName), &status);
}

JackClientName::~JackClientName() { Release(); }

void JackClientName::Release()
{
    if (m_client)
        jack_client_close(static_cast<jack_client_t*>(m_client));
    m_client = nullptr;
}

}  // namespace orbi::testing
