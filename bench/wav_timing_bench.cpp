// Does the WAV card keep wall-clock time, and does a note sent at a wall time sound at that
// time of the file? The real message server plays a sine instrument on the WAV card while,
// by default, a busy thread runs on every core. A client reads the card's frame count through
// the station ten times a second, sends one note at ORBI_WAV_TIMING_AT seconds (default 50)
// and closes its port a second later.
//
// Reported: `drift_ms`, how far the card's clock moved from the wall clock between the run's
// first and last five seconds (goal: within one period); `onset_late_ms`, where the note
// starts in the file after the file position of the wall time it was sent at (goal: 10 ms);
// `period_frames`, the file's
// frames over the periods the card said it played at its stop (whole when the file holds
// every period). ORBI_WAV_TIMING_HOG=0 runs without the busy threads.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "enginectl/kx_connection.h"
#include "enginelink/rivlink32.h"
#include "platform/devio/devio.h"
#include "shared/dspdeck_requests.h"
#include "shared/kx_requests.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/private_folders.h"
#include "testing/wav_card.h"

namespace {

namespace rt = orbi::testing;
using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// What the client saw: the card's frame count read through the station every 100 ms with the
// wall time of each reading, and the wall time the note was sent at.
constexpr int kReadingsPerSecond = 10;
constexpr int kMaxReadings = 4096;
struct Seen {
    int status = 1;
    int readings = 0;
    double wall[kMaxReadings];  // seconds from the client's start, halfway through the request
    std::uint64_t frames[kMaxReadings];
    double noteWall = 0;
};

constexpr int kChannel = 0, kKey = 69;

std::uint64_t CardFrames(HANDLE station, bool& running)
{
    const std::uint32_t in = orbi::kx::DSPDECK_CMD_GET_CARD_STATS;
    orbi::kx::tagDspdeckCardStats reply{};
    ULONG_PTR info = 0;
    running = NT_SUCCESS(orbi::devio::Control(station, orbi::kx::IOCTL_DSPDECK_COMMAND, &in, sizeof in, &reply,
                                              sizeof reply, &info)) &&
              reply.running == 1;
    return reply.stats.frames;
}

void Play(const std::string& orb, int noteAt, Seen& seen)
{
    CKx kx;
    if (!kx.IsBound() || !kx.DownloadInstrument(orb, kChannel))
        return void(seen.status = 2);
    HANDLE station =
        ::CreateFile(orbi::kx::kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (station == INVALID_HANDLE_VALUE)
        return void(seen.status = 3);
    if (OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) != 0)
        return void(seen.status = 4);
    const auto t0 = Clock::now();
    const auto since = [&](Clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); };
    const int total = std::min(kMaxReadings, (noteAt + 2) * kReadingsPerSecond);
    for (int i = 1; i <= total; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(i * 1000 / kReadingsPerSecond));
        if (i == noteAt * kReadingsPerSecond) {
            seen.noteWall = since(Clock::now());
            SendRiverlinkMidi(0, 0x90 | kChannel, kKey, 120);
        }
        bool running = false;
        const auto before = Clock::now();
        const std::uint64_t frames = CardFrames(station, running);
        const auto after = Clock::now();
        if (!running || frames == 0)
            continue;
        seen.wall[seen.readings] = since(before + (after - before) / 2);
        seen.frames[seen.readings] = frames;
        ++seen.readings;
    }
    SendRiverlinkMidi(0, 0x80 | kChannel, kKey, 0);
    CloseRiverlinkMidi(0);
    CloseHandle(station);
    seen.status = seen.readings > 2 * kReadingsPerSecond ? 0 : 5;
}

// The card's clock against the wall clock over readings in [from, to) seconds: file time
// minus wall time. The count grows a period at a time, so readings spread over a period's
// band around the card's position; the middle of the band is taken.
double CardOffset(const Seen& seen, double rate, double from, double to)
{
    double most = -1e9, least = 1e9;
    for (int i = 0; i < seen.readings; ++i)
        if (seen.wall[i] >= from && seen.wall[i] < to) {
            most = std::max(most, double(seen.frames[i]) / rate - seen.wall[i]);
            least = std::min(least, double(seen.frames[i]) / rate - seen.wall[i]);
        }
    return (most + least) / 2;
}

