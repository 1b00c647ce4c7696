// Askers of downloads: who asked, the watch on their end, and the freeing after it.
#include "enginelink/rl_askers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "enginelink/rl_later.h"
#include "enginelink/rl_instruments.h"
#include "enginelink/rl_log.h"
#include "enginelink/rl_loopback.h"
#include "enginelink/rl_state.h"
#include "platform/base/shared_lock.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_block.h"
#include "shared/kx_requests.h"

namespace orbi::rl {
namespace {

// While an open port keeps instruments of ended askers, the looks come at growing intervals:
// a killed client's ports are closed for it soon (but later on a loaded machine), a living
// client's port whenever it is closed.
constexpr unsigned kLookAgainFirstMs = 250;
constexpr unsigned kLookAgainMostMs = 8000;

// The process a thread belongs to, 0 when the thread does not exist.
pid_t ProcessOfThread(pid_t tid)
{
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Tgid:", 0) == 0)
            return static_cast<pid_t>(std::stol(line.substr(5)));
    return 0;
}

bool Alive(const link::RlClientId& a) { return a.start != 0 && RlProcessStart(static_cast<pid_t>(a.pid)) == a.start; }

DWORD ServerThread()
{
    const RlServer* server = RlTheServer();
    return server ? server->thread : 0;
}

// One thread waits on the askers' process descriptors and tells the server thread when one
// ends; it sleeps otherwise.
class AskerWatch {
public:
    ~AskerWatch() { Stop(); }

    void Watch(const std::vector<link::RlClientId>& askers, DWORD server)
    {
        bool ended = false;
        {
            std::lock_guard lock(m_lock);
            m_server = server;
            for (const link::RlClientId& a : askers) {
                if (m_watched.count(a))
                    continue;
                const int fd = a.start ? static_cast<int>(::syscall(SYS_pidfd_open, a.pid, 0)) : -1;
                if (fd < 0 || !Alive(a)) {
                    if (fd >= 0)
                        ::close(fd);
                    ended = true;  // ended already: no watch, a look now
                    continue;
                }
                m_watched[a] = fd;
            }
            if (m_wake < 0)
                m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (!m_thread.joinable() && m_wake >= 0)
                m_thread = std::thread([this] { Run(); });
        }
        Wake();
        if (ended)
            PostThreadMessage(server, kx::WM_KX_SERVICE, kx::KXCMD_SERVICE_ASKERS, 0);
    }

    void Stop()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        Wake();
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard lock(m_lock);
        for (auto& [a, fd] : m_watched)
            ::close(fd);
        m_watched.clear();
        if (m_wake >= 0)
            ::close(m_wake);
        m_wake = -1;
        m_stopping = false;
    }

private:
    void Wake()
    {
        if (m_wake >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        }
    }

    void Run()
    {
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<link::RlClientId> who;
            {
                std::lock_guard lock(m_lock);
                if (m_stopping)
                    return;
                fds.push_back({m_wake, POLLIN, 0});
                for (const auto& [a, fd] : m_watched) {
                    fds.push_back({fd, POLLIN, 0});
                    who.push_back(a);
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
            }
            bool ended = false;
            DWORD server = 0;
            {
                std::lock_guard lock(m_lock);
                for (std::size_t i = 1; i < fds.size(); ++i)
                    if (fds[i].revents) {
                        auto it = m_watched.find(who[i - 1]);
                        if (it != m_watched.end()) {
                            ::close(it->second);
                            m_watched.erase(it);
                        }
                        ended = true;
                    }
                server = m_server;
            }
            if (ended)
                PostThreadMessage(server, kx::WM_KX_SERVICE, kx::KXCMD_SERVICE_ASKERS, 0);
        }
    }

    std::mutex m_lock;
    std::map<link::RlClientId, int> m_watched;
    DWORD m_server = 0;
    int m_wake = -1;
    bool m_stopping = false;
    std::thread m_thread;
};

AskerWatch& Watch()
{
    static AskerWatch* const watch = new AskerWatch;  // never destroyed: the stop ends its thread
    return *watch;
}

unsigned g_lookAgainMs = kLookAgainFirstMs;  // server thread only

}  // namespace

link::RlClientId RlLockHolder(const Arena& arena, unsigned lock)
{
    const pid_t tid = static_cast<pid_t>(arena.control().lock[lock].load() & kSharedLockHolder);
    if (tid == 0)
        return {};
    const pid_t pid = ProcessOfThread(tid);
    if (pid == getpid())
        return {};  // the server's own command (or the engine's for its outside client)
    if (pid == 0)
        return {static_cast<std::uint32_t>(tid), 0};  // ended while its command waited
    return {static_cast<std::uint32_t>(pid), RlProcessStart(pid)};
}

link::RlClientId RlMailboxAsker(const Arena& arena) { return RlLockHolder(arena, kx::kKxMutexMailbox); }

bool RlClientAlive(const link::RlClientId& client) { return Alive(client); }

void RlWatchClients(const std::vector<link::RlClientId>& clients) { Watch().Watch(clients, ServerThread()); }

void RlWatchAskers()
{
    if (link::RlDownloader* d = RlDownloads())
        Watch().Watch(d->Askers(), ServerThread());
}

void RlServiceAskers()
{
    // The loopback closes its ports on its own thread: what they kept goes at a later look.
    RlLoopClientsEnded();
    link::RlDownloader* d = RlDownloads();
    if (!d)
        return;
    unsigned waiting = 0;
    const unsigned freed = d->FreeOrphans(Alive, waiting);
    if (freed)
        RlLogPrintf("Information: freed %u instruments whose downloading clients have ended.\r\n", freed);
    if (waiting == 0) {
        g_lookAgainMs = kLookAgainFirstMs;
        return;
    }
    RlPostServiceLater(ServerThread(), static_cast<WORD>(kx::KXCMD_SERVICE_ASKERS), g_lookAgainMs);
    g_lookAgainMs = std::min(2 * g_lookAgainMs, kLookAgainMostMs);
}

void RlStopAskerWatch() { Watch().Stop(); }

}  // namespace orbi::rl
