// The capture writer: turns the engine's capture ring (its stereo output, written block by
// block in the message server's locked memory) into a WAVE file, quarter by quarter of the
// ring, as the count of bytes the engine has written shows them complete.
//
// Capture block of the shared block (+25256..): the client (the engine control library)
// writes the flags, the ring mask and the path; the writer writes the ring's addresses, the
// position and the count at start and the running bit; the engine writes the ring, the
// position and the count (a release store after each block) and, for a start held for MIDI,
// the running bit. Everything read from the block is checked: the flags must name one
// sample width and at most one rate, the mask must be a power of two less one within
// limits, the path must end within its 256 bytes.
//
// The file is created exclusively (an existing file is never truncated) and only the file
// this writer created is ever deleted (a reset checks that the path still names it).
//
// Thread: the message-server thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/arena/arena.h"
#include "platform/base/base.h"
#include "shared/kx_block.h"

namespace orbi::rl {

inline constexpr std::uint32_t kCaptureMinRingBytes = 0x1000;     // 4 KiB
inline constexpr std::uint32_t kCaptureMaxRingBytes = 0x4000000;  // 64 MiB
inline constexpr std::uint32_t kCaptureFmtBytes = 18;             // PCM format with an extra-size word of 0
inline constexpr std::uint32_t kCaptureBlockFrames = 32;          // frames the engine writes per block
// Data bytes a WAVE file of this layout can hold before the RIFF size field (32 bits) would
// overflow: RIFF size = "WAVE" + fmt chunk (8 + 18) + data chunk header (8) + data.
inline constexpr std::uint64_t kCaptureMaxDataBytes = 0xFFFFFFFFull - 4 - (8 + kCaptureFmtBytes) - 8;

struct RlCaptureFormat {
    std::uint32_t rate = 0;            // Hz
    std::uint16_t bits = 0;            // 16 or 24
    std::uint16_t blockAlign = 0;      // bytes of one stereo frame
    std::uint32_t bytesPerSecond = 0;
    std::uint32_t ringBytes = 0;       // mask + 1
    std::uint32_t quarterBytes = 0;    // ringBytes / 4
    std::uint32_t quarterShift = 0;    // log2 of quarterBytes
    std::uint32_t padBytes = 0;        // behind the ring: ring + pad is a whole number of engine blocks
};

// The format the capture flags and ring mask ask for. False for flags that name both or
// neither sample width (bit 4 16-bit, bit 6 24-bit, as the engine writes them), more than
// one rate (bits 8-11; none means 96,000 Hz), or a mask that is not a power of two less one
// from kCaptureMinRingBytes to kCaptureMaxRingBytes.
bool RlCaptureFormatOf(std::uint32_t flags, std::uint32_t mask, RlCaptureFormat& format);

// The 18 bytes of the "fmt " chunk: PCM, two channels, rate, bytes per second, block align,
// bits, extra size 0.
void RlCaptureFmtChunk(const RlCaptureFormat& format, std::uint8_t out[kCaptureFmtBytes]);

class RlCaptureWriter {
public:
    struct Ring {
        ServerAddr user;
        KernelAddr kernel;
    };
    // Engine memory for a ring of `bytes` (tag "Capt"), and giving it back with its size.
    using LockRing = std::function<Ring(std::uint32_t bytes)>;
    using UnlockRing = std::function<void(const Ring& ring, std::uint32_t bytes)>;

    RlCaptureWriter(Arena& arena, kx::tagKXGlobal_Objs& block, LockRing lock, UnlockRing unlock);
    // Finishes an open file; gives back every ring it holds unless Abandon was called.
    ~RlCaptureWriter();
    RlCaptureWriter(const RlCaptureWriter&) = delete;
    RlCaptureWriter& operator=(const RlCaptureWriter&) = delete;

    kx::tagKXGlobal_Objs& block() const { return m_block; }

