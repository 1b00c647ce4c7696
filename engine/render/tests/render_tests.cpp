// The render entry end to end on the legacy path: notes sent through the MIDI ring, render
// calls made as the station's buffer callback makes them, frames read from the card ring.
// Exact steady values, release, the window end, pitch, short loops at high pitch, refused
// voices, the entry's early returns and statistics; and the mixer path's block frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include <gtest/gtest.h>

#include "engine/render/kernel_table.h"
#include "engine/render/kernels16.h"
#include "engine/dsp/interp.h"
#include "engine/dsp/svf.h"
#include "testing/kx_render_rig.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::RenderRig;
using orbi::testing::MeasuredFrequency;
using orbi::testing::RigInstrument;

constexpr std::int16_t kDc = 16384;
constexpr unsigned kFamilyInMemoryGain = 3;

std::vector<std::int16_t> Constant(unsigned n, std::int16_t value) { return std::vector<std::int16_t>(n, value); }

bool AllZero(const std::vector<std::int16_t>& frames) { return std::all_of(frames.begin(), frames.end(), [](auto s) { return s == 0; }); }

// The frame value of a DC sample D on a centre voice of family 3 at unity pitch, with the
// feedback network off: y = 2 hi16(D x gain word), the bus gets y >> outShift, both sides
// 2 x bus.
std::int16_t SteadyFrame(std::int16_t d, std::int32_t gain, unsigned outShift)
{
    const std::int32_t y = 2 * ((std::int32_t{d} * (gain >> 16)) >> 16);
    return static_cast<std::int16_t>(2 * (y >> outShift));
}

// Releases the key and renders until its voice is freed (at most 200 calls); the frames.
std::vector<std::int16_t> ReleaseUntilFreed(RenderRig& rig, unsigned key)
{
    EXPECT_TRUE(rig.NoteOff(key));
    std::vector<std::int16_t> released;
    for (int c = 0; c < 200 && rig.Sounding() != nullptr; ++c) {
        const auto f = rig.Call();
        released.insert(released.end(), f.begin(), f.end());
    }
    EXPECT_EQ(rig.Sounding(), nullptr) << "freed when the release has faded";
    return released;
}

TEST(KxRenderLegacy, DcNoteIsSilentBeforeExactWhileHeldAndDecaysAfterTheNoteOff)
{
    RenderRig rig;
    RigInstrument inst(rig, Constant(32768, kDc), kFamilyInMemoryGain);
    inst.Params().art.eg1ReleaseTime = -6000 * 65536;  // about 30 ms

    EXPECT_TRUE(AllZero(rig.Calls(3))) << "silence before the note";

    ASSERT_TRUE(rig.NoteOn(60));
    const auto held = rig.Calls(8);
    tagKXVoice* v = rig.Sounding();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->pitchStep, 0x2000u) << "unity pitch";
    // Start level without attack at velocity 127 (curve C6): (127 << 24) + 0x800000; the gain
    // is level x volume / 8192, held at full scale when it does not fit 31 bits.
    const std::int64_t level = (std::int64_t{127} << 24) + 0x800000;
    const std::int64_t g = (level * v->volume) >> 13;
    const std::int32_t gain = g > INT32_MAX ? kFullScale : static_cast<std::int32_t>(g);
    const std::int16_t expected = SteadyFrame(kDc, gain, v->outShift);
    ASSERT_NE(expected, 0);
    for (std::size_t i = 0; i < held.size(); ++i)
        ASSERT_EQ(held[i], expected) << "frame value " << i;

    const auto released = ReleaseUntilFreed(rig, 60);
    ASSERT_GT(released.size(), 4u * 128);
    // The gain falls without rising; its last fade leaves it just below zero before the
    // voice is freed.
    for (std::size_t i = 2; i < released.size(); i += 2) {
        ASSERT_LE(released[i], std::max<std::int16_t>(released[i - 2], 0)) << "frame " << i / 2;
        ASSERT_GE(released[i], -2) << "frame " << i / 2;
    }
    EXPECT_LT(released[2 * 128], expected) << "falling within the first call";
    EXPECT_EQ(released.back(), 0);
    EXPECT_TRUE(AllZero(rig.Calls(2))) << "silence after the voice is freed";
}

