// Pool, memory descriptors, caller memory and caller processes, tokens.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/khost/internal.h"

namespace orbi::kh::detail {
namespace {

// Backs the memory calls that drivers make in this user-space host: pool blocks come from one
// arena, memory descriptors describe and pin ranges of it, and request buffers are matched against
// the regions of the current request. A RequestScope puts the request on the thread, and probes,
// user-mode locks, views and address translation read it from there, so outside a scope they find
// no caller. Callers are tracked per process: connections attach and detach, and once the process
// has ended and its last connection has gone, Release runs the notify routines, drops its locks
// and views and closes its pidfd. A separate table turns tokens into pointers and back out of use.
thread_local RequestContext* t_request = nullptr;

// Guards g_processes, g_hostProcess, g_userLocks and the counters, flags and view lists inside the
// CallerProcess records. It is not recursive, so code holding it must not call Release or a
// descriptor routine that takes it again.
std::mutex g_processLock;
std::map<pid_t, std::shared_ptr<CallerProcess>> g_processes;
// Kept apart from g_processes, so the scans for ended callers and for pidfds pass it by.
std::shared_ptr<CallerProcess> g_hostProcess;

// User-mode locks by descriptor. The owner pointer only identifies; a lock entry never
// outlives its process record (release erases them first).
struct UserLock {
    const CallerProcess* owner;
    std::uint32_t offset, length;
};
std::map<PMDL, UserLock> g_userLocks;

bool Ended(const CallerProcess& p) { return ProcessEnded(p.pid, p.pidfd, p.startTime); }

// Whether a record made for a process started at `startTime` may be taken by a process
// of that pid started at `other` (0: not known).
bool SameStart(std::uint64_t startTime, std::uint64_t other) { return !startTime || !other || startTime == other; }

// Locking works on whole pages, so the start is rounded down while the end stays exact. With
// 4096-byte pages, 0x1010 bytes at 0x5ff0 give a = 0x5000 and e = 0x7000, which is two pages.
void PinPages(const void* p, std::size_t length, bool pin)
{
    auto a = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(kArenaPageBytes - 1);
    auto e = reinterpret_cast<std::uintptr_t>(p) + length;
    // Best effort: pinning needs a memory-lock allowance the process may not have.
    if (pin)
        mlock(reinterpret_cast<void*>(a), e - a);
    else
        munlock(reinterpret_cast<void*>(a), e - a);
}

// Drops what a caller held; runs on the worker thread.
void Release(const std::shared_ptr<CallerProcess>& p)
{
    // Runs before g_processLock is taken, because a driver's notify routine may itself unlock or
    // unmap caller memory, which needs that lock. At this point the caller's locks and views are
    // still recorded.
    RunProcessNotify(p->pid);
    std::vector<UserLock> locks;
    std::size_t views = 0;
    {
        std::lock_guard lock(g_processLock);
        for (auto it = g_userLocks.begin(); it != g_userLocks.end();) {
            if (it->second.owner == p.get()) {
                locks.push_back(it->second);
                it = g_userLocks.erase(it);
            } else {
                ++it;
            }
        }
        views = p->views.size();
        p->views.clear();
        // Keeps DetachProcess from queueing a second release of the same record.
        p->released = true;
        // AttachProcess may already have put a newer record under this pid, so the entry goes only
        // if it still holds this one.
        auto it = g_processes.find(p->pid);
        if (it != g_processes.end() && it->second == p)
            g_processes.erase(it);
    }
    Arena* arena = ArenaOrNull();
    // The entries were taken out of g_userLocks above, so a later MmUnlockPages on the same
    // descriptor finds none and does not unpin again.
    for (auto& l : locks)
        if (arena)
            PinPages(arena->bytes(l.offset, l.length), l.length, false);
    if (!locks.empty() || views)
        Log("caller %d ended holding %zu locks and %zu views; released", static_cast<int>(p->pid), locks.size(), views);
    if (p->pidfd >= 0)
        close(p->pidfd);
    p->pidfd = -1;
}

void ReleaseLater(const std::shared_ptr<CallerProcess>& p)
{
    // The copied shared_ptr keeps the record alive until the worker gets to it, so the raw owner
    // pointers in g_userLocks stay valid until Release has erased them.
    QueueWork([p] { Release(p); });
}

const Region* FindRegion(const void* p, std::size_t length, bool write)
{
    if (!t_request)
        return nullptr;
    auto a = reinterpret_cast<std::uintptr_t>(p);
    for (const Region& r : t_request->regions) {
        auto b = reinterpret_cast<std::uintptr_t>(r.data);
        // Comparing distances instead of end addresses avoids overflow with a huge length. In a
        // 64-byte region, a pointer at +48 passes with length 16 (16 <= 64 - 48) and fails with
        // 17. A range must fit in one region; two adjacent ones do not add up.
        if (a >= b && a - b <= r.length && length <= r.length - (a - b) && (!write || r.writable))
            return &r;
    }
    return nullptr;
}

// Outside a request nothing counts as caller memory, not even the arena. The write flag matters
// for request regions only: arena memory is accepted for reading and writing alike.
bool IsCallerMemory(const void* p, std::size_t length, bool write)
{
    if (!t_request)
        return false;
    if (FindRegion(p, length, write))
        return true;
    Arena* arena = ArenaOrNull();
    return arena && arena->contains(p, length);
}

// A zero length succeeds whatever the address or alignment, and misalignment is reported before
// access is checked: 0x1002 with alignment 4 leaves 2 and gives STATUS_DATATYPE_MISALIGNMENT.
// Unlike on Windows the failure is returned, not raised, so callers have to test the status.
NTSTATUS Probe(const volatile void* address, SIZE_T length, ULONG alignment, bool write)
{
    if (length == 0)
        return STATUS_SUCCESS;
    if (alignment > 1 && reinterpret_cast<std::uintptr_t>(address) % alignment != 0)
        return STATUS_DATATYPE_MISALIGNMENT;
    return IsCallerMemory(const_cast<const void*>(address), length, write) ? STATUS_SUCCESS
                                                                           : STATUS_ACCESS_VIOLATION;
}

// --- Tokens ---
struct TokenEntry {
    void* object = nullptr;
    ULONG kind = 0;
    // Changes each time the slot is dropped, so a token from an earlier use no longer matches.
    std::uint8_t generation = 1;
    bool used = false;
};
std::mutex g_tokenLock;
std::vector<TokenEntry> g_tokens;
std::vector<std::uint32_t> g_freeTokens;
// A token holds the slot index plus one in its low 24 bits and the generation above them, so 0 is
// free to mean "no token". The first slot yields 0x01000001; dropped and used again, it yields
// 0x02000001.
constexpr std::uint32_t kTokenIndexBits = 24;

}  // namespace

// Scopes nest: the destructor puts back the request that was current before. Because t_request is
// per thread, a scope must end on the thread that began it.
RequestScope::RequestScope(RequestContext* context) : m_previous(t_request) { t_request = context; }
RequestScope::~RequestScope() { t_request = m_previous; }
RequestContext* CurrentRequest() { return t_request; }

// Writes *startTime only when it returns Running. Unknown means that nothing could be learned,
// which ProcessEnded treats as still alive.
ProcessState ReadProcess(pid_t pid, std::uint64_t* startTime)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH ? ProcessState::Gone : ProcessState::Unknown;
    char text[1024];
    ssize_t n;
    do
        n = read(fd, text, sizeof text - 1);
    while (n < 0 && errno == EINTR);
    // Saved first, because close may overwrite errno.
    int error = errno;
    close(fd);
    if (n <= 0)
        return n < 0 && error == ESRCH ? ProcessState::Gone : ProcessState::Unknown;  // reaped meanwhile
    text[n] = '\0';
    // "pid (name) state" and 18 more fields, then the start time; the name may hold anything.
    const char* rest = std::strrchr(text, ')');
    char state = 0;
    unsigned long long start = 0;
    // Parsing starts after the last ')', so a name containing one cannot shift the fields: "42 (a)
    // b) S 1" is read from " S 1" on. Skipped fields do not count in sscanf's result, so 2 means
    // that both the state and the start time were found.
    if (!rest || std::sscanf(rest + 1, " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                             &state, &start) != 2)
        return ProcessState::Unknown;
    if (state == 'Z' || state == 'X')
        return ProcessState::Gone;  // ended, not yet reaped
    *startTime = start;
    return ProcessState::Running;
}

// A pidfd becomes readable when its process ends and cannot be fooled by a reused pid, so it
// decides alone when present; the zero timeout keeps the poll from blocking. Without one, the pid
// must exist and its start time must match. Doubt counts as alive, so a caller's locks are not
// dropped by mistake.
bool ProcessEnded(pid_t pid, int pidfd, std::uint64_t startTime)
{
    if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        return poll(&fd, 1, 0) > 0;
    }
    if (pid <= 0)
        return true;  // no process to follow
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::uint64_t now = 0;
    switch (ReadProcess(pid, &now)) {
    case ProcessState::Gone:
        return true;
    case ProcessState::Running:
        return !SameStart(startTime, now);  // the pid now names another process
    case ProcessState::Unknown:
        break;
    }
    return false;
}

// Finds or makes the record for a connecting process and counts the connection. It takes over
// pidfd: the descriptor is stored in the record, or closed if the record already has one. Lookup
// and count share one lock section, so the record cannot be released between them.
std::shared_ptr<CallerProcess> AttachProcess(pid_t pid, int pidfd, std::uint64_t startTime)
{
    std::shared_ptr<CallerProcess> stale;
    std::shared_ptr<CallerProcess> p;
    {
        std::lock_guard lock(g_processLock);
        auto it = g_processes.find(pid);
        if (it != g_processes.end() &&
            (Ended(*it->second) || !SameStart(it->second->startTime, startTime))) {
            // The pid was reused: the old caller has gone.
            stale = it->second;
            // Connections still attached to the old record see this flag in DetachProcess, and the
            // last of them queues its release.
            stale->gone = true;
            g_processes.erase(it);
        }
        // Looked up again because the stale entry may just have been erased.
        it = g_processes.find(pid);
        if (it == g_processes.end()) {
            p = std::make_shared<CallerProcess>();
            p->pid = pid;
            p->pidfd = pidfd;
            p->startTime = startTime;
            g_processes.emplace(pid, p);
        } else {
            p = it->second;
            if (!p->startTime)
                p->startTime = startTime;
            if (p->pidfd < 0)
                p->pidfd = pidfd;
            else if (pidfd >= 0)
                close(pidfd);
        }
        ++p->connections;
        if (stale && stale->connections > 0)
            stale.reset();  // its last connection releases it
    }
    if (stale)
        ReleaseLater(stale);
    return p;
}

// A live process keeps its record, locks and views at zero connections and may connect again.
// Release is queued only once the process has ended or its pid was taken over.
void DetachProcess(const std::shared_ptr<CallerProcess>& p)
{
    bool release = false;
    {
        std::lock_guard lock(g_processLock);
        --p->connections;
        if (p->connections == 0 && !p->released && (p->gone || Ended(*p))) {
            p->gone = true;
            release = true;
        }
    }
    if (release)
        ReleaseLater(p);
}

std::shared_ptr<CallerProcess> HostProcess()
{
    std::lock_guard lock(g_processLock);
    if (!g_hostProcess) {
        g_hostProcess = std::make_shared<CallerProcess>();
        g_hostProcess->pid = getpid();
    }
    return g_hostProcess;
}

// Setting gone lets a record enter the list at most once. Records that still have connections are
// only marked; DetachProcess releases them later.
void CollectGoneProcesses()
{
    std::vector<std::shared_ptr<CallerProcess>> done;
    {
        std::lock_guard lock(g_processLock);
        for (auto& [pid, p] : g_processes)
            if (!p->gone && Ended(*p)) {
                p->gone = true;
                if (p->connections == 0)
                    done.push_back(p);
            }
    }
    for (auto& p : done)
        ReleaseLater(p);
}

// The records still own these descriptors, so the caller must not close them. Records marked gone
// are left out because the pidfd of an ended process stays readable and would end a poll at once.
std::vector<int> ProcessPidfds()
{
    std::vector<int> fds;
    std::lock_guard lock(g_processLock);
    for (auto& [pid, p] : g_processes)
        if (!p->gone && p->pidfd >= 0)
            fds.push_back(p->pidfd);
    return fds;
}

// Works on a copy, since Release takes g_processLock itself and erases from g_processes.
void ReleaseAllProcesses()
{
    std::vector<std::shared_ptr<CallerProcess>> all;
    {
        std::lock_guard lock(g_processLock);
        for (auto& [pid, p] : g_processes)
            all.push_back(p);
        if (g_hostProcess)
            all.push_back(g_hostProcess);
        g_hostProcess.reset();
    }
    for (auto& p : all)
        Release(p);
}

}  // namespace orbi::kh::detail

