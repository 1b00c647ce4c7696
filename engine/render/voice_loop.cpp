/*
 * Moves each sounding voice on by one block and has its kernel render it. The loop hands the block
 * to the batched loop when a vector kernel set is in use and otherwise walks the voices itself;
 * both call the same control step first, and a false return means no kernel runs for that voice.
 * The control step takes the volume and pan ramps, then EG1, then EG2 for filtered voices, then
 * the window step, all on the voice record. EG2 follows EG1 because a closed filter overrides the
 * amplitude envelope's rate. Levels fall by 32 times the rate per block, so attack rates are
 * negative.
 */
#include "engine/render/voice_loop.h"

#include <cstdlib>

#include "engine/render/kernel_path.h"
#include "engine/render/kernels16.h"
#include "engine/render/stream_window.h"
#include "engine/render/voice_batch.h"
#include "engine/voice/envelope.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

namespace {

constexpr unsigned kPanRampStep = 17;
constexpr std::int32_t kSustainSkipLevel = 930;        // articulation sustain (per mille) that skips the decay
constexpr unsigned kShapingLevels = 32;                // shaping applies while level >> 24 <= this
constexpr std::int32_t kFilterClosedRate = 0x60000;    // EG1 rate of a voice whose filter envelope closed
constexpr std::uint16_t kFilterClosedRelease = 0x1800;
constexpr std::uint32_t kEg2ScaleBit = 0x10000;        // envelope modulation word: EG2 rate scaling on

std::uint16_t Play(tagKXVoice& v) noexcept { return KxPlayFlags(v).load(std::memory_order_relaxed); }
// The bits are added in one atomic step, so a change made to other bits of the word at the same
// time is not lost. Relaxed order promises nothing about the voice's other fields.
void SetPlay(tagKXVoice& v, std::uint16_t bits) noexcept { KxPlayFlags(v).fetch_or(bits, std::memory_order_relaxed); }
std::uint32_t VoiceFlags(tagKXVoice& v) noexcept { return KxVoiceFlags(v).load(std::memory_order_relaxed); }

// Whether the voice has played up to the start of its loop (samples played x 4 in
// `streamOrCount`). A voice without a loop record counts as there.
bool LoopStartReached(const KxEngineContext& ctx, const tagKXVoice& v) noexcept
{
    const tagParameters* art = KxVoiceArticulation(ctx, v);
    const tagKXLoop* loop = art != nullptr ? ctx.arena.At<tagKXLoop>(art->loops) : nullptr;
    // The division drops the two low bits: a count of 3996 is 999 samples, still short of a loop
    // start at 1000, while 4000 has reached it.
    return loop == nullptr || loop->start <= v.streamOrCount / 4;
}

// The articulation's sustain level of EG1 or EG2 at or above the level that skips the decay.
bool SustainSkipsDecay(const KxEngineContext& ctx, const tagKXVoice& v, bool eg2) noexcept
{
    const tagParameters* art = KxVoiceArticulation(ctx, v);
    if (art == nullptr)
        return false;
    // The per mille value is in the upper 16 bits, so 950 << 16 skips the decay and 500 << 16 does
    // not. A voice without an articulation takes the normal decay.
    const std::int32_t level = eg2 ? art->art.eg2SustainLevel : art->art.eg1SustainLevel;
    return (level >> 16) >= kSustainSkipLevel;
}

// The stage an envelope enters at its peak, with its rate before scaling: decay; or, when
// the articulation's sustain level skips the decay, sustain, or release when it has no
// sustain stage.
struct PeakStage {
    std::int16_t state;
    std::int32_t rate;
};
// Shared by both envelopes. Decay and release words are shifted by 6 but sustain words by 4, so
// the same word gives a sustain rate a quarter as large: 3000 gives 192000 in decay, 50 gives 800
// in sustain.
PeakStage AfterPeak(bool skipDecay, std::uint16_t decayWord, std::uint16_t sustainWord, std::uint16_t releaseWord) noexcept
{
    if (!skipDecay)
        return {kStateDecay, std::int32_t{decayWord} << 6};
    // The marker for a missing stage must be caught before the shift, or it would be used as a
    // rate.
    if (sustainWord == kNoStage)
        return {kStateRelease, std::int32_t{releaseWord} << 6};
    return {kStateSustain, std::int32_t{sustainWord} << 4};
}

// EG1 tests bit 0 of this word and EG2 tests bit 16. Without an articulation the word is zero and
// neither rescales its rate.
std::uint32_t EnvModulation(const KxEngineContext& ctx, const tagKXVoice& v) noexcept
{
    const tagParameters* art = KxVoiceArticulation(ctx, v);
    return art != nullptr ? art->art.envModulation : 0;
}

// A stored rate word shaped by the level: rate x shaping[level >> 24] / 1024.
std::int32_t Shaped(std::uint16_t word, std::int32_t level) noexcept
{
    // The level indexes the table directly, so callers must check `InShapingRange` first. A
    // negative level would become a huge index.
    return static_cast<std::int32_t>((std::uint32_t{word} * kDecayShaping[static_cast<unsigned>(level >> 24)]) >> 10);
}
// The sign test is needed because a negative level shifted right stays negative and would pass the
// upper limit. Top bytes 0 to 32 are accepted, so the table needs 33 entries.
bool InShapingRange(std::int32_t level) noexcept { return level >= 0 && (level >> 24) <= static_cast<std::int32_t>(kShapingLevels); }

// 32 x rate as an unsigned 32-bit value, or nothing when it does not fit.
bool BlockDrop(std::int32_t rate, std::uint32_t& drop) noexcept
{
    const auto r = static_cast<std::uint32_t>(rate);
    // A negative rate turns into a very large unsigned value and is reported as not fitting.
    // Callers read that as a level that runs out within the block, so they keep attacks, whose
    // rates are negative, away from this test.
    if (r > (UINT32_MAX >> 5))
        return false;
    drop = r << 5;
    return true;
}

}  // namespace

