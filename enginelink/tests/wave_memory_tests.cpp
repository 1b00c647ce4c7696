// The wave memory manager: reset values, budget, blocks with their records, pools,
// address translation, the stream buffers and a polyphony change.
#include <algorithm>
#include <cstring>
#include <set>

#include "enginelink/tests/loader_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::link;
using namespace orbi::link::testing;

// Arena blocks whose kernel addresses lie a fixed distance from the server's (as a lock
// may answer them), and that can be told to refuse after a number of locks.
class ShiftedBlocks final : public RlBlockSource {
public:
    ShiftedBlocks(Arena& arena, std::uint32_t shift) : m_arena(arena), m_shift(shift) {}
    RlBlock Lock(std::uint32_t bytes, ArenaTag tag, RlPlacement = RlPlacement::Packed) override
    {
        if (m_refuseAfter == 0)
            return {};
        --m_refuseAfter;
        const KernelAddr at = m_arena.Allocate(bytes, tag, 7);
        if (!at)
            return {};
        std::memset(m_arena.bytes(at.offset, bytes), 0, bytes);
        ++locked;
        return {ToServer(at), KernelAddr(at.offset + m_shift)};
    }
    void Unlock(const RlBlock& block, std::uint32_t) override
    {
        --locked;
        m_arena.Free(ToKernel(block.user));
    }
    void RefuseAfter(int locks) { m_refuseAfter = locks; }
    int locked = 0;

private:
    Arena& m_arena;
    std::uint32_t m_shift;
    int m_refuseAfter = 1 << 30;
};

// Arena blocks, at most `capacity` held at once (a full arena beyond that).
class CappedBlocks final : public RlBlockSource {
public:
    CappedBlocks(Arena& arena, int capacity) : m_arena(arena), m_capacity(capacity) {}
    RlBlock Lock(std::uint32_t bytes, ArenaTag tag, RlPlacement = RlPlacement::Packed) override
    {
        if (locked == m_capacity)
            return {};
        const KernelAddr at = m_arena.Allocate(bytes, tag, 7);
        if (!at)
            return {};
        ++locked;
        return {ToServer(at), at};
    }
    void Unlock(const RlBlock& block, std::uint32_t) override
    {
        --locked;
        m_arena.Free(block.kernel);
    }
    int locked = 0;

private:
    Arena& m_arena;
    int m_capacity;
};

// A freed instrument's records may still be written by a process that held a view of them:
// their pool is handed out again only when no other memory is left, the oldest first, and
// an allocation is never refused for it.
TEST(WaveMemory, AFreedInstrumentPoolIsReusedOnlyWhenNothingElseIsFree)
{
    LoaderRig rig;
    CappedBlocks source(rig.arena(), 3);
    RlWaveManager m(rig.arena(), rig.block(), source);
    const ServerAddr first = m.NewInstrumentPool(100);
    const ServerAddr second = m.NewInstrumentPool(100);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(m.Free(kRlInstrumentPool, first));
    ASSERT_TRUE(m.Free(kRlInstrumentPool, second));
    EXPECT_EQ(m.retiredCount(), 2u);
    EXPECT_EQ(source.locked, 2) << "retired pools stay out of the arena's free space";
    EXPECT_EQ(m.blockCount(), 0u);
    EXPECT_EQ(m.PoolOf(first), ServerAddr()) << "a retired pool is no pool";

    // Free space elsewhere comes first.
    const ServerAddr third = m.NewInstrumentPool(100);
    ASSERT_TRUE(third);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    EXPECT_EQ(m.retiredCount(), 2u);

    // With nothing else left, the oldest retired pool goes back, and only it.
    const ServerAddr fourth = m.NewInstrumentPool(100);
    ASSERT_TRUE(fourth) << "an allocation is never refused for retired memory";
    EXPECT_EQ(m.retiredCount(), 1u);
    EXPECT_NE(fourth, second);
    const ServerAddr fifth = m.NewInstrumentPool(100);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(m.retiredCount(), 0u);
    EXPECT_FALSE(m.NewInstrumentPool(100)) << "a full arena without retired pools refuses";

    // A retired pool also makes room for other blocks; an own block goes back at once.
    ASSERT_TRUE(m.Free(kRlInstrumentPool, third));
    EXPECT_EQ(m.retiredCount(), 1u);
    const ServerAddr own = m.Alloc(kRlOwnBlock, 64);
    ASSERT_TRUE(own);
    EXPECT_EQ(m.retiredCount(), 0u);
    ASSERT_TRUE(m.Free(kRlOwnBlock, own));
    EXPECT_EQ(m.retiredCount(), 0u);
    EXPECT_EQ(source.locked, 2);
    EXPECT_TRUE(m.Free(kRlInstrumentPool, fourth));
    EXPECT_TRUE(m.Free(kRlInstrumentPool, fifth));
    m.ReleaseRetired();
    EXPECT_EQ(source.locked, 0);
}

