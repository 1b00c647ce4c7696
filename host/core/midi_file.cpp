/*
 * Reads and writes Standard MIDI Files through a handle opened in mode 'r' or 'w'. For reading,
 * MidiFileOpen finds the track chunks and gives each track its own position and buffer, so tracks
 * can be read in turns; ReadTrackEvent then turns bytes into events. For writing, tracks are
 * appended one after another to a temporary file, and lengths and the track count are filled in
 * once known. The target file is replaced in MidiFileClose, so a writer that is never closed
 * leaves the target as it was.
 */
#include "host/core/midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/core/util/file_io.h"
#include "platform/riff/riff.h"

namespace {

// Reading state of one track. The window holds a piece of the chunk, with readPos <= valid <=
// windowSize. Once it is used up, the next byte lies at dataStart + consumed in the file, so
// consumed must move with every byte read or skipped.
struct TrackState {
    std::uint64_t dataStart = 0;  // file offset of the track's first data byte
    DWORD length = 0;             // chunk length, bytes
    DWORD consumed = 0;           // bytes of the chunk taken so far
    std::unique_ptr<BYTE[]> window;
    DWORD windowSize = 0;
    DWORD readPos = 0;            // next byte in the window
    DWORD valid = 0;              // bytes valid in the window
    // Status that data bytes without one of their own belong to; 0 means none seen yet.
    BYTE runningStatus = 0;
    DWORD sysexPending = 0;       // system-exclusive bytes still to come
    bool sysexInProgress = false;
    DWORD carriedDelta = 0;       // deltas of skipped meta events, added to the next event
    bool ended = false;
};

}  // namespace

// State behind a handle. It has no destructor that closes fd or removes the temporary file, so
// MidiFileOpen and MidiFileClose do that themselves.
struct MidiFile {
    char mode = 0;
    int fd = -1;
    WORD format = 0;
    WORD trackCount = 0;
    WORD division = 0;
    std::vector<TrackState> tracks;
    // The track MidiFileReadEvent reads from or the one being written; -1 means none. When
    // writing, it also decides whether Append counts bytes into the chunk.
    int currentTrack = -1;

    // Write mode.
    std::string path;           // final name
    std::string tempPath;       // the file being written
    std::uint64_t filePos = 0;  // bytes written so far
    // Offset of the current chunk's "MTrk"; its length field stands 4 bytes further on.
    std::uint64_t chunkStart = 0;
    DWORD chunkBytes = 0;       // bytes written into the current "MTrk" chunk
    // Status of the last channel message in this track, which the next one may leave out; 0 forces
    // it to be written.
    BYTE lastStatus = 0;
    bool failed = false;        // a write failed; the file is discarded at close
};