// A rise takes a share of the distance left, so it slows as it nears the target. A fall takes a
// share of the current value. A fast, deep LFO 1 enlarges both steps.
void KxVolumeRamp(tagKXVoice& v) noexcept
{
    v.volumeRampPrev = v.volumeRamp;
    const std::int16_t d = fx::wrap16(std::int32_t{v.volumeTarget} - v.volumeRamp);
    const bool fastTremolo = v.lfo1On != 0 && v.lfo1Shift <= 2;
    if (d > 0) {
        const auto u = static_cast<std::uint16_t>(d);
        // With 18000 to go the step is 563, or 4501 in the fast case. The final `| 1` keeps the
        // step from being zero, and the step is never more than the distance, so the ramp arrives
        // exactly.
        const std::uint16_t step = fastTremolo ? ((u >> 2) | 1) : ((((u >> 3) | 1) >> 2) | 1);
        v.volumeRamp = static_cast<std::uint16_t>(v.volumeRamp + step);
    } else if (d < 0) {
        std::uint16_t s = static_cast<std::uint16_t>(((v.volumeRamp >> 2) | 1) >> 4);
        if (!fastTremolo)
            s >>= 1;
        s |= 1;
        // From 20000 the step is 157, or 313 when fast. It is used only while more than that
        // distance is left; after that the ramp goes down by one per block, so it cannot pass the
        // target.
        v.volumeRamp = static_cast<std::uint16_t>(v.volumeRamp - (d + s < 0 ? s : 1));
    }
}

namespace {

// The large step is used only when more than 17 is left, so it cannot overshoot. From 16000 to
// 16040 the value goes to 16017 and 16034, then up by ones.
std::uint16_t Toward(std::uint16_t value, std::uint16_t target) noexcept
{
    const int d = int{target} - int{value};
    const int step = std::abs(d) <= static_cast<int>(kPanRampStep) ? 1 : static_cast<int>(kPanRampStep);
    if (d > 0)
        return static_cast<std::uint16_t>(value + step);
    if (d < 0)
        return static_cast<std::uint16_t>(value - step);
    return value;
}

}  // namespace

void KxPanRamp(tagKXVoice& v) noexcept
{
    if ((Play(v) & kPlayRampPan) && !(VoiceFlags(v) & kVoicePairLevel)) {
        v.panL = Toward(v.panL, v.panTargetL);
        v.panR = Toward(v.panR, v.panTargetR);
    }
}

