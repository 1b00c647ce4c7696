// The render path's cost on each kernel path (reference, sse2, avx2, avx512; a path the
// processor lacks is skipped), reported as ns per voice-sample:
//   Kernel16:   one 32-sample block of one voice through a 16-bit family's kernel alone.
//   FilterLanes: one 64-sample block of 8 or 32 voices through the voice filter alone
//               (single or two-stage), as the batched voice loop groups them.
//   RenderCall: one 128-sample call of the render entry with `polyphony` voices sounding
//               (1, 64, 160): the whole voice loop (ramps, envelopes, kernels, outputs) and
//               the block frame. Forms: 16-bit families 0-3 on the legacy path; the
//               high-quality family on the mixer path (mixer = 1, channel buffers, no mixer
//               process) or the legacy path: float form, 16-bit form unfiltered, with the
//               low-pass filter, with the two-stage low-pass. Every high-quality voice is a
//               centre voice: the panned routine.
//   SongBlock:  the busy song of the render tests (testing/kx_busy_song.h: about 50 voices of
//               every envelope stage, LFOs, sweeping filters of every type, bends, pans, held
//               and streamed waves) played on the mixer path with the mixer, 16-bit form: the
//               render calls' time per voice and block (ns per voice-block; one block is 32
//               samples), with the caches warm, or cold: 32 MiB written between calls, as when
//               other work runs on the core while the card thread sleeps between periods.
//   CallLatency: 100,000 calls of 128 samples at polyphony 160, high-quality 16-bit form
//               with the low-pass filter, panned, mixer path: the 99.9th percentile of one
//               call, in us and in % of the 2.9 ms a 128-sample block lasts at 44.1 kHz, in
//               wall time and in the thread's own processor time.
// Goals on this machine class for a full 160-voice call: 16-bit families <= 1 ns per
// voice-sample; high-quality 16-bit with the low-pass filter, panned, <= 2 ns; float form
// <= 4 ns; the p99.9 call under 10 % of the block time.
// Run pinned to one core (taskset -c N) with repetitions; report medians.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>

#include "engine/mixer/tests/mixer_path_rig.h"
#include "engine/render/kernel_path.h"
#include "engine/render/kernel_table.h"
#include "engine/render/kernels16.h"
#include "testing/kx_busy_song.h"
#include "testing/kx_render_rig.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::RenderRig;
using orbi::testing::RigInstrument;

constexpr unsigned kBlock = 32;
constexpr std::uint32_t kRingBytes = 65536;

// Uses the path for the benchmark; false (the benchmark skipped) when it is not supported.
bool UsePath(benchmark::State& state, std::int64_t path)
{
    const auto p = static_cast<KxKernelPath>(path);
    if (!KxUseKernelPath(p)) {
        state.SkipWithError("kernel path not supported here");
        return false;
    }
    state.SetLabel(KxKernelPathName(p));
    return true;
}

void PerVoiceSample(benchmark::State& state, double voiceSamples)
{
    state.counters["per_voice_sample"] =
        benchmark::Counter(voiceSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<std::uint8_t> NoiseBytes(std::size_t bytes)
{
    std::vector<std::uint8_t> data(bytes + 64);
    std::mt19937 rng(3);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    return data;
}

// One block of one 16-bit family alone; the position wraps back into the data between
// blocks as the voice loop would.
void Kernel16(benchmark::State& state)
{
    const auto path = static_cast<KxKernelPath>(state.range(0));
    const auto family = static_cast<unsigned>(state.range(1));
    if (!UsePath(state, state.range(0)))
        return;
    const simd::Kernels* k = KxKernelsFor(path);
    const auto data = NoiseBytes(kRingBytes);
    const bool streamed = family >= 4;
    Kx16State st;
    st.step = 0x2A37;  // a fractional step
    st.gain = 0x7FFF0000;
    st.gainSlope = 1;
    st.shift = streamed ? KxStreamedShift(4) : 4;
    const std::uint32_t byteMask = streamed ? kRingBytes - 1 : 0xFFFFFFFF;
    const std::uint32_t posMask = streamed ? kRingBytes * 4096 - 1 : 0xFFFFFFFF;
    alignas(64) std::int16_t bus[kBlock] = {};
    alignas(64) std::int16_t values[kBlock];
    for (auto _ : state) {
        if (k == nullptr) {
            Kx16Render(family, false, st, data.data(), kRingBytes - 1, kRingBytes * 4096 - 1, bus, kBlock);
        } else {
            simd::Family16State f{st.gain, st.gainSlope, st.y1, st.y2};
            const simd::Run run{data.data(), st.position, posMask, kBlock, 0};
            k->family16(family, false, &run, 1, st.step, byteMask, f, values);
            k->add16(bus, values, kBlock, st.shift);
            st.position = (st.position + kBlock * st.step) & posMask;
            st.gain = f.gain;
            st.y1 = f.y1;
            st.y2 = f.y2;
        }
        if (st.position > 30000u << 13)
            st.position -= 30000u << 13;
        benchmark::DoNotOptimize(bus);
    }
    PerVoiceSample(state, kBlock);
    KxUseKernelPath(KxBestKernelPath());
}
void Kernel16Args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"path", "family"});
    for (int path = 0; path < static_cast<int>(kKernelPathCount); ++path)
        for (int family = 0; family <= 8; ++family)
            b->Args({path, family});
}
BENCHMARK(Kernel16)->Apply(Kernel16Args);

