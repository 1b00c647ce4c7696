/*
 * Reads and writes RIFF chunk trees over a file descriptor, and supplies the low-level file
 * operations that saving code shares. Each stream keeps its own position and uses pread and
 * pwrite, so the descriptor's kernel offset plays no part. Descending and tree checking both go
 * through ReadHeader, which applies size corrections and the rules for cut files in one place.
 * Writing runs from mmioCreateChunk through mmioWrite to mmioAscend, inner chunks before outer
 * ones, because ascending takes a chunk's size from the current position. A failed stream write is
 * remembered until the close, and its errno is kept per thread.
 */
#include "platform/riff/riff.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/riff/riff_internal.h"

using orbi::riff::GetU32;
using orbi::riff::PutU32;
namespace detail = orbi::riff::detail;

// The state behind an HMMIO. It owns `fd`, which mmioClose closes before freeing the stream.
struct RiffStream {
    int fd = -1;
    std::string path;
    bool canRead = false;
    bool canWrite = false;
    // Set by a refused, failed or short write and not cleared again, so create, dirty ascend and
    // close can report a failure the caller missed.
    bool writeFailed = false;
    bool acceptCut = false;
    std::int64_t pos = 0;
    std::int64_t size = 0;  // file size as known to this stream
    std::map<std::int64_t, DWORD> corrections;  // chunk sizes by header offset (mmioCorrectSize)

    // Read-ahead: bytes [bufStart, bufStart + bufLen) of the file.
    static constexpr std::int64_t kBufCap = 16384;
    BYTE buf[kBufCap];
    std::int64_t bufStart = 0;
    // Zero means nothing is buffered. Writes through this stream reset it, because they may change
    // bytes held in `buf`.
    std::int64_t bufLen = 0;
};

namespace {

// A signed 64-bit constant, so offsets and sizes can be compared with the 32-bit limit before they
// are narrowed to DWORD.
constexpr std::int64_t kMaxU32 = 0xFFFFFFFFll;

DWORD ErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    default:
        return ERROR_CANTOPEN;
    }
}

// Serves a read from the buffer, straight from the file, or by refilling the buffer. The position
// moves by the bytes delivered, which are fewer than asked for at the end of the file.
std::int64_t StreamRead(RiffStream* s, void* out, std::int64_t count)
{
    if (!s->canRead || count < 0)
        return -1;
    if (count == 0)
        return 0;
    BYTE* dst = static_cast<BYTE*>(out);
    // The whole range has to be buffered. With bytes 0 to 16383 held, 8 bytes at 100 are copied
    // from buf + 100, but 8 bytes at 16380 cause a refill starting at 16380.
    if (s->pos >= s->bufStart && s->pos + count <= s->bufStart + s->bufLen) {
        std::memcpy(dst, s->buf + (s->pos - s->bufStart), static_cast<size_t>(count));
        s->pos += count;
        return count;
    }
    std::int64_t n;
    // A read as large as the buffer gains nothing from it and goes directly to the caller; what is
    // buffered stays valid.
    if (count >= RiffStream::kBufCap) {
        n = detail::ReadAt(s->fd, dst, count, s->pos);
    } else {
        std::int64_t got = detail::ReadAt(s->fd, s->buf, RiffStream::kBufCap, s->pos);
        s->bufStart = s->pos;
        // A failed refill empties the buffer, as its old content no longer matches `bufStart`.
        s->bufLen = got < 0 ? 0 : got;
        if (got < 0)
            return -1;
        n = got < count ? got : count;
        std::memcpy(dst, s->buf, static_cast<size_t>(n));
    }
    if (n > 0)
        s->pos += n;
    return n;
}

// Writes at the stream's position. After a short write the position still moves past the bytes
// that reached the file, but the stream counts as failed.
std::int64_t StreamWrite(RiffStream* s, const void* in, std::int64_t count)
{
    if (!s->canWrite || count < 0) {
        s->writeFailed = true;
        // EINVAL stands for a negative count on a writable stream, EBADF for a stream not opened
        // for writing.
        detail::NoteWriteError(s->canWrite ? EINVAL : EBADF);
        return -1;
    }
    s->bufLen = 0;
    std::int64_t n = detail::WriteAt(s->fd, in, count, s->pos, s->path);
    if (n != count)
        s->writeFailed = true;
    if (n > 0) {
        s->pos += n;
        if (s->pos > s->size)
            s->size = s->pos;
    }
    return n;
}

