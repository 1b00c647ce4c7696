// Kernel memory services: engine-owned memory with its lock trailer, views of engine
// memory in callers, callers' buffers locked for the engine, diagnostic pages, and the
// owner-keyed record that decides what every unmap, free and unlock may touch.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <cstring>

#include "engine/driver/kx_engine.h"
#include "platform/base/card_gate.h"

namespace orbi::kx {
namespace {

// Token kind given to MakeToken by both KxAllocLocked and KxLockUserBuffer; KxUnlockUserBuffer
// later compares the token in the trailer with the recorded one.
constexpr ULONG kDescriptorToken = KxTokenKind("KxLk");
constexpr std::uint32_t kAlignment = 64;
// Keeps size + trailer + alignment within 32 bits: the limit is 0xFFFFFFB7, and adding 8 and 64 to
// it gives exactly 0xFFFFFFFF.
constexpr std::uint32_t kLargestSize = 0xFFFFFFFFu - kAlignment - sizeof(KxLockTrailer);
constexpr ULONG kDiagTag = MakeTag("Wdm ");

// Holds the record lock for the life of the object. A spin lock is not recursive, so nothing that
// opens its own scope (KxAcquire, KxOwnedRange, KxDropViews) may be called while one is alive.
class RecordScope {
public:
    RecordScope() { KeAcquireSpinLock(&g_kx.recordLock, &m_old); }
    ~RecordScope() { KeReleaseSpinLock(&g_kx.recordLock, m_old); }
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;

private:
    KIRQL m_old = PASSIVE_LEVEL;
};

// Offset 0 doubles as "no engine address": it is also the answer without an arena, and the callers
// that check it refuse on 0.
std::uint32_t OffsetOf(const void* p) { return g_kx.arena ? g_kx.arena->offsetOf(p) : 0; }

void* Pointer(std::uint32_t offset, std::uint64_t length)
{
    return g_kx.arena ? g_kx.arena->bytes(offset, length) : nullptr;
}

// The trailer's check value: descriptor start + byte count + byte offset, modulo 2^32.
std::uint32_t CheckValue(PMDL mdl)
{
    // For 0x100 data bytes at page offset 0x40, on a page at arena offset 0x10000, this is 0x10000
    // + 0x108 + 0x40 = 0x10148; the byte count includes the 8-byte trailer.
    return OffsetOf(mdl->StartVa) + mdl->ByteCount + mdl->ByteOffset;
}

void WriteTrailer(void* at, PMDL mdl, ULONG token)
{
    const KxLockTrailer t{CheckValue(mdl), token};
    // Copied bytewise because the trailer follows the data directly and an odd data size leaves it
    // unaligned.
    std::memcpy(at, &t, sizeof t);
}

bool Inside(const KxHolding& h, std::uint32_t offset, std::uint64_t length)
{
    // Both sums are 64-bit so a range near the top cannot wrap: offset 0xFFFFFFF0 with length 0x20
    // ends at 0x100000010, not at 0x10.
    return offset >= h.kernel && std::uint64_t(offset) + length <= std::uint64_t(h.kernel) + h.size;
}

// Kinds whose `kernel` field is the address of memory that may be mapped or followed. Port and
// Hold entries keep a port number or flag bits in that field, so accepting them here would turn
// those numbers into valid addresses. Diagnostic pages are left out too.
bool Mappable(const KxHolding& h)
{
    return h.kind == KxHoldKind::Engine || h.kind == KxHoldKind::Allocation || h.kind == KxHoldKind::Lock;
}

// The caller must hold the record lock. The range has to fit inside a single holding; two adjacent
// holdings do not add up to one.
bool OwnedLocked(std::uint32_t offset, std::uint64_t length)
{
    if (offset == 0 || length == 0)
        return false;
    for (const KxHolding& h : g_kx.record)
        if (Mappable(h) && Inside(h, offset, length))
            return true;
    return false;
}

// A null descriptor or zero token is skipped, so failure paths can call this before a token
// exists. Pages are unlocked first, while the descriptor that lists them still exists.
void ReleaseDescriptor(PMDL mdl, ULONG token)
{
    if (mdl) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    if (token)
        orbi::kh::DropToken(token);
}

// Frees what one holding keeps (the record entry is already gone).
void Release(const KxHolding& h)
{
    switch (h.kind) {
    case KxHoldKind::Engine:
    case KxHoldKind::Allocation:
        ReleaseDescriptor(h.mdl, h.token);
        // Frees the address the pool returned, not h.kernel, which was rounded up to the alignment
        // and may lie inside the block.
        ExFreePool(h.pool);
        break;
    case KxHoldKind::Lock:
        ReleaseDescriptor(h.mdl, h.token);
        break;
    case KxHoldKind::DiagPage:
        ExFreePool(h.pool);
        break;
    case KxHoldKind::View:
    case KxHoldKind::GoneView:
        break;  // the caller's view ends with the caller (or was removed by its unmap)
    case KxHoldKind::Port:
        break;  // closed by KxReleaseCaller; at unload the engine is down already
    case KxHoldKind::Hold:
        break;  // cleared by KxReleaseCaller and KxLetGoHold
    }
}

// Maps bytes the engine owns into the calling process; null when refused.
void* MapIntoCaller(void* kernel, std::uint32_t size)
{
    PMDL mdl = IoAllocateMdl(kernel, size, FALSE, FALSE, nullptr);
    if (!mdl)
        return nullptr;
    MmBuildMdlForNonPagedPool(mdl);
    // Maps into whichever process is current, so this must run on the requesting process's own
    // thread.
    void* user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
    IoFreeMdl(mdl);  // the view outlives the descriptor
    return user;
}

void UnmapFromCaller(void* kernel, std::uint32_t size)
{
    // The descriptor used for mapping was freed right away, so an equal one is built from the same
    // address and size.
    PMDL mdl = IoAllocateMdl(kernel, size, FALSE, FALSE, nullptr);
    if (!mdl)
        return;
    MmBuildMdlForNonPagedPool(mdl);
    MmUnmapLockedPages(kernel, mdl);  // arena views: the caller's address is the kernel one
    IoFreeMdl(mdl);
}

// Moves the matching entries out under one hold of the lock and keeps their order. The caller then
// frees them with the lock dropped, and since each entry leaves the record once, two concurrent
// releases cannot free the same holding.
std::vector<KxHolding> Extract(bool (*match)(const KxHolding&, HANDLE), HANDLE pid)
{
    std::vector<KxHolding> out;
    RecordScope lock;
    auto& r = g_kx.record;
    for (auto it = r.begin(); it != r.end();) {
        if (match(*it, pid)) {
            out.push_back(*it);
            it = r.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

// Whether the card-awake hold is applied (record lock).
bool g_cardHeld = false;

// Sets or clears the block's flags named by kHold* bits (record lock held).
void ApplyHolds(std::uint32_t holds, bool set)
{
    tagKXGlobal_Objs* b = g_kx.block;
    if (!b || !holds)
        return;
    if (holds & kHoldEngineWord)
        std::atomic_ref<std::uint16_t>(b->hold).store(set ? 1 : 0, std::memory_order_release);
    if (holds & kHoldSuspended) {
        std::atomic_ref<std::uint32_t> status(b->waveManager.dwStatus);
        if (set)
            status.fetch_or(kWmSuspended, std::memory_order_acq_rel);
        else
            status.fetch_and(~kWmSuspended, std::memory_order_acq_rel);
    }
    // The g_cardHeld test turns any number of holds into one gate count: a second caller's hold
    // adds nothing, and the count is given back once, when ClearUnheld finds no holder left.
    if ((holds & kHoldCardAwake) && g_kx.arena && g_cardHeld != set) {
        // One count in the gate's changer number for every caller together: the card wakes
        // (no wait here, under the record lock) and cannot sleep until the count goes.
        std::atomic<std::uint32_t>* gate = g_kx.arena->word(kKxWordCardGate);
        g_cardHeld = set;
        if (!set)
            CardGateLeave(gate, gate);
        else if (gate->fetch_add(1, std::memory_order_acq_rel) & kCardGateSleeping)
            FutexWake(gate, INT_MAX);
    }
    if (holds & kHoldMixer) {
        std::atomic_ref<std::uint16_t> flags(b->engineFlags);
        if (set)
            flags.fetch_or(kEngineMixerHold, std::memory_order_acq_rel);
        else
            flags.fetch_and(static_cast<std::uint16_t>(~kEngineMixerHold), std::memory_order_acq_rel);
    }
}

// Clears the flags of `holds` that no recorded caller still holds (record lock held).
void ClearUnheld(std::uint32_t holds)
{
    // A Hold entry keeps its flag bits in `kernel`. The caller must already have removed or
    // reduced its own entries, or they would count as still holding. If A and B are let go while
    // another entry has B, only A is cleared.
    std::uint32_t still = 0;
    for (const KxHolding& h : g_kx.record)
        if (h.kind == KxHoldKind::Hold)
            still |= h.kernel;
    ApplyHolds(holds & ~still, false);
}

}  // namespace

// Counts each attempt, failed ones included, and refuses the one whose number equals failAt: with
// failAt 3 the third call returns false and the fourth succeeds. Zero turns this off. Callers ask
// before they allocate, so a refusal leaves nothing to undo.
bool KxAcquire()
{
    RecordScope lock;
    ++g_kx.acquisitions;
    return !(g_kx.failAt != 0 && g_kx.acquisitions == g_kx.failAt);
}

void* KxAllocLocked(std::uint32_t size, bool zeroFill, ULONG poolTag, HANDLE owner)
{
    if (size > kLargestSize || !g_kx.arena)
        return nullptr;  // size + 8 (and the alignment) would wrap
    if (!KxAcquire())
        return nullptr;
    const std::uint32_t total = size + sizeof(KxLockTrailer);
    // The extra 48 bytes cover the rounding below for a block aligned to 16: one starting at ...10
    // moves up 48 bytes to ...40, the furthest such a block can move.
    void* pool = ExAllocatePoolWithTag(NonPagedPool, total + kAlignment - 16, poolTag);
    if (!pool)
        return nullptr;
    auto at = (reinterpret_cast<std::uintptr_t>(pool) + kAlignment - 1) & ~std::uintptr_t(kAlignment - 1);
    auto* data = reinterpret_cast<std::uint8_t*>(at);
    PMDL mdl = IoAllocateMdl(data, total, FALSE, FALSE, nullptr);
    if (!mdl) {
        ExFreePool(pool);
        return nullptr;
    }
    if (!NT_SUCCESS(MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess))) {
        IoFreeMdl(mdl);
        ExFreePool(pool);
        return nullptr;
    }
    const ULONG token = orbi::kh::MakeToken(mdl, kDescriptorToken);
    if (!token) {
        // No token exists yet, so 0 is passed and only the descriptor is released.
        ReleaseDescriptor(mdl, 0);
        ExFreePool(pool);
        return nullptr;
    }
    WriteTrailer(data + size, mdl, token);
    // Clears just the data bytes; the trailer written above sits after them and stays intact.
    if (zeroFill)
        std::memset(data, 0, size);
    RecordScope lock;
    // Recorded last, once nothing can fail, so no other request finds a half-built holding. The
    // size leaves out the trailer, which therefore never counts as owned, and a null owner marks
    // the memory as the engine's. An allocation of size 0 is recorded but passes no ownership
    // check.
    g_kx.record.push_back(KxHolding{owner ? KxHoldKind::Allocation : KxHoldKind::Engine, owner, OffsetOf(data), size,
                                    0, pool, mdl, token});
    return data;
}

// Kind, owner, address and size must all match the record. A wrong size, another process's memory
// or a second free returns false and touches nothing.
bool KxFreeLocked(void* kernel, std::uint32_t size, HANDLE owner)
{
    if (!kernel)
        return false;
    const std::uint32_t offset = OffsetOf(kernel);
    const KxHoldKind kind = owner ? KxHoldKind::Allocation : KxHoldKind::Engine;
    KxHolding found{};
    bool have = false;
    {
        // The entry is found and erased under one hold of the lock, so of two concurrent frees
        // only one gets it.
        RecordScope lock;
        auto& r = g_kx.record;
        auto it = std::find_if(r.begin(), r.end(), [&](const KxHolding& h) {
            return h.kind == kind && h.owner == owner && h.kernel == offset && h.size == size;
        });
        if (it != r.end()) {
            found = *it;
            have = true;
            r.erase(it);
        }
    }
    if (!have)
        return false;
    // Views are marked before the memory goes, and outside the scope above because KxDropViews
    // takes the record lock itself.
    KxDropViews(offset, std::uint64_t(size) + sizeof(KxLockTrailer));
    Release(found);
    return true;
}

CallerAddr KxMapToUser(const void* kernel, std::uint32_t size)
{
    const std::uint32_t offset = kernel ? OffsetOf(kernel) : 0;
    // Ownership is checked through the record, not the pointer, so an address inside the arena
    // that no holding covers is refused.
    if (offset == 0 || size == 0 || !KxOwnedRange(offset, size))
        return CallerAddr();
    if (!KxAcquire())
        return CallerAddr();
    void* user = MapIntoCaller(const_cast<void*>(kernel), size);
    if (!user)
        return CallerAddr();
    const CallerAddr address = orbi::kh::CallerAddress(user);
    RecordScope lock;
    // Unmapping later needs these same values: KxUnmapFromUser compares address, size and caller
    // address, while KxUnmapViewAt uses the caller address alone.
    g_kx.record.push_back(
        KxHolding{KxHoldKind::View, PsGetCurrentProcessId(), offset, size, address.offset, nullptr, nullptr, 0});
    return address;
}

namespace {

// Takes the calling process's view (or gone view) that `match` finds out of the record.
template <typename Match>
std::optional<KxHolding> TakeView(Match&& match)
{
    const HANDLE pid = PsGetCurrentProcessId();
    RecordScope lock;
    auto& r = g_kx.record;
    // Limited to the calling process, so no caller can take another's view. One entry goes per
    // call: a range mapped twice has two entries and needs two unmaps.
    auto it = std::find_if(r.begin(), r.end(), [&](const KxHolding& h) { return h.owner == pid && match(h); });
    if (it == r.end())
        return std::nullopt;
    const KxHolding found = *it;
    r.erase(it);
    return found;
}

}  // namespace

bool KxUnmapFromUser(const void* kernel, CallerAddr user, std::uint32_t size)
{
    const std::uint32_t offset = kernel ? OffsetOf(kernel) : 0;
    if (offset == 0)
        return false;
    const auto found = TakeView([&](const KxHolding& h) {
        // A gone view still matches, so a process can give back its mapping after the memory
        // behind it was freed.
        return (h.kind == KxHoldKind::View || h.kind == KxHoldKind::GoneView) && h.kernel == offset &&
               h.user == user.offset && h.size == size;
    });
    if (found)
        UnmapFromCaller(const_cast<void*>(kernel), size);
    return found.has_value();
}

bool KxUnmapViewAt(CallerAddr user)
{
    if (!user)
        return false;
    const auto found = TakeView([&](const KxHolding& h) {
        return (h.kind == KxHoldKind::View || h.kind == KxHoldKind::GoneView) && h.user == user.offset;
    });
    // The entry is already out of the record here, so the result is true even if the arena no
    // longer yields a pointer and the unmap is skipped.
    if (found)
        if (void* at = Pointer(found->kernel, found->size))
            UnmapFromCaller(at, found->size);
    return found.has_value();
}

// `total` includes the trailer, which takes the last 8 bytes of the caller's buffer. The pages
// stay locked until KxUnlockUserBuffer or the release of the caller.
KernelAddr KxLockUserBuffer(CallerAddr user, std::uint32_t total)
{
    if (total < sizeof(KxLockTrailer))
        return KernelAddr();  // the trailer would land before the buffer
    void* p = orbi::kh::CallerPointer(user);
    if (!p || !NT_SUCCESS(ProbeForWrite(p, total, 1)))
        return KernelAddr();
    if (!KxAcquire())
        return KernelAddr();
    PMDL mdl = IoAllocateMdl(p, total, FALSE, FALSE, nullptr);
    if (!mdl)
        return KernelAddr();
    if (!NT_SUCCESS(MmProbeAndLockPages(mdl, UserMode, IoModifyAccess))) {
        IoFreeMdl(mdl);
        return KernelAddr();
    }
    void* kernel = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    const std::uint32_t offset = kernel ? OffsetOf(kernel) : 0;
    const ULONG token = offset ? orbi::kh::MakeToken(mdl, kDescriptorToken) : 0;
    // One test covers two failures: no engine address for the locked pages, or no token for the
    // descriptor. Either way the pages are unlocked again.
    if (!token) {
        ReleaseDescriptor(mdl, 0);
        return KernelAddr();
    }
    // With a total of 0x108 the trailer starts at byte 0x100, so the caller has 0x100 bytes for
    // data.
    WriteTrailer(static_cast<std::uint8_t*>(p) + total - sizeof(KxLockTrailer), mdl, token);
    RecordScope lock;
    // Unlike an allocation, a lock is recorded with its trailer included, so KxUnlockUserBuffer
    // adds 8 to the data length before comparing sizes.
    g_kx.record.push_back(
        KxHolding{KxHoldKind::Lock, PsGetCurrentProcessId(), offset, total, user.offset, nullptr, mdl, token});
    return KernelAddr(offset);
}

bool KxUnlockUserBuffer(CallerAddr user, std::uint32_t dataLength)
{
    if (dataLength > 0xFFFFFFFFu - sizeof(KxLockTrailer))
        return false;
    const std::uint32_t total = dataLength + sizeof(KxLockTrailer);
    const HANDLE pid = PsGetCurrentProcessId();
    KxHolding found{};
    bool have = false;
    {
        RecordScope lock;
        auto& r = g_kx.record;
        for (auto it = r.begin(); it != r.end(); ++it) {
            if (it->kind != KxHoldKind::Lock || it->owner != pid || it->user != user.offset || it->size != total)
                continue;
            // The trailer may only confirm what the record found: a trailer that was
            // overwritten leaves the lock in place.
            KxLockTrailer t{};
            const void* at = Pointer(it->kernel + dataLength, sizeof t);
            if (at)
                std::memcpy(&t, at, sizeof t);
            // A mismatch moves on to the next entry instead of ending the search, so with several
            // locks on one buffer the entry whose token the trailer holds is taken.
            if (!at || t.descriptor != it->token || t.check != CheckValue(it->mdl))
                continue;
            found = *it;
            have = true;
            r.erase(it);
            break;
        }
    }
    if (!have)
        return false;
    KxDropViews(found.kernel, found.size);
    Release(found);
    return true;
}

// These pages cannot be given back one by one: the unmap calls match only View and GoneView
// entries, so a page lasts until its process is released or the engine unloads.
CallerAddr KxDiagTestPage()
{
    const HANDLE pid = PsGetCurrentProcessId();
    {
        RecordScope lock;
        const auto held = std::count_if(g_kx.record.begin(), g_kx.record.end(), [&](const KxHolding& h) {
            return h.kind == KxHoldKind::DiagPage && h.owner == pid;
        });
        if (held >= static_cast<long>(kMaxDiagPages))
            return CallerAddr();
    }
    if (!KxAcquire())
        return CallerAddr();
    void* page = ExAllocatePoolWithTag(NonPagedPool, kDiagPageBytes, kDiagTag);
    if (!page)
        return CallerAddr();
    // Zeroed before mapping so that no earlier pool contents become visible to the caller.
    std::memset(page, 0, kDiagPageBytes);
    std::memcpy(page, kDiagMarker, kDiagMarkerBytes);
    void* user = MapIntoCaller(page, kDiagPageBytes);
    if (!user) {
        ExFreePool(page);
        return CallerAddr();
    }
    const CallerAddr address = orbi::kh::CallerAddress(user);
    RecordScope lock;
    g_kx.record.push_back(
        KxHolding{KxHoldKind::DiagPage, pid, OffsetOf(page), kDiagPageBytes, address.offset, page, nullptr, 0});
    return address;
}

bool KxOwnedRange(std::uint32_t offset, std::uint64_t length)
{
    RecordScope lock;
    return OwnedLocked(offset, length);
}

// Never waits: false means either "not owned" or "the lock was busy", so it is no proof that the
// range is foreign. The caller must already run at DISPATCH_LEVEL, because this form does not
// raise the level.
bool KxOwnedRangeTry(std::uint32_t offset, std::uint64_t length)
{
    if (!KeTryToAcquireSpinLockAtDpcLevel(&g_kx.recordLock))
        return false;
    const bool owned = OwnedLocked(offset, length);
    KeReleaseSpinLockFromDpcLevel(&g_kx.recordLock);
    return owned;
}

void KxDropViews(std::uint32_t offset, std::uint64_t length)
{
    RecordScope lock;
    // Marks overlapping views of every process without unmapping them; the entries stay so their
    // owners can still unmap. Ranges are half-open: dropping 0x1000 with length 0x108 marks a view
    // at 0x10C0 but not one starting at 0x1108.
    for (KxHolding& h : g_kx.record)
        if (h.kind == KxHoldKind::View && std::uint64_t(h.kernel) < std::uint64_t(offset) + length &&
            std::uint64_t(offset) < std::uint64_t(h.kernel) + h.size)
            h.kind = KxHoldKind::GoneView;
}

void KxRecordPortOpen(HANDLE pid, std::uint32_t port)
{
    RecordScope lock;
    g_kx.record.push_back(KxHolding{KxHoldKind::Port, pid, port, 0, 0, nullptr, nullptr, 0});
}

void KxForgetPortOpen(HANDLE pid, std::uint32_t port)
{
    RecordScope lock;
    auto& r = g_kx.record;
    auto it = std::find_if(r.begin(), r.end(), [&](const KxHolding& h) {
        return h.kind == KxHoldKind::Port && h.owner == pid && h.kernel == port;
    });
    // Removes one entry per call, so a port recorded twice for a process stays recorded once.
    if (it != r.end())
        r.erase(it);
}

// Returns 1 when there is no engine block and 0 otherwise, even if masking leaves no bits and
// nothing is recorded. Each call adds its own entry, so taking the same holds twice needs two
// releases.
std::uint32_t KxTakeHold(HANDLE pid, std::uint32_t holds)
{
    holds &= kHoldTakeable;
    RecordScope lock;
    if (!g_kx.block)
        return 1;
    if (holds) {
        g_kx.record.push_back(KxHolding{KxHoldKind::Hold, pid, holds, 0, 0, nullptr, nullptr, 0});
        ApplyHolds(holds, true);
    }
    return 0;
}

std::uint32_t KxLetGoHold(HANDLE pid, std::uint32_t holds)
{
    holds &= kHoldTakeable;
    RecordScope lock;
    auto& r = g_kx.record;
    // The caller's newest record of exactly these holds; without one, its other records lose them.
    auto it = std::find_if(r.rbegin(), r.rend(), [&](const KxHolding& h) {
        return h.kind == KxHoldKind::Hold && h.owner == pid && h.kernel == holds;
    });
    if (it != r.rend()) {
        // A reverse iterator's base() points one element past the one it refers to, so it is
        // advanced once to erase the entry found.
        r.erase(std::next(it).base());
    } else {
        for (auto h = r.begin(); h != r.end();) {
            // Strips the bits from each of the caller's entries and erases those left empty: an
            // entry with bits 101 that loses 001 stays as 100.
            if (h->kind == KxHoldKind::Hold && h->owner == pid && (h->kernel &= ~holds) == 0)
                h = r.erase(h);
            else
                ++h;
        }
    }
    // The record has been updated by now, so without a block the caller's holds are still
    // forgotten; only the flags cannot be cleared.
    if (!g_kx.block)
        return 1;
    ClearUnheld(holds);
    return 0;
}

void KxReleaseCaller(HANDLE pid)
{
    {
        // Whatever the process had entered in the card gate (killed inside it) goes with it.
        RecordScope lock;
        if (g_kx.arena)
            CardGateForget(g_kx.arena->word(kKxWordCardGate),
                           static_cast<pid_t>(reinterpret_cast<std::intptr_t>(pid)));
    }
    // Engine memory is excluded by kind, so it survives the end of any process. Removing the
    // entries first also lets ClearUnheld below see only what other callers hold.
    auto mine = Extract([](const KxHolding& h, HANDLE p) { return h.kind != KxHoldKind::Engine && h.owner == p; },
                        pid);
    std::uint32_t holds = 0;
    for (const KxHolding& h : mine)
        if (h.kind == KxHoldKind::Hold)
            holds |= h.kernel;
    if (holds) {
        // The control lock is taken before the record lock.
        KxControlScope control;
        RecordScope lock;
        ClearUnheld(holds);
    }
    for (const KxHolding& h : mine) {
        if (h.kind == KxHoldKind::Port) {
            // Ports are closed under the control lock but without the record lock, which Extract
            // has already let go.
            KxControlScope lock;
            if (g_kx.block && g_kx.ext)
                KxClosePort(g_kx.ext, h.kernel);
            continue;
        }
        // Of the kinds a caller can own, only these two can have views mapped onto them.
        if (h.kind == KxHoldKind::Allocation || h.kind == KxHoldKind::Lock)
            KxDropViews(h.kernel, h.size);
        Release(h);
    }
}

void KxReleaseAllHoldings()
{
    // Takes everything, engine memory included. The record is then empty, so there are no views
    // left to mark as gone.
    auto all = Extract([](const KxHolding&, HANDLE) { return true; }, nullptr);
    {
        RecordScope lock;
        g_cardHeld = false;  // the arena goes with the engine
    }
    for (const KxHolding& h : all)
        Release(h);
}

KxMemoryStats KxMemoryCounts(HANDLE owner, bool anyOwner)
{
    KxMemoryStats s{};
    RecordScope lock;
    for (const KxHolding& h : g_kx.record) {
        // With anyOwner false and a null owner, this counts the entries recorded without an owner,
        // such as the engine's own memory.
        if (!anyOwner && h.owner != owner)
            continue;
        switch (h.kind) {
        case KxHoldKind::Engine: ++s.engine; break;
        case KxHoldKind::Allocation: ++s.allocations; break;
        case KxHoldKind::Lock: ++s.locks; break;
        case KxHoldKind::View: ++s.views; break;
        case KxHoldKind::DiagPage: ++s.diagPages; break;
        // Not counted: once the memory behind a view is freed, the view leaves the totals even
        // though its process has not unmapped it yet.
        case KxHoldKind::GoneView:
        case KxHoldKind::Port:
        case KxHoldKind::Hold: break;
        }
    }
    return s;
}

}  // namespace orbi::kx
