// Latency of the sequencer bridge: from a sequencer event arriving at the bridge's client
// (the virtual sequencer's queue, where the ALSA sequencer would have delivered it) to the
// event in the engine's ring, through the bridge's reader thread, platform/midi, the driver
// orbimidi.so and rivlink32, in µs per event with its 50th and 99th percentiles; and the same
// from a program's midiOutShortMsg on the driver's device. A server process runs the engine
// and drains the ring at render rate; every event is waited for before the next is sent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/kx_bench_server.h"
#include "midiout/bridge.h"
#include "testing/build_paths.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using Clock = std::chrono::steady_clock;

bench::KxBenchServer& TheServer()
{
    static bench::KxBenchServer server(true);
    return server;
}

void Percentiles(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
}

// Times `send` until its event is in the ring (the write index moves), into `us`; outside
// the time, lets the engine empty a ring half full.
template <typename Send>
void TimeOne(benchmark::State& state, tagKXGlobal_Objs& block, std::vector<double>& us, Send send)
{
    const std::uint16_t before = KxMidiWriteIndex(block).load(std::memory_order_acquire);
    const auto start = Clock::now();
    send();
    while (KxMidiWriteIndex(block).load(std::memory_order_acquire) == before) {
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    us.push_back(elapsed * 1e6);
    if (KxMidiRingPending(block) > kMidiRingEntries / 2) {
        while (KxMidiRingPending(block) != 0)
            std::this_thread::yield();
    }
}

void BM_BridgeEventToRing(benchmark::State& state)
{
    TheServer();
    tagKXGlobal_Objs& block = *bench::KxBenchServer::Block();
    midi::SetMidiDriverModules(ORBI_DRIVER_DIR, {"orbimidi"});
    auto sequencer = midi::UseVirtualSequencer();
    std::vector<std::string> names;
    for (unsigned p = 0; p < midiout::kBridgePorts; ++p)
        names.push_back(midiout::BridgePortName(p));
    std::unique_ptr<midi::SequencerPorts> ports;
    std::string error;
    if (midi::OpenSequencerPorts(midiout::kBridgeClient, names, ports, error) != MMSYSERR_NOERROR) {
        state.SkipWithError(error.c_str());
        return;
    }
    midiout::MidiOutBridge bridge(std::move(ports));
    std::atomic<bool> realtime{false};
    std::thread reader([&] {
        realtime = midiout::RaiseReaderPriority();  // as the program's reader
        bridge.Run();
    });
    sequencer->Subscribe(0);
    while (!bridge.isOpen(0))
        std::this_thread::yield();
    std::vector<double> us;
    us.reserve(1 << 16);
    unsigned n = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> note = {0x90, static_cast<std::uint8_t>(n++ & 0x7F), 100};
        TimeOne(state, block, us, [&] { sequencer->Play(0, note); });
    }
    sequencer->Unsubscribe(0);
    bridge.Stop();
    reader.join();
    Percentiles(state, us);
    state.counters["dropped"] = static_cast<double>(bridge.counts().dropped);
    state.counters["realtime"] = realtime ? 1 : 0;
}
BENCHMARK(BM_BridgeEventToRing)->UseManualTime()->Iterations(20000);

void BM_DriverShortMessageToRing(benchmark::State& state)
{
    TheServer();
    tagKXGlobal_Objs& block = *bench::KxBenchServer::Block();
    midi::SetMidiDriverModules(ORBI_DRIVER_DIR, {"orbimidi"});
    UINT id = 0xFFFF;
    for (UINT i = 0, count = midiOutGetNumDevs(); i < count; ++i) {
        MIDIOUTCAPS caps{};
        if (midiOutGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR && midiout::DriverDeviceName(1) == caps.szPname)
            id = i;
    }
    HMIDIOUT h = nullptr;
    if (id == 0xFFFF || midiOutOpen(&h, id, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        state.SkipWithError("the driver's device cannot be opened");
        return;
    }
    std::vector<double> us;
    us.reserve(1 << 16);
    unsigned n = 0;
    for (auto _ : state) {
        TimeOne(state, block, us, [&] { midiOutShortMsg(h, 0x640090 | (n++ & 0x7F) << 8); });
    }
    midiOutClose(h);
    Percentiles(state, us);
}
BENCHMARK(BM_DriverShortMessageToRing)->UseManualTime()->Iterations(20000);

}  // namespace
