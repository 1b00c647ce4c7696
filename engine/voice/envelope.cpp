/*
 * Turns articulation settings into envelope rates and levels, computes the output slope of both
 * envelopes for a block, and steps the LFOs that move pitch, cutoff and volume. Setup fills a
 * KxEgSetup with the first stage's level, rate, output and slope plus a word for each later stage.
 * The two target functions then read a voice's level and a rate and write just the slope, using
 * the volume or cutoff ramp as multiplier. The LFO update writes pitchStep, cutoffTarget and
 * volumeTarget; the voice loop's ramps move toward those two targets, so tremolo and filter
 * modulation reach the envelope outputs through the multipliers.
 */
#include "engine/voice/envelope.h"

#include <algorithm>

#include "engine/core/channel_rows.h"
#include "engine/core/voice_params.h"
#include "engine/voice/voice_lfo.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

namespace {

constexpr std::int64_t kFullScale64 = kFullScale;
// Rates are worked out as steps per sample at this rate; KxRateScale converts them to the engine's
// own.
constexpr std::uint32_t kReferenceRate = 44100;

std::int32_t Sat32(std::int64_t v) noexcept { return fx::sat32(v); }
std::uint16_t Word(std::int64_t v) noexcept
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF));
}

// diff / samples rounded toward zero. Block lengths are mostly powers of two: those take a
// shift (biased up by samples - 1 for a negative diff, which rounds toward zero as the
// division does) instead of a 64-bit divide.
std::int64_t TruncatingDivide(std::int64_t diff, unsigned samples) noexcept
{
    if ((samples & (samples - 1)) != 0)
        return diff / static_cast<std::int64_t>(samples);
    // A count of 0 would pass the power-of-two test, and the bit count of 0 is undefined; Target
    // has already replaced 0 with 32. Example: diff -5 over 4 samples gets bias 3, and -2 >> 2 is
    // -1, the same as -5 / 4.
    const int shift = __builtin_ctz(samples);
    const std::int64_t bias = diff < 0 ? static_cast<std::int64_t>(samples) - 1 : 0;
    return (diff + bias) >> shift;
}

// The shared output-and-slope step of both envelopes.
std::int32_t Target(std::int32_t level, std::int32_t rate, std::int32_t output, std::int32_t oldSlope,
                    std::uint32_t multiplier, bool attacking, unsigned samples, bool eg2) noexcept
{
    if (samples == 0)
        samples = 32;
    // The rate is subtracted, so a positive rate lowers the level and the negative rate of an
    // attack raises it. The multiplier has 13 fraction bits: 0x2000 leaves the level unchanged.
    std::int64_t t = std::int64_t{level} - std::int64_t{rate} * samples;
    t = std::clamp<std::int64_t>(t, 0, INT32_MAX);
    std::int64_t g = (t * multiplier) >> 13;
    if (g > INT32_MAX)
        g = kFullScale64;
    if (attacking)
        g = std::min<std::int64_t>(g, kAttackCeiling);
    // Slopes are subtracted from the output too, so a positive diff means a falling output. The
    // 32-sample path rounds down rather than toward zero: a diff of -1 gives -1 there, but 0 in
    // TruncatingDivide.
    const std::int64_t diff = std::int64_t{output} - g;
    const std::int64_t inc = samples == 32 ? (diff >> 5) : TruncatingDivide(diff, samples);
    std::int64_t slope;
    // The new slope is smoothed with the old one: a quarter new for EG2 at other block lengths,
    // otherwise an eighth. From an old slope of 0, an inc of 800 gives 200 or 100.
    if (eg2 && samples != 32)
        slope = (inc >> 2) + 3 * (std::int64_t{oldSlope} >> 2);
    else
        slope = (inc >> 3) + 7 * (std::int64_t{oldSlope} >> 3);
    // Looks 32 samples ahead, whatever the block length. The unsigned comparison catches both an
    // end near full scale and a negative one, which reads as 0x80000000 or more; the unsmoothed
    // step then replaces the blend.
    const auto end = static_cast<std::uint32_t>(fx::wrap32(std::int64_t{output} - 32 * slope));
    const bool zeroTest = !(eg2 && samples != 32);
    // Shifting before multiplying can lose small steps: inc 4 with old slope 4 blends to 0, and
    // the output would stall short of its target. EG2 at other block lengths keeps the zero.
    if ((zeroTest && slope == 0) || end >= 0x7FFF0000u)
        slope = inc;
    return Sat32(slope);
}