TEST(KxRenderLegacy, AVoiceThatStopsAtItsWindowIsFreedAtTheWindowEnd)
{
    RenderRig rig;
    // Preload of 4,096 samples; the window of a wave wholly in the preload ends 512 bytes
    // (256 samples) before its end: 3,840 samples.
    RigInstrument inst(rig, Constant(4096, kDc), kFamilyInMemoryGain);
    ASSERT_TRUE(rig.NoteOn(60));
    const auto frames = rig.Calls(32);  // 4,096 samples
    const tagKXVoice* v = rig.Sounding();
    EXPECT_EQ(v, nullptr);
    const std::int16_t steady = frames[0];
    ASSERT_NE(steady, 0);
    for (unsigned i = 0; i < 3840; ++i)
        ASSERT_EQ(frames[2 * i], steady) << i;
    for (unsigned i = 3840; i < 4096; ++i)
        ASSERT_EQ(frames[2 * i], 0) << i;
}

TEST(KxRenderLegacy, TwelveSemitonesUpPlaysOneOctaveUp)
{
    constexpr unsigned kPeriod = 64, kPeriods = 16;
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kRatioTolerance = 0.002;
    std::vector<std::int16_t> sine(kPeriod * kPeriods);
    for (unsigned i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * kPi * i / kPeriod)));

    // Family 3, and engine model 0 (family 10) in its floating-point and 16-bit forms.
    struct Case { unsigned engineModel; bool mmx; };
    for (const Case c : {Case{kFamilyInMemoryGain, false}, Case{0, false}, Case{0, true}}) {
        double frequency[2] = {};
        for (int n = 0; n < 2; ++n) {
            RenderRig rig;
            if (c.mmx)
                rig.engine.block().engineFlags |= kEngineMmx;
            RigInstrument inst(rig, sine, c.engineModel, 0, kPeriod * kPeriods);
            ASSERT_TRUE(rig.NoteOn(n == 0 ? 60 : 72));
            rig.Call();  // let the start settle
            frequency[n] = MeasuredFrequency(rig.Calls(32));
            ASSERT_NE(rig.Sounding(), nullptr) << "the loop keeps the voice sounding";
        }
        EXPECT_NEAR(frequency[0], 1.0 / kPeriod, 1.0 / kPeriod * kRatioTolerance) << c.engineModel << "/" << c.mmx;
        EXPECT_NEAR(frequency[1] / frequency[0], 2.0, 2.0 * kRatioTolerance) << c.engineModel << "/" << c.mmx;
    }
}

TEST(KxRenderLegacy, AShortLoopAtHighPitchNeverReadsPastItsWindow)
{
    // Samples 0-7 lead in, 8-11 are the loop, everything after the loop end is poison that a
    // read past the window would make audible.
    constexpr std::int16_t kPoison = 32767;
    std::vector<std::int16_t> samples = {10, 20, 30, 40, 50, 60, 70, 80, 1000, -2000, 3000, -4000};
    RenderRig rig;
    RigInstrument inst(rig, samples, kFamilyInMemoryGain, 8, 4, 512);
    std::int16_t* data = inst.Data();
    for (unsigned i = 12; i < 12 + 512; ++i)
        data[i] = kPoison;

    ASSERT_TRUE(rig.NoteOn(96));  // 36 semitones up: the step is almost 8 samples, two loops per sample
    const auto frames = rig.Calls(4);
    tagKXVoice* v = rig.Sounding();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->windowEnd, 24u);
    EXPECT_EQ(v->loopBytes, 8u);

    // Reference: each sample's position taken into the loop by whole loops, its partner the
    // next sample or, after the last, the loop's first; family 3 arithmetic.
    const std::uint32_t step = v->pitchStep;
    ASSERT_GT(step, 7u * 0x2000);
    const std::int32_t gain = v->gain;
    std::uint64_t p = 0;
    for (unsigned i = 0; i < frames.size() / 2; ++i) {
        while ((p >> 13) >= 12)
            p -= 4 << 13;
        const unsigned s = static_cast<unsigned>(p >> 13);
        const std::int16_t x = KxTableInterp(samples[s], samples[s + 1 < 12 ? s + 1 : 8], static_cast<std::uint32_t>(p));
        const std::int16_t y = KxMulGain(x, static_cast<std::int16_t>(gain >> 16));
        const auto expected = static_cast<std::int16_t>(2 * (y >> v->outShift));
        ASSERT_EQ(frames[2 * i], expected) << "sample " << i;
        p += step;
    }
}

