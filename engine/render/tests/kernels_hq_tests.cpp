// The high-quality family's entries: destinations (bus by reverb send, channel buffers, the
// block offset's wrap), the output scale of every form and routine, the output stage's
// overflow rules, high-pass negation and the inverted set, when the resonance update runs,
// identical samples for any split of the blocks, reads across a ring's end and a window's
// loop, and the stream tail as the entries drive it.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/hq_signal.h"
#include "engine/render/hq_shared.h"
#include "engine/render/kernels_hq.h"
#include "shared/kx_articulation.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxTestEngine;

// Runs KxHqEntry on a voice that reads a stream ring in the test engine's arena, then inspects the
// voice, the legacy buses and the mixer's channel buffers. The block frame picks the path and the
// form: mixerPath chooses between channel buffers and buses, mmx between the 16-bit and the
// floating-point arithmetic, and the entry number between one output and a panned pair. Expected
// values are worked by hand, taken from the signal core through SignalOf and MixOneOutput, or
// taken from a second run. The voice holds the running state and output accumulates, so tests
// restore a saved voice and call Clear before they compare runs.
constexpr unsigned kStrideSamples = 520;
// Buffers lie 520 samples apart, which is the 2,080 bytes that the tests put into mixerOffset to
// reach buffer 1. The block offset wraps after 512 samples, so the last 8 of each stride lie
// outside the circular area.
constexpr unsigned kBuffers = 4;
constexpr std::int16_t kDc = 16000;

// The member order matters: art is allocated from engine's arena by its initialiser, so engine has
// to be declared first.
struct HqTest : ::testing::Test {
    KxTestEngine engine;
    std::vector<std::int32_t> channels = std::vector<std::int32_t>(kBuffers * kStrideSamples, 0);
    std::uint8_t pairs[kMixPairs] = {};
    KernelAddr art = engine.arena.New<tagParameters>();
    KernelAddr ring;
    std::uint32_t ringBytes = 0;

    HqTest()
    {
        KxMixPositions& m = engine.ctx.render.mix;
        // The mixer gets a raw pointer into the vector, so channels must not be resized or
        // replaced by another vector's storage while a test runs; Clear fills it in place.
        m.channels = channels.data();
        m.channelBuffers = kBuffers;
        m.pairActive = pairs;
        engine.arena.At<tagParameters>(art) = DefaultParameters();
        // Has to come before a test fills samples, since Ring() follows the address set here. A
        // test that needs another size calls UseRing again and then fills the new ring.
        UseRing(4096);
        tagKXVoice& v = Voice();
        v.state = kStateSustain;
        // One sample per output. With the constant full gain and equal pans, the default voice
        // gives a level that can be worked out from the sample alone.
        v.pitchStep = 0x2000;
        v.gain = kFullScale;
        v.windowEnd = kWindowNever;
        // Refill requests are off by default, because nothing in the fixture serves them; the
        // stream tail tests at the end assign playFlags again without that flag.
        v.playFlags = kPlaySampler | kPlayNoRefill;
        v.portState = engine.ctx.portStateAddrs[0];
        v.articulation = art;
        v.panL = v.panR = 16384;
        v.resonanceRamp = 0x7FFF;
    }

    tagKXVoice& Voice() { return engine.voice(0); }
    tagParameters& Art() { return engine.arena.At<tagParameters>(art); }

    // A stream ring of `bytes` (with its 16-byte guard, poisoned) that the voice reads.
    void UseRing(std::uint32_t bytes)
    {
        ring = engine.arena.Allocate(bytes + kTapReadBytes, 64);
        ringBytes = bytes;
        // The guard starts as 0x5A bytes and not as a copy of the ring's start, so an entry that
        // fails to refresh it before reading across the end produces wrong samples instead of
        // passing by luck.
        std::memset(engine.arena.base() + ring.offset + bytes, 0x5A, kTapReadBytes);
        tagKXVoice& v = Voice();
        v.sampleData = v.streamValue = ring;
        v.ringBytes = bytes;
        v.ringByteMask = bytes - 1;
        // Position units per byte are 4,096, so the mask spans the ring exactly: 256 bytes give
        // 128 samples of 0x2000. The size has to be a power of two for both masks to work.
        v.ringPosMask = bytes * 4096 - 1;
        // The first refill mark lies one sample before the end of the first quarter: 1,022 for
        // 4,096 bytes.
        v.refillLead = bytes / 4 - 2;
    }
    std::int16_t* Ring() { return reinterpret_cast<std::int16_t*>(engine.arena.base() + ring.offset); }
    void FillDc(std::int16_t s) { std::fill_n(Ring(), ringBytes / 2, s); }
    void FillNoise(unsigned seed)
    {
        std::mt19937 rng(seed);
        // The signed shift by 17 leaves values from -16,384 to 16,383, half of full scale. The raw
        // mt19937 output is fixed by the C++ standard, so a seed gives the same noise with every
        // library.
        for (unsigned i = 0; i < ringBytes / 2; ++i)
            Ring()[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(rng()) >> 17);
    }
    // The filter on (fixed damping, no resonance update) with cutoff word f and damping q.
    void Filter(std::uint32_t typeFlag, std::int32_t f = 0x4000, std::uint32_t q = 0x7FFF)
    {
        tagKXVoice& v = Voice();
        // Assigns the whole flag word, so flags a test wants in addition have to be set after this
        // call.
        v.voiceFlags = kVoiceFilterOn | kVoiceFilterFixed | typeFlag;
        // The cutoff word sits in the upper half of eg2Out; the default 0x4000 becomes 0x40000000.
        v.eg2Out = f << 16;
        v.resonanceRamp = q;
    }

    KxBlockFrame Frame(bool mixer, bool mmx, unsigned length = kBlockSamples, std::uint32_t offset = 0)
    {
        KxBlockFrame f;
        f.ctx = &engine.ctx;
        f.mixerPath = mixer;
        f.mmx = mmx;
        // The legacy path works in whole blocks, so a length passed for it is ignored; only mixer
        // blocks can be shortened.
        f.length = mixer ? length : kBlockSamples;
        f.writeOffset = offset;
        return f;
    }
    // Takes the frame by value, so a test can pass a temporary and whatever the entry does to it
    // ends with the call.
    void Block(KxBlockFrame f, unsigned entry) { KxHqEntry(f, Voice(), entry); }
    void Clear()
    {
        // Resets the outputs only. The voice, the pair marks and the engine's counters carry on,
        // so tests that need those fresh reset them themselves.
        std::fill(channels.begin(), channels.end(), 0);
        engine.ctx.render.buses = KxLegacyBuses{};
    }
    std::int32_t* Channel(unsigned b) { return channels.data() + kStrideSamples * b; }
    std::int16_t* Bus(unsigned b) { return engine.ctx.render.buses.bus[b]; }
};

