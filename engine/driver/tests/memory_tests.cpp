// Kernel memory services: shared allocations with their trailer, refused sizes, locks of
// caller buffers, views and their unmaps, the diagnostic page, and what only the record
// (never the trailer) decides.
#include <cstring>

#include "engine/driver/tests/driver_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::KxBytes;
using orbi::testing::KxDriverTest;
using orbi::testing::KxProbe;

// Each helper sends one request and expects STATUS_SUCCESS even for input the service refuses, so
// a refusal shows only in a zeroed reply or in unchanged counts from Mine(). That is why the tests
// below follow nearly every Free, Unlock and Unmap with a check of those counts.
class MemoryTest : public KxDriverTest {
protected:
    // The reply is filled with 0x5A5A5A5A before the call, so a zero address in the result was
    // written by the driver and is not a leftover.
    KxAllocReply Alloc(std::uint32_t size)
    {
        KxAllocRequest in{size, MakeTag("Test")};
        KxAllocReply out{CallerAddr(0x5A5A5A5A), KernelAddr(0x5A5A5A5A)};
        EXPECT_EQ(Send(IOCTL_KX_ALLOC_SHARED_MEMORY, &in, sizeof in, &out, sizeof out).status, STATUS_SUCCESS);
        return out;
    }
    // Size, view address and kernel address go in together. A mismatch still passes the status
    // check here, so the caller must look at Mine() to learn whether anything was freed.
    void Free(std::uint32_t size, KxAllocReply a)
    {
        KxFreeRequest in{size, a.user, a.kernel};
        EXPECT_EQ(Send(IOCTL_KX_FREE_SHARED_MEMORY, &in, sizeof in, nullptr, 0).status, STATUS_SUCCESS);
    }
    KxLockReply Lock(std::uint32_t total, std::uint32_t user)
    {
        KxLockRequest in{total, MakeTag("Test"), CallerAddr(user)};
        KxLockReply out{};
        EXPECT_EQ(Send(IOCTL_KX_LOCK_USER_BUFFER, &in, sizeof in, &out, sizeof out).status, STATUS_SUCCESS);
        return out;
    }
    // Takes the length without the trailer, while Lock takes the total: a buffer locked with 4096
    // is unlocked with 4096 - 8 = 4088.
    void Unlock(std::uint32_t dataLength, std::uint32_t user)
    {
        KxLockRequest in{dataLength, 0, CallerAddr(user)};
        EXPECT_EQ(Send(IOCTL_KX_UNLOCK_USER_BUFFER, &in, sizeof in, nullptr, 0).status, STATUS_SUCCESS);
    }
    // Returns 0 when the range is refused; the preset pattern keeps that apart from a reply that
    // was not written.
    std::uint32_t Map(std::uint32_t kernel, std::uint32_t size)
    {
        KxMapObjectRequest in{KernelAddr(kernel), size};
        std::uint32_t view = 0x5A5A5A5A;
        EXPECT_EQ(Send(IOCTL_KX_MAP_OBJECT, &in, sizeof in, &view, 4).status, STATUS_SUCCESS);
        return view;
    }
    void Unmap(std::uint32_t kernel, std::uint32_t view, std::uint32_t size)
    {
        KxUnmapObjectRequest in{KernelAddr(kernel), CallerAddr(view), size};
        EXPECT_EQ(Send(IOCTL_KX_UNMAP_OBJECT, &in, sizeof in, nullptr, 0).status, STATUS_SUCCESS);
    }
    // Memory of this process that the engine may lock: arena bytes the test allocates.
    std::uint32_t UserBuffer(std::uint32_t bytes)
    {
        const KernelAddr a = orbi::kh::HostArena().Allocate(bytes, MakeTag("User"), 0);
        EXPECT_TRUE(a);
        return a.offset;
    }
    kx::probe::Holdings Mine() { return KxProbe().holdings(getpid()); }
};