using namespace orbi::kh::detail;

// --- Pool ------------------------------------------------------------------------------------

__attribute__((noinline)) PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T bytes, ULONG tag)
{
    orbi::Arena* arena = ArenaOrNull();
    // The size check comes before the cast to 32 bits, which would otherwise cut a large request
    // down to a small one.
    if (!arena || bytes > orbi::kArenaMaxBytes)
        return nullptr;
    // The return address lies in the calling module and so names the owner. This is why the
    // function must not be inlined: the address would then belong to the caller's own caller.
    orbi::ArenaOwner owner = OwnerOfCode(__builtin_return_address(0));
    // A zero-byte request gets one byte, so it still yields a distinct block that can be freed.
    auto size = static_cast<std::uint32_t>(bytes ? bytes : 1);
    orbi::KernelAddr a = arena->Allocate(size, tag, owner);
    return a ? arena->bytes(a.offset, size) : nullptr;
}

namespace {
void FreePool(PVOID p, const ULONG* tag)
{
    orbi::Arena* arena = ArenaOrNull();
    if (!p || !arena)
        return;
    std::uint32_t offset = arena->offsetOf(p);
    auto block = arena->Find(offset);
    // The lookup can land on a block that merely contains the address; only a pointer to its start
    // may free it.
    if (!block || block->offset != offset) {
        Log("ExFreePool of %p, which is not a pool block: nothing freed", p);
        return;
    }
    if (tag && block->tag != *tag) {
        Log("ExFreePoolWithTag of a '%s' block with tag '%s': nothing freed", orbi::TagText(block->tag).c_str(),
            orbi::TagText(*tag).c_str());
        return;
    }
    // Done before the block goes back, because afterwards another thread may be given the same
    // memory.
    ForgetKernelObjects(p, static_cast<char*>(p) + block->size, nullptr);
    arena->Free(orbi::KernelAddr(offset));
}
}  // namespace

