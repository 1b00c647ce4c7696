// The single-instance lock and its request socket.
#include "platform/ipc/ipc.h"

#include <cstring>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace orbi::ipc {
namespace {

// AcceptRequests serves peers one after another, so a silent peer holds up the others for this
// long.
constexpr int kPeerSendWaitMs = 1000;  // a connected peer's time to send its request

// False when the path and its closing zero do not fit into sun_path; a cut path would name a
// different socket.
bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Uses the monotonic clock, so setting the system time does not stretch or shorten a wait. 2 s and
// 5,000,000 ns give 2005.
long long NowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads until the peer shuts its side down, at most `limit` bytes, within `waitMs` in all.
// False on a timeout, an error or more than `limit` bytes.
bool ReadAll(int fd, std::size_t limit, int waitMs, std::string& out)
{
    out.clear();
    const long long end = NowMs() + waitMs;
    char buffer[1024];
    for (;;) {
        // The time left is worked out anew on each round from one fixed end, so a peer that sends
        // byte by byte cannot extend the wait.
        const long long left = end - NowMs();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1)
            return false;
        // poll can report data that recv then does not find; MSG_DONTWAIT turns that into another
        // round instead of a block past the deadline.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        // Tested before appending, so `out` never grows past `limit`; exactly `limit` bytes are
        // still accepted.
        if (out.size() + static_cast<std::size_t>(n) > limit)
            return false;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a peer that has gone an
// error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends the request to the running instance and waits (bounded) for its whole answer.
bool SendRequest(const std::string& socketPath, const std::string& request, std::string& answer,
                 int waitMs = kInstanceAnswerWaitMs)
{
    sockaddr_un address;
    if (request.size() > kInstanceRequestMax || !FillAddress(socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Shutting down the sending side is what ends the other side's ReadAll; without it the request
    // would run into the timeout there. The answer can still come back on the same socket.
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              SendAll(fd, request) && ::shutdown(fd, SHUT_WR) == 0;
    // The running instance answers once it took the request and closes.
    ok = ok && ReadAll(fd, kInstanceRequestMax, waitMs, answer) && !answer.empty();
    ::close(fd);
    // An empty answer counts as failure. After a timeout `answer` may hold the part that had
    // arrived.
    return ok;
}

}  // namespace

std::unique_ptr<CInstanceLock> CInstanceLock::Acquire(const std::string& name, Outcome* outcome)
{
    std::string answer;
    auto lock = Acquire(name, kActivateRequest, outcome, &answer);
    // "ok" is what TakeActivateRequests sends, so with any other answer the instance runs but did
    // not activate. With a null `outcome` there is nothing to correct.
    if (outcome && *outcome == Outcome::Activated && answer != "ok")
        *outcome = Outcome::Busy;
    return lock;
}

// The file lock alone decides who is first; the socket only carries requests. A lock object is
// returned only with Outcome::First, and the other outcomes give null.
std::unique_ptr<CInstanceLock> CInstanceLock::Acquire(const std::string& name, const std::string& request,
                                                      Outcome* outcome, std::string* answer)
{
    Outcome dummy;
    Outcome& out = outcome ? *outcome : dummy;
    out = Outcome::Failed;
    const std::string runtime = RuntimeDirectory();
    if (runtime.empty())
        return nullptr;
    const std::string lockPath = PathJoin(runtime, name + ".lock");
    const std::string socketPath = PathJoin(runtime, name + ".sock");
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
    // lock after this process ended. O_NOFOLLOW makes the open fail if the last part of the path
    // is a link.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return nullptr;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        std::string reply;
        // With an empty request no connection is tried and the outcome is Busy.
        out = !request.empty() && SendRequest(socketPath, request, reply) ? Outcome::Activated : Outcome::Busy;
        if (answer)
            *answer = reply;
        return nullptr;
    }
    // This process is the instance: a socket left by a run that died goes first.
    std::unique_ptr<CInstanceLock> self(new CInstanceLock);
    // From here the object owns the descriptor, and its destructor releases the lock.
    self->m_lock = lock;
    self->m_socketPath = socketPath;
    ::unlink(socketPath.c_str());
    sockaddr_un address;
    // Non-blocking, because AcceptRequests takes connections until none is waiting. The old socket
    // file had to go first, as bind fails on an existing path, and only the holder of the lock may
    // delete it.
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd >= 0 && FillAddress(socketPath, address) &&
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listenFd, 8) == 0) {
        ::chmod(socketPath.c_str(), 0600);
        self->m_listen = listenFd;
    } else if (listenFd >= 0) {
        ::close(listenFd);
    }
    // Still First when the socket could not be set up: m_listen then stays negative and
    // AcceptRequests returns 0.
    out = Outcome::First;
    return self;
}

