// A note-on flood: a full MIDI ring of note-ons (1,023 events, the ring's capacity) drained in
// one render call at polyphony 160, with every voice stolen several times over. Reports the
// time per event. Instruments are the test fixture's: one plain case per key, and a stereo
// case list with a velocity split (two voices per note).
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxInstrumentBuilder;
using orbi::testing::KxTestEngine;

void Flood(benchmark::State& state, bool stereo)
{
    KxTestEngine engine;
    KxInstrumentBuilder inst(engine.arena, 0, 0, kWaveOwnFormat);
    const KernelAddr wave = inst.AddWave(false, 8192);
    tagParameters p = DefaultParameters();
    p.art.eg1AttackTime = 0;
    p.art.eg1Decay1Time = 0;
    p.art.eg1SustainLevel = 50 * kPercentUnit;
    p.art.lfo3Frequency = 0;
    p.art.lfo3InternalDepth = 8 << 16;
    p.art.filterWordA = kFilterAOn | 90;
    if (stereo) {
        std::vector<KernelAddr> cases;
        for (unsigned c = 0; c < 4; ++c)
            cases.push_back(inst.AddCase(wave, p));
        inst.AddKeyRegion(0, 127, {{kDimStereo, 1}, {kDimVelocity, 1}}, cases);
    } else {
        inst.AddKeyRegion(0, 127, {}, {inst.AddCase(wave, p)});
    }
    engine.portBlock(0).channelInstrument[0] = inst.instrument();
    engine.block().transitionVoices = 8;
    KxMidiRingWriter writer(engine.block());

    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (unsigned i = 0; i < kMidiRingCapacity; ++i, ++n) {
            writer.WriteShort(0x90, static_cast<std::uint8_t>(24 + n % 80), static_cast<std::uint8_t>(1 + n % 127), 0);
            // Age the sounding voices a little, as rendering would.
            engine.voice(n % kVoices).streamOrCount += 50000;
        }
        state.ResumeTiming();
        KxDrainMidiForRender(engine.ctx);
        benchmark::DoNotOptimize(engine.ctx.voices);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kMidiRingCapacity);
    state.counters["time_per_event"] = benchmark::Counter(
        kMidiRingCapacity, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NoteOnFloodMono(benchmark::State& state) { Flood(state, false); }
void BM_NoteOnFloodStereo(benchmark::State& state) { Flood(state, true); }

BENCHMARK(BM_NoteOnFloodMono)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoteOnFloodStereo)->Unit(benchmark::kMicrosecond);

}  // namespace
