// The shared sections, and every process's attach to and detach from the engine's block.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "enginelink/rl_drivers.h"
#include "enginelink/rl_state.h"
#include "platform/base/card_gate.h"
#include "platform/base/shared_lock.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "shared/kx_requests.h"

namespace orbi::rl {
namespace {

constexpr long kSlotLockMs = 200;

std::uint32_t LoadFlags(const RivlinkSharedState* s)
{
    return std::atomic_ref<std::uint32_t>(const_cast<RivlinkSharedState*>(s)->flags).load(std::memory_order_acquire);
}

// The engine is up and its server's InitDriver has finished: what a client attaches to.
bool ServingFlags(std::uint32_t flags)
{
    constexpr std::uint32_t serving = kSharedEngineUp | kSharedServing;
    return (flags & serving) == serving;
}

bool Serving(const RivlinkSharedState* s) { return s && ServingFlags(LoadFlags(s)); }

void OpenSections(RlProcess& p)
{
    if (!p.shared)
        p.shared = static_cast<RivlinkSharedState*>(ipc::OpenDataSection(kSharedSectionName, sizeof(RivlinkSharedState)));
    if (!p.table)
        p.table = static_cast<RlProcessTable*>(ipc::OpenDataSection(kProcessSectionName, sizeof(RlProcessTable)));
}

bool SlotAlive(const RlClientSlot& slot)
{
    return slot.pid != 0 && slot.start != 0 && RlProcessStart(static_cast<pid_t>(slot.pid)) == slot.start;
}

// Drops the slots of processes that have ended and `remove`, adds `add`, and stores the count
// of what is left. Without the lock (another process keeps it) the count is left as it is.
void UpdateSlots(RlProcessTable* table, RivlinkSharedState* shared, pid_t add, pid_t remove)
{
    if (!table || !shared)
        return;
    const SharedLockResult locked = SharedLockFor(table->lock, kSlotLockMs);
    if (locked != SharedLockResult::Locked && locked != SharedLockResult::Recovered)
        return;
    const std::uint64_t addStart = add ? RlProcessStart(add) : 0;
    std::uint32_t live = 0;
    bool added = add == 0;
    for (RlClientSlot& slot : table->slots) {
        if (slot.pid != 0 && (static_cast<pid_t>(slot.pid) == remove || static_cast<pid_t>(slot.pid) == add ||
                              !SlotAlive(slot)))
            slot = RlClientSlot{};
        if (slot.pid == 0 && !added && addStart != 0) {
            slot.pid = static_cast<std::uint32_t>(add);
            slot.start = addStart;
            added = true;
        }
        if (slot.pid != 0)
            ++live;
    }
    std::atomic_ref<std::uint32_t>(shared->mappedProcesses).store(live, std::memory_order_release);
    SharedUnlock(table->lock);
}

int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

// Whether the server process has ended: its pidfd readable, or (without pidfds) its pid
// gone or reused.
bool ServerEnded(const RlProcess& p, pid_t pid, std::uint64_t start)
{
    if (p.serverPidfd >= 0) {
        pollfd f{p.serverPidfd, POLLIN, 0};
        return poll(&f, 1, 0) > 0;
    }
    return RlProcessStart(pid) != start;
}

// A client lets go of the block: it is never written again through this process; the device
// handle goes, and the process leaves the count.
void Release(RlProcess& p, RlAttach state)
{
    if (p.viewHold && state == RlAttach::Detached && p.device != INVALID_HANDLE_VALUE) {
        const kx::KxHoldRequest letGo{kx::kHoldCardAwake, 0};
        std::uint32_t reply = 1;
        ULONG_PTR info = 0;
        devio::Control(p.device, kx::IOCTL_KX_HOLD_ENGINE, &letGo, sizeof letGo, &reply, sizeof reply, &info);
    }
    p.viewHold = false;
    p.block = nullptr;
    p.arena = nullptr;
    p.view = 0;
    if (p.device != INVALID_HANDLE_VALUE)
        CloseHandle(p.device);
    p.device = INVALID_HANDLE_VALUE;
    if (p.serverPidfd >= 0)
        close(p.serverPidfd);
    p.serverPidfd = -1;
    UpdateSlots(p.table, p.shared, 0, getpid());
    p.state = state;
}

// A client whose server has gone (the host has gone, or has released what this process held).
void DropLost(RlProcess& p) { Release(p, RlAttach::Lost); }

bool AliveLocked(RlProcess& p)
{
    if (p.state == RlAttach::Server)
        return p.shared && (LoadFlags(p.shared) & kSharedEngineUp) != 0;
    if (p.state != RlAttach::Client)
        return false;
    if (!Serving(p.shared) || ServerEnded(p, static_cast<pid_t>(p.table->serverPid), p.table->serverStart)) {
        DropLost(p);
        return false;
    }
    return true;
}

void AttachLocked(RlProcess& p)
{
    if (p.state != RlAttach::NotTried)
        return;
    p.state = RlAttach::NoEngine;
    // A caller's request may be named already (its first use attaches): the attach's own
    // requests leave it alone.
    const devio::CallerRefsAside aside;
    OpenSections(p);
    if (!Serving(p.shared) || !p.table)
        return;  // no engine now (or one still starting): none for this process's life
    const pid_t server = static_cast<pid_t>(p.table->serverPid);
    const std::uint64_t serverStart = p.table->serverStart;
    if (server <= 0 || server == getpid() || serverStart == 0)
        return;
    const int pidfd = OpenPidfd(server);
    if (RlProcessStart(server) != serverStart) {
        if (pidfd >= 0)
            close(pidfd);
        return;
    }
    HANDLE device = INVALID_HANDLE_VALUE;
    if (!RlOpenDevice(kEngineService, &device)) {
        if (pidfd >= 0)
            close(pidfd);
        return;
    }
    std::uint32_t view = 0;
    ULONG_PTR info = 0;
    const bool mapped = NT_SUCCESS(devio::Control(device, kx::IOCTL_KX_MAP_GLOBAL_BLOCK, nullptr, 0, &view, 4, &info));
    Arena* arena = devio::CallerArena();
    auto* block = mapped && view && arena ? static_cast<tagKXGlobal_Objs*>(arena->bytes(view, kx::kBlockBytes)) : nullptr;
    if (!block || block->blockSize != kx::kBlockBytes) {
        if (view)
            devio::Control(device, kx::IOCTL_KX_UNMAP_GLOBAL_BLOCK, &view, 4, nullptr, 0, &info);
        CloseHandle(device);
        if (pidfd >= 0)
            close(pidfd);
        return;
    }
    p.device = device;
    p.serverPidfd = pidfd;
    p.serverThread = p.table->serverThread;
    p.arena = arena;
    p.view = view;
    p.block = block;
    p.state = RlAttach::Client;
    UpdateSlots(p.table, p.shared, getpid(), 0);
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { RlUnmapGlobalBlock(); }); });
}

}  // namespace