bool IsContainer(FOURCC id) { return id == FOURCC_RIFF || id == FOURCC_LIST; }

// The file's size now: another stream may have written to it since this one opened.
std::int64_t RefreshSize(RiffStream* s)
{
    struct stat st {};
    // When fstat fails, the size known so far is kept.
    if (::fstat(s->fd, &st) == 0)
        s->size = st.st_size;
    return s->size;
}

// Where the chunks of a parent lie: up to `bound`; `top` when there is no parent (the
// file itself); `cutParent` when a chunk that runs past the end of the file may be cut.
struct Scope {
    std::int64_t bound = 0;
    bool top = false;
    bool cutParent = false;
};

Scope ScopeOf(RiffStream* s, const MMCKINFO* parent)
{
    Scope scope;
    scope.top = parent == nullptr;
    // Widened before the addition, because offset and size can each be near 4 GiB. A list with its
    // data at 20 and size 100 ends at 120.
    scope.bound = parent ? static_cast<std::int64_t>(parent->dwDataOffset) + parent->cksize : RefreshSize(s);
    scope.cutParent = !parent || (parent->dwFlags & MMIO_CUT);
    return scope;
}

// A chunk header as read (the size corrected where a reader asked for it).
struct Header {
    FOURCC id = 0;
    DWORD size = 0;      // cut to the end of the file for a cut chunk
    DWORD stored = 0;    // as stored
    FOURCC type = 0;
    bool typed = false;  // a RIFF or LIST chunk with its type
    bool cut = false;
    std::int64_t data = 0;
};

// What ReadHeader found. kChunk is the only result after which a search or check can move on to a
// next chunk; kEnd is the ordinary end, and the others stop it.
enum class Found { kChunk, kEnd, kPastParent, kShortList, kStray, kOutOfRange };

// Moves the stream's position whether or not the read succeeds; the public callers put it back
// where they need to.
bool ReadFully(RiffStream* s, std::int64_t at, BYTE* out, std::int64_t count)
{
    s->pos = at;
    return StreamRead(s, out, count) == count;
}

// Reads and checks the chunk header at `at`. The header is filled as far as it could be
// read, also when the chunk is damaged.
Found ReadHeader(RiffStream* s, std::int64_t at, const Scope& scope, Header& hd)
{
    constexpr std::int64_t kHeader = 8;
    if (at >= scope.bound)
        return Found::kEnd;  // past it only after a missing pad byte
    BYTE b[kHeader];
    // With `at` 100 and `bound` 105, five bytes remain, too few for a header. Inside a parent that
    // is damage; at the top level it counts as the end of the file.
    if (scope.bound - at < kHeader || !ReadFully(s, at, b, kHeader))
        return scope.top ? Found::kEnd : Found::kStray;
    hd.id = GetU32(b);
    hd.stored = GetU32(b + 4);
    auto corrected = s->corrections.find(at);
    // Corrections are keyed by the header's offset. `stored` keeps the file's own number, which
    // fault reports use.
    hd.size = corrected != s->corrections.end() ? corrected->second : hd.stored;
    hd.data = at + kHeader;
    // The data offset has to fit MMCKINFO's 32-bit field, so the callers' later casts cannot wrap.
    if (hd.data > kMaxU32)
        return Found::kOutOfRange;
    const bool container = IsContainer(hd.id);
    BYTE t[4];
    // With a size below 4 the next bytes would belong to the following chunk, so they are not
    // taken as a type.
    if (container && hd.size >= 4 && ReadFully(s, hd.data, t, 4)) {
        hd.type = GetU32(t);
        hd.typed = true;
    }
    const std::int64_t end = hd.data + hd.size;
    std::int64_t fileSize = s->size;
    // The size is asked for again only when the chunk seems to pass the known end: the file may
    // have grown since, and other headers are spared the fstat.
    if (end > fileSize)
        fileSize = RefreshSize(s);
    if (end > scope.bound || end > fileSize) {
        // Shortening needs all of this: the stream accepts it, the parent is the file or cut
        // itself, the chunk passes the file's end, the parent reaches at least that far, and the
        // data starts no later than that end. A chunk that only overruns its parent stays an
        // error.
        if (!(s->acceptCut && scope.cutParent && end > fileSize && scope.bound >= fileSize && hd.data <= fileSize))
            return Found::kPastParent;
        // In a 1000-byte file, a chunk with its data at 508 and a size of 2000 is cut to 492.
        hd.size = static_cast<DWORD>(fileSize - hd.data);
        hd.cut = true;
        // A cut RIFF or LIST with fewer than 4 bytes left is returned as an untyped chunk, not as
        // a short list, so nobody descends into its children.
        hd.typed = hd.typed && hd.size >= 4;
        return Found::kChunk;
    }
    if (container && !hd.typed)
        return Found::kShortList;
    return Found::kChunk;
}

