/*
 * Tests the arena inside one process: checked access, giving memory back, the allocator, a second
 * mapping of the same memory, and the control page. Each test creates its own arena, so none
 * depends on what another left behind. The memory tests compare the blocks the memory file holds
 * before and after an operation, and fill bytes with 0x5A first so that zeroed and untouched ones
 * can be told apart. The sharing tests attach a client to a duplicate of the owner's descriptor
 * and watch each side through the other, down to raw bytes at fixed offsets.
 */
#include "platform/arena/arena.h"

#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using orbi::Arena;
using orbi::ArenaLock;
using orbi::KernelAddr;
using orbi::kArenaFirstAllocation;
using orbi::kArenaPageBytes;

// 16 pages, of which the first two are never allocated: 14 pages, or 57344 bytes, remain for
// blocks.
constexpr std::uint32_t kSmall = 64 * 1024;
constexpr orbi::ArenaTag kTag = orbi::MakeTag("Test");

#pragma pack(push, 1)
// Five bytes with alignment 1. Unpacked, b would move to offset 4 and the record would take eight
// bytes, aligned to 4.
struct PackedRecord {
    std::uint8_t a;
    std::uint32_t b;
};
#pragma pack(pop)

TEST(ArenaAccess, CheckedAccessorRefusesEverythingOutsideTheUsableArena)
{
    auto arena = Arena::Create(kSmall);
    ASSERT_TRUE(arena);
    ASSERT_EQ(arena->size(), kSmall);
    const std::uint32_t end = kSmall;

    struct Case {
        std::uint32_t offset;
        bool ok;
    };
    // u32 accesses: the null page, the control page (its locks, its words), the ends,
    // wrap-around and misalignment.
    for (Case c : {Case{0, false}, Case{4, false}, Case{kArenaPageBytes - 4, false}, Case{kArenaPageBytes, false},
                   Case{kArenaPageBytes + 64, false}, Case{kArenaFirstAllocation - 4, false},
                   Case{kArenaFirstAllocation, true}, Case{end - 4, true}, Case{end, false}, Case{end + 4, false},
                   Case{0xFFFFFFFCu, false}, Case{kArenaFirstAllocation + 2, false}})
        EXPECT_EQ(arena->at<std::uint32_t>(c.offset) != nullptr, c.ok) << c.offset;
    // A packed record has alignment 1: any offset, as long as all five bytes are inside.
    EXPECT_NE(arena->at<PackedRecord>(kArenaFirstAllocation + 3), nullptr);
    // Starts at 8190, so its first two bytes lie in page 1 although the other three are usable.
    EXPECT_EQ(arena->at<PackedRecord>(kArenaFirstAllocation - 2), nullptr) << "starts in the control page";
    // The five bytes are 65531 to 65535, the last of the arena; one offset later the record would
    // need byte 65536.
    EXPECT_NE(arena->at<PackedRecord>(end - 5), nullptr);
    EXPECT_EQ(arena->at<PackedRecord>(end - 4), nullptr);
    EXPECT_NE(arena->bytes(end - 10, 10), nullptr);
    EXPECT_EQ(arena->bytes(end - 10, 11), nullptr);
    EXPECT_EQ(arena->bytes(kArenaPageBytes, 2 * kArenaPageBytes), nullptr);
    // Added in 64 bits, 8192 + (2^64 - 1) wraps to 8191, which looks like an end inside the arena.
    // The bounds check must hold without relying on that sum.
    EXPECT_EQ(arena->bytes(kArenaFirstAllocation, ~std::uint64_t(0)), nullptr);
    EXPECT_EQ(arena->at<std::uint32_t>(orbi::CallerAddr(0)), nullptr);
    EXPECT_NE(arena->at<std::uint32_t>(orbi::CallerAddr(8192)), nullptr);

    auto* p = arena->at<std::uint32_t>(8192);
    EXPECT_EQ(arena->offsetOf(p), 8192u);
    EXPECT_TRUE(arena->contains(p, end - 8192));
    EXPECT_FALSE(arena->contains(p, end - 8192 + 1));
    // A stack variable stands for any pointer that does not come from the mapping; offsetOf
    // answers 0, the offset that means none.
    int outside = 0;
    EXPECT_EQ(arena->offsetOf(&outside), 0u);
    EXPECT_FALSE(arena->contains(&outside, 1));
    auto* control = reinterpret_cast<std::uint8_t*>(&arena->control());
    EXPECT_FALSE(arena->contains(control, 1));
    EXPECT_FALSE(arena->contains(control + kArenaPageBytes - 1, 2)) << "runs into the usable arena";
    EXPECT_EQ(arena->offsetOf(arena->control().lock), 0u);
}

