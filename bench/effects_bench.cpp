// Cost of each built-in effect per 128-sample render call (four 32-sample blocks), on a
// settled instance fed with noise on both sides.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/effects/effects.h"
#include "engine/effects/fxcore.h"

namespace {

using namespace orbi::kxfx;

// Runs one effect on memory and a buffer it owns: the constructor creates the effect and settles
// it, then BM_Effect128 times groups of four block() calls. Effect state, noise seed and buffer
// carry over between calls, so each block continues where the last one stopped.
struct Instance {
    explicit Instance(const BuiltinEffect& e) : effect(e)
    {
        // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 163
        // / 64 * 64 = 128.
        const std::size_t bytes = (e.instanceBytes + 63) / 64 * 64;
        mem.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes)));
        e.create(mem.get(), 1);
        for (int i = 0; i < 4000; ++i)  // rows loaded, glides and smoothing done
            block(0);
    }
    void block(unsigned at)
    {
        // Sixteen slots are used in turn: block 17 starts at sample 32.
        std::int32_t* p = buf + (at % 16) * 32;
        for (unsigned i = 0; i < 32; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The shift keeps the noise within 2^28 either way, leaving headroom.
            p[i] = static_cast<std::int32_t>(seed) >> 3;
            p[i + kSideStrideSamples] = static_cast<std::int32_t>(seed * 69069u) >> 3;
        }
        effect.process(mem.get(), p, 32);
    }
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    const BuiltinEffect& effect;
    std::unique_ptr<std::uint8_t, Free> mem;
    alignas(16) std::int32_t buf[2 * kSideStrideSamples] = {};
    std::uint32_t seed = 1;
};

void BM_Effect128(benchmark::State& state)
{
    Instance inst(kBuiltinEffects[static_cast<std::size_t>(state.range(0))]);
    state.SetLabel(inst.effect.name);
    unsigned at = 0;
    for (auto _ : state) {
        for (int b = 0; b < 4; ++b)
            inst.block(at++);
        benchmark::DoNotOptimize(inst.buf[0]);
    }
    state.SetItemsProcessed(state.iterations() * 128);
}

BENCHMARK(BM_Effect128)->DenseRange(0, 3)->ArgName("effect");

}  // namespace