TEST_F(MemoryTest, SharedMemoryIsZeroedSeenThroughBothAddressesAndCarriesItsTrailer)
{
    const KxAllocReply a = Alloc(100);
    ASSERT_NE(a.user.offset, 0u);
    ASSERT_NE(a.kernel.offset, 0u);
    std::uint8_t* user = KxBytes(a.user.offset, 100);
    // 100 data bytes plus the 8-byte trailer that follows them.
    std::uint8_t* kernel = KxBytes(a.kernel.offset, 108);
    ASSERT_NE(user, nullptr);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(user[i], 0);
        EXPECT_EQ(kernel[i], 0);
    }
    std::memcpy(user, "through the view", 16);
    EXPECT_EQ(std::memcmp(kernel, "through the view", 16), 0);
    KxLockTrailer t;
    std::memcpy(&t, kernel + 100, sizeof t);
    EXPECT_NE(t.descriptor, 0u);
    // Page base plus total plus offset in the page, which adds up to the end of the block. For a
    // kernel address of 0x12340: 0x12000 + 108 + 0x340 = 0x123AC.
    EXPECT_EQ(t.check, (a.kernel.offset & ~4095u) + 108 + (a.kernel.offset & 4095u));
    EXPECT_EQ(Mine().allocations, 1u);
    EXPECT_EQ(Mine().views, 1u);

    Free(99, a);  // the wrong size finds nothing
    EXPECT_EQ(Mine().allocations, 1u);
    // Only the kernel address is off, by 16; size and view address are right, so a match on those
    // two alone would wrongly free the block.
    Free(100, KxAllocReply{a.user, KernelAddr(a.kernel.offset + 16)});  // nor a wrong address
    EXPECT_EQ(Mine().allocations, 1u);
    Free(100, a);
    EXPECT_EQ(Mine().allocations, 0u);
    EXPECT_EQ(Mine().views, 0u);
}

// The trailer lies in memory callers write: an overwritten trailer changes nothing the
// record decides (the allocation is still freed, its lock released).
TEST_F(MemoryTest, FreeingIgnoresAnOverwrittenTrailer)
{
    // Counted before the allocation, so equality at the end means that its arena block went back
    // as well as its record.
    const auto blocks = orbi::kh::HostArena().Stats().blockCount;
    const KxAllocReply a = Alloc(64);
    std::memset(KxBytes(a.kernel.offset + 64, 8), 0xFF, 8);
    Free(64, a);
    EXPECT_EQ(Mine().allocations, 0u);
    EXPECT_EQ(orbi::kh::HostArena().Stats().blockCount, blocks);
}

TEST_F(MemoryTest, SizesThatWouldWrapAreRefused)
{
    // With the 8 trailer bytes added, the first three wrap to 7, 0 and 1. 0xFFFFFFC0 becomes
    // 0xFFFFFFC8, which does not wrap yet but leaves only 56 bytes below 2^32 for any rounding up.
    for (std::uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFF9u, 0xFFFFFFC0u}) {
        const KxAllocReply a = Alloc(size);
        EXPECT_EQ(a.user.offset, 0u) << size;
        EXPECT_EQ(a.kernel.offset, 0u) << size;
    }
    EXPECT_EQ(Mine().allocations, 0u);
}

TEST_F(MemoryTest, LockingWritesTheTrailerAndUnlockingNeedsTheRecordAndAnIntactTrailer)
{
    const std::uint32_t user = UserBuffer(4096);
    std::uint8_t* bytes = KxBytes(user, 4096);
    std::memset(bytes, 0x11, 4096);
    const KxLockReply r = Lock(4096, user);
    EXPECT_EQ(r.user.offset, user);
    ASSERT_EQ(r.kernel.offset, user);  // one arena: the kernel reads the same bytes
    EXPECT_EQ(bytes[0], 0x11);
    KxLockTrailer t;
    // The trailer takes the last 8 of the 4096 locked bytes, so whatever the caller had at 4088 to
    // 4095 is overwritten.
    std::memcpy(&t, bytes + 4088, sizeof t);
    EXPECT_NE(t.descriptor, 0u);
    EXPECT_EQ(t.check, (user & ~4095u) + 4096 + (user & 4095u));
    EXPECT_EQ(Mine().locks, 1u);

    Unlock(4000, user);  // another data length: no such lock
    EXPECT_EQ(Mine().locks, 1u);
    // Byte 4090 lies inside the trailer. Flipping it with XOR lets the same operation restore it
    // below, after which the same unlock succeeds.
    bytes[4090] ^= 0xFF;  // the trailer overwritten: nothing happens
    Unlock(4088, user);
    EXPECT_EQ(Mine().locks, 1u);
    bytes[4090] ^= 0xFF;
    Unlock(4088, user);
    EXPECT_EQ(Mine().locks, 0u);
}

