// IRQL marker, events, timers, DPCs, spin locks and time.
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "platform/khost/internal.h"

namespace orbi::kh::detail {
namespace {

// Imitates kernel scheduling in user space: each thread carries an IRQL number, checked but not
// enforced, and one thread plays the part of the DPC processor. Events and timers are signalled
// under one lock, and waiters sleep on one shared condition variable and recheck their own object.
// Arming a timer or queueing a DPC wakes the DPC thread, which expires due timers, queues their
// DPCs and runs the routines one at a time with the lock released. Timers and DPCs are run just
// between StartDispatcher and StopDispatcher.
thread_local KIRQL t_irql = PASSIVE_LEVEL;

using Clock = std::chrono::steady_clock;

ULONGLONG NowNs()
{
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// One lock for every dispatcher object, as the system the drivers came from has.
std::mutex g_lock;
std::condition_variable g_signalled;  // a dispatcher object changed state
std::condition_variable g_work;        // the DPC thread has something to do
std::condition_variable g_dpcDone;     // a DPC finished

// Holds the drivers' own timer objects, not copies, so they must be cancelled or forgotten before
// their memory goes. While a timer is in here its Inserted flag is set and its DueTime equals its
// key.
std::multimap<ULONGLONG, PKTIMER> g_timers;  // by due time
std::deque<PKDPC> g_dpcs;
// The DPC whose routine is running with the lock released. It has left the queue by then, so
// anyone waiting for DPCs to finish must check this as well.
PKDPC g_running = nullptr;
std::thread g_dpcThread;
bool g_stop = false;
bool g_threadRunning = false;

constexpr UCHAR kEventNotification = 0, kEventSynchronization = 1, kTimerNotification = 8, kTimerSynchronization = 9;

bool IsSynchronization(const DISPATCHER_HEADER& h)
{
    return h.Type == kEventSynchronization || h.Type == kTimerSynchronization;
}

// Finds the entry by DueTime, so the caller must not change that field first. Timers may share a
// due time, hence the comparison of pointers within the range. Needs g_lock.
void RemoveTimerLocked(PKTIMER timer)
{
    auto range = g_timers.equal_range(timer->DueTime);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == timer) {
            g_timers.erase(it);
            break;
        }
    timer->Inserted = FALSE;
}

bool QueueDpcLocked(PKDPC dpc, PVOID a1, PVOID a2)
{
    // A DPC sits in the queue at most once. Queueing it again before it starts changes nothing,
    // and the arguments of the first request stand.
    if (dpc->Inserted)
        return false;
    dpc->Inserted = TRUE;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    g_dpcs.push_back(dpc);
    g_work.notify_one();
    return true;
}

// 100 ns units since 1601 of the Unix epoch.
constexpr LONGLONG kEpochDifference = 116444736000000000LL;

LONGLONG SystemTime100ns()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return kEpochDifference + std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

// Steady-clock deadline in ns for an NT due time (negative relative, positive absolute).
ULONGLONG DeadlineFor(LONGLONG due)
{
    // A due time of -10000 is 1 ms from now, so 1000000 ns are added. An absolute time is turned
    // into a distance once, so later changes of the wall clock do not move the deadline; one
    // already past gives the present moment.
    ULONGLONG now = NowNs();
    LONGLONG relative100 = due < 0 ? -due : due - SystemTime100ns();
    if (relative100 <= 0)
        return now;
    return now + static_cast<ULONGLONG>(relative100) * 100;
}

void DpcThread()
{
    // DPC routines run on this thread, so the mark makes debug builds stop a routine that calls
    // something restricted to a lower IRQL, such as a blocking wait.
    SetThreadIrql(DISPATCH_LEVEL);
    std::unique_lock lock(g_lock);
    while (!g_stop) {
        ULONGLONG now = NowNs();
        // Each pass compares against the one reading of the clock taken above, and a periodic
        // timer moves forward each time, so the loop ends.
        while (!g_timers.empty() && g_timers.begin()->first <= now) {
            PKTIMER t = g_timers.begin()->second;
            g_timers.erase(g_timers.begin());
            t->Inserted = FALSE;
            t->Header.SignalState = 1;
            if (t->Dpc)
                QueueDpcLocked(t->Dpc, nullptr, nullptr);
            if (t->Period > 0) {
                ULONGLONG period = static_cast<ULONGLONG>(t->Period) * 1000000ULL;
                // Counting from the old due time avoids drift: due at 100 ms with period 10,
                // handled at 103, the next is 110. Handled at 115 it is still 110, which fires at
                // once to catch up. Handled at 125, even 120 has passed, so the next is 135.
                ULONGLONG next = t->DueTime + period;
                if (next + period <= now)  // fell far behind: start counting again from now
                    next = now + period;
                t->DueTime = next;
                t->Inserted = TRUE;
                g_timers.emplace(next, t);
            }
            g_signalled.notify_all();
        }
        if (!g_dpcs.empty()) {
            PKDPC dpc = g_dpcs.front();
            g_dpcs.pop_front();
            // Cleared before the routine runs, so that the routine may queue its own DPC again.
            dpc->Inserted = FALSE;
            g_running = dpc;
            // Everything needed is copied while the lock is held, because the routine may free the
            // memory the DPC lives in.
            PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
            PVOID context = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
            // The routine may set events, arm timers or queue DPCs, each of which takes g_lock;
            // holding it here would deadlock.
            lock.unlock();
            if (routine)
                routine(dpc, context, a1, a2);
            // A changed IRQL would carry over into the next routine, so it is reported and put
            // back.
            if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
                Log("DPC routine %p returned at IRQL %d", reinterpret_cast<void*>(routine), KeGetCurrentIrql());
                SetThreadIrql(DISPATCH_LEVEL);
            }
            lock.lock();
            g_running = nullptr;
            g_dpcDone.notify_all();
            // Goes back to the timers after each DPC, so a long queue does not hold up timers that
            // fall due.
            continue;
        }
        // KeSetTimerEx signals g_work, so a new timer due sooner than the one waited for makes the
        // thread work out its sleep again.
        if (g_timers.empty())
            g_work.wait(lock);
        else
            g_work.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(g_timers.begin()->first)));
    }
}

}  // namespace

