// The voice loop's per-block work: ramps, EG1 and EG2 stage logic, the window step, which
// voices are visited and counted, and the kernel table's folding of untrusted indices.
#include <gtest/gtest.h>

#include "engine/render/kernel_table.h"
#include "engine/render/kernels16.h"
#include "engine/render/stream_window.h"
#include "engine/render/voice_loop.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxInstrumentBuilder;
using orbi::testing::KxTestEngine;

// The members are built in the order they stand, and each needs the ones before it: the builder
// writes into the engine's arena, the wave is added through the builder, and the articulation
// refers to the wave. Reordering them would use a member before it is set up.
struct VoiceLoopTest : ::testing::Test {
    KxTestEngine engine;
    KxInstrumentBuilder inst{engine.arena, 0, 0, kWaveOwnFormat};
    KernelAddr wave = inst.AddWave(false, 4096, kDeckInPreload);
    KernelAddr caseAddr = inst.AddCase(wave, DefaultParameters());

    tagParameters& Params() { return inst.Params(caseAddr); }
    // A sampler voice in sustain at `level`, with its articulation.
    tagKXVoice& Voice(unsigned i, std::int32_t level = 0x40000000)
    {
        // The record belongs to the engine, so a second call with the same index returns the same
        // voice and resets only the fields set below. A test that reuses a voice has to set the
        // rest itself.
        tagKXVoice& v = engine.voice(i);
        v.state = kStateSustain;
        v.articulation = inst.Case(caseAddr).articulation;
        v.portState = engine.ctx.portStateAddrs[0];
        v.eg1Level = level;
        // With ramp and target equal, the volume ramp has nothing to do, so a test sees only what
        // the envelope does to the voice.
        v.volume = v.volumeRamp = v.volumeTarget = 16000;
        v.keyHeld = kKeyDown;
        v.playFlags = kPlaySampler;
        return v;
    }
    // The gain's movement over one 32-sample block, as the kernel applies it.
    static void Samples(tagKXVoice& v) { v.gain = fx::wrap32(std::int64_t{v.gain} - 32 * std::int64_t{v.gainSlope}); }
};

TEST_F(VoiceLoopTest, RampsReachTheirTargetsWithoutOvershootAndFasterUnderADeepLfo)
{
    struct Case { std::uint16_t from, to; };
    // A long rise, a long fall, a distance of one step, and a fall from the top of the range to
    // zero. The last has a difference of -32767, which still fits the signed 16-bit value the ramp
    // works with.
    for (const Case c : {Case{2000, 20000}, Case{20000, 2000}, Case{100, 101}, Case{32767, 0}}) {
        unsigned blocks[2] = {};
        for (int fast = 0; fast < 2; ++fast) {
            tagKXVoice v{};
            v.volumeRamp = c.from;
            v.volumeTarget = c.to;
            v.lfo1On = static_cast<std::uint16_t>(fast);
            v.lfo1Shift = 2;
            // The limit turns a ramp that stalls short of its target into a failed comparison
            // after the loop instead of a test that hangs.
            while (v.volumeRamp != c.to && blocks[fast] < 100000) {
                const std::uint16_t before = v.volumeRamp;
                KxVolumeRamp(v);
                ASSERT_EQ(v.volumeRampPrev, before);
                ASSERT_TRUE(c.to > c.from ? (v.volumeRamp > before && v.volumeRamp <= c.to)
                                          : (v.volumeRamp < before && v.volumeRamp >= c.to))
                    << c.from << "->" << c.to << " at " << before;
                ++blocks[fast];
            }
            EXPECT_EQ(v.volumeRamp, c.to);
        }
        // Equal counts are allowed because from 100 to 101 both speeds need just one block.
        EXPECT_LE(blocks[1], blocks[0]) << c.from << "->" << c.to;
    }

    // Pan: steps of 17 while far, then of 1; untouched without the ramp flag or for a pair.
    tagKXVoice v{};
    v.playFlags = kPlayRampPan;
    v.panL = 16000;
    v.panTargetL = 16040;
    v.panR = 100;
    v.panTargetR = 0;
    KxPanRamp(v);
    EXPECT_EQ(v.panL, 16017);
    EXPECT_EQ(v.panR, 83);
    // Left needs 7 more blocks (one of 17 to 16034, then six of 1). Right needs 19 more (four of
    // 17 down to 15, then fifteen of 1). The remaining blocks show that a ramp stays at its
    // target.
    for (int b = 0; b < 40; ++b)
        KxPanRamp(v);
    EXPECT_EQ(v.panL, 16040);
    EXPECT_EQ(v.panR, 0);
    v.panTargetL = 0;
    v.voiceFlags = kVoicePairLevel;
    KxPanRamp(v);
    EXPECT_EQ(v.panL, 16040);

    // Cutoff and resonance move toward their targets and arrive.
    tagKXVoice f{};
    f.cutoffRamp = 100;
    f.cutoffTarget = 8000;
    // The value to ramp is in the low half. The marker in the upper half must come through
    // unchanged.
    f.resonanceRamp = 0xABCD0000u | 5000;
    f.resonanceTarget = 200;
    for (int b = 0; b < 2000; ++b)
        KxFilterRamps(f);
    EXPECT_EQ(f.cutoffRamp, 8000);
    EXPECT_EQ(f.resonanceRamp, 0xABCD0000u | 200);
}