// Picks the 0 to 127 style source for rate scaling: low byte 0xFF means velocity, otherwise bits 1
// to 5 choose a source row. Bit 8 inverts it, so a null port state gives 0, or 127 when inverted.
std::uint8_t ScaleSource(std::uint32_t word, std::uint16_t velocity, const tagKXPortState* ps, unsigned channel) noexcept
{
    std::uint32_t s;
    if ((word & 0xFF) == 0xFF)
        s = velocity & 0x7F;
    else
        s = ps != nullptr ? KxSourceRowValue(*ps, (word & 0x3E) / 2, channel) : 0;
    if (word & 0x100)
        s = 127 - s;
    return static_cast<std::uint8_t>(s);
}

KxEgStage StageOf(std::int16_t state) noexcept
{
    if (state == kStateAttack)
        return KxEgStage::Attack;
    if (state == kStateRelease)
        return KxEgStage::Release;
    return KxEgStage::DecaySustain;
}

// An envelope's half of the articulation's modulation word; bit 0 asks for rate scaling.
std::uint32_t ScalingControl(std::uint32_t modulationWord, bool eg2) noexcept
{
    return eg2 ? (modulationWord >> 16) : (modulationWord & 0xFFFF);
}

}  // namespace

void KxEnvelopeTarget(tagKXVoice& v, std::int32_t rate, unsigned samples) noexcept
{
    v.gainSlope = Target(v.eg1Level, rate, v.gain, v.gainSlope, v.volumeRamp, v.state == kStateAttack, samples, false);
}

void KxEnvelope2Target(tagKXVoice& v, std::int32_t rate, unsigned samples) noexcept
{
    v.eg2Slope =
        Target(v.eg2Level, rate, v.eg2Out, v.eg2Slope, v.cutoffRamp, v.eg2State == kStateAttack, samples, true);
}

// Divides the rate by 1 + d / 128, where d is the source times a factor chosen by the stage's
// two-bit code. A larger source therefore slows the stage, and the divisor is at least 128, so
// never zero. Example: attack code 2 with source 64 gives d = 1024, and rate x 128 / 1152 is a
// ninth of the rate.
std::int32_t KxScaleRateFor(std::uint32_t modulationWord, bool eg2, KxEgStage stage, std::uint16_t velocity,
                            const tagKXPortState* portState, unsigned channel, std::int32_t rate) noexcept
{
    const std::uint32_t c = ScalingControl(modulationWord, eg2);
    if (!(c & 1))
        return rate;
    const std::uint32_t s = ScaleSource(c, velocity, portState, channel);
    unsigned code;
    switch (stage) {
    case KxEgStage::Attack: code = (c >> 9) & 3; break;
    case KxEgStage::Release: code = (c >> 13) & 3; break;
    default: code = (c >> 11) & 3; break;
    }
    std::int64_t d = 0;
    if (code != 0) {
        static constexpr unsigned kAttack[4] = {0, 4, 16, 32};
        static constexpr unsigned kOther[4] = {0, 2, 4, 8};
        d = std::int64_t{s} * (stage == KxEgStage::Attack ? kAttack[code] : kOther[code]);
    }
    return Sat32((std::int64_t{rate} * 128) / (d + 128));
}

