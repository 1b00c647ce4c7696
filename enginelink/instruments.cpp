// The server's instruments and the commands of the mailbox that reach them: the download,
// freeing one or every instrument, the General MIDI preload and the wave manager's reset.
#include "enginelink/rl_instruments.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "enginelink/loader_internal.h"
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
    // No voice plays under a download's hold: stopping them again only passes the engine's
    // control lock (its walks of the instrument list) and render lock (its render calls).
    made->downloads = std::make_unique<link::RlDownloader>(
        *made->loader, link::RlDownloadHooks{[] { RlStopAllVoices(); }, Notify, [] { RlStopAllVoices(); }});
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

namespace {

// The computation every path shares, an estimate that needs nothing loaded: the record's
// fields +4 to +40 into `info` (its size word and bitmap reference left as they were) and the
// needed-waves bitmap into `bitmap`.
WORD ComputeRequirements(std::uint32_t bufferLimit, const char* path, std::size_t length, kx::tagFileInfo& info,
                         DWORD scope, std::vector<std::uint8_t>& bitmap)
{
    link::RlLoadRequest request;
    request.path.assign(path, length);
    request.wholeFile = scope == kx::kLoadScopeFile;
    const std::uint32_t index = info.instrumentIndex;
    if (!request.wholeFile && index > 0xFF)
        return link::kRlBadFile;
    request.index = static_cast<std::uint8_t>(index);
    link::RlRequirements need;
    if (const std::uint16_t r = link::RlEstimateRequirements(request, bufferLimit, need); r != 0)
        return r;
    const std::uint32_t recordSize = info.recordSize, bitmapRef = info.bitmapRef;
    info = need.info;
    info.recordSize = recordSize;
    info.bitmapRef = bitmapRef;
    bitmap = std::move(need.tables.neededWaves);
    return 0;
}

bool SameBlock(const std::optional<ArenaBlock>& a, const std::optional<ArenaBlock>& b)
{
    return a && b && a->offset == b->offset && a->size == b->size && a->tag == b->tag && a->owner == b->owner;
}

}  // namespace

WORD RlLoadingRequirements(const char* path, kx::tagFileInfo* info, DWORD scope)
{
    // The wave buffer limit: the server's own, in a client the one the server publishes in
    // the block (a value the server never sets counts as the usual one).
    const link::RlInstrumentLoader* loader = RlLoader();
    const kx::tagKXGlobal_Objs* block = loader ? nullptr : RlMappedBlock();
    Arena* arena = loader ? &loader->memory().arena() : block ? RlMappedArena() : nullptr;
    if (!arena)
        return kNotAvailable;
    std::uint32_t bufferLimit = loader ? loader->memory().WaveBufferLimit() : block->waveManager.streamReadLimit;
    if (bufferLimit != link::kRlWaveBufferLimit && bufferLimit != link::kRlWaveBufferLimitSmall)
        bufferLimit = link::kRlWaveBufferLimit;
    if (!path || !info || (scope != kx::kLoadScopeFile && scope != kx::kLoadScopeInstrument))
        return link::kRlBadArgument;
    const std::size_t length = strnlen(path, sizeof(kx::tagKXDownloadRequest::path));
    if (length == sizeof(kx::tagKXDownloadRequest::path))
        return link::kRlBadArgument;  // no longer than a download could name
    std::vector<std::uint8_t> bitmap;
    if (const WORD r = ComputeRequirements(bufferLimit, path, length, *info, scope, bitmap); r != 0)
        return r;
    // The bitmap goes where the record's reference names arena memory that holds it.
    if (void* to = info->bitmapRef ? arena->bytes(info->bitmapRef, bitmap.size()) : nullptr)
        std::memcpy(to, bitmap.data(), bitmap.size());
    return 0;
}

WORD RlServeLoadingRequirements(DWORD payload)
{
    link::RlInstrumentLoader* loader = RlLoader();
    if (!loader)
        return kNotAvailable;
    // Any process may write the payload while this runs: the request is copied out of the
    // arena first and only the copy is checked and used.
    const Arena& arena = loader->memory().arena();
    const std::optional<ArenaBlock> block = payload ? arena.Find(payload) : std::nullopt;
    constexpr std::uint64_t kRequestBytes = sizeof(kx::KxLoadReqCommand);
    const std::uint64_t blockEnd = block ? std::uint64_t{block->offset} + block->size : 0;
    const void* at = block && payload + kRequestBytes <= blockEnd ? arena.bytes(payload, kRequestBytes) : nullptr;
    if (!at)
        return link::kRlBadArgument;
    kx::KxLoadReqCommand request;
    std::memcpy(&request, at, sizeof request);
    const std::size_t length = strnlen(request.path, sizeof request.path);
    if (length == 0 || length == sizeof request.path ||
        (request.scope != kx::kLoadScopeFile && request.scope != kx::kLoadScopeInstrument))
        return link::kRlBadArgument;
    // The bitmap lies after the request, inside the same payload.
    if (request.bitmapBytes != 0 &&
        (request.bitmapRef < payload + kRequestBytes || std::uint64_t{request.bitmapRef} + request.bitmapBytes > blockEnd))
        return link::kRlBadArgument;
    kx::tagFileInfo info = request.info;
    std::vector<std::uint8_t> bitmap;
    // The path another process sent: opened only in its canonical absolute form.
    const std::string path = link::rl::CanonicalPath(std::string(request.path, length));
    if (path.empty())
        return link::kRlNoFile;
    if (const WORD r = ComputeRequirements(loader->memory().WaveBufferLimit(), path.c_str(), path.size(), info,
                                           request.scope, bitmap);
        r != 0)
        return r;
    if (request.bitmapBytes != 0 && bitmap.size() > request.bitmapBytes)
        return link::kRlBadArgument;  // the caller's bitmap is too short for this file
    // The answer goes back only into the payload the request came in: a writer that stopped
    // waiting may have freed it meanwhile.
    if (!SameBlock(block, arena.Find(payload)))
        return link::kRlBadArgument;
    if (void* to = arena.bytes(payload + offsetof(kx::KxLoadReqCommand, info), sizeof info))
        std::memcpy(to, &info, sizeof info);
    if (void* to = request.bitmapBytes ? arena.bytes(request.bitmapRef, bitmap.size()) : nullptr)
        std::memcpy(to, bitmap.data(), bitmap.size());
    return 0;
}

}  // namespace orbi::rl

using namespace orbi;
using namespace orbi::rl;

extern "C" DWORD kxDownLoadInstrument() { return RlDownloadFor({}); }

namespace orbi::rl {

DWORD RlDownloadFor(const link::RlClientId& asker)
{
    link::RlDownloader* d = RlTheServer() ? RlDownloads() : nullptr;
    return d ? d->Download(asker) : kNotAvailable;
}

}  // namespace orbi::rl