// ---------------------------------------------------------------------------
// Destinations

TEST_F(HqTest, LegacyBusFollowsTheReverbSendAndAPannedVoiceWritesEitherSideOfItsCentre)
{
    // A constant non-zero level makes a bus that was written show up as non-zero words, so the
    // test can tell destinations apart without knowing the scale.
    FillDc(kDc);
    struct Case { unsigned channel, key, send, entry; std::vector<unsigned> written; };
    // For entry 1, a send of 73 goes to bus 3 and 74 to bus 6, so the upper threshold lies between
    // them. On channel 9, key 36 stays on bus 0 even at send 127, while key 37 follows the send.
    // The panned entry 0 writes the buses on both sides of the centre: 6 and 8 around 7, 3 and 5
    // around 4, 0 and 2 around 1. Entries 3 to 5 use buses 9 and 11, whether the send is 0 or 100.
    const Case cases[] = {
        {0, 60, 74, 1, {6}},   {0, 60, 73, 1, {3}},    {0, 60, 33, 1, {0}},  {9, 36, 127, 1, {0}},
        {9, 37, 127, 1, {6}},  {0, 60, 100, 2, {8}},   {0, 60, 74, 0, {6, 8}}, {0, 60, 50, 0, {3, 5}},
        {0, 60, 0, 0, {0, 2}}, {0, 60, 100, 3, {9, 11}}, {0, 60, 0, 4, {9}}, {0, 60, 100, 5, {11}},
    };
    for (const bool mmx : {false, true}) {
        for (const Case& c : cases) {
            Clear();
            tagKXVoice& v = Voice();
            v.channel = static_cast<std::uint16_t>(c.channel);
            v.key = static_cast<std::uint16_t>(c.key);
            engine.portState(0).reverbSendCopy[c.channel] = static_cast<std::uint8_t>(c.send);
            Block(Frame(false, mmx), c.entry);
            for (unsigned b = 0; b < kBuses; ++b) {
                const bool expected = std::find(c.written.begin(), c.written.end(), b) != c.written.end();
                const bool any = std::any_of(Bus(b), Bus(b) + kBlockSamples, [](std::int16_t s) { return s != 0; });
                EXPECT_EQ(any, expected) << "mmx " << mmx << ", channel " << c.channel << " key " << c.key << " send "
                                         << c.send << " entry " << c.entry << ": bus " << b;
            }
        }
    }
}

TEST_F(HqTest, MixerEntriesWriteTheVoicesBufferOrTheNextAndTheBlockOffsetWrapsInsideEachBuffer)
{
    FillDc(kDc);
    tagKXVoice& v = Voice();
    // 2,080 bytes are 520 samples of four bytes, one full stride.
    v.mixerOffset = 2080;  // buffer 1
    v.mixerPair = 0;
    struct Case { unsigned entry; std::vector<unsigned> written; };
    for (const Case& c : {Case{1, {1}}, Case{4, {1}}, Case{2, {2}}, Case{5, {2}}, Case{0, {1, 2}}, Case{3, {1, 2}}}) {
        Clear();
        // Cleared for every case so that the mark checked below comes from this entry and not from
        // an earlier one.
        std::fill(std::begin(pairs), std::end(pairs), std::uint8_t{0});
        // Byte offset 2,044 is sample 511, the last of the circular area. Of the four samples the
        // other three have to land on 0 to 2; writing straight on would hit samples 512 to 514,
        // which the loop below expects to stay zero.
        Block(Frame(true, true, 4, 2044), c.entry);
        EXPECT_EQ(pairs[0], 1) << "the pair is marked active";
        for (unsigned b = 0; b < kBuffers; ++b) {
            const bool expected = std::find(c.written.begin(), c.written.end(), b) != c.written.end();
            const std::int32_t* buf = Channel(b);
            for (unsigned k = 0; k < kStrideSamples; ++k) {
                // Offsets 2044, 2048 -> 0, 4, 8: samples 511, 0, 1, 2 of the circular area.
                const bool inBlock = k == 511 || k <= 2;
                ASSERT_EQ(buf[k] != 0, expected && inBlock) << "entry " << c.entry << " buffer " << b << " sample " << k;
            }
        }
    }

    // A buffer outside the mixer's is not written; the voice still moves on.
    Clear();
    // Buffer 3 is the last of the four, and entry 2 writes the one after it, which does not exist.
    // The output is dropped, yet the position has to advance by the full block so that the voice
    // stays in time.
    v.mixerOffset = 3 * 2080;
    const std::uint32_t before = v.position;
    Block(Frame(true, true, 32), 2);
    EXPECT_TRUE(std::all_of(channels.begin(), channels.end(), [](std::int32_t s) { return s == 0; }));
    EXPECT_EQ(v.position, before + 32 * 0x2000);
    EXPECT_EQ(v.state, kStateSustain);
}

// ---------------------------------------------------------------------------
// Output scale

// A DC sample s at unity pitch and full gain (gain word 32,767), row 0 of the tables: the
// 16-bit product v = (31,239 s >> 16) x 32,767, the floating-point product X = 0.99267 s x
// 32,767 / 4. A low-pass at DC passes its input, x = S >> 3, and doubles it on the way out.
constexpr double kUnit16 = 31239.0 / 65536 * 32767;
// About 8,132, against 7,810 for kUnit16 / 2. The two forms differ by some 4%, far beyond the 0.3%
// tolerance, so each case must name the constant of its own form.
constexpr double kUnitFloat = 0.99267 * 32767 * 0.25;
constexpr double kScaleTolerance = 0.003;  // relative

