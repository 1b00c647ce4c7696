// Preset rows and room models of the built-in effects.
//
// A room model is a complete initial state of an effect's network: dword i of a record is
// the initial value of the instance dword at byte offset 4 i (i = 1 to 158 for the reverb
// and chorus, 1 to 152 for the tap delay). A row names a model and the register values
// loaded with it.
#pragma once

#include <array>
#include <cstdint>

#include "shared/kxeffects.h"

namespace orbi::kxfx {

using ModelRecord = std::array<std::uint32_t, 160>;
using RowTable = std::array<KxEffectRow, kRowCount>;

constexpr unsigned kReverbModelCount = 26;
constexpr unsigned kChorusModelCount = 16;

extern const std::array<ModelRecord, kReverbModelCount> kReverbModels;
extern const std::array<ModelRecord, kChorusModelCount> kChorusModels;
extern const ModelRecord kTapDelayModel;
extern const RowTable kReverbRows;
extern const RowTable kChorusRows;
extern const RowTable kTapDelayRows;

// The EQ's defaults: the state words from +4 up to the registers, and its one row.
extern const ModelRecord kContourEqDefaults;
constexpr char kContourEqRowName[] = " EQ [stereo, low/mid sweep]";

// Model dword indices (byte offset / 4) the effects read back from a model record.
constexpr unsigned kModelShiftWord = 1;
constexpr unsigned kModelModeWord = 2;
constexpr unsigned kModelWord12 = 3;
constexpr unsigned kModelWrite = 4;    // lines 1-10
constexpr unsigned kModelRead = 14;    // lines 1-10
constexpr unsigned kModelGains = 24;   // 4 dwords per stage

// Length of line k (1-10) in a reverb or chorus model, in samples.
constexpr std::uint32_t modelLineLength(const ModelRecord& m, unsigned line)
{
    return ((m[kModelWrite + line - 1] - m[kModelRead + line - 1]) >> 2) & 16383u;
}
constexpr std::int32_t modelG0(const ModelRecord& m, unsigned stage)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(m[kModelGains + 4 * (stage - 1)] >> 16));
}
constexpr std::int32_t modelG1(const ModelRecord& m, unsigned stage)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(m[kModelGains + 4 * (stage - 1) + 1] >> 16));
}

}  // namespace orbi::kxfx
