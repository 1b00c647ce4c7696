// The message server's own cost when nothing plays, on the WAV card with its default settings
// (the file monitor on, watching the home folder):
// - BM_ServerAtRest: no client, while another process writes ORBI_IDLE_FILES_PER_S files a
//   second (default 100), each removed a second later, outside what the monitor watches (the
//   machine's other work), or with ORBI_IDLE_WRITE_WATCHED=1 into a folder it watches (then
//   the figure includes logging every change);
// - BM_ServerIdlePort: a client holds a port open through the station and plays nothing.
// Each measures the server's CPU over ORBI_IDLE_SECONDS (default 30) from /proc, as a share of
// one core, per thread, with the load average beside it. ORBI_IDLE_SERVER names another
// build's Msgpump32 (to compare builds in one session).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/proc_cpu.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_requests.h"
#include "testing/msgpump_fixture.h"
#include "testing/private_folders.h"

namespace {

namespace rt = orbi::testing;
namespace ob = orbi::bench;
using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Writes `perSecond` small files a second into `folder` on time, removing each a second
// after it was written, until killed. Runs in a child process.
[[noreturn]] void WriteFiles(const std::string& folder, int perSecond)
{
    std::filesystem::create_directories(folder);
    const auto t0 = Clock::now();
    const std::string body(1024, 'x');
    for (long i = 0;; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(i * 1000000 / perSecond));
        std::ofstream(folder + "/take" + std::to_string(i % (2 * perSecond)) + ".wav", std::ios::binary) << body;
        if (i >= perSecond) {
            std::error_code ignored;
            std::filesystem::remove(folder + "/take" + std::to_string((i - perSecond) % (2 * perSecond)) + ".wav",
                                    ignored);
        }
    }
}

// Holds a port open through the station until its stdin pipe closes. Runs in a child process.
int HoldPort(int started, int release)
{
    if (OpenRiverlinkMidiEx(128, orbi::kx::kOpenStationMode) != 0)
        return 3;
    const char go = 1;
    if (write(started, &go, 1) != 1)
        return 4;
    char end = 0;
    while (read(release, &end, 1) < 0 && errno == EINTR) {
    }
    CloseRiverlinkMidi(0);
    return 0;
}

void Measure(benchmark::State& state, bool writer, bool port)
{
    rt::PrivateFolders folders;
    const std::string home = std::getenv("ORBI_HOME");
    const std::string userHome = home + "/user", cardFolder = home + "/card";
    std::filesystem::create_directories(userHome + "/Samples");
    std::filesystem::create_directories(cardFolder);
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", userHome.c_str(), 1);  // the folder the monitor watches by default
    const int seconds = std::max(5, EnvInt("ORBI_IDLE_SECONDS", 30));
    const int perSecond = std::max(1, EnvInt("ORBI_IDLE_FILES_PER_S", 100));

    for (auto _ : state) {
        rt::MsgpumpServer server;
        rt::MsgpumpOptions options{.wavFile = cardFolder + "/idle.wav", .startSettings = false};
        if (const char* other = std::getenv("ORBI_IDLE_SERVER"); other && *other)
            options.program = other;
        if (!server.Start(options)) {
            state.SkipWithError(("the server did not start: " + server.Output()).c_str());
            break;
        }
        pid_t writing = -1, client = -1;
        int started[2] = {-1, -1}, release[2] = {-1, -1};
        if (writer) {
            writing = fork();
            if (writing == 0)
                WriteFiles(EnvInt("ORBI_IDLE_WRITE_WATCHED", 0) ? userHome + "/Samples/takes" : home + "/elsewhere",
                           perSecond);
        }
        if (port) {
            if (pipe(started) != 0 || pipe(release) != 0) {
                state.SkipWithError("no pipe");
                break;
            }
            client = fork();
            if (client == 0) {
                close(started[0]);
                close(release[1]);
                _exit(HoldPort(started[1], release[0]));
            }
            close(started[1]);
            close(release[0]);
            char go = 0;
            if (read(started[0], &go, 1) != 1) {
                state.SkipWithError("the client could not open a port");
                close(release[1]);
                waitpid(client, nullptr, 0);
                break;
            }
        }
        // What starting and opening cost settles first.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double loadBefore = ob::LoadAverage();
        const auto threadsBefore = ob::ThreadsCpuSeconds(server.pid());
        const double before = ob::ProcessCpuSeconds(server.pid());
        const auto wallBefore = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double after = ob::ProcessCpuSeconds(server.pid());
        const auto threadsAfter = ob::ThreadsCpuSeconds(server.pid());
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        const double loadAfter = ob::LoadAverage();
        if (writing > 0) {
            kill(writing, SIGKILL);
            waitpid(writing, nullptr, 0);
        }
        int clientStatus = 0;
        if (client > 0) {
            close(release[1]);
            waitpid(client, &clientStatus, 0);
            close(started[0]);
        }
        server.Stop(rt::MsgpumpStop::ShutdownMessage);
        const double share = 100 * (after - before) / wall;
        state.SetIterationTime(wall);
        state.counters["server_pct_of_core"] = share;
        state.counters["load_avg"] = loadAfter;
        std::printf("%s: server %.3f %% of a core (%.3f CPU s over %.1f s); load average %.2f before, %.2f after\n",
                    writer ? "at rest, files written" : (port ? "port open, idle" : "at rest"), share, after - before,
                    wall, loadBefore, loadAfter);
        ob::PrintThreadsCpu(threadsBefore, threadsAfter, wall);
        if (client > 0 && (!WIFEXITED(clientStatus) || WEXITSTATUS(clientStatus) != 0))
            state.SkipWithError("the client failed");
    }
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

void BM_ServerAtRest(benchmark::State& state) { Measure(state, true, false); }
void BM_ServerIdlePort(benchmark::State& state) { Measure(state, false, true); }

BENCHMARK(BM_ServerAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ServerIdlePort)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
