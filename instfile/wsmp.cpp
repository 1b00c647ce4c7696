/*
 * Turns a wsmp chunk into a WsmpRecord and lays out the bytes of a new one. Reading copes with
 * short chunks and longer structures, while writing uses one fixed layout with room for a single
 * loop.
 */
#include "instfile/wsmp.h"

#include <algorithm>
#include <cstring>

#include "instfile/riffchunks.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;
using orbi::riff::PutU16;
using orbi::riff::PutU32;

namespace vox {

WsmpRecord ReadWsmpChunk(HMMIO h, const MMCKINFO& ck)
{
    BYTE b[kWsmpHeaderSize];
    RiffReadChunkData(h, b, sizeof b, ck.cksize);
    WsmpRecord r;
    r.size = GetU32(b);
    r.unityNote = GetU16(b + 4);
    r.fineTune = static_cast<short>(GetU16(b + 6));
    r.attenuation = static_cast<std::int32_t>(GetU32(b + 8));
    r.options = GetU32(b + 12);
    r.loopCount = GetU32(b + 16);
    // The loop records follow the structure; a structure below 20 bytes skips nothing.
    const DWORD start = std::max(r.size, kWsmpHeaderSize);
    // With size 24 the loops start 4 bytes further on, hence the seek; with 20 the stream is
    // already there.
    if (start > kWsmpHeaderSize && ck.cksize >= start)
        mmioSeek(h, static_cast<std::int64_t>(ck.dwDataOffset) + start, SEEK_SET);
    // Limits a stated count to what fits: 52 bytes with size 20 leave room for (52 - 20) / 16 = 2
    // loops.
    const DWORD room = ck.cksize > start ? (ck.cksize - start) / kWsmpLoopBytes : 0;
    for (DWORD i = 0; i < std::min(r.loopCount, room); ++i) {
        CVoxLoop loop;
        if (!loop.LoadWsmp(h))
            break;
        if (i == 0)
            r.firstLoop = loop;
    }
    return r;
}

void WsmpChunkBytes(BYTE out[kWsmpChunkBytes], WORD unityNote, short fineTune, std::int32_t attenuation,
                    DWORD options, const CVoxLoop* loop)
{
    std::memset(out, 0, kWsmpChunkBytes);
    PutU32(out, kWsmpHeaderSize);
    PutU16(out + 4, unityNote);
    // The cast keeps the sign bits: -1 is stored as 0xFFFF and read back as -1.
    PutU16(out + 6, static_cast<WORD>(fineTune));
    PutU32(out + 8, static_cast<std::uint32_t>(attenuation));
    PutU32(out + 12, options);
    PutU32(out + 16, loop ? 1 : 0);
    if (loop) {
        PutU32(out + 20, kWsmpLoopBytes);
        PutU32(out + 24, loop->type);
        PutU32(out + 28, loop->startFrame);
        PutU32(out + 32, loop->lengthFrames);
    }
}

}  // namespace vox