// The voice filter alone: `lanes` voices of one 64-sample block through the path's filter
// (single or two-stage), as the batched voice loop hands them over.
void FilterLanes(benchmark::State& state)
{
    const auto path = static_cast<KxKernelPath>(state.range(0));
    const simd::Kernels* k = KxKernelsFor(path);
    if (k == nullptr) {
        state.SkipWithError("no lanes on this path");
        return;
    }
    state.SetLabel(KxKernelPathName(path));
    const unsigned lanes = std::min<unsigned>(static_cast<unsigned>(state.range(1)), k->laneLimit);
    const bool twoStage = state.range(2) != 0;
    constexpr unsigned n = kMaxBlockSamples;
    std::mt19937 rng(7);
    std::vector<std::vector<std::int32_t>> io(lanes, std::vector<std::int32_t>(n));
    std::vector<simd::FilterLane> state0(lanes), work(lanes);
    std::vector<simd::FilterLane*> pointers(lanes);
    for (unsigned l = 0; l < lanes; ++l) {
        simd::FilterLane& f = state0[l];
        f = simd::FilterLane{};
        f.q = static_cast<std::int32_t>(rng() % 32768);
        f.gain = 0x40000000;
        f.gainSlope = static_cast<std::int32_t>(rng() % 4096);
        f.cutoff = static_cast<std::int32_t>(0x10000000 + rng() % 0x40000000);
        f.cutoffSlope = static_cast<std::int32_t>(rng() % 4096);
        f.type = static_cast<std::uint8_t>(l % 4);
    }
    for (auto _ : state) {
        for (unsigned l = 0; l < lanes; ++l) {
            for (unsigned j = 0; j < n; ++j)
                io[l][j] = static_cast<std::int32_t>((j * 2654435761u) ^ (l << 20)) >> 4;
            work[l] = state0[l];
            work[l].io = io[l].data();
            pointers[l] = &work[l];
        }
        (twoStage ? k->twoStage : k->filter)(pointers.data(), lanes, n);
        benchmark::DoNotOptimize(io.data());
        benchmark::ClobberMemory();
    }
    PerVoiceSample(state, double(lanes) * n);
}
BENCHMARK(FilterLanes)
    ->ArgNames({"path", "lanes", "two_stage"})
    ->ArgsProduct({{2, 3}, {8, 32}, {0, 1}});

// The voice forms of the render calls.
enum Form : int { Family0, Family1, Family2, Family3, HqFloat, HqPlain, HqLowPass, HqTwoStage };

// A rig with `polyphony` voices of one form sounding: one note starts a voice, its record
// is copied into every voice place with different phases.
struct CallRig {
    static constexpr unsigned kStride = 520;
    RenderRig rig;
    std::vector<std::int32_t> channels = std::vector<std::int32_t>(32 * kStride, 0);
    std::vector<std::int32_t> outputMix = std::vector<std::int32_t>(4 * kStride, 0);
    std::uint8_t pairs[kMixPairs] = {};
    std::vector<std::int16_t> sine;
    RigInstrument* instrument = nullptr;
    bool ok = false;

