// Voice set-up at note start, driven through the ring and the dispatcher: the fields a
// sampler voice gets from its articulation (pitch, level, velocity response, kernel, pan,
// window, filter, LFOs), stereo keys, the release trigger, and the General MIDI note starts.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/kx_tables.h"
#include "engine/core/voice_params.h"
#include "engine/effects/fxtables.h"
#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"
#include "engine/voice/envelope.h"
#include "engine/voice/voice_setup.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxInstrumentBuilder;
using orbi::testing::KxTestEngine;

// Plays notes as a host would and compares the resulting voice record with values worked out from
// the articulation. Send puts a message into the ring and drains it at once, the dispatcher
// allocates and sets up a voice, and Play finds that voice through the context's event. Region
// builds the instrument cases. Many tests edit a case's parameters in place, so an edit takes
// effect at the next note and has to come before it. The members depend on their order: the
// writer, the builder and the wave all need the engine constructed first.
struct SetupTest : ::testing::Test {
    KxTestEngine engine;
    KxMidiRingWriter writer{engine.block()};
    KxInstrumentBuilder inst{engine.arena, 0, 0, kWaveOwnFormat};
    KernelAddr wave = inst.AddWave(false, 4096);

    void SetUp() override { engine.portBlock(0).channelInstrument[0] = inst.instrument(); }
    tagKXPortState& ps() { return engine.portState(0); }

    // The drain runs before the return, so callers can check the voices immediately. A failed
    // ASSERT leaves only this helper, and the test itself goes on.
    void Send(std::uint16_t status, std::uint16_t data1, std::uint16_t data2 = 0, std::uint16_t port = 0)
    {
        ASSERT_TRUE(writer.Write({status, data1, data2, port}));
        KxDrainMidiForRender(engine.ctx);
    }
    // One case on the key range with these parameters; returns the case.
    KernelAddr Region(unsigned low, unsigned high, const tagParameters& p, std::uint16_t regionFlags = 0,
                      KernelAddr w = KernelAddr())
    {
        const KernelAddr c = inst.AddCase(w.offset ? w : wave, p, regionFlags);
        inst.AddKeyRegion(low, high, {}, {c});
        return c;
    }
    // Plays a note on channel 0 and returns its first voice (the one the dispatcher started).
    tagKXVoice& Play(unsigned key, unsigned velocity = 100)
    {
        Send(0x90, static_cast<std::uint16_t>(key), static_cast<std::uint16_t>(velocity));
        EXPECT_TRUE(engine.ctx.event.startedVoice & 0x8000) << "no voice started for key " << key;
        return engine.voice(engine.ctx.event.startedVoice & 0x7FFF);
    }
};

