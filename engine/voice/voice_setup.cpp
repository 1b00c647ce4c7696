/*
 * Turns a voice record into a sounding voice, from articulation data for sampler notes or from a
 * key zone for General MIDI notes. KxStartVoice walks the chain of voices of a note and has
 * SetUpVoice fill each accepted record, ending with the state and the cleared reservation.
 * KxGmNoteOn and KxGmDrumOn choose a record themselves, fill it and finish through KxSetVoicePitch
 * and KxSetVoiceSample. Both ways read controllers, bend and tuning from the port state of the
 * current event. Level and volume are settled before the envelopes or gains that are computed from
 * them.
 */
#include "engine/voice/voice_setup.h"

#include <algorithm>
#include <bit>

#include "engine/core/channel_rows.h"
#include "engine/core/kx_tables.h"
#include "engine/core/voice_params.h"
#include "engine/effects/fxtables.h"
#include "engine/voice/envelope.h"
#include "engine/voice/voice_lfo.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

namespace {

constexpr std::uint32_t kDefaultPitchRate = 22050;
constexpr std::uint16_t kEmphasisOutputRate = 22050;  // Hz: legacy output rate that gets treble emphasis
constexpr std::uint32_t kMaxRingBytes = 1u << 20;  // ring bytes x 4096 must fit 32 bits
constexpr std::uint32_t kFilterTypeBits = 0x7800;
constexpr std::uint16_t kGmQuickRelease = 0x34F0;
constexpr std::uint32_t kGmMinPlayedSamples = 1000;

std::int32_t DepthHigh(std::int32_t word) noexcept
{
    // INT32_MIN counts as no depth instead of becoming -32768; otherwise the upper half is the
    // depth, so 0x00640000 gives 100.
    return word == INT32_MIN ? 0 : (word >> 16);
}

std::uint16_t Sat16u(std::int64_t v) noexcept
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}

// Sets every voice flag but the streaming service's lock bit to `flags`.
void StoreVoiceFlags(tagKXVoice& v, std::uint32_t flags) noexcept
{
    flags &= ~kVoiceStreamService;
    auto f = KxVoiceFlags(v);
    // Two atomic steps instead of one store, so a lock bit that changes in the meantime is not
    // overwritten with a stale value. Between them the word lacks the newly set flags.
    f.fetch_and(flags | kVoiceStreamService, std::memory_order_relaxed);
    f.fetch_or(flags, std::memory_order_relaxed);
}

// Kind code of an LFO from its 4-bit control value: 1 (wheel only) 4, 2 (pressure or its
// stand-in only) 3, else 0.
std::uint16_t LfoKind(std::uint32_t control) noexcept
{
    return control == 1 ? 4 : control == 2 ? 3 : 0;
}

// The depth of an LFO at note start; `follows` tells whether it follows a controller.
std::int32_t LfoDepth(unsigned mode, std::uint16_t kind, std::uint8_t wheel, std::uint8_t other,
                      std::int32_t controlWord, std::int32_t internalWord, bool& follows) noexcept
{
    // Modes from 3 up add a controlled part to the internal depth; a nonzero kind uses the
    // controlled part alone. Without either, the internal depth stands by itself.
    follows = mode >= 3 || kind != 0;
    if (!follows)
        return DepthHigh(internalWord);
    const std::uint8_t value = (mode == 3 || (mode != 4 && kind == 4)) ? wheel : other;
    // Controller value 64 with depth 100 gives 6400 >> 7 = 50. At 127 the result is 99, just short
    // of the full depth.
    std::int32_t p = (static_cast<std::int32_t>(value & 0x7F) * DepthHigh(controlWord)) >> 7;
    if (mode >= 3)
        p += DepthHigh(internalWord);
    return p;
}

// The first other sounding voice of the same channel and port that passes `pass`.
template <typename P>
tagKXVoice* OtherVoice(KxEngineContext& ctx, const tagKXVoice& self, P&& pass) noexcept
{
    for (unsigned i = 0; i < kVoices; ++i) {
        tagKXVoice& o = ctx.voices[i];
        if (&o != &self && o.state != kStateFree && KxVoiceOnChannel(o, self.channel, self.portState) && pass(o))
            return &o;
    }
    return nullptr;
}

void ResetFilterState(tagKXVoice& v) noexcept
{
    v.lowMask = 0x00000000FFFFFFFFull;
    v.wordMask = 0xFFFF0000FFFF0000ull;
    for (unsigned k = 0; k < 2; ++k) {
        // Clears the filter history, so the record's last note does not ring into the new one.
        v.svfLowPrev[k] = v.svfBand[k] = v.svfLow[k] = 0;
        v.svf2LowPrev[k] = v.svf2Band[k] = v.svf2Low[k] = 0;
    }
    v.pendingOut = 0;  // the floating-point kernels' pending product of the record's last voice
    v.eg2Slope = 0;
}

// A power of two, at most kMaxRingBytes (the streaming service allocates powers of two).
std::uint32_t RingBytes(std::uint32_t bytes) noexcept
{
    bytes = std::min(bytes, kMaxRingBytes);
    // A size of 100000 bytes becomes 65536. The ring masks rely on the power of two, since they
    // are the size minus one.
    return bytes == 0 ? 0 : std::bit_floor(bytes);
}

// The values shared by the voices of one note. KxStartVoice changes just the counter from voice to
// voice.
struct StartInputs {
    tagKXPortState& ps;
    unsigned channel;
    unsigned key;
    std::uint16_t velocity;
    std::uint16_t master;
    std::uint32_t rate;
    // Its lowest bit picks the half of a stereo key: even is left, odd is right.
    unsigned counter;  // voice in note
};

// What differs between the filter LFO and the amplitude LFO at note start.
struct FreeLfo {
    KxLfoId id;
    unsigned controlShift;     // its 4-bit control value in the LFO and controller word
    std::uint32_t flipBit;     // start descending, and invert when syncing
    std::uint32_t syncBit;     // take the phase of another voice of the channel
    std::uint8_t otherValue;   // the channel value of its own controller (foot, breath)
    std::int32_t controlDepth;
    std::int32_t internalDepth;
    std::int32_t frequency;
};

