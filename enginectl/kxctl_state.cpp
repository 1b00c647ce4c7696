/*
 * Keeps the state that all processes using the control library share: the id counter, the loop
 * owner, the editor flag and the count of live connections. The values sit in one section and are
 * read and written as atomics; a second section, under a lock with a time limit, records which
 * process stands behind each of them. A process can end without giving anything back, so queries
 * for the owner, the editor or the count first prune the entries of ended processes. Each process
 * opens the sections on first use, and a reset or a new engine server replaces the pointers it
 * holds.
 */
#include "enginectl/kxctl_state.h"

#include "enginectl/tqe_installer.h"

#include <mutex>
#include <unistd.h>

#include "enginelink/rivlink32.h"
#include "platform/base/shared_lock.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"

namespace orbi::kxctl {
namespace {

// Bounds the wait, so a stuck lock holder delays a caller by half a second at most per attempt
// instead of hanging it.
constexpr long kTableLockMs = 500;

// The mutex guards these two pointers within the process, not the shared contents behind them.
struct Sections {
    std::mutex lock;
    KxctlSharedState* shared = nullptr;
    KxctlProcessTable* table = nullptr;
};

Sections& ThisProcess()
{
    static Sections* const s = new Sections;  // never destroyed: destructors of static objects use it
    return *s;
}

// The caller holds s.lock. Only a null pointer is opened, so a section that failed to open is
// tried again on the next call.
void OpenLocked(Sections& s)
{
    if (!s.shared)
        s.shared = static_cast<KxctlSharedState*>(ipc::OpenDataSection(kKxctlSectionName, sizeof(KxctlSharedState)));
    if (!s.table)
        s.table = static_cast<KxctlProcessTable*>(ipc::OpenDataSection(kKxctlProcessSectionName, sizeof(KxctlProcessTable)));
}

struct Opened {
    KxctlSharedState* shared;
    KxctlProcessTable* table;
};

// Hands out copies of both pointers, so callers work on the sections without holding the process
// mutex.
Opened Open()
{
    Sections& s = ThisProcess();
    const std::lock_guard lock(s.lock);
    OpenLocked(s);
    return {s.shared, s.table};
}

// A naturally aligned field of the section (the section starts on a page).
template <typename T = std::uint32_t>
std::atomic_ref<T> Field(KxctlSharedState* s, std::size_t offset)
{
    return std::atomic_ref<T>(*reinterpret_cast<T*>(reinterpret_cast<std::byte*>(s) + offset));
}
std::atomic_ref<std::uint32_t> NextId(KxctlSharedState* s) { return Field(s, offsetof(KxctlSharedState, nextId)); }
std::atomic_ref<std::uint32_t> Owner(KxctlSharedState* s) { return Field(s, offsetof(KxctlSharedState, loopOwner)); }
std::atomic_ref<std::uint8_t> Editor(KxctlSharedState* s)
{
    return Field<std::uint8_t>(s, offsetof(KxctlSharedState, editorOpen));
}

// The system reuses process ids, so the start time must match too; a zero in either field marks an
// empty entry.
bool Alive(std::uint32_t pid, std::uint64_t start)
{
    return pid != 0 && start != 0 && ProcessStartTime(static_cast<pid_t>(pid)) == start;
}

// Runs `f` with the table locked; false when the lock could not be had in time.
template <typename F>
bool WithTable(KxctlProcessTable* table, F&& f)
{
    if (!table)
        return false;
    const SharedLockResult r = SharedLockFor(table->lock, kTableLockMs);
    // Recovered also means the lock is held, so it goes on to the same unlock. On any other result
    // `f` does not run, and callers must have their fallback value set beforehand.
    if (r != SharedLockResult::Locked && r != SharedLockResult::Recovered)
        return false;
    f(*table);
    SharedUnlock(table->lock);
    return true;
}

// Drops the slots of ended processes and the owners that ended; the live count of what is
// left, stored at +8. Under the table lock.
std::uint32_t PruneLocked(KxctlProcessTable& t, KxctlSharedState& s)
{
    // Summed in 64 bits so that the total cannot wrap before the cap below is applied.
    std::uint64_t live = 0;
    for (KxctlProcessSlot& slot : t.slots) {
        if (slot.pid != 0 && !Alive(slot.pid, slot.start))
            slot = KxctlProcessSlot{};
        live += slot.connections;
    }
    if (t.loopOwnerPid != 0 && !Alive(t.loopOwnerPid, t.loopOwnerStart)) {
        // The shared value goes together with its table entry; otherwise readers would keep seeing
        // an owner that has ended.
        Owner(&s).store(0, std::memory_order_release);
        t.loopOwnerPid = 0;
        t.loopOwnerStart = 0;
    }
    if (t.editorPid != 0 && !Alive(t.editorPid, t.editorStart)) {
        Editor(&s).store(0, std::memory_order_release);
        t.editorPid = 0;
        t.editorStart = 0;
    }
    // A larger sum is reported as 0xFFFFFFFE, so 0xFFFFFFFF never comes back as a count.
    const std::uint32_t count = live > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(live);
    Field(&s, offsetof(KxctlSharedState, liveConnections)).store(count, std::memory_order_release);
    return count;
}

std::uint64_t MyStart()
{
    static const std::uint64_t start = ProcessStartTime(getpid());
    return start;
}

}  // namespace

KxctlSharedState* KxctlShared() { return Open().shared; }

std::uint32_t KxctlTakeId()
{
    KxctlSharedState* s = KxctlShared();
    if (!s)
        return 1;
    // Each caller gets the value from before its own increment, so processes asking at the same
    // moment receive different ids. The test for 0 below also covers the counter wrapping round.
    std::uint32_t id = NextId(s).fetch_add(1, std::memory_order_acq_rel);
    if (id == 0)  // a section nobody reset: ids start at 1
        id = NextId(s).fetch_add(1, std::memory_order_acq_rel);
    return id;
}

// Only the sign of `delta` matters: above 0 adds one connection, below 0 removes one, and 0 just
// counts. The result stays kKxctlCountUnknown when a section is missing or the lock is not had in
// time.
std::uint32_t KxctlCountConnection(int delta)
{
    const Opened o = Open();
    if (!o.shared)
        return kKxctlCountUnknown;
    std::uint32_t count = kKxctlCountUnknown;
    const auto me = static_cast<std::uint32_t>(getpid());
    WithTable(o.table, [&](KxctlProcessTable& t) {
        // Pruning first frees the slots of ended processes, so a table full of them still has room
        // for this one.
        PruneLocked(t, *o.shared);
        KxctlProcessSlot* mine = nullptr;
        KxctlProcessSlot* free = nullptr;
        // The search goes on after a free slot turns up, because this process's own slot may come
        // later.
        for (KxctlProcessSlot& slot : t.slots) {
            if (slot.pid == me && slot.start == MyStart())
                mine = &slot;
            else if (slot.pid == 0 && !free)
                free = &slot;
        }
        // Only an added connection claims a slot. With none free, the connection is left out of
        // the count.
        if (delta > 0 && !mine && free) {
            *free = KxctlProcessSlot{me, 0, MyStart()};
            mine = free;
        }
        if (mine) {
            if (delta > 0)
                mine->connections += 1;
            else if (delta < 0 && mine->connections > 0)
                mine->connections -= 1;
            // The last connection gives the slot back for other processes to use.
            if (mine->connections == 0)
                *mine = KxctlProcessSlot{};
        }
        // Sums again after the change: with 2 and 1 connections elsewhere and the first one added
        // here, it stores and returns 4.
        count = PruneLocked(t, *o.shared);
    });
    return count;
}

std::uint32_t KxctlLiveConnections() { return KxctlCountConnection(0); }

std::uint32_t KxctlLoopOwner()
{
    const Opened o = Open();
    if (!o.shared)
        return 0;
    // If the lock is not had in time, the stored owner is returned without the check for an ended
    // process.
    WithTable(o.table, [&](KxctlProcessTable& t) { PruneLocked(t, *o.shared); });
    return Owner(o.shared).load(std::memory_order_acquire);
}

void KxctlSetLoopOwner(std::uint32_t id)
{
    const Opened o = Open();
    if (!o.shared)
        return;
    WithTable(o.table, [&](KxctlProcessTable& t) {
        t.loopOwnerPid = static_cast<std::uint32_t>(getpid());
        t.loopOwnerStart = MyStart();
    });
    // Published after the table names this process. In the other order, a prune that still found
    // an ended former owner in the table would clear the new id.
    Owner(o.shared).store(id, std::memory_order_release);
}

void KxctlReleaseLoopOwner(std::uint32_t id)
{
    const Opened o = Open();
    if (!o.shared || id == 0)
        return;
    std::uint32_t expected = id;
    // Clears the owner only while it is still `id`, so a late release cannot take the loop from a
    // newer owner.
    if (Owner(o.shared).compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
        WithTable(o.table, [&](KxctlProcessTable& t) {
            t.loopOwnerPid = 0;
            t.loopOwnerStart = 0;
        });
}

bool KxctlEditorOpen()
{
    const Opened o = Open();
    if (!o.shared)
        return false;
    WithTable(o.table, [&](KxctlProcessTable& t) { PruneLocked(t, *o.shared); });
    return Editor(o.shared).load(std::memory_order_acquire) != 0;
}

void KxctlSetEditorOpen(bool open)
{
    const Opened o = Open();
    if (!o.shared)
        return;
    // The recorded process lets PruneLocked clear the flag should this process end without closing
    // the editor.
    WithTable(o.table, [&](KxctlProcessTable& t) {
        t.editorPid = open ? static_cast<std::uint32_t>(getpid()) : 0;
        t.editorStart = open ? MyStart() : 0;
    });
    Editor(o.shared).store(open ? 1 : 0, std::memory_order_release);
}

}  // namespace orbi::kxctl

using namespace orbi;
using namespace orbi::kxctl;

extern "C" KXCTL_API void KxctlResetSharedState()
{
    Sections& s = ThisProcess();
    // Held throughout, so other threads of this process wait in Open until the sections have been
    // recreated.
    const std::lock_guard lock(s.lock);
    KxEffectModuleTable* modules = nullptr;
    KxctlRecreateSections(s.shared, s.table, modules);
    KxResetEffectModules(modules);
}

extern "C" KXCTL_API int KxctlAttachEngineAgain()
{
    // The first server still serves: the sections this process holds are its own.
    if (IsSynthesizerLoaded() != 0)
        return 1;
    // On failure the sections held so far stay in use.
    if (AttachEngineAgain() == 0)
        return 0;
    // The new server made the sections afresh at its start. The old views stay mapped (a
    // caller may still hold a pointer into them) but are no longer used.
    Sections& s = ThisProcess();
    const std::lock_guard lock(s.lock);
    // OpenLocked opens only what is null, so both pointers must be cleared for it to pick up the
    // new sections.
    s.shared = nullptr;
    s.table = nullptr;
    OpenLocked(s);
    KxResetEffectModules(static_cast<KxEffectModuleTable*>(
        ipc::OpenDataSection(kKxctlEffectModuleSectionName, sizeof(KxEffectModuleTable))));
    return 1;
}