TEST_F(SetupTest, ANoteStartsASoundingVoiceFromItsArticulation)
{
    Region(0, 127, DefaultParameters());
    tagKXVoice& v = Play(60, 100);
    EXPECT_EQ(v.state, kStateSustain) << "no attack, no decay 1, decay 2 held";
    EXPECT_EQ(v.playFlags, kPlayNoteOnMono & ~kPlayReserved) << "the reservation is cleared: it renders";
    EXPECT_EQ(v.keyHeld, kKeyDown);
    EXPECT_EQ(v.velocity, 100);
    EXPECT_EQ(v.channel, 0);
    EXPECT_EQ(v.key, 60);
    EXPECT_EQ(v.portState, engine.ctx.portStateAddrs[0]);
    EXPECT_EQ(v.pitchRaw, 8192) << "44.1 kHz at the unity note";
    EXPECT_EQ(v.pitchStep, 8192u);
    EXPECT_EQ(v.pitchBase, 8192u);
    EXPECT_EQ(v.kernelIndex, KernelIndex(kKernelFamilyHighQuality, false, 0));
    EXPECT_EQ(v.streamOrCount, 0u);
    EXPECT_EQ(v.eg1SustainRate, 0) << "held";
    // The curve value works as a factor in 128ths, so 128 would leave the 1024 unchanged.
    EXPECT_EQ(v.eg1ReleaseRate, (1024u * KxCurveValue(KxCurveUse::TimeFactor, 5, 100)) >> 7);
    // Level: expression 127 + 1, volume 90 -> 90; master unity.
    const std::uint32_t gain = KxMasterGain(KxAttenuatedGain(kVolumeCurve[90], KxBaseAttenuation(0, 0)), 1);
    // Target and ramp start at the same gain, so the note begins at its full level without sliding
    // from the value of the record's previous voice.
    EXPECT_EQ(v.attenGain, gain);
    EXPECT_EQ(v.volume, gain);
    EXPECT_EQ(v.volumeRamp, gain);
    const std::uint32_t f1 = KxCurveValue(KxCurveUse::Eg1Level, 5, 100);
    // Velocity goes into the top byte with its lowest bit set, plus half a step. The largest
    // value, 127, gives 0x7F800000, which still fits a signed 32-bit level.
    EXPECT_EQ(v.eg1Level, static_cast<std::int32_t>(((f1 | 1) << 24) + 0x800000));
    // The product is formed in 64 bits, since a 31-bit level times the gain would overflow 32 bits
    // before the shift.
    EXPECT_EQ(v.gain, static_cast<std::int32_t>((std::int64_t{v.eg1Level} * gain) >> 13));
    // The two sides read one table from opposite ends: position 64 for the right, 127 - 64 = 63
    // for the left.
    EXPECT_EQ(v.panTargetR, kPanTable[64]);
    EXPECT_EQ(v.panTargetL, kPanTable[63]);
    EXPECT_EQ(v.panL, v.panTargetL);
    EXPECT_EQ(v.ringByteMask, 65535u);
    // Positions carry 12 fraction bits below the byte offset, hence the ring size times 4096. The
    // mask wraps them at the 65536-byte ring.
    EXPECT_EQ(v.ringPosMask, 65536u * 4096 - 1);
    // A quarter of the ring less 4096 bytes: 16384 - 4096 = 12288.
    EXPECT_EQ(v.refillLead, 65536u / 4 - 4096);
    EXPECT_EQ(v.voiceFlags & (kVoiceLfo2DelayOver | kVoiceLfo1DelayOver), kVoiceLfo2DelayOver | kVoiceLfo1DelayOver);
    EXPECT_EQ(v.voiceFlags & kVoiceLfo3DelayOver, 0u);
    EXPECT_EQ(engine.block().keyActivity[60], 100);
    EXPECT_EQ(engine.block().channelActivity[0][0], 100);
    EXPECT_EQ(ps().programChanged[0], 0);
    EXPECT_EQ(std::strcmp(inst.record().name, "fixture"), 0) << "nothing is written into the instrument's name";
}

TEST_F(SetupTest, PitchFollowsKeyTuningRateAndChannelAndSaturates)
{
    tagParameters p = DefaultParameters();
    const KernelAddr c = Region(0, 127, p);
    tagParameters& art = inst.Params(c);
    struct Case { unsigned key; std::uint16_t unity; std::int16_t fine; std::uint32_t rate; std::uint32_t keyboard; std::uint16_t raw; };
    // The raw pitch is 16 bits wide with 8192 at the root. Three octaves up would be 8192 x 8 =
    // 65536, one too many, so 36 semitones give 65535. Transpositions beyond the table fall back
    // to the root pitch instead of stopping at its ends.
    const Case cases[] = {
        {72, 60, 0, 44100, 0, 16384},          // an octave up
        {48, 60, 0, 44100, 0, 4096},
        {97, 60, 0, 44100, 0, 8192},           // 37 semitones above: the root pitch
        {96, 60, 0, 44100, 0, 65535},          // 36 above: the top of the table
        {27, 100, 0, 44100, 0, 8192},          // 73 below: the root pitch
        {60, 60, 1200, 44100, 0, 16384},       // fine tune
        {60, 60, 0, 22050, 0, 4096},           // half the sample rate
        {72, 60, 0, 44100, 3, 8192},           // pitch tracking off
        {96, 60, 0, 65535, 0, 0xFFFF},         // high sample rate transposed up: saturated
    };
    // All rows reuse one case, so each row sets all four inputs again and nothing carries over
    // from the row before.
    for (const Case& k : cases) {
        art.unityNote = k.unity;
        art.fineTune = k.fine;
        art.sampleRate = k.rate;
        art.art.keyboardWord = k.keyboard;
        EXPECT_EQ(Play(k.key).pitchRaw, k.raw) << k.key << " " << k.unity << " " << k.fine << " " << k.rate;
    }
    // The channel's bend and tuning scale the step; the instrument's fine tune adds to the case's.
    art.fineTune = 0;
    art.sampleRate = 44100;
    art.art.keyboardWord = 0;
    // The two ratios cancel out: 32768 x 8192 is 2^28, the neutral product here, so the step
    // equals the raw pitch.
    ps().bendRatio[0] = 32768;
    ps().tuningRatio[0] = 8192;
    inst.record().globalParms.fineTune = -1200;
    const tagKXVoice& v = Play(72);
    // Key 72 alone would give 16384. The instrument's -1200 cents bring it down an octave to 8192.
    EXPECT_EQ(v.pitchRaw, 8192);
    EXPECT_EQ(v.pitchStep, 8192u);
}