TEST(KxRenderLegacy, StreamedKernelFamiliesAreRefusedAndFreed)
{
    for (unsigned family = 4; family <= 8; ++family) {
        RenderRig rig;
        RigInstrument inst(rig, Constant(4096, kDc), family);
        ASSERT_TRUE(rig.NoteOn(60));
        EXPECT_TRUE(AllZero(rig.Calls(2))) << family;
        EXPECT_EQ(rig.Sounding(), nullptr) << family;
        EXPECT_EQ(rig.ctx().render.stats.voicesRefused, 1u) << family;
    }
}

TEST(KxRenderEntry, NothingHappensUnlessUpInStationModeUnheldAndWithSamples)
{
    RenderRig rig;
    RigInstrument inst(rig, Constant(4096, kDc), kFamilyInMemoryGain);
    tagKXGlobal_Objs& b = rig.engine.block();

    const auto untouched = [&](const char* what, std::uint32_t count) {
        std::vector<std::uint8_t> before(rig.engine.arena.base(), rig.engine.arena.base() + rig.engine.arena.size());
        KxRender(rig.ctx(), rig.ring.offset, count);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.engine.arena.base())) << what;
    };
    ASSERT_TRUE(rig.NoteOn(60));
    untouched("count 0", 0);
    KxSetEngineUp(rig.ctx(), false);
    untouched("not up", 128);
    KxSetEngineUp(rig.ctx(), true);
    b.outputFlags &= ~kOutputStationRunning;
    untouched("not in station mode", 128);
    b.outputFlags |= kOutputStationRunning;
    b.hold = 1;
    untouched("held", 128);
    EXPECT_EQ(KxMidiRingPending(b), 1u) << "the ring stays unread under the hold";
    b.hold = 0;
    rig.Call(31);
    EXPECT_EQ(KxMidiRingPending(b), 0u) << "a call of fewer than 32 samples still drains";
    ASSERT_NE(rig.Sounding(), nullptr);
    EXPECT_EQ(rig.Sounding()->position, 0u) << "but renders no block";
}

TEST(KxRenderEntry, StatisticsCountVoicesPerBlockAndKeepTheHighest)
{
    RenderRig rig;
    RigInstrument inst(rig, Constant(4096, kDc), kFamilyInMemoryGain);
    tagKXGlobal_Objs& b = rig.engine.block();
    ASSERT_TRUE(rig.NoteOn(60));
    ASSERT_TRUE(rig.NoteOn(64));
    ASSERT_TRUE(rig.NoteOn(67));
    rig.Call();
    EXPECT_EQ(+b.activeVoices, 3);
    EXPECT_EQ(+b.peakVoices, 3u);
    EXPECT_NE(+b.blockCycles, 0u) << "the block's processor cycles";
    rig.Calls(31);  // past the window end (3,840 samples): all three are freed
    EXPECT_EQ(+b.activeVoices, 0);
    EXPECT_EQ(+b.peakVoices, 3u) << "the highest count never falls";
}

