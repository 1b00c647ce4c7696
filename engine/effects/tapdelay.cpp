// Tap delay and auto-pan: four taps on one long ring, each with its own length, feedback,
// tone (one-pole low-pass), pan and level; an auto-pan oscillator can drive the pans of
// taps 1 and 2 in opposite directions, and a tap of length 0 can pass the input straight
// to its panner.
#include "engine/effects/tapdelay.h"

#include <atomic>
#include <cstring>

#include "engine/effects/effects.h"
#include "engine/effects/modfx.h"
#include "engine/effects/presets.h"
#include "engine/effects/steps.h"

namespace orbi::kxfx {
namespace {

// Registers lie 8 bytes apart, so the offset kTapFirstReg + 24 becomes index 3 of the cached
// array.
constexpr unsigned tapRegIndex(std::uint32_t offset)
{
    return (offset - kTapFirstReg) / 8;
}

// Tap 0 has bit 27 and tap 3 has bit 24.
constexpr std::uint32_t tapGlideBit(unsigned tap)
{
    return 1u << (27 - tap);
}

// Holds one call's state: load fills it with range-limited values, the update and sample functions
// work on it, and store writes it back. Ring positions are in samples here but in bytes in the
// instance. The registers are not copied; reg() reads them live, so two reads within a call can
// differ.
struct TapWork {
    std::uint8_t* inst = nullptr;
    std::int32_t* ring = nullptr;
    std::uint32_t flags = 0, shiftWord = 0, modeWord = 0, stepTarget = 0;
    std::uint32_t flagsAtLoad = 0, modeAtLoad = 0;  // the two flag words as this call found them
    std::uint32_t w = 0;
    std::uint32_t r[4] = {};
    std::uint32_t fb[4] = {}, fbTarget[4] = {};
    // Base lengths are in bytes, unlike the indices above; parameterUpdate converts them.
    std::uint32_t base[4] = {};
    std::uint32_t hold = 0;
    std::int32_t contourL = 0, contourR = 0;
    std::int32_t wet = 0, dry = 0, wetTarget = 0, dryTarget = 0;
    ContourGains cg, cgTarget;
    std::uint32_t step = 0, panValue = 0, phase = 0, direction = 0;
    std::int32_t tone[4] = {}, toneTarget[4] = {};
    std::int32_t gain[4][2] = {}, gainTarget[4][2] = {};
    std::int32_t currentInput = 0;
    std::uint32_t callCounter = 0;
    std::int32_t toneState[4] = {};
    std::uint32_t clipBlocks = 0;
    std::int32_t prevInput[2] = {}, contourState[2] = {}, smoothState[2] = {};
    std::uint8_t cached[kTapRegCount] = {};
    TapPrivate priv{};
    std::uint32_t bad = 0;            // working copies of the private counters
    std::uint32_t smoothCounter = 0;

