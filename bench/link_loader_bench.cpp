// Engine link loader: parsing the whole TimGM6mb General MIDI bank (Debian's
// timgm6mb-soundfont, 136 instruments, 520 waves, 5.7 MB of samples), saved as an Orb
// file, into engine records in the arena: records, pool table, stream descriptors with
// their buffers, in a fresh arena each time. Bytes processed = the Orb file's bytes. The
// argument is the polyphony: with 64 voices the first instrument also brings the voices'
// stream buffers (64 x 132 KB); with 0 the figure is the parse alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "enginelink/instrument_loader.h"
#include "instfile/vox.h"
#include "testing/debian_package.h"

namespace {

using namespace orbi;
using namespace orbi::link;

// The bank as an Orb file, written once per run.
const std::string& BankOrb()
{
    static const std::string path = [] {
        const std::string sf2 = orbi::testing::DebianPackageFile("timgm6mb-soundfont", ".sf2");
        if (sf2.empty())
            return std::string();
        orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDYES; });
        const std::string out = (std::filesystem::temp_directory_path() / "link_loader_bench.orb").string();
        CVoxFile bank;
        if (!bank.Load(sf2.c_str(), nullptr, nullptr) || !bank.Save(out.c_str(), nullptr, nullptr))
            return std::string();
        return out;
    }();
    return path;
}

void BM_ParseTimGM6mbIntoRecords(benchmark::State& state)
{
    const std::string& path = BankOrb();
    if (path.empty()) {
        state.SkipWithError("the timgm6mb-soundfont package is not installed, or its import failed");
        return;
    }
    std::unique_ptr<Arena> arena = Arena::Create(std::uint64_t{256} << 20);
    const KernelAddr at = arena->Allocate(sizeof(kx::tagKXGlobal_Objs), MakeTag("Blok"), 1, 64);
    auto* block = static_cast<kx::tagKXGlobal_Objs*>(arena->bytes(at.offset, sizeof(kx::tagKXGlobal_Objs)));
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    block->polyphony = static_cast<std::uint16_t>(state.range(0));
    RlArenaBlocks blocks(*arena, 2);
    RlWaveManager memory(*arena, *block, blocks);
    RlInstrumentLoader loader(memory);
    memory.SetPhysicalMemory(std::uint64_t{1} << 31);
    loader.ResetWaveManager(0);
    block->waveManager.dwStatus = kx::kWmStarted;

    RlLoadTables tables;
    if (RlReadLoadTables(path, true, 0, tables) != RlTablesResult::Read) {
        state.SkipWithError("no loading requirements in the file");
        return;
    }
    RlLoadRequest request;
    request.path = path;
    request.wholeFile = true;
    std::uint64_t sampleBytes = 0;
    for (auto _ : state) {
        ServerAddr handle;
        if (loader.LoadInstruments(request, tables, &handle) != kRlOk) {
            state.SkipWithError("the bank did not load");
            break;
        }
        state.PauseTiming();
        sampleBytes = loader.PoolTable(path)->deckBytes;
        loader.Teardown();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(std::filesystem::file_size(path)));
    state.counters["buffer_MB"] = static_cast<double>(sampleBytes) / 1e6;
}
BENCHMARK(BM_ParseTimGM6mbIntoRecords)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
