/*
 * Builds the preset tables of the reverb, chorus, tap delay and contour EQ from compact design
 * values. Rows hold a padded name, a model number and register values; model records hold the
 * initial state words at the byte offsets the parameter block uses. Reverb and chorus models start
 * from a base design that small helpers scale or override, and the order of nesting matters
 * because outer helpers overwrite what inner ones set. A build function then converts samples to
 * bytes and packs the fields. At run time a row is chosen first, and its model number selects the
 * record to copy.
 */
#include "engine/effects/presets.h"

#include <cstddef>

#include "engine/effects/fxcore.h"

namespace orbi::kxfx {
namespace {

// ---- rows ------------------------------------------------------------------------------

constexpr KxEffectRow makeRow(const char* name, unsigned model)
{
    // The name is padded with blanks to 32 characters and has no terminator, so readers must go by
    // the fixed width; a longer name is cut.
    KxEffectRow r{};
    std::size_t i = 0;
    for (; i < 32 && name[i] != '\0'; ++i)
        r.name[i] = name[i];
    for (; i < 32; ++i)
        r.name[i] = ' ';
    r.model = static_cast<std::uint8_t>(model);
    return r;
}

// Reverb and chorus row: registers 668, 684, 692, 700, 708, 716, then 732-772.
struct ModRowValues {
    const char* name;
    unsigned model;
    // Going by rowLoad, the order is wet level, room size, pre-delay, decay, damping, diffusion,
    // then high, mid, low, crossover, modulation depth and speed.
    std::uint8_t v[12];
};

// Leaves a hole at slot 6, which tap delay rows use for a level. The seventh number, 118 in reverb
// row 0, therefore goes to slot 7, where rowLoad reads the high register.
constexpr KxEffectRow modRow(const ModRowValues& d)
{
    KxEffectRow r = makeRow(d.name, d.model);
    for (unsigned i = 0; i < 6; ++i)
        r.values[i] = d.v[i];
    for (unsigned i = 0; i < 6; ++i)
        r.values[7 + i] = d.v[6 + i];
    return r;
}

// Row n names model n. The last two columns reach the registers only when that model is modulated:
// the 12 in row 15 is ignored, while the zeros in row 25 are loaded.
constexpr ModRowValues kReverbRowValues[26] = {
    {"(0) Default Patch", 0, {63, 65, 7, 127, 93, 64, 118, 84, 98, 82, 0, 0}},
    {"(1) Hall 1 (large)", 1, {63, 65, 7, 127, 93, 64, 118, 84, 98, 82, 0, 0}},
    {"(2) Hall 1 (medium)", 2, {63, 25, 0, 127, 0, 63, 118, 84, 98, 82, 0, 0}},
    {"(3) Hall 1 (small)", 3, {63, 64, 0, 127, 86, 64, 0, 76, 115, 82, 0, 0}},
    {"(4) Hall 1 (bright)", 4, {98, 64, 0, 118, 0, 64, 96, 64, 47, 64, 0, 0}},
    {"(5) Hall1+Chorus1 (medium)", 5, {82, 25, 0, 48, 0, 63, 118, 84, 98, 82, 15, 80}},
    {"(6) Hall1+Chorus2 (small)", 6, {82, 31, 0, 0, 0, 55, 122, 72, 99, 82, 60, 9}},
    {"(7) Chorus1 + Echo", 7, {98, 0, 0, 123, 93, 64, 76, 61, 65, 43, 53, 8}},
    {"(8)  Super Flange + Echo", 8, {78, 64, 0, 123, 93, 64, 76, 61, 65, 43, 53, 13}},
    {"(9) Smooth Plate (large)", 9, {98, 64, 0, 123, 93, 64, 76, 61, 65, 43, 0, 0}},
    {"(10) Smooth Plate (medium)", 10, {98, 48, 0, 123, 93, 64, 76, 61, 65, 43, 0, 0}},
    {"(11) Smooth Plate (small)", 11, {98, 16, 0, 123, 93, 64, 76, 61, 65, 43, 0, 0}},
    {"(12) Smooth Plate (bright)", 12, {98, 64, 0, 123, 93, 64, 82, 68, 65, 43, 0, 0}},
    {"(13) Plate+Chorus1 (reflect)", 13, {108, 0, 0, 0, 0, 63, 76, 59, 65, 64, 52, 55}},
    {"(14) Plate+Chorus2 (reflect)", 14, {108, 99, 0, 0, 0, 63, 76, 59, 65, 64, 44, 13}},
    {"(15) Echo", 15, {98, 0, 0, 123, 93, 64, 76, 61, 65, 43, 12, 0}},
    {"(16) Super Flange + Echo", 16, {78, 64, 0, 123, 93, 64, 76, 61, 65, 43, 53, 13}},
    {"(17) Chamber 1", 17, {98, 64, 0, 123, 93, 64, 76, 61, 65, 43, 0, 0}},
    {"(18) Chamber 2", 18, {98, 64, 0, 123, 93, 64, 76, 61, 65, 43, 0, 0}},
    {"(19) Chamber 3", 19, {98, 64, 0, 123, 93, 64, 76, 61, 65, 43, 0, 0}},
    {"(20) Chamber 4", 20, {63, 65, 7, 127, 93, 64, 118, 84, 98, 82, 0, 0}},
    {"(21) Chamber 5", 21, {98, 64, 0, 123, 93, 64, 76, 61, 65, 43, 0, 0}},
    {"(22) Physical Extreme", 22, {88, 64, 0, 123, 93, 64, 76, 61, 32, 43, 0, 0}},
    {"(23) Chorus + Echo", 23, {98, 0, 0, 123, 93, 64, 76, 61, 65, 43, 41, 17}},
    {"(24) Super Flange + Echo", 24, {78, 64, 0, 123, 93, 64, 76, 61, 65, 43, 53, 13}},
    {"(25) Mystery Hall", 25, {63, 65, 7, 127, 93, 64, 118, 84, 98, 82, 0, 0}},
};

// The copies include name and model, so row 26 still shows "(2) Hall 1 (medium)" and row 49 shows
// "(1) Hall 1 (large)". Filling every slot means a wrapped row number in rowLoad still finds a
// complete preset.
constexpr RowTable buildReverbRows()
{
    RowTable t{};
    for (unsigned r = 0; r < 26; ++r)
        t[r] = modRow(kReverbRowValues[r]);
    for (unsigned r = 26; r <= 48; ++r)  // copies of rows 2-24
        t[r] = t[r - 24];
    for (unsigned r = 49; r < kRowCount; ++r)  // copies of rows 1-15
        t[r] = t[r - 48];
    return t;
}

// As in the reverb table, each row names the model of its own number. Rows 4 and 12 use models
// with the same design and differ only in their register values.
constexpr ModRowValues kChorusRowValues[16] = {
    {"(0) Default Patch", 0, {113, 0, 64, 0, 0, 55, 122, 100, 99, 82, 105, 15}},
    {"(1) Super Chorus", 1, {92, 0, 127, 0, 0, 55, 122, 72, 99, 82, 127, 9}},
    {"(2) Resonant Phaser (set dry=0)", 2, {110, 0, 127, 123, 93, 64, 76, 61, 65, 43, 127, 10}},
    {"(3) Phase Resonator", 3, {108, 0, 127, 123, 93, 64, 100, 90, 100, 43, 127, 13}},
    {"(4) Stereo Slap + Long Flange", 4, {110, 30, 64, 0, 0, 55, 90, 72, 80, 82, 127, 64}},
    {"(5) Rotary I (set wet/dry mix)", 5, {127, 28, 30, 123, 93, 64, 99, 71, 85, 100, 127, 14}},
    {"(6) Chorus6", 6, {92, 31, 0, 0, 0, 55, 122, 72, 99, 82, 127, 12}},
    {"(7) Chorus 7", 7, {92, 31, 0, 0, 0, 55, 122, 72, 99, 82, 127, 12}},
    {"(8) Super Chorus 2", 8, {92, 64, 127, 0, 0, 55, 122, 72, 99, 82, 127, 9}},
    {"(9) Rotary II (set wet/dry mix)", 9, {127, 0, 0, 123, 93, 64, 99, 67, 85, 43, 101, 9}},
    {"(10)Chorus3", 10, {92, 31, 0, 0, 0, 55, 122, 72, 99, 82, 127, 12}},
    {"(11)Chorus4", 11, {92, 31, 0, 0, 0, 55, 122, 72, 99, 82, 127, 12}},
    {"(12)Slap Flange", 12, {110, 30, 90, 0, 0, 55, 90, 72, 80, 82, 127, 27}},
    {"(13) Stereo Chorus (mix wet/dry)", 13, {110, 0, 64, 0, 0, 55, 122, 100, 99, 82, 105, 15}},
    {"(14) Unknown", 14, {118, 99, 0, 0, 0, 63, 76, 59, 65, 64, 44, 13}},
    {"(15) Unknown", 15, {108, 0, 0, 123, 93, 64, 76, 61, 65, 43, 12, 0}},
};

// Repeats the sixteen presets through the table, names included, so row 17 is another "(1) Super
// Chorus".
constexpr RowTable buildChorusRows()
{
    RowTable t{};
    for (unsigned r = 0; r < kRowCount; ++r)
        t[r] = modRow(kChorusRowValues[r % 16]);
    return t;
}

// Tap delay row: wet level, mode, contour (high, mid, low, crossover), depth, speed and
// per tap length/feedback/tone/pan/level.
struct TapRowValues {
    const char* name;
    // Mode comes before wet level in the initialisers, whereas tapRow stores wet in slot 0 and
    // mode in slot 3. Swapping two columns here would still compile.
    std::uint8_t mode, wet, high, mid, low, crossover, depth, speed;
    std::uint8_t tap[4][5];
};

// Taps 1 to 3 take five slots each from 13 on, so the pan of tap 2 is at 13 + 5 + 3 = 21. Tap 4
// has its first four fields in slots 28-31 and its level apart in slot 6. Slots 1, 2, 4 and 5 stay
// zero.
constexpr KxEffectRow tapRow(const TapRowValues& d)
{
    KxEffectRow r = makeRow(d.name, 0);
    r.values[0] = d.wet;       // byte 40: register 652
    r.values[3] = d.mode;      // byte 43: register 612
    r.values[6] = d.tap[3][4]; // byte 46: tap 4 level
    r.values[7] = d.high;
    r.values[8] = d.mid;
    r.values[9] = d.low;
    r.values[10] = d.crossover;
    r.values[11] = d.depth;
    r.values[12] = d.speed;
    for (unsigned t = 0; t < 3; ++t)
        for (unsigned f = 0; f < 5; ++f)
            r.values[13 + 5 * t + f] = d.tap[t][f];
    for (unsigned f = 0; f < 4; ++f)
        r.values[28 + f] = d.tap[3][f];
    return r;
}

// Taps are muted by level, the fifth number of each group: row 3 leaves only tap 1 with a nonzero
// level.
constexpr TapRowValues kTapRowValues[7] = {
    {"(0)   Default Patch", 96, 100, 122, 100, 99, 82, 127, 27,
     {{0, 16, 127, 16, 127}, {0, 0, 127, 127, 127}, {80, 0, 64, 0, 127}, {40, 15, 60, 127, 127}}},
    {"(1) Multi Tap Delay + Auto Pan", 96, 100, 122, 100, 99, 82, 127, 27,
     {{0, 16, 127, 16, 127}, {0, 0, 127, 127, 127}, {80, 0, 64, 0, 127}, {40, 15, 60, 127, 127}}},
    {"(2) Multi Tap 2 + Auto Pan", 96, 100, 122, 100, 99, 82, 127, 75,
     {{0, 0, 127, 0, 127}, {40, 22, 127, 127, 99}, {82, 20, 84, 0, 68}, {19, 127, 127, 127, 41}}},
    {"(3) Auto Pan (single)", 96, 127, 122, 100, 99, 82, 127, 44,
     {{0, 16, 127, 16, 127}, {0, 0, 127, 127, 0}, {80, 0, 64, 0, 0}, {40, 15, 60, 127, 0}}},
    {"(4) Auto Pan (LR double reverse)", 96, 100, 122, 100, 99, 82, 127, 13,
     {{0, 0, 127, 16, 127}, {0, 0, 127, 127, 127}, {80, 0, 64, 0, 0}, {40, 15, 60, 127, 0}}},
    {"(5) Tight Stereo Slaps", 96, 110, 122, 100, 99, 82, 127, 76,
     {{0, 16, 127, 16, 127}, {72, 127, 10, 127, 100}, {72, 0, 64, 0, 127}, {36, 15, 60, 127, 127}}},
    {"(6) LR Opposite Autopan+slaps", 96, 100, 122, 100, 99, 82, 127, 27,
     {{0, 0, 127, 16, 127}, {0, 0, 127, 127, 127}, {80, 35, 48, 127, 127}, {40, 7, 68, 0, 127}}},
};

constexpr RowTable buildTapDelayRows()
{
    RowTable t{};
    for (unsigned r = 0; r < 7; ++r)
        t[r] = tapRow(kTapRowValues[r]);
    // Remaining rows take their values from row 0 and differ from it only in the name.
    for (unsigned r = 7; r < kRowCount; ++r) {
        TapRowValues d = kTapRowValues[0];
        // "(n)" padded with blanks to six characters, then "Default Patch".
        char name[24] = {};
        // Row 7 becomes "(7)" with three blanks and row 12 "(12)" with two, so the text starts at
        // the same column. Two digits suffice for row numbers below 100. The result is 19
        // characters, and the zeroed array supplies the terminator that makeRow looks for.
        unsigned i = 0;
        name[i++] = '(';
        if (r >= 10)
            name[i++] = static_cast<char>('0' + r / 10);
        name[i++] = static_cast<char>('0' + r % 10);
        name[i++] = ')';
        while (i < 6)
            name[i++] = ' ';
        const char* tail = "Default Patch";
        for (unsigned k = 0; tail[k] != '\0'; ++k)
            name[i++] = tail[k];
        // Points at an array that lives for this pass only, which is enough because makeRow copies
        // the characters.
        d.name = name;
        t[r] = tapRow(d);
    }
    return t;
}

// ---- reverb room models ----------------------------------------------------------------

struct RoomDesign {
    // Shifts and the curve are packed into 4 bits and the low and high bounds into 7; buildRoom
    // cuts off higher bits without notice.
    unsigned inputShift = 3, lpShift = 4, roomLo = 55, roomHi = 96, curve = 4;
    unsigned modMode = 0, decayLo = 55, decayHi = 127;
    unsigned preDelay = 0;  // samples
    unsigned len[10] = {691, 1240, 389, 35, 3465, 1359, 9946, 5606, 8008, 3937};
    int g[10][2] = {{17680, 18720}, {21580, 23920}, {16900, 17680}, {0, 0},          {21935, 21935},
                    {-18566, -18566}, {18141, 18141}, {19080, 19080}, {26478, 22631}, {11660, 11660}};
    // A larger shift makes a tap weaker. The first entry belongs to T1, and sized() and echoes()
    // set it along with the first tap offset.
    unsigned tapShift[4] = {6, 9, 1, 4};
    int wet = 17416, dry = 0;
    unsigned tapSamples[4] = {2560, 476, 1152, 64};  // T1, T2, T3, T5
    unsigned outShift[4] = {0, 0, 0, 0};             // stage 8, T2, T3, T5
    int contour[3] = {8600, 5000, 3600};             // high, low, mid
    // Must stay below 1024 samples, because modFxLoad masks echo positions to that range; the
    // largest used is 1020.
    unsigned echo[3] = {76, 382, 382};
    unsigned depth[2] = {0x100000, 0x100000};
    unsigned step[2] = {124240, 124240};
    unsigned damp[10] = {1, 0, 1, 0, 0, 8, 1, 1, 2, 1};
};

// Takes a byte offset into the parameter block, which must be a multiple of 4: the division would
// silently round another value down to the word before it.
constexpr void put(ModelRecord& m, unsigned byteOffset, std::uint32_t v)
{
    m[byteOffset / 4] = v;
}

constexpr ModelRecord buildRoom(const RoomDesign& d)
{
    ModelRecord m{};
    // The default design packs to 0x04603743: shifts 3 and 4 in the low byte, then 55, 96 and
    // curve 4, one byte each.
    put(m, 4, (d.inputShift & 15) | (d.lpShift & 15) << 4 | (d.roomLo & 127) << 8 | (d.roomHi & 127) << 16 |
                  (d.curve & 15) << 24);
    put(m, 8, (d.modMode & 3) | (d.decayLo & 127) << 8 | (d.decayHi & 127) << 16);
    // Fills only the low half, the write position; the read position in the high half starts at 0,
    // so the distance between them is the pre-delay.
    put(m, 12, (d.preDelay * 4) & 0xFFFC);
    for (unsigned k = 0; k < 10; ++k) {
        put(m, 16 + 4 * k, d.len[k] * 4);
        put(m, 56 + 4 * k, 0);
        const KxFxStageGains g = packGains(d.g[k][0], d.g[k][1]);
        put(m, 96 + 16 * k, g.g0High);
        put(m, 100 + 16 * k, g.g1High);
        put(m, 104 + 16 * k, g.g0Low);
        put(m, 108 + 16 * k, g.g1Low);
        put(m, 396 + 8 * k, d.damp[k]);
    }
    for (unsigned k = 0; k < 4; ++k) {
        put(m, 256 + 4 * k, d.tapShift[k]);
        put(m, 280 + 8 * k, d.tapSamples[k] * 4);
        put(m, 284 + 8 * k, d.outShift[k]);
    }
    put(m, 272, static_cast<std::uint32_t>(d.wet));
    put(m, 276, static_cast<std::uint32_t>(d.dry));
    for (unsigned k = 0; k < 3; ++k) {
        // Contour gains occupy the upper 16 bits, matching the 0x7FFF0000 ceiling applied on load.
        // The order is high, low, mid.
        put(m, 312 + 4 * k, static_cast<std::uint32_t>(d.contour[k]) << 16);
        // Sets just the write position of each echo buffer; the read position keeps its initial 0,
        // which makes the distance the echo length.
        put(m, 324 + 8 * k, d.echo[k] * 4);
    }
    for (unsigned k = 0; k < 2; ++k) {
        put(m, 348 + 20 * k, d.depth[k]);
        put(m, 352 + 20 * k, d.step[k]);
    }
    put(m, 388, 0);
    put(m, 392, 0xFFFFFFFFu);
    return m;
}

// Age in samples of the line-4 sample that tap T1 reads (the tap runs ahead of the read
// index and so reads the ring's older end).
constexpr unsigned t1Offset(unsigned line4, unsigned age)
{
    return (line4 + 16384 - age) % 16384;
}

// Scales the tank (lines 5-10) and the diffusers (lines 1-4) by per-mille factors, keeping
// every length odd so that no two lines share a period. Smaller rooms also get a shorter T1
// recirculation (and the smallest a weaker one), so that the tank sets their decay.
constexpr RoomDesign sized(RoomDesign d, unsigned tank, unsigned diff)
{
    // Setting the lowest bit adds at most one sample: 1240 at 900 per mille is 1116 and becomes
    // 1117, while 691 gives 621 and stays.
    for (unsigned k = 0; k < 10; ++k) {
        const unsigned f = k < 4 ? diff : tank;
        d.len[k] = (d.len[k] * f / 1000) | 1;
    }
    d.tapSamples[0] = t1Offset(d.len[3], tank < 1000 ? 13859 * tank / 1000 : 13859);
    if (tank < 700)
        d.tapShift[0] = 7;
    return d;
}

// Scales the recirculating gains of the tank stages (the decay) by a per-mille factor.
constexpr RoomDesign tankGains(RoomDesign d, unsigned permille)
{
    for (unsigned k = 4; k < 10; ++k)
        for (unsigned j = 0; j < 2; ++j)
            d.g[k][j] = d.g[k][j] * static_cast<int>(permille) / 1000;
    return d;
}

constexpr RoomDesign withDamping(RoomDesign d, std::initializer_list<unsigned> damp)
{
    unsigned k = 0;
    for (unsigned v : damp)
        d.damp[k++] = v;
    return d;
}

// The two modes use very different step sizes: mode 1 designs pass steps below 6000, mode 2
// designs steps above 67000. Changing the mode alone would give an unsuitable speed. The second
// depth is half the first in each design here.
constexpr RoomDesign modulated(RoomDesign d, unsigned mode, unsigned depth1, unsigned step1, unsigned depth2,
                               unsigned step2)
{
    d.modMode = mode;
    d.depth[0] = depth1;
    d.step[0] = step1;
    d.depth[1] = depth2;
    d.step[1] = step2;
    return d;
}

// Echo rooms: T1 reads the oldest part of line 4 (the long echo) through the echo buffers.
constexpr RoomDesign echoes(RoomDesign d, unsigned a, unsigned b, unsigned c, unsigned t1Shift)
{
    d.tapSamples[0] = t1Offset(d.len[3], 13859);
    d.echo[0] = a;
    d.echo[1] = b;
    d.echo[2] = c;
    d.tapShift[0] = t1Shift;
    return d;
}

// Plates: denser diffusers (gains raised by an eighth), bright damping.
constexpr RoomDesign plate(unsigned tank, unsigned curve)
{
    RoomDesign d = sized(RoomDesign{}, tank, 1150);
    for (unsigned k = 0; k < 3; ++k)
        for (unsigned j = 0; j < 2; ++j)
            d.g[k][j] = d.g[k][j] * 9 / 8;
    d.curve = curve;
    return withDamping(d, {0, 0, 0, 0, 0, 6, 0, 1, 1, 0});
}

// Chambers: small tanks, darker damping.
constexpr RoomDesign chamber(unsigned tank, unsigned diff, unsigned curve)
{
    // With tanks of 300 to 460 per mille, sized() also applies its weaker T1 shift of 7 to each
    // chamber.
    RoomDesign d = withDamping(sized(RoomDesign{}, tank, diff), {2, 1, 2, 1, 1, 6, 2, 2, 3, 2});
    d.curve = curve;
    return d;
}

// The case number is the model number a row refers to, so cases cannot be renumbered without the
// rows. Model 0 takes the default branch and returns the base design unscaled.
constexpr RoomDesign roomDesign(unsigned model)
{
    const RoomDesign base{};
    switch (model) {
    case 1: {
        RoomDesign d = sized(base, 1100, 1050);
        d.roomLo = 60;
        d.roomHi = 100;
        d.damp[5] = 7;
        return d;
    }
    case 2: return sized(base, 780, 900);
    case 3: {
        RoomDesign d = sized(base, 560, 800);
        d.curve = 0;
        return d;
    }
    case 4: {
        RoomDesign d = withDamping(sized(base, 900, 1000), {0, 0, 0, 0, 0, 10, 0, 0, 1, 0});
        d.curve = 5;
        d.contour[0] = 10000;
        return d;
    }
    case 5: return modulated(sized(base, 780, 900), 1, 0x400000, 2224, 0x200000, 1280);
    case 6: return modulated(sized(base, 560, 800), 2, 0x80000, 112100, 0x40000, 136676);
    case 7: return echoes(modulated(tankGains(sized(base, 500, 900), 600), 1, 0x400000, 1664, 0x200000, 720),
                          600, 900, 1000, 3);
    case 8: return echoes(modulated(tankGains(sized(base, 450, 900), 700), 2, 0x100000, 156940, 0x80000, 181516),
                          250, 500, 750, 4);
    case 9: return plate(950, 3);
    case 10: return plate(750, 3);
    case 11: return plate(520, 3);
    case 12: {
        // The outer call replaces the damping that plate() has just set, while its lengths and
        // raised gains remain.
        RoomDesign d = withDamping(plate(750, 5), {0, 0, 0, 0, 0, 12, 0, 0, 0, 0});
        d.contour[0] = 10300;
        return d;
    }
    case 13: return echoes(modulated(plate(650, 3), 1, 0x400000, 5344, 0x200000, 4480), 120, 250, 380, 6);
    case 14: return modulated(plate(820, 3), 2, 0x100000, 156940, 0x80000, 181516);
    case 15: {
        RoomDesign d = echoes(tankGains(sized(base, 400, 1000), 500), 1000, 1010, 1020, 3);
        for (unsigned k = 0; k < 4; ++k)
            d.g[k][0] = d.g[k][1] = 0;
        return d;
    }
    case 16: return echoes(modulated(tankGains(sized(base, 500, 900), 700), 2, 0x100000, 156940, 0x80000, 181516),
                           333, 666, 999, 4);
    case 17: return chamber(420, 700, 0);
    case 18: return chamber(380, 650, 1);
    case 19: return chamber(340, 600, 2);
    case 20: return chamber(460, 750, 4);
    case 21: return chamber(300, 550, 3);
    case 22: {
        RoomDesign d = sized(base, 1100, 1300);
        d.curve = 6;
        d.roomHi = 127;
        d.decayLo = 40;
        return d;
    }
    case 23: return echoes(modulated(tankGains(sized(base, 500, 900), 600), 1, 0x400000, 2304, 0x200000, 1440),
                           450, 700, 900, 3);
    case 24: return echoes(modulated(tankGains(sized(base, 600, 900), 700), 2, 0x100000, 156940, 0x80000, 181516),
                           180, 360, 540, 4);
    case 25: {
        RoomDesign d = base;
        const unsigned tank[6] = {5606, 9946, 3465, 8008, 1359, 3937};
        for (unsigned k = 0; k < 6; ++k)
            d.len[4 + k] = tank[k];
        return modulated(d, 2, 0x40000, 67260, 0x20000, 91836);
    }
    default: return base;
    }
}

constexpr std::array<ModelRecord, kReverbModelCount> buildReverbModels()
{
    std::array<ModelRecord, kReverbModelCount> t{};
    // The array index is the model number, so adding a model means raising kReverbModelCount and
    // giving it a case in roomDesign; without a case it would silently be the base room.
    for (unsigned m = 0; m < kReverbModelCount; ++m)
        t[m] = buildRoom(roomDesign(m));
    return t;
}

// ---- chorus models ---------------------------------------------------------------------

struct ChorusDesign {
    // Shares the reverb's record but gives some words another content: size bounds sit where the
    // room bounds were, feedback bounds replace the decay bounds, and a step takes the place of
    // the pre-delay.
    unsigned inputShift = 4, lpShift = 7, sizeLo = 86, sizeHi = 127;
    unsigned mode = 2, fbLo = 28, fbHi = 101, depthScale = 0;
    unsigned stepTarget1 = 145730;
    // Entries 5 and 6 never reach the record, since buildChorus overwrites their words with q and
    // p.
    unsigned len[10] = {368, 448, 432, 432, 222, 0, 0, 0, 148, 444};
    int q = 0, p = 0;  // bytes
    int g[10][2] = {{-27944, 0}, {7112, 0}, {0, 0},           {1524, 2032},  {4200, 7200},
                    {0, 0},      {0, 0},    {20700, -27436}, {10500, 20400}, {3300, 6000}};
    unsigned t2Shift = 9, mShift = 4;
    int wet = 15441, dry = 3000;
    // This offset is already in bytes, unlike the reverb's tapSamples: 1904 bytes are 476 samples.
    unsigned t2Offset = 1904, t2OutShift = 15, stage8OutShift = 0;
    int contour[3] = {28144, 15180, 15441};
    unsigned depth[2] = {12713984, 6356992};
    unsigned step[2] = {146106, 170682};
    unsigned damp[10] = {1, 0, 1, 0, 0, 31, 4, 31, 2, 0};
};

constexpr ModelRecord buildChorus(const ChorusDesign& d)
{
    ModelRecord m{};
    // The curve field is fixed at 4 for the chorus. The base design packs to 0x047F5674.
    put(m, 4, (d.inputShift & 15) | (d.lpShift & 15) << 4 | (d.sizeLo & 127) << 8 | (d.sizeHi & 127) << 16 | 4u << 24);
    put(m, 8, (d.mode & 3) | (d.fbLo & 127) << 8 | (d.fbHi & 127) << 16 | (d.depthScale & 127) << 24);
    put(m, 12, d.stepTarget1);
    for (unsigned k = 0; k < 10; ++k) {
        put(m, 16 + 4 * k, d.len[k] * 4);
        put(m, 56 + 4 * k, 0);
        const KxFxStageGains g = packGains(d.g[k][0], d.g[k][1]);
        put(m, 96 + 16 * k, g.g0High);
        put(m, 100 + 16 * k, g.g1High);
        put(m, 104 + 16 * k, g.g0Low);
        put(m, 108 + 16 * k, g.g1Low);
        put(m, 396 + 8 * k, d.damp[k]);
    }
    put(m, 36, static_cast<std::uint32_t>(d.q));
    put(m, 40, static_cast<std::uint32_t>(d.p));
    // Only the second and fourth tap shifts are set, and the words left out stay zero from the
    // initialiser, as do the echo positions.
    put(m, 260, d.t2Shift);
    put(m, 268, d.mShift);
    put(m, 272, static_cast<std::uint32_t>(d.wet));
    put(m, 276, static_cast<std::uint32_t>(d.dry));
    put(m, 284, d.stage8OutShift);
    put(m, 288, d.t2Offset);
    put(m, 292, d.t2OutShift);
    for (unsigned k = 0; k < 3; ++k)
        put(m, 312 + 4 * k, static_cast<std::uint32_t>(d.contour[k]) << 16);
    for (unsigned k = 0; k < 2; ++k) {
        put(m, 348 + 20 * k, d.depth[k]);
        put(m, 352 + 20 * k, d.step[k]);
    }
    put(m, 388, 0);
    put(m, 392, 0xFFFFFFFFu);
    return m;
}

constexpr ChorusDesign chorusLengths(ChorusDesign d, std::initializer_list<unsigned> lens)
{
    const unsigned lines[8] = {0, 1, 2, 3, 4, 7, 8, 9};
    unsigned k = 0;
    for (unsigned v : lens)
        d.len[lines[k++]] = v;
    return d;
}

// Phasers: short all-pass diffusers (equal gains) ahead of the modulated reads.
constexpr ChorusDesign phaser(std::initializer_list<unsigned> lens, int g)
{
    ChorusDesign d = chorusLengths(ChorusDesign{}, lens);
    // The sign alternates from line to line, so with 19660, about 0.6, the four lines get plus,
    // minus, plus, minus.
    for (unsigned k = 0; k < 4; ++k)
        d.g[k][0] = d.g[k][1] = (k & 1) ? -g : g;
    d.fbHi = 110;
    return d;
}

// Rotary speaker: speed law 1 (slow rotor), short lines, scaled depth.
constexpr ChorusDesign rotary(unsigned scale, std::initializer_list<unsigned> lens)
{
    ChorusDesign d = chorusLengths(ChorusDesign{}, lens);
    d.mode = 1;
    d.depthScale = scale;
    // The first oscillator's step is given the same number as the step target, as in the other
    // mode 1 chorus designs. Change both together.
    d.stepTarget1 = 2144;
    d.step[0] = 2144;
    d.step[1] = 1200;
    d.depth[0] = 0x1000000;
    d.depth[1] = 0x800000;
    return d;
}

// Cases match the model numbers in the chorus rows, and model 0 uses the base design through the
// default branch. Lengths are given through chorusLengths() so that the two reserved entries are
// not filled by mistake.
constexpr ChorusDesign chorusDesign(unsigned model)
{
    const ChorusDesign base{};
    switch (model) {
    case 1: {
        ChorusDesign d = base;
        d.mode = 1;
        d.stepTarget1 = 1744;
        d.step[0] = 1744;
        d.step[1] = 800;
        return d;
    }
    case 2: return phaser({3, 5, 7, 11, 222, 0, 148, 444}, 19660);
    case 3: return phaser({13, 17, 19, 23, 190, 0, 128, 400}, 22937);
    case 4:
    case 12: {
        ChorusDesign d = base;
        // Negative byte offsets, equal to -6921 and -2596 samples. Both feedback bounds are zero,
        // so the range between them is empty.
        d.q = -27684;
        d.p = -10384;
        d.fbLo = 0;
        d.fbHi = 0;
        return d;
    }
    case 5: return rotary(40, {40, 52, 64, 76, 30, 0, 24, 36});
    case 6: return chorusLengths(base, {331, 419, 401, 457, 241, 0, 131, 467});
    case 7: {
        ChorusDesign d = chorusLengths(base, {389, 467, 443, 421, 199, 0, 163, 421});
        d.mode = 1;
        d.stepTarget1 = 1904;
        d.step[0] = 1904;
        d.step[1] = 1040;
        return d;
    }
    case 8: return chorusLengths(base, {512, 604, 588, 596, 300, 0, 208, 620});
    case 9: return rotary(56, {32, 44, 56, 68, 26, 0, 20, 30});
    case 10: return chorusLengths(base, {307, 389, 373, 409, 211, 0, 139, 433});
    case 11: {
        ChorusDesign d = chorusLengths(base, {353, 431, 457, 467, 233, 0, 157, 457});
        // Applied on top of the base's mode 2, whereas the rotary designs combine their depth
        // scale with mode 1.
        d.depthScale = 96;
        return d;
    }
    case 13: return chorusLengths(base, {361, 439, 425, 443, 215, 0, 151, 439});
    case 14: {
        ChorusDesign d = chorusLengths(base, {500, 700, 900, 1100, 400, 0, 300, 600});
        d.mode = 1;
        d.stepTarget1 = 1984;
        d.step[0] = 1984;
        d.step[1] = 1040;
        return d;
    }
    case 15: return chorusLengths(base, {250, 330, 410, 490, 160, 0, 90, 380});
    default: return base;
    }
}

constexpr std::array<ModelRecord, kChorusModelCount> buildChorusModels()
{
    std::array<ModelRecord, kChorusModelCount> t{};
    for (unsigned m = 0; m < kChorusModelCount; ++m)
        t[m] = buildChorus(chorusDesign(m));
    return t;
}

// ---- tap delay and EQ ------------------------------------------------------------------

constexpr ModelRecord buildTapDelayModel()
{
    // Bytes 96-143 are laid out differently here: four pairs of words followed by one word per
    // tap, where reverb and chorus records keep stage gains. Levels and contour share the usual
    // offsets and the chorus's base values.
    ModelRecord m{};
    put(m, 4, 4u | 7u << 4);
    put(m, 8, kModeModulation2);
    put(m, 12, 145730);
    for (unsigned k = 0; k < 4; ++k) {
        put(m, 96 + 8 * k, 16384);
        put(m, 100 + 8 * k, 16384);
        put(m, 128 + 4 * k, 52920);
    }
    put(m, 272, 15441);
    put(m, 276, 3000);
    put(m, 312, 28144u << 16);
    put(m, 316, 15180u << 16);
    put(m, 320, 15441u << 16);
    put(m, 328, 3584);
    put(m, 336, 3584);
    put(m, 340, 1);
    return m;
}

// Repeats the level, contour and shift defaults of RoomDesign, so a change there needs the same
// change here. Words not set are zero, and eqDefaultsLoad copies them too, which clears the
// remaining state.
constexpr ModelRecord buildContourEqDefaults()
{
    ModelRecord m{};
    put(m, 4, 3u | 4u << 4);
    put(m, 272, 17416);
    put(m, 276, 0);
    put(m, 312, 8600u << 16);
    put(m, 316, 5000u << 16);
    put(m, 320, 3600u << 16);
    return m;
}

}  // namespace

// Compile-time copies that the assertions below can read. As the initialisers are constant
// expressions, the public tables made from them are ready before any dynamic initialisation runs.
constexpr std::array<ModelRecord, kReverbModelCount> kReverbModelsC = buildReverbModels();
constexpr std::array<ModelRecord, kChorusModelCount> kChorusModelsC = buildChorusModels();
constexpr RowTable kReverbRowsC = buildReverbRows();
constexpr RowTable kChorusRowsC = buildChorusRows();
constexpr RowTable kTapDelayRowsC = buildTapDelayRows();

const std::array<ModelRecord, kReverbModelCount> kReverbModels = kReverbModelsC;
const std::array<ModelRecord, kChorusModelCount> kChorusModels = kChorusModelsC;
const ModelRecord kTapDelayModel = buildTapDelayModel();
const ModelRecord kContourEqDefaults = buildContourEqDefaults();
const RowTable kReverbRows = kReverbRowsC;
const RowTable kChorusRows = kChorusRowsC;
const RowTable kTapDelayRows = kTapDelayRowsC;

// Model 0 of the reverb is the reference record of the hall models.
static_assert(modelLineLength(kReverbModelsC[0], 7) == 9946);
static_assert(modelG0(kReverbModelsC[0], 6) == -18566);
static_assert(modelLineLength(kChorusModelsC[0], 10) == 444);
static_assert(modelG1(kChorusModelsC[0], 8) == -27436);

}  // namespace orbi::kxfx
