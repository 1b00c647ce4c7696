// Loading requirements of an Orb file (the "einf" records): how much engine memory,
// how many stream descriptors and wave buffers loading the whole file or one of its
// instruments takes, and which pool waves it uses. A pure computation over what the
// file holds, so the writer can compute it from the data it has just written and the
// engine link library from what it reads.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/kx_instrument.h"
#include "shared/kx_record.h"

namespace orbi::kx {

// Per-channel wave buffer limit of the wave memory manager (bytes).
inline constexpr std::uint32_t kDefaultWaveBufferLimit = 0x10000;
inline constexpr std::uint32_t kWaveBufferMargin = 1024;
inline constexpr std::uint32_t kLoadScopeFile = 1;        // the whole file
inline constexpr std::uint32_t kLoadScopeInstrument = 2;  // one instrument

// Unit sizes of the engine memory estimate (bytes).
inline constexpr std::uint32_t kInstrumentRecordBytes = kWaveRecordBytes;  // 1,889
inline constexpr std::uint32_t kLoopRecordBytes = sizeof(tagKXLoop);       // 16
inline constexpr std::uint32_t kPoolTableBytes = 290;
inline constexpr std::uint32_t kPoolEntryBytes = 8;

// The request of KXCMD_LOADING_REQUIREMENTS in its arena payload, written by a client and
// answered in place by the message server: the record's fields +4 to +40 and the bitmap
// (bitmapBytes at bitmapRef, inside the same payload after this record).
#pragma pack(push, 1)
struct KxLoadReqCommand {
    char path[260];            // +0   terminated
    tagFileInfo info;          // +260 in: the instrument index; out: the requirements
    std::uint32_t scope;       // +308 kLoadScopeFile or kLoadScopeInstrument
    std::uint32_t bitmapRef;   // +312 arena address of the bitmap, 0 = none
    std::uint32_t bitmapBytes; // +316
};
#pragma pack(pop)
ORBI_KX_RECORD(KxLoadReqCommand, 320);
ORBI_KX_AT(KxLoadReqCommand, path, 0);
ORBI_KX_AT(KxLoadReqCommand, info, 260);
ORBI_KX_AT(KxLoadReqCommand, scope, 308);
ORBI_KX_AT(KxLoadReqCommand, bitmapRef, 312);
ORBI_KX_AT(KxLoadReqCommand, bitmapBytes, 316);

// One pool wave as its stored header describes it.
struct LoadReqWave {
    std::uint16_t channels = 1;          // 2 = stereo
    std::uint32_t dataSize = 0;          // bytes of the "data" chunk
    bool compressed = false;             // has a "kxav" block
    std::uint32_t samplesPerPacket = 0;  // "kxav" +8
    std::uint32_t packetCount = 0;       // "kxav" +12
};

// One stored region: its case count (1 << sum of bit counts), the stored pool index of
// each case (kNoWave = none) and the number of its stored cells that loop.
struct LoadReqRegion {
    std::uint32_t cellCount = 1;
    std::uint32_t caseWave[kMaxCases];
    std::uint32_t loops = 0;
    LoadReqRegion();
};

struct LoadReqInstrument {
    std::vector<LoadReqRegion> regions;
};

struct LoadReqFile {
    std::vector<LoadReqInstrument> instruments;
    std::vector<LoadReqWave> pool;  // stored pool order
};

// Bytes of one wave-usage bitmap for a pool of `poolEntries` waves.
constexpr std::uint32_t LoadReqBitmapBytes(std::uint32_t poolEntries) { return poolEntries / 8 + 1; }
// Bytes of one channel's wave buffer: the limit when the wave is longer than the limit
// plus the margin, else its length plus the margin.
std::uint32_t WaveBufferBytes(std::uint32_t lengthPerChannel, std::uint32_t limit = kDefaultWaveBufferLimit);
// Length per channel as the loader takes it: bytes of raw data, samples of packets.
std::uint32_t WaveLengthPerChannel(const LoadReqWave& wave);

// Fills the record's fields +4 to +40 and the bitmap (LoadReqBitmapBytes bytes) for the
// whole file (scope 1) or instrument `index` (scope 2). The size field and the bitmap
// reference are left alone; the instrument index is stored as given. False, with
// nothing written, for an unknown scope or an instrument index out of range.
bool ComputeLoadingRequirements(const LoadReqFile& file, std::uint32_t scope, std::uint32_t index,
                                tagFileInfo& record, std::uint8_t* bitmap,
                                std::uint32_t bufferLimit = kDefaultWaveBufferLimit);

}  // namespace orbi::kx
