// The host's socket: wire format, server side (one thread per connection) and client side.
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/base/waits_end.h"
#include "platform/khost/internal.h"

#ifndef SO_PEERPIDFD
// Covers headers that lack the option's name. Where the running kernel doesn't know the option
// either, getsockopt fails and PeerPidfd falls back to pidfd_open.
#define SO_PEERPIDFD 77
#endif

namespace orbi::kh::detail {

// --- Wire format ----------------------------------------------------------------------------
namespace wire {

// The length counts the whole frame, this header included, because CheckHeader compares it with
// the number of bytes received. Callers therefore build the body first, or know its size, before
// they make the header.
Header MakeHeader(Kind kind, std::size_t length)
{
    return Header{kMagic, kind, 0, static_cast<std::uint32_t>(length)};
}

// A frame passes only when its magic, kind and stated length all agree with what arrived.
// `minimum` is the size of the fixed struct the caller will copy out next, so a true result makes
// that copy stay within the bytes. Variable parts behind the struct still have to be checked by
// the caller.
bool CheckHeader(std::span<const std::byte> bytes, Kind kind, std::size_t minimum)
{
    // The header's own size is tested apart from `minimum`, so the copy below stays in bounds even
    // if a caller passes a smaller minimum.
    if (bytes.size() < sizeof(Header) || bytes.size() < minimum)
        return false;
    Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h.magic == kMagic && h.kind == kind && h.length == bytes.size();
}

namespace {
// Copies the value out instead of casting the pointer, since a position within a byte buffer need
// not be aligned for T. It does no bounds check: the caller must have established that offset +
// sizeof(T) lies within the bytes.
template <typename T>
T ReadAt(std::span<const std::byte> bytes, std::size_t offset)
{
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

void Append(std::vector<std::byte>& out, const void* p, std::size_t n)
{
    auto* b = static_cast<const std::byte*>(p);
    out.insert(out.end(), b, b + n);
}
}  // namespace

// The layout is the fixed head, refCount entries, the input bytes, the output bytes, then the data
// of each entry in entry order. Bytes of a buffer marked bad are left out, though its length is
// still stated. On false, `out` may be partly filled and must not be used. RemoteFile::Control
// writes the same layout, so the two must change together.
bool DecodeIoctl(std::span<const std::byte> frame, DecodedIoctl& out)
{
    if (!CheckHeader(frame, Ioctl, sizeof(IoctlFrame)))
        return false;
    auto head = ReadAt<IoctlFrame>(frame, 0);
    // Limiting refCount first bounds the loop and the table size below. Unknown flag bits are
    // refused rather than ignored.
    if (head.refCount > kMaxCallerBuffers || (head.flags & ~(kInputBad | kOutputBad)))
        return false;
    std::size_t at = sizeof(IoctlFrame);
    // The table must fit before any entry is read. The sum is made in 64 bits so that a product or
    // sum of 32-bit fields can't wrap to a small number.
    std::uint64_t need = at + std::uint64_t(head.refCount) * sizeof(RefEntry);
    if (need > frame.size())
        return false;
    bool inputBad = head.flags & kInputBad, outputBad = head.flags & kOutputBad;
    // `need` is what the frame must hold, `declared` what the host must allocate. For input 16,
    // output 32, a good entry of 8 and a bad one of 100, need grows by 16 + 32 + 8 = 56 beyond
    // head and table, while declared is 16 + 32 + 8 + 100 = 156.
    need += (inputBad ? 0 : std::uint64_t(head.inputLength)) + (outputBad ? 0 : std::uint64_t(head.outputLength));
    // What the host will hold for the request, unreadable buffers included, stays bounded.
    std::uint64_t declared = std::uint64_t(head.inputLength) + head.outputLength;
    out = DecodedIoctl{};
    out.code = head.code;
    out.outputLength = head.outputLength;
    std::uint32_t slotsUsed = 0;
    for (std::uint32_t i = 0; i < head.refCount; ++i) {
        // An entry's address must be the start of a slot: base + k * stride. The lower bound is
        // tested first, because the subtraction after it is unsigned and would wrap for an address
        // below the base.
        auto r = ReadAt<RefEntry>(frame, at + i * sizeof(RefEntry));
        if (r.address < kCallerBufferBase || (r.address - kCallerBufferBase) % kCallerBufferStride != 0 ||
            r.length > kCallerBufferStride || (r.flags & ~(kRefOut | kRefBad)))
            return false;
        std::uint32_t slot = (r.address - kCallerBufferBase) / kCallerBufferStride;
        // Each slot may be named once, tracked as one bit per slot. An address of base + 2 *
        // stride gives slot 2 and bit 4; a second entry with that address finds the bit set and
        // fails the frame, as two buffers would otherwise share one address. The slot's range is
        // tested before the shift uses it.
        if (slot >= kMaxCallerBuffers || (slotsUsed & (1u << slot)))
            return false;
        slotsUsed |= 1u << slot;
        if (!(r.flags & kRefBad))
            need += r.length;
        // Tested on each turn, before the resize below, so that a small frame with large bad
        // lengths can't make the host allocate beyond the limit on the way to being refused.
        declared += r.length;
        if (declared > kMaxRemoteRequestBytes)
            return false;
        out.buffers.refs.push_back({r.address, {}, (r.flags & kRefOut) != 0, (r.flags & kRefBad) != 0});
        out.buffers.refs.back().data.resize(r.length);
    }
    // The size must match exactly: too few bytes would make the copies below run past the frame,
    // and extra bytes mean the two sides disagree on the layout. The second test also covers a
    // frame without entries, where the loop never looked at the total.
    if (need != frame.size() || declared > kMaxRemoteRequestBytes)
        return false;
    at += head.refCount * sizeof(RefEntry);
    out.buffers.inputBad = inputBad;
    out.buffers.outputBad = outputBad;
    // Both are given their stated length even when marked bad, so the length survives although no
    // bytes came for them.
    out.buffers.input.resize(head.inputLength);
    out.buffers.output.resize(head.outputLength);
    // Moves `at` along by the size of the vector it fills, so the calls below must stay in the
    // order of the layout. Bad buffers are skipped entirely and don't advance it, since they have
    // no bytes in the frame.
    auto take = [&](std::vector<std::byte>& into) {
        if (!into.empty())
            std::memcpy(into.data(), frame.data() + at, into.size());
        at += into.size();
    };
    if (!inputBad)
        take(out.buffers.input);
    if (!outputBad)
        take(out.buffers.output);
    for (auto& r : out.buffers.refs)
        if (!r.bad)
            take(r.data);
    return true;
}

// The reply holds the head, whatever output the request left, then the data of the entries that
// are both out and not bad. Only the output's length is sent: the client knows its own entries and
// works out the rest from them, so this condition must stay the same as the one in
// RemoteFile::Control.
std::vector<std::byte> EncodeIoctlReply(const IoResult& result, const IoBuffers& buffers)
{
    // Room for the head is kept at the front and filled in last, when the full length is known.
    std::vector<std::byte> frame(sizeof(IoctlReplyFrame));
    Append(frame, buffers.output.data(), buffers.output.size());
    for (auto& r : buffers.refs)
        if (r.out && !r.bad)
            Append(frame, r.data.data(), r.data.size());
    IoctlReplyFrame head{MakeHeader(IoctlReply, frame.size()), result.status, result.information,
                         static_cast<std::uint32_t>(buffers.output.size())};
    std::memcpy(frame.data(), &head, sizeof head);
    return frame;
}

// The three texts follow the head back to back without terminators; only their lengths separate
// them. With lengths 3, 5 and 7 they start at 0, 3 and 8 after the head, and the frame must end at
// 15.
bool DecodeService(std::span<const std::byte> frame, ServiceRequest& out)
{
    if (!CheckHeader(frame, Service, sizeof(ServiceFrame)))
        return false;
    auto head = ReadAt<ServiceFrame>(frame, 0);
    // RemoteServices::Call applies the same limit before it sends. If they drift apart, a request
    // the client lets through would cost it the connection, as Serve drops a caller whose frame
    // doesn't decode.
    constexpr std::uint32_t kMaxText = 1024;
    if (head.nameLength > kMaxText || head.displayLength > kMaxText || head.pathLength > kMaxText ||
        sizeof(ServiceFrame) + head.nameLength + head.displayLength + head.pathLength != frame.size())
        return false;
    auto text = [&](std::size_t at, std::uint32_t n) {
        return std::string(reinterpret_cast<const char*>(frame.data() + at), n);
    };
    out.op = static_cast<ServiceOp>(head.op);
    out.handle = head.handle;
    out.serviceType = head.serviceType;
    out.startType = head.startType;
    out.name = text(sizeof(ServiceFrame), head.nameLength);
    out.displayName = text(sizeof(ServiceFrame) + head.nameLength, head.displayLength);
    out.imagePath = text(sizeof(ServiceFrame) + head.nameLength + head.displayLength, head.pathLength);
    return true;
}

}  // namespace wire

namespace {

// --- Socket helpers ---

bool SendFrame(int fd, const void* p, std::size_t n, int passFd = -1)
{
    // The socket is SOCK_SEQPACKET, so one sendmsg is one frame and the receiver gets its
    // boundaries back; there is no remainder to send after a short count. `passFd` travels as
    // SCM_RIGHTS: the receiver gets a descriptor of its own and this process keeps its copy.
    iovec iov{const_cast<void*>(p), n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // The control bytes are read and written through cmsghdr pointers, so the array needs that
    // type's alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error here; without it the process
        // would get SIGPIPE, whose default action ends it.
        ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(n))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Atomic, since SetClientWaits may change them while other threads connect or wait. A wait already
// under way keeps the value it was started with.
std::atomic<int> g_greetingMs{ClientWaits{}.greetingMs};
constexpr int kConnectRetryMs = 10;  // a host's full queue of connections is looked at again after
std::atomic<int> g_replyMs{ClientWaits{}.replyMs};

// Whether a frame arrives within `ms` (-1: however long it takes), and before the end of
// this process's waits (looked at in slices: it may be set while this waits); `timedOut`
// says it did not.
bool FrameWithin(int fd, int ms, bool* timedOut)
{
    // No polling without a limit: the blocking recv in ReceiveFrame does the waiting. The server
    // uses this for idle connections, and a shutdown of the socket is what wakes it.
    if (ms < 0)
        return true;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Recomputed on every turn, because the end of the waits can move closer while this
        // sleeps. Each poll lasts at most one slice, so such a change is noticed within a slice.
        const auto end = std::min(bound, WaitsEnd());
        const auto left = std::max<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count(), 0);
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, kWaitsEndSliceMs)));
        // Also true when the peer hung up: poll reports that as an event, and the recv that
        // follows sees the end of the stream.
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        // Looked at after the poll, so even a wait with no time left takes one look at the socket,
        // and a frame that is already queued is still received.
        if (left == 0) {
            if (timedOut)
                *timedOut = true;
            return false;
        }
    }
}

