#include "enginectl/kx_request.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"
#include "enginelink/rivlink32.h"
#include "platform/devio/devio.h"
#include "platform/base/waits_end.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"

namespace orbi::kxctl {
namespace {

constexpr long kPollMs = 50;               // how often a waiting writer looks
constexpr long kTakeMs = 10000;            // a command a live server has not taken by then is withdrawn
constexpr long kCommandRunMs = 60000;      // a command the server took, until the writer stops waiting
constexpr long kLoadRunMs = 600000;        // downloads, frees and requirements of large files
constexpr DWORD kPayloadHeader = 8;
constexpr DWORD kPayloadTag = 0x6C796150;  // "Payl"

#pragma pack(push, 1)
struct PayloadHeader {
    std::uint32_t size;    // +0 payload bytes
    std::uint32_t handle;  // +4 the engine's handle of the memory
};
#pragma pack(pop)
static_assert(sizeof(PayloadHeader) == kPayloadHeader);

// What this process allocated, by the payload's first byte: the header is anyone's to write.
struct Allocation {
    DWORD bytes;   // with the header
    DWORD user;    // arena address of the header
    DWORD kernel;
};

struct Payloads {
    std::mutex lock;
    std::map<const void*, Allocation> live;
};

Payloads& ThisProcess()
{
    static Payloads* const p = new Payloads;  // never destroyed: payloads may be freed at exit
    return *p;
}

}  // namespace

}  // namespace orbi::kxctl

using namespace orbi;
using namespace orbi::kxctl;

CKxRequest::CKxRequest(kx::tagKXGlobal_Objs* block) : m_block(block) {}

CKxRequest::~CKxRequest() = default;

WORD CKxRequest::Send(DWORD command, DWORD data, WORD value) { return Send(command, data, value, {}); }

WORD CKxRequest::Send(DWORD command, DWORD data, WORD value, const std::function<void()>& fill)
{
    Arena* arena = devio::CallerArena();
    kx::tagKXGlobal_Objs* block = m_block;
    // An engine that went away (the server killed or started again) never comes back to this
    // block: that is "no engine", never "busy", which would only invite a useless retry.
    // So is a server this process no longer waits for (it is on its way out).
    const auto waitsOver = [] { return std::chrono::steady_clock::now() >= WaitsEnd(); };
    if (!block || !arena || !arena->contains(block, kx::kBlockBytes) || IsSynthesizerLoaded() == 0 ||
        !KxEngineLive(block) || waitsOver())
        return kKxEngineNotLoaded;
    const DWORD code = command & kx::kMailboxCodeMask;
    const bool load = code == kx::KXCMD_DOWNLOAD_INSTRUMENT || code == kx::KXCMD_FREE_INSTRUMENT ||
                      code == kx::KXCMD_FREE_ALL_INSTRUMENTS || code == kx::KXCMD_PRELOAD ||
                      code == kx::KXCMD_LOADING_REQUIREMENTS;
    kx::KxMailboxWait wait;
    wait.pollMs = kPollMs;
    wait.takeMs = kTakeMs;
    wait.runMs = load ? kLoadRunMs : kCommandRunMs;
    const bool flagged = code == kx::KXCMD_DOWNLOAD_INSTRUMENT || code == kx::KXCMD_FREE_INSTRUMENT;
    wait.beforePost = [block, flagged, &fill] {
        if (fill)
            fill();
        if (!flagged)
            return;
        auto* status = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::byte*>(block) +
                                                        offsetof(kx::tagKXGlobal_Objs, waveManager) +
                                                        offsetof(kx::tagKXWaveManager, dwStatus));
        std::atomic_ref<std::uint32_t>(*status).fetch_or(kx::kWmDownloadPending, std::memory_order_acq_rel);
    };
    std::atomic<bool> noServer{false};
    const DWORD thread = block->mailbox.serverThread;
    wait.wake = [&] {
        if (!PostThreadMessage(thread, kx::WM_KX_SERVICE, kx::KXCMD_MAILBOX_WAKE, 0) &&
            GetLastError() == ERROR_INVALID_THREAD_ID)
            noServer = true;
    };
    wait.serverGone = [&] { return noServer.load() || IsSynthesizerLoaded() == 0 || waitsOver(); };
    const kx::KxMailboxReply reply =
        kx::KxMailboxSend(*arena, *block, command & ~kx::kMailboxNoWait, value, data, false, wait);
    if (reply.status != 0)
        return noServer.load() || !KxEngineLive(block) || waitsOver() ? kKxEngineNotLoaded : kKxBusy;
    return static_cast<WORD>(reply.result & 0xFFFF);
}

WORD CKxRequest::SendWithPayload(DWORD command, const void* payload, WORD value, DWORD size)
{
    void* copy = KxAllocSharedPayload(size);
    if (copy && payload && size)
        std::memcpy(copy, payload, size);
    const WORD result = Send(command, KxPayloadAddress(copy), value);
    FreePayload(copy);
    return result;
}

namespace orbi::kxctl {

void* KxAllocSharedPayload(DWORD size)
{
    if (size > 0xFFFFFFFFu - kPayloadHeader - 8)
        return nullptr;
    const kx::KxAllocRequest request{size + kPayloadHeader, kPayloadTag};
    kx::KxAllocReply reply{};
    DWORD returned = sizeof reply;
    CKxDevice device;
    device.Control(kx::IOCTL_KX_ALLOC_SHARED_MEMORY, &request, sizeof request, &reply, &returned);
    Arena* arena = devio::CallerArena();
    void* bytes = arena && reply.user ? arena->bytes(reply.user.offset, size + kPayloadHeader) : nullptr;
    if (!bytes) {
        if (reply.kernel) {
            const kx::KxFreeRequest free{size + kPayloadHeader, reply.user, reply.kernel};
            returned = 0;
            device.Control(kx::IOCTL_KX_FREE_SHARED_MEMORY, &free, sizeof free, nullptr, &returned);
        }
        return nullptr;
    }
    const PayloadHeader header{size, reply.kernel.offset};
    std::memcpy(bytes, &header, sizeof header);
    void* payload = static_cast<std::byte*>(bytes) + kPayloadHeader;
    Payloads& p = ThisProcess();
    const std::lock_guard lock(p.lock);
    p.live[payload] = Allocation{size + kPayloadHeader, reply.user.offset, reply.kernel.offset};
    return payload;
}

DWORD KxPayloadAddress(const void* payload)
{
    Arena* arena = devio::CallerArena();
    return arena && payload ? arena->offsetOf(payload) : 0;
}

}  // namespace orbi::kxctl

void CKxRequest::FreePayload(void* payload)
{
    if (!payload)
        return;
    Allocation a{};
    {
        Payloads& p = ThisProcess();
        const std::lock_guard lock(p.lock);
        auto it = p.live.find(payload);
        if (it == p.live.end())
            return;
        a = it->second;
        p.live.erase(it);
    }
    const kx::KxFreeRequest request{a.bytes, CallerAddr(a.user), KernelAddr(a.kernel)};
    DWORD returned = 0;
    CKxDevice device;
    device.Control(kx::IOCTL_KX_FREE_SHARED_MEMORY, &request, sizeof request, nullptr, &returned);
}

