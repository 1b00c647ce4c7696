/*
 * Records the engine's output into a wave file by programming the shared block and sending mailbox
 * requests. Configure only stores a copy of the record; Start checks it, writes the ring mask, the
 * maximum and the format flags into the block, and then sends the start request with the target
 * path. Progress and stall detection both rest on the byte count in the block, while m_state and
 * the running bit together tell idle, waiting and flowing apart. Stop has to come before Reset,
 * because Reset sends nothing while a capture is active.
 */
#include "enginectl/capture.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include <sys/stat.h>

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"
#include "enginectl/kx_request.h"
#include "platform/devio/devio.h"
#include "shared/kx_mixer.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

constexpr std::uint32_t kDefaultRingBytes = 0x80000;
constexpr std::uint32_t kDefaultRate = 44100;
// Ring sizes the capture writer takes.
constexpr std::uint32_t kMinRingBytes = 0x1000;
constexpr std::uint32_t kMaxRingBytes = 0x4000000;
// The flags this class sets from a configuration (held for MIDI, configured, width, rate).
constexpr std::uint32_t kFormatBits = 0xFF0;

// The engine and the writer change bits of this word too, so it is changed here only by atomic
// read-modify-write operations that leave their bits alone.
std::atomic_ref<std::uint32_t> Flags(kx::tagKXGlobal_Objs* block) { return std::atomic_ref<std::uint32_t>(block->captureFlags); }

std::uint32_t RateBit(std::uint32_t rate)
{
    switch (rate) {
    case 32000: return 1u << 8;
    case 44100: return 1u << 9;
    case 48000: return 1u << 10;
    case 96000: return 1u << 11;
    default: return 0;
    }
}

// lstat does not follow links, so a symbolic link whose own target is missing still counts as
// existing.
bool Exists(const char* path)
{
    struct stat st;
    return ::lstat(path, &st) == 0;
}

// A monotonic clock, so setting the system time can neither fake nor hide a stall.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CCapture::CCapture()
{
    std::memset(&m_config, 0, sizeof m_config);
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    if (!block)
        return;
    auto* bytes = reinterpret_cast<std::uint8_t*>(block);
    m_block = block;
    m_waveManager = &block->waveManager;
    m_engineBlock = bytes + 16;
    m_capabilities = bytes + offsetof(kx::tagKXGlobal_Objs, gmPlayerWord);
    m_config.sampleRate = kDefaultRate;
    m_config.ringBytes = kDefaultRingBytes;
    block->captureOutputPairs = 1;
    block->captureWrapLimit = kDefaultRingBytes - 1;
    Flags(block).fetch_or(kx::kCaptureOpen);
}

CCapture::~CCapture()
{
    if (HasEngine())
        Flags(m_block).fetch_and(~kx::kCaptureOpen);
}

bool CCapture::HasEngine() const { return KxEngineLive(m_block); }

bool CCapture::Configure(const tagCaptConfig* config)
{
    // The running bit decides here, not m_state. Without an engine the record is still stored, and
    // its values are judged when Start runs.
    if (HasEngine() && (Flags(m_block).load() & kx::kCaptureRunning)) {
        m_lastError = kCaptBusy;
        return false;
    }
    if (!config) {
        m_lastError = kCaptBadFormat;
        return false;
    }
    std::memcpy(&m_config, config, sizeof m_config);
    m_lastError = kCaptOk;
    return true;
}

std::uint32_t CCapture::EngineRate() const
{
    void* view = KxMapHwOutputBlock(m_block);
    if (!view)
        return 0;
    std::uint32_t rate = 0;
    std::memcpy(&rate, static_cast<const std::uint8_t*>(view) + offsetof(kx::tagKXHwOutput, outputRate), sizeof rate);
    KxUnmapHwOutputBlock(m_block, view);
    return rate;
}

// strnlen keeps the read inside the path field even when the caller left out the terminator.
std::string CCapture::TargetPath() const
{
    return KxServerPath(std::string_view(m_config.path, strnlen(m_config.path, sizeof m_config.path)),
                        sizeof m_block->download.path);
}