// Walks a chunk tree depth first and collects faults. `within` is the path from the root to the
// list being walked, and each fault takes a copy of it.
struct TreeCheck {
    RiffStream* s;
    std::size_t maxFaults;
    std::vector<MMFAULT> faults;
    std::vector<MMPLACE> within;

    static constexpr std::size_t kMaxDepth = 64;

    void Add(int kind, std::int64_t at, const Header& hd, std::int64_t limit, int index)
    {
        // Checked here as well as in the loop, since one chunk can add two faults: cut and too
        // deep.
        if (faults.size() >= maxFaults)
            return;
        MMFAULT f;
        f.kind = kind;
        f.offset = at;
        f.ckid = hd.id;
        f.cksize = hd.stored;
        f.fccType = hd.type;
        f.limit = limit;
        f.index = index;
        f.within = within;
        faults.push_back(std::move(f));
    }

    void List(const MMCKINFO& list)
    {
        const Scope scope{static_cast<std::int64_t>(list.dwDataOffset) + list.cksize, false,
                          (list.dwFlags & MMIO_CUT) != 0};
        // The children start after the list's 4-byte type, which its size includes.
        std::int64_t at = static_cast<std::int64_t>(list.dwDataOffset) + 4;
        // The limit is shared by all levels, so reaching it in a nested list also ends the lists
        // around it.
        for (int index = 0; faults.size() < maxFaults; ++index) {
            Header hd;
            switch (ReadHeader(s, at, scope, hd)) {
            case Found::kEnd:
                return;
            case Found::kChunk:
                break;
            case Found::kShortList:
                return Add(MMFAULT_SHORTLIST, at, hd, scope.bound, index);
            case Found::kStray:
                // Too few bytes for a header means no id or size to report, so the fault carries
                // zeros.
                return Add(MMFAULT_STRAY, at, Header{}, scope.bound, index);
            default:
                return Add(MMFAULT_PASTPARENT, at, hd, scope.bound, index);
            }
            // A cut chunk is noted but does not stop the walk: its children up to the end of the
            // file are still checked.
            if (hd.cut)
                Add(MMFAULT_CUT, at, hd, hd.data + hd.size, index);
            if (hd.typed) {
                MMCKINFO child{};
                child.ckid = hd.id;
                child.cksize = hd.size;
                child.fccType = hd.type;
                child.dwDataOffset = static_cast<DWORD>(hd.data);
                child.dwFlags = hd.cut ? MMIO_CUT : 0;
                // Keeps a deeply nested file from exhausting the call stack. `within` includes the
                // root, so once it holds 63 lists the next one is reported, not entered, and the
                // walk goes on behind it.
                if (within.size() + 1 >= kMaxDepth) {
                    Add(MMFAULT_TOODEEP, at, hd, scope.bound, index);
                } else {
                    within.push_back({child, index});
                    List(child);
                    within.pop_back();
                }
            }
            // Chunks start at even distances: data at 20 with size 5 ends at 25, and the next
            // header is at 26.
            at = hd.data + hd.size + (hd.size & 1);
        }
    }
};

}  // namespace

