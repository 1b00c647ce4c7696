// The delayed service posts (rl_later.h): one helper thread sleeping until the earliest due
// post, or until a new one or the stop wakes it.
#include "enginelink/rl_later.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/ipc/ipc.h"
#include "shared/kx_requests.h"

namespace orbi::rl {
namespace {

using Clock = std::chrono::steady_clock;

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
            if (Clock::now() < first) {
                wake.wait_until(hold, first);
                continue;
            }
            std::vector<Post> due;
            const Clock::time_point now = Clock::now();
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

Later g_later;

}  // namespace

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
}

}  // namespace orbi::rl