TEST(KxRenderEntry, FramesWrapAtTheCardRingEndAndAPositionOutsideItWritesNothing)
{
    RenderRig rig;
    RigInstrument inst(rig, Constant(4096, kDc), kFamilyInMemoryGain);
    ASSERT_TRUE(rig.NoteOn(60));
    rig.cursor = RenderRig::kRingBytes - 256;  // 64 frames before the end
    const auto frames = rig.Call();
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], frames[0]) << "across the ring end, frame value " << i;

    const std::uint32_t refused = rig.ctx().render.stats.outputRefused;
    std::vector<std::uint8_t> ringBefore(rig.engine.arena.base() + rig.ring.offset,
                                         rig.engine.arena.base() + rig.ring.offset + RenderRig::kRingBytes);
    KxRender(rig.ctx(), rig.ring.offset + RenderRig::kRingBytes, 128);
    KxRender(rig.ctx(), rig.ring.offset - 1024, 128);
    EXPECT_EQ(rig.ctx().render.stats.outputRefused, refused + 8);
    EXPECT_TRUE(std::equal(ringBefore.begin(), ringBefore.end(), rig.engine.arena.base() + rig.ring.offset));
}

// ---------------------------------------------------------------------------
// Mixer path block frame

struct MixRig : RenderRig {
    static constexpr unsigned kStride = 520;  // samples
    std::vector<std::int32_t> outputMix = std::vector<std::int32_t>(4 * kStride, 0x5A5A5A5A);
    std::vector<std::int32_t> channels = std::vector<std::int32_t>(4 * kStride, 0x5A5A5A5A);
    std::uint8_t pairs[kMixPairs];
    static inline std::vector<std::pair<std::uint32_t, std::uint32_t>> processCalls;

    static std::uint32_t Process(KxEngineContext&, std::uint32_t position, std::uint32_t offset) noexcept
    {
        processCalls.push_back({position, offset});
        return position + 512;
    }

    MixRig()
    {
        std::fill(std::begin(pairs), std::end(pairs), std::uint8_t{1});
        engine.block().engineFlags = kEngineSamplerMode | kEngineMixerPath;
        engine.block().inputChannelCount = 4;
        Hw().activeOutputs = 2;
        KxMixPositions& m = ctx().render.mix;
        m.outputMix = outputMix.data();
        m.outputMixBuffers = 4;
        m.channels = channels.data();
        m.channelBuffers = 4;
        m.pairActive = pairs;
        m.phaseIncrement = 1u << 26;  // equal rates: 32 samples per block
        m.process = &Process;
        processCalls.clear();
    }
};

TEST(KxRenderMixer, EqualRatesRenderFortyTwoThenThirtyTwoAndHandTheMixerEachBlock)
{
    MixRig rig;
    std::vector<unsigned> lengths;
    std::uint32_t position = 1000;
    for (int b = 0; b < 5; ++b) {
        position = KxRenderBlock(rig.ctx(), position);
        lengths.push_back(rig.ctx().render.blockLength);
    }
    EXPECT_EQ(lengths, (std::vector<unsigned>{42, 32, 32, 32, 32}));
    EXPECT_EQ(position, 1000u + 5 * 512) << "each block takes the mixer's position";
    ASSERT_EQ(MixRig::processCalls.size(), 5u);
    EXPECT_EQ(MixRig::processCalls[1], (std::pair<std::uint32_t, std::uint32_t>{1512, 128})) << "read phase >> 19";
    EXPECT_EQ(rig.ctx().render.mix.writePosition, 4u * (42 + 4 * 32));
    EXPECT_TRUE(std::all_of(std::begin(rig.pairs), std::end(rig.pairs), [](auto f) { return f == 0; }));
    EXPECT_EQ(rig.ctx().render.stats.mixLengthResyncs, 0u);
}