// A busy thread on every core, in a child process, until it is killed.
pid_t StartHog()
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::vector<std::thread> spin;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        spin.emplace_back([] {
            volatile std::uint64_t x = 0;
            for (;;)
                x = x + 1;
        });
    for (std::thread& t : spin)
        t.join();
    _exit(0);
}

void BM_WavTiming(benchmark::State& state)
{
    rt::PrivateFolders folders;
    const std::string home = std::getenv("ORBI_HOME");
    const std::string orb = home + "/sine.orb", folder = home + "/card", file = folder + "/out.wav";
    std::filesystem::create_directories(folder);
    if (!rt::WriteOrbFile(rt::SineOrbPlan(100), orb)) {
        state.SkipWithError("the instrument could not be written");
        return;
    }
    const int noteAt = std::max(2, EnvInt("ORBI_WAV_TIMING_AT", 50));
    for (auto _ : state) {
        rt::MsgpumpServer server;
        if (!server.Start({.wavFile = file})) {
            state.SkipWithError(("the server did not start: " + server.Output()).c_str());
            return;
        }
        int pipeFd[2];
        if (pipe(pipeFd) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t hog = EnvInt("ORBI_WAV_TIMING_HOG", 1) ? StartHog() : -1;
        const pid_t client = fork();
        if (client == 0) {
            close(pipeFd[0]);
            auto seen = std::make_unique<Seen>();
            Play(orb, noteAt, *seen);
            _exit(write(pipeFd[1], seen.get(), sizeof(Seen)) == sizeof(Seen) ? 0 : 7);
        }
        close(pipeFd[1]);
        auto owned = std::make_unique<Seen>();
        Seen& seen = *owned;
        std::size_t got = 0;
        for (ssize_t n; got < sizeof seen && (n = read(pipeFd[0], reinterpret_cast<char*>(&seen) + got,
                                                        sizeof seen - got)) > 0;)
            got += std::size_t(n);
        const bool reported = got == sizeof seen;
        close(pipeFd[0]);
        waitpid(client, nullptr, 0);
        if (hog > 0) {
            kill(hog, SIGKILL);
            waitpid(hog, nullptr, 0);
        }
        server.Stop(rt::MsgpumpStop::ShutdownMessage);
        if (!reported || seen.status != 0) {
            state.SkipWithError(("the client failed, status " + std::to_string(seen.status) + "\n" + server.Output())
                                    .c_str());
            return;
        }
        const rt::CardWav wav = rt::ReadCardWav(file);
        if (wav.rate == 0) {
            state.SkipWithError("no complete WAV file");
            return;
        }
        const double rate = wav.rate;
        const double noteOffset = CardOffset(seen, rate, noteAt - 5, noteAt + 1);
        // From 100 ms before the expected frame, so that a note sounding early shows as such.
        std::size_t onset = 2 * std::size_t(std::max(0.0, (seen.noteWall + noteOffset - 0.1) * rate));
        while (onset < wav.frames.size() && std::abs(int(wav.frames[onset])) < 1000)
            ++onset;
        if (onset >= wav.frames.size()) {
            state.SkipWithError("the note never sounded");
            return;
        }
        const std::string out = server.Output();
        const std::string said = "stopped after ";
        unsigned long long periods = 0;
        if (out.find(said) != std::string::npos)
            periods = std::strtoull(out.c_str() + out.find(said) + said.size(), nullptr, 10);
        const double last = seen.wall[seen.readings - 1];
        state.counters["rate"] = rate;
        state.counters["wall_s"] = last - 1;
        state.counters["drift_ms"] = 1000 * (CardOffset(seen, rate, last - 5, last + 1) - CardOffset(seen, rate, 1, 6));
        state.counters["onset_late_ms"] = 1000 * (double(onset / 2) / rate - (seen.noteWall + noteOffset));
        state.counters["period_frames"] = periods ? double(wav.frames.size() / 2) / double(periods) : 0;
        const std::size_t line = out.rfind("Dspdeck: WAV file:");
        if (line != std::string::npos)
            state.SetLabel(out.substr(line, out.find('\n', line) - line));
    }
}
BENCHMARK(BM_WavTiming)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