    std::uint8_t reg(std::uint32_t offset) const noexcept { return inst[offset]; }
    std::uint8_t& cache(std::uint32_t offset) noexcept { return cached[tapRegIndex(offset)]; }
    bool changed(std::uint32_t offset) const noexcept { return inst[offset] != cached[tapRegIndex(offset)]; }
    // The mask keeps the length right across the ring's end: w = 3 and r = kTapRingMask - 1 give
    // 5.
    std::uint32_t length(unsigned k) const noexcept { return (w - r[k]) & kTapRingMask; }
};

// Resets the state to the model and, unless kFlagKeepRegisters is set, the registers to the row.
// It works on the copy p for the state but writes register bytes straight into the instance.
void rowLoad(KxTapDelayBlock& p, std::uint8_t* inst, std::uint32_t& bad) noexcept
{
    p.flags |= kFlagRowLoaded;
    // A row number beyond the table is counted as bad and then masked into range, so the lookup
    // always finds a row.
    const std::uint32_t rawRow = (p.flags >> kFlagRowShift) & 0x7Fu;
    if (rawRow >= kRowCount)
        ++bad;
    const KxEffectRow& row = kTapDelayRows[rawRow & (kRowCount - 1)];
    // The flag word is set aside while the model is copied over p, so the row number and the
    // loaded bit do not depend on the model's contents.
    const std::uint32_t keep = p.flags;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&p) + 4, &kTapDelayModel[1], 152 * 4);
    p.flags = keep;
    if ((keep & kFlagKeepRegisters) == 0) {
        inst[kTapRegWetLevel] = row.values[0];
        inst[kTapRegMode] = row.values[3];
        inst[kTapRegHigh] = row.values[7];
        inst[kTapRegMid] = row.values[8];
        inst[kTapRegLow] = row.values[9];
        inst[kTapRegCrossover] = row.values[10];
        // The mode word tested here has just come from the model. Without a modulation mode the
        // pan registers keep their values.
        if (p.modeWord & (kModeModulation1 | kModeModulation2)) {
            inst[kTapRegPanDepth] = row.values[11];
            inst[kTapRegPanSpeed] = row.values[12];
        }
        // Taps 1 to 3 take five consecutive values each from index 13: t = 1 and f = 3 read value
        // 21. The last tap takes four from index 28, and its level comes from value 6.
        for (unsigned t = 0; t < 3; ++t)
            for (unsigned f = 0; f < 5; ++f)
                inst[tapReg(t, f)] = row.values[13 + 5 * t + f];
        for (unsigned f = 0; f < 4; ++f)
            inst[tapReg(3, f)] = row.values[28 + f];
        inst[tapReg(3, kTapLevel)] = row.values[6];
        const std::uint8_t mode = row.values[3];
        // Values 13 and 18 are the first fields of taps 1 and 2. A zero there, on a tap the
        // auto-pan drives, turns the dry level off.
        if (((mode & 0x20) && row.values[13] == 0) || ((mode & 0x40) && row.values[18] == 0))
            inst[kTapRegDryLevel] = 0;
    }
    // Caching a value that differs from the register makes each one count as changed, so the next
    // parameter steps derive their targets from the new registers. The row register is left out,
    // or the load would select a row again.
    for (unsigned i = 0; i < kTapRegCount; ++i)
        if (i != tapRegIndex(kTapRegRow))
            p.cached[i] = differentFrom(inst[kTapFirstReg + 8 * i]);
    // When no row has been selected yet, register 0 is made to look new. stepRowNumber then
    // selects row 0 and sets the selected flag, so this branch is not taken at the following load.
    if ((keep & kFlagRowSelected) == 0) {
        inst[kTapRegRow] = 0;
        p.cached[tapRegIndex(kTapRegRow)] = differentFrom(0);
    }
}