std::int32_t KxScaleRate(const KxEngineContext& ctx, const tagKXVoice& v, std::int32_t rate) noexcept
{
    const tagParameters* art = KxVoiceArticulation(ctx, v);
    // Most voices scale nothing: the port is looked up only for one that does.
    if (art == nullptr || !(ScalingControl(art->art.envModulation, false) & 1))
        return rate;
    return KxScaleRateFor(art->art.envModulation, false, StageOf(v.state), v.velocity, KxVoicePortState(ctx, v),
                          v.channel, rate);
}

std::int32_t KxScaleRate2(const KxEngineContext& ctx, const tagKXVoice& v, std::int32_t rate) noexcept
{
    const tagParameters* art = KxVoiceArticulation(ctx, v);
    if (art == nullptr || !(ScalingControl(art->art.envModulation, true) & 1))
        return rate;
    return KxScaleRateFor(art->art.envModulation, true, StageOf(v.eg2State), v.velocity, KxVoicePortState(ctx, v),
                          v.channel, rate);
}

// A longer time gives a larger ratio and so a smaller rate: ratio 1024 yields 0x4000000 / 8192 =
// 8192. The smallest ratio, 1, bounds the result at 0x800000.
std::int64_t KxTimeRate(std::int32_t timeField) noexcept
{
    const std::int64_t ratio = KxCentsToRatio(timeField >> 16);  // at least 1
    return 0x4000000 / (8 * ratio);
}

// Keeps durations the same at other engine rates: at 88200 each step is halved because twice as
// many are taken. An engine rate of 0 leaves the value unscaled instead of dividing by zero.
std::int64_t KxRateScale(std::int64_t v, std::uint32_t engineRate) noexcept
{
    if (engineRate == 0)
        return v;
    return v * kReferenceRate / engineRate;
}

std::uint16_t KxLfoRate(std::int32_t frequencyField, std::uint32_t engineRate) noexcept
{
    // A rate of 0 makes KxStepLfo add nothing, so the LFO stands still.
    if (frequencyField == kTimeNotSet)
        return 0;
    return Word(KxRateScale(std::int64_t{KxCentsToRatio(frequencyField >> 16)} / 86, engineRate));
}

