// The wave memory manager of the engine link library: the sample-memory budget, blocks of
// engine memory (every block has a server address and the kernel address the engine
// answered when it locked it), per-download pools that hand out small records from the
// bottom up, the translation of server addresses into kernel addresses, and the per-voice
// stream buffers.
//
// Everything the engine reads lives in the engine arena. The manager's own bookkeeping
// (which blocks exist, how full each pool is, the budget and the sizes in use) lives in
// this object, in the message server's memory: any client can write the shared block and
// the arena, so the wave manager fields of the block (+25304) and the allocation records
// and pool headers written into the arena are mirrors for readers, never read back.
//
// Thread: the message-server thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "engine/core/kx_context.h"
#include "platform/arena/arena.h"
#include "shared/kx_block.h"

namespace orbi::link {

// --- Constants (bytes unless said) ------------------------------------------------------

inline constexpr std::uint32_t kRlRefillBytes = 0x8000;        // streaming refill size at reset
inline constexpr std::uint32_t kRlRingBytes = 0x20000;         // voice ring size at reset (a power of two)
inline constexpr std::uint32_t kRlWaveBufferLimit = 0x10000;   // wave buffer limit per channel (mode bit 2)
inline constexpr std::uint32_t kRlWaveBufferLimitSmall = 0x8000;  // the limit without mode bit 2
inline constexpr std::uint32_t kRlWaveBufferMargin = 1024;     // added to a wave that fits the limit
inline constexpr std::uint32_t kRlFrameParam = 0x4000;         // +25392 at reset
inline constexpr std::uint32_t kRlFrameShift = 14;             // +25400: log2 of +25392
inline constexpr std::uint16_t kRlWord25382 = 57;
inline constexpr std::uint8_t kRlModeLargeBuffers = 0x4;       // mode byte +25404 bit 2
inline constexpr std::uint32_t kRlScratchBytes = 0x40000;      // the 256 KB scratch read buffer
inline constexpr std::uint32_t kRlRingGuardBytes = 528;        // behind each voice ring
inline constexpr std::uint32_t kRlLoopBufferBytes = 4096;      // per voice
inline constexpr std::uint32_t kRlVoiceBufferCharge = 4112;    // charged per voice besides its ring
inline constexpr std::uint32_t kRlAllocRecordBytes = 20;       // behind every block
inline constexpr std::uint32_t kRlPoolHeaderBytes = 32;        // before every pool's data
inline constexpr std::uint32_t kRlPieceAlignment = 4;          // pool pieces start on 4 bytes

// Allocation flags (RlAllocMemory / RlFreeMemory).
inline constexpr std::uint32_t kRlOwnBlock = 2;        // an own locked block
inline constexpr std::uint32_t kRlInstrumentPool = 4;  // free: the instrument pool holding the address
inline constexpr std::uint32_t kRlDeckPools = 8;       // free: both stream-descriptor pools holding it
inline constexpr std::uint32_t kRlFromInstrumentPool = 16;
inline constexpr std::uint32_t kRlFromDeckPool1 = 32;
inline constexpr std::uint32_t kRlFromDeckPool2 = 64;
inline constexpr std::uint32_t kRlAllocModeOwnBlocks = 0x2;  // +25406 bit 1: every allocation an own block

// Tags of the blocks (first character in the low byte, as the lock request carries them).
inline constexpr ArenaTag kRlTagInstrumentPool = MakeTag("IObj");
inline constexpr ArenaTag kRlTagDeckPool1 = MakeTag("POb1");
inline constexpr ArenaTag kRlTagDeckPool2 = MakeTag("POb2");
inline constexpr ArenaTag kRlTagPoolTable = MakeTag("PTbl");
inline constexpr ArenaTag kRlTagPoolEntries = MakeTag("DArr");
inline constexpr ArenaTag kRlTagDeck = MakeTag("Deck");
inline constexpr ArenaTag kRlTagStream = MakeTag("Strm");
inline constexpr ArenaTag kRlTagLoopBuffer = MakeTag("Left");
inline constexpr ArenaTag kRlTagPoolBitmap = MakeTag("PLnk");
inline constexpr ArenaTag kRlTagCapture = MakeTag("Capt");
inline constexpr ArenaTag kRlTagDefault = MakeTag("RvLk");

// The sample budget: the larger half of the physical memory, taken as at most 4 GiB - 1
// (the width of the block's field) before it is halved, and never more than the arena.
std::uint32_t RlSampleBudget(std::uint64_t physicalBytes, std::uint64_t arenaBytes);

// --- Engine memory ---------------------------------------------------------------------

struct RlBlock {
    ServerAddr user;    // where the link library writes it
    KernelAddr kernel;  // what records the engine follows hold
};

// How a block of engine memory is committed and locked for the engine. The frame's
// source commits arena bytes and sends IOCTL_KX_LOCK_USER_BUFFER; RlArenaBlocks takes
// arena bytes directly (the engine then sees them at the same offset).
class RlBlockSource {
public:
    virtual ~RlBlockSource() = default;
    // `bytes` zeroed bytes tagged `tag`, or null addresses.
    virtual RlBlock Lock(std::uint32_t bytes, ArenaTag tag) = 0;
    // Gives back a block Lock answered, with the same size.
    virtual void Unlock(const RlBlock& block, std::uint32_t bytes) = 0;
};

class RlArenaBlocks final : public RlBlockSource {
public:
    RlArenaBlocks(Arena& arena, ArenaOwner owner) : m_arena(arena), m_owner(owner) {}
    RlBlock Lock(std::uint32_t bytes, ArenaTag tag) override;
    void Unlock(const RlBlock& block, std::uint32_t bytes) override;

private:
    Arena& m_arena;
    ArenaOwner m_owner;
};

#pragma pack(push, 1)
// The record written behind every block (a mirror of the manager's own list).
struct RlAllocRecord {
    std::uint32_t tag;
    std::uint32_t size;      // data bytes of the block
    KernelAddr kernel;
    ServerAddr user;
    ServerAddr next;         // the next block's record, in allocation order; 0 = last
};
ORBI_KX_RECORD(RlAllocRecord, 20);

// The header at the start of a pool block (a mirror).
struct RlPoolHeader {
    std::uint32_t totalBytes;  // data bytes
    std::uint32_t freeBytes;
    ServerAddr dataStart;
    std::uint32_t flags;       // the pool's kind
    ServerAddr nextBlock;      // next block of the same pool (pools here have one block)
    ServerAddr nextPool;       // next pool of its list
    std::uint8_t reserved[8];
};
ORBI_KX_RECORD(RlPoolHeader, 32);
#pragma pack(pop)

enum class RlPoolKind : std::uint8_t { Instrument = 1, DeckBuffers = 2, DeckRecords = 3 };

class RlWaveManager {
public:
    RlWaveManager(Arena& arena, kx::tagKXGlobal_Objs& block, RlBlockSource& source);
    ~RlWaveManager() { ReleaseRetired(); }
    RlWaveManager(const RlWaveManager&) = delete;
    RlWaveManager& operator=(const RlWaveManager&) = delete;

