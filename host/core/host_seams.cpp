/*
 * Builds and asks the host's message boxes, and carries calls from other threads to the
 * user-interface thread. Post and Call put a function into a shared item and queue it; Pump takes
 * the items in order, runs them outside the lock and marks them done, which releases a thread
 * waiting in Call. One mutex guards the queue, the item states and the wake-up hook, and one
 * condition variable signals both new and finished items.
 */
#include "host/core/host_seams.h"

#include <chrono>

#include "host/core/strings/host_strings.h"

namespace orbi::host {

HostPrompt MakePrompt(UINT stringId, std::string text, UINT style, UINT helpId)
{
    HostPrompt p;
    p.stringId = stringId;
    p.text = std::move(text);
    p.caption = HostString(IDS_APP_CAPTION);
    p.style = style;
    p.helpId = helpId;
    return p;
}

int AskUser(CPromptSeam* seam, const HostPrompt& prompt)
{
    if (seam)
        return seam->Ask(prompt);
    return orbi::UserPrompt(prompt.text, prompt.caption, prompt.style);
}

// A queued call: pending until the user-interface thread takes it; a waiter that gave up
// marks it abandoned, and an abandoned call is dropped unrun.
struct CUiCalls::Item {
    std::function<void()> call;
    enum State { kPending, kRunning, kDone, kAbandoned } state = kPending;
};

CUiCalls::CUiCalls() : m_uiThread(std::this_thread::get_id()) {}

CUiCalls::~CUiCalls() = default;

void CUiCalls::SetWakeup(std::function<void()> wakeup)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_wakeup = std::move(wakeup);
}

void CUiCalls::Queue(std::shared_ptr<Item> item)
{
    // The hook is copied under the lock but called after its release: m_lock is not recursive, so
    // a hook that posts or pumps would otherwise deadlock.
    std::function<void()> wakeup;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_items.push_back(std::move(item));
        wakeup = m_wakeup;
    }
    m_changed.notify_all();
    if (wakeup)
        wakeup();
}

void CUiCalls::Post(std::function<void()> call)
{
    auto item = std::make_shared<Item>();
    item->call = std::move(call);
    Queue(std::move(item));
}

bool CUiCalls::Call(std::function<void()> call, int timeoutMs)
{
    // Waiting here would block the very thread that has to pump. The direct call overtakes calls
    // already queued, and its exceptions reach the caller, unlike those in Pump.
    if (OnUiThread()) {
        call();
        return true;
    }
    auto item = std::make_shared<Item>();
    item->call = std::move(call);
    Queue(item);
    std::unique_lock<std::mutex> hold(m_lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    m_changed.wait_until(hold, until, [&] { return item->state == Item::kDone; });
    if (item->state == Item::kDone)
        return true;
    // A running call can't be withdrawn, so false may be returned while it is still going on.
    if (item->state == Item::kPending)
        item->state = Item::kAbandoned;
    return false;
}

int CUiCalls::Pump()
{
    int ran = 0;
    for (;;) {
        std::shared_ptr<Item> item;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            while (!m_items.empty() && m_items.front()->state == Item::kAbandoned)
                m_items.pop_front();
            if (m_items.empty())
                return ran;
            item = std::move(m_items.front());
            m_items.pop_front();
            // Set under the same lock as the removal, so a waiter that times out now can't mark
            // the item abandoned.
            item->state = Item::kRunning;
        }
        try {
            item->call();
        } catch (...) {
            // A failed call still counts as run: its waiter must not wait for it.
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            item->state = Item::kDone;
            // The captures are destroyed before the waiter can get the lock and return from Call.
            item->call = nullptr;
        }
        m_changed.notify_all();
        ++ran;
    }
}

bool CUiCalls::PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    // With 50 ms and no calls, the waits last about 20, 20 and 10 ms. A timeout of zero still
    // pumps and checks once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Pump();
        if (done())
            return true;
        std::unique_lock<std::mutex> hold(m_lock);
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // Wakes for a new call; the bound also rechecks `done` for changes made elsewhere.
        m_changed.wait_until(hold, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                             [&] { return !m_items.empty(); });
    }
}

}  // namespace orbi::host
