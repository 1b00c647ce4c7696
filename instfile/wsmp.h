// The DLS "wsmp" chunk as regions and cells read and write it (not exported).
#pragma once

#include <cstdint>

#include "instfile/wave.h"
#include "platform/riff/riff.h"

namespace vox {

inline constexpr DWORD kWsmpHeaderSize = 20;
inline constexpr DWORD kWsmpChunkBytes = 36;  // structure and one loop record

struct WsmpRecord {
    DWORD size = 0;
    WORD unityNote = 0;
    short fineTune = 0;
    std::int32_t attenuation = 0;  // 1/655,360 dB
    DWORD options = 0;
    DWORD loopCount = 0;
    CVoxLoop firstLoop;            // all zero when no loop record was read whole
};

// Reads the chunk the stream has descended into: the structure (zero-filled when
// short), then its loop records from offset `size` on, never more than the chunk holds.
WsmpRecord ReadWsmpChunk(HMMIO h, const MMCKINFO& ck);
// The 36 bytes the writers store: structure size 20, the fields, a loop count of 1 and
// the loop when `loop` is given, else a count of 0 and 16 zero bytes.
void WsmpChunkBytes(BYTE out[kWsmpChunkBytes], WORD unityNote, short fineTune, std::int32_t attenuation,
                    DWORD options, const CVoxLoop* loop);

}  // namespace vox