TEST_F(SetupTest, VelocityCurvesAndSensitivity)
{
    const KernelAddr c = Region(0, 127, DefaultParameters());
    tagParameters& art = inst.Params(c);
    // Because the lowest bit is forced on, an even value and the odd one after it produce the same
    // level. 40 and 41 both give 0x29800000.
    auto level = [](std::uint32_t f) { return static_cast<std::int32_t>(((f | 1) << 24) + 0x800000); };
    for (std::uint8_t type : {0, 14}) {
        art.art.velocityResponse = type;
        art.art.releaseVelocityResponse = type;
        const tagKXVoice& v = Play(60, 30);
        EXPECT_EQ(v.eg1Level, level(kVelocityCurves[1][30])) << "type " << int(type) << ": C1 for the level";
        EXPECT_EQ(v.eg1ReleaseRate, (1024u * kVelocityCurves[5][30]) >> 7) << "and C5 for the time factor";
    }
    art.art.velocityResponse = 5;  // C6: the identity
    art.art.velocityCurveScaling = 10;
    // Below 64 the velocity is multiplied by sensitivity / 20, so 40 x 10 / 20 = 20.
    EXPECT_EQ(Play(60, 40).eg1Level, level(20)) << "sensitivity 10 halves below 64";
    EXPECT_EQ(Play(60, 127).eg1Level, level(127 * 10 / 10)) << "above 64 it scales less";
    // Above 64 the divisor shrinks as velocity rises. For 96 it is 20 - 320 / 63 = 20 - 5 = 15, so
    // the result is 960 / 15 = 64. At 127 the divisor reaches 10 and the full 127 is kept.
    EXPECT_EQ(Play(60, 96).eg1Level, level(96 * 10 / (20 - (32 * 10) / 63)));
    art.art.velocityCurveScaling = 20;
    EXPECT_EQ(Play(60, 40).eg1Level, level(40)) << "20 leaves it";
}

TEST_F(SetupTest, StereoKeysFoldTheirPanIntoTheLevelAndSplitTheSides)
{
    const KernelAddr left = inst.AddCase(wave, DefaultParameters());
    const KernelAddr right = inst.AddCase(wave, DefaultParameters());
    // One stereo dimension bit selects between two cases, and a single note starts both as a
    // linked pair of voices.
    inst.AddKeyRegion(0, 127, {{kDimStereo, 1}}, {left, right});
    ps().pan[0] = 20;
    const tagKXVoice& a = Play(60);
    // Only the first voice is reported by the event. The second is reached through nextVoice.
    const tagKXVoice& b = engine.voice(static_cast<unsigned>(a.nextVoice));
    EXPECT_EQ(a.kernelIndex, KernelIndex(kKernelFamilyHighQuality, false, 1)) << "the first voice: left";
    EXPECT_EQ(b.kernelIndex, KernelIndex(kKernelFamilyHighQuality, false, 2)) << "the second: right";
    for (const tagKXVoice* v : {&a, &b}) {
        EXPECT_TRUE(v->voiceFlags & kVoicePairLevel);
        EXPECT_TRUE(v->voiceFlags & kVoiceStereoPair);
    }
    // The pan is multiplied into the volume because each voice of the pair feeds one side. Channel
    // pan 20 reads entry 127 - 20 = 107 for the left and 20 for the right. The limit of 0x7FFF
    // keeps the result within a signed 16-bit value.
    EXPECT_EQ(a.volume, std::min<std::uint32_t>((std::uint32_t{a.attenGain} * kPanTable[107]) >> 14, 0x7FFF));
    EXPECT_EQ(b.volume, std::min<std::uint32_t>((std::uint32_t{b.attenGain} * kPanTable[20]) >> 14, 0x7FFF));
}