HMMIO mmioOpen(const char* path, DWORD flags)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int oflags = O_CLOEXEC;
    auto* s = new RiffStream;
    // The low two bits hold one mode, not a combination; the value 3 is refused.
    switch (flags & 3) {
    case MMIO_READ:
        oflags |= O_RDONLY;
        s->canRead = true;
        break;
    case MMIO_WRITE:
        oflags |= O_WRONLY;
        s->canWrite = true;
        break;
    case MMIO_READWRITE:
        oflags |= O_RDWR;
        s->canRead = s->canWrite = true;
        break;
    default:
        delete s;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & MMIO_CREATE) {
        if (!s->canWrite) {
            delete s;
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Without MMIO_EXCLUSIVE an existing file is emptied at once. With it, O_EXCL makes the
        // open fail with EEXIST, reported as ERROR_FILE_EXISTS.
        oflags |= O_CREAT | ((flags & MMIO_EXCLUSIVE) ? O_EXCL : O_TRUNC);
    }
    int fd;
    do {
        fd = ::open(path, oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Read before the delete, which could change errno.
        SetLastError(ErrorFromErrno(errno));
        delete s;
        return nullptr;
    }
    struct stat st {};
    // Opening a directory for reading succeeds on POSIX systems, so it has to be turned away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        delete s;
        SetLastError(ERROR_CANTOPEN);
        return nullptr;
    }
    s->fd = fd;
    s->path = path;
    s->size = st.st_size;
    return s;
}

// An earlier write failure outranks the result of closing, because the file's content is
// incomplete either way. The stream is freed in each case, so the handle must not be used again.
MMRESULT mmioClose(HMMIO h)
{
    if (!h)
        return MMSYSERR_NOERROR;
    bool failedWrite = h->writeFailed;
    int rc = ::close(h->fd);
    if (rc != 0)
        detail::NoteWriteError(errno);
    delete h;
    if (failedWrite)
        return MMIOERR_CANNOTWRITE;
    return rc == 0 ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
}

LONG mmioRead(HMMIO h, void* buffer, LONG count)
{
    if (!h || (!buffer && count))
        return -1;
    return static_cast<LONG>(StreamRead(h, buffer, count));
}

LONG mmioWrite(HMMIO h, const void* buffer, LONG count)
{
    if (!h || (!buffer && count))
        return -1;
    return static_cast<LONG>(StreamWrite(h, buffer, count));
}

// Only changes the stored position. The buffer stays usable, since StreamRead compares the
// position with the buffered range.
std::int64_t mmioSeek(HMMIO h, std::int64_t offset, int origin)
{
    if (!h)
        return -1;
    std::int64_t base;
    switch (origin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = h->pos;
        break;
    case SEEK_END:
        base = RefreshSize(h);
        break;
    default:
        return -1;
    }
    // Tests for overflow before adding; a position is never negative, so a negative offset cannot
    // overflow.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    h->pos = base + offset;
    return h->pos;
}

MMRESULT mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, UINT flags)
{
    if (!h || !ck || !h->canRead)
        return MMSYSERR_INVALPARAM;
    const std::int64_t start = h->pos;
    const Scope scope = ScopeOf(h, parent);
    // `ck` is both the request and the result. It is overwritten only on a match, so after a
    // failure it still holds what was searched for.
    const FOURCC wantId = ck->ckid;
    const FOURCC wantType = ck->fccType;

    auto fail = [&](MMRESULT r) {
        h->pos = start;
        return r;
    };

    while (true) {
        Header hd;
        switch (ReadHeader(h, h->pos, scope, hd)) {
        case Found::kChunk:
            break;
        case Found::kEnd:
            return fail(MMIOERR_CHUNKNOTFOUND);
        case Found::kOutOfRange:
            return fail(MMIOERR_OUTOFRANGE);
        default:
            return fail(MMIOERR_INVALIDFILE);
        }
        bool match;
        // Given several find flags, RIFF wins over LIST and LIST over a plain chunk. The typed
        // searches also need a type that was really read.
        if (flags & MMIO_FINDRIFF)
            match = hd.id == FOURCC_RIFF && hd.type == wantType && hd.typed;
        else if (flags & MMIO_FINDLIST)
            match = hd.id == FOURCC_LIST && hd.type == wantType && hd.typed;
        else if (flags & MMIO_FINDCHUNK)
            match = hd.id == wantId;
        else
            match = true;
        if (match) {
            ck->ckid = hd.id;
            ck->cksize = hd.size;
            ck->fccType = hd.type;
            ck->dwDataOffset = static_cast<DWORD>(hd.data);
            ck->dwFlags = hd.cut ? MMIO_CUT : 0;
            // For a LIST whose header is at 12, the data offset is 20 and reading goes on at 24,
            // after the type.
            h->pos = hd.data + (hd.typed ? 4 : 0);
            return MMSYSERR_NOERROR;
        }
        // Skips the chunk whole: a RIFF or LIST that does not match is not searched inside.
        h->pos = hd.data + hd.size + (hd.size & 1);
    }
}