TEST_F(HqTest, OutputScaleOfEveryFormAndRoutine)
{
    FillDc(kDc);
    // Different pans for the two sides reveal a swapped or ignored gain. The factors come to about
    // 0.61 and 0.31; the floating-point cases expect neither, as that form puts the same value on
    // both sides.
    constexpr std::uint16_t kPanL = 20000, kPanR = 10000;
    const double l = kPanL / 32768.0, r = kPanR / 32768.0;
    enum Form { Float, Plain, LowPass, TwoStage };
    struct Case { const char* what; bool mixer; Form form; unsigned entry; double left, right; };
    // Left and right are output per unit of input. Legacy one-output 16-bit expects 15,619 /
    // 65,536 = 0.238, a bus word near 3,813 for the sample 16,000. The panned 16-bit forms carry
    // an extra factor of 2 before the pan, and the mixer's two-stage form gives half the level of
    // the single-stage one. On the legacy path the two-stage flag changes nothing.
    const Case cases[] = {
        {"legacy one-output float", false, Float, 1, kUnitFloat / 32768, 0},
        {"legacy one-output 16-bit", false, Plain, 1, kUnit16 / 65536, 0},
        {"legacy one-output filtered", false, LowPass, 1, kUnit16 / 65536, 0},
        {"legacy one-output two-stage flag ignored", false, TwoStage, 1, kUnit16 / 65536, 0},
        {"legacy panned float", false, Float, 0, kUnitFloat / 32768, kUnitFloat / 32768},
        {"legacy panned 16-bit", false, Plain, 0, 2 * kUnit16 / 65536 * l, 2 * kUnit16 / 65536 * r},
        {"legacy panned filtered", false, LowPass, 0, 2 * kUnit16 / 65536 * l, 2 * kUnit16 / 65536 * r},
        {"mixer one-output float", true, Float, 1, kUnitFloat, 0},
        {"mixer one-output 16-bit", true, Plain, 1, kUnit16 / 2, 0},
        {"mixer one-output filtered", true, LowPass, 1, kUnit16 / 2, 0},
        {"mixer one-output two-stage", true, TwoStage, 1, kUnit16 / 4, 0},
        {"mixer panned float", true, Float, 0, kUnitFloat, kUnitFloat},
        {"mixer panned 16-bit", true, Plain, 0, kUnit16 * l, kUnit16 * r},
        {"mixer panned filtered", true, LowPass, 0, kUnit16 * l, kUnit16 * r},
        {"mixer panned two-stage", true, TwoStage, 0, kUnit16 / 2 * l, kUnit16 / 2 * r},
    };
    const tagKXVoice start = Voice();
    for (const Case& c : cases) {
        tagKXVoice& v = Voice();
        // Brings back the flags, the position and the filter memory, so the filter chosen for one
        // case does not leak into the next unfiltered one.
        std::memcpy(static_cast<void*>(&v), &start, sizeof v);
        v.panL = kPanL;
        v.panR = kPanR;
        if (c.form == LowPass)
            Filter(kVoiceFlagLowPass);
        if (c.form == TwoStage)
            Filter(kVoiceFlagLowPass | kVoiceTwoStageLowpass);
        // The send decides the legacy bus, so it has to be set before the centre is looked up on
        // the next line.
        engine.portState(0).reverbSendCopy[0] = 100;
        const unsigned centre = KxHqLegacyBus(engine.ctx, v, c.entry);
        // Sixteen blocks are 512 samples, enough for the filters to reach their DC level. Clearing
        // inside the loop leaves just the last block in the outputs, which would otherwise hold
        // the sum of the blocks.
        for (int b = 0; b < 16; ++b) {  // let the filter settle
            Clear();
            Block(Frame(c.mixer, c.form != Float), c.entry);
        }
        const unsigned last = kBlockSamples - 1;
        double left, right = 0;
        if (c.mixer) {
            left = Channel(0)[last];
            right = Channel(1)[last];
        } else if (c.entry == 0) {
            // The centre bus itself stays empty for a panned voice; the two sides lie one below
            // and one above it.
            left = Bus(centre - 1)[last];
            right = Bus(centre + 1)[last];
            EXPECT_EQ(Bus(centre)[last], 0) << c.what << ": nothing into the centre bus";
        } else {
            left = Bus(centre)[last];
        }
        EXPECT_NEAR(left / kDc, c.left, c.left * kScaleTolerance) << c.what;
        // For cases with a right value of 0 the tolerance is 0 as well, so the second mixer buffer
        // must be exactly silent.
        EXPECT_NEAR(right / kDc, c.right, c.right * kScaleTolerance) << c.what;
    }
    // The scale the forms share: about 0.24 of the sample into a bus word, about 7,800 times
    // it into a channel buffer sample.
    EXPECT_NEAR(kUnit16 / 65536, 0.24, 0.01);
    EXPECT_NEAR(kUnitFloat / 32768, 0.24, 0.01);
    EXPECT_NEAR(kUnit16 / 2, 7800, 400);
    EXPECT_NEAR(kUnitFloat, 7800, 400);
}