// Runs only for voices with the filter on, since `KxEg2Block` calls it. Each step is a share of
// the remaining distance, made odd so that it is at least one and still no more than what is left.
void KxFilterRamps(tagKXVoice& v) noexcept
{
    const bool fastLfo = v.lfo2On != 0 && v.lfo2Shift <= 4;
    const int d = int{v.cutoffTarget} - int{v.cutoffRamp};
    if (d > 0) {
        const unsigned t = fastLfo ? static_cast<unsigned>(d) : ((static_cast<unsigned>(d) >> 3) | 1);
        // 7900 to go gives t = 987 and a step of 123 + 61, made odd: 185. The same distance
        // downwards gives 247, so the cutoff closes faster than it opens.
        v.cutoffRamp = static_cast<std::uint16_t>(v.cutoffRamp + (((t >> 3) + (t >> 4)) | 1));
    } else if (d < 0) {
        const unsigned t = fastLfo ? static_cast<unsigned>(-d) : ((static_cast<unsigned>(-d) >> 3) | 1);
        v.cutoffRamp = static_cast<std::uint16_t>(v.cutoffRamp - ((t >> 2) | 1));
    }
    const auto target = static_cast<std::uint16_t>(v.resonanceTarget);
    const auto ramp = static_cast<std::uint16_t>(v.resonanceRamp);
    const int r = int{target} - int{ramp};
    if (r != 0) {
        unsigned t = static_cast<unsigned>(std::abs(r));
        if (!fastLfo)
            t >>= 2;
        const unsigned step = (t >> 1) | 1;
        // Only the low half is the ramp. The upper half is put back as it was.
        v.resonanceRamp = (v.resonanceRamp & 0xFFFF0000u) |
                          static_cast<std::uint16_t>(r > 0 ? ramp + step : ramp - step);
    }
}

namespace {

bool StreamHasNoData(const KxEngineContext& ctx, const tagKXVoice& v) noexcept
{
    // This reads `streamOrCount` as the arena offset of a window record. That holds only for
    // voices with `oneShot` 2, so the caller tests that first.
    const tagKXStreamWindow* w = ctx.arena.At<tagKXStreamWindow>(v.streamOrCount);
    return w != nullptr && (w->flags & kWindowNoData);
}

}  // namespace