MMRESULT mmioAscend(HMMIO h, MMCKINFO* ck, UINT /*flags*/)
{
    if (!h || !ck)
        return MMSYSERR_INVALPARAM;
    if (ck->dwFlags & MMIO_DIRTY) {
        if (h->writeFailed)
            return MMIOERR_CANNOTWRITE;
        // The position has to be at the end of the chunk's data. With data at 20 and the position
        // at 25 the size is 5, the field at 16 is rewritten, a pad byte goes to 25 and the stream
        // ends up at 26.
        const std::int64_t size = h->pos - static_cast<std::int64_t>(ck->dwDataOffset);
        if (size < 0)
            return MMIOERR_CANNOTSEEK;
        if (size > kMaxU32)
            return MMIOERR_OUTOFRANGE;
        if (static_cast<DWORD>(size) != ck->cksize) {
            BYTE field[4];
            PutU32(field, static_cast<DWORD>(size));
            // This write bypasses StreamWrite so that the position stays at the end of the data
            // for the pad byte. Dropping the buffer and marking a failure must therefore be done
            // here.
            h->bufLen = 0;
            if (detail::WriteAt(h->fd, field, 4, static_cast<std::int64_t>(ck->dwDataOffset) - 4, h->path) != 4) {
                h->writeFailed = true;
                return MMIOERR_CANNOTWRITE;
            }
            ck->cksize = static_cast<DWORD>(size);
        }
        if (size & 1) {
            const BYTE pad = 0;
            if (StreamWrite(h, &pad, 1) != 1)
                return MMIOERR_CANNOTWRITE;
        }
        // Cleared only after size and pad byte are written, so a failed ascend leaves the chunk
        // marked.
        ck->dwFlags &= ~MMIO_DIRTY;
    }
    // For a chunk that was only read, this holds wherever the position was, even before its data
    // was read to the end.
    h->pos = static_cast<std::int64_t>(ck->dwDataOffset) + ck->cksize + (ck->cksize & 1);
    return MMSYSERR_NOERROR;
}

MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO* ck, UINT flags)
{
    if (!h || !ck)
        return MMSYSERR_INVALPARAM;
    if (h->writeFailed || !h->canWrite)
        return MMIOERR_CANNOTWRITE;
    const std::int64_t data = h->pos + 8;
    if (data > kMaxU32)
        return MMIOERR_OUTOFRANGE;
    if (flags & MMIO_CREATERIFF)
        ck->ckid = FOURCC_RIFF;
    else if (flags & MMIO_CREATELIST)
        ck->ckid = FOURCC_LIST;
    BYTE header[12];
    PutU32(header, ck->ckid);
    PutU32(header + 4, ck->cksize);
    PutU32(header + 8, ck->fccType);
    // A container's type is written with its header but counts as data, so `dwDataOffset` is 8
    // past the start in both cases.
    const std::int64_t n = IsContainer(ck->ckid) ? 12 : 8;
    if (StreamWrite(h, header, n) != n)
        return MMIOERR_CANNOTWRITE;
    ck->dwDataOffset = static_cast<DWORD>(data);
    ck->dwFlags = MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}

// The pointer belongs to the stream and is valid until it is closed.
const char* mmioPath(HMMIO h) { return h ? h->path.c_str() : ""; }

int mmioDescriptor(HMMIO h) { return h ? h->fd : -1; }

void mmioAcceptCut(HMMIO h, bool on)
{
    if (h)
        h->acceptCut = on;
}

void mmioCorrectSize(HMMIO h, std::int64_t headerOffset, DWORD size)
{
    if (h)
        h->corrections[headerOffset] = size;
}

std::vector<MMFAULT> mmioCheckTree(HMMIO h, const MMCKINFO* root, std::size_t maxFaults)
{
    if (!h || !root || !h->canRead || !IsContainer(root->ckid))
        return {};
    const std::int64_t pos = h->pos;
    TreeCheck check{h, maxFaults, {}, {}};
    // The root goes in first, so that faults in its direct children already name the list they lie
    // in.
    check.within.push_back({*root, 0});
    check.List(*root);
    h->pos = pos;
    // A member is not moved implicitly on return, so without std::move the list would be copied.
    return std::move(check.faults);
}

std::int64_t mmioFileSize(HMMIO h) { return h ? RefreshSize(h) : -1; }