TEST(ArenaAccessDeathTest, FirstPageIsNotMapped)
{
    auto arena = Arena::Create(kSmall);
    ASSERT_TRUE(arena);
    // The control page is page 1, so one page back is the start of the mapping. volatile keeps the
    // compiler from dropping the read whose value nobody uses.
    auto* base = reinterpret_cast<volatile char*>(&arena->control()) - kArenaPageBytes;
    EXPECT_DEATH({ (void)base[16]; }, "");
}

TEST(ArenaMemory, ReservingIsSparseAndTheFileIsSealed)
{
    auto arena = Arena::Create(1ull << 30);
    ASSERT_TRUE(arena);
    struct stat st {};
    ASSERT_EQ(fstat(arena->fd(), &st), 0);
    // st_size is the reserved length, while st_blocks counts the 512-byte units that really hold
    // memory; a fresh arena must show the first in full and almost nothing of the second.
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 1ull << 30);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "a reserved arena takes memory only where it is touched";
    EXPECT_NE(ftruncate(arena->fd(), 1 << 20), 0) << "nobody may shrink the arena under its users";
    // Growing is refused as well, so the size a process read when it mapped the file stays true.
    EXPECT_NE(ftruncate(arena->fd(), 2ull << 30), 0);
}

TEST(ArenaMemory, LargeFreedBlocksGoBackToTheSystem)
{
    auto arena = Arena::Create(16 << 20);
    ASSERT_TRUE(arena);
    KernelAddr a = arena->Allocate(4 << 20, kTag, 1);
    ASSERT_TRUE(a);
    // Touching all 4 MiB makes the file hold them; without this there would be nothing to give
    // back and the comparison below would mean nothing.
    std::memset(arena->bytes(a.offset, 4 << 20), 0x5A, 4 << 20);
    struct stat before {}, after {};
    fstat(arena->fd(), &before);
    ASSERT_TRUE(arena->Free(a));
    fstat(arena->fd(), &after);
    // At least 3 of the 4 MiB must be gone, which leaves room for pages that stay for other
    // reasons.
    EXPECT_LT(after.st_blocks * 512, before.st_blocks * 512 - (3 << 20));
    KernelAddr b = arena->Allocate(4 << 20, kTag, 1);
    // The freed bytes have joined the free run again, so a packed request of the same size lands
    // on the same place and the read below looks at memory that held 0x5A.
    ASSERT_EQ(b, a);
    auto* bytes = static_cast<std::uint8_t*>(arena->bytes(b.offset + 65536, 16));
    EXPECT_EQ(bytes[0], 0) << "a returned page reads as zero";
}