// Messages longer than 1023 characters are cut, not refused.
void Log(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "khost: %s\n", text);
}

// Names the call and aborts in debug builds; with NDEBUG defined it does nothing.
void RequireIrqlAtMost(KIRQL maximum, const char* what)
{
#ifndef NDEBUG
    if (t_irql > maximum) {
        std::fprintf(stderr, "khost: %s called at IRQL %d (at most %d allowed)\n", what, t_irql, maximum);
        std::abort();
    }
#else
    (void)maximum;
    (void)what;
#endif
}

// Sets the mark without the direction checks of KeRaiseIrql and KeLowerIrql.
void SetThreadIrql(KIRQL irql) { t_irql = irql; }

// A second call while the thread runs does nothing. The new thread blocks on g_lock until this
// function returns, so g_dpcThread is assigned before any DPC can run.
void StartDispatcher()
{
    std::lock_guard lock(g_lock);
    if (g_threadRunning)
        return;
    g_stop = false;
    g_threadRunning = true;
    g_dpcThread = std::thread(DpcThread);
}

void StopDispatcher()
{
    {
        std::lock_guard lock(g_lock);
        if (!g_threadRunning)
            return;
        g_stop = true;
        g_work.notify_all();
    }
    // Joined without the lock, because the thread needs it to see g_stop and leave. It must not be
    // called from a DPC routine, since a thread cannot join itself. A routine already running is
    // finished; DPCs still queued are dropped below.
    g_dpcThread.join();
    std::lock_guard lock(g_lock);
    g_threadRunning = false;
    // The flags must be cleared along with the containers: a DPC left marked as inserted would be
    // refused by QueueDpcLocked after a restart.
    for (auto& [due, t] : g_timers)
        t->Inserted = FALSE;
    g_timers.clear();
    for (PKDPC d : g_dpcs)
        d->Inserted = FALSE;
    g_dpcs.clear();
}