// Does not touch the lock. `answer` is cleared first so that an early failure leaves no old text
// in it.
bool CInstanceLock::Send(const std::string& name, const std::string& request, std::string& answer, int waitMs)
{
    answer.clear();
    const std::string runtime = RuntimeDirectory();
    return !runtime.empty() && SendRequest(PathJoin(runtime, name + ".sock"), request, answer, waitMs);
}

// Looks for the socket file without connecting, so true does not prove that a process will answer.
bool CInstanceLock::Listens(const std::string& name)
{
    const std::string runtime = RuntimeDirectory();
    struct stat st {};
    return !runtime.empty() && ::stat(PathJoin(runtime, name + ".sock").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

CInstanceLock::~CInstanceLock()
{
    // The socket file goes while the lock is still held; after the lock is dropped, a new instance
    // could have its own socket at this path. The lock file itself stays.
    if (m_listen >= 0) {
        ::close(m_listen);
        ::unlink(m_socketPath.c_str());
    }
    if (m_lock >= 0)
        ::close(m_lock);  // drops the lock
}

// The source is left with -1, so exactly one object closes the descriptor.
CInstanceRequest::CInstanceRequest(CInstanceRequest&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_text(std::move(other.m_text))
{
}

CInstanceRequest& CInstanceRequest::operator=(CInstanceRequest&& other) noexcept
{
    // Without this test, assigning an object to itself would close the connection it holds.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_text = std::move(other.m_text);
    }
    return *this;
}

CInstanceRequest::~CInstanceRequest()
{
    // A request dropped without an answer ends the connection, which SendRequest at the other end
    // reports as a failure.
    if (m_fd >= 0)
        ::close(m_fd);
}

// Works once: the peer reads until the connection closes, so it is closed right after sending and
// a second call returns false. An empty answer sends nothing but still returns true.
bool CInstanceRequest::Answer(const std::string& answer)
{
    if (m_fd < 0)
        return false;
    const bool sent = answer.empty() || SendAll(m_fd, answer);
    ::close(m_fd);
    m_fd = -1;
    return sent;
}

// Each connection accepted goes either to `take` or is closed here. `take` owns the request and
// may keep it to answer later.
int CInstanceLock::AcceptRequests(const std::function<void(CInstanceRequest request)>& take)
{
    if (m_listen < 0)
        return 0;
    int count = 0;
    for (;;) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // Only this user's processes may ask.
        ucred peer{};
        socklen_t len = sizeof peer;
        std::string request;
        // The user id comes from the kernel, not from the peer's data, and is tested before a
        // single byte is read.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid() &&
            ReadAll(fd, kInstanceRequestMax, kPeerSendWaitMs, request)) {
            take(CInstanceRequest(fd, std::move(request)));
            ++count;
        } else {
            ::close(fd);
        }
    }
    return count;
}

// `serve` runs while the peer waits, so it must finish within the peer's waiting time. The count
// includes requests whose answer could not be sent.
int CInstanceLock::TakeRequests(const std::function<std::string(const std::string& request)>& serve)
{
    return AcceptRequests([&serve](CInstanceRequest request) { request.Answer(serve(request.Text())); });
}

int CInstanceLock::TakeActivateRequests()
{
    int activations = 0;
    TakeRequests([&activations](const std::string& request) -> std::string {
        // An unknown request gets an empty answer, so its sender sees a failure, and it is left
        // out of the number returned.
        if (request != kActivateRequest)
            return std::string();
        ++activations;
        return "ok";
    });
    return activations;
}

}  // namespace orbi::ipc