// Picks the stage for this block, sets the rate and gain slope to match, then lowers the level.
// Returns false only when the voice has been freed, and the caller must then neither render it nor
// touch its other envelope.
bool KxEg1Block(KxEngineContext& ctx, tagKXVoice& v, unsigned n) noexcept
{
    // The stage logic jumps between these points.
    enum class Go { Running, KeyState, DecayStart, Fade, Apply };
    // This takes the rate as it stands at the call, so it has to be called again after a rate
    // change that should shape this block's gain.
    const auto target = [&] { KxEnvelopeTarget(v, v.eg1Rate, n); };
    const auto scaled = [&](std::int32_t rate) { return KxScaleRate(ctx, v, rate); };

    target();
    // A block below only ever hands over to a later one, so a single pass through the tests in
    // this order follows any path. Moving one of them up or down would lose a jump.
    Go go;
    // An attack is left out because it may start from a level of zero.
    if (v.eg1Level <= 0 && v.state != kStateAttack) {
        // The envelope has ended: fade what is left of the gain, then free the voice.
        v.eg1Level = 0;
        v.eg1Rate = 0;
        if (v.gain > 0) {
            go = Go::Fade;
        } else {
            KxEndVoice(v);
            return false;
        }
    } else if (v.state == kStateAttack) {
        if (VoiceFlags(v) & kVoiceForced) {
            v.state = kStateRelease;
            go = Go::Running;
        } else if ((v.eg1Level >> 16) < std::int32_t{v.eg1PeakLevel}) {
            go = Go::KeyState;
        } else {
            go = Go::DecayStart;
            if (Play(v) & kPlayHoldToLoop) {
                // Slope and rate of zero hold the voice at its peak. The state stays attack, so
                // the next block comes back here until the loop start is reached. Key handling
                // still runs meanwhile, so a released key ends the wait.
                v.gainSlope = 0;
                v.eg1Rate = 0;
                if (LoopStartReached(ctx, v))
                    SetPlay(v, kPlayLoopReached);
                else
                    go = Go::KeyState;
            }
        }
    } else {
        go = Go::Running;
    }

    if (go == Go::Running) {
        const std::uint16_t play = Play(v);
        if ((play & kPlayHoldToLoop) && !(play & kPlayLoopReached)) {
            if (LoopStartReached(ctx, v)) {
                SetPlay(v, kPlayLoopReached);
                go = Go::DecayStart;
            } else {
                go = Go::KeyState;
            }
        } else {
            if (v.state == kStateDecay) {
                if (play != 0 && InShapingRange(v.eg1Level)) {
                    // Worked out anew in each block, because the factor depends on the level and
                    // the level keeps falling.
                    v.eg1Rate = scaled(Shaped(v.eg1DecayRate, v.eg1Level));
                    target();
                }
                // Tested after the shaping, so that on arrival the sustain rate replaces the decay
                // rate within the same block. Only the upper 16 bits of the level are compared.
                if (static_cast<std::int16_t>(v.eg1Level >> 16) <= static_cast<std::int16_t>(v.eg1SustainLevel)) {
                    v.state = kStateSustain;
                    v.eg1Rate = scaled(std::int32_t{v.eg1SustainRate} << 4);
                    target();
                }
            }
            go = Go::KeyState;
        }
    }

    if (go == Go::DecayStart) {
        v.state = kStateDecay;
        if (Play(v) & kPlaySampler) {
            const PeakStage next =
                AfterPeak(SustainSkipsDecay(ctx, v, false), v.eg1DecayRate, v.eg1SustainRate, v.eg1ReleaseRate);
            v.state = next.state;
            v.eg1Rate = scaled(next.rate);
            target();
        } else {
            v.eg1Rate = scaled(std::int32_t{v.eg1DecayRate} << 6);
            // A voice that is not a sampler voice gets its slope straight from rate times volume.
            // The product is formed in 64 bits because it can exceed 32.
            v.gainSlope = fx::wrap32(fx::mul64(v.eg1Rate, v.volume) >> 13);
        }
        // This goes past the key handling, so a key already up when the peak is reached starts its
        // release in the next block.
        go = Go::Apply;
    }

    if (go == Go::KeyState) {
        if (v.keyHeld != kKeyReleased && v.state == kStateRelease) {
            v.state = kStateSustain;
            v.eg1Rate = scaled(std::int32_t{v.eg1SustainRate} << 4);
            target();
        }
        if (v.keyHeld == kKeyReleased && v.eg1Level > 0) {
            v.state = kStateRelease;
            v.eg1Rate = scaled(std::int32_t{v.eg1ReleaseRate} << 6);
            // Forced voices are kept out of the shaping, which would change the quick release a
            // closed filter has given them.
            if (Play(v) != 0 && !(VoiceFlags(v) & kVoiceForced) && InShapingRange(v.eg1Level))
                v.eg1Rate = scaled(Shaped(v.eg1ReleaseRate, v.eg1Level));
            target();
        }
        go = Go::Apply;
        std::uint32_t drop = 0;
        // If this block's fall would use up the whole level, the gain is faded now, so that the
        // next block finds nothing left and can free the voice. For example, at rate 2048 the fall
        // is 65536, which ends a level of 32768.
        if (v.state != kStateAttack && (!BlockDrop(v.eg1Rate, drop) || !(static_cast<std::uint32_t>(v.eg1Level) > drop)))
            go = Go::Fade;
    }

    if (go == Go::Fade && v.gain >= 0)
        v.gainSlope = (v.gain >> 5) + 1;  // the gain passes zero within one 32-sample block

    // Done in 64 bits and then wrapped, since overflow in signed 32-bit arithmetic is undefined. A
    // negative attack rate raises the level here.
    v.eg1Level = fx::wrap32(std::int64_t{v.eg1Level} - std::int64_t{v.eg1Rate} * 32);

    // Rates are scaled again from the stored words after the level has moved, so the result counts
    // from the next block on. Release is not listed because a released key has its rate computed
    // in the key step of each block.
    if (EnvModulation(ctx, v) & 1) {
        if (v.state == kStateAttack)
            v.eg1Rate = scaled(fx::shl32(v.eg1AttackRate, 8));
        else if (v.state == kStateDecay)
            v.eg1Rate = scaled(std::int32_t{v.eg1DecayRate} << 6);
        else if (v.state == kStateSustain)
            v.eg1Rate = scaled(std::int32_t{v.eg1SustainRate} << 4);
    }
    return true;
}