bool LfoOn(const tagKXVoice& v, KxLfoId id) noexcept
{
    return (id == KxLfoId::Filter ? v.lfo2On : v.lfo1On) != 0;
}

// Sets up LFO2 or LFO1 of a voice: kind, depth, rate, start direction, on/off, phase sync.
void SetUpFreeLfo(KxEngineContext& ctx, tagKXVoice& v, std::uint32_t lfoWord, const FreeLfo& l, std::uint8_t wheel,
                  std::uint32_t rate) noexcept
{
    const std::uint16_t kind = LfoKind(Bits(lfoWord, l.controlShift, 4));
    bool follows = false;
    const std::int32_t p = LfoDepth(Bits(lfoWord, l.controlShift, 3), kind, wheel, l.otherValue, l.controlDepth,
                                    l.internalDepth, follows);
    // An LFO that follows a controller stays on even at depth 0, so the controller can bring it in
    // during the note.
    const std::uint16_t on = (!follows && DepthHigh(l.internalDepth) == 0) ? 0 : 1;
    KxLfoFields f;
    f.down = (lfoWord & l.flipBit) ? 1 : 0;
    f.value = 0;
    f.shift = KxDepthToShift(p);
    f.shiftAfterDelay = static_cast<std::uint8_t>(f.shift);
    // This LFO has no delay phase, so the fields for after the delay equal the starting ones.
    f.rate = f.rateAfterDelay = KxLfoRate(l.frequency, rate);
    if (l.id == KxLfoId::Filter) {
        v.lfo2Kind = kind;
        v.lfo2On = on;
    } else {
        v.lfo1Kind = kind;
        v.lfo1On = on;
        v.lfo1Controlled = follows ? 1 : 0;
    }
    if (lfoWord & l.syncBit)
        if (const tagKXVoice* o = OtherVoice(ctx, v, [&](const tagKXVoice& x) { return LfoOn(x, l.id); })) {
            const tagParameters* oa = KxVoiceArticulation(ctx, *o);
            // Compares the flip bits of both articulations. If just one of the two is set, the
            // copied phase is inverted: a value of 1200 on the way up becomes -1200 on the way
            // down.
            const bool flip = ((lfoWord & l.flipBit) != 0) != (oa != nullptr && (oa->art.lfoControlWord & l.flipBit));
            const KxLfoFields other = KxLoadLfo(*o, l.id);
            f.value = flip ? fx::wrap16(-static_cast<std::int32_t>(other.value)) : other.value;
            f.down = flip ? static_cast<std::uint8_t>(!other.down) : other.down;
        }
    // Stored after the sync step, which may have replaced the value and the direction.
    KxStoreLfo(v, l.id, f);
}

