// The 16-bit kernels: interpolation, passthrough at whole positions, DC gain, the one-pole
// families, 16-bit wrap into the bus, the streamed families' ring and shift rules, runs
// split anywhere giving the same samples, every family against a reference of its formulas,
// and the stream window check.
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/kernels16.h"
#include "engine/render/stream_window.h"
#include "engine/render/tests/kernel_refs.h"
#include "shared/kx_voice.h"

namespace {

using namespace orbi;
using namespace orbi::kx;

// Fills short sample buffers, runs Kx16Render over them and compares the bus words and the state
// left behind with hand-worked numbers, with other runs of the same kernel, or with ref::Render.
// Kx16State carries the position, the gain and the filter values from one call to the next, so a
// test that continues a run passes the same state again, and one that compares runs starts each
// from a copy. The kernel adds into the output words, so the arrays begin at zero or at a known
// value that the expected result includes. One last test leaves the kernels and steps through the
// flag changes of KxStreamCheck.
std::vector<std::uint8_t> Samples(std::initializer_list<std::int16_t> values)
{
    // The 16 extra bytes are zero and let the interpolating families read the sample after the
    // last one: two samples give a 20-byte buffer.
    std::vector<std::uint8_t> bytes(values.size() * 2 + 16);
    std::memcpy(bytes.data(), values.begin(), values.size() * 2);
    return bytes;
}

// The range runs from -amplitude - 1, so the default covers all 16-bit values including -32,768;
// an amplitude above 32,767 would wrap in the cast. The seed repeats a sequence within one
// standard library, but the mapping done by uniform_int_distribution differs between libraries, so
// compare runs with each other and not with stored numbers.
std::vector<std::uint8_t> RandomSamples(unsigned count, unsigned seed, int amplitude = 32767)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude - 1, amplitude);
    std::vector<std::uint8_t> bytes(count * 2 + 16);
    for (unsigned i = 0; i < count; ++i) {
        const auto s = static_cast<std::int16_t>(d(rng));
        std::memcpy(bytes.data() + 2 * i, &s, 2);
    }
    return bytes;
}

// The row is bits 9 to 12 of the position, so 0, 1 and 0x1FF all fall in row 0 and 0x200 would be
// the first of row 1. The 7 << 13 adds whole samples, which must not influence the result. With s1
// = -32,768 the difference from 1,000 also wraps in 16 bits, and row 0 has to hide that too.
TEST(Kx16Interpolation, RowZeroOfTheProductTableIsTheCurrentSampleWhateverTheNext)
{
    for (std::int16_t s1 : {std::int16_t{-32768}, std::int16_t{-1}, std::int16_t{0}, std::int16_t{12345}, std::int16_t{32767}})
        for (std::uint32_t fraction : {0u, 1u, 0x1FFu})
            EXPECT_EQ(KxTableInterp(1000, s1, (7u << 13) | fraction), 1000) << s1 << " " << fraction;
}

// Steps of 0x200 visit each of the 16 table rows once, at the lowest fraction of the row.
TEST(Kx16Interpolation, BothFormsRunBetweenTheSamplesAndCloseToTheLine)
{
    // Halfway between 0 and 16,384 both forms give about 8,192; the table in steps of 1/16.
    for (std::uint32_t f = 0; f < 0x2000; f += 0x200) {
        const double exact = 16384.0 * f / 8192.0;
        EXPECT_NEAR(KxLinearInterp(0, 16384, f), exact, 4.0) << f;
        // The table lies a constant 256 under the line from row 1 on: the column term is 384 - 256
        // = 128 and the row factor 8 x row - 2, so row 8 gives 128 x 62 = 7,936 against 8,192.
        // That is the 16,384 / 64 of the tolerance; row 0 is exact.
        EXPECT_NEAR(KxTableInterp(0, 16384, f), 16384.0 * (f >> 9) / 16.0, 16384.0 / 64 + 1) << f;
        EXPECT_GE(KxTableInterp(0, 16384, f), -256);
        EXPECT_LE(KxTableInterp(0, 16384, f), 16384);
    }
    // A difference that wraps in 16 bits wraps: the kernels' arithmetic is 16-bit throughout.
    EXPECT_EQ(KxLinearInterp(-32768, 32767, 0x1000), static_cast<std::int16_t>(-32768 + 2 * ((-1 * 0x4000) >> 16)));
}