namespace {

// MIDI files store numbers with the high byte first: 01 E0 is 480.
WORD Be16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }
DWORD Be32(const BYTE* p)
{
    // The casts come before the shifts because a BYTE is promoted to a signed int, where a top
    // byte of 0x80 or more does not fit after a shift by 24.
    return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

void PutBe16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}
void PutBe32(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

using orbihost::ReadFileAt;

// Writes at a given offset without moving the file position, so lengths in earlier parts can be
// patched between appends. pwrite may write less than asked or be interrupted by a signal, hence
// the loop.
bool WriteAt(int fd, std::uint64_t offset, const BYTE* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Data bytes a status takes.
int DataBytes(BYTE status)
{
    // The upper four bits decide for channel messages: 0x93 gives 2 and 0xC5 gives 1. Values below
    // 0x80 are no status and give 0.
    switch (status >> 4) {
    case 0x8: case 0x9: case 0xA: case 0xB: case 0xE: return 2;
    case 0xC: case 0xD: return 1;
    case 0xF: return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Reading.

// The next byte of a track; false at the end of its chunk or of the file.
bool NextByte(int fd, TrackState& t, BYTE& b)
{
    if (t.consumed >= t.length)
        return false;
    // The window is used up. A read shorter than asked is accepted; a read of nothing means that
    // the file ends before the chunk's stated length. With dataStart 22 and 500 bytes consumed,
    // the refill begins at 522.
    if (t.readPos >= t.valid) {
        const std::uint64_t pos = t.dataStart + t.consumed;
        const DWORD want = std::min<DWORD>(t.windowSize, t.length - t.consumed);
        const std::size_t n = ReadFileAt(fd, pos, t.window.get(), want);
        if (n == 0)
            return false;
        t.readPos = 0;
        t.valid = static_cast<DWORD>(n);
    }
    b = t.window[t.readPos++];
    ++t.consumed;
    return true;
}

// Passes over `count` bytes of a track (never beyond its chunk).
void SkipBytes(TrackState& t, DWORD count)
{
    // The limit keeps consumed from passing length, so the subtractions here and in NextByte
    // cannot wrap around.
    count = std::min(count, t.length - t.consumed);
    t.consumed += count;
    if (t.valid - t.readPos >= count) {
        t.readPos += count;
    } else {
        // The target lies beyond the window, so the window is dropped and the next NextByte reads
        // from the new place; the skipped data is never read.
        t.readPos = 0;
        t.valid = 0;
    }
}

// A variable-length quantity of at most 4 bytes; false at the end of the data or when a
// fourth byte still has its high bit set.
bool ReadQuantity(int fd, TrackState& t, DWORD& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        BYTE b;
        if (!NextByte(fd, t, b))
            return false;
        // Seven bits per byte, high group first: 81 48 gives 1, then 1 * 128 + 72 = 200.
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// Sums that do not fit stop at the largest DWORD instead of wrapping to a short time: 0xFFFFFFF0
// plus 0x20 gives 0xFFFFFFFF.
DWORD AddDelta(DWORD a, DWORD b) { return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b; }

// Gives the "no more events" result, and the flag makes it lasting: after an end or broken data,
// later calls do not try to read on.
int EndTrack(TrackState& t)
{
    t.ended = true;
    return 1;
}

// Returns 0 with one event, or 1 at the end of the track. The loop passes over what callers do not
// get, such as meta events other than tempo. System-exclusive data comes out one byte per event,
// with status 0xF0 and the byte in data1: F0 03 43 10 F7 gives four events carrying F0, 43, 10 and
// F7.
int ReadTrackEvent(int fd, TrackState& t, MidiFileEvent& e)
{
    if (t.ended)
        return 1;
    for (;;) {
        DWORD delta = 0;
        // Inside a system-exclusive packet the bytes follow each other directly; a delta time is
        // read just when none are pending.
        if (t.sysexPending == 0) {
            if (!ReadQuantity(fd, t, delta))
                return EndTrack(t);
            // Keeps later events in time after a skipped one: a text event at delta 96 followed by
            // a note at delta 24 yields the note with 120.
            delta = AddDelta(delta, t.carriedDelta);
            t.carriedDelta = 0;
        }
        BYTE b;
        if (!NextByte(fd, t, b))
            return EndTrack(t);
        e = MidiFileEvent{};

        if (b == 0xFF) {
            BYTE type;
            DWORD length;
            if (!NextByte(fd, t, type) || !ReadQuantity(fd, t, length))
                return EndTrack(t);
            if (type == 0x2F)
                return EndTrack(t);
            // Tempo is returned with status 0 and its three bytes, high byte first, in data1 to
            // data3, the form MidiFileWriteEvent accepts. 07 A1 20 is 500000 microseconds per
            // quarter note, or 120 beats a minute. Surplus bytes are skipped to stay in step with
            // the data.
            if (type == 0x51 && length >= 3) {
                BYTE tempo[3];
                for (BYTE& x : tempo)
                    if (!NextByte(fd, t, x))
                        return EndTrack(t);
                SkipBytes(t, length - 3);
                e = {delta, 0, tempo[0], tempo[1], tempo[2]};
                return 0;
            }
            SkipBytes(t, length);
            t.carriedDelta = delta;
            continue;
        }
        if (b == 0xF0) {
            DWORD length;
            if (!ReadQuantity(fd, t, length))
                return EndTrack(t);
            t.sysexInProgress = true;
            t.sysexPending = length;
            e = {delta, 0xF0, 0xF0, 0, 0};
            return 0;
        }
        if (b == 0xF7) {
            if (t.sysexInProgress) {
                t.sysexInProgress = false;
                t.sysexPending = 0;
                e = {0, 0xF0, 0xF7, 0, 0};
                return 0;
            }
            DWORD length;
            if (!ReadQuantity(fd, t, length))
                return EndTrack(t);
            if (length == 0) {  // an empty packet: nothing to return
                t.carriedDelta = delta;
                continue;
            }
            // The packet's first byte travels with the delta in this event. With a length of 4,
            // three bytes stay pending.
            BYTE first;
            if (!NextByte(fd, t, first))
                return EndTrack(t);
            t.sysexInProgress = true;
            t.sysexPending = length - 1;
            e = {delta, 0xF0, first, 0, 0};
            return 0;
        }
        if (b & 0x80) {
            t.runningStatus = b;
            BYTE d[2] = {0, 0};
            for (int i = 0; i < DataBytes(b); ++i)
                if (!NextByte(fd, t, d[i]))
                    return EndTrack(t);
            e = {delta, b, d[0], d[1], 0};
            return 0;
        }
        if (t.sysexInProgress) {
            if (t.sysexPending > 0)
                --t.sysexPending;
            e = {0, 0xF0, b, 0, 0};
            return 0;
        }
        if (t.runningStatus == 0)  // a data byte with no status to apply it to
            return EndTrack(t);
        // Running status: b is already the first data byte. After 90 3C 40, the bytes 3E 40 behind
        // a delta form another 90 message.
        BYTE second = 0;
        if (DataBytes(t.runningStatus) == 2 && !NextByte(fd, t, second))
            return EndTrack(t);
        e = {delta, t.runningStatus, b, second, 0};
        return 0;
    }
}

// Checks the header and locates the tracks without reading their events. On failure it may leave
// fd open; MidiFileOpen closes it.
bool OpenForReading(MidiFile& f, const char* path)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test below
    // then turns away.
    f.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (f.fd < 0)
        return false;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);

    BYTE header[14];
    if (ReadFileAt(f.fd, 0, header, sizeof header) != sizeof header || std::memcmp(header, "MThd", 4) != 0)
        return false;
    const DWORD headerLength = Be32(header + 4);
    if (headerLength < 6)
        return false;
    f.format = Be16(header + 8);
    f.trackCount = Be16(header + 10);
    f.division = Be16(header + 12);

    // Walk the chunks by their lengths; every declared track must have its "MTrk" chunk.
    std::uint64_t pos = 8 + std::uint64_t{headerLength};
    while (f.tracks.size() < f.trackCount) {
        // The reference holds for this pass because the vector grows just here. Chunks of other
        // types are skipped by the inner loop.
        TrackState& t = f.tracks.emplace_back();
        for (;;) {
            BYTE chunk[8];
            if (pos + 8 > fileSize || ReadFileAt(f.fd, pos, chunk, sizeof chunk) != sizeof chunk)
                return false;
            const DWORD length = Be32(chunk + 4);
            pos += 8;
            const bool isTrack = std::memcmp(chunk, "MTrk", 4) == 0;
            if (isTrack) {
                t.dataStart = pos;
                t.length = length;
            }
            pos += length;
            if (isTrack)
                break;
        }
        // The window never needs to be larger than the data the track really has.
        const std::uint64_t available = fileSize > t.dataStart ? fileSize - t.dataStart : 0;
        t.windowSize = static_cast<DWORD>(std::min<std::uint64_t>({kMidiFileWindowBytes, t.length, available}));
        t.window.reset(new BYTE[std::max<DWORD>(t.windowSize, 1)]);
    }
    f.currentTrack = f.trackCount > 0 ? 0 : -1;
    return true;
}

// ---------------------------------------------------------------------------
// Writing.

std::size_t PutQuantity(BYTE* out, DWORD value)
{
    // Collects groups of seven bits, low group first, then writes them reversed with the high bit
    // on all but the last: 200 gives 48 and 01, written as 81 48. Zero still takes one byte. Four
    // groups hold 28 bits, so callers check the range first.
    BYTE groups[4];
    std::size_t n = 0;
    do {
        groups[n++] = static_cast<BYTE>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && n < 4);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<BYTE>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    return n;
}

bool Append(MidiFile& f, const BYTE* data, std::size_t size)
{
    // After one failed write nothing more is appended, and MidiFileClose discards the file.
    if (f.failed)
        return false;
    if (!WriteAt(f.fd, f.filePos, data, size)) {
        f.failed = true;
        return false;
    }
    f.filePos += size;
    if (f.currentTrack >= 0)
        f.chunkBytes += static_cast<DWORD>(size);
    return true;
}

// The end-of-track event goes through Append so that the chunk's length includes it. For a chunk
// at offset 14 with 20 bytes of events, chunkBytes becomes 24 and is written at offset 18.
bool FinishTrack(MidiFile& f)
{
    static constexpr BYTE kEndOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};
    if (!Append(f, kEndOfTrack, sizeof kEndOfTrack))
        return false;
    BYTE length[4];
    PutBe32(length, f.chunkBytes);
    if (!WriteAt(f.fd, f.chunkStart + 4, length, sizeof length)) {
        f.failed = true;
        return false;
    }
    return true;
}

// Makes `track` the track being written, finishing the current one first.
bool SelectTrack(MidiFile& f, int track)
{
    if (f.failed || track < 0)
        return false;
    // Just the current number is compared. A finished chunk is not reopened, so a return to an
    // earlier number starts a new chunk; write each track completely before the next.
    if (track == f.currentTrack)
        return true;
    // The header stores the track count in 16 bits, so no further chunk can be counted.
    if (f.trackCount == 0xFFFF)
        return false;
    if (f.currentTrack >= 0 && !FinishTrack(f))
        return false;
    static constexpr BYTE kChunk[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    f.currentTrack = -1;  // the chunk header is not part of the chunk's length
    f.chunkStart = f.filePos;
    if (!Append(f, kChunk, sizeof kChunk))
        return false;
    f.currentTrack = track;
    f.chunkBytes = 0;
    // Running status does not carry over between tracks, so the first channel message states its
    // status.
    f.lastStatus = 0;
    ++f.trackCount;
    return true;
}

bool OpenForWriting(MidiFile& f, const char* path, WORD format)
{
    f.path = path;
    f.fd = orbi::riff::CreateReplacement(f.path, f.tempPath);
    if (f.fd < 0) {
        // An empty name tells MidiFileOpen that there is no temporary file to remove.
        f.tempPath.clear();
        return false;
    }
    f.format = format;
    f.division = kMidiFileWriteDivision;
    BYTE header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    PutBe16(header + 8, f.format);
    // The track count is not known yet; MidiFileClose writes it at offset 10.
    PutBe16(header + 10, 0);
    PutBe16(header + 12, f.division);
    return Append(f, header, sizeof header);
}

int WriteMetaBytes(MidiFile& f, int track, BYTE type, const BYTE* data, DWORD length, DWORD delta)
{
    // Arguments are checked before SelectTrack, so a refused event neither ends the current track
    // nor starts a new one.
    if (delta > kMidiFileMaxQuantity || length > kMidiFileMaxQuantity || (length > 0 && !data))
        return -1;
    if (!SelectTrack(f, track))
        return -1;
    // Room for the longest head: 4 bytes of delta, FF, the type and 4 bytes of length make 10.
    BYTE head[11];
    std::size_t n = PutQuantity(head, delta);
    head[n++] = 0xFF;
    head[n++] = type;
    n += PutQuantity(head + n, length);
    if (!Append(f, head, n) || (length > 0 && !Append(f, data, length)))
        return -1;
    f.lastStatus = 0;  // the next channel message states its status again
    return 0;
}

bool ValidHandle(HMIDIFILE f) { return f && (f->mode == 'r' || f->mode == 'w'); }

}  // namespace

HMIDIFILE MidiFileOpen(const char* path, char mode, WORD* format, WORD* trackCount)
{
    if (!path || (mode != 'r' && mode != 'w') || (mode == 'w' && !format))
        return nullptr;
    std::unique_ptr<MidiFile> f(new (std::nothrow) MidiFile);
    if (!f)
        return nullptr;
    f->mode = mode;
    bool ok = false;
    // Growing the track list, a window or a path string can throw; the caller gets a null handle
    // instead of the exception.
    try {
        ok = mode == 'r' ? OpenForReading(*f, path) : OpenForWriting(*f, path, *format);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        if (f->fd >= 0)
            ::close(f->fd);
        if (!f->tempPath.empty())
            ::unlink(f->tempPath.c_str());
        return nullptr;
    }
    if (mode == 'r') {
        // Format 2 is reported to the caller as 1, while the handle keeps the file's own value.
        if (format)
            *format = f->format == 2 ? 1 : f->format;
        if (trackCount)
            *trackCount = f->trackCount;
    } else if (trackCount) {
        *trackCount = 0;
    }
    // The caller owns the handle from here on and gives it back to MidiFileClose.
    return f.release();
}

int MidiFileReadEvent(HMIDIFILE file, MidiFileEvent* event)
{
    if (!ValidHandle(file) || file->mode != 'r' || !event || file->currentTrack < 0)
        return 1;
    return ReadTrackEvent(file->fd, file->tracks[static_cast<std::size_t>(file->currentTrack)], *event);
}

int MidiFileReadEvents(HMIDIFILE file, int track, MidiFileEvent* events, int maxCount)
{
    if (!ValidHandle(file) || file->mode != 'r' || !events || track < 0 || track >= file->trackCount)
        return 0;
    // The choice stays: a later MidiFileReadEvent goes on in this track. Reading resumes where the
    // track was left, so a long track can be fetched in several calls; fewer than maxCount events
    // means that it has ended.
    file->currentTrack = track;
    int n = 0;
    while (n < maxCount && MidiFileReadEvent(file, &events[n]) == 0)
        ++n;
    return n;
}

int MidiFileWriteMeta(HMIDIFILE file, int track, BYTE type, const void* data, DWORD delta)
{
    if (!ValidHandle(file) || file->mode != 'w')
        return -1;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    DWORD length = 0;
    // The length follows from the type, as the caller passes none. Types 1 to 7 take data as a
    // zero-terminated string, and null gives an empty text. For the fixed lengths null data is
    // refused in WriteMetaBytes.
    if (type == 0x00 || type == 0x59)
        length = 2;
    else if ((type >= 0x01 && type <= 0x07) || type == 0x7F)
        length = data ? static_cast<DWORD>(std::strlen(static_cast<const char*>(data))) : 0;
    else if (type == 0x51)
        length = 3;
    else if (type == 0x54)
        length = 5;
    else if (type == 0x58)
        length = 4;
    return WriteMetaBytes(*file, track, type, bytes, length, delta);
}

int MidiFileWriteEvent(HMIDIFILE file, int track, const MidiFileEvent* event)
{
    if (!ValidHandle(file) || file->mode != 'w' || !event)
        return -1;
    const MidiFileEvent e = *event;
    if (e.status == 0) {
        const BYTE tempo[3] = {e.data1, e.data2, e.data3};
        return WriteMetaBytes(*file, track, 0x51, tempo, 3, e.delta);
    }
    const int count = DataBytes(e.status);
    // Channel messages alone pass, 0x80 to 0xEF, so system-exclusive events from the reader are
    // refused. A data byte with its high bit set would be read back as a status.
    if (e.status < 0x80 || e.status >= 0xF0 || e.delta > kMidiFileMaxQuantity || (e.data1 & 0x80) ||
        (count == 2 && (e.data2 & 0x80)))
        return -1;
    if (!SelectTrack(*file, track))
        return -1;
    BYTE bytes[8];
    std::size_t n = PutQuantity(bytes, e.delta);
    // A repeated status is left out: after 90 3C 40, a second 90 message is stored as its delta
    // and two data bytes.
    if (e.status != file->lastStatus)
        bytes[n++] = e.status;
    bytes[n++] = e.data1;
    if (count == 2)
        bytes[n++] = e.data2;
    if (!Append(*file, bytes, n))
        return -1;
    file->lastStatus = e.status;
    return 0;
}

// The handle is freed whatever the result, so it must not be used again, even after -1.
int MidiFileClose(HMIDIFILE file)
{
    if (!ValidHandle(file))
        return -1;
    std::unique_ptr<MidiFile> f(file);
    if (f->mode == 'r') {
        ::close(f->fd);
        return 0;
    }
    // The result need not be tested here: a failure sets failed, which the next step checks.
    if (f->currentTrack >= 0)
        FinishTrack(*f);
    BYTE count[2];
    PutBe16(count, f->trackCount);
    bool ok = !f->failed && WriteAt(f->fd, 10, count, sizeof count);
    // close stands first in the expression so that it runs even when ok is already false; its own
    // error counts as a failed write.
    ok = ::close(f->fd) == 0 && ok;
    if (!ok) {
        ::unlink(f->tempPath.c_str());
        return -1;
    }
    // Flushed, given the old file's mode and group, renamed over it; removed when that fails.
    return orbi::riff::ReplaceFile(f->tempPath, f->path) ? 0 : -1;
}
