/*
 * Does for the chorus effect what the reverb code does for its own: converts a preset to and from
 * its stored bytes, here 376, and describes the parameters in one fixed table. The two conversion
 * functions use the same rec offsets and must be changed together, or a saved preset will not load
 * back the same. Spec gives those offsets to the framework as well, so moving a field affects both
 * the stored record and the table.
 */
#include "plugins/effects/tqe2/tqe2_effect.h"

#include <cstring>

namespace orbi::tqe2 {

using namespace orbi::fxed;
using namespace orbi::fxed::modfx;

// Rows 16-31 repeat rows 0-15.
const char kBuiltinNames[kBuiltinCount][33] = {
    "(0) Default Patch               ", "(1) Super Chorus                ", "(2) Resonant Phaser (set dry=0) ",
    "(3) Phase Resonator             ", "(4) Stereo Slap + Long Flange   ", "(5) Rotary I (set wet/dry mix)  ",
    "(6) Chorus6                     ", "(7) Chorus 7                    ", "(8) Super Chorus 2              ",
    "(9) Rotary II (set wet/dry mix) ", "(10)Chorus3                     ", "(11)Chorus4                     ",
    "(12)Slap Flange                 ", "(13) Stereo Chorus (mix wet/dry)", "(14) Unknown                    ",
    "(15) Unknown                    ", "(0) Default Patch               ", "(1) Super Chorus                ",
    "(2) Resonant Phaser (set dry=0) ", "(3) Phase Resonator             ", "(4) Stereo Slap + Long Flange   ",
    "(5) Rotary I (set wet/dry mix)  ", "(6) Chorus6                     ", "(7) Chorus 7                    ",
    "(8) Super Chorus 2              ", "(9) Rotary II (set wet/dry mix) ", "(10)Chorus3                     ",
    "(11)Chorus4                     ", "(12)Slap Flange                 ", "(13) Stereo Chorus (mix wet/dry)",
    "(14) Unknown                    ", "(15) Unknown                    ",
};

// The literal 376 and the sizeof(tagFXPreset) that Spec passes as recordBytes describe the same
// record, so a change to the struct's size has to reach both.
void SerializePreset(const tagFXPreset& p, std::uint8_t out[376])
{
    // The buffer may arrive with old contents; clearing it gives every byte not written below a
    // fixed value of zero.
    std::memset(out, 0, 376);
    std::memcpy(out, p.name, sizeof p.name);
    PutInt(out, rec::kUser, p.userDefined);
    PutInt(out, rec::kGain, p.inputGainCode);
    PutInt(out, rec::kEffect, p.effect);
    PutInt(out, rec::kDry, p.dry);
    PutInt(out, rec::kLow, p.low);
    PutInt(out, rec::kMid, p.mid);
    PutInt(out, rec::kHigh, p.high);
    PutInt(out, rec::kSplit, p.split);
    // Ten bindings for ten parameters, three bytes apart, so the last starts at kLowB + 27. Unlike
    // the reverb, Depth and Speed have no separate binding members to write afterwards.
    for (int i = 0; i < 10; ++i)
        PutBinding(out, rec::kLowB + 3u * unsigned(i), p.bindings[i]);
    PutInt(out, rec::kSpeed, p.speed);
    PutInt(out, rec::kDepth, p.depth);
    PutInt(out, rec::kFeedback, p.feedback);
    PutInt(out, rec::kDelay, p.delay);
    // Switches are four-byte integers, so the sixth starts at kSwitches + 20.
    for (int i = 0; i < 6; ++i)
        PutInt(out, rec::kSwitches + 4u * unsigned(i), p.switches[i]);
}

// Values are taken as stored, with no range check, so a caller that needs limits must apply them
// itself.
tagFXPreset DeserializePreset(const std::uint8_t in[376])
{
    // Value-initialising means a member that is not assigned below reads as zero instead of being
    // indeterminate.
    tagFXPreset p{};
    std::memcpy(p.name, in, sizeof p.name);
    // Input bytes can fill the whole array without a terminator; forcing the last one to zero
    // keeps later string reads inside it.
    p.name[sizeof p.name - 1] = 0;
    p.userDefined = GetInt(in, rec::kUser);
    p.inputGainCode = GetInt(in, rec::kGain);
    p.effect = GetInt(in, rec::kEffect);
    p.dry = GetInt(in, rec::kDry);
    p.low = GetInt(in, rec::kLow);
    p.mid = GetInt(in, rec::kMid);
    p.high = GetInt(in, rec::kHigh);
    p.split = GetInt(in, rec::kSplit);
    for (int i = 0; i < 10; ++i)
        p.bindings[i] = GetBinding(in, rec::kLowB + 3u * unsigned(i));
    p.speed = GetInt(in, rec::kSpeed);
    p.depth = GetInt(in, rec::kDepth);
    p.feedback = GetInt(in, rec::kFeedback);
    p.delay = GetInt(in, rec::kDelay);
    for (int i = 0; i < 6; ++i)
        p.switches[i] = GetInt(in, rec::kSwitches + 4u * unsigned(i));
    return p;
}

// Returns a reference to one shared table, built on the first call, so callers may keep its
// address.
const ModFxSpec& Spec()
{
    // Codes and pane bits are separate numberings and do not run in step: Delay has code 10 with
    // bit 0x10, while FeedBack has code 11 with bit 8. Speed and Depth are ordinary
    // kPaneMidiControl entries here, not kPaneBlockChange ones as in the reverb, and the carried
    // list is empty. Names in reapply, reset and selection must match those in params exactly,
    // including the capital B in "FeedBack".
    static const ModFxSpec spec(Table{
        .effectId = int(kxfx::kChorusId),
        .recordBytes = sizeof(tagFXPreset),
        .presetFile = "TQE2.ini",
        .names = kBuiltinNames,
        .nameCount = kBuiltinCount,
        .params =
            {
                {"Effect", blk::kEffect, rec::kEffect, rec::kEffectB, 2, {kPaneMixer, 4}},
                {"Dry", blk::kDry, rec::kDry, rec::kDryB, 3, {kPaneMixer, 8}},
                {"Delay", blk::kChorusDelay, rec::kDelay, rec::kDelayB, 10, {kPaneMidiControl, 0x10}},
                {"FeedBack", blk::kChorusFeedback, rec::kFeedback, rec::kFeedbackB, 11, {kPaneMidiControl, 8}},
                {"High Freq", blk::kHigh, rec::kHigh, rec::kHighB, 6, {kPaneContour, 8}},
                {"MidFreq", blk::kMid, rec::kMid, rec::kMidB, 5, {kPaneContour, 4}},
                {"Low Freq", blk::kLow, rec::kLow, rec::kLowB, 4, {kPaneContour, 2}},
                {"Mid Frequency Cutoff", blk::kSplit, rec::kSplit, rec::kSplitB, 7, {kPaneContour, 0x1e}},
                {"Depth", blk::kDepth, rec::kDepth, rec::kDepthB, 9, {kPaneMidiControl, 4}},
                {"Speed", blk::kSpeed, rec::kSpeed, rec::kSpeedB, 8, {kPaneMidiControl, 2}},
            },
        .switches = rec::kSwitches,
        .reapply = {"Depth", "Speed", "FeedBack", "Delay", "Dry", "Effect", "High Freq", "Low Freq", "MidFreq",
                    "Mid Frequency Cutoff"},
        .reset = {"Effect", "Dry", "Low Freq", "High Freq", "MidFreq", "Mid Frequency Cutoff", "Speed", "Depth", "Delay",
                  "FeedBack"},
        .selection = {{1023, "&Effect", "Effect"},
                      {1024, "&Dry", "Dry"},
                      {1021, "&Speed", "Speed"},
                      {1019, "De&p&th", "Depth"},
                      {1020, "&FeedBack", "FeedBack"},
                      {1014, "Dela&y", "Delay"},
                      {1015, "&Low Freq", "Low Freq"},
                      {1016, "&High Freq", "High Freq"},
                      {1017, "&MidFreq", "MidFreq"},
                      {1018, "Mid Frequency &Cutoff", "Mid Frequency Cutoff"}},
        .bindingsFromRegisters = false,
        .defaultValue = 50,
        .carried = {},
    });
    return spec;
}

}  // namespace orbi::tqe2
