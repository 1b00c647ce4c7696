// Fuzzes the message server's download: every input is a file a client names, downloaded
// whole (file check, loading requirements from "einf" or walked from the regions, the
// reservation, the load) and walked once more as an estimate; an input that is a RIFF "WAVE"
// form is also added to a single-wave instrument. Whatever loads must pass the engine's
// load-time check; whatever happens, freeing everything leaves no block, no open file, no
// reservation and no hold behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/instrument_check.h"
#include "enginelink/download.h"
#include "instfile/fuzz/fuzz_input.h"

namespace {

using namespace orbi;
using namespace orbi::link;

constexpr ArenaOwner kOwner = 3;

struct Rig {
    std::unique_ptr<Arena> arena;
    kx::tagKXGlobal_Objs* block = nullptr;
    std::unique_ptr<RlArenaBlocks> blocks;
    std::unique_ptr<RlWaveManager> memory;
    std::unique_ptr<RlInstrumentLoader> loader;
    std::unique_ptr<RlDownloader> downloads;
};

Rig g_rig;
std::string g_dir;

void Request(std::uint32_t flags, const std::string& path, std::uint8_t channel, std::uint32_t result)
{
    kx::tagKXDownloadRequest& d = g_rig.block->download;
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.flags = flags;
    d.channel = channel;
    d.programOverride = 255;
    d.result = result;
    std::memcpy(d.path, path.c_str(), path.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = MakeFuzzScratch("link-download-fuzz", IDYES);
    g_rig.arena = Arena::Create(std::uint64_t{512} << 20);
    const KernelAddr at = g_rig.arena->Allocate(sizeof(kx::tagKXGlobal_Objs), MakeTag("Blok"), 1, 64);
    g_rig.block = static_cast<kx::tagKXGlobal_Objs*>(g_rig.arena->bytes(at.offset, sizeof(kx::tagKXGlobal_Objs)));
    std::memset(static_cast<void*>(g_rig.block), 0, sizeof *g_rig.block);
    g_rig.block->polyphony = 1;
    g_rig.blocks = std::make_unique<RlArenaBlocks>(*g_rig.arena, kOwner);
    g_rig.memory = std::make_unique<RlWaveManager>(*g_rig.arena, *g_rig.block, *g_rig.blocks);
    g_rig.loader = std::make_unique<RlInstrumentLoader>(*g_rig.memory);
    g_rig.downloads = std::make_unique<RlDownloader>(*g_rig.loader, RlDownloadHooks{});
    g_rig.memory->SetPhysicalMemory(std::uint64_t{1} << 31);
    g_rig.loader->ResetWaveManager(0);
    // Legacy streaming mode: no stream buffers, which every run would make and free again.
    g_rig.block->waveManager.dwStatus = kx::kWmStarted | 0x200;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in = g_dir + "/in.orb";
    if (!WriteFuzzInput(in, data, size))
        return 0;
    Request(kRlRequestWholeFile, in, 0, 0);
    if (g_rig.downloads->Download() == kRlOk)
        for (ServerAddr r : g_rig.loader->Instruments())
            if (kx::KxCheckInstrument(g_rig.memory->view(), ToKernel(r)).fault != kx::KxRecordFault::None)
                std::abort();
    RlLoadRequest estimate;
    estimate.path = in;
    estimate.wholeFile = true;
    RlRequirements need;
    RlComputeRequirements(*g_rig.loader, estimate, true, {}, need);

    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) {
        Request(kRlRequestWholeFile | kRlRequestCreateSingle | kRlRequestSingleWave, "", 0, 0);
        if (g_rig.downloads->Download() == kRlOk) {
            const std::uint32_t handle = g_rig.block->download.result;
            Request(kRlRequestWholeFile | kRlRequestSingleWave, in, 60, handle);
            g_rig.downloads->Download();
            for (ServerAddr r : g_rig.loader->Instruments())
                if (kx::KxCheckInstrument(g_rig.memory->view(), ToKernel(r)).fault != kx::KxRecordFault::None)
                    std::abort();
        }
    }
    g_rig.downloads->FreeAll();
    // Freed pools stay retired until memory runs short; given back, nothing may be left.
    g_rig.memory->ReleaseRetired();
    if (!g_rig.arena->Blocks(kOwner).empty() || g_rig.loader->openFiles() != 0 || g_rig.memory->reserved() != 0 ||
        g_rig.block->hold != 0)
        std::abort();
    return 0;
}
