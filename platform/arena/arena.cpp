/*
 * Carves one sealed, shared memory file into blocks that are named by 32-bit offset, so a block
 * keeps its name wherever a process maps the file. Create makes the file, fills in its control
 * page and sets up an allocator whose records stay in ordinary process memory. Attach maps an
 * existing file without an allocator, so allocating, freeing and looking up blocks come back empty
 * there, while range checks, clearing, locks and words still work. Allocation takes a piece from a
 * free run and records it as live; freeing merges it with its free neighbours and returns whole
 * pages to the system.
 */
#include "platform/arena/arena.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orbi {
namespace {

constexpr std::uint32_t kGrain = 16;                 // every block starts and ends on 16 bytes
constexpr std::uint32_t kClearPunchBytes = 64 * 1024;  // cleared runs this long are given back, not written

// The mask works only when `a` is a power of two: RoundUp(100, 16) is 115 with its low four bits
// cleared, 112.
constexpr std::uint64_t RoundUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) & ~(a - 1); }
constexpr std::uint64_t PageDown(std::uint64_t v) { return v & ~std::uint64_t(kArenaPageBytes - 1); }

}  // namespace

// The lowest byte comes first, so 0x64636261 reads "abcd". Bytes outside printable ASCII turn into
// spaces, which keeps the text at four characters.
std::string TagText(ArenaTag tag)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : ' ';
    }
    return s;
}

// Live spans and free runs together cover everything from kArenaFirstAllocation to the end,
// without overlap, and two free runs never touch. `mutex` guards all of it. Both free indexes
// describe the same runs, so a change to one must be made to the other.
struct Arena::Allocator {
    struct Live {
        ArenaBlock block;
        std::uint32_t spanBytes;  // what the block occupies, from block.offset
    };
    mutable std::mutex mutex;
    std::map<std::uint32_t, std::uint32_t> freeByOffset;             // offset -> length
    std::set<std::pair<std::uint32_t, std::uint32_t>> freeBySize;  // (length, offset)
    std::map<std::uint32_t, Live> live;                            // offset -> block
    std::uint32_t rotor = kArenaFirstAllocation;                   // where the next rotating block is sought
};