TEST(ArenaMemory, ClearingZeroesEveryByteAndTakesNoMemoryForWholePages)
{
    auto arena = Arena::Create(16 << 20);
    ASSERT_TRUE(arena);
    KernelAddr a = arena->Allocate(2 << 20, kTag, 1);
    ASSERT_TRUE(a);
    auto* p = static_cast<std::uint8_t*>(arena->bytes(a.offset, 2 << 20));
    // Ranges that start and end inside pages, long and short.
    struct Case {
        std::uint32_t from, length;
    };
    // The first range ends at byte 1053676 of the block and covers many whole pages between two
    // partial ends. The last one is bytes 1 to 4094, shorter than a page, so it can only be zeroed
    // by writing.
    for (const Case c : {Case{100, (1 << 20) + 5000}, Case{7, 300}, Case{4096, 65536}, Case{1, 4094}}) {
        std::memset(p, 0x5A, 2 << 20);
        ASSERT_TRUE(arena->Clear(a.offset + c.from, c.length));
        std::size_t wrong = 0;
        // Checks both directions: bytes inside the range must be zero and bytes outside must still
        // be 0x5A, so a range rounded out to whole pages would be caught. Mismatches are counted
        // to give one report per case instead of one per byte.
        for (std::uint32_t i = 0; i < (2u << 20); ++i)
            wrong += (i >= c.from && i < c.from + c.length) ? p[i] != 0 : p[i] != 0x5A;
        EXPECT_EQ(wrong, 0u) << c.from << " " << c.length;
    }
    // A long range of untouched pages stays without memory.
    std::memset(p, 0x5A, 2 << 20);
    struct stat before {}, after {};
    fstat(arena->fd(), &before);
    ASSERT_TRUE(arena->Clear(a.offset, 2 << 20));
    fstat(arena->fd(), &after);
    // The fill just before made the whole 2 MiB hold memory, so writing zeroes alone would leave
    // the count unchanged; the drop shows pages were given back.
    EXPECT_LT(after.st_blocks * 512, before.st_blocks * 512 - (1 << 20));
    EXPECT_FALSE(arena->Clear(0, 16));
    // The block starts inside the arena but 64 MiB runs past its 16 MiB end; the whole call is
    // refused, not cut short.
    EXPECT_FALSE(arena->Clear(a.offset, 64ull << 20));
}

