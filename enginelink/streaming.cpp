// The server's streaming service behind KXCMD_SERVICE_STREAMS (rl_seams.h): one run, then,
// while streaming is active and no download or free is pending, the next one: at once when
// the run left work, else when the engine asks for stream data (the block's stream work word
// moves: the station wakes it after each render that asked), with never more than one such
// message waiting.
#include "enginelink/rl_streaming.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "enginelink/rl_capture.h"
#include "enginelink/rl_instruments.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "enginelink/stream_service.h"
#include "platform/base/shared_lock.h"
#include "platform/ipc/ipc.h"
#include "platform/riff/riff.h"
#include "shared/kx_requests.h"

namespace orbi::rl {

namespace {

// Where the server's rings, files and descriptors are: the wave memory manager's stream
// buffers and the loader's open files and descriptors.
class ServerSources final : public RlStreamSources {
public:
    Ring RingOf(unsigned voice) const override
    {
        const link::RlWaveManager* memory = RlWaveMemory();
        if (!memory || !memory->streamBuffersMade())
            return {};
        return {memory->VoiceRing(voice).user, memory->ringBytes()};
    }
    int FileOf(std::uint32_t token) const override
    {
        const link::RlInstrumentLoader* loader = RlLoader();
        return loader ? mmioDescriptor(loader->File(token)) : -1;
    }
    bool IsDeck(ServerAddr deck) const override
    {
        const link::RlInstrumentLoader* loader = RlLoader();
        return loader && loader->IsDeck(deck);
    }
};

ServerSources g_sources;
std::unique_ptr<RlStreamService> g_service;  // the message-server thread
// What brings the next run: nothing, a KXCMD_SERVICE_STREAMS message already posted, or the
// waiter armed to post one when the engine asks for stream data.
enum class Next { None, Posted, Waiting };
Next g_next = Next::None;  // the message-server thread

std::atomic<std::uint32_t>* StreamWorkWord(tagKXGlobal_Objs& block)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::atomic<std::uint32_t>*>(&block.streamWork);
}

// The thread that waits on the stream work word for the service and posts its next run when
// the word moves from the value read before the last run.
class WorkWaiter {
public:
    void Arm(DWORD thread, std::atomic<std::uint32_t>* word, std::uint32_t seen)
    {
        std::lock_guard hold(m_lock);
        if (!m_worker.joinable()) {
            m_stopping = false;
            m_worker = std::thread([this] { Run(); });
        }
        m_thread = thread;
        m_word = word;
        m_seen = seen;
        m_armed = true;
        m_change.notify_one();
        if (m_waitingOn)
            FutexWake(m_waitingOn, INT_MAX);  // asleep on an older value: look again
    }

    // Cancels an armed wait: true when it had not posted yet (it will not now).
    bool Disarm()
    {
        std::lock_guard hold(m_lock);
        const bool was = m_armed;
        m_armed = false;
        return was;
    }

    // The rig that renders faster than the clock: the post that is due, now, on this thread.
    void PostIfDue()
    {
        std::lock_guard hold(m_lock);
        if (m_armed && m_word->load(std::memory_order_acquire) != m_seen)
            PostLocked();
    }

    void Stop()
    {
        std::unique_lock hold(m_lock);
        if (!m_worker.joinable())
            return;
        m_stopping = true;
        m_change.notify_one();
        // Woken until it has seen the stop (a wake may come just before its wait begins).
        while (!m_ended) {
            if (m_waitingOn)
                FutexWake(m_waitingOn, INT_MAX);
            m_change.wait_for(hold, std::chrono::milliseconds(5));
        }
        hold.unlock();
        m_worker.join();
        hold.lock();
        m_ended = false;
        m_armed = false;
        m_word = nullptr;
    }

private:
    void Run()
    {
        pthread_setname_np(pthread_self(), "orbi-streams");
        std::unique_lock hold(m_lock);
        while (!m_stopping) {
            if (!m_armed) {
                m_change.wait(hold);
                continue;
            }
            std::atomic<std::uint32_t>* word = m_word;
            const std::uint32_t seen = m_seen;
            m_waitingOn = word;
            hold.unlock();
            if (word->load(std::memory_order_acquire) == seen)
                FutexWait(word, seen, -1);
            hold.lock();
            m_waitingOn = nullptr;
            if (!m_stopping && m_armed && m_word->load(std::memory_order_acquire) != m_seen)
                PostLocked();
        }
        m_ended = true;
        m_change.notify_all();
    }

    void PostLocked()
    {
        m_armed = false;
        PostThreadMessage(m_thread, kx::WM_KX_SERVICE, kx::KXCMD_SERVICE_STREAMS, 0);
    }

    std::mutex m_lock;
    std::condition_variable m_change;
    std::thread m_worker;
    bool m_armed = false, m_stopping = false, m_ended = false;
    DWORD m_thread = 0;
    std::atomic<std::uint32_t>* m_word = nullptr;
    std::atomic<std::uint32_t>* m_waitingOn = nullptr;  // the word the worker may be asleep on
    std::uint32_t m_seen = 0;
};

WorkWaiter g_waiter;

}  // namespace

void RlServiceStreams()
{
    RlServer* server = RlTheServer();
    tagKXGlobal_Objs* block = server ? RlMappedBlock() : nullptr;
    Arena* arena = block ? RlMappedArena() : nullptr;
    if (!arena)
        return;
    if (!g_service || &g_service->block() != block)
        g_service = std::make_unique<RlStreamService>(*arena, *block, g_sources);
    // Read before the run: a request the engine makes during the run moves the word past it.
    std::atomic<std::uint32_t>* word = StreamWorkWord(*block);
    const std::uint32_t seen = word->load(std::memory_order_acquire);
    const bool again = g_service->Run(&RlCaptureTick);
    // A capture writer ticks at least once per run, and its runs go on back to back while it
    // is open, streaming or not: behind, it drains what the engine wrote without waiting.
    RlCaptureTick();
    if ((!again && !RlCaptureRunning()) || g_next == Next::Posted)
        return;
    // Work left (or a capture, whose writer ticks with the runs) keeps the runs back to back,
    // even when the waiter was armed by an earlier run: a capture started on an idle engine
    // would else wait for a stream request that may never come.
    // Else the next run waits for the engine's next request, so a server with a port open
    // and no note sleeps; without stream buffers (no instrument loaded yet) there is nothing
    // to serve until a download or a capture start runs the service again.
    if (g_service->MoreWork() || RlCaptureRunning()) {
        if (g_next == Next::Waiting && !g_waiter.Disarm()) {
            g_next = Next::Posted;  // the waiter's message is on its way
            return;
        }
        if (!PostThreadMessage(server->thread, kx::WM_KX_SERVICE, kx::KXCMD_SERVICE_STREAMS, 0)) {
            g_next = Next::None;
            return;
        }
        g_next = Next::Posted;
    } else {
        if (g_next == Next::Waiting)
            return;
        const link::RlWaveManager* memory = RlWaveMemory();
        if (!memory || !memory->streamBuffersMade())
            return;
        g_waiter.Arm(server->thread, word, seen);
        g_next = Next::Waiting;
    }
}

void RlPostStreamWorkNow() { g_waiter.PostIfDue(); }

void RlServiceStreamsPosted()
{
    g_next = Next::None;
    RlServiceStreams();
}

void RlStopStreaming()
{
    g_waiter.Stop();
    g_service.reset();
    g_next = Next::None;
}

const RlStreamService* RlTheStreamService() { return g_service.get(); }

}  // namespace orbi::rl
