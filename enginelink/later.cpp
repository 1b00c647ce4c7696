// The delayed service posts (rl_later.h): one helper thread sleeping until the earliest due
// post, or until a new one or the stop wakes it; another asleep on the registry's change feed
// while a post waits for a write.
#include "enginelink/rl_later.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/ipc/ipc.h"
#include "shared/kx_requests.h"

namespace orbi::rl {
namespace {

using Clock = std::chrono::steady_clock;

// Due times use the steady clock, so setting the wall clock neither delays nor hastens a post.
struct Post {
    DWORD thread;
    WORD subCode;
    Clock::time_point due;
};

struct Later {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Post> posts;
    std::thread worker;
    bool stopping = false;

    // Holds the lock except while waiting or sending. Each wake recomputes everything from the
    // list, so spurious wakes and newly added posts need no special handling.
    void Run()
    {
        std::unique_lock hold(lock);
        while (!stopping) {
            if (posts.empty()) {
                wake.wait(hold);
                continue;
            }
            Clock::time_point first = posts.front().due;
            for (const Post& p : posts)
                first = std::min(first, p.due);
            // With posts due in 50 ms and 20 ms, this sleeps 20 ms, sends that one, then loops and
            // sleeps for the other. A new post notifies and may shorten the sleep.
            if (Clock::now() < first) {
                wake.wait_until(hold, first);
                continue;
            }
            std::vector<Post> due;
            const Clock::time_point now = Clock::now();
            // Due posts leave the list before they are sent, so an equal request arriving during
            // the send is queued as a new post rather than merged into one already going out.
            std::erase_if(posts, [&](const Post& p) {
                if (p.due > now)
                    return false;
                due.push_back(p);
                return true;
            });
            hold.unlock();
            for (const Post& p : due)
                PostThreadMessage(p.thread, kx::WM_KX_SERVICE, p.subCode, 0);
            hold.lock();
        }
    }
};

// Destroying a joinable std::thread terminates the process, so once a post has started the worker,
// RlStopLaterPosts must run before static destruction.
Later g_later;

// The post that waits for a registry write. Its events wait in the feed while nothing is
// armed, so a write between two posts arms the next one at once.
struct RegistryWait {
    std::mutex lock;
    std::condition_variable wake;
    std::thread worker;
    int feed = -1;
    int stop = -1;  // an eventfd the stop writes
    bool opened = false;
    bool armed = false;
    bool stopping = false;
    DWORD thread = 0;
    WORD subCode = 0;
    HKEY root = nullptr;

    void Run()
    {
        std::unique_lock hold(lock);
        while (!stopping) {
            if (!armed) {
                wake.wait(hold);
                continue;
            }
            // The poll runs unlocked so that callers can rearm or stop meanwhile. Hence the flags
            // are tested again afterwards, and the root, thread and code are read only then: the
            // latest request wins.
            hold.unlock();
            pollfd fds[2] = {{feed, POLLIN, 0}, {stop, POLLIN, 0}};
            const int ready = poll(fds, 2, -1);
            hold.lock();
            if (stopping || ready <= 0 || !(fds[0].revents & POLLIN) || !armed)
                continue;
            // A change that does not concern the root leaves the wait armed, and the loop polls
            // again.
            if (!orbi::reg::RootChanged(feed, root))
                continue;
            // Disarmed before the lock is released: a request made while the message is being
            // posted arms a new wait, which clearing the flag later would lose.
            armed = false;
            const DWORD to = thread;
            const WORD code = subCode;
            hold.unlock();
            PostThreadMessage(to, kx::WM_KX_SERVICE, code, 0);
            hold.lock();
        }
    }
};

RegistryWait g_registry;

}  // namespace

// Holds one wait at a time: a second call before the write replaces the thread, code and root of
// the first. The first call after a start or stop opens the feed and posts at once without arming.
void RlPostServiceOnRegistryChange(DWORD thread, WORD subCode, HKEY root, unsigned fallbackMs)
{
    std::unique_lock hold(g_registry.lock);
    if (!g_registry.opened) {
        g_registry.opened = true;
        g_registry.feed = orbi::reg::OpenChangeFeed();
        g_registry.stop = g_registry.feed >= 0 ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
        // Without the eventfd a stop could not interrupt the endless poll, so the feed is given up
        // too and later calls take the timed path.
        if (g_registry.stop < 0 && g_registry.feed >= 0) {
            close(g_registry.feed);
            g_registry.feed = -1;
        }
        hold.unlock();
        PostThreadMessage(thread, kx::WM_KX_SERVICE, subCode, 0);  // the watch began after the last look
        return;
    }
    if (g_registry.feed < 0) {
        hold.unlock();
        RlPostServiceLater(thread, subCode, fallbackMs);
        return;
    }
    if (!g_registry.worker.joinable()) {
        g_registry.stopping = false;
        g_registry.worker = std::thread([] {
            pthread_setname_np(pthread_self(), "orbi-regwait");
            g_registry.Run();
        });
    }
    g_registry.thread = thread;
    g_registry.subCode = subCode;
    g_registry.root = root;
    g_registry.armed = true;
    g_registry.wake.notify_one();
}

// Requests for the same thread and code merge, keeping the earlier time: one due in 500 ms and
// asked for again with 200 goes out after 200, while asking with 800 changes nothing.
void RlPostServiceLater(DWORD thread, WORD subCode, unsigned ms)
{
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(ms);
    const std::lock_guard hold(g_later.lock);
    if (!g_later.worker.joinable()) {
        g_later.stopping = false;
        g_later.worker = std::thread([] {
            pthread_setname_np(pthread_self(), "orbi-later");
            g_later.Run();
        });
    }
    for (Post& p : g_later.posts)
        if (p.thread == thread && p.subCode == subCode) {
            p.due = std::min(p.due, due);
            g_later.wake.notify_one();
            return;
        }
    g_later.posts.push_back({thread, subCode, due});
    g_later.wake.notify_one();
}

// Sends every waiting post on the calling thread, in list order rather than by due time. The
// worker, on its next wake, finds the list empty and waits.
void RlPostLaterNow()
{
    std::vector<Post> due;
    {
        const std::lock_guard hold(g_later.lock);
        due.swap(g_later.posts);
    }
    for (const Post& p : due)
        PostThreadMessage(p.thread, kx::WM_KX_SERVICE, p.subCode, 0);
}

// Drops the posts still waiting and ends both threads. Each join happens outside the lock, which
// the worker needs to see the flag and leave. Moving the handle out lets a later request start a
// new thread.
void RlStopLaterPosts()
{
    std::thread worker;
    {
        const std::lock_guard hold(g_later.lock);
        g_later.stopping = true;
        g_later.posts.clear();
        worker = std::move(g_later.worker);
        g_later.wake.notify_one();
    }
    if (worker.joinable())
        worker.join();

    {
        const std::lock_guard hold(g_registry.lock);
        g_registry.stopping = true;
        g_registry.armed = false;
        worker = std::move(g_registry.worker);
        g_registry.wake.notify_one();
        // The condition variable reaches the worker only while nothing is armed; in the poll, only
        // this write wakes it.
        if (g_registry.stop >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(g_registry.stop, &one, sizeof one);
        }
    }
    if (worker.joinable())
        worker.join();
    // The descriptors are closed only after the join, since the worker may be polling them until
    // then.
    const std::lock_guard hold(g_registry.lock);
    if (g_registry.feed >= 0)
        close(g_registry.feed);
    if (g_registry.stop >= 0)
        close(g_registry.stop);
    g_registry.feed = g_registry.stop = -1;
    g_registry.opened = false;
}

}  // namespace orbi::rl
