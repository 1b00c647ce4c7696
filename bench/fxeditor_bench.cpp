// The effect editor's refresh tick when nothing changed: TQE3's view state reads the tap
// delay's block into its record and compares it pane by pane. Goal: p99 at most 50 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "plugins/effects/framework/tests/fx_fakes.h"
#include "plugins/effects/tqe3/tqe3_effect.h"

namespace {

void BM_RefreshTickWithoutChange(benchmark::State& state)
{
    orbi::fxed::test::FakeInstance instance;
    orbi::fxed::EditorState editor(orbi::tqe3::Spec(), {});
    editor.Bind(&instance);
    editor.Initialise();
    std::vector<double> us;
    us.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(editor.Tick());
        const auto end = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
}
BENCHMARK(BM_RefreshTickWithoutChange);

}  // namespace