// Builds the starting state in stage order, since each stage depends on whether an earlier one was
// taken: attack if usable, else decay 1, else sustain, else release. The stage words are stored
// before rate scaling; only `rate`, the running stage's value, has it applied.
KxEgSetup KxSetupEnvelope(const tagParameters& art, bool eg2, std::uint32_t fLevel, std::uint32_t fTime,
                          std::uint32_t multiplier, std::uint32_t engineRate, std::uint16_t velocity,
                          const tagKXPortState* portState, unsigned channel) noexcept
{
    const tagKXArticulation& a = art.art;
    const std::int32_t attackTime = eg2 ? a.eg2AttackTime : a.eg1AttackTime;
    const std::int32_t decay1Time = eg2 ? a.eg2Decay1Time : a.eg1Decay1Time;
    const std::int32_t sustainField = eg2 ? a.eg2SustainLevel : a.eg1SustainLevel;
    const std::int32_t decay2Time = eg2 ? a.eg2Decay2Time : a.eg1Decay2Time;
    const std::int32_t releaseTime = eg2 ? a.eg2ReleaseTime : a.eg1ReleaseTime;
    const std::int32_t preAttack = eg2 ? a.eg2PreAttackLevel : a.eg1PreAttackLevel;
    const std::uint32_t modWord = a.envModulation;
    const std::uint32_t c = eg2 ? (modWord >> 16) : (modWord & 0xFFFF);
    fLevel &= 0x7F;
    fTime &= 0x7F;
    auto scaled = [&](KxEgStage stage, std::int64_t rate) {
        return KxScaleRateFor(modWord, eg2, stage, velocity, portState, channel, Sat32(rate));
    };
    auto rr = [&](std::int64_t v) { return KxRateScale(v, engineRate); };

    KxEgSetup e;
    e.peakLevel = static_cast<std::uint16_t>((fLevel * kPeakLevelMax) >> 7);

    // Attack.
    bool attack = false;
    std::int64_t kAttack = 0;
    if (attackTime != kTimeNotSet) {
        kAttack = std::min<std::int64_t>(KxTimeRate(attackTime), 0x7F00);
        attack = true;
    } else if ((c & 1) && ((c >> 9) & 3) != 0 && ScaleSource(c, velocity, portState, channel) >= 11) {
        // With no attack time, a scaled attack can still be wanted: it starts from the fastest
        // rate and the scaling slows it. At source 11 with code 3, d is 352 and the rate is
        // divided by 3.75.
        kAttack = 0x7F00;
        attack = true;
    }
    if (attack) {
        const std::int64_t start = rr(((((std::int64_t{preAttack} >> 16) * 28) & 0xFFFF) * fTime) >> 7);
        // An attack that would start at or above the peak has nothing to climb, so it is dropped
        // and the voice starts at its full level below.
        if (start < e.peakLevel) {
            const std::int64_t d = rr((kAttack * fLevel) >> 1);
            e.level = Sat32(start << 16);
            e.state = kStateAttack;
            // Negative because the level moves by minus the rate; the forced low bit keeps the
            // stored rate from being zero. At the cap 0x7F00 with fLevel 127 and 44100 Hz, d is
            // 2064512 and attackWord becomes -8065.
            e.rate = scaled(KxEgStage::Attack, -d) | 1;
            e.attackWord = fx::sat16((-d) >> 8);
        } else {
            attack = false;
        }
    }
    // The forced low bit keeps the level above zero even for fLevel 0, and the largest result,
    // 0x7F800000, still fits a positive 32-bit value.
    if (!attack)
        e.level = static_cast<std::int32_t>(((fLevel | 1) << 24) + 0x800000);

    // Decay 1 and the sustain level.
    const std::int64_t b = std::max<std::int64_t>(0, (std::int64_t{0x3F20000} - sustainField) >> 10);
    // Tells whether `rate` already belongs to the starting stage; if not, it is derived from the
    // sustain word once that is known.
    bool firstRateSet = attack;
    if (decay1Time != kTimeNotSet) {
        const std::int64_t k = KxTimeRate(decay1Time);
        if (attack) {
            // The 16-bit factor saturates: a very short decay stays the fastest, it does not wrap.
            const std::int64_t w = rr((std::min<std::int64_t>((k * fTime) >> 7, 0xFFFF) * (b & 0xFFFF)) >> 16);
            e.decayWord = w >= 0x10000 ? kNoStage : Word(w);
        } else {
            const std::int64_t l = rr((((k * fTime) >> 1) * b) >> 16);
            e.state = kStateDecay;
            e.rate = scaled(KxEgStage::DecaySustain, l);
            // The word holds the rate >> 6, and 0x3FFFFF is the largest rate whose word fits 16
            // bits. Example at 44100 Hz: k 8192, fTime 127 and b 64640 give l = 513080 and a word
            // of 8016.
            e.decayWord = l > 0x3FFFFF ? kNoStage : Word(l >> 6);
            firstRateSet = true;
        }
    } else {
        e.decayWord = kNoStage;
        if (!attack)
            e.state = kStateSustain;
    }

    // Decay 2: the rate of the sustain stage.
    if (decay2Time == kTimeInfinite) {
        // A zero rate holds the level for as long as the sustain stage lasts.
        e.sustainWord = 0;
    } else if (decay2Time == kTimeNotSet) {
        e.sustainWord = kNoStage;
        // With neither attack, decay 1 nor decay 2 there is no stage to hold the voice, so it
        // starts in release.
        if (e.state == kStateSustain)
            e.state = kStateRelease;
    } else {
        const std::int64_t x = KxTimeRate(decay2Time) * fTime;
        // The two shifts add up to about 3/128 of x: k 1024 with fTime 127 gives x = 130048 and
        // 2032 + 1016 = 3048 at 44100 Hz.
        const std::int64_t w = rr((x >> 6) + (x >> 7));
        e.sustainWord = w > 0xFFFF ? kNoStage : Word(w);
    }
    if (!firstRateSet)
        e.rate = scaled(e.state == kStateRelease ? KxEgStage::Release : KxEgStage::DecaySustain,
                        std::int64_t{e.sustainWord} << 4);

    if (releaseTime == kTimeNotSet) {
        e.releaseWord = kNoStage;
    } else {
        const std::int64_t w = rr((KxTimeRate(releaseTime) * fTime) >> 7);
        e.releaseWord = w > 0xFFFF ? kNoStage : Word(w);
    }

    // Example: a field of 1000 in the upper half gives 32000, and with fLevel 127 a sustain level
    // of 31750.
    e.sustainLevel = static_cast<std::uint16_t>(
        (((static_cast<std::uint32_t>((std::int64_t{sustainField} >> 16) * 32) & 0xFFFF) * fLevel) >> 7));

    // Output and slope use the same 13-bit multiplier scaling as Target, so the first block
    // continues from matching values.
    const std::int64_t out = (std::int64_t{e.level} * multiplier) >> 13;
    e.output = out > INT32_MAX ? kFullScale : Sat32(out);
    e.slope = fx::wrap32((std::int64_t{e.rate} * multiplier) >> 13);
    return e;
}

