/*
 * Shared plumbing for reading and writing chunked instrument files: a CRC-32 run through zlib,
 * RIFF chunk writers and readers, and small text and message helpers. The chunk writers send their
 * failures through FailAndClose, which closes the stream, so a caller that gets 0 must not use the
 * handle again. A create call leaves the stream inside the new chunk, and RiffCloseChunk must
 * follow with the same MMCKINFO; WriteInfoName nests its string chunks between the two. The chunk
 * readers take the chunk's size from the caller, cope with short reads and leave the stream open.
 */
#include "instfile/riffchunks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "instfile/voxfile.h"
#include "platform/riff/write_error.h"

namespace {

constexpr DWORD kCrcBlockBytes = 65536;
constexpr int kMaxTextBytes = 1024;
constexpr int kInfoNameReadBytes = 64;
constexpr char kDefaultCaption[] = "Error";
constexpr char kSoftwareName[] = "Kestrel";

// Closes the stream after a failed chunk operation and shows its message, unless a write
// through the stream failed: the caller names that failure, with the file and its reason.
int FailAndClose(HMMIO h, const char* message)
{
    // Asked before mmioClose, because the handle cannot be queried once it is closed.
    const bool writeFailed = orbi::riff::StreamWriteFailed(h);
    mmioClose(h);
    if (!writeFailed)
        MessageBoxNoOwner(message);
    return 0;
}

}  // namespace

// --- CRC-32 ----------------------------------------------------------------------------

void BuildCrc32Table(DWORD table[256])
{
    for (DWORD i = 0; i < 256; ++i) {
        DWORD v = i;
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 1) ? (v >> 1) ^ kCrc32Polynomial : v >> 1;
        table[i] = v;
    }
}

DWORD Crc32Update(const DWORD /*table*/[256], DWORD value, const void* data, std::size_t count)
{
    // zlib's crc32 carries the complemented register from call to call; it computes the
    // same polynomial, many bytes at a time.
    const auto* p = static_cast<const Bytef*>(data);
    // The caller passes the raw register while zlib takes its complement: the usual start
    // 0xFFFFFFFF becomes 0, zlib's own start value. The mask drops the high bits that ~ sets where
    // uLong has 64 bits.
    uLong crc = ~value & 0xFFFFFFFFu;
    while (count > 0) {
        // zlib takes the length as uInt, which can be narrower than size_t, so long data goes
        // through in pieces of at most 1 GiB.
        const uInt n = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        crc = crc32(crc, p, n);
        p += n;
        count -= n;
    }
    return static_cast<DWORD>(~crc);
}

DWORD Crc32OfStream(const DWORD table[256], HMMIO h, DWORD count)
{
    std::vector<BYTE> block(std::min(count, kCrcBlockBytes));
    DWORD value = 0xFFFFFFFF;
    while (count > 0) {
        DWORD want = std::min(count, kCrcBlockBytes);
        LONG got = mmioRead(h, block.data(), static_cast<LONG>(want));
        if (got <= 0)
            break;
        value = Crc32Update(table, value, block.data(), static_cast<std::size_t>(got));
        count -= static_cast<DWORD>(got);
    }
    // With no bytes read the register is still 0xFFFFFFFF, its complement is 0, and the result is
    // therefore 1.
    value = ~value;
    return value == 0 ? 1 : value;
}

// --- Chunk writers ------------------------------------------------------------------------

int RiffCreateChunk(HMMIO h, MMCKINFO* ck, FOURCC id)
{
    ck->ckid = id;
    ck->cksize = 0;
    ck->fccType = 0;
    if (mmioCreateChunk(h, ck, 0) != MMSYSERR_NOERROR)
        return FailAndClose(h, "Error creating chunk");
    return 1;
}

int RiffCreateListChunk(HMMIO h, MMCKINFO* ck, FOURCC listType)
{
    // ckid needs no value here: MMIO_CREATELIST makes mmioCreateChunk write the "LIST" id itself.
    ck->cksize = 0;
    ck->fccType = listType;
    if (mmioCreateChunk(h, ck, MMIO_CREATELIST) != MMSYSERR_NOERROR)
        return FailAndClose(h, "Error creating list chunk");
    return 1;
}

int RiffCloseChunk(HMMIO h, MMCKINFO* ck)
{
    if (mmioAscend(h, ck, 0) != MMSYSERR_NOERROR)
        return FailAndClose(h, "Error closing chunk");
    return 1;
}

int RiffWriteDataChunk(HMMIO h, FOURCC id, const void* bytes, DWORD count)
{
    // The header carries the size from the start, so closing has no size to fix.
    MMCKINFO ck{};
    ck.ckid = id;
    ck.cksize = count;
    if (mmioCreateChunk(h, &ck, 0) != MMSYSERR_NOERROR)
        return FailAndClose(h, "Error creating chunk");
    // A short write leaves the stream failed, which the close reports.
    const BYTE* p = static_cast<const BYTE*>(bytes);
    while (count > 0) {
        // mmioWrite takes and returns a signed LONG. Pieces of at most 1 GiB keep the cast
        // positive, so 3 GiB goes out in three writes.
        DWORD piece = std::min<DWORD>(count, 1u << 30);
        if (mmioWrite(h, p, static_cast<LONG>(piece)) != static_cast<LONG>(piece))
            break;
        p += piece;
        count -= piece;
    }
    return RiffCloseChunk(h, &ck);
}