    // KXCMD_CAPTURE_START: with flag bit 0 set, creates the file named at +50195, writes its
    // header, locks the ring and, unless bit 2 holds the start for MIDI, sets bit 1. A capture
    // still open is finished first. Any failure leaves the capture off (the client reads the
    // flags); a file it created is removed again. 0 when it started, else why not: the
    // error of the file's creation (ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND,
    // ERROR_FILE_EXISTS, ...), ERROR_NOT_READY without bit 0, ERROR_INVALID_PARAMETER for a
    // path or format it cannot take (a rate other than the one the engine's output runs at,
    // read from the hardware-output block, among them), ERROR_WRITE_FAULT or
    // ERROR_NOT_ENOUGH_MEMORY.
    DWORD Start();
    // While bit 1 is set: writes every quarter of the ring the engine has completed since the
    // last tick, in ring order, back to back until it has caught up. When the engine has
    // lapped quarters not yet written, they are skipped whole (counted in laps(), and their
    // bytes in the arena's kKxWordCaptureLost word, which the window shows), so the file stays
    // aligned with the ring. A file that would grow past what a WAVE file can hold is finished
    // at the last whole frame and the capture stopped.
    void Tick();
    // KXCMD_CAPTURE_STOP: with a file open, clears bits 1 and 2, writes what the engine has
    // written of the current quarter (whole frames), fixes the chunk sizes and closes the file.
    // The ring stops being named in the block; its memory is given back at the next start (a
    // render block in flight when the bit was cleared may still write into it).
    void Stop();
    // KXCMD_CAPTURE_RESET: while bit 1 is set nothing; otherwise stops, deletes the file this
    // writer created (when the path still names that file) and sets the count to 0.
    void Reset();
    // The server's stop: finishes the file and forgets the rings without giving them back
    // (the engine's shutdown takes back what the server locked).
    void Abandon();

    bool open() const { return m_file != nullptr; }
    std::uint64_t dataBytes() const { return m_fileBytes; }  // of the file open or last finished
    std::uint32_t laps() const { return m_laps; }           // whole laps of the ring lost
    std::uint64_t lostBytes() const { return m_lostBytes; } // what those laps held
    std::uint32_t quartersWritten() const { return m_quarters; }
    const std::string& path() const { return m_path; }
    // Tests: a smaller limit on the data bytes than a WAVE file's.
    void SetDataLimitForTest(std::uint64_t bytes) { m_dataLimit = bytes; }
    // Fault injection: the writer writes nothing of a take until the engine has written
    // `bytes` of it (a writer held up, as on a busy machine).
    void SetHoldForTest(std::uint64_t bytes) { m_holdBytes = bytes; }

private:
    std::uint32_t Count() const;
    std::uint32_t QuarterSize(unsigned k) const;
    bool WriteRing(std::uint32_t offset, std::uint32_t bytes);
    void Drain();
    // The RIFF and data sizes in the open file's header, from the data written so far.
    void WriteSizes();
    void PublishLost();
    void Finish();
    void ReleaseRetired();
    // The path still names the file this writer created (same file, and after it was
    // finished, the size it was left with).
    bool StillOurs(bool finished) const;

    Arena& m_arena;
    kx::tagKXGlobal_Objs& m_block;
    LockRing m_lock;
    UnlockRing m_unlock;
    bool m_abandoned = false;

    struct File;  // the open WAVE file and its chunks
    std::string m_path;
    std::unique_ptr<File> m_file;
    bool m_created = false;             // m_path names a file this writer created
    std::uint64_t m_device = 0, m_inode = 0, m_finishedBytes = 0;
    RlCaptureFormat m_format;
    Ring m_ring{}, m_retired{};
    std::uint32_t m_ringBytes = 0, m_retiredBytes = 0;  // as locked (mask + pad + 1)

    std::uint32_t m_lastCount = 0;      // the engine's count at the last look
    std::uint64_t m_engineBytes = 0;    // what the engine has written since the start (no wrap)
    std::uint64_t m_written = 0;        // stream bytes accounted (written to the file or lost)
    std::uint64_t m_fileBytes = 0;      // data bytes in the file
    unsigned m_quarter = 0;             // the next quarter of the ring, 0-3
    std::uint32_t m_quarters = 0;
    std::uint32_t m_laps = 0;
    std::uint64_t m_lostBytes = 0;
    std::uint64_t m_dataLimit = kCaptureMaxDataBytes;
    std::uint64_t m_holdBytes = 0;
    bool m_sizesFailed = false;         // said once until a header write works again
};

// The server's writer (rl_seams.h has start, stop and reset): the tick of the streaming
// service, and the server's stop (before the drivers go, and after). The server's environment
// may hold ORBI_FAULT_CAPTURE_HOLD_BYTES=n: each take's writer is held back until the engine
// has written n bytes of it (SetHoldForTest).
void RlCaptureTick();
// A capture file is open (its writer wants ticks back to back).
bool RlCaptureRunning();
void RlCaptureFinishAtStop();
void RlCaptureForget();

}  // namespace orbi::rl