// Extreme arguments go straight to the output functions, since a played voice would hardly reach
// these limits. In each call the first argument is what the destination already holds and the
// second is the filter value y.
TEST(HqOutputStage, OverflowAndSaturationRules)
{
    // Legacy filtered: a doubling that overflows adds 0x3FFFFFFF >> 15 or -0x40000000 >> 15;
    // the sum saturates to 16 bits.
    EXPECT_EQ(KxHqLegacyFiltered(0, 0x40000000), 32767);
    // The limit applies to the doubled value before the addition, not to the sum: 0x3FFFFFFF >> 15
    // = 32,767, and -100 + 32,767 = 32,667. Had the sum been limited instead, the result would be
    // 32,767.
    EXPECT_EQ(KxHqLegacyFiltered(-100, 0x40000000), 32667);
    EXPECT_EQ(KxHqLegacyFiltered(100, -0x40000001), -32668);
    EXPECT_EQ(KxHqLegacyFiltered(100, -0x3FFFFFFF), -32768) << "2y >> 15 = -65,536 saturates";
    EXPECT_EQ(KxHqLegacyFiltered(0, 0x3FFFFFFF), 32767) << "2y >> 15 = 65,535 saturates";
    // The plain case: 2 x 32,768 >> 15 = 2, added to 7.
    EXPECT_EQ(KxHqLegacyFiltered(7, 32768), 9);
    // z saturates at 2^31 - 1; the pan product's doubling wraps (-131,076 >> 15 = -5).
    EXPECT_EQ(KxHqLegacyPannedFiltered(32000, 0x40000000, 32767), 31995);
    // z = 2y = 2^21; half pan gives 2^20, doubled again to 2^21, and >> 15 leaves 64.
    EXPECT_EQ(KxHqLegacyPannedFiltered(0, 1 << 20, 16384), 64);

    // Mixer filtered: an overflowing doubling sets the sample to the limit of y's sign.
    EXPECT_EQ(KxHqMixFiltered(5, 0x40000000), INT32_MAX);
    // When the doubling overflows, the value already in the buffer no longer matters: the -5 is
    // replaced by the limit and not added to it.
    EXPECT_EQ(KxHqMixFiltered(-5, -0x40000001), INT32_MIN);
    EXPECT_EQ(KxHqMixFiltered(INT32_MAX - 10, 100), INT32_MAX);
    // -0x40000000 doubles to exactly INT32_MIN, so this is the last value without overflow; one
    // less, as two lines above, takes the other route.
    EXPECT_EQ(KxHqMixFiltered(0, -0x40000000), INT32_MIN);
    EXPECT_EQ(KxHqMixFiltered(1000, -300), 400);
    // Two-stage: 16y by four doublings.
    EXPECT_EQ(KxHqMixTwoStage(-7, 0x08000000), INT32_MAX);
    // The largest y whose four doublings still fit: 16 x 0x07FFFFFF = 0x7FFFFFF0, plus 7. One
    // more, 0x08000000, overflows, and the -7 in the first two-stage case is dropped.
    EXPECT_EQ(KxHqMixTwoStage(7, 0x07FFFFFF), 0x7FFFFFF7);
    // Here 16y is exactly INT32_MIN and does not overflow; it is adding the -1 that saturates.
    EXPECT_EQ(KxHqMixTwoStage(-1, -0x08000000), INT32_MIN);
    EXPECT_EQ(KxHqMixTwoStage(3, -2), -29);
    // Panned: z = sat32(2y), p = 2 mul15(z, pan).
    EXPECT_EQ(KxHqMixPannedFiltered(0, 0x40000000, 32767, false), KxHqPan(INT32_MAX, 32767));
    // z = 2,000, half pan makes 1,000 and the doubling 2,000. The last argument selects
    // subtraction, which the inverted set uses for the right side.
    EXPECT_EQ(KxHqMixPannedFiltered(10, 1000, 16384, true), 10 - 2000);
    EXPECT_EQ(KxHqMixPannedFiltered(INT32_MIN + 5, 1000, 16384, true), INT32_MIN);
    EXPECT_EQ(KxHqMixPannedTwoStage(0, 1000, 16384, false), 16000) << "z = 4,000, p = 4,000, 4p";
    EXPECT_EQ(KxHqMixPannedTwoStage(0, 1000, 16384, true), -16000);
    EXPECT_EQ(KxHqMixPannedTwoStage(1, 0x10000000, 32767, false), INT32_MAX) << "4p overflows";
    EXPECT_EQ(KxHqMixPannedTwoStage(1, 0x10000000, 32767, true), INT32_MIN) << "-4p overflows";
}

// ---------------------------------------------------------------------------
// High-pass negation, the inverted set, the resonance update

// The values the signal core computes for a block of the voice (form from the renderer's
// 16-bit flag and the voice's filter flags, as the mixer path chooses it), reading `data`.
std::vector<std::int32_t> SignalOf(const tagKXVoice& v, const std::uint8_t* data, bool mmx, unsigned n)
{
    // The signal state is a local copy, so v does not advance. Expected values can be computed
    // from a voice before the entry runs on that same voice.
    HqVoiceSignal s = KxHqLoadSignal(v);
    // The read runs straight through `data` with no ring or loop, so the buffer must hold n steps
    // plus the eight taps: 64 outputs at step 0xB000 pass 352 samples.
    std::vector<std::int32_t> y(n);
    const FilterType type = FilterTypeFromVoiceFlags(v.voiceFlags);
    if (!mmx)
        HqFloat(s, data, TableFloatForStep(v.pitchStep), y.data(), n);
    else if (!(v.voiceFlags & kVoiceFilterOn))
        HqUnfiltered16(s, data, Table16ForStep(v.pitchStep), y.data(), n);
    else if ((v.voiceFlags & kVoiceTwoStageLowpass) && type == FilterType::LowPass)
        HqTwoStageLowPass16(s, data, Table16ForStep(v.pitchStep), y.data(), n);
    else
        HqFiltered16(s, type, data, Table16ForStep(v.pitchStep), y.data(), n);
    return y;
}

// What a one-output mixer entry adds to a zero sample for each value.
std::vector<std::int32_t> MixOneOutput(const tagKXVoice& v, bool mmx, const std::vector<std::int32_t>& y)
{
    std::vector<std::int32_t> out(y.size());
    const bool hp = FilterTypeFromVoiceFlags(v.voiceFlags) == FilterType::HighPass;
    // For y = 1,000 the branches give 1,000 in floating point, 500 unfiltered, 16,000 two-stage
    // and 2,000 filtered, or -2,000 for high-pass. The two-stage branch has to come before the
    // general filtered one, because such a voice has the filter flag set too.
    for (std::size_t j = 0; j < y.size(); ++j) {
        if (!mmx)
            out[j] = y[j];
        else if (!(v.voiceFlags & kVoiceFilterOn))
            out[j] = y[j] >> 1;
        else if ((v.voiceFlags & kVoiceTwoStageLowpass) && !hp && FilterTypeFromVoiceFlags(v.voiceFlags) == FilterType::LowPass)
            out[j] = KxHqMixTwoStage(0, y[j]);
        else
            out[j] = KxHqMixFiltered(0, hp ? -y[j] : y[j]);
    }
    return out;
}

// Saves the voice first and derives y from the copy, so the four cases compare against one signal.
// The read covers about 35 samples from the start of the ring, which is why the ring can be handed
// over as a plain buffer.
TEST_F(HqTest, HighPassIsNegatedOnTheMixerPathAndTheInvertedSetSubtractsTheRightSide)
{
    FillNoise(11);
    Filter(kVoiceFlagHighPass, 0x3000, 12000);
    tagKXVoice& v = Voice();
    v.pitchStep = 0x2345;
    v.panL = 23000;
    v.panR = 9000;
    const tagKXVoice start = v;
    const auto y = SignalOf(start, engine.arena.base() + ring.offset, true, kBlockSamples);

    struct Case { const char* what; unsigned entry; bool ms; };
    for (const Case& c : {Case{"one-output", 1, false}, Case{"panned", 0, false}, Case{"panned, inverted set", 0, true},
                          Case{"one-output, decode bit ignored", 1, true}}) {
        std::memcpy(static_cast<void*>(&v), &start, sizeof v);
        Art().art.outputWord = c.ms ? kOutputMsDecode : 0;
        Clear();
        Block(Frame(true, true), c.entry);
        // The decode bit counts for the panned entry alone; the one-output entry with the bit set
        // still has to give the ordinary negated samples.
        const bool inverted = c.ms && c.entry == 0;
        for (unsigned j = 0; j < kBlockSamples; ++j) {
            if (c.entry == 1) {
                ASSERT_EQ(Channel(0)[j], -2 * y[j]) << c.what << " " << j;
                continue;
            }
            // The inverted set leaves y positive and subtracts on the right. For y = 1,000 and a
            // pan of 16,384 the normal set puts -2,000 on both sides, the inverted one +2,000 left
            // and -2,000 right. Negating y as well would swap the two signs.
            const std::int32_t yy = inverted ? y[j] : -y[j];
            ASSERT_EQ(Channel(0)[j], KxHqMixPannedFiltered(0, yy, start.panL, false)) << c.what << " " << j;
            ASSERT_EQ(Channel(1)[j], KxHqMixPannedFiltered(0, yy, start.panR, inverted)) << c.what << " " << j;
        }
    }

    // The legacy path does not negate: one-output words take +2y >> 15.
    std::memcpy(static_cast<void*>(&v), &start, sizeof v);
    Clear();
    Block(Frame(false, true), 1);
    // Looked up from the saved voice, so the block just played cannot influence which bus is
    // checked.
    const unsigned bus = KxHqLegacyBus(engine.ctx, start, 1);
    for (unsigned j = 0; j < kBlockSamples; ++j)
        ASSERT_EQ(Bus(bus)[j], KxHqLegacyFiltered(0, y[j])) << j;
}