    CallRig(Form form, unsigned polyphony, bool mixer)
    {
        tagKXGlobal_Objs& block = rig.engine.block();
        if (form >= HqPlain)
            block.engineFlags |= kEngineMmx;
        if (mixer) {
            block.engineFlags |= kEngineMixerPath;
            block.inputChannelCount = 32;
            rig.Hw().activeOutputs = 2;
            KxMixPositions& m = rig.ctx().render.mix;
            m.outputMix = outputMix.data();
            m.outputMixBuffers = 4;
            m.channels = channels.data();
            m.channelBuffers = 32;
            m.pairActive = pairs;
            m.phaseIncrement = 1u << 26;  // equal rates: 32 samples per block
        }
        constexpr unsigned kPeriod = 100, kPeriods = 40;
        sine.resize(kPeriod * kPeriods);
        for (unsigned i = 0; i < sine.size(); ++i)
            sine[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(6.283185307179586 * i / kPeriod)));
        const unsigned model = form <= Family3 ? 3 : 0;  // engine model 0: the high-quality family
        instrument = new RigInstrument(rig, sine, model, 0, kPeriod * kPeriods);
        if (form == HqLowPass || form == HqTwoStage) {
            tagKXArticulation& a = instrument->Params().art;
            a.filterWordA = kFilterAOn | 90;  // cutoff
            a.filterWordB = 40;               // resonance; damping follows the cutoff
        }
        block.synthEffectsOn = 1;  // the feedback network on, as at engine init
        rig.NoteOn(60);
        rig.Call();
        tagKXVoice* first = rig.Sounding();
        if (first == nullptr)
            return;
        tagKXVoice model0 = *first;
        // Centre voices: bus 7 for the 16-bit families, the panned routine for the high-quality.
        model0.kernelIndex = KernelIndex(form <= Family3 ? static_cast<unsigned>(form) : kKernelFamilyHighQuality, false, 0);
        if (form == HqTwoStage)
            model0.voiceFlags |= kVoiceTwoStageLowpass;
        for (unsigned i = 0; i < polyphony; ++i) {
            std::memcpy(static_cast<void*>(&rig.engine.voice(i)), &model0, sizeof model0);
            rig.engine.voice(i).ownIndex = static_cast<std::uint16_t>(i);
            rig.engine.voice(i).position = (i * 37u) << 13;  // different phases
            rig.engine.voice(i).mixerOffset = (i % 16) * 2 * kStride * 4;
            rig.engine.voice(i).mixerPair = static_cast<std::uint16_t>(i % 16);
            rig.ctx().idle.Clear(i);  // the call above found the record free and passes it over
        }
        block.polyphony = static_cast<std::uint16_t>(polyphony);
        ok = (model0.voiceFlags & kVoiceFilterOn) != 0 || form < HqLowPass;
    }
    ~CallRig() { delete instrument; }

    void Call()
    {
        KxRender(rig.ctx(), rig.ring.offset + rig.cursor, RenderRig::kCallSamples);
        rig.cursor = (rig.cursor + 4 * RenderRig::kCallSamples) % RenderRig::kRingBytes;
    }
};

void RenderCall(benchmark::State& state)
{
    const auto polyphony = static_cast<unsigned>(state.range(1));
    const auto form = static_cast<Form>(state.range(2));
    const bool mixer = state.range(3) != 0;
    if (!UsePath(state, state.range(0)))
        return;
    CallRig call(form, polyphony, mixer);
    if (!call.ok) {
        state.SkipWithError("no voice started with the form");
        return;
    }
    for (auto _ : state)
        call.Call();
    if (call.rig.engine.block().activeVoices != polyphony)
        state.SkipWithError("not every voice kept sounding");
    PerVoiceSample(state, double(polyphony) * RenderRig::kCallSamples);
    KxUseKernelPath(KxBestKernelPath());
}
void RenderCallArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"path", "polyphony", "form", "mixer"});
    for (int path = 0; path < static_cast<int>(kKernelPathCount); ++path)
        for (int polyphony : {1, 64, 160})
            for (int form = Family0; form <= HqTwoStage; ++form)
                for (int mixer : {0, 1}) {
                    if (mixer && form < HqFloat)
                        continue;  // the 16-bit families are heard on the legacy path only
                    if (!mixer && form == HqTwoStage)
                        continue;  // the legacy routines have no two-stage low-pass
                    b->Args({path, polyphony, form, mixer});
                }
}
BENCHMARK(RenderCall)->Apply(RenderCallArgs);

