// Voice allocation and stealing: exclusive-group and same-key cuts for a new note, free
// voices first, a headroom of free voices kept by releasing a quiet voice in advance, a
// fixed order of preferences when nothing is free, and the governor that lowers the voice
// limit when the render load or the disk streams fall behind.
//
// Stolen and cut voices are never stopped in one sample: they get a fast release and the
// forced-release mark; the voice loop frees them when the release ends.
//
// Thread: render (inside the MIDI drain). noexcept; no allocation, lock or system call.
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"

namespace orbi::kx {

inline constexpr std::uint16_t kNoVoice = 0xFFFF;
inline constexpr std::uint16_t kStealReleaseRate = 27104;
inline constexpr std::uint16_t kCutReleaseRate = 13552;
inline constexpr std::int32_t kLevelCeiling = 0x7FFF0000;  // start of every lowest-level pass

// Age thresholds (samples played x 4).
inline constexpr std::uint32_t kAgeReleaseTrigger = 20000;
inline constexpr std::uint32_t kAgeYoung = 40000;
inline constexpr std::uint32_t kAgeMiddle = 80000;
inline constexpr std::uint32_t kAgeOld = 160000;

// Release with the steal rate (kStealReleaseRate) or the cut rate; forced either way.
void KxStealRelease(tagKXVoice& v) noexcept;
void KxCutRelease(tagKXVoice& v) noexcept;

// A voice for a new note on the current event's channel and port: `key`, `normalNote`
// (false for a release-trigger note), `layered` (the first voice of a note with more, or a
// further voice of a stereo note), its velocity and the case it will play (only the key
// group is read; null = none). Returns a voice index below the voice limit, which the
// caller reserves at once, or kNoVoice when every voice is reserved or locked by the
// streaming service.
std::uint16_t KxAllocVoice(KxEngineContext& ctx, unsigned key, bool normalNote, bool layered, std::uint16_t velocity,
                           const tagRegion* region) noexcept;

// The governor: lowers the voice limit (block +49) and the transition voices (+47) when the
// weighted render load reaches the load limit (+53) or a stream falls behind.
void KxAdjustVoiceLimit(KxEngineContext& ctx) noexcept;

}  // namespace orbi::kx