// Drops timers and DPCs that lie in the range from begin up to, but not including, end, or whose
// routine belongs to the module loaded at moduleBase. With a null moduleBase just the range
// counts, and nothing is waited for.
void ForgetKernelObjects(const void* begin, const void* end, const void* moduleBase)
{
    auto inside = [&](const void* p) {
        // The standard comparison objects give a defined order even for pointers into unrelated
        // blocks, which the plain operators do not promise.
        return std::less_equal<const void*>()(begin, p) && std::less<const void*>()(p, end);
    };
    auto inModule = [&](const void* code) {
        Dl_info info{};
        return moduleBase && code && dladdr(code, &info) && info.dli_fbase == moduleBase;
    };
    std::unique_lock lock(g_lock);
    for (auto it = g_timers.begin(); it != g_timers.end();) {
        PKTIMER t = it->second;
        // A timer living elsewhere must go too if its DPC or the DPC's routine disappears, or its
        // expiry would queue a dangling pointer.
        bool dpcGone = t->Dpc && (inside(t->Dpc) || inModule(reinterpret_cast<void*>(t->Dpc->DeferredRoutine)));
        if (inside(t) || dpcGone) {
            t->Inserted = FALSE;
            it = g_timers.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(g_dpcs, [&](PKDPC d) {
        if (inside(d) || inModule(reinterpret_cast<void*>(d->DeferredRoutine))) {
            d->Inserted = FALSE;
            return true;
        }
        return false;
    });
    // A module going away must not be running a DPC; memory may be freed from inside its own DPC.
    if (moduleBase && g_dpcThread.get_id() != std::this_thread::get_id())
        g_dpcDone.wait(lock, [&] { return !g_running || !inModule(reinterpret_cast<void*>(g_running->DeferredRoutine)); });
}

}  // namespace orbi::kh::detail

using namespace orbi::kh::detail;

// --- IRQL -----------------------------------------------------------------------------------

KIRQL KeGetCurrentIrql() { return t_irql; }

// Raising to the current level is allowed; going below it aborts in debug builds. The old level is
// saved for the matching KeLowerIrql.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
#ifndef NDEBUG
    if (newIrql < t_irql) {
        std::fprintf(stderr, "khost: KeRaiseIrql to %d below the current %d\n", newIrql, t_irql);
        std::abort();
    }
#endif
    if (oldIrql)
        *oldIrql = t_irql;
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
#ifndef NDEBUG
    if (newIrql > t_irql) {
        std::fprintf(stderr, "khost: KeLowerIrql to %d above the current %d\n", newIrql, t_irql);
        std::abort();
    }
#endif
    t_irql = newIrql;
}

// --- Events ----------------------------------------------------------------------------------

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    std::lock_guard lock(g_lock);
    event->Header = DISPATCHER_HEADER{};
    event->Header.Type = type == SynchronizationEvent ? kEventSynchronization : kEventNotification;
    event->Header.SignalState = state ? 1 : 0;
}

// Signals do not add up: setting an event twice before anyone waits leaves it at 1 and releases a
// synchronization waiter once.
LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN)
{
    std::lock_guard lock(g_lock);
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    // All waiters on all objects share this condition variable, so waking just one could pick a
    // thread waiting for something else.
    g_signalled.notify_all();
    return previous;
}

void KeClearEvent(PKEVENT event)
{
    std::lock_guard lock(g_lock);
    event->Header.SignalState = 0;
}

LONG KeResetEvent(PKEVENT event)
{
    std::lock_guard lock(g_lock);
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PKEVENT event)
{
    std::lock_guard lock(g_lock);
    return event->Header.SignalState;
}