// On success the stream owns `fd` and mmioClose will close it; on null the descriptor is left open
// and stays the caller's. It is taken to be open for both reading and writing.
HMMIO orbi::riff::detail::StreamFromFd(int fd, const std::string& path)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return nullptr;
    auto* s = new RiffStream;
    s->fd = fd;
    s->path = path;
    s->canRead = s->canWrite = true;
    s->size = st.st_size;
    return s;
}

// --- Shared with the safe-save code -------------------------------------------------------

namespace orbi::riff {

namespace {

// Guards `g_hook`, which any thread may replace while others are writing.
std::mutex g_hookLock;
FaultHook g_hook;

}  // namespace

FaultHook SetFaultHook(FaultHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    FaultHook previous = std::move(g_hook);
    g_hook = std::move(hook);
    return previous;
}

namespace {
// Per thread, so a save sees the errno of its own writes and not that of a save running elsewhere.
thread_local int t_lastWriteError = 0;
}  // namespace

int LastWriteError() { return t_lastWriteError; }
void ClearLastWriteError() { t_lastWriteError = 0; }
bool StreamWriteFailed(HMMIO h) { return h && h->writeFailed; }

namespace detail {

// A failure without an errno is stored as EIO, since zero means that no error was noted.
void NoteWriteError(int error) { t_lastWriteError = error != 0 ? error : EIO; }

int Fault(FileOp op, const std::string& path)
{
    FaultHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        if (!g_hook)
            return 0;
        // Called through a copy after the lock is released, so a hook may itself call SetFaultHook
        // without a deadlock.
        hook = g_hook;
    }
    return hook(op, path);
}

namespace {

// Runs `step` (pread or pwrite of what is left at an offset) until `count` bytes are
// done, retrying interruptions; stops at 0 bytes. The bytes done, or -1 when none were.
template <typename Step>
std::int64_t Transfer(std::int64_t count, Step step)
{
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // An error after some progress returns the bytes done, so callers recognise it by a
            // count below the one asked for.
            return done ? done : -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace

std::int64_t ReadAt(int fd, void* out, std::int64_t count, std::int64_t at)
{
    return Transfer(count, [&](std::int64_t done) {
        return ::pread(fd, static_cast<BYTE*>(out) + done, static_cast<size_t>(count - done), at + done);
    });
}

// Asks the fault hook first, so an injected error leaves the file as it was. A count of zero or
// less succeeds without reaching the hook.
std::int64_t WriteAt(int fd, const void* in, std::int64_t count, std::int64_t at, const std::string& path)
{
    if (count <= 0)
        return 0;
    if (const int e = Fault(FileOp::kWrite, path)) {
        errno = e;
        NoteWriteError(e);
        return -1;
    }
    // Cleared so that an errno left by an earlier call is not taken for the reason of a short
    // write.
    errno = 0;
    const std::int64_t n = Transfer(count, [&](std::int64_t done) {
        return ::pwrite(fd, static_cast<const BYTE*>(in) + done, static_cast<size_t>(count - done), at + done);
    });
    if (n != count)
        NoteWriteError(errno != 0 ? errno : ENOSPC);  // stopped short without an error: no room
    return n;
}

bool Sync(int fd, const std::string& path)
{
    if (const int e = Fault(FileOp::kSync, path)) {
        errno = e;
        NoteWriteError(e);
        return false;
    }
    if (::fsync(fd) == 0)
        return true;
    NoteWriteError(errno);
    return false;
}

bool Truncate(int fd, std::int64_t size, const std::string& path)
{
    if (const int e = Fault(FileOp::kTruncate, path)) {
        errno = e;
        NoteWriteError(e);
        return false;
    }
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        NoteWriteError(errno);
    return rc == 0;
}

// The hook and its error are tied to the destination path, not to the temporary name.
bool Rename(const std::string& from, const std::string& to)
{
    if (const int e = Fault(FileOp::kRename, to)) {
        errno = e;
        NoteWriteError(e);
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    NoteWriteError(errno);
    return false;
}

// Sets errno but does not note a write error, so removing a leftover after a failed save keeps
// that save's error.
bool Remove(const std::string& path)
{
    if (const int e = Fault(FileOp::kRemove, path)) {
        errno = e;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

}  // namespace detail

}  // namespace orbi::riff
