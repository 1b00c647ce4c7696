// Instrument file library: reading an Orb file's headers (instruments, regions, cells,
// wave headers, fingerprints; no sample data) for a file of 1,000 regions and 2,000
// waves, built once by the fixture builder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "instfile/vox.h"
#include "testing/orb_fixture.h"

namespace {

struct LargeFile {
    std::string dir;
    std::string path;
    LargeFile()
    {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/orb-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(dir);
        path = dir + "/large.orb";
        orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDYES; });
        // 10 instruments x 100 regions, each split by velocity into 2 cases: 2,000 waves.
        if (!orbi::testing::WriteOrbFile(orbi::testing::BasicOrbPlan(10, 100, 2000, 1), path))
            std::abort();
    }
    ~LargeFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const LargeFile& Large()
{
    static LargeFile file;
    return file;
}

void BM_LoadOrbHeaders(benchmark::State& state)
{
    const std::string& path = Large().path;
    for (auto _ : state) {
        CVoxFile file;
        if (!file.Load(path.c_str(), nullptr, nullptr))
            state.SkipWithError("load failed");
        if (file.GetWaveCount() != 2000 || file.GetInstrumentCount() != 10)
            state.SkipWithError("unexpected content");
        benchmark::DoNotOptimize(file.GetWaveCount());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000);
}
BENCHMARK(BM_LoadOrbHeaders)->Unit(benchmark::kMillisecond);

}  // namespace