// The bytes of the memory file that hold memory.
std::uint64_t Committed(const Arena& arena)
{
    struct stat st {};
    fstat(arena.fd(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Small blocks that share pages: a page goes back once no block holds any of it, and a page a
// live block still holds keeps every byte.
TEST(ArenaMemory, EveryPageNoBlockHoldsGoesBackWhateverTheBlocksSize)
{
    auto arena = Arena::Create(16 << 20);
    ASSERT_TRUE(arena);
    // A fresh arena already holds some memory, at least for its control page, so later counts are
    // compared with this and not with zero.
    const std::uint64_t empty = Committed(*arena);
    // Less than a page, exactly one page and several pages are mixed, so neighbours share pages in
    // many ways. One round of the six sizes is 102196 bytes; 40 rounds make about 3.9 MiB, above
    // the 3 MiB asked for below.
    constexpr std::uint32_t kSizes[] = {100, 3000, 4096, 5000, 20000, 70000};
    std::vector<std::pair<KernelAddr, std::uint32_t>> blocks;
    for (int i = 0; i < 240; ++i) {
        const std::uint32_t size = kSizes[i % std::size(kSizes)];
        const KernelAddr a = arena->Allocate(size, kTag, 1);
        ASSERT_TRUE(a);
        std::memset(arena->bytes(a.offset, size), 0x5A, size);
        blocks.emplace_back(a, size);
    }
    ASSERT_GT(Committed(*arena), empty + (3 << 20));

    // Every other block goes: the pages the others touch stay, with their bytes.
    std::set<std::uint32_t> held;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto [a, size] = blocks[i];
        // Six sizes and every second block: those of 100, 4096 and 20000 bytes go, those of 3000,
        // 5000 and 70000 stay.
        if (i % 2 == 0) {
            ASSERT_TRUE(arena->Free(a));
            continue;
        }
        // The last page is taken from the last byte, not the end. A block of 5000 bytes at 8304
        // ends with byte 13303 and holds pages 2 and 3; one that ends exactly on a page boundary
        // does not count the page after it. The set keeps a page shared by two blocks from being
        // counted twice.
        for (std::uint32_t page = a.offset / kArenaPageBytes; page <= (a.offset + size - 1) / kArenaPageBytes; ++page)
            held.insert(page);
    }
    for (std::size_t i = 1; i < blocks.size(); i += 2) {
        const auto* p = static_cast<const std::uint8_t*>(arena->bytes(blocks[i].first.offset, blocks[i].second));
        ASSERT_TRUE(std::all_of(p, p + blocks[i].second, [](std::uint8_t b) { return b == 0x5A; })) << i;
    }
    // Upper bound: the starting memory plus the pages that survivors touch. A page held only by
    // freed blocks would push the count over it.
    EXPECT_LE(Committed(*arena), empty + held.size() * kArenaPageBytes);

    for (std::size_t i = 1; i < blocks.size(); i += 2)
        ASSERT_TRUE(arena->Free(blocks[i].first));
    EXPECT_LE(Committed(*arena), empty) << "nothing is allocated: no page holds memory";
}

// Discarded bytes read as zero, and a short range gives back its whole pages too.
TEST(ArenaMemory, DiscardingZeroesTheRangeAndGivesBackItsWholePages)
{
    auto arena = Arena::Create(4 << 20);
    ASSERT_TRUE(arena);
    // Page alignment makes pages of the block and pages of the file the same, so the count of
    // whole pages below is exact.
    const KernelAddr a = arena->Allocate(8 * kArenaPageBytes, kTag, 1, kArenaPageBytes);
    ASSERT_TRUE(a);
    auto* p = static_cast<std::uint8_t*>(arena->bytes(a.offset, 8 * kArenaPageBytes));
    std::memset(p, 0x5A, 8 * kArenaPageBytes);
    const std::uint64_t full = Committed(*arena);
    // From inside page 1 to inside page 6: pages 2 to 5 go back, the ends are written.
    const std::uint32_t from = kArenaPageBytes + 100, length = 5 * kArenaPageBytes;
    // Covers bytes 4196 to 24675 of the block: the last 3996 bytes of page 1, all of pages 2 to 5,
    // and the first 100 bytes of page 6.
    ASSERT_TRUE(arena->Discard(a.offset + from, length));
    EXPECT_LE(Committed(*arena), full - 4 * kArenaPageBytes);  // before the reads: a read takes a page again
    std::size_t wrong = 0;
    for (std::uint32_t i = 0; i < 8 * kArenaPageBytes; ++i)
        wrong += (i >= from && i < from + length) ? p[i] != 0 : p[i] != 0x5A;
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(arena->Discard(0, 16));
    EXPECT_FALSE(arena->Discard(a.offset, 64ull << 20));
}

// A rotating block is put after the last one, past live blocks, round the end to the start:
// a freed place comes back to one only after every other.
TEST(ArenaAllocator, ARotatingBlockComesBackToAPlaceOnlyAfterEveryOther)
{
    auto arena = Arena::Create(1 << 20);
    ASSERT_TRUE(arena);
    constexpr std::uint32_t kBlock = 2 * kArenaPageBytes;
    const KernelAddr first = arena->Allocate(kArenaPageBytes, kTag, 1, kArenaPageBytes);
    // 524288 is the only multiple of 2^19 in the usable arena, so the alignment alone fixes the
    // place. The block splits the free space, and the rotation has to step over it.
    const KernelAddr middle = arena->Allocate(100, kTag, 1, 1 << 19);  // halfway, kept throughout
    ASSERT_TRUE(first && middle);
    std::vector<std::uint32_t> places;
    KernelAddr a;
    // Each block is freed before the next is requested, so its place is free again at once; only
    // the rotation's own position moves the next one on. The loop ends at the first offset that
    // does not grow, which is the turn round the arena's end.
    for (;;) {
        a = arena->Allocate(kBlock, kTag, 2, kArenaPageBytes, Arena::Placement::Rotating);
        ASSERT_TRUE(a);
        if (!places.empty() && a.offset <= places.back())
            break;
        places.push_back(a.offset);
        EXPECT_TRUE(a.offset + kBlock <= middle.offset || a.offset >= middle.offset + 100) << a.offset;
        ASSERT_TRUE(arena->Free(a));
        ASSERT_LT(places.size(), 1000u);
    }
    EXPECT_EQ(a.offset, places.front()) << "round the end, the first place again";
    // Every page-aligned place of the free space but the pages about the middle block.
    const std::size_t everyPlace = (arena->size() - kArenaFirstAllocation - kArenaPageBytes) / kBlock - 1;
    // In numbers: (1048576 - 8192 - 4096) / 8192 is 126, less one gives 125. That matches 62
    // places between the first and middle blocks and 63 after the middle one.
    EXPECT_GE(places.size(), everyPlace);
    ASSERT_TRUE(arena->Free(a));
    // Packed blocks still take the smallest run that holds them: the rotation does not move them.
    const KernelAddr packed = arena->Allocate(kBlock, kTag, 3);
    ASSERT_TRUE(packed);
    // With first at 8192, the run before the middle block is 512000 bytes and the run after it a
    // little over 524000, so the smaller one is taken, from its start.
    EXPECT_EQ(packed.offset, first.offset + kArenaPageBytes);
}

TEST(ArenaAllocator, BlocksNeverOverlapAndEverythingCoalescesBack)
{
    auto arena = Arena::Create(4 << 20);
    ASSERT_TRUE(arena);
    const auto initial = arena->Stats();
    EXPECT_EQ(initial.largestFree, arena->size() - kArenaFirstAllocation);

    // A fixed seed makes each run take the same steps, so a failure can be repeated.
    std::mt19937 rng(7);
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint8_t>> live;  // offset -> size, fill
    for (int step = 0; step < 4000; ++step) {
        // About two steps in three allocate, so the arena tends to fill and requests that do not
        // fit turn up too; those are skipped, not counted as failures.
        if (live.empty() || rng() % 3 != 0) {
            std::uint32_t size = 1 + rng() % 6000;
            std::uint32_t align = std::uint32_t(1) << (4 + rng() % 9);  // 16 .. 4096
            KernelAddr a = arena->Allocate(size, kTag, 1 + rng() % 3, align);
            if (!a)
                continue;
            ASSERT_EQ(a.offset % align, 0u);
            ASSERT_GE(a.offset, kArenaFirstAllocation);
            ASSERT_NE(arena->bytes(a.offset, size), nullptr);
            // The map is ordered by offset and its blocks are already known to be apart, so
            // checking the nearest block on each side is enough to rule out an overlap with any of
            // them.
            auto next = live.lower_bound(a.offset);
            if (next != live.end()) {
                ASSERT_LE(a.offset + size, next->first);
            }
            if (next != live.begin()) {
                ASSERT_LE(std::prev(next)->first + std::prev(next)->second.first, a.offset);
            }
            auto fill = static_cast<std::uint8_t>(rng());
            std::memset(arena->bytes(a.offset, size), fill, size);
            live[a.offset] = {size, fill};
        } else {
            auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
            auto* p = static_cast<std::uint8_t*>(arena->bytes(it->first, it->second.first));
            // The fill was written when the block was made. A changed byte means that another
            // block overlapped it or that freeing a neighbour cleared a page this block still
            // held.
            for (std::uint32_t i = 0; i < it->second.first; ++i)
                ASSERT_EQ(p[i], it->second.second) << "block at " << it->first << " was overwritten";
            ASSERT_TRUE(arena->Free(KernelAddr(it->first)));
            live.erase(it);
        }
    }
    EXPECT_EQ(arena->Stats().blockCount, live.size());
    for (auto& [off, v] : live)
        ASSERT_TRUE(arena->Free(KernelAddr(off)));
    auto end = arena->Stats();
    EXPECT_EQ(end.blockCount, 0u);
    EXPECT_EQ(end.usedBytes, 0u);
    // Equal counts would not show fragmentation; the longest run being back to its first length
    // shows that all free pieces, padding included, merged into one.
    EXPECT_EQ(end.largestFree, initial.largestFree);
}

TEST(ArenaAllocator, RefusesWhatItCannotGiveOrDidNotGive)
{
    auto arena = Arena::Create(kSmall);
    ASSERT_TRUE(arena);
    EXPECT_FALSE(arena->Allocate(0, kTag, 1));
    // 65536 bytes is the size of the whole arena, more than the 57344 that can be handed out.
    EXPECT_FALSE(arena->Allocate(kSmall, kTag, 1));
    // 48 is a multiple of 16 but not a power of two.
    EXPECT_FALSE(arena->Allocate(16, kTag, 1, 48));
    KernelAddr a = arena->Allocate(100, kTag, 1);
    ASSERT_TRUE(a);
    EXPECT_FALSE(arena->Free(KernelAddr(a.offset + 16))) << "an interior address frees nothing";
    EXPECT_FALSE(arena->Free(KernelAddr(0)));
    EXPECT_TRUE(arena->Free(a));
    EXPECT_FALSE(arena->Free(a)) << "a second free of the same block";

    // Everything that fits is handed out; then the arena is full.
    std::uint32_t usable = kSmall - kArenaFirstAllocation;
    // Takes all 57344 bytes, which works only if the block freed above left no gap or leftover
    // piece behind.
    KernelAddr all = arena->Allocate(usable, kTag, 1);
    EXPECT_TRUE(all);
    EXPECT_FALSE(arena->Allocate(16, kTag, 1));
}

TEST(ArenaAllocator, BlocksAreTaggedAndFreedByOwner)
{
    auto arena = Arena::Create(kSmall);
    ASSERT_TRUE(arena);
    KernelAddr g = arena->Allocate(300, orbi::MakeTag("Glob"), 7);
    KernelAddr h = arena->Allocate(40, orbi::MakeTag("Hwou"), 7);
    KernelAddr other = arena->Allocate(40, kTag, 8);
    ASSERT_TRUE(g && h && other);

    auto found = arena->Find(g.offset + 299);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->offset, g.offset);
    EXPECT_EQ(orbi::TagText(found->tag), "Glob");
    // Blocks start at multiples of 16, so the next one cannot begin before g.offset + 304. Byte
    // 300 therefore lies in padding, which belongs to no block.
    EXPECT_FALSE(arena->Find(g.offset + 300).has_value()) << "past the requested size";
    EXPECT_EQ(arena->Blocks(7).size(), 2u);

    auto freed = arena->FreeOwner(7);
    ASSERT_EQ(freed.size(), 2u);
    // The report keeps address order, which here is also the order of allocation, and carries tag
    // and size although the blocks are already gone.
    EXPECT_EQ(orbi::TagText(freed[0].tag), "Glob");
    EXPECT_EQ(freed[0].size, 300u);
    EXPECT_EQ(orbi::TagText(freed[1].tag), "Hwou");
    EXPECT_TRUE(arena->Blocks(7).empty());
    ASSERT_EQ(arena->Blocks().size(), 1u);
    EXPECT_EQ(arena->Blocks()[0].offset, other.offset);
    EXPECT_TRUE(arena->FreeOwner(7).empty());
}

TEST(ArenaSharing, AClientMappingSeesTheSameBytesButCannotAllocate)
{
    auto owner = Arena::Create(kSmall);
    ASSERT_TRUE(owner);
    // Attach takes ownership of the descriptor it gets, so the client needs its own copy; the
    // owner goes on using the first.
    auto client = Arena::Attach(dup(owner->fd()));
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->isOwner());
    EXPECT_EQ(client->id(), owner->id());
    EXPECT_EQ(client->size(), owner->size());

    KernelAddr a = owner->Allocate(64, kTag, 1);
    ASSERT_TRUE(a);
    *client->at<std::uint32_t>(a) = 0xC0FFEE;
    EXPECT_EQ(*owner->at<std::uint32_t>(a), 0xC0FFEEu);
    EXPECT_FALSE(client->Allocate(64, kTag, 1));

    // A file that is not a sealed arena is refused.
    int plain = memfd_create("plain", MFD_CLOEXEC);
    ASSERT_GE(plain, 0);
    // The size is a valid arena size here; what this file lacks is the seal against shrinking.
    ASSERT_EQ(ftruncate(plain, kSmall), 0);
    EXPECT_FALSE(Arena::Attach(plain));
    int tiny = memfd_create("tiny", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_EQ(ftruncate(tiny, kArenaPageBytes), 0);
    // The opposite case: the seal is there, but one page is below the minimum of three.
    ASSERT_EQ(fcntl(tiny, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    EXPECT_FALSE(Arena::Attach(tiny));
}

TEST(ArenaControlPage, MutexesAndFutexWordsWorkAcrossMappings)
{
    auto owner = Arena::Create(kSmall);
    ASSERT_TRUE(owner);
    auto client = Arena::Attach(dup(owner->fd()));
    ASSERT_TRUE(client);
    EXPECT_EQ(owner->control().magic, orbi::kArenaControlMagic);

    ASSERT_EQ(owner->Lock(3), ArenaLock::Locked);
    // The contender runs in a thread of its own because the lock word names the holding thread,
    // not the mapping it was taken through.
    std::thread([&] { EXPECT_EQ(client->TryLock(3), ArenaLock::Busy); }).join();
    owner->Unlock(3);
    std::thread([&] {
        EXPECT_EQ(client->TryLock(3), ArenaLock::Locked);
        client->Unlock(3);
    }).join();
    // Valid indexes end at 31 for locks and 255 for words, so both calls use the first one past
    // the end.
    EXPECT_EQ(owner->Lock(orbi::kArenaMutexCount), ArenaLock::Failed);
    EXPECT_EQ(owner->word(orbi::kArenaWordCount), nullptr);

    auto* w = client->word(5);
    EXPECT_FALSE(orbi::FutexWait(w, 0, 20)) << "nobody wakes it: times out";
    EXPECT_TRUE(orbi::FutexWait(w, 1, 1000)) << "the word no longer holds the expected value";
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        owner->word(5)->store(1);
        orbi::FutexWake(owner->word(5), 1);
    });
    // The word is tested again after each wait, since a wait can end without the change. If the
    // store comes first, the wait sees a value other than 0 and returns at once, so the wake
    // cannot be missed.
    while (w->load() == 0)
        orbi::FutexWait(w, 0, 5000);
    waker.join();
    EXPECT_EQ(w->load(), 1u);
}

// The control page as a client's mapping sees it: plain words at fixed places, a held
// lock naming its holding thread, nothing else.
TEST(ArenaControlPage, TheBytesAreWordsAtFixedOffsets)
{
    auto arena = Arena::Create(kSmall);
    ASSERT_TRUE(arena);
    // A separate read-only mapping made without Arena shows the bytes as another process would
    // find them. It starts at file offset 0, so the control page begins 4096 bytes in.
    void* map = mmap(nullptr, 2 * kArenaPageBytes, PROT_READ, MAP_SHARED, arena->fd(), 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto* page = static_cast<const std::uint8_t*>(map) + kArenaPageBytes;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, page + at, sizeof v);
        return v;
    };
    auto u64 = [&](std::size_t at) {
        std::uint64_t v;
        std::memcpy(&v, page + at, sizeof v);
        return v;
    };
    // The magic 0x4142524F is stored low byte first: 4F, 52, 42, 41, which read as text give ORBA.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page), 4), "ORBA");
    EXPECT_EQ(u32(4), 2u);
    EXPECT_EQ(u64(8), arena->id());
    EXPECT_EQ(u64(16), arena->size());
    // Byte 24 is the first after the capacity; from there on come the reserved bytes, free locks,
    // unused words and the rest of the page.
    for (std::size_t at = 24; at < kArenaPageBytes; ++at)
        ASSERT_EQ(page[at], 0) << "byte " << at << " of a fresh control page";

    // Lock 3 is at 64 + 12 = 76 and word 5 at 64 + 128 + 20 = 212, the offsets that every process
    // sharing the page must agree on.
    const std::size_t lock3 = 64 + 4 * 3, word5 = 64 + 4 * orbi::kArenaMutexCount + 4 * 5;
    ASSERT_EQ(arena->TryLock(3), ArenaLock::Locked);
    EXPECT_EQ(u32(lock3), static_cast<std::uint32_t>(gettid()));
    arena->word(5)->store(0x12345678);
    EXPECT_EQ(u32(word5), 0x12345678u);
    arena->Unlock(3);
    EXPECT_EQ(u32(lock3), 0u);
    munmap(map, 2 * kArenaPageBytes);
}

