// Instance layout of the tap delay beyond its parameter block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/effects/fxcore.h"

namespace orbi::kxfx {

#pragma pack(push, 1)
// Engine-private state after the parameter block (+1432), owned by the render thread.
struct TapPrivate {
    std::uint32_t targetLength[4];   // +1432 samples
    std::uint32_t smoothCounter;     // +1448
    std::uint32_t smoothShift;       // +1452 shift of the last smoothed sample (7 = off)
    std::int32_t held[2];            // +1456
    std::uint32_t lineTable[11];     // +1464 byte offsets of the delay areas from the instance start
    std::uint32_t unused1508;        // +1508
    std::uint32_t badValues;         // +1512
    std::uint8_t reserved[1548 - 1516];
    std::uint32_t rowTable;          // +1548 ready word: token of the row table (the effect id)
};
#pragma pack(pop)
static_assert(sizeof(TapPrivate) == kTapDelayAreaOffset - kTapDelayParamBytes);
static_assert(offsetof(TapPrivate, rowTable) + kTapDelayParamBytes == kTapDelayReadyOffset);

constexpr std::uint32_t kTapPrivateOffset = kTapDelayParamBytes;
// One ring of 131072 samples starting at the second delay area, four guard samples after it.
constexpr std::uint32_t kTapRingSamples = 131072;
constexpr std::uint32_t kTapRingMask = kTapRingSamples - 1;
constexpr std::uint32_t kTapRingOffset = kTapDelayAreaOffset + kDelayAreaBytes;
constexpr std::uint32_t kTapGuardSamples = 4;
static_assert(kTapRingOffset + (kTapRingSamples + kTapGuardSamples) * 4 <= kTapDelayInstanceBytes);
static_assert(kTapDelayAreaOffset + kDelayAreaCount * kDelayAreaBytes == kTapDelayInstanceBytes);
// Longest tap length, in samples: below the ring, so a glide always ends.
constexpr std::uint32_t kTapMaxLength = kTapRingSamples - 4;
// Largest sum of the four feedback gains (Q16 / 2): keeps the loop gain below unity.
constexpr std::uint32_t kTapFeedbackLimit = 0x7FF0;
// Largest tone coefficient. The tone filter F += 2 hi32((e - F) c) - F / 64 passes
// 2c / 2^32 / (2 - 2c / 2^32 - 1/64) at Nyquist, above unity for coefficients past
// 0x7E000000; kept at or below it, no frequency is amplified and the loop stays below unity.
constexpr std::uint32_t kTapMaxTone = 0x7E000000;

}  // namespace orbi::kxfx