// Fills the record for one voice of a note. On entry the record must already hold its preload size
// in windowEnd, its ring size, its refill margin and the play flags; these are read here and
// partly replaced.
void SetUpVoice(KxEngineContext& ctx, tagKXVoice& v, tagParameters& art, const tagGlobalParms& globals,
                const tagKXKeyRegion* list, const StartInputs& in) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    const KxEventContext& ev = ctx.event;
    tagKXPortState& ps = in.ps;
    const unsigned ch = in.channel;
    const tagKXArticulation& a = art.art;
    const std::uint32_t lfoWord = a.lfoControlWord;
    const bool stereoKey = list != nullptr && list->link.dimensions[0].controller == kDimStereo;
    // Flag changes collect in this local copy and reach the record through StoreVoiceFlags near
    // the end.
    std::uint32_t vf = KxVoiceFlags(v).load(std::memory_order_relaxed);

    // Port and channel go in early because the LFO phase sync finds related voices by them.
    v.portState = ev.portStateAddr;
    v.channel = static_cast<std::uint16_t>(ch);
    v.key = static_cast<std::uint16_t>(in.key);
    vf = (vf & ~(kVoiceTwoStageLowpass | kVoicePairLevel)) | ((lfoWord & kLfoTurboLowpass) ? kVoiceTwoStageLowpass : 0) |
         (stereoKey ? kVoicePairLevel : 0);

    // Velocity response.
    v.velocity = in.velocity;
    std::uint32_t f1 = KxCurveValue(KxCurveUse::Eg1Level, a.velocityResponse & 0x7F, in.velocity);
    const std::uint32_t scaling = a.velocityCurveScaling & 0x7F;
    if (scaling != 0) {
        // With scaling 10, a curve value of 64 becomes 64 * 10 / 20 = 32, while 127 has divisor 10
        // and stays 127: the reduction fades out toward the loudest notes. A scaling above 20
        // raises the value up to the cap of 127.
        const std::uint32_t d = (f1 >= 64 && scaling < 20) ? 20 - ((f1 - 64) * (20 - scaling)) / 63 : 20;
        f1 = std::min<std::uint32_t>(127, f1 * scaling / d);
    }
    const std::uint32_t f2 = KxCurveValue(KxCurveUse::TimeFactor, a.releaseVelocityResponse & 0x7F, in.velocity);

    KxSetMixerSlot(v, art, *ev.portBlock, block.inputChannelCount);

    // LFO3, the pitch LFO, with EG3 as its delay phase.
    vf &= ~kVoiceLfo3DelayOver;
    {
        const std::uint16_t kind = LfoKind(lfoWord & 0xF);
        bool follows = false;
        const std::int32_t p = LfoDepth(lfoWord & 7, kind, ps.byteRows[kRowModWheel][ch], ps.byteRows[kRowPressure][ch],
                                        a.lfo3ControlDepth, a.lfo3InternalDepth, follows);
        const std::uint16_t shift = KxDepthToShift(p);
        const std::uint16_t rate = KxLfoRate(a.lfo3Frequency, in.rate);
        v.lfo3Kind = kind;
        v.lfo3Source = follows ? 1 : 0;
        // The real LFO depth and rate wait in the after-delay fields, while the plain fields may
        // carry the EG3 ramp first.
        v.lfo3ShiftAfterDelay = static_cast<std::uint8_t>(shift);
        v.lfo3RateAfterDelay = rate;
        v.lfo3Value = 32767;
        v.lfo3Down = 1;
        // An attack time that is not set or a depth of zero means no delay phase, and the LFO
        // fields get their normal values at once.
        const std::int32_t eg3 = a.eg3AttackTime != kTimeNotSet ? Eg3DepthSigned(a.eg3Depth) : 0;
        if (eg3 != 0) {
            v.lfo3Shift = KxDepthToShift(eg3 < 0 ? -eg3 : eg3);
            v.lfo3Rate = Sat16u(KxRateScale((KxTimeRate(a.eg3AttackTime) * 12) >> 8, in.rate));
            // A negative depth uses the same shift as a positive one but starts at the bottom and
            // rises.
            if (eg3 < 0) {
                v.lfo3Value = -32767;
                v.lfo3Down = 0;
            }
        } else {
            v.lfo3Shift = shift;
            v.lfo3Rate = rate;
        }
        if (lfoWord & kLfo3Sync)
            if (const tagKXVoice* o = OtherVoice(ctx, v, [](const tagKXVoice&) { return true; })) {
                v.lfo3Value = o->lfo3Value;
                v.lfo3Down = o->lfo3Down;
            }
    }

    // Resonance: a controlled cutoff takes the filter off fixed coefficients; a controlled
    // resonance comes from its controller and is kept in the articulation.
    std::uint32_t filterB = a.filterWordB;
    // Changes the local copy, so the articulation keeps its own setting of this bit.
    if (a.filterWordA & kFilterAControlled)
        filterB &= ~kFilterBDynamicOff;
    {
        std::uint32_t resonance = filterB & kFilterBResonanceMask;
        if (lfoWord & kLfoResonanceControlled) {
            static constexpr unsigned kRows[4] = {kRowCc18, kRowCc19, kRowCc80, kRowCc81};
            resonance = ps.byteRows[kRows[Bits(lfoWord, kLfoResonanceControllerShift, 2)]][ch] & 0x7F;
        }
        // Replaces just the low seven bits. The articulation is written, so the value outlasts
        // this voice.
        art.art.filterWordB = WithBits(art.art.filterWordB, 0, 7, resonance);
    }

    // LFO2 (filter) and LFO1 (amplitude): no delay, optional phase sync with another voice.
    SetUpFreeLfo(ctx, v, lfoWord,
                 FreeLfo{KxLfoId::Filter, kLfo2ControlShift, kLfo2FlipPhase, kLfo2Sync, ps.byteRows[kRowFoot][ch],
                         a.lfo2ControlDepth, a.lfo2InternalDepth, a.lfo2Frequency},
                 ps.byteRows[kRowModWheel][ch], in.rate);
    SetUpFreeLfo(ctx, v, lfoWord,
                 FreeLfo{KxLfoId::Amplitude, kLfo1ControlShift, kLfo1FlipPhase, kLfo1Sync, ps.byteRows[kRowBreath][ch],
                         a.lfo1ControlDepth, a.lfo1InternalDepth, a.lfo1Frequency},
                 ps.byteRows[kRowModWheel][ch], in.rate);
    // Without a delay phase these two count as past their delay from the start.
    vf |= kVoiceLfo2DelayOver | kVoiceLfo1DelayOver;

    // Output shift, level.
    v.outShift = static_cast<std::uint16_t>(in.master + 3);
    if ((block.engineFlags & kEngineMmx) && stereoKey)
        v.outShift = kOutputGainTable[(in.master + 3) & 15];
    // Undoes the level offset that a General MIDI instrument may have left on this channel.
    ps.levelOffset[ch] = 0;
    // Expression 127 is neutral: 128 * 100 / 128 leaves volume 100 as it is. The cap keeps the
    // curve index at 127 or below.
    const std::uint32_t m = std::min<std::uint32_t>(((ps.expression[ch] + 1u) & 0xFF) * (ps.volume[ch] & 0xFF) / 128, 127);
    std::uint32_t level = kVolumeCurve[m];
    v.velocity = in.velocity;
    const std::int32_t att = KxAttenuationControl(KxBaseAttenuation(globals.attenuation, art.attenuation), v, art, ps);
    level = KxAttenuatedGain(level, att);
    v.attenGain = static_cast<std::uint16_t>(std::min<std::uint32_t>(KxMasterGain(level, in.master), 0xFFFF));

    // Window and loop.
    v.oneShot = 0;
    v.filterState = 0;
    // windowEnd carries the preload size on entry and has to be saved before the next line gives
    // it its playing meaning.
    const std::uint32_t preload = v.windowEnd;
    // A voice that stops at its window ends 512 bytes before the end of the preload: 4096 gives
    // 3584, and 512 or less gives 0.
    v.windowEnd = (vf & kVoiceStopAtWindow) ? (preload > 512 ? preload - 512 : 0) : kWindowNever;
    v.loopBytes = 0;
    const tagKXLoop* loop = ctx.arena.At<tagKXLoop>(art.loops);
    // Loop points count 16-bit samples and the window counts bytes: start 1000 and length 500 end
    // at byte 3000. The sum is 64-bit so that it cannot overflow.
    const std::uint64_t loopEnd = loop != nullptr ? 2ull * (std::uint64_t{loop->start} + loop->length) : 0;
    std::uint16_t play = KxPlayFlags(v).load(std::memory_order_relaxed);
    if ((play & kPlayKeepPreload) && loopEnd != 0) {
        // The loop plays from the preload: it cannot end beyond it.
        v.windowEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(loopEnd, preload));
        const std::uint64_t loopBytes = 2ull * loop->length;
        if (loopBytes != 0)
            v.loopBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(loopBytes, v.windowEnd));
    }

    // Pitch.
    const std::uint32_t tune = KxCentsToRatio(std::int32_t{globals.fineTune} + art.fineTune);
    std::uint64_t r = tune;
    if (Bits(a.keyboardWord, kKeyboardPitchTrackingOffShift, 4) == 0) {
        // A key equal to the unity note lands on the centre of the table. An index outside it
        // falls back to 8192, which the shift by 13 makes a ratio of one.
        const std::int32_t i = fx::wrap16(static_cast<std::int32_t>(in.key) + kSemitoneTableCentre - art.unityNote);
        const std::uint32_t semi = (i >= 0 && i < static_cast<std::int32_t>(kSemitoneTable.size()))
                                       ? kSemitoneTable[static_cast<std::size_t>(i)]
                                       : 8192;
        r = (r * semi) >> 13;
    }
    r = (r * 16384) >> 14;
    // The replacement also keeps the division below from dividing by zero.
    const std::uint32_t pitchRate = in.rate != 0 ? in.rate : kDefaultPitchRate;
    // Resamples to the output rate: a 44100 Hz sample at a 22050 Hz output doubles the ratio.
    // pitchRaw holds the pitch without the channel's bend and tuning.
    v.pitchRaw = Sat16u(static_cast<std::int64_t>(((art.sampleRate & 0xFFFF) * r) / pitchRate));
    // Both ratios use 16384 for one, so the product is shifted back once here and once more when
    // applied.
    const std::uint64_t channelRatio = (std::uint64_t{ps.bendRatio[ch]} * ps.tuningRatio[ch]) >> 14;
    v.pitchStep = v.pitchBase =
        static_cast<std::uint32_t>(std::min<std::uint64_t>((v.pitchRaw * channelRatio) >> 14, UINT32_MAX));
    // The position has 13 fraction bits, so a start offset of 100 samples is stored as 819200.
    v.position = (a.sampleStartOffset & 0x7FFF) << 13;

    // Render kernel: family (unknown ones render as high quality), send, side.
    std::uint32_t family = a.engineModel;
    if (family == 0 || family == 9 || family > kKernelFamilyHighQuality)
        family = kKernelFamilyHighQuality;
    // Side 0 is for keys without stereo; in a stereo key, even voices use 1 and odd ones 2.
    const unsigned side = stereoKey ? ((in.counter & 1) ? 2 : 1) : 0;
    ps.programChanged[ch] = 0;
    v.kernelIndex = KernelIndex(family, ps.reverbSendCopy[ch] < 15, side);

    // Pan, and the level folded with it for the halves of a stereo key.
    const std::uint32_t d = KxPanLawPosition(Bits(a.keyboardWord, kKeyboardPanShift, 8), ps.pan[ch]);
    v.panTargetR = v.panR = kPanTable[d];
    v.panTargetL = v.panL = kPanTable[127 - d];
    std::uint32_t volume = std::min<std::uint32_t>(v.attenGain, 0x7FFF);
    if (stereoKey) {
        const std::uint32_t pan = (in.counter & 1) ? v.panTargetR : v.panTargetL;
        // For a stereo half the pan gain goes into the volume itself: gain 20000 with pan 8192
        // gives 10000. The cap keeps the result within 15 bits.
        volume = std::min<std::uint32_t>((std::uint32_t{v.attenGain} * pan) >> 14, 0x7FFF);
    }
    v.volume = v.volumeRamp = v.volumeBeforeResonance = static_cast<std::uint16_t>(volume);

    // EG1.
    const KxEgSetup eg1 = KxSetupEnvelope(art, false, f1, f2, v.volume, in.rate, in.velocity, &ps, ch);
    v.eg1Level = eg1.level;
    v.eg1Rate = eg1.rate;
    v.eg1AttackRate = eg1.attackWord;
    v.eg1DecayRate = eg1.decayWord;
    v.eg1SustainRate = eg1.sustainWord;
    v.eg1ReleaseRate = eg1.releaseWord;
    v.eg1PeakLevel = eg1.peakLevel;
    v.eg1SustainLevel = eg1.sustainLevel;
    v.gain = eg1.output;
    v.gainSlope = eg1.slope;
    v.keyHeld = kKeyDown;
    // Restarts the age that KxAllocVoice compares with its thresholds; a new voice is therefore
    // among the last to be stolen.
    v.streamOrCount = 0;
    if ((a.releaseHoldWord & kReleaseEg1Hold) && loopEnd != 0) {
        play = static_cast<std::uint16_t>((play | kPlayHoldToLoop) & ~kPlayLoopReached);
        // Atomic bit operations mirror the change of the local `play` word and leave the other
        // bits of the shared word alone.
        KxPlayFlags(v).fetch_or(kPlayHoldToLoop, std::memory_order_relaxed);
        KxPlayFlags(v).fetch_and(static_cast<std::uint16_t>(~kPlayLoopReached), std::memory_order_relaxed);
        // A voice that skips its attack keeps its level still from the start while it holds until
        // the loop is reached.
        if (eg1.state != kStateAttack)
            v.gainSlope = v.eg1Rate = 0;
    }

    // Filter and EG2.
    vf &= ~(kVoiceCutoffControllerMask | kFilterTypeBits);
    v.resonanceGain = 0xFFFF;
    const std::uint32_t filterA = a.filterWordA;
    if (!(filterA & kFilterAOn)) {
        vf &= ~(kVoiceFilterOn | kVoiceFilterFixed);
        ResetFilterState(v);
    } else {
        vf |= kVoiceFilterOn | kVoiceFilterFixed;
        if (!(filterB & kFilterBDynamicOff))
            vf &= ~kVoiceFilterFixed;
        // Turns the two-bit type number into one of four neighbouring flag bits.
        vf |= kVoiceFilterType0 << Bits(filterB, kFilterBTypeShift, 2);
        std::uint32_t cutoff;
        if (filterA & kFilterAControlled) {
            const unsigned n = Bits(filterA, kFilterAControllerShift, 7);
            // Controllers outside this list have no row to read here; they fall back to channel
            // pressure, and 127 is recorded in place of their number.
            const bool hasRow = n == 64 || n == 1 || n == 2 || n == 4 || n == 67 || n == 12 || n == 13 || n == 82 || n == 83;
            if (hasRow) {
                vf |= n << kVoiceCutoffControllerShift;
                cutoff = ps.byteRows[KxControllerRow(n)][ch] & 0x7F;
            } else {
                vf |= 127u << kVoiceCutoffControllerShift;
                cutoff = ps.byteRows[kRowPressure][ch] & 0x7F;
            }
            if (filterA & kFilterAInvert)
                cutoff = 127 - cutoff;
            // The minimum applies after the inversion: a controller at 100 inverts to 27, and a
            // minimum of 40 raises that to 40.
            cutoff = std::max(cutoff, Bits(filterA, kFilterAMinimumShift, 7));
        } else {
            cutoff = filterA & kFilterACutoffMask;
        }
        KxFilterAtStart(cutoff, v, art);
        ResetFilterState(v);

        std::uint32_t f3 = KxCurveValue(KxCurveUse::Eg2Level, Bits(filterB, kFilterBCurveShift, 7), in.velocity);
        // With an uncontrolled cutoff the minimum field scales the EG2 level instead, 20 being
        // neutral: 10 turns a level of 100 into 50, and 40 runs into the cap of 127.
        if (!(filterA & kFilterAControlled))
            f3 = std::min<std::uint32_t>(127, Bits(filterA, kFilterAMinimumShift, 7) * f3 / 20);
        // The cutoff base has the place here that the volume has in the EG1 call.
        const KxEgSetup eg2 = KxSetupEnvelope(art, true, f3, f2, v.cutoffBase, in.rate, in.velocity, &ps, ch);
        v.eg2Level = eg2.level;
        v.eg2Rate = eg2.rate;
        v.eg2AttackRate = eg2.attackWord;
        v.eg2DecayRate = eg2.decayWord;
        v.eg2SustainRate = eg2.sustainWord;
        v.eg2ReleaseRate = eg2.releaseWord;
        v.eg2PeakLevel = eg2.peakLevel;
        v.eg2SustainLevel = eg2.sustainLevel;
        v.eg2State = eg2.state;
        v.eg2Out = eg2.output;
        v.eg2Slope = eg2.slope;
    }

    // This flag makes KxAllocVoice judge a later repeat of the key by velocity.
    vf = (vf & ~kVoiceSelfMask) | ((a.keyboardWord & kKeyboardSelfMask) ? kVoiceSelfMask : 0);
    // A bend range outside the table leaves the channel's current range in force.
    if (globals.bendRange < kBendRangeUnits.size()) {
        ps.bendRangeSemitones[ch] = static_cast<std::uint8_t>(globals.bendRange);
        ps.bendRangeUnits[ch] = kBendRangeUnits[globals.bendRange];
    }
    StoreVoiceFlags(v, vf);
    KxPanPosition(v, art, block, ps);

    // Stream ring masks and the first refill mark.
    const std::uint32_t ring = RingBytes(v.ringBytes);
    v.ringBytes = ring;
    v.ringByteMask = ring != 0 ? ring - 1 : 0;
    // A ring of 65536 bytes gives 0x0FFFFFFF. At kMaxRingBytes the product wraps to 0 and the
    // subtraction yields all ones, which is still the right mask.
    v.ringPosMask = ring != 0 ? ring * 4096 - 1 : 0;
    const std::uint32_t quarter = ring / 4;
    const std::uint32_t lead = (play & kPlayTwoStage) ? 2 : v.refillMargin;
    // With a ring of 65536 and a margin of 256 the mark is 16384 - 256 = 16128. A margin of a
    // quarter ring or more gives 0.
    v.refillLead = quarter > lead ? quarter - lead : 0;

    v.state = eg1.state;
    // The release order publishes the writes above: a thread that reads the cleared bit with
    // acquire order also sees the filled record.
    KxPlayFlags(v).fetch_and(static_cast<std::uint16_t>(~kPlayReserved), std::memory_order_release);
}