// Follows the same stages as EG1 but has no wait for the loop start. It returns nothing because it
// never frees the voice itself: it can only speed up EG1, which does the freeing.
void KxEg2Block(KxEngineContext& ctx, tagKXVoice& v, unsigned n) noexcept
{
    const auto target = [&] { KxEnvelope2Target(v, v.eg2Rate, n); };
    const auto scaled = [&](std::int32_t rate) { return KxScaleRate2(ctx, v, rate); };

    KxFilterRamps(v);
    target();
    bool slopeCheck = true;
    if (v.eg2Level <= 0 && v.eg2State != kStateAttack) {
        // A closed filter ends the voice quickly.
        v.eg2Level = 0;
        v.eg2Rate = 0;
        v.eg2Slope = 0;
        v.eg2State = kStateFree;
        // This also catches a voice still in its attack, whose rate is negative. Later blocks come
        // here again because the level stays at zero, and the comparison leaves a rate that is
        // already high enough alone.
        if (v.eg1Rate < kFilterClosedRate) {
            v.eg1Rate = kFilterClosedRate;
            // 0x1800 << 6 is 0x60000, so when the key step works out the release rate from this
            // word it gets the same base rate.
            v.eg1ReleaseRate = kFilterClosedRelease;
            KxVoiceFlags(v).fetch_or(kVoiceForced, std::memory_order_relaxed);
            // EG1 has already run for this block with the old rate. Without this call the faster
            // rate would not shape the gain until the next block.
            KxEnvelopeTarget(v, v.eg1Rate, n);
        }
    } else if (v.eg2State == kStateAttack && (v.eg2Level >> 16) >= std::int32_t{v.eg2PeakLevel}) {
        // The peak: on to the next stage, with no slope check in this block.
        slopeCheck = false;
        const PeakStage next =
            AfterPeak(SustainSkipsDecay(ctx, v, true), v.eg2DecayRate, v.eg2SustainRate, v.eg2ReleaseRate);
        v.eg2State = next.state;
        v.eg2Rate = scaled(next.rate);
        target();
    } else {
        // Still attacking, or past the peak; a released key ends an attack wherever it is.
        const std::uint16_t play = Play(v);
        if (v.eg2State == kStateDecay) {
            if (play != 0 && InShapingRange(v.eg2Level)) {
                v.eg2Rate = scaled(Shaped(v.eg2DecayRate, v.eg2Level));
                target();
            }
            if (static_cast<std::int16_t>(v.eg2Level >> 16) <= static_cast<std::int16_t>(v.eg2SustainLevel)) {
                v.eg2State = kStateSustain;
                v.eg2Rate = scaled(std::int32_t{v.eg2SustainRate} << 4);
                target();
            }
        }
        // Comes after the decay and sustain test so that a released key has the last word on stage
        // and rate, even when sustain was reached in this block.
        if (v.keyHeld == kKeyReleased && v.eg2Level > 0) {
            v.eg2State = kStateRelease;
            v.eg2Rate = scaled(std::int32_t{v.eg2ReleaseRate} << 6);
            if (play != 0 && !(VoiceFlags(v) & kVoiceForced) && InShapingRange(v.eg2Level))
                v.eg2Rate = scaled(Shaped(v.eg2ReleaseRate, v.eg2Level));
            target();
        }
        // An attack has a negative rate, which the drop test would take for an envelope about to
        // end.
        slopeCheck = v.eg2State != kStateAttack;
    }
    std::uint32_t drop = 0;
    if (slopeCheck && (!BlockDrop(v.eg2Rate, drop) || !(static_cast<std::uint32_t>(v.eg2Level) > drop)) &&
        v.eg2Out >= 0)
        v.eg2Slope = (v.eg2Out >> 5) + 1;

    v.eg2Level = fx::wrap32(std::int64_t{v.eg2Level} - std::int64_t{v.eg2Rate} * 32);
    if (EnvModulation(ctx, v) & kEg2ScaleBit) {
        if (v.eg2State == kStateAttack)
            v.eg2Rate = scaled(fx::shl32(v.eg2AttackRate, 8));
        else if (v.eg2State == kStateDecay)
            v.eg2Rate = scaled(std::int32_t{v.eg2DecayRate} << 6);
        else if (v.eg2State == kStateSustain)
            v.eg2Rate = scaled(std::int32_t{v.eg2SustainRate} << 4);
    }
}

