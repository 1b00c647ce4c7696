// A General MIDI song made here (16 channels with drums, chords, arpeggios, controllers,
// pitch bends and program changes) played with Debian's TimGM6mb bank through the real message
// server on the WAV card, measured as the server process's CPU seconds per second of audio.
// In the same run, while ours plays, FluidSynth renders the same song, written as a MIDI file,
// with the same SoundFont to a file (`fluidsynth -F`) three times, measured the same way from
// its rusage; the median of the three is its figure.
//
// The song lasts ORBI_SONG_SECONDS (default 60). ORBI_SONG_BUSY=N runs N busy loops beside it
// for the whole song (a busy machine: as many as the cores bring the load average to the
// core count). ORBI_SONG_SF2 names another SoundFont (a large one, such as Debian's
// fluid-soundfont-gm, streams from disk). ORBI_SONG_SERVER names another build's Msgpump32 to play through (to compare
// builds in one session); ORBI_SONG_STRACE names system calls (strace's -e trace= list) that
// are counted per thread of the server while the song plays. With ORBI_SONG_PERF=1 the server is sampled
// by `perf record` while the song plays and the symbols taking most of its time are printed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/proc_cpu.h"
#include "enginectl/kx_connection.h"
#include "enginelink/rivlink32.h"
#include "instfile/vox.h"
#include "shared/kx_requests.h"
#include "testing/debian_package.h"
#include "testing/msgpump_fixture.h"
#include "testing/private_folders.h"
#include "testing/wav_card.h"

extern char** environ;