// The General MIDI velocity step of a one-shot voice.
unsigned MelodicVelocityStep(unsigned velocity) noexcept
{
    // A softer note gets a larger step: velocity 100 gives 2, velocity 20 gives 5.
    return velocity >= 73 ? 2 : velocity >= 47 ? 3 : velocity >= 31 ? 4 : 5;
}
unsigned DrumVelocityStep(unsigned velocity) noexcept
{
    return velocity >= 95 ? 1 : velocity >= 64 ? 2 : velocity >= 47 ? 3 : velocity >= 35 ? 4 : velocity >= 22 ? 5
           : velocity >= 12 ? 6 : 7;
}

// The quietest voice a General MIDI note may take over: oneShot 0 among the first voices
// (from `start`), voice 0 the starting candidate.
unsigned QuietestVoice(KxEngineContext& ctx, unsigned start, bool playedLongEnough) noexcept
{
    const unsigned polyphony = KxPolyphony(ctx);
    unsigned found = 0;
    // A one-shot voice 0 starts the comparison at full scale, so a sustained voice below that
    // wins. If none does, the result is still 0, and callers need no check for failure.
    std::int32_t best = ctx.voices[0].oneShot != 0 ? kFullScale : ctx.voices[0].eg1Level;
    for (unsigned i = start; i < polyphony; ++i) {
        const tagKXVoice& v = ctx.voices[i];
        // The shift drops the fraction bits, so this skips voices that are less than 1000 samples
        // into their sound.
        if (v.oneShot != 0 || (playedLongEnough && (v.position >> 13) < kGmMinPlayedSamples))
            continue;
        if (v.eg1Level < best) {
            best = v.eg1Level;
            found = i;
        }
    }
    return found;
}