// A step of 0x2000 is one whole sample, so the fraction stays 0 and interpolation returns the
// current sample even between 32,767 and -32,768, where the difference wraps.
TEST(Kx16Kernels, AtWholePositionsThePlainFamiliesPassTheSamplesThroughShifted)
{
    const auto data = Samples({100, -200, 3000, -4000, 5000, 32767, -32768, 7});
    struct Case { unsigned family; int shift; };
    for (const Case c : {Case{1, 0}, Case{1, 3}, Case{2, 0}, Case{2, 2}, Case{4, 0}, Case{7, 1}}) {
        Kx16State st;
        st.step = 0x2000;
        st.shift = c.shift;
        std::array<std::int16_t, 8> out{};
        // Both masks lie far above the 16 bytes of samples, so the streamed families 4 and 7 do
        // not wrap here. Seven outputs leave the eighth sample as the neighbour of the last one
        // read.
        Kx16Render(c.family, false, st, data.data(), 0xFFFF, 0xFFFFFFF, out.data(), 7);
        for (unsigned i = 0; i < 7; ++i) {
            std::int16_t s;
            std::memcpy(&s, data.data() + 2 * i, 2);
            EXPECT_EQ(out[i], s >> c.shift) << "family " << c.family << " sample " << i;
        }
        EXPECT_EQ(st.position, 7u * 0x2000);
    }
}

TEST(Kx16Kernels, Family8AveragesAndFamily3ScalesByTheGainWord)
{
    const auto data = Samples({1001, 3001, -5001, 16384, 16384});
    Kx16State st;
    st.step = 0x2000;
    std::array<std::int16_t, 4> out{};
    Kx16Render(8, false, st, data.data(), 0xFFFF, 0xFFFFFFF, out.data(), 2);
    // Each sample is halved before the addition, which keeps the sum within 16 bits but drops both
    // low bits: 500 + 1,500 = 2,000, where halving the sum would give 2,001. The second word
    // rounds down on the negative side: 1,500 - 2,501 = -1,001.
    EXPECT_EQ(out[0], (1001 >> 1) + (3001 >> 1));
    EXPECT_EQ(out[1], (3001 >> 1) + (-5001 >> 1));

    // DC at unity gain: 2 hi16(16384 x 32767) = 16382, every sample.
    Kx16State g;
    // Starts on the fourth sample and moves a quarter sample at a time, so the four outputs lie
    // between two equal samples and interpolation cannot change the value.
    g.position = 3 * 0x2000;
    g.step = 0x800;
    g.gain = kFullScale;
    out = {};
    Kx16Render(3, false, g, data.data(), 0, 0, out.data(), 4);
    for (std::int16_t s : out)
        EXPECT_EQ(s, 16382);
}

TEST(Kx16Kernels, GainSlopeIsTakenBeforeEachSample)
{
    // Equal samples leave the gain as the one thing that changes the output.
    const auto data = Samples({16384, 16384, 16384, 16384, 16384, 16384});
    Kx16State st;
    st.gain = 0x40000000;
    st.gainSlope = 0x01000000;  // the gain word falls by 256 per sample
    std::array<std::int16_t, 4> out{};
    Kx16Render(3, false, st, data.data(), 0, 0, out.data(), 4);
    // The first word already uses the lowered gain: 0x4000 - 256 = 16,128 gives 2 x 4,032 = 8,064.
    // Taking the slope after the sample would give 8,192.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], 2 * ((16384 * (0x4000 - 256 * (i + 1))) >> 16)) << i;
    EXPECT_EQ(st.gain, 0x40000000 - 4 * 0x01000000);
}

TEST(Kx16Kernels, Family0SettlesOnTheOnePoleLevelOfEachPath)
{
    // y = y + 2g(x - y)/65536 - y/4 (multiply) or - y/64 (table): at g = 32767 the fixed
    // point is about x * 0.8 and x * 0.985.
    std::vector<std::uint8_t> dc(2 * 600);
    // 600 samples for 512 outputs at one sample per step, so the read of the next sample stays
    // inside this buffer, which has no spare bytes behind it.
    for (unsigned i = 0; i < 600; ++i) {
        const std::int16_t s = 20000;
        std::memcpy(dc.data() + 2 * i, &s, 2);
    }
    for (bool table : {false, true}) {
        Kx16State st;
        st.step = 0x2000;
        st.gain = kFullScale;
        std::vector<std::int16_t> out(512);
        Kx16Render(0, table, st, dc.data(), 0, 0, out.data(), 512);
        // At rest the input term equals the leak. With 2g / 65,536 close to 1, x - y = y / 4 gives
        // 16,000 and x - y = y / 64 gives about 19,692. The 1% tolerance covers the rounding down
        // in the integer terms.
        const double settled = table ? 20000.0 * (1.0 / (1.0 + 1.0 / 64)) : 20000.0 * 0.8;
        EXPECT_NEAR(out.back(), settled, 20000.0 * 0.01) << (table ? "table" : "multiply");
        EXPECT_EQ(out.back(), st.y1);
        EXPECT_LE(std::abs(out[510] - out[511]), 1) << "steady but for the last bit";
    }
}

