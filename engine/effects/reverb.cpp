// Reverb: mono in, stereo out. Input contour and echo generator, pre-delay, four
// diffusers (lines 1-4), a tank of six stages (lines 5-10, two of them read at positions
// moved by oscillator 1) with filtered feedback taps, and two output stages (lines 9 and
// 10, moved by oscillator 2) that give the left and the decorrelated right wet signal.
#include "engine/effects/contour_block.h"
#include "engine/effects/effects.h"
#include "engine/effects/modfx.h"
#include "engine/effects/steps.h"

namespace orbi::kxfx {
namespace {

constexpr bool blendsOnLengthen(unsigned line)
{
    return line == 5 || line == 6 || line == 7 || line == 9;
}

const ModelRecord& currentModel(const ModFxWork& w)
{
    // An index past the last model falls back to model 0, so the reference lies inside
    // kReverbModels.
    const unsigned model = kReverbRows[w.row()].model;
    return kReverbModels[model < kReverbModelCount ? model : 0];
}

void moveTank(ModFxWork& w) noexcept
{
    for (unsigned line = 5; line <= 10; ++line) {
        if (glideLine(w.st[line - 1], w.priv.targetLength[line - 5], blendsOnLengthen(line)))
            w.flags |= glideBit(line);
        else
            w.flags &= ~glideBit(line);
    }
}

void movePreDelay(ModFxWork& w) noexcept
{
    // The masked difference holds when the write index has wrapped below the read index: write 2
    // and read kLineMask give a length of 3.
    const std::uint32_t len = (w.line0W - w.line0R) & kLineMask;
    const std::uint32_t target = w.priv.targetLength[6];
    // Shortening pulls the write index back, so the next sample overwrites the newest one;
    // lengthening pulls the read index back, so one sample is read twice.
    if (target < len)
        w.line0W = (w.line0W - 1) & kLineMask;
    else if (target > len)
        w.line0R = (w.line0R - 1) & kLineMask;
}

void parameterUpdate(ModFxWork& w) noexcept
{
    const ModelRecord& model = currentModel(w);

    stepDiffusion(w, model, kRegRoomSize, kRegDecay);

    // Room size: targets of lines 5-10, one sample now, the rest during the samples.
    if (w.changed(kRegRoomSize) || (w.flags & kFlagTankGliding) != 0) {
        const std::uint8_t v = w.reg(kRegRoomSize);
        const std::int32_t factor = mapBounds(4 * static_cast<std::int32_t>(regNumber(v)), (w.shiftWord >> 8) & 127u,
                                              (w.shiftWord >> 16) & 127u);
        for (unsigned line = 5; line <= 10; ++line) {
            // The factor counts in 256ths of the model's length: 4000 samples with a factor of 384
            // give 6000, before the cap at kMaxLineLength.
            const std::uint64_t len = (static_cast<std::uint64_t>(modelLineLength(model, line)) *
                                       static_cast<std::uint32_t>(factor < 0 ? 0 : factor)) >> 8;
            w.priv.targetLength[line - 5] = static_cast<std::uint32_t>(len > kMaxLineLength ? kMaxLineLength : len);
        }
        moveTank(w);
        // The cache takes the value only when the glide is over; until then each update works out
        // the targets afresh, so a register change in mid-glide is followed too.
        if ((w.flags & kFlagTankGliding) == 0)
            w.cache(kRegRoomSize) = v;
    }

    w.priv.targetLength[6] = regNumber(w.reg(kRegPreDelay)) * 128;
    w.cache(kRegPreDelay) = w.reg(kRegPreDelay);

    stepRowNumber(w, kRegRow);
    stepLevels(w, model[kModelShiftWord] & 15u, kRegInputLevel, kRegWetLevel, kRegDryLevel);

    if (w.changed(kRegDecay)) {
        const std::uint8_t raw = w.reg(kRegDecay);
        w.cache(kRegDecay) = raw;
        std::int32_t v = mapBounds(4 * static_cast<std::int32_t>(regNumber(raw)), (w.modeWord >> 8) & 127u,
                                   (w.modeWord >> 16) & 127u);
        v = fx::clamp((v + 2) >> 2, 0, 127);
        // Up to a = 63 st[7] takes the change alone; above that it stays at 31 and st[6] takes the
        // rest. v = 100 gives a = 27, with 13 for st[7] and 1 for st[6]; v = 27 gives a = 100,
        // with 31 and 18.
        const std::int32_t a = 127 - v;
        if (a < 64) {
            w.st[6].damp = 1;
            w.st[7].damp = a >> 1 > 1 ? a >> 1 : 1;
        } else {
            w.st[7].damp = 31;
            w.st[6].damp = (a - 63) >> 1;
        }
        std::uint32_t curve = (w.shiftWord >> 24) & 15u;
        if (curve >= kDecayCurves.size()) {
            ++w.bad;
            curve = 4;
        }
        // With the factor 512 a table value of 128 means 1.0 in the 16-bit shifts below, and 64
        // halves the gains. The scaling starts from the model's gains, so repeated changes do not
        // add up.
        std::int64_t g = static_cast<std::int64_t>(kDecayCurves[curve][static_cast<unsigned>(127 - v)]) * 512;
        w.st[4].g0 = static_cast<std::int32_t>((modelG0(model, 5) * g) >> 16);
        w.st[4].g1 = static_cast<std::int32_t>((modelG1(model, 5) * g) >> 16);
        // From here on g serves st[8] only; st[4] has already taken it unscaled. The factor peaks
        // at diffusion 64: 32 gives one half and 127 gives 64/127.
        const std::int64_t diffusion = regNumber(w.reg(kRegDiffusion));
        if (diffusion < 64)
            g = (g * diffusion) >> 6;
        else if (diffusion > 64)
            g = g * 64 / diffusion;
        w.st[8].g1 = static_cast<std::int32_t>((modelG1(model, 9) * g) >> 16);
    }

    if (w.changed(kRegDamping)) {
        w.cache(kRegDamping) = w.reg(kRegDamping);
        w.st[5].damp = static_cast<int>((127 - regNumber(w.reg(kRegDamping))) >> 2);
    }

    stepContour(w, kRegHigh, kRegMid, kRegLow, kRegCrossover);

    const std::uint32_t mode = w.modeWord & (kModeModulation1 | kModeModulation2);
    if (w.changed(kRegModDepth)) {
        w.cache(kRegModDepth) = w.reg(kRegModDepth);
        if (mode != 0) {
            std::uint32_t d = regNumber(w.reg(kRegModDepth));
            // The speed comes from the cache because its register is handled further down. A new
            // speed marks the depth as changed there, so the next update works the depth out again
            // with it.
            const std::uint32_t speed = regNumber(w.cache(kRegModSpeed));
            // Depth 100 at speed 59 becomes (100 * 80 >> 7) + 1 = 63. From speed 99 on the factor
            // stays at 40.
            if (speed > 12)
                d = ((d * (139 - speed > 40 ? 139 - speed : 40)) >> 7) + 1;
            if (mode & kModeModulation1) {
                w.depthTarget[0] = d << 22;
                w.depthTarget[1] = d << 21;
            } else {
                w.depthTarget[0] = d << 17;
                w.depthTarget[1] = d << 16;
            }
        }
    }
    if (w.changed(kRegModSpeed)) {
        const std::uint8_t v = w.reg(kRegModSpeed);
        w.cache(kRegModSpeed) = v;
        w.markChanged(kRegModDepth);
        const std::uint32_t n = regNumber(v) + 1;
        // The two steps keep a fixed gap, so the oscillators do not share a rate: speed 9 gives
        // 1744 and 800 in the first mode, 112100 and 136676 in the second.
        if (mode & kModeModulation1) {
            w.osc[0].step = n * 80 + 944;
            w.osc[1].step = n * 80;
        } else if (mode & kModeModulation2) {
            w.osc[0].step = n * 11210;
            w.osc[1].step = n * 11210 + 24576;
        }
    }
}

void runSamples(ModFxWork& w, std::int32_t* left, std::uint32_t count) noexcept
{
    std::int32_t* right = left + kSideStrideSamples;
    const std::uint8_t inSel = w.reg(kRegInputSelect), wetSel = w.reg(kRegWetOutput), drySel = w.reg(kRegDryOutput);
    const bool inL = inSel & 0x20, inR = inSel & 0x40;
    const int inShift = static_cast<int>(w.shiftWord & 15u);
    const int k = static_cast<int>((w.shiftWord >> 4) & 15u);
    const bool modulated = (w.modeWord & (kModeModulation1 | kModeModulation2)) != 0;
    std::int32_t* line0 = w.lines[0];
    std::int32_t* echo[3] = {w.echo, w.echo + kEchoSamples, w.echo + 2 * kEchoSamples};
    std::int32_t& t1 = w.tap[0];
    std::int32_t& t2 = w.tap[1];
    std::int32_t& t3 = w.tap[2];
    std::int32_t& t5 = w.tap[3];
    std::int32_t& t4 = w.tap[4];
    std::int32_t& m = w.tap[5];
    bool clipped = false;

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t remaining = count - i;
        w.priv.remaining = remaining;
        // The first sample is left out because parameterUpdate makes a step of its own: a block of
        // 32 steps again with 24, 16 and 8 samples remaining.
        if ((w.flags & kFlagGlideBetweenBlocks) && i != 0 && remaining % 8 == 0 && (w.flags & kFlagTankGliding))
            moveTank(w);
        if (remaining % 4 == 0)
            movePreDelay(w);
        moveToward(w.wet, w.wetTarget, 1);
        moveToward(w.dry, w.dryTarget, 1);
        moveToward(w.cg.high, w.cgTarget.high, 65536);
        moveToward(w.cg.low, w.cgTarget.low, 65536);
        moveToward(w.cg.mid, w.cgTarget.mid, 65536);
        if (modulated) {
            moveToward(w.osc[0].depth, w.depthTarget[0], 4096u);
            moveToward(w.osc[1].depth, w.depthTarget[1], 4096u);
        }

        // Input, oscillators, contour.
        const std::int32_t inLeft = left[i], inRight = right[i];
        // Each side is halved before the sum, so two full-scale inputs cannot overflow.
        std::int32_t x = (inL ? inLeft >> 1 : 0) + (inR ? inRight >> 1 : 0);
        x = fx::sar32(x, inShift);
        w.osc[0].advance();
        w.osc[1].advance();
        x = fx::wrap32(contour(x, w.prevInput[0], w.contourState[0], k, w.cg));

        // Echo generator fed by tap T1.
        std::int32_t s = t1 >> 3;
        // Each pass adds a delayed copy of its own input, so the three passes turn one tap sample
        // into itself and seven echoes. The write comes before the read, so equal indices would
        // return the sample just written.
        for (unsigned b = 0; b < 3; ++b) {
            echo[b][w.echoW[b]] = s;
            const std::int32_t e = echo[b][w.echoR[b]];
            w.echoW[b] = (w.echoW[b] + 1) & kEchoMask;
            w.echoR[b] = (w.echoR[b] + 1) & kEchoMask;
            s = fx::addWrap32(s, e);
        }
        x = fx::subWrap32(x, s);

        // Pre-delay.
        line0[w.line0W] = x;
        x = line0[w.line0R];
        w.line0W = (w.line0W + 1) & kLineMask;
        w.line0R = (w.line0R + 1) & kLineMask;

        // Diffusers.
        x = stagePlain(w.st[0], x);
        // t1 and t2 still hold the previous sample's values here, as they are refreshed only after
        // the tank has run.
        x = fx::subWrap32(fx::subWrap32(x, t2 >> 4), t1 >> 4);
        x = stagePlain(w.st[1], x);
        x = stagePlain(w.st[2], x);
        x = stagePlain(w.st[3], x);

        // Tank.
        x = fx::subWrap32(x, lp(m, t4, w.tapShift[3], 6));
        const Oscillator& o1 = w.osc[0];
        x = stageInterp(w.st[4], x, o1.offset, o1.frac);
        x = stagePlain(w.st[5], x);
        x = stagePlain(w.st[6], x);
        const std::int32_t out8 = stageInterp(w.st[7], x, -o1.offset, 32767 - o1.frac);
        // The low-pass ahead of the tank reads t4 at the next sample, which closes the loop at a
        // quarter of the last stage's output.
        t4 = out8 >> 2;

        // lines[0] is the pre-delay, so st[n] goes with lines[n + 1]; both numbers must change
        // together.
        lp(t1, w.lines[4][(w.st[3].r + w.tapOffset[0]) & kLineMask], w.tapShift[0], 5);
        lp(t2, w.lines[5][(w.st[4].r + w.tapOffset[1]) & kLineMask], w.tapShift[1], 6);
        lp(t3, w.lines[6][(w.st[5].r + w.tapOffset[2]) & kLineMask], w.tapShift[2], 6);
        lp(t5, w.lines[7][(w.st[6].r + w.tapOffset[3]) & kLineMask], w.tapShift[3], 6);
        std::int32_t u = fx::sar32(out8, w.outShift[0]);
        u = fx::addWrap32(u, fx::sar32(t2, w.outShift[1]));
        u = fx::addWrap32(u, fx::sar32(t3, w.outShift[2]));
        u = fx::addWrap32(u, fx::sar32(t5, w.outShift[3]));

        // Output stages and smoothing.
        const Oscillator& o2 = w.osc[1];
        const std::int32_t wl = stageInterp(w.st[8], u, o2.offset, o2.frac);
        const int shift = smoothingShift(w.flags, w.smoothCounter);
        w.priv.smoothShift = shift < 0 ? 7u : static_cast<std::uint32_t>(shift);
        const std::int32_t heldL = smooth(w.smoothState[0], wl, shift);
        // The right signal is made from the smoothed left one, so a change to the left path is
        // heard on both sides.
        const std::int32_t wr = stageInterp(w.st[9], heldL, -o2.offset, 32767 - o2.frac);
        const std::int32_t heldR = smooth(w.smoothState[1], wr, shift);
        w.priv.heldWet[0] = heldL;
        w.priv.heldWet[1] = heldR;

        left[i] = mixOutput(inLeft, heldL, drySel & 0x20, wetSel & 0x20, w.wet, w.dry, 3, clipped);
        right[i] = mixOutput(inRight, heldR, drySel & 0x40, wetSel & 0x40, w.wet, w.dry, 3, clipped);
    }
    if (clipped)
        w.modeWord |= kModeClip;
}

// The network, or in contour-only mode the equaliser alone.
void reverbSamples(ModFxWork& w, std::int32_t* block, std::uint32_t count) noexcept
{
    if (w.modeWord & kModeContourOnly)
        contourBlock(w, block, count, true);
    else
        runSamples(w, block, count);
}

}  // namespace

void KxReverbCreate(void* instance, std::uint32_t contextMode) noexcept
{
    if (instance == nullptr)
        return;
    modFxCreate(static_cast<std::uint8_t*>(instance), kReverbInstanceBytes, (contextMode & kContextModeBus) ? 0 : 65);
}

void KxReverbProcess(void* instance, std::int32_t* block, std::uint32_t count) noexcept
{
    modFxProcess(instance, block, count, ModFxKind::Reverb, parameterUpdate, reverbSamples);
}

}  // namespace orbi::kxfx
