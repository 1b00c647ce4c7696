/*
 * Turns the 0 to 99 settings of a sampler program and one of its keygroups into the 32-bit words
 * of an articulation record, then into bytes. BuildArticulation reads the raw settings, sends them
 * through lookup tables, scale factors and piecewise linear curves to get seconds, percentages or
 * codes, and packs these as fixed-point numbers or bit fields. ArticulationBytes then lays the
 * finished words out in a fixed byte order. No function keeps state, so the result depends on the
 * source alone.
 */
#include "plugins/converters/smpconv/akai_articulation.h"

#include <algorithm>
#include <cmath>

#include "plugins/converters/smpconv/akai_reader.h"

namespace orbi::smpconv {

// Seconds, longest first, so attack settings are looked up from the far end: setting 0 reads the
// last entry, 0, and setting 99 reads 16.5.
const std::array<double, kAkaiTableSize> kAttackTable = {
    16.5,  16.5,  16.5,  16.5,  16.5,  16.5,  8.25,  8.25,  8.25,  8.25,  8.25,  5.5,   5.5,   5.5,   4.12,
    4.12,  3.3,   3.3,   2.75,  2.75,  2.35,  2.06,  2.06,  1.83,  1.65,  1.497, 1.266, 1.176, 1.099, 0.97,
    0.868, 0.786, 0.716, 0.658, 0.59,  0.533, 0.485, 0.448, 0.404, 0.367, 0.331, 0.301, 0.272, 0.247, 0.223,
    0.202, 0.181, 0.165, 0.152, 0.136, 0.124, 0.113, 0.102, 0.093, 0.084, 0.076, 0.069, 0.064, 0.057, 0.051,
    0.047, 0.043, 0.039, 0.035, 0.032, 0.029, 0.027, 0.024, 0.023, 0.019, 0.018, 0.017, 0.015, 0.013, 0.012,
    0.011, 0.011, 0.01,  0.009, 0.008, 0.008, 0.008, 0.007, 0.007, 0.007, 0.006, 0.006, 0.006, 0.005, 0.005,
    0.005, 0.004, 0.004, 0.003, 0.003, 0.002, 0.002, 0.001, 0.001, 0};

// Seconds, rising with the setting; decay and release both read it directly, before DecayScale
// shortens the result.
const std::array<double, kAkaiTableSize> kDecayTable = {
    0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008, 0.009, 0.01,  0.011, 0.012, 0.013, 0.014, 0.015,
    0.016, 0.017, 0.018, 0.019, 0.021, 0.023, 0.026, 0.029, 0.032, 0.034, 0.038, 0.043, 0.045, 0.05,  0.057,
    0.061, 0.069, 0.075, 0.082, 0.094, 0.1,   0.109, 0.12,  0.134, 0.148, 0.164, 0.18,  0.198, 0.218, 0.241,
    0.264, 0.293, 0.325, 0.357, 0.393, 0.431, 0.479, 0.527, 0.578, 0.642, 0.712, 0.786, 0.861, 0.957, 1.054,
    1.169, 1.284, 1.422, 1.549, 1.697, 1.881, 2.103, 2.287, 2.505, 2.768, 3.097, 3.508, 3.758, 4.046, 4.781,
    5.26,  5.843, 6.575, 6.575, 7.51,  8.76,  8.76,  10.5,  10.5,  13,    13,    17,    17,    17,    26,
    26,    26,    26,    26,    52,    52,    52,    52,    52,    52};

// Percent, falling, and read from the far end like the attack table: setting 99 gives 100, setting
// 0 gives 0.
const std::array<double, kAkaiTableSize> kSustainTable = {
    100,    94.738, 87.26,  82.66,  76.152, 72.132, 66.433, 62.872, 57.943, 53.395, 50.526, 46.575, 44.108,
    40.603, 38.465, 35.445, 33.571, 30.953, 29.33,  27.007, 24.899, 23.558, 21.662, 20.602, 18.928, 17.945,
    16.548, 15.669, 14.466, 13.263, 12.575, 11.588, 10.996, 10.165, 9.576,  8.828,  8.313,  7.685,  7.274,
    6.755,  6.145,  5.885,  5.392,  5.115,  4.747,  4.5,    4.128,  3.877,  3.57,   3.332,  3.155,  2.891,
    2.718,  2.488,  2.393,  2.181,  2.06,   1.952,  1.865,  1.618,  1.528,  1.476,  1.389,  1.281,  1.189,
    1.129,  1.03,   0.987,  0.9,    0.809,  0.75,   0.701,  0.692,  0.671,  0.588,  0.558,  0.498,  0.45,
    0.437,  0.427,  0.415,  0.402,  0.385,  0.35,   0.324,  0.303,  0.286,  0.268,  0.251,  0.229,  0.209,
    0.185,  0.165,  0.138,  0.117,  0.095,  0.086,  0.07,   0,      0};

namespace {

// Drops the fraction toward zero and saturates at the 32-bit limits, since casting an out-of-range
// double is undefined.
std::int32_t Truncated(double v)
{
    // The negated comparison also catches NaN, which ends up as INT32_MIN.
    if (!(v > -2147483648.0))
        return INT32_MIN;
    if (!(v < 2147483647.0))
        return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

// Band b of a value: 0 for a <= 10, 1 for 11..20, ... 9 for 91..99; -1 from 100 up.
int Band(int a)
{
    if (a >= 100)
        return -1;
    if (a <= 10)
        return 0;
    // The minus one keeps round tens in the lower band: 20 gives 1, 21 gives 2.
    return (a - 1) / 10;
}

// The curves as {start value, slope per step from the band's start} per band; band 0 is
// slope x a from 0 (or a constant).
struct Piece {
    double base;
    double slope;
};
double Piecewise(const Piece (&bands)[10], int a)
{
    const int b = Band(a);
    if (b < 0)
        return 0;
    // Negative settings count as 0 here, because Band puts them in band 0 too.
    if (b == 0)
        return bands[0].base + bands[0].slope * std::max(a, 0);
    // Steps count from 10 * b, so the base is the value at the previous band's last setting. LFO
    // rate at 15: band 1, 1.1 + 0.07 * 5 = 1.45.
    return bands[b].base + bands[b].slope * (a - 10 * b);
}

constexpr Piece kLfoRate[10] = {{0, 0.11},   {1.1, 0.07},  {1.8, 0.08},   {2.6, 0.08},  {3.4, 0.075},
                                {4.15, 0.075}, {4.9, 0.085}, {5.75, 0.075}, {6.5, 0.065}, {7.15, 0.06}};
constexpr Piece kLfoDepth[10] = {{0, 4},     {40, 3},     {70, 5},   {120, 3},   {150, 2.5},
                                 {175, 2.5}, {200, 5.5},  {255, 2},  {275, 2.5}, {300, 2.5}};
// The first five bands are flat steps; from 51 up each band starts where the one before ended.
constexpr Piece kCutoff[10] = {{2, 0},    {3, 0},     {4, 0},    {10, 0},   {15, 0},
                               {15, 1.5}, {30, 3},    {60, 2},   {80, 3},   {110, 1.7}};
constexpr Piece kFilterSustain[10] = {{2, 0},    {3, 0},    {4, 0},     {10, 0}, {15, 0},
                                      {15, 1.5}, {30, 2},   {50, 2.5},  {75, 1}, {85, 1.5}};

std::uint32_t Word(std::int32_t v) { return static_cast<std::uint32_t>(v); }

}  // namespace

// 78643200 is 1200 * 65536: 1200 units per doubling, in 16.16 fixed point. One second gives 0, two
// seconds 78643200, half a second -78643200. Zero has no logarithm and gets its own constant.
std::int32_t ToTimeCents(double seconds)
{
    if (seconds <= 0)
        return kTimeCentsOfZero;
    return Truncated(78643200.0 * std::log2(seconds));
}

// Tenths of a percent in 16.16 fixed point: 100 becomes 1000 * 65536 = 65536000.
std::int32_t ToPercentUnits(double percent) { return Truncated(percent * 655360.0); }

std::int32_t ToFixed16(double value) { return Truncated(value * 65536.0); }

double LfoRateCurve(int a)
{
    // Must come before the 0.1 floor, which would otherwise turn the out-of-range 0 into 0.1.
    if (a >= 100)
        return 0;
    return std::max(0.1, Piecewise(kLfoRate, a));
}

double LfoDepthCurve(int a) { return Piecewise(kLfoDepth, a); }

// The fraction is dropped: 51 gives 16.5 and so 16, and 99 gives 125.3 and so 125, which still
// fits in seven bits.
int CutoffCurve(int a) { return static_cast<int>(Piecewise(kCutoff, a)); }

double FilterSustainCurve(int a, double x)
{
    if (a >= 100)
        return 0;
    // The curve value and x can pass 100 together: a = 75 gives 62.5, and with x = 50 the sum
    // 112.5 is cut to 100.
    return std::min(100.0, Piecewise(kFilterSustain, a) + x);
}

// Full length up to 65, then 0.018 less per step until 80, where it stays at 0.73.
double AttackScale(int a) { return a <= 65 ? 1.0 : 1.0 - 0.018 * std::min(a - 65, 15); }

// The segments meet at their ends (0.4 at 40, 0.48 at 50, 0.64 at 60, 0.72 at 70), so neighbouring
// settings never jump. Setting 55 gives 0.56.
double DecayScale(int a)
{
    if (a <= 40)
        return 0.4;
    if (a <= 50)
        return 0.4 + 0.008 * (a - 40);
    if (a <= 60)
        return 0.48 + 0.016 * (a - 50);
    if (a <= 70)
        return 0.64 + 0.008 * (a - 60);
    return 0.72;
}

DWORD VelocityCurveCode(int v)
{
    if (v < 6)
        return 0x909;
    if (v <= 9)
        return 0x807;
    if (v <= 19)
        return 0x703;
    if (v <= 39)
        return 0x702;
    if (v <= 50)
        return 0x601;
    return static_cast<DWORD>(v);  // stored as it is
}

// Magnitude 0 to 63 in the low six bits, with 64 added for negative pans: 10 gives 13, -10 gives
// 77, -50 gives 127.
DWORD PanCode(int pan)
{
    const int p = std::clamp(pan, -50, 50);
    if (p >= 0)
        return static_cast<DWORD>(p * 1.26 + 0.5);
    return static_cast<DWORD>(-p * 1.26 + 0.5) + 64;
}

// The keygroup and program pointers must be valid and the zone must exist in the keygroup, as they
// are used unchecked.
ArticulationWords BuildArticulation(const ArticulationSource& s)
{
    using namespace akai;
    const BYTE* kg = s.keygroup;
    const BYTE* zone = kg + kKgZones + s.zone * kZoneBytes;
    const auto attack = [](int a) {
        const unsigned i = AkaiIndex(a);
        return ToTimeCents(kAttackTable[99 - i] * AttackScale(static_cast<int>(i)));
    };
    const auto decay = [](int d) {
        const unsigned i = AkaiIndex(d);
        // The 0.005 second floor matters for the lowest settings: 0 would give 0.001 * 0.4.
        // Release has no such floor.
        return ToTimeCents(std::max(0.005, kDecayTable[i] * DecayScale(static_cast<int>(i))));
    };
    const auto release = [](int r) {
        const unsigned i = AkaiIndex(r);
        return ToTimeCents(kDecayTable[i] * DecayScale(static_cast<int>(i)));
    };
    const auto sustain = [](int v) { return kSustainTable[99 - AkaiIndex(v)]; };
    const int filter = kg[kKgFilter];
    const int env2ToFilter = AkaiSigned(kg[kKgEnv2ToFilter]);
    const int env1 = static_cast<int>(kKgEnv1), env2 = static_cast<int>(kKgEnv2);

    // Zeroed first, so words not assigned below stay 0.
    ArticulationWords w{};
    w[0] = kArticulationBytes;
    w[1] = Word(ToTimeCents(LfoRateCurve(s.program[kProgLfo1Rate])));
    w[2] = Word(kTimeCentsOfZero);
    w[6] = Word(ToFixed16(LfoDepthCurve(s.program[kProgModToLfo1])));
    w[7] = Word(attack(kg[env1]));
    w[8] = Word(decay(kg[env1 + 1]));
    w[9] = Word(ToPercentUnits(sustain(kg[env1 + 2])));
    // Playback mode 4 ignores the release setting and takes the table's longest time, 52 seconds,
    // unscaled.
    w[10] = Word(zone[kZonePlayback] == 4 ? ToTimeCents(kDecayTable[99]) : release(kg[env1 + 3]));
    w[11] = w[12] = Word(kTimeCentsOfZero);
    w[13] = Word(attack(kg[env2]));
    w[14] = Word(decay(kg[env2 + 1]));
    // Envelope 2's sustain counts only when it raises the filter; with zero or negative depth the
    // level stays at 100 percent.
    w[15] = Word(env2ToFilter > 0 ? ToPercentUnits(FilterSustainCurve(filter, sustain(kg[env2 + 2])))
                                  : ToPercentUnits(100));
    w[16] = Word(release(kg[env2 + 3]));
    w[17] = w[18] = Word(kTimeCentsOfZero);
    w[20] = 0x7FFFFFFF;
    w[22] = 0x7FFFFFFF;
    w[23] = filter == 99 ? 0 : Word(ToPercentUnits(CutoffCurve(filter)));
    w[24] = VelocityCurveCode(s.program[kProgVelToLoud]);
    w[25] = 10;
    const DWORD pan = s.stereo ? 0 : PanCode(AkaiSigned(zone[kZonePan]));
    // Pan sits from bit 8 up and the zone's constant pitch flag in bit 0: pan -10 without the flag
    // gives 0x4D00.
    w[27] = pan << 8 | (kg[kKgConstPitch + s.zone] ? 1u : 0u);
    w[28] = 1;
    w[30] = 2;
    w[31] = s.highVelocity;
    if (filter == 99) {
        w[33] = 0x3C007F;
    } else {
        // Positive envelope depth opens the cutoff by two settings per unit: filter 40 with depth
        // 10 reads the curve at 60, giving 30. The cap at 99 matters because the curve returns 0
        // from 100 up.
        const int cutoff = CutoffCurve(std::min(99, filter + 2 * std::max(0, env2ToFilter)));
        // The cutoff is at most 125, so it cannot run into the 0x80 filter flag.
        w[33] = static_cast<DWORD>(cutoff) | 0x3C0000u | (s.filterOn ? 0x80u : 0u);
    }
    w[34] = 0x30000;
    return w;
}

void ArticulationBytes(const ArticulationWords& words, BYTE out[kArticulationBytes])
{
    // Shifting writes the lowest byte first whatever the host's byte order: 0x30000 becomes 00 00
    // 03 00.
    for (unsigned i = 0; i < kArticulationWords; ++i)
        for (unsigned b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<BYTE>(words[i] >> (8 * b));
}

}  // namespace orbi::smpconv