// Arena blocks the engine lets go of apart from their give-back, with views a test makes.
class ViewedBlocks final : public RlBlockSource {
public:
    explicit ViewedBlocks(Arena& arena) : m_blocks(arena, 7) {}
    RlBlock Lock(std::uint32_t bytes, ArenaTag tag, RlPlacement placement) override
    {
        const RlBlock b = m_blocks.Lock(bytes, tag, placement);
        if (b.user)
            held.insert(b.user.offset);
        return b;
    }
    void Unlock(const RlBlock& block, std::uint32_t bytes) override
    {
        LetGo(block, bytes);
        GiveBack(block, bytes);
    }
    void LetGo(const RlBlock& block, std::uint32_t) override { reached.erase(block.user.offset); }
    bool Viewed(const RlBlock& block, std::uint32_t bytes) const override
    {
        return std::any_of(views.begin(), views.end(),
                           [&](std::uint32_t v) { return v >= block.user.offset && v < block.user.offset + bytes; });
    }
    void GiveBack(const RlBlock& block, std::uint32_t bytes) override
    {
        held.erase(block.user.offset);
        m_blocks.Unlock(block, bytes);
    }
    // Every block Lock answered is reached until let go.
    void Reach(ServerAddr at) { reached.insert(at.offset); }
    std::set<std::uint32_t> held, reached, views;

private:
    RlArenaBlocks m_blocks;
};

// A freed instrument's pool stays as it was until the readers that began before the free have
// passed; then the engine lets go of it and it goes back to the arena, unless a client still
// views it: then its bytes read as zero and its addresses stay taken until the view is gone.
// Pools lie on pages of their own, each new one after the last.
TEST(WaveMemory, AFreedInstrumentPoolGoesBackOnceNoReaderAndNoViewReachesIt)
{
    LoaderRig rig;
    ViewedBlocks source(rig.arena());
    RlWaveManager m(rig.arena(), rig.block(), source);
    const ServerAddr viewed = m.NewInstrumentPool(5000), plain = m.NewInstrumentPool(100);
    ASSERT_TRUE(viewed && plain);
    auto data = [](ServerAddr pool) { return ServerAddr(pool.offset + kRlPoolHeaderBytes); };
    for (ServerAddr pool : {viewed, plain}) {
        EXPECT_EQ(pool.offset % kArenaPageBytes, 0u) << "a pool starts a page";
        source.Reach(pool);
        std::memset(m.Bytes(data(pool), 100), 0x5A, 100);
    }
    EXPECT_GT(plain.offset, viewed.offset + 5000);
    source.views.insert(viewed.offset + 4200);
    ASSERT_TRUE(m.Free(kRlInstrumentPool, viewed));
    ASSERT_TRUE(m.Free(kRlInstrumentPool, plain));
    EXPECT_EQ(m.retiredReached(), 2u);
    EXPECT_EQ(source.reached.size(), 2u) << "nothing let go before the readers passed";
    EXPECT_EQ(static_cast<const std::uint8_t*>(m.Bytes(data(plain), 1))[0], 0x5A) << "the bytes stay as they were";

    m.PassedReaders();
    EXPECT_TRUE(source.reached.empty()) << "the engine let go of both";
    EXPECT_EQ(m.retiredCount(), 1u);
    EXPECT_EQ(source.held, std::set<std::uint32_t>{viewed.offset}) << "the viewed pool keeps its addresses, only it";
    const auto* kept = static_cast<const std::uint8_t*>(m.Bytes(data(viewed), 100));
    EXPECT_TRUE(std::all_of(kept, kept + 100, [](std::uint8_t b) { return b == 0; })) << "what the view reads is zeros";

    // The next pool comes after the last one, not where the freed one was.
    const ServerAddr next = m.NewInstrumentPool(100);
    ASSERT_TRUE(next);
    EXPECT_GT(next.offset, plain.offset);
    m.PassedReaders();
    EXPECT_EQ(m.retiredCount(), 1u) << "the view is still there";
    source.views.clear();
    m.PassedReaders();
    EXPECT_EQ(m.retiredCount(), 0u);
    EXPECT_EQ(source.held, std::set<std::uint32_t>{next.offset});
    ASSERT_TRUE(m.Free(kRlInstrumentPool, next));
    m.ReleaseRetired();
    EXPECT_TRUE(source.held.empty());
}

