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
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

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
// dwFlags: the chunk runs past the end of the file and was taken up to that end
// (only while the stream accepts cut chunks, mmioAcceptCut).
inline constexpr DWORD MMIO_CUT = 0x20000000;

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

// Results (MMSYSERR_NOERROR and MMSYSERR_INVALPARAM come from platform/base).
inline constexpr MMRESULT MMIOERR_CANNOTCLOSE = 260;
inline constexpr MMRESULT MMIOERR_CANNOTREAD = 261;
inline constexpr MMRESULT MMIOERR_CANNOTWRITE = 262;
inline constexpr MMRESULT MMIOERR_CANNOTSEEK = 263;
inline constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
// A chunk whose size runs past the end of its parent (or of the file), a RIFF or LIST
// chunk too short to hold its type, or bytes too few for a chunk header at the end of a
// parent: the file is damaged there.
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
// position is at the chunk's data, past the type of a RIFF or LIST chunk. A damaged
// chunk (data past its parent or the file, a list too short for its type) or 1 to 7
// stray bytes left at the end of `parent` give MMIOERR_INVALIDFILE: searching stops
// there, as nothing after it can be found. The end of `parent` (or of the file) gives
// MMIOERR_CHUNKNOTFOUND. On failure the position is restored. A missing pad byte after
// the last chunk of a parent is tolerated.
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
// The stream's file descriptor (-1 for null), for positioned reads and fstat by a caller
// that owns the stream; it stays the stream's (never closed by the caller).
int mmioDescriptor(HMMIO h);

// --- Damaged files ----------------------------------------------------------------------

// While on, a chunk whose data runs past the end of the file, at the top level or inside
// a parent that is itself cut (MMIO_CUT), is taken up to the end of the file: the descent
// succeeds with cksize shortened and MMIO_CUT set. For reading what a cut file still
// holds; off when a stream is opened.
void mmioAcceptCut(HMMIO h, bool on);

// Makes every later descent take `size` as the size of the chunk whose header is at
// `headerOffset`: for a reader that has found the stored size to be wrong and knows the
// right one. Replaces an earlier correction at that offset.
void mmioCorrectSize(HMMIO h, std::int64_t headerOffset, DWORD size);

// A list a chunk lies in, and the list's place among its parent's chunks (from 0).
struct MMPLACE {
    MMCKINFO ck;
    int index = 0;
};

// Kinds of faults.
inline constexpr int MMFAULT_PASTPARENT = 1;  // data runs past the end of its parent or the file
inline constexpr int MMFAULT_SHORTLIST = 2;   // a RIFF or LIST chunk too short to hold its type
inline constexpr int MMFAULT_STRAY = 3;       // 1 to 7 bytes, too few for a header, end a list
inline constexpr int MMFAULT_CUT = 4;         // cut by the end of the file (read up to it)
inline constexpr int MMFAULT_TOODEEP = 5;     // a list nested deeper than the check goes

// A place where the stored sizes of a chunk tree do not hold.
struct MMFAULT {
    int kind = 0;
    std::int64_t offset = 0;  // the chunk's header (the stray bytes' first byte)
    FOURCC ckid = 0;          // the chunk as stored (zero for stray bytes)
    DWORD cksize = 0;
    FOURCC fccType = 0;
    std::int64_t limit = 0;    // where its parent ends (for a cut chunk: the file)
    int index = 0;             // its place among its parent's chunks
    std::vector<MMPLACE> within;  // the lists it lies in, `root` first
};

// Checks the size of every chunk inside `root` (a RIFF or LIST chunk as descended into),
// going down through every RIFF and LIST chunk, 64 levels at most, with the same rules as
// mmioDescend (corrections and cut chunks included). Inside a list the check stops at the
// list's first fault, as nothing after it can be found, and goes on after the list.
// Returns the faults in file order, at most `maxFaults`; none for a sound tree. Reads
// only chunk headers; the stream's position is kept.
std::vector<MMFAULT> mmioCheckTree(HMMIO h, const MMCKINFO* root, std::size_t maxFaults = 64);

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