// One whole frame; false at end of stream, on error, when the frame is too long, or when
// none came within `ms` (-1: no limit; `timedOut` then says so).
bool ReceiveFrame(int fd, std::vector<std::byte>& buffer, std::size_t& length, int* receivedFd = nullptr, int ms = -1,
                  bool* timedOut = nullptr)
{
    if (!FrameWithin(fd, ms, timedOut))
        return false;
    // The next frame's length first, so the buffer takes what it holds: most frames are a few
    // bytes, and making the largest frame's room for each was most of a request's cost. A
    // frame above the largest is cut to it and refused below.
    ssize_t next;
    // With MSG_PEEK and MSG_TRUNC the call reports the full length of the next frame and leaves it
    // queued. The length stays true for the recvmsg below only if no other thread reads from this
    // socket; on the client, the lock in each file or session sees to that.
    do
        next = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    while (next < 0 && errno == EINTR);
    if (next < 0)
        return false;
    // The lower bound of 1 covers a length of 0, which is what the end of the stream looks like:
    // recvmsg then has a real buffer and its own 0 result ends the function. Because of that, an
    // empty frame can't be told from a closed connection.
    buffer.resize(std::clamp<std::size_t>(static_cast<std::size_t>(next), 1, wire::kMaxFrame));
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    // MSG_CMSG_CLOEXEC sets close-on-exec as the descriptor arrives, leaving no moment in which a
    // fork and exec on another thread could inherit it.
    do
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            int got;
            std::memcpy(&got, CMSG_DATA(c), sizeof got);
            // The caller opts in by passing a variable that holds a negative number. A descriptor
            // nobody asked for still belongs to this process once received, so it is closed here.
            if (receivedFd && *receivedFd < 0)
                *receivedFd = got;
            else
                close(got);
        }
    if (n <= 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
        return false;
    length = static_cast<std::size_t>(n);
    return true;
}

