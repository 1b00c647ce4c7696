// Private parts of the kernel host shared between its source files.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/khost/khost.h"

namespace orbi::kh::detail {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- IRQL ---------------------------------------------------------------------------------
// Aborts (debug builds) when the calling thread runs above `maximum`.
void RequireIrqlAtMost(KIRQL maximum, const char* what);
void SetThreadIrql(KIRQL irql);

// --- Strings ------------------------------------------------------------------------------
std::string ToUtf8(const UNICODE_STRING* s);
std::u16string ToUtf16(std::string_view s);
std::string Lower(std::string_view s);
// A UNICODE_STRING whose buffer is malloc'ed (RtlFreeUnicodeString frees it).
bool MakeUnicodeString(std::string_view text, UNICODE_STRING* out);

// Kernel key handles (ZwQueryValueKey, ZwSetValueKey, ZwClose).
using KeyQuery = std::function<NTSTATUS(const std::string& name, DWORD* type, std::vector<BYTE>* data)>;
using KeySet = std::function<NTSTATUS(const std::string& name, DWORD type, const void* data, std::size_t size)>;
HANDLE MakeKeyHandle(KeyQuery query, KeySet set);

// --- Host -----------------------------------------------------------------------------------
Arena* ArenaOrNull();
const HostOptions& Options();
bool Running();
// Runs `work` on the host's worker thread (PASSIVE_LEVEL); at once when the host is down.
void QueueWork(std::function<void()> work);

// --- Callers ---------------------------------------------------------------------------
struct CallerProcess {
    pid_t pid = 0;
    int pidfd = -1;
    std::uint64_t startTime = 0;  // clock ticks after boot, from /proc; 0 when not known
    int connections = 0;
    bool gone = false;      // the process has ended
    bool released = false;  // everything it held has been released
    struct View {
        std::uint32_t offset, length;
    };
    std::vector<View> views;  // the process's user-mode locks are kept by descriptor
};

// What /proc says of `pid`: running (and since when), gone (no such process, or one that
// has ended but is not yet reaped), or unknown (/proc could not be read).
enum class ProcessState { Running, Gone, Unknown };
ProcessState ReadProcess(pid_t pid, std::uint64_t* startTime);
// Whether the process has ended: its pidfd says so or, without one (-1), its pid is gone
// or now names a process started at another time than `startTime` (0: not known).
bool ProcessEnded(pid_t pid, int pidfd, std::uint64_t startTime);

// The record of a connecting process; `pidfd` (taken over, may be -1) or else its pid and
// `startTime` tell when it ends. A record is never shared with a process started at another time.
std::shared_ptr<CallerProcess> AttachProcess(pid_t pid, int pidfd, std::uint64_t startTime);
void DetachProcess(const std::shared_ptr<CallerProcess>& process);
std::shared_ptr<CallerProcess> HostProcess();
// Marks processes that have ended; releases those without connections.
void CollectGoneProcesses();
std::vector<int> ProcessPidfds();
void ReleaseAllProcesses();

struct Region {
    std::byte* data;
    std::size_t length;
    bool writable;
    ULONG callerAddress;  // 0 for buffers the driver gets by pointer only
};

struct RequestContext {
    CallerProcess* process = nullptr;
    std::vector<Region> regions;
};

// Makes the calling thread act as the caller's thread for its lifetime.
class RequestScope {
public:
    explicit RequestScope(RequestContext* context);
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

private:
    RequestContext* m_previous;
};
RequestContext* CurrentRequest();

// --- Objects and requests -----------------------------------------------------------
struct DriverNode;
struct DeviceNode;

struct FileNode {
    FILE_OBJECT object{};
    std::shared_ptr<DeviceNode> device;
    bool closed = false;
};

// Opens a device by user path ("\\.\X") or kernel name ("\Device\X", "\DosDevices\X").
std::shared_ptr<FileNode> OpenFile(std::string_view name, KPROCESSOR_MODE mode, NTSTATUS* status);
void CloseFile(FileNode& file);

// Host copies of one request's caller buffers. Going in they hold the caller's bytes;
// coming out, what goes back to the caller.
struct IoBuffers {
    std::vector<std::byte> input;
    bool inputBad = false;
    std::vector<std::byte> output;
    bool outputBad = false;
    struct Ref {
        ULONG address;
        std::vector<std::byte> data;
        bool out;
        bool bad;
    };
    std::vector<Ref> refs;
};

// Runs a device-control request from user mode in the calling thread, on behalf of
// `process`. On return `buffers.output` holds the bytes the caller's output receives.
IoResult ExecuteControl(FileNode& file, ULONG code, IoBuffers& buffers, CallerProcess* process);

ArenaOwner OwnerOfCode(const void* address);
void UnloadAllDrivers();
void CloseAllLocalFiles();
std::vector<std::string> LoadedServices();
ServiceState DriverState(std::string_view service);

// Forgets timers and DPCs whose objects lie in [begin, end) or whose routines lie in
// the module at `moduleBase` (null: none).
void ForgetKernelObjects(const void* begin, const void* end, const void* moduleBase);
void ForgetProcessNotify(const void* moduleBase);
void ForgetPlugPlay(const void* moduleBase);
void RunProcessNotify(pid_t pid);

// --- Dispatcher ------------------------------------------------------------------------
void StartDispatcher();
void StopDispatcher();

// --- Server ----------------------------------------------------------------------------
NTSTATUS StartServer();
void StopServer();

// Connections served at once, each on a thread of its own. One process may hold a quarter
// of them; more are refused until some close. When all are held, the connection idle the
// longest of the process holding the most is dropped for a process that holds fewer.
inline constexpr std::size_t kMaxConnections = 256;
inline constexpr std::size_t kMaxConnectionsPerProcess = kMaxConnections / 4;

// Test hooks of the server: `noPidfd` acts as a system that gives no pidfd for peers;
// `beforeThread` runs where a connection's thread starts, and what it throws, the start throws.
struct ServerHooks {
    bool noPidfd = false;
    std::function<void()> beforeThread;
};
void SetServerHooks(ServerHooks hooks);

// --- Services -------------------------------------------------------------------------
class ServiceTable;
std::shared_ptr<ServiceSession> NewServiceSession();
void ResetServices();

// --- Wire format (host <-> client) ----------------------------------------------------------
namespace wire {

enum Kind : std::uint16_t { Hello = 1, Refused, Open, OpenReply, Ioctl, IoctlReply, Service, ServiceReply };
inline constexpr std::uint32_t kMagic = 0x31484B4F;  // "OKH1"
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kMaxFrame = kMaxRemoteRequestBytes + 4096;
inline constexpr std::uint32_t kInputBad = 1, kOutputBad = 2;
inline constexpr std::uint32_t kRefOut = 1, kRefBad = 2;

#pragma pack(push, 1)
struct Header {
    std::uint32_t magic;
    std::uint16_t kind;
    std::uint16_t reserved;
    std::uint32_t length;  // the whole frame
};
struct HelloFrame {
    Header h;
    std::uint32_t version;
    std::uint32_t hostPid;
    std::uint64_t arenaBytes;
    std::uint64_t arenaId;
};
struct StatusFrame {  // Refused, OpenReply
    Header h;
    std::int32_t status;
};
struct OpenFrame {
    Header h;
    std::uint32_t pathLength;  // then the path bytes
};
struct IoctlFrame {
    Header h;
    std::uint32_t code;
    std::uint32_t inputLength;
    std::uint32_t outputLength;
    std::uint32_t flags;
    std::uint32_t refCount;  // then refCount RefEntry, then input, output and ref bytes (bad ones absent)
};
struct RefEntry {
    std::uint32_t address;
    std::uint32_t length;
    std::uint32_t flags;
};
struct IoctlReplyFrame {
    Header h;
    std::int32_t status;
    std::uint64_t information;
    std::uint32_t outputLength;  // then the output bytes, then the bytes of each out ref in order
};
struct ServiceFrame {
    Header h;
    std::uint32_t op;
    std::uint32_t handle;
    std::uint32_t serviceType;
    std::uint32_t startType;
    std::uint32_t nameLength;
    std::uint32_t displayLength;
    std::uint32_t pathLength;  // then the three texts
};
struct ServiceReplyFrame {
    Header h;
    std::uint32_t error;
    std::uint32_t handle;
    std::uint32_t state;
    std::uint32_t serviceType;
};
#pragma pack(pop)
static_assert(sizeof(Header) == 12 && offsetof(Header, kind) == 4 && offsetof(Header, length) == 8);
static_assert(sizeof(HelloFrame) == 36 && offsetof(HelloFrame, arenaBytes) == 20);
static_assert(sizeof(StatusFrame) == 16);
static_assert(sizeof(OpenFrame) == 16);
static_assert(sizeof(IoctlFrame) == 32 && offsetof(IoctlFrame, refCount) == 28);
static_assert(sizeof(RefEntry) == 12);
static_assert(sizeof(IoctlReplyFrame) == 28 && offsetof(IoctlReplyFrame, information) == 16);
static_assert(sizeof(ServiceFrame) == 40 && offsetof(ServiceFrame, pathLength) == 36);
static_assert(sizeof(ServiceReplyFrame) == 28);

Header MakeHeader(Kind kind, std::size_t length);
// The frame's header when `bytes` is a whole frame of `kind` at least `minimum` long.
bool CheckHeader(std::span<const std::byte> bytes, Kind kind, std::size_t minimum);

struct DecodedIoctl {
    ULONG code = 0;
    ULONG outputLength = 0;
    IoBuffers buffers;
};
// Strict: every length must add up to the frame; refs must name distinct marshalling slots.
bool DecodeIoctl(std::span<const std::byte> frame, DecodedIoctl& out);
std::vector<std::byte> EncodeIoctlReply(const IoResult& result, const IoBuffers& buffers);
bool DecodeService(std::span<const std::byte> frame, ServiceRequest& out);

}  // namespace wire

}  // namespace orbi::kh::detail
