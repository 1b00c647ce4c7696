/*
 * Opens devices and sends them control requests, turning buffer addresses embedded in a request's
 * input into a list of buffers passed along with it. CallerRef stores a buffer in a per-thread
 * slot and returns that slot's address for the caller to write into the input. The same thread's
 * next Control empties the slots, and Marshal matches them against the field table registered for
 * the code. The tables are shared by all threads under one mutex, so a code's table must be set
 * before a request with refs is sent.
 */
#include "platform/devio/devio.h"

#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

#include "platform/khost/khost.h"

namespace orbi::devio {
namespace {

struct DeviceHandle : HandleObject {
    std::shared_ptr<kh::DeviceFile> file;
};

struct PendingRef {
    void* buffer;
    DWORD length;
};

std::mutex g_tableLock;
std::map<DWORD, std::vector<CallerField>> g_tables;
// The thread's refs for its next request (index = marshalling slot). A plain array: requests
// made at the process's exit, after the thread's objects are gone, still find it.
struct PendingRefs {
    PendingRef at[kh::kMaxCallerBuffers];
    DWORD count;
};
// A member with a destructor, such as a vector, would be destroyed at thread exit and leave later
// requests reading a dead object.
static_assert(std::is_trivially_destructible_v<PendingRefs>);
thread_local PendingRefs t_refs{};

bool Applies(const CallerField& f, const std::byte* input, DWORD inSize)
{
    if (!f.selector)
        return true;
    DWORD value;
    // Widened to 64 bits so the sum cannot wrap: offset 0xFFFFFFFE plus 4 would be 2 in 32 bits
    // and pass.
    if (std::uint64_t(f.selectorOffset) + 4 > inSize)
        return false;
    std::memcpy(&value, input + f.selectorOffset, 4);
    return value == *f.selector;
}

// The caller buffers a request names, from its input and the thread's pending refs.
NTSTATUS Marshal(DWORD code, const void* in, DWORD inSize, std::vector<kh::CallerBuffer>& out)
{
    // Refs are good for this one request, whatever happens to it.
    const std::vector<PendingRef> refs(t_refs.at, t_refs.at + t_refs.count);
    t_refs.count = 0;
    // Without refs the input is not scanned at all, even when the code has a table.
    if (refs.empty())
        return STATUS_SUCCESS;
    std::vector<CallerField> fields;
    {
        // The list is copied so the lock is not held while the input is read; a SetMarshalling
        // meanwhile affects later requests only. A code without a table leaves it empty, and the
        // final loop then refuses the refs.
        std::lock_guard lock(g_tableLock);
        auto it = g_tables.find(code);
        if (it != g_tables.end())
            fields = it->second;
    }
    std::vector<std::byte> input(inSize);
    if (!kh::CopyFromCaller(input.data(), in, inSize))
        return STATUS_INVALID_PARAMETER;
    std::vector<bool> named(refs.size(), false);
    for (const CallerField& f : fields) {
        // A field beyond the input is skipped, not refused; a ref meant for it stays unnamed and
        // fails the final loop.
        if (std::uint64_t(f.offset) + 4 > inSize || !Applies(f, input.data(), inSize))
            continue;
        DWORD address;
        std::memcpy(&address, input.data() + f.offset, 4);
        if (address < kh::kCallerBufferBase)
            continue;  // none, or an arena address the driver resolves itself
        // The division rounds down, so base + stride + stride / 2 gives slot 1. Comparing with the
        // slot's own start refuses such an address inside a buffer, and `named` refuses a slot
        // used by two fields.
        DWORD slot = (address - kh::kCallerBufferBase) / kh::kCallerBufferStride;
        if (kh::CallerBufferAddress(slot).offset != address || slot >= refs.size() || named[slot])
            return STATUS_INVALID_PARAMETER;
        const PendingRef& r = refs[slot];
        // A ref length of 0 means unstated. For a field of 16 bytes, a ref of 8 is refused, while
        // 32 or 0 both pass on 16.
        if (f.length && r.length && r.length < f.length)
            return STATUS_INVALID_PARAMETER;  // smaller than the request expects
        DWORD length = f.length ? f.length : r.length;
        named[slot] = true;
        out.push_back({CallerAddr(address), r.buffer, length, f.direction != Direction::In});
    }
    for (bool n : named)
        if (!n)
            return STATUS_INVALID_PARAMETER;  // an address the table does not declare
    return STATUS_SUCCESS;
}

}  // namespace

void SetMarshalling(DWORD code, std::vector<CallerField> fields)
{
    std::lock_guard lock(g_tableLock);
    if (fields.empty())
        g_tables.erase(code);
    else
        g_tables[code] = std::move(fields);
}

CallerAddr CallerRef(void* buffer, DWORD length)
{
    // A refused ref takes no slot, so the slots handed out stay consecutive from 0.
    if (t_refs.count >= kh::kMaxCallerBuffers || length > kh::kCallerBufferStride)
        return CallerAddr();
    t_refs.at[t_refs.count] = {buffer, length};
    return kh::CallerBufferAddress(t_refs.count++);
}

void ForgetCallerRefs() { t_refs.count = 0; }

CallerRefsAside::CallerRefsAside()
{
    for (DWORD i = 0; i < t_refs.count; ++i)
        m_refs.emplace_back(t_refs.at[i].buffer, t_refs.at[i].length);
    t_refs.count = 0;
}

CallerRefsAside::~CallerRefsAside()
{
    // Refs left over from the set-aside period are dropped first, so the restored ones regain
    // their old slots and the addresses already written into the caller's input still match.
    t_refs.count = 0;
    for (const auto& [buffer, length] : m_refs)
        t_refs.at[t_refs.count++] = {buffer, length};
}

NTSTATUS Control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                 ULONG_PTR* information)
{
    if (information)
        *information = 0;
    std::vector<kh::CallerBuffer> buffers;
    // Runs before the handle is checked, so a request on a bad handle uses up the thread's refs
    // too.
    NTSTATUS status = Marshal(code, in, inSize, buffers);
    auto handle = HandleAs<DeviceHandle>(device);
    if (!handle)
        return STATUS_INVALID_HANDLE;
    if (!NT_SUCCESS(status))
        return status;
    kh::IoResult r = handle->file->Control({code, in, inSize, out, outSize, buffers});
    // Stored for failing completions as well.
    if (information)
        *information = r.information;
    return r.status;
}