void load(TapWork& w, std::uint8_t* inst) noexcept
{
    w.inst = inst;
    w.ring = reinterpret_cast<std::int32_t*>(inst + kTapRingOffset);
    KxTapDelayBlock p = loadRecord<KxTapDelayBlock>(inst);
    w.priv = loadRecord<TapPrivate>(inst + kTapPrivateOffset);
    w.bad = w.priv.badValues;
    w.smoothCounter = w.priv.smoothCounter;
    std::uint32_t& bad = w.bad;
    if ((p.flags & kFlagRowLoaded) == 0) {
        rowLoad(p, inst, bad);
        std::memcpy(inst, &p, kTapFirstReg);  // not every state word travels in the work copy
    }
    for (unsigned k = 0; k < kDelayAreaCount; ++k)
        w.priv.lineTable[k] = kTapDelayAreaOffset + k * kDelayAreaBytes;
    w.priv.rowTable = kTapDelayId;

    constexpr std::uint32_t kByteMask = kTapRingMask << 2;
    // Both snapshots are taken after the row load, so the merge in store covers only what later
    // steps change.
    w.flags = w.flagsAtLoad = p.flags;
    w.shiftWord = p.shiftWord;
    w.modeWord = w.modeAtLoad = p.modeWord;
    w.stepTarget = p.panStepTarget;
    w.w = cleanIndex(p.writeIndex, kByteMask, bad) >> 2;
    // Feedback gains (current and target) are held to the loop limit, running sum first to
    // last; a freshly loaded model (four gains of 16384) would otherwise start above unity.
    std::uint32_t fbSum = 0, fbTargetSum = 0;
    // Earlier taps have priority: once they use up the limit, later ones get 0. Neither sum can
    // pass the limit, so the unsigned subtractions cannot wrap.
    for (unsigned k = 0; k < 4; ++k) {
        w.r[k] = cleanIndex(p.readIndex[k], kByteMask, bad) >> 2;
        const KxTapPair fb = p.feedbackGain[k];
        w.fb[k] = fb.a > kTapFeedbackLimit - fbSum ? kTapFeedbackLimit - fbSum : fb.a;
        w.fbTarget[k] = fb.b > kTapFeedbackLimit - fbTargetSum ? kTapFeedbackLimit - fbTargetSum : fb.b;
        fbSum += w.fb[k];
        fbTargetSum += w.fbTarget[k];
        w.base[k] = p.baseLength[k];
        const KxTapPair tone = p.tone[k];
        w.tone[k] = static_cast<std::int32_t>(tone.a > kTapMaxTone ? kTapMaxTone : tone.a);
        w.toneTarget[k] = static_cast<std::int32_t>(tone.b > kTapMaxTone ? kTapMaxTone : tone.b);
        const KxTapPair g = p.gainCurrent[k], gt = p.gainTarget[k];
        // The comparison is made unsigned, before the cast, so a stored word with its top bit set
        // becomes 32767 and not a negative gain.
        w.gain[k][0] = static_cast<std::int32_t>(g.a > 32767 ? 32767 : g.a);
        w.gain[k][1] = static_cast<std::int32_t>(g.b > 32767 ? 32767 : g.b);
        w.gainTarget[k][0] = static_cast<std::int32_t>(gt.a > 32767 ? 32767 : gt.a);
        w.gainTarget[k][1] = static_cast<std::int32_t>(gt.b > 32767 ? 32767 : gt.b);
        w.toneState[k] = p.toneState[k].a;
        w.priv.targetLength[k] = fx::clamp<std::uint32_t>(w.priv.targetLength[k], 0, kTapMaxLength);
    }
    w.hold = p.panHold;
    w.contourL = p.contourLeft;
    w.contourR = p.contourRight;
    w.wet = fx::clamp<std::int32_t>(p.wetLevel, 0, 32767);
    w.dry = fx::clamp<std::int32_t>(p.dryLevel, 0, 32767);
    // The stored order is high, low, mid; store writes the three back in the same order.
    w.cg = {fx::clamp<std::int32_t>(p.contourGain[0], 0, 0x7FFF0000), fx::clamp<std::int32_t>(p.contourGain[1], 0, 0x7FFF0000),
            fx::clamp<std::int32_t>(p.contourGain[2], 0, 0x7FFF0000)};
    w.cgTarget = {fx::clamp<std::int32_t>(p.contourTarget[0], 0, 0x7FFF0000),
                  fx::clamp<std::int32_t>(p.contourTarget[1], 0, 0x7FFF0000),
                  fx::clamp<std::int32_t>(p.contourTarget[2], 0, 0x7FFF0000)};
    w.step = p.panStep;
    // Seven bits keep the value usable as an index p and 127 - p into the pan table.
    w.panValue = p.panValue & 127u;
    w.phase = p.panPhase;
    w.direction = p.panDirection != 0 ? 1u : 0u;
    w.currentInput = p.currentInput;
    w.callCounter = p.callCounter;
    w.clipBlocks = p.clipBlocks;
    w.wetTarget = fx::clamp<std::int32_t>(p.wetTarget, 0, 32767);
    w.dryTarget = fx::clamp<std::int32_t>(p.dryTarget, 0, 32767);
    for (unsigned k = 0; k < 2; ++k) {
        w.prevInput[k] = p.prevInput[k];
        w.contourState[k] = p.contourState[k];
        w.smoothState[k] = p.smoothState[k];
    }
    std::memcpy(w.cached, p.cached, sizeof w.cached);
}

// Applies to a flag word of the instance only the bits this call changed, atomically, so that
// bits an editor set or cleared meanwhile survive.
void mergeFlagWord(std::uint8_t* inst, std::uint32_t offset, std::uint32_t before, std::uint32_t after) noexcept
{
    // With before = 0110 and after = 0011 the changed bits are 0101: bit 0 is set, bit 2 is
    // cleared, and bit 1 is left as the instance has it now.
    const std::uint32_t changed = before ^ after;
    if (changed == 0)
        return;
    std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(inst + offset));
    if (const std::uint32_t set = after & changed)
        word.fetch_or(set, std::memory_order_acq_rel);
    if (const std::uint32_t clear = ~after & changed)
        word.fetch_and(~clear, std::memory_order_acq_rel);
}