void KxStepLfo(std::int16_t& value, std::uint8_t& down, std::uint16_t rate, unsigned blocks) noexcept
{
    // The step is kept as a signed 16-bit value: rate 20000 over 4 blocks is 80000, which becomes
    // 14464.
    const std::int32_t s = fx::wrap16(static_cast<std::int32_t>(static_cast<std::uint32_t>(rate) * blocks));
    if (!down) {
        const std::int32_t sum = value + s;
        if (sum > INT16_MAX || sum < INT16_MIN) {
            // Folds the overshoot back below the top: 32000 + 1000 passes 32768 by 232, so the
            // value becomes 32767 - 232 = 32535 and the direction turns.
            value = static_cast<std::int16_t>(0x7FFF - (fx::wrap16(sum) & 0x7FFF));
            down = 1;
        } else {
            value = static_cast<std::int16_t>(sum);
        }
    } else {
        const std::int32_t diff = value - s;
        if (diff > INT16_MAX || diff < INT16_MIN) {
            // The mirror image at the bottom: -32000 - 1000 = -33000 folds to -32536, and the LFO
            // rises again.
            value = fx::wrap16((0x7FFF - fx::wrap16(diff)) + 0x8001);
            down = 0;
        } else {
            value = static_cast<std::int16_t>(diff);
        }
    }
}

namespace {

// One step of a voice LFO with its delay: the first step that reaches zero from the start
// side ends the delay and loads the after-delay shift and rate.
KxLfoFields StepVoiceLfo(tagKXVoice& v, KxLfoId id, unsigned blocks) noexcept
{
    KxLfoFields f = KxLoadLfo(v, id);
    KxStepLfo(f.value, f.down, f.rate, blocks);
    auto flags = KxVoiceFlags(v);
    const std::uint32_t bit = KxLfoDelayBit(id);
    if (!(flags.load(std::memory_order_relaxed) & bit) && ((!f.down && f.value >= 0) || (f.down && f.value <= 0))) {
        // The atomic OR changes this one bit and keeps the others, and the set bit stops the swap
        // from happening again. The new shift applies to the value returned now, the new rate from
        // the next step.
        flags.fetch_or(bit, std::memory_order_relaxed);
        f.shift = f.shiftAfterDelay;
        f.rate = f.rateAfterDelay;
    }
    KxStoreLfo(v, id, f);
    return f;
}

// value >> shift, the LFO's share of the modulation; a shift of 16 or more means no depth.
std::int32_t Depth(std::int32_t value, unsigned shift) noexcept
{
    // Without the test, a negative value shifted by 16 would still give -1, and a shift of 32 or
    // more is undefined.
    return shift >= 16 ? 0 : (value >> shift);
}

// (base x ((value >> shift) + 0x4000)) >> 14, limited to a 16-bit result.
std::uint16_t Modulate(std::uint32_t base, std::int32_t value, unsigned shift) noexcept
{
    // 0x4000 stands for a factor of one. Base 1000 with value 16384 and shift 1 gives factor 24576
    // and a result of 1500; a negative factor ends at 0 through the clamp.
    const std::int32_t factor = Depth(value, shift) + 0x4000;
    const std::int64_t r = (std::int64_t{base} * factor) >> 14;
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(r, 0, 0xFFFF));
}

