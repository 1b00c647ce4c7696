/*
 * Hands out arena memory for loaded instruments and stream voices, and keeps the budget it is
 * charged to. Pools and voice buffers are blocks from LockBlock; a pool is then cut into pieces
 * from front to back. Taking a block does not charge the budget: callers use Reserve and GiveBack,
 * and only SetStreamVoices does both at once. The maps and counters here are the working state;
 * the pool headers and allocation records in the arena are written from them and not read back,
 * and the shared global block gets copies of the sizes, addresses and totals.
 */
#include "enginelink/wave_memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <optional>

#include "shared/kx_loadreq.h"

namespace orbi::link {

using namespace orbi::kx;

namespace {

constexpr std::uint32_t kLegacyStreaming = 0x200;  // wave manager flags bit 9
constexpr std::uint32_t kGmModeOn = 0x100;         // +48274 bit 8
// Leaves 4,096 bytes below the 32-bit limit, so that adding the allocation record to a block's
// size in LockBlock cannot wrap.
constexpr std::uint32_t kLargestBlock = 0xFFFFFFFFu - 4096;
constexpr unsigned kNotifyWindows = sizeof(tagKXWaveManager::notifyWindows) / sizeof(std::uint32_t);

// Gives atomic access to the status word, so that clearing one bit in Reset does not lose a change
// made to another bit at the same moment.
std::atomic_ref<std::uint32_t> StatusWord(tagKXGlobal_Objs& b)
{
    return KxBlockWord<std::uint32_t>(b, offsetof(tagKXGlobal_Objs, waveManager) + offsetof(tagKXWaveManager, dwStatus));
}

void PutWord(std::uint8_t* bytes, std::size_t at, std::uint32_t v) { std::memcpy(bytes + at, &v, sizeof v); }

// Clamps instead of wrapping: 4 GiB becomes 0xFFFFFFFF and not 0.
std::uint32_t Saturate(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

}  // namespace

// Half the physical memory, rounded up, but no more than the arena. Memory past the 32-bit limit
// counts as 0xFFFFFFFF: with 8 GiB the half is 2,147,483,648, which still fits the result.
std::uint32_t RlSampleBudget(std::uint64_t physicalBytes, std::uint64_t arenaBytes)
{
    const std::uint64_t physical = std::min<std::uint64_t>(physicalBytes, 0xFFFFFFFFu);
    return static_cast<std::uint32_t>(std::min(physical - physical / 2, arenaBytes));
}

// --- Arena blocks -----------------------------------------------------------------------------

RlBlock RlArenaBlocks::Lock(std::uint32_t bytes, ArenaTag tag, RlPlacement placement)
{
    // OwnPages rounds the size up to whole pages and aligns the block to a page, so it shares no
    // page with another block. Sizes that the rounding would push past 32 bits are refused first.
    const KernelAddr at =
        placement == RlPlacement::OwnPages
            ? (bytes > 0xFFFFFFFFu - kArenaPageBytes
                   ? KernelAddr()
                   : m_arena.Allocate(static_cast<std::uint32_t>(ArenaPageRound(bytes)), tag, m_owner, kArenaPageBytes,
                                      Arena::Placement::Rotating))
            : m_arena.Allocate(bytes, tag, m_owner);
    void* p = at ? m_arena.bytes(at.offset, bytes) : nullptr;
    if (p == nullptr)
        return {};
    // Piece depends on this: it hands out pool memory without clearing it again.
    std::memset(p, 0, bytes);
    return {ToServer(at), at};
}

void RlArenaBlocks::Unlock(const RlBlock& block, std::uint32_t) { m_arena.Free(block.kernel); }

// --- The manager ---------------------------------------------------------------------------------

RlWaveManager::RlWaveManager(Arena& arena, tagKXGlobal_Objs& block, RlBlockSource& source)
    : m_arena(arena), m_block(block), m_source(source)
{
}

// Works back from the first allocation to the base of the arena, so that offsets in the view are
// arena offsets. The view is empty when that address cannot be reached.
KxArenaView RlWaveManager::view() const
{
    auto* first = static_cast<std::uint8_t*>(m_arena.bytes(kArenaFirstAllocation, 1));
    return first ? KxArenaView(first - kArenaFirstAllocation, m_arena.size()) : KxArenaView();
}

void* RlWaveManager::Bytes(ServerAddr addr, std::uint64_t length) const
{
    return addr.offset == 0 ? nullptr : m_arena.bytes(addr.offset, length);
}

// --- Start and reset --------------------------------------------------------------------------

void RlWaveManager::SetPhysicalMemory(std::uint64_t bytes)
{
    // The full 64-bit size is kept here, while the shared field gets it clamped. A budget that
    // falls below what is reserved is allowed: Reserve then refuses and the free percentage reads
    // 0.
    m_physical = bytes;
    m_budget = RlSampleBudget(bytes, m_arena.size());
    tagKXWaveManager& wm = m_block.waveManager;
    wm.physicalMemory = Saturate(bytes);
    wm.sampleBudget = m_budget;
    UpdatePercentFree();
}

// Mode 0 is the full reset and is refused while instruments are loaded. Any other mode drops the
// notify windows that are gone, and goes on to clear the counters only when nothing is loaded.
// Neither frees blocks or pools.
bool RlWaveManager::Reset(int mode, const std::function<bool(std::uint32_t)>& windowAlive)
{
    tagKXWaveManager& wm = m_block.waveManager;
    if (mode == 0) {
        if (m_loaded > 0)
            return false;
        StatusWord(m_block).fetch_and(~kLegacyStreaming);
        for (unsigned i = 0; i < kNotifyWindows; ++i)
            wm.notifyWindows[i] = 0;
        wm.word25382 = kRlWord25382;
        wm.streamFlags = static_cast<std::uint8_t>(wm.streamFlags | kRlModeLargeBuffers);
        m_bufferLimit = (wm.streamFlags & kRlModeLargeBuffers) ? kRlWaveBufferLimit : kRlWaveBufferLimitSmall;
        m_refill = kRlRefillBytes;
        m_ring = kRlRingBytes;
        wm.streamReadLimit = m_bufferLimit;
        wm.streamParam = m_refill;
        wm.streamFrameParam = kRlFrameParam;
        wm.streamBufferSize = m_ring;
        wm.streamShift = kRlFrameShift;
        wm.allocationMode = 1;
        m_ownBlocksAlways = false;
        // Every channel slot of every port, and the bank and flag tables behind them.
        for (tagKXPortBlock& port : m_block.ports)
            for (unsigned c = 0; c < kChannels; ++c) {
                port.channelInstrument[c] = KernelAddr();
                port.channelBank[c] = 0;
                port.channelFlags[c] = 0;
            }
    } else {
        // Without a windowAlive function no window can be judged, so all of them are kept.
        for (unsigned i = 0; i < kNotifyWindows; ++i)
            if (wm.notifyWindows[i] != 0 && windowAlive && !windowAlive(wm.notifyWindows[i]))
                wm.notifyWindows[i] = 0;
        if (m_loaded > 0)
            return true;
    }
    wm.loadedInstruments = 0;
    wm.lpRootKX_u = ServerAddr();
    wm.lpRootKX_k = KernelAddr();
    m_block.gmPlayerFlags = m_block.gmPlayerFlags & ~kGmModeOn;
    m_reserved = 0;
    wm.sampleInUse = 0;
    UpdatePercentFree();
    WriteAllocRecords();
    return true;
}

// --- Budget ------------------------------------------------------------------------------------

bool RlWaveManager::Reserve(std::uint64_t bytes)
{
    // The first test keeps the subtraction from wrapping: with a budget of 100 and 120 reserved,
    // it would come out as a huge amount of free memory. Passing both also means the new sum fits
    // 32 bits.
    if (m_budget < m_reserved || bytes > m_budget - m_reserved)
        return false;
    SetReserved(static_cast<std::uint32_t>(m_reserved + bytes));
    return true;
}

void RlWaveManager::SetReserved(std::uint32_t bytes)
{
    m_reserved = bytes;
    m_block.waveManager.sampleInUse = bytes;
    UpdatePercentFree();
}

// Stops at zero, so giving back more than is reserved does not wrap.
void RlWaveManager::GiveBack(std::uint64_t bytes) { SetReserved(bytes >= m_reserved ? 0 : static_cast<std::uint32_t>(m_reserved - bytes)); }

// The used share is rounded down, so the free share is rounded up: 1 byte used of 1,000 still
// reads 100, and 999 used read 1. The product is taken in 64 bits because 32 would overflow. No
// budget, or more reserved than budgeted, reads 0.
void RlWaveManager::UpdatePercentFree()
{
    std::uint8_t percent = 0;
    if (m_budget > 0 && m_reserved <= m_budget)
        percent = static_cast<std::uint8_t>(100 - std::uint64_t{m_reserved} * 100 / m_budget);
    m_block.waveManager.percentFree = percent;
}

// The last instrument the loader built also gives back the charge for the stream buffers. Their
// real size is known only while they exist, so after FreeStreamBuffers this falls back on the
// estimate.
void RlWaveManager::ReleaseInstrumentMemory(std::uint32_t accountedBytes, bool loaderBuilt, bool onlyInstrument)
{
    std::uint64_t give = accountedBytes;
    if (loaderBuilt && onlyInstrument)
        give += m_streamsMade ? StreamBufferBytes() : StreamBufferEstimate();
    GiveBack(give);
}

std::uint64_t RlWaveManager::StreamBufferBytes() const
{
    if (!m_streamsMade)
        return 0;
    return m_voices.size() * (std::uint64_t{m_ringInUse} + kRlVoiceBufferCharge) + kRlScratchBytes;
}

// Uses the configured ring size and the current polyphony, where StreamBufferBytes uses the ring
// and voices really in use. Both follow the same formula, and legacy streaming needs no buffers
// here.
std::uint64_t RlWaveManager::StreamBufferEstimate() const
{
    if (LegacyMode())
        return 0;
    const std::uint64_t voices = std::min<unsigned>(m_block.polyphony, kVoices);
    return voices * (std::uint64_t{m_ring} + kRlVoiceBufferCharge) + kRlScratchBytes;
}

// --- Blocks ------------------------------------------------------------------------------------

RlBlock RlWaveManager::LockBlock(std::uint32_t size, ArenaTag tag, RlPlacement placement)
{
    if (size > kLargestBlock)
        return {};
    // The extra bytes hold the block's allocation record, which lies directly behind the caller's
    // part.
    RlBlock b = m_source.Lock(size + kRlAllocRecordBytes, tag, placement);
    // Retired pools no client views go back only when nothing else is free, the oldest first.
    for (auto it = m_retired.begin(); !b.user && it != m_retired.end();) {
        // A pool that is still viewed stays in the list, and the search moves on to the next one.
        if (!GiveBackRetired(*it)) {
            ++it;
            continue;
        }
        it = m_retired.erase(it);
        b = m_source.Lock(size + kRlAllocRecordBytes, tag, placement);
    }
    // The whole block, record included, must be addressable. If it is not, it goes back before it
    // enters the map, so the map holds only usable blocks.
    if (!b.user || !b.kernel || Bytes(b.user, std::uint64_t{size} + kRlAllocRecordBytes) == nullptr) {
        if (b.user)
            m_source.Unlock(b, size + kRlAllocRecordBytes);
        return {};
    }
    m_blocks[b.user.offset] = Block{b, size, tag, ++m_serial};
    WriteAllocRecords();
    return b;
}

// Returns false for an address that is not the start of a block. A retired block leaves the map
// and the record list at once, but its memory stays allocated until GiveBackRetired or
// ReleaseRetired returns it.
bool RlWaveManager::FreeBlock(ServerAddr user, bool retire)
{
    auto it = m_blocks.find(user.offset);
    if (it == m_blocks.end())
        return false;
    const Block b = it->second;
    m_blocks.erase(it);
    if (retire)
        m_retired.push_back({b, true});
    else
        m_source.Unlock(b.addr, b.size + kRlAllocRecordBytes);
    WriteAllocRecords();
    return true;
}

// The first call cuts the pool off from new views, and later calls only look whether the old views
// are gone. The flag is cleared on that first call, so LetGo and the discard happen once per pool.
// Returns true when the memory has gone back and the entry can be erased.
bool RlWaveManager::GiveBackRetired(Retired& r)
{
    const std::uint32_t bytes = r.block.size + kRlAllocRecordBytes;
    const bool wasReached = r.reached;
    if (wasReached) {
        // From here no engine request reaches the pool or makes a view of it: the views
        // found now are all there will be.
        m_source.LetGo(r.block.addr, bytes);
        r.reached = false;
    }
    if (!m_source.Viewed(r.block.addr, bytes)) {
        m_source.GiveBack(r.block.addr, bytes);
        return true;
    }
    // A client's view keeps the addresses: what it reads there from now on is zeros.
    if (wasReached)
        if (const std::optional<ArenaBlock> a = m_arena.Find(r.block.addr.user.offset))
            m_arena.Discard(a->offset, a->size);
    return false;
}

// Returns all retired pools without asking for views. One that was already let go takes GiveBack,
// the second half of the release; the others take Unlock.
void RlWaveManager::ReleaseRetired()
{
    for (const Retired& r : m_retired) {
        const std::uint32_t bytes = r.block.size + kRlAllocRecordBytes;
        if (r.reached)
            m_source.Unlock(r.block.addr, bytes);
        else
            m_source.GiveBack(r.block.addr, bytes);
    }
    m_retired.clear();
}

std::size_t RlWaveManager::retiredReached() const
{
    return static_cast<std::size_t>(
        std::count_if(m_retired.begin(), m_retired.end(), [](const Retired& r) { return r.reached; }));
}

// Tries each retired pool, unlike LockBlock, which stops as soon as its request fits.
void RlWaveManager::PassedReaders()
{
    for (auto it = m_retired.begin(); it != m_retired.end();)
        it = GiveBackRetired(*it) ? m_retired.erase(it) : std::next(it);
}

// The records behind the blocks, linked in allocation order, and the list head (+49634).
void RlWaveManager::WriteAllocRecords()
{
    std::vector<const Block*> order;
    order.reserve(m_blocks.size());
    for (const auto& [at, b] : m_blocks)
        order.push_back(&b);
    // The map is ordered by address, so allocation order has to be restored from the serial
    // numbers.
    std::sort(order.begin(), order.end(), [](const Block* a, const Block* b) { return a->serial < b->serial; });
    auto recordOf = [](const Block* b) { return ServerAddr(b->addr.user.offset + b->size); };
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Block* b = order[i];
        RlAllocRecord r{b->tag, b->size, b->addr.kernel, b->addr.user,
                        i + 1 < order.size() ? recordOf(order[i + 1]) : ServerAddr()};
        if (void* p = Bytes(recordOf(b), sizeof r))
            std::memcpy(p, &r, sizeof r);
    }
    PutWord(m_block.memoryLists, 16, order.empty() ? 0 : recordOf(order.front()).offset);
}

// The flags are tested in this order and the first match decides. A pool request fails with a null
// address when there is no current pool of that kind or no room left in it; it does not fall back
// on a block of its own.
ServerAddr RlWaveManager::Alloc(std::uint32_t flags, std::uint32_t size, ArenaTag tag)
{
    if ((flags & kRlOwnBlock) || m_ownBlocksAlways)
        return LockBlock(size, tag).user;
    if (flags & kRlFromInstrumentPool)
        return Piece(m_instrumentPool, size);
    if (flags & kRlFromDeckPool1)
        return Piece(m_deckPool1, size);
    if (flags & kRlFromDeckPool2)
        return Piece(m_deckPool2, size);
    return ServerAddr();
}

bool RlWaveManager::Free(std::uint32_t flags, ServerAddr user)
{
    // A pool's start is a block address too, but it is refused on this path, since freeing just
    // the block would leave the pool's entry behind.
    if (flags & kRlOwnBlock)
        return m_pools.count(user.offset) == 0 && FreeBlock(user);
    const ServerAddr pool = PoolOf(user);
    if (!pool)
        return false;
    // The address may be any place inside a pool, and the whole pool is freed with all its pieces.
    // The flags must fit the pool's kind, or nothing happens.
    const Pool& p = m_pools.at(pool.offset);
    if ((flags & kRlInstrumentPool) && p.kind == RlPoolKind::Instrument) {
        FreePool(pool);
        return true;
    }
    if ((flags & kRlDeckPools) && p.kind != RlPoolKind::Instrument) {
        // Copied first, because FreePool erases the entry that p refers to.
        const ServerAddr partner = p.partner;
        FreePool(pool);
        if (partner)
            FreePool(partner);
        return true;
    }
    return false;
}

// --- Pools -------------------------------------------------------------------------------------

ServerAddr RlWaveManager::NewPool(RlPoolKind kind, std::uint32_t bytes, ArenaTag tag)
{
    if (bytes > kLargestBlock - kRlPoolHeaderBytes)
        return ServerAddr();
    // Only instrument pools are retired, and a retired pool may have its memory discarded while a
    // client still views it. Pages of its own keep that from touching other blocks.
    const RlBlock b = LockBlock(bytes + kRlPoolHeaderBytes, tag,
                                kind == RlPoolKind::Instrument ? RlPlacement::OwnPages : RlPlacement::Packed);
    if (!b.user)
        return ServerAddr();
    m_pools[b.user.offset] = Pool{kind, bytes, 0, ServerAddr()};
    WritePoolLists();
    return b.user;
}

// The kind is read before the entry is erased, because it decides whether the block is retired or
// freed at once. A current pool is also forgotten here, so that Piece cannot cut from it any more.
void RlWaveManager::FreePool(ServerAddr pool)
{
    auto it = m_pools.find(pool.offset);
    const bool instrument = it != m_pools.end() && it->second.kind == RlPoolKind::Instrument;
    if (it != m_pools.end())
        m_pools.erase(it);
    for (ServerAddr* current : {&m_instrumentPool, &m_deckPool1, &m_deckPool2})
        if (*current == pool)
            *current = ServerAddr();
    FreeBlock(pool, instrument);
    WritePoolLists();
}

// Replaces the current pool even when the allocation fails, and then there is none. The former
// pool stays allocated until it is freed. The lists are written again because NewPool wrote them
// before the current pool changed.
ServerAddr RlWaveManager::NewInstrumentPool(std::uint32_t bytes)
{
    m_instrumentPool = NewPool(RlPoolKind::Instrument, bytes, kRlTagInstrumentPool);
    WritePoolLists();
    return m_instrumentPool;
}

// Makes both deck pools or neither: if the second fails, the first is freed. The partner links let
// Free release the pair through an address in either one.
ServerAddr RlWaveManager::NewDeckPools(std::uint32_t bufferBytes, std::uint32_t recordBytes)
{
    const ServerAddr first = NewPool(RlPoolKind::DeckBuffers, bufferBytes, kRlTagDeckPool1);
    const ServerAddr second = first ? NewPool(RlPoolKind::DeckRecords, recordBytes, kRlTagDeckPool2) : ServerAddr();
    if (!second) {
        if (first)
            FreePool(first);
        m_deckPool1 = m_deckPool2 = ServerAddr();
        WritePoolLists();
        return ServerAddr();
    }
    m_pools.at(first.offset).partner = second;
    m_pools.at(second.offset).partner = first;
    m_deckPool1 = first;
    m_deckPool2 = second;
    WritePoolLists();
    return first;
}

ServerAddr RlWaveManager::Piece(ServerAddr pool, std::uint32_t size)
{
    auto it = m_pools.find(pool.offset);
    if (it == m_pools.end())
        return ServerAddr();
    Pool& p = it->second;
    // Rounds the used part up to the next aligned start, which needs an alignment that is a power
    // of two: were it 8, 13 used bytes would give 16. The sum is 64-bit, so a very large size
    // fails the test below instead of wrapping.
    const std::uint64_t start = (std::uint64_t{p.used} + kRlPieceAlignment - 1) & ~std::uint64_t{kRlPieceAlignment - 1};
    if (start + size > p.total)
        return ServerAddr();
    const ServerAddr at(pool.offset + kRlPoolHeaderBytes + static_cast<std::uint32_t>(start));
    if (Bytes(at, size) == nullptr)
        return ServerAddr();
    // Still zero: the block came zeroed and no piece of a pool is handed out twice.
    p.used = static_cast<std::uint32_t>(start + size);
    WritePoolHeader(pool);
    return at;
}

// Finds the last pool that starts at or below the address, then checks that the address lies
// before its end. The header counts as part of the pool.
ServerAddr RlWaveManager::PoolOf(ServerAddr user) const
{
    auto it = m_pools.upper_bound(user.offset);
    if (it == m_pools.begin())
        return ServerAddr();
    --it;
    const std::uint64_t end = std::uint64_t{it->first} + kRlPoolHeaderBytes + it->second.total;
    return user.offset < end ? ServerAddr(it->first) : ServerAddr();
}

std::uint32_t RlWaveManager::PoolBytes(ServerAddr pool) const
{
    auto it = m_pools.find(pool.offset);
    return it == m_pools.end() ? 0 : it->second.total;
}

void RlWaveManager::WritePoolHeader(ServerAddr pool)
{
    const Pool& p = m_pools.at(pool.offset);
    auto* h = At<RlPoolHeader>(pool);
    if (h == nullptr)
        return;
    h->totalBytes = p.total;
    h->freeBytes = p.total - p.used;
    h->dataStart = ServerAddr(pool.offset + kRlPoolHeaderBytes);
    h->flags = static_cast<std::uint32_t>(p.kind);
}

// The pools of each kind chained in address order; heads at +25427, current pools at +49618.
void RlWaveManager::WritePoolLists()
{
    ServerAddr last[3] = {};
    std::uint32_t heads[3] = {};
    for (const auto& [at, p] : m_pools) {
        // The kinds are numbered from 1 and the lists from 0.
        const auto k = static_cast<unsigned>(p.kind) - 1;
        WritePoolHeader(ServerAddr(at));
        if (last[k]) {
            if (auto* h = At<RlPoolHeader>(last[k]))
                h->nextPool = ServerAddr(at);
        } else {
            heads[k] = at;
        }
        // Ends the chain here for now; the next pool of the same kind overwrites the link. This
        // also clears a link to a pool that has since been freed.
        if (auto* h = At<RlPoolHeader>(ServerAddr(at)))
            h->nextPool = ServerAddr();
        last[k] = ServerAddr(at);
    }
    for (unsigned k = 0; k < 3; ++k)
        m_block.waveManager.memoryBlockLists[k] = heads[k];
    PutWord(m_block.memoryLists, 0, m_instrumentPool.offset);
    PutWord(m_block.memoryLists, 4, m_deckPool1.offset);
    PutWord(m_block.memoryLists, 8, m_deckPool2.offset);
}

// A place inside a block is as far from its start in kernel addresses as in server addresses: 40
// bytes into a block at kernel offset 5,000 is 5,040. Addresses in the record behind a block, or
// in no block, give null.
KernelAddr RlWaveManager::KernelAddress(ServerAddr user) const
{
    if (!user)
        return KernelAddr();
    auto it = m_blocks.upper_bound(user.offset);
    if (it == m_blocks.begin())
        return KernelAddr();
    --it;
    const Block& b = it->second;
    const std::uint32_t delta = user.offset - b.addr.user.offset;
    if (delta >= b.size)
        return KernelAddr();
    return KernelAddr(b.addr.kernel.offset + delta);
}

std::uint32_t RlWaveManager::WaveBufferBytes(std::uint32_t n) const { return kx::WaveBufferBytes(n, m_bufferLimit); }

// --- Stream buffers ------------------------------------------------------------------------------

bool RlWaveManager::LegacyMode() const { return (m_block.waveManager.dwStatus & kLegacyStreaming) != 0; }

void RlWaveManager::MirrorStreamSizes()
{
    tagKXWaveManager& wm = m_block.waveManager;
    wm.streamParamCopy = m_refillInUse;
    wm.streamRingBytes = m_ringInUse;
    // Size minus one wraps a position by a bit mask, which holds for ring sizes that are powers of
    // two.
    wm.streamRingMask = m_ringInUse ? m_ringInUse - 1 : 0;
    m_block.streamScratch = m_scratch.user;
}

// Gives a voice both its buffers or none. The pair is appended to m_voices, so voice must equal
// the present count; the callers add voices in rising order.
bool RlWaveManager::AddVoiceBuffers(unsigned voice)
{
    const RlBlock ring = LockBlock(m_ringInUse + kRlRingGuardBytes, kRlTagStream);
    const RlBlock loop = ring.user ? LockBlock(kRlLoopBufferBytes, kRlTagLoopBuffer) : RlBlock{};
    if (!loop.user) {
        if (ring.user)
            FreeBlock(ring.user);
        return false;
    }
    tagKXVoiceStream& st = m_block.voiceStreams[voice];
    st.ringServer = ring.user;
    st.ring = ring.kernel;
    st.cacheBuffer = loop.user.offset;
    m_voices.push_back({ring, loop});
    return true;
}

// Removes the last entry of m_voices, so voice has to be the last one; the callers count down.
void RlWaveManager::DropVoiceBuffers(unsigned voice)
{
    const VoiceBuffers v = m_voices.at(voice);
    FreeBlock(v.ring.user);
    FreeBlock(v.loop.user);
    tagKXVoiceStream& st = m_block.voiceStreams[voice];
    st.ringServer = ServerAddr();
    st.ring = KernelAddr();
    st.cacheBuffer = 0;
    m_voices.pop_back();
}

std::uint16_t RlWaveManager::MakeStreamBuffers()
{
    if (m_streamsMade || LegacyMode())
        return 0;
    m_scratch = LockBlock(kRlScratchBytes, kRlTagStream);
    if (!m_scratch.user)
        return 5;
    // Set before the voices are made, because AddVoiceBuffers takes the ring's size from here. A
    // later change of m_ring leaves the buffers in use alone.
    m_ringInUse = m_ring;
    m_refillInUse = m_refill;
    const unsigned voices = std::min<unsigned>(m_block.polyphony, kVoices);
    for (unsigned v = 0; v < voices; ++v) {
        if (!AddVoiceBuffers(v)) {
            // One failed voice undoes them all, the scratch block included, and the call reports 5
            // as it does when the scratch block fails.
            while (!m_voices.empty())
                DropVoiceBuffers(static_cast<unsigned>(m_voices.size() - 1));
            FreeBlock(m_scratch.user);
            m_scratch = {};
            m_ringInUse = m_refillInUse = 0;
            MirrorStreamSizes();
            return 5;
        }
    }
    m_streamsMade = true;
    MirrorStreamSizes();
    return 0;
}

void RlWaveManager::FreeStreamBuffers()
{
    while (!m_voices.empty())
        DropVoiceBuffers(static_cast<unsigned>(m_voices.size() - 1));
    if (m_scratch.user)
        FreeBlock(m_scratch.user);
    m_scratch = {};
    m_streamsMade = false;
    m_ringInUse = m_refillInUse = 0;
    MirrorStreamSizes();
}

// Changes the number of voices while streaming runs. When buffers are not made, nothing is loaded
// or the engine is not started, it only returns the clamped request.
std::uint16_t RlWaveManager::SetStreamVoices(std::uint16_t voices)
{
    const unsigned want = std::min<unsigned>(voices, kVoices);
    if (!m_streamsMade || LegacyMode() || m_loaded == 0 || !(m_block.waveManager.dwStatus & kWmStarted))
        return static_cast<std::uint16_t>(want);
    const std::uint64_t charge = std::uint64_t{m_ringInUse} + kRlVoiceBufferCharge;
    while (m_voices.size() > want) {
        DropVoiceBuffers(static_cast<unsigned>(m_voices.size() - 1));
        GiveBack(charge);
    }
    // Growth adds to the reserve without asking Reserve, so it can pass the budget. It stops at
    // the first failed allocation, and the count returned is then lower than the one asked for.
    while (m_voices.size() < want && AddVoiceBuffers(static_cast<unsigned>(m_voices.size())))
        SetReserved(Saturate(m_reserved + charge));
    return static_cast<std::uint16_t>(m_voices.size());
}

// The shared field has 16 bits, so 70,000 would read 65,535 there, while m_loaded keeps the full
// count for the checks in Reset.
void RlWaveManager::SetLoadedInstruments(std::uint32_t count)
{
    m_loaded = count;
    m_block.waveManager.loadedInstruments = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, 0xFFFF));
}

}  // namespace orbi::link