// Works for events and timers alike, since both begin with the header. A null timeout waits
// without limit; a zero timeout only polls and is therefore allowed at any IRQL.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout)
{
    bool poll = timeout && timeout->QuadPart == 0;
    if (!poll)
        RequireIrqlAtMost(APC_LEVEL, "KeWaitForSingleObject");
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    std::unique_lock lock(g_lock);
    ULONGLONG deadline = timeout ? DeadlineFor(timeout->QuadPart) : 0;
    for (;;) {
        // Checked before the deadline, so a poll still succeeds on a signalled object.
        // Synchronization types are reset by the first waiter to get here, and the others go back
        // to sleep; notification types stay signalled and release everyone.
        if (header->SignalState > 0) {
            if (IsSynchronization(*header))
                header->SignalState = 0;
            return STATUS_SUCCESS;
        }
        if (!timeout) {
            g_signalled.wait(lock);
            continue;
        }
        // Zero counts as an absolute time long past, so DeadlineFor returns the present moment and
        // a poll ends here without sleeping.
        if (NowNs() >= deadline)
            return STATUS_TIMEOUT;
        g_signalled.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(deadline)));
    }
}

// --- Timers and DPCs ----------------------------------------------------------------------------

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type)
{
    std::lock_guard lock(g_lock);
    if (timer->Inserted)  // initialising an armed timer again: disarm it first
        for (auto it = g_timers.begin(); it != g_timers.end(); ++it)
            if (it->second == timer) {
                g_timers.erase(it);
                break;
            }
    *timer = KTIMER{};
    timer->Header.Type = type == SynchronizationTimer ? kTimerSynchronization : kTimerNotification;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

// Arms the timer, replacing any earlier setting, and tells whether it was armed before. A DPC
// already queued by an earlier expiry stays queued.
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc)
{
    std::lock_guard lock(g_lock);
    BOOLEAN wasSet = timer->Inserted;
    // Must come before DueTime changes, because the old value is the key under which the entry is
    // found.
    if (wasSet)
        RemoveTimerLocked(timer);
    timer->Header.SignalState = 0;
    timer->DueTime = DeadlineFor(dueTime.QuadPart);
    timer->Period = periodMs > 0 ? periodMs : 0;
    timer->Dpc = dpc;
    timer->Inserted = TRUE;
    g_timers.emplace(timer->DueTime, timer);
    g_work.notify_one();
    return wasSet;
}

// A one-shot timer that has expired gives FALSE, while a periodic one stays armed and gives TRUE.
// A DPC that an expiry has already queued still runs unless KeRemoveQueueDpc takes it out.
BOOLEAN KeCancelTimer(PKTIMER timer)
{
    std::lock_guard lock(g_lock);
    if (!timer->Inserted)
        return FALSE;
    RemoveTimerLocked(timer);
    return TRUE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer)
{
    std::lock_guard lock(g_lock);
    return timer->Header.SignalState > 0;
}

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context)
{
    *dpc = KDPC{routine, context, nullptr, nullptr, FALSE};
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID a1, PVOID a2)
{
    std::lock_guard lock(g_lock);
    return QueueDpcLocked(dpc, a1, a2);
}

// Takes back a DPC that is still waiting. One whose routine has started is no longer marked as
// inserted, so the result is FALSE and the routine goes on.
BOOLEAN KeRemoveQueueDpc(PKDPC dpc)
{
    std::lock_guard lock(g_lock);
    if (!dpc->Inserted)
        return FALSE;
    std::erase(g_dpcs, dpc);
    dpc->Inserted = FALSE;
    return TRUE;
}

void KeFlushQueuedDpcs()
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
    std::unique_lock lock(g_lock);
    // On the DPC thread itself the running DPC would be the caller's own, and the wait would never
    // end.
    if (!g_threadRunning || g_dpcThread.get_id() == std::this_thread::get_id())
        return;
    // Both parts are needed: the queue is already empty while the last routine runs. Armed timers
    // are not waited for, and may queue more DPCs afterwards.
    g_dpcDone.wait(lock, [] { return g_dpcs.empty() && !g_running; });
}

// --- Spin locks -----------------------------------------------------------------------------------