TEST(Kx16Kernels, BusWordsWrapInsteadOfSaturating)
{
    const auto data = Samples({20000, 20000, 20000});
    Kx16State st;
    st.step = 0x2000;
    // The first word passes the 16-bit limit, 50,000 - 65,536 = -15,536, where saturation would
    // leave 32,767. The second stays in range, -30,000 + 20,000, and shows that the addition
    // itself is plain.
    std::array<std::int16_t, 2> out{30000, -30000};
    Kx16Render(2, false, st, data.data(), 0, 0, out.data(), 2);
    EXPECT_EQ(out[0], static_cast<std::int16_t>(30000 + 20000 - 65536));
    EXPECT_EQ(out[1], -10000);
}

TEST(Kx16Kernels, StreamedFamiliesWrapTheNextSampleAndThePositionWithTheRing)
{
    // An 8-byte ring: at its last sample the next one is its first, and the position wraps.
    const auto data = Samples({0, 1000, 2000, 16000});
    Kx16State st;
    // The position starts at 0x7000. The first word pairs 16,000 with the 0 at the ring's start,
    // giving 8,000; the step to 0x9000 wraps to 0x1000, so the second word pairs 0 with 1,000 and
    // gives 500.
    st.position = 3 * 0x2000 + 0x1000;  // halfway between the last sample and the first
    st.step = 0x2000;
    std::array<std::int16_t, 2> out{};
    Kx16Render(8, false, st, data.data(), 7, 4 * 4096 - 1, out.data(), 2);
    EXPECT_EQ(out[0], (16000 >> 1) + (0 >> 1));
    EXPECT_EQ(out[1], (0 >> 1) + (1000 >> 1));
    EXPECT_EQ(st.position, 1u * 0x2000 + 0x1000);

    // Output shift 0 stays 0 (no negative shift); 3 becomes 2.
    EXPECT_EQ(KxStreamedShift(0), 0);
    EXPECT_EQ(KxStreamedShift(3), 2);
}

