// The engine arena: all memory the engine can reach, shared between processes.
// Addresses stored in records are 32-bit offsets into the arena, 0 meaning none.
//
// One sealed memfd, sized once (reserved whole, pages only become memory when touched),
// mapped whole by the owning process and by every client. Page 0 is never handed out
// and is mapped without access; page 1 is the control page of cross-process locks.
// Only the owner allocates; its bookkeeping lives in its own memory, never in the arena,
// because every client can write every arena byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/shared_lock.h"

namespace orbi {

// An address of one of the kinds the system's records distinguish. Kernel, server and
// caller addresses of one object are the same offset; the kinds only keep one from
// passing for another. Packed (alignment 1) so it sits at any offset of a packed record.
template <typename Kind>
struct __attribute__((packed)) ArenaAddr {
    std::uint32_t offset = 0;

    constexpr ArenaAddr() = default;
    constexpr explicit ArenaAddr(std::uint32_t off) : offset(off) {}

    constexpr explicit operator bool() const { return offset != 0; }
    constexpr bool operator==(const ArenaAddr&) const = default;
};

struct KernelAddrKind {};
struct ServerAddrKind {};
struct CallerAddrKind {};

using KernelAddr = ArenaAddr<KernelAddrKind>;  // used only inside the engine, handed back as a handle
using ServerAddr = ArenaAddr<ServerAddrKind>;  // an address in the message-server process
using CallerAddr = ArenaAddr<CallerAddrKind>;  // an address in the calling process

static_assert(sizeof(KernelAddr) == 4 && alignof(KernelAddr) == 1);

constexpr ServerAddr ToServer(KernelAddr a) { return ServerAddr(a.offset); }
constexpr CallerAddr ToCaller(KernelAddr a) { return CallerAddr(a.offset); }
constexpr KernelAddr ToKernel(ServerAddr a) { return KernelAddr(a.offset); }
constexpr KernelAddr ToKernel(CallerAddr a) { return KernelAddr(a.offset); }
constexpr CallerAddr ToCaller(ServerAddr a) { return CallerAddr(a.offset); }
constexpr ServerAddr ToServer(CallerAddr a) { return ServerAddr(a.offset); }

// ---------------------------------------------------------------------------
inline constexpr std::uint32_t kArenaPageBytes = 4096;
// Largest arena. 32-bit values from here up are never arena offsets: the kernel host
// gives them to the caller buffers it marshals for one request.
inline constexpr std::uint64_t kArenaMaxBytes = 0xF000'0000;
inline constexpr std::uint32_t kArenaControlOffset = kArenaPageBytes;       // page 1
inline constexpr std::uint32_t kArenaFirstAllocation = 2 * kArenaPageBytes;  // pages 0 and 1 are never allocated
inline constexpr std::uint32_t kArenaMutexCount = 32;
inline constexpr std::uint32_t kArenaWordCount = 256;
inline constexpr std::uint32_t kArenaControlMagic = 0x4142524F;  // "ORBA"

// `bytes` rounded up to whole arena pages.
constexpr std::uint64_t ArenaPageRound(std::uint64_t bytes)
{
    return (bytes + kArenaPageBytes - 1) & ~std::uint64_t(kArenaPageBytes - 1);
}

// The control page. Written by the owner at creation; afterwards every process uses the
// locks and words in place. Every client can write all of it, so it holds no pointer and
// nothing here is trusted for bounds (each process takes the size from the memfd itself).
struct alignas(64) ArenaControl {
    std::uint32_t magic;     // kArenaControlMagic
    std::uint32_t version;   // 2
    std::uint64_t id;        // random, fixed at creation
    std::uint64_t capacity;  // bytes
    std::uint8_t reserved[40];
    std::atomic<std::uint32_t> lock[kArenaMutexCount];  // shared-lock words (platform/base/shared_lock.h)
    std::atomic<std::uint32_t> word[kArenaWordCount];   // futex words
};
static_assert(offsetof(ArenaControl, magic) == 0 && offsetof(ArenaControl, version) == 4);
static_assert(offsetof(ArenaControl, id) == 8 && offsetof(ArenaControl, capacity) == 16);
static_assert(offsetof(ArenaControl, lock) == 64 && sizeof(ArenaControl::lock) == 4 * kArenaMutexCount);
static_assert(offsetof(ArenaControl, word) == 64 + 4 * kArenaMutexCount);
static_assert(sizeof(ArenaControl) == 64 + 4 * kArenaMutexCount + 4 * kArenaWordCount);
static_assert(sizeof(ArenaControl) <= kArenaPageBytes);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

using ArenaTag = std::uint32_t;    // pool tag: up to four characters, first in the low byte
using ArenaOwner = std::uint32_t;  // who frees: 0 = nobody in particular

struct ArenaBlock {
    std::uint32_t offset;
    std::uint32_t size;
    ArenaTag tag;
    ArenaOwner owner;
};

struct ArenaStats {
    std::uint64_t capacity = 0;
    std::uint64_t usedBytes = 0;     // in live blocks, alignment padding excluded
    std::uint64_t blockCount = 0;
    std::uint64_t largestFree = 0;   // longest run of free bytes
};

// "Glob" -> the tag a driver passes (first character in the low byte).
constexpr ArenaTag MakeTag(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}
// The tag as printable text for reports ("Glob", "Ma  ").
std::string TagText(ArenaTag tag);

using ArenaLock = SharedLockResult;  // Locked, Recovered, Busy, Failed

class Arena {
public:
    // Owner side: a new arena of `capacity` bytes (rounded up to pages; at least three
    // pages, at most kArenaMaxBytes). Null when the memfd cannot be made or mapped.
    static std::unique_ptr<Arena> Create(std::uint64_t capacity);
    // Client side: maps the arena behind `fd` (takes ownership of fd). Refuses a file
    // that is not sealed against shrinking, or whose size is not a valid arena size.
    static std::unique_ptr<Arena> Attach(int fd);

    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    std::uint64_t size() const { return m_size; }
    int fd() const { return m_fd; }
    std::uint64_t id() const { return m_id; }
    bool isOwner() const { return m_owner; }

