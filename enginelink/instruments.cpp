// The server's instruments and the commands of the mailbox that reach them: the download,
// freeing one or every instrument, the General MIDI preload and the wave manager's reset.
#include "enginelink/rl_instruments.h"

#include <memory>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_requests.h"

namespace orbi::rl {
namespace {

constexpr DWORD kNotAvailable = 0x107;

struct Instruments {
    RlLockedBlocks blocks;
    std::unique_ptr<link::RlWaveManager> memory;
    std::unique_ptr<link::RlInstrumentLoader> loader;
    std::unique_ptr<link::RlDownloader> downloads;
};

std::unique_ptr<Instruments> g_instruments;

void Notify(std::uint32_t code, std::uint32_t value) { RlNotifyWindows(static_cast<WORD>(code), value); }

// A notification window that no longer exists refuses a post.
bool WindowAlive(std::uint32_t window)
{
    return ipc::PostWindowMessage(window, 0, 0, 0) || GetLastError() != ERROR_INVALID_WINDOW_HANDLE;
}

}  // namespace

link::RlBlock RlLockedBlocks::Lock(std::uint32_t bytes, ArenaTag tag)
{
    link::RlBlock b;
    RlLockUserBuffer(&b.user, &b.kernel, bytes, tag);
    return b;
}

void RlLockedBlocks::Unlock(const link::RlBlock& block, std::uint32_t bytes) { RlUnlockUserBuffer(block.user, bytes, bytes); }

link::RlWaveManager* RlWaveMemory() { return g_instruments ? g_instruments->memory.get() : nullptr; }
link::RlInstrumentLoader* RlLoader() { return g_instruments ? g_instruments->loader.get() : nullptr; }
link::RlDownloader* RlDownloads() { return g_instruments ? g_instruments->downloads.get() : nullptr; }

bool RlStartInstruments(kx::tagKXGlobal_Objs& block, Arena& arena)
{
    auto made = std::make_unique<Instruments>();
    made->memory = std::make_unique<link::RlWaveManager>(arena, block, made->blocks);
    made->loader = std::make_unique<link::RlInstrumentLoader>(*made->memory, Notify);
    made->downloads = std::make_unique<link::RlDownloader>(
        *made->loader, link::RlDownloadHooks{[] { RlStopAllVoices(); }, Notify});
    g_instruments = std::move(made);
    return true;
}

void RlStopInstruments() { g_instruments.reset(); }

void RlSetPhysicalMemory(std::uint64_t bytes)
{
    if (link::RlWaveManager* m = RlWaveMemory())
        m->SetPhysicalMemory(bytes);
}

void RlResetWaveManager(std::uint32_t mode)
{
    if (link::RlInstrumentLoader* loader = RlLoader())
        loader->ResetWaveManager(static_cast<int>(mode), WindowAlive);
}

WORD RlFreeInstrument(DWORD handle)
{
    link::RlDownloader* d = RlDownloads();
    return d ? d->Free(ServerAddr(handle)) : link::kRlBadArgument;
}

WORD RlFreeAllInstruments()
{
    link::RlDownloader* d = RlDownloads();
    return d ? d->FreeAll() : 0;
}

WORD RlPreloadInstruments(DWORD payload)
{
    link::RlDownloader* d = RlDownloads();
    if (!d)
        return link::kRlBusy;
    link::RlGmMapLookup map;
    if (RlGmMapLoaded())
        map = [](std::uint32_t index, std::string& name, kx::tagFileInfo& record) {
            return RlGmMapEntry(index, name, record);
        };
    return d->Preload(ServerAddr(payload), map);
}

}  // namespace orbi::rl

using namespace orbi;
using namespace orbi::rl;

extern "C" DWORD kxDownLoadInstrument()
{
    link::RlDownloader* d = RlTheServer() ? RlDownloads() : nullptr;
    return d ? d->Download() : kNotAvailable;
}
