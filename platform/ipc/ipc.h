// Signalling between processes: thread messages, window-notification endpoints, named
// events, the single-instance mutex and small shared data sections.
//
// Every name lives under $ORBI_RUNTIME. Messages are datagrams on Unix sockets: a post
// never blocks (a full queue refuses it, a queue kept locked fails it within a bound) and
// the receiver drops what a process of another user sent. A named object exists while
// some process holds a handle to it; the next process that creates it after that starts
// it afresh, so nothing a crashed process left behind is taken for live.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/base.h"

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

struct MSG {
    DWORD window;  // the endpoint id for window messages, 0 for thread messages
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;    // milliseconds of the sender's monotonic clock
};

DWORD GetCurrentThreadId();

// --- Thread messages -------------------------------------------------------------------
// A thread's queue exists from its first PeekMessage or GetMessage on: publish its id
// only after that. Window and range filters are not offered (pass 0).
BOOL PeekMessage(MSG* msg, DWORD window, UINT filterMin, UINT filterMax, UINT removeMessage);
// Blocks for the next message; 0 for WM_QUIT, -1 on error.
BOOL GetMessage(MSG* msg, DWORD window, UINT filterMin, UINT filterMax);
// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue, ERROR_NOT_ENOUGH_QUOTA
// when its queue is full, ERROR_WAIT_TIMEOUT when another poster kept its queue locked.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Removes the message queues (their ring and doorbell files) of threads that no longer run,
// left in the runtime folder by processes that were killed. Answers how many files went.
unsigned RemoveDeadThreadQueues();

// --- Events and the single-instance mutex -------------------------------------------------
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;

// A named event is shared by every process that creates or opens the name; last error
// ERROR_ALREADY_EXISTS when it existed (its state is then left as it is). A null name
// makes an event of this process only.
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
HANDLE OpenEvent(DWORD desiredAccess, BOOL inheritHandle, const char* name);  // ERROR_FILE_NOT_FOUND when none
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Events only. WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED (last error set).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// The single-instance mutex: the first creator owns it (when it asks to) until it
// releases, closes or ends, however it ends. Later creators get a handle and
// ERROR_ALREADY_EXISTS.
HANDLE CreateMutex(void* security, BOOL initialOwner, const char* name);
BOOL ReleaseMutex(HANDLE mutex);

namespace orbi::ipc {

// --- Window-notification endpoints ---------------------------------------------------------
// An endpoint other processes post window messages to, by its 32-bit id.
class WindowEndpoint {
public:
    static std::unique_ptr<WindowEndpoint> Create();
    ~WindowEndpoint();
    WindowEndpoint(const WindowEndpoint&) = delete;
    WindowEndpoint& operator=(const WindowEndpoint&) = delete;

