// The stream window record of the streamed 16-bit families (4-8) and of `oneShot` 2 voices:
// a voice's `streamOrCount` holds its KernelAddr. The record is the streaming service's;
// the render path reads its marks and sets or clears its flag bits.
//
// No voice set-up path gives a voice such a record, so the block frame refuses voices of
// the streamed families (they render nothing and are freed) and the check below runs only
// where a caller supplies a record (tests, benchmarks, a future set-up path).
//
// Thread: render. The record's words are not naturally aligned: they are read and written
// by value, not atomically.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/arena/arena.h"
#include "shared/kx_record.h"

namespace orbi::kx {

#pragma pack(push, 1)
struct tagKXStreamWindow {
    std::uint16_t flags;          // +0  kWindow*
    std::uint8_t reserved2[10];   // +2
    KernelAddr refillMark;        // +12 crossing the half before it requests a refill
    std::uint8_t reserved16[4];   // +16
    std::uint32_t dataEnd;        // +20 cleared when the ring runs dry
    std::uint8_t reserved24[10];  // +24
    KernelAddr endMark;           // +34 end of the data the service has delivered
    std::uint8_t reserved38[6];   // +38
    std::uint16_t ringBytes;      // +44 ring size in bytes
};
ORBI_KX_RECORD(tagKXStreamWindow, 46);
ORBI_KX_AT(tagKXStreamWindow, flags, 0);
ORBI_KX_AT(tagKXStreamWindow, refillMark, 12);
ORBI_KX_AT(tagKXStreamWindow, dataEnd, 20);
ORBI_KX_AT(tagKXStreamWindow, endMark, 34);
ORBI_KX_AT(tagKXStreamWindow, ringBytes, 44);
#pragma pack(pop)

inline constexpr std::uint16_t kWindowActive = 0x1;      // cleared when the ring runs dry
inline constexpr std::uint16_t kWindowFilling = 0x10;    // cleared when the ring runs dry
inline constexpr std::uint16_t kWindowRefillRequested = 0x20;
inline constexpr std::uint16_t kWindowNoData = 0x400;   // the voice loop skips the voice while set

// The check at the end of a streamed block, with `readAddress` the kernel address of the
// next sample (sampleData + byte offset). Requests a refill (flag 0x20) once the read
// address leaves the half before the refill mark; with a refill already requested, a read
// address outside the half before the end mark means the ring ran dry: clears bits 0 and 4
// and the data-end word and returns false (the voice must stop). True otherwise.
bool KxStreamCheck(tagKXStreamWindow& window, std::uint32_t readAddress) noexcept;

}  // namespace orbi::kx