void ExFreePoolWithTag(PVOID p, ULONG tag) { FreePool(p, &tag); }
void ExFreePool(PVOID p) { FreePool(p, nullptr); }

// --- Memory descriptors -----------------------------------------------------------------------

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP)
{
    if (!virtualAddress || length == 0)
        return nullptr;
    auto* mdl = new (std::nothrow) MDL{};
    if (!mdl)
        return nullptr;
    auto va = reinterpret_cast<std::uintptr_t>(virtualAddress);
    // Splits the address into page start and offset, so the two add up to it again. With 4096-byte
    // pages, 0x12345 gives StartVa 0x12000 and ByteOffset 0x345. Nothing is pinned or checked yet.
    mdl->StartVa = reinterpret_cast<PVOID>(va & ~std::uintptr_t(orbi::kArenaPageBytes - 1));
    mdl->ByteOffset = static_cast<ULONG>(va & (orbi::kArenaPageBytes - 1));
    mdl->ByteCount = length;
    return mdl;
}

void IoFreeMdl(PMDL mdl)
{
    if (!mdl)
        return;
    {
        std::lock_guard lock(g_processLock);
        g_userLocks.erase(mdl);  // freed while still locked: the lock goes with it
    }
    delete mdl;
}

// For UserMode the range must lie in the arena and a request with a process must be current; the
// lock is then recorded against that process so Release can undo it. KernelMode addresses are
// taken as given.
NTSTATUS MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
    if (!mdl)
        return STATUS_INVALID_PARAMETER;
    PVOID va = MmGetMdlVirtualAddress(mdl);
    if (accessMode == UserMode) {
        orbi::Arena* arena = ArenaOrNull();
        RequestContext* request = CurrentRequest();
        // Only arena memory can outlive the request; marshalled buffers end with it.
        if (!request || !request->process || !arena || !arena->contains(va, mdl->ByteCount))
            return STATUS_ACCESS_VIOLATION;
        (void)operation;
        std::lock_guard lock(g_processLock);
        g_userLocks[mdl] = UserLock{request->process, arena->offsetOf(va), mdl->ByteCount};
        // Tells MmUnlockPages that this lock has an entry in g_userLocks.
        mdl->Process = request->process;
    }
    PinPages(va, mdl->ByteCount, true);
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    return STATUS_SUCCESS;
}

