// The server's instruments and the commands of the mailbox that reach them: the download,
// freeing one or every instrument, the General MIDI preload and the wave manager's reset.
#include "enginelink/rl_instruments.h"

#include <cstring>
#include <memory>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_gm_map.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_loadreq.h"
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

bool RlSetStreamVoices(WORD voices, WORD* withBuffers)
{
    link::RlDownloader* d = RlDownloads();
    std::uint16_t with = 0;
    if (!d || !d->SetStreamVoices(voices, with))
        return false;
    if (withBuffers)
        *withBuffers = with;
    return true;
}

WORD RlLoadingRequirements(const char* path, kx::tagFileInfo* info, DWORD scope)
{
    link::RlInstrumentLoader* loader = RlLoader();
    if (!loader)
        return kNotAvailable;
    if (!path || !info || (scope != kx::kLoadScopeFile && scope != kx::kLoadScopeInstrument))
        return link::kRlBadArgument;
    const std::size_t length = strnlen(path, sizeof(kx::tagKXDownloadRequest::path));
    if (length == sizeof(kx::tagKXDownloadRequest::path))
        return link::kRlBadArgument;  // no longer than a download could name
    link::RlLoadRequest request;
    request.path.assign(path, length);
    request.wholeFile = scope == kx::kLoadScopeFile;
    const std::uint32_t index = info->instrumentIndex;
    if (!request.wholeFile && index > 0xFF)
        return link::kRlBadFile;
    request.index = static_cast<std::uint8_t>(index);
    link::RlRequirements need;
    if (const std::uint16_t r = link::RlComputeRequirements(*loader, request, true, {}, need); r != 0)
        return r;
    // Fields +4 to +40; the caller's size word and its bitmap reference stay. The bitmap goes
    // where that reference names arena memory that holds it.
    const std::uint32_t recordSize = info->recordSize, bitmap = info->bitmapRef;
    *info = need.info;
    info->recordSize = recordSize;
    info->bitmapRef = bitmap;
    if (void* to = bitmap ? loader->memory().arena().bytes(bitmap, need.tables.neededWaves.size()) : nullptr)
        std::memcpy(to, need.tables.neededWaves.data(), need.tables.neededWaves.size());
    return 0;
}

}  // namespace orbi::rl

using namespace orbi;
using namespace orbi::rl;

extern "C" DWORD kxDownLoadInstrument()
{
    link::RlDownloader* d = RlTheServer() ? RlDownloads() : nullptr;
    return d ? d->Download() : kNotAvailable;
}
