/*
 * Pins the built-in preset data to literal values, so an accidental edit to a constant table shows
 * up as a failed comparison. The tests cover the model records, the row tables, the decay curves
 * and the effect descriptors; they only read constants, run no effect and can go in any order.
 * Model records are arrays of 32-bit words, and the expressions divided by 4 turn byte offsets
 * into word indexes. Row names are fixed 32-character fields, which two small helpers turn into
 * strings of equal length for comparison.
 */
#include "engine/effects/presets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/effects/effects.h"
#include "engine/effects/fxcore.h"

namespace orbi::kxfx {
namespace {

// Takes exactly 32 characters instead of stopping at a zero, because a row name may fill its whole
// field and then has no terminator.
std::string name(const KxEffectRow& r)
{
    return std::string(r.name, 32);
}

// Needs at most 32 characters: the subtraction is unsigned, so a longer string would ask for a
// huge run of spaces and make std::string throw.
std::string padded(const std::string& s)
{
    return s + std::string(32 - s.size(), ' ');
}

TEST(Presets, ReverbModelZeroIsTheHallReference)
{
    const ModelRecord& m = kReverbModels[0];
    // Packs two 4-bit fields and three bytes from the lowest bits up; shifts bind tighter than |,
    // so the value is 0x04603743.
    EXPECT_EQ(m[1], 3u | 4u << 4 | 55u << 8 | 96u << 16 | 4u << 24);
    EXPECT_EQ(m[2], 55u << 8 | 127u << 16);
    const std::uint32_t lengths[10] = {691, 1240, 389, 35, 3465, 1359, 9946, 5606, 8008, 3937};
    const std::int32_t gains[10][2] = {{17680, 18720}, {21580, 23920}, {16900, 17680}, {0, 0},          {21935, 21935},
                                       {-18566, -18566}, {18141, 18141}, {19080, 19080}, {26478, 22631}, {11660, 11660}};
    const std::uint32_t damping[10] = {1, 0, 1, 0, 0, 8, 1, 1, 2, 1};
    for (unsigned line = 1; line <= 10; ++line) {
        EXPECT_EQ(modelLineLength(m, line), lengths[line - 1]);
        EXPECT_EQ(modelG0(m, line), gains[line - 1][0]);
        EXPECT_EQ(modelG1(m, line), gains[line - 1][1]);
        EXPECT_EQ(m[(396 + 8 * (line - 1)) / 4], damping[line - 1]);
    }
    EXPECT_EQ(m[256 / 4], 6u);
    EXPECT_EQ(m[260 / 4], 9u);
    EXPECT_EQ(m[264 / 4], 1u);
    EXPECT_EQ(m[268 / 4], 4u);
    EXPECT_EQ(m[272 / 4], 17416u);
    EXPECT_EQ(m[276 / 4], 0u);
    EXPECT_EQ(m[280 / 4], 10240u);
    EXPECT_EQ(m[288 / 4], 1904u);
    EXPECT_EQ(m[296 / 4], 4608u);
    EXPECT_EQ(m[304 / 4], 256u);
    EXPECT_EQ(m[312 / 4], 8600u << 16);
    EXPECT_EQ(m[316 / 4], 5000u << 16);
    EXPECT_EQ(m[320 / 4], 3600u << 16);
    // Only the distance within each pair is pinned, written as a count times 4 bytes; both
    // positions may shift together without failing the test.
    EXPECT_EQ(m[324 / 4] - m[328 / 4], 76u * 4);
    EXPECT_EQ(m[332 / 4] - m[336 / 4], 382u * 4);
    EXPECT_EQ(m[340 / 4] - m[344 / 4], 382u * 4);
    // The oscillator test in fxcore_tests.cpp uses this same pair as depth and step: 0x100000 >>
    // 16 limits the offset to 16, and 2 x 2^32 / 124240 gives a period of about 69140 samples.
    EXPECT_EQ(m[348 / 4], 0x100000u);
    EXPECT_EQ(m[352 / 4], 124240u);
    EXPECT_EQ(m[368 / 4], 0x100000u);
    EXPECT_EQ(m[372 / 4], 124240u);
    EXPECT_EQ(m[388 / 4], 0u);
    EXPECT_EQ(m[392 / 4], 0xFFFFFFFFu);
    EXPECT_EQ(m[12 / 4], 0u);  // no pre-delay
}

TEST(Presets, ChorusAndTapDelayModelZero)
{
    const ModelRecord& c = kChorusModels[0];
    EXPECT_EQ(c[1], 4u | 7u << 4 | 86u << 8 | 127u << 16 | 4u << 24);
    EXPECT_EQ(c[2], 2u | 28u << 8 | 101u << 16);
    EXPECT_EQ(c[3], 145730u);
    const std::uint32_t lengths[10] = {368, 448, 432, 432, 222, 0, 0, 0, 148, 444};
    for (unsigned line : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 10u})
        EXPECT_EQ(modelLineLength(c, line), lengths[line - 1]) << line;
    EXPECT_EQ(c[36 / 4], 0u);
    EXPECT_EQ(c[40 / 4], 0u);
    EXPECT_EQ(modelG0(c, 1), -27944);
    EXPECT_EQ(modelG1(c, 4), 2032);
    EXPECT_EQ(modelG0(c, 8), 20700);
    EXPECT_EQ(c[260 / 4], 9u);
    EXPECT_EQ(c[268 / 4], 4u);
    EXPECT_EQ(c[288 / 4], 1904u);
    EXPECT_EQ(c[292 / 4], 15u);
    // 12713984 is 194 x 65536 and the value at byte 368 is 97 x 65536, exactly half.
    EXPECT_EQ(c[348 / 4], 12713984u);
    EXPECT_EQ(c[352 / 4], 146106u);
    EXPECT_EQ(c[368 / 4], 6356992u);
    EXPECT_EQ(c[372 / 4], 170682u);
    // Model 4 (rows 4 and 12): the slap offsets and no feedback bounds.
    for (unsigned model : {4u, 12u}) {
        // The offsets are stored in unsigned words, so the cast is needed to compare them as
        // negative numbers.
        EXPECT_EQ(static_cast<std::int32_t>(kChorusModels[model][36 / 4]), -27684);
        EXPECT_EQ(static_cast<std::int32_t>(kChorusModels[model][40 / 4]), -10384);
        EXPECT_EQ((kChorusModels[model][2] >> 16) & 127, 0u);
    }
    for (unsigned model = 0; model < kChorusModelCount; ++model)
        EXPECT_NE(kChorusModels[model][2] & 3u, 0u) << "every chorus model sets a modulation mode";

