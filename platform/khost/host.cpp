// Host start and stop, and the worker thread.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/khost/internal.h"

namespace orbi::kh::detail {
namespace {

// Brings the kernel host up and down in this process and runs queued work one item at a time on a
// worker thread. Start publishes the arena, then starts the worker, the dispatcher and, if asked,
// the server; Stop closes the server first and frees the arena last. g_hostLock covers that
// sequence, while g_workLock guards the queue and the worker's flags.
std::mutex g_hostLock;  // serialises Start and Stop
std::atomic<bool> g_running{false};
HostOptions g_options;
std::unique_ptr<Arena> g_arena;
std::atomic<Arena*> g_arenaPtr{nullptr};

std::mutex g_workLock;
std::condition_variable g_workChanged;
std::deque<std::function<void()>> g_work;
std::thread g_worker;
bool g_workerStop = false;
bool g_workerBusy = false;
bool g_workerRunning = false;

void Worker()
{
    std::unique_lock lock(g_workLock);
    for (;;) {
        // Stopping does not discard work: the thread returns only once the queue is empty.
        g_workChanged.wait(lock, [] { return g_workerStop || !g_work.empty(); });
        if (g_work.empty())
            return;
        auto work = std::move(g_work.front());
        g_work.pop_front();
        // Set under the same lock as the pop, so DrainWorker cannot see an empty queue while an
        // item is still to run.
        g_workerBusy = true;
        // The item runs unlocked, so it may call QueueWork itself.
        lock.unlock();
        SetThreadIrql(PASSIVE_LEVEL);
        work();
        lock.lock();
        g_workerBusy = false;
        g_workChanged.notify_all();
    }
}

void StartWorker()
{
    std::lock_guard lock(g_workLock);
    g_workerStop = false;
    g_workerRunning = true;
    g_worker = std::thread(Worker);
}

// Must not be called from a work item: the busy flag stays set until that item returns, so the
// wait would never end.
void DrainWorker()
{
    std::unique_lock lock(g_workLock);
    if (g_workerRunning)
        g_workChanged.wait(lock, [] { return g_work.empty() && !g_workerBusy; });
}

void StopWorker()
{
    {
        std::lock_guard lock(g_workLock);
        if (!g_workerRunning)
            return;
        g_workerStop = true;
        g_workChanged.notify_all();
    }
    // Joined without the lock, which the worker needs in order to wake and finish.
    g_worker.join();
    std::lock_guard lock(g_workLock);
    g_workerRunning = false;
}

}  // namespace

// Pairs with the release store in Start, so a thread that sees the pointer also sees the finished
// arena.
Arena* ArenaOrNull() { return g_arenaPtr.load(std::memory_order_acquire); }
const HostOptions& Options() { return g_options; }
bool Running() { return g_running.load(); }

void QueueWork(std::function<void()> work)
{
    {
        std::lock_guard lock(g_workLock);
        if (g_workerRunning && !g_workerStop) {
            g_work.push_back(std::move(work));
            // Drainers wait on the same condition, so waking just one thread could miss the
            // worker.
            g_workChanged.notify_all();
            return;
        }
    }
    // Without a worker, or once it is stopping, the work runs in the calling thread before this
    // returns.
    work();
}

}  // namespace orbi::kh::detail

namespace orbi::kh {

using namespace detail;

NTSTATUS Start(const HostOptions& options)
{
    std::lock_guard lock(g_hostLock);
    if (g_running)
        return STATUS_OBJECT_NAME_COLLISION;
    g_options = options;
    g_arena = Arena::Create(options.arenaBytes);
    if (!g_arena)
        return STATUS_NO_MEMORY;
    g_arenaPtr.store(g_arena.get(), std::memory_order_release);
    g_running = true;
    StartWorker();
    StartDispatcher();
    HostProcess();
    // Listening comes last, so a caller that connects finds the host ready. If it fails,
    // everything started above is undone.
    if (options.listen) {
        NTSTATUS status = StartServer();
        if (!NT_SUCCESS(status)) {
            StopDispatcher();
            StopWorker();
            ReleaseAllProcesses();
            g_running = false;
            g_arenaPtr.store(nullptr);
            g_arena.reset();
            return status;
        }
    }
    return STATUS_SUCCESS;
}

void Stop()
{
    std::lock_guard lock(g_hostLock);
    if (!g_running)
        return;
    StopServer();         // no caller remains connected
    DrainWorker();        // callers that left are released
    UnloadAllDrivers();   // newest first; handles still open in this process reach nothing
    ReleaseAllProcesses();
    // Work queued by the unloads and releases finishes here, while the dispatcher still runs.
    DrainWorker();
    StopWorker();
    StopDispatcher();
    ResetServices();
    g_running = false;
    // Cleared before the arena is freed, so later calls to ArenaOrNull get null.
    g_arenaPtr.store(nullptr, std::memory_order_release);
    g_arena.reset();
}

bool IsHostProcess() { return g_running.load(); }

std::string SocketPath()
{
    std::string dir = RuntimeDirectory();
    return dir.empty() ? std::string() : dir + "/khost.sock";
}

Arena& HostArena() { return *ArenaOrNull(); }

}  // namespace orbi::kh
