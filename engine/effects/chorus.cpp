// Chorus/modulation: per side an input contour; the left side runs four stages read at
// positions moved by the two oscillators, the right side four others with a filtered
// outer feedback (stage 8 back to stage 5) and a tap; one register scales every stage gain.
#include <cmath>

#include "engine/effects/effects.h"
#include "engine/effects/modfx.h"
#include "engine/effects/steps.h"

namespace orbi::kxfx {
namespace {

// These lines pass blend to glideLine, so a lengthening step replaces the sample newly exposed at
// the read index by half of itself plus half of its successor.
constexpr bool blendsOnLengthen(unsigned line)
{
    return line == 5 || line == 9;
}

constexpr unsigned kTankLines[4] = {5, 8, 9, 10};
constexpr std::uint32_t kOscStepGlide = 512;  // oscillator step change per call

// An out-of-range model index in the row falls back to model 0, so the returned reference is to a
// real table entry.
const ModelRecord& currentModel(const ModFxWork& w)
{
    const unsigned model = kChorusRows[w.row()].model;
    return kChorusModels[model < kChorusModelCount ? model : 0];
}

// Moves each tank line by at most one sample. A line's bit drops only on the call that finds it
// already at its target, so the flag outlasts the last move by one call. Stages are numbered from
// 1, hence st[line - 1].
void moveTank(ModFxWork& w) noexcept
{
    for (unsigned line : kTankLines) {
        if (glideLine(w.st[line - 1], w.priv.targetLength[line - 5], blendsOnLengthen(line)))
            w.flags |= glideBit(line);
        else
            w.flags &= ~glideBit(line);
    }
}

// Bits 16-31 of a gain factor times a model gain read as unsigned 16 bits.
std::int32_t scaledGain(std::uint32_t g, std::int32_t modelGain) noexcept
{
    // 64 bits are needed: a factor of 255 * 1024 times 65535 overflows 32. A factor of 65536
    // returns the model gain unchanged; 32768 turns 16384 into 8192.
    const std::uint64_t product = static_cast<std::uint64_t>(g) * static_cast<std::uint16_t>(modelGain);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(product >> 16));
}

// Bound of a stage's gain over any signal: (D + |g0|) / (1 - |g1| D), D the DC gain of its
// damping filter (1 without damping).
double stageBound(const Stage& s) noexcept
{
    // In steady state the filter's rise, (x - state) >> damp, equals its leak, state >> 8, which
    // gives this ratio. damp 8 yields 0.5, damp 1 about 0.992.
    const double d = s.damp == 0 ? 1.0 : std::ldexp(1.0, -s.damp) / (std::ldexp(1.0, -s.damp) + 1.0 / 256.0);
    const double g0 = std::fabs(s.g0 / 32768.0), g1 = std::fabs(s.g1 / 32768.0);
    return (d + g0) / (1.0 - g1 * d);
}

// The outer loop (stage 8 output >> 2, low-passed, subtracted ahead of stage 5) must stay
// below unity gain whatever the stage gains: its bound picks the extra shift it needs.
std::uint32_t outerLoopShift(const ModFxWork& w) noexcept
{
    // The tap filter leaks with shift 6, hence 1/64 here where the stage filters have 1/256. The
    // 0.25 is the fixed part of feedbackShift in runSamples; change one and the other must follow.
    const double m = std::ldexp(1.0, -w.tapShift[3]);
    const double bound = 0.25 * (m / (m + 1.0 / 64.0)) * stageBound(w.st[4]) * stageBound(w.st[7]);
    std::uint32_t shift = 0;
    // Each halving stands for one more right shift: a bound of 3.0 goes to 1.5, then 0.75, giving
    // shift 2. The cap of 24 ends the loop for huge bounds and keeps the total feedback shift at
    // 26 or less.
    for (double b = bound; b >= 0.9 && shift < 24; b /= 2)
        ++shift;
    return shift;
}

void parameterUpdate(ModFxWork& w) noexcept
{
    const ModelRecord& model = currentModel(w);

    stepDiffusion(w, model, kRegRoomSize, kRegDecay);

    // Size: lines 5, 8, 9, 10 glide; the offsets P and Q follow at once.
    if (w.changed(kRegRoomSize) || (w.flags & kFlagTankGliding) != 0) {
        const std::uint8_t v = w.reg(kRegRoomSize);
        // The factor has 8 fraction bits. Register 64 gives 256, the model's own lengths, whatever
        // the bounds are; without bounds, register 127 gives 508, nearly double.
        std::int32_t factor = mapBounds(4 * static_cast<std::int32_t>(regNumber(v)), (w.shiftWord >> 8) & 127u,
                                        (w.shiftWord >> 16) & 127u);
        // The cast to unsigned below would turn a negative factor into a huge length.
        if (factor < 0)
            factor = 0;
        for (unsigned line : kTankLines) {
            const std::uint64_t len = (static_cast<std::uint64_t>(modelLineLength(model, line)) *
                                       static_cast<std::uint32_t>(factor)) >> 8;
            // Line lengths are compared modulo 16384, so a target of 16384 or more could never be
            // matched and the glide would not end.
            w.priv.targetLength[line - 5] = static_cast<std::uint32_t>(len > kMaxLineLength ? kMaxLineLength : len);
        }
        moveTank(w);
        w.flags &= ~(glideBit(6) | glideBit(7));
        const std::int64_t q = static_cast<std::int32_t>(model[kModelWrite + 5]);
        const std::int64_t p = static_cast<std::int32_t>(model[kModelWrite + 6]);
        // P and Q are byte offsets kept on whole 4-byte samples: 1002 at factor 128 gives 501,
        // then 500, which runSamples reads as 125 samples.
        w.q = static_cast<std::int32_t>(((q * factor) >> 8) & ~std::int64_t{3});
        w.p = static_cast<std::int32_t>(((p * factor) >> 8) & ~std::int64_t{3});
        // The register is cached only once the glide is over. Until then this block runs on each
        // call, moves the lines on and picks up a newer register value.
        if ((w.flags & kFlagTankGliding) == 0)
            w.cache(kRegRoomSize) = v;
    }

    // Feedback: every stage gain from the model's, scaled.
    if (w.changed(kRegChorusFeedback)) {
        const std::uint8_t raw = w.reg(kRegChorusFeedback);
        w.cache(kRegChorusFeedback) = raw;
        const std::int32_t v = mapBounds(4 * static_cast<std::int32_t>(regNumber(raw)), (w.modeWord >> 8) & 127u,
                                         (w.modeWord >> 16) & 127u);
        // Rounds the mapped value back to register units, so register 64 gives 65536 and leaves
        // the model gains as they are.
        const std::uint32_t g = static_cast<std::uint32_t>(fx::clamp((v + 2) >> 2, 0, 255)) * 1024;
        for (unsigned stage = 1; stage <= 10; ++stage) {
            w.st[stage - 1].g0 = scaledGain(g, modelG0(model, stage));
            w.st[stage - 1].g1 = scaledGain(g, modelG1(model, stage));
        }
    }

    stepRowNumber(w, kRegRow);
    stepLevels(w, model[kModelShiftWord] & 15u, kRegInputLevel, kRegWetLevel, kRegDryLevel);

    // Runs after the feedback block on purpose: when both registers change in one call, decay has
    // the last word on both gains of stage 5 and on g1 of stage 9.
    if (w.changed(kRegDecay)) {
        const std::uint8_t raw = w.reg(kRegDecay);
        w.cache(kRegDecay) = raw;
        const std::int32_t value = static_cast<std::int32_t>(regNumber(raw));
        const std::int32_t a = 127 - value;
        // Stays within 1-31, so stage 8 never loses its damping, which 0 would switch off.
        // Register 127 gives 1, 100 gives 13, and 64 or less gives 31.
        w.st[7].damp = a < 64 ? (a >> 1 > 1 ? a >> 1 : 1) : 31;
        std::uint32_t curve = (w.shiftWord >> 24) & 15u;
        if (curve >= kDecayCurves.size()) {
            ++w.bad;
            curve = 4;
        }
        std::uint64_t g = static_cast<std::uint64_t>(kDecayCurves[curve][static_cast<unsigned>(127 - value)]) * 512;
        w.st[4].g0 = scaledGain(static_cast<std::uint32_t>(g), modelG0(model, 5));
        w.st[4].g1 = scaledGain(static_cast<std::uint32_t>(g), modelG1(model, 5));
        // Stage 9 feedback peaks at diffusion 64 and falls off on both sides: 32 halves the
        // factor, 96 leaves two thirds. Diffusion 0 silences it, and the division is reached only
        // above 64.
        const std::uint64_t diffusion = regNumber(w.reg(kRegDiffusion));
        if (diffusion < 64)
            g = (g * diffusion) >> 6;
        else if (diffusion > 64)
            g = g * 64 / diffusion;
        w.st[8].g1 = scaledGain(static_cast<std::uint32_t>(g), modelG1(model, 9));
    }
    // Keeps |g1| below one so that the divisor in stageBound stays positive even without damping.
    // It must follow both gain blocks and precede outerLoopShift.
    for (Stage& s : w.st)
        if (s.g1 == -32768)
            s.g1 = -32767;

    if (w.changed(kRegDamping)) {
        w.cache(kRegDamping) = w.reg(kRegDamping);
        w.st[5].damp = static_cast<int>((127 - regNumber(w.reg(kRegDamping))) >> 2);
    }

    stepContour(w, kRegHigh, kRegMid, kRegLow, kRegCrossover);

    const std::uint32_t mode = w.modeWord & (kModeModulation1 | kModeModulation2);
    if (w.changed(kRegModDepth)) {
        w.cache(kRegModDepth) = w.reg(kRegModDepth);
        std::uint32_t d = 4 * regNumber(w.reg(kRegModDepth));
        // A scale of 0 means no scaling; otherwise the depth is multiplied by scale / 128, so 64
        // halves it.
        const std::uint32_t scale = (w.modeWord >> 24) & 127u;
        if (scale != 0)
            d = (d * 4 * scale) >> 9;
        d += 2;
        // Faster modulation gets less depth: from speed 13 up the factor is (139 - speed) / 128,
        // half at 75, with a floor of 40 / 128 from 99 on.
        const std::uint32_t speed = regNumber(w.cache(kRegModSpeed));
        if (speed > 12)
            d = ((d * (139 - speed > 40 ? 139 - speed : 40)) >> 7) + 1;
        // A depth counts 1/65536 samples. With d = 100 the first mode swings the oscillators by up
        // to 1600 and 800 samples, the second by 50 and 25. If both mode bits are set, the first
        // wins.
        if (mode & kModeModulation1) {
            w.depthTarget[0] = d << 20;
            w.depthTarget[1] = d << 19;
        } else if (mode & kModeModulation2) {
            w.depthTarget[0] = d << 15;
            w.depthTarget[1] = d << 14;
        }
    }
    if (w.changed(kRegModSpeed)) {
        const std::uint8_t v = w.reg(kRegModSpeed);
        w.cache(kRegModSpeed) = v;
        // Depth was worked out above from the cached, older speed; marking it changed has the next
        // call redo it with the new one.
        w.markChanged(kRegModDepth);
        const std::uint32_t n = regNumber(v) + 1;
        // The two oscillators get different rates so that they drift against each other: n = 64
        // gives steps of 6064 and 5120 in the first mode.
        if (mode & kModeModulation1) {
            w.word12 = n * 80 + 944;
            w.priv.osc2StepTarget = n * 80;
        } else if (mode & kModeModulation2) {
            w.word12 = n * 11210;
            w.priv.osc2StepTarget = n * 11210 + 24576;
        }
    }

    // Oscillator steps move 512 per call toward their targets (alternating round a target
    // they cannot land on), never below zero.
    const std::uint32_t targets[2] = {w.word12, w.priv.osc2StepTarget};
    for (unsigned k = 0; k < 2; ++k) {
        std::uint32_t& step = w.osc[k].step;
        if (step < targets[k])
            step += kOscStepGlide;
        else if (step > targets[k])
            step -= step < kOscStepGlide ? step : kOscStepGlide;
    }

    // Comes last because it reads the gains and damping of stages 5 and 8 that the blocks above
    // may have changed.
    w.priv.loopGuardShift = outerLoopShift(w);
}

void runSamples(ModFxWork& w, std::int32_t* left, std::uint32_t count) noexcept
{
    std::int32_t* right = left + kSideStrideSamples;
    const std::uint8_t inSel = w.reg(kRegInputSelect), wetSel = w.reg(kRegWetOutput), drySel = w.reg(kRegDryOutput);
    const bool inL = inSel & 0x20, inR = inSel & 0x40;
    const bool chainL = wetSel & 0x20, chainR = wetSel & 0x40;
    const int inShift = static_cast<int>(w.shiftWord & 15u);
    const int k = static_cast<int>((w.shiftWord >> 4) & 15u);
    const std::int32_t pOff = w.p >> 2, qOff = w.q >> 2;
    const int feedbackShift = 2 + static_cast<int>(w.priv.loopGuardShift);
    std::int32_t& t2 = w.tap[1];
    std::int32_t& t4 = w.tap[4];
    std::int32_t& m = w.tap[5];
    bool clipped = false;

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t remaining = count - i;
        w.priv.remaining = remaining;
        // Adds glide moves inside the block, at 24, 16 and 8 samples remaining for a count of 32.
        // The first sample is left out because parameterUpdate already moves the lines.
        if ((w.flags & kFlagGlideBetweenBlocks) && i != 0 && remaining % 8 == 0 && (w.flags & kFlagTankGliding))
            moveTank(w);
        moveToward(w.wet, w.wetTarget, 1);
        moveToward(w.dry, w.dryTarget, 1);
        moveToward(w.cg.high, w.cgTarget.high, 65536);
        moveToward(w.cg.low, w.cgTarget.low, 65536);
        moveToward(w.cg.mid, w.cgTarget.mid, 65536);
        // At 128 per sample the widest swing changes by 1/512 of a sample at a time, so a new
        // depth does not make the read positions jump.
        moveToward(w.osc[0].depth, w.depthTarget[0], 128u);
        moveToward(w.osc[1].depth, w.depthTarget[1], 128u);

        const std::int32_t inLeft = left[i], inRight = right[i];
        std::int32_t heldL = 0, heldR = 0;
        // A single enabled input feeds both sides. With neither enabled the chains still run on
        // zero, so their delay lines ring out.
        if (inL) {
            heldL = saturate(contour(fx::sar32(inLeft >> 1, inShift), w.prevInput[0], w.contourState[0], k, w.cg), clipped);
            if (!inR)
                heldR = heldL;
        }
        if (inR) {
            heldR = saturate(contour(fx::sar32(inRight >> 1, inShift), w.prevInput[1], w.contourState[1], k, w.cg), clipped);
            if (!inL)
                heldL = heldR;
        }

        // Advanced once per sample ahead of both chains, so the two sides share the same
        // oscillator positions.
        w.osc[0].advance();
        w.osc[1].advance();
        const Oscillator& o1 = w.osc[0];
        const Oscillator& o2 = w.osc[1];

        if (chainL) {
            // Negating the offset and flipping the fraction reads at r + 1 - (offset + frac):
            // offset 10 and a quarter lands near r - 9.25. Stage 1 thus lengthens its delay while
            // stage 2 shortens its own by the same amount, and stages 3 and 4 pair up likewise.
            std::int32_t x = stageInterp(w.st[0], heldL, -o2.offset, 32767 - o2.frac);
            x = stageInterp(w.st[1], x, o2.offset + pOff, o2.frac);
            x = stageInterp(w.st[2], x, -o1.offset, 32767 - o1.frac);
            heldL = stageInterp(w.st[3], x, o1.offset + qOff, o1.frac);
        }
        if (chainR) {
            // t4 still holds the previous sample's stage 8 output, which gives the loop its
            // one-sample delay. It is taken ahead of stages 9 and 10, so their gains do not enter
            // the loop bound.
            std::int32_t x = fx::subWrap32(heldR, lp(m, t4, w.tapShift[3], 6));
            x = stageInterp(w.st[4], x, o1.offset + qOff, o1.frac);
            const std::int32_t out8 = stageInterp(w.st[7], x, -o1.offset, 32767 - o1.frac);
            t4 = fx::sar32(out8, feedbackShift);
            lp(t2, w.lines[5][(w.st[4].r + w.tapOffset[1]) & kLineMask], w.tapShift[1], 6);
            const std::int32_t u = fx::addWrap32(fx::sar32(out8, w.outShift[0]), fx::sar32(t2, w.outShift[1]));
            x = stageInterp(w.st[8], u, o2.offset + pOff, o2.frac);
            heldR = stageInterp(w.st[9], x, -o2.offset, 32767 - o2.frac);
        }

        // Called once per sample, not once per side, because each call advances the smoothing
        // counter.
        const int shift = smoothingShift(w.flags, w.smoothCounter);
        // 7 stands for smoothing off; the shifts in use are 1, 2 and 6.
        w.priv.smoothShift = shift < 0 ? 7u : static_cast<std::uint32_t>(shift);
        heldL = smooth(w.smoothState[0], heldL, shift);
        heldR = smooth(w.smoothState[1], heldR, shift);
        w.priv.heldWet[0] = heldL;
        w.priv.heldWet[1] = heldR;

        left[i] = mixOutput(inLeft, heldL, drySel & 0x20, chainL, w.wet, w.dry, 4, clipped);
        right[i] = mixOutput(inRight, heldR, drySel & 0x40, chainR, w.wet, w.dry, 4, clipped);
    }
    if (clipped)
        w.modeWord |= kModeClip;
}

}  // namespace

void KxChorusCreate(void* instance, std::uint32_t contextMode) noexcept
{
    if (instance == nullptr)
        return;
    modFxCreate(static_cast<std::uint8_t*>(instance), kChorusInstanceBytes, (contextMode & kContextModeBus) ? 0 : 55);
}

// runSamples depends on the targets, offsets and loop guard shift that parameterUpdate leaves in
// the work record, so the two belong together.
void KxChorusProcess(void* instance, std::int32_t* block, std::uint32_t count) noexcept
{
    modFxProcess(instance, block, count, ModFxKind::Chorus, parameterUpdate, runSamples);
}

}  // namespace orbi::kxfx