int RiffWriteStringChunk(HMMIO h, FOURCC id, const char* text, int length)
{
    const std::size_t textLen = text ? std::strlen(text) : 0;
    // The 1,024 byte cap applies to a negative length only; an explicit length is used as given.
    const std::size_t size = length < 0 ? std::min<std::size_t>(textLen, kMaxTextBytes) : static_cast<std::size_t>(length);
    // Zero-filled first, so a short text is padded: "abc" with length 8 gives three letters and
    // five zeros.
    std::vector<BYTE> buffer(size, 0);
    if (text && size && textLen)
        std::memcpy(buffer.data(), text, std::min(textLen, size));
    return RiffWriteDataChunk(h, id, buffer.data(), static_cast<DWORD>(size));
}

int RiffWriteInfoString(HMMIO h, FOURCC id, const std::string& text, int length)
{
    // A string object may hold zero bytes; the text ends at the first one.
    return RiffWriteStringChunk(h, id, text.c_str(), length);
}

int WriteInfoName(HMMIO h, const char* name, int length, int withSoftware)
{
    MMCKINFO list{};
    if (!RiffCreateListChunk(h, &list, mmioFOURCC('I', 'N', 'F', 'O')))
        return 0;
    // A failure in here has already closed the stream, so the open list is abandoned and not
    // ascended.
    if (!RiffWriteStringChunk(h, mmioFOURCC('I', 'N', 'A', 'M'), name, length))
        return 0;
    if (withSoftware && !RiffWriteStringChunk(h, mmioFOURCC('I', 'S', 'F', 'T'), kSoftwareName, -1))
        return 0;
    return RiffCloseChunk(h, &list);
}

// --- Chunk readers ------------------------------------------------------------------------

DWORD RiffReadChunkData(HMMIO h, void* buffer, DWORD bufferSize, DWORD chunkSize)
{
    BYTE* out = static_cast<BYTE*>(buffer);
    DWORD want = std::min(bufferSize, chunkSize);
    LONG got = want ? mmioRead(h, out, static_cast<LONG>(want)) : 0;
    // A negative result counts as nothing read, and the whole buffer is then zeroed.
    DWORD read = got > 0 ? static_cast<DWORD>(got) : 0;
    if (bufferSize > read)
        std::memset(out + read, 0, bufferSize - read);
    return read;
}

int RiffReadStringChunk(HMMIO h, std::string& text, int count, DWORD chunkSize)
{
    // Cleared first, so that each early return leaves an empty string and RiffReadTextChunk copies
    // just a terminator.
    text.clear();
    if (count <= 0)
        return 0;
    DWORD want = std::min<DWORD>(std::min(count, kMaxTextBytes), chunkSize);
    if (want == 0)
        return 0;
    std::vector<char> bytes(want);
    DWORD got = RiffReadChunkData(h, bytes.data(), want, want);
    // The chunk need not hold a terminator, so the search for one stops at the bytes read.
    text.assign(bytes.data(), strnlen(bytes.data(), got));
    // Tells whether bytes were read, not whether there is text: a chunk that starts with a zero
    // byte gives 1 and an empty string.
    return got > 0;
}

int RiffReadTextChunk(HMMIO h, char* buffer, int count, DWORD chunkSize)
{
    if (!buffer || count < 0)
        return 0;
    std::string text;
    int result = RiffReadStringChunk(h, text, count, chunkSize);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return result;
}

int RiffReadInfoName(HMMIO h, char* buffer, int capacity, const MMCKINFO* list)
{
    if (!buffer || capacity <= 0 || !list)
        return 0;
    buffer[0] = '\0';
    // The list's data opens with its 4-byte type "INFO"; the sub-chunks start right after it. The
    // absolute seek makes the call independent of where the stream stood.
    if (mmioSeek(h, static_cast<std::int64_t>(list->dwDataOffset) + 4, SEEK_SET) < 0)
        return 0;
    MMCKINFO ck{};
    ck.ckid = mmioFOURCC('I', 'N', 'A', 'M');
    if (mmioDescend(h, &ck, list, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return 0;
    ChunkLogScope log(ck);
    std::string text;
    RiffReadStringChunk(h, text, kInfoNameReadBytes, ck.cksize);
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    mmioAscend(h, &ck, 0);
    return 1;
}

// --- Strings and messages ----------------------------------------------------------------

void LowerCaseString(char* text)
{
    // The cast matters: std::tolower is undefined for negative values, which bytes from 0x80 up
    // have where char is signed.
    for (; text && *text; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

int MessageBoxNoOwner(const char* text, const char* caption, UINT type)
{
    return orbi::UserPrompt(text ? text : "", caption ? caption : kDefaultCaption, type);
}

int MessageBoxNoOwnerString(const std::string& text, const char* caption, UINT type)
{
    return MessageBoxNoOwner(text.c_str(), caption, type);
}

int ShowWriteFailure(const char* what, const std::string& path)
{
    const int e = orbi::riff::LastWriteError();
    return MessageBoxNoOwnerString(std::string(what) + ": " + path + ": " +
                                   (e != 0 ? std::strerror(e) : "the system gave no reason"));
}

int CompareNameStrings(const char* a, const char* b)
{
    std::size_t la = std::strlen(a), lb = std::strlen(b);
    std::size_t n = std::min(la, lb);
    for (std::size_t i = 0; i < n; ++i) {
        // The explicit signed type gives the same order whether plain char is signed or not. Bytes
        // from 0x80 up sort before ASCII: 0xE9 is -23 and 'a' is 97, so the result is -120.
        int ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb)
            return ca - cb;
    }
    return static_cast<int>(la) - static_cast<int>(lb);
}