    const ModelRecord& t = kTapDelayModel;
    EXPECT_EQ(t[1], 4u | 7u << 4);
    EXPECT_EQ(t[2], kModeModulation2);
    EXPECT_EQ(t[3], 145730u);
    for (unsigned k = 0; k < 4; ++k) {
        EXPECT_EQ(t[(96 + 8 * k) / 4], 16384u);
        EXPECT_EQ(t[(128 + 4 * k) / 4], 52920u);
    }
    EXPECT_EQ(t[328 / 4], 3584u);
    EXPECT_EQ(t[336 / 4], 3584u);
    EXPECT_NE(t[340 / 4], 0u);
}

TEST(Presets, RowTables)
{
    EXPECT_EQ(name(kReverbRows[0]), padded("(0) Default Patch"));
    EXPECT_EQ(name(kReverbRows[25]), padded("(25) Mystery Hall"));
    // The comparison spans the whole record, so a repeated row also carries the name and model of
    // its source. Row 26 repeats row 2, while the next loop starts with row 49 repeating row 1,
    // not row 0.
    for (unsigned r = 26; r <= 48; ++r)
        EXPECT_EQ(std::memcmp(&kReverbRows[r], &kReverbRows[r - 24], sizeof(KxEffectRow)), 0) << r;
    for (unsigned r = 49; r < kRowCount; ++r)
        EXPECT_EQ(std::memcmp(&kReverbRows[r], &kReverbRows[r - 48], sizeof(KxEffectRow)), 0) << r;
    EXPECT_EQ(kReverbRows[22].values[9], 32);  // Physical Extreme: low band 32
    EXPECT_EQ(kReverbRows[5].values[12], 80);  // speed of Hall1+Chorus1

    EXPECT_EQ(std::string(kChorusRows[13].name, 32), "(13) Stereo Chorus (mix wet/dry)");  // 32 characters, no end
    for (unsigned r = 16; r < kRowCount; ++r)
        EXPECT_EQ(std::memcmp(&kChorusRows[r], &kChorusRows[r % 16], sizeof(KxEffectRow)), 0) << r;
    for (unsigned r = 0; r < 16; ++r)
        EXPECT_EQ(kChorusRows[r].model, r);

    EXPECT_EQ(name(kTapDelayRows[7]), padded("(7)   Default Patch"));
    EXPECT_EQ(name(kTapDelayRows[10]), padded("(10)  Default Patch"));
    // Only the 32 value bytes are compared, since names can carry the row's own number, as rows 7
    // and 10 do.
    EXPECT_EQ(std::memcmp(kTapDelayRows[63].values, kTapDelayRows[0].values, 32), 0);
    // Value i belongs to instance byte 40 + i, so index 6 is byte 46 and index 28 is byte 68.
    EXPECT_EQ(kTapDelayRows[2].values[6], 41);   // tap 4 level lives in byte 46
    EXPECT_EQ(kTapDelayRows[2].values[28], 19);  // tap 4 length in byte 68
    EXPECT_EQ(kTapDelayRows[5].values[18], 72);  // tap 2 length in byte 58
    for (const RowTable* t : {&kReverbRows, &kChorusRows, &kTapDelayRows})
        for (const KxEffectRow& r : *t) {
            EXPECT_EQ(r.reserved32, 0);
            for (std::uint8_t b : r.reserved34)
                EXPECT_EQ(b, 0);
        }
}

TEST(Presets, DecayCurves)
{
    const std::uint8_t hall[128] = {
        128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 127, 127, 127, 127,
        127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 126, 126, 126,
        126, 126, 126, 126, 126, 126, 126, 126, 126, 125, 125, 125, 125, 125, 125, 125, 124, 124, 124, 124, 124, 123,
        123, 122, 122, 121, 120, 119, 118, 118, 117, 117, 116, 116, 115, 115, 114, 113, 113, 112, 111, 110, 109, 109,
        108, 108, 107, 107, 106, 105, 104, 103, 102, 101, 100, 99,  98,  97,  96,  95,  94,  93,  92,  91,  90,  89,
        88,  87,  86,  85,  84,  83,  82,  81,  80,  80,  79,  79,  78,  77,  77,  77,  76,  76};
    EXPECT_EQ(std::memcmp(kDecayCurves[4].data(), hall, 128), 0);
    for (const auto& curve : kDecayCurves) {
        // These limits hold for all curves, whose end points differ slightly; the loop below also
        // demands that no entry rises above the one before it, though equal neighbours are
        // allowed.
        EXPECT_GE(curve[0], 125);
        EXPECT_LE(curve[127], 76);
        EXPECT_GE(curve[127], 69);
        for (unsigned i = 1; i < 128; ++i)
            EXPECT_LE(curve[i], curve[i - 1]);
    }
}

TEST(Presets, BuiltinEffectsInRegistrationOrder)
{
    const std::uint32_t ids[4] = {256, 257, 258, 259};
    // Not all sizes are multiples of 64, so the Effect fixture rounds up for its aligned
    // allocation: 734744 becomes 734784, while 13760 stays as it is.
    const std::uint32_t instance[4] = {734744, 734744, 722536, 13760};
    const std::uint32_t params[4] = {1288, 1288, 1432, 1288};
    // The comparison is exact, so the trailing space in the third name counts.
    const char* names[4] = {"TQE1 Reverb/Multi (Stereo)", "TQE2 Chorus/Mod (Stereo)", "TQE3 Tap/Delay (Stereo) ",
                            "TQE4 EQ (Stereo Contour)"};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(kBuiltinEffects[i].id, ids[i]);
        EXPECT_EQ(kBuiltinEffects[i].instanceBytes, instance[i]);
        EXPECT_EQ(kBuiltinEffects[i].paramBytes, params[i]);
        EXPECT_STREQ(kBuiltinEffects[i].name, names[i]);
        // Unlike a row name, this one must end in a zero, and both together fit in 32 bytes.
        EXPECT_LT(std::strlen(kBuiltinEffects[i].name), 32u);
        EXPECT_EQ(kBuiltinEffects[i].flags, 3u);
        EXPECT_EQ(kBuiltinEffects[i].kind, 3u);
    }
}

}  // namespace
}  // namespace orbi::kxfx
