// Parsing Orb and plain DLS instruments into engine records: the instrument set of one
// download (records, the file's wave pool table, stream descriptors with the first part of
// every wave already in memory), the regions and dimension cells of the system's own
// instruments, plain DLS regions with their "art1" articulation, the binder of cells to
// descriptors and the loaded-instrument list the engine walks.
//
// The loader's own state (open files behind their tokens, pool tables, the instruments it
// built with their memory) is private to the message server; the records in the arena
// and the list and table fields of the shared block are written for the engine and the
// clients and never read back for a decision. Every record passes the engine's load-time
// check (KxCheckInstrument) before it is linked into the list.
//
// Thread: the message-server thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enginelink/pool_table.h"
#include "enginelink/wave_memory.h"
#include "platform/base/base.h"
#include "platform/riff/riff.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_results.h"

namespace orbi::link {

inline constexpr unsigned kRlMaxInstruments = 255;        // instruments a file may hold
inline constexpr std::uint32_t kRlOverlapBytes = 4096;    // a partial buffer overlaps the stream (x2 stereo)
inline constexpr std::uint32_t kRlOverlapFrames = 2048;
inline constexpr std::uint32_t kRlZeroTailBytes = 512;    // behind a whole wave without a loop
inline constexpr std::uint32_t kRlReplicaSamples = 256;   // a memory loop is unrolled to cover this
inline constexpr std::uint32_t kRlMaxLoops = 16;          // loops kept per cell
inline constexpr std::uint32_t kRlMaxPacketBytes = 0x40000;  // a packet must fit the scratch buffer
inline constexpr std::uint8_t kRlNoChannel = 255;
inline constexpr std::uint8_t kRlKeepProgram = 255;
inline constexpr std::uint32_t kKxnProgress = 3;         // notification: value = percent

// What a download asks of the loader (copied out of the shared block by the caller).
struct RlLoadRequest {
    std::string path;
    bool wholeFile = false;              // every instrument, else the one at `index`
    std::uint32_t port = 0;              // engine port 0-3
    std::uint8_t channel = kRlNoChannel; // 16 or more: attach to no channel
    std::uint8_t index = 0;
    std::uint8_t program = kRlKeepProgram;
};

// What the download computed for the loader: the memory each instrument's records take
// (by index in the file; sizes its instrument pool) and the pool waves the instruments to
// load use (one bit each, pool count / 8 + 1 bytes).
struct RlLoadTables {
    std::vector<std::uint32_t> instrumentBytes;
    std::vector<std::uint8_t> neededWaves;
};

enum class RlTablesResult { Read, Missing, Damaged };
// One record of an "einf" chunk (read field by field) with its needed-waves bitmap.
struct RlEinfEntry {
    kx::tagFileInfo info{};
    std::vector<std::uint8_t> bitmap;
};
// Every record of the file's "einf": the whole file first, then one per instrument of
// "colh". Missing without the chunk; Damaged when it does not fit the file's instrument
// and pool counts.
RlTablesResult RlReadEinf(const std::string& path, std::vector<RlEinfEntry>& entries);
// The per-instrument record bytes an "einf" record gives: cells x 214 + regions x 300 +
// loops x 16 + 1,889 (0 when it overflows 32 bits).
std::uint32_t RlInstrumentBytes(const kx::tagFileInfo& info);
// The tables from the file's "einf" chunk (written with the file): for the whole file or
// one instrument. Missing when the file has none; Damaged when its records do not fit the
// file's instrument and pool counts (then nothing is filled).
RlTablesResult RlReadLoadTables(const std::string& path, bool wholeFile, unsigned index, RlLoadTables& tables);

// Engine notifications (code, value) to the registered windows.
using RlNotify = std::function<void(std::uint32_t code, std::uint32_t value)>;

// What the loader holds of one pool wave (diagnostics and tests).
struct RlDeckState {
    bool built = false;
    bool whole = false;               // the whole wave is in the buffer
    std::uint32_t bufferBytes = 0;    // per channel
    std::uint32_t heldBytes = 0;      // sample bytes per channel in the buffer
    bool replicated = false;          // a loop is unrolled in the buffer (samples)
    std::uint32_t loopStart = 0, loopLength = 0, copies = 0;
    std::uint32_t useCount = 0;
    bool stereo = false;
};

// Counters of the loader's decisions.
struct RlLoadStats {
    std::uint32_t loopsUnrolled = 0;  // descriptors given an unrolled memory loop
    // Cells whose loop lies in a buffer where another loop is unrolled already: they play
    // their loop without the memory-loop form (a buffer holds one unrolled loop).
    std::uint32_t loopsNotUnrolled = 0;
};

class RlInstrumentLoader {
public:
    explicit RlInstrumentLoader(RlWaveManager& memory, RlNotify notify = {});
    ~RlInstrumentLoader();
    RlInstrumentLoader(const RlInstrumentLoader&) = delete;
    RlInstrumentLoader& operator=(const RlInstrumentLoader&) = delete;

