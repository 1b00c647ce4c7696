// The reverb editor's values: its 400-byte preset record, its 32 built-in program names, its
// parameter table over the reverb block, and the row pane's geometry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/effects/framework/fx_modfx.h"

namespace orbi::tqe1 {

using fxed::FxRecord;
using fxed::tagFXBinding;
namespace blk = fxed::modfx::blk;

// ---- tagFXPreset ----------------------------------------------------------------------------
#pragma pack(push, 1)
struct tagFXPreset {
    char name[264];
    std::int32_t userDefined;
    std::int32_t inputGainCode;
    std::int32_t effect, dry;
    std::int32_t low, mid, high, split;
    // Low, Mid, High, Split, Effect, RoomSize, PreDelay, Damping, Decay, Diffusion, Dry.
    tagFXBinding bindings[11];
    std::uint8_t spare329[7];
    std::int32_t roomSize, preDelay, damping, decay, diffusion;
    std::int32_t depth, speed;
    tagFXBinding depthBinding, speedBinding;
    std::uint8_t spare370[2];
    std::int32_t switches[6];  // Input L, Input R, Effect L, Effect R, Dry L, Dry R
    std::int32_t spare396;
};
#pragma pack(pop)
static_assert(sizeof(tagFXPreset) == 400);
static_assert(offsetof(tagFXPreset, userDefined) == 264 && offsetof(tagFXPreset, inputGainCode) == 268 &&
              offsetof(tagFXPreset, effect) == 272 && offsetof(tagFXPreset, dry) == 276 &&
              offsetof(tagFXPreset, low) == 280 && offsetof(tagFXPreset, mid) == 284 &&
              offsetof(tagFXPreset, high) == 288 && offsetof(tagFXPreset, split) == 292 &&
              offsetof(tagFXPreset, bindings) == 296 && offsetof(tagFXPreset, spare329) == 329 &&
              offsetof(tagFXPreset, roomSize) == 336 && offsetof(tagFXPreset, preDelay) == 340 &&
              offsetof(tagFXPreset, damping) == 344 && offsetof(tagFXPreset, decay) == 348 &&
              offsetof(tagFXPreset, diffusion) == 352 && offsetof(tagFXPreset, depth) == 356 &&
              offsetof(tagFXPreset, speed) == 360 && offsetof(tagFXPreset, depthBinding) == 364 &&
              offsetof(tagFXPreset, speedBinding) == 367 && offsetof(tagFXPreset, spare370) == 370 &&
              offsetof(tagFXPreset, switches) == 372 && offsetof(tagFXPreset, spare396) == 396);

namespace rec {
using namespace fxed::modfx::rec;
inline constexpr std::size_t kRoomSizeB = 311, kPreDelayB = 314, kDampingB = 317, kDecayB = 320, kDiffusionB = 323,
                             kDryB = 326;
inline constexpr std::size_t kRoomSize = 336, kPreDelay = 340, kDamping = 344, kDecay = 348, kDiffusion = 352;
inline constexpr std::size_t kDepth = 356, kSpeed = 360, kDepthB = 364, kSpeedB = 367, kSwitches = 372;
}  // namespace rec
static_assert(rec::kDryB == offsetof(tagFXPreset, bindings) + 3 * 10 && rec::kRoomSizeB == 296 + 3 * 5);

// The record's 400 stored bytes from the struct and back, field by field (little-endian).
void SerializePreset(const tagFXPreset& preset, std::uint8_t out[400]);
tagFXPreset DeserializePreset(const std::uint8_t in[400]);

// ---- names, codes, rows -----------------------------------------------------------------------
inline constexpr int kBuiltinCount = 32;
extern const char kBuiltinNames[kBuiltinCount][33];
inline constexpr int kCodeSpeed = 13, kCodeDepth = 14;
inline constexpr int kRows = 5;
inline constexpr int kRowY[kRows] = {41, 73, 105, 138, 171};

const fxed::modfx::ModFxSpec& Spec();

}  // namespace orbi::tqe1