// Start sets m_lastError to kCaptOk first, and the result is whether it still holds that at the
// end. A call without that step would fail on an old code.
bool CCapture::VerifyConfiguration()
{
    if (!HasEngine()) {
        m_lastError = kCaptNoEngine;
        return false;
    }
    // Every check runs; a later failure's code replaces an earlier one.
    // The block's path field holds 256 bytes with the terminator.
    const std::string target = TargetPath();
    if (target.empty())
        m_lastError = kCaptBadFormat;
    else if (Exists(target.c_str()))
        m_lastError = kCaptTargetExists;

    const std::uint32_t ring = m_config.ringBytes;
    // ring & (ring - 1) is zero only for a power of two: 0x80000 & 0x7FFFF gives 0, but 0x90000 &
    // 0x8FFFF gives 0x80000 and is refused.
    if (ring < kMinRingBytes || ring > kMaxRingBytes || (ring & (ring - 1)) != 0) {
        m_lastError = kCaptBadFormat;
    } else {
        const std::uint32_t mask = ring - 1;
        m_block->captureWrapLimit = mask;
        // With the default ring of 0x80000 the mask is 524287, so maxBytes must be at least
        // 1048574. A smaller value leaves captureMaximum as it was.
        if (std::uint64_t{m_config.maxBytes} < 2ull * mask)
            m_lastError = kCaptTooFewBytes;
        else
            m_block->captureMaximum = m_config.maxBytes;
    }

    std::uint32_t bits = kx::kCaptureStereo;
    if (m_config.bitDepth == 16)
        bits |= kx::kCapture16Bit;
    else if (m_config.bitDepth == 24)
        bits |= kx::kCapture24Bit;
    else
        m_lastError = kCaptBadFormat;
    if (const std::uint32_t rate = RateBit(m_config.sampleRate))
        bits |= rate;
    else
        m_lastError = kCaptBadFormat;
    // The take is the engine's output as the card gets it: no other rate can be given.
    const std::uint32_t engineRate = EngineRate();
    // A rate of 0 means the output block could not be read; the comparison is then skipped.
    if (engineRate != 0 && engineRate != m_config.sampleRate)
        m_lastError = kCaptBadFormat;
    if (m_config.waitForMidi)
        bits |= kx::kCaptureFollowsMidi;
    std::atomic_ref<std::uint32_t> flags = Flags(m_block);
    std::uint32_t old = flags.load();
    // A failed exchange reloads old, so a running bit that changes in between is kept. The flags
    // are written even after a failed check, but Start then sends no request.
    while (!flags.compare_exchange_weak(old, (old & ~(kFormatBits | kx::kCaptureFollowsMidi)) | bits)) {
    }
    return m_lastError == kCaptOk;
}

bool CCapture::Start()
{
    m_lastError = kCaptOk;
    m_startError = 0;
    if (m_state == 1)
        return true;
    if (!VerifyConfiguration())
        return false;
    const std::string target = TargetPath();
    const WORD result = CKxRequest(m_block).Send(kx::KXCMD_CAPTURE_START, 0, 0, [&] {
        // The added byte is the terminator. VerifyConfiguration has already refused an empty path,
        // which is what TargetPath gives for one that does not fit.
        std::memcpy(m_block->download.path, target.c_str(), target.size() + 1);
    });
    if (result != 0) {
        // Not started: the state stays idle. 0x12 is the mailbox's busy; anything else (no
        // engine included) is the reason.
        if (result == kKxBusy) {
            m_lastError = kCaptBusy;
        } else {
            m_lastError = kCaptNotStarted;
            m_startError = result;
        }
        return false;
    }
    m_state = 1;
    m_captured = true;
    // The stall interval starts from this count and time, so a capture without bytes reads as
    // flowing for its first 2000 ms.
    m_lastCount = m_progressCount = std::atomic_ref<std::uint32_t>(m_block->captureByteCount).load();
    m_progressMs = NowMs();
    return true;
}

bool CCapture::Stop()
{
    m_lastError = kCaptOk;
    if (m_state == 1) {
        // The object goes idle even when the engine has gone, so a later Start is not taken for a
        // capture already running.
        m_state = 0;
        if (HasEngine()) {
            Flags(m_block).fetch_and(~kx::kCaptureRunning);
            CKxRequest(m_block).Send(kx::KXCMD_CAPTURE_STOP, 0, 0);
        }
    }
    return true;
}

bool CCapture::Reset()
{
    m_lastError = kCaptOk;
    if (m_state == 1)
        return true;
    // Only a successful Start sets m_captured, and a reset uses it up: a second Reset without a
    // new Start gives kCaptBusy.
    if (!m_captured) {
        m_lastError = kCaptBusy;
        return false;
    }
    m_captured = false;
    if (HasEngine())
        CKxRequest(m_block).Send(kx::KXCMD_CAPTURE_RESET, 0, 0);
    return true;
}

DWORD CCapture::ReadCount()
{
    const DWORD count = std::atomic_ref<std::uint32_t>(m_block->captureByteCount).load();
    // Tested for inequality, so a count that restarts lower also counts as movement. Callers check
    // HasEngine first, since m_block is dereferenced unchecked.
    if (count != m_progressCount) {
        m_progressCount = count;
        m_progressMs = NowMs();
    }
    return count;
}

DWORD CCapture::GetNumBytesCaptured()
{
    m_lastError = kCaptOk;
    m_lastCount = HasEngine() ? ReadCount() : 0;
    return m_lastCount;
}

DWORD CCapture::GetNumBytesLost()
{
    m_lastError = kCaptOk;
    Arena* arena = HasEngine() ? devio::CallerArena() : nullptr;
    const std::atomic<std::uint32_t>* word = arena ? arena->word(kx::kKxWordCaptureLost) : nullptr;
    return word ? word->load(std::memory_order_acquire) : 0;
}

int CCapture::GetStatus()
{
    m_lastError = kCaptOk;
    if (m_state == 0 || !HasEngine())
        return kCaptIdle;
    const bool flowing = (Flags(m_block).load() & kx::kCaptureRunning) != 0;
    // A capture set to wait for MIDI is judged by the running bit alone and never reads as
    // stalled.
    if (m_config.waitForMidi)
        return flowing ? kCaptFlowing : kCaptWaitingForMidi;
    // Stalled only when the count has not moved for the whole interval: right after a
    // GetNumBytesCaptured the engine has usually not written its next block yet.
    ReadCount();
    // If the count last moved at 10000 ms, a call at 11999 reports flowing and one at 12000
    // reports stalled.
    return NowMs() - m_progressMs >= kCaptStallMs ? kCaptStalled : kCaptFlowing;
}