TEST(WaveMemory, ResetWritesItsValuesAndClearsEveryChannelSlot)
{
    LoaderRig rig;
    tagKXGlobal_Objs& b = rig.block();
    for (tagKXPortBlock& port : b.ports)
        for (unsigned c = 0; c < kChannels; ++c) {
            port.channelInstrument[c] = KernelAddr(0x1000 + c);
            port.channelBank[c] = 5;
            port.channelFlags[c] = 6;
        }
    b.waveManager.dwStatus |= 0x200;
    b.waveManager.notifyWindows[2] = 77;
    b.gmPlayerFlags = 0x301;
    rig.memory().SetReserved(1000);
    ASSERT_TRUE(rig.loader().ResetWaveManager(0));

    const tagKXWaveManager& wm = b.waveManager;
    EXPECT_EQ(Val(wm.streamReadLimit), 0x10000u);
    EXPECT_EQ(Val(wm.streamParam), 0x8000u);
    EXPECT_EQ(Val(wm.streamFrameParam), 0x4000u);
    EXPECT_EQ(Val(wm.streamBufferSize), 0x20000u);
    EXPECT_EQ(Val(wm.streamShift), 14u);
    EXPECT_EQ(Val(wm.word25382), 57);
    EXPECT_EQ(wm.streamFlags & 0x4, 0x4);
    EXPECT_EQ(Val(wm.allocationMode), 1u);
    EXPECT_EQ(wm.dwStatus & 0x200, 0u);
    EXPECT_EQ(Val(wm.notifyWindows[2]), 0u);
    EXPECT_EQ(Val(b.gmPlayerFlags), 0x201u);
    EXPECT_EQ(Val(wm.loadedInstruments), 0);
    EXPECT_EQ(Val(wm.sampleInUse), 0u);
    EXPECT_EQ(Val(wm.percentFree), 100);
    for (const tagKXPortBlock& port : b.ports)
        for (unsigned c = 0; c < kChannels; ++c) {
            EXPECT_EQ(port.channelInstrument[c].offset, 0u) << c;
            EXPECT_EQ(Val(port.channelBank[c]), 0u);
            EXPECT_EQ(Val(port.channelFlags[c]), 0u);
        }

    // Mode 1 drops only the windows that no longer exist.
    b.waveManager.notifyWindows[0] = 11;
    b.waveManager.notifyWindows[1] = 12;
    EXPECT_TRUE(rig.loader().ResetWaveManager(1, [](std::uint32_t w) { return w == 12; }));
    EXPECT_EQ(Val(wm.notifyWindows[0]), 0u);
    EXPECT_EQ(Val(wm.notifyWindows[1]), 12u);
}

TEST(WaveMemory, WaveBuffersAreTheWaveAndAMarginUpToTheLimit)
{
    LoaderRig rig;
    const struct {
        std::uint32_t n, bytes;
    } cases[] = {{60000, 61024}, {70000, 65536}, {0, 1024}, {66560, 67584}, {66561, 65536}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.memory().WaveBufferBytes(c.n), Val(c.bytes)) << c.n;
}

TEST(WaveMemory, BudgetIsTheLargerHalfAndReservationsNeverGoBelowZero)
{
    LoaderRig rig;
    RlWaveManager& m = rig.memory();
    m.SetPhysicalMemory(1001);
    EXPECT_EQ(m.budget(), 501u);
    EXPECT_EQ(Val(rig.block().waveManager.physicalMemory), 1001u);
    EXPECT_EQ(Val(rig.block().waveManager.sampleBudget), 501u);
    // Never above the arena.
    m.SetPhysicalMemory(std::uint64_t{64} << 30);
    EXPECT_EQ(m.budget(), rig.arena().size());
    EXPECT_EQ(Val(rig.block().waveManager.physicalMemory), 0xFFFFFFFFu);

    m.SetPhysicalMemory(2000);
    EXPECT_TRUE(m.Reserve(999));
    EXPECT_EQ(Val(rig.block().waveManager.percentFree), 1);  // 100 - 999 x 100 / 1000, truncated
    EXPECT_FALSE(m.Reserve(2));                         // one byte too many: nothing changes
    EXPECT_EQ(m.reserved(), 999u);
    EXPECT_TRUE(m.Reserve(1));
    EXPECT_EQ(Val(rig.block().waveManager.percentFree), 0);
    m.GiveBack(5000);
    EXPECT_EQ(m.reserved(), 0u);
    EXPECT_EQ(Val(rig.block().waveManager.sampleInUse), 0u);
    EXPECT_EQ(Val(rig.block().waveManager.percentFree), 100);
}