// Handles the window end first and the armed loop second, working on the position in bytes.
// Returns false if the voice was freed; otherwise the position is ready for the kernel.
bool KxWindowStep(KxEngineContext& ctx, tagKXVoice& v) noexcept
{
    const std::uint32_t window = KxReadWindow(v.windowEnd);
    if (window != kNoWindow && SampleByteOffset(v.position) >= window) {
        if (VoiceFlags(v) & kVoiceStopAtWindow) {
            KxEndVoice(v);
            return false;
        }
        // Whole loop lengths come off until the offset is inside: with a window of 2000 and loops
        // of 100, 2310 becomes 1910. A loop length of zero leaves the position alone.
        v.position = KxWrapIntoWindow(v.position, window, v.loopBytes);
    }
    if (Play(v) & kPlayLoopAfterStart) {
        // Once set, the armed bit spares later blocks the look-up. The flags are read again below
        // so that a loop armed here also wraps in this block: with a loop end of 300, 310 goes
        // back to 210.
        if (!(Play(v) & kPlayLoopArmed) && LoopStartReached(ctx, v))
            SetPlay(v, kPlayLoopArmed);
        const std::uint32_t loopEnd = KxReadWindow(v.loopEnd);
        if ((Play(v) & kPlayLoopArmed) && loopEnd != kNoWindow && SampleByteOffset(v.position) >= loopEnd)
            v.position = KxWrapIntoWindow(v.position, loopEnd, v.loopBytes);
    }
    return true;
}

// Both voice loops call this once per voice and block, before any kernel. True means the voice is
// to be rendered now.
bool KxVoiceBlockControl(KxBlockFrame& frame, tagKXVoice& v, unsigned& active) noexcept
{
    KxEngineContext& ctx = *frame.ctx;
    if (v.state == kStateFree)
        return false;
    // A voice waiting for its stream is left untouched, position and envelopes included, so it
    // goes on from the same place when data arrives.
    if (v.oneShot == 2 && StreamHasNoData(ctx, v))
        return false;
    // Counted before the checks that can end the voice, so one that finishes in this block is
    // still part of the total.
    ++active;
    // These one-shots have no ramps or envelopes, so their envelope fields are free for other use
    // and must not be changed here.
    if (v.oneShot == 1) {
        if (SampleByteOffset(v.position) >= v.windowEnd) {
            v.state = kStateFree;
            return false;
        }
        return true;
    }
    KxVolumeRamp(v);
    KxPanRamp(v);
    if (!KxEg1Block(ctx, v, frame.length))
        return false;
    if (VoiceFlags(v) & kVoiceFilterOn)
        KxEg2Block(ctx, v, frame.length);
    return KxWindowStep(ctx, v);
}

unsigned KxVoiceLoop(KxBlockFrame& frame) noexcept
{
    // A null pointer means no vector kernels are in use, and the loop below then calls each
    // voice's own kernel from the table.
    if (const simd::Kernels* kernels = KxKernelsInUse())
        return KxVoiceLoopBatched(frame, *kernels);
    KxEngineContext& ctx = *frame.ctx;
    const unsigned polyphony = KxPolyphony(ctx);
    unsigned active = 0;
    // The list is made before the first voice is handled. A voice freed on the way is still in it,
    // but the control step turns away voices whose state is free.
    const KxSoundingVoices sounding(ctx, polyphony);
    KxPrefetchAhead(ctx, sounding, 0);
    for (unsigned k = 0; k < sounding.count; ++k) {
        tagKXVoice& v = ctx.voices[sounding.index[k]];
        KxPrefetchAhead(ctx, sounding, k + 1);
        // The processor state the high-quality kernels expected in registers (MMX) is not
        // preloaded here: every kernel reads the voice record itself.
        if (KxVoiceBlockControl(frame, v, active))
            KxKernelFor(v.kernelIndex)(frame, v);
    }
    return active;
}

}  // namespace orbi::kx