// The reverb send below which a note gets the kernel without send: for key 38, a send of 79 has
// none and 80 has it. The two tables differ below key 35 and in the default for other keys.
unsigned DrumSendThreshold(unsigned key, bool melodicTable) noexcept
{
    if (melodicTable && key < 35)
        return 40;
    if (key >= 35 && key <= 37)
        return 115;
    if (key >= 38 && key <= 40)
        return 80;
    if (key >= 60 && key <= 68)
        return 90;
    if (melodicTable)
        return 40;
    return 64;
}

}  // namespace

std::uint32_t KxEngineRate(const KxEngineContext& ctx) noexcept
{
    if (ctx.block->engineFlags & kEngineMixerPath)
        return ctx.engineRate;
    return ctx.block->streamSampleRate;
}

void KxStartVoice(KxEngineContext& ctx, unsigned voice) noexcept
{
    KxEventContext& ev = ctx.event;
    if (ev.portState == nullptr || ev.portBlock == nullptr)
        return;
    const std::uint16_t master = ctx.block->masterAttenuation;
    // The 22,050 Hz legacy output of sampler voices gets its treble emphasis.
    if (!(ctx.block->engineFlags & kEngineMixerPath) && ctx.block->streamSampleRate == kEmphasisOutputRate)
        ctx.render.output.emphasis = true;
    // The key is masked but the velocity is not, so a 0x8000 bit reaches v.velocity, where
    // KxAllocVoice looks for it.
    StartInputs in{*ev.portState, ev.channel & 0x0Fu, ev.data1 & 0x7Fu, ev.data2,
                   static_cast<std::uint16_t>(std::min<unsigned>(master, 0xFFFF)), KxEngineRate(ctx), 0};
    // One bit per voice: index 37 is bit 5 of word 1. With the limit of 16 steps it makes the walk
    // end even if the links are damaged.
    std::uint32_t seen[(kVoices + 31) / 32] = {};
    unsigned index = voice & 0x7FFF;
    for (unsigned n = 0; n < 16 && index < kVoices; ++n) {
        if (seen[index / 32] & (1u << (index % 32)))
            break;  // a chain that comes back to one of its voices ends there
        seen[index / 32] |= 1u << (index % 32);
        ctx.idle.Clear(index);
        tagKXVoice& v = ctx.voices[index];
        const std::int32_t next = v.nextVoice;
        tagParameters* art = KxVoiceArticulation(ctx, v);
        const tagGlobalParms* globals = KxVoiceGlobals(ctx, v);
        // A record without articulation or globals is freed and its reservation dropped, but the
        // walk goes on. The counter still advances, so later stereo halves keep their side.
        if (art == nullptr || globals == nullptr) {
            ++ctx.stats.recordsRefused;
            KxPlayFlags(v).store(0, std::memory_order_relaxed);
            v.state = kStateFree;
        } else {
            in.counter = n;
            SetUpVoice(ctx, v, *art, *globals, ctx.arena.At<tagKXKeyRegion>(v.keyRegions), in);
        }
        if (next < 0)
            break;
        index = static_cast<unsigned>(next);
    }
}

