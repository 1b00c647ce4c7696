// The plain DLS articulation: the template's every word, each connection row, the
// time-cent conversions with exact values, and "art1" bodies that lie.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "enginelink/dls_articulation.h"
#include "enginelink/tests/loader_fixture.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi::link;
using orbi::link::testing::Val;
using orbi::testing::Bytes;
using orbi::testing::Cat;
using orbi::testing::U16;
using orbi::testing::U32;

std::uint32_t Word(const orbi::kx::tagParameters& t, unsigned w)
{
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(&t.art) + 4 * w, 4);
    return v;
}

TEST(DlsArticulation, TimeCentConversionsGiveExactValues)
{
    EXPECT_EQ(RlSecondsFromTimeCents(0), 1.0);
    EXPECT_EQ(RlSecondsFromTimeCents(78643200), 2.0);
    EXPECT_EQ(RlSecondsFromTimeCents(-78643200), 0.5);
    EXPECT_EQ(RlSecondsFromTimeCents(INT32_MIN), 0.0);
    // Rounded to whole milliseconds: 2^-10 s = 0.9765625 ms reads as 1 ms, 2^-12 s as 0.
    EXPECT_EQ(RlSecondsFromTimeCents(-10 * 78643200), 0.001);
    EXPECT_EQ(RlSecondsFromTimeCents(-12 * 78643200), 0.0);
    EXPECT_EQ(RlSecondsFromTimeCents(static_cast<std::int32_t>(0xDC2B5F61)), 0.005);

    EXPECT_EQ(RlTimeCentsFromSeconds(1.0), 0);
    EXPECT_EQ(RlTimeCentsFromSeconds(2.0), 78643200);
    EXPECT_EQ(RlTimeCentsFromSeconds(0.125), -235929600);
    EXPECT_EQ(RlTimeCentsFromSeconds(0.000001), -1567482333);  // log2(1e-6) x 78,643,200, truncated
    EXPECT_EQ(RlTimeCentsFromSeconds(0.0000009), INT32_MIN);
    EXPECT_EQ(RlTimeCentsFromSeconds(0.0), INT32_MIN);
    EXPECT_EQ(RlTimeCentsFromSeconds(1e30), INT32_MAX);
}

TEST(DlsArticulation, TheTemplateHoldsEveryDefault)
{
    const orbi::kx::tagParameters t = RlDlsTemplate();
    const std::uint32_t expected[35] = {
        140,        0x0AE2504F, 0x80000000, 0, 0, 0, 0,  // size, LFO frequency and delay, four depths
        0x80000000, 0xDC2B5F61, 65536000,   0xF7DBA42C,   // EG1 attack, decay, sustain, release
        0x80000000, 0x80000000,                           // EG1 velocity to attack, key to decay
        0x80000000, 0xDC2B5F61, 65536000,   0x04B00000,   // EG2 attack, decay, sustain, release
        0x80000000, 0x80000000, 0,                        // EG2 velocity and key scaling, EG2 to pitch
        0x7FFFFFFF, 0,          0x7FFFFFFF, 0,            // two 0x7FFFFFFF / 0 pairs
        0,          10,         0, 0, 0, 0,               // 0, 10, sixteen zero bytes
        2,          0,          3,          0x0014017F, 0x00033C80,
    };
    for (unsigned w = 0; w < 35; ++w)
        EXPECT_EQ(Word(t, w), expected[w]) << "word " << w;
    EXPECT_EQ(Val(t.art.engineModel), 10u);
    EXPECT_EQ(Val(t.sampleHeaderSize), 0u);
    EXPECT_EQ(Val(t.loopCount), 0u);
}

