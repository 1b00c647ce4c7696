/*
 * Converts the reverb editor's preset between a struct and its 400 stored bytes, and supplies the
 * fixed table that describes the reverb's parameters to the shared effect framework.
 * SerializePreset and DeserializePreset mirror each other: both address fields through the rec
 * offsets, so a field added to one must be added to the other and to the header's offsets. Spec
 * lists the same rec offsets beside the blk ones, tying each parameter to its place in the record.
 */
#include "plugins/effects/tqe1/tqe1_effect.h"

#include <cstring>

namespace orbi::tqe1 {

using namespace orbi::fxed;
using namespace orbi::fxed::modfx;

// A row is 32 characters, padded with spaces, plus the terminator. The number in parentheses
// equals the row index only up to row 25; rows 26 to 31 repeat rows 2 to 7, so row 26 reads "(2)".
const char kBuiltinNames[kBuiltinCount][33] = {
    "(0) Default Patch               ", "(1) Hall 1 (large)              ", "(2) Hall 1 (medium)             ",
    "(3) Hall 1 (small)              ", "(4) Hall 1 (bright)             ", "(5) Hall1+Chorus1 (medium)      ",
    "(6) Hall1+Chorus2 (small)       ", "(7) Chorus1 + Echo              ", "(8)  Super Flange + Echo        ",
    "(9) Smooth Plate (large)        ", "(10) Smooth Plate (medium)      ", "(11) Smooth Plate (small)       ",
    "(12) Smooth Plate (bright)      ", "(13) Plate+Chorus1 (reflect)    ", "(14) Plate+Chorus2 (reflect)    ",
    "(15) Echo                       ", "(16) Super Flange + Echo        ", "(17) Chamber 1                  ",
    "(18) Chamber 2                  ", "(19) Chamber 3                  ", "(20) Chamber 4                  ",
    "(21) Chamber 5                  ", "(22) Physical Extreme           ", "(23) Chorus + Echo              ",
    "(24) Super Flange + Echo        ", "(25) Mystery Hall               ", "(2) Hall 1 (medium)             ",
    "(3) Hall 1 (small)              ", "(4) Hall 1 (bright)             ", "(5) Hall1+Chorus1 (medium)      ",
    "(6) Hall1+Chorus2 (small)       ", "(7) Chorus1 + Echo              ",
};

// The caller must supply 400 writable bytes: the bound in the parameter is not enforced, because
// the array decays to a pointer.
void SerializePreset(const tagFXPreset& p, std::uint8_t out[400])
{
    // Clearing first makes bytes that no field covers, such as 329 to 335 and 396 to 399, come out
    // as zero whatever the struct's spare members hold.
    std::memset(out, 0, 400);
    std::memcpy(out, p.name, sizeof p.name);
    PutInt(out, rec::kUser, p.userDefined);
    PutInt(out, rec::kGain, p.inputGainCode);
    PutInt(out, rec::kEffect, p.effect);
    PutInt(out, rec::kDry, p.dry);
    PutInt(out, rec::kLow, p.low);
    PutInt(out, rec::kMid, p.mid);
    PutInt(out, rec::kHigh, p.high);
    PutInt(out, rec::kSplit, p.split);
    // Bindings sit three bytes apart in the order listed in the header. Entry 5, RoomSize, lands
    // at 296 + 15 = 311, and entry 10, Dry, ends at byte 328, just before the spare bytes.
    for (int i = 0; i < 11; ++i)
        PutBinding(out, rec::kLowB + 3u * unsigned(i), p.bindings[i]);
    PutInt(out, rec::kRoomSize, p.roomSize);
    PutInt(out, rec::kPreDelay, p.preDelay);
    PutInt(out, rec::kDamping, p.damping);
    PutInt(out, rec::kDecay, p.decay);
    PutInt(out, rec::kDiffusion, p.diffusion);
    PutInt(out, rec::kDepth, p.depth);
    PutInt(out, rec::kSpeed, p.speed);
    // Depth and Speed keep their bindings outside the eleven-entry array, so the loop above does
    // not reach them.
    PutBinding(out, rec::kDepthB, p.depthBinding);
    PutBinding(out, rec::kSpeedB, p.speedBinding);
    for (int i = 0; i < 6; ++i)
        PutInt(out, rec::kSwitches + 4u * unsigned(i), p.switches[i]);
}

tagFXPreset DeserializePreset(const std::uint8_t in[400])
{
    // Value-initialising zeroes the spare members. They are not read from the input, so nonzero
    // spare bytes do not survive a load followed by a save.
    tagFXPreset p{};
    std::memcpy(p.name, in, sizeof p.name);
    // The stored name may fill all 264 bytes without a terminator, so the last byte is forced to
    // zero and such a name is cut to 263 characters.
    p.name[sizeof p.name - 1] = 0;
    p.userDefined = GetInt(in, rec::kUser);
    p.inputGainCode = GetInt(in, rec::kGain);
    p.effect = GetInt(in, rec::kEffect);
    p.dry = GetInt(in, rec::kDry);
    p.low = GetInt(in, rec::kLow);
    p.mid = GetInt(in, rec::kMid);
    p.high = GetInt(in, rec::kHigh);
    p.split = GetInt(in, rec::kSplit);
    for (int i = 0; i < 11; ++i)
        p.bindings[i] = GetBinding(in, rec::kLowB + 3u * unsigned(i));
    p.roomSize = GetInt(in, rec::kRoomSize);
    p.preDelay = GetInt(in, rec::kPreDelay);
    p.damping = GetInt(in, rec::kDamping);
    p.decay = GetInt(in, rec::kDecay);
    p.diffusion = GetInt(in, rec::kDiffusion);
    p.depth = GetInt(in, rec::kDepth);
    p.speed = GetInt(in, rec::kSpeed);
    p.depthBinding = GetBinding(in, rec::kDepthB);
    p.speedBinding = GetBinding(in, rec::kSpeedB);
    for (int i = 0; i < 6; ++i)
        p.switches[i] = GetInt(in, rec::kSwitches + 4u * unsigned(i));
    return p;
}

// The lists refer to parameters by text, so renaming one in params means changing reapply, reset
// and selection too, and the row list in Identity if it appears there. Spelling counts: "MidFreq"
// has no space, while "High Freq" does.
const ModFxSpec& Spec()
{
    // Masks for the kPaneMidiControl rows follow the row order in Identity as 2 << row: Decay is
    // row 3, giving 0x10. The cutoff's 0x1e includes the Low, Mid and High bits (2, 4, 8) plus
    // 0x10. The carried ranges cover Depth with Speed (8 bytes from 356) and their two bindings (6
    // bytes from 364), ending before the spare bytes at 370.
    static const ModFxSpec spec(Table{
        .effectId = int(kxfx::kReverbId),
        .recordBytes = sizeof(tagFXPreset),
        .presetFile = "TQE1.ini",
        .names = kBuiltinNames,
        .nameCount = kBuiltinCount,
        .params =
            {
                {"Effect", blk::kEffect, rec::kEffect, rec::kEffectB, 2, {kPaneMixer, 4}},
                {"Dry", blk::kDry, rec::kDry, rec::kDryB, 3, {kPaneMixer, 8}},
                {"RoomSize", blk::kRoomSize, rec::kRoomSize, rec::kRoomSizeB, 8, {kPaneMidiControl, 2}},
                {"PreDelay", blk::kPreDelay, rec::kPreDelay, rec::kPreDelayB, 9, {kPaneMidiControl, 4}},
                {"Decay", blk::kDecay, rec::kDecay, rec::kDecayB, 11, {kPaneMidiControl, 0x10}},
                {"Damping", blk::kDamping, rec::kDamping, rec::kDampingB, 10, {kPaneMidiControl, 8}},
                {"Diffusion", blk::kDiffusion, rec::kDiffusion, rec::kDiffusionB, 12, {kPaneMidiControl, 0x20}},
                {"High Freq", blk::kHigh, rec::kHigh, rec::kHighB, 6, {kPaneContour, 8}},
                {"MidFreq", blk::kMid, rec::kMid, rec::kMidB, 5, {kPaneContour, 4}},
                {"Low Freq", blk::kLow, rec::kLow, rec::kLowB, 4, {kPaneContour, 2}},
                {"Mid Frequency Cutoff", blk::kSplit, rec::kSplit, rec::kSplitB, 7, {kPaneContour, 0x1e}},
                {"Depth", blk::kDepth, rec::kDepth, rec::kDepthB, kCodeDepth, {kPaneBlockChange, ~0u}},
                {"Speed", blk::kSpeed, rec::kSpeed, rec::kSpeedB, kCodeSpeed, {kPaneBlockChange, ~0u}},
            },
        .switches = rec::kSwitches,
        .reapply = {"Damping", "Decay", "Diffusion", "RoomSize", "PreDelay", "Depth", "Speed", "Dry", "Effect",
                    "High Freq", "Low Freq", "MidFreq", "Mid Frequency Cutoff"},
        .reset = {"Effect", "Dry", "Low Freq", "High Freq", "MidFreq", "Mid Frequency Cutoff", "RoomSize", "PreDelay",
                  "Decay", "Diffusion", "Damping", "Speed", "Depth"},
        .selection = {{1023, "&Effect", "Effect"},
                      {1024, "&Dry", "Dry"},
                      {1021, "&RoomSize", "RoomSize"},
                      {1019, "&PreDelay", "PreDelay"},
                      {1020, "D&amping", "Damping"},
                      {1014, "Deca&y", "Decay"},
                      {1022, "Di&ffusion", "Diffusion"},
                      {1015, "&Low Freq", "Low Freq"},
                      {1016, "&High Freq", "High Freq"},
                      {1017, "&MidFreq", "MidFreq"},
                      {1018, "Mid Frequency &Cutoff", "Mid Frequency Cutoff"},
                      {1025, "&Speed", "Speed"},
                      {1026, "Dep&th", "Depth"}},
        .bindingsFromRegisters = true,
        .defaultValue = -1,
        .carried = {{rec::kDepth, 8}, {rec::kDepthB, 6}},
    });
    return spec;
}

}  // namespace orbi::tqe1