TEST_F(SetupTest, KernelFamilyAndReverbSend)
{
    const KernelAddr c = Region(0, 127, DefaultParameters());
    tagParameters& art = inst.Params(c);
    struct Case { std::uint32_t model; unsigned family; };
    // Models 3 and 8 keep their number, while 0 and the tested values from 9 up end in family 10.
    // Even 0xFFFFFFFF therefore cannot push the kernel index out of its table.
    for (const Case& k : {Case{3, 3}, Case{8, 8}, Case{0, 10}, Case{9, 10}, Case{10, 10}, Case{11, 10}, Case{0xFFFFFFFF, 10}}) {
        art.art.engineModel = k.model;
        EXPECT_EQ(KernelFamily(Play(60).kernelIndex), k.family) << k.model;
    }
    art.art.engineModel = 0;
    ps().reverbSendCopy[0] = 14;
    // The two sends sit on either side of the threshold: 14 selects the variant without a send,
    // and 15 is the first tested value that has one.
    EXPECT_TRUE(KernelNoSend(Play(60).kernelIndex)) << "send 14: the no-send destination";
    ps().reverbSendCopy[0] = 15;
    EXPECT_FALSE(KernelNoSend(Play(60).kernelIndex));
    // The index selects an entry in a table, so it has to stay below this bound.
    EXPECT_LT(Play(60).kernelIndex, kKernelEntries * 4);
}

TEST_F(SetupTest, PanCodesOfTheCaseMoveTheChannelPan)
{
    const KernelAddr c = Region(0, 127, DefaultParameters());
    tagParameters& art = inst.Params(c);
    ps().pan[0] = 50;
    struct Case { std::uint32_t code; unsigned position; };
    // With the channel at 50, code 10 adds 10 and code 70 subtracts 70 - 64 = 6, giving 44. Code
    // 126 would reach -12 and is held at 0. Code 63 does not follow the addition, as it gives 100
    // and not 113. Codes 128 and 255 leave the channel pan alone.
    const Case cases[] = {{0, 50}, {10, 60}, {62, 112}, {63, 100}, {70, 44}, {126, 0}, {127, 0}, {128, 50}, {255, 50}};
    for (const Case& k : cases) {
        art.art.keyboardWord = k.code << kKeyboardPanShift;
        const tagKXVoice& v = Play(60);
        EXPECT_EQ(v.panTargetR, kPanTable[k.position]) << k.code;
        EXPECT_EQ(v.panTargetL, kPanTable[127 - k.position]) << k.code;
    }
    // A later controller 10 moves it by the same law.
    art.art.keyboardWord = 200u << kKeyboardPanShift;
    // Code 200 lies in the range that leaves the pan unchanged, so the controller value 90 arrives
    // as position 90 on the voice already sounding.
    const tagKXVoice& v = Play(61);
    Send(0xB0, 10, 90);
    EXPECT_EQ(v.panTargetR, kPanTable[90]);
}

TEST_F(SetupTest, WindowAndLoopStayInsideThePreload)
{
    // A wave wholly in the preload without a loop: the voice ends 512 bytes before its end.
    const KernelAddr shortWave = inst.AddWave(false, 256, kDeckInPreload);
    Region(60, 60, DefaultParameters(), 0, shortWave);
    const KernelAddr longWave = inst.AddWave(false, 2048, kDeckInPreload);
    Region(61, 61, DefaultParameters(), 0, longWave);
    const tagKXVoice& a = Play(60);
    EXPECT_TRUE(a.voiceFlags & kVoiceStopAtWindow);
    // Subtracting 512 from a smaller unsigned size would wrap to a huge offset and let the voice
    // read far past the preload.
    EXPECT_EQ(a.windowEnd, 0u) << "a preload shorter than 512 bytes: 0, not a wrapped offset";
    EXPECT_EQ(Play(61).windowEnd, 2048u - 512);

    // A loop kept in the preload: window at the loop end, never beyond the preload.
    tagParameters p = DefaultParameters();
    p.loops = inst.AddLoop(100, 300);
    Region(62, 62, p, kRegionLoopInMemory, longWave);
    const tagKXVoice& b = Play(62);
    EXPECT_TRUE(b.playFlags & kPlayKeepPreload);
    // Loop points count 16-bit samples, so the window ends at 2 x (100 + 300) = 800 bytes and the
    // loop is 2 x 300 = 600 bytes long.
    EXPECT_EQ(b.windowEnd, 800u);
    EXPECT_EQ(b.loopBytes, 600u);
    p.loops = inst.AddLoop(900, 400);  // ends at 2,600 bytes, past the 2,048 preloaded
    Region(63, 63, p, kRegionLoopInMemory, longWave);
    const tagKXVoice& c = Play(63);
    EXPECT_EQ(c.windowEnd, 2048u);
    EXPECT_EQ(c.loopBytes, 800u);
    // At the window end the voice steps back by the loop length, so a loop longer than the window
    // would lead to a position before the start of the data.
    EXPECT_LE(c.loopBytes, c.windowEnd);
    // In 32 bits the sum wraps to 0x10 and the window would end at byte 32. The expected 2048
    // requires the sum to be limited without wrapping.
    p.loops = inst.AddLoop(0xFFFFFFF0u, 0x20);  // 2 x (s + n) beyond 32 bits
    Region(64, 64, p, kRegionLoopInMemory, longWave);
    EXPECT_EQ(Play(64).windowEnd, 2048u);

    // A loop record that does not resolve means no loop.
    p.loops = KernelAddr(0x7FFFFFF0u);
    Region(65, 65, p, kRegionLoopInMemory | kRegionLooped, longWave);
    const tagKXVoice& d = Play(65);
    // The region asks for a loop held in memory, but without a usable loop record neither the
    // window nor the loop length may be derived from it.
    EXPECT_EQ(d.windowEnd, kWindowNever);
    EXPECT_EQ(d.loopBytes, 0u);
}