TEST(WaveMemory, BlocksCarryTheirRecordAndTranslateToTheirKernelAddress)
{
    LoaderRig rig;
    ShiftedBlocks source(rig.arena(), 0x100000);
    RlWaveManager m(rig.arena(), rig.block(), source);
    const ServerAddr a = m.Alloc(kRlOwnBlock, 100, MakeTag("Test"));
    const ServerAddr b = m.Alloc(kRlOwnBlock, 50);
    ASSERT_TRUE(a && b);
    // Inside a block: the kernel address at the same offset; outside all blocks: 0.
    EXPECT_EQ(m.KernelAddress(a).offset, a.offset + 0x100000);
    EXPECT_EQ(m.KernelAddress(ServerAddr(a.offset + 99)).offset, a.offset + 99 + 0x100000);
    EXPECT_EQ(m.KernelAddress(ServerAddr(a.offset + 100)).offset, 0u);  // the record is not the block's data
    EXPECT_EQ(m.KernelAddress(ServerAddr(b.offset + 49)).offset, b.offset + 49 + 0x100000);
    EXPECT_EQ(m.KernelAddress(ServerAddr(a.offset - 1)).offset, 0u);
    EXPECT_EQ(m.KernelAddress(ServerAddr()).offset, 0u);
    // The records behind the blocks, chained in allocation order from +49634.
    RlAllocRecord ra, rb;
    std::memcpy(&ra, m.Bytes(ServerAddr(a.offset + 100), 20), 20);
    std::memcpy(&rb, m.Bytes(ServerAddr(b.offset + 50), 20), 20);
    EXPECT_EQ(Val(ra.tag), MakeTag("Test"));
    EXPECT_EQ(Val(ra.size), 100u);
    EXPECT_EQ(ra.kernel.offset, a.offset + 0x100000);
    EXPECT_EQ(Val(ra.user), a);
    EXPECT_EQ(ra.next.offset, b.offset + 50);
    EXPECT_EQ(Val(rb.tag), kRlTagDefault);
    EXPECT_EQ(rb.next.offset, 0u);
    std::uint32_t head = 0;
    std::memcpy(&head, rig.block().memoryLists + 16, 4);
    EXPECT_EQ(head, a.offset + 100);
    // Freeing the first moves the head; the lock is given back.
    EXPECT_TRUE(m.Free(kRlOwnBlock, a));
    std::memcpy(&head, rig.block().memoryLists + 16, 4);
    EXPECT_EQ(head, b.offset + 50);
    EXPECT_FALSE(m.Free(kRlOwnBlock, a));
    EXPECT_EQ(m.KernelAddress(a).offset, 0u);
    EXPECT_TRUE(m.Free(kRlOwnBlock, b));
    EXPECT_EQ(Val(source.locked), 0);
}

TEST(WaveMemory, PoolsHandOutPiecesUpwardsAndRefuseWhatDoesNotFit)
{
    LoaderRig rig;
    RlWaveManager& m = rig.memory();
    const ServerAddr pool = m.NewInstrumentPool(1000);
    ASSERT_TRUE(pool);
    EXPECT_EQ(Val(rig.arena().Find(pool.offset)->tag), kRlTagInstrumentPool);
    const ServerAddr first = m.Alloc(kRlFromInstrumentPool, 1889 % 1000);  // 889 bytes
    const ServerAddr second = m.Alloc(kRlFromInstrumentPool, 100);
    EXPECT_EQ(first.offset, pool.offset + kRlPoolHeaderBytes);
    EXPECT_EQ(second.offset, first.offset + 892);  // the next piece starts on 4 bytes
    EXPECT_FALSE(m.Alloc(kRlFromInstrumentPool, 9));  // 892 + 100 + 9 > 1000
    EXPECT_TRUE(m.Alloc(kRlFromInstrumentPool, 8));
    EXPECT_EQ(m.PoolOf(second), pool);
    const auto& header = rig.At<RlPoolHeader>(pool);
    EXPECT_EQ(Val(header.totalBytes), 1000u);
    EXPECT_EQ(Val(header.freeBytes), 0u);
    EXPECT_EQ(Val(rig.block().waveManager.memoryBlockLists[0]), pool.offset);

    // Two stream-descriptor pools, made and freed together.
    const std::size_t before = rig.LoaderBlocks();
    const ServerAddr deck = m.NewDeckPools(4096, 512);
    ASSERT_TRUE(deck);
    const ServerAddr buffer = m.Alloc(kRlFromDeckPool1, 4096);
    const ServerAddr header2 = m.Alloc(kRlFromDeckPool2, 106);
    ASSERT_TRUE(buffer && header2);
    EXPECT_EQ(Val(rig.arena().Find(header2.offset)->tag), kRlTagDeckPool2);
    EXPECT_EQ(rig.LoaderBlocks(), before + 2);
    EXPECT_TRUE(m.Free(kRlDeckPools, header2));
    EXPECT_EQ(rig.LoaderBlocks(), before);
    EXPECT_TRUE(m.Free(kRlInstrumentPool, second));
    EXPECT_FALSE(m.Alloc(kRlFromInstrumentPool, 4));  // no current pool any more
}