void KxSetVoiceSample(KxEngineContext& ctx, tagKXVoice& v, const tagKXGmZone& zone, std::uint32_t drumPan) noexcept
{
    const KxEventContext& ev = ctx.event;
    v.filterState = 0;
    v.pendingOut = 0;  // the high-quality floating-point form's pending product of the record's last voice
    const std::uint32_t start = zone.sampleStart;
    v.sampleData = KernelAddr(zone.samples.offset + 2 * start);
    const std::uint32_t last = zone.loopLast > start ? zone.loopLast - start : 0;
    // loopLast is the last sample played, hence the extra 2 bytes. With start 1000, loopStart 2000
    // and loopLast 2999 the window is 4000 bytes and the loop 2000.
    v.windowEnd = 2 * last + 2;
    const std::uint32_t loopFromStart = zone.loopStart > start ? zone.loopStart - start : 0;
    v.loopBytes = v.windowEnd > 2 * loopFromStart ? v.windowEnd - 2 * loopFromStart : 0;
    v.channel = ev.channel;
    v.key = ev.data1 & 0x7F;
    v.position = 0;
    // A General MIDI voice has no articulation: its drum pan comes from the zone.
    tagParameters params{};
    params.drumPan = static_cast<std::uint16_t>(drumPan);
    KxPanPosition(v, params, *ctx.block, *ev.portState);
    // Clears every play flag, the sampler bit included, so the governor does not count this voice
    // in the render load.
    KxPlayFlags(v).store(0, std::memory_order_relaxed);
}

void KxSetVoicePitch(KxEngineContext& ctx, tagKXVoice& v, std::uint32_t rawPitch, const tagKXGmZone& zone,
                     std::uint32_t drumPan) noexcept
{
    const tagKXPortState& ps = *ctx.event.portState;
    const unsigned ch = ctx.event.channel & 0x0F;
    const std::uint64_t ratio = (std::uint64_t{ps.bendRatio[ch]} * ps.tuningRatio[ch]) >> 14;
    // Works from the full 32-bit raw pitch passed in rather than the 16-bit v.pitchRaw, and
    // saturates instead of wrapping.
    v.pitchStep = v.pitchBase = static_cast<std::uint32_t>(std::min<std::uint64_t>((rawPitch * ratio) >> 14, UINT32_MAX));
    KxSetVoiceSample(ctx, v, zone, drumPan);
}