namespace {
void SpinAcquire(PKSPIN_LOCK lock)
{
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    for (unsigned spins = 0;; ++spins) {
        // Set again on every pass, because a failed exchange overwrites it with the value found.
        KSPIN_LOCK expected = 0;
        // The plain read comes first, so waiting threads do not keep pulling the cache line away
        // from the holder with failed writes. The weak exchange may fail for no reason; the loop
        // just tries again.
        if (word.load(std::memory_order_relaxed) == 0 &&
            word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
        } else {
            sched_yield();  // the holder may have been preempted: this is user space
        }
    }
}
}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK lock) { std::atomic_ref<KSPIN_LOCK>(*lock).store(0); }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql)
{
    // Raised before the lock is taken, and a thread already above DISPATCH_LEVEL keeps its level
    // rather than tripping the check in KeRaiseIrql.
    KeRaiseIrql(DISPATCH_LEVEL > t_irql ? DISPATCH_LEVEL : t_irql, oldIrql);
    SpinAcquire(lock);
}

// newIrql must be the level KeAcquireSpinLock saved. The release store makes the holder's writes
// visible to the next thread that acquires the lock.
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql)
{
    std::atomic_ref<KSPIN_LOCK>(*lock).store(0, std::memory_order_release);
    KeLowerIrql(newIrql);
}

// For callers already at DISPATCH_LEVEL or above, such as DPC routines; the IRQL is neither raised
// nor saved.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock)
{
#ifndef NDEBUG
    if (t_irql < DISPATCH_LEVEL) {
        std::fprintf(stderr, "khost: KeAcquireSpinLockAtDpcLevel at IRQL %d\n", t_irql);
        std::abort();
    }
#endif
    SpinAcquire(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock)
{
    std::atomic_ref<KSPIN_LOCK>(*lock).store(0, std::memory_order_release);
}

// Makes one attempt without waiting and leaves the IRQL alone. The strong exchange matters here: a
// weak one could report a free lock as taken.
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock)
{
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    KSPIN_LOCK expected = 0;
    return word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed) ? TRUE
                                                                                                            : FALSE;
}

// --- Time ---------------------------------------------------------------------------------------------

ULONG KeQueryActiveProcessorCount(PKAFFINITY activeProcessors)
{
    // The standard library may return 0 when it cannot tell; at least one processor is reported.
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0)
        n = 1;
    // Sets one bit per processor: 4 give (1 << 4) - 1 = 15. A shift by the full width of the type
    // is undefined, so that many or more get all bits set directly.
    if (activeProcessors)
        *activeProcessors = n >= sizeof(KAFFINITY) * 8 ? ~KAFFINITY(0) : (KAFFINITY(1) << n) - 1;
    return n;
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime) { currentTime->QuadPart = SystemTime100ns(); }

ULONG ExSetTimerResolution(ULONG, BOOLEAN)
{
    // In units of 100 ns this is 1 ms; the requested resolution is ignored.
    return 10000;  // host timers are exact to well under 1 ms
}

namespace {

ULONGLONG ProcessorCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // Without the x86 counter the value advances in nanoseconds, not in processor cycles.
    return NowNs();
#endif
}

// Null selects the processor's own counter.
std::atomic<orbi::kh::TscSource> g_tsc{nullptr};

}  // namespace

ULONG DbgPrint(PCSZ format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so percent signs in it are not read as format
    // directives a second time.
    orbi::kh::detail::Log("%s", text);
    return STATUS_SUCCESS;
}

ULONGLONG ReadTimeStampCounter()
{
    // Loaded once into a local, so a replacement on another thread cannot turn the pointer null
    // between the test and the call.
    orbi::kh::TscSource source = g_tsc.load(std::memory_order_acquire);
    return source ? source() : ProcessorCounter();
}

namespace orbi::kh {
// Returns the previous source so the caller can put it back later; passing null goes back to the
// processor's counter.
TscSource SetTimeStampCounter(TscSource source) { return g_tsc.exchange(source); }
}  // namespace orbi::kh