TEST_F(VoiceLoopTest, AKeyReleasedDuringTheAttackReleasesInTheSameBlockFromWhereItIs)
{
    tagKXVoice& v = Voice(0, 0x40000000);
    v.state = kStateAttack;
    // The level falls by 32 times the rate in a block, so an attack has a negative rate.
    v.eg1Rate = -0x100000;
    v.eg1PeakLevel = 0x6FFF;
    v.eg1ReleaseRate = 0x100;
    v.keyHeld = kKeyReleased;
    ASSERT_TRUE(KxEg1Block(engine.ctx, v, 32));
    EXPECT_EQ(v.state, kStateRelease);
    EXPECT_EQ(v.eg1Rate, 0x100 << 6);
    // 0x100 << 6 is 0x4000, and 32 times that is 0x80000, so the level ends at 0x3FF80000. The
    // starting level has 0x40 in its top byte, above the shaping range, so the plain rate applies.
    EXPECT_EQ(v.eg1Level, 0x40000000 - 32 * (0x100 << 6)) << "from the level the attack had reached";
}

TEST_F(VoiceLoopTest, AnEndedEnvelopeFadesTheGainWithinOneBlockThenFreesTheVoice)
{
    tagKXVoice& v = Voice(0, 0);
    v.gain = 0x00123456;
    v.playFlags = kPlaySampler | kPlayStreamed;
    v.voiceFlags = kVoiceStreamService | kVoiceFilterOn;
    v.playFlags2 = 2;
    ASSERT_TRUE(KxEg1Block(engine.ctx, v, 32));
    // The gain is 1193046, a 32nd of it rounds down to 37282, and the slope is 37283. Over 32
    // samples that takes off 1193056 and leaves -10. Without the added one the gain would stay
    // just above zero.
    EXPECT_EQ(v.gainSlope, (0x00123456 >> 5) + 1);
    Samples(v);
    EXPECT_LE(v.gain, 0) << "the gain passes zero inside the block";
    // The level is still zero and the gain is no longer positive, so this block has nothing left
    // to fade and ends the voice.
    EXPECT_FALSE(KxEg1Block(engine.ctx, v, 32));
    EXPECT_EQ(v.state, kStateFree);
    EXPECT_EQ(v.playFlags, 0);
    EXPECT_EQ(v.playFlags2, 0);
    EXPECT_EQ(v.voiceFlags, kVoiceStreamService) << "the streaming service's mark stays";

    // A voice reserved for set-up keeps its flags when it is freed.
    tagKXVoice& r = Voice(1, 0);
    r.playFlags = kPlaySampler | kPlayReserved;
    r.voiceFlags = kVoiceFilterOn;
    EXPECT_FALSE(KxEg1Block(engine.ctx, r, 32));
    EXPECT_EQ(r.playFlags, kPlaySampler | kPlayReserved);
    EXPECT_EQ(r.voiceFlags, kVoiceFilterOn);
}

