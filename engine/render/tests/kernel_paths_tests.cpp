// Every kernel path built for an instruction set against the references: each kernel step
// against the formulas (kernel_refs.h) sample by sample, and whole blocks of mixed voices
// (every family, form, filter type, routine, read pattern and destination) through the
// batched voice loop against the reference voice loop, voice table and destinations byte
// for byte. A path the processor cannot run is skipped and says so.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/hq_signal.h"
#include "engine/render/kernel_path.h"
#include "engine/render/kernels16.h"
#include "engine/render/kernels_hq.h"
#include "engine/render/tests/kernel_refs.h"
#include "engine/render/voice_loop.h"
#include "shared/kx_articulation.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxTestEngine;

// GoogleTest builds each test's full name from this suffix, so the names KxKernelPathName returns
// have to be unique among the paths of the suite and hold nothing but letters, digits and
// underscores. The skip message and the KernelPaths test below use the same name.
std::string PathName(const ::testing::TestParamInfo<KxKernelPath>& info) { return KxKernelPathName(info.param); }

// A path's kernels, or the test skipped with the reason.
struct PathTest : ::testing::TestWithParam<KxKernelPath> {
    // Stays null until SetUp has found the path supported. GoogleTest does not run a test body
    // once SetUp has skipped or failed fatally, so the bodies use k without testing it.
    const simd::Kernels* k = nullptr;
    void SetUp() override
    {
        if (!KxKernelPathSupported(GetParam()))
            GTEST_SKIP() << "skipped: the " << KxKernelPathName(GetParam())
                         << " kernel path needs instructions this processor (or build) lacks";
        k = KxKernelsFor(GetParam());
        ASSERT_NE(k, nullptr);
    }
    // GoogleTest calls this after a skip or a failure too. The path in use is shared by the whole
    // process, so it goes back to the best one here and no later test starts on the path of this
    // one.
    void TearDown() override { KxUseKernelPath(KxBestKernelPath()); }
};

// Deterministic test data: std::mt19937 gives the same sequence for a seed on every standard
// library, so a failing sample can be reproduced. Each byte is the low 8 bits of one draw, and two
// neighbouring bytes read as one 16-bit sample cover the full range.
std::vector<std::uint8_t> Noise(std::size_t bytes, unsigned seed)
{
    std::vector<std::uint8_t> data(bytes);
    std::mt19937 rng(seed);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    return data;
}

// Steps through every band and across each band's edge; fractions that reach every row.
constexpr std::uint32_t kSteps[] = {0x2000, 0x1234, 0x20F5, 0x20F6, 0x2A37, 0x40FF, 0x4100, 0x5123, 0x7FFF, 0xB001};

// ---------------------------------------------------------------------------
// Kernel steps against the formulas

TEST_P(PathTest, InterpolationSumsMatchTheFormulaForEveryTableStepAndRingWrap)
{
    // A position holds a byte offset from bit 12 up. The far start, 3000 << 13, is byte 6000, or
    // sample 3000, and its 8 taps end at sample 3007, which is byte 6016 of these 8257. The odd
    // byte at the end leaves room for the reads shifted by one.
    const auto bytes = Noise(2 * 4096 + 65, 1);  // holds the 3,008 samples the far start reads
    for (const unsigned misalign : {0u, 1u}) {
        const std::uint8_t* data = bytes.data() + misalign;  // samples at even and at odd addresses
        const TapRow16* tables[] = {kFullBand16, kReducedBand16, kQuarterBand16};
        for (const TapRow16* table : tables) {
            for (const std::uint32_t step : kSteps) {
                // A plain buffer, and a 512-byte ring read across its end (its guard follows it).
                // A ring's first sample is read at the position as it stands, even outside the mask.
                struct Read { std::uint32_t mask, start; };
                // The ring mask 512 * 4096 - 1 keeps 512 bytes, or 256 samples, of position. At
                // step 0x2000, one sample, the read from sample 250 reaches 255 on its sixth
                // output and wraps to 0 on the seventh; from sample 251 on, the 8 taps run into
                // the bytes after the ring. The start at 3000 is used once as it is, and the next
                // position wraps to 3001 mod 256 = 185.
                for (const Read read : {Read{0xFFFFFFFFu, 0x1357u}, Read{512u * 4096 - 1, (250u << 13) + 0x0ABC},
                                        Read{512u * 4096 - 1, (3000u << 13) + 0x0ABC}}) {
                    const std::uint32_t mask = read.mask, start = read.start;
                    // A single sample, lengths that are no multiple of a vector width, and a full
                    // 64, so that both the wide loop and whatever handles the remaining samples
                    // are exercised.
                    for (const unsigned count : {1u, 7u, 31u, 64u}) {
                        // The 16 extra words hold a marker value. They give a kernel that stores
                        // too much somewhere to write inside the vector, and the check after the
                        // loop then sees the first of them changed.
                        std::vector<std::int32_t> out(count + 16, 0x5A5A5A5A);
                        k->interp16(simd::Run{data, start, mask, count, 0}, step, table, out.data());
                        std::uint32_t p = start;
                        for (unsigned j = 0; j < count; ++j) {
                            // How a position splits: bits 13 and up are the sample number, and
                            // bits 3 to 12 choose one of 1024 table rows. For 0x1357, p >> 12 is 1
                            // and the mask clears its low bit, giving byte 0; the row is (0x1357
                            // >> 3) & 1023 = 618, so the read lies 618/1024 of the way from sample
                            // 0 to sample 1.
                            ASSERT_EQ(out[j], ref::Sum16(data, (p >> 12) & 0xFFFFE, table[(p >> 3) & 1023].tap))
                                << "step " << std::hex << step << " mask " << mask << std::dec << " sample " << j
                                << " misaligned " << misalign;
                            // The mask is applied after the step and not before the first read,
                            // which is what lets a start outside the ring be read where it stands.
                            // A kernel that masked its start would fail on the third Read above.
                            p = (p + step) & mask;
                        }
                        EXPECT_EQ(out[count], 0x5A5A5A5A) << "nothing written past the run";
                    }
                }
            }
        }
    }
}