TEST(KxRenderMixer, ALostWritePositionIsClampedAndResynchronised)
{
    MixRig rig;
    KxMixPositions& m = rig.ctx().render.mix;
    struct Case { std::uint32_t write, read; };
    // Write fallen behind the read (taken as a wrap: hugely negative), and far ahead.
    for (const Case c : {Case{0, 40u << 21}, Case{400 * 4, 0}}) {
        m.writePosition = c.write;
        m.readPhase = c.read;
        const unsigned length = KxMixBlockLength(rig.ctx().render);
        EXPECT_GE(length, kMinBlockSamples);
        EXPECT_LE(length, kMaxBlockSamples);
        EXPECT_EQ(length, 42u) << "restarts as after the output set-up";
        EXPECT_EQ(m.writePosition, (c.read >> 19) & ~3u);
        m.writePosition = (m.writePosition + 4 * length) & m.bufferMask;
        m.readPhase += m.phaseIncrement;
        EXPECT_EQ(KxMixBlockLength(rig.ctx().render), 32u) << "and settles";
    }
    EXPECT_EQ(rig.ctx().render.stats.mixLengthResyncs, 2u);
}

TEST(KxRenderMixer, BuffersStartFromDitherOrZeroAndClearedChannels)
{
    MixRig rig;
    tagKXGlobal_Objs& b = rig.engine.block();
    KxRenderBlock(rig.ctx(), 0);
    // Two outputs: four output mix rows of 42 dither values each, channels cleared.
    for (unsigned row = 0; row < 4; ++row)
        for (unsigned k = 0; k < 42; ++k) {
            const std::int32_t d = rig.outputMix[row * MixRig::kStride + k];
            ASSERT_GE(d, 8192 - 16384) << row << " " << k;
            ASSERT_LE(d, 8192 + 16384) << row << " " << k;
        }
    EXPECT_EQ(rig.outputMix[42], 0x5A5A5A5A) << "only the block's samples";
    // One generator runs on through the rows: shift left, the taps in when a one falls out.
    std::uint32_t state = kDitherSeed;
    for (unsigned row = 0; row < 4; ++row)
        for (unsigned k = 0; k < 42; ++k) {
            const bool out = (state & 0x80000000u) != 0;
            state = (state << 1) ^ (out ? 0x1D872B41u : 0u);
            const auto s = static_cast<std::int32_t>(state);
            const std::int32_t low = static_cast<std::int16_t>(state & 0xFFFF);
            ASSERT_EQ(rig.outputMix[row * MixRig::kStride + k], ((s >> 17) + (low >> 1) + 0x4000) >> 1) << row << " " << k;
        }
    EXPECT_EQ(rig.ctx().render.ditherState, state);
    for (unsigned ch = 0; ch < 4; ++ch)
        for (unsigned k = 0; k < 42; ++k)
            ASSERT_EQ(rig.channels[ch * MixRig::kStride + k], 0);

    b.engineFlags |= kEngineDitherOff;
    KxRenderBlock(rig.ctx(), 0);
    for (unsigned k = 42; k < 74; ++k)
        EXPECT_EQ(rig.outputMix[k], 0);
    b.engineFlags &= ~kEngineDitherOff;
    b.captureFlags = kCaptureRunning;  // a capture of other than 16-bit samples
    KxRenderBlock(rig.ctx(), 0);
    for (unsigned k = 74; k < 106; ++k)
        EXPECT_EQ(rig.outputMix[k], 0);
}

TEST(KxDither, TypesStayInTheirRangesAndAResetDoesNotDisturbTheSequence)
{
    std::uint32_t s0 = kDitherSeed, s1 = kDitherSeed;
    std::int64_t sum = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::int32_t a = KxDitherStep(s0, false);
        const std::int32_t b = KxDitherStep(s1, true);
        ASSERT_GE(a, 8192 - 16384);
        ASSERT_LE(a, 8192 + 16384);
        ASSERT_GE(b, 8192 - 12288 - 2);
        ASSERT_LE(b, 8192 + 12288 + 2);
        sum += a;
    }
    EXPECT_NEAR(sum / 100000.0, 8192.0, 200.0) << "centred on 8,192";

    // The generator belongs to the engine's life: a reset between two blocks continues it.
    MixRig a, b;
    KxRenderBlock(a.ctx(), 0);
    KxRenderBlock(b.ctx(), 0);
    KxRenderReset(b.ctx());
    KxRenderBlock(a.ctx(), 0);
    KxRenderBlock(b.ctx(), 0);
    EXPECT_EQ(a.outputMix, b.outputMix);
    EXPECT_NE(a.ctx().render.ditherState, kDitherSeed);
}