    Arena& arena() const { return m_arena; }
    kx::tagKXGlobal_Objs& block() const { return m_block; }
    // The engine's checked view of the arena (for the load-time check).
    kx::KxArenaView view() const;
    // Arena bytes at a server address, null unless [addr, addr + length) is arena memory.
    void* Bytes(ServerAddr addr, std::uint64_t length) const;
    template <typename T>
    T* At(ServerAddr addr) const
    {
        return static_cast<T*>(Bytes(addr, sizeof(T)));
    }

    // --- Start and reset ---------------------------------------------------------------
    // The memory fields (the one writer of +25410, +25414): physical memory cut to 32 bits
    // and the budget (RlSampleBudget). At start, after the first reset.
    void SetPhysicalMemory(std::uint64_t bytes);
    // Mode 0 (at start): every reset value, the channel slots of the four ports (all 16),
    // the lists. Refused (false, nothing changed) while an instrument is loaded: those
    // records stay in use. Mode 1: drops the notification windows that `windowAlive`
    // says no longer exist; with no instrument loaded it also empties the lists and the
    // reservation as mode 0 does. The frame serves the reset control only in the server.
    bool Reset(int mode, const std::function<bool(std::uint32_t)>& windowAlive = {});

    // --- Budget --------------------------------------------------------------------------
    std::uint32_t budget() const { return m_budget; }
    std::uint32_t reserved() const { return m_reserved; }
    // Adds to the reservation when the budget holds it; false (nothing changed) otherwise.
    bool Reserve(std::uint64_t bytes);
    // Sets the reservation (a rolled-back download restores what it found).
    void SetReserved(std::uint32_t bytes);
    // Gives bytes back; the reservation never goes below 0.
    void GiveBack(std::uint64_t bytes);
    // +25426 = 100 - reserved x 100 / budget, truncated (0 when over budget or no budget).
    void UpdatePercentFree();
    // What a freed instrument gives back: its accounted bytes and, when it was loader-built
    // and the only loaded instrument, the stream buffers (polyphony x (ring + 4,112) + 256 KB).
    void ReleaseInstrumentMemory(std::uint32_t accountedBytes, bool loaderBuilt, bool onlyInstrument);

