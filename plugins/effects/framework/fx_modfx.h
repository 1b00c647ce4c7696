// What the reverb and the chorus/flanger editors share: the engine's reverb/chorus parameter
// block as they use it (KxModFxBlock), the leading fields both preset records keep at the same
// offsets, and an EffectSpec driven by an editor's parameter table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/effects/framework/fx_state.h"
#include "shared/kxeffects.h"

namespace orbi::fxed::modfx {

// ---- the parameter block -----------------------------------------------------------------------
namespace blk {
inline constexpr std::uint32_t kStatus = 8;  // 0x10 clip; 0x01, 0x02 the program has a chorus part
inline constexpr std::uint32_t kInputSwitches = 636, kEffectSwitches = 644, kDrySwitches = 652;
inline constexpr std::uint32_t kInputGain = 660;
inline constexpr std::uint32_t kEffect = 668, kDry = 676;
inline constexpr std::uint32_t kRoomSize = 684, kPreDelay = 692, kDecay = 700, kDamping = 708, kDiffusion = 716;
inline constexpr std::uint32_t kPresetIndex = 724;
inline constexpr std::uint32_t kHigh = 732, kMid = 740, kLow = 748, kSplit = 756;
inline constexpr std::uint32_t kDepth = 764, kSpeed = 772;
inline constexpr std::uint32_t kFirstSlot = 668, kLastSlot = 772;  // the eight-byte slots automation renews
inline constexpr std::uint32_t kReady = 13756;
inline constexpr std::uint32_t kClipBit = 0x10, kChorusBits = 0x03;
// The chorus' Delay and FeedBack share the reverb's first two row registers.
inline constexpr std::uint32_t kChorusDelay = kRoomSize, kChorusFeedback = kPreDelay;
}  // namespace blk

static_assert(blk::kStatus == offsetof(kxfx::KxModFxBlock, modeWord) && blk::kClipBit == kxfx::kModeClip &&
              blk::kChorusBits == (kxfx::kModeModulation1 | kxfx::kModeModulation2));
static_assert(blk::kInputSwitches == kxfx::kRegInputSelect && blk::kEffectSwitches == kxfx::kRegWetOutput &&
              blk::kDrySwitches == kxfx::kRegDryOutput && blk::kInputGain == kxfx::kRegInputLevel &&
              blk::kEffect == kxfx::kRegWetLevel && blk::kDry == kxfx::kRegDryLevel &&
              blk::kRoomSize == kxfx::kRegRoomSize && blk::kPreDelay == kxfx::kRegPreDelay &&
              blk::kDecay == kxfx::kRegDecay && blk::kDamping == kxfx::kRegDamping &&
              blk::kDiffusion == kxfx::kRegDiffusion && blk::kPresetIndex == kxfx::kRegRow &&
              blk::kHigh == kxfx::kRegHigh && blk::kMid == kxfx::kRegMid && blk::kLow == kxfx::kRegLow &&
              blk::kSplit == kxfx::kRegCrossover && blk::kDepth == kxfx::kRegModDepth &&
              blk::kSpeed == kxfx::kRegModSpeed && blk::kChorusFeedback == kxfx::kRegChorusFeedback);
static_assert(blk::kInputSwitches == offsetof(kxfx::KxModFxBlock, regs) &&
              blk::kSpeed + 8 == offsetof(kxfx::KxModFxBlock, regs) + sizeof(kxfx::KxModFxBlock::regs) &&
              blk::kReady == kxfx::kModFxReadyOffset);

// ---- the preset records' shared head -------------------------------------------------------------
namespace rec {
inline constexpr std::size_t kUser = 264, kGain = 268, kEffect = 272, kDry = 276;
inline constexpr std::size_t kLow = 280, kMid = 284, kHigh = 288, kSplit = 292;
inline constexpr std::size_t kLowB = 296, kMidB = 299, kHighB = 302, kSplitB = 305, kEffectB = 308;
}  // namespace rec

// ---- the table an editor gives -------------------------------------------------------------------
// Which pane a parameter's change redraws, and which part of it.
struct Redraw {
    FxPane pane;
    unsigned bits;
};
// One parameter with a register: its record value and binding, its type code.
struct Param {
    const char* name;
    std::uint32_t reg;
    std::size_t value;
    std::size_t binding;
    int code;
    Redraw redraw;
};

struct Table {
    int effectId;
    std::size_t recordBytes;
    const char* presetFile;
    const char (*names)[33];  // 32 characters and a zero each
    int nameCount;
    std::vector<Param> params;        // in register order
    std::size_t switches;             // the six switch flags in the record
    std::vector<const char*> reapply;  // parameter names in ReapplyAutomation's order
    std::vector<const char*> reset;    // and in Reset All's order
    struct Selection {
        int listId;
        const char* label;
        const char* param;
    };
    std::vector<Selection> selection;  // dialog 180's lists
    // The first paint: controllers taken from automated registers (else 255); or every binding
    // at 255 and every row and contour value at `defaultValue` first.
    bool bindingsFromRegisters;
    int defaultValue;
    // Fields (offset, bytes) ApplyPreset carries from the applied record into the current one.
    std::vector<std::pair<std::size_t, std::size_t>> carried;
};

class ModFxSpec final : public EffectSpec {
public:
    explicit ModFxSpec(Table table) : m_t(std::move(table)) {}
    const Table& table() const { return m_t; }
    const Param* Find(const char* name) const;
    const Param* FindCode(int code) const;

    int EffectId() const override { return m_t.effectId; }
    std::size_t RecordBytes() const override { return m_t.recordBytes; }
    const char* PresetFile() const override { return m_t.presetFile; }
    int BuiltinCount() const override { return m_t.nameCount; }
    std::string BuiltinName(int index) const override;
    std::uint32_t PresetIndexOffset() const override { return blk::kPresetIndex; }
    std::uint32_t ReadyOffset() const override { return blk::kReady; }
    std::uint32_t InputGainOffsetInRecord() const override { return rec::kGain; }
    PaneLayout Layout() const override;
    void DefaultRecord(FxRecord& record, const std::uint8_t* block, FxInstance* instance) const override;
    void ReadEngineState(const std::uint8_t* block, FxRecord& record, bool allGroups) const override;
    void WriteRecordToEngine(std::uint8_t* block, const FxRecord& record) const override;
    void WriteGroups(std::uint8_t*, const FxRecord&) const override {}
    void SetParamValue(std::uint8_t* block, const FxRecord& record, int value, int code) const override;
    void CopyCarriedBindings(FxRecord& to, const FxRecord& from) const override;
    std::vector<std::uint32_t> AutomatableRegisters() const override;
    std::vector<AutomatedParam> ReapplyOrder(const FxRecord& record) const override;
    std::vector<SelectionRow> SelectionRows(const FxRecord& record) const override;
    std::vector<AutomatedParam> ResetOrder(const FxRecord& record) const override;
    RedrawMasks Compare(const FxRecord& before, const FxRecord& now, std::uint32_t clipBefore,
                        std::uint32_t clipNow) const override;

private:
    std::vector<AutomatedParam> Params(const std::vector<const char*>& names) const;
    Table m_t;
};

// Whether the engine's current program has a chorus part (status bits 0x01, 0x02).
bool HasChorusPart(const std::uint8_t* block);

}  // namespace orbi::fxed::modfx