std::uint64_t RlProcessStart(pid_t pid) { return ProcessStartTime(pid); }

RlProcess& RlThisProcess()
{
    static RlProcess* const process = new RlProcess;  // never destroyed: used by the exit handler
    return *process;
}

tagKXGlobal_Objs* RlBlock()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    AttachLocked(p);
    if (p.state == RlAttach::Client && !AliveLocked(p))
        return nullptr;
    return p.block.load();
}

bool RlEngineServing()
{
    std::uint32_t flags = 0, pid = 0;
    std::uint64_t start = 0;
    if (!ipc::ReadDataSection(kSharedSectionName, sizeof(RivlinkSharedState), offsetof(RivlinkSharedState, flags), &flags,
                              sizeof flags) ||
        !ServingFlags(flags))
        return false;
    // The server that wrote the flag still runs: a killed one leaves it set.
    if (!ipc::ReadDataSection(kProcessSectionName, sizeof(RlProcessTable), offsetof(RlProcessTable, serverPid), &pid,
                              sizeof pid) ||
        !ipc::ReadDataSection(kProcessSectionName, sizeof(RlProcessTable), offsetof(RlProcessTable, serverStart), &start,
                              sizeof start))
        return false;
    return pid > 0 && start != 0 && RlProcessStart(static_cast<pid_t>(pid)) == start;
}

tagKXGlobal_Objs* RlMappedBlock() { return RlThisProcess().block.load(std::memory_order_acquire); }

Arena* RlMappedArena()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    return p.arena;
}

std::atomic<std::uint32_t>* RlCardGate()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    AttachLocked(p);
    return p.arena ? p.arena->word(kx::kKxWordCardGate) : nullptr;
}