TEST(DlsArticulation, EachConnectionSetsItsWord)
{
    constexpr std::int32_t kHalfSecond = -78643200, kOneSecond = 0, kTwoSeconds = 78643200;
    const struct Row {
        std::uint16_t source, control, destination;
        std::int32_t scale;
        unsigned word;
        std::uint32_t value;
    } rows[] = {
        {1, 129, 1, 111, 5, 111},                                  // attenuation by the mod wheel
        {1, 0, 1, 112, 3, 112},                                    // attenuation
        {1, 129, 3, 113, 6, 113},                                  // LFO to pitch by the mod wheel
        {1, 0, 3, 114, 4, 114},                                    // LFO to pitch
        {5, 0, 3, 115, 19, 115},                                   // another source to pitch: EG2
        {0, 0, 260, 116, 1, 116},                                  // LFO frequency
        {0, 0, 261, 117, 2, 117},                                  // LFO delay
        {2, 0, 518, 118, 11, 118},                                 // velocity to EG1 attack
        {0, 0, 518, kHalfSecond, 7, static_cast<std::uint32_t>(kHalfSecond)},  // EG1 attack
        {0, 0, 518, -8 * 78643200, 7, 0x80000000},                 // 1/256 s rounds to 4 ms: none
        {0, 0, 518, -600088735, 7, 0x80000000},                    // 5 ms (0xDC2B5F61): none
        {0, 0, 518, -7 * 78643200, 7, static_cast<std::uint32_t>(-7 * 78643200)},  // 8 ms: kept
        {3, 0, 519, 119, 12, 119},                                 // key to EG1 decay
        {0, 0, 519, kOneSecond, 8, static_cast<std::uint32_t>(-235929600)},  // decay: 1 s x 0.125
        {0, 0, 521, kTwoSeconds, 10, static_cast<std::uint32_t>(-157286400)},  // release: 2 s x 0.125
        {0, 0, 521, INT32_MIN, 10, 0x80000000},                    // no release time
        {0, 0, 522, 500 << 16, 9, 500u << 16},                     // EG1 sustain
        {2, 0, 778, 120, 17, 120},                                 // velocity to EG2 attack
        {0, 0, 778, 121, 13, 121},                                 // EG2 attack
        {3, 0, 779, 122, 18, 122},                                 // key to EG2 decay
        {0, 0, 779, 123, 14, 123},                                 // EG2 decay, unscaled
        {0, 0, 781, 124, 16, 124},                                 // EG2 release
        {0, 0, 782, 125, 15, 125},                                 // EG2 sustain
    };
    const orbi::kx::tagParameters base = RlDlsTemplate();
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "destination " << r.destination << " source " << r.source);
        orbi::kx::tagParameters t = base;
        RlApplyDlsConnection(t, RlDlsConnection{r.source, r.control, r.destination, 0, r.scale});
        for (unsigned w = 0; w < 35; ++w)
            EXPECT_EQ(Word(t, w), w == r.word ? r.value : Word(base, w)) << "word " << w;
    }
    // Other destinations change nothing.
    orbi::kx::tagParameters t = base;
    RlApplyDlsConnection(t, RlDlsConnection{0, 0, 4, 0, 99});
    RlApplyDlsConnection(t, RlDlsConnection{0, 0, 523, 0, 99});
    EXPECT_EQ(std::memcmp(&t, &base, sizeof t), 0);
}

TEST(DlsArticulation, Art1BodiesAreReadAsFarAsTheyGo)
{
    auto block = [](std::uint16_t src, std::uint16_t dst, std::int32_t scale) {
        return Cat({U16(src), U16(0), U16(dst), U16(0), U32(static_cast<std::uint32_t>(scale))});
    };
    const orbi::kx::tagParameters base = RlDlsTemplate();
    // A larger header, two connections, and a count that claims three.
    const Bytes body = Cat({U32(12), U32(3), U32(0xEEEEEEEE), block(0, 260, 7), block(0, 522, 8), U16(1)});
    orbi::kx::tagParameters t = base;
    RlApplyArt1(t, body);
    EXPECT_EQ(Word(t, 1), 7u);
    EXPECT_EQ(Word(t, 9), 8u);
    // A header size past the body, or a body too short for its own header: nothing.
    for (const Bytes& bad : {Cat({U32(400), U32(1), block(0, 260, 7)}), Bytes{8, 0, 0}}) {
        orbi::kx::tagParameters u = base;
        RlApplyArt1(u, bad);
        EXPECT_EQ(std::memcmp(&u, &base, sizeof u), 0);
    }
}

}  // namespace