// --- Saving files safely ----------------------------------------------------------------
//
// A save writes a new file beside its target and renames it over the target
// (ReplaceFile); a save that changes part of a large file in place goes through
// UpdateInPlace, which keeps the bytes it overwrites in a rollback journal beside the file
// until the change is complete and on disk. Either way the target holds all of its old
// content or all of its new content at every moment, also after a crash or a power loss:
// a journal left behind puts the old bytes back when RecoverFile (or CleanFolder) finds
// it. A target that is a symbolic link is followed: the file it names is saved.

// Creates a new empty file beside `target` (same folder, name ".orbi-<pid>-<n>.tmp"),
// exclusively and readable only by its owner, and opens it for reading and writing.
// Cleans the folder first (CleanFolder). Null on failure, with the last error set.
HMMIO OpenReplacement(const std::string& target, std::string& tempPath);
// The same, as a plain descriptor for writers with their own I/O; -1 on failure.
int CreateReplacement(const std::string& target, std::string& tempPath);

// Makes the complete, closed file `tempPath` (made by OpenReplacement or
// CreateReplacement for this target) the file `target`: its content is flushed to disk,
// it takes the target's mode and group (a new target: mode 0666 less the umask), it is
// renamed over the target and the folder is flushed. False when a step before the rename
// fails or the rename fails: the target is then untouched, `tempPath` is removed and the
// last error says why. Once the rename is done the answer is true.
bool ReplaceFile(const std::string& tempPath, const std::string& target);
// The same, the new file taking `mode` (its permission bits) in place of the target's.
bool ReplaceFile(const std::string& tempPath, const std::string& target, mode_t mode);
// The same for a state file of the user's own (kx.dat and the like): the new file is
// readable and writable by its owner only (0600), whatever the old one allowed.
bool ReplaceStateFile(const std::string& tempPath, const std::string& target);

// Writes `size` bytes as the whole new content of `target` through CreateReplacement and
// ReplaceFile: the target keeps its old content until the new one is complete. False (the
// target untouched, no file left beside it) when any step fails.
bool ReplaceFileContents(const std::string& target, const void* data, std::size_t size);

// One range of an in-place change: `length` bytes of the source from `from` go to the
// target at `at`.
struct RangeCopy {
    std::int64_t at = 0;
    std::int64_t from = 0;
    std::int64_t length = 0;
};

enum class UpdateResult {
    kDone,       // the target holds the new content
    kUnchanged,  // failed; the target holds its old content (last error set)
    kPending,    // failed, and putting the old bytes back failed too: the journal stays and
                 // the next RecoverFile puts them back (last error set)
};

// Changes `target` in place: the ranges of the file `source` copied in, then its size set
// to `newSize`. First the bytes that will change (and those a shorter size drops) are
// written to the journal beside the target and flushed; a failure after that puts them
// back at once. The journal is removed once the change is on disk.
UpdateResult UpdateInPlace(const std::string& target, const std::string& source,
                           const std::vector<RangeCopy>& copies, std::int64_t newSize);

enum class RecoverResult {
    kNone,       // no journal
    kRestored,   // an in-place change had not finished: its old bytes are back
    kDiscarded,  // the journal was incomplete (the target was never touched) or belongs
                 // to a file that has since been replaced; it was removed
    kBusy,       // a save of another process is using the journal right now
    kFailed,     // the old bytes could not be put back (last error set); the journal stays
};

// Finds the journal of `target` and plays it back.
RecoverResult RecoverFile(const std::string& target);
// The journal's name: ".<name>.orbi-journal" beside the file.
std::string JournalPath(const std::string& target);

// Removes what saves into `folder` left behind when their process ended before they
// finished: its replacement files, and its journals once their old bytes are back. Files
// of running processes are left alone.
void CleanFolder(const std::string& folder);

// --- Fault injection (tests only) -------------------------------------------------------

enum class FileOp { kWrite, kSync, kTruncate, kRename, kRemove };

// Called before every write, flush to disk, size change, rename and removal this layer
// makes; a non-zero answer is an errno with which the operation fails before it changes
// anything. A hook may also end the process. No hook is set unless a test sets one.
using FaultHook = std::function<int(FileOp op, const std::string& path)>;
// Installs a hook (an empty one removes it); returns the previous one.
FaultHook SetFaultHook(FaultHook hook);

}  // namespace orbi::riff
