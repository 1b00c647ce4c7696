/*
 * Binds the shared engine block, writes and sends download requests through it, and reads or
 * changes its status words. KxBindBlock hands out the block pointer, and most functions here take
 * it and answer a null one with an error, zero or no action. A download goes from
 * KxSendDownloadRequest through KxServerPath into CKxRequest, which calls back to
 * KxWriteDownloadRequest to fill the block. Status and flag words are shared with other writers,
 * so they are changed only through atomic operations.
 */
#include "enginectl/kx_link.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "enginectl/kx_device.h"
#include "enginectl/kx_request.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_requests.h"

namespace orbi::kxctl {
namespace {

using kx::tagKXGlobal_Objs;

// The const_cast lets KxStatus load through a pointer to const, while the setters use the same
// view to write. std::atomic_ref needs the word aligned for T, so a new offset needs a check like
// the static_assert below.
template <typename T>
std::atomic_ref<T> BlockWord(const tagKXGlobal_Objs* block, std::size_t offset)
{
    return std::atomic_ref<T>(*reinterpret_cast<T*>(reinterpret_cast<std::byte*>(const_cast<tagKXGlobal_Objs*>(block)) + offset));
}

constexpr std::size_t kStatusOffset = offsetof(tagKXGlobal_Objs, waveManager) + offsetof(kx::tagKXWaveManager, dwStatus);
constexpr std::size_t kEngineFlagsOffset = offsetof(tagKXGlobal_Objs, engineFlags);
static_assert(kStatusOffset % 4 == 0 && kEngineFlagsOffset % 2 == 0);

const StringTable& Strings()
{
    // The keys are decimal while the texts show hex: 4352 is 0x1100, hence "Error 1100".
    static const StringTable table{
        {1, "System is running properly!"},
        {4352, "Error 1100: An invalid open was issued. Somebody else has the Kestrel Synthesizer open."},
        {4353, "Error 1101: An invalid close was issued. Your application does not currently own the Kestrel Synthesizer."},
    };
    return table;
}

}  // namespace

std::string KxErrorText(WORD code)
{
    // Code 0 has no entry of its own and borrows text 1. An unlisted code such as 0x12 falls
    // through to the generic text and prints as "Error 12", because %x writes hex.
    const UINT id = code == 0 ? 1 : code;
    if (Strings().Has(id))
        return Strings().Get(id);
    char text[96];
    std::snprintf(text, sizeof text, "Error %x: Unable to LoadString properly so you get this generic error", id);
    return text;
}

bool KxWaveAssignmentsByGuid(BYTE* buffer, const GUID* guid)
{
    constexpr unsigned kEntries = 160;
    if (!buffer)
        return false;
    kx::tagKXWave* view = guid ? KxFindInstrumentByGuid(guid) : nullptr;
    // Cleared before the lookup result is tested, so a null or unknown GUID leaves 160 zeros and
    // no old content. The buffer must hold all 160 bytes.
    std::memset(buffer, 0, kEntries);
    if (!view)
        return false;
    const auto* words = reinterpret_cast<const std::uint8_t*>(view) + offsetof(kx::tagKXWave, keyRegionsServer);
    for (unsigned i = 0; i < kEntries; ++i) {
        std::uint32_t w;
        std::memcpy(&w, words + 4 * i, sizeof w);
        buffer[i] = w != 0 ? 1 : 0;
    }
    // Pairs with KxFindInstrumentByGuid; an early return added after the lookup succeeds must
    // release the view too.
    KxReleaseInstrument(view);
    return true;
}

tagKXGlobal_Objs* KxBindBlock()
{
    tagKXGlobal_Objs* block = nullptr;
    if (GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &block) != 0 || !block)
        return nullptr;
    std::uint32_t size = 0;
    // The block's first dword is its own size. A mismatch means that this library and the engine
    // disagree on the layout, so every offset used here would be wrong.
    std::memcpy(&size, block, sizeof size);
    if (size != kx::kBlockBytes) {
        UserPrompt(kLayoutMessage, kLayoutCaption, MB_OK);
        return nullptr;
    }
    return block;
}

bool KxEngineLive(const tagKXGlobal_Objs* block)
{
    // Asks for the block afresh and compares addresses, so a failed call and a different block
    // both count as not live.
    tagKXGlobal_Objs* now = nullptr;
    return block && GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &now) == 0 && now == block;
}

