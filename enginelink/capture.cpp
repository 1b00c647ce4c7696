// The capture writer (rl_capture.h) and the server's instance behind the mailbox commands.
#include "enginelink/rl_capture.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "enginelink/rl_drivers.h"
#include "enginelink/rl_log.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "platform/riff/riff.h"
#include "shared/kx_mixer.h"

namespace orbi::rl {

using namespace orbi::kx;

namespace {

// Copies the engine's capture ring into a WAVE file and keeps the server's one writer for it.
// Start checks the settings in the shared block, creates the file, locks a ring and publishes its
// address; ticks then compare the engine's byte count with what is written and append each
// completed quarter of the ring. Stop adds the unfinished quarter and closes the file, while Drain
// may close it earlier at the size limit or on a failed write. A finished ring is only retired:
// its memory is released at the next start or with the writer.
constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr ArenaTag kCaptureTag = MakeTag("Capt");
constexpr std::uint32_t kRateBits = 0xF00;
constexpr std::size_t kPathBytes = sizeof(tagKXDownloadRequest::path);

// The flags word: the client, the engine (the running bit of a start held for MIDI) and the
// writer change bits of it.
std::atomic_ref<std::uint32_t> Flags(tagKXGlobal_Objs& block)
{
    // The field is plain shared memory, so every access goes through an atomic view; changing bits
    // with fetch_or and fetch_and keeps bits that another party changes at the same moment.
    return std::atomic_ref<std::uint32_t>(block.captureFlags);
}

}  // namespace

// Derives every size the writer needs from the flags and the ring mask. On false, f is left as it
// was.
bool RlCaptureFormatOf(std::uint32_t flags, std::uint32_t mask, RlCaptureFormat& f)
{
    const bool b16 = (flags & kCapture16Bit) != 0, b24 = (flags & kCapture24Bit) != 0;
    // Exactly one width bit must be set; both or neither name no format.
    if (b16 == b24)
        return false;
    const std::uint32_t rateBits = (flags & kRateBits) >> kCaptureRateShift;
    if (std::popcount(rateBits) > 1)
        return false;
    // Widened first, so that a mask of 0xFFFFFFFF gives 4 GiB instead of wrapping to 0. The
    // single-bit test accepts only masks of unbroken low ones: 0xFFFF passes, 0xFFF0 does not.
    const std::uint64_t ring = std::uint64_t{mask} + 1;
    if (!std::has_single_bit(ring) || ring < kCaptureMinRingBytes || ring > kCaptureMaxRingBytes)
        return false;
    f = RlCaptureFormat{};
    // The last case also takes a word with no rate bit set, so 96000 Hz is the default.
    f.rate = rateBits == 1 ? 32000 : rateBits == 2 ? 44100 : rateBits == 4 ? 48000 : 96000;
    f.bits = b16 ? 16 : 24;
    // Two channels: 4 bytes a frame at 16 bits, 6 at 24 bits.
    f.blockAlign = static_cast<std::uint16_t>(f.bits / 8 * 2);
    f.bytesPerSecond = f.blockAlign * f.rate;
    f.ringBytes = static_cast<std::uint32_t>(ring);
    f.quarterBytes = f.ringBytes / 4;
    f.quarterShift = static_cast<std::uint32_t>(std::countr_zero(f.quarterBytes));
    const std::uint32_t engineBlock = f.bits * 8;  // 32 frames of two samples
    // Rounds the ring up to whole engine blocks. At 24 bits a block is 192 bytes, and a ring of
    // 65536 leaves a remainder of 64, so 128 bytes are added. At 16 bits the block is 128 bytes,
    // which divides that ring evenly, and the outer modulo turns the result into 0.
    f.padBytes = (engineBlock - f.ringBytes % engineBlock) % engineBlock;
    return true;
}

void RlCaptureFmtChunk(const RlCaptureFormat& f, std::uint8_t out[kCaptureFmtBytes])
{
    riff::PutU16(out, 1);  // PCM
    riff::PutU16(out + 2, 2);
    riff::PutU32(out + 4, f.rate);
    riff::PutU32(out + 8, f.bytesPerSecond);
    riff::PutU16(out + 12, f.blockAlign);
    riff::PutU16(out + 14, f.bits);
    // Size of the extra format data, of which PCM has none.
    riff::PutU16(out + 16, 0);
}

// The open file with its two unclosed chunks. WriteSizes finds the header's size fields through
// their data offsets, and Finish closes them.
struct RlCaptureWriter::File {
    HMMIO h = nullptr;
    MMCKINFO riff{}, data{};
};

// Either callback may be empty: without a lock Start finds no ring and fails, without an unlock a
// retired ring is simply forgotten.
RlCaptureWriter::RlCaptureWriter(Arena& arena, tagKXGlobal_Objs& block, LockRing lock, UnlockRing unlock)
    : m_arena(arena), m_block(block), m_lock(std::move(lock)), m_unlock(std::move(unlock))
{
}

// Stop comes first because finishing the file is what moves the ring to the retired one, which is
// then released.
RlCaptureWriter::~RlCaptureWriter()
{
    if (m_file)
        Stop();
    ReleaseRetired();
}

std::uint32_t RlCaptureWriter::Count() const
{
    return std::atomic_ref<std::uint32_t>(m_block.captureByteCount).load(std::memory_order_acquire);
}

// The padding lies behind the last quarter. With the 65536 byte ring at 24 bits, quarters 0 to 2
// have 16384 bytes and quarter 3 has 16512.
std::uint32_t RlCaptureWriter::QuarterSize(unsigned k) const
{
    return m_format.quarterBytes + (k == 3 ? m_format.padBytes : 0);
}

void RlCaptureWriter::ReleaseRetired()
{
    // After Abandon the memory is not this writer's to unlock. The byte count is cleared below in
    // either case, so a second call does nothing.
    if (m_retiredBytes && !m_abandoned && m_unlock)
        m_unlock(m_retired, m_retiredBytes);
    m_retired = Ring{};
    m_retiredBytes = 0;
}

// Appends a span of the ring to the file. An empty span succeeds without touching the arena; a
// span outside the ring or a short write returns false.
bool RlCaptureWriter::WriteRing(std::uint32_t offset, std::uint32_t bytes)
{
    if (bytes == 0)
        return true;
    const void* p = m_arena.bytes(m_ring.user.offset + offset, bytes);
    if (p == nullptr || offset + std::uint64_t{bytes} > m_ringBytes)
        return false;
    return mmioWrite(m_file->h, p, static_cast<LONG>(bytes)) == static_cast<LONG>(bytes);
}

// The total has 64 bits and the shared word 32, so a large loss stays at 0xFFFFFFFF instead of
// wrapping to a small number.
void RlCaptureWriter::PublishLost()
{
    if (std::atomic<std::uint32_t>* word = m_arena.word(kKxWordCaptureLost))
        word->store(static_cast<std::uint32_t>(std::min<std::uint64_t>(m_lostBytes, 0xFFFFFFFFu)),
                    std::memory_order_release);
}

// Writes every complete quarter the engine has filled since the last call. It may finish the file
// itself, so callers must look at m_file again before going on.
void RlCaptureWriter::Drain()
{
    const std::uint32_t count = Count();
    // The 32-bit difference stays right across the wrap: from 0xFFFFFF00 to 0x100 it is 0x200.
    // That holds as long as less than 4 GiB arrives between two calls.
    m_engineBytes += static_cast<std::uint32_t>(count - m_lastCount);  // the count wraps at 4 GiB
    m_lastCount = count;
    const std::uint64_t lap = std::uint64_t{m_format.ringBytes} + m_format.padBytes;
    // Once the quarters written go to the file, its header says so: a server that ends
    // without finishing the file (killed) leaves a WAVE file of what was written.
    bool wrote = false;
    // Its destructor runs at each return below, so no exit can skip the sizes. When Finish has
    // already closed the file, m_file is empty and nothing is patched.
    struct SizesAfter {
        RlCaptureWriter& w;
        bool& wrote;
        ~SizesAfter()
        {
            if (wrote && w.m_file)
                w.WriteSizes();
        }
    } sizes{*this, wrote};
    for (;;) {
        const std::uint64_t pending = m_engineBytes - m_written;
        if (pending > lap) {
            // The engine has overwritten quarters not yet written: skip whole laps.
            const std::uint64_t lost = (pending - 1) / lap;
            // Skipping whole laps leaves m_quarter pointing at the right part of the ring. With a
            // lap of 65536 and 150000 pending, 149999 / 65536 gives 2 laps lost and 18928 bytes
            // still to write. Exactly one lap pending is not a loss, hence the minus 1.
            m_written += lost * lap;
            m_laps += static_cast<std::uint32_t>(lost);
            m_lostBytes += lost * lap;
            PublishLost();
            RlLogPrintf("Capture: %u lap(s) of the ring lost before they were written (%llu bytes).\r\n",
                        static_cast<unsigned>(lost), static_cast<unsigned long long>(lost * lap));
            continue;
        }
        const std::uint32_t size = QuarterSize(m_quarter);
        // An unfinished quarter waits for a later tick, or for Stop, which writes its part.
        if (pending < size)
            return;
        std::uint32_t take = size;
        bool full = false;
        if (m_fileBytes + take > m_dataLimit) {
            // Up to the last whole frame the file can hold.
            const std::uint64_t cap = m_dataLimit / m_format.blockAlign * m_format.blockAlign;
            // With 6 byte frames and a limit of 1000 the cap is 996; a file already holding 900
            // bytes takes 96 more. A file at or over the cap takes none.
            take = static_cast<std::uint32_t>(std::min<std::uint64_t>(cap > m_fileBytes ? cap - m_fileBytes : 0, take));
            full = true;
        }
        // The offset uses the plain quarter size even for quarter 3, since the padding comes after
        // it.
        if (!WriteRing(m_quarter * m_format.quarterBytes, take)) {
            RlLogPrintf("Capture: writing %s failed; the capture stops.\r\n", m_path.c_str());
            full = true;
        } else {
            m_fileBytes += take;
        }
        if (full) {
            // Both bits are cleared before Finish withdraws the ring, so a start waiting for MIDI
            // does not stay armed without a file.
            Flags(m_block).fetch_and(~(kCaptureRunning | kCaptureFollowsMidi));
            m_written += take;
            Finish();
            return;
        }
        m_written += size;
        m_quarter = (m_quarter + 1) % 4;
        ++m_quarters;
        wrote = true;
    }
}

// Patches the two size fields in place. pwrite leaves the file position alone, so the next ring
// data is still appended at the end.
void RlCaptureWriter::WriteSizes()
{
    // The RIFF chunk holds "WAVE", the fmt chunk and the data chunk; the data is whole frames
    // of an even size.
    const auto data = static_cast<std::uint32_t>(m_fileBytes);
    // With an 18 byte fmt chunk the RIFF data begins at 8 and the samples at 46, so 1000 bytes of
    // samples give 1038.
    const std::uint32_t riffBytes = m_file->data.dwDataOffset - m_file->riff.dwDataOffset + data;
    BYTE size[4];
    const int fd = mmioDescriptor(m_file->h);
    riff::PutU32(size, data);
    bool ok = ::pwrite(fd, size, 4, m_file->data.dwDataOffset - 4) == 4;
    riff::PutU32(size, riffBytes);
    // The result so far is tested last, so that this size is written even when the first one
    // failed.
    ok = ::pwrite(fd, size, 4, m_file->riff.dwDataOffset - 4) == 4 && ok;
    if (!ok && !m_sizesFailed)
        RlLogPrintf("Capture: the sizes in the header of %s could not be written.\r\n", m_path.c_str());
    // Remembered so that a failure repeated at every drain is logged once; a success arms the
    // message again.
    m_sizesFailed = !ok;
}

void RlCaptureWriter::Tick()
{
    if (!m_file || !(Flags(m_block).load(std::memory_order_acquire) & kCaptureRunning))
        return;
    // Adds the growth of the count without storing it, as Drain must still see that difference.
    if (m_holdBytes && m_engineBytes + static_cast<std::uint32_t>(Count() - m_lastCount) < m_holdBytes)
        return;  // held back (fault injection)
    Drain();
}

// Withdraws the ring, closes the chunks and the file, and leaves the writer without a file. Data
// not yet written must go out before this call.
void RlCaptureWriter::Finish()
{
    if (!m_file)
        return;
    // The ring is no longer named in the block; its memory goes at the next start.
    m_block.captureBuffer = KernelAddr();
    m_block.captureBufferServer = ServerAddr();
    m_retired = m_ring;
    m_retiredBytes = m_ringBytes;
    m_ring = Ring{};
    m_ringBytes = 0;
    // The data chunk is closed before the RIFF chunk that contains it. The file is closed below
    // even if this fails.
    const bool ok = mmioAscend(m_file->h, &m_file->data, 0) == MMSYSERR_NOERROR &&
                    mmioAscend(m_file->h, &m_file->riff, 0) == MMSYSERR_NOERROR;
    const bool closed = mmioClose(m_file->h) == MMSYSERR_NOERROR;
    m_file.reset();
    struct stat st {};
    // Taken after the close, when the size is final; StillOurs compares against it before a
    // delete.
    m_finishedBytes = ::lstat(m_path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (!ok || !closed)
        RlLogPrintf("Capture: %s could not be finished.\r\n", m_path.c_str());
}

// Decides whether the path may be deleted: it must still name the regular file Start created, by
// device and inode. lstat does not follow links, so a link put in its place fails. For a finished
// file the size must match too.
bool RlCaptureWriter::StillOurs(bool finished) const
{
    struct stat now {};
    return m_created && ::lstat(m_path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == m_device &&
           now.st_ino == m_inode && (!finished || static_cast<std::uint64_t>(now.st_size) == m_finishedBytes);
}

// Returns 0 or an error code. An earlier capture is ended and its ring released even if the new
// one is then refused. All settings are checked before a file is created, so a refused request
// leaves none behind.
DWORD RlCaptureWriter::Start()
{
    if (m_file)
        Stop();
    ReleaseRetired();
    const std::uint32_t flags = Flags(m_block).load(std::memory_order_acquire);
    if (!(flags & kCaptureOpen))
        return ERROR_NOT_READY;

    char path[kPathBytes];
    // The name is copied once, so the check and the open see the same bytes even if the block
    // changes meanwhile.
    std::memcpy(path, m_block.download.path, kPathBytes);
    if (std::memchr(path, 0, kPathBytes) == nullptr || path[0] == 0) {
        RlLogPrintf("Capture: no file name ending within %zu bytes; nothing captured.\r\n", kPathBytes);
        return ERROR_INVALID_PARAMETER;
    }
    RlCaptureFormat format;
    if (!RlCaptureFormatOf(flags, m_block.captureWrapLimit, format)) {
        RlLogPrintf("Capture: flags 0x%X and ring mask 0x%X name no capture format; nothing captured.\r\n",
                    static_cast<unsigned>(flags), static_cast<unsigned>(m_block.captureWrapLimit));
        return ERROR_INVALID_PARAMETER;
    }
    // The ring gets the card's frames at the output's rate: a header naming another rate would
    // play the take at another pitch and speed.
    if (const tagKXHwOutput* hw = m_arena.at<tagKXHwOutput>(m_block.hwOutput);
        hw && hw->outputRate != 0 && hw->outputRate != format.rate) {
        RlLogPrintf("Capture: %u Hz asked for, but the engine plays at %u Hz; nothing captured.\r\n",
                    static_cast<unsigned>(format.rate), static_cast<unsigned>(hw->outputRate));
        return ERROR_INVALID_PARAMETER;
    }

    HMMIO h = mmioOpen(path, MMIO_WRITE | MMIO_CREATE | MMIO_EXCLUSIVE);
    if (h == nullptr) {
        // Falls back to a fixed error because 0 would tell the caller that the capture had
        // started.
        const DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_CANTWRITE;
        RlLogPrintf("Capture: %s could not be created (error %u); nothing captured.\r\n", path,
                    static_cast<unsigned>(error));
        return error;
    }
    struct stat st {};
    ::fstat(mmioDescriptor(h), &st);
    m_path = path;
    m_created = true;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_format = format;

    auto file = std::make_unique<File>();
    file->h = h;
    // Undoes a start after the file exists: closes the handle, then deletes the file if the path
    // still names it. m_file is not set yet, so the writer stays closed.
    const auto fail = [&](const char* what, DWORD error) {
        RlLogPrintf("Capture: %s for %s failed; nothing captured.\r\n", what, m_path.c_str());
        mmioClose(h);
        if (StillOurs(false))
            ::unlink(m_path.c_str());
        m_created = false;
        return error;
    };
    file->riff.fccType = kWave;
    MMCKINFO fmt{};
    fmt.ckid = kFmt;
    std::uint8_t fmtBytes[kCaptureFmtBytes];
    RlCaptureFmtChunk(format, fmtBytes);
    file->data.ckid = kData;
    // The fmt chunk is closed at once, while RIFF and data stay open, so everything written later
    // lands in the data chunk.
    if (mmioCreateChunk(h, &file->riff, MMIO_CREATERIFF) != MMSYSERR_NOERROR ||
        mmioCreateChunk(h, &fmt, 0) != MMSYSERR_NOERROR ||
        mmioWrite(h, fmtBytes, sizeof fmtBytes) != static_cast<LONG>(sizeof fmtBytes) ||
        mmioAscend(h, &fmt, 0) != MMSYSERR_NOERROR || mmioCreateChunk(h, &file->data, 0) != MMSYSERR_NOERROR)
        return fail("writing the header", ERROR_WRITE_FAULT);

    const std::uint32_t ringBytes = format.ringBytes + format.padBytes;
    const Ring ring = m_lock ? m_lock(ringBytes) : Ring{};
    if (!ring.user || !ring.kernel || m_arena.bytes(ring.user.offset, ringBytes) == nullptr)
        return fail("locking the capture ring", ERROR_NOT_ENOUGH_MEMORY);
    m_file = std::move(file);
    m_ring = ring;
    m_ringBytes = ringBytes;

    // These totals and the shared count are reset together; an old count would look like bytes of
    // this capture.
    m_lastCount = 0;
    m_engineBytes = m_written = m_fileBytes = 0;
    m_quarter = 0;
    m_quarters = m_laps = 0;
    m_lostBytes = 0;
    PublishLost();
    m_block.captureBufferServer = ring.user;
    m_block.captureBuffer = ring.kernel;
    m_block.capturePosition = 0;
    m_block.captureOutputPairs = 1;
    std::atomic_ref<std::uint32_t>(m_block.captureByteCount).store(0, std::memory_order_release);
    // Set last and with release order, after the ring address and the count are in the block, so
    // whoever sees the bit sees those too. A start that follows MIDI leaves it clear.
    if (!(flags & kCaptureFollowsMidi))
        Flags(m_block).fetch_or(kCaptureRunning, std::memory_order_release);
    return ERROR_SUCCESS;
}

void RlCaptureWriter::Stop()
{
    if (!m_file)
        return;
    Flags(m_block).fetch_and(~(kCaptureRunning | kCaptureFollowsMidi));
    Drain();
    if (!m_file)
        return;  // finished at the size limit
    // What the engine has written of the current quarter, in whole frames.
    const std::uint64_t pending = std::min<std::uint64_t>(m_engineBytes - m_written, QuarterSize(m_quarter));
    // The whole file is rounded, not just this piece, because a quarter can end inside a frame. At
    // 24 bits with 16384 bytes in the file and 100 pending, 16484 rounds down to 16482 and 98 are
    // written.
    std::uint64_t total = std::min(m_fileBytes + pending, m_dataLimit);
    total = total / m_format.blockAlign * m_format.blockAlign;
    const auto take = static_cast<std::uint32_t>(total > m_fileBytes ? total - m_fileBytes : 0);
    if (WriteRing(m_quarter * m_format.quarterBytes, take)) {
        m_fileBytes += take;
        m_written += take;
    } else {
        RlLogPrintf("Capture: writing %s failed at the stop.\r\n", m_path.c_str());
    }
    // Runs after a failed write as well, so what reached the file earlier is still closed
    // properly.
    Finish();
}

// Drops the last take: deletes its file if unchanged and clears the counters. It does nothing
// while the running bit is set, but a start still waiting for MIDI is stopped and deleted.
void RlCaptureWriter::Reset()
{
    if (Flags(m_block).load(std::memory_order_acquire) & kCaptureRunning)
        return;
    Stop();
    if (StillOurs(true))
        ::unlink(m_path.c_str());
    m_created = false;
    std::atomic_ref<std::uint32_t>(m_block.captureByteCount).store(0, std::memory_order_release);
    m_lostBytes = 0;
    PublishLost();
}

// Finishes the file but forgets the ring without unlocking it. The mark is never cleared, so the
// writer has to be replaced afterwards.
void RlCaptureWriter::Abandon()
{
    m_abandoned = true;
    if (m_file)
        Stop();
    m_retired = Ring{};
    m_retiredBytes = 0;
}

// --- The server's writer ----------------------------------------------------------------------

namespace {

std::unique_ptr<RlCaptureWriter> g_writer;  // the message-server thread

// Creates the writer on first use and replaces it when the block has moved; null without a server,
// a mapped block or an arena.
RlCaptureWriter* ServerWriter()
{
    tagKXGlobal_Objs* block = RlTheServer() ? RlMappedBlock() : nullptr;
    Arena* arena = RlMappedArena();
    if (!block || !arena)
        return nullptr;
    if (!g_writer || &g_writer->block() != block) {
        if (g_writer)
            g_writer->Abandon();  // a block of an earlier start: its memory went with that engine
        g_writer = std::make_unique<RlCaptureWriter>(
            *arena, *block,
            [](std::uint32_t bytes) {
                RlCaptureWriter::Ring r;
                RlLockUserBuffer(&r.user, &r.kernel, bytes, kCaptureTag);
                return r;
            },
            [](const RlCaptureWriter::Ring& r, std::uint32_t bytes) { RlUnlockUserBuffer(r.user, bytes, bytes); });
        // Text that is not a number reads as 0, which means no hold.
        if (const char* hold = std::getenv("ORBI_FAULT_CAPTURE_HOLD_BYTES"))
            g_writer->SetHoldForTest(std::strtoull(hold, nullptr, 10));
    }
    return g_writer.get();
}

}  // namespace

WORD RlCaptureStart()
{
    RlCaptureWriter* w = ServerWriter();
    if (!w)
        return ERROR_NOT_READY;
    const DWORD rc = w->Start();
    if (rc == 0)
        RlServiceStreams();  // the writer's ticks come from the service's runs
    return static_cast<WORD>(rc);
}

void RlCaptureStop()
{
    if (RlCaptureWriter* w = ServerWriter())
        w->Stop();
}

void RlCaptureReset()
{
    if (RlCaptureWriter* w = ServerWriter())
        w->Reset();
}

// Uses the existing writer directly, so a tick never creates or replaces one.
void RlCaptureTick()
{
    if (g_writer && g_writer->open())
        g_writer->Tick();
}

bool RlCaptureRunning() { return g_writer && g_writer->open(); }

void RlCaptureFinishAtStop()
{
    if (g_writer)
        g_writer->Stop();
}

void RlCaptureForget()
{
    if (g_writer)
        g_writer->Abandon();
    g_writer.reset();
}

}  // namespace orbi::rl