TEST_F(SetupTest, FilterFromAControllerAndAFreshFilterState)
{
    tagParameters p = DefaultParameters();
    // The controller number in the word is 1, the modulation wheel. Its 50 is above the minimum of
    // 20, so the minimum has no effect on the first note.
    p.art.filterWordA = kFilterAOn | kFilterAControlled | (1u << kFilterAControllerShift) | (20u << kFilterAMinimumShift);
    p.art.filterWordB = kFilterBDynamicOff | (2u << kFilterBTypeShift) | 40;
    p.art.lfoControlWord = kLfoResonanceControlled;  // resonance from controller 18
    const KernelAddr c = Region(0, 127, p);
    ps().byteRows[kRowModWheel][0] = 50;
    ps().byteRows[kRowCc18][0] = 99;
    // Stale state of the record's previous voice.
    tagKXVoice& stale = engine.voice(0);
    stale.pendingOut = 12345;
    stale.svfLow[0] = stale.svf2Band[1] = 77;
    stale.voiceFlags = kVoiceFilterType0 << 3;

    const tagKXVoice& v = Play(60);
    // Ends the test early if another record was allocated, since the checks below would then prove
    // nothing about stale state.
    ASSERT_EQ(&v, &stale);
    EXPECT_EQ((v.voiceFlags & kVoiceCutoffControllerMask) >> kVoiceCutoffControllerShift, 1u);
    EXPECT_EQ(v.cutoffBase, 50 * 64);
    EXPECT_TRUE(v.voiceFlags & kVoiceFilterOn);
    EXPECT_FALSE(v.voiceFlags & kVoiceFilterFixed) << "a controlled cutoff has no fixed coefficients";
    EXPECT_EQ(v.voiceFlags & 0x7800, kVoiceFilterType0 << 2) << "one filter type bit";
    // The note start writes into the shared articulation: the resonance of 40 set above is
    // replaced by the 99 of controller 18, and later notes on this case see it.
    EXPECT_EQ(inst.Params(c).art.filterWordB & 0x7F, 99u) << "controlled resonance kept in the articulation";
    EXPECT_EQ(inst.Params(c).art.filterWordB & kFilterBDynamicOff, kFilterBDynamicOff) << "only the resonance bits are written";
    EXPECT_EQ(v.pendingOut, 0);
    EXPECT_EQ(v.svfLow[0], 0);
    EXPECT_EQ(v.svf2Band[1], 0);
    EXPECT_EQ(v.lowMask, 0x00000000FFFFFFFFull);
    EXPECT_EQ(v.wordMask, 0xFFFF0000FFFF0000ull);
    EXPECT_EQ(v.cutoffRamp, v.cutoffBase);
    // Level times cutoff needs 64 bits before the shift, and the result is held at full scale.
    EXPECT_EQ(v.eg2Out, static_cast<std::int32_t>(std::min<std::int64_t>((std::int64_t{v.eg2Level} * v.cutoffBase) >> 13, kFullScale)));

    // The pressure stands in for a controller without a channel row; a minimum holds.
    inst.Params(c).art.filterWordA = kFilterAOn | kFilterAControlled | (7u << kFilterAControllerShift) |
                                     (20u << kFilterAMinimumShift) | kFilterAInvert;
    ps().byteRows[kRowPressure][0] = 120;
    const tagKXVoice& w = Play(61);
    // Controller number 7 in the word means pressure, and the voice records it as 127, so that
    // later pressure changes can find it.
    EXPECT_EQ((w.voiceFlags & kVoiceCutoffControllerMask) >> kVoiceCutoffControllerShift, 127u);
    EXPECT_EQ(w.cutoffBase, 20 * 64) << "127 - 120 = 7, raised to the minimum 20";

    // Filter off: no filter flags, and the state is fresh all the same.
    inst.Params(c).art.filterWordA = 0;
    // Voices 0 and 1 still hold the two earlier notes, so the third note takes voice 2.
    tagKXVoice& next = engine.voice(2);
    next.pendingOut = 5;
    const tagKXVoice& off = Play(62);
    ASSERT_EQ(&off, &next);
    // The mask 0x7800 covers the four filter type bits, none of which may remain when the filter
    // is off.
    EXPECT_FALSE(off.voiceFlags & (kVoiceFilterOn | kVoiceFilterFixed | 0x7800));
    EXPECT_EQ(off.pendingOut, 0);
}

