// The engine's four built-in effect processors: reverb (id 256), chorus/modulation (257),
// tap delay/auto-pan (258) and stereo contour EQ (259).
//
// Each effect works on one instance: a block of instance-size bytes, zero-filled, at least
// 16-byte aligned, that starts with the effect's parameter block (shared/kxeffects.h).
//
//   create  (control thread, before the slot is active): fills the instance for a slot.
//           contextMode is the first dword of the effect context: 1 for an input channel,
//           4 for an aux bus (bit 2), plus 8 for the extra slot bit.
//   process (render thread, once per block, noexcept, no allocation, lock or system call):
//           runs in place on one block. `block` points at the current block of the left
//           side (the even channel of a pair, or the left half of a bus); the right side is
//           kSideStrideSamples (520 samples, 2080 bytes) further on. count is at most 32;
//           larger counts are cut to 32 and counted as bad values.
//
// Bad values found in an instance (indices outside a ring, shift counts of 32 or more,
// over-long counts) are cleaned where they are used and counted; EffectBadValues reads the
// count.
#pragma once

#include <array>
#include <cstdint>

#include "shared/kxeffects.h"

namespace orbi::kxfx {

void KxReverbCreate(void* instance, std::uint32_t contextMode) noexcept;
void KxReverbProcess(void* instance, std::int32_t* block, std::uint32_t count) noexcept;

void KxChorusCreate(void* instance, std::uint32_t contextMode) noexcept;
void KxChorusProcess(void* instance, std::int32_t* block, std::uint32_t count) noexcept;

void KxTapDelayCreate(void* instance, std::uint32_t contextMode) noexcept;
void KxTapDelayProcess(void* instance, std::int32_t* block, std::uint32_t count) noexcept;

void KxContourEqCreate(void* instance, std::uint32_t contextMode) noexcept;
void KxContourEqProcess(void* instance, std::int32_t* block, std::uint32_t count) noexcept;

using EffectCreateFn = void (*)(void* instance, std::uint32_t contextMode) noexcept;
using EffectProcessFn = void (*)(void* instance, std::int32_t* block, std::uint32_t count) noexcept;

// What the engine's effect table needs to describe and call a built-in effect.
struct BuiltinEffect {
    std::uint32_t id;
    const char* name;            // fits the 32-byte name field with its terminator
    std::uint32_t flags;         // kBuiltinFlags
    std::uint32_t kind;          // kBuiltinKind
    std::uint32_t instanceBytes;
    std::uint32_t paramBytes;
    EffectCreateFn create;
    EffectProcessFn process;
};

// In registration order: table indices 0-3.
extern const std::array<BuiltinEffect, 4> kBuiltinEffects;

// Number of bad values cleaned so far in an instance of the effect with this id.
std::uint32_t EffectBadValues(const void* instance, std::uint32_t id) noexcept;

}  // namespace orbi::kxfx