    DWORD id() const { return m_id; }
    int fd() const { return m_fd; }    // readable when a message waits (for event loops)
    bool Receive(MSG* msg);            // never blocks

private:
    WindowEndpoint() = default;
    DWORD m_id = 0;
    int m_fd = -1;
};

// Posts to an endpoint of any process. FALSE with ERROR_INVALID_WINDOW_HANDLE when no
// endpoint has the id, ERROR_NOT_ENOUGH_QUOTA when its queue is full, ERROR_WAIT_TIMEOUT
// when another poster kept its queue locked.
BOOL PostWindowMessage(DWORD window, UINT message, WPARAM wParam, LPARAM lParam);

// --- Data sections -------------------------------------------------------------------------
// `size` bytes shared by every process that opens the name, mapped for the process's
// life; zero-filled when no process had it open. Null when the name holds a section of
// another size that is in use.
void* OpenDataSection(std::string_view name, std::size_t size);
// Reads `n` bytes at `offset` of the section as it is now (the file a later open would map),
// without mapping or holding it; false when there is none of `size` bytes.
bool ReadDataSection(std::string_view name, std::size_t size, std::size_t offset, void* out, std::size_t n);
// What the server does at start: a fresh zero-filled section replaces the old one for
// everyone who opens it from now on.
void* RecreateDataSection(std::string_view name, std::size_t size);

// --- Named objects of a server that stops -------------------------------------------------
// The process that owns the named mutex (its first creator, while it holds it); 0 when none.
pid_t MutexOwner(const char* name);
// Stops the owner of the named mutex (a server of this runtime folder) as SIGTERM does and
// waits at most `boundMs` for it to end. `pid` is the owner found; `error` the errno of a
// signal that could not be sent.
struct OwnerStop {
    enum Outcome { NoOwner, Stopped, NotSignalled, StillRunning } outcome = NoOwner;
    pid_t pid = 0;
    int error = 0;
};
OwnerStop StopMutexOwner(const char* name, int boundMs);
// Removes the files of the named events, mutexes and data sections in the runtime folder
// that no process holds, or (`andOurs`: what a server does at a clean stop) none but this
// one. A process that holds one keeps it until it lets go; the next creator of the name
// makes it anew. Answers how many files went.
unsigned RemoveUnheldNamedObjects(bool andOurs);

// --- One running copy per user -------------------------------------------------------------
// The first start holds an exclusive lock on "<name>.lock" in the runtime folder for its whole
// life (the kernel drops it however the process ends) and listens on the socket "<name>.sock"
// beside it. A later start finds the lock held, sends one request (at most
// kInstanceRequestMax bytes) on the socket and waits, at most kInstanceAnswerWaitMs, for the
// running one's answer. Requests from processes of another user are closed unanswered.
inline constexpr std::size_t kInstanceRequestMax = 8192;
inline constexpr int kInstanceAnswerWaitMs = 5000;
inline constexpr char kActivateRequest[] = "activate";

// A request a running instance took, answered when the instance has decided (the later
// start waits for it within its bound): Answer sends it; an object that goes unanswered
// leaves the later start without an answer.
class CInstanceRequest {
public:
    CInstanceRequest(CInstanceRequest&& other) noexcept;
    CInstanceRequest& operator=(CInstanceRequest&& other) noexcept;
    CInstanceRequest(const CInstanceRequest&) = delete;
    CInstanceRequest& operator=(const CInstanceRequest&) = delete;
    ~CInstanceRequest();

    const std::string& Text() const { return m_text; }
    // Sends `answer` (nothing when empty) and ends the connection; false when the later start
    // is gone (it gave up waiting) or the request was answered before.
    bool Answer(const std::string& answer);

private:
    friend class CInstanceLock;
    CInstanceRequest(int fd, std::string text) : m_fd(fd), m_text(std::move(text)) {}
    int m_fd = -1;
    std::string m_text;
};

class CInstanceLock {
public:
    enum class Outcome {
        First,      // this process holds the lock and listens
        Activated,  // another instance runs, took the request and answered
        Busy,       // another instance holds the lock but did not answer in time
        Failed,     // no runtime folder or lock file
    };

    // Sends "activate" when another instance runs.
    static std::unique_ptr<CInstanceLock> Acquire(const std::string& name, Outcome* outcome);
    // Sends `request` when another instance runs; its answer goes to `answer`. An empty
    // request sends nothing: the outcome is Busy when another instance holds the lock.
    static std::unique_ptr<CInstanceLock> Acquire(const std::string& name, const std::string& request,
                                                  Outcome* outcome, std::string* answer);
    // Sends a request to the instance that holds the lock; true with its answer, given within
    // `waitMs`.
    static bool Send(const std::string& name, const std::string& request, std::string& answer,
                     int waitMs = kInstanceAnswerWaitMs);
    // The running instance's socket is there: an instance that ends takes it away before it
    // lets go of the lock.
    static bool Listens(const std::string& name);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Readable when a later start connects.
    int ListenFd() const { return m_listen; }
    // Takes the requests waiting (never waits for a connection; a connected peer has a
    // bounded time to send): `serve` answers each request of this user's processes. How
    // many were served.
    int TakeRequests(const std::function<std::string(const std::string& request)>& serve);
    // The same, each request handed to `take` to be answered then or later.
    int AcceptRequests(const std::function<void(CInstanceRequest request)>& take);
    // Takes the requests waiting; how many said "activate" (each answered "ok").
    int TakeActivateRequests();

private:
    CInstanceLock() = default;
    int m_lock = -1;
    int m_listen = -1;
    std::string m_socketPath;
};

}  // namespace orbi::ipc