void store(TapWork& w) noexcept
{
    // The instance is read again and only the fields held in the work copy are replaced, so the
    // rest of the block goes back with its present contents.
    KxTapDelayBlock p = loadRecord<KxTapDelayBlock>(w.inst);
    // A base length an editor wrote during this call keeps its tap's glide bit, so the next
    // call takes it up even when this one finished the tap's previous glide.
    for (unsigned k = 0; k < 4; ++k)
        if (p.baseLength[k] != w.base[k])
            w.flags |= tapGlideBit(k);
    p.shiftWord = w.shiftWord;
    p.panStepTarget = w.stepTarget;
    p.writeIndex = w.w << 2;
    for (unsigned k = 0; k < 4; ++k) {
        p.readIndex[k] = w.r[k] << 2;
        // In each pair a is the current value and b the target, as load expects.
        p.feedbackGain[k] = {w.fb[k], w.fbTarget[k]};
        p.tone[k] = {static_cast<std::uint32_t>(w.tone[k]), static_cast<std::uint32_t>(w.toneTarget[k])};
        p.gainCurrent[k] = {static_cast<std::uint32_t>(w.gain[k][0]), static_cast<std::uint32_t>(w.gain[k][1])};
        p.gainTarget[k] = {static_cast<std::uint32_t>(w.gainTarget[k][0]), static_cast<std::uint32_t>(w.gainTarget[k][1])};
        p.toneState[k].a = w.toneState[k];
    }
    p.panHold = w.hold;
    p.contourLeft = w.contourL;
    p.contourRight = w.contourR;
    p.wetLevel = w.wet;
    p.dryLevel = w.dry;
    p.contourGain[0] = w.cg.high;
    p.contourGain[1] = w.cg.low;
    p.contourGain[2] = w.cg.mid;
    p.contourTarget[0] = w.cgTarget.high;
    p.contourTarget[1] = w.cgTarget.low;
    p.contourTarget[2] = w.cgTarget.mid;
    p.panStep = w.step;
    p.panValue = w.panValue;
    p.panPhase = w.phase;
    p.panDirection = w.direction;
    p.currentInput = w.currentInput;
    p.callCounter = w.callCounter;
    p.clipBlocks = w.clipBlocks;
    p.wetTarget = w.wetTarget;
    p.dryTarget = w.dryTarget;
    for (unsigned k = 0; k < 2; ++k) {
        p.prevInput[k] = w.prevInput[k];
        p.contourState[k] = w.contourState[k];
        p.smoothState[k] = w.smoothState[k];
    }
    std::memcpy(p.cached, w.cached, sizeof w.cached);

    // The register bytes, the base lengths and the two flag words stay as user mode may have
    // written them (base lengths reach the instance in load, after a row load); the flag
    // words take only the bits this call changed.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&p);
    auto copy = [&](std::uint32_t from, std::uint32_t to) { std::memcpy(w.inst + from, bytes + from, to - from); };
    constexpr std::uint32_t kBase = offsetof(KxTapDelayBlock, baseLength);
    // The copied ranges leave gaps at the mode word, the base lengths and the registers. A field
    // moved within the block can fall into or out of a gap, so these bounds must follow the
    // layout.
    copy(offsetof(KxTapDelayBlock, shiftWord), offsetof(KxTapDelayBlock, modeWord));
    copy(offsetof(KxTapDelayBlock, panStepTarget), kBase);
    copy(kBase + sizeof p.baseLength, kTapFirstReg);
    mergeFlagWord(w.inst, offsetof(KxTapDelayBlock, flags), w.flagsAtLoad, w.flags);
    mergeFlagWord(w.inst, offsetof(KxTapDelayBlock, modeWord), w.modeAtLoad, w.modeWord);
    constexpr std::uint32_t kAfterRegs = kTapFirstReg + 8 * kTapRegCount;
    std::memcpy(w.inst + kAfterRegs, bytes + kAfterRegs, sizeof(KxTapDelayBlock) - kAfterRegs);
    w.priv.badValues = w.bad;
    w.priv.smoothCounter = w.smoothCounter;
    storeRecord(w.inst + kTapPrivateOffset, w.priv);
}