TEST_F(HqTest, InvertedSetSubtractsTheRightSideInEvery16BitFormAndNotInTheFloatingPointForm)
{
    FillDc(kDc);
    Art().art.outputWord = kOutputMsDecode;
    const tagKXVoice start = Voice();
    struct Case { const char* what; bool mmx; std::uint32_t filter; };
    for (const Case& c : {Case{"16-bit", true, 0}, Case{"low-pass", true, kVoiceFlagLowPass},
                          Case{"two-stage", true, kVoiceFlagLowPass | kVoiceTwoStageLowpass}, Case{"float", false, 0}}) {
        // The filter is set only for cases that have one; the others rely on this restore to be
        // unfiltered again.
        std::memcpy(static_cast<void*>(&Voice()), &start, sizeof start);
        if (c.filter != 0)
            Filter(c.filter);
        Clear();
        // The four blocks add up at the same offset, since nothing is cleared in between. That is
        // fine here: only the sign and the equality of the two sides are tested, not the level.
        for (int b = 0; b < 4; ++b)
            Block(Frame(true, c.mmx), 0);
        const std::int32_t left = Channel(0)[kBlockSamples - 1], right = Channel(1)[kBlockSamples - 1];
        EXPECT_GT(left, 0) << c.what;
        if (c.mmx)
            EXPECT_EQ(right, -left) << c.what << ": equal pan gains, the right side is the left negated";
        else
            EXPECT_EQ(right, left) << c.what << ": one value to both sides";
    }
}

// On the legacy path the fixed flag alone decides. The mixer path also updates a fixed voice if
// the two-stage flag is set, even with a band-pass filter, or if the filter LFO is on with a shift
// of 2; a shift of 3 is too slow. The inverted set drops the LFO reason but keeps the two-stage
// one. The floating-point form never updates in these cases, not even without the fixed flag.
TEST_F(HqTest, ResonanceUpdateRunsAsThePathFlagsLfoAndSetSay)
{
    FillDc(kDc);
    Art().art.filterWordB = 127;  // full resonance
    constexpr std::uint32_t kSentinel = 0x1234;
    struct Case { const char* what; bool mixer, mmx, fixed, twoStage; std::uint16_t lfo2On, lfo2Shift; unsigned entry; bool ms, updated; };
    const Case cases[] = {
        {"legacy, dynamic", false, true, false, false, 0, 16, 1, false, true},
        {"legacy, fixed", false, true, true, false, 0, 16, 1, false, false},
        {"legacy, fixed, two-stage flag", false, true, true, true, 0, 16, 1, false, false},
        {"legacy, fixed, fast filter LFO", false, true, true, false, 1, 2, 1, false, false},
        {"mixer, dynamic", true, true, false, false, 0, 16, 1, false, true},
        {"mixer, fixed", true, true, true, false, 0, 16, 1, false, false},
        {"mixer, fixed, two-stage flag", true, true, true, true, 0, 16, 1, false, true},
        {"mixer, fixed, fast filter LFO", true, true, true, false, 1, 2, 1, false, true},
        {"mixer, fixed, slower filter LFO", true, true, true, false, 1, 3, 1, false, false},
        {"mixer, fixed, filter LFO off", true, true, true, false, 0, 2, 1, false, false},
        {"mixer, fixed, fast filter LFO, inverted set", true, true, true, false, 1, 2, 0, true, false},
        {"mixer, fixed, two-stage flag, inverted set", true, true, true, true, 0, 16, 0, true, true},
        {"mixer, dynamic, inverted set", true, true, false, false, 0, 16, 0, true, true},
        {"floating-point form", true, false, false, true, 0, 16, 1, false, false},
    };
    const tagKXVoice start = Voice();
    for (const Case& c : cases) {
        tagKXVoice& v = Voice();
        std::memcpy(static_cast<void*>(&v), &start, sizeof v);
        // The cutoff word 0x4000 has 0x40 as its upper byte, the first argument of the expected
        // ResonanceTarget below.
        Filter(kVoiceFlagBandPass | (c.twoStage ? kVoiceTwoStageLowpass : 0), 0x40 << 8);
        if (!c.fixed)
            v.voiceFlags &= ~kVoiceFilterFixed;
        v.lfo2On = c.lfo2On;
        v.lfo2Shift = c.lfo2Shift;
        Art().art.outputWord = c.ms ? kOutputMsDecode : 0;
        // Marks the field so that an update shows as a changed value; for the cases without one,
        // the mark must survive the block.
        v.resonanceTarget = kSentinel;
        // The upper half is filled with a pattern and the lower half holds the damping. An update
        // has to clear the former and keep the latter, giving 0x7FFF.
        v.resonanceRamp = 0xABCD7FFF;
        v.filterScratch = 0xFFFFFFFF;
        // The volume is recomputed from this stored value and not from the current volume, so
        // repeated updates do not lower it step by step.
        v.volumeBeforeResonance = 20000;
        v.volume = 20000;
        Block(Frame(c.mixer, c.mmx), c.entry);
        if (!c.updated) {
            EXPECT_EQ(v.resonanceTarget, kSentinel) << c.what;
            continue;
        }
        EXPECT_EQ(v.resonanceTarget, ResonanceTarget(0x40, 127)) << c.what;
        EXPECT_EQ(v.resonanceGain, ResonanceGain(127)) << c.what;
        EXPECT_EQ(v.volume, (20000u * ResonanceGain(127)) >> 16) << c.what;
        EXPECT_EQ(v.resonanceRamp, 0x7FFFu) << c.what << ": cleared above the damping";
        EXPECT_EQ(v.filterScratch, 0u) << c.what;
    }
}

