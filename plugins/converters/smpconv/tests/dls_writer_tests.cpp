// The instrument writer: its tables, curves and "3kxa" words, and the chunks it writes for
// keygroup and zone layouts converted from a simulated drive.
#include <gtest/gtest.h>

#include <cmath>

#include "plugins/converters/smpconv/akai_articulation.h"
#include "plugins/converters/smpconv/dls_writer.h"
#include "plugins/converters/smpconv/tests/conversion_fixture.h"

namespace smpconv_test {
namespace {

// Checks the converter's output at two levels. The first tests call the tables, curve functions
// and record builder directly on hand-filled program and keygroup bytes and compare the words with
// values worked out here. The later tests share a fixture that converts a disc of small programs
// in SetUp, before each test body; a body then parses one program's file back into Region and Cell
// records. Those records keep raw chunk bytes, so expectations use byte offsets: word n of an
// articulation lies at 4 x n. Changing a layout in SetUp changes the key ranges and wave numbers
// expected further down.
std::int32_t Tc(double seconds) { return static_cast<std::int32_t>(78643200.0 * std::log2(seconds)); }
// Tenths of a percent with 16 fraction bits: 655360 is 10 x 65536, so 30 percent gives 19,660,800
// and 100 percent gives 65,536,000. The cast drops the fraction.
std::int32_t Pct(double percent) { return static_cast<std::int32_t>(percent * 655360.0); }
// A zero time needs its own constant: log2(0) is minus infinity, which has no int32 value, so Tc
// cannot be called with 0. As a signed word this is the lowest int32.
constexpr std::uint32_t kZeroTime = 0x80000000u;

// --- Tables and curves --------------------------------------------------------------------------

TEST(ArticulationTables, TheThreeTablesWhole)
{
    // Runs from the longest time down to 0 and is read from the far end: in the record test attack
    // byte 80 takes entry 99 - 80 = 19, which is 2.75 s, and byte 0 takes entry 99.
    const double attack[100] = {
        16.5,  16.5,  16.5,  16.5,  16.5,  16.5,  8.25,  8.25,  8.25,  8.25,  8.25,  5.5,   5.5,   5.5,   4.12,  4.12,  3.3,
        3.3,   2.75,  2.75,  2.35,  2.06,  2.06,  1.83,  1.65,  1.497, 1.266, 1.176, 1.099, 0.97,  0.868, 0.786, 0.716, 0.658,
        0.59,  0.533, 0.485, 0.448, 0.404, 0.367, 0.331, 0.301, 0.272, 0.247, 0.223, 0.202, 0.181, 0.165, 0.152, 0.136, 0.124,
        0.113, 0.102, 0.093, 0.084, 0.076, 0.069, 0.064, 0.057, 0.051, 0.047, 0.043, 0.039, 0.035, 0.032, 0.029, 0.027, 0.024,
        0.023, 0.019, 0.018, 0.017, 0.015, 0.013, 0.012, 0.011, 0.011, 0.01,  0.009, 0.008, 0.008, 0.008, 0.007, 0.007, 0.007,
        0.006, 0.006, 0.006, 0.005, 0.005, 0.005, 0.004, 0.004, 0.003, 0.003, 0.002, 0.002, 0.001, 0.001, 0};
    // Read forwards, for decay and release alike: in the record test decay byte 50 takes 0.431 s
    // and release byte 30 takes 0.061 s. Some neighbours are equal, such as the two 6.575 entries,
    // so different bytes can give the same time.
    const double decay[100] = {
        0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008, 0.009, 0.01,  0.011, 0.012, 0.013, 0.014, 0.015, 0.016, 0.017,
        0.018, 0.019, 0.021, 0.023, 0.026, 0.029, 0.032, 0.034, 0.038, 0.043, 0.045, 0.05,  0.057, 0.061, 0.069, 0.075, 0.082,
        0.094, 0.1,   0.109, 0.12,  0.134, 0.148, 0.164, 0.18,  0.198, 0.218, 0.241, 0.264, 0.293, 0.325, 0.357, 0.393, 0.431,
        0.479, 0.527, 0.578, 0.642, 0.712, 0.786, 0.861, 0.957, 1.054, 1.169, 1.284, 1.422, 1.549, 1.697, 1.881, 2.103, 2.287,
        2.505, 2.768, 3.097, 3.508, 3.758, 4.046, 4.781, 5.26,  5.843, 6.575, 6.575, 7.51,  8.76,  8.76,  10.5,  10.5,  13,
        13,    17,    17,    17,    26,    26,    26,    26,    26,    52,    52,    52,    52,    52,    52};
    // Percentages, read from the far end like the attack times: sustain byte 99 takes entry 0,
    // which is 100, and byte 40 takes entry 59, which is 1.618.
    const double sustain[100] = {
        100,    94.738, 87.26,  82.66,  76.152, 72.132, 66.433, 62.872, 57.943, 53.395, 50.526, 46.575, 44.108, 40.603,
        38.465, 35.445, 33.571, 30.953, 29.33,  27.007, 24.899, 23.558, 21.662, 20.602, 18.928, 17.945, 16.548, 15.669,
        14.466, 13.263, 12.575, 11.588, 10.996, 10.165, 9.576,  8.828,  8.313,  7.685,  7.274,  6.755,  6.145,  5.885,
        5.392,  5.115,  4.747,  4.5,    4.128,  3.877,  3.57,   3.332,  3.155,  2.891,  2.718,  2.488,  2.393,  2.181,
        2.06,   1.952,  1.865,  1.618,  1.528,  1.476,  1.389,  1.281,  1.189,  1.129,  1.03,   0.987,  0.9,    0.809,
        0.75,   0.701,  0.692,  0.671,  0.588,  0.558,  0.498,  0.45,   0.437,  0.427,  0.415,  0.402,  0.385,  0.35,
        0.324,  0.303,  0.286,  0.268,  0.251,  0.229,  0.209,  0.185,  0.165,  0.138,  0.117,  0.095,  0.086,  0.07,
        0,      0};
    // The doubles are compared exactly because no arithmetic lies between the two copies, so one
    // changed digit fails and the streamed index names the entry.
    for (unsigned i = 0; i < 100; ++i) {
        EXPECT_EQ(kAttackTable[i], attack[i]) << i;
        EXPECT_EQ(kDecayTable[i], decay[i]) << i;
        EXPECT_EQ(kSustainTable[i], sustain[i]) << i;
    }
}

TEST(ArticulationCurves, EveryCurveAtItsBandEdgesAndAbove99)
{
    // The bands are 0-10, 11-20 and so on up to 91-99. Each is pinned at both ends, so a wrong
    // start or slope shows at one of them: the rate climbs 0.07 a step from 1.17 at 11 to 1.8 at
    // 20. The rows for 100 and 255 expect 0, so an input above 99 is not held at the value for 99.
    struct Row {
        int a;
        double rate, depth;
        int cutoff;
        double sustainBase;
    } const rows[] = {
        {0, 0.1, 0, 2, 2},           {10, 1.1, 40, 2, 2},          {11, 1.17, 43, 3, 3},
        {20, 1.8, 70, 3, 3},         {21, 1.88, 75, 4, 4},         {30, 2.6, 120, 4, 4},
        {31, 2.68, 123, 10, 10},     {40, 3.4, 150, 10, 10},       {41, 3.475, 152.5, 15, 15},
        {50, 4.15, 175, 15, 15},     {51, 4.225, 177.5, 16, 16.5}, {60, 4.9, 200, 30, 30},
        {61, 4.985, 205.5, 33, 32},  {70, 5.75, 255, 60, 50},      {71, 5.825, 257, 62, 52.5},
        {80, 6.5, 275, 80, 75},      {81, 6.565, 277.5, 83, 76},   {90, 7.15, 300, 110, 85},
        {91, 7.21, 302.5, 111, 86.5}, {99, 7.69, 322.5, 125, 98.5}, {100, 0, 0, 0, 0},
        {255, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_NEAR(LfoRateCurve(r.a), r.rate, 1e-9) << r.a;
        EXPECT_NEAR(LfoDepthCurve(r.a), r.depth, 1e-9) << r.a;
        // The cutoff is a whole number and is compared exactly. It can differ from the sustain
        // base of the same input: 51 gives 16 here but 16.5 there.
        EXPECT_EQ(CutoffCurve(r.a), r.cutoff) << r.a;
        // With 0 as the second argument the result is the base alone; the record test adds a
        // sustain table value to it.
        EXPECT_NEAR(FilterSustainCurve(r.a, 0), r.sustainBase, 1e-9) << r.a;
    }
    // The sum is capped at 100: the base for 99 is 98.5, and 5 more would make 103.5.
    EXPECT_EQ(FilterSustainCurve(99, 5), 100.0);
    // Flat up to 65 and from 80 on. The points between fit a fall of 0.018 a step: 1 - 0.018 =
    // 0.982 at 66, and 1 - 15 x 0.018 = 0.73 at 80.
    for (const auto& [a, scale] : std::vector<std::pair<int, double>>{{0, 1}, {65, 1}, {66, 0.982}, {80, 0.73}, {99, 0.73}})
        EXPECT_NEAR(AttackScale(a), scale, 1e-12) << a;
    // The midpoints 45, 55 and 65 show that the slope changes: 0.008 a step from 40 to 50, 0.016
    // from 50 to 60, then 0.008 again up to 70.
    for (const auto& [a, scale] : std::vector<std::pair<int, double>>{
             {0, 0.4}, {40, 0.4}, {45, 0.44}, {50, 0.48}, {55, 0.56}, {60, 0.64}, {65, 0.68}, {70, 0.72}, {99, 0.72}})
        EXPECT_NEAR(DecayScale(a), scale, 1e-12) << a;
    // Both ends of each band are listed. Up to 50 a band shares one code; the samples from 51 on
    // come back as the number itself.
    for (const auto& [v, code] : std::vector<std::pair<int, DWORD>>{{0, 0x909}, {5, 0x909}, {6, 0x807}, {9, 0x807},
                                                                    {10, 0x703}, {19, 0x703}, {20, 0x702}, {39, 0x702},
                                                                    {40, 0x601}, {50, 0x601}, {51, 51}, {99, 99}})
        EXPECT_EQ(VelocityCurveCode(v), code) << v;
    EXPECT_EQ(static_cast<std::uint32_t>(ToTimeCents(0)), kZeroTime);
    EXPECT_EQ(ToTimeCents(1), 0);
    // Doubling the time adds 1200 cents, and 1200 x 65536 is 78,643,200. One second is the zero
    // point, so shorter times are negative.
    EXPECT_EQ(ToTimeCents(2), 78643200);
    EXPECT_EQ(ToTimeCents(0.5), -78643200);
    EXPECT_EQ(ToPercentUnits(100), 65536000);
    EXPECT_EQ(ToFixed16(1.5), 98304);
}

// Both blocks start zeroed, so a test sets just the bytes it is about and the remaining words
// follow from zeros. Copying the struct copies both arrays, which lets variants be changed
// independently.
struct ArticulationBytesOf {
    BYTE program[150] = {};
    BYTE keygroup[150] = {};
};

TEST(ArticulationRecord, OneKeygroupWordByWord)
{
    // The chosen bytes lead to separate table entries and curve bands, so a word built from the
    // wrong byte is likely to differ from its expected value.
    ArticulationBytesOf b;
    b.program[akai::kProgLfo1Rate] = 20;
    b.program[akai::kProgModToLfo1] = 30;
    b.program[akai::kProgVelToLoud] = 25;
    BYTE* kg = b.keygroup;
    kg[akai::kKgFilter] = 60;
    kg[akai::kKgEnv2ToFilter] = 10;
    // The four bytes are attack, decay, sustain and release. Each envelope has one extreme attack
    // or release, and the decay of 10 in the second reaches the shortest time allowed: 0.011 x 0.4
    // = 0.0044 s is raised to 0.005 s.
    const BYTE env1[4] = {0, 50, 99, 30}, env2[4] = {80, 10, 40, 99};
    std::copy(env1, env1 + 4, kg + akai::kKgEnv1);
    std::copy(env2, env2 + 4, kg + akai::kKgEnv2);
    BYTE* zone = kg + akai::kKgZones + akai::kZoneBytes;  // zone 1
    // Pan is a signed byte, so -20 is stored as 236. Left is negative and comes out with 64 added;
    // the scaling takes 50 to 63, so 20 gives 25 and the field is 89.
    zone[akai::kZonePan] = static_cast<BYTE>(-20);
    // The constant pitch flags are one byte per zone, so + 1 picks the flag of zone 1, the zone
    // the source below names. It becomes bit 0 of word 27.
    kg[akai::kKgConstPitch + 1] = 1;
    // The 1 selects the zone and the 100 is the cell's highest velocity, which returns unchanged
    // as word 31. Both switches start off and are turned on further down.
    ArticulationSource s{b.program, b.keygroup, 1, 100, false, false};
    const ArticulationWords w = BuildArticulation(s);
    // Word 0 is the record's own size in bytes, 35 x 4 = 140. Word 15 adds two parts: 30 is the
    // sustain base for filter byte 60, and 1.618 is the table value for sustain byte 40. Word 24
    // is the velocity code for 25, which falls in the 20-39 band.
    const std::uint32_t want[35] = {
        140,
        std::uint32_t(Tc(1.8)),
        kZeroTime,
        0, 0, 0,
        std::uint32_t(120 * 65536),
        kZeroTime,                      // attack 0: AttackTable[99] = 0
        std::uint32_t(Tc(0.431 * 0.48)),
        std::uint32_t(Pct(100)),
        std::uint32_t(Tc(0.061 * 0.4)),
        kZeroTime, kZeroTime,
        std::uint32_t(Tc(2.75 * 0.73)),
        std::uint32_t(Tc(0.005)),       // 0.011 x 0.4 is below the floor
        std::uint32_t(Pct(30 + 1.618)),
        std::uint32_t(Tc(52 * 0.72)),
        kZeroTime, kZeroTime,
        0, 0x7FFFFFFF, 0, 0x7FFFFFFF,
        std::uint32_t(Pct(30)),
        0x702,
        10, 0,
        (89u << 8) | 1,                 // left 20: 25 + 64, constant pitch
        1, 0, 2,
        100,
        0,
        0x3C0000 | 80,                  // cutoff of 60 + 2 x 10
        0x30000,
    };
    // Time cents within one unit: the scales' decimal products round either way.
    for (unsigned i = 0; i < kArticulationWords; ++i)
        EXPECT_LE(std::abs(std::int64_t{std::int32_t(w[i])} - std::int32_t(want[i])), 1) << "word at " << 4 * i;
    // Checks the byte form separately from the words: word 27 must land at offset 4 x 27 = 108,
    // the offset the chunk tests read pan from.
    BYTE bytes[kArticulationBytes];
    ArticulationBytes(w, bytes);
    EXPECT_EQ(U32(bytes + 108), (89u << 8) | 1);

    // The filter setting, a stereo cell's pan, and bytes above 99 taken as 99 (pan as 50).
    s.filterOn = true;
    s.stereo = true;
    // The first 80 is decimal, 0x50, and the second is the hex bit 0x80 that the filter setting
    // turns on, so the low byte becomes 0xD0 and the cutoff under it is unchanged.
    EXPECT_EQ(BuildArticulation(s)[33], 0x3C0000u | 80 | 0x80);
    // A stereo cell drops the pan field but keeps bit 0, the constant pitch flag.
    EXPECT_EQ(BuildArticulation(s)[27], 1u);
    // Two copies of the same bytes, one out of range and one at the limit. Equal records prove the
    // clamp without spelling out the words again.
    ArticulationBytesOf high = b, top = b;
    for (unsigned i = 0; i < 4; ++i) {
        high.keygroup[akai::kKgEnv1 + i] = 200;
        high.keygroup[akai::kKgEnv2 + i] = 250;
        top.keygroup[akai::kKgEnv1 + i] = 99;
        top.keygroup[akai::kKgEnv2 + i] = 99;
    }
    high.keygroup[akai::kKgZones + akai::kZoneBytes + akai::kZonePan] = 100;
    top.keygroup[akai::kKgZones + akai::kZoneBytes + akai::kZonePan] = 50;
    const ArticulationWords hw = BuildArticulation({high.program, high.keygroup, 1, 100, false, false});
    const ArticulationWords tw = BuildArticulation({top.program, top.keygroup, 1, 100, false, false});
    EXPECT_EQ(hw, tw);
    // Full right is 63 with no 64 added; only the left side carries that offset.
    EXPECT_EQ(tw[27] >> 8, 63u);
}

TEST(DimensionBits, FiveBitsAtMostStereoIncluded)
{
    RegionCellSet set;
    // The arguments are highest indices, and each takes as many bits as that number needs: 15
    // needs 4, and stereo takes one more, which just reaches the limit of 5.
    EXPECT_TRUE(CDlsInstrumentWriter::UpdateDimensionBits(set, 15, 0, 0, true));
    EXPECT_EQ(set.velocityBits, 4u);
    // 31 needs 5 bits, so stereo would make 6.
    EXPECT_FALSE(CDlsInstrumentWriter::UpdateDimensionBits(set, 31, 0, 0, true));
    EXPECT_EQ(set.velocityBits, 4u) << "a refused count leaves the bits";
    // 3, 1 and 2 need 2 + 1 + 2 = 5 bits, which fits only while stereo is off; the same call with
    // stereo is refused below.
    EXPECT_TRUE(CDlsInstrumentWriter::UpdateDimensionBits(set, 3, 1, 2, false));
    EXPECT_EQ(set.velocityBits + set.controllerBits + set.layerBits, 5u);
    EXPECT_FALSE(CDlsInstrumentWriter::UpdateDimensionBits(set, 3, 1, 2, true));
}

// --- Written chunks ----------------------------------------------------------------------------

struct Cell {
    std::vector<std::uint8_t> wsmp;
    std::vector<std::uint8_t> art;
};
// One region as written. The cells stay in file order, which is the order of the case numbers, so
// cell i and caseWave(i) belong together.
struct Region {
    std::vector<std::uint8_t> rgnh, wsmp, link;
    std::vector<Cell> cells;
    // The key range is the first two 16-bit fields of the region header, low key first.
    int low() const { return U16(rgnh.data()); }
    int high() const { return U16(rgnh.data() + 2); }
    // The offset is in bytes, not words. A cell that does not exist throws from at() rather than
    // reading past the vector.
    std::uint32_t art(std::size_t cell, unsigned offset) const { return U32(cells.at(cell).art.data() + offset); }
    // The wave numbers follow a 4-byte case count and five 8-byte dimension slots: 4 + 5 x 8 = 44.
    std::uint32_t caseWave(unsigned i) const { return U32(link.data() + 44 + 4 * i); }
    // {controller, bits, start, mask} of dimension slot d.
    std::vector<int> dim(unsigned d) const
    {
        const std::uint8_t* p = link.data() + 4 + 8 * d;
        return {p[0], p[1], p[2], p[3]};
    }
};

// Walks lins, ins and lrgn and returns an empty list when one of them is absent, so callers assert
// the region count before they index. It also checks the order of sub-chunks in each region it
// reads, so every test that uses it covers that too.
std::vector<Region> Regions(const Chunk& riff)
{
    std::vector<Region> out;
    const Chunk* lins = riff.Find("LIST", "lins");
    const Chunk* ins = lins ? lins->Find("LIST", "ins ") : nullptr;
    const Chunk* lrgn = ins ? ins->Find("LIST", "lrgn") : nullptr;
    if (!lrgn)
        return out;
    for (const Chunk& rgn : lrgn->sub) {
        Region r;
        r.rgnh = rgn.Find("rgnh")->data;
        r.wsmp = rgn.Find("wsmp")->data;
        r.link = rgn.Find("3lnk")->data;
        EXPECT_EQ(rgn.sub[0].id, "rgnh");
        EXPECT_EQ(rgn.sub[1].id, "wsmp");
        EXPECT_EQ(rgn.sub[2].id, "wlnk");
        EXPECT_EQ(rgn.sub[3].id, "3lnk");
        EXPECT_EQ(rgn.sub[4].type, "3prg");
        EXPECT_EQ(rgn.sub[5].type, "3dnl");
        EXPECT_EQ(rgn.sub[2].data, std::vector<std::uint8_t>(12, 0));
        EXPECT_TRUE(rgn.sub[5].sub.empty());
        for (const Chunk& kxl : rgn.Find("LIST", "3prg")->sub)
            r.cells.push_back({kxl.Find("wsmp")->data, kxl.Find("3kxa")->data});
        out.push_back(std::move(r));
    }
    return out;
}

// The samples of the layout disc: 100 words each at pitch 60, "LOW" at pitch 40, "CLOW" too.
std::vector<DiscSample> LayoutSamples()
{
    std::vector<DiscSample> s;
    // Each sample gets the next block number, so no two share one.
    std::uint16_t block = 300;
    for (const char* name : {"S1", "S2", "A", "B", "V1", "V2", "V3", "V4", "P1", "P2", "PAD L", "PAD R", "LOW", "CLOW",
                             "ONE"})
        s.push_back({name, {.words = 100, .pitch = static_cast<std::uint8_t>(std::string(name).ends_with("LOW") ? 40 : 60)},
                     block++});
    return s;
}

class WrittenChunks : public ConversionTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, since the mounting and the converter used below
        // come from it.
        ConversionTest::SetUp();
        std::vector<akaiimg::Program> p;
        p.push_back({"TWO", {{36, 47, {{"S1"}}}, {48, 59, {{"S2"}}}}});
        p.push_back({"OVERLAP", {{36, 59, {{"A"}}}, {48, 71, {{"B"}}}}});
        p.push_back({"APART", {{36, 59, {{"A", 0, 63}}}, {48, 71, {{"B", 64, 127}}}}});
        // The zones are deliberately out of velocity order, so the test can tell sorting from
        // copying.
        p.push_back({"VEL4", {{36, 47, {{"V4", 96, 127}, {"V1", 0, 31}, {"V3", 64, 95}, {"V2", 32, 63}}}}});
        p.push_back({"LAYER", {{36, 47, {{"P1", 0, 127}, {"P2", 20, 100}}}}});
        p.push_back({"STEREO", {{36, 47, {{"PAD L"}, {"PAD R"}}}}});
        p.push_back({"LIMIT", {{36, 90, {{"LOW"}}}}});
        akaiimg::Program constant{"CONST", {{36, 90, {{"CLOW"}}}}};
        constant.keygroups[0].zones[0].constantPitch = 1;
        p.push_back(constant);
        akaiimg::Program one{"ONESHOT", {{36, 47, {{"ONE"}}}}, -1, 9};
        one.keygroups[0].zones[0].playback = 4;
        one.keygroups[0].filter = 99;
        one.bendRange = 12;
        p.push_back(one);
        p.push_back({"ABOVE", {{36, 47, {{"S1"}}}, {80, 90, {{"LOW"}}}}});
        p.push_back({"NOZONE1", {{36, 47, {{""}, {"LOW"}}}}});
        Mount(TestDisc(p, LayoutSamples()));
        // A fixed clock makes the creation date predictable. tm counts years from 1900 and months
        // from 0, so 126 and 11 mean December 2026, written as 12/05/26.
        converter->Writer().SetClock([] {
            std::tm t{};
            t.tm_year = 126;
            t.tm_mon = 11;
            t.tm_mday = 5;
            t.tm_hour = 9;
            t.tm_min = 7;
            t.tm_sec = 3;
            return t;
        });
        std::vector<WORD> all;
        for (WORD i = 0; i < p.size(); ++i)
            all.push_back(i);
        ProgramList list(*reader, all);
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on to read
        // files that were not written.
        ASSERT_EQ(converter->RunConversion(list, 1, nullptr, false), kConvOk) << converter->GetErrorText();
    }
    std::vector<Region> Of(const std::string& program) { return Regions(ParseRiff(Out(program + ".orb"))); }
};

TEST_F(WrittenChunks, TwoKeygroupsGiveTwoRegionsWithoutDimensions)
{
    const auto r = Of("TWO");
    ASSERT_EQ(r.size(), 2u);
    // Four 16-bit pairs of low and high byte come first: keys 36 to 47, then velocities 0 to 127.
    EXPECT_EQ(r[0].rgnh, (std::vector<std::uint8_t>{36, 0, 47, 0, 0, 0, 127, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r[1].low(), 48);
    EXPECT_EQ(r[1].high(), 59);
    for (const Region& region : r) {
        ASSERT_EQ(region.link.size(), kLinkBytes);
        EXPECT_EQ(U32(region.link.data()), 1u);
        EXPECT_EQ(region.dim(0), (std::vector<int>{0, 0, 0, 0}));
        EXPECT_EQ(region.cells.size(), 1u);
        // A case without a cell holds all ones instead of a wave number.
        EXPECT_EQ(region.caseWave(1), 0xFFFFFFFFu);
        ASSERT_EQ(region.wsmp.size(), kWsmpBytes);
        EXPECT_EQ(U32(region.wsmp.data()), 20u);
        EXPECT_EQ(U16(region.wsmp.data() + 4), 60);
        EXPECT_EQ(U32(region.wsmp.data() + 16), 0u) << "no loop";
        ASSERT_EQ(region.cells[0].art.size(), kArticulationBytes);
    }
    EXPECT_EQ(r[0].caseWave(0), 0u);
    EXPECT_EQ(r[1].caseWave(0), 1u);
}

TEST_F(WrittenChunks, OverlappingKeygroupsSplitIntoThreeRegionsOnControllerOrVelocity)
{
    for (const char* program : {"OVERLAP", "APART"}) {
        SCOPED_TRACE(program);
        const auto r = Of(program);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(std::vector<int>({r[0].low(), r[0].high(), r[1].low(), r[1].high(), r[2].low(), r[2].high()}),
                  std::vector<int>({36, 47, 48, 59, 60, 71}));
        const bool overlap = std::string(program) == "OVERLAP";
        // Keys 48-59 belong to both keygroups. Where their velocities are disjoint, 0-63 and
        // 64-127, velocity chooses between them; where they overlap, the modulation wheel does.
        // Either way there are two choices, so one bit and mask 1.
        EXPECT_EQ(r[1].dim(0), (std::vector<int>{overlap ? kDimModWheel : kDimVelocity, 1, 0, 1}));
        EXPECT_EQ(U32(r[1].link.data()), 2u);
        ASSERT_EQ(r[1].cells.size(), 2u);
        EXPECT_EQ(r[1].caseWave(0), 0u);
        EXPECT_EQ(r[1].caseWave(1), 1u);
        EXPECT_EQ(r[0].cells.size(), 1u);
        EXPECT_EQ(r[2].cells.size(), 1u);
        EXPECT_EQ(r[2].caseWave(0), 1u);
    }
}

TEST_F(WrittenChunks, FourVelocityZonesGiveTwoBitsInAscendingVelocityOrder)
{
    const auto r = Of("VEL4");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].dim(0), (std::vector<int>{kDimVelocity, 2, 0, 3}));
    EXPECT_EQ(U32(r[0].link.data()), 4u);
    // Zones were V4, V1, V3, V2: waves in table order 0..3.
    EXPECT_EQ(std::vector<std::uint32_t>({r[0].caseWave(0), r[0].caseWave(1), r[0].caseWave(2), r[0].caseWave(3)}),
              std::vector<std::uint32_t>({1, 3, 2, 0}));
    ASSERT_EQ(r[0].cells.size(), 4u);
    // Word 31 gives 31, 63, 95 and 127 for cells 0 to 3, which confirms that the cells were sorted
    // along with the wave numbers.
    for (unsigned c = 0; c < 4; ++c)
        EXPECT_EQ(r[0].art(c, 124), 31u + 32 * c) << "the cell's highest velocity";
}

TEST_F(WrittenChunks, TwoOverlappingZonesOfOneKeygroupGiveALayer)
{
    const auto r = Of("LAYER");
    ASSERT_EQ(r.size(), 1u);
    // Velocities 20-100 lie inside 0-127, so velocity cannot separate the two zones and both must
    // sound.
    EXPECT_EQ(r[0].dim(0), (std::vector<int>{kDimLayer, 1, 0, 1}));
    EXPECT_EQ(r[0].dim(1), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(r[0].cells.size(), 2u);
}

TEST_F(WrittenChunks, AStereoSampleTakesBitZeroAndIsListedTwice)
{
    const auto r = Of("STEREO");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].dim(0), (std::vector<int>{kDimStereo, 1, 0, 1}));
    EXPECT_EQ(U32(r[0].link.data()), 2u);
    // The left and right samples become a single wave, so both cases name wave 0 and the third
    // case is unused.
    EXPECT_EQ(r[0].caseWave(0), 0u);
    EXPECT_EQ(r[0].caseWave(1), 0u);
    EXPECT_EQ(r[0].caseWave(2), 0xFFFFFFFFu);
    ASSERT_EQ(r[0].cells.size(), 2u);
    EXPECT_EQ(r[0].cells[0].art, r[0].cells[1].art);
    EXPECT_EQ(r[0].art(0, 108) >> 8, 0u) << "no pan on a stereo cell";
}

