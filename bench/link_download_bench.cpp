// Engine link download: the whole download of an Orb file as the message server runs it (file
// check, loading requirements from "einf", reservation, records, pool table, descriptors with
// their buffers, the engine's hold), then freeing every instrument, over arena blocks without
// an engine process. Two banks from Debian's timgm6mb-soundfont (imported through Vox, saved as
// Orb): the whole General MIDI bank (136 instruments) and its first half (68); the cost per
// byte loaded should stay the same. Bytes processed = what the download holds in engine memory
// (records, descriptors and buffers; the stream buffers of 64 voices are made once, before).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "enginelink/download.h"
#include "instfile/vox.h"
#include "testing/debian_package.h"

namespace {

using namespace orbi;
using namespace orbi::link;

// The bank as an Orb file with its first `instruments` instruments, written once per run.
std::string BankOrb(int instruments)
{
    const std::string sf2 = orbi::testing::DebianPackageFile("timgm6mb-soundfont", ".sf2");
    if (sf2.empty())
        return {};
    orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDYES; });
    const std::string out =
        (std::filesystem::temp_directory_path() / ("link_download_bench_" + std::to_string(instruments) + ".orb")).string();
    CVoxFile bank;
    if (!bank.Load(sf2.c_str(), nullptr, nullptr))
        return {};
    while (bank.GetInstrumentCount() > instruments)
        bank.DeleteInstrument(bank.GetInstrumentCount() - 1);
    return bank.Save(out.c_str(), nullptr, nullptr) ? out : std::string();
}

void BM_DownloadTimGM6mb(benchmark::State& state)
{
    const std::string path = BankOrb(static_cast<int>(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("the timgm6mb-soundfont package is not installed, or its import failed");
        return;
    }
    std::unique_ptr<Arena> arena = Arena::Create(std::uint64_t{512} << 20);
    const KernelAddr at = arena->Allocate(sizeof(kx::tagKXGlobal_Objs), MakeTag("Blok"), 1, 64);
    auto* block = static_cast<kx::tagKXGlobal_Objs*>(arena->bytes(at.offset, sizeof(kx::tagKXGlobal_Objs)));
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    block->polyphony = 64;
    RlArenaBlocks blocks(*arena, 2);
    RlWaveManager memory(*arena, *block, blocks);
    RlInstrumentLoader loader(memory);
    RlDownloader downloads(loader, {});
    memory.SetPhysicalMemory(std::uint64_t{1} << 31);
    loader.ResetWaveManager(0);
    block->waveManager.dwStatus = kx::kWmStarted;
    memory.MakeStreamBuffers();  // as with another instrument loaded: the bank's own cost alone

    kx::tagKXDownloadRequest& request = block->download;
    std::memset(static_cast<void*>(&request), 0, sizeof request);
    request.flags = kRlRequestWholeFile;
    request.channel = 255;
    request.programOverride = 255;
    std::memcpy(request.path, path.c_str(), path.size() + 1);
    std::uint64_t loaded = 0;
    for (auto _ : state) {
        const std::uint64_t before = loader.HeldBytes();
        if (downloads.Download() != kRlOk) {
            state.SkipWithError("the bank did not download");
            break;
        }
        state.PauseTiming();
        loaded = loader.HeldBytes() - before;
        downloads.FreeAll();
        memory.MakeStreamBuffers();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * loaded));
    state.counters["loaded_MB"] = static_cast<double>(loaded) / 1e6;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_DownloadTimGM6mb)->Arg(68)->Arg(136)->Unit(benchmark::kMillisecond);

}  // namespace