// The second stage exists for the low-pass only. With band-pass the flag has to leave the samples
// identical and the second stage's memory at zero.
TEST_F(HqTest, TwoStageFlagWithBandPassRunsTheSingleStageBandPass)
{
    FillNoise(3);
    Filter(kVoiceFlagBandPass, 0x2000, 9000);
    const tagKXVoice start = Voice();
    Block(Frame(true, true), 1);
    const std::vector<std::int32_t> plain(Channel(0), Channel(0) + kBlockSamples);
    std::memcpy(static_cast<void*>(&Voice()), &start, sizeof start);
    // Set after the restore, which would otherwise wipe it out.
    Voice().voiceFlags |= kVoiceTwoStageLowpass;
    Clear();
    Block(Frame(true, true), 1);
    EXPECT_EQ(std::vector<std::int32_t>(Channel(0), Channel(0) + kBlockSamples), plain);
    EXPECT_EQ(Voice().svf2Band[0], 0) << "the second stage stays untouched";
}

// ---------------------------------------------------------------------------
// Block splits, ring wrap, windows

struct SplitForm { const char* what; bool mmx; std::uint32_t filter; };
// The forms shared by the three tests that follow. A filter word of 0 means unfiltered; for the
// others the tests add the fixed flag themselves, so a new entry here needs only the filter-on
// bit, the type and, if wanted, the two-stage bit.
const SplitForm kSplitForms[] = {
    {"float", false, 0},
    {"16-bit", true, 0},
    {"low-pass", true, kVoiceFilterOn | kVoiceFlagLowPass},
    {"band-pass", true, kVoiceFilterOn | kVoiceFlagBandPass},
    {"high-pass", true, kVoiceFilterOn | kVoiceFlagHighPass},
    {"band-reject", true, kVoiceFilterOn | kVoiceFlagBandReject},
    {"two-stage", true, kVoiceFilterOn | kVoiceFlagLowPass | kVoiceTwoStageLowpass},
};

TEST_F(HqTest, AnySplitOfTheBlocksGivesTheSameSamples)
{
    // 256 bytes are 128 samples. The 128 outputs at about 1.32 samples each run from sample 100 to
    // about 269, crossing the ring's end at 128 and again at 256.
    UseRing(256);  // the read wraps past the ring end several times
    FillNoise(7);
    tagKXVoice& v = Voice();
    v.position = (100 << 13) + 0x0ABC;
    v.pitchStep = 0x2A37;
    v.gain = 0x70000000;
    // Both slopes are non-zero so that gain and cutoff move during the run. An entry that applied
    // them once per block and not per sample would give different results for different splits.
    v.gainSlope = 0x1000;
    v.eg2Out = 0x30000000;
    v.eg2Slope = 0x100;
    v.resonanceRamp = 8000;
    v.panL = 25000;
    v.panR = 7000;
    const tagKXVoice start = v;
    // Each split adds up to 128 samples; a new one must do so too, or the end states cannot match.
    // The blocks of 1 and 2 samples check that very short runs carry the filter memory and the
    // pending output on correctly.
    const std::vector<std::vector<unsigned>> splits = {{64, 64}, {31, 1, 32, 64}, {2, 40, 22, 21, 43}, {64, 2, 62}};
    for (const SplitForm& form : kSplitForms) {
        for (const unsigned entry : {1u, 0u}) {
            std::vector<std::int32_t> first;
            tagKXVoice firstEnd{};
            for (const auto& split : splits) {
                std::memcpy(static_cast<void*>(&v), &start, sizeof v);
                v.voiceFlags = form.filter | (form.filter ? kVoiceFilterFixed : 0);
                Clear();
                // Byte 1,800 is sample 450, so the wrap comes 62 samples into the run: inside the
                // first block for the splits that begin with 64, inside the third for the one that
                // begins with 31.
                std::uint32_t offset = 1800;  // the block offset wraps inside the run
                for (const unsigned length : split) {
                    Block(Frame(true, form.mmx, length, offset), entry);
                    // Four bytes per sample, kept inside the 2,048-byte area: 1,800 + 256 = 2,056
                    // becomes 8.
                    offset = (offset + 4 * length) & 2047;
                }
                // The first split serves as the reference for the others, so its own result is
                // only tested for not being silent; without that check, equal silence would pass.
                if (first.empty()) {
                    first = channels;
                    firstEnd = v;
                    ASSERT_NE(std::count(first.begin(), first.end(), 0), std::ptrdiff_t(first.size())) << form.what;
                    continue;
                }
                // Compares the whole channel storage, so a stray write into another buffer or
                // beyond the circular area fails as well.
                EXPECT_EQ(channels, first) << form.what << ", entry " << entry << ", split of " << split.size();
                EXPECT_EQ(v.position, firstEnd.position) << form.what;
                EXPECT_EQ(v.gain, firstEnd.gain) << form.what;
                EXPECT_EQ(v.pendingOut, firstEnd.pendingOut) << form.what;
                EXPECT_EQ(v.svfBand[0], firstEnd.svfBand[0]) << form.what;
                EXPECT_EQ(v.svf2Low[0], firstEnd.svf2Low[0]) << form.what;
            }
        }
    }
}

