// RIFF file access: open, descend, ascend, create chunk, read, write, seek and close,
// over a POSIX file descriptor. The calls follow the multimedia file functions the
// instrument file code was written against; positions are 64-bit inside, and anything
// that a 32-bit field of the format cannot hold (a chunk size, a data offset) fails
// cleanly instead of wrapping.
//
// A stream is used from one thread at a time. Reads go through a small read-ahead
// buffer; writes go straight to the file, so a file written through one stream can be
// read at once through another opened after the write. A stream does not see writes
// made through another stream into a range it has already buffered.
#pragma once

#include <cstdint>

#include "platform/base/base.h"

struct RiffStream;
using HMMIO = RiffStream*;
using FOURCC = DWORD;
using MMRESULT = UINT;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d)
{
    return static_cast<FOURCC>(static_cast<unsigned char>(a)) |
           (static_cast<FOURCC>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<FOURCC>(static_cast<unsigned char>(d)) << 24);
}

inline constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
inline constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

// One chunk as descended into or created. For "RIFF" and "LIST" chunks the data starts
// with the four-character type (fccType) and cksize counts it. dwDataOffset is the file
// offset of the first data byte (just after the size field).
struct MMCKINFO {
    FOURCC ckid = 0;
    DWORD cksize = 0;
    FOURCC fccType = 0;
    DWORD dwDataOffset = 0;
    DWORD dwFlags = 0;
};

// dwFlags: the chunk was created through this stream; ascending fixes its size.
inline constexpr DWORD MMIO_DIRTY = 0x10000000;

// Open modes (one of READ, WRITE, READWRITE) and options.
inline constexpr DWORD MMIO_READ = 0x0000;
inline constexpr DWORD MMIO_WRITE = 0x0001;
inline constexpr DWORD MMIO_READWRITE = 0x0002;
inline constexpr DWORD MMIO_CREATE = 0x1000;     // create, or truncate an existing file
inline constexpr DWORD MMIO_EXCLUSIVE = 0x2000;  // with MMIO_CREATE: fail when the file exists

// mmioDescend flags (none: take the next chunk, whatever it is).
inline constexpr UINT MMIO_FINDCHUNK = 0x0010;  // a chunk with ckid
inline constexpr UINT MMIO_FINDRIFF = 0x0020;   // a "RIFF" chunk with form type fccType
inline constexpr UINT MMIO_FINDLIST = 0x0040;   // a "LIST" chunk with list type fccType

// mmioCreateChunk flags (none: a plain chunk with ckid).
inline constexpr UINT MMIO_CREATERIFF = 0x0020;
inline constexpr UINT MMIO_CREATELIST = 0x0040;

// Results.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMIOERR_CANNOTCLOSE = 260;
inline constexpr MMRESULT MMIOERR_CANNOTREAD = 261;
inline constexpr MMRESULT MMIOERR_CANNOTWRITE = 262;
inline constexpr MMRESULT MMIOERR_CANNOTSEEK = 263;
inline constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
// A chunk whose size runs past the end of its parent (or of the file), or a RIFF or
// LIST chunk too short to hold its type: the file is damaged there.
inline constexpr MMRESULT MMIOERR_INVALIDFILE = 272;
// A size or offset that does not fit the format's 32-bit fields.
inline constexpr MMRESULT MMIOERR_OUTOFRANGE = 273;

// Opens `path`. Returns null on failure, with the last error set (ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER or ERROR_CANTOPEN).
// Created files get mode 0666 less the umask.
HMMIO mmioOpen(const char* path, DWORD flags);

// Closes the stream and frees it; null is accepted. MMIOERR_CANNOTWRITE when a write
// through the stream failed since it was opened, MMIOERR_CANNOTCLOSE when closing failed.
MMRESULT mmioClose(HMMIO h);

// Reads up to `count` bytes at the current position. Returns the bytes read (0 at the
// end of the file) or -1 on error.
LONG mmioRead(HMMIO h, void* buffer, LONG count);

// Writes `count` bytes at the current position. Returns the bytes written or -1. A
// failed or short write also makes every later create, ascend and the close fail.
LONG mmioWrite(HMMIO h, const void* buffer, LONG count);

// Moves the position (origin SEEK_SET, SEEK_CUR or SEEK_END). Returns the new position,
// or -1 when it would be negative or the origin is unknown. Seeking past the end is
// allowed, as with lseek.
std::int64_t mmioSeek(HMMIO h, std::int64_t offset, int origin);

// Descends into the next chunk at the current position that matches `flags`, skipping
// others, never leaving `parent` (or the file, when parent is null). On success the
// position is at the chunk's data, past the type of a RIFF or LIST chunk. A chunk whose
// data would run past its parent or the file gives MMIOERR_INVALIDFILE (searching stops
// there); no match gives MMIOERR_CHUNKNOTFOUND. On failure the position is restored.
// A missing pad byte after the last chunk of a parent is tolerated.
MMRESULT mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, UINT flags);

// Leaves a chunk: for a chunk created through this stream (MMIO_DIRTY), its size becomes
// the current position minus its data offset, the size field is rewritten when it
// differs, and a zero pad byte is written after odd data. Then the position moves past
// the chunk and its pad byte. MMIOERR_OUTOFRANGE when the size exceeds 32 bits.
MMRESULT mmioAscend(HMMIO h, MMCKINFO* ck, UINT flags);

// Writes a chunk header at the current position: ckid (or "RIFF"/"LIST" with
// MMIO_CREATERIFF/MMIO_CREATELIST, followed by fccType) and cksize as given, and marks
// the chunk MMIO_DIRTY. MMIOERR_OUTOFRANGE when its data offset would exceed 32 bits.
MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO* ck, UINT flags);

// The file's path as opened, and its current size in bytes (-1 on error).
const char* mmioPath(HMMIO h);
std::int64_t mmioFileSize(HMMIO h);

namespace orbi::riff {

// Little-endian fields of stored records.
inline WORD GetU16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD GetU32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline void PutU16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void PutU32(BYTE* p, DWORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

}  // namespace orbi::riff