TEST_P(PathTest, FloatProductsMatchTheFormulaAndRoundTiesToEven)
{
    const auto data = Noise(2 * 4096 + 64, 2);
    // Gains through zero and at both ends; a slope that crosses them.
    struct Gain { std::int32_t gain, slope; };
    // Only the high 16 bits of the gain reach the product. From 0x00010000 with slope 0x8000 the
    // gain words run 1, 0, 0, -1, -1, so they pass through zero. From 0x80000000 the first step of
    // 0x7FFF wraps to 0x7FFF8001, and the word jumps from -32768 to 32767.
    for (const Gain g : {Gain{0x7FFF0000, 0x00123456}, Gain{-0x7FFF0000, -0x00400000}, Gain{0x00010000, 0x00008000},
                         Gain{static_cast<std::int32_t>(0x80000000), 0x7FFF}}) {
        for (const TapRowFloat* table : {kFullBandFloat, kReducedBandFloat}) {
            for (const std::uint32_t step : kSteps) {
                constexpr unsigned kCount = 61;
                std::vector<std::int32_t> out(kCount + 8, 0x5A5A5A5A);
                // The kernel is given the double table that TableDoubleOf finds for the float
                // table, while the reference below works from the float rows themselves. Equal
                // results therefore also need the two tables to agree.
                k->floatProducts(simd::Run{data.data(), 0x2468, 0xFFFFFFFF, kCount, 0}, step, TableDoubleOf(table), g.gain,
                                 g.slope, out.data());
                std::uint32_t p = 0x2468;
                std::int32_t gain = g.gain;
                for (unsigned j = 0; j < kCount; ++j) {
                    // The product for sample j uses the gain before its step: the gain moves at
                    // the end of the loop body. gainProducts and the filters do the opposite and
                    // step first, so the two orders must not be mixed when code is shared between
                    // them.
                    ASSERT_EQ(out[j], ref::FloatX(data.data(), (p >> 12) & 0xFFFFE, table[(p >> 3) & 1023].tap, gain >> 16))
                        << "step " << std::hex << step << " gain " << g.gain << std::dec << " sample " << j;
                    p += step;
                    // The subtraction is done unsigned because the gain is meant to wrap, and
                    // signed overflow would be undefined behaviour. A positive slope lowers the
                    // gain.
                    gain = static_cast<std::int32_t>(static_cast<std::uint32_t>(gain) - static_cast<std::uint32_t>(g.slope));
                }
                EXPECT_EQ(out[kCount], 0x5A5A5A5A);
            }
        }
    }
    // Exact halves: 8 samples of 1 at row 0 (tap 3 = 0.99267...) cannot tie, so build ties
    // from a sample of 2 and gain words that make X an odd or even half.
    std::vector<std::uint8_t> two(64, 0);
    two[6] = 2;  // sample 3 = 2: P = 2 x tap, X = P x g / 4
    // The word goes into the high half of the gain, and with slope 0 and one sample it is the only
    // thing that varies. Small odd and even words of both signs, and the two ends of the 16-bit
    // range, go through the same rounding rule as the reference.
    for (const std::int32_t gainWord : {1, 2, 3, -1, -3, 5, 32767, -32768}) {
        std::int32_t out[2] = {};
        k->floatProducts(simd::Run{two.data(), 0, 0xFFFFFFFF, 1, 0}, 0x2000, kFullBandDouble, gainWord << 16, 0, out);
        EXPECT_EQ(out[0], ref::FloatX(two.data(), 0, kFullBandFloat[0].tap, gainWord)) << gainWord;
    }
}

// gainProducts works in place, replacing each 32-bit value by the product of its high half and the
// gain's high half. The expected values are therefore worked out in full before the call. The
// largest product, -32768 times -32768, is 2^30 and fits in 32 bits.
TEST_P(PathTest, GainProductsStepTheGainBeforeEachSample)
{
    std::mt19937 rng(3);
    for (const unsigned n : {1u, 8u, 31u, 64u}) {
        std::vector<std::int32_t> s(n);
        for (auto& x : s)
            x = static_cast<std::int32_t>(rng());
        std::vector<std::int32_t> expected(n);
        std::int32_t gain = static_cast<std::int32_t>(rng());
        const std::int32_t slope = static_cast<std::int32_t>(rng()) >> 6;
        std::int32_t g = gain;
        for (unsigned j = 0; j < n; ++j) {
            // The first sample already uses gain minus slope, so the starting gain itself never
            // multiplies anything. The kernel receives that unstepped gain and has to make the
            // first step on its own.
            g = static_cast<std::int32_t>(static_cast<std::uint32_t>(g) - static_cast<std::uint32_t>(slope));
            expected[j] = (s[j] >> 16) * (g >> 16);
        }
        k->gainProducts(s.data(), n, gain, slope);
        EXPECT_EQ(s, expected) << n;
    }
}

// The filter of one voice from the formulas, n samples from S values.
std::vector<std::int32_t> FilterRef(const simd::FilterLane& lane, const std::vector<std::int32_t>& S, bool twoStage,
                                    ref::Svf& s1, ref::Svf& s2)
{
    // The states s1 and s2 are taken by reference and end as they stand after the last sample, so
    // the caller can compare them with the lane's. The lane itself is not changed: gain and cutoff
    // are stepped in local copies, and their final values are not handed back.
    std::vector<std::int32_t> y(S.size());
    std::int32_t gain = lane.gain, cutoff = lane.cutoff;
    for (std::size_t j = 0; j < S.size(); ++j) {
        // Both gain and cutoff step before the sample they apply to, with wrapping unsigned
        // arithmetic, and only their high 16 bits enter the filter. The cutoff may therefore be
        // negative or jump from one end of its range to the other, and the kernel has to follow.
        gain = static_cast<std::int32_t>(static_cast<std::uint32_t>(gain) - static_cast<std::uint32_t>(lane.gainSlope));
        cutoff = static_cast<std::int32_t>(static_cast<std::uint32_t>(cutoff) - static_cast<std::uint32_t>(lane.cutoffSlope));
        const std::int32_t f = cutoff >> 16, g = gain >> 16;
        std::int32_t low;
        if (!twoStage) {
            // One stage takes the input shifted down by 3 and returns the tap chosen by the lane's
            // type. The gain is applied after the filter, so it has no effect on the filter state.
            y[j] = ref::Mul15(ref::SvfTap(s1, S[j] >> 3, f, lane.q, lane.type, low), g);
        } else {
            // The first stage is run for its state and its low output; the tap it returns is
            // dropped. That low output, shifted down by 2, feeds the second stage with the same
            // cutoff and damping. Both stages use type 0, so a lane's own type has no effect in
            // the two-stage form.
            ref::SvfTap(s1, S[j] >> 5, f, lane.q, 0, low);
            std::int32_t low2;
            y[j] = ref::Mul15(ref::SvfTap(s2, low >> 2, f, lane.q, 0, low2), g);
        }
    }
    return y;
}

