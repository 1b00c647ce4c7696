// SendRiverlinkMidi from a client process: the event path of every program that plays the
// engine (the check that the server lives, one poll that never waits; ring lock, ring
// write), in ns per event. A server process runs
// InitDriver with the engine module and the station double and drains the ring at render
// rate, as the engine does; between bursts of 1,000 events, outside the timing, the client
// waits until the ring is empty, so that events are written, not refused (the refused count
// is reported).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include "bench/kx_bench_server.h"
#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink32.h"
#include "platform/devio/devio.h"
#include "shared/kx_requests.h"

namespace {

using namespace orbi;
using namespace orbi::kx;

// The server for the whole run, with engine port 0 open through the station.
struct Server {
    orbi::bench::KxBenchServer engine;
    Server()
    {
        if (OpenRiverlinkMidiEx(0u << 24 | 160, kOpenStationMode) != 0)
            std::abort();
    }
    ~Server() { CloseRiverlinkMidi(0); }
};

Server& TheServer()
{
    static Server server;
    return server;
}

constexpr unsigned kBurst = 1000;  // events between two waits for the engine to catch up

tagKXGlobal_Objs* Block() { return orbi::bench::KxBenchServer::Block(); }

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
