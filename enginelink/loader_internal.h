// The loader's private state, shared by its source files (not for other modules).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enginelink/instrument_loader.h"

namespace orbi::link {

// A stream descriptor as the loader knows it.
struct RlInstrumentLoader::Deck {
    RlBlock header;                 // the tagKXDeck; null user = not built
    RlBlock left, right;            // buffers (right null for mono)
    std::uint32_t bufferBytes = 0;  // per channel
    std::uint32_t heldBytes = 0;    // sample bytes per channel in the buffer
    std::uint32_t sampleRate = 0;
    bool stereo = false;
    bool whole = false;             // the whole wave is in the buffer
    bool inBuffer = false;          // header flag bit 1
    // The one loop unrolled in the buffer (samples), and the zero tail of a whole wave.
    bool replicated = false;
    std::uint32_t loopStart = 0, loopLength = 0, copies = 0;
    bool zeroTail = false;
    std::uint32_t useCount = 0;
    std::uint32_t fileToken = 0;    // single-wave instruments: the WAV file it streams from
};

struct RlInstrumentLoader::Table {
    std::string path;  // canonical
    RlBlock record;    // tagKXPoolTable
    RlBlock entries;   // poolCount tagKXPoolEntry
    std::uint32_t poolCount = 0;
    std::vector<Deck> decks;
    std::uint32_t users = 0;
    std::vector<ServerAddr> deckPools;  // the first pool of each pair it owns
    std::vector<ServerAddr> ownBlocks;  // single-wave instruments: the table, its entries, each key's descriptor
    bool singleWave = false;
    std::uint64_t bytes = 0, deckBytes = 0;
    std::uint32_t waveBuffers = 0, deckCount = 0;
};

struct RlInstrumentLoader::Instrument {
    RlBlock record;
    ServerAddr pool;    // its instrument pool
    ServerAddr bitmap;  // its pool-usage bitmap block
    std::uint32_t token = 0;
    Table* table = nullptr;
    std::vector<std::uint8_t> used;  // pool waves it uses
    GUID guid{};
    std::uint32_t accounted = 0;
    bool beingLoaded = true;
    bool singleWave = false;
};

// One instrument being built.
struct RlInstrumentLoader::Build {
    HMMIO h = nullptr;
    MMCKINFO form{};
    MMCKINFO ins{};
    std::unique_ptr<Instrument> inst;
    kx::tagKXWave* rec = nullptr;
    Table* table = nullptr;
    bool own = false;
    bool drums = false;
    kx::tagParameters templ{};
    std::uint32_t regions = 0, cells = 0, loops = 0;
    // The first loop of the cell being read (samples); length 0 = none.
    std::uint32_t loopStart = 0, loopLength = 0;
    ServerAddr loopRecord;
};

// A pool wave's header as read from the file.
struct RlInstrumentLoader::WaveHeader {
    std::uint32_t index = 0;
    bool stereo = false;
    std::uint32_t sampleRate = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t lengthPerChannel = 0;  // bytes (raw) or samples (packets)
    bool packets = false;
    std::uint8_t kxav[36] = {};
    std::uint32_t samplesPerPacket = 0;
    std::uint32_t packetCount = 0;       // both channels counted
    std::uint32_t firstPacketOffset = 0;
    std::uint32_t loopStartPacket = 0, loopEndPacket = 0;
    std::uint8_t loopStatePresent = 0, loopStateByte = 0;
    std::int16_t loopState[4] = {};
};

// RIFF helpers over the Vox chunk reader.
namespace rl {
// Finds a chunk (or a LIST of the given type) anywhere among the children of `parent`,
// searching from its first child; the stream is then at its data.
bool Find(HMMIO h, const MMCKINFO& parent, FOURCC id, MMCKINFO& ck, bool list = false);
// Reads min(size, chunk) bytes of the chunk the stream is at; the rest of `out` is zeroed.
std::uint32_t Read(HMMIO h, const MMCKINFO& ck, void* out, std::uint32_t size);
bool IsSet(const std::vector<std::uint8_t>& bits, std::uint32_t n);
void Set(std::vector<std::uint8_t>& bits, std::uint32_t n);
// The instrument's "dlid" GUID (zero when it has none).
GUID ReadGuid(HMMIO h, const MMCKINFO& ins);
// LIST "rgn " or "rgn2".
bool IsRegion(const MMCKINFO& ck);
// Descends into the next region of a region list from the stream's position, stepping over
// anything else the list holds; false at the list's end or where it cannot be read.
bool NextRegion(HMMIO h, const MMCKINFO& lrgn, MMCKINFO& rgn);
// A path that names a regular file: nothing else a client names is opened (a FIFO would keep
// the server waiting for a writer).
bool IsRegularFile(const std::string& path);
// The canonical absolute form of a path another process sent (links and "." and ".."
// resolved), "" when it is relative, names nothing, or does not fit a 256-byte path field.
std::string CanonicalPath(const std::string& path);
}  // namespace rl

}  // namespace orbi::link