TEST_F(VoiceLoopTest, DecayOfASamplerVoiceSlowsBelowTheShapingLevel)
{
    tagKXVoice& v = Voice(0, 20 << 24);
    v.state = kStateDecay;
    v.eg1DecayRate = 1000;
    // A sustain level of zero keeps the voice in decay, so the rate checked below is the decay's
    // and not the sustain stage's.
    v.eg1SustainLevel = 0;
    ASSERT_TRUE(KxEg1Block(engine.ctx, v, 32));
    // With the table's factor 8192 + 1850 x 20 = 45192, the rate is 1000 x 45192 / 1024 = 44132,
    // against 64000 unshaped.
    EXPECT_EQ(v.eg1Rate, static_cast<std::int32_t>((1000u * kDecayShaping[20]) >> 10));
    EXPECT_LT(v.eg1Rate, 1000 << 6);

    tagKXVoice& above = Voice(1, 40 << 24);
    above.state = kStateDecay;
    above.eg1DecayRate = 1000;
    // Above the shaping range the decay branch does not write the rate, so the test has to put in
    // the value that must survive.
    above.eg1Rate = 1000 << 6;
    ASSERT_TRUE(KxEg1Block(engine.ctx, above, 32));
    EXPECT_EQ(above.eg1Rate, 1000 << 6) << "above the shaping levels the rate stays";
}

TEST_F(VoiceLoopTest, AtThePeakAHighSustainSkipsTheDecayAndAHeldEnvelopeWaitsForTheLoopStart)
{
    // The sustain level is held in the upper 16 bits. 950 is over the limit of 930, so the voice
    // goes from its peak straight to sustain with the rate 50 << 4 = 800.
    Params().art.eg1SustainLevel = 950 << 16;
    tagKXVoice& v = Voice(0, 0x70000000);
    v.state = kStateAttack;
    v.eg1PeakLevel = 0x6FFF;
    v.eg1SustainRate = 50;
    v.eg1DecayRate = 3000;
    ASSERT_TRUE(KxEg1Block(engine.ctx, v, 32));
    EXPECT_EQ(v.state, kStateSustain);
    EXPECT_EQ(v.eg1Rate, 50 << 4);

    // Both voices use this one articulation, so it is changed only after the first voice has been
    // checked. At 500 the decay is no longer skipped.
    Params().art.eg1SustainLevel = 500 << 16;
    Params().loops = inst.AddLoop(1000, 100);
    tagKXVoice& h = Voice(1, 0x70000000);
    h.state = kStateAttack;
    h.eg1PeakLevel = 0x6FFF;
    h.eg1Rate = -0x1000;
    h.eg1DecayRate = 3000;
    h.playFlags = kPlaySampler | kPlayHoldToLoop;
    // The count is four per sample played: 999 samples, one short of the loop start at 1000.
    h.streamOrCount = 4 * 999;
    ASSERT_TRUE(KxEg1Block(engine.ctx, h, 32));
    EXPECT_EQ(h.state, kStateAttack) << "held at the peak";
    EXPECT_EQ(h.eg1Rate, 0);
    EXPECT_EQ(h.eg1Level, 0x70000000);
    // At exactly 1000 samples the start counts as reached, and the same block goes into decay with
    // the rate 3000 << 6.
    h.streamOrCount = 4 * 1000;
    ASSERT_TRUE(KxEg1Block(engine.ctx, h, 32));
    EXPECT_EQ(h.state, kStateDecay);
    EXPECT_EQ(h.eg1Rate, 3000 << 6);
    EXPECT_TRUE(h.playFlags & kPlayLoopReached);
}