TEST_P(PathTest, FilterLanesMatchTheFormulaForEveryTypeAndAnyNumberOfVoices)
{
    std::mt19937 rng(4);
    for (const bool twoStage : {false, true}) {
        // Lane counts run 1, 2, 3, 4, then 9, 14 and so on up to the path's limit. This fills
        // vectors partly as well as wholly, and the limit differs by path because it comes from
        // the kernel table.
        for (unsigned count = 1; count <= k->laneLimit; count += count < 4 ? 1 : 5) {
            for (const unsigned n : {1u, 9u, 32u, 64u}) {
                std::vector<std::vector<std::int32_t>> io(count, std::vector<std::int32_t>(64));
                std::vector<simd::FilterLane> lanes(count);
                std::vector<std::vector<std::int32_t>> expected(count);
                std::vector<simd::FilterLane*> pointers;
                for (unsigned l = 0; l < count; ++l) {
                    simd::FilterLane& f = lanes[l];
                    f = simd::FilterLane{};
                    for (auto& x : io[l])
                        x = static_cast<std::int32_t>(rng()) >> (rng() % 4);  // full range and quieter
                    f.io = io[l].data();
                    // The six state words keep about 28 bits, from -2^27 to just under 2^27, so
                    // each lane starts from a busy but not extreme state. Cutoff and gain below
                    // use the full 32 bits.
                    f.low = static_cast<std::int32_t>(rng()) >> 4;
                    f.band = static_cast<std::int32_t>(rng()) >> 4;
                    f.lowPrev = static_cast<std::int32_t>(rng()) >> 4;
                    f.low2 = static_cast<std::int32_t>(rng()) >> 4;
                    f.band2 = static_cast<std::int32_t>(rng()) >> 4;
                    f.lowPrev2 = static_cast<std::int32_t>(rng()) >> 4;
                    f.q = static_cast<std::int32_t>(rng() % 32768);
                    f.gain = static_cast<std::int32_t>(rng());
                    f.gainSlope = static_cast<std::int32_t>(rng()) >> 8;
                    f.cutoff = static_cast<std::int32_t>(rng());
                    f.cutoffSlope = static_cast<std::int32_t>(rng()) >> 8;
                    f.type = static_cast<std::uint8_t>(rng() % 4);
                    // The reference starts from copies of the lane's state, taken before the
                    // kernel runs, because the kernel writes its final state back into the lane.
                    ref::Svf s1{f.low, f.band, f.lowPrev}, s2{f.low2, f.band2, f.lowPrev2};
                    expected[l] = FilterRef(f, std::vector<std::int32_t>(io[l].begin(), io[l].begin() + n), twoStage, s1, s2);
                    // The final state is appended after the n samples so that one comparison
                    // covers both: with n = 9, a difference at index 9 or later is in the state
                    // and not in the output. In the single-stage form the second stage's three
                    // words must come back unchanged.
                    expected[l].push_back(s1.low), expected[l].push_back(s1.band), expected[l].push_back(s1.lowPrev);
                    expected[l].push_back(s2.low), expected[l].push_back(s2.band), expected[l].push_back(s2.lowPrev);
                    // Pointers into lanes stay valid because the vector was given its full size
                    // before the loop. Adding lanes one at a time with push_back could move them
                    // and leave these dangling.
                    pointers.push_back(&f);
                }
                (twoStage ? k->twoStage : k->filter)(pointers.data(), count, n);
                for (unsigned l = 0; l < count; ++l) {
                    std::vector<std::int32_t> got(io[l].begin(), io[l].begin() + n);
                    const simd::FilterLane& f = lanes[l];
                    got.push_back(f.low), got.push_back(f.band), got.push_back(f.lowPrev);
                    got.push_back(f.low2), got.push_back(f.band2), got.push_back(f.lowPrev2);
                    ASSERT_EQ(got, expected[l]) << (twoStage ? "two-stage" : "single") << ", " << count << " lanes, n "
                                                << n << ", lane " << l << " type " << int(f.type);
                }
            }
        }
    }
}

TEST_P(PathTest, SixteenBitFamiliesMatchTheFormulasSampleBySample)
{
    const auto bytes = Noise(2 * 2048 + 65, 5);
    constexpr std::uint32_t kRing = 128;
    std::mt19937 rng(6);
    for (const unsigned misalign : {0u, 1u}) {
        // The reference takes a vector and reads from its start, so for the shifted case it gets
        // its own copy that begins one byte later. Both sides then see the same sample values
        // while only the kernel reads from an odd address.
        const std::vector<std::uint8_t> data(bytes.begin() + misalign, bytes.end());  // for the reference
        for (unsigned family = 0; family <= 8; ++family) {
            for (const bool table : {false, true}) {
                for (const std::uint32_t step : kSteps) {
                    // Families 4 to 8 are given a ring here and 0 to 3 a plain buffer. The ring is
                    // 128 bytes, or 64 samples: at step 0xB001, about 5.5 samples, a run of 57
                    // passes its end several times, while at 0x2000 it ends at sample 56 without
                    // wrapping.
                    const bool streamed = family >= 4;
                    ref::Voice r{0x1357, step, static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng()) >> 10,
                                 static_cast<std::int16_t>(rng()), static_cast<std::int16_t>(rng()), 0};
                    // The kernel's state is copied from the reference voice before either side
                    // runs. ref::Render changes r, so filling st after it would start the kernel
                    // from the final values.
                    simd::Family16State st{r.gain, r.gainSlope, static_cast<std::int16_t>(r.y1), static_cast<std::int16_t>(r.y2)};
                    constexpr unsigned kCount = 57;
                    std::vector<std::int16_t> values(kCount + 16, 0x5A5A);
                    const simd::Run run{bytes.data() + misalign, r.position, streamed ? kRing * 4096 - 1 : 0xFFFFFFFFu, kCount, 0};
                    k->family16(family, table, &run, 1, step, streamed ? kRing - 1 : 0xFFFFFFFFu, st, values.data());
                    std::vector<std::int16_t> expected(kCount, 0);
                    ref::Render(family, table, r, data, streamed ? kRing : 0xFFFFFFFFu, expected);
                    for (unsigned j = 0; j < kCount; ++j)
                        ASSERT_EQ(values[j], expected[j]) << "family " << family << (table ? " table" : "") << " step "
                                                          << std::hex << step << std::dec << " sample " << j
                                                          << " misaligned " << misalign;
                    EXPECT_EQ(values[kCount], 0x5A5A);
                    // Final state is compared only for the families listed: the gain for 0 and 3,
                    // the first history word for 0, 5 and 6, the second for 5. For the others this
                    // test checks the samples alone and sets no rule for what is left in st.
                    if (family == 0 || family == 3) {
                        EXPECT_EQ(st.gain, r.gain) << family;
                    }
                    if (family == 0 || family == 5 || family == 6) {
                        EXPECT_EQ(st.y1, r.y1) << family;
                    }
                    if (family == 5) {
                        EXPECT_EQ(st.y2, r.y2) << family;
                    }
                }
            }
        }
    }
}