// Linux refuses a SOCK_SEQPACKET message that doesn't fit the send buffer (EMSGSIZE), so the
// buffer has to exceed the largest frame. The kernel may cap the request at a system limit, and
// the results aren't looked at.
void SetBuffers(int fd)
{
    int size = static_cast<int>(2 * wire::kMaxFrame);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool FillAddress(sockaddr_un& addr, const std::string& path) { return UnixSocketAddress(path, &addr); }

// --- Server ---

// A connection is busy while its thread handles a frame, idle while it waits for one, and
// dropped once the host has taken it back to make room; only an idle one can be dropped.
enum ConnectionState : int { kBusy, kIdle, kDropped };

// Shared by the list and the connection's own thread. The thread never closes `fd`; it is closed
// after the join, by ReapConnections or StopServer, so the number can't be reused for something
// else while MakeRoom or StopServer may still call shutdown on it.
struct Connection {
    int fd = -1;
    pid_t pid = 0;
    std::thread thread;
    std::shared_ptr<CallerProcess> process;
    // Set by the thread as its last act: from then on the connection no longer counts against the
    // limits, and the accept thread may join it without a long wait.
    std::atomic<bool> done{false};
    // Starts busy, so a new connection can't be dropped before it has sent its greeting and called
    // GoIdle.
    std::atomic<int> state{kBusy};
    std::atomic<std::int64_t> idleSince{0};  // steady clock, nanoseconds
};

bool GoIdle(Connection& conn)
{
    // The time is stored before the state changes, so whoever sees the connection idle through
    // `state` also sees the time that belongs to it; the relaxed store is enough because the
    // exchange after it publishes it.
    conn.idleSince.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    int expected = kBusy;
    return conn.state.compare_exchange_strong(expected, kIdle);
}

// Races with MakeRoom for the same idle connection. Both use compare-exchange from kIdle, so
// exactly one wins: either the frame is handled, or the connection is dropped and this returns
// false.
bool GoBusy(Connection& conn)
{
    int expected = kIdle;
    return conn.state.compare_exchange_strong(expected, kBusy);
}

// Guards the connection list, the peer check and the hooks. Threads are joined and the peer check
// is called outside it, so neither can hold up other users of the lock.
std::mutex g_serverLock;
int g_listen = -1;
// An eventfd that AcceptLoop polls beside the listening socket; StopServer writes to it to end the
// loop.
int g_wake = -1;
std::thread g_acceptThread;
std::list<std::shared_ptr<Connection>> g_connections;
std::string g_socketPath;
PeerCheck g_peerCheck;
ServerHooks g_hooks;

// Refusals for want of room, logged at the first of a run and counted until one is served again.
struct RefusalRun {
    const char* why;
    std::size_t count = 0;
    // Only the first refusal of a run is logged, so a process that keeps retrying can't flood the
    // log. After 50 refusals in a row there is one line from here and one from Ended with the
    // count 50. The counters have no lock: only Admit uses them, on the accept thread.
    void Refused()
    {
        if (count++ == 0)
            Log("refusing connections: %s", why);
    }
    void Ended()
    {
        if (count)
            Log("refused %zu connection%s: %s", count, count == 1 ? "" : "s", why);
        count = 0;
    }
};
RefusalRun g_full{"as many as the host serves at once are open"};
RefusalRun g_processFull{"their process holds as many as one process may"};
RefusalRun g_noThread{"no thread could be started for them"};

void SendStatus(int fd, wire::Kind kind, NTSTATUS status)
{
    wire::StatusFrame f{wire::MakeHeader(kind, sizeof(wire::StatusFrame)), status};
    SendFrame(fd, &f, sizeof f);
}

// The life of one connection, on its own thread. It sends the greeting with the arena's
// descriptor, then answers one frame at a time in the order received, which is what lets a client
// match replies without request numbers. Leaving the loop for whatever reason leads to the same
// cleanup at the end, so a malformed frame just breaks out.
void Serve(const std::shared_ptr<Connection>& conn)
{
    SetThreadIrql(PASSIVE_LEVEL);
    RequestContext context;
    context.process = conn->process.get();
    Arena* arena = ArenaOrNull();
    wire::HelloFrame hello{wire::MakeHeader(wire::Hello, sizeof(wire::HelloFrame)), wire::kVersion,
                           static_cast<std::uint32_t>(getpid()), arena->size(), arena->id()};
    std::shared_ptr<FileNode> file;
    std::shared_ptr<ServiceSession> services;
    if (SendFrame(conn->fd, &hello, sizeof hello, arena->fd())) {
        std::vector<std::byte> buffer;
        std::size_t n = 0;
        // A frame that arrives as the connection is dropped is not handled.
        while (GoIdle(*conn) && ReceiveFrame(conn->fd, buffer, n) && GoBusy(*conn)) {
            std::span<const std::byte> frame(buffer.data(), n);
            wire::Header h;
            if (n < sizeof h)
                break;
            std::memcpy(&h, frame.data(), sizeof h);
            if (h.kind == wire::Open && wire::CheckHeader(frame, wire::Open, sizeof(wire::OpenFrame))) {
                wire::OpenFrame head;
                std::memcpy(&head, frame.data(), sizeof head);
                // The stated path length must account for the rest of the frame exactly. The limit
                // is the one OpenDevice applies before it connects.
                if (head.pathLength != n - sizeof head || head.pathLength > 1024)
                    break;
                // Stays the answer if a device is already open on this connection; the first one
                // remains open and usable. A failed open leaves `file` null, so the caller may try
                // again.
                NTSTATUS status = STATUS_INVALID_PARAMETER;  // one device per connection
                if (!file) {
                    RequestScope scope(&context);
                    std::string path(reinterpret_cast<const char*>(frame.data() + sizeof head), head.pathLength);
                    file = OpenFile(path, UserMode, &status);
                }
                SendStatus(conn->fd, wire::OpenReply, status);
            } else if (h.kind == wire::Ioctl) {
                wire::DecodedIoctl request;
                if (!wire::DecodeIoctl(frame, request))
                    break;  // a caller that breaks the protocol is dropped
                IoResult result{STATUS_INVALID_HANDLE, 0};
                if (file)
                    result = ExecuteControl(*file, request.code, request.buffers, conn->process.get());
                else
                    request.buffers.output.clear();
                auto reply = wire::EncodeIoctlReply(result, request.buffers);
                if (!SendFrame(conn->fd, reply.data(), reply.size()))
                    break;
            } else if (h.kind == wire::Service) {
                ServiceRequest request;
                if (!wire::DecodeService(frame, request))
                    break;
                // Made at the first service request and kept until the connection ends, so
                // connections that only open a device never create one, and later requests reach
                // the same session.
                if (!services)
                    services = NewServiceSession();
                ServiceReply r = services->Call(request);
                wire::ServiceReplyFrame f{wire::MakeHeader(wire::ServiceReply, sizeof(wire::ServiceReplyFrame)), r.error,
                                          r.handle, static_cast<std::uint32_t>(r.state), r.serviceType};
                if (!SendFrame(conn->fd, &f, sizeof f))
                    break;
            } else {
                break;
            }
        }
    }
    // The caller may have died without closing anything, so the device is closed here on its
    // behalf. It runs under the caller's context, and before DetachProcess gives up the process
    // that context points to.
    if (file) {
        RequestScope scope(&context);
        CloseFile(*file);
    }
    services.reset();
    // Tells the peer at once that the connection is over; the descriptor itself stays open until
    // the thread has been joined.
    shutdown(conn->fd, SHUT_RDWR);
    DetachProcess(conn->process);
    // Must stay last: once this is seen, the connection may be taken off the list, joined and
    // closed.
    conn->done = true;
}

// Takes over the descriptor: it is closed whether or not the status could be sent.
void Refuse(int fd, NTSTATUS status)
{
    SendStatus(fd, wire::Refused, status);
    close(fd);
}

// SO_PEERPIDFD names the very process that connected. The fallback looks the number up again and
// could find a later process with the same pid, which is why Admit checks the process afterwards.
// With -1 the process's end is noticed by the accept loop's periodic look instead of by poll.
int PeerPidfd(int fd, pid_t pid, bool noPidfd)
{
    if (noPidfd)
        return -1;
    int pidfd = -1;
    socklen_t len = sizeof pidfd;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && pidfd >= 0)
        return pidfd;
    long r = syscall(SYS_pidfd_open, pid, 0);
    return r >= 0 ? static_cast<int>(r) : -1;
}