void MmUnlockPages(PMDL mdl)
{
    if (!mdl || !(mdl->MdlFlags & MDL_PAGES_LOCKED))
        return;
    // Kernel-mode locks have no entry, so they are always unpinned here.
    bool stillHeld = true;
    if (mdl->Process) {
        std::lock_guard lock(g_processLock);
        stillHeld = g_userLocks.erase(mdl) != 0;
    }
    if (stillHeld)  // a lock of a caller that has gone was unpinned on release
        PinPages(MmGetMdlVirtualAddress(mdl), mdl->ByteCount, false);
    mdl->Process = nullptr;
    mdl->MdlFlags &= static_cast<CSHORT>(~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
}

// Afterwards MmGetSystemAddressForMdlSafe returns this address without mapping anything. mdl must
// not be null.
void MmBuildMdlForNonPagedPool(PMDL mdl)
{
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

// Driver and host share one address space, so mapping yields the address itself. KernelMode marks
// the descriptor, while UserMode records a view against the calling process, which Release and
// ViewsOver rely on.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE, PVOID, ULONG, ULONG)
{
    if (!mdl)
        return nullptr;
    PVOID va = MmGetMdlVirtualAddress(mdl);
    if (accessMode == KernelMode) {
        mdl->MappedSystemVa = va;
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        return va;
    }
    orbi::Arena* arena = ArenaOrNull();
    RequestContext* request = CurrentRequest();
    if (!request || !request->process || !arena || !arena->contains(va, mdl->ByteCount))
        return nullptr;
    std::lock_guard lock(g_processLock);
    // Every user mapping adds an entry, so a range mapped twice has to be unmapped twice.
    request->process->views.push_back({arena->offsetOf(va), mdl->ByteCount});
    return va;
}

void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl)
{
    if (!mdl || !baseAddress)
        return;
    // System and user mappings have the same address, so the flag tells them apart. With both in
    // place, the first call ends the system mapping and the next one removes the view.
    if ((mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && baseAddress == mdl->MappedSystemVa) {
        mdl->MdlFlags &= static_cast<CSHORT>(~MDL_MAPPED_TO_SYSTEM_VA);
        return;
    }
    orbi::Arena* arena = ArenaOrNull();
    RequestContext* request = CurrentRequest();
    if (!request || !request->process || !arena)
        return;
    std::uint32_t offset = arena->offsetOf(baseAddress);
    std::lock_guard lock(g_processLock);
    auto& views = request->process->views;
    auto it = std::find_if(views.begin(), views.end(), [&](const CallerProcess::View& v) {
        return v.offset == offset && v.length == mdl->ByteCount;
    });
    if (it != views.end())
        views.erase(it);
    else
        Log("unmap of %p (%u bytes): no such view of caller %d", baseAddress, mdl->ByteCount,
            static_cast<int>(request->process->pid));
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG)
{
    if (!mdl)
        return nullptr;
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return mdl->MappedSystemVa;
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, NormalPagePriority);
}

NTSTATUS ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment)
{
    return Probe(address, length, alignment, false);
}

