// Instrument file library: importing the TimGM6mb SoundFont 2 bank of Debian's
// timgm6mb-soundfont package (136 presets, 520 samples, 5.7 MB): tables, zones,
// fingerprints of every sample and the conversion into regions with dimensions.
#include <benchmark/benchmark.h>

#include <string>

#include "instfile/vox.h"
#include "testing/debian_package.h"

namespace {

void BM_ImportTimGM6mb(benchmark::State& state)
{
    static const std::string path = orbi::testing::DebianPackageFile("timgm6mb-soundfont", ".sf2");
    if (path.empty()) {
        state.SkipWithError("the timgm6mb-soundfont package is not installed");
        return;
    }
    orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDYES; });
    int waves = 0;
    for (auto _ : state) {
        CVoxFile file;
        if (!file.Load(path.c_str(), nullptr, nullptr)) {
            state.SkipWithError("import failed");
            break;
        }
        waves = file.GetWaveCount();
        benchmark::DoNotOptimize(file.GetInstrumentCount());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * waves);
}
BENCHMARK(BM_ImportTimGM6mb)->Unit(benchmark::kMillisecond);

}  // namespace