// The pitch step from the base pitch and an LFO value: an unsigned 16 x 16 product of the
// halved base (held at 0xFFFF) and the modulation factor.
std::uint32_t PitchFromLfo(std::uint32_t pitchBase, std::int32_t value, unsigned shift) noexcept
{
    // Holding the half at 0xFFFF keeps the product within 32 bits. With no modulation the result
    // is the base with its lowest bit cleared: 0x1001 gives 0x1000.
    const std::uint32_t half = std::min<std::uint32_t>(pitchBase >> 1, 0xFFFF);
    const auto factor = static_cast<std::uint16_t>(Depth(value, shift) + 0x4000);
    return (half * factor) >> 13;
}

}  // namespace

void KxUpdateLfos(KxEngineContext& ctx, unsigned blocks) noexcept
{
    // The shared LFOs step before the voices, which read their values below.
    if (ctx.block->engineFlags & kEngineGmSynth)
        for (KxGlobalLfo& g : ctx.globalLfos)
            KxStepLfo(g.value, g.down, g.rate, blocks);

    ctx.idle.ForOthers(KxPolyphony(ctx), [&](unsigned i) {
        tagKXVoice& v = ctx.voices[i];
        const bool sampler = (KxPlayFlags(v).load(std::memory_order_relaxed) & kPlaySampler) != 0;
        if (!sampler) {
            // A free voice's pitch step is set again when it starts: none is computed for it.
            if (v.state == kStateFree) {
                // Marked idle, the record is no longer visited here or read when the block gathers
                // its sounding voices.
                ctx.idle.Set(i);
                return;
            }
            if (v.oneShot != 0)
                return;
            // An out-of-range source falls back to LFO 0; source 2 gets one extra shift, which
            // halves its depth.
            const unsigned source = v.lfo3Source < kGlobalLfos ? v.lfo3Source : 0;
            const unsigned shift = v.lfo3Shift + (source == 2 ? 1u : 0u);
            v.pitchStep = PitchFromLfo(v.pitchBase, ctx.globalLfos[source].value, shift);
            return;
        }
        // Stepped before the one-shot test, so a one-shot sampler voice's pitch LFO and its delay
        // still advance while its pitch step and targets stay untouched.
        const KxLfoFields pitch = StepVoiceLfo(v, KxLfoId::Pitch, blocks);
        if (v.oneShot != 0)
            return;
        v.pitchStep = PitchFromLfo(v.pitchBase, pitch.value, pitch.shift);

        if (v.lfo2On) {
            const KxLfoFields f = StepVoiceLfo(v, KxLfoId::Filter, blocks);
            v.cutoffTarget = Modulate(v.cutoffBase, f.value, f.shift);
        } else {
            v.cutoffTarget = v.cutoffBase;
        }
        if (v.lfo1On) {
            // The tremolo follows the rising half and sits at its lowest while descending.
            const KxLfoFields f = StepVoiceLfo(v, KxLfoId::Amplitude, blocks);
            // With shift 2 the descending half gives -32767 >> 2 = -8192, a factor of 8192, and so
            // a target of half the volume.
            v.volumeTarget = Modulate(v.volume, f.down ? -32767 : f.value, f.shift);
        } else {
            v.volumeTarget = v.volume;
        }
    });
}

}  // namespace orbi::kx