NTSTATUS ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment)
{
    return Probe(address, length, alignment, true);
}

// --- Processes ------------------------------------------------------------------------------------

HANDLE PsGetCurrentProcessId()
{
    RequestContext* request = CurrentRequest();
    // Outside a caller's request, such as on the worker thread, this is the host's own pid.
    pid_t pid = request && request->process ? request->process->pid : getpid();
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(pid));
}

// --- Addresses and tokens ---------------------------------------------------------------------------

namespace orbi::kh {

// Zero is the null address. Offsets from kCallerBufferBase up name request buffers laid out in
// fixed slots; lower ones are arena offsets. The result carries no length, so the range still has
// to be probed.
void* CallerPointer(CallerAddr address)
{
    RequestContext* request = CurrentRequest();
    if (!request || address.offset == 0)
        return nullptr;
    if (address.offset >= kCallerBufferBase) {
        // Rounds down to the start of the slot. If the base were 0x80000000 and the stride
        // 0x10000, 0x80012345 would fall in slot 0x80010000 at offset 0x2345.
        ULONG slotBase = address.offset - (address.offset - kCallerBufferBase) % kCallerBufferStride;
        for (const Region& r : request->regions)
            if (r.callerAddress == slotBase && address.offset - slotBase <= r.length)
                return r.data + (address.offset - slotBase);
        return nullptr;
    }
    Arena* arena = ArenaOrNull();
    return arena ? arena->bytes(address.offset, 0) : nullptr;
}

// The reverse of CallerPointer. Request regions are tried first, skipping those registered with
// caller address 0; other pointers are turned into arena addresses.
CallerAddr CallerAddress(const void* p)
{
    RequestContext* request = CurrentRequest();
    if (!request || !p)
        return CallerAddr();
    auto a = reinterpret_cast<std::uintptr_t>(p);
    for (const Region& r : request->regions) {
        auto b = reinterpret_cast<std::uintptr_t>(r.data);
        if (r.callerAddress && a >= b && a - b < r.length)
            return CallerAddr(r.callerAddress + static_cast<ULONG>(a - b));
    }
    return CallerAddr(ToCaller(KernelAddress(p)));
}

KernelAddr KernelAddress(const void* p)
{
    Arena* arena = ArenaOrNull();
    return KernelAddr(arena ? arena->offsetOf(p) : 0);
}

Token MakeToken(void* object, ULONG kind)
{
    if (!object)
        return 0;
    std::lock_guard lock(g_tokenLock);
    std::uint32_t index;
    if (!g_freeTokens.empty()) {
        index = g_freeTokens.back();
        g_freeTokens.pop_back();
    } else {
        // The stored value is index + 1 and must fit in 24 bits, so the table stops growing at
        // 2^24 - 1 slots and 0 is returned.
        if (g_tokens.size() + 1 >= (1u << kTokenIndexBits))
            return 0;
        index = static_cast<std::uint32_t>(g_tokens.size());
        g_tokens.emplace_back();
    }
    TokenEntry& e = g_tokens[index];
    e.object = object;
    e.kind = kind;
    e.used = true;
    return (std::uint32_t(e.generation) << kTokenIndexBits) | (index + 1);
}

// Returns null for a zero token, an unknown slot, a dropped token or the wrong kind. The lock
// covers the lookup alone, so the caller must keep the object alive while using it.
void* TokenTarget(Token token, ULONG kind)
{
    std::uint32_t index = (token & ((1u << kTokenIndexBits) - 1));
    if (index == 0)
        return nullptr;
    --index;
    std::lock_guard lock(g_tokenLock);
    if (index >= g_tokens.size())
        return nullptr;
    const TokenEntry& e = g_tokens[index];
    if (!e.used || e.kind != kind || e.generation != (token >> kTokenIndexBits))
        return nullptr;
    return e.object;
}

void DropToken(Token token)
{
    std::uint32_t index = (token & ((1u << kTokenIndexBits) - 1));
    if (index == 0)
        return;
    --index;
    std::lock_guard lock(g_tokenLock);
    if (index >= g_tokens.size())
        return;
    TokenEntry& e = g_tokens[index];
    if (!e.used || e.generation != (token >> kTokenIndexBits))
        return;
    // The generation runs from 1 to 255 and then starts again at 1. A token already dropped fails
    // the check above, so a slot cannot enter the free list twice.
    e = TokenEntry{nullptr, 0, static_cast<std::uint8_t>(e.generation == 255 ? 1 : e.generation + 1), false};
    g_freeTokens.push_back(index);
}

std::optional<CallerHoldings> Holdings(pid_t pid)
{
    std::lock_guard lock(g_processLock);
    std::shared_ptr<CallerProcess> p;
    if (g_hostProcess && g_hostProcess->pid == pid)
        p = g_hostProcess;
    else if (auto it = g_processes.find(pid); it != g_processes.end())
        p = it->second;
    if (!p)
        return std::nullopt;
    std::size_t locks = 0;
    for (auto& [mdl, l] : g_userLocks)
        locks += l.owner == p.get();
    return CallerHoldings{p->connections, p->views.size(), locks};
}

bool ViewsOver(std::uint32_t offset, std::uint64_t length)
{
    // Ranges are half-open and summed in 64 bits, so 0xFFFFF000 + 0x1000 does not wrap to 0. A
    // view of 0x1000 bytes at 0x1000 does not overlap a range that starts at 0x2000.
    const std::uint64_t end = std::uint64_t{offset} + length;
    auto over = [&](const std::shared_ptr<CallerProcess>& p) {
        return p && std::any_of(p->views.begin(), p->views.end(), [&](const CallerProcess::View& v) {
                   return v.offset < end && offset < std::uint64_t{v.offset} + v.length;
               });
    };
    std::lock_guard lock(g_processLock);
    if (over(g_hostProcess))
        return true;
    return std::any_of(g_processes.begin(), g_processes.end(), [&](const auto& entry) { return over(entry.second); });
}

}  // namespace orbi::kh
