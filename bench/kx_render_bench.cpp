// The render path's cost. Per kernel family: one 32-sample block of one voice, reported as
// time per voice-sample (goal on this machine class: at most 5 ns, for the high-quality
// family with its filter on). The high-quality family per path (legacy buses, mixer channel
// buffers), form (floating-point, 16-bit), filter (off, low-pass, two-stage low-pass) and
// routine (one-output, panned).
// Per render call: one 128-sample call of the render entry on the legacy path with every
// voice of the polyphony sounding (64 and 160), a looped sine instrument of family 3 or the
// high-quality family (engine model 0, in either form), reported per call and per voice-sample.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/render/hq_shared.h"
#include "engine/render/kernels16.h"
#include "engine/render/kernels_hq.h"
#include "testing/kx_render_rig.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::RenderRig;
using orbi::testing::RigInstrument;

constexpr unsigned kBlock = 32;
constexpr std::uint32_t kRingBytes = 65536;

std::vector<std::uint8_t> NoiseBytes(std::size_t bytes)
{
    std::vector<std::uint8_t> data(bytes + 64);
    std::mt19937 rng(3);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    return data;
}

// One block of one 16-bit family; the position wraps back into the data between blocks as
// the voice loop would.
void Family16(benchmark::State& state)
{
    const auto family = static_cast<unsigned>(state.range(0));
    const bool table = state.range(1) != 0;
    const auto data = NoiseBytes(kRingBytes);
    Kx16State st;
    st.step = 0x2A37;  // a fractional step
    st.gain = 0x7FFF0000;
    st.gainSlope = 1;
    st.shift = family >= 4 ? KxStreamedShift(4) : 4;
    alignas(64) std::int16_t bus[kBlock] = {};
    for (auto _ : state) {
        Kx16Render(family, table, st, data.data(), kRingBytes - 1, kRingBytes * 4096 - 1, bus, kBlock);
        if (st.position > 30000u << 13)
            st.position -= 30000u << 13;
        benchmark::DoNotOptimize(bus);
    }
    state.counters["per_voice_sample"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Family16)
    ->ArgNames({"family", "table"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Args({4, 1})
    ->Args({5, 1})
    ->Args({6, 1})
    ->Args({7, 1})
    ->Args({8, 1});

// Family 10's 2-point kernel (legacy path, voices that are not sampler voices).
void HighQualityTwoPoint(benchmark::State& state)
{
    const auto data = NoiseBytes(kRingBytes);
    tagKXVoice v{};
    v.pitchStep = 0x2A37;
    v.gain = 0x7FFF0000;
    v.gainSlope = 1;
    v.outShift = 4;
    v.ringByteMask = kRingBytes - 1;
    v.ringPosMask = kRingBytes * 4096 - 1;
    alignas(64) std::int16_t bus[kBlock] = {};
    for (auto _ : state) {
        KxHqLinear2(v, data.data(), bus, kBlock);
        benchmark::DoNotOptimize(bus);
    }
    state.counters["per_voice_sample"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(HighQualityTwoPoint);

// One 32-sample block of one sampler voice through a family 10 entry (stream tail included),
// reading a stream ring of noise at a fractional step.
void HighQuality(benchmark::State& state)
{
    const bool mixer = state.range(0) != 0;
    const bool mmx = state.range(1) != 0;
    const auto filter = static_cast<int>(state.range(2));  // 0 off, 1 low-pass, 2 two-stage low-pass
    const unsigned entry = state.range(3) != 0 ? 0 : 1;      // panned centre, or one-output left
    orbi::testing::KxTestEngine engine;
    std::vector<std::int32_t> channels(4 * 520, 0);
    std::uint8_t pairs[kMixPairs] = {};
    KxMixPositions& m = engine.ctx.render.mix;
    m.channels = channels.data();
    m.channelBuffers = 4;
    m.pairActive = pairs;
    const KernelAddr ring = engine.arena.Allocate(kRingBytes + kTapReadBytes, 64);
    const auto noise = NoiseBytes(kRingBytes);
    std::memcpy(engine.arena.base() + ring.offset, noise.data(), kRingBytes);

    tagKXVoice& v = engine.voice(0);
    v.state = kStateSustain;
    v.sampleData = v.streamValue = ring;
    v.ringBytes = kRingBytes;
    v.ringByteMask = kRingBytes - 1;
    v.ringPosMask = kRingBytes * 4096 - 1;
    v.refillLead = kRingBytes / 4 - 2;
    v.windowEnd = kWindowNever;
    v.playFlags = kPlaySampler | kPlayNoRefill;
    v.portState = engine.ctx.portStateAddrs[0];
    v.pitchStep = 0x2A37;
    v.gainSlope = 1;
    v.panL = 20000;
    v.panR = 12000;
    v.resonanceRamp = 6000;
    v.eg2Slope = 0x10;
    if (filter != 0)
        v.voiceFlags = kVoiceFilterOn | kVoiceFilterFixed | kVoiceFlagLowPass | (filter == 2 ? kVoiceTwoStageLowpass : 0);

    KxBlockFrame frame;
    frame.ctx = &engine.ctx;
    frame.mixerPath = mixer;
    frame.mmx = mmx;
    frame.length = kBlock;
    for (auto _ : state) {
        v.gain = 0x7FFF0000;  // keep gain and cutoff where they started
        v.eg2Out = 0x40000000;
        KxHqEntry(frame, v, entry);
        frame.writeOffset = (frame.writeOffset + 4 * kBlock) & 2047;
        engine.ctx.render.buses = KxLegacyBuses{};
    }
    benchmark::DoNotOptimize(channels.data());
    if (v.state == kStateFree)
        state.SkipWithError("the voice ended");
    state.counters["per_voice_sample"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(HighQuality)
    ->ArgNames({"mixer", "mmx", "filter", "panned"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2}, {0, 1}});

// One 128-sample render call with `polyphony` sounding voices: one note starts a voice, its
// record is copied into every voice place.
void RenderCall(benchmark::State& state)
{
    const auto polyphony = static_cast<unsigned>(state.range(0));
    const auto family = static_cast<unsigned>(state.range(1));
    RenderRig rig;
    if (state.range(2) != 0)
        rig.engine.block().engineFlags |= kEngineMmx;
    constexpr unsigned kPeriod = 100, kPeriods = 40;
    std::vector<std::int16_t> sine(kPeriod * kPeriods);
    for (unsigned i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(6.283185307179586 * i / kPeriod)));
    RigInstrument inst(rig, sine, family, 0, kPeriod * kPeriods);
    rig.engine.block().synthEffectsOn = 1;  // the feedback network on, as at engine init
    rig.NoteOn(60);
    rig.Call();
    tagKXVoice* first = rig.Sounding();
    if (first == nullptr) {
        state.SkipWithError("no voice started");
        return;
    }
    const tagKXVoice model = *first;
    for (unsigned i = 0; i < polyphony; ++i) {
        std::memcpy(static_cast<void*>(&rig.engine.voice(i)), &model, sizeof model);
        rig.engine.voice(i).ownIndex = static_cast<std::uint16_t>(i);
        rig.engine.voice(i).position = (i * 37u) << 13;  // different phases
    }
    rig.engine.block().polyphony = static_cast<std::uint16_t>(polyphony);
    for (auto _ : state) {
        KxRender(rig.ctx(), rig.ring.offset + rig.cursor, RenderRig::kCallSamples);
        rig.cursor = (rig.cursor + 4 * RenderRig::kCallSamples) % RenderRig::kRingBytes;
    }
    if (rig.engine.block().activeVoices != polyphony)
        state.SkipWithError("not every voice kept sounding");
    state.counters["per_voice_sample"] =
        benchmark::Counter(polyphony * RenderRig::kCallSamples,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(RenderCall)
    ->ArgNames({"polyphony", "engine_model", "mmx"})
    ->Args({64, 3, 0})
    ->Args({160, 3, 0})
    ->Args({64, 0, 0})
    ->Args({160, 0, 0})
    ->Args({64, 0, 1})
    ->Args({160, 0, 1});

}  // namespace