TEST_F(VoiceLoopTest, AKeyReleasedDuringTheFilterAttackReleasesItInTheSameBlock)
{
    // Release rate word 0x100; below level 33 << 24 a sampler voice's rate is shaped:
    // word x (8192 + 1850 i) / 1024 with i = level >> 24.
    struct Case {
        std::uint16_t key;
        std::int32_t level;
        std::int16_t state;    // after the block
        std::int32_t rate;     // after the block
        bool slopeReset;       // the slope set to finish what is left within the block
    };
    constexpr std::int32_t kAttackRate = -0x200000;
    // In order: above the shaping range, the rate is 0x4000. At 20 << 24 it is 256 x 45192 / 1024
    // = 11298. At 0x8000 it is 2048, and since a block then takes off 65536 from a level of 32768,
    // the slope is reset. With the key down, the attack goes on rising.
    const Case cases[] = {
        {kKeyReleased, 0x40000000, kStateRelease, 0x100 << 6, false},
        {kKeyReleased, 20 << 24, kStateRelease, (0x100 * (8192 + 1850 * 20)) >> 10, false},
        {kKeyReleased, 0x8000, kStateRelease, (0x100 * 8192) >> 10, true},
        {kKeyDown, 0x40000000, kStateAttack, kAttackRate, false},
    };
    for (const Case& c : cases) {
        tagKXVoice& v = Voice(0);
        v.voiceFlags = kVoiceFilterOn;
        v.keyHeld = c.key;
        v.eg2State = kStateAttack;
        v.eg2Level = c.level;
        v.eg2Rate = kAttackRate;
        // The peak is above the levels used here, so the attack cannot end by reaching it and only
        // the key decides.
        v.eg2PeakLevel = 0x7FFF;
        v.eg2ReleaseRate = 0x100;
        v.eg2Out = 0x12340;
        KxEg2Block(engine.ctx, v, 32);
        EXPECT_EQ(v.eg2State, c.state) << std::hex << c.level;
        EXPECT_EQ(v.eg2Rate, c.rate) << std::hex << c.level;
        EXPECT_EQ(v.eg2Level, static_cast<std::int32_t>(std::int64_t{c.level} - 32 * std::int64_t{c.rate}))
            << "from the level the attack had reached: " << std::hex << c.level;
        // 0x12340 is 74560, a 32nd of it is 2330, and the slope is 2331, enough to pass zero in 32
        // samples.
        if (c.slopeReset) {
            EXPECT_EQ(v.eg2Slope, (0x12340 >> 5) + 1);
        }
    }
}

TEST_F(VoiceLoopTest, AClosedFilterEnvelopeEndsTheVoiceQuickly)
{
    tagKXVoice& v = Voice(0);
    v.voiceFlags = kVoiceFilterOn;
    v.eg2State = kStateRelease;
    v.eg2Level = 0;
    // The rate has to start below 0x60000. A voice already falling at least that fast is left as
    // it is.
    v.eg1Rate = 0x100;
    KxEg2Block(engine.ctx, v, 32);
    EXPECT_EQ(v.eg2State, kStateFree);
    EXPECT_EQ(v.eg1Rate, 0x60000);
    EXPECT_EQ(v.eg1ReleaseRate, 0x1800);
    EXPECT_TRUE(v.voiceFlags & kVoiceForced);
}

TEST_F(VoiceLoopTest, TheWindowStepFreesStoppingVoicesAndWrapsLoopsByWholeLoops)
{
    tagKXVoice& v = Voice(0);
    v.windowEnd = 2000;
    v.loopBytes = 100;                           // 50 samples
    // The byte offset is 2310. Four loops of 100 have to come off, not three, before it is below
    // 2000: 2210, 2110, 2010, 1910. The low bits 0x123 are the phase between two samples.
    v.position = ((2000 + 3 * 100 + 10) << 12) | 0x123;  // three loops and 5 samples past the end
    EXPECT_TRUE(KxWindowStep(engine.ctx, v));
    EXPECT_EQ(v.position, ((2000 - 100 + 10) << 12) | 0x123u) << "by whole loops, the phase kept";

    v.position = 1999u << 12;
    EXPECT_TRUE(KxWindowStep(engine.ctx, v));
    EXPECT_EQ(v.position, 1999u << 12) << "inside the window";

    v.loopBytes = 0;
    v.position = 2100u << 12;
    EXPECT_TRUE(KxWindowStep(engine.ctx, v));
    EXPECT_EQ(v.position, 2100u << 12) << "no loop: the position stays";

    // The stop flag is looked at before any wrapping, so the position that was left alone a moment
    // ago now ends the voice.
    v.voiceFlags = kVoiceStopAtWindow;
    EXPECT_FALSE(KxWindowStep(engine.ctx, v));
    EXPECT_EQ(v.state, kStateFree);

    // A loop armed once the loop start is reached wraps at `loopEnd`.
    Params().loops = inst.AddLoop(100, 50);
    tagKXVoice& a = Voice(1);
    // With no window end in force, only the `loopEnd` half of the step can move this voice.
    a.windowEnd = kWindowNever;
    a.loopBytes = 100;
    a.loopEnd = 300;
    a.playFlags = kPlaySampler | kPlayLoopAfterStart;
    a.position = 310u << 12;
    a.streamOrCount = 4 * 99;
    EXPECT_TRUE(KxWindowStep(engine.ctx, a));
    EXPECT_EQ(a.position, 310u << 12) << "not armed before the loop start";
    // Arming and wrapping happen in one call: the count reaches the loop start at 100, and offset
    // 310, being past 300, drops by 100 to 210.
    a.streamOrCount = 4 * 100;
    EXPECT_TRUE(KxWindowStep(engine.ctx, a));
    EXPECT_TRUE(a.playFlags & kPlayLoopArmed);
    EXPECT_EQ(a.position, 210u << 12);
}