// Makes room for a connection of `pid` when the host serves as many as it may: the
// connection idle the longest of the process holding the most is dropped, when that
// process holds at least two more than `pid`; its caller gets the status of a refused
// connection at its next request. False when there is no room. Under g_serverLock.
bool MakeRoom(pid_t pid, std::size_t open, std::size_t mine)
{
    // Not yet full, so nobody has to give anything up. The counts come from Admit, taken under the
    // same hold of the lock.
    if (open < kMaxConnections)
        return true;
    std::map<pid_t, std::size_t> held;
    for (auto& c : g_connections)
        if (!c->done && c->state.load() != kDropped)
            ++held[c->pid];
    std::size_t most = 0;
    for (auto& [p, count] : held)
        most = std::max(most, count);
    // A gap of two keeps the exchange from reversing the imbalance. With mine = 3 and most = 5,
    // both end at 4. With most = 4 they would merely swap places, and the two processes could go
    // on taking connections from each other. It also refuses a process that itself holds the most.
    if (most < mine + 2)
        return false;
    std::vector<Connection*> idle;
    for (auto& c : g_connections)
        if (!c->done && c->state.load() == kIdle && held[c->pid] == most)
            idle.push_back(c.get());
    std::sort(idle.begin(), idle.end(),
              [](Connection* a, Connection* b) { return a->idleSince.load() < b->idleSince.load(); });
    for (Connection* c : idle) {
        int expected = kIdle;
        if (!c->state.compare_exchange_strong(expected, kDropped))
            continue;  // it took a frame meanwhile
        // The refusal goes first, so the caller finds it whatever it does next; then the
        // connection's thread wakes, finds it dropped and closes it.
        wire::StatusFrame f{wire::MakeHeader(wire::Refused, sizeof(wire::StatusFrame)), STATUS_INSUFFICIENT_RESOURCES};
        (void)send(c->fd, &f, sizeof f, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Wakes the thread blocked in recv. On the client, the next send fails, and
        // RemoteFile::Control then reads the queued refusal.
        shutdown(c->fd, SHUT_RD);
        Log("dropped an idle connection of pid %d (%zu open) to admit pid %d", static_cast<int>(c->pid), most,
            static_cast<int>(pid));
        return true;
    }
    return false;
}

// Starts the connection's thread and lists the connection; false when the thread cannot start.
bool StartServing(const std::shared_ptr<Connection>& conn, const std::function<void()>& beforeThread)
{
    try {
        // Once the thread runs nothing may fail, or a running thread would be left out of the list
        // and never joined. The list node is therefore allocated here, and splice only relinks it
        // without allocating.
        std::list<std::shared_ptr<Connection>> entry{conn};  // allocated before the thread starts
        if (beforeThread)
            beforeThread();
        conn->thread = std::thread(Serve, conn);
        g_connections.splice(g_connections.end(), entry);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Takes ownership of the descriptor: it ends up closed or held by a listed connection. The order
// is credentials, peer check, proof that the process still exists, limits, and only then the
// thread. It runs on the accept thread alone, so the connections counted below can shrink before
// the new one is listed, but not grow.
void Admit(int fd)
{
    // The kernel supplies these values, so they don't depend on anything the peer says about
    // itself.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        close(fd);
        return;
    }
    PeerCheck check;
    ServerHooks hooks;
    {
        std::lock_guard lock(g_serverLock);
        // Copied so that the check runs without the lock; it may take long, or call SetPeerCheck,
        // which takes the same lock.
        check = g_peerCheck;
        hooks = g_hooks;
    }
    // A peer in a pid namespace the host cannot see has no pid here: nothing would tell
    // when it ends, nor keep it apart from other such peers.
    bool admitted = cred.pid > 0 && (check ? check(cred.pid, cred.uid, cred.gid) : cred.uid == geteuid());
    if (!admitted) {
        Log("refused a connection from pid %d, uid %u", static_cast<int>(cred.pid), static_cast<unsigned>(cred.uid));
        Refuse(fd, STATUS_ACCESS_DENIED);
        return;
    }
    int pidfd = PeerPidfd(fd, cred.pid, hooks.noPidfd);
    std::uint64_t startTime = 0;
    // The pid alone could by now belong to another process. The start time read here is passed on
    // to AttachProcess together with the pidfd, to go with the pid.
    if (ReadProcess(cred.pid, &startTime) == ProcessState::Gone || ProcessEnded(cred.pid, pidfd, startTime)) {
        // Gone before it was served: nothing to answer, nothing to keep.
        if (pidfd >= 0)
            close(pidfd);
        close(fd);
        return;
    }
    SetBuffers(fd);
    // Each process may hold a share of the connections; when all are held, the process
    // holding the most makes room for one that holds fewer.
    RefusalRun* full = nullptr;
    {
        std::lock_guard lock(g_serverLock);
        std::size_t open = 0, mine = 0;
        for (auto& c : g_connections)
            if (!c->done && c->state.load() != kDropped) {
                ++open;
                mine += c->pid == cred.pid;
            }
        // The share of one process is tested first: a process at its own limit is refused even
        // when the host has room, and never causes another's connection to be dropped.
        if (mine >= kMaxConnectionsPerProcess)
            full = &g_processFull;
        else if (!MakeRoom(cred.pid, open, mine))
            full = &g_full;
    }
    if (full) {
        full->Refused();
        if (pidfd >= 0)
            close(pidfd);
        Refuse(fd, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    auto conn = std::make_shared<Connection>();
    conn->fd = fd;
    conn->pid = cred.pid;
    // From here on the pidfd is no longer closed in this function; the failure path below gives
    // the process back through DetachProcess instead.
    conn->process = AttachProcess(cred.pid, pidfd, startTime);
    bool started;
    {
        std::lock_guard lock(g_serverLock);
        started = StartServing(conn, hooks.beforeThread);
    }
    if (!started) {
        g_noThread.Refused();
        DetachProcess(conn->process);
        Refuse(fd, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    // One admission ends all three runs, so each logs its total now and the next refusal starts a
    // new run.
    g_full.Ended();
    g_processFull.Ended();
    g_noThread.Ended();
}

// Two steps on purpose: finished connections are moved out under the lock, then joined and closed
// without it.
void ReapConnections()
{
    std::list<std::shared_ptr<Connection>> finished;
    {
        std::lock_guard lock(g_serverLock);
        for (auto it = g_connections.begin(); it != g_connections.end();) {
            if ((*it)->done) {
                finished.push_back(*it);
                it = g_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        c->thread.join();
        close(c->fd);
    }
}

void AcceptLoop()
{
    for (;;) {
        // Rebuilt on every turn because the set of processes changes. The first two places are
        // fixed, as the code below refers to them by index; the pidfds after them become readable
        // when their process ends, which wakes the loop early.
        std::vector<pollfd> fds{{g_listen, POLLIN, 0}, {g_wake, POLLIN, 0}};
        for (int pidfd : ProcessPidfds())
            fds.push_back({pidfd, POLLIN, 0});
        int r = poll(fds.data(), fds.size(), 1000);
        if (r < 0 && errno != EINTR)
            break;
        // Stopping comes before any new work, so nothing is admitted once StopServer has
        // signalled.
        if (fds[1].revents)
            break;
        CollectGoneProcesses();  // also catches callers without a pidfd, at least once a second
        // Runs before the accept, so places and threads of connections that have ended are given
        // back before a new one is admitted.
        ReapConnections();
        if (fds[0].revents & POLLIN) {
            int fd = accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                Admit(fd);
        }
    }
}

}  // namespace

// Binds the socket, replaces a path left behind, and starts the accept thread last, when the
// listening socket and the wake descriptor it polls are in place. Each failure closes what was
// opened up to that point.
NTSTATUS StartServer()
{
    std::string path = SocketPath();
    sockaddr_un addr;
    if (path.empty())
        return STATUS_ACCESS_DENIED;
    if (!FillAddress(addr, path))
        return STATUS_OBJECT_NAME_INVALID;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            close(fd);
            return STATUS_ACCESS_DENIED;
        }
        // Left by a host that ended, or serving now?
        int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // A path left by a process that ended still makes bind fail, but nobody answers a connect
        // on it. Only a successful connect counts as a running host; otherwise the path is removed
        // and bind is tried once more.
        bool alive = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            close(probe);
        if (alive) {
            close(fd);
            return STATUS_OBJECT_NAME_COLLISION;
        }
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return STATUS_ACCESS_DENIED;
        }
    }
    // Done before listen: until then connects are refused, so nobody gets in under the wider mode
    // that bind may have given the path.
    chmod(path.c_str(), 0600);
    if (listen(fd, 64) != 0) {
        close(fd);
        unlink(path.c_str());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::lock_guard lock(g_serverLock);
    g_listen = fd;
    g_wake = eventfd(0, EFD_CLOEXEC);
    g_socketPath = path;
    g_acceptThread = std::thread(AcceptLoop);
    return STATUS_SUCCESS;
}

// The accept thread is stopped first, since it is the only one that adds connections; after its
// join the list can only be emptied. Calling this when the server isn't running does nothing.
void StopServer()
{
    if (g_listen < 0)
        return;
    std::uint64_t one = 1;
    (void)!write(g_wake, &one, sizeof one);
    g_acceptThread.join();
    close(g_listen);
    close(g_wake);
    g_listen = g_wake = -1;
    unlink(g_socketPath.c_str());
    std::list<std::shared_ptr<Connection>> all;
    {
        // Taken out in one step, so the joins below run without the lock.
        std::lock_guard lock(g_serverLock);
        all.swap(g_connections);
    }
    // All sockets are shut down before the first join, so the threads wind up side by side.
    // Joining right after each shutdown would add their closing times together.
    for (auto& c : all)
        shutdown(c->fd, SHUT_RDWR);
    for (auto& c : all) {
        c->thread.join();
        close(c->fd);
    }
}

void SetServerHooks(ServerHooks hooks)
{
    std::lock_guard lock(g_serverLock);
    g_hooks = std::move(hooks);
}

// --- Client side --------------------------------------------------------------------------------

namespace {

bool SafeRead(void* to, const void* from, std::size_t n) { return CopyFromCaller(to, from, n); }

// Asks the kernel to write into this very process, because a bad address then comes back as an
// error where a plain memcpy would crash. A short count is a failure too, though the part before
// the bad page has been written by then.
bool SafeWrite(void* to, const void* from, std::size_t n)
{
    if (n == 0)
        return true;
    iovec local{const_cast<void*>(from), n}, remote{to, n};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

// The caller's buffers, read without trusting their addresses.
void Gather(const IoRequest& r, IoBuffers& b)
{
    // A buffer that can't be reached doesn't fail the request here. It keeps its length and is
    // only marked bad, and the mark goes along with the request.
    b.input.resize(r.inputLength);
    b.inputBad = !SafeRead(b.input.data(), r.input, r.inputLength);
    b.output.resize(r.outputLength);
    b.outputBad = !SafeRead(b.output.data(), r.output, r.outputLength) ||
                  !SafeWrite(r.output, b.output.data(), r.outputLength);  // writable too
    for (const CallerBuffer& c : r.buffers) {
        IoBuffers::Ref ref{c.address.offset, std::vector<std::byte>(c.length), c.out, false};
        ref.bad = !SafeRead(ref.data.data(), c.local, c.length) ||
                  (c.out && !SafeWrite(c.local, ref.data.data(), c.length));
        b.refs.push_back(std::move(ref));
    }
}

// Writes back what the request returned; false when a buffer could not be written.
bool Scatter(const IoRequest& r, const IoBuffers& b)
{
    // The length is compared first, so an output larger than the caller's buffer is not written at
    // all.
    bool ok = b.output.size() <= r.outputLength && SafeWrite(r.output, b.output.data(), b.output.size());
    for (std::size_t i = 0; i < b.refs.size() && i < r.buffers.size(); ++i)
        if (b.refs[i].out && !b.refs[i].bad)
            ok = SafeWrite(r.buffers[i].local, b.refs[i].data.data(), b.refs[i].data.size()) && ok;
    return ok;
}

// The same address and length rules DecodeIoctl applies, tested before anything is sent, since the
// host answers a frame that breaks them by ending the connection.
bool ValidRefs(const IoRequest& r)
{
    if (r.buffers.size() > kMaxCallerBuffers)
        return false;
    for (const CallerBuffer& c : r.buffers)
        if (c.length > kCallerBufferStride || c.address.offset < kCallerBufferBase ||
            (c.address.offset - kCallerBufferBase) % kCallerBufferStride != 0)
            return false;
    return true;
}

// The device as used from within the host process: no socket, but the same Gather and Scatter
// around ExecuteControl, so buffers are treated alike on both routes.
class LocalFile final : public DeviceFile {
public:
    explicit LocalFile(std::shared_ptr<FileNode> file) : m_file(std::move(file)) {}
    ~LocalFile() override
    {
        RequestContext context;
        context.process = HostProcess().get();
        RequestScope scope(&context);
        CloseFile(*m_file);
    }
    IoResult Control(const IoRequest& r) override
    {
        if (!ValidRefs(r))
            return {STATUS_INVALID_PARAMETER, 0};
        // Requests on one file run one after another, as they do for a remote caller, whose
        // connection is served by a single thread.
        std::lock_guard lock(m_lock);
        IoBuffers b;
        Gather(r, b);
        auto process = HostProcess();
        IoResult result = ExecuteControl(*m_file, r.code, b, process.get());
        // A failed write only replaces a success; an error from the request itself is kept, being
        // the more telling one.
        if (!Scatter(r, b) && NT_SUCCESS(result.status))
            result.status = STATUS_ACCESS_VIOLATION;
        return result;
    }

private:
    std::mutex m_lock;
    std::shared_ptr<FileNode> m_file;
};

// --- Connections to the host from other processes ---

std::mutex g_clientLock;
// Only grows: the pointer handed out by CallerArena has to stay valid after a later connection
// brings an arena with another id.
std::vector<std::unique_ptr<Arena>> g_clientArenas;  // kept mapped for the process's life
Arena* g_clientArena = nullptr;

void Adopt(int fd, std::uint64_t id)
{
    std::lock_guard lock(g_clientLock);
    // Every connection brings a descriptor for the arena. When the id is that of the current one
    // it is already mapped, so the new descriptor isn't needed and is closed.
    if (g_clientArena && g_clientArena->id() == id) {
        close(fd);
        return;
    }
    if (auto arena = Arena::Attach(fd)) {
        g_clientArena = arena.get();
        g_clientArenas.push_back(std::move(arena));
    }
}

// Connects within `ms` and before the end of this process's waits: a host that does not
// accept (stopped, its queue of connections full) would keep a blocking connect forever.
// The socket is left blocking.
bool ConnectWithin(int fd, const sockaddr_un& addr, int ms)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int rc;
    while ((rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) != 0) {
        if (errno == EINTR)
            continue;
        // On a non-blocking Unix socket, EAGAIN means the host's queue is full, the one case worth
        // another try. Other errors, such as no socket at the path, are final.
        if (errno != EAGAIN)
            break;
        // The end of the waits is looked at on every try: it may be set while this waits.
        if (std::chrono::steady_clock::now() >= std::min(bound, WaitsEnd())) {
            errno = ETIMEDOUT;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    }
    // The fcntl that restores the flags may overwrite errno, and Connect picks its status from it.
    const int error = errno;
    fcntl(fd, F_SETFL, flags);
    errno = error;
    return rc == 0;
}

// Returns a connected and greeted socket that the caller owns, or -1 with the reason in `status`.
// The first frame decides: a refusal carries its own status, a greeting must bring the arena's
// descriptor. Connecting and waiting for the greeting each get the full greeting time, so with
// 1000 ms the two together may take about 2000.
int Connect(NTSTATUS* status)
{
    sockaddr_un addr;
    if (!FillAddress(addr, SocketPath())) {
        *status = STATUS_OBJECT_NAME_NOT_FOUND;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return -1;
    }
    if (!ConnectWithin(fd, addr, g_greetingMs.load())) {
        *status = errno == EACCES ? STATUS_ACCESS_DENIED : errno == ETIMEDOUT ? STATUS_IO_TIMEOUT : STATUS_OBJECT_NAME_NOT_FOUND;
        close(fd);
        return -1;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // Checked before anything is read, so a greeting and an arena from another user's process are
    // never taken.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        *status = STATUS_ACCESS_DENIED;  // a host of another user is no host of ours
        close(fd);
        return -1;
    }
    SetBuffers(fd);
    std::vector<std::byte> buffer;
    std::size_t n = 0;
    int arenaFd = -1;
    bool timedOut = false;
    if (!ReceiveFrame(fd, buffer, n, &arenaFd, g_greetingMs.load(), &timedOut)) {
        *status = timedOut ? STATUS_IO_TIMEOUT : STATUS_DEVICE_NOT_CONNECTED;
        close(fd);
        return -1;
    }
    std::span<const std::byte> frame(buffer.data(), n);
    if (wire::CheckHeader(frame, wire::Refused, sizeof(wire::StatusFrame))) {
        wire::StatusFrame f;
        std::memcpy(&f, frame.data(), sizeof f);
        *status = f.status;
        if (arenaFd >= 0)
            close(arenaFd);
        close(fd);
        return -1;
    }
    wire::HelloFrame hello;
    // A greeting without the descriptor is useless, since the caller couldn't reach the arena.
    // Each exit from here on has two descriptors to look after.
    if (!wire::CheckHeader(frame, wire::Hello, sizeof hello) || arenaFd < 0) {
        *status = STATUS_DEVICE_NOT_CONNECTED;
        if (arenaFd >= 0)
            close(arenaFd);
        close(fd);
        return -1;
    }
    std::memcpy(&hello, frame.data(), sizeof hello);
    Adopt(arenaFd, hello.arenaId);
    *status = STATUS_SUCCESS;
    return fd;
}

// The status of a Refused frame, or 0 when `frame` is none.
NTSTATUS RefusedStatus(std::span<const std::byte> frame)
{
    wire::StatusFrame f;
    if (!wire::CheckHeader(frame, wire::Refused, sizeof f))
        return STATUS_SUCCESS;
    std::memcpy(&f, frame.data(), sizeof f);
    // A refusal with a success code is turned into an error, because this function's own success
    // value means that the frame was no refusal.
    return NT_SUCCESS(f.status) ? STATUS_DEVICE_NOT_CONNECTED : f.status;
}

// One device on one connection, which it owns; closing the socket is what makes the host close the
// device. Replies carry no request number, so the lock is held from sending to receiving, and a
// second thread waits for the whole round trip.
class RemoteFile final : public DeviceFile {
public:
    explicit RemoteFile(int fd) : m_fd(fd) {}
    ~RemoteFile() override { close(m_fd); }

    IoResult Control(const IoRequest& r) override
    {
        std::uint64_t declared = std::uint64_t(r.inputLength) + r.outputLength;
        for (const CallerBuffer& c : r.buffers)
            declared += c.length;
        // The sum counts bad buffers too, just as the host counts them, and it is tested before
        // Gather allocates copies of that size.
        if (!ValidRefs(r) || declared > kMaxRemoteRequestBytes)
            return {STATUS_INVALID_PARAMETER, 0};
        std::lock_guard lock(m_lock);
        IoBuffers b;
        Gather(r, b);
        std::vector<std::byte> frame(sizeof(wire::IoctlFrame));
        auto append = [&](const void* p, std::size_t n) {
            auto* bytes = static_cast<const std::byte*>(p);
            frame.insert(frame.end(), bytes, bytes + n);
        };
        // The order of the blocks below, table, input, output, entry data, is the one DecodeIoctl
        // reads. Bad buffers appear only through their flag and length.
        for (auto& ref : b.refs) {
            wire::RefEntry e{ref.address, static_cast<std::uint32_t>(ref.data.size()),
                             (ref.out ? wire::kRefOut : 0u) | (ref.bad ? wire::kRefBad : 0u)};
            append(&e, sizeof e);
        }
        if (!b.inputBad)
            append(b.input.data(), b.input.size());
        if (!b.outputBad)
            append(b.output.data(), b.output.size());
        for (auto& ref : b.refs)
            if (!ref.bad)
                append(ref.data.data(), ref.data.size());
        // Can fail although the declared size passed, because head and table count here as well.
        // The receiver refuses longer frames.
        if (frame.size() > wire::kMaxFrame)
            return {STATUS_INVALID_PARAMETER, 0};
        wire::IoctlFrame head{wire::MakeHeader(wire::Ioctl, frame.size()), r.code, r.inputLength, r.outputLength,
                              (b.inputBad ? wire::kInputBad : 0u) | (b.outputBad ? wire::kOutputBad : 0u),
                              static_cast<std::uint32_t>(b.refs.size())};
        std::memcpy(frame.data(), &head, sizeof head);
        // A connection the host dropped to make room was sent the refusal of a connection.
        if (m_dropped)
            return {m_dropped, 0};
        std::size_t n = 0;
        if (!SendFrame(m_fd, frame.data(), frame.size())) {
            // The send fails once the host has dropped this connection, but a refusal sent before
            // that is still queued and explains why. It is read without waiting, as there may be
            // none.
            wire::StatusFrame f{};
            const ssize_t got = recv(m_fd, &f, sizeof f, MSG_DONTWAIT);
            // Remembered, so that later requests get the same answer without touching the socket.
            m_dropped = got > 0 ? RefusedStatus({reinterpret_cast<const std::byte*>(&f), std::size_t(got)}) : 0;
            return {m_dropped ? m_dropped : STATUS_DEVICE_NOT_CONNECTED, 0};
        }
        bool timedOut = false;
        if (!ReceiveFrame(m_fd, m_reply, n, nullptr, g_replyMs.load(), &timedOut)) {
            // A late answer would be taken for the next request's: the connection goes.
            if (timedOut) {
                shutdown(m_fd, SHUT_RDWR);
                m_dropped = STATUS_DEVICE_NOT_CONNECTED;
                return {STATUS_IO_TIMEOUT, 0};
            }
            return {STATUS_DEVICE_NOT_CONNECTED, 0};
        }
        std::span<const std::byte> bytes(m_reply.data(), n);
        // The refusal can also arrive in place of the reply, when the host dropped the connection
        // just as this request was sent. An ordinary reply sets the field back to success.
        if ((m_dropped = RefusedStatus(bytes)) != STATUS_SUCCESS)
            return {m_dropped, 0};
        wire::IoctlReplyFrame rh;
        if (!wire::CheckHeader(bytes, wire::IoctlReply, sizeof rh))
            return {STATUS_DEVICE_NOT_CONNECTED, 0};
        std::memcpy(&rh, bytes.data(), sizeof rh);
        // The reply must be exactly head + output + data of the writable entries. With 20 bytes of
        // output and out entries of 8 and 4, that is the head plus 32. The copies below rely on
        // this equality for their bounds.
        std::size_t expect = sizeof rh + rh.outputLength;
        for (auto& ref : b.refs)
            if (ref.out && !ref.bad)
                expect += ref.data.size();
        // The host may return less output than was asked for, never more.
        if (rh.outputLength > r.outputLength || expect != n)
            return {STATUS_DEVICE_NOT_CONNECTED, 0};
        std::size_t at = sizeof rh;
        b.output.assign(bytes.begin() + at, bytes.begin() + at + rh.outputLength);
        at += rh.outputLength;
        for (auto& ref : b.refs)
            if (ref.out && !ref.bad && !ref.data.empty()) {
                std::memcpy(ref.data.data(), bytes.data() + at, ref.data.size());
                at += ref.data.size();
            }
        IoResult result{rh.status, rh.information};
        if (!Scatter(r, b) && NT_SUCCESS(result.status))
            result.status = STATUS_ACCESS_VIOLATION;
        return result;
    }

private:
    std::mutex m_lock;
    int m_fd;
    // Kept between requests so its memory is reused; the lock guards it.
    std::vector<std::byte> m_reply;
    NTSTATUS m_dropped = STATUS_SUCCESS;
};

// The service counterpart of RemoteFile: one connection per session and one request at a time,
// matched to its reply by order alone. Trouble with the connection is reported in the reply's
// error field.
class RemoteServices final : public ServiceSession {
public:
    explicit RemoteServices(int fd) : m_fd(fd) {}
    ~RemoteServices() override { close(m_fd); }

    ServiceReply Call(const ServiceRequest& q) override
    {
        std::lock_guard lock(m_lock);
        ServiceReply reply;
        std::vector<std::byte> frame(sizeof(wire::ServiceFrame));
        for (const std::string* s : {&q.name, &q.displayName, &q.imagePath}) {
            if (s->size() > 1024) {
                reply.error = ERROR_INVALID_PARAMETER;
                return reply;
            }
            auto* b = reinterpret_cast<const std::byte*>(s->data());
            frame.insert(frame.end(), b, b + s->size());
        }
        wire::ServiceFrame head{wire::MakeHeader(wire::Service, frame.size()),
                                static_cast<std::uint32_t>(q.op),
                                q.handle,
                                q.serviceType,
                                q.startType,
                                static_cast<std::uint32_t>(q.name.size()),
                                static_cast<std::uint32_t>(q.displayName.size()),
                                static_cast<std::uint32_t>(q.imagePath.size())};
        std::memcpy(frame.data(), &head, sizeof head);
        std::vector<std::byte> buffer;
        std::size_t n = 0;
        wire::ServiceReplyFrame r;
        bool timedOut = false;
        if (!SendFrame(m_fd, frame.data(), frame.size()) ||
            !ReceiveFrame(m_fd, buffer, n, nullptr, g_replyMs.load(), &timedOut) ||
            !wire::CheckHeader({buffer.data(), n}, wire::ServiceReply, sizeof r)) {
            // The late reply would otherwise be read as the answer to the next call. After the
            // shutdown, later calls fail at the send.
            if (timedOut)
                shutdown(m_fd, SHUT_RDWR);
            reply.error = timedOut ? ERROR_WAIT_TIMEOUT : ERROR_DEVICE_NOT_CONNECTED;
            return reply;
        }
        std::memcpy(&r, buffer.data(), sizeof r);
        reply.error = r.error;
        reply.handle = r.handle;
        reply.state = static_cast<ServiceState>(r.state);
        reply.serviceType = r.serviceType;
        return reply;
    }

private:
    std::mutex m_lock;
    int m_fd;
};

}  // namespace

}  // namespace orbi::kh::detail

namespace orbi::kh {

using namespace detail;

// Reads this process's own memory through the kernel, so an unmapped or unreadable address gives
// false where a direct copy would fault. A partial read counts as failure, though `to` may have
// been written in part. A length of 0 succeeds whatever the addresses are.
bool CopyFromCaller(void* to, const void* from, std::size_t n)
{
    if (n == 0)
        return true;
    iovec local{to, n}, remote{const_cast<void*>(from), n};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

// Returns the previous values so a caller can put them back. Each one is exchanged atomically but
// not as a pair: a thread connecting at that moment may see one new and one old.
ClientWaits SetClientWaits(ClientWaits waits)
{
    return {g_greetingMs.exchange(waits.greetingMs), g_replyMs.exchange(waits.replyMs)};
}

// Applies to connections admitted from now on; Admit works on its own copy, and those already open
// are kept. An empty check brings back the rule of the same user.
PeerCheck SetPeerCheck(PeerCheck check)
{
    std::lock_guard lock(g_serverLock);
    PeerCheck old = std::move(g_peerCheck);
    g_peerCheck = std::move(check);
    return old;
}

std::shared_ptr<DeviceFile> OpenDevice(std::string_view path, NTSTATUS* status)
{
    NTSTATUS dummy;
    NTSTATUS& st = status ? *status : dummy;
    // The host opens its own devices directly, under its own process as the caller. Other
    // processes go through the socket, with a new connection for each device.
    if (IsHostProcess()) {
        RequestContext context;
        context.process = HostProcess().get();
        RequestScope scope(&context);
        auto file = OpenFile(path, UserMode, &st);
        return file ? std::make_shared<LocalFile>(std::move(file)) : nullptr;
    }
    if (path.size() > 1024) {
        st = STATUS_OBJECT_NAME_INVALID;
        return nullptr;
    }
    int fd = Connect(&st);
    if (fd < 0)
        return nullptr;
    std::vector<std::byte> frame(sizeof(wire::OpenFrame));
    wire::OpenFrame head{wire::MakeHeader(wire::Open, sizeof head + path.size()), static_cast<std::uint32_t>(path.size())};
    std::memcpy(frame.data(), &head, sizeof head);
    auto* p = reinterpret_cast<const std::byte*>(path.data());
    frame.insert(frame.end(), p, p + path.size());
    std::vector<std::byte> reply;
    std::size_t n = 0;
    wire::StatusFrame r;
    bool timedOut = false;
    // The open gets the greeting time once more, on top of the two waits in Connect. The host may
    // still complete the open after a timeout, but closing the socket makes it close the device
    // again.
    if (!SendFrame(fd, frame.data(), frame.size()) || !ReceiveFrame(fd, reply, n, nullptr, g_greetingMs.load(), &timedOut) ||
        !wire::CheckHeader({reply.data(), n}, wire::OpenReply, sizeof r)) {
        st = timedOut ? STATUS_IO_TIMEOUT : STATUS_DEVICE_NOT_CONNECTED;
        close(fd);
        return nullptr;
    }
    std::memcpy(&r, reply.data(), sizeof r);
    st = r.status;
    if (!NT_SUCCESS(st)) {
        close(fd);
        return nullptr;
    }
    // The file takes over the socket, so it isn't closed here any more.
    return std::make_shared<RemoteFile>(fd);
}

std::shared_ptr<ServiceSession> OpenServiceSession(DWORD* error)
{
    DWORD dummy;
    DWORD& err = error ? *error : dummy;
    if (IsHostProcess()) {
        err = ERROR_SUCCESS;
        return NewServiceSession();
    }
    NTSTATUS st;
    // No request is sent yet; the host creates its side of the session when the first Call
    // arrives. Of the reasons for failure only denied access is kept apart, and the rest, timeouts
    // included, are reported as not connected.
    int fd = Connect(&st);
    if (fd < 0) {
        err = st == STATUS_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_DEVICE_NOT_CONNECTED;
        return nullptr;
    }
    err = ERROR_SUCCESS;
    return std::make_shared<RemoteServices>(fd);
}

// In the host this is its own arena, elsewhere the one most recently attached, and null until a
// connection has brought one. The pointer stays valid when a newer arena takes its place.
Arena* CallerArena()
{
    if (Arena* host = ArenaOrNull())
        return host;
    std::lock_guard lock(g_clientLock);
    return g_clientArena;
}

DWORD ErrorFromStatus(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS:
        return ERROR_SUCCESS;
    case STATUS_INVALID_PARAMETER:
    case STATUS_DATATYPE_MISALIGNMENT:
        return ERROR_INVALID_PARAMETER;
    case STATUS_ACCESS_VIOLATION:
        return ERROR_NOACCESS;
    case STATUS_ACCESS_DENIED:
        return ERROR_ACCESS_DENIED;
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_NO_SUCH_DEVICE:
        return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_PATH_NOT_FOUND:
        return ERROR_PATH_NOT_FOUND;
    case STATUS_OBJECT_NAME_INVALID:
        return ERROR_INVALID_NAME;
    case STATUS_OBJECT_NAME_COLLISION:
        return ERROR_ALREADY_EXISTS;
    case STATUS_INVALID_DEVICE_REQUEST:
        return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_HANDLE:
        return ERROR_INVALID_HANDLE;
    case STATUS_BUFFER_TOO_SMALL:
        return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_BUFFER_OVERFLOW:
        return ERROR_MORE_DATA;
    case STATUS_NO_MEMORY:
    case STATUS_INSUFFICIENT_RESOURCES:
        return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_NOT_SUPPORTED:
    case STATUS_NOT_IMPLEMENTED:
        return ERROR_NOT_SUPPORTED;
    case STATUS_DEVICE_NOT_CONNECTED:
        return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_DELETE_PENDING:
        return ERROR_ACCESS_DENIED;
    case STATUS_INVALID_IMAGE_FORMAT:
        return ERROR_BAD_EXE_FORMAT;
    // Needs its own case: STATUS_TIMEOUT lies in the success range, so the default below would
    // turn it into ERROR_SUCCESS.
    case STATUS_TIMEOUT:
        return ERROR_WAIT_TIMEOUT;
    default:
        // Other success codes become plain success. Warnings are not successes for NT_SUCCESS, so
        // an unlisted one ends up as a general failure.
        return NT_SUCCESS(status) ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
    }
}

}  // namespace orbi::kh
