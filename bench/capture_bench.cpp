// Does an 8-second capture hold 8 seconds on a busy machine? The real message server plays to
// the WAV card while busy processes (by default two per core) load the machine; a client
// records the engine's output through CCapture with the capture window's ring for 44.1 kHz
// 16-bit (1 MB) until the engine has written ORBI_CAPTURE_SECONDS (default 8) of it, then stops.
//
// Reported: `take_s`, what the engine wrote; `file_s`, what the finished file holds;
// `lost_s`, what the writer reported lost (goal: 0, and file_s = take_s). ORBI_CAPTURE_HOG=n
// sets the busy processes per core (0: none).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "enginectl/capture.h"
#include "enginelink/rivlink_midi.h"
#include "shared/kx_requests.h"
#include "testing/msgpump_fixture.h"
#include "testing/private_folders.h"

namespace {

namespace rt = orbi::testing;

constexpr std::uint32_t kBytesPerSecond = 44100 * 4;

int Setting(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

struct Take {
    int status = 1;
    std::uint32_t captured = 0, lost = 0;
};

// The client: one take into `path`.
Take Record(const std::string& path, int seconds)
{
    Take take;
    if (OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) != 0)
        return take;
    CCapture capture;
    tagCaptConfig config{};
    config.bitDepth = 16;
    config.maxBytes = 0x7FFFFFFF;
    std::strncpy(config.path, path.c_str(), sizeof config.path - 1);
    config.ringBytes = 1u << 20;
    config.sampleRate = 44100;
    if (!capture.Configure(&config) || !capture.Start()) {
        take.status = 2;
        return take;
    }
    const std::uint32_t want = std::uint32_t(seconds) * kBytesPerSecond;
    while (capture.GetNumBytesCaptured() < want)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    capture.Stop();
    take.captured = capture.GetNumBytesCaptured();
    take.lost = capture.GetNumBytesLost();
    CloseRiverlinkMidi(0);
    take.status = 0;
    return take;
}

// The data chunk's size of the finished file.
std::uint64_t DataBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 12; at + 8 <= b.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (b.compare(at, 4, "data") == 0)
            return size;
        at += 8 + size + (size & 1);
    }
    return 0;
}

void BM_CaptureOnABusyMachine(benchmark::State& state)
{
    rt::PrivateFolders folders;
    const std::string home = std::getenv("ORBI_HOME");
    const std::string card = home + "/card", take = home + "/take.wav";
    std::filesystem::create_directories(card);
    const int seconds = std::max(1, Setting("ORBI_CAPTURE_SECONDS", 8));
    for (auto _ : state) {
        std::filesystem::remove(take);
        rt::MsgpumpServer server;
        if (!server.Start({.wavFile = card + "/out.wav"})) {
            state.SkipWithError(("the server did not start: " + server.Output()).c_str());
            return;
        }
        std::vector<pid_t> busy;
        const unsigned perCore = unsigned(std::max(0, Setting("ORBI_CAPTURE_HOG", 2)));
        for (unsigned i = 0; i < perCore * std::max(1u, std::thread::hardware_concurrency()); ++i)
            if (const pid_t pid = fork(); pid == 0) {
                volatile std::uint64_t x = 0;
                for (;;)
                    x = x + 1;
            } else if (pid > 0) {
                busy.push_back(pid);
            }
        int pipeFd[2];
        if (pipe(pipeFd) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t client = fork();
        if (client == 0) {
            close(pipeFd[0]);
            const Take t = Record(take, seconds);
            _exit(write(pipeFd[1], &t, sizeof t) == sizeof t ? 0 : 7);
        }
        close(pipeFd[1]);
        Take t;
        const bool reported = read(pipeFd[0], &t, sizeof t) == sizeof t;
        close(pipeFd[0]);
        waitpid(client, nullptr, 0);
        for (pid_t pid : busy) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        server.Stop(rt::MsgpumpStop::ShutdownMessage);
        if (!reported || t.status != 0) {
            state.SkipWithError(("the client failed, status " + std::to_string(t.status)).c_str());
            return;
        }
        state.counters["take_s"] = double(t.captured) / kBytesPerSecond;
        state.counters["file_s"] = double(DataBytes(take)) / kBytesPerSecond;
        state.counters["lost_s"] = double(t.lost) / kBytesPerSecond;
        state.counters["busy_processes"] = double(busy.size());
    }
}
BENCHMARK(BM_CaptureOnABusyMachine)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
