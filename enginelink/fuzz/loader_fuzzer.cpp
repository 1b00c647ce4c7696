// Fuzzes the engine link loader: every input is parsed as an Orb file into engine records
// (with the file's own loading requirements, or generous ones when it has none). Whatever
// loads must pass the engine's load-time check; whatever happens, freeing everything
// leaves no block behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/core/instrument_check.h"
#include "enginelink/instrument_loader.h"
#include "instfile/fuzz/fuzz_input.h"

namespace {

using namespace orbi;
using namespace orbi::link;

constexpr ArenaOwner kOwner = 3;

struct Rig {
    std::unique_ptr<Arena> arena;
    std::unique_ptr<RlArenaBlocks> blocks;
    std::unique_ptr<RlWaveManager> memory;
    std::unique_ptr<RlInstrumentLoader> loader;
};

Rig g_rig;
std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = MakeFuzzScratch("link-loader-fuzz", IDYES);
    g_rig.arena = Arena::Create(std::uint64_t{512} << 20);
    const KernelAddr at = g_rig.arena->Allocate(sizeof(kx::tagKXGlobal_Objs), MakeTag("Blok"), 1, 64);
    auto* block = static_cast<kx::tagKXGlobal_Objs*>(g_rig.arena->bytes(at.offset, sizeof(kx::tagKXGlobal_Objs)));
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    block->polyphony = 1;
    g_rig.blocks = std::make_unique<RlArenaBlocks>(*g_rig.arena, kOwner);
    g_rig.memory = std::make_unique<RlWaveManager>(*g_rig.arena, *block, *g_rig.blocks);
    g_rig.loader = std::make_unique<RlInstrumentLoader>(*g_rig.memory);
    g_rig.memory->SetPhysicalMemory(std::uint64_t{1} << 31);
    g_rig.loader->ResetWaveManager(0);
    // Legacy streaming mode: no stream buffers, which every run would make and free again.
    block->waveManager.dwStatus = kx::kWmStarted | kx::kWmNotify | 0x200;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in = g_dir + "/in.orb";
    if (!WriteFuzzInput(in, data, size))
        return 0;
    RlLoadTables tables;
    if (RlReadLoadTables(in, true, 0, tables) != RlTablesResult::Read) {
        tables.instrumentBytes.assign(kRlMaxInstruments, 1u << 16);
        tables.neededWaves.assign(4096, 0xFF);
    }
    RlLoadRequest request;
    request.path = in;
    request.wholeFile = true;
    request.channel = 0;
    ServerAddr handle;
    if (g_rig.loader->LoadInstruments(request, tables, &handle) == kRlOk) {
        for (ServerAddr r : g_rig.loader->Instruments())
            if (kx::KxCheckInstrument(g_rig.memory->view(), ToKernel(r)).fault != kx::KxRecordFault::None)
                std::abort();
    }
    g_rig.loader->Teardown();
    // Freed pools stay retired until memory runs short; given back, nothing may be left.
    g_rig.memory->ReleaseRetired();
    if (!g_rig.arena->Blocks(kOwner).empty() || g_rig.loader->openFiles() != 0)
        std::abort();
    return 0;
}
