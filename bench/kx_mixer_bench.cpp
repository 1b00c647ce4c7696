// The mixer's cost per 128-sample render call (four mixer blocks): 32 input channels, every
// pair sounding, two aux sends per channel, 8 buses returned into one stereo output, the
// 16-bit card write. Arguments: the strips' unity case or the general path (pans centred),
// and the number of contour EQ inserts (one per pair) called through the effect table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "engine/mixer/tests/mix_rig.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::test;

void MixerCall(benchmark::State& state)
{
    const bool general = state.range(0) != 0;
    const auto inserts = static_cast<unsigned>(state.range(1));
    MixRig rig;
    tagKXGlobal_Objs& b = rig.block();
    b.inputChannelCount = kMixInputs;
    for (unsigned c = 0; c < kMixInputs; ++c) {
        b.channels[c].send[0].value = 80;
        b.channels[c].send[5].value = 60;
        if (general)
            b.channels[c].pan.value = 64;
    }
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

}  // namespace