Arena* CallerArena() { return kh::CallerArena(); }

bool InHostProcess() { return kh::IsHostProcess(); }

DWORD ErrorFromStatus(NTSTATUS status) { return kh::ErrorFromStatus(status); }

}  // namespace orbi::devio

HANDLE CreateFile(const char* fileName, DWORD, DWORD, void*, DWORD, DWORD flagsAndAttributes, HANDLE)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string_view name(fileName);
    // With position 0, rfind can match only at the start, making this a prefix test.
    if (name.rfind("\\\\.\\", 0) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto file = orbi::kh::OpenDevice(name, &status);
    if (!file) {
        SetLastError(orbi::kh::ErrorFromStatus(status));
        return INVALID_HANDLE_VALUE;
    }
    auto handle = std::make_shared<orbi::devio::DeviceHandle>();
    handle->file = std::move(file);
    SetLastError(ERROR_SUCCESS);
    return orbi::MakeHandle(handle);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned, OVERLAPPED* overlapped)
{
    // Refused before Control runs, so pending refs stay and *bytesReturned is left untouched.
    if (overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONG_PTR information = 0;
    NTSTATUS status = orbi::devio::Control(device, code, in, inSize, out, outSize, &information);
    if (bytesReturned)
        *bytesReturned = static_cast<DWORD>(information);
    if (!NT_SUCCESS(status)) {
        SetLastError(orbi::kh::ErrorFromStatus(status));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