// Moves tap k one sample toward its target length. Tap 1 shortens by moving the write
// index back; the others by moving their read index forward. Lengthening moves the read
// index back and blends the sample found there with its successor.
void moveTap(TapWork& w, unsigned k) noexcept
{
    const std::uint32_t len = w.length(k);
    const std::uint32_t target = w.priv.targetLength[k];
    // The step that reaches the target still sets the glide bit; it is cleared on the next visit,
    // when the lengths are found equal.
    if (len == target) {
        w.flags &= ~tapGlideBit(k);
        return;
    }
    if (target < len) {
        // All taps share the write index, so moving it back shortens every tap. The callers go
        // through the taps from 0 upward for this reason: if tap 2 stood at its target of 2000, it
        // finds 1999 and takes one step back in the same pass.
        if (k == 0)
            w.w = (w.w - 1) & kTapRingMask;
        else
            w.r[k] = (w.r[k] + 1) & kTapRingMask;
    } else {
        std::uint32_t& r = w.r[k];
        // Halving both samples before adding avoids overflow: 100 and 40 become 70. The blend is
        // written into the ring, so every tap that later reads this position gets it.
        r = (r - 1) & kTapRingMask;
        w.ring[r] = (w.ring[r] >> 1) + (w.ring[(r + 1) & kTapRingMask] >> 1);
    }
    w.flags |= tapGlideBit(k);
}

void slowUpdate(TapWork& w) noexcept
{
    // Feedback targets, limited so that their sum stays at most the limit.
    std::uint32_t sum = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t fb = regNumber(w.reg(tapReg(k, kTapFeedback)));
        const std::uint32_t level = regNumber(w.reg(tapReg(k, kTapLevel)));
        // Feedback 64 at level 99 gives 64 * 100 * 2 = 12800, so a quieter tap also feeds back
        // less. The largest product, 124 * 128 * 2 = 31744, still fits the mask. Taps are served
        // in order, and a later one gets what is left of the limit.
        std::uint32_t f = ((fb < 124 ? fb : 124) * (level + 1) * 2) & 0x7FF0u;
        if (sum + f > kTapFeedbackLimit)
            f = kTapFeedbackLimit - sum;
        sum += f;
        w.fbTarget[k] = f;
    }
    // Pan gain targets; the auto-pan value drives taps 1 and 2 when the mode says so.
    const std::uint8_t mode = w.reg(kTapRegMode);
    for (unsigned k = 0; k < 4; ++k) {
        std::uint32_t p = regNumber(w.reg(tapReg(k, kTapPan)));
        // The pan value used here was worked out at the end of the previous slow update. Tap 2
        // gets its mirror image, so 30 for tap 1 means 97 for tap 2.
        if (k == 0 && (mode & 0x20))
            p = w.panValue;
        if (k == 1 && (mode & 0x40))
            p = (127 - w.panValue) & 127u;
        const std::int64_t g = kVolumeTable[regNumber(w.reg(tapReg(k, kTapLevel)))];
        // The mask clears the low three bits, so targets are multiples of 8.
        w.gainTarget[k][0] = static_cast<std::int32_t>(((g * kPanTable[127 - p]) >> 15) & 0x7FFF8);
        w.gainTarget[k][1] = static_cast<std::int32_t>(((g * kPanTable[p]) >> 15) & 0x7FFF8);
    }
    // Auto-pan oscillator: a triangle that dwells 26 steps at each end before it turns.
    if (w.direction == 0) {
        // The test asks whether the addition would wrap. At the top the phase then goes one step
        // down and comes up again on the next update, so hold grows on every second update and the
        // direction turns at the 26th count. The lower end mirrors this.
        if (w.phase > 0xFFFFFFFFu - w.step) {
            w.phase -= w.step;
            if (++w.hold > 25) {
                w.direction = 1;
                w.hold = 0;
            }
        } else {
            w.phase += w.step;
        }
    } else {
        if (w.phase < w.step) {
            w.phase += w.step;
            if (++w.hold > 25) {
                w.direction = 0;
                w.hold = 0;
            }
        } else {
            w.phase -= w.step;
        }
    }
    // The register sets the width of the sweep: depth 100 at half phase gives 50.
    w.panValue = (regNumber(w.reg(kTapRegPanDepth)) * (w.phase >> 16)) >> 16;
}