void KxGmNoteOn(KxEngineContext& ctx) noexcept
{
    KxEventContext& ev = ctx.event;
    if (ev.gmSet == nullptr || ev.portState == nullptr)
        return;
    ctx.render.output.emphasis = false;
    tagKXGlobal_Objs& block = *ctx.block;
    const tagKXGmInstrument& gm = *ev.gmSet;
    tagKXPortState& ps = *ev.portState;
    const unsigned ch = ev.channel & 0x0F;
    const unsigned velocity = ev.data2 & 0x7F;
    unsigned k = ev.data1 & 0x7F;
    // Key 0 finds its zone and pitch as key 12; the voice itself keeps the key number of the
    // event.
    if (k == 0)
        k = 12;
    const tagKXGmZone* zone = nullptr;
    for (const tagKXGmZone& z : gm.zones) {
        // The zone list ends at the first entry that is not present, and the first zone containing
        // the key wins.
        if (z.present == 0)
            break;
        if (z.lowKey <= k && k <= z.highKey) {
            zone = &z;
            break;
        }
    }
    if (zone == nullptr)
        return;
    const std::uint16_t master = std::min<unsigned>(block.masterAttenuation, 16);
    const unsigned polyphony = KxPolyphony(ctx);

    // A softer repeat of the key is released quickly.
    for (unsigned i = 0; i < polyphony; ++i) {
        tagKXVoice& o = ctx.voices[i];
        // Compares with the event's key rather than the adjusted `k`, because KxSetVoiceSample
        // stores the event's key.
        if (o.state != kStateFree && o.channel == ch && o.key == (ev.data1 & 0x7F) && o.velocity < velocity) {
            o.keyHeld = kKeyReleased;
            o.eg1ReleaseRate = kGmQuickRelease;
        }
    }

    // An index equal to polyphony means "not found yet". The order is a free voice, one of the
    // same key, then the quietest.
    unsigned index = polyphony;
    for (unsigned i = 0; i < polyphony && index == polyphony; ++i)
        if (ctx.voices[i].state == kStateFree)
            index = i;
    for (unsigned i = 0; i < polyphony && index == polyphony; ++i)
        if (ctx.voices[i].channel == ch && ctx.voices[i].key == (ev.data1 & 0x7F))
            index = i;
    if (index == polyphony)
        index = QuietestVoice(ctx, 0, true);
    ctx.idle.Clear(index);
    tagKXVoice& v = ctx.voices[index];

    v.resonanceGain = 0xFFFF;
    v.velocity = static_cast<std::uint16_t>(velocity);
    v.portState = ev.portStateAddr;
    const std::uint16_t scaling = zone->keyScaling;
    std::uint32_t f = KxCurveValue(KxCurveUse::GeneralMidi, zone->velocityCurve, velocity) >> (scaling >> 14);
    unsigned steps = 0;
    if (scaling != 0 && k >= (scaling & 0x7Fu)) {
        // The scaling word packs a start key in bits 0 to 6 and the keys per step in bits 7 to 11.
        // Start 60 with 12 keys per step gives 2 steps at key 84. A zero step width counts as 1 to
        // avoid dividing by zero.
        const unsigned per = std::max(1u, (scaling >> 7) & 0x1Fu);
        steps = (k - (scaling & 0x7Fu)) / per;
    }
    // Setting the lowest bit keeps the factor above zero, since the level and all the envelope
    // rates below are multiplied by it.
    f = fx::shr32(f, static_cast<int>(steps)) | 1;

    // Level first: the gain at start uses it.
    ps.levelOffset[ch] = gm.levelOffset;
    const std::int32_t lv = static_cast<std::int32_t>((((ps.expression[ch] + 1u) & 0xFF) * (ps.volume[ch] & 0xFF)) >> 7) +
                            gm.levelOffset;
    // General MIDI voices take their level from the mixer's volume law.
    const auto volume = static_cast<std::uint16_t>(kxfx::kVolumeTable[static_cast<std::size_t>(std::clamp(lv, 0, 127))]);
    v.volume = v.volumeRamp = v.volumeBeforeResonance = volume;

    auto gainOf = [&](std::int32_t level) {
        // The 64-bit product prevents overflow before the shift, and a result beyond 32 bits is
        // held at full scale.
        const std::int64_t g = (std::int64_t{level} * volume) >> 13;
        return g > INT32_MAX ? kFullScale : static_cast<std::int32_t>(g);
    };
    v.eg1Level = static_cast<std::int32_t>((f << 24) + 0x800000);
    v.gain = gainOf(v.eg1Level);
    const std::int32_t attack = zone->attack;
    bool attacking = false;
    if (attack != 0) {
        v.eg1Rate = ((attack * static_cast<std::int32_t>(f)) >> 1) | 1;
        v.eg1DecayRate = static_cast<std::uint16_t>((zone->decay * f) >> 7);
        v.state = kStateAttack;
        v.eg1PeakLevel = static_cast<std::uint16_t>((0x6FFFu * f) >> 7);
        const std::uint32_t t = (zone->attackStart * f) >> 7;
        // The attack runs only if it starts below its peak. Otherwise the note keeps the level
        // computed above and goes straight to decay.
        if (t < v.eg1PeakLevel) {
            v.eg1Level = static_cast<std::int32_t>(t << 16);
            v.gain = gainOf(v.eg1Level);
            attacking = true;
        }
    }
    if (!attacking) {
        v.eg1Rate = static_cast<std::int32_t>((zone->decay * f) >> 1);
        // Shifting by 1 and then by 6 gives the same decay word as the shift by 7 in the attack
        // case.
        v.eg1DecayRate = static_cast<std::uint16_t>(v.eg1Rate >> 6);
        v.state = kStateDecay;
    }
    v.eg1SustainRate = static_cast<std::uint16_t>((zone->sustainStage * f) >> 7);
    v.eg1ReleaseRate = static_cast<std::uint16_t>((zone->release * f) >> 7);
    v.eg1SustainLevel = static_cast<std::uint16_t>((zone->sustainLevel * f) >> 7);
    v.keyHeld = kKeyDown;

    unsigned kk = k;
    // Extreme keys move by an octave for pitch alone: 120 plays as 108 and 5 as 17.
    if (kk > 115)
        kk -= 12;
    if (kk <= 11)
        kk += 12;
    std::uint32_t raw = zone->pitch;
    if (gm.fixedPitch == 0) {
        const std::int32_t i = static_cast<std::int32_t>(kk) + kSemitoneTableCentre - zone->rootKey;
        const std::uint32_t semi = (i >= 0 && i < static_cast<std::int32_t>(kSemitoneTable.size()))
                                       ? kSemitoneTable[static_cast<std::size_t>(i)]
                                       : 8192;
        raw = (raw * semi) >> 13;
    }
    v.pitchRaw = static_cast<std::uint16_t>(std::min<std::uint32_t>(raw, 0xFFFF));

    v.lfo3Kind = gm.vibratoKind;
    // Hands out the numbers below kGlobalLfos in turn, so that successive notes spread over the
    // global LFOs.
    auto roundRobin = [&] {
        const std::uint16_t s = ctx.gmSourceCounter;
        ctx.gmSourceCounter = static_cast<std::uint16_t>((s + 1) % kGlobalLfos);
        return s;
    };
    if (gm.vibratoKind != 0) {
        const std::uint16_t depth = (gm.vibratoKind == 1 || gm.vibratoKind == 4) ? ps.gmDepthShiftWheel[ch]
                                                                                   : ps.gmDepthShiftPressure[ch];
        const std::uint16_t upper = gm.vibratoUpper, lower = gm.vibratoLower;
        // The lower bound is applied last and wins if the two bounds cross.
        v.lfo3Shift = std::max(std::min(depth, upper), lower);
        v.lfo3Source = gm.vibratoSourceFixed != 0 ? gm.vibratoSource : roundRobin();
    } else {
        v.lfo3Shift = gm.vibratoUpper;
        v.lfo3Source = roundRobin();
    }

    // A larger shift is quieter. High keys get back half of their scaling steps here, and the
    // result is held at 0 or above.
    const std::int32_t shift = static_cast<std::int32_t>((scaling >> 12) & 3) + master + 1 + gm.outShiftOffset -
                               static_cast<std::int32_t>(steps / 2);
    v.outShift = static_cast<std::uint16_t>(std::max(shift, 0));
    // Scales the envelope rate by the volume just as gainOf scales the level, so gain and envelope
    // move together.
    v.gainSlope = static_cast<std::int32_t>((std::int64_t{v.eg1Rate} * volume) >> 13);

    const unsigned pan = ps.pan[ch];
    const unsigned side = pan <= 45 ? 1 : pan > 82 ? 2 : 0;
    ps.programChanged[ch] = 0;
    const bool noSend = ch == kDrumChannel ? ps.reverbSendCopy[ch] < DrumSendThreshold(k, true)
                                           : ps.reverbSendCopy[ch] < 29;
    v.kernelIndex = KernelIndex(zone->kernelFamily, noSend, side);

    v.oneShot = 0;
    if (zone->kernelFamily == 1 || zone->kernelFamily == 2) {
        // A one-shot voice uses eg1DecayRate for its level step, so this must follow the envelope
        // setup above. The mark also keeps it out of QuietestVoice's choice, voice 0 as the
        // fallback aside.
        v.oneShot = 1;
        v.state = kStateDecay;
        const std::int32_t oneShot = master + static_cast<std::int32_t>(MelodicVelocityStep(velocity)) +
                                     static_cast<std::int16_t>(ps.coarseLevelStep[ch]);
        v.eg1DecayRate = static_cast<std::uint16_t>(std::max(oneShot, 0));
    }
    KxSetVoicePitch(ctx, v, v.pitchRaw, *zone, 64);
}

