// Device I/O: CreateFile on a device link, DeviceIoControl, CloseHandle.
//
// In the process that runs the kernel host the calls reach the driver directly; in any
// other process they go over a connection to the host (one per handle), which hands
// over the arena on connect. A request carries its input bytes, its output buffer and
// the caller buffers its input names: requests whose input holds caller addresses
// declare those fields in a marshalling table for their code, and the caller puts the
// address CallerRef gives into the field.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/arena/arena.h"
#include "platform/base/base.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

struct OVERLAPPED;

// Opens "\\.\Name" or "\\.\Global\Name" (names compare without regard to case).
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when there is no such device or no
// host, ERROR_ACCESS_DENIED when the host refuses this process, ERROR_PATH_NOT_FOUND for
// a path that names no device. Overlapped handles are not offered.
HANDLE CreateFile(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* security,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// One synchronous request. *bytesReturned receives the completion's information; FALSE
// with the last error mapped from the completion status when that is not a success.
// `overlapped` must be null.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, OVERLAPPED* overlapped);

namespace orbi::devio {

enum class Direction { In, Out, InOut };

// A field of a request's input that holds a caller address (a u32 at `offset`).
struct CallerField {
    DWORD offset;
    DWORD length;  // bytes the address names; 0: the length given to CallerRef
    Direction direction;
    // Applies only when the input's u32 at selectorOffset equals this (a sub-command).
    std::optional<DWORD> selector = std::nullopt;
    DWORD selectorOffset = 0;
};

// Declares the caller-address fields of requests with `code`; an empty list removes them.
void SetMarshalling(DWORD code, std::vector<CallerField> fields);

// The address to put into a caller-address field for `buffer` (`length` bytes when the
// table does not fix it). Good for the next request this thread sends; a request whose
// input does not name every such address in a declared field is refused.
CallerAddr CallerRef(void* buffer, DWORD length = 0);
// Forgets the addresses CallerRef gave this thread, for a request that is not sent after all:
// the thread's next request would be refused for them.
void ForgetCallerRefs();
// While it lives, the thread's pending refs are set aside: a request a library sends of its own
// between a caller's CallerRef and the caller's request (an attach on first use) neither takes
// them nor is refused for them; they are back for the caller's request afterwards.
class CallerRefsAside {
public:
    CallerRefsAside();
    ~CallerRefsAside();
    CallerRefsAside(const CallerRefsAside&) = delete;
    CallerRefsAside& operator=(const CallerRefsAside&) = delete;

private:
    std::vector<std::pair<void*, DWORD>> m_refs;
};

// DeviceIoControl with the completion as it is: status and the full information.
NTSTATUS Control(HANDLE device, DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize, void* outBuffer,
                 DWORD outBufferSize, ULONG_PTR* information);

// The arena as this process sees it (null before this process has reached a host).
Arena* CallerArena();

// Whether this process runs the host itself: its requests reach the drivers directly, with
// no connection to keep.
bool InHostProcess();

// The system error DeviceIoControl reports for a completion status.
DWORD ErrorFromStatus(NTSTATUS status);

}  // namespace orbi::devio