TEST_F(WrittenChunks, ARegionEnds34KeysAboveItsUnityNoteUnlessThePitchIsConstant)
{
    const auto limited = Of("LIMIT");
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(limited[0].low(), 36);
    // The sample's pitch is 40, so the last key is 40 + 34 = 74 although the keygroup runs to 90.
    EXPECT_EQ(limited[0].high(), 74);
    const auto constant = Of("CONST");
    ASSERT_EQ(constant.size(), 1u);
    EXPECT_EQ(constant[0].high(), 90);
    EXPECT_EQ(U16(constant[0].wsmp.data() + 4), 60) << "constant pitch plays at note 60";
    // The sample lies 60 - 40 = 20 semitones below the note it is played at, which is 2,000 cents.
    EXPECT_EQ(static_cast<std::int16_t>(U16(constant[0].wsmp.data() + 6)), -2000) << "negated +2,000 cents";
}

TEST_F(WrittenChunks, ARegionStartingAboveItsUnityNotePlus34IsLeftOut)
{
    const auto r = Of("ABOVE");
    ASSERT_EQ(r.size(), 1u);
    // The second keygroup starts at key 80, above 40 + 34 = 74, so no key of it is left to write.
    EXPECT_EQ(r[0].low(), 36);
    EXPECT_EQ(r[0].high(), 47);
    const Chunk riff = ParseRiff(Out("ABOVE.orb"));
    const Chunk* ins = riff.Find("LIST", "lins")->Find("LIST", "ins ");
    EXPECT_EQ(U32(ins->Find("insh")->data.data()), 1u) << "the region count counts what was written";
}