void KxGmDrumOn(KxEngineContext& ctx) noexcept
{
    KxEventContext& ev = ctx.event;
    if (ev.portState == nullptr)
        return;
    ctx.render.output.emphasis = false;
    tagKXGlobal_Objs& block = *ctx.block;
    tagKXPortState& ps = *ev.portState;
    const unsigned key = ev.data1 & 0x7F;
    const unsigned ch = ev.channel & 0x0F;
    if (key < 35 || key > 87)
        return;
    const tagKXGmKey entry = block.gmKeyTable[key];
    // An offset of zero means no drum on this key. The upper bound keeps a whole zone inside the
    // parameter sets before the offset is turned into a pointer.
    if (entry.zoneOffset == 0 || entry.zoneOffset > sizeof(block.gmParameterSets) - sizeof(tagKXGmZone))
        return;
    const auto* zone = reinterpret_cast<const tagKXGmZone*>(reinterpret_cast<const std::uint8_t*>(block.gmParameterSets) +
                                                            entry.zoneOffset);
    const unsigned polyphony = KxPolyphony(ctx);
    unsigned index = polyphony;
    // A repeated drum takes over its own voice before a free one is considered, the reverse of
    // KxGmNoteOn. Voice 0 is left out of both searches and can come only from QuietestVoice.
    for (unsigned i = 1; i < polyphony && index == polyphony; ++i)
        if (ctx.voices[i].channel == ch && ctx.voices[i].key == key)
            index = i;
    for (unsigned i = 1; i < polyphony && index == polyphony; ++i)
        if (ctx.voices[i].state == kStateFree)
            index = i;
    if (index == polyphony)
        index = QuietestVoice(ctx, 0, false);
    ctx.idle.Clear(index);
    tagKXVoice& v = ctx.voices[index];

    // The pitch comes from the key table as it is; no semitone ratio is applied to a drum.
    const std::uint32_t raw = entry.pitch;
    v.pitchRaw = static_cast<std::uint16_t>(raw);
    v.pitchStep = v.pitchBase = raw;
    v.portState = ev.portStateAddr;
    const unsigned velocity = ev.data2 & 0x7F;
    v.velocity = static_cast<std::uint16_t>(velocity);
    const std::uint16_t master = std::min<unsigned>(block.masterAttenuation, 16);
    std::int32_t shift = master + static_cast<std::int32_t>(DrumVelocityStep(velocity));
    const std::uint16_t coarse = ps.coarseLevelStep[ch];
    // A coarse step of 0xFFFF means -1 and is skipped for shifts up to 2. With master 0, velocity
    // 100 stays at 1, while velocity 40 goes from 4 to 3.
    if (!(coarse == 0xFFFF && shift <= 2))
        shift += static_cast<std::int16_t>(coarse);
    v.eg1DecayRate = static_cast<std::uint16_t>(std::max(shift, 0));
    v.state = kStateDecay;

    // For a drum zone the low bits of the scaling word hold the pan, not a start key as in
    // KxGmNoteOn.
    const unsigned pan = zone->keyScaling & 0x7F;
    const unsigned side = pan <= 33 ? 1 : pan > 95 ? 2 : 0;
    v.kernelIndex = KernelIndex(zone->kernelFamily, ps.reverbSendCopy[ch] < DrumSendThreshold(key, false), side);
    v.oneShot = 1;
    KxSetVoicePitch(ctx, v, raw, *zone, pan);
}

}  // namespace orbi::kx