    RlWaveManager& memory() const { return m_memory; }

    // Loads the instrument set of a request. 0 with *handle = the last record handled
    // (its server address), else 5 or 0x101 with *handle = 0. Records of this set stay
    // marked being-loaded until the whole set succeeds; after a failure those already
    // linked stay so (FreeBeingLoaded rolls them back).
    std::uint16_t LoadInstruments(RlLoadRequest request, const RlLoadTables& tables, ServerAddr* handle);

    // Port block channel slot: the record's kernel address (0 for a null record); the
    // channel is stored in the record. A channel above 15 or a port above 3 does nothing.
    void AttachToChannel(std::uint32_t port, ServerAddr record, std::uint32_t channel);

    // Frees a loaded instrument: unlinks it, clears the channel slots that hold it, gives
    // its memory back, drops its pool waves (a pool table nobody uses goes with its
    // descriptors, a file nobody uses is closed, the stream buffers go with the last
    // instrument of any kind). Each gives back exactly what HeldBytes counted for it.
    // 0x15 for a record that is not loaded.
    std::uint16_t FreeInstrument(ServerAddr record);
    // Frees every record still marked being-loaded (a failed download's rollback).
    void FreeBeingLoaded();
    // The wave manager reset (the reset control and the start): with no instrument loaded
    // the pool tables go too.
    bool ResetWaveManager(int mode, const std::function<bool(std::uint32_t)>& windowAlive = {});
    // Frees everything this loader holds (engine teardown).
    void Teardown();
    // Closes every open file and clears the file token of every loaded record (+530): the
    // records stay, holding what their buffers hold, and nothing streams from their file.
    void CloseFiles();

    // --- Single-wave instruments -------------------------------------------------------
    // A 128-key instrument with one empty cell per key (requirement 91,233), its own
    // 128-entry pool table, linked whole. 0 with *record, else 5 (nothing kept).
    std::uint16_t CreateSingleWave(ServerAddr* record);
    // A WAV file (16-bit PCM, mono or stereo) as the wave of one key of a single-wave
    // instrument: the key's old wave and its file go first, the new descriptor's buffer
    // is primed and bound to the key's cell (a stereo file gives the key a stereo
    // dimension). 0; 0x100 for a record that is no loaded single-wave instrument (its
    // kernel address) or a file that is not such a WAV file; 0x15 for a key above 127; 5.
    std::uint16_t AddWave(KernelAddr record, std::uint32_t key, const std::string& path);
    // Whether a key of a single-wave instrument holds a wave.
    bool SingleWaveKeyLoaded(ServerAddr record, std::uint32_t key) const;

    // --- Memory held ---------------------------------------------------------------------
    // What everything loaded is charged against the sample budget: each instrument's
    // accounted bytes, each pool table with its descriptors and buffers, and the stream
    // buffers while they exist. A download or a single-wave change reserves the
    // difference it makes; a free gives back the difference.
    std::uint64_t HeldBytes() const;