TEST_F(SetupTest, LfosAndThePitchEnvelopeAtNoteStart)
{
    tagParameters p = DefaultParameters();
    p.art.lfo3Frequency = 0;
    p.art.lfo3InternalDepth = 4 << 16;
    p.art.eg3AttackTime = 0;
    // The depth is a 12-bit two's complement field, so -100 is stored as 0xF9C.
    p.art.eg3Depth = 0xFFF & static_cast<std::uint32_t>(-100);  // -100 cents
    p.art.lfoControlWord = (1u << kLfo2ControlShift) | kLfo1FlipPhase;  // LFO2: wheel only
    p.art.lfo2ControlDepth = 64 << 16;
    p.art.lfo1InternalDepth = 0;
    const KernelAddr c = Region(0, 127, p);
    ps().byteRows[kRowModWheel][0] = 127;
    const tagKXVoice& v = Play(60);
    // The pitch envelope borrows the LFO3 fields for its single sweep. The real LFO3 shift and
    // rate wait in the AfterDelay fields, which the checks below cover.
    EXPECT_EQ(v.lfo3Value, -32767) << "a negative EG3 depth starts at the bottom, rising";
    EXPECT_EQ(v.lfo3Down, 0);
    EXPECT_EQ(v.lfo3Shift, KxDepthToShift(100));
    EXPECT_EQ(v.lfo3Rate, ((KxTimeRate(0) * 12) >> 8));
    EXPECT_EQ(v.lfo3ShiftAfterDelay, KxDepthToShift(4));
    EXPECT_EQ(v.lfo3RateAfterDelay, KxLfoRate(0, 44100));
    EXPECT_EQ(v.lfo3Source, 0);
    EXPECT_EQ(v.lfo2Kind, 4);
    EXPECT_EQ(v.lfo2On, 1);
    // The wheel scales the depth: (127 x 64) >> 7 = 63, one short of the full 64.
    EXPECT_EQ(v.lfo2Shift, KxDepthToShift((127 * 64) >> 7));
    EXPECT_EQ(v.lfo1On, 0) << "no depth, no controller: the tremolo is off";
    EXPECT_EQ(v.lfo1Down, 1);

    // Phase sync copies another voice's pitch LFO.
    inst.Params(c).art.lfoControlWord = kLfo3Sync;
    // The envelope has to be switched off here, otherwise it would set the starting value of LFO3
    // itself and hide the copied phase.
    inst.Params(c).art.eg3AttackTime = kTimeNotSet;
    tagKXVoice& first = engine.voice(0);
    first.lfo3Value = 1234;
    first.lfo3Down = 0;
    const tagKXVoice& synced = Play(62);
    EXPECT_EQ(synced.lfo3Value, 1234);
    EXPECT_EQ(synced.lfo3Down, 0);
}

TEST_F(SetupTest, ReleaseTriggerStartsAtALevelThatFallsWithAge)
{
    tagParameters p = DefaultParameters();
    p.art.releaseHoldWord = 2;  // decay shift
    const KernelAddr sustainCase = inst.AddCase(wave, p);
    const KernelAddr releaseCase = inst.AddCase(wave, p);
    inst.AddKeyRegion(0, 127, {{kDimReleaseTrigger, 1}}, {sustainCase, releaseCase});
    tagKXVoice& a = Play(60, 100);
    // The age is planted after the note starts and before the key is released, because the
    // note-off reads it to choose the level of the release voice.
    a.streamOrCount = 0x20000;  // age >> 2 = 0x8000
    Send(0x80, 60, 0);
    // The note-off overwrites startedVoice with the release-trigger voice, so the index has to be
    // read again.
    const unsigned rt = engine.ctx.event.startedVoice & 0x7FFF;
    ASSERT_NE(&engine.voice(rt), &a);
    const tagKXVoice& r = engine.voice(rt);
    // The remaining factor is 0xFFFF - 0x8000 = 0x7FFF, so velocity 100 becomes 3276700 >> 16 =
    // 49. The top bit marks the voice as a release trigger.
    EXPECT_EQ(r.velocity, 0x8000 | ((100u * (0xFFFF - 0x8000)) >> 16));
    EXPECT_EQ(r.state, kStateSustain);
    EXPECT_EQ(r.articulation, inst.Case(releaseCase).articulation);
    EXPECT_EQ(a.keyHeld, kKeyReleased);
    EXPECT_EQ(engine.ctx.event.data2, 0) << "the event's data is restored";

    // A note-on of velocity 0 is a note-off, release trigger included.
    tagKXVoice& b = Play(62, 90);
    b.streamOrCount = 0;
    Send(0x90, 62, 0);
    // Even at age 0 the shift costs one step: 90 x 65535 >> 16 = 89.
    EXPECT_EQ(engine.voice(engine.ctx.event.startedVoice & 0x7FFF).velocity, 0x8000 | ((90u * 0xFFFF) >> 16));
    EXPECT_EQ(b.keyHeld, kKeyReleased);
    EXPECT_EQ(engine.block().keyActivity[62], 0);
    EXPECT_EQ(engine.block().channelActivity[0][0], 0xFF);
}