WORD KxWriteDownloadRequest(tagKXGlobal_Objs* block, std::string_view path, DWORD flags, DWORD port, BYTE channel,
                            BYTE instrument, int program, DWORD waveInstrument)
{
    if (!block)
        return kKxEngineNotLoaded;
    kx::tagKXDownloadRequest& r = block->download;
    if (!KxDownloadPathFits(path))
        return kKxBadArgument;
    // Counts the path without its zero: a path of 20 bytes gives 301.
    r.requestLength = static_cast<std::uint32_t>(path.size() + 281);
    r.flags = flags;
    r.port = port;
    r.channel = channel;
    r.instrumentIndex = instrument;
    if (program >= 0)
        r.programOverride = static_cast<std::uint8_t>(program);
    r.sharedPoolTable = ServerAddr();
    std::memcpy(r.path, path.data(), path.size());
    r.path[path.size()] = '\0';
    // The field named result carries the wave instrument on the way in; zero leaves whatever it
    // held.
    if (waveInstrument != 0)
        r.result = waveInstrument;
    return kKxOk;
}

std::string KxServerPath(std::string_view path, std::size_t fieldBytes)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (path.empty() || path.find('\0') != std::string_view::npos || error)
        return {};
    std::string sent = CanonicalPath(absolute.string());
    // The strict comparison keeps a byte for the zero: a field of 256 takes at most 255
    // characters.
    return sent.size() < fieldBytes ? sent : std::string();
}

bool KxDownloadPathFits(std::string_view path)
{
    return !KxServerPath(path, sizeof(kx::tagKXDownloadRequest::path)).empty();
}

WORD KxSendDownloadRequest(tagKXGlobal_Objs* block, std::string_view path, DWORD flags, DWORD port, BYTE channel,
                           BYTE instrument, int program, DWORD waveInstrument)
{
    if (!block)
        return kKxEngineNotLoaded;
    const std::string sent = KxServerPath(path, sizeof(kx::tagKXDownloadRequest::path));
    if (sent.empty())
        return kKxBadArgument;
    // The lambda borrows sent and the arguments by reference, so it may run only while Send is
    // still executing.
    return CKxRequest(block).Send(kx::KXCMD_DOWNLOAD_INSTRUMENT, 0, 0, [&] {
        KxWriteDownloadRequest(block, sent, flags, port, channel, instrument, program, waveInstrument);
    });
}

void KxNotifyWindows(const tagKXGlobal_Objs* block, WORD code, DWORD value)
{
    if (!block || !(KxStatus(block) & kx::kWmNotify))
        return;
    for (unsigned i = 0; i < 5; ++i) {
        const std::uint32_t window = block->waveManager.notifyWindows[i];
        if (window != 0)
            ipc::PostWindowMessage(window, kx::WM_KX_NOTIFY, code, static_cast<LPARAM>(value));
    }
}

void KxSetStatusBits(tagKXGlobal_Objs* block, std::uint32_t bits, bool set)
{
    if (!block)
        return;
    // One atomic read-modify-write keeps bits that others change at the same moment, such as the
    // download-pending bit CKxRequest sets in this word. A separate load and store could lose
    // them.
    auto w = BlockWord<std::uint32_t>(block, kStatusOffset);
    if (set)
        w.fetch_or(bits, std::memory_order_acq_rel);
    else
        w.fetch_and(~bits, std::memory_order_acq_rel);
}

std::uint32_t KxStatus(const tagKXGlobal_Objs* block)
{
    return block ? BlockWord<std::uint32_t>(block, kStatusOffset).load(std::memory_order_acquire) : 0;
}

void KxSetEngineFlags(tagKXGlobal_Objs* block, std::uint16_t bits, bool set)
{
    if (!block)
        return;
    auto w = BlockWord<std::uint16_t>(block, kEngineFlagsOffset);
    if (set)
        w.fetch_or(bits, std::memory_order_acq_rel);
    else
        w.fetch_and(static_cast<std::uint16_t>(~bits), std::memory_order_acq_rel);
}

namespace {
std::atomic<KxHoldTakenHook> g_holdTaken{nullptr};
}  // namespace

void KxSetHoldTakenHook(KxHoldTakenHook hook) { g_holdTaken.store(hook); }

bool KxHoldEngine(std::uint32_t holds, bool on)
{
    const kx::KxHoldRequest request{holds, on ? 1u : 0u};
    // The reply starts at 1, so a call that succeeds without an answer from the engine still
    // counts as refused.
    DWORD reply = 1, returned = sizeof reply;
    CKxDevice device;
    // The engine writes 0 into the preset reply when it took the request.
    if (!device.Control(kx::IOCTL_KX_HOLD_ENGINE, &request, sizeof request, &reply, &returned) || reply != 0)
        return false;
    if (on)
        if (KxHoldTakenHook hook = g_holdTaken.load())
            hook(holds);
    return true;
}

}  // namespace orbi::kxctl