TEST_F(HqTest, ReadsPastTheRingEndComeFromItsStartThroughTheGuard)
{
    // The same signal from a 256-byte ring and from a long buffer that repeats it.
    UseRing(256);
    FillNoise(21);
    // Copied out before the second UseRing, after which Ring() points at the new, larger ring.
    const std::vector<std::int16_t> cycle(Ring(), Ring() + 128);
    const KernelAddr small = ring;
    UseRing(8192);
    for (unsigned i = 0; i < 4096; ++i)
        Ring()[i] = cycle[i % 128];
    const KernelAddr large = ring;

    for (const SplitForm& form : kSplitForms) {
        std::vector<std::int32_t> out[2];
        for (int pass = 0; pass < 2; ++pass) {
            tagKXVoice& v = Voice();
            const std::uint32_t bytes = pass == 0 ? 256 : 8192;
            // Both rings stay allocated, and each pass points the voice at one of them. The size
            // and the two masks must change together with the address, or the voice would wrap at
            // the wrong place.
            v.sampleData = v.streamValue = pass == 0 ? small : large;
            v.ringBytes = bytes;
            v.ringByteMask = bytes - 1;
            v.ringPosMask = bytes * 4096 - 1;
            // The three blocks cover about 253 samples from here, so the small ring is crossed
            // twice while the large one, 4,096 samples long, is not. Any difference must therefore
            // come from the crossing.
            v.position = (110 << 13) + 0x1234;  // 18 samples before the small ring's end
            v.pitchStep = 0x2A37;
            v.gain = kFullScale;
            v.gainSlope = 0;
            v.eg2Out = 0x30000000;
            v.resonanceRamp = 9000;
            // The same voice plays both passes, so the pending output and the memory of both
            // filter stages have to be emptied; otherwise the second pass would start from the end
            // of the first.
            v.pendingOut = 0;
            std::memset(v.svfLow, 0, sizeof v.svfLow);
            std::memset(v.svfBand, 0, sizeof v.svfBand);
            std::memset(v.svfLowPrev, 0, sizeof v.svfLowPrev);
            std::memset(v.svf2Low, 0, sizeof v.svf2Low);
            std::memset(v.svf2Band, 0, sizeof v.svf2Band);
            std::memset(v.svf2LowPrev, 0, sizeof v.svf2LowPrev);
            v.voiceFlags = form.filter | (form.filter ? kVoiceFilterFixed : 0);
            Clear();
            for (int b = 0; b < 3; ++b)
                Block(Frame(true, form.mmx, 64, 256u * b), 1);
            out[pass] = channels;
        }
        EXPECT_EQ(out[0], out[1]) << form.what;
    }
    const std::uint8_t* bytes = engine.arena.base() + small.offset;
    // An eight-tap read that starts on the ring's last sample takes seven more from the guard, so
    // the poison that UseRing put there must have been replaced by the ring's start.
    EXPECT_EQ(std::memcmp(bytes + 256, bytes, kTapReadBytes), 0) << "the guard holds the ring's first 16 bytes";
}

TEST_F(HqTest, ALegacyTwoPointVoiceWhosePositionLiesPastItsRingIsCheckedWhereItStarts)
{
    // A voice that is not a sampler voice (the 2-point kernel), its 256-byte ring in the
    // arena's last bytes, its position far past the ring mask: the block's first sample is
    // read at that position, beyond the arena, so the voice is refused.
    tagKXVoice& v = Voice();
    // Leaves out the sampler flag, which is what selects the 2-point kernel.
    v.playFlags = kPlayNoRefill;
    v.sampleData = KernelAddr(static_cast<std::uint32_t>(engine.arena.size() - 512));
    v.ringBytes = 256;
    v.ringByteMask = 255;
    v.ringPosMask = 256 * 4096 - 1;
    // Sample 100,000 is byte 200,000, while the ring ends at byte 256. The position mask applies
    // only after a step, so masking the position for the check would approve a read that then
    // happens elsewhere.
    v.position = 100000u << 13;
    Block(Frame(false, true), 1);
    EXPECT_EQ(engine.ctx.render.stats.voicesRefused, 1u);
    EXPECT_EQ(v.state, kStateFree);

    // Inside the ring the same voice plays.
    tagKXVoice& w = engine.voice(1);
    std::memcpy(static_cast<void*>(&w), &v, sizeof w);
    // The copied voice was just refused and freed, so it has to be put back into a playing state.
    w.state = kStateSustain;
    w.position = 100u << 13;
    KxBlockFrame frame = Frame(false, true);
    // Calls the entry directly because Block is tied to voice 0.
    KxHqEntry(frame, w, 1);
    EXPECT_EQ(engine.ctx.render.stats.voicesRefused, 1u);
    // Sample 100 plus 32 is 132, which wraps to sample 4 of the 128-sample ring.
    EXPECT_EQ(w.position, ((100u << 13) + 32 * 0x2000) & (256 * 4096 - 1)) << "the position wraps with the ring";
}

TEST_F(HqTest, WithoutARingTheGuardCopyIsSkipped)
{
    // A voice still in its preload whose ring was never given: nothing is written at
    // `ringBytes` from the arena's start.
    const KernelAddr preload = engine.arena.Allocate(8192, 64);
    std::fill_n(reinterpret_cast<std::int16_t*>(engine.arena.base() + preload.offset), 4096, kDc);
    tagKXVoice& v = Voice();
    v.sampleData = preload;
    // With a null ring address, the guard's destination, ring plus ringBytes, would be offset
    // 65,536 of the arena, memory that belongs to something else. The 16 bytes there are saved
    // below and must stay as they are.
    v.streamValue = KernelAddr();
    v.ringBytes = 65536;
    v.ringByteMask = 65535;
    v.ringPosMask = 65536u * 4096 - 1;
    v.playFlags = kPlaySampler | kPlayPreload | kPlayNoRefill;
    v.refillLead = 16384 - 2;
    const std::vector<std::uint8_t> before(engine.arena.base() + 65536, engine.arena.base() + 65536 + kTapReadBytes);
    Block(Frame(true, true), 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), engine.arena.base() + 65536));
    EXPECT_NE(Channel(0)[10], 0) << "the preload plays";
    EXPECT_EQ(engine.ctx.render.stats.voicesRefused, 0u);
}