TEST_F(VoiceLoopTest, FreeAndWaitingVoicesCostNothingAndOneShotsEndAtTheirWindow)
{
    engine.block().polyphony = 4;
    // Voice 0 free; voice 1 waits for stream data; voice 2 is a one-shot at its window end;
    // voice 3 a one-shot family 2 voice inside its window.
    const KernelAddr windowRecord = engine.arena.New<tagKXStreamWindow>();
    engine.arena.At<tagKXStreamWindow>(windowRecord).flags = kWindowNoData;
    tagKXVoice& waiting = Voice(1);
    waiting.oneShot = 2;
    // For a voice waiting on a stream this field holds the arena offset of its window record, not
    // a count of samples played.
    waiting.streamOrCount = windowRecord.offset;
    waiting.position = 0x1234;
    tagKXVoice& ended = Voice(2);
    ended.oneShot = 1;
    // The offset equals the window end, which already counts as past it.
    ended.windowEnd = 100;
    ended.position = 100u << 12;
    ended.eg1Level = 0x12345678;
    tagKXVoice& playing = Voice(3);
    playing.oneShot = 1;
    playing.kernelIndex = KernelIndex(2, false, 0);
    playing.sampleData = engine.arena.At<tagKXDeck>(wave).left;
    playing.windowEnd = 4000;
    playing.position = 0;
    // A step of 0x2000 is exactly one 16-bit sample, so output sample 5 comes from source sample 5
    // with no interpolation between neighbours.
    playing.pitchStep = 0x2000;
    playing.eg1DecayRate = 1;  // the one-shot shift
    playing.eg1Level = 0x12345678;

    KxBlockFrame frame;
    frame.ctx = &engine.ctx;
    // The two counted are voices 2 and 3. The voice that ends here is counted before its window is
    // tested. The result must be the same whichever of the two loops runs.
    EXPECT_EQ(KxVoiceLoop(frame), 2u) << "the free and the waiting voice are not counted";
    EXPECT_EQ(waiting.position, 0x1234u);
    EXPECT_EQ(ended.state, kStateFree);
    EXPECT_EQ(ended.eg1Level, 0x12345678) << "no envelope for one-shots";
    EXPECT_EQ(playing.position, 32u * 0x2000);
    EXPECT_EQ(playing.eg1Level, 0x12345678);
    const auto* samples = reinterpret_cast<const std::int16_t*>(engine.arena.base() + playing.sampleData.offset);
    EXPECT_EQ(engine.ctx.render.buses.bus[Kx16Bus(0)][5], samples[5] >> 1);
}

TEST(KxKernelTable, EveryIndexReachesAnEntryAndFamilyNineIsFamilyTen)
{
    // An index is four times its entry number, with 24 values to a family. Family 3 has entries 18
    // to 23, and this one is 23.
    EXPECT_EQ(KxKernelEntryIndex(KernelIndex(3, true, 2)), 3u * 6 + 5);
    EXPECT_EQ(KxKernelEntryIndex(KernelIndex(0, false, 1) + 2), 1u) << "low bits ignored";
    // The index is a 16-bit field, so this covers every value a voice record can hold.
    for (unsigned index = 0; index <= 0xFFFF; ++index) {
        const unsigned e = KxKernelEntryIndex(static_cast<std::uint16_t>(index));
        ASSERT_LT(e, kKernelEntries);
        ASSERT_NE(kKxKernelTable[e], nullptr);
    }
    // 1000 / 24 gives family 41, which becomes 10, and the remainder 16 / 4 gives destination 4:
    // entry 64.
    EXPECT_EQ(KxKernelEntryIndex(1000), 10u * 6 + (1000 % 24) / 4) << "families above 10 fold into 10";
    for (unsigned d = 0; d < 6; ++d)
        EXPECT_EQ(kKxKernelTable[9 * 6 + d], kKxKernelTable[10 * 6 + d]);
}

}  // namespace