TEST(WaveMemory, StreamBuffersPerVoiceAndAPolyphonyChangeGivesBackTheirBytes)
{
    LoaderRig rig(64);
    RlWaveManager& m = rig.memory();
    ASSERT_EQ(m.MakeStreamBuffers(), 0);
    EXPECT_EQ(m.streamVoices(), 64);
    const tagKXGlobal_Objs& b = rig.block();
    EXPECT_EQ(Val(b.waveManager.streamRingBytes), 0x20000u);
    EXPECT_EQ(Val(b.waveManager.streamRingMask), 0x1FFFFu);
    EXPECT_EQ(Val(b.waveManager.streamParamCopy), 0x8000u);
    ASSERT_TRUE(b.streamScratch);
    EXPECT_EQ(Val(rig.arena().Find(b.streamScratch.offset)->tag), kRlTagStream);
    for (unsigned v = 0; v < 64; ++v) {
        const tagKXVoiceStream& st = b.voiceStreams[v];
        ASSERT_TRUE(st.ringServer) << v;
        EXPECT_EQ(Val(st.ring), m.KernelAddress(st.ringServer));
        EXPECT_EQ(Val(rig.arena().Find(st.ringServer.offset)->tag), kRlTagStream);
        EXPECT_GE(Val(rig.arena().Find(st.ringServer.offset)->size), 0x20000u + 528 + 20);
        EXPECT_EQ(Val(rig.arena().Find(st.cacheBuffer)->tag), kRlTagLoopBuffer);
    }
    EXPECT_FALSE(b.voiceStreams[64].ringServer);

    // With an instrument loaded and the manager running: 64 -> 32 voices gives back
    // 32 x (ring + 4,112) bytes and the buffers of voices 32-63.
    m.SetLoadedInstruments(1);
    m.SetPhysicalMemory(std::uint64_t{1} << 32);
    m.SetReserved(50'000'000);
    const std::size_t blocks = rig.LoaderBlocks();
    EXPECT_EQ(m.SetStreamVoices(32), 32);
    EXPECT_EQ(m.reserved(), 50'000'000u - 32u * (0x20000u + 4112u));
    EXPECT_EQ(rig.LoaderBlocks(), blocks - 64);
    EXPECT_TRUE(b.voiceStreams[31].ringServer);
    EXPECT_FALSE(b.voiceStreams[32].ringServer);
    EXPECT_EQ(Val(b.voiceStreams[63].cacheBuffer), 0u);
    // And back up: the new voices are charged.
    EXPECT_EQ(m.SetStreamVoices(40), 40);
    EXPECT_EQ(m.reserved(), 50'000'000u - 24u * (0x20000u + 4112u));
    EXPECT_TRUE(b.voiceStreams[39].ringServer);
    // The only loader-built instrument gives back its bytes and every stream buffer's.
    m.ReleaseInstrumentMemory(1000, true, true);
    EXPECT_EQ(m.reserved(), 50'000'000u - 24u * (0x20000u + 4112u) - 1000 - 40u * (0x20000u + 4112u) - 0x40000u);
    m.FreeStreamBuffers();
    EXPECT_EQ(rig.LoaderBlocks(), 0u);
}

TEST(WaveMemory, AFailedStreamBufferKeepsNothing)
{
    LoaderRig rig(8);
    ShiftedBlocks source(rig.arena(), 0);
    RlWaveManager m(rig.arena(), rig.block(), source);
    source.RefuseAfter(1 + 2 * 5 + 1);  // the scratch, five voices, half of the sixth
    EXPECT_EQ(m.MakeStreamBuffers(), 5);
    EXPECT_EQ(Val(source.locked), 0);
    EXPECT_FALSE(m.streamBuffersMade());
    EXPECT_FALSE(rig.block().voiceStreams[0].ringServer);
    EXPECT_FALSE(rig.block().streamScratch);
}

}  // namespace