namespace {

namespace rt = orbi::testing;
using orbi::bench::ProcessCpuSeconds;
using orbi::bench::ThreadCpu;
using orbi::bench::ThreadsCpuSeconds;

struct Event {
    std::uint32_t ms;  // from the song's start
    std::uint8_t status, data1, data2;
};

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// --- The song ---------------------------------------------------------------------------------
// 120 beats a minute, a bar of 2 s; a chord progression the parts follow. Fixed seed: every run
// plays the same events.
std::vector<Event> MakeSong(int seconds)
{
    std::vector<Event> ev;
    std::mt19937 rng(20261215);
    const auto note = [&](std::uint32_t at, std::uint32_t length, int channel, int key, int velocity) {
        key = std::clamp(key, 0, 127);
        ev.push_back({at, static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key),
                      static_cast<std::uint8_t>(std::clamp(velocity, 1, 127))});
        ev.push_back({at + length, static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(key), 0});
    };
    const auto cc = [&](std::uint32_t at, int channel, int controller, int value) {
        ev.push_back({at, static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(controller),
                      static_cast<std::uint8_t>(std::clamp(value, 0, 127))});
    };
    const auto program = [&](std::uint32_t at, int channel, int p) {
        ev.push_back({at, static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(p), 0});
    };
    // Programs per channel, and the ones some channels change to every 8 bars.
    const int programs[16] = {0, 48, 89, 52, 33, 4, 11, 46, 73, 0, 56, 65, 49, 19, 24, 80};
    const int later[16] = {1, 50, 91, 53, 38, 5, 12, 46, 71, 0, 61, 66, 48, 16, 25, 81};
    for (int c = 0; c < 16; ++c) {
        program(0, c, programs[c]);
        cc(0, c, 7, c == 9 ? 110 : 90);
        cc(0, c, 10, 16 + (c * 97) % 96);
        cc(0, c, 91, 40);
    }
    const int roots[] = {48, 45, 41, 43, 48, 52, 50, 43};  // C Am F G C E Dm G
    const int minor[] = {0, 1, 0, 0, 0, 1, 1, 0};
    const std::uint32_t bar = 2000, start = 200;
    const int bars = std::max(1, seconds * 1000 / static_cast<int>(bar));
    for (int b = 0; b < bars; ++b) {
        const std::uint32_t t0 = start + static_cast<std::uint32_t>(b) * bar;
        const int root = roots[b % 8];
        const int third = minor[b % 8] ? 3 : 4;
        const int chord[] = {root, root + third, root + 7, root + 12};
        if (b % 8 == 0 && b > 0)
            for (int c : {1, 5, 10, 13})
                program(t0, c, (b / 8) % 2 ? later[c] : programs[c]);
        // Pads and strings: the chord held for the bar, on four channels.
        for (int c : {0, 1, 2, 12})
            for (int i = 0; i < 3; ++i)
                note(t0, bar - 40, c, chord[i] + (c == 1 ? 12 : 0), 60 + static_cast<int>(rng() % 30));
        // Choir on every fourth bar.
        if (b % 4 == 1)
            for (int i = 0; i < 3; ++i)
                note(t0 + 500, 1400, 3, chord[i] + 12, 55);
        // Bass in eighths.
        for (int i = 0; i < 8; ++i)
            note(t0 + static_cast<std::uint32_t>(i) * 250, 200, 4, root - 12 + (i % 4 == 3 ? 7 : 0),
                 90 + static_cast<int>(rng() % 20));
        // Arpeggios in sixteenths on three channels.
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t at = t0 + static_cast<std::uint32_t>(i) * 125;
            note(at, 110, 5, chord[i % 4] + 24, 70 + static_cast<int>(rng() % 40));
            if (i % 2 == 0)
                note(at, 220, 6, chord[(i / 2) % 4] + 36, 60 + static_cast<int>(rng() % 30));
            if (i % 2 == 1)
                note(at + 62, 100, 7, chord[(i + 2) % 4] + 12, 50 + static_cast<int>(rng() % 30));
        }
        // Melodies in quarters and eighths.
        for (int i = 0; i < 4; ++i) {
            const int step[] = {0, 2, 4, 5, 7, 9, 11, 12};
            note(t0 + static_cast<std::uint32_t>(i) * 500, 450, 8, root + 24 + step[rng() % 8], 80);
            note(t0 + static_cast<std::uint32_t>(i) * 500 + 250, 220, 10, root + 19 + step[rng() % 8], 75);
            note(t0 + static_cast<std::uint32_t>(i) * 500, 480, 11, chord[i % 3] + 24, 65);
        }
        // Organ and guitar, sparse.
        note(t0, 900, 13, chord[0] + 12, 70);
        note(t0 + 1000, 900, 13, chord[2] + 12, 70);
        for (int i = 0; i < 4; ++i)
            note(t0 + static_cast<std::uint32_t>(i) * 500 + 125, 300, 14, chord[(i + 1) % 3] + 24, 85);
        note(t0 + 1500, 450, 15, chord[1] + 24, 90);
        // Drums: kick, snare, closed and open hats, a crash on every fourth bar.
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t at = t0 + static_cast<std::uint32_t>(i) * 125;
            if (i % 4 == 0)
                note(at, 100, 9, 36, 110);
            if (i % 8 == 4)
                note(at, 100, 9, 38, 105);
            note(at, 60, 9, i % 8 == 6 ? 46 : 42, 60 + static_cast<int>(rng() % 40));
        }
        if (b % 4 == 0)
            note(t0, 200, 9, 49, 100);
        // Controllers: modulation, expression and a pitch bend swept through the bar.
        for (int i = 0; i < 20; ++i) {
            const std::uint32_t at = t0 + static_cast<std::uint32_t>(i) * 100;
            cc(at, 2, 1, static_cast<int>(64 + 63 * std::sin((b * 20 + i) * 0.15)));
            cc(at, 12, 11, 90 + static_cast<int>(30 * std::sin((b * 20 + i) * 0.1)));
            const int bend = 8192 + static_cast<int>(600 * std::sin((b * 20 + i) * 0.3));
            ev.push_back({at, 0xE8, static_cast<std::uint8_t>(bend & 0x7F), static_cast<std::uint8_t>(bend >> 7)});
        }
    }
    std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.ms < b.ms; });
    return ev;
}