void parameterUpdate(TapWork& w) noexcept
{
    // Tap lengths.
    bool anyLengthChanged = false;
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t reg = tapReg(k, kTapLength);
        // While a glide is under way all four taps are handled, changed or not, because a step of
        // tap 1 also alters the other lengths.
        if (!w.changed(reg) && (w.flags & kFlagTankGliding) == 0)
            continue;
        anyLengthChanged = true;
        const std::int32_t v = mapBounds(4 * static_cast<std::int32_t>(regNumber(w.reg(reg))), (w.shiftWord >> 8) & 127u,
                                         (w.shiftWord >> 16) & 127u);
        // A factor of 256 means the base length. A base of 40000 bytes with factor 128 gives 20000
        // bytes, or 5000 samples.
        const std::uint64_t bytes = (static_cast<std::uint64_t>(v < 0 ? 0 : v) * w.base[k]) >> 8;
        const std::uint64_t samples = bytes >> 2;
        w.priv.targetLength[k] = static_cast<std::uint32_t>(samples > kTapMaxLength ? kTapMaxLength : samples);
        moveTap(w, k);
    }
    // The length registers are cached together and only after the last glide, so until then each
    // call derives the targets again from their present values.
    if (anyLengthChanged && (w.flags & kFlagTankGliding) == 0)
        for (unsigned k = 0; k < 4; ++k)
            w.cache(tapReg(k, kTapLength)) = w.reg(tapReg(k, kTapLength));

    stepRowNumber(w, kTapRegRow);
    // The base shift comes from the model because stepLevels stores its result in the low bits of
    // w.shiftWord; starting from there would add one change to the next.
    stepLevels(w, kTapDelayModel[kModelShiftWord] & 15u, kTapRegInputLevel, kTapRegWetLevel, kTapRegDryLevel);
    stepContour(w, kTapRegHigh, kTapRegMid, kTapRegLow, kTapRegCrossover);
    // Speed 9 gives 223232 in the first mode and 28707840 in the second. Without a modulation mode
    // the target stays as it was.
    if (w.changed(kTapRegPanSpeed)) {
        const std::uint8_t v = w.reg(kTapRegPanSpeed);
        w.cache(kTapRegPanSpeed) = v;
        const std::uint32_t n = regNumber(v) + 1;
        if (w.modeWord & kModeModulation1)
            w.stepTarget = n * 10240 + 120832;
        else if (w.modeWord & kModeModulation2)
            w.stepTarget = n * 2870784;
    }
    // The step follows its target over several calls, whether or not the register changed. A step
    // below 65536 drops to zero, which keeps the unsigned value from wrapping.
    if (w.step < w.stepTarget)
        w.step += 65536;
    else if (w.step > w.stepTarget)
        w.step -= w.step < 65536 ? w.step : 65536;
}

// Feedback gains ramp by 2 per sample; rising ones only within what the falling ones left,
// so their sum never passes the limit.
void rampFeedback(TapWork& w) noexcept
{
    // Falling gains go first and the sum is taken after them. With the sum at the limit and one
    // tap falling by 2, the rising taps share just those 2, the lower-numbered first.
    std::uint32_t sum = 0;
    for (unsigned k = 0; k < 4; ++k) {
        if (w.fb[k] > w.fbTarget[k])
            w.fb[k] = w.fb[k] - w.fbTarget[k] > 2 ? w.fb[k] - 2 : w.fbTarget[k];
        sum += w.fb[k];
    }
    for (unsigned k = 0; k < 4; ++k) {
        if (w.fb[k] < w.fbTarget[k]) {
            std::uint32_t add = w.fbTarget[k] - w.fb[k];
            if (add > 2)
                add = 2;
            const std::uint32_t room = sum < kTapFeedbackLimit ? kTapFeedbackLimit - sum : 0;
            if (add > room)
                add = room;
            w.fb[k] += add;
            sum += add;
        }
    }
}