// ---------------------------------------------------------------------------
// The high-quality family end to end: sampler voices of engine model 0

constexpr unsigned kEngineModelDefault = 0;  // voice set-up maps it to family 10

// Every voice record's pending float product set to garbage, as a previous voice may leave it.
void DirtyPendingProducts(RenderRig& rig)
{
    for (unsigned i = 0; i < kVoices; ++i)
        rig.engine.voice(i).pendingOut = 0x12345678;
}

// The frame values of a held DC note of sample s on the legacy path with the feedback network
// off: the centre voice writes the buses either side of its centre bus, each side doubled.
std::pair<std::int16_t, std::int16_t> HqSteadyFrame(const tagKXVoice& v, std::int16_t s, bool mmx)
{
    const std::int32_t g = v.gain >> 16;
    if (!mmx) {
        const double p = double(s) * double(kFullBandFloat[0].tap[kTapCentre]);
        const std::int32_t x = FloatProduct(p, g);
        const auto side = static_cast<std::int16_t>(2 * (x >> 15));
        return {side, side};
    }
    const std::int32_t sum = std::int32_t{kFullBand16[0].tap[kTapCentre]} * s;
    const std::int32_t product = (sum >> 16) * g;
    return {static_cast<std::int16_t>(2 * (Mul15(product, v.panL) >> 15)),
            static_cast<std::int16_t>(2 * (Mul15(product, v.panR) >> 15))};
}

TEST(KxRenderHighQuality, HeldNoteIsExactInBothFormsAndTheReleaseFadesItOut)
{
    for (const bool mmx : {false, true}) {
        RenderRig rig;
        if (mmx)
            rig.engine.block().engineFlags |= kEngineMmx;
        RigInstrument inst(rig, Constant(4096, kDc), kEngineModelDefault);
        inst.Params().art.eg1ReleaseTime = -6000 * 65536;
        DirtyPendingProducts(rig);

        ASSERT_TRUE(rig.NoteOn(60));
        const auto held = rig.Calls(8);
        tagKXVoice* v = rig.Sounding();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(KernelFamily(v->kernelIndex), kKernelFamilyHighQuality);
        EXPECT_EQ(v->streamOrCount, 1024u * 4) << "the age counts samples x 4";
        const auto [left, right] = HqSteadyFrame(*v, kDc, mmx);
        ASSERT_NE(left, 0);
        // The floating-point form emits each product one sample late: its first slot is the
        // pending product voice set-up cleared.
        const unsigned first = mmx ? 0 : 1;
        if (!mmx) {
            EXPECT_EQ(held[0], 0) << "no product left over from the record's previous voice";
            EXPECT_EQ(held[1], 0);
        }
        for (std::size_t i = first; i < held.size() / 2; ++i) {
            ASSERT_EQ(held[2 * i], left) << "mmx " << mmx << ", frame " << i;
            ASSERT_EQ(held[2 * i + 1], right) << "mmx " << mmx << ", frame " << i;
        }

        const auto released = ReleaseUntilFreed(rig, 60);
        ASSERT_GT(released.size(), 4u * 128);
        for (std::size_t i = 2; i < released.size(); i += 2)
            ASSERT_LE(released[i], std::max<std::int16_t>(released[i - 2], 0)) << "mmx " << mmx << ", frame " << i / 2;
        EXPECT_LT(released[2 * 128], left);
        EXPECT_TRUE(AllZero(rig.Calls(2)));
    }
}

