// The sound database: combining two result sets of 100,000 files each (AND, OR, NOT; flat and
// per instrument with two instruments a file). Goal: 20 ms or less each.
#include <benchmark/benchmark.h>

#include <memory>

#include "host/database/result_set.h"

namespace {

using orbi::db::CResultSet;

constexpr int kMembers = 100000;

// Members first, first + 2, ...: two such sets overlap in half their members.
std::unique_ptr<CResultSet> MakeSet(bool perInstrument, int first)
{
    auto set = std::make_unique<CResultSet>();
    for (int i = 0; i < kMembers; ++i) {
        const std::int32_t file = first + 2 * i;
        if (perInstrument) {
            set->Add(file, 2 * file);
            set->Add(file, 2 * file + (i & 1));
        } else {
            set->AddFlat(file);
        }
    }
    return set;
}

void BM_Combine(benchmark::State& state)
{
    const bool perInstrument = state.range(0) != 0;
    const int op = static_cast<int>(state.range(1));
    for (auto _ : state) {
        // Both fresh, so that the other set's membership index is built inside the timing.
        state.PauseTiming();
        auto left = MakeSet(perInstrument, 0);
        auto right = MakeSet(perInstrument, kMembers);
        state.ResumeTiming();
        left->Combine(right.get(), op, false);
        benchmark::DoNotOptimize(left->Size());
        state.PauseTiming();
        left.reset();
        right.reset();
        state.ResumeTiming();
    }
}
// Mode (0 flat, 1 per instrument) and operator (0 AND, 4 OR, 5 NOT).
BENCHMARK(BM_Combine)
    ->ArgsProduct({{0, 1}, {0, 4, 5}})
    ->ArgNames({"perInstrument", "op"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