std::unique_ptr<Arena> Arena::Create(std::uint64_t capacity)
{
    capacity = RoundUp(capacity < 3 * kArenaPageBytes ? 3 * kArenaPageBytes : capacity, kArenaPageBytes);
    if (capacity > kArenaMaxBytes)
        return nullptr;
    int fd = memfd_create("orbi-arena", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    // The size has to be set before the seals, which forbid changing it afterwards. F_SEAL_SEAL
    // then fixes the set of seals itself.
    if (ftruncate(fd, static_cast<off_t>(capacity)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<Arena> arena(new Arena);
    // From this call on the arena owns `fd`, so a failure needs no close here: the destructor does
    // it.
    if (!arena->Map(fd, capacity))
        return nullptr;
    arena->m_owner = true;

    ArenaControl& c = *arena->m_control;
    c.version = 2;
    std::uint64_t id = 0;
    // Zero is never kept as an id. If the random source gives too little, time and process id are
    // mixed instead.
    while (id == 0)
        if (getrandom(&id, sizeof id, 0) != sizeof id)
            id = static_cast<std::uint64_t>(std::time(nullptr)) ^ (static_cast<std::uint64_t>(getpid()) << 32);
    c.id = arena->m_id = id;
    c.capacity = capacity;
    for (auto& l : c.lock)
        l.store(0, std::memory_order_relaxed);
    for (auto& w : c.word)
        w.store(0, std::memory_order_relaxed);
    // The magic goes in last, behind the fence, because Attach takes it as the sign that the rest
    // of the page is filled in.
    std::atomic_thread_fence(std::memory_order_release);
    c.magic = kArenaControlMagic;

    arena->m_alloc = std::make_unique<Allocator>();
    arena->InsertFree(kArenaFirstAllocation, static_cast<std::uint32_t>(capacity - kArenaFirstAllocation));
    return arena;
}

// Takes over `fd` whatever the outcome: it is closed on refusal, or held by the arena and closed
// with it.
std::unique_ptr<Arena> Arena::Attach(int fd)
{
    struct stat st {};
    int seals = fcntl(fd, F_GET_SEALS);
    // The shrink seal is required because touching a mapped page beyond the end of a truncated
    // file raises SIGBUS. With it, the size read here stays a valid lower bound for the life of
    // the mapping.
    if (fstat(fd, &st) != 0 || seals < 0 || !(seals & F_SEAL_SHRINK) || st.st_size < 3 * kArenaPageBytes ||
        static_cast<std::uint64_t>(st.st_size) > kArenaMaxBytes || st.st_size % kArenaPageBytes != 0) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<Arena> arena(new Arena);
    if (!arena->Map(fd, static_cast<std::uint64_t>(st.st_size)))
        return nullptr;
    if (arena->m_control->magic != kArenaControlMagic)
        return nullptr;
    arena->m_id = arena->m_control->id;
    return arena;
}

bool Arena::Map(int fd, std::uint64_t size)
{
    // Stored before anything can fail, so the destructor closes it even when mmap does not
    // succeed.
    m_fd = fd;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    if (p == MAP_FAILED)
        return false;
    m_base = static_cast<std::byte*>(p);
    m_size = size;
    mprotect(m_base, kArenaPageBytes, PROT_NONE);  // offset 0 is "none": touching it must fault
    m_control = reinterpret_cast<ArenaControl*>(m_base + kArenaControlOffset);
    return true;
}

Arena::~Arena()
{
    if (m_base)
        munmap(m_base, m_size);
    if (m_fd >= 0)
        close(m_fd);
}

void* Arena::bytes(std::uint32_t offset, std::uint64_t length) const
{
    // Comparing `length` with the room left avoids a sum that could wrap. An offset equal to the
    // size passes with length 0. Whether a live block lies there is not checked.
    if (offset < kArenaFirstAllocation || offset > m_size || length > m_size - offset)
        return nullptr;
    return m_base + offset;
}

bool Arena::Clear(std::uint32_t offset, std::uint64_t length) const { return Zero(offset, length, kClearPunchBytes); }

bool Arena::Discard(std::uint32_t offset, std::uint64_t length) const { return Zero(offset, length, kArenaPageBytes); }

// Zeroes `length` bytes at `offset`; its whole pages go back to the memory file instead when
// they are `punchFrom` bytes or more.
bool Arena::Zero(std::uint32_t offset, std::uint64_t length, std::uint64_t punchFrom) const
{
    auto* p = static_cast<std::byte*>(bytes(offset, length));
    if (p == nullptr)
        return false;
    const std::uint64_t end = std::uint64_t{offset} + length;
    // For a range from the middle of page 5 to the middle of page 8, `lo` is the start of page 6
    // and `hi` the start of page 8: pages 6 and 7 are punched and the two halves written. A range
    // inside one page gives `hi` below `lo`, so that is tested before the unsigned subtraction. If
    // punching fails, the whole range is written.
    const std::uint64_t lo = RoundUp(offset, kArenaPageBytes), hi = PageDown(end);
    if (hi > lo && hi - lo >= punchFrom &&
        fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(lo), static_cast<off_t>(hi - lo)) == 0) {
        std::memset(p, 0, static_cast<std::size_t>(lo - offset));
        std::memset(m_base + hi, 0, static_cast<std::size_t>(end - hi));
        return true;
    }
    std::memset(p, 0, static_cast<std::size_t>(length));
    return true;
}

void Arena::PunchPages(std::uint64_t lo, std::uint64_t hi) const
{
    if (hi > lo)
        fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(lo), static_cast<off_t>(hi - lo));
}

bool Arena::contains(const void* p, std::uint64_t length) const
{
    auto a = reinterpret_cast<std::uintptr_t>(p);
    auto lo = reinterpret_cast<std::uintptr_t>(m_base) + kArenaFirstAllocation;
    auto hi = reinterpret_cast<std::uintptr_t>(m_base) + m_size;
    // `a <= hi` must come first, or `hi - a` would wrap. The end address itself counts as inside
    // for length 0.
    return a >= lo && a <= hi && length <= hi - a;
}

std::uint32_t Arena::offsetOf(const void* p) const
{
    // The end address passes contains but has no byte behind it, so it is ruled out separately. 0
    // can mean "not in the arena" because no block starts in the first page.
    if (!contains(p, 0) || p == m_base + m_size)
        return 0;
    return static_cast<std::uint32_t>(static_cast<const std::byte*>(p) - m_base);
}

// --- Allocator ----------------------------------------------------------------------

void Arena::InsertFree(std::uint32_t offset, std::uint32_t size)
{
    // TakeFree passes empty leftovers when a block touches an edge of its run; they must not
    // become entries.
    if (size == 0)
        return;
    m_alloc->freeByOffset.emplace(offset, size);
    m_alloc->freeBySize.emplace(size, offset);
}

// The free run [runStart, runStart + runLength) gives [start, start + need) away.
void Arena::TakeFree(std::uint32_t runStart, std::uint32_t runLength, std::uint32_t start, std::uint32_t need)
{
    // Taking 0x40 bytes at 0x3020 from a run at 0x3000 of length 0x100 leaves 0x20 bytes at 0x3000
    // and 0xA0 at 0x3060. The arguments are copies, since these erases destroy the entry the
    // caller read them from.
    m_alloc->freeBySize.erase({runLength, runStart});
    m_alloc->freeByOffset.erase(runStart);
    InsertFree(runStart, start - runStart);
    InsertFree(start + need, runStart + runLength - start - need);
}

// The start of the block in the smallest run that holds it, 0 when none does.
std::uint32_t Arena::FindPacked(std::uint64_t need, std::uint32_t alignment) const
{
    const auto& bySize = m_alloc->freeBySize;
    // Starts at the shortest run of at least `need` bytes, lowest offset first among equals.
    // Alignment can still push the block out of a run: 0x40 bytes aligned to 0x100 do not fit a
    // run at 0x3010 of length 0x50, so the search goes on.
    for (auto it = bySize.lower_bound({static_cast<std::uint32_t>(need), 0}); it != bySize.end(); ++it) {
        const std::uint64_t runStart = it->second, runEnd = runStart + it->first;
        const std::uint64_t start = RoundUp(runStart, alignment);
        if (start + need <= runEnd)
            return static_cast<std::uint32_t>(start);
    }
    return 0;
}

// The start of the block at the first free place from the rotor on, round the end to the
// start; 0 when none holds it.
std::uint32_t Arena::FindRotating(std::uint64_t need, std::uint32_t alignment) const
{
    const auto& byOff = m_alloc->freeByOffset;
    const std::uint32_t rotor = m_alloc->rotor;
    auto fits = [&](std::uint64_t runStart, std::uint64_t runEnd, std::uint64_t from) -> std::uint32_t {
        const std::uint64_t start = RoundUp(std::max(runStart, from), alignment);
        return start + need <= runEnd ? static_cast<std::uint32_t>(start) : 0;
    };
    // The first run that starts after the rotor; only the one before it can contain the rotor.
    auto first = byOff.upper_bound(rotor);
    if (first != byOff.begin()) {
        auto holding = std::prev(first);  // the run the rotor lies in, if any
        if (std::uint64_t{holding->first} + holding->second > rotor)
            if (std::uint32_t at = fits(holding->first, std::uint64_t{holding->first} + holding->second, rotor))
                return at;
    }
    for (auto it = first; it != byOff.end(); ++it)
        if (std::uint32_t at = fits(it->first, std::uint64_t{it->first} + it->second, it->first))
            return at;
    // The run holding the rotor is tried again here, now from its own start. With the rotor at
    // 0x3080 in a run from 0x3000 to 0x30C0, 0x60 bytes do not fit after the rotor but do fit at
    // 0x3000.
    for (auto it = byOff.begin(); it != first; ++it)
        if (std::uint32_t at = fits(it->first, std::uint64_t{it->first} + it->second, it->first))
            return at;
    return 0;
}

KernelAddr Arena::Allocate(std::uint32_t size, ArenaTag tag, ArenaOwner owner, std::uint32_t alignment,
                           Placement placement)
{
    // Alignment 0 passes the power-of-two test and is raised to 16 bytes below.
    if (!m_alloc || size == 0 || size > m_size || (alignment & (alignment - 1)) != 0)
        return KernelAddr();
    if (alignment < kGrain)
        alignment = kGrain;
    const std::uint64_t need = RoundUp(size, kGrain);
    std::lock_guard lock(m_alloc->mutex);
    const std::uint32_t start =
        placement == Placement::Rotating ? FindRotating(need, alignment) : FindPacked(need, alignment);
    if (start == 0)
        return KernelAddr();
    // The chosen start may lie inside a run because of alignment or the rotor, so the run is the
    // last one starting at or before it.
    auto run = std::prev(m_alloc->freeByOffset.upper_bound(start));
    TakeFree(run->first, run->second, start, static_cast<std::uint32_t>(need));
    // Moving past the new block means later rotating requests try the space beyond it first, which
    // delays reuse of freed offsets. Packed requests leave the rotor alone.
    if (placement == Placement::Rotating)
        m_alloc->rotor = static_cast<std::uint32_t>(start + need);
    // Both lengths are kept: a request for 20 bytes is reported as 20 but occupies 32, and freeing
    // must return all 32.
    m_alloc->live.emplace(start, Allocator::Live{ArenaBlock{start, size, tag, owner}, static_cast<std::uint32_t>(need)});
    return KernelAddr(start);
}

// The caller holds the mutex and has already taken the block out of `live`.
void Arena::ReleaseFreeRange(std::uint32_t offset, std::uint32_t size)
{
    auto& byOff = m_alloc->freeByOffset;
    std::uint32_t start = offset, end = offset + size;
    auto next = byOff.lower_bound(offset);
    if (next != byOff.end() && next->first == end) {
        end += next->second;
        m_alloc->freeBySize.erase({next->second, next->first});
        // erase returns the following run, so the step back below still lands on the run before
        // the freed block.
        next = byOff.erase(next);
    }
    if (next != byOff.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            start = prev->first;
            m_alloc->freeBySize.erase({prev->second, prev->first});
            byOff.erase(prev);
        }
    }
    // Say the block runs from the middle of page 4 to the middle of page 6, and the merged run
    // from the middle of page 3 to that same end. Pages 4 and 5 are punched; page 6 stays because
    // its second half is in use.
    InsertFree(start, end - start);
    // The pages the block touched that now lie wholly in free space go back to the system;
    // every other page of the run went back when it became free. They read as zero when used again.
    PunchPages(std::max(PageDown(offset), RoundUp(start, kArenaPageBytes)),
               std::min(RoundUp(std::uint64_t(offset) + size, kArenaPageBytes), PageDown(end)));
}