// A format 0 MIDI file: 500 ticks a beat at 500,000 microseconds a beat, one tick a millisecond.
bool WriteMidiFile(const std::vector<Event>& events, const std::string& path)
{
    std::vector<std::uint8_t> track;
    const auto vlq = [&](std::uint32_t v) {
        std::uint8_t bytes[5];
        int n = 0;
        bytes[n++] = v & 0x7F;
        while ((v >>= 7) != 0)
            bytes[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
        while (n > 0)
            track.push_back(bytes[--n]);
    };
    vlq(0);
    track.insert(track.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    std::uint32_t last = 0;
    for (const Event& e : events) {
        vlq(e.ms - last);
        last = e.ms;
        track.push_back(e.status);
        track.push_back(e.data1);
        if ((e.status & 0xF0) != 0xC0)
            track.push_back(e.data2);
    }
    vlq(0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::ofstream out(path, std::ios::binary);
    const auto be = [&](std::uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    out.write("MThd", 4);
    be(6, 4);
    be(0, 2);
    be(1, 2);
    be(500, 2);
    out.write("MTrk", 4);
    be(static_cast<std::uint32_t>(track.size()), 4);
    out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
    return static_cast<bool>(out);
}

struct Played {
    bool ok = false;
    double voicesMean = 0;
    int voicesMax = 0;
};

// The client: downloads the bank onto port 0, opens the port through the station and plays
// the song on time; writes what it saw to `report`. Runs in a child process.
int PlaySong(const std::string& orb, const std::vector<Event>& song, int started, int report)
{
    CKx kx;
    if (!kx.IsBound() || !kx.DownloadInstrument(orb, 0))
        return 2;
    if (OpenRiverlinkMidiEx(128, orbi::kx::kOpenStationMode) != 0)
        return 3;
    const char go = 1;
    if (write(started, &go, 1) != 1)
        return 4;
    const auto t0 = std::chrono::steady_clock::now();
    double voices = 0;
    int samples = 0, peak = 0;
    std::uint32_t nextSample = 0;
    // The voices sounding, read every 100 ms at its own time (not when the next event is due)
    // up to `until`.
    const auto sampleUntil = [&](std::uint32_t until) {
        for (; nextSample < until; nextSample += 100) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(nextSample));
            const int now = kx.GetCurVoices();
            voices += now;
            peak = std::max(peak, now);
            ++samples;
        }
    };
    for (const Event& e : song) {
        sampleUntil(e.ms);
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(e.ms));
        SendRiverlinkMidi(0, e.status, e.data1, e.data2);
    }
    sampleUntil(song.back().ms + 2000);  // the tails
    CloseRiverlinkMidi(0);
    Played p{true, samples ? voices / samples : 0, peak};
    return write(report, &p, sizeof p) == sizeof p ? 0 : 5;
}

// Runs a program and waits for it: its exit status (-1 when it could not start), with the CPU
// seconds it and its children used.
int RunMeasured(std::vector<std::string> args, double& cpuSeconds, bool quiet)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1;
    cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr int kFluidRenders = 3;  // printed one by one below

void BM_SongRender(benchmark::State& state)
{
    rt::PrivateFolders folders;
    const char* chosen = std::getenv("ORBI_SONG_SF2");
    const std::string sf2 = chosen && *chosen ? chosen : rt::DebianPackageFile("timgm6mb-soundfont", ".sf2");
    if (sf2.empty()) {
        state.SkipWithError("the timgm6mb-soundfont package is not installed (tools/install-deps)");
        return;
    }
    const std::string home = std::getenv("ORBI_HOME");
    const std::string orb = home + "/timgm6mb.orb", mid = home + "/song.mid";
    const std::string cardFolder = home + "/card", cardFile = cardFolder + "/song.wav";
    const std::string fluidFile = home + "/fluid.wav";
    std::filesystem::create_directories(cardFolder);
    {
        CVoxFile bank;
        if (!bank.Load(sf2.c_str(), nullptr, nullptr) || !bank.Save(orb.c_str(), nullptr, nullptr)) {
            state.SkipWithError("the bank could not be imported");
            return;
        }
    }
    const int seconds = std::max(4, EnvInt("ORBI_SONG_SECONDS", 60));
    const std::vector<Event> song = MakeSong(seconds);
    if (!WriteMidiFile(song, mid)) {
        state.SkipWithError("the MIDI file could not be written");
        return;
    }
    const double songSeconds = (song.back().ms + 2000) / 1000.0;
    const int busyThreads = std::max(0, EnvInt("ORBI_SONG_BUSY", 0));
    std::atomic<bool> busyStop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < busyThreads; ++i)
        busy.emplace_back([&busyStop] {
            volatile std::uint64_t spin = 0;
            while (!busyStop.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    struct StopBusy {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~StopBusy()
        {
            stop = true;
            for (std::thread& t : threads)
                t.join();
        }
    } stopBusy{busyStop, busy};

    for (auto _ : state) {
        rt::WriteMsgpumpStartSettings(128);
        rt::MsgpumpServer server;
        rt::MsgpumpOptions options{.wavFile = cardFile, .startSettings = false};
        if (const char* other = std::getenv("ORBI_SONG_SERVER"); other && *other)
            options.program = other;
        if (!server.Start(options)) {
            state.SkipWithError(("the server did not start: " + server.Output()).c_str());
            return;
        }
        int started[2], report[2];
        if (pipe(started) != 0 || pipe(report) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t client = fork();
        if (client == 0) {
            close(started[0]);
            close(report[0]);
            _exit(PlaySong(orb, song, started[1], report[1]));
        }
        close(started[1]);
        close(report[1]);
        char go = 0;
        const bool playing = read(started[0], &go, 1) == 1;
        const double loadBefore = orbi::bench::LoadAverage();
        const double cpuBefore = ProcessCpuSeconds(server.pid());
        const std::map<long, ThreadCpu> threadsBefore = ThreadsCpuSeconds(server.pid());
        const auto wallBefore = std::chrono::steady_clock::now();
        pid_t perf = -1;
        if (playing && EnvInt("ORBI_SONG_PERF", 0)) {
            std::string args[] = {"perf", "record", "-q", "-F", "499", "-g", "-o", home + "/perf.data", "-p",
                                  std::to_string(server.pid())};
            char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                            args[5].data(), args[6].data(), args[7].data(), args[8].data(), args[9].data(), nullptr};
            if (posix_spawnp(&perf, "perf", nullptr, nullptr, argv, environ) != 0)
                perf = -1;
        }
        pid_t tracer = -1;
        const char* traced = std::getenv("ORBI_SONG_STRACE");
        if (playing && traced && *traced) {
            std::string args[] = {"strace", "-f", "-qq", "-e", std::string("trace=") + traced, "-o",
                                  home + "/strace.txt", "-p", std::to_string(server.pid())};
            char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                            args[5].data(), args[6].data(), args[7].data(), args[8].data(), nullptr};
            if (posix_spawnp(&tracer, "strace", nullptr, nullptr, argv, environ) != 0)
                tracer = -1;
        }
        // FluidSynth renders the song three times while ours plays, at a quarter, half and
        // three quarters of it: this machine's speed drifts over minutes, and renders of a few
        // seconds each taken after our minute were measured on another machine, in effect.
        // The median of the three is its figure.
        double fluidRuns[kFluidRenders] = {};
        std::atomic<bool> fluidFailed{false};
        std::thread fluid;
        if (playing)
            fluid = std::thread([&] {
                for (int i = 0; i < kFluidRenders; ++i) {
                    std::this_thread::sleep_until(wallBefore + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                   std::chrono::duration<double>(songSeconds * (i + 1) /
                                                                                                 (kFluidRenders + 1))));
                    if (RunMeasured({"fluidsynth", "-ni", "-q", "-g", "0.5", "-r", "44100", "-F", fluidFile, sf2, mid}, fluidRuns[i],
                                    true) != 0)
                        fluidFailed = true;
                }
            });
        // While the song plays the threads are looked at twice a second, so that the card's
        // thread, which ends when the port closes, is seen with (nearly) all of its time.
        std::map<long, ThreadCpu> threadsAfter = threadsBefore;
        pollfd waiting{report[0], POLLIN, 0};
        while (playing && poll(&waiting, 1, 500) == 0)
            for (const auto& [tid, t] : ThreadsCpuSeconds(server.pid()))
                threadsAfter[tid] = t;
        Played played;
        const bool reported = playing && read(report[0], &played, sizeof played) == sizeof played;
        const double cpuAfter = ProcessCpuSeconds(server.pid());
        for (const auto& [tid, t] : ThreadsCpuSeconds(server.pid()))
            threadsAfter[tid] = t;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        if (fluid.joinable())
            fluid.join();
        if (perf > 0) {
            kill(perf, SIGINT);
            waitpid(perf, nullptr, 0);
        }
        if (tracer > 0) {
            kill(tracer, SIGINT);
            waitpid(tracer, nullptr, 0);
        }
        int clientStatus = 0;
        waitpid(client, &clientStatus, 0);
        close(started[0]);
        close(report[0]);
        server.Stop(rt::MsgpumpStop::ShutdownMessage);
        if (!reported || !played.ok) {
            state.SkipWithError(("the client failed, status " + std::to_string(clientStatus) + "\n" +
                                 server.Output()).c_str());
            return;
        }
        const rt::CardWav wav = rt::ReadCardWav(cardFile);
        const double ours = (cpuAfter - cpuBefore) / wall;

        if (fluidFailed) {
            state.SkipWithError("fluidsynth did not render the song (Debian package fluidsynth)");
            return;
        }
        static_assert(kFluidRenders == 3);
        std::sort(std::begin(fluidRuns), std::end(fluidRuns));
        const double fluidCpu = fluidRuns[kFluidRenders / 2];
        const rt::CardWav fluidWav = rt::ReadCardWav(fluidFile);
        if (fluidWav.rate == 0) {
            state.SkipWithError("fluidsynth did not render the song (Debian package fluidsynth)");
            return;
        }
        const double fluidSeconds = static_cast<double>(fluidWav.frames.size()) / 2 / fluidWav.rate;
        const double theirs = fluidCpu / fluidSeconds;
        state.SetIterationTime(wall);
        state.counters["song_s"] = songSeconds;
        state.counters["voices_mean"] = played.voicesMean;
        state.counters["voices_max"] = played.voicesMax;
        state.counters["ours_cpu_per_audio_s"] = ours;
        state.counters["fluidsynth_cpu_per_audio_s"] = theirs;
        state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
        std::printf("song %.1f s, %zu events; card file %.1f s; voices mean %.1f, max %d\n", songSeconds, song.size(),
                    wav.rate ? static_cast<double>(wav.frames.size()) / 2 / wav.rate : 0.0, played.voicesMean,
                    played.voicesMax);
        std::printf("server %.3f CPU s per audio s (%.1f CPU s over %.1f s); fluidsynth %.3f (median %.2f CPU s of "
                    "%.2f, %.2f, %.2f for %.1f s); ratio %.2f\n",
                    ours, cpuAfter - cpuBefore, wall, theirs, fluidCpu, fluidRuns[0], fluidRuns[1], fluidRuns[2],
                    fluidSeconds, theirs > 0 ? ours / theirs : 0);
        std::printf("load average %.2f at the start, %.2f at the end; %d busy threads beside\n", loadBefore,
                    orbi::bench::LoadAverage(), busyThreads);
        // Per thread, as a share of one core over the song (threads that used any time), with
        // the processor it was last on: on a virtual machine the same work can cost half as
        // much again on one processor as on another.
        orbi::bench::PrintThreadsCpu(threadsBefore, threadsAfter, wall);
        if (tracer > 0) {
            // Calls per thread and name: "<count> <thread> <call>", most first.
            std::fflush(stdout);
            double ignored = 0;
            RunMeasured({"sh", "-c",
                         "cd '" + home + "' && grep -v -e resumed -e '+++' -e '---' strace.txt | "
                         "sed -E 's/^([0-9]+) +([a-z0-9_]+)\\(.*/\\1 \\2/' | sort | uniq -c | sort -rn | head -20"},
                        ignored, false);
        }
        if (perf > 0) {
            std::fflush(stdout);
            double ignored = 0;
            RunMeasured({"sh", "-c",
                         "cd '" + home + "' && perf report -q --stdio --no-children -g none --sort comm,dso 2>/dev/null | "
                             "grep '%' | head -12 && perf report -q --stdio --no-children -g caller,0.5,callee "
                             "--sort comm,sym 2>/dev/null | grep -v '^$' | head -80"},
                        ignored, false);
        }
    }
}
BENCHMARK(BM_SongRender)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