// One output per call exposes y1 after every sample, which a longer run would hide, and so shows
// that family 5 feeds its second stage from exactly what family 6 puts out.
TEST(Kx16Kernels, TheTwoStageFamilySmoothsWhatTheOneStageFamilyGives)
{
    const auto data = RandomSamples(80, 7, 8000);
    Kx16State one, two;
    one.step = two.step = 0x1234;
    std::array<std::int16_t, 64> outOne{}, outTwo{};
    std::int16_t firstStage = 0;
    for (unsigned i = 0; i < 64; ++i) {
        Kx16Render(6, false, one, data.data(), 0xFFFF, 0xFFFFFFF, &outOne[i], 1);
        Kx16Render(5, false, two, data.data(), 0xFFFF, 0xFFFFFFF, &outTwo[i], 1);
        EXPECT_EQ(two.y1, one.y1) << "the first stage of family 5 is family 6";
        firstStage = one.y1;
    }
    EXPECT_EQ(outOne.back(), firstStage);
    EXPECT_EQ(outTwo.back(), two.y2);
    // Step input: the second stage lags the first.
    const auto step = Samples({0, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000});
    Kx16State a, b;
    // With a step of 0 the kernels read the same pair of 10,000s each time, so the filters see a
    // constant input. From zero states y1 goes 5,000, 7,422 and y2 goes 2,500, 4,922: the second
    // stage stays behind.
    a.position = b.position = 0x2000;
    a.step = b.step = 0;
    std::array<std::int16_t, 4> ya{}, yb{};
    Kx16Render(6, false, a, step.data(), 0xFFFF, 0xFFFFFFF, ya.data(), 4);
    Kx16Render(5, false, b, step.data(), 0xFFFF, 0xFFFFFFF, yb.data(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(yb[i], ya[i]) << i;
}

TEST(Kx16Kernels, AnySplitOfABlockGivesTheSameSamplesAndState)
{
    const auto data = RandomSamples(4096, 11);
    for (unsigned family = 0; family <= 8; ++family) {
        for (bool table : {false, true}) {
            Kx16State start;
            start.position = 0x2345;
            start.step = 0x2F11;  // a fractional step: every row of the table in use
            // The low halves of the gain and the slope are set on purpose. A kernel that handed
            // only the upper gain word to the next call would lose the fraction and drift apart
            // after a split.
            start.gain = 0x6000ABCD;
            start.gainSlope = 0x00012345;
            start.y1 = -1234;
            start.y2 = 4321;
            start.shift = family >= 4 ? KxStreamedShift(2) : 2;
            const std::uint32_t byteMask = 4095, posMask = 4096 * 2048 - 1;
            Kx16State whole = start;
            std::array<std::int16_t, 32> a{};
            Kx16Render(family, table, whole, data.data(), byteMask, posMask, a.data(), 32);
            // Splits at 1 and 31 put a run of a single sample at either end, so nothing may depend
            // on a minimum run length. The second call continues with the state the first one
            // left.
            for (unsigned split : {1u, 7u, 31u}) {
                Kx16State parts = start;
                std::array<std::int16_t, 32> b{};
                Kx16Render(family, table, parts, data.data(), byteMask, posMask, b.data(), split);
                Kx16Render(family, table, parts, data.data(), byteMask, posMask, b.data() + split, 32 - split);
                EXPECT_EQ(a, b) << "family " << family << " split " << split;
                EXPECT_EQ(parts.position, whole.position);
                EXPECT_EQ(parts.gain, whole.gain);
                EXPECT_EQ(parts.y1, whole.y1);
                EXPECT_EQ(parts.y2, whole.y2);
            }
        }
    }
}

TEST(Kx16Kernels, Family0FollowsItsFormulasAtAFractionalPosition)
{
    // Halfway between 1,000 and 3,000 (fraction 0x1000), from y = 4,000 with the gain word
    // 0x4000 less one step: g = 16,383, output shift 1.
    //   multiply: x = 1000 + 2 hi16(2000 x 16384) = 2000;
    //             y = 4000 + 2 hi16(16383 x -2000) - (4000 >> 2) = 4000 - 1000 - 1000 = 2000.
    //   table:    row 8, column ((2000 >> 6) + 512) >> 1 = 271: x = 1000 + 15 x 62 = 1930;
    //             y = 4000 + 2 hi16(16383 x -2070) - (4000 >> 6) = 4000 - 1036 - 62 = 2902.
    struct Case { bool table; std::int16_t y, out; };
    for (const Case c : {Case{false, 2000, 1000}, Case{true, 2902, 1451}}) {
        const auto data = Samples({1000, 3000});
        Kx16State st;
        st.position = 0x1000;
        st.gain = 0x40000000;
        st.gainSlope = 0x00010000;
        st.y1 = 4000;
        st.shift = 1;
        // A bus word that starts at 7 shows that the shifted value is added and not stored: 7 +
        // 1,000 and 7 + 1,451.
        std::int16_t out = 7;
        Kx16Render(0, c.table, st, data.data(), 0, 0, &out, 1);
        EXPECT_EQ(st.y1, c.y) << (c.table ? "table" : "multiply");
        EXPECT_EQ(out, 7 + c.out) << (c.table ? "table" : "multiply");
        EXPECT_EQ(st.gain, 0x3FFF0000);
    }
}

TEST(Kx16Kernels, EveryFamilyMatchesItsFormulasSampleBySample)
{
    // Full-scale noise (differences that wrap in 16 bits), fractional steps through every
    // table row, a gain that falls through zero, filter states and a bus already in use. The
    // streamed families read a 128-byte ring that the render wraps round.
    const auto data = RandomSamples(2048, 2024);
    constexpr std::uint32_t kRing = 128;
    struct Start { std::uint32_t step; std::int32_t gain, gainSlope; std::int16_t y1, y2; int shift; };
    // In the second start the gain reaches zero at the 32nd sample, as 32 x 0x00080000 =
    // 0x01000000, and is negative for the other 64. The third start begins negative with a
    // negative slope, so its gain rises. The first one moves about 175 samples, nearly three
    // rounds of the 64-sample ring.
    for (const Start s : {Start{0x3A5F, 0x7FFF0000, 0x0003F000, 0, 0, 1},
                          Start{0x1234, 0x01000000, 0x00080000, -9000, 12000, 0},
                          Start{0x2F11, -0x30000000, -0x00400000, 30000, -30000, 3}}) {
        for (unsigned family = 0; family <= 8; ++family) {
            // The flag selects a different formula in the reference for family 0 alone; running
            // the other families with both values shows that it leaves them unchanged.
            for (bool table : {false, true}) {
                Kx16State st;
                st.position = 0x1357;
                st.step = s.step;
                st.gain = s.gain;
                st.gainSlope = s.gainSlope;
                st.y1 = s.y1;
                st.y2 = s.y2;
                st.shift = s.shift;
                ref::Voice r{st.position, st.step, st.gain, st.gainSlope, st.y1, st.y2, st.shift};
                std::vector<std::int16_t> out(96), expected(96);
                // The bus starts with words of both signs across the 16-bit range: at i = 63 the
                // sum 32,811 wraps to -32,725. Kernel and reference get the same start because
                // both add into it.
                for (unsigned i = 0; i < out.size(); ++i)
                    out[i] = expected[i] = static_cast<std::int16_t>(static_cast<int>(i) * 997 - 30000);
                // A byte offset is the position shifted right by 12, so a ring of n bytes spans n
                // x 4,096 position units: 128 bytes are 64 samples of 0x2000 each.
                Kx16Render(family, table, st, data.data(), kRing - 1, kRing * 4096 - 1, out.data(), 96);
                ref::Render(family, table, r, data, kRing, expected);
                for (unsigned i = 0; i < out.size(); ++i)
                    ASSERT_EQ(out[i], expected[i]) << "family " << family << (table ? " table" : "") << " gain "
                                                   << std::hex << s.gain << " sample " << std::dec << i;
                EXPECT_EQ(st.position, r.position) << "family " << family;
                EXPECT_EQ(st.gain, r.gain) << "family " << family;
                EXPECT_EQ(st.y1, r.y1) << "family " << family;
                EXPECT_EQ(st.y2, r.y2) << "family " << family;
            }
        }
    }
}

// Distances are judged within half a ring. Against the mark at 10,000, a read at 9,000 is 1,000
// short and has not arrived, while 7,000 is 3,000 away, more than 2,048, and counts as having gone
// round past it. Against the end at 20,000, 20,010 has just passed and stops the voice, while
// 23,000 is too far off to count as passed. Standing exactly on the mark requests nothing, but
// standing exactly on the end stops.
TEST(KxStreamCheck, RequestsOnLeavingTheHalfBeforeTheMarkAndStopsWhenTheRingRunsDry)
{
    struct Case {
        const char* what;
        std::uint16_t flags;
        std::uint32_t mark, end, read;
        bool keepsPlaying;
        std::uint16_t flagsAfter;
    };
    // Ring of 4,096 bytes: half 2,048.
    const Case cases[] = {
        {"before the refill mark", kWindowActive, 10000, 0, 9000, true, kWindowActive},
        {"at the refill mark", kWindowActive, 10000, 0, 10000, true, kWindowActive},
        {"past the refill mark", kWindowActive, 10000, 0, 10002, true, kWindowActive | kWindowRefillRequested},
        {"wrapped far behind the mark", kWindowActive, 10000, 0, 7000, true, kWindowActive | kWindowRefillRequested},
        {"requested, before the end", kWindowActive | kWindowFilling | kWindowRefillRequested, 0, 20000, 19000, true,
         kWindowActive | kWindowFilling | kWindowRefillRequested},
        {"requested, end far behind", kWindowActive | kWindowRefillRequested, 0, 20000, 23000, true,
         kWindowActive | kWindowRefillRequested},
        {"requested, at the end", kWindowActive | kWindowFilling | kWindowRefillRequested, 0, 20000, 20000, false,
         kWindowRefillRequested},
        {"requested, just past the end", kWindowActive | kWindowRefillRequested, 0, 20000, 20010, false,
         kWindowRefillRequested},
    };
    for (const Case& c : cases) {
        tagKXStreamWindow w{};
        w.flags = c.flags;
        w.refillMark = KernelAddr(c.mark);
        w.endMark = KernelAddr(c.end);
        // Preset so that the clearing shows: stopping sets dataEnd to 0 and drops the active and
        // filling flags but keeps the refill request, while a voice that plays on keeps 1,234.
        w.dataEnd = 1234;
        w.ringBytes = 4096;
        EXPECT_EQ(KxStreamCheck(w, c.read), c.keepsPlaying) << c.what;
        EXPECT_EQ(w.flags, c.flagsAfter) << c.what;
        EXPECT_EQ(w.dataEnd, c.keepsPlaying ? 1234u : 0u) << c.what;
    }
}

}  // namespace