TEST_F(SetupTest, InstrumentBendRangeBecomesTheChannels)
{
    Region(0, 127, DefaultParameters());
    // The instrument's range is applied to the channel when a note starts, so the note has to be
    // played before the channel fields are checked.
    inst.record().globalParms.bendRange = 12;
    Play(60);
    EXPECT_EQ(ps().bendRangeSemitones[0], 12);
    EXPECT_EQ(ps().bendRangeUnits[0], 256);
    inst.record().globalParms.bendRange = 13;
    Play(60);
    EXPECT_EQ(ps().bendRangeSemitones[0], 12) << "13 or more leaves the channel's";
}

TEST_F(SetupTest, AChainThatComesBackToItselfEnds)
{
    Region(0, 127, DefaultParameters());
    const KernelAddr art = inst.Case(engine.arena.At<tagKXKeyRegion>(inst.record().keyRegions[60]).cases[0]).articulation;
    // Two voices are linked in a ring by hand, 5 to 6 and back to 5. If the start loop only
    // watched for the end marker, it would never return.
    for (unsigned i : {5u, 6u}) {
        tagKXVoice& v = engine.voice(i);
        v.articulation = art;
        v.globalParms = KernelAddr(inst.instrument().offset + 564);
        v.playFlags = kPlayNoteOnMono;
    }
    engine.voice(5).nextVoice = 6;
    engine.voice(6).nextVoice = 5;
    // KxStartVoice is called directly here, so the channel and the event data that the dispatcher
    // normally provides have to be filled in first.
    engine.SelectChannel(0, 0);
    engine.ctx.event.data1 = 60;
    engine.ctx.event.data2 = 100;
    KxStartVoice(engine.ctx, 5 | 0x8000);
    EXPECT_EQ(engine.voice(5).state, kStateSustain);
    EXPECT_EQ(engine.voice(6).state, kStateSustain);

    // A voice whose articulation does not resolve is freed, not started.
    engine.voice(7).articulation = KernelAddr(8);
    engine.voice(7).nextVoice = kLastVoice;
    engine.voice(7).playFlags = kPlayNoteOnMono;
    KxStartVoice(engine.ctx, 7);
    // Freeing the voice and clearing its play flags also drops its reservation, so the record can
    // be allocated again.
    EXPECT_EQ(engine.voice(7).state, kStateFree);
    EXPECT_EQ(engine.voice(7).playFlags, 0);
}

// ---------------------------------------------------------------------------
// General MIDI

struct GmTest : SetupTest {
    void SetUp() override
    {
        // The base SetUp is not called, so the channel has no sampler instrument. With sampler
        // mode off, notes take the General MIDI path and use parameter set 0.
        engine.block().engineFlags &= ~kEngineSamplerMode;
        tagKXGmInstrument& gm = engine.block().gmParameterSets[0];
        tagKXGmZone z{};
        z.present = 1;
        z.lowKey = 0;
        z.highKey = 127;
        z.rootKey = 60;
        z.pitch = 8192;
        z.samples = KernelAddr(0x10000);
        z.sampleStart = 8;
        z.loopStart = 100;
        z.loopLast = 199;
        z.decay = 64;
        z.sustainStage = 32;
        z.release = 128;
        z.sustainLevel = 16000;
        z.kernelFamily = 3;
        z.velocityCurve = 6;
        // The zone is filled in as a zeroed local and copied over as a block, so every field not
        // named above is zero.
        std::memcpy(&gm.zones[0], &z, sizeof z);
        gm.vibratoUpper = 10;
        gm.vibratoLower = 6;
        gm.vibratoKind = 1;
        gm.levelOffset = 0;
    }
};