    // --- Queries -----------------------------------------------------------------------
    // Loaded instruments in list order.
    std::vector<ServerAddr> Instruments() const;
    // Those loaded from one file (its canonical path), in list order.
    std::vector<ServerAddr> InstrumentsOfFile(const std::string& path) const;
    // The loaded instrument whose record has this server address or kernel address (null
    // when none: an address from shared memory is only ever looked up here).
    bool IsInstrument(ServerAddr record) const;
    ServerAddr InstrumentWithKernel(KernelAddr record) const;
    bool IsSingleWave(ServerAddr record) const;
    // Records still marked being-loaded (a failed set's), in list order.
    std::vector<ServerAddr> BeingLoaded() const;
    // The already-loaded test of a download: an instrument with this GUID (non-zero), or,
    // for a file of one instrument, one loaded from the same file.
    bool IsLoaded(const GUID& guid, const std::string& path, bool singleInstrumentFile) const;
    // The open file behind a record's token (tagKXWave +530), null for an unknown token.
    HMMIO File(std::uint32_t token) const;
    // Whether a server address is the header of a wave descriptor this loader built.
    bool IsDeck(ServerAddr deck) const;
    std::size_t openFiles() const { return m_files.size(); }
    std::size_t poolTables() const { return m_tables.size(); }
    // The first pool table of the list the block names (+25350), 0 when none.
    ServerAddr FirstPoolTable() const;
    // The pool table of a file (canonical path compared), null when none is loaded.
    const tagKXPoolTable* PoolTable(const std::string& path) const;
    RlDeckState DeckState(const std::string& path, std::uint32_t wave) const;
    const RlLoadStats& stats() const { return m_stats; }

    // A pool wave's header as the file gives it (loader_internal.h), read at the wave's
    // position in the pool (the data offset of its LIST "wave"). 0 or 0x101.
    struct WaveHeader;
    static std::uint16_t ReadWaveHeader(HMMIO h, const MMCKINFO& wvpl, std::uint32_t position, WaveHeader& w);

private:
    struct Deck;
    struct Table;
    struct Instrument;
    struct Build;

    // Set, list and files.
    std::uint32_t FileFor(const std::string& path, bool& opened);
    void CloseUnusedFile(std::uint32_t token);
    Instrument* Loaded(ServerAddr record);
    Instrument* AlreadyLoaded(const GUID& guid, const std::string& path, bool singleInstrument) const;
    void Link(std::unique_ptr<Instrument> inst);
    void WriteList();
    void WriteTables();
    std::uint16_t NewRecord(Build& b, std::uint32_t poolBytes);
    void DiscardRecord(Build& b);
    void ReleaseInstrument(Instrument& inst);
    void FreeTable(Table* table);
    void DropSingleWaveDeck(Instrument& inst, std::uint32_t key);

    // Parsing.
    std::uint16_t LoadInstrument(Build& b);
    void MoveClash(kx::tagKXWave& rec);
    std::uint16_t LoadOwnRegion(Build& b, const MMCKINFO& rgn);
    std::uint16_t LoadDlsRegion(Build& b, const MMCKINFO& rgn);
    std::uint16_t NewCell(Build& b, ServerAddr& cell, kx::tagRegion*& region, kx::tagParameters*& params);
    std::uint16_t ReadWsmp(Build& b, const MMCKINFO& parent, kx::tagParameters& params, bool dropEmptyLoop);
    ServerAddr NewKeyRegion(Build& b, const std::uint8_t rgnh[12], kx::tagKXKeyRegion*& list);

    // The pool.
    std::uint16_t BuildPoolTable(Build& b, const RlLoadTables& tables);
    std::uint16_t FillDeck(HMMIO h, const WaveHeader& w, Deck& deck, kx::tagKXDeck& header);
    std::uint16_t Bind(Build& b, ServerAddr cell, std::uint32_t wave, const kx::tagParameters* templ);
    bool Replicate(Deck& deck, std::uint32_t start, std::uint32_t length);
    void Notify(std::uint32_t code, std::uint32_t value) const;

    RlWaveManager& m_memory;
    RlNotify m_notify;

    struct OpenFile {
        HMMIO h = nullptr;
        std::string path;  // canonical
    };
    std::map<std::uint32_t, OpenFile> m_files;  // by token (never 0)
    std::uint32_t m_nextToken = 1;
    std::vector<std::unique_ptr<Table>> m_tables;
    std::vector<std::unique_ptr<Instrument>> m_loaded;  // list order
    std::vector<std::uint8_t> m_scratch;                 // file reads
    RlLoadStats m_stats;
};

}  // namespace orbi::link