TEST_F(WrittenChunks, WithoutAFirstZoneTheRegionTakesTheFirstCellsSample)
{
    const auto r = Of("NOZONE1");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(U16(r[0].wsmp.data() + 4), 40);
    ASSERT_EQ(r[0].cells.size(), 1u);
    EXPECT_EQ(r[0].cells[0].wsmp, r[0].wsmp);
}

TEST_F(WrittenChunks, PlaybackModeFourAndFilter99)
{
    const auto r = Of("ONESHOT");
    ASSERT_EQ(r.size(), 1u);
    // Offset 40 is word 10, the first envelope's release. Playback mode 4 gives it the full 52 s,
    // without the 0.72 scale that a release byte of 99 gets in the record test.
    EXPECT_EQ(static_cast<std::int32_t>(r[0].art(0, 40)), ToTimeCents(52));
    EXPECT_EQ(static_cast<std::int32_t>(r[0].art(0, 40)), Tc(52));
    EXPECT_EQ(r[0].art(0, 92), 0u);
    // The low byte is 0x7F, or 127, where the cutoff curve alone gives 125 for 99. Bit 0x80 is
    // clear, so the filter setting is off.
    EXPECT_EQ(r[0].art(0, 132), 0x3C007Fu);
}

TEST_F(WrittenChunks, TheFileLayoutAroundTheInstrument)
{
    const Chunk riff = ParseRiff(Out("ONESHOT.orb"));
    ASSERT_EQ(riff.type, "DLS ");
    std::vector<std::string> order;
    for (const Chunk& c : riff.sub)
        order.push_back(c.id == "LIST" ? c.type : c.id);
    EXPECT_EQ(order, (std::vector<std::string>{"INFO", "vers", "colh", "dlid", "lins", "3gri", "ptbl", "wvpl"}));
    const Chunk& info = riff.sub[0];
    const std::vector<std::pair<std::string, std::size_t>> texts = {
        {"IARL", 256}, {"IART", 128}, {"ICMS", 128}, {"ICMT", 1024}, {"ICOP", 128}, {"ICRD", 128},
        {"IENG", 128}, {"IGNR", 128}, {"IKEY", 128}, {"IMED", 128},  {"INAM", 128}, {"IPRD", 128},
        {"ISBJ", 128}, {"ISFT", 128}, {"ISRC", 128}, {"ISRF", 128},  {"ITCH", 128}};
    ASSERT_EQ(info.sub.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(info.sub[i].id, texts[i].first);
        EXPECT_EQ(info.sub[i].data.size(), texts[i].second) << texts[i].first;
    }
    // This field is filled with spaces and has no terminator, so it is compared as bytes. The text
    // helper below stops at a zero byte and suits only the zero-padded fields.
    EXPECT_EQ(info.sub[0].data, std::vector<std::uint8_t>(256, ' '));
    const auto text = [&](std::size_t i) { return std::string(reinterpret_cast<const char*>(info.sub[i].data.data())); };
    EXPECT_EQ(text(5), "12/05/26    09:07:03");
    EXPECT_EQ(text(10), "ONESHOT");
    EXPECT_EQ(text(13), "Corvane Smp-Converter 1.60.004");
    EXPECT_EQ(info.sub[1].data, std::vector<std::uint8_t>(128, 0));
    EXPECT_EQ(riff.sub[1].data, (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 0, 0})) << "version 1.0 without a server";
    EXPECT_EQ(U32(riff.sub[2].data.data()), 1u);
    EXPECT_NE(riff.sub[3].data, std::vector<std::uint8_t>(16, 0)) << "the file GUID is filled in";

    const Chunk* ins = riff.sub[4].Find("LIST", "ins ");
    ASSERT_TRUE(ins);
    const Chunk* insInfo = ins->Find("LIST", "INFO");
    ASSERT_TRUE(insInfo);
    // Inside the instrument the name is as long as its text plus a zero, 8 bytes here, unlike the
    // fixed 128 bytes of the file's own INFO list.
    EXPECT_EQ(insInfo->Find("INAM")->data, (std::vector<std::uint8_t>{'O', 'N', 'E', 'S', 'H', 'O', 'T', 0}));
    EXPECT_EQ(insInfo->Find("ISFT")->data, (std::vector<std::uint8_t>{'K', 'e', 's', 't', 'r', 'e', 'l', 0}));
    ASSERT_EQ(ins->Find("dlid")->data.size(), 16u);
    EXPECT_NE(ins->Find("dlid")->data, std::vector<std::uint8_t>(16, 0));
    EXPECT_NE(ins->Find("dlid")->data, riff.sub[3].data);
    // Three 32-bit fields: one region, bank 0, and the program number 9 given in SetUp.
    EXPECT_EQ(ins->Find("insh")->data, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}));
    const Chunk* lart = ins->Find("LIST", "lart");
    ASSERT_TRUE(lart);
    // The bend range of 12 set on the program arrives in the third 32-bit field.
    EXPECT_EQ(lart->Find("3kxg")->data, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0}));

    const Chunk* gnl = riff.sub[5].Find("LIST", "3gnl");
    ASSERT_TRUE(gnl);
    ASSERT_EQ(gnl->sub.size(), 1u);
    std::vector<std::uint8_t> group(64, 0);
    std::memcpy(group.data(), "ONESHOT", 7);
    EXPECT_EQ(gnl->sub[0].data, group);

    const auto& ptbl = riff.sub[6].data;
    ASSERT_EQ(ptbl.size(), 12u);
    // The pool table has an 8-byte header, one entry, and that entry's offset 0 to the first wave
    // in the pool.
    EXPECT_EQ(U32(ptbl.data()), 8u);
    EXPECT_EQ(U32(ptbl.data() + 4), 1u);
    EXPECT_EQ(U32(ptbl.data() + 8), 0u);
    ASSERT_EQ(riff.sub[7].sub.size(), 1u);
    EXPECT_EQ(riff.sub[7].sub[0].type, "wave");
    // SetUp converts eleven programs into this folder, so any leftover working file would raise
    // the count.
    EXPECT_EQ(FolderEntries(out).size(), 11u) << "only the instrument files stay";
}

}  // namespace
}  // namespace smpconv_test
