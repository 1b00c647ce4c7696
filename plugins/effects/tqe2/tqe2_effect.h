// The chorus/flanger editor's values: its 376-byte preset record, its 32 built-in program
// names, its parameter table over the chorus block, and the row pane's geometry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/effects/framework/fx_modfx.h"

namespace orbi::tqe2 {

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
    // Low, Mid, High, Split, Effect, Speed, Depth, FeedBack, Delay, Dry.
    tagFXBinding bindings[10];
    std::uint8_t spare326[6];
    std::int32_t speed, depth, feedback, delay;
    std::int32_t spare348;
    std::int32_t switches[6];  // Input L, Input R, Effect L, Effect R, Dry L, Dry R
};
#pragma pack(pop)
static_assert(sizeof(tagFXPreset) == 376);
static_assert(offsetof(tagFXPreset, userDefined) == 264 && offsetof(tagFXPreset, inputGainCode) == 268 &&
              offsetof(tagFXPreset, effect) == 272 && offsetof(tagFXPreset, dry) == 276 &&
              offsetof(tagFXPreset, low) == 280 && offsetof(tagFXPreset, mid) == 284 &&
              offsetof(tagFXPreset, high) == 288 && offsetof(tagFXPreset, split) == 292 &&
              offsetof(tagFXPreset, bindings) == 296 && offsetof(tagFXPreset, spare326) == 326 &&
              offsetof(tagFXPreset, speed) == 332 && offsetof(tagFXPreset, depth) == 336 &&
              offsetof(tagFXPreset, feedback) == 340 && offsetof(tagFXPreset, delay) == 344 &&
              offsetof(tagFXPreset, spare348) == 348 && offsetof(tagFXPreset, switches) == 352);

namespace rec {
using namespace fxed::modfx::rec;
inline constexpr std::size_t kSpeedB = 311, kDepthB = 314, kFeedbackB = 317, kDelayB = 320, kDryB = 323;
inline constexpr std::size_t kSpeed = 332, kDepth = 336, kFeedback = 340, kDelay = 344, kSwitches = 352;
}  // namespace rec
static_assert(rec::kDryB == offsetof(tagFXPreset, bindings) + 3 * 9 && rec::kSpeedB == 296 + 3 * 5);

// The record's 376 stored bytes from the struct and back, field by field (little-endian).
void SerializePreset(const tagFXPreset& preset, std::uint8_t out[376]);
tagFXPreset DeserializePreset(const std::uint8_t in[376]);

// ---- names, rows -------------------------------------------------------------------------------
inline constexpr int kBuiltinCount = 32;
extern const char kBuiltinNames[kBuiltinCount][33];
inline constexpr int kRows = 4;
inline constexpr int kRowY[kRows] = {38, 73, 105, 138};

const fxed::modfx::ModFxSpec& Spec();

}  // namespace orbi::tqe2
