// Signal core of the high-quality kernels: nanoseconds per output sample of the eight-tap
// interpolation alone, of the filter step alone, and of whole blocks as the kernels run them.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/dsp/hq_signal.h"
#include "engine/dsp/interp.h"
#include "engine/dsp/svf.h"

namespace {

using namespace orbi::kx;

// Measures the signal path in growing pieces over one shared buffer of random bytes: interpolation
// loops, a filter step loop, and whole kernel blocks through RunBlocks(). Each iteration handles
// 32 samples, and SetPerSample() turns the iteration count into time per sample, so the pieces can
// be compared. Positions wrap at the buffer's end by a mask, which works because the length is a
// power of two.
constexpr unsigned kSamples = 1 << 16;
constexpr unsigned kBlock = 32;

const std::vector<std::uint8_t>& SampleBytes()
{
    static const std::vector<std::uint8_t> bytes = [] {
        // Two bytes per sample, plus room for a tap read that starts at the last sample.
        std::vector<std::uint8_t> b(2 * kSamples + kTapReadBytes);
        // The fixed seed gives the same data in each run.
        std::mt19937 rng(1);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng());
        return b;
    }();
    return bytes;
}

HqVoiceSignal Voice(std::uint32_t pitchStep)
{
    HqVoiceSignal v;
    v.pitchStep = pitchStep;
    // The ring is 2^29 position units long for 2^16 samples, so one sample is 8192 units and the
    // step 0x2345 (9029) moves about 1.1 samples.
    v.ringPosMask = kSamples * 2 * 4096 - 1;  // the buffer as a ring
    v.gain = 0x7FFF0000;
    v.gainSlope = 0x100;
    v.eg2Out = 0x40000000;
    v.eg2Slope = 0x10;
    v.resonanceRamp = 3000;
    return v;
}

void SetPerSample(benchmark::State& state, unsigned perIteration)
{
    state.SetItemsProcessed(std::int64_t(state.iterations()) * perIteration);
    // kIsRate gives samples per second and kInvert turns that into seconds per sample: 32 samples
    // in 64 ns come out as 2 ns.
    state.counters["ns/sample"] =
        benchmark::Counter(double(state.iterations()) * perIteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Interpolate16(benchmark::State& state)
{
    const auto& data = SampleBytes();
    std::uint32_t position = 0;
    for (auto _ : state) {
        std::int32_t acc = 0;
        for (unsigned j = 0; j < kBlock; ++j) {
            // XOR makes the result depend on each sample, so no call can be dropped, and unlike a
            // signed sum it cannot overflow.
            acc ^= Interpolate16(data.data() + SampleByteOffset(position), kFullBand16[TapRowIndex(position)]);
            // The fractional step changes both the sample offset and the tap row as the loop runs.
            position = (position + 0x2345) & (kSamples * 2 * 4096 - 1);
        }
        benchmark::DoNotOptimize(acc);
    }
    SetPerSample(state, kBlock);
}
BENCHMARK(BM_Interpolate16);

void BM_InterpolateFloat(benchmark::State& state)
{
    const auto& data = SampleBytes();
    std::uint32_t position = 0;
    for (auto _ : state) {
        double acc = 0;
        for (unsigned j = 0; j < kBlock; ++j) {
            acc += InterpolateFloat(data.data() + SampleByteOffset(position), kFullBandFloat[TapRowIndex(position)]);
            position = (position + 0x2345) & (kSamples * 2 * 4096 - 1);
        }
        benchmark::DoNotOptimize(acc);
    }
    SetPerSample(state, kBlock);
}
BENCHMARK(BM_InterpolateFloat);

template <FilterType Type>
void BM_FilterStep(benchmark::State& state)
{
    std::vector<std::int32_t> input(kBlock);
    std::mt19937 rng(2);
    // The shift keeps the input within 2^27 either way.
    for (auto& x : input)
        x = std::int32_t(rng()) >> 4;
    // Lives outside the loop, so the filter runs on from one iteration to the next instead of
    // restarting from rest.
    SvfState s;
    for (auto _ : state) {
        std::int32_t acc = 0;
        for (unsigned j = 0; j < kBlock; ++j)
            acc ^= SvfStep<Type>(s, input[j], 8000, 3000, 32000);
        benchmark::DoNotOptimize(acc);
    }
    SetPerSample(state, kBlock);
}
BENCHMARK(BM_FilterStep<FilterType::LowPass>);
BENCHMARK(BM_FilterStep<FilterType::BandReject>);

// One 32-sample block after another through a routine, as the kernels call it.
template <typename Render>
void RunBlocks(benchmark::State& state, Render render)
{
    const auto& data = SampleBytes();
    // One voice serves the whole run, so what a kernel changes in it carries into the next block,
    // apart from the value reset below.
    HqVoiceSignal v = Voice(0x2345);
    std::int32_t out[kBlock];
    for (auto _ : state) {
        v.eg2Out = 0x40000000;  // keep the cutoff where it started
        render(v, data.data(), out);
        benchmark::DoNotOptimize(out);
    }
    SetPerSample(state, kBlock);
}

void BM_BlockUnfiltered16(benchmark::State& state)
{
    RunBlocks(state, [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* out) {
        // The table is looked up for each block, so that cost is part of the time here and in the
        // other block benchmarks.
        HqUnfiltered16(v, d, Table16ForStep(v.pitchStep), out, kBlock);
    });
}
BENCHMARK(BM_BlockUnfiltered16);

void BM_BlockFiltered16(benchmark::State& state)
{
    RunBlocks(state, [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* out) {
        // The filter type is a run-time argument here, while BM_FilterStep fixes it at compile
        // time.
        HqFiltered16(v, FilterType::LowPass, d, Table16ForStep(v.pitchStep), out, kBlock);
    });
}
BENCHMARK(BM_BlockFiltered16);

void BM_BlockTwoStage16(benchmark::State& state)
{
    RunBlocks(state, [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* out) {
        HqTwoStageLowPass16(v, d, Table16ForStep(v.pitchStep), out, kBlock);
    });
}
BENCHMARK(BM_BlockTwoStage16);

void BM_BlockFloat(benchmark::State& state)
{
    RunBlocks(state, [](HqVoiceSignal& v, const std::uint8_t* d, std::int32_t* out) {
        // Uses the float table but writes 32-bit integers, like the 16-bit kernels.
        HqFloat(v, d, TableFloatForStep(v.pitchStep), out, kBlock);
    });
}
BENCHMARK(BM_BlockFloat);

}  // namespace