// Splits family 0 into its two steps, interpolation per voice and then one filter call over many
// lanes, and expects the same samples as the reference chain run voice by voice. Each lane has its
// own step, position, gain and state, so mixing up two lanes shows.
TEST_P(PathTest, FamilyZeroVoicesShareTheOnePoleFilterLaneByLane)
{
    std::mt19937 rng(9);
    const auto data = Noise(2 * 2048 + 64, 10);
    for (const bool table : {false, true}) {
        for (unsigned count = 1; count <= k->laneLimit; count += count < 4 ? 1 : 7) {
            for (const unsigned n : {1u, 23u, 32u, 64u}) {
                std::vector<std::vector<std::int32_t>> x(count, std::vector<std::int32_t>(64));
                std::vector<simd::PoleLane> lanes(count);
                std::vector<simd::PoleLane*> pointers;
                std::vector<std::vector<std::int16_t>> expected(count);
                std::vector<ref::Voice> refs;
                for (unsigned l = 0; l < count; ++l) {
                    // The input as the family's interpolation gives it, then the chain.
                    const std::uint32_t step = kSteps[rng() % std::size(kSteps)];
                    // 4096 is one byte of position, half a sample, so odd multiples move the table
                    // row by 512 as well as the start. The farthest start is sample 256; with 64
                    // outputs at the largest step the reads stay near sample 610 of the 2080 in
                    // the buffer.
                    ref::Voice r{static_cast<std::uint32_t>(0x1357 + 4096 * (rng() % 512)), step, static_cast<std::int32_t>(rng()),
                                 static_cast<std::int32_t>(rng()) >> 9, static_cast<std::int16_t>(rng()), 0, 0};
                    const simd::Run run{data.data(), r.position, 0xFFFFFFFF, n, 0};
                    k->family0Input(table, &run, 1, step, x[l].data());
                    // Input and output share one buffer: 32-bit inputs are read and 16-bit outputs
                    // written from its start. Output 10 lands on bytes 20 and 21, inside input 5,
                    // which has been used by then. Writing thus stays behind reading as long as
                    // the kernel goes forward and loads a group before storing it.
                    lanes[l] = simd::PoleLane{x[l].data(), reinterpret_cast<std::int16_t*>(x[l].data()), r.gain,
                                              r.gainSlope, static_cast<std::int16_t>(r.y1)};
                    pointers.push_back(&lanes[l]);
                    expected[l].assign(n, 0);
                    ref::Render(0, table, r, data, 0xFFFFFFFF, expected[l]);
                    // Saved after the reference has run, so refs holds the final filter state that
                    // the lane's state is compared with below.
                    refs.push_back(r);
                }
                k->pole(pointers.data(), count, n, table ? 6 : 2);
                for (unsigned l = 0; l < count; ++l) {
                    const auto* y = reinterpret_cast<const std::int16_t*>(x[l].data());
                    ASSERT_EQ(std::vector<std::int16_t>(y, y + n), expected[l])
                        << (table ? "table" : "multiply") << ", " << count << " lanes, n " << n << ", lane " << l;
                    EXPECT_EQ(lanes[l].state, refs[l].y1);
                }
            }
        }
    }
}

TEST_P(PathTest, SixteenBitAddsWrapAfterTheShift)
{
    std::mt19937 rng(7);
    // Shifts past 15 are legal and still matter: the value is widened to int first, so a negative
    // sample shifted by 16 or 31 becomes -1 and not 0. A value of -5 at shift 16 still lowers the
    // bus by 1, and a kernel that treated large shifts as silence would fail.
    for (const int shift : {0, 1, 5, 15, 16, 31}) {
        for (const unsigned n : {32u, 33u, 64u}) {
            std::vector<std::int16_t> bus(n), values(n), expected(n);
            for (unsigned j = 0; j < n; ++j) {
                bus[j] = static_cast<std::int16_t>(rng());
                values[j] = static_cast<std::int16_t>(rng());
                expected[j] = static_cast<std::int16_t>(ref::Wrap16(bus[j] + (values[j] >> std::min(shift, 31))));
            }
            k->add16(bus.data(), values.data(), n, shift);
            EXPECT_EQ(bus, expected) << shift << " " << n;
        }
    }
}

// ---------------------------------------------------------------------------
// Output stages against the reference kernels' own per-sample rules

