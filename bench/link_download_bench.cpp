// Engine link download: the whole download of an Orb file as the message server runs it (file
// check, loading requirements from "einf", reservation, records, pool table, descriptors with
// their buffers, the engine's hold), then freeing every instrument, over arena blocks without
// an engine process. Two banks from Debian's timgm6mb-soundfont (imported through Vox, saved as
// Orb): the whole General MIDI bank (136 instruments) and its first half (68); the cost per
// byte loaded should stay the same. Bytes processed = what the download holds in engine memory
// (records, descriptors and buffers; the stream buffers of 64 voices are made once, before).
// And a 48 MB Orb file: its download against what CKx::UnloadFile reads of it (the GUIDs of
// its instrument headers; the goal: no longer than the download), and the whole load through
// Vox it did before.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "enginelink/download.h"
#include "instfile/vox.h"
#include "testing/debian_package.h"
#include "testing/orb_fixture.h"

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

// The server's download machinery over arena blocks, with one request for a whole file.
struct DownloadRig {
    std::unique_ptr<Arena> arena = Arena::Create(std::uint64_t{512} << 20);
    kx::tagKXGlobal_Objs* block = nullptr;
    std::unique_ptr<RlArenaBlocks> blocks;
    std::unique_ptr<RlWaveManager> memory;
    std::unique_ptr<RlInstrumentLoader> loader;
    std::unique_ptr<RlDownloader> downloads;

    explicit DownloadRig(const std::string& path)
    {
        const KernelAddr at = arena->Allocate(sizeof(kx::tagKXGlobal_Objs), MakeTag("Blok"), 1, 64);
        block = static_cast<kx::tagKXGlobal_Objs*>(arena->bytes(at.offset, sizeof(kx::tagKXGlobal_Objs)));
        std::memset(static_cast<void*>(block), 0, sizeof *block);
        block->polyphony = 64;
        blocks = std::make_unique<RlArenaBlocks>(*arena, 2);
        memory = std::make_unique<RlWaveManager>(*arena, *block, *blocks);
        loader = std::make_unique<RlInstrumentLoader>(*memory);
        downloads = std::make_unique<RlDownloader>(*loader, RlDownloadHooks{});
        memory->SetPhysicalMemory(std::uint64_t{1} << 31);
        loader->ResetWaveManager(0);
        block->waveManager.dwStatus = kx::kWmStarted;
        memory->MakeStreamBuffers();  // as with another instrument loaded: the file's own cost alone
        kx::tagKXDownloadRequest& request = block->download;
        std::memset(static_cast<void*>(&request), 0, sizeof request);
        request.flags = kRlRequestWholeFile;
        request.channel = 255;
        request.programOverride = 255;
        std::memcpy(request.path, path.c_str(), path.size() + 1);
    }

    // Downloads the file (timed) and frees it again (not timed); false when it failed.
    bool Run(benchmark::State& state, std::uint64_t& loaded)
    {
        const std::uint64_t before = loader->HeldBytes();
        if (downloads->Download() != kRlOk)
            return false;
        state.PauseTiming();
        loaded = loader->HeldBytes() - before;
        downloads->FreeAll();
        memory->MakeStreamBuffers();
        state.ResumeTiming();
        return true;
    }
};

void DownloadFile(benchmark::State& state, const std::string& path)
{
    DownloadRig rig(path);
    std::uint64_t loaded = 0;
    for (auto _ : state) {
        if (!rig.Run(state, loaded)) {
            state.SkipWithError("the file did not download");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * loaded));
    state.counters["loaded_MB"] = static_cast<double>(loaded) / 1e6;
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_DownloadTimGM6mb(benchmark::State& state)
{
    const std::string path = BankOrb(static_cast<int>(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("the timgm6mb-soundfont package is not installed, or its import failed");
        return;
    }
    DownloadFile(state, path);
}
BENCHMARK(BM_DownloadTimGM6mb)->Arg(68)->Arg(136)->Unit(benchmark::kMillisecond);

// --- Unloading a file: what CKx::UnloadFile reads of it, against its download ---------------------
// A 48 MB Orb file: 16 instruments of 4 regions over 64 mono waves of 384 Ki frames.
std::string LargeOrb()
{
    static const std::string path = [] {
        orbi::testing::OrbPlan plan = orbi::testing::BasicOrbPlan(16, 4, 64);
        for (orbi::testing::OrbWave& wave : plan.waves)
            wave.frames = 384 * 1024;
        const std::string out = (std::filesystem::temp_directory_path() / "link_unload_bench.orb").string();
        return orbi::testing::WriteOrbFile(plan, out) ? out : std::string();
    }();
    return path;
}

void BM_Download48MB(benchmark::State& state)
{
    const std::string path = LargeOrb();
    if (path.empty()) {
        state.SkipWithError("the Orb file could not be written");
        return;
    }
    DownloadFile(state, path);
}
BENCHMARK(BM_Download48MB)->Unit(benchmark::kMillisecond);

// UnloadFile's part before it frees: the GUIDs from the instrument headers.
void BM_UnloadGuids48MB(benchmark::State& state)
{
    const std::string path = LargeOrb();
    std::vector<GUID> guids;
    for (auto _ : state) {
        if (path.empty() || !CVoxFile::ReadInstrumentGuids(path.c_str(), guids) || guids.size() != 16) {
            state.SkipWithError("the GUIDs were not read");
            break;
        }
    }
    state.counters["file_MB"] = path.empty() ? 0.0 : static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_UnloadGuids48MB)->Unit(benchmark::kMillisecond);

// What it did before: the whole file loaded through Vox to learn the same GUIDs.
void BM_UnloadWholeLoad48MB(benchmark::State& state)
{
    const std::string path = LargeOrb();
    for (auto _ : state) {
        CVoxFile file;
        if (path.empty() || !file.Load(path.c_str(), nullptr, nullptr) || file.GetInstrumentCount() != 16) {
            state.SkipWithError("the file did not load");
            break;
        }
    }
}
BENCHMARK(BM_UnloadWholeLoad48MB)->Unit(benchmark::kMillisecond);

}  // namespace