void RlHoldCardForView()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    if (p.state != RlAttach::Client || !p.arena || p.viewHold || p.device == INVALID_HANDLE_VALUE)
        return;
    // The engine keeps the hold for this process, so that it goes when the process ends,
    // killed or not.
    const kx::KxHoldRequest take{kx::kHoldCardAwake, 1};
    std::uint32_t reply = 1;
    ULONG_PTR info = 0;
    p.viewHold = NT_SUCCESS(devio::Control(p.device, kx::IOCTL_KX_HOLD_ENGINE, &take, sizeof take, &reply,
                                           sizeof reply, &info)) &&
                 reply == 0;
    // Through the gate once: a card that slept has played the periods due before the pointer
    // leaves.
    const CardGateScope gate(p.arena->word(kx::kKxWordCardGate));
}

RivlinkSharedState* RlShared()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    OpenSections(p);
    return p.shared;
}

bool RlServerAlive()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    AttachLocked(p);
    return AliveLocked(p);
}

bool RlAttachAgain()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    if (p.state == RlAttach::Client && AliveLocked(p))
        return true;
    if (p.state != RlAttach::Lost)
        return p.state == RlAttach::Server && AliveLocked(p);
    // A new server made its sections afresh: the ones this process holds are the old server's.
    p.shared = nullptr;
    p.table = nullptr;
    p.state = RlAttach::NotTried;
    AttachLocked(p);
    if (p.state == RlAttach::Client)
        return true;
    p.state = RlAttach::Lost;  // none serving yet: a later try may find one
    return false;
}

void RlMapGlobalBlock()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    AttachLocked(p);
}

void RlUnmapGlobalBlock()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    if (p.state != RlAttach::Client)
        return;  // the server's own mapping belongs to its driver unload
    if (AliveLocked(p)) {
        ULONG_PTR info = 0;
        std::uint32_t view = p.view;
        devio::Control(p.device, kx::IOCTL_KX_UNMAP_GLOBAL_BLOCK, &view, 4, nullptr, 0, &info);
    }
    if (p.state == RlAttach::Lost)
        return;  // dropped by the liveness check
    Release(p, RlAttach::Detached);
}

std::uint32_t RlCountMappedProcesses()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    OpenSections(p);
    if (!p.shared)
        return 0;
    UpdateSlots(p.table, p.shared, 0, 0);
    return std::atomic_ref<std::uint32_t>(p.shared->mappedProcesses).load(std::memory_order_acquire);
}

bool RlRecreateSharedState()
{
    RlProcess& p = RlThisProcess();
    const std::lock_guard lock(p.lock);
    auto* shared = static_cast<RivlinkSharedState*>(ipc::RecreateDataSection(kSharedSectionName, sizeof(RivlinkSharedState)));
    auto* table = static_cast<RlProcessTable*>(ipc::RecreateDataSection(kProcessSectionName, sizeof(RlProcessTable)));
    if (!shared || !table)
        return false;
    table->serverPid = static_cast<std::uint32_t>(getpid());
    table->serverStart = RlProcessStart(getpid());
    table->serverThread = GetCurrentThreadId();
    p.shared = shared;
    p.table = table;
    return true;
}

void RlSetSharedFlags(std::uint32_t set, std::uint32_t clear)
{
    RivlinkSharedState* s = RlShared();
    if (!s)
        return;
    std::atomic_ref<std::uint32_t> flags(s->flags);
    std::uint32_t v = flags.load(std::memory_order_relaxed);
    while (!flags.compare_exchange_weak(v, (v & ~clear) | set, std::memory_order_acq_rel)) {
    }
}

std::uint32_t RlSharedFlags()
{
    RivlinkSharedState* s = RlShared();
    return s ? LoadFlags(s) : 0;
}

// --- Server state ---------------------------------------------------------------------------
namespace {
std::mutex g_serverLock;
RlServer* g_server = nullptr;  // owned; kept between a failed start and the next try
}  // namespace

RlServer* RlTheServer()
{
    const std::lock_guard lock(g_serverLock);
    return g_server;
}

RlServer& RlBeginServer()
{
    const std::lock_guard lock(g_serverLock);
    if (!g_server)
        g_server = new RlServer;
    g_server->thread = GetCurrentThreadId();
    return *g_server;
}

void RlEndServer()
{
    const std::lock_guard lock(g_serverLock);
    delete g_server;
    g_server = nullptr;
}

}  // namespace orbi::rl