TEST_F(GmTest, MelodicNoteTakesAFreeVoiceAndItsZone)
{
    engine.voice(0).pendingOut = 12345;  // left by the record's previous voice
    Send(0x91, 72, 100);
    const tagKXVoice& v = engine.voice(0);
    EXPECT_EQ(v.pendingOut, 0);
    EXPECT_EQ(v.state, kStateDecay);
    EXPECT_EQ(v.oneShot, 0);
    EXPECT_EQ(v.channel, 1);
    EXPECT_EQ(v.key, 72);
    EXPECT_EQ(v.pitchRaw, 16384);
    EXPECT_EQ(v.pitchStep, 16384u);
    // Offsets count 16-bit samples, so a start of 8 moves the address by 16 bytes.
    EXPECT_EQ(v.sampleData.offset, 0x10000u + 16);
    // The last loop sample is included, hence the extra 2 bytes: 2 x 191 + 2 = 384. The loop is
    // then 384 - 184 = 200 bytes, the 100 samples from 100 to 199.
    EXPECT_EQ(v.windowEnd, 2u * (199 - 8) + 2);
    EXPECT_EQ(v.loopBytes, v.windowEnd - 2 * (100 - 8));
    EXPECT_EQ(v.playFlags, 0);
    EXPECT_EQ(KernelFamily(v.kernelIndex), 3u);
    const std::uint32_t level = ((127 + 1) & 0xFF) * 90 >> 7;
    EXPECT_EQ(v.volume, kxfx::kVolumeTable[level]);
    EXPECT_EQ(v.eg1Level, static_cast<std::int32_t>(((kVelocityCurves[0][100] | 1u) << 24) + 0x800000))
        << "curve type 6 on the General MIDI path is C0";
    EXPECT_EQ(v.lfo3Shift, 10) << "row 26 (12) limited to the upper bound";

    // A harder repeat of the key releases the softer voice quickly; the new note takes a new voice.
    Send(0x91, 72, 120);
    // v still refers to voice 0, so it shows what the second note did to the first.
    EXPECT_EQ(v.keyHeld, kKeyReleased);
    EXPECT_EQ(v.eg1ReleaseRate, 0x34F0);
    EXPECT_EQ(engine.voice(1).velocity, 120);

    // A key outside every zone plays nothing.
    engine.block().gmParameterSets[0].zones[0].highKey = 80;
    Send(0x91, 90, 100);
    EXPECT_EQ(engine.voice(2).state, kStateFree);
}

TEST_F(GmTest, DrumKeysOnChannelTenOnly35To87)
{
    tagKXGlobal_Objs& b = engine.block();
    const std::uint16_t zoneOffset = offsetof(tagKXGmInstrument, zones);  // the first zone of set 0
    // Keys 34 and 88 get the same valid entry as 36, so their silence comes from the key range and
    // not from an empty table slot.
    for (unsigned key : {34u, 36u, 88u})
        b.gmKeyTable[key] = tagKXGmKey{zoneOffset, 5000};
    engine.voice(0).state = kStateSustain;  // drums start their search at voice 1
    // Status 0x99 is a note-on for MIDI channel 10, whose index counted from zero is 9.
    Send(0x99, 34, 100);
    Send(0x99, 88, 100);
    EXPECT_EQ(engine.voice(1).state, kStateFree) << "keys 34 and 88 play nothing";
    Send(0x99, 36, 100);
    const tagKXVoice& d = engine.voice(1);
    EXPECT_EQ(d.oneShot, 1);
    EXPECT_EQ(d.state, kStateDecay);
    // A drum takes its pitch straight from the key table. The key number does not transpose it.
    EXPECT_EQ(d.pitchRaw, 5000);
    EXPECT_EQ(d.pitchStep, 5000u);
    EXPECT_EQ(d.eg1DecayRate, 1u + 1) << "master 1 + velocity step 1";
    // Key 37 is inside the playable range, so only the check on the zone offset can stop this
    // note.
    b.gmKeyTable[37] = tagKXGmKey{0xFFF0, 5000};  // beyond the parameter sets: nothing
    Send(0x99, 37, 100);
    // Voice 1 holds the drum from before, so a wrongly started note would have appeared in voice
    // 2.
    EXPECT_EQ(engine.voice(2).state, kStateFree);
}

}  // namespace