bool Arena::Free(KernelAddr addr)
{
    if (!m_alloc)
        return false;
    std::lock_guard lock(m_alloc->mutex);
    // Only the exact start of a live block matches; an address inside one is refused.
    auto it = m_alloc->live.find(addr.offset);
    if (it == m_alloc->live.end())
        return false;
    // Read before the erase, which destroys the record.
    std::uint32_t span = it->second.spanBytes;
    m_alloc->live.erase(it);
    ReleaseFreeRange(addr.offset, span);
    return true;
}

std::vector<ArenaBlock> Arena::FreeOwner(ArenaOwner owner)
{
    std::vector<ArenaBlock> freed;
    if (!m_alloc)
        return freed;
    // Held for the whole sweep, so no block can be added for this owner midway. Free cannot be
    // called in the loop because it would lock the same non-recursive mutex.
    std::lock_guard lock(m_alloc->mutex);
    for (auto it = m_alloc->live.begin(); it != m_alloc->live.end();) {
        if (it->second.block.owner != owner) {
            ++it;
            continue;
        }
        freed.push_back(it->second.block);
        std::uint32_t off = it->first, span = it->second.spanBytes;
        it = m_alloc->live.erase(it);
        ReleaseFreeRange(off, span);
    }
    return freed;
}

std::optional<ArenaBlock> Arena::Find(std::uint32_t offset) const
{
    if (!m_alloc)
        return std::nullopt;
    std::lock_guard lock(m_alloc->mutex);
    // Steps to the last block starting at or before `offset`, so an address inside a block finds
    // it too.
    auto it = m_alloc->live.upper_bound(offset);
    if (it == m_alloc->live.begin())
        return std::nullopt;
    --it;
    // Measured against the requested size, not the span: for 20 bytes at 0x3000, offset 0x3013 is
    // found and 0x3014 is not, though the span reaches 0x3020.
    if (offset - it->first >= it->second.block.size)
        return std::nullopt;
    return it->second.block;
}