TEST(KxRenderHighQuality, AVoiceThatStopsAtItsWindowGoesSilentThereAndIsFreed)
{
    for (const bool mmx : {false, true}) {
        RenderRig rig;
        if (mmx)
            rig.engine.block().engineFlags |= kEngineMmx;
        RigInstrument inst(rig, Constant(4096, kDc), kEngineModelDefault);
        ASSERT_TRUE(rig.NoteOn(60));
        const auto frames = rig.Calls(32);
        EXPECT_EQ(rig.Sounding(), nullptr);
        // Window at 3,840 samples; the interpolated point runs three samples behind the
        // position, so the last three before the window read past it (silence).
        const unsigned late = mmx ? 0 : 1;
        for (unsigned i = 1 + late; i < 3837 + late; ++i)
            ASSERT_EQ(frames[2 * i], frames[2 * (1 + late)]) << "mmx " << mmx << ", frame " << i;
        for (unsigned i = 3837 + late; i < 4096; ++i)
            ASSERT_EQ(frames[2 * i], 0) << "mmx " << mmx << ", frame " << i;
    }
}

TEST(KxRenderHighQuality, AShortLoopAtHighPitchNeverReadsPastItsWindow)
{
    // Whatever follows the loop end must not be heard: poison there renders exactly as zeros.
    const std::vector<std::int16_t> samples = {10, 20, 30, 40, 50, 60, 70, 80, 1000, -2000, 3000, -4000};
    for (const bool mmx : {false, true}) {
        std::vector<std::int16_t> out[2];
        for (int pass = 0; pass < 2; ++pass) {
            RenderRig rig;
            if (mmx)
                rig.engine.block().engineFlags |= kEngineMmx;
            RigInstrument inst(rig, samples, kEngineModelDefault, 8, 4, 512);
            std::int16_t* data = inst.Data();
            for (unsigned i = 12; i < 12 + 512; ++i)
                data[i] = pass == 0 ? 32767 : 0;
            ASSERT_TRUE(rig.NoteOn(96));
            out[pass] = rig.Calls(4);
            ASSERT_NE(rig.Sounding(), nullptr);
        }
        EXPECT_FALSE(AllZero(out[0]));
        EXPECT_EQ(out[0], out[1]) << "mmx " << mmx;
    }
}

// A streamed wave: a preload of one DC level, the ring (filled by the "service") of another.
struct StreamRig : RenderRig {
    static constexpr std::uint32_t kRing = 65536;
    static constexpr std::int16_t kPreloadLevel = 16000, kRingLevel = -8000;
    orbi::testing::KxInstrumentBuilder builder{engine.arena, 0, 0, kWaveOwnFormat};
    KernelAddr streamRing = engine.arena.Allocate(kRing + kTapReadBytes, 64);
    std::uint64_t served = 0;

    StreamRig()
    {
        engine.block().engineFlags |= kEngineMmx;
        const KernelAddr wave = builder.AddWave(false, 16384, 0, 1 << 24);
        const tagKXDeck& d = engine.arena.At<tagKXDeck>(wave);
        std::fill_n(reinterpret_cast<std::int16_t*>(engine.arena.base() + d.left.offset), 8192, kPreloadLevel);
        std::fill_n(reinterpret_cast<std::int16_t*>(engine.arena.base() + streamRing.offset), kRing / 2, kRingLevel);
        for (unsigned i = 0; i < kVoices; ++i)
            engine.block().voiceStreams[i].ring = streamRing;
        tagParameters p = orbi::testing::DefaultParameters();
        const KernelAddr c = builder.AddCase(wave, p);
        builder.AddKeyRegion(0, 127, {}, {c});
        engine.portBlock(0).channelInstrument[0] = builder.instrument();
    }
    // One call, then the streaming service serves what was requested.
    std::vector<std::int16_t> ServedCall()
    {
        auto f = Call();
        if (tagKXVoice* v = Sounding())
            served += KxPlayFlags2(*v).exchange(0);
        return f;
    }
};

