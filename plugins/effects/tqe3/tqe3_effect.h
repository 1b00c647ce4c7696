// The tap delay / auto-pan editor's values: its parameter block as the editor uses it, its
// 516-byte preset record, its built-in program names, how a record reaches the engine and
// back, the tap time conversions and entry, and the FXMidiControl pane's mappings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <functional>

#include "platform/base/base.h"
#include "plugins/effects/framework/fx_state.h"
#include "shared/kxeffects.h"

namespace orbi::tqe3 {

using fxed::FxRecord;
using fxed::tagFXBinding;

// ---- TapDelayBlock offsets ------------------------------------------------------------------
namespace blk {
inline constexpr std::uint32_t kFlags = 0;        // bits 27..24: tap 1..4 length changed
inline constexpr std::uint32_t kMode = 8;         // bit 0x10 clip
inline constexpr std::uint32_t kTapLength = 128;  // + 4 t, samples x 4
inline constexpr std::uint32_t kAutoPan = 612;    // 0x20 switch 1, 0x40 switch 2
inline constexpr std::uint32_t kInputSwitches = 620, kEffectSwitches = 628, kDrySwitches = 636;
inline constexpr std::uint32_t kInputGain = 644;
inline constexpr std::uint32_t kEffect = 652, kDry = 660;
inline constexpr std::uint32_t kPresetIndex = 708;
inline constexpr std::uint32_t kHigh = 716, kMid = 724, kLow = 732, kSplit = 740;
inline constexpr std::uint32_t kDepth = 748, kSpeed = 756;
inline constexpr std::uint32_t kTap0 = 764;  // + 40 t + 8 row (Delay, Feedback, Damping, Pan, Volume)
inline constexpr std::uint32_t kReady = 1548;
inline constexpr std::uint32_t kClipBit = 0x10;
constexpr std::uint32_t TapRegister(int tap, int row) { return kTap0 + 40u * unsigned(tap) + 8u * unsigned(row); }
constexpr std::uint32_t TapChangeBit(int tap) { return 1u << (27 - tap); }
}  // namespace blk

static_assert(blk::kTapLength == offsetof(kxfx::KxTapDelayBlock, baseLength));
static_assert(blk::kMode == offsetof(kxfx::KxTapDelayBlock, modeWord) && blk::kClipBit == kxfx::kModeClip);
static_assert(blk::kAutoPan == kxfx::kTapRegMode && blk::kInputSwitches == kxfx::kTapRegInputSelect &&
              blk::kEffectSwitches == kxfx::kTapRegWetOutput && blk::kDrySwitches == kxfx::kTapRegDryOutput &&
              blk::kInputGain == kxfx::kTapRegInputLevel && blk::kEffect == kxfx::kTapRegWetLevel &&
              blk::kDry == kxfx::kTapRegDryLevel && blk::kPresetIndex == kxfx::kTapRegRow &&
              blk::kHigh == kxfx::kTapRegHigh && blk::kMid == kxfx::kTapRegMid && blk::kLow == kxfx::kTapRegLow &&
              blk::kSplit == kxfx::kTapRegCrossover && blk::kDepth == kxfx::kTapRegPanDepth &&
              blk::kSpeed == kxfx::kTapRegPanSpeed && blk::kTap0 == kxfx::kTapRegTap1);
static_assert(blk::TapRegister(3, 4) == kxfx::tapReg(3, kxfx::kTapLevel) && blk::kReady == kxfx::kTapDelayReadyOffset);
static_assert(blk::TapChangeBit(0) == 1u << 27 && blk::TapChangeBit(3) == 1u << 24);

// ---- tagFXPreset ----------------------------------------------------------------------------
#pragma pack(push, 1)
struct tagFXPreset {
    char name[264];
    std::int32_t userDefined;
    std::int32_t inputGainCode;
    std::int32_t effect, dry;
    std::int32_t low, mid, high, split;
    tagFXBinding lowBinding, midBinding, highBinding, splitBinding, effectBinding, dryBinding;
    std::uint8_t spare314[2];
    struct Tap {
        std::int32_t value[5];  // Delay, Feedback, Damping, Pan, Volume
        tagFXBinding binding[5];
        std::uint8_t spare;
    } tap[4];
    std::uint8_t selectedTap;
    std::uint8_t spare461[3];
    std::int32_t depth, speed;
    tagFXBinding depthBinding, speedBinding;
    std::uint8_t spare478[2];
    std::int32_t switches[6];  // Input L, Input R, Effect L, Effect R, Dry L, Dry R
    std::int32_t tapButtons;
    std::int32_t autoPanBits;
    std::int32_t spare512;
};
#pragma pack(pop)
static_assert(sizeof(tagFXPreset) == 516);
static_assert(offsetof(tagFXPreset, userDefined) == 264 && offsetof(tagFXPreset, inputGainCode) == 268 &&
              offsetof(tagFXPreset, effect) == 272 && offsetof(tagFXPreset, dry) == 276 &&
              offsetof(tagFXPreset, low) == 280 && offsetof(tagFXPreset, mid) == 284 &&
              offsetof(tagFXPreset, high) == 288 && offsetof(tagFXPreset, split) == 292 &&
              offsetof(tagFXPreset, lowBinding) == 296 && offsetof(tagFXPreset, midBinding) == 299 &&
              offsetof(tagFXPreset, highBinding) == 302 && offsetof(tagFXPreset, splitBinding) == 305 &&
              offsetof(tagFXPreset, effectBinding) == 308 && offsetof(tagFXPreset, dryBinding) == 311 &&
              offsetof(tagFXPreset, spare314) == 314 && offsetof(tagFXPreset, tap) == 316 &&
              sizeof(tagFXPreset::Tap) == 36 && offsetof(tagFXPreset::Tap, binding) == 20 &&
              offsetof(tagFXPreset::Tap, spare) == 35 && offsetof(tagFXPreset, selectedTap) == 460 &&
              offsetof(tagFXPreset, depth) == 464 && offsetof(tagFXPreset, speed) == 468 &&
              offsetof(tagFXPreset, depthBinding) == 472 && offsetof(tagFXPreset, speedBinding) == 475 &&
              offsetof(tagFXPreset, switches) == 480 && offsetof(tagFXPreset, tapButtons) == 504 &&
              offsetof(tagFXPreset, autoPanBits) == 508 && offsetof(tagFXPreset, spare512) == 512);

// Record field offsets (the record travels as bytes; these name them).
namespace rec {
inline constexpr std::size_t kGain = 268, kEffect = 272, kDry = 276, kLow = 280, kMid = 284, kHigh = 288, kSplit = 292;
inline constexpr std::size_t kLowB = 296, kMidB = 299, kHighB = 302, kSplitB = 305, kEffectB = 308, kDryB = 311;
inline constexpr std::size_t kSelectedTap = 460, kDepth = 464, kSpeed = 468, kDepthB = 472, kSpeedB = 475;
inline constexpr std::size_t kSwitches = 480, kTapButtons = 504, kAutoPan = 508;
constexpr std::size_t TapValue(int tap, int row) { return 316 + 36u * unsigned(tap) + 4u * unsigned(row); }
constexpr std::size_t TapBinding(int tap, int row) { return 316 + 36u * unsigned(tap) + 20 + 3u * unsigned(row); }
}  // namespace rec

// The record's 516 stored bytes from the struct and back, field by field (little-endian).
void SerializePreset(const tagFXPreset& preset, std::uint8_t out[516]);
tagFXPreset DeserializePreset(const std::uint8_t in[516]);

// ---- names and codes ------------------------------------------------------------------------
inline constexpr int kBuiltinCount = 8;
extern const char kBuiltinNames[kBuiltinCount][33];  // 32 characters and a zero each
inline constexpr int kRows = 5;                       // Delay, Feedback, Damping, Pan, Volume
// Type codes of this editor's controls (the framework's 1-7, then these).
inline constexpr int kCodeTapRow0 = 8;  // 8 + row, of the selected tap
inline constexpr int kCodeSpeed = 13, kCodeDepth = 14, kCodeAutoPan = 19;

// ---- time -----------------------------------------------------------------------------------
inline constexpr std::uint32_t kDefaultRate = 44100;
inline constexpr std::int64_t kMaxTapSamples = 131068;
std::int64_t SamplesToMilliseconds(std::int64_t samples, std::uint32_t rate);
std::int64_t MillisecondsToBpm(std::int64_t ms);  // 0 for 0 ms
std::int64_t MillisecondsToSamples(std::int64_t ms, std::uint32_t rate);
std::int64_t BpmToSamples(std::int64_t bpm, std::uint32_t rate);
// Writes samples x 4 at the tap's length word, then raises its change bit.
void SetTapDelayLength(std::uint8_t* block, int tap, std::int64_t samples);
std::int64_t TapDelayLength(const std::uint8_t* block, int tap);  // samples

// The tap time display of the FXMidiControl pane: mode 1 normal, 2 BPM entry, 3 msec entry.
class TapTimeEntry {
public:
    enum Mode { kNormal = 1, kBpm = 2, kMsec = 3 };
    // `beep` sounds on every clamped entry.
    TapTimeEntry(std::function<void()> beep) : m_beep(std::move(beep)) {}
    // The tap changed: ms and BPM from its length.
    void Recompute(std::int64_t lengthSamples, std::uint32_t rate);
    // A click on the Delay value box: 1 -> 2 -> 3 -> 1.
    void Cycle(std::int64_t lengthSamples, std::uint32_t rate);
    void Digit(int d);
    void Backspace() { m_number /= 10; }
    // Enter or Tab: the new length in samples (already written by the caller), back to mode 1.
    std::int64_t Commit(std::uint32_t rate);
    int Mode() const { return m_mode; }
    std::int64_t Number() const { return m_number; }
    std::int64_t Milliseconds() const { return m_ms; }
    std::int64_t Bpm() const { return m_bpm; }
    // "BPM:" / "msec:" and the number as the entry box shows it.
    std::string EntryText() const;

private:
    std::function<void()> m_beep;
    int m_mode = kNormal;
    std::int64_t m_number = 0;
    std::int64_t m_ms = 0, m_bpm = 0;
};

// ---- FXMidiControl mappings -----------------------------------------------------------------
inline constexpr int kRowTops[kRows] = {71, 96, 121, 146, 169};
// The knob position for a pointer x on a row's bar.
int KnobPosition(int x);
inline int KnobValue(int p) { return MulDiv(p, 127, 109); }
inline int KnobOfValue(int v) { return MulDiv(v, 109, 127); }
// Shift while dragging the Delay knob: the skin's 1/16, 1/8, 1/4 and 1/2 marks.
int SnapDelay(int value);

// ---- the effect spec --------------------------------------------------------------------------
class Tqe3Spec final : public fxed::EffectSpec {
public:
    int EffectId() const override { return static_cast<int>(kxfx::kTapDelayId); }
    std::size_t RecordBytes() const override { return sizeof(tagFXPreset); }
    const char* PresetFile() const override { return "TQE3.ini"; }
    int BuiltinCount() const override { return kBuiltinCount; }
    std::string BuiltinName(int index) const override;
    std::uint32_t PresetIndexOffset() const override { return blk::kPresetIndex; }
    std::uint32_t ReadyOffset() const override { return blk::kReady; }
    std::uint32_t InputGainOffsetInRecord() const override { return rec::kGain; }
    fxed::PaneLayout Layout() const override
    {
        return {rec::kSwitches, rec::kDryB, blk::kEffect, blk::kDry, blk::kHigh, blk::kMid, blk::kLow, blk::kSplit,
                {blk::kInputSwitches, blk::kEffectSwitches, blk::kDrySwitches}};
    }
    void DefaultRecord(FxRecord& record, const std::uint8_t* block, fxed::FxInstance* instance) const override;
    void ReadEngineState(const std::uint8_t* block, FxRecord& record, bool allGroups) const override;
    void WriteRecordToEngine(std::uint8_t* block, const FxRecord& record) const override;
    void WriteGroups(std::uint8_t* block, const FxRecord& record) const override;
    void SetParamValue(std::uint8_t* block, const FxRecord& record, int value, int code) const override;
    void CopyCarriedBindings(FxRecord& to, const FxRecord& from) const override;
    std::vector<std::uint32_t> AutomatableRegisters() const override;
    std::vector<fxed::AutomatedParam> ReapplyOrder(const FxRecord& record) const override;
    std::vector<fxed::SelectionRow> SelectionRows(const FxRecord& record) const override;
    fxed::RedrawMasks Compare(const FxRecord& before, const FxRecord& now, std::uint32_t clipBefore,
                              std::uint32_t clipNow) const override;
};

int SelectedTap(const FxRecord& record);
const Tqe3Spec& Spec();

}  // namespace orbi::tqe3