std::vector<ArenaBlock> Arena::Blocks() const
{
    std::vector<ArenaBlock> out;
    if (!m_alloc)
        return out;
    std::lock_guard lock(m_alloc->mutex);
    for (auto& [off, l] : m_alloc->live)
        out.push_back(l.block);
    return out;
}

std::vector<ArenaBlock> Arena::Blocks(ArenaOwner owner) const
{
    // Blocks() locks and copies; the filter then works on that copy without the mutex.
    std::vector<ArenaBlock> out = Blocks();
    std::erase_if(out, [owner](const ArenaBlock& b) { return b.owner != owner; });
    return out;
}

ArenaStats Arena::Stats() const
{
    ArenaStats s;
    s.capacity = m_size;
    if (!m_alloc)
        return s;
    std::lock_guard lock(m_alloc->mutex);
    // Sums requested sizes, so rounding to 16 bytes is not counted and capacity minus this is more
    // than what is free.
    for (auto& [off, l] : m_alloc->live)
        s.usedBytes += l.block.size;
    s.blockCount = m_alloc->live.size();
    // Runs are ordered by length, so the last is the longest. An aligned request of that size may
    // still not fit.
    if (!m_alloc->freeBySize.empty())
        s.largestFree = m_alloc->freeBySize.rbegin()->first;
    return s;
}

// --- Control page ----------------------------------------------------------------------

ArenaLock Arena::Lock(std::uint32_t index) const { return LockFor(index, -1); }

ArenaLock Arena::LockFor(std::uint32_t index, long timeoutMs) const
{
    // These locks sit in the shared control page and so work between processes; the allocator's
    // own mutex is separate and not taken here.
    return index < kArenaMutexCount ? SharedLockFor(m_control->lock[index], timeoutMs) : ArenaLock::Failed;
}

ArenaLock Arena::TryLock(std::uint32_t index) const
{
    return index < kArenaMutexCount ? SharedTryLock(m_control->lock[index]) : ArenaLock::Failed;
}

void Arena::Unlock(std::uint32_t index) const
{
    if (index < kArenaMutexCount)
        SharedUnlock(m_control->lock[index]);
}

std::atomic<std::uint32_t>* Arena::word(std::uint32_t index) const
{
    // The pointer leads into the mapping and is valid only while this arena exists.
    return index < kArenaWordCount ? &m_control->word[index] : nullptr;
}

}  // namespace orbi