    // --- Blocks and pools ------------------------------------------------------------------
    // A zeroed piece of `size` bytes: an own locked block (kRlOwnBlock, or every request
    // while allocation mode bit 1 is set), or from the current instrument pool or one of
    // the current stream-descriptor pools. Null when the lock fails or the pool is full.
    ServerAddr Alloc(std::uint32_t flags, std::uint32_t size, ArenaTag tag = kRlTagDefault);
    // kRlOwnBlock: frees that block; kRlInstrumentPool / kRlDeckPools: frees the pool (both
    // stream-descriptor pools) holding the address. False when nothing matched. A freed
    // instrument pool (the instrument's records, which other processes may still write
    // through views they hold) is retired: its addresses go back to the arena only when a
    // block cannot be had otherwise, the oldest retired first. Its bytes stay as they were
    // (a walk of the instrument list that began before the unlink may still be reading
    // them) until ReleaseRetiredPages.
    bool Free(std::uint32_t flags, ServerAddr user);
    // A new instrument pool of `bytes`, made current. Null on failure.
    ServerAddr NewInstrumentPool(std::uint32_t bytes);
    // The two stream-descriptor pools (wave buffers; descriptor headers and tables), made
    // current; the second is linked to the first. Null on failure (neither is kept).
    ServerAddr NewDeckPools(std::uint32_t bufferBytes, std::uint32_t recordBytes);
    // The pool block holding a server address (its identity), or null.
    ServerAddr PoolOf(ServerAddr user) const;
    // Data bytes of a pool (0 for no pool).
    std::uint32_t PoolBytes(ServerAddr pool) const;

    // The kernel address at the same place of the block holding `user`; 0 for null or an
    // address in no block.
    KernelAddr KernelAddress(ServerAddr user) const;
    // Bytes of one channel's wave buffer for a wave of `n` per channel.
    std::uint32_t WaveBufferBytes(std::uint32_t n) const;
    // The most bytes of one channel's wave buffer (published at the wave manager's +80).
    std::uint32_t WaveBufferLimit() const { return m_bufferLimit; }

