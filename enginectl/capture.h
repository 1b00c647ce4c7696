// CCapture: the client side of the engine's capture into a wave file. It checks a capture
// configuration, programs the capture block of the shared block and starts, stops and resets
// the capture through the mailbox; the link library's capture writer in the message server
// drains the engine's capture ring into the file.
//
// Capture block (shared block +25256..+25284, and the path at +50195): this class writes the
// flags it owns (present, held for MIDI, configured, width, rate), the ring count and mask,
// the maximum and the path; the writer and the engine write the running bit and the count.
// A capture object is used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"

#pragma pack(push, 1)
// The record a caller fills.
struct tagCaptConfig {
    std::uint8_t bitDepth;      // +0   16 or 24
    std::uint8_t waitForMidi;   // +1   non-zero: the capture starts with the first MIDI event
    std::uint8_t reserved2[2];  // +2
    std::uint32_t maxBytes;     // +4   bytes to capture at most; at least twice (ring size - 1)
    char path[260];             // +8   target file, zero-terminated; it must not exist
    std::uint32_t ringBytes;    // +268 a power of two (0x80000 by default)
    std::uint32_t sampleRate;   // +272 32000, 44100 (default), 48000 or 96000
};
#pragma pack(pop)
static_assert(sizeof(tagCaptConfig) == 276);
static_assert(offsetof(tagCaptConfig, bitDepth) == 0 && offsetof(tagCaptConfig, waitForMidi) == 1);
static_assert(offsetof(tagCaptConfig, maxBytes) == 4 && offsetof(tagCaptConfig, path) == 8);
static_assert(offsetof(tagCaptConfig, ringBytes) == 268 && offsetof(tagCaptConfig, sampleRate) == 272);

// Last error codes.
inline constexpr int kCaptOk = 0;
inline constexpr int kCaptBusy = 1;          // a change while capturing, nothing to reset, a busy mailbox
inline constexpr int kCaptBadFormat = 2;     // bit depth, sample rate (one the list or the engine's output
                                             // cannot give), ring size or path unusable
inline constexpr int kCaptNoEngine = 3;
inline constexpr int kCaptTargetExists = 4;
inline constexpr int kCaptTooFewBytes = 5;   // maximum below twice the ring mask
inline constexpr int kCaptNotStarted = 6;    // the server could not start it (GetStartError says why)

// Status.
inline constexpr int kCaptIdle = 0;
inline constexpr int kCaptFlowing = 1;
inline constexpr int kCaptWaitingForMidi = 2;
inline constexpr int kCaptStalled = 3;       // no bytes for kCaptStallMs while capturing

// How long a capture may see no new bytes before its status reads stalled.
inline constexpr int kCaptStallMs = 2000;

class KXCTL_API CCapture {
public:
    CCapture();
    virtual ~CCapture();
    CCapture(const CCapture&) = delete;
    CCapture& operator=(const CCapture&) = delete;

    // Takes the configuration; refused (1) while data flows, the old one kept.
    bool Configure(const tagCaptConfig* config);
    const tagCaptConfig& GetConfiguration() const { return m_config; }
    bool Start();
    bool Stop();
    bool Reset();
    DWORD GetNumBytesCaptured();
    // Bytes of the take the writer lost (the engine lapped its ring before they were written)
    // since the start: what the file lacks of GetNumBytesCaptured, beside the unwritten rest.
    DWORD GetNumBytesLost();
    int GetStatus();
    int GetLastError() const { return m_lastError; }
    // Why the server did not start the last capture (kCaptNotStarted): the system error of
    // the target file's creation (ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ...) or of the
    // capture's setup; 0 otherwise.
    DWORD GetStartError() const { return m_startError; }
    // The rate the engine's output runs at now (Hz), from its hardware-output block: the only
    // rate a take can have. 0 without engine or when the block cannot be read.
    std::uint32_t EngineRate() const;

private:
    bool VerifyConfiguration();
    // Bound, and its engine still serves: a dead engine's block is neither read nor written.
    bool HasEngine() const;
    // The engine's byte count; notes when it last moved.
    DWORD ReadCount();
    // The configured path as the server writes it (absolute); empty when it does not fit.
    std::string TargetPath() const;

    tagCaptConfig m_config{};
    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    std::uint8_t* m_engineBlock = nullptr;
    std::uint8_t* m_capabilities = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    int m_state = 0;  // 0 idle, 1 capturing
    DWORD m_lastCount = 0;
    DWORD m_progressCount = 0;                  // the count when it was last seen moving
    std::int64_t m_progressMs = 0;              // and when (monotonic clock)
    int m_lastError = 0;
    DWORD m_startError = 0;
    bool m_captured = false;
};