TEST_P(PathTest, OutputStagesFollowTheRulesOfEveryRoutineAtTheLimits)
{
    std::mt19937 rng(8);
    std::vector<std::int32_t> values(64);
    const std::int32_t edges[] = {0, 1, -1, 0x3FFFFFFF, 0x40000000, -0x40000000, -0x40000001, 0x07FFFFFF, 0x08000000,
                                  -0x08000000, -0x08000001, 0x1FFFFFFF, 0x20000000, -0x20000000, -0x20000001,
                                  INT32_MAX, INT32_MIN};
    // The 17 edge values fill the first places and noise of varying loudness the rest. Each
    // power-of-two limit appears with its neighbour on both signs, so a limit that is off by one
    // changes a result.
    for (unsigned j = 0; j < values.size(); ++j)
        values[j] = j < std::size(edges) ? edges[j] : static_cast<std::int32_t>(rng()) >> (rng() % 8);
    const auto wrap16 = [](std::int64_t x) { return static_cast<std::int16_t>(ref::Wrap16(x)); };
    const auto wrap32 = [](std::int64_t x) { return ref::Wrap32(x); };
    const simd::OutForm forms[] = {simd::OutForm::Float, simd::OutForm::Plain, simd::OutForm::Filtered, simd::OutForm::TwoStage};
    for (const simd::OutForm form : forms) {
        for (const bool panned : {false, true}) {
            // Legacy buses (the two-stage form is the mixer path's only).
            if (form != simd::OutForm::TwoStage) {
                std::vector<std::int16_t> l(32), r(32);
                for (unsigned j = 0; j < 32; ++j)
                    l[j] = static_cast<std::int16_t>(rng()), r[j] = static_cast<std::int16_t>(rng());
                // The expected buses start as copies of the noise already in the real ones,
                // because an output stage adds to its destination. In the unpanned case er is
                // never touched, so comparing r with it shows that the right bus was left alone.
                auto el = l, er = r;
                simd::OutPlan p{};
                p.form = form;
                p.panned = panned;
                p.panL = static_cast<std::uint16_t>(rng() % 32768);
                p.panR = static_cast<std::uint16_t>(rng() % 32768);
                p.busLeft = l.data();
                p.busRight = panned ? r.data() : nullptr;
                for (unsigned j = 0; j < 32; ++j) {
                    const std::int32_t v = values[j];
                    if (!panned) {
                        el[j] = form == simd::OutForm::Float   ? wrap16(el[j] + (v >> 15))
                                : form == simd::OutForm::Plain ? wrap16(el[j] + (v >> 16))
                                                               : KxHqLegacyFiltered(el[j], v);
                    } else if (form == simd::OutForm::Float) {
                        // The float form gives both sides the same value and does not apply the
                        // pans, although the plan carries random ones. The kernel must ignore them
                        // in this form; the 16-bit forms below do scale by them.
                        el[j] = wrap16(el[j] + (v >> 15));
                        er[j] = wrap16(er[j] + (v >> 15));
                    } else if (form == simd::OutForm::Plain) {
                        el[j] = wrap16(el[j] + (ref::Mul15(v, p.panL) >> 15));
                        er[j] = wrap16(er[j] + (ref::Mul15(v, p.panR) >> 15));
                    } else {
                        el[j] = KxHqLegacyPannedFiltered(el[j], v, p.panL);
                        er[j] = KxHqLegacyPannedFiltered(er[j], v, p.panR);
                    }
                }
                k->output(p, values.data(), 32);
                EXPECT_EQ(l, el) << "legacy form " << int(form) << " panned " << panned;
                EXPECT_EQ(r, er) << "legacy form " << int(form) << " panned " << panned;
            }
            // Mixer channel buffers: a block that wraps inside the circular area, both sets.
            for (const bool negate : {false, true}) {
                for (const bool inverted : {false, true}) {
                    for (const unsigned n : {2u, 21u, 42u, 64u}) {
                        std::vector<std::int32_t> l(512), r(512);
                        for (unsigned j = 0; j < 512; ++j)
                            l[j] = static_cast<std::int32_t>(rng()), r[j] = static_cast<std::int32_t>(rng());
                        auto el = l, er = r;
                        simd::OutPlan p{};
                        p.form = form;
                        p.mixer = true;
                        p.panned = panned;
                        p.negate = negate;
                        p.inverted = inverted;
                        p.panL = static_cast<std::uint16_t>(rng() % 32768);
                        p.panR = static_cast<std::uint16_t>(rng() % 32768);
                        p.bufferLeft = l.data();
                        p.bufferRight = panned ? r.data() : nullptr;
                        // The block starts at byte 2012, nine samples before the end of the
                        // 2048-byte area. Sample 9 gives (2012 + 36) & 2047 = 0 and continues at
                        // the front, so every length here but 2 wraps, and the split falls at an
                        // odd count.
                        p.offset = 2048 - 4 * 9;
                        p.mask = 2047;
                        for (unsigned j = 0; j < n; ++j) {
                            const unsigned i = ((p.offset + 4 * j) & p.mask) / 4;
                            // Since 7 and 64 share no factor, stepping by 7 visits every value
                            // exactly once in 64 samples, in a different order from the legacy
                            // case. The edge values so land in other vector lanes and on both
                            // sides of the wrap.
                            const std::int32_t v = values[(j * 7) % values.size()];
                            // Only the filtered form uses the negated value; the other forms
                            // expect the same result with negate set or clear. The negation is
                            // done in 64 bits and wrapped, so INT32_MIN comes back as itself.
                            const std::int32_t y = negate ? wrap32(-std::int64_t{v}) : v;
                            if (!panned) {
                                el[i] = form == simd::OutForm::Float      ? wrap32(std::int64_t{el[i]} + v)
                                        : form == simd::OutForm::Plain    ? wrap32(std::int64_t{el[i]} + (v >> 1))
                                        : form == simd::OutForm::Filtered ? KxHqMixFiltered(el[i], y)
                                                                          : KxHqMixTwoStage(el[i], v);
                            } else if (form == simd::OutForm::Float) {
                                el[i] = wrap32(std::int64_t{el[i]} + v);
                                er[i] = wrap32(std::int64_t{er[i]} + v);
                            } else if (form == simd::OutForm::Plain) {
                                el[i] = wrap32(std::int64_t{el[i]} + ref::Mul15(v, p.panL));
                                const std::int64_t right = ref::Mul15(v, p.panR);
                                // Inverting touches the right side only: the left is always added.
                                // The float form ignores the flag, and so do the unpanned forms,
                                // which have no right side.
                                er[i] = wrap32(inverted ? er[i] - right : er[i] + right);
                            } else if (form == simd::OutForm::Filtered) {
                                el[i] = KxHqMixPannedFiltered(el[i], y, p.panL, false);
                                er[i] = KxHqMixPannedFiltered(er[i], y, p.panR, inverted);
                            } else {
                                el[i] = KxHqMixPannedTwoStage(el[i], v, p.panL, false);
                                er[i] = KxHqMixPannedTwoStage(er[i], v, p.panR, inverted);
                            }
                        }
                        std::vector<std::int32_t> permuted(n);
                        for (unsigned j = 0; j < n; ++j)
                            permuted[j] = values[(j * 7) % values.size()];
                        k->output(p, permuted.data(), n);
                        // All 512 words are compared, not just the n written, so a store before
                        // the block or after its wrapped end is caught as well.
                        ASSERT_EQ(l, el) << "mixer form " << int(form) << " panned " << panned << " negate " << negate
                                         << " inverted " << inverted << " n " << n;
                        ASSERT_EQ(r, er) << "mixer form " << int(form) << " panned " << panned << " negate " << negate
                                         << " inverted " << inverted << " n " << n;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Whole blocks of mixed voices: the batched voice loop against the reference voice loop

constexpr unsigned kStride = 520;  // samples from one channel buffer to the next
// The tests keep the write offset below 2048 bytes, which is 512 samples, so a stride of 520
// leaves 8 samples between one buffer's circular area and the next. They belong to the compared
// data, and a store that runs over an area's end shows there.
constexpr unsigned kChannelBuffers = 8;

// An engine whose voices hold every kind of block, built from a seed: 16-bit families 0-3
// (one-shot, windows with and without loops, loops of a few samples, streamed voices that
// are refused), the high-quality family in every form (float, 16-bit, four filter types,
// two-stage, fixed and moving damping, the inverted set), every entry, legacy 2-point
// voices, windows with loops and edges and silence, stream rings of several sizes with
// their guards and a ring mask that is not a power of two less one, voices whose data is
// not in the arena, free voices. Samples are full-scale noise: sums wrap and saturate.
struct Scene {
    // The engine is given raw pointers to channels and pairs in the constructor, so a Scene has to
    // stay where it was built: a copy would still render into the first one. Clear channels by
    // filling it, never by assigning a vector that could bring new storage.
    KxTestEngine engine{std::size_t{3} << 20};
    std::vector<std::int32_t> channels = std::vector<std::int32_t>(kChannelBuffers * kStride, 0);
    std::uint8_t pairs[kMixPairs] = {};
    KernelAddr data;
    KernelAddr arts[2];
    KernelAddr rings[3];
    static constexpr std::uint32_t kRingBytes[3] = {256, 4096, 65536};
    static constexpr std::uint32_t kDataSamples = 16384;
    int quiet;

    // `quiet` shifts the samples down so that no sum saturates.
    Scene(unsigned seed, unsigned voices, int quiet = 0) : quiet(quiet)
    {
        KxMixPositions& m = engine.ctx.render.mix;
        m.channels = channels.data();
        m.channelBuffers = kChannelBuffers;
        m.pairActive = pairs;
        // One generator feeds samples, articulations and voices in a fixed order, so equal
        // arguments build equal scenes, which both comparison tests depend on. Adding or removing
        // a draw anywhere changes everything after it.
        std::mt19937 rng(seed);
        const auto fill = [&](KernelAddr at, std::uint32_t samples) {
            auto* s16 = reinterpret_cast<std::int16_t*>(engine.arena.base() + at.offset);
            for (std::uint32_t i = 0; i < samples; ++i)
                s16[i] = static_cast<std::int16_t>(static_cast<std::int16_t>(rng()) >> quiet);
        };
        data = engine.arena.Allocate(2 * kDataSamples, 64);
        fill(data, kDataSamples);
        for (unsigned r = 0; r < 3; ++r) {
            // The bytes after each ring are filled with noise of their own instead of a copy of
            // the ring's start. Reading the guard where the reference reads the start, or the
            // other way round, therefore gives a different sum.
            rings[r] = engine.arena.Allocate(kRingBytes[r] + kTapReadBytes, 64);
            fill(rings[r], (kRingBytes[r] + kTapReadBytes) / 2);
        }
        for (unsigned a = 0; a < 2; ++a) {
            arts[a] = engine.arena.New<tagParameters>();
            tagParameters& p = engine.arena.At<tagParameters>(arts[a]);
            p = DefaultParameters();
            p.art.outputWord = a == 1 ? kOutputMsDecode : 0;
            p.art.filterWordB = static_cast<std::uint32_t>(rng() % 128);
        }
        for (unsigned c = 0; c < 16; ++c)
            engine.portState(0).reverbSendCopy[c] = static_cast<std::uint8_t>(rng() % 128);
        for (unsigned i = 0; i < voices; ++i)
            MakeVoice(engine.voice(i), rng);
        engine.block().polyphony = static_cast<std::uint16_t>(voices);
    }

    void MakeVoice(tagKXVoice& v, std::mt19937& rng)
    {
        const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
        const auto any = [&] { return static_cast<std::int32_t>(rng()); };
        // A free voice makes no further draws and keeps the state the engine gave it. About one
        // voice in ten ends up like this, so used voices are not all next to each other.
        if (pick(10) == 0)
            return;  // free
        v.state = kStateSustain;
        v.keyHeld = kKeyDown;
        v.eg1Level = 0x30000000 + (any() & 0x0FFFFFFF);
        // The ramp and the current volume start equal while the target is drawn separately, so
        // most voices begin with their volume still moving. Both lie between 1000 and 31999.
        v.volume = v.volumeRamp = v.volumeBeforeResonance = static_cast<std::uint16_t>(1000 + pick(31000));
        v.volumeTarget = static_cast<std::uint16_t>(1000 + pick(31000));
        v.portState = engine.ctx.portStateAddrs[0];
        v.articulation = arts[pick(2)];
        v.channel = static_cast<std::uint16_t>(pick(16));
        v.key = static_cast<std::uint16_t>(pick(128));
        v.gain = any();
        v.gainSlope = any() >> 10;
        v.pitchStep = pick(3) == 0 ? kSteps[pick(std::size(kSteps))] : 0x400 + pick(0x9000);
        v.panL = static_cast<std::uint16_t>(pick(32768));
        v.panR = static_cast<std::uint16_t>(pick(32768));
        // The offset is in bytes, 2080 for each buffer. The ninth choice, 8 * 2080 = 16640, is
        // exactly the size of channels and so points past the last buffer, which the loops have to
        // handle without writing there.
        v.mixerOffset = pick(kChannelBuffers + 1) * kStride * 4;
        v.mixerPair = static_cast<std::uint16_t>(pick(20));
        const unsigned kind = pick(9);
        const unsigned destination = pick(6);
        if (kind < 4) {
            // A kernel index is the family's block in the table plus four entries for each of the
            // six destinations. Kinds 0 to 3 use the family of the same number; the other five all
            // take the high-quality family, so it gets about 5 voices in 9.
            v.kernelIndex = static_cast<std::uint16_t>(kind * kKernelFamilyStride + destination * 4);
            v.outShift = static_cast<std::uint16_t>(pick(10));
            v.eg1DecayRate = static_cast<std::uint16_t>(pick(10));
            v.filterState = static_cast<std::int16_t>(any());
            if ((kind == 1 || kind == 2) && pick(2) == 0)
                v.oneShot = 1;
            v.playFlags = pick(16) == 0 ? kPlayStreamed : 0;
        } else {
            v.kernelIndex = static_cast<std::uint16_t>(kKernelFamilyHighQuality * kKernelFamilyStride + destination * 4);
            v.playFlags = static_cast<std::uint16_t>((pick(8) == 0 ? 0 : kPlaySampler) | kPlayNoRefill);
            static constexpr std::uint32_t kTypes[] = {0, kVoiceFlagLowPass, kVoiceFlagBandPass, kVoiceFlagHighPass,
                                                       kVoiceFlagBandReject, kVoiceFlagLowPass | kVoiceTwoStageLowpass,
                                                       kVoiceFlagBandPass | kVoiceTwoStageLowpass};
            const std::uint32_t type = kTypes[pick(std::size(kTypes))];
            if (type != 0)
                v.voiceFlags = kVoiceFilterOn | type | (pick(2) ? kVoiceFilterFixed : 0);
            v.lfo2On = static_cast<std::uint16_t>(pick(2));
            v.lfo2Shift = static_cast<std::uint16_t>(pick(5));
            v.eg2Out = any();
            v.eg2Slope = any() >> 12;
            v.eg2Level = 0x20000000;
            v.eg2State = kStateSustain;
            v.cutoffRamp = static_cast<std::uint16_t>(pick(65536));
            v.cutoffTarget = static_cast<std::uint16_t>(pick(65536));
            // Half of these voices carry extra bits above the 15 that hold the value. They make a
            // loop that uses the whole word differ from one that uses the low part.
            v.resonanceRamp = static_cast<std::uint32_t>(pick(0x8000)) | (pick(2) ? 0xABC00000u : 0);
            v.resonanceTarget = static_cast<std::uint16_t>(pick(0x8000));
            v.pendingOut = any() >> (2 * quiet);
            std::int32_t* states[] = {v.svfLow, v.svfBand, v.svfLowPrev, v.svf2Low, v.svf2Band, v.svf2LowPrev};
            for (std::int32_t* st : states)
                st[0] = st[1] = any() >> (pick(12) + 2 * quiet);
        }
        // How the voice reads.
        const unsigned reads = pick(8);
        // The 16-bit kinds always read a window; the high-quality voices read a ring in 3 of 8
        // cases. The draw is made for all of them, so the generator advances alike whatever the
        // kind.
        if (reads < 5 || kind < 4) {
            v.sampleData = data;
            // Window lengths are even and run from 16 to 32766 bytes, always inside the 32768
            // bytes of sample data. loopBytes is at most the window's length, and loop case 1
            // gives loops of 1 to 6 samples, shorter than the 8 taps of one read.
            const std::uint32_t window = 2 * (8 + pick(kDataSamples - 8));
            v.windowEnd = pick(8) == 0 ? kWindowNever : window;
            const unsigned loop = pick(4);
            v.loopBytes = loop == 0 ? 0 : loop == 1 ? 2 * (1 + pick(6)) : 2 * (1 + pick(window / 2));
            if (pick(6) == 0)
                v.voiceFlags |= kVoiceStopAtWindow;
            // Positions are drawn below window << 12, the same fixed-point form as in the kernel
            // tests, so the voice starts somewhere before the window's end. A start close to it
            // crosses the edge within the first block.
            v.position = static_cast<std::uint32_t>(rng() % (std::uint64_t{window} << 12));
            if (pick(12) == 0)
                v.sampleData = KernelAddr(static_cast<std::uint32_t>(engine.arena.size() - 64));  // not all in the arena
        } else {
            const unsigned r = pick(3);
            v.sampleData = v.streamValue = rings[r];
            v.ringBytes = kRingBytes[r];
            v.ringByteMask = kRingBytes[r] - 1;
            v.ringPosMask = kRingBytes[r] * 4096 - 1;
            if (reads == 7)
                v.ringPosMask -= 4096;  // not a power of two less one
            v.windowEnd = kWindowNever;
            v.refillLead = static_cast<std::uint32_t>(pick(kRingBytes[r]) & ~1u);
            v.position = static_cast<std::uint32_t>(rng() % (std::uint64_t{kRingBytes[r]} << 12));
        }
    }

    // One block of the voice loop on the kernel path given, into the scene's buses or channel
    // buffers (which keep what earlier blocks added).
    unsigned Block(KxKernelPath path, bool mixer, bool mmx, bool table, unsigned length, std::uint32_t offset)
    {
        // The path is switched for this one call and set back to the best afterwards, so two
        // scenes on different paths can take turns block by block. The value returned is the
        // loop's count of active voices.
        EXPECT_TRUE(KxUseKernelPath(path));
        KxBlockFrame f;
        f.ctx = &engine.ctx;
        f.mixerPath = mixer;
        f.mmx = mmx;
        f.tableInterp = table;
        f.length = length;
        f.writeOffset = offset;
        engine.ctx.render.blockLength = length;
        const unsigned active = KxVoiceLoop(f);
        KxUseKernelPath(KxBestKernelPath());
        return active;
    }
};

// Where two scenes differ first, or empty.
std::string FirstDifference(const Scene& a, const Scene& b)
{
    // Voice records are compared first, so a voice that went wrong is named with its kernel index
    // where that is possible; a differing buffer sample only says where the sum is off. The byte
    // number can be matched to a field of tagKXVoice by its offset.
    for (unsigned i = 0; i < kVoices; ++i) {
        const auto* x = reinterpret_cast<const std::uint8_t*>(&a.engine.voice(i));
        const auto* y = reinterpret_cast<const std::uint8_t*>(&b.engine.voice(i));
        for (unsigned o = 0; o < sizeof(tagKXVoice); ++o)
            if (x[o] != y[o])
                return "voice " + std::to_string(i) + " byte " + std::to_string(o) + " (kernel index " +
                       std::to_string(a.engine.voice(i).kernelIndex) + ")";
    }
    for (unsigned bus = 0; bus < kBuses; ++bus)
        for (unsigned j = 0; j < kBlockSamples; ++j)
            if (a.engine.ctx.render.buses.bus[bus][j] != b.engine.ctx.render.buses.bus[bus][j])
                return "bus " + std::to_string(bus) + " word " + std::to_string(j);
    for (std::size_t i = 0; i < a.channels.size(); ++i)
        if (a.channels[i] != b.channels[i])
            return "channel buffer " + std::to_string(i / kStride) + " sample " + std::to_string(i % kStride);
    if (std::memcmp(a.pairs, b.pairs, sizeof a.pairs) != 0)
        return "pair activity flags";
    if (a.engine.ctx.render.stats.voicesRefused != b.engine.ctx.render.stats.voicesRefused)
        return "refused voices";
    // The rings are compared together with the guard after them, so anything either loop writes
    // into a stream's ring or guard must match too.
    for (unsigned r = 0; r < 3; ++r)
        if (std::memcmp(a.engine.arena.base() + a.rings[r].offset, b.engine.arena.base() + b.rings[r].offset,
                        Scene::kRingBytes[r] + kTapReadBytes) != 0)
            return "ring " + std::to_string(r);
    return {};
}

struct BlockPlan {
    const char* what;
    bool mixer, mmx, table;
};
constexpr BlockPlan kBlockPlans[] = {
    {"legacy, float form", false, false, false},    {"legacy, 16-bit form", false, true, false},
    {"legacy, 16-bit form, product table", false, true, true}, {"mixer, float form", true, false, false},
    {"mixer, 16-bit form", true, true, false},
};

TEST_P(PathTest, MixedVoicesRenderBlockForBlockAsTheReferenceLoopRendersThem)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        for (const BlockPlan& plan : kBlockPlans) {
            // Both scenes come from the same seed and keep their state for all 24 blocks. A
            // difference is thus reported in the block where it first appears, and the fatal
            // assertions stop there because every later block would start from unequal states.
            Scene reference(seed, kVoices), fast(seed, kVoices);
            std::mt19937 rng(seed * 101);
            std::uint32_t offset = 0;
            for (unsigned block = 0; block < 24; ++block) {
                // Mixer blocks of every length the block frame makes, and some it does not.
                const unsigned length = plan.mixer ? (block < 4 ? std::vector<unsigned>{42, 2, 64, 31}[block]
                                                                : 2 + static_cast<unsigned>(rng() % 63))
                                                   : kBlockSamples;
                const unsigned a = reference.Block(KxKernelPath::Reference, plan.mixer, plan.mmx, plan.table, length, offset);
                const unsigned b = fast.Block(GetParam(), plan.mixer, plan.mmx, plan.table, length, offset);
                // Each block continues where the last one ended, four bytes a sample, modulo 2048.
                // The first mixer lengths 42, 2, 64 and 31 start at 0, 168, 176 and 432; later
                // blocks cross the end of the circular area.
                offset = (offset + 4 * length) & 2047;
                ASSERT_EQ(a, b) << plan.what << ", seed " << seed << ", block " << block;
                const std::string difference = FirstDifference(reference, fast);
                ASSERT_TRUE(difference.empty()) << plan.what << ", seed " << seed << ", block " << block << ": "
                                                << difference;
            }
            // Guards the scene itself: if a change to the random draws left no voice to refuse,
            // the comparison of the refusal counters would pass without having tested anything.
            EXPECT_GT(reference.engine.ctx.render.stats.voicesRefused, 0u) << "the scene refuses some voices";
        }
    }
}

// Voices of every kind in one call render exactly as each renders alone: with quiet samples
// (no sum saturates) and the destinations cleared before each block as the block frame
// clears them, every destination holds the wrapping sum of what each voice adds by itself,
// block after block, and every voice record ends as it ends alone.
TEST_P(PathTest, EveryVoiceInAMixRendersAsItRendersAlone)
{
    constexpr unsigned kMixVoices = 40, kSeed = 9, kQuiet = 9, kBlocks = 4;
    struct Written {
        std::vector<std::int32_t> channels;
        std::vector<std::int16_t> buses;
    };
    for (const BlockPlan& plan : kBlockPlans) {
        const auto run = [&](Scene& scene, KxKernelPath path) {
            std::vector<Written> blocks;
            std::uint32_t offset = 0;
            for (unsigned block = 0; block < kBlocks; ++block) {
                std::fill(scene.channels.begin(), scene.channels.end(), 0);
                scene.engine.ctx.render.buses = KxLegacyBuses{};
                // Mixer blocks of 21, 28, 35 and 42 samples. The destinations are cleared each
                // time but the voices are not, so each block continues from the state the one
                // before it left.
                const unsigned length = plan.mixer ? 21 + 7 * block : kBlockSamples;
                scene.Block(path, plan.mixer, plan.mmx, plan.table, length, offset);
                offset = (offset + 4 * length) & 2047;
                const auto* words = &scene.engine.ctx.render.buses.bus[0][0];
                // The buffers are copied here because the next block clears them. What is kept for
                // each block is what that block alone added.
                blocks.push_back({scene.channels, std::vector<std::int16_t>(words, words + kBuses * kBlockSamples)});
            }
            return blocks;
        };
        Scene mix(kSeed, kMixVoices, kQuiet);
        // The mix runs on the path under test and the single voices below on the reference path,
        // so this one comparison covers both the kernels and the batching of voices.
        const std::vector<Written> mixed = run(mix, GetParam());

        std::vector<Written> sums(kBlocks, Written{std::vector<std::int32_t>(mix.channels.size(), 0),
                                                   std::vector<std::int16_t>(kBuses * kBlockSamples, 0)});
        unsigned refused = 0;
        for (unsigned only = 0; only < kMixVoices; ++only) {
            // The whole scene is built again and the others are then freed, because a voice's
            // values depend on the draws made for those before it. Building just the one voice
            // would give it different settings.
            Scene alone(kSeed, kMixVoices, kQuiet);
            for (unsigned i = 0; i < kMixVoices; ++i)
                if (i != only)
                    alone.engine.voice(i).state = kStateFree;
            const std::vector<Written> own = run(alone, KxKernelPath::Reference);
            const tagKXVoice& expected = alone.engine.voice(only);
            ASSERT_EQ(std::memcmp(&mix.engine.voice(only), &expected, sizeof expected), 0)
                << plan.what << ": voice " << only << " (kernel index " << expected.kernelIndex << ")";
            for (unsigned b = 0; b < kBlocks; ++b) {
                // The sums wrap just as the destinations do, so the order in which the voices are
                // added makes no difference. This holds only while no stage saturates, which is
                // why the scene is quiet: a shift of 9 leaves samples between -64 and 63.
                for (std::size_t i = 0; i < own[b].channels.size(); ++i)
                    sums[b].channels[i] = ref::Wrap32(std::int64_t{sums[b].channels[i]} + own[b].channels[i]);
                for (std::size_t i = 0; i < own[b].buses.size(); ++i)
                    sums[b].buses[i] = static_cast<std::int16_t>(ref::Wrap16(sums[b].buses[i] + own[b].buses[i]));
            }
            refused += alone.engine.ctx.render.stats.voicesRefused;
        }
        for (unsigned b = 0; b < kBlocks; ++b) {
            EXPECT_EQ(mixed[b].channels, sums[b].channels) << plan.what << ", block " << b;
            EXPECT_EQ(mixed[b].buses, sums[b].buses) << plan.what << ", block " << b;
        }
        // Refusals count over all four blocks on both sides, so a voice refused in each block adds
        // 4. The mix has to refuse exactly as often as the voices do one by one.
        EXPECT_EQ(mix.engine.ctx.render.stats.voicesRefused, refused) << plan.what;
    }
}

TEST(KernelPaths, TheBestSupportedPathIsChosenAndOnlySupportedPathsCanBeUsed)
{
    EXPECT_TRUE(KxKernelPathSupported(KxKernelPath::Reference));
    EXPECT_EQ(KxKernelsFor(KxKernelPath::Reference), nullptr) << "the reference kernels are the kernel table";
    const KxKernelPath best = KxBestKernelPath();
    EXPECT_TRUE(KxKernelPathSupported(best));
    EXPECT_EQ(KxKernelPathInUse(), best) << "chosen when the module was loaded";
    // Paths are tried in ascending order, so the best one is the last to be set before those above
    // it are refused. A refused request must leave the path in use as it was.
    for (unsigned p = 0; p < kKernelPathCount; ++p) {
        const auto path = static_cast<KxKernelPath>(p);
        if (p > static_cast<unsigned>(best)) {
            EXPECT_FALSE(KxKernelPathSupported(path)) << "the best path is the newest the processor has";
        }
        if (!KxKernelPathSupported(path)) {
            EXPECT_FALSE(KxUseKernelPath(path)) << KxKernelPathName(path);
            EXPECT_EQ(KxKernelPathInUse(), best);
            continue;
        }
        EXPECT_TRUE(KxUseKernelPath(path));
        EXPECT_EQ(KxKernelPathInUse(), path);
        // The reference path has no kernel set of its own, as the null checked at the top shows,
        // so the name can only be compared for the others.
        if (path != KxKernelPath::Reference) {
            EXPECT_STREQ(KxKernelsInUse()->name, KxKernelPathName(path));
        }
    }
    // This test does not use PathTest and has no TearDown, so it sets the best path back itself.
    KxUseKernelPath(best);
}

// The reference path is left out because KxKernelsFor gives null for it, which SetUp rejects; the
// other paths are measured against it. A new path has to be added to this list or none of the
// tests above will run on it.
INSTANTIATE_TEST_SUITE_P(Kernels, PathTest, ::testing::Values(KxKernelPath::Sse2, KxKernelPath::Avx2, KxKernelPath::Avx512),
                         PathName);

}  // namespace