    // --- Stream buffers ------------------------------------------------------------------
    bool streamBuffersMade() const { return m_streamsMade; }
    // What the stream buffers held now are charged: voices x (ring + 4,112) + 256 KB; 0
    // while none are made.
    std::uint64_t StreamBufferBytes() const;
    // What the first instrument's stream buffers will be charged: polyphony (at most 160)
    // x (ring + 4,112) + 256 KB; 0 in legacy mode, where none are made.
    std::uint64_t StreamBufferEstimate() const;
    // The voice ring size: the one in use once the stream buffers exist, else the reset value.
    std::uint32_t ringBytes() const { return m_ringInUse ? m_ringInUse : m_ring; }
    std::uint16_t streamVoices() const { return static_cast<std::uint16_t>(m_voices.size()); }
    // The ring of a voice's stream buffers (ring bytes + the guard behind them); null while
    // the voice has none.
    RlBlock VoiceRing(unsigned voice) const { return voice < m_voices.size() ? m_voices[voice].ring : RlBlock{}; }
    // With the first instrument record: the scratch buffer, then per voice up to the
    // polyphony a ring (ring + 528) and a 4,096-byte loop buffer. 0, or 5 with nothing kept.
    std::uint16_t MakeStreamBuffers();
    // Frees every stream buffer (with the last loader-built instrument).
    void FreeStreamBuffers();
    // Rings and loop buffers for `voices` voices (at most 160), charging or giving back
    // ring + 4,112 bytes a voice. Only with streams made, legacy mode off and the manager
    // running; answers the voices that have buffers.
    std::uint16_t SetStreamVoices(std::uint16_t voices);

    // --- Loaded instruments (kept by the loader) -------------------------------------------
    std::uint32_t loadedInstruments() const { return m_loaded; }
    void SetLoadedInstruments(std::uint32_t count);

    // Blocks held now (for tests and leak checks), and retired pools not yet given back.
    std::size_t blockCount() const { return m_blocks.size(); }
    std::size_t retiredCount() const { return m_retired.size(); }
    // Retired pools whose pages are still committed.
    std::size_t retiredWithPages() const;
    // Gives every retired pool back to the arena.
    void ReleaseRetired();
    // Only once no reader that could have reached a retired pool before it was unlinked is
    // still running (the caller makes sure): gives the pages of every retired pool back to
    // the system. Their addresses stay taken; the bytes read as zero.
    void ReleaseRetiredPages();

private:
    struct Block {
        RlBlock addr;
        std::uint32_t size;   // data bytes
        ArenaTag tag;
        std::uint32_t serial;  // allocation order
    };
    struct Pool {
        RlPoolKind kind;
        std::uint32_t total;
        std::uint32_t used = 0;
        ServerAddr partner;   // the other stream-descriptor pool
    };
    struct VoiceBuffers {
        RlBlock ring, loop;
    };
    struct Retired {
        Block block;
        bool pagesHeld;  // still committed, with the bytes it had when freed
    };

    RlBlock LockBlock(std::uint32_t size, ArenaTag tag);
    bool FreeBlock(ServerAddr user, bool retire = false);
    ServerAddr NewPool(RlPoolKind kind, std::uint32_t bytes, ArenaTag tag);
    void FreePool(ServerAddr pool);
    ServerAddr Piece(ServerAddr pool, std::uint32_t size);
    void WriteAllocRecords();
    void WritePoolHeader(ServerAddr pool);
    void WritePoolLists();
    bool LegacyMode() const;
    bool AddVoiceBuffers(unsigned voice);
    void DropVoiceBuffers(unsigned voice);
    void MirrorStreamSizes();

    Arena& m_arena;
    kx::tagKXGlobal_Objs& m_block;
    RlBlockSource& m_source;

    std::map<std::uint32_t, Block> m_blocks;  // by server address
    std::deque<Retired> m_retired;            // freed instrument pools, oldest first
    std::uint32_t m_serial = 0;
    std::map<std::uint32_t, Pool> m_pools;    // by pool block address
    ServerAddr m_instrumentPool, m_deckPool1, m_deckPool2;

    std::uint64_t m_physical = 0;
    std::uint32_t m_budget = 0;
    std::uint32_t m_reserved = 0;
    std::uint32_t m_loaded = 0;
    bool m_ownBlocksAlways = false;

    // Sizes: set at reset; the ring in use is fixed when the stream buffers are made.
    std::uint32_t m_bufferLimit = kRlWaveBufferLimit;
    std::uint32_t m_refill = kRlRefillBytes;
    std::uint32_t m_ring = kRlRingBytes;
    std::uint32_t m_ringInUse = 0;
    std::uint32_t m_refillInUse = 0;

    bool m_streamsMade = false;
    RlBlock m_scratch{};
    std::vector<VoiceBuffers> m_voices;
};

}  // namespace orbi::link