    // Checked access: a pointer to the T at `offset`, or null when any byte of it lies
    // outside the arena, in its first two pages (nothing, then the control page, which
    // only control() and the lock calls reach), or when the offset is not aligned for T.
    template <typename T>
    T* at(std::uint32_t offset) const
    {
        if (offset % alignof(T) != 0)
            return nullptr;
        return static_cast<T*>(bytes(offset, sizeof(T)));
    }
    template <typename T, typename Kind>
    T* at(ArenaAddr<Kind> addr) const
    {
        return at<T>(addr.offset);
    }
    // `length` bytes at `offset`, or null when they do not lie wholly in the usable arena
    // (from kArenaFirstAllocation to the end).
    void* bytes(std::uint32_t offset, std::uint64_t length) const;
    // Whether [p, p + length) lies wholly in the usable arena.
    bool contains(const void* p, std::uint64_t length) const;
    // Sets `length` bytes at `offset` to zero (false, nothing written, outside the usable
    // arena). Whole pages of a long range are given back to the memory file instead of
    // written: they read as zero and take memory again only once touched.
    bool Clear(std::uint32_t offset, std::uint64_t length) const;
    // Gives every whole page of `length` bytes at `offset` back to the memory file, whatever
    // the length, and zeroes the bytes at the ends (false, nothing done, outside the usable
    // arena). For bytes nobody may use any more, which still may be read.
    bool Discard(std::uint32_t offset, std::uint64_t length) const;
    // The offset of an arena byte, 0 for a pointer outside the usable arena.
    std::uint32_t offsetOf(const void* p) const;

    // --- Allocator (owner only; clients get null / false) --------------------------
    // A block of `size` bytes aligned to `alignment` (a power of two, at least 16).
    // Contents are not cleared. Null address when nothing fits. Packed: in the smallest
    // free run that holds it. Rotating: at the first free place after the last rotating
    // block, round the arena's end to its start, so an address such a block had comes back
    // to one only after the rotation has passed every other free byte.
    enum class Placement { Packed, Rotating };
    KernelAddr Allocate(std::uint32_t size, ArenaTag tag, ArenaOwner owner, std::uint32_t alignment = 16,
                        Placement placement = Placement::Packed);
    // Frees the block that starts at `addr`; false (nothing changes) for any other address.
    // Every page that no block holds any more goes back to the system (it reads as zero).
    bool Free(KernelAddr addr);
    // Frees every block of `owner`; returns what was freed, for leak reports.
    std::vector<ArenaBlock> FreeOwner(ArenaOwner owner);
    // The live block that contains `offset`.
    std::optional<ArenaBlock> Find(std::uint32_t offset) const;
    // Live blocks, in address order; all of them, or those of one owner.
    std::vector<ArenaBlock> Blocks() const;
    std::vector<ArenaBlock> Blocks(ArenaOwner owner) const;
    ArenaStats Stats() const;

    // --- Control page ------------------------------------------------------------
    ArenaControl& control() const { return *m_control; }
    // Cross-process locks (shared-lock words): a holder that ended leaves the lock to the
    // next locker, who gets Recovered (the data it guards may be half written). Any client
    // can make a lock look held: where another process could keep it, use LockFor.
    ArenaLock Lock(std::uint32_t index) const;
    ArenaLock LockFor(std::uint32_t index, long timeoutMs) const;  // Busy when the time ran out
    ArenaLock TryLock(std::uint32_t index) const;  // never blocks, no system call when free
    void Unlock(std::uint32_t index) const;       // nothing unless this thread holds it
    std::atomic<std::uint32_t>* word(std::uint32_t index) const;

private:
    Arena() = default;
    bool Map(int fd, std::uint64_t size);
    void ReleaseFreeRange(std::uint32_t offset, std::uint32_t size);
    void InsertFree(std::uint32_t offset, std::uint32_t size);
    void TakeFree(std::uint32_t runStart, std::uint32_t runLength, std::uint32_t start, std::uint32_t need);
    std::uint32_t FindPacked(std::uint64_t need, std::uint32_t alignment) const;
    std::uint32_t FindRotating(std::uint64_t need, std::uint32_t alignment) const;
    void PunchPages(std::uint64_t lo, std::uint64_t hi) const;
    bool Zero(std::uint32_t offset, std::uint64_t length, std::uint64_t punchFrom) const;

    int m_fd = -1;
    std::byte* m_base = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_id = 0;
    bool m_owner = false;
    ArenaControl* m_control = nullptr;

    struct Allocator;
    std::unique_ptr<Allocator> m_alloc;
};

}  // namespace orbi