TEST_F(MemoryTest, LocksShorterThanTheTrailerOrOutsideCallerMemoryAreRefused)
{
    // Locks start 8 bytes into the buffer: with a total of 0, a trailer placed at end minus 8
    // would land on bytes 0 to 7, where the pattern check sees it.
    const std::uint32_t user = UserBuffer(64);
    std::uint8_t* bytes = KxBytes(user, 64);
    std::memset(bytes, 0x22, 64);
    for (std::uint32_t total : {0u, 1u, 7u}) {
        const KxLockReply r = Lock(total, user + 8);
        EXPECT_EQ(r.kernel.offset, 0u) << total;
    }
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(bytes[i], 0x22) << i;  // nothing written before the buffer
    }
    EXPECT_EQ(Lock(64, 16).kernel.offset, 0u);           // the arena's reserved page
    EXPECT_EQ(Lock(64, 0xFFFFFF00u).kernel.offset, 0u);  // nowhere
    EXPECT_EQ(Mine().locks, 0u);
}

TEST_F(MemoryTest, ViewsAreKeyedByCallerAddressAndSizeAndMapOnlyEngineMemory)
{
    ASSERT_EQ(Init(), 0u);
    tagKXGlobal_Objs* block = MapBlock();
    ASSERT_NE(block, nullptr);
    const std::uint32_t hw = block->hwOutput.offset;
    // Views may already be held after the setup, so the checks below compare against this count.
    const auto base = Mine().views;
    const std::uint32_t v1 = Map(hw, sizeof(tagKXHwOutput));
    const std::uint32_t v2 = Map(hw, sizeof(tagKXHwOutput));
    ASSERT_NE(v1, 0u);
    ASSERT_NE(v2, 0u);  // one arena: both views show the same address
    EXPECT_EQ(Mine().views, base + 2);
    Unmap(hw, v1, 100);  // the wrong size removes nothing
    EXPECT_EQ(Mine().views, base + 2);
    // Both views have the same address and size, yet one unmap removes one record: base + 2, then
    // base + 1, then base. A further unmap finds nothing.
    Unmap(hw, v1, sizeof(tagKXHwOutput));
    EXPECT_EQ(Mine().views, base + 1);
    Unmap(hw, v2, sizeof(tagKXHwOutput));
    EXPECT_EQ(Mine().views, base);
    Unmap(hw, v2, sizeof(tagKXHwOutput));
    EXPECT_EQ(Mine().views, base);

    // Ranges that are not engine memory, or run past it.
    EXPECT_EQ(Map(UserBuffer(256), 256), 0u);
    EXPECT_EQ(Map(16, 4), 0u);
    EXPECT_EQ(Map(hw, 0x10000), 0u);
    // Starts 4 bytes before the end of the block and asks for 16, so 12 bytes lie past it.
    EXPECT_EQ(Map(block->kernelBlock.offset + kBlockBytes - 4, 16), 0u);
    EXPECT_EQ(Map(0, 4), 0u);
    EXPECT_EQ(Mine().views, base);

    // Locked buffers and allocations can be viewed.
    const std::uint32_t user = UserBuffer(512);
    // An arena buffer like the one refused above becomes viewable once it is locked, also from an
    // offset inside it.
    ASSERT_EQ(Lock(512, user).kernel.offset, user);
    EXPECT_EQ(Map(user + 8, 100), user + 8);
    const KxAllocReply a = Alloc(300);
    EXPECT_EQ(Map(a.kernel.offset, 300), a.kernel.offset);
}

TEST_F(MemoryTest, DiagnosticPagesAreMarkedAndCappedPerCaller)
{
    for (unsigned i = 0; i < kMaxDiagPages; ++i) {
        std::uint32_t page = 0;
        auto r = Send(IOCTL_KX_DIAG_TEST_PAGE, nullptr, 0, &page, 4);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        // The byte count reports the size of the page, not the 4 bytes of the reply.
        EXPECT_EQ(r.bytes, kDiagPageBytes);
        ASSERT_NE(page, 0u);
        EXPECT_EQ(std::memcmp(KxBytes(page, 12), "KXWAVE DIAG.", 12), 0);
    }
    std::uint32_t page = 0x5A5A5A5A;
    // One request past the cap still succeeds, but with a count of 0 and a zero address.
    auto r = Send(IOCTL_KX_DIAG_TEST_PAGE, nullptr, 0, &page, 4);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(page, 0u);
    EXPECT_EQ(Mine().diagPages, kMaxDiagPages);
}

}  // namespace
