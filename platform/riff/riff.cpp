#include "platform/riff/riff.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using orbi::riff::GetU32;
using orbi::riff::PutU32;

struct RiffStream {
    int fd = -1;
    std::string path;
    bool canRead = false;
    bool canWrite = false;
    bool writeFailed = false;
    std::int64_t pos = 0;
    std::int64_t size = 0;  // file size as known to this stream

    // Read-ahead: bytes [bufStart, bufStart + bufLen) of the file.
    static constexpr std::int64_t kBufCap = 16384;
    BYTE buf[kBufCap];
    std::int64_t bufStart = 0;
    std::int64_t bufLen = 0;
};

namespace {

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

// Reads exactly what pread gives, retrying on interruption and partial reads.
std::int64_t ReadAt(int fd, void* out, std::int64_t count, std::int64_t at)
{
    std::int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, static_cast<BYTE*>(out) + done, static_cast<size_t>(count - done), at + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done ? done : -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t WriteAt(int fd, const void* in, std::int64_t count, std::int64_t at)
{
    std::int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, static_cast<const BYTE*>(in) + done, static_cast<size_t>(count - done), at + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done ? done : -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t StreamRead(RiffStream* s, void* out, std::int64_t count)
{
    if (!s->canRead || count < 0)
        return -1;
    if (count == 0)
        return 0;
    BYTE* dst = static_cast<BYTE*>(out);
    if (s->pos >= s->bufStart && s->pos + count <= s->bufStart + s->bufLen) {
        std::memcpy(dst, s->buf + (s->pos - s->bufStart), static_cast<size_t>(count));
        s->pos += count;
        return count;
    }
    std::int64_t n;
    if (count >= RiffStream::kBufCap) {
        n = ReadAt(s->fd, dst, count, s->pos);
    } else {
        std::int64_t got = ReadAt(s->fd, s->buf, RiffStream::kBufCap, s->pos);
        s->bufStart = s->pos;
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

std::int64_t StreamWrite(RiffStream* s, const void* in, std::int64_t count)
{
    if (!s->canWrite || count < 0) {
        s->writeFailed = true;
        return -1;
    }
    s->bufLen = 0;
    std::int64_t n = WriteAt(s->fd, in, count, s->pos);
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
    if (::fstat(s->fd, &st) == 0)
        s->size = st.st_size;
    return s->size;
}

}  // namespace

HMMIO mmioOpen(const char* path, DWORD flags)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int oflags = O_CLOEXEC;
    auto* s = new RiffStream;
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
        oflags |= O_CREAT | ((flags & MMIO_EXCLUSIVE) ? O_EXCL : O_TRUNC);
    }
    int fd;
    do {
        fd = ::open(path, oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        delete s;
        return nullptr;
    }
    struct stat st {};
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

MMRESULT mmioClose(HMMIO h)
{
    if (!h)
        return MMSYSERR_NOERROR;
    bool failedWrite = h->writeFailed;
    int rc = ::close(h->fd);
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
    const std::int64_t bound = parent ? static_cast<std::int64_t>(parent->dwDataOffset) + parent->cksize : RefreshSize(h);
    const FOURCC wantId = ck->ckid;
    const FOURCC wantType = ck->fccType;

    auto fail = [&](MMRESULT r) {
        h->pos = start;
        return r;
    };

    while (true) {
        std::int64_t at = h->pos;
        if (at + 8 > bound)
            return fail(MMIOERR_CHUNKNOTFOUND);
        BYTE header[12];
        if (StreamRead(h, header, 8) != 8)
            return fail(MMIOERR_CHUNKNOTFOUND);
        const FOURCC id = GetU32(header);
        const DWORD size = GetU32(header + 4);
        const std::int64_t data = at + 8;
        if (data > kMaxU32)
            return fail(MMIOERR_OUTOFRANGE);
        if (data + size > bound)
            return fail(MMIOERR_INVALIDFILE);
        FOURCC type = 0;
        if (IsContainer(id)) {
            if (size < 4 || StreamRead(h, header + 8, 4) != 4)
                return fail(MMIOERR_INVALIDFILE);
            type = GetU32(header + 8);
        }
        bool match;
        if (flags & MMIO_FINDRIFF)
            match = id == FOURCC_RIFF && type == wantType;
        else if (flags & MMIO_FINDLIST)
            match = id == FOURCC_LIST && type == wantType;
        else if (flags & MMIO_FINDCHUNK)
            match = id == wantId;
        else
            match = true;
        if (match) {
            ck->ckid = id;
            ck->cksize = size;
            ck->fccType = type;
            ck->dwDataOffset = static_cast<DWORD>(data);
            ck->dwFlags = 0;
            h->pos = data + (IsContainer(id) ? 4 : 0);
            return MMSYSERR_NOERROR;
        }
        h->pos = data + size + (size & 1);
    }
}

MMRESULT mmioAscend(HMMIO h, MMCKINFO* ck, UINT /*flags*/)
{
    if (!h || !ck)
        return MMSYSERR_INVALPARAM;
    if (ck->dwFlags & MMIO_DIRTY) {
        if (h->writeFailed)
            return MMIOERR_CANNOTWRITE;
        const std::int64_t size = h->pos - static_cast<std::int64_t>(ck->dwDataOffset);
        if (size < 0)
            return MMIOERR_CANNOTSEEK;
        if (size > kMaxU32)
            return MMIOERR_OUTOFRANGE;
        if (static_cast<DWORD>(size) != ck->cksize) {
            BYTE field[4];
            PutU32(field, static_cast<DWORD>(size));
            h->bufLen = 0;
            if (WriteAt(h->fd, field, 4, static_cast<std::int64_t>(ck->dwDataOffset) - 4) != 4) {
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
        ck->dwFlags &= ~MMIO_DIRTY;
    }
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
    const std::int64_t n = IsContainer(ck->ckid) ? 12 : 8;
    if (StreamWrite(h, header, n) != n)
        return MMIOERR_CANNOTWRITE;
    ck->dwDataOffset = static_cast<DWORD>(data);
    ck->dwFlags = MMIO_DIRTY;
    return MMSYSERR_NOERROR;
}

const char* mmioPath(HMMIO h) { return h ? h->path.c_str() : ""; }

std::int64_t mmioFileSize(HMMIO h) { return h ? RefreshSize(h) : -1; }