// Whatever a client writes over the control page, while the owner holds a lock, the
// owner's lock calls touch nothing but the lock words: a word naming no live thread is
// taken over, one naming a live process keeps the lock busy and the bounded form comes
// back Busy. Written from `from` on: the locks before it keep their state.
TEST(ArenaControlPage, GarbageOverTheControlPageNeitherCrashesNorHangsTheOwner)
{
    auto owner = Arena::Create(kSmall);
    ASSERT_TRUE(owner);
    auto client = Arena::Attach(dup(owner->fd()));
    ASSERT_TRUE(client);
    // The parent process is alive for the length of the test and is not the thread that takes the
    // locks, so a lock word holding its id looks held by somebody else.
    const auto live = static_cast<std::uint32_t>(getppid());
    struct Case {
        std::uint32_t fill;
        std::uint32_t from;  // byte of the page
        ArenaLock taken;
    };
    // Thread ids stay below 2^22: 0xFFFFFFFF and 0xA5A5A5A5 name nobody.
    for (Case c : {Case{0xA5A5A5A5u, 64 + 24, ArenaLock::Recovered}, Case{0xFFFFFFFFu, 0, ArenaLock::Recovered},
                   Case{0xA5A5A5A5u, 0, ArenaLock::Recovered}, Case{live, 0, ArenaLock::Busy},
                   Case{live | orbi::kSharedLockWaiters, 0, ArenaLock::Busy},
                   Case{orbi::kSharedLockWaiters, 0, ArenaLock::Locked}, Case{0, 0, ArenaLock::Locked}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << "fill " << c.fill << " from " << c.from);
        // Lock 0 is held while the page is overwritten. With from at 88 its word survives and the
        // unlock below frees it; with from at 0 the word is replaced under its holder.
        ASSERT_EQ(owner->Lock(0), ArenaLock::Locked);
        auto* page = reinterpret_cast<volatile std::uint32_t*>(&client->control());
        for (std::uint32_t i = c.from / 4; i < kArenaPageBytes / 4; ++i)
            page[i] = c.fill;
        owner->Unlock(0);  // left alone when the word no longer names the owner
        for (std::uint32_t i = 0; i < orbi::kArenaMutexCount; ++i) {
            // Lock i lies at byte 64 + 4 * i. For from = 88 the first overwritten one is lock 6,
            // at 64 + 24, and locks 0 to 5 must still be plainly free.
            const ArenaLock taken = 64 + 4 * i >= c.from ? c.taken : ArenaLock::Locked;
            EXPECT_EQ(owner->TryLock(i), taken) << "lock " << i;
            if (taken != ArenaLock::Busy)
                owner->Unlock(i);
            // A lock that was taken over and released must now come back as Locked, not Recovered
            // again. One that names a live process must end in Busy when the short wait runs out,
            // where an unbounded Lock could wait for good.
            const ArenaLock again = owner->LockFor(i, 10);
            EXPECT_EQ(again, taken == ArenaLock::Busy ? ArenaLock::Busy : ArenaLock::Locked) << "lock " << i;
            if (again != ArenaLock::Busy)
                owner->Unlock(i);
        }
        // Frees every lock for the next case. Without it, words naming the live parent would
        // remain, and the next owner->Lock(0) would wait on them.
        for (std::uint32_t i = 0; i < kArenaPageBytes / 4; ++i)
            page[i] = 0;
    }
}

}  // namespace