TEST_F(HqTest, AVoiceHeldInMemoryNeverReadsPastItsWindow)
{
    // Samples 0-9 lead in, 10-13 are a loop that ends at the window, poison follows. The
    // reference reads the same voice from a buffer where the loop repeats after the window:
    // a read that wraps by whole loops, or whose taps run into the loop's start, gives the
    // same values.
    constexpr std::int16_t kPoison = 32767;
    const std::vector<std::int16_t> lead = {100, -200, 300, -400, 500, -600, 700, -800, 900, -1000, 4000, -3000, 2000, -1000};
    // Full-scale poison behind the window makes even a single tap read past it change the result.
    for (unsigned i = 0; i < ringBytes / 2; ++i)
        Ring()[i] = i < lead.size() ? lead[i] : kPoison;
    std::vector<std::uint8_t> unrolled(4096 + kTapReadBytes);
    for (unsigned i = 0; i < 2048; ++i) {
        // Sample 14 takes the value of sample 10, so the loop of four goes on without a seam:
        // 4,000, -3,000, 2,000, -1,000 and again from 4,000.
        const std::int16_t s = i < lead.size() ? lead[i] : lead[10 + (i - 10) % 4];
        std::memcpy(unrolled.data() + 2 * i, &s, 2);
    }

    tagKXVoice& v = Voice();
    v.playFlags = kPlaySampler | kPlayNoRefill | kPlayKeepPreload;
    v.eg2Out = 0x30000000;
    v.resonanceRamp = 9000;
    const tagKXVoice start = v;
    for (const SplitForm& form : kSplitForms) {
        // 0xB000 is 5.5 samples, longer than the loop of 4, so one step can pass the window by
        // more than a whole loop and the wrap has to take off as many loops as needed.
        for (const std::uint32_t step : {0x1C00u, 0x5123u, 0xB000u}) {  // below a sample, over two, over five
            std::memcpy(static_cast<void*>(&v), &start, sizeof v);
            v.pitchStep = step;
            v.voiceFlags = form.filter | (form.filter ? kVoiceFilterFixed : 0);
            // Window and loop are given in bytes: the window ends at 28, and the loop is the 8
            // bytes before it.
            v.windowEnd = 2 * lead.size();
            v.loopBytes = 8;
            // Computed before the block runs, because the entry moves the position and the filter
            // memory on which the expected values depend.
            const auto expected = MixOneOutput(v, form.mmx, SignalOf(v, unrolled.data(), form.mmx, 64));
            Clear();
            Block(Frame(true, form.mmx, 64), 1);
            EXPECT_EQ(std::vector<std::int32_t>(Channel(0), Channel(0) + 64), expected)
                << form.what << ", step " << std::hex << step;
        }
    }

    // Without a loop the voice reads silence past its window (and stops at it).
    for (const SplitForm& form : kSplitForms) {
        std::memcpy(static_cast<void*>(&v), &start, sizeof v);
        v.pitchStep = 0x5123;
        v.voiceFlags = form.filter | (form.filter ? kVoiceFilterFixed : 0) | kVoiceStopAtWindow;
        v.windowEnd = 2 * lead.size();
        // The loop length stays set on purpose: with the stop flag the voice must ignore it and
        // read zeros.
        v.loopBytes = 8;
        std::vector<std::uint8_t> ended(4096 + kTapReadBytes, 0);
        std::memcpy(ended.data(), lead.data(), 2 * lead.size());
        const auto expected = MixOneOutput(v, form.mmx, SignalOf(v, ended.data(), form.mmx, 64));
        Clear();
        Block(Frame(true, form.mmx, 64), 1);
        EXPECT_EQ(std::vector<std::int32_t>(Channel(0), Channel(0) + 64), expected) << form.what;
        // The position has moved on in a straight line by 64 steps, so no loop length was taken
        // off.
        EXPECT_EQ(v.position, std::uint32_t{64} * 0x5123);
    }
}

// ---------------------------------------------------------------------------
// The stream tail as the entries drive it

TEST_F(HqTest, EntriesRequestNothingWhileTheRingHoldsUnreadQuartersThenOnePerQuarterAcrossItsWrap)
{
    // A 4,096-byte ring (quarters of 1,024 bytes) read at unity pitch: 64 bytes per block,
    // the first mark at 1,022.
    FillDc(kDc);
    tagKXVoice& v = Voice();
    // Drops the flag that turns requests off, so the marks take effect.
    v.playFlags = kPlaySampler;
    std::vector<unsigned> requestBlocks;
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint16_t before = v.refillCount;
        Clear();
        Block(Frame(false, true), 1);
        if (v.refillCount != before)
            requestBlocks.push_back(b);
        // Blocks 15, 31, 47 and 63 have each made a request by now. The mark moved on by 1,024
        // each time, and four moves bring it back to 1,022.
        if (b == 63) {
            // Four requests and no service: the count wrapped to 0; the voice read on.
            EXPECT_EQ(v.refillCount, 4);
            EXPECT_EQ(v.playFlags2, 0);
            EXPECT_EQ(v.refillLead, 1022u) << "the mark went round the ring";
        }
        // Read before the exchange below: block 79 makes the fifth request, and the zero left by
        // the service after block 78 lets it count as the first again.
        if (b == 79) {
            EXPECT_EQ(v.playFlags2, 1) << "served before: counting from 0 again";
        }
        if (b >= 64)
            KxPlayFlags2(v).exchange(0);  // the service from here on
    }
    std::vector<unsigned> expected;
    // Block b ends at byte 64(b + 1). Block 14 ends at 960, before the mark at 1,022, and block 15
    // at 1,024, just past it; from then on a quarter takes 16 blocks.
    for (unsigned b = 15; b < 256; b += 16)
        expected.push_back(b);
    EXPECT_EQ(requestBlocks, expected) << "no request before the first mark; the read offset wraps at block 63";
    EXPECT_EQ(v.state, kStateSustain);
}

TEST_F(HqTest, TheLastQuarterEndsTheVoiceAtOnceAtItsMark)
{
    FillDc(kDc);
    tagKXVoice& v = Voice();
    v.playFlags = kPlaySampler;
    v.voiceFlags = kVoiceStreamService | kVoiceSelfMask;
    unsigned b = 0;
    // Plays exactly to the first request, which block 15 makes.
    for (; b < 16; ++b)
        Block(Frame(false, true), 1);
    ASSERT_EQ(v.refillCount, 1);
    KxPlayFlags(v).fetch_or(kPlayLastQuarter);  // the service: the data after this quarter is the last
    unsigned marked = 0, ended = 0;
    // The limit of 100 blocks ends the loop even if the voice never stops; b carries on from the
    // first loop, so the numbers count from the voice's start.
    for (; b < 100 && v.state != kStateFree; ++b) {
        // Clearing before every block leaves just the final block on the bus for the last check.
        Clear();
        Block(Frame(false, true), 1);
        if (marked == 0 && (v.playFlags & kPlayEndAtMark))
            marked = b;
        if (v.state == kStateFree)
            ended = b;
    }
    EXPECT_EQ(marked, 31u) << "the next mark sets the last one";
    // The mark at block 31 is reached at byte 2,048. Eight more blocks of 64 bytes bring the read
    // to 2,560, which is 512 short of the quarter's end at 3,072.
    EXPECT_EQ(ended, 31u + 8) << "512 bytes before the end of the following quarter";
    EXPECT_EQ(v.refillCount, 1) << "no further request";
    EXPECT_EQ(v.playFlags, 0);
    // Ending the voice clears the self mask but leaves the stream service flag set, while
    // playFlags is cleared completely.
    EXPECT_EQ(v.voiceFlags, kVoiceStreamService);
    const unsigned bus = KxHqLegacyBus(engine.ctx, v, 1);
    // The voice is freed in the same block that reaches the end, and that block must still be
    // written to its last sample and not cut off.
    EXPECT_NE(Bus(bus)[kBlockSamples - 1], 0) << "the last block still sounds in full";
}

}  // namespace