// The busy song, per voice and block: only the render calls are timed.
void SongBlock(benchmark::State& state)
{
    if (!UsePath(state, state.range(0)))
        return;
    const bool cold = state.range(1) != 0;
    constexpr unsigned kSongCalls = 700, kTailCalls = 150;
    std::vector<std::uint8_t> evict(cold ? std::size_t{32} << 20 : 0);
    double seconds = 0, voiceBlocks = 0;
    std::uint8_t round = 0;
    for (auto _ : state) {
        test::MixerPathRig rig;
        if (!rig.ok) {
            state.SkipWithError("the mixer did not start");
            return;
        }
        rig.engine.block().engineFlags |= kEngineMmx;
        test::BusySong song(rig);
        test::BusySongEvents events(kSongCalls);
        for (unsigned call = 0; call < kSongCalls + kTailCalls; ++call) {
            if (!events.Step(rig, call)) {
                state.SkipWithError("the MIDI ring was full");
                return;
            }
            if (cold) {
                ++round;
                for (std::size_t i = 0; i < evict.size(); i += 64)
                    evict[i] = round;
                benchmark::ClobberMemory();
            }
            const auto t0 = std::chrono::steady_clock::now();
            KxRender(rig.ctx(), rig.ring.offset + rig.cursor, RenderRig::kCallSamples);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            rig.cursor = (rig.cursor + 4 * RenderRig::kCallSamples) % RenderRig::kRingBytes;
            unsigned sounding = 0;
            for (unsigned i = 0; i < kVoices; ++i) {
                tagKXVoice& v = rig.engine.voice(i);
                if (v.state != kStateFree) {
                    ++sounding;
                    KxPlayFlags2(v).exchange(0);  // the stream service serves what was asked
                }
            }
            voiceBlocks += double(sounding) * RenderRig::kCallSamples / kBlock;
        }
        state.SetIterationTime(seconds);
        seconds = 0;
    }
    state.counters["per_voice_block_ns"] =
        benchmark::Counter(voiceBlocks * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    KxUseKernelPath(KxBestKernelPath());
}
BENCHMARK(SongBlock)
    ->ArgNames({"path", "cold"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, kKernelPathCount - 1, 1), {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The 99.9th percentile of a 128-sample call at polyphony 160, high-quality 16-bit form with
// the low-pass filter, panned, mixer path.
void CallLatency(benchmark::State& state)
{
    if (!UsePath(state, state.range(0)))
        return;
    CallRig call(HqLowPass, 160, true);
    if (!call.ok) {
        state.SkipWithError("no voice started with the form");
        return;
    }
    // Wall time, and the thread's own processor time (which leaves out the time the thread
    // was not running: on a shared machine, preemption dominates the wall-time tail).
    const auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    };
    std::vector<double> wall, cpu;
    wall.reserve(100000);
    cpu.reserve(100000);
    for (auto _ : state) {
        const double c0 = cpuNow();
        const auto t0 = std::chrono::steady_clock::now();
        call.Call();
        const auto t1 = std::chrono::steady_clock::now();
        cpu.push_back(cpuNow() - c0);
        wall.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    const auto percentile = [](std::vector<double>& v, double q) {
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(q * double(v.size() - 1))];
    };
    constexpr double kBlockUs = 128 / 44100.0 * 1e6;  // 2,902.5 us
    const double p999 = percentile(wall, 0.999);
    state.counters["p50_us"] = percentile(wall, 0.5);
    state.counters["p999_us"] = p999;
    state.counters["max_us"] = wall.back();
    state.counters["p999_of_block_pct"] = 100.0 * p999 / kBlockUs;
    const double cpu999 = percentile(cpu, 0.999);
    state.counters["cpu_p50_us"] = percentile(cpu, 0.5);
    state.counters["cpu_p999_us"] = cpu999;
    state.counters["cpu_p999_of_block_pct"] = 100.0 * cpu999 / kBlockUs;
    KxUseKernelPath(KxBestKernelPath());
}
BENCHMARK(CallLatency)->ArgNames({"path"})->DenseRange(0, kKernelPathCount - 1)->Iterations(100000);

}  // namespace