void runSamples(TapWork& w, std::int32_t* left, std::uint32_t count) noexcept
{
    std::int32_t* right = left + kSideStrideSamples;
    // The selections are read once for the block, so a register written meanwhile takes effect
    // with the next call.
    const std::uint8_t inSel = w.reg(kTapRegInputSelect), wetSel = w.reg(kTapRegWetOutput),
                       drySel = w.reg(kTapRegDryOutput), mode = w.reg(kTapRegMode);
    const bool inL = inSel & 0x20, inR = inSel & 0x40;
    const int inShift = static_cast<int>(w.shiftWord & 15u);
    const int k = static_cast<int>((w.shiftWord >> 4) & 15u);
    bool clipped = false;

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t remaining = count - i;
        // parameterUpdate makes its own step before the samples, so a block of 32 adds seven here,
        // at samples 4 to 28.
        if ((w.flags & kFlagGlideBetweenBlocks) && i != 0 && remaining % 4 == 0 && (w.flags & kFlagTankGliding))
            for (unsigned t = 0; t < 4; ++t)
                moveTap(w, t);
        moveToward(w.wet, w.wetTarget, 1);
        moveToward(w.dry, w.dryTarget, 1);
        moveToward(w.cg.high, w.cgTarget.high, 65536);
        moveToward(w.cg.low, w.cgTarget.low, 65536);
        moveToward(w.cg.mid, w.cgTarget.mid, 65536);

        // Input and contour.
        const std::int32_t inLeft = left[i], inRight = right[i];
        // With one input selected, its contoured signal serves both sides; with none, silence
        // enters the ring.
        std::int32_t heldL = 0, heldR = 0;
        if (inL) {
            heldL = saturate(contour(fx::sar32(inLeft, inShift), w.prevInput[0], w.contourState[0], k, w.cg), clipped);
            w.contourL = heldL;
            if (!inR)
                heldR = w.contourR = heldL;
        }
        if (inR) {
            heldR = saturate(contour(fx::sar32(inRight, inShift), w.prevInput[1], w.contourState[1], k, w.cg), clipped);
            w.contourR = heldR;
            if (!inL)
                heldL = w.contourL = heldR;
        }

        // Ramps.
        for (unsigned t = 0; t < 4; ++t) {
            const std::int32_t step = t < 2 ? 4 : 2;
            moveToward(w.gain[t][0], w.gainTarget[t][0], step);
            moveToward(w.gain[t][1], w.gainTarget[t][1], step);
            moveToward(w.tone[t], w.toneTarget[t], 65536);
        }
        rampFeedback(w);

        // Taps.
        const std::int32_t x = heldL;
        // Only heldL enters the ring. With both inputs selected, the contoured right signal can
        // reach the output through the pass-through of tap 2.
        w.currentInput = x;
        w.ring[w.w] = x;
        std::int32_t outL = 0, outR = 0;
        for (unsigned t = 0; t < 4; ++t) {
            // A tap that is silent on both sides is skipped with its feedback and its filter state
            // stands still. Its read index must still advance with the write index, or its length
            // would grow by one per sample. Tap 1 is always worked out.
            if (t != 0 && w.gain[t][0] == 0 && w.gain[t][1] == 0) {
                w.r[t] = (w.r[t] + 1) & kTapRingMask;
                continue;
            }
            // This must be decided before the read index advances, since equal indices are what
            // marks a length of 0.
            const bool passThrough = w.r[t] == w.w && ((t == 0 && (mode & 0x20)) || (t == 1 && (mode & 0x40)));
            const std::int32_t e = w.ring[w.r[t]];
            w.r[t] = (w.r[t] + 1) & kTapRingMask;
            std::int32_t& f = w.toneState[t];
            // The filter moves f toward e by a share set by the tone, then takes off 1/64 of the
            // old f. With e and f both at 6400 the result is 6300, so a held value leaks away.
            f = fx::subWrap32(fx::addWrap32(f, fx::wrap32(2 * hi32(fx::subWrap32(e, f), w.tone[t]))), f >> 6);
            // A feedback gain of 32768 would be 1.0: f = 1000 with 16384 feeds back 500. The sum
            // goes into the cell at the write index, so a later tap of length 0 reads it within
            // the same sample.
            const std::int64_t fed = 2 * ((static_cast<std::int64_t>(f) * w.fb[t]) >> 16);
            w.ring[w.w] = saturate(static_cast<std::int64_t>(w.ring[w.w]) + fed, clipped);
            const std::int32_t out = passThrough ? (t == 0 ? w.contourL : w.contourR) : f;
            if (t == 0) {
                outL = mul16(out, w.gain[0][0]);
                outR = mul16(out, w.gain[0][1]);
            } else {
                outL = saturate(static_cast<std::int64_t>(outL) + mul16(out, w.gain[t][0]), clipped);
                outR = saturate(static_cast<std::int64_t>(outR) + mul16(out, w.gain[t][1]), clipped);
            }
        }
        // Both kinds of index advance by one per sample, so the lengths change only through
        // moveTap.
        w.w = (w.w + 1) & kTapRingMask;

        const int shift = smoothingShift(w.flags, w.smoothCounter);
        w.priv.smoothShift = shift < 0 ? 7u : static_cast<std::uint32_t>(shift);
        heldL = smooth(w.smoothState[0], outL, shift);
        heldR = smooth(w.smoothState[1], outR, shift);
        w.priv.held[0] = heldL;
        w.priv.held[1] = heldR;

        // The dry input is halved, the wet product doubled, and the sum is raised by 8. Each step
        // saturates by itself, so clipping in an early one is also recorded.
        auto output = [&](std::int32_t in, std::int32_t held, bool dryOn, bool wetOn) {
            const std::int32_t dry = dryOn ? in >> 1 : 0;
            const std::int32_t wet = wetOn ? held : 0;
            std::int32_t s = saturate(2 * static_cast<std::int64_t>(mul16(wet, w.wet)), clipped);
            s = saturate(static_cast<std::int64_t>(s) + mul16(dry, w.dry), clipped);
            return saturate(static_cast<std::int64_t>(s) * 8, clipped);
        };
        left[i] = output(inLeft, heldL, drySel & 0x20, wetSel & 0x20);
        right[i] = output(inRight, heldR, drySel & 0x40, wetSel & 0x40);
    }
    if (clipped)
        w.modeWord |= kModeClip;
}

}  // namespace

