// SendRiverlinkMidi from a client process: the event path of every program that plays the
// engine (ring lock, ring write, no system call), in ns per event. A server process runs
// InitDriver with the engine module and the station double and drains the ring at render
// rate, as the engine does; between bursts of 1,000 events, outside the timing, the client
// waits until the ring is empty, so that events are written, not refused (the refused count
// is reported).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink32.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/devio/devio.h"
#include "platform/khost/khost.h"
#include "shared/kx_requests.h"

namespace {

using namespace orbi;
using namespace orbi::kx;

constexpr auto kRenderPeriod = std::chrono::microseconds(2902);  // the engine drains at 128 frames of 44.1 kHz

// The server in a child process for the whole run, stopped when the run ends.
struct Server {
    pid_t pid = -1;
    int keepAlive = -1;

    Server()
    {
        char pattern[] = "/tmp/orbi-bench-XXXXXX";
        const std::string root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/run");
        std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
        setenv("ORBI_RUNTIME", (root + "/run").c_str(), 1);
        setenv("ORBI_HOME", root.c_str(), 1);
        int ready[2], alive[2];
        if (pipe(ready) != 0 || pipe(alive) != 0)
            std::abort();
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(alive[1]);
            orbi::testing::WriteQuietStartSettings();  // after the fork: the registry's connections are per process
            tagKXGlobal_Objs* block = nullptr;
            if (orbi::testing::StartRivlinkHost(RIVLINK_TEST_DRIVERS, true) == STATUS_SUCCESS)
                block = InitDriver();
            char ok = block ? 1 : 0;
            std::atomic<bool> stop{false};
            std::thread drain;
            if (block)
                drain = std::thread([&] {
                    KxEngineContext ctx;
                    ctx.block = block;
                    while (!stop.load(std::memory_order_relaxed)) {
                        KxDrainEvents(ctx, kMidiRingEntries, [](KxEngineContext&) {});
                        std::this_thread::sleep_for(kRenderPeriod);
                    }
                });
            (void)!write(ready[1], &ok, 1);
            char c;
            while (read(alive[0], &c, 1) > 0) {
            }
            stop = true;
            if (drain.joinable())
                drain.join();
            CleanupDriver();
            kh::Stop();
            _exit(0);
        }
        close(ready[1]);
        close(alive[0]);
        keepAlive = alive[1];
        char ok = 0;
        if (read(ready[0], &ok, 1) != 1 || !ok)
            std::abort();
        close(ready[0]);
        if (IsSynthesizerLoaded() != 1 || OpenRiverlinkMidiEx(0u << 24 | 160, kOpenStationMode) != 0)
            std::abort();
    }
    ~Server()
    {
        CloseRiverlinkMidi(0);
        close(keepAlive);
        waitpid(pid, nullptr, 0);
    }
};

Server& TheServer()
{
    static Server server;
    return server;
}

constexpr unsigned kBurst = 1000;  // events between two waits for the engine to catch up

tagKXGlobal_Objs* Block()
{
    tagKXGlobal_Objs* block = nullptr;
    GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block);
    return block;
}

void WaitDrained(tagKXGlobal_Objs& block)
{
    while (KxMidiRingPending(block) != 0)
        std::this_thread::yield();
}

// Outside the timing: waits until the server has drained the ring, so that a burst of
// events is written rather than refused.
void CatchUp(benchmark::State& state, tagKXGlobal_Objs& block)
{
    state.PauseTiming();
    WaitDrained(block);
    state.ResumeTiming();
}

std::uint32_t Refused()
{
    Arena* arena = devio::CallerArena();
    return arena ? KxMidiRefusedCount(*arena) : 0;
}

void BM_SendRiverlinkMidi(benchmark::State& state)
{
    TheServer();
    tagKXGlobal_Objs& block = *Block();
    WaitDrained(block);
    const std::uint32_t refusedBefore = Refused();
    unsigned n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SendRiverlinkMidi(0, 0x90, n & 0x7F, 100));
        if (++n % kBurst == 0)
            CatchUp(state, block);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["refused"] = static_cast<double>(Refused() - refusedBefore);
}
BENCHMARK(BM_SendRiverlinkMidi);

void BM_SendRiverlinkMidiExRunningStatus(benchmark::State& state)
{
    TheServer();
    tagKXGlobal_Objs& block = *Block();
    SendRiverlinkMidiEx(1, 0x643C91);
    WaitDrained(block);
    const std::uint32_t refusedBefore = Refused();
    unsigned n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SendRiverlinkMidiEx(1, 0x6400 | (n & 0x7F)));
        if (++n % kBurst == 0)
            CatchUp(state, block);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["refused"] = static_cast<double>(Refused() - refusedBefore);
}
BENCHMARK(BM_SendRiverlinkMidiExRunningStatus);

}  // namespace
