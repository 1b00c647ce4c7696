// The mixer's cost per 128-sample render call (four mixer blocks): 32 input channels, every
// pair sounding, two aux sends per channel, 8 buses returned into one stereo output, the
// 16-bit card write. Arguments: the strips' unity case or the general path (pans centred),
// and the number of contour EQ inserts (one per pair) called through the effect table.
// MixerIdleCall: the same mixer with nothing sounding (no pair active, no insert), the idle
// path on or off; `cold` evicts the caches between calls, as the card's sleep between periods
// does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/mixer/tests/mix_rig.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::test;

// Every input in use, each sending to buses 0 and 5; pans centred for the general path.
void UseEveryInput(MixRig& rig, bool general)
{
    tagKXGlobal_Objs& b = rig.block();
    b.inputChannelCount = kMixInputs;
    for (unsigned c = 0; c < kMixInputs; ++c) {
        b.channels[c].send[0].value = 80;
        b.channels[c].send[5].value = 60;
        if (general)
            b.channels[c].pan.value = 64;
    }
}

void MixerCall(benchmark::State& state)
{
    const bool general = state.range(0) != 0;
    const auto inserts = static_cast<unsigned>(state.range(1));
    MixRig rig;
    UseEveryInput(rig, general);
    for (unsigned k = 0; k < inserts; ++k)
        KxMixerInsertEffect(rig.ctx(), kEffectContourEq, 2 * k, kStageChannel);
    std::mt19937 random(7);
    for (auto& channel : rig.mixer().buffers.channels)
        for (auto& x : channel)
            x = static_cast<std::int32_t>(random()) >> 4;
    std::uint32_t out = rig.hw().rings[0].offset;
    std::uint32_t offset = 0;
    const auto call = [&] {
        for (unsigned blk = 0; blk < 4; ++blk) {
            for (unsigned k = 0; k < kMixPairs; ++k)
                rig.mixer().pairActive[k] = 1;
            out = KxMixerProcess(rig.ctx(), out, offset);
            offset = (offset + 128) & kMixAreaMask;
        }
    };
    for (unsigned c = 0; c < 300; ++c)  // controls read, ramps done
        call();
    for (auto _ : state) {
        call();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(MixerCall)->ArgNames({"general", "eq_inserts"})->Args({0, 0})->Args({1, 0})->Args({1, 16});

void MixerIdleCall(benchmark::State& state)
{
    const bool idle = state.range(0) != 0;
    const bool cold = state.range(1) != 0;
    MixRig rig;
    UseEveryInput(rig, false);
    KxMixerSetIdleSkip(rig.ctx(), idle);
    std::vector<std::uint8_t> evict(std::size_t{8} << 20);
    std::uint32_t out = rig.hw().rings[0].offset;
    std::uint32_t offset = 0;
    const auto call = [&] {
        for (unsigned blk = 0; blk < 4; ++blk) {
            std::fill_n(rig.mixer().pairActive, kMixPairs, std::uint8_t{0});
            out = KxMixerProcess(rig.ctx(), out, offset);
            offset = (offset + 128) & kMixAreaMask;
        }
    };
    for (unsigned c = 0; c < 300; ++c)
        call();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            for (std::size_t i = 0; i < evict.size(); i += 64)
                evict[i] = static_cast<std::uint8_t>(evict[i] + 1);
            state.ResumeTiming();
        }
        call();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(MixerIdleCall)->ArgNames({"idle_path", "cold"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

}  // namespace