void KxTapDelayCreate(void* instance, std::uint32_t contextMode) noexcept
{
    if (instance == nullptr)
        return;
    auto* inst = static_cast<std::uint8_t*>(instance);
    std::memset(inst, 0, kTapDelayInstanceBytes);
    KxTapDelayBlock p{};
    // The row-loaded flag is left clear, so the first process call loads a row. The registers are
    // written after storeRecord, which would otherwise overwrite them.
    p.flags = kFlagGlideBetweenBlocks;
    storeRecord(inst, p);
    // 96 is 0x60, the bits for both sides. rowLoad does not touch these three selections or the
    // input level.
    inst[kTapRegInputSelect] = 96;
    inst[kTapRegWetOutput] = 96;
    inst[kTapRegDryOutput] = 96;
    inst[kTapRegInputLevel] = 64;
    inst[kTapRegDryLevel] = (contextMode & kContextModeBus) ? 0 : 65;
    TapPrivate priv{};
    for (unsigned k = 0; k < kDelayAreaCount; ++k)
        priv.lineTable[k] = kTapDelayAreaOffset + k * kDelayAreaBytes;
    storeRecord(inst + kTapPrivateOffset, priv);
}

// Works on a copy between load and store, while the ring is written in place. Targets are updated
// before the samples run, because runSamples only ramps toward them.
void KxTapDelayProcess(void* instance, std::int32_t* block, std::uint32_t count) noexcept
{
    if (!instanceUsable(instance, block))
        return;
    auto* inst = static_cast<std::uint8_t*>(instance);
    TapWork w;
    load(w, inst);
    // An overlong count is recorded and cut, and the samples beyond the limit stay as they came
    // in.
    if (count > kMaxBlockSamples) {
        ++w.bad;
        count = kMaxBlockSamples;
    }
    for (unsigned k = 0; k < kTapGuardSamples; ++k)
        w.ring[kTapRingSamples + k] = w.ring[k];
    parameterUpdate(w);
    if (++w.callCounter % 4 == 0)
        slowUpdate(w);
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t reg = tapReg(k, kTapTone);
        if (w.changed(reg)) {
            w.cache(reg) = w.reg(reg);
            // Register 127 gives n = 0, 63 gives 4 and 0 gives 8. Each step of n halves the filter
            // coefficient, so a lower register means a duller tap.
            const std::uint32_t n = (((127 - regNumber(w.reg(reg))) >> 2) + 1) >> 2;
            const std::uint32_t c = (0x7FFFFFFFu >> n) & 0x7FFC0000u;
            w.toneTarget[k] = static_cast<std::int32_t>(c > kTapMaxTone ? kTapMaxTone : c);
        }
    }
    clipBlockTick(w.clipBlocks, w.modeWord);
    runSamples(w, block, count);
    store(w);
}

}  // namespace orbi::kxfx