TEST(KxRenderHighQuality, AStreamedVoiceHandsOverToItsRingRequestsAQuarterAtATimeAndEndsAtItsLastMark)
{
    StreamRig rig;
    ASSERT_TRUE(rig.NoteOn(60));
    std::vector<std::int16_t> frames;
    std::vector<unsigned> requestSamples;  // sample count at the end of the call that made each request
    std::uint16_t count = 0;
    tagKXVoice* v = nullptr;
    for (unsigned c = 0; c < 330; ++c) {  // past the ring's wrap
        const auto f = rig.ServedCall();
        frames.insert(frames.end(), f.begin(), f.end());
        v = rig.Sounding();
        ASSERT_NE(v, nullptr);
        for (; count != v->refillCount; ++count)
            requestSamples.push_back(128 * (c + 1));
    }
    // The hand-over at the preload's mark (65,536 / 4 - 4,096 bytes = 6,144 samples) makes
    // the first request; then one per quarter of the ring read (8,192 samples; the first
    // quarter starts where the read had passed the preload's mark, within this call).
    ASSERT_GE(requestSamples.size(), 4u);
    EXPECT_EQ(requestSamples[0], 6144u + 128);
    EXPECT_NEAR(double(requestSamples[1] - requestSamples[0]), 8192.0, 128.0);
    for (std::size_t i = 2; i < requestSamples.size(); ++i)
        EXPECT_EQ(requestSamples[i] - requestSamples[i - 1], 8192u) << i;
    EXPECT_EQ(rig.served, v->refillCount) << "the service saw every request";
    EXPECT_EQ(v->sampleData.offset, rig.streamRing.offset);

    // Preload level before the hand-over, ring level after, across the ring's wrap.
    const std::int16_t before = frames[2 * 100], after = frames[2 * 7000];
    EXPECT_GT(before, 0);
    EXPECT_LT(after, 0);
    for (unsigned i = 8; i < 6170; ++i)
        ASSERT_EQ(frames[2 * i], before) << i;
    for (unsigned i = 6180; i < frames.size() / 2; ++i)
        ASSERT_EQ(frames[2 * i], after) << i;

    // The service announces the last quarter: the voice sounds in full up to its last mark
    // and stops there without a fade.
    KxPlayFlags(*v).fetch_or(kPlayLastQuarter);
    std::vector<std::int16_t> tail;
    for (unsigned c = 0; c < 200 && rig.Sounding() != nullptr; ++c) {
        const auto f = rig.ServedCall();
        tail.insert(tail.end(), f.begin(), f.end());
    }
    ASSERT_EQ(rig.Sounding(), nullptr);
    const auto lastSounding = std::find(tail.begin(), tail.end(), 0) - tail.begin();
    ASSERT_GT(lastSounding, 2);
    EXPECT_EQ(tail[lastSounding - 2], after) << "full level up to the end";
    EXPECT_TRUE(std::all_of(tail.begin() + lastSounding, tail.end(), [](auto s) { return s == 0; }));
    EXPECT_EQ(rig.ctx().render.stats.voicesRefused, 0u);
}

TEST(KxRenderMixer, AHighQualityVoiceAddsIntoItsChannelBuffersAndMarksItsPair)
{
    MixRig rig;
    rig.engine.block().engineFlags |= kEngineMmx;
    RigInstrument inst(rig, Constant(4096, kDc), kEngineModelDefault);
    ASSERT_TRUE(rig.NoteOn(60));
    KxRender(rig.ctx(), 0, 128);  // drains the note; four blocks: 42, 32, 32, 32 samples
    tagKXVoice* v = rig.Sounding();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->mixerOffset, 0u);
    EXPECT_EQ(rig.pairs[0], 1) << "the voice's pair is active";
    const std::int32_t product = ((std::int32_t{kFullBand16[0].tap[kTapCentre]} * kDc) >> 16) * (v->gain >> 16);
    const std::int32_t left = Mul15(product, v->panL), right = Mul15(product, v->panR);
    ASSERT_NE(left, 0);
    // The last block wrote samples 106-137 of buffers 0 and 1 (the panned centre voice).
    for (unsigned k = 106; k < 138; ++k) {
        ASSERT_EQ(rig.channels[k], left) << k;
        ASSERT_EQ(rig.channels[MixRig::kStride + k], right) << k;
        ASSERT_EQ(rig.channels[2 * MixRig::kStride + k], 0) << k;
    }
}

}  // namespace
